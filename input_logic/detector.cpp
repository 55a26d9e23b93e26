/*
 * Tests watched nodes against a box, a sphere or a gate and keeps the outcome as entered, inside
 * and left bits in the flags. CKDetectorBase::Detect does the test and rewrites those bits on each
 * completed pass; the event and music detectors call it first and act only when it answers true.
 * The previous inside bit is the memory that tells entering from staying, so clearing the bits
 * makes a node that is still inside count as entered again. Disabling a detector clears them, as
 * does a pass that finds another sector current while the game clock runs.
 */
#include "input_logic/detector.h"

#include <cmath>
#include <cstring>

#include "audio/srv_music.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/bind_request.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/detected_movable.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

bool GameClockRuns() {
  const CKGameClock* gameClock = GetGameClock();
  const CKClock* clock = gameClock ? gameClock->GetClock() : nullptr;
  return clock && clock->GetMode() == kClockRunning;
}

// Without a level only sector 0 is present.
std::int32_t CurrentStreamedSector() {
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  return level ? level->GetCurrentSector() : 0;
}

}  // namespace

bool CMultiGeometry::IsInside(const CKVector3& point) const {
  const float p[3] = {point.x, point.y, point.z};
  switch (GetForm()) {
    case kBox: {
      const Box& box = m_Shape.m_Box;
      for (int i = 0; i < 3; ++i)
        if (!(p[i] >= box.m_afMin[i] && p[i] <= box.m_afMax[i])) return false;
      return true;
    }
    case kSphere: {
      const Sphere& sphere = m_Shape.m_Sphere;
      float squared = 0.0f;
      for (int i = 0; i < 3; ++i) {
        const float d = p[i] - sphere.m_afCentre[i];
        // Quick rejection by axis. With radius 5, an offset of (4, 4, 0) passes here, but its
        // squared length 32 is above 25, so the last test puts it outside; (3, 4, 0) lies exactly
        // on the surface and is inside.
        if (!(std::fabs(d) <= sphere.m_fRadius)) return false;
        squared += d * d;
      }
      return squared <= sphere.m_fRadiusSquared;
    }
    default:
      return false;
  }
}

// ---- base ----------------------------------------------------------------------------------------------------------

std::int32_t CKDetectorBase::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u32Flags) || stream->ReadObjectRef(&m_pGeometry) < 4 ||
      stream->ReadObjectRef(&m_pMovables) < 4 || !stream->ReadValue(&m_u32Sector)) {
    PC_LOG(Warn, kLogicLog, "detector record cut off at offset %d", stream->Tell());
    m_pGeometry = nullptr;
    m_pMovables = nullptr;
    return 0;
  }
  if (!m_pGeometry) PC_LOG(Debug, kLogicLog, "detector without geometry: never inside");
  Enable((m_u32Flags & kEnabledAtStart) ? 1 : 0);
  return 1;
}

void CKDetectorBase::ReleaseData() {
  m_pGeometry = nullptr;
  m_pMovables = nullptr;
}

std::int32_t CKDetectorBase::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == kMsgEnable) {
    Enable(1);
    return 0;
  }
  if (messageId == kMsgDisable) {
    Enable(0);
    return 0;
  }
  return 1;
}

std::int32_t CKDetectorBase::ExecuteCommand(void* command) {
  if (!command) return 0;
  std::uint32_t id = 0;
  std::memcpy(&id, command, sizeof id);
  if (id != kCommandEnable) return 0;
  // The byte behind the id: 0 enables, 1 disables, and larger values are refused. Unlike
  // HandleMessage, the answer is 1 when the command was carried out.
  const std::uint8_t which = static_cast<const std::uint8_t*>(command)[sizeof id];
  if (which > 1) return 0;
  Enable(which == 0 ? 1 : 0);
  return 1;
}

void CKDetectorBase::OnPlayStart(std::uint32_t flag) {
  if (flag == 0) Enable((m_u32Flags & kEnabledAtStart) ? 1 : 0);
}

std::int32_t CKDetectorBase::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || !request || request->m_u32ConditionId != kConditionEnabled) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKDetectorBase::EnabledGetter));
  return 0;
}

