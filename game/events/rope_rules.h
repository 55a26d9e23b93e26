#pragma once
// The tug of war's rules, free of engine objects: forces summed without wrapping, the
// computer's force, the periods and poses, the once-a-second evaluation (who pulls, how fast the
// rope slides, the centre marker's points), the shout pitch, the win's points and the
// commentary choice. CKHkZendraGameRope calls them; the tests drive them with plain values.

#include <cstdint>

#include "core/world/ramp.h"

namespace rope {

constexpr std::uint8_t kItems = 5;
constexpr std::uint8_t kLevels = 3;
constexpr std::uint8_t kPoses = 4;
enum State : std::uint8_t { kReady = 0, kPulling = 1, kPulled = 2, kWon = 3, kLost = 4 };
constexpr float kBigOffset = 0.67f, kSmallOffset = 0.34f;
constexpr float kStartOffset = 2.0f;     // each competitor from the centre point along x
constexpr float kPromptHeight = 1.8f;

// One event level's row (12 bytes).
struct Level {
  std::uint32_t m_u32MinForce = 0;
  std::uint32_t m_u32MaxForce = 0;
  float m_fMargin = 0.0f;  // seconds before a period's end the computer stops redrawing
};

// force + add, held within -128..127 (a signed byte that would wrap saturates instead).
std::int8_t AddForce(std::int8_t force, std::int32_t add);
// min + (random x (max - min)) / 32768, held within the signed byte (max below min gives min).
std::int8_t ComputerForce(std::uint32_t minimum, std::uint32_t maximum, std::int32_t random);

// The first period's length less the shortening per second of play, at least the minimum.
float PeriodLength(float first, float elapsed, float shortening, float minimum);
// The pose of a period: the first draw >> 13, the second draw's when the first repeats `current`.
std::uint8_t DrawPose(std::uint8_t current, std::int32_t first, std::int32_t second);
// The input service's blocks of a pose: competitor 1's and competitor 2's.
void PoseBlocks(std::uint8_t pose, std::uint32_t blocks[2]);

// The evaluation's force difference, held within the signed byte.
std::int8_t ForceDifference(std::int8_t first, std::int8_t second);
// d > 0: competitor 1 pulls and 2 is pulled; d < 0 the reverse; 0 leaves both states.
void ApplyDifference(std::int8_t d, std::uint8_t* state1, std::uint8_t* state2);
// The slide: target d x k, rate k above the strong-pull threshold (strictly), else k / 2, value 0.
CKRamp SlideRamp(std::int8_t d, std::uint8_t strongPull, float k);

// The centre marker's offset m from the centre point: a big point at |m| >= 0.67, a small one at
// |m| >= 0.34, for competitor 2 when m <= 0, else for competitor 1.
struct MarkerPoint {
  std::int8_t m_s8Scorer = -1;  // 0 competitor 1, 1 competitor 2, -1 nobody
  bool m_bBig = false;
};
MarkerPoint ScoreMarker(float offset);

// 1 + spread - (random / 32767) x spread x 2.
float ShoutPitch(float spread, std::int32_t random);
// The win's points: win base + per second x time left, cut to an integer (negative time gives 0 more).
std::uint32_t WinPoints(std::uint32_t winBase, std::uint32_t perSecond, float timeLeft);
// How long a won or lost animation plays before the bout's end is told, by character set.
float EndHoldTime(std::uint8_t characterSet);

// The commentary story at a win: one human leader (competitor 1 won or lost), free-event mode or
// not; two human leaders draw from their own list. `random` is a RandomInt.
std::int32_t WinCommentary(bool twoHumans, bool freeEvent, bool firstWon, std::int32_t random);

}  // namespace rope
