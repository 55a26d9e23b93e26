/*
 * Warps the picture on screen towards or away from a point for a limited time.
 * CDistortionScreenData holds the look: amplitude keys over time, falloff, colour, and a vertex
 * grid with its strip indices. CDistortionScreenFx holds the playback: Start gives it a data
 * record, each Draw adds to the elapsed time, and DrawFrame looks up the amplitude, rewrites the
 * record's vertices and draws them with the screen copy as texture. Because vertices and current
 * amplitude live in the record, effects sharing one overwrite each other's values. Once the
 * duration has passed, Draw lets go of the record and the attached node.
 */
#include "render/distortion_screen_fx.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/math/math.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/pbuffer.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/sg_movable.h"
#include "render/viewport.h"

namespace {

constexpr const char* kDistortionLog = "render";
// Texture coordinates stay inside the captured frame.
constexpr float kDistortionMinCoord = 0.00001f;

// Without the graphic object or its stretch filter option DrawFrame draws nothing, though the
// effect still runs out on time.
bool RenderTargetCopiesPossible() {
  const CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr;
  return graphic != nullptr && (graphic->GetOptions() & kGraphicOptionStretchFilter) != 0;
}

}  // namespace

// --- CDistortionScreenData ------------------------------------------------

CDistortionScreenData::CDistortionScreenData() { SetDefaults(); }

CDistortionScreenData::~CDistortionScreenData() { FreeArrays(); }

// Pointers and counts are cleared together, so a second call is harmless, AmplitudeAt finds no
// keys and DrawFrame skips the grid.
void CDistortionScreenData::FreeArrays() {
  if (m_pVertices != nullptr) FreeMemory(m_pVertices);
  if (m_pIndices != nullptr) FreeMemory(m_pIndices);
  if (m_pKeys != nullptr) FreeMemory(m_pKeys);
  m_pVertices = nullptr;
  m_pIndices = nullptr;
  m_pKeys = nullptr;
  m_u32IndexCount = 0;
  m_u32KeyCount = 0;
  m_u8GridSize = 0;
}

void CDistortionScreenData::ReleaseData() { FreeArrays(); }

void CDistortionScreenData::SetDefaults() {
  m_Colour[0] = m_Colour[1] = m_Colour[2] = m_Colour[3] = 255;
  m_fDuration = 2.0f;
  m_afCentreOffset[0] = m_afCentreOffset[1] = m_afCentreOffset[2] = 0.0f;
  m_fAlphaScale = 0.02f;
  m_fFalloff = 0.002f;
  m_fCurrentAmplitude = 0.0f;
  // Two keys of amplitude 0 displace nothing until real keys are set.
  const Key flat[2] = {{0.0f, 0.0f}, {1.0f, 0.0f}};
  SetKeys(flat, 2);
  SetGridSize(kDefaultGridSize);
}

// Four indices to open, 2(f - 1) for each of the f - 1 rows and 5 for each of the f - 2 joins. For
// f = 3 that is 4 + 8 + 5 = 17. It must match what SetGridSize writes, since it sizes the index
// array.
std::uint32_t CDistortionScreenData::StripLength(std::uint32_t f) { return 5 * f + 2 * (f - 1) * (f - 1) - 6; }

