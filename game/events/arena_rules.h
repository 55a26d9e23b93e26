#pragma once
// The arena's rules, free of engine objects: the score items of a reported hit,
// the 16-bit totals, the combo, the totem's timing and its spawn point, the
// commentary choices, the computer fighter's weighted picks and distances, and
// the computer fighter itself over an abstract hero (FighterHero), so that the
// tests drive it with a scripted one. CKHkZendraGameArena calls them.
// Random draws are RandomInt: value x 100 / 32768 a percentage, bit 14 a coin,
// value / 32767 a fraction.

#include <cstdint>

#include "core/math/math.h"

class CKHkZqEnemy;

namespace arena {

constexpr std::uint8_t kItems = 8;
constexpr std::uint8_t kHitTypes = 34;
constexpr std::uint8_t kSpawnPoints = 8;
constexpr std::uint8_t kDifficulties = 3;
constexpr std::uint8_t kAttackChoices = 5;
constexpr std::uint8_t kCarryChoices = 4;
constexpr std::uint8_t kApproaches = 4;
// The spawn test: a point's direction to the centre against the camera's forward direction.
constexpr float kSpawnFacing = -0.4f;
// The fighter's search radius and the reach's margin.
constexpr float kSearchRadius = 20.0f;
constexpr float kReachMargin = 0.3f;
// A weighted pick draws at most this many times, then takes choice 0.
constexpr std::uint32_t kMaxPickDraws = 16;

// The score item a hit of `type` adds to (types 1-3: 4, 4-8: 6, 16-20 and 22: 5, 23-26: 7);
// -1 for any other type.
std::int32_t HitItem(std::uint32_t type);
// The multiplier after a totem strike: the step when there was no combo (1), else one step more.
std::uint8_t ComboAfterStrike(std::uint8_t multiplier, std::uint8_t step);
// A 16-bit total with `weight`'s low 16 bits x `value` added (wrapping as the HUD's total does).
std::uint16_t AddToTotal(std::uint16_t total, std::uint32_t weight, std::uint32_t value);
// The time a fallen player lasted, truncated to a 16-bit integer (0 below 0).
std::uint16_t LastedTime(float timeLimit, float clock);

// The uniform time before the totem rises: mean + spread - fraction x 2 x spread.
float TotemDelay(float mean, float spread, float fraction);
// The spawn point: among the points whose direction to the centre has a dot product below -0.4
// with the camera's forward direction, the one best in front of the camera (largest dot product of
// the camera-to-point direction with the forward direction); when none passes, the best in front
// of all eight.
std::uint8_t ChooseSpawnPoint(const CKVector3 points[kSpawnPoints], const CKVector3& centre, const CKVector3& eye,
                              const CKVector3& forward);

// Commentary indices. `r` is the random bit, `toss` the coin.
// The lead commentary of a score difference `d` against the lead mark.
std::int32_t LeadCommentary(std::int32_t d, std::int32_t mark, bool onePlayer, bool freeEvent, std::uint8_t r,
                            bool toss);
// The mark after a lead commentary: one lead step towards d.
std::int32_t MoveLeadMark(std::int32_t d, std::int32_t mark, std::uint16_t step);
// The end commentary; `current` stays when two human players are both out.
std::int32_t EndCommentary(float total1, float total2, bool onePlayer, bool bothOut, bool freeEvent, std::uint8_t r,
                           bool toss, std::int32_t current);

// A percentage draw 0-99, a coin and a fraction 0..1 from RandomInt.
std::uint32_t DrawPercent();
bool DrawCoin();
float DrawFraction();
// The weighted pick: r = a percentage; the first choice whose 8-bit running sum of weights exceeds
// r; none does: a new r. After kMaxPickDraws draws without a choice (all weights 0), choice 0.
std::uint8_t WeightedPick(const std::uint8_t* weights, std::uint8_t count);
// base + spread x (1 - 2 x fraction).
float RandomDelay(float base, float spread, float fraction);

// The fighter's chances for one difficulty (record field 21).
struct Chances {
  std::uint8_t m_u8Grab = 0;
  std::uint8_t m_u8SecondStrike = 0;
  float m_fThrowReach = 0.0f;
  std::uint8_t m_u8Totem = 0;
  std::uint8_t m_u8Aim = 0;
  std::uint8_t m_u8ThrowNear = 0;
  float m_fDelayBase = 0.0f;
  float m_fDelaySpread = 0.0f;
};

// What the computer fighter steers: player 2's hero, as the arena reaches it (its adapter) or a
// test's script. Buttons 0-8 are the hero's object-commanded requests.
class FighterHero {
 public:
  virtual ~FighterHero() = default;
  virtual CKVector3 Position() const = 0;
  virtual CKVector3 Facing() const = 0;
  virtual float SizeValue() const = 0;
  virtual float ThrowRange() const = 0;
  virtual bool IsAirborne() const = 0;
  // Rising: airborne with an upward speed.
  virtual bool IsRising() const = 0;
  virtual std::uint8_t ActionState() const = 0;
  // The enemy it carries, or null.
  virtual CKHkZqEnemy* CarriedEnemy() const = 0;
  // The nearest hittable enemy within the radius, all round; null for none.
  virtual CKHkZqEnemy* FindEnemy(float radius) = 0;
  virtual void WalkTo(const CKVector3& point) = 0;
  virtual void Stop() = 0;
  // Turns in place towards the direction.
  virtual void TurnTo(const CKVector3& direction) = 0;
  virtual void Jump() = 0;
  virtual void PressButton(std::uint8_t button) = 0;
  virtual void Attack() = 0;
  virtual void JumpAttack() = 0;
  // The attack under way may be cut (the musical fight's opponent waits for it).
  virtual bool IsAttackOver(float dt) {
    (void)dt;
    return true;
  }
};

// What the fighter needs of the arena around it.
struct FighterScene {
  const Chances* m_pChances = nullptr;
  const std::uint8_t* m_pAttackWeights = nullptr;  // 5
  const std::uint8_t* m_pCarryWeights = nullptr;   // 4
  const float* m_pApproach = nullptr;              // 4: attacks 3, 2, 4, 1
  // The other hero's and the totem's positions (throw aims 3 and 4); the totem only while up.
  CKVector3 m_vOtherHero{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTotem{0.0f, 0.0f, 0.0f};
  bool m_bTotemUp = false;
  bool m_bTotemRising = false;
  // The game manager's per-player value for the hero is at least 1.0 (the carry choice 2).
  bool m_bPlayerValueFull = false;
};

// The computer fighter of a one-player arena: states 0 search, 1 approach, 2 strike, 3 holding,
// 4 carrying; choices 0-5 the attacks (255 grab); aims 0-4 (255 none).
struct Fighter {
  static constexpr std::uint8_t kGrab = 255, kNoAim = 255;
  enum State : std::uint8_t { kSearch = 0, kApproach = 1, kStrike = 2, kHolding = 3, kCarrying = 4 };

