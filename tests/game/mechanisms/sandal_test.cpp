// The sandal projectile type: the blend weight of a throw, the launch refusals, the fade and the
// release after the lifetime, and a release in the middle of the active list.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/objects/class_registry.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/push_kill_object.h"
#include "game/mechanisms/sandal.h"
#include "render/anim_node.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/kwn_writer.h"

namespace {

// Loads a sandal type from a record built in memory and launches it from a shooter hook whose node
// stands at the origin. The sandal keeps its launched records at the front of its pool, so the
// tests read active ones by GetRecord and any record, released or not, by GetPoolRecord. The
// fixture owns the animated nodes those records point to, and so frees the sandal before them.
struct SandalTest : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pShooterNode = std::make_unique<CSGBranch>();
    // Gives the node a valid world matrix before a launch needs the shooter's facing, which is +z
    // here.
    m_pShooterNode->RefreshWorldMatrix(true);
    m_Shooter.m_pNode = m_pShooterNode.get();
  }
  void TearDown() override {
    // The shooter is a member and outlives this call, so its pointer is cleared before the node is
    // freed.
    m_Shooter.m_pNode = nullptr;
    m_pSandal.reset();
    m_Nodes.clear();
    m_pShooterNode.reset();
    HeroFixture::TearDown();
  }

  // A sandal type of `pool` records, loaded from its record.
  CKSandal& Make(std::uint8_t pool, std::uint32_t options, float lifetime = 1.0f, float fade = 0.4f) {
    m_pSandal = std::make_unique<CKSandal>();
    kwn::KwnBytes b;
    b.U8(pool).U32(options).F32(lifetime).F32(fade).NullRef();
    // One node reference per pool record must follow, or the load fails. Name registers the node
    // and returns the reference that LoadFrom resolves back to it.
    for (std::uint8_t i = 0; i < pool; ++i) {
      m_Nodes.push_back(std::make_unique<CAnimatedNode>());
      b.Ref(m_Refs.Name(m_Nodes.back().get()));
    }
    b.NullRef();
    EXPECT_EQ(LoadFrom(*m_pSandal, b.Take()), 1);
    return *m_pSandal;
  }

  std::unique_ptr<CSGBranch> m_pShooterNode;
  CKHkPushKillObject m_Shooter;
  std::vector<std::unique_ptr<CAnimatedNode>> m_Nodes;
  std::unique_ptr<CKSandal> m_pSandal;
};

TEST(SandalRegistration, TheSandalTypeIsRegistered) {
  RegisterMechanismClasses();
  CKBase* object = GetClassRegistry()->Create(kFamilyLogic, 188);
  ASSERT_NE(object, nullptr);
  for (TypeId kind : {12044u, 4876u, 12u}) EXPECT_TRUE(object->IsKindOf(kind)) << kind;
  EXPECT_EQ(object->GetClassId(), 188u);
  GetClassRegistry()->Destroy(object);
}

// The weight is (1 + cosine) / 2 of the angle between throw and facing, seen from above: 1 ahead,
// 0 behind, 0.5 to the side. The last case climbs at 0.6 and still gives 1; with the height
// counted it would be 0.9.
TEST_F(SandalTest, TheBlendWeightFollowsTheThrowAgainstTheShootersFacing) {
  CKSandal& sandal = Make(4, 0);
  struct Case {
    CKVector3 direction;
    float weight;
  } cases[] = {{{0.0f, 0.0f, 1.0f}, 1.0f}, {{0.0f, 0.0f, -1.0f}, 0.0f}, {{1.0f, 0.0f, 0.0f}, 0.5f},
               {{0.0f, 0.6f, 0.8f}, 1.0f}};
  // There are as many records as cases and none is released, so launch i lands in active record i.
  for (std::uint8_t i = 0; i < 4; ++i) {
    ASSERT_TRUE(sandal.Launch(CKVector3{1.0f, 2.0f, 3.0f}, cases[i].direction, 5.0f, &m_Shooter, nullptr));
    const CKSandal::Record* record = sandal.GetRecord(i);
    ASSERT_NE(record, nullptr);
    EXPECT_FLOAT_EQ(record->m_fWeight, cases[i].weight) << int(i);
    EXPECT_FALSE(record->m_pNode->IsFrozen()) << "shown";
    EXPECT_EQ(record->m_pNode->GetModellingMatrix()->pos.y, 2.0f);
    EXPECT_EQ(record->m_fElapsed, 0.0f);
  }
}

