#pragma once
// The jump's rules, free of engine objects: one attempt runs through its phases
// (0 ready, 1 run-up, 3 take-off, 4/5 flight and bounce, 6 landed, 7 run-out) from
// the frame's block states, and everything the attempt makes happen outside (lists,
// sounds, HUD, prompts, the clock's time scale, the commentary) goes to a sink.
// CKHkZendraGameJump owns one and is its sink; the tests drive it with scripted
// inputs and a recording sink. Random choices draw bit 14 of RandomInt.

#include <cstdint>
#include <vector>

#include "core/math/math.h"

namespace jump {

constexpr std::uint8_t kItems = 5;
constexpr std::uint8_t kLevels = 3;

enum Phase : std::int32_t {
  kReady = 0,
  kRunUp = 1,
  kTakeOff = 3,
  kFlight = 4,
  kBounce = 5,
  kLanded = 6,
  kRunOut = 7,
};

// Event lists.
enum List : std::uint8_t {
  kListOver = 0,
  kListFirstAhead = 1,
  kListSecondAhead = 2,
  kListDraw = 3,
  kListTarget = 4,
  kListRunUp = 5,
  kListFailed = 6,
  kListTakeOff = 7,
  kListLanding = 8,
  kListGo = 9,
};

// Sounds of the sound list (0-2 are the character sets' footsteps).
enum Sound : std::uint8_t { kSoundRun = 3, kSoundLaunch = 4, kSoundBounce = 5, kSoundLanding = 6, kSoundFailure = 7 };

// Prompt sets: 0-2 the bounce blocks of character sets 0-2, 3 the run, 4 the take-off.
constexpr std::uint8_t kPromptRun = 3;
constexpr std::uint8_t kPromptTakeOff = 4;

struct Level {
  float m_fRunGain = 0.0f;
  std::uint16_t m_u16SwingSpeed = 0;  // degrees per second
  float m_fBounceImpulse = 0.0f;
  float m_fFlightPush = 0.0f;
  float m_fPushDuration = 0.0f;
  float m_fBounceCooldown = 0.0f;
  float m_fRunDrag = 0.0f;  // speed lost per second
};

struct Config {
  std::uint8_t m_u8Attempts = 1;
  float m_fLineDistance = 0.0f;
  float m_fOverstep = 0.0f;
  CKVector3 m_vStart{};
  CKVector3 m_vDirection{0.0f, 0.0f, 1.0f};
  float m_fFlightPercent = 100.0f;
  float m_fRecovery = 0.0f;
  float m_fMinSpeed = 0.0f;
  float m_fMaxSpeed = 0.0f;
  std::uint8_t m_u8Tolerance = 0;
  std::uint8_t m_u8Ideal = 0;
  std::uint8_t m_u8Loss = 0;
  float m_fHoldTime = 0.0f;
  float m_fZoneLength = 0.0f;
  float m_fRunOut = 0.0f;
  float m_fGravity = 0.0f;
  float m_fSlowDistance = 0.0f;
  float m_fSlowScale = 1.0f;
  Level m_aLevels[kLevels];
  std::uint16_t m_u16AnglePoints = 0;
  float m_fRecordDistance = 0.0f;
  float m_fReferenceDistance = 0.0f;
};

// What an attempt is judged by: the game manager's weights for the event and the stage's target.
struct Stakes {
  std::uint32_t m_au32Weights[kItems] = {};
  float m_fTarget = 0.0f;
  bool m_bHasTarget = false;
  bool m_bFreeEvent = false;  // picks the early-press commentary
};

// What the blocks say this frame.
struct FrameInput {
  bool m_bRunPerformed = false;
  float m_fRunValue = 0.0f;
  bool m_bTakeOffPerformed = false;  // pressed or held
  bool m_bBouncePerformed = false;
};

class Sink {
 public:
  virtual ~Sink() = default;
  virtual void FireList(std::uint8_t list) = 0;
  virtual void PlaySound(std::uint8_t sound) = 0;
  virtual void StopSound(std::uint8_t sound) = 0;
  virtual void SetTimeScale(float scale) = 0;
  virtual void ShowPrompt(std::uint8_t set) = 0;
  virtual void RemovePrompt() = 0;
  virtual void StopTakeOffBlock() = 0;
  virtual void ShowGauge(float value) = 0;  // the current competitor's run gauge, 0..1
  virtual void HideGauge() = 0;
  virtual void ShowMarkers(bool shown) = 0;
  // The zone is entered: the take-off prompt effect and the hero claim.
  virtual void EnterZone() = 0;
  virtual void ReleaseTakeOffPrompt() = 0;
  virtual void ShowFoul() = 0;  // centre text 6
  virtual void PlayCommentary(std::uint8_t index) = 0;
  virtual void StartParticle(std::uint8_t slot, const CKVector3& at) = 0;  // 1 burst, 2 bounce, 3 mark, 4 record
  virtual void PlaceHero(const CKVector3& at) = 0;
};

float DistanceBetween(const CKVector3& a, const CKVector3& b);
// Distance cut (truncated, never rounded) to hundredths: 2.349 gives 2.34.
float CutToHundredths(float value);
// Run cycles a second at run speed `speed`: blended between the slow and medium cycles by
// t = (s - 4) / 3, and from t > 1 between the medium and fast cycles by t = (s - 7) / 8.
float RunCycleRate(float speed);
// The run cycles shown at run speed `speed`: pair 0 is the slow and medium cycles, pair 1 the
// medium and fast ones; `m_fWeight` is the second cycle's share, held to 0..1 (the same t as
// RunCycleRate's).
struct CycleBlend {
  std::uint8_t m_u8Pair = 0;
  float m_fWeight = 0.0f;
};
CycleBlend RunCycleBlend(float speed);
// One fresh random bit (bit 14 of RandomInt).
std::uint8_t RandomBit();
// The take-off velocity for angle `degrees` at `speed`; the loss above the ideal angle divides by
// (max - ideal): with max == ideal there is no loss.
CKVector3 LaunchVelocity(const Config& config, float degrees, float speed, float maxDegrees);
// The bounce's time scale at `relative` (0..1) through the bounce animation: piecewise linear over
// the curve's points {position, scale} (in position order); 0 before the first point, after the
// last one or with fewer than two points.
float BounceTimeScale(const std::vector<float>& curve, float relative);
// The angle arrow's turn in degrees: (maximum - angle) x -90 / (maximum - minimum), 0 at the
// maximum and -90 at the minimum; 0 when the swing has no span.
float ArrowTurn(float degrees, float minDegrees, float maxDegrees);
// Item 3: the nearest integer to (1 - |angle - ideal| / tolerance) x points; a zero tolerance
// gives the full points at the ideal angle and none elsewhere.
float AnglePoints(const Config& config, float degrees);

class Attempt {
 public:
  // Ready for an attempt at event level `level` (0-2, higher is held at 2) by a hero of character
  // set `characterSet` standing at `hero`.
  void Begin(const Config& config, const Stakes& stakes, std::uint8_t level, std::uint8_t characterSet,
             const CKVector3& hero);
  // One logic frame of `step` seconds (the game clock's step).
  void Step(const Config& config, const FrameInput& input, float step, Sink* sink);
  // The ready animation finished after "go": the run-up starts.
  void StartRunUp(Sink* sink);

