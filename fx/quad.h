#pragma once
// The quad effect: one camera-facing textured square (a single particle of a
// particle-tank atomic) at a position, with a size that may flicker and a
// steady spin: a glow, a halo, a light spot.
//
// CKQuadFxData holds the picture, size, spin and colour; its owner points it
// at the position to follow (SetPositionSource) and requests a pooled
// CKQuadNodeFx. A node whose data has no position source stays hidden.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CGeometry;
struct GfxTexture;

class CKQuadFxData : public CKFxData {
  K_CLASS(CKQuadFxData, CKFxData, kFamilyLogic, 95)
 public:
  ~CKQuadFxData() override;
  std::uint32_t GetNodeType() override;
  // Mode 0 only (nothing at all in other modes): the data head; texture by
  // name; f32 width, height, spin speed; i8 spin direction; u8 jitter flag;
  // f32 size jitter; u32 colour. The position source is cleared. 0 (logged)
  // when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The data head, then in mode 0 the same fields in the same order.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Drops the texture reference.
  void ReleaseData() override;

  // The position the square is drawn at, read every update; the owner keeps
  // it alive while a node plays this data (null hides the square).
  void SetPositionSource(const CKVector3* position) { m_pPosition = position; }
  const CKVector3* GetPositionSource() const { return m_pPosition; }

  GfxTexture* m_pTexture = nullptr;  // one reference held
  float m_fWidth = 1.0f;
  float m_fHeight = 1.0f;
  const CKVector3* m_pPosition = nullptr;  // not owned
  float m_fSpinSpeed = 0.0f;
  float m_fSizeJitter = 0.0f;
  std::uint32_t m_u32Colour = 0xFFFFFFFFu;  // red, green, blue, alpha bytes
  std::uint8_t m_u8Jitter = 0;
  std::int8_t m_i8SpinDirection = 0;
};

class CKQuadNodeFx : public CKNode3dFx {
  K_CLASS(CKQuadNodeFx, CKNode3dFx, kFamilyLogic, 94)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  // The square is never culled, white, additive.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  float GetSpinAngle() const { return m_fSpin; }

 private:
  CGeometry* FirstGeometry() const;

  CKQuadFxData* m_pData = nullptr;
  float m_fSpin = 0.0f;
};
