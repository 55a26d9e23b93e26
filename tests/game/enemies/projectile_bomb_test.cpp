// Bombs: the record, the launch arc and lead, the fuse's quarters, the
// flight that starts the fuse at the first bounce and ends in an explosion a
// radius below the bomb, and the hit query.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <memory>
#include <vector>

#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "fx/explosion.h"
#include "game/common/hit_request.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/projectile_bomb.h"
#include "game/enemies/projectile_launch.h"
#include "game/enemies/srv_projectiles.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/shadow.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// Neutral flight by default: no gravity, bounce or drag, so a test sets just the values it is
// about. The radius of 0.25 stays the same in every test and many expected positions below are
// built on it.
struct BombValues {
  float m_fGravity = 0.0f, m_fBounce = 0.0f, m_fDrag = 0.0f, m_fRadius = 0.25f, m_fTrailSpeed = 100.0f;
  // The two kept values differ from each other, so a loader that swapped them would fail the
  // GetKept checks.
  float m_fFuse = 1.0f, m_fKeptA = 7.0f, m_fKeptB = 8.0f;
  std::uint32_t m_u32Flags = 0;
  std::uint32_t m_u32HitIndex = 3;
};

// The bomb record over `nodes`, with the given fuse, trail, explosion and shadow objects (null: none).
kwn::Bytes BombRecord(playcore_test::ListRefs& refs, const BombValues& v, const std::vector<CKBase*>& nodes,
                      const std::vector<CKBase*>& fuse = {}, CKBase* trail = nullptr, CKBase* explosion = nullptr,
                      CKBase* shadow = nullptr) {
  // A null object is written as the null reference instead of being given a name in `refs`.
  const auto ref = [&refs](CKBase* object) { return object != nullptr ? refs.Name(object) : kKwnNullRef; };
  kwn::KwnBytes out;
  // The node count leads the record, but the node references it counts come after all the fixed
  // fields. The count is one byte, so a list of more than 255 nodes would wrap.
  out.U8(static_cast<std::uint8_t>(nodes.size())).U32(v.m_u32Flags);
  out.F32(v.m_fGravity).F32(v.m_fBounce).F32(v.m_fDrag).F32(v.m_fRadius).F32(v.m_fTrailSpeed).F32(v.m_fFuse);
  out.F32(v.m_fKeptA).F32(v.m_fKeptB);
  // Four fuse references are written whatever the size of `fuse`; missing ones become null, so the
  // fields after them keep their place.
  for (std::size_t i = 0; i < 4; ++i) out.Ref(ref(i < fuse.size() ? fuse[i] : nullptr));
  out.Ref(ref(trail)).Ref(ref(explosion)).Ref(ref(shadow));
  for (CKBase* node : nodes) out.Ref(ref(node));
  out.U32(v.m_u32HitIndex);
  return out.Take();
}

// Returns what Load returned: the tests expect 1 for a complete record and 0 for a cut one. `refs`
// must be the table that the record was built with, or its references would not resolve to the
// same objects. The stream lives only for this call.
std::int32_t LoadBytes(CKObject* object, const kwn::Bytes& bytes, playcore_test::ListRefs* refs) {
  playcore_test::ByteStream in;
  EXPECT_TRUE(in.Open(bytes, refs));
  return object->Load(&in.m_Stream, kModeLevel);
}

// Owns up to three pool nodes and one bomb at a time, with the engine and graphics scope they are
// created under. The same reference table serves both writing and loading, so a loaded bomb points
// at the fixture's own nodes.
class BombTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    for (auto& node : m_Nodes) node = std::make_unique<CSGBranch>();
  }
  // The order matters: the bomb's pool entries hold raw pointers to the nodes, so it goes first,
  // and the nodes go before the graphics scope that was set up ahead of them.
  void TearDown() override {
    m_pBomb.reset();
    m_Nodes = {};
    m_pGfx.reset();
  }
  // Builds a record over the first `pool` nodes and loads it into a new bomb, which replaces the
  // former one. `pool` must not exceed the three nodes of the fixture. The returned reference is
  // valid until the next Load or a reset of m_pBomb. A failed load is reported but does not stop
  // the test.
  CKBomb& Load(const BombValues& values, std::size_t pool) {
    m_pBomb = std::make_unique<CKBomb>();
    std::vector<CKBase*> nodes;
    for (std::size_t i = 0; i < pool; ++i) nodes.push_back(m_Nodes[i].get());
    EXPECT_EQ(LoadBytes(m_pBomb.get(), BombRecord(m_Refs, values, nodes), &m_Refs), 1);
    return *m_pBomb;
  }

  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::array<std::unique_ptr<CSGBranch>, 3> m_Nodes;
  playcore_test::ListRefs m_Refs;
  std::unique_ptr<CKBomb> m_pBomb;
};

