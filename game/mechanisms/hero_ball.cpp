/*
 * Runs one ball that heroes dribble, kick, throw and pass: its life from spawning through growing,
 * full life and dying to the burst, and its motion meanwhile. Update advances the life timer and
 * calls Simulate, which looks for a hero in contact, then launches the ball, dribbles it or lets
 * it move freely, and last resolves volume contacts, walls and landing. Several stages can burst
 * the ball, which hides it and puts it back at its spawn point, so the in-play bit is tested again
 * between them. Direction and speed are the working state from which the steps rebuild the
 * velocity. The balls are chained through one global head, which the lookups by holder and by
 * number walk.
 */
#include "game/mechanisms/hero_ball.h"

#include <algorithm>
#include <cmath>

#include "audio/sekens.h"
#include "core/math/vec3_ops.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/volume_tests.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/renderer.h"
#include "render/trail_node_fx.h"
#include "input_logic/srv_input.h"
#include "input_logic/input_block.h"
#include "fx/fx_service.h"
#include "gfx/core/frame.h"
#include "gfx/world/particles/particle_standard.h"
#include "core/world/level.h"
#include "fx/input_icon.h"
#include "fx/target_cursor.h"
#include "game/mechanisms/ball_spawner.h"
#include "game/mechanisms/meca_group.h"

namespace {

constexpr const char* kBallLog = "balls";
// Head of the chain, newest ball first. Balls link themselves in the constructor and unlink in the
// destructor; the chain owns none of them.
CKHkHeroBall* g_pFirstBall = nullptr;

bool ReadHeroBallVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

void HeroBallVolumeActive(CKBoundingVolume* volume, bool on) {
  if (volume == nullptr) return;
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    if (on) {
      collision->ActivateVolume(volume);
    } else {
      collision->DeactivateVolume(volume);
    }
  }
}

// A matrix at `at` facing along `forward` (the up axis kept upright); the unit axes when
// `forward` is vertical or zero.
CKMatrix HeroBallFacingMatrix(const CKVector3& at, const CKVector3& forward) {
  CKMatrix m{};
  m.right = GfxV3d{1.0f, 0.0f, 0.0f};
  m.up = GfxV3d{0.0f, 1.0f, 0.0f};
  m.at = GfxV3d{0.0f, 0.0f, 1.0f};
  m.pos = GfxV3d{at.x, at.y, at.z};
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  const CKVector3 right = vec3::Cross(up, forward);
  const float length = std::sqrt(vec3::Dot(right, right));
  const float forwardLength = std::sqrt(vec3::Dot(forward, forward));
  if (length <= 1e-6f || forwardLength <= 1e-6f) return m;
  const CKVector3 r = vec3::Scale(right, 1.0f / length);
  const CKVector3 f = vec3::Scale(forward, 1.0f / forwardLength);
  // The up axis is formed again from the two unit axes because `forward` may tilt. Keeping the
  // world's up would leave the matrix skewed as soon as the camera looks down.
  const CKVector3 u = vec3::Cross(f, r);
  m.right = GfxV3d{r.x, r.y, r.z};
  m.up = GfxV3d{u.x, u.y, u.z};
  m.at = GfxV3d{f.x, f.y, f.z};
  return m;
}

// The trail particles' colour at birth: one byte a channel, the low byte first.
void HeroBallTrailColour(CParticlesNodeFx* trail, std::uint32_t colour) {
  PrtEmitter* emitter = trail ? trail->GetEmitter() : nullptr;
  if (emitter == nullptr || emitter->m_pClass == nullptr || emitter->m_pClass->m_pTable == nullptr) return;
  auto* property = PrtRecord<PrtColourProperty>(emitter, PrtPropertyOffset(emitter->m_pClass->m_pTable, kPrtEmitterPropColour));
  if (property == nullptr) return;
  // The floats keep the 0 to 255 scale. A colour of 0x40FF8000 gives 0, 128, 255 and 64 for
  // channels 0 to 3.
  for (std::uint32_t channel = 0; channel < 4; ++channel)
    property->m_afStart[channel] = static_cast<float>((colour >> (8 * channel)) & 0xFFu);
}

void HeroBallDetach(CSGLeaf* leaf) {
  if (leaf && leaf->GetParent()) leaf->GetParent()->RemoveChild(leaf);
}

// A timer at 0 means that no life is running, so the ball counts as fresh and the answer is 1, not
// 0. With 3 seconds left of 10 it is 0.3. A total of 0 or less also gives 1, which avoids the
// division.
float HeroBallLifeFraction(float timer, float total) { return timer == 0.0f || total <= 0.0f ? 1.0f : timer / total; }

float HeroBallRandom01() { return static_cast<float>(RandomInt()) / 32767.0f; }

std::uint8_t HeroBallBlend(std::uint32_t a, std::uint32_t b, std::uint32_t shift, float t) {
  const float ca = static_cast<float>((a >> shift) & 0xFFu), cb = static_cast<float>((b >> shift) & 0xFFu);
  // `t` is the share of `a`: with t 0.25, 200 in `a` and 100 in `b` the channel becomes 0.25 * 200
  // + 0.75 * 100 = 125. The clamp on return keeps a `t` outside 0 to 1 from wrapping the byte.
  const float v = t * ca + (1.0f - t) * cb;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

CKHkHeroBall::CKHkHeroBall() {
  m_pNextBall = g_pFirstBall;
  g_pFirstBall = this;
}

CKHkHeroBall::~CKHkHeroBall() {
  // Walking the links rather than the balls lets the head and an inner ball be unlinked by the
  // same assignment.
  for (CKHkHeroBall** link = &g_pFirstBall; *link != nullptr; link = &(*link)->m_pNextBall)
    if (*link == this) {
      *link = m_pNextBall;
      break;
    }
}

std::uint32_t CKHkHeroBall::Number() const {
  std::uint32_t older = 0;
  // Newer balls sit in front, so what follows this one is older. Of three balls the first made is
  // 0 and the last is 2; when an older ball is destroyed the numbers after it move down by one.
  for (const CKHkHeroBall* ball = m_pNextBall; ball != nullptr; ball = ball->m_pNextBall) ++older;
  return older;
}

std::uint32_t CKHkHeroBall::Count() {
  std::uint32_t count = 0;
  for (const CKHkHeroBall* ball = g_pFirstBall; ball != nullptr; ball = ball->m_pNextBall) ++count;
  return count;
}

void CKHkHeroBall::OnStart() {
  m_pCursor = nullptr;
  m_pMarker = nullptr;
  // The oldest ball tells how many take part in this play.
  if (m_pNextBall == nullptr)
    PC_LOG(Debug, kBallLog, "%u spawners, %u balls", CKHkHeroBallSpawner::Count(), Count());
  OnRestart();
}

CKHkHeroBall* CKHkHeroBall::HeldBy(const CKHkHero* hero) {
  if (hero == nullptr) return nullptr;
  // A ball out of play is passed over even if its holder still matches, so a hidden ball is not
  // reported as held.
  for (CKHkHeroBall* ball = g_pFirstBall; ball != nullptr; ball = ball->m_pNextBall)
    if ((ball->m_u32Flags & kFlagInPlay) && ball->GetHolder() == hero) return ball;
  return nullptr;
}

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkHeroBall::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  // The order of the reads is the layout of the record. `ok` stops the reading at the first
  // failure, so nothing after a short spot is filled from the wrong place, and the position logged
  // below is where the reading stopped.
  bool ok = stream->ReadObjectRef(&m_pCursorData) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
            stream->ReadObjectRef(&m_pVolume) >= 4 && stream->ReadObjectRef(&m_pTrail) >= 4;
  for (CKBase*& ref : m_apEffectRefs) ok = ok && stream->ReadObjectRef(&ref) >= 4;
  ok = ok && stream->ReadValue(&m_au32TrailColours[0]) && stream->ReadValue(&m_au32TrailColours[1]) &&
       stream->ReadValue(&m_fTrailSizeFactor) && ReadHeroBallVector(stream, &m_vSpawnPoint) &&
       stream->ReadValue(&m_fLifeTime) && stream->ReadValue(&m_fStartRadius) && stream->ReadValue(&m_fEndRadius) &&
       stream->ReadValue(&m_fFullRadius) && stream->ReadValue(&m_fGrowTime);
  for (float& item : m_afTuning) ok = ok && stream->ReadValue(&item);
  for (CKEventList& list : m_aLists) ok = ok && list.Load(stream, mode) == 1;
  ok = ok && stream->ReadValue(&m_fPassTimeScale) && stream->ReadValue(&m_i32RetargetPeriod) &&
       stream->ReadObjectRef(&m_pShadow) >= 4;
  for (float& value : m_afLate) ok = ok && stream->ReadValue(&value);
  ok = ok && stream->ReadObjectRef(&m_pMarkerData) >= 4;
  if (!ok) {
    PC_LOG(Error, kBallLog, "hero ball: record ends early at %d", stream->Tell());
    return 0;
  }
  // The word at item 31 is an older copy of the steering acceleration.
  SetTuning(kItemReplaced, Tuning(kItemSteering));
  if (m_pVolume == nullptr && m_pNode == nullptr) {
    PC_LOG(Error, kBallLog, "hero ball: the record names neither its collision volume nor its scene node");
    return 0;
  }
  m_fRadius = m_fStartRadius;
  return 1;
}

std::int32_t CKHkHeroBall::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId == kMsgLetGo) {
    auto* hero = static_cast<CKHkHero*>(payload);
    // The hero named in the payload is detached whether or not this ball carries him; the carried
    // pointer is cleared only when it is the same hero. Launch sends this message to whatever
    // holds the receiver of a pass before the ball takes him.
    if (hero != nullptr) hero->DetachFromObject();
    if (hero != nullptr && hero == m_pCarriedHero) m_pCarriedHero = nullptr;
    return 0;
  }
  if (messageId == kMsgRespawn) {
    // A ball already in play ignores the message, so a respawn request cannot snatch it from a
    // hero.
    if (!(m_u32Flags & kFlagInPlay)) Respawn(nullptr);
    return 0;
  }
  return 1;
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void CKHkHeroBall::OnRestart() {
  m_fRadius = m_fStartRadius;
  m_pHeroInContact = m_pCarriedHero = m_pPushingHero = nullptr;
  m_pTarget = nullptr;
  m_u32Flags &= ~(kFlagTouched | kFlagControlled | kFlagLaunched | kFlagHasTarget | kFlagBallistic | kFlagParked |
                  kFlagPassToHero | kFlagPushed);
  if (m_pVolume) m_pVolume->m_u8VolumeFlags &= ~kVolumeLaunched;
  // With its owner off the ball is neither respawned nor hidden here; Activate makes that choice
  // when the owner comes back.
  if (m_u32Flags & kLifeOwnerOff) return;
  if (m_u32Flags & kFlagSpawnInPlay) {
    Respawn(nullptr);
  } else {
    SetHidden(true);
  }
}

void CKHkHeroBall::OnOwnerActivated(std::uint32_t sector) {
  CKHkMeca::OnOwnerActivated(sector);
  // ProbeGround reads this bit: ground that vanishes while the owner is being switched bursts the
  // ball silently, without firing the burst events. A finished Update or a respawn clears it.
  m_u32Flags |= kFlagOwnerSwitched;
}

void CKHkHeroBall::OnOwnerDeactivated(std::uint32_t sector) {
  CKHkMeca::OnOwnerDeactivated(sector);
  m_u32Flags |= kFlagOwnerSwitched;
}

void CKHkHeroBall::Activate() {
  CKHkMeca::Activate();
  if (m_pVolume) {
    // Detached first, so the volume does not stay a child of its former parent when it is hung
    // under the ball's node. Deactivate takes it out again.
    HeroBallDetach(m_pVolume);
    if (m_pNode && m_pNode->IsKindOf(CSGBranch::kTypeId)) static_cast<CSGBranch*>(m_pNode)->AddChild(m_pVolume);
    m_pVolume->m_fRadius = 1.0f;
  }
  if (m_u32Flags & kFlagSpawnInPlay) {
    Respawn(nullptr);
  } else {
    SetHidden(true);
  }
  ReleaseCursor();
}

