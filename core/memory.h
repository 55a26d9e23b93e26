#pragma once
// Engine memory: every engine object and buffer comes from here.

#include <cstddef>
#include <cstdint>

void* AllocMemory(std::size_t size);
void* AllocMemoryFromHeap(std::size_t size, std::uint32_t heapIndex, bool fallback);
void FreeMemory(void* block);
void* AllocZeroedMemory(std::size_t count, std::size_t size);
void* ReallocMemory(void* block, std::size_t size);

// Arena life (engine bootstrap and shutdown).
bool CreateMemoryArena();
void DestroyMemoryArena();
