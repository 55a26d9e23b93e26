#pragma once
// Registration of the world layer with the graphics engine: its engine
// modules (data in the engine globals, opened at GfxEngineStart in
// registration order and closed at GfxEngineStop in reverse) and the
// extensions the layer installs on its own objects.
//
//   GfxEngineInit(...);
//   GfxWorldPluginAttach();   // between init and open, once per engine session
//   GfxEngineOpen(...); GfxEngineStart(); ...
//
// Module order: materials, meshes, geometries, atomics and clumps, lights,
// world sectors, worlds, the driver's world hook, then the world-object module.
// The atomic and clump module's close destroys every clump and then every
// atomic still alive; the light module's close destroys every light still
// alive. Main thread only.

#include <cstdint>

inline constexpr std::int32_t kGfxModuleMaterial = 0x501;
inline constexpr std::int32_t kGfxModuleMesh = 0x502;
inline constexpr std::int32_t kGfxModuleGeometry = 0x503;
inline constexpr std::int32_t kGfxModuleAtomicClump = 0x504;
inline constexpr std::int32_t kGfxModuleLight = 0x505;
inline constexpr std::int32_t kGfxModuleWorld = 0x507;
inline constexpr std::int32_t kGfxModuleWorldObject = 0x509;
inline constexpr std::int32_t kGfxModuleWorldSector = 0x50A;
inline constexpr std::int32_t kGfxModuleD3D9World = 0x50B;

// 1 on success, 0 when a registration failed; what registered before a
// failure stays registered.
std::int32_t GfxWorldPluginAttach();

// How many times the world-layer module with this id has been opened in the
// current engine session and not closed; -1 when the engine is not open or the
// module is not attached.
std::int32_t GfxWorldPluginGetOpenCount(std::int32_t moduleId);
