#pragma once
// Native data (plugin 0x510 of geometries and world sectors): the Direct3D 9
// instanced data of a native geometry (flag 0x1000000), or of a sector of a
// native world, stored so that it loads ready to draw.
//
// Struct chunk payload, little-endian:
//   u32 platform 9, u32 entry size S, the entry (S = 64 + 36 x mesh count,
//   every field 4 bytes, decoded field by field), u32 element count E (at
//   most 18, the end marker included), E x 8 bytes of vertex elements, the
//   16-bit indices when the entry has any, then per vertex stream its 16-byte
//   record followed by stride x vertex count bytes when its buffer field is
//   set.
// Pointer fields are written 0, except each stream's buffer field, written 1
// when the stream has data; materials travel as indices into the owner's
// material list (the world's for a sector).
//
// Reading refuses (logged) anything that would let a draw read outside what
// was loaded: sizes that do not match the owner, elements outside the
// streams, indices or vertex ranges past the buffers, bad primitive types or
// material indices; and a struct chunk that runs past the extension chunk
// (bytes after it in the extension chunk are skipped).

#include <cstdint>

struct GfxStream;

inline constexpr std::int32_t kGfxNativeDataPluginId = 0x510;

GfxStream* GfxD3D9NativeGeometryStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                           std::int32_t offset, std::int32_t size);
GfxStream* GfxD3D9NativeGeometryStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                            std::int32_t offset, std::int32_t size);
// 0 unless the geometry is native and has instanced data.
std::int32_t GfxD3D9NativeGeometryStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);
GfxStream* GfxD3D9NativeWorldSectorStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                              std::int32_t offset, std::int32_t size);
GfxStream* GfxD3D9NativeWorldSectorStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                               std::int32_t offset, std::int32_t size);
// 0 unless the sector's world is native and the sector has instanced data.
std::int32_t GfxD3D9NativeWorldSectorStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);

// Registers the extension, without per-object data, on geometries and world
// sectors (after the bin-mesh extension, whose mesh header the reader needs).
// 1, or 0 when a registration fails.
std::int32_t GfxD3D9NativeDataPluginAttach();
