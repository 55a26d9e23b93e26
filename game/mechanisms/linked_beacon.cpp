/*
 * Runs a beacon that takes a hero, brings him to its position, plays speech and animation
 * sequences on him and then lets him go, perhaps to a linked beacon. A beacon without kTakeHero
 * leaves the hero free and goes straight to its steps. Update retries put-off captures and
 * releases, runs the triggers, and then either drives the held hero or tests whether he may be
 * captured. The methods share m_u32Flags and m_i32StepIndex, where -1 stands for the start
 * sequence and 0 upwards for the listed steps. OnStart must have found the hero first, since
 * without one neither Update nor Capture does anything.
 */
#include "game/mechanisms/linked_beacon.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_sector.h"
#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "fx/input_icon.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/bind_request.h"
#include "input_logic/detector.h"
#include "physics/navigation/path_graph.h"
#include "physics/navigation/srv_path_finding.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kLinkedBeaconLog = "mechanisms";
meca::LogNumberCount g_LinkedBeaconLogCount;

// Without a frame the time is 0, so callers need not test for a missing clock.
float LinkedBeaconTime(const CKClock* frame) { return frame ? frame->GetGameTime() : 0.0f; }
float LinkedBeaconStep(const CKClock* frame) { return frame ? frame->GetFrameLength() : 0.0f; }

// The game clock's frame, for the messages and deactivations that release outside an update.
CKClock* LinkedBeaconGameFrame() {
  CKGameClock* clock = g_pYellowPages ? g_pYellowPages->m_pGameClock : nullptr;
  return clock ? clock->GetClock() : nullptr;
}

// Height is left out and the result stays squared, so callers compare it with a squared radius and
// save the root.
float LinkedBeaconFlatDistance2(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dz = a.z - b.z;
  return dx * dx + dz * dz;
}

// Unit direction on the ground plane: from the origin to (3, 5, 4) the length is 5 and the result
// (0.6, 0, 0.8). Points one above the other give a zero vector, because the division is skipped.
CKVector3 LinkedBeaconFlatDirection(const CKVector3& from, const CKVector3& to) {
  CKVector3 d{to.x - from.x, 0.0f, to.z - from.z};
  const float length = std::sqrt(d.x * d.x + d.z * d.z);
  if (length > 0.0f) d = CKVector3{d.x / length, 0.0f, d.z / length};
  return d;
}

// A walk along one kind of link that meets every beacon once: a chain read from a level may
// loop back on itself.
class LinkedBeaconWalk {
 public:
  // True the first time `beacon` is met.
  bool Visit(const CKHkLinkedBeacon* beacon) {
    if (std::find(m_Seen.begin(), m_Seen.end(), beacon) != m_Seen.end()) return false;
    m_Seen.push_back(beacon);
    return true;
  }

 private:
  // Beacons met so far, searched from the front on each visit, which suits short chains.
  std::vector<const CKHkLinkedBeacon*> m_Seen;
};

}  // namespace

// ---------------------------------------------------------------- step sequence

void CKLinkedBeaconSeq::ReleaseData() {
  // Load calls this before it reads, so steps from an earlier load are freed rather than
  // overwritten.
  if (m_pAnimations) m_pAnimations->ReleaseData();
  FreeMemory(m_pSteps);
  m_pSteps = nullptr;
  m_u32StepCount = 0;
}

std::int32_t CKLinkedBeaconSeq::Reset(std::uint32_t mode) {
  if (m_pAnimations) m_pAnimations->Reset(mode);
  if (m_pSpeech) m_pSpeech->Reset(mode);
  return 1;
}

std::int32_t CKLinkedBeaconSeq::Load(CKStream* stream, std::uint32_t mode) {
  ReleaseData();
  std::uint32_t count = 0;
  // The order of the reads is the layout of the record. The first read that fails stops the rest,
  // and ok then keeps the step block from being read.
  bool ok = stream->ReadValue(&m_u8Loop) && stream->ReadValue(&m_fTimeLimit) && stream->ReadCount(&count, kStepBytes) &&
            stream->ReadValue(&m_u8FollowSpeech) && stream->ReadValue(&m_u8NoSpeechWait);
  if (ok && count > 0) {
    m_pSteps = static_cast<Step*>(AllocMemory(sizeof(Step) * count));
    ok = m_pSteps != nullptr;
    for (std::uint32_t i = 0; ok && i < count; ++i) {
      // The block comes as raw memory, so each entry gets its default values before the stream
      // fills it.
      m_pSteps[i] = Step{};
      ok = stream->ReadValue(&m_pSteps[i].m_u8Timed) && stream->ReadValue(&m_pSteps[i].m_fDuration);
    }
    // The count is set once every step has been read, so it does not cover half-filled entries.
    if (ok) m_u32StepCount = count;
  }
  if (ok && mode == kModeLevel)
    ok = stream->ReadObjectRef(&m_pSpeech) >= 4 && stream->ReadObjectRef(&m_pAnimations) >= 4;
  if (ok) return 1;
  PC_LOG(Error, kLinkedBeaconLog, "linked beacon sequence: record ends early at %d", stream->Tell());
  // The references are read after the count was set, so a failure there has to drop the steps and
  // the count together.
  FreeMemory(m_pSteps);
  m_pSteps = nullptr;
  m_u32StepCount = 0;
  return 0;
}

