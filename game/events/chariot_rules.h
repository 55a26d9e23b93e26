#pragma once
// The chariot race's rules, free of engine objects: the chariot's look by hero,
// its input blocks, steering, lean, lateral spring, the ram and leap tests, the
// contact between the two chariots, damage, the lash timing and the animation
// each state plays; the race's piece sequence (its check and its loop), the
// obstacle placement against the track edges, the weighted results, the lead
// commentary, the leap camera's bands and the targets' buttons and animations;
// and the computer driver's difficulty record and its chances. CKHkChar and
// CKHkZendraGameChar call them; the tests drive them with plain values.

#include <cstdint>

namespace chariot {

constexpr std::uint8_t kDamageKinds = 7;
constexpr std::uint8_t kLooks = 6;
constexpr std::uint8_t kPlayers = 2;
// Damage kinds (kind 6 heals).
enum DamageKind : std::uint8_t {
  kDamageObstacle = 0,
  kDamageRammed = 1,
  kDamageClash = 2,
  kDamageWall = 3,
  kDamageLash = 4,
  kDamageThrown = 5,
  kDamageHeal = 6,
};
constexpr float kMaxHealth = 100.0f;
// The game actions of the target buttons 1 to 4.
constexpr std::uint32_t kTargetButtonActions[4] = {16, 17, 14, 15};

// ---- the computer driver's difficulty record: 93 packed bytes ----
constexpr std::uint32_t kDriverLevelBytes = 93;
constexpr std::uint8_t kDriverLevels = 3;
enum Chance : std::uint8_t {  // index into the record's nine chance bytes (offset 48 + index)
  kChanceObstacle = 1,
  kChanceBonus = 2,
  kChanceDodge = 3,
  kChanceRam = 4,
  kChanceLeap = 5,
  kChanceTarget = 6,
  kChanceShove = 8,
  kChances = 9,
};
struct DriverLevel {
  float m_fDamageFactor = 1.0f;       // hit kinds 0-5
  float m_fDodgeDamageFactor = 1.0f;  // hit kinds 0-5 while dodging
  float m_fHealFactor = 1.0f;         // hit kind 6
  float m_fUnused12 = 0.0f;
  float m_fObstacleDelay = 0.0f;
  float m_fBonusDelay = 0.0f;
  float m_fDodgeDelay = 0.0f;
  float m_fRamDelay = 0.0f;
  float m_fLeapHold = 0.0f;  // dodge hold time before a leap
  float m_fTargetDelay = 0.0f;
  float m_fLashDelay = 0.0f;
  float m_fUnused44 = 0.0f;
  std::uint8_t m_au8Chances[kChances] = {};
  float m_fAvoidHold = 0.0f;
  float m_fBonusChaseTime = 0.0f;
  float m_fClosingDistance = 0.0f;
  float m_fDodgeTime = 0.0f;
  float m_fTargetMinAge = 0.0f;  // 0: any shown target
  float m_fTargetGiveUp = 0.0f;
  float m_fLashHold = 0.0f;
  float m_fShoveTime = 0.0f;
  float m_fBonusLookAhead = 0.0f;
};
// A percentage draw of RandomInt (value x 25 / 8192, 0..99) below the chance byte.
bool ChancePasses(std::uint8_t percent);
bool ChancePasses(std::uint8_t percent, std::int32_t random15);

// ---- the chariot ----
// Hero 1, 3, 5, 8: look 1; 2: look 2; 6: look 3; 9: look 4; 0, 4, 10, 11: look 5; 7 and 12 up: look 0.
std::uint8_t LookOfHero(std::uint8_t hero);
// Input-service block of slot 0-5 (ram +x, ram -x, fifth target button, shove, dodge, lash):
// 38, 40 ... 48 for player 0, 39 ... 49 for player 1.
std::uint32_t InputBlockNumber(std::uint8_t player, std::uint8_t slot);
// (plus - minus) / 255.
float SteeringValue(std::uint8_t plus, std::uint8_t minus);
std::int8_t SignOf(float value);
// clamp(1.5 x lateral velocity, -limit, +limit) degrees.
float LeanAngle(float velocity, float limit);
// The smoothed lateral position p and velocity v following x; they snap within 0.01.
struct Spring {
  float m_fPosition = 0.0f;
  float m_fVelocity = 0.0f;
};
void StepSpring(Spring* spring, float x, float stiffness, float damping, float dt);
// A ram starts only with a gap above the minimum gap + 0.5.
bool RamAllowed(float gap, float minimumGap);
// A released dodge leaps when the distance lies strictly inside (contact, contact + window).
bool InDodgeWindow(float distance, float contactDistance, float dodgeWindow);

// Drive states.
enum DriveState : std::uint8_t {
  kDriveWaiting = 0,
  kDriveDriving = 1,
  kDriveRamming = 2,
  kDriveCrashed = 3,
  kDriveDodging = 4,
  kDriveRecovering = 5,
  kDriveLeaping = 6,
  kDriveWrecked = 10,
};
// What a side contact does to one chariot (each chariot judges it for itself).
struct ContactOutcome {
  bool m_bClash = false;
  bool m_bLoses = false;  // takes damage, crash kind by its state
  bool m_bWins = false;   // pushes the other away, crash kind 0
  std::uint8_t m_u8DamageKind = 0;
  std::uint8_t m_u8CrashKind = 0;
};
// Speeds are lateral velocities; a crashed chariot (drive state 3) never clashes; with equal
// absolute speeds neither loses nor wins.
ContactOutcome JudgeContact(float ownVelocity, float otherVelocity, bool ownRamming, bool otherRamming,
                            std::uint8_t ownDriveState, float clashSpeed);

// Health after damage of `kind` (ignored at 0 or below): kinds 0-5 subtract damage x the level's
// factor (its dodging factor while dodging), kind 6 adds damage x its heal factor; kept in 0..100.
float DamagedHealth(float health, std::uint8_t kind, const float damage[kDamageKinds], const DriverLevel& level,
                    bool dodging);

// The lash: out over the first half of the lash time, back over the second.
struct LashReach {
  float m_fFraction = 0.0f;
  bool m_bRetracting = false;
  bool m_bDone = false;
};
LashReach LashAt(float elapsed, float lashTime);
// A target press is taken only after the next accepted time; a refused one waits 0.2 s.
constexpr float kPressRefusal = 0.2f;

// ---- the animation tables (indices into each part's animation set) ----
std::uint8_t HarnessAnimation(std::uint8_t driveState);
// Direction -1 or +1; crash kind 0-2.
std::uint8_t BodyAnimation(std::uint8_t driveState, std::int8_t direction, std::uint8_t crashKind);
// Horse states 0 still, 1 running, 2 ramming, 3 crashed.
std::uint8_t HorseAnimation(std::uint8_t horseState, std::int8_t steer);
struct DriverChoice {
  std::uint8_t m_u8Animation = 0;
  bool m_bCut = false;   // no cross-fade
  bool m_bHold = false;  // held at its end
};
// `leapBand`: 0 none, 1 the leaping chariot in the leap camera's second band, 2 the other chariot.
DriverChoice DriverAnimation(std::uint8_t driverState, std::int8_t steer, std::int8_t direction, std::uint8_t leapBand);

// ---- the race ----
constexpr std::uint8_t kSlots = 6;
constexpr float kSlotLength = 30.0f;
// The piece sequence's checks; null when it is sound, else the reason.
const char* CheckSequence(const std::uint32_t* sequence, std::uint32_t length, std::uint32_t pieces,
                          std::uint32_t loopStart, std::uint32_t loopEnd);
// The next sequence position: beyond the loop end it continues at the loop start.
std::uint32_t NextPosition(std::uint32_t position, std::uint32_t loopStart, std::uint32_t loopEnd);
// `count` steps of NextPosition.
std::uint32_t PositionAfter(std::uint32_t position, std::uint32_t count, std::uint32_t loopStart,
                            std::uint32_t loopEnd);
// An obstacle on `side` (+1 or -1) set against the track edge: within 3.2 of start x +- (7 - half
// width) it goes there, and with `inwards` 3.2 further in; answers the lateral position.
float SnapToEdge(float x, float startX, float halfWidth, std::int8_t side, bool inwards, bool* snapped);
// Sum over the items of item x weight, each product truncated towards zero.
std::int32_t TruncatedTotal(const float* items, const std::uint32_t* weights, std::uint32_t count);
// The lead commentary by the health difference: the last threshold i exceeded gives i (player 1
// behind) or 5 - i; -1 when none is exceeded.
std::int32_t LeadCommentary(float health0, float health1, const float thresholds[3]);
// The leap camera's band at `elapsed` since the mode began: the first whose cumulative duration
// lies beyond it; -1 past them all.
std::int32_t LeapBand(const float durations[3], float elapsed);
// A button 1-4 none of `used` (bit b for button b) takes, drawn from the free ones; 0 when none.
std::uint8_t PickFreeButton(std::uint8_t used, std::int32_t random15);
// Target phases.
enum TargetPhase : std::uint8_t {
  kTargetHidden = 0,
  kTargetFlying = 1,
  kTargetCaught = 2,
  kTargetTaken = 3,
  kTargetSwung = 4,
  kTargetReleased = 5,
};
// The animation of targets 0 and 1 in a phase; 0xFF for target 2 (not animated).
std::uint8_t TargetAnimation(std::uint8_t target, std::uint8_t phase);

}  // namespace chariot
