/*
 * Sends follower heroes to marker beacons according to the detector zones that leaders and
 * followers stand in. Load fills the zone tables, the six rule rows and the marker list. Update
 * then runs the detectors, deals with a changed leader, boils the leaders' zones down to three
 * flags and passes followers to ApplyRow. ApplyRow asks ChooseMarker for a candidate and turns the
 * answer into a message to the hero. Assignments live in m_Markers, while m_au8CurrentRow and
 * m_afRowTimer decide when a choice is made again, so LoseMarker resets row and assignment
 * together.
 */
#include "game/mechanisms/tracker_manager.h"

#include <cmath>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/marker_beacon.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kTrackerLog = "mechanisms";

// A null-terminated hero list's length.
std::uint32_t TrackerListLength(CKHkHero** list) {
  std::uint32_t n = 0;
  while (list && list[n]) ++n;
  return n;
}

// Height is ignored: between (0, 0, 0) and (3, 50, 4) the distance is 5.
float TrackerHorizontalDistance(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The reference point of a distance filter; false when it has none (no effect).
bool TrackerReferencePoint(const CKHkTrackerManager::Filter& filter, CKGrpHero* team, CKHkHero* hero,
                           CKVector3* out) {
  switch (filter.m_u32Kind) {
    case CKHkTrackerManager::kFilterLeaderDistance: {
      // With several leaders the first of the list is the reference; an empty list gives none.
      CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
      const CKVector3* at = leaders && leaders[0] ? leaders[0]->GetPosition() : nullptr;
      if (at == nullptr) return false;
      *out = *at;
      return true;
    }
    case CKHkTrackerManager::kFilterHeroDistance: {
      const CKVector3* at = hero ? hero->GetPosition() : nullptr;
      if (at == nullptr) return false;
      *out = *at;
      return true;
    }
    case CKHkTrackerManager::kFilterCameraDistance: {
      CKSrvCamera* camera = CKSrvCamera::Get();
      if (camera == nullptr) return false;
      *out = camera->m_vShownEye;
      return true;
    }
    case CKHkTrackerManager::kFilterObjectDistance: {
      CKObject* object = filter.m_pObject;
      // Both type checks have to precede their static_cast: the stored reference may be any
      // object, and only a hook has m_pNode here.
      if (object == nullptr || !object->IsKindOf(CKHook::kTypeId)) return false;
      CKObject* node = static_cast<CKHook*>(object)->m_pNode;
      if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return false;
      const CKVector3* at = static_cast<CSGMovable*>(node)->GetWorldPosition();
      if (at == nullptr) return false;
      *out = *at;
      return true;
    }
    // kFilterNone and unknown kinds end here, so they leave the candidate list as it is.
    // kFilterView does not get this far, as ChooseMarker handles it first.
    default:
      return false;
  }
}

}  // namespace

// ---- record --------------------------------------------------------------------------------------------------

bool CKHkTrackerManager::ReadRow(CKStream* stream, Row* row) {
  // The sizes given to ReadCount are those of one stored entry: 8 bytes for a candidate (reference
  // and flags), 16 for a filter (kind, mode, distance, reference).
  std::uint32_t n = 0, m = 0;
  if (!stream->ReadValue(&row->m_u8Fallback) || !stream->ReadValue(&row->m_fReassignPeriod) ||
      !stream->ReadCount(&n, 8))
    return false;
  row->m_Candidates.assign(n, Candidate{});
  // Stored last first: the first record of the file becomes the last of the array.
  for (std::uint32_t k = n; k-- > 0;) {
    Candidate& c = row->m_Candidates[k];
    // A reference takes 4 bytes, so a smaller result means that the record ended early.
    if (stream->ReadObjectRef(&c.m_pMarker) < 4 || !stream->ReadValue(&c.m_u32Flags)) return false;
  }
  if (!stream->ReadCount(&m, 16)) return false;
  row->m_Filters.assign(m, Filter{});
  for (std::uint32_t k = m; k-- > 0;) {
    Filter& f = row->m_Filters[k];
    if (!stream->ReadValue(&f.m_u32Kind) || !stream->ReadValue(&f.m_u32Mode) || !stream->ReadValue(&f.m_fDistance) ||
        stream->ReadObjectRef(&f.m_pObject) < 4)
      return false;
  }
  return true;
}

