/*
 * Runs the fights of a sector: a zone wakes when the leader enters its box, feeds enemies to its
 * child squads within release limits, and ends once the limits are spent and the squads are empty.
 * Messages and loaded rules put orders in two queues, location spawns and transfers, which the
 * zone's frame works off while squad counters keep promised enemies in the sums. The sector root
 * drives the frame, zones first and then squads, so squads run after their zone has chosen spawn
 * points. A zone loads asleep and is woken by the root. Pools hold enemy data by variant and their
 * idle members.
 */
#include "game/enemies/fight_zone.h"

#include <algorithm>
#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/squad.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kZoneLog = "enemies";
// The largest finite float, used as the starting minimum so that an ordinary cooldown compares
// below it.
constexpr float kZoneFarthest = 3.4028235e38f;

bool ZoneReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

// Centre and half extents; the box spans centre - half to centre + half on each axis.
bool ZoneReadBox(CKStream* stream, CKFightZoneBox* box) {
  // The box is written only after both vectors were read, so a short record leaves it as it was.
  // Taking the larger and smaller corner per axis keeps min below max even for a negative half
  // extent: centre 5 with half -2 gives corners 3 and 7, stored as 3 to 7.
  CKVector3 centre, half;
  if (!ZoneReadVector(stream, &centre) || !ZoneReadVector(stream, &half)) return false;
  const CKVector3 a{centre.x + half.x, centre.y + half.y, centre.z + half.z};
  const CKVector3 b{centre.x - half.x, centre.y - half.y, centre.z - half.z};
  box->m_vMax = CKVector3{std::max(a.x, b.x), std::max(a.y, b.y), std::max(a.z, b.z)};
  box->m_vMin = CKVector3{std::min(a.x, b.x), std::min(a.y, b.y), std::min(a.z, b.z)};
  return true;
}

float ZoneDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// Modes 4 to 6 are the ones in which a pool neither reads its record nor resets its enemy data.
bool ZoneSavesOnly(std::uint32_t mode) { return mode >= 4 && mode <= 6; }

}  // namespace

CKGrpFightZone::CKGrpFightZone() {
  m_u32UpdateKey = kUpdateKey;
  m_Points.reserve(5);
}

CKGrpFightZone::~CKGrpFightZone() = default;

// The kind test comes first, so the base rule is asked only about enemies; null is refused.
bool CKGrpFightZone::AcceptsMember(CKObject* object) {
  return object != nullptr && object->IsKindOf(CKHkEnemy::kTypeId) && CKHookGroup::AcceptsMember(object);
}

// The checked way from a group to a squad: null and groups of another kind both give null, so
// callers need a single test.
CKGrpSquad* CKGrpFightZone::AsSquad(CKGroup* group) {
  return group != nullptr && group->IsKindOf(CKGrpSquad::kTypeId) ? static_cast<CKGrpSquad*>(group) : nullptr;
}

// Type numbers arrive from messages and level records, so a bad one is logged and answered with
// null instead of indexing past the array. The pointer goes stale when Load assigns m_Types again.
CKFightZoneEnemyType* CKGrpFightZone::EnemyType(std::uint32_t type) {
  if (type < m_Types.size()) return &m_Types[type];
  PC_LOG(Warn, kZoneLog, "fight zone: enemy type %u past its %zu types, ignored", type, m_Types.size());
  return nullptr;
}

// ---- record -------------------------------------------------------------------------------------------

std::int32_t CKGrpFightZone::Load(CKStream* stream, std::uint32_t mode) {
  // The base part comes first, and modes other than 0 end after it. Reads below must stay in
  // record order. A failure returns 0 at once and leaves what was read so far in place, so a zone
  // whose Load failed is only partly filled.
  if (CKHookGroup::Load(stream, mode) != 1) return 0;
  if (mode != 0) return 1;
  std::uint32_t n = 0;
  if (!ZoneReadBox(stream, &m_Objective) || !ZoneReadBox(stream, &m_Activation) ||
      !stream->ReadValue(&m_u32ModelVariant) || !stream->ReadCount(&n, 4)) {
    PC_LOG(Warn, kZoneLog, "fight zone: record cut off before its squads");
    return 0;
  }
  // Every slot starts null and is then resolved in turn, so list order equals record order. The
  // squad searches further down depend on that order and skip null entries.
  m_Squads.assign(n, nullptr);
  for (CKGrpSquad*& squad : m_Squads)
    if (stream->ReadObjectRef(&squad) < 4) return 0;
  // The 7 matches one entry as read below: a reference of 4 bytes, a variant byte and a 2-byte
  // limit.
  if (!stream->ReadCount(&n, 7)) return 0;
  m_Types.assign(n, CKFightZoneEnemyType{});
  for (CKFightZoneEnemyType& type : m_Types)
    if (stream->ReadObjectRef(&type.m_pPool) < 4 || !stream->ReadValue(&type.m_u8DataVariant) ||
        !stream->ReadValue(&type.m_i16ReleaseLimit))
      return 0;
  // The 25 is two vectors of 12 bytes plus the flags byte.
  if (!stream->ReadValue(&m_u32LevelCount) || !stream->ReadValue(&m_u32StartLevel) || !stream->ReadCount(&n, 25))
    return 0;
  m_SpawnPoints.assign(n, CKFightZoneSpawnPoint{});
  for (CKFightZoneSpawnPoint& point : m_SpawnPoints)
    if (!ZoneReadVector(stream, &point.m_vPosition) || !ZoneReadVector(stream, &point.m_vDirection) ||
        !stream->ReadValue(&point.m_u8Flags))
      return 0;
  if (!stream->ReadCount(&n, 29)) return 0;
  m_Locations.assign(n, CKFightZoneLocation{});
  for (CKFightZoneLocation& l : m_Locations)
    if (!ZoneReadVector(stream, &l.m_vPosition) || !ZoneReadVector(stream, &l.m_vDirection) ||
        !stream->ReadValue(&l.m_u8ArrivalMode) || !stream->ReadValue(&l.m_u8EnemyType) ||
        !stream->ReadValue(&l.m_u8Count) || !stream->ReadValue(&l.m_u8Scheduled) ||
        stream->ReadObjectRef(&l.m_pSquad) < 4)
      return 0;
  // The 11 is three single bytes plus two references of 4 bytes.
  if (!stream->ReadValue(&m_i32TotalLimit) || !stream->ReadCount(&n, 11)) return 0;
  m_TransferRules.assign(n, CKFightZoneTransferRule{});
  for (CKFightZoneTransferRule& r : m_TransferRules)
    if (!stream->ReadValue(&r.m_u8Kind) || !stream->ReadValue(&r.m_u8EnemyType) || !stream->ReadValue(&r.m_u8Maximum) ||
        stream->ReadObjectRef(&r.m_pSource) < 4 || stream->ReadObjectRef(&r.m_pDestination) < 4)
      return 0;
  if (!stream->ReadCount(&n, 12)) return 0;
  m_Points.assign(n, CKVector3{0.0f, 0.0f, 0.0f});
  for (CKVector3& p : m_Points)
    if (!ZoneReadVector(stream, &p)) return 0;
  if (!stream->ReadValue(&m_u8AutoArm)) return 0;
  // The five event lists are read in this fixed order, which is also how the record tells them
  // apart.
  if (m_Activated.Load(stream, mode) != 1 || m_MemberKilled.Load(stream, mode) != 1 || m_Ended.Load(stream, mode) != 1 ||
      m_HeroEntered.Load(stream, mode) != 1 || m_HeroLeft.Load(stream, mode) != 1)
    return 0;
  if (stream->ReadObjectRef(&m_pComponent) < 4) return 0;
  // Intensity is run-time state and does not come from the record; Activate sets it to the start
  // level.
  m_u32Intensity = 0;
  return 1;
}

