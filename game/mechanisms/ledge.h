#pragma once
// CKHkLedge (family 2, class 86, type 5506, "CKHkLedge"): a crumbling ledge.
// When a hero of its hero mask hangs from its collision mesh (or, with flag bit
// 4, stands on it) a countdown starts: the ledge node bobs between -A and +A,
// the shaking sound loops, the shake effect plays and the pad rumbles. When the
// countdown runs out the ledge falls: node frozen, mesh off, the fall effect and
// sound, up to three debris projectiles, speech sequence 0 and the fall list.
// After the respawn delay (0: never) it comes back and fades in by
// trunc(dt x 100) a frame. Main thread only.
//
// Flag word (CKLifeObject::m_u32Flags, from the level's hook data): bit 2 owner
// off; bit 3 the countdown is cancelled when no hero of the mask is on the
// ledge any more; bit 4 a hero standing on the mesh counts too. The ledge
// node's frozen bit marks the fallen state.
//
// The toggle keeps a fallen ledge away (on) or lets it come back (off); a ledge
// switched on at activation or restart starts fallen.
//
// Record (every mode, after the hook's): f32 swing acceleration, swing speed,
// amplitude, shake duration, respawn delay; 3 x f32 debris offsets; u8 hero
// mask; references ledge node, collision mesh, sounds (0 fall, 1 shaking loop),
// fall effect, shake effect, debris 1-3, vibration, speech launcher; the fall
// event list. Nothing is saved.

#include <cstdint>

#include "core/world/ramp.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"

class CKCollisionObject;
class CKFxData;
class CKNodeFx;
class CKProjectileAccessor;
class CKSekensLauncherCpnt;
class CKSoundDictionaryID;
class CKVibrationData;
class CSGLeaf;

class CKHkLedge : public CKHkMeca {
  K_CLASS(CKHkLedge, CKHkMeca, kFamilyHook, 86)
 public:
  static_assert(kTypeId == 5506);
  static constexpr std::uint32_t kFlagCancelWhenLeft = 1u << 3;
  static constexpr std::uint32_t kFlagStandingCounts = 1u << 4;
  static constexpr std::uint16_t kMsgShake = 0x996;
  static constexpr std::uint32_t kSoundFall = 0, kSoundShake = 1;
  static constexpr float kVibrationTime = 0.5f;

  // Numbers the ledges in the order they are made, for the log lines.
  CKHkLedge();

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override { return CKLifeObject::AfterLoad(mode); }
  void ReleaseData() override;
  // 0x996 starts a countdown with the ledge level (answers 0); 1 for anything else.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    (void)request;
    (void)flag;
    return 1;
  }
  // The object notification lets the ledge come back.
  void OnPlayStart(std::uint32_t flag) override {
    (void)flag;
    Toggle(false);
  }
  void OnStart() override {}
  void OnRestart() override;
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // Sounds 0 and 1 follow the hook's node; the argument is not used.
  void AttachSounds(CKObject* object);
  void SetUpNode(CKObject* node) override { AttachSounds(node); }
  // Switched on := on; the respawn timer -1 (stays away) when on, 0 when off.
  void Toggle(bool on) override;

  // Back to rest: the swing still, timers 0, opaque; frozen with the mesh off when fallen.
  void ResetState(bool fallen);
  bool IsHeroOnLedge() const;
  bool IsFallen() const;
  void StartVibration();
  void StopVibration();

  // ---- run time ----
  CKAccelRamp m_Swing{0.0f, 0.0f, 0.0f, 0.0f, 0.0f};
  float m_fShakeTimer = 0.0f;
  // Time since the fall; -1 while the ledge may not come back.
  float m_fRespawnTimer = 0.0f;
  CKNodeFx* m_pShakeNode = nullptr;
  std::uint8_t m_u8Alpha = 255;
  std::uint8_t m_u8SwitchedOn = 0;
  std::uint32_t m_u32LogIndex = 0;

  // ---- record ----
  CKVibrationData* m_pVibration = nullptr;
  std::uint8_t m_u8HeroMask = 0;
  float m_fSwingAcceleration = 0.0f;
  float m_fSwingSpeed = 0.0f;
  float m_fAmplitude = 0.0f;
  float m_fShakeDuration = 0.0f;
  float m_fRespawnDelay = 0.0f;
  float m_afDebrisOffsets[3] = {};
  CKSoundDictionaryID* m_pSounds = nullptr;
  CKCollisionObject* m_pMesh = nullptr;
  CSGLeaf* m_pLedgeNode = nullptr;
  CKFxData* m_pFallEffect = nullptr;
  CKFxData* m_pShakeEffect = nullptr;
  CKProjectileAccessor* m_apDebris[3] = {};
  CKSekensLauncherCpnt* m_pSpeech = nullptr;
  CKEventList m_FallList;

 private:
  void ReleaseShakeNode();
  void StopShaking();
  void StartShakeEffect();
  void Fall();
  void SetLedgeHeight(float y);
  void RefreshCollision();
};
