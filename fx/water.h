#pragma once
// A character in water: the splash where it enters (two meshes grown and
// faded along curves over a fixed time, and two particle bursts at the
// point) and the wave that follows it (ripple bursts at its position, more
// often the faster it moves).
//
// The hero takes a splash node, plays it with PlayAt and gives it back at
// once: it finishes by itself. It keeps a wave node, moves it with
// SetPosition every frame and ends it with StopEmitting. The holder
// operations act only for the holder of the taken node.
//
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CNode;
class CKParticlesCpnt;

// A key of a splash curve (fx_node.h).
using WaterCurveKey = CKFxCurveKey;

class CKWaterSplashFxData : public CKFxData {
  K_CLASS(CKWaterSplashFxData, CKFxData, kFamilyLogic, 240)
 public:
  std::uint32_t GetNodeType() override;
  // The base record, then (mode 0) the duration and the curves in the order
  // width, second height, first height, alpha: each a u32 key count and its
  // (time, value) keys. 0 (logged) when cut short or when a curve has no key.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  float EvaluateWidth(float t) const { return FxCurveValue(m_Width, t); }
  float EvaluateHeight1(float t) const { return FxCurveValue(m_Height1, t); }
  float EvaluateHeight2(float t) const { return FxCurveValue(m_Height2, t); }
  float EvaluateAlpha(float t) const { return FxCurveValue(m_Alpha, t); }

  float m_fDuration = 0.0f;  // seconds
  std::vector<WaterCurveKey> m_Width;    // horizontal scale of both meshes
  std::vector<WaterCurveKey> m_Height1;  // vertical scale of the first mesh
  std::vector<WaterCurveKey> m_Height2;  // vertical scale of the second mesh
  std::vector<WaterCurveKey> m_Alpha;    // 0 to 255, both meshes
};

class CKWaterWaveFxData : public CKFxData {
  K_CLASS(CKWaterWaveFxData, CKFxData, kFamilyLogic, 238)
 public:
  std::uint32_t GetNodeType() override;
  // The base record, then (mode 0) the slow interval and the limit speed.
  // The slope follows every Load, in every mode. 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The base record only.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  // Seconds between ripples at `speed`: the slow interval below 0.01, 0 above
  // the limit speed, the straight line between them otherwise. A limit speed
  // of 0 or less gives 0 for every speed.
  float EvaluateInterval(float speed) const;
  // -slow interval / limit speed (0 for a limit speed of 0 or less).
  void UpdateSlope();

  float m_fSlowInterval = 0.0f;  // seconds between ripples when still
  float m_fLimitSpeed = 0.0f;    // from this speed a ripple every update
  float m_fSlope = 0.0f;
};

class CKWaterSplashNodeFx : public CKNode3dFx {
  K_CLASS(CKWaterSplashNodeFx, CKNode3dFx, kFamilyLogic, 241)
 public:
  static constexpr std::uint8_t kFlagPlaying = 0x4;

  // The base record (the first mesh), then (mode 0) the second mesh, the
  // flag byte and the two particle accessors.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Joins the save list; mode 0 resets the second, then the first accessor.
  std::int32_t Reset(std::uint32_t mode) override;
  // Hides both meshes.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // For the holder of the taken node: starts and shows the splash at
  // `position` and fires both bursts there.
  void PlayAt(const CKVector3& position, const CKObject* holder);

  bool IsPlaying() const { return (m_u8Flags & kFlagPlaying) != 0; }
  float GetTimer() const { return m_fTimer; }
  CNode* GetFirstMesh() const;
  CNode* GetSecondMesh() const;
  void SetSecondMesh(CKObject* mesh) { m_pSecondMesh = mesh; }
  void SetParticles(CKObject* first, CKObject* second) {
    m_pFirstParticles = first;
    m_pSecondParticles = second;
  }

 private:
  bool IsHeldBy(const CKObject* owner) const { return IsTaken() && owner == m_pOwner; }
  void ApplyAlpha(std::uint8_t alpha);

  CKObject* m_pSecondMesh = nullptr;       // scene node
  CKObject* m_pFirstParticles = nullptr;   // CKSrvFxParticlesAccessor
  CKObject* m_pSecondParticles = nullptr;  // CKSrvFxParticlesAccessor
  CKWaterSplashFxData* m_pData = nullptr;  // not owned
  float m_fTimer = 0.0f;                   // seconds since the splash began
};

class CKWaterWaveNodeFx : public CKNode3dFx {
  K_CLASS(CKWaterWaveNodeFx, CKNode3dFx, kFamilyLogic, 239)
 public:
  static constexpr std::uint8_t kFlagEmitting = 0x4;

  // The base record, then (mode 0) the particle accessor and the flag byte.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Joins the save list; mode 0 resets the accessor.
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // For the holder of the taken node: the latest position (the one before
  // it becomes the previous position).
  void SetPosition(const CKVector3& position, const CKObject* holder);
  // For the holder: the next update stops the node.
  void StopEmitting(const CKObject* holder);

  bool IsEmitting() const { return (m_u8Flags & kFlagEmitting) != 0; }
  float GetTimer() const { return m_fTimer; }
  std::uint32_t GetRipples() const { return m_u32Ripples; }
  void SetParticles(CKObject* accessor) { m_pParticles = accessor; }

 private:
  bool IsHeldBy(const CKObject* owner) const { return IsTaken() && owner == m_pOwner; }

  CKWaterWaveFxData* m_pData = nullptr;  // not owned
  CKObject* m_pParticles = nullptr;      // CKSrvFxParticlesAccessor
  float m_fTimer = 0.0f;                 // seconds since the last ripple
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKVector3 m_vPrevious{0.0f, 0.0f, 0.0f};
  std::uint32_t m_u32Ripples = 0;  // ripples fired since the level loaded
};
