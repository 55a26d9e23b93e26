// Property tables, emitter and particle classes, and the standard plugin's
// registration and state.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/core/engine.h"
#include "gfx/core/memory.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/detail/particle_state.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/world_lock.h"

namespace {

// The mask trick needs a power-of-two alignment, here 4 or 8: 13 to 8 gives (13 + 7) with the low
// three bits cleared, 16, and a multiple such as 16 stays as it is.
std::int32_t AlignUp(std::int32_t value, std::int32_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// An emitter table begins with the emitter header (property 0) whose stream
// size is not the 16 bytes of a particle header.
bool TableIsEmitterTable(const PrtPropertyTable* table) {
  // The count is tested first so that an empty table is not read. The id alone cannot decide,
  // since a particle header may carry the same one; the size tells them apart.
  return table->m_i32NumProps > 0 && table->m_pi32Ids[0] == kPrtEmitterPropHeader &&
         table->m_pi32AlignedSizes[0] != 16;
}

// Memory size and alignment of one entry.
void TableMemoryEntry(const PrtPropertyTable* table, bool emitterTable, std::int32_t index, std::int32_t* size,
                      std::int32_t* alignment) {
  // By default an entry takes as many bytes in memory as in the stream. Particle tables stop here;
  // in emitter tables the known records below replace the size with that of their in-memory
  // struct.
  const std::int32_t stream = table->m_pi32AlignedSizes[index];
  *size = stream;
  *alignment = 4;
  if (!emitterTable) return;
  std::int32_t record = 0;
  std::int32_t standard = 0;
  // For the named records the result is the struct size plus whatever the stream holds beyond the
  // standard size. With a 100-byte struct and a standard size of 90, a 98-byte stream gives 108,
  // rounded to 112. An 80-byte stream adds nothing, because max() stops a negative difference, and
  // gives 104.
  switch (table->m_pi32Ids[index]) {
    case kPrtEmitterPropHeader:
      // The header counts as the emitter record just in the first slot; elsewhere the same id
      // keeps the defaults set above.
      if (index != 0) return;
      record = static_cast<std::int32_t>(sizeof(PrtEmitter));
      standard = kPrtStreamSizeEmitterHeader;
      break;
    case kPrtEmitterPropStandard:
      record = static_cast<std::int32_t>(sizeof(PrtStdEmitter));
      standard = kPrtStreamSizeStandard;
      break;
    case kPrtEmitterPropTank:
      record = static_cast<std::int32_t>(sizeof(PrtTankRecord));
      standard = kPrtStreamSizeTank;
      break;
    default: {
      // A negative answer means the id is not an advanced record, so the entry keeps its stream
      // size and 4-byte alignment.
      const std::int32_t advanced = PrtAdvancedRecordMemorySize(table->m_pi32Ids[index], stream);
      if (advanced >= 0) {
        *size = advanced;
        *alignment = 8;
      }
      return;
    }
  }
  // A record written larger than the standard one keeps its extra bytes.
  *size = AlignUp(record + std::max(0, stream - standard), 8);
  *alignment = 8;
}

// Fills offsets, memory sizes and the three totals from the ids and aligned stream sizes, which
// must be set beforehand. It can be run again on the same table, because the sums cover entries 0
// to n - 1 and leave out the old totals in slot n.
void TableComputeOffsets(PrtPropertyTable* table) {
  const bool emitterTable = TableIsEmitterTable(table);
  std::int32_t offset = 0;
  for (std::int32_t i = 0; i < table->m_i32NumProps; ++i) {
    std::int32_t size = 0;
    std::int32_t alignment = 4;
    TableMemoryEntry(table, emitterTable, i, &size, &alignment);
    // Padding goes in front of an entry, not behind it. In an emitter table a 104-byte header
    // followed by a plain 12-byte entry ends at 116, so a following record with alignment 8 starts
    // at 120.
    offset = AlignUp(offset, alignment);
    table->m_pi32Offsets[i] = offset;
    table->m_pi32MemorySizes[i] = size;
    offset += size;
  }
  // Records are placed back to back; the total keeps pointer alignment.
  table->m_pi32Offsets[table->m_i32NumProps] = emitterTable ? AlignUp(offset, 8) : offset;
  std::int32_t streamTotal = 0;
  for (std::int32_t i = 0; i < table->m_i32NumProps; ++i) streamTotal += table->m_pi32AlignedSizes[i];
  // Slot n of this array holds the stream total, while slot n of the offsets holds the size of one
  // record in memory. The two differ whenever a struct is larger than its stream form or padding
  // was added.
  table->m_pi32AlignedSizes[table->m_i32NumProps] = streamTotal;
  table->m_pi32MemorySizes[table->m_i32NumProps] = table->m_pi32Offsets[table->m_i32NumProps];
}

// True when every requested id occurs in the table with an aligned size
// equal to the requested size.
bool TableMatches(const PrtPropertyTable* table, std::int32_t n, const std::int32_t* ids, const std::int32_t* sizes) {
  // With equal counts, finding each requested entry is enough, in whatever order it stands. A
  // request for ids {2, 1} can therefore be met by a table stored as {1, 2}, and callers must look
  // offsets up by id, not by their own order.
  if (table->m_i32NumProps != n) return false;
  for (std::int32_t i = 0; i < n; ++i) {
    bool found = false;
    for (std::int32_t j = 0; j < n && !found; ++j) {
      found = table->m_pi32Ids[j] == ids[i] && table->m_pi32AlignedSizes[j] == sizes[i];
    }
    if (!found) return false;
  }
  return true;
}

// Walks the links themselves, not the items, so removing the head needs no special case. An item
// that is not in the list is left alone; entries that outlive PrtStandardPluginClose rely on this
// when they are destroyed later.
template <class T>
void ListUnlink(T** head, T* item) {
  for (T** at = head; *at != nullptr; at = &(*at)->m_pNext) {
    if (*at == item) {
      *at = item->m_pNext;
      return;
    }
  }
}

}  // namespace

namespace prt_detail {

// Holds the list heads, cached tables, hooks and atomic offset used throughout. The lists are
// changed under GfxWorldLayerLock.
PrtPluginState g_prtState;

// Must run before a table's memory is freed, or a cached pointer would outlive it.
void ForgetCachedTable(const PrtPropertyTable* table) {
  if (g_prtState.m_pCachedEmitterTable == table) g_prtState.m_pCachedEmitterTable = nullptr;
  if (g_prtState.m_pCachedParticleTable == table) g_prtState.m_pCachedParticleTable = nullptr;
}

// Needed after ids or aligned sizes of an existing table change. Classes that already hold the
// table keep the data size they copied in ClassSetTable until the table is set on them again.
void TableRecomputeOffsets(PrtPropertyTable* table) { TableComputeOffsets(table); }

}  // namespace prt_detail

using prt_detail::g_prtState;

// Builds the id from the count and the sum of the property ids, so the order of the ids does not
// matter and the sizes play no part. For ids {1, 2} the sum is 3: the count part is 3 * 16 = 0x30,
// the right shift gives 0 and the left shift 0xC00, together 0xC30.
std::uint32_t PrtPropertyTableMakeId(std::int32_t n, const std::int32_t* ids) {
  std::uint32_t sum = 0;
  for (std::int32_t i = 0; i < n; ++i) sum += static_cast<std::uint32_t>(ids[i]);
  // The shift below is done on a signed value, so a sum with bit 31 set fills the top ten bits
  // with ones. An unsigned shift would give different ids for such tables.
  const auto signedSum = static_cast<std::int32_t>(sum);
  return ((static_cast<std::uint32_t>(n + 1) * 16u) & 0xFFFFu) | static_cast<std::uint32_t>(signedSum >> 10) |
         (sum << 10);
}

// Returns the position of the first entry with this id, or -1 when the table is null or lacks it.
std::int32_t PrtPropertyIndex(const PrtPropertyTable* table, std::int32_t id) {
  if (table == nullptr) return -1;
  for (std::int32_t i = 0; i < table->m_i32NumProps; ++i) {
    if (table->m_pi32Ids[i] == id) return i;
  }
  return -1;
}

// The offset is into the in-memory record, not the stream. A null table needs no test here because
// the index lookup already answers -1 for it.
std::int32_t PrtPropertyOffset(const PrtPropertyTable* table, std::int32_t id) {
  const std::int32_t index = PrtPropertyIndex(table, id);
  return index < 0 ? -1 : table->m_pi32Offsets[index];
}

// Hands out the table's own arrays, not copies, so they last as long as the table and a write
// through them changes it for all its users. The sizes are the aligned stream sizes. A null output
// is skipped, but the table itself must not be null.
PrtPropertyTable* PrtPropertyTableGetProperties(PrtPropertyTable* table, std::int32_t* count, std::int32_t** ids,
                                                std::int32_t** offsets, std::int32_t** sizes) {
  if (count != nullptr) *count = table->m_i32NumProps;
  if (ids != nullptr) *ids = table->m_pi32Ids;
  if (offsets != nullptr) *offsets = table->m_pi32Offsets;
  if (sizes != nullptr) *sizes = table->m_pi32AlignedSizes;
  return table;
}

// Returns a table with one reference for the caller, either an existing match or a new one; each
// successful call needs its own PrtPropertyTableDestroy. Null means bad arguments or no memory. A
// count of zero is accepted, even with null arrays.
PrtPropertyTable* PrtPropertyTableCreate(std::int32_t n, const std::int32_t* ids, const std::int32_t* sizes) {
  if (n < 0 || n > 0xFFFF || (n > 0 && (ids == nullptr || sizes == nullptr))) return nullptr;
  for (std::int32_t i = 0; i < n; ++i) {
    // The upper bound leaves room for rounding up to 4 without passing the 32-bit limit.
    if (sizes[i] < 0 || sizes[i] > 0x7FFF0000) return nullptr;
  }
  // Held across both the search and the insertion, so two threads asking for the same table cannot
  // both add one.
  GfxWorldLayerLock lock;
  for (PrtPropertyTable* table = g_prtState.m_pTables; table != nullptr; table = table->m_pNext) {
    if (TableMatches(table, n, ids, sizes)) {
      ++table->m_i32RefCount;
      return table;
    }
  }
  // The arrays have n + 1 slots, the last for totals. For n = 3 that is 16 bytes per array and 80
  // for the five, which share one block with the table.
  const std::size_t arrayBytes = static_cast<std::size_t>(n + 1) * sizeof(std::int32_t);
  void* raw = GfxMalloc(sizeof(PrtPropertyTable) + 5 * arrayBytes + alignof(PrtPropertyTable), kPrtTableHint);
  if (raw == nullptr) return nullptr;
  auto address = reinterpret_cast<std::uintptr_t>(raw);
  // The table starts at the first suitably aligned address in the block; the extra alignof bytes
  // in the request pay for this shift.
  address = (address + alignof(PrtPropertyTable) - 1) & ~(std::uintptr_t{alignof(PrtPropertyTable)} - 1);
  auto* table = reinterpret_cast<PrtPropertyTable*>(address);
  auto* arrays = reinterpret_cast<std::int32_t*>(table + 1);
  *table = PrtPropertyTable{};
  // This is the pointer to free, as the table's own address may lie past the start of the block.
  table->m_pRaw = raw;
  table->m_u32Id = PrtPropertyTableMakeId(n, ids);
  table->m_i32RefCount = 1;
  table->m_i32NumProps = n;
  // Cuts the space behind the table into five equal runs. For n = 3 they begin at integers 0, 4,
  // 8, 12 and 16.
  table->m_pi32Ids = arrays;
  table->m_pi32Offsets = arrays + (n + 1);
  table->m_pi32AlignedSizes = arrays + 2 * (n + 1);
  table->m_pi32Sizes = arrays + 3 * (n + 1);
  table->m_pi32MemorySizes = arrays + 4 * (n + 1);
  for (std::int32_t i = 0; i < n; ++i) {
    table->m_pi32Ids[i] = ids[i];
    // A size of 6 is stored here as 8, while the array below keeps the 6.
    table->m_pi32AlignedSizes[i] = AlignUp(sizes[i], 4);
    table->m_pi32Sizes[i] = sizes[i];
  }
  // Ids and raw sizes have no total, so their spare slots are cleared. TableComputeOffsets fills
  // the spare slots of the other three arrays.
  table->m_pi32Ids[n] = 0;
  table->m_pi32Sizes[n] = 0;
  TableComputeOffsets(table);
  table->m_pNext = g_prtState.m_pTables;
  g_prtState.m_pTables = table;
  return table;
}

// Drops one reference and frees the table with the last one. It returns true in both cases; false
// means a null table.
bool PrtPropertyTableDestroy(PrtPropertyTable* table) {
  if (table == nullptr) return false;
  GfxWorldLayerLock lock;
  if (--table->m_i32RefCount > 0) return true;
  // Unlinking and clearing the caches come first, so no lookup can return the table once it is
  // being torn down. The hook runs before the free and still sees the whole table.
  ListUnlink(&g_prtState.m_pTables, table);
  prt_detail::ForgetCachedTable(table);
  if (g_prtState.m_pfnTableDestroy != nullptr) g_prtState.m_pfnTableDestroy(table);
  GfxFree(table->m_pRaw);
  return true;
}

// Adds no reference, so the pointer lasts as long as some other owner keeps the table. New tables
// go to the front, so the latest one with a given id is found first.
PrtPropertyTable* PrtPropertyTableFind(std::uint32_t id) {
  GfxWorldLayerLock lock;
  for (PrtPropertyTable* table = g_prtState.m_pTables; table != nullptr; table = table->m_pNext) {
    if (table->m_u32Id == id) return table;
  }
  return nullptr;
}

// Classes.

PrtEmitterClass* PrtEmitterClassCreate() {
  auto* created = static_cast<PrtEmitterClass*>(GfxMalloc(sizeof(PrtEmitterClass), kPrtTableHint));
  if (created == nullptr) return nullptr;
  *created = PrtEmitterClass{};
  // The creator holds this reference. PrtStandardPluginClose drops one from each listed class,
  // which frees a class that has no other.
  created->m_i32RefCount = 1;
  GfxWorldLayerLock lock;
  created->m_pNext = g_prtState.m_pEmitterClasses;
  g_prtState.m_pEmitterClasses = created;
  return created;
}

// Works like PrtEmitterClassCreate but links into the particle class list.
PrtParticleClass* PrtParticleClassCreate() {
  auto* created = static_cast<PrtParticleClass*>(GfxMalloc(sizeof(PrtParticleClass), kPrtTableHint));
  if (created == nullptr) return nullptr;
  *created = PrtParticleClass{};
  created->m_i32RefCount = 1;
  GfxWorldLayerLock lock;
  created->m_pNext = g_prtState.m_pParticleClasses;
  g_prtState.m_pParticleClasses = created;
  return created;
}

// Returns 1 on every path, also for null and when other references remain.
std::int32_t PrtEmitterClassDestroy(PrtEmitterClass* emitterClass) {
  if (emitterClass == nullptr) return 1;
  GfxWorldLayerLock lock;
  if (--emitterClass->m_i32RefCount > 0) return 1;
  ListUnlink(&g_prtState.m_pEmitterClasses, emitterClass);
  if (emitterClass->m_pSets != nullptr) GfxFree(emitterClass->m_pSets);
  // Gives back the reference taken in ClassSetTable. This locks again while the lock is held, so
  // the lock must allow nesting.
  if (emitterClass->m_pTable != nullptr) PrtPropertyTableDestroy(emitterClass->m_pTable);
  GfxFree(emitterClass);
  return 1;
}

// Same steps as PrtEmitterClassDestroy, on the particle class list.
std::int32_t PrtParticleClassDestroy(PrtParticleClass* particleClass) {
  if (particleClass == nullptr) return 1;
  GfxWorldLayerLock lock;
  if (--particleClass->m_i32RefCount > 0) return 1;
  ListUnlink(&g_prtState.m_pParticleClasses, particleClass);
  if (particleClass->m_pSets != nullptr) GfxFree(particleClass->m_pSets);
  if (particleClass->m_pTable != nullptr) PrtPropertyTableDestroy(particleClass->m_pTable);
  GfxFree(particleClass);
  return 1;
}

// Stores a private copy, so the caller may drop its own array afterwards. A count of zero or less
// removes the callbacks. Null is returned when memory runs out, and the class then keeps its old
// sets.
PrtEmitterClass* PrtEmitterClassSetCallbacks(PrtEmitterClass* emitterClass, std::int32_t n,
                                             const PrtEmitterCallbacks* sets) {
  PrtEmitterCallbacks* copy = nullptr;
  if (n > 0) {
    copy = static_cast<PrtEmitterCallbacks*>(GfxMalloc(sizeof(PrtEmitterCallbacks) * n, kPrtTableHint));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, sets, sizeof(PrtEmitterCallbacks) * n);
  }
  // The old array goes after the copy is made, which also allows sets to point into the class's
  // present array.
  if (emitterClass->m_pSets != nullptr) GfxFree(emitterClass->m_pSets);
  emitterClass->m_pSets = copy;
  emitterClass->m_i32NumSets = n > 0 ? n : 0;
  return emitterClass;
}