// Null when there is no dictionary or the referenced object is of another kind. The reference
// comes from level data, so its kind is tested before use.
GfxAnimation* CKLinkedBeaconSeq::GetAnimation(std::uint32_t index) const {
  if (m_pAnimations == nullptr || !m_pAnimations->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  return m_pAnimations->GetAnimation(0, index);
}

// ---------------------------------------------------------------- loading and life

void CKHkLinkedBeacon::FreeStepsAndTriggers() {
  // Frees the array of step pointers, not the sequences they point to. Both counts go to 0 with
  // their arrays, so the trigger loops and CurrentSequence cannot index freed memory.
  FreeMemory(m_ppSteps);
  m_ppSteps = nullptr;
  m_u32StepCount = 0;
  FreeMemory(m_pTriggers);
  m_pTriggers = nullptr;
  m_u32TriggerCount = 0;
}

void CKHkLinkedBeacon::ReleaseData() {
  // A held hero was let go when the beacon's sector went (the hero's OnOwnerDeactivated), and the
  // icon node goes with the level: either may already be gone, so neither is touched here.
  Clear();
  m_pIconNode = nullptr;
  FreeStepsAndTriggers();
  m_CapturedList.Clear();
  m_AbortedList.Clear();
  m_ReleasedList.Clear();
  m_SequenceDoneList.Clear();
  m_ArrivedList.Clear();
  // With no hero, Update returns at its first test, so the freed lists and triggers are not used
  // from there.
  m_pHero = nullptr;
  m_pCurrentSpeech = nullptr;
}

std::int32_t CKHkLinkedBeacon::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // In the other modes the record is the hook's part alone, and reading on would eat into the next
  // record.
  if (mode != kModeLevel) return 1;
  m_LogNumber.Take(g_LinkedBeaconLogCount);
  FreeStepsAndTriggers();
  bool ok = stream->ReadValue(&m_vPosition.x) && stream->ReadValue(&m_vPosition.y) &&
            stream->ReadValue(&m_vPosition.z) && stream->ReadValue(&m_vFacing.x) && stream->ReadValue(&m_vFacing.y) &&
            stream->ReadValue(&m_vFacing.z) && stream->ReadValue(&m_fHoldTimeLimit) &&
            stream->ReadValue(&m_u8HeroIndex) && stream->ReadValue(&m_u8MoveMode) &&
            stream->ReadObjectRef(&m_pFarLink) >= 4 && stream->ReadObjectRef(&m_pNearLink) >= 4 &&
            stream->ReadValue(&m_fCaptureRadius) && stream->ReadValue(&m_fNearRadius) &&
            stream->ReadValue(&m_fFarRadius) && stream->ReadValue(&m_fConeAngle) && stream->ReadValue(&m_fChance) &&
            m_CapturedList.Load(stream, mode) == 1 && m_AbortedList.Load(stream, mode) == 1 &&
            m_ReleasedList.Load(stream, mode) == 1 && m_SequenceDoneList.Load(stream, mode) == 1 &&
            m_ArrivedList.Load(stream, mode) == 1 && stream->ReadObjectRef(&m_pCameraSector) >= 4;
  // These three fields are in the stream for beacons with kTakeHero alone. The others get defaults
  // here, and reading the fields for them would shift every field that follows.
  m_pStartSequence = nullptr;
  m_u8StartLoopCount = 0;
  m_fArrivalAnimDistance = 0.8f;
  if (ok && (m_u32Flags & kTakeHero))
    ok = stream->ReadObjectRef(&m_pStartSequence) >= 4 && stream->ReadValue(&m_u8StartLoopCount) &&
         stream->ReadValue(&m_fArrivalAnimDistance);
  std::uint32_t steps = 0;
  ok = ok && stream->ReadCount(&steps, 4);
  if (ok && steps > 0) {
    m_ppSteps = static_cast<CKLinkedBeaconSeq**>(AllocMemory(sizeof(CKLinkedBeaconSeq*) * steps));
    ok = m_ppSteps != nullptr;
    for (std::uint32_t i = 0; ok && i < steps; ++i) {
      // Each pointer is cleared before its read, so a read that fails does not leave a wild value
      // in the array.
      m_ppSteps[i] = nullptr;
      ok = stream->ReadObjectRef(&m_ppSteps[i]) >= 4;
    }
    if (ok) m_u32StepCount = steps;
  }
  std::uint32_t triggers = 0;
  ok = ok && stream->ReadCount(&triggers, kTriggerBytes);
  if (ok && triggers > 0) {
    m_pTriggers = static_cast<Trigger*>(AllocMemory(sizeof(Trigger) * triggers));
    ok = m_pTriggers != nullptr;
    for (std::uint32_t i = 0; ok && i < triggers; ++i) {
      Trigger& t = m_pTriggers[i];
      t = Trigger{};
      // On disk the leader state comes before the hero index.
      ok = stream->ReadObjectRef(&t.m_pDetector) >= 4 && stream->ReadValue(&t.m_u8Kind) &&
           stream->ReadValue(&t.m_u8LeaderState) && stream->ReadValue(&t.m_u8HeroIndex) &&
           stream->ReadValue(&t.m_u8Action) && stream->ReadValue(&t.m_u8Parameter);
    }
    // As with the steps, the count is published after the last entry is complete; Update and
    // ResetRunState loop up to it.
    if (ok) m_u32TriggerCount = triggers;
  }
  ok = ok && stream->ReadValue(&m_u8Priority) && stream->ReadValue(&m_fMoveValue) &&
       stream->ReadValue(&m_u8PathMode) && stream->ReadValue(&m_vLookAt.x) && stream->ReadValue(&m_vLookAt.y) &&
       stream->ReadValue(&m_vLookAt.z) && stream->ReadValue(&m_fArrivalRadius) &&
       stream->ReadObjectRef(&m_pIconData) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4;
  // A broken record leaves a beacon without steps or triggers that Capture refuses, whatever its
  // enabled flag says.
  if (!ok) {
    PC_LOG(Error, kLinkedBeaconLog, "linked beacon %u: record ends early at %d", m_LogNumber.Get(), stream->Tell());
    FreeStepsAndTriggers();
    m_u8CanCapture = 0;
    return 0;
  }
  m_u8CanCapture = 1;
  // Without kTakeHero, Capture begins at step 0, so an empty step list would leave nothing to run.
  // The load still succeeds: the beacon stays in its chain and passes enable and disable on.
  if (!(m_u32Flags & kTakeHero) && m_u32StepCount == 0) {
    PC_LOG(Warn, kLinkedBeaconLog, "linked beacon %u: runs steps without taking the hero and has none: never captures",
           m_LogNumber.Get());
    m_u8CanCapture = 0;
  }
  if ((m_u32Flags & kStartAnimations) && m_pStartSequence == nullptr) {
    PC_LOG(Warn, kLinkedBeaconLog, "linked beacon %u: start animations without a start sequence: never captures",
           m_LogNumber.Get());
    m_u8CanCapture = 0;
  }
  return 1;
}

// The five event lists belong to this class, so they are finished here and not by the base. One
// list that fails turns the whole result into 0.
std::int32_t CKHkLinkedBeacon::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  if (m_CapturedList.AfterLoad(mode) != 1 || m_AbortedList.AfterLoad(mode) != 1 ||
      m_ReleasedList.AfterLoad(mode) != 1 || m_SequenceDoneList.AfterLoad(mode) != 1 ||
      m_ArrivedList.AfterLoad(mode) != 1)
    return 0;
  return result;
}

// Flag 0 enables in any case, another value just with kEnableOnRestart. Nothing is cleared here,
// so without that flag a beacon switched off earlier stays off.
void CKHkLinkedBeacon::OnPlayStart(std::uint32_t flag) {
  if (flag == 0 || (m_u32Flags & kEnableOnRestart)) m_u32Flags |= kEnabled;
}

// 0 means the condition was bound here. From the base, 2 is passed on and any other answer becomes
// 1.
std::int32_t CKHkLinkedBeacon::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  if (request != nullptr && flag == 0) {
    if (request->m_u32ConditionId == kConditionStep) {
      request->BindIntGetter(this, static_cast<CKIntGetter>(&CKHkLinkedBeacon::GetStepCondition));
      return 0;
    }
    if (request->m_u32ConditionId == kConditionArrived) {
      request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKHkLinkedBeacon::GetArrivedCondition));
      return 0;
    }
  }
  return CKHkMeca::BindCondition(request, flag) == 2 ? 2 : 1;
}

// Gives the current step counted from 1, 0 for the start sequence and -1 while inactive.
// kStepCounted holds the number back after a step change: going from step index 0 to 1 still gives
// 1 + 1 - 1 = 1, and 2 once UpdateHeld clears the flag because the new sequence is running.
std::int32_t CKHkLinkedBeacon::GetStepCondition(std::uint32_t argument) {
  (void)argument;
  if (!IsActive()) return -1;
  return m_i32StepIndex + 1 - ((m_u32Flags & kStepCounted) ? 1 : 0);
}

void CKHkLinkedBeacon::OnStart() {
  m_pHero = nullptr;
  // The hero index comes from the level: only an index the team holds names a hero.
  if (CKGrpHero* team = ZoneHeroTeam(); team != nullptr && m_u8HeroIndex < team->GetHeroCount())
    m_pHero = team->GetHero(m_u8HeroIndex);
  else if (team != nullptr)
    PC_LOG(Warn, kLinkedBeaconLog, "linked beacon %u: hero %u is not in the team", m_LogNumber.Get(),
           m_u8HeroIndex);
  m_pIconNode = nullptr;
  OnRestart();
}

