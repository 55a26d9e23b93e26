#include "game/mechanisms/hero_ball.h"

#include <cmath>

#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kBallLog = "mechanisms";
CKHkHeroBall* g_pFirstBall = nullptr;

bool ReadBallVector(CKStream* stream, CKVector3* v) {
  return stream->ReadValue(&v->x) && stream->ReadValue(&v->y) && stream->ReadValue(&v->z);
}

void BallVolumeActive(CKBoundingVolume* volume, bool on) {
  if (volume == nullptr) return;
  if (CKSrvCollision* collision = CKSrvCollision::Get()) {
    if (on) {
      collision->ActivateVolume(volume);
    } else {
      collision->DeactivateVolume(volume);
    }
  }
}

}  // namespace

CKHkHeroBall::CKHkHeroBall() {
  m_pNextBall = g_pFirstBall;
  g_pFirstBall = this;
}

CKHkHeroBall::~CKHkHeroBall() {
  for (CKHkHeroBall** link = &g_pFirstBall; *link != nullptr; link = &(*link)->m_pNextBall)
    if (*link == this) {
      *link = m_pNextBall;
      break;
    }
}

CKHkHeroBall* CKHkHeroBall::HeldBy(const CKHkHero* hero) {
  if (hero == nullptr) return nullptr;
  for (CKHkHeroBall* ball = g_pFirstBall; ball != nullptr; ball = ball->m_pNextBall)
    if (ball->GetHolder() == hero) return ball;
  return nullptr;
}

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkHeroBall::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadObjectRef(&m_pCursorData) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
            stream->ReadObjectRef(&m_pVolume) >= 4 && stream->ReadObjectRef(&m_pTrail) >= 4;
  for (CKBase*& ref : m_apEffectRefs) ok = ok && stream->ReadObjectRef(&ref) >= 4;
  ok = ok && stream->ReadValue(&m_au32TrailColours[0]) && stream->ReadValue(&m_au32TrailColours[1]) &&
       stream->ReadValue(&m_fTrailSizeFactor) && ReadBallVector(stream, &m_vSpawnPoint) &&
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
  m_fRadius = m_fStartRadius;
  return 1;
}

std::int32_t CKHkHeroBall::HandleMessage(std::uint16_t messageId, void* payload) {
  constexpr std::uint16_t kMsgLetGo = 0x940, kMsgRespawn = 0x996;
  if (messageId == kMsgLetGo) {
    if (payload != nullptr) static_cast<CKHkHero*>(payload)->DetachFromObject();
    return 0;
  }
  if (messageId == kMsgRespawn) {
    if (!(m_u32Flags & kFlagInPlay)) Respawn(nullptr);
    return 0;
  }
  return 1;
}

// ---- life cycle ------------------------------------------------------------------------------------------------

void CKHkHeroBall::OnRestart() {
  m_fRadius = m_fStartRadius;
  m_u32Flags &= ~(kFlagHeld | kFlagInFlight | kFlagParked | kFlagPushed);
  m_pHolder = nullptr;
  if (m_u32Flags & kLifeOwnerOff) return;
  if (m_u32Flags & kFlagSpawnInPlay) {
    Respawn(nullptr);
  } else {
    SetHidden(true);
  }
}

void CKHkHeroBall::Activate() {
  CKHkMeca::Activate();
  if (m_pVolume) m_pVolume->m_fRadius = 1.0f;
  if (m_u32Flags & kFlagSpawnInPlay) {
    Respawn(nullptr);
  } else {
    SetHidden(true);
  }
}

void CKHkHeroBall::Deactivate() {
  CKHkMeca::Deactivate();
  SetHidden(true);
}

void CKHkHeroBall::Respawn(const CKVector3* position) {
  m_vPosition = position ? *position : CKVector3{m_vSpawnPoint.x, m_vSpawnPoint.y + m_fStartRadius, m_vSpawnPoint.z};
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  m_vLaunch = m_vVelocity;
  m_fRadius = m_fStartRadius;
  if (m_pVolume) m_pVolume->m_fRadius = m_fRadius > 0.0f ? m_fRadius : 0.001f;
  SetHidden(false);
  m_u32Flags &= ~(kFlagHeld | kFlagInFlight | kFlagParked | kFlagPushed | kFlagFuseLit | kFlagWallContact);
  m_pHolder = nullptr;
  m_pLastThrower = nullptr;
  m_bOnGround = false;
  m_fNoGroundTimer = 0.0f;
  m_fLifeTimer = m_fLifeTime;
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) {
    CKMatrix m{};
    m.right = GfxV3d{m_fRadius, 0.0f, 0.0f};
    m.up = GfxV3d{0.0f, m_fRadius, 0.0f};
    m.at = GfxV3d{0.0f, 0.0f, m_fRadius};
    m.pos = GfxV3d{m_vPosition.x, m_vPosition.y, m_vPosition.z};
    static_cast<CSGMovable*>(m_pNode)->SetMatrix(&m);
  }
}