// A contact the test places on the bomb's sphere.
class BombReport final : public CKContactReport {
 public:
  // The bomb's sphere is the first volume and the thing it touched is the second; the tests fill
  // both pointers to match.
  CKBoundingVolume* GetFirstVolume() const override { return m_pSphere; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pTouched; }
  bool HasContactData() const override { return true; }
  const CKVector3* GetNormal() const override { return &m_vNormal; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  std::int32_t IsProjectileContact() const override { return 1; }
  // Neither pointer is owned. The tests aim them at a pooled sphere and at a volume on the stack,
  // so a report must be unlinked from the sphere before it goes out of scope.
  CKBoundingVolume* m_pSphere = nullptr;
  CKBoundingVolume* m_pTouched = nullptr;
  CKVector3 m_vNormal{0, 0, 0};
  CKVector3 m_vPoint{0, 0, 0};

 protected:
  std::uint8_t GetContactIndex() const override { return 100; }
};

// A game manager that only holds the groups.
class QueryManager : public CKGameManager {
 public:
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock*) override {}
  // Does nothing because the tests keep this manager on the stack, where its memory must not be
  // freed through the object.
  void DeletingDestructor(std::uint32_t) override {}
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 4000; }
};

}  // namespace

// Checks the arc as speed times direction, that is, as a velocity. With horizontal speed h and
// distance L the flight lasts L / h, and the upward speed is half of gravity times that time: 10 /
// 10 = 1 s and 0.5 * 10 * 1 = 5 for the first case. With no horizontal distance there is no such
// time, hence the separate vertical cases.
TEST(ApexLaunch, ReachesTheTargetAfterTheHorizontalTimeOrGoesStraight) {
  struct Case {
    CKVector3 m_vTarget;
    float m_fH, m_fGravity;
    CKVector3 m_vVelocity;  // expected speed x direction
  } cases[] = {
      {{10, 0, 0}, 10, 10, {10, 5, 0}},    // 1 s: 5 up, gravity brings it back to 0
      {{0, 0, -6}, 3, 0, {0, 0, -3}},      // no gravity: straight at the target
      {{0, 5, 0}, 3, 10, {0, 3, 0}},       // above: straight up at h
      {{0, -5, 0}, 3, 10, {0, -3, 0}},     // below: straight down
      {{0, 0, 0}, 2, 10, {0, 2, 0}},       // on the spot: up
  };
  for (const Case& c : cases) {
    // Both outputs start with values that no case expects, so a branch that forgot to write one of
    // them would fail.
    CKVector3 direction{9, 9, 9};
    float speed = -1.0f;
    ComputeApexLaunch(CKVector3{0, 0, 0}, c.m_vTarget, c.m_fH, c.m_fGravity, &direction, &speed);
    EXPECT_NEAR(direction.x * speed, c.m_vVelocity.x, 1e-4f) << c.m_vTarget.x << " " << c.m_vTarget.y;
    EXPECT_NEAR(direction.y * speed, c.m_vVelocity.y, 1e-4f) << c.m_vTarget.x << " " << c.m_vTarget.y;
    EXPECT_NEAR(direction.z * speed, c.m_vVelocity.z, 1e-4f) << c.m_vTarget.x << " " << c.m_vTarget.y;
  }
  // Without drag the first case passes through the target after L / h = 1 s.
  CKVector3 direction;
  float speed = 0.0f;
  ComputeApexLaunch(CKVector3{0, 0, 0}, CKVector3{10, 0, 0}, 10.0f, 10.0f, &direction, &speed);
  // Height at 1 s is 5 * 1 - 0.5 * 10 * 1 * 1 = 0, the height of the target.
  const float t = 1.0f;
  EXPECT_NEAR(direction.x * speed * t, 10.0f, 1e-4f);
  EXPECT_NEAR(direction.y * speed * t - 0.5f * 10.0f * t * t, 0.0f, 1e-4f);
  // A very fast arc is capped.
  ComputeApexLaunch(CKVector3{0, 0, 0}, CKVector3{1, 0, 0}, 5000.0f, 10.0f, &direction, &speed);
  // The horizontal speed alone is 5000 here, so the cap of 999 applies. The flight of 1 / 5000 s
  // needs only 0.001 of upward speed, which leaves the direction practically along +x.
  EXPECT_EQ(speed, 999.0f);
  EXPECT_NEAR(direction.x, 1.0f, 1e-4f);
}

