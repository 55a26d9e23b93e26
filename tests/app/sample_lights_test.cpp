// The sample's lighting played headless: the light manager runs with the
// level's two light sets, the global set resolves to the sun's warm
// directional over its ambient, and the corner's set pulses red with its
// key curve while the sun is hidden there. The light leaves and the level's
// bounding volumes hang under sector 0's root; the moving sphere tracks its
// (still) frame. The lamp's light leaf and the hot spot ride figure 0's hand
// as it sways.
#include <gtest/gtest.h>

#include <algorithm>

#include "core/objects/class_registry.h"
#include "core/io/loading_manager.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "render/light_component.h"
#include "render/light_manager.h"
#include "render/renderer.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_light.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "render/renderable.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/lights.h"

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
  int lightLeaves = 0;          // under sector 0's root
  int shapes[kShapeTypeCount] = {};
  bool sphereTracked = false;   // the moving sphere's centres at its frame, no displacement
  float lampLightLow = 1e9f;    // the lamp light's box centre (x) over the run
  float lampLightHigh = -1e9f;
  float hotSpotLow = 1e9f;      // the hand hot spot's world x over the run
  float hotSpotHigh = -1e9f;
  int hotSpotBone = -1;
  bool quadLit = false;         // the picture's quad and the crowd name the global set
  bool crowdLit = false;
};
Seen g_seen;

class LightsGame : public CKZqGameManager {
  K_CLASS(LightsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    playcore_test::HoldHeroAtContentView(this);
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
    CountSectorZeroLeaves();
    TrackTheHand();
    if (CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager) {
      auto namesGlobal = [&](CKBase* object) {
        return object && object->IsKindOf(CKRenderable::kTypeId) && static_cast<CKRenderable*>(object)->m_pLightSet == global;
      };
      g_seen.quadLit = namesGlobal(loader->GetObject(kFamilyGeometry, sample::kDrawableGeometryClass, 0));
      g_seen.crowdLit = namesGlobal(loader->GetObject(kFamilyGraphics, sample::kCloneManagerClass, 0));
    }
  }

 private:
  static void TrackTheHand() {
    CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
    if (!loader) return;
    CKBase* light = loader->GetObject(kFamilySceneNode, sample::kLightLeafClass, 2);
    if (light && light->IsKindOf(CSGLight::kTypeId)) {
      const CKBox& box = static_cast<CSGLight*>(light)->m_WorldBox;
      const float x = 0.5f * (box.min.x + box.max.x);
      g_seen.lampLightLow = std::min(g_seen.lampLightLow, x);
      g_seen.lampLightHigh = std::max(g_seen.lampLightHigh, x);
    }
    CKBase* spot = loader->GetObject(kFamilyLogic, sample::kHotSpotClass, 0);
    CKMatrix world;
    if (!spot || !spot->IsKindOf(CSGHotSpot::kTypeId) || !static_cast<CSGHotSpot*>(spot)->GetWorldMatrix(&world)) return;
    g_seen.hotSpotBone = static_cast<CSGHotSpot*>(spot)->GetEffectiveBone();
    g_seen.hotSpotLow = std::min(g_seen.hotSpotLow, world.pos.x);
    g_seen.hotSpotHigh = std::max(g_seen.hotSpotHigh, world.pos.x);
  }

  static void CountSectorZeroLeaves() {
    const CKLevel* level = g_pYellowPages->m_pLevel;
    CKObject* root = level && level->GetSector(0) ? level->GetSector(0)->GetSceneRoot() : nullptr;
    if (!root || !root->IsKindOf(CSGSectorRoot::kTypeId)) return;
    g_seen.lightLeaves = 0;
    for (int& count : g_seen.shapes) count = 0;
    for (CSGLeaf* leaf = static_cast<CSGSectorRoot*>(root)->GetFirstChild(); leaf; leaf = leaf->GetNextSibling()) {
      if (leaf->IsKindOf(CSGLight::kTypeId)) ++g_seen.lightLeaves;
      if (!leaf->IsKindOf(CKBoundingVolume::kTypeId)) continue;
      ++g_seen.shapes[static_cast<CKBoundingVolume*>(leaf)->GetShapeType()];
      if (!leaf->IsKindOf(CKDynamicBoundingSphere::kTypeId)) continue;
      const auto* sphere = static_cast<CKDynamicBoundingSphere*>(leaf);
      g_seen.sphereTracked = sphere->m_vCurrentCentre.y == 1.7f && sphere->m_vPreviousCentre.z == 4.0f &&
                             sphere->m_vDisplacement.x == 0.0f && sphere->m_vDisplacement.y == 0.0f;
    }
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
  EXPECT_GE(g_seen.sunAmbient.r, 70) << "the sun's ambient component, with what the lamp's light adds";
  EXPECT_EQ(g_seen.sunDirectional.r, 230) << "the warm directional at its intensity (230 / 255)";
  EXPECT_EQ(g_seen.sunDirectional.b, 144);
  EXPECT_LT(g_seen.sunDirectionY, -0.5f) << "shining down, normalised";
  EXPECT_LE(g_seen.cornerRedLow, 100) << "the corner's red pulses low";
  EXPECT_GE(g_seen.cornerRedHigh, 240) << "and high";
  EXPECT_LE(g_seen.cornerGreenHigh, 40) << "the sun does not show through in the corner";
  EXPECT_EQ(g_seen.lightLeaves, 2);
  EXPECT_EQ(g_seen.shapes[kShapeMovingSphere], 1);
  EXPECT_EQ(g_seen.shapes[kShapeAABB], 1);
  EXPECT_EQ(g_seen.shapes[kShapeCylinder], 1);
  EXPECT_TRUE(g_seen.sphereTracked);
  EXPECT_GT(g_seen.lampLightHigh - g_seen.lampLightLow, 0.1f) << "the lamp's light sways with the hand";
  EXPECT_EQ(g_seen.hotSpotBone, sample::kFigureHandBone);
  EXPECT_GT(g_seen.hotSpotHigh - g_seen.hotSpotLow, 0.1f) << "the hot spot sways with the hand";
  EXPECT_TRUE(g_seen.quadLit) << "the picture's quad is lit by the global set";
  EXPECT_TRUE(g_seen.crowdLit) << "the crowd's clone manager names the global set";
}

}  // namespace