std::int32_t CKGrpFightZone::AfterLoad(std::uint32_t mode) {
  const std::int32_t answer = CKHookGroup::AfterLoad(mode);
  // A loaded zone starts asleep and inactive whatever the flags held before. The sector root wakes
  // it at play start, unless the root's owner is off.
  m_u32Flags |= kLifeAsleep;
  m_u32Flags &= ~kActive;
  return answer;
}

std::int32_t CKGrpFightZone::Reset(std::uint32_t mode) {
  CKHookGroup::Reset(mode);
  if (mode == 0) {
    // Mode 0 alone enters the zone in the save list and resets its component, which may be null.
    AddToSaveList(this);
    if (m_pComponent != nullptr) m_pComponent->Reset(0);
  }
  return 1;
}

void CKGrpFightZone::ReleaseData() {
  // Cuts the links to children and members without walking them, then drops the run-time queues.
  // The arrays filled by Load are left alone.
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
  m_Transfers.clear();
  m_LocationSpawns.clear();
  m_Candidates.clear();
}

// ---- messages and conditions ----------------------------------------------------------------------------

std::int32_t CKGrpFightZone::HandleMessage(std::uint16_t messageId, void* payload) {
  // Taken once, before any case runs. Orders that spawn or move enemies (0xD01, 0xD02, 0xD03,
  // 0xD06) do nothing while the zone is inactive, whereas arming and intensity messages work at
  // any time. A null payload is ignored by the cases that need one.
  const bool active = IsActive();
  switch (messageId) {
    case 0xD01:
      if (active && payload != nullptr) ScheduleLocationSpawn(*static_cast<const std::uint8_t*>(payload));
      return 0;
    case 0xD02:
      if (active && payload != nullptr) {
        // The payload is signed; a negative number becomes a very large unsigned type here.
        const auto type = static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(payload));
        ForEachChildSquad([type](CKGrpSquad* squad) { squad->RefillType(type); });
      }
      return 0;
    case 0xD03:
      if (active) ForEachChildSquad([](CKGrpSquad* squad) { squad->SpawnAll(); });
      return 0;
    case 0xD04:
      SquadLinkSetAwake(this, false, nullptr);
      return 0;
    case 0xD05:
      // Asks whether the zone is awake, not whether it is active. The release counts start again
      // from the enemies still present: with 8 released, a limit of 10 and 3 present, the count
      // becomes 3 and 7 more may be released. Counters at or below zero are left out, since adding
      // a negative to the 16-bit count would wrap it.
      if ((m_u32Flags & kLifeAsleep) == 0) {
        ResetReleaseCounts();
        ForEachChildSquad([this](CKGrpSquad* squad) {
          for (std::uint32_t t = 0; t < m_Types.size(); ++t)
            if (CKSquadTypeCounters* c = squad->Counters(t); c != nullptr && c->m_i8Present > 0)
              m_Types[t].m_u16Released = static_cast<std::uint16_t>(m_Types[t].m_u16Released + c->m_i8Present);
          SquadLinkSetAwake(squad, true, nullptr);
        });
      }
      return 0;
    case 0xD06:
      if (active && payload != nullptr) OrderTransfer(*static_cast<const std::uint8_t*>(payload));
      return 0;
    case 0xD08:
      if (payload != nullptr) {
        // Levels run from 0 to m_u32LevelCount - 1, and a zone without levels stays at 0. The sum
        // is made in 64 bits so a large payload cannot wrap: 4 levels, intensity 2 and payload 5
        // give min(7, 3) = 3.
        const std::uint64_t top = m_u32LevelCount > 0 ? m_u32LevelCount - 1 : 0;
        const std::uint64_t level = std::uint64_t{m_u32Intensity} + *static_cast<const std::uint32_t*>(payload);
        m_u32Intensity = static_cast<std::uint32_t>(std::min(level, top));
      }
      return 0;
    case 0xD09:
      if (payload != nullptr) {
        const std::uint32_t n = *static_cast<const std::uint32_t*>(payload);
        // Stops at 0 instead of wrapping below it: intensity 2 less 5 gives 0.
        m_u32Intensity = n < m_u32Intensity ? m_u32Intensity - n : 0;
      }
      return 0;
    case 0xD0A:
      m_u32Intensity = m_u32StartLevel;
      return 0;
    case 0xD0B:
      m_u32Intensity = 0;
      return 0;
    case 0xD0C:
      m_u32Intensity = m_u32LevelCount > 0 ? m_u32LevelCount - 1 : 0;
      return 0;
    case 0xD0D:
      if (payload != nullptr) {
        // Exactly 1 arms; any other byte disarms. Arming also activates the zone without testing
        // the activation box, but the next UpdatePresence keeps it active only while the leader
        // stands inside that box.
        const bool on = *static_cast<const std::uint8_t*>(payload) == 1;
        SetArmed(on);
        if (on) {
          SquadLinkSetAwake(this, true, nullptr);
          if (!IsActive()) {
            // Set before Activate runs, so a message that reaches the zone during activation finds
            // it active and cannot start it a second time.
            m_u32Flags |= kActive;
            Activate();
          }
        } else if (IsActive()) {
          m_u32Flags &= ~kActive;
          Deactivate();
        }
      }
      return 0;
    case 0xD0E:
      Stop();
      return 0;
    default:
      return CKHookGroup::HandleMessage(messageId, payload);
  }
}

