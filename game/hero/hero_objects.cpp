// What level objects reach of a hero: the attachment, the behaviour flags an
// attached object sets, the animation and moves it drives, the attack
// controls, the setters any object may use and the queries. Each operation
// keeps its own guard: "while attached", "while steered and not held", or none.

#include <algorithm>
#include <cmath>

#include "core/game/loc_speaker.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hero_object_flags.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "physics/navigation/srv_path_finding.h"
#include "render/anim_controller.h"
#include "render/bounding_volume.h"
#include "render/sg_movable.h"

using heroimpl::GameTimeOf;
using namespace heroflag;
using namespace heroobj;

namespace {


CKVector3 HorizontalUnit(const CKVector3& direction) { return game::HorizontalDirection(direction); }

}  // namespace

// ---------------------------------------------------------------- attachment

bool CKHkHero::AttachToObject(CKObject* object, std::uint32_t kind) {
  // A refused object returns before anything changes, so an existing attachment stays as it was.
  if (!CanAttachTo(object, kind)) return false;
  // The old object gets message 0x940 while it is still m_attachedObject, so its handler sees the
  // old attachment and not the new one.
  if (m_attachedObject) m_attachedObject->HandleMessage(0x940, this);
  m_attachedObject = object;
  m_attachKind = kind;
  m_u32W[1] |= kW1Attached;
  // RelocateNearCamera acts on this request without testing for an attachment, so one left pending
  // could carry the hero away from the object.
  m_u32W[2] &= ~kW2RelocateNearCamera;
  // Runs last so that it finds the new object, kind and flag in place.
  OnAttached();
  return true;
}

// Undoes what an object may have set on the hero. The setters called here return early when
// IsAttached is false, so the attachment itself has to be cleared at the end; clearing it first
// would leave their bits behind.
void CKHkHero::DetachFromObject() {
  if (!IsAttached()) return;
  SetObjectDrivesAnimation(false);
  // If the hero is held, this goes through SetPoseFromHotSpot with a null point and direction.
  SetObjectHoldsHero(false, nullptr, nullptr);
  SetObjectSteersHero(false);
  SetActionsAllowedWhileAttached(false);
  m_u32W[2] &= ~(kW2MoveStopped | kW2JumpBlocked | kW2ShadowHidden | kW2ContactsOff | kW2NoWallSweep);
  m_u32W[1] &= ~(kW1StartsDisabled | kW1KeepWalkable);
  m_u32W[2] &= ~kW2FollowerFreeMove;
  m_u32W[3] &= ~(kW3ShadowFromHotSpot | kW3SequenceB | kW3DeadlyIgnored | kW3ReturnIgnored | kW3HoldThroughHits);
  m_u32W[4] &= ~kW4GameLayerBusy;
  // Also calls ResetVolumes, even when the volumes were never disabled.
  SetVolumesDisabled(false);
  m_u32W[2] &= ~kW2WaitAtPoint;
  // Returns to the tuned radius, dropping any other value the wall radius had during the
  // attachment.
  m_wallRadius = Tuning(TuningValue::Radius);
  // The object pointer, the kind and the attached bit are still valid here, so OnDetached can read
  // what is being left.
  OnDetached();
  m_attachedObject = nullptr;
  m_attachKind = 0;
  m_u32W[1] &= ~kW1Attached;
}

// Detaches only if the attached object is a life object whose owner is the sector going away, and
// does so before the base class handles the event. Other attachments are kept.
void CKHkHero::OnOwnerDeactivated(std::uint32_t sector) {
  CKObject* object = m_attachedObject;
  if (object && object->IsKindOf(CKLifeObject::kTypeId) && static_cast<CKLifeObject*>(object)->m_u32Owner == sector)
    DetachFromObject();
  CKHook::OnOwnerDeactivated(sector);
}

// The animation calls further down test this bit and not the attachment, so they do nothing until
// an object has switched it on.
void CKHkHero::SetObjectDrivesAnimation(bool on) {
  if (IsAttached()) SetBit(m_u32W[1], kW1ObjectAnimates, on);
}

