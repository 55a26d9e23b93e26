// The game hero's animation states and the held enemy's animation.

#include "game/hero/concrete_hero_anim.h"

#include <cmath>

#include "game/enemies/zq_enemy.h"
#include "game/hero/hero_flags.h"
#include "game/hero/hero_internal.h"
#include "game/hero/hero_state_machine.h"
#include "game/hero/hk_zq_hero.h"

using namespace heroflag;
using heroimpl::FrameLengthOf;
using heroimpl::MainAnimationEnds;

namespace {

// Blend values for PlayAnimation. kBlend is the usual one, kBlendMid covers the knock-out and most
// hold changes, and kBlendLong is kept for settling into the standing poses 57 and 62.
constexpr float kBlend = 0.04f, kBlendMid = 0.12f, kBlendLong = 0.2f;

// The owner must be a non-null CKHkHero, because the cast is unchecked and the pointer is used at
// once. A hero of another type gives null, which every caller has to handle.
CKHkZqHero* ZqOf(void* owner) {
  auto* hero = static_cast<CKHkHero*>(owner);
  return hero->IsKindOf(CKHkZqHero::kTypeId) ? static_cast<CKHkZqHero*>(hero) : nullptr;
}
// Another hero type yields 0, a phase that none of the predicates below accept, so their states
// never start for it.
std::uint8_t PhaseOf(void* owner) {
  const CKHkZqHero* hero = ZqOf(owner);
  return hero ? hero->m_actionCode : 0;
}
bool PhaseIn(void* owner, std::uint8_t low, std::uint8_t high) {
  const CKHkZqHero* hero = ZqOf(owner);
  return hero && hero->m_actionCode >= low && hero->m_actionCode <= high;
}
// Shared result rule of the handlers: an update hands back the parameter it was given, and other
// events return kNoState. The handlers only drive animation and never pick a following state
// themselves.
std::uint8_t Stay(std::uint8_t event, std::uint8_t parameter) {
  return event == kStateUpdate ? parameter : static_cast<std::uint8_t>(kNoState);
}
void Advance(CKHkHero* hero, CKClock* frame) { hero->AdvanceAnimation(FrameLengthOf(frame)); }
// Advances when the animation is current, else plays it.
void PlayOrAdvance(CKHkHero* hero, CKClock* frame, std::uint32_t wanted, float blend) {
  // Comparing with the current animation keeps a repeated request from restarting it at 0 on each
  // update. The update that switches does not advance as well.
  if (hero->m_currentAnim == wanted)
    Advance(hero, frame);
  else
    hero->PlayAnimation(wanted, 0.0f, blend);
}
// The three poses of phase 10: standing, moving and airborne. The throw, 66, is left out because
// it has its own enemy animation and must not be phase-matched.
bool IsCarryAnimation(std::uint32_t a) { return a == 62 || a == 63 || a == 65; }

}  // namespace