// Follows the same copy-then-replace order as the emitter version, with the same result on
// failure.
PrtParticleClass* PrtParticleClassSetCallbacks(PrtParticleClass* particleClass, std::int32_t n,
                                               const PrtParticleCallbacks* sets) {
  PrtParticleCallbacks* copy = nullptr;
  if (n > 0) {
    copy = static_cast<PrtParticleCallbacks*>(GfxMalloc(sizeof(PrtParticleCallbacks) * n, kPrtTableHint));
    if (copy == nullptr) return nullptr;
    std::memcpy(copy, sets, sizeof(PrtParticleCallbacks) * n);
  }
  if (particleClass->m_pSets != nullptr) GfxFree(particleClass->m_pSets);
  particleClass->m_pSets = copy;
  particleClass->m_i32NumSets = n > 0 ? n : 0;
  return particleClass;
}

namespace {

template <class Class>
void ClassSetTable(Class* target, PrtPropertyTable* table) {
  GfxWorldLayerLock lock;
  // The new reference is taken before the old one is dropped. If the class sets the table it
  // already holds as sole owner, the count goes 1, 2, 1; the other order would free the table in
  // between.
  if (table != nullptr) ++table->m_i32RefCount;
  if (target->m_pTable != nullptr) PrtPropertyTableDestroy(target->m_pTable);
  target->m_pTable = table;
  // Slot n of the offsets is the size of the whole record. It is copied here, so a later change to
  // the table does not reach the class by itself.
  target->m_i32DataSize = table != nullptr ? table->m_pi32Offsets[table->m_i32NumProps] : 0;
}

// Returns the first class with the id, newest first, without adding a reference.
template <class Class>
Class* ClassFind(Class* head, std::uint32_t id) {
  GfxWorldLayerLock lock;
  for (Class* entry = head; entry != nullptr; entry = entry->m_pNext) {
    if (entry->m_u32Id == id) return entry;
  }
  return nullptr;
}

// Compares table pointers, not contents, which works because PrtPropertyTableCreate shares
// matching tables. A null table finds the first class that has none.
template <class Class>
Class* ClassFindByTable(Class* head, const PrtPropertyTable* table) {
  GfxWorldLayerLock lock;
  for (Class* entry = head; entry != nullptr; entry = entry->m_pNext) {
    if (entry->m_pTable == table) return entry;
  }
  return nullptr;
}

}  // namespace

