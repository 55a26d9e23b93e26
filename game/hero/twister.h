#pragma once
// CKZqHeroTwisterCpnt: the twister, the joint whirlwind of two heroes. The
// hero team references it from its level data (its twister timer object);
// the concrete hero's twister action drives it on the active side: Start on
// entering the move, Begin (centre, direction) when the start animation has
// ended, then each frame StepLevel (frame, pressed) and Move (frame, input
// direction, centre, out displacement), and Stop on leaving.
//
// While it runs, its two spin nodes circle the centre and travel under the
// player's control, pulled towards the nearest enemy; it catches enemies
// within its catch radius into its slots, lifts them in a spiral and kills
// them above its top; it hands the enemy group an amount per interval,
// strikes lightning arcs into the sky plane (the camera's frustum plane 4)
// and bursts along the camera's axes. Its strength has levels 1..L: presses
// of the twister input within the current level's window climb them, and a
// window without a press loses one.
//
// Per-level values: for L levels the step of a value is (max - min) / (L + 1)
// and its value at level c is min + (c - 1) x step, so the loaded maximum is
// never reached (with L = 3 the top level stands half-way). Level data is
// tuned to this.
//
// Load fails (0, logged) on a short record, a maximum level of 0, fewer press
// windows than levels, or when the slot or window arrays cannot be allocated.
// A null spin node makes Begin, StepLevel and Move do nothing. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "core/world/ramp.h"
#include "game/common/game_utils.h"
#include "input_logic/event_list.h"

class CColorizedScreenFx;
class CKElectricArcNodeFx;
class CKFxData;
class CKGrpZqEnemy;
class CKHkZqEnemy;
class CKHkWeatherCenter;
class CKQuakeCameraLauncher;
class CKSound;
class CKSoundDictionaryID;
class CKVibrationData;
class CNode;
class CParticlesNodeFx;
class CSGLeaf;
struct GfxMatrix;

class CKZqHeroTwisterCpnt : public CKComponent {
  K_CLASS(CKZqHeroTwisterCpnt, CKComponent, kFamilyComponent, 68)
 public:
  static constexpr std::uint32_t kLevelMask = 0x1F;     // bits 0-4: maximum level
  static constexpr std::uint32_t kCurrentShift = 5;     // bits 5-9: current level
  static constexpr std::uint32_t kSoundCount = 5;
  static constexpr float kWeatherPushBlend = 1.05f;
  static constexpr float kWeatherPopBlend = 0.5f;

  // A value that changes with the level: current value and step per level.
  struct LevelValue {
    float m_fMin = 0.0f;
    float m_fMax = 0.0f;
    float m_fValue = 0.0f;
    float m_fStep = 0.0f;
    // Value := minimum; step := (max - min) / (levels + 1).
    void Restart(std::uint32_t levels);
  };
  // The per-level values, in the order they grow and shrink.
  enum : std::uint32_t {
    kSpinSpeed,
    kMoveSpeed,
    kTurnRate,
    kOrbitSpeed,
    kRiseSpeed,
    kCatchRadius,
    kScrollU,
    kScrollV,
    kWidthScale,  // the width-scale ramp's target
    kLevelValueCount
  };
  struct Slot {
    CKHkZqEnemy* m_pEnemy = nullptr;  // null: free
    float m_fHeight = 0.0f;           // world y
    float m_fRadius = 0.0f;
  };

  ~CKZqHeroTwisterCpnt() override;

  // Mode 0 reads the record (other modes read nothing and answer 1), then
  // creates the texture matrix.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Modes 4-6: nothing. Otherwise registered for saving and the reset passed
  // on to every referenced object.
  std::int32_t Reset(std::uint32_t mode) override;
  // Gives back the texture matrix, the slot array and the press windows.
  void ReleaseData() override;

  void Start();
  void Begin(const CKVector3& centre, const CKVector3& direction);
  void StepLevel(float frame, bool pressed);
  void Move(float frame, const CKVector3& inputDirection, const CKVector3& centre, CKVector3* outDisplacement);
  void Stop();

  // The steps of Move, public for the tests.
  void Steer(float frame, const CKVector3& inputDirection, const CKVector3& centre, CKVector3* outDisplacement);
  void Catch(float frame, const CKVector3& centre);
  void Lift(float frame, const CKVector3& centre);
  void UpdateLightning(float frame);

