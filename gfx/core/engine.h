#pragma once
// The graphics engine's globals block and life cycle.
//
// The engine is a separate engine inside the program: it takes its memory
// functions from its caller and talks to the display only through its device
// driver. The graphics manager drives it:
//
//   GfxEngineInit(&memoryFunctions, 0, arenaBytes);   // state 1: memory, core modules, driver attach
//   GfxWorldPluginAttach(); ...                        // plugins register between init and open
//   GfxEngineOpen(&windowHandle);                      // state 2: globals allocated, device opened
//   GfxEngineGetNumVideoModes(); GfxEngineGetVideoModeInfo(&mode, i);
//   GfxEngineSetVideoMode(chosen);
//   GfxEngineStart();                                  // state 3: device created, modules opened
//   ... frames ...
//   GfxEngineStop();                                   // state 2: modules closed in reverse, device released
//   GfxEngineClose();                                  // state 1
//   GfxEngineTerm();                                   // state 0
//
// On a failure the caller unwinds with the steps that match the state reached
// (GfxEngineGetState): started -> stop, opened -> close, initialised -> term.
//
// Before open and after close the globals pointer designates a static block
// holding the fixed fields and the error record; while open it designates a
// block of the engine registry's size (fixed fields followed by the data of
// every core module and engine plugin). Main thread only, but for the render-frame count below.

#include <atomic>
#include <cstdint>

#include "gfx/core/device.h"
#include "gfx/core/link.h"
#include "gfx/core/memory.h"
#include "gfx/core/plugin_registry.h"
#include "gfx/core/string_functions.h"

struct GfxCamera;
struct GfxFreeList;
struct GfxWorld;

struct GfxEngineGlobals {
  GfxCamera* m_pCurrentCamera;  // set by a camera's begin update, cleared by its end update
  GfxWorld* m_pCurrentWorld;
  std::uint16_t m_u16RenderFrame;  // advanced once per rendered camera frame
  std::uint16_t m_u16LightFrame;
  GfxDevice m_Device;  // copied from the driver at open
  GfxStandardFunction m_apfnStandardFunctions[kGfxStandardFunctionCount];
  // Head of the frame module's dirty-frame list. It is copied with the block
  // at open and close, so the frame module links it to itself at its open.
  GfxLink m_DirtyFrames;
  GfxStringFunctions m_StringFunctions;
  GfxMemoryFunctions m_Memory;
  void* (*m_pfnFreeListAlloc)(GfxFreeList* list, std::uint32_t hint);
  GfxFreeList* (*m_pfnFreeListFree)(GfxFreeList* list, void* entry);
  std::int32_t m_i32State;  // GfxEngineState
  std::int32_t m_i32ResourcesArenaSize;
};

enum GfxEngineState : std::int32_t {
  kGfxEngineStateNone = 0,
  kGfxEngineStateInitialised = 1,
  kGfxEngineStateOpened = 2,
  kGfxEngineStateStarted = 3,
};

// GfxEngineInit flags.
inline constexpr std::uint32_t kGfxEngineInitNoPooling = 0x1;  // free-list entries come straight from the heap

// Core module ids, in registration (open) order.
inline constexpr std::int32_t kGfxModuleError = 0x40F;
inline constexpr std::int32_t kGfxModuleVector = 0x401;
inline constexpr std::int32_t kGfxModuleCounting = 0x40D;
inline constexpr std::int32_t kGfxModuleMatrix = 0x402;
inline constexpr std::int32_t kGfxModuleFrame = 0x403;
inline constexpr std::int32_t kGfxModuleStream = 0x404;
inline constexpr std::int32_t kGfxModuleCamera = 0x405;
inline constexpr std::int32_t kGfxModuleImage = 0x406;
inline constexpr std::int32_t kGfxModuleRaster = 0x407;
inline constexpr std::int32_t kGfxModuleTexture = 0x408;
inline constexpr std::int32_t kGfxModulePipeline = 0x409;
inline constexpr std::int32_t kGfxModulePaletteQuantiser = 0x412;
inline constexpr std::int32_t kGfxModuleImmediate3D = 0x40A;
inline constexpr std::int32_t kGfxModuleResources = 0x40B;
inline constexpr std::int32_t kGfxPluginDriverRaster = 0x40C;

extern GfxEngineGlobals* g_pGfxEngineGlobals;
inline GfxEngineGlobals* GfxEngineGetGlobals() { return g_pGfxEngineGlobals; }

// The render-frame count, read and advanced as single atomic accesses: the
// loading screen's thread begins camera updates (advancing it) while the main
// thread makes atomics that read it. 0 before the engine's globals exist.
inline std::uint16_t GfxEngineRenderFrame() {
  return g_pGfxEngineGlobals != nullptr
             ? std::atomic_ref<std::uint16_t>(g_pGfxEngineGlobals->m_u16RenderFrame).load(std::memory_order_relaxed)
             : 0;
}
inline void GfxEngineAdvanceRenderFrame() {
  std::atomic_ref<std::uint16_t>(g_pGfxEngineGlobals->m_u16RenderFrame).fetch_add(1, std::memory_order_relaxed);
}

// Data of a core module or engine plugin inside the open globals block.
template <class T>
T* GfxEngineModuleData(std::int32_t offset) {
  return GfxPluginData<T>(g_pGfxEngineGlobals, offset);
}

// All answer non-zero on success.
std::int32_t GfxEngineInit(const GfxMemoryFunctions* memory, std::uint32_t flags, std::int32_t resourcesArenaSize);
std::int32_t GfxEngineOpen(void* deviceParameter);  // a pointer to the window handle
std::int32_t GfxEngineStart();
std::int32_t GfxEngineStop();
std::int32_t GfxEngineClose();
std::int32_t GfxEngineTerm();
std::int32_t GfxEngineGetOpenCount();
std::int32_t GfxEngineGetState();

// Engine plugins: data inside the globals block; open and close run at start
// (registration order) and stop (reverse order).
std::int32_t GfxEngineRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor open,
                                     GfxPluginDestructor close);
std::int32_t GfxEngineGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxEngineGetRegistry();

// Video modes of the open device.
std::int32_t GfxEngineGetNumVideoModes();                                     // count or -1
GfxVideoMode* GfxEngineGetVideoModeInfo(GfxVideoMode* out, std::int32_t index);  // out or null
std::int32_t GfxEngineGetCurrentVideoMode();                                  // index or -1
std::int32_t GfxEngineSetVideoMode(std::int32_t index);
std::int32_t GfxEngineGetTextureMemorySize();  // bytes or -1