// Undoes a capture directly instead of through Release, so the released list does not fire, no
// linked beacon takes over and a speech that cannot be cut does not hold things up. This must come
// before ResetRunState, which clears the active flag tested here.
void CKHkLinkedBeacon::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  if (IsActive()) {
    SetCameraSectorOn(false);
    StopArrivalSound();
    StopSpeech();
    if (m_pHero != nullptr && m_pHero->GetAttachedObject() == this) m_pHero->DetachFromObject();
    HideIcon();
  }
  ResetRunState();
}

// Leaves kEnabled as it is. Arming the beacon lets it take a hero who already stands in the zone,
// and a last state of 0 makes a detector that is already inside count as newly entered.
void CKHkLinkedBeacon::ResetRunState() {
  m_u32Flags &= ~(kActive | kArrived | kLeaveNear | kLeaveFar | kCapturePending | kReleasePending | kSpeechWait);
  m_u32Flags |= kArmed;
  m_pCurrentSpeech = nullptr;
  m_i32PathRequest = -1;
  for (std::uint32_t i = 0; i < m_u32TriggerCount; ++i) m_pTriggers[i].m_u8LastState = 0;
}

void CKHkLinkedBeacon::Activate() {
  CKHkMeca::Activate();
  ResetRunState();
}

// The speech is stopped first because Release would otherwise wait for it, and the leave flags are
// cleared so that Release does not hand the hero to a linked beacon.
void CKHkLinkedBeacon::Deactivate() {
  CKHkMeca::Deactivate();
  if (!IsActive()) return;
  StopSpeech();
  m_u32Flags &= ~(kLeaveNear | kLeaveFar);
  Release(LinkedBeaconGameFrame());
}

// Each direction has its own setting, so switching on may disable the beacon and switching off may
// enable it.
void CKHkLinkedBeacon::Toggle(bool on) { SetEnabled(on ? (m_u32Flags & kToggleOnEnables) != 0 : (m_u32Flags & kToggleOffEnables) != 0); }

void CKHkLinkedBeacon::SetEnabled(bool on) { m_u32Flags = on ? (m_u32Flags | kEnabled) : (m_u32Flags & ~kEnabled); }

// ---------------------------------------------------------------- messages

std::int32_t CKHkLinkedBeacon::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t base = CKHkMeca::HandleMessage(messageId, payload);
  // An answer of 2 or 3 from the base ends the handling, and the beacon's own commands are not
  // looked at.
  if (base == 2 || base == 3) return base;
  CKClock* frame = LinkedBeaconGameFrame();
  switch (messageId) {
    case kMsgLeave:
      // A plain leave hands over to nobody. The recapture is marked after Release, which clears
      // kCapturePending, and Update then tries it on a later frame.
      m_u32Flags &= ~(kLeaveNear | kLeaveFar);
      StopSpeech();
      Release(frame);
      if (m_u32Flags & kRecaptureAfterLeave) m_u32Flags |= kCapturePending;
      break;
    case kMsgCapture:
      if (!IsActive() && HeroIsLeader() == ServesLeader()) Capture(frame);
      break;
    case kMsgRelease:
      // A capture still waiting is dropped too, or the next Update could take the hero straight
      // back.
      m_u32Flags &= ~kCapturePending;
      if (IsActive()) Release(frame);
      break;
    case kMsgNextStep:
      if (IsActive()) NextStep(frame, true);
      break;
    case kMsgLeaveNear:
      // Also works on an inactive beacon: Release then skips the letting go and goes directly to
      // the hand-over.
      m_u32Flags |= kLeaveNear;
      Release(frame);
      break;
    case kMsgLeaveFar:
      m_u32Flags |= kLeaveFar;
      Release(frame);
      break;
    case kMsgAbort:
      Abort(frame);
      break;
    case kMsgChainDisable:
      ChainDisable(frame);
      break;
    case kMsgEnable:
      SetEnabled(true);
      break;
    case kMsgChainEnable:
      ChainEnable();
      break;
    case kMsgSwitch: {
      // Only the action matters to the switch, so a default trigger is enough to share the code in
      // RunAction.
      Trigger trigger;
      trigger.m_u8Action = kActSwitch;
      RunAction(trigger, frame);
      break;
    }
    case kMsgGoToStep: {
      // Steps are counted from 1 here, so a missing payload gives 0 and is refused, as is a number
      // beyond the list.
      const std::uint32_t n = payload ? *static_cast<const std::uint32_t*>(payload) : 0;
      if (!IsActive() || n < 1 || n > m_u32StepCount) break;
      if (m_i32StepIndex == -1) {
        // During the start sequence the jump is kept for later: n = 3 stores 2, which UpdateHeld
        // takes up when the start sequence is done. n = 1 stores 0, which UpdateHeld ignores, but
        // its normal advance from -1 to 0 reaches the same step.
        m_i32PendingStep = static_cast<std::int32_t>(n) - 1;
      } else {
        m_i32StepIndex = static_cast<std::int32_t>(n) - 1;
        StartStep(frame);
      }
      break;
    }
    default:
      return base;
  }
  return CombineMessageResults(base, 0);
}

// Carries out what a trigger asks for, under the same conditions as the matching message. The
// trigger loop in Update has already dropped the actions that do not fit the active state, but the
// switch message comes here directly, so the tests are repeated.
void CKHkLinkedBeacon::RunAction(const Trigger& trigger, CKClock* frame) {
  switch (trigger.m_u8Action) {
    case kActCapture:
      if (!IsActive() && HeroIsLeader() == ServesLeader()) Capture(frame);
      break;
    case kActLeaveNear:
      m_u32Flags |= kLeaveNear;
      Release(frame);
      break;
    case kActLeaveFar:
      m_u32Flags |= kLeaveFar;
      Release(frame);
      break;
    case kActNextStep:
      if (IsActive()) NextStep(frame, true);
      break;
    case kActRelease:
      m_u32Flags &= ~kCapturePending;
      if (IsActive()) Release(frame);
      break;
    case kActAbort:
      Abort(frame);
      break;
    case kActChainDisable:
      ChainDisable(frame);
      break;
    case kActEnable:
      SetEnabled(true);
      break;
    case kActChainEnable:
      ChainEnable();
      break;
    case kActSwitch:
      if (IsActive() || !IsEnabled()) break;
      if (m_pHero != nullptr) {
        CKObject* holder = m_pHero->GetAttachedObject();
        if (holder != nullptr && holder != this && holder->GetClassId() == GetClassId() &&
            holder->IsKindOf(CKHkLinkedBeacon::kTypeId)) {
          // The holder may put its release off until its speech can be cut. Capture below then
          // fails because the hero is still attached, and this flag makes Update try again until
          // he is free.
          m_u32Flags |= kCapturePending;
          static_cast<CKHkLinkedBeacon*>(holder)->Release(frame);
        }
      }
      Capture(frame);
      break;
    case kActGoToStep: {
      // The parameter counts from 1, with 0 for the start sequence: 2 gives index 1. Asking for
      // the step already running does nothing, so a trigger that acts on every frame does not
      // restart it.
      const std::int32_t index = static_cast<std::int32_t>(trigger.m_u8Parameter) - 1;
      // The parameter comes from the level: only the start sequence (0) or a listed step.
      if (index + 1 == m_i32StepIndex + 1 || index >= static_cast<std::int32_t>(m_u32StepCount)) break;
      m_i32StepIndex = index;
      StartStep(frame);
      break;
    }
    default:
      break;
  }
}

