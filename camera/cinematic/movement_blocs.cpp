/*
 * Moves scene nodes for four kinds of cinematic bloc: a delayed jump to a beacon, a walk steered
 * by the path-finding component, a travel along a flagged path, and a temporary change of a node's
 * parent. In each, Load reads the record in the order Save writes it, Activate checks the targets
 * and takes the starting state, and Update runs once per frame; an Activate that lacks what it
 * needs calls Finish instead of leaving the bloc waiting. The three moving blocs compute a
 * position and axes, write them to the actor's node as a matrix, then apply the actor's scale
 * again. The two walks keep their own position between frames, so it, and not the node, is the
 * source for the next step. The attach bloc records the old parent, bone, sector and matrix before
 * it touches the node, because its undo depends on them.
 */
#include "camera/cinematic/movement_blocs.h"

#include <algorithm>
#include <cmath>

#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/detail/bloc_records.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/io/stream.h"
#include "core/objects/updatable.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "game/mechanisms/srv_beacon.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/anim_node.h"
#include "render/hot_spot.h"
#include "render/shadow.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"

namespace cinematic {

// Direction (0, 0, 1) gives atan2(-1, 0) = -1.571, which becomes 4.712; direction (1, 0, 0) gives
// 0.
float HeadingOf(const CKVector3& direction) {
  constexpr float kTwoPi = 6.2831855f;
  float h = std::atan2(-direction.z, direction.x);
  if (h < 0.0f) h += kTwoPi;
  // A tiny negative angle plus 2 pi can round to exactly 2 pi in a float; this brings it back to 0
  // and keeps the range half open.
  if (h >= kTwoPi) h -= kTwoPi;
  return h;
}

ShadowPlacement PlaceShadow(const CKVector3& position, const CKGroundContact* contact) {
  ShadowPlacement out;
  // All three tests must pass before the contact is read. Otherwise the default normal and height
  // of the struct stand and only the point is filled in.
  if (contact && contact->m_pGround && contact->IsFound()) {
    contact->GetWorldPoint(&out.m_vPoint);
    contact->GetWorldNormal(&out.m_vNormal);
    out.m_fHeight = contact->m_fDistance;
    return out;
  }
  out.m_vPoint = position;
  return out;
}

void PlaceActorShadow(const CKCinematicSceneData* actor, const ShadowPlacement& placement) {
  CKObject* shadow = actor ? actor->m_pShadow : nullptr;
  // The kind check is what makes the static_cast below valid, since the actor holds its shadow as
  // a plain CKObject.
  if (!shadow || !shadow->IsKindOf(CKShadowCpnt::kTypeId)) return;
  CKSrvShadow* service = CKSrvShadow::Get();
  CKShadowCaster* caster = service ? service->FindCaster(static_cast<CKShadowCpnt*>(shadow)) : nullptr;
  if (!caster) return;
  caster->m_vPosition = placement.m_vPoint;
  caster->m_vNormal = placement.m_vNormal;
  caster->m_fHeight = placement.m_fHeight;
}

}  // namespace cinematic

namespace {

constexpr float kRadToDeg = 57.29578f;
constexpr float kHalfPi = 1.5707964f;
const CKVector3 kUp(0.0f, 1.0f, 0.0f);

using cinematic::ActorNode;

// Edits a copy and hands it back through SetMatrix, as the node exposes its matrix as const.
// Rotation and scale in the matrix are kept; a node without a matrix is left alone.
void SetNodePosition(CSGMovable* node, const CKVector3& position) {
  const CKMatrix* m = node->GetModellingMatrix();
  if (!m) return;
  CKMatrix copy = *m;
  SetMatrixPos(&copy, &position);
  node->SetMatrix(&copy);
}

using cinematic::NodePosition;

// Reads one axis of the node's matrix, picked by member pointer. The fallback is +z whichever row
// is asked for, so callers that want the up axis check for a matrix first.
CKVector3 NodeRow(const CSGMovable* node, GfxV3d GfxMatrix::*row) {
  const CKMatrix* m = node->GetModellingMatrix();
  return m ? *CKVector3::From(&(m->*row)) : CKVector3(0.0f, 0.0f, 1.0f);
}

float Dot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

// The beacon's point and unit facing direction; false (logged once through `warned`) when it does not resolve.
bool ResolveBeacon(const CKBeaconRef& ref, CKVector3* point, CKVector3* direction, bool* warned, const char* bloc) {
  float facing = 0.0f;
  CKSrvBeacon* beacons = CKSrvBeacon::Get();
  if (!beacons || !beacons->GetBeaconPoint(ref, point, &facing)) {
    if (!*warned)
      PC_LOG(Warn, kCinematicLog, "%s bloc: beacon (%u, %u, %u, %u) does not resolve; the bloc ends", bloc,
             ref.m_u16Set, ref.m_u16Cluster, ref.m_u16Slot, ref.m_u16Index);
    *warned = true;
    return false;
  }
  // Facing 0 looks along +z and a quarter turn along +x. The vector is horizontal and of unit
  // length, which the teleport relies on when it builds its axes.
  if (direction) *direction = CKVector3(std::sin(facing), 0.0f, std::cos(facing));
  return true;
}

// The probe's ground below the point, when found.
bool FindGroundBelow(const CKVector3& point, CKGroundContact* contact) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (!collision) return false;
  collision->FindGround(&cinematic::kBlocProbe, contact, &point, 1);
  // Both tests are needed because callers go on to use m_pGround and the world point without
  // checking them again.
  return contact->m_pGround && contact->IsFound();
}

