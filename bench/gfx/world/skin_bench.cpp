// Skinning a 10,000-vertex, four-weight mesh with the SSE family and with the
// scalar family, each against a plain loop transforming the same vertices by
// one matrix (counters "sse_vs_transform", "scalar_vs_transform"); and an
// interpolator of 50 nodes advanced over 1,000 frames against a plain slerp
// of the same key pairs (counter "interpolator_vs_slerp"). Ratios of one run.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <vector>

#include "gfx/core/engine.h"
#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"
#include "gfx/world/anim.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/hanim.h"

namespace {

// Two benchmarks that time their contenders back to back inside each iteration, sum the seconds
// for each, and divide the sums at the end. For skinning, a SkinMesh supplies one set of vertices
// and one bone palette; both skinning calls and the plain loop read it and overwrite the same
// output buffer. For animation, the engine is brought up, keyframes are built and an interpolator
// is set on them. Its advance is then timed against slerps between two rows of those same keys.
// Teardown runs even when setup fails.
constexpr int kVertices = 10000;
constexpr int kBones = 32;

struct SkinMesh {
  std::vector<float> weights, positions, normals, out;
  std::vector<std::uint32_t> indices;
  std::vector<GfxMatrix> palette;
  std::vector<GfxSkinMatrix3x4> palette3x4;

  SkinMesh() : weights(4 * kVertices), positions(3 * kVertices), normals(3 * kVertices), out(6 * kVertices),
               indices(kVertices), palette(kBones), palette3x4(kBones) {
    for (int b = 0; b < kBones; ++b) {
      // Bone b turns 0.05 * b radians about z and shifts 0.1 * b along x, so bone 0 is the
      // identity and bone 31 turns 1.55 radians.
      const float a = 0.05f * b, c = std::cos(a), s = std::sin(a);
      GfxMatrix& m = palette[b];
      m = GfxMatrix{};
      m.right = GfxV3d{c, s, 0};
      m.up = GfxV3d{-s, c, 0};
      m.at = GfxV3d{0, 0, 1};
      m.pos = GfxV3d{0.1f * b, 0, 0};
      // Derived from the same matrix, so both skinning families blend identical bones.
      GfxSkinMultiply3x4(&palette3x4[b], m);
    }
    for (int v = 0; v < kVertices; ++v) {
      const float w[4] = {0.4f, 0.3f, 0.2f, 0.1f};
      for (int k = 0; k < 4; ++k) weights[4 * v + k] = w[k];
      // Packs four bone numbers, one per byte with v % 32 lowest. Vertex 30 uses bones 30, 31, 0
      // and 1, giving 0x01001F1E. Bone numbers stay below 32, so the shift by 24 cannot overflow
      // an int.
      indices[v] = (v % kBones) | ((v + 1) % kBones) << 8 | ((v + 2) % kBones) << 16 | ((v + 3) % kBones) << 24;
      for (int i = 0; i < 3; ++i) {
        positions[3 * v + i] = 0.001f * v + i;
        normals[3 * v + i] = i == 2 ? 1.0f : 0.0f;
      }
    }
  }
  GfxSkinBlendArgs Args() {
    // Each output record is six floats, 24 bytes: position first, normal three floats later, the
    // layout Transform() also writes. The pointers reach into the vectors, so they hold only while
    // the mesh lives and no vector is resized.
    return GfxSkinBlendArgs{kVertices, weights.data(), indices.data(), positions.data(), normals.data(),
                            out.data(), out.data() + 3, 24, 0};
  }
  // The floor: every vertex by one matrix, position and normal.
  void Transform() {
    const GfxMatrix& m = palette[1];
    for (int v = 0; v < kVertices; ++v) {
      const float* p = &positions[3 * v];
      const float* n = &normals[3 * v];
      float* o = &out[6 * v];
      o[0] = p[0] * m.right.x + p[1] * m.up.x + p[2] * m.at.x + m.pos.x;
      o[1] = p[0] * m.right.y + p[1] * m.up.y + p[2] * m.at.y + m.pos.y;
      o[2] = p[0] * m.right.z + p[1] * m.up.z + p[2] * m.at.z + m.pos.z;
      // Normals are directions, so they take the rotation rows but not m.pos.
      o[3] = n[0] * m.right.x + n[1] * m.up.x + n[2] * m.at.x;
      o[4] = n[0] * m.right.y + n[1] * m.up.y + n[2] * m.at.y;
      o[5] = n[0] * m.right.z + n[1] * m.up.z + n[2] * m.at.z;
    }
  }
};

using Clock = std::chrono::steady_clock;

double Seconds(Clock::time_point a, Clock::time_point b) { return std::chrono::duration<double>(b - a).count(); }

void BM_SkinFamiliesAgainstTransform(benchmark::State& state) {
  SkinMesh mesh;
  const GfxSkinBlendArgs args = mesh.Args();
  double sse = 0.0, scalar = 0.0, transform = 0.0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    GfxSkinTransformVerticesSSE(args, mesh.palette.data());
    // Makes the compiler treat the output as read here; otherwise stores that the next contender
    // overwrites could be dropped or moved past the clock reading.
    benchmark::ClobberMemory();
    const auto t1 = Clock::now();
    GfxSkinBlend4(args, mesh.palette3x4.data());
    benchmark::ClobberMemory();
    const auto t2 = Clock::now();
    mesh.Transform();
    benchmark::ClobberMemory();
    const auto t3 = Clock::now();
    sse += Seconds(t0, t1);
    scalar += Seconds(t1, t2);
    transform += Seconds(t2, t3);
  }
  state.counters["vertices"] = kVertices;
  // A ratio of summed times, not a mean of ratios; above 1 means slower than the one-matrix loop.
  state.counters["sse_vs_transform"] = sse / transform;
  state.counters["scalar_vs_transform"] = scalar / transform;
}
BENCHMARK(BM_SkinFamiliesAgainstTransform)->Unit(benchmark::kMicrosecond);

