// The push stack's state machine: waiting, grabbing, holding and choosing a move, the one-cell
// move, pushing against an obstacle, straining, falling, another object's control, landing,
// refusing and sliding. The joint-lift states are in push_stack_lift.cpp.
#include <cmath>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/push_stack.h"
#include "gfx/world/anim.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"
#include "audio/sekens.h"

namespace {

constexpr const char* kPushStateLog = "mechanisms";

// Returns null for a null node as well as for one that is not movable, so callers need a single
// test before they use the result.
CSGMovable* PushStateMovable(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// Row 0 is right, row 1 is up and any other row is at. A null matrix gives the zero vector. The
// axis comes back by value, so it keeps its old direction after the node has been turned.
CKVector3 PushStateAxis(const CKMatrix* m, std::uint32_t row) {
  if (m == nullptr) return CKVector3{0.0f, 0.0f, 0.0f};
  if (row == 0) return CKVector3{m->right.x, m->right.y, m->right.z};
  if (row == 1) return CKVector3{m->up.x, m->up.y, m->up.z};
  return CKVector3{m->at.x, m->at.y, m->at.z};
}

// Missing ground, or ground that is not a collision object, counts as not deadly.
bool PushGroundDeadly(const CKObject* ground) {
  return ground && ground->IsKindOf(CKCollisionObject::kTypeId) &&
         (static_cast<const CKCollisionObject*>(ground)->m_u16Flags2 & kGroundDeadly) != 0;
}

// The hold test: the release condition with a release timer of at least 0.25 s after a full hold.
bool PushLetsGo(CKHkPushStack* stack) { return stack->ShouldLetGo(); }

}  // namespace

// ---- animations ------------------------------------------------------------------------------------------------

GfxAnimation* CKHkPushStack::TableAnimation(CKObject* table, std::uint32_t index) {
  // The table may be laid out as one row or as one column. With more than one column the index
  // runs along row 0, so index 5 reads entry (0, 5); otherwise it runs down column 0 and reads (5,
  // 0). An index past the end takes the first entry, and the warning is logged once per stack
  // rather than on each call.
  if (table == nullptr || !table->IsKindOf(CAnimationDictionary::kTypeId)) return nullptr;
  auto* dictionary = static_cast<CAnimationDictionary*>(table);
  const bool byColumn = dictionary->GetColumns() > 1;
  const std::uint32_t count = byColumn ? dictionary->GetColumns() : dictionary->GetRows();
  if (index >= count) {
    if (!m_bAnimationIndexLogged) {
      PC_LOG(Warn, kPushStateLog, "push stack %u: animation %u past a table of %u; its first entry plays",
             m_LogNumber.Get(), index, count);
      m_bAnimationIndexLogged = true;
    }
    index = 0;
  }
  return byColumn ? dictionary->GetAnimation(0, index) : dictionary->GetAnimation(index, 0);
}

GfxAnimation* CKHkPushStack::GetRigAnimation(std::uint32_t index) {
  return m_pGroup ? TableAnimation(m_pGroup->m_pRigAnimations, index) : nullptr;
}

GfxAnimation* CKHkPushStack::GetHeroAnimation(CKHkHero* hero, std::uint32_t index) {
  return hero && m_pGroup ? TableAnimation(m_pGroup->GetHeroAnimations(hero->GetTeamIndex()), index) : nullptr;
}

CAnimatedNode* CKHkPushStack::GetRigAnimatedNode() const {
  CSGMovable* rig = GetRigNode();
  // A rig that is not animated is treated like no rig. The rig helpers below then do nothing, and
  // their queries answer with their defaults.
  return rig && rig->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(rig) : nullptr;
}

void CKHkPushStack::PlayRigAnimation(std::uint32_t index) {
  if (CAnimatedNode* rig = GetRigAnimatedNode()) rig->PlayAnimation(GetRigAnimation(index), 0.0f);
}

void CKHkPushStack::PlayHeroAnimation(CKHkHero* hero, std::uint32_t index) {
  if (hero) hero->PlayObjectAnimation(GetHeroAnimation(hero, index), CKBlendDriver::kModeCrossFade, 0.2f, 0.0f);
}

void CKHkPushStack::AdvanceRig(float dt) {
  if (CAnimatedNode* rig = GetRigAnimatedNode()) rig->AdvanceAnimationTime(dt);
}

void CKHkPushStack::AdvanceHero(CKHkHero* hero, float dt) {
  if (hero) hero->AdvanceObjectAnimation(dt);
}

bool CKHkPushStack::RigAnimationEnds(float step) const {
  CAnimatedNode* rig = GetRigAnimatedNode();
  // A missing rig or animation counts as ended. StateMove waits for this answer, so without that
  // rule a move with no rig animation would never reach EndMove.
  return rig == nullptr || rig->GetAnimation() == nullptr || rig->IsAnimationEnding(step);
}

bool CKHkPushStack::HeroAnimationEnds(CKHkHero* hero, float step) {
  // No hero or no applied animation counts as ended, which is what lets Blocked, Strain and Refuse
  // finish when there is nothing to play.
  return hero == nullptr || hero->GetAppliedAnimation() == nullptr || hero->AnimationEndsWithin(step);
}

float CKHkPushStack::GetRigAnimationTime() const {
  CAnimatedNode* rig = GetRigAnimatedNode();
  return rig && rig->GetAnimation() ? rig->GetAnimationTime() : 0.0f;
}

float CKHkPushStack::GetRigAnimationDuration() const {
  CAnimatedNode* rig = GetRigAnimatedNode();
  // Zero means that nothing is playing, so callers must test it before dividing, as StateStrain
  // does.
  return rig && rig->GetAnimation() ? rig->GetAnimationDuration() : 0.0f;
}

// ---- small pieces ----------------------------------------------------------------------------------------------

bool CKHkPushStack::IsHeroUnderRig(CKHkHero* hero) const {
  // Climbs from the hero's node through its parents until it meets the rig. StateGrab takes a true
  // result as the end of the approach. The bound stops the climb if the parent chain is too long.
  CSGMovable* rig = GetRigNode();
  CKObject* node = hero ? hero->m_pNode : nullptr;
  if (rig == nullptr || node == nullptr || !node->IsKindOf(CSGLeaf::kTypeId)) return false;
  CKWalkBound bound;
  for (CSGBranch* parent = static_cast<CSGLeaf*>(node)->GetParent(); parent != nullptr && bound.Step();
       parent = parent->GetParent()) {
    if (static_cast<CKObject*>(parent) == static_cast<CKObject*>(rig)) return true;
  }
  return false;
}

CKVector3 CKHkPushStack::GetRigPosition() const {
  CSGMovable* rig = GetRigNode();
  if (rig == nullptr) return GetWorldPosition();
  // The matrix is brought up to date first, because the rig may have been moved earlier in the
  // same update. Without a rig, the block's own position stands in.
  rig->UpdateWorldMatrix();
  const CKVector3* at = rig->GetWorldPosition();
  return at ? *at : GetWorldPosition();
}

CKVector3 CKHkPushStack::GetRigAxis(std::uint32_t row) const {
  CSGMovable* rig = GetRigNode();
  if (rig) rig->UpdateWorldMatrix();
  const CKMatrix* m = rig ? rig->GetWorldMatrix() : nullptr;
  if (m == nullptr) {
    // No rig: the holder side's frame.
    const CKVector3 at = GetSideDirection(m_u32HolderSide);
    if (row == 2) return at;
    if (row == 1) return game::kAxisY;
    // Right is at turned a quarter about Y: a side direction of (0, 0, 1) gives right = (1, 0, 0),
    // so the fallback frame has the same handedness for each side.
    return CKVector3{at.z, 0.0f, -at.x};
  }
  return PushStateAxis(m, row);
}

CKVector3 CKHkPushStack::DominantAxis(const CKVector3& direction) {
  // Picks the larger horizontal component and keeps its sign: (0.5, 0, -0.7) becomes (0, 0, -1). A
  // tie goes to X. A zero vector would come out as +X, so callers make sure beforehand that there
  // is a direction.
  if (std::fabs(direction.x) >= std::fabs(direction.z)) return CKVector3{direction.x < 0.0f ? -1.0f : 1.0f, 0.0f, 0.0f};
  return CKVector3{0.0f, 0.0f, direction.z < 0.0f ? -1.0f : 1.0f};
}

void CKHkPushStack::ComputeRelativeDirection() {
  const CKVector3 forward = GetRigAxis(2);
  // The difference of the two angles gives the control as seen from the rig. Equal angles give (0,
  // 0, 1), a push; opposite ones give z = -1, a pull. When x is the larger part the move is
  // sideways. DecideMove, the animation choice and EndMove all read the move from this vector.
  const float a = AngleXZFromX(&m_vControlDir) - AngleXZFromX(&forward);
  m_vHolderRelDir = CKVector3{-std::sin(a), 0.0f, std::cos(a)};
}

// A direction alone is not enough: the magnitude must also reach the minimum, so a slight touch of
// the control does not start a move.
bool CKHkPushStack::HasPushControl() const { return !game::IsZero(m_vControlDir) && m_u8ControlMagnitude >= m_u8MinControl; }

void CKHkPushStack::StartHeroFollowers(CKHkHero* hero, const CKVector3& target, const CKVector3& facing) {
  const CKVector3* at = hero ? hero->GetPosition() : nullptr;
  // Each follower starts from the hero's present pose and runs to the target. Without a hero it
  // starts on the target, so the next step reports arrival at once.
  m_HeroPos = CKFollowPoint{target, at ? *at : target, kFollowSpeed};
  const CKVector3 from = hero ? *hero->GetFacingDirection() : facing;
  m_HeroFacing = CKFollowPoint{facing, from, kFollowSpeed};
}

bool CKHkPushStack::StepHeroFollowers(CKHkHero* hero, float dt) {
  const CKVector3 position = *m_HeroPos.Update(dt);
  CKVector3 facing = game::HorizontalDirection(*m_HeroFacing.Update(dt));
  // While the facing swings between opposite directions it can pass through zero length, which has
  // no direction. The target is used then, so the hero is not given a zero facing.
  if (game::IsZero(facing)) facing = m_HeroFacing.m_Target;
  if (hero) hero->SetPose(&position, &facing);
  // True only when both the position and the facing have arrived; a hero on the spot that is still
  // turning keeps the approach going.
  return !game::Vec3NotEqual(m_HeroPos.m_Current, m_HeroPos.m_Target) &&
         !game::Vec3NotEqual(m_HeroFacing.m_Current, m_HeroFacing.m_Target);
}

void CKHkPushStack::FreeReservedCells(bool asRelease) {
  // Releasing the hold must not drop the target cell of a step up, because StateFall goes on to
  // StateSlide, which steers to m_vReservedCell. A zero vector there means no reservation, and the
  // slide would then head for the world origin.
  const bool keepTarget = asRelease && (GetMoveKind() == kStepUp || m_pRestingOn != nullptr);
  if (!game::IsZero(m_vReservedCell) && !keepTarget) {
    MarkCell(m_vReservedCell, false);
    m_vReservedCell = CKVector3{0.0f, 0.0f, 0.0f};
  }
  if (!game::IsZero(m_vReservedCellBack) && !(asRelease && m_u8State == kRefuse)) {
    MarkCell(m_vReservedCellBack, false);
    m_vReservedCellBack = CKVector3{0.0f, 0.0f, 0.0f};
  }
}

void CKHkPushStack::ClearCellReservations() {
  // These two flags cover the block's cell and the holder's cell. The move's own reservations are
  // kept apart and freed by FreeReservedCells.
  if (m_bBlockCellReserved) MarkCell(m_PFBlock.m_vPoint, false);
  if (m_bHolderCellReserved) MarkCell(m_PFHolder.m_vPoint, false);
  m_bBlockCellReserved = m_bHolderCellReserved = false;
}

void CKHkPushStack::ClearRestingLinks() {
  // The other block's pointer is cleared only while it still points back here, so a link it has
  // since made with a third block survives.
  if (m_pRestingOn && m_pRestingOn->m_pRestingOnMe == this) m_pRestingOn->m_pRestingOnMe = nullptr;
  if (m_pRestingOnMe && m_pRestingOnMe->m_pRestingOn == this) m_pRestingOnMe->m_pRestingOn = nullptr;
  m_pRestingOn = m_pRestingOnMe = nullptr;
}

// The block below reserves its cells again and forgets this block; this block forgets it; the
// links are rebuilt.
void CKHkPushStack::ForgetBlockBelow() {
  if (CKHkPushStack* below = m_pBelow) {
    below->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
    if (below->m_pCarried == this) below->m_pCarried = nullptr;
    below->m_u32PushFlags &= ~kStacked;
  }
  m_pBelow = nullptr;
  m_u32PushFlags &= ~kStacked;
  RebuildStackLinks();
}

// The states in which a block stays on its cell. DecideMove refuses a push when the block above or
// the one at the target is in another state, for instance moving or falling.
bool CKHkPushStack::IsQuietState(std::uint8_t state) {
  return state == kIdle || state == kGrab || state == kHold || state == kBlocked || state == kStrain;
}

void CKHkPushStack::PlayLoopSound(std::uint32_t index, float pitch) {
  CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr;
  if (sound == nullptr) return;
  sound->SetLoop(true);
  sound->SetPitch(pitch);
  // This is called on each update of a move, so the pitch follows the speed while a loop that is
  // already running is not started again.
  if (!sound->IsPlaying()) sound->Play(0.0f);
}

void CKHkPushStack::StopSound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->Stop(false);
}

