// The sample's level potion: P switches it on in level 1 for 20 seconds of game time; a press
// while it runs starts the 20 seconds again; outside level 1 nothing is switched.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "core/runtime/clock.h"
#include "game/flow/sample_actions.h"
#include "game/flow/sample_potion.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/level_potion.h"

namespace {

// A clock whose frames last a quarter second (exact in binary, so 80 frames make 20 seconds).
class QuarterSecondFrames : public CKClock {
 public:
  QuarterSecondFrames() { m_afStep[0] = m_afStep[1] = m_afStep[2] = 0.25f; }
};

class PotionGame : public CKZqGameManager {
 public:
  bool m_bPressed = false;
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    return action == CKSamplePotion::kActionPotion && player == 0 && m_bPressed ? sample_actions::kPressed + 1 : 0;
  }
};

struct TestPotion : CKGrpZqLevelPotion {
  void DeletingDestructor(std::uint32_t) override {}
};

// The left HUD panel, noting the potion display's operations.
class LeftPanel : public CKZqInGameInterfaceLeft {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3002; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char* operation, float, float, float) override { m_Notes.push_back(operation); }
  std::vector<std::string> m_Notes;
};

struct SamplePotionTest : ::testing::Test {
  void SetUp() override {
    m_Game.m_i32NumCurrentLevel = 1;
    m_Game.m_pLevelPotions = &m_Potion;
  }
  // One frame, P pressed or not.
  void Step(bool pressed) {
    m_Game.m_bPressed = pressed;
    m_Sample.Step(&m_Game, &m_Frame);
  }
  // The number of frames without P until the potion goes off (0 when it never does in `limit`).
  std::uint32_t FramesUntilOff(std::uint32_t limit) {
    for (std::uint32_t n = 1; n <= limit; ++n) {
      Step(false);
      if (!m_Potion.IsActive()) return n;
    }
    return 0;
  }
  PotionGame m_Game;
  TestPotion m_Potion;
  QuarterSecondFrames m_Frame;
  CKSamplePotion m_Sample;
};

TEST_F(SamplePotionTest, PSwitchesThePotionOnForTwentySeconds) {
  Step(true);
  EXPECT_TRUE(m_Potion.IsActive());
  EXPECT_FLOAT_EQ(m_Sample.GetTimeLeft(), CKSamplePotion::kSeconds);
  EXPECT_EQ(FramesUntilOff(200), 80u) << "20 seconds of quarter-second frames";
  EXPECT_EQ(m_Sample.GetTimeLeft(), 0.0f);
  EXPECT_EQ(FramesUntilOff(10), 1u) << "it stays off";
}

TEST_F(SamplePotionTest, APressWhileItRunsStartsTheTwentySecondsAgain) {
  Step(true);
  for (int i = 0; i < 60; ++i) Step(false);
  EXPECT_FLOAT_EQ(m_Sample.GetTimeLeft(), 5.0f);
  Step(true);
  EXPECT_FLOAT_EQ(m_Sample.GetTimeLeft(), CKSamplePotion::kSeconds);
  EXPECT_EQ(FramesUntilOff(200), 80u);
}

// The potion's display starts with the potion and stops with it; a potion the game manager ends
// (0x26D2) is forgotten: no second stop, and P starts it again.
TEST_F(SamplePotionTest, TheDisplayFollowsThePotionAndAnEndByTheManagerIsForgotten) {
  LeftPanel left;
  m_Game.m_apHudPanels[CKZqGameManager::kPanelLeft] = &left;
  Step(true);
  Step(true);
  EXPECT_EQ(left.m_Notes, (std::vector<std::string>{"potion on"})) << "started once";
  EXPECT_EQ(FramesUntilOff(200), 80u);
  EXPECT_EQ(left.m_Notes, (std::vector<std::string>{"potion on", "potion off"}));

  left.m_Notes.clear();
  Step(true);
  EXPECT_EQ(m_Game.HandleMessage(0x26D2, nullptr), 0);
  EXPECT_FALSE(m_Potion.IsActive());
  Step(false);
  EXPECT_EQ(m_Sample.GetTimeLeft(), 0.0f) << "the manager's end is the potion's end";
  for (int i = 0; i < 100; ++i) Step(false);
  EXPECT_EQ(left.m_Notes, (std::vector<std::string>{"potion on", "potion off"})) << "stopped once, by the manager";
  Step(true);
  EXPECT_TRUE(m_Potion.IsActive());
  EXPECT_EQ(left.m_Notes.back(), "potion on");
  m_Game.m_apHudPanels[CKZqGameManager::kPanelLeft] = nullptr;
}

TEST_F(SamplePotionTest, OutsideLevelOneNothingIsSwitched) {
  Step(true);
  m_Game.m_i32NumCurrentLevel = 0;
  Step(false);
  EXPECT_EQ(m_Sample.GetTimeLeft(), 0.0f) << "leaving the level forgets the time";
  Step(true);
  EXPECT_EQ(m_Sample.GetTimeLeft(), 0.0f);
  m_Potion.SetActive(false);
  Step(true);
  EXPECT_FALSE(m_Potion.IsActive());
}

}  // namespace
