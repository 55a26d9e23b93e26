// Temporary system-allocator memory until the arena lands.
#include "core/memory.h"

#include <cstdlib>
#include <cstring>
#include <new>

// Zero is raised to one byte, because malloc(0) may answer null and a caller could not tell that
// from a failure.
void* AllocMemory(std::size_t size) { return std::malloc(size ? size : 1); }
void* AllocMemoryFromHeap(std::size_t size, std::uint32_t, bool) { return AllocMemory(size); }
void FreeMemory(void* block) { std::free(block); }
void* AllocZeroedMemory(std::size_t count, std::size_t size) { return std::calloc(count ? count : 1, size ? size : 1); }
// On failure realloc answers null and leaves the old block allocated, so the caller must keep the
// old pointer until the result is checked.
void* ReallocMemory(void* block, std::size_t size) { return std::realloc(block, size); }
bool CreateMemoryArena() { return true; }
void DestroyMemoryArena() {}
void* ArenaMallocHook(std::size_t size, std::uint32_t) { return AllocMemory(size); }
void ArenaFreeHook(void* block) { FreeMemory(block); }
void* ArenaReallocHook(void* block, std::size_t size) { return ReallocMemory(block, size); }
void* ArenaCallocHook(std::size_t count, std::size_t size) { return AllocZeroedMemory(count, size); }
void SetMemoryFailureHandler(MemoryFailureFn) {}
MemoryManager::~MemoryManager() {}
void* MemoryManager::operator new(std::size_t size) { return std::malloc(size); }
void MemoryManager::operator delete(void* block) { std::free(block); }
MemoryManager* GetMemoryManager() { return nullptr; }
// The block outlives EndLevelLoad, which only lowers the flag. Call FreeLevelBlock before asking
// for another one, since the stored pointer is overwritten here.
void* MemoryManager::AllocLevelBlock(std::uint32_t size, std::uint32_t value) {
  m_bLevelBlock = 1;
  m_u32LevelBlockSize = size;
  m_u32LevelBlockValue = value;
  m_pLevelBlock = AllocMemory(size);
  return m_pLevelBlock;
}
void MemoryManager::EndLevelLoad() { m_bLevelBlock = 0; }
// Clearing the pointer makes a second call harmless, as free ignores null.
void MemoryManager::FreeLevelBlock() {
  FreeMemory(m_pLevelBlock);
  m_pLevelBlock = nullptr;
}
