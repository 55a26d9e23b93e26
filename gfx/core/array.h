#pragma once
// Resizable array of fixed-size entries. The record comes from the engine's
// small-record free list; the data from the memory functions, with the
// caller's hint or-ed with the resizable flag. Growth: by one entry while the
// capacity is below 4, then by a quarter.

#include <cstdint>

struct GfxArray {
  void* m_pData;
  std::int32_t m_i32Count;
  std::int32_t m_i32Capacity;  // in entries
  std::int32_t m_i32EntrySize;  // in bytes
};

GfxArray* GfxArrayCreate(std::int32_t entrySize, std::int32_t capacity, std::uint32_t hint);
GfxArray* GfxArrayCreateEmpty(std::int32_t entrySize);
// Forgets the entries; the data keeps its capacity.
GfxArray* GfxArrayEmpty(GfxArray* array);
// Pointers to the new entries, or null (out of memory recorded, array unchanged).
void* GfxArrayAddEntry(GfxArray* array, std::uint32_t hint);
void* GfxArrayAddEntries(GfxArray* array, std::int32_t count, std::uint32_t hint);
void* GfxArrayGetData(const GfxArray* array);  // null when the count is 0
std::int32_t GfxArrayGetCount(const GfxArray* array);
void* GfxArrayGetEntry(const GfxArray* array, std::int32_t index);  // no bounds check
void* GfxArrayGetEnd(const GfxArray* array);
std::int32_t GfxArrayDestroy(GfxArray* array);
// Gives the record back and hands the data to the caller (null when empty).
void* GfxArrayDestroyKeepData(GfxArray* array);
