#pragma once
// CKZqFightZoneCpnt: the rules of one fight zone as level data. Its zone type says what kind of
// fight the zone is; it carries the goal counter kills count down, the ambush timer display, the
// leadership group, the attack limits the enemy group enforces and the colour mix that decides
// which team colour a new enemy takes. Read-only after loading except the goal counter, the timer
// display and the squad colour-mix table. Main thread only.

#include <cstdint>
#include <vector>

#include "core/objects/updatable.h"

class CKCounterFxData;
class CKGrpSquad;
class CKHkEnemy;
class CKHkZendraGameArena;
class CKIntegerCounter;

// Abstract base of fight-zone components; no operations of its own.
class CKFightZoneCpnt : public CKComponent {
  K_KIND(CKFightZoneCpnt, CKComponent, 3526)
};

class CKZqFightZoneCpnt : public CKFightZoneCpnt {
  K_CLASS(CKZqFightZoneCpnt, CKFightZoneCpnt, kFamilyComponent, 56)
 public:
  static_assert(kTypeId == 3590);
  enum : std::uint32_t {
    kZonePlain = 0,
    kZoneType1 = 1,
    kZoneKillCount = 2,
    kZoneAmbush = 3,
    kZoneTeamColours = 4,
    kZoneRhythmColours = 5,
    kZoneArena = 6,
  };
  static constexpr std::uint32_t kColours = 5;
  static constexpr std::uint32_t kAttackKinds = 3;
  // A squad's wanted colour shares.
  struct ColourRow {
    CKGrpSquad* m_pSquad = nullptr;
    std::uint8_t m_au8Mix[kColours] = {};
  };

  ~CKZqFightZoneCpnt() override;
  void ReleaseData() override {}
  std::int32_t Reset(std::uint32_t mode) override {
    (void)mode;
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  // Mode 0 only; the record has no base part. The colour-mix row count is checked against the
  // stream.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Passed on to the after-load target when it is set.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // A squad added at run time wants only colour 4; removal moves the last row into its place.
  virtual void AddSquad(CKGrpSquad* squad);
  virtual void RemoveSquad(CKGrpSquad* squad);

  // An enemy left play: answers whether the zone's goal is reached (types 2, 3) or credits an
  // arena kill (type 6). In an ambush zone a member of the ambush squad leaving gives the
  // timer display's node back.
  bool CountKill(CKHkEnemy* enemy);
  // The timer display when it is a counter gauge's data; null otherwise (a reference of
  // another class shows nothing and is never read as one).
  CKCounterFxData* GetTimerDisplay() const;
  // Counts n down on the goal counter with its loops; true once the counter is at its minimum.
  bool DecreaseGoal(std::int32_t n);
  // A hit an enemy took in an arena zone is scored for the hero who struck it.
  void CreditArenaBlow(CKHkEnemy* enemy);
  // The row of the squad, or null.
  const ColourRow* FindColourRow(const CKGrpSquad* squad) const;
  // The hero to credit for an enemy: its last striker when a hero, or the hero holding the enemy
  // that struck it; null otherwise.
  static CKObject* FindCreditedHero(CKHkEnemy* enemy);

  std::uint32_t m_u32ZoneType = kZonePlain;
  float m_fAlertDuration = 0.0f;
  std::uint8_t m_u8ColourFlag = 0;
  CKObject* m_pDesignatedObject = nullptr;
  CKHookGroup* m_pLeadershipGroup = nullptr;
  CKObject* m_pKeptRef = nullptr;  // the second of a doubled pair
  CKObject* m_pAfterLoadTarget = nullptr;
  std::uint32_t m_au32Values[4] = {};  // the second is the leadership delay (f32 bits)
  CKIntegerCounter* m_pGoalCounter = nullptr;
  CKGrpSquad* m_pAmbushSquad = nullptr;
  CKObject* m_pTimerDisplay = nullptr;  // the ambush timer's counter display
  float m_fAmbushDistance = 0.0f;
  float m_fAmbushConeDegrees = 0.0f;
  float m_fApproachValue = 0.0f;
  float m_fAmbushDuration = 0.0f;
  std::uint8_t m_u8EnemyOption = 0;
  std::uint8_t m_u8ColourMixMode = 0;
  std::uint8_t m_au8GlobalMix[kColours] = {};
  std::vector<ColourRow> m_ColourRows;
  CKObject* m_pArena = nullptr;
  float m_fAttackSpacing = 0.0f;
  std::uint32_t m_u32MaxAttackers = 0;
  std::uint32_t m_au32MaxKindAttackers[kAttackKinds] = {};

  float GetLeadershipDelay() const;
};
