// The avoidance service: the pair pushes (fade, same position, weights), the
// records that take no part (a scene node not updated this frame), the
// paused frame, the directory entry, and the list of 50 records.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/mechanisms/srv_avoidance.h"
#include "render/renderer.h"
#include "render/sg_node.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

// A scene node whose update stamp the test sets.
class StampedNode : public CNode {
 public:
  // The service compares this stamp with the current frame's. Setting it by hand makes a node look
  // updated or left over from an earlier frame.
  void Stamp(std::uint16_t stamp) { m_u16FrameStamp = stamp; }
};

// Owns the nodes and most of the records, while the service keeps plain pointers to what is
// registered. Record builds a pair of both and leaves registering to the test.
class AvoidanceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The service enters itself in the directory when it is built, so a directory has to exist
    // first. One left by an earlier test is used as it is.
    if (g_pYellowPages == nullptr) m_pPages.reset(new CKYellowPages());
    m_pService = std::make_unique<CKSrvAvoidance>();
  }
  // A record on a plain movable at (x, 0, z).
  CKAvoidanceRecord* Record(float x, float z, float radius = 1.0f, float weight = 1.0f) {
    // A plain movable takes part without a stamp being set, so the stale check concerns just the
    // CNode in the second test.
    auto* node = new CSGMovable();
    m_Nodes.emplace_back(node);
    collision_world::Builder::MoveNode(node, x, 0.0f, z);
    m_Records.push_back(std::make_unique<CKAvoidanceRecord>());
    CKAvoidanceRecord* record = m_Records.back().get();
    record->m_fRadius = radius;
    record->m_fWeight = weight;
    record->m_pNode = node;
    return record;
  }
  void TearDown() override {
    // The service goes first, because it points at records whose nodes are freed on the next line.
    m_pService.reset();
    m_Nodes.clear();
  }

  // Declared first, so the engine is up before any node is built and is taken down after the other
  // members.
  playcore_test::GfxEngineScope m_Engine;
  std::unique_ptr<CKYellowPages> m_pPages;
  std::unique_ptr<CKSrvAvoidance> m_pService;
  std::vector<std::unique_ptr<CSGMovable>> m_Nodes;
  std::vector<std::unique_ptr<CKAvoidanceRecord>> m_Records;
};

TEST_F(AvoidanceTest, PairPushes) {
  struct Case {
    const char* name;
    float distance;  // j along +x from i
    // The heavier of two gets the full push and the lighter one its own weight. If i is the
    // lighter, it gets the ratio instead: weights 1 and 2 give i 1 / 2 = 0.5 and j 1. Weights 4
    // and 2 show that j's push may exceed one unit.
    float weightI, weightJ;
    float pushI, pushJ;  // x of each push
    std::uint32_t count;
  } const cases[] = {
      {"radius 1 each, 3 apart: at 1.5 times the touching distance, no push", 3.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0},
      {"2.5 apart: (3 - 2.5) / (3 - 2) = 0.5 each way", 2.5f, 1.0f, 1.0f, -0.5f, 0.5f, 1},
      {"same position: along (1, 0, 0)", 0.0f, 1.0f, 1.0f, -1.0f, 1.0f, 1},
      {"touching or closer: a full unit push", 1.0f, 1.0f, 1.0f, -1.0f, 1.0f, 1},
      {"i heavier (2 and 1): i the full push, j its own weight", 1.0f, 2.0f, 1.0f, -1.0f, 1.0f, 1},
      {"i heavier (4 and 2): j is pushed by its own weight, 2", 1.0f, 4.0f, 2.0f, -1.0f, 2.0f, 1},
      {"i lighter (1 and 2): i by the ratio, j the full push", 1.0f, 1.0f, 2.0f, -0.5f, 1.0f, 1},
  };
  for (const Case& c : cases) {
    // Empties the list, or the pair of the case before would push this one as well.
    m_pService->Load(nullptr, kModeLevel);
    CKAvoidanceRecord* i = Record(0.0f, 0.0f, 1.0f, c.weightI);
    CKAvoidanceRecord* j = Record(c.distance, 0.0f, 1.0f, c.weightJ);
    ASSERT_TRUE(m_pService->Register(i));
    ASSERT_TRUE(m_pService->Register(j));
    m_pService->ComputePushes(GetRenderFrameStamp());
    EXPECT_NEAR(i->m_vPush.x, c.pushI, 1e-5f) << c.name;
    EXPECT_NEAR(j->m_vPush.x, c.pushJ, 1e-5f) << c.name;
    EXPECT_EQ(i->m_vPush.z, 0.0f) << c.name;
    EXPECT_EQ(i->m_u32PushCount, c.count) << c.name;
    EXPECT_EQ(j->m_u32PushCount, c.count) << c.name;
  }
}

