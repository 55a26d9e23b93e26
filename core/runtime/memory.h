#pragma once
// Engine memory: every engine object and buffer comes from here.
//
// One arena of kArenaSize bytes is taken at start and managed by a best-fit
// allocator: blocks tile the arena, each preceded by a CKMemoryBlockHeader;
// free blocks sit on an unordered free list and are coalesced with their
// address neighbours on every free. Every call holds the allocator mutex, so
// worker threads may allocate too.
//
// Build kinds: the release build hands out real arena blocks. The check build
// (PLAYCORE_CHECK_BUILD=1) gives each block its own system allocation with the
// same header, accounting and limits, so the sanitizers see every engine
// object; MemoryManager instances made over a caller's buffer always use the
// real arena, which is how the arena itself is tested in both builds.

#include <atomic>
#include <cstddef>
#include <cstdint>

#include "platform/os/thread.h"

constexpr std::size_t kArenaSize = 40960000;
// Payloads are aligned and sized in steps of this many bytes.
constexpr std::size_t kMemoryAlignment = 16;

void* AllocMemory(std::size_t size);
void* AllocMemoryFromHeap(std::size_t size, std::uint32_t heapIndex, bool fallback);
void FreeMemory(void* block);
void* AllocZeroedMemory(std::size_t count, std::size_t size);
void* ReallocMemory(void* block, std::size_t size);

// Arena life (engine bootstrap and shutdown). CreateMemoryArena stops the
// program with a message box when the arena cannot be taken. AllocMemory takes
// the arena itself when nothing has yet (static registrations run first).
bool CreateMemoryArena();
void DestroyMemoryArena();

// The ten size pools (core/runtime/size_pool.h): set up first in StartEngine, released by StopEngine.
void SetupSizePools();
void ReleaseSizePools();

// Graphics-engine memory callbacks, in the order the graphics engine's table takes them.
// Hint bits 20..22 hold a heap number (heap index + 1; 0: the default heap);
// bit 23 forbids falling back to the other heaps.
void* ArenaMallocHook(std::size_t size, std::uint32_t hint);
void ArenaFreeHook(void* block);
void* ArenaReallocHook(void* block, std::size_t size);
void* ArenaCallocHook(std::size_t count, std::size_t size);

// Called (outside the allocator lock) when an allocation of the engine arena
// fails; the red full-screen flash is the renderer's to install once it draws.
// Null restores the default, which only logs.
using MemoryFailureFn = void (*)(std::size_t requestedSize);
void SetMemoryFailureHandler(MemoryFailureFn handler);

// Block header, immediately before every payload.
// Size word: bits 0..29 payload size in bytes (a multiple of kMemoryAlignment),
// bit 30 a marker that allocation clears, bit 31 in use.
struct alignas(kMemoryAlignment) CKMemoryBlockHeader {
  CKMemoryBlockHeader* m_pPrev;      // previous block in address order, null for the first
  CKMemoryBlockHeader* m_pNext;      // next block in address order, null for the last
  CKMemoryBlockHeader* m_pNextFree;  // free blocks only
  std::uint32_t m_u32Size;
};
constexpr std::size_t kMemoryHeaderSize = sizeof(CKMemoryBlockHeader);
constexpr std::uint32_t kBlockInUse = 0x80000000u;
constexpr std::uint32_t kBlockMarker = 0x40000000u;
constexpr std::uint32_t kBlockSizeMask = 0x3FFFFFFFu;
// A free block is split only when the remainder holds a header and a minimal payload.
constexpr std::size_t kMemorySplitThreshold = kMemoryHeaderSize + kMemoryAlignment;

// One arena and its accounting.
class CKMemoryHeap {
 public:
  virtual ~CKMemoryHeap() = default;

  CKMemoryBlockHeader* m_pFirstBlock = nullptr;  // lowest block once an allocation or free touched it
  CKMemoryBlockHeader* m_pFreeList = nullptr;    // unordered, linked through m_pNextFree
  std::size_t m_uArenaSize = 0;
  std::size_t m_uBytesInUse = 0;    // payloads and headers of blocks in use
  std::size_t m_uPayloadBytes = 0;  // payloads of blocks in use
  std::size_t m_uLiveAllocations = 0;
  unsigned char* m_pArenaBase = nullptr;
  bool m_bOwnsArena = false;
  // System-backed (check build): each block is its own system allocation, the
  // live blocks are chained through m_pPrev/m_pNext from m_pFirstBlock.
  bool m_bSystemBlocks = false;
};

