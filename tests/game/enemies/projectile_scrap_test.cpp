// Scrap: the record, the lifetime spread and the scale draw, the fade, the
// two ground modes and the pieces that end at once.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "game/enemies/projectile_scrap.h"
#include "game/enemies/srv_projectiles.h"
#include "physics/collision/srv_collision.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

struct ScrapValues {
  float m_fGravity = 10.0f, m_fBounce = 0.5f, m_fLifetime = 2.0f, m_fSpin = 3.0f, m_fRadius = 0.1f;
  float m_fSpread = 0.5f, m_fFade = 0.5f, m_fDrag = 0.0f, m_fMinScale = 1.0f, m_fMaxScale = 1.0f;
  std::uint32_t m_u32Flags = 0;
};

kwn::Bytes ScrapRecord(playcore_test::ListRefs& refs, const ScrapValues& v, const std::vector<CKBase*>& nodes,
                       CKBase* releaseNode = nullptr, CKBase* flightNode = nullptr) {
  const auto ref = [&refs](CKBase* object) { return object != nullptr ? refs.Name(object) : kKwnNullRef; };
  kwn::KwnBytes out;
  out.U8(static_cast<std::uint8_t>(nodes.size())).U32(v.m_u32Flags);
  out.F32(v.m_fGravity).F32(v.m_fBounce).F32(v.m_fLifetime).F32(v.m_fSpin).F32(v.m_fRadius);
  out.F32(v.m_fSpread).F32(v.m_fFade).F32(v.m_fDrag).F32(v.m_fMinScale).F32(v.m_fMaxScale);
  for (CKBase* node : nodes) out.Ref(ref(node));
  out.Ref(ref(releaseNode)).Ref(ref(flightNode));
  return out.Take();
}

std::int32_t LoadScrapBytes(CKObject* object, const kwn::Bytes& bytes, playcore_test::ListRefs* refs) {
  playcore_test::ByteStream in;
  EXPECT_TRUE(in.Open(bytes, refs));
  return object->Load(&in.m_Stream, kModeLevel);
}

constexpr std::size_t kScrapNodes = 24;

class ScrapTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    for (auto& node : m_Nodes) node = std::make_unique<CSGBranch>();
  }
  void TearDown() override {
    m_pScrap.reset();
    m_Nodes = {};
    m_pGfx.reset();
  }
  CKProjectileTypeScrap& Load(const ScrapValues& values, std::size_t pool) {
    m_pScrap = std::make_unique<CKProjectileTypeScrap>();
    std::vector<CKBase*> nodes;
    for (std::size_t i = 0; i < pool; ++i) nodes.push_back(m_Nodes[i].get());
    EXPECT_EQ(LoadScrapBytes(m_pScrap.get(), ScrapRecord(m_Refs, values, nodes), &m_Refs), 1);
    return *m_pScrap;
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::array<std::unique_ptr<CSGBranch>, kScrapNodes> m_Nodes;
  playcore_test::ListRefs m_Refs;
  std::unique_ptr<CKProjectileTypeScrap> m_pScrap;
};

// A collision service with a flat ground at 0 over [-16, 16], for one test.
class GroundScope {
 public:
  GroundScope() {
    m_pFormer = g_pYellowPages->m_pSrvCollision;
    g_pYellowPages->m_pSrvCollision = m_Collision.Get();
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 16.0f);
  }
  ~GroundScope() {
    m_pGround.reset();
    g_pYellowPages->m_pSrvCollision = m_pFormer;
  }

 private:
  collision_world::ServiceScope m_Collision;
  CKService* m_pFormer = nullptr;
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
};

const CKVector3 kScrapUp{0.0f, 1.0f, 0.0f};

}  // namespace