bool ReadVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}
void WriteVector(CKStream* stream, const CKVector3& v) {
  stream->WriteValue(v.x);
  stream->WriteValue(v.y);
  stream->WriteValue(v.z);
}

}  // namespace

// ---- teleport ----

std::int32_t CKTeleportCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  // Other modes consume no bytes and still answer success. Save skips the same modes, so the two
  // stay in step.
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_fDelay) || !ReadBeaconRef(stream, &m_Target))
    return cinematic::RecordCut(stream, "teleport");
  m_fCountdown = m_fDelay;
  return 1;
}

std::int32_t CKTeleportCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  stream->WriteValue(m_fDelay);
  WriteBeaconRef(stream, m_Target);
  return 1;
}

// Resolves the beacon now, only to end the bloc at once if it is missing rather than after the
// delay has run. The point is thrown away; Place resolves the beacon again when the time comes.
void CKTeleportCinematicBloc::Activate() {
  const bool started = BeginActivation();
  m_fCountdown = m_fDelay;
  CKVector3 point;
  if (started && !ResolveBeacon(m_Target, &point, nullptr, &m_bWarned, "teleport")) Finish();
}

// The countdown is tested before it is reduced, so the jump comes on the update after it runs out.
// With a delay of 0.05 and frames of 0.04 it goes 0.05, 0.01, -0.03, and the third update places
// the actor; a delay of 0 places it on the first. A null clock counts as no time passed.
void CKTeleportCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  if (m_fCountdown <= 0.0f) {
    Place();
    // Ends the bloc whatever Place answered, so an unresolved beacon is not tried again every
    // frame.
    Finish();
    return;
  }
  m_fCountdown -= frame ? frame->GetFrameLength() : 0.0f;
}

// Rearms the countdown so that a later run waits the full delay again.
void CKTeleportCinematicBloc::Finish() {
  CKCinematicBloc::Finish();
  m_fCountdown = m_fDelay;
}

// The answer depends on the beacon alone: an actor without a node or matrix still gives true, with
// nothing moved.
bool CKTeleportCinematicBloc::Place() {
  CKVector3 point, direction;
  if (!ResolveBeacon(m_Target, &point, &direction, &m_bWarned, "teleport")) return false;
  CSGMovable* node = ActorNode(m_pActor);
  if (!node || !node->GetModellingMatrix()) return true;
  NormalizeVector3(&direction);
  // A moving platform under the beacon is no ground to snap to: the beacon keeps its height.
  if ((m_u32Flags & (1u << 7)) && FindGroundBelow(point, &m_Contact) &&
      !m_Contact.m_pGround->IsKindOf(CDynamicGround::kTypeId))
    m_Contact.GetWorldPoint(&point);
  CKMatrix m = *node->GetModellingMatrix();
  CKVector3 right;
  // Up and the facing are perpendicular unit vectors, so their cross product is already unit
  // length and needs no normalizing.
  CrossVector3(&right, &kUp, &direction);
  SetMatrixRight(&m, &right);
  SetMatrixUp(&m, &kUp);
  MatrixSetAt(&m, &direction);
  SetMatrixPos(&m, &point);
  node->SetMatrix(&m);
  // The axes written above are unit length and carry no scale, so the scale has to be applied
  // after SetMatrix.
  node->Scale(&m_vActorScale);
  return true;
}

// ---- path finding ----

