#pragma once
// The musical fight's rules, free of engine objects: the song choice, the finishing bonus, the
// time-up winner, the commentary choices, and the computer opponent (choose, chase, attack) over
// the same abstract hero as the arena's fighter. CKHkZendraGameMusicalFight calls them. Random
// draws are RandomInt (a percentage value x 100 / 32768, a wander point value >> 12).

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/events/arena_rules.h"

class CKHkZqEnemy;

namespace musical {

constexpr std::uint8_t kItems = 6;
constexpr std::uint8_t kLevels = 3;
constexpr std::uint8_t kWanderPoints = 8;
constexpr std::uint8_t kNoSong = 255;
constexpr std::uint8_t kNoGroup = 255;
// The first last-attack group: none of the notes.
constexpr std::uint8_t kFirstAttackGroup = 6;

// One event level's row (16 bytes in the record).
struct Level {
  std::uint8_t m_u8Setback = 0;
  std::uint8_t m_u8Distraction = 0;  // percent
  std::uint8_t m_u8Error = 0;        // percent
  float m_fFullBonusTime = 0.0f;
  float m_fHesitation = 0.0f;
  std::uint8_t m_u8LongAttack = 0;   // percent
  float m_fDecisionDelay = 0.0f;
};

// count x RandomInt / 32768, drawn again while it equals `previous`; one sequence gives 0 and none
// kNoSong (the event does not start).
std::uint8_t ChooseSong(std::uint8_t count, std::uint8_t previous);
// The finishing bonus: the whole bonus when the elapsed time (duration - clock) is within the
// full-bonus time (or the two times are equal), else floor(clock / (duration - full-bonus time) x
// bonus).
float FinishBonus(float duration, float clock, float fullBonusTime, std::uint16_t bonus);
// 0 or 1 for the competitor with the higher best progress; -1 on a tie.
std::int32_t TimeUpWinner(std::uint8_t best1, std::uint8_t best2);
// Commentary indices with equal chances: a setback to 0 (story 3, 4, 5; free 4, 5), a completed
// sequence (story 0, 1, 2; free 1, 2), competitor 2 ahead at the end (story 3, 4, 6; free 4, 6).
std::int32_t SetbackCommentary(bool freeEvent);
std::int32_t CompleteCommentary(bool freeEvent);
std::int32_t LostCommentary(bool freeEvent);
// The wander point of a draw: RandomInt >> 12 (0-7).
std::uint8_t DrawWanderPoint();

// What the opponent sees of the fight.
struct OpponentScene {
  const Level* m_pLevel = nullptr;
  std::uint8_t m_u8Needed = kNoGroup;  // the note group its activator needs next
  const std::vector<CKHkZqEnemy*>* m_pEnemies = nullptr;
  const CKVector3* m_pWanderPoints = nullptr;  // 8
  float m_fAttackReach = 0.0f;
};

// The computer opponent: 0 choose, 1 chase, 2 attack.
struct Opponent {
  enum State : std::uint8_t { kChoose = 0, kChase = 1, kAttack = 2 };
  static constexpr float kLongReach = 5.0f;
  static constexpr float kWanderArrivedSq = 0.64f;

  std::uint8_t m_u8State = kChoose;
  CKHkZqEnemy* m_pTarget = nullptr;
  float m_fDecision = -1.0f;
  float m_fHesitation = 0.0f;
  bool m_bDistracted = false;
  bool m_bLongAttack = false;
  bool m_bAttackIssued = false;
  bool m_bWandering = false;
  std::uint8_t m_u8WanderPoint = 0;
  std::uint8_t m_u8LastAttackGroup = kFirstAttackGroup;

  void Reset();
  void Step(arena::FighterHero& hero, const OpponentScene& scene, float dt);
  // The nearest enemy that can be hit whose group is (or, with `other`, is not) `group`.
  static CKHkZqEnemy* Nearest(const arena::FighterHero& hero, const OpponentScene& scene, std::uint8_t group,
                              bool other);

 private:
  void Drop(arena::FighterHero& hero);
  void Choose(arena::FighterHero& hero, const OpponentScene& scene, float dt);
  void Chase(arena::FighterHero& hero, const OpponentScene& scene, float dt);
  void Attack(arena::FighterHero& hero, const OpponentScene& scene, float dt);
};

}  // namespace musical
