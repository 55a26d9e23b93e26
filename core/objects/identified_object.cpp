/*
 * Reads and releases the block that holds an object's flags word, using the loaded bit in that
 * word to decide whether a level load reads the block again.
 */
#include "core/objects/identified_object.h"

#include "core/io/stream.h"
#include "platform/os/log.h"

void CKIdentifiedObject::ReleaseData() {
  ReleaseOwnData();
  // Tested after ReleaseOwnData, so an override that clears the bit there gets its ResetLoaded
  // call too.
  if (!(m_u32Flags & kFlagLoaded)) ResetLoaded();
}

std::int32_t CKIdentifiedObject::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKIdentifiedObject::Load(CKStream* stream, std::uint32_t mode) {
  switch (mode) {
    case kModeLevel: {
      std::int32_t result = 1;
      if (!(m_u32Flags & kFlagLoaded)) result = Load(stream, kModeOwnBlock);
      OnLoaded();
      return result;
    }
    case kModeGameFile:
      return Load(stream, kModeOwnBlock);
    case kModeOwnBlock: {
      ClearLoaded();
      std::int16_t skip = 0;
      std::uint32_t flags = 0;
      // A count of 4 passes over 4 bytes; zero or less skips nothing. On failure the other flags
      // keep their old values.
      if (!stream->ReadValue(&skip) || (skip > 0 && !stream->Skip(skip)) || !stream->ReadValue(&flags)) {
        const char* name = GetDebugName();
        PC_LOG(Warn, "load", "%s: own block cut off at offset %d", name ? name : "identified object", stream->Tell());
        return 0;
      }
      m_u32Flags = flags;
      return 1;
    }
    default:
      return 1;
  }
}

std::int32_t CKIdentifiedObject::AfterLoad(std::uint32_t mode) {
  (void)mode;
  return 1;
}

std::int32_t CKIdentifiedObject::SetUniqueId(const CKUniqueId* id) {
  if (id) m_UniqueId = *id;
  return 0;
}
