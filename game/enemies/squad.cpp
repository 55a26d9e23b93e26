/*
 * Keeps a group of enemies in formation around one squad matrix, bringing them in from pools and
 * sending them back. The loaded steps say where the squad stands, which way it faces and which
 * choreography supplies the placements its members aim for. Update drives the frame: departures,
 * choreography, squad matrix, pending spawns, refill timers, then a target for the members.
 * Counters per enemy type tie the parts together, since refills raise the pending count, spawning
 * turns pending into present, and departures lower present. Load must succeed before the steps,
 * counters and matrix can be used, and the enemy types, pools and release counts come from the
 * fight zone that is the squad's parent.
 */
#include "game/enemies/squad.h"

#include <algorithm>
#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "game/enemies/choreography.h"
#include "game/enemies/detail/squad_links.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/fight_zone.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kSquadLog = "enemies";

// A reference to any object (null when it names something that is no object).
bool SquadReadAnyRef(CKStream* stream, CKObject** field) {
  // The result tells only whether the reference could be read. A reference to something that is no
  // CKObject still succeeds and leaves the field null, so the record goes on loading.
  CKBase* object = nullptr;
  const bool ok = stream->ReadObjectRef(&object) >= 4;
  *field = object != nullptr && object->IsKindOf(CKObject::kTypeId) ? static_cast<CKObject*>(object) : nullptr;
  return ok;
}

bool SquadReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

CKHkEnemy* SquadAsEnemy(CKHook* hook) {
  return hook != nullptr && hook->IsKindOf(CKHkEnemy::kTypeId) ? static_cast<CKHkEnemy*>(hook) : nullptr;
}

// Height is left out, so a point straight above the other is at distance 0.
float SquadHorizontalDistance(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x;
  const float dz = a.z - b.z;
  return std::sqrt(dx * dx + dz * dz);
}

// The members of a squad, last to first (they are linked first to last).
std::uint32_t SquadCollectMembers(CKHook* head, CKHkEnemy** out, std::uint32_t capacity) {
  // The walk ends at the end of the chain, at a full array or when the walk bound gives out. Hooks
  // that are no enemies are skipped and take no room in the array.
  std::uint32_t n = 0;
  CKWalkBound bound;
  for (CKHook* hook = head; hook != nullptr && n < capacity && bound.Step(); hook = hook->m_pNextHook)
    if (CKHkEnemy* enemy = SquadAsEnemy(hook)) out[n++] = enemy;
  return n;
}

// Size of the stack arrays in AssignAllMembers and ReleaseAll; collecting stops once this many
// enemies are gathered.
constexpr std::uint32_t kSquadMostMembers = 64;
}  // namespace

CKGrpSquad::CKGrpSquad() {
  m_u32UpdateKey = kUpdateKey;
  // Reserves room without adding an entry: the size stays 0 until Load, so Counters(0) still
  // answers null before that.
  m_Counters.reserve(1);
}

CKGrpSquad::~CKGrpSquad() { SquadFreeMatrices(); }

bool CKGrpSquad::AcceptsMember(CKObject* object) {
  return object != nullptr && object->IsKindOf(CKHkEnemy::kTypeId) && CKHookGroup::AcceptsMember(object);
}

// One flag serves the whole squad, so after the first report later ones are silent, even for
// another array. This keeps calls made every frame from filling the log.
void CKGrpSquad::SquadReportShortArray(const char* what, std::uint32_t index) {
  if (m_bReportedShortArrays) return;
  m_bReportedShortArrays = true;
  PC_LOG(Warn, kSquadLog, "squad: %s index %u past its arrays, read as no entry", what, index);
}

// Zeroes the entries but keeps their number, which Load took from the record.
void CKGrpSquad::SquadClearCounters() {
  for (CKSquadTypeCounters& c : m_Counters) c = CKSquadTypeCounters{};
}

// The steps and the squad own their matrices through raw pointers. Nulling them after Destroy lets
// ReleaseData and the destructor both call this without freeing twice.
void CKGrpSquad::SquadFreeMatrices() {
  for (CKSquadStep& step : m_Steps) {
    if (step.m_pMatrix != nullptr) CKMatrix::Destroy(step.m_pMatrix);
    step.m_pMatrix = nullptr;
  }
  if (m_pMatrix != nullptr) CKMatrix::Destroy(m_pMatrix);
  m_pMatrix = nullptr;
}

void CKGrpSquad::AddCounter(std::int8_t* counter, std::int32_t delta) {
  if (counter == nullptr) return;
  // The sum is made in 32 bits and then held to the range of a signed byte, so 120 + 10 gives 127
  // instead of wrapping. Zero is no lower limit: taking 1 from 0 gives -1.
  const std::int32_t v = std::clamp<std::int32_t>(*counter + delta, -128, 127);
  *counter = static_cast<std::int8_t>(v);
}

// The pointer leads into m_Counters and must not be kept across a Load, which refills that vector.
// Null means the type has no counter, and callers go on without counting.
CKSquadTypeCounters* CKGrpSquad::Counters(std::uint32_t type) {
  if (type < m_Counters.size()) return &m_Counters[type];
  SquadReportShortArray("enemy type", type);
  return nullptr;
}

bool CKGrpSquad::PrefersSpawnPoint(std::uint32_t index) {
  if (index < m_Preferences.size()) return m_Preferences[index] == 1;
  SquadReportShortArray("spawn point", index);
  return false;
}

// Null when the parent is missing or of another kind. Spawning and scheduling refills then do
// nothing, and a released member finds no pool.
CKGrpFightZone* CKGrpSquad::GetFightZone() const {
  return m_pParent != nullptr && m_pParent->IsKindOf(CKGrpFightZone::kTypeId) ? static_cast<CKGrpFightZone*>(m_pParent)
                                                                              : nullptr;
}