// Point and direction matter only when a hold ends; they are ignored when one starts.
void CKHkHero::SetObjectHoldsHero(bool on, const CKVector3* point, const CKVector3* direction) {
  if (!IsAttached()) return;
  const bool held = (m_u32W[1] & kW1Held) != 0;
  // UpdateNodePose returns early for a held hero, so a remaining lag would not decay during the
  // hold and would reappear at release. It is dropped when the hold begins.
  if (!held && on && (m_u32W[1] & kW1NodeLags)) {
    m_nodeOffset = CKVector3{0.0f, 0.0f, 0.0f};
    m_u32W[1] &= ~kW1NodeLags;
  }
  if (on)
    NotifyCameraAirborne(false);
  else if (held)
    SetPoseFromHotSpot(point, direction);
  // Changed last, so SetPoseFromHotSpot still runs with the hero marked as held. Releasing a hero
  // that was not held sets no pose.
  SetBit(m_u32W[1], kW1Held, on);
}

void CKHkHero::SetObjectSteersHero(bool on) {
  if (!IsAttached()) return;
  // UpdateObjectMove and SetObjectMoveTarget set these two bits for steered moves; without this
  // the hero would keep waiting, or keep ignoring collision, after steering ends.
  if (!on) m_u32W[2] &= ~(kW2WaitAtPoint | kW2NoCollision);
  SetBit(m_u32W[1], kW1Steered, on);
}

// Opens the attack controls: SetAttackTarget, TriggerAttack and TriggerAirAttack test this bit
// alone.
void CKHkHero::SetActionsAllowedWhileAttached(bool on) {
  if (IsAttached()) SetBit(m_u32W[4], kW4ActionsWhileAttached, on);
}

// ---------------------------------------------------------------- behaviour flags (attached only)

void CKHkHero::SetMovementStoppedByObject(bool on) {
  if (IsAttached()) SetBit(m_u32W[2], kW2MoveStopped, on);
}
bool CKHkHero::IsMovementStoppedByObject() const { return IsAttached() && (m_u32W[2] & kW2MoveStopped); }
void CKHkHero::SetJumpBlockedByObject(bool on) {
  if (IsAttached()) SetBit(m_u32W[2], kW2JumpBlocked, on);
}
bool CKHkHero::IsJumpBlockedByObject() const { return IsAttached() && (m_u32W[2] & kW2JumpBlocked); }
void CKHkHero::SetShadowHidden(bool on) {
  if (IsAttached()) SetBit(m_u32W[2], kW2ShadowHidden, on);
}
void CKHkHero::SetContactsIgnored(bool on) {
  if (IsAttached()) SetBit(m_u32W[2], kW2ContactsOff, on);
}
void CKHkHero::SetWallCollisionIgnored(bool on) {
  if (IsAttached()) SetBit(m_u32W[2], kW2NoWallSweep, on);
}
void CKHkHero::SetShadowFromHotSpot(bool on) {
  if (IsAttached()) SetBit(m_u32W[3], kW3ShadowFromHotSpot, on);
}
void CKHkHero::SetSequenceFlagB(bool on) {
  if (IsAttached()) SetBit(m_u32W[3], kW3SequenceB, on);
}
void CKHkHero::SetDeadlyGroundIgnored(bool on) {
  if (IsAttached()) SetBit(m_u32W[3], kW3DeadlyIgnored, on);
}
void CKHkHero::SetReturnGroundIgnored(bool on) {
  if (IsAttached()) SetBit(m_u32W[3], kW3ReturnIgnored, on);
}
void CKHkHero::SetGameLayerBusy(bool on) {
  if (IsAttached()) SetBit(m_u32W[4], kW4GameLayerBusy, on);
}

// Switching off deactivates the volumes one by one, while switching back on leaves their state to
// ResetVolumes. The bit is written first, so ResetVolumes already sees the new setting.
void CKHkHero::SetVolumesDisabled(bool on) {
  if (!IsAttached()) return;
  SetBit(m_u32W[3], kW3VolumesOff, on);
  if (!on) {
    ResetVolumes();
    return;
  }
  for (std::uint8_t i = 0; i < CountVolumes(); ++i) SetVolumeActive(GetVolume(i), false);
}

void CKHkHero::ClearActionControl() {
  if (IsAttached()) m_u32W[1] &= ~kW1Control5;
}

// Needs both an attachment and a hold; for a hero that is attached but not held the call does
// nothing.
void CKHkHero::SetAirborneWhileHeld(bool on) {
  if (!IsAttached() || (m_u32W[1] & kW1Held) == 0) return;
  SetAirborne(on);
}

