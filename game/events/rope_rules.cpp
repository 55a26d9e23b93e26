/*
 * Turns plain numbers into the tug of war's decisions: forces, period lengths, poses, slide speed,
 * marker points and commentary. The functions share no state, and random draws come in as
 * arguments, so the same inputs give the same result. Draws are expected in 0..32767, which keeps
 * the scaled table indexes in range.
 */
#include "game/events/rope_rules.h"

#include <algorithm>
#include <cmath>

namespace rope {

namespace {

// The 64-bit argument lets callers add or subtract before the clamp without overflow: 100 + 50
// becomes 127, not -106.
std::int8_t ToSignedByte(std::int64_t value) { return static_cast<std::int8_t>(std::clamp<std::int64_t>(value, -128, 127)); }

}  // namespace

std::int8_t AddForce(std::int8_t force, std::int32_t add) { return ToSignedByte(static_cast<std::int64_t>(force) + add); }

// With 10, 20 and a draw of 16384 the force is 10 + 163840 / 32768 = 15; the division rounds down,
// so a maximum above the minimum is never quite reached.
std::int8_t ComputerForce(std::uint32_t minimum, std::uint32_t maximum, std::int32_t random) {
  const std::uint64_t span = maximum > minimum ? maximum - minimum : 0;
  return ToSignedByte(static_cast<std::int64_t>(minimum + static_cast<std::uint64_t>(random) * span / 32768u));
}

float PeriodLength(float first, float elapsed, float shortening, float minimum) {
  return std::max(first - elapsed * shortening, minimum);
}

// The second draw is not checked again, so a pose can still repeat when both draws give the
// current one.
std::uint8_t DrawPose(std::uint8_t current, std::int32_t first, std::int32_t second) {
  const auto pose = [](std::int32_t random) { return static_cast<std::uint8_t>((random >> 13) & 3); };
  const std::uint8_t drawn = pose(first);
  return drawn == current ? pose(second) : drawn;
}

void PoseBlocks(std::uint8_t pose, std::uint32_t blocks[2]) {
  static constexpr std::uint32_t kBlocks[kPoses][2] = {{10, 11}, {12, 13}, {16, 17}, {14, 15}};
  blocks[0] = kBlocks[pose % kPoses][0];
  blocks[1] = kBlocks[pose % kPoses][1];
}

std::int8_t ForceDifference(std::int8_t first, std::int8_t second) {
  return ToSignedByte(static_cast<std::int64_t>(first) - second);
}

void ApplyDifference(std::int8_t d, std::uint8_t* state1, std::uint8_t* state2) {
  if (d > 0) {
    *state1 = kPulling;
    *state2 = kPulled;
  } else if (d < 0) {
    *state1 = kPulled;
    *state2 = kPulling;
  }
}

CKRamp SlideRamp(std::int8_t d, std::uint8_t strongPull, float k) {
  const bool strong = std::abs(static_cast<int>(d)) > strongPull;
  return CKRamp{static_cast<float>(d) * k, strong ? k : k / 2.0f, 0.0f};
}

MarkerPoint ScoreMarker(float offset) {
  MarkerPoint point;
  const float size = std::fabs(offset);
  if (size >= kBigOffset) {
    // Written as a negated comparison so that a NaN offset also scores for nobody.
    point.m_bBig = true;
  } else if (!(size >= kSmallOffset)) {
    return point;
  }
  point.m_s8Scorer = offset <= 0.0f ? 1 : 0;
  return point;
}

float ShoutPitch(float spread, std::int32_t random) {
  return 1.0f + spread - static_cast<float>(random) / 32767.0f * spread * 2.0f;
}

std::uint32_t WinPoints(std::uint32_t winBase, std::uint32_t perSecond, float timeLeft) {
  const float points = static_cast<float>(winBase) + static_cast<float>(perSecond) * std::max(timeLeft, 0.0f);
  // The cap is the largest float below 2^32; converting a larger value to the integer would be
  // undefined.
  return static_cast<std::uint32_t>(std::min(points, 4294967040.0f));
}

float EndHoldTime(std::uint8_t characterSet) {
  static constexpr float kHold[3] = {0.42f, 0.74f, 0.62f};
  return kHold[std::min<std::uint8_t>(characterSet, 2)];
}

std::int32_t WinCommentary(bool twoHumans, bool freeEvent, bool firstWon, std::int32_t random) {
  // Scales the draw to an index below `count`: 16384 with four choices picks index 2.
  const auto pick = [random](const std::int32_t* choices, std::uint32_t count) {
    return choices[static_cast<std::uint32_t>(random) * count / 32768u];
  };
  if (twoHumans) {
    static constexpr std::int32_t kFree[] = {1, 2, 4, 6};
    if (freeEvent) return pick(kFree, 4);
    return static_cast<std::int32_t>(static_cast<std::uint32_t>(random) * 7u / 32768u);
  }
  if (firstWon) {
    static constexpr std::int32_t kWon[] = {0, 1, 2}, kWonFree[] = {1, 2};
    return freeEvent ? pick(kWonFree, 2) : pick(kWon, 3);
  }
  static constexpr std::int32_t kLost[] = {3, 4, 5, 6}, kLostFree[] = {4, 6};
  return freeEvent ? pick(kLostFree, 2) : pick(kLost, 4);
}

}  // namespace rope
