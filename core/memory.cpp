// Temporary system-allocator memory until the arena lands.
#include "core/memory.h"

#include <cstdlib>
#include <cstring>

void* AllocMemory(std::size_t size) { return std::malloc(size ? size : 1); }
void* AllocMemoryFromHeap(std::size_t size, std::uint32_t, bool) { return AllocMemory(size); }
void FreeMemory(void* block) { std::free(block); }
void* AllocZeroedMemory(std::size_t count, std::size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
void* ReallocMemory(void* block, std::size_t size) { return std::realloc(block, size); }
bool CreateMemoryArena() { return true; }
void DestroyMemoryArena() {}
