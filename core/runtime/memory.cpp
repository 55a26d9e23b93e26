/*
 * Provides the engine's heap, either as one contiguous arena cut into blocks or as separate system
 * allocations held to the same byte limit. A header sits directly before each payload. In the
 * arena the headers form a chain in address order that covers it without holes, while a second,
 * unordered list links the free blocks. Alloc, Realloc and Free take the mutex and hand over to
 * helpers that expect it to be held. The plain functions at the end share one manager, and those
 * that allocate create the arena on first use.
 */
#include "core/runtime/memory.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <new>

#include "core/runtime/size_pool.h"
#include "platform/os/log.h"
#include "platform/os/system.h"

namespace {

// Largest payload a size word can record, kept a multiple of the alignment.
constexpr std::size_t kMaxPayload = kBlockSizeMask & ~(kMemoryAlignment - 1);

// Rounds a request up to the alignment (0 takes one step); 0 when it cannot be recorded.
std::size_t RoundRequest(std::size_t size) {
  // A request for 0 bytes still gets a real block, which leaves the result 0 free to mean failure.
  if (size == 0) return kMemoryAlignment;
  // Tested before rounding so that the addition below cannot overflow. As the limit is itself a
  // multiple of the alignment, rounding an accepted size cannot exceed it.
  if (size > kMaxPayload) return 0;
  // The mask works only for a power-of-two alignment. With 16, a request of 20 becomes 35 and is
  // cut to 32.
  return (size + kMemoryAlignment - 1) & ~(kMemoryAlignment - 1);
}

// Plain pointer arithmetic without a check: the argument must be a payload start. Callers that
// take foreign pointers test the result with Owns before using the header.
CKMemoryBlockHeader* HeaderOf(const void* block) {
  return reinterpret_cast<CKMemoryBlockHeader*>(const_cast<unsigned char*>(static_cast<const unsigned char*>(block))) -
         1;
}
void* PayloadOf(CKMemoryBlockHeader* header) { return header + 1; }
// The size word also carries flag bits, so it has to be masked before any arithmetic.
std::size_t SizeOf(const CKMemoryBlockHeader* header) { return header->m_u32Size & kBlockSizeMask; }
bool InUse(const CKMemoryBlockHeader* header) { return (header->m_u32Size & kBlockInUse) != 0; }

// Unlocks on every way out of a scope, including the many early returns below.
class ScopedLock {
 public:
  explicit ScopedLock(os::Mutex& mutex) : m_mutex(mutex) { m_mutex.Lock(); }
  ~ScopedLock() { m_mutex.Unlock(); }
  ScopedLock(const ScopedLock&) = delete;
  ScopedLock& operator=(const ScopedLock&) = delete;

 private:
  os::Mutex& m_mutex;
};

void DefaultFailureHandler(std::size_t size) {
  PC_LOG(Error, "memory", "out of engine memory (request of %zu bytes)", size);
}
// Not null at any time, because SetMemoryFailureHandler replaces null with the default; the
// forwarding lambda calls it without a test.
MemoryFailureFn g_pFailureHandler = &DefaultFailureHandler;

}  // namespace

MemoryManager::~MemoryManager() { DestroyArena(); }

// The manager cannot come from the heap it has yet to create, so it uses the C heap. Being
// noexcept, a null result makes the new-expression yield null without running the constructor.
void* MemoryManager::operator new(std::size_t size) noexcept {
  return std::malloc(size);
}
void MemoryManager::operator delete(void* block) { std::free(block); }

// Only forgets the state and frees nothing, so DestroyArena must return the memory before calling
// it.
void MemoryManager::ResetHeap() {
  m_heap.m_pFirstBlock = nullptr;
  m_heap.m_pFreeList = nullptr;
  m_heap.m_uArenaSize = 0;
  m_heap.m_uBytesInUse = 0;
  m_heap.m_uPayloadBytes = 0;
  m_heap.m_uLiveAllocations = 0;
  m_heap.m_pArenaBase = nullptr;
  m_heap.m_bOwnsArena = false;
  m_heap.m_bSystemBlocks = false;
}

