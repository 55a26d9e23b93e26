/*
 * Keeps one pool of frame copies and effect targets shared by the buffers of a level, and draws
 * with them. Load joins the pool and hands it the screen texture; Update queues the buffer in the
 * late pass, whose Draw brings the targets up to the screen size and copies the frame into the
 * largest copy, which the texture then shows. Effects ask for a slot, get its raster after the
 * next UpdateTargets, and fill or show it with the quad, reduction and zoom-blur draws. The last
 * release frees it all, after the texture has its own raster back.
 */
#include "render/pbuffer.h"

#include <algorithm>
#include <array>
#include <bit>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr const char* kPoolLog = "render";

// Engine blend factors and state values used below.
constexpr std::uint32_t kBlendZero = 1;
constexpr std::uint32_t kBlendOne = 2;
constexpr std::uint32_t kBlendSrcAlpha = 5;
constexpr std::uint32_t kBlendInvSrcAlpha = 6;
constexpr std::uint32_t kCullNone = 1;
constexpr std::uint32_t kAddressClamp = 3;
constexpr std::uint32_t kAlphaTestAlways = 8;
constexpr std::uint32_t kPoolFilterNearest = 1;
constexpr std::uint32_t kPoolFilterLinear = 2;
constexpr std::uint32_t kShadeFlat = 1;
constexpr std::uint32_t kShadeGouraud = 2;
// Zoom-blur layers: the layer count is a byte.
constexpr std::uint32_t kMaxZoomLayers = 255;

// A target an effect has asked for; its index is the handle the effect keeps. Slots are not handed
// back one by one: they all go when the last pool user leaves.
struct TargetSlot {
  GfxRaster* m_pRaster = nullptr;
  std::int32_t m_i32Level = -1;  // copy-chain level whose size it takes; -1: 8 x 8
  // Bookkeeping for the effects: reaching 0 does not free the raster.
  std::uint32_t m_u32Users = 0;
  std::uint8_t m_u8AlphaFormat = 0;  // 1: 8-bit texture
  // Set by a request or a change of screen size and cleared by UpdateTargets, even when no raster
  // could be made.
  std::uint8_t m_u8NeedsRebuild = 0;
};

// Owns the rasters of the chain and the slots. The screen texture's own raster is merely
// remembered, not owned.
struct RenderTargetPool {
  std::uint32_t m_u32Users = 0;
  // -1 matches no real size, not even the 0 used when there is no frame, so the next UpdateTargets
  // builds everything.
  std::int32_t m_i32CachedWidth = -1;
  std::int32_t m_i32CachedHeight = -1;
  // Level 0 is the largest copy and each further level halves both sides; a level too small for
  // the screen is null.
  GfxRaster* m_apChain[kPoolChainLevels] = {};
  GfxRaster* m_pExtraCopy = nullptr;   // made by no operation; destroyed on rebuild
  GfxRaster* m_pSecondCopy = nullptr;  // likewise
  GfxTexture* m_pScreenTexture = nullptr;  // one reference held
  // The screen texture's own raster, put back when the pool lets the texture
  // go, so that its owner destroys it and the copy is destroyed only once.
  GfxRaster* m_pScreenOwnRaster = nullptr;
  TargetSlot m_aSlots[kPoolTargetSlots];
  std::uint32_t m_u32SlotCount = 0;
  // Set when some slot is waiting for its raster, so that UpdateTargets can pass over the slots in
  // ordinary frames.
  std::uint8_t m_u8Rebuild = 0;
  std::uint16_t m_u16CaptureStamp = 0;
  // Raised by each Update of a buffer and lowered by UseCapture.
  std::uint16_t m_u16CaptureReaders = 0;
};

RenderTargetPool g_Pool;

// Takes the pointer by reference and clears it, so destroying the same entry twice does nothing.
void DestroyRaster(GfxRaster*& raster) {
  if (raster != nullptr) GfxRasterDestroy(raster);
  raster = nullptr;
}

// The screen texture shows the copy (or its own raster without one).
void ShowCopyOnScreenTexture(GfxRaster* copy) {
  GfxTexture* texture = g_Pool.m_pScreenTexture;
  if (texture == nullptr) return;
  GfxRaster* shown = copy != nullptr ? copy : g_Pool.m_pScreenOwnRaster;
  // Avoids detaching and attaching again when the texture already shows the right raster.
  if (GfxTextureGetRaster(texture) == shown) return;
  GfxTextureSetRaster(texture, nullptr);
  if (shown != nullptr) GfxTextureSetRaster(texture, shown);
}

// Gives the screen texture its own raster back and drops the pool's reference.
void LetScreenTextureGo() {
  if (g_Pool.m_pScreenTexture == nullptr) return;
  // Must precede the release: the texture may be destroyed by it and must not take the pool's copy
  // along.
  ShowCopyOnScreenTexture(nullptr);
  GfxTextureRelease(g_Pool.m_pScreenTexture);
  g_Pool.m_pScreenTexture = nullptr;
  g_Pool.m_pScreenOwnRaster = nullptr;
}

