#pragma once
// CKHkOrientableMirror (family 2, class 8, type 514, "CKHkOrientableMirror"):
// the mirror a hero turns by hand. A hero near its front is offered a prompt;
// on the use message it walks to the grab hot spot, grabs its handle, and
// steers the mirror about a yaw (up) and a tilt (right) axis within plus or
// minus half their ranges, with the stick (stick mode: speeds by deflection)
// or four actions (action mode: the angles follow the deflection). One
// incoming beam goes out through its single outgoing ray from the pivot hot
// spot. It fires its aligned events when the outgoing beam rests on a target,
// turns itself onto that target in action mode (auto-aim), holds still while
// a small turn would keep the beam on it (sticky aim), and marks an obstacle
// square of the path grid that moves with it. Main thread only.
//
// States: 0 idle, 1 approach, 2 grab, 3 release, 4 turn.
// Aim state bits: 0 auto-aim running, 1 aligned, 2 turn animation backwards,
// 3 curved approach running.

#include <cstdint>
#include <vector>

#include "core/world/ramp.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/log_number.h"

class CKCameraSector;
struct GfxAnimation;
class CKNodeFx;
class CKHkHero;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;

class CKHkOrientableMirror : public CKHkLightMeca {
  K_CLASS(CKHkOrientableMirror, CKHkLightMeca, kFamilyHook, 8)
 public:
  static_assert(kTypeId == 514);
  enum State : std::uint8_t { kIdle = 0, kApproach = 1, kGrab = 2, kRelease = 3, kTurn = 4, kNoState = 255 };
  enum Event : std::uint32_t { kPerFrame = 0, kEnter = 1, kLeave = 2 };
  static constexpr std::uint8_t kAimAuto = 1u << 0, kAimAligned = 1u << 1, kAimBackwards = 1u << 2,
                                kAimCurve = 1u << 3;
  static constexpr std::uint16_t kMsgInteract = 0x93F, kMsgLetGo = 0x940, kMsgReleaseRequest = 0x99A,
                                 kMsgPromptQuery = 0x2666;
  static constexpr std::uint32_t kConditionHeld = 161, kConditionHolder = 163;
  // The entries of a hero's animation set.
  enum SetEntry : std::uint32_t { kAnimGrab = 0, kAnimRelease = 1, kAnimHold = 2, kAnimTurnFirst = 3, kAnimTurnSecond = 4 };
  static constexpr std::uint32_t kActionYawPlus = 10, kActionYawMinus = 11, kActionTiltPlus = 12,
                                 kActionTiltMinus = 13;

  struct BlinkKey {
    float m_fX;
    float m_fValue;
  };

  // What the turn controls read this frame: stick axes (-255..255), the four action state bytes,
  // their rest levels and the two axis-inversion settings.
  struct TurnInput {
    std::int32_t m_i32StickA = 0;  // tilt axis (minus the forward axis)
    std::int32_t m_i32StickB = 0;  // yaw axis (the sideways axis)
    std::uint8_t m_au8Actions[4] = {};
    std::uint8_t m_au8Rest[4] = {};
    bool m_bInvertFirst = false;
    bool m_bInvertSecond = false;
  };

  ~CKHkOrientableMirror() override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  // With a zero argument both ramps are zeroed.
  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Toggle(bool on) override;
  void Clear() override;
  // The turning sound follows the given scene node.
  void SetUpNode(CKObject* node) override;

  // The state handlers: event 0 answers the wanted state.
  virtual std::int32_t StateIdle(CKClock* frame, std::uint32_t event, std::int32_t parameter);
  virtual std::int32_t StateApproach(CKClock* frame, std::uint32_t event, std::int32_t parameter);
  virtual std::int32_t StateGrab(CKClock* frame, std::uint32_t event, std::int32_t parameter);
  virtual std::int32_t StateRelease(CKClock* frame, std::uint32_t event, std::int32_t parameter);
  virtual std::int32_t StateTurn(CKClock* frame, std::uint32_t event, std::int32_t parameter);
  void SwitchState(CKClock* frame, std::uint8_t state);

  // The yaw and tilt nodes from their saved matrices and the ramps; the outgoing ray placed.
  void UpdateRotation(float dt);
  // One frame of steering from `input`; `now` is the game clock's time.
  void TurnControl(const TurnInput& input, float dt, float now);
  // The held hero's stick axes (while it moves), its player's four turn actions with their rest
  // levels, and the game's two axis-inversion settings.
  TurnInput ReadTurnInput();
  // A stick deflection's angle step: dead zone, minimum and maximum speeds.
  static float StickStep(std::int32_t s, std::uint8_t deadZone, float minSpeed, float maxSpeed, float dt);
  // An action pair's absolute request within +-range / 2 (before the ramp flag's limit).
  static float ActionRequest(std::uint8_t plus, std::uint8_t minus, std::uint8_t restPlus, std::uint8_t restMinus,
                             float range, bool reduceByRest);
  // The yaw and tilt that would aim the outgoing beam at `point`.
  void AimAngles(const CKVector3& point, float* yaw, float* tilt) const;
  // Whether the mirror holds still for these absolute requests (degrees).
  bool StickyAimTest(float yawRequest, float tiltRequest, float now);
  float BlinkAt(float time) const;
  void UpdateGlow(float dt);
  // The shared marker at the outgoing beam's end (less the marker offset, at most the marker
  // distance) while a leading hero holds the mirror and a beam passes; else hidden.
  void UpdateMarker();
  // While a leading hero holds the mirror and the camera service shows one of its sector's
  // cameras, that camera's position glides to a point along the outgoing beam (at most the look
  // distance out).
  void UpdateCamera(float dt);
  // The held hero's hold or turn animation for this frame and the handles turning with it.
  void HeroTurnAnimation(float dt);
  // Entry `entry` of the held hero's animation set, or null.
  GfxAnimation* HeroAnimation(std::uint32_t entry) const;