const CKSquadStep* CKGrpSquad::GetCurrentStep() const {
  return m_u8CurrentStep < m_Steps.size() ? &m_Steps[m_u8CurrentStep] : nullptr;
}

// Null when there is no step, the step has no choreography, or the choreography itself has no
// current key. Callers treat all three as a formation without placements.
CKChoreoKey* CKGrpSquad::GetCurrentKey() const {
  const CKSquadStep* step = GetCurrentStep();
  return step != nullptr && step->m_pChoreography != nullptr ? step->m_pChoreography->GetCurrentKey() : nullptr;
}

CKVector3 CKGrpSquad::GetPosition() const {
  if (m_pMatrix == nullptr) return CKVector3{0.0f, 0.0f, 0.0f};
  return CKVector3{m_pMatrix->pos.x, m_pMatrix->pos.y, m_pMatrix->pos.z};
}

// ---- record --------------------------------------------------------------------------------------

std::int32_t CKGrpSquad::Load(CKStream* stream, std::uint32_t mode) {
  // Answers 1 on success and 0 when the base or the record fails. A failed load may leave the data
  // half filled; the matrices made so far stay in the steps, where SquadFreeMatrices finds them.
  if (CKHookGroup::Load(stream, mode) != 1) return 0;
  if (mode != 0) return 1;
  // Must come before the steps are cleared, because clearing the vector would drop the raw matrix
  // pointers without destroying them.
  SquadFreeMatrices();
  m_Steps.clear();
  std::uint32_t stepCount = 0;
  // A step record holds at least 64 + 1 + 4 + 1 + 1 + 1 + 4 + 12 + 4 + 1 + 4 + 1 + 4 bytes.
  if (!stream->ReadCount(&stepCount, 102)) return 0;
  // At least one step is required, since the squad's own matrix is copied from m_Steps[0] further
  // down.
  if (stepCount == 0) {
    PC_LOG(Warn, kSquadLog, "squad: no step, refused");
    return 0;
  }
  m_Steps.resize(stepCount);
  for (std::uint32_t i = 0; i < stepCount; ++i) {
    CKSquadStep& step = m_Steps[i];
    // Stored in the step before it is read, so a record that is cut off in the middle still leaves
    // the matrix with an owner.
    step.m_pMatrix = CKMatrix::Create();
    // The order of these reads is the layout of the record. The || chain runs left to right and
    // stops at the first failure, so moving one read shifts the fields after it.
    if (step.m_pMatrix == nullptr || !step.m_pMatrix->Load(stream) || !stream->ReadValue(&step.m_u8FollowMode) ||
        !SquadReadAnyRef(stream, &step.m_pFollowedHook) ||
        !stream->ReadValue(&step.m_u8AnchorIndex) || !stream->ReadValue(&step.m_u8MemberFacing) ||
        !stream->ReadValue(&step.m_i8RefillList) || !stream->ReadValue(&step.m_u32OrientationMode) ||
        !SquadReadVector(stream, &step.m_vPoint) ||
        !SquadReadAnyRef(stream, &step.m_pObject) ||
        !stream->ReadValue(&step.m_u8IdleChoice) || stream->ReadObjectRef(&step.m_pChoreography) < 4 ||
        !stream->ReadValue(&step.m_u8DeadZoneOn) || !stream->ReadValue(&step.m_fDeadZone)) {
      PC_LOG(Warn, kSquadLog, "squad: step %u cut off", i);
      return 0;
    }
  }
  m_u8CurrentStep = 0;
  std::uint32_t listCount = 0;
  if (!stream->ReadCount(&listCount, sizeof(std::uint32_t))) return 0;
  m_RefillLists.assign(listCount, {});
  for (std::uint32_t l = 0; l < listCount; ++l) {
    std::uint32_t entries = 0;
    // A refill rule takes at least 6 bytes: kind, value and the 4-byte count of its delays, which
    // may be 0.
    if (!stream->ReadCount(&entries, 2 + sizeof(std::uint32_t))) return 0;
    m_RefillLists[l].resize(entries);
    for (CKSquadRefillRule& rule : m_RefillLists[l]) {
      std::uint32_t delays = 0;
      if (!stream->ReadValue(&rule.m_u8Kind) || !stream->ReadValue(&rule.m_u8Value) ||
          !stream->ReadCount(&delays, sizeof(float)))
        return 0;
      rule.m_Delays.resize(delays);
      for (float& d : rule.m_Delays)
        if (!stream->ReadValue(&d)) return 0;
    }
  }
  std::uint32_t preferences = 0;
  if (!stream->ReadCount(&preferences, 1)) return 0;
  m_Preferences.resize(preferences);
  for (std::uint8_t& p : m_Preferences)
    if (!stream->ReadValue(&p)) return 0;
  // The record holds just the number of enemy types, as the counts themselves are run-time state
  // starting at 0. Members and placements keep their type in one byte, so 256 covers types 0 to
  // 255.
  std::uint32_t counters = 0;
  if (!stream->ReadValue(&counters)) return 0;
  if (counters > 256) {
    PC_LOG(Warn, kSquadLog, "squad: %u enemy types, at most 256", counters);
    return 0;
  }
  m_Counters.assign(counters, CKSquadTypeCounters{});
  // The earlier matrix was destroyed at the start of this load, so the pointer can be overwritten.
  // The squad begins in the pose of step 0.
  m_pMatrix = CKMatrix::Create();
  if (m_pMatrix == nullptr) return 0;
  CopyMatrix(m_pMatrix, m_Steps[0].m_pMatrix);
  if (m_MemberKilled.Load(stream, mode) != 1 || m_KeyChanged.Load(stream, mode) != 1 || m_Looped.Load(stream, mode) != 1)
    return 0;
  return 1;
}

