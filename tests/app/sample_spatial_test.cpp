// The sample level's spatial data played headless: the quadtree, its cells
// and agents and the BSP tree come with level 1, their references resolved,
// and an agent moved in the running level marks its tree and gives its
// branch a new box.
#include <gtest/gtest.h>

#include "core/objects/class_registry.h"
#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "render/spatial_data.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/spatial.h"

namespace {

struct Seen {
  bool quadtreeLinked = false;  // cells, quadrants and agents resolved
  bool bspLinked = false;
  bool markedAndRecomputed = false;
};
Seen g_seen;

template <class T>
T* Find(std::uint32_t classId, std::uint32_t index = 0) {
  CKBase* object = g_pYellowPages->m_pLoadingManager->GetObject(kFamilyLogic, classId, index);
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

class SpatialGame : public CKZqGameManager {
  K_CLASS(SpatialGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (g_pYellowPages->m_pLoadingManager == nullptr || g_seen.markedAndRecomputed) return;
    auto* tree = Find<CKQuadtree>(sample::kQuadtreeClass);
    auto* root = Find<CKQuadtreeCell>(sample::kQuadtreeCellClass);
    auto* branch = Find<CKQuadtreeAgentBranch>(sample::kAgentBranchClass);
    auto* first = Find<CKQuadtreeAgentLeaf>(sample::kAgentLeafClass, 0);
    auto* second = Find<CKQuadtreeAgentLeaf>(sample::kAgentLeafClass, 1);
    auto* bsp = Find<CKBsptree>(sample::kBsptreeClass);
    if (!tree || !root || !branch || !first || !second || !bsp) return;
    g_seen.quadtreeLinked = root->m_pTree == tree && root->m_apChildren[3] != nullptr &&
                            root->m_apChildren[3]->m_Box.m_fMaxZ == 100.0f && tree->m_Entries6.m_u32Count == 2 &&
                            branch->m_pFirstChild == first && first->m_pParent == branch &&
                            second->GetTree() == tree;
    const CKBsptreeNode* node = bsp->m_pRootNode;
    g_seen.bspLinked = node != nullptr && node->m_apChildren[0] != nullptr && node->m_apChildren[1] != nullptr &&
                       node->m_apChildren[0]->m_Items.m_u32Count == 2 && node->m_apChildren[0]->m_Split.m_afValues[0] == -50.0f;
    // The collision side's part, played here: the agents are chained, one moves.
    first->m_pNextSibling = second;
    first->SetRect(-70.0f, 10.0f, -60.0f, 20.0f);
    const bool toTree = first->MarkDirty() == tree && tree->m_u8Flag1 == 1 && branch->m_u8Dirty == 1;
    branch->RecomputeBounds();
    g_seen.markedAndRecomputed = toTree && branch->m_vMin.x == -70.0f && branch->m_vMin.y == 10.0f &&
                                 branch->m_vMax.x == sample::kLeafBoxes[1][2] && branch->m_vMax.y == 60.0f;
    first->m_pNextSibling = nullptr;
  }
};

struct SampleSpatial : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleSpatial, LevelOneCarriesTheQuadtreeAndTheBspTree) {
  Play<SpatialGame>("", 20);
  EXPECT_TRUE(g_seen.quadtreeLinked);
  EXPECT_TRUE(g_seen.bspLinked);
  EXPECT_TRUE(g_seen.markedAndRecomputed);
}

}  // namespace
