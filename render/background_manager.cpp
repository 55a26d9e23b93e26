/*
 * Keeps one background record per sector and shows, hides or draws what it holds. Load builds the
 * owned array in level mode, and GetRecord is the bounds check through which sector numbers reach
 * it. The per-frame tick unfreezes the roots of active sectors; freezing comes from HideAll,
 * SetVisible or SetSectorRootFrozen. DrawHorizonBand takes the current record, finds where the
 * horizon crosses the two sides of the view, and passes the two screen heights to
 * BuildHorizonBand, which only fills vertices.
 */
#include "render/background_manager.h"

#include <algorithm>
#include <cmath>

#include "core/world/level.h"
#include "core/game/saving_manager.h"
#include "core/world/sector.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "platform/os/log.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "render/viewport.h"

namespace {

constexpr const char* kBackgroundLog = "render";
// Below this size a dot product counts as zero, so neither the side-plane meeting nor the horizon
// scaling divides by it.
constexpr float kParallelEpsilon = 0.000001f;

CKVector3 BandAdd(const CKVector3& a, const CKVector3& b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
CKVector3 BandSub(const CKVector3& a, const CKVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
CKVector3 BandMul(const CKVector3& a, float s) { return {a.x * s, a.y * s, a.z * s}; }
float BandDot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CKVector3 BandCross(const CKVector3& a, const CKVector3& b) {
  CKVector3 out;
  CrossVector3(&out, &a, &b);
  return out;
}

// Where the horizon line (through `point` along `line`) meets the side plane
// through the camera position with the given normal; the line's own point
// when it runs parallel to the plane.
CKVector3 MeetSidePlane(const CKVector3& point, const CKVector3& line, const CKVector3& position,
                        const CKVector3& normal) {
  // Solves dot(point + s * line - position, normal) = 0 for s. With dot(point - position, normal)
  // = 2 and along = -4, s is 0.5.
  const float along = BandDot(line, normal);
  const float s = std::fabs(along) <= kParallelEpsilon ? 0.0f : -BandDot(BandSub(point, position), normal) / along;
  return BandAdd(point, BandMul(line, s));
}

// Packs alpha, red, green, blue from the high byte down. The alpha comes from the argument, not
// from rgba[3]: {255, 128, 0} with alpha 64 gives 0x40FF8000.
std::uint32_t Argb(const std::uint8_t* rgba, std::uint8_t alpha) {
  return (static_cast<std::uint32_t>(alpha) << 24) | (static_cast<std::uint32_t>(rgba[0]) << 16) |
         (static_cast<std::uint32_t>(rgba[1]) << 8) | rgba[2];
}

}  // namespace

// Vertices come in right/left pairs from the bottom up: 0 and 1 bottom, 2 and 3 middle, 4 and 5
// horizon. The first two triangles fill the solid part, the last two the gradient, so this table
// and the vertex order in BuildHorizonBand must change together.
const std::uint16_t CBackgroundManager::kBandIndices[12] = {0, 3, 1, 0, 2, 3, 2, 5, 3, 2, 4, 5};

CBackgroundManager::~CBackgroundManager() { FreeRecords(); }

void CBackgroundManager::Init() { FreeRecords(); }

// Deletes the records and their array but not the roots they point to. Pointer and count are
// cleared together, so a second call does nothing.
void CBackgroundManager::FreeRecords() {
  if (m_ppBackgrounds) {
    for (std::uint32_t i = 0; i < m_u8BackgroundCount; ++i) delete m_ppBackgrounds[i];
    FreeMemory(m_ppBackgrounds);
  }
  m_ppBackgrounds = nullptr;
  m_u8BackgroundCount = 0;
}

void CBackgroundManager::ReleaseData() {
  m_pLightSet = nullptr;
  FreeRecords();
}

std::int32_t CBackgroundManager::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(this);
  return 1;
}

std::int32_t CBackgroundManager::Load(CKStream* stream, std::uint32_t mode) {
  LoadBase(stream, mode);
  if (mode != kModeLevel) return 1;
  // Records from an earlier load go first, otherwise overwriting the array pointer below would
  // leak them.
  FreeRecords();
  std::uint8_t count = 0;
  if (!stream->ReadValue(&count)) {
    os::LogWrite(os::LogLevel::Error, kBackgroundLog, "background record: no record count (offset %d)", stream->Tell());
    return 0;
  }
  if (count == 0) return 1;
  // Each record is 24 bytes in the stream: a short stream fails before anything is made.
  if (stream->GetRemaining() < static_cast<std::int32_t>(count) * 24) {
    os::LogWrite(os::LogLevel::Error, kBackgroundLog, "background record: %u records do not fit (offset %d)",
                 static_cast<unsigned>(count), stream->Tell());
    return 0;
  }
  m_ppBackgrounds = static_cast<BackgroundRecord**>(AllocMemory(sizeof(BackgroundRecord*) * count));
  if (!m_ppBackgrounds) return 0;
  // The slots are nulled before the count is published, so FreeRecords can run halfway through the
  // loop and delete only the records already made.
  for (std::uint32_t i = 0; i < count; ++i) m_ppBackgrounds[i] = nullptr;
  m_u8BackgroundCount = count;
  for (std::uint32_t i = 0; i < count; ++i) {
    auto* record = new BackgroundRecord();
    // This test works because the record's operator new is noexcept: a failed allocation yields
    // null instead of an exception.
    if (!record) {
      FreeRecords();
      return 0;
    }
    m_ppBackgrounds[i] = record;
    // The reads follow the stream's order, which differs from the member order. m_u32Reserved is
    // not in the stream and keeps its default.
    stream->ReadObjectRef(&record->m_pRoot);
    stream->ReadValue(&record->m_u32Kind);
    stream->ReadValue(&record->m_fBandDepth);
    stream->ReadValue(&record->m_fHorizonHeight);
    stream->ReadValue(&record->m_fDistance);
    stream->ReadValue(&record->m_u32BackgroundFlags);
  }
  return 1;
}

bool CBackgroundManager::IsEnabled() { return !GetRenderer() || !(GetRenderer()->m_u32Flags & CRenderer::kSkip3D); }

CBackgroundManager::BackgroundRecord* CBackgroundManager::GetRecord(std::int32_t sector) const {
  if (sector < 0 || sector >= static_cast<std::int32_t>(m_u8BackgroundCount)) return nullptr;
  return m_ppBackgrounds[sector];
}

// Without a level the answer is sector 0, and the 0 in the list keeps negative numbers out.
// Current 3 with 4 loading gives 4, but current 5 with 2 requested still gives 5. The result may
// lie beyond the records, so look it up through GetRecord.
std::int32_t CBackgroundManager::GetCurrentIndex() const {
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  if (!level) return 0;
  // The streamed sector, raised to the sector coming in or asked for when
  // either is larger, so the incoming sector's background shows at once.
  return std::max({level->GetCurrentSector(), 0, level->GetLoadingSector(), level->GetRequestedSector()});
}

void CBackgroundManager::HideAll() {
  for (std::uint32_t i = 0; i < m_u8BackgroundCount; ++i)
    if (m_ppBackgrounds[i] && m_ppBackgrounds[i]->m_pRoot) m_ppBackgrounds[i]->m_pRoot->SetFrozen(true);
}

void CBackgroundManager::ShowActiveSectors(CKClock* clock) {
  (void)clock;
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  if (!level) return;
  // This only unfreezes. A root frozen by a zone node is shown again on the next tick while its
  // sector is active, and a sector that stops being active is not frozen here.
  for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector))
    if (BackgroundRecord* record = GetRecord(sector->GetNumber())) SetVisible(record, 0, 1);
}

