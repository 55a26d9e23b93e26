// Player values, HUD forwarders and the manager's messages and conditions, against one recording
// panel per panel class and a manager whose heroes the test sets.
#include <gtest/gtest.h>

#include <cfloat>
#include <clocale>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "camera/camera_beacon.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/loc_text.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/utils.h"
#include "game/flow/sound_activator_panel.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/level_potion.h"
#include "input_logic/bind_request.h"
#include "input_logic/input_actions.h"
#include "ui2d/flash_ui.h"

namespace {

using Log = std::vector<std::string>;

template <class Panel, std::uint32_t Id>
class Recording : public Panel {
 public:
  explicit Recording(Log* log, const char* name) : m_pLog(log), m_szName(name) {}
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return Id; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char* operation, float a, float b, float c) override {
    char line[128];
    std::snprintf(line, sizeof line, "%s: %s %g %g %g", m_szName, operation, a, b, c);
    m_pLog->push_back(line);
  }
  Log* m_pLog;
  const char* m_szName;
};

class CenterPanel : public Recording<CKZqInGameInterfaceCenter, 3001> {
 public:
  using Recording::Recording;
  void ShowMessage(std::uint32_t entry, const char* secondLine) override {
    m_pLog->push_back("center: message " + std::to_string(entry) + " \"" + secondLine + "\"");
  }
};
using LeftPanel = Recording<CKZqInGameInterfaceLeft, 3002>;
using RightPanel = Recording<CKZqInGameInterfaceRight, 3003>;
using EventCenterPanel = Recording<CKZqInGameZendraCenter, 3004>;
using EventLeftPanel = Recording<CKZqInGameZendraLeft, 3005>;
using EventRightPanel = Recording<CKZqInGameZendraRight, 3006>;
using ActivatorPanel = Recording<CKZqInGameSoundActivator, 3007>;
using HolaPanel = Recording<CKZqInGameInterfaceHola, 3008>;

class ValuesTestManager : public CKZqGameManager {
 public:
  bool m_bCompetition = false, m_bFight = false, m_bEnemies = true;
  bool m_abLeading[2] = {true, true};
  std::vector<CKVector3> m_Thrown;
  std::vector<std::uint32_t> m_FiredLists;
  std::vector<std::string> m_Boxes;
  bool IsCompetitionTeam() override { return m_bCompetition; }
  bool IsPlayerHeroLeading(std::uint32_t p) override { return p < 2 && m_abLeading[p]; }
  bool GetPlayerHeroHead(std::uint32_t p, CKVector3* head) override {
    *head = CKVector3{static_cast<float>(p), 2.0f, 0.0f};
    return true;
  }
  bool HasLevelEnemyGroup() override { return m_bEnemies; }
  bool IsFightUnderWay() override { return m_bFight; }
  void ThrowBonus(const CKVector3& position, const CKVector3&) override { m_Thrown.push_back(position); }
  bool ProjectToScreen(const CKVector3&, float* x, float* y) override {
    *x = *y = 0.5f;
    return true;
  }
  void FireExtraList(std::uint32_t list) override { m_FiredLists.push_back(list); }
  void ShowMessageBox(const char* text, std::uint32_t kind, std::uint32_t layout) override {
    m_Boxes.push_back(std::string(text) + " " + std::to_string(kind) + "," + std::to_string(layout));
  }
};

class GameValues : public ::testing::Test {
 protected:
  void SetUp() override {
    m_Manager.m_apPlayers[0] = &m_Player;
    m_Manager.m_f32HudShowTime = 2.0f;
    m_Manager.m_f32MoneyBonusTime = 5.0f;
    m_Manager.m_f32MoneyShowTime = 1.5f;
    m_Manager.m_f32ComboTime = 1.0f;
    m_Manager.m_f32ComboDrain = 0.0f;
    m_Manager.m_f32GaugeBase = 10.0f;
    m_Manager.m_f32GaugeStep = 5.0f;
    m_Manager.m_u8MaxProgress = 4;
    m_Manager.m_f32GaugeFastLimit = 4.0f;
    m_Manager.m_f32GaugeFastRate = 4.0f;
    m_Manager.m_f32GaugeRate = 1.0f;
    m_Manager.m_f32GaugeHitGain = 1.0f;
    m_Manager.m_f32GaugeLowMark = 2.0f;
    m_Manager.m_f32Gauge2Base = 3.0f;
    m_Manager.m_f32Gauge2Step = 1.0f;
    m_Manager.m_u8MaxProgress2 = 3;
  }
  void TearDown() override {
    m_Manager.m_apPlayers[0] = nullptr;
    for (CKBase*& panel : m_Manager.m_apHudPanels) panel = nullptr;
  }
  void AddPanels() {
    CKBase* panels[11] = {&m_Center, &m_Left, &m_Right, nullptr, nullptr, &m_EventCenter,
                          &m_EventLeft, &m_EventRight, &m_Activator0, &m_Activator1, &m_Hola};
    for (std::uint32_t i = 0; i < 11; ++i) m_Manager.m_apHudPanels[i] = panels[i];
  }
  bool Logged(const std::string& line) const {
    for (const std::string& entry : m_Log)
      if (entry == line) return true;
    return false;
  }
  std::size_t Count(const std::string& prefix) const {
    std::size_t n = 0;
    for (const std::string& entry : m_Log) n += entry.rfind(prefix, 0) == 0 ? 1 : 0;
    return n;
  }

