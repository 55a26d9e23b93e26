// Key-framed particles: 20,000 live particles with colour, texture-coordinate
// and size keys against the same emitter without keys, both updated through
// their tanks on the software device. Reported time is per frame; the
// counter gives the ratio.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/gfx/headless_engine.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"

namespace {

// Used as the batch size, the tank's capacity and the size of one emission alike, so a single
// emission must reach exactly this count for a scene to pass its check.
constexpr std::int32_t kKeyedParticles = 20000;
// Both the record sizes and the loop that fills the keys follow from this count, so it can be
// changed here alone.
constexpr std::int32_t kKeyCount = 4;
constexpr float kKeyedStep = 1.0f / 60.0f;

// Owns the engine and the atomics made by Add. The caller checks Ok after each Add, then times
// Update on the returned atomics, which stay the scene's property.
class KeyedScene {
 public:
  // m_bOk is read from m_Engine, which works because m_Engine is declared first and so is
  // constructed first.
  KeyedScene() : m_bOk(m_Engine.Ok()) {}
  // The body runs before the members are destroyed, so the atomics go while the engine is still
  // up.
  ~KeyedScene() {
    for (GfxAtomic* atomic : m_Atomics) GfxAtomicDestroy(atomic);
  }
  bool Ok() const { return m_bOk; }

  // An atomic whose one emitter fills its tank with long-lived particles
  // (header, position, colour, texture coordinates, size, velocity), with
  // or without the three key sets.
  GfxAtomic* Add(bool keyed) {
    // Ids and sizes are parallel lists: the size at an index belongs to the id at the same index.
    // The emitter and particle classes use the same ids with different sizes.
    std::vector<std::int32_t> emitterIds = {0, 1, 2, 3, 5, 6};
    std::vector<std::int32_t> emitterSizes = {40, 172, 64, 64, 32, 52};
    std::vector<std::int32_t> particleIds = {0, 1, 2, 3, 5, 6};
    std::vector<std::int32_t> particleSizes = {16, 12, 32, 32, 24, 12};
    if (keyed) {
      // The ids go in as colour, texture coordinates, size; the two inserts below must give their
      // sizes in that same order.
      for (std::int32_t id : {kPrtPropColourKeys, kPrtPropTexCoordKeys, kPrtPropSizeKeys}) {
        emitterIds.push_back(id);
        particleIds.push_back(id);
      }
      // A fixed part plus a part per key. With 4 keys the emitter records take 20 + 160 = 180, 28
      // + 160 = 188 and 20 + 96 = 116 bytes.
      emitterSizes.insert(emitterSizes.end(), {20 + 40 * kKeyCount, 28 + 40 * kKeyCount, 20 + 24 * kKeyCount});
      // With 4 keys these come to 4 + 144 = 148 bytes twice, then 4 + 80 = 84.
      particleSizes.insert(particleSizes.end(), {4 + 36 * kKeyCount, 4 + 36 * kKeyCount, 4 + 20 * kKeyCount});
    }
    PrtPropertyTable* et = PrtPropertyTableCreate(static_cast<std::int32_t>(emitterIds.size()), emitterIds.data(),
                                                  emitterSizes.data());
    PrtPropertyTable* pt = PrtPropertyTableCreate(static_cast<std::int32_t>(particleIds.size()), particleIds.data(),
                                                  particleSizes.data());
    PrtEmitterClass* emitterClass = PrtEmitterClassCreate();
    PrtParticleClass* particleClass = PrtParticleClassCreate();
    emitterClass->m_u32Id = keyed ? 0x1600u : 0x1u;
    particleClass->m_u32Id = emitterClass->m_u32Id;
    PrtClassSetPropertyTable(emitterClass, et);
    PrtClassSetPropertyTable(particleClass, pt);
    // Only the local tables are given up here; the emitter class's table is still read further
    // down through m_pTable.
    PrtPropertyTableDestroy(et);
    PrtPropertyTableDestroy(pt);
    PrtAdvancedEmitterClassSetup(emitterClass);
    PrtAdvancedParticleClassSetup(particleClass);
    PrtEmitter* emitter = PrtEmitterCreate(emitterClass);
    emitter->m_pParticleClass = particleClass;
    emitter->m_i32ParticlesPerBatch = kKeyedParticles;
    PrtEmitterClassDestroy(emitterClass);  // the emitter holds the classes
    // Records are reached by their offset in the class's table. emitterClass is still valid here
    // only because the emitter holds it.
    auto* s = PrtRecord<PrtStdEmitter>(emitter, PrtPropertyOffset(emitterClass->m_pTable, kPrtEmitterPropStandard));
    s->m_i32MaxParticles = kKeyedParticles;
    s->m_i32PerEmission = kKeyedParticles;
    // A minute of life: every frame checks each particle's next segment of
    // the three key sets.
    s->m_fLife = 60.0f;
    s->m_fSpeed = 1.0f;
    s->m_DirectionBias = GfxV3d{1.0f, 1.0f, 1.0f};
    s->m_BoxHalfSize = GfxV3d{5.0f, 5.0f, 5.0f};
    s->m_fGap = 1.0e9f;  // one emission fills the tank
    // The unkeyed class has no such properties in its table, so the key records may be looked up
    // only for the keyed one.
    if (keyed) {
      const PrtPropertyTable* table = emitterClass->m_pTable;
      auto* colours = PrtRecord<PrtKeyRecord>(emitter, PrtPropertyOffset(table, kPrtPropColourKeys));
      auto* uvs = PrtRecord<PrtKeyRecord>(emitter, PrtPropertyOffset(table, kPrtPropTexCoordKeys));
      auto* sizes = PrtRecord<PrtKeyRecord>(emitter, PrtPropertyOffset(table, kPrtPropSizeKeys));
      for (std::int32_t k = 0; k < kKeyCount; ++k) {
        // Keys are in rising time order: 0, 0.25, 0.5 and 0.75.
        const float time = 0.25f * static_cast<float>(k);
        // The key storage is reached through one pointer type for all three sets; the cast gives
        // the index k the stride of the key type in question.
        auto& colour = reinterpret_cast<PrtColourKey*>(colours->m_pfKeys)[k];
        colour = PrtColourKey{time, 0.1f, {200, 100, 50, 255}, {100, 50, 25, 128}};
        auto& uv = reinterpret_cast<PrtTexCoordKey*>(uvs->m_pfKeys)[k];
        uv = PrtTexCoordKey{time, 0.1f, {0.0f, 0.0f}, {0.1f, 0.1f}, {1.0f, 1.0f}, {0.1f, 0.1f}};
        auto& size = reinterpret_cast<PrtSizeKey*>(sizes->m_pfKeys)[k];
        size = PrtSizeKey{time, 0.1f, {0.5f, 0.5f}, {0.1f, 0.1f}};
      }
    }
    GfxAtomic* atomic = GfxAtomicCreate();
    PrtAtomicAddEmitter(atomic, emitter);
    // Recorded before the count is checked, so the destructor also frees an atomic whose emitter
    // did not fill.
    m_Atomics.push_back(atomic);
    // The first update does the emission, which keeps filling the tank out of the timed loop.
    Update(atomic);
    // The flag is only ever cleared here, so a second good emitter cannot hide the failure of the
    // first. The atomic is returned either way.
    if (emitter->m_i32NumParticles != kKeyedParticles) m_bOk = false;
    return atomic;
  }
  // Updates without opening a camera or rendering, so the measured ratio covers the emitters'
  // update and no drawing.
  static void Update(GfxAtomic* atomic) {
    PrtUpdateRecord record{kKeyedStep};
    PrtAtomicUpdateEmitters(atomic, &record);
  }