void CKHkPushStack::OrientBlockUp(const CKVector3& up) {
  CSGMovable* node = PushStateMovable(m_pNode);
  if (node == nullptr || node->GetModellingMatrix() == nullptr) return;
  const CKMatrix* m = node->GetModellingMatrix();
  const CKVector3 at = PushStateAxis(m, 2);
  // Normally the block keeps its at axis while up changes. If that axis has become NaN, the right
  // axis is used instead, so the bad values are not fed into the new orientation.
  if (std::isnan(at.z)) {
    const CKVector3 right = PushStateAxis(m, 0);
    node->OrientUpRight(&up, &right);
  } else {
    node->OrientUpAt(&up, &at);
  }
}

// The partner walks to its grab point, moved toward the rig by its grab distance plus 0.3.
void CKHkPushStack::SendPartnerToGrabPoint() {
  if (m_pPartner == nullptr) return;
  const std::uint8_t slot = m_pPartner->GetLeaderPlayerSlot();
  const std::uint8_t index = slot < m_HeroGrabPoint.size() ? m_HeroGrabPoint[slot] : kNoGrabPoint;
  const CKVector3* partnerAt = m_pPartner->GetPosition();
  // A player slot or grab point outside its table leaves the partner aiming at its own position,
  // or at the block if it has none.
  CKVector3 target = index < m_GrabPoints.size() ? m_GrabPoints[index].m_vPoint : (partnerAt ? *partnerAt : GetWorldPosition());
  const CKVector3 toRig = game::HorizontalDirection(game::Sub(GetRigPosition(), target));
  target = game::Add(target, game::Scale(toRig, GetHeroGrabDistance(m_pPartner) + 0.3f));
  StartHeroFollowers(m_pPartner, target, GetRigAxis(2));
  m_pPartner->SetObjectDrivesAnimation(true);
}

