#pragma once
// CKHkPushKillObject (family 2, class 53, type 3394): a moving, optionally
// spinning part (a ram, a crusher, a blade) whose kill volume hurts and throws
// back the heroes it touches. Started, it leaves its parked offset along its
// approach axis with an accelerating ramp, spins up, then cycles along its
// cycle axis through its key table (time, offset), with a looping sound whose
// pitch drops near both ends of the cycle and a trail effect. Stopped, it
// finishes the running cycle, spins down and returns to its parked offset.
//
// - Axes are rows of the base matrix (the node's modelling matrix copied at
//   activation): 0 right, 1 up, 2 at. A record naming a row above 2, holding
//   no key or more keys than the stream does fails its load (logged).
// - A hero touched by the kill volume asks for the hit (0xC32): damage, the
//   impulse (record fields 19, 18, 17 as x, y, z), kind 0; the first hit
//   effect at the object, the second at the hero's hot spot 0, and an optional
//   camera switch.
// - The trail and attached effects are placed when their data is a particles
//   effect (placement, attach bit and target); other kinds only run.
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKBindRequest;
class CKBoundingVolume;
class CKCameraBase;
class CKFxData;
class CKNodeFx;
class CKSoundDictionaryID;
class CSGMovable;
struct CKHitRequest;

class CKHkPushKillObject : public CKHkMeca {
  K_CLASS(CKHkPushKillObject, CKHkMeca, kFamilyHook, 53)
 public:
  static_assert(kTypeId == 3394);
  static constexpr std::uint16_t kMsgStart = 0x996;
  static constexpr std::uint16_t kMsgStop = 0x997;
  static constexpr std::uint32_t kCondRunning = 152;
  static constexpr float kDefaultBasePitch = 1.3f;
  enum Sound : std::uint32_t { kSoundLeave = 0, kSoundCycle = 1, kSoundHit = 2 };

  struct Key {
    float m_fTime;
    float m_fOffset;
  };

  CKHkPushKillObject() = default;

  // ---- inherited operations ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Switched off before each start and restart.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // Sounds 0, 1 and 2 follow the given object.
  void SetUpNode(CKObject* node) override;
  void Toggle(bool on) override;
  // Frees the key table.
  void Clear() override;

  // ---- the motion ----
  void StepApproach(float dt);
  // True when the spin is at its goal speed (always with spin disabled).
  bool StepSpin(float dt);
  void StepCycle(float dt);
  void PlaceEffects(bool start);
  void ResetMotion();
  // The hit reply to a touched hero.
  void ReplyToHit(CKHitRequest* request);
  // The cycle offset at `time`: the last key at or before it, interpolated towards the next.
  float OffsetAt(float time) const;

  bool IsRunning() { return m_u8Running != 0; }
  CSGMovable* Node() const;

  // ---- level record ----
  CKObject* m_pUnused = nullptr;
  CKEventList m_OnHit;
  std::vector<Key> m_Keys;
  CKSoundDictionaryID* m_pSounds = nullptr;
  std::uint8_t m_u8SpinEnabled = 0;
  float m_fSpinMax = 0.0f;
  float m_fSpinAcceleration = 0.0f;
  std::uint8_t m_u8CycleAxis = 0;
  std::uint8_t m_u8ApproachAxis = 0;
  float m_fParkedOffset = 0.0f;
  float m_fApproachTargetSpeed = 0.0f;
  float m_fApproachAcceleration = 0.0f;
  std::uint8_t m_u8ToggleBits = 0;
  CKBoundingVolume* m_pKillVolume = nullptr;
  std::uint8_t m_u8Damage = 0;
  float m_afImpulse[3] = {0.0f, 0.0f, 0.0f};  // record fields 17, 18, 19
  CKVector3 m_vUnused{0.0f, 0.0f, 0.0f};
  float m_afTrailOffset[3] = {0.0f, 0.0f, 0.0f};
  CKFxData* m_pTrailFx = nullptr;
  CKFxData* m_pAttachedFx = nullptr;
  CKFxData* m_pHitFx = nullptr;
  CKFxData* m_pHeroHitFx = nullptr;
  float m_fLow = 0.0f;
  float m_fHigh = 0.0f;
  float m_fSlowFraction = 0.0f;
  float m_fLowestPitch = 1.0f;
  float m_fBasePitch = kDefaultBasePitch;
  CKCameraBase* m_pHitCamera = nullptr;
  float m_fCameraTime = 0.0f;

  // ---- run-time state ----
  CKMatrix m_BaseMatrix{};
  bool m_bHasBase = false;
  std::uint8_t m_u8Running = 0;
  float m_fCycleTime = 0.0f;
  float m_fPreviousOffset = 0.0f;
  float m_fOffset = 0.0f;
  float m_fNominalPitch = 1.0f;
  float m_fSpinAngle = 0.0f;
  float m_fSpinSpeed = 0.0f;
  float m_fApproachOffset = 0.0f;
  float m_fApproachSpeed = 0.0f;
  float m_fTrailIntensity = 0.0f;
  float m_fCyclePitch = 1.0f;
  CKNodeFx* m_pTrailNode = nullptr;
  CKNodeFx* m_pAttachedNode = nullptr;
  std::uint32_t m_u32Cycles = 0;  // wraps of the cycle since activation (for the log)

 private:
  CKVector3 AxisRow(std::uint8_t axis) const;
  void PlaceAlong(std::uint8_t axis, float offset);
  void AttachVolume(bool attach);
};
