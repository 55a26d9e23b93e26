/*
 * Blurs the finished frame, makes a bright image from it and lays both back over the picture,
 * using settings read from level records. Load takes the references and blur level, then AfterLoad
 * claims pool targets, so it depends on what Load decided. SetBlur and SetHdr switch the effects
 * on. Update queues the capture object and then this effect in the late pass. Draw works off
 * screen between closing and reopening the current camera's update, then composes blur, overlay
 * and HDR in that order. The camera position and direction stored on one run are the base for the
 * next run's motion.
 */
#include "render/post_rendering_fx.h"

#include <algorithm>
#include <cmath>

#include "core/runtime/clock.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/pbuffer.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr const char* kPostLog = "render";

// The renderer's blend modes as engine blend factors (source, destination).
constexpr std::uint32_t kScreenFxBlendTable[kScreenFxBlendIndices][2] = {{2, 1}, {5, 6}, {5, 2}, {1, 4}};
constexpr std::uint32_t kPostBlendSrcColour = 3;
constexpr std::uint32_t kPostBlendZero = 1;
constexpr std::uint32_t kPostBlendOne = 2;
// The smallest clock step the motion blur divides by.
constexpr float kMinMotionStep = 0.01f;

GfxCamera* PostMainCamera() {
  CRenderer* renderer = GetRenderer();
  return renderer != nullptr && renderer->GetViewport() != nullptr ? renderer->GetViewport()->GetMainCamera()
                                                                   : nullptr;
}

// The main camera's modelling matrix; null without a camera or frame.
const GfxMatrix* MainCameraMatrix() {
  GfxCamera* camera = PostMainCamera();
  GfxFrame* frame = camera != nullptr ? GfxCameraGetFrame(camera) : nullptr;
  return frame != nullptr ? GfxFrameGetMatrix(frame) : nullptr;
}

// Projects a world-space change onto one camera axis; the first operand is a plain array because
// the differences are built that way.
float PostDot(const float* a, const GfxV3d& b) { return a[0] * b.x + a[1] * b.y + a[2] * b.z; }

// alpha x 255 with the fraction dropped, kept to a byte.
std::uint8_t AlphaByte(float alpha) { return static_cast<std::uint8_t>(std::clamp(alpha, 0.0f, 1.0f) * 255.0f); }

// Without the yellow pages or a graphics object the answer is false, and Draw then does nothing.
bool GraphicAllowsTargets() {
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  return graphic != nullptr && (graphic->GetOptions() & kGraphicOptionStretchFilter) != 0;
}

// False means only that the stream ran out. An index above 3 is stored as read and answers true,
// so the remaining fields are still read from their proper places and IsUsable turns the record
// down later.
bool ReadBlendIndex(CKStream* stream, std::uint32_t* index, const char* what) {
  if (!stream->ReadValue(index)) return false;
  if (*index >= kScreenFxBlendIndices)
    PC_LOG(Warn, kPostLog, "%s: blend index %u refused (0..3); the effect runs without it", what, *index);
  return true;
}

}  // namespace

void ScreenFxBlendFactors(std::uint32_t blendIndex, std::uint32_t* source, std::uint32_t* destination) {
  // The mask keeps the lookup inside the table, but it also wraps: index 4 would give row 0, the
  // opaque mode. Draw therefore tests IsUsable before it asks for factors.
  const std::uint32_t* row = kScreenFxBlendTable[blendIndex & 3];
  *source = row[0];
  *destination = row[1];
}

// ---------------------------------------------------------------------------
// CKScreenFx

std::int32_t CKScreenFx::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && g_pYellowPages != nullptr && g_pYellowPages->m_pSavingManager != nullptr)
    g_pYellowPages->m_pSavingManager->RegisterForSave(this, 0);
  return 1;
}

// A missing renderer counts as enabled; only the renderer's skip flag turns the effect off.
bool CKScreenFx::IsEnabled() {
  const CRenderer* renderer = GetRenderer();
  return renderer == nullptr || (renderer->m_u32Flags & CRenderer::kSkip3D) == 0;
}

// ---------------------------------------------------------------------------
// Data records

