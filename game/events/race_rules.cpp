/*
 * Arithmetic for a two-runner sprint, kept between frames only in what the caller passes in.
 * StepSpeeds, ComputerTap and StepRunCycle advance the caller's values in place through pointers,
 * which must be valid. The caller also draws the random numbers, scales them with Percent and its
 * two siblings and hands them to the computer's decisions. ScoreRace works once on a finished
 * result.
 */
#include "game/events/race_rules.h"

#include <algorithm>
#include <cmath>

namespace race {

void StepSpeeds(Speeds* s, float dt, bool tapped, bool dived, float gain, float deceleration, float minimum,
                float maximum) {
  if (!dived) {
    s->m_fSpeed -= dt * deceleration;
    s->m_fTarget -= dt * deceleration;
  }
  // The minimum is applied before the gain, so a tap lifts even a target that has just been raised
  // to it.
  s->m_fSpeed = std::max(s->m_fSpeed, minimum);
  s->m_fTarget = std::max(s->m_fTarget, minimum);
  if (tapped) s->m_fTarget += dt * gain;
  // The speed chases the target without being cut to it: gain 9 and dt 0.1 add 0.3 even when only
  // 0.1 was lacking.
  if (s->m_fSpeed < s->m_fTarget) s->m_fSpeed += dt * gain / 3.0f;
  s->m_fSpeed = std::min(s->m_fSpeed, maximum);
  s->m_fTarget = std::min(s->m_fTarget, maximum);
}

bool FirstIsBehind(float distance1, float distance2) { return !(distance1 > distance2); }

float CatchUpBonus(float distance1, float distance2, float factor, float cap) {
  return factor * std::min(std::fabs(distance1 - distance2), cap);
}

bool ComputerTap(std::uint8_t* chance, std::uint8_t maximum, std::uint32_t roll) {
  // With a maximum of 80, a chance that starts within 20 to 80 stays there. A maximum above 100
  // makes this negative, hence the second limit of 0 below.
  const int floor = 100 - static_cast<int>(maximum);
  if (roll < *chance) {
    *chance = static_cast<std::uint8_t>(std::max(static_cast<int>(*chance) - 2, std::max(floor, 0)));
    return true;
  }
  *chance = static_cast<std::uint8_t>(std::min(static_cast<int>(*chance) + 1, static_cast<int>(maximum)));
  return false;
}

// A draw of 0 to 32767 is expected: 25/8192 is 100/32768 reduced, so 32767 gives 99.
std::uint32_t Percent(std::int32_t random) { return static_cast<std::uint32_t>(random) * 25u / 8192u; }
std::uint32_t PerMille(std::int32_t random) { return static_cast<std::uint32_t>(random) * 125u / 4096u; }
std::uint32_t PerTenThousand(std::int32_t random) { return static_cast<std::uint32_t>(random) * 625u / 2048u; }

bool ComputerFalseStarts(std::uint8_t falseStarts, std::uint32_t drawPerMille, std::uint16_t threshold) {
  return falseStarts < 2 && drawPerMille >= threshold;
}

bool ComputerDives(float distance, std::uint32_t drawPerTenThousand, std::uint16_t chance) {
  return distance >= kComputerDiveFrom && distance <= kComputerDiveTo && drawPerTenThousand < chance;
}

Score ScoreRace(const Result& r, const std::uint32_t weights[kItems]) {
  Score score;
  float points[kRunners] = {};
  const float level = static_cast<float>(r.m_u8Level);
  for (std::uint8_t p = 0; p < kRunners; ++p) {
    float* items = score.m_afItems[p];
    const float own = r.m_afFinishTime[p], other = r.m_afFinishTime[1 - p];
    items[1] = own < other ? 1.0f : 0.0f;
    items[2] = r.m_fWorstTime - own;
    items[3] = r.m_afTopSpeed[p];
    items[4] = r.m_abDived[p] ? 1.0f : 0.0f;
    items[0] = r.m_bTwoHumans ? 1.0f : level;
    points[p] = static_cast<float>(weights[0]) * level;
    for (std::uint8_t i = 1; i <= 4; ++i) points[p] += static_cast<float>(weights[i]) * items[i];
  }
  // Both runners' race points are discarded, but the deductions below still apply: an author with
  // two of the three false starts ends at minus 2 x w5.
  if (r.m_u8FalseStarts >= kFalseStartsOut) {
    for (auto& row : score.m_afItems)
      for (float& item : row) item = 0.0f;
    const std::uint8_t author = r.m_bLastFalseStartByFirst ? 0 : 1;
    points[author] = 0.0f;
    score.m_afItems[1 - author][1] = 1.0f;
    points[1 - author] = static_cast<float>(weights[1]);
  }
  for (std::uint8_t p = 0; p < kRunners; ++p) {
    points[p] -= static_cast<float>(weights[5]) * static_cast<float>(r.m_au8FalseStarts[p]);
    score.m_afItems[p][5] = -static_cast<float>(r.m_au8FalseStarts[p]);
    score.m_ai32Points[p] = static_cast<std::int32_t>(std::trunc(points[p]));
  }
  return score;
}

std::int32_t ClaimIndex(float s1, float s2, float d1, float d2, float v) {
  const bool fast1 = s1 > v, fast2 = s2 > v;
  if (!(fast1 && fast2)) {
    if (fast1 && !fast2 && d1 < kFinish) return 0;
    if (!fast1 && fast2 && d1 < kFinish) return 1;
    return -1;
  }
  // The comparisons are strict, so with both runners fast a distance of exactly 100 on either side
  // gives -1.
  if (d2 > kFinish && d1 < kFinish) return 0;
  if (d2 < kFinish && d1 > kFinish) return 1;
  if (d1 < kFinish && d2 < kFinish) return 2;
  return -1;
}

namespace {

// Each cycle runs at s over its own reference speed: 4, t1 or t2. At s = t1 both pairs give a rate
// of 1, so changing pairs causes no jump in pace.
float CycleRate(std::uint8_t pair, float s, float w, float t1, float t2) {
  const float perT1 = t1 != 0.0f ? s / t1 : 0.0f;
  const float perT2 = t2 != 0.0f ? s / t2 : 0.0f;
  if (pair == 0) return (1.0f - w) * s * 0.25f + w * perT1;
  return (1.0f - w) * perT1 + w * perT2;
}

}  // namespace

void StepRunCycle(RunCycle* cycle, float s, float t1, float t2, float dt, const float lengths[3]) {
  std::uint8_t pair = s < t1 ? 0 : 1;
  if (pair == 0 && t1 - 4.0f == 0.0f) pair = 1;  // a zero divisor: the next pair's cycle alone
  float w;
  if (pair == 0) {
    w = (s - 4.0f) / (t1 - 4.0f);
  } else if (t2 - t1 != 0.0f) {
    w = (s - t1) / (t2 - t1);
  } else {
    w = 1.0f;  // the fast cycle alone
  }
  // Speeds outside the pair's range would extrapolate: s = 2 with t1 = 8 gives -0.5, cut to 0.
  w = std::clamp(w, 0.0f, 1.0f);
  if (pair != cycle->m_u8Pair) {
    const float from = lengths[cycle->m_u8Pair], to = lengths[pair];
    // Keeps the phase of the stride: 0.6 in a cycle of 1.2 becomes 0.4 in one of 0.8.
    if (from > 0.0f) cycle->m_fTime = cycle->m_fTime * to / from;
    cycle->m_u8Pair = pair;
  }
  cycle->m_fWeight = w;
  cycle->m_fTime += CycleRate(pair, s, w, t1, t2) * dt;
  const float length = lengths[pair];
  // The remainder, unlike one subtraction, also handles a step longer than the whole cycle.
  if (length > 0.0f && cycle->m_fTime >= length) cycle->m_fTime = std::fmod(cycle->m_fTime, length);
}

bool FootstepDue(float t, float step, float d) {
  if (!(d > 0.0f) || !(step > 0.0f)) return false;
  const float half = d * 0.5f;
  // A time exactly on a mark belongs to the step that starts there, not the one that ends there,
  // so consecutive steps count it once.
  return (t <= half && t + step > half) || (t <= d && t + step > d);
}

}  // namespace race
