/*
 * Keeps equal-sized entries in one block that grows on demand, described by a small separate
 * record. Both add functions check the capacity, let Resize reallocate when it is too small, and
 * return the address of the first new entry for the caller to fill. Growth may move the block, so
 * entry pointers taken earlier must not be used after an add.
 */
#include "gfx/core/array.h"

#include <cstddef>

#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"

static_assert(sizeof(GfxArray) <= kGfxSmallRecordSize, "GfxArray records come from the small-record list");

namespace {

constexpr std::uint32_t kHintRecord = kGfxHintObject;

// The offset is computed in pointer width, so a large index times the entry size does not overflow
// 32 bits first.
char* EntryAt(const GfxArray* array, std::int32_t index) {
  return static_cast<char*>(array->m_pData) +
         static_cast<std::ptrdiff_t>(index) * static_cast<std::ptrdiff_t>(array->m_i32EntrySize);
}

// Works in 64 bits so that growth past INT32_MAX entries is caught before it is narrowed. The
// record changes only after the reallocation succeeds.
bool Resize(GfxArray* array, std::int64_t capacity, std::uint32_t hint) {
  const std::int64_t bytes = capacity * array->m_i32EntrySize;
  if (capacity > INT32_MAX || bytes < 0) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorOutOfMemory);
    return false;
  }
  void* data = GfxRealloc(array->m_pData, static_cast<std::size_t>(bytes), hint | kGfxHintResizable);
  if (data == nullptr) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorOutOfMemory);
    return false;
  }
  array->m_pData = data;
  array->m_i32Capacity = static_cast<std::int32_t>(capacity);
  return true;
}

}  // namespace

GfxArray* GfxArrayCreate(std::int32_t entrySize, std::int32_t capacity, std::uint32_t hint) {
  if (entrySize <= 0 || capacity < 0) return nullptr;
  auto* array = static_cast<GfxArray*>(GfxEngineFreeListAlloc(GfxMemorySmallRecordList(), kHintRecord));
  if (array == nullptr) {
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorOutOfMemory);
    return nullptr;
  }
  *array = GfxArray{nullptr, 0, 0, entrySize};
  // Without its data the record is useless, so it goes back to the free list instead of leaking.
  if (capacity > 0 && !Resize(array, capacity, hint)) {
    GfxEngineFreeListFree(GfxMemorySmallRecordList(), array);
    return nullptr;
  }
  return array;
}

GfxArray* GfxArrayCreateEmpty(std::int32_t entrySize) { return GfxArrayCreate(entrySize, 0, kGfxHintObject); }

GfxArray* GfxArrayEmpty(GfxArray* array) {
  array->m_i32Count = 0;
  return array;
}

void* GfxArrayAddEntry(GfxArray* array, std::uint32_t hint) {
  if (array->m_i32Count >= array->m_i32Capacity) {
    const std::int64_t capacity = array->m_i32Capacity;
    // A quarter of less than 4 rounds down to 0, hence the step of one. Capacity 4 grows to 5, 8
    // to 10 and 100 to 125.
    const std::int64_t grown = capacity < 4 ? capacity + 1 : capacity + capacity / 4;
    if (!Resize(array, grown, hint)) return nullptr;
  }
  return EntryAt(array, array->m_i32Count++);
}

void* GfxArrayAddEntries(GfxArray* array, std::int32_t count, std::uint32_t hint) {
  if (count < 0) return nullptr;
  // With capacity 8, 7 entries and 3 more wanted, 10 do not fit, so the block grows to 8 + 2 + 3 =
  // 13.
  const std::int64_t capacity = array->m_i32Capacity;
  if (capacity < static_cast<std::int64_t>(array->m_i32Count) + count &&
      !Resize(array, capacity + capacity / 4 + count, hint))
    return nullptr;
  char* first = EntryAt(array, array->m_i32Count);
  array->m_i32Count += count;
  return first;
}

void* GfxArrayGetData(const GfxArray* array) { return array->m_i32Count > 0 ? array->m_pData : nullptr; }
std::int32_t GfxArrayGetCount(const GfxArray* array) { return array->m_i32Count; }
void* GfxArrayGetEntry(const GfxArray* array, std::int32_t index) { return EntryAt(array, index); }
// One past the last used entry, not the end of the capacity.
void* GfxArrayGetEnd(const GfxArray* array) { return EntryAt(array, array->m_i32Count); }

std::int32_t GfxArrayDestroy(GfxArray* array) {
  if (array->m_pData != nullptr && array->m_i32Capacity > 0) GfxFree(array->m_pData);
  GfxEngineFreeListFree(GfxMemorySmallRecordList(), array);
  return 1;
}

void* GfxArrayDestroyKeepData(GfxArray* array) {
  void* data = array->m_pData;
  // Reserved but unused data is freed here, so a null result leaves the caller nothing to free.
  if (array->m_i32Count == 0 && data != nullptr) {
    GfxFree(data);
    data = nullptr;
  }
  GfxEngineFreeListFree(GfxMemorySmallRecordList(), array);
  return data;
}
