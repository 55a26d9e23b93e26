#pragma once
// CKGrpZqLevelPotion (family 4, class 35, "CKGrpZqLevelPotion"): the level's potion. A key-6
// bonus (or the game manager) activates it: the first hero drinks and, for the potion's
// duration, an effect sequence runs around him: the start flash, an electric arc from his head,
// an aura that swells and decays, two flashes with a camera shake and a growing colliding shock
// sphere, particles that follow him, a distortion, a weather preset and a pad vibration; a
// warning sound plays shortly before the end. The active bit (state bit 0) is read directly by
// the heroes and the game manager, whose gauge shows 1 - GetProgress while it is set.
//
// CKCommonBaseGroup (family 4, class 99, "CKCommonBaseGroup"): a plain hook group.
//
// Guard rule for an activation while the potion runs: the group counts the time since the last
// accepted activation (the guard time at start and restart, advanced only while inactive); an
// activation while active inside the guard time is refused unless the game flow is in state 8.
//
// Without a hero team or a first hero the hero-relative effects (arc, aura placement, particles,
// drinking, distortion focus) are skipped. Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/updatable.h"
#include "fx/electric_arc.h"
#include "fx/flash.h"
#include "fx/screen_passes.h"
#include "input_logic/event_list.h"

class CAnimationDictionary;
class CKBoundingVolume;
class CKElectricArcNodeFx;
class CKHkHero;
class CKNodeFx;
class CKQuakeCameraLauncher;
class CKSoundDictionaryID;
class CKVibrationData;
class CParticlesNodeFx;
class CSGMovable;

class CKCommonBaseGroup : public CKHookGroup {
  K_CLASS(CKCommonBaseGroup, CKHookGroup, kFamilyGroup, 99)
 public:
  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
};

