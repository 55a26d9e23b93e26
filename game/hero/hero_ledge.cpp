// Ledge hanging: catching a grabbable wall top while falling or walking off
// an edge, hanging, shimmying, turning around corners, sideways jumps,
// climbing up or to a higher ledge, letting go and jumping off backwards.
//
// Geometry, with r the hero's radius, g the gap to the wall and d the hang
// depth: a ledge point P with the normal N (towards the wall) hangs the
// hero's feet at H(P, N) = P - (g + r) N - d up.

#include "game/hero/hero_ledge.h"

#include <algorithm>
#include <cmath>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/ramp.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/anim.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/viewport.h"

using namespace heroflag;
using game::Add;
using game::Dot;
using game::Scale;
using game::Sub;
using heroimpl::FrameLengthOf;
using heroimpl::GameTimeOf;
using heroimpl::HeroOf;

namespace {

// Applied to a ledge normal this gives the side vector S that shimmying, corners and side jumps
// share. The copy is needed because the rotation works in place.
CKVector3 QuarterTurn(const CKVector3& v) {
  CKVector3 out = v;
  game::RotateAboutVertical(&out, game::kPi / 2.0f);
  return out;
}

// The direction of travel along the ledge: +S with the travel flag, -S without.
CKVector3 Travel(const CKVector3& side, bool travel) { return travel ? side : Scale(side, -1.0f); }

bool GrabbableGround(const CGround* ground) { return ground && (ground->m_u16Flags2 & kGroundGrabbable); }

// The state is tested as well as the pointer: a contact that found no ground yields null even if
// it still holds a pointer. Null means the ledge is treated as standing still.
CDynamicGround* MovingGroundOf(const CKGroundContact& contact) {
  if (contact.m_pGround == nullptr || contact.m_u32State >= kGroundNone) return nullptr;
  return contact.m_pGround->IsKindOf(CDynamicGround::kTypeId) ? static_cast<CDynamicGround*>(contact.m_pGround)
                                                             : nullptr;
}

// Yaw of the ground's right axis. Only differences between two frames matter to Update, so a
// hanging hero follows turns about the vertical but not tilting.
float GroundAngle(const CDynamicGround* ground) {
  const CKMatrix* matrix = ground->GetMatrix();
  return matrix ? AngleXZFromX(CKVector3::From(&matrix->right)) : 0.0f;
}


// Duration of animation `number` of the hero's table; 0 without one.
float AnimationDuration(const CKHkHero* hero, std::uint32_t number) {
  const GfxAnimation* animation = hero->AnimationAt(number);
  return animation ? animation->m_fDuration : 0.0f;
}

float MainTime(const CKHkHero* hero) {
  const CKAnmKeyFrameController* main = hero->MainController();
  return main ? main->GetTime() : 0.0f;
}

}  // namespace

// ---------------------------------------------------------------- geometry

CKVector3 CKHkHero::HangPosition(const CKVector3& point, const CKVector3& normal) const {
  // With P (5, 3, 0), N (1, 0, 0), g 0.1, r 0.4 and d 1.5 the feet come to (4.5, 1.5, 0).
  const float reach = Tuning(TuningValue::LedgeGap) + Tuning(TuningValue::Radius);
  CKVector3 out = Sub(point, Scale(normal, reach));
  out.y -= Tuning(TuningValue::HangDepth);
  return out;
}

// The exact inverse of HangPosition for the same normal: feet at (4.5, 1.5, 0) lead back to (5, 3,
// 0). Both must use the same three tuning values, or the ledge point would drift at each
// validation.
CKVector3 CKHkHero::LedgePointFrom(const CKVector3& feet, const CKVector3& normal) const {
  const float reach = Tuning(TuningValue::LedgeGap) + Tuning(TuningValue::Radius);
  CKVector3 out = Add(feet, Scale(normal, reach));
  out.y += Tuning(TuningValue::HangDepth);
  return out;
}

// Sweeps the hero's cylinder along motion. Once the sweep has run, normal and moved are filled
// even on a miss, so callers must go by the result; without a collision service they stay
// untouched. acceptEnds also counts an overlap as a wall.
bool CKHkHero::ProbeWall(const CKVector3& start, const CKVector3& motion, bool acceptEnds, CKVector3* normal,
                         CKVector3* moved) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  CKCollisionRay ray;
  ray.m_vOrigin = start;
  ray.m_vMotion = motion;
  CKSweepHit hit;
  const CKCollisionFilter filter{1, 8};
  const std::int32_t result =
      collision->SweepCylinder(&ray, Tuning(TuningValue::Radius), m_height, &hit, nullptr, &filter, true);
  if (normal) *normal = hit.m_vNormal;
  // motion may be the very vector moved points to, as in TurnInnerCorner; it is read in full
  // before the result is stored.
  if (moved) *moved = Add(motion, hit.m_vCorrection);
  return result == kSweepContact || (acceptEnds && result == kSweepOverlap);
}

bool CKHkHero::FindWallAhead(const CKVector3& point, const CKVector3& direction, CKVector3* normal, CKVector3* moved) {
  CKVector3 hitNormal{0.0f, 0.0f, 0.0f};
  if (!ProbeWall(point, Scale(direction, Tuning(TuningValue::LedgeGap)), true, &hitNormal, moved)) return false;
  // The wall must face against m_facing, not against direction, so a wall behind the hero is
  // refused even when a sideways direction is being probed.
  if (Dot(hitNormal, m_facing) >= 0.0f) return false;
  // Flipped because ledge normals in this file point into the wall, while the sweep's normal
  // points out of it.
  if (normal) *normal = Scale(hitNormal, -1.0f);
  return true;
}

bool CKHkHero::FindLedgeTop(CKVector3* point, CKGroundContact* contact, bool requireGrab) {
  const bool onLedge = (m_u32W[2] & kW2OnLedge) != 0;
  // While hanging the hero's own frame move says nothing about the ledge, so a fixed band of 0.1
  // serves. In a fall the band is the height covered this frame: dropping 0.25 probes 0.25, so a
  // fast fall does not skip past the top.
  if (onLedge) {
    m_auxProbe.m_fNearHeight = 0.1f;
    m_auxProbe.m_fFarHeight = 0.101f;
  } else {
    m_auxProbe.m_fNearHeight = std::fabs(m_frameMove.y);
    m_auxProbe.m_fFarHeight = m_auxProbe.m_fNearHeight + 0.001f;
  }
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  collision->FindGround(&m_auxProbe, contact, point, 1);
  const bool accepted = contact->m_u32State == kGroundNear ||
                        (onLedge && contact->m_u32State == kGroundAtOrBelow && contact->m_fDistance < 0.1f);
  if (!accepted) return false;
  // Climbing up passes false, as a place to stand need not be grabbable, and so does a hang that
  // has not settled yet.
  if (requireGrab && !GrabbableGround(contact->m_pGround)) return false;
  // point is both the probe's input and the output, so its value is saved for a contact that has
  // no world point to offer.
  const CKVector3 fallback = *point;
  contact->GetWorldPointOr(fallback, point);
  return true;
}