  Phase m_ePhase = kReady;
  CKVector3 m_vHero{};       // the hero's position (also the flight position)
  CKVector3 m_vVelocity{};   // flight velocity
  float m_fSpeed = 0.0f;
  float m_fAngle = 0.0f, m_fAngleMin = 0.0f, m_fAngleMax = 0.0f, m_fSwingSpeed = 0.0f;
  std::int8_t m_s8SwingDirection = 1;
  std::uint8_t m_u8SwingFlags = 0;  // bit 0 hold time over, bit 1 stop at the next bound
  float m_fCooldown = -1.0f;
  float m_fTimer = 0.0f;
  float m_fLength = 0.0f;  // beyond the line
  float m_afItems[kItems] = {};
  float m_fScore = 0.0f;
  bool m_bScored = false;
  bool m_bArmed = false;
  bool m_bTakeOffBegun = false;
  bool m_bSlowMotion = false;
  bool m_bZoneEntered = false;
  bool m_bBounceRestart = false;  // a bounce while already bouncing restarts the animation
  Stakes m_Stakes;
  float m_fCycle = 0.0f;  // the run cycle's relative time, 0..1
  std::uint8_t m_u8Commentary = 0;
  std::uint8_t m_u8Level = 0;
  std::uint8_t m_u8CharacterSet = 0;

 private:
  float Distance(const Config& config) const;
  void Fail(Sink* sink, bool foul);
  void Launch(const Config& config, Sink* sink);
  void StepFlight(const Config& config, const FrameInput& input, float step, Sink* sink);
  // The landing's score (weights x items) and the commentary chosen after it.
  void Score(const Config& config, Sink* sink);
};

}  // namespace jump