  Log m_Log;
  CenterPanel m_Center{&m_Log, "center"};
  LeftPanel m_Left{&m_Log, "left"};
  RightPanel m_Right{&m_Log, "right"};
  EventCenterPanel m_EventCenter{&m_Log, "event"};
  EventLeftPanel m_EventLeft{&m_Log, "event0"};
  EventRightPanel m_EventRight{&m_Log, "event1"};
  ActivatorPanel m_Activator0{&m_Log, "activator0"};
  ActivatorPanel m_Activator1{&m_Log, "activator1"};
  HolaPanel m_Hola{&m_Log, "hola"};
  CKZqPlayer m_Player;
  ValuesTestManager m_Manager;
};

// ---- values ----------------------------------------------------------------------------------------

TEST_F(GameValues, CoinsUnderAMultiplierAndAfterIt) {
  AddPanels();
  m_Player.m_i32Money = 0;
  m_Manager.CollectBonus(nullptr, 0, 1);
  EXPECT_EQ(m_Player.m_i32Money, 1);
  m_Manager.CollectBonus(nullptr, 0, 3);
  m_Manager.CollectBonus(nullptr, 0, 4);
  m_Manager.CollectBonus(nullptr, 0, 1);
  EXPECT_EQ(m_Player.m_i32Money, 14) << "a multiplier of 13";
  m_Manager.CollectBonus(nullptr, 0, 2);
  EXPECT_EQ(m_Player.m_i32Money, 144) << "ten coins";
  m_Manager.UpdateMoneyBonus(4.0f);
  EXPECT_EQ(m_Manager.m_i32MoneyBonus, 13);
  m_Manager.UpdateMoneyBonus(1.0f);
  EXPECT_EQ(m_Manager.m_i32MoneyBonus, 0);
  EXPECT_TRUE(Logged("right: money bonus off 0 0 0"));
  m_Manager.CollectBonus(nullptr, 0, 1);
  EXPECT_EQ(m_Player.m_i32Money, 145);
  EXPECT_EQ(m_Player.m_i32MoneyCollected, 145);
}

TEST_F(GameValues, HealthSaturatesAndMaxHealthStopsAt24) {
  AddPanels();
  m_Player.m_u8Health = 3;
  m_Manager.DamagePlayer(5);
  EXPECT_EQ(m_Player.m_u8Health, 0);
  EXPECT_TRUE(Logged("left: health 1 0 0"));
  m_Player.m_u8Health = m_Player.m_u8MaxHealth = 12;
  m_Manager.HealOne();
  EXPECT_EQ(m_Player.m_u8Health, 12);
  EXPECT_EQ(m_Manager.m_FiredLists, std::vector<std::uint32_t>{1});

  m_Player.m_u8MaxHealth = 22;
  m_Player.m_u8Health = 5;
  m_Manager.AddMaxHealth();
  EXPECT_TRUE(Logged("center: message 13 \"11/12\""));
  m_Manager.AddMaxHealth();
  EXPECT_EQ(m_Player.m_u8MaxHealth, 24);
  EXPECT_EQ(m_Player.m_u8Health, 24) << "the health is filled";
  EXPECT_TRUE(Logged("center: message 14 \"\""));
  m_Manager.AddMaxHealth();
  EXPECT_EQ(m_Player.m_u8MaxHealth, 24);
}

TEST_F(GameValues, SpendingAndEarningMoney) {
  AddPanels();
  m_Player.m_i32Money = 10;
  EXPECT_FALSE(m_Manager.SpendMoney(11));
  EXPECT_EQ(m_Player.m_i32Money, 10);
  EXPECT_TRUE(Logged("right: money 0 0 0"));
  EXPECT_TRUE(m_Manager.SpendMoney(4));
  EXPECT_EQ(m_Player.m_i32Money, 6);
  EXPECT_EQ(m_Right.m_i32CoinsPending, 4);
  EXPECT_EQ(m_Right.m_vCoinSource.x, FLT_MAX);
  EXPECT_TRUE(m_Manager.AddMoney(5, 1));
  EXPECT_EQ(m_Right.m_ai32Added[1], 5);
  EXPECT_TRUE(m_Manager.AddMoney(5, 7)) << "another player adds to the record only";
  EXPECT_EQ(m_Player.m_i32Money, 16);
  EXPECT_EQ(m_Manager.AddPlayerScore(0, 30), 30);
  // A hero's kill of a held enemy: the notification, then the enemy's own count. One point.
  m_Manager.OnHeroKill(nullptr);
  EXPECT_EQ(m_Manager.AddPlayerScore(2, 1), 31);
}