std::int32_t CKPathFindingCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (!stream->ReadValue(&m_fSpeed) || !stream->ReadValue(&m_fTurnRate) || !stream->ReadValue(&m_fArrival) ||
      !stream->ReadValue(&m_u32Unused) || !stream->ReadValue(&m_u32WalkAnimation) ||
      !stream->ReadValue(&m_u8Options) || !ReadBeaconRef(stream, &m_Destination))
    return cinematic::RecordCut(stream, "path-finding");
  // The component's record lies directly behind the bloc's own fields, so it can be read only
  // after all of them, and its result becomes the result of the load.
  return m_Component.Load(stream, mode);
}

std::int32_t CKPathFindingCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  stream->WriteValue(m_fSpeed);
  stream->WriteValue(m_fTurnRate);
  stream->WriteValue(m_fArrival);
  stream->WriteValue(m_u32Unused);
  stream->WriteValue(m_u32WalkAnimation);
  stream->WriteValue(m_u8Options);
  WriteBeaconRef(stream, m_Destination);
  return m_Component.Save(stream, mode);
}

std::int32_t CKPathFindingCinematicBloc::AfterLoad(std::uint32_t mode) {
  m_Component.AfterLoad(mode);
  return 1;
}

// Seeds the walk from the node's present position, heading and up axis. The early exits come
// before kUnderWay is set and before the component is given a start or a target.
void CKPathFindingCinematicBloc::Activate() {
  BeginActivation();
  m_Contact.Reset();
  CSGMovable* node = ActorNode(m_pActor);
  if (!node || !node->GetModellingMatrix()) {
    Finish();
    return;
  }
  CKVector3 facing;
  if (!ResolveBeacon(m_Destination, &m_vDestination, &facing, &m_bWarned, "path-finding")) {
    Finish();
    return;
  }
  m_vPosition = m_vNext = NodePosition(node);
  m_u8Options |= kUnderWay;
  // Value and target start equal, so the actor does not turn until MoveStep sets a target from the
  // first waypoint.
  m_Heading.m_fValue = m_Heading.m_fTarget = cinematic::HeadingOf(NodeRow(node, &GfxMatrix::at));
  m_Heading.m_fRate = m_fTurnRate;
  BlendActorAnimation(static_cast<std::int32_t>(m_u32WalkAnimation), 1, m_fBlendTime, 0.0f);
  if (m_u8Options & kFinalTurn) {
    m_fFinalHeading = cinematic::HeadingOf(facing);
    // Clearing kTurning makes Arrive load the heading ramp afresh for this run's final turn.
    m_u8Options &= static_cast<std::uint8_t>(~kTurning);
  }
  // A kArrived bit left from an earlier run would send MoveStep straight to Arrive and skip the
  // walk.
  m_u8Options &= static_cast<std::uint8_t>(~kArrived);
  // This up axis is kept for the whole walk; MoveStep rebuilds the actor's axes around it each
  // frame.
  m_vUp = NodeRow(node, &GfxMatrix::up);
  NormalizeVector3(&m_vUp);
  m_Component.StartFrom(m_vPosition);
  m_Component.SetTarget(m_vDestination);
}

void CKPathFindingCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  CSGMovable* node = ActorNode(m_pActor);
  if (!node || !node->GetModellingMatrix()) {
    Finish();
    return;
  }
  MoveStep(node, dt);
  AdvanceActorAnimation(dt);
  // Evaluated after MoveStep on purpose: if that step finished the bloc, kUnderWay is already
  // clear and the shadow falls back to the plain placement at the actor's position.
  const bool onGround = (m_u8Options & kShadowOnGround) && (m_u8Options & kUnderWay);
  m_Shadow = cinematic::PlaceShadow(m_vPosition, onGround ? &m_Contact : nullptr);
  cinematic::PlaceActorShadow(m_pActor, m_Shadow);
}

// Headings are measured from +x and node rotations from +z, hence the added quarter turn, and
// SetRotation is given degrees. A beacon facing a becomes direction (sin a, 0, cos a), then
// heading a - pi/2, and the sum here gives back a.
void CKPathFindingCinematicBloc::Turn(CSGMovable* node, float heading) {
  node->SetRotation(&kUp, (heading + kHalfPi) * kRadToDeg);
  node->Scale(&m_vActorScale);
}

