// The flying bird: a freed bird on its way along its zone's paths.
#include <cmath>

#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/mechanisms/bird_cage.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr float kFlightSwayRange = 1440.0f;  // degrees either side
constexpr std::uint32_t kFlightSamples = 100;  // the join point is searched every 1 % of the path

// Gives 0 to 1, provided RandomInt stays within 0 to 32767.
float FlightRandomUnit() { return static_cast<float>(RandomInt()) / 32767.0f; }

CSGMovable* FlightNode(CKObject* node) {
  return node && node->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(node) : nullptr;
}

// `v` turned about the unit `axis` by `degrees`.
CKVector3 FlightTurnAboutAxis(const CKVector3& v, const CKVector3& axis, float degrees) {
  // Rodrigues' rotation formula. Turning (0, 1, 0) by 90 degrees about (0, 0, 1) makes c 0 and s
  // 1, which leaves the cross product (-1, 0, 0) as the result.
  const float a = degrees * game::kRadiansPerDegree;
  const float c = std::cos(a), s = std::sin(a);
  const CKVector3 k = game::Normalized(axis);
  const float d = vec3::Dot(k, v);
  const CKVector3 cross(k.y * v.z - k.z * v.y, k.z * v.x - k.x * v.z, k.x * v.y - k.y * v.x);
  return CKVector3(v.x * c + cross.x * s + k.x * d * (1.0f - c), v.y * c + cross.y * s + k.y * d * (1.0f - c),
                   v.z * c + cross.z * s + k.z * d * (1.0f - c));
}

float FlightPathLength(const CKFlaggedPath* path) {
  return path && path->GetCurve() ? path->GetCurve()->GetLength() : 0.0f;
}

}  // namespace

CKGrpZqBirdCage* CKHkZqBird::Group() const {
  return m_pSpawner && m_pSpawner->IsKindOf(CKGrpZqBirdCage::kTypeId) ? static_cast<CKGrpZqBirdCage*>(m_pSpawner)
                                                                       : nullptr;
}

// Looked up by index on each call. It is null without a group, so the state handlers test it
// before use.
CKHkZqBirdZone* CKHkZqBird::Zone() const {
  const CKGrpZqBirdCage* group = Group();
  return group ? group->GetZone(m_u8Zone) : nullptr;
}

CKVector3 CKHkZqBird::NodePosition() const {
  const CSGMovable* node = FlightNode(m_pNode);
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  return m ? *CKVector3::From(&m->pos) : CKVector3(0.0f, 0.0f, 0.0f);
}

std::int32_t CKHkZqBird::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  if (mode == kModeLevel) {
    // In kNoState Update does nothing, so a loaded bird stays idle until Wake.
    m_u8State = kNoState;
    m_u8StateCount = 4;
  }
  return 1;
}

void CKHkZqBird::OnStart() {
  HideNode();
  m_u8StateCount = 4;
}

// Clears what the last flight left behind and starts from where the node stands. SetState comes
// last, because entering kStateJoinPath reads the pair flag and the partner and then chooses the
// path.
void CKHkZqBird::Wake() {
  ShowNode();
  const CKGrpZqBirdCage* group = Group();
  m_fParameter = 0.0f;
  const float accelerations[3] = {group ? group->m_fHeadingSwayAccel : 0.0f, group ? group->m_fRollSwayAccel : 0.0f,
                                  group ? group->m_fOffsetSwayAccel : 0.0f};
  Sway* sways[3] = {&m_HeadingSway, &m_RollSway, &m_OffsetSway};
  const std::uint32_t bits[3] = {kFlagHeadingDir, kFlagRollDir, kFlagOffsetDir};
  for (std::uint32_t i = 0; i < 3; ++i) {
    *sways[i] = Sway{};
    // A cleared sway has speed 0, which makes the first Oscillate call choose a swing at once.
    sways[i]->m_Ramp.m_fAcceleration = accelerations[i];
    // Random starting sides keep birds freed together from swaying in step.
    if (FlightRandomUnit() < 0.5f)
      m_u32Flags |= bits[i];
    else
      m_u32Flags &= ~bits[i];
  }
  const CSGMovable* node = FlightNode(m_pNode);
  const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
  m_vFlightDirection = m ? game::Normalized(*CKVector3::From(&m->at)) : CKVector3(0.0f, 0.0f, 1.0f);
  m_vLastPosition = NodePosition();
  m_Speed = CKRamp{group ? group->m_fCruiseSpeed : 0.0f, group ? group->m_fSpeedRampRate : 0.0f, 0.0f};
  m_pPartner = nullptr;
  m_u32Flags &= ~(kFlagPair | kFlagCatchingUp);
  m_pPath = nullptr;
  SetState(kStateJoinPath, nullptr);
}

