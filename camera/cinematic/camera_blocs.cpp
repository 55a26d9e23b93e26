/*
 * Runs a level camera or a single actor animation as a node of a cinematic scene. In both blocs
 * Activate arms the run with a sentinel meaning that no update has come yet; the first Update
 * replaces it, by taking the camera or by noting the start time. Each Update first asks
 * WatchSpeech whether the bloc may go on, then tests its own end rules and calls Finish, which
 * follows the links. Records begin with the base bloc's part, so Load and Save call the base
 * before touching their own fields.
 */
#include "camera/cinematic/camera_blocs.h"

#include <algorithm>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/detail/cinematic_support.h"
#include "core/io/stream.h"
#include "core/objects/forward_pass.h"
#include "core/objects/updatable.h"
#include "camera/cinematic/detail/bloc_records.h"
#include "camera/cinematic/movement_blocs.h"
#include "core/runtime/clock.h"
#include "physics/collision/query_records.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "gfx/world/anim.h"
#include "render/sg_movable.h"

using cinematic::ActorNode;
using cinematic::FrameLength;
using cinematic::NodePosition;

namespace {

CKHook* ActorHook(const CKCinematicSceneData* actor) { return actor ? actor->m_pHook : nullptr; }

}  // namespace

// ---- camera bloc ----

std::int32_t CKManageCameraCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // A reference counts as read when the call answers 4 or more. The chain stops at the first short
  // read, so fields before it are already overwritten when 0 is returned.
  if (stream->ReadObjectRef(&m_pCamera) < 4 || !stream->ReadValue(&m_fBlendDuration) ||
      !stream->ReadValue(&m_u8TransitionType) || stream->ReadObjectRef(&m_pTarget) < 4 ||
      !stream->ReadValue(&m_fDuration)) {
    PC_LOG(Warn, kCinematicLog, "camera bloc record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKManageCameraCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pCamera);
  stream->WriteValue(m_fBlendDuration);
  stream->WriteValue(m_u8TransitionType);
  stream->WriteObjectRef(m_pTarget);
  stream->WriteValue(m_fDuration);
  return 1;
}

std::int32_t CKManageCameraCinematicBloc::Reset(std::uint32_t mode) {
  CKForwardPass pass(ResetPass(), this);
  if (!pass.Entered()) return 1;
  CKCinematicBloc::Reset(mode);
  if (mode == kModeLevel) {
    // A reference that Follow answers false for is dropped; the other methods test the camera for
    // null and go on without it.
    if (!pass.Follow(m_pCamera, "camera", [&] { m_pCamera->Reset(mode); })) m_pCamera = nullptr;
    if (!pass.Follow(m_pTarget, "target", [&] { m_pTarget->Reset(mode); })) m_pTarget = nullptr;
  }
  return 1;
}

void CKManageCameraCinematicBloc::Activate() {
  BeginActivation();
  m_fCountdown = kNotStarted;
}

void CKManageCameraCinematicBloc::TakeCamera() {
  CKSrvCamera* service = CKSrvCamera::Get();
  if (m_pCamera) {
    m_pCamera->Rewind();
    // The bloc's own blend, without the owners' cut test.
    if (service) service->RequestCamera(m_pCamera, m_fBlendDuration, m_u8TransitionType, false);
  }
  // The actor's node wins; the loaded target serves when there is no actor, no hook or no usable
  // node.
  CKObject* target = ActorNode(m_pActor);
  if (!target) target = m_pTarget;
  if (target && service) service->SetTarget(target, 0.0f, false);
}

void CKManageCameraCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  if (m_fCountdown == kNotStarted) {
    TakeCamera();
    m_fCountdown = m_fDuration;
    return;
  }
  if (m_u32Flags & kEndsOnDuration) {
    // Tested before the subtraction. With a duration of 2.0 and frames of 0.5, the first update
    // takes the camera, the next five bring the countdown to -0.5, and the one after finishes.
    if (m_fCountdown < 0.0f) {
      Finish();
      return;
    }
    m_fCountdown -= FrameLength(frame);
  }
  // With neither end flag set, no rule here finishes the bloc; it runs until its speech, a stop or
  // the scene ends it.
  if ((m_u32Flags & kEndsAtCameraEnd) && m_pCamera && m_pCamera->IsAtEnd()) Finish();
}

void CKManageCameraCinematicBloc::OnSceneStop() {
  CKCinematicBloc::OnSceneStop();
  if (m_pCamera) m_pCamera->Rewind();
}

// ---- animation bloc ----

