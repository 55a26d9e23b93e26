#include "audio/audio_classes.h"

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "core/class_registry.h"

void RegisterAudioClasses() {
  RegisterClass<CKSoundManager>(1, "CKSoundManager");
  RegisterClass<CKSoundOutputEffect>(1, "CKSoundOutputEffect");
  RegisterClass<CKSoundDictionary>(1, "CKSoundDictionary");
  RegisterClass<CKSoundDictionaryID>(1, "CKSoundDictionaryID");
  RegisterClass<CKSound>(1, "CKSound");
  RegisterClass<CKWave>(1, "CKWave");
}
