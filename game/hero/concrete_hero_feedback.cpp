// The game hero's feedback: its particle and accessory nodes, trails, action
// sounds, the blow, hurt, charge, slam, air-catch and parry-line effects, the
// aim marker, the compass request, the combination counter's frame step, its
// shadows and the choice of the camera.

#include <cmath>
#include <initializer_list>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/lightning_object.h"
#include "fx/target_cursor.h"
#include "fx/input_icon.h"
#include "game/common/game_utils.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_zq_hero.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/vibration.h"
#include "game/mechanisms/compass.h"
#include "game/mechanisms/enemy_target.h"
#include "game/mechanisms/level_potion.h"
#include "game/mechanisms/push_stack.h"
#include "game/mechanisms/push_obstacle.h"
#include "platform/os/log.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/viewport.h"

using namespace heroflag;

namespace {

constexpr TypeId kTypePushStackFb = CKHkPushStack::kTypeId, kTypePushObstacleFb = CKHkPushObstacle::kTypeId;
constexpr std::uint32_t kTeamFightingFb = 1u << 10;

bool IsCompetitionTeamFb(const CKGrpHero* team) {
  return team && team->IsKindOf(CKGrpZqHero::kTypeId) && static_cast<const CKGrpZqHero*>(team)->IsCompetitionTeam();
}

// An effect of the data started for the hero at a point (explosions are set off there).
CKNodeFx* StartEffectAt(CKObject* data, CKObject* owner, const CKVector3& point) {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr || data == nullptr || !data->IsKindOf(CKFxData::kTypeId)) return nullptr;
  CKNodeFx* node = fx->TakeFree(static_cast<CKFxData*>(data), owner);
  if (node && node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* explosion = static_cast<CKExplosionNodeFx*>(node);
    explosion->SetPosition(point, owner);
    explosion->Detonate(owner, 0, nullptr);
    explosion->Release(owner);  // it plays on by itself
  }
  return node;
}

constexpr std::uint32_t kParticlesShown = 1u << 10;

// A particle node of the hero switched on (shown, emitting) or off; anything else is left alone.
CParticlesNodeFx* ParticlesOf(CKObject* node) {
  return node && node->IsKindOf(CParticlesNodeFx::kTypeId) ? static_cast<CParticlesNodeFx*>(node) : nullptr;
}
void SwitchParticles(CKObject* node, bool on, std::uint32_t extra = 0) {
  CParticlesNodeFx* particles = ParticlesOf(node);
  if (particles == nullptr) return;
  const bool shown = (particles->GetFlags() & kParticlesShown) != 0;
  if (shown == on && extra == 0) return;
  particles->SetFlags(on ? (particles->GetFlags() | kParticlesShown | extra) : (particles->GetFlags() & ~kParticlesShown));
  particles->SetEmitting(on);
}

// An accessory node switched on or off: shown (scene flag bit 10), and emitting when it is a
// particle node; other objects are left alone.
void SwitchAccessory(CKObject* node, bool on) {
  if (ParticlesOf(node)) {
    SwitchParticles(node, on);
    return;
  }
  if (node == nullptr || !node->IsKindOf(CKSceneNodeFx::kTypeId)) return;
  auto* fx = static_cast<CKSceneNodeFx*>(node);
  fx->SetFlags(on ? (fx->GetFlags() | kParticlesShown) : (fx->GetFlags() & ~kParticlesShown));
}

bool InList(std::uint16_t a, std::initializer_list<std::uint16_t> list) {
  for (std::uint16_t n : list)
    if (a == n) return true;
  return false;
}

constexpr std::uint32_t kFloatParryLength = 9, kFloatParryHeight = 10, kFloatCallThresholdFb = 28;
constexpr std::uint32_t kAngleParryLine = 5;
constexpr float kPiFb = 3.14159265358979f;

}  // namespace