// ---------------------------------------------------------------- animation an object drives

namespace {
// Picks the side the layer is blending towards, so during a blend the queries below describe the
// incoming animation and not the outgoing one. Returns null without a layer or a blender.
CKAnmKeyFrameController* ActiveController(const CKBlendDriver* layer) {
  return layer && layer->m_pBlender ? layer->GetSideController(layer->m_i32TargetSide) : nullptr;
}
// Removes whole loops from a time: t 2.5 with d 1.0 gives 0.5, and an exact multiple gives 0.
// Truncation keeps the sign, so -0.25 stays -0.25. A duration of zero returns t unchanged and
// avoids the division.
float LoopedTime(float t, float d) { return d > 0.0f ? t - d * std::trunc(t / d) : t; }
}  // namespace

// Cuts straight to the animation at the given time, with no blend. The played mark is set only if
// the layer could take it.
void CKHkHero::PlayObjectAnimationB(GfxAnimation* animation, float time) {
  CKBlendDriver* layer = GetLayer(0);
  if ((m_u32W[1] & kW1ObjectAnimates) == 0 || layer == nullptr || layer->m_pBlender == nullptr) return;
  layer->BlendTo(animation, CKBlendDriver::kModeNone, 0.0f, time);
  m_u32W[3] |= kW3ObjectPlayedAnimation;
}

void CKHkHero::PlayObjectAnimation(GfxAnimation* animation, std::uint32_t mode, float blendTime, float startTime) {
  CKBlendDriver* layer = GetLayer(0);
  if ((m_u32W[1] & kW1ObjectAnimates) == 0 || layer == nullptr || layer->m_pBlender == nullptr) return;
  layer->BlendTo(animation, mode, blendTime, startTime);
  m_u32W[3] |= kW3ObjectPlayedAnimation;
}

// Sets both sides of the layer and their weight directly, so the object controls the mix itself
// and no timed blend is requested.
void CKHkHero::SetObjectAnimationPair(GfxAnimation* a, GfxAnimation* b, float timeA, float timeB, float weight) {
  CKBlendDriver* layer = GetLayer(0);
  if ((m_u32W[1] & kW1ObjectAnimates) == 0 || layer == nullptr || layer->m_pBlender == nullptr) return;
  layer->SetBoth(a, b, timeA, timeB, weight);
  m_u32W[3] |= kW3ObjectPlayedAnimation;
}

// Marks the animation as object-driven even when layer 0 has no controller to advance, unlike the
// play calls, which return without the mark.
void CKHkHero::AdvanceObjectAnimation(float dt) {
  if ((m_u32W[1] & kW1ObjectAnimates) == 0) return;
  if (CKAnmKeyFrameController* controller = ActiveController(GetLayer(0))) controller->AddTime(dt);
  m_u32W[3] |= kW3ObjectPlayedAnimation;
}

void CKHkHero::SetObjectAnimationTime(float t) {
  if ((m_u32W[1] & kW1ObjectAnimates) == 0) return;
  if (CKAnmKeyFrameController* controller = ActiveController(GetLayer(0))) controller->SetTime(t);
  m_u32W[3] |= kW3ObjectPlayedAnimation;
}

// Looks at the current loop only. With a duration of 1.0, time 2.9 and dt 0.2 give 0.9 + 0.2,
// which reaches the end; time 3.0 has wrapped to 0 and does not. Without an animation the answer
// is false.
bool CKHkHero::AnimationEndsWithin(float dt) const {
  const CKAnmKeyFrameController* controller = ActiveController(GetLayer(0));
  if (controller == nullptr || controller->GetAnimation() == nullptr) return false;
  const float d = controller->GetDuration();
  return LoopedTime(controller->GetTime(), d) + dt >= d;
}

// Action code 1 must wait until its animation ends within dt; other codes can be interrupted at
// once. As a missing animation never counts as ending, code 1 without one gives false.
bool CKHkHero::CanInterruptAttack(float dt) const { return !(m_actionCode == 1 && !AnimationEndsWithin(dt)); }

float CKHkHero::GetAnimationDuration() const {
  const CKAnmKeyFrameController* controller = ActiveController(GetLayer(0));
  return controller && controller->GetAnimation() ? controller->GetDuration() : 0.0f;
}