// The new arrays are complete before the old ones are freed, so a refused size or failed
// allocation keeps the previous grid. Sizes below 2 have no cells and would make DrawFrame divide
// by f - 1 = 0. The largest, 255, has 65025 vertices, which still fit 16-bit indices.
bool CDistortionScreenData::SetGridSize(std::uint8_t size) {
  if (size < 2) return false;
  const std::uint32_t f = size;
  const std::uint32_t count = StripLength(f);
  auto* vertices = static_cast<GfxIm2DVertex*>(AllocMemory(sizeof(GfxIm2DVertex) * f * f));
  auto* indices = static_cast<std::uint16_t*>(AllocMemory(sizeof(std::uint16_t) * count));
  if (vertices == nullptr || indices == nullptr) {
    if (vertices != nullptr) FreeMemory(vertices);
    if (indices != nullptr) FreeMemory(indices);
    PC_LOG(Error, kDistortionLog, "distortion: no memory for a grid of %u", f);
    return false;
  }
  std::memset(vertices, 0, sizeof(GfxIm2DVertex) * f * f);
  // Row pairs joined by degenerate triangles.
  std::uint32_t n = 0;
  auto put = [&](std::uint32_t index) { indices[n++] = static_cast<std::uint16_t>(index); };
  put(0);
  put(f);
  put(1);
  put(f + 1);
  for (std::uint32_t r = 0; r + 1 < f; ++r) {
    for (std::uint32_t k = 1; k < f; ++k) {
      put(r * f + k);
      put((r + 1) * f + k);
    }
    // For f = 3 the strip reads 0 3 1 4, 1 4 2 5, then the join 5 3 3 4 6, then 4 7 5 8. The
    // repeated indices give triangles without area, which carry the strip back to the left edge; 3
    // 4 6 is already the first triangle of the next row.
    if (r + 2 < f) {
      put((r + 2) * f - 1);
      put((r + 1) * f);
      put((r + 1) * f);
      put((r + 1) * f + 1);
      put((r + 2) * f);
    }
  }
  if (m_pVertices != nullptr) FreeMemory(m_pVertices);
  if (m_pIndices != nullptr) FreeMemory(m_pIndices);
  m_pVertices = vertices;
  m_pIndices = indices;
  m_u32IndexCount = n;
  m_u8GridSize = size;
  return true;
}

// Stores a copy, so the caller keeps its own array. The copy is made before the old keys are
// freed, and a failed allocation leaves them in place. A count of 0 removes all keys.
bool CDistortionScreenData::SetKeys(const Key* keys, std::uint32_t count) {
  Key* copy = nullptr;
  if (count != 0) {
    copy = static_cast<Key*>(AllocMemory(sizeof(Key) * count));
    if (copy == nullptr) return false;
    std::memcpy(copy, keys, sizeof(Key) * count);
  }
  if (m_pKeys != nullptr) FreeMemory(m_pKeys);
  m_pKeys = copy;
  m_u32KeyCount = count;
  return true;
}

float CDistortionScreenData::AmplitudeAt(float time) const {
  for (std::uint32_t i = 0; i + 1 < m_u32KeyCount; ++i) {
    const Key& a = m_pKeys[i];
    const Key& b = m_pKeys[i + 1];
    if (a.m_fTime < time && time <= b.m_fTime) {
      const float span = b.m_fTime - a.m_fTime;
      return a.m_fAmplitude + (b.m_fAmplitude - a.m_fAmplitude) * (time - a.m_fTime) / span;
    }
  }
  return 0.0f;
}

// The record is read into locals first, so one that is cut off leaves the object as it was.
std::int32_t CDistortionScreenData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  std::uint8_t grid = 0;
  std::uint8_t colour[4] = {};
  float duration = 0.0f, falloff = 0.0f, alphaScale = 0.0f;
  std::uint32_t count = 0;
  if (!stream->ReadValue(&grid) || !stream->ReadValue(&duration) || !stream->ReadValue(&falloff) ||
      !stream->ReadValue(&alphaScale) || stream->Read(colour, 4) != 4 || !stream->ReadCount(&count, sizeof(Key))) {
    PC_LOG(Error, kDistortionLog, "distortion record cut off (offset %d)", stream->Tell());
    return 0;
  }
  Key* keys = count != 0 ? static_cast<Key*>(AllocMemory(sizeof(Key) * count)) : nullptr;
  if (count != 0 && keys == nullptr) {
    PC_LOG(Error, kDistortionLog, "distortion: no memory for %u keys", count);
    return 0;
  }
  bool ok = true;
  for (std::uint32_t i = 0; i < count && ok; ++i)
    ok = stream->ReadValue(&keys[i].m_fTime) && stream->ReadValue(&keys[i].m_fAmplitude);
  float offset[3] = {};
  ok = ok && stream->ReadValue(&offset[0]) && stream->ReadValue(&offset[1]) && stream->ReadValue(&offset[2]);
  if (!ok) {
    if (keys != nullptr) FreeMemory(keys);
    PC_LOG(Error, kDistortionLog, "distortion record cut off in its keys (offset %d)", stream->Tell());
    return 0;
  }
  const bool keysSet = SetKeys(keys, count);
  // SetKeys has made its own copy, so the temporary array is freed whether or not that worked.
  if (keys != nullptr) FreeMemory(keys);
  if (!keysSet) return 0;
  m_fDuration = duration;
  m_fFalloff = falloff;
  m_fAlphaScale = alphaScale;
  std::memcpy(m_Colour, colour, 4);
  std::memcpy(m_afCentreOffset, offset, sizeof offset);
  // A refused size falls back to the current one. After FreeArrays that is 0, and the load then
  // fails, with the new keys and settings already in place.
  if (grid < 2) PC_LOG(Warn, kDistortionLog, "distortion: grid size %u refused; %u kept", grid, m_u8GridSize);
  // The strip is rebuilt for the size in force.
  if (!SetGridSize(grid >= 2 ? grid : m_u8GridSize)) return 0;
  return 1;
}