bool CKHkZqHero::IsLevelPotionActive() const {
  IKCommonGameManager* manager = HeroGameManager();
  if (manager == nullptr || !manager->IsKindOf(CKZqGameManager::kTypeId)) return false;
  CKBase* potions = static_cast<CKZqGameManager*>(manager)->m_pLevelPotions;
  return potions && potions->IsKindOf(CKGrpZqLevelPotion::kTypeId) && static_cast<CKGrpZqLevelPotion*>(potions)->IsActive();
}

// ---------------------------------------------------------------- the camera

void CKHkZqHero::ChooseCamera() {
  if (m_team == nullptr || m_team->GetCurrentHero() != this) return;
  // The camera index: the twister's, a fight's (one leader or two), else by kind.
  std::uint32_t index;
  if (m_actionCode == 27 || m_actionCode == 28)
    index = 6;
  else if (m_team->GetTeamFlags() & kTeamFightingFb)
    index = m_team->GetLeaderCount() == 1 ? 3 : 5;
  else
    index = m_kind == 0 ? 0 : 4;
  // Asked of the camera service only when the choice changes, so the level's own selection stands
  // between changes.
  const bool changed = index != m_cameraIndex;
  m_cameraIndex = static_cast<std::uint8_t>(index);
  CKSrvCamera* camera = CKSrvCamera::Get();
  if (camera == nullptr) return;
  // Push: the target node's world matrix is left alone; written only when it changes.
  const bool push = (W(2) & Bit(22)) || (IsAttached() && m_attachedObject &&
                                          (m_attachedObject->IsKindOf(kTypePushStackFb) ||
                                           m_attachedObject->IsKindOf(kTypePushObstacleFb)));
  const bool pushing = (camera->m_u32Flags & CKSrvCamera::kFlagKeepTargetMatrix) != 0;
  if (push != pushing) camera->m_u32Flags ^= CKSrvCamera::kFlagKeepTargetMatrix;
  // The camera service switches only to an index it has.
  if (!changed || index == camera->m_u32SectorMode || index >= camera->m_SectorLists.size()) return;
  if (IKCommonGameManager* manager = HeroGameManager()) manager->SelectCamera(index);
}

// ---------------------------------------------------------------- blow effects

CKNodeFx* CKHkZqHero::SpawnBlowEffect(std::uint32_t index, const CKVector3& position, bool vibrationOff) {
  if (index >= kBlowEffects) return nullptr;
  if (index != 5) {
    if (IsLevelPotionActive())
      index += 2;
    else if (IsPowered())
      index += 1;
    // Six strengths: a raised index stops at the strongest.
    if (index > 5) index = 5;
  }
  m_lastBlowIndex = static_cast<std::int32_t>(index);
  CKObject* data = m_blowFxData[index];
  if (data == nullptr || !data->IsKindOf(CKFxData::kTypeId)) return nullptr;
  if (data->IsKindOf(CKExplosionFxData::kTypeId)) {
    // The attack type goes to the blast's damaging wave, the pad to its vibration.
    auto* explosion = static_cast<CKExplosionFxData*>(data);
    explosion->SetShockWaveHitValue(index + 28);
    if (CKVibrationData* vibration = explosion->m_pVibration)
      vibration->m_u8Pad = vibrationOff ? 255 : (!IsLeader() ? 254 : m_playerSlot);
  }
  CKSrvFx* fx = CKSrvFx::Get();
  CKNodeFx* node = fx ? fx->TakeFree(static_cast<CKFxData*>(data), this) : nullptr;
  if (node && node->IsKindOf(CKExplosionNodeFx::kTypeId)) {
    auto* blast = static_cast<CKExplosionNodeFx*>(node);
    blast->SetPosition(position, this);
    blast->SetDamageSource(this, this);
    blast->Detonate(this, 0, nullptr);
    blast->Release(this);  // it plays on by itself
  }
  return node;
}

// ---------------------------------------------------------------- particle nodes

