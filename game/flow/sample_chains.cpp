/*
 * Aims the level's first IK chain at the main camera in one call and runs it in another. Both look
 * the chain up afresh, so no pointer is kept between frames, and both do nothing without one.
 */
#include "game/flow/sample_chains.h"

#include "game/flow/sample_hook.h"
#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "render/chain.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr float kLookSpeed = 0.9f;  // x 100 degrees a second at most

CKIKChain* LevelChain() {
  CKBase* object = SampleLevelObject(CKIKChain::kFamily, CKIKChain::kClassId, 0);
  return object != nullptr && object->IsKindOf(CKIKChain::kTypeId) ? static_cast<CKIKChain*>(object) : nullptr;
}

}  // namespace

void SampleLookAtCamera() {
  CKIKChain* chain = LevelChain();
  CRenderer* renderer = GetRenderer();
  CKViewport* viewport = renderer != nullptr ? renderer->GetViewport() : nullptr;
  GfxCamera* camera = viewport != nullptr ? viewport->GetMainCamera() : nullptr;
  GfxFrame* frame = camera != nullptr ? GfxCameraGetFrame(camera) : nullptr;
  // One test covers the whole lookup, so the chain stays untouched if the camera or its frame is
  // missing.
  if (chain == nullptr || frame == nullptr) return;
  const GfxMatrix* world = GfxFrameGetWorldMatrix(frame);
  chain->m_u8Enabled = 1;
  chain->m_u32Type = kIKTypeLookAt;
  chain->m_u32Mode = 0;
  chain->m_fSpeed = kLookSpeed;
  // Copied by value, so the target follows the camera only through repeated calls.
  chain->m_vTarget = {world->pos.x, world->pos.y, world->pos.z};
}

void SampleChainsUpdate(CKClock* clock) {
  if (CKIKChain* chain = LevelChain()) chain->Update(clock);
}