// With a fuse of 4 s each quarter lasts 1 s. A time exactly on a boundary still belongs to the
// earlier quarter: 1.0 gives node 0 and 1.01 gives node 1. The full time of 4.0 therefore stays on
// node 3 and does not index past the last node.
TEST(Bomb, TheFuseSparklesThroughItsFourNodesByQuarter) {
  struct Case {
    float m_fElapsed;
    std::uint32_t m_u32Node;
  } cases[] = {{0.0f, 0}, {1.0f, 0}, {1.01f, 1}, {2.0f, 1}, {2.5f, 2}, {3.01f, 3}, {4.0f, 3}};
  for (const Case& c : cases) EXPECT_EQ(CKBomb::FuseNodeIndex(c.m_fElapsed, 4.0f), c.m_u32Node) << c.m_fElapsed;
}

TEST_F(BombTest, TheRecordLoadsEveryFieldAndHidesThePoolsNodes) {
  EXPECT_EQ(CKBomb::kTypeId, 11788u);
  // The first four are the fuse nodes and the fifth is the trail, all distinct objects so that a
  // mixed-up reference shows.
  std::vector<std::unique_ptr<CParticlesNodeFx>> fuse;
  for (int i = 0; i < 5; ++i) fuse.push_back(std::make_unique<CParticlesNodeFx>());
  CKExplosionFxData explosion;
  CKShadowCpnt shadow;
  BombValues values;
  values.m_fGravity = 9.0f;
  values.m_fBounce = 0.5f;
  values.m_fDrag = 0.2f;
  values.m_u32Flags = CKBomb::kFlagVolumeExplodes;
  // Kept in a variable because the same bytes are cut short further down.
  const kwn::Bytes bytes =
      BombRecord(m_Refs, values, {m_Nodes[0].get(), m_Nodes[1].get()},
                 {fuse[0].get(), fuse[1].get(), fuse[2].get(), fuse[3].get()}, fuse[4].get(), &explosion, &shadow);
  CKBomb bomb;
  ASSERT_EQ(LoadBytes(&bomb, bytes, &m_Refs), 1);
  EXPECT_EQ(bomb.GetPoolSize(), 2);
  EXPECT_EQ(bomb.GetFlags(), CKBomb::kFlagVolumeExplodes);
  EXPECT_EQ(bomb.GetGravity(), 9.0f);
  EXPECT_EQ(bomb.GetBounce(), 0.5f);
  EXPECT_EQ(bomb.GetDrag(), 0.2f);
  EXPECT_EQ(bomb.GetRadius(), 0.25f);
  EXPECT_EQ(bomb.GetTrailSpeed(), 100.0f);
  EXPECT_EQ(bomb.GetFuseTime(), 1.0f);
  EXPECT_EQ(bomb.GetKept(0), 7.0f);
  EXPECT_EQ(bomb.GetKept(1), 8.0f);
  for (std::uint32_t i = 0; i < 4; ++i) EXPECT_EQ(bomb.GetFuseNode(i), fuse[i].get()) << i;
  EXPECT_EQ(bomb.GetTrailNode(), fuse[4].get());
  EXPECT_EQ(bomb.GetExplosionData(), &explosion);
  EXPECT_EQ(bomb.GetShadowData(), &shadow);
  EXPECT_EQ(bomb.GetHitDefinitionIndex(), 3u);
  // The ground probe follows from the radius: the near height equals it and the far height is
  // twice it, 2 * 0.25 = 0.5.
  EXPECT_EQ(bomb.GetGroundProbe().m_fNearHeight, 0.25f);
  EXPECT_EQ(bomb.GetGroundProbe().m_fFarHeight, 0.5f);
  EXPECT_EQ(bomb.GetGroundProbe().m_Filter.m_u32Exclude, 8u);
  // GetPoolEntry reaches the entries by their place in the pool, so they can be read here although
  // no bomb has been launched.
  for (std::uint8_t i = 0; i < 2; ++i) {
    const CKBomb::Entry* entry = bomb.GetPoolEntry(i);
    EXPECT_EQ(entry->m_pNode, m_Nodes[i].get());
    EXPECT_TRUE(m_Nodes[i]->IsFrozen());
    EXPECT_EQ(entry->m_vDirection.z, 1.0f);
    EXPECT_EQ(entry->m_Contact.m_u32State, static_cast<std::uint32_t>(kGroundNone));
    // Loading claims no collision sphere; one is taken at launch, as the later tests show.
    EXPECT_EQ(entry->m_pSphere, nullptr);
  }
  // Every cut of the record fails its load and leaves an empty pool.
  for (const std::size_t cut : {bytes.size() - 1, bytes.size() - 10, std::size_t{20}, std::size_t{3}}) {
    // One byte short damages the hit index, which is written last, while three bytes end inside
    // the flags that follow the node count. So both late and early failures have to empty the
    // pool.
    kwn::Bytes shorter(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut));
    CKBomb broken;
    EXPECT_EQ(LoadBytes(&broken, shorter, &m_Refs), 0) << cut;
    EXPECT_EQ(broken.GetPoolSize(), 0) << cut;
    // An empty pool must refuse the launch without touching an entry.
    EXPECT_FALSE(broken.Launch(CKVector3{0, 0, 0}, CKVector3{0, 1, 0}, 1.0f, nullptr, nullptr));
  }
}

