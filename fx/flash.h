#pragma once
// The 2D flash: a picture over the 3D view that fades in, holds and fades
// out while it moves, turns and changes size.
//
// CKFlashFxData describes one kind of flash and starts it on 0x1B00;
// CKFlashNode2dFx plays it on its 2D billboard in the back layer. Each of
// the three phases (0 fade-in, 1 hold, 2 fade-out) exists when its time is
// above 0; the masks say in which phases the rotation, size and position
// move (bit n for phase n). Main thread only.

#include <cstdint>

#include "fx/colour_fade.h"
#include "fx/fx_node.h"

class CBillboard2d;
struct GfxTexture;

class CKFlashFxData : public CKFxData {
  K_CLASS(CKFlashFxData, CKFxData, kFamilyLogic, 92)
 public:
  static constexpr std::uint16_t kMsgStart = 0x1B00;

  ~CKFlashFxData() override;
  std::uint32_t GetNodeType() override;
  // Mode 0 only (nothing at all in other modes): the data head; fade-in,
  // fade-in speed, hold time, fade-out, fade-out speed (f32); start size,
  // target size, start position, target position, size rates (2 x f32
  // each); texture by name; colour (4 bytes); quad mode (u8); position
  // speed, rotation speed, start rotation, spare (f32); rotation, size and
  // position masks (u8); position jitter (2 x f32). 0 (logged) when cut.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  GfxTexture* m_pTexture = nullptr;  // one reference held
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};
  std::uint8_t m_u8RotationMask = 0;
  std::uint8_t m_u8SizeMask = 0;
  std::uint8_t m_u8PositionMask = 0;
  std::uint8_t m_u8QuadMode = 0;
  float m_afStartPosition[2] = {0.5f, 0.5f};
  float m_afTargetPosition[2] = {0.5f, 0.5f};
  float m_afJitter[2] = {};
  float m_fPositionSpeed = 0.0f;
  float m_fRotationSpeed = 0.0f;
  float m_afStartSize[2] = {};
  float m_afTargetSize[2] = {};
  float m_afSizeRates[2] = {};
  float m_fStartRotation = 0.0f;
  float m_fSpare = 0.0f;
  float m_fFadeIn = 0.0f;
  float m_fFadeInSpeed = 0.0f;
  float m_fHoldTime = 0.0f;
  float m_fFadeOut = 0.0f;
  float m_fFadeOutSpeed = 0.0f;
};

class CKFlashNode2dFx : public CKNode2dFx {
  K_CLASS(CKFlashNode2dFx, CKNode2dFx, kFamilyLogic, 87)
 public:
  static constexpr std::uint8_t kNoPhase = 255;
  static constexpr std::uint8_t kPhaseCount = 3;

  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  CBillboard2d* GetBillboard() const;
  std::uint8_t GetPhase() const { return m_u8Phase; }
  const float* GetSize() const { return m_afSize; }
  const float* GetPosition() const { return m_afPosition; }
  const float* GetTargetPosition() const { return m_afTargetPosition; }
  float GetRotation() const { return m_fRotation; }
  const FxColourFade& GetFade() const { return m_Fade; }

 private:
  void Enter(std::uint8_t phase);
  // The phase's frame: answers the phase to go on with.
  std::uint8_t RunPhase(float dt);
  void ShowColour(const std::uint8_t* colour);
  void Motion(std::uint8_t phaseBit, float dt);
  // The phase after `phase` that exists, or none (the flash then stops).
  std::uint8_t NextAfter(std::uint8_t phase);

  float m_afSize[2] = {};
  float m_afPosition[2] = {};
  float m_fHoldTimer = 0.0f;
  float m_fRotation = 0.0f;
  float m_afTargetPosition[2] = {};
  CKFlashFxData* m_pData = nullptr;
  FxColourFade m_Fade;
  float m_fFadeSpeed = 0.0f;
  std::uint8_t m_u8Phase = kNoPhase;
  std::uint8_t m_u8PhaseCount = kNoPhase;
};