void CKHkZqBird::Sleep() {
  HideNode();
  // A partner that is not yet paired goes on alone; entering kStateFollowPath again also ends a
  // doubled catch-up speed. A paired partner is left alone here, since AdvanceOnPath recycles both
  // birds.
  if (m_pPartner && !(m_pPartner->m_u32Flags & kFlagPair)) {
    m_pPartner->m_u32Flags &= ~(kFlagPair | kFlagCatchingUp);
    m_pPartner->m_pPartner = nullptr;
    m_pPartner->SetState(kStateFollowPath, nullptr);
  }
  m_pPartner = nullptr;
  if (m_u8State != kNoState) {
    const std::uint8_t old = m_u8State;
    // Cleared before the leave call, so that an Update still running for this bird finds kNoState
    // and does not enter another state.
    m_u8State = kNoState;
    switch (old) {
      case kStateJoinPath: JoinPath(nullptr, 2, kNoState); break;
      case kStateFollowPath: FollowPath(nullptr, 2, kNoState); break;
      case kStateCatchUp: CatchUp(nullptr, 2, kNoState); break;
      case kStateFollowBranch: FollowBranch(nullptr, 2, kNoState); break;
      default: break;
    }
  }
}

// Each state handler takes an event: 2 on leaving, with the next state as parameter, 1 on
// entering, with the old state, and 0 for a frame step. The return value counts only for event 0,
// where it names the state to go on with.
void CKHkZqBird::SetState(std::uint8_t state, CKClock* frame) {
  const std::uint8_t old = m_u8State;
  const auto run = [this, frame](std::uint8_t s, std::uint32_t event, std::uint32_t parameter) -> std::uint8_t {
    switch (s) {
      case kStateJoinPath: return JoinPath(frame, event, parameter);
      case kStateFollowPath: return FollowPath(frame, event, parameter);
      case kStateCatchUp: return CatchUp(frame, event, parameter);
      case kStateFollowBranch: return FollowBranch(frame, event, parameter);
      default: return kNoState;
    }
  };
  if (old != kNoState) run(old, 2, state);
  m_u8State = state;
  if (state != kNoState) run(state, 1, old);
}

// Steps the current state and changes over if it names another one. The new state is only entered
// here; its first frame step comes with the next Update.
void CKHkZqBird::Update(CKClock* frame) {
  if (m_u8State == kNoState) return;
  std::uint8_t next = kNoState;
  switch (m_u8State) {
    case kStateJoinPath: next = JoinPath(frame, 0, 0); break;
    case kStateFollowPath: next = FollowPath(frame, 0, 0); break;
    case kStateCatchUp: next = CatchUp(frame, 0, 0); break;
    case kStateFollowBranch: next = FollowBranch(frame, 0, 0); break;
    default: break;
  }
  // 255: the bird went back to its pool (its state is already left).
  if (next != kNoState && next != m_u8State && m_u8State != kNoState) SetState(next, frame);
  const CSGLeaf* leaf = m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) ? static_cast<const CSGLeaf*>(m_pNode) : nullptr;
  if (!(m_u32Flags & kLifeAsleep) && leaf && !leaf->IsFrozen())
    if (CKGrpZqBirdCage* group = Group()) {
      group->AddGlowPosition(NodePosition());
      group->AddTrailPosition(NodePosition());
    }
}

float CKHkZqBird::CruiseOrMarker(float parameter) const {
  const CKGrpZqBirdCage* group = Group();
  const CKHkZqBirdZone* zone = Zone();
  if (group == nullptr) return 0.0f;
  // Markers work as switches between two speeds, so the number passed since the start decides:
  // none or two give cruise speed, one or three give marker speed. This lets a bird join in
  // mid-path with the right speed.
  const bool odd = zone && (zone->CountMarkersIn(0.0f, parameter) & 1u);
  return odd ? group->m_fMarkerSpeed : group->m_fCruiseSpeed;
}

void CKHkZqBird::PlaceNode(const CKVector3& position, const CKVector3& forward, const CKVector3& up) {
  CSGMovable* node = FlightNode(m_pNode);
  if (node == nullptr) return;
  node->OrientAtUp(&forward, &up);
  node->ScaleXYZ(kScale, kScale, kScale);
  game::PlaceNode(node, position);
}