// --- CDistortionScreenFx --------------------------------------------------

std::int32_t CDistortionScreenFx::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

// Drops the record and node from before the load, so the effect stays off until Start is called.
std::int32_t CDistortionScreenFx::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  m_u32RenderFlags &= ~kScreenFxActive;
  m_fElapsed = 0.0f;
  m_pAttachedNode = nullptr;
  m_pData = nullptr;
  return 1;
}

// The record is only borrowed: it is not freed here and must outlive the effect's run. Null
// switches the effect off. The attached node is left as it is.
void CDistortionScreenFx::Start(CDistortionScreenData* data) {
  m_fElapsed = 0.0f;
  m_pData = data;
  if (data != nullptr)
    m_u32RenderFlags |= kScreenFxActive;
  else
    m_u32RenderFlags &= ~kScreenFxActive;
}

void CDistortionScreenFx::Stop() {
  m_fElapsed = 0.0f;
  m_u32RenderFlags &= ~kScreenFxActive;
  m_pData = nullptr;
  m_pAttachedNode = nullptr;
}

// Time moves only while the clock runs, and it is added before the frame is drawn, so the first
// frame already shows one step of progress.
void CDistortionScreenFx::Draw(CKClock* clock) {
  if (clock == nullptr || clock->GetMode() != kClockRunning) return;
  m_fElapsed += clock->GetStep(1);
  if (m_pData == nullptr) return;
  if (DrawFrame()) {
    // Over: stopped, the time kept.
    m_u32RenderFlags &= ~kScreenFxActive;
    m_pData = nullptr;
    m_pAttachedNode = nullptr;
  }
}