std::int32_t CKGrpSquad::AfterLoad(std::uint32_t mode) {
  const std::int32_t answer = CKHookGroup::AfterLoad(mode);
  // The squad starts asleep whatever the base answered, so refill, spawn and release messages are
  // ignored until it wakes.
  m_u32Flags |= kLifeAsleep;
  m_u8RequestedStep = 0;
  return answer;
}

// Rewinds the choreographies of the steps, not just the current one, in mode 0. The answer of the
// base is not passed on.
std::int32_t CKGrpSquad::Reset(std::uint32_t mode) {
  CKHookGroup::Reset(mode);
  if (mode == 0) {
    for (CKSquadStep& step : m_Steps)
      if (step.m_pChoreography != nullptr) step.m_pChoreography->Reset(0);
    AddToSaveList(this);
  }
  return 1;
}

void CKGrpSquad::ReleaseData() {
  // Lets go of the child and member chains without touching the hooks in them; only the matrices
  // are destroyed here.
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
  SquadFreeMatrices();
}

// ---- messages, commands, conditions ----------------------------------------------------------------

std::int32_t CKGrpSquad::HandleMessage(std::uint16_t messageId, void* payload) {
  // Spawning, refilling and releasing need an awake squad, while both step messages work asleep
  // too. A step set directly during sleep is replaced on waking, because Wake goes to the
  // requested step; the requested step is the one that lasts.
  const bool awake = (m_u32Flags & kLifeAsleep) == 0;
  switch (messageId) {
    case kMsgSetStep:
      if (payload != nullptr) SetStep(*static_cast<const std::uint8_t*>(payload));
      return 0;
    case kMsgRefillType:
      if (awake && payload != nullptr) RefillType(static_cast<std::uint32_t>(*static_cast<const std::int32_t*>(payload)));
      return 0;
    case kMsgSpawnAll:
      if (awake) SpawnAll();
      return 0;
    case kMsgSleep:
      SquadLinkSetAwake(this, false, nullptr);
      return 0;
    case kMsgReleaseAll:
      if (awake) ReleaseAll();
      return 0;
    case kMsgSetRequestedStep:
      if (payload != nullptr) m_u8RequestedStep = *static_cast<const std::uint8_t*>(payload);
      return 0;
    default:
      return CKHookGroup::HandleMessage(messageId, payload);
  }
}

std::int32_t CKGrpSquad::ExecuteCommand(void* command) {
  if (command == nullptr) return 0;
  // Word 0 is the command and the low byte of word 1 the step, so 0x105 asks for step 5. The
  // request is only stored: Wake and Sleep are what switch to it.
  const auto* words = static_cast<const std::uint32_t*>(command);
  if (words[0] != kCommandRequestStep) return 0;
  m_u8RequestedStep = static_cast<std::uint8_t>(words[1] & 0xFF);
  return 1;
}

std::int32_t CKGrpSquad::ConditionInStep(std::uint32_t step) {
  return step < m_Steps.size() && step == m_u8CurrentStep ? 1 : 0;
}
std::int32_t CKGrpSquad::ConditionTotalOfType(std::uint32_t type) {
  // The range is tested here first, so asking about an unknown type reads as 0 without using up
  // the squad's one short-array report.
  return type < m_Counters.size() ? TotalOfType(type) : 0;
}
std::int32_t CKGrpSquad::ConditionTotal(std::uint32_t argument) {
  (void)argument;
  std::int32_t sum = 0;
  for (std::uint32_t t = 0; t < m_Counters.size(); ++t) sum += TotalOfType(t);
  return sum;
}
std::int32_t CKGrpSquad::ConditionPlacementsOfType(std::uint32_t type) {
  return type < m_Counters.size() ? CountPlacementsOfType(type) : 0;
}
// Distance on the ground to the nearest tracked leader. It is 0 when no leader can be tracked,
// which a condition cannot tell from a leader standing on the squad.
float CKGrpSquad::ConditionHeroDistance(std::uint32_t argument) {
  (void)argument;
  const CKVector3 p = GetPosition();
  float best = 0.0f;
  bool any = false;
  for (std::uint32_t i = 0; i < SquadLinkLeaderCount(); ++i) {
    CKVector3 tracked;
    if (!SquadLinkLeaderTracked(i, &tracked)) continue;
    const float d = SquadHorizontalDistance(p, tracked);
    if (!any || d < best) best = d;
    any = true;
  }
  return best;
}
float CKGrpSquad::ConditionPointDistance(std::uint32_t index) {
  // A missing fight zone or an unknown point also gives 0.
  CKGrpFightZone* zone = GetFightZone();
  if (zone == nullptr || index >= zone->m_Points.size()) return 0.0f;
  return SquadHorizontalDistance(GetPosition(), zone->m_Points[index]);
}

std::int32_t CKGrpSquad::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  // Answers 0 when a getter was bound and 1 when the request was not taken. The value kind passed
  // along has to match what the getter returns.
  if (flag != 0 || request == nullptr) return 1;
  using Self = CKGrpSquad;
  switch (request->m_u32ConditionId) {
    case 0:
      request->BindGetter(this, static_cast<CKIntGetter>(&Self::ConditionInStep), CKBindRequest::kValueBool);
      return 0;
    case 1:
      request->BindGetter(this, static_cast<CKIntGetter>(&Self::ConditionTotalOfType), CKBindRequest::kValueInt);
      return 0;
    case 2:
      request->BindGetter(this, static_cast<CKIntGetter>(&Self::ConditionTotal), CKBindRequest::kValueInt);
      return 0;
    case 3:
      request->BindGetter(this, static_cast<CKIntGetter>(&Self::ConditionPlacementsOfType), CKBindRequest::kValueInt);
      return 0;
    case 4:
      request->BindGetter(this, static_cast<CKFloatGetter>(&Self::ConditionHeroDistance), CKBindRequest::kValueFloat);
      return 0;
    case 13:
      request->BindGetter(this, static_cast<CKFloatGetter>(&Self::ConditionPointDistance), CKBindRequest::kValueFloat);
      return 0;
    default:
      return 1;
  }
}