TEST_F(BombTest, LaunchAtLeadsAMovingTargetAndAFullPoolOrNoSpeedRefuses) {
  BombValues values;
  values.m_fGravity = 10.0f;
  CKBomb& bomb = Load(values, 2);
  // A horizontal speed of 0 is refused even though gravity is set and the pool is free. The
  // refusal must not use up an entry, since two more launches have to fit below.
  EXPECT_FALSE(bomb.LaunchAt(CKVector3{0, 0, 0}, CKVector3{10, 0, 0}, 0.0f, nullptr, nullptr, nullptr));
  // Target 10 away moving (0, 0, 1), lead 2: aimed at (10, 0, 2), 1 s later.
  CKVector3 velocity{0, 0, 1};
  float lead = 2.0f;
  ASSERT_TRUE(bomb.LaunchAt(CKVector3{0, 0, 0}, CKVector3{10, 0, 0}, 10.0f, nullptr, &velocity, &lead));
  const CKBomb::Entry* entry = bomb.GetEntry(0);
  CKVector3 expected;
  float speed = 0.0f;
  // The expected arc comes from the same solver, aimed at the led point. The distance is
  // sqrt(104), about 10.2, so the flight is about 1.02 s, the upward speed about 5.1 and the total
  // speed about 11.2. Without the lead, direction.z would be 0.
  ComputeApexLaunch(CKVector3{0, 0, 0}, CKVector3{10, 0, 2}, 10.0f, 10.0f, &expected, &speed);
  EXPECT_NEAR(entry->m_fSpeed, speed, 1e-5f);
  EXPECT_NEAR(entry->m_vDirection.z, expected.z, 1e-5f);
  EXPECT_FALSE(m_Nodes[0]->IsFrozen()) << "launched bombs are shown";
  // Compares the whole flag byte, so this also checks that a fresh bomb does not yet count as
  // touched.
  EXPECT_EQ(entry->m_u8Flags, CKBomb::kEntryActive);
  // Takes the second and last entry, which makes the next launch fail for want of room and not
  // because of its arguments.
  ASSERT_TRUE(bomb.Launch(CKVector3{0, 0, 0}, CKVector3{0, 1, 0}, 1.0f, nullptr, nullptr));
  EXPECT_FALSE(bomb.Launch(CKVector3{0, 0, 0}, CKVector3{0, 1, 0}, 1.0f, nullptr, nullptr)) << "a pool of 2";
  // Removes the bomb that LaunchAt started: its node is hidden again while the second bomb stays
  // active.
  bomb.Remove(0);
  EXPECT_EQ(bomb.GetActiveCount(), 1);
  EXPECT_TRUE(m_Nodes[0]->IsFrozen());
}

