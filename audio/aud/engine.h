#pragma once
// Start and stop of the audio engine and its 16-entry module table.
//
//   AudEngineStart(memory or null, hostStarted)  opens modules 0..15 in order
//   AudRegisterCoreClasses(); AudRegisterBuiltinTypes();
//   ... frames ...
//   AudEngineStop()                             closes modules 15..0
//
// Module 0 takes the caller's memory-function table, else the graphics
// engine's; when no graphics engine runs in the process (hostStarted 0) it
// starts one itself and stops it again at its close. A failed open closes the
// modules already opened in reverse order and leaves the engine stopped.

#include <cstdint>

struct GfxMemoryFunctions;

std::int32_t AudEngineStart(const GfxMemoryFunctions* memory, std::int32_t hostStarted);
void AudEngineStop();
bool AudEngineIsStarted();
// An engine frame: the begin ticks the virtual clock, runs the pre-updates of
// the root's children and lends the output's real voices (virtual_voice.h);
// the end runs the post-updates (the voices commit) and answers the new frame
// counter, 1 after the first frame.
void AudFrameBegin();
std::uint32_t AudFrameEnd();
bool AudFrameIsOpen();
std::uint32_t AudFrameCounter();

std::int32_t AudRegisterCoreClasses();
std::int32_t AudRegisterBuiltinTypes();
void AudUnregisterBuiltinTypes();

// 1 when every function answered non-zero; stops at the first 0.
std::int32_t AudRunAll(std::int32_t (*const* functions)(), std::uint32_t count);

// The engine-wide alignment (at least 16).
void AudSetAlignment(std::uint32_t alignment);
std::uint32_t AudGetAlignment();

inline constexpr std::uint32_t kAudModuleCount = 16;