// Called first from the step that reaches the goal and then once per frame through kArrived. The
// first call points the ramp from the current facing to the final heading and also takes the first
// step of the turn.
void CKPathFindingCinematicBloc::Arrive(CSGMovable* node, float frameLength) {
  if ((m_u8Options & kFinalTurn) == 0) {
    Finish();
    return;
  }
  if ((m_u8Options & kTurning) == 0) {
    m_Heading.m_fValue = cinematic::HeadingOf(NodeRow(node, &GfxMatrix::at));
    m_Heading.m_fTarget = m_fFinalHeading;
    m_Heading.m_fRate = m_fTurnRate;
    m_u8Options |= kTurning;
  }
  Turn(node, m_Heading.StepAngle(frameLength));
  // The comparison is exact, so the turn ends only when the ramp holds the target value itself,
  // not one close to it.
  if (m_Heading.m_fValue == m_fFinalHeading) Finish();
}

void CKPathFindingCinematicBloc::MoveStep(CSGMovable* node, float frameLength) {
  if (m_u8Options & kArrived) {
    Arrive(node, frameLength);
    return;
  }
  m_u32PathFlags = m_Component.Follow(m_vPosition);
  // Without a waypoint the actor neither moves nor turns this frame, and the bloc stays active to
  // ask again on the next.
  if ((m_u32PathFlags & kPointGiven) == 0) return;
  m_vNext = m_Component.GetWaypoint();
  CKVector3 direction;
  GetVector3Difference(&direction, &m_vNext, &m_vPosition);
  // Normalizes the direction in place and keeps the former length as the distance to the waypoint.
  const float d = NormalizeVector3(&direction);
  // Only the last point can end the walk; being close to an intermediate waypoint has no effect
  // here.
  if ((m_u32PathFlags & kLastPoint) && d < m_fArrival) {
    m_u8Options |= kArrived;
    Arrive(node, frameLength);
    return;
  }
  m_Heading.m_fTarget = cinematic::HeadingOf(direction);
  const float heading = m_Heading.StepAngle(frameLength);
  // The actor walks along its facing: facing away, it only turns.
  const CKVector3 at = NodeRow(node, &GfxMatrix::at);
  // The step is capped at the remaining distance and scaled by how well the facing matches the
  // direction. At speed 2, a frame of 0.05 and a waypoint 0.5 away, the cap leaves 0.1; with a
  // unit facing 60 degrees off, the cosine 0.5 leaves 0.05.
  const float length = std::min(frameLength * m_fSpeed, d) * std::max(0.0f, Dot(direction, at));
  // Uses the facing read before the rotation below, so a turn made this frame affects the path
  // from the next frame on.
  ScaleVector3(&m_vStep, &at, length);
  node->SetRotation(&kUp, (heading + kHalfPi) * kRadToDeg);
  AccumulateVector3(&m_vPosition, &m_vStep);
  // The ground point replaces the walk's own position, so the next step starts from the ground.
  // The contact is kept for the shadow placed in Update.
  if (FindGroundBelow(m_vPosition, &m_Contact)) m_Contact.GetWorldPoint(&m_vPosition);
  // Read again because SetRotation has just changed the matrix; the copy taken here holds the new
  // heading.
  CKMatrix m = *node->GetModellingMatrix();
  CKVector3 newAt = *CKVector3::From(&m.at);
  // Removes the part of the facing that lies along the kept up axis, so the axes stay
  // perpendicular on a tilted actor. With up (0.6, 0.8, 0) and facing (1, 0, 0) the dot is 0.6,
  // leaving (0.64, -0.48, 0), which normalizes to (0.8, -0.6, 0).
  AddScaledVector3(&newAt, &m_vUp, -Dot(newAt, m_vUp));
  NormalizeVector3(&newAt);
  CKVector3 right;
  CrossVector3(&right, &m_vUp, &newAt);
  SetMatrixRight(&m, &right);
  SetMatrixUp(&m, &m_vUp);
  MatrixSetAt(&m, &newAt);
  SetMatrixPos(&m, &m_vPosition);
  node->SetMatrix(&m);
  node->Scale(&m_vActorScale);
}

void CKPathFindingCinematicBloc::Finish() {
  m_Component.Stop();
  m_u8Options &= static_cast<std::uint8_t>(~kUnderWay);
  CKCinematicBloc::Finish();
}

// Takes the bloc off the list through its flag and stops the component directly, without going
// through Finish.
void CKPathFindingCinematicBloc::OnSceneStop() {
  m_u32Flags &= ~kListed;
  m_Component.Stop();
}

// ---- flagged path ----