TEST_F(GameValues, TheGaugeRefillsFastThenSlowUpToTheCapacity) {
  m_Player.m_u8Progress = 1;  // capacity 15
  m_Manager.m_af32Gauges[0] = 0.0f;
  EXPECT_TRUE(m_Manager.RefillGauge(0, 0.5f));
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 2.0f);
  m_Manager.RefillGauge(0, 1.0f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 4.0f) << "the fast rate stops at its limit";
  m_Manager.RefillGauge(0, 1.0f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 5.0f);
  m_Manager.RefillGauge(0, 100.0f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 15.0f);
  EXPECT_FALSE(m_Manager.RefillGauge(0, 1.0f));
  // The competition bit makes every capacity the maximum progress's.
  m_Manager.m_u32GameFlags |= CKZqGameManager::kGameCompetition;
  EXPECT_FLOAT_EQ(m_Manager.CurrentGaugeCapacity(), 30.0f);
  m_Manager.RefillGauge(0, 100.0f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 30.0f);
}

TEST_F(GameValues, GaugesInUseDrainAndTheDisplayFollows) {
  AddPanels();
  m_Player.m_u8Progress = 4;
  m_Manager.m_af32Gauges[0] = m_Manager.m_af32Gauges[1] = 3.0f;
  m_Manager.m_bFight = true;
  m_Manager.SetGaugeInUse(0, true);
  m_Manager.UpdateGauges(1.5f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 1.5f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[1], 4.0f) << "not in use: refilled";
  EXPECT_TRUE(m_Manager.m_u32GameFlags & (CKZqGameManager::kGameReadyShown0 << 0));
  EXPECT_TRUE(Logged("left: gauge fill 0 0.05 0"));
  EXPECT_TRUE(Logged("left: low mark 1 0 0"));
  m_Manager.UpdateGauges(5.0f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 0.0f) << "never below 0";
  // Without a level enemy group nothing changes.
  m_Manager.m_bEnemies = false;
  m_Manager.SetGaugeInUse(0, false);
  m_Manager.UpdateGauges(1.0f);
  EXPECT_FLOAT_EQ(m_Manager.m_af32Gauges[0], 0.0f);
}

TEST_F(GameValues, ZeroFullScalesShowEmptyGauges) {
  AddPanels();
  m_Manager.m_f32GaugeBase = m_Manager.m_f32GaugeStep = 0.0f;
  m_Manager.m_f32Gauge2Base = m_Manager.m_f32Gauge2Step = 0.0f;
  m_Manager.ResetHudValues();
  EXPECT_TRUE(Logged("left: gauge fill 0 0 0"));
  EXPECT_TRUE(Logged("left: gauge2 fill 1 0 0"));
  for (const std::string& line : m_Log) EXPECT_EQ(line.find("nan"), std::string::npos) << line;
}

TEST_F(GameValues, SecondGaugeValues) {
  const float expected[4] = {3.0f, 4.0f, 5.0f, 7.0f};
  for (std::uint32_t n = 0; n < 4; ++n) EXPECT_FLOAT_EQ(m_Manager.Gauge2Value(n), expected[n]) << n;
  AddPanels();
  m_Manager.ResetHudValues();
  EXPECT_FLOAT_EQ(m_Manager.m_f32Gauge2Full, 7.0f);
  m_Manager.Progress2Up();
  EXPECT_EQ(m_Player.m_u8Progress2, 1);
  EXPECT_TRUE(Logged("center: message 11 \"1/3\""));
  m_Player.m_u8Progress2 = 3;
  m_Manager.Progress2Up();
  EXPECT_EQ(m_Player.m_u8Progress2, 3);
  EXPECT_TRUE(Logged("center: message 12 \"\""));
}

TEST_F(GameValues, CompetitionHeroesMapToPlayers) {
  m_Manager.m_bCompetition = true;
  m_Manager.m_u8HeroPlayer1 = 5;
  m_Manager.m_u8HeroPlayer2 = 9;
  EXPECT_EQ(m_Manager.PlayerOfHero(5), 0u);
  EXPECT_EQ(m_Manager.PlayerOfHero(9), 1u);
  EXPECT_EQ(m_Manager.PlayerOfHero(11), 11u);
  m_Manager.m_af32Gauges[1] = 2.5f;
  EXPECT_FLOAT_EQ(m_Manager.GetGauge(9), 2.5f);
  EXPECT_FLOAT_EQ(m_Manager.GetGauge(11), 0.0f) << "a player other than 0 and 1 is ignored";
  m_Manager.SetGaugeInUse(11, true);
  m_Manager.OnEnemyHit(11, CKVector3{0.0f, 0.0f, 0.0f});
  EXPECT_EQ(m_Manager.m_u32GameFlags & (0xFu << 2), 0u);
  // Power counters: a competitor reads its player's, a hero no player has reads 0.
  m_Manager.m_ai32PowerCounters[0] = 7;
  m_Manager.m_ai32PowerCounters[1] = 3;
  m_Manager.m_ai32PowerCounters[2] = 4;
  EXPECT_EQ(m_Manager.GetPowerCounter(5), 7);
  EXPECT_EQ(m_Manager.GetPowerCounter(9), 3);
  EXPECT_EQ(m_Manager.GetPowerCounter(2), 0);
  m_Manager.m_bCompetition = false;
  EXPECT_EQ(m_Manager.GetPowerCounter(2), 4) << "the adventure reads the team index's";
  EXPECT_EQ(m_Manager.GetPowerCounter(3), 0) << "beyond the three team indices";
}