void CBackgroundManager::SetVisible(BackgroundRecord* record, std::uint32_t unused, std::uint8_t shown) {
  (void)unused;
  if (record && record->m_pRoot) record->m_pRoot->SetFrozen(shown == 0);
}

void CBackgroundManager::SetSectorRootFrozen(std::int32_t sector, bool frozen) {
  if (BackgroundRecord* record = GetRecord(sector); record && record->m_pRoot) record->m_pRoot->SetFrozen(frozen);
}

void CBackgroundManager::BuildHorizonBand(GfxIm2DVertex* v, float yLeft, float yRight, float width, float height,
                                          float depth, float z, float recipW, const std::uint8_t* colour) {
  // On a 600 high screen with depth 0.33 the band is 198. A horizon at 100 gives rows at 100, 298
  // and 600; one at 300 gives 300, 498 and 696.
  const float band = depth * height;
  const float xs[6] = {width, 0.0f, width, 0.0f, width, 0.0f};
  // The larger value makes the lowest row reach the screen's bottom without rising above the
  // middle row. With the horizon at 500 the middle row is at 698, so a bottom fixed at 600 would
  // fold the strip over.
  const float ys[6] = {std::max(height, yRight + 2.0f * band), std::max(height, yLeft + 2.0f * band),
                       yRight + band, yLeft + band, yRight, yLeft};
  for (int i = 0; i < 6; ++i) {
    v[i].m_fX = xs[i];
    v[i].m_fY = ys[i];
    v[i].m_fZ = z;
    v[i].m_fRecipW = recipW;
    // Only the alpha differs between rows: zero on the horizon, full one band lower and constant
    // from there down.
    v[i].m_u32Colour = Argb(colour, i >= 4 ? 0 : colour[3]);
    v[i].m_fU = 0.0f;
    v[i].m_fV = 0.0f;
  }
}

