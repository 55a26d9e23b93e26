/*
 * Hands each audio class to the class registry in a single call, passing the type, the number 1
 * and the class name as a string. The string repeats the type name exactly on every line, so
 * renaming a class means changing both; a class without a line here is not registered by this
 * function.
 */
#include "audio/audio_classes.h"

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "audio/sound_listener.h"
#include "audio/sound_manager.h"
#include "audio/srv_music.h"
#include "audio/stream_manager.h"
#include "core/objects/class_registry.h"

void RegisterAudioClasses() {
  RegisterClass<CKSoundManager>(1, "CKSoundManager");
  RegisterClass<CKSoundOutputEffect>(1, "CKSoundOutputEffect");
  RegisterClass<CKSoundDictionary>(1, "CKSoundDictionary");
  RegisterClass<CKSoundDictionaryID>(1, "CKSoundDictionaryID");
  RegisterClass<CKSound>(1, "CKSound");
  RegisterClass<CKWave>(1, "CKWave");
  RegisterClass<CKStreamObject>(1, "CKStreamObject");
  RegisterClass<CKStreamWave>(1, "CKStreamWave");
  RegisterClass<CKMusicPlayList>(1, "CKMusicPlayList");
  RegisterClass<CKSrvMusic>(1, "CKSrvMusic");
  RegisterClass<CKSekens>(1, "CKSekens");
  RegisterClass<CKSekensBlock>(1, "CKSekensBlock");
  RegisterClass<CKSekensMarker>(1, "CKSekensMarker");
  RegisterClass<CKSekensLauncherCpnt>(1, "CKSekensLauncherCpnt");
  RegisterClass<CKSrvSekensor>(1, "CKSrvSekensor");
}