void CKHkZqHero::EffectStep1(CKClock* frame) {
  (void)frame;
  const bool big = m_kind == 0 || m_kind == 1 || m_kind == 3;
  if (big) {
    // 1. The leader's aura (node 2).
    const bool aura = ((W(1) & Bit(16)) && IsLeader() && !(W(0) & Bit(12)) && !(W(4) & Bit(6))) || (W(4) & Bit(29));
    SwitchParticles(EffectNodeAt(2), aura, aura ? 0x200u : 0u);
    // 2. Touching a mechanism: node 5 at the contact point.
    if ((W(0) & kW0TouchedReporter) && m_touchedObject && m_touchedObject->IsKindOf(3458)) {
      if (CParticlesNodeFx* node = ParticlesOf(EffectNodeAt(5))) {
        game::PlaceNode(node, m_lastReportPoint);
        SwitchParticles(node, true);
      }
    }
  }
  // 3. Running on dry ground (kind 2: node 2).
  SwitchParticles(EffectNodeAt(m_kind == 2 ? 2 : 6),
                  m_speedClass == 3 && !IsAirborne() && !(W(1) & kW1InWater));
  if (!big) return;
  // 4. A power level started (node 7) or ended (node 8) this frame.
  const bool before = (m_actionFlags & (1u << 7)) != 0, now = IsPowered();
  if (!before && now) SwitchParticles(EffectNodeAt(7), true);
  if (before && !now) SwitchParticles(EffectNodeAt(8), true);
  // 5. The power levels' trails: while on, hot spots 2 and 3 add their world positions to the
  // node's points (the node takes at most 64).
  for (const std::uint32_t n : {9u, 10u}) {
    const bool on = (m_actionFlags & (1u << (n == 9 ? 5 : 6))) != 0;
    SwitchParticles(EffectNodeAt(n), on);
    CParticlesNodeFx* trail = on ? ParticlesOf(EffectNodeAt(n)) : nullptr;
    for (std::uint8_t spot = 2; trail && spot <= 3; ++spot) {
      CKVector3 point;
      if (CSGHotSpot* hotSpot = GetHotSpot(spot); hotSpot && hotSpot->GetWorldPosition(&point)) trail->AddEmitPoint(&point);
    }
  }
  // 6. The twister's spin (kinds 0 and 1).
  if (m_kind != 3) {
    SwitchParticles(EffectNodeAt(11), m_currentAnim == 55);
    SwitchParticles(EffectNodeAt(12), m_currentAnim == 55);
  }
}

// ---------------------------------------------------------------- accessory nodes

void CKHkZqHero::EffectStep2(CKClock* frame) {
  (void)frame;
  if (!(W(0) & kW0AnimationStarted)) return;
  const std::uint16_t a = m_currentAnim;
  const bool running = m_speedClass == 3;
  if (m_kind == 2) {
    SwitchAccessory(ListedNode(1), running);
    return;
  }
  const bool zero = m_kind == 0;
  SwitchAccessory(ListedNode(0), InList(a, {35, 44}) || (zero && a == 53));
  SwitchAccessory(ListedNode(1), InList(a, {34, 36}) || (zero && (a == 37 || a == 53)));
  SwitchAccessory(ListedNode(2), running);
  SwitchAccessory(ListedNode(3), InList(a, {39, 41}));
  SwitchAccessory(ListedNode(4), InList(a, {45, 48}));
}

void CKHkZqHero::OnFreeze() {
  switch (m_kind) {
    case 0:
    case 1:
      for (std::uint32_t n : {6u, 11u, 12u}) SwitchParticles(EffectNodeAt(n), false);
      break;
    case 3: SwitchParticles(EffectNodeAt(6), false); break;
    default: SwitchParticles(EffectNodeAt(2), false); break;
  }
  if (m_kind == 2)
    SwitchAccessory(ListedNode(1), false);
  else
    for (std::uint32_t n = 0; n < 5; ++n) SwitchAccessory(ListedNode(n), false);
  if (m_teamIndex <= 1) UpdateAimMarker(false, nullptr);
  if (m_cursorFx && m_cursorFx->IsKindOf(CKTargetCursorNodeFx::kTypeId))
    static_cast<CKTargetCursorNodeFx*>(m_cursorFx)->StopAndRelease(this, false);
  m_cursorFx = nullptr;
  if (m_markerFx && m_markerFx->IsKindOf(CKNodeFx::kTypeId)) static_cast<CKNodeFx*>(m_markerFx)->Release(this);
  m_markerFx = nullptr;
}

