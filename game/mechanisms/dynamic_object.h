#pragma once
// CKHkDynamicObject (family 2, class 231, "CKHkDynamicObject"): the level designer's moving prop.
// Its scene node slides along an axis, swings or orbits about a pivot, spins, turns to face the
// hero, or turns to commanded angles, every motion relative to a base matrix (the rest matrix,
// or the pose the node had when the motion was switched on). Messages 0x496 to 0x4A2 switch the
// motions; a commanded turn fires its turn-end events on arrival and its pause-end events after
// the pause. Condition 16 reads the current turn angle in whole degrees. Main thread only.
//
// A non-finite commanded angle (0x496, 0x497) is ignored; targets are brought into [-pi, pi]
// in one step.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "game/mechanisms/log_number.h"
#include "input_logic/event_list.h"

class CKCurve2DCpnt;
class CSGMovable;

class CKHkDynamicObject : public CKHook {
  K_CLASS(CKHkDynamicObject, CKHook, kFamilyHook, 231)
 public:
  // Mode word bits.
  static constexpr std::uint32_t kSlide = 1u << 0, kPivot = 1u << 1, kSpin = 1u << 2, kFaceHero = 1u << 3,
                                 kTurnTo = 1u << 4, kPivotTurns = 1u << 5, kPivotLocalAxis = 1u << 12,
                                 kSlidePingPong = 1u << 13, kSlideRestart = 1u << 14, kSlideCurve = 1u << 15,
                                 kSpinCurve = 1u << 16, kPivotCurve = 1u << 17, kTurnCurve = 1u << 18;
  static constexpr std::uint32_t kSpinAxisShift = 6, kPivotAxisShift = 9, kAxisMask = 7;
  static constexpr std::uint16_t kMsgTurnTo = 0x496, kMsgTurnBy = 0x497, kMsgStopAll = 0x498, kMsgStartSlide = 0x499,
                                 kMsgStartPivot = 0x49A, kMsgStartSpin = 0x49B, kMsgStartTurnTo = 0x49C,
                                 kMsgStartFaceHero = 0x49D, kMsgSlideOff = 0x49E, kMsgPivotOff = 0x49F,
                                 kMsgSpinOff = 0x4A0, kMsgTurnToOff = 0x4A1, kMsgFaceHeroOff = 0x4A2;
  static constexpr std::uint32_t kConditionAngle = 16;

  // The unit axis of an axis code (codes beyond 7 read as 0).
  static CKVector3 AxisOfCode(std::uint32_t code);

  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The hook record; in mode 0 the object's record (0, logged, when cut short).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Before play starts or restarts: Rewind.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t ExecuteCommand(void* command) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;

  void Rewind();
  void OnTurnEnd();
  // Condition 16: (angle - angle offset) in whole degrees.
  std::int32_t GetAngleDegrees(std::uint32_t argument);

  // Level fields (public for fixtures and the sample writer).
  float m_fFaceTurnSpeed = 0.0f;
  float m_fMaxTurn = 0.0f;
  float m_fFaceDistance = 0.0f;
  std::uint32_t m_u32Mode = 0;
  CKCurve2DCpnt* m_pSlideCurve = nullptr;
  CKVector3 m_SlideDirection{0.0f, 0.0f, 0.0f};
  float m_fSlideSpeed = 0.0f;
  float m_fSlideLength = 0.0f;
  float m_fSlideCurveLength = 0.0f;
  CKCurve2DCpnt* m_pSpinCurve = nullptr;
  float m_fSpinSpeed = 0.0f;
  float m_fSpinCurveLength = 0.0f;
  CKCurve2DCpnt* m_pPivotCurve = nullptr;
  CKVector3 m_PivotPoint{0.0f, 0.0f, 0.0f};
  CKVector3 m_PivotAxis{0.0f, 1.0f, 0.0f};
  float m_fPivotSpeed = 0.0f;
  float m_fPivotCurveLength = 0.0f;
  CKCurve2DCpnt* m_pTurnCurve = nullptr;
  float m_fTurnSpeed = 0.0f;
  float m_fPause = 0.0f;
  CKObject* m_pSpareA = nullptr;
  float m_fScale = 1.0f;
  CKMatrix m_Rest{};
  CKMatrix m_SecondRest{};
  CKObject* m_pSpareB = nullptr;
  CKEventList m_TurnEndEvents;
  CKEventList m_PauseEndEvents;

  // Run-time state (read by tests and traces).
  CKMatrix m_Base{};
  CKVector3 m_SpinAxis{0.0f, 1.0f, 0.0f};
  float m_fAngle = 0.0f;          // radians (face hero, turn to), degrees (spin)
  float m_fDistance = 0.0f;       // slide distance or pivot angle
  float m_fCurveTime = 0.0f;
  float m_fSpinCurveTime = 0.0f;
  std::int8_t m_i8Direction = 1;
  float m_fTarget = 0.0f;
  float m_fStart = 0.0f;
  float m_fPauseTimer = 0.0f;
  float m_fAngleOffset = 0.0f;
  std::uint32_t m_u32InitialMode = 0;

 private:
  CSGMovable* Node() const;
  CKMatrix* LocalMatrix() const;
  CKVector3 LocalPosition() const;
  void SetLocalPosition(const CKVector3& p);
  void TakeMatrix(const CKMatrix& m);
  void ComputeSpinAxis();
  void ResetMotion();
  void TakeBaseFromNode();
  void UpdateSlide(float dt);
  void UpdateSlideCurve(float dt);
  void UpdatePivot(float dt);
  void UpdateFaceHero(float dt);
  void UpdateTurnTo(float dt);
  void TurnAboutUp();

  meca::LogNumber m_LogNumber;
};