// Builds the heap inside a caller's buffer, which stays the caller's: the ownership flag is left
// false, and DestroyArena then does not free it.
bool MemoryManager::InitOver(void* buffer, std::size_t size) {
  ScopedLock lock(m_mutex);
  if (m_bReady.load(std::memory_order_relaxed) || !buffer) return false;
  const std::uintptr_t raw = reinterpret_cast<std::uintptr_t>(buffer);
  const std::uintptr_t aligned = (raw + kMemoryAlignment - 1) & ~static_cast<std::uintptr_t>(kMemoryAlignment - 1);
  const std::size_t skip = aligned - raw;
  // Requires room for one header and the smallest payload after alignment. It also guarantees that
  // size - skip below cannot wrap.
  if (size < skip + kMemoryHeaderSize + kMemoryAlignment) return false;
  std::size_t usable = (size - skip) & ~(kMemoryAlignment - 1);
  // One block must be able to record the whole arena in its size word, so a larger buffer is used
  // only up to that limit.
  if (usable - kMemoryHeaderSize > kMaxPayload) usable = kMaxPayload + kMemoryHeaderSize;

  ResetHeap();
  // The arena starts as a single free block, which is both the head of the address chain and the
  // only entry in the free list.
  auto* first = reinterpret_cast<CKMemoryBlockHeader*>(aligned);
  first->m_pPrev = nullptr;
  first->m_pNext = nullptr;
  first->m_pNextFree = nullptr;
  first->m_u32Size = static_cast<std::uint32_t>(usable - kMemoryHeaderSize);
  m_heap.m_pFirstBlock = first;
  m_heap.m_pFreeList = first;
  m_heap.m_uArenaSize = usable;
  m_heap.m_pArenaBase = reinterpret_cast<unsigned char*>(aligned);
  // Stored last with release order, so a thread that reads true with an acquire load also sees the
  // finished heap.
  m_bReady.store(true, std::memory_order_release);
  return true;
}

bool MemoryManager::CreateArena(std::size_t size, Backing backing) {
  if (backing == Backing::System) {
    ScopedLock lock(m_mutex);
    if (m_bReady.load(std::memory_order_relaxed)) return false;
    ResetHeap();
    // Nothing is reserved in this mode; the size is only the limit that AllocSystemBlock enforces.
    m_heap.m_uArenaSize = size;
    m_heap.m_bSystemBlocks = true;
    m_bReady.store(true, std::memory_order_release);
    return true;
  }
  if (IsReady()) return false;
  // The extra alignment step makes up for the bytes InitOver may skip at the start.
  void* arena = std::malloc(size + kMemoryAlignment);
  if (!arena) return false;
  // InitOver takes the lock and tests readiness again, so if another thread set up a heap
  // meanwhile, this arena is given back.
  if (!InitOver(arena, size + kMemoryAlignment)) {
    std::free(arena);
    return false;
  }
  ScopedLock lock(m_mutex);
  // Must follow InitOver, whose ResetHeap clears the flag. The unaligned pointer is kept as well,
  // because free needs exactly what malloc returned.
  m_heap.m_bOwnsArena = true;
  m_pOwnedArena = arena;
  return true;
}

// Every block still handed out becomes invalid here. Afterwards the manager is not ready and can
// be given a new arena.
void MemoryManager::DestroyArena() {
  ScopedLock lock(m_mutex);
  if (!m_bReady.load(std::memory_order_relaxed)) return;
  if (m_heap.m_bSystemBlocks) {
    // Dropping the arena drops every block in it, as the real arena does.
    CKMemoryBlockHeader* block = m_heap.m_pFirstBlock;
    while (block) {
      // Read before the free, since the link lies inside the block being released.
      CKMemoryBlockHeader* next = block->m_pNext;
      std::free(block);
      block = next;
    }
  } else if (m_heap.m_bOwnsArena) {
    std::free(m_pOwnedArena);
  }
  m_pOwnedArena = nullptr;
  m_pLevelBlock = nullptr;
  m_bLevelBlock = 0;
  ResetHeap();
  m_bReady.store(false, std::memory_order_release);
}