std::int32_t CKFlaggedPathCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  // A reference counts as read when the call answers 4 or more. Each later read is guarded by ok,
  // so nothing more is taken from the stream after the first failure.
  bool ok = stream->ReadValue(&m_fEndSpeed) && stream->ReadValue(&m_fMoveSpeed) &&
            stream->ReadValue(&m_fStartDuration) && stream->ReadValue(&m_fTurnSmoothing) &&
            stream->ReadObjectRef(&m_pPath) >= 4;
  for (std::uint32_t& a : m_au32Animations) ok = ok && stream->ReadValue(&a);
  ok = ok && stream->ReadValue(&m_u8GroundSnap);
  for (float& v : m_afTargetSpeeds) ok = ok && stream->ReadValue(&v);
  for (float& v : m_afRampRates) ok = ok && stream->ReadValue(&v);
  ok = ok && stream->ReadValue(&m_fYawOffset);
  if (!ok) return cinematic::RecordCut(stream, "flagged-path");
  // Only the first stay in the start state after a level load lasts the start duration.
  m_fStartTime = -1.0f;
  // With no current state, the first SwitchState has nothing to leave and only enters.
  m_u8State = kNoState;
  return 1;
}

std::int32_t CKFlaggedPathCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  stream->WriteValue(m_fEndSpeed);
  stream->WriteValue(m_fMoveSpeed);
  stream->WriteValue(m_fStartDuration);
  stream->WriteValue(m_fTurnSmoothing);
  stream->WriteObjectRef(m_pPath);
  for (const std::uint32_t a : m_au32Animations) stream->WriteValue(a);
  stream->WriteValue(m_u8GroundSnap);
  for (const float v : m_afTargetSpeeds) stream->WriteValue(v);
  for (const float v : m_afRampRates) stream->WriteValue(v);
  stream->WriteValue(m_fYawOffset);
  return 1;
}

std::int32_t CKFlaggedPathCinematicBloc::Reset(std::uint32_t mode) {
  CKCinematicBloc::Reset(mode);
  if (m_pPath) m_pPath->Reset(mode);
  return 1;
}

std::int32_t CKFlaggedPathCinematicBloc::HandleMessage(std::uint16_t messageId, void* payload) {
  CKCinematicBloc::HandleMessage(messageId, payload);
  if (messageId != kMsgState && messageId != kMsgSpeed && messageId != kMsgRate) return 1;
  // A null payload is turned into the first invalid value, so the range check below refuses it
  // together with the values that are too large. That check also guards the two array lookups.
  const std::uint32_t value = payload ? *static_cast<const std::uint32_t*>(payload) : std::uint32_t{kStateCount};
  if (value >= kStateCount) {
    PC_LOG(Warn, kCinematicLog, "flagged-path bloc: message 0x%X with %u refused (0 to 2)", messageId, value);
    return 1;
  }
  if (messageId == kMsgState)
    SwitchState(static_cast<std::uint8_t>(value));
  else if (messageId == kMsgSpeed)
    m_Speed.m_fTarget = m_afTargetSpeeds[value];
  else
    m_Speed.m_fRate = m_afRampRates[value];
  return 0;
}

// Sets value and target alike, which makes the speed jump instead of ramping. The rate is left as
// it was.
void CKFlaggedPathCinematicBloc::SetRamp(float speed) {
  m_Speed.m_fTarget = speed;
  m_Speed.m_fValue = speed;
}

void CKFlaggedPathCinematicBloc::PlayStateAnimation(std::uint32_t which) {
  BlendActorAnimation(static_cast<std::int32_t>(m_au32Animations[which]), 1, m_fBlendTime, 0.0f);
}

std::uint8_t CKFlaggedPathCinematicBloc::RunState(std::uint8_t state, std::uint32_t event, std::uint8_t other) {
  (void)other;
  switch (state) {
    case kStateStart:
      if (event == 1) {
        PlayStateAnimation(0);
        // Clears the rate as well as the speed, so a rate chosen earlier by message does not
        // survive entering this state.
        m_Speed = CKRamp{0.0f, 0.0f, 0.0f};
      } else if (event == 0) {
        // A negative time means not stamped yet. With a duration of 2 and a first frame at 10, the
        // state ends on the first frame later than 12. The stamp is not renewed on entry, so
        // coming back at 30 leaves again on the first frame.
        if (m_fStartTime < 0.0f) m_fStartTime = m_fFrameTime;
        if (m_fFrameTime > m_fStartTime + m_fStartDuration) return kStateMove;
      }
      return state;
    case kStateMove:
      if (event == 1) {
        PlayStateAnimation(1);
        SetRamp(m_fMoveSpeed);
      }
      return state;
    case kStateEnd:
      if (event == 1) {
        PlayStateAnimation(2);
        SetRamp(m_fEndSpeed);
      }
      return state;
    default:
      return state;
  }
}