TEST_F(GameValues, WhatTheHeroesReadOfTheManager) {
  // Each shot takes one from the shots left, down to 0 and no further.
  m_Manager.m_u8ShotsLeft = 2;
  m_Manager.OnHeroShot();
  EXPECT_EQ(m_Manager.m_u8ShotsLeft, 1);
  m_Manager.OnHeroShot();
  m_Manager.OnHeroShot();
  EXPECT_EQ(m_Manager.m_u8ShotsLeft, 0);
  m_Manager.m_au8HoldStrength[1] = 9;
  EXPECT_EQ(m_Manager.GetHoldStrength(1), 9);
  EXPECT_EQ(m_Manager.GetHoldStrength(3), 0);
  EXPECT_FALSE(m_Manager.IsAimAllowed());
  m_Manager.m_u8AimAllowed = 1;
  EXPECT_TRUE(m_Manager.IsAimAllowed());
  // The shared gauge is the current player's.
  m_Manager.m_af32Gauges[1] = 6.0f;
  m_Manager.m_u8CurrentPlayer = 1;
  EXPECT_FLOAT_EQ(m_Manager.GetSharedGauge(), 6.0f);
  m_Manager.m_u8CurrentPlayer = 7;
  EXPECT_FLOAT_EQ(m_Manager.GetSharedGauge(), 0.0f);
  // Without a map, no rest level.
  EXPECT_EQ(m_Manager.GetActionEntry(10, 0), 0);
}

TEST_F(GameValues, TheStructureValueIsTheStructuresResumeValue) {
  m_Manager.SetStructureValue(4);  // no structure: nothing to store, no fault
  CKZqGameStructure structure;
  m_Manager.m_pGameStructure = &structure;
  m_Manager.SetStructureValue(3);
  EXPECT_EQ(structure.GetResumeValue(), 3);
  m_Manager.m_pGameStructure = nullptr;
}

TEST_F(GameValues, AComboAnnouncesEachThresholdOnceAndPaysTheHighestReached) {
  AddPanels();
  const std::int32_t thresholds[6] = {2, 3, 4, 6, 8, 10};
  const std::int32_t rewards[6] = {5, 10, 20, 40, 80, 160};
  for (std::uint32_t k = 0; k < 6; ++k) {
    m_Right.m_ai32ComboThresholds[k] = thresholds[k];
    m_Right.m_ai32ComboRewards[k] = rewards[k];
  }
  m_Player.m_i32Money = 0;
  const CKVector3 at{0.0f, 0.0f, 0.0f};
  for (int hit = 0; hit < 6; ++hit) m_Manager.OnComboHit(0, at);
  EXPECT_TRUE(Logged("left: message 17 0 0"));
  EXPECT_TRUE(Logged("left: message 19 0 0"));
  EXPECT_EQ(m_Player.m_i32Counter, 6);
  EXPECT_EQ(m_Manager.m_u32ComboSparkCount, 5u);
  for (int frame = 0; frame < 3; ++frame) m_Manager.UpdateCombos(0.1f);
  EXPECT_EQ(Count("hola: wave 2"), 1u) << "threshold 3 sends 0x26CF with 2 once";
  ASSERT_EQ(m_Manager.m_Thrown.size(), 1u);
  EXPECT_FLOAT_EQ(m_Manager.m_Thrown[0].y, 2.0f);
  m_Manager.UpdateCombos(1.0f);
  EXPECT_EQ(m_Player.m_i32Money, 40) << "the reward of threshold 3";
  EXPECT_EQ(m_Manager.m_ai32ComboCount[0], 0);
  EXPECT_TRUE(Logged("left: message 18 0 0"));

  // A combo below threshold 0 pays nothing.
  m_Manager.OnComboHit(0, at);
  m_Manager.UpdateCombos(2.0f);
  EXPECT_EQ(m_Player.m_i32Money, 40);
}

TEST_F(GameValues, AThrownBonusDropsAlongZeroForAVelocityStraightUp) {
  EXPECT_EQ(CKZqGameManager::DropHeading(CKVector3{0.0f, 4.0f, 0.0f}), 0.0f);
}