std::int32_t CBlurData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The order of the reads is the record layout, and the chain stops at the first failure, leaving
  // later fields at their former values.
  const bool ok = ReadBlendIndex(stream, &m_u32BlendIndex, "blur data") && stream->ReadValue(&m_u8Mode) &&
                  stream->ReadValue(&m_fCentreShift) && stream->ReadValue(&m_fForwardFactor) &&
                  stream->ReadValue(&m_fTurnFactor) && stream->ReadValue(&m_fForwardDivisor) &&
                  stream->ReadValue(&m_fAlpha) && stream->ReadValue(&m_fInset) && stream->ReadValue(&m_fInsetStep) &&
                  stream->ReadValue(&m_fLayerAlpha) && stream->ReadValue(&m_fCentreAlpha) &&
                  stream->ReadValue(&m_u8LayerCount) && stream->Read(m_au8Colour, 4) == 4;
  if (!ok) {
    PC_LOG(Warn, kPostLog, "blur data: record cut off at offset %d", stream->Tell());
    // The index is set to 4, one past the last valid value, so IsUsable answers false and a
    // half-filled record is not composed.
    m_u32BlendIndex = kScreenFxBlendIndices;  // unusable
    return 0;
  }
  return 1;
}

std::int32_t CHDRData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Here alpha comes before the blend index and the mode comes last, unlike the blur record.
  const bool ok = stream->ReadValue(&m_fAlpha) && ReadBlendIndex(stream, &m_u32BlendIndex, "HDR data") &&
                  stream->Read(m_au8Colour, 4) == 4 && stream->ReadValue(&m_u8Mode);
  if (!ok) {
    PC_LOG(Warn, kPostLog, "HDR data: record cut off at offset %d", stream->Tell());
    m_u32BlendIndex = kScreenFxBlendIndices;
    return 0;
  }
  return 1;
}

// ---------------------------------------------------------------------------
// CPostRenderingFx

CKPBuffer* CPostRenderingFx::GetCapture() const {
  // The reference is held as a plain CKBase, so its kind is tested before the downcast; another
  // kind of object counts as no capture.
  return m_pCapture != nullptr && m_pCapture->IsKindOf(CKPBuffer::kTypeId) ? static_cast<CKPBuffer*>(m_pCapture)
                                                                          : nullptr;
}

CKRenderable* CPostRenderingFx::GetOverlay() const {
  return m_pOverlay != nullptr && m_pOverlay->IsKindOf(CKRenderable::kTypeId) ? static_cast<CKRenderable*>(m_pOverlay)
                                                                             : nullptr;
}

std::int32_t CPostRenderingFx::Reset(std::uint32_t mode) {
  CKScreenFx::Reset(mode);
  if (mode == kModeLevel) {
    // The capture object joins the save list through this forwarded call.
    if (CKPBuffer* capture = GetCapture()) capture->Reset(kModeLevel);
  }
  return 1;
}

std::int32_t CPostRenderingFx::Load(CKStream* stream, std::uint32_t mode) {
  // Cleared before anything can fail, so no pointer from an earlier load survives. Draw tests the
  // pointer as well as the flag bit, so a set bit without data composes nothing.
  m_pActiveBlur = nullptr;
  m_pActiveHdr = nullptr;
  if (LoadBase(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pCapture);
  stream->ReadObjectRef(&m_pOverlay);
  // Read only to consume the field; the fixed level 3 replaces it below.
  std::uint32_t hdrLevel = 0;
  if (!stream->ReadValue(&m_u32BlurLevel) || !stream->ReadValue(&hdrLevel)) {
    PC_LOG(Warn, kPostLog, "post-rendering: record cut off at offset %d", stream->Tell());
    // Makes AfterLoad claim no blur target for a record whose level may not have been read.
    m_bBlurRefused = true;
    return 0;
  }
  m_u32HdrLevel = kHdrLevel;
  m_bBlurRefused = m_u32BlurLevel >= kPoolChainLevels;
  if (m_bBlurRefused)
    PC_LOG(Warn, kPostLog, "post-rendering: blur level %u refused (0..3); the effect runs without blur",
           m_u32BlurLevel);
  return 1;
}

std::int32_t CPostRenderingFx::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // A refused blur keeps slot -1, which leaves a pool slot free and also fails the test in Draw.
  // The target has the size of the chain level that is later its source.
  m_i32BlurTarget = m_bBlurRefused ? -1 : CKPBuffer::RequestRenderTarget(static_cast<std::int32_t>(m_u32BlurLevel), 0);
  m_i32HdrTarget = CKPBuffer::RequestRenderTarget(static_cast<std::int32_t>(kHdrLevel), 0);
  std::fill(std::begin(m_afPreviousPosition), std::end(m_afPreviousPosition), 0.0f);
  std::fill(std::begin(m_afPreviousAt), std::end(m_afPreviousAt), 0.0f);
  if (CRenderer* renderer = GetRenderer()) {
    // Registration alone does not get the capture updated, since its IsEnabled answers false;
    // Update below calls it directly.
    if (CKPBuffer* capture = GetCapture()) renderer->AddRenderable(capture);
  }
  return 1;
}