// Null without a renderer or viewport; UpdateTargets and CopyFrameBuffer then act as if there were
// no frame.
GfxCamera* MainCamera() {
  CRenderer* renderer = GetRenderer();
  return renderer != nullptr && renderer->GetViewport() != nullptr ? renderer->GetViewport()->GetMainCamera()
                                                                   : nullptr;
}

GfxCamera* OverlayCamera() {
  CRenderer* renderer = GetRenderer();
  return renderer != nullptr && renderer->GetViewport() != nullptr ? renderer->GetViewport()->Get2DCamera()
                                                                   : nullptr;
}

GfxCamera* CurrentCamera() {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  return globals != nullptr ? globals->m_pCurrentCamera : nullptr;
}

float NearDepth() {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  return globals != nullptr ? globals->m_Device.m_fZBufferNear : 0.0f;
}

// Goes through the device's own state function, which takes the raster pointer as an integer
// value.
void SetTextureRaster(GfxRaster* raster) {
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  if (globals != nullptr && globals->m_Device.m_pfnSetRenderState != nullptr)
    globals->m_Device.m_pfnSetRenderState(kGfxRenderStateTextureRaster, reinterpret_cast<std::intptr_t>(raster));
}

// The blend switch is set in two places, the vertex-alpha state and the cached device state, and
// both must agree.
void SetBlend(std::uint32_t source, std::uint32_t destination, bool alpha) {
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, alpha ? 1 : 0);
  GfxD3D9SetAlphaBlendEnable(alpha ? 1 : 0);
  RenderPassSetState(kGfxRenderStateSrcBlend, source);
  RenderPassSetState(kGfxRenderStateDestBlend, destination);
}

// States every full-target draw of the pool shares.
void SetBaseStates(std::uint32_t filter, std::uint32_t shade) {
  // With depth test and depth writes off, the quads cover the target whatever was drawn before and
  // leave no depth behind. Clamped addressing matters because the draws below shift their
  // coordinates slightly past 0..1.
  RenderPassSetState(kGfxRenderStateZTestEnable, 0);
  RenderPassSetState(kGfxRenderStateZWriteEnable, 0);
  RenderPassSetState(kGfxRenderStateFogEnable, 0);
  RenderPassSetState(kGfxRenderStateCullMode, kCullNone);
  RenderPassSetState(kGfxRenderStateTextureFilter, filter);
  RenderPassSetState(kGfxRenderStateTextureAddress, kAddressClamp);
  RenderPassSetState(kGfxRenderStateAlphaTestFunction, kAlphaTestAlways);
  RenderPassSetState(kGfxRenderStateShadeMode, shade);
}

// Turns bytes in the order red, green, blue, alpha into ARGB: 10 20 30 FF (hex) becomes
// 0xFF102030.
std::uint32_t PoolArgb(const std::uint8_t* rgba) {
  return (std::uint32_t(rgba[3]) << 24) | (std::uint32_t(rgba[0]) << 16) | (std::uint32_t(rgba[1]) << 8) | rgba[2];
}

GfxIm2DVertex Vertex(float x, float y, float z, float recipW, std::uint32_t argb, float u, float v) {
  return GfxIm2DVertex{x, y, z, recipW, argb, u, v};
}

// Four corners of a w x h target in the strip order the pool draws quads
// with (indices 1, 0, 2, 3): top left, top right, bottom right, bottom left.
void QuadCorners(GfxIm2DVertex* out, float w, float h, float z, float recipW, std::uint32_t argb, float u0,
                 float v0, float u1, float v1) {
  out[0] = Vertex(0.0f, 0.0f, z, recipW, argb, u0, v0);
  out[1] = Vertex(w, 0.0f, z, recipW, argb, u1, v0);
  out[2] = Vertex(w, h, z, recipW, argb, u1, v1);
  out[3] = Vertex(0.0f, h, z, recipW, argb, u0, v1);
}

// Points the 2D camera at a target without a depth raster and begins its
// update; EndOnTarget gives the camera its own rasters back.
struct OverlayOnTarget {
  // What BeginOnTarget swapped out. A null frame means the camera was left alone; m_bBegun tells
  // whether an update was opened and so has to be closed.
  GfxCamera* m_pCamera = nullptr;
  GfxRaster* m_pFrame = nullptr;
  GfxRaster* m_pDepth = nullptr;
  bool m_bBegun = false;
};

