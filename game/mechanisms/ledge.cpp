/*
 * Makes a ledge shake and then fall once a hero is on it. Update is the hub: on a whole ledge a
 * hero of the mask, or the shake message, sets m_fShakeTimer, and while that is positive the node
 * swings and sound, effect and rumble run until Fall. The ledge node's frozen bit is the record of
 * the fallen state, and ResetState sets it. In the fallen branch the respawn timer counts towards
 * the return, and a negative value holds the ledge away. StopShaking, Fall and Deactivate give the
 * borrowed effect node and vibration back.
 */
#include "game/mechanisms/ledge.h"

#include <algorithm>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "fx/fx_node.h"
#include "fx/fx_service.h"
#include "fx/particles_effect.h"
#include "game/common/node_alpha.h"
#include "game/enemies/projectile.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "input_logic/input.h"
#include "input_logic/vibration.h"
#include "physics/collision/collision_object.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kLedgeLog = "meca";

// Both casts wait for a type check, because the pointers arrive as base types. Null means there is
// no hero team, which IsHeroOnLedge takes as an empty ledge.
CKGrpHero* LedgeHeroTeam() {
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return nullptr;
  CKBase* group = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
  return group && group->IsKindOf(CKGrpHero::kTypeId) ? static_cast<CKGrpHero*>(group) : nullptr;
}

CKInput* LedgeInput() { return g_pYellowPages ? g_pYellowPages->m_pInput : nullptr; }

// A particles effect started with these options hangs on `target` with an identity placement.
void LedgeSetUpEffect(CKFxData* data, std::uint8_t options, CKObject* target) {
  // Effect data of another kind is left as loaded; the callers still hand it to the effect
  // service.
  if (data == nullptr || !data->IsKindOf(CKParticlesEffectFxData::kTypeId)) return;
  auto* particles = static_cast<CKParticlesEffectFxData*>(data);
  particles->AddOptions(options);
  particles->SetTarget(target);
  CKMatrix identity;
  MatrixSetIdentity(&identity);
  particles->SetPlacement(identity);
}

std::uint32_t g_u32LedgeCount = 0;

}  // namespace

CKHkLedge::CKHkLedge() : m_u32LogIndex(g_u32LedgeCount++) {}

// ---- record ----------------------------------------------------------------------------------------------------

std::int32_t CKHkLedge::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  bool ok = stream->ReadValue(&m_fSwingAcceleration) && stream->ReadValue(&m_fSwingSpeed) &&
            stream->ReadValue(&m_fAmplitude) && stream->ReadValue(&m_fShakeDuration) &&
            stream->ReadValue(&m_fRespawnDelay);
  // Once a read has failed, ok stops the later ones, so the position logged below is where the
  // record broke off.
  for (float& offset : m_afDebrisOffsets) ok = ok && stream->ReadValue(&offset);
  ok = ok && stream->ReadValue(&m_u8HeroMask) && stream->ReadObjectRef(&m_pLedgeNode) >= 4 &&
       stream->ReadObjectRef(&m_pMesh) >= 4 && stream->ReadObjectRef(&m_pSounds) >= 4 &&
       stream->ReadObjectRef(&m_pFallEffect) >= 4 && stream->ReadObjectRef(&m_pShakeEffect) >= 4;
  for (CKProjectileAccessor*& debris : m_apDebris) ok = ok && stream->ReadObjectRef(&debris) >= 4;
  ok = ok && stream->ReadObjectRef(&m_pVibration) >= 4 && stream->ReadObjectRef(&m_pSpeech) >= 4 &&
       m_FallList.Load(stream, mode) == 1;
  if (!ok) {
    PC_LOG(Error, kLedgeLog, "ledge: record ends early at %d", stream->Tell());
    return 0;
  }
  return 1;
}

void CKHkLedge::ReleaseData() {
  CKHkMeca::Clear();
  m_FallList.Clear();
}

// ---- messages, toggle, sounds ----------------------------------------------------------------------------------

std::int32_t CKHkLedge::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // A shake message during a countdown or after the fall changes nothing but is still answered
  // with 0. With kFlagCancelWhenLeft set, the next Update that finds no hero on the ledge zeroes
  // the timer again.
  if (messageId != kMsgShake) return 1;
  // The swing target stays 0: the ledge shakes and counts down without bobbing.
  if (m_fShakeTimer == 0.0f && !IsFallen()) m_fShakeTimer = m_fShakeDuration;
  return 0;
}