// Dropped onto a flat ground without bounce: the first bounce stops the bomb
// and starts the fuse; a fuse of 1 s in steps of 0.25 s sparkles on nodes
// 1, 1, 2, 3, 4 and explodes at the sixth step after the bounce, a radius
// below the resting bomb (at the ground). The sphere goes back to the pool.
TEST_F(BombTest, TheFuseStartsAtTheFirstBounceAndTheBlastSitsARadiusBelow) {
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  // The service pointer is global, so the former one is put back at the end for the tests that
  // follow.
  CKService* formerCollision = g_pYellowPages->m_pSrvCollision;
  g_pYellowPages->m_pSrvCollision = collision.Get();
  {
    collision_world::FlatCollisionGround ground(0.0f, 16.0f);
    CKBomb& bomb = Load(BombValues{}, 1);
    // Without gravity the bomb falls at a steady 1 unit per second, 0.25 per step: 0.6, 0.35, 0.1.
    // Contact comes when the centre is lower than the radius of 0.25, which happens only in the
    // second step.
    ASSERT_TRUE(bomb.Launch(CKVector3{0, 0.6f, 0}, CKVector3{0, -1, 0}, 1.0f, nullptr, nullptr));
    // Remembered here because the entry is gone after the explosion, while the checks on the
    // returned sphere still need it.
    CKDynBSphereProjectile* sphere = bomb.GetEntry(0)->m_pSphere;
    ASSERT_NE(sphere, nullptr);
    EXPECT_EQ(sphere->m_fRadius, 0.25f);
    // The same kind that bombs pass through in the volume test below.
    EXPECT_EQ(sphere->m_u8VolumeByte, 2);
    EXPECT_EQ(sphere->GetParent(), m_Nodes[0].get());
    CKSrvProjectiles::StepType(&bomb, 0.25f);  // y 0.35: still in the air
    EXPECT_EQ(bomb.GetEntry(0)->m_u8Flags & CKBomb::kEntryTouched, 0);
    CKSrvProjectiles::StepType(&bomb, 0.25f);  // y 0.1: into the ground, bounced out and stopped
    const CKBomb::Entry* entry = bomb.GetEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_NE(entry->m_u8Flags & CKBomb::kEntryTouched, 0);
    // The bounce factor is 0, so nothing of the speed survives the first contact.
    EXPECT_EQ(entry->m_fSpeed, 0.0f);
    EXPECT_EQ(entry->m_fFuse, 0.0f) << "the fuse burns from the next step";
    const float restY = entry->m_vPosition.y;
    EXPECT_NEAR(restY, 0.25f, 0.01f);
    // The fuse times at the start of these steps are 0, 0.25, 0.5, 0.75 and 1.0. The last is equal
    // to the fuse, not past it, so the bomb is still there after the fifth step.
    for (int step = 1; step <= 5; ++step) {
      CKSrvProjectiles::StepType(&bomb, 0.25f);
      ASSERT_EQ(bomb.GetActiveCount(), 1) << step;
      EXPECT_EQ(bomb.GetExplosionCount(), 0u) << step;
    }
    // The exact comparison holds because multiples of 0.25 have no rounding error in a float. This
    // value is past the fuse of 1, so the next step sets the bomb off.
    EXPECT_EQ(bomb.GetEntry(0)->m_fFuse, 1.25f);
    CKSrvProjectiles::StepType(&bomb, 0.25f);
    EXPECT_EQ(bomb.GetActiveCount(), 0);
    ASSERT_EQ(bomb.GetExplosionCount(), 1u);
    EXPECT_NEAR(bomb.GetLastExplosion().y, restY - 0.25f, 1e-6f);
    EXPECT_EQ(sphere->m_u8VolumeFlags & kVolumeInUse, 0) << "the sphere is given back";
    EXPECT_EQ(sphere->GetParent(), nullptr);
    EXPECT_TRUE(m_Nodes[0]->IsFrozen());
    // The bomb is destroyed while the ground and the collision service still exist, and before the
    // global pointer is put back.
    m_pBomb.reset();
  }
  g_pYellowPages->m_pSrvCollision = formerCollision;
}

