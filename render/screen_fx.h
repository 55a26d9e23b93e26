#pragma once
// Colour fades: CColorizedScreenFx fades the whole screen to a colour and,
// optionally, back, for flashes, fades to black and tints. It is a screen
// effect in behaviour (render/post_rendering_fx.h has their base and blend
// indices) but derives from CKRenderable directly: its 2D layers follow the
// 2D root, not the main scene. Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"
#include "render/renderable.h"

// A colour fade record: what CColorizedScreenFx::StartFromData starts.
// Load and Save record (mode 0): from colour (4 bytes RGBA), to colour,
// fade-in time (f32, s), return time (f32, s), blend index (u8), transition
// mode (u8), flags (u8: bits 0-1 the layer, bit 2 keep running while paused,
// bit 3 hold at the end). A blend index above 3 fails the load.
class CColorizedScreenData : public CKComponent {
  K_CLASS(CColorizedScreenData, CKComponent, kFamilyLogic, 68)
 public:
  enum : std::uint8_t { kFlagLayerBit0 = 0x1, kFlagLayerBit1 = 0x2, kFlagKeepRunning = 0x4, kFlagHold = 0x8 };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Bit 0 set: layer 0 (bit 1 clear) or 1; bit 0 clear: layer 2 or 3.
  std::uint32_t GetLayer() const;

  std::uint8_t m_FromColour[4] = {};
  std::uint8_t m_ToColour[4] = {};
  float m_fFadeInTime = 0.0f;
  float m_fReturnTime = 0.0f;
  std::uint8_t m_u8BlendIndex = 0;
  std::uint8_t m_u8TransitionMode = 0;
  std::uint8_t m_u8Flags = 0;
  // Cleared by a failed load: such a record starts nothing.
  std::uint8_t m_u8Valid = 1;
};

class CColorizedScreenFx : public CKRenderable {
  K_CLASS(CColorizedScreenFx, CKRenderable, kFamilyGraphics, 51)
 public:
  // Bits of the render flags.
  enum : std::uint32_t {
    kActive = 0x100,
    kHold = 0x200,
    kModeShift = 10,  // bits 10-11: 0 and 3 none, 1 to the target, 2 there and back
    kModeMask = 0xC00,
    kLayerShift = 12,  // bits 12-13: layer 0-3
    kLayerMask = 0x3000,
    kKeepRunning = 0x4000,  // runs while the clock is paused or stopped
  };

  // Reads the renderable's record only.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override { (void)stream; (void)mode; return 1; }
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Layers 0 and 1 always; 2 and 3 only in a frame that draws the 2D root.
  bool IsEnabled() override;
  void SetPassDepth(std::uint32_t kind) override;
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  void Draw(CKClock* clock) override;

  // Sets up a transition without switching the effect on: the caller sets
  // the active bit (SetActive) itself. A time of 0 or less reaches its
  // colour at once. A blend index above 3 is refused (logged; false) and
  // leaves the effect as it was.
  bool Start(const std::uint8_t* fromRgba, std::uint32_t blendIndex, std::uint32_t layer,
             std::uint32_t transitionMode, const std::uint8_t* toRgba, float fadeInTime, float returnTime);
  // Start from a record, with its keep-running and hold bits. A record whose
  // load failed starts nothing (false).
  bool StartFromData(CColorizedScreenData* data);
  void SetActive(bool on);
  bool IsActive() const { return (m_u32RenderFlags & kActive) != 0; }
  std::uint32_t GetLayer() const { return (m_u32RenderFlags & kLayerMask) >> kLayerShift; }
  std::uint32_t GetTransitionMode() const { return (m_u32RenderFlags & kModeMask) >> kModeShift; }
  const std::uint8_t* GetCurrentColour() const { return m_CurrentColour; }

  std::uint8_t m_FromColour[4] = {};
  std::uint8_t m_ToColour[4] = {};
  std::uint8_t m_TargetColour[4] = {};
  std::uint8_t m_CurrentColour[4] = {};
  float m_fSpeed = 0.0f;
  float m_afChannels[4] = {};
  std::uint32_t m_u32BlendIndex = 0;
  float m_fReturnSpeed = 0.0f;
  CColorizedScreenData* m_pData = nullptr;
  // Set once a there-and-back transition has turned back: with equal from
  // and to colours the colours alone cannot tell the two legs apart.
  std::uint8_t m_u8Returning = 0;
};