constexpr int kNodes = 50;
constexpr int kKeysPerNode = 9;
constexpr int kFrames = 1000;

// The standard keyframes of 50 nodes turning about z over two seconds.
GfxAnimation* MakeAnimation() {
  GfxAnimation* animation = GfxAnimCreate(kGfxKeyframeTypeStandard, kNodes * kKeysPerNode, 0, 2.0f);
  if (animation == nullptr) return nullptr;
  for (int k = 0; k < kKeysPerNode; ++k) {
    for (int n = 0; n < kNodes; ++n) {
      // Keys are stored row by row in time: all 50 nodes at key 0, then all at key 1. Key 2 of
      // node 3 is therefore at index 103.
      auto* key = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, k * kNodes + n));
      // A quaternion holds half the turn. The largest turn is 2.4 + 0.49 = 2.89 radians, so the
      // half angle stays under pi / 2 and the cosine positive.
      const float half = 0.5f * (0.3f * k + 0.01f * n);
      *key = GfxStandardKeyframe{{nullptr, 2.0f * k / (kKeysPerNode - 1)},
                                 {0, 0, std::sin(half), std::cos(half)},
                                 {0.1f * n, 0, 0}};
      // Links to the same node one row earlier; the first row keeps null. This must follow the
      // assignment above, which overwrites the whole key, header included.
      if (k > 0) key->m_Header.m_pPrevious = static_cast<GfxKeyframeHeader*>(GfxAnimGetKeyframe(animation, (k - 1) * kNodes + n));
    }
  }
  return animation;
}

void Slerp(float* out, const float* a, const float* b, float t) {
  float dot = a[0] * b[0] + a[1] * b[1] + a[2] * b[2] + a[3] * b[3];
  float sign = 1.0f;
  // q and -q are the same rotation, so a negative dot flips b's sign to take the shorter arc.
  if (dot < 0.0f) dot = -dot, sign = -1.0f;
  float wa = 1.0f - t, wb = t;
  // Near-parallel keys would divide by a sine close to zero, so they keep the linear weights. The
  // benchmark's key pairs lie 0.15 apart in half angle, dot about 0.989, and so take the sine
  // path.
  if (dot < 0.9999f) {
    const float angle = std::acos(dot), s = 1.0f / std::sin(angle);
    wa = std::sin(wa * angle) * s;
    wb = std::sin(wb * angle) * s;
  }
  for (int i = 0; i < 4; ++i) out[i] = wa * a[i] + sign * wb * b[i];
}

void BM_InterpolatorAgainstSlerp(benchmark::State& state) {
  GfxEngineSetDeviceDriver(nullptr);
  std::int32_t window = 1;
  // The chain stops at the first failing step, and the teardown below reads the engine state to
  // find how far it got.
  const bool ok = GfxEngineInit(nullptr, 0, 4096) != 0 && GfxAnimHierarchyPluginAttach() != 0 &&
                  GfxAnimationToolkitAttach() != 0 && GfxEngineOpen(&window) != 0 && GfxEngineStart() != 0;
  GfxAnimation* animation = ok ? MakeAnimation() : nullptr;
  GfxAnimInterpolator* interpolator =
      animation != nullptr ? GfxAnimInterpolatorCreate(kNodes, sizeof(GfxInterpKeyframe)) : nullptr;
  if (interpolator == nullptr || GfxAnimInterpolatorSetAnimation(interpolator, animation) == 0) {
    state.SkipWithError("the animation could not be set up");
  } else {
    const float step = 2.0f / 60.0f;
    double animated = 0.0, plain = 0.0;
    float sink = 0.0f;
    for (auto _ : state) {
      const auto t0 = Clock::now();
      // The interpolator is not rewound between iterations; each continues where the last one
      // stopped. One batch adds 1,000 / 30 = 33.3 seconds.
      for (int f = 0; f < kFrames; ++f) GfxAnimInterpolatorAddTime(interpolator, step);
      benchmark::ClobberMemory();
      const auto t1 = Clock::now();
      // The same number of node updates as a plain slerp between fixed keys.
      for (int f = 0; f < kFrames; ++f) {
        // Wraps time into the two-second length and scales it to 0..1: frame 75 is at 2.5 s, wraps
        // to 0.5 s and gives t = 0.25.
        const float t = std::fmod(f * step, 2.0f) / 2.0f;
        for (int n = 0; n < kNodes; ++n) {
          const auto* a = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, n));
          const auto* b = static_cast<GfxStandardKeyframe*>(GfxAnimGetKeyframe(animation, kNodes + n));
          float q[4];
          Slerp(q, a->m_afQuat, b->m_afQuat, t);
          sink += q[3];
        }
      }
      benchmark::DoNotOptimize(sink);
      const auto t2 = Clock::now();
      animated += Seconds(t0, t1);
      plain += Seconds(t1, t2);
    }
    state.counters["nodes"] = kNodes;
    state.counters["frames"] = kFrames;
    state.counters["interpolator_vs_slerp"] = animated / plain;
  }
  // The interpolator goes first because it was set on the animation.
  if (interpolator != nullptr) GfxFree(interpolator);
  if (animation != nullptr) GfxAnimDestroy(animation);
  // Each test reads the state afresh, so a started engine steps down through all three calls while
  // a partly opened one skips those it never reached.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}
BENCHMARK(BM_InterpolatorAgainstSlerp)->Unit(benchmark::kMicrosecond);

}  // namespace