OverlayOnTarget BeginOnTarget(GfxRaster* target) {
  OverlayOnTarget on;
  on.m_pCamera = OverlayCamera();
  if (on.m_pCamera == nullptr || target == nullptr) return on;
  on.m_pFrame = on.m_pCamera->m_pFrameBuffer;
  on.m_pDepth = on.m_pCamera->m_pZBuffer;
  on.m_pCamera->m_pFrameBuffer = target;
  on.m_pCamera->m_pZBuffer = nullptr;
  // A refused update still leaves the camera pointing at the target, so callers must call
  // EndOnTarget in that case too.
  on.m_bBegun = GfxCameraBeginUpdate(on.m_pCamera) != nullptr;
  return on;
}

void EndOnTarget(const OverlayOnTarget& on) {
  if (on.m_pCamera == nullptr || on.m_pFrame == nullptr) return;
  // The update has to end while the camera still points at the target; the camera's own rasters
  // come back after that.
  if (on.m_bBegun) GfxCameraEndUpdate(on.m_pCamera);
  on.m_pCamera->m_pFrameBuffer = on.m_pFrame;
  on.m_pCamera->m_pZBuffer = on.m_pDepth;
}

// A near plane of 0.5 gives 2. Without a camera, or with a near plane of 0, it falls back to 1
// instead of dividing by zero.
float OverlayRecipW(const GfxCamera* camera) {
  return camera != nullptr && camera->m_fNearPlane != 0.0f ? 1.0f / camera->m_fNearPlane : 1.0f;
}

}  // namespace

// ---------------------------------------------------------------------------
// The level object

void CKPBuffer::ReleaseData() {
  // Only a buffer that joined gives its share back, once.
  if (m_u8InPool) ReleasePool();
  // Cleared so that a second ReleaseData does not take away another buffer's share.
  m_u8InPool = 0;
  m_pLightSet = nullptr;
}

std::int32_t CKPBuffer::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && g_pYellowPages != nullptr && g_pYellowPages->m_pSavingManager != nullptr)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return 1;
}

