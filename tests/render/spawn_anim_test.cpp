// Animated spawn nodes share the pool's animation instances: the first node
// of a frame poses an instance, the others only move its cached sphere.

#include <gtest/gtest.h>

#include <vector>

#include "core/runtime/random.h"
#include "gfx/world/hanim.h"
#include "render/renderer.h"
#include "render/spawn_node.h"
#include "render/spawn_pool.h"
#include "tests/render/anim_fixture.h"

namespace animtest {
namespace {

// Sets up a pool instance and the spawn nodes that share it. The animation's sphere is at the
// origin, so the sphere a node gets back shows directly where that node stands.
class SpawnAnimTest : public AnimTest {
 protected:
  // An instance over a hierarchy of two nodes playing a 1 s animation whose
  // pose sphere sits at the origin with radius 1.
  SpawnInstance Instance(CAnimatedNode* owner) {
    GfxAnimation* sway = MakeAnimation(2, 1.0f, 1.0f);
    SetBounds(sway, 0, 0, 0, 1);
    GfxAnimHierarchy* hierarchy = MakeHierarchy(2);
    owner->SetFlags(kAnimKindSingle);
    owner->SetHierarchyAndController(hierarchy, nullptr, 1, 0);
    owner->SetBoneMaskCount(2);
    CKAnmKeyFrameController* controller = MakeKeyframe(owner, 0, 2);
    controller->SetAnimation(sway, 0.0f);
    SpawnInstance instance;
    instance.m_pHierarchy = hierarchy;
    instance.m_pController = controller;
    return instance;
  }
  // Places a spawn node at x and ties it to the pool. The pool is set before the link's SetUp, and
  // the world matrix is refreshed last so that it includes the position.
  CSpawnAnimatedNode* Node(CKSpawnPool* pool, float x) {
    auto* node = Make<CSpawnAnimatedNode>();
    node->SetFlags(kAnimKindSingle);
    node->SetBoneMaskCount(2);
    node->GetModellingMatrix()->pos = CKVector3(x, 0.0f, 0.0f);
    node->GetModellingMatrix()->type = 0;
    node->GetLink().m_pPool = pool;
    node->GetLink().SetUp(node);
    node->RefreshWorldMatrix(true);
    return node;
  }
};

TEST_F(SpawnAnimTest, TheFirstNodeOfAFramePosesTheInstanceTheOthersMoveItsSphere) {
  auto* owner = Make<CAnimatedNode>();
  SpawnInstance instance = Instance(owner);
  auto* pool = Make<CKSpawnPool>();
  // With stored time the hand-out leaves the instance's time alone. Otherwise it would start at a
  // random time and the sums below could not be predicted.
  pool->SetFlags(kSpawnPoolStoredTime);
  ASSERT_TRUE(pool->SetInstances(&instance, 1));
  CSpawnAnimatedNode* a = Node(pool, 0.0f);
  CSpawnAnimatedNode* b = Node(pool, 3.0f);
  ASSERT_EQ(pool->AcquireInstance(a), 0);

  m_Clock.Set(0.25f);
  AdvanceRenderFrameStamp();
  float sphereA[4] = {};
  float sphereB[4] = {};
  pool->UpdateInstance(a, nullptr, &m_Clock, 0, nullptr, sphereA);
  pool->UpdateInstance(b, nullptr, &m_Clock, 0, nullptr, sphereB);
  // Two updates ran with a step of 0.25 s. Had the second node advanced the instance too, the time
  // would be 0.5.
  EXPECT_FLOAT_EQ(pool->GetInstance(0)->m_fTime, 0.25f) << "advanced once in the frame";
  EXPECT_FLOAT_EQ(sphereA[0], 0.0f);
  EXPECT_FLOAT_EQ(sphereB[0], 3.0f) << "the cached sphere moved to the second node";
  EXPECT_FLOAT_EQ(sphereB[3], 1.0f);
  EXPECT_EQ(b->GetAnimHierarchy(), instance.m_pHierarchy) << "the hierarchy is shared";

  AdvanceRenderFrameStamp();
  // In a new frame b comes first, so now b advances the instance: 0.25 + 0.25 = 0.5.
  pool->UpdateInstance(b, nullptr, &m_Clock, 0, nullptr, sphereB);
  EXPECT_FLOAT_EQ(pool->GetInstance(0)->m_fTime, 0.5f);
}

TEST_F(SpawnAnimTest, AHandOutStartsTheInstanceAtARandomTimeUnlessItKeepsItsOwn) {
  // A fixed seed makes the random start time the same in every run, so the check that it differs
  // from 0.75 cannot fail by chance.
  SeedRandom(7);
  auto* owner = Make<CAnimatedNode>();
  SpawnInstance instance = Instance(owner);
  instance.m_fTime = 0.75f;
  auto* pool = Make<CKSpawnPool>();
  ASSERT_TRUE(pool->SetInstances(&instance, 1));
  pool->AcquireInstance(nullptr);
  const float t = pool->GetInstance(0)->m_fTime;
  EXPECT_GE(t, 0.0f);
  EXPECT_LE(t, 1.0f);
  EXPECT_NE(t, 0.75f);
  // The controller has to be set to the same time as the instance, or pose and stored time would
  // drift apart.
  EXPECT_FLOAT_EQ(pool->GetInstance(0)->m_pController->GetTime(), t);

  pool->SetFlags(kSpawnPoolStoredTime);
  // The first hand-out overwrote the time, so it is set again before the flag's effect is tested.
  pool->GetInstance(0)->m_fTime = 0.75f;
  pool->AcquireInstance(nullptr);
  EXPECT_FLOAT_EQ(pool->GetInstance(0)->m_fTime, 0.75f);
}

}  // namespace
}  // namespace animtest