void CKHkHeroBall::Deactivate() {
  CKHkMeca::Deactivate();
  HeroBallDetach(m_pVolume);
  SetHidden(true);
}

// Puts the ball in play at `position`, or over its spawn point when that is null, and resets what
// an earlier life left: motion, contacts, target, trail colour and life phase. It is also used on
// a ball that is already visible, so it relies on no earlier SetHidden(true).
void CKHkHeroBall::Respawn(const CKVector3* position) {
  m_vPosition = position ? *position : CKVector3{m_vSpawnPoint.x, m_vSpawnPoint.y + m_fRadius, m_vSpawnPoint.z};
  m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
  m_fRadius = m_fStartRadius;
  m_fSpeed = 0.0f;
  m_vVelocity = m_vLaunch = CKVector3{0.0f, 0.0f, 0.0f};
  if (m_pVolume) m_pVolume->m_fRadius = VolumeRadius(m_fRadius);
  SetHidden(false);
  SetTrail(false);
  m_u32Flags &= ~(kFlagLaunched | kFlagHasTarget);
  if (m_pVolume) m_pVolume->m_u8VolumeFlags &= ~kVolumeLaunched;
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    CKMatrix m{};
    // The radius is written as the scale of the node's axes. RefreshNode moves only the position
    // while the radius equals the start radius, and so depends on this matrix having set the
    // scale.
    m.right = GfxV3d{m_fRadius, 0.0f, 0.0f};
    m.up = GfxV3d{0.0f, m_fRadius, 0.0f};
    m.at = GfxV3d{0.0f, 0.0f, m_fRadius};
    m.pos = GfxV3d{m_vPosition.x, m_vPosition.y, m_vPosition.z};
    static_cast<CSGMovable*>(m_pNode)->SetMatrix(&m);
  }
  m_u32Flags &= ~(kFlagParked | kFlagNodeHeld | kFlagWallProof | kFlagAutoKick | kFlagDying | kFlagPushed |
                  kFlagOnGround | kFlagWallContact);
  m_u32Flags |= kFlagTakeable;
  m_fContactCooldown = 0.0f;
  m_pHeroInContact = m_pCarriedHero = m_pPushingHero = nullptr;
  m_pTarget = nullptr;
  m_i32RetargetCounter = m_i32RetargetPeriod;
  m_u32TrailColour = m_au32TrailColours[0];
  HeroBallTrailColour(m_pTrail, m_u32TrailColour);
  m_fNoGroundTimer = 0.0f;
  // The 0.005 is slack for rounding. With radius 0.5 and ground at 0, a centre at 0.504 counts as
  // standing and one at 0.51 does not. The elapsed time of 0 keeps the probe from adding to the
  // time without ground.
  if (ProbeGround(2.0f * m_fRadius, 0.0f) && !(m_vPosition.y - m_fRadius - 0.005f > m_vGroundPoint.y))
    m_u32Flags |= kFlagOnGround;
  m_fNoGroundTimer = 0.0f;
  m_vGroundNormal = CKVector3{0.0f, 1.0f, 0.0f};
  // Equal radii leave nothing to grow, so the ball goes straight to its full life.
  if (m_fStartRadius == m_fFullRadius || m_fGrowTime <= 0.0f) {
    // No growing phase (a grow time of 0 could not blend the radii): the full radius at once.
    if (m_fStartRadius != m_fFullRadius) m_fRadius = m_fFullRadius;
    m_u32Flags &= ~kFlagGrowing;
    // With the first-touch option the timer stays at 0, which Update takes as not running.
    // DribbleSteps starts it when a hero reaches the ball.
    m_fLifeTimer = (m_u32Flags & kFlagFirstTouch) ? 0.0f : m_fLifeTime;
  } else {
    m_u32Flags |= kFlagGrowing;
    // One timer serves the growing, living and dying phases; the growing and dying bits say which
    // of them it is counting.
    m_fLifeTimer = m_fGrowTime;
  }
  if (m_pVolume) m_pVolume->m_fRadius = VolumeRadius(m_fRadius);
  m_u32Flags &= ~kFlagOwnerSwitched;
}

// Switches the ball between in play and hidden. Hiding also lets go of everything outside the
// ball: heroes, shadow, input block, cursor and marker, so nothing goes on pointing at a ball that
// is gone. Callers that need the contact or the touched bits afterwards must copy them first.
void CKHkHeroBall::SetHidden(bool hidden) {
  m_u32Flags = hidden ? (m_u32Flags & ~kFlagInPlay) : (m_u32Flags | kFlagInPlay);
  SetNodeHidden(hidden);
  if (m_pTrail) m_pTrail->SetEmitting(!hidden);
  if (CKSound* dying = m_pSounds ? m_pSounds->GetSound(kSoundDying) : nullptr) dying->Stop(true);
  HeroBallVolumeActive(m_pVolume, !hidden);
  if (!hidden) {
    if (m_pVolume) m_pVolume->m_fRadius = VolumeRadius(m_fRadius);
    return;
  }
  // A hidden ball waits at its spawn point, and the RefreshNode at the end moves the node there
  // too.
  m_vPosition = m_vSpawnPoint;
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  m_fSpeed = 0.0f;
  SetTrail(false);
  m_u32Flags &= ~(kFlagTouched | kFlagHasTarget | kFlagBallistic | kFlagLaunched | kFlagPushed);
  m_pHeroInContact = nullptr;
  ReleasePushingHero();
  if (m_pCarriedHero) {
    // The hero may have been attached to something else since, so he is detached only if this ball
    // still holds him.
    if (m_pCarriedHero->GetAttachedObject() == this) m_pCarriedHero->DetachFromObject();
    m_pCarriedHero = nullptr;
  }
  m_pTarget = nullptr;
  m_pContactGround = m_pCachedGround = nullptr;
  UnregisterShadow();
  SetControlBlock(false);
  // The target and ballistic bits are already cleared above, so this call ends in ReleaseCursor
  // and gives back cursor and marker.
  UpdateTargetCursor(0.0f);
  if (auto* dying = m_apEffectRefs[kEffectDying]; dying && dying->IsKindOf(CParticlesNodeFx::kTypeId))
    static_cast<CParticlesNodeFx*>(dying)->SetEmitting(false);
  RefreshNode(false);
}

// A parked ball is placed from outside through SetParkedPosition or SetParkedMatrix. Update then
// skips its life timer and simulation, so the life does not run down while it is parked.
void CKHkHeroBall::SetParked(bool parked) {
  m_u32Flags = parked ? (m_u32Flags | kFlagParked) : (m_u32Flags & ~kFlagParked);
  m_u32Flags &= ~kFlagTouched;
  // The pushing hero has his actions blocked while he controls the ball. Parking stops the
  // simulation that would release him, so he is released here.
  if (m_u32Flags & kFlagControlled) {
    m_u32Flags &= ~kFlagControlled;
    m_pHeroInContact = nullptr;
    ReleasePushingHero();
  }
  if (parked) {
    UnregisterShadow();
    ReleaseCursor();
  }
}

void CKHkHeroBall::PlaySound(std::uint32_t index) {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) {
    sound->SetPosition(m_vPosition);
    sound->Play(0.0f);
  }
}

void CKHkHeroBall::PlayBounce(float approach) {
  // The volume grows with the speed of the impact: 4 gives 0.4, and 10 or more gives full volume.
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundBounce) : nullptr)
    sound->SetVolume(std::min(approach * 0.1f, 1.0f));
  PlaySound(kSoundBounce);
}

// Ends the ball's play at once. A silent burst skips both event lists, either because StartDying
// fires them itself or because the burst should go unnoticed. The puff and its sound depend on the
// burst effect being there.
void CKHkHeroBall::Burst(const CKVector3* where, bool silent) {
  (void)where;
  if (auto* effect = m_apEffectRefs[kEffectBurst]; effect && effect->IsKindOf(CParticlesNodeFx::kTypeId)) {
    auto* puff = static_cast<CParticlesNodeFx*>(effect);
    // The effect is placed before the ball is hidden, since hiding moves the position back to the
    // spawn point.
    game::PlaceNode(puff, m_vPosition);
    puff->SetFrozen(false);
    puff->EmitOnce();
    PlaySound(kSoundBurst);
  }
  // Read before SetHidden, which clears both bits; the touched list below would otherwise not
  // fire.
  const bool touched = (m_u32Flags & (kFlagTouched | kFlagLaunched)) != 0;
  PC_LOG(Debug, kBallLog, "ball %u bursts", Number());
  m_fLifeTimer = 0.0f;  // its life is over: a derived ball sees it end
  SetHidden(true);
  if (silent) return;
  m_aLists[kListBurst].Fire(this);
  if (touched) m_aLists[kListTouchedBurst].Fire(this);
}

void CKHkHeroBall::Push(const CKVector3& direction, float strength) {
  // A push is only noted here. Simulate turns it into a launch on its next run unless the team is
  // on hold, in which case the bit waits. Dropping the target makes it a free shot, not a pass
  // along a computed arc.
  m_u32Flags = (m_u32Flags | kFlagPushed) & ~kFlagHasTarget;
  // For a unit direction `strength` is the launch speed.
  m_vLaunch = game::Scale(direction, strength);
}

void CKHkHeroBall::SetParkedPosition(float x, float y, float z) {
  if (!(m_u32Flags & kFlagParked)) return;
  m_vPosition = CKVector3{x, y, z};
  RefreshNode(false);
}

void CKHkHeroBall::SetParkedMatrix(const CKMatrix& m) {
  // Ignored unless parked, since a simulated ball owns its position.
  if (!(m_u32Flags & kFlagParked)) return;
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) static_cast<CSGMovable*>(m_pNode)->SetMatrix(&m);
  m_vPosition = CKVector3{m.pos.x, m.pos.y, m.pos.z};
  // The forced refresh keeps the directions of the given axes but scales them back to the ball's
  // radius, so a matrix of unit axes does not resize the ball.
  RefreshNode(true);
}

void CKHkHeroBall::SetNodeHidden(bool hidden) {
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(hidden);
}

bool CKHkHeroBall::GetWallContact(CKVector3* point, CKVector3* normal) const {
  // The contact belongs to the latest simulated frame: Update clears the bit before simulating and
  // SweepWalls sets it again.
  if (!(m_u32Flags & kFlagWallContact)) return false;
  if (point) *point = m_vWallPoint;
  if (normal) *normal = m_vWallNormal;
  return true;
}

CKVector3 CKHkHeroBall::ThrowDirection(const CKVector3& facing, std::uint32_t kind) const {
  const float angle = GetThrowAngle(kind) * game::kRadiansPerDegree;
  const CKVector3 flat = game::HorizontalDirection(facing);
  // The angle is measured up from the horizontal, and the height of `facing` plays no part. At 30
  // degrees a facing along z gives about (0, 0.5, 0.87).
  return CKVector3{flat.x * std::cos(angle), std::sin(angle), flat.z * std::cos(angle)};
}

// ---- the frame -------------------------------------------------------------------------------------------------

void CKHkHeroBall::Update(CKClock* frame) {
  if (!(m_u32Flags & kFlagInPlay)) return;
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  m_fFrameLength = dt;
  if (m_u32Flags & kFlagParked) {
    // A parked ball has no aim, so a target left from before gives up its cursor here.
    if (m_u32Flags & kFlagHasTarget) {
      m_u32Flags &= ~kFlagHasTarget;
      ReleaseCursor();
    }
  } else {
    m_u32Flags &= ~kFlagWallContact;
    // At 0 the timer stands still, so a ball waiting for its first touch does not age.
    if (m_fLifeTimer > 0.0f) {
      m_fLifeTimer -= dt;
      if (m_fLifeTimer <= 0.0f) {
        if (m_u32Flags & kFlagGrowing) {
          // The end of growing starts the full life in the same timer. The growing bit must go as
          // well, or UpdateSize would read the new time as growing time.
          m_fLifeTimer = (m_u32Flags & kFlagFirstTouch) ? 0.0f : m_fLifeTime;
          m_u32Flags &= ~kFlagGrowing;
        } else if (m_u32Flags & kFlagDying) {
          // The dying time is used up. This burst is silent because StartDying has already fired
          // the lists.
          Burst(&m_vPosition, true);
        } else {
          StartDying();
          // The frame ends here, so the first dying step is simulated in the next one.
          return;
        }
      }
    }
    if (!(m_u32Flags & kFlagInPlay)) return;
    Simulate(dt);
    if (!(m_u32Flags & kFlagInPlay)) return;
  }
  // While the node is held its matrix belongs to another, so the ball does not write to it.
  if (!(m_u32Flags & kFlagNodeHeld)) RefreshNode(false);
  m_u32Flags &= ~kFlagOwnerSwitched;
}