std::int32_t CKGrpFightZone::ConditionArmed(std::uint32_t argument) {
  (void)argument;
  return IsArmed() ? 1 : 0;
}
std::int32_t CKGrpFightZone::ConditionHeroInObjective(std::uint32_t argument) {
  (void)argument;
  CKVector3 p;
  // Answers 0 when the first leader has no position to give, as well as when it stands outside the
  // box.
  return SquadLinkLeaderPosition(0, &p) && m_Objective.Contains(p) ? 1 : 0;
}
// Sums over the child squads, not over m_Squads. An unknown type gives 0 without a log line,
// unlike EnemyType.
std::int32_t CKGrpFightZone::ConditionTotalOfType(std::uint32_t type) {
  if (type >= m_Types.size()) return 0;
  std::int32_t sum = 0;
  ForEachChildSquad([&](CKGrpSquad* squad) { sum += squad->TotalOfType(type); });
  return sum;
}
std::int32_t CKGrpFightZone::ConditionTotal(std::uint32_t argument) {
  (void)argument;
  std::int32_t sum = 0;
  for (std::uint32_t t = 0; t < m_Types.size(); ++t) sum += ConditionTotalOfType(t);
  return sum;
}
std::int32_t CKGrpFightZone::ConditionReleasedOfType(std::uint32_t type) {
  return type < m_Types.size() ? m_Types[type].m_u16Released : 0;
}
std::int32_t CKGrpFightZone::ConditionReleased(std::uint32_t argument) {
  (void)argument;
  std::int32_t sum = 0;
  for (const CKFightZoneEnemyType& t : m_Types) sum += t.m_u16Released;
  return sum;
}
std::int32_t CKGrpFightZone::ConditionRemainingOfType(std::uint32_t type) {
  // Remaining means not yet released plus still present: limit 10, 6 released and 2 present give
  // 10 - 6 + 2 = 6. A type without a positive limit has no such number and answers 0.
  if (type >= m_Types.size() || m_Types[type].m_i16ReleaseLimit <= 0) return 0;
  std::int32_t present = 0;
  ForEachChildSquad([&](CKGrpSquad* squad) {
    if (CKSquadTypeCounters* c = squad->Counters(type)) present += c->m_i8Present;
  });
  return m_Types[type].m_i16ReleaseLimit - m_Types[type].m_u16Released + present;
}
std::int32_t CKGrpFightZone::ConditionRemaining(std::uint32_t argument) {
  (void)argument;
  std::int32_t sum = 0;
  for (std::uint32_t t = 0; t < m_Types.size(); ++t) {
    // One type without a positive limit makes the whole sum 0, so 0 can mean "no limit" as well as
    // "none left".
    if (m_Types[t].m_i16ReleaseLimit <= 0) return 0;
    sum += ConditionRemainingOfType(t);
  }
  return sum;
}
std::int32_t CKGrpFightZone::ConditionLimitOfType(std::uint32_t type) {
  return type < m_Types.size() && m_Types[type].m_i16ReleaseLimit > 0 ? m_Types[type].m_i16ReleaseLimit : 0;
}
std::int32_t CKGrpFightZone::ConditionLimits(std::uint32_t argument) {
  (void)argument;
  std::int32_t sum = 0;
  for (const CKFightZoneEnemyType& t : m_Types) {
    // Same rule as the remaining sum: a single type without a positive limit turns the total into
    // 0.
    if (t.m_i16ReleaseLimit <= 0) return 0;
    sum += t.m_i16ReleaseLimit;
  }
  return sum;
}
// Distance on the ground from point index to the nearest tracked leader; height is ignored, so
// offsets of 3 in x and 4 in z give 5 at any y. It is 0 for an index past the points and also when
// no leader is tracked.
float CKGrpFightZone::ConditionPointDistance(std::uint32_t index) {
  if (index >= m_Points.size()) return 0.0f;
  float best = 0.0f;
  bool any = false;
  for (std::uint32_t i = 0; i < SquadLinkLeaderCount(); ++i) {
    CKVector3 p;
    if (!SquadLinkLeaderTracked(i, &p)) continue;
    const float dx = p.x - m_Points[index].x, dz = p.z - m_Points[index].z;
    const float d = std::sqrt(dx * dx + dz * dz);
    // best starts at 0, which no distance could beat, so the first tracked leader has to be taken
    // through the any flag.
    if (!any || d < best) best = d;
    any = true;
  }
  return best;
}
std::int32_t CKGrpFightZone::ConditionTimerRunning(std::uint32_t argument) {
  (void)argument;
  bool running = false;
  ForEachChildSquad([&](CKGrpSquad* squad) { running = running || squad->HasRefillTimer(); });
  return running ? 1 : 0;
}
std::int32_t CKGrpFightZone::ConditionEmptyAndIdle(std::uint32_t argument) {
  // Both parts are needed: squads can be empty for a while as a refill timer still runs, and that
  // does not count as idle.
  return ConditionTimerRunning(argument) == 0 && ConditionTotal(argument) == 0 ? 1 : 0;
}

// Answers 0 when a getter was bound and 1 when not: a non-zero flag, a null request or an unknown
// id. The ids are the numbers level data uses, so a getter may be renamed but its id must stay.
std::int32_t CKGrpFightZone::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (flag != 0 || request == nullptr) return 1;
  using Self = CKGrpFightZone;
  // The getters are cast to a base-class member pointer type, which holds only because they are
  // bound together with this zone as their object.
  auto bindInt = [&](CKIntGetter getter, std::uint32_t kind) {
    request->BindGetter(this, getter, kind);
    return 0;
  };
  switch (request->m_u32ConditionId) {
    case 1: return bindInt(static_cast<CKIntGetter>(&Self::ConditionArmed), CKBindRequest::kValueBool);
    case 2: return bindInt(static_cast<CKIntGetter>(&Self::ConditionHeroInObjective), CKBindRequest::kValueBool);
    case 3: return bindInt(static_cast<CKIntGetter>(&Self::ConditionTotalOfType), CKBindRequest::kValueInt);
    case 4: return bindInt(static_cast<CKIntGetter>(&Self::ConditionTotal), CKBindRequest::kValueInt);
    case 5: return bindInt(static_cast<CKIntGetter>(&Self::ConditionReleasedOfType), CKBindRequest::kValueInt);
    case 6: return bindInt(static_cast<CKIntGetter>(&Self::ConditionReleased), CKBindRequest::kValueInt);
    case 7: return bindInt(static_cast<CKIntGetter>(&Self::ConditionRemainingOfType), CKBindRequest::kValueInt);
    case 8: return bindInt(static_cast<CKIntGetter>(&Self::ConditionRemaining), CKBindRequest::kValueInt);
    case 9: return bindInt(static_cast<CKIntGetter>(&Self::ConditionLimitOfType), CKBindRequest::kValueInt);
    case 10: return bindInt(static_cast<CKIntGetter>(&Self::ConditionLimits), CKBindRequest::kValueInt);
    case 11:
      request->BindGetter(this, static_cast<CKFloatGetter>(&Self::ConditionPointDistance), CKBindRequest::kValueFloat);
      return 0;
    case 27: return bindInt(static_cast<CKIntGetter>(&Self::ConditionTimerRunning), CKBindRequest::kValueBool);
    case 28: return bindInt(static_cast<CKIntGetter>(&Self::ConditionEmptyAndIdle), CKBindRequest::kValueBool);
    default: return 1;
  }
}

// ---- life ------------------------------------------------------------------------------------------------

void CKGrpFightZone::OnStart() {
  // Forgetting that the leader was inside makes the entered list fire again on the next visit.
  m_u32Flags &= ~(kArmed | kHeroInside);
}

void CKGrpFightZone::OnRestart() {
  m_u32Flags &= ~(kArmed | kHeroInside);
}

void CKGrpFightZone::OnOwnerActivated(std::uint32_t sector) {
  // The notice names a sector, and those of other sectors must not touch this zone's owner bit.
  if (sector == m_u32Owner) m_u32Flags &= ~kLifeOwnerOff;
}

