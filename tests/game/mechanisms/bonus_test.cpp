// Bonuses: the shared spin and bob, the launch's flight time, the magnet flight
// to a collector, the pool's lists (start, spawn, release), the first matching
// pool only, the pick-up sounds 0.05 s apart and the age freeze.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/runtime/clock.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "render/sg_hierarchy.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// A clock moved by hand: all channels start at zero, and time passes only when a test calls Step.
class BonusClock : public CKClock {
 public:
  BonusClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  // Advances channel 0 alone, both its running total and its last step. The other channels stay at
  // zero, so code that reads one of them sees no time pass.
  void Step(float step) {
    m_afTotal[0] += step;
    m_afStep[0] = step;
  }
};

// A pool that counts its credits.
class CountingPool : public CKGrpBonusPool {
 public:
  // Records the credit and does not call the base class, so a test can check who was credited, for
  // which bonus and how often.
  void OnCollected(CKObject* collector, CKHkBonus* bonus) override {
    m_Credits.push_back({collector, bonus});
  }
  struct Credit {
    CKObject* m_pCollector;
    CKHkBonus* m_pBonus;
  };
  std::vector<Credit> m_Credits;
};

// A collector: a hook with a node.
class TestCollector : public CKHook {
  K_CLASS(TestCollector, CKHook, kFamilyHook, 4001)
 public:
  TestCollector() { m_pNode = &m_Node; }
  CSGBranch m_Node;
};

// Puts the node at a point without rotation or scale: the matrix starts as identity and only its
// position is filled in.
void Place(CSGMovable& node, const CKVector3& at) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.pos = GfxV3d{at.x, at.y, at.z};
  node.SetMatrix(&m);
}

// The cast is unchecked, so the object passed in must really be a CSGMovable, as the bonuses'
// nodes are.
CKVector3 PositionOf(CKObject* node) {
  const CKMatrix* m = static_cast<CSGMovable*>(node)->GetModellingMatrix();
  return CKVector3{m->pos.x, m->pos.y, m->pos.z};
}

// Four bonuses wired by hand to one component and one pool of key 1, each with its own node under
// a common root. The tests start with all four free.
struct BonusTest : ::testing::Test {
  static constexpr std::uint32_t kBonusCount = 4;

  void SetUp() override {
    m_Component.m_fPickUpRadius = 1.0f;
    m_Component.m_fLifetime = 5.0f;
    m_Component.m_fScale = 1.0f;
    m_Component.m_fRestFactor = 0.5f;
    m_Pool.m_pComponent = &m_Component;
    m_Pool.m_u32BonusKey = 1;
    for (std::uint32_t i = 0; i < kBonusCount; ++i) {
      m_Bonuses[i].m_pNode = &m_Nodes[i];
      m_Bonuses[i].m_pPool = &m_Pool;
      m_Bonuses[i].m_pComponent = &m_Component;
      m_Root.AddChild(&m_Nodes[i]);
    }
    // Added from last to first so that the first Spawn hands out m_Bonuses[0], which the magnet
    // test asserts.
    for (std::uint32_t i = kBonusCount; i > 0; --i) m_Pool.AddMember(&m_Bonuses[i - 1]);
    m_Pool.OnGroupStart();
  }
  void TearDown() override {
    // The bonuses and nodes are fixture members, so the pool's and the root's links to them are
    // cut before the destructors run.
    m_Pool.m_pMembers = nullptr;
    for (std::uint32_t i = 0; i < kBonusCount; ++i) m_Root.RemoveChild(&m_Nodes[i]);
  }

  playcore_test::GfxEngineScope m_Gfx;  // before the nodes
  CSGBranch m_Root;
  CSGBranch m_Nodes[kBonusCount];
  CKHkBasicBonus m_Bonuses[kBonusCount];
  CKBonusCpnt m_Component;
  CountingPool m_Pool;
  BonusClock m_Clock;
};

}  // namespace

