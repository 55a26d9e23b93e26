/*
 * Computes the chariot race's rules as free functions that keep no state: everything comes in
 * through the arguments and goes back as a return value, except the spring and the snapped flag,
 * which are written through pointers. Most results depend only on the arguments; the one-argument
 * chance test is the exception, since it draws a random number and hands it to the two-argument
 * form. The race loop is built the same way, one single-step function being repeated for longer
 * moves. Animation functions turn state numbers into indices, and unlisted states fall to a
 * default.
 */
#include "game/events/chariot_rules.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/random.h"

namespace chariot {

// Integer division maps a draw of 0..32767 to 0..99, so 0 percent never passes and 100 always
// does. A draw of 16384 gives 50, which passes at 51 but not at 50.
bool ChancePasses(std::uint8_t percent, std::int32_t random15) { return random15 * 25 / 8192 < percent; }

bool ChancePasses(std::uint8_t percent) { return ChancePasses(percent, RandomInt()); }

std::uint8_t LookOfHero(std::uint8_t hero) {
  switch (hero) {
    case 1: case 3: case 5: case 8: return 1;
    case 2: return 2;
    case 6: return 3;
    case 9: return 4;
    case 0: case 4: case 10: case 11: return 5;
    default: return 0;  // 7, 12 and above
  }
}

std::uint32_t InputBlockNumber(std::uint8_t player, std::uint8_t slot) { return 38u + 2u * slot + (player ? 1u : 0u); }

float SteeringValue(std::uint8_t plus, std::uint8_t minus) {
  return (static_cast<float>(plus) - static_cast<float>(minus)) / 255.0f;
}

std::int8_t SignOf(float value) { return value > 0.0f ? 1 : value < 0.0f ? -1 : 0; }

// The limit must not be negative, because std::clamp needs its lower bound at or below the upper
// one. With a limit of 20, a velocity of 10 leans 15 degrees and one of 15 is cut from 22.5 to 20.
float LeanAngle(float velocity, float limit) { return std::clamp(1.5f * velocity, -limit, limit); }

void StepSpring(Spring* spring, float x, float stiffness, float damping, float dt) {
  const float a = stiffness * (x - spring->m_fPosition) - damping * spring->m_fVelocity;
  // Velocity is stepped first and the position then uses the new velocity; swapping the two
  // changes the spring's behaviour. From rest at 0 with x 1, stiffness 100, damping 10 and dt
  // 0.01, velocity becomes 1 and position 0.01.
  spring->m_fVelocity += a * dt;
  spring->m_fPosition += spring->m_fVelocity * dt;
  // Both tests are needed: a spring swinging fast through x is close to it but must not be stopped
  // there.
  if (std::fabs(spring->m_fVelocity) <= 0.01f && std::fabs(spring->m_fPosition - x) <= 0.01f) {
    spring->m_fVelocity = 0.0f;
    spring->m_fPosition = x;
  }
}

bool RamAllowed(float gap, float minimumGap) { return gap > minimumGap + 0.5f; }

bool InDodgeWindow(float distance, float contactDistance, float dodgeWindow) {
  return distance > contactDistance && distance < contactDistance + dodgeWindow;
}

ContactOutcome JudgeContact(float ownVelocity, float otherVelocity, bool ownRamming, bool otherRamming,
                            std::uint8_t ownDriveState, float clashSpeed) {
  ContactOutcome out;
  if (ownDriveState == kDriveCrashed) return out;
  const float own = std::fabs(ownVelocity), other = std::fabs(otherVelocity);
  // Speeds add up whatever their directions, and a ram by either side makes a clash at any speed.
  // Own 2 and other -5 against a clash speed of 6 give 7, so they clash; the slower one loses.
  out.m_bClash = own + other > clashSpeed || ownRamming || otherRamming;
  if (!out.m_bClash) return out;
  if (own < other) {
    out.m_bLoses = true;
    out.m_u8DamageKind = otherRamming ? kDamageRammed : kDamageClash;
    // The loser's crash kind depends on what it was doing: only a driving chariot can get kind 2,
    // and only from a ramming opponent.
    if (ownDriveState == kDriveDriving)
      out.m_u8CrashKind = otherRamming ? 2 : 1;
    else if (ownDriveState == kDriveRamming)
      out.m_u8CrashKind = 1;
    else
      out.m_u8CrashKind = 0;
  } else if (own > other) {
    out.m_bWins = true;
    out.m_u8CrashKind = 0;
  }
  return out;
}

float DamagedHealth(float health, std::uint8_t kind, const float damage[kDamageKinds], const DriverLevel& level,
                    bool dodging) {
  // The negated comparison also returns a NaN health unchanged. Health at 0 stays there even for
  // the healing kind, and the kind test keeps the damage index inside its array.
  if (!(health > 0.0f) || kind >= kDamageKinds) return health;
  if (kind == kDamageHeal)
    health += damage[kind] * level.m_fHealFactor;
  else
    health -= damage[kind] * (dodging ? level.m_fDodgeDamageFactor : level.m_fDamageFactor);
  if (!(health > 0.0f)) return 0.0f;  // NaN too
  return std::min(health, kMaxHealth);
}

LashReach LashAt(float elapsed, float lashTime) {
  LashReach out;
  const float half = lashTime * 0.5f;
  // A zero, negative or NaN lash time counts as done at once, which also keeps the divisions below
  // away from a zero half. For a lash time of 0.4, elapsed 0.1 gives 0.5 going out and 0.3 gives
  // 0.5 coming back.
  if (!(half > 0.0f) || elapsed >= 2.0f * half) {
    out.m_bDone = true;
    return out;
  }
  if (elapsed < half) {
    out.m_fFraction = std::max(0.0f, elapsed / half);
  } else {
    out.m_bRetracting = true;
    out.m_fFraction = 1.0f - (elapsed - half) / half;
  }
  return out;
}

std::uint8_t HarnessAnimation(std::uint8_t driveState) {
  if (driveState == kDriveWaiting) return 0;
  return driveState == kDriveWrecked ? 2 : 1;
}

std::uint8_t BodyAnimation(std::uint8_t driveState, std::int8_t direction, std::uint8_t crashKind) {
  switch (driveState) {
    case kDriveWaiting: return 0;
    case kDriveRamming: return direction < 0 ? 3 : 2;
    case kDriveCrashed: {
      static constexpr std::uint8_t kLeft[3] = {8, 4, 6}, kRight[3] = {9, 5, 7};
      // Crash kinds above 2 use the last entry, so the index stays inside the three-entry tables.
      const std::uint8_t kind = std::min<std::uint8_t>(crashKind, 2);
      return direction < 0 ? kLeft[kind] : kRight[kind];
    }
    case kDriveRecovering: return 10;
    case kDriveWrecked: return 11;
    default: return 1;  // driving, dodging, leaping
  }
}

std::uint8_t HorseAnimation(std::uint8_t horseState, std::int8_t steer) {
  switch (horseState) {
    case 1: return steer < 0 ? 3 : steer > 0 ? 2 : 1;
    case 2: return steer < 0 ? 5 : 4;
    case 3: return 6;
    default: return 0;
  }
}

DriverChoice DriverAnimation(std::uint8_t driverState, std::int8_t steer, std::int8_t direction, std::uint8_t leapBand) {
  DriverChoice out;
  // The leap bands come before the driver state, so during them state, steer and direction are
  // ignored and neither flag is set.
  if (leapBand == 1) {
    out.m_u8Animation = 9;
    return out;
  }
  if (leapBand == 2) {
    out.m_u8Animation = 8;
    return out;
  }
  switch (driverState) {
    case 1: out.m_u8Animation = steer < 0 ? 3 : steer > 0 ? 2 : 1; break;
    case 2: out.m_u8Animation = direction < 0 ? 3 : 2; break;
    case 3: out.m_u8Animation = direction < 0 ? 4 : 5; break;
    case 4: out.m_u8Animation = 6; break;
    case 5: out.m_u8Animation = 7; break;
    case 6: out.m_u8Animation = 1; break;
    case 7: out.m_u8Animation = 10; break;
    case 8: out.m_u8Animation = 11; break;
    case 9:
      out.m_u8Animation = direction < 0 ? 12 : 13;
      out.m_bCut = true;
      break;
    case 10:
      out.m_u8Animation = 14;
      out.m_bHold = true;
      break;
    default: out.m_u8Animation = 0; break;
  }
  return out;
}

const char* CheckSequence(const std::uint32_t* sequence, std::uint32_t length, std::uint32_t pieces,
                          std::uint32_t loopStart, std::uint32_t loopEnd) {
  for (std::uint32_t i = 0; i < length; ++i)
    if (sequence[i] >= pieces) return "a piece index at or beyond the slots' pieces";
  // An empty sequence is refused here, since no loop end lies below a length of 0. Together with
  // the next test this gives loopStart <= loopEnd < length, which keeps the positions from
  // NextPosition inside the sequence.
  if (loopEnd >= length) return "a loop end at or beyond the sequence";
  if (loopStart > loopEnd) return "a loop start above the loop end";
  if (loopEnd < 5) return "a loop end below 5";
  return nullptr;
}

std::uint32_t NextPosition(std::uint32_t position, std::uint32_t loopStart, std::uint32_t loopEnd) {
  return position + 1 > loopEnd ? loopStart : position + 1;
}

std::uint32_t PositionAfter(std::uint32_t position, std::uint32_t count, std::uint32_t loopStart,
                            std::uint32_t loopEnd) {
  // Positions before the loop start are passed only once. From 0 with a loop of 2 to 5, seven
  // steps visit 1, 2, 3, 4, 5, 2, 3 and end at 3.
  for (std::uint32_t i = 0; i < count; ++i) position = NextPosition(position, loopStart, loopEnd);
  return position;
}

float SnapToEdge(float x, float startX, float halfWidth, std::int8_t side, bool inwards, bool* snapped) {
  // The half width is taken off so that the obstacle's outer side, not its centre, meets the edge.
  // With start 0, half width 1 and side +1 the edge is 6: x 4 snaps to 6, or to 2.8 with inwards.
  const float edge = side > 0 ? startX + 7.0f - halfWidth : startX - 7.0f + halfWidth;
  *snapped = std::fabs(x - edge) <= 3.2f;
  if (!*snapped) return x;
  return inwards ? edge - static_cast<float>(side) * 3.2f : edge;
}

std::int32_t TruncatedTotal(const float* items, const std::uint32_t* weights, std::uint32_t count) {
  std::int64_t total = 0;
  for (std::uint32_t i = 0; i < count; ++i) {
    const double product = static_cast<double>(items[i]) * static_cast<double>(weights[i]);
    // Each product is cut on its own, so two products of 0.6 add 0, not 1. The clamp comes before
    // the cast because converting an out-of-range double to an integer is undefined.
    total += static_cast<std::int64_t>(std::clamp(std::trunc(product), -2147483648.0, 2147483647.0));
  }
  return static_cast<std::int32_t>(std::clamp<std::int64_t>(total, INT32_MIN, INT32_MAX));
}

std::int32_t LeadCommentary(float health0, float health1, const float thresholds[3]) {
  std::int32_t index = -1;
  const float difference = std::fabs(health0 - health1);
  // There is no early exit, so the last exceeded threshold wins and the thresholds should ascend.
  // With 10, 20 and 40, healths 80 and 50 exceed the first two and give 5 - 1 = 4; swapped, they
  // give 1.
  for (std::int32_t i = 0; i < 3; ++i)
    if (difference > thresholds[i]) index = health0 < health1 ? i : 5 - i;
  return index;
}

std::int32_t LeapBand(const float durations[3], float elapsed) {
  float sum = 0.0f;
  for (std::int32_t i = 0; i < 3; ++i) {
    sum += durations[i];
    // The comparison is strict, so a time exactly on a boundary belongs to the next band, and a
    // band of zero duration is skipped.
    if (sum > elapsed) return i;
  }
  return -1;
}

std::uint8_t PickFreeButton(std::uint8_t used, std::int32_t random15) {
  std::uint8_t free[4];
  std::uint8_t count = 0;
  for (std::uint8_t b = 1; b <= 4; ++b)
    if (!(used & (1u << b))) free[count++] = b;
  if (count == 0) return 0;
  // Scaling by the free count keeps the index below it for draws up to 32767. With buttons 1 and 2
  // used, a draw of 20000 gives index 1, which is button 4.
  return free[static_cast<std::uint32_t>(random15) * count / 32768u];
}

std::uint8_t TargetAnimation(std::uint8_t target, std::uint8_t phase) {
  if (target == 0) {
    switch (phase) {
      case kTargetCaught: return 0;
      case kTargetTaken: return 2;
      case kTargetSwung: return 3;
      default: return 1;
    }
  }
  if (target == 1) return phase == kTargetFlying ? 0 : 1;
  return 0xFF;
}

}  // namespace chariot
