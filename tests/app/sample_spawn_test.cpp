// The sample's spawn dressing and blob shadow played headless: the grass
// spawn nodes fade out with distance, the animated plants share the plant
// pool's three animation instances, and figure 0, registered by the sample
// hook, casts one blob shadow on the ground.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/sample_spawn.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "render/spawn_node.h"
#include "render/viewport.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "tools/samplegame/spawn.h"

namespace {

constexpr std::uint32_t kFrames = 90;

struct Seen {
  std::uint32_t grassDrawn = 0;   // grass nodes drawn in the last observed frame
  std::uint32_t grassFaded = 0;   // of them, drawn translucent
  float nearestFaded = 1e9f;      // distance of the nearest faded one from the camera
  float farthestOpaque = 0.0f;    // and of the farthest opaque one
};
Seen g_seen;

// Looks at every grass node once the level runs: which were drawn in the
// frame before and with what alpha.
class SpawnGame : public CKZqGameManager {
  K_CLASS(SpawnGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    if (GetUpdateCount() == 2) playcore_test::PlaceHeroZero(this, playcore_test::kContentViewPlace);
    CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
    if (loader == nullptr || loader->GetObject(kFamilySceneNode, sample::kSpawnNodeClass, 0) == nullptr) return;
    const CKViewport* viewport = g_pYellowPages->m_pViewport;
    if (viewport == nullptr || viewport->GetCameraNode() == nullptr) return;
    const CKVector3 eye = *CKVector3::From(&viewport->GetCameraNode()->GetModellingMatrix()->pos);
    Seen seen;
    const std::uint16_t stamp = GetRenderFrameStamp();
    for (std::uint32_t i = 0; i < sample::kGrassNodes; ++i) {
      CKBase* object = loader->GetObject(kFamilySceneNode, sample::kSpawnNodeClass, i);
      if (object == nullptr || !object->IsKindOf(CSpawnNode::kTypeId)) break;
      auto* node = static_cast<CSpawnNode*>(object);
      if (node->GetFrameStamp() != stamp || node->GetRenderables() == nullptr) continue;
      const CKVector3* at = node->GetWorldPosition();
      const float dx = at->x - eye.x, dy = at->y - eye.y, dz = at->z - eye.z;
      const float distance = std::sqrt(dx * dx + dy * dy + dz * dz);
      ++seen.grassDrawn;
      if ((node->GetRenderables()->GetColour() >> 24) < 255) {
        ++seen.grassFaded;
        seen.nearestFaded = std::min(seen.nearestFaded, distance);
      } else {
        seen.farthestOpaque = std::max(seen.farthestOpaque, distance);
      }
    }
    g_seen = seen;
  }
};

struct SampleSpawn : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    // The golden image is the software device's.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    WalkHero();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    unsetenv("PLAYCORE_SCREENSHOT");
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleSpawn, GrassFadesPlantsShareThreeInstancesAndTheFigureCastsItsBlob) {
  const std::string screenshot = (m_Data.parent_path() / "playcore_sample_spawn.png").string();
  setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
  Play<SpawnGame>("", kFrames);

  const SampleSpawnTally& tally = GetSampleSpawnTally();
  EXPECT_EQ(tally.m_u32Plants, sample::kPlantNodes) << "every plant in view took an instance";
  EXPECT_EQ(tally.m_u32Instances, sample::kPlantInstances);
  EXPECT_EQ(tally.m_u8CasterRegistered, 1);
  EXPECT_EQ(tally.m_u32ShadowsDrawn, 2u) << "the figure's blob and hero 0's, the only hero in view";

  // Near tufts are opaque, far ones fade, the farthest are not drawn at all:
  // the short tufts fade from 6 units away, the reeds from 8.
  EXPECT_GT(g_seen.grassDrawn, 300u);
  EXPECT_LT(g_seen.grassDrawn, sample::kGrassNodes);
  EXPECT_GT(g_seen.grassFaded, 50u);
  EXPECT_GE(g_seen.nearestFaded, 6.0f - 0.01f);
  EXPECT_LE(g_seen.farthestOpaque, 8.0f + 0.01f);

  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height));
  std::filesystem::remove(screenshot);
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_spawn", pixels, width, height, 3, 0.002));
}

}  // namespace