std::int32_t CKHkTrackerManager::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // In other modes this class reads nothing, and the tables already loaded stay in place.
  if (mode != kModeLevel) return 1;
  Clear();
  bool ok = stream->ReadValue(&m_u8HeroSlots) && stream->ReadValue(&m_u8FirstZoneCount) &&
            stream->ReadValue(&m_u8SecondZoneCount);
  // Three hero slots with 2 first and 4 second zones give 6 + 12 references, so 72 bytes must
  // remain. Testing that before the assigns keeps a bad count from sizing the tables.
  const std::int64_t firstCount = static_cast<std::int64_t>(m_u8HeroSlots) * m_u8FirstZoneCount;
  const std::int64_t secondCount = static_cast<std::int64_t>(m_u8HeroSlots) * m_u8SecondZoneCount;
  ok = ok && (firstCount + secondCount) * 4 <= stream->GetRemaining();
  if (ok) {
    m_FirstZones.assign(static_cast<std::size_t>(firstCount), nullptr);
    m_SecondZones.assign(static_cast<std::size_t>(secondCount), nullptr);
    // Once ok is false the short circuit stops further reads, here and in the row loop below,
    // though the loops themselves run on.
    for (CKDetectorBase*& zone : m_FirstZones) ok = ok && stream->ReadObjectRef(&zone) >= 4;
    for (CKDetectorBase*& zone : m_SecondZones) ok = ok && stream->ReadObjectRef(&zone) >= 4;
  }
  for (Row& row : m_aRows) ok = ok && ReadRow(stream, &row);
  std::uint32_t k = 0;
  ok = ok && stream->ReadCount(&k, 5);
  if (ok) {
    m_Markers.assign(k, MarkerRecord{});
    for (std::uint32_t r = k; ok && r-- > 0;) {
      MarkerRecord& record = m_Markers[r];
      ok = stream->ReadObjectRef(&record.m_pMarker) >= 4 && stream->ReadValue(&record.m_u8InitialDisabled);
      // The live byte starts from the stored one; messages change only the live one, so Activate
      // can restore it.
      record.m_u8Disabled = record.m_u8InitialDisabled;
    }
  }
  if (ok) return 1;
  PC_LOG(Error, kTrackerLog, "tracker: record ends early or its counts exceed it at %d", stream->Tell());
  // A failed load leaves no half-filled tables behind; with zero hero slots SlotOf then rejects
  // every hero.
  Clear();
  return 0;
}

void CKHkTrackerManager::Clear() {
  m_FirstZones.clear();
  m_FirstZones.shrink_to_fit();
  m_SecondZones.clear();
  m_SecondZones.shrink_to_fit();
  // The counts must go with the tables, because FirstZone and SecondZone compute their index from
  // them without a bounds check.
  m_u8HeroSlots = m_u8FirstZoneCount = m_u8SecondZoneCount = 0;
  for (Row& row : m_aRows) {
    row.m_Candidates.clear();
    row.m_Candidates.shrink_to_fit();
    row.m_Filters.clear();
    row.m_Filters.shrink_to_fit();
  }
  m_Markers.clear();
  m_Markers.shrink_to_fit();
}

// ---- life and messages ---------------------------------------------------------------------------------------

void CKHkTrackerManager::Activate() {
  CKHkMeca::Activate();
  // Returns the per-hero state and the markers to their starting values. The running flag is not
  // touched here.
  m_u8InsideMask = 0;
  for (std::uint32_t i = 0; i < kMaxHeroes; ++i) {
    m_au8CurrentRow[i] = kNoRow;
    m_afRowTimer[i] = 0.0f;
  }
  for (MarkerRecord& record : m_Markers) {
    record.m_i32AssignedHero = -1;
    record.m_u8Disabled = record.m_u8InitialDisabled;
  }
}

void CKHkTrackerManager::Toggle(bool on) {
  if (on)
    m_u32Flags &= ~kFlagRunning;
  else
    m_u32Flags |= kFlagRunning;
}