// Walks the links themselves and not the blocks, so removing the head needs no special case. The
// list is singly linked, which makes this a linear search.
void MemoryManager::UnlinkFree(CKMemoryBlockHeader* block) {
  CKMemoryBlockHeader** link = &m_heap.m_pFreeList;
  while (*link && *link != block) link = &(*link)->m_pNextFree;
  if (*link) *link = block->m_pNextFree;
  block->m_pNextFree = nullptr;
}

void* MemoryManager::AllocArenaBlock(std::size_t request) {
  // Best fit: an exact size is taken at once, else the smallest larger block
  // (the first found among equals).
  CKMemoryBlockHeader* best = nullptr;
  // Address of the pointer that leads to the best block, kept so it can be unlinked without a
  // second walk.
  CKMemoryBlockHeader** bestLink = nullptr;
  std::size_t bestSize = 0;
  for (CKMemoryBlockHeader** link = &m_heap.m_pFreeList; *link; link = &(*link)->m_pNextFree) {
    CKMemoryBlockHeader* block = *link;
    const std::size_t size = SizeOf(block);
    if (size == request) {
      best = block;
      bestLink = link;
      bestSize = size;
      break;
    }
    if (size > request && (!best || size < bestSize)) {
      best = block;
      bestLink = link;
      bestSize = size;
    }
  }
  if (!best) return nullptr;

  // Only the payload is counted here. Each branch below adds one header, so that the total matches
  // what FreeArenaBlock later subtracts.
  m_heap.m_uBytesInUse += request;
  m_heap.m_uPayloadBytes += request;
  m_heap.m_uLiveAllocations += 1;
  *bestLink = best->m_pNextFree;
  best->m_pNextFree = nullptr;

  // Splits only when the remainder is large enough to be worth a header. With a 32-byte header,
  // taking 256 from a block of 1024 leaves a free block of 1024 - 256 - 32 = 736. Below the
  // threshold the caller gets the whole block.
  if (bestSize >= request + kMemorySplitThreshold) {
    auto* rest = reinterpret_cast<CKMemoryBlockHeader*>(static_cast<unsigned char*>(PayloadOf(best)) + request);
    rest->m_u32Size = static_cast<std::uint32_t>(bestSize - request - kMemoryHeaderSize);
    rest->m_pPrev = best;
    rest->m_pNext = best->m_pNext;
    // The following block must point back to the new one; otherwise freeing it later would look at
    // the wrong neighbour for merging.
    if (rest->m_pNext) rest->m_pNext->m_pPrev = rest;
    best->m_pNext = rest;
    rest->m_pNextFree = m_heap.m_pFreeList;
    m_heap.m_pFreeList = rest;
    m_heap.m_uBytesInUse += kMemoryHeaderSize;
    best->m_u32Size = static_cast<std::uint32_t>(request);
  } else {
    // Given whole: the remainder counts as payload.
    const std::size_t remainder = bestSize - request;
    m_heap.m_uPayloadBytes += remainder;
    m_heap.m_uBytesInUse += remainder + kMemoryHeaderSize;
  }
  // Keeps the size, clears the marker and sets the in-use flag, which stops neighbours from
  // merging with this block.
  best->m_u32Size = (best->m_u32Size & kBlockSizeMask & ~kBlockMarker) | kBlockInUse;
  if (!best->m_pPrev) m_heap.m_pFirstBlock = best;
  return PayloadOf(best);
}