 private:
  // Must stay the first member: the constructor reads it, and it has to outlive the atomics. The
  // plug-ins attach in the order written, stopping at the first failure.
  benchgfx::HeadlessEngine m_Engine{"KeyedParticleBench", 320, 240, 8 * 1024 * 1024, [] {
    return GfxWorldPluginAttach() && GfxParticleTankPluginAttach() && PrtStandardPluginAttach() &&
           PrtAdvancedPluginAttach();
  }};
  bool m_bOk;
  std::vector<GfxAtomic*> m_Atomics;
};

void BM_TwentyThousandKeyedParticlesAgainstUnkeyed(benchmark::State& state) {
  KeyedScene scene;
  GfxAtomic* keyed = scene.Ok() ? scene.Add(true) : nullptr;
  // Ok is asked again because the first Add may have cleared it.
  GfxAtomic* plain = scene.Ok() ? scene.Add(false) : nullptr;
  if (!scene.Ok()) {
    state.SkipWithError("the keyed particle scene did not start");
    return;
  }
  double keyedTime = 0.0, plainTime = 0.0;
  for (auto _ : state) {
    // The two updates take turns within each iteration, so slow drift in the machine's speed
    // affects both sums. The middle time stamp ends one span and starts the other.
    const auto start = std::chrono::steady_clock::now();
    KeyedScene::Update(keyed);
    const auto middle = std::chrono::steady_clock::now();
    KeyedScene::Update(plain);
    const auto end = std::chrono::steady_clock::now();
    keyedTime += std::chrono::duration<double>(middle - start).count();
    plainTime += std::chrono::duration<double>(end - middle).count();
  }
  state.counters["keyed_frames_per_s"] = static_cast<double>(state.iterations()) / keyedTime;
  state.counters["unkeyed_frames_per_s"] = static_cast<double>(state.iterations()) / plainTime;
  // Both sums cover the same number of updates, so the iteration count cancels: 6 ms against 2 ms
  // a frame gives 3.
  state.counters["keyed_over_unkeyed_time"] = keyedTime / plainTime;
}
BENCHMARK(BM_TwentyThousandKeyedParticlesAgainstUnkeyed)->Unit(benchmark::kMillisecond);

}  // namespace