float CKHkHero::GetAnimationTime() const {
  const CKAnmKeyFrameController* controller = ActiveController(GetLayer(0));
  return controller ? controller->GetWrappedTime() : 0.0f;
}

GfxAnimation* CKHkHero::GetAppliedAnimation() const {
  const CKAnmKeyFrameController* controller = ActiveController(GetLayer(0));
  return controller ? controller->GetAnimation() : nullptr;
}

// ---------------------------------------------------------------- moves an object drives

namespace {
// The common gate of the object moves. A hold suspends them without clearing the steered bit, so a
// stored move can carry on after release.
bool SteeredFree(const std::uint32_t* w) { return (w[1] & kW1Steered) && (w[1] & kW1Held) == 0; }
}  // namespace

// Only stores the move; UpdateObjectMove has to be called each frame to carry it out. The
// direction loses its vertical part here.
void CKHkHero::StartObjectMove(const CKVector3& point, const CKVector3& direction, float timeout, bool optionA,
                               bool optionB) {
  if (!SteeredFree(m_u32W)) return;
  m_followTarget = point;
  m_followDirection = HorizontalUnit(direction);
  SetBit(m_u32W[1], kW1MoveOptionA, optionA);
  SetBit(m_u32W[3], kW3MoveOptionB, optionB);
  m_moveTimeout = timeout;
  // No clock is available here, so kNoTime tells TimedOut to take the start from the first update.
  m_moveTimeoutStart = kNoTime;
  m_u32W[1] |= kW1KeepWalkable;
  m_u32W[2] &= ~kW2FollowerFreeMove;
}

void CKHkHero::StartObjectMoveAlongDirection(const CKVector3& point, const CKVector3& direction, float timeout,
                                             bool optionA, bool optionB) {
  if (!SteeredFree(m_u32W)) return;
  // Must come before the two lines below, because it sets these same flags the opposite way round.
  StartObjectMove(point, direction, timeout, optionA, optionB);
  m_u32W[1] &= ~kW1KeepWalkable;
  m_u32W[2] |= kW2FollowerFreeMove;
}

namespace {
// The move's time-out has run out (its start taken at the first call).
bool TimedOut(float* start, float timeout, float now) {
  // A timeout of zero means no limit. With a start of 10 and a timeout of 2 the result turns true
  // only after 12, not at 12 itself.
  if (timeout == 0.0f) return false;
  if (*start == CKHkHero::kNoTime) *start = now;
  return now > *start + timeout;
}
}  // namespace

// Returns true once the hero has settled at the target or was placed there after the time-out. The
// stuck pointer may be null; it is written only when the function reaches its end, not on the
// early returns, so callers need to initialise the value.
bool CKHkHero::UpdateObjectMove(CKClock* frame, bool* stuck) {
  if (!SteeredFree(m_u32W)) return false;
  const bool arrived = GoToPointExact(frame, m_followTarget, m_followDirection, (m_u32W[1] & kW1MoveOptionA) != 0,
                                      (m_u32W[3] & kW3MoveOptionB) != 0, m_moveTimeout == 0.0f);
  // Arrival alone is not enough: the follower must also report the waypoint, and the hero must be
  // on the ground.
  bool settled = arrived && (m_followStatus & heroimpl::kFollowWaypoint) && !IsAirborne();
  // The drawn node may still trail the logical position. Waiting until the offset is below 0.1
  // keeps the object from going on while the model is visibly elsewhere.
  if (settled && (m_u32W[1] & kW1NodeLags)) settled = game::Length(m_nodeOffset) < 0.1f;
  // Rewritten on each update, so a hero that leaves its settled state stops counting as waiting.
  SetBit(m_u32W[2], kW2WaitAtPoint, settled);
  CKSrvPathFinding* paths = CKSrvPathFinding::Get();
  // After the time-out the hero is placed on the target only if a path to it exists. If not, the
  // normal result stands and, as the start time is kept, the search is repeated on the next
  // update.
  if (TimedOut(&m_moveTimeoutStart, m_moveTimeout, GameTimeOf(frame))) {
    std::uint32_t count = 0;
    // Without a path-finding service the time-out counts as "no path".
    if (paths && paths->FindPathNow(m_pathFinder.m_Position, m_pathFinder.m_Target, m_pfMover, &count)) {
      Relocate(m_followTarget, m_followDirection, true, false, -1, false);
      return true;
    }
  }
  if (stuck) {
    // With this status bit set, a fresh path search decides whether the hero is stuck. Otherwise
    // it is stuck when unsettled, with both speeds at zero and the follower reporting failure.
    if (m_followStatus & (1u << 9)) {
      std::uint32_t count = 0;
      *stuck = !(paths && paths->FindPathNow(m_pathFinder.m_Position, m_pathFinder.m_Target, m_pfMover, &count));
    } else {
      *stuck = !settled && m_speed == 0.0f && m_verticalSpeed == 0.0f && (m_followStatus & heroimpl::kFollowFailed);
    }
  }
  return settled;
}