// Called when the full life runs out. With a dying time the ball stays in play, wanders and
// shrinks until the timer ends in a burst; with a time of 0 it bursts now. The events fire at this
// moment in both cases.
void CKHkHeroBall::StartDying() {
  m_fLifeTimer = 0.0f;
  // Touch and contact are copied first, because the immediate burst goes through SetHidden and
  // clears them.
  const bool touched = (m_u32Flags & (kFlagTouched | kFlagLaunched)) != 0;
  CKHkHero* contact = m_pHeroInContact;
  const float dyingTime = Late(kDyingTime);
  if (dyingTime == 0.0f) {
    Burst(&m_vPosition, true);
  } else {
    m_fLifeTimer = dyingTime;
    m_u32Flags |= kFlagDying;
    SetTrail(true);
    // Twice the dying time outlasts the phase, so no hero can touch or take the ball while it
    // dies.
    m_fContactCooldown = 2.0f * dyingTime;
    m_fWanderTimer = HeroBallRandom01() * 0.2f;
    m_vWanderDirection = CKVector3{0.0f, 0.0f, -1.0f};
    if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
      const CKMatrix* world = static_cast<CSGMovable*>(m_pNode)->GetWorldMatrix();
      if (world) {
        // The first wander direction is opposite to the node's forward axis; without a world
        // matrix the fixed direction above stands.
        CKVector3 at{-world->at.x, -world->at.y, -world->at.z};
        NormalizeVector3(&at);
        m_vWanderDirection = at;
      }
    }
    if (auto* effect = m_apEffectRefs[kEffectDying]; effect && effect->IsKindOf(CParticlesNodeFx::kTypeId)) {
      auto* node = static_cast<CParticlesNodeFx*>(effect);
      game::PlaceNode(node, m_vPosition);
      node->SetFrozen(false);
      node->SetEmitting(true);
    }
  }
  m_aLists[kListBurst].Fire(this);
  if (touched) {
    m_aLists[kListTouchedBurst].Fire(this);
    auto* sekens = m_apEffectRefs[kEffectSekens];
    // The sequence needs a hero to start for, so it is launched only if one was in contact when
    // the life ended.
    if (contact && sekens && sekens->IsKindOf(CKSekensLauncherCpnt::kTypeId))
      static_cast<CKSekensLauncherCpnt*>(sekens)->Launch(contact->GetTeamIndex());
  }
  PlaySound(kSoundDying);
}

std::uint32_t CKHkHeroBall::TrailColourAt(float t) const {
  std::uint32_t colour = 0;
  // Each of the four bytes is blended on its own. `t` at 1 gives the first trail colour and at 0
  // the second.
  for (std::uint32_t shift = 0; shift < 32; shift += 8)
    colour |= static_cast<std::uint32_t>(HeroBallBlend(m_au32TrailColours[0], m_au32TrailColours[1], shift, t)) << shift;
  return colour;
}

// Derives the radius from the life timer. A growing ball goes from the start to the full radius
// and a living one from the full to the end radius; a dying ball keeps its radius here, since its
// shrinking is only drawn, in RefreshNode.
void CKHkHeroBall::UpdateSize() {
  const float before = m_fRadius;
  if (m_u32Flags & kFlagGrowing) {
    const float t = m_fGrowTime > 0.0f ? m_fLifeTimer / m_fGrowTime : 0.0f;
    // The timer counts down, so `t` falls from 1 to 0. With start 0.2, full 0.6 and half the time
    // left the radius is 0.4.
    m_fRadius = t * m_fStartRadius + (1.0f - t) * m_fFullRadius;
  } else if (!(m_u32Flags & kFlagDying)) {
    const float t = HeroBallLifeFraction(m_fLifeTimer, m_fLifeTime);
    m_fRadius = t * m_fFullRadius + (1.0f - t) * m_fEndRadius;
    m_u32TrailColour = TrailColourAt(t);
    HeroBallTrailColour(m_pTrail, m_u32TrailColour);
  }
  // The centre moves by the change in radius so that the underside stays on the ground. Shrinking
  // from 0.5 to 0.4 lowers it by 0.1, and growing raises it.
  if (m_u32Flags & kFlagOnGround) m_vPosition.y -= before - m_fRadius;
  if (m_pVolume) m_pVolume->m_fRadius = VolumeRadius(m_fRadius);
}


// ---- motion ------------------------------------------------------------------------------------------------------

namespace {

CKGrpHero* HeroBallTeam() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CKZqGameManager* HeroBallManager() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return manager && manager->IsKindOf(CKZqGameManager::kTypeId) ? static_cast<CKZqGameManager*>(manager) : nullptr;
}

bool HeroBallNodeDrawn(const CKBase* node) {
  // A node whose stamp differs from the renderer's counts as not drawn, and so is not taken as a
  // target or a controlling hero while the switches below are on.
  return node && node->IsKindOf(CSGLeaf::kTypeId) &&
         static_cast<const CSGLeaf*>(node)->GetFrameStamp() == GetRenderFrameStamp();
}

constexpr float kHeroBallRadians = 0.01745329f;

}  // namespace

// While these two are on, a hero takes control only when his node is drawn, and an object is aimed
// at only when its node is drawn.
bool CKHkHeroBall::s_bRequireDrawnHero = true;
bool CKHkHeroBall::s_bRequireDrawnTarget = true;

namespace {

CKObject* HeroBallNodeOf(CKObject* object) {
  return object && object->IsKindOf(CKHook::kTypeId) ? static_cast<CKHook*>(object)->m_pNode : nullptr;
}

bool HeroBallNodeWorld(CKObject* node, CKVector3* out) {
  if (node == nullptr || !node->IsKindOf(CSGMovable::kTypeId)) return false;
  auto* movable = static_cast<CSGMovable*>(node);
  if (GfxFrame* frame = movable->GetFrame()) GfxFrameGetWorldMatrix(frame);
  const CKMatrix* m = movable->GetWorldMatrix();
  if (m == nullptr) return false;
  *out = CKVector3{m->pos.x, m->pos.y, m->pos.z};
  return true;
}

}  // namespace

void CKHkHeroBall::ClaimSpawner() {
  // Aiming a controlled ball at a spawner claims it for the player of the leading hero.
  // UpdateTarget calls this whenever it keeps or finds a target.
  if (m_pHeroInContact && m_pHeroInContact->IsLeader() && m_pTarget && m_pTarget->IsKindOf(CKHkHeroBallSpawner::kTypeId))
    static_cast<CKHkHeroBallSpawner*>(m_pTarget)->ClaimForPlayer(m_pHeroInContact->GetLeaderPlayerSlot());
}

// Keeps or searches the target of a controlled ball. With a period of 0 or more the current target
// is tested again each frame and a full search for the best score runs when the counter is used
// up. A negative period searches each frame and takes the first candidate that passes, heroes
// before mechanisms.
void CKHkHeroBall::UpdateTarget() {
  const std::int32_t period = m_i32RetargetPeriod;
  CKObject* previous = m_pTarget;
  if (period < 0) {
    // With period 10 the counter set by Respawn goes 9, 8 and so on; the tenth call reaches 0,
    // sets it back to 10 and searches afresh.
    m_pTarget = nullptr;
  } else if (--m_i32RetargetCounter < 1) {
    m_i32RetargetCounter = period;
    m_pTarget = nullptr;
  } else if (m_pTarget == nullptr) {
    // Without a target the ball waits for the counter rather than searching each frame, so a new
    // target may take up to a whole period to appear.
    m_u32Flags &= ~kFlagHasTarget;
    return;
  } else {
    // The score starts at the largest float, so only the limits and the line of sight can reject
    // the current target.
    float best = 3.4028235e38f;
    if (EvaluateTarget(m_pTarget, &best)) {
      ClaimSpawner();
      m_u32Flags |= kFlagHasTarget;
      return;
    }
    // A target that no longer passes is replaced at once by the search below, without waiting for
    // the counter.
    m_pTarget = nullptr;
  }
  const auto restartCursor = [&] {
    // The cursor starts again only for a different target; a search that finds the same one leaves
    // it undisturbed.
    if (m_pTarget != previous && m_pCursor && m_pCursor->IsKindOf(CKTargetCursorNodeFx::kTypeId))
      static_cast<CKTargetCursorNodeFx*>(m_pCursor)->Start(this);
  };
  // `best` is shared by both loops. EvaluateTarget lowers it with each success, so a later
  // candidate is accepted only with a smaller score.
  float best = 3.4028235e38f;
  CKObject* found = nullptr;
  bool done = false;
  if (CKGrpHero* team = HeroBallTeam()) {
    for (std::uint8_t i = 0; i < team->GetHeroCount() && !done; ++i) {
      CKHkHero* hero = team->GetHero(i);
      if (hero == nullptr || hero == m_pTarget || team->IsSwitchBlocked() || !team->IsHeroSelectable(hero->GetTeamIndex()))
        continue;
      if (EvaluateTarget(hero, &best)) {
        found = hero;
        done = period < 0;
      }
    }
  }
  if (CKGrpMeca* group = CKHkMeca::GetMechanismGroup(); group && !done) {
    for (std::uint32_t i = 0; i < group->GetActiveCount() && !done; ++i) {
      CKHkMeca* meca = group->GetActive(i);
      if (meca == nullptr || meca == m_pTarget || meca == this) continue;
      if (EvaluateTarget(meca, &best)) {
        found = meca;
        done = period < 0;
      }
    }
  }
  m_pTarget = found;
  if (found == nullptr) {
    m_u32Flags &= ~kFlagHasTarget;
    return;
  }
  restartCursor();
  m_u32Flags |= kFlagHasTarget;
  ClaimSpawner();
}