// ---- Idle ------------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateIdle(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // Entering clears what the last hold left behind. The first update computes the grab points and
  // reserves cells; the later ones look, in this order, for a controller, a running return timer,
  // a holder and a hero who wants to grab.
  AnimateForState(frame, phase, kIdle);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    m_vControlDir = CKVector3{0.0f, 0.0f, 0.0f};
    m_u8ControlMagnitude = 0;
    m_u8ActionPressed = 0;
    m_fControlAmount = 1.0f;
    FreeReservedCells(false);
    m_u32PushFlags &= ~(kGrabPointsValid | kActionThisHold | kStacked);
    // On entry the argument is the state just left; on exit it is the state to come. A refused
    // grab did not move the block, so its grab points still hold and the first update need not
    // compute them again.
    if (state == kRefuse) m_u32PushFlags |= kGrabPointsValid;
    SetMoveKind(kBlockedMove);
    EjectHeroes();
    return kIdle;
  }
  if (phase == kPhaseExit) {
    ReturnIcons();
    m_u32PushFlags &= ~kReleaseByAction;
    return kIdle;
  }
  if (!(m_u32PushFlags & kGrabPointsValid)) {
    m_u32PushFlags |= kGrabPointsValid;
    ComputeGrabPoints();
    ReserveCells(m_pBelow == nullptr, true, CKVector3{0.0f, 0.0f, 0.0f});
    if (m_u32PushFlags & kRefreshNeighbours) {
      RefreshNeighbours();
      m_u32PushFlags &= ~kRefreshNeighbours;
    }
    return kIdle;
  }
  // Another object's control comes before the return timer, the holder and the scan for heroes.
  if (m_pController) return kExternal;
  // StateFall starts this timer when the block lands on deadly ground. While it runs, the block
  // stays hidden without collision, and the early return keeps heroes from grabbing it. With 0.03
  // s left and a dt of 0.05 s, the timer drops to -0.02, is set to 0, and the block appears in the
  // same update.
  if (m_fReturnTimer > 0.0f) {
    m_fReturnTimer -= dt;
    if (m_fReturnTimer > 0.0f) {
      SetCollisionActive(false);
      return kIdle;
    }
    m_fReturnTimer = 0.0f;
    Show();
    if (m_pReturnParticles) {
      CKVector3 at = GetWorldPosition();
      at.y += 0.5f * m_fHeight;
      m_pReturnParticles->AddEmitPoint(&at);
      m_pReturnParticles->SetEmitting(true);
    }
  }
  // A holder set while idle decides the next state; kRefused sends it to Refuse instead of Grab.
  // The flag is cleared when Refuse exits.
  if (m_pHolder) return (m_u32PushFlags & kRefused) ? kRefuse : kGrab;
  // With another block resting on top, no heroes are scanned for, so none can take hold here.
  if (m_pRestingOnMe) return kIdle;
  ScanForHeroes();
  if (m_pCandidate) TakeCandidate(frame);
  // Returning the member instead of kIdle keeps any state that TakeCandidate has set.
  return m_u8State;
}

// ---- Grab ------------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateGrab(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  // Entering attaches the block to the rig and sends the holder to its spot. Updates move the
  // holder there, place it at the hot spot, and go on to Hold once its node hangs under the rig.
  AnimateForState(frame, phase, kGrab);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  const std::uint32_t teamIndex = m_pHolder ? m_pHolder->GetTeamIndex() : 0xFFu;
  if (phase == kPhaseEnter) {
    if (m_pHolder == nullptr || m_pGroup == nullptr) return kGrab;
    AttachToRig(m_pGroup->GetAttachment(teamIndex));
    m_pHolder->SetObjectHoldsHero(true, nullptr, nullptr);
    CKVector3 target = *m_pHolder->GetPosition();
    // The holder's own position is the fallback target; the team's placement hot spot replaces it
    // if there is one. The probe afterwards puts the target on the ground.
    if (CSGHotSpot* spot = m_pGroup->GetPlacementHotSpot(teamIndex)) spot->GetWorldPosition(&target);
    ProbeGround(&target, 0.85f * m_fHeight, 0.2f, true);
    StartHeroFollowers(m_pHolder, target, GetSideDirection(m_u32HolderSide));
    m_pHolder->SetObjectDrivesAnimation(true);
    PlayHeroAnimation(m_pHolder, static_cast<std::uint32_t>(GetHoldAnimationIndex()));
    return kGrab;
  }
  if (phase == kPhaseExit) return kGrab;
  // Tested before anything uses the holder, so the rest of the update can rely on it being there.
  if (m_pHolder == nullptr || PushLetsGo(this)) {
    ReleaseHolder(true);
    return kIdle;
  }
  AdvanceHero(m_pHolder, dt);
  // Tested before the followers step, so a holder already under the rig is not given a world pose
  // again.
  if (IsHeroUnderRig(m_pHolder)) return kHold;
  if (StepHeroFollowers(m_pHolder, dt)) {
    PlaceHeroAtHotSpot(m_pHolder, m_pGroup ? m_pGroup->GetPlacementHotSpot(teamIndex) : nullptr);
    m_PFBlock.Set(*m_pHolder->GetPosition());
    AdvanceHero(m_pHolder, dt);
  }
  return kGrab;
}

// ---- Hold ------------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateHold(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  // An update may only hold, release, or pass to another state. The numbered steps run in a fixed
  // order: outside control and hero changes are settled before a push is considered, and
  // DecideMove comes last.
  AnimateForState(frame, phase, kHold);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    FreeReservedCells(false);
    m_u32PushFlags &= ~kGrabPointsValid;
    const std::uint32_t hold = static_cast<std::uint32_t>(GetHoldAnimationIndex());
    if (state != kMove || (!(m_u32PushFlags & kQuarterTurn) && m_pCarried == nullptr)) {
      PlayHeroAnimation(m_pHolder, hold);
    } else if (m_pHolder) {
      m_pHolder->PlayObjectAnimationB(GetHeroAnimation(m_pHolder, hold), 0.0f);
    }
    SetMoveKind(kBlockedMove);
    return kHold;
  }
  if (phase == kPhaseExit) {
    m_u32PushFlags &= ~kActionThisHold;
    ReturnIcons();
    EjectHeroes();
    // Only a real move takes over the pressure stone found at the target. The sliding sound is
    // left running into the move, since stopping it here would break the loop between two pushes.
    if (state == kMove) {
      m_pPressureStone = m_pTargetPressureStone;
    } else {
      StopSound(0);
      // Letting go while resting on another block splits the carried pair, so the lower block gets
      // its cells back.
      if (state == kIdle && m_pRestingOn) ForgetBlockBelow();
    }
    return kHold;
  }
  // Cleared on each update; DecideMove sets it again when a block is carried or the target is
  // another block.
  m_u32PushFlags &= ~kStacked;
  AdvanceRig(dt);
  AdvanceHero(m_pHolder, dt);
  // 1.
  if (!(m_u32PushFlags & kGrabPointsValid)) {
    // The first update after entering only refreshes the grab points and reservations, and the
    // decision waits for the next one. EndMove sets this flag itself, so its direct call to this
    // handler goes straight on to the decision.
    m_u32PushFlags |= kGrabPointsValid;
    ComputeGrabPoints();
    ReserveCells(true, true, CKVector3{0.0f, 0.0f, 0.0f});
    if (m_u32PushFlags & kRefreshNeighbours) {
      RefreshNeighbours();
      m_u32PushFlags &= ~kRefreshNeighbours;
    }
    return kHold;
  }
  // 2.
  if (m_pController) return kExternal;
  const bool leaderHolder = m_pHolder && m_pHolder->IsLeader();
  // 3.
  if (m_pCandidate) {
    // A holder that is not a leader gives way to the candidate: the block drops to Idle, where a
    // candidate can be taken as the new holder. A leader keeps the hold, and the candidate becomes
    // the partner.
    if (!leaderHolder) {
      ReleaseHolder(true);
      return kIdle;
    }
    if (m_pPartner == nullptr) {
      TakeCandidate(frame);
      if (m_pPartner) {
        SendPartnerToGrabPoint();
        PlayHeroAnimation(m_pPartner, static_cast<std::uint32_t>(GetHoldAnimationIndex()));
      }
    }
  }
  // 4.
  if (m_pPartner) {
    if (m_pPartner->GetAttachedObject() != this) {
      // The partner has already attached itself elsewhere, so only the pointer is dropped;
      // releasing the hero would disturb its new attachment.
      m_pPartner = nullptr;
    } else {
      StepHeroFollowers(m_pPartner, dt);
      AdvanceHero(m_pPartner, dt);
      if (m_pPartner->IsLeader() && m_pPartner->GetControlAmount() == 0.0f && m_pPartner->GetControlMagnitude() != 0)
        ReleaseHero(&m_pPartner);
    }
  }
  // 5.
  if (IsHeldByLeader() && IsReleaseRequested()) {
    // Steering away from the block, against the rig's at axis, releases at once. Any other release
    // request must last for kReleaseDelay first, so a brief one does not break the hold.
    const bool backward = !game::IsZero(m_vControlDir) && game::Dot(m_vControlDir, GetRigAxis(2)) < 0.0f;
    if (m_fReleaseTimer >= kReleaseDelay || backward) {
      ReleaseHolder(true);
      return kIdle;
    }
  }
  // 6.
  if ((m_u32Flags & kOptJointLift) || !leaderHolder) ScanForHeroes();
  CKVector3 liftDirection{0.0f, 0.0f, 0.0f};
  if (leaderHolder) liftDirection = FindLiftDirection(frame);
  // 7.
  if ((m_u32Flags & kOptJointLift) && leaderHolder && (m_u8ActionPressed || (m_u32PushFlags & kActionThisHold))) {
    // The lift direction comes from the control, or else from the lift search, or else from the
    // rig's front. It is then snapped to a world axis. If that axis lies within about 8 degrees of
    // the front (dot above 0.99), the rig's own axis is used, so a slightly turned rig is not
    // given a different direction.
    CKVector3 direction = HasPushControl() ? m_vControlDir : liftDirection;
    const CKVector3 forward = GetRigAxis(2);
    if (game::IsZero(direction)) direction = forward;
    direction = DominantAxis(direction);
    m_vPushDir = game::Dot(direction, forward) > 0.99f ? forward : direction;
    m_vControlDir = m_vPushDir;
    return kTeamGather;
  }
  // 8.
  if (!HasPushControl()) {
    // Without a push the loop sound stops here, because a hold that follows a move was entered
    // with the sound still running.
    StopSound(0);
    m_u32PushFlags &= ~kActionThisHold;
    if (!leaderHolder) HideLiftIcon();
    return kHold;
  }
  // 9 to 15.
  return DecideMove(frame);
}