class CKGrpZqLevelPotion : public CKHookGroup {
  K_CLASS(CKGrpZqLevelPotion, CKHookGroup, kFamilyGroup, 35)
 public:
  static constexpr std::uint8_t kStateActive = 1u << 0;
  // Effect flags.
  static constexpr std::uint32_t kFxOn = 1u << 0, kFxArc = 1u << 1, kFxAuraStarted = 1u << 2, kFxAuraDone = 1u << 3,
                                 kFxAuraDecaying = 1u << 4, kFxShockGrowing = 1u << 5, kFxLoop = 1u << 6,
                                 kFxDrinking = 1u << 7, kFxSpare8 = 1u << 8;
  static constexpr std::uint16_t kMsgStopDrinking = 0x940, kMsgEnd = 0x2664, kMsgIgnored = 0x1304;
  static constexpr std::uint32_t kConditionActive = 20;
  static constexpr std::uint32_t kSoundCount = 7;
  static constexpr std::uint32_t kSoundStart = 0, kSoundLoop = 1, kSoundShockEnd = 2, kSoundFlash = 4,
                                 kSoundWarning = 5;
  static constexpr float kWeatherPushBlend = 1.05f, kWeatherPopBlend = 0.5f;

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }

  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // Joins the save list and runs the group reset; in mode 0 also resets the sound bank, the
  // shock sphere, the animation list, the camera shake, the vibration and the distortion data.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The group record; in mode 0 the potion's record (0, logged, when cut short). Every load
  // clears the active bit.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override;
  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;

  // True when accepted (see the guard rule above): the sequence and the duration start again.
  // (Named apart from the life object's Activate, which sectors call on every object.)
  bool ActivatePotion();
  // elapsed / duration; 1 when the duration is 0.
  float GetProgress() const;
  // End when active.
  void StopIfActive();
  // The unconditional end: active bit off, end events, effects stopped, sounds stopped (unless
  // the owner is off), gauge hidden.
  void End();
  void StopDrinking();
  bool IsActive() const { return (m_u8State & kStateActive) != 0; }
  // Only the active bit (objects that hold a potion without its sequence).
  void SetActive(bool on) {
    m_u8State = static_cast<std::uint8_t>(on ? (m_u8State | kStateActive) : (m_u8State & ~kStateActive));
  }
  bool IsActiveCondition() { return IsActive(); }

  // Sound `index` of the bank: loop and flag bit 6 set as given; played when not playing or on
  // restart (tests watch it).
  virtual void PlaySound(std::uint32_t index, bool loop, bool flag, bool restart);
  void StopSound(std::uint32_t index);

  // Read by tests and traces.
  std::uint32_t GetEffectFlags() const { return m_u32EffectFlags; }
  float GetElapsed() const { return m_fElapsed; }
  float GetDuration() const { return m_fDuration; }
  float GetTimeSinceActivation() const { return m_fSinceActivation; }
  std::uint8_t GetFlashIndex() const { return m_u8FlashIndex; }
  float GetShockRadius() const { return m_fShockRadius; }
  bool AreEffectsRunning() const { return m_u8EffectsRunning != 0; }
  CKEventList& GetEndEvents() { return m_EndEvents; }

  // Level fields (public for the sample writer's and the tests' fixtures).
  float m_fGuardTime = 0.0f;
  float m_fWarningTime = 0.0f;
  float m_fDuration = 0.0f;
  std::uint8_t m_u8WeatherPreset = 0;
  CParticlesNodeFx* m_pNodeA = nullptr;
  CParticlesNodeFx* m_pAuraNode = nullptr;
  CKQuakeCameraLauncher* m_pCameraShake = nullptr;
  CKFlashFxData m_EndFlash;
  CKFlashFxData m_StartFlash;
  CKElectricArcFxData m_ArcData;
  float m_fNodeAHeight = 0.0f, m_fArcDuration = 0.0f, m_fNodeAInterval = 0.0f;
  float m_fShockMaximum = 0.0f, m_fShockGrowth = 0.0f;
  float m_fAuraDecayStart = 0.0f, m_fAuraDecayRate = 0.0f;
  float m_fAuraTargetA = 0.0f, m_fAuraTargetB = 0.0f, m_fAuraStartA = 0.0f, m_fAuraStartB = 0.0f;
  CSGMovable* m_pFlashNode = nullptr;
  float m_afFlashTimes[2] = {0.0f, 0.0f};
  CParticlesNodeFx* m_apHeroParticles[2] = {nullptr, nullptr};
  float m_afHeroParticleHeights[2] = {0.0f, 0.0f};
  CKVibrationData* m_pVibration = nullptr;
  CKBoundingVolume* m_pShockSphere = nullptr;
  float m_fShockDelay = 0.0f;
  CKSoundDictionaryID* m_pSounds = nullptr;
  float m_fSound1Interval = 0.0f;
  std::uint32_t m_au32Spare[4] = {0, 0, 0, 0};
  CAnimationDictionary* m_pAnimations = nullptr;
  CKDistortionFxData m_Distortion;

 private:
  void StartEffects();
  void UpdateActive(float dt);
  void UpdateEffects(float dt);
  void UpdateAura(float dt);
  void StartFlash(std::uint8_t index);
  void UpdateFlashes(float dt);
  void StartShockSphere();
  void UpdateShockSphere(float dt);
  void EndShockSphere();
  void StartArc();
  void UpdateArc(float dt);
  void ReleaseFinishedArc();
  void StartAura();
  void SetAuraSize(float a, float b);
  void StartDrinking();
  void UpdateDrinking(float dt);
  void SetHeroParticles(bool on);
  void StopEffects();
  void SwitchLoopNodesOff();
  void ReleaseEndFlash();
  void ReleaseDistortion();
  void StopVibration();

  std::uint8_t m_u8State = 0;
  float m_fSinceActivation = 0.0f;
  float m_fElapsed = 0.0f;
  std::uint32_t m_u32EffectFlags = 0;
  std::uint8_t m_u8EffectsRunning = 0;
  CKElectricArcNodeFx* m_pArc = nullptr;
  CKNodeFx* m_pEndFlashNode = nullptr;
  CKNodeFx* m_pDistortionNode = nullptr;
  float m_fArcTimer = 0.0f;
  float m_fShockRadius = 0.0f;
  float m_fNodeATimer = 0.0f;
  float m_fAuraTime = 0.0f;
  float m_fFlashTimer = 0.0f;
  std::uint8_t m_u8FlashIndex = 0;
  float m_fSound1Timer = 0.0f;
  float m_fShockTimer = 0.0f;
  bool m_bShockActive = false;
  CKEventList m_EndEvents;
};