// ---- life ---------------------------------------------------------------------------------------------

void CKGrpSquad::Wake() {
  // A requested step outside the list is ignored by SetStep, and the squad then wakes in the step
  // it had. Counters and timers start empty, so no enemies come in until something spawns or
  // refills.
  SetStep(m_u8RequestedStep);
  SquadClearCounters();
  m_Timers.clear();
}

void CKGrpSquad::Sleep() {
  SetStep(m_u8RequestedStep);
  // Members go before the counters are cleared, because ReleaseAll takes 1 from the present count
  // for those not yet handled. The other way round would leave counts below 0.
  ReleaseAll();
  SquadClearCounters();
  m_Timers.clear();
}

// Touches the members alone; counters, timers and placements stay as they are, so Unfreeze picks
// up where this left off.
void CKGrpSquad::Freeze() {
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook)
    SquadLinkSetHookFrozen(hook, true);
}

void CKGrpSquad::Unfreeze() {
  CKWalkBound bound;
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook)
    SquadLinkSetHookFrozen(hook, false);
}

// ---- the frame ---------------------------------------------------------------------------------------

void CKGrpSquad::Update(CKClock* frame) {
  const float seconds = frame != nullptr ? frame->GetFrameLength() : 0.0f;
  // Departures come first so the counts and the chain are right for the rest of the frame.
  ProcessDepartures();
  // The formation moves on while it has members or expects some. This comes before SpawnPending,
  // so new enemies are placed against this frame's matrix and key.
  if (HasPending() || m_pMembers != nullptr) {
    AdvanceChoreographyBy(seconds);
    PlaceSquad();
  }
  SpawnPending();
  // Runs after SpawnPending, so an enemy a timer asks for now is brought in by the next Update at
  // the earliest.
  RunRefillTimers(seconds);
  if (m_pMembers != nullptr) AssignAllMembers();
}

void CKGrpSquad::SetStep(std::uint32_t step) {
  // An unknown step is ignored and the current one goes on unchanged.
  if (step >= m_Steps.size()) return;
  m_u8CurrentStep = static_cast<std::uint8_t>(step);
  const CKSquadStep& s = m_Steps[step];
  if (m_pMatrix != nullptr && s.m_pMatrix != nullptr) CopyMatrix(m_pMatrix, s.m_pMatrix);
  if (s.m_pChoreography != nullptr) s.m_pChoreography->Restart();
  CKWalkBound bound;
  // A slot is an index into the placements of the old step's key and means nothing in the new
  // step, so the members choose afresh at the next assignment.
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook)
    if (CKHkEnemy* enemy = SquadAsEnemy(hook))
      if (CKSquadMemberRecord* record = enemy->GetMemberRecord()) record->m_i32Slot = -1;
  // Running timers came from the old step's refill list. Pending counts are kept, so enemies
  // already asked for still arrive.
  m_Timers.clear();
}

// Works in two parts: first turn the squad towards a target chosen by the orientation mode, then,
// in follow mode 1, move it to a hook or an anchor. Follow mode 0 holds it at the step's own
// matrix.
void CKGrpSquad::PlaceSquad() {
  const CKSquadStep* s = GetCurrentStep();
  if (s == nullptr || m_pMatrix == nullptr) return;
  // Copied anew on each call, so the turn below starts from the step's pose and does not build up
  // over frames.
  if (s->m_u8FollowMode == 0 && s->m_pMatrix != nullptr) CopyMatrix(m_pMatrix, s->m_pMatrix);
  const CKVector3 p = GetPosition();
  bool haveTarget = false;
  CKVector3 target{0.0f, 0.0f, 0.0f};
  switch (s->m_u32OrientationMode) {
    case 1:
      haveTarget = SquadLinkLeaderTracked(0, &target);
      break;
    case 2:
      target = s->m_vPoint;
      haveTarget = true;
      break;
    case 3: {
      CKMatrix m;
      if (s->m_pObject != nullptr && SquadLinkNodeMatrix(s->m_pObject, &m)) {
        target = CKVector3{m.pos.x, m.pos.y, m.pos.z};
        haveTarget = true;
      }
      break;
    }
    case 4: {
      CKFightZoneView view;
      if (SquadLinkCameraView(&view)) {
        target = view.m_vPosition;
        haveTarget = true;
      }
      break;
    }
    case 6: {
      // The first usable follower is accepted through haveTarget, whatever its distance. The walk
      // goes from the last follower down and needs a strictly smaller distance, so on a tie the
      // higher index wins.
      float best = 100000.0f;
      for (std::uint32_t i = SquadLinkFollowerCount(); i-- > 0;) {
        CKVector3 tracked;
        if (!SquadLinkFollowerTracked(i, &tracked)) continue;
        // A follower exactly above or below the squad gives no horizontal direction to turn to, so
        // the next one is tried.
        if (tracked.x == p.x && tracked.z == p.z) continue;
        const float d = SquadHorizontalDistance(tracked, p);
        if (!haveTarget || d < best) {
          best = d;
          target = tracked;
          haveTarget = true;
        }
      }
      break;
    }
    default:
      break;
  }
  if (haveTarget) {
    // Height is dropped so the squad turns without tilting. A target straight above leaves a zero
    // vector, which cannot be normalised, and the old orientation stays.
    CKVector3 d{target.x - p.x, 0.0f, target.z - p.z};
    if (d.x != 0.0f || d.z != 0.0f) {
      NormalizeVector3(&d);
      const CKVector3 up{0.0f, 1.0f, 0.0f};
      m_pMatrix->SetOrientationAtRight(&d, &up);
    }
  }
  if (s->m_u8FollowMode != 1) return;
  // Mode 5 takes the whole matrix of the followed hook or anchor, orientation included, where the
  // path below takes the position alone.
  if (s->m_u32OrientationMode == 5) {
    const CKVector3 p0 = GetPosition();
    bool got = s->m_pFollowedHook != nullptr ? SquadLinkLocalMatrix(s->m_pFollowedHook, m_pMatrix)
                                             : SquadLinkAnchorMatrix(s->m_u8AnchorIndex, m_pMatrix);
    (void)got;
    const CKVector3 now = GetPosition();
    const float dx = now.x - p0.x, dy = now.y - p0.y, dz = now.z - p0.z;
    // The dead zone is compared with a squared distance: a value of 4 means 2 units. After a move
    // of (1, 0, 1) the square is 2, so the old position is put back, while the new orientation is
    // kept.
    if (s->m_u8DeadZoneOn == 1 && dx * dx + dy * dy + dz * dz < s->m_fDeadZone) SetMatrixPos(m_pMatrix, &p0);
    // The matrix has just been given a pose, so it must not stay marked as an identity.
    m_pMatrix->type &= ~kGfxMatrixIdentity;
    return;
  }
  CKMatrix m;
  CKVector3 point;
  // A followed hook takes precedence over the anchor index. If its matrix cannot be had, the squad
  // stays where it is but keeps the turn made above.
  if (s->m_pFollowedHook != nullptr) {
    if (!SquadLinkNodeMatrix(s->m_pFollowedHook, &m)) return;
  } else if (!SquadLinkAnchorMatrix(s->m_u8AnchorIndex, &m)) {
    return;
  }
  point = CKVector3{m.pos.x, m.pos.y, m.pos.z};
  const float dx = point.x - p.x, dy = point.y - p.y, dz = point.z - p.z;
  if (s->m_u8DeadZoneOn == 1 && dx * dx + dy * dy + dz * dz <= s->m_fDeadZone) return;
  SetMatrixPos(m_pMatrix, &point);
  m_pMatrix->type &= ~kGfxMatrixIdentity;
}

