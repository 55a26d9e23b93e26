#include "audio/aud/engine.h"

#include "audio/aud/block_heap.h"
#include "audio/aud/buffer_streamer.h"
#include "audio/aud/class_makers.h"
#include "audio/aud/clock.h"
#include "audio/aud/format.h"
#include "audio/aud/wave.h"
#include "audio/aud/wave_dictionary.h"
#include "audio/aud/detail/engine_state.h"
#include "audio/aud/listener.h"
#include "audio/aud/memory.h"
#include "audio/aud/output.h"
#include "audio/aud/sector_reader.h"
#include "audio/aud/software_voice.h"
#include "audio/aud/virtual_voice.h"
#include "audio/aud/voice.h"
#include "gfx/core/engine.h"
#include "gfx/core/memory.h"

namespace {

struct Globals {
  bool m_bStarted;
  bool m_bStopping;
  bool m_bFrameOpen;
  std::uint32_t m_u32FrameCounter;
  std::int32_t m_i32HostStarted;
  bool m_bGfxStartedHere;  // module 0 started the graphics engine and stops it
  bool m_bCallerMemory;
  GfxMemoryFunctions m_CallerMemory;
  std::uint32_t m_u32Alignment;
};
Globals g_Globals{};
AudEngineGlobals g_State{};

std::int32_t GfxOpen() {
  g_Globals.m_bGfxStartedHere = false;
  if (g_Globals.m_i32HostStarted != 0 || GfxEngineGetState() != kGfxEngineStateNone) return 1;
  const GfxMemoryFunctions* const memory = g_Globals.m_bCallerMemory ? &g_Globals.m_CallerMemory : nullptr;
  if (GfxEngineInit(memory, 0, 1024) == 0) return 0;
  // The device system reads a window handle (pointer-sized) through the parameter.
  void* windowHandle = reinterpret_cast<void*>(std::uintptr_t{1});
  if (GfxEngineOpen(&windowHandle) == 0) {
    GfxEngineTerm();
    return 0;
  }
  if (GfxEngineStart() == 0) {
    GfxEngineClose();
    GfxEngineTerm();
    return 0;
  }
  g_Globals.m_bGfxStartedHere = true;
  return 1;
}

void GfxClose() {
  if (!g_Globals.m_bGfxStartedHere) return;
  GfxEngineStop();
  GfxEngineClose();
  GfxEngineTerm();
  g_Globals.m_bGfxStartedHere = false;
}

std::int32_t PoolsOpen() { return AudPoolsOpen(); }
void ClockClose() { AudClockElapsed(); }  // the clock holds nothing to release
// Slot 10's close: the dictionaries are normally gone already (slot 11 closes
// them); after a failed open of slot 11 they are closed here.
void WavesClose() {
  AudWaveDictionariesClose();
  AudWavesClose();
}

// Modules 10 (wave dictionaries) and 11 (waves) exchange their closes: dictionaries own
// waves, so they go first.
AudEngineModule g_Modules[kAudModuleCount] = {
    {GfxOpen, GfxClose},
    {PoolsOpen, AudPoolsClose},
    {AudBlockHeapsOpen, AudBlockHeapsClose},
    {AudGuidStoreOpen, AudGuidStoreClose},
    {AudListNodesOpen, AudListNodesClose},
    {AudValueTypesOpen, AudValueTypesClose},
    {AudTypesOpen, AudTypesClose},
    {AudInstancesOpen, AudInstancesClose},
    {AudClassesOpen, AudClassesClose},
    {AudCodecsOpen, AudCodecsClose},
    {AudWaveDictionariesOpen, WavesClose},
    {AudWavesOpen, AudWaveDictionariesClose},
    {AudVirtualVoicesOpen, AudVirtualVoicesClose},
    {AudSectorReaderOpen, AudSectorReaderClose},
    {AudHandlesOpen, AudHandlesClose},
    {AudClockOpen, ClockClose},
};

// After module 0: the caller's table, else the graphics engine's.
void AfterOpen(std::uint32_t module) {
  if (module != 0) return;
  AudSetMemoryFunctions(g_Globals.m_bCallerMemory ? &g_Globals.m_CallerMemory : GfxEngineGetMemoryFunctions());
}

void RunModuleCloses(std::uint32_t opened) {
  while (opened-- > 0) g_Modules[opened].m_pfnClose();
}

std::int32_t RunModuleOpens() {
  for (std::uint32_t i = 0; i < kAudModuleCount; ++i) {
    if (g_Modules[i].m_pfnOpen() == 0) {
      RunModuleCloses(i);
      return 0;
    }
    AfterOpen(i);
  }
  return 1;
}

}  // namespace

AudEngineGlobals& AudState() { return g_State; }
AudEngineModule* AudEngineModules() { return g_Modules; }