// ---------------------------------------------------------------- sounds

bool CKHkZqHero::PlayBankSound(std::uint32_t n) {
  if (m_soundBank == nullptr || !m_soundBank->IsKindOf(CKSoundDictionaryID::kTypeId)) return false;
  CKSound* sound = static_cast<CKSoundDictionaryID*>(m_soundBank)->GetSound(n);
  if (sound == nullptr) return false;
  PC_LOG(Debug, "hero", "hero %u: action sound %u", m_teamIndex, n);
  sound->Play(0.0f);
  return true;
}

void CKHkZqHero::EffectStep4(CKClock* frame) {
  (void)frame;
  const std::uint32_t w0 = W(0);
  const bool started = (w0 & kW0AnimationStarted) != 0;
  const bool ended = (w0 & kW0MainAnimationEnds) != 0;
  const std::uint16_t a = m_currentAnim;
  const auto startedIn = [&](std::initializer_list<std::uint16_t> list) {
    if (!started) return false;
    for (std::uint16_t n : list)
      if (a == n) return true;
    return false;
  };
  if (m_actionFlags & (1u << 12)) PlayBankSound(16);
  if (startedIn({56}) && m_heldEnemy) PlayBankSound(23);
  if (startedIn({61})) PlayBankSound(24);
  if ((W(4) & kW4ActionChanged) && m_actionCode == 10) PlayBankSound(25);
  if (ended && (a == 62 || a == 63 || a == 65)) PlayBankSound(25);
  if (startedIn({66})) PlayBankSound(30);
  if (startedIn({41})) PlayBankSound(26);
  if (m_actionFlags & (1u << 29)) PlayBankSound(27);
  if (startedIn({45, 48})) PlayBankSound(28);
  if (startedIn({47, 50})) PlayBankSound(29);
  if (startedIn({44})) PlayBankSound(8);
  if ((w0 & kW0TouchedReporter) && !IsCompetitionTeamFb(m_team) && m_teamIndex == 0 && IsLevelPotionActive() &&
      started && a >= 34 && a <= 69) {
    bool quiet = false;
    for (std::uint16_t n : {38, 42, 46, 49, 52, 54, 55, 56, 61, 64, 67}) quiet = quiet || a == n;
    if (!quiet) PlayBankSound(31);
  }
  // The animation-60 swing: one of four sounds, at its start, its end and halfway.
  if (a == 60 && (started || ended || StepPhaseCrossed(50)))
    PlayBankSound(12 + ((static_cast<std::uint32_t>(RandomInt()) >> 14) & 3u));
  if (m_statusFlags & (1u << 5)) PlayBankSound(32);
  if (m_statusFlags & (1u << 6)) PlayBankSound(33);
  if (m_statusFlags & (1u << 7)) PlayBankSound(34);
  if (m_statusFlags & (1u << 8)) PlayBankSound(35);
}

// ---------------------------------------------------------------- the last effect step