void PrtClassSetPropertyTable(PrtEmitterClass* emitterClass, PrtPropertyTable* table) {
  ClassSetTable(emitterClass, table);
}
void PrtClassSetPropertyTable(PrtParticleClass* particleClass, PrtPropertyTable* table) {
  ClassSetTable(particleClass, table);
}
PrtEmitterClass* PrtEmitterClassFind(std::uint32_t id) { return ClassFind(g_prtState.m_pEmitterClasses, id); }
PrtParticleClass* PrtParticleClassFind(std::uint32_t id) { return ClassFind(g_prtState.m_pParticleClasses, id); }
PrtEmitterClass* PrtEmitterClassFindByTable(const PrtPropertyTable* table) {
  return ClassFindByTable(g_prtState.m_pEmitterClasses, table);
}
PrtParticleClass* PrtParticleClassFindByTable(const PrtPropertyTable* table) {
  return ClassFindByTable(g_prtState.m_pParticleClasses, table);
}

// Plugin state and hooks.

void PrtSetWriteClassData(std::int32_t flag) { g_prtState.m_i32WriteClassData = flag; }
std::int32_t PrtGetWriteClassData() { return g_prtState.m_i32WriteClassData; }
// PrtStandardPluginAttach overwrites the four hooks and the write flag, so own values must be set
// after it.
void PrtSetEmitterClassSetupCallback(PrtEmitterClassSetupHook hook) { g_prtState.m_pfnEmitterSetup = hook; }
void PrtSetParticleClassSetupCallback(PrtParticleClassSetupHook hook) { g_prtState.m_pfnParticleSetup = hook; }
void PrtSetPropertyTableReadCallback(PrtPropertyTableHook hook) { g_prtState.m_pfnTableRead = hook; }
void PrtSetPropertyTableDestroyCallback(PrtPropertyTableHook hook) { g_prtState.m_pfnTableDestroy = hook; }
PrtEmitterClassSetupHook PrtGetEmitterClassSetupCallback() { return g_prtState.m_pfnEmitterSetup; }
PrtParticleClassSetupHook PrtGetParticleClassSetupCallback() { return g_prtState.m_pfnParticleSetup; }
PrtPropertyTableHook PrtGetPropertyTableReadCallback() { return g_prtState.m_pfnTableRead; }

