#pragma once
// The world layer's Direct3D 9 side: its attach (lights, usage flags, the
// device-restored hook), the usage-flags extension of geometries and world
// sectors, and the list of geometries whose instanced data uses a dynamic
// vertex stream (rewritten whole after a device reset). Rendering thread
// only.

#include <cstdint>

struct GfxGeometry;
struct GfxWorldSector;

inline constexpr std::int32_t kGfxD3D9UsageFlagsPluginId = 0x50F;
// Usage bits: the geometry lock bits 0x2 positions, 0x4 normals, 0x8 prelit
// colours, 0x10 << n texture set n (that element changes often), and:
inline constexpr std::uint32_t kGfxD3D9UsageTangents = 0x10000;

// Registers the Direct3D 9 lights and the usage flags and installs the
// device-restored callback (the previous one runs first). 1/0.
std::int32_t GfxD3D9WorldPipelinesAttach();
std::int32_t GfxD3D9UsageFlagsPluginAttach();

void GfxGeometrySetUsageFlags(GfxGeometry* geometry, std::uint32_t flags);
std::uint32_t GfxGeometryGetUsageFlags(const GfxGeometry* geometry);
void GfxWorldSectorSetUsageFlags(GfxWorldSector* sector, std::uint32_t flags);
std::uint32_t GfxWorldSectorGetUsageFlags(const GfxWorldSector* sector);

// A geometry joins once; removing one that is not listed does nothing.
void GfxD3D9DynamicGeometryAdd(GfxGeometry* geometry);
void GfxD3D9DynamicGeometryRemove(GfxGeometry* geometry);
// Empties the list (the atomic pipeline's destruction).
void GfxD3D9DynamicGeometryClear();
// Calls the previous restore callback, then marks every listed geometry's
// elements for rewriting (lock word 0xFFF).
void GfxD3D9WorldDeviceRestoreCallback();
