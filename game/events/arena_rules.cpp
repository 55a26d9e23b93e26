/*
 * Holds the arena's scoring arithmetic, its random draws and the state machine that plays a hero
 * for the computer. Fighter::Step runs one state's handler a frame: searching finds an enemy and
 * picks an attack, approaching brings the hero close, and striking sends the button presses. A
 * grab leads on to holding and carrying, which end in a new search. The handlers share the target,
 * the choice and the delay, act on the hero through FighterHero and read the arena from
 * FighterScene.
 */
#include "game/events/arena_rules.h"

#include <algorithm>
#include <cmath>

#include "core/math/vec3_ops.h"
#include "core/runtime/random.h"
#include "game/common/game_utils.h"
#include "game/enemies/zq_enemy.h"

namespace arena {

// Maps a blow kind to score items 4 to 7. Kinds outside the ranges, such as 0 or 21, give -1 and
// score nothing.
std::int32_t HitItem(std::uint32_t type) {
  if (type >= 1 && type <= 3) return 4;
  if (type >= 4 && type <= 8) return 6;
  if ((type >= 16 && type <= 20) || type == 22) return 5;
  if (type >= 23 && type <= 26) return 7;
  return -1;
}

std::uint8_t ComboAfterStrike(std::uint8_t multiplier, std::uint8_t step) {
  // The first strike replaces the 1 and later ones add to it: with step 2 the multiplier goes 1,
  // 2, 4, 6. The sum is kept in 8 bits.
  return multiplier == 1 ? step : static_cast<std::uint8_t>(multiplier + step);
}

std::uint16_t AddToTotal(std::uint16_t total, std::uint32_t weight, std::uint32_t value) {
  // The total wraps at 65536: 65000 plus weight 2 times 300 is 65600, which is stored as 64.
  return static_cast<std::uint16_t>(total + (weight & 0xFFFFu) * value);
}

std::uint16_t LastedTime(float timeLimit, float clock) {
  const float elapsed = timeLimit - clock;
  // Out of range (and NaN) gives 0 rather than an undefined conversion.
  if (!(elapsed >= 0.0f)) return 0;
  // Keeps the low 16 bits of the whole seconds, so 65537 becomes 1. Smaller times just lose their
  // fraction: 59.5 gives 59.
  if (elapsed >= 65536.0f) return static_cast<std::uint16_t>(static_cast<std::uint32_t>(elapsed) & 0xFFFFu);
  return static_cast<std::uint16_t>(elapsed);
}

// Fraction 0 gives the longest wait and 1 the shortest: mean 10 and spread 4 run from 14 down to
// 6.
float TotemDelay(float mean, float spread, float fraction) { return mean + spread - fraction * 2.0f * spread; }

// Prefers the point most in front of the camera among those that pass the facing test, and falls
// back on the most frontal of all points when none passes.
std::uint8_t ChooseSpawnPoint(const CKVector3 points[kSpawnPoints], const CKVector3& centre, const CKVector3& eye,
                              const CKVector3& forward) {
  std::int32_t best = -1, anyBest = 0;
  // Below any dot product of two unit vectors, so the first point is always taken; on a tie the
  // lower index stays.
  float bestDot = -2.0f, anyDot = -2.0f;
  for (std::uint8_t i = 0; i < kSpawnPoints; ++i) {
    const float inFront = vec3::Dot(game::Normalized(vec3::Sub(points[i], eye)), forward);
    if (inFront > anyDot) {
      anyDot = inFront;
      anyBest = i;
    }
    // Gets smaller the more the way from the point to the centre runs back towards the camera,
    // that is, for points on the far side.
    const float toCentre = vec3::Dot(game::Normalized(vec3::Sub(centre, points[i])), forward);
    if (toCentre < kSpawnFacing && inFront > bestDot) {
      bestDot = inFront;
      best = i;
    }
  }
  return static_cast<std::uint8_t>(best >= 0 ? best : anyBest);
}

// Commentary indices come in pairs, with r choosing inside the pair. For one player, a difference
// below the mark takes 2 or 7 as its base and otherwise 0 or 5; a free event always uses the lower
// set. For two players, only whether the gap has widened matters, not who leads.
std::int32_t LeadCommentary(std::int32_t d, std::int32_t mark, bool onePlayer, bool freeEvent, std::uint8_t r,
                            bool toss) {
  if (onePlayer) {
    const bool light = freeEvent || toss;
    if (d < mark) return light ? 2 + r : 7 + r;
    return light ? r : 5 + r;
  }
  return std::abs(d) > std::abs(mark) ? r : 2 + r;
}

std::int32_t MoveLeadMark(std::int32_t d, std::int32_t mark, std::uint16_t step) {
  // Moves a single step however large the change: mark 0, step 100 and difference 250 give 100,
  // and the caller's next frame moves it on.
  return d > mark ? mark + step : d < mark ? mark - step : mark;
}

std::int32_t EndCommentary(float total1, float total2, bool onePlayer, bool bothOut, bool freeEvent, std::uint8_t r,
                           bool toss, std::int32_t current) {
  // With both heroes out the commentary already chosen is returned again.
  if (!onePlayer) return bothOut ? current : r;
  // In a one-player game a tie counts as not won.
  if (total1 > total2) return (freeEvent || toss) ? r : 5 + r;
  return (freeEvent || toss) ? 2 + r : 7 + r;
}

// Scales draws of 0 to 32767 to 0 to 99; 16384 gives 50.
std::uint32_t DrawPercent() { return static_cast<std::uint32_t>(RandomInt()) * 100u / 32768u; }
bool DrawCoin() { return (RandomInt() & 0x4000) != 0; }
float DrawFraction() { return static_cast<float>(RandomInt()) / 32767.0f; }

// With weights 30, 50 and 20, draws 0 to 29 pick 0, 30 to 79 pick 1 and the rest pick 2. If the
// weights add up to less than 100, a draw above the sum picks nothing and is repeated, up to the
// limit; after that choice 0 is returned.
std::uint8_t WeightedPick(const std::uint8_t* weights, std::uint8_t count) {
  for (std::uint32_t draw = 0; draw < kMaxPickDraws; ++draw) {
    const std::uint32_t r = DrawPercent();
    std::uint8_t sum = 0;  // an 8-bit running sum, as the tables are summed
    for (std::uint8_t i = 0; i < count; ++i) {
      sum = static_cast<std::uint8_t>(sum + weights[i]);
      if (sum > r) return i;
    }
  }
  return 0;
}

float RandomDelay(float base, float spread, float fraction) { return base + spread * (1.0f - 2.0f * fraction); }

// ---- the fighter ---------------------------------------------------------------------------------------------------

namespace {

constexpr float kArenaFacingTolerance = 0.5f;   // radians
constexpr float kArenaAimTolerance = 0.01f;     // on each axis
constexpr float kArenaAttack2Margin = 2.0f;

float ArenaDistanceTo(const FighterHero& hero, const CKVector3& point) {
  // Height is ignored, so a hero jumping above the point is at distance 0.
  return game::HorizontalLength(vec3::Sub(point, hero.Position()));
}

// The angle between the hero's facing and the direction to the point, 0..pi (the turn between the two
// directions folded into 0..pi). A point on the hero's own spot has no direction: it is faced
// (the fighter walks onto an enemy it does not collide with, and must still strike it).
float ArenaFacingError(const FighterHero& hero, const CKVector3& point) {
  const CKVector3 to = game::HorizontalDirection(vec3::Sub(point, hero.Position()));
  if (game::IsZero(to)) return 0.0f;
  const CKVector3 facing = game::HorizontalDirection(hero.Facing());
  // Rounding can push the product slightly past 1, where acos has no result.
  const float dot = std::clamp(vec3::Dot(facing, to), -1.0f, 1.0f);
  return std::acos(dot);
}

bool ArenaCarryingState(std::uint8_t s) { return s == 1 || s == 2 || s == 7 || s == 8 || (s >= 12 && s <= 21); }

// 0 never succeeds and 100 always does, as draws run from 0 to 99.
bool ArenaChance(std::uint8_t percent) { return DrawPercent() < percent; }

}  // namespace

float Fighter::Reach(float sizeValue, float enemyRadius) { return sizeValue + enemyRadius + kReachMargin; }

// Attacks 2 and 3 may start from farther out than the plain reach, attack 4 only from closer in.
// Attack 1 uses the fourth approach distance, or the reach when there is no table.
float Fighter::StopDistance(std::uint8_t choice, float reach, const float* approach) {
  switch (choice) {
    case 3: return reach + kReachMargin;
    case 2: return reach + kArenaAttack2Margin;
    case 4: return reach - kReachMargin;
    case 1: return approach ? approach[3] : reach;
    default: return reach;
  }
}

void Fighter::Reset() { *this = Fighter{}; }

// Resets what is remembered about one enemy. The attack choice and the delay stay, so callers pick
// a new attack afterwards.
void Fighter::NewTarget(CKHkZqEnemy* target) {
  m_pTarget = target;
  m_bGrabTested = false;
  m_bReached = false;
  m_bSecondJump = false;
}

void Fighter::DropTarget(FighterHero& hero) {
  NewTarget(nullptr);
  hero.Stop();
  m_u8State = kSearch;
}

bool Fighter::TargetLost() const {
  return m_pTarget == nullptr || !m_pTarget->CanBeHit() || (m_pTarget->m_u32LifeFlags & CKHkZqEnemy::kUntouchable) != 0;
}

// Made once per target; a failed test settles on the plain attack.
void Fighter::GrabTest(const FighterScene& scene) {
  m_bGrabTested = true;
  if (ArenaChance(scene.m_pChances->m_u8Grab)) {
    m_u8Choice = kGrab;
    return;
  }
  m_u8Choice = 0;
  m_fDelay -= RandomDelay(scene.m_pChances->m_fDelayBase, scene.m_pChances->m_fDelaySpread, DrawFraction());
}

// Needs a target. A grabbable enemy gets the grab test in place of the weighted attacks.
void Fighter::Choose(const FighterScene& scene) {
  if (m_pTarget->IsGrabbable())
    GrabTest(scene);
  else
    m_u8Choice = WeightedPick(scene.m_pAttackWeights, kAttackChoices);
}

// A state set by a handler takes effect on the next frame, as only one handler runs per call.
void Fighter::Step(FighterHero& hero, const FighterScene& scene, float dt) {
  switch (m_u8State) {
    case kSearch: Search(hero, scene); return;
    case kApproach: Approach(hero, scene); return;
    case kStrike: Strike(hero, scene, dt); return;
    case kHolding: Hold(hero, scene); return;
    case kCarrying: Carry(hero, scene); return;
    default: m_u8State = kSearch; return;
  }
}

void Fighter::Search(FighterHero& hero, const FighterScene& scene) {
  if (m_pTarget == nullptr) {
    // Finding and choosing take two frames: this one only stores the enemy.
    if (CKHkZqEnemy* found = hero.FindEnemy(kSearchRadius)) NewTarget(found);
    return;
  }
  const float reach = Reach(hero.SizeValue(), m_pTarget->GetRadius());
  const CKVector3 offset = vec3::Sub(m_pTarget->m_Position, hero.Position());
  const float distance = game::HorizontalLength(offset);
  const CKVector3 to = game::HorizontalDirection(offset);
  // Aims for a spot one reach short of the enemy: at distance 10 with reach 2 the hero walks 8.
  hero.WalkTo(vec3::Add(hero.Position(), vec3::Scale(to, distance - reach)));
  Choose(scene);
  m_u8State = kApproach;
}

void Fighter::Approach(FighterHero& hero, const FighterScene& scene) {
  if (TargetLost()) {
    DropTarget(hero);
    return;
  }
  // When the search names another enemy, the fighter switches to it and draws a new attack.
  if (CKHkZqEnemy* found = hero.FindEnemy(kSearchRadius); found && found != m_pTarget) {
    NewTarget(found);
    Choose(scene);
  }
  const float reach = Reach(hero.SizeValue(), m_pTarget->GetRadius());
  const float distance = ArenaDistanceTo(hero, m_pTarget->m_Position);
  // Attacks 3, 2 and 4 jump at approach distances 1, 2 and 3.
  std::int32_t jumpAt = -1;
  if (m_u8Choice == 3) jumpAt = 0;
  if (m_u8Choice == 2) jumpAt = 1;
  if (m_u8Choice == 4) jumpAt = 2;
  if (jumpAt >= 0 && scene.m_pApproach && distance <= scene.m_pApproach[jumpAt]) {
    if (!hero.IsAirborne()) {
      hero.Jump();
    } else if (m_u8Choice == 4 && !m_bSecondJump && !hero.IsRising()) {
      hero.Jump();
      m_bSecondJump = true;
    }
  }
  const bool held = hero.CarriedEnemy() == m_pTarget;
  bool stops = distance <= StopDistance(m_u8Choice, reach, scene.m_pApproach);
  // Attack 2 is struck only on the way down.
  if (m_u8Choice == 2 && (!hero.IsAirborne() || hero.IsRising())) stops = false;
  if (stops || held) {
    bool go = true;
    if (m_u8Choice == 2 || m_u8Choice == 3) go = hero.IsAirborne();
    if (m_u8Choice == 4) go = m_bSecondJump;
    // The jump attacks wait until the hero is really in the air, and attack 4 until its second
    // jump is made.
    if (go) m_u8State = kStrike;
  }
  hero.WalkTo(m_pTarget->m_Position);
}

void Fighter::Strike(FighterHero& hero, const FighterScene& scene, float dt) {
  if (TargetLost()) {
    DropTarget(hero);
    return;
  }
  // An enemy may become grabbable only during the fight, so the test is made up here if it has not
  // been done yet.
  if (!m_bGrabTested && m_pTarget->IsGrabbable()) GrabTest(scene);
  const Chances& c = *scene.m_pChances;
  const auto afterRequest = [&](std::uint8_t next) {
    m_u8Choice = next;
    m_fDelay -= RandomDelay(c.m_fDelayBase, c.m_fDelaySpread, DrawFraction());
  };
  switch (m_u8Choice) {
    case 1:
      hero.PressButton(5);
      // Choice 5 is the follow-up blow; it is reached only from here.
      afterRequest(ArenaChance(c.m_u8SecondStrike) ? 5 : 0);
      break;
    case 2:
      hero.PressButton(0);
      afterRequest(0);
      break;
    case 3:
      hero.PressButton(4);
      afterRequest(0);
      break;
    case 4:
      hero.JumpAttack();
      afterRequest(0);
      break;
    case 5:
      // Holds the follow-up back while the hero is in either of these action states; the choice
      // stays for the next frame.
      if (hero.ActionState() != 16 && hero.ActionState() != 19) {
        hero.PressButton(6);
        afterRequest(0);
      }
      break;
    default: {  // 0 and the grab
      const float reach = Reach(hero.SizeValue(), m_pTarget->GetRadius());
      // Once set it stays set for this target, so an enemy stepping back does not stop the blows.
      if (ArenaDistanceTo(hero, m_pTarget->m_Position) <= reach) m_bReached = true;
      if (!m_bReached || ArenaFacingError(hero, m_pTarget->m_Position) > kArenaFacingTolerance) break;
      if (m_u8Choice == kGrab) {
        // The enemy may have stopped being grabbable since the choice was made; a normal attack is
        // then made.
        if (m_pTarget->IsGrabbable()) {
          hero.PressButton(1);
          hero.Stop();
          hero.TurnTo(hero.Facing());
          m_u8State = kHolding;
          // 0xFF means no carry action has been drawn yet.
          m_u8Carry = 0xFF;
          return;
        }
        hero.Attack();
        m_fDelay = RandomDelay(c.m_fDelayBase, c.m_fDelaySpread, DrawFraction());
        break;
      }
      // Runs down only while the enemy has been reached and is faced.
      m_fDelay -= dt;
      if (m_fDelay <= 0.0f) {
        hero.Attack();
        m_fDelay = RandomDelay(c.m_fDelayBase, c.m_fDelaySpread, DrawFraction());
      }
      break;
    }
  }
  hero.WalkTo(m_pTarget->m_Position);
}

void Fighter::Hold(FighterHero& hero, const FighterScene& scene) {
  // Action state 5 without a carried enemy still counts as holding; in other states the grab is
  // over.
  if (hero.CarriedEnemy() == nullptr && hero.ActionState() != 5) {
    m_u8State = kSearch;
    m_u8Carry = 0xFF;
    return;
  }
  if (m_u8Carry == 0xFF) {
    m_u8Carry = WeightedPick(scene.m_pCarryWeights, kCarryChoices);
    // Choice 2 needs the full player value; without it, choice 0 is used.
    if (m_u8Carry == 2 && !scene.m_bPlayerValueFull) m_u8Carry = 0;
    if (m_u8Carry == 2) hero.PressButton(3);
  }
  switch (m_u8Carry) {
    case 0:
      hero.PressButton(2);
      m_u8Carry = 0xFF;
      return;
    case 2:
      // The button was pressed when the choice was drawn; carrying starts only when the hero has
      // left these states.
      if (!ArenaCarryingState(hero.ActionState())) {
        m_u8State = kCarrying;
        m_u8Aim = kNoAim;
        m_pTarget = nullptr;
      }
      return;
    case 3:
      if (hero.ActionState() != 10) return;
      if (!hero.IsAirborne() || !hero.IsRising()) {
        hero.Jump();
        m_u8Carry = 0xFF;
      }
      return;
    default:
      // Any other choice does nothing this frame and is drawn again on the next.
      m_u8Carry = 0xFF;
      return;
  }
}

void Fighter::Carry(FighterHero& hero, const FighterScene& scene) {
  if (hero.CarriedEnemy() == nullptr) {
    m_u8State = kSearch;
    m_u8Aim = kNoAim;
    m_u8Carry = 0xFF;
    m_pTarget = nullptr;
    return;
  }
  const Chances& c = *scene.m_pChances;
  // The totem is tried first. Otherwise the enemy's distance decides: inside the throw reach the
  // aim is 1 or 0, beyond it 3 or 2, each pair settled by its own chance.
  if (m_u8Aim == kNoAim) {
    if (scene.m_bTotemUp && !scene.m_bTotemRising && ArenaChance(c.m_u8Totem)) {
      m_u8Aim = 4;
    } else if (CKHkZqEnemy* enemy = hero.FindEnemy(kSearchRadius)) {
      m_pTarget = enemy;
      if (ArenaDistanceTo(hero, enemy->m_Position) < c.m_fThrowReach)
        m_u8Aim = ArenaChance(c.m_u8ThrowNear) ? 1 : 0;
      else
        m_u8Aim = ArenaChance(c.m_u8Aim) ? 3 : 2;
    } else {
      return;
    }
  }
  CKVector3 point{};
  switch (m_u8Aim) {
    case 0:
    case 1:
      if (m_pTarget == nullptr || !m_pTarget->CanBeHit()) {
        m_u8Aim = kNoAim;
        m_pTarget = nullptr;
        return;
      }
      hero.WalkTo(m_pTarget->m_Position);
      // Aim 0 only follows the enemy; aim 1 presses the button once in range and then draws again
      // between the two.
      if (m_u8Aim == 1 && ArenaDistanceTo(hero, m_pTarget->m_Position) <= hero.ThrowRange()) {
        hero.PressButton(7);
        m_u8Aim = ArenaChance(c.m_u8ThrowNear) ? 1 : 0;
      }
      return;
    case 2:
      if (m_pTarget == nullptr || !m_pTarget->CanBeHit()) {
        m_u8Aim = kNoAim;
        m_pTarget = nullptr;
        return;
      }
      point = m_pTarget->m_Position;
      break;
    case 3: point = scene.m_vOtherHero; break;
    default:  // 4, the totem
      // The totem has gone or is only just rising, so a new aim is drawn on the next frame.
      if (scene.m_bTotemRising || !scene.m_bTotemUp) {
        m_u8Aim = kNoAim;
        return;
      }
      point = scene.m_vTotem;
      break;
  }
  const CKVector3 direction = game::HorizontalDirection(vec3::Sub(point, hero.Position()));
  hero.TurnTo(direction);
  const CKVector3 facing = hero.Facing();
  // The button waits until the hero faces the point within 0.01 on each axis; until then he goes
  // on turning, frame after frame.
  if (std::fabs(facing.x - direction.x) <= kArenaAimTolerance && std::fabs(facing.y - direction.y) <= kArenaAimTolerance &&
      std::fabs(facing.z - direction.z) <= kArenaAimTolerance) {
    hero.PressButton(8);
    m_u8State = kSearch;
    m_u8Aim = kNoAim;
    m_u8Carry = 0xFF;
    m_pTarget = nullptr;
  }
}

}  // namespace arena
