#pragma once
// Checked reads of the camera records: counted arrays whose counts are checked
// against the bytes the stream has left.

#include <cstdint>
#include <vector>

#include "core/io/stream.h"

namespace camera {

// `count` elements of T (plain data) into `out`; false when the stream is short.
template <class T>
bool ReadElements(CKStream* stream, std::uint32_t count, std::vector<T>* out) {
  out->assign(count, T{});
  if (count == 0) return true;
  const std::int32_t bytes = static_cast<std::int32_t>(count * sizeof(T));
  return stream->Read(out->data(), bytes) == bytes;
}

// A u32 count and that many elements of T.
template <class T>
bool ReadCountedElements(CKStream* stream, std::vector<T>* out) {
  std::uint32_t count = 0;
  return stream->ReadCount(&count, sizeof(T)) && ReadElements(stream, count, out);
}

}  // namespace camera