// Tests whether `object` can be aimed at from the hero in contact and beats `bestScore`. On
// success it lowers the score and stores the aim point in m_vAim, so the last accepted candidate
// is the one aimed at. The first aim point that passes decides; an object's further points are not
// compared.
bool CKHkHeroBall::EvaluateTarget(CKObject* object, float* bestScore) {
  if (object == nullptr || object == m_pHeroInContact || m_pHeroInContact == nullptr) return false;
  CKObject* node = HeroBallNodeOf(object);
  CKVector3 nodeAt{};
  if (!HeroBallNodeWorld(node, &nodeAt)) return false;
  if (s_bRequireDrawnTarget && !HeroBallNodeDrawn(node)) return false;
  std::uint8_t count = 1;
  // The object tells how many aim points it has, and 0 from HandleMessage means it answered. An
  // object that does not know the message is no target.
  if (object->HandleMessage(0x403, &count) != 0) return false;
  const CKVector3& facing = *m_pHeroInContact->GetFacingDirection();
  const float nearest = Tuning(kItemNearestTarget), farthest = Tuning(kItemFarthestTarget);
  const float maxA = Tuning(kItemHorizontalAngle) * kHeroBallRadians, maxB = Tuning(kItemVerticalAngle) * kHeroBallRadians;
  CKSrvCollision* collision = CKSrvCollision::Get();
  for (std::uint8_t i = 0; i < count; ++i) {
    CKBallAimPoint point;
    point.m_u8Index = i;
    // Preset with the node's position, so an object that answers without moving the point is aimed
    // at there.
    point.m_vPosition = nodeAt;
    point.m_pAsker = this;
    if (object->HandleMessage(0x404, &point) != 0) continue;
    const CKVector3 q = point.m_vPosition;
    const CKVector3 delta = game::Sub(q, m_vPosition);
    const float d = game::Length(delta);
    if (!(d > 0.0f)) continue;  // an aim point at the ball has no direction
    const CKVector3 h = game::HorizontalDirection(delta);
    // The height difference over the distance is the sine of the elevation. The clamps keep
    // rounding from taking asin or acos outside their range, which would give NaN.
    const float sv = std::clamp(std::fabs(q.y - m_vPosition.y) / d, -1.0f, 1.0f);
    const float c = std::clamp(h.x * facing.x + h.z * facing.z, -1.0f, 1.0f);
    const float A = std::acos(c), B = std::asin(sv);
    // Lower is better, and turning away costs more than distance. A target 6 away, 0.5 radians to
    // the side and 0.2 up scores 5 + 27.5 + 6 = 38.5, so one straight ahead at 30 wins.
    const float score = B * 25.0f + A * 55.0f + d;
    if (!(score < *bestScore) || d < nearest || d > farthest || A > maxA || B > maxB) continue;
    if (collision) {
      CKCollisionRay ray;
      // The line starts 0.6 ahead of the ball and 0.6 above it and ends 0.6 above the aim point,
      // which keeps it off the floor.
      ray.m_vOrigin = game::Add(game::Add(m_vPosition, game::Scale(h, 0.6f)), CKVector3{0.0f, 0.6f, 0.0f});
      ray.m_vMotion = game::Sub(game::Add(q, CKVector3{0.0f, 0.6f, 0.0f}), ray.m_vOrigin);
      CKRayHit hit;
      // A hit in the last tenth of the line is let through, so that the target's own surroundings
      // do not hide it. The edge test after it makes the same allowance with the ball's radius.
      if (collision->RayCast(&ray, &hit, 1, false, nullptr) && hit.m_fFraction < 0.9f) continue;
      CKEdgeHit edge;
      if (collision->FindEdgeCrossing(&ray, m_fRadius, &edge, false, nullptr, true) && edge.m_fFraction < 0.9f) continue;
    }
    m_vAim = q;
    *bestScore = score;
    return true;
  }
  return false;
}

// Gives cursor and marker back to the effect service and forgets them. Calling it without either
// is harmless, so several paths may do so.
void CKHkHeroBall::ReleaseCursor() {
  if (m_pCursor && m_pCursor->IsKindOf(CKTargetCursorNodeFx::kTypeId))
    static_cast<CKTargetCursorNodeFx*>(m_pCursor)->StopAndRelease(this, false);
  m_pCursor = nullptr;
  if (m_pMarker) m_pMarker->StopAndRelease(this);
  m_pMarker = nullptr;
}

void CKHkHeroBall::UpdateTargetCursor(float dt) {
  (void)dt;
  auto* cursor = m_pCursor && m_pCursor->IsKindOf(CKTargetCursorNodeFx::kTypeId) ? static_cast<CKTargetCursorNodeFx*>(m_pCursor) : nullptr;
  // The cursor outlives the launch: it stays while the ball flies at its target and goes when
  // neither bit is set.
  if (!(m_u32Flags & (kFlagHasTarget | kFlagBallistic))) {
    ReleaseCursor();
    return;
  }
  CKSrvFx* fx = CKSrvFx::Get();
  if (cursor == nullptr) {
    if (fx == nullptr || m_pCursorData == nullptr || !m_pCursorData->IsKindOf(CKFxData::kTypeId)) return;
    CKNodeFx* node = fx->TakeFree(static_cast<CKFxData*>(m_pCursorData), this);
    if (node == nullptr) return;
    // A node of another kind cannot be used as a cursor, so it is returned at once and not kept.
    if (!node->IsKindOf(CKTargetCursorNodeFx::kTypeId)) {
      node->StopAndRelease(this);
      return;
    }
    cursor = static_cast<CKTargetCursorNodeFx*>(node);
    m_pCursor = cursor;
  }
  CKVector3 forward{0.0f, 0.0f, 1.0f};
  game::GetCameraViewDirection(&forward);
  CKVector3 at = m_vAim;
  // For heroes the cursor is shifted along the camera's view and raised by tuned amounts; other
  // targets get it right at the aim point.
  if (m_pTarget && m_pTarget->IsKindOf(CKHkHero::kTypeId)) {
    at = game::Add(at, game::Scale(forward, Tuning(kItemCursorOffset)));
    at.y += Tuning(kItemCursorHeight);
  }
  cursor->SetPosition(this, at.x, at.y, at.z);
  // The marker: the input icon of the controlling player over the cursor.
  auto* markerData = m_pMarkerData && m_pMarkerData->IsKindOf(CKInputIconFxData::kTypeId)
                         ? static_cast<CKInputIconFxData*>(m_pMarkerData)
                         : nullptr;
  if (m_pHeroInContact && markerData) markerData->m_u32Player = m_pHeroInContact->GetLeaderPlayerSlot();
  if (m_pMarker == nullptr) {
    if (fx == nullptr || markerData == nullptr) return;
    CKNodeFx* node = fx->TakeFree(markerData, this);
    if (node == nullptr) return;
    if (!node->IsKindOf(CKInputIconNodeFx::kTypeId)) {
      node->StopAndRelease(this);
      return;
    }
    m_pMarker = static_cast<CKInputIconNodeFx*>(node);
  }
  m_pMarker->PlaceAtMatrix(HeroBallFacingMatrix(at, forward));
}

void CKHkHeroBall::SetVelocity(const CKVector3& v) {
  m_vVelocity = v;
  m_fSpeed = game::Length(v);
  // At zero speed the old direction stays, so code that needs a unit direction still finds one.
  if (m_fSpeed > 0.0f) m_vDirection = game::Scale(v, 1.0f / m_fSpeed);
}

// Moves the ball by one frame. The contact search comes first, because it decides between kicking,
// dribbling and free motion; contacts and walls then correct the new position, and the landing is
// tested last on the corrected one.
void CKHkHeroBall::Simulate(float dt) {
  const CKVector3 previous = m_vPosition;
  const bool passClock = (m_u32Flags & kFlagPassToHero) != 0;
  if (passClock) {
    // A pass to a hero runs on its own clock. PassVelocity stretches the flight by the same
    // factor, so the scale changes the shape of the arc and not the real time of arrival: a 1
    // second flight at scale 2 becomes 2 seconds of ball time, used up in 1 real second.
    dt *= m_fPassTimeScale;
    // The receiver may move, so the aim point, and with it the cursor, follows his node during the
    // pass.
    if (m_pTarget) HeroBallNodeWorld(HeroBallNodeOf(m_pTarget), &m_vAim);
  }
  float lift = 0.0f;
  if ((m_u32Flags & kFlagTouched) && m_pHeroInContact && m_pHeroInContact->IsJumping()) lift = Tuning(kItemJumpLift);
  UpdateSize();
  // Control is decided afresh each frame; FindHeroContact sets the bit again if a hero still
  // qualifies.
  m_u32Flags &= ~kFlagControlled;
  // While the cooldown runs no hero can touch the ball, which keeps a kicked ball from being
  // caught at once by its kicker. AimAtTarget sets 0.3 seconds for a pass.
  if (m_fContactCooldown > dt) {
    m_fContactCooldown -= dt;
    m_u32Flags &= ~(kFlagTouched | kFlagControlled);
    m_pHeroInContact = nullptr;
    ReleasePushingHero();
  } else {
    m_fContactCooldown = 0.0f;
    m_u32Flags = FindHeroContact() ? (m_u32Flags | kFlagTouched) : (m_u32Flags & ~kFlagTouched);
  }
  SetControlBlock((m_u32Flags & kFlagControlled) != 0);
  CKGrpHero* team = HeroBallTeam();
  const bool onHold = team && team->IsTeamOnHold();
  // UpdateKick runs only for a controlled ball and fills m_vLaunch when it answers true; a push
  // has filled it already. On hold both wait.
  if (!onHold && (((m_u32Flags & kFlagControlled) && UpdateKick(dt)) || (m_u32Flags & kFlagPushed))) {
    // A pass that starts in this frame flies its first step on the pass's clock too.
    Launch(!passClock && (m_u32Flags & kFlagPassToHero) ? dt * m_fPassTimeScale : dt);
  } else {
    // A tuned angle or range of 0 turns aiming off for this ball.
    if ((m_u32Flags & kFlagControlled) && Tuning(kItemHorizontalAngle) != 0.0f && Tuning(kItemFarthestTarget) != 0.0f)
      UpdateTarget();
    else
      m_u32Flags &= ~kFlagHasTarget;
    if (m_u32Flags & kFlagTouched) {
      DribbleSteps(dt, lift);
    } else {
      FreeSteps(dt, lift);
    }
  }
  if (!(m_u32Flags & kFlagInPlay)) return;
  // With this option a ball in ballistic flight passes through volumes and walls; the ground below
  // still stops it.
  if (!((m_u32Flags & kFlagNoContactsInThrow) && (m_u32Flags & kFlagBallistic))) {
    ResolveVolumeContacts(dt);
    if (m_u32Flags & kFlagInPlay) SweepWalls(previous);
  }
  if (!(m_u32Flags & kFlagInPlay)) return;
  Landing(dt, true);
  // A charge does not survive the loss of control, so the next hero starts from 0.
  if (!(m_u32Flags & kFlagControlled)) m_fKickCharge = 0.0f;
  if (!(m_u32Flags & kFlagInPlay)) return;
  if (m_u32Flags & kFlagNodeTurns) TurnNode(dt);
  UpdateTargetCursor(dt);
}

void CKHkHeroBall::TurnNode(float dt) {
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGMovable::kTypeId)) return;
  auto* node = static_cast<CSGMovable*>(m_pNode);
  constexpr float kDegrees = 57.29578f;
  if (m_u32Flags & kFlagDying) {
    if (const CKMatrix* m = node->GetModellingMatrix()) {
      CKVector3 forward{m->at.x, m->at.y, m->at.z};
      // A dying ball spins about its own forward axis, one full turn a second.
      if (NormalizeVector3(&forward) > 0.0f) node->RotateAround(&m_vPosition, &forward, dt * 360.0f);
    }
    if (auto* effect = m_apEffectRefs[kEffectDying]; effect && effect->IsKindOf(CSGMovable::kTypeId)) {
      auto* follower = static_cast<CSGMovable*>(effect);
      game::PlaceNode(follower, m_vPosition);
      CKVector3 ahead = game::Add(m_vPosition, m_vDirection);
      const CKVector3 up{0.0f, 1.0f, 0.0f}, fallback{0.0f, 0.0f, 1.0f};
      if (!follower->LookAt(&ahead, &up)) follower->LookAt(&ahead, &fallback);
    }
    return;
  }
  if (m_u32Flags & kFlagOnGround) {
    CKVector3 axis{-m_vDirection.z, 0.0f, m_vDirection.x};  // direction x up
    // Rolling without sliding: the angular speed is the horizontal speed over the volume's radius,
    // so 5 over 0.5 gives 10 radians a second. The minus sign goes with the axis, which is
    // direction x up.
    m_fSpinRate = -(1.0f / VolumeRadius(m_fRadius)) *
                  std::sqrt(m_vDirection.x * m_vDirection.x + m_vDirection.z * m_vDirection.z) * m_fSpeed;
    if (NormalizeVector3(&axis) > 0.0f) {
      m_vSpinAxis = axis;
      node->RotateAround(&m_vPosition, &m_vSpinAxis, dt * m_fSpinRate * kDegrees);
    }
    return;
  }
  // In the air the ball keeps the axis of its last roll or launch, while the spin fades with the
  // air drag.
  m_fSpinRate -= dt * Tuning(kItemAirDrag) * m_fSpinRate;
  if (!game::IsZero(m_vSpinAxis)) node->RotateAround(&m_vPosition, &m_vSpinAxis, dt * m_fSpinRate * kDegrees);
}