// Swings a value back and forth between low and high. A new swing starts whenever the ramp has
// come to rest: the direction bit flips and a target on the other side is drawn. The ramp is told
// to run at full speed up to the midpoint and to slow to 0 after it.
void CKHkZqBird::Oscillate(Sway* sway, float low, float high, float speed, std::uint32_t bit, float dt) {
  CKAccelRamp& ramp = sway->m_Ramp;
  if (ramp.m_fSpeed == 0.0f) {
    m_u32Flags ^= bit;
    ramp.m_fTargetSpeed = speed;
    float target = (m_u32Flags & bit) ? high : low;
    // The random part shortens the swing by up to half: from 0 towards 1440, a draw of 0.5 takes
    // off 360, so the target is 1080 and the midpoint 540.
    target -= FlightRandomUnit() * (target - ramp.m_fValue) * 0.5f;
    ramp.m_fTarget = target;
    sway->m_fMidpoint = ramp.m_fValue + (target - ramp.m_fValue) * 0.5f;
  }
  if (ramp.m_fTargetSpeed != 0.0f) {
    // The midpoint lies between start and target, so comparing the two tells which way the swing
    // runs.
    const bool up = ramp.m_fTarget >= sway->m_fMidpoint;
    if ((up && ramp.m_fValue > sway->m_fMidpoint) || (!up && ramp.m_fValue < sway->m_fMidpoint)) ramp.m_fTargetSpeed = 0.0f;
  }
  ramp.Step(dt);
}

// Moves the bird off its line of flight by a distance and an angle that both sway. A pair uses the
// full range instead of the group's heading range, and it also rolls.
void CKHkZqBird::ApplySway(CKVector3* position, const CKVector3& forward, CKVector3* up, float dt) {
  const CKGrpZqBirdCage* group = Group();
  if (group == nullptr) return;
  const bool pair = m_pPartner && (m_u32Flags & kFlagPair);
  const float r = pair ? 1.0f : group->m_fHeadingSwayRange;
  Oscillate(&m_HeadingSway, -r * kFlightSwayRange, r * kFlightSwayRange, r * group->m_fHeadingSwayRate, kFlagHeadingDir,
            dt);
  // Turning up about forward gives a sideways direction around the line of flight. It must happen
  // before the roll below replaces up.
  m_vFlightDirection = FlightTurnAboutAxis(*up, forward, m_HeadingSway.m_Ramp.m_fValue);
  Oscillate(&m_OffsetSway, 0.0f, r * group->m_fOffsetSwayRange, r * group->m_fOffsetSwayRate, kFlagOffsetDir, dt);
  // Kept without the sway: JoinPath flies on from this point, and a paired follower in CatchUp is
  // placed around it.
  m_vLastPosition = *position;
  *position = vec3::Add(*position, vec3::Scale(m_vFlightDirection, m_OffsetSway.m_Ramp.m_fValue));
  if (pair) {
    Oscillate(&m_RollSway, -kFlightSwayRange, kFlightSwayRange, group->m_fRollSwayRate, kFlagRollDir, dt);
    *up = FlightTurnAboutAxis(game::kAxisY, forward, m_RollSway.m_Ramp.m_fValue);
  }
}

// Moves the bird along the path by speed times frame time. False means the end was reached or
// there is no curve; the bird, and its partner if paired, has then been recycled, so callers
// return kNoState at once.
bool CKHkZqBird::AdvanceOnPath(CKFlaggedPath* path, CKClock* frame) {
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKGrpZqBirdCage* group = Group();
  if (path && path->GetCurve()) {
    // Birds of one zone share the path object, so each sets its own parameter before advancing.
    path->SetParameter(m_fParameter);
    m_Speed.Step(dt);
    m_fParameter += m_Speed.m_fValue * dt;
    // The parameter is a distance along the curve: at 48 on a path of length 50, a move of 5 gives
    // 53 and ends the flight.
    if (m_fParameter < FlightPathLength(path)) {
      CKVector3 position, tangent, up;
      path->AdvanceTo(&position, m_fParameter, &tangent, &up);
      const CKVector3 forward = game::Normalized(tangent);
      ApplySway(&position, forward, &up, dt);
      PlaceNode(position, forward, up);
      return true;
    }
  }
  if (group) {
    if (m_pPartner && (m_u32Flags & kFlagPair)) group->RecycleBird(m_pPartner);
    group->RecycleBird(this);
  }
  return false;
}

