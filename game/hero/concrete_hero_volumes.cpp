// The game hero's collision volumes: their shapes at reset, the body shield,
// the attack volume armed by the animation that started, and the guard's
// answer to an enemy's blow.

#include <cmath>

#include "game/common/game_utils.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_env.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hk_zq_hero.h"
#include "game/mechanisms/push_obstacle.h"
#include "render/anim_controller.h"
#include "render/bounding_volume.h"

using namespace heroflag;

namespace {

// PostVolumeUpdate sets or clears this bit in the volume word of volumes 1 to 3 on each call, so a
// value written there by other code lasts only until the next call.
constexpr std::uint16_t kBodyShield = 0x2000;
// Tuning floats by place.
constexpr std::uint32_t kValueAnim41 = 6, kWindow1 = 23, kWindow2 = 24, kValueAnim51 = 26;
constexpr float kParrySpeed = 5.0f, kParryDeceleration = 15.0f;
// Objects a follower cannot parry from (it stands still on them).
constexpr TypeId kNoParryTypes[] = {1858, 834, 1346, CKHkPushObstacle::kTypeId, 3586};
constexpr TypeId kTypeMechanism = 3458;

}  // namespace

// The index is compared before it is narrowed to eight bits. Otherwise 256 would wrap round and
// name volume 0 instead of giving null.
CKBoundingVolume* CKHkZqHero::VolumeAt(std::uint32_t index) const {
  return index < CountVolumes() ? GetVolume(static_cast<std::uint8_t>(index)) : nullptr;
}

// A volume the hero does not have is skipped silently, so callers may name indices without
// checking the count first.
void CKHkZqHero::SetVolumeOn(std::uint32_t index, bool on) {
  if (CKBoundingVolume* volume = VolumeAt(index)) SetVolumeActive(volume, on);
}

// Shapes come from m_volumeRadii, one entry per volume. Without that table the shapes stay as they
// are, but the switching on and off at the end still runs.
void CKHkZqHero::ResetVolumes() {
  const float halfHeight = GetDefaultHeight() * 0.5f;
  for (std::uint8_t i = 0; m_volumeRadii && i < CountVolumes(); ++i) {
    CKBoundingVolume* volume = GetVolume(i);
    if (volume == nullptr) continue;
    const float value = m_volumeRadii[i];
    if (volume->IsKindOf(CKDynamicBoundingSphere::kTypeId)) {
      auto* sphere = static_cast<CKDynamicBoundingSphere*>(volume);
      // A radius of zero or less becomes 0.001, so the sphere keeps a positive size.
      sphere->m_fRadius = value > 0.0f ? value : 0.001f;
      sphere->m_vDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
      // Both centres get the hero's position, so no movement from before the reset is left between
      // them.
      sphere->m_vPreviousCentre = sphere->m_vCurrentCentre = m_position;
    } else if (volume->IsKindOf(CKBoundingSphere::kTypeId)) {
      volume->m_fRadius = value > 0.0f ? value : 0.001f;
    } else if (volume->IsKindOf(CKAACylinder::kTypeId)) {
      auto* cylinder = static_cast<CKAACylinder*>(volume);
      cylinder->m_fCylRadius = value;
      cylinder->m_fHalfHeight = halfHeight;
      // The enclosing sphere reaches the rim of the cylinder's caps: radius 0.5 and half height
      // 1.2 give sqrt(0.25 + 1.44) = 1.3.
      cylinder->m_fRadius = std::sqrt(value * value + halfHeight * halfHeight);
    }
  }
  // Kind 2 has its own set of three switches and returns before the hot spot attachment below.
  if (m_kind == 2) {
    SetVolumeOn(0, true);
    SetVolumeOn(1, true);
    SetVolumeOn(2, false);
    return;
  }
  for (std::uint32_t i = 0; i <= 5; ++i) SetVolumeOn(i, true);
  SetVolumeOn(6, false);
  if (CKBoundingVolume* volume = VolumeAt(5)) AttachNodeToHotSpot(volume, 5, 0.0f);
}

// Arming takes two updates. The volume is switched off while it moves to its hot spot, and bit 30
// asks the next PostVolumeUpdate to switch it on. Arming a volume that is already on therefore
// turns it off until then.
void CKHkZqHero::ArmAttackVolume(std::int32_t hotSpot, float value) {
  if (m_attackVolume == nullptr) return;
  SetVolumeActive(m_attackVolume, false);
  AttachNodeToHotSpot(m_attackVolume, hotSpot, value);
  m_actionFlags |= 1u << 30;
}

// Bit 30 is cleared as well, because a pending arming would otherwise switch the volume back on at
// the next update.
void CKHkZqHero::DisarmAttackVolume() {
  if (m_attackVolume) SetVolumeActive(m_attackVolume, false);
  m_actionFlags &= ~(1u << 30);
}