void CKHkHeroBall::SetHidden(bool hidden) {
  m_u32Flags = hidden ? (m_u32Flags & ~kFlagInPlay) : (m_u32Flags | kFlagInPlay);
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(hidden);
  if (m_pTrail) m_pTrail->SetEmitting(!hidden);
  BallVolumeActive(m_pVolume, !hidden);
  if (!hidden) return;
  m_vPosition = m_vSpawnPoint;
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  m_u32Flags &= ~(kFlagHeld | kFlagInFlight | kFlagPushed);
  m_pHolder = nullptr;
  RefreshNode();
}

void CKHkHeroBall::SetParked(bool parked) {
  m_u32Flags = parked ? (m_u32Flags | kFlagParked) : (m_u32Flags & ~kFlagParked);
  if (m_u32Flags & kFlagHeld) {
    m_u32Flags &= ~kFlagHeld;
    m_pHolder = nullptr;
  }
}

void CKHkHeroBall::Push(const CKVector3& direction, float strength) {
  m_u32Flags |= kFlagPushed;
  m_vLaunch = game::Scale(direction, strength);
}

bool CKHkHeroBall::GetWallContact(CKVector3* point, CKVector3* normal) const {
  if (!(m_u32Flags & kFlagWallContact)) return false;
  if (point) *point = m_vWallPoint;
  if (normal) *normal = m_vWallNormal;
  return true;
}

void CKHkHeroBall::Burst() {
  m_fLifeTimer = 0.0f;  // its life is over: a derived ball sees it end
  // The burst effect, a particle node here, puffs once where the ball was.
  CKBase* effect = m_apEffectRefs[kEffectBurst];
  if (effect && effect->IsKindOf(CParticlesNodeFx::kTypeId)) {
    auto* puff = static_cast<CParticlesNodeFx*>(effect);
    game::PlaceNode(puff, m_vPosition);
    puff->SetFrozen(false);
    puff->EmitOnce();
  }
  SetHidden(true);
}

void CKHkHeroBall::TakeInHand(CKHkHero* hero) {
  if (hero == nullptr) return;
  m_pHolder = hero;
  m_u32Flags = (m_u32Flags | kFlagHeld) & ~(kFlagInFlight | kFlagPushed);
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  m_bOnGround = false;
  FollowHolder();
}

CKVector3 CKHkHeroBall::ThrowDirection(const CKVector3& facing, std::uint32_t kind) const {
  const float angle = GetThrowAngle(kind) * game::kRadiansPerDegree;
  const CKVector3 flat = game::HorizontalDirection(facing);
  return CKVector3{flat.x * std::cos(angle), std::sin(angle), flat.z * std::cos(angle)};
}

// ---- the frame -------------------------------------------------------------------------------------------------

void CKHkHeroBall::Update(CKClock* frame) {
  if (!(m_u32Flags & kFlagInPlay)) return;
  if (m_u32Flags & kFlagParked) {
    RefreshNode();
    return;
  }
  m_u32Flags &= ~kFlagWallContact;
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  if (m_fLifeTimer > 0.0f) {
    m_fLifeTimer -= dt;
    if (m_fLifeTimer <= 0.0f) {
      m_fLifeTimer = 0.0f;
      Burst();
      return;
    }
  }
  Simulate(dt);
  RefreshNode();
}

void CKHkHeroBall::Simulate(float dt) {
  if (m_u32Flags & kFlagPushed) {
    m_pLastThrower = GetHolder();
    m_u32Flags = (m_u32Flags & ~(kFlagPushed | kFlagHeld)) | kFlagInFlight;
    m_pHolder = nullptr;
    m_vVelocity = m_vLaunch;
    m_bOnGround = false;
  }
  if (m_u32Flags & kFlagHeld) {
    FollowHolder();
    // A hero who leads himself throws with his action control.
    if (m_pHolder && m_pHolder->IsLeader() && !m_pHolder->IsObjectSteeringHero() && m_pHolder->IsActionControlPressed())
      Push(ThrowDirection(*m_pHolder->GetFacingDirection(), 0), GetThrowSpeed(0));
    return;
  }
  if (!m_bOnGround) Fly(dt);
  if (!(m_u32Flags & kFlagInPlay)) return;  // burst in its fall
  if (!(m_u32Flags & kFlagInFlight)) LookForHolder();
}