// Only level mode goes on to the screen texture and the pool. A record that breaks off before the
// texture fails the load before the buffer has joined, so there is no share to give back.
std::int32_t CKPBuffer::Load(CKStream* stream, std::uint32_t mode) {
  m_u16FrameStamp = 0;
  if (LoadBase(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  GfxTexture* texture = nullptr;
  if (stream->ReadTextureRef(&texture, true) <= 0) {
    PC_LOG(Warn, kPoolLog, "screen capture: record cut off before its screen texture at offset %d", stream->Tell());
    return 0;
  }
  // One buffer per level names the texture; a second one replaces the first
  // rather than leaking its reference (a name not found changes nothing).
  if (texture != nullptr) {
    if (g_Pool.m_pScreenTexture == texture) {
      GfxTextureRelease(texture);  // the same texture: the pool keeps one reference
    } else {
      LetScreenTextureGo();
      // The pool takes over the reference the read returned.
      g_Pool.m_pScreenTexture = texture;
      // Has to be read before the call below puts the copy in its place; afterwards the texture
      // could no longer tell which raster was its own.
      g_Pool.m_pScreenOwnRaster = GfxTextureGetRaster(texture);
    }
    // Before the first UpdateTargets there is no copy, and the texture goes on showing its own
    // raster.
    ShowCopyOnScreenTexture(g_Pool.m_apChain[0]);
  }
  // Loading the same buffer again must not count it twice, because ReleaseData gives back a single
  // share.
  if (!m_u8InPool) AddPoolUser();
  m_u8InPool = 1;
  return 1;
}

// Several calls in one frame queue the buffer once, guarded by the frame stamp, yet each call
// counts as a reader.
void CKPBuffer::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                       float distanceSq) {
  (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  const std::uint16_t stamp = GetRenderFrameStamp();
  if (m_u16FrameStamp != stamp) {
    m_u16FrameStamp = stamp;
    if (passes != nullptr && passes[kLateRenderPass] != nullptr) passes[kLateRenderPass]->Add(this);
  }
  // Stops at 65535 instead of wrapping round to 0.
  if (g_Pool.m_u16CaptureReaders < 0xFFFF) ++g_Pool.m_u16CaptureReaders;
}

// Makes the capture when the stretch-filter option is on; without it the copy and the capture
// stamp stay as they were.
void CKPBuffer::Draw(CKClock* clock) {
  (void)clock;
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  if (graphic == nullptr || !(graphic->GetOptions() & kGraphicOptionStretchFilter)) return;
  CRenderer* renderer = GetRenderer();
  if (renderer != nullptr) renderer->PushRenderStates();
  GfxCamera* camera = CurrentCamera();
  // The running camera update is closed while rasters are created and the frame is copied, then
  // opened again so that the rest of the pass can go on drawing.
  if (camera != nullptr) GfxCameraEndUpdate(camera);
  // Comes before the copy: until it has run, the chain may be empty or still sized for an earlier
  // screen.
  UpdateTargets();
  // Records the frame of the attempt; the copy itself is skipped if there is no raster or no
  // frame.
  g_Pool.m_u16CaptureStamp = GetRenderFrameStamp();
  CopyFrameBuffer(g_Pool.m_apChain[0]);
  if (camera != nullptr) GfxCameraBeginUpdate(camera);
  if (renderer != nullptr) renderer->PopRenderStates();
}

void CKPBuffer::SetPassDepth(std::uint32_t kind) { m_fPassDepth = kind == 1 ? 10000.0f : 0.0f; }

// ---------------------------------------------------------------------------
// The pool

void CKPBuffer::AddPoolUser() {
  // The first user forgets any earlier screen size, which forces a full build at the next
  // UpdateTargets.
  if (g_Pool.m_u32Users == 0) {
    g_Pool.m_i32CachedWidth = -1;
    g_Pool.m_i32CachedHeight = -1;
  }
  ++g_Pool.m_u32Users;
}

void CKPBuffer::ReleasePool() {
  // A release without a matching user is ignored, so the count cannot wrap below 0.
  if (g_Pool.m_u32Users == 0) return;
  if (--g_Pool.m_u32Users != 0) return;
  // The chain owns the raster the texture shows: take it away first so that
  // the texture's last release does not destroy it too.
  LetScreenTextureGo();
  for (GfxRaster*& raster : g_Pool.m_apChain) DestroyRaster(raster);
  // Rasters go first: resetting the slots on the next line would lose the pointers.
  for (std::uint32_t i = 0; i < g_Pool.m_u32SlotCount; ++i) DestroyRaster(g_Pool.m_aSlots[i].m_pRaster);
  for (TargetSlot& slot : g_Pool.m_aSlots) slot = TargetSlot{};
  g_Pool.m_u32SlotCount = 0;
  g_Pool.m_u8Rebuild = 0;
  DestroyRaster(g_Pool.m_pExtraCopy);
  DestroyRaster(g_Pool.m_pSecondCopy);
  g_Pool.m_i32CachedWidth = -1;
  g_Pool.m_i32CachedHeight = -1;
  g_Pool.m_u16CaptureReaders = 0;
}

// Reserves a slot and returns its index, or -1 when the level is out of range or the slots are
// used up. No raster is made here, so GetTargetRaster gives null for the slot until UpdateTargets
// has run.
std::int32_t CKPBuffer::RequestRenderTarget(std::int32_t level, std::uint8_t alphaFormat) {
  if (level < -1 || level >= static_cast<std::int32_t>(kPoolChainLevels)) {
    PC_LOG(Warn, kPoolLog, "render-target pool: level %d refused (-1..3)", level);
    return -1;
  }
  if (g_Pool.m_u32SlotCount >= kPoolTargetSlots) {
    PC_LOG(Warn, kPoolLog, "render-target pool: all %u target slots taken; the effect runs without one",
           kPoolTargetSlots);
    return -1;
  }
  TargetSlot& slot = g_Pool.m_aSlots[g_Pool.m_u32SlotCount];
  slot = TargetSlot{};
  slot.m_i32Level = level;
  slot.m_u8AlphaFormat = alphaFormat;
  slot.m_u8NeedsRebuild = 1;
  g_Pool.m_u8Rebuild = 1;
  // The index is returned before the count goes up: the first request gets 0.
  return static_cast<std::int32_t>(g_Pool.m_u32SlotCount++);
}

// Works in two stages. A changed frame size throws away the chain and all slot rasters and builds
// the chain anew; then the slots marked for rebuilding get theirs. With an unchanged size and no
// new request it creates nothing.
GfxRaster* CKPBuffer::UpdateTargets() {
  const GfxCamera* main = MainCamera();
  const GfxRaster* frame = main != nullptr ? main->m_pFrameBuffer : nullptr;
  // No camera or no frame counts as 0 x 0, which leaves the chain empty.
  const std::int32_t w = frame != nullptr ? frame->m_i32Width : 0;
  const std::int32_t h = frame != nullptr ? frame->m_i32Height : 0;
  if (w != g_Pool.m_i32CachedWidth || h != g_Pool.m_i32CachedHeight) {
    // The texture lets go of the copy before the chain is destroyed, or it would be left pointing
    // at a dead raster.
    ShowCopyOnScreenTexture(nullptr);
    for (GfxRaster*& raster : g_Pool.m_apChain) DestroyRaster(raster);
    for (std::uint32_t i = 0; i < g_Pool.m_u32SlotCount; ++i) {
      DestroyRaster(g_Pool.m_aSlots[i].m_pRaster);
      // Marks every slot in use, the fixed 8 x 8 ones included, since their rasters have just been
      // destroyed too.
      g_Pool.m_aSlots[i].m_u8NeedsRebuild = 1;
    }
    g_Pool.m_u8Rebuild = 1;
    DestroyRaster(g_Pool.m_pExtraCopy);
    DestroyRaster(g_Pool.m_pSecondCopy);
    g_Pool.m_i32CachedWidth = w;
    g_Pool.m_i32CachedHeight = h;
    // The largest powers of two not above the sides (0 for a side of 0).
    const auto p = static_cast<std::int32_t>(std::bit_floor(static_cast<std::uint32_t>(std::max(w, 0))));
    const auto q = static_cast<std::int32_t>(std::bit_floor(static_cast<std::uint32_t>(std::max(h, 0))));
    for (std::uint32_t k = 0; k < kPoolChainLevels; ++k) {
      // A 1280 x 720 frame gives p = 1024 and q = 512, so level 0 is 512 x 256 and level 1 is 256
      // x 128.
      const std::int32_t cw = (p / 2) >> k, ch = (q / 2) >> k;
      // A screen too small for a level leaves it null; drawing skips it.
      if (cw > 0 && ch > 0) g_Pool.m_apChain[k] = GfxRasterCreate(cw, ch, 24, kPoolCameraTextureFlags);
    }
    // If even level 0 is missing, the texture stays on its own raster.
    ShowCopyOnScreenTexture(g_Pool.m_apChain[0]);
  }
  // Runs after the chain is built, because slots copy their size from its levels.
  if (g_Pool.m_u8Rebuild) {
    g_Pool.m_u8Rebuild = 0;
    for (std::uint32_t i = 0; i < g_Pool.m_u32SlotCount; ++i) {
      TargetSlot& slot = g_Pool.m_aSlots[i];
      if (!slot.m_u8NeedsRebuild) continue;
      DestroyRaster(slot.m_pRaster);
      std::int32_t tw = 8, th = 8;
      if (slot.m_i32Level >= 0) {
        const GfxRaster* level = g_Pool.m_apChain[slot.m_i32Level];
        // A missing level gives 0 x 0, and the slot stays without a raster. Its mark is cleared
        // all the same, so the next try comes with the next change of screen size.
        tw = level != nullptr ? level->m_i32Width : 0;
        th = level != nullptr ? level->m_i32Height : 0;
      }
      if (tw > 0 && th > 0) {
        slot.m_pRaster = slot.m_u8AlphaFormat == 1 ? GfxRasterCreate(tw, th, 8, kPoolAlphaTextureFlags)
                                                   : GfxRasterCreate(tw, th, 24, kPoolCameraTextureFlags);
      }
      slot.m_u8NeedsRebuild = 0;
    }
  }
  return g_Pool.m_pExtraCopy;
}

void CKPBuffer::CopyFrameBuffer(GfxRaster* raster) {
  const GfxCamera* main = MainCamera();
  GfxRaster* frame = main != nullptr ? main->m_pFrameBuffer : nullptr;
  if (raster == nullptr || frame == nullptr) return;
  // The whole frame goes into the whole copy, scaled: materials sample the
  // copy by screen fractions, and a copy at the frame's own size would not
  // fit the smaller copy raster.
  if (GfxRasterPushContext(raster) == nullptr) return;
  // A 1920 x 1080 frame lands in a 512 x 512 copy: the sides shrink by different factors, but a
  // point halfway across the screen is still halfway across the copy.
  GfxRect whole{0, 0, raster->m_i32Width, raster->m_i32Height};
  GfxRasterRenderScaled(frame, &whole);
  GfxRasterPopContext();
}

// Gives a sub-raster's place in its parent as texture fractions: 128 texels wide at offset 256 in
// a parent of 512 gives left 0.5 and right 0.75. A raster that is missing, has no parent, is its
// own parent or has an empty parent counts as the whole texture.
void CKPBuffer::GetSubRasterUV(const GfxRaster* raster, float* left, float* right, float* top, float* bottom) {
  if (raster == nullptr || raster->m_pParent == nullptr || raster->m_pParent == raster ||
      raster->m_pParent->m_i32Width <= 0 || raster->m_pParent->m_i32Height <= 0) {
    *left = 0.0f, *right = 1.0f, *top = 0.0f, *bottom = 1.0f;
    return;
  }
  const float pw = static_cast<float>(raster->m_pParent->m_i32Width);
  const float ph = static_cast<float>(raster->m_pParent->m_i32Height);
  const float x = static_cast<float>(raster->m_i16OffsetX), y = static_cast<float>(raster->m_i16OffsetY);
  *left = x / pw;
  *right = (x + static_cast<float>(raster->m_i32Width)) / pw;
  *top = y / ph;
  *bottom = (y + static_cast<float>(raster->m_i32Height)) / ph;
}

// Stretches a raster over the whole frame buffer of the current camera, tinted by four colour
// bytes in RGBA order. Without a current camera or frame buffer it draws nothing.
void CKPBuffer::DrawRasterQuad(GfxRaster* raster, std::uint32_t sourceBlend, std::uint32_t destinationBlend,
                               const std::uint8_t* colour, bool filtered) {
  const GfxCamera* camera = CurrentCamera();
  if (camera == nullptr || camera->m_pFrameBuffer == nullptr) return;
  const float w = static_cast<float>(camera->m_pFrameBuffer->m_i32Width);
  const float h = static_cast<float>(camera->m_pFrameBuffer->m_i32Height);
  if (w <= 0.0f || h <= 0.0f) return;
  float left, right, top, bottom;
  GetSubRasterUV(raster, &left, &right, &top, &bottom);
  float e = 0.0f, f = 0.0f;
  if (filtered) {
    const float tw = raster != nullptr && raster->m_i32Width > 0 ? static_cast<float>(raster->m_i32Width) : 1.0f;
    const float th = raster != nullptr && raster->m_i32Height > 0 ? static_cast<float>(raster->m_i32Height) : 1.0f;
    // Direct3D 9 puts pixel centres on whole coordinates, so linear filtering needs a shift of the
    // texture coordinates. The widths alone choose the case for both axes. Shrinking 512 to 256
    // shifts by 2 + 0.5 - 1 = 1.5 texels, enlarging 256 to 512 by 0.25 + 0.5 = 0.75, and equal
    // widths by 0.5.
    if (tw > w) {
      e = (tw / w + 0.5f - 1.0f) / tw;
      f = (th / h + 0.5f - 1.0f) / th;
    } else if (tw < w) {
      e = (tw / (2.0f * w) + 0.5f) / tw;
      f = (th / (2.0f * h) + 0.5f) / th;
    } else {
      e = 0.5f / tw;
      f = 0.5f / th;
    }
  }
  const float recipW = camera->m_fFarPlane != 0.0f ? 1.0f / camera->m_fFarPlane : 1.0f;
  const std::uint32_t argb = PoolArgb(colour);
  const float z = NearDepth();
  GfxIm2DVertex v[4] = {
      Vertex(0.0f, 0.0f, z, recipW, argb, left + e, top + f),
      Vertex(0.0f, h, z, recipW, argb, left + e, bottom + f),
      Vertex(w, 0.0f, z, recipW, argb, right + e, top + f),
      Vertex(w, h, z, recipW, argb, right + e, bottom + f),
  };
  // Blending can be left off just when the result equals a plain copy: factors one and zero, and
  // full alpha.
  const bool opaque = sourceBlend == kBlendOne && destinationBlend == kBlendZero && colour[3] == 255;
  SetBlend(sourceBlend, destinationBlend, !opaque);
  SetBaseStates(filtered ? kPoolFilterLinear : kPoolFilterNearest, kShadeFlat);
  // The rectangle is the raster's place in its parent, so the parent is the
  // texture in both filter modes.
  SetTextureRaster(raster != nullptr && raster->m_pParent != nullptr ? raster->m_pParent : raster);
  GfxIm2DRenderPrimitive(kGfxPrimitiveTriStrip, v, 4);
}

// Draws each target from the one before it, the first from the source, so the blur widens along
// the list and the order of the targets matters.
void CKPBuffer::BuildReducedCopies(GfxRaster* source, GfxRaster* const* targets, std::uint32_t unused,
                                   std::uint32_t count) {
  (void)unused;
  if (targets == nullptr) return;
  // Tap offsets in source texels: the first opaque, the other three blended
  // over it at alpha 64.
  constexpr float kTaps[4][2] = {{1.5f, 0.5f}, {-1.5f, -0.5f}, {0.5f, -1.5f}, {-0.5f, 1.5f}};
  for (std::uint32_t i = 0; i < count; ++i) {
    GfxRaster* from = i == 0 ? source : targets[i - 1];
    GfxRaster* into = targets[i];
    // A target skipped for being null also makes the next one skip, since that would have read
    // from it.
    if (from == nullptr || into == nullptr || from->m_i32Width <= 0 || from->m_i32Height <= 0) continue;
    const OverlayOnTarget on = BeginOnTarget(into);
    // Without the 2D camera no later target could be drawn either, so the loop ends. A refused
    // update concerns one target, and the loop goes on.
    if (on.m_pCamera == nullptr) return;
    if (!on.m_bBegun) {
      EndOnTarget(on);
      continue;
    }
    const float tw = static_cast<float>(into->m_i32Width), th = static_cast<float>(into->m_i32Height);
    const float sw = static_cast<float>(from->m_i32Width), sh = static_cast<float>(from->m_i32Height);
    const float z = NearDepth(), recipW = OverlayRecipW(on.m_pCamera);
    GfxIm2DVertex v[16];
    for (int q = 0; q < 4; ++q) {
      // The added half texel lines up texels and pixels under Direct3D 9: the first tap on a
      // 512-wide source starts at u = 2 / 512. The whole 0..1 range is shifted, and clamping
      // covers the part that sticks out.
      const float u0 = (kTaps[q][0] + 0.5f) / sw, v0 = (kTaps[q][1] + 0.5f) / sh;
      QuadCorners(&v[q * 4], tw, th, z, recipW, q == 0 ? 0xFFFFFFFFu : 0x40FFFFFFu, u0, v0, 1.0f + u0, 1.0f + v0);
    }
    SetBaseStates(kPoolFilterLinear, kShadeGouraud);
    SetTextureRaster(from);
    // The first tap is drawn without blending, so nothing of the target's old content remains.
    SetBlend(kBlendOne, kBlendZero, false);
    std::uint16_t first[4] = {1, 0, 2, 3};
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, v, 4, first, 4);
    // Alpha 64 of 255 is about a quarter, and each tap also dims those under it. The final shares
    // are about 0.42, 0.14, 0.19 and 0.25, which add up to 1.
    SetBlend(kBlendSrcAlpha, kBlendInvSrcAlpha, true);
    // Three quads in a single strip, counted from v[4]. The doubled indices 3, 5 and 7, 9 form
    // triangles without area that lead from one quad to the next.
    std::uint16_t rest[16] = {1, 0, 2, 3, 3, 5, 5, 4, 6, 7, 7, 9, 9, 8, 10, 11};
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, &v[4], 12, rest, 16);
    EndOnTarget(on);
  }
}