// Pulls a guessed ledge point onto the real ledge: it goes down to the hanging feet, sweeps them
// the gap towards the wall, comes back up and looks for the top there. With g 0.1 and r 0.4, feet
// touching the wall are 0.4 from its face, so the point lands 0.1 inside the face, above something
// solid. If no wall is met the point is unchanged; if the top is missing it has already been
// moved.
bool CKHkHero::ValidateLedge(const CKVector3& normal, CKVector3* point, CKGroundContact* contact, bool requireGrab) {
  CKVector3 feet = HangPosition(*point, normal);
  CKVector3 moved{0.0f, 0.0f, 0.0f};
  if (!ProbeWall(feet, Scale(normal, Tuning(TuningValue::LedgeGap)), true, nullptr, &moved)) return false;
  feet = Add(feet, moved);
  *point = LedgePointFrom(feet, normal);
  return FindLedgeTop(point, contact, requireGrab);
}

// Checks that the ledge carries on one radius to either side. When one side has no grabbable top,
// a frame's worth of shimmy towards the other side is added to motion and true is returned; with
// both supported nothing is written. The probes go into m_auxGround so that the contact in
// m_ledgeGround survives.
bool CKHkHero::RecentreOnLedge(CKClock* frame, const CKVector3& point, const CKVector3& normal, const CKVector3& side,
                               CKVector3* motion, std::uint8_t* direction) {
  const float r = Tuning(TuningValue::Radius);
  const float shift = FrameLengthOf(frame) * Tuning(TuningValue::ShimmySpeed);
  CKVector3 probe = Sub(point, Scale(side, r));
  if (FindLedgeTop(&probe, &m_auxGround, true)) {
    probe = Add(point, Scale(side, r));
    if (FindLedgeTop(&probe, &m_auxGround, true)) return false;
    *motion = Add(*motion, Scale(side, -shift));
    // Direction 1 means the ledge ended on the +S side and the hero is pushed to -S; 0 is the
    // reverse. At 0.02 s and a speed of 1.5 the push is 0.03.
    if (direction) *direction = 1;
  } else {
    *motion = Add(*motion, Scale(side, shift));
    if (direction) *direction = 0;
  }
  (void)normal;
  return true;
}

// Makes a ledge point the hero's current hang, with contact, pose and heading changed together.
// The point is taken as valid, so callers check it first.
void CKHkHero::SetHangPose(const CKVector3& point, const CKVector3& normal, const CKGroundContact& contact) {
  m_ledgePoint = point;
  m_ledgeNormal = normal;
  // Callers may pass m_ledgeGround itself to keep the present contact; then there is nothing to
  // copy.
  if (&contact != &m_ledgeGround) m_ledgeGround = contact;
  if (CDynamicGround* moving = MovingGroundOf(m_ledgeGround)) {
    m_ledgeMovingGround = moving;
    // The angle is taken anew with the ground, so that the next update measures the ledge's turn
    // from this pose and not from an earlier one.
    m_ledgeGroundAngle = GroundAngle(moving);
  } else {
    m_ledgeMovingGround = nullptr;
    m_ledgeGroundAngle = 0.0f;
  }
  m_position = HangPosition(point, normal);
  m_facing = normal;
  // The heading has to follow the facing here, because Update turns on from m_heading and rebuilds
  // the facing from it.
  m_heading = game::WrapAngle2Pi(AngleXZFromX(&normal));
}

// With regrab the stored ledge is simply taken up again. Otherwise the hero still stands on top,
// and the ledge is worked out from the ground edge beside it; point and normal are stored once
// validation succeeds.
bool CKHkHero::GrabFromEdge(bool regrab) {
  if (regrab) {
    SetHangPose(m_ledgePoint, m_ledgeNormal, m_ledgeGround);
    return true;
  }
  if (!m_ground.IsFound() || !GrabbableGround(m_ground.m_pGround)) return false;
  const CKVector3 normal = game::HorizontalDirection(Scale(m_edgeNormal, -1.0f));
  // Reaches back from the hero's centre over the ground by a little less than the radius, 0.39 for
  // a radius of 0.4.
  CKVector3 point = Add(Add(m_position, m_carryMove), Scale(normal, Tuning(TuningValue::Radius) - 0.01f));
  // Must precede ValidateLedge: with the flag set FindLedgeTop uses the fixed hanging band instead
  // of the frame's vertical move, which is no measure for a walking hero.
  m_u32W[2] |= kW2OnLedge;
  if (!ValidateLedge(normal, &point, &m_ledgeGround, true)) return false;
  m_ledgePoint = point;
  m_ledgeNormal = normal;
  return true;
}

// Looks for a second ledge on the same wall, HigherLedgeRise above. Update first asks with apply
// false to start the climb, then calls again with apply true when the animation is over, which
// measures the ledge afresh.
bool CKHkHero::CanClimbHigher(const CKVector3& point, const CKVector3& normal, bool apply) {
  CKVector3 higher = point;
  higher.y += Tuning(TuningValue::HigherLedgeRise);
  if (!ValidateLedge(normal, &higher, &m_auxGround, true)) return false;
  if (apply) SetHangPose(higher, normal, m_auxGround);
  return true;
}

bool CKHkHero::ClimbUpTarget(const CKVector3& point, const CKVector3& normal, CKVector3* out) {
  const float r = Tuning(TuningValue::Radius), g = Tuning(TuningValue::LedgeGap);
  // A settled point lies g inside the wall's face, so r - g more puts the hero's centre a full
  // radius from the edge: 0.1 + 0.3 = 0.4 in the example sizes.
  CKVector3 p = Add(point, Scale(normal, r - g));
  const bool found = FindLedgeTop(&p, &m_auxGround, false);
  // Filled even when no top is found; the climbing pose uses the point without looking at the
  // result.
  if (out) *out = p;
  return found;
}