// The order of the steps matters. Pending activation comes before arming, so a volume armed in
// this call becomes active only in the next one, and the hit flag is tested last so that it
// overrides an arming made just before it.
void CKHkZqHero::PostVolumeUpdate() {
  // 1. The body shield.
  const std::uint32_t w0 = W(0), w1 = W(1), w2 = W(2), w3 = W(3), w4 = W(4);
  const std::uint32_t team = m_team ? m_team->GetTeamFlags() : 0;
  const bool fight = (team & CKGrpHero::kFight) != 0;
  const bool guard = m_actionCode == 4;
  // With neither kW2WaitAtPoint nor follow bit 6 set, the shield is on whatever the rest says.
  // With either set, a hero guarding (action 4) outside a fight gets nothing from the movement
  // locks and is shielded only when held, on a ledge or by bit 12 of word 4.
  const bool shield = ((w2 & kW2WaitAtPoint) == 0 && (m_followStatus & (1u << 6)) == 0) || (guard && fight) ||
                      (((w0 & kW0MovementLocked) || (w2 & kW2MoveStopped) || (w3 & (1u << 26))) && (!guard || fight)) ||
                      (w1 & kW1Held) || (w4 & (1u << 12)) || (w2 & kW2OnLedge);
  for (std::uint32_t i : {1u, 2u, 3u}) {
    if (m_kind == 2 && i != 1) continue;
    if (CKBoundingVolume* volume = VolumeAt(i))
      volume->m_u16VolumeWord = shield ? (volume->m_u16VolumeWord | kBodyShield)
                                       : static_cast<std::uint16_t>(volume->m_u16VolumeWord & ~kBodyShield);
  }
  // 2. Armed last frame: active now.
  if (m_actionFlags & (1u << 30)) {
    if (m_attackVolume) SetVolumeActive(m_attackVolume, true);
    m_actionFlags &= ~(1u << 30);
  }
  if (m_kind == 2) {
    // For kind 2 the action code alone decides, on each call. This overrides the activation just
    // above, and the animation steps below are not reached.
    const bool on = m_actionCode == 31 || m_actionCode == 32;
    if (m_attackVolume) SetVolumeActive(m_attackVolume, on);
    return;
  }
  // 3. Arming by the animation that started.
  const std::uint32_t a = m_currentAnim;
  // The table is consulted only when an animation starts; the choice then holds until another one
  // starts or a later step changes it.
  if (w0 & kW0AnimationStarted) {
    // The value grows with the speed in either direction: speed -4 and a radius of 0.5 for volume
    // 6 give 4.5.
    const float value39 = std::fabs(m_speed) + (m_volumeRadii && 6 < CountVolumes() ? m_volumeRadii[6] : 0.0f);
    if (m_kind == 0) {
      switch (a) {
        case 34: case 36: case 37: case 50: case 59: ArmAttackVolume(3, 1.0f); break;
        case 35: case 44: case 47: ArmAttackVolume(2, 1.0f); break;
        case 39: ArmAttackVolume(0, value39); break;
        case 41: ArmAttackVolume(6, m_afTuningFloats[kValueAnim41]); break;
        case 45: ArmAttackVolume(18, 1.0f); break;
        case 48: ArmAttackVolume(19, 1.0f); break;
        case 51: ArmAttackVolume(7, m_afTuningFloats[kValueAnim51]); break;
        default:
          DisarmAttackVolume();
          SetVolumeOn(7, false);
          break;
      }
    } else {
      switch (a) {
        case 34: case 36: case 47: case 48: ArmAttackVolume(3, 1.0f); break;
        case 35: case 44: case 45: case 50: case 59: case 60: ArmAttackVolume(2, 1.0f); break;
        case 39: ArmAttackVolume(0, value39); break;
        case 41: ArmAttackVolume(18, m_afTuningFloats[kValueAnim41]); break;
        case 51: ArmAttackVolume(5, m_afTuningFloats[kValueAnim51]); break;
        default: DisarmAttackVolume(); break;
      }
    }
  }
  // The two windows of animation 60.
  if (a == 60) {
    const CKAnmKeyFrameController* main = MainController();
    const float duration = main ? main->GetDuration() : 0.0f;
    // The time is wrapped into the animation's length, so the windows come round again if it
    // loops. Without a controller or a length the time counts as 0.
    const float time = main && duration > 0.0f ? CKAnmKeyFrameController::WrapTime(main->GetTime(), duration) : 0.0f;
    const float w1s = m_afTuningFloats[kWindow1], w2s = m_afTuningFloats[kWindow2];
    const bool inside = (time >= w1s && time <= w1s + 0.1f) || (time >= w2s && time <= w2s + 0.1f);
    // Bit 31 remembers that this window has already armed the volume. Without it each update
    // inside the window would arm again, switching off what step 2 had just switched on.
    if (inside && (m_actionFlags & (1u << 31)) == 0) {
      ArmAttackVolume(m_kind == 0 ? 3 : 2, 1.0f);
      m_actionFlags |= 1u << 31;
    } else if (!inside && (m_actionFlags & (1u << 31))) {
      DisarmAttackVolume();
      m_actionFlags &= ~(1u << 31);
    }
  }
  if (m_kind == 0 && a == 53) {
    if (m_statusFlags & 1u) {
      if ((m_actionFlags & (1u << 30)) == 0) ArmAttackVolume(2, 1.0f);
      SetVolumeOn(7, false);
    } else {
      SetVolumeOn(7, true);
      if (CKBoundingVolume* volume = VolumeAt(7)) AttachNodeToHotSpot(volume, 3, 0.0f);
    }
  }
  // 4. One hit per combination step.
  if (m_actionFlags & (1u << 28)) DisarmAttackVolume();
}

