// The spark effect: its records, its free list, its bursts and the flight of one spark.
#include <cmath>
#include <cstring>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/spark.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace fxtest {
namespace {

// Runs spark nodes from loading to idle and checks how sparks pass between the free list and the
// active list. Start fires the first burst, taking sparks from the free list up to the burst size
// and the capacity; updates move them, fire later bursts and return dead sparks to the list.
// Helpers build the data, a chain of sparks and a node over a particle tank, and Step advances the
// clock by hand. Free and active counts are the main measure, together with the node falling idle
// once no burst is due and no spark lives.
class SparkTest : public EffectTest {
 protected:
  void TearDown() override {
    for (CKObject* object : m_Objects) object->ReleaseData();
    for (CKObject* object : m_Objects) DeleteRegisteredObject(object, kDeleteFree);
    m_Objects.clear();
    EffectTest::TearDown();
  }

  // Sparks fly up at speed 2 for 1 s, four a burst every 0.5 s for 1 s, 0.1 x 0.2 growing to 0.3 x 0.4,
  // from white to transparent black; no ranges.
  CKSparkFxData* Data(std::uint16_t flags) {
    auto* data = Make<CKSparkFxData>();
    // AfterLoad comes first, so the values written below are the ones that stand.
    data->AfterLoad(0);
    data->m_afSpeed[0] = 2.0f;
    data->m_afLife[0] = 1.0f;
    data->m_afInterval[0] = 0.5f;
    data->m_u8PerBurst = 4;
    data->m_afStartSizeBase[0] = 0.1f;
    data->m_afStartSizeBase[1] = 0.2f;
    data->m_afEndSizeBase[0] = 0.3f;
    data->m_afEndSizeBase[1] = 0.4f;
    data->m_vDirBase = CKVector3(0, 1, 0);
    std::memset(data->m_au8StartA, 255, 4);
    data->m_fEmissionTime = 1.0f;
    data->m_u16Flags = flags;
    return data;
  }
  // `count` sparks chained through their next references.
  std::vector<CKSpark*> Sparks(int count) {
    std::vector<CKSpark*> sparks;
    for (int i = 0; i < count; ++i) sparks.push_back(Make<CKSpark>());
    // The loop ends one short, so the last spark keeps no next one and closes the chain. With a
    // count of 0 nothing is touched.
    for (int i = 0; i + 1 < count; ++i) sparks[i]->m_pNext = sparks[i + 1];
    return sparks;
  }
  // A node over a tank of matrices and colours, with `sparks` sparks and the capacity.
  CKSparkNodeFx* Node(int sparks, std::uint32_t capacity) {
    // The tank has 64 places, more than the 40 sparks of the largest node here.
    m_pGeometry = TankGeometry(64, kGfxPTankMatrix | kGfxPTankColour);
    auto* scene = Make<CNode>();
    scene->SetRenderables(m_pGeometry);
    auto* node = Make<CKSparkNodeFx>();
    node->SetSceneObject(scene);
    std::vector<CKSpark*> list = Sparks(sparks);
    // Sparks and capacity are separate limits. Both are set before AfterLoad, and a node without
    // sparks gets a null list.
    node->SetSparks(list.empty() ? nullptr : list[0]);
    node->SetCapacity(capacity);
    node->AfterLoad(0);
    return node;
  }
  void Step(CKNodeFx* node, float seconds) {
    m_Clock.Set(0.0f, seconds);
    node->Update(&m_Clock);
  }
  CParticleGeometry* m_pGeometry = nullptr;
};

TEST_F(SparkTest, RecordsLoadInTheirOrderAndACutRecordFails) {
  auto* data = Make<CKSparkFxData>();
  kwn::KwnBytes out;
  out.U32(0).U8(5).F32(1.5f).ShortString("").U8(2).F32(3.0f).F32(0.5f);
  out.F32(0).F32(-9).F32(0).F32(0).F32(0).F32(0);
  out.F32(0.8f).F32(0.1f).F32(0.2f).F32(0.0f).U8(6);
  for (int i = 0; i < 8; ++i) out.F32(0.25f);
  out.F32(0).F32(1).F32(0).F32(0.1f).F32(0.1f).F32(0.1f).F32(0.3f).F32(0.0f).F32(1).F32(1).F32(1);
  out.U32(0xFF0000FFu).U32(0xFFFFFFFFu).U32(0).U32(0).U16(kSparkOneBurst);
  // The bytes are kept so that the same record can be loaded again with its end cut off.
  kwn::Bytes bytes = out.Take();
  ASSERT_EQ(LoadAndAfterLoad(data, bytes), 1);
  EXPECT_EQ(data->GetNodeType(), 9292u);
  EXPECT_EQ(data->m_fEmissionTime, 1.5f);
  EXPECT_EQ(data->m_u8BlendMode, 2);
  EXPECT_EQ(data->m_vAccelBase.y, -9.0f);
  EXPECT_EQ(data->m_u8PerBurst, 6);
  EXPECT_EQ(data->m_afDrag[0], 0.3f);
  EXPECT_EQ(data->m_au8StartA[0], 0xFF);
  EXPECT_EQ(data->m_u16Flags, kSparkOneBurst);
  ASSERT_NE(data->GetPlacement(), nullptr);
  EXPECT_NE(data->GetPlacement()->type & kGfxMatrixIdentity, 0u);
  // The flags are the last two bytes. Without one of them everything before still reads well, so
  // the failure comes from the flags alone.
  bytes.resize(bytes.size() - 1);
  EXPECT_EQ(LoadRecord(Make<CKSparkFxData>(), bytes), 0) << "flags cut off";
}

TEST_F(SparkTest, AFreeListThatRepeatsASparkEndsAtTheRepeat) {
  std::vector<CKSpark*> sparks = Sparks(3);
  // The last spark points back to the first, so a walk that only looks for a null end would not
  // finish. The load must stop at the repeat with 3 sparks; the capacity of 8 is kept although it
  // is larger.
  sparks[2]->m_pNext = sparks[0];
  auto* node = Make<CKSparkNodeFx>();
  kwn::KwnBytes out;
  out.NullRef().Ref(m_Refs.Name(sparks[0])).U32(8);
  ASSERT_EQ(LoadAndAfterLoad(node, out.Take()), 1);
  EXPECT_EQ(node->GetFreeCount(), 3u);
  EXPECT_EQ(node->GetCapacity(), 8u);
  auto* other = Make<CKSparkNodeFx>();
  // A spark belongs to one free list at a time. The walk meets a spark that is already taken and
  // ends there, so no spark can fly for two nodes.
  other->SetSparks(sparks[1]);
  EXPECT_EQ(other->GetFreeCount(), 0u) << "the sparks are the first node's";
}

TEST_F(SparkTest, OneBurstOnlyStopsWhenItsLastSparkDies) {
  CKSparkNodeFx* node = Node(10, 10);
  node->SetData(Data(kSparkOneBurst));
  node->Start();
  EXPECT_EQ(node->GetActiveCount(), 4u);
  // The life is 1 s, yet four sparks remain after 1.2 s. An update takes back the sparks that were
  // past their life when it began, then ages the others: at the fourth step the age is still 0.9.
  for (int i = 0; i < 4; ++i) {
    Step(node, 0.3f);
    EXPECT_EQ(node->GetActiveCount(), 4u) << "no further burst";
  }
  EXPECT_FALSE(node->IsIdle()) << "age 1.2 is past the life, taken back at the next update";
  EXPECT_EQ(Tank(m_pGeometry)->m_i32PCount, 4);
  // The fifth step finds the age of 1.2, returns all four to the free list (6 + 4 = 10) and, with
  // no burst to come, leaves the node idle.
  Step(node, 0.3f);
  EXPECT_EQ(node->GetActiveCount(), 0u);
  EXPECT_EQ(node->GetFreeCount(), 10u);
  EXPECT_TRUE(node->IsIdle());
}

TEST_F(SparkTest, EndlessBurstsGoOnPastTheEmissionTime) {
  CKSparkNodeFx* node = Node(40, 40);
  CKSparkFxData* data = Data(kSparkEndless);
  // A life of 0.4 s, shorter than the 0.5 s between bursts, lets sparks return in time, so 40 are
  // plenty for the 3 s of this run.
  data->m_afLife[0] = 0.4f;
  node->SetData(data);
  node->Start();
  for (int i = 0; i < 12; ++i) Step(node, 0.25f);
  EXPECT_LT(node->GetEmissionLeft(), 0.0f);
  EXPECT_FALSE(node->IsIdle());
  EXPECT_GT(node->GetActiveCount(), 0u);
  // The flags are read from the data while the node runs, so clearing them ends the bursts without
  // a stop. The next 1 s is longer than a spark's life.
  data->m_u16Flags = 0;
  for (int i = 0; i < 4; ++i) Step(node, 0.25f);
  EXPECT_TRUE(node->IsIdle()) << "without 0x4 the bursts end and the last sparks die";
}

TEST_F(SparkTest, ACapacityBelowTheBurstLimitsEveryBurstToTheFreeSparks) {
  CKSparkNodeFx* node = Node(10, 3);
  CKSparkFxData* data = Data(0);
  // The long emission time keeps bursts due throughout, so only the capacity can hold them back.
  data->m_fEmissionTime = 10.0f;
  node->SetData(data);
  node->Start();
  EXPECT_EQ(node->GetActiveCount(), 3u) << "min(capacity, sparks per burst)";
  // The interval of 0.5 s has passed and a burst is due, but the first three sparks live for 1 s
  // and fill the capacity.
  Step(node, 0.6f);
  EXPECT_EQ(node->GetActiveCount(), 3u) << "capacity - active = 0";

  // Here the free list is the limit: a burst of 4 within a capacity of 10 gets only the 2 sparks
  // there are.
  CKSparkNodeFx* few = Node(2, 10);
  few->SetData(data);
  few->Start();
  EXPECT_EQ(few->GetActiveCount(), 2u) << "only while the free list has one";
  EXPECT_EQ(few->GetFreeCount(), 0u);
}

TEST_F(SparkTest, ASparkWhoseSpeedReachesZeroStaysWhileItsSizeAndColourChange) {
  CKSparkNodeFx* node = Node(1, 1);
  CKSparkFxData* data = Data(kSparkOneBurst);
  // 2 - 0.1 x 2 x 2 x 10 = -2: one step back along the flight, the direction turned round, then stopped.
  data->m_afDrag[0] = 10.0f;
  node->SetData(data);
  node->Start();
  Step(node, 0.1f);
  // This points at the live spark, so its position, width and alpha are copied before the next
  // step to have something to compare with.
  const CKSpark* spark = node->GetActive()[0];
  EXPECT_EQ(spark->m_fSpeed, 0.0f);
  const float y = spark->m_vPosition.y;
  const float width = spark->m_afSize[0];
  const std::uint8_t alpha = spark->m_au8Colour[3];
  Step(node, 0.1f);
  EXPECT_EQ(spark->m_vPosition.y, y) << "it stays";
  // The width grows by (0.3 - 0.1) / 1 s, so 0.02 in this step, while alpha falls from 255 towards
  // 0. Both depend on age and not on speed.
  EXPECT_GT(spark->m_afSize[0], width);
  EXPECT_LT(spark->m_au8Colour[3], alpha);
  const GfxMatrix m = TankValue<GfxMatrix>(m_pGeometry, kGfxPTankMatrix, 0);
  EXPECT_NEAR(m.pos.y, y, 1e-6f);
  EXPECT_NEAR(std::sqrt(m.right.x * m.right.x + m.right.y * m.right.y + m.right.z * m.right.z), spark->m_afSize[0],
              1e-4f)
      << "the right row along the flight, scaled by the width";
  // The direction is kept although the speed is 0, because the matrix still needs it to orient the
  // spark.
  EXPECT_NEAR(m.right.y, spark->m_vDirection.y * spark->m_afSize[0], 1e-4f);
}

TEST_F(SparkTest, ANodeWithoutSparkDataStopsAtOnce) {
  CKSparkNodeFx* node = Node(2, 2);
  node->SetData(nullptr);
  // Start has no data to read a burst from, so the node must go idle at once without touching its
  // two sparks.
  node->Start();
  EXPECT_TRUE(node->IsIdle());
  EXPECT_EQ(node->GetActiveCount(), 0u);
}

TEST_F(SparkTest, ASparkOfNoLifeDiesAtOnce) {
  CKSparkNodeFx* node = Node(4, 4);
  CKSparkFxData* data = Data(kSparkOneBurst);
  data->m_afLife[0] = 0.0f;
  node->SetData(data);
  node->Start();
  EXPECT_EQ(node->GetActiveCount(), 4u);
  // The rate is the size change divided by the life, here 0.2 / 0, so it is set to 0 instead. The
  // spark still joins the active list at Start and is taken back by the first update.
  EXPECT_EQ(node->GetActive()[0]->m_afSizeRate[0], 0.0f) << "no division by the life";
  Step(node, 0.1f);
  EXPECT_EQ(node->GetActiveCount(), 0u);
  EXPECT_TRUE(node->IsIdle());
}

}  // namespace
}  // namespace fxtest
