// The sample played headless with a timed input script: N switches the level, Escape pauses,
// holding Left walks hero 0 east past the airlock into sector 1. A scripted XInput pad
// plays the same way and rumbles on a level switch.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "platform/input/pad.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  std::int32_t level = -1;
  std::int32_t sector = -1;
  std::uint32_t clockMode = 99;
  float x = 0.0f;
  std::uint32_t updates = 0;
  float gameTime = 0.0f;
};
Seen g_seen;
constexpr float kHeroStartX = -50.0f;

// The sample's game manager, noting what the last frame left.
class ObservedGame : public CKZqGameManager {
  K_CLASS(ObservedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    g_seen.level = GetCurrentLevel();
    CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
    g_seen.sector = level ? level->GetCurrentSector() : -1;
    g_seen.clockMode = frame ? frame->GetMode() : 99;
    ++g_seen.updates;
    if (frame) g_seen.gameTime = frame->GetGameTime();
    g_seen.x = GetCurrentHeroNodePosition()->x;
    if (m_bVibrationOn && GetUpdateCount() == 1) {
      // The player's settings allow vibration; the toggle's own test rumble is not wanted here.
      ToggleVibration();
      CommitAndApplySettings();
      if (g_pYellowPages && g_pYellowPages->m_pInput) g_pYellowPages->m_pInput->StopVibration(this, 0);
    }
  }
  static inline bool m_bVibrationOn = false;
};

struct SampleInput : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    input::ResetPadsForTest();
    ObservedGame::m_bVibrationOn = false;
  }
  void Play(const char* script, std::uint32_t frames) { ScriptedSample::Play<ObservedGame>(script, frames); }
};

// A normal session logs no warning: level 1's event lists go with its data
// and do not outlive it into level 2.
TEST_F(SampleInput, NSwitchesToTheOtherLevel) {
  testing::internal::CaptureStderr();
  Play("20 key down N\n21 key up N\n", 90);
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(g_seen.level, 2);
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

TEST_F(SampleInput, EscapePausesTheGame) {
  Play("20 key down Escape\n21 key up Escape\n", 40);
  EXPECT_EQ(g_seen.clockMode, static_cast<std::uint32_t>(kClockPaused));
  EXPECT_EQ(g_seen.level, 1);
}

TEST_F(SampleInput, EscapeAgainResumesThroughThePauseScreen) {
  os::SetLogConfigForTest("warn,flow=debug");
  ::testing::internal::CaptureStderr();
  // The second Escape presses the pause menu's "Resume", which acts once its press time is over.
  Play("20 key down Escape\n21 key up Escape\n40 key down Escape\n44 key up Escape\n", 90);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_EQ(g_seen.clockMode, static_cast<std::uint32_t>(kClockRunning));
  const std::size_t pause = log.find("flow: state 6 -> 7");
  ASSERT_NE(pause, std::string::npos) << log;
  EXPECT_NE(log.find("flow: screen 42 -> 18", pause), std::string::npos) << "the pause screen opens";
  EXPECT_NE(log.find("flow: state 7 -> 6", pause), std::string::npos) << log;
}

// Inactive, the game waits for a message and shows no frame: the script still
// moves on (a frame per empty wait), so its focus gained arrives and the run
// ends at its frame limit; the game neither updated nor aged in between.
TEST_F(SampleInput, AScriptedFocusLossAndGainEndsAtTheFrameLimit) {
  Play("", 60);
  const Seen active = g_seen;
  TearDown();
  SetUp();
  Play("10 focus lost\n30 focus gained\n", 60);
  ASSERT_GT(active.updates, 0u);
  EXPECT_EQ(active.updates - g_seen.updates, 20u) << "no update in the 20 inactive frames";
  const float step = active.gameTime / static_cast<float>(active.updates);
  EXPECT_NEAR(active.gameTime - g_seen.gameTime, 20.0f * step, step / 2.0f) << "the clock was paused";
  EXPECT_EQ(g_seen.clockMode, static_cast<std::uint32_t>(kClockRunning)) << "and runs again";
}

// The run ends at its frame limit with play never stopped (the music stream
// still reading): shutdown lets go of the streams before the file systems.
TEST_F(SampleInput, AFocusLossThatNeverEndsStillEndsTheRun) {
  Play("10 focus lost\n", 60);
  EXPECT_LE(g_seen.updates, 11u);
}

// Seen from behind along +z, Left walks east: 6 a second, a thirtieth of a second a frame.
TEST_F(SampleInput, WalkingLeftPassesTheAirlockIntoSectorOne) {
  Play("20 key down Left\n", 340);
  EXPECT_GT(g_seen.x, 10.0f);
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_EQ(g_seen.sector, 1);
}

TEST_F(SampleInput, PadBackSwitchesTheLevelAndTheSwitchRumbles) {
  ObservedGame::m_bVibrationOn = true;
  Play("10 pad connect 0 xinput \"Test Pad\" vid=0x1234 pid=0x5678\n"
       "20 pad button 0 back down\n21 pad button 0 back up\n",
       150);
  EXPECT_EQ(g_seen.level, 2);
  int ids[4];
  ASSERT_EQ(input::ListPads(ids, 4), 1u);
  input::XInputVibration speeds[32];
  const std::uint32_t count = input::GetPadMotorHistory(ids[0], speeds, 32);
  std::uint32_t rumble = 0;
  while (rumble < count && speeds[rumble].wLeftMotorSpeed == 0) ++rumble;
  ASSERT_LT(rumble + 1, count) << "the switch rumbles and stops again";
  EXPECT_EQ(speeds[rumble].wLeftMotorSpeed, 200 * 257);
  EXPECT_EQ(speeds[rumble].wRightMotorSpeed, 0);
  EXPECT_EQ(speeds[rumble + 1].wLeftMotorSpeed, 0) << "after 0.3 s";
}

TEST_F(SampleInput, PadStickWalksAndStartPauses) {
  Play("10 pad connect 0 xinput \"Test Pad\" vid=0x1234 pid=0x5678\n"
       "20 pad axis 0 leftx 32767\n60 pad button 0 start down\n61 pad button 0 start up\n",
       70);
  EXPECT_LT(g_seen.x, kHeroStartX - 1.0f) << "the stick to the right walks west, as Right does";
  EXPECT_EQ(g_seen.clockMode, static_cast<std::uint32_t>(kClockPaused));
}

}  // namespace