// Steers straight at the target instead of following a path, so the time-out places the hero there
// without first asking for a path.
bool CKHkHero::UpdateObjectMoveAlongDirection(CKClock* frame) {
  if (!SteeredFree(m_u32W)) return false;
  if (TimedOut(&m_moveTimeoutStart, m_moveTimeout, GameTimeOf(frame))) {
    Relocate(m_followTarget, m_followDirection, true, false, -1, false);
    return true;
  }
  // Starts from an empty status, since IsWaitingAtPoint reads these bits and could pick up
  // leftovers from an earlier path move.
  m_followStatus = 0;
  return SteerToPointExact(frame, m_followTarget, m_followTarget, m_followDirection, false,
                           (m_u32W[1] & kW1MoveOptionA) != 0, (m_u32W[3] & kW3MoveOptionB) != 0);
}

// Stores the target even when the hero is not steered; MoveTowardsObjectTarget makes that check.
// It shares m_followTarget with StartObjectMove, so the later call of the two decides the target.
void CKHkHero::SetObjectMoveTarget(const CKVector3& point, float speed, bool noCollision) {
  m_followTarget = point;
  m_targetSpeed = speed;
  m_u32W[1] &= ~kW1KeepWalkable;
  m_u32W[2] |= kW2FollowerFreeMove;
  SetBit(m_u32W[2], kW2NoCollision, noCollision);
}

// Reads the speed anew each frame, so SetTargetSpeedByObject can change it during the move.
bool CKHkHero::MoveTowardsObjectTarget(CKClock* frame) {
  if (!SteeredFree(m_u32W)) return false;
  return MoveStraightTo(frame, m_followTarget, m_targetSpeed);
}

// Sets up a move over four points and raises the curve flag. Unlike StartObjectMove, it keeps the
// vertical part of the end direction.
void CKHkHero::StartObjectCurveMove(const CKVector3& p1, const CKVector3& p2, const CKVector3& p3,
                                    const CKVector3& p4, float duration, float turnStart,
                                    const CKVector3& endDirection, bool jumpAtStart, bool placeAtEnd) {
  if (!SteeredFree(m_u32W)) return;
  // Resets the whole record first, so progress from an earlier curve cannot leak into this one.
  m_curveMove = CKHeroCurveMove{};
  m_curveMove.m_avPoints[0] = p1;
  m_curveMove.m_avPoints[1] = p2;
  m_curveMove.m_avPoints[2] = p3;
  m_curveMove.m_avPoints[3] = p4;
  m_curveMove.m_fDuration = duration;
  m_curveMove.m_fTurnStart = turnStart;
  m_curveMove.m_vEndDirection = endDirection;
  m_curveMove.m_u8JumpAtStart = jumpAtStart ? 1 : 0;
  m_curveMove.m_u8PlaceAtEnd = placeAtEnd ? 1 : 0;
  m_u32W[1] |= kW1CurveMove;
  m_u32W[1] &= ~kW1KeepWalkable;
  m_u32W[2] |= kW2FollowerFreeMove;
}

// Also gives 0 while the hero is held or not steered, so 0 does not prove that the curve has yet
// to begin.
float CKHkHero::GetObjectMoveValue() const { return SteeredFree(m_u32W) ? m_curveMove.m_fProgress : 0.0f; }

void CKHkHero::SetSpeedByObject(float speed) {
  if (SteeredFree(m_u32W)) m_speed = speed;
}
void CKHkHero::SetTargetSpeedByObject(float speed) {
  if (SteeredFree(m_u32W)) m_targetSpeed = speed;
}
void CKHkHero::SetWantedDirectionByObject(const CKVector3& direction) {
  if (SteeredFree(m_u32W)) m_wantedDirection = HorizontalUnit(direction);
}
void CKHkHero::StartJumpByObject(CKClock* frame) {
  if (SteeredFree(m_u32W)) TakeOff(frame, true);
}

