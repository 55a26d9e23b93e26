#pragma once
// The trail shock wave: a wave whose head runs along the ground from a start
// point towards a target, with an accelerated speed, dragging three particle
// emitters whose particle sizes change with the distance covered. It ends at
// the target or where the ground below the head runs out, then lets its
// particles die out before it stops.
//
// CKTrailShockWaveFxData holds, for each emitter, a start and an end group of
// ten values (the eight values of the particle-size property, then the
// standard block's constant particle width and height) and the trail length
// over which the values go from one group to the other. The requester takes a
// CKTrailShockWaveNodeFx, fills its run (SetRun) and starts it.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"

class CKDynBSphereProjectile;
class CParticlesNodeFx;

inline constexpr std::uint32_t kTrailWaveEmitters = 3;
inline constexpr std::uint32_t kTrailWaveGroupValues = 10;

class CKTrailShockWaveFxData : public CKFxData {
  K_CLASS(CKTrailShockWaveFxData, CKFxData, kFamilyLogic, 274)
 public:
  static_assert(kTypeId == 17548);
  std::uint32_t GetNodeType() override;
  // The data head, then in mode 0 six groups of ten f32 (emitter 1 start and
  // end, emitter 2, emitter 3), the trail length and three further f32. 0
  // (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  // The ten values of emitter k at the distance covered: start + f x (end -
  // start), f = covered / trail length (past 1 the values go on beyond the
  // end group); a trail length of 0 or less gives the end group.
  void ValuesAt(std::uint32_t emitter, float covered, float* out) const;

  float m_aafGroups[kTrailWaveEmitters * 2][kTrailWaveGroupValues] = {};
  float m_fTrailLength = 0.0f;
  float m_afFurther[3] = {};  // for the requesting code
};

// What the requester gives a wave before starting it.
struct TrailWaveRun {
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHead{0.0f, 0.0f, 0.0f};
  CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};
  float m_fSpeed = 0.0f;
  float m_fAcceleration = 0.0f;  // > 0: the limit is a maximum; < 0: a minimum
  float m_fSpeedLimit = 0.0f;
  CKDynBSphereProjectile* m_pHitSphere = nullptr;  // given back at the end; may be null
};

class CKTrailShockWaveNodeFx : public CKNode3dFx {
  K_CLASS(CKTrailShockWaveNodeFx, CKNode3dFx, kFamilyLogic, 273)
 public:
  static_assert(kTypeId == 17484);
  CKTrailShockWaveNodeFx();
  // The node base, then in mode 0 the three emitters and the level value.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Start() override { m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle); }
  // Idle, Finish, then one step of each particle node.
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // The requester's run: start, head, target, speeds and hit sphere; the
  // finished byte cleared and the ground contact forgotten.
  void SetRun(const TrailWaveRun& run);
  // Emission off, the hit sphere given back, finished.
  void Finish();
  // Stops the node once no emitter has live particles left.
  void CheckDone();

  bool IsFinished() const { return m_u8Finished != 0; }
  const CKVector3& GetHead() const { return m_vHead; }
  float GetSpeed() const { return m_fSpeed; }
  CParticlesNodeFx* GetEmitter(std::uint32_t k) const { return k < kTrailWaveEmitters ? m_apEmitters[k] : nullptr; }
  std::uint32_t GetLevelValue() const { return m_u32LevelValue; }

 private:
  CKTrailShockWaveFxData* m_pData = nullptr;
  CParticlesNodeFx* m_apEmitters[kTrailWaveEmitters] = {};
  CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};
  CKVector3 m_vHead{0.0f, 0.0f, 0.0f};
  float m_fSpeedLimit = 0.0f;
  float m_fSpeed = 0.0f;
  float m_fAcceleration = 0.0f;
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32LevelValue = 0;
  CKDynBSphereProjectile* m_pHitSphere = nullptr;
  CKGroundProbe m_Probe;
  CKGroundContact m_Ground;
  std::uint8_t m_u8Finished = 0;
};