namespace zqanim {

bool Guards(void* owner, CKClock*, std::uint8_t) {
  const CKHkZqHero* hero = ZqOf(owner);
  // Bit 12 of the action flags keeps this state active even when the phase is not 4, but being
  // airborne rules it out in both cases.
  return hero && !hero->IsAirborne() && (hero->m_actionCode == 4 || (hero->m_actionFlags & (1u << 12)));
}
bool KnockOutSlides(void* owner, CKClock*, std::uint8_t) { return PhaseOf(owner) == 31; }
bool CombinationStep(void* owner, CKClock*, std::uint8_t) { return PhaseIn(owner, 16, 21); }
bool Hops(void* owner, CKClock*, std::uint8_t) { return PhaseOf(owner) == 26; }
bool AirAttacks(void* owner, CKClock*, std::uint8_t) { return PhaseIn(owner, 12, 14); }
bool GrabsOrHolds(void* owner, CKClock*, std::uint8_t) { return PhaseIn(owner, 5, 9); }
bool AirDashes(void* owner, CKClock*, std::uint8_t) { return PhaseOf(owner) == 15; }
bool CatchesInAir(void* owner, CKClock*, std::uint8_t) { return PhaseIn(owner, 24, 25); }
bool CarriesOrThrows(void* owner, CKClock*, std::uint8_t) { return PhaseIn(owner, 10, 11); }
bool Slams(void* owner, CKClock*, std::uint8_t) { return PhaseOf(owner) == 22; }
bool StartsTwister(void* owner, CKClock*, std::uint8_t) { return PhaseOf(owner) == 27; }
// Tests a status bit instead of the action phase, so it can hold independently of KnockOutSlides,
// which needs phase 31.
bool IsKnockedOut(void* owner, CKClock*, std::uint8_t) {
  const CKHkZqHero* hero = ZqOf(owner);
  return hero && (hero->m_statusFlags & (1u << 9));
}

std::uint8_t AnimSingle(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  // The animation is chosen once, on entry. Later updates only advance it, so a change in
  // CurrentAnimationBase has no effect until the state is entered again.
  if (event == kStateEnter) hero->PlayAnimation(hero->CurrentAnimationBase(), 0.0f, kBlend);
  if (event == kStateUpdate) Advance(hero, frame);
  return Stay(event, parameter);
}

std::uint8_t AnimLooping(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) hero->PlayAnimation(53, 0.0f, kBlend);
  if (event == kStateUpdate) {
    // The loop is made by replaying 53 from the start when it ends, blended so that the seam does
    // not show.
    if (MainAnimationEnds(hero))
      hero->PlayAnimation(53, 0.0f, kBlend);
    else
      Advance(hero, frame);
  }
  return Stay(event, parameter);
}

std::uint8_t AnimAirAttack(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) hero->PlayAnimation(41, 0.0f, kBlend);
  // Phases 12 to 14 map to animations 41 to 43. Entry plays 41 whatever the phase, so a state
  // entered in phase 13 moves on to 42 at its first update.
  if (event == kStateUpdate) PlayOrAdvance(hero, frame, hero->m_actionCode + 29u, kBlend);
  return Stay(event, parameter);
}

std::uint8_t AnimCombination(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  // Phases 16 to 21 map to animations 45 to 50, for example 18 - 16 + 45 = 47. When the phase
  // steps on within the state, the next update sees a new number and plays that step.
  const std::uint32_t wanted = hero->m_actionCode - 16u + 45u;
  if (event == kStateEnter) hero->PlayAnimation(wanted, 0.0f, kBlend);
  if (event == kStateUpdate) PlayOrAdvance(hero, frame, wanted, kBlend);
  return Stay(event, parameter);
}

std::uint8_t AnimAirCatch(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) hero->PlayAnimation(51, 0.0f, kBlend);
  if (event == kStateUpdate) {
    // 52 needs both phase 25 and the end of 51. If the phase changes early, 51 still plays out
    // first; if 51 ends during phase 24, the switch waits for the phase.
    if (hero->m_actionCode == 25 && hero->m_currentAnim == 51 && MainAnimationEnds(hero))
      hero->PlayAnimation(52, 0.0f, kBlend);
    else
      Advance(hero, frame);
  }
  return Stay(event, parameter);
}

std::uint8_t AnimGuard(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) hero->PlayAnimation(70, 0.0f, kBlend);
  if (event == kStateUpdate) {
    // The end test comes first, so when 70 or 72 has just ended, 71 follows even if bit 12 is set
    // in that update.
    if (MainAnimationEnds(hero) && (hero->m_currentAnim == 70 || hero->m_currentAnim == 72))
      hero->PlayAnimation(71, 0.0f, kBlend);
    else if (hero->m_actionFlags & (1u << 12))
      hero->PlayAnimation(72, 0.0f, kBlend);
    else
      Advance(hero, frame);
  }
  return Stay(event, parameter);
}

std::uint8_t AnimKnockOut(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  // Worked out again on each event, so a slide that begins fast is noticed as soon as its speed
  // falls to the tuning value or below.
  const bool slow = hero->m_speed <= hero->Tuning(TuningValue::KnockOutSlideSpeed);
  if (event == kStateEnter) hero->PlayAnimation(slow ? 93 : 31, 0.0f, kBlend);
  if (event == kStateUpdate) {
    // Checked before the end test so that slowing down interrupts 31 at once instead of waiting
    // for it to finish.
    if (slow && hero->m_currentAnim == 31) {
      hero->PlayAnimation(93, 0.0f, kBlendMid);
    } else if (MainAnimationEnds(hero)) {
      // A slide still fast at the end of 31 holds the last pose until the speed drops. 93 leads on
      // to 94, and once 94 has ended nothing more is played or advanced.
      if (hero->m_currentAnim == 31)
        hero->HoldAnimationEnd();
      else if (hero->m_currentAnim == 93)
        hero->PlayAnimation(94, 0.0f, kBlendMid);
    } else {
      Advance(hero, frame);
    }
  }
  return Stay(event, parameter);
}

