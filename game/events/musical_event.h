#pragma once
// CKHkZendraGameMusicalFight: the musical fight (family 2, class 144, type 9218). Two
// competitors fight among enemies that carry notes; each has a sound activator showing a note
// sequence; striking enemies in the sequence's order advances it, a wrong note sets it back.
// The first to complete the sequence wins, otherwise the best progress at time up. A competitor
// who falls is out. With one human player the event steers competitor 2's hero as a computer
// opponent (musical_rules.h). Six score items a competitor. docs/events.md describes the record.

#include <cstdint>
#include <vector>

#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/events/musical_rules.h"
#include "game/events/zendra_game.h"
#include "game/mechanisms/sound_activator.h"
#include "input_logic/event_list.h"

class CKBindRequest;
class CKSekensLauncherCpnt;

class CKHkZendraGameMusicalFight : public CKHkZendraGame, public IKZqSoundActivatorOwner, public IKZqNoteListener {
  K_CLASS(CKHkZendraGameMusicalFight, CKHkZendraGame, kFamilyHook, 144)
 public:
  static_assert(kTypeId == 9218);
  static constexpr std::uint8_t kLists = 6;
  enum List : std::uint8_t {
    kListPlayOver = 0,
    kListPlayer1Ahead = 1,
    kListPlayer2Ahead = 2,
    kListDraw = 3,
    kListStarted = 4,
    kListBothFell = 5,
  };
  static constexpr std::uint16_t kFlagStarted = 1u << 0, kFlagEnded = 1u << 1, kFlagComputer = 1u << 2,
                                 kFlagFell1 = 1u << 3, kFlagFell2 = 1u << 4, kFlagAttackIssued = 1u << 6,
                                 kFlagDistracted = 1u << 7, kFlagPromptActive = 1u << 8,
                                 kFlagCompleted = 1u << 9, kFlagWandering = 1u << 10, kFlagLongAttack = 1u << 11;
  static constexpr std::uint32_t kConditionSong = 176;

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnAfterRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  float GetScoreItem(std::uint8_t player, std::uint8_t item) override;
  bool IsEndSequenceDone() override;

  // ---- what the activators call ----
  void OnCorrectNote(CKHkZqSoundActivator* activator) override;
  void OnWrongNote(CKHkZqSoundActivator* activator) override;
  void OnSequenceComplete(CKHkZqSoundActivator* activator) override;
  // An enemy's note struck by a hero goes to that hero's activator.
  void OnNoteStruck(CKObject* hero, CKHkZqEnemy* enemy) override;

  // One frame of `dt` seconds (Update's body).
  void Step(float dt);
  std::int32_t SongIndex(std::uint32_t argument);
  // The song chosen and shown (activation and restart); false, logged, without a song.
  bool ChooseSong();

  // ---- record ----
  CKVector3 m_vReference{};
  float m_fDuration = 0.0f;
  float m_fUnused = 0.0f;
  CKVector3 m_avWander[musical::kWanderPoints] = {};
  musical::Level m_aLevels[musical::kLevels];
  CKHkZqSoundActivator* m_apActivators[2] = {};
  std::uint16_t m_u16FullBonus = 0;
  CKEventList m_aLists[kLists];
  CKSekensLauncherCpnt* m_pCommentary = nullptr;

  // ---- run time ----
  float m_afItems[2][musical::kItems] = {};
  StartPlace m_aStarts[2] = {};
  bool m_bStartsKept = false;  // the first stage since activation took the start places
  std::uint16_t m_u16Flags = 0;
  std::uint8_t m_u8Level = 0;
  CKHkHero* m_apHeroes[2] = {};
  float m_fAttackReach = 0.0f;
  std::uint8_t m_au8Combo[2] = {};
  std::uint8_t m_au8Best[2] = {};
  std::uint8_t m_u8Song = musical::kNoSong;
  char m_szText[32] = {};
  std::uint8_t m_u8Commentary = 0;
  musical::Opponent m_Opponent;
  std::vector<CKHkZqEnemy*> m_Enemies;
  CKClock* m_pFrame = nullptr;

 protected:
  // The enemy group's enemies fight from the go to the end: they carry notes, and an arena
  // report is nobody's concern here.
  struct NoReports final : IKZqArenaReports {
    void RegisterKill(CKObject*, std::uint32_t) override {}
    void ScoreBlow(CKObject*, std::uint32_t, bool) override {}
    void AddComboHit(CKObject*) override {}
  } m_NoReports;

  void PrepareStage(float* target) override;
  void StartPlay() override;
  void OnTimeUp() override;
  std::int32_t OnHeroTakenBack(CKHkHero* hero) override;

 private:
  bool FreeEvent() const;
  bool OnePlayer() const;
  std::int32_t CompetitorOf(const CKHkZqSoundActivator* activator) const;
  void SetUpCompetitors();
  void PlaceCompetitors();
  void FireList(std::uint8_t list);
  void Launch(std::int32_t index);
  void ShowProgress(std::uint8_t competitor);
  bool TryTakeCompetitor2();
  void ReleaseCompetitor2();
  void GatherEnemies();
  CKGrpZqEnemy* EnemyGroup() const;
  void LeaveArena();
  void StepOpponent(float dt);
  void End();
};
