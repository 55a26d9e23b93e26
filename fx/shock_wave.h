#pragma once
// The shock wave: a ring (a textured scene node) that grows, fades and
// scrolls its texture for a fixed time, optionally with a growing hit sphere.
//
// CKShockWaveFxData holds three time curves (width, height, alpha) and the
// hit sphere's settings; CKShockWaveNodeFx plays one wave. Owners take a
// node, set its placement and damage, Launch it and give it back at once:
// the wave runs by itself and returns to the pool when it stops.
//
// Main thread only.

#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CKDynBSphereProjectile;
class CKShockWaveNodeFx;

// One key of a curve: a time fraction of the wave's life and its value.
struct ShockWaveKey {
  float m_fTime = 0.0f;
  float m_fValue = 0.0f;
};

// The value of a curve at the life fraction `f`: one key is a constant;
// between two keys the straight line through them; before the first key or
// at or after the last one the last key's value. 0 for no key.
float ShockWaveCurveValue(const std::vector<ShockWaveKey>& keys, float f);

// Flags of a shock wave's data.
inline constexpr std::uint8_t kShockWaveScaleHeight = 0x02;  // the height curve times the height scale
inline constexpr std::uint8_t kShockWaveScaleWidth = 0x04;   // the width curve times the width scale
inline constexpr std::uint8_t kShockWaveFaceCamera = 0x08;   // the ring faces the camera

class CKShockWaveFxData : public CKFxData {
  K_CLASS(CKShockWaveFxData, CKFxData, kFamilyLogic, 196)
 public:
  static constexpr std::uint16_t kMsgPlace = 0x1B00;
  // No operation sets the height scale; it keeps this value.
  static constexpr float kDefaultHeightScale = 1.0f;

  std::uint32_t GetNodeType() override;
  // The base record, then (mode 0) duration, scroll speed, the three curves
  // (u32 key count, then the keys), flags, hit radius, hit growth rate. 0
  // (logged) when cut short or when a curve has no key.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Width scale 1.0, hit value 0.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Frees the curves.
  void ReleaseData() override;
  // 0x1B00: a wave without hit sphere at the payload's placement.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // Takes a free node, launches it along the placement's at row at its
  // position and gives it back. Answers the node (null: none free).
  CKShockWaveNodeFx* Place(const CKMatrix& placement);

  // The curves at `elapsed` seconds of the wave's life, scales applied.
  float WidthAt(float elapsed) const;
  float HeightAt(float elapsed) const;
  float AlphaAt(float elapsed) const;

  // The value word of the hit sphere (set by the explosion that owns the data).
  void SetHitValue(std::uint32_t value) { m_u32HitValue = value; }
  std::uint32_t GetHitValue() const { return m_u32HitValue; }

  float m_fDuration = 0.0f;
  float m_fScrollSpeed = 0.0f;
  std::vector<ShockWaveKey> m_WidthCurve;
  std::vector<ShockWaveKey> m_HeightCurve;
  std::vector<ShockWaveKey> m_AlphaCurve;
  float m_fHeightScale = kDefaultHeightScale;
  float m_fWidthScale = 1.0f;
  std::uint8_t m_u8Flags = 0;
  float m_fHitRadius = 0.0f;
  float m_fHitGrowthRate = 0.0f;
  std::uint32_t m_u32HitValue = 0;
};

class CKShockWaveNodeFx : public CKNode3dFx {
  K_CLASS(CKShockWaveNodeFx, CKNode3dFx, kFamilyLogic, 195)
 public:
  // Set by Launch: the wave runs only while it is set.
  static constexpr std::uint8_t kFlagLaunched = 0x4;
  // The hit sphere's radius in place of a radius of 0 or less.
  static constexpr float kMinSphereRadius = 0.001f;

  ~CKShockWaveNodeFx() override;

  // Joins the save list and resets the scene node.
  std::int32_t Reset(std::uint32_t mode) override;
  // The ring geometry's render bits: 0x10 cleared, 0x0F and 0x20 set.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // All act only for the holder of the taken node.
  void SetPosition(const CKVector3& position, const CKObject* owner);
  // (0, 1, 0) is stored as (0, 0, 0): the ring stays axis-aligned.
  void SetDirection(const CKVector3& direction, const CKObject* owner);
  void SetDamageSource(CKObject* source, const CKObject* owner);
  void SetDamageKind(std::uint8_t kind, const CKObject* owner);
  void SetDamageMask(std::uint16_t mask, const CKObject* owner);
  void Launch(const CKObject* owner);

  bool IsLaunched() const { return (m_u8Flags & kFlagLaunched) != 0; }
  float GetElapsed() const { return m_fElapsed; }
  float GetHitRadiusNow() const { return m_fHitRadiusNow; }
  float GetRollFactor() const { return m_fRoll; }
  const CKVector3& GetDirection() const { return m_vDirection; }
  const CKVector3& GetReference() const { return m_vReference; }
  CKDynBSphereProjectile* GetHitSphere() const { return m_pHitSphere; }
  CKObject* GetDamageSource() const { return m_pDamageSource; }

 private:
  bool IsHeldBy(const CKObject* owner) const { return IsTaken() && owner == m_pOwner; }
  void DrawRoll();
  void TakeHitSphere();
  void ReleaseHitSphere();

  float m_fElapsed = 0.0f;
  CKShockWaveFxData* m_pData = nullptr;
  CKDynBSphereProjectile* m_pHitSphere = nullptr;
  CKObject* m_pDamageSource = nullptr;
  std::uint8_t m_u8DamageKind = 0;
  std::uint16_t m_u16DamageMask = 0;
  float m_fHitRadiusNow = 0.0f;
  CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
  CKVector3 m_vReference{0.0f, 0.0f, 0.0f};
  float m_fRoll = 0.0f;
};