void AudSetAlignment(std::uint32_t alignment) { g_Globals.m_u32Alignment = alignment < 16 ? 16 : alignment; }
std::uint32_t AudGetAlignment() { return g_Globals.m_u32Alignment; }

std::int32_t AudEngineStart(const GfxMemoryFunctions* memory, std::int32_t hostStarted) {
  if (g_Globals.m_bStarted) return 0;
  AudSetAlignment(16);
  g_Globals.m_bCallerMemory = memory != nullptr;
  g_Globals.m_CallerMemory = memory != nullptr ? *memory : GfxMemoryFunctions{};
  g_Globals.m_i32HostStarted = hostStarted;
  if (RunModuleOpens() == 0) {
    AudSetMemoryFunctions(nullptr);
    return 0;
  }
  g_Globals.m_bStarted = true;
  g_Globals.m_bFrameOpen = false;
  g_Globals.m_u32FrameCounter = 0;
  return 1;
}

void AudEngineStop() {
  if (!g_Globals.m_bStarted) return;
  g_Globals.m_bStopping = true;
  if (g_Globals.m_bFrameOpen) AudFrameEnd();
  RunModuleCloses(kAudModuleCount);
  AudSetMemoryFunctions(nullptr);
  g_Globals.m_bStarted = false;
  g_Globals.m_bStopping = false;
}

bool AudEngineIsStarted() { return g_Globals.m_bStarted; }
bool AudFrameIsOpen() { return g_Globals.m_bFrameOpen; }

void AudFrameBegin() {
  g_Globals.m_bFrameOpen = true;
  AudVirtualVoiceClockTick();
  // The root's children: the streamer runs its software voices' under its
  // semaphore; the virtual voices re-place themselves.
  AudInstancePreUpdate(AudRootInstance(), false);
  AudAssignRealVoices();
}

std::uint32_t AudFrameEnd() {
  AudInstancePostUpdate(AudRootInstance(), false);
  g_Globals.m_bFrameOpen = false;
  return ++g_Globals.m_u32FrameCounter;
}
std::uint32_t AudFrameCounter() { return g_Globals.m_u32FrameCounter; }

std::int32_t AudRunAll(std::int32_t (*const* functions)(), std::uint32_t count) {
  for (std::uint32_t i = 0; i < count; ++i) {
    if (functions[i]() == 0) return 0;
  }
  return 1;
}

namespace {

template <AudInterfaceClass* (*Make)()>
std::int32_t Run() {
  return Make() != nullptr ? 1 : 0;
}

std::int32_t RegisterStreamer() { return AudBufferStreamerRegister() != nullptr ? 1 : 0; }
std::int32_t RegisterSoftwareVoice() { return AudSoftwareVoiceRegister() != nullptr ? 1 : 0; }
std::int32_t UnregisterOutput() {
  AudDirectSoundOutputUnregister();
  return 1;
}

// The built-in lists grow as the types they create are built. Types come after
// the classes and before the codecs that live under them; the destroy lists
// run in the reverse order.
constexpr std::int32_t (*kClassCreations[])() = {Run<AudMakeStreamHostClass>};
constexpr std::int32_t (*kTypeCreations[])() = {AudDirectSoundOutputRegister, AudVoiceRegister, RegisterStreamer,
                                                 RegisterSoftwareVoice};
constexpr std::int32_t (*kCodecCreations[])() = {AudRegisterMemoryCodec, AudVoiceCodecRegister};
constexpr std::int32_t (*kCodecDestructions[])() = {AudVoiceCodecUnregister, AudUnregisterMemoryCodec};
constexpr std::int32_t (*kTypeDestructions[])() = {AudSoftwareVoiceUnregister, AudBufferStreamerUnregister,
                                                     AudVoiceUnregister, UnregisterOutput};
constexpr std::int32_t (*kClassDestructions[])() = {AudReleaseStreamHostClass};

template <std::size_t N>
std::int32_t RunList(std::int32_t (*const (&functions)[N])()) {
  return AudRunAll(functions, static_cast<std::uint32_t>(N));
}

}  // namespace

std::int32_t AudRegisterCoreClasses() {
  return AudMakeOutputClass() != nullptr && AudMakeListenerClass() != nullptr && AudMakeVoiceClass() != nullptr &&
                 AudListenerModuleOpen() != 0
             ? 1
             : 0;
}

std::int32_t AudRegisterBuiltinTypes() {
  if (RunList(kClassCreations) != 0 && RunList(kTypeCreations) != 0 && RunList(kCodecCreations) != 0) return 1;
  AudUnregisterBuiltinTypes();
  return 0;
}

void AudUnregisterBuiltinTypes() {
  // Each list runs to its end: a destroy that finds nothing to do answers 1.
  for (auto destroy : kCodecDestructions) destroy();
  for (auto destroy : kTypeDestructions) destroy();
  for (auto destroy : kClassDestructions) destroy();
}