void CBackgroundManager::DrawHorizonBand(const std::uint8_t* colour) {
  const BackgroundRecord* record = GetRecord(GetCurrentIndex());
  const CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  if (!record || !viewport || !viewport->m_pMainCamera || !viewport->GetCameraNode() || !GetRenderer()) return;
  const GfxCamera* camera = viewport->m_pMainCamera;
  const GfxRaster* raster = camera->m_pFrameBuffer;
  const float width = raster ? static_cast<float>(raster->m_i32Width) : 0.0f;
  const float height = raster ? static_cast<float>(raster->m_i32Height) : 0.0f;
  const GfxEngineGlobals* globals = GfxEngineGetGlobals();
  const float z0 = globals ? globals->m_Device.m_fZBufferNear : 0.0f;
  const float recipW = camera->m_fNearPlane != 0.0f ? 1.0f / camera->m_fNearPlane : 1.0f;

  const CKMatrix* frame = viewport->GetCameraNode()->GetModellingMatrix();
  const CKVector3 position = *CKVector3::From(&frame->pos);
  const CKVector3 forward = *CKVector3::From(&frame->at);
  const CKVector3 up = *CKVector3::From(&frame->up);
  const CKVector3 right = *CKVector3::From(&frame->right);

  // The horizon far ahead at its world height, and where that direction
  // crosses the plane one unit in front of the camera.
  CKVector3 far = BandAdd(position, BandMul(forward, 10000.0f));
  // Only the height is replaced, so the direction keeps the camera's heading. A stored 0.5 means y
  // = 50, and from a camera at that height the direction is level.
  far.y = 100.0f * record->m_fHorizonHeight;
  const CKVector3 direction = BandSub(far, position);
  const float across = BandDot(direction, forward);
  // Scales the direction until its depth along forward is one unit: with a unit forward and across
  // = 10000, t is 0.0001. A direction square to forward gives t = 0, the camera position itself.
  const float t = std::fabs(across) <= kParallelEpsilon ? 0.0f : BandDot(forward, forward) / across;
  const CKVector3 horizon = BandAdd(position, BandMul(direction, t));

  float window[2] = {0.0f, 0.0f};
  viewport->GetViewWindow(window);
  const float windowX = window[0];
  // The cross product with the world's up axis has no y part, so the line is level in the world. A
  // rolled camera therefore sees it tilted, which is why each edge needs its own height.
  const CKVector3 line = BandCross(direction, CKVector3(0.0f, 1.0f, 0.0f));
  float edges[2][2] = {{0.0f, 0.0f}, {0.0f, 0.0f}};
  for (int side = 0; side < 2; ++side) {
    const CKVector3 edge = BandAdd(BandAdd(position, forward), BandMul(right, side == 0 ? windowX : -windowX));
    // The side plane holds the camera position, its up axis and the edge point. Normalising does
    // not move the meeting point, since the length cancels; it only fixes the scale for the
    // parallel test.
    CKVector3 normal = BandCross(up, BandSub(edge, position));
    NormalizeVector3(&normal);
    const CKVector3 meet = MeetSidePlane(horizon, line, position, normal);
    const float point[3] = {meet.x, meet.y, meet.z};
    viewport->ProjectToScreen(point, edges[side], true);
  }
  // The point projected further left is the left edge's.
  const int left = edges[0][0] <= edges[1][0] ? 0 : 1;
  GfxIm2DVertex vertices[6];
  BuildHorizonBand(vertices, edges[left][1], edges[1 - left][1], width, height, record->m_fBandDepth, z0, recipW,
                   colour);

  // Every early return lies above this push, so the pop at the end is always reached.
  GetRenderer()->PushRenderStates();
  RenderPassSetState(kGfxRenderStateZTestEnable, 0);
  RenderPassSetState(kGfxRenderStateZWriteEnable, 0);
  RenderPassSetState(kGfxRenderStateCullMode, 1);
  RenderPassSetState(kGfxRenderStateSrcBlend, 5);
  RenderPassSetState(kGfxRenderStateDestBlend, 6);
  RenderPassSetState(kGfxRenderStateFogEnable, 0);
  // The fade lives in the vertex alpha, so without this state and blending the gradient would not
  // show.
  RenderPassSetState(kGfxRenderStateVertexAlphaEnable, 1);
  GfxD3D9SetAlphaBlendEnable(1);
  std::uint16_t indices[12];
  std::copy(std::begin(kBandIndices), std::end(kBandIndices), indices);
  GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, vertices, 6, indices, 12);
  GetRenderer()->PopRenderStates();
}