void CKGrpFightZone::OnOwnerDeactivated(std::uint32_t sector) {
  if (sector == m_u32Owner) m_u32Flags |= kLifeOwnerOff;
}

void CKGrpFightZone::Sleep() {
  // Nothing happens for an inactive zone, so sleeping twice does not deactivate twice. The flag is
  // cleared here because Deactivate does not do it.
  if (!IsActive()) return;
  m_u32Flags &= ~kActive;
  Deactivate();
}

void CKGrpFightZone::Freeze() {
  // The bound ends the walk when Step refuses, so a sibling chain that loops cannot hold the game.
  CKWalkBound bound;
  for (CKGroup* child = m_pFirstChild; child != nullptr && bound.Step(); child = child->m_pNextSibling) child->Freeze();
}

void CKGrpFightZone::Unfreeze() {
  CKWalkBound bound;
  for (CKGroup* child = m_pFirstChild; child != nullptr && bound.Step(); child = child->m_pNextSibling)
    child->Unfreeze();
}

void CKGrpFightZone::RegisterSquad(void* squad) {
  // The pointer must have been a CKGroup* when it became void*, because a cast from void* adjusts
  // nothing. Groups that are not squads are ignored.
  auto* group = static_cast<CKGroup*>(squad);
  CKGrpSquad* s = AsSquad(group);
  if (s == nullptr) return;
  m_Squads.push_back(s);
  SquadLinkComponentAddSquad(m_pComponent, s);
}

void CKGrpFightZone::UnregisterSquad(void* squad) {
  CKGrpSquad* s = AsSquad(static_cast<CKGroup*>(squad));
  // The last entry takes the place of the removed one, which is quick but changes list order. That
  // can change which squad FirstSquad and the two searches pick. A squad that is not listed leaves
  // the component untouched too.
  auto it = std::find(m_Squads.begin(), m_Squads.end(), s);
  if (s == nullptr || it == m_Squads.end()) return;
  *it = m_Squads.back();
  m_Squads.pop_back();
  SquadLinkComponentRemoveSquad(m_pComponent, s);
}

// ---- the frame --------------------------------------------------------------------------------------------

void CKGrpFightZone::Update(CKClock* frame) {
  // Presence is settled first, since it can switch the zone on or off, and the remaining steps
  // belong to an active zone. Without a clock the cooldowns simply stand still.
  const float seconds = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  UpdatePresence();
  if (!IsActive()) return;
  CoolDownSpawnPoints(seconds);
  // Queued arrivals and transfers run before the refills are scheduled, so ScheduleRefills meets
  // counters that already include this frame's moves.
  RunLocationSpawns();
  RunTransfers();
  bool pending = false;
  ForEachChildSquad([&](CKGrpSquad* squad) {
    squad->ScheduleRefills();
    pending = pending || squad->HasPending();
  });
  // Candidates are worked out only if some squad has a pending enemy. The root updates the squads
  // after the zones, so they find a fresh list.
  if (pending) ChooseSpawnCandidates();
  if (IsCleared()) {
    m_Ended.Fire(this);  // once: the sleep's deactivation below fires nothing
    SquadLinkSetAwake(this, false, nullptr);
  }
}

// Fires the entered and left lists on the change of side only, with kHeroInside as the memory. An
// armed zone with the leader in its box is made active and returns early; every other case
// (outside, or inside but unarmed) falls through to the bottom, where an active zone is switched
// off.
void CKGrpFightZone::UpdatePresence() {
  const CKVector3 hero = SquadLinkLeaderNodePosition();
  if (m_Activation.Contains(hero)) {
    if ((m_u32Flags & kHeroInside) == 0) {
      m_HeroEntered.Fire(this);
      m_u32Flags |= kHeroInside;
    }
    // Auto-arming happens before the armed test below, so such a zone becomes active in the very
    // frame the leader enters.
    if (m_u8AutoArm == 1 && !IsArmed()) SetArmed(true);
    if (IsArmed()) {
      if (!IsActive()) {
        m_u32Flags |= kActive;
        Activate();
      }
      return;
    }
  } else if (m_u32Flags & kHeroInside) {
    m_HeroLeft.Fire(this);
    m_u32Flags &= ~kHeroInside;
  }
  if (IsActive()) {
    m_u32Flags &= ~kActive;
    Deactivate();
  }
}

void CKGrpFightZone::SetArmed(bool on) {
  // The total across types restarts only on the step from unarmed to armed. Arming an armed zone
  // keeps it, and so does leaving the box and coming back, although Activate clears the counts per
  // type each time.
  if (on && !IsArmed()) m_i32ReleasedTotal = 0;
  m_u32Flags = on ? (m_u32Flags | kArmed) : (m_u32Flags & ~kArmed);
}

void CKGrpFightZone::ResetReleaseCounts() {
  for (CKFightZoneEnemyType& t : m_Types) t.m_u16Released = 0;
}

void CKGrpFightZone::Activate() {
  // Cooldowns, counts and intensity are put back before the squads wake, because SpawnAll may
  // follow at once and must meet fresh limits.
  for (CKFightZoneSpawnPoint& p : m_SpawnPoints) p.m_fCooldown = 0.0f;
  ResetReleaseCounts();
  m_u32Intensity = m_u32StartLevel;
  SquadLinkZoneActivated(this);
  ForEachChildSquad([](CKGrpSquad* squad) {
    SquadLinkSetAwake(squad, true, nullptr);
    const CKSquadStep* step = squad->GetCurrentStep();
    // Squads whose current step names a refill list fill up immediately; -1 means none, and such a
    // squad is just woken.
    if (step != nullptr && step->m_i8RefillList != -1) squad->SpawnAll();
  });
  // Fired last, so whatever the list triggers finds the squads already awake.
  m_Activated.Fire(this);
}

// Callers clear kActive before calling, as nothing here does. Orders still queued are dropped, so
// they do not carry over into the next activation.
void CKGrpFightZone::Deactivate() {
  ForEachChildSquad([](CKGrpSquad* squad) { SquadLinkSetAwake(squad, false, nullptr); });
  m_Transfers.clear();
  m_LocationSpawns.clear();
  SquadLinkZoneDeactivated(this);
  // The ended list is the fight's end: it fires in Update when the zone is cleared, never for a zone
  // that is merely switched off (the hero left the box, a stop message, the sector's sleep).
}

void CKGrpFightZone::Stop() {
  if (!IsActive()) return;
  SetArmed(false);
  // Clearing kHeroInside here means the left list does not fire for this visit, and a later entry
  // counts as new.
  m_u32Flags &= ~(kHeroInside | kActive);
  Deactivate();
}

bool CKGrpFightZone::IsCleared() {
  // A type with a negative limit is endless, so a zone holding one is never cleared. Limits 4 and
  // 0 with 4 and 0 released pass this loop, and the zone is then cleared once no child squad has a
  // member.
  for (const CKFightZoneEnemyType& t : m_Types)
    if (t.m_i16ReleaseLimit < 0 || t.m_u16Released < t.m_i16ReleaseLimit) return false;
  bool anyMember = false;
  ForEachChildSquad([&](CKGrpSquad* squad) { anyMember = anyMember || squad->m_pMembers != nullptr; });
  return !anyMember;
}