// Returns true once the duration is reached. Each early exit returns the same value, so an effect
// that cannot draw still ends on time. Needs m_pData set, which Draw checks.
bool CDistortionScreenFx::DrawFrame() {
  CDistortionScreenData* data = m_pData;
  const bool finished = m_fElapsed >= data->m_fDuration;
  if (!RenderTargetCopiesPossible()) return finished;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  CRenderer* renderer = GetRenderer();
  CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (camera == nullptr || camera->m_pFrameBuffer == nullptr) return finished;
  const float width = static_cast<float>(camera->m_pFrameBuffer->m_i32Width);
  const float height = static_cast<float>(camera->m_pFrameBuffer->m_i32Height);

  // The centre is in fractions of the screen, the middle by default. A node projected to pixel 320
  // of a 1280 wide raster gives 0.25.
  float centre[2] = {0.5f, 0.5f};
  if (m_pAttachedNode != nullptr && viewport != nullptr && viewport->HasRasters()) {
    const CKVector3* node = m_pAttachedNode->GetWorldPosition();
    const float point[3] = {node->x + data->m_afCentreOffset[0], node->y + data->m_afCentreOffset[1],
                            node->z + data->m_afCentreOffset[2]};
    float screen[2] = {};
    viewport->ProjectToScreen(point, screen, true);
    centre[0] = screen[0] / static_cast<float>(viewport->GetFrameRaster()->m_i32Width);
    centre[1] = screen[1] / static_cast<float>(viewport->GetFrameRaster()->m_i32Height);
  }
  // Stored before the exit below, so the record also gets the amplitude of the last frame, which
  // is not drawn.
  data->m_fCurrentAmplitude = data->AmplitudeAt(m_fElapsed);
  if (finished || data->m_pVertices == nullptr || data->m_u8GridSize < 2) return finished;

  const std::uint32_t f = data->m_u8GridSize;
  const float last = static_cast<float>(f - 1);
  const float z = (globals->m_Device.m_fZBufferNear + globals->m_Device.m_fZBufferFar) * 0.5f;
  const GfxCamera* main = viewport != nullptr ? viewport->GetMainCamera() : nullptr;
  const float recipW = main != nullptr && main->m_fNearPlane != 0.0f ? 1.0f / main->m_fNearPlane : 1.0f;
  const float amplitude = data->m_fCurrentAmplitude;
  // Only red, green and blue are taken from the record; its fourth byte is not used here, as alpha
  // is worked out per vertex.
  const std::uint32_t rgb = (std::uint32_t(data->m_Colour[0]) << 16) | (std::uint32_t(data->m_Colour[1]) << 8) |
                            data->m_Colour[2];
  for (std::uint32_t i = 0; i < f; ++i) {
    for (std::uint32_t j = 0; j < f; ++j) {
      GfxIm2DVertex& v = data->m_pVertices[i * f + j];
      const float gx = static_cast<float>(j) / last;
      const float gy = static_cast<float>(i) / last;
      // Distances are in texture units, 0 to 1 on both axes, so on a screen that is not square the
      // effect is stretched with the picture.
      const float dx = centre[0] - gx;
      const float dy = centre[1] - gy;
      const float d = std::sqrt(dx * dx + dy * dy);
      // A vertex exactly on the centre has no direction; 0 avoids the division and leaves it in
      // place.
      const float ux = d != 0.0f ? dx / d : 0.0f;
      const float uy = d != 0.0f ? dy / d : 0.0f;
      // The cap at d keeps a positive shift from sampling past the centre. With the centre at 0.5,
      // a vertex at 0.25 and hardly any falloff, amplitude 0.1 samples near 0.35, while 0.4 is cut
      // to 0.25 and samples 0.5. Negative amplitudes push the sample outwards and are held only by
      // the clamp on the coordinates.
      const float s = std::min(amplitude * std::exp(-data->m_fFalloff * d), d);
      float share = 0.0f;
      // Vertices that hardly move fade out, so the warped area blends into the untouched picture.
      // With a scale of 0.02 a shift of 0.005 gives share 0.25 and alpha 63; from 0.02 on it is
      // opaque. A scale of 0 or less makes every shifted vertex opaque.
      if (s != 0.0f) share = data->m_fAlphaScale > 0.0f ? std::min(std::fabs(s) / data->m_fAlphaScale, 1.0f) : 1.0f;
      const auto alpha = static_cast<std::uint32_t>(share * 255.0f);
      // Positions stay on the regular grid; only the texture coordinates below are displaced.
      v.m_fX = static_cast<float>(j) * width / last;
      v.m_fY = static_cast<float>(i) * height / last;
      v.m_fZ = z;
      v.m_fRecipW = recipW;
      v.m_u32Colour = (alpha << 24) | rgb;
      v.m_fU = std::clamp(gx + ux * s, kDistortionMinCoord, 1.0f);
      v.m_fV = std::clamp(gy + uy * s, kDistortionMinCoord, 1.0f);
    }
  }

  // Push and pop must stay paired, so no return may be added between them.
  if (renderer != nullptr) renderer->PushRenderStates();
  RenderPassSetScreenQuadStates(CKPBuffer::GetScreenCopy());
  // Set after the screen quad states so that these values are the ones in force when the strip is
  // drawn; the per-vertex alpha above depends on blending being on.
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, 1);
  GfxD3D9SetAlphaBlendEnable(1);
  RenderPassSetBlendMode(1);
  RenderPassSetState(kGfxRenderStateShadeMode, 2);
  GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriStrip, data->m_pVertices, static_cast<std::int32_t>(f * f),
                                data->m_pIndices, static_cast<std::int32_t>(data->m_u32IndexCount));
  if (renderer != nullptr) renderer->PopRenderStates();
  return finished;
}