TEST_F(AvoidanceTest, StaleNodesTakeNoPartAndPausedFramesKeepThePushes) {
  // a and b overlap; c sits on a CNode that was not updated this frame, right between them.
  CKAvoidanceRecord* a = Record(0.0f, 0.0f);
  CKAvoidanceRecord* b = Record(0.0f, 1.0f);
  auto* stale = new StampedNode();
  m_Nodes.emplace_back(stale);
  collision_world::Builder::MoveNode(stale, 0.0f, 0.0f, 0.5f);
  CKAvoidanceRecord c;
  c.m_fRadius = 1.0f;
  c.m_pNode = stale;
  // A leftover push, to show that a record taking no part is still cleared.
  c.m_vPush = CKVector3{5.0f, 5.0f, 5.0f};
  for (CKAvoidanceRecord* r : {a, b, &c}) ASSERT_TRUE(m_pService->Register(r));

  SetRenderFrameStampForTest(7);
  // One frame behind the stamp of 7 set above, so c counts as not updated.
  stale->Stamp(6);
  CKClock clock;
  clock.Run();
  m_pService->Update(&clock);
  EXPECT_EQ(c.m_u32PushCount, 0u) << "no push for a record whose node was not updated";
  EXPECT_EQ(c.m_vPush.z, 0.0f) << "its push is cleared all the same";
  EXPECT_EQ(a->m_u32PushCount, 1u) << "it pushes nobody: a is pushed by b alone";
  // a and b are 1 unit apart with a touching distance of 2, so the push is full and points away
  // from the other.
  EXPECT_NEAR(a->m_vPush.z, -1.0f, 1e-5f);
  EXPECT_NEAR(b->m_vPush.z, 1.0f, 1e-5f);

  stale->Stamp(7);
  m_pService->Update(&clock);
  EXPECT_EQ(c.m_u32PushCount, 2u) << "updated this frame: it takes part";
  EXPECT_EQ(a->m_u32PushCount, 2u);

  // Paused: nothing is recomputed.
  collision_world::Builder::MoveNode(static_cast<CSGMovable*>(b->m_pNode), 0.0f, 0.0f, 50.0f);
  // b now stands 50 units off, out of reach. A recomputation would leave a with c's push alone, a
  // count of 1, so the 2 below shows that the paused update did nothing.
  clock.Pause();
  m_pService->Update(&clock);
  EXPECT_EQ(a->m_u32PushCount, 2u);
}

TEST_F(AvoidanceTest, TheListHoldsFiftyRecords) {
  EXPECT_EQ(CKSrvAvoidance::Get(), m_pService.get()) << "directory entry 29";
  std::vector<CKAvoidanceRecord*> records;
  for (std::uint32_t k = 0; k < CKSrvAvoidance::kCapacity; ++k) {
    records.push_back(Record(10.0f * static_cast<float>(k), 0.0f));
    // Old values, so that the zero count after registering is not just the starting state.
    records.back()->m_vPush = CKVector3{1.0f, 1.0f, 1.0f};
    records.back()->m_u32PushCount = 3;
    ASSERT_TRUE(m_pService->Register(records.back())) << k;
    EXPECT_EQ(records.back()->m_u32PushCount, 0u) << "registering clears the push";
  }
  CKAvoidanceRecord* extra = Record(-10.0f, 0.0f);
  EXPECT_FALSE(m_pService->Register(extra)) << "the 51st record is refused";
  EXPECT_EQ(m_pService->GetCount(), CKSrvAvoidance::kCapacity);
  EXPECT_FALSE(m_pService->Register(records[3])) << "a record is held once";

  // Unregistering moves the last record into the freed place; an unknown record changes nothing.
  m_pService->Unregister(records[3]);
  EXPECT_EQ(m_pService->GetCount(), CKSrvAvoidance::kCapacity - 1);
  // Records are not kept in order of registration: the one from place 49 now sits at 3, so an
  // index must not be held across an Unregister.
  EXPECT_EQ(m_pService->GetRecord(3), records.back());
  m_pService->Unregister(extra);
  EXPECT_EQ(m_pService->GetCount(), CKSrvAvoidance::kCapacity - 1);
  // With 49 records held there is room again for the one refused before.
  EXPECT_TRUE(m_pService->Register(extra));

  // A level load empties the list.
  EXPECT_EQ(m_pService->Load(nullptr, kModeLevel), 1);
  EXPECT_EQ(m_pService->GetCount(), 0u);
  EXPECT_EQ(m_pService->m_apRecords[0], nullptr);
  // Destroyed early to look at the directory afterwards; the reset in TearDown then finds an empty
  // pointer and does nothing.
  m_pService.reset();
  EXPECT_EQ(CKSrvAvoidance::Get(), nullptr) << "the slot is given back";
}

}  // namespace