TEST_F(ScrapTest, TheRecordLoadsEveryFieldAndACutOneFails) {
  EXPECT_EQ(CKProjectileTypeScrap::kTypeId, 4940u);
  CParticlesNodeFx release, flight;
  ScrapValues values;
  values.m_fDrag = 20.0f;
  values.m_fMinScale = 0.5f;
  values.m_fMaxScale = 1.5f;
  values.m_u32Flags = 0xFF;
  const kwn::Bytes bytes = ScrapRecord(m_Refs, values, {m_Nodes[0].get(), m_Nodes[1].get()}, &release, &flight);
  CKProjectileTypeScrap scrap;
  ASSERT_EQ(LoadScrapBytes(&scrap, bytes, &m_Refs), 1);
  EXPECT_EQ(scrap.GetPoolSize(), 2);
  EXPECT_EQ(scrap.GetFlags(), 0xFFu);
  const float read[] = {scrap.GetGravity(),       scrap.GetBounce(),   scrap.GetLifetime(), scrap.GetSpinRate(),
                        scrap.GetRadius(),        scrap.GetLifetimeSpread(), scrap.GetFadeTime(), scrap.GetDrag(),
                        scrap.GetMinimumScale(),  scrap.GetMaximumScale()};
  const float written[] = {10.0f, 0.5f, 2.0f, 3.0f, 0.1f, 0.5f, 0.5f, 20.0f, 0.5f, 1.5f};
  for (std::size_t i = 0; i < 10; ++i) EXPECT_EQ(read[i], written[i]) << i;
  EXPECT_EQ(scrap.GetReleaseNode(), &release);
  EXPECT_EQ(scrap.GetFlightNode(), &flight);
  EXPECT_EQ(scrap.GetGroundProbe().m_fNearHeight, 0.1f);
  EXPECT_EQ(scrap.GetGroundProbe().m_fFarHeight, 0.2f);
  EXPECT_EQ(scrap.GetGroundProbe().m_Filter.m_u32Exclude, 8u);
  for (std::uint8_t i = 0; i < 2; ++i) {
    EXPECT_EQ(scrap.GetPoolEntry(i)->m_pNode, m_Nodes[i].get());
    EXPECT_TRUE(m_Nodes[i]->IsFrozen());
    EXPECT_EQ(scrap.GetPoolEntry(i)->m_vVelocity.z, 1.0f);
    EXPECT_EQ(scrap.GetPoolEntry(i)->m_fScale, 1.0f);
  }
  for (const std::size_t cut : {bytes.size() - 1, std::size_t{30}, std::size_t{2}}) {
    CKProjectileTypeScrap broken;
    EXPECT_EQ(LoadScrapBytes(&broken, kwn::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)),
                             &m_Refs),
              0)
        << cut;
    EXPECT_FALSE(broken.Launch(CKVector3{0, 0, 0}, kScrapUp, 1.0f, nullptr, nullptr)) << cut;
  }
}

// Lifetime 2 with spread 0.5: every piece lives 1.5 to 2.5 s. Scales of
// exactly 1.0 draw no random number (one draw a launch, for the lifetime);
// other scales draw a second one and scale the node's rows.
TEST_F(ScrapTest, LifetimesSpreadAndTheScaleIsDrawnOnlyWhenTheScalesDifferFromOne) {
  CKProjectileTypeScrap& scrap = Load(ScrapValues{}, kScrapNodes);
  float shortest = 10.0f, longest = 0.0f;
  for (std::size_t i = 0; i < kScrapNodes; ++i) {
    ASSERT_TRUE(scrap.Launch(CKVector3{0, 5, 0}, kScrapUp, 1.0f, nullptr, nullptr));
    const float lifetime = scrap.GetEntry(static_cast<std::uint8_t>(i))->m_fLifetime;
    EXPECT_GE(lifetime, 1.5f);
    EXPECT_LE(lifetime, 2.5f);
    shortest = std::fmin(shortest, lifetime);
    longest = std::fmax(longest, lifetime);
  }
  EXPECT_GT(longest - shortest, 0.1f) << "the lifetimes are spread";
  EXPECT_FALSE(scrap.Launch(CKVector3{0, 5, 0}, kScrapUp, 1.0f, nullptr, nullptr)) << "the pool is full";
  EXPECT_FALSE(scrap.LaunchAt(CKVector3{0, 0, 0}, CKVector3{1, 0, 0}, 1.0f, nullptr, nullptr, nullptr));

  struct Case {
    float m_fMin, m_fMax;
    int m_iDraws;
  } cases[] = {{1.0f, 1.0f, 1}, {0.5f, 1.0f, 2}, {1.0f, 2.0f, 2}};
  for (const Case& c : cases) {
    ScrapValues values;
    values.m_fMinScale = c.m_fMin;
    values.m_fMaxScale = c.m_fMax;
    CKProjectileTypeScrap& one = Load(values, 1);
    SeedRandom(11);
    for (int i = 0; i < c.m_iDraws; ++i) (void)RandomInt();
    const int next = RandomInt();
    SeedRandom(11);
    ASSERT_TRUE(one.Launch(CKVector3{1, 2, 3}, kScrapUp, 1.0f, nullptr, nullptr));
    EXPECT_EQ(RandomInt(), next) << c.m_fMin << " " << c.m_fMax;
    const float scale = one.GetEntry(0)->m_fScale;
    EXPECT_GE(scale, c.m_fMin);
    EXPECT_LE(scale, c.m_fMax);
    const CKMatrix* m = m_Nodes[0]->GetModellingMatrix();
    EXPECT_NEAR(m->right.x, scale, 1e-6f);
    EXPECT_NEAR(m->up.y, scale, 1e-6f);
    EXPECT_EQ(m->pos.z, 3.0f);
    EXPECT_FALSE(m_Nodes[0]->IsFrozen());
  }
}

