#include "audio/audio_classes.h"

#include "audio/sound_manager.h"
#include "core/class_registry.h"

void RegisterAudioClasses() { RegisterClass<CKSoundManager>(1, "CKSoundManager"); }