void CKGrpSquad::AdvanceChoreography(CKClock* frame) {
  AdvanceChoreographyBy(frame != nullptr ? frame->GetFrameLength() : 0.0f);
}

void CKGrpSquad::AdvanceChoreographyBy(float seconds) {
  const CKSquadStep* s = GetCurrentStep();
  CKChoreography* choreography = s != nullptr ? s->m_pChoreography : nullptr;
  const bool changed = choreography != nullptr && choreography->AdvanceBy(seconds);
  CKWalkBound bound;
  // The flag is written on each advance, to 0 as well as to 1, so it stands for the latest advance
  // only. It is set before the events fire, so their receivers already find it in the records.
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = hook->m_pNextHook)
    if (CKHkEnemy* enemy = SquadAsEnemy(hook))
      if (CKSquadMemberRecord* record = enemy->GetMemberRecord()) record->m_u8KeyChanged = changed ? 1 : 0;
  if (!changed) return;
  m_KeyChanged.Fire(this);
  // A change that lands on key 0 means the choreography has come round to its start.
  if (choreography->m_u8CurrentKey == 0) m_Looped.Fire(this);
}

// Gives a member the free placement of its type with the lowest rank and turns it into a world
// target. A member without a placement aims at the squad's own position.
void CKGrpSquad::AssignPlacement(CKHkEnemy* member) {
  CKSquadMemberRecord* r = member != nullptr ? member->GetMemberRecord() : nullptr;
  const CKSquadStep* s = GetCurrentStep();
  if (r == nullptr || s == nullptr || m_pMatrix == nullptr) return;
  CKChoreoKey* key = GetCurrentKey();
  const std::int32_t count = key != nullptr ? static_cast<std::int32_t>(key->m_Placements.size()) : 0;
  std::int32_t i = r->m_i32Slot;
  // 255 stands for "no placement yet". The search needs a strictly lower rank, so a placement of
  // rank 255 is not picked by it.
  std::uint32_t rank = 255;
  // The slot may date from an earlier key with more placements, hence the range test. The member's
  // own placement is freed first and marked again below if nothing better turns up.
  if (i >= 0 && i < count) {
    rank = key->m_Placements[i].m_u8Rank;
    key->m_Placements[i].m_u8Taken = 0;
  } else {
    i = -1;
  }
  // A member in mode 1 holds no placement: the one it had is already free, and rank 0 keeps the
  // search from starting.
  if (r->m_u8Mode == 1) {
    i = -1;
    rank = 0;
  }
  // Example: a member holds a place of rank 3, and places 0 and 5 are free, of its type and of
  // rank 1. The walk from the end takes 5 first, and 0 is then not strictly better, so it moves to
  // 5. Rank 0 cannot be beaten and ends the search.
  for (std::int32_t j = count - 1; j >= 0 && rank != 0; --j) {
    const CKChoreoPlacement& placement = key->m_Placements[j];
    if (placement.m_u8Taken == 0 && placement.m_u8EnemyType == r->m_u8EnemyType && placement.m_u8Rank < rank) {
      i = j;
      rank = placement.m_u8Rank;
    }
  }
  CKVector3 position = GetPosition();
  CKVector3 direction{m_pMatrix->at.x, m_pMatrix->at.y, m_pMatrix->at.z};
  if (i >= 0) {
    CKChoreoPlacement& placement = key->m_Placements[i];
    placement.m_u8Taken = 1;
    // Placements are stored relative to the squad matrix, so moving or turning the squad carries
    // the targets with it.
    m_pMatrix->TransformPoints(&position, &placement.m_vPosition, 1);
    if (s->m_u8MemberFacing == 0) m_pMatrix->TransformVectors(&direction, &placement.m_vDirection, 1);
  }
  // Facing 1 looks at leader 0 on the ground, or along +z when the leader is missing or straight
  // above. Facing 0 uses the placement's own direction, and other values keep the squad's at axis.
  if (s->m_u8MemberFacing == 1) {
    CKVector3 hero;
    direction = CKVector3{0.0f, 0.0f, 1.0f};
    if (SquadLinkLeaderPosition(0, &hero)) {
      CKVector3 d{hero.x - position.x, 0.0f, hero.z - position.z};
      if (d.x != 0.0f || d.z != 0.0f) {
        NormalizeVector3(&d);
        direction = d;
      }
    }
  }
  r->m_i32Slot = i;
  r->m_vTargetPosition = position;
  r->m_vTargetDirection = direction;
  const std::uint32_t keyFlags = key != nullptr ? key->m_u16Flags : 0;
  // Replaces the bits under the mask with those of the key and leaves the member's other flags
  // alone. Without a key the masked bits become 0.
  r->m_u32Flags = (r->m_u32Flags & ~CKSquadMemberRecord::kKeyFlagsMask) | (keyFlags & CKSquadMemberRecord::kKeyFlagsMask);
}