// Turns the control direction into the next state. The target is found, its height compared with
// the rig, and then blocks and heroes in the way are checked. The target cell is reserved and the
// resting links are changed only in step 15, so a refused push leaves both as they were.
std::uint8_t CKHkPushStack::DecideMove(CKClock* frame) {
  (void)frame;
  const bool leaderHolder = m_pHolder && m_pHolder->IsLeader();
  const float h = m_fHeight, tolerance = HeightTolerance();
  // 9.
  if (m_pPartner && m_pPartner->GetAttachedObject() == this) ReleaseHero(&m_pPartner);
  m_u32PushFlags &= ~(kQuarterTurn | kOverEdge | kLetGoAtMoveEnd);
  // A leader's push is snapped to a world axis; for any other holder m_vPushDir stays as it was
  // set before.
  if (IsHeldByLeader()) m_vPushDir = DominantAxis(m_vControlDir);
  ComputeRelativeDirection();
  // An exact diagonal, with both parts equal, counts as sideways. ChooseMoveAnimations, EndMove
  // and the Blocked and Strain states use the same comparison and must agree with it.
  const bool lengthwise = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x);
  const bool pull = lengthwise && m_vHolderRelDir.z < 0.0f;
  const bool sideways = !lengthwise;
  const CKVector3 rigAt = GetRigPosition();
  // EndMove shifts the block by one cell for a pull too, but the holder backs off ahead of it. The
  // target of a pull is therefore two cells away, where the holder needs room.
  CKVector3 target = game::Add(rigAt, game::Scale(m_vPushDir, kCellSize * (pull ? 2.0f : 1.0f)));
  CKObject* stone = nullptr;
  if (ScanObstacles(target, &stone) == 0 && GetMoveKind() == kBlockedMove) return kIdle;
  ProbeGround(&target, kDefaultProbeHeight, 0.2f, false);
  // The results of this probe are copied now, because the later probes in this method overwrite
  // m_GroundContact.
  const bool groundFound = m_GroundContact.IsFound();
  CKObject* ground = groundFound ? m_GroundContact.m_pGround : nullptr;
  CKVector3 normal{0.0f, 1.0f, 0.0f};
  if (groundFound) m_GroundContact.GetWorldNormal(&normal);
  // A stone excuses occupied cells and a blocked path further down, so it counts only if the
  // ground found at the target is the stone's own.
  if (stone && (ground == nullptr || ground != static_cast<CKHkMeca*>(stone)->GetGround(0))) stone = nullptr;
  m_pTargetPressureStone = stone;
  const float d = target.y - rigAt.y;
  // The ground behind the holder, for a pull: level with the rig within the tolerance.
  auto behindIsLevel = [&]() {
    const CKVector3* holderAt = m_pHolder ? m_pHolder->GetPosition() : nullptr;
    if (holderAt == nullptr) return false;
    // Uses the grid cell at the holder's own position, which is the cell a pulled block moves
    // into. The target two cells away may be lower and still allow the pull.
    CKVector3 behind = *holderAt;
    SnapPoint(&behind, nullptr, true);
    ProbeGround(&behind, kDefaultProbeHeight, 0.2f, false);
    return m_GroundContact.IsFound() && std::fabs(behind.y - rigAt.y) <= tolerance;
  };
  // 10.
  std::uint8_t next = kBlocked;
  // The height difference d picks the case. With h = 2, a d below -1 is an edge, -1 up to -0.3 is
  // a step down that only a pull may cross, -0.3 up to the tolerance is level, from there up to
  // 1.7 is a raised step, and 1.7 or more stays blocked.
  if (!groundFound) {
    if (!leaderHolder) m_vControlDir = CKVector3{0.0f, 0.0f, 0.0f};
  } else if (d < -0.5f * h) {
    // A drop is crossed only if the ground below is nearly flat: a normal.y of 0.94 is a slope of
    // about 20 degrees, and anything steeper blocks the move.
    if (normal.y <= 0.94f) {
      next = kBlocked;
    } else if (pull) {
      if (behindIsLevel()) {
        next = kMove;
        // The block ends on level ground but the holder would end over the drop, so the move is
        // allowed and the hold ends with it.
        m_u32PushFlags |= kLetGoAtMoveEnd;
      }
    } else {
      m_u32PushFlags |= kOverEdge;
      next = kMove;
    }
  } else if (d < -0.15f * h) {
    if (pull && behindIsLevel()) next = kMove;
  } else if (d < tolerance) {
    next = kMove;
  } else if (d < 0.85f * h) {
    if (pull && CanBePulled()) {
      if (behindIsLevel()) next = kMove;
    } else if (leaderHolder && !(m_u32Flags & kOptFlatTolerance)) {
      next = kStrain;
    } else {
      // Neither pullable nor worth a strain, so the holder just keeps holding. This leaves before
      // the checks on carried blocks and the reservations.
      return kHold;
    }
  }
  // 11.
  if (m_pCarried && next != kMove) return kBlocked;
  // A holder who is not a leader does not move a block with another one on top.
  if (!IsHeldByLeader() && (m_pCarried || m_pRestingOnMe)) return kBlocked;
  // For such a holder both refusals become Hold, so no blocked or straining animation plays.
  if (next == kBlocked || next == kStrain) return leaderHolder ? next : static_cast<std::uint8_t>(kHold);
  // The block on top must be at rest, otherwise it would lose its support while it is still
  // changing place.
  if (m_pRestingOnMe && !IsQuietState(m_pRestingOnMe->m_u8State)) return kBlocked;
  // 12.
  if (sideways) m_u32PushFlags |= kQuarterTurn;
  // 13.
  CKHkPushStack* onTarget = FindByCollision(ground);
  if (onTarget) {
    // The block at the target must be at rest as well, since its top is about to become this
    // block's ground.
    if (!IsQuietState(onTarget->m_u8State)) return kBlocked;
    if (pull && !(m_u32PushFlags & kLetGoAtMoveEnd)) return kBlocked;
    if (lengthwise && !pull && m_pRestingOn) m_u32PushFlags |= kLetGoAtMoveEnd;
  }
  if (onTarget || m_pCarried) m_u32PushFlags |= kStacked;
  // 14.
  CKVector3 sidePoint{0.0f, 0.0f, 0.0f};
  const std::uint32_t size = m_pGroup ? m_pGroup->GetBlockSize() : 1u;
  if (onTarget == nullptr) {
    ComputeGrabPoints();
    for (std::uint32_t s = 0; s < 4; ++s) {
      if (game::Vec3NotEqual(GetGrabSideNormal(s), m_vPushDir)) continue;
      for (std::uint32_t k = 0; k < size; ++k) {
        // Each side has one grab point per block unit, numbered side by side: with size 2, side 3
        // owns points 6 and 7. Only the side facing the push direction matters, and one blocked
        // cell there is enough to refuse. A pressure stone at the target lifts this test.
        if (IsGrabPointCellBlocked(s * size + k) && stone == nullptr) return leaderHolder ? kBlocked : kHold;
      }
    }
    CKGrpHero* team = GetTeam();
    CKHkHero** leaders = team ? team->GetLeaders() : nullptr;
    const std::uint32_t count = leaders ? team->GetLeaderCount() : 0;
    for (std::uint32_t i = 0; i < count; ++i) {
      const CKVector3* p = leaders[i] ? leaders[i]->GetPosition() : nullptr;
      if (p == nullptr) continue;
      CKVector3 snapped = *p;
      SnapPoint(&snapped, nullptr, true);
      const float dx = snapped.x - target.x, dz = snapped.z - target.z;
      // Leaders are snapped to the grid first, so one standing anywhere in the target cell counts.
      // The limit is a circle of radius 0.5: offsets of 0.4 and 0.4 give 0.32, more than 0.25, and
      // do not block.
      if (std::fabs(dx) <= 0.5f && std::fabs(dz) <= 0.5f && dx * dx + dz * dz <= 0.25f)
        return leaderHolder ? kBlocked : kHold;
    }
    // The path is tested at half the block's height. An obstacle there ends in Idle and not in
    // Blocked, so the hold is given up.
    if (stone == nullptr && !IsPathFree(rigAt, target, 0.5f * h)) return kIdle;
    if (sideways) {
      const std::uint32_t index = 4u * size + (m_vHolderRelDir.x >= 0.0f ? 0u : 1u);
      if (index < m_GrabPoints.size()) {
        sidePoint = m_GrabPoints[index].m_vPoint;
        if (!IsGrabPointCellBlocked(index)) {
          CKVector3 probed = sidePoint;
          ProbeGround(&probed, kDefaultProbeHeight, 0.2f, false);
          const CKVector3* holderAt = m_pHolder ? m_pHolder->GetPosition() : nullptr;
          if (holderAt && std::fabs(probed.y - holderAt->y) > 0.85f * h) m_u32PushFlags |= kQuarterTurn;
        } else if (FindPressureStoneAt(sidePoint) == nullptr) {
          m_u32PushFlags |= kQuarterTurn;
        }
      }
    }
  }
  // 15.
  m_pRestingGround = ground;
  // A move onto another block reserves no cell. On plain ground the cell is marked and remembered,
  // so that FreeReservedCells can release it later.
  if (onTarget == nullptr) {
    MarkCell(target, true);
    m_vReservedCell = target;
    if (sideways && !(m_u32PushFlags & kQuarterTurn) && !game::IsZero(sidePoint)) {
      MarkCell(sidePoint, true);
      m_vReservedCellBack = sidePoint;
    } else {
      m_vReservedCellBack = CKVector3{0.0f, 0.0f, 0.0f};
    }
  }
  if (m_pCarried) m_pCarried->AttachToSectorRoot();
  // The old links are cut on both sides before the new pair is set. The self test keeps a block
  // whose own collision was hit from resting on itself.
  ClearRestingLinks();
  if (onTarget && onTarget != this) {
    m_pRestingOn = onTarget;
    onTarget->m_pRestingOnMe = this;
  }
  return leaderHolder ? next : static_cast<std::uint8_t>(kHold);
}


