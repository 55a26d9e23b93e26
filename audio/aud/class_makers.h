#pragma once
// Makers of the engine's interface classes: each initialises its class in
// static storage with its identity and static descriptor tables (null when a
// step fails); each releaser hands the class back to AudReleaseClass.

#include <cstdint>

struct AudInterfaceClass;

AudInterfaceClass* AudMakeOutputClass();       // the output class of the sound manager: 6 set, 5 get
AudInterfaceClass* AudMakeListenerClass();     // 8 set, 9 get
AudInterfaceClass* AudMakeVoiceClass();        // the voice class of lent real voices: 12 set, 13 get
AudInterfaceClass* AudMakeStreamHostClass();   // 6 set, 9 get
AudInterfaceClass* AudMakeStreamerClass();     // the buffer streaming output: 6 set, 5 get
AudInterfaceClass* AudMakeSoftwareVoiceClass();  // 13 set, 14 get
AudInterfaceClass* AudMakeDirectSoundVoiceClass();  // the output's voices: 28 set, 29 get
AudInterfaceClass* AudMakeVirtualVoiceClass();  // 14 set, 15 get: the voice class after two of its own
std::int32_t AudReleaseOutputClass();
std::int32_t AudReleaseListenerClass();
std::int32_t AudReleaseVoiceClass();
std::int32_t AudReleaseStreamHostClass();
std::int32_t AudReleaseStreamerClass();
std::int32_t AudReleaseSoftwareVoiceClass();
std::int32_t AudReleaseDirectSoundVoiceClass();
std::int32_t AudReleaseVirtualVoiceClass();

// A get handler that answers none.
struct AudInstance;
AudInstance* AudGetNone(AudInstance* instance, std::uint32_t index, void* value);