// Height is base plus amplitude times the sine of the bob phase: at 0.25 s and one cycle a second
// that is 0.25 + 0.1 = 0.35, at 0.75 s it is 0.25 - 0.1 = 0.15. With no bob rate only the base
// remains.
TEST(BonusSharedMatrix, SpinsAndBobsWithTheGameTime) {
  playcore_test::GfxEngineScope gfx;
  struct Case {
    float m_fTime, m_fSpinRate, m_fBobRate, m_fCos, m_fSin, m_fHeight;
  } cases[] = {
      {3.0f, 0.5f, 0.0f, -1.0f, 0.0f, 0.25f},   // half a turn a second for 3 s: pi
      {0.25f, 0.0f, 1.0f, 1.0f, 0.0f, 0.35f},   // a quarter cycle: the full amplitude
      {0.75f, 0.0f, 1.0f, 1.0f, 0.0f, 0.15f},   // three quarters: the full amplitude down
  };
  for (const Case& c : cases) {
    CKBonusCpnt cpnt;
    cpnt.m_fSpinRate = c.m_fSpinRate;
    cpnt.m_fBobRate = c.m_fBobRate;
    cpnt.m_fBobBase = 0.25f;
    cpnt.m_fBobAmplitude = 0.1f;
    cpnt.UpdateSharedMatrixAt(c.m_fTime);
    EXPECT_NEAR(cpnt.m_mShared.right.x, c.m_fCos, 1e-5f) << c.m_fTime;
    // Only the size of the sine is compared, so the direction of the spin is left open.
    EXPECT_NEAR(std::fabs(cpnt.m_mShared.right.z), std::fabs(c.m_fSin), 1e-5f) << c.m_fTime;
    EXPECT_NEAR(cpnt.m_mShared.pos.y, c.m_fHeight, 1e-5f) << c.m_fTime;
    EXPECT_EQ(cpnt.m_mShared.pos.x, 0.0f);
  }
}

// In the launch vector x is the distance to cover and y the upward speed. Launch derives the
// horizontal speed as distance over flight time, so 1 m in the minimum 0.1 s gives 10 m/s.
TEST_F(BonusTest, ALaunchFliesForTheTimeItsDropNeedsAtLeastATenthOfASecond) {
  collision_world::FlatCollisionGround ground;
  struct Case {
    CKVector3 m_vVector;
    float m_fStartY;
    float m_fSpeedX;
  } cases[] = {
      // Drop 1 - 0.5: (6 + sqrt(36 + 12)) / 12 = 1.0774 s; 4 m in that time.
      {{4.0f, 6.0f, 0.0f}, 1.0f, 4.0f / ((6.0f + std::sqrt(48.0f)) / 12.0f)},
      // At the rest height without vertical speed: the floor of 0.1 s.
      {{1.0f, 0.0f, 0.0f}, 0.5f, 10.0f},
  };
  for (const Case& c : cases) {
    CKHkBasicBonus& bonus = m_Bonuses[0];
    bonus.Place(CKVector3{0.0f, c.m_fStartY, 0.0f}, 5.0f);
    bonus.Launch(c.m_vVector, nullptr);
    EXPECT_EQ(bonus.GetMotionMode(), 2u);
    // The contact sits 1 mm above the ground: the drop is 1 mm shorter.
    EXPECT_NEAR(bonus.m_vVelocity.x, c.m_fSpeedX, 3e-3f);
    EXPECT_EQ(bonus.m_vVelocity.y, c.m_vVector.y);
    EXPECT_NEAR(bonus.m_fHeight, c.m_fStartY, 1e-2f);
  }
  // The bonus still holds the second case here. The 0.1 s minimum absorbs the millimetre of
  // contact height, which allows a tighter tolerance than in the loop.
  EXPECT_NEAR(m_Bonuses[0].m_vVelocity.x, 10.0f, 1e-4f);
  // Checks the expected value itself: 4 / 1.0774 is about 3.713.
  EXPECT_NEAR(4.0f / ((6.0f + std::sqrt(48.0f)) / 12.0f), 3.713f, 1e-3f);
}