bool CKGrpFightZone::IsTypeExhausted(std::uint32_t type) {
  const CKFightZoneEnemyType* t = EnemyType(type);
  // An unknown type counts as exhausted, so nobody tries to spawn it. Otherwise the type's own
  // limit or the limit over all types can stop it; a negative limit means none.
  if (t == nullptr) return true;
  if (t->m_i16ReleaseLimit >= 0 && t->m_u16Released >= t->m_i16ReleaseLimit) return true;
  return m_i32TotalLimit >= 0 && m_i32ReleasedTotal >= m_i32TotalLimit;
}

std::int32_t CKGrpFightZone::CountRelease(std::uint32_t type, std::int32_t n) {
  CKFightZoneEnemyType* t = EnemyType(type);
  if (t == nullptr) return 0;
  std::int32_t granted = n;
  const std::int32_t oldTotal = m_i32ReleasedTotal;
  m_i32ReleasedTotal += n;
  // -1 means no total limit. The stored total is held at the limit: with a limit of 10, 8 released
  // and 5 asked for, it becomes 10 and granted is 2.
  if (m_i32TotalLimit != -1 && m_i32ReleasedTotal >= m_i32TotalLimit) {
    m_i32ReleasedTotal = m_i32TotalLimit;
    granted = m_i32TotalLimit - oldTotal;
  }
  const std::int32_t oldCount = t->m_u16Released;
  // The sum is made in 32 bits and held at 0xFFFF, the most m_u16Released can store.
  const std::int32_t count = std::min<std::int32_t>(oldCount + n, 0xFFFF);
  t->m_u16Released = static_cast<std::uint16_t>(count);
  // The type's own limit works the same way: limit 6 with 4 released and 3 asked for stores 6 and
  // grants 2. An exact fit also passes here and gives the same answer as before.
  if (t->m_i16ReleaseLimit != -1 && count >= t->m_i16ReleaseLimit) {
    t->m_u16Released = static_cast<std::uint16_t>(std::max<std::int16_t>(t->m_i16ReleaseLimit, 0));
    granted = t->m_i16ReleaseLimit - oldCount;
  }
  return granted;
}

void CKGrpFightZone::CoolDownSpawnPoints(float seconds) {
  // Held at zero, so a long rest earns a point no advantage over one that has just become ready.
  for (CKFightZoneSpawnPoint& p : m_SpawnPoints) p.m_fCooldown = std::max(0.0f, p.m_fCooldown - seconds);
}

void CKGrpFightZone::ChooseSpawnCandidates() {
  CKFightZoneView view;
  SquadLinkCameraView(&view);
  ChooseSpawnCandidatesFrom(view);
}

void CKGrpFightZone::ChooseSpawnCandidatesFrom(const CKFightZoneView& view) {
  // The old list goes first, so a zone without spawn points ends with no candidates and
  // SpawnAtSpawnPoint answers false.
  m_Candidates.clear();
  const std::uint32_t n = static_cast<std::uint32_t>(m_SpawnPoints.size());
  if (n == 0) return;
  // Scales a random number of 15 bits to an index: 5 points and 16384 give 81920 >> 15 = 2. The
  // 64-bit product cannot overflow. A random start varies which of several equally good points is
  // met first.
  const std::uint32_t start = static_cast<std::uint32_t>((std::uint64_t{n} * static_cast<std::uint32_t>(RandomInt())) >> 15);
  CKVector3 v{view.m_vTarget.x - view.m_vPosition.x, view.m_vTarget.y - view.m_vPosition.y,
              view.m_vTarget.z - view.m_vPosition.z};
  NormalizeVector3(&v);
  // Cosine of half the view angle after widening it by 1.5; 0.01745329 turns degrees into radians.
  // A field of view of 60 gives 45 degrees and about 0.707. A smaller dot product than this lies
  // outside the widened cone, so points just past the picture's edge still count as visible.
  const float c = std::cos(view.m_fFovDegrees * 1.5f * 0.01745329f * 0.5f);
  for (std::uint32_t k = 0; k < n; ++k) {
    const std::uint32_t index = (start + k) % n;
    const CKFightZoneSpawnPoint& p = m_SpawnPoints[index];
    CKVector3 d{p.m_vPosition.x - view.m_vPosition.x, p.m_vPosition.y - view.m_vPosition.y,
                p.m_vPosition.z - view.m_vPosition.z};
    const float length = std::sqrt(ZoneDot(d, d));
    // A point exactly at the camera has no direction; its zero vector is kept to avoid dividing by
    // zero.
    if (length != 0.0f) d = CKVector3{d.x / length, d.y / length, d.z / length};
    const float dv = ZoneDot(d, v);
    const bool outside = dv < c;
    // Facing means in view, more than 2.5 units away, and with its own direction turned back
    // toward the camera. For a unit direction, -0.7 allows about 45 degrees to either side.
    const bool facing = length > 2.5f && ZoneDot(d, p.m_vDirection) < -0.7f && dv >= c;
    bool candidate = false;
    // The low flag bits pick the rule: 0 anywhere, 1 out of view, 2 facing, 3 either of those, 4
    // in view. Other values never make a candidate here.
    switch (p.m_u8Flags & CKFightZoneSpawnPoint::kRuleMask) {
      case 0: candidate = true; break;
      case 1: candidate = outside; break;
      case 2: candidate = facing; break;
      case 3: candidate = outside || facing; break;
      case 4: candidate = dv > c; break;
      default: break;
    }
    // Inserting at the front reverses the walk: with 5 points and start 2, the order 2, 3, 4, 0, 1
    // is stored as 1, 0, 4, 3, 2.
    if (candidate) m_Candidates.insert(m_Candidates.begin(), index);
  }
  if (!m_Candidates.empty()) return;
  // If no point meets its rule, all of them become candidates in a new random order, so an enemy
  // always has somewhere to appear when the zone has points at all.
  const std::uint32_t again = static_cast<std::uint32_t>((std::uint64_t{n} * static_cast<std::uint32_t>(RandomInt())) >> 15);
  for (std::uint32_t k = 0; k < n; ++k) m_Candidates.insert(m_Candidates.begin(), (again + k) % n);
}

