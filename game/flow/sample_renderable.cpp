// The sample game's renderable: what the game's own drivers will do, done
// each frame before the level's objects are drawn.
#include "game/flow/sample_renderable.h"

#include "game/flow/sample_chains.h"
#include "game/flow/sample_character.h"
#include "game/flow/sample_crowd.h"
#include "game/flow/sample_motion.h"
#include "render/renderer.h"

CKSampleRenderable::~CKSampleRenderable() { ReleaseData(); }

void CKSampleRenderable::ReleaseData() {
  if (CRenderer* renderer = GetRenderer()) renderer->RemoveRenderable(this);
  SampleFiguresReset();
  SampleCrowdReset();
  SampleMotionReset();
}

std::int32_t CKSampleRenderable::Load(CKStream* stream, std::uint32_t mode) { return LoadBase(stream, mode); }

void CKSampleRenderable::Tick(CKClock* clock) {
  SampleFiguresTick(clock);
  SampleCrowdTick();
  SampleMotionTick(clock);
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