void CPostRenderingFx::SetBlur(CBlurData* blur) {
  m_pActiveBlur = blur;
  // Pointer and flag bit change together, and null switches the blur off while leaving the other
  // bits as they were.
  m_u32RenderFlags = blur != nullptr ? m_u32RenderFlags | kScreenFxActive : m_u32RenderFlags & ~kScreenFxActive;
}

void CPostRenderingFx::SetHdr(CHDRData* hdr) {
  m_pActiveHdr = hdr;
  m_u32RenderFlags = hdr != nullptr ? m_u32RenderFlags | kPostRenderingHdr : m_u32RenderFlags & ~kPostRenderingHdr;
}

void CPostRenderingFx::StoreCamera() {
  const GfxMatrix* matrix = MainCameraMatrix();
  // Without a camera matrix the last stored values stay in place.
  if (matrix == nullptr) return;
  m_afPreviousPosition[0] = matrix->pos.x, m_afPreviousPosition[1] = matrix->pos.y;
  m_afPreviousPosition[2] = matrix->pos.z;
  m_afPreviousAt[0] = matrix->at.x, m_afPreviousAt[1] = matrix->at.y, m_afPreviousAt[2] = matrix->at.z;
}

void CPostRenderingFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                              float distanceSq) {
  (void)distanceCull; (void)distanceSq;
  const CKRenderable* overlay = GetOverlay();
  const bool overlayActive = overlay != nullptr && (overlay->m_u32RenderFlags & kScreenFxActive) != 0;
  // An active overlay is reason enough to queue, because Draw is what draws it. The keep-updating
  // bit keeps capture and chain running with both effects off.
  if ((m_u32RenderFlags & (kScreenFxActive | kPostRenderingHdr | kPostRenderingKeepUpdating)) || overlayActive) {
    // The capture's pass depth of 10000, against 0 for this effect, puts it first in the late
    // pass, so copy level 0 is filled before Draw reads it.
    if (CKPBuffer* capture = GetCapture()) capture->Update(passes, clock, camera, 0, 0.0f);
    if (passes != nullptr && passes[kLateRenderPass] != nullptr) passes[kLateRenderPass]->Add(this);
    return;
  }
  // Idle: a blur switched on later starts from no motion.
  StoreCamera();
}