TEST_F(GameValues, ProgressPickupRaisesTheProgressOnTheNextDisplay) {
  AddPanels();
  m_Manager.CollectBonus(nullptr, 0, 8);
  EXPECT_EQ(m_Manager.m_u8ProgressPending, 1);
  EXPECT_EQ(m_Player.m_u8Progress, 0);
  m_Manager.UpdateProgressDisplay();
  EXPECT_EQ(m_Player.m_u8Progress, 1);
  EXPECT_TRUE(Logged("center: message 15 \"1/4\""));
  EXPECT_TRUE(Logged("right: gauge fill 1 0.5 0"));
}

// ---- forwarders ------------------------------------------------------------------------------------

TEST(TimerText, MinutesAndSecondsInTheCLocale) {
  std::setlocale(LC_ALL, "C");
  struct Case {
    float seconds;
    const char* text;
  };
  const Case cases[] = {{125.7f, "02 : 05"}, {360.0f, "06 : 00"}, {59.99f, "00 : 59"}, {0.0f, "00 : 00"}};
  for (const Case& c : cases) {
    char text[32];
    CKZqGameManager::FormatTimerText(c.seconds, text, sizeof text);
    EXPECT_STREQ(text, c.text) << c.seconds;
  }
}

TEST_F(GameValues, EventForwardersReachTheRightPanelsOnly) {
  AddPanels();
  m_Manager.HudShowHitCount(0, 3);
  m_Manager.HudShowHitCount(1, 4);
  m_Manager.HudShowHitCount(2, 5);
  EXPECT_EQ(m_Log, (Log{"event0: multiplier 3 0 0", "event0: message 11 0 0", "event1: multiplier 4 0 0",
                        "event1: message 8 0 0"}));
  m_Log.clear();
  m_Manager.HudSetGauge(4, 1.0f, 2.0f);
  m_Manager.HudSetGauge(3, 1.0f, 2.0f);
  m_Manager.HudShowGauge(0, 1.0f, 2.0f);
  EXPECT_EQ(m_Log, (Log{"event1: gauge 1 2 0", "event0: show player gauge 1 2 1", "event0: message 3 0 0",
                        "event0: player gauge 1 2 0"}));
  m_Log.clear();
  m_Manager.HudShowPlayerScore(1, 1);
  m_Manager.HudSetPlayerScore(0, 12, 1);
  m_Manager.HudPlayPlayerPanelClip2(1);
  EXPECT_EQ(m_Log, (Log{"event1: score 0 0 0", "event1: message 4 0 0", "event0: score 12 0 0", "event0: message 9 0 0",
                        "event1: message 5 0 0"}));
  m_EventCenter.m_fClock = 12.5f;
  EXPECT_FLOAT_EQ(m_Manager.HudStopClock(), 12.5f);
  m_Manager.HudShowEventEnd(1);
  EXPECT_EQ(m_Manager.m_u8EventFailed, 1);
  m_Manager.m_apHudPanels[5] = nullptr;
  EXPECT_FLOAT_EQ(m_Manager.HudStopClock(), 0.0f);
  m_Manager.HudShowEventEnd(0);
  EXPECT_EQ(m_Manager.m_u8EventFailed, 1) << "nothing without the event centre";
}

TEST_F(GameValues, CounterActivatorsAndPanelsOfAnotherClass) {
  AddPanels();
  m_Manager.SetHudCounter(3);
  m_Manager.SetHudCounter(3);
  EXPECT_EQ(Count("center: counter"), 1u) << "an unchanged value is not printed again";
  m_Manager.ShowActivatorSequence(1);
  EXPECT_TRUE(m_Manager.IsActivatorShown(1));
  EXPECT_FALSE(m_Manager.IsActivatorShown(0));
  EXPECT_FALSE(m_Manager.IsActivatorShown(2));
  m_Manager.ShowRightValue(7, 0.25f, 0.75f);
  EXPECT_TRUE(Logged("right: coin burst 7 0.25 0.75"));
  // A panel slot holding another class is no panel.
  m_Manager.m_apHudPanels[1] = &m_Right;
  m_Log.clear();
  m_Manager.FlashHealth();
  EXPECT_TRUE(m_Log.empty());
  EXPECT_FLOAT_EQ(m_Manager.m_f32HudTimer, 0.5f);
}

TEST_F(GameValues, ClaimPromptsGoToTheCentrePanel) {
  AddPanels();
  m_Manager.ShowClaimPrompt(0, 1, 0);
  m_Manager.ShowClaimPrompt(77, 1, 1);
  m_Manager.HideClaimPrompt();
  EXPECT_EQ(m_Log, (Log{"center: prompt 77 1 0", "center: hide prompt 0 0 0"}));
}