void* MemoryManager::AllocSystemBlock(std::size_t request) {
  // The arena's limit holds: what would not fit in the arena fails here too.
  if (m_heap.m_uBytesInUse + request + kMemoryHeaderSize > m_heap.m_uArenaSize) return nullptr;
  // The request is already a multiple of the alignment, as aligned_alloc can demand of its size.
  auto* block = static_cast<CKMemoryBlockHeader*>(std::aligned_alloc(kMemoryAlignment, kMemoryHeaderSize + request));
  if (!block) return nullptr;
  // Live blocks are chained from m_pFirstBlock; m_pNextFree marks the owner.
  block->m_pPrev = nullptr;
  block->m_pNext = m_heap.m_pFirstBlock;
  if (block->m_pNext) block->m_pNext->m_pPrev = block;
  m_heap.m_pFirstBlock = block;
  // A live block needs no free link here, so the field holds the heap's address, and Owns
  // recognises the block by it.
  block->m_pNextFree = reinterpret_cast<CKMemoryBlockHeader*>(&m_heap);
  block->m_u32Size = static_cast<std::uint32_t>(request) | kBlockInUse;
  m_heap.m_uBytesInUse += request + kMemoryHeaderSize;
  m_heap.m_uPayloadBytes += request;
  m_heap.m_uLiveAllocations += 1;
  return PayloadOf(block);
}

// The caller holds the mutex. Before an arena exists the answer is null.
void* MemoryManager::AllocLocked(std::size_t request) {
  if (!m_bReady.load(std::memory_order_relaxed)) return nullptr;
  return m_heap.m_bSystemBlocks ? AllocSystemBlock(request) : AllocArenaBlock(request);
}

void MemoryManager::ReportFailure(std::size_t size) const {
  if (m_pFailureHandler) m_pFailureHandler(size);
}

void* MemoryManager::Alloc(std::size_t size, std::uint32_t heapIndex, bool fallback) {
  // A request too large to record comes back as 0 and goes straight to the failure report.
  const std::size_t request = RoundRequest(size);
  void* block = nullptr;
  if (request != 0) {
    ScopedLock lock(m_mutex);
    // One heap (index 0); another index finds it only through the fallback search.
    if (heapIndex == 0 || fallback) block = AllocLocked(request);
  }
  // Called after the lock's scope has ended, so a handler may use the manager without waiting on a
  // mutex its own thread holds.
  if (!block) ReportFailure(size);
  return block;
}

void* MemoryManager::AllocZeroed(std::size_t count, std::size_t size) {
  // Dividing detects a product that would wrap: SIZE_MAX / 2 + 1 items of 2 bytes multiply to 0
  // and would otherwise yield a tiny block.
  if (size != 0 && count > SIZE_MAX / size) {
    ReportFailure(SIZE_MAX);
    return nullptr;
  }
  void* block = Alloc(count * size, 0, true);
  // Clears the bytes asked for; any added by rounding keep their old content.
  if (block) std::memset(block, 0, count * size);
  return block;
}

bool MemoryManager::Owns(const CKMemoryBlockHeader* header) const {
  // System blocks are scattered, so the mark in the header decides. In the arena the address alone
  // decides, without reading the header.
  if (m_heap.m_bSystemBlocks) return header->m_pNextFree == reinterpret_cast<const CKMemoryBlockHeader*>(&m_heap);
  const auto* bytes = reinterpret_cast<const unsigned char*>(header);
  return bytes >= m_heap.m_pArenaBase && bytes + kMemoryHeaderSize <= m_heap.m_pArenaBase + m_heap.m_uArenaSize &&
         (static_cast<std::size_t>(bytes - m_heap.m_pArenaBase) % kMemoryAlignment) == 0;
}