// Returns true when the contact hurts. False means either that it is ignored or that it was
// parried, and a parry rewrites the hero's speed and propulsion, so this is not a query that can
// be repeated freely.
bool CKHkZqHero::AcceptsContactDamage(CKClock* frame, CKObject* otherVolume) {
  (void)frame;
  // Anything that is not a bounding volume leaves the owner null; it then counts as no enemy and
  // hurts at step 3, unless step 1 stops it.
  CKBase* owner = otherVolume && otherVolume->IsKindOf(CKBoundingVolume::kTypeId)
                      ? static_cast<CKBoundingVolume*>(otherVolume)->m_pOwner
                      : nullptr;
  const bool fromEnemy = owner && owner->IsKindOf(CKHkZqEnemy::kTypeId);
  // 1. A leader that is not the current hero: nothing while its node is outside the present
  // sectors, nor from an enemy while a computer plays its slot.
  if (IsLeader() && m_team && m_team->GetCurrentHero() != this) {
    if (!game::IsNodeInCurrentSector(m_pNode)) return false;
    CKZqGameManager* game = HeroGameManager() && HeroGameManager()->IsKindOf(CKZqGameManager::kTypeId)
                                ? static_cast<CKZqGameManager*>(HeroGameManager())
                                : nullptr;
    if (fromEnemy && game && m_playerSlot < CKZqGameManager::kPlayers && game->m_au8ComputerPlayer[m_playerSlot])
      return false;
  }
  // 2. A follower takes nothing from a mechanism.
  if (!IsLeader() && owner && owner->IsKindOf(kTypeMechanism)) return false;
  // 3. Anything but an enemy hurts.
  if (!fromEnemy) return true;
  // 4. An enemy that does not attack, or strikes away from the hero.
  auto* enemy = static_cast<CKHkZqEnemy*>(owner);
  if ((W(5) & (1u << 4)) || (W(0) & (1u << 26)) || (W(2) & (1u << 2)) || enemy->m_u32ChosenAttack == 0) return false;
  const CKVector3 d = game::HorizontalDirection(game::Sub(m_position, enemy->m_Position));
  // The direction runs from the enemy to the hero. An enemy facing +x with the hero at its -x side
  // gives -1 and is dropped; a hero exactly beside it gives 0 and still goes on.
  if (game::Dot(d, enemy->m_vFacing) < 0.0f) return false;
  // 5. A follower parries unless it stands on an object that holds it.
  if (!IsLeader()) {
    bool standing = false;
    for (TypeId type : kNoParryTypes) standing = standing || (IsAttached() && m_attachedObject && m_attachedObject->IsKindOf(type));
    // Bit 11 is the follower's leave to parry, decided anew for each blow that gets this far. When
    // it is cleared, step 6 lets the blow through unless the hero is guarding.
    m_actionFlags = standing ? (m_actionFlags & ~(1u << 11)) : (m_actionFlags | (1u << 11));
    m_wantedTarget = enemy;
  }
  // 6. Taken unless guarding or parrying.
  if (m_actionCode != 4 && (m_actionFlags & (1u << 11)) == 0) return true;
  // 7. The parry: pushed away from the enemy.
  const CKVector3 toEnemy = game::Scale(d, -1.0f);
  m_speed = kParrySpeed;
  m_verticalSpeed = 0.0f;
  m_propel.m_fDeceleration = kParryDeceleration;
  m_propel.m_fTurnRate = Tuning(TuningWord::PropelTurnRate);
  m_propel.m_vDirection = d;
  // The two directions are opposed: the push goes away from the enemy while the target direction
  // points back at it.
  m_propel.m_vTargetDirection = toEnemy;
  m_propel.m_u8FollowGround = 0;
  W(3) |= kW3ActionPropelled;
  m_hitSource = enemy;
  m_actionFlags |= (1u << 12) | (1u << 13);
  return false;
}
