#pragma once
// CKHkZendraGameArena: the arena (family 2, class 135, type 8642). Two heroes fight
// the arena's enemies until the countdown runs out. Enemies in arena mode report
// their hits (ScoreBlow) and deaths (RegisterKill); points are multiplied by a
// combo that a player builds by striking the totem (AddComboHit), which rises at
// intervals from one of eight spawn points. A hero who falls to the floor height
// is out and scores the time he lasted. In a one-player game the event steers
// player 2's hero as a computer fighter (arena_rules.h). Eight score items a
// player. docs/events.md describes the record.

#include <cstdint>

#include "game/enemies/zq_enemy.h"
#include "game/events/arena_rules.h"
#include "game/events/zendra_game.h"
#include "input_logic/event_list.h"

class CKCollisionObject;
class CKHkHero;
class CKHkZqHero;
class CKSekensLauncherCpnt;

class CKHkZendraGameArena : public CKHkZendraGame, public IKZqArenaReports {
  K_CLASS(CKHkZendraGameArena, CKHkZendraGame, kFamilyHook, 135)
 public:
  static_assert(kTypeId == 8642);
  static constexpr std::uint8_t kLists = 8;
  enum List : std::uint8_t {
    kListEnd = 0,
    kListPlayer1Ahead = 1,
    kListPlayer2Ahead = 2,
    kListEqual = 3,
    kListStart = 4,
    kListPlayer1Out = 5,
    kListPlayer2Out = 6,
    kListBothOut = 7,
  };
  // Run-time flags.
  static constexpr std::uint16_t kFlagEnded = 1u << 0, kFlagHoldsHero = 1u << 2, kFlagPlayer1Out = 1u << 4,
                                 kFlagPlayer2Out = 1u << 5, kFlagTotemWaiting = 1u << 9,
                                 kFlagTotemRising = 1u << 10, kFlagTotemSinking = 1u << 11,
                                 kFlagRunning = 1u << 12;
  static constexpr std::int32_t kCommentaryFall = 4;
  // The totem's node and part under the totem node.
  static constexpr CKVector3 kTotemObjectOffset{0.0f, 0.0f, 0.2f};
  static constexpr CKVector3 kTotemPartOffset{0.0f, -10.5f, -1.2f};

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void OnStart() override;
  void OnAfterRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  bool IsEndSequenceDone() override;

  // ---- what the enemies report (arena mode) ----
  // A kill by the hero: kind 1 counts as item 2 with weight 2, others item 1 with weight 1.
  void RegisterKill(CKObject* hero, std::uint32_t kind) override;
  // A landed hit of the blow kind (the hit type 0-33); special: the hero was in its special state.
  void ScoreBlow(CKObject* hero, std::uint32_t blowKind, bool special) override;
  // A totem strike.
  void AddComboHit(CKObject* hero) override;
  // While running and not ended, the totem is up (rising or staying) and can be struck.
  bool IsTotemUp() const {
    return m_pTotem != nullptr && (m_u16Flags & kFlagRunning) &&
           !(m_u16Flags & (kFlagEnded | kFlagTotemWaiting | kFlagTotemSinking));
  }

  // One frame of `dt` seconds (Update's body).
  void Step(float dt);
  // Player 0 or 1 of a hero; -1 for another.
  std::int32_t PlayerOf(const CKObject* hero) const;

  // ---- record ----
  CKVector3 m_vFloor{};
  float m_fTimeLimit = 0.0f;
  std::uint8_t m_u8SpecialBonus = 0;
  float m_fReserved = 0.0f;
  float m_afApproach[arena::kApproaches] = {};
  CKBase* m_pTotem = nullptr;
  CKCollisionObject* m_pTotemCollision = nullptr;
  CKBase* m_pTotemNode = nullptr;
  CKBase* m_pTotemPart = nullptr;
  std::uint8_t m_u8ComboStep = 1;
  float m_fComboTime = 0.0f;
  CKVector3 m_avSpawnPoints[arena::kSpawnPoints] = {};
  float m_fTotemMean = 0.0f, m_fTotemSpread = 0.0f;
  float m_fTotemStay = 0.0f;
  CKVector3 m_vCentre{};
  float m_fTotemMoveTime = 0.0f;
  float m_fTotemDepth = 0.0f;
  std::uint16_t m_au16HitValues[arena::kHitTypes] = {};
  // [choice][difficulty] as stored.
  std::uint8_t m_au8AttackWeights[arena::kAttackChoices][arena::kDifficulties] = {};
  std::uint8_t m_au8CarryWeights[arena::kCarryChoices][arena::kDifficulties] = {};
  arena::Chances m_aChances[arena::kDifficulties];
  CKEventList m_aLists[kLists];
  CKSekensLauncherCpnt* m_pCommentary = nullptr;
  std::uint16_t m_u16LeadStep = 0;

  // ---- run time ----
  std::uint16_t m_u16Flags = 0;
  CKHkHero* m_apHeroes[2] = {};
  StartPlace m_aStarts[2] = {};
  float m_afItems[2][arena::kItems] = {};
  std::uint16_t m_au16Totals[2] = {};
  std::uint8_t m_au8Combo[2] = {1, 1};
  float m_afComboTimer[2] = {};
  float m_fTotemTimer = 0.0f;
  float m_fTotemHeight = 0.0f;
  CKVector3 m_vTotemAt{};
  std::uint8_t m_u8Difficulty = 0;
  std::int32_t m_i32Commentary = -1;
  std::int32_t m_i32LeadMark = 0;
  arena::Fighter m_Fighter;
  // The frame the fighter moves the hero by (Update's).
  CKClock* m_pFrame = nullptr;

 protected:
  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override { End(); }
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  bool FreeEvent() const;
  bool OnePlayer() const { return (m_u16Flags & kFlagHoldsHero) != 0; }
  void SetUpCompetitors();
  // The level's enemy group takes its benched enemies into arena mode for this event, or lets
  // them go back to the bench.
  void EnemiesInPlay(bool inPlay);
  // The totem object's node and the totem part hang under the totem node, which is hidden.
  void HangTotem();
  void HideTotem();
  void ShowTotemNode(bool shown);
  void PlaceTotem();
  void FireList(std::uint8_t list);
  void Launch(std::int32_t index);
  bool CommentaryIdle(std::int32_t index);
  std::uint32_t Weight(std::uint8_t item);
  void ShowTotal(std::uint8_t player);
  bool TryTakePlayer2();
  void LetPlayer2Go();
  void StepLead();
  void StepFighter(float dt);
  void StepTotem(float dt);
  void StepCombos(float dt);
  void StepFalls();
  void Fall(std::uint8_t player);
  void End();
};