TEST_F(GameValues, BirdsFreedStartAnObjectiveWithoutCluster) {
  AddPanels();
  m_Manager.OnBirdsFreed(0, 6, nullptr);
  EXPECT_TRUE(Logged("center: message 9 \"6/6\""));
  EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown);
  m_Manager.UpdateObjectiveDisplay();
  EXPECT_TRUE(Logged("center: message 10 \"\""));
  m_Manager.UpdateObjectiveDisplay();
  EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown) << "stays until cleared";
  m_Manager.ClearObjectiveFlag();
  EXPECT_FALSE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown);
  m_Manager.OnBirdsFreed(2, 6, nullptr);
  EXPECT_TRUE(Logged("center: message 9 \"4/6\""));
  EXPECT_FALSE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown);
}

struct TestBeacon : CKCameraBeacon {
  void DeletingDestructor(std::uint32_t) override {}
};

// The objective display switches its camera beacon on and off; an object of another class is no
// beacon (nothing switched, the display runs); the level's release takes the beacon with it.
TEST_F(GameValues, TheObjectiveDisplaySwitchesItsCameraBeacon) {
  AddPanels();
  TestBeacon beacon;
  m_Manager.OnBirdsFreed(0, 6, &beacon);
  EXPECT_NE(beacon.m_u8State & CKCameraBeacon::kStateActive, 0) << "on with the display";
  m_Manager.EndObjectiveDisplay();
  EXPECT_EQ(beacon.m_u8State & CKCameraBeacon::kStateActive, 0) << "off at its end";
  EXPECT_EQ(m_Manager.m_pObjectiveBeacon, nullptr);

  m_Manager.OnBirdsFreed(0, 6, &m_Player);
  EXPECT_TRUE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown);
  m_Manager.EndObjectiveDisplay();
  EXPECT_FALSE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown);

  m_Manager.OnBirdsFreed(0, 6, &beacon);
  m_Manager.ReleaseData();
  EXPECT_EQ(m_Manager.m_pObjectiveBeacon, nullptr);
  EXPECT_FALSE(m_Manager.m_u32GameFlags & CKZqGameManager::kGameObjectiveShown);
  m_Manager.EndObjectiveDisplay();
  EXPECT_NE(beacon.m_u8State & CKCameraBeacon::kStateActive, 0) << "a released level's beacon is not touched";
}

// ---- messages and conditions -----------------------------------------------------------------------

// The input manager tells the flash interface's map apart: the flash manager's current map
// ("Flash Manager", the menu context) once it has selected one; the game map never.
TEST_F(GameValues, ThePointerMapIsTheFlashManagersCurrentMap) {
  const std::uint32_t flashHash = HashString("Flash Manager");
  EXPECT_FALSE(m_Manager.IsPointerMapEntry(flashHash, kFlashMapContext)) << "no directory";
  CKYellowPages pages;
  CKFlashManager flash;
  pages.m_pFlashManager = &flash;
  EXPECT_FALSE(m_Manager.IsPointerMapEntry(flashHash, kFlashMapContext)) << "no map selected";
  CKInputMap map;
  flash.m_pInputEntry = &map;
  EXPECT_TRUE(m_Manager.IsPointerMapEntry(flashHash, kFlashMapContext));
  EXPECT_FALSE(m_Manager.IsPointerMapEntry(flashHash, 0)) << "another context";
  EXPECT_FALSE(m_Manager.IsPointerMapEntry(HashString("IKCommonGameManager"), kFlashMapContext));
  flash.m_pInputEntry = nullptr;
  pages.m_pFlashManager = nullptr;
}

struct TestPotion : CKGrpZqLevelPotion {
  void DeletingDestructor(std::uint32_t) override {}
};

// Condition 1200, message 0x26D2 and the potion display read the level potion group the heroes
// read: its active bit, the display filling with 1 - its progress. 0x26D2 ends an active potion,
// whose end stops the display of the game manager in play; an inactive one, no group or an object
// of another class is no potion.
TEST_F(GameValues, ThePotionConditionMessageAndDisplayFollowTheLevelPotionGroup) {
  AddPanels();
  CKYellowPages pages;
  pages.m_pGameManager = &m_Manager;
  CKBindRequest request;
  request.m_u32ConditionId = 1200;
  ASSERT_EQ(m_Manager.BindCondition(&request, 0), 0);
  EXPECT_FALSE(request.m_Getter.ReadByte(0)) << "no group";
  TestPotion potion;
  potion.m_fDuration = 20.0f;
  m_Manager.m_pLevelPotions = &potion;
  EXPECT_FALSE(request.m_Getter.ReadByte(0)) << "not active";
  potion.SetActive(true);
  EXPECT_TRUE(request.m_Getter.ReadByte(0));
  m_Manager.UpdatePotion(0.25f);
  EXPECT_EQ(m_Log, (Log{"left: potion 1 0 0", "left: potion clip 0.25 0 0"})) << "the display runs";

  m_Log.clear();
  EXPECT_EQ(m_Manager.HandleMessage(0x26D2, nullptr), 0);
  EXPECT_FALSE(potion.IsActive());
  EXPECT_FALSE(request.m_Getter.ReadByte(0));
  EXPECT_EQ(m_Log, (Log{"left: potion off 0 0 0"}));
  m_Log.clear();
  m_Manager.UpdatePotion(0.25f);
  EXPECT_EQ(m_Manager.HandleMessage(0x26D2, nullptr), 0) << "handled with the potion off";
  EXPECT_TRUE(m_Log.empty()) << "nothing runs or stops without a potion";

  m_Manager.m_pLevelPotions = &m_Player;
  EXPECT_FALSE(request.m_Getter.ReadByte(0)) << "another class is no potion group";
  m_Manager.m_pLevelPotions = nullptr;
  pages.m_pGameManager = nullptr;
}

