/*
 * Reads and writes the stored part of a vibration request, in mode 0 only.
 */
#include "input_logic/vibration.h"

#include "core/io/stream.h"

std::int32_t CKVibrationData::Load(CKStream* stream, std::uint32_t mode) {
  // The record holds none of these three, so they are reset before the mode test, in every mode.
  m_u8Pad = kPlayersPads;
  m_u8Key = 0;
  m_pOwner = nullptr;
  if (mode != 0) return 1;
  // Reading stops at the first failure; fields already read keep their new values.
  if (!stream || !stream->ReadValue(&m_u8Motor) || !stream->ReadValue(&m_u8Strength) || !stream->ReadValue(&m_fDuration) ||
      !stream->ReadValue(&m_u8Mode))
    return 0;
  return 1;
}

std::int32_t CKVibrationData::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != 0) return 1;
  if (!stream || !stream->WriteValue(m_u8Motor) || !stream->WriteValue(m_u8Strength) || !stream->WriteValue(m_fDuration) ||
      !stream->WriteValue(m_u8Mode))
    return 0;
  return 1;
}
