/*
 * Reads object references and their counts with a check that the stream is long enough.
 */
#include "core/objects/shared_operations.h"

#include "core/io/stream.h"
#include "core/objects/object.h"
#include "platform/os/log.h"

std::int32_t LoadOneReference(CKStream* stream, std::uint32_t mode, CKObject** field) {
  if (mode != kModeLevel) return 1;
  CKBase* object = nullptr;
  // A stored reference takes at least 4 bytes, so a smaller result means a cut record.
  if (stream->ReadObjectRef(&object, CKObject::kTypeId) < 4) {
    PC_LOG(Warn, "io", "a one-reference record is cut off at offset %d", stream->Tell());
    *field = nullptr;
    return 0;
  }
  *field = static_cast<CKObject*>(object);
  return 1;
}

bool ReadRefCount(CKStream* stream, std::uint8_t* count, std::uint32_t refsEach) {
  if (!stream->ReadValue(count)) return false;
  const std::int64_t remaining = stream->GetRemaining();
  // A count of 3 with 2 references each needs 24 bytes.
  return remaining >= 0 && static_cast<std::int64_t>(*count) * refsEach * 4 <= remaining;
}