TEST_F(ScrapTest, TheFadeRunsOverTheLastFadeTimeAndAFadeTimeOfZeroSkipsIt) {
  struct Case {
    float m_fFade, m_fAge;
    std::uint8_t m_u8Alpha;
  } cases[] = {
      {0.5f, 0.0f, 255},  {0.5f, 1.5f, 255}, {0.5f, 1.75f, 127}, {0.5f, 1.9f, 51},
      {0.5f, 2.0f, 0},    {0.5f, 2.3f, 0},   // past the end: clamped, not wrapped
      {0.0f, 1.99f, 255}, {0.0f, 2.5f, 255},
  };
  for (const Case& c : cases) {
    ScrapValues values;
    values.m_fFade = c.m_fFade;
    CKProjectileTypeScrap& scrap = Load(values, 1);
    EXPECT_EQ(scrap.FadeAlpha(c.m_fAge, 2.0f), c.m_u8Alpha) << c.m_fFade << " " << c.m_fAge;
  }
}

// A lifetime that is not positive ends the piece at its first step; so does
// a lifetime that runs out.
TEST_F(ScrapTest, PiecesWithoutLifeEndAtTheirFirstStep) {
  struct Case {
    float m_fLifetime;
    int m_iSteps;
  } cases[] = {{0.0f, 1}, {-1.0f, 1}, {0.05f, 4}};
  for (const Case& c : cases) {
    ScrapValues values;
    values.m_fLifetime = c.m_fLifetime;
    values.m_fSpread = 0.0f;
    values.m_u32Flags = CKProjectileTypeScrap::kFlagShrink | CKProjectileTypeScrap::kFlagFade |
                        CKProjectileTypeScrap::kFlagSpin;
    CKProjectileTypeScrap& scrap = Load(values, 1);
    ASSERT_TRUE(scrap.Launch(CKVector3{0, 5, 0}, kScrapUp, 1.0f, nullptr, nullptr));
    for (int step = 1; step <= c.m_iSteps; ++step) {
      CKSrvProjectiles::StepType(&scrap, 0.016f);
      EXPECT_EQ(scrap.GetActiveCount(), step < c.m_iSteps ? 1 : 0) << c.m_fLifetime << " step " << step;
    }
    EXPECT_TRUE(m_Nodes[0]->IsFrozen());
  }
}

// A shrinking piece ends at 0.01 of its size: k(age) / k(age - dt) each frame.
TEST_F(ScrapTest, AShrinkingPieceReachesAHundredthOfItsSize) {
  ScrapValues values;
  values.m_fLifetime = 1.0f;
  values.m_fSpread = 0.0f;
  values.m_fGravity = 0.0f;
  values.m_u32Flags = CKProjectileTypeScrap::kFlagShrink;
  CKProjectileTypeScrap& scrap = Load(values, 1);
  ASSERT_TRUE(scrap.Launch(CKVector3{0, 0, 0}, kScrapUp, 0.0f, nullptr, nullptr));
  for (int step = 0; step < 4; ++step) CKSrvProjectiles::StepType(&scrap, 0.25f);
  EXPECT_NEAR(m_Nodes[0]->GetModellingMatrix()->right.x, 0.01f, 1e-5f);
  EXPECT_EQ(scrap.GetActiveCount(), 1) << "age 1.0 is not past the lifetime";
}

