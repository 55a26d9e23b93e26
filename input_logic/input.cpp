#include "input_logic/input.h"

#include <cstring>

#include "core/yellow_pages.h"

std::int32_t CKInput::Init(CKAppParams* params) {
  (void)params;
  if (g_pYellowPages) g_pYellowPages->m_pInput = this;
  return 1;
}

void CKInput::Shutdown() {
  if (g_pYellowPages && g_pYellowPages->m_pInput == this) g_pYellowPages->m_pInput = nullptr;
}

void CKInput::SetFocus(bool focused) {
  m_bFocus = focused;
  if (focused) std::memset(m_u8Keys, 0, sizeof m_u8Keys);
  m_bPadsEnabled = focused;
}

void CKInput::OnKeyMessage(std::uint32_t virtualKey, std::intptr_t lparam, bool down) {
  (void)lparam;
  if (virtualKey < 256) m_u8Keys[virtualKey] = down ? 1 : 0;
}

bool CKPadGuid::operator==(const CKPadGuid& other) const {
  return std::memcmp(m_au8Bytes, other.m_au8Bytes, sizeof m_au8Bytes) == 0;
}

void CopyGuid(CKPadGuid* destination, const CKPadGuid* source) {
  if (destination && source) std::memcpy(destination->m_au8Bytes, source->m_au8Bytes, sizeof destination->m_au8Bytes);
}

std::int32_t CKInput::GetPadIndex(const CKPadGuid& guid) const {
  for (std::uint32_t i = 0; i < m_u32PadCount; ++i)
    if (m_aPads[i].m_Instance == guid) return static_cast<std::int32_t>(i);
  return -1;
}

const CKPadGuid& CKInput::GetPadGuid(std::int32_t index) const {
  static const CKPadGuid kNoPad;
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_u32PadCount) return kNoPad;
  return m_aPads[index].m_Instance;
}

void CKInput::SetPads(const CKPadEntry* pads, std::uint32_t count) {
  m_u32PadCount = pads ? (count < kMaxPads ? count : kMaxPads) : 0;
  for (std::uint32_t i = 0; i < m_u32PadCount; ++i) m_aPads[i] = pads[i];
}

std::int32_t CKInput::FindMap(const char* name) const {
  if (!name) return -1;
  for (std::int32_t i = 0; i < kMapCount; ++i)
    if (std::strcmp(m_aMaps[i].m_szName, name) == 0) return i;
  return -1;
}

void CKInput::StartVibration(const void* owner, std::int32_t key, std::int32_t value, std::int32_t flag,
                             std::uint8_t strength, float seconds) {
  (void)value;
  (void)flag;
  m_pVibrationOwner = owner;
  m_i32VibrationKey = key;
  m_u8VibrationStrength = strength;
  m_fVibrationSeconds = seconds;
}

void CKInput::StopVibration(const void* owner, std::int32_t key) {
  if (IsVibrating(owner, key)) {
    m_pVibrationOwner = nullptr;
    m_u8VibrationStrength = 0;
  }
}