struct CKMemoryStats {
  std::size_t bytesInUse = 0;
  std::size_t payloadBytes = 0;
  std::size_t liveAllocations = 0;
  std::size_t freeBlocks = 0;
  std::size_t largestFreeBlock = 0;  // payload bytes
};

class MemoryManager {
 public:
  enum class Backing : std::uint8_t { Arena, System };

  MemoryManager() = default;
  ~MemoryManager();
  MemoryManager(const MemoryManager&) = delete;
  MemoryManager& operator=(const MemoryManager&) = delete;

  // Takes an arena of `size` bytes from the system (Arena) or only sets up the
  // accounting for system-backed blocks (System). False when already ready or
  // when the arena cannot be had.
  bool CreateArena(std::size_t size, Backing backing);
  // Manages the caller's buffer as the arena (not owned; aligned up to kMemoryAlignment).
  bool InitOver(void* buffer, std::size_t size);
  // Drops every block; the arena is given back when owned.
  void DestroyArena();
  bool IsReady() const { return m_bReady.load(std::memory_order_acquire); }
  Backing GetBacking() const { return m_heap.m_bSystemBlocks ? Backing::System : Backing::Arena; }
  // Called (outside the lock) when an allocation fails; null: nothing.
  void SetFailureHandler(MemoryFailureFn handler) { m_pFailureHandler = handler; }

  // Null on failure (no report; the global functions report).
  void* Alloc(std::size_t size, std::uint32_t heapIndex, bool fallback);
  // A block whose header shows it free is left alone; a pointer outside the
  // arena is ignored and logged. Answers whether a block was freed.
  bool Free(void* block);
  void* Realloc(void* block, std::size_t size);
  void* AllocZeroed(std::size_t count, std::size_t size);
  // Payload size recorded in the block's header.
  static std::size_t BlockSize(const void* block);

  CKMemoryStats GetStats() const;
  // Walks the arena: blocks tile it, links agree, the free list holds exactly
  // the free blocks and no two free blocks are neighbours. Arena backing only.
  bool CheckHeap() const;

  // Level block (the loader's; kept, not otherwise used by the engine).
  void* AllocLevelBlock(std::uint32_t size, std::uint32_t value);
  void EndLevelLoad();
  void FreeLevelBlock();
  bool IsLoadingLevelBlock() const { return m_bLevelBlock != 0; }
  void* GetLevelBlock() const { return m_pLevelBlock; }
  std::uint32_t GetLevelBlockSize() const { return m_u32LevelBlockSize; }
  std::uint32_t GetLevelBlockValue() const { return m_u32LevelBlockValue; }

  static void* operator new(std::size_t size) noexcept;
  static void operator delete(void* block);

 private:
  void* AllocLocked(std::size_t roundedSize);
  void* AllocArenaBlock(std::size_t roundedSize);
  void* AllocSystemBlock(std::size_t roundedSize);
  bool FreeLocked(void* block);
  void FreeArenaBlock(CKMemoryBlockHeader* header);
  void FreeSystemBlock(CKMemoryBlockHeader* header);
  bool Owns(const CKMemoryBlockHeader* header) const;
  void UnlinkFree(CKMemoryBlockHeader* block);
  void ResetHeap();

  void ReportFailure(std::size_t size) const;

  std::atomic<bool> m_bReady{false};
  MemoryFailureFn m_pFailureHandler = nullptr;
  CKMemoryHeap m_heap;  // the one heap; index 0
  std::uint8_t m_bLevelBlock = 0;
  std::uint32_t m_u32LevelBlockSize = 0;
  std::uint32_t m_u32LevelBlockValue = 0;
  std::uint32_t m_u32Reserved = 0;
  void* m_pLevelBlock = nullptr;
  void* m_pOwnedArena = nullptr;  // the system allocation behind an owned arena
  mutable os::Mutex m_mutex;  // the allocator mutex
};

// The engine's manager (made on first use from the C run-time heap).
MemoryManager* GetMemoryManager();
