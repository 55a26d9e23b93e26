/*
 * Carries one jump attempt through run-up, take-off, flight with bounces, landing and run-out, and
 * reports sounds, prompts, lists, time scale and hero position through a sink. Begin resets the
 * state and must come before StartRunUp, which leaves the ready phase; Step then advances the
 * current phase by one frame. A single timer serves as hold time, bounce push and landing recovery
 * in turn, so each hand-over between phases has to leave it at a value the next one can start
 * from. The free functions hold the formulas for speed, angle, time scale and points.
 */
#include "game/events/jump_rules.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/random.h"

namespace jump {

namespace {

constexpr float kDegToRad = 0.01745329f;

CKVector3 Along(const CKVector3& from, const CKVector3& direction, float amount) {
  return CKVector3{from.x + direction.x * amount, from.y + direction.y * amount, from.z + direction.z * amount};
}

}  // namespace

float DistanceBetween(const CKVector3& a, const CKVector3& b) {
  const float dx = a.x - b.x, dy = a.y - b.y, dz = a.z - b.z;
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

float CutToHundredths(float value) {
  // In double, with a nudge of a few float steps so that a stored 2.34f (2.33999...) stays 2.34
  // while 2.349f (2.34899...) still cuts to 2.34.
  const double scaled = static_cast<double>(value) * 100.0;
  return static_cast<float>(std::trunc(scaled + std::fabs(scaled) * 1e-6 + 1e-6) / 100.0);
}

// Blends two cycles-per-distance factors so that the steps keep pace with the ground: speeds 4, 7
// and 15 each give about one cycle a second, and 5.5 gives 0.6875 + 0.393 = 1.08.
float RunCycleRate(float speed) {
  float t = (speed - 4.0f) / 3.0f;
  if (t <= 1.0f) return (1.0f - t) * speed * 0.25f + speed * 0.14285715f * t;
  t = (speed - 7.0f) / 8.0f;
  return (1.0f - t) * speed * 0.14285715f + speed * 0.06666667f * t;
}

// Uses the same break points as RunCycleRate, so pose and pace change together: 5.5 gives pair 0
// at weight 0.5, 11 gives pair 1 at 0.5. Below 4 the weight stays 0.
CycleBlend RunCycleBlend(float speed) {
  const float t = (speed - 4.0f) / 3.0f;
  if (t <= 1.0f) return CycleBlend{0, std::clamp(t, 0.0f, 1.0f)};
  return CycleBlend{1, std::clamp((speed - 7.0f) / 8.0f, 0.0f, 1.0f)};
}

std::uint8_t RandomBit() { return static_cast<std::uint8_t>((RandomInt() >> 14) & 1); }

// Past the ideal angle the whole velocity shrinks linearly, down to a loss of m_u8Loss percent at
// maxDegrees. With ideal 45, maximum 60 and loss 20, an angle of 52.5 keeps 90 percent. The test
// on top also keeps the divisor above zero.
CKVector3 LaunchVelocity(const Config& config, float degrees, float speed, float maxDegrees) {
  const float a = degrees * kDegToRad;
  const float ideal = static_cast<float>(config.m_u8Ideal) * kDegToRad;
  const float top = maxDegrees * kDegToRad;
  const float horizontal = std::cos(a) * speed;
  CKVector3 velocity{config.m_vDirection.x * horizontal, std::sin(a) * speed, config.m_vDirection.z * horizontal};
  if (a > ideal && top > ideal) {
    const float scale = (100.0f - (a - ideal) * static_cast<float>(config.m_u8Loss) / (top - ideal)) * 0.01f;
    velocity = CKVector3{velocity.x * scale, velocity.y * scale, velocity.z * scale};
  }
  return velocity;
}

// Interpolates linearly between {position, scale} pairs: with {0, 1, 1, 0.2}, position 0.5 gives
// 0.6. A curve of fewer than two points, or a position outside it, gives 0.
float BounceTimeScale(const std::vector<float>& curve, float relative) {
  const std::size_t points = curve.size() / 2;
  for (std::size_t i = 0; points >= 2 && i + 1 < points; ++i) {
    const float from = curve[2 * i], to = curve[2 * i + 2];
    if (relative < from || relative > to) continue;
    const float a = curve[2 * i + 1], b = curve[2 * i + 3];
    return to > from ? a + (b - a) * (relative - from) / (to - from) : a;
  }
  return 0.0f;
}

// The upper bound gives 0 degrees and the lower bound -90; between 30 and 60, an angle of 45 gives
// -45. An empty span gives 0 instead of a division by zero.
float ArrowTurn(float degrees, float minDegrees, float maxDegrees) {
  const float span = maxDegrees - minDegrees;
  return span > 0.0f ? (maxDegrees - degrees) * -90.0f / span : 0.0f;
}

// Points fall linearly on both sides of the ideal and reach 0 at the tolerance: ideal 45,
// tolerance 15 and 100 points give 67 at 50 degrees. With no tolerance only the exact angle
// scores.
float AnglePoints(const Config& config, float degrees) {
  const float off = std::fabs(degrees - static_cast<float>(config.m_u8Ideal));
  const float points = static_cast<float>(config.m_u16AnglePoints);
  if (config.m_u8Tolerance == 0) return off == 0.0f ? points : 0.0f;
  return std::round((1.0f - off / static_cast<float>(config.m_u8Tolerance)) * points);
}

void Attempt::Begin(const Config& config, const Stakes& stakes, std::uint8_t level, std::uint8_t characterSet,
                    const CKVector3& hero) {
  *this = Attempt{};
  m_Stakes = stakes;
  // The clamped level indexes m_aLevels, while score item 0 below takes the level as it was
  // passed.
  m_u8Level = std::min<std::uint8_t>(level, kLevels - 1);
  m_u8CharacterSet = characterSet;
  m_vHero = hero;
  m_fSpeed = config.m_fMinSpeed;
  const int low = static_cast<int>(config.m_u8Ideal) - config.m_u8Tolerance;
  const int high = static_cast<int>(config.m_u8Ideal) + config.m_u8Tolerance;
  m_fAngleMin = static_cast<float>(static_cast<std::uint8_t>(low));
  m_fAngleMax = static_cast<float>(static_cast<std::uint8_t>(high));
  m_fAngle = m_fAngleMin;
  m_fSwingSpeed = config.m_aLevels[m_u8Level].m_u16SwingSpeed;
  m_afItems[0] = static_cast<float>(level);
}

void Attempt::StartRunUp(Sink* sink) {
  sink->ShowPrompt(kPromptRun);
  sink->FireList(kListRunUp);
  m_bArmed = true;
  m_ePhase = kRunUp;
}

float Attempt::Distance(const Config& config) const { return DistanceBetween(m_vHero, config.m_vStart); }

// Both kinds of failure end in the run-out phase with a score of 0, where the hero slows to a
// stop. The time scale goes back to 1 because slow motion may already be on near the line.
void Attempt::Fail(Sink* sink, bool foul) {
  sink->HideGauge();
  sink->StopTakeOffBlock();
  if (foul) sink->StopSound(kSoundRun);
  sink->FireList(kListFailed);
  sink->ShowMarkers(false);
  if (foul) {
    sink->ShowFoul();
    m_u8Commentary = 4;
  } else if (!m_Stakes.m_bFreeEvent && RandomBit()) {
    m_u8Commentary = static_cast<std::uint8_t>(6 + RandomBit());
  } else {
    m_u8Commentary = static_cast<std::uint8_t>(2 + RandomBit());
  }
  sink->PlayCommentary(m_u8Commentary);
  sink->PlaySound(kSoundFailure);
  sink->SetTimeScale(1.0f);
  sink->ReleaseTakeOffPrompt();
  m_fScore = 0.0f;
  m_ePhase = kRunOut;
  sink->RemovePrompt();
}

void Attempt::Launch(const Config& config, Sink* sink) {
  m_vVelocity = LaunchVelocity(config, m_fAngle, m_fSpeed, m_fAngleMax);
  m_afItems[3] = AnglePoints(config, m_fAngle);
  sink->SetTimeScale(config.m_fFlightPercent * 0.01f);
  sink->ShowMarkers(false);
  sink->ShowPrompt(m_u8CharacterSet);
  sink->FireList(kListTakeOff);
  // A negative cooldown means a bounce is allowed, so the first one is open from the start of the
  // flight.
  m_fCooldown = -1.0f;
  sink->StopSound(kSoundRun);
  sink->PlaySound(kSoundLaunch);
  sink->StopTakeOffBlock();
  m_ePhase = kFlight;
}

void Attempt::Step(const Config& config, const FrameInput& input, float step, Sink* sink) {
  const Level& level = config.m_aLevels[m_u8Level];
  switch (m_ePhase) {
    case kReady:
      break;
    case kRunUp: {
      if (input.m_bRunPerformed && m_fSpeed < config.m_fMaxSpeed)
        m_fSpeed = std::min(m_fSpeed + input.m_fRunValue * level.m_fRunGain, config.m_fMaxSpeed);
      // Drag follows the gain in the same frame, so even a press that reaches the maximum speed
      // loses a little; the minimum speed keeps the hero moving without presses.
      m_fSpeed = std::max(m_fSpeed - step * level.m_fRunDrag, config.m_fMinSpeed);
      if (config.m_fMaxSpeed > 0.0f) sink->ShowGauge(m_fSpeed / config.m_fMaxSpeed);
      m_vHero = Along(m_vHero, config.m_vDirection, step * m_fSpeed);
      sink->PlaceHero(m_vHero);
      {
        // The footstep of the character set each time the cycle crosses its half or its end.
        const float before = m_fCycle;
        m_fCycle += RunCycleRate(m_fSpeed) * step;
        if ((before < 0.5f && m_fCycle >= 0.5f) || m_fCycle >= 1.0f) sink->PlaySound(m_u8CharacterSet);
        if (m_fCycle >= 1.0f) {
          m_fCycle -= std::floor(m_fCycle);
          // A long frame can pass the end and the next half together: 0.9 plus 0.7 wraps to 0.6
          // and needs a second footstep.
          if (m_fCycle >= 0.5f) sink->PlaySound(m_u8CharacterSet);
        }
      }
      const float d = Distance(config);
      const float zoneStart = config.m_fLineDistance - config.m_fZoneLength;
      if (d > zoneStart && !m_bZoneEntered) {
        m_bZoneEntered = true;
        sink->EnterZone();
      }
      if (d > config.m_fLineDistance + config.m_fOverstep) {
        Fail(sink, true);
      } else if (m_bArmed && input.m_bTakeOffPerformed) {
        if (d <= zoneStart) {
          Fail(sink, false);
        } else {
          // Only the score item is cut to whole units, 8.7 to 8; the launch uses the full speed.
          m_afItems[2] = std::floor(m_fSpeed);
          sink->HideGauge();
          sink->ShowMarkers(true);
          sink->PlaySound(kSoundRun);
          sink->SetTimeScale(1.0f);
          sink->ReleaseTakeOffPrompt();
          m_ePhase = kTakeOff;
          m_bTakeOffBegun = false;
          sink->StartParticle(1, m_vHero);
          sink->RemovePrompt();
        }
      } else if (!m_bArmed && !input.m_bTakeOffPerformed) {
        m_bArmed = true;
      }
      // The phase is checked again because a failure or take-off above has just set the time scale
      // to 1, which slow motion would otherwise override.
      if (m_ePhase == kRunUp && !m_bSlowMotion && d >= config.m_fLineDistance - config.m_fSlowDistance) {
        m_bSlowMotion = true;
        sink->SetTimeScale(config.m_fSlowScale);
      }
      break;
    }
    case kTakeOff: {
      if (!m_bTakeOffBegun) {
        m_fTimer = config.m_fHoldTime;
        m_bTakeOffBegun = true;
        m_u8SwingFlags = 0;
        break;
      }
      if (!input.m_bTakeOffPerformed) {
        // The flight reads this timer as remaining bounce push, so unused hold time would drive
        // the hero forward.
        m_fTimer = 0.0f;
        Launch(config, sink);
        break;
      }
      // Bit 1 means the hold time is over and bit 2 that the swing then reached a bound. The
      // launch follows one step later, with the angle exactly on that bound, even if the button is
      // still held.
      if (m_u8SwingFlags & 2) {
        Launch(config, sink);
        break;
      }
      m_fAngle += static_cast<float>(m_s8SwingDirection) * m_fSwingSpeed * step;
      bool bound = false;
      if (m_fAngle < m_fAngleMin) {
        m_fAngle = m_fAngleMin;
        m_s8SwingDirection = 1;
        bound = true;
      } else if (m_fAngle > m_fAngleMax) {
        m_fAngle = m_fAngleMax;
        m_s8SwingDirection = -1;
        bound = true;
      }
      // Tested before the timer runs down, so a bound reached in the very step the hold time
      // expires does not count yet.
      if (bound && (m_u8SwingFlags & 1)) m_u8SwingFlags |= 2;
      m_fTimer -= step;
      if (m_fTimer <= 0.0f) m_u8SwingFlags |= 1;
      break;
    }
    case kFlight:
    case kBounce:
      StepFlight(config, input, step, sink);
      break;
    case kLanded:
      // Time scale climbs from the flight's value back to 1: at 50 percent, halfway through the
      // recovery gives 0.75. A recovery of 0 skips the branch and so the division.
      if (m_fTimer < config.m_fRecovery) {
        const float from = config.m_fFlightPercent * 0.01f;
        sink->SetTimeScale(from + (1.0f - from) * (m_fTimer / config.m_fRecovery));
        m_fTimer += step;
      } else if (m_fLength < 0.0f) {
        sink->FireList(kListFailed);
        m_fScore = 0.0f;
        m_ePhase = kRunOut;
      } else if (!m_bScored) {
        // The phase stays at landed after scoring, so m_bScored keeps the score and its random
        // commentary from being produced again on later frames.
        m_afItems[1] = CutToHundredths(m_fLength);
        Score(config, sink);
        m_bScored = true;
        sink->SetTimeScale(1.0f);
      }
      break;
    case kRunOut:
      m_fSpeed = std::max(m_fSpeed - step * config.m_fRunOut, 0.0f);
      m_vHero = Along(m_vHero, config.m_vDirection, step * m_fSpeed);
      sink->PlaceHero(m_vHero);
      break;
  }
}

void Attempt::StepFlight(const Config& config, const FrameInput& input, float step, Sink* sink) {
  const Level& level = config.m_aLevels[m_u8Level];
  // The hero moves on the old velocity and gravity is applied afterwards, so it shows from the
  // next step on.
  m_vHero = Along(m_vHero, m_vVelocity, step);
  if (m_fTimer > 0.0f) {
    // The push shifts the position only and leaves the velocity unchanged, so it ends with the
    // timer.
    m_vHero = Along(m_vHero, config.m_vDirection, step * level.m_fFlightPush);
    m_fTimer -= step;
  }
  if (m_vHero.y < config.m_vStart.y) {
    m_vHero.y = config.m_vStart.y;
    sink->RemovePrompt();
    sink->FireList(kListLanding);
    sink->PlaySound(kSoundLanding);
    m_fTimer = 0.0f;
    m_ePhase = kLanded;
    // Measured after the height is set back to the start's, so depth below the ground adds
    // nothing. A distance of 47.35 with the line at 40 gives 7.35; a negative length means the
    // landing fell short of the line.
    m_fLength = Distance(config) - config.m_fLineDistance;
    if (m_fLength > 0.0f) {
      sink->StartParticle(3, m_vHero);
      if (m_fLength > config.m_fRecordDistance)
        sink->StartParticle(4, CKVector3{m_vHero.x, m_vHero.y + 0.05f, m_vHero.z});
    }
  }
  sink->PlaceHero(m_vHero);
  m_vVelocity.y -= step * config.m_fGravity;
  // A bounce press in the landing frame must not put the attempt back into the air.
  if (m_ePhase == kLanded) return;
  if (m_fCooldown < 0.0f) {
    if (input.m_bBouncePerformed) {
      // The impulse is added, not set: falling at 3 with an impulse of 5 leaves only 2 upwards, so
      // a late press gains less height.
      m_vVelocity.y += level.m_fBounceImpulse;
      m_bBounceRestart = m_ePhase == kBounce;
      m_ePhase = kBounce;
      m_afItems[4] += 1.0f;
      sink->StartParticle(2, m_vHero);
      sink->RemovePrompt();
      m_fTimer = level.m_fPushDuration;
      m_fCooldown = level.m_fBounceCooldown;
      sink->PlaySound(kSoundBounce);
    }
  } else {
    m_fCooldown -= step;
    // The prompt returns just as the cooldown turns negative, the same condition that admits a
    // press from the next step.
    if (m_fCooldown < 0.0f) sink->ShowPrompt(m_u8CharacterSet);
  }
}

// Sums the five items by their weights, then picks commentary at random: 0, 1 or 5 for a reached
// target, 2, 3, 6 or 7 for a missed one. Without a target the reference distance decides between 0
// or 1 and 2 or 3.
void Attempt::Score(const Config& config, Sink* sink) {
  m_fScore = 0.0f;
  for (std::uint8_t i = 0; i < kItems; ++i) m_fScore += static_cast<float>(m_Stakes.m_au32Weights[i]) * m_afItems[i];
  if (m_Stakes.m_bHasTarget) {
    if (m_fScore >= m_Stakes.m_fTarget) {
      m_u8Commentary = RandomBit() ? static_cast<std::uint8_t>(RandomBit()) : 5;
    } else {
      m_u8Commentary = RandomBit() ? static_cast<std::uint8_t>(6 + RandomBit()) : static_cast<std::uint8_t>(2 + RandomBit());
    }
  } else {
    m_u8Commentary = m_afItems[1] >= config.m_fReferenceDistance ? static_cast<std::uint8_t>(RandomBit())
                                                                  : static_cast<std::uint8_t>(2 + RandomBit());
  }
  sink->PlayCommentary(m_u8Commentary);
}

}  // namespace jump