std::int32_t CKHkTrackerManager::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgRun) {
    m_u32Flags |= kFlagRunning;
    return 0;
  }
  if (messageId == kMsgStop) {
    // A stop while already stopped sends nothing. Otherwise each follower in a valid slot that is
    // not free is called back and gives up its marker before the flag drops; Toggle(true) clears
    // the flag without this round of messages.
    if (IsRunning()) {
      CKGrpHero* team = ZoneHeroTeam();
      CKHkHero** followers = team ? team->GetFollowers() : nullptr;
      for (std::uint32_t n = TrackerListLength(followers); n-- > 0;) {
        CKHkHero* hero = followers[n];
        const std::int32_t i = SlotOf(hero);
        if (i < 0 || hero->IsFollowerFree()) continue;
        hero->HandleMessage(kMsgFollow, nullptr);
        LoseMarker(static_cast<std::uint32_t>(i));
      }
      m_u32Flags &= ~kFlagRunning;
    }
    return 0;
  }
  if (messageId >= kMsgMarkerFirst && messageId < kMsgMarkerFirst + kMaxAddressableMarkers) {
    // 0x9AD addresses marker 3, and the last id of the range, 0x9FF, marker 85. An id beyond the
    // loaded markers goes to the base class.
    const std::uint32_t n = messageId - kMsgMarkerFirst;
    if (n >= m_Markers.size()) return CKHkMeca::HandleMessage(messageId, payload);
    if (payload == nullptr) {
      PC_LOG(Warn, kTrackerLog, "tracker: 0x%X without a payload ignored", messageId);
      return 1;
    }
    m_Markers[n].m_u8Disabled = *static_cast<const std::uint8_t*>(payload);
    // No row equals kNoRow, so the next ApplyRow for each hero chooses again without waiting for
    // its period. Assignments stay until then, when ChooseMarker releases them.
    for (std::uint8_t& row : m_au8CurrentRow) row = kNoRow;
    return 0;
  }
  return CKHkMeca::HandleMessage(messageId, payload);
}

// ---- helpers -------------------------------------------------------------------------------------------------

std::int32_t CKHkTrackerManager::SlotOf(const CKHkHero* hero) const {
  // A null hero becomes 0xFF and fails the test below. Both limits are needed: m_u8HeroSlots
  // bounds the zone tables, kMaxHeroes the per-hero arrays.
  const std::uint32_t i = hero ? hero->GetTeamIndex() : 0xFFu;
  return i < m_u8HeroSlots && i < kMaxHeroes ? static_cast<std::int32_t>(i) : -1;
}

bool CKHkTrackerManager::InState(CKDetectorBase* zone, std::uint32_t state) const {
  // An empty zone reference counts as being in no state at all.
  return zone != nullptr && zone->IsInState(state);
}

bool CKHkTrackerManager::AnyZoneInside(bool first, std::uint32_t hero) const {
  // The hero must be a slot accepted by SlotOf, since the zone getters do not check it.
  const std::uint32_t count = first ? m_u8FirstZoneCount : m_u8SecondZoneCount;
  for (std::uint32_t j = count; j-- > 0;)
    if (InState(first ? FirstZone(hero, j) : SecondZone(hero, j), CKDetectorBase::kStateInside)) return true;
  return false;
}

std::int32_t CKHkTrackerManager::FindRecord(const CKMarkerBeacon* marker) const {
  // The search runs from the end, so if a marker is listed twice the record with the higher index
  // stands for it.
  for (std::size_t r = m_Markers.size(); r-- > 0;)
    if (m_Markers[r].m_pMarker == marker) return static_cast<std::int32_t>(r);
  return -1;
}

std::int32_t CKHkTrackerManager::AssignedMarker(std::uint32_t hero) const {
  for (std::size_t r = m_Markers.size(); r-- > 0;)
    if (m_Markers[r].m_i32AssignedHero == static_cast<std::int32_t>(hero)) return static_cast<std::int32_t>(r);
  return -1;
}

void CKHkTrackerManager::LoseMarker(std::uint32_t i) {
  // Forgetting the row as well makes the next ApplyRow choose afresh instead of taking the old
  // choice as still valid.
  if (i < kMaxHeroes) m_au8CurrentRow[i] = kNoRow;
  const std::int32_t r = AssignedMarker(i);
  if (r >= 0) m_Markers[static_cast<std::size_t>(r)].m_i32AssignedHero = -1;
}

