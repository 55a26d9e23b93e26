/*
 * Loads a list of flare sprites and draws them as blended quads along the line through the screen
 * centre and a projected source point. Each frame Update copies the source from the data, projects
 * it and, if it lies in the main camera's view, queues the effect in the late pass. Draw then
 * relies on the screen position Update left in m_afScreen. The data object owns its sprite array
 * and releases its texture; the effect only points to the data.
 */
#include "render/lens_flare_fx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/pbuffer.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr const char* kLensFlareLog = "render";
// Bytes of one sprite in the file.
constexpr std::int32_t kLensFlareSpriteBytes = 1 + 4 * 4 + 4 + 1;
// Radius of the sphere tested against the view at the source.
constexpr float kLensFlareSourceRadius = 0.1f;

// 255 minus the whole part of (255 - v): a fraction lifts v to the next whole number.
int LiftToWhole(float value) {
  // The cap keeps a channel inside its byte: 300 would otherwise come back as 300. For 100.25 the
  // difference 154.75 is cut to 154, giving 101, while 100.0 stays 100.
  const float limited = std::min(value, 255.0f);
  return 255 - static_cast<int>(255.0f - limited);
}

}  // namespace

// --- CLensFlareData -------------------------------------------------------

CLensFlareData::~CLensFlareData() { ReleaseData(); }

// Clearing the pointers and the count makes a second call harmless; both Load and the destructor
// come through here.
void CLensFlareData::ReleaseData() {
  if (m_pSprites != nullptr) FreeMemory(m_pSprites);
  m_pSprites = nullptr;
  m_u8SpriteCount = 0;
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
}

std::int32_t CLensFlareData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  stream->ReadTextureRef(&m_pTexture, true);
  std::uint8_t count = 0;
  // The rest of the record is measured before anything is allocated, so the reads below go
  // unchecked. A sprite takes 22 bytes and the source 12, so 3 sprites need 78 bytes.
  if (!stream->ReadValue(&m_au8Bytes[0]) || !stream->ReadValue(&m_au8Bytes[1]) || !stream->ReadValue(&m_fTileWidth) ||
      !stream->ReadValue(&m_fTileHeight) || !stream->ReadValue(&count) ||
      stream->GetRemaining() < static_cast<std::int32_t>(count) * kLensFlareSpriteBytes + 12) {
    PC_LOG(Error, kLensFlareLog, "lens flare record cut off (offset %d)", stream->Tell());
    return 0;
  }
  if (count != 0) {
    m_pSprites = static_cast<Sprite*>(AllocMemory(sizeof(Sprite) * count));
    if (m_pSprites == nullptr) {
      PC_LOG(Error, kLensFlareLog, "lens flare: no memory for %u sprites", count);
      return 0;
    }
    std::memset(m_pSprites, 0, sizeof(Sprite) * count);
  }
  // Set only once the array exists, so a failed load leaves a count of 0 and Draw has no sprites
  // to walk.
  m_u8SpriteCount = count;
  // Fills the array from its end: with 3 sprites the file's first goes to index 2. Draw walks
  // upwards from 0, so the file's first sprite is drawn last, over the others.
  for (std::uint32_t i = count; i > 0; --i) {
    Sprite& sprite = m_pSprites[i - 1];
    stream->ReadValue(&sprite.m_u8First);
    stream->ReadValue(&sprite.m_fPosition);
    stream->ReadValue(&sprite.m_fSize);
    stream->ReadValue(&sprite.m_fU);
    stream->ReadValue(&sprite.m_fV);
    stream->Read(sprite.m_Colour, 4);
    stream->ReadValue(&sprite.m_u8Mode);
  }
  for (float& value : m_afSource) stream->ReadValue(&value);
  return 1;
}

// --- CLensFlareFx ---------------------------------------------------------

std::int32_t CLensFlareFx::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

// A loaded effect starts switched off and without data, whatever the loaded flags say; it shows
// nothing until both are set again.
std::int32_t CLensFlareFx::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  m_u32RenderFlags &= ~kScreenFxActive;
  m_pData = nullptr;
  return 1;
}

void CLensFlareFx::SetActive(bool on) {
  if (on)
    m_u32RenderFlags |= kScreenFxActive;
  else
    m_u32RenderFlags &= ~kScreenFxActive;
}

void CLensFlareFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                          float distanceSq) {
  (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  if (!IsActive()) return;
  if (m_pData != nullptr) std::memcpy(m_afSource, m_pData->m_afSource, sizeof m_afSource);
  CRenderer* renderer = GetRenderer();
  CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (viewport == nullptr || !viewport->HasRasters()) return;
  viewport->ProjectToScreen(m_afSource, m_afScreen, true);
  const GfxCamera* main = viewport->GetMainCamera();
  // A small sphere rather than a bare point, so the flare holds until the source is slightly
  // outside the view.
  const GfxSphere sphere = {{m_afSource[0], m_afSource[1], m_afSource[2]}, kLensFlareSourceRadius};
  if (main == nullptr || GfxCameraFrustumTestSphere(main, &sphere) == 0) return;
  if (passes != nullptr && passes[kLateRenderPass] != nullptr) passes[kLateRenderPass]->Add(this);
}

void CLensFlareFx::Draw(CKClock* clock) {
  (void)clock;
  const CLensFlareData* data = m_pData;
  if (data == nullptr || data->m_pTexture == nullptr) return;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  // Works only while a camera is current, since the frame buffer's size sets the screen centre and
  // all offsets.
  if (camera == nullptr || camera->m_pFrameBuffer == nullptr) return;
  CRenderer* renderer = GetRenderer();
  const GfxCamera* main = renderer != nullptr && renderer->GetViewport() != nullptr
                              ? renderer->GetViewport()->GetMainCamera()
                              : nullptr;
  GfxRaster* raster = GfxTextureGetRaster(data->m_pTexture);
  const float width = static_cast<float>(camera->m_pFrameBuffer->m_i32Width);
  const float height = static_cast<float>(camera->m_pFrameBuffer->m_i32Height);
  const float textureWidth = raster != nullptr ? static_cast<float>(raster->m_i32Width) : width;
  const float hw = width * 0.5f;
  const float hh = height * 0.5f;
  const float z = globals->m_Device.m_fZBufferNear;
  const float recipW = main != nullptr && main->m_fNearPlane != 0.0f ? 1.0f / main->m_fNearPlane : 1.0f;

  const float dx = m_afScreen[0] - hw;
  const float dy = m_afScreen[1] - hh;
  // Distance from the centre, scaled per axis: 0 at the centre, 1 at the middle of an edge, about
  // 1.41 in a corner. On 640x480 a source at (480, 240) gives r = 0.5 and length = 160.
  const float r = std::sqrt((dx / hw) * (dx / hw) + (dy / hh) * (dy / hh));
  float length = std::sqrt(dx * dx + dy * dy);
  // A source exactly at the centre has no direction; the zero vector avoids dividing by 0 and
  // stacks the sprites there.
  float ux = 0.0f, uy = 0.0f;
  if (length != 0.0f) {
    ux = dx / length;
    uy = dy / length;
  } else {
    length = 0.0f;
  }
  const int tint[3] = {LiftToWhole(std::fabs(dx / hw) * 255.0f), LiftToWhole(std::fabs(dy / hh) * 255.0f),
                       LiftToWhole(std::fabs(dy / hh) * 255.0f)};
  // The tint takes over fully from r = 0.5 outwards.
  const float k = std::min(std::max(2.0f * r, 0.0f), 1.0f);
  const float texel = textureWidth <= width ? 0.5f / textureWidth : 0.0f;

  if (renderer != nullptr) renderer->PushRenderStates();
  // The general quad setup comes first so that the blend settings after it are the ones in force.
  RenderPassSetScreenQuadStates(raster);
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, 1);
  GfxD3D9SetAlphaBlendEnable(1);
  RenderPassSetBlendMode(2);
  RenderPassSetState(kGfxRenderStateShadeMode, 1);
  for (std::uint32_t i = 0; i < data->m_u8SpriteCount; ++i) {
    const CLensFlareData::Sprite& sprite = data->m_pSprites[i];
    // Position 0 is the screen centre, 1 the source, and negative values lie on the opposite side:
    // with the source at x = 480 on a 640 wide screen, -0.5 gives 240.
    const float cx = hw + ux * length * sprite.m_fPosition;
    const float cy = hh + uy * length * sprite.m_fPosition;
    // Half the quad's side in pixels, so size 1 gives 128 pixels across. Bits 3 and 4 of the mode
    // then choose: 1 scales by r, 2 by 1 - r, other values leave it alone.
    float s = sprite.m_fSize * 64.0f;
    const std::uint32_t sizeMode = (sprite.m_u8Mode >> 3) & 3;
    if (sizeMode == 1) s *= r;
    if (sizeMode == 2) s *= 1.0f - r;
    std::uint32_t rgb[3];
    for (int c = 0; c < 3; ++c) {
      // Bits 0 to 2 let red, green and blue follow the tint separately. With k = 0.5, a stored 200
      // and a tint of 64 give 132.
      const bool follows = (sprite.m_u8Mode & (1u << c)) != 0;
      rgb[c] = follows ? static_cast<std::uint32_t>((1.0f - k) * static_cast<float>(sprite.m_Colour[c]) +
                                                    k * static_cast<float>(tint[c]))
                       : sprite.m_Colour[c];
    }
    // The fourth colour byte is a fade rate, not an alpha: 25 at length 160 fades by 40, giving
    // alpha 215. Alpha stops falling at 200.
    const float fade = std::min(static_cast<float>(sprite.m_Colour[3]) * length * 0.01f, 255.0f);
    const auto alpha = static_cast<std::uint32_t>(std::max(255.0f - fade, 200.0f));
    const std::uint32_t colour = (alpha << 24) | (rgb[0] << 16) | (rgb[1] << 8) | rgb[2];
    const float u0 = sprite.m_fU + texel, v0 = sprite.m_fV + texel;
    const float u1 = u0 + data->m_fTileWidth, v1 = v0 + data->m_fTileHeight;
    GfxIm2DVertex quad[4] = {
        {cx - s, cy - s, z, recipW, colour, u0, v0},
        {cx + s, cy - s, z, recipW, colour, u1, v0},
        {cx + s, cy + s, z, recipW, colour, u1, v1},
        {cx - s, cy + s, z, recipW, colour, u0, v1},
    };
    // As a strip this order makes triangles 1-0-2 and 0-2-3, which together cover the quad; plain
    // 0-1-2-3 would not.
    std::uint16_t indices[4] = {1, 0, 2, 3};
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, quad, 4, indices, 4);
  }
  if (renderer != nullptr) renderer->PopRenderStates();
}