void CKGrpSquad::AssignAllMembers() {
  CKHkEnemy* members[kSquadMostMembers];
  const std::uint32_t n = SquadCollectMembers(m_pMembers, members, kSquadMostMembers);
  // The last enemy in the chain chooses first, so it gets the place when two members want the same
  // free one.
  for (std::uint32_t k = n; k-- > 0;) AssignPlacement(members[k]);
}

// ---- counts -------------------------------------------------------------------------------------------

std::int32_t CKGrpSquad::TotalOfType(std::uint32_t type) {
  // Counts enemies still on their way beside those present, so asking twice for a refill does not
  // bring in twice as many. With 2 present and 1 pending the total is 3.
  const CKSquadTypeCounters* c = Counters(type);
  if (c == nullptr) return 0;
  return static_cast<std::int8_t>(c->m_i8Present + c->m_i8Pending + c->m_i8Arriving + c->m_i8InTransfer);
}

std::int32_t CKGrpSquad::CountPlacementsOfType(std::uint32_t type) const {
  // Looks at the current key alone, so the number wanted can change whenever the choreography
  // moves on.
  const CKChoreoKey* key = GetCurrentKey();
  if (key == nullptr) return 0;
  std::int32_t n = 0;
  for (const CKChoreoPlacement& p : key->m_Placements)
    if (p.m_u8EnemyType == type) ++n;
  return n;
}

std::int32_t CKGrpSquad::MissingOfType(std::uint32_t type) {
  const std::int32_t missing = static_cast<std::int8_t>(CountPlacementsOfType(type) - TotalOfType(type));
  // A surplus counts as 0: 4 placements and a total of 3 give 1, a total of 5 gives 0.
  return missing > 0 ? missing : 0;
}

bool CKGrpSquad::HasPending() const {
  for (const CKSquadTypeCounters& c : m_Counters)
    if (c.m_i8Pending > 0) return true;
  return false;
}

// ---- bringing enemies in -----------------------------------------------------------------------------

CKHkEnemy* CKGrpSquad::SpawnMember(std::uint32_t type) {
  // Takes the first enemy from the pool of this type and makes it a member. Null when there is no
  // zone, entry or pool, or the pool's first hook is no enemy. Placing the enemy and counting it
  // are left to the caller.
  CKGrpFightZone* zone = GetFightZone();
  CKFightZoneEnemyType* entry = zone != nullptr ? zone->EnemyType(type) : nullptr;
  CKGrpPoolSquad* pool = entry != nullptr ? entry->m_pPool : nullptr;
  if (pool == nullptr) return nullptr;
  CKHkEnemy* enemy = SquadAsEnemy(pool->m_pMembers);
  if (enemy == nullptr) return nullptr;
  enemy->OnLeavePool();
  if (!SquadLinkMoveHook(enemy, this, pool)) {
    PC_LOG(Warn, kSquadLog, "squad: the pool's enemy would not join the squad");
    return nullptr;
  }
  SquadLinkSetAwake(enemy, true, this);
  enemy->m_pEnemyData = pool->GetEnemyData(entry->m_u8DataVariant);
  if (CKSquadMemberRecord* r = enemy->GetMemberRecord()) {
    r->m_u8EnemyType = static_cast<std::uint8_t>(type);
    // No placement yet, so the first AssignPlacement searches from scratch.
    r->m_i32Slot = -1;
    r->m_u32Flags = (r->m_u32Flags | 1u) & ~2u;
    // The squad's own pose serves as target until a placement is assigned, which for an enemy
    // brought in at a spawn point happens at the end of Update.
    r->m_vTargetPosition = GetPosition();
    r->m_vTargetDirection =
        m_pMatrix != nullptr ? CKVector3{m_pMatrix->at.x, m_pMatrix->at.y, m_pMatrix->at.z} : CKVector3{0.0f, 0.0f, 1.0f};
  }
  enemy->m_pSquad = this;
  SquadLinkFreezeNode(enemy->m_pNode, false);
  // Comes last, when the enemy already has its data, its record and its squad.
  enemy->EnterPlay();
  return enemy;
}

void CKGrpSquad::PlaceNewMember(CKHkEnemy* enemy) {
  if (enemy == nullptr) return;
  // The placement has to be chosen first, because PlaceAt reads the target that AssignPlacement
  // writes into the record.
  AssignPlacement(enemy);
  const CKSquadMemberRecord* r = enemy->GetMemberRecord();
  if (r != nullptr) enemy->PlaceAt(r->m_vTargetPosition, r->m_vTargetDirection, 0);
}

