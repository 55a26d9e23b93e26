// The sample's lighting played headless: the light manager runs with the
// level's two light sets, the global set resolves to the sun's warm
// directional over its ambient, and the corner's set pulses red with its
// key curve while the sun is hidden there.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/class_registry.h"
#include "game/flow/zq_game_manager.h"
#include "render/light_component.h"
#include "render/light_manager.h"
#include "render/renderer.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  bool listed = false;       // the manager is one of the renderer's renderables
  std::uint32_t sets = 0;
  CKColour sunAmbient{};     // the global set's slots 0 and 1
  CKColour sunDirectional{};
  float sunDirectionY = 0.0f;
  int cornerRedLow = 256;    // the corner set's red over the run
  int cornerRedHigh = -1;
  int cornerGreenHigh = -1;
};
Seen g_seen;

class LightsGame : public CKZqGameManager {
  K_CLASS(LightsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CRenderer* renderer = GetRenderer();
    CLightManager* manager = renderer ? renderer->GetLightManager() : nullptr;
    if (!manager || manager->GetLightSetCount() < 2) return;
    for (const CKPtrListNode* node = renderer->GetRenderables().m_pHead; node; node = node->m_pNext)
      g_seen.listed |= node->m_pValue == manager;
    g_seen.sets = manager->GetLightSetCount();
    const CLightSet* global = manager->GetLightSet(0);
    const CLightSet* corner = manager->GetLightSet(1);
    if (!global || !corner || !global->m_apComponents[1] || !corner->m_apComponents[0]) return;
    g_seen.sunAmbient = global->m_apComponents[0]->m_Colour;
    g_seen.sunDirectional = global->m_apComponents[1]->m_Colour;
    g_seen.sunDirectionY = global->m_apComponents[1]->m_vDirection.y;
    const CKColour& red = corner->m_apComponents[0]->m_Colour;
    g_seen.cornerRedLow = std::min<int>(g_seen.cornerRedLow, red.r);
    g_seen.cornerRedHigh = std::max<int>(g_seen.cornerRedHigh, red.r);
    g_seen.cornerGreenHigh = std::max<int>(g_seen.cornerGreenHigh, red.g);
  }
};

struct SampleLights : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleLights, TheLevelsLightSetsResolveEveryFrame) {
  Play<LightsGame>("", 200);
  EXPECT_TRUE(g_seen.listed) << "the light manager runs as one of the renderer's renderables";
  EXPECT_EQ(g_seen.sets, 2u);
  EXPECT_EQ(g_seen.sunAmbient.r, 70) << "the sun's ambient component";
  EXPECT_EQ(g_seen.sunDirectional.r, 230) << "the warm directional at its intensity (230 / 255)";
  EXPECT_EQ(g_seen.sunDirectional.b, 144);
  EXPECT_LT(g_seen.sunDirectionY, -0.5f) << "shining down, normalised";
  EXPECT_LE(g_seen.cornerRedLow, 100) << "the corner's red pulses low";
  EXPECT_GE(g_seen.cornerRedHigh, 240) << "and high";
  EXPECT_LE(g_seen.cornerGreenHigh, 40) << "the sun does not show through in the corner";
}

}  // namespace