// Rolling off the edge of the only ground: no ground below and no edge
// crossed back into the level, so the bomb ends without exploding.
TEST_F(BombTest, ABombRollingOffTheLevelEndsWithoutAnExplosion) {
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  CKService* formerCollision = g_pYellowPages->m_pSrvCollision;
  g_pYellowPages->m_pSrvCollision = collision.Get();
  {
    collision_world::FlatCollisionGround ground(0.0f, 2.0f);
    BombValues values;
    values.m_fGravity = 10.0f;
    // The loop covers at most 200 * 0.05 = 10 s, so a fuse of 100 s cannot be what ends this bomb.
    values.m_fFuse = 100.0f;
    values.m_fBounce = 0.9f;
    CKBomb& bomb = Load(values, 1);
    // Starts with its centre one radius above the ground, so it is already resting on it. At 8
    // units per second it covers 0.4 per step and is at the edge, 2 units away, after about five
    // steps.
    ASSERT_TRUE(bomb.Launch(CKVector3{0, 0.25f, 0}, CKVector3{1, 0, 0}, 8.0f, nullptr, nullptr));
    int steps = 0;
    // The step limit turns a bomb that never ends into a failed check instead of a hang.
    while (bomb.GetActiveCount() > 0 && steps < 200) {
      CKSrvProjectiles::StepType(&bomb, 0.05f);
      ++steps;
    }
    EXPECT_EQ(bomb.GetActiveCount(), 0) << "after " << steps << " steps";
    EXPECT_LT(steps, 10) << "it leaves the 2-unit half ground within half a second";
    EXPECT_EQ(bomb.GetExplosionCount(), 0u);
    m_pBomb.reset();
  }
  g_pYellowPages->m_pSrvCollision = formerCollision;
}

// With all 50 spheres in use the bomb gets none: it still bounces on the
// ground, burns its fuse and explodes (in no one's name).
TEST_F(BombTest, ABombWithoutASphereStillExplodes) {
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  CKService* formerCollision = g_pYellowPages->m_pSrvCollision;
  g_pYellowPages->m_pSrvCollision = collision.Get();
  {
    collision_world::FlatCollisionGround ground(0.0f, 16.0f);
    // Takes spheres until none is left and gives none back; the collision service is local to this
    // test, so the drained pool does not reach other tests.
    while (collision.Get()->TakeProjectileSphere() != nullptr) {
    }
    BombValues values;
    values.m_fFuse = 0.0f;
    CKBomb& bomb = Load(values, 1);
    ASSERT_TRUE(bomb.Launch(CKVector3{0, 0.6f, 0}, CKVector3{0, -1, 0}, 1.0f, nullptr, nullptr));
    EXPECT_EQ(bomb.GetEntry(0)->m_pSphere, nullptr);
    // Two steps bring the bomb from 0.6 down to the ground, and the other two leave room for a
    // fuse of 0, which still starts only with the step after the bounce.
    for (int step = 0; step < 4 && bomb.GetActiveCount() > 0; ++step) CKSrvProjectiles::StepType(&bomb, 0.25f);
    EXPECT_EQ(bomb.GetActiveCount(), 0);
    EXPECT_EQ(bomb.GetExplosionCount(), 1u);
    m_pBomb.reset();
  }
  g_pYellowPages->m_pSrvCollision = formerCollision;
}

