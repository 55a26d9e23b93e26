/*
 * Loads formation keys and plays them as a loop. A choreography adds up time in its current key,
 * moves to the next when the duration is reached and wraps to the first after the last. On a
 * change the taken marks pass from the old key to the new one by placement index, so members keep
 * their slots. The marks live in the key objects themselves, so everything that uses a key sees
 * the same ones.
 */
#include "game/enemies/choreography.h"

#include <algorithm>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kChoreoLog = "enemies";

// Load and Reset answer success without touching anything in these modes.
bool ChoreoSavesOnly(std::uint32_t mode) { return mode >= 4 && mode <= 6; }

bool ChoreoReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}
}  // namespace

CKChoreoKey::CKChoreoKey() { m_Placements.reserve(5); }

std::int32_t CKChoreoKey::Load(CKStream* stream, std::uint32_t mode) {
  if (ChoreoSavesOnly(mode)) return 1;
  m_Placements.clear();
  std::uint32_t count = 0;
  // The record size lets the count be checked against the stream before memory is reserved for it.
  if (!stream->ReadCount(&count, kPlacementRecordSize)) {
    PC_LOG(Warn, kChoreoLog, "choreography key: placement count past the stream");
    return 0;
  }
  m_Placements.reserve(count == 0 ? 5 : count);
  for (std::uint32_t i = 0; i < count; ++i) {
    CKChoreoPlacement placement;
    if (!ChoreoReadVector(stream, &placement.m_vPosition) || !ChoreoReadVector(stream, &placement.m_vDirection) ||
        !stream->ReadValue(&placement.m_u8EnemyType) || !stream->ReadValue(&placement.m_u8Rank)) {
      PC_LOG(Warn, kChoreoLog, "choreography key: placement %u cut off", i);
      // A formation cut off partway is dropped whole, so no partial set of slots remains.
      m_Placements.clear();
      return 0;
    }
    placement.m_u8Taken = 0;
    m_Placements.push_back(placement);
  }
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_u16Flags)) {
    PC_LOG(Warn, kChoreoLog, "choreography key: duration or flags cut off");
    return 0;
  }
  return 1;
}

void CKChoreoKey::ReleaseData() {
  m_Placements.clear();
  // Clearing alone would keep the vector's capacity; this asks for the memory back as well.
  m_Placements.shrink_to_fit();
}

void CKChoreoKey::ReservePlacements(std::uint32_t capacity) { m_Placements.reserve(capacity == 0 ? 5 : capacity); }

void CKChoreoKey::ClearTaken() {
  for (CKChoreoPlacement& placement : m_Placements) placement.m_u8Taken = 0;
}

std::int32_t CKChoreography::Reset(std::uint32_t mode) {
  if (ChoreoSavesOnly(mode)) return 1;
  return AddToSaveList(this);
}

std::int32_t CKChoreography::Load(CKStream* stream, std::uint32_t mode) {
  if (ChoreoSavesOnly(mode)) return 1;
  std::uint8_t count = 0;
  if (!stream->ReadValue(&m_fTimeInKey) || !stream->ReadValue(&m_u8CurrentKey) || !stream->ReadValue(&count)) {
    PC_LOG(Warn, kChoreoLog, "choreography: record cut off");
    return 0;
  }
  m_Keys.assign(count, nullptr);
  for (std::uint32_t i = 0; i < count; ++i) {
    if (stream->ReadObjectRef(&m_Keys[i]) < 4) {
      PC_LOG(Warn, kChoreoLog, "choreography: key reference %u cut off", i);
      m_Keys.clear();
      return 0;
    }
  }
  // Index 0 is accepted even without keys, because GetCurrentKey checks the range and answers
  // null.
  if (m_u8CurrentKey >= m_Keys.size() && m_u8CurrentKey != 0) {
    PC_LOG(Warn, kChoreoLog, "choreography: current key %u past its %zu keys, starts at 0", m_u8CurrentKey,
           m_Keys.size());
    m_u8CurrentKey = 0;
  }
  return 1;
}

bool CKChoreography::Advance(CKClock* frame) { return AdvanceBy(frame != nullptr ? frame->GetFrameLength() : 0.0f); }

bool CKChoreography::AdvanceBy(float seconds) {
  CKChoreoKey* key = GetCurrentKey();
  if (m_Keys.empty()) return false;
  m_fTimeInKey += seconds;
  // A null key lasts zero seconds, so the sequence passes over it at the next call instead of
  // stopping there.
  const float duration = key != nullptr ? key->m_fDuration : 0.0f;
  if (m_fTimeInKey < duration) return false;
  // The excess is carried over: with a duration of 2.0, a time of 1.9 plus a step of 0.3 starts
  // the next key at 0.2.
  m_fTimeInKey -= duration;
  // A single key repeats in place and keeps its taken marks, yet the call still reports that it
  // ran out.
  if (m_Keys.size() <= 1) return true;
  const std::uint32_t old = m_u8CurrentKey;
  std::uint32_t next = old + 1;
  if (next >= m_Keys.size()) next = 0;
  m_u8CurrentKey = static_cast<std::uint8_t>(next);
  CKChoreoKey* newKey = m_Keys[next];
  if (newKey != nullptr) {
    newKey->ClearTaken();
    if (key != nullptr && key != newKey) {
      // Going from five placements to three carries the first three marks; going from three to
      // five leaves the last two slots free, as just cleared.
      const std::size_t shared = std::min(key->m_Placements.size(), newKey->m_Placements.size());
      for (std::size_t j = 0; j < shared; ++j) newKey->m_Placements[j].m_u8Taken = key->m_Placements[j].m_u8Taken;
    }
  }
  return true;
}

void CKChoreography::Restart() {
  if (m_Keys.empty()) return;
  m_u8CurrentKey = 0;
  m_fTimeInKey = 0.0f;
  // Only the first key needs clearing here, since AdvanceBy clears each later key as it enters it.
  if (m_Keys[0] != nullptr) m_Keys[0]->ClearTaken();
}

CKChoreoKey* CKChoreography::GetCurrentKey() const {
  return m_u8CurrentKey < m_Keys.size() ? m_Keys[m_u8CurrentKey] : nullptr;
}