void CKHkTrackerManager::SendMarker(CKHkHero* hero, std::uint16_t messageId, CKMarkerBeacon* marker) {
  // The payload is the address of this local, so it is valid only until HandleMessage returns.
  CKMarkerBeacon* holder = marker;
  hero->HandleMessage(messageId, &holder);
}

// ---- update --------------------------------------------------------------------------------------------------

void CKHkTrackerManager::Update(CKClock* frame) {
  if (!IsRunning()) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // Timers run for every slot, even one without a row; ApplyRow sets them back to zero.
  for (float& timer : m_afRowTimer) timer += dt;
  // The detectors must run before the zone states are read below, and they do so even when there
  // is no team.
  for (std::size_t n = m_FirstZones.size(); n-- > 0;)
    if (m_FirstZones[n]) m_FirstZones[n]->Detect();
  for (std::size_t n = m_SecondZones.size(); n-- > 0;)
    if (m_SecondZones[n]) m_SecondZones[n]->Detect();

  CKGrpHero* team = ZoneHeroTeam();
  if (team == nullptr) return;
  CKHkHero** leaders = team->GetLeaders();
  CKHkHero** followers = team->GetFollowers();
  const std::uint32_t leaderCount = TrackerListLength(leaders);
  const std::uint32_t followerCount = TrackerListLength(followers);

  // A hero that led and now follows: every follower and leader starts afresh. Team index 2
  // never triggers it.
  for (std::uint32_t n = followerCount; n-- > 0;) {
    const std::int32_t i = SlotOf(followers[n]);
    // Only the leader loop below sets a bit of the mask, so a follower with its bit set was inside
    // a zone while leading.
    if (i < 0 || i == 2 || !(m_u8InsideMask & (1u << i))) continue;
    // Clearing the bit makes the change of leader count once rather than on every frame.
    m_u8InsideMask = static_cast<std::uint8_t>(m_u8InsideMask & ~(1u << i));
    for (std::uint32_t f = followerCount; f-- > 0;) {
      const std::int32_t k = SlotOf(followers[f]);
      if (k < 0) continue;
      followers[f]->HandleMessage(kMsgFollow, nullptr);
      LoseMarker(static_cast<std::uint32_t>(k));
    }
    // A new leader may still hold a marker from its time as a follower; releasing it lets others
    // be sent there.
    for (std::uint32_t l = leaderCount; l-- > 0;) {
      const std::int32_t k = SlotOf(leaders[l]);
      if (k >= 0) LoseMarker(static_cast<std::uint32_t>(k));
    }
  }

  // The leaders' zones; the three flags are shared by every leader of this frame.
  bool g = false, e = false, f = false;
  // g means a leader is inside a first zone, e inside a second one, and f that a leader left a
  // zone while none looked at so far was inside. Leaders are taken from the end of the list.
  for (std::uint32_t n = leaderCount; n-- > 0;) {
    const std::int32_t slot = SlotOf(leaders[n]);
    if (slot < 0) continue;
    const auto i = static_cast<std::uint32_t>(slot);
    const auto bit = static_cast<std::uint8_t>(1u << i);
    for (std::uint32_t j = m_u8FirstZoneCount; j-- > 0;)
      if (InState(FirstZone(i, j), CKDetectorBase::kStateInside)) {
        m_u8InsideMask |= bit;
        g = true;
      }
    // First zones take priority: second zones are not even looked at once g is set.
    if (!g)
      for (std::uint32_t j = m_u8SecondZoneCount; j-- > 0;)
        if (InState(SecondZone(i, j), CKDetectorBase::kStateInside)) {
          m_u8InsideMask |= bit;
          e = true;
        }
    // Leaving counts only when no zone holds a leader so far, so stepping from one zone straight
    // into another does not call the followers back.
    if (!g && !e) {
      for (std::uint32_t j = m_u8FirstZoneCount; j-- > 0;)
        if (InState(FirstZone(i, j), CKDetectorBase::kStateLeft)) {
          m_u8InsideMask = static_cast<std::uint8_t>(m_u8InsideMask & ~bit);
          f = true;
        }
      if (!f)
        for (std::uint32_t j = m_u8SecondZoneCount; j-- > 0;)
          if (InState(SecondZone(i, j), CKDetectorBase::kStateLeft)) {
            m_u8InsideMask = static_cast<std::uint8_t>(m_u8InsideMask & ~bit);
            f = true;
          }
    }
  }

  for (std::uint32_t n = followerCount; n-- > 0;) {
    CKHkHero* hero = followers[n];
    const std::int32_t slot = SlotOf(hero);
    // An attached hero gets no message, and its marker and row stay as they are.
    if (slot < 0 || hero->GetAttachedObject() != nullptr) continue;
    const auto i = static_cast<std::uint32_t>(slot);
    // f is tested before g and e, so a leader's leaving outweighs another leader's being inside in
    // the same frame.
    if (f) {
      hero->HandleMessage(kMsgFollow, nullptr);
      LoseMarker(i);
      continue;
    }
    // Leaders outside every zone, with none just leaving, change nothing: followers keep their
    // last order.
    if (!g && !e) continue;
    // Rows 0 to 2 apply with a leader in a first zone, 3 to 5 with one in a second zone. A
    // follower in a first zone while the leader is in a second gets row 3; a follower in both
    // kinds counts as in the first.
    std::uint8_t row;
    if (AnyZoneInside(true, i))
      row = g ? 0 : 3;
    else if (AnyZoneInside(false, i))
      row = g ? 1 : 4;
    else
      row = g ? 2 : 5;
    ApplyRow(hero, i, row);
  }
}