bool CKGrpFightZone::SpawnAtSpawnPoint(CKHkEnemy* enemy) {
  if (enemy == nullptr || m_Candidates.empty()) return false;
  CKGrpSquad* squad = enemy->m_pSquad;
  float best = kZoneFarthest;
  bool preferredFound = false;
  std::int64_t chosen = -1;
  for (std::uint32_t index : m_Candidates) {
    if (index >= m_SpawnPoints.size()) continue;
    const bool preferred = squad != nullptr && squad->PrefersSpawnPoint(index);
    const float cooldown = m_SpawnPoints[index].m_fCooldown;
    // A preferred point beats any other, and among equals the shorter cooldown wins. With
    // cooldowns 0, 3 (preferred) and 1 (preferred), the first is taken, then replaced by the
    // second despite its longer cooldown, then by the third. The strict comparison leaves ties to
    // the earlier candidate, hence the shuffled list.
    if ((preferred && !preferredFound) || (cooldown < best && (preferred || !preferredFound)) || chosen < 0) {
      chosen = index;
      best = cooldown;
      if (preferred) preferredFound = true;
    }
  }
  if (chosen < 0) return false;
  CKFightZoneSpawnPoint& p = m_SpawnPoints[static_cast<std::size_t>(chosen)];
  const std::uint32_t bits = SquadLinkArrivalModeBits();
  // Keeps as many arrival bits as the game uses, so 3 bits give a mask of 7. From 8 bits on the
  // mask stays 0xFF, since the mode is passed on as one byte.
  const std::uint32_t mask = bits >= 8 ? 0xFF : (1u << bits) - 1;
  enemy->PlaceAt(p.m_vPosition, p.m_vDirection,
                 static_cast<std::uint8_t>((p.m_u8Flags >> CKFightZoneSpawnPoint::kArrivalShift) & mask));
  // Added rather than set, so a point used several times in a row falls further behind the others
  // and spawns spread out.
  p.m_fCooldown += kSpawnCooldown;
  return true;
}

// ---- locations and transfers ------------------------------------------------------------------------------

CKGrpSquad* CKGrpFightZone::FindSquadMissing(std::uint32_t type, std::int32_t n, const CKGrpSquad* excluded) {
  // Takes the first squad in list order that lacks at least n; failing that, the one lacking most.
  // With 1, 4 and 2 missing, n = 3 gives the second squad at once and n = 5 gives it as the best
  // available. Null means that no squad lacks any.
  CKGrpSquad* best = nullptr;
  std::int32_t bestMissing = 0;
  for (CKGrpSquad* squad : m_Squads) {
    if (squad == nullptr || squad == excluded) continue;
    const std::int32_t missing = squad->MissingOfType(type);
    if (missing >= n) return squad;
    if (missing > bestMissing) {
      best = squad;
      bestMissing = missing;
    }
  }
  return best;
}

CKGrpSquad* CKGrpFightZone::FindSquadHolding(std::uint32_t type, std::int32_t n, const CKGrpSquad* excluded) {
  CKGrpSquad* best = nullptr;
  std::int32_t bestTotal = 0;
  // Walks from the back, so squads late in the list give up members before the early ones, which
  // FindSquadMissing fills first. Null if no squad holds the type.
  for (std::size_t i = m_Squads.size(); i-- > 0;) {
    CKGrpSquad* squad = m_Squads[i];
    if (squad == nullptr || squad == excluded) continue;
    const std::int32_t total = squad->TotalOfType(type);
    if (total >= n) return squad;
    if (total > bestTotal) {
      best = squad;
      bestTotal = total;
    }
  }
  return best;
}

CKGrpSquad* CKGrpFightZone::FirstSquad(const CKGrpSquad* excluded) {
  if (m_Squads.empty()) return nullptr;
  // With the first squad excluded the second is used, or null if there is none. The entry itself
  // can be null when its reference named nothing, so callers must test the result.
  if (m_Squads[0] == excluded && excluded != nullptr) return m_Squads.size() >= 2 ? m_Squads[1] : nullptr;
  return m_Squads[0];
}

void CKGrpFightZone::ScheduleLocationSpawn(std::uint32_t location) {
  if (location >= m_Locations.size()) {
    PC_LOG(Warn, kZoneLog, "fight zone: location %u past its %zu locations, ignored", location, m_Locations.size());
    return;
  }
  const CKFightZoneLocation& l = m_Locations[location];
  const std::uint32_t t = l.m_u8EnemyType;
  if (EnemyType(t) == nullptr) return;
  // A location with its own squad gives it the whole count. A scheduled one is queued to appear at
  // this location and counted as arriving; otherwise just the squad's pending counter rises and
  // nothing is queued here.
  if (l.m_pSquad != nullptr) {
    CKSquadTypeCounters* c = l.m_pSquad->Counters(t);
    if (l.m_u8Scheduled == 1) {
      m_LocationSpawns.insert(m_LocationSpawns.begin(),
                              CKFightZoneLocationSpawn{static_cast<std::uint8_t>(location), l.m_u8EnemyType, l.m_u8Count, l.m_pSquad});
      if (c != nullptr) CKGrpSquad::AddCounter(&c->m_i8Arriving, l.m_u8Count);
    } else if (c != nullptr) {
      CKGrpSquad::AddCounter(&c->m_i8Pending, l.m_u8Count);
    }
    return;
  }
  CKGrpSquad* previous = nullptr;
  // Without a squad of its own the location deals its enemies out one by one. Each search runs
  // after the previous enemy was counted, and the first squad takes whatever nobody lacks.
  for (std::uint32_t k = 0; k < l.m_u8Count; ++k) {
    CKGrpSquad* squad = FindSquadMissing(t, 1, nullptr);
    if (squad == nullptr) squad = FirstSquad(nullptr);
    if (squad == nullptr) return;
    CKSquadTypeCounters* c = squad->Counters(t);
    if (l.m_u8Scheduled == 1) {
      // Neighbouring enemies for the same squad share an entry: A, A, B ends as B with 1 in front
      // of A with 2. previous starts null, so an entry from an earlier order is never extended.
      if (squad == previous && !m_LocationSpawns.empty())
        ++m_LocationSpawns.front().m_u8Count;
      else
        m_LocationSpawns.insert(m_LocationSpawns.begin(),
                                CKFightZoneLocationSpawn{static_cast<std::uint8_t>(location), l.m_u8EnemyType, 1, squad});
      if (c != nullptr) CKGrpSquad::AddCounter(&c->m_i8Arriving, 1);
    } else if (c != nullptr) {
      CKGrpSquad::AddCounter(&c->m_i8Pending, 1);
    }
    previous = squad;
  }
}