// Merges with free neighbours on both sides, keeping the rule that no two free blocks are
// adjacent. CheckHeap tests that rule.
void MemoryManager::FreeArenaBlock(CKMemoryBlockHeader* block) {
  const std::size_t size = SizeOf(block);
  m_heap.m_uBytesInUse -= size + kMemoryHeaderSize;
  m_heap.m_uPayloadBytes -= size;
  m_heap.m_uLiveAllocations -= 1;

  // The header is cleared even when the block melts into its previous
  // neighbour, so a second free of the same pointer finds it free.
  block->m_u32Size = static_cast<std::uint32_t>(size);
  CKMemoryBlockHeader* current = block;
  bool mergedIntoPrevious = false;
  CKMemoryBlockHeader* previous = block->m_pPrev;
  if (previous && !InUse(previous)) {
    // The absorbed header becomes payload too: with 32-byte headers, a free 64 before a freed 128
    // grows to 64 + 128 + 32 = 224.
    previous->m_u32Size = static_cast<std::uint32_t>(SizeOf(previous) + size + kMemoryHeaderSize);
    previous->m_pNext = block->m_pNext;
    if (block->m_pNext) block->m_pNext->m_pPrev = previous;
    current = previous;
    mergedIntoPrevious = true;
  } else if (!previous) {
    m_heap.m_pFirstBlock = block;
  }
  CKMemoryBlockHeader* next = current->m_pNext;
  if (next && !InUse(next)) {
    // Must leave the free list before being absorbed, as its header is about to become part of
    // another block's payload.
    UnlinkFree(next);
    current->m_u32Size = static_cast<std::uint32_t>(SizeOf(current) + SizeOf(next) + kMemoryHeaderSize);
    current->m_pNext = next->m_pNext;
    if (next->m_pNext) next->m_pNext->m_pPrev = current;
  }
  // The previous block was already on the free list and only grew; adding it again would create a
  // loop.
  if (!mergedIntoPrevious) {
    current->m_pNextFree = m_heap.m_pFreeList;
    m_heap.m_pFreeList = current;
  }
}

void MemoryManager::FreeSystemBlock(CKMemoryBlockHeader* block) {
  const std::size_t size = SizeOf(block);
  m_heap.m_uBytesInUse -= size + kMemoryHeaderSize;
  m_heap.m_uPayloadBytes -= size;
  m_heap.m_uLiveAllocations -= 1;
  if (block->m_pPrev) block->m_pPrev->m_pNext = block->m_pNext;
  else m_heap.m_pFirstBlock = block->m_pNext;
  if (block->m_pNext) block->m_pNext->m_pPrev = block->m_pPrev;
  std::free(block);
}

// Expects the mutex to be held. Ownership is tested before the in-use flag, because the flag means
// something only in an engine header.
bool MemoryManager::FreeLocked(void* block) {
  if (!block || !m_bReady.load(std::memory_order_relaxed)) return false;
  CKMemoryBlockHeader* header = HeaderOf(block);
  if (!Owns(header)) {
    PC_LOG(Error, "memory", "free of %p, which is no engine block", block);
    return false;
  }
  // A block already free is left alone: every block is freed once by its owner.
  if (!InUse(header)) return false;
  if (m_heap.m_bSystemBlocks) FreeSystemBlock(header);
  else FreeArenaBlock(header);
  return true;
}

bool MemoryManager::Free(void* block) {
  if (!block) return false;
  ScopedLock lock(m_mutex);
  return FreeLocked(block);
}

// Gives the stored size, which may exceed the request through rounding or because a block was
// handed out whole. The pointer is not checked for ownership, and no lock is taken.
std::size_t MemoryManager::BlockSize(const void* block) { return block ? SizeOf(HeaderOf(block)) : 0; }

