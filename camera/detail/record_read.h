#pragma once
// Checked reads of the camera records: counted arrays whose counts are checked
// against the bytes the stream has left.

#include <cstdint>
#include <vector>

#include "camera/detail/camera_log.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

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

// Reads each field in turn; false when the stream ran short.
template <class... Fields>
bool ReadFields(CKStream* stream, Fields*... fields) {
  return (stream->ReadValue(fields) && ...);
}

// ReadFields for a track's own fields; a short record is logged under the track's name.
template <class... Fields>
bool ReadTrackFields(CKStream* stream, const char* track, Fields*... fields) {
  if (ReadFields(stream, fields...)) return true;
  PC_LOG(Warn, kCameraLog, "%s record cut off at offset %d", track, stream->Tell());
  return false;
}

}  // namespace camera