TEST_F(GameValues, MessagesOfBothLayers) {
  AddPanels();
  struct Case {
    std::uint16_t id;
    std::int32_t result;
  };
  const Case cases[] = {{0x501, 1}, {0x2667, 1}, {0x26CD, 1}, {0x266B, 0}, {0x26C9, 0}, {0x26DF, 0}, {0x1234, 1}};
  std::uint8_t payload = 2;
  for (const Case& c : cases) EXPECT_EQ(m_Manager.HandleMessage(c.id, &payload), c.result) << std::hex << c.id;
  EXPECT_EQ(m_Manager.m_u8ZendraMode, 2);
  m_Manager.m_u8SequenceStep = 5;
  EXPECT_EQ(m_Manager.HandleMessage(0x501, nullptr), 1);
  EXPECT_EQ(m_Manager.m_u8SequenceStep, 6) << "0x501 acts and is not handled";

  m_Player.m_u8Health = 12;
  payload = 1;
  m_Manager.HandleMessage(0x26C9, &payload);
  EXPECT_EQ(m_Player.m_u8Health, 11);
  payload = 7;
  m_Manager.HandleMessage(0x26E1, &payload);
  EXPECT_EQ(m_Player.m_u8Health, 7);
  std::int32_t level = 4;
  m_Manager.HandleMessage(0x26CF, &level);
  EXPECT_TRUE(Logged("hola: wave 4 0 0"));
  m_Manager.HandleMessage(0x26D7, nullptr);
  EXPECT_EQ(m_Player.m_u16ArticleBits, 1u << 3);
  m_Player.m_i32Money = 50;
  m_Manager.HandleMessage(0x26DA, nullptr);
  EXPECT_EQ(m_Player.m_i32Money, 0);
  EXPECT_EQ(m_Player.m_u16BoughtBits, 1u << 6);
  m_Manager.HandleMessage(0x266A, nullptr);
  EXPECT_TRUE(m_Manager.m_u32StateWord & IKCommonGameManager::kStateEndDemo);
}

// 0x500, a scene of the cinematic service starting: one that stops the game (its first option
// bit) puts every HUD panel out of action; another scene, or a payload that is no scene of the
// service (a trigger's parameter), leaves them as they are.
TEST_F(GameValues, AGameStoppingSceneTakesTheHudPanelsOutOfAction) {
  AddPanels();
  CKYellowPages pages;
  CKSrvCinematic service;
  CKCinematicScene stopping, holding;
  stopping.m_u16Options = CKCinematicScene::kStopsGame;
  holding.m_u16Options = CKCinematicScene::kHoldTeam;
  service.m_Scenes = {&holding, &stopping};
  const auto activePanels = [&] {
    std::size_t n = 0;
    for (const CKBase* panel : m_Manager.m_apHudPanels)
      n += panel && static_cast<const CKMenu*>(panel)->IsActive() ? 1 : 0;
    return n;
  };
  for (CKBase* panel : m_Manager.m_apHudPanels)
    if (panel) static_cast<CKMenu*>(panel)->SetActive(true);
  std::uint32_t parameter = CKCinematicScene::kStopsGame;
  EXPECT_EQ(m_Manager.HandleMessage(0x500, &parameter), 0);
  EXPECT_EQ(m_Manager.HandleMessage(0x500, &holding), 0);
  EXPECT_EQ(m_Manager.HandleMessage(0x500, nullptr), 0);
  EXPECT_EQ(activePanels(), 9u);
  EXPECT_EQ(m_Manager.HandleMessage(0x500, &stopping), 0);
  EXPECT_EQ(activePanels(), 0u);
  service.m_Scenes.clear();
}

