/*
 * Extends the hero ball into a plain ball and a bomb with a fuse, both of which remember where
 * they were before each update. Most overrides call the hero-ball version and then add their own
 * step, and the order around that call matters. A bomb's respawn gives it an endless life, its
 * update then runs the fuse step, and that step lights the fuse, blinks and finally marks the
 * explosion. The fuse works on the life timer inherited from the hero ball, which the fuse step
 * reads and caps but does not count down itself. Respawning puts a ball's volume into collision,
 * and hiding or showing takes it out.
 */
#include "game/events/event_balls.h"

#include <limits>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/geometry.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kEventBallLog = "events";

void EventBallColliding(CKBoundingVolume* volume, bool on) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr || volume == nullptr) return;
  if (on) {
    collision->ActivateCollidingVolume(volume);
  } else {
    collision->DeactivateCollidingVolume(volume);
  }
}

CKVector3 EventBallNodePosition(const CKHkHeroBall& ball) {
  // The type test must come before the cast. Without a movable node or a matrix, the ball's own
  // position is used instead.
  if (ball.m_pNode && ball.m_pNode->IsKindOf(CSGMovable::kTypeId))
    if (const CKMatrix* m = static_cast<CSGMovable*>(ball.m_pNode)->GetModellingMatrix())
      return CKVector3{m->pos.x, m->pos.y, m->pos.z};
  return ball.m_vPosition;
}

float BlinkPeriodOf(float frequency) {
  // Infinity stands for no blinking, since no elapsed time can exceed it. A frequency of 4 gives
  // 0.25 seconds.
  return frequency == 0.0f ? std::numeric_limits<float>::infinity() : 1.0f / frequency;
}

}  // namespace

// ---- the frog ball ---------------------------------------------------------------------------------------------

std::int32_t CKHkFrogBall::Reset(std::uint32_t mode) {
  CKHkHeroBall::Reset(mode);
  return 1;
}

std::int32_t CKHkFrogBall::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKHkFrogBall::Load(CKStream* stream, std::uint32_t mode) {
  return CKHkHeroBall::Load(stream, mode) == 1 ? 1 : 0;
}

void CKHkFrogBall::Update(CKClock* frame) {
  // Copied before the hero-ball update moves on, so that afterwards the two positions span this
  // frame's movement.
  m_vPreviousPosition = m_vPosition;
  CKHkHeroBall::Update(frame);
}

void CKHkFrogBall::Respawn(const CKVector3* position) {
  CKHkHeroBall::Respawn(position);
  // Copied after the hero-ball respawn, so the two positions are equal and the jump to the new
  // place does not look like movement.
  m_vPreviousPosition = m_vPosition;
  EventBallColliding(m_pVolume, true);
}

void CKHkFrogBall::SetHidden(bool hidden) {
  CKHkHeroBall::SetHidden(hidden);
  EventBallColliding(m_pVolume, false);
}

// ---- the bomb --------------------------------------------------------------------------------------------------

std::int32_t CKHkCrapombeBall::Reset(std::uint32_t mode) {
  CKHkHeroBall::Reset(mode);
  return 1;
}

std::int32_t CKHkCrapombeBall::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // Order and widths must match Load: three floats, one byte, three floats and a four-byte
  // reference make the 29 bytes of kBlockBytes.
  stream->WriteValue(m_fFuseTime);
  stream->WriteValue(m_fBlinkThreshold);
  stream->WriteValue(m_fSpareFactor);
  stream->WriteValue(m_u8Exploded);
  stream->WriteValue(m_vExplosionPoint.x);
  stream->WriteValue(m_vExplosionPoint.y);
  stream->WriteValue(m_vExplosionPoint.z);
  // The 32-bit reference (0 for none), never a pointer.
  stream->WriteObjectRef(reinterpret_cast<const CKBase*>(m_pTickSounds));
  return 1;
}