// From the last of three steps, index 2, the next would be 3: a looping beacon goes back to 0,
// another leaves towards its near link if leaveAtEnd is set and otherwise stays where it is. From
// the start sequence the next step is 0.
void CKHkLinkedBeacon::NextStep(CKClock* frame, bool leaveAtEnd) {
  std::int32_t index = m_i32StepIndex + 1;
  if (index >= static_cast<std::int32_t>(m_u32StepCount)) {
    if ((m_u32Flags & kLoopSteps) && m_u32StepCount > 0) {
      index = 0;
    } else {
      if (leaveAtEnd) {
        m_u32Flags |= kLeaveNear;
        Release(frame);
      }
      return;
    }
  }
  m_i32StepIndex = index;
  StartStep(frame);
}

// The aborted list fires while the beacon is still active. Disabling it does not stop a release
// that was put off, since Update keeps running an active beacon even when disabled.
void CKHkLinkedBeacon::Abort(CKClock* frame) {
  if (IsActive()) {
    m_AbortedList.Fire(this);
    Release(frame);
  }
  SetEnabled(false);
}

// Goes from this beacon along the far links, then along the near ones. With A near, this one B and
// C far, the order is B, C, A. Both loops share one walk, so in a ring no beacon is aborted twice.
void CKHkLinkedBeacon::ChainDisable(CKClock* frame) {
  LinkedBeaconWalk walk;
  for (CKHkLinkedBeacon* b = this; b != nullptr && walk.Visit(b); b = b->m_pFarLink) b->Abort(frame);
  for (CKHkLinkedBeacon* b = m_pNearLink; b != nullptr && walk.Visit(b); b = b->m_pNearLink) b->Abort(frame);
}

void CKHkLinkedBeacon::ChainEnable() {
  LinkedBeaconWalk walk;
  for (CKHkLinkedBeacon* b = this; b != nullptr && walk.Visit(b); b = b->m_pFarLink) b->SetEnabled(true);
  for (CKHkLinkedBeacon* b = m_pNearLink; b != nullptr && walk.Visit(b); b = b->m_pNearLink) b->SetEnabled(true);
}

// ---------------------------------------------------------------- the frame

bool CKHkLinkedBeacon::TriggerActs(Trigger& trigger, bool entered, bool inside, bool left) {
  // Says whether the trigger acts on this frame and keeps the last known side in m_u8LastState.
  // The stored side covers edges the detector reported while the trigger was being skipped: inside
  // with a last state of 0 counts as an entry.
  if (entered || (inside && trigger.m_u8LastState == 0)) {
    trigger.m_u8LastState = 1;
    return trigger.m_u8Kind == kOnEnter;
  }
  if (left) {
    trigger.m_u8LastState = 0;
    return trigger.m_u8Kind == kOnLeave;
  }
  if (inside) {
    trigger.m_u8LastState = 1;
    return trigger.m_u8Kind == kWhileInside;
  }
  // The detector reports nothing, so the hero is outside. A last state of 1 means the leaving was
  // missed and counts as a leave now; from the next frame on it is plain outside.
  const bool acts = trigger.m_u8LastState == 1 ? trigger.m_u8Kind == kOnLeave : trigger.m_u8Kind == kWhileOutside;
  trigger.m_u8LastState = 0;
  return acts;
}

// `d` runs from the beacon to the hero and `k` is its squared length. The cone opens opposite to
// m_vFacing, which is taken to be of unit length: for a 90 degree cone the dot product must be
// below -cos 45 = -0.707. Closer than 0.25 (0.0625 squared) the direction says little and the test
// passes.
bool CKHkLinkedBeacon::InCone(const CKVector3& d, float k) const {
  if (m_fConeAngle >= 360.0f || k < 0.0625f) return true;
  const float length = std::sqrt(k);
  const float dot = (d.x * m_vFacing.x + d.y * m_vFacing.y + d.z * m_vFacing.z) / length;
  constexpr float kDegrees = 3.14159265358979f / 180.0f;
  return -std::cos(m_fConeAngle * 0.5f * kDegrees) > dot;
}

bool CKHkLinkedBeacon::HeroIsLeader() const { return m_pHero != nullptr && m_pHero->IsLeader(); }

void CKHkLinkedBeacon::Update(CKClock* frame) {
  // An active beacon is updated even when disabled, so that a hero it holds is still led and
  // released.
  if (!(IsActive() || IsEnabled()) || m_pHero == nullptr) return;
  if (m_u32Flags & kCapturePending)
    Capture(frame);
  else if (m_u32Flags & kReleasePending)
    Release(frame);

  CKGrpHero* team = ZoneHeroTeam();
  for (std::uint32_t i = 0; i < m_u32TriggerCount; ++i) {
    Trigger& trigger = m_pTriggers[i];
    // A trigger bound to one hero works while he is in the team and his leader state matches.
    // Otherwise its last state is cleared, so that when it applies again, a detector already
    // inside counts as an entry.
    if (trigger.m_u8HeroIndex < kAnyHero) {
      CKHkHero* hero = team && trigger.m_u8HeroIndex < team->GetHeroCount() ? team->GetHero(trigger.m_u8HeroIndex)
                                                                            : nullptr;
      if (hero == nullptr || hero->IsLeader() != (trigger.m_u8LeaderState != 0)) {
        trigger.m_u8LastState = 0;
        continue;
      }
    }
    // Actions that make no sense in the present state are skipped before the detector is asked.
    // The state is read anew for each trigger because an earlier one may have captured or released
    // the hero.
    const std::uint8_t action = trigger.m_u8Action;
    if (IsActive() ? (action == kActCapture || action == kActSwitch)
                   : (action == kActLeaveNear || action == kActLeaveFar || action == kActNextStep ||
                      action == kActRelease || action == kActGoToStep))
      continue;
    if (trigger.m_pDetector == nullptr) continue;
    // Detect has to come before the three state queries, which read its outcome.
    trigger.m_pDetector->Detect();
    const bool entered = trigger.m_pDetector->IsInState(CKDetectorBase::kStateEntered);
    const bool inside = trigger.m_pDetector->IsInState(CKDetectorBase::kStateInside);
    const bool left = trigger.m_pDetector->IsInState(CKDetectorBase::kStateLeft);
    if (TriggerActs(trigger, entered, inside, left)) RunAction(trigger, frame);
  }

  // Asked again after the triggers, so a beacon captured by one of them is driven on this same
  // frame.
  if (IsActive()) {
    UpdateHeld(frame);
    return;
  }
  if (!IsEnabled() || m_pHero == nullptr) return;
  const CKVector3* at = m_pHero->GetPosition();
  if (at == nullptr) return;
  const CKVector3 d{at->x - m_vPosition.x, at->y - m_vPosition.y, at->z - m_vPosition.z};
  const float k = d.x * d.x + d.y * d.y + d.z * d.z;
  const bool inZone = HeroIsLeader() == ServesLeader() && k <= m_fCaptureRadius * m_fCaptureRadius && InCone(d, k);
  // Capture and a lost draw both disarm the beacon. It is armed again once the hero is out of the
  // zone, so a hero just released is not taken back while he still stands there.
  if (!(m_u32Flags & kArmed)) {
    if (!inZone) m_u32Flags |= kArmed;
    return;
  }
  if (!inZone) return;
  if (m_fChance != 100.0f) {
    // A draw of 16384 gives about 50.0, which is refused at a chance of 40 and accepted at 60. A
    // lost draw disarms the beacon, or it would be repeated on each frame until it succeeded.
    const float v = static_cast<float>(RandomInt() & 0xFFFF) * 3.0518509e-05f * 100.0f;
    if (v > m_fChance) {
      m_u32Flags &= ~kArmed;
      return;
    }
  }
  Capture(frame);
}