void CKHkLedge::Toggle(bool on) {
  m_u8SwitchedOn = on ? 1 : 0;
  // A whole ledge does not fall by being switched on: its next Update puts this timer back to 0,
  // and m_u8SwitchedOn is only read by Activate and OnRestart.
  m_fRespawnTimer = on ? -1.0f : 0.0f;
}

void CKHkLedge::AttachSounds(CKObject* object) {
  (void)object;
  CSGMovable* node = m_pNode && m_pNode->IsKindOf(CSGMovable::kTypeId) ? static_cast<CSGMovable*>(m_pNode) : nullptr;
  for (const std::uint32_t index : {kSoundFall, kSoundShake})
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(index) : nullptr) sound->AttachTo(node);
}

// ---- state -----------------------------------------------------------------------------------------------------

bool CKHkLedge::IsFallen() const { return m_pLedgeNode != nullptr && m_pLedgeNode->IsFrozen(); }

void CKHkLedge::ResetState(bool fallen) {
  m_Swing = CKAccelRamp{0.0f, m_fSwingSpeed, 0.0f, m_fSwingAcceleration, 0.0f};
  m_fShakeTimer = 0.0f;
  m_fRespawnTimer = 0.0f;
  // When the ledge comes back, Update overwrites this with the first fade step.
  m_u8Alpha = 255;
  // IsFallen reads this bit back, so a ledge without a node never counts as fallen.
  if (m_pLedgeNode) m_pLedgeNode->SetFrozen(fallen);
  if (m_pMesh) m_pMesh->SetActive(!fallen);
}

void CKHkLedge::Activate() {
  CKHkMeca::Activate();
  ResetState(m_u8SwitchedOn != 0);
  // Must follow ResetState, which has just set the timer to 0; the other way round a switched-on
  // ledge would count towards its return.
  if (m_u8SwitchedOn) m_fRespawnTimer = -1.0f;
  SetLedgeHeight(0.0f);
  if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId)) static_cast<CSGLeaf*>(m_pNode)->SetFrozen(false);
  // Whatever was held belongs to the last level run: forgotten, not given back.
  m_pShakeNode = nullptr;
  if (m_pVibration) m_pVibration->m_pOwner = nullptr;
}

void CKHkLedge::OnRestart() {
  if (m_u32Flags & kLifeOwnerOff) return;
  ResetState(m_u8SwitchedOn != 0);
  if (m_u8SwitchedOn) m_fRespawnTimer = -1.0f;
}

void CKHkLedge::Deactivate() {
  CKHkMeca::Deactivate();
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundShake) : nullptr) sound->Stop(false);
  // The frozen bit is not touched here, so a whole ledge gets its mesh back only through the
  // ResetState call in Activate or OnRestart.
  if (m_pMesh) m_pMesh->SetActive(false);
  ReleaseShakeNode();
  StopVibration();
}

bool CKHkLedge::IsHeroOnLedge() const {
  CKGrpHero* team = LedgeHeroTeam();
  if (team == nullptr || m_pMesh == nullptr) return false;
  // The test sees the value before the decrement: with three heroes the body runs for 2, 1 and 0,
  // and with none it does not run.
  for (std::uint8_t i = team->GetHeroCount(); i-- > 0;) {
    // The mask has eight bits, one per hero index: a mask of 5 admits heroes 0 and 2. Higher
    // indices can never match.
    if (i >= 8 || !(m_u8HeroMask & (1u << i))) continue;
    const CKHkHero* hero = team->GetHero(i);
    if (hero == nullptr) continue;
    if (hero->GetHangingObject() == m_pMesh) return true;
    if ((m_u32Flags & kFlagStandingCounts) && hero->GetSupportingObject() == m_pMesh) return true;
  }
  return false;
}

void CKHkLedge::StartVibration() {
  // A ledge without a vibration shakes without a rumble.
  if (m_pVibration == nullptr || m_pVibration->m_pOwner != nullptr) return;
  m_pVibration->m_u8Mode = CKVibrationData::kTimed;
  m_pVibration->m_fDuration = kVibrationTime;
  m_pVibration->m_pOwner = this;
  if (CKInput* input = LedgeInput()) input->StartVibration(m_pVibration);
}

