#pragma once
// Screen capture and the render-target pool.
//
// CKPBuffer is the level object that switches the machinery on: while at
// least one is loaded, a process-wide pool keeps a chain of four reduced
// copies of the frame (sized from the screen: level 0 is half the largest
// powers of two not above the screen's sides, each next level half the one
// before), up to four render targets that effects request, and the level's
// screen texture, whose raster is copy level 0. Once per frame, first in the
// late pass (16), the buffer copies the frame buffer into copy level 0; the
// post-rendering chain then draws through the pool's operations.
//
// The pool's rasters are built lazily by the first capture and rebuilt when
// the screen size changes; they go when the last buffer is released. Main
// thread only.
//
// CKDisplayBox is a shape class of level data with no behaviour of its own.

#include <cstdint>

#include "game/enemies/multi_geometry_basic.h"
#include "render/renderable.h"

struct GfxRaster;
struct GfxTexture;

// Raster create words of the pool: camera textures (copies, colour targets)
// and 8-bit textures (alpha targets).
inline constexpr std::int32_t kPoolCameraTextureFlags = 0x605;
inline constexpr std::int32_t kPoolAlphaTextureFlags = 0x2504;
inline constexpr std::uint32_t kPoolChainLevels = 4;
inline constexpr std::uint32_t kPoolTargetSlots = 4;
// The late pass the capture and the screen effects draw in.
inline constexpr std::uint32_t kLateRenderPass = 16;

class CKPBuffer : public CKRenderable {
  K_CLASS(CKPBuffer, CKRenderable, kFamilyGraphics, 13)
 public:
  // Releases this buffer's share of the pool, then its light set.
  void ReleaseData() override;
  // Mode 0: joins the saving manager's save list. Answers 1.
  std::int32_t Reset(std::uint32_t mode) override;
  // Record (mode 0): the renderable head, then the screen texture by name
  // (one reference held by the pool), and the buffer joins the pool. Answers
  // 1; 0 (logged, pool not joined) when the record is cut off.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Queues the buffer in the late pass once per frame stamp; every call
  // counts one more reader of the capture.
  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
              float distanceSq) override;
  // The capture, only with the graphics render-target option.
  void Draw(CKClock* clock) override;
  // False: the renderer never ticks or updates it through its list; the
  // post-rendering effect calls its Update.
  bool IsEnabled() override { return false; }
  // 10000 in sorted passes, so it is the first object of the late pass.
  void SetPassDepth(std::uint32_t kind) override;

  std::uint16_t GetFrameStamp() const { return m_u16FrameStamp; }

  // Pool operations.
  static void AddPoolUser();
  // One user less (never below 0); the last one empties the pool.
  static void ReleasePool();
  // Appends a target slot of the size of the chain level (-1: 8 x 8) in the
  // alpha format (1: 8-bit texture, else a camera texture); answers its
  // index, or -1 (logged) when four slots are taken or the level is outside
  // -1..3.
  static std::int32_t RequestRenderTarget(std::int32_t level, std::uint8_t alphaFormat);
  // Rebuilds what the screen size and the slot marks ask for; answers the
  // extra copy raster (never made: always null).
  static GfxRaster* UpdateTargets();
  // The main camera's whole frame buffer into the raster.
  static void CopyFrameBuffer(GfxRaster* raster);
  // The raster's rectangle inside its parent, as fractions of the parent;
  // 0, 1, 0, 1 for no raster or a whole raster.
  static void GetSubRasterUV(const GfxRaster* raster, float* left, float* right, float* top, float* bottom);
  // One textured quad over the current camera's frame buffer; colour is
  // red, green, blue, alpha. The caller pushes and pops the render states.
  static void DrawRasterQuad(GfxRaster* raster, std::uint32_t sourceBlend, std::uint32_t destinationBlend,
                             const std::uint8_t* colour, bool filtered);
  // Copies 1..n: each target a four-tap reduction of the one before (the
  // first of the source).
  static void BuildReducedCopies(GfxRaster* source, GfxRaster* const* targets, std::uint32_t unused,
                                 std::uint32_t count);
  // The source into the target: an opaque copy whose centre (fractions of
  // the target) carries the centre alpha, then, for more than one layer, n
  // layers of growing zoom (insets in source texels) and falling alpha.
  static void DrawZoomBlur(GfxRaster* source, GfxRaster* target, std::uint32_t layers, float centreX,
                           float centreY, float inset, float insetStep, float layerAlpha, float centreAlpha);

  // Pool state.
  static std::uint32_t GetPoolUsers();
  // Copy level 0 (the screen copy materials sample); null when none.
  static GfxRaster* GetScreenCopy();
  // Chain level 0..3; null when none or out of range.
  static GfxRaster* GetCopyLevel(std::uint32_t level);
  static GfxRaster* GetExtraCopy();
  static GfxTexture* GetScreenTexture();
  // The slot's raster; null for a slot not in use or not built.
  static GfxRaster* GetTargetRaster(std::int32_t slot);
  static std::uint32_t GetTargetCount();
  // Users of a slot, counted by the effects while they draw into it.
  static void AddTargetUser(std::int32_t slot);
  static void ReleaseTargetUser(std::int32_t slot);
  static std::uint32_t GetTargetUsers(std::int32_t slot);
  static void GetCachedScreenSize(std::int32_t* width, std::int32_t* height);
  static std::uint16_t GetCaptureStamp();
  static std::uint16_t GetCaptureReaders();
  // An effect has used the capture: one reader less, never below 0.
  static void UseCapture();

 private:
  std::uint16_t m_u16FrameStamp = 0;
};

class CKDisplayBox : public CMultiGeometryBasic {
  K_CLASS(CKDisplayBox, CMultiGeometryBasic, kFamilyLogic, 385)
};