// On entry it picks the path and the point to join, then flies straight there frame by frame.
// Pairs with a chosen branch start at its beginning; others take the nearest sampled point of the
// main path.
std::uint8_t CKHkZqBird::JoinPath(CKClock* frame, std::uint32_t event, std::uint32_t parameter) {
  (void)parameter;
  CKHkZqBirdZone* zone = Zone();
  const bool pair = m_pPartner && (m_u32Flags & kFlagPair);
  if (event == 1) {
    if (pair && zone && m_i32Branch >= 0 && m_i32Branch < zone->m_u8BranchCount) {
      m_pPath = zone->m_ppBranchPaths[m_i32Branch];
      m_fParameter = 0.0f;
    } else {
      m_pPath = zone ? zone->m_pMainPath : nullptr;
      const float length = FlightPathLength(m_pPath);
      const CKVector3 here = NodePosition();
      float best = -1.0f;
      m_fParameter = 0.0f;
      for (std::uint32_t i = 0; m_pPath && i <= kFlightSamples; ++i) {
        // Both ends are included, which makes 101 samples: on a path of length 200 they are 2
        // apart. A negative best means nothing has been compared yet.
        const float q = length * static_cast<float>(i) / static_cast<float>(kFlightSamples);
        CKVector3 p;
        m_pPath->GetCurve()->GetPositionAt(&p, q);
        const CKVector3 d = vec3::Sub(p, here);
        const float distance = vec3::Dot(d, d);
        if (best < 0.0f || distance < best) {
          best = distance;
          m_fParameter = q;
        }
      }
    }
    return kStateJoinPath;
  }
  if (event != 0) return kStateJoinPath;
  if (m_pPath == nullptr || m_pPath->GetCurve() == nullptr) {
    if (CKGrpZqBirdCage* group = Group()) group->RecycleBird(this);
    return kNoState;
  }
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CKVector3 target;
  m_pPath->GetCurve()->GetPositionAt(&target, m_fParameter);
  m_Speed.Step(dt);
  const float move = m_Speed.m_fValue * dt;
  const CKVector3 to = vec3::Sub(target, m_vLastPosition);
  const float distance = game::Length(to);
  // A last step longer than the remaining distance lands on the target: with 0.3 left and a move
  // of 0.5 the bird is put there, not beyond it.
  const bool reached = distance <= move;
  // At distance 0 there is nothing to divide by, so the last flight direction serves instead.
  const CKVector3 forward = distance > 0.0f ? vec3::Scale(to, 1.0f / distance) : m_vFlightDirection;
  CKVector3 position = reached ? target : vec3::Add(m_vLastPosition, vec3::Scale(forward, move));
  CKVector3 up = game::kAxisY;
  ApplySway(&position, forward, &up, dt);
  // The bird stays level while joining, even when it climbs. A vertical course has no horizontal
  // part, so it faces +Z then.
  CKVector3 facing = game::HorizontalDirection(forward);
  if (game::IsZero(facing)) facing = CKVector3(0.0f, 0.0f, 1.0f);
  PlaceNode(position, facing, game::kAxisY);
  if (!reached) return kStateJoinPath;
  return pair ? kStateFollowBranch : kStateFollowPath;
}

// Flies the main path. A single bird behind its partner changes to CatchUp; the leader of a pair
// stays here until it reaches the threshold of its branch.
std::uint8_t CKHkZqBird::FollowPath(CKClock* frame, std::uint32_t event, std::uint32_t parameter) {
  (void)parameter;
  CKHkZqBirdZone* zone = Zone();
  if (event == 1) {
    m_u32Flags &= ~kFlagBranchChosen;
    m_i32Branch = -1;
    if (m_pPath) m_pPath->SetParameter(m_fParameter);
    m_Speed.m_fTarget = CruiseOrMarker(m_fParameter);
    return kStateFollowPath;
  }
  if (event != 0) return kStateFollowPath;
  const bool pair = m_pPartner && (m_u32Flags & kFlagPair);
  // Only the bird that is behind gives chase, and not while the other is already chasing, so the
  // two never hunt each other.
  if (!pair && !(m_u32Flags & kFlagCatchingUp) && m_pPartner && m_pPartner->m_u8State == kStateFollowPath &&
      !(m_pPartner->m_u32Flags & kFlagCatchingUp) && m_fParameter < m_pPartner->m_fParameter) {
    m_u32Flags |= kFlagCatchingUp;
    return kStateCatchUp;
  }
  const float before = m_fParameter;
  if (!AdvanceOnPath(m_pPath, frame)) return kNoState;
  const CKGrpZqBirdCage* group = Group();
  if (zone && group && (zone->CountMarkersIn(before, m_fParameter) & 1u))
    m_Speed.m_fTarget = m_Speed.m_fTarget == group->m_fCruiseSpeed ? group->m_fMarkerSpeed : group->m_fCruiseSpeed;
  if (pair && zone) {
    if (!(m_u32Flags & kFlagBranchChosen)) {
      m_u32Flags |= kFlagBranchChosen;
      // Chosen once, as the first threshold ahead: with 40, 80 and 120, a pair at 55 gets branch 1
      // and leaves at 80. The thresholds must ascend for this to be the nearest. If none is ahead,
      // m_i32Branch stays -1 and the pair flies the main path to its end.
      for (std::uint32_t b = 0; b < zone->m_u8BranchCount; ++b)
        if (zone->m_pBranchThresholds[b] > m_fParameter) {
          m_i32Branch = static_cast<std::int32_t>(b);
          break;
        }
    }
    if (m_i32Branch >= 0 && m_i32Branch < zone->m_u8BranchCount && m_fParameter >= zone->m_pBranchThresholds[m_i32Branch])
      return kStateJoinPath;
  }
  return kStateFollowPath;
}

