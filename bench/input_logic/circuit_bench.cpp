// One input-block service update over 10,000 running blocks: 100 roots, each a
// sequential block running 99 single actions whose window stays open (each
// reads its action and its wrong action through the game manager every frame;
// an Or gate per pair of actions listens to their failure anchors), against a
// plain loop doing the same timer and state arithmetic on an array. The counter
// update_over_loop is the ratio of the two times measured in the same run.

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <vector>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/game/game_manager.h"
#include "core/runtime/memory.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/block.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"

namespace {

constexpr std::uint32_t kRoots = 100;
constexpr std::uint32_t kActionsPerRoot = 99;
constexpr float kStep = 1.0f / 60.0f;

class BenchGame : public CKGameManager {
  K_CLASS(BenchGame, CKGameManager, kFamilyLogic, 901)
 public:
  std::uint32_t GetActionsPerPlayer() override { return 44; }
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t player) override {
    return action < 44 && player < 2 ? m_States[player][action] : 0;
  }
  float GetActionValue(std::uint32_t action, std::uint8_t player) override {
    return action < 44 && player < 2 ? m_Values[player][action] : 0.0f;
  }
  std::uint8_t m_States[2][44] = {};
  float m_Values[2][44] = {};
};

class BenchClock : public CKClock {
 public:
  BenchClock() {
    m_u32Mode = 0;
    for (float& step : m_afStep) step = kStep;
  }
};

// The plain loop's record: what an action block's window state touches.
struct PlainAction {
  std::uint32_t m_u32State;
  float m_fElapsed;
  float m_fWindow;
  std::uint32_t m_u32Action;
  std::uint32_t m_u32Wrong;
  std::uint8_t m_u8Flags;
};

struct Scene {
  BenchGame m_Game;
  CKSrvInput* m_pService = nullptr;
  BenchClock m_Clock;
  std::vector<CKInputBlockSequential*> m_Roots;
  std::vector<CKInputBlockSingleAction*> m_Actions;
  std::vector<CKLogicalBlockOr*> m_Gates;
  std::vector<CKAnchor*> m_Anchors;
  std::vector<PlainAction> m_Plain;

  Scene() {
    InitEngineOnce();
    g_pYellowPages->m_pGameManager = &m_Game;
    m_pService = new CKSrvInput();
    m_pService->Init();
    for (std::uint32_t r = 0; r < kRoots; ++r) {
      auto* root = new CKInputBlockSequential();
      m_Roots.push_back(root);
      root->Start();
      CKLogicalBlockOr* gate = nullptr;
      for (std::uint32_t a = 0; a < kActionsPerRoot; ++a) {
        auto* action = new CKInputBlockSingleAction();
        action->m_pParent = root;
        action->m_u32Action = a % 40;
        action->m_u8StateMin = 128;
        action->m_fWindow = 1e9f;
        action->m_pFailureAnchor = Anchor<CKOutputAnchor>(action);
        if (a % 2 == 0) {
          gate = new CKLogicalBlockOr();
          gate->m_pInputA = Anchor<CKInputAnchor>(gate);
          gate->m_pInputB = Anchor<CKInputAnchor>(gate);
          gate->m_pOutput = Anchor<CKOutputAnchor>(gate);
          m_Gates.push_back(gate);
        }
        CKAnchor* input = a % 2 == 0 ? static_cast<CKAnchor*>(gate->m_pInputA) : gate->m_pInputB;
        action->m_pFailureAnchor->Link(input);
        input->Link(action->m_pFailureAnchor);
        action->Start();
        m_Actions.push_back(action);
        m_Plain.push_back({1, 0.0f, 1e9f, a % 40, 43, 0});
      }
    }
    // Every action's wrong-action list names action 43, which is never pressed.
    for (CKInputBlockSingleAction* action : m_Actions) {
      action->m_WrongActions.m_pu32Data = static_cast<std::uint32_t*>(AllocMemory(sizeof(std::uint32_t)));
      action->m_WrongActions.m_pu32Data[0] = 43;
      action->m_WrongActions.m_u32Count = 1;
    }
  }

  template <class T>
  T* Anchor(CKBlock* owner) {
    auto* anchor = new T();
    anchor->m_pOwner = owner;
    m_Anchors.push_back(anchor);
    return anchor;
  }

  void Update() { m_pService->Update(&m_Clock); }

  // The same timers and states on an array, reading the same action states.
  std::uint32_t Loop() {
    std::uint32_t open = 0;
    for (PlainAction& action : m_Plain) {
      action.m_fElapsed += kStep;
      action.m_u8Flags &= static_cast<std::uint8_t>(~0x60);
      if (action.m_u32State != 1) continue;
      if (action.m_fElapsed > action.m_fWindow) {
        action.m_u32State = 5;
        continue;
      }
      const std::uint8_t state = m_Game.m_States[0][action.m_u32Action];
      if (state >= 128) {
        action.m_u32State = 2;
        continue;
      }
      if (m_Game.m_States[0][action.m_u32Wrong] > 127 || m_Game.m_Values[0][action.m_u32Wrong] > 0.0f) {
        action.m_u32State = 5;
        continue;
      }
      ++open;
    }
    return open;
  }
};

Scene& TheScene() {
  static Scene scene;
  return scene;
}

void BM_CircuitUpdate(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) scene.Update();
}
BENCHMARK(BM_CircuitUpdate)->Unit(benchmark::kMicrosecond);

void BM_CircuitPlainLoop(benchmark::State& state) {
  Scene& scene = TheScene();
  for (auto _ : state) benchmark::DoNotOptimize(scene.Loop());
}
BENCHMARK(BM_CircuitPlainLoop)->Unit(benchmark::kMicrosecond);

// Both back to back, 100 of each per iteration; the counter is update time / loop time.
void BM_CircuitUpdateOverLoop(benchmark::State& state) {
  Scene& scene = TheScene();
  SetRatioCounter(state, "update_over_loop", 100, [&] { scene.Update(); },
                  [&] { benchmark::DoNotOptimize(scene.Loop()); });
  state.counters["running_blocks"] = static_cast<double>(kRoots * (kActionsPerRoot + 1));
}
BENCHMARK(BM_CircuitUpdateOverLoop)->Unit(benchmark::kMillisecond);

}  // namespace
