#pragma once
// The explosion: a timed composite effect. At detonation it plays its sound,
// shakes the camera, starts a pad vibration, grows a damaging hit sphere
// (only with a damage source) and fires its timed parts: particle bursts,
// debris projectiles, a shock wave, sparks and any other effect.
//
// CKExplosionFxData holds the parts and the hit-sphere settings; a
// CKExplosionNodeFx runs one explosion. Game code takes a node (SetData,
// taken, SetOwner, Start), places it, may give it a damage source, kind and
// mask, detonates it and gives it back at once: the node runs on by itself
// and stops once its duration has passed and every part has fired. Level
// data sets one off through 0x1B00 (a placement) or 0x1B02 (an object whose
// scene node places it).
//
// A node's part slots pair with the data's parts by index: slot i fires only
// while i is below both counts and both kinds match; the others are skipped
// (logged once per node).
//
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_node.h"
#include "fx/particles_cpnt.h"

class CKDynBSphereProjectile;
class CKQuakeCameraLauncher;
class CKSoundDictionaryID;
class CKVibrationData;

// Part kinds of an explosion.
inline constexpr std::uint32_t kExplosionPartParticles = 0;
inline constexpr std::uint32_t kExplosionPartDebris = 1;
inline constexpr std::uint32_t kExplosionPartShockWave = 2;
inline constexpr std::uint32_t kExplosionPartSpark = 3;
inline constexpr std::uint32_t kExplosionPartEffect = 4;
inline constexpr std::uint32_t kExplosionPartEffect2 = 5;
inline constexpr std::uint32_t kExplosionPartKindCount = 6;

// One timed part of an explosion, owned by its data. The fields of its kind
// only are read and written.
struct ExplosionPart {
  std::uint32_t m_u32Kind = 0;
  float m_fStartTime = 0.0f;  // seconds after detonation
  // Kind 0: the burst's emitter settings (every field applies).
  ParticleOverrides m_Overrides;
  // Kind 1: the debris.
  std::uint32_t m_u32DebrisCount = 10;
  float m_fDebrisSpeed = 5.0f;
  float m_fDebrisSpeedBias = 1.0f;
  CKVector3 m_DebrisDirection{0.0f, 1.0f, 0.0f};
  CKVector3 m_DebrisSpread{0.0f, 0.0f, 0.0f};
  // Kinds 2 to 5: the effect data started (null: the part does nothing).
  CKFxData* m_pEffect = nullptr;
};

class CKExplosionFxData : public CKFxData {
  K_CLASS(CKExplosionFxData, CKFxData, kFamilyLogic, 106)
 public:
  static constexpr std::uint16_t kMsgPlace = 0x1B00;
  static constexpr std::uint16_t kMsgPlaceOnObject = 0x1B02;
  // Debris directions are given in the explosion's frame.
  static constexpr std::uint8_t kFlagDebrisInFrame = 0x2;
  static constexpr std::uint32_t kPartGrowth = 10;

  CKExplosionFxData();
  ~CKExplosionFxData() override;

  std::uint32_t GetNodeType() override;
  // The data head; mode 0: duration, radius margin, growth rate, maximum
  // radius, sound list, vibration, flags, u32 part count and the parts (kind,
  // payload, start time). 0 (logged) when the record is cut short, a count
  // does not fit the stream or a kind is outside 0 to 5.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // Every part goes; the part array is left empty.
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // A new part of that kind with its defaults, appended to the list; null for
  // a kind outside 0 to 5.
  ExplosionPart* CreatePart(std::uint32_t kind);
  // The hit value of the first shock-wave part's data; false when no
  // shock-wave part has data.
  bool SetShockWaveHitValue(std::uint32_t value);
  // Takes a free node, sets it off at the matrix for this data and gives it
  // back. False when no node is free.
  bool DetonateAt(const CKMatrix& matrix);

  std::uint32_t GetPartCount() const { return static_cast<std::uint32_t>(m_Parts.size()); }
  ExplosionPart* GetPart(std::uint32_t index) const { return index < m_Parts.size() ? m_Parts[index] : nullptr; }

  float m_fDuration = 0.0f;
  float m_fRadiusMargin = 0.0f;
  float m_fGrowthRate = 0.0f;
  float m_fMaxRadius = 0.0f;
  std::uint8_t m_u8Flags = 0;
  CKSoundDictionaryID* m_pSounds = nullptr;   // level data
  CKVibrationData* m_pVibration = nullptr;    // level data, may be null