  float GetDuration() const { return m_fDuration; }
  float GetElapsed() const { return m_fElapsed; }
  void AddElapsed(float seconds) { m_fElapsed += seconds; }
  std::uint32_t GetMaxLevel() const { return m_u32LevelWord & kLevelMask; }
  std::uint32_t GetLevel() const { return (m_u32LevelWord >> kCurrentShift) & kLevelMask; }
  float GetValue(std::uint32_t which) const { return m_aValues[which].m_fValue; }
  float GetWidthScale() const { return m_WidthRamp.m_fValue; }
  const CKVector3& GetDirection() const { return m_CurrentDirection; }
  std::uint8_t GetUsedSlots() const { return m_u8UsedSlots; }
  std::uint8_t GetSlotCount() const { return m_u8SlotCount; }
  const Slot* GetSlot(std::uint32_t i) const { return i < m_u8SlotCount ? &m_pSlots[i] : nullptr; }
  Slot* GetSlot(std::uint32_t i) { return i < m_u8SlotCount ? &m_pSlots[i] : nullptr; }
  CKHkZqEnemy* GetAttractionTarget() const { return m_pAttraction; }
  CKElectricArcNodeFx* GetRunningArc() const { return m_pArc; }
  const CKVector3& GetArcEnd() const { return m_ArcEnd; }
  float GetOrbitAngle() const { return m_fOrbitAngle; }
  const CKMatrix* GetTextureMatrix() const { return m_pTextureMatrix; }

  // Record fields, in record order.
  CNode* m_pSpinA = nullptr;
  CNode* m_pSpinB = nullptr;
  std::uint32_t m_u32LevelWord = 0;
  CKFxData* m_pArcData = nullptr;
  CKFxData* m_pBurstData = nullptr;
  CKFxData* m_pPuffData = nullptr;
  CParticlesNodeFx* m_apParticles[3] = {};
  CParticlesNodeFx* m_pEndNode = nullptr;
  CKVector3 m_Particle2Offset{0.0f, 0.0f, 0.0f};
  CKVector3 m_BurstOffset{0.0f, 0.0f, 0.0f};
  float m_fBurstInterval = 0.0f;
  float m_fDuration = 0.0f;
  float m_fOrbitRadius = 0.0f;
  float m_fReserved = 0.0f;
  float m_fWidthRate = 0.0f;
  CKQuakeCameraLauncher* m_pCameraShake = nullptr;
  std::uint8_t m_u8PressesPerLevel = 0;
  std::uint32_t m_u32WindowCount = 0;
  float* m_pfWindows = nullptr;  // owned
  std::uint8_t m_u8SlotCount = 0;
  float m_fSpiralR0 = 0.0f, m_fSpiralH0 = 0.0f, m_fSpiralR1 = 0.0f, m_fSpiralH1 = 0.0f;
  float m_fAttraction = 0.0f;
  float m_fGroupInterval = 0.0f;
  std::uint32_t m_u32GroupAmount = 0;
  std::uint8_t m_u8WeatherPreset = 0;
  float m_fSphereRate = 0.0f;
  CSGLeaf* m_pCatchSphere = nullptr;
  float m_fTiltMax = 0.0f;
  float m_fTiltRate = 0.0f;
  CKEventList m_StopEvents;
  CKEventList m_StartEvents;
  CKSoundDictionaryID* m_pSounds = nullptr;
  std::uint8_t m_u8TintValue = 0;
  std::uint32_t m_u32TintColour = 0;
  CKVibrationData* m_pVibration = nullptr;
  CKFxData* m_pScreenFxData = nullptr;
  CColorizedScreenFx* m_pScreenTint = nullptr;

 private:
  bool HasSpinNodes() const { return m_pSpinA != nullptr && m_pSpinB != nullptr; }
  void SetLevel(std::uint32_t level);
  // Every per-level value and the width target by +step (grow) or -step.
  void ShiftLevelValues(float sign);
  CKSound* Sound(std::uint32_t index) const;
  void PlaySound(std::uint32_t index, bool loop, bool restart);
  CKGrpZqEnemy* EnemyGroup() const;
  // Drops slots whose enemy has left the enemy group (destroyed with its sector).
  void DropLostEnemies();
  bool IsHeld(const CKHkZqEnemy* enemy) const;
  void StartArc(const CKVector3& origin);
  void StepArc(const CKVector3& origin);
  void Burst();
  void ReleaseArrays();

  // Run time.
  LevelValue m_aValues[kLevelValueCount];
  CKRamp m_WidthRamp{0.0f, 0.0f, 0.0f};
  CKRamp m_SphereRamp{0.0f, 0.0f, 0.0f};
  float m_fElapsed = 0.0f;
  CKVector3 m_CurrentDirection{0.0f, 0.0f, 1.0f};
  CKVector3 m_WantedDirection{0.0f, 0.0f, 1.0f};
  float m_fSpinAngle = 0.0f;
  float m_fOrbitAngle = 0.0f;
  float m_fPressTimer = 0.0f;
  std::uint8_t m_u8PressCount = 0;
  CKHkZqEnemy* m_pAttraction = nullptr;
  Slot* m_pSlots = nullptr;  // owned, m_u8SlotCount entries
  std::uint8_t m_u8UsedSlots = 0;
  CKElectricArcNodeFx* m_pArc = nullptr;
  CKVector3 m_ArcEnd{0.0f, 0.0f, 0.0f};
  float m_fBurstTimer = 0.0f;
  float m_fGroupTimer = 0.0f;
  float m_fTiltAngle = 0.0f;
  std::int8_t m_i8TiltDirection = 1;
  CKMatrix* m_pTextureMatrix = nullptr;  // owned (matrix pool)
  GfxMatrix* m_pSpinBTransform = nullptr;
};
