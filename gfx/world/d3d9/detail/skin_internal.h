#pragma once
// Shared between the skin node and the skin instancing: the element layout
// of a skinned atomic's streams and the writer of its elements into locked
// stream memory.

#include <cstdint>

struct GfxAtomic;
struct GfxD3D9InstancedHeader;

// Lock bit the blend weights and indices carry in a stream's bits (they
// have no geometry lock bit of their own and are written with everything).
inline constexpr std::uint16_t kGfxSkinLockBlend = 0x1;

// Writes the elements mask names into the streams locked at locked[0] and
// locked[1] (null: that stream is not written), from morph target 0.
void GfxSkinWriteElements(GfxAtomic* atomic, GfxD3D9InstancedHeader* header, std::uint8_t* const locked[2],
                          std::uint32_t mask);