void CPostRenderingFx::DrawBlur(CKClock* clock) {
  const CBlurData* blur = m_pActiveBlur;
  // These values hold for modes other than 1 and when no camera matrix exists: a centred blur at
  // full strength with the recorded inset step.
  float centreX = 0.5f, centreY = 0.5f, strength = 1.0f;
  float insetStep = blur->m_fInsetStep;
  const GfxMatrix* matrix = MainCameraMatrix();
  if (blur->m_u8Mode == 1 && matrix != nullptr) {
    const float atDelta[3] = {matrix->at.x - m_afPreviousAt[0], matrix->at.y - m_afPreviousAt[1],
                              matrix->at.z - m_afPreviousAt[2]};
    const float positionDelta[3] = {matrix->pos.x - m_afPreviousPosition[0], matrix->pos.y - m_afPreviousPosition[1],
                                    matrix->pos.z - m_afPreviousPosition[2]};
    const float step = clock != nullptr ? clock->GetFrameLength() : 0.0f;
    // Turns per-frame changes into rates, so the blur depends less on frame rate. The lower limit
    // of 0.01 also covers a missing clock or a zero step, which would otherwise divide by zero.
    const float inv = 1.0f / std::max(step, kMinMotionStep);
    const float turnX = PostDot(atDelta, matrix->right) * inv;
    const float turnY = PostDot(atDelta, matrix->up) * inv;
    // The centre moves against the turn. A direction change of 0.02 along the right axis in a step
    // of 0.04 gives turnX 0.5; with a centre shift of 0.2 the centre lands at 0.4.
    centreX = 0.5f - blur->m_fCentreShift * turnX;
    centreY = 0.5f - blur->m_fCentreShift * turnY;
    strength = std::max(std::fabs(blur->m_fTurnFactor * turnX), std::fabs(blur->m_fTurnFactor * turnY));
    const float forward = PostDot(positionDelta, matrix->at) * blur->m_fForwardFactor * inv;
    // Uses the turn strength before the forward part and the cap are applied, so fast motion can
    // widen the step beyond the recorded one. Turn strength 0.4 and forward 3 triple the step.
    insetStep *= std::max(strength, std::fabs(forward));
    // A zero divisor leaves forward motion out of the strength. With forward 3 and divisor 6 the
    // result is 0.5, which replaces a turn strength of 0.4.
    if (blur->m_fForwardDivisor != 0.0f && std::fabs(forward / blur->m_fForwardDivisor) > strength)
      strength = std::fabs(forward / blur->m_fForwardDivisor);
    if (strength >= 1.0f) strength = 1.0f;
  }
  // Must follow the differences above; stored earlier, the current camera would be compared with
  // itself and show no motion.
  StoreCamera();
  m_fLastCentreX = centreX;
  m_fLastCentreY = centreY;
  // Draw scales the composed quad's alpha by this value, so it must be set before composing.
  m_fLastStrength = strength;
  m_fLastInsetStep = insetStep;
  // The target stays in use until Draw has composed it and releases the user there.
  CKPBuffer::AddTargetUser(m_i32BlurTarget);
  CKPBuffer::DrawZoomBlur(CKPBuffer::GetCopyLevel(m_u32BlurLevel), CKPBuffer::GetTargetRaster(m_i32BlurTarget),
                          blur->m_u8LayerCount, centreX, centreY, blur->m_fInset, insetStep, blur->m_fLayerAlpha,
                          blur->m_fCentreAlpha);
}

