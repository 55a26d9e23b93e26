/*
 * Draws songs, commentary lines and wander points at random, works out the finishing bonus and the
 * time-up winner, and plays the computer opponent. Opponent::Step runs one state per call: Choose
 * picks a target or wanders, Chase brings the hero into reach, Attack strikes once and waits, and
 * Drop leads back to Choose. The caller passes the scene in on each call, while timers, target and
 * flags stay in Opponent between calls.
 */
#include "game/events/musical_rules.h"

#include <cfloat>
#include <cmath>

#include "core/math/vec3_ops.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/enemies/zq_enemy.h"

namespace musical {

// The loop starts with index equal to previous, so it draws at least once, and it can only end
// because count is 2 or more here. With count 3 a draw of 20000 gives 60000 / 32768 = 1; if
// previous was 1, it draws again.
std::uint8_t ChooseSong(std::uint8_t count, std::uint8_t previous) {
  if (count == 0) return kNoSong;
  if (count == 1) return 0;
  std::uint8_t index = previous;
  while (index == previous) index = static_cast<std::uint8_t>(static_cast<std::uint32_t>(RandomInt()) * count / 32768u);
  return index;
}

float FinishBonus(float duration, float clock, float fullBonusTime, std::uint16_t bonus) {
  const float elapsed = duration - clock;
  const float span = duration - fullBonusTime;
  // The span test also guards the division below. With duration 120, full-bonus time 30, bonus 100
  // and 45 seconds left, elapsed is 75 and span 90, so the result is floor(45 / 90 x 100) = 50.
  if (elapsed <= fullBonusTime || span <= 0.0f) return bonus;
  return std::floor(clock / span * bonus);
}

std::int32_t TimeUpWinner(std::uint8_t best1, std::uint8_t best2) {
  if (best1 == best2) return -1;
  return best1 > best2 ? 0 : 1;
}

namespace {
std::int32_t MusicalPick(std::initializer_list<std::int32_t> choices) {
  const std::uint32_t pick = static_cast<std::uint32_t>(RandomInt()) * static_cast<std::uint32_t>(choices.size()) / 32768u;
  return *(choices.begin() + pick);
}
}  // namespace

std::int32_t SetbackCommentary(bool freeEvent) { return freeEvent ? MusicalPick({4, 5}) : MusicalPick({3, 4, 5}); }
std::int32_t CompleteCommentary(bool freeEvent) { return freeEvent ? MusicalPick({1, 2}) : MusicalPick({0, 1, 2}); }
std::int32_t LostCommentary(bool freeEvent) { return freeEvent ? MusicalPick({4, 6}) : MusicalPick({3, 4, 6}); }
std::uint8_t DrawWanderPoint() { return static_cast<std::uint8_t>(RandomInt() >> 12); }

// ---- the opponent ------------------------------------------------------------------------------------------------

void Opponent::Reset() { *this = Opponent{}; }

CKHkZqEnemy* Opponent::Nearest(const arena::FighterHero& hero, const OpponentScene& scene, std::uint8_t group,
                               bool other) {
  if (scene.m_pEnemies == nullptr) return nullptr;
  CKHkZqEnemy* best = nullptr;
  float bestSq = FLT_MAX;
  const CKVector3 at = hero.Position();
  for (CKHkZqEnemy* enemy : *scene.m_pEnemies) {
    if (enemy == nullptr || !enemy->CanBeHit()) continue;
    // With other false this skips enemies outside the group; with other true it skips those inside
    // it. Distance is then compared squared and without height, and on a tie the earlier enemy in
    // the list stays.
    if ((enemy->m_u32ColourIndex == group) == other) continue;
    const CKVector3 d = vec3::Sub(enemy->m_Position, at);
    const float sq = d.x * d.x + d.z * d.z;
    if (sq < bestSq) {
      bestSq = sq;
      best = enemy;
    }
  }
  return best;
}

void Opponent::Drop(arena::FighterHero& hero) {
  m_pTarget = nullptr;
  hero.Stop();
  // A negative decision time makes the next Choose draw a new target at once instead of waiting
  // out the old delay.
  m_fDecision = -1.0f;
  m_bWandering = false;
  m_u8State = kChoose;
}

void Opponent::Step(arena::FighterHero& hero, const OpponentScene& scene, float dt) {
  switch (m_u8State) {
    case kChoose: Choose(hero, scene, dt); return;
    case kChase: Chase(hero, scene, dt); return;
    case kAttack: Attack(hero, scene, dt); return;
    default: m_u8State = kChoose; return;
  }
}

void Opponent::Choose(arena::FighterHero& hero, const OpponentScene& scene, float dt) {
  const Level& level = *scene.m_pLevel;
  if (m_fDecision <= 0.0f) {
    m_bLongAttack = false;
    // Two draws must both fall below the distraction chance before a wrong group is chased. At 20
    // percent, about 4 in 100 decisions chase a wrong enemy, 16 only wander until the next
    // decision, and 80 go for the needed group.
    const bool distracted = arena::DrawPercent() < level.m_u8Distraction;
    if (distracted) {
      m_pTarget = nullptr;
      if (arena::DrawPercent() < level.m_u8Distraction) {
        m_pTarget = Nearest(hero, scene, scene.m_u8Needed, true);
        m_bDistracted = true;
      }
      m_fHesitation = level.m_fHesitation;
    } else {
      m_pTarget = Nearest(hero, scene, scene.m_u8Needed, false);
      m_bDistracted = false;
      if (m_pTarget) m_bLongAttack = arena::DrawPercent() < level.m_u8LongAttack;
    }
    m_fDecision = level.m_fDecisionDelay;
    if (m_pTarget) {
      m_u8State = kChase;
      m_bWandering = false;
      return;
    }
  }
  m_fDecision -= dt;
  if (scene.m_pWanderPoints == nullptr) return;
  if (!m_bWandering) {
    m_u8WanderPoint = DrawWanderPoint();
    m_bWandering = true;
  }
  const CKVector3 point = scene.m_pWanderPoints[m_u8WanderPoint % kWanderPoints];
  const CKVector3 d = vec3::Sub(point, hero.Position());
  if (d.x * d.x + d.z * d.z <= kWanderArrivedSq) {
    m_bWandering = false;
    hero.Stop();
    return;
  }
  hero.WalkTo(point);
}

void Opponent::Chase(arena::FighterHero& hero, const OpponentScene& scene, float dt) {
  const Level& level = *scene.m_pLevel;
  // A target whose group is no longer needed is still followed until the decision time runs out;
  // one that can't be hit is dropped at once.
  if (m_pTarget == nullptr || !m_pTarget->CanBeHit() ||
      (m_fDecision <= 0.0f && m_pTarget->m_u32ColourIndex != scene.m_u8Needed)) {
    Drop(hero);
    return;
  }
  m_fDecision -= dt;
  if (m_fHesitation > 0.0f) {
    hero.Stop();
    m_fHesitation -= dt;
    return;
  }
  const float reach = m_bLongAttack ? kLongReach : scene.m_fAttackReach;
  const float distance = game::HorizontalLength(vec3::Sub(m_pTarget->m_Position, hero.Position()));
  if (distance > reach) {
    hero.WalkTo(m_pTarget->m_Position);
    return;
  }
  // A distracted target is kept (the error made) only below the error chance.
  if (m_bDistracted && arena::DrawPercent() >= level.m_u8Error) {
    m_pTarget = Nearest(hero, scene, scene.m_u8Needed, false);
    m_bDistracted = false;
    if (m_pTarget == nullptr) Drop(hero);
    return;
  }
  if (m_bLongAttack) {
    // The reach test above leaves distance at 5 or less, so the radius is at most 6. When
    // FindEnemy returns someone other than the target, the hero walks closer instead of pressing
    // the button.
    const float radius = std::fmin(distance + 1.0f, 10.0f);
    CKHkZqEnemy* first = hero.FindEnemy(radius);
    if (first != nullptr && first != m_pTarget) {
      hero.WalkTo(m_pTarget->m_Position);
      return;
    }
  }
  hero.Stop();
  m_u8State = kAttack;
  m_bAttackIssued = false;
}

void Opponent::Attack(arena::FighterHero& hero, const OpponentScene& scene, float dt) {
  // A deliberate error is exempt from the group test, otherwise it would be dropped before the
  // blow. A correct attack is dropped as soon as the needed note moves on.
  if (m_pTarget == nullptr || !m_pTarget->CanBeHit() ||
      (!m_bDistracted && m_pTarget->m_u32ColourIndex != scene.m_u8Needed)) {
    Drop(hero);
    return;
  }
  if (!m_bAttackIssued) {
    m_u8LastAttackGroup = scene.m_u8Needed;
    if (m_bLongAttack)
      hero.PressButton(5);
    else
      hero.Attack();
    m_bAttackIssued = true;
    return;
  }
  if (hero.IsAttackOver(dt)) Drop(hero);
}

}  // namespace musical