TEST_F(GameValues, BitMessagesWriteTheirWordsAndRefuseWideBits) {
  m_Player.m_u16EventBits = m_Player.m_u16SeriesBits1 = m_Player.m_u16CharacterBits = 0;
  struct Case {
    std::uint16_t id;
    std::uint8_t n;
    std::uint16_t events, series, characters;
  };
  const Case cases[] = {
      {0x26D0, 3, 1u << 3, 0, 0},  {0x26D0, 17, 0, 1u << 1, 0}, {0x26D0, 32, 0, 0, 0}, {0x26D0, 255, 0, 0, 0},
      {0x26D1, 15, 0, 1u << 15, 0}, {0x26D1, 16, 0, 0, 0},     {0x26DE, 11, 0, 0, 1u << 11}, {0x26DE, 16, 0, 0, 0},
  };
  for (const Case& c : cases) {
    m_Player.m_u16EventBits = m_Player.m_u16SeriesBits1 = m_Player.m_u16CharacterBits = 0;
    std::uint8_t payload = c.n;
    EXPECT_EQ(m_Manager.HandleMessage(c.id, &payload), 0);
    EXPECT_EQ(m_Player.m_u16EventBits, c.events) << std::hex << c.id << " " << std::dec << int{c.n};
    EXPECT_EQ(m_Player.m_u16SeriesBits1, c.series) << std::hex << c.id << " " << std::dec << int{c.n};
    EXPECT_EQ(m_Player.m_u16CharacterBits, c.characters) << std::hex << c.id << " " << std::dec << int{c.n};
  }
}

TEST_F(GameValues, MessageBoxesShowTheirTextInTurn) {
  // Without a loaded localisation every text reads empty; the boxes still show.
  CKLocText text;
  CKBase* object = &text;
  EXPECT_EQ(m_Manager.HandleMessage(0x2672, &object), 0);
  EXPECT_EQ(m_Manager.m_Boxes, (std::vector<std::string>{" 6,2", " 6,3", " 6,4"}));
  m_Manager.m_Boxes.clear();
  m_Manager.HandleMessage(0x2677, &object);
  m_Manager.HandleMessage(0x2679, &object);
  EXPECT_EQ(m_Manager.m_Boxes, (std::vector<std::string>{" 6,3", " 6,4", " 6,4"}));
  m_Manager.m_Boxes.clear();
  CKBase* none = nullptr;
  EXPECT_EQ(m_Manager.HandleMessage(0x266C, &none), 0) << "handled without a text";
  EXPECT_EQ(m_Manager.HandleMessage(0x266C, nullptr), 0);
  CKBase* notText = &m_Player;
  EXPECT_EQ(m_Manager.HandleMessage(0x2679, &notText), 0);
  EXPECT_TRUE(m_Manager.m_Boxes.empty());
}

TEST(MessageBoxText, ALongTextIsCutToTheBox) {
  const std::u16string longText(1000, u'x');
  char out[IKCommonGameManager::kMessageBoxUnits];
  IKCommonGameManager::CopyBoxText(longText.c_str(), out);
  EXPECT_EQ(std::string(out), std::string(IKCommonGameManager::kMessageBoxUnits - 1, 'x'));
  IKCommonGameManager::CopyBoxText(u"Sav\u00e9", out);
  EXPECT_STREQ(out, "Sav?");
  IKCommonGameManager::CopyBoxText(nullptr, out);
  EXPECT_STREQ(out, "");
}

TEST(ManagerAnswers, CombiningTheLayers) {
  struct Case {
    std::int32_t a, b, combined;
  };
  const Case cases[] = {{0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {1, 1, 1}, {2, 0, 2}, {1, 2, 2}, {3, 2, 3}, {0, 3, 3}};
  for (const Case& c : cases) EXPECT_EQ(IKCommonGameManager::CombineAnswers(c.a, c.b), c.combined) << c.a << c.b;
}

TEST_F(GameValues, ConditionsOfTheGameLayer) {
  auto bind = [&](std::uint32_t id, std::uint32_t flag = 0) {
    CKBindRequest request;
    request.m_u32ConditionId = id;
    const std::int32_t answer = m_Manager.BindCondition(&request, flag);
    return std::make_pair(answer, request);
  };
  m_Player.m_u16EventBits = 1u << 2;
  m_Player.m_u16BoughtBits = 1u << 15;
  auto [answer, request] = bind(1207);
  EXPECT_EQ(answer, 0);
  EXPECT_TRUE(request.m_Getter.ReadByte(2));
  EXPECT_FALSE(request.m_Getter.ReadByte(3));
  EXPECT_FALSE(request.m_Getter.ReadByte(18)) << "bits of 16 and more answer false";
  EXPECT_TRUE(bind(1209).second.m_Getter.ReadByte(15));
  EXPECT_FALSE(bind(1209).second.m_Getter.ReadByte(16));
  EXPECT_EQ(bind(1203).second.m_Getter.ReadInt(0), 1);
  EXPECT_EQ(bind(1101).first, 0) << "the common layer's";
  EXPECT_EQ(bind(1210).first, 1);
  EXPECT_EQ(bind(1207, 1).first, 1) << "only requests without an owner object";
  m_Manager.m_u32GameFlags = CKZqGameManager::kGameUnderWay;
  EXPECT_FALSE(bind(1206).second.m_Getter.ReadByte(0));
  EXPECT_TRUE(bind(1205).second.m_Getter.ReadByte(0));
}

}  // namespace