void CKHkZqHero::EffectStep5(CKClock* frame) {
  const float t = frame ? frame->GetGameTime() : 0.0f;
  // 1-2. The cursor over the aim target and the partner's icon.
  UpdateCursorAndIcon();
  // 3. The aim marker.
  if (!IsCompetitionTeamFb(m_team) && m_teamIndex <= 1) UpdateAimMarker(m_actionCode == 23, nullptr);
  // 4-8. Hurt, blow, charge, slam and air-catch effects.
  if ((W(0) & kW0HitThisFrame) && (m_hitPoint.x != 0.0f || m_hitPoint.y != 0.0f || m_hitPoint.z != 0.0f))
    StartEffectAt(m_hurtFxData, this, m_hitPoint);
  if ((W(4) & Bit(17)) && !(W(3) & Bit(13))) SpawnBlowEffect(0, m_position, true);
  if (m_actionFlags & (1u << 29)) StartEffectAt(m_chargeFxData, this, m_position);
  if (m_actionCode == 22 && (W(0) & kW0Landed)) {
    SpawnBlowEffect(2, m_position, false);
    StartEffectAt(m_slamFxData, this, m_position);
  }
  if (m_actionCode == 25 && (W(0) & kW0AnimationStarted)) StartEffectAt(m_catchFxData, this, m_position);
  // 9-10. Parry lines and the compass request.
  StartParryLines();
  RequestCompass();
  // 11. The combination counter.
  UpdateCombination(t);
  // 12. Shadows: off with a ground without shadow or hidden by an object, otherwise on and placed.
  if ((W(1) & kW1GroundNoShadow) || (W(2) & kW2HiddenByObject)) {
    SetShadowsActive(false);
    return;
  }
  SetShadowsActive(true);
  UpdateShadowPositions();
}

// ---------------------------------------------------------------- parry lines and the compass

void CKHkZqHero::StartParryLines() {
  if (m_kind == 2 || !(m_actionFlags & (1u << 12))) return;
  CKVector3 attacker;
  CKFxData* data = m_lineFxData && m_lineFxData->IsKindOf(CKFxData::kTypeId) ? static_cast<CKFxData*>(m_lineFxData) : nullptr;
  CKSrvFx* fx = CKSrvFx::Get();
  if (data == nullptr || fx == nullptr || !TargetPosition(m_hitSource, &attacker)) return;
  const CKVector3 offset{attacker.x - m_position.x, 0.0f, attacker.z - m_position.z};
  if (game::HorizontalLength(offset) <= 0.0f) return;
  const CKVector3 d = game::HorizontalDirection(offset);
  const CKVector3 from{m_position.x, m_position.y + m_afTuningFloats[kFloatParryHeight], m_position.z};
  const float length = m_afTuningFloats[kFloatParryLength];
  const float angle = static_cast<float>(m_au16TuningAngles[kAngleParryLine]) * kPiFb / 180.0f;
  // One line along d turned a quarter and by the line angle, the other its mirror about d.
  for (const float side : {1.0f, -1.0f}) {
    CKVector3 along = d;
    game::RotateAboutVertical(&along, side * (kPiFb * 0.5f + angle));
    const CKVector3 to{from.x + along.x * length, from.y, from.z + along.z * length};
    if (data->IsKindOf(CKLightningObjectFxData::kTypeId)) {
      auto* line = static_cast<CKLightningObjectFxData*>(data);
      line->m_vStart = from;
      line->m_vEnd = to;
      line->m_u8Options |= CKLightningObjectFxData::kTwoPoints;
    }
    // The node takes the end points as it starts, then plays on by itself.
    if (CKNodeFx* node = fx->TakeFree(data, this)) node->Release(this);
  }
}

void CKHkZqHero::RequestCompass() {
  if (IsCompetitionTeamFb(m_team) || m_teamIndex != 1 || !HasAbility(0)) return;
  IKCommonGameManager* common = HeroGameManager();
  if (common == nullptr || !common->IsKindOf(CKZqGameManager::kTypeId)) return;
  auto* manager = static_cast<CKZqGameManager*>(common);
  CKHkHero* third = m_team ? m_team->GetHero(2) : nullptr;
  const bool threshold = third && third->IsKindOf(CKHkZqHero::kTypeId) &&
                         m_callValue > static_cast<CKHkZqHero*>(third)->m_afTuningFloats[kFloatCallThresholdFb];
  const bool free = !IsAttached() || (m_attachedObject && m_attachedObject->IsKindOf(CKHkZqCompass::kTypeId));
  if (threshold && m_actionCode == 0 && !(W(3) & Bit(2)) && free)
    manager->ShowCompass();
  else
    manager->HideCompass();
}

// ---------------------------------------------------------------- the cursor and the partner icon

