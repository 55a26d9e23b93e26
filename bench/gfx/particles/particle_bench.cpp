// Particles per frame: 20,000 live particles of a standard emitter (header,
// position, colour, velocity) go through the emitter update, the tank's
// instancing into the dynamic vertex ring and the draw set-up, on the
// software device with rasters that carry no storage (the device validates
// the draws but fills no pixels). Compared with a plain loop that moves the
// same particles and writes the same vertex bytes, and, drawn as point
// sprites, with the same particles drawn as quads. Reported time is per
// frame; the counters give the ratios.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "gfx/core/camera.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/support/particle_classes.h"

namespace {

constexpr std::int32_t kParticles = 20000;
constexpr float kStep = 1.0f / 60.0f;

class ParticleScene {
 public:
  explicit ParticleScene(bool sprites) {
    m_pCamera = m_Engine.Camera();
    if (m_pCamera == nullptr) return;
    const playcore_test::ParticleClasses classes =
        playcore_test::MakeParticleClasses({0, 1, 2, 6}, {40, 172, 64, 52}, {0, 1, 2, 6}, {16, 12, 32, 12});
    m_pEmitterClass = classes.m_pEmitter;
    m_pParticleClass = classes.m_pParticle;
    PrtEmitter* emitter = playcore_test::MakeFilledEmitter(classes, kParticles, 1.0f, 5.0f);
    auto* tank = PrtRecord<PrtTankRecord>(emitter, PrtPropertyOffset(m_pEmitterClass->m_pTable, 6));
    tank->m_u32CreateFlags = sprites ? kGfxPTankPlatformPointSprites : 0u;
    m_pAtomic = GfxAtomicCreate();
    PrtAtomicAddEmitter(m_pAtomic, emitter);
    m_pAtomic->m_pfnRender = PrtAtomicRenderEmitters;
    Frame();
    m_bOk = emitter->m_i32NumParticles == kParticles;
  }
  ~ParticleScene() {
    if (m_pAtomic) GfxAtomicDestroy(m_pAtomic);
    if (m_pEmitterClass) PrtEmitterClassDestroy(m_pEmitterClass);
    if (m_pParticleClass) PrtParticleClassDestroy(m_pParticleClass);
  }
  bool Ok() const { return m_bOk; }
  void Frame() {
    if (!GfxCameraBeginUpdate(m_pCamera)) return;
    PrtUpdateRecord record{kStep};
    PrtAtomicUpdateEmitters(m_pAtomic, &record);
    m_pAtomic->m_pfnRender(m_pAtomic);
    GfxCameraEndUpdate(m_pCamera);
  }

 private:
  benchgfx::HeadlessEngine m_Engine{"ParticleBench", 320, 240, 8 * 1024 * 1024, [] {
    return GfxWorldPluginAttach() && GfxParticleTankPluginAttach() && PrtStandardPluginAttach();
  }};
  bool m_bOk = false;
  GfxCamera* m_pCamera = nullptr;
  PrtEmitterClass* m_pEmitterClass = nullptr;
  PrtParticleClass* m_pParticleClass = nullptr;
  GfxAtomic* m_pAtomic = nullptr;
};

// The floor: particles moved and their quads (position and colour, 16
// bytes a vertex) written by a plain loop.
struct PlainParticles {
  std::vector<float> m_afPosition = std::vector<float>(3 * kParticles, 0.0f);
  std::vector<float> m_afVelocity = std::vector<float>(3 * kParticles, 0.5f);
  std::vector<std::uint8_t> m_Vertices = std::vector<std::uint8_t>(static_cast<std::size_t>(kParticles) * 4 * 16);
  void Frame() {
    std::uint8_t* out = m_Vertices.data();
    const std::uint32_t colour = 0xC8C8C8C8u;
    for (std::int32_t i = 0; i < kParticles; ++i) {
      float* p = &m_afPosition[3 * static_cast<std::size_t>(i)];
      const float* v = &m_afVelocity[3 * static_cast<std::size_t>(i)];
      for (int k = 0; k < 3; ++k) p[k] += v[k] * kStep;
      for (int corner = 0; corner < 4; ++corner) {
        const float x = p[0] + ((corner == 1 || corner == 2) ? 0.5f : -0.5f);
        const float y = p[1] + (corner >= 2 ? 0.5f : -0.5f);
        const float vertex[3] = {x, y, p[2]};
        std::memcpy(out, vertex, 12);
        std::memcpy(out + 12, &colour, 4);
        out += 16;
      }
    }
    benchmark::DoNotOptimize(m_Vertices.data());
  }
};

void BM_TwentyThousandParticlesAgainstAPlainLoop(benchmark::State& state) {
  ParticleScene scene(false);
  if (!scene.Ok()) {
    state.SkipWithError("the particle scene did not start");
    return;
  }
  PlainParticles plain;
  double engine = 0.0, loop = 0.0;
  for (auto _ : state) {
    const auto start = std::chrono::steady_clock::now();
    scene.Frame();
    const auto middle = std::chrono::steady_clock::now();
    plain.Frame();
    const auto end = std::chrono::steady_clock::now();
    engine += std::chrono::duration<double>(middle - start).count();
    loop += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["engine_frames_per_s"] = static_cast<double>(state.iterations()) / engine;
  state.counters["plain_frames_per_s"] = static_cast<double>(state.iterations()) / loop;
  state.counters["engine_over_plain_time"] = engine / loop;
}
BENCHMARK(BM_TwentyThousandParticlesAgainstAPlainLoop)->Unit(benchmark::kMillisecond);

void BM_PointSpritesAgainstQuads(benchmark::State& state) {
  double sprites = 0.0, quads = 0.0;
  {
    ParticleScene scene(true);
    if (!scene.Ok()) {
      state.SkipWithError("the sprite scene did not start");
      return;
    }
    for (auto _ : state) {
      const auto start = std::chrono::steady_clock::now();
      scene.Frame();
      sprites += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    }
  }
  ParticleScene scene(false);
  for (std::int64_t i = 0; i < state.iterations(); ++i) {
    const auto start = std::chrono::steady_clock::now();
    scene.Frame();
    quads += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  }
  state.counters["sprite_frames_per_s"] = static_cast<double>(state.iterations()) / sprites;
  state.counters["quad_frames_per_s"] = static_cast<double>(state.iterations()) / quads;
  state.counters["sprites_over_quads_time"] = sprites / quads;
}
BENCHMARK(BM_PointSpritesAgainstQuads)->Unit(benchmark::kMillisecond);

}  // namespace
