#pragma once
// The packet heap: scratch memory for what pipeline executions hand from node
// to node. One block of max(1024, size rounded up to 32) bytes starting at a
// 128-byte boundary; blocks are handed out behind a 32-byte header and merge
// with free neighbours when freed. Any allocation marks the heap dirty, and
// an execution that asks for it resets the whole heap at once instead of
// freeing block by block. Main thread only.

#include <cstddef>
#include <cstdint>

struct GfxPipelineHeap;

// Null when the memory cannot be had.
GfxPipelineHeap* GfxPipelineHeapCreate(std::int32_t size, std::uint32_t hint);
void GfxPipelineHeapDestroy(GfxPipelineHeap* heap);
// Data 32-byte aligned, or null when no free block is large enough.
void* GfxPipelineHeapAlloc(GfxPipelineHeap* heap, std::size_t size);
void GfxPipelineHeapFree(GfxPipelineHeap* heap, void* data);
// Forgets every block; the heap is clean afterwards.
void GfxPipelineHeapReset(GfxPipelineHeap* heap);
bool GfxPipelineHeapIsDirty(const GfxPipelineHeap* heap);
std::int32_t GfxPipelineHeapGetSize(const GfxPipelineHeap* heap);

// The pipeline module's heap; null while the module is closed.
GfxPipelineHeap* GfxPipelineGetHeap();