// The rig animation r and the holder's animation n of a move, by the relative direction.
void CKHkPushStack::ChooseMoveAnimations(std::uint32_t* rig, std::uint32_t* hero) const {
  const bool lengthwise = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x);
  const bool forward = m_vHolderRelDir.z > 0.0f;
  const bool carrying = m_pCarried != nullptr;
  const std::uint32_t flags = m_u32PushFlags;
  std::uint32_t r = 0, n = 0;
  // The order of the tests matters: going over an edge outranks a stack, and a stack outranks a
  // plain move. A plain push gives rig 1 and hero 2; the same push with a carried block gives 7
  // and 16.
  if (lengthwise && forward) {
    if (flags & kOverEdge) {
      r = 17, n = 16;
    } else if (carrying || m_pBelow || m_pRestingOn || (flags & kLetGoAtMoveEnd)) {
      r = 7, n = 16;
    } else {
      r = 1, n = 2;
    }
  } else if (lengthwise) {
    if (carrying) {
      r = 8, n = 17;
    } else {
      r = 2, n = 3;
    }
  } else {
    const bool right = m_vHolderRelDir.x >= 0.0f;
    if (flags & kOverEdge) {
      r = right ? 23 : 24, n = right ? 18 : 19;
    } else if (carrying) {
      r = right ? 9 : 10, n = right ? 18 : 19;
    } else if (flags & kQuarterTurn) {
      // EndMove tells the direction of the turn from rig number 5, so a change to this pair must
      // be made there too.
      r = right ? 5 : 6, n = right ? 6 : 7;
    } else {
      r = right ? 3 : 4, n = right ? 4 : 5;
    }
  }
  *rig = r;
  *hero = n;
}

// ---- Move ------------------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateMove(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  AnimateForState(frame, phase, kMove);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    if (m_pHolder && m_pHintLauncher && m_pHintLauncher->IsKindOf(CKSekensLauncherCpnt::kTypeId)) {
      auto* launcher = static_cast<CKSekensLauncherCpnt*>(m_pHintLauncher);
      if (!launcher->IsBusy(m_pHolder->GetTeamIndex())) launcher->Launch(m_pHolder->GetTeamIndex());
    }
    std::uint32_t r = 0, n = 0;
    ChooseMoveAnimations(&r, &n);
    if (m_pCarried && !(std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x)) && !(m_u32PushFlags & kOverEdge))
      m_pCarried->AttachToSectorRoot();
    const std::uint32_t flags = m_u32PushFlags;
    // Kept because EndMove sets the rig back to animation 0 and still needs to know which one ran.
    m_u32MoveRigAnimation = r;
    PlayRigAnimation(r);
    bool restarted = false;
    // If the right animation is already applied it simply runs on, so consecutive pushes in one
    // direction join without a jump.
    if (m_pHolder && m_pHolder->GetAppliedAnimation() != GetHeroAnimation(m_pHolder, n)) {
      PlayHeroAnimation(m_pHolder, n);
      restarted = true;
    }
    // A continued push keeps the ramp's value and so its speed; a fresh one starts from 0 and
    // fires event 0. A quarter turn always counts as fresh, even straight after another move.
    const bool newMove = state != kMove || (flags & kQuarterTurn);
    if (newMove) {
      m_Ramp = CKRamp{1.0f, m_fMoveRamp, 0.0f};
      if (m_pHolder) m_aEvents[0].Fire(this);
    } else {
      RefreshNeighbours();
      m_Ramp.m_fTarget = 1.0f;
      m_Ramp.m_fRate = m_fMoveRamp;
      if (restarted) m_Ramp.m_fValue = 0.0f;
    }
    return kMove;
  }
  if (phase == kPhaseExit) {
    // The loop sound survives a move that follows directly on this one. A fall also cuts the stack
    // links, since the block leaves its neighbours.
    if (state != kMove) StopSound(0);
    if (state == kHold) m_u32PushFlags |= kRefreshNeighbours;
    if (state == kFall) {
      m_u32PushFlags |= kRefreshNeighbours;
      CutStackLinks(false);
    }
    return kMove;
  }
  ReserveCells(true, true, CKVector3{0.0f, 0.0f, 0.0f});
  EmitDust(m_pMoveDust, GetWorldPosition());
  const float ramp = m_Ramp.Step(dt);
  if (m_pHolder && !m_pHolder->IsLeader()) ScanForHeroes();
  if (!(m_u32PushFlags & kLetGoAtMoveEnd) && m_pHolder && m_pHolder->GetPosition()) {
    // The ground under the holder tilts it: its node stands at the height difference, turned
    // about +X by 10 degrees per unit.
    CKVector3 under = *m_pHolder->GetPosition();
    ProbeGround(&under, 0.85f * m_fHeight, 0.2f, true);
    const float dh = m_GroundContact.IsFound() ? under.y - GetRigPosition().y : 0.0f;
    m_HeroPos.m_Target = game::Add(GetWorldPosition(), CKVector3{0.0f, dh, 0.0f});
    CSGMovable* node = PushStateMovable(m_pHolder->m_pNode);
    if (node && node->IsKindOf(CSGLeaf::kTypeId) && IsHeroUnderRig(m_pHolder)) {
      node->SetIdentity();
      game::PlaceNode(node, CKVector3{0.0f, dh, -GetHeroGrabDistance(m_pHolder)});
      node->Rotate(&game::kAxisX, 10.0f * dh);
    }
  }
  // The step: the rig's animation runs at the holder's pace (a holder animation without a
  // duration leaves that factor out).
  const float heroDuration = m_pHolder ? m_pHolder->GetAnimationDuration() : 0.0f;
  // Scales the rig's step so that both animations end together. With a rig duration of 1.2 and a
  // hero duration of 0.8 the factor is 1.5: at full ramp and speed 1, a dt of 0.02 advances the
  // rig by 0.03 and the hero by 0.02, which is 1/40 of each.
  const float factor = heroDuration > 0.0f ? GetRigAnimationDuration() / heroDuration : 1.0f;
  const float t = dt * ramp * m_fMoveAnimSpeed * factor;
  // Asked before advancing, so the step that would reach the end goes to EndMove instead of
  // running past it.
  if (!RigAnimationEnds(t)) {
    AdvanceRig(t);
    AdvanceHero(m_pHolder, dt * ramp * m_fMoveAnimSpeed);
    PlayLoopSound(0, 0.7f + 0.3f * ramp);
    return kMove;
  }
  return EndMove(frame);
}