// Runs the leave event while the old state is still current, then stores the new one before its
// enter event. The answers of both events are ignored; only the per-frame event can ask for a
// change.
bool CKFlaggedPathCinematicBloc::SwitchState(std::uint8_t state) {
  if (state >= kStateCount) return false;
  const std::uint8_t previous = m_u8State;
  if (previous < kStateCount) RunState(previous, 2, state);
  m_u8State = state;
  RunState(state, 1, previous);
  return true;
}

void CKFlaggedPathCinematicBloc::Activate() {
  BeginActivation();
  m_Contact.Reset();
  CSGMovable* node = ActorNode(m_pActor);
  if (!m_pPath || !node || !node->GetModellingMatrix()) {
    Finish();
    return;
  }
  m_fParameter = 0.0f;
  SetRamp(m_fMoveSpeed);
  CKVector3 tangent(0.0f, 0.0f, 1.0f);
  m_pPath->SetParameter(&m_vPosition, 0.0f, &tangent);
  // Starting on the path's tangent avoids a swing on the first frames. Without kTurnWithPath, this
  // facing of the actor is the one Update keeps for the whole walk.
  m_Direction.m_Current = (m_u32Flags & kTurnWithPath) ? tangent : NodeRow(node, &GfxMatrix::at);
  m_Direction.m_Target = m_Direction.m_Current;
  // The walk begins in the move state; a state message with value 0 puts it into the start state.
  SwitchState(kStateMove);
}

void CKFlaggedPathCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  const float dt = frame ? frame->GetFrameLength() : 0.0f;
  // Stored before RunState is called below, because the start state measures its duration with it.
  m_fFrameTime = frame ? frame->GetGameTime() : 0.0f;
  CSGMovable* node = ActorNode(m_pActor);
  const CKCurve* curve = m_pPath ? m_pPath->GetCurve() : nullptr;
  // The parameter is compared with the curve's length before it advances, so the frame that passes
  // the end still places the actor and the next one finishes the bloc.
  if (!node || !curve || curve->GetLength() <= m_fParameter) {
    Finish();
    return;
  }
  const float speed = m_Speed.Step(dt);
  CKVector3 tangent(0.0f, 0.0f, 1.0f);
  // The start state holds the actor at its present parameter; only the other states move along the
  // path through AdvanceTo.
  if (m_u8State != kStateStart) {
    m_fParameter += dt * speed;
    m_pPath->AdvanceTo(&m_vPosition, m_fParameter, &tangent);
    if (!IsListed()) return;  // a flag's events stopped the bloc
  } else {
    m_pPath->SetParameter(&m_vPosition, m_fParameter, &tangent);
  }
  // With ground snap off the probe is not run, and the path's own height is used for both the
  // actor and the shadow.
  const bool found = m_u8GroundSnap && FindGroundBelow(m_vPosition, &m_Contact);
  if (found) m_Contact.GetWorldPoint(&m_vPosition);
  m_Shadow = cinematic::PlaceShadow(m_vPosition, found ? &m_Contact : nullptr);
  cinematic::PlaceActorShadow(m_pActor, m_Shadow);
  SetNodePosition(node, m_vPosition);
  CKVector3 direction = m_Direction.m_Current;
  if (m_u32Flags & kTurnWithPath) {
    m_Direction.m_Target = tangent;
    m_Direction.m_fSpeed = m_fTurnSmoothing;
    direction = *m_Direction.Update(dt);
    // A direction on its way between two unit vectors can be shorter than one, so it is normalized
    // before it orients the node.
    NormalizeVector3(&direction);
  }
  node->OrientAtUp(&direction, &kUp);
  // OrientAtUp sets the orientation anew each frame, so the offset is applied once per frame on
  // top of it and does not add up.
  if ((m_u32Flags & kApplyYaw) && m_fYawOffset != 0.0f) {
    CKMatrix m = *node->GetModellingMatrix();
    m.Yaw(m_fYawOffset);
    node->SetMatrix(&m);
  }
  node->Scale(&m_vActorScale);
  // The range check keeps kNoState out of RunState. SwitchState is called only on a real change,
  // as entering a state restarts its animation and resets the speed.
  if (m_u8State < kStateCount) {
    const std::uint8_t next = RunState(m_u8State, 0, 0);
    if (next != m_u8State) SwitchState(next);
  }
  AdvanceActorAnimation(dt);
}

