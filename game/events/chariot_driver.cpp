// The computer driver of a chariot: it fills the chariot's input bytes each frame as a player
// would (they last one frame: the chariot clears them), from a small state machine whose delays
// and chances come from the difficulty record of the race's difficulty. States: 0 cruise,
// 2 bonus chase, 3 dodging, 4 ram (waits for the chariot's reset), 5 leap attempt, 6 target,
// 7 lashing, 8 shove; the obstacle reaction runs after every state step.
#include <algorithm>
#include <cmath>

#include "game/events/chariot.h"
#include "game/events/chariot_race.h"
#include "game/hero/grp_hero.h"

namespace {

using namespace chariot;

enum AiState : std::uint8_t {
  kAiCruise = 0,
  kAiBonus = 2,
  kAiDodge = 3,
  kAiRam = 4,
  kAiLeap = 5,
  kAiTarget = 6,
  kAiLash = 7,
  kAiShove = 8,
};
enum AiTime : std::uint8_t { kTimeRam, kTimeDodge, kTimeBonus, kTimeTarget, kTimeLeap, kTimeLash, kTimeObstacle, kTimeShove };

}  // namespace

void CKHkChar::ResetDriver(float now) {
  m_u8DriverAi = m_u8DriverState == kDriverLashReady ? kAiLash : kAiCruise;
  for (float& t : m_afAiTimes) t = now;
}