// Refused while an object steers the hero; objects use StartJumpByObject instead. The hero is put
// back into its landed state first, so even one in mid-air counts as grounded when the request is
// handled. Clearing kW0Bumped also lifts a block set by SetJumpBlockedInAir.
void CKHkHero::RequestJump() {
  if (m_u32W[1] & kW1Steered) return;
  m_u32W[0] |= kW0Landed;
  NotifyCameraAirborne(false);
  m_u32W[0] &= ~(kW0Airborne | kW0Bumped | kW0TookOff);
  m_u32W[4] &= ~kW4LeftLedgeInAir;
  m_jumpIndex = 255;
  m_u32W[1] |= kW1JumpRequested;
}

// Moves nothing: it reports whether a hero steered by an object is still in the air.
bool CKHkHero::StepObjectJump() const { return IsObjectSteeringHero() && IsAirborne(); }

// ---------------------------------------------------------------- attack controls (W4.26)

void CKHkHero::SetAttackTarget(CKObject* target) {
  if (m_u32W[4] & kW4ActionsWhileAttached) m_wantedTarget = target;
}
void CKHkHero::TriggerAttack() {
  if (m_u32W[4] & kW4ActionsWhileAttached) m_u32W[4] |= kW4AttackTriggered;
}
void CKHkHero::TriggerAirAttack() {
  if (m_u32W[4] & kW4ActionsWhileAttached) m_u32W[4] |= kW4AirAttackAllowed;
}

// ---------------------------------------------------------------- setters without attachment

void CKHkHero::SetInvulnerable(bool on) { SetBit(m_u32W[2], kW2Invulnerable, on); }
// The shadow follows W3.12 in the shadow step.
void CKHkHero::SetDisabled(bool on) { SetBit(m_u32W[3], kW3Disabled, on); }
void CKHkHero::SetActionsBlocked(bool on) { SetBit(m_u32W[5], kW5ActionsBlocked, on); }
// A block can be set only in the air; on the ground the request is ignored. Lifting it works in
// either state.
void CKHkHero::SetJumpBlockedInAir(bool on) {
  if (!on)
    m_u32W[0] &= ~kW0Bumped;
  else if (IsAirborne())
    m_u32W[0] |= kW0Bumped;
}
void CKHkHero::SetActionControlLatched(bool on) { SetBit(m_u32W[3], kW3Latched, on); }
void CKHkHero::CutNextAnimations() { m_u32W[4] |= kW4CutNext; }
void CKHkHero::SetFollowerBlockedThisFrame() { m_u32W[4] |= kW4FollowerBlocked; }

// A null source leaves an earlier pending hit in place, while a new source replaces it. A null
// point is stored as the origin, so readers cannot tell it from a real hit there.
void CKHkHero::SetPendingHit(CKObject* source, const CKVector3* point) {
  if (source == nullptr) return;
  m_pendingHitSource = source;
  m_pendingHitPoint = point ? *point : CKVector3{0.0f, 0.0f, 0.0f};
  m_u32W[2] |= kW2HitPending;
}

// Leaders are skipped. Both on and off cancel the go-to orders, so turning waiting off removes the
// order and waiting bits that IsFollowerFree tests.
void CKHkHero::SetFollowerWaiting(bool on) {
  if (IsLeader()) return;
  m_u32W[3] &= ~kW3GoKeepFacing;
  m_u32W[2] &= ~(kW2GoFacingLeader | kW2GoToPoint);
  SetBit(m_u32W[2], kW2WaitAtPoint, on);
}