void CKHkLedge::StopVibration() {
  if (m_pVibration == nullptr || m_pVibration->m_pOwner == nullptr) return;
  m_pVibration->m_u8Mode = CKVibrationData::kTimed;
  m_pVibration->m_fDuration = kVibrationTime;
  if (CKInput* input = LedgeInput()) input->StopVibration(this, m_pVibration->m_u8Key);
  m_pVibration->m_pOwner = nullptr;
}

void CKHkLedge::ReleaseShakeNode() {
  if (m_pShakeNode == nullptr) return;
  m_pShakeNode->StopAndRelease(this);
  // Update takes null as the sign that the next countdown has to start a new effect.
  m_pShakeNode = nullptr;
}

// Update calls this on each frame without a shake, so it has to bear being repeated; the two
// helpers return early when nothing is held.
void CKHkLedge::StopShaking() {
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundShake) : nullptr) sound->Stop(false);
  ReleaseShakeNode();
  StopVibration();
}

void CKHkLedge::SetLedgeHeight(float y) {
  const CKMatrix* modelling = m_pLedgeNode ? m_pLedgeNode->GetModellingMatrix() : nullptr;
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  // The whole position is replaced, not just the height: an x or z offset in the node's modelling
  // matrix is lost, while its rotation stays.
  const CKVector3 position{0.0f, y, 0.0f};
  SetMatrixPos(&matrix, &position);
  m_pLedgeNode->SetMatrix(&matrix);
}

// ---- the frame -------------------------------------------------------------------------------------------------

void CKHkLedge::Update(CKClock* frame) {
  const float dt = frame ? frame->GetStep(0) : 0.0f;
  // Truncated to whole alpha steps: a frame of 1/30 s gives 3.33, so 3, and a fade that begins at
  // 3 reaches 255 after 84 more frames.
  const auto fadeStep = static_cast<std::int32_t>(dt * 100.0f);
  if (IsFallen()) {
    if (m_fRespawnDelay != 0.0f && m_fRespawnTimer >= 0.0f) {
      m_fRespawnTimer += dt;
      if (m_fRespawnTimer > m_fRespawnDelay) {
        ResetState(false);
        // ResetState has just made the ledge opaque; this starts the fade from the first step
        // instead. The clamp keeps a very long frame inside the byte.
        m_u8Alpha = static_cast<std::uint8_t>(std::clamp(fadeStep, 0, 255));
        game::SetNodeAlpha(m_pLedgeNode, m_u8Alpha, false);
        PC_LOG(Info, kLedgeLog, "ledge %u: back", m_u32LogIndex);
      }
    }
    // Fall leaves the shaking loop playing, and this call on the next frame is what silences it.
    StopShaking();
    return;
  }
  if (m_u8Alpha != 255) {
    // The sum is made in 32 bits so that it cannot wrap: 254 + 3 is held at 255 instead of
    // becoming 1.
    m_u8Alpha = static_cast<std::uint8_t>(std::min(static_cast<std::int32_t>(m_u8Alpha) + fadeStep, 255));
    game::SetNodeAlpha(m_pLedgeNode, m_u8Alpha, false);
  }
  m_fRespawnTimer = 0.0f;

  // Without kFlagCancelWhenLeft a running countdown needs no hero test, as it goes on to the fall
  // whoever leaves. With the flag the test is made on each whole frame.
  if ((m_u32Flags & kFlagCancelWhenLeft) || m_fShakeTimer == 0.0f) {
    if (IsHeroOnLedge()) {
      if (m_fShakeTimer == 0.0f) {
        // The first swing goes down; the limits below then turn it round.
        m_Swing.m_fTarget = -m_fAmplitude;
        m_fShakeTimer = m_fShakeDuration;
      }
    } else if (m_u32Flags & kFlagCancelWhenLeft) {
      m_fShakeTimer = 0.0f;
    }
  }

  if (m_fShakeTimer > 0.0f) {
    // Tried again on each shaking frame until the service has given a node.
    if (m_pShakeNode == nullptr) StartShakeEffect();
    if (IsHeroOnLedge()) {
      StartVibration();
    } else {
      StopVibration();
    }
    m_fShakeTimer -= dt;
    m_Swing.Step(dt);
    // At either limit the value is clamped and the target flips. With an amplitude of 0.1 the
    // swing runs from 0 to -0.1, then to 0.1, and so on until the countdown ends.
    if (m_Swing.m_fValue >= m_fAmplitude) {
      m_Swing.m_fValue = m_fAmplitude;
      m_Swing.m_fTarget = -m_fAmplitude;
    } else if (m_Swing.m_fValue <= -m_fAmplitude) {
      m_Swing.m_fValue = -m_fAmplitude;
      m_Swing.m_fTarget = m_fAmplitude;
    }
    SetLedgeHeight(m_Swing.m_fValue);
    if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundShake) : nullptr; sound && !sound->IsPlaying()) {
      sound->SetLoop(true);
      sound->Play(0.0f);
    }
    // Fall zeroes the timer through ResetState, so one countdown leads to one fall.
    if (m_fShakeTimer <= 0.0f) Fall();
  } else {
    StopShaking();
  }
  RefreshCollision();
}