void CKGrpFightZone::RunLocationSpawns() {
  for (std::size_t i = 0; i < m_LocationSpawns.size();) {
    CKFightZoneLocationSpawn& entry = m_LocationSpawns[i];
    bool dropped = false;
    while (entry.m_u8Count != 0) {
      CKSquadTypeCounters* c = entry.m_pSquad != nullptr ? entry.m_pSquad->Counters(entry.m_u8EnemyType) : nullptr;
      // An entry that can no longer be served is dropped with whatever it still had to spawn. The
      // test runs again for every enemy, because each release below can use up the limit.
      if (IsTypeExhausted(entry.m_u8EnemyType) || entry.m_pSquad == nullptr || entry.m_u8Location >= m_Locations.size()) {
        if (c != nullptr) c->m_i8Arriving = 0;
        dropped = true;
        break;
      }
      CKHkEnemy* enemy = entry.m_pSquad->SpawnMember(entry.m_u8EnemyType);
      // No enemy to be had right now: the rest of the entry stays queued and is tried again next
      // frame.
      if (enemy == nullptr) break;
      const CKFightZoneLocation& l = m_Locations[entry.m_u8Location];
      enemy->PlaceAt(l.m_vPosition, l.m_vDirection, l.m_u8ArrivalMode);
      --entry.m_u8Count;
      if (c != nullptr) {
        // The enemy moves from arriving to present in one step, so the two together still add up
        // to the same number.
        CKGrpSquad::AddCounter(&c->m_i8Present, 1);
        CKGrpSquad::AddCounter(&c->m_i8Arriving, -1);
      }
      CountRelease(entry.m_u8EnemyType, 1);
    }
    // Erasing brings the next entry to index i, so i advances only when the entry is kept.
    if (dropped || entry.m_u8Count == 0)
      m_LocationSpawns.erase(m_LocationSpawns.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

namespace {
// Queues k enemies and books them ahead of the move: the source's in-transfer counter drops by k
// and the destination's rises by k. Two squads with 5 and 1 present and k = 2 are thereby on their
// way to 3 and 3, and the next search works from the booked counters. RunTransfers undoes the
// booking one member at a time.
void ZoneReserve(std::vector<CKFightZoneTransfer>& transfers, CKGrpSquad*& lastDestination, std::uint32_t type,
                 std::int32_t k, CKGrpSquad* from, CKGrpSquad* to, bool single) {
  if (k <= 0 || from == nullptr || to == nullptr) return;
  // Single bookings made in a row for the same source, destination and type grow the front entry.
  // lastDestination starts null for each order, so orders do not merge with one another.
  if (single && !transfers.empty() && to == lastDestination && transfers.front().m_pSource == from &&
      transfers.front().m_u8EnemyType == type)
    transfers.front().m_u8Count = static_cast<std::uint8_t>(std::min(transfers.front().m_u8Count + k, 255));
  else
    transfers.insert(transfers.begin(),
                     CKFightZoneTransfer{static_cast<std::uint8_t>(type), static_cast<std::uint8_t>(std::min(k, 255)), from, to});
  lastDestination = to;
  if (CKSquadTypeCounters* c = from->Counters(type)) CKGrpSquad::AddCounter(&c->m_i8InTransfer, -k);
  if (CKSquadTypeCounters* c = to->Counters(type)) CKGrpSquad::AddCounter(&c->m_i8InTransfer, k);
}
}  // namespace

void CKGrpFightZone::OrderTransfer(std::uint32_t ruleIndex) {
  if (ruleIndex >= m_TransferRules.size()) {
    PC_LOG(Warn, kZoneLog, "fight zone: transfer rule %u past its %zu rules, ignored", ruleIndex, m_TransferRules.size());
    return;
  }
  const CKFightZoneTransferRule& r = m_TransferRules[ruleIndex];
  // Kind 0 moves one type up to the rule's maximum, kind 1 moves every type without a maximum;
  // other kinds are ignored.
  if (r.m_u8Kind > 1) return;
  CKGrpSquad* last = nullptr;
  auto orderType = [&](std::uint32_t t, std::int32_t maximum) {
    CKGrpSquad* s = r.m_pSource;
    CKGrpSquad* d = r.m_pDestination;
    if (s != nullptr && d != nullptr) {
      // With both ends named, the move is as large as the need and the supply allow: 4 missing, 6
      // held and a maximum of 3 give 3.
      std::int32_t k = std::min(d->MissingOfType(t), s->TotalOfType(t));
      if (maximum >= 0) k = std::min(k, maximum);
      ZoneReserve(m_Transfers, last, t, k, s, d, false);
    } else if (s != nullptr) {
      // Only the source is named: its enemies are offered one at a time to whichever squad lacks
      // one, and the order ends early when none does.
      std::int32_t n = s->TotalOfType(t);
      if (maximum >= 0) n = std::min(n, maximum);
      for (std::int32_t i = 0; i < n; ++i) {
        CKGrpSquad* to = FindSquadMissing(t, 1, s);
        if (to == nullptr) break;
        ZoneReserve(m_Transfers, last, t, 1, s, to, true);
      }
    } else if (d != nullptr) {
      // Only the destination is named: its gaps are filled one at a time from squads that hold the
      // type. With neither end named, nothing is ordered.
      std::int32_t n = d->MissingOfType(t);
      if (maximum >= 0) n = std::min(n, maximum);
      for (std::int32_t i = 0; i < n; ++i) {
        CKGrpSquad* from = FindSquadHolding(t, 1, d);
        if (from == nullptr) break;
        ZoneReserve(m_Transfers, last, t, 1, from, d, true);
      }
    }
  };
  if (r.m_u8Kind == 0) {
    if (EnemyType(r.m_u8EnemyType) != nullptr) orderType(r.m_u8EnemyType, r.m_u8Maximum);
  } else {
    for (std::uint32_t t = 0; t < m_Types.size(); ++t) orderType(t, -1);
  }
}

void CKGrpFightZone::RunTransfers() {
  for (std::size_t i = 0; i < m_Transfers.size();) {
    CKFightZoneTransfer& node = m_Transfers[i];
    while (node.m_u8Count != 0 && node.m_pSource != nullptr && node.m_pDestination != nullptr) {
      CKHkEnemy* found = nullptr;
      CKWalkBound bound;
      // Looks for the first member of the right type that may leave just now. If there is none,
      // the entry waits in the queue for a later frame.
      for (CKHook* hook = node.m_pSource->m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook) {
        if (!hook->IsKindOf(CKHkEnemy::kTypeId)) continue;
        auto* enemy = static_cast<CKHkEnemy*>(hook);
        const CKSquadMemberRecord* r = enemy->GetMemberRecord();
        if (r != nullptr && r->m_u8EnemyType == node.m_u8EnemyType && SquadLinkCanTransfer(enemy)) {
          found = enemy;
          break;
        }
      }
      if (found == nullptr) break;
      CKSquadMemberRecord* r = found->GetMemberRecord();
      CKChoreoKey* key = node.m_pSource->GetCurrentKey();
      // The slot belongs to the source's current key, so it is given back while the enemy is still
      // a member there.
      if (r->m_i32Slot >= 0 && key != nullptr) node.m_pSource->ReleaseSlot(static_cast<std::uint32_t>(r->m_i32Slot));
      if (!SquadLinkMoveHook(found, node.m_pDestination, node.m_pSource)) break;
      // The old slot number means nothing in the new squad, so it is cleared to -1, and m_pSquad
      // must follow the hook to its new group.
      r->m_i32Slot = -1;
      r->m_u32Flags = (r->m_u32Flags | 1u) & ~2u;
      found->m_pSquad = node.m_pDestination;
      --node.m_u8Count;
      // Each move turns booked into real: a source at 5 present and -2 in transfer becomes 4 and
      // -1, a destination at 1 and +2 becomes 2 and +1. Both sums stay at 3, so totals do not jump
      // while enemies change squads.
      if (CKSquadTypeCounters* c = node.m_pSource->Counters(node.m_u8EnemyType)) {
        CKGrpSquad::AddCounter(&c->m_i8Present, -1);
        CKGrpSquad::AddCounter(&c->m_i8InTransfer, 1);
      }
      if (CKSquadTypeCounters* c = node.m_pDestination->Counters(node.m_u8EnemyType)) {
        CKGrpSquad::AddCounter(&c->m_i8Present, 1);
        CKGrpSquad::AddCounter(&c->m_i8InTransfer, -1);
      }
    }
    if (node.m_u8Count == 0 || node.m_pSource == nullptr || node.m_pDestination == nullptr)
      m_Transfers.erase(m_Transfers.begin() + static_cast<std::ptrdiff_t>(i));
    else
      ++i;
  }
}

// ---- squad pools ----------------------------------------------------------------------------------------------

std::int32_t CKGrpPoolSquad::Reset(std::uint32_t mode) {
  CKHookGroup::Reset(mode);
  // The base is reset in every mode, but in modes 4 to 6 the pool is not added to the save list
  // and its data objects are left alone.
  if (ZoneSavesOnly(mode)) return 1;
  AddToSaveList(this);
  for (CKObject* data : m_EnemyData)
    if (data != nullptr) data->Reset(mode);
  return 1;
}

std::int32_t CKGrpPoolSquad::Load(CKStream* stream, std::uint32_t mode) {
  // The base record is read in mode 0 only, while the pool's own part is read in every mode
  // outside 4 to 6.
  if (mode == 0 && CKHookGroup::Load(stream, mode) != 1) return 0;
  if (ZoneSavesOnly(mode)) return 1;
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, 4)) return 0;
  m_EnemyData.assign(n, nullptr);
  for (CKObject*& data : m_EnemyData) {
    CKBase* object = nullptr;
    if (stream->ReadObjectRef(&object) < 4) return 0;
    // An object of the wrong kind becomes null but keeps its place, so the variant numbers of the
    // entries after it do not shift.
    data = object != nullptr && object->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(object) : nullptr;
  }
  if (!stream->ReadValue(&m_u8Kept)) return 0;
  return 1;
}

std::int32_t CKGrpPoolSquad::AfterLoad(std::uint32_t mode) { return CKHookGroup::AfterLoad(mode); }

void CKGrpPoolSquad::ReleaseData() {
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
}

CKObject* CKGrpPoolSquad::GetEnemyData(std::uint32_t variant) const {
  // Null stands for a variant past the list as well as for one whose reference named nothing, so
  // callers have one case to handle.
  return variant < m_EnemyData.size() ? m_EnemyData[variant] : nullptr;
}

std::uint32_t CKGrpPoolSquad::CountIdle() const {
  std::uint32_t n = 0;
  // Walks the member list on each call, bounded like the other walks; no running count is kept.
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook) ++n;
  return n;
}