// Thin setters over bits nothing else uses.
void CKHkHero::SetObjectActionMode(bool on) {
  if (IsAttached()) SetBit(m_u32W[5], kW5ObjectActionMode, on);
}
void CKHkHero::SetAttachedStateFlag(bool on) {
  if (IsAttached()) SetBit(m_u32W[5], kW5AttachedState, on);
}
void CKHkHero::SetAttachedStateBit() {
  if (IsAttached()) m_u32W[5] |= kW5AttachedStateBit;
}
void CKHkHero::ClearAttachedStateBit() {
  if (IsAttached()) m_u32W[5] &= ~kW5AttachedStateBit;
}
void CKHkHero::SetLeavingObject(bool on) {
  if (IsAttached()) SetBit(m_u32W[5], kW5Leaving, on);
}
void CKHkHero::SetObjectJumpAllowed(bool on) {
  if (IsAttached()) SetBit(m_u32W[5], kW5ObjectJump, on);
}
// Unlike the setters above, this one and SetEjectedBy work without an attachment, so they can
// still be called after a detach.
void CKHkHero::MarkInTheWay(bool on) { SetBit(m_u32W[5], kW5InTheWay, on); }
void CKHkHero::SetEjectedBy(CKObject* object, const CKVector3* direction) {
  m_ejectedBy = object;
  m_ejectDirection = direction ? *direction : CKVector3{0.0f, 0.0f, 0.0f};
  m_u32W[5] |= kW5Ejected;
}

// ---------------------------------------------------------------- queries

std::uint8_t CKHkHero::GetTeamKindValue() const { return m_team ? m_team->GetKindValue(m_teamIndex) : 0; }

namespace {
// The scene node's world position while the hook is frozen; null otherwise.
const CKVector3* FrozenNodePosition(const CKHkHero& hero) {
  // The kind check comes before the cast, so a node of another type falls back to the hero's own
  // values.
  if ((hero.m_u32Flags & kLifeFrozen) == 0 || hero.m_pNode == nullptr || !hero.m_pNode->IsKindOf(CSGMovable::kTypeId))
    return nullptr;
  return static_cast<const CSGMovable*>(hero.m_pNode)->GetWorldPosition();
}
}  // namespace

// Returns a pointer and not a copy. Outside the frozen state it points at m_position, which
// changes as the hero moves, so copy the value to compare positions over time.
const CKVector3* CKHkHero::GetPosition() const {
  const CKVector3* node = FrozenNodePosition(*this);
  return node ? node : &m_position;
}

// While frozen this equals GetPosition, since both return the node's position; height above ground
// cannot be worked out from the pair then.
const CKVector3* CKHkHero::GetGroundPoint() const {
  const CKVector3* node = FrozenNodePosition(*this);
  return node ? node : &m_groundPoint;
}

// The ground of the ledge the hero hangs from, while it hangs.
CKCollisionObject* CKHkHero::GetAuxiliaryGround() const {
  return (m_u32W[2] & kW2OnLedge) ? m_ledgeGround.m_pGround : nullptr;
}

// Gives the first animation speed of the band, or 0 when there is no table or the index is past
// its end.
float CKHkHero::GetBandAnimationSpeed(std::uint8_t band) const {
  return m_speedBands && band < CountSpeedBands() ? m_speedBands[band].m_afAnimationSpeeds[0] : 0.0f;
}

// Hands out the path finder's own position, the one UpdateObjectMove searches from, so writing
// through this pointer affects those searches.
CKPFPosition* CKHkHero::GetPathPosition() { return &m_pathFinder.m_Position; }

const CKLocSpeaker* CKHkHero::GetSpeaker() const {
  return m_extraRef && m_extraRef->IsKindOf(CKLocSpeaker::kTypeId) ? static_cast<const CKLocSpeaker*>(m_extraRef)
                                                                  : nullptr;
}

// Tests the off-ground state first, so a ground object still stored from before take-off is not
// reported as support.
CKCollisionObject* CKHkHero::GetSupportingObject() const { return IsOffGround() ? nullptr : m_ground.m_pGround; }

// A follower is free when it is enabled, has no go-to order and is not waiting at a point. Leaders
// never count as free.
bool CKHkHero::IsFollowerFree() const {
  if (IsLeader() || IsDisabled()) return false;
  if (m_u32W[2] & (kW2GoToPoint | kW2GoFacingLeader)) return false;
  if (m_u32W[3] & kW3GoKeepFacing) return false;
  return !IsWaitingAtPoint();
}

// The waiting bit may stay set during a follow transition; the hero does not count as waiting
// until that is over.
bool CKHkHero::IsWaitingAtPoint() const {
  return (m_u32W[2] & kW2WaitAtPoint) && (m_followStatus & heroimpl::kFollowTransition) == 0;
}
