/*
 * Reads and writes the lightning data's level record; both methods use the same field order, and
 * outside the level mode neither touches the stream.
 */
#include "fx/fx_standins.h"

#include "core/io/stream.h"
#include "platform/os/log.h"

std::int32_t CKLightningObjectFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint8_t random = 0;
  if (!LoadBase(stream, mode) || !stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fWidth) ||
      !stream->ReadValue(&m_fLength) || !stream->ReadValue(&random) || !stream->ReadValue(&m_fAnimationSpeed) ||
      !stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Warn, "fx", "lightning data record cut off at offset %d", stream->Tell());
    return 0;
  }
  // Only bit 0 comes from the record; the other option bits keep what they held. Options of 0x0E
  // with a record byte of 3 become 0x0F.
  m_u8Options = static_cast<std::uint8_t>((m_u8Options & ~kRandomStart) | (random & 1));
  return 1;
}

std::int32_t CKLightningObjectFxData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  SaveBase(stream, mode);
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_fWidth);
  stream->WriteValue(m_fLength);
  stream->WriteValue(static_cast<std::uint8_t>(m_u8Options & kRandomStart));
  stream->WriteValue(m_fAnimationSpeed);
  stream->WriteValue(m_u32Colour);
  return 1;
}