void CKHkChar::StepDriver(float now, float dt) {
  (void)dt;
  const DriverLevel& level = Level();
  CKHkZendraGameChar* race = m_pRace;
  CKHkChar* player = m_pOther;
  if (race == nullptr || player == nullptr) return;
  const CKVector3 own = HarnessPosition();
  const float dx = own.x - player->HarnessPosition().x;
  const auto since = [&](std::uint8_t time) { return now - m_afAiTimes[time]; };
  const auto chance = [&](std::uint8_t which) { return ChancePasses(level.m_au8Chances[which]); };
  const auto steer = [this](std::int8_t side) {
    if (side > 0) m_In.m_u8SteerPlus = m_u8AiIntensity;
    if (side < 0) m_In.m_u8SteerMinus = m_u8AiIntensity;
  };
  const auto dodge = [&]() {
    if (chance(kChanceDodge)) {
      m_u8DriverAi = kAiDodge;
      m_In.m_fDodge = 1.0f;
    }
    m_afAiTimes[kTimeDodge] = now;
  };
  const auto ram = [&](bool plus) {
    m_u8DriverAi = kAiRam;
    m_u8AiIntensity = 255;
    (plus ? m_In.m_bRamPlus : m_In.m_bRamMinus) = true;
  };

  switch (m_u8DriverAi) {
    case kAiCruise: {
      bool acted = false;
      if (since(kTimeRam) >= level.m_fRamDelay && !race->ObstacleBetween(own.x, player->HarnessPosition().x) &&
          m_u8DriveState == kDriveDriving && std::fabs(dx) < m_fMinimumGap + 1.5f) {
        acted = true;
        m_afAiTimes[kTimeRam] = now;
        if (chance(kChanceRam)) ram(dx < 0.0f);
      }
      const float playerSteer = player->m_Steer.m_fTarget;
      if (m_u8DriverAi == kAiCruise && std::fabs(dx) < level.m_fClosingDistance && std::fabs(playerSteer) > 0.01f &&
          SignOf(playerSteer) == SignOf(dx) && since(kTimeDodge) >= level.m_fDodgeDelay) {
        acted = true;
        dodge();
      }
      if (acted) break;
      float bonusX = 0.0f;
      if (race->BonusAhead(own.x, level.m_fBonusLookAhead, &bonusX) && since(kTimeBonus) >= level.m_fBonusDelay) {
        m_afAiTimes[kTimeBonus] = now;
        if (chance(kChanceBonus)) {
          m_u8DriverAi = kAiBonus;
          m_u8AiIntensity = static_cast<std::uint8_t>(std::min(std::fabs(bonusX - own.x) * 30.0f, 255.0f));
          steer(SignOf(bonusX - own.x));
        }
        break;
      }
      const std::int32_t target = race->ShownTarget(level.m_fTargetMinAge);
      if (target >= 0 && since(kTimeTarget) >= level.m_fTargetDelay) {
        m_afAiTimes[kTimeTarget] = now;
        if (chance(kChanceTarget)) {
          m_u8DriverAi = kAiTarget;
          m_In.m_u8Buttons |= static_cast<std::uint8_t>((1u << (target + 1)) | (1u << 5));
        }
      }
      break;
    }
    case kAiBonus:
      if (since(kTimeBonus) > level.m_fBonusChaseTime)
        ResetDriver(now);
      else
        steer(m_s8SteerSign);
      break;
    case kAiDodge: {
      m_In.m_fDodge = 1.0f;
      if (since(kTimeDodge) > level.m_fDodgeTime) {
        ResetDriver(now);
        m_In.m_fDodge = 0.0f;
        break;
      }
      const float distance = std::fabs(BodyPosition().x - player->BodyPosition().x);
      if (InDodgeWindow(distance, m_fContactDistance, m_fDodgeWindow) && player->IsRamming() &&
          player->m_s8RamDirection == SignOf(dx)) {
        m_afAiTimes[kTimeLeap] = now;
        if (chance(kChanceLeap)) m_u8DriverAi = kAiLeap;
      }
      break;
    }
    case kAiLeap:
      if (since(kTimeLeap) < level.m_fLeapHold) {
        m_In.m_fDodge = 1.0f;
      } else {
        // Let go: the chariot leaps when its dodge conditions hold, and the driver cruises again.
        ResetDriver(now);
      }
      break;
    case kAiTarget:
      if (m_u8DriverState == kDriverLashReady) {
        if (std::fabs(dx) <= m_fMinimumGap + 1.0f && since(kTimeLash) > level.m_fLashDelay) {
          m_u8DriverAi = kAiLash;
          m_In.m_bLash = true;
          m_afAiTimes[kTimeLash] = now;
        } else {
          m_u8AiIntensity = static_cast<std::uint8_t>(std::min(std::fabs(dx) * 30.0f, 255.0f));
          steer(dx < 0.0f ? 1 : -1);
        }
      } else if (since(kTimeTarget) > level.m_fTargetGiveUp) {
        ResetDriver(now);
      }
      break;
    case kAiLash:
      if (since(kTimeLash) > level.m_fLashHold) {
        m_u8DriverAi = kAiTarget;
        m_afAiTimes[kTimeTarget] = now;
      }
      break;
    case kAiShove:
      if (since(kTimeShove) > level.m_fShoveTime) {
        ResetDriver(now);
      } else {
        steer(m_s8SteerSign);
        if (chance(kChanceShove)) m_In.m_bShove = true;
      }
      break;
    default:  // kAiRam: the chariot resets the driver once its ram is over
      // A ram the chariot refused (the gap at most the minimum gap + 0.5, which the driver's own
      // test lets through) would leave the driver waiting for ever: it cruises again.
      if (!m_bRamming && m_u8DriveState != kDriveRamming) ResetDriver(now);
      break;
  }

  // The obstacle reaction.
  float obstacleX = 0.0f;
  const bool ahead = race->ObstacleInLane(own.x, own.z, &obstacleX);
  if (m_bAiAvoiding) {
    if (since(kTimeObstacle) < level.m_fAvoidHold && ahead) {
      steer(m_s8SteerSign);
    } else {
      ResetDriver(now);
      m_bAiAvoiding = false;
    }
    return;
  }
  if (!ahead || since(kTimeObstacle) < level.m_fObstacleDelay) return;
  if (chance(kChanceObstacle)) {
    m_u8AiIntensity = 255;
    const float hw = race->m_fHalfWidth;
    const float playerX = player->HarnessPosition().x;
    const float startX = race->m_vStart.x;
    const std::int8_t away = dx < 0.0f ? 1 : -1;  // towards the player
    const bool passTowards = dx < 0.0f ? playerX - 1.5f > obstacleX + hw + 3.0f : playerX + 1.5f < obstacleX - hw - 3.0f;
    const bool passAway = dx < 0.0f ? startX - 7.0f < obstacleX - hw - 3.0f : startX + 7.0f > obstacleX + hw + 3.0f;
    if (passTowards || passAway) {
      steer(passTowards ? away : static_cast<std::int8_t>(-away));
      m_bAiAvoiding = true;
      m_afAiTimes[kTimeRam] = now;
    } else if (m_u8DriverState == kDriverLashReady && since(kTimeDodge) >= level.m_fDodgeDelay) {
      dodge();
    } else if (std::fabs(dx) > m_fMinimumGap) {
      if (chance(kChanceRam)) {
        ram(away > 0);
        m_afAiTimes[kTimeRam] = now;
      }
    } else {
      m_u8DriverAi = kAiShove;
      steer(away);
      m_In.m_bShove = true;
    }
  }
  m_afAiTimes[kTimeObstacle] = now;
  m_afAiTimes[kTimeShove] = now;
}
