// The sample's morphs and emitters, stepped with the game clock: found in
// the scene graph under the scene root, on plain nodes' renderable chains.
#include "game/flow/sample_motion.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "render/geometry.h"
#include "render/sg_node.h"

namespace {

// A morph goes from its first target to its second and back in this time.
constexpr float kMorphPeriod = 4.0f / 3.0f;
// The emitters' warm-up: this many steps of a thirtieth of a second.
constexpr float kEmitterStep = 1.0f / 30.0f;
constexpr std::int32_t kEmitterWarmUpSteps = 45;
// Deepest node level searched below the scene root.
constexpr std::int32_t kMotionDepth = 8;

struct MotionState {
  const CKObject* m_pRoot = nullptr;
  std::vector<const GfxAtomic*> m_Warmed;  // the emitter atomics already warmed up
};

MotionState g_Motion;

// The sample's emitters ask for point sprites (tanks whose data allows them
// draw one sprite a particle); their tanks, made at load, are made again.
void AskForPointSprites(GfxAtomic* atomic) {
  PrtEmitter* last = PrtAtomicGetEmitters(atomic);
  for (PrtEmitter* emitter = last->m_pNext;; emitter = emitter->m_pNext) {
    PrtEmitterSetTankCreateFlags(emitter, kGfxPTankPlatformPointSprites);
    if (emitter == last) break;
  }
}

void StepEmitters(GfxAtomic* atomic, float step) {
  PrtUpdateRecord record{step};
  PrtAtomicUpdateEmitters(atomic, &record);
}

void MoveGeometry(CGeometry* geometry, float time, float step) {
  GfxAtomic* atomic = geometry->GetAtomic();
  if (atomic == nullptr) return;
  if (geometry->IsKindOf(CParticleGeometry::kTypeId)) {
    if (PrtAtomicGetEmitters(atomic) == nullptr) return;
    if (std::find(g_Motion.m_Warmed.begin(), g_Motion.m_Warmed.end(), atomic) == g_Motion.m_Warmed.end()) {
      g_Motion.m_Warmed.push_back(atomic);
      AskForPointSprites(atomic);
      for (std::int32_t i = 0; i < kEmitterWarmUpSteps; ++i) StepEmitters(atomic, kEmitterStep);
    }
    if (step > 0.0f) StepEmitters(atomic, step);
    return;
  }
  if (atomic->m_pGeometry == nullptr || atomic->m_pGeometry->m_i32NumMorphTargets < 2) return;
  // The engine's morph: the interpolator's position between targets 0 and 1
  // (a triangle wave over the period), the instance rebuilt from it.
  const float phase = std::fmod(time, kMorphPeriod) / kMorphPeriod;
  GfxInterpolator& morph = atomic->m_Interpolator;
  morph.m_i16StartMorphTarget = 0;
  morph.m_i16EndMorphTarget = 1;
  morph.m_fRecipTime = 1.0f;
  morph.m_fPosition = phase < 0.5f ? 2.0f * phase : 2.0f - 2.0f * phase;
  morph.m_i32Flags |= kGfxInterpolatorDirtyInstance;
}

void MoveNodes(CSGLeaf* leaf, std::int32_t depth, float time, float step) {
  for (; leaf != nullptr && depth < kMotionDepth; leaf = leaf->GetNextSibling()) {
    // Plain nodes only: animated nodes and clones move by their own means.
    if (leaf->GetTypeId() == CNode::kTypeId) {
      for (CGeometry* geometry = static_cast<CNode*>(leaf)->GetRenderables(); geometry != nullptr;
           geometry = geometry->GetNextInNode())
        MoveGeometry(geometry, time, step);
    }
    if (leaf->IsKindOf(CSGBranch::kTypeId)) MoveNodes(static_cast<CSGBranch*>(leaf)->GetFirstChild(), depth + 1, time, step);
  }
}

}  // namespace

void SampleMotionReset() { g_Motion = MotionState{}; }

void SampleMotionTick(CKClock* clock) {
  CKObject* root = g_pYellowPages != nullptr ? g_pYellowPages->m_pSceneRoot : nullptr;
  if (root != g_Motion.m_pRoot) g_Motion = MotionState{root, {}};
  if (clock == nullptr || root == nullptr || !root->IsKindOf(CSGBranch::kTypeId)) return;
  const float step = clock->GetMode() == kClockRunning ? clock->GetFrameLength() : 0.0f;
  MoveNodes(static_cast<CSGBranch*>(root)->GetFirstChild(), 0, clock->GetGameTime(), step);
}
