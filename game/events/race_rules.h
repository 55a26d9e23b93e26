#pragma once
// The sprint's rules, free of engine objects: a runner's speed step, the catch-up of the runner
// behind, the computer's taps, false starts and dives, the scoring, the answer to the game
// manager's hero-claim query and the run-cycle blend of the presentation. CKHkZendraGameRace calls
// them; the tests drive them with plain values.

#include <cstdint>

namespace race {

constexpr std::uint8_t kItems = 6;
constexpr std::uint8_t kLevels = 3;
constexpr std::uint8_t kRunners = 2;
// Distances along a lane (from its start) that the race is built around.
constexpr float kFinish = 100.0f;
constexpr float kDiveFrom = 90.0f;
constexpr float kComputerDiveFrom = 93.0f, kComputerDiveTo = 99.0f;
constexpr float kStopPast = 102.5f, kStopAt = 104.5f;
constexpr float kDuelFrom = 10.0f;
constexpr float kFinalStretch = 0.9f;  // of the track length
constexpr float kFalseStartWalk = 3.5f;
constexpr std::uint32_t kFreezeFrames = 100;
constexpr std::uint8_t kFalseStartsOut = 3;

// One event level's row of the record (35 packed bytes).
struct Level {
  float m_fMaxSpeed = 0.0f;
  float m_fRunGain = 0.0f;
  float m_fDeceleration = 0.0f;
  float m_fTapInterval = 0.0f;   // the computer's, seconds
  float m_fDuelReaction = 0.0f;  // the computer's, seconds
  float m_fCatchUpFactor = 0.0f;
  float m_fCatchUpCap = 0.0f;
  float m_fShovePenalty = 0.0f;
  std::uint8_t m_u8TapChance = 0;     // percent
  std::uint16_t m_u16DiveChance = 0;  // per ten thousand a try
};

// A runner's speeds while running.
struct Speeds {
  float m_fSpeed = 0.0f;
  float m_fTarget = 0.0f;
};
// One frame of `dt` seconds: both speeds fall by dt x deceleration (not after a dive) and are
// raised to the minimum; a tap adds dt x gain to the target; a speed below its target rises by
// dt x gain / 3; both are cut to the maximum.
void StepSpeeds(Speeds* s, float dt, bool tapped, bool dived, float gain, float deceleration, float minimum,
                float maximum);

// Competitor 1 is behind when its distance is not greater than competitor 2's (level counts).
bool FirstIsBehind(float distance1, float distance2);
// The bonus of the runner behind: factor x min(gap, cap).
float CatchUpBonus(float distance1, float distance2, float factor, float cap);

// The computer's tap roll: a roll below its chance is a tap, which lowers the chance by 2 (not below
// 100 - maximum); a miss raises it by 1 (not above the maximum). Answers whether it tapped.
bool ComputerTap(std::uint8_t* chance, std::uint8_t maximum, std::uint32_t roll);
// RandomInt scaled to a roll 0-99, 0-999 and 0-9999.
std::uint32_t Percent(std::int32_t random);
std::uint32_t PerMille(std::int32_t random);
std::uint32_t PerTenThousand(std::int32_t random);
// The computer makes a false start only while fewer than 2 happened, with a draw at or above the
// threshold.
bool ComputerFalseStarts(std::uint8_t falseStarts, std::uint32_t drawPerMille, std::uint16_t threshold);
// The computer dives between 93 and 99 with a draw below its chance.
bool ComputerDives(float distance, std::uint32_t drawPerTenThousand, std::uint16_t chance);

// The scoring of a finished race.
struct Result {
  float m_afFinishTime[kRunners] = {};
  float m_afTopSpeed[kRunners] = {};
  bool m_abDived[kRunners] = {};
  std::uint8_t m_au8FalseStarts[kRunners] = {};
  std::uint8_t m_u8FalseStarts = 0;    // in all
  bool m_bLastFalseStartByFirst = false;
  std::uint8_t m_u8Level = 0;
  bool m_bTwoHumans = false;
  float m_fWorstTime = 0.0f;
};
struct Score {
  float m_afItems[kRunners][kItems] = {};
  std::int32_t m_ai32Points[kRunners] = {};
};
// Items 0 event level (1.0 with two humans), 1 win, 2 worst time - finishing time, 3 top speed, 4
// dive, 5 minus own false starts; points w0 x level + w1..w4 x items 1-4, a disqualification giving
// its author 0 and the opponent item 1 and w1; each false start costs w5; points cut to integers.
Score ScoreRace(const Result& result, const std::uint32_t weights[kItems]);

// The hero-claim answer's index for the runners' speeds (s1, s2), distances (d1, d2) and the dive
// minimum v; -1 leaves the query's answer unchanged.
std::int32_t ClaimIndex(float s1, float s2, float d1, float d2, float v);

// The body's run cycles: pair 0 blends slow with medium below t1, pair 1 medium with fast.
struct RunCycle {
  std::uint8_t m_u8Pair = 0;  // the cycles blended: pair and pair + 1 (0 slow, 1 medium, 2 fast)
  float m_fTime = 0.0f;       // in the pair's first cycle
  float m_fWeight = 0.0f;     // of the second cycle
};
// One frame at speed s: the pair chosen by the speed (exactly t1 is the medium-fast pair with
// weight 0), a pair with a zero divisor skipped for the next one's cycle alone; the time rescaled
// by the cycle lengths when the pair changes, advanced by the blended cycle rate x dt and wrapped at
// the first cycle's length. lengths: slow, medium, fast.
void StepRunCycle(RunCycle* cycle, float s, float t1, float t2, float dt, const float lengths[3]);

// A footstep: the time t of an animation of length d passes its half or its end within the step.
bool FootstepDue(float t, float step, float d);

}  // namespace race