// Runs an input block for the player who controls the ball. Simulate calls this each frame, so a
// block already started is left alone; starting it again would lose its progress. UpdateKick asks
// the block whether it has succeeded.
void CKHkHeroBall::SetControlBlock(bool held) {
  if (!held) {
    if (m_pControlBlock) m_pControlBlock->Stop();
    m_pControlBlock = nullptr;
    return;
  }
  if (m_pControlBlock || m_pHeroInContact == nullptr) return;
  CKSrvInput* input = CKSrvInput::Get();
  m_pControlBlock = input ? input->GetBlock(m_pHeroInContact->GetLeaderPlayerSlot() == 0 ? 36 : 37) : nullptr;
  if (m_pControlBlock) m_pControlBlock->Start();
}

// Turns m_vLaunch into flight. The ball moves its first step here in a straight line; gravity and
// drag begin with FreeSteps in the next frame.
void CKHkHeroBall::Launch(float dt) {
  m_u32Flags &= ~kFlagPushed;
  // A hand-over pass: the receiver is held by the ball, facing it, until the ball arrives.
  if ((m_u32Flags & kFlagHasTarget) && (m_u32Flags & kFlagPassToHero) && Tuning(kItemLeadFactor) < 0.0f && m_pTarget &&
      m_pTarget->IsKindOf(CKHkHero::kTypeId)) {
    auto* receiver = static_cast<CKHkHero*>(m_pTarget);
    m_pCarriedHero = receiver;
    // A hero held by something else must be let go there first, or two objects would steer him.
    if (CKObject* holder = receiver->GetAttachedObject(); holder && holder != this) holder->HandleMessage(kMsgLetGo, receiver);
    if (receiver->AttachToObject(this, 3)) {
      // The ball now steers the receiver: he stands still and turns towards it. DribbleSteps
      // detaches him when the ball arrives, and FreeSteps does so when it comes to rest short of
      // him.
      receiver->SetObjectSteersHero(true);
      receiver->SetSpeedByObject(0.0f);
      receiver->SetTargetSpeedByObject(0.0f);
      if (const CKVector3* at = receiver->GetPosition()) {
        const CKVector3 toBall = game::HorizontalDirection(game::Sub(m_vPosition, *at));
        if (!game::IsZero(toBall)) receiver->SetWantedDirectionByObject(toBall);
      }
    }
  }
  if (m_u32Flags & kFlagHasTarget) {
    // Ballistic flight has no air drag in FreeSteps. PassVelocity reckons with gravity alone, so
    // drag would make the ball fall short.
    m_u32Flags |= kFlagBallistic;
  } else {
    m_u32Flags &= ~kFlagBallistic;
    m_pTarget = nullptr;
  }
  m_u32Flags &= ~kFlagHasTarget;
  m_u32Flags |= kFlagLaunched | 0u;
  if (m_pVolume) m_pVolume->m_u8VolumeFlags |= kVolumeLaunched;
  SetVelocity(m_vLaunch);
  if (m_fSpeed == 0.0f) m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  SetTrail(true);
  if (auto* effect = m_apEffectRefs[kEffectLaunch]; effect && effect->IsKindOf(CParticlesNodeFx::kTypeId)) {
    auto* node = static_cast<CParticlesNodeFx*>(effect);
    game::PlaceNode(node, m_vPosition);
    node->SetFrozen(false);
    node->SetEmitting(true);
  }
  m_vPosition = game::Add(m_vPosition, game::Scale(m_vDirection, dt * m_fSpeed));
  PlaySound(kSoundLaunch);
  CKVector3 spin{-m_vDirection.z, 0.0f, m_vDirection.x};
  if (NormalizeVector3(&spin) > 0.0f) m_vSpinAxis = spin;
  // The spin at launch is a random share of the rolling speed, so kicks do not look alike.
  m_fSpinRate = -(m_fSpeed / VolumeRadius(m_fRadius)) * HeroBallRandom01();
  m_u32Flags &= ~kFlagOnGround;
  ReleasePushingHero();
  m_aLists[kListLaunched].Fire(this);
}

// Looks for a hero who touches the ball and notes whether he controls it. Touch needs the ball
// within reach and inside the hero's contact angle; control asks in addition for a leading hero, a
// smaller distance and a drawn node. The first match in team order wins.
bool CKHkHeroBall::FindHeroContact() {
  CKGrpHero* team = HeroBallTeam();
  if (team == nullptr) return false;
  if (!(m_u32Flags & kFlagTakeable) || (m_u32Flags & kFlagLaunched) || m_fContactCooldown > 0.0f) {
    ReleasePushingHero();
    return false;
  }
  // The former pusher is kept aside so that his blocked actions are released exactly when he stops
  // pushing. Each way out of the loop below takes care of him.
  CKHkHero* previous = m_pPushingHero;
  m_pPushingHero = nullptr;
  const float cosAngle = std::cos(Tuning(kItemContactAngle) * kHeroBallRadians);
  for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i) {
    CKHkHero* hero = team->GetHero(i);
    if (hero == nullptr || hero->IsDisabled()) continue;
    const bool leader = hero->IsLeader();
    // Followers may touch the ball only with the option for it or while a pass is under way, so
    // that the receiver can take it.
    if (!leader && !(m_u32Flags & (kFlagFollowersTouch | kFlagPassToHero))) continue;
    const CKVector3* at = hero->GetPosition();
    if (at == nullptr || hero->IsAirborne() || (hero->m_u32Flags & kLifeFrozen)) continue;
    CKVector3 u = game::Sub(m_vPosition, *at);
    const float d = game::Length(u);
    if (d > 0.0f) u = game::Scale(u, 1.0f / d);
    const CKVector3& facing = *hero->GetFacingDirection();
    if (game::Dot(u, facing) < cosAngle) continue;
    // Half the hero's radius counts. With a hero radius of 1, a ball radius of 0.4 and a margin of
    // 0.1 the reach is 1.0.
    const float reach = 0.5f * hero->GetRadius() + m_fRadius + Tuning(kItemContactMargin);
    if (d > reach) {
      if (leader && hero->GetAttachedObject() == this) hero->DetachFromObject();
      continue;
    }
    m_pHeroInContact = hero;
    if (leader && d <= Tuning(kItemControlDistance) && game::Dot(u, facing) > 0.0f &&
        (HeroBallNodeDrawn(hero->m_pNode) || !s_bRequireDrawnHero)) {
      m_u32Flags |= kFlagControlled;
      m_pPushingHero = hero;
      // Blocked once when he begins to push, not in each frame; ReleasePushingHero or the release
      // below is the counterpart.
      if (hero != previous) hero->SetActionsBlocked(true);
    }
    if (previous && previous != m_pPushingHero) previous->SetActionsBlocked(false);
    SetTrail(false);
    return true;
  }
  if (previous) previous->SetActionsBlocked(false);
  m_pHeroInContact = nullptr;
  return false;
}

void CKHkHeroBall::ReleasePushingHero() {
  if (m_pPushingHero) m_pPushingHero->SetActionsBlocked(false);
  m_pPushingHero = nullptr;
}

// Answers true when the ball is to be launched this frame, with m_vLaunch filled. The kick button
// charges while held. With kick on release the ball goes when the button is let go, otherwise as
// soon as the charge is full or the button is let go early.
bool CKHkHeroBall::UpdateKick(float dt) {
  CKHkHero* hero = m_pHeroInContact;
  CKZqGameManager* manager = HeroBallManager();
  if (hero == nullptr || manager == nullptr) return false;
  const CKVector3& facing = *hero->GetFacingDirection();
  if (manager->m_u8PlayMode == 9 && m_pControlBlock && m_pControlBlock->IsKindOf(CKInputBlock::kTypeId)) {
    const bool fired = static_cast<CKInputBlock*>(m_pControlBlock)->HasSucceeded();
    // With kick on release a success of the input block only arms the kick. It is fired in the
    // first later frame in which the block no longer reports success.
    if (fired && (m_u32Flags & kFlagKickOnRelease)) {
      m_u32Flags |= kFlagAutoKick;
    } else if (fired || (m_u32Flags & kFlagAutoKick)) {
      const float a = Tuning(kItemAutoKickAngle) * kHeroBallRadians;
      m_vLaunch = game::Scale(game::Add(game::Scale(facing, std::cos(a)), CKVector3{0.0f, std::sin(a), 0.0f}),
                              Tuning(kItemAutoKickSpeed));
      m_u32Flags &= ~(kFlagHasTarget | kFlagAutoKick);
      return true;
    }
  }
  const float value = manager->GetActionValue(3, hero->GetLeaderPlayerSlot());
  const float full = Tuning(kItemFullCharge);
  if (value > 0.0f) {
    m_fKickCharge += dt;
    if ((m_u32Flags & kFlagKickOnRelease) || m_fKickCharge < full) return false;
  }
  if (m_fKickCharge <= 0.0f) return false;
  if (m_u32Flags & kFlagHasTarget) {
    // A pass that cannot be computed keeps the charge, so it is tried again in the next frame
    // while the hero has control.
    if (!AimAtTarget()) return false;
  } else {
    const float c = m_fKickCharge;
    float angle = Tuning(kItemKickAngleHigh), speed = Tuning(kItemKickSpeedHigh);
    if (full > 0.0f && c < full) {
      // A part charge blends from the low to the high values. With full charge 1, angles 20 and 40
      // and a charge of 0.5 the angle is 30 degrees, and the speed goes the same way.
      angle = Tuning(kItemKickAngleLow) + (Tuning(kItemKickAngleHigh) - Tuning(kItemKickAngleLow)) * c / full;
      speed = Tuning(kItemKickSpeedLow) + (Tuning(kItemKickSpeedHigh) - Tuning(kItemKickSpeedLow)) * c / full;
    }
    const float a = angle * kHeroBallRadians;
    m_vLaunch = game::Scale(CKVector3{std::cos(a) * facing.x, std::sin(a) + std::cos(a) * facing.y, std::cos(a) * facing.z}, speed);
  }
  m_fKickCharge = 0.0f;
  return true;
}

// Finds the start velocity that brings the ball to `aim` under gravity. It first picks a flight
// time from the distance and then solves for the velocity. False means that the aim is at the ball
// or that no positive time exists.
bool CKHkHeroBall::PassVelocity(const CKVector3& aim, bool heroTarget, CKVector3* velocity) const {
  const CKVector3 delta = game::Sub(aim, m_vPosition);
  const float d = game::Length(delta);
  if (!(d > 0.0f)) return false;
  const float nearest = Tuning(kItemNearestTarget), farthest = Tuning(kItemFarthestTarget);
  const float t = farthest != nearest ? (d - nearest) / (farthest - nearest) : 0.0f;
  const float nearTime = Tuning(kItemFlightNear);
  const float farTime = Tuning(heroTarget ? kItemFlightFarHero : kItemFlightFarObject);
  // With nearest 2, farthest 10 and times of 0.5 and 1.5, a distance of 6 gives t 0.5 and a flight
  // of 1 second. `t` is not limited, so an aim beyond the farthest distance extends the line.
  float flight = t * farTime + (1.0f - t) * nearTime;
  if ((m_u32Flags & kFlagPassToHero) && m_fPassTimeScale != 1.0f) flight *= m_fPassTimeScale;
  // A flight time that is not positive falls back on the nearest-distance time; no pass without one.
  if (!(flight > 0.0f)) flight = nearTime;
  if (!(flight > 0.0f)) return false;
  *velocity = game::Add(game::Scale(delta, 1.0f / flight), CKVector3{0.0f, flight * GetGravity() * 0.5f, 0.0f});
  return true;
}