void CKHkLinkedBeacon::UpdateHeld(CKClock* frame) {
  CKHkHero* hero = m_pHero;
  if (m_u32Flags & kRefreshIcon) RefreshIcon();
  if (IsArrived()) {
    if (m_u32Flags & kIconOnHero) RefreshIcon();
  } else if ((m_u32Flags & kApproachDuringStart) && m_i32StartPhase == 0) {
    // The hero is held in place by his opening animation, so the path serves to turn him towards
    // its next waypoint and not to move him.
    CKSrvPathFinding* paths = CKSrvPathFinding::Get();
    if (m_i32PathRequest >= 0 && paths != nullptr) {
      std::uint16_t node = 0;
      // Starts as the beacon's own position, so if no waypoint is written the hero turns to the
      // beacon.
      CKVector3 point = m_vPosition;
      const std::uint32_t state = paths->NextWaypoint(static_cast<std::uint8_t>(m_i32PathRequest), &node, &point);
      // On this bit the request slot is given back and forgotten, so it is not released twice.
      if (state & 2u) {
        paths->ReleaseRequest(static_cast<std::uint8_t>(m_i32PathRequest));
        m_i32PathRequest = -1;
      }
      if (const CKVector3* at = hero->GetPosition()) hero->SetObjectFacing(LinkedBeaconFlatDirection(*at, point));
    }
  } else {
    bool arrived = false;
    // Must match StartMove: modes 3 and 5 set a move target there, the others start an ordinary
    // object move, and each kind has its own update.
    if (m_u8MoveMode == 3 || m_u8MoveMode == 5) {
      arrived = hero->UpdateObjectMoveToTarget(frame);
    } else {
      bool stuck = false;
      arrived = hero->UpdateObjectMove(frame, &stuck);
    }
    // Being near enough on the ground plane also counts as arrival, even if the move itself has
    // not finished.
    const CKVector3* at = hero->GetPosition();
    if (arrived || (at && LinkedBeaconFlatDistance2(*at, m_vPosition) <= m_fArrivalRadius * m_fArrivalRadius))
      Arrive();
  }

  const float now = LinkedBeaconTime(frame);
  // The hold limit applies to looping beacons, which have no last step to end on. It counts from
  // the capture, and 0 means no limit.
  if ((m_u32Flags & kLoopSteps) && m_fHoldTimeLimit > 0.0f && now - m_fCaptureTime >= m_fHoldTimeLimit) {
    m_u32Flags |= kLeaveNear;
    Release(frame);
    return;
  }
  // The hero became or stopped being leader, so he no longer fits this beacon. Dropping the speech
  // pointer lets Release finish at once instead of waiting for a line that cannot be cut.
  if (HeroIsLeader() != ServesLeader()) {
    m_AbortedList.Fire(this);
    m_pCurrentSpeech = nullptr;
    Release(frame);
    return;
  }
  // A sequence that ends while the hero is still on his way waits here until he arrives. The
  // advance then happens on the frame after the sequence reported its end.
  if ((m_u32Flags & kSequenceDone) && IsArrived()) {
    m_u32Flags |= kStepCounted;
    if (m_i32PendingStep > 0) {
      m_i32StepIndex = m_i32PendingStep;
      m_i32PendingStep = -1;
    } else {
      ++m_i32StepIndex;
    }
    if (m_i32StepIndex >= static_cast<std::int32_t>(m_u32StepCount)) {
      if ((m_u32Flags & kLoopSteps) && m_u32StepCount > 0) {
        m_i32StepIndex = 0;
      } else {
        // Past the last step the hero goes to the near link. If Release is put off by a speech,
        // kLeaveNear stays set and the hand-over follows when the release succeeds.
        m_u32Flags |= kLeaveNear;
        Release(frame);
        return;
      }
    }
    StartStep(frame);
  } else if (ProgressSequence(frame)) {
    // A finished start sequence reports its end on every frame until the hero arrives. kStartDone
    // makes the list fire for the first of these and not again.
    if (m_i32StepIndex == -1 && !(m_u32Flags & kStartDone)) {
      m_SequenceDoneList.Fire(this);
      m_u32Flags |= kStartDone | kSequenceDone;
    } else if (m_i32StepIndex == -1) {
      m_u32Flags |= kSequenceDone;
    } else {
      m_SequenceDoneList.Fire(this);
      m_u32Flags |= kSequenceDone;
    }
  } else {
    // The new step is under way, so GetStepCondition may now show its number.
    m_u32Flags &= ~kStepCounted;
  }
  // The events fired above can lead to a release, and the rest is for a beacon that still holds.
  if (!IsActive()) return;

  CKGrpHero* team = ZoneHeroTeam();
  CKHkHero* leading = team && team->GetLeaders() && team->GetLeaderCount() > 0 ? team->GetLeaders()[0] : nullptr;
  // Set on each frame, so the hero keeps turning with the leader as he moves.
  if (IsArrived() && (m_u32Flags & kTakeHero)) {
    if ((m_u32Flags & kFaceLeader) && !ServesLeader() && leading != nullptr && leading->GetPosition() != nullptr)
      FaceTowards(*leading->GetPosition());
    else
      hero->SetObjectFacing(m_vFacing);
  }
  // The distance rules watch the leader from a beacon that holds another hero, so they have no
  // meaning for one that serves the leader himself.
  if (ServesLeader() || leading == nullptr || leading->GetPosition() == nullptr) return;
  const CKVector3* lead = leading->GetPosition();
  const CKVector3 d{lead->x - m_vPosition.x, lead->y - m_vPosition.y, lead->z - m_vPosition.z};
  const float k = d.x * d.x + d.y * d.y + d.z * d.z;
  // A radius of 0 switches its rule off. With near 2 and far 10, a leader at 1.5 gives k = 2.25,
  // at most 4, and the near link is next; at 12, k = 144 is at least 100 and the far link is next,
  // provided he is in the cone. Near is tested first.
  if (m_fNearRadius > 0.0f && k <= m_fNearRadius * m_fNearRadius)
    m_u32Flags |= kLeaveNear;
  else if (m_fFarRadius > 0.0f && InCone(d, k) && k >= m_fFarRadius * m_fFarRadius)
    m_u32Flags |= kLeaveFar;
  else
    return;
  m_AbortedList.Fire(this);
  Release(frame);
}

// ---------------------------------------------------------------- capture, arrival, release