// Works in two phases: at twice the normal speed until the partner is reached, then as the
// follower of a pair, placed from the leader's position without advancing on the path itself.
std::uint8_t CKHkZqBird::CatchUp(CKClock* frame, std::uint32_t event, std::uint32_t parameter) {
  (void)parameter;
  if (event == 1) {
    m_Speed.m_fTarget = 2.0f * CruiseOrMarker(m_fParameter);
    return kStateCatchUp;
  }
  if (event != 0) return kStateCatchUp;
  if (m_pPartner == nullptr || m_pPartner->m_pNode == nullptr) {
    m_u32Flags &= ~(kFlagPair | kFlagCatchingUp);
    if (m_pPartner) {
      m_pPartner->m_u32Flags &= ~(kFlagPair | kFlagCatchingUp);
      m_pPartner->SetState(kStateFollowPath, frame);
    }
    return kStateFollowPath;
  }
  if (m_u32Flags & kFlagPair) {
    const float dt = frame ? frame->GetFrameLength() : 0.0f;
    // The leader is offset along its flight direction, so subtracting puts the follower on the
    // opposite side of the same line.
    const CKVector3 position = vec3::Sub(m_pPartner->m_vLastPosition,
                                         vec3::Scale(m_pPartner->m_vFlightDirection, m_OffsetSway.m_Ramp.m_fValue));
    const CSGMovable* node = FlightNode(m_pPartner->m_pNode);
    const CKMatrix* m = node ? node->GetModellingMatrix() : nullptr;
    const CKVector3 forward = m ? game::Normalized(*CKVector3::From(&m->at)) : CKVector3(0.0f, 0.0f, 1.0f);
    Oscillate(&m_RollSway, -kFlightSwayRange, kFlightSwayRange, Group() ? Group()->m_fRollSwayRate : 0.0f, kFlagRollDir,
              dt);
    const CKVector3 up = FlightTurnAboutAxis(game::kAxisY, forward, m_RollSway.m_Ramp.m_fValue);
    PlaceNode(position, forward, up);
    return kStateCatchUp;
  }
  const float before = m_fParameter;
  CKHkZqBirdZone* zone = Zone();
  m_pPath = zone ? zone->m_pMainPath : nullptr;
  if (!AdvanceOnPath(m_pPath, frame)) return kNoState;
  const CKGrpZqBirdCage* group = Group();
  if (zone && group && (zone->CountMarkersIn(before, m_fParameter) & 1u)) {
    // Both speeds are doubled, as on entry, so the markers switch between them just as in
    // FollowPath.
    const float cruise = 2.0f * group->m_fCruiseSpeed, marker = 2.0f * group->m_fMarkerSpeed;
    m_Speed.m_fTarget = m_Speed.m_fTarget == cruise ? marker : cruise;
  }
  // Drawing level or passing sets the flag on both birds. From then on the partner leads, and its
  // next FollowPath step chooses the branch.
  if (m_fParameter >= m_pPartner->m_fParameter) {
    m_u32Flags |= kFlagPair;
    m_pPartner->m_u32Flags |= kFlagPair;
  }
  return kStateCatchUp;
}

// Entering needs no work, since JoinPath has already set the branch path and parameter 0. At the
// end of the branch AdvanceOnPath recycles the pair.
std::uint8_t CKHkZqBird::FollowBranch(CKClock* frame, std::uint32_t event, std::uint32_t parameter) {
  (void)parameter;
  if (event != 0) return kStateFollowBranch;
  return AdvanceOnPath(m_pPath, frame) ? static_cast<std::uint8_t>(kStateFollowBranch) : kNoState;
}