// Falling into the ground: the bouncing piece is pushed out and reflected,
// the stopping one ends. Off the ground, a bouncing piece turns back to its
// node's place once and ends at the second fall in a row.
TEST_F(ScrapTest, CollideBounceReflectsAndCollideStopEnds) {
  GroundScope ground;
  ScrapValues values;
  values.m_fSpread = 0.0f;
  values.m_fLifetime = 10.0f;
  values.m_u32Flags = CKProjectileTypeScrap::kFlagGroundTest | CKProjectileTypeScrap::kFlagBounce;
  CKProjectileTypeScrap& bouncing = Load(values, 1);
  // 0.05 above the ground, radius 0.1: the point below is 0.05 under it.
  ASSERT_TRUE(bouncing.Launch(CKVector3{0, 0.05f, 0}, CKVector3{0.6f, -0.8f, 0}, 5.0f, nullptr, nullptr));
  bouncing.CollideBounce(0);
  const CKProjectileTypeScrap::Entry* entry = bouncing.GetEntry(0);
  ASSERT_NE(entry, nullptr);
  EXPECT_EQ(entry->m_Contact.m_u32State, static_cast<std::uint32_t>(kGroundNear));
  EXPECT_NEAR(entry->m_vVelocity.y, 2.0f, 1e-4f) << "-4 reflected with bounce 0.5";
  EXPECT_EQ(entry->m_vVelocity.x, 3.0f);
  EXPECT_GT(entry->m_vPosition.y, 0.05f) << "pushed out";
  EXPECT_NE(entry->m_u8Flags & CKProjectileTypeScrap::kEntryActive, 0);

  values.m_u32Flags = CKProjectileTypeScrap::kFlagGroundTest;
  CKProjectileTypeScrap& stopping = Load(values, 1);
  ASSERT_TRUE(stopping.Launch(CKVector3{0, 0.05f, 0}, CKVector3{0.6f, -0.8f, 0}, 5.0f, nullptr, nullptr));
  CKSrvProjectiles::StepType(&stopping, 0.01f);
  EXPECT_EQ(stopping.GetActiveCount(), 0);

  values.m_u32Flags = CKProjectileTypeScrap::kFlagGroundTest | CKProjectileTypeScrap::kFlagBounce;
  CKProjectileTypeScrap& falling = Load(values, 1);
  ASSERT_TRUE(falling.Launch(CKVector3{0, 1, 0}, CKVector3{1, 0, 0}, 2.0f, nullptr, nullptr));
  const CKProjectileTypeScrap::Entry* piece = falling.GetEntry(0);
  falling.CollideBounce(0);  // over the ground, in the air
  EXPECT_EQ(piece->m_Contact.m_u32State, static_cast<std::uint32_t>(kGroundAtOrBelow));
  // Moved out over the void (the node still at the launch point).
  const_cast<CKProjectileTypeScrap::Entry*>(piece)->m_vPosition = CKVector3{40, 1, 0};
  falling.CollideBounce(0);
  EXPECT_EQ(piece->m_vVelocity.x, -1.0f) << "turned back with bounce 0.5";
  EXPECT_EQ(piece->m_vPosition.x, 0.0f) << "back at the node's place";
  EXPECT_NE(piece->m_u8Flags & CKProjectileTypeScrap::kEntryActive, 0);
  const_cast<CKProjectileTypeScrap::Entry*>(piece)->m_vPosition = CKVector3{40, 1, 0};
  falling.CollideBounce(0);
  EXPECT_EQ(piece->m_u8Flags & CKProjectileTypeScrap::kEntryActive, 0) << "a second fall ends the piece";
}

// Debris dropped where no ground lies below (a falling ledge's, beside its wall) is not off an
// edge: the launch's reset contact is no lookup, and the piece flies until its lifetime runs
// out. Once it has been over ground, leaving it twice in a row still ends it.
TEST_F(ScrapTest, DebrisDroppedOverNoGroundFliesItsLifetime) {
  GroundScope ground;  // flat at 0 over x, z in [-16, 16]
  ScrapValues values;
  values.m_fSpread = 0.0f;
  values.m_fLifetime = 0.5f;
  values.m_u32Flags = CKProjectileTypeScrap::kFlagGroundTest | CKProjectileTypeScrap::kFlagBounce;
  CKProjectileTypeScrap& scrap = Load(values, 1);
  ASSERT_TRUE(scrap.Launch(CKVector3{0, 2, -20}, CKVector3{0, -1, 0}, 0.0f, nullptr, nullptr));
  int steps = 0;
  while (scrap.GetActiveCount() == 1 && steps < 100) {
    CKSrvProjectiles::StepType(&scrap, 0.016f);
    ++steps;
  }
  EXPECT_EQ(steps, 32) << "it lives 0.5 s at 16 ms a step, not one step";

  // Dropped over the ground, it lands, bounces and then rolls off the edge: turned back once,
  // ended at the second step off it.
  values.m_fLifetime = 10.0f;
  CKProjectileTypeScrap& rolling = Load(values, 1);
  ASSERT_TRUE(rolling.Launch(CKVector3{15.9f, 0.05f, 0}, CKVector3{1, 0, 0}, 1.0f, nullptr, nullptr));
  rolling.CollideBounce(0);
  const CKProjectileTypeScrap::Entry* piece = rolling.GetEntry(0);
  ASSERT_NE(piece, nullptr);
  EXPECT_NE(piece->m_u8Flags & CKProjectileTypeScrap::kEntryOverGround, 0);
  const_cast<CKProjectileTypeScrap::Entry*>(piece)->m_vPosition = CKVector3{16.5f, 0.05f, 0};
  rolling.CollideBounce(0);
  EXPECT_NE(piece->m_u8Flags & CKProjectileTypeScrap::kEntryActive, 0) << "turned back once";
  EXPECT_LT(piece->m_vVelocity.x, 0.0f);
  const_cast<CKProjectileTypeScrap::Entry*>(piece)->m_vPosition = CKVector3{16.5f, 0.05f, 0};
  rolling.CollideBounce(0);
  EXPECT_EQ(piece->m_u8Flags & CKProjectileTypeScrap::kEntryActive, 0) << "off the edge twice in a row";
}