bool CKHkHeroBall::AimAtTarget() {
  if (m_pTarget == nullptr) return false;
  const CKVector3 saved = m_vAim;
  // The target receives the ball itself and may change m_vAim for the throw. The result is copied
  // and the old aim put back below, so the cursor does not jump.
  m_pTarget->HandleMessage(0x405, this);
  CKVector3 aim = m_vAim;
  const bool heroTarget = m_pTarget->IsKindOf(CKHkHero::kTypeId);
  if (heroTarget) {
    auto* hero = static_cast<CKHkHero*>(m_pTarget);
    float lead = Tuning(kItemLeadDistance);
    if (m_vPosition.y + 2.0f <= aim.y) {
      // A receiver at least 2 higher than the ball gets a quarter of the lead and a slightly
      // higher aim.
      lead *= 0.25f;
      aim.y += 0.2f;
    }
    if (Tuning(kItemLeadFactor) < 0.0f) {
      CKVector3 back = game::Sub(m_vPosition, aim);
      // A negative lead factor marks the hand-over pass: the receiver will be held still, so the
      // aim lies short of him on the ball's side.
      if (NormalizeVector3(&back) > 0.0f) aim = game::Add(aim, game::Scale(back, lead));
    } else {
      const float d = game::Length(game::Sub(aim, m_vPosition));
      const float nearest = Tuning(kItemNearestTarget), farthest = Tuning(kItemFarthestTarget);
      const float t = farthest != nearest ? (d - nearest) / (farthest - nearest) : 0.0f;
      const float t0 = t * Tuning(kItemFlightFarHero) + (1.0f - t) * Tuning(kItemFlightNear);
      // Otherwise the aim runs ahead of a moving hero. At speed 4, a flight of 0.5 and factor 1 it
      // lies 2 units ahead of him, plus the fixed lead.
      aim = game::Add(aim, game::Scale(*hero->GetFacingDirection(),
                                       hero->GetSpeed() * t0 * Tuning(kItemLeadFactor) + lead));
    }
    // Set before PassVelocity, which reads the bit to apply the pass clock, and taken back if no
    // pass comes out.
    m_u32Flags |= kFlagPassToHero;
  }
  CKVector3 velocity{};
  const bool ok = PassVelocity(aim, heroTarget, &velocity);
  m_vAim = saved;
  if (!ok) {
    m_u32Flags &= ~kFlagPassToHero;
    return false;
  }
  m_vLaunch = velocity;
  m_u32Flags |= kFlagBallistic;
  m_fContactCooldown = 0.3f;
  return true;
}

void CKHkHeroBall::SlopeAndBounce(CKVector3* v, CKVector3* a, float s) {
  const CKVector3& n = m_vGroundNormal;
  const float vn = game::Dot(*v, n);
  if (vn >= 0.0f) {
    *a = game::Add(*a, game::Scale(n, s * n.y * GetGravity()));
  } else {
    *v = game::Sub(*v, game::Scale(n, (1.0f + Tuning(kItemRestitution)) * vn));
    if (-vn > 2.0f) PlayBounce(-vn);
  }
}

// `a` is already multiplied by the step, so it is a change of velocity and not an acceleration.
void CKHkHeroBall::Integrate(CKVector3 v, const CKVector3& a, float s, bool firstStep, float* lift, bool dragInAir) {
  v = game::Add(v, a);
  // The jump lift is used once a frame and then zeroed through the pointer. Adding it in each
  // sub-step would make the bounce depend on the frame rate.
  if (firstStep && *lift != 0.0f) {
    v.y += *lift;
    *lift = 0.0f;
  }
  SetVelocity(v);
  if (m_u32Flags & kFlagOnGround) {
    // Drag changes the speed and leaves the direction; the zero limit below stops a long step from
    // turning the ball round.
    m_fSpeed -= s * Tuning(kItemGroundDrag) * m_fSpeed;
  } else if (dragInAir) {
    m_fSpeed -= s * Tuning(kItemAirDrag) * m_fSpeed;
  }
  if (m_fSpeed < 0.0f) m_fSpeed = 0.0f;
  m_vVelocity = game::Scale(m_vDirection, m_fSpeed);
  m_vPosition = game::Add(m_vPosition, game::Scale(m_vDirection, s * m_fSpeed));
}

template <typename StepFn>
void HeroBallSubSteps(float dt, float largest, StepFn step) {
  if (dt == 0.0f) return;
  // A largest step of 0 or less would never use the frame up: the whole frame is one step then.
  if (!(largest > 0.0f)) largest = dt;
  float left = dt;
  bool first = true;
  while (true) {
    const float s = std::min(left, largest);
    left -= s;
    const bool last = !(left > 0.0f);
    if (!step(s, first, last)) return;
    first = false;
    if (last) return;
  }
}

void CKHkHeroBall::FreeSteps(float dt, float lift) {
  HeroBallSubSteps(dt, Late(kLargestStep), [&](float s, bool first, bool last) {
    CKVector3 a{0.0f, -s * GetGravity(), 0.0f};
    CKVector3 v = game::Scale(m_vDirection, m_fSpeed);
    if (m_u32Flags & kFlagOnGround) {
      // Ground contact ends the flight: launched and ballistic go, and a hero may touch the ball
      // again.
      m_u32Flags &= ~(kFlagLaunched | kFlagBallistic);
      if (m_pVolume) m_pVolume->m_u8VolumeFlags &= ~kVolumeLaunched;
      m_pTarget = nullptr;
      // A pass that lands short is slowed in each grounded step, so it does not roll on past the
      // receiver.
      if (m_u32Flags & kFlagPassToHero) v = game::Scale(v, 0.85f);
      SlopeAndBounce(&v, &a, s);
      m_vPosition = game::Add(m_vPosition, FollowDynamicGround(s));
    }
    if (m_u32Flags & kFlagDying) a = game::Add(a, game::Scale(m_vWanderDirection, WanderForce(s)));
    Integrate(v, a, s, first, &lift, !(m_u32Flags & kFlagBallistic));
    // Left out after the last step, because Simulate makes the landing test of the whole frame
    // once contacts and walls are settled.
    if (!last) Landing(s);
    return (m_u32Flags & kFlagInPlay) != 0;
  });
  if ((m_u32Flags & kFlagInPlay) && m_fSpeed < Tuning(kItemStopSpeed)) {
    const float y = m_vDirection.y;
    // Below the stop speed the horizontal part is dropped and the vertical part kept. Speed 0.1
    // with a direction of y -0.5 becomes 0.05 straight down, so a resting ball does not creep.
    m_fSpeed *= std::fabs(y);
    m_vDirection = CKVector3{0.0f, y < 0.0f ? -1.0f : 1.0f, 0.0f};
    m_vVelocity = game::Scale(m_vDirection, m_fSpeed);
    if (m_u32Flags & kFlagPassToHero) {
      if (m_pCarriedHero && m_pCarriedHero->GetAttachedObject() == this) m_pCarriedHero->DetachFromObject();
      // The pass is over without an arrival, so the held receiver gets his freedom back and the
      // normal clock returns.
      m_u32Flags &= ~kFlagPassToHero;
    }
  }
}

// Moves a ball that a hero touches. His speed gives a wanted push, each sub-step steers the
// velocity towards it, and a last correction pulls the ball to its place in front of him. Without
// a hero position the ball moves freely.
void CKHkHeroBall::DribbleSteps(float dt, float lift) {
  CKHkHero* hero = m_pHeroInContact;
  if (hero == nullptr || hero->GetPosition() == nullptr) {
    FreeSteps(dt, lift);
    return;
  }
  if (m_u32Flags & kFlagPassToHero) {
    // The pass has arrived: the ball stops dead at the receiver's feet and he is released.
    m_fSpeed = 0.0f;
    m_u32Flags &= ~kFlagPassToHero;
    if (m_pCarriedHero && m_pCarriedHero->GetAttachedObject() == this) m_pCarriedHero->DetachFromObject();
  }
  if ((m_u32Flags & kFlagFirstTouch) && m_fLifeTimer <= 0.0f && !(m_u32Flags & (kFlagGrowing | kFlagDying)))
    m_fLifeTimer = m_fLifeTime;
  const CKVector3 heroAt = *hero->GetPosition();
  const CKVector3 facing = *hero->GetFacingDirection();
  const float R = 0.5f * hero->GetRadius();
  const float reach = R + m_fRadius + Tuning(kItemContactMargin);
  // The distance kept ahead of the hero grows with the ball's speed but does not go beyond the
  // reach, where contact would be lost.
  const float D = std::min(reach, Tuning(kItemDribblePerSpeed) * m_fSpeed + R + Tuning(kItemDribbleBase));
  m_fDribbleDistance = D + m_fRadius;
  const float S = m_fDribbleDistance;
  const float d = game::Length(game::Sub(m_vPosition, heroAt));
  const float factor = Tuning(kItemPushFactor);
  // At a zero span the full push factor (the blend could not be formed).
  const float span = reach - S;
  // Up to the dribble distance the push is full. Beyond it the push falls in a straight line and
  // is gone at the reach: halfway through the span it is half the factor.
  const float k = (d <= S || span == 0.0f) ? factor : (1.0f - (d - S) / span) * factor;
  const CKVector3 h = game::Scale(facing, hero->GetSpeed() * k);
  CKVector3 c = game::Sub(game::Sub(m_vPosition, heroAt), CKVector3{0.0f, m_fRadius, 0.0f});
  const float blend = Tuning(kItemFacingBlend);
  if (NormalizeVector3(&c) > 0.0f) c = game::Scale(c, 1.0f - blend);
  // The push direction is a mix of the line from hero to ball and the hero's facing. A blend of 1
  // pushes purely where he faces and 0 purely away from him.
  c = game::Add(c, game::Scale(facing, blend));
  // The hero's motion is projected on that direction, so a hero moving across it pushes less.
  const CKVector3 p = game::Scale(c, game::Dot(c, h));
  const float release = std::sin(Tuning(kItemSlopeRelease) * kHeroBallRadians);
  const float reference = -std::cos(Tuning(kItemSlopeReference) * kHeroBallRadians);
  HeroBallSubSteps(dt, Late(kLargestStep), [&](float s, bool first, bool last) {
    CKVector3 a{0.0f, -s * GetGravity(), 0.0f};
    CKVector3 v = game::Scale(m_vDirection, m_fSpeed);
    bool downhill = false;
    if (m_u32Flags & kFlagOnGround) {
      SlopeAndBounce(&v, &a, s);
      m_vPosition = game::Add(m_vPosition, FollowDynamicGround(s));
      const CKVector3 n = game::HorizontalDirection(m_vGroundNormal);
      const CKVector3 away = game::HorizontalDirection(game::Sub(m_vPosition, heroAt));
      // False when the ground falls back towards the hero within the reference angle; there the
      // steering keeps hold of the ball and does not let it roll into him.
      downhill = game::Dot(n, away) > reference;
    }
    float* axes[2] = {&v.x, &v.z};
    // Only x and z are steered. Height is left to gravity and the ground.
    const float push[2] = {p.x, p.z};
    const float normal[2] = {m_vGroundNormal.x, m_vGroundNormal.z};
    for (int i = 0; i < 2; ++i) {
      // A normal component at or above the sine of the release angle means that the ground is
      // steep enough along this axis for the ball to roll by itself when nobody pushes it that
      // way.
      if (push[i] == 0.0f && downhill && std::fabs(normal[i]) >= release) continue;  // rolls down the slope
      // The change in one step is limited by the steering acceleration: at 20 and a step of 0.02
      // the component moves by at most 0.4 towards the push, which turns the ball smoothly.
      const float most = s * Tuning(kItemSteering);
      *axes[i] += std::clamp(push[i] - *axes[i], -most, most);
    }
    Integrate(v, a, s, first, &lift, true);
    if (!last) Landing(s);
    return (m_u32Flags & kFlagInPlay) != 0;
  });
  if (!(m_u32Flags & kFlagInPlay)) return;
  // Catch-up towards the point in front of the hero.
  const CKVector3 g = game::Add(heroAt, game::Scale(facing, m_fDribbleDistance));
  CKVector3 e = game::Sub(g, m_vPosition);
  e.y = 0.0f;
  const float length = game::Length(e);
  const float rate = Tuning(kItemCatchUp);
  // Below speed 1 the pull weakens with the hero's speed, so a hero who stands still does not drag
  // the ball into place.
  const float limit = rate * std::min(1.0f, hero->GetSpeed());
  if (length <= dt * rate * m_fSpeed) {
    // The rest is smaller than what this frame could cover, so the ball lands on the point exactly
    // and does not swing around it.
    m_vPosition = game::Add(m_vPosition, e);
  } else if (length > 0.0f) {
    m_vPosition = game::Add(m_vPosition, game::Scale(e, dt / length * limit));
  }
}