// ---- the sector root -------------------------------------------------------------------------------------------

CKFightZoneSectorGrpRoot::CKFightZoneSectorGrpRoot() { m_u32UpdateKey = kUpdateKey; }

void CKFightZoneSectorGrpRoot::ReleaseData() {
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
}

namespace {
template <class F>
void ZoneRootForEachZone(CKGroup* first, F&& f) {
  // Children that are not zones are skipped. The next sibling is read after f returns, so f must
  // not unlink the zone it is given.
  CKWalkBound bound;
  for (CKGroup* child = first; child != nullptr && bound.Step(); child = child->m_pNextSibling)
    if (child->IsKindOf(CKGrpFightZone::kTypeId)) f(static_cast<CKGrpFightZone*>(child));
}
}  // namespace

void CKFightZoneSectorGrpRoot::OnRestart() {
  // Active zones are shut down first, so a restart leads to a full Activate with fresh counts.
  // With the owner off, they are shut down but not woken.
  const bool ownerOff = (m_u32Flags & kLifeOwnerOff) != 0;
  ZoneRootForEachZone(m_pFirstChild, [ownerOff](CKGrpFightZone* zone) {
    if (zone->IsActive()) {
      zone->m_u32Flags &= ~CKGrpFightZone::kActive;
      zone->Deactivate();
    }
    if (!ownerOff) SquadLinkSetAwake(zone, true, nullptr);
  });
}

void CKFightZoneSectorGrpRoot::OnPlayStart(std::uint32_t flag) {
  CKHookGroup::OnPlayStart(flag);
  std::uint32_t zones = 0, squads = 0, pooled = 0;
  std::vector<const CKGrpPoolSquad*> pools;
  ZoneRootForEachZone(m_pFirstChild, [&](CKGrpFightZone* zone) {
    ++zones;
    zone->ForEachChildSquad([&squads](CKGrpSquad*) { ++squads; });
    for (std::uint32_t t = 0; t < zone->GetEnemyTypeCount(); ++t) {
      const CKGrpPoolSquad* pool = zone->EnemyType(t) != nullptr ? zone->EnemyType(t)->m_pPool : nullptr;
      // Zones and types can share a pool, so the ones already seen are remembered and their idle
      // members are counted once.
      if (pool == nullptr || std::find(pools.begin(), pools.end(), pool) != pools.end()) continue;
      pools.push_back(pool);
      pooled += pool->CountIdle();
    }
    // This is what ends the sleep that a zone's AfterLoad sets.
    if ((m_u32Flags & kLifeOwnerOff) == 0) SquadLinkSetAwake(zone, true, nullptr);
  });
  PC_LOG(Debug, kZoneLog, "%u fight zones, %u squads, %u in squad pools", zones, squads, pooled);
}

void CKFightZoneSectorGrpRoot::Update(CKClock* frame) {
  // Two passes, so that every zone has finished its spawns and transfers before any squad runs.
  ZoneRootForEachZone(m_pFirstChild, [frame](CKGrpFightZone* zone) {
    if ((zone->m_u32Flags & kLifeStateMask) == 0) zone->Update(frame);
  });
  ZoneRootForEachZone(m_pFirstChild, [frame](CKGrpFightZone* zone) {
    // The state is tested again because a zone can put itself to sleep during the first pass, when
    // its fight is cleared.
    if ((zone->m_u32Flags & kLifeStateMask) != 0) return;
    zone->ForEachChildSquad([frame](CKGrpSquad* squad) {
      if ((squad->m_u32Flags & kLifeStateMask) == 0) squad->Update(frame);
    });
  });
}

void CKFightZoneSectorGrpRoot::Activate() {
  // Waking a zone does not activate it; its own presence check does that in a later Update.
  ZoneRootForEachZone(m_pFirstChild, [](CKGrpFightZone* zone) { SquadLinkSetAwake(zone, true, nullptr); });
}

void CKFightZoneSectorGrpRoot::Deactivate() {
  ZoneRootForEachZone(m_pFirstChild, [](CKGrpFightZone* zone) { SquadLinkSetAwake(zone, false, nullptr); });
}

void CKFightZoneSectorGrpRoot::Freeze() {
  ZoneRootForEachZone(m_pFirstChild, [](CKGrpFightZone* zone) { zone->Freeze(); });
}

void CKFightZoneSectorGrpRoot::Unfreeze() {
  ZoneRootForEachZone(m_pFirstChild, [](CKGrpFightZone* zone) { zone->Unfreeze(); });
}