// Classes go before tables because each class holds a reference to its table. A table with one
// user has count 2: the class drops it to 1 and the table walk to 0.
void PrtStandardPluginClose() {
  GfxWorldLayerLock lock;
  // Each list is walked from its head, one reference dropped per entry, and
  // then forgotten: what still holds a reference keeps its record.
  for (PrtParticleClass* entry = g_prtState.m_pParticleClasses; entry != nullptr;) {
    // Read before the destroy call, which may free the entry.
    PrtParticleClass* next = entry->m_pNext;
    PrtParticleClassDestroy(entry);
    entry = next;
  }
  g_prtState.m_pParticleClasses = nullptr;
  for (PrtEmitterClass* entry = g_prtState.m_pEmitterClasses; entry != nullptr;) {
    PrtEmitterClass* next = entry->m_pNext;
    PrtEmitterClassDestroy(entry);
    entry = next;
  }
  g_prtState.m_pEmitterClasses = nullptr;
  for (PrtPropertyTable* entry = g_prtState.m_pTables; entry != nullptr;) {
    PrtPropertyTable* next = entry->m_pNext;
    PrtPropertyTableDestroy(entry);
    entry = next;
  }
  g_prtState.m_pTables = nullptr;
  // Tables that survive the walk would otherwise stay in the caches.
  g_prtState.m_pCachedEmitterTable = nullptr;
  g_prtState.m_pCachedParticleTable = nullptr;
}

