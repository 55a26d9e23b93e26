#pragma once
// Rolling barrels: a spawner sends pooled barrels down a flagged path on a
// timed schedule.
// - CKHkRollingBarrel (family 2, class 256, type 16386): the spawner. It owns
//   the schedule (a period and the spawn times inside it, strict bounds), the
//   path and at most 16 live barrels, and moves them every frame: in fixed
//   0.01 s steps with flag bit 5 (the path's step roll is the acceleration
//   per step, a roll of 180 resets the speed to the minimum), else by speed x
//   dt with the speed eased by the slope. A barrel bounces (squash, dust,
//   impact sound) where the path turns upward, leaves a trail, casts a shadow,
//   hurts a touched hero (0xC32) and at the path's end fires the end list and
//   goes back to the pool, exploding when the pool says so.
//   Flags: bit 3 spawning, bit 4 spawning at start, bit 5 fixed steps.
//   Messages: 0x996 spawning on, 0x997 off, 0x998 one barrel now, 0x999 every
//   live barrel back (no explosion). Command 6: spawning on (value not 0) or off.
// - CKRollingBarrelPool (family 12, class 70, type 4492): the barrels (nodes,
//   volumes, sounds) and every shared parameter. The barrel given back is the
//   next one handed out.
// - CKRollingBarrelCpnt (family 6, class 54, type 3462): a list of object
//   references read from the level.
// Counts of the records (barrels, spawn times, squash keys, trail points) are
// checked against the stream; a short record fails its load (logged).
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_hook.h"
#include "input_logic/event_list.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "render/shadow.h"

class CKBoundingVolume;
class CKFlaggedPath;
class CKFxData;
class CKShadowCpnt;
class CKSoundDictionaryID;
class CParticlesNodeFx;
class CSGLeaf;

struct CKRollingBarrelRecord {
  CSGLeaf* m_pRoot = nullptr;  // position and heading; squashed
  CSGLeaf* m_pMesh = nullptr;  // the visible barrel under the root; rolls about x; hidden while pooled
  float m_fParameter = 0.0f;
  CKVector3 m_vPreviousTangent{0.0f, 0.0f, 1.0f};
  float m_fSpeed = 0.0f;
  CKVector3 m_vHeading{0.0f, 0.0f, 1.0f};
  CKVector3 m_vFacing{0.0f, 0.0f, 1.0f};
  float m_fTurnRate = 0.0f;  // radians a second
  CKBoundingVolume* m_pVolume = nullptr;
  float m_fSquashTimer = 0.0f;
  CKShadowCaster m_Shadow;
  CKGroundContact m_Ground;
  CKSoundDictionaryID* m_pSounds = nullptr;  // 0 impact, 1 rolling loop
};

class CKRollingBarrelPool : public CKObject {
  K_CLASS(CKRollingBarrelPool, CKObject, kFamilyLogic, 70)
 public:
  static_assert(kTypeId == 4492);
  static constexpr std::uint32_t kMaxQueued = 64;

  struct SquashKey {
    float m_fTime;  // fraction of the squash duration
    float m_fScale;
  };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The ground probe {radius, 2 x radius, include 1, exclude 8}; nothing handed out.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override {
    (void)mode;
    return 1;
  }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
  void ReleaseData() override;

  // A free barrel, or null when all are out.
  CKRollingBarrelRecord* Take();
  // Gives a barrel back: it becomes the next one handed out.
  void Give(CKRollingBarrelRecord* barrel);
  // A dust point at a bounce (burst: the one-shot bit).
  void EmitImpact(const CKVector3& point, bool burst);
  // The trail points through `matrix` (its position without points) into each trail node.
  void EmitTrail(const CKMatrix& matrix);
  // The squash curve at `time` seconds after a bounce: 1.0 without keys or past the
  // duration, the one key's scale, else the keys interpolated; 0.0 past the last key.
  float GetSquashScale(float time) const;
  // Index of a record in the pool's record array (for the log).
  std::uint32_t IndexOf(const CKRollingBarrelRecord* barrel) const;

  std::uint8_t GetCount() const { return static_cast<std::uint8_t>(m_Records.size()); }
  std::uint8_t GetInUse() const { return m_u8InUse; }
  CKRollingBarrelRecord* GetHandOut(std::uint32_t i) const { return i < m_Order.size() ? m_Order[i] : nullptr; }
  CKRollingBarrelRecord* GetRecord(std::uint32_t i) { return i < m_Records.size() ? &m_Records[i] : nullptr; }

