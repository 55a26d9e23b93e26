/*
 * Draws a small flat diamond over the frame at the pointer of each of two players. Update only
 * queues the object in its render pass; Draw later reads the positions afresh from the game
 * manager and turns them into pixels of the current camera's frame buffer. No position is kept
 * between frames. Releasing the object takes it off the renderer's list.
 */
#include "game/flow/sample_markers.h"

#include <cstdint>

#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"
#include "render/overlay_states.h"
#include "render/render_pass.h"
#include "render/renderer.h"

namespace {

constexpr std::uint32_t kMarkerPlayers = 2;
// In pixels, so the diamond keeps its size whatever the size of the frame buffer.
constexpr float kMarkerRadius = 9.0f;
// Player 0 yellow, player 1 cyan (A8R8G8B8).
constexpr std::uint32_t kMarkerColours[kMarkerPlayers] = {0xFFFFD020u, 0xFF20D0FFu};

GfxIm2DVertex MarkerVertex(float x, float y, std::uint32_t colour) { return {x, y, 0.0f, 1.0f, colour, 0.0f, 0.0f}; }

}  // namespace

// A virtual call in a destructor stops at this class, so this runs the ReleaseData below.
CKSampleMarkers::~CKSampleMarkers() { ReleaseData(); }

void CKSampleMarkers::ReleaseData() {
  if (CRenderer* renderer = GetRenderer()) renderer->RemoveRenderable(this);
}

std::int32_t CKSampleMarkers::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

void CKSampleMarkers::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                             float distanceSq) {
  (void)clock;
  (void)camera;
  (void)distanceCull;
  (void)distanceSq;
  // Queued at each update: neither the camera nor the distance cull can drop the markers.
  QueueInRenderPass(passes, this);
}

void CKSampleMarkers::Draw(CKClock* clock) {
  (void)clock;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  GfxCamera* camera = globals != nullptr ? globals->m_pCurrentCamera : nullptr;
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (!camera || !camera->m_pFrameBuffer || !object || !object->IsKindOf(CKGameManager::kTypeId)) return;
  auto* game = static_cast<CKGameManager*>(object);
  const float width = static_cast<float>(camera->m_pFrameBuffer->m_i32Width);
  const float height = static_cast<float>(camera->m_pFrameBuffer->m_i32Height);
  // Plain colour over everything.
  const CPlainOverlayStates states;
  for (std::uint32_t player = 0; player < kMarkerPlayers; ++player) {
    const float* position = game->GetPointerPosition(player);
    // Only both coordinates at exactly -1 mean no position; (-1, 0.5) would still be drawn, at x =
    // -width.
    if (!position || (position[0] == -1.0f && position[1] == -1.0f)) continue;
    // Normalised y runs up from the bottom; screen rows run down.
    const float x = position[0] * width, y = (1.0f - position[1]) * height, r = kMarkerRadius;
    const std::uint32_t colour = kMarkerColours[player];
    // On a 640 by 480 buffer, position (0.5, 0.25) gives x = 320 and y = 360, so the corners are
    // (320, 351), (329, 360), (320, 369) and (311, 360).
    GfxIm2DVertex diamond[4] = {MarkerVertex(x, y - r, colour), MarkerVertex(x + r, y, colour),
                                MarkerVertex(x, y + r, colour), MarkerVertex(x - r, y, colour)};
    // Two triangles share the edge from the top corner 0 to the bottom corner 2: the right half,
    // then the left.
    std::uint16_t indices[6] = {0, 1, 2, 0, 2, 3};
    GfxIm2DRenderIndexedPrimitive(kGfxPrimitiveTriList, diamond, 4, indices, 6);
  }
}