std::uint8_t AnimGrabHold(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) {
    hero->PlayAnimation(56, 0.0f, kBlend);
    hero->SyncHeldEnemyAnimation(56, 0.0f, kBlend);
  }
  if (event != kStateUpdate) return Stay(event, parameter);
  // Phase 5 keeps this default; the other hold phases replace it below.
  std::uint32_t wanted = 56;
  switch (hero->m_actionCode) {
    case 6: {
      const CKVector3& f = hero->m_facing;
      const CKVector3& w = hero->m_wantedDirection;
      // Still means exactly zero speed and a facing within 0.02 of the wanted direction on each
      // axis. A hero turning on the spot therefore uses the moving animation 58, not 57.
      const bool still = hero->m_speed == 0.0f && std::fabs(f.x - w.x) <= 0.02f && std::fabs(f.y - w.y) <= 0.02f &&
                         std::fabs(f.z - w.z) <= 0.02f;
      wanted = still ? 57 : 58;
      break;
    }
    case 7: wanted = 60; break;
    case 8: wanted = 59; break;
    case 9: wanted = 61; break;
    default: break;
  }
  const float dt = FrameLengthOf(frame);
  if (hero->m_currentAnim == wanted) {
    // Only 58 has its step scaled by the speed class. The held enemy is always given the unscaled
    // frame length.
    hero->AdvanceAnimation(wanted == 58 ? hero->GetScaledAnimationStep(dt, hero->m_speedClass, 0) : dt);
    hero->AdvanceHeldEnemy(dt);
    return parameter;
  }
  const float blend = wanted == 57 ? kBlendLong : (wanted == 59 ? kBlend : kBlendMid);
  float start = 0.0f;
  // For kind 1, 57 and 58 share one enemy animation (offset 13), which the sync below does not
  // restart. Starting the hero at the enemy's current time keeps the pair in step when he starts
  // or stops moving. Other animations start at 0.
  if (hero->m_kind == 1 && (wanted == 57 || wanted == 58) && hero->m_heldEnemy &&
      hero->m_heldEnemy->IsKindOf(CKHkZqEnemy::kTypeId))
    start = static_cast<CKHkZqEnemy*>(hero->m_heldEnemy)->GetAnimTime(0, 0);
  hero->PlayAnimation(wanted, start, blend);
  hero->SyncHeldEnemyAnimation(wanted, start, blend);
  return parameter;
}

std::uint8_t AnimCarryThrow(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) {
    hero->PlayAnimation(62, 0.0f, kBlend);
    hero->SyncHeldEnemyAnimation(62, 0.0f, 0.0f);
  }
  if (event != kStateUpdate) return Stay(event, parameter);
  std::uint32_t wanted = 66;
  // Being airborne is tested before speed, so 65 wins over 62 and 63. Any phase other than 10
  // keeps the throw, 66.
  if (hero->m_actionCode == 10) wanted = hero->IsAirborne() ? 65 : (hero->m_speed == 0.0f ? 62 : 63);
  const float dt = FrameLengthOf(frame);
  const std::uint32_t current = hero->m_currentAnim;
  if (current == wanted) {
    hero->AdvanceAnimation(dt);
    hero->AdvanceHeldEnemy(dt);
  } else if (IsCarryAnimation(current) && IsCarryAnimation(wanted)) {
    // Switching between carry poses continues at the matching point of the cycle, and dt is added
    // because this update does not advance separately. The enemy needs no sync: all three poses
    // give it the same offset.
    hero->PlayAnimation(wanted, hero->GetPhaseMatchedStart(wanted) + dt, kBlendMid);
  } else {
    // Leaving the throw cuts without a blend; otherwise the standing carry eases in longest.
    const float blend = current == 66 ? 0.0f : (wanted == 62 ? kBlendLong : kBlend);
    hero->PlayAnimation(wanted, 0.0f, blend);
    hero->SyncHeldEnemyAnimation(wanted, 0.0f, blend);
  }
  return parameter;
}