// Gives the velocity change of one step for a dying ball. FreeSteps applies it along
// m_vWanderDirection, which is drawn anew whenever the wander timer runs out.
float CKHkHeroBall::WanderForce(float step) {
  if (m_fLifeTimer <= 0.0f) return 0.0f;
  m_fWanderTimer -= step * Late(kWanderRate);
  if (m_fWanderTimer <= 0.0f) {
    m_fWanderTimer = HeroBallRandom01() * 0.5f + 0.2f;
    const float h = m_vPosition.y - m_vGroundPoint.y;
    float y = HeroBallRandom01() - 0.25f;
    // The height steers the draw: lower than 2 above the ground the ball is sent upwards, higher
    // than 3 it is sent down, and between them it may go either way.
    if (h < 2.0f) y = (HeroBallRandom01() + 1.0f) * 0.3f;
    if (h > 3.0f) y = HeroBallRandom01() * -0.3f;
    m_vWanderDirection = CKVector3{HeroBallRandom01() - 0.5f, y, HeroBallRandom01() - 0.5f};
  }
  const float dying = Late(kDyingTime);
  // The force fades with the root of the time left: with a quarter of the dying time left it is
  // still half.
  return dying > 0.0f ? step * std::sqrt(m_fLifeTimer / dying) * Late(kWanderForce) : 0.0f;
}

// Looks for ground within `tolerance` and stores its point, normal, mesh and shadow data for the
// later stages. It may burst the ball, so callers must test the in-play bit again. `elapsed` adds
// to the time without ground, and 0 makes a probe that does not count.
bool CKHkHeroBall::ProbeGround(float tolerance, float elapsed) {
  CKGroundProbe probe;
  probe.m_fNearHeight = tolerance;
  probe.m_fFarHeight = tolerance;
  CKGroundContact contact;
  CKVector3 ground = m_vPosition;
  const bool below = game::FindGroundBelow(&contact, &ground, &probe);
  if (contact.m_u32State == kGroundNone) {
    m_fNoGroundTimer += elapsed;
    // Past kNoGroundTime the ball is taken to have left the level and bursts; otherwise it would
    // fall without end.
    if (m_fNoGroundTimer > kNoGroundTime && (m_u32Flags & kFlagInPlay)) {
      PC_LOG(Info, kBallLog, "hero ball: no ground below (%.2f, %.2f, %.2f); burst", static_cast<double>(m_vPosition.x),
             static_cast<double>(m_vPosition.y), static_cast<double>(m_vPosition.z));
      Burst(&m_vPosition, (m_u32Flags & kFlagOwnerSwitched) != 0);
    }
    return false;
  }
  m_fNoGroundTimer = 0.0f;
  if (!below) {
    UnregisterShadow();
    return false;
  }
  m_vGroundPoint = CKVector3{ground.x, ground.y + 0.01f, ground.z};
  CKVector3 normal{0.0f, 1.0f, 0.0f};
  contact.GetWorldNormal(&normal);
  m_vGroundNormal = normal;
  m_bDeadlyGround = false;
  m_pContactGround = contact.m_pGround;
  m_u8ContactSector = contact.m_u8Sector;
  m_vCachedLocal = contact.m_vPoint;
  // The contact is kept in the ground's own space and in the world. FollowDynamicGround compares
  // the two later to see how far the ground has moved.
  contact.GetWorldPointOr(contact.m_vPoint, &m_vCachedWorld);
  if (const CGround* mesh = contact.m_pGround) {
    m_bDeadlyGround = (mesh->m_u16Flags & kCollisionWater) != 0 || (mesh->m_u16Flags2 & ((1u << 2) | (1u << 4))) != 0;
    if (mesh->m_u16Flags & kCollisionUnderside) m_vGroundNormal.y = -m_vGroundNormal.y;
  }
  if (contact.m_pGround && (contact.m_pGround->m_u16Flags & kCollisionNoShadow)) {
    UnregisterShadow();
  } else {
    RegisterShadow();
  }
  if (m_pShadow && m_pShadow->IsKindOf(CKShadowCpnt::kTypeId)) {
    // The shadow size blends from the ground scale to the scale for height over the first unit
    // above the ground: with the underside 0.25 up it takes three quarters of the first and a
    // quarter of the second.
    const float g = std::min(1.0f, m_vPosition.y - m_vGroundPoint.y - m_fRadius);
    const float f = (1.0f - g) * Late(kShadowScaleGround) + g * Late(kShadowScaleAbove);
    auto* shadow = static_cast<CKShadowCpnt*>(m_pShadow);
    shadow->SetWidth(f * m_fRadius);
    shadow->SetLength(f * m_fRadius);
  }
  m_ShadowCaster.m_vPosition = m_vGroundPoint;
  m_ShadowCaster.m_vNormal = m_vGroundNormal;
  m_ShadowCaster.m_fHeight = contact.m_fDistance;
  return true;
}

void CKHkHeroBall::RegisterShadow() {
  // ProbeGround calls this on nearly each landing test, so a caster already registered returns at
  // once and is not added twice.
  if (m_ShadowCaster.m_u8Registered || m_pShadow == nullptr || !m_pShadow->IsKindOf(CKShadowCpnt::kTypeId)) return;
  if (m_pNode == nullptr || !m_pNode->IsKindOf(CSGLeaf::kTypeId)) return;
  CKService* found = g_pYellowPages ? g_pYellowPages->m_pSrvShadow : nullptr;
  if (found == nullptr || !found->IsKindOf(CKSrvShadow::kTypeId)) return;
  static_cast<CKSrvShadow*>(found)->RegisterCaster(static_cast<CKShadowCpnt*>(m_pShadow), static_cast<CSGLeaf*>(m_pNode),
                                                   &m_ShadowCaster, 0, nullptr, 0);
}

void CKHkHeroBall::UnregisterShadow() {
  if (!m_ShadowCaster.m_u8Registered || m_pShadow == nullptr || !m_pShadow->IsKindOf(CKShadowCpnt::kTypeId)) return;
  CKService* found = g_pYellowPages ? g_pYellowPages->m_pSrvShadow : nullptr;
  if (found == nullptr || !found->IsKindOf(CKSrvShadow::kTypeId)) return;
  static_cast<CKSrvShadow*>(found)->UnregisterCaster(&m_ShadowCaster, static_cast<CKShadowCpnt*>(m_pShadow));
}

void CKHkHeroBall::Landing(float s, bool endOfFrame) {
  float tolerance = 2.0f * m_fRadius;
  // A falling ball searches as much deeper as it falls in one step. Radius 0.5 and speed 20
  // straight down over 0.02 give 1.0 + 0.4 = 1.4, so a fast ball does not miss the ground.
  if (m_vDirection.y < 0.0f) tolerance += -m_vDirection.y * m_fSpeed * s;
  // The time without ground counts whole frames, at the end-of-frame probe.
  if (!ProbeGround(tolerance, endOfFrame ? m_fFrameLength : 0.0f)) {
    m_u32Flags &= ~kFlagOnGround;
    return;
  }
  // A normal that does not point up is handled as a ceiling: the ball is set below it and its rise
  // is turned into a fall, reduced by the restitution.
  if (m_vGroundNormal.y <= 0.0f) {
    m_u32Flags &= ~kFlagOnGround;
    if (m_vGroundPoint.y < m_vPosition.y + m_fRadius) {
      m_vPosition.y = m_vGroundPoint.y - m_fRadius;
      if (m_vDirection.y > 0.0f) {
        m_vDirection.y = -Tuning(kItemRestitution) * m_vDirection.y;
        NormalizeVector3(&m_vDirection);
      }
    }
    return;
  }
  // A launched ball that still rises does not count as grounded even when it touches. Otherwise
  // the next step would end the flight in the moment of the kick.
  const bool rising = (m_u32Flags & kFlagLaunched) && m_vDirection.y > 0.0f;
  const bool touching = !(m_vPosition.y - m_fRadius - 0.005f > m_vGroundPoint.y);
  m_u32Flags = (!rising && touching) ? (m_u32Flags | kFlagOnGround) : (m_u32Flags & ~kFlagOnGround);
  // A ball that has sunk into the ground is lifted onto it, grounded or not.
  if (m_vPosition.y < m_vGroundPoint.y + m_fRadius) m_vPosition.y = m_vGroundPoint.y + m_fRadius;
  if ((m_u32Flags & kFlagOnGround) && m_bDeadlyGround) {
    // The event fires while the ball is still in play and in place; the burst then hides it.
    m_aLists[kListDeadlyGround].Fire(this);
    Burst(&m_vPosition, false);
  }
}

// Gives the horizontal way that moving ground has gone since the last probe, so that a ball on a
// platform is carried along. Static ground gives zero.
CKVector3 CKHkHeroBall::FollowDynamicGround(float step) {
  const CKVector3 none{0.0f, 0.0f, 0.0f};
  m_fLastGroundStep = step;
  CGround* ground = m_pContactGround;
  if (ground == nullptr || !ground->IsKindOf(CDynamicGround::kTypeId)) {
    m_pCachedGround = nullptr;
    return none;
  }
  if (m_u8ContactSector != 0) {
    const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
    // Ground of another sector is not followed. Sector 0 skips this test.
    if (level && m_u8ContactSector != level->GetCurrentSector()) return none;
  }
  // The first step on new ground only remembers it, since there is no earlier position to compare
  // with.
  if (ground != m_pCachedGround) {
    m_pCachedGround = ground;
    return none;
  }
  const CKMatrix* m = ground->GetMatrix();
  if (m == nullptr) return none;
  CKVector3 moved{};
  m->TransformPoints(&moved, &m_vCachedLocal, 1);
  const float dx = moved.x - m_vCachedWorld.x, dz = moved.z - m_vCachedWorld.z;
  // A jump of the ground (a teleport, a reset) is not followed; nor is its vertical motion.
  if (dx * dx + dz * dz > 100.0f) return none;
  // Storing the new place stops the next sub-step from adding the same motion again.
  m_vCachedWorld.x = moved.x;
  m_vCachedWorld.z = moved.z;
  return CKVector3{dx, 0.0f, dz};
}

// Handles the first contact in the volume's list that counts and leaves the others for later
// frames. Without one the pending impulse from another ball is dropped.
bool CKHkHeroBall::ResolveVolumeContacts(float dt) {
  (void)dt;
  if (m_pVolume != nullptr) {
    for (CKContactReport* report = m_pVolume->m_pCollisionLink; report; report = report->m_pNext) {
      CKBoundingVolume* first = report->GetFirstVolume();
      CKBoundingVolume* second = report->GetSecondVolume();
      if (first == nullptr || second == nullptr || !report->HasContactData()) continue;
      const bool ballFirst = first == m_pVolume;
      CKBoundingVolume* other = ballFirst ? second : first;
      if (other == m_pVolume) continue;
      CKVolumeContact contact;
      if (report->HasContactFlags(kContactTime)) { contact.m_u32Flags |= kContactTime; contact.m_fTime = report->GetContactTime(); }
      if (report->HasContactFlags(kContactDepth)) { contact.m_u32Flags |= kContactDepth; contact.m_fDepth = report->GetDepth(); }
      CKVector3 n{0.0f, 0.0f, 0.0f};
      if (report->HasContactFlags(kContactNormal)) {
        contact.m_u32Flags |= kContactNormal;
        n = *report->GetNormal();
        // The record's normal points from the first volume to the second.
        if (ballFirst) n = game::Scale(n, -1.0f);
      }
      CKBase* owner = other->m_pOwner;
      const bool heroInContact = owner != nullptr && owner == m_pHeroInContact;
      // A flying ball must not bounce off the hero who sent it or the one who is to receive it.
      if ((m_u32Flags & kFlagLaunched) && (heroInContact || (owner != nullptr && owner == m_pCarriedHero))) continue;
      if (!(other->m_u16VolumeWord & kVolumeSolid)) continue;
      // The steps of DribbleSteps already push the ball for a moving hero; resolving the contact
      // too would push it twice.
      if (heroInContact && m_pHeroInContact->GetSpeed() != 0.0f) continue;
      return ResolveContactWith(other, n, contact);
    }
  }
  m_vImpulse = CKVector3{0.0f, 0.0f, 0.0f};
  return false;
}