void CPostRenderingFx::Draw(CKClock* clock) {
  if (!GraphicAllowsTargets()) return;
  CRenderer* renderer = GetRenderer();
  if (renderer != nullptr) renderer->PushRenderStates();
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  // The copies and targets are drawn with this camera's update closed; it is reopened before
  // composing.
  if (camera != nullptr) GfxCameraEndUpdate(camera);

  // The capture object copied the frame into copy level 0 earlier in this pass.
  GfxRaster* extra = CKPBuffer::GetExtraCopy();
  if (extra != nullptr) CKPBuffer::CopyFrameBuffer(extra);

  const bool blurOn = (m_u32RenderFlags & kScreenFxActive) && m_pActiveBlur != nullptr && !m_bBlurRefused &&
                      m_pActiveBlur->IsUsable() && m_i32BlurTarget >= 0;
  const bool hdrOn = (m_u32RenderFlags & kPostRenderingHdr) && m_pActiveHdr != nullptr && m_pActiveHdr->IsUsable();
  // One chain serves both effects, built to the deeper level: blur at 1 with HDR at 3 gives depth
  // 3. Blur at level 0 alone gives depth 0 and needs no reduction, since the capture already
  // filled that level.
  std::uint32_t depth = blurOn ? m_u32BlurLevel : 0;
  if (hdrOn && m_u32HdrLevel > depth) depth = m_u32HdrLevel;
  m_u32LastChainDepth = depth;
  if (depth != 0) {
    // Starts at level 1 because level 0 is the source, so the depth doubles as the number of
    // targets to build.
    GfxRaster* targets[kPoolChainLevels - 1] = {CKPBuffer::GetCopyLevel(1), CKPBuffer::GetCopyLevel(2),
                                                CKPBuffer::GetCopyLevel(3)};
    CKPBuffer::BuildReducedCopies(CKPBuffer::GetCopyLevel(0), targets, 0, depth);
  }

  // Both branches store the camera, so a blur switched on later measures from a recent position.
  if (blurOn)
    DrawBlur(clock);
  else
    StoreCamera();

  GfxRaster* hdrImage = nullptr;
  // In other modes the reduced copy is composed directly, without a pool target.
  const bool brightPass = hdrOn && m_pActiveHdr->m_u8Mode == 1;
  if (hdrOn) {
    hdrImage = CKPBuffer::GetCopyLevel(m_u32HdrLevel);
    if (brightPass) {
      CKPBuffer::AddTargetUser(m_i32HdrTarget);
      GfxRaster* target = CKPBuffer::GetTargetRaster(m_i32HdrTarget);
      GfxCamera* overlay = renderer != nullptr && renderer->GetViewport() != nullptr
                               ? renderer->GetViewport()->Get2DCamera()
                               : nullptr;
      if (overlay != nullptr && target != nullptr) {
        // The viewport's 2D camera is borrowed to draw into the target, so its own rasters are
        // kept here and put back below whether or not the update began.
        GfxRaster* frame = overlay->m_pFrameBuffer;
        GfxRaster* depthRaster = overlay->m_pZBuffer;
        overlay->m_pFrameBuffer = target;
        overlay->m_pZBuffer = nullptr;
        // When the update cannot begin the target keeps its previous image.
        if (GfxCameraBeginUpdate(overlay) != nullptr) {
          static constexpr std::uint8_t kWhite[4] = {255, 255, 255, 255};
          CKPBuffer::DrawRasterQuad(hdrImage, kPostBlendSrcColour, kPostBlendZero, kWhite, true);
          GfxCameraEndUpdate(overlay);
        }
        overlay->m_pFrameBuffer = frame;
        overlay->m_pZBuffer = depthRaster;
      }
      hdrImage = target;
    }
  }

  // The quads go to the current camera's frame buffer, so its update has to be open again before
  // the first of them.
  if (camera != nullptr) GfxCameraBeginUpdate(camera);
  if (extra != nullptr) {
    static constexpr std::uint8_t kOpaque[4] = {255, 255, 255, 255};
    CKPBuffer::DrawRasterQuad(extra, kPostBlendOne, kPostBlendZero, kOpaque, false);
  }
  if (blurOn) {
    std::uint32_t source = 0, destination = 0;
    ScreenFxBlendFactors(m_pActiveBlur->m_u32BlendIndex, &source, &destination);
    std::uint8_t colour[4];
    // Copied because the fourth byte is replaced: alpha 0.6 at strength 0.5 gives 76, and the
    // recorded colour's own alpha is not used.
    std::copy(m_pActiveBlur->m_au8Colour, m_pActiveBlur->m_au8Colour + 4, colour);
    colour[3] = AlphaByte(m_pActiveBlur->m_fAlpha * m_fLastStrength);
    CKPBuffer::DrawRasterQuad(CKPBuffer::GetTargetRaster(m_i32BlurTarget), source, destination, colour, true);
    CKPBuffer::ReleaseTargetUser(m_i32BlurTarget);
  }
  CKRenderable* overlayFx = GetOverlay();
  // Drawn directly from here, after the blur so that it stays sharp and before the HDR image so
  // that the glow lies over it.
  if (overlayFx != nullptr && (overlayFx->m_u32RenderFlags & kScreenFxActive)) overlayFx->Draw(clock);
  if (hdrOn) {
    std::uint32_t source = 0, destination = 0;
    ScreenFxBlendFactors(m_pActiveHdr->m_u32BlendIndex, &source, &destination);
    std::uint8_t colour[4];
    std::copy(m_pActiveHdr->m_au8Colour, m_pActiveHdr->m_au8Colour + 4, colour);
    // HDR has no motion strength; its alpha comes from the record alone, so 0.5 gives 127.
    colour[3] = AlphaByte(m_pActiveHdr->m_fAlpha);
    CKPBuffer::DrawRasterQuad(hdrImage, source, destination, colour, true);
    if (brightPass) CKPBuffer::ReleaseTargetUser(m_i32HdrTarget);
  }
  // Takes back the reader that Update's call to the capture added.
  CKPBuffer::UseCapture();
  if (renderer != nullptr) renderer->PopRenderStates();
}