// ---- attach ----

std::int32_t CKAttachObjectsCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  const bool ok = stream->ReadObjectRef(&m_pNode) >= 4 && stream->ReadObjectRef(&m_pPreviousParent) >= 4 &&
                  stream->ReadObjectRef(&m_pTarget) >= 4 && stream->ReadValue(&m_u8BoneMode) &&
                  stream->ReadValue(&m_u32Bone) && ReadVector(stream, &m_vLocalPosition) &&
                  ReadVector(stream, &m_vEndPosition) && stream->ReadValue(&m_u8Restore) &&
                  stream->ReadValue(&m_u8HotSpotMode) && m_BoneMatrix.Load(stream) &&
                  stream->ReadObjectRef(&m_pHotSpot) >= 4;
  return ok ? 1 : cinematic::RecordCut(stream, "attach");
}

std::int32_t CKAttachObjectsCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKCinematicBloc::Save(stream, mode);
  stream->WriteObjectRef(m_pNode);
  stream->WriteObjectRef(m_pPreviousParent);
  stream->WriteObjectRef(m_pTarget);
  stream->WriteValue(m_u8BoneMode);
  stream->WriteValue(m_u32Bone);
  WriteVector(stream, m_vLocalPosition);
  WriteVector(stream, m_vEndPosition);
  stream->WriteValue(m_u8Restore);
  stream->WriteValue(m_u8HotSpotMode);
  m_BoneMatrix.Save(stream);
  stream->WriteObjectRef(m_pHotSpot);
  return 1;
}

// The actor's hook node wins when it is a branch; otherwise the target from the record is used,
// which may be null, so callers test the result.
CSGBranch* CKAttachObjectsCinematicBloc::Holder() const {
  CKObject* node = m_pActor && m_pActor->m_pHook ? m_pActor->m_pHook->m_pNode : nullptr;
  if (node && node->IsKindOf(CSGBranch::kTypeId)) return static_cast<CSGBranch*>(node);
  return m_pTarget;
}

// Takes the node's sector, matrix and bone index first, since attaching changes its place in the
// hierarchy and Undo needs the old values. Hot-spot mode also asks for a holder, although the node
// is then hung on the spot.
void CKAttachObjectsCinematicBloc::Activate() {
  BeginActivation();
  m_i32Sector = m_pNode ? m_pNode->GetSectorIndex() : CKLevel::kNoSector;
  if (m_pNode && m_pNode->GetModellingMatrix()) m_Kept = *m_pNode->GetModellingMatrix();
  m_u8KeptBone = m_pNode ? m_pNode->GetBoneIndex() : kSGNoBone;
  const bool holder = Holder() != nullptr;
  if (m_u8HotSpotMode == 1) {
    if (!m_pNode) {
      if (!m_bWarned) PC_LOG(Warn, kCinematicLog, "attach bloc: hot-spot mode without a node; the bloc ends");
      m_bWarned = true;
      Finish();
    } else if (m_pHotSpot && holder) {
      PlainAttach(true);
    } else {
      Finish();
    }
    return;
  }
  if (m_pNode && holder)
    m_u8BoneMode == 1 ? BoneAttach() : PlainAttach(false);
  else
    Finish();
}

// Expects a node. For a node that has a parent, the parent and end position from the record are
// overwritten with the live ones; for a node without one the loaded values stand, and Undo uses
// those.
void CKAttachObjectsCinematicBloc::LeaveParent() {
  CSGBranch* parent = m_pNode->GetParent();
  if (!parent) return;
  m_pPreviousParent = parent;
  const CKMatrix* m = m_pNode->GetModellingMatrix();
  if (m) m_vEndPosition = *CKVector3::From(&m->pos);
  // A node hung on a bone has to be released through the animated node, the counterpart of the way
  // it was attached.
  if (m_u8KeptBone != kSGNoBone && parent->IsKindOf(CAnimatedNode::kTypeId))
    static_cast<CAnimatedNode*>(parent)->DetachFromBone(m_pNode);
  else
    parent->RemoveChild(m_pNode);
}