namespace {

void* PrtEngineOpen(void* object, std::int32_t, std::int32_t) { return object; }

// Ties the release of the lists to the closing of the engine.
void* PrtEngineClose(void* object, std::int32_t, std::int32_t) {
  PrtStandardPluginClose();
  return object;
}

// The empty slot matters: the destructor and PrtAtomicAddEmitter both read it as a list pointer.
void* PrtAtomicExtConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<PrtEmitter*>(object, offset) = nullptr;
  return object;
}

// The slot points at the last emitter of a ring whose next link leads to the first. With A, B and
// C the slot holds C, and the walk destroys A, B, then C.
void* PrtAtomicExtDestruct(void* object, std::int32_t offset, std::int32_t) {
  PrtEmitter** slot = GfxPluginData<PrtEmitter*>(object, offset);
  PrtEmitter* last = *slot;
  if (last != nullptr) {
    PrtEmitter* emitter = last->m_pNext;
    while (true) {
      // Both the next link and the end test are taken before the emitter is destroyed, since
      // neither may be read from it afterwards.
      PrtEmitter* next = emitter->m_pNext;
      const bool done = emitter == last;
      PrtEmitterDestroy(emitter);
      if (done) break;
      emitter = next;
    }
  }
  *slot = nullptr;
  return object;
}

