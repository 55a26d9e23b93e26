// Resolving light sets: 200 sets that each received 20 lights over 4 priority
// rows (three components each), against a plain loop over the same weights and
// colours (per row a weighted average blended over the rows below it). The
// counter resolve_over_plain is the ratio of the two times in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

#include "bench/render/render_bench_engine.h"
#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/runtime/memory.h"
#include "gfx/core/engine.h"
#include "render/light_component.h"
#include "render/light_manager.h"
#include "render/sg_light.h"

namespace {

constexpr int kSets = 200;
constexpr int kLights = 20;
constexpr int kRows = 4;
constexpr int kComponents = 3;

// The 20 lights and their components are made once and shared by the 200 sets; a set has its own
// entries, weights and result components. Resolve and Plain work from the same weights and
// colours, so changes to one side's data must be made to the other's.
struct Lights {
  std::vector<CLightComponent*> m_Components;
  std::vector<CSGLight*> m_Lights;
  std::vector<CLightSet*> m_Sets;
  // The plain loop's data: per set and entry, the weight; per light, the colours.
  std::vector<float> m_Weights;
  // Light 2, component 1, green is at (2 * 3 + 1) * 3 + 1 = 22.
  std::vector<float> m_Colours;  // light x component x rgb
  std::vector<float> m_Results;  // set x component x rgb

  Lights() {
    InitEngineOnce();
    benchrender::StartRenderBenchEngine();
    for (int l = 0; l < kLights; ++l) {
      auto* light = new CSGLight();
      // The same row is passed to AddEntry below, and Plain relies on it too: row 1 holds lights
      // 1, 5, 9, 13 and 17.
      light->m_u32LightWord2 = static_cast<std::uint32_t>(l % kRows);
      light->m_ppLightComponents = static_cast<CLightComponent**>(AllocMemory(sizeof(CLightComponent*) * kComponents));
      for (int k = 0; k < kComponents; ++k) {
        auto* component = new CLightComponent();
        component->m_u32Flags = kLightComponentColoured;
        // The largest values are 190 for red and 80 for green, so the casts to a byte lose
        // nothing.
        component->m_Colour = {static_cast<std::uint8_t>(10 * l), static_cast<std::uint8_t>(40 * k), 90, 255};
        component->m_vDirection = CKVector3(static_cast<float>(k), 1.0f, static_cast<float>(l));
        light->m_ppLightComponents[k] = component;
        m_Components.push_back(component);
        // Plain works on colours already scaled by alpha; with alpha 255 the factor is 1 and blue
        // stays 90.
        for (const std::uint8_t c : {component->m_Colour.r, component->m_Colour.g, component->m_Colour.b})
          m_Colours.push_back(c * (component->m_Colour.a / 255.0f));
      }
      light->m_u32LightComponentCount = kComponents;
      m_Lights.push_back(light);
    }
    for (int s = 0; s < kSets; ++s) {
      auto* set = new CLightSet();
      for (CLightComponent*& component : set->m_apComponents) {
        component = new CLightComponent();
        m_Components.push_back(component);
      }
      set->InitRows();
      for (int l = 0; l < kLights; ++l) {
        // The weights run from 0.05 to 0.86, so no entry is without effect and no row fully hides
        // those below. Set 3 and light 2 give 17 % 10 = 7, a weight of 0.68.
        const float weight = 0.05f + 0.9f * static_cast<float>((s + 7 * l) % 10) / 10.0f;
        set->AddEntry(m_Lights[static_cast<std::size_t>(l)], weight, 0, static_cast<std::uint32_t>(l % kRows));
        // Pushed set by set and light by light, which is what the index s * kLights + l in Plain
        // expects.
        m_Weights.push_back(weight);
      }
      m_Sets.push_back(set);
    }
    m_Results.resize(static_cast<std::size_t>(kSets) * kComponents * 3);
  }

  void Resolve() {
    for (CLightSet* set : m_Sets) {
      // Written before every Resolve, so that each pass covers all four rows whatever the last one
      // left here.
      set->m_ai32HighestRow[0] = kRows - 1;
      set->Resolve();
    }
  }

  // Rows are taken from the lowest up, each laid over the result so far, so their order matters.
  void Plain() {
    for (int s = 0; s < kSets; ++s) {
      float* out = &m_Results[static_cast<std::size_t>(s) * kComponents * 3];
      for (int i = 0; i < kComponents * 3; ++i) out[i] = 0.0f;
      for (int row = 0; row < kRows; ++row) {
        float largest = 0.0f, weightSum = 0.0f;
        float sum[kComponents * 3] = {};
        // Starting at the row and stepping by kRows visits exactly the lights with l % kRows ==
        // row.
        for (int l = row; l < kLights; l += kRows) {
          const float w = m_Weights[static_cast<std::size_t>(s * kLights + l)];
          largest = w > largest ? w : largest;
          weightSum += w;
          const float* colours = &m_Colours[static_cast<std::size_t>(l * kComponents * 3)];
          for (int i = 0; i < kComponents * 3; ++i) sum[i] += w * colours[i];
        }
        const float g = weightSum != 0.0f ? 1.0f / weightSum : 0.0f;
        // The row's largest weight is its opacity over the rows below. Weights 0.5 and 0.25 with
        // colours 100 and 40 sum to 60, an average of 80; over a 20 from below that gives 20 * 0.5
        // + 0.5 * 80 = 50.
        for (int i = 0; i < kComponents * 3; ++i) out[i] = out[i] * (1.0f - largest) + largest * g * sum[i];
      }
    }
  }
};

Lights& TheLights() {
  static Lights lights;
  return lights;
}

void BM_LightSetResolve(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Lights& lights = TheLights();
  for (auto _ : state) lights.Resolve();
  // An item is one set, so the reported rate is sets per second and compares directly with
  // BM_LightPlainBlend.
  state.SetItemsProcessed(state.iterations() * kSets);
}
BENCHMARK(BM_LightSetResolve)->Unit(benchmark::kMicrosecond);

void BM_LightPlainBlend(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Lights& lights = TheLights();
  for (auto _ : state) {
    lights.Plain();
    benchmark::DoNotOptimize(lights.m_Results.data());
  }
  state.SetItemsProcessed(state.iterations() * kSets);
}
BENCHMARK(BM_LightPlainBlend)->Unit(benchmark::kMicrosecond);

// Both back to back, 20 of each per iteration; the counter is resolve time / plain time.
void BM_ResolveOverPlain(benchmark::State& state) {
  if (benchrender::RenderBenchFailed(state)) return;
  Lights& lights = TheLights();
  // Only the resolve side is held to 20 calls an iteration; the plain side's count follows from
  // its turn length, and times per call are compared.
  SetRatioCounter(state, "resolve_over_plain", 20, [&] { lights.Resolve(); },
                  [&] {
                    lights.Plain();
                    benchmark::DoNotOptimize(lights.m_Results.data());
                  });
}
BENCHMARK(BM_ResolveOverPlain)->Unit(benchmark::kMillisecond);

}  // namespace