void CKHkTrackerManager::ApplyRow(CKHkHero* hero, std::uint32_t i, std::uint8_t r) {
  const Row& row = m_aRows[r];
  // With a period of 5 the same row is skipped while the timer is below 5 and evaluated again from
  // 5 on. A period of 0 keeps the choice until the row changes or is reset.
  if (m_au8CurrentRow[i] == r && (row.m_fReassignPeriod == 0.0f || m_afRowTimer[i] < row.m_fReassignPeriod)) return;
  const Candidate* chosen = ChooseMarker(ZoneHeroTeam(), hero, i, r);
  if (chosen == nullptr) {
    // Fallback 0 calls the hero back and 1 makes it wait, each only if it is not doing so already;
    // other values send nothing.
    if (row.m_u8Fallback == 0 && !hero->IsFollowerFree()) {
      hero->HandleMessage(kMsgFollow, nullptr);
      LoseMarker(i);
    } else if (row.m_u8Fallback == 1 && !hero->IsWaitingForTarget()) {
      hero->HandleMessage(kMsgWait, nullptr);
      LoseMarker(i);
    }
  } else {
    // The go-to-point bit wins when both bits are set. Flags 0x0B serve heroes 0 and 1 and send
    // kMsgGoToPoint.
    const std::uint16_t id = (chosen->m_u32Flags & kCandidateGoToPoint)       ? kMsgGoToPoint
                             : (chosen->m_u32Flags & kCandidateFacingLeader) ? kMsgGoFacingLeader
                                                                               : kMsgGoKeepFacing;
    SendMarker(hero, id, chosen->m_pMarker);
    PC_LOG(Debug, kTrackerLog, "tracker: hero %u to marker %d", i, FindRecord(chosen->m_pMarker));
  }
  // This has to come after ChooseMarker and LoseMarker, which reset the row to kNoRow. It is also
  // done when no marker was found, so a failed search is not repeated every frame.
  m_afRowTimer[i] = 0.0f;
  m_au8CurrentRow[i] = r;
}