// Used for the hot spot, for the plain mode and as the fallback for a bad bone. The node leaves
// its parent before a holder is looked up, so Activate makes sure beforehand that there is one.
void CKAttachObjectsCinematicBloc::PlainAttach(bool hotSpot) {
  LeaveParent();
  CSGBranch* holder = Holder();
  if ((hotSpot || !holder) && m_pHotSpot) {
    m_pHotSpot->AttachNode(m_pNode);
    m_u8Attached = kAttachHotSpot;
    return;
  }
  if (!holder) return;
  holder->AddChild(m_pNode);
  // Only the position is replaced; the rest of the node's matrix stays as it was under the old
  // parent.
  SetNodePosition(m_pNode, m_vLocalPosition);
  m_u8Attached = kAttachPlain;
}

void CKAttachObjectsCinematicBloc::BoneAttach() {
  CSGBranch* holder = Holder();
  CAnimatedNode* animated =
      holder && holder->IsKindOf(CAnimatedNode::kTypeId) ? static_cast<CAnimatedNode*>(holder) : nullptr;
  // Valid bones run from 0 to count - 1, so bone 3 of 3 is refused. A negative count is raised to
  // 0 first, as the unsigned cast would turn it into a huge limit.
  if (!animated || m_u32Bone >= static_cast<std::uint32_t>(std::max(0, animated->GetBoneCount()))) {
    PC_LOG(Warn, kCinematicLog, "attach bloc: bone %u is not the holder's (%d bones); attached plainly", m_u32Bone,
           animated ? animated->GetBoneCount() : 0);
    PlainAttach(false);
    return;
  }
  LeaveParent();
  animated->AttachToBone(static_cast<std::uint8_t>(m_u32Bone), m_pNode);
  // Bone mode replaces the whole matrix with the one from the record, where the plain attach sets
  // just the position.
  m_pNode->SetMatrix(&m_BoneMatrix);
  m_u8Attached = kAttachBone;
}

// Detaches the node the way it was attached, then finds it a parent: the previous one, or else a
// scene root. m_u8Attached guards against a second undo, so Stop and OnSceneStop may both call
// this.
void CKAttachObjectsCinematicBloc::Undo() {
  if (m_u8Attached == kAttachNone || !m_pNode) return;
  CSGBranch* parent = m_pNode->GetParent();
  if (m_u8Attached == kAttachHotSpot && m_pHotSpot)
    m_pHotSpot->DetachNode(m_pNode);
  else if (m_u8Attached == kAttachBone && parent && parent->IsKindOf(CAnimatedNode::kTypeId))
    static_cast<CAnimatedNode*>(parent)->DetachFromBone(m_pNode);
  else if (parent)
    parent->RemoveChild(m_pNode);
  m_u8Attached = kAttachNone;
  CSGBranch* back = m_pPreviousParent;
  if (back) {
    if (m_u8KeptBone != kSGNoBone && back->IsKindOf(CAnimatedNode::kTypeId))
      static_cast<CAnimatedNode*>(back)->AttachToBoneKeepWorld(m_u8KeptBone, m_pNode);
    else
      back->AddChildKeepWorld(m_pNode);
  } else {
    CKObject* root = nullptr;
    // A node with no previous parent goes to the root of the sector it was in at activation, or to
    // the sector 0 root when it had none. If no root is found it stays without a parent and
    // m_pGivenBack is null.
    if (m_i32Sector == CKLevel::kNoSector) {
      root = g_pYellowPages ? g_pYellowPages->m_pSector0Root : nullptr;
    } else if (CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr) {
      CKSector* sector = level->GetSector(m_i32Sector);
      root = sector ? sector->GetSceneRoot() : nullptr;
    }
    if (root && root->IsKindOf(CSGBranch::kTypeId)) {
      static_cast<CSGBranch*>(root)->AddChildKeepWorld(m_pNode);
      back = static_cast<CSGBranch*>(root);
    }
  }
  m_pGivenBack = back;
  // Restoring comes after the node has its parent back, because the kept matrix and the end
  // position are relative to that parent. Without it, the matrix left by the keep-world call
  // stands.
  if (m_u8Restore == 1) {
    m_pNode->SetMatrix(&m_Kept);
    SetNodePosition(m_pNode, m_vEndPosition);
  }
}

// Nothing moves per frame: the node follows its new parent through the hierarchy until Stop or
// OnSceneStop gives it back.
void CKAttachObjectsCinematicBloc::Update(CKClock* frame) {
  (void)frame;
  WatchSpeech();
}

void CKAttachObjectsCinematicBloc::Stop() {
  CKCinematicBloc::Stop();
  Undo();
  Finish();
}

// Gives the node back as Stop does, but clears the listed flag itself instead of calling Finish.
void CKAttachObjectsCinematicBloc::OnSceneStop() {
  m_u32Flags &= ~kListed;
  Undo();
}