void CKGrpSquad::SpawnAll() {
  CKGrpFightZone* zone = GetFightZone();
  if (zone == nullptr) return;
  for (std::uint32_t t = 0; t < zone->GetEnemyTypeCount(); ++t) {
    CKSquadTypeCounters* c = Counters(t);
    // One enemy per placement of the current key, without regard to those already present;
    // RefillType is the call that tops up.
    const std::int32_t n = CountPlacementsOfType(t);
    for (std::int32_t k = 0; k < n; ++k) {
      // An exhausted type can supply no more, so waiting requests for it are dropped too.
      if (zone->IsTypeExhausted(t)) {
        if (c != nullptr) c->m_i8Pending = 0;
        break;
      }
      CKHkEnemy* enemy = SpawnMember(t);
      if (enemy == nullptr) {
        // What could not be spawned is left to SpawnPending: with 5 placements and a pool that
        // runs out at k = 3, 2 become pending.
        if (c != nullptr) AddCounter(&c->m_i8Pending, n - k);
        break;
      }
      PlaceNewMember(enemy);
      zone->CountRelease(t, 1);
      if (c != nullptr) AddCounter(&c->m_i8Present, 1);
    }
  }
}

void CKGrpSquad::SpawnPending() {
  CKGrpFightZone* zone = GetFightZone();
  if (zone == nullptr) return;
  for (std::uint32_t t = 0; t < m_Counters.size(); ++t) {
    CKSquadTypeCounters& c = m_Counters[t];
    // Taken as a copy because the loop lowers the pending count as it goes.
    const std::int32_t n = c.m_i8Pending;
    for (std::int32_t k = 0; k < n; ++k) {
      if (zone->IsTypeExhausted(t)) {
        c.m_i8Pending = 0;
        break;
      }
      CKHkEnemy* enemy = SpawnMember(t);
      // The rest stays pending and is tried again in the next Update.
      if (enemy == nullptr) break;
      // A spawn point of the zone is preferred. When the zone offers none, the enemy appears
      // directly at its placement.
      if (!zone->SpawnAtSpawnPoint(enemy)) PlaceNewMember(enemy);
      zone->CountRelease(t, 1);
      AddCounter(&c.m_i8Pending, -1);
      AddCounter(&c.m_i8Present, 1);
    }
  }
}

void CKGrpSquad::RefillType(std::uint32_t type) {
  CKSquadTypeCounters* c = Counters(type);
  if (c == nullptr) return;
  // Asks for the whole gap: 5 placements and a total of 3 add 2 pending. Nothing is spawned here;
  // SpawnPending does that.
  const std::int32_t total = TotalOfType(type);
  const std::int32_t places = CountPlacementsOfType(type);
  if (total < places) AddCounter(&c->m_i8Pending, places - total);
}

void CKGrpSquad::AddOneOfType(std::uint32_t type) {
  CKSquadTypeCounters* c = Counters(type);
  if (c == nullptr) return;
  // Closes the gap by a single enemy, and only if there is one.
  if (TotalOfType(type) < CountPlacementsOfType(type)) AddCounter(&c->m_i8Pending, 1);
}

void CKGrpSquad::ScheduleRefills() {
  const CKSquadStep* s = GetCurrentStep();
  CKGrpFightZone* zone = GetFightZone();
  // A negative list index means the step has no refills.
  if (s == nullptr || zone == nullptr || s->m_i8RefillList < 0) return;
  if (static_cast<std::uint32_t>(s->m_i8RefillList) >= m_RefillLists.size()) {
    SquadReportShortArray("refill list", static_cast<std::uint32_t>(s->m_i8RefillList));
    return;
  }
  const std::vector<CKSquadRefillRule>& rules = m_RefillLists[static_cast<std::uint32_t>(s->m_i8RefillList)];
  for (std::uint32_t t = 0; t < zone->GetEnemyTypeCount(); ++t) {
    if (t >= rules.size()) {
      SquadReportShortArray("refill rule", t);
      break;
    }
    const CKSquadRefillRule& rule = rules[t];
    // Kind 1 is due when the total has fallen to the rule's value or below: with a value of 2, a
    // total of 2 is due and 3 is not. Kind 2 is due as soon as one placement lacks an enemy. Other
    // kinds are not due at all.
    bool due = false;
    if (rule.m_u8Kind == 1)
      due = TotalOfType(t) <= rule.m_u8Value;
    else if (rule.m_u8Kind == 2)
      due = MissingOfType(t) > 0;
    if (!due) continue;
    const std::uint32_t level = zone->GetIntensityLevel();
    // Stays at kNever when the rule has no delay for this intensity level, so nothing is refilled.
    float d = CKSquadRefillRule::kNever;
    if (level < rule.m_Delays.size())
      d = rule.m_Delays[level];
    else
      SquadReportShortArray("intensity level", level);
    if (d > 0.0f && d < CKSquadRefillRule::kNever) {
      // One timer per type: calling this again while a type is waiting neither restarts nor
      // doubles its delay. A delay of 0 skips the timer and refills at once.
      const bool running = std::any_of(m_Timers.begin(), m_Timers.end(),
                                       [t](const CKSquadRefillTimer& timer) { return timer.m_u8Type == t; });
      if (!running) m_Timers.insert(m_Timers.begin(), CKSquadRefillTimer{rule.m_u8Kind, static_cast<std::uint8_t>(t), d});
    } else if (d != CKSquadRefillRule::kNever) {
      RefillType(t);
    }
  }
}