std::uint8_t AnimSlam(void* owner, CKClock* frame, std::uint8_t event, std::uint8_t parameter) {
  CKHkZqHero* hero = ZqOf(owner);
  if (hero == nullptr) return Stay(event, parameter);
  if (event == kStateEnter) {
    hero->PlayAnimation(67, 0.0f, kBlend);
    hero->SyncHeldEnemyAnimation(67, 0.0f, kBlend);
  }
  if (event != kStateUpdate) return Stay(event, parameter);
  const std::uint32_t current = hero->m_currentAnim;
  std::uint32_t wanted = current;
  if (current == 67 && MainAnimationEnds(hero)) wanted = 68;
  // Placed after the end test so that landing overrides it: if 67 ends in the update that lands,
  // 68 is skipped. Once 69 is current it stays, even if the flag clears.
  if (hero->W(0) & kW0Landed) wanted = 69;
  if (wanted != current) {
    hero->PlayAnimation(wanted, 0.0f, kBlend);
    // 69 has no enemy counterpart in HeldEnemyOffset, so the enemy carries on with its last
    // animation and is still advanced below.
    if (wanted != 69) hero->SyncHeldEnemyAnimation(wanted, 0.0f, kBlend);
  } else {
    const float dt = FrameLengthOf(frame);
    hero->AdvanceAnimation(dt);
    hero->AdvanceHeldEnemy(dt);
  }
  return parameter;
}

}  // namespace zqanim

// ---------------------------------------------------------------- the held enemy

std::int32_t CKHkZqHero::HeldEnemyOffset(std::uint32_t a, std::int32_t kind) {
  // Maps a hero animation to an offset in the enemy's animation set. Kind 0 turns 56 to 61 into 5
  // to 10. Other kinds turn them into 12 to 17, except that 58 reuses the 13 of 57, leaving 14
  // unused.
  if (a >= 56 && a <= 61) {
    if (kind == 0) return static_cast<std::int32_t>(a) - 51;
    return a == 58 ? 13 : static_cast<std::int32_t>(a) - 44;
  }
  if (IsCarryAnimation(a)) return kind == 0 ? 11 : 18;
  switch (a) {
    case 66: return 24;
    case 67: return 23;
    case 68: return 22;
    // -1 means there is no matching enemy animation; SyncHeldEnemyAnimation then leaves the enemy
    // as it is.
    default: return -1;
  }
}

void CKHkZqHero::SyncHeldEnemyAnimation(std::uint32_t animation, float start, float blend) {
  if (m_heldEnemy == nullptr || !m_heldEnemy->IsKindOf(CKHkZqEnemy::kTypeId)) return;
  const std::int32_t offset = HeldEnemyOffset(animation, m_kind);
  if (offset < 0) return;
  auto* enemy = static_cast<CKHkZqEnemy*>(m_heldEnemy);
  const std::uint32_t id = enemy->GetAnimIdFromBase3(static_cast<std::uint32_t>(offset));
  // This id marks a missing animation. Returning here also leaves m_lastEnemyAnim unchanged.
  if (id == 0xFFFFFFFFu) return;
  // Blends only when the id differs from the last one requested, so hero animations that share an
  // enemy animation do not restart it. In that case start and blend are ignored.
  if (static_cast<std::int32_t>(id) != m_lastEnemyAnim) enemy->BlendHeldAnimationById(id, 1, blend, start, 0, 0);
  m_lastEnemyAnim = static_cast<std::int32_t>(id);
}

// The handlers call this only in updates that also advance the hero's animation, so in an update
// that switches animation neither of them is stepped here.
void CKHkZqHero::AdvanceHeldEnemy(float seconds) {
  if (m_heldEnemy && m_heldEnemy->IsKindOf(CKHkZqEnemy::kTypeId))
    static_cast<CKHkZqEnemy*>(m_heldEnemy)->AddHeldTime(seconds, 0, 0);
}
