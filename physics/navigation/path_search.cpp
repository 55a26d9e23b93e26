/*
 * Keeps the books of a best-first search, while the caller picks the neighbours and their costs. A
 * search runs as Begin, Add for the start, then PopMin and Relax in turn, and last a rebuild that
 * follows the parent links back. CKPathSearch and its open set share one entry table: the search
 * writes item, parent, g and f, the set writes insertion number, heap slot and bit 15 of the
 * parent word. So the f or parent of an open entry may change only between Remove and Insert.
 * CKPFRequest holds one planning job and its stored paths.
 */
#include "physics/navigation/path_search.h"

#include <cstring>

#include "core/runtime/memory.h"

// ---- open set ---------------------------------------------------------------------------------

bool CKPathOpenSet::Allocate(CKPathSearchEntry* entries, std::uint32_t capacity) {
  Free();
  m_pHeap = static_cast<std::uint16_t*>(AllocMemory(sizeof(std::uint16_t) * (capacity + 1)));
  if (!m_pHeap) return false;
  m_pEntries = entries;
  m_u32Capacity = capacity;
  Clear();
  return true;
}

void CKPathOpenSet::Free() {
  FreeMemory(m_pHeap);
  m_pHeap = nullptr;
  m_pEntries = nullptr;
  m_u32Capacity = 0;
  Clear();
}

bool CKPathOpenSet::Less(std::uint16_t a, std::uint16_t b) const {
  const CKPathSearchEntry& x = m_pEntries[a];
  const CKPathSearchEntry& y = m_pEntries[b];
  // Insertion numbers differ within a search, so no two open entries tie: with f 3.0 and numbers 7
  // and 9, number 7 pops first.
  return x.m_fF < y.m_fF || (x.m_fF == y.m_fF && x.m_u32Order < y.m_u32Order);
}

void CKPathOpenSet::Place(std::uint32_t slot, std::uint16_t entry) {
  m_pHeap[slot] = entry;
  // The slot is written back with every move, which lets Remove find an entry without scanning the
  // heap.
  m_pEntries[entry].m_u16HeapSlot = static_cast<std::uint16_t>(slot);
}

void CKPathOpenSet::SiftUp(std::uint32_t slot) {
  // The moving entry is held aside while parents drop into the gap, and is written once at the
  // end. Slot 4 has parent 1 and children 9 and 10.
  const std::uint16_t entry = m_pHeap[slot];
  while (slot > 0) {
    const std::uint32_t parent = (slot - 1) / 2;
    if (!Less(entry, m_pHeap[parent])) break;
    Place(slot, m_pHeap[parent]);
    slot = parent;
  }
  Place(slot, entry);
}

void CKPathOpenSet::SiftDown(std::uint32_t slot) {
  const std::uint16_t entry = m_pHeap[slot];
  for (;;) {
    std::uint32_t child = slot * 2 + 1;
    if (child >= m_u32Size) break;
    if (child + 1 < m_u32Size && Less(m_pHeap[child + 1], m_pHeap[child])) ++child;
    if (!Less(m_pHeap[child], entry)) break;
    Place(slot, m_pHeap[child]);
    slot = child;
  }
  Place(slot, entry);
}

void CKPathOpenSet::Insert(std::uint16_t entry) {
  CKPathSearchEntry& e = m_pEntries[entry];
  // An entry already open, or one that finds the set full, is ignored and keeps its flag and
  // number as they were.
  if (e.IsOpen() || m_u32Size >= m_u32Capacity) return;
  e.m_u16Parent |= CKPathSearchEntry::kInOpen;
  e.m_u32Order = m_u32Order++;
  Place(m_u32Size, entry);
  SiftUp(m_u32Size++);
}

void CKPathOpenSet::Remove(std::uint16_t entry) {
  CKPathSearchEntry& e = m_pEntries[entry];
  if (!e.IsOpen()) return;
  e.m_u16Parent &= static_cast<std::uint16_t>(~CKPathSearchEntry::kInOpen);
  const std::uint32_t slot = e.m_u16HeapSlot;
  const std::uint16_t last = m_pHeap[--m_u32Size];
  // The entry taken out was itself the last one, so there is no gap to fill.
  if (slot == m_u32Size) return;
  Place(slot, last);
  // The last entry may come from another branch, so it can belong above or below the gap. Removing
  // slot 3 of 7 brings in slot 6 from under slot 2, which may be smaller than slot 1. SiftDown
  // therefore starts from wherever SiftUp left it.
  SiftUp(slot);
  SiftDown(m_pEntries[last].m_u16HeapSlot);
}

std::uint16_t CKPathOpenSet::PopMin() {
  const std::uint16_t top = m_pHeap[0];
  Remove(top);
  return top;
}

// ---- search -----------------------------------------------------------------------------------

bool CKPathSearch::Allocate(std::uint32_t mapSize, std::uint16_t capacity, std::uint16_t longest, float weight) {
  Free();
  m_u32MapSize = mapSize;
  m_u16Capacity = capacity;
  m_u16Longest = longest;
  m_fWeight = weight;
  m_pEntries = static_cast<CKPathSearchEntry*>(AllocMemory(sizeof(CKPathSearchEntry) * (capacity + 1u)));
  m_pMap = static_cast<std::uint16_t*>(AllocMemory(sizeof(std::uint16_t) * mapSize));
  m_pPath = static_cast<std::uint16_t*>(AllocMemory(sizeof(std::uint16_t) * longest));
  if (!m_pEntries || !m_pMap || !m_pPath || !m_Open.Allocate(m_pEntries, capacity)) {
    Free();
    return false;
  }
  // The loop includes index capacity, because entry 0 is reserved and the usable entries are 1 to
  // capacity.
  for (std::uint32_t i = 0; i <= capacity; ++i) m_pEntries[i] = CKPathSearchEntry{};
  Begin();
  return true;
}

