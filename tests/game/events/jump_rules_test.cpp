// The jump's attempt rules on scripted block states and a seeded generator: the early press, the
// foul, the angle swing and its launch, a short landing, a scored jump and the distance cut.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/runtime/random.h"
#include "game/events/jump_rules.h"

namespace {

constexpr float kFrame = 0.0625f;  // exact in binary, so the swing's bounds fall on frames

// Round numbers let the tests work in plain distances along z: with the line at 10, the zone of 3
// starts at 7, slow motion starts at 8 and a foul needs more than 10.5. The ideal of 30 and
// tolerance of 10 give a swing from 20 to 40.
jump::Config TestConfig() {
  jump::Config c;
  c.m_u8Attempts = 3;
  c.m_fLineDistance = 10.0f;
  c.m_fOverstep = 0.5f;
  c.m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
  c.m_fFlightPercent = 50.0f;
  c.m_fRecovery = 0.25f;
  c.m_fMinSpeed = 2.0f;
  c.m_fMaxSpeed = 10.0f;
  c.m_u8Tolerance = 10;
  c.m_u8Ideal = 30;
  c.m_u8Loss = 20;
  c.m_fHoldTime = 0.5f;
  c.m_fZoneLength = 3.0f;
  c.m_fRunOut = 4.0f;
  c.m_fGravity = 9.8f;
  c.m_fSlowDistance = 2.0f;
  c.m_fSlowScale = 0.5f;
  // One row serves all levels, so no result depends on which level an attempt uses. The 80 is the
  // swing's degrees per second: 80 * 0.0625 gives exactly 5 degrees a frame.
  for (jump::Level& level : c.m_aLevels) level = jump::Level{1.0f, 80, 3.0f, 1.0f, 0.25f, 0.5f, 1.0f};
  c.m_u16AnglePoints = 100;
  c.m_fRecordDistance = 100.0f;
  c.m_fReferenceDistance = 2.0f;
  return c;
}

// Everything the attempt makes happen, in order.
struct Recorder : jump::Sink {
  std::vector<std::string> m_Log;
  // SetTimeScale overwrites this and adds no log entry, so a test sees the scale in force when it
  // looks, not the changes that led there.
  float m_fTimeScale = 1.0f;
  // Stays at -1 until a commentary plays, a value that no expectation accepts.
  int m_iCommentary = -1;
  void Add(const std::string& what) { m_Log.push_back(what); }
  void FireList(std::uint8_t list) override { Add("list " + std::to_string(list)); }
  void PlaySound(std::uint8_t sound) override { Add("play " + std::to_string(sound)); }
  void StopSound(std::uint8_t sound) override { Add("stop " + std::to_string(sound)); }
  void SetTimeScale(float scale) override { m_fTimeScale = scale; }
  void ShowPrompt(std::uint8_t set) override { Add("prompt " + std::to_string(set)); }
  void RemovePrompt() override {}
  void StopTakeOffBlock() override { Add("stop take-off"); }
  void ShowGauge(float) override {}
  void HideGauge() override { Add("hide gauge"); }
  void ShowMarkers(bool) override {}
  void EnterZone() override { Add("zone"); }
  void ReleaseTakeOffPrompt() override {}
  void ShowFoul() override { Add("centre text 6"); }
  void PlayCommentary(std::uint8_t index) override {
    m_iCommentary = index;
    Add("commentary " + std::to_string(index));
  }
  void StartParticle(std::uint8_t slot, const CKVector3&) override { Add("particle " + std::to_string(slot)); }
  void PlaceHero(const CKVector3&) override {}
  // Compares whole entries and ignores their order and number. A misspelt name is simply not
  // found, so an EXPECT_FALSE on one would pass without testing anything; keep the strings in step
  // with the Add calls above.
  bool Has(const std::string& what) const {
    for (const std::string& entry : m_Log)
      if (entry == what) return true;
    return false;
  }
};

struct JumpRules : ::testing::Test {
  void SetUp() override {
    // Commentary is drawn at random, so a fixed seed makes every run of a test repeat the same
    // draws.
    SeedRandom(1);
    // These weights multiply the five score items one by one. The bounce test's expected sum
    // repeats them by hand, so change both together.
    m_Stakes.m_au32Weights[0] = 1;
    m_Stakes.m_au32Weights[1] = 10;
    m_Stakes.m_au32Weights[2] = 1;
    m_Stakes.m_au32Weights[3] = 1;
    m_Stakes.m_au32Weights[4] = 5;
    Begin();
  }
  // Starts a fresh attempt with an empty log. SetUp has already called it once, so a test that
  // changes m_Stakes, or config values the run-up starts from, must call it again. It does not
  // reseed the generator.
  void Begin() {
    m_Sink = Recorder{};
    m_Attempt.Begin(m_Config, m_Stakes, 1, 0, m_Config.m_vStart);
    m_Attempt.StartRunUp(&m_Sink);
  }
  void Frame(const jump::FrameInput& input) { m_Attempt.Step(m_Config, input, kFrame, &m_Sink); }
  // Run presses every frame until the hero has gone `distance` from the start.
  void RunTo(float distance, float value = 1.0f) {
    // The distance is checked before a frame, so the hero may stop up to one frame past it: 0.625
    // at the top speed of 10. The loop also ends when the phase changes, as on a foul. The 400
    // frames are 25 seconds, enough for 50 units at minimum speed, and keep a stuck attempt from
    // hanging the test.
    for (int f = 0; f < 400 && m_Attempt.m_vHero.z < distance && m_Attempt.m_ePhase == jump::kRunUp; ++f)
      Frame(jump::FrameInput{true, value, false, false});
  }
  // The third field is the take-off button being down; the first two are a run press and its gain,
  // and the fourth asks for a bounce in flight.
  jump::FrameInput Hold() const { return jump::FrameInput{false, 0.0f, true, false}; }

