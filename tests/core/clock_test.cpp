/*
 * Drives the game clock from a hand-moved tick counter and a sleep that returns at once, so frame
 * times are exact. A frame adds ticks and calls Advance, which may sleep and thereby move the same
 * counter again. The tests compare three totals: channel 0 is scaled game time, channel 1 game
 * time without the scale, channel 2 real time. The hooks are globals, so they are installed before
 * a clock exists and removed after it is gone.
 */
#include "core/runtime/clock.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "platform/os/system.h"
#include "platform/os/thread.h"

namespace {

constexpr std::int64_t kFrequency = 1000000;  // microsecond ticks
std::int64_t g_ticks = 0;
std::vector<std::uint32_t> g_sleeps;
bool g_sleepAdvancesCounter = true;

std::int64_t FakeCounter() { return g_ticks; }
// Records the request and, unless a test turns it off, moves the counter by the slept time: 6 ms
// is 6000 ticks.
void FakeSleep(std::uint32_t milliseconds) {
  g_sleeps.push_back(milliseconds);
  if (g_sleepAdvancesCounter) g_ticks += static_cast<std::int64_t>(milliseconds) * 1000;
}

// A started game clock on the fake counter, restarted (running, game time 0).
class ClockTest : public ::testing::Test {
 protected:
  // The counter and sleep hooks go in before the clock is built, so Start already reads the fake
  // time. Start leaves the clock stopped with a last time of -1, meaning no time has been taken
  // yet; Restart sets it running.
  void SetUp() override {
    g_ticks = 5000000;
    g_sleeps.clear();
    g_sleepAdvancesCounter = true;
    os::SetCounterForTest(&FakeCounter, kFrequency);
    SetClockSleepForTest(&FakeSleep);
    m_gameClock = new CKGameClock();
    ASSERT_EQ(GetGameClock(), m_gameClock);
    ASSERT_EQ(m_gameClock->Start(), 1);
    clock = m_gameClock->GetClock();
    EXPECT_EQ(clock->GetMode(), kClockStopped);
    EXPECT_EQ(clock->GetLastTime(), -1.0f);
    m_gameClock->Restart();
  }
  // Deleting the clock also clears the global pointer that its construction set. The hooks are
  // removed afterwards, while no clock can call them.
  void TearDown() override {
    delete m_gameClock;
    EXPECT_EQ(GetGameClock(), nullptr);
    SetClockSleepForTest(nullptr);
    os::SetCounterForTest(nullptr, 0);
  }
  void Frame(std::int64_t microseconds) {
    g_ticks += microseconds;
    m_gameClock->Advance();
  }

