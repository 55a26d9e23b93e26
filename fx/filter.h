#pragma once
// The screen filter: a coloured (optionally textured) quad over the whole
// screen whose colour moves from a start colour to a target colour at a
// fixed speed. A one-shot filter ends when it reaches its target; a held one
// stays until its data stops it or fades it out.
//
// CKFilterFxData takes the messages (0x1B00 start, 0x1B01 stop, 0x1B1E fade
// out over the f32 seconds the payload points to); CKFilterNode2dFx shows one
// filter on its 2D billboard in the back layer. Main thread only.

#include <cstdint>

#include "fx/colour_fade.h"
#include "fx/fx_node.h"

class CBillboard2d;
class CKFilterNode2dFx;
struct GfxTexture;

class CKFilterFxData : public CKFxData {
  K_CLASS(CKFilterFxData, CKFxData, kFamilyLogic, 104)
 public:
  static constexpr std::uint16_t kMsgStart = 0x1B00;
  static constexpr std::uint16_t kMsgStop = 0x1B01;
  static constexpr std::uint16_t kMsgFadeOut = 0x1B1E;
  static constexpr std::uint8_t kOneShot = 0x2;

  ~CKFilterFxData() override;
  std::uint32_t GetNodeType() override;
  // Mode 0: the data head; speed (f32); target colour, start colour (4 bytes
  // each, red first); texture by name (at most 31 characters read); a byte
  // whose bit 0 is the one-shot flag; quad mode (u8); the spare value (f32).
  // Other modes read nothing. 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Drops the texture reference.
  void ReleaseData() override;
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  bool IsOneShot() const { return (m_u8Flags & kOneShot) != 0; }
  CKFilterNode2dFx* GetHeldNode() const { return m_pHeld; }

  float m_fSpare = 0.0f;
  float m_fSpeed = 0.0f;
  GfxTexture* m_pTexture = nullptr;  // one reference held
  std::uint8_t m_au8Target[4] = {};
  std::uint8_t m_au8Start[4] = {};
  std::uint8_t m_u8QuadMode = 0;
  std::uint8_t m_u8Flags = 0;

 private:
  // After a fade-out the data keeps pointing at the node it released: a
  // later stop reaches it only while no other holder has taken it.
  CKFilterNode2dFx* m_pHeld = nullptr;
};

class CKFilterNode2dFx : public CKNode2dFx {
  K_CLASS(CKFilterNode2dFx, CKNode2dFx, kFamilyLogic, 103)
 public:
  std::int32_t Reset(std::uint32_t mode) override;
  void Start() override;
  void Stop() override;
  void Update(CKClock* frame) override;
  CKFxData* GetData() override { return m_pData; }
  void SetData(CKFxData* data) override;

  // Only for the holder: over `seconds` the alpha falls to 0 and the filter
  // stops; 0 or less stops it at once.
  void FadeOut(float seconds, const CKObject* owner);

  CBillboard2d* GetBillboard() const;
  const FxColourFade& GetFade() const { return m_Fade; }
  float GetFadeTime() const { return m_fFadeTime; }

 private:
  CKFilterFxData* m_pData = nullptr;
  FxColourFade m_Fade;
  float m_fSpeed = 0.0f;
  float m_fFadeTime = 0.0f;
  float m_fFadeRate = 0.0f;
};