// A null block makes this a plain allocation. A size of 0 does not free: it moves the content to a
// block of the smallest size, unless the block already has that size.
void* MemoryManager::Realloc(void* block, std::size_t size) {
  if (!block) return Alloc(size, 0, true);
  const std::size_t request = RoundRequest(size);
  void* moved = nullptr;
  {
    ScopedLock lock(m_mutex);
    if (!m_bReady.load(std::memory_order_relaxed)) return nullptr;
    CKMemoryBlockHeader* header = HeaderOf(block);
    if (!Owns(header)) {
      PC_LOG(Error, "memory", "realloc of %p, which is no engine block", block);
      return nullptr;
    }
    const std::size_t oldSize = SizeOf(header);
    // Only an equal size stays in place; a smaller request moves to a new block as well.
    if (request == oldSize) return block;
    // The old block is still allocated at this point, so both must fit at once.
    if (request != 0) moved = AllocLocked(request);
    if (moved) {
      std::memcpy(moved, block, oldSize < request ? oldSize : request);
      // Uses the locked variant because this scope already holds the mutex.
      FreeLocked(block);
    }
  }
  // The old block stays when the new one cannot be had.
  if (!moved) ReportFailure(size);
  return moved;
}

CKMemoryStats MemoryManager::GetStats() const {
  ScopedLock lock(m_mutex);
  CKMemoryStats stats;
  stats.bytesInUse = m_heap.m_uBytesInUse;
  stats.payloadBytes = m_heap.m_uPayloadBytes;
  stats.liveAllocations = m_heap.m_uLiveAllocations;
  // System mode keeps no free list, so the two free-block figures stay at their initial values.
  if (!m_heap.m_bSystemBlocks) {
    for (const CKMemoryBlockHeader* block = m_heap.m_pFreeList; block; block = block->m_pNextFree) {
      ++stats.freeBlocks;
      if (SizeOf(block) > stats.largestFreeBlock) stats.largestFreeBlock = SizeOf(block);
    }
  }
  return stats;
}

// Walks the arena by address and then the free list, and compares both with the counters. False
// also covers a heap that is not ready or uses system blocks, where there is nothing to walk.
bool MemoryManager::CheckHeap() const {
  ScopedLock lock(m_mutex);
  if (!m_bReady.load(std::memory_order_relaxed) || m_heap.m_bSystemBlocks) return false;
  std::size_t tiled = 0, freeCount = 0, inUseBytes = 0, payload = 0, live = 0;
  const CKMemoryBlockHeader* previous = nullptr;
  auto* block = reinterpret_cast<const CKMemoryBlockHeader*>(m_heap.m_pArenaBase);
  while (block) {
    if (block->m_pPrev != previous) return false;
    const std::size_t size = SizeOf(block);
    tiled += size + kMemoryHeaderSize;
    if (InUse(block)) {
      inUseBytes += size + kMemoryHeaderSize;
      payload += size;
      ++live;
    } else {
      if (previous && !InUse(previous)) return false;  // two free neighbours
      ++freeCount;
    }
    const auto* end = reinterpret_cast<const unsigned char*>(block) + kMemoryHeaderSize + size;
    // A block has to end exactly where the next begins, and the last one at the arena's end, so a
    // damaged size shows up here.
    if (block->m_pNext && reinterpret_cast<const unsigned char*>(block->m_pNext) != end) return false;
    if (!block->m_pNext && end != m_heap.m_pArenaBase + m_heap.m_uArenaSize) return false;
    previous = block;
    block = block->m_pNext;
  }
  if (tiled != m_heap.m_uArenaSize) return false;
  std::size_t listed = 0;
  for (const CKMemoryBlockHeader* free = m_heap.m_pFreeList; free; free = free->m_pNextFree) {
    // Stopping once the list outgrows the number of free blocks also ends the walk if the list has
    // become circular.
    if (InUse(free) || ++listed > freeCount) return false;
  }
  return listed == freeCount && inUseBytes == m_heap.m_uBytesInUse && payload == m_heap.m_uPayloadBytes &&
         live == m_heap.m_uLiveAllocations;
}

// The flag, size and value are recorded even when the allocation fails; the returned pointer alone
// shows success.
void* MemoryManager::AllocLevelBlock(std::uint32_t size, std::uint32_t value) {
  m_bLevelBlock = 1;
  m_u32LevelBlockSize = size;
  m_u32LevelBlockValue = value;
  m_pLevelBlock = Alloc(size, 0, true);
  return m_pLevelBlock;
}

