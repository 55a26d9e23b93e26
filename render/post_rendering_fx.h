#pragma once
// Screen effects and the post-rendering chain.
//
// CKScreenFx is the abstract base of the renderables that draw over the
// finished 3D picture (post-rendering, distortion, lens flares). They queue
// themselves in the late pass (16) or the overlay passes and are neither
// updated nor drawn in a frame whose main scene the renderer skipped.
//
// CPostRenderingFx is a level's post-processing chain: while blur or HDR is
// switched on (by the visual-effects nodes, which hand over a CBlurData or
// CHDRData record and set flag bit 8 or 9), or its overlay effect is active,
// it keeps the screen capture (CKPBuffer) updated, builds the reduced
// copies, runs a zoom blur (following the camera's motion in mode 1) and a
// bright-pass HDR image through two pool targets, and composes them over the
// frame with the overlay drawn between the two. Main thread only.
//
// Blend index (records below): 0 opaque (one, zero), 1 alpha blend (source
// alpha, inverse source alpha), 2 additive (source alpha, one), 3 darken
// (zero, inverse source colour).

#include <cstdint>

#include "core/objects/object.h"
#include "core/objects/updatable.h"
#include "render/renderable.h"

class CKPBuffer;

// Bits of the screen effects' render flags.
inline constexpr std::uint32_t kScreenFxActive = 0x100;   // the overlay's active bit; post-rendering: blur on
inline constexpr std::uint32_t kPostRenderingHdr = 0x200;  // HDR on
inline constexpr std::uint32_t kPostRenderingKeepUpdating = 0x400;
// Blend indices run 0..3.
inline constexpr std::uint32_t kScreenFxBlendIndices = 4;
// Source and destination engine blend factors of a blend index (0..3).
void ScreenFxBlendFactors(std::uint32_t blendIndex, std::uint32_t* source, std::uint32_t* destination);

class CKScreenFx : public CKRenderable {
  K_KIND(CKScreenFx, CKRenderable, MakeTypeId(kFamilyGraphics, 43))
 public:
  // Mode 0: joins the saving manager's save list. Answers 1.
  std::int32_t Reset(std::uint32_t mode) override;
  // False when the renderer skipped the main scene this frame.
  bool IsEnabled() override;
  void SetPassDepth(std::uint32_t kind) override {
    (void)kind;
    m_fPassDepth = 0.0f;
  }
  // The screen effects' own slot: empty in every class.
  virtual void ScreenFxSlot() {}
};

// Zoom-blur settings handed to the post-rendering effect by a blur node.
class CBlurData : public CKObject {
  K_CLASS(CBlurData, CKObject, kFamilyGraphics, 10)
 public:
  // Record (mode 0), in this order: blend index (u32), mode (u8), centre
  // shift, forward factor, turn factor, forward divisor, alpha, inset, inset
  // step, layer alpha, centre alpha (f32 each), layer count (u8), colour
  // (red, green, blue, alpha). Answers 1; a blend index above 3 is refused
  // (logged; the record loads but the blur is not composed), a record cut
  // off answers 0 (logged).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  const std::uint8_t* GetColour() const { return m_au8Colour; }
  bool IsUsable() const { return m_u32BlendIndex < kScreenFxBlendIndices; }

  std::uint32_t m_u32BlendIndex = 0;
  std::uint8_t m_u8Mode = 0;  // 1: camera-motion blur
  float m_fCentreShift = 0.0f;
  float m_fForwardFactor = 0.0f;
  float m_fTurnFactor = 0.0f;
  float m_fForwardDivisor = 1.0f;
  float m_fAlpha = 0.0f;
  float m_fInset = 0.0f;
  float m_fInsetStep = 0.0f;
  float m_fLayerAlpha = 0.0f;
  float m_fCentreAlpha = 0.0f;
  std::uint8_t m_u8LayerCount = 0;
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};
};

// Bright-pass settings handed to the post-rendering effect by an HDR node.
class CHDRData : public CKComponent {
  K_CLASS(CHDRData, CKComponent, kFamilyGraphics, 21)
 public:
  // Record (mode 0): alpha (f32), blend index (u32), colour (red, green,
  // blue, alpha), mode (u8). Answers 1; a blend index above 3 is refused
  // (logged; the image is not composed), a record cut off answers 0.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  const std::uint8_t* GetColour() const { return m_au8Colour; }
  bool IsUsable() const { return m_u32BlendIndex < kScreenFxBlendIndices; }

  float m_fAlpha = 0.0f;
  std::uint32_t m_u32BlendIndex = 0;
  std::uint8_t m_au8Colour[4] = {255, 255, 255, 255};
  std::uint8_t m_u8Mode = 0;  // 1: the reduced copy is multiplied by itself first
};

class CPostRenderingFx : public CKScreenFx {
  K_CLASS(CPostRenderingFx, CKScreenFx, kFamilyGraphics, 14)
 public:
  // The reduced copy the HDR image comes from, whatever the data says.
  static constexpr std::uint32_t kHdrLevel = 3;

  // Mode 0: joins the save list and resets the capture object. Answers 1.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  // Record (mode 0): the renderable head, capture reference, overlay
  // reference, blur level (u32; above 3 refused, logged: no blur), HDR level
  // (u32, replaced by 3). Every mode clears the active data. Answers 1; 0
  // (logged) when the record is cut off.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: requests the blur and HDR targets, zeroes the previous camera
  // and registers the capture object with the renderer. Answers 1.
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  // Only with the graphics render-target option.
  void Draw(CKClock* clock) override;

  // What the effect nodes do: hand over the data and set or clear the flag.
  void SetBlur(CBlurData* blur);
  void SetHdr(CHDRData* hdr);

  // The references as the checks in Update and Draw see them: the capture
  // only when it is a CKPBuffer, the overlay only when it is a renderable.
  CKPBuffer* GetCapture() const;
  CKRenderable* GetOverlay() const;
  std::int32_t GetBlurTarget() const { return m_i32BlurTarget; }
  std::int32_t GetHdrTarget() const { return m_i32HdrTarget; }
  std::uint32_t GetBlurLevel() const { return m_u32BlurLevel; }
  std::uint32_t GetHdrLevel() const { return m_u32HdrLevel; }
  // The last blur's centre and strength (fractions of the screen; 0..1).
  float GetBlurCentreX() const { return m_fLastCentreX; }
  float GetBlurCentreY() const { return m_fLastCentreY; }
  float GetBlurStrength() const { return m_fLastStrength; }
  float GetLastInsetStep() const { return m_fLastInsetStep; }
  // The chain depth the last Draw built (0: none).
  std::uint32_t GetLastChainDepth() const { return m_u32LastChainDepth; }

  CKBase* m_pOverlay = nullptr;
  CKBase* m_pCapture = nullptr;
  CBlurData* m_pActiveBlur = nullptr;
  std::uint32_t m_u32BlurLevel = 0;
  std::int32_t m_i32BlurTarget = -1;
  float m_afPreviousPosition[3] = {};
  float m_afPreviousAt[3] = {};
  CHDRData* m_pActiveHdr = nullptr;
  std::uint32_t m_u32HdrLevel = kHdrLevel;
  std::int32_t m_i32HdrTarget = -1;

 private:
  // The blur step of Draw: centre, strength and the zoom blur itself.
  void DrawBlur(CKClock* clock);
  void StoreCamera();

  bool m_bBlurRefused = false;
  float m_fLastCentreX = 0.5f;
  float m_fLastCentreY = 0.5f;
  float m_fLastStrength = 0.0f;
  float m_fLastInsetStep = 0.0f;
  std::uint32_t m_u32LastChainDepth = 0;
};