TEST_F(SandalTest, ALaunchIsRefusedWithAFullPoolNoShooterOrAShooterThatIsNoHook) {
  CKSandal& sandal = Make(1, 0);
  const CKVector3 at{0.0f, 0.0f, 0.0f}, ahead{0.0f, 0.0f, 1.0f};
  // The refusals come first, while the pool still has room, so a full pool cannot be what causes
  // them. The active count of 0 below shows that they used up no record.
  EXPECT_FALSE(sandal.Launch(at, ahead, 1.0f, nullptr, nullptr));
  CSGBranch notAHook;
  EXPECT_FALSE(sandal.Launch(at, ahead, 1.0f, &notAHook, nullptr));
  EXPECT_EQ(sandal.GetActiveCount(), 0);
  EXPECT_TRUE(sandal.LaunchEx(at, ahead, 1.0f, &m_Shooter, nullptr, nullptr));
  EXPECT_FALSE(sandal.Launch(at, ahead, 1.0f, &m_Shooter, nullptr)) << "the pool is full";
  EXPECT_EQ(sandal.GetActiveCount(), 1);
  EXPECT_FALSE(sandal.LaunchAt(at, ahead, 1.0f, &m_Shooter, nullptr, nullptr));
}

// The fade covers the last 0.4 of a lifetime of 1.0, so it begins at 0.6. At 0.8 half of it is
// left: 0.2 / 0.4 * 255 is 127.5, cut down to 127.
TEST_F(SandalTest, TheFadeStartsBeforeTheLifetimeAndTheSandalEndsOnTheFirstStepAfterIt) {
  CKSandal& sandal = Make(1, CKSandal::kOptionFade);
  struct Case {
    float elapsed;
    std::uint8_t alpha;
  } cases[] = {{0.0f, 255}, {0.6f, 255}, {0.8f, 127}, {1.0f, 0}, {1.5f, 0}};
  for (const Case& c : cases) EXPECT_EQ(sandal.FadeAlpha(c.elapsed), c.alpha) << c.elapsed;
  sandal.m_fFadeTime = 0.0f;
  EXPECT_EQ(sandal.FadeAlpha(1.0f), 255) << "no fade time: opaque up to the lifetime";
  EXPECT_EQ(sandal.FadeAlpha(1.01f), 0);
  // Puts back the loaded fade time before the sandal is flown.
  sandal.m_fFadeTime = 0.4f;

  ASSERT_TRUE(sandal.Launch(CKVector3{0, 0, 0}, CKVector3{0, 0, 1}, 1.0f, &m_Shooter, nullptr));
  int steps = 0;
  // The limit of 100 keeps the test from hanging if the sandal never finishes. Steps of 0.25 add
  // up without rounding, so the fourth lands on exactly 1.0.
  while (!sandal.IsFinished(0) && steps < 100) {
    sandal.Step(0, 0.25f);
    sandal.UpdateNode(0, 0.25f);
    ++steps;
  }
  EXPECT_EQ(steps, 5) << "1.0 is not past the lifetime; 1.25 is";
  sandal.Release(0);
  EXPECT_EQ(sandal.GetActiveCount(), 0);
  // No record is active any more, so the released one is read through the pool.
  EXPECT_TRUE(sandal.GetPoolRecord(0)->m_pNode->IsFrozen()) << "hidden";
}

// The three records start in order 0, 1, 2. Releasing index 1 swaps it with the last active one,
// giving 0, 2, 1 with two active, so an index held across a release may then mean another sandal.
// The pointers stay good, because the swap moves places and not contents: the x of 2 comes along
// with its record.
TEST_F(SandalTest, ReleasingFromTheMiddleMovesTheLastActiveRecordIntoItsPlace) {
  CKSandal& sandal = Make(3, CKSandal::kOptionReleaseParticles);
  for (int i = 0; i < 3; ++i)
    ASSERT_TRUE(sandal.Launch(CKVector3{static_cast<float>(i), 0, 0}, CKVector3{0, 0, 1}, 1.0f, &m_Shooter, nullptr));
  const CKSandal::Record* middle = sandal.GetRecord(1);
  const CKSandal::Record* last = sandal.GetRecord(2);
  sandal.Release(1);
  EXPECT_EQ(sandal.GetActiveCount(), 2);
  EXPECT_EQ(sandal.GetRecord(1), last);
  EXPECT_EQ(sandal.GetRecord(1)->m_vPosition.x, 2.0f);
  EXPECT_EQ(sandal.GetPoolRecord(2), middle);
  EXPECT_TRUE(middle->m_pNode->IsFrozen());
  EXPECT_FALSE(last->m_pNode->IsFrozen());
  EXPECT_TRUE(sandal.Launch(CKVector3{9, 0, 0}, CKVector3{0, 0, 1}, 1.0f, &m_Shooter, nullptr));
  EXPECT_EQ(sandal.GetRecord(2), middle) << "the freed record is launched next";
}

TEST_F(SandalTest, ARecordShorterThanItsNodesFails) {
  CKSandal sandal;
  kwn::KwnBytes b;
  // Promises 4 nodes, but after the reference that precedes them only one is left. The failed load
  // must also leave nothing that can be launched.
  b.U8(4).U32(0).F32(1.0f).F32(0.5f).NullRef().NullRef();
  EXPECT_EQ(LoadFrom(sandal, b.Take()), 0);
  EXPECT_FALSE(sandal.Launch(CKVector3{0, 0, 0}, CKVector3{0, 0, 1}, 1.0f, &m_Shooter, nullptr));
}

}  // namespace