void CKPathSearch::Free() {
  m_Open.Free();
  FreeMemory(m_pEntries);
  FreeMemory(m_pMap);
  FreeMemory(m_pPath);
  m_pEntries = nullptr;
  m_pMap = nullptr;
  m_pPath = nullptr;
  m_u16EntryCount = 0;
  m_u16PathCount = 0;
}

void CKPathSearch::Begin() {
  std::memset(m_pMap, 0, sizeof(std::uint16_t) * m_u32MapSize);
  // Old entries are not wiped: Add and Insert overwrite each field when an index is used again.
  // Counting starts at 1 because a 0 in the map means the key has no entry.
  m_u16EntryCount = 1;
  m_u16PathCount = 0;
  m_Open.Clear();
}

std::uint16_t CKPathSearch::Add(std::uint32_t key, std::uint16_t item, std::uint16_t parent, float g, float f) {
  const std::uint16_t index = m_u16EntryCount++;
  CKPathSearchEntry& e = m_pEntries[index];
  e.m_u16Item = item;
  // This also drops a stale open flag from an earlier search, so it must come before Insert, which
  // would otherwise ignore the entry.
  e.m_u16Parent = parent;
  e.m_fG = g;
  e.m_fF = f;
  m_pMap[key] = index;
  m_Open.Insert(index);
  return index;
}

void CKPathSearch::Relax(std::uint32_t key, std::uint16_t item, std::uint16_t parent, float g, float h) {
  const std::uint16_t index = m_pMap[key];
  if (index == 0) {
    Add(key, item, parent, g, g + h);
    return;
  }
  CKPathSearchEntry& e = m_pEntries[index];
  // An equal g keeps the first parent found and the place in the open set.
  if (!(e.m_fG > g)) return;
  // Remove has to run while the old f still matches the heap order, and before the parent is
  // overwritten, since that word carries the open flag. For an entry already popped it does
  // nothing, and the Insert below opens it again.
  m_Open.Remove(index);
  e.m_fG = g;
  e.m_fF = g + h;
  e.m_u16Parent = parent;
  m_Open.Insert(index);
}

std::int32_t CKPathSearch::Rebuild(std::uint16_t entry) {
  std::int32_t count = 0;
  for (std::uint16_t at = entry; at != 0; at = m_pEntries[at].ParentEntry()) {
    // With a longest path of 200, a chain of 199 items is accepted and one of 200 answers 0.
    if (count >= m_u16Longest - 1) return m_u16PathCount = 0;
    m_pPath[count++] = m_pEntries[at].m_u16Item;
  }
  m_u16PathCount = static_cast<std::uint16_t>(count);
  return count;
}

std::int32_t CKPathSearch::RebuildExhausted(std::uint16_t entry) {
  std::int32_t count = 0;
  // Items past the longest path are counted but not stored: a chain of 250 with a limit of 200
  // keeps the 200 nearest `entry` and answers -250. The capacity test bounds the walk.
  for (std::uint16_t at = entry; at != 0 && count <= m_u16Capacity; at = m_pEntries[at].ParentEntry()) {
    if (count < m_u16Longest) m_pPath[count] = m_pEntries[at].m_u16Item;
    ++count;
  }
  m_u16PathCount = static_cast<std::uint16_t>(count < m_u16Longest ? count : m_u16Longest);
  // An empty chain answers -1, so the result stays negative and cannot be taken for the 0 of
  // Rebuild.
  return -(count > 0 ? count : 1);
}

// ---- request ----------------------------------------------------------------------------------

void CKPFRequest::Setup(const CKPFPosition& start, const CKPFPosition& goal, const CKPFMover& mover) {
  m_Start = start;
  m_Goal = goal;
  // Only bits 0-12 come from the caller's mover; the slot's higher bits are kept.
  m_Mover.m_u32Flags = (m_Mover.m_u32Flags & ~0x1FFFu) | (mover.m_u32Flags & 0x1FFFu);
  m_Mover.m_fRadius = mover.m_fRadius;
  m_u32State = kGraphPending;
  m_u8Free = 0;
  m_u16GraphCount = 0;
  m_u16CellCount = 0;
  m_u32GraphIndex = 0;
  m_u32CellIndex = 0;
  m_vLastWaypoint = start.m_vPoint;
}

void CKPFRequest::Release() {
  m_Mover.m_u32Flags &= ~0x7FFu;
  m_u32State = kFree;
  m_u8Free = 1;
  m_u16GraphCount = 0;
  m_u16CellCount = 0;
  m_u32GraphIndex = 0;
  m_u32CellIndex = 0;
}

void CKPFRequest::StoreGraphPath(const std::uint16_t* goalFirst, std::uint16_t count) {
  if (count > kMaxGraphPath) count = kMaxGraphPath;
  // Goal-first nodes 7, 4, 2 are stored as 2, 4, 7.
  for (std::uint16_t i = 0; i < count; ++i) m_au16GraphPath[i] = goalFirst[count - 1 - i];
  m_u16GraphCount = count;
}
