// The sample's scene graph played headless: sector 1's root hangs under the
// scene root while hero 0, placed there and back every 120 frames, has sector
// 1 active and comes off again when the hero goes back; on sector 1's side the zone node under
// sector 0's root hides itself and sector 0's background. Sector 1's root
// holds the geometry its file brings.
#include <gtest/gtest.h>

#include "core/objects/class_registry.h"
#include "core/world/level.h"
#include "core/world/sector.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "render/background_manager.h"
#include "render/geometry.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Seen {
  bool hungWhileActive = false;    // sector 1's root under the scene root in a frame with sector 1 active
  bool hungWhileInactive = false;  // ... in a frame without
  bool zoneHiddenEast = false;     // the zone node and sector 0's background hidden east of the airlock
  bool zoneShownWest = false;
  std::int32_t framesActive = 0;
  bool endedUnhung = false;
  bool sectorGeometryDrawable = false;  // sector 1's root holds its loaded geometry while hung
};
Seen g_seen;

class SceneGame : public CKZqGameManager {
  K_CLASS(SceneGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    playcore_test::ShuttleHeroZero(this);
    CKLevel* level = g_pYellowPages->m_pLevel;
    CRenderer* renderer = GetRenderer();
    if (!level || !renderer || !renderer->m_pSceneRoot || level->GetSectorCount() < 2) return;
    CKSector* one = level->GetSector(1);
    CKObject* root = one->GetSceneRoot();
    if (!root || !root->IsKindOf(CSGSectorRoot::kTypeId)) return;
    const bool hung = static_cast<CSGSectorRoot*>(root)->GetParent() == renderer->m_pSceneRoot;
    if (one->IsActive()) {
      ++g_seen.framesActive;
      g_seen.hungWhileActive |= hung;
      const CGeometry* geometry = static_cast<CSGSectorRoot*>(root)->GetRenderables();
      g_seen.sectorGeometryDrawable |= hung && geometry != nullptr && geometry->GetAtomic() != nullptr &&
                                       geometry->GetMaterial() != nullptr;
    } else {
      g_seen.hungWhileInactive |= hung;
    }
    g_seen.endedUnhung = !hung;
    // The zone node among sector 0's children (effects hang their nodes there too).
    CSGLeaf* zone = static_cast<CSGSectorRoot*>(level->GetSector(0)->GetSceneRoot())->GetFirstChild();
    while (zone && !zone->IsKindOf(CZoneNode::kTypeId)) zone = zone->GetNextSibling();
    const CBackgroundManager::BackgroundRecord* background = renderer->m_pBackgroundManager->GetRecord(0);
    if (!zone || !background || !background->m_pRoot) return;
    // The zone's state is the previous frame's traversal: compare with the camera that frame saw.
    if (m_fLastCameraX > 0.0f) g_seen.zoneHiddenEast |= zone->IsFrozen() && background->m_pRoot->IsFrozen();
    if (m_fLastCameraX < 0.0f) g_seen.zoneShownWest |= !zone->IsFrozen() && !background->m_pRoot->IsFrozen();
    m_fLastCameraX = GetCurrentHeroNodePosition()->x;
  }

 private:
  float m_fLastCameraX = 0.0f;
};

struct SampleScene : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    WalkHero();
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleScene, SectorOneRootHangsWhileItsSectorIsActive) {
  // The hero stands west for 120 frames, east for 120, then west again.
  Play<SceneGame>("", 330);
  EXPECT_GT(g_seen.framesActive, 0) << "sector 1 never became active";
  EXPECT_TRUE(g_seen.hungWhileActive);
  EXPECT_FALSE(g_seen.hungWhileInactive) << "hung only while its sector is active";
  EXPECT_TRUE(g_seen.endedUnhung) << "taken off again once the hero went back";
  EXPECT_TRUE(g_seen.sectorGeometryDrawable) << "sector 1's file brings its own geometry and material";
  EXPECT_TRUE(g_seen.zoneShownWest);
  EXPECT_TRUE(g_seen.zoneHiddenEast);
}

}  // namespace