void CKHkLinkedBeacon::Capture(CKClock* frame) {
  // Every refusal in this method comes before kCapturePending is cleared, so a waiting capture
  // stays waiting and Update tries it again.
  if (!IsEnabled() || m_pHero == nullptr || !m_u8CanCapture || HeroIsLeader() != ServesLeader()) return;
  if (m_u32Flags & kNeedsView) {
    // The beacon counts as seen when a sphere of radius 1 around it is visible. Without a camera
    // service it does not capture.
    CKSrvCamera* camera = CKSrvCamera::Get();
    if (camera == nullptr || camera->IsSphereVisible(m_vPosition, 1.0f) == 0) return;
  }
  // Beacons of priority 0 stay out of this contest on both sides. At priority 3, an active beacon
  // of 2 is released, one of 5 blocks the capture and another of 3 is left alone.
  if (m_u8Priority > 0) {
    if (CKGrpMeca* group = CKHkMeca::GetMechanismGroup()) {
      for (std::uint32_t i = 0; CKHkMeca* hook = group->GetActive(i); ++i) {
        if (hook == this || !hook->IsKindOf(CKHkLinkedBeacon::kTypeId)) continue;
        auto* other = static_cast<CKHkLinkedBeacon*>(hook);
        if (!other->IsActive() || other->m_u8Priority == 0) continue;
        if (other->m_u8Priority > m_u8Priority) return;
        if (other->m_u8Priority < m_u8Priority) other->Release(frame);
      }
    }
  }
  m_fCaptureTime = LinkedBeaconTime(frame);
  CKHkHero* hero = m_pHero;
  if (m_u32Flags & kTakeHero) {
    // A hero held by another beacon is not pulled away here; that beacon has to let go first, as
    // the switch action and HandOver arrange.
    CKObject* holder = hero->GetAttachedObject();
    if (holder != nullptr && holder->IsKindOf(CKHkLinkedBeacon::kTypeId)) return;
    if (!hero->AttachToObject(this, 1)) return;
  }
  m_u32Flags &= ~kCapturePending;
  if (m_u32Flags & kTakeHero) {
    hero->SetObjectSteersHero(true);
    m_i32StepIndex = -1;
    const CKVector3* at = hero->GetPosition();
    // An arrival radius of 0 means no walk at all. With a radius of 0.5, a hero 2 away on the
    // ground gives 4 > 0.25 and walks.
    const bool walks = m_fArrivalRadius != 0.0f && at != nullptr &&
                       LinkedBeaconFlatDistance2(*at, m_vPosition) > m_fArrivalRadius * m_fArrivalRadius;
    if (walks) {
      m_u32Flags &= ~(kArrived | kStartDone);
      // In the start sequence, animation 0 is the opening, 1 the loop for the way and 2 the
      // arrival. m_i32StartPhase holds the one being played, or -1 for none.
      GfxAnimation* start = m_pStartSequence ? m_pStartSequence->GetAnimation(0) : nullptr;
      if ((m_u32Flags & kStartAnimations) && (m_u32Flags & kApproachDuringStart) && start != nullptr) {
        // The hero stays put until the opening ends. ProgressSequence then unlocks him and starts
        // the move, so locking here and unlocking there belong together.
        hero->SetMovementLocked(true);
        // The path mode decides where he looks meanwhile: 1 at the beacon, 2 along a path found to
        // it, 3 at the recorded look-at point.
        if (m_u8PathMode == 2) {
          CKSrvPathFinding* paths = CKSrvPathFinding::Get();
          if (paths != nullptr && at != nullptr) {
            CKPFPosition from, to;
            from.m_vPoint = *at;
            to.m_vPoint = m_vPosition;
            paths->LocateNode(&from);
            paths->LocateNode(&to);
            const std::uint8_t slot = paths->TakeRequest(from, to, *hero->GetPathMover());
            // 255 is the answer for no free request, kept as -1 so that UpdateHeld does not ask
            // for waypoints.
            m_i32PathRequest = slot == 255 ? -1 : slot;
          }
        } else if (m_u8PathMode == 1) {
          FaceTowards(m_vPosition);
        } else if (m_u8PathMode == 3) {
          FaceTowards(m_vLookAt);
        }
      } else {
        StartMove(false);
      }
      if (m_u32Flags & kStartAnimations) {
        m_i32StartPhase = -1;
        if (start != nullptr) {
          // Without an opening the loop is tried next; with neither, the phase stays -1 and the
          // hero keeps his own animation.
          m_i32StartPhase = 0;
        } else if (m_pStartSequence && m_pStartSequence->GetAnimation(1) != nullptr) {
          m_i32StartPhase = 1;
          m_i32LoopCounter = 0;
        }
        if (m_i32StartPhase != -1) {
          hero->SetObjectDrivesAnimation(true);
          PlayAnimation(m_pStartSequence->GetAnimation(static_cast<std::uint32_t>(m_i32StartPhase)), frame);
        }
      }
    } else {
      Arrive();
    }
  } else {
    // There is no way to walk and no start sequence, so the beacon counts as arrived and begins
    // with step 0.
    m_u32Flags |= kArrived;
    m_i32StepIndex = 0;
  }
  m_i32PendingStep = -1;
  SetCameraSectorOn(true);
  // Set before the captured list fires, so that events sent back to this beacon find it active.
  m_u32Flags |= kActive;
  PC_LOG(Debug, kLinkedBeaconLog, "linked beacon %u: captured hero %u", m_LogNumber.Get(), hero->GetTeamIndex());
  m_CapturedList.Fire(this);
  m_u32Flags &= ~(kArmed | kStepCounted | kSequenceDone);
  StartStep(frame);
}

// Mode 4 puts the hero down at once. `placeArrives` makes that count as arrival here; without it,
// UpdateHeld notices the arrival by its distance test.
void CKHkLinkedBeacon::StartMove(bool placeArrives) {
  CKHkHero* hero = m_pHero;
  switch (m_u8MoveMode) {
    case 3:
    case 5:
      hero->SetObjectMoveTarget(m_vPosition, m_fMoveValue, m_u8MoveMode == 5);
      break;
    case 4:
      hero->PlaceAt(m_vPosition, m_vFacing);
      if (placeArrives) Arrive();
      break;
    default:
      hero->StartObjectMove(m_vPosition, m_vFacing, 0.0f, m_u8MoveMode == 0, m_u8MoveMode == 2);
      break;
  }
}

// Both the wanted and the present speed go to 0, or the hero would slide on past the beacon. The
// arrived list fires before kArrived is set, so its events still see the beacon as not arrived.
void CKHkLinkedBeacon::Arrive() {
  CKHkHero* hero = m_pHero;
  hero->SetTargetSpeedByObject(0.0f);
  hero->SetSpeedByObject(0.0f);
  m_ArrivedList.Fire(this);
  m_u32Flags |= kArrived;
  if (m_i32StepIndex == -1) hero->SetObjectDrivesAnimation(true);
  if (m_u32Flags & kSetAttachedState) hero->SetAttachedStateFlag(true);
  ShowIcon();
  if (m_pSounds != nullptr && m_pSounds->IsKindOf(CKSoundDictionaryID::kTypeId)) {
    if (CKSound* sound = static_cast<CKSoundDictionaryID*>(m_pSounds)->GetSound(0)) {
      if (const CKVector3* at = hero->GetPosition()) sound->SetPosition(*at);
      sound->Play(0.0f);
    }
  }
}

// Lets the hero go, then hands over if a leave flag is set. An inactive beacon skips to the
// hand-over. The order matters: the hero must be detached before the next beacon captures, because
// Capture refuses one that a beacon still holds.
void CKHkLinkedBeacon::Release(CKClock* frame) {
  if (IsActive()) {
    // A speech that cannot be cut now is asked to stop, and the release waits. The leave flags are
    // left alone, so the try from Update still knows where the hero goes.
    if (m_pCurrentSpeech != nullptr && !m_pCurrentSpeech->IsIdle(0) && !m_pCurrentSpeech->CanBeCutNow(0)) {
      m_pCurrentSpeech->Stop(0, false);
      m_u32Flags |= kReleasePending;
      return;
    }
    m_u32Flags &= ~(kCapturePending | kSpeechWait | kReleasePending | kArrived);
    // Another object may have taken the hero in the meantime, and he is then not detached from it.
    if ((m_u32Flags & kTakeHero) && m_pHero != nullptr && m_pHero->GetAttachedObject() == this)
      m_pHero->DetachFromObject();
    if (m_u32Flags & kOneUse) SetEnabled(false);
    StopSpeech();
    PC_LOG(Debug, kLinkedBeaconLog, "linked beacon %u: released", m_LogNumber.Get());
    // kActive is still set here, so a capture message sent by this list is ignored.
    m_ReleasedList.Fire(this);
    SetCameraSectorOn(false);
    StopArrivalSound();
    HideIcon();
    m_u32Flags &= ~kActive;
  }
  if (m_u32Flags & kLeaveNear) {
    // Cleared before the hand-over, so a nested Release does not pass the hero on a second time.
    m_u32Flags &= ~kLeaveNear;
    HandOver(true, frame);
  }
  if (m_u32Flags & kLeaveFar) {
    m_u32Flags &= ~kLeaveFar;
    HandOver(false, frame);
  }
}