  bool IsHeld() { return m_pHero != nullptr; }
  std::int32_t GetHolder(std::uint32_t argument) {
    (void)argument;
    return m_pHero ? m_u8HeroIndex : -1;
  }
  std::uint8_t GetState() const { return m_u8State; }

  // ---- record ----
  CKHkLightRay* m_pOutgoing = nullptr;
  CKObject* m_pReflectGlow = nullptr;
  CSGMovable* m_pTiltNode = nullptr;
  CSGMovable* m_pYawNode = nullptr;
  CSGMovable* m_apHandles[2] = {};
  CKObject* m_pSecondGlow = nullptr;
  std::uint8_t m_u8TeamSize = 0;
  CSGHotSpot* m_pGrabSpot = nullptr;
  std::vector<CSGHotSpot*> m_HandSpots;
  CSGHotSpot* m_apHandleSpots[2] = {};
  CKObject* m_apVolumes[2] = {};
  float m_fGrabRadius = 0.0f;
  float m_fMaxTurnSpeed = 0.0f;
  float m_fTiltRange = 0.0f;
  float m_fYawRange = 0.0f;
  CKCameraSector* m_pCameraSector = nullptr;
  float m_fLookDistance = 10.0f;
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKEventList m_AlignedEvents, m_UnalignedEvents, m_GrabbedEvents, m_ReleasedEvents;
  std::vector<CKObject*> m_AnimSets;
  float m_fObstacleSize = 0.0f;
  float m_fAlignedTolerance = 0.0f;
  float m_fMaxRecentreSpeed = 0.0f;
  float m_fTurnAcceleration = 0.0f;
  float m_fRecentreAcceleration = 0.0f;
  float m_fUnreadFloat = 0.0f;
  std::uint8_t m_u8DeadZone = 0;
  float m_fStickMinSpeed = 0.0f;
  float m_fStickMaxSpeed = 0.0f;
  float m_fStickyTime = 0.0f;
  CKObject* m_pBeamFxData = nullptr;
  CKObject* m_pRayFxData = nullptr;
  CKObject* m_pPointerNode = nullptr;
  float m_fBlinkPeriod = 0.0f;
  std::vector<BlinkKey> m_BlinkKeys;
  CKObject* m_pPrompt = nullptr;
  float m_fMarkerMaxDistance = 0.0f;
  float m_fMarkerOffset = 0.0f;
  std::uint8_t m_u8RecentreOnRelease = 0;
  float m_fTiltPreset = 0.0f;
  float m_fYawPreset = 0.0f;
  CKObject* m_pPromptFxData = nullptr;
  CKSekensLauncherCpnt* m_pLauncher = nullptr;

  // ---- run time ----
  std::uint8_t m_u8State = kNoState;
  CKHkLightRay* m_pIncoming = nullptr;
  CKHkHero* m_pHero = nullptr;
  std::uint8_t m_u8HeroIndex = 0;
  CKMatrix* m_pSavedTilt = nullptr;
  CKMatrix* m_pSavedYaw = nullptr;
  CKRamp m_YawRamp{0.0f, 0.0f, 0.0f};
  CKRamp m_TiltRamp{0.0f, 0.0f, 0.0f};
  float m_fYawSpeed = 0.0f;
  float m_fTiltSpeed = 0.0f;
  std::uint8_t m_u8Aim = 0;
  CKVector3 m_vPrevious{0.0f, 0.0f, 0.0f};
  bool m_bSquareMarked = false;
  float m_fGroundOffset = 0.0f;
  float m_fLastInput = 0.0f;
  float m_fBlinkTime = 0.0f;
  CKNodeFx* m_pBeamFxNode = nullptr;
  CKNodeFx* m_pRayFxNode = nullptr;
  CKNodeFx* m_pPromptNode = nullptr;
  // The number the log lines give the mirror: the count of orientable mirrors alive at its first load.
  meca::LogNumber m_LogNumber;

 private:
  void RuntimeReset();
  void Accept(CKHkLightRay* ray);
  void ReleaseHero();
  void HitReport(const CKVector3* point);
  void FreeSaved();
  // The beam effect at the target hot spot and the ray effect hanging on the outgoing ray's
  // node, each on a free node of the effect service; stopping hands them back.
  void StartBeamEffects();
  void StopBeamEffects();
  void ShowPrompt(bool shown);
  // The hero's node hangs on the hand hot spot of its team index, when that spot has a node.
  void AttachHeroToHand();
  float RampRate(CKRamp& ramp, float& speed, float dt) const;
  void SetCameraSectorOn(bool on);
  std::int32_t CallState(std::uint8_t state, CKClock* frame, std::uint32_t event, std::int32_t parameter);
  // The held hero is the leader of its team and its node was drawn this frame.
  bool IsHeroCurrent() const;
};
