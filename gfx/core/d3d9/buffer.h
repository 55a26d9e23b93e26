#pragma once
// Vertex buffers of the driver.
//
// Dynamic vertex buffers: four rotating write-only slots (256 KB each on a
// device with hardware transform and lighting; one slot otherwise) from which
// every per-frame vertex stream is written. A lock appends to the current slot
// with D3DLOCK_NOOVERWRITE; the first lock of a slot in a frame (and any lock
// that does not fit) discards, so the device never waits for a buffer the
// previous frame still reads. A request larger than a slot grows that slot for
// good. The buffers come from a pool handed out by size, so per-frame
// geometry never allocates.
//
// Static vertex buffers: 128 KB managed buffers grouped by stride and cut
// into regions for static meshes; freed regions merge with their neighbours.
// Buffers are released only when the managers close.
//
// Open at device start, released before and restored after every device
// reset, closed at device stop. All functions take the device lock.

#include <cstdint>

namespace d3d9 {
class IDirect3DVertexBuffer9;
}

inline constexpr std::uint32_t kGfxD3D9DynamicSlots = 4;
inline constexpr std::uint32_t kGfxD3D9DynamicSlotBytes = 0x40000;
inline constexpr std::uint32_t kGfxD3D9StaticRegionBytes = 131072;

// Locks stride x count bytes of a dynamic buffer. base receives the index of
// the first locked vertex in the buffer (the write start divided by stride).
bool GfxD3D9DynamicVertexBufferLock(std::uint32_t stride, std::uint32_t count, d3d9::IDirect3DVertexBuffer9** buffer,
                                    void** pointer, std::uint32_t* base);
bool GfxD3D9VertexBufferUnlock(d3d9::IDirect3DVertexBuffer9* buffer);

// A pooled buffer of size bytes written to *owner (which the pool updates when
// it releases or recreates the buffer around a reset).
bool GfxD3D9DynamicVertexBufferCreate(std::uint32_t size, d3d9::IDirect3DVertexBuffer9** owner);
// Gives the buffer back to the pool (it stays alive there).
void GfxD3D9DynamicVertexBufferDestroy(d3d9::IDirect3DVertexBuffer9* buffer);
// After every present: every slot empty, the next slot current.
void GfxD3D9DynamicVertexBuffersNewFrame();

// A static region of size bytes for vertices of stride bytes.
bool GfxD3D9CreateVertexBuffer(std::uint32_t stride, std::uint32_t size, d3d9::IDirect3DVertexBuffer9** buffer,
                               std::uint32_t* offset);
void GfxD3D9DestroyVertexBuffer(std::uint32_t stride, std::uint32_t size, d3d9::IDirect3DVertexBuffer9* buffer,
                                std::uint32_t offset);

std::int32_t GfxD3D9BufferManagersOpen();  // 1
void GfxD3D9BufferManagersClose();
std::int32_t GfxD3D9DynamicVertexBuffersRelease();  // 1
bool GfxD3D9DynamicVertexBuffersRestore();

// State for tests and benchmarks.
struct GfxD3D9DynamicSlotInfo {
  d3d9::IDirect3DVertexBuffer9* m_pBuffer;
  std::uint32_t m_u32Used;
  std::uint32_t m_u32Size;
};
GfxD3D9DynamicSlotInfo GfxD3D9GetDynamicSlot(std::uint32_t slot);
std::uint32_t GfxD3D9GetCurrentDynamicSlot();
std::int32_t GfxD3D9CountDynamicPoolRecords();
// Free regions of a stride group: number, and their total bytes.
std::int32_t GfxD3D9CountStaticFreeRegions(std::uint32_t stride, std::uint32_t* totalBytes);