// No ground object exists in this test, so there is no landing point to compute a flight from:
// Launch clears the speeds and picks mode 1 instead of the flight's mode 2.
TEST_F(BonusTest, WithoutAnyGroundALaunchedBonusBobsWhereItIs) {
  CKHkBasicBonus& bonus = m_Bonuses[0];
  bonus.Place(CKVector3{0.0f, 1.0f, 0.0f}, 5.0f);
  bonus.Launch(CKVector3{4.0f, 6.0f, 0.0f}, nullptr);
  EXPECT_EQ(bonus.GetMotionMode(), 1u);
  EXPECT_EQ(bonus.m_vVelocity.x, 0.0f);
  EXPECT_EQ(bonus.m_vVelocity.y, 0.0f);
  EXPECT_EQ(bonus.m_fMinAge, 0.0f);
}

TEST_F(BonusTest, AMagnetBonusFliesToItsCollectorAndCreditsThePoolOnce) {
  m_Component.m_u32Flags = 1u << 5;  // collection mode 1
  m_Component.m_fMagnetAccel = 20.0f;
  m_Component.m_fSteering = 1.0f;
  TestCollector collector;
  Place(collector.m_Node, CKVector3{2.0f, -0.5f, 0.0f});
  CKHkBonus* spawned = m_Pool.Spawn(CKVector3{0.0f, 0.0f, 0.0f}, 0);
  ASSERT_EQ(spawned, &m_Bonuses[0]);
  CKHkBasicBonus& bonus = m_Bonuses[0];
  bonus.Collect(&collector, nullptr);
  EXPECT_FALSE(bonus.IsCollecting()) << "a spawned bonus waits 0.3 s";
  // No time has passed since the refused Collect, so this shows that SendToCollector does not wait
  // for the 0.3 s.
  bonus.SendToCollector(CKVector3{0.0f, 0.0f, 0.0f}, &collector);
  ASSERT_TRUE(bonus.IsCollecting());
  const float dt = 0.02f;
  int frames = 0;
  std::vector<float> distances;  // to the collector's point 0.5 m up, before each frame
  // The limit of 200 frames is 4 s, below the 5 s lifetime, and makes a missing credit fail the
  // size check instead of looping forever.
  while (m_Pool.m_Credits.empty() && frames < 200) {
    // The clock moves before the update, so in frame n the age is n x 0.02 s and the step is 20 x
    // 0.02n x 0.02 = 0.008n metres.
    m_Clock.Step(dt);
    const CKVector3 at = PositionOf(bonus.m_pNode);
    distances.push_back(std::hypot(2.0f - at.x, at.y, at.z));
    bonus.Update(&m_Clock);
    ++frames;
  }
  ASSERT_EQ(m_Pool.m_Credits.size(), 1u);
  EXPECT_EQ(m_Pool.m_Credits[0].m_pCollector, &collector);
  EXPECT_TRUE(bonus.IsGone());
  // It arrives in the first frame where 20 x age x dt reaches the distance left.
  ASSERT_GE(frames, 2);
  // Together the two bounds pin the arrival frame: the last step covers the distance left, the one
  // before did not.
  EXPECT_LE(distances[frames - 1], 20.0f * (frames * dt) * dt + 1e-5f);
  EXPECT_GT(distances[frames - 2], 20.0f * ((frames - 1) * dt) * dt);
  EXPECT_LT(distances[frames - 2], 2.0f) << "it flew towards the collector";
  // The sound is still queued because only the bonus was updated; UpdatePool is what plays the
  // queue.
  EXPECT_EQ(m_Pool.m_u32SoundCount, 1u);
}

