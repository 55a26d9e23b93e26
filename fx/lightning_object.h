#pragma once
// The lightning object: an animated bolt model stretched between two points,
// or hanging from one along the camera's up axis, for a fixed time.
//
// CKLightningObjectFxData holds the bolt's size, time and colour; its owner
// fills in the end points and the option bits before it requests a node (the
// lightning cinematic bloc embeds one). A pooled CKLightningObjectNodeFx plays
// the bolt on an animated scene node.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "fx/fx_node.h"

class CAnimationDictionary;
class CNode;

class CKLightningObjectFxData : public CKFxData {
  K_CLASS(CKLightningObjectFxData, CKFxData, kFamilyLogic, 102)
 public:
  static constexpr std::uint8_t kRandomStart = 0x01;   // from the level
  static constexpr std::uint8_t kTwoPoints = 0x02;     // set by the owner
  static constexpr std::uint8_t kRandomOffset = 0x04;  // set by the owner
  static constexpr std::uint8_t kPaintColour = 0x08;   // set by the owner

  std::uint32_t GetNodeType() override;
  // Mode 0 only (nothing at all in other modes): the data head; f32
  // duration, width, length; u8 (bit 0: random animation start, the other
  // option bits kept); f32 animation speed; u32 vertex colour. 0 (logged)
  // when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;

  float m_fAnimationSpeed = 1.0f;
  float m_fDuration = 0.0f;
  float m_fWidth = 1.0f;
  float m_fLength = 1.0f;  // the end points' distance once they are given
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEnd{0.0f, 0.0f, 0.0f};
  CKVector3 m_vJitter{0.0f, 0.0f, 0.0f};  // direction of the end points' random offset
  std::uint32_t m_u32Colour = 0xFFFFFFFFu;  // red, green, blue, alpha bytes
  float m_fJitterRange = 0.0f;
  std::uint8_t m_u8Options = 0;
};

class CKLightningObjectNodeFx : public CKNode3dFx {
  K_CLASS(CKLightningObjectNodeFx, CKNode3dFx, kFamilyLogic, 101)
 public:
  // The base's scene object; mode 0: the animation set (an animation
  // dictionary; anything else is kept null, logged). 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  // The bolt blends additively and plays its first animation. Without a
  // scene node the animation set (the level's) is only forgotten.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;

  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  const CKVector3& GetStartPoint() const { return m_vStart; }
  const CKVector3& GetEndPoint() const { return m_vEnd; }
  float GetStartFactor() const { return m_fStartFactor; }
  float GetEndFactor() const { return m_fEndFactor; }
  float GetElapsed() const { return m_fElapsed; }
  CAnimationDictionary* GetAnimationSet() const { return m_pAnimations; }
  void SetAnimationSet(CAnimationDictionary* set) { m_pAnimations = set; }

 private:
  CNode* SceneNode() const;
  void PlayBolt(float startTime);
  void PaintBolt(std::uint32_t rgba);

  float m_fElapsed = 0.0f;
  CKLightningObjectFxData* m_pData = nullptr;
  CAnimationDictionary* m_pAnimations = nullptr;  // the level's
  CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
  CKVector3 m_vEnd{0.0f, 0.0f, 0.0f};
  float m_fStartFactor = 0.0f;
  float m_fEndFactor = 0.0f;
};