// Looks along one kind of link for the first enabled beacon: with A disabled and B enabled behind
// it, B captures. Visiting this beacon first keeps a ring from ending on itself.
void CKHkLinkedBeacon::HandOver(bool near, CKClock* frame) {
  LinkedBeaconWalk walk;
  walk.Visit(this);
  CKHkLinkedBeacon* next = near ? m_pNearLink : m_pFarLink;
  while (next != nullptr && walk.Visit(next) && !next->IsEnabled()) next = near ? next->m_pNearLink : next->m_pFarLink;
  // The walk also stops on a beacon met before, which may be a disabled one, so the enabled state
  // is tested once more.
  if (next == nullptr || next == this || !next->IsEnabled()) return;
  // If this beacon refuses the capture, the search does not go on to the one behind it and the
  // hero stays free.
  if (!(next->m_u32Flags & kLifeOwnerOff)) next->Capture(frame);
}

// ---------------------------------------------------------------- steps and sequences

CKLinkedBeaconSeq* CKHkLinkedBeacon::CurrentSequence() const {
  if (m_i32StepIndex == -1) return m_pStartSequence;
  if (m_i32StepIndex < 0 || static_cast<std::uint32_t>(m_i32StepIndex) >= m_u32StepCount) return nullptr;
  return m_ppSteps[m_i32StepIndex];
}

void CKHkLinkedBeacon::PlayAnimation(GfxAnimation* animation, CKClock* frame) {
  if (m_pHero != nullptr) m_pHero->PlayObjectAnimation(animation, 1, 0.2f, 0.0f);
  // Timed steps measure their duration from this moment.
  m_fAnimStartTime = LinkedBeaconTime(frame);
}

void CKHkLinkedBeacon::DriveAnimation(bool on) {
  if (m_pHero == nullptr) return;
  if (on)
    m_pHero->SetObjectDrivesAnimation(true);
  else if (m_pHero->IsObjectDrivingAnimation())
    m_pHero->SetObjectDrivesAnimation(false);
}

// Begins the sequence of the current index: its speech first, then its animation unless that has
// to wait for the speech. Callers set m_i32StepIndex beforehand.
void CKHkLinkedBeacon::StartStep(CKClock* frame) {
  m_u32Flags &= ~(kSpeechWait | kSequenceDone);
  m_fStepStartTime = LinkedBeaconTime(frame);
  m_pCurrentSpeech = nullptr;
  CKLinkedBeaconSeq* seq = CurrentSequence();
  if (seq != nullptr && seq->m_pSpeech != nullptr) {
    m_pCurrentSpeech = seq->m_pSpeech;
    if (m_pCurrentSpeech->HasSekens(0))
      m_pCurrentSpeech->Launch(0);
    else
      m_pCurrentSpeech = nullptr;
  }
  if (m_i32StepIndex == -1) {
    // The animations of the start sequence are begun by Capture and run by ProgressSequence, so
    // just the speech is started here.
    m_u32Flags &= ~kStepAnimating;
    return;
  }
  const bool animates = (m_u32Flags & kTakeHero) && seq != nullptr && seq->m_u32StepCount > 0;
  if (m_pCurrentSpeech == nullptr || m_pCurrentSpeech->IsCurrent(0) || (seq != nullptr && seq->m_u8NoSpeechWait)) {
    // From here on m_i32StartPhase counts the animations within the step; during the start
    // sequence it names the opening, loop or arrival.
    m_i32StartPhase = 0;
    if (animates) {
      DriveAnimation(true);
      m_u32Flags |= kStepAnimating;
      PlayAnimation(seq->GetAnimation(0), frame);
      return;
    }
  } else {
    // The speech is not the current one yet. ProgressSequence keeps launching it and starts the
    // animation when its turn comes.
    m_u32Flags |= kSpeechWait;
  }
  if (m_u32Flags & kTakeHero) DriveAnimation(false);
  m_u32Flags &= ~kStepAnimating;
}