std::int32_t CKHkCrapombeBall::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHkHeroBall::Load(stream, mode) != 1) return 0;
  // The chain stops at the first failed read, so a Load that returns 0 may already have
  // overwritten the earlier fields.
  bool ok = stream->ReadValue(&m_fFuseTime) && stream->ReadValue(&m_fBlinkThreshold) &&
            stream->ReadValue(&m_fSpareFactor) && stream->ReadValue(&m_u8Exploded) &&
            stream->ReadValue(&m_vExplosionPoint.x) && stream->ReadValue(&m_vExplosionPoint.y) &&
            stream->ReadValue(&m_vExplosionPoint.z);
  if (ok) {
    // Save writes the reference in every mode, so every mode reads its four bytes; only the level
    // data's reference names the sound list.
    CKSoundDictionaryID* sounds = nullptr;
    ok = stream->ReadObjectRef(&sounds) >= 4;
    if (ok && mode == kModeLevel) m_pTickSounds = sounds;
  }
  if (!ok) {
    PC_LOG(Error, kEventBallLog, "crapombe ball: block ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkCrapombeBall::Update(CKClock* frame) {
  m_vPreviousPosition = m_vPosition;
  // A bomb out of play (hidden and waiting, or exploded and not yet placed again) runs no fuse.
  const bool inPlay = (m_u32Flags & kFlagInPlay) != 0;
  CKHkHeroBall::Update(frame);
  // Uses the flag as it was before the hero-ball update, so a bomb that leaves play during that
  // update still gets its fuse step and can be marked exploded.
  if (inPlay) StepFuse(frame ? frame->GetStep(0) : 0.0f);
}

// The life timer selects the phase. With a fuse of 3 and a threshold of 2, a bomb above 3 waits
// for the ground, one from 3 down to 2 does nothing, one below 2 blinks, and one at 0 or less
// explodes.
void CKHkCrapombeBall::StepFuse(float dt) {
  if (m_fLifeTimer <= 0.0f) {
    if (m_u8Exploded) return;  // one explosion sound
    // Set before the sound is looked up, so a bomb without a sound list still counts as exploded.
    m_u8Exploded = 1;
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundBurst) : nullptr) {
      sound->SetPosition(EventBallNodePosition(*this));
      sound->Play(0.0f);
    }
    return;
  }
  if (m_fLifeTimer > m_fFuseTime) {
    // Touching the ground cuts the life down to the fuse time. The timer then no longer exceeds
    // the fuse, so later contacts do not light it again.
    if (m_u32Flags & kFlagOnGround) m_fLifeTime = m_fLifeTimer = m_fFuseTime;
    return;
  }
  if (m_fLifeTimer >= m_fBlinkThreshold) return;
  // A step either blinks or adds its time, never both. At a frequency of 2 with a step of 1 the
  // period is 0.5 seconds, and after the first blink it is 1/3.
  if (m_fSinceBlink > m_fBlinkPeriod) {
    if (m_pTrail) m_pTrail->EmitOnce();
    if (CKSound* tick = m_pTickSounds ? m_pTickSounds->GetSound(kSoundTick) : nullptr) tick->Play(0.0f);
    m_fBlinkFrequency += m_fBlinkStep;
    m_fSinceBlink = 0.0f;
    m_fBlinkPeriod = BlinkPeriodOf(m_fBlinkFrequency);
    ++m_u32Blinks;
  } else {
    m_fSinceBlink += dt;
  }
}

void CKHkCrapombeBall::Activate() {
  CKHkHeroBall::Activate();
  ResetOnActivation();
}

void CKHkCrapombeBall::ResetOnActivation() {
  if (m_pNode && m_pNode->IsKindOf(CNode::kTypeId)) {
    for (CGeometry* part = static_cast<CNode*>(m_pNode)->GetRenderables(); part != nullptr;
         part = part->GetNextInNode()) {
      part->SetColour(0xFFFFFFFFu);
      // Opaque now: a part that was translucent chooses its pass again.
      if (part->m_u32RenderFlags & kGeometryTranslucent) {
        part->m_u32RenderFlags &= ~kGeometryTranslucent;
        part->SelectPass();
      }
    }
  }
  m_fSpareFactor = 1.0f;
  m_u8Exploded = 0;
  m_vExplosionPoint = CKVector3{0.0f, 0.0f, 0.0f};
  // The blink frequency and period are left alone. StepFuse raises the frequency at each blink and
  // Respawn does not lower it either, so SetBlink has to be called to get the starting rate back.
  m_fSinceBlink = 0.0f;
}

void CKHkCrapombeBall::SetLifeTime(float seconds) { m_fLifeTime = m_fLifeTimer = seconds; }

void CKHkCrapombeBall::Respawn(const CKVector3* position) {
  // Set ahead of the hero-ball respawn so that the new life is already in place when that runs.
  m_fLifeTime = kNoFuse;
  CKHkHeroBall::Respawn(position);
  m_u8Exploded = 0;
  m_vExplosionPoint = CKVector3{0.0f, 0.0f, 0.0f};
  m_vPreviousPosition = m_vPosition;
  m_u32Blinks = 0;
  EventBallColliding(m_pVolume, true);
}

void CKHkCrapombeBall::SetHidden(bool hidden) {
  // Taken before the hero-ball call, so it holds the position from before any change made there.
  // Showing the bomb overwrites the point as well.
  m_vExplosionPoint = m_vPosition;
  CKHkHeroBall::SetHidden(hidden);
  if (m_pTrail) m_pTrail->SetEmitting(false);
  EventBallColliding(m_pVolume, false);
}

void CKHkCrapombeBall::SetBlink(float frequency, float step) {
  m_fBlinkFrequency = frequency;
  m_fBlinkStep = step;
  m_fBlinkPeriod = BlinkPeriodOf(frequency);
}

void RegisterEventBallClasses() {
  RegisterClass<CKHkFrogBall>(1, "CKHkFrogBall");
  RegisterClass<CKHkCrapombeBall>(1, "CKHkCrapombeBall");
}