// Makes the animated move permanent: the rig goes back to its rest animation, the node is shifted
// by one cell, snapped and set to the right height, and the links are updated. If the holder is
// still there, the next push is decided in the same update.
std::uint8_t CKHkPushStack::EndMove(CKClock* frame) {
  PlayRigAnimation(0);
  const bool lengthwise = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x);
  const bool backward = lengthwise && !(m_vHolderRelDir.z > 0.0f);
  // The shift follows the rig's own axis, reversed for a pull or for a sideways move to the other
  // side, and kept horizontal. Without a rig, the block itself moves along the push direction.
  CKVector3 u = lengthwise ? GetRigAxis(2) : GetRigAxis(0);
  if (lengthwise ? !(m_vHolderRelDir.z > 0.0f) : !(m_vHolderRelDir.x > 0.0f)) u = game::Scale(u, -1.0f);
  u.y = 0.0f;
  CSGMovable* moved = GetRigNode();
  if (moved == nullptr) {
    moved = PushStateMovable(m_pNode);
    u = game::Scale(m_vPushDir, 1.0f);
  }
  // Over the edge: the block leaves the rig where the animation took it, keeping its tilt.
  if (m_u32PushFlags & kOverEdge) {
    if (m_pHolder) m_aEvents[1].Fire(this);
    CSGMovable* node = PushStateMovable(m_pNode);
    CKMatrix world{};
    const bool hasWorld = node && node->GetWorldMatrix();
    if (hasWorld) {
      // The world axes are saved before ReleaseHolder takes the block off the rig, and written
      // back afterwards. Otherwise the tilt given by the rig would be lost at the start of the
      // fall.
      node->UpdateWorldMatrix();
      world = *node->GetWorldMatrix();
    }
    ReleaseHolder(true);
    if (hasWorld && node->GetModellingMatrix()) {
      CKMatrix local = *node->GetModellingMatrix();
      local.right = world.right;
      local.up = world.up;
      local.at = world.at;
      node->SetMatrix(&local);
    }
    return kFall;
  }
  // Moving a stack forward or sideways, or moving a block that sits on another, ends the hold.
  // From then on the block's own node is shifted, because the rig no longer carries it.
  if ((m_pCarried && !backward) || m_pBelow) {
    if (m_pHolder) m_aEvents[1].Fire(this);
    ReleaseHolder(true);
    moved = PushStateMovable(m_pNode);
  } else if (m_u32PushFlags & kQuarterTurn) {
    if (m_pHolder && m_pHolder->IsLeader()) {
      // Rig animation 5 is the turn to relative +X and becomes +90 degrees; the other quarter turn
      // becomes -90. Rig and block are both turned, so the new heading stays after the animation
      // is reset.
      const bool counterClockwise = m_u32MoveRigAnimation == 5;
      const float turn = counterClockwise ? 90.0f : -90.0f;
      if (CSGMovable* rig = GetRigNode()) rig->Rotate(&game::kAxisY, turn);
      if (!counterClockwise && m_u8HolderGrabPoint <= 3) m_u8HolderGrabPoint = static_cast<std::uint8_t>(m_u8HolderGrabPoint + 4);
      if (CSGMovable* node = PushStateMovable(m_pNode)) node->Rotate(&game::kAxisY, turn);
      const CKVector3 right = GetRigAxis(0);
      // The side is read again from the turned right axis: (0, 0, 1) gives side 2 and (-1, 0, 0)
      // gives side 1.
      if (std::fabs(right.z) >= std::fabs(right.x)) {
        m_u32HolderSide = right.z >= 0.0f ? 2u : 3u;
      } else {
        m_u32HolderSide = right.x < 0.0f ? 1u : 0u;
      }
    } else {
      ReleaseHolder(true);
      moved = PushStateMovable(m_pNode);
      // With a zero shift the block is only snapped to the grid and does not move on a cell.
      u = CKVector3{0.0f, 0.0f, 0.0f};
    }
  }
  CKMatrix* m = moved ? moved->GetModellingMatrix() : nullptr;
  CKVector3 position{0.0f, 0.0f, 0.0f};
  if (m) {
    position = game::Add(CKVector3{m->pos.x, m->pos.y, m->pos.z}, game::Scale(u, kCellSize));
    game::PlaceNode(moved, position);
    SnapToGrid(moved, false);
    // Snapping changes the matrix, so the position is read again before the height is worked out.
    m = moved->GetModellingMatrix();
    position = CKVector3{m->pos.x, m->pos.y, m->pos.z};
  }
  // Done before the height is chosen, so a pulled block takes its height from the ground probe and
  // not from the top of a block it was linked to.
  if (backward) ClearRestingLinks();
  CKObject* stone = nullptr;
  if (m_pRestingOn) {
    CSGHotSpot* top = m_pRestingOn->GetTopHotSpot();
    if (top) top->GetWorldPosition(&position);
  } else {
    stone = FindPressureStoneAt(position);
    // Only the height is wanted from the probe; x and z are put back so that the block stays
    // exactly on its grid cell.
    const float x = position.x, z = position.z;
    ProbeGround(&position, 0.2f, 0.2f, false);
    position.x = x;
    position.z = z;
    if (stone) {
      CKObject* stoneNode = static_cast<CKHook*>(stone)->m_pNode;
      if (CSGMovable* stoneMovable = PushStateMovable(stoneNode)) {
        stoneMovable->UpdateWorldMatrix();
        // On a pressure stone, the top of the stone replaces the probed height.
        if (const CKVector3* top = stoneMovable->GetWorldPosition()) position.y = top->y;
      }
    }
    m_pRestingGround = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
  }
  if (moved) game::PlaceNode(moved, position);
  // When the rig was moved, the block went along as its child, so its stored position has to be
  // refreshed by hand.
  if (moved != PushStateMovable(m_pNode)) m_vPosition = GetWorldPosition();
  // The holder hangs under the rig, which has just moved a cell: its position is where its node
  // now stands (else a pull leaves it inside the block, and the heroes found inside are put out).
  if (moved == GetRigNode() && IsHeroUnderRig(m_pHolder)) {
    if (CSGMovable* heroNode = PushStateMovable(m_pHolder->m_pNode)) {
      heroNode->UpdateWorldMatrix();
      const CKVector3 facing = *m_pHolder->GetFacingDirection();
      m_pHolder->SetPose(nullptr, &facing);
    }
  }
  std::uint8_t next = kIdle;
  if (stone) {
    m_u32PushFlags |= kRefreshNeighbours;
    CutStackLinks(true);
    next = m_pHolder ? kHold : kIdle;
  } else if (m_pHolder == nullptr) {
    m_u32PushFlags |= kRefreshNeighbours;
    CutStackLinks(true);
    next = kIdle;
  } else {
    m_u32PushFlags |= kRefreshNeighbours;
    // With a holder still present, a carried block here means a pull: the lower block was drawn
    // out from under it. The upper one forgets it, reserves its own cells and starts to fall.
    if (CKHkPushStack* carried = m_pCarried) {
      if (carried->m_pBelow == this) carried->m_pBelow = nullptr;
      carried->m_u32PushFlags &= ~kStacked;
      carried->ReserveCells(true, false, CKVector3{0.0f, 0.0f, 0.0f});
      carried->SwitchState(frame, kFall, 8);
      m_pCarried = nullptr;
      m_u32PushFlags &= ~kStacked;
    }
    // Marks the points as valid before StateHold is called below; that call would otherwise spend
    // its update on recomputing them and return Hold, causing a pause between pushes.
    m_u32PushFlags |= kGrabPointsValid;
    ComputeGrabPoints();
    if (m_u32PushFlags & kLetGoAtMoveEnd) {
      ReleaseHolder(true);
      CutStackLinks(true);
      next = kIdle;
    } else {
      // The next push follows at once: the Hold decision runs now, then Hold's exit and Move's.
      next = StateHold(frame, kPhaseUpdate, kHold);
      // The whole change of state is carried out here by hand: both exits, the new state, then its
      // enter with Move as the previous state. When another move follows, the return comes before
      // event 1, so that event waits for the end of the series.
      StateHold(frame, kPhaseExit, next);
      StateMove(frame, kPhaseExit, next);
      m_u8State = next;
      LogStateChange(kMove, next);
      CallHandler(next, frame, kPhaseEnter, kMove);
      if (next == kMove) return kMove;
    }
  }
  m_aEvents[1].Fire(this);
  return next;
}

