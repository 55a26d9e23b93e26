#pragma once
// The effects that switch the renderer's single full-screen passes on and
// off: the blur pass of the post-rendering effect, the level's screen
// distortion and the lens flare. Each pass shows one set of parameters at a
// time: a newer request takes it over, and a node whose parameters the pass
// no longer shows stops by itself without switching the pass off.
//
// The passes are the level's first objects of their types, looked up at
// each use. Main thread only.

#include <cstdint>
#include <vector>

#include "fx/fx_node.h"

class CBlurData;
class CDistortionScreenData;
class CLensFlareData;
class CSGMovable;
class CKBlurNodeFx;
class CKLensFlareNodeFx;

// ---------------------------------------------------------------- blur

class CKBlurFxData : public CKFxData {
  K_CLASS(CKBlurFxData, CKFxData, kFamilyLogic, 10)
 public:
  static constexpr std::uint16_t kMsgStart = 0x1B00;
  static constexpr std::uint16_t kMsgStop = 0x1B01;
  static constexpr std::uint16_t kMsgNothing = 0x1B03;
  static constexpr std::uint8_t kAnimated = 0x1;

  std::uint32_t GetNodeType() override;
  // Mode 0: the data head; the parameters (object reference); flags (u8);
  // key count n (u8); duration (f32); n keys (f32 time, f32 amount). Other
  // modes the head only. The held node is forgotten in every mode. 0
  // (logged) when cut short; an animated blur without a key is logged and
  // keeps its amount.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // The amount at `t`: the curve between its neighbouring keys, else the last key's amount.
  float EvaluateAmount(float t) const { return FxCurveValue(m_Keys, t); }
  bool IsAnimated() const { return (m_u8Flags & kAnimated) != 0 && !m_Keys.empty(); }
  CKBlurNodeFx* GetHeldNode() const { return m_pNode; }

  CBlurData* m_pParameters = nullptr;
  std::uint8_t m_u8Flags = 0;
  float m_fDuration = 0.0f;
  std::vector<CKFxCurveKey> m_Keys;

 private:
  CKBlurNodeFx* m_pNode = nullptr;
};

class CKBlurNodeFx : public CKNode3dFx {
  K_CLASS(CKBlurNodeFx, CKNode3dFx, kFamilyLogic, 12)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  float GetTimer() const { return m_fTimer; }

 private:
  float m_fTimer = 0.0f;
  CKBlurFxData* m_pData = nullptr;
};

// ---------------------------------------------------------------- distortion

class CKDistortionFxData : public CKFxData {
  K_CLASS(CKDistortionFxData, CKFxData, kFamilyLogic, 229)
 public:
  static constexpr std::uint16_t kMsgStart = 0x1B00;
  static constexpr std::uint16_t kMsgStopScreen = 0x1B03;

  std::uint32_t GetNodeType() override;
  // Mode 0: the data head, the screen parameters (object reference). 0
  // (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  CDistortionScreenData* m_pScreenData = nullptr;
};

class CKDistortionNodeFx : public CKNode3dFx {
  K_CLASS(CKDistortionNodeFx, CKNode3dFx, kFamilyLogic, 227)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // Only for the holder: the node and the screen distortion centre on `node`.
  void SetFocus(CSGMovable* node, const CKObject* owner);
  CSGMovable* GetFocus() const { return m_pFocus; }

 private:
  CKDistortionFxData* m_pData = nullptr;
  CSGMovable* m_pFocus = nullptr;
};

// ---------------------------------------------------------------- lens flare

class CKLensFlareFxData : public CKFxData {
  K_CLASS(CKLensFlareFxData, CKFxData, kFamilyLogic, 212)
 public:
  static constexpr std::uint16_t kMsgStart = 0x1B00;
  static constexpr std::uint16_t kMsgStop = 0x1B01;
  static constexpr std::uint16_t kMsgStartAt = 0x1B91;

  std::uint32_t GetNodeType() override;
  // Mode 0: the data head, the flare description (object reference). Other
  // modes the head only. The current node is forgotten. 0 (logged) when cut.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;
  // 0x1B91's payload is a placement object (docs/fx.md, message payloads):
  // its position becomes the flare's source before a node is taken.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  CKLensFlareNodeFx* GetCurrentNode() const { return m_pNode; }

  CLensFlareData* m_pDescription = nullptr;

 private:
  void ReleaseNode();
  void TakeNode();

  CKLensFlareNodeFx* m_pNode = nullptr;
};

class CKLensFlareNodeFx : public CKNode3dFx {
  K_CLASS(CKLensFlareNodeFx, CKNode3dFx, kFamilyLogic, 220)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

 private:
  CKLensFlareFxData* m_pData = nullptr;
};