  jump::Config m_Config = TestConfig();
  jump::Stakes m_Stakes;
  jump::Attempt m_Attempt;
  Recorder m_Sink;
};

TEST_F(JumpRules, APressBeforeTheZoneFailsWithAFailureCommentary) {
  RunTo(2.0f);
  Frame(Hold());
  EXPECT_EQ(m_Attempt.m_ePhase, jump::kRunOut);
  EXPECT_EQ(m_Attempt.m_fScore, 0.0f);
  EXPECT_TRUE(m_Sink.Has("list 6") && m_Sink.Has("play 7") && m_Sink.Has("stop take-off"));
  // The foul text is what tells a foul from an early press, since both fire list 6 and play sound
  // 7.
  EXPECT_FALSE(m_Sink.Has("centre text 6"));
  // Outside free-event mode the coin picks 6/7 or 2/3; in free-event mode it is always 2/3.
  bool sawSix = false, sawTwo = false;
  for (const bool freeEvent : {false, true}) {
    m_Stakes.m_bFreeEvent = freeEvent;
    for (std::uint32_t seed = 1; seed <= 16; ++seed) {
      // Seeding comes before Begin, so the whole attempt draws from this seed. The product wraps
      // in 32 bits, which is well defined for unsigned values.
      SeedRandom(seed * 0x9E3779B9u);  // spread: small seeds share their first draws' high bits
      Begin();
      RunTo(2.0f);
      Frame(Hold());
      const int c = m_Sink.m_iCommentary;
      if (freeEvent) {
        EXPECT_TRUE(c == 2 || c == 3) << "seed " << seed << " gave " << c;
      } else {
        EXPECT_TRUE(c == 2 || c == 3 || c == 6 || c == 7) << c;
        // Only the mode with the coin sets these flags; free-event mode would otherwise satisfy
        // sawTwo by itself.
        sawSix = sawSix || c >= 6;
        sawTwo = sawTwo || c <= 3;
      }
    }
  }
  EXPECT_TRUE(sawSix && sawTwo) << "the coin is drawn";
}

TEST_F(JumpRules, APressHeldFromBeforeTheRunUpMustBeLetGoFirst) {
  // Set after SetUp's Begin, which starts the run-up, so the flag is in place before the first
  // frame.
  m_Attempt.m_bArmed = false;  // the button was down when the run-up began, and stays down
  for (int f = 0; f < 400 && m_Attempt.m_vHero.z < 8.0f && m_Attempt.m_ePhase == jump::kRunUp; ++f)
    Frame(jump::FrameInput{true, 1.0f, true, false});
  EXPECT_EQ(m_Attempt.m_ePhase, jump::kRunUp) << "not armed yet";
  // One frame with the button up arms the take-off. The loop stops at most 0.625 past 8, so this
  // frame and the next still end before the foul at 10.5.
  Frame(jump::FrameInput{});
  Frame(Hold());
  EXPECT_EQ(m_Attempt.m_ePhase, jump::kTakeOff);
}

TEST_F(JumpRules, RunningPastTheLineAndAllowanceIsAFoul) {
  // The target lies beyond the foul limit of 10.5, so the run is ended by the phase change.
  RunTo(11.0f);
  EXPECT_EQ(m_Attempt.m_ePhase, jump::kRunOut);
  EXPECT_GT(m_Attempt.m_vHero.z, 10.5f);
  EXPECT_TRUE(m_Sink.Has("zone") && m_Sink.Has("centre text 6") && m_Sink.Has("commentary 4") &&
              m_Sink.Has("list 6") && m_Sink.Has("stop 3") && m_Sink.Has("play 7"));
  // The run went through the slow stretch that begins at 8, so 1.0 here means the foul restored
  // normal time.
  EXPECT_EQ(m_Sink.m_fTimeScale, 1.0f);
  // The run-out slows the hero to a stop.
  for (int f = 0; f < 100; ++f) Frame(jump::FrameInput{});
  EXPECT_EQ(m_Attempt.m_fSpeed, 0.0f);
}

TEST_F(JumpRules, TheRunUpGainsWithPressesAgainstTheDragAndSlowsNearTheLine) {
  Frame(jump::FrameInput{true, 3.0f, false, false});
  // 2 + 3 - 0.0625 = 4.9375: a press adds its value and the drag takes 1 per second.
  EXPECT_FLOAT_EQ(m_Attempt.m_fSpeed, 2.0f + 3.0f - kFrame) << "gain, then drag";
  for (int f = 0; f < 10; ++f) Frame(jump::FrameInput{true, 5.0f, false, false});
  // Capping after the drag would leave exactly 10 here instead of 9.9375. The eleven frames cover
  // about 6.5 units, so the hero is still short of the zone and the slow stretch.
  EXPECT_FLOAT_EQ(m_Attempt.m_fSpeed, 10.0f - kFrame) << "capped at the maximum before the drag";
  Begin();
  for (int f = 0; f < 5; ++f) Frame(jump::FrameInput{});
  EXPECT_EQ(m_Attempt.m_fSpeed, 2.0f) << "never below the minimum";
  Begin();
  RunTo(7.9f);
  EXPECT_EQ(m_Sink.m_fTimeScale, 0.5f) << "slow motion from 2 before the line";
}

// The swing runs 5 degrees a frame between 20 and 40; a step that would pass a bound is clamped
// there and turns the swing. Once the hold time is over, the next bound reached launches on the
// following frame, at that bound.
TEST_F(JumpRules, TheSwingTurnsAtBothBoundsAndLaunchesAtTheNextBoundAfterTheHoldTime) {
  struct Case {
    float m_fHold;
    std::vector<float> m_Angles;  // after each frame of the swing, the launch frame last
  };
  // At 0.5 seconds the hold lasts 8 frames, and the eighth angle is 25. The swing then reaches 20,
  // is clamped there when it tries for 15, and launches on the next frame, hence three 20s. At
  // 0.25 seconds the fourth angle is 40, followed by the clamped step and the launch.
  const Case cases[] = {
      {0.5f, {25, 30, 35, 40, 40, 35, 30, 25, 20, 20, 20}},  // over at 25 going down: launches at 20
      {0.25f, {25, 30, 35, 40, 40, 40}},                      // over at 40 before the turn: launches at 40
  };
  for (const Case& c : cases) {
    m_Config.m_fHoldTime = c.m_fHold;
    Begin();
    RunTo(8.0f);
    Frame(Hold());
    ASSERT_EQ(m_Attempt.m_ePhase, jump::kTakeOff);
    // The angle is still 20 after this frame, so it is left out of the list, which starts at 25.
    Frame(Hold());  // the take-off's first frame starts the hold timer
    std::vector<float> angles;
    // The cap of 40 frames ends the loop if the swing never launches; the comparison below then
    // fails instead of the test hanging.
    while (m_Attempt.m_ePhase == jump::kTakeOff && angles.size() < 40) {
      Frame(Hold());
      angles.push_back(m_Attempt.m_fAngle);
    }
    EXPECT_EQ(angles, c.m_Angles) << "hold " << c.m_fHold;
    EXPECT_EQ(m_Attempt.m_ePhase, jump::kFlight);
    EXPECT_TRUE(m_Sink.Has("list 7") && m_Sink.Has("play 4") && m_Sink.Has("stop 3"));
    EXPECT_EQ(m_Sink.m_fTimeScale, 0.5f) << "flight time scale";
  }
}

TEST_F(JumpRules, ALandingShortOfTheLineScoresNothing) {
  // Presses worth 0 leave the speed at 2. At 20 degrees that carries the hero only about a quarter
  // of a unit over level ground, far short of the line at 10.
  RunTo(7.2f, 0.0f);  // slow: minimum speed
  Frame(Hold());
  ASSERT_EQ(m_Attempt.m_ePhase, jump::kTakeOff);
  Frame(Hold());
  Frame(jump::FrameInput{});  // released at once: 20 degrees
  ASSERT_EQ(m_Attempt.m_ePhase, jump::kFlight);
  for (int f = 0; f < 200 && m_Attempt.m_ePhase != jump::kRunOut; ++f) Frame(jump::FrameInput{});
  EXPECT_EQ(m_Attempt.m_ePhase, jump::kRunOut);
  // Length counts from the line, so a short landing is negative, not zero.
  EXPECT_LT(m_Attempt.m_fLength, 0.0f);
  EXPECT_TRUE(m_Sink.Has("list 8") && m_Sink.Has("list 6"));
  EXPECT_FALSE(m_Sink.Has("particle 3")) << "no landing mark";
  EXPECT_FALSE(m_Attempt.m_bScored);
  EXPECT_EQ(m_Attempt.m_fScore, 0.0f);
}

TEST_F(JumpRules, AJumpWithABounceIsScoredFromItsItems) {
  m_Stakes.m_bHasTarget = true;
  m_Stakes.m_fTarget = 1.0f;
  // The attempt receives the stakes in Begin and not in Step, so the target set above needs a new
  // start.
  Begin();
  RunTo(8.5f, 5.0f);
  Frame(Hold());
  ASSERT_EQ(m_Attempt.m_ePhase, jump::kTakeOff);
  // Saved at take-off because the speed item is checked against this value after the flight and
  // landing.
  const float speed = m_Attempt.m_fSpeed;
  // The first held frame starts the timer at 20 degrees, the next two swing to 25 and 30, and the
  // release launches from there.
  Frame(Hold());
  Frame(Hold());
  Frame(Hold());
  Frame(jump::FrameInput{});  // released at 30 degrees, the ideal
  ASSERT_EQ(m_Attempt.m_ePhase, jump::kFlight);
  EXPECT_EQ(m_Attempt.m_fAngle, 30.0f);
  Frame(jump::FrameInput{false, 0.0f, false, true});
  EXPECT_EQ(m_Attempt.m_ePhase, jump::kBounce);
  Frame(jump::FrameInput{false, 0.0f, false, true});
  EXPECT_EQ(m_Attempt.m_afItems[4], 1.0f) << "the cooldown holds off a second bounce";
  // Stopping at the run-out as well lets an unscored landing fail the assertion below at once.
  for (int f = 0; f < 300 && !m_Attempt.m_bScored && m_Attempt.m_ePhase != jump::kRunOut; ++f) Frame(jump::FrameInput{});
  ASSERT_TRUE(m_Attempt.m_bScored);
  const float* items = m_Attempt.m_afItems;
  EXPECT_EQ(items[0], 1.0f) << "event level";
  EXPECT_EQ(items[1], jump::CutToHundredths(m_Attempt.m_fLength));
  EXPECT_GT(items[1], 0.0f);
  EXPECT_EQ(items[2], std::floor(speed));
  EXPECT_EQ(items[3], 100.0f) << "the ideal angle gives the full points";
  EXPECT_EQ(items[4], 1.0f);
  // With the speed just under 10 the speed item is 9, so the score is 1 + 9 + 100 + 5 = 115 plus
  // ten times the cut length.
  EXPECT_FLOAT_EQ(m_Attempt.m_fScore, items[0] + 10.0f * items[1] + items[2] + items[3] + 5.0f * items[4]);
  EXPECT_TRUE(m_Sink.m_iCommentary == 0 || m_Sink.m_iCommentary == 1 || m_Sink.m_iCommentary == 5);
  EXPECT_TRUE(m_Sink.Has("particle 1") && m_Sink.Has("particle 2") && m_Sink.Has("particle 3"));
  EXPECT_EQ(m_Sink.m_fTimeScale, 1.0f) << "recovered after the landing";
}

// Each cycle's rate is the speed divided by its own pure speed, and the two neighbours are
// weighted by closeness. 5.5 is midway between 4 and 7, so half of 5.5 / 4 plus half of 5.5 / 7
// gives about 1.08.
TEST(JumpFormulas, TheRunCycleBlendsItsThreeCyclesBySpeed) {
  // One cycle a second at the speed of each pure cycle (4, 7 and 15), blended between them.
  const std::pair<float, float> cases[] = {{4.0f, 1.0f}, {7.0f, 1.0f}, {15.0f, 1.0f},
                                           {5.5f, 0.5f * 5.5f * 0.25f + 0.5f * 5.5f / 7.0f},
                                           {11.0f, 0.5f * 11.0f / 7.0f + 0.5f * 11.0f / 15.0f}};
  for (const auto& [speed, rate] : cases) EXPECT_NEAR(jump::RunCycleRate(speed), rate, 1e-5f) << speed;
}

TEST_F(JumpRules, AFootstepSoundsAtEachHalfOfTheRunCycle) {
  m_Config.m_fMinSpeed = 7.0f;  // one cycle a second, no presses, no drag below it
  // Two seconds at speed 7 cover 14 units, so a line at 100 keeps the zone and the foul out of the
  // count.
  m_Config.m_fLineDistance = 100.0f;
  Begin();
  for (int f = 0; f < 16 * 2; ++f) Frame(jump::FrameInput{});  // two seconds
  int steps = 0;
  for (const std::string& entry : m_Sink.m_Log) steps += entry == "play 0" ? 1 : 0;
  EXPECT_EQ(steps, 4);
}

// 0.999 must give 0.99, not 1. Values already on a hundredth, such as 2.34, must come back
// unchanged although binary floats cannot hold them exactly, so scaling error must not cost a
// hundredth.
TEST(JumpFormulas, DistancesAreCutToHundredthsNeverRounded) {
  const std::pair<float, float> cases[] = {{2.349f, 2.34f}, {2.34f, 2.34f}, {0.999f, 0.99f},
                                           {99.99f, 99.99f}, {12.5f, 12.5f}, {0.004f, 0.0f}};
  for (const auto& [in, out] : cases) EXPECT_EQ(jump::CutToHundredths(in), out) << in;
}

TEST(JumpFormulas, AngleAboveTheIdealLosesSpeedAndAZeroToleranceLosesNothing) {
  jump::Config c = TestConfig();
  const CKVector3 ideal = jump::LaunchVelocity(c, 30.0f, 10.0f, 40.0f);
  EXPECT_NEAR(ideal.z, 10.0f * std::cos(30.0f * 0.01745329f), 1e-4f);
  EXPECT_NEAR(ideal.y, 5.0f, 1e-4f);
  const CKVector3 top = jump::LaunchVelocity(c, 40.0f, 10.0f, 40.0f);
  EXPECT_NEAR(top.y, std::sin(40.0f * 0.01745329f) * 10.0f * 0.8f, 1e-4f) << "20 percent lost at the top";
  // Points fall in proportion to the distance from the ideal: 5 of 10 degrees off leaves half of
  // 100, and 3 of 10 leaves 70.
  EXPECT_EQ(jump::AnglePoints(c, 35.0f), 50.0f);
  EXPECT_EQ(jump::AnglePoints(c, 33.0f), 70.0f);
  // With no tolerance the ideal is also the top of the swing, so the span that loss and points are
  // scaled by is zero.
  c.m_u8Tolerance = 0;
  const CKVector3 flat = jump::LaunchVelocity(c, 30.0f, 10.0f, 30.0f);
  EXPECT_NEAR(flat.y, 5.0f, 1e-4f) << "no loss, no division by zero";
  EXPECT_EQ(jump::AnglePoints(c, 30.0f), 100.0f);
}

// The turn is -90 times the share of the span below the maximum: 35 in 25..45 is halfway down, so
// -45.
TEST(JumpFormulas, TheArrowTurnsFromUprightAtTheMaximumToLyingAtTheMinimum) {
  const struct {
    float angle, min, max, turn;
  } cases[] = {{45.0f, 25.0f, 45.0f, 0.0f},  {25.0f, 25.0f, 45.0f, -90.0f}, {35.0f, 25.0f, 45.0f, -45.0f},
               {30.0f, 30.0f, 30.0f, 0.0f}};  // no span: no division
  for (const auto& c : cases) EXPECT_FLOAT_EQ(jump::ArrowTurn(c.angle, c.min, c.max), c.turn) << c.angle << " in " << c.min << ".." << c.max;
}

TEST(JumpFormulas, TheBounceTimeScaleFollowsItsCurveAndIsZeroOutsideIt) {
  const std::vector<float> curve = {0.2f, 1.0f, 0.6f, 0.5f, 1.0f, 0.5f};  // {position, scale}
  const struct {
    std::vector<float> curve;
    float relative, scale;
  } cases[] = {
      {curve, 0.2f, 1.0f},   {curve, 0.4f, 0.75f}, {curve, 0.6f, 0.5f},  {curve, 0.8f, 0.5f},
      {curve, 1.0f, 0.5f},   {curve, 0.1f, 0.0f},  {curve, 1.1f, 0.0f},  {{0.0f, 2.0f}, 0.0f, 0.0f},
      {{}, 0.5f, 0.0f},      {{0.5f, 0.3f, 0.5f, 0.9f}, 0.5f, 0.3f},  // two points at one position: no division
  };
  for (const auto& c : cases) EXPECT_FLOAT_EQ(jump::BounceTimeScale(c.curve, c.relative), c.scale) << c.relative;
}

}  // namespace