// Tests a corner where another wall blocks the way: the new wall is met by moving along the ledge,
// and its normal is the direction of travel itself. Even with apply false, motion shrinks to the
// distance really covered, and kW2LedgeEndNear and m_auxGround are overwritten.
bool CKHkHero::TurnInnerCorner(const CKVector3& point, const CKVector3& normal, const CKVector3& side, bool travel,
                               bool apply, CKVector3* motion, CKVector3* outPoint, CKVector3* outNormal) {
  // Backs off 0.01 from the present wall, so that the sideways sweep meets the next wall and not
  // this one.
  CKVector3 start = HangPosition(Sub(point, Scale(normal, 0.01f)), normal);
  const bool hit = ProbeWall(start, *motion, true, nullptr, motion);
  SetBit(m_u32W[2], kW2LedgeEndNear, hit);
  start = Add(start, *motion);
  const CKVector3 turned = Travel(side, travel);
  CKVector3 p = LedgePointFrom(start, turned);
  const bool ok = ValidateLedge(turned, &p, &m_auxGround, true);
  // A hit is not asked for here, because Update applies the turn with zero motion, when the
  // sideways sweep has no distance to cover.
  if (apply && ok) SetHangPose(p, turned, m_auxGround);
  if (outPoint) *outPoint = p;
  if (outNormal) *outNormal = turned;
  return hit && ok;
}

// Tests a corner where the wall ends and the ledge goes on around it. The cylinder is placed past
// the corner, beside the hidden wall, and swept back against the travel; what it meets is the new
// wall. As in the inner case, a query still rewrites motion and m_auxGround.
bool CKHkHero::TurnOuterCorner(const CKVector3& point, const CKVector3& normal, const CKVector3& side, bool travel,
                               bool apply, CKVector3* motion, CKVector3* outPoint, CKVector3* outNormal) {
  const float r = Tuning(TuningValue::Radius);
  const CKVector3 back = Scale(Travel(side, travel), -1.0f);  // T: the new wall's normal
  // Goes 2r along the travel and 2r + 0.01 forward: with r 0.4 that is 0.8 sideways and 0.81 past
  // the old hanging place, around the corner.
  CKVector3 start = Add(Add(Sub(HangPosition(point, normal), Scale(back, 2.0f * r)), Scale(normal, 2.0f * r + 0.01f)),
                        *motion);
  CKVector3 moved{0.0f, 0.0f, 0.0f};
  // An overlap is not accepted: a cylinder that begins inside something has not found a free place
  // beside the new wall.
  const bool hit = ProbeWall(start, Scale(*motion, -1.0f), false, nullptr, &moved);
  if (hit) {
    start = Add(start, moved);
    *motion = Add(*motion, moved);
  }
  CKVector3 p = LedgePointFrom(start, back);
  const bool ok = ValidateLedge(back, &p, &m_auxGround, true);
  if (apply && ok) SetHangPose(p, back, m_auxGround);
  // Filled on failure too. The pose step of Update ignores the result and reads both values to
  // draw the turn.
  if (outPoint) *outPoint = p;
  if (outNormal) *outNormal = back;
  return hit && ok;
}

// Measures a side jump and names its sub-state: 4 lands on a ledge, 5 ends in a drop. start stamps
// the jump's beginning; later calls with start false refresh the distance while the jump runs.
// With side jumps turned off the present sub-state comes back and nothing else is touched.
std::uint8_t CKHkHero::ChooseSideJump(CKClock* frame, const CKVector3& point, const CKVector3& normal,
                                      const CKVector3& side, const CKVector3& motion, bool travel, bool start) {
  if (!Tuning(TuningByte::SideJumps)) return static_cast<std::uint8_t>(m_ledgeState);
  const float length = Tuning(TuningValue::SideJumpLength);
  // The 0.01 taken off the wall keeps the hero's own wall from stopping the sideways sweep.
  const CKVector3 a = Add(Sub(HangPosition(point, normal), Scale(normal, 0.01f)), motion);
  const CKVector3 jump = Scale(Travel(side, travel), length + 0.01f);
  const bool sideHit = ProbeWall(a, jump, true, nullptr, nullptr);
  const bool frontHit = ProbeWall(Add(a, jump), Scale(normal, Tuning(TuningValue::LedgeGap)), true, nullptr, nullptr);
  if (start) m_ledgeTime = GameTimeOf(frame);
  m_sideJumpOffset = 0.0f;
  // With the way clear the jump has its full length, and a wall in front of its far end decides
  // between landing and dropping.
  if (!sideHit) {
    m_sideJumpDistance = length;
    return frontHit ? 4 : 5;
  }
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKCollisionRay ray;
  ray.m_vOrigin = a;
  ray.m_vMotion = jump;
  CKEdgeHit hit;
  const bool crossed = collision && collision->FindEdgeCrossingCylinder(&ray, Tuning(TuningValue::Radius), m_height,
                                                                        &hit, false, nullptr, true);
  // Something blocks the way, so the jump is cut at the edge that was crossed: a fraction of 0.6
  // of a length of 2 gives 1.2. Without a crossing the hero jumps on the spot.
  m_sideJumpDistance = crossed ? hit.m_fFraction * length : 0.0f;
  return 4;
}

void CKHkHero::MoveAlongLedge(const CKVector3& point, const CKVector3& normal, const CKVector3& side, float offset,
                              bool travel, bool apply, CKVector3* outPosition) {
  const CKVector3 moved = Add(point, Scale(Travel(side, travel), offset));
  if (apply) SetHangPose(moved, normal, m_ledgeGround);
  if (outPosition) *outPosition = HangPosition(moved, normal);
}

// The propel record of a release; the turn rate is the band's ground or air rate.
static void FillRelease(CKHkHero* hero, const CKVector3& direction, const CKVector3& target, float speed,
                        float verticalSpeed, const CKVector3& takeOff) {
  hero->m_propel.m_vDirection = direction;
  hero->m_propel.m_vTargetDirection = target;
  hero->m_propel.m_fDeceleration = hero->Tuning(TuningValue::ReleaseDeceleration);
  // A speed class beyond the table counts as no band, which leaves the turn rate at 0.
  const CKHeroSpeedBand* band =
      hero->m_speedBands && hero->m_speedClass < hero->CountSpeedBands() ? &hero->m_speedBands[hero->m_speedClass] : nullptr;
  hero->m_propel.m_fTurnRate = band ? band->m_au16TurnRates[hero->IsAirborne() ? 1 : 0] : 0.0f;
  hero->m_propel.m_u8FollowGround = 0;
  hero->m_speed = speed;
  hero->m_verticalSpeed = verticalSpeed;
  // A later fall is measured from this point: CheckGroundDamage compares its height with the
  // landing place.
  hero->m_takeOffPoint = takeOff;
  SetBit(hero->W(5), kW5DrawnAtTakeOff, hero->WasNodeDrawn());
}