  std::uint8_t m_u8State = kSearch;
  CKHkZqEnemy* m_pTarget = nullptr;
  std::uint8_t m_u8Choice = 0;
  std::uint8_t m_u8Carry = 0xFF;
  std::uint8_t m_u8Aim = kNoAim;
  float m_fDelay = 0.0f;
  bool m_bGrabTested = false;
  bool m_bReached = false;
  bool m_bSecondJump = false;

  void Reset();
  void Step(FighterHero& hero, const FighterScene& scene, float dt);

  // Reach: the hero's size value + the enemy's radius + 0.3.
  static float Reach(float sizeValue, float enemyRadius);
  // The stop distance of an attack (attack 1: the fourth approach distance).
  static float StopDistance(std::uint8_t choice, float reach, const float* approach);

 private:
  void NewTarget(CKHkZqEnemy* target);
  void DropTarget(FighterHero& hero);
  bool TargetLost() const;
  void GrabTest(const FighterScene& scene);
  void Choose(const FighterScene& scene);
  void Search(FighterHero& hero, const FighterScene& scene);
  void Approach(FighterHero& hero, const FighterScene& scene);
  void Strike(FighterHero& hero, const FighterScene& scene, float dt);
  void Hold(FighterHero& hero, const FighterScene& scene);
  void Carry(FighterHero& hero, const FighterScene& scene);
};

}  // namespace arena