  std::uint8_t m_u8InUse = 0;
  std::vector<CKRollingBarrelRecord*> m_Order;
  std::vector<CKRollingBarrelRecord> m_Records;
  float m_fSquashDuration = 0.0f;
  std::vector<SquashKey> m_SquashKeys;
  CKFxData* m_pExplosion = nullptr;
  CParticlesNodeFx* m_pImpact = nullptr;
  CParticlesNodeFx* m_apTrail[3] = {nullptr, nullptr, nullptr};
  std::vector<CKVector3> m_TrailPoints;
  std::vector<CKVector3> m_TrailWork;
  float m_fRadius = 0.0f;
  float m_fSpare = 0.0f;
  CKShadowCpnt* m_pShadow = nullptr;
  CKGroundProbe m_Probe;
  float m_fMinPitch = 1.0f;
  float m_fMaxPitch = 1.0f;
  std::uint8_t m_au8Spare[4] = {0, 0, 0, 0};
  std::uint8_t m_u8Explode = 0;
  std::uint8_t m_u8Trail = 0;
  std::uint8_t m_u8RollingSound = 0;
  CKVector3 m_vHitImpulse{0.0f, 0.0f, 0.0f};
  std::uint8_t m_u8HitDamage = 0;
};

class CKRollingBarrelCpnt : public CKMecaBaseCpnt {
  K_CLASS(CKRollingBarrelCpnt, CKMecaBaseCpnt, kFamilyComponent, 54)
 public:
  static_assert(kTypeId == 3462);
  // Mode 0: u32 count and that many references (checked against the stream).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Clear() override { m_References.clear(); }

  std::vector<CKObject*> m_References;
};

class CKHkRollingBarrel : public CKHkMeca {
  K_CLASS(CKHkRollingBarrel, CKHkMeca, kFamilyHook, 256)
 public:
  static_assert(kTypeId == 16386);
  static constexpr std::uint32_t kFlagSpawning = 1u << 3;
  static constexpr std::uint32_t kFlagSpawningAtStart = 1u << 4;
  static constexpr std::uint32_t kFlagFixedStep = 1u << 5;
  static constexpr std::uint32_t kMaxLive = 16;
  static constexpr float kStep = 0.01f;
  static constexpr float kResetRoll = 180.0f;
  static constexpr float kStartTurnRate = 1.5707964f;
  static constexpr std::uint8_t kDamageKind = 1;
  static constexpr std::uint16_t kDamageMask = 0x244;
  static constexpr std::uint32_t kCommandSpawning = 6;
  enum : std::uint16_t {
    kMsgSpawnOn = 0x996,
    kMsgSpawnOff = 0x997,
    kMsgSpawnNow = 0x998,
    kMsgReleaseAll = 0x999,
  };
  enum Sound : std::uint32_t { kSoundImpact = 0, kSoundRolling = 1 };

  // ---- inherited operations ----
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  // The hook reset, then the sub-object's.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Spawning := spawning at start.
  void OnPlayStart(std::uint32_t flag) override;
  std::int32_t ExecuteCommand(void* command) override;
  void OnStart() override;
  void OnRestart() override;
  bool OnStop() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  void Clear() override { m_SpawnTimes.clear(); }
  // The spare slot after the mechanism's own: writes 0 through `value`, answers 0.
  virtual std::int32_t GetSpareValue(void* unused, std::int32_t* value);

  // ---- the barrels ----
  void SpawnBarrel();
  // Barrel `index` of the live list back to the pool (exploding with the pool's flag).
  void ReleaseBarrel(std::uint32_t index);
  void ReleaseAll();
  void Explode(const CKVector3& point);
  void RegisterShadow(CKRollingBarrelRecord& barrel);
  void UnregisterShadow(CKRollingBarrelRecord& barrel);
  void UpdateGround(CKRollingBarrelRecord& barrel);
  // The schedule of one frame of `dt` seconds.
  void StepSchedule(float dt);
  // Every live barrel's motion over one frame.
  void RollAll(float dt);

  bool IsSpawning() const { return (m_u32Flags & kFlagSpawning) != 0; }
  std::uint8_t GetLiveCount() const { return m_u8LiveCount; }
  CKRollingBarrelRecord* GetLive(std::uint32_t i) const { return i < m_u8LiveCount ? m_apLive[i] : nullptr; }

  CKRollingBarrelRecord* m_apLive[kMaxLive] = {};
  std::uint8_t m_u8LiveCount = 0;
  CKObject* m_pSubObject = nullptr;
  CKRollingBarrelPool* m_pPool = nullptr;
  CKFlaggedPath* m_pPath = nullptr;
  float m_fPeriod = 0.0f;
  std::vector<float> m_SpawnTimes;
  float m_fPeriodTime = 0.0f;
  float m_fMinSpeed = 0.0f;
  float m_fMaxSpeed = 0.0f;
  float m_fDeceleration = 0.0f;
  float m_fAcceleration = 0.0f;
  float m_fStepRemainder = 0.0f;
  CKEventList m_EndEvents;
  std::uint32_t m_u32Spawned = 0;  // spawns since the start (for the log and the tests)

 private:
  // One barrel's motion; false when it was released on the way.
  bool Roll(std::uint32_t index, float frameTime, float remainder, bool fixed, float dt);
  std::uint32_t BarrelNumber(const CKRollingBarrelRecord* barrel) const;
};