bool CKDetectorBase::IsInState(std::uint32_t state) {
  if (state > kStateLeft || !IsEnabled()) return false;
  // Works only while the state bits sit side by side in the order of the state numbers, starting
  // with kEntered.
  return (m_u32Flags & (kEntered << state)) != 0;
}

void CKDetectorBase::ClearDetectionState() { m_u32Flags &= ~kStateBits; }

void CKDetectorBase::Enable(std::uint8_t value) {
  if (value) {
    m_u32Flags |= kEnabled;
  } else {
    m_u32Flags &= ~kEnabled;
    // The old inside bit would otherwise survive, and a node found inside after enabling again
    // would not count as entered.
    ClearDetectionState();
  }
}

bool CKDetectorBase::CrossesGate(const CMultiGeometryBasic::Gate& gate, const CKVector3& a, const CKVector3& b) {
  const std::uint8_t facing = gate.m_u8Facing;
  if (facing > CMultiGeometryBasic::kMaxFacing) return false;
  // The crossed axis and the two axes of the rectangle (first and second half-extent).
  static constexpr int kAxes[3][3] = {{0, 1, 2}, {1, 0, 2}, {2, 0, 1}};
  // Half the facing picks the axis, its parity the direction: facing 3 gives axis 1 (y) with 3 % 2
  // = 1, so the gate is crossed with y rising.
  const int* axes = kAxes[facing / 2];
  const float pa[3] = {a.x, a.y, a.z};
  const float pb[3] = {b.x, b.y, b.z};
  const int k = axes[0], u = axes[1], v = axes[2];
  const float c = gate.m_afCentre[k];
  // The start must be strictly off the plane while the end may lie on it: with c = 10, a move from
  // 12 to 10 crosses and the next from 10 to 8 does not, so one passage counts once.
  const bool crossesDown = pa[k] > c && pb[k] <= c;
  const bool crossesUp = pa[k] < c && pb[k] >= c;
  if ((facing % 2 == 0) ? !crossesDown : !crossesUp) return false;
  const float delta = pb[k] - pa[k];
  if (delta == 0.0f) return false;
  const float t = (c - pa[k]) / delta;
  const float hitU = pa[u] + t * (pb[u] - pa[u]);
  const float hitV = pa[v] + t * (pb[v] - pa[v]);
  return hitU > gate.m_afCentre[u] - gate.m_fExtent1 && hitU < gate.m_afCentre[u] + gate.m_fExtent1 &&
         hitV > gate.m_afCentre[v] - gate.m_fExtent2 && hitV < gate.m_afCentre[v] + gate.m_fExtent2;
}

bool CKDetectorBase::Detect() {
  if (!IsEnabled()) return false;
  // Sector 0 lets the detector work whatever the current sector is. Leaving by this path sets no
  // left bit, so a node that was inside causes no left events.
  if (m_u32Sector != 0 && GameClockRuns() && static_cast<std::int64_t>(m_u32Sector) != CurrentStreamedSector()) {
    ClearDetectionState();
    return false;
  }
  const CMultiGeometry* geometry = m_pGeometry;
  const std::uint8_t form = geometry ? geometry->GetForm() : std::uint8_t{CMultiGeometryBasic::kNone};
  CKDetectedMovable::Entry* const first = m_pMovables ? m_pMovables->GetFirst() : nullptr;

  if (form == CMultiGeometryBasic::kGate) {
    const CMultiGeometryBasic::Gate& gate = geometry->GetShape().m_Gate;
    bool forward = false, backward = false;
    for (const CKDetectedMovable::Entry* entry = first; entry && !(forward && backward); entry = entry->m_pNext) {
      if (!entry->TakesPart()) continue;
      const CKVector3& now = *entry->m_pNode->GetWorldPosition();
      if (!forward) forward = CrossesGate(gate, entry->m_StoredPosition, now);
      if (!backward) backward = CrossesGate(gate, now, entry->m_StoredPosition);
    }
    // Inside is never set for a gate. Both other bits can be set in one pass when different nodes
    // cross in opposite directions.
    m_u32Flags = (m_u32Flags & ~kStateBits) | (forward ? kEntered : 0u) | (backward ? kLeft : 0u);
    return true;
  }

  bool inside = false;
  if (m_u32Flags & kAllInside) {
    // With no node taking part, allInside would stay true for an empty set; tookPart keeps that
    // from counting as inside.
    bool tookPart = false, allInside = true;
    for (const CKDetectedMovable::Entry* entry = first; entry; entry = entry->m_pNext) {
      if (!entry->TakesPart()) continue;
      tookPart = true;
      if (!geometry || !geometry->IsInside(*entry->m_pNode->GetWorldPosition())) {
        allInside = false;
        break;
      }
    }
    inside = tookPart && allInside;
  } else {
    for (const CKDetectedMovable::Entry* entry = first; entry && !inside; entry = entry->m_pNext)
      inside = entry->TakesPart() && geometry && geometry->IsInside(*entry->m_pNode->GetWorldPosition());
  }
  // Read before the flags are rewritten below. Outside to inside sets entered and inside, staying
  // sets inside alone, and going out sets left for one pass.
  const bool was = IsInState(kStateInside);
  m_u32Flags = (m_u32Flags & ~kStateBits) | (inside && !was ? kEntered : 0u) | (inside ? kInside : 0u) |
               (was && !inside ? kLeft : 0u);
  return true;
}