 private:
  void DestroyParts();
  std::vector<ExplosionPart*> m_Parts;  // owned
};

// One part slot of a node: the resource a kind-0 or kind-1 part fires
// through (an accessor), the kind it was made for and whether it fired.
struct ExplosionPartSlot {
  CKObject* m_pResource = nullptr;
  std::uint32_t m_u32Kind = 0;
  std::uint8_t m_u8Fired = 0;
};

class CKExplosionNodeFx : public CKNode3dFx {
  K_CLASS(CKExplosionNodeFx, CKNode3dFx, kFamilyLogic, 105)
 public:
  static constexpr std::uint8_t kFlagDetonated = 0x4;
  static constexpr float kStartRadius = 0.1f;
  static constexpr float kDebrisStep = 0.1f;

  CKExplosionNodeFx();
  ~CKExplosionNodeFx() override;

  // The base's scene object; mode 0 then u32 slot count, the slots (kind,
  // and for kinds 0 and 1 the resource reference), the flags byte and the
  // quake launcher. A slot resource of the wrong kind is kept null (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The base's scene object only.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override;
  void SetData(CKFxData* data) override;

  // Each acts only when the node is taken and `owner` is its holder.
  void SetPosition(const CKVector3& position, const CKObject* owner);
  void SetMatrix(const CKMatrix& matrix, const CKObject* owner);
  void SetDirection(const CKVector3& direction, const CKObject* owner);
  void SetDamageSource(CKObject* source, const CKObject* owner);
  void SetDamageKind(std::uint8_t kind, const CKObject* owner);
  void SetDamageMask(std::uint16_t mask, const CKObject* owner);
  // Sets the explosion off (only for the holder of the taken node).
  void Detonate(const CKObject* owner, std::uint32_t parameter, CKObject* target);
  // Runs the data's part `index` through slot `index`.
  void FirePart(std::uint32_t index);
  // True when every slot has fired (also without slots).
  bool AllPartsFired() const;

  // Slots for code that builds a node without a level record.
  void SetSlots(const std::vector<ExplosionPartSlot>& slots) { m_Slots = slots; }
  const std::vector<ExplosionPartSlot>& GetSlots() const { return m_Slots; }
  void SetQuakeLauncher(CKQuakeCameraLauncher* launcher) { m_pQuake = launcher; }

  bool IsDetonated() const { return (m_u8Flags & kFlagDetonated) != 0; }
  const CKMatrix& GetMatrix() const { return m_Matrix; }
  float GetElapsed() const { return m_fElapsed; }
  float GetHitRadius() const { return m_fHitRadius; }
  CKDynBSphereProjectile* GetHitSphere() const { return m_pSphere; }
  CKObject* GetDamageSource() const { return m_pDamageSource; }
  std::uint8_t GetDamageKind() const { return m_u8DamageKind; }
  std::uint16_t GetDamageMask() const { return m_u16DamageMask; }
  CKObject* GetDebrisTarget() const { return m_pDebrisTarget; }
  std::uint32_t GetDebrisParameter() const { return m_u32DebrisParameter; }
  std::uint32_t GetDetonationCount() const { return m_u32Detonations; }

 private:
  bool IsHeldBy(const CKObject* owner) const { return IsTaken() && owner == m_pOwner; }
  // The slot's part, or null (logged once) when it may not fire.
  ExplosionPart* PartOfSlot(std::uint32_t index);
  void FireParticles(const ExplosionPartSlot& slot, const ExplosionPart& part);
  void FireDebris(const ExplosionPartSlot& slot, const ExplosionPart& part);
  // Kinds 2 to 5: a node of the part's data, started for this node.
  void FireEffect(const ExplosionPart& part);
  void PlaceSphere();

  CKExplosionFxData* m_pData = nullptr;
  float m_fDuration = 0.0f;
  float m_fElapsed = 0.0f;
  std::vector<ExplosionPartSlot> m_Slots;
  CKQuakeCameraLauncher* m_pQuake = nullptr;  // level data
  CKDynBSphereProjectile* m_pSphere = nullptr;
  CKObject* m_pDamageSource = nullptr;
  CKMatrix m_Matrix;
  float m_fHitRadius = 0.0f;
  std::uint8_t m_u8DamageKind = 0;
  std::uint16_t m_u16DamageMask = 0;
  CKObject* m_pDebrisTarget = nullptr;
  std::uint32_t m_u32DebrisParameter = 0;
  std::uint32_t m_u32Detonations = 0;
  bool m_bMismatchLogged = false;
};