// Volumes of kind 1 and 3 bounce the bomb back (and start its fuse); kind 1
// explodes it at once under flag 0x1; other kinds are let through.
TEST_F(BombTest, VolumesBounceTheBombOrSetItOff) {
  // Contacts are handed to ProcessContacts directly, with no ground and no stepping, so each
  // result comes from the volume's kind and the bomb's flags alone.
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  CKService* formerCollision = g_pYellowPages->m_pSrvCollision;
  g_pYellowPages->m_pSrvCollision = collision.Get();
  struct Case {
    std::uint8_t m_u8Kind;
    std::uint32_t m_u32Flags;
    bool m_bBounces, m_bExplodes;
  } cases[] = {
      {3, 0, true, false}, {1, 0, true, false}, {1, CKBomb::kFlagVolumeExplodes, false, true},
      {2, CKBomb::kFlagVolumeExplodes, false, false}, {0, 0, false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.m_u8Kind));
    BombValues values;
    values.m_fBounce = 0.5f;
    values.m_u32Flags = c.m_u32Flags;
    CKBomb& bomb = Load(values, 1);
    // Flying along +x at 4 into a wall whose normal is -x.
    ASSERT_TRUE(bomb.Launch(CKVector3{0, 1, 0}, CKVector3{1, 0, 0}, 4.0f, nullptr, nullptr));
    CKDynBSphereProjectile* sphere = bomb.GetEntry(0)->m_pSphere;
    ASSERT_NE(sphere, nullptr);
    CKBoundingSphere wall;
    wall.m_u8VolumeByte = c.m_u8Kind;
    BombReport report;
    report.m_pSphere = sphere;
    report.m_pTouched = &wall;
    report.m_vNormal = CKVector3{-1, 0, 0};
    report.m_vPoint = CKVector3{0.5f, 1, 0};
    // ProcessContacts finds the contact through this link of the sphere, which the test sets by
    // hand in place of a collision pass.
    sphere->m_pCollisionLink = &report;
    bomb.ProcessContacts(0);
    // The sphere belongs to the service and outlives this round, while the report is a local, so
    // the link must not stay. This also holds after an explosion, when the bomb has already let go
    // of the sphere.
    sphere->m_pCollisionLink = nullptr;
    EXPECT_EQ(bomb.GetExplosionCount(), c.m_bExplodes ? 1u : 0u);
    if (c.m_bExplodes) {
      // The bomb is only marked as finished here; its entry is still in place and can be read on
      // the next line.
      EXPECT_EQ(bomb.IsFinished(0), 1);
      EXPECT_EQ(bomb.GetEntry(0)->m_pSphere, nullptr);
    } else {
      const CKBomb::Entry* entry = bomb.GetEntry(0);
      EXPECT_EQ(bomb.IsFinished(0), 0);
      // A bounce scales the speed by the bounce factor, 4 * 0.5 = 2; a volume that is let through
      // leaves speed, direction and position as launched.
      EXPECT_EQ(entry->m_fSpeed, c.m_bBounces ? 2.0f : 4.0f);
      EXPECT_EQ(entry->m_vDirection.x, c.m_bBounces ? -1.0f : 1.0f);
      EXPECT_EQ(entry->m_vPosition.x, c.m_bBounces ? 0.75f : 0.0f) << "a radius off the contact point";
      EXPECT_EQ((entry->m_u8Flags & CKBomb::kEntryTouched) != 0, c.m_bBounces) << "the fuse starts";
    }
    m_pBomb.reset();
  }
  g_pYellowPages->m_pSrvCollision = formerCollision;
}

// A volume of the current hero kicks a resting bomb away at 10 (a bomb at 2
// or more keeps its speed times the bounce), along -n + up.
TEST_F(BombTest, TheCurrentHeroKicksABomb) {
  collision_world::ServiceScope collision;
  ASSERT_TRUE(collision.Started());
  CKService* formerCollision = g_pYellowPages->m_pSrvCollision;
  g_pYellowPages->m_pSrvCollision = collision.Get();
  CKObject* formerManager = g_pYellowPages->m_pGameManager;
  QueryManager manager;
  CKGrpZqHero team;
  // The hero is recognised through the manager's group slot 1, the team's current index and the
  // owner of the touched volume, so all three have to agree.
  CKHkZqHero hero;
  CKHkHero* heroes[1] = {&hero};
  team.m_ppHeroes = heroes;
  team.m_u8RecordCount = 1;
  team.SetCurrentIndex(0);
  manager.m_apGroups[1] = &team;
  g_pYellowPages->m_pGameManager = &manager;
  // Below a speed of 2 the kick sets 10, which 1.9 tests just under the limit; a plain bounce
  // would have given 0.95. At 4 the speed becomes 4 * 0.5 = 2.
  struct Case {
    float m_fSpeed;
    CKVector3 m_vDirection;
    float m_fKicked;
  } cases[] = {{0.0f, {0, 0, 1}, 10.0f}, {1.9f, {-1, 0, 0}, 10.0f}, {4.0f, {-1, 0, 0}, 2.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_fSpeed);
    BombValues values;
    values.m_fBounce = 0.5f;
    CKBomb& bomb = Load(values, 1);
    ASSERT_TRUE(bomb.Launch(CKVector3{0, 1, 0}, c.m_vDirection, c.m_fSpeed, nullptr, nullptr));
    CKDynBSphereProjectile* sphere = bomb.GetEntry(0)->m_pSphere;
    ASSERT_NE(sphere, nullptr);
    CKBoundingSphere foot;
    // Kind 3 would make the bomb bounce on its own; the owner set below is what turns the contact
    // into a kick.
    foot.m_u8VolumeByte = 3;
    foot.m_pOwner = &hero;
    BombReport report;
    report.m_pSphere = sphere;
    report.m_pTouched = &foot;
    report.m_vNormal = CKVector3{-1, 0, 0};
    report.m_vPoint = CKVector3{0.5f, 1, 0};
    sphere->m_pCollisionLink = &report;
    bomb.ProcessContacts(0);
    sphere->m_pCollisionLink = nullptr;
    const CKBomb::Entry* entry = bomb.GetEntry(0);
    EXPECT_EQ(entry->m_fSpeed, c.m_fKicked);
    // The reversed normal (1, 0, 0) plus up (0, 1, 0) has length sqrt(2), so each part of the unit
    // direction is sqrt(0.5). The result is the same for every case, whatever way the bomb was
    // moving.
    EXPECT_NEAR(entry->m_vDirection.x, std::sqrt(0.5f), 1e-6f);
    EXPECT_NEAR(entry->m_vDirection.y, std::sqrt(0.5f), 1e-6f);
    m_pBomb.reset();
  }
  // The team is destroyed after the hero and the array declared below it, and the manager after
  // the team, so the borrowed pointers are cleared before any of them goes.
  team.m_ppHeroes = nullptr;
  team.m_u8RecordCount = 0;
  manager.m_apGroups[1] = nullptr;
  g_pYellowPages->m_pGameManager = formerManager;
  g_pYellowPages->m_pSrvCollision = formerCollision;
}