TEST_F(BonusTest, ThePoolSharesItsBonusesBetweenItsListsAndOnlyTheFirstPoolOfAKeyIsAsked) {
  EXPECT_EQ(m_Pool.CountFree(), kBonusCount);
  for (std::uint32_t i = 0; i < kBonusCount; ++i) ASSERT_NE(m_Pool.Spawn(CKVector3{}, 0), nullptr);
  EXPECT_EQ(m_Pool.Spawn(CKVector3{}, 0), nullptr);
  EXPECT_EQ(m_Pool.CountActive(), kBonusCount);
  // The counts are read after UpdatePool has run, with three bonuses active and this one free
  // again.
  m_Bonuses[1].Release();
  m_Clock.Step(0.02f);
  m_Pool.UpdatePool(&m_Clock);
  EXPECT_EQ(m_Pool.CountActive(), kBonusCount - 1);
  EXPECT_EQ(m_Pool.CountFree(), 1u);
  EXPECT_EQ(m_Pool.m_CollectedPoints.m_u32Count, 0u) << "the frame's positions start afresh";

  // Two pools of one key: the first, exhausted, answers for both.
  CKGrpBonus group;
  CKGrpBonusPool second;
  CKHkBasicBonus spare;
  CSGBranch spareNode;
  spare.m_pNode = &spareNode;
  spare.m_pPool = &second;
  second.m_u32BonusKey = 1;
  second.AddMember(&spare);
  second.OnGroupStart();
  group.m_pFirstChild = &m_Pool;
  m_Pool.m_pNextSibling = &second;
  // FindPool returns a bonus, not a pool, and takes it: the same call finds nothing the second
  // time, although the second pool still has its spare.
  EXPECT_NE(group.FindPool(1, CKVector3{}, 0), nullptr) << "the first pool's freed bonus";
  EXPECT_EQ(group.FindPool(1, CKVector3{}, 0), nullptr);
  EXPECT_EQ(second.CountFree(), 1u);
  m_Pool.m_u32Flags |= kBonusPoolDisabled;
  EXPECT_EQ(group.FindPool(1, CKVector3{}, 0), &spare) << "a disabled pool is skipped";
  EXPECT_EQ(group.FindPool(2, CKVector3{}, 0), nullptr);
  // The group, the second pool and its spare are locals that die before the fixture's pool, so the
  // links between them are cut first.
  group.m_pFirstChild = nullptr;
  m_Pool.m_pNextSibling = nullptr;
  second.m_pMembers = nullptr;
  m_Pool.ReleaseAll();
  EXPECT_EQ(m_Pool.CountFree(), kBonusCount);
  for (const CKHkBasicBonus& b : m_Bonuses) EXPECT_TRUE(b.IsGone());
}

TEST_F(BonusTest, PickUpSoundsPlayOneEveryFiftiethOfASecondAndAFrozenAgeNeverTimesOut) {
  m_Pool.m_u32SoundCount = 3;
  std::vector<int> played;
  // The first sound plays at once; at 0.025 s a frame the next ones are two frames apart, hence
  // frames 0, 2 and 4.
  for (int f = 0; f < 8; ++f) {
    const std::uint32_t before = m_Pool.m_u32SoundCount;
    m_Clock.Step(0.025f);
    m_Pool.UpdatePool(&m_Clock);
    if (m_Pool.m_u32SoundCount != before) played.push_back(f);
  }
  EXPECT_EQ(played, (std::vector<int>{0, 2, 4}));

  CKGrpBonus group;
  group.m_pFirstChild = &m_Pool;
  ASSERT_NE(m_Pool.Spawn(CKVector3{}, 0), nullptr);
  EXPECT_EQ(group.HandleMessage(CKGrpBonus::kMsgFreezeAge, nullptr), 0);
  // 300 frames of 0.02 s are 6 s, longer than the 5 s lifetime, so only the freeze can keep the
  // bonus active. The same span after the thaw lets it time out.
  for (int f = 0; f < 300; ++f) {
    m_Clock.Step(0.02f);
    group.Update(&m_Clock);
  }
  EXPECT_EQ(m_Pool.CountActive(), 1u) << "6 s with the age frozen";
  EXPECT_EQ(group.HandleMessage(CKGrpBonus::kMsgThawAge, nullptr), 0);
  for (int f = 0; f < 300; ++f) {
    m_Clock.Step(0.02f);
    group.Update(&m_Clock);
  }
  EXPECT_EQ(m_Pool.CountActive(), 0u);
  EXPECT_EQ(m_Pool.m_Credits.size(), 0u) << "a timed-out bonus is released without credit";
  // An unknown message returns 1, while the handled ones above return 0.
  EXPECT_EQ(group.HandleMessage(0x1234, nullptr), 1);
  group.m_pFirstChild = nullptr;
}