// Copies the source over the target and then blends enlarged layers of it on top. The centre is
// given in fractions of the target, the insets in source texels.
void CKPBuffer::DrawZoomBlur(GfxRaster* source, GfxRaster* target, std::uint32_t layers, float centreX,
                             float centreY, float inset, float insetStep, float layerAlpha, float centreAlpha) {
  if (source == nullptr || target == nullptr || source->m_i32Width <= 0 || source->m_i32Height <= 0) return;
  const OverlayOnTarget on = BeginOnTarget(target);
  if (on.m_pCamera == nullptr) return;
  if (!on.m_bBegun) {
    EndOnTarget(on);
    return;
  }
  const float tw = static_cast<float>(target->m_i32Width), th = static_cast<float>(target->m_i32Height);
  const float sw = static_cast<float>(source->m_i32Width), sh = static_cast<float>(source->m_i32Height);
  const float z = NearDepth(), recipW = OverlayRecipW(on.m_pCamera);

  // An opaque copy of the source, as a fan whose centre carries the centre alpha.
  const auto centreA = static_cast<std::uint32_t>(std::clamp(centreAlpha, 0.0f, 1.0f) * 255.0f);
  GfxIm2DVertex fan[5];
  QuadCorners(fan, tw, th, z, recipW, 0xFFFFFFFFu, 0.0f, 0.0f, 1.0f, 1.0f);
  // Blending is off for this draw, so the centre alpha does not fade the colour.
  fan[4] = Vertex(tw * centreX, th * centreY, z, recipW, (centreA << 24) | 0xFFFFFFu, centreX + 0.5f / sw,
                  centreY + 0.5f / sh);
  SetBaseStates(kPoolFilterLinear, kShadeGouraud);
  SetTextureRaster(source);
  SetBlend(kBlendOne, kBlendZero, false);
  // Starts at the centre vertex and goes round the corners, repeating corner 1 to close the fourth
  // triangle.
  std::uint16_t fanIndices[6] = {4, 1, 0, 3, 2, 1};
  GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriFan, fan, 5, fanIndices, 6);

  // Layers of growing zoom and falling weight, each drawn once, in order.
  if (layers > 1) {
    // A count of 0 or 1 never gets here and leaves just the copy. The cap keeps the loop within
    // the arrays below.
    const std::uint32_t n = std::min(layers, kMaxZoomLayers);
    // Static to keep the large arrays off the stack; calls therefore share them and must not
    // overlap. At most 1020 vertices are used, which 16-bit indices can address.
    static std::array<GfxIm2DVertex, kMaxZoomLayers * 4> s_Vertices;
    static std::array<std::uint16_t, kMaxZoomLayers * 6> s_Indices;
    const auto a0 = static_cast<std::int32_t>(std::clamp(layerAlpha, 0.0f, 1.0f) * 255.0f);
    // Dividing by n + 1 keeps the last layer visible: a layer alpha of 0.5 with 4 layers gives 127
    // and a fall of 25, so 127, 102, 77, 52. When a0 is smaller than n + 1 the fall is 0 and the
    // layers weigh the same.
    const std::int32_t fall = a0 / static_cast<std::int32_t>(n + 1);
    std::int32_t alpha = a0;
    for (std::uint32_t k = 0; k < n; ++k) {
      // A larger inset shows a smaller window of the source and so zooms in: with 256 texels and
      // an inset of 8, u runs from 8.5 / 256 to 248.5 / 256. The window shrinks around the middle
      // of the source; centreX and centreY move just the hub of the fan.
      const float i = inset + static_cast<float>(k) * insetStep;
      // The growth per layer is scaled by the target's height over its width; the starting inset
      // is not.
      const float j = inset + static_cast<float>(k) * insetStep * th / tw;
      const std::uint32_t argb = (static_cast<std::uint32_t>(std::max(alpha, 0)) << 24) | 0xFFFFFFu;
      QuadCorners(&s_Vertices[k * 4], tw, th, z, recipW, argb, (i + 0.5f) / sw, (j + 0.5f) / sh,
                  1.0f + (0.5f - i) / sw, 1.0f + (0.5f - j) / sh);
      // Two separate triangles per layer, so that all layers fit into one list and one draw call.
      const auto b = static_cast<std::uint16_t>(k * 4);
      const std::uint16_t quad[6] = {static_cast<std::uint16_t>(b + 1), b, static_cast<std::uint16_t>(b + 2),
                                     b, static_cast<std::uint16_t>(b + 2), static_cast<std::uint16_t>(b + 3)};
      std::copy(quad, quad + 6, &s_Indices[k * 6]);
      alpha -= fall;
    }
    SetBlend(kBlendSrcAlpha, kBlendInvSrcAlpha, true);
    // The order in the list counts: each layer blends over those before it.
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, s_Vertices.data(), static_cast<std::int32_t>(n * 4),
                                  s_Indices.data(), static_cast<std::int32_t>(n * 6));
  }
  EndOnTarget(on);
}