void CKHkHeroBall::FollowHolder() {
  if (m_pHolder == nullptr) return;
  const CKVector3* at = m_pHolder->GetPosition();
  if (at) m_vPosition = CKVector3{at->x, at->y + kCarryHeight + m_fRadius, at->z};
}

void CKHkHeroBall::LookForHolder() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return;
  CKBase* group = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  if (group == nullptr || !group->IsKindOf(CKGrpHero::kTypeId)) return;
  auto* team = static_cast<CKGrpHero*>(group);
  for (std::uint8_t i = 0; i < team->GetHeroCount(); ++i) {
    CKHkHero* hero = team->GetHero(i);
    if (hero == nullptr || hero == m_pLastThrower || HeldBy(hero) != nullptr) continue;
    // A player's hero or one an object leads (the computer's): a follower walking behind its
    // leader takes nothing up, nor does a hero out of play.
    if ((!hero->IsLeader() && !hero->IsAttached()) || hero->IsDisabled()) continue;
    const CKVector3* at = hero->GetPosition();
    if (at == nullptr || (hero->m_u32Flags & kLifeFrozen)) continue;
    const CKVector3 d = game::Sub(m_vPosition, *at);
    const float reach = m_fRadius + hero->GetRadius() + GetPickUpReach();
    if (game::HorizontalLength(d) <= reach && d.y > -m_fRadius && d.y < kCarryHeight + m_fRadius) {
      TakeInHand(hero);
      return;
    }
  }
}

void CKHkHeroBall::Fly(float dt) {
  m_vVelocity.y -= GetGravity() * dt;
  const CKVector3 move = game::Scale(m_vVelocity, dt);
  CKVector3 next = game::Add(m_vPosition, move);
  CKSrvCollision* collision = CKSrvCollision::Get();
  if (collision && (move.x != 0.0f || move.z != 0.0f)) {
    CKCollisionRay ray;
    ray.m_vOrigin = CKVector3{m_vPosition.x, m_vPosition.y - m_fRadius, m_vPosition.z};
    ray.m_vMotion = move;
    CKSweepHit hit;
    if (collision->SweepPoint(&ray, 2.0f * m_fRadius, &hit, nullptr, nullptr, true) != kSweepFree) {
      next = game::Add(next, hit.m_vCorrection);
      m_u32Flags |= kFlagWallContact;
      m_vWallPoint = next;
      m_vWallNormal = hit.m_vNormal;
      // The horizontal speed bounces off the wall, slowed by the restitution.
      const float into = m_vVelocity.x * hit.m_vNormal.x + m_vVelocity.z * hit.m_vNormal.z;
      const float keep = Tuning(kItemRestitution);
      m_vVelocity.x = (m_vVelocity.x - 2.0f * into * hit.m_vNormal.x) * keep;
      m_vVelocity.z = (m_vVelocity.z - 2.0f * into * hit.m_vNormal.z) * keep;
    }
  }
  m_vPosition = next;
  CKGroundProbe probe;
  probe.m_fNearHeight = m_fRadius;
  probe.m_fFarHeight = m_fRadius;
  CKGroundContact contact;
  CKVector3 ground{m_vPosition.x, m_vPosition.y - m_fRadius, m_vPosition.z};
  const bool below = game::FindGroundBelow(&contact, &ground, &probe);
  // No ground under the ball at all (off the level's floors): it bursts once that has lasted
  // kNoGroundTime, rather than falling for ever.
  if (collision && contact.m_u32State == kGroundNone) {
    m_fNoGroundTimer += dt;
    if (m_fNoGroundTimer > kNoGroundTime) {
      PC_LOG(Info, kBallLog, "hero ball: no ground below (%.2f, %.2f, %.2f); burst", static_cast<double>(m_vPosition.x),
             static_cast<double>(m_vPosition.y), static_cast<double>(m_vPosition.z));
      Burst();
    }
    return;
  }
  m_fNoGroundTimer = 0.0f;
  if (m_vVelocity.y > 0.0f || !below) return;
  const float floor = ground.y + 0.01f;
  if (m_vPosition.y - m_fRadius > floor) return;
  m_vPosition.y = floor + m_fRadius;
  m_vVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  m_bOnGround = true;
  m_pLastThrower = nullptr;
  m_u32Flags = (m_u32Flags & ~kFlagInFlight) | kFlagFuseLit;
}

void CKHkHeroBall::RefreshNode() {
  if (m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId)) game::PlaceNode(static_cast<CSGMovable*>(m_pNode), m_vPosition);
  // The trail's emitter goes with the ball.
  if (m_pTrail) game::PlaceNode(m_pTrail, m_vPosition);
}
