// The sample level's logic, played headless with a timed input script: Enter on
// sector 0's side does nothing; once sector 1 has been reached (hero 0 is
// placed there and back every 120 frames, as the old stand-in walk went) Enter
// takes the player to level 2, through the level data's trigger domains alone.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"

namespace {

constexpr std::uint32_t kEarlyCheckUpdate = 100;  // after the early Enter, before the hero reaches sector 1

struct Seen {
  std::int32_t levelAfterEarlyEnter = -1;
  bool sectorOneReached = false;
  std::int32_t level = -1;
  std::uint32_t circuitRestarts = 0;
  std::uint32_t firstRestartAtUpdate = 0;
  std::uint32_t levelTwoAtUpdate = 0;
};
Seen g_seen;

class ObservedGame : public CKZqGameManager {
  K_CLASS(ObservedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    playcore_test::ShuttleHeroZero(this);
    if (GetUpdateCount() == kEarlyCheckUpdate) g_seen.levelAfterEarlyEnter = GetCurrentLevel();
    CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
    CKSector* one = level && GetCurrentLevel() == 1 ? level->GetSector(1) : nullptr;
    if (one && one->IsActive()) g_seen.sectorOneReached = true;
    g_seen.level = GetCurrentLevel();
    g_seen.circuitRestarts = GetCircuitRestarts();
    if (g_seen.circuitRestarts != 0 && !g_seen.firstRestartAtUpdate) g_seen.firstRestartAtUpdate = GetUpdateCount();
    if (g_seen.level == 2 && !g_seen.levelTwoAtUpdate) g_seen.levelTwoAtUpdate = GetUpdateCount();
  }
};

struct SampleLogic : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
  }
  void Play(const char* script, std::uint32_t frames) { ScriptedSample::Play<ObservedGame>(script, frames); }
};

TEST_F(SampleLogic, EnterLeavesForLevelTwoOnlyAfterSectorOne) {
  // Level 1's game manager names a mechanism group of two components (the mechanisms' and the
  // light room's), which reports at play start;
  // level 2 names none.
  os::SetLogConfigForTest("warn,meca=debug");
  ::testing::internal::CaptureStderr();
  Play("30 key down Enter\n31 key up Enter\n200 key down Enter\n201 key up Enter\n", 260);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_EQ(g_seen.levelAfterEarlyEnter, 1) << "Enter on sector 0's side changes nothing";
  EXPECT_TRUE(g_seen.sectorOneReached);
  EXPECT_EQ(g_seen.level, 2);
  const std::string line = "[debug] meca: group 2 components, 0 active";
  const std::size_t at = log.find(line);
  EXPECT_NE(at, std::string::npos) << log;
  EXPECT_EQ(log.find("meca: group", at + line.size()), std::string::npos) << "one play start in level 1, none in level 2";
}

TEST_F(SampleLogic, WithoutEnterTheRoundStaysInLevelOne) {
  Play("", 260);
  EXPECT_TRUE(g_seen.sectorOneReached);
  EXPECT_EQ(g_seen.level, 1);
}

// The input circuit of root 2: hold Enter for half a second, let go, then Left and Right together.
TEST_F(SampleLogic, TheButtonCombinationSwitchesTheLevel) {
  Play("20 key down Enter\n60 key up Enter\n70 key down Left\n70 key down Right\n80 key up Left\n80 key up Right\n",
       110);
  EXPECT_EQ(g_seen.level, 2);
  EXPECT_GT(g_seen.levelTwoAtUpdate, 70u);
  EXPECT_LT(g_seen.levelTwoAtUpdate, 100u) << "before the hero reaches sector 1";
  EXPECT_EQ(g_seen.circuitRestarts, 0u);
}

// Left lands 2 frames into the half second Enter must be held: that press
// fails the first attempt (not the early release or the later Enter), and a
// later attempt switches the level.
TEST_F(SampleLogic, AWrongKeyFailsTheCombinationWhichStartsAgain) {
  Play("20 key down Enter\n22 key down Left\n23 key up Left\n30 key up Enter\n"
       "60 key down Enter\n100 key up Enter\n110 key down Left\n110 key down Right\n115 key up Left\n"
       "115 key up Right\n",
       150);
  EXPECT_GE(g_seen.circuitRestarts, 1u);
  // The press reaches the circuit two updates after its frame; the early
  // release (frame 30) would fail an attempt only later.
  EXPECT_GE(g_seen.firstRestartAtUpdate, 22u);
  EXPECT_LE(g_seen.firstRestartAtUpdate, 26u) << "the Left press failed the attempt";
  EXPECT_EQ(g_seen.level, 2);
  EXPECT_GT(g_seen.levelTwoAtUpdate, 110u);
}

// Holding a wrong key fails each restarted attempt at once: that is one
// failure, counted (and logged) once, not one a frame.
TEST_F(SampleLogic, AHeldWrongKeyCountsOneFailure) {
  Play("20 key down Left\n80 key up Left\n", 100);
  EXPECT_EQ(g_seen.circuitRestarts, 1u);
  EXPECT_EQ(g_seen.level, 1);
}

TEST_F(SampleLogic, HoldingEnterTooShortlyDoesNotSwitch) {
  Play("20 key down Enter\n30 key up Enter\n40 key down Left\n40 key down Right\n45 key up Left\n45 key up Right\n",
       100);
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_GE(g_seen.circuitRestarts, 1u);
}

}  // namespace