void CKGrpSquad::RunRefillTimers(float seconds) {
  for (std::size_t i = 0; i < m_Timers.size();) {
    CKSquadRefillTimer& timer = m_Timers[i];
    timer.m_fSecondsLeft -= seconds;
    if (timer.m_fSecondsLeft > 0.0f) {
      ++i;
      continue;
    }
    // Copied before the erase, which makes the reference to the timer invalid. The index is not
    // raised afterwards, because the next timer has moved into this place.
    const CKSquadRefillTimer due = timer;
    m_Timers.erase(m_Timers.begin() + static_cast<std::ptrdiff_t>(i));
    // When the time is up, kind 1 fills the whole gap and kind 2 adds a single enemy. Both look at
    // the counts of this moment, so a gap closed in the meantime adds nothing.
    if (due.m_u8Kind == 1)
      RefillType(due.m_u8Type);
    else if (due.m_u8Kind == 2)
      AddOneOfType(due.m_u8Type);
  }
}

// ---- letting enemies go ----------------------------------------------------------------------------------

void CKGrpSquad::ProcessDepartures() {
  CKGrpFightZone* zone = GetFightZone();
  CKWalkBound bound;
  CKHook* next = nullptr;
  for (CKHook* hook = m_pMembers; hook != nullptr && bound.Step(); hook = next) {
    // Read before the member is handled, since ReleaseMember moves it into another chain.
    next = hook->m_pNextHook;
    CKHkEnemy* member = SquadAsEnemy(hook);
    if (member == nullptr || (member->m_u32LifeFlags & CKHkEnemy::kLifeStopped) == 0) continue;
    // A departure takes two passes. The first reports it, lowers the count and sets kLifeHandled;
    // the next one finds that flag and sends the member back to its pool.
    if (member->m_u32LifeFlags & CKHkEnemy::kLifeHandled) {
      ReleaseMember(member);
      continue;
    }
    CKSquadMemberRecord* r = member->GetMemberRecord();
    const std::uint32_t type = r != nullptr ? r->m_u8EnemyType : 0;
    const bool killed = (member->m_u32LifeFlags & CKHkEnemy::kLifeDoomed) != 0;
    if (killed) {
      m_MemberKilled.Fire(this);
      if (zone != nullptr) zone->m_MemberKilled.Fire(zone);
    } else if (zone != nullptr) {
      // A member that left without being killed is given back to the zone's release count, which
      // does not go below 0. A killed one stays counted as released.
      if (CKFightZoneEnemyType* entry = zone->EnemyType(type); entry != nullptr && entry->m_u16Released > 0)
        --entry->m_u16Released;
    }
    // The enemy group hears of the departure while a lost member is still told from a killed one.
    SquadLinkEnemyRemoved(member);
    if (!killed) member->m_u32LifeFlags |= CKHkEnemy::kLifeDoomed;
    // Marks that the present count has been lowered, so ReleaseAll does not lower it a second
    // time.
    member->m_u32LifeFlags |= CKHkEnemy::kLifeHandled;
    SquadLinkFreezeNode(member->m_pNode, true);
    if (CKSquadTypeCounters* c = Counters(type)) AddCounter(&c->m_i8Present, -1);
  }
}

// Sends a member back to its pool. It leaves the counters alone, so callers must have lowered the
// present count before.
void CKGrpSquad::ReleaseMember(CKHkEnemy* member) {
  if (member == nullptr) return;
  CKSquadMemberRecord* r = member->GetMemberRecord();
  CKChoreoKey* key = GetCurrentKey();
  // The slot may be -1 or come from a longer key, so it is checked against the current one before
  // the placement is freed.
  if (r != nullptr && r->m_i32Slot >= 0 && key != nullptr &&
      static_cast<std::uint32_t>(r->m_i32Slot) < key->m_Placements.size())
    key->m_Placements[static_cast<std::uint32_t>(r->m_i32Slot)].m_u8Taken = 0;
  // Called while the member still has its squad and data; both are cleared further down.
  member->LeavePlay();
  CKGrpFightZone* zone = GetFightZone();
  CKFightZoneEnemyType* entry = zone != nullptr && r != nullptr ? zone->EnemyType(r->m_u8EnemyType) : nullptr;
  CKGrpPoolSquad* pool = entry != nullptr ? entry->m_pPool : nullptr;
  if (pool != nullptr && SquadLinkMoveHook(member, pool, this)) {
    SquadLinkSetAwake(member, false, pool);
  } else {
    PC_LOG(Warn, kSquadLog, "squad: a member has no pool to go back to, it stays asleep in its squad");
    SquadLinkSetAwake(member, false, nullptr);
  }
  member->m_pEnemyData = nullptr;
  member->m_pSquad = nullptr;
  member->m_u32LifeFlags |= CKHkEnemy::kLifeDoomed;
  SquadLinkFreezeNode(member->m_pNode, true);
  // Comes last, once the member is asleep and no longer points to this squad.
  member->OnReleased();
}

void CKGrpSquad::ReleaseSlot(std::uint32_t slot) {
  CKChoreoKey* key = GetCurrentKey();
  // Frees the placement alone; a member whose record still names this slot is not changed.
  if (key != nullptr && slot < key->m_Placements.size()) key->m_Placements[slot].m_u8Taken = 0;
}

void CKGrpSquad::ReleaseAll() {
  // The members are gathered first, because releasing one changes the chain that a direct walk
  // would follow.
  CKHkEnemy* members[kSquadMostMembers];
  const std::uint32_t n = SquadCollectMembers(m_pMembers, members, kSquadMostMembers);
  for (std::uint32_t k = 0; k < n; ++k) {
    CKHkEnemy* member = members[k];
    // A handled member was already taken off the count by ProcessDepartures.
    if ((member->m_u32LifeFlags & CKHkEnemy::kLifeHandled) == 0) {
      const CKSquadMemberRecord* r = member->GetMemberRecord();
      if (CKSquadTypeCounters* c = Counters(r != nullptr ? r->m_u8EnemyType : 0)) AddCounter(&c->m_i8Present, -1);
    }
    ReleaseMember(member);
  }
}