// Records the jump without leaving the state. The flag, with a target direction opposite to the
// facing, makes step 5 of CanHangOnLedge refuse to hang on.
void CKHkHero::JumpOffWall(const CKVector3& point, const CKVector3& normal) {
  m_u32W[2] |= kW2WallJump;
  const CKVector3 away = Scale(normal, -1.0f);
  FillRelease(this, away, away, Tuning(TuningValue::WallJumpSpeed), Tuning(TuningValue::WallJumpVerticalSpeed),
              HangPosition(point, normal));
}

void CKHkHero::LetGoSideways(CKClock* frame, const CKVector3& side, bool travel) {
  m_u32W[3] |= kW3LetGo;
  m_lastReleaseTime = GameTimeOf(frame);
  const float duration = AnimationDuration(this, CurrentAnimationBase() + 6);
  // Carries on at the jump animation's average speed: 2 long in 0.5 s gives 4. Without a duration
  // the hero drops straight down instead of dividing by zero.
  const float speed = duration > 0.0f ? Tuning(TuningValue::SideJumpLength) / duration : 0.0f;
  FillRelease(this, Travel(side, travel), m_ledgeNormal, speed, 0.0f, m_position);
}

// A release without any speed, so the hero drops where it is and keeps its facing.
void CKHkHero::LetGo() {
  m_u32W[3] |= kW3LetGo;
  FillRelease(this, m_facing, m_facing, 0.0f, 0.0f, m_position);
}

// ---------------------------------------------------------------- the state