// ---------------------------------------------------------------------------
// Pool state

std::uint32_t CKPBuffer::GetPoolUsers() { return g_Pool.m_u32Users; }
// Null until UpdateTargets has built the chain, and also on a screen too small for it. The pool
// destroys the raster when the screen size changes, so callers should fetch it again rather than
// keep it.
GfxRaster* CKPBuffer::GetScreenCopy() { return g_Pool.m_apChain[0]; }
GfxRaster* CKPBuffer::GetCopyLevel(std::uint32_t level) {
  return level < kPoolChainLevels ? g_Pool.m_apChain[level] : nullptr;
}
GfxRaster* CKPBuffer::GetExtraCopy() { return g_Pool.m_pExtraCopy; }
GfxTexture* CKPBuffer::GetScreenTexture() { return g_Pool.m_pScreenTexture; }

// Accepts the -1 of a refused request and returns null for it. A valid slot can give null as well,
// before its first build or when its chain level is missing.
GfxRaster* CKPBuffer::GetTargetRaster(std::int32_t slot) {
  if (slot < 0 || static_cast<std::uint32_t>(slot) >= g_Pool.m_u32SlotCount) return nullptr;
  return g_Pool.m_aSlots[slot].m_pRaster;
}

std::uint32_t CKPBuffer::GetTargetCount() { return g_Pool.m_u32SlotCount; }