std::int32_t CKPlayAnimCinematicBloc::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKCinematicBloc::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // The unused float is still read and written back, because the mode and times after it depend on
  // its four bytes being consumed.
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_i32Animation) || !stream->ReadValue(&m_fUnused) ||
      !stream->ReadValue(&m_u8Mode) || !stream->ReadValue(&m_fStartTime) || !stream->ReadValue(&m_fEndTime)) {
    PC_LOG(Warn, kCinematicLog, "animation bloc record cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKPlayAnimCinematicBloc::Save(CKStream* stream, std::uint32_t mode) {
  CKCinematicBloc::Save(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_i32Animation);
  stream->WriteValue(m_fUnused);
  stream->WriteValue(m_u8Mode);
  stream->WriteValue(m_fStartTime);
  stream->WriteValue(m_fEndTime);
  return 1;
}

void CKPlayAnimCinematicBloc::Activate() {
  BeginActivation();
  m_fStartedAt = kNotStarted;
  m_Ground.Reset();
  // An index outside the actor's table (or -1, or no actor) plays nothing.
  GfxAnimation* animation = ActorHook(m_pActor) ? GetActorAnimation(m_i32Animation) : nullptr;
  // Finishing at once still follows the links, so a missing animation does not hold up the rest of
  // the graph. If BeginActivation left the bloc unlisted, Finish does nothing.
  if (!animation) {
    Finish();
    return;
  }
  const float start = (m_u8Mode & kModeUpToTime) ? m_fStartTime : 0.0f;
  BlendActorAnimation(m_i32Animation, 1, m_fBlendTime, start);
  // An end time past the animation's length could not be reached by its clock: 5.0 on an animation
  // of 3.2 becomes 3.2.
  m_fEndTime = std::min(m_fEndTime, animation->m_fDuration);
}

void CKPlayAnimCinematicBloc::Finish() {
  CKCinematicBloc::Finish();
  m_fStartedAt = kNotStarted;
}

void CKPlayAnimCinematicBloc::OnSceneStop() {
  CKCinematicBloc::OnSceneStop();
  m_fStartedAt = kNotStarted;
}

bool CKPlayAnimCinematicBloc::TimeIsUp(CKClock* frame) {
  const float step = FrameLength(frame);
  // The mode bits are tested in order: up-to-time wins over once, and once over loop. Once and
  // loop advance the animation from here; loop answers false every time, so speech or a stop must
  // end it.
  if (m_u8Mode & kModeUpToTime) return GetActorAnimationTime() >= m_fEndTime || IsActorAnimationEnding(step);
  if (m_u8Mode & kModeOnce) {
    if (IsActorAnimationEnding(step)) return true;
    AdvanceActorAnimation(step);
    return false;
  }
  if (m_u8Mode & kModeLoop) {
    AdvanceActorAnimation(step);
    return false;
  }
  const float now = frame ? frame->GetGameTime() : 0.0f;
  // Timed mode compares game time: started at 10.0 with a duration of 2.5, it ends on the first
  // update at 12.5 or later.
  return m_fStartedAt + m_fDuration <= now;
}

void CKPlayAnimCinematicBloc::KeepOnGround() {
  CSGMovable* node = ActorNode(m_pActor);
  if (!node) return;
  CKVector3 position = NodePosition(node);
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    const CKGroundProbe probe{0.5f, 1.2f, {1, 8}};
    collision->FindGround(&probe, &m_Ground, &position, 1);
    // On dynamic ground the actor is not moved, yet the contact stays in m_Ground and is still
    // used for the shadow.
    if (m_Ground.IsFound() && !(m_Ground.m_pGround && m_Ground.m_pGround->IsKindOf(CDynamicGround::kTypeId))) {
      CKVector3 point;
      m_Ground.GetWorldPoint(&point);
      // The whole matrix is copied and its position replaced, so the actor's rotation and scale
      // survive the move.
      CKMatrix matrix = *node->GetModellingMatrix();
      matrix.pos.x = point.x;
      matrix.pos.y = point.y;
      matrix.pos.z = point.z;
      node->SetMatrix(&matrix);
      position = point;
    }
  }
  m_vLastPosition = position;
}

void CKPlayAnimCinematicBloc::Update(CKClock* frame) {
  if (!WatchSpeech()) return;
  // The clock starts at the first update, not at activation, so a delay between the two does not
  // shorten a timed run.
  if (m_fStartedAt == kNotStarted) m_fStartedAt = frame ? frame->GetGameTime() : 0.0f;
  if (TimeIsUp(frame)) {
    Finish();
    return;
  }
  const bool onGround = (m_u8Mode & kModeKeepOnGround) != 0;
  if (onGround) {
    KeepOnGround();
  } else if (CSGMovable* node = ActorNode(m_pActor)) {
    // Refreshed before the shadow is placed; without a node the shadow uses the last position
    // known.
    m_vLastPosition = NodePosition(node);
  }
  cinematic::PlaceActorShadow(m_pActor, cinematic::PlaceShadow(m_vLastPosition, onGround ? &m_Ground : nullptr));
}