// ---- Blocked and Strain ----------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateBlocked(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  AnimateForState(frame, phase, kBlocked);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    std::uint32_t n = 0;
    const bool lengthwise = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x);
    // The set for a carried block lies 12 higher: a blocked push plays 20 with a block on top and
    // 8 without, a blocked pull 21 or 9.
    const std::uint32_t less = m_pCarried ? 0u : 12u;
    if (state == kTeamGather) {
      n = kHeroAnimLiftCall;
    } else if (lengthwise) {
      n = (m_vHolderRelDir.z > 0.0f ? 20u : 21u) - less;
    } else if (m_u32PushFlags & kOverEdge) {
      n = kHeroAnimRefuse;
    } else {
      n = (m_vHolderRelDir.x >= 0.0f ? 22u : 23u) - less;
    }
    PlayHeroAnimation(m_pHolder, n);
    return kBlocked;
  }
  if (phase == kPhaseExit) return kBlocked;
  if (m_pGroup && m_pGroup->m_pBlockedParticles) {
    CKVector3 at = GetWorldPosition();
    at.y += 0.05f;
    m_pGroup->m_pBlockedParticles->AddEmitPoint(&at);
    m_pGroup->m_pBlockedParticles->SetEmitting(true);
  }
  // The refusal lasts until the animation ends, the control leaves the push axis or the action is
  // pressed, whichever comes first.
  if (!HeroAnimationEnds(m_pHolder, dt) && IsControlOnPushAxis() && !m_u8ActionPressed) {
    AdvanceHero(m_pHolder, dt);
    return kBlocked;
  }
  PlayHeroAnimation(m_pHolder, static_cast<std::uint32_t>(GetHoldAnimationIndex()));
  // If the move would have gone over an edge, the holder lets go instead of returning to Hold.
  if (m_u32PushFlags & kOverEdge) {
    ReleaseHolder(true);
    return kIdle;
  }
  return kHold;
}

std::uint8_t CKHkPushStack::StateStrain(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  AnimateForState(frame, phase, kStrain);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    const bool lengthwise = std::fabs(m_vHolderRelDir.z) > std::fabs(m_vHolderRelDir.x);
    std::uint32_t k = 0;
    if (lengthwise) {
      k = m_vHolderRelDir.z > 0.0f ? 18u : 19u;
    } else {
      k = m_vHolderRelDir.x >= 0.0f ? 20u : 21u;
    }
    PlayRigAnimation(k);
    // The hero's straining animations lie 6 below the rig's: rig 18 for a push goes with hero 12.
    PlayHeroAnimation(m_pHolder, k - 6u);
    return kStrain;
  }
  if (phase == kPhaseExit) {
    StopSound(0);
    return kStrain;
  }
  EmitDust(m_pMoveDust, GetWorldPosition());
  const float t = GetRigAnimationTime(), d = GetRigAnimationDuration();
  float f = 0.0f;
  // Rises to 0.5 at the middle of the animation and falls back. With d = 2, t = 0.5 and t = 1.5
  // both give 0.25, so the pitch climbs from 0.7 to 0.85 and returns.
  if (d > 0.0f) f = t < 0.5f * d ? t / d : (d - t) / d;
  PlayLoopSound(0, 0.7f + 0.3f * f);
  const auto backToHold = [&]() {
    PlayRigAnimation(0);
    PlayHeroAnimation(m_pHolder, static_cast<std::uint32_t>(GetHoldAnimationIndex()));
    return kHold;
  };
  if (HeroAnimationEnds(m_pHolder, dt)) return backToHold();
  // Steering to another axis breaks off the strain, while letting the control go does not: the
  // animation then plays to its end.
  if (HasPushControl()) {
    const CKVector3 axis = DominantAxis(m_vControlDir);
    if (game::Vec3NotEqual(axis, m_vPushDir)) return backToHold();
  }
  AdvanceRig(dt);
  AdvanceHero(m_pHolder, dt);
  return kStrain;
}

// ---- Fall and Land ---------------------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateFall(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  AnimateForState(frame, phase, kFall);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    if (m_pCarried) m_pCarried->AttachToSectorRoot();
    const CKVector3 at = GetWorldPosition();
    m_PFBlock.m_vPoint = at;
    MarkCell(at, true);
    // Set together with the marked cell, so that ClearCellReservations knows there is one to free.
    m_bBlockCellReserved = true;
    // The fall starts at a speed of 3.3, not from rest, and then ramps to the fall speed.
    m_Ramp = CKRamp{m_fFallSpeed, m_fFallRamp, 3.3f};
    m_aEvents[8].Fire(this);
    return kFall;
  }
  if (phase == kPhaseExit) {
    m_u32PushFlags |= kRefreshNeighbours;
    return kFall;
  }
  // The block rights itself while it falls: its up axis turns toward +Y by at most 1.5 x dt.
  if (CSGMovable* node = PushStateMovable(m_pNode)) {
    node->UpdateWorldMatrix();
    const CKVector3 up = GetRigAxis(1);
    const CKMatrix* world = node->GetWorldMatrix();
    const CKVector3 blockUp = world ? PushStateAxis(world, 1) : up;
    if (game::Vec3NotEqual(blockUp, game::kAxisY)) {
      const CKVector3 toUp = game::Sub(game::kAxisY, blockUp);
      const float gap = game::Length(toUp), step = 1.5f * dt;
      // With dt = 0.02 the tip of the up axis moves at most 0.03 per update. A smaller gap goes
      // straight to +Y, which also ends the turning exactly instead of circling around the target.
      const CKVector3 turned = gap <= step ? game::kAxisY : game::Normalized(game::Add(blockUp, game::Scale(toUp, step / gap)));
      const CKVector3 right = world ? PushStateAxis(world, 0) : game::kAxisX;
      node->OrientUpRight(&turned, &right);
    }
  }
  CKVector3 position = GetWorldPosition();
  const float fall = m_Ramp.Step(dt) * dt;
  // Worked out on a copy, because the block may have to stop at the ground before this new height
  // is used.
  position.y -= fall;
  CKVector3 probed = position;
  // Both ranges grow with this update's drop, so a fast fall does not step past the ground between
  // two probes.
  ProbeGround(&probed, HeightTolerance() + fall, fall, false);
  const bool reached = m_GroundContact.IsFound() && probed.y >= position.y - 0.001f;
  CKVector3 normal{0.0f, 1.0f, 0.0f};
  if (m_GroundContact.IsFound()) m_GroundContact.GetWorldNormal(&normal);
  m_Shadow.m_vNormal = normal;
  if (!reached) {
    SetPosition(position);
    m_Shadow.m_vPosition = position;
    return kFall;
  }
  // A step up is not finished on touching the ground: StateSlide still has to bring the block over
  // its reserved cell.
  if (GetMoveKind() == kStepUp) return kSlide;
  CKObject* ground = m_GroundContact.m_pGround;
  if (PushGroundDeadly(ground)) {
    // Back at the start, hidden, until the return delay has run out.
    probed = m_vStartPosition;
    ProbeGround(&probed, kDefaultProbeHeight, 0.2f, false);
    ground = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
    m_aEvents[2].Fire(this);
    // The block is placed at the start like any landed block, so the links and the stone below are
    // found for the new place. The timer then leads to Idle, which counts it down and shows the
    // block.
    m_fReturnTimer = m_fReturnDelay;
    Hide();
  }
  SetPosition(probed);
  m_Shadow.m_vPosition = probed;
  // Old links go first, so the block it fell from no longer claims this one before the new support
  // is set.
  ClearRestingLinks();
  if (CKHkPushStack* below = FindByCollision(ground)) {
    m_pRestingOn = below;
    below->m_pRestingOnMe = this;
  }
  m_pRestingGround = ground;
  CKObject* stone = nullptr;
  ScanObstacles(probed, &stone);
  m_pPressureStone = stone;
  if (stone) {
    if (CSGMovable* stoneNode = PushStateMovable(static_cast<CKHook*>(stone)->m_pNode)) {
      stoneNode->UpdateWorldMatrix();
      if (const CKVector3* top = stoneNode->GetWorldPosition()) {
        // The top of a pressure stone replaces the probed ground height, as it does at the end of
        // a move.
        probed.y = top->y;
        SetPosition(probed);
      }
    }
  }
  if (!IsHidden()) {
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(1) : nullptr) {
      sound->SetLoop(false);
      sound->Play(0.0f);
    }
  }
  // The landing wobble is for a visible block with nothing on top; a stack, or a block waiting to
  // return, goes straight to Idle.
  if (m_pCarried == nullptr && !(m_fReturnTimer > 0.0f)) return kLand;
  if (m_pBelow) ForgetBlockBelow();
  return kIdle;
}