void CKHkZqHero::UpdateCursorAndIcon() {
  CKSrvFx* fx = CKSrvFx::Get();
  // 1. The cursor: a leader carrying (phase 10), free, with an enemy target in its aim.
  CKHkEnemyTarget* aim = m_aimTarget && m_aimTarget->IsKindOf(CKHkEnemyTarget::kTypeId)
                             ? static_cast<CKHkEnemyTarget*>(m_aimTarget)
                             : nullptr;
  CKTargetCursorNodeFx* cursor = m_cursorFx && m_cursorFx->IsKindOf(CKTargetCursorNodeFx::kTypeId)
                                     ? static_cast<CKTargetCursorNodeFx*>(m_cursorFx)
                                     : nullptr;
  if (m_kind != 2 && IsLeader() && !IsAttached() && m_actionCode == 10 && aim) {
    const bool changed = m_cursorTarget != aim;
    m_cursorTarget = aim;
    bool taken = false;
    if (cursor == nullptr && fx && m_cursorFxData && m_cursorFxData->IsKindOf(CKFxData::kTypeId)) {
      CKNodeFx* node = fx->TakeFree(static_cast<CKFxData*>(m_cursorFxData), this);
      if (node && node->IsKindOf(CKTargetCursorNodeFx::kTypeId)) {
        cursor = static_cast<CKTargetCursorNodeFx*>(node);
        taken = true;
      } else if (node) {
        node->StopAndRelease(this);
      }
    }
    m_cursorFx = cursor;
    if (cursor) {
      const CKVector3 point = aim->GetPosition();
      cursor->SetPosition(this, point.x, point.y, point.z);
      if (changed && !taken) cursor->Start(this);
    }
  } else {
    m_cursorTarget = nullptr;
    if (cursor) cursor->StopAndRelease(this, false);
    m_cursorFx = nullptr;
  }

  // 2. The partner icon: one over a target, whichever leader shows it first.
  CKNodeFx* icon = m_markerFx && m_markerFx->IsKindOf(CKNodeFx::kTypeId) ? static_cast<CKNodeFx*>(m_markerFx) : nullptr;
  const auto releaseIcon = [&] {
    if (icon) icon->Release(this);
    m_markerFx = nullptr;
  };
  CKHkHero** leaders = m_team ? m_team->GetLeaders() : nullptr;
  for (std::int32_t i = m_team ? m_team->GetLeaderCount() - 1 : -1; leaders && i >= 0; --i) {
    CKHkHero* other = leaders[i];
    if (other == nullptr || other == this || !other->IsKindOf(CKHkZqHero::kTypeId)) continue;
    const auto* partner = static_cast<CKHkZqHero*>(other);
    if (partner->m_markerFx && m_cursorTarget && partner->m_cursorTarget == m_cursorTarget) {
      releaseIcon();
      return;
    }
  }
  if (m_cursorFx == nullptr || m_cursorTarget == nullptr) {
    releaseIcon();
    return;
  }
  if (m_markerFxData && m_markerFxData->IsKindOf(CKInputIconFxData::kTypeId)) {
    auto* marker = static_cast<CKInputIconFxData*>(m_markerFxData);
    marker->m_u32Player = m_playerSlot;
    marker->m_u8Screen = 1;  // placed at a screen position below
  }
  if (icon == nullptr && fx && m_markerFxData && m_markerFxData->IsKindOf(CKFxData::kTypeId)) {
    icon = fx->TakeFree(static_cast<CKFxData*>(m_markerFxData), this);
    m_markerFx = icon;
  }
  // Above the target, on the screen.
  if (icon && icon->IsKindOf(CKInputIconNodeFx::kTypeId)) {
    const CKVector3 at = static_cast<CKHkEnemyTarget*>(m_cursorTarget)->GetPosition();
    if (const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr) {
      const float point[3] = {at.x, at.y + 1.0f, at.z};
      float screen[2] = {};
      viewport->ProjectToScreen(point, screen, false);
      static_cast<CKInputIconNodeFx*>(icon)->PlaceAt(screen[0], 1.0f - screen[1], 0.0f);
    }
  }
}
