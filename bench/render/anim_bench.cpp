// Animated nodes per frame: CAnimatedNode::UpdateAnimation on 100 visible
// nodes of 30 bones, in single mode (one keyframe controller) and in blend
// mode (a blender half-way between two keyframe controllers), against a plain
// loop of the same number of matrix products (one per bone, each bone's
// local matrix times its parent's). The counters anim_over_plain are the
// ratios of the two times in one run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/render/render_bench_engine.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/renderer.h"

namespace {

constexpr int kAnimNodes = 100;
constexpr int kAnimBones = 30;

// Nothing in the benchmark advances this clock: slot 0 stays at a sixtieth of a second and the
// mode at running, so each UpdateAnimation call is given the same step.
class BenchClock : public CKClock {
 public:
  BenchClock() {
    m_afStep[0] = 1.0f / 60.0f;
    m_u32Mode = kClockRunning;
  }
};

// Lays the keys out as two runs of kAnimBones, all bones at time 0 and then all bones at time 1.
// Each key of the second run points back at the same bone's key in the first: key 35 belongs to
// bone 5 and links to key 5. The first run has no rotation and the second leans about z, so there
// is movement to interpolate.
GfxAnimation* BenchAnimation(float lean) {
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, 2 * kAnimBones, 0, 1.0f);
  for (int i = 0; i < 2 * kAnimBones; ++i) {
    auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, i));
    const bool last = i >= kAnimBones;
    key->m_Header.m_pPrevious =
        last ? static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, i - kAnimBones)) : nullptr;
    key->m_Header.m_fTime = last ? 1.0f : 0.0f;
    const float q[4] = {0.0f, 0.0f, last ? lean : 0.0f, 1.0f};
    std::memcpy(key->m_afQuat, q, sizeof(q));
    key->m_afTranslation[0] = 0.0f;
    key->m_afTranslation[1] = 0.1f;
    key->m_afTranslation[2] = 0.0f;
  }
  return animation;
}

// The controller takes the bone mask from the node, so the node's mask must have been sized with
// SetBoneMaskCount before this is called. Node, range and mask are set before AfterLoad, and the
// animation comes last, starting at time 0.
CKAnmKeyFrameController* BenchKeyframe(CAnimatedNode* node, GfxAnimation* animation) {
  auto* controller = new CKAnmKeyFrameController();
  controller->m_u32Flags = kAnmEnabled;
  controller->SetNode(node);
  controller->SetRange(0, kAnimBones);
  controller->SetBoneMask(node->GetBoneMask());
  controller->AfterLoad(kModeLevel);
  controller->SetAnimation(animation, 0.0f);
  return controller;
}

// Holds 100 nodes for each mode and the matrices of the plain loop. The nodes share the two
// animations, but each has its own hierarchy and controllers.
struct AnimScene {
  std::vector<CAnimatedNode*> m_Single;
  std::vector<CAnimatedNode*> m_Blend;
  BenchClock m_Clock;
  std::vector<GfxMatrix> m_Local;
  std::vector<GfxMatrix> m_World;