  CKGameClock* m_gameClock = nullptr;
  CKClock* clock = nullptr;
};

constexpr float kEps = 1e-5f;

TEST_F(ClockTest, LongFrameIsClampedForGameTimeOnly) {
  // 250000 ticks are 0.25 s. Channels 0 and 1 are cut to the 0.1 s limit, while channel 2 takes
  // the full length.
  Frame(250000);
  EXPECT_NEAR(clock->GetTotal(0), 0.1f, kEps);
  EXPECT_NEAR(clock->GetTotal(1), 0.1f, kEps);
  EXPECT_NEAR(clock->GetTotal(2), 0.25f, kEps);
  EXPECT_NEAR(clock->GetFrameLength(), 0.1f, kEps);
  EXPECT_TRUE(g_sleeps.empty());
}

TEST_F(ClockTest, ShortFrameSleepsAndTakesTheRemeasuredTime) {
  // 4 ms is under the 10 ms minimum, so the clock sleeps the missing 6 ms and reads the counter
  // again, which now gives 10 ms.
  Frame(4000);
  ASSERT_EQ(g_sleeps, (std::vector<std::uint32_t>{6}));
  EXPECT_NEAR(clock->GetFrameLength(), 0.01f, kEps);
  EXPECT_NEAR(clock->GetTotal(2), 0.01f, kEps);
}

TEST_F(ClockTest, TimeScaleAppliesToGameTimeOnly) {
  m_gameClock->SetTimeScale(0.5f);
  Frame(20000);
  EXPECT_NEAR(clock->GetTotal(0), 0.01f, kEps);
  EXPECT_NEAR(clock->GetTotal(1), 0.02f, kEps);
  EXPECT_NEAR(clock->GetTotal(2), 0.02f, kEps);
}

TEST_F(ClockTest, PausedAndSuspendedModesFreezeTheirChannels) {
  Frame(20000);
  const float t0 = clock->GetTotal(0), t1 = clock->GetTotal(1), t2 = clock->GetTotal(2);

  m_gameClock->Pause();
  Frame(5000);  // short paused frame: sleeps to 16 ms, step 0.016, time not re-read
  EXPECT_EQ(g_sleeps.back(), 11u);
  EXPECT_NEAR(clock->GetStep(0), 0.016f, kEps);
  Frame(30000);
  EXPECT_EQ(clock->GetTotal(0), t0);
  EXPECT_EQ(clock->GetTotal(1), t1);
  // The first paused frame adds its measured 5 ms. Its 11 ms sleep comes after that reading, so it
  // is counted in the next frame, as 30 + 11 = 41 ms; together 46 ms.
  EXPECT_NEAR(clock->GetTotal(2), t2 + 0.005f + 0.030f + 0.011f, kEps);

  m_gameClock->Suspend();
  EXPECT_EQ(clock->GetMode(), kClockSuspended);
  EXPECT_EQ(clock->GetSavedMode(), kClockPaused);
  // If a second Suspend saved the mode again, it would store suspended over paused, and Unsuspend
  // could not return to the paused mode.
  m_gameClock->Suspend();  // already suspended: the saved mode stays
  const float s2 = clock->GetTotal(2);
  Frame(40000);
  EXPECT_EQ(clock->GetTotal(0), t0);
  EXPECT_EQ(clock->GetTotal(2), s2) << "no total moves while suspended";
  m_gameClock->Unsuspend();
  EXPECT_EQ(clock->GetMode(), kClockPaused);

  m_gameClock->Run();
  Frame(20000);
  // Just the last 20 ms arrive: the 40 ms frame passed during suspension is not made up
  // afterwards.
  EXPECT_NEAR(clock->GetTotal(0), t0 + 0.02f, kEps);
}

TEST_F(ClockTest, StoppedClockStepsZero) {
  // A stopped clock skips the pacing sleep, so the 1 ms frame stays 1 ms for real time and moves
  // game time by nothing.
  m_gameClock->GetClock()->Stop();
  Frame(1000);
  EXPECT_TRUE(g_sleeps.empty()) << "no minimum frame length when stopped";
  EXPECT_EQ(clock->GetFrameLength(), 0.0f);
  EXPECT_EQ(clock->GetTotal(0), 0.0f);
  EXPECT_NEAR(clock->GetTotal(2), 0.001f, kEps);
}

TEST_F(ClockTest, ResetChannelsMeasuresFromTheNextAdvance) {
  Frame(30000);
  g_ticks += 3000000;  // a long gap before the reset is not counted
  m_gameClock->ResetChannels();
  EXPECT_EQ(clock->GetTotal(0), 0.0f);
  EXPECT_EQ(clock->GetLastTime(), -1.0f);
  // The last time of -1 makes the next Advance start from a difference of 0. With the counter
  // frozen, the re-read after the 10 ms sleep is still 0, which brings the 0.01 s replacement into
  // play.
  g_sleepAdvancesCounter = false;
  m_gameClock->Advance();
  EXPECT_EQ(g_sleeps.back(), 10u);
  EXPECT_NEAR(clock->GetFrameLength(), 0.01f, kEps) << "a dt of 0 gives 0.01";
  EXPECT_NEAR(clock->GetTotal(0), 0.01f, kEps);
}

TEST_F(ClockTest, BackwardCounterGivesTheMinimumStep) {
  Frame(20000);
  const float t0 = clock->GetTotal(0), t2 = clock->GetTotal(2);
  g_sleepAdvancesCounter = false;
  Frame(-2000000);  // two seconds backwards
  // A negative difference counts as 0 here; subtracting it from the minimum would ask for 10 +
  // 2000 ms of sleep.
  EXPECT_EQ(g_sleeps.back(), 10u) << "the pacing sleep does not grow with the jump";
  for (std::uint32_t channel : {0u, 2u}) EXPECT_NEAR(clock->GetStep(channel), 0.01f, kEps);
  EXPECT_NEAR(clock->GetTotal(0), t0 + 0.01f, kEps);
  EXPECT_NEAR(clock->GetTotal(2), t2 + 0.01f, kEps);
}

TEST_F(ClockTest, FrameRateIsRefreshedEveryHundredAndFirstFrame) {
  // Frames of 20 ms make 50 per second, but the rate stays 0 through 100 frames and is first
  // computed on the 101st.
  for (int i = 0; i < 100; ++i) Frame(20000);
  EXPECT_EQ(m_gameClock->GetFrameRate(), 0);
  Frame(20000);
  EXPECT_EQ(m_gameClock->GetFrameRate(), 50);
}

TEST_F(ClockTest, RestartZeroesGameTimeButNotRealTime) {
  Frame(50000);
  m_gameClock->Restart();
  EXPECT_EQ(clock->GetTotal(0), 0.0f);
  EXPECT_EQ(clock->GetTotal(1), 0.0f);
  EXPECT_NEAR(clock->GetTotal(2), 0.05f, kEps);
  EXPECT_EQ(clock->GetMode(), kClockRunning);
}

}  // namespace

// With the platform's frame clock every frame is exactly its step long,
// whatever the counter does between frames (long stalls, no time at all),
// and the pacing sleep never runs for a step of 10 ms or more.
TEST(FrameClock, EveryFrameMovesTheGameClockByTheStep) {
  os::SetCounterForTest(&FakeCounter, kFrequency);
  SetClockSleepForTest(&FakeSleep);
  g_sleeps.clear();
  os::SetFrameClockForTest(16);
  {
    // The inner scope destroys the clock before the hooks below are taken away.
    CKGameClock gameClock;
    ASSERT_EQ(gameClock.Start(), 1);
    gameClock.Restart();
    // Counter moves of none, 2.5 s, one microsecond, none and 40 s. All five frames still last 16
    // ms, so real time ends at 0.08 s.
    const std::int64_t jumps[] = {0, 2500000, 1, 0, 40000000};
    for (std::int64_t jump : jumps) {
      g_ticks += jump;
      gameClock.Advance();
      EXPECT_NEAR(gameClock.GetClock()->GetFrameLength(), 0.016f, kEps);
    }
    EXPECT_NEAR(gameClock.GetClock()->GetTotal(2), 5 * 0.016f, kEps) << "real time follows the frame clock too";
    EXPECT_TRUE(g_sleeps.empty());
  }
  os::SetFrameClockForTest(0);
  SetClockSleepForTest(nullptr);
  os::SetCounterForTest(nullptr, 0);
}
