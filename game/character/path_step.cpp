/*
 * Keeps an owned float array read from a stream and counts its values in a half-open range;
 * loading, release and destruction all go through FreeValues, which resets pointer and count
 * together.
 */
#include "game/character/path_step.h"

#include "core/io/stream.h"
#include "core/runtime/memory.h"
#include "platform/os/log.h"

CKPathStepCpnt::~CKPathStepCpnt() { FreeValues(); }

void CKPathStepCpnt::FreeValues() {
  FreeMemory(m_pValues);
  m_pValues = nullptr;
  m_u32Count = 0;
}

void CKPathStepCpnt::ReleaseData() { FreeValues(); }

std::int32_t CKPathStepCpnt::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  FreeValues();
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, sizeof(float))) {
    PC_LOG(Error, "character", "path steps: the record cannot hold its values");
    return 0;
  }
  if (n == 0) return 1;
  m_pValues = static_cast<float*>(AllocMemory(sizeof(float) * n));
  if (!m_pValues) return 0;
  const auto bytes = static_cast<std::int32_t>(sizeof(float) * n);
  if (stream->Read(m_pValues, bytes) != bytes) {
    PC_LOG(Error, "character", "path steps: record ends inside its values");
    FreeValues();
    return 0;
  }
  // The count is set only once the whole read has succeeded, so after a failed load it is still 0
  // and neither GetValue nor CountValuesInRange reaches the array.
  m_u32Count = n;
  return 1;
}

std::uint32_t CKPathStepCpnt::CountValuesInRange(float from, float to) const {
  std::uint32_t count = 0;
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    if (from <= m_pValues[i] && m_pValues[i] < to) ++count;
  return count;
}