// Runs one frame of the current sequence and returns true when it has ended. The start sequence
// has its own animation part first and then shares the speech handling below, so its end depends
// on its speech and not on its animations.
bool CKHkLinkedBeacon::ProgressSequence(CKClock* frame) {
  CKHkHero* hero = m_pHero;
  CKLinkedBeaconSeq* seq = CurrentSequence();
  const float dt = LinkedBeaconStep(frame);
  const float now = LinkedBeaconTime(frame);
  if (m_i32StepIndex == -1 && (m_u32Flags & kStartAnimations) && m_pStartSequence != nullptr) {
    CKLinkedBeaconSeq* start = m_pStartSequence;
    if (m_i32StartPhase == 0) {
      if (hero->AnimationEndsWithin(dt)) {
        if (m_u32Flags & kApproachDuringStart) {
          // Unlocking comes first, so that the move started next is not held back.
          hero->SetMovementLocked(false);
          StartMove(true);
        }
        if (GfxAnimation* loop = start->GetAnimation(1)) {
          m_i32StartPhase = 1;
          m_i32LoopCounter = 0;
          PlayAnimation(loop, frame);
        } else {
          // With no loop animation the hero gets his animation back and walks in his own way.
          m_i32StartPhase = -1;
          hero->SetObjectDrivesAnimation(false);
        }
      } else {
        hero->AdvanceObjectAnimation(dt);
      }
    } else if (m_i32StartPhase > 0) {
      // A loop count of 0 repeats until the arrival animation takes over. With a count of 2 the
      // counter goes to 1 and then 2, and the hero's own animation returns.
      if (m_u8StartLoopCount > 0 && m_i32StartPhase == 1 && hero->AnimationEndsWithin(dt)) {
        if (++m_i32LoopCounter >= m_u8StartLoopCount) {
          m_i32StartPhase = -1;
          DriveAnimation(false);
        }
      }
      if (m_i32StartPhase > 0) hero->AdvanceObjectAnimation(dt);
    }
    GfxAnimation* arrival = start->GetAnimation(2);
    const CKVector3* at = hero->GetPosition();
    // Measured in space and apart from the arrival radius: at the default of 0.8 the squared
    // distance must be at most 0.64. Phase 2 keeps the animation from being restarted on each
    // frame.
    if (m_i32StartPhase != 2 && arrival != nullptr && at != nullptr) {
      const float dx = at->x - m_vPosition.x, dy = at->y - m_vPosition.y, dz = at->z - m_vPosition.z;
      if (dx * dx + dy * dy + dz * dz <= m_fArrivalAnimDistance * m_fArrivalAnimDistance) {
        m_i32StartPhase = 2;
        hero->SetObjectDrivesAnimation(true);
        PlayAnimation(arrival, frame);
      }
    }
  }
  // Once finished, the start sequence keeps answering true while the hero is still walking.
  if (m_i32StepIndex == -1 && (m_u32Flags & kStartDone)) return true;

  const bool loops = seq != nullptr && seq->m_u8Loop != 0;
  // The speech has run out: a looping sequence starts it again, another forgets it, and the null
  // pointer then marks the speech as over.
  if (m_pCurrentSpeech != nullptr && !(m_u32Flags & kSpeechWait) && m_pCurrentSpeech->IsIdle(0)) {
    if (loops)
      m_pCurrentSpeech->Launch(0);
    else
      m_pCurrentSpeech = nullptr;
  }
  // The limit counts for looping sequences alone. One without a limit goes on until a message, a
  // trigger or a release ends it.
  if (loops && seq->m_fTimeLimit > 0.0f && now - m_fStepStartTime >= seq->m_fTimeLimit) {
    StopSpeech();
    return true;
  }
  const std::uint32_t steps = seq != nullptr ? seq->m_u32StepCount : 0;
  if (!(m_u32Flags & kStepAnimating)) {
    // With no animation running, the sequence lasts as long as its speech; without a speech it
    // ends at once.
    if (!(m_u32Flags & kSpeechWait)) return !loops && m_pCurrentSpeech == nullptr;
    if (m_pCurrentSpeech == nullptr) {
      m_u32Flags &= ~kSpeechWait;
      return false;
    }
    // Tried on each frame until the speech is the current one, and the animation then begins
    // together with it.
    m_pCurrentSpeech->Launch(0);
    if (!m_pCurrentSpeech->IsCurrent(0)) return false;
    m_u32Flags &= ~kSpeechWait;
    m_i32StartPhase = 0;
    if ((m_u32Flags & kTakeHero) && steps > 0) {
      DriveAnimation(true);
      m_u32Flags |= kStepAnimating;
      PlayAnimation(seq->GetAnimation(0), frame);
    } else {
      if (m_u32Flags & kTakeHero) DriveAnimation(false);
      m_u32Flags &= ~kStepAnimating;
    }
    return false;
  }
  if (seq == nullptr || steps == 0) {
    m_u32Flags &= ~kStepAnimating;
    return true;
  }
  // The sequence sets its own pace here; otherwise the position of the speech chooses the
  // animation further down.
  if (seq->m_u8FollowSpeech != 1) {
    const bool inside = m_i32StartPhase >= 0 && static_cast<std::uint32_t>(m_i32StartPhase) < steps;
    const CKLinkedBeaconSeq::Step step = inside ? seq->m_pSteps[m_i32StartPhase] : CKLinkedBeaconSeq::Step{};
    // An untimed step ends with its animation. A timed one of 1.5 that began at 10.0 ends at 11.5,
    // and a timed one of duration 0 has no end of its own.
    const bool ended = !inside || (step.m_u8Timed == 0 && hero->AnimationEndsWithin(dt)) ||
                       (step.m_u8Timed != 0 && step.m_fDuration > 0.0f && step.m_fDuration <= now - m_fAnimStartTime);
    if (!ended) {
      hero->AdvanceObjectAnimation(dt);
      return false;
    }
    ++m_i32StartPhase;
    // With two steps, the count going from 1 to 2 ends the sequence or, when it loops, goes back
    // to 0.
    if (static_cast<std::uint32_t>(std::max(m_i32StartPhase, 0)) >= steps) {
      if (!loops) {
        m_u32Flags &= ~kStepAnimating;
        return true;
      }
      m_i32StartPhase = 0;
    }
    PlayAnimation(seq->GetAnimation(static_cast<std::uint32_t>(m_i32StartPhase)), frame);
    return false;
  }
  if (m_pCurrentSpeech == nullptr) {
    m_u32Flags &= ~kStepAnimating;
    return true;
  }
  // The animation index follows the speech: it changes when the position does, and a negative
  // position is held at 0.
  const std::int32_t position = m_pCurrentSpeech->GetPosition(0);
  if (position == m_i32StartPhase) {
    hero->AdvanceObjectAnimation(dt);
    return false;
  }
  m_i32StartPhase = std::max(position, 0);
  PlayAnimation(seq->GetAnimation(static_cast<std::uint32_t>(m_i32StartPhase)), frame);
  return false;
}

// ---------------------------------------------------------------- helpers

void CKHkLinkedBeacon::StopSpeech() {
  if (m_pCurrentSpeech != nullptr) m_pCurrentSpeech->Stop(0, false);
  // Clearing the pointer matters as much as stopping: Release waits for a speech that is still set
  // here.
  m_pCurrentSpeech = nullptr;
}

void CKHkLinkedBeacon::FaceTowards(const CKVector3& point) {
  const CKVector3* at = m_pHero ? m_pHero->GetPosition() : nullptr;
  if (at != nullptr) m_pHero->SetObjectFacing(LinkedBeaconFlatDirection(*at, point));
}

void CKHkLinkedBeacon::ShowIcon() {
  // An icon already shown is kept, so arriving twice does not take a second effect node.
  if (m_pIconNode != nullptr || m_pIconData == nullptr || !m_pIconData->IsKindOf(CKFxData::kTypeId)) return;
  CKSrvFx* fx = CKSrvFx::Get();
  m_pIconNode = fx ? fx->TakeFree(static_cast<CKFxData*>(m_pIconData), this) : nullptr;
  // A node of another kind is not placed, but it stays in m_pIconNode so that HideIcon gives it
  // back.
  if (m_pIconNode == nullptr || !m_pIconNode->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  if (m_u32Flags & kIconOnHero) {
    RefreshIcon();
    return;
  }
  CKMatrix place{};
  const CKVector3 zero{0.0f, 0.0f, 0.0f};
  place.SetOrientationAtRight(&m_vFacing, &zero);
  place.pos = {m_vPosition.x, m_vPosition.y, m_vPosition.z};
  static_cast<CKInputIconNodeFx*>(m_pIconNode)->PlaceAtMatrix(place);
}

// Moves the icon to the hero's present place. UpdateHeld repeats this each frame when the icon
// follows him, and without kIconOnHero the icon stays where ShowIcon put it.
void CKHkLinkedBeacon::RefreshIcon() {
  if (m_pIconNode == nullptr || !(m_u32Flags & kIconOnHero) || m_pHero == nullptr) return;
  if (!m_pIconNode->IsKindOf(CKInputIconNodeFx::kTypeId)) return;
  CKObject* node = m_pHero->m_pNode;
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return;
  if (const CKMatrix* world = static_cast<CSGMovable*>(node)->GetWorldMatrix())
    static_cast<CKInputIconNodeFx*>(m_pIconNode)->PlaceAtMatrix(*world);
}

void CKHkLinkedBeacon::HideIcon() {
  // The node goes back under the same user that ShowIcon took it for.
  if (m_pIconNode != nullptr) m_pIconNode->StopAndRelease(this);
  m_pIconNode = nullptr;
}

void CKHkLinkedBeacon::StopArrivalSound() {
  if (m_pSounds == nullptr || !m_pSounds->IsKindOf(CKSoundDictionaryID::kTypeId)) return;
  if (CKSound* sound = static_cast<CKSoundDictionaryID*>(m_pSounds)->GetSound(0)) sound->Stop(false);
}

void CKHkLinkedBeacon::SetCameraSectorOn(bool on) {
  if (m_pCameraSector != nullptr && m_pCameraSector->IsKindOf(CKCameraSector::kTypeId))
    m_pCameraSector->HandleMessage(on ? CKCameraSector::kMsgActivate : CKCameraSector::kMsgDeactivate, nullptr);
}