// ---- event detector ------------------------------------------------------------------------------------------------

std::int32_t CKDetectorEvent::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKDetectorBase::Load(stream, mode)) return 0;
  if (!m_LeftEvents.Load(stream, mode) || !m_InsideEvents.Load(stream, mode) || !m_EnteredEvents.Load(stream, mode))
    return 0;
  return 1;
}

void CKDetectorEvent::ReleaseData() {
  CKDetectorBase::ReleaseData();
  m_EnteredEvents.Clear();
  m_InsideEvents.Clear();
  m_LeftEvents.Clear();
}

std::int32_t CKDetectorEvent::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag == 0 && request && request->m_u32ConditionId == kConditionInside) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKDetectorEvent::InsideGetter));
    return 0;
  }
  return CKDetectorBase::BindCondition(request, flag);
}

bool CKDetectorEvent::Detect() {
  if (!CKDetectorBase::Detect()) return false;
  // Each state is asked for anew, and IsInState answers false for a disabled detector, so events
  // that disable this one suppress the lists after them.
  if (IsInState(kStateEntered)) m_EnteredEvents.Fire(this);
  if (IsInState(kStateInside)) m_InsideEvents.Fire(this);
  if (IsInState(kStateLeft)) m_LeftEvents.Fire(this);
  return true;
}

// ---- music detector ------------------------------------------------------------------------------------------------

std::int32_t CKDetectorMusic::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKDetectorBase::Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_u32Mode) || !stream->ReadValue(&m_u32PlayList) || !stream->ReadValue(&m_u8Flag)) {
    PC_LOG(Warn, kLogicLog, "music detector record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKDetectorMusic::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_u32Mode);
  stream->WriteValue(m_u32PlayList);
  stream->WriteValue(m_u8Flag);
  return 1;
}

bool CKDetectorMusic::Detect() {
  if (!CKDetectorBase::Detect()) return false;
  // Acts on each pass while inside, not just on entering. A gate never sets inside, so with one
  // the music is left alone.
  if (!IsInState(kStateInside)) return true;
  CKSrvMusic* music = CKSrvMusic::Get();
  if (!music) {
    PC_LOG(Debug, kLogicLog, "music detector inside, but there is no music service");
    return true;
  }
  // m_u32PlayList selects a play list here but goes to StopPriority as it is. Other modes neither
  // play nor stop, yet the service is still told that a detector acted.
  if (m_u32Mode == kPlay)
    music->PlayPlayList(music->GetPlayList(m_u32PlayList), m_u8Flag);
  else if (m_u32Mode == kStop)
    music->StopPriority(m_u32PlayList, m_u8Flag);
  music->SetDetectorActed();
  return true;
}