// The answer 0 means that the request was filled from a definition, and 1 that it was refused. The
// refusals are tried from the outside in: no manager, no enemy group, then an index past the
// table.
TEST(BombHitQuery, AnswersFromTheEnemyGroupsDefinitionAndRefusesPastItsTable) {
  InitEngineOnce();
  QueryManager manager;
  CKGrpZqEnemy group;
  auto definition = std::make_unique<CKEnemyHitDefinition>();
  definition->m_vPush = CKVector3{4.0f, 2.0f, 0.5f};
  definition->m_u8Damage = 12;
  // Index 0 holds an untouched definition and index 1 the filled one, so reading the wrong entry
  // would show in the values.
  group.m_HitDefinitions.push_back(std::make_unique<CKEnemyHitDefinition>());
  group.m_HitDefinitions.push_back(std::move(definition));
  CKObject* formerManager = g_pYellowPages->m_pGameManager;
  CKHitRequest request;
  EXPECT_EQ(AnswerProjectileHitQuery(1, &request), 1) << "no game manager";
  g_pYellowPages->m_pGameManager = &manager;
  EXPECT_EQ(AnswerProjectileHitQuery(1, &request), 1) << "no enemy group";
  manager.m_apGroups[0] = &group;
  struct Case {
    std::uint32_t m_u32Index;
    std::int32_t m_i32Answer;
  } cases[] = {{1, 0}, {2, 1}, {0xFFFFFFFFu, 1}};
  for (const Case& c : cases) {
    // A fresh request for each case, so that values from an earlier answer cannot satisfy the
    // checks.
    CKHitRequest r;
    EXPECT_EQ(AnswerProjectileHitQuery(c.m_u32Index, &r), c.m_i32Answer) << c.m_u32Index;
    if (c.m_i32Answer == 0) {
      EXPECT_EQ(r.m_vImpulse.x, 4.0f);
      EXPECT_EQ(r.m_vImpulse.z, 0.5f);
      EXPECT_EQ(r.m_u8Damage, 12);
    }
  }
  // Through the bomb's own message, with its definition index.
  CKBomb bomb;
  // The bomb was never loaded and uses index 0, which is in the table, so the query is answered.
  EXPECT_EQ(bomb.HandleMessage(CKHitRequest::kMessage, &request), 0) << "index 0 exists";
  // A message other than the hit request gets 1, and its null payload must not be read.
  EXPECT_EQ(bomb.HandleMessage(0x2800, nullptr), 1);
  // The manager was declared first and so outlives the group; its slot is cleared so that it does
  // not keep a pointer to a destroyed object.
  manager.m_apGroups[0] = nullptr;
  g_pYellowPages->m_pGameManager = formerManager;
}