// Lowers the flag only; the block stays allocated until FreeLevelBlock.
void MemoryManager::EndLevelLoad() { m_bLevelBlock = 0; }

void MemoryManager::FreeLevelBlock() {
  Free(m_pLevelBlock);
  m_pLevelBlock = nullptr;
}

// The engine's manager lives in static storage and is never destroyed, so
// blocks freed by late static destructors still find it.
MemoryManager* GetMemoryManager() {
  alignas(MemoryManager) static unsigned char storage[sizeof(MemoryManager)];
  // Initialisation of a local static runs once even with several threads. Constructing into raw
  // storage registers no destructor at exit.
  static MemoryManager* const manager = [] {
    auto* made = ::new (static_cast<void*>(storage)) MemoryManager();
    // The lambda reads the global at the time of the failure, so a handler set later takes effect
    // without touching the manager.
    made->SetFailureHandler([](std::size_t size) { g_pFailureHandler(size); });
    return made;
  }();
  return manager;
}

void SetMemoryFailureHandler(MemoryFailureFn handler) {
  g_pFailureHandler = handler ? handler : &DefaultFailureHandler;
}

bool CreateMemoryArena() {
  MemoryManager* manager = GetMemoryManager();
  if (manager->IsReady()) return true;
#if PLAYCORE_CHECK_BUILD
  const MemoryManager::Backing backing = MemoryManager::Backing::System;
#else
  const MemoryManager::Backing backing = MemoryManager::Backing::Arena;
#endif
  // The second readiness test covers another thread having created the arena in between. If both
  // fail the process exits, so this function returns only with a usable heap.
  if (manager->CreateArena(kArenaSize, backing) || manager->IsReady()) return true;
  os::MessageBox("Not enough memory to start the game.", "Playcore", os::MB_OK | os::MB_ICONERROR);
  std::exit(EXIT_FAILURE);
}

void DestroyMemoryArena() {
  // The pools' blocks live in the arena: give them back first so no pool
  // keeps pointers into a dropped arena.
  if (GetMemoryManager()->IsReady()) ReleaseSizePools();
  GetMemoryManager()->DestroyArena();
}

namespace {
MemoryManager* ReadyManager() {
  MemoryManager* manager = GetMemoryManager();
  if (!manager->IsReady()) CreateMemoryArena();
  return manager;
}
}  // namespace

void* AllocMemory(std::size_t size) { return ReadyManager()->Alloc(size, 0, true); }
void* AllocMemoryFromHeap(std::size_t size, std::uint32_t heapIndex, bool fallback) {
  return ReadyManager()->Alloc(size, heapIndex, fallback);
}
// Does not go through ReadyManager, because freeing should not bring an arena into being.
void FreeMemory(void* block) {
  if (block) GetMemoryManager()->Free(block);
}
void* AllocZeroedMemory(std::size_t count, std::size_t size) { return ReadyManager()->AllocZeroed(count, size); }
void* ReallocMemory(void* block, std::size_t size) { return ReadyManager()->Realloc(block, size); }

void* ArenaMallocHook(std::size_t size, std::uint32_t hint) {
  // Bits 20 to 22 hold the heap index plus one, and bit 23 forbids the fallback. Thus 0x00200000
  // asks for index 1 and is still served by the single heap, 0x00A00000 fails, and 0x00100000
  // means index 0. With all three index bits clear, the default path is taken.
  if (hint & 0x00700000u) {
    const std::uint32_t heapIndex = ((hint >> 20) & 7u) - 1u;
    return AllocMemoryFromHeap(size, heapIndex, (hint & 0x00800000u) == 0);
  }
  return AllocMemory(size);
}
void ArenaFreeHook(void* block) { FreeMemory(block); }
void* ArenaReallocHook(void* block, std::size_t size) { return ReallocMemory(block, size); }
void* ArenaCallocHook(std::size_t count, std::size_t size) { return AllocZeroedMemory(count, size); }