void CKHkLedge::StartShakeEffect() {
  if (m_pShakeEffect == nullptr) return;
  LedgeSetUpEffect(m_pShakeEffect, kParticlesFxAttach, m_pLedgeNode);
  if (CKSrvFx* fx = CKSrvFx::Get()) m_pShakeNode = fx->TakeFree(m_pShakeEffect, this);
}

void CKHkLedge::Fall() {
  // Done first, so that the speech and the event list below start with the ledge already fallen
  // and its timers cleared.
  ResetState(true);
  ReleaseShakeNode();
  StopVibration();
  if (m_pFallEffect != nullptr) {
    // This effect is requested and not kept, unlike the shake effect, whose node is held so that
    // it can be stopped.
    LedgeSetUpEffect(m_pFallEffect, kParticlesFxAttach | kParticlesFxOneLife, m_pNode);
    if (CKSrvFx* fx = CKSrvFx::Get()) fx->RequestFx(m_pFallEffect, this);
  }
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundFall) : nullptr) sound->Play(0.0f);
  const CKMatrix* world = m_pLedgeNode ? m_pLedgeNode->GetWorldMatrix() : nullptr;
  std::uint32_t dropped = 0;
  for (std::uint32_t k = 0; k < 3; ++k) {
    CKProjectileType* type = m_apDebris[k] ? m_apDebris[k]->GetProjectileType() : nullptr;
    // An empty debris slot is skipped, and without a world matrix nothing is dropped, but the rest
    // of the fall still takes place.
    if (type == nullptr || world == nullptr) continue;
    const float s = m_afDebrisOffsets[k];
    // The offset runs along the node's right axis: with the node at (10, 2, 4), right (0, 0, 1)
    // and an offset of 0.5, the debris starts at (10, 2, 4.5).
    const CKVector3 start{world->pos.x + s * world->right.x, world->pos.y + s * world->right.y,
                          world->pos.z + s * world->right.z};
    if (type->Launch(start, CKVector3{0.0f, -1.0f, 0.0f}, 0.0f, this, world)) ++dropped;
  }
  PC_LOG(Debug, kLedgeLog, "ledge %u: %u debris dropped", m_u32LogIndex, dropped);
  if (m_pSpeech) m_pSpeech->Launch(0);
  m_FallList.Fire(this);
  PC_LOG(Info, kLedgeLog, "ledge %u: fell", m_u32LogIndex);
}

void CKHkLedge::RefreshCollision() {
  // The moved flag limits the work to one pass until something clears it.
  if (m_pMesh == nullptr || (m_pMesh->m_u16Flags & kCollisionMoved)) return;
  // A ledge hung straight under its sector's root does not move: its mesh stays where it was loaded.
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  CKSector* sector = level ? level->GetSector(static_cast<std::int32_t>(m_u32Owner)) : nullptr;
  const CKObject* root = sector ? sector->GetSceneRoot() : nullptr;
  const CSGLeaf* node = m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(m_pNode) : nullptr;
  if (node != nullptr && root != nullptr && static_cast<const CKObject*>(node->GetParent()) == root) return;
  // An inactive mesh does not follow its node but is still marked as moved.
  if (m_pMesh->m_u16Flags & kCollisionActive) {
    m_pMesh->FollowNode();
  }
  m_pMesh->m_u16Flags |= kCollisionMoved;
}
