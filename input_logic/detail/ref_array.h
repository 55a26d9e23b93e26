#pragma once
// Arrays of object references read from level records: u32 n, then n
// references of one kind. The count is checked against the stream before
// anything is allocated; null and wrong-kind references are left out, so the
// array holds only objects of the kind, in record order.

#include <cstdint>

#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "input_logic/detail/logic_log.h"
#include "platform/os/log.h"

template <class T>
bool ReadReferenceArray(CKStream* stream, T*** array, std::uint32_t* count, const char* what) {
  *array = nullptr;
  *count = 0;
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, sizeof(std::uint32_t))) {
    PC_LOG(Warn, kLogicLog, "%s: reference count cut off or past the record", what);
    return false;
  }
  if (n == 0) return true;
  auto** items = static_cast<T**>(AllocZeroedMemory(n, sizeof(T*)));
  if (!items) {
    PC_LOG(Warn, kLogicLog, "%s: no memory for %u references", what, n);
    return false;
  }
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < n; ++i) {
    T* item = nullptr;
    if (stream->ReadObjectRef(&item) < 4) {
      PC_LOG(Warn, kLogicLog, "%s: reference %u of %u cut off", what, i, n);
      FreeMemory(items);
      return false;
    }
    if (item)
      items[kept++] = item;
    else
      PC_LOG(Debug, kLogicLog, "%s: reference %u names no object of its kind; left out", what, i);
  }
  if (kept == 0) {
    FreeMemory(items);
    items = nullptr;
  }
  *array = items;
  *count = kept;
  return true;
}