std::uint8_t CKHkPushStack::StateLand(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  AnimateForState(frame, phase, kLand);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    m_Ramp = CKRamp{m_fWobbleTarget, m_fWobbleRate, 0.0f};
    if (!IsHidden() && m_pLandDust) {
      const CKVector3 at = GetWorldPosition();
      m_pLandDust->AddEmitPoint(&at);
      m_pLandDust->SetEmitting(true);
    }
    return kLand;
  }
  if (phase == kPhaseExit) {
    SnapToGrid(m_pNode, false);
    // ForgetBlockBelow rebuilds the stack links itself, so only the other branch has to do it.
    if (m_pBelow) {
      ForgetBlockBelow();
    } else {
      RebuildStackLinks();
    }
    return kLand;
  }
  if (m_pAnimationSet) {
    // The landing animation of the set; none playing ends the landing at once.
    const CKAnmKeyFrameController* own = m_OwnDriver.GetSideController(m_OwnDriver.m_i32TargetSide);
    if (own == nullptr || own->GetAnimation() == nullptr) return kIdle;
    return m_OwnDriver.AnimationEndsWithin(m_OwnDriver.m_i32TargetSide, dt) ? kIdle : kLand;
  }
  const float v = m_Ramp.Step(dt);
  // Each time the ramp reaches its target, the target changes sign and shrinks. With a target of
  // 0.2 and a damping of 0.5 it runs 0.2, -0.1, 0.05, -0.025, 0.0125, -0.00625, and the last is
  // below 0.01 and ends the landing. The damping must be below 1, or the wobble would not die out.
  if (std::fabs(m_Ramp.m_fTarget) < 0.01f) return kIdle;
  if (v == m_Ramp.m_fTarget) m_Ramp.m_fTarget = -(m_Ramp.m_fTarget * m_fWobbleDamping);
  // The wobble tilts the block about the axis across its push direction.
  OrientBlockUp(game::Normalized(CKVector3{-m_vPushDir.z * v, 1.0f, m_vPushDir.x * v}));
  return kLand;
}

// ---- External, Refuse and Slide --------------------------------------------------------------------------------

std::uint8_t CKHkPushStack::StateExternal(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  AnimateForState(frame, phase, kExternal);
  if (phase == kPhaseEnter) {
    // A block stacked on another keeps its holder and its reservations; only a block on its own is
    // fully handed over. The controller's reply of 0 frees the cells, and any other reply keeps
    // them.
    if (m_pBelow == nullptr) ReleaseHolder(true);
    if (m_pController && m_pController->HandleMessage(kMsgTakenOver, this) == 0 && m_pBelow == nullptr)
      ClearCellReservations();
    return kExternal;
  }
  if (phase == kPhaseExit) {
    m_u32PushFlags |= kRefreshNeighbours;
    // The controller may have left the block anywhere, so it is snapped to the grid and set on the
    // ground. A block on top of another is left where it is.
    if (m_pBelow == nullptr) {
      SnapToGrid(m_pNode, false);
      CKVector3 at = GetWorldPosition();
      ProbeGround(&at, HeightTolerance(), 0.2f, false);
      SetPosition(at);
      m_pRestingGround = m_GroundContact.IsFound() ? m_GroundContact.m_pGround : nullptr;
    }
    return kExternal;
  }
  // Ends as soon as the controller has gone; there is no other way out of this state from here.
  return m_pController ? kExternal : kIdle;
}

std::uint8_t CKHkPushStack::StateRefuse(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  AnimateForState(frame, phase, kRefuse);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    if (m_pHolder == nullptr) return kRefuse;
    // A hero already under the rig needs no approach. Otherwise it walks to the placement spot
    // just as in Grab, but the state ends in a release instead of a hold.
    if (!IsHeroUnderRig(m_pHolder)) {
      m_pHolder->SetObjectHoldsHero(true, nullptr, nullptr);
      CKVector3 target = *m_pHolder->GetPosition();
      if (CSGHotSpot* spot = m_pGroup ? m_pGroup->GetPlacementHotSpot(m_pHolder->GetTeamIndex()) : nullptr)
        spot->GetWorldPosition(&target);
      ProbeGround(&target, 0.85f * m_fHeight, 0.2f, true);
      StartHeroFollowers(m_pHolder, target, GetSideDirection(m_u32HolderSide));
    }
    m_pHolder->SetObjectDrivesAnimation(true);
    PlayHeroAnimation(m_pHolder, kHeroAnimRefuse);
    return kRefuse;
  }
  if (phase == kPhaseExit) {
    // Without this, Idle would send the next holder to Refuse again.
    m_u32PushFlags &= ~kRefused;
    return kRefuse;
  }
  if (HeroAnimationEnds(m_pHolder, dt)) {
    ReleaseHolder(true);
    return kIdle;
  }
  AdvanceHero(m_pHolder, dt);
  if (!IsHeroUnderRig(m_pHolder)) StepHeroFollowers(m_pHolder, dt);
  return kRefuse;
}

std::uint8_t CKHkPushStack::StateSlide(CKClock* frame, std::uint32_t phase, std::uint8_t state) {
  (void)state;
  AnimateForState(frame, phase, kSlide);
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  if (phase == kPhaseEnter) {
    // StateFall has used the step-up kind by now. Resetting it lets a later fall end in a landing
    // instead of another slide.
    SetMoveKind(kBlockedMove);
    m_Ramp = CKRamp{m_fFallSpeed, m_fFallRamp, 0.0f};
    return kSlide;
  }
  if (phase == kPhaseExit) {
    StopSound(0);
    return kSlide;
  }
  CKVector3 at = GetWorldPosition();
  EmitDust(m_pMoveDust, at);
  // The height is left out, because the ground probe sets it on each step.
  const CKVector3 toCell{m_vReservedCell.x - at.x, 0.0f, m_vReservedCell.z - at.z};
  const float r = game::HorizontalLength(toCell);
  // Close enough is set exactly on the cell and upright. The reserved cell must be read here,
  // since entering Idle frees it. The early return also keeps the division by r below away from
  // zero.
  if (r <= 0.1f) {
    SetPosition(m_vReservedCell);
    OrientBlockUp(game::kAxisY);
    return kIdle;
  }
  // The step is capped by the distance left: with r = 0.3, a speed of 10 and a dt of 0.05 give
  // 0.5, which is cut to 0.3 and lands on the cell without overshooting.
  const float moved = std::fmin(m_Ramp.Step(dt) * dt, r);
  at = game::Add(at, game::Scale(toCell, moved / r));
  ProbeGround(&at, HeightTolerance(), 0.2f, false);
  SetPosition(at);
  if (m_GroundContact.IsFound()) {
    CKVector3 normal;
    m_GroundContact.GetWorldNormal(&normal);
    if (CSGMovable* node = PushStateMovable(m_pNode)) {
      const CKMatrix* m = node->GetModellingMatrix();
      const CKVector3 right = m ? PushStateAxis(m, 0) : game::kAxisX;
      // The block leans with the slope while it slides, keeping its right axis as the reference;
      // reaching the cell sets it upright again.
      node->OrientUpRight(&normal, &right);
    }
  }
  PlayLoopSound(0, 0.7f + 0.3f * moved);
  return kSlide;
}