namespace heroledge {

// Answers both whether the hero may catch a ledge and whether it may stay on one. Steps 1 to 6
// refuse, 7 keeps an existing hang, and 8 to 10 look for a new ledge, so their order matters. It
// is more than a query: it uses up flags, stamps times and stores the ledge that Enter will rely
// on.
bool CanHangOnLedge(void* owner, CKClock* frame, std::uint8_t) {
  CKHkHero* hero = HeroOf(owner);
  const float now = GameTimeOf(frame);
  std::uint32_t& w2 = hero->W(2);
  std::uint32_t& w3 = hero->W(3);
  // 1.
  if (!hero->Tuning(TuningByte::GrabEdges) || (hero->W(0) & kW0Special) || hero->m_ground.m_u32State >= 1 ||
      (w2 & kW2NoGroundEitherTry) || (hero->W(4) & kW4CeilingBothTries))
    return false;
  // 2.
  if ((w2 & kW2OnLedge) && !(game::IsZero(hero->m_pushMoves[0]))) return false;
  // 3.
  if (w2 & kW2LeftLedge) {
    // Leave sets this flag and it is used up here, so one call is refused after a hang and the
    // hero cannot catch the same ledge at once.
    w2 &= ~kW2LeftLedge;
    return false;
  }
  // 4. Control 7 lets go.
  if ((hero->W(4) & kW4Control7) && (hero->m_ledgeState == 2 || hero->m_ledgeState == 3)) {
    // The stamp starts the delay of step 8: released at 10.0 with a delay of 0.5, no new ledge is
    // caught before 10.5.
    hero->m_lastReleaseTime = now;
    if (hero->GetTeam()) hero->GetTeam()->FireEventList(3);
    return false;
  }
  // 5. Not back onto the wall just jumped off.
  if ((w2 & kW2WallJump) && Dot(hero->m_facing, hero->m_propel.m_vTargetDirection) < 0.0f) return false;
  // 6. The hang time.
  if (hero->m_hangTimer != CKHkHero::kNoTime && now - hero->m_hangTimer > hero->m_hangLimit &&
      hero->m_ledgeState != 10)
    return false;
  // 7.
  if ((w2 & kW2OnLedge) && !(w3 & kW3LetGo)) return true;
  // 8.
  if (now - hero->m_lastReleaseTime < hero->Tuning(TuningValue::RegrabDelay)) return false;
  // 9. Falling onto a ledge.
  if (hero->IsAirborne() && hero->m_verticalSpeed <= 0.0f) {
    // Only a wall found ahead gives the ledge's normal: the one of an earlier
    // hang would let a hero facing away grab the wall behind it.
    auto tryFacing = [hero](const CKVector3& facing) {
      // Moves a copy of the position up to the wall ahead, derives the ledge point from there and
      // validates it. The ledge members are written before the validation, so after a failure they
      // hold a ledge that was not accepted.
      CKVector3 p = hero->m_position;
      CKVector3 moved{0.0f, 0.0f, 0.0f};
      CKVector3 normal = hero->m_ledgeNormal;
      if (!hero->FindWallAhead(p, facing, &normal, &moved)) return false;
      p = Add(p, moved);
      hero->m_ledgeNormal = normal;
      hero->m_ledgePoint = hero->LedgePointFrom(p, hero->m_ledgeNormal);
      // With a settle time above 0 the first catch takes a top that is not grabbable; Update
      // starts asking for a grabbable one once that time is over.
      SetBit(hero->W(3), kW3HangSettled, hero->Tuning(TuningValue::HangSettleTime) == 0.0f);
      return hero->ValidateLedge(hero->m_ledgeNormal, &hero->m_ledgePoint, &hero->m_ledgeGround,
                                 (hero->W(3) & kW3HangSettled) != 0);
    };
    if (tryFacing(hero->m_facing)) return true;
    if (w3 & kW3LetGo) {
      // A hero that has let go may have moved sideways off its wall, so both sides are tried as
      // well as the front.
      const CKVector3 turned = QuarterTurn(hero->m_facing);
      if (tryFacing(turned) || tryFacing(Scale(turned, -1.0f))) return true;
    }
  }
  // 10. Walking off an edge.
  const bool onGround = !hero->IsAirborne();
  // A hero teetering on the ground without hopping back, or one stopped at an edge, turns the edge
  // under it into a ledge.
  if (((w3 & kW3TeeterOver) && !(w3 & kW3HopBack) && onGround) || (w3 & kW3AtEdge)) {
    if (hero->GrabFromEdge(false)) return true;
  }
  // 11. The stamp holds the ground step's edge test for 0.1 s after an
  // airborne frame; stamped on the ground too it would never run, and a
  // walking hero would neither stop at an edge nor grab it. A stop at an
  // edge that is not refused and could not be grabbed stamps it as well, so
  // the hero walks off it next frame instead of standing there.
  if (!(w3 & kW3EdgeRefused) && (hero->IsAirborne() || (w3 & kW3AtEdge))) hero->m_edgeStamp = now;
  return false;
}

namespace {

// Puts the hero at rest on the ledge that CanHangOnLedge stored and chooses the first sub-state.
// The position is left to the following Update.
void Enter(CKHkHero* hero, CKClock* frame) {
  const float now = GameTimeOf(frame);
  // 1.
  if (hero->IsAttached() && hero->m_attachedObject) hero->m_attachedObject->HandleMessage(0x940, hero);
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera && hero->IsLeader()) camera->ReleaseGroundPlane();
  // 2.
  hero->W(1) |= kW1Hanging;
  hero->W(3) |= kW3NoWallSweep;
  hero->m_speed = hero->m_verticalSpeed = 0.0f;
  // 3.
  if (hero->W(3) & (kW3TeeterOver | kW3AtEdge)) {
    // Coming from the top the hero still stands there, so it first has to climb down; 11 does that
    // before the ordinary hang.
    hero->m_ledgeState = 11;
  } else {
    hero->m_ledgeState = 1;
    if (hero->GetTeam()) hero->GetTeam()->FireEventList(1);
  }
  // 4.
  if (CDynamicGround* moving = MovingGroundOf(hero->m_ledgeGround)) {
    // A catch in a fall stores the contact without SetHangPose, so the moving ground and its angle
    // have to be recorded here.
    hero->m_ledgeMovingGround = moving;
    hero->m_ledgeGroundAngle = GroundAngle(moving);
  } else {
    hero->m_ledgeMovingGround = nullptr;
    hero->m_ledgeGroundAngle = 0.0f;
  }
  // 5.
  hero->m_grabTime = now;
  // A timer already running is kept, so several grabs in a row share one limit. A limit of 0 does
  // not start it, and step 6 of CanHangOnLedge then finds no time to compare.
  if (hero->m_hangLimit != 0.0f && hero->m_hangTimer == CKHkHero::kNoTime) hero->m_hangTimer = now;
  // 6.
  hero->W(4) &= ~kW4GaugeRefilling;
  if (camera && hero->IsLeader()) camera->m_u32Flags |= CKSrvCamera::kFlagLeaderHangs;
  hero->W(3) &= ~kW3LedgeEndAhead;
  hero->W(2) |= kW2GrabbedLedge | kW2OnLedge;
  hero->W(2) &= ~kW2WallJump;
  // Must be cleared, since step 7 of CanHangOnLedge does not keep a hang while it is set.
  hero->W(3) &= ~kW3LetGo;
  if (hero->m_team && hero->m_team->GetCurrentHero() == hero)
    PC_LOG(Debug, "hero", "hero %u: grabs the ledge at (%.2f, %.2f, %.2f), sub-state %d", hero->m_teamIndex,
           static_cast<double>(hero->m_ledgePoint.x), static_cast<double>(hero->m_ledgePoint.y),
           static_cast<double>(hero->m_ledgePoint.z), hero->m_ledgeState);
}

// Settles how the hero goes on. After climbing up (10) it stands on the ground, after a wall jump
// it flies with the values already filled in, and otherwise its air state is reset and a new
// take-off begins. LetGo is called when no release has been recorded yet, so the speeds of a side
// drop or a wall jump are not overwritten.
void Leave(CKHkHero* hero, CKClock* frame) {
  std::uint32_t& w0 = hero->W(0);
  // 1.
  if (hero->m_speedBand == 0) hero->m_wantedDirection = hero->m_facing;
  // Read here because the sub-state is set to 0 further down.
  const bool onTop = hero->m_ledgeState == 10;
  const bool wallJump = (hero->W(2) & kW2WallJump) != 0;
  // 2.
  if (!onTop && !wallJump) {
    hero->NotifyCameraAirborne(false);
    w0 &= ~(kW0Airborne | kW0Bumped | kW0TookOff);
    hero->W(4) &= ~kW4LeftLedgeInAir;
    hero->m_jumpIndex = 255;
    hero->TakeOff(frame, false);
  }
  // 3.
  if (hero->IsAirborne()) w0 |= kW0Bumped;
  // 4.
  if (!onTop && hero->m_ledgeState != 5 && !(hero->W(3) & kW3LetGo) && !wallJump) hero->LetGo();
  // 5.
  if (onTop) {
    w0 |= kW0Landed;
    hero->NotifyCameraAirborne(false);
    w0 &= ~(kW0Airborne | kW0Bumped | kW0TookOff);
    hero->W(4) &= ~kW4LeftLedgeInAir;
    hero->m_jumpIndex = 255;
  }
  // 6.
  SetBit(hero->W(4), kW4LeftLedgeInAir, hero->IsAirborne() && !hero->IsLeader());
  hero->W(1) &= ~kW1Hanging;
  hero->W(3) &= ~(kW3NoWallSweep | kW3BackToGrab);
  if (CKSrvCamera* camera = CKSrvCamera::Get()) camera->m_u32Flags &= ~CKSrvCamera::kFlagLeaderHangs;
  if (hero->m_team && hero->m_team->GetCurrentHero() == hero)
    PC_LOG(Debug, "hero", "hero %u: leaves the ledge from sub-state %d", hero->m_teamIndex, hero->m_ledgeState);
  hero->m_ledgeState = 0;
  hero->W(2) &= ~kW2OnLedge;
  // Makes the next CanHangOnLedge call refuse.
  hero->W(2) |= kW2LeftLedge;
  hero->W(4) &= ~kW4CornerTurnStart;
}

// The pushes of the frame, screen-projected (step 5 of the update).
struct Pushes {
  bool right = false, left = false, away = false, back = false;
  float a = 0.0f, b = 0.0f;
};

// Turns the controls into pushes relative to the ledge. The side vector is projected on the
// screen, so left and right follow what the player sees, while pushing away is judged in the world
// against the ledge's normal.
Pushes ReadPushes(CKHkHero* hero, const CKVector3& side) {
  Pushes p;
  if (hero->m_speedBand == 0) return p;
  // The cosine of 45 degrees: a full push counts for a direction when it lies within 45 degrees of
  // it.
  const float c = 0.70710678f;
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  // Without a viewport (headless tools) the side's own direction serves.
  CKVector3 screen = side;
  if (viewport) {
    const CKVector3 tip = Add(hero->m_ledgePoint, side);
    float from[2] = {0.0f, 0.0f}, to[2] = {0.0f, 0.0f};
    viewport->ProjectToScreen(&hero->m_ledgePoint.x, from, false);
    viewport->ProjectToScreen(&tip.x, to, false);
    // Screen x and y become x and z, the plane in which the raw control is compared.
    screen = game::HorizontalDirection(CKVector3{to[0] - from[0], 0.0f, to[1] - from[1]});
  }
  p.a = Dot(screen, hero->m_rawControl);
  p.b = Dot(hero->m_ledgeNormal, hero->m_controlDirection);
  // With shimmying off no push is reported, which rules out side jumps and wall jumps from here
  // too.
  if (!hero->Tuning(TuningByte::Shimmy)) return p;
  p.right = p.a > c;
  p.left = p.a < -c;
  p.away = p.b < -c;
  p.back = p.away && (!p.right || (c - p.b) < (p.a - c)) && (!p.left || (c - p.b) < (c - p.a));
  return p;
}

// One frame of hanging: follow a moving ledge, measure the wall again, read the pushes, let the
// sub-state choose a motion or a successor, validate the moved ledge point, and derive the pose
// from it. The ledge point and normal are the lasting state; position and facing are worked out
// from them anew, so a change to the pose alone is lost in the next frame.
void Update(CKHkHero* hero, CKClock* frame) {
  const float now = GameTimeOf(frame);
  const float dt = FrameLengthOf(frame);
  std::uint32_t& w2 = hero->W(2);
  std::uint32_t& w3 = hero->W(3);
  // A hero whose main layer plays no animation has nothing to wait for: the
  // sub-states that wait for an animation's end move on at once.
  const bool ends = (hero->W(0) & kW0MainAnimationEnds) != 0 || !hero->MainLayerHasAnimation();
  // 1. A moving ledge.
  CKVector3 shift{0.0f, 0.0f, 0.0f};
  float turn = 0.0f;
  if (CDynamicGround* moving = MovingGroundOf(hero->m_ledgeGround)) {
    const float a = GroundAngle(moving);
    // The stored angle belongs to last frame's ground. On a different one the difference would
    // mean nothing and would spin the hero.
    if (moving == hero->m_ledgeMovingGround) {
      CKVector3 world;
      hero->m_ledgeGround.GetWorldPoint(&world);
      shift = Sub(world, hero->m_ledgePoint);
      shift.y = world.y - hero->m_ledgePoint.y;
      // Wrapped so that a step from 3.1 to -3.1 radians counts as about 0.08 and not as -6.2.
      turn = game::WrapAnglePi(a - hero->m_ledgeGroundAngle);
    }
    hero->m_ledgeMovingGround = moving;
    hero->m_ledgeGroundAngle = a;
  } else {
    hero->m_ledgeMovingGround = nullptr;
  }
  // 2.
  w2 &= ~kW2LedgeEndNear;
  SetBit(w3, kW3BackToGrab, (w2 & kW2GrabbedLedge) && hero->m_ledgeState == 1);
  // Set before the first probe, as FindLedgeTop picks its band by this flag. If validation fails
  // below, it is cleared again and the hang ends.
  w2 |= kW2OnLedge;
  SetBit(w3, kW3HangSettled, now - hero->m_grabTime >= hero->Tuning(TuningValue::HangSettleTime));
  // 3.
  hero->m_ledgePoint = Add(hero->m_ledgePoint, shift);
  if (turn != 0.0f) game::RotateAboutVertical(&hero->m_ledgeNormal, turn);
  // 4. Pushed against the wall again.
  if (hero->m_ledgeState != 4 && hero->m_ledgeState != 5) {
    // Side jumps are left out because the hero is then away from its stored ledge point. The copy
    // keeps the old normal when no wall is found.
    CKVector3 normal = hero->m_ledgeNormal;
    if (hero->FindWallAhead(hero->HangPosition(hero->m_ledgePoint, hero->m_ledgeNormal), hero->m_ledgeNormal, &normal,
                            nullptr))
      hero->m_ledgeNormal = normal;
  }
  // 5. Input.
  const CKVector3 side = QuarterTurn(hero->m_ledgeNormal);
  const Pushes push = ReadPushes(hero, side);
  const bool sidePushed = push.right || push.left;
  // The flag is set from a left push, so left goes with +S and right with -S. pushAlong is thus a
  // push that continues the last travel.
  const bool travel = (w2 & kW2LedgeTravel) != 0;
  const bool pushAlong = (push.right && !travel) || (push.left && travel);
  const bool control4 = (hero->W(1) & kW1JumpControl) != 0;
  // Copies from before the sub-state runs: methods called with apply true change the members,
  // which the steps after the switch read again.
  const CKVector3 P = hero->m_ledgePoint, N = hero->m_ledgeNormal;
  CKVector3 motion{0.0f, 0.0f, 0.0f};
  CKVector3 outPoint, outNormal;
  const float r = hero->Tuning(TuningValue::Radius);
  // 6. By sub-state.
  switch (hero->m_ledgeState) {
    // Settling after a grab: the hero is shifted until both sides carry it and kW2GrabbedLedge is
    // gone, then it hangs freely in 2.
    case 1:
      SetBit(w2, kW2LedgeEndNear, hero->RecentreOnLedge(frame, P, N, side, &motion, nullptr));
      w3 &= ~kW3LedgeEndAhead;
      if (!(w2 & kW2LedgeEndNear) && !(w2 & kW2GrabbedLedge)) hero->m_ledgeState = 2;
      break;
    case 2: {
      SetBit(w2, kW2LedgeEndNear, hero->RecentreOnLedge(frame, P, N, side, &motion, nullptr));
      if ((w3 & kW3LedgeEndAhead) && pushAlong) {
        // A blocked end is tested again two radii further on, since a moving ledge may have come
        // within reach.
        CKVector3 further = Add(hero->m_ledgePoint, Scale(Travel(side, travel), 2.0f * r));
        SetBit(w3, kW3LedgeEndAhead, !hero->FindLedgeTop(&further, &hero->m_auxGround, true));
      }
      const bool blocked = (w3 & kW3LedgeEndAhead) != 0;
      // A blocked end stops just the direction travelled last: after moving left, a right push
      // still starts a shimmy.
      if ((push.right && (!blocked || travel)) || (push.left && (!blocked || !travel))) {
        hero->m_ledgeState = 3;
        hero->m_shimmyStart = now;
        SetBit(w2, kW2LedgeTravel, push.left);
        w3 &= ~kW3LedgeEndAhead;
      } else if (!control4) {
        if (blocked && sidePushed) {
          // One frame of shimmy serves as the trial. There are two copies because each corner test
          // rewrites the motion it is given.
          CKVector3 trial = Scale(Travel(side, travel), dt * hero->Tuning(TuningValue::ShimmySpeed));
          CKVector3 trial2 = trial;
          if (hero->TurnInnerCorner(P, N, side, travel, false, &trial, &outPoint, &outNormal)) {
            hero->W(4) |= kW4CornerTurnStart;
            hero->m_ledgeState = 7;
          } else if (hero->TurnOuterCorner(P, N, side, travel, false, &trial2, &outPoint, &outNormal)) {
            hero->W(4) |= kW4CornerTurnStart;
            hero->m_ledgeState = 6;
          }
        }
      } else if (push.back) {
        hero->JumpOffWall(P, N);
      } else if (!sidePushed) {
        if (hero->Tuning(TuningByte::ClimbUp)) {
          // With room on top the hero climbs up; otherwise it goes to 8, where it may still reach
          // for a higher ledge.
          if (hero->ClimbUpTarget(P, N, nullptr)) {
            hero->m_ledgeState = 10;
          } else {
            hero->m_ledgeState = 8;
            hero->m_letGoTime = now;
            if (hero->GetTeam()) hero->GetTeam()->FireEventList(2);
          }
        }
      } else {
        const std::uint8_t next = hero->ChooseSideJump(frame, P, N, side, motion, push.left, true);
        hero->m_ledgeState = next;
        // Getting 2 back means that side jumps are off, so a push away can become a wall jump
        // instead.
        if (next == 2 && push.away) hero->JumpOffWall(P, N);
      }
      break;
    }
    case 3:
      if (sidePushed) {
        SetBit(w2, kW2LedgeTravel, push.left);
        const bool along = push.left;
        motion = Add(motion, Scale(Travel(side, along), dt * hero->Tuning(TuningValue::ShimmySpeed)));
        std::uint8_t direction = 255;
        // At the end of the ledge the correction cancels the step: +0.03 of travel and -0.03 of
        // recentring leave the hero in place.
        const bool acted = hero->RecentreOnLedge(frame, P, N, side, &motion, &direction);
        SetBit(w2, kW2LedgeEndNear, acted);
        // The corner tests change their motion, so they work on a copy, filled again before the
        // second test, and motion stays whole for the validation.
        CKVector3 trial = motion;
        if (acted && direction == (along ? 1 : 0)) {
          w3 |= kW3LedgeEndAhead;
          hero->m_ledgeState = 2;
        } else if (hero->TurnInnerCorner(P, N, side, along, false, &trial, &outPoint, &outNormal)) {
          hero->W(4) |= kW4CornerTurnStart;
          hero->m_ledgeState = 7;
        } else if (trial = motion, hero->TurnOuterCorner(P, N, side, along, false, &trial, &outPoint, &outNormal)) {
          hero->W(4) |= kW4CornerTurnStart;
          hero->m_ledgeState = 6;
        } else if (control4) {
          // Away and sideways together mean a wall jump shortly after the shimmy began or near a
          // ledge end, and a side jump otherwise.
          if (push.away && (now - hero->m_shimmyStart < hero->Tuning(TuningValue::ShimmyJumpWindow) ||
                            (w2 & kW2LedgeEndNear)))
            hero->JumpOffWall(P, N);
          else
            hero->m_ledgeState = hero->ChooseSideJump(frame, P, N, side, motion, along, true);
        }
      } else {
        hero->m_ledgeState = 2;
      }
      break;
    case 6:
      if (ends) {
        hero->TurnOuterCorner(P, N, side, travel, true, &motion, nullptr, nullptr);
        // The turn has already set the new ledge point; motion left over would be added to it once
        // more in step 7.
        motion = CKVector3{0.0f, 0.0f, 0.0f};
        hero->m_ledgeState = pushAlong ? 3 : 2;
      }
      break;
    case 7:
      if (ends) {
        hero->TurnInnerCorner(P, N, side, travel, true, &motion, nullptr, nullptr);
        motion = CKVector3{0.0f, 0.0f, 0.0f};
        hero->m_ledgeState = 2;
      }
      break;
    case 4:
    case 5: {
      // Two neighbouring animations serve the two directions: base + 6 for -S, base + 7 for +S.
      const std::uint32_t jumpNumber = hero->CurrentAnimationBase() + 6 + (travel ? 1 : 0);
      const float duration = AnimationDuration(hero, jumpNumber);
      const bool hasJump = hero->AnimationAt(jumpNumber) != nullptr;
      if (hasJump) {
        // Called for its refreshed distance, not its answer. It also resets the offset to 0, so
        // the offset has to be worked out afterwards.
        hero->ChooseSideJump(frame, P, N, side, motion, travel, false);
        // A zero duration counts as the full distance.
        const float f = duration > 0.0f ? (now - hero->m_ledgeTime) / duration : 1.0f;
        // The ledge point stays at the start of the jump while the offset grows: halfway through a
        // jump of 2 it is 1.
        hero->m_sideJumpOffset = hero->m_sideJumpDistance * f;
      }
      if (hero->m_ledgeState == 5 && hasJump) {
        if (MainTime(hero) >= hero->Tuning(TuningValue::SideDropTime) || ends) hero->LetGoSideways(frame, side, travel);
      } else if (ends) {
        // The ledge point catches up with the hero on landing.
        hero->MoveAlongLedge(P, N, side, hero->m_sideJumpOffset, travel, true, nullptr);
        w3 &= ~kW3LedgeEndAhead;
        // A shortened jump ran into something, so it ends in 2 even while the push continues; a
        // full one may run on into a shimmy.
        hero->m_ledgeState = pushAlong && hero->m_sideJumpDistance == hero->Tuning(TuningValue::SideJumpLength) ? 3 : 2;
        w3 |= kW3BackToGrab;
      }
      break;
    }
    case 8:
      // Sub-state 8 is a timed wait. Jumping again after ClimbHigherDelay starts the climb to a
      // ledge above; the time limit, the animation's end or control 5 lead back to 1.
      if (control4 && now - hero->m_letGoTime >= hero->Tuning(TuningValue::ClimbHigherDelay) &&
          hero->CanClimbHigher(P, N, false)) {
        hero->m_ledgeState = 9;
      } else if (now - hero->m_letGoTime >= hero->Tuning(TuningValue::LetGoTime) || ends ||
                 (hero->W(1) & kW1Control5)) {
        hero->m_ledgeState = 1;
        w3 |= kW3BackToGrab;
      }
      break;
    case 9:
      if (ends) {
        hero->CanClimbHigher(P, N, true);
        hero->m_ledgeState = 1;
        w3 |= kW3BackToGrab;
      }
      break;
    case 10:
      if (ends) {
        // The ledge's moving ground becomes the one the hero stands on. Clearing kW2OnLedge below
        // skips the validation and lets the state end.
        hero->m_movingGround = hero->m_ledgeMovingGround;
        hero->NotifyCameraAirborne(false);
        hero->W(0) &= ~kW0Airborne;
        hero->SetHeadBumped(false);
        hero->W(4) &= ~kW4LeftLedgeInAir;
        hero->SetJumping(false);
        hero->m_jumpIndex = 255;
        w2 &= ~kW2OnLedge;
      }
      break;
    case 11:
      if (!(w2 & kW2GrabbedLedge) && ends) {
        // Moves the hero from the top edge to the hang below and turns it to the wall, using the
        // ledge stored at the start.
        hero->GrabFromEdge(true);
        hero->m_ledgeState = 1;
        w3 |= kW3BackToGrab;
      }
      break;
    default:
      break;
  }
  // 7. Validation after moving.
  if (hero->m_ledgeState != 10 || (w2 & kW2OnLedge)) {
    hero->m_ledgePoint = Add(hero->m_ledgePoint, motion);
    if (!hero->ValidateLedge(hero->m_ledgeNormal, &hero->m_ledgePoint, &hero->m_ledgeGround,
                             (w3 & kW3HangSettled) != 0)) {
      // The ledge is gone or may not be held, so CanHangOnLedge no longer passes its step 7. The
      // pose is still computed for this frame.
      w2 &= ~kW2OnLedge;
      SetBit(hero->W(4), kW4LeftLedgeInAir, hero->IsAirborne() && !hero->IsLeader());
    }
  }
  // 8. The pose.
  const CKVector3 p = hero->m_ledgePoint, n = hero->m_ledgeNormal;
  CKVector3 position = hero->HangPosition(p, n);
  CKVector3 facing = n;
  switch (hero->m_ledgeState) {
    case 4:
    case 5:
      hero->MoveAlongLedge(p, n, QuarterTurn(n), hero->m_sideJumpOffset, travel, false, &position);
      break;
    case 6:
    case 7: {
      if (hero->W(4) & kW4CornerTurnStart) {
        // The frame that starts a turn keeps the plain hanging pose; the turn is drawn from the
        // next one on.
        hero->W(4) &= ~kW4CornerTurnStart;
        break;
      }
      const CKAnmKeyFrameController* main = hero->MainController();
      if (main == nullptr || main->GetAnimation() == nullptr) break;  // the usual pose
      CKVector3 trial{0.0f, 0.0f, 0.0f};
      CKVector3 turnedPoint = p, turnedNormal = n;
      // Serves inner corners too: it supplies the reference normal for the angle there, while
      // outer corners also use the point.
      hero->TurnOuterCorner(p, n, QuarterTurn(n), travel, false, &trial, &turnedPoint, &turnedNormal);
      const float duration = main->GetDuration();
      // A zero duration counts as the end of the turn.
      const float f = duration > 0.0f ? (main->GetTime() + dt) / duration : 1.0f;
      if (hero->m_ledgeState == 6) {
        const CKVector3 a = hero->HangPosition(p, n), b = hero->HangPosition(turnedPoint, turnedNormal);
        // Goes around the corner in two straight legs, first 2r along the old wall, then 2r
        // forward beside the new one. With r 0.4, a quarter of the way is 0.4 sideways, and both
        // legs meet at the half.
        position = f <= 0.5f ? Sub(a, Scale(turnedNormal, 4.0f * r * f)) : Sub(b, Scale(n, 4.0f * r * (1.0f - f)));
      }
      float angle = f * game::WrapAnglePi(AngleXZFromX(&n) - AngleXZFromX(&turnedNormal));
      // The reference normal is the outer wall's. With N at 0 and travel at 90 degrees it lies at
      // -90, a difference of 90: an inner corner turns by +90, and an outer one needs the opposite
      // sign.
      if (hero->m_ledgeState == 6) angle = -angle;
      game::RotateAboutVertical(&facing, angle);
      break;
    }
    case 10:
      hero->ClimbUpTarget(p, n, &position);
      break;
    case 11:
      // The hero still stands at the height of the ledge, one gap out from the point, and looks
      // away from the wall.
      position = Sub(p, Scale(n, hero->Tuning(TuningValue::LedgeGap)));
      facing = Scale(n, -1.0f);
      break;
    default:
      break;
  }
  hero->m_position = position;
  const CKHeroSpeedBand* band = hero->m_speedBands && hero->m_speedClass < hero->CountSpeedBands()
                                    ? &hero->m_speedBands[hero->m_speedClass]
                                    : nullptr;
  // The table holds degrees per second, the ramp works in radians: 360 becomes about 6.28.
  const float rate = band ? band->m_au16TurnRates[hero->IsAirborne() ? 1 : 0] * 0.01745329f : 0.0f;
  CKRamp ramp{AngleXZFromX(&facing), rate, hero->m_heading};
  hero->m_heading = ramp.StepAngle(dt);
  // Rebuilt from the limited heading, so facing and heading agree and the hero turns gradually
  // towards the wanted direction.
  hero->m_facing = CKVector3{std::cos(hero->m_heading), 0.0f, std::sin(hero->m_heading)};
}

}  // namespace

// The state's single entry for entering, leaving and updating. An update hands its parameter back;
// the other events answer kNoState.
std::uint8_t MoveLedgeHang(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkHero* hero = HeroOf(owner);
  if (event == kStateEnter) Enter(hero, frame);
  if (event == kStateLeave) Leave(hero, frame);
  if (event == kStateUpdate) Update(hero, frame);
  return event == kStateUpdate ? parameter : static_cast<std::uint8_t>(kNoState);
}

}  // namespace heroledge