bool CKHkHeroBall::ResolveContactWith(CKBoundingVolume* other, const CKVector3& n, const CKVolumeContact& contact) {
  CKBase* owner = other ? other->m_pOwner : nullptr;
  const bool heroInContact = owner != nullptr && owner == m_pHeroInContact;
  CKVector3 v = game::Scale(m_vDirection, m_fSpeed);
  const float vn = game::Dot(v, n);
  CKVector3 shift{0.0f, 0.0f, 0.0f};
  const std::uint32_t kinds = contact.m_u32Flags & kContactFieldMask;
  if (kinds & kContactDepth) {
    // A quarter of the depth is corrected a frame, horizontally only. An overlap of 0.2 moves the
    // ball by 0.05, which eases it out without a jerk.
    if (kinds & kContactNormal) shift = CKVector3{contact.m_fDepth * n.x * 0.25f, 0.0f, contact.m_fDepth * n.z * 0.25f};
  } else if (kinds & kContactTime) {
    CKVector3 motion{0.0f, 0.0f, 0.0f};
    if (m_pVolume && m_pVolume->IsKindOf(CKDynamicBoundingSphere::kTypeId))
      motion = static_cast<CKDynamicBoundingSphere*>(m_pVolume)->m_vDisplacement;
    // The ball goes back to the moment of contact: at time 0.75 the shift is a quarter of the
    // displacement backwards. With a normal only the part along it is taken, so sliding is kept.
    shift = game::Scale(motion, contact.m_fTime - 1.0f);
    if (kinds & kContactNormal) shift = game::Scale(n, game::Dot(shift, n));
  }
  if (heroInContact) shift = game::Scale(shift, 0.2f);
  if ((m_u32Flags & kFlagHazardBursts) && other && (other->m_u16VolumeWord & kVolumeHazard)) {
    // The hazard is tested before the ball is moved, so it bursts where it met it.
    Burst(&m_vPosition, false);
    return false;
  }
  m_vPosition = game::Add(m_vPosition, shift);
  if (owner != nullptr && owner->IsKindOf(CKHkHeroBall::kTypeId)) {
    auto* ball = static_cast<CKHkHeroBall*>(owner);
    if (vn < 0.0f) {
      v = game::Sub(v, game::Scale(n, vn));
      // Between balls the approach speed is handed over: at 4 this ball loses 4 along the normal
      // and the other gets 4 away from it. The other ball adds the impulse when it resolves its
      // own contact.
      ball->m_vImpulse = game::Scale(n, vn);
      if (-vn > 2.0f) PlayBounce(-vn);
    }
    if (m_u32Flags & kFlagTouched) {
      // When both balls have the same pushing hero he stays blocked for this one, and the other
      // merely forgets him. A different hero is released properly.
      if (ball->m_pPushingHero != m_pPushingHero) ball->ReleasePushingHero();
      ball->m_pPushingHero = nullptr;
      ball->m_fContactCooldown = 0.3f;
    } else {
      m_fContactCooldown = 0.3f;
      ReleasePushingHero();
    }
  } else if (vn < 0.0f) {
    v = game::Sub(v, game::Scale(n, (1.0f + Tuning(kItemRestitution)) * vn));
    if (-vn > 2.0f && !heroInContact) PlayBounce(-vn);
  }
  v = game::Add(v, m_vImpulse);
  m_fSpeed = game::Length(v);
  if (m_fSpeed > 0.0f) m_vDirection = game::Scale(v, 1.0f / m_fSpeed);
  m_vVelocity = v;
  m_vImpulse = CKVector3{0.0f, 0.0f, 0.0f};
  return true;
}

// Sweeps the ball's way through the frame as an upright cylinder, so a fast ball does not skip a
// thin wall. Vertical motion alone is left to Landing.
bool CKHkHeroBall::SweepWalls(const CKVector3& previous) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision == nullptr) return false;
  const CKVector3 move = game::Sub(m_vPosition, previous);
  if (move.x == 0.0f && move.z == 0.0f) return false;
  CKCollisionRay ray;
  // The cylinder stands on the ball's underside and is one diameter high.
  ray.m_vOrigin = CKVector3{previous.x, previous.y - m_fRadius, previous.z};
  ray.m_vMotion = move;
  CKSweepHit hit;
  const std::int32_t result =
      collision->SweepCylinder(&ray, m_fRadius > 0.0f ? m_fRadius : kSmallestRadius, 2.0f * m_fRadius, &hit, nullptr, nullptr, true);
  if (result == 0 || result > 3) return false;
  if (result == 1) {
    // For this result there is no correction to apply, so the ball goes back to where the frame
    // began.
    m_vPosition = previous;
    return false;
  }
  const CKVector3 n = hit.m_vNormal;
  // A contact lower than half a radius above the underside is a step: with radius 0.4, anything
  // below 0.2. The ball is only moved by the correction and keeps its speed, where a wall would
  // throw it back.
  const bool lowStep = (hit.m_u8Flags & CKSweepHit::kExtent) && hit.m_fContactHeight - (previous.y - m_fRadius) < m_fRadius * 0.5f;
  if (!lowStep) {
    CKVector3 v = game::Scale(m_vDirection, m_fSpeed);
    const float vn = game::Dot(v, n);
    if (vn < 0.0f) {
      SetVelocity(game::Sub(v, game::Scale(n, (1.0f + Tuning(kItemRestitution)) * vn)));
      // Only a ball with a burst effect and without wall proofing bursts, and only when its speed
      // into the wall exceeds the tuned limit.
      if (m_apEffectRefs[kEffectBurst] && !(m_u32Flags & kFlagWallProof) && vn < -Tuning(kItemWallBurstSpeed)) {
        Burst(&m_vPosition, false);
        return true;
      }
      if (-vn > 2.0f) PlayBounce(-vn);
    }
  }
  m_vPosition = game::Add(m_vPosition, hit.m_vCorrection);
  m_u32Flags |= kFlagWallContact;
  m_vWallPoint = m_vPosition;
  m_vWallNormal = n;
  return true;
}

// ---- node and trail ----------------------------------------------------------------------------------------------

CTrailNodeFx* CKHkHeroBall::TrailNode() const {
  CKBase* node = m_apEffectRefs[kEffectTrail];
  return node && node->IsKindOf(CTrailNodeFx::kTypeId) ? static_cast<CTrailNodeFx*>(node) : nullptr;
}

// Gives the two edges of the trail ribbon, level and square to the flight. A slow ball that was
// not launched has none, and neither has one moving straight up or down, as no sideways direction
// can be formed.
bool CKHkHeroBall::TrailEndPoints(CKVector3* a, CKVector3* b) const {
  if (!(m_u32Flags & kFlagLaunched) && !(m_fSpeed > 2.0f)) return false;
  CKVector3 side{-m_vDirection.z, 0.0f, m_vDirection.x};
  if (NormalizeVector3(&side) == 0.0f) return false;
  // `w` lies on both sides, so the ribbon is twice as wide.
  const float w = m_fRadius * Late(kTrailWidth);
  *a = CKVector3{m_vPosition.x + w * side.x, m_vPosition.y, m_vPosition.z + w * side.z};
  *b = CKVector3{m_vPosition.x - w * side.x, m_vPosition.y, m_vPosition.z - w * side.z};
  return true;
}

void CKHkHeroBall::SetTrail(bool on) {
  CTrailNodeFx* trail = TrailNode();
  TrailSource* source = trail ? trail->GetSource(0) : nullptr;
  if (source == nullptr) return;
  // A running trail is emptied before a new one begins; otherwise the ribbon would join the old
  // end to the new start.
  if (source->m_u8Flags & kTrailRecording) {
    source->m_u8Flags &= ~kTrailRecording;
    source->m_u8LiveLength = 0;
    trail->ResetTrail(0);
  }
  if (!on) return;
  CKVector3 a{}, b{};
  // Without end points the trail stays off, even though it was asked for.
  if (!TrailEndPoints(&a, &b)) return;
  source->m_PointA = a;
  source->m_PointB = b;
  source->m_u8Flags |= kTrailRecording;
  source->m_u8LiveLength = 0;
  trail->ResetTrail(0);
}

// Carries the ball's position, size and look over to its node and both trails. The axes are
// rebuilt only when the radius has left its start value or the caller forces it; otherwise the
// scale set by Respawn still fits.
void CKHkHeroBall::RefreshNode(bool forceMatrix) {
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    auto* node = static_cast<CSGMovable*>(m_pNode);
    const CKMatrix* current = node->GetModellingMatrix();
    if ((m_fRadius != m_fStartRadius || forceMatrix) && current) {
      CKVector3 right{current->right.x, current->right.y, current->right.z};
      CKVector3 up{current->up.x, current->up.y, current->up.z};
      CKVector3 at{current->at.x, current->at.y, current->at.z};
      float sRight = m_fRadius, sUp = m_fRadius, sAt = m_fRadius;
      if (m_u32Flags & kFlagDying) {
        CKVector3 forward = game::Scale(m_vDirection, -1.0f);
        if (NormalizeVector3(&forward) > 0.0f) {
          // A dying ball is turned so that its long axis points against its motion. If that lies
          // along the up axis no right axis exists and the old orientation stays.
          CKVector3 r = vec3::Cross(up, forward);
          if (NormalizeVector3(&r) > 0.0f) {
            at = forward;
            right = r;
            up = vec3::Cross(forward, right);
          }
        }
        const float dying = Late(kDyingTime);
        // Width and height shrink with the time left while the length stays, so the ball thins
        // out. The 0.0001 keeps the axes from becoming zero, since the next refresh must normalise
        // them to find their directions.
        const float shrink = (dying > 0.0f ? m_fLifeTimer / dying : 0.0f) + 0.0001f;
        sRight = sUp = shrink * m_fEndRadius;
        sAt = m_fEndRadius;
      }
      // The current axes carry the scale of the last frame; without this step the radii would
      // multiply up from frame to frame.
      NormalizeVector3(&right);
      NormalizeVector3(&up);
      NormalizeVector3(&at);
      CKMatrix m = *current;
      m.right = GfxV3d{right.x * sRight, right.y * sRight, right.z * sRight};
      m.up = GfxV3d{up.x * sUp, up.y * sUp, up.z * sUp};
      m.at = GfxV3d{at.x * sAt, at.y * sAt, at.z * sAt};
      m.pos = GfxV3d{m_vPosition.x, m_vPosition.y, m_vPosition.z};
      node->SetMatrix(&m);
    } else {
      game::PlaceNode(node, m_vPosition);
    }
  }
  if (m_pTrail) {
    game::PlaceNode(m_pTrail, m_vPosition);
    if (m_fTrailSizeFactor > 0.0f) {
      // The particle size follows the diameter: a factor of 0.5 and a radius of 0.4 give 0.4.
      const float size = m_fTrailSizeFactor * m_fRadius * 2.0f;
      m_pTrail->SetParticleSize(size, size);
    }
  }
  if (CTrailNodeFx* trail = TrailNode()) {
    TrailSource* source = trail->GetSource(0);
    CKVector3 a{}, b{};
    if (source && (source->m_u8Flags & kTrailRecording)) {
      if (TrailEndPoints(&a, &b)) {
        source->m_PointA = a;
        source->m_PointB = b;
      } else {
        // The ball has become too slow or turned vertical, so the recording ends here and is not
        // left hanging at its last points.
        SetTrail(false);
      }
    }
  }
}