const CKHkTrackerManager::Candidate* CKHkTrackerManager::ChooseMarker(CKGrpHero* team, CKHkHero* hero,
                                                                      std::uint32_t i, std::uint8_t r) {
  // Releasing first puts the hero's present marker back among the candidates, so it can be chosen
  // again.
  LoseMarker(i);
  const Row& row = m_aRows[r];
  // The list points into the row's own candidates, as does the returned pointer, so the row must
  // not be reloaded while either is in use.
  std::vector<const Candidate*> list;
  for (const Candidate& c : row.m_Candidates) {
    // Slots are below 3, so the shifted bit stays clear of flag bits 3 and 4, which choose the
    // message.
    if (c.m_pMarker == nullptr || !(c.m_u32Flags & (1u << i))) continue;
    const std::int32_t record = FindRecord(c.m_pMarker);
    if (record < 0) continue;  // a marker missing from the marker list serves nobody
    const MarkerRecord& m = m_Markers[static_cast<std::size_t>(record)];
    if (m.m_u8Disabled == 0 && m.m_i32AssignedHero == -1) list.push_back(&c);
  }
  // Filters apply in stored order, each to what the one before left over. One that cannot be
  // evaluated is passed over instead of emptying the list.
  for (const Filter& filter : row.m_Filters) {
    if (list.empty()) break;
    if (filter.m_u32Kind == kFilterView) {
      CKSrvCamera* camera = CKSrvCamera::Get();
      if (camera == nullptr) continue;
      std::vector<const Candidate*> kept;
      // Mode 0 keeps markers whose sphere of radius 1 is visible, mode 1 those whose sphere is
      // not.
      if (filter.m_u32Mode == 0 || filter.m_u32Mode == 1) {
        for (const Candidate* c : list) {
          const bool seen = camera->IsSphereVisible(c->m_pMarker->GetPosition(), 1.0f) != 0;
          if (seen == (filter.m_u32Mode == 0)) kept.push_back(c);
        }
      } else if (filter.m_u32Mode == 2 || filter.m_u32Mode == 3) {
        // Mode 2 keeps the marker best aligned with m_vShownAt, mode 3 the least aligned. The
        // comparisons are strict, so a tie stays with the earlier marker, unlike in the distance
        // modes.
        const Candidate* best = nullptr;
        float bestDot = 0.0f;
        for (const Candidate* c : list) {
          CKVector3 to = c->m_pMarker->GetPosition();
          to = CKVector3{to.x - camera->m_vShownEye.x, to.y - camera->m_vShownEye.y, to.z - camera->m_vShownEye.z};
          const float length = std::sqrt(to.x * to.x + to.y * to.y + to.z * to.z);
          // Dividing by the length takes distance out of the comparison; a marker exactly at the
          // eye gets 0 instead of a division by zero.
          const float dot = length > 0.0f ? (to.x * camera->m_vShownAt.x + to.y * camera->m_vShownAt.y +
                                             to.z * camera->m_vShownAt.z) / length
                                          : 0.0f;
          if (best == nullptr || (filter.m_u32Mode == 2 ? dot > bestDot : dot < bestDot)) {
            best = c;
            bestDot = dot;
          }
        }
        // best cannot be null, because the loop over the filters ends as soon as the list is
        // empty.
        kept.push_back(best);
      } else {
        continue;
      }
      list.swap(kept);
      continue;
    }
    CKVector3 from;
    if (!TrackerReferencePoint(filter, team, hero, &from)) continue;
    std::vector<const Candidate*> kept;
    switch (filter.m_u32Mode) {
      case 0:
      case 2:
        for (const Candidate* c : list) {
          const float d = TrackerHorizontalDistance(from, c->m_pMarker->GetPosition());
          // Both comparisons are strict: with a limit of 10, a marker exactly 10 away passes
          // neither mode.
          if (filter.m_u32Mode == 0 ? d < filter.m_fDistance : d > filter.m_fDistance) kept.push_back(c);
        }
        break;
      case 1:
      case 3: {
        // Ties go to the later marker of the list.
        const Candidate* best = nullptr;
        float bestDistance = 0.0f;
        for (const Candidate* c : list) {
          const float d = TrackerHorizontalDistance(from, c->m_pMarker->GetPosition());
          // For distances 4, 7, 4 mode 1 ends on the third marker and mode 3 on the second.
          if (best == nullptr || (filter.m_u32Mode == 1 ? d <= bestDistance : d >= bestDistance)) {
            best = c;
            bestDistance = d;
          }
        }
        kept.push_back(best);
        break;
      }
      default:
        // This continues the filter loop, skipping the swap below, which would replace the list
        // with the empty one.
        continue;
    }
    list.swap(kept);
  }
  if (list.empty()) return nullptr;
  // FindRecord cannot fail here, as candidates without a record were dropped above. If several are
  // left the first in array order wins, which is the one stored last in the file.
  m_Markers[static_cast<std::size_t>(FindRecord(list.front()->m_pMarker))].m_i32AssignedHero =
      static_cast<std::int32_t>(i);
  return list.front();
}