// Slots out of range are ignored, so an effect that runs without a target can pass its -1 here and
// to ReleaseTargetUser.
void CKPBuffer::AddTargetUser(std::int32_t slot) {
  if (slot >= 0 && static_cast<std::uint32_t>(slot) < g_Pool.m_u32SlotCount) ++g_Pool.m_aSlots[slot].m_u32Users;
}

void CKPBuffer::ReleaseTargetUser(std::int32_t slot) {
  // The check against 0 keeps an extra release from wrapping the unsigned count.
  if (slot >= 0 && static_cast<std::uint32_t>(slot) < g_Pool.m_u32SlotCount && g_Pool.m_aSlots[slot].m_u32Users > 0)
    --g_Pool.m_aSlots[slot].m_u32Users;
}

std::uint32_t CKPBuffer::GetTargetUsers(std::int32_t slot) {
  if (slot < 0 || static_cast<std::uint32_t>(slot) >= g_Pool.m_u32SlotCount) return 0;
  return g_Pool.m_aSlots[slot].m_u32Users;
}

// Gives -1 x -1 before the first build and after the last release, and 0 x 0 when the last build
// found no frame.
void CKPBuffer::GetCachedScreenSize(std::int32_t* width, std::int32_t* height) {
  *width = g_Pool.m_i32CachedWidth;
  *height = g_Pool.m_i32CachedHeight;
}

std::uint16_t CKPBuffer::GetCaptureStamp() { return g_Pool.m_u16CaptureStamp; }
std::uint16_t CKPBuffer::GetCaptureReaders() { return g_Pool.m_u16CaptureReaders; }

// Takes back one reader counted by Update and stops at 0. The last pool release also resets the
// count, so a late call does no harm.
void CKPBuffer::UseCapture() {
  if (g_Pool.m_u16CaptureReaders > 0) --g_Pool.m_u16CaptureReaders;
}