  AnimScene() {
    InitEngineOnce();
    benchrender::StartRenderBenchEngine();
    GfxFrameDirtyListEnabled = 0;
    GfxAnimation* walk = BenchAnimation(0.2f);
    GfxAnimation* run = BenchAnimation(-0.2f);
    std::vector<std::int32_t> flags(kAnimBones, 0);
    // Only the last bone ends a branch, so the 30 bones form one chain, the same shape PlainFrame
    // multiplies through.
    flags.back() = kGfxAnimNodePop;
    for (int n = 0; n < 2 * kAnimNodes; ++n) {
      // The first kAnimNodes nodes are single and the rest blend: n = 99 is the last single node,
      // n = 100 the first blend node.
      const bool blend = n >= kAnimNodes;
      auto* node = new CAnimatedNode();
      node->SetFlags(kAnimFlagAdvance | (blend ? kAnimKindBlend : kAnimKindSingle));
      node->SetHierarchyAndController(
          GfxAnimHierarchyCreate(kAnimBones, flags.data(), nullptr, kGfxAnimHierarchyLocalSpace,
                                 static_cast<std::int32_t>(sizeof(GfxInterpKeyframe))),
          nullptr, 1, 0);
      // Must be the keyframe type BenchAnimation creates, since the interpolator reads those keys.
      GfxAnimInterpolatorSetKeyframeType(node->GetAnimHierarchy()->m_pInterpolator, kGfxKeyframeTypeStandard);
      node->SetBoneMaskCount(kAnimBones);
      if (!blend) {
        node->SetController(BenchKeyframe(node, walk));
        m_Single.push_back(node);
        continue;
      }
      auto* blender = new CKBlenderController();
      blender->m_u32Flags = kAnmEnabled;
      blender->SetNode(node);
      blender->SetRange(0, kAnimBones);
      blender->SetBoneMask(node->GetBoneMask());
      blender->SetSides(BenchKeyframe(node, walk), BenchKeyframe(node, run));
      blender->AfterLoad(kModeLevel);
      // Half-way, so that both sides contribute to the result and neither end of the blend is
      // measured.
      blender->SetWeightB(0.5f);
      node->SetController(blender);
      node->GetBlendDriver().Init(blender);
      m_Blend.push_back(node);
    }
    m_Local.resize(static_cast<std::size_t>(kAnimNodes * kAnimBones));
    m_World.resize(m_Local.size());
    for (GfxMatrix& m : m_Local) GfxMatrixSetIdentityRows(&m);
  }
  // The stamp moves on before the nodes update, so that repeated calls within one turn count as
  // separate frames.
  void Frame(const std::vector<CAnimatedNode*>& nodes) {
    AdvanceRenderFrameStamp();
    for (CAnimatedNode* node : nodes) node->UpdateAnimation(nullptr, &m_Clock, nullptr, nullptr, nullptr);
  }
  // Node n owns the slice starting at n * kAnimBones, so node 2 has matrices 60 to 89. The root is
  // copied and the other 29 bones are multiplied in ascending order, because each product reads
  // the world matrix just written for the bone before it.
  void PlainFrame() {
    for (int n = 0; n < kAnimNodes; ++n) {
      const std::size_t base = static_cast<std::size_t>(n * kAnimBones);
      m_World[base] = m_Local[base];
      for (std::size_t b = 1; b < kAnimBones; ++b)
        GfxMatrixMultiply(&m_World[base + b], &m_Local[base + b], &m_World[base + b - 1]);
    }
  }
};

// Built on the first call and then shared by the benchmarks of this file, so its set-up stays
// outside their timed loops if it is reached before them.
AnimScene& TheAnimScene() {
  static AnimScene scene;
  return scene;
}

void BM_AnimSingle(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  AnimScene& scene = TheAnimScene();
  for (auto _ : state) scene.Frame(scene.m_Single);
}
BENCHMARK(BM_AnimSingle)->Unit(benchmark::kMicrosecond);

void BM_AnimBlend(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  AnimScene& scene = TheAnimScene();
  for (auto _ : state) scene.Frame(scene.m_Blend);
}
BENCHMARK(BM_AnimBlend)->Unit(benchmark::kMicrosecond);

void BM_AnimPlainProducts(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  AnimScene& scene = TheAnimScene();
  for (auto _ : state) {
    scene.PlainFrame();
    benchmark::DoNotOptimize(scene.m_World.data());
  }
}
BENCHMARK(BM_AnimPlainProducts)->Unit(benchmark::kMicrosecond);

// Each mode and the plain loop back to back, 20 frames each per iteration.
void AnimOverPlain(benchmark::State& state, bool blend) {
  if (benchrender::RenderBenchFailed(state)) return;
  AnimScene& scene = TheAnimScene();
  // The 20 counts the measured frames of an iteration. The plain side runs as many frames as fill
  // its own turns, and the ratio divides times per call, so unequal counts do not skew it.
  SetRatioCounter(state, "anim_over_plain", 20, [&] { scene.Frame(blend ? scene.m_Blend : scene.m_Single); },
                  [&] {
                    scene.PlainFrame();
                    benchmark::DoNotOptimize(scene.m_World.data());
                  });
}
// Both rows report a counter of the same name; the benchmark's name tells the modes apart.
void BM_AnimSingleOverPlain(benchmark::State& state) { AnimOverPlain(state, false); }
void BM_AnimBlendOverPlain(benchmark::State& state) { AnimOverPlain(state, true); }
BENCHMARK(BM_AnimSingleOverPlain)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnimBlendOverPlain)->Unit(benchmark::kMillisecond);

}  // namespace
