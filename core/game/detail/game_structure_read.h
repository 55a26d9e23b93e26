#pragma once
// Reading runs of game-structure references. A reference that resolves to
// nothing (or to an object of the wrong kind) is logged and left out, so the
// arrays hold live objects only and every walk over them may call them.

#include <cstdint>

#include "core/game/game_structure_common.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

inline constexpr const char* kGsLog = "gamestructure";

// Reads a u32 count of references; false (logged) when the stream cannot hold them.
inline bool ReadGsRefCount(CKStream* stream, std::uint32_t* count, const char* what) {
  if (stream->ReadCount(count, sizeof(KwnObjectRef))) return true;
  PC_LOG(Warn, kGsLog, "%s: bad reference count at offset %d", what, stream->Tell());
  return false;
}

// Reads n references of kind T and appends those that resolve. Answers false
// (logged) when storage cannot be had or the stream ends early.
template <class T>
bool AppendGsRefs(CKStream* stream, CKGsArray<T*>& array, std::uint32_t n, const char* what) {
  if (!array.GrowToHold(array.Count() + n)) {
    PC_LOG(Warn, kGsLog, "%s: no memory for %u entries", what, array.Count() + n);
    return false;
  }
  for (std::uint32_t i = 0; i < n; ++i) {
    T* object = nullptr;
    if (stream->ReadObjectRef(&object) < 4) {
      PC_LOG(Warn, kGsLog, "%s: entry %u of %u cut off at offset %d", what, i, n, stream->Tell());
      return false;
    }
    if (!object) {
      PC_LOG(Debug, kGsLog, "%s: entry %u names no object; left out", what, i);
      continue;
    }
    array.Append(object);
  }
  return true;
}
