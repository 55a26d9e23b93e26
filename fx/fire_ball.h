#pragma once
// The fire ball: a textured, scrolling mesh that rides a moving scene node,
// points its length against the flight direction, fades in, drives an
// optional particle trail and fades out at the end.
//
// CKFireBallFxData gives the size, the texture scroll speeds and the fade
// speeds; a CKFireBallNodeFx runs one fire ball. Its holder takes it (SetData,
// taken, SetOwner, Start), attaches it to a scene node, may set the flight
// direction every frame and asks for the fade-out; the node stops itself once
// faded out and stays taken until its holder gives it back.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CParticlesNodeFx;
class CSGMovable;

class CKFireBallFxData : public CKFxData {
  K_CLASS(CKFireBallFxData, CKFxData, kFamilyLogic, 206)
 public:
  std::uint32_t GetNodeType() override;
  // The data head; mode 0: v and u scroll speeds, width, length, fade-in and
  // fade-out speeds (f32 each). 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  float m_fVScroll = 0.0f;   // texture offset per second along v
  float m_fUScroll = 0.0f;   // texture offset per second along u
  float m_fWidth = 1.0f;     // scale along the mesh's x and z
  float m_fLength = 1.0f;    // scale along the mesh's y
  float m_fFadeIn = 0.0f;    // alpha units per second
  float m_fFadeOut = 0.0f;   // alpha units per second
};

class CKFireBallNodeFx : public CKNode3dFx {
  K_CLASS(CKFireBallNodeFx, CKNode3dFx, kFamilyLogic, 207)
 public:
  static constexpr std::uint8_t kFlagFadingIn = 0x4;
  static constexpr std::uint8_t kFlagFadingOut = 0x8;
  // From the level record: the node never starts or hides its trail.
  static constexpr std::uint8_t kFlagTrailNotStarted = 0x20;
  static constexpr std::uint8_t kFlagTrailEmitting = 0x40;

  // The base's scene object; mode 0 then the trail reference (a particle
  // node, anything else kept null and logged), the spare word and the flags
  // byte. 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Joins the save list, resets the scene object and the trail.
  std::int32_t Reset(std::uint32_t mode) override;
  // The first geometry blends additively; no carrier.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // Each acts only when the node is taken by `owner`.
  void AttachToNode(CSGMovable* carrier, const CKObject* owner);
  void SetDirection(const CKVector3& direction, const CKObject* owner);
  void StartFadeOut(const CKObject* owner);

  void SetTrail(CParticlesNodeFx* trail) { m_pTrail = trail; }
  CParticlesNodeFx* GetTrail() const { return m_pTrail; }
  CSGMovable* GetCarrier() const { return m_pCarrier; }
  const CKVector3& GetBackDirection() const { return m_vBack; }
  std::uint8_t GetAlpha() const { return m_u8Alpha; }

 private:
  bool IsHeldBy(const CKObject* owner) const { return IsTaken() && owner == m_pOwner; }
  void TrailEmission(bool on);
  void ApplyAlpha();

  CKFireBallFxData* m_pData = nullptr;
  CSGMovable* m_pCarrier = nullptr;
  CKVector3 m_vBack{0.0f, 0.0f, 0.0f};
  CParticlesNodeFx* m_pTrail = nullptr;
  std::uint32_t m_u32Spare = 0;
  std::uint8_t m_u8Alpha = 0;
};