// Clones the source ring from first to last. The destination slot is emptied first because
// PrtAtomicAddEmitter appends to whatever it finds there.
void* PrtAtomicExtCopy(void* destination, const void* source, std::int32_t offset, std::int32_t) {
  PrtEmitter** to = GfxPluginData<PrtEmitter*>(destination, offset);
  PrtEmitter* last = *GfxPluginData<PrtEmitter*>(const_cast<void*>(source), offset);
  *to = nullptr;
  if (last == nullptr) return destination;
  PrtEmitter* emitter = last->m_pNext;
  while (true) {
    PrtEmitter* clone = PrtEmitterClone(emitter);
    // Null reports the failure; clones made so far already belong to the destination.
    if (clone == nullptr) return nullptr;
    PrtAtomicAddEmitter(static_cast<GfxAtomic*>(destination), clone);
    if (emitter == last) break;
    emitter = emitter->m_pNext;
  }
  return destination;
}

}  // namespace

// Returns 1 on success and 0 at the first registration that fails. The defaults below are set once
// all three have succeeded.
std::int32_t PrtStandardPluginAttach() {
  if (GfxEngineRegisterPlugin(0, kPrtPluginId, PrtEngineOpen, PrtEngineClose) < 0) return 0;
  g_prtState.m_i32AtomicOffset =
      GfxAtomicRegisterPlugin(static_cast<std::int32_t>(sizeof(PrtEmitter*)), kPrtPluginId, PrtAtomicExtConstruct,
                              PrtAtomicExtDestruct, PrtAtomicExtCopy);
  if (g_prtState.m_i32AtomicOffset < 0) return 0;
  if (GfxAtomicRegisterStream(kPrtPluginId, PrtAtomicExtStreamRead, PrtAtomicExtStreamWrite,
                              PrtAtomicExtStreamGetSize) < 0) {
    return 0;
  }
  g_prtState.m_pfnEmitterSetup = PrtStdEmitterClassSetup;
  g_prtState.m_pfnParticleSetup = PrtStdParticleClassSetup;
  g_prtState.m_pfnTableRead = nullptr;
  g_prtState.m_pfnTableDestroy = nullptr;
  g_prtState.m_i32WriteClassData = 1;
  g_prtState.m_pCachedEmitterTable = nullptr;
  g_prtState.m_pCachedParticleTable = nullptr;
  return 1;
}

// Returns the last emitter of the ring, so a walk starts at its m_pNext. Null stands for no
// atomic, no emitters or a failed registration.
PrtEmitter* PrtAtomicGetEmitters(const GfxAtomic* atomic) {
  if (atomic == nullptr || g_prtState.m_i32AtomicOffset < 0) return nullptr;
  return *GfxPluginData<PrtEmitter*>(const_cast<GfxAtomic*>(atomic), g_prtState.m_i32AtomicOffset);
}

// Hands the emitter over to the atomic, whose destructor will destroy it. The slot takes the value
// PrtListAppend returns, and the back pointer is set to the new owner.
GfxAtomic* PrtAtomicAddEmitter(GfxAtomic* atomic, PrtEmitter* emitter) {
  if (atomic == nullptr || emitter == nullptr || g_prtState.m_i32AtomicOffset < 0) return nullptr;
  PrtEmitter** slot = GfxPluginData<PrtEmitter*>(atomic, g_prtState.m_i32AtomicOffset);
  *slot = PrtListAppend(*slot, emitter);
  emitter->m_pAtomic = atomic;
  return atomic;
}
