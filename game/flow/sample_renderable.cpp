// The sample game's renderable: what the camera service and the game's own
// drivers will do, done each frame before the level's objects are drawn.
#include "game/flow/sample_renderable.h"

#include "game/flow/sample_chains.h"
#include "game/flow/sample_character.h"
#include "game/flow/sample_crowd.h"
#include "game/flow/sample_motion.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

// The view the old camera had: 90 degrees across a 4:3 screen, fog from 3
// units in front of the camera to its far plane at 9.
constexpr float kSampleFieldOfView = 90.0f;
constexpr float kSampleFogStart = 3.0f;
constexpr float kSampleFarPlane = 9.0f;
constexpr float kSampleNearPlane = 0.05f;

}  // namespace

CKSampleRenderable::~CKSampleRenderable() { ReleaseData(); }

void CKSampleRenderable::ReleaseData() {
  if (CRenderer* renderer = GetRenderer()) renderer->RemoveRenderable(this);
}

std::int32_t CKSampleRenderable::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

void CKSampleRenderable::Tick(CKClock* clock) {
  SampleFiguresTick(clock);
  SampleCrowdTick();
  SampleMotionTick(clock);
  // What the camera service will do each frame: the view, clip planes and
  // fog of the current camera.
  CRenderer* renderer = GetRenderer();
  CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  if (viewport == nullptr) return;
  viewport->SetFieldOfView(kSampleFieldOfView, 0, false, true);
  viewport->SetClipPlanes(kSampleFarPlane, false, kSampleNearPlane, 0);
  renderer->m_CameraFog.m_fMainFogStart = 100.0f * kSampleFogStart / kSampleFarPlane;
}

void CKSampleRenderable::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t distanceCull,
                                float distanceSq) {
  (void)passes;
  (void)camera;
  (void)distanceCull;
  (void)distanceSq;
  // The scene has posed its figures: the chains turn their bones before they are drawn.
  SampleChainsUpdate(clock);
}
