// Buried bonuses over a real beacon service and a loaded hero team: the group record,
// the return 60 s after a collection (and the time's wrap), the dig radii, the rise,
// wait and sink, the bonus counts and the one blast object at a time, and a buried
// bonus that cannot be touched.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "game/common/hit_request.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/buried_bonus.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/srv_beacon.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/beacon_world.h"
#include "tests/support/collision_world.h"
#include "tests/support/kwn_writer.h"

namespace {

using herotest::HeroFixture;
using herotest::TestClock;

// A touch of a volume by another, as the collision service reports it.
class BuriedTouch final : public CKContactReport {
 public:
  BuriedTouch(CKBoundingVolume* a, CKBoundingVolume* b) : m_pA(a), m_pB(b) {}
  CKBoundingVolume* GetFirstVolume() const override { return m_pA; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pB; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  std::int32_t IsProjectileContact() const override { return 0; }
  CKBoundingVolume* m_pA;
  CKBoundingVolume* m_pB;
  CKVector3 m_vPoint{0.0f, 0.5f, 0.0f};

 protected:
  std::uint8_t GetContactIndex() const override { return kNoContact; }
};

// The bonus pool of the coins: it counts the bonuses asked of it.
class BuriedPool : public CKGrpBonusPool {
 public:
  CKHkBonus* Spawn(const CKVector3& position, std::uint32_t last) override {
    (void)position;
    (void)last;
    // The count is what the tests read afterwards; the null returned means that no bonus object
    // comes into play.
    ++m_u32Asked;
    return nullptr;
  }
  std::uint32_t m_u32Asked = 0;
};

// One beacon for Build: x and z are world units on the ground plane, and kind is an index into
// m_Group.m_Kinds, so 0 takes m_Buried and 1 takes m_Ground.
struct BuriedBeacon {
  float x, z;
  std::uint8_t kind;
};

// The two lowest bits hold the collected and buried flags, the other 27 the time of the
// collection. 27 bits count up to 134,217,727, enough for a time that wraps at 100,000,000.
constexpr std::uint32_t kBits = 29;
constexpr std::int32_t kCoinKey = 5;

// A group with a few hooks, driven by hand: a test sets a dig or a touch of hero 0, runs Frame,
// then reads the beacon's state bits, the hook's node and sphere, and the pool's count.
struct BuriedWorld : HeroFixture {
  static constexpr std::uint32_t kHooks = 3;

  void SetUp() override {
    HeroFixture::SetUp();
    m_pScene = std::make_unique<Scene>();
    m_pPuff = &m_pScene->m_Puff;
    m_Nodes = m_pScene->m_Nodes;
    m_Spheres = m_pScene->m_Spheres;
    g_pYellowPages->m_pGameManager = &m_Game;
    MakeTeam(0, 1);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_pPool = std::make_unique<BuriedPool>();
    m_pPool->m_u32BonusKey = kCoinKey;
    m_Bonuses.m_pFirstChild = m_pPool.get();
    // The pool is a child of m_Bonuses, which stands in the game manager's slot for bonuses, so a
    // request for kCoinKey ends in BuriedPool::Spawn.
    m_Game.m_apGroups[CKGrpBonus::kGameManagerSlot] = &m_Bonuses;
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    m_pCamera = std::make_unique<CKSrvCamera>();
    m_pFormerCamera = g_pYellowPages->m_pSrvCamera;
    g_pYellowPages->m_pSrvCamera = m_pCamera.get();
    m_pFormerLife = g_pYellowPages->m_pServiceLife;
    // Taken out for the length of the test and put back in TearDown; Frame itself updates the
    // group and the hooks that are awake.
    g_pYellowPages->m_pServiceLife = nullptr;
    // Well away from the beacons, which the tests place between x 0 and 5 at z 0. Digs are given
    // by the slam point and touches by a made-up report, so the hero need not come near.
    m_Heroes[0]->m_position = CKVector3{20.0f, 0.0f, 20.0f};
    // A contact report names volumes, not heroes; this owner is what ties the touching volume to
    // hero 0.
    m_pScene->m_HeroVolume.m_pOwner = m_Heroes[0];

    m_Buried.m_u8Mode = 1;
    m_Buried.m_fRevealChance = 1.0f;
    m_Buried.m_fWaitTime = 1.0f;
    // Equal minimum and maximum give an exact count, here 2 and below 3, so the number asked of
    // the pool also tells which kind was collected.
    m_Buried.m_u8MinCount = m_Buried.m_u8MaxCount = 2;
    m_Buried.m_i32BonusKey = kCoinKey;
    m_Ground.m_u8Mode = 0;
    m_Ground.m_u8MinCount = m_Ground.m_u8MaxCount = 3;
    m_Ground.m_i32BonusKey = kCoinKey;
    // The order matters: a beacon stores its kind as an index into this list.
    m_Group.m_Kinds = {&m_Buried, &m_Ground};
    m_Group.m_fRiseHeight = 1.0f;
    m_Group.m_fInnerDigRadius = 1.5f;
    m_Group.m_fOuterDigRadius = 3.0f;
    m_Group.m_fRiseDurationBase = 1.0f;
    m_Group.m_fBonusRadius = 0.5f;
    // Pairs of time and height from (0, 0) to (1, 1): a straight line, so the share of the rise
    // done equals the share of its time gone by.
    m_Group.m_Curve = {0.0f, 0.0f, 1.0f, 1.0f};
    m_Group.m_pPuffParticles = m_pPuff;
    m_Group.m_u8DistanceMode = 0;
    CKBase* items[kHooks];
    for (std::uint32_t i = 0; i < kHooks; ++i) {
      CKHkZqBurriedBonus& hook = m_Hooks[i];
      // A hook starts asleep, which marks it as free; Frame passes over it until the group has
      // given it a beacon.
      hook.m_u32Flags |= kLifeAsleep;
      hook.m_pSpawner = &m_Group;
      hook.m_pNode = &m_Nodes[i];
      hook.m_pVisualNode = &m_pScene->m_Visuals[i];
      hook.m_pSphere = &m_Spheres[i];
      hook.SetUpNode(&m_Nodes[i]);
      items[i] = &hook;
    }
    m_Group.m_Hooks.Assign(items, kHooks, &m_Group);
  }
  void TearDown() override {
    // First of all, while the nodes, the spheres and the game manager that the hooks refer to are
    // still there.
    m_Group.RecycleAll();
    g_pYellowPages->m_pSrvCamera = m_pFormerCamera;
    g_pYellowPages->m_pServiceLife = m_pFormerLife;
    // m_pPool is declared after m_Bonuses and so destroyed before it; without this the group would
    // be left with a pointer to a dead child.
    m_Bonuses.m_pFirstChild = nullptr;
    for (CKBase*& group : m_Game.m_apGroups) group = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    m_pCollision.reset();
    // The hooks are members of the fixture and outlive the scene, so they let go of their nodes
    // before the nodes are freed.
    for (CKHkZqBurriedBonus& hook : m_Hooks) hook.m_pNode = nullptr;
    m_pScene.reset();
    HeroFixture::TearDown();
  }

  // One cluster of set 0 with the beacons (29 state bits each), then the start and a
  // first frame: every beacon gets its hook.
  bool Build(const std::vector<BuriedBeacon>& beacons) {
    kwn::BeaconEntrySpec entry;
    entry.m_u32Count = static_cast<std::uint32_t>(beacons.size());
    entry.m_u8BitsPerBeacon = kBits;
    entry.m_Owner = m_World.AddObject(&m_Group);
    // The stream holds positions as 16-bit tenths of a unit: x = 5.0 is written as 50, and nothing
    // beyond about 3276 units fits.
    for (const BuriedBeacon& b : beacons)
      kwn::AppendBeacon8(entry.m_Beacons, static_cast<std::int16_t>(b.x * 10.0f), 0, static_cast<std::int16_t>(b.z * 10.0f),
                         0, b.kind);
    // The 16 zero bytes are 128 bits of state, and two beacons, the most a test builds, take 2 x
    // 29 = 58. On failure the group is not started, so callers must assert the result.
    if (!m_World.BuildOneCluster(entry, CKGrpZqBurriedBonus::kTypeKey, 128, kwn::Bytes(16, 0))) return false;
    m_Group.OnStart();
    m_Group.OnOwnerActivated(0);
    Frame();
    return true;
  }

  // The group goes first and the hooks after it, so a dig set before the call is seen by the group
  // and can show on the hook within the same frame. Touches must be set again for each frame,
  // since the links are cleared at the end.
  void Frame(int frames = 1, float step = 0.05f) {
    for (int n = 0; n < frames; ++n) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      m_Group.Update(&m_Clock);
      for (CKHkZqBurriedBonus& hook : m_Hooks)
        if (!(hook.m_u32Flags & kLifeAsleep)) hook.Update(&m_Clock);
      // The collision service's reports last one frame.
      for (std::uint32_t i = 0; i < kHooks; ++i) m_Spheres[i].m_pCollisionLink = nullptr;
    }
  }
  static CKBeaconRef Beacon(std::uint16_t i) { return CKBeaconRef{0, 0, 0, i}; }
  static std::uint32_t State(std::uint16_t i) { return CKGrpZqBurriedBonus::ReadState(Beacon(i)); }
  // The hook now serving the beacon, or null when there is none, as after a collection. Tests
  // therefore ask again rather than keep the pointer once a bonus has been given back.
  CKHkZqBurriedBonus* At(std::uint16_t i) {
    for (auto& hook : m_Hooks)
      if (hook.m_BeaconRef == Beacon(i)) return &hook;
    return nullptr;
  }
  // The action code and the slam point together make a dig. They stay set until StopDigging, so a
  // test that leaves them would dig again in the next frame.
  void Dig(float x, float z) {
    m_Heroes[0]->m_actionCode = 22;
    m_Heroes[0]->m_slamPoint = CKVector3{x, 0.0f, z};
  }
  void StopDigging() { m_Heroes[0]->m_actionCode = 0; }
  // The hero touches the hook's sphere this frame.
  void Touch(CKHkZqBurriedBonus* hook) {
    // The fixture owns the report because the sphere holds just a plain pointer to it. Replacing
    // the previous one is sound after a Frame, which has cleared the link by then.
    m_pTouch = std::make_unique<BuriedTouch>(hook->m_pSphere, &m_pScene->m_HeroVolume);
    hook->m_pSphere->m_pCollisionLink = m_pTouch.get();
  }
  static bool Hidden(const CSGLeaf& node) { return node.IsFrozen(); }
  static bool Solid(const CKBoundingVolume& v) { return (v.m_u8VolumeFlags & kVolumeActive) != 0; }
  // Reading also switches the emitter off, so the answer covers the time since the last call.
  // Tests call it once before a dig to drop an older puff.
  bool Puffed() {
    const bool puffed = (m_pPuff->GetFlags() & kParticlesEmitting) != 0;
    m_pPuff->SetEmitting(false);
    return puffed;
  }

  CKZqGameManager m_Game;
  CKGrpBonus m_Bonuses;
  std::unique_ptr<BuriedPool> m_pPool;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<CKSrvCamera> m_pCamera;
  CKService* m_pFormerCamera = nullptr;
  CKServiceLife* m_pFormerLife = nullptr;
  playcore_test::BeaconWorld m_World;
  CKBurriedBonusCpnt m_Buried, m_Ground;
  // Scene nodes need the graphics engine's frames: made in SetUp.
  struct Scene {
    CParticlesNodeFx m_Puff;
    CSGBranch m_Nodes[kHooks];
    CSGBranch m_Visuals[kHooks];
    CKBoundingSphere m_Spheres[kHooks];
    CKBoundingSphere m_HeroVolume;
    CSGBranch m_Blast;
  };
  // The three plain pointers below point into this scene and are valid from SetUp until TearDown
  // resets it.
  std::unique_ptr<Scene> m_pScene;
  CParticlesNodeFx* m_pPuff = nullptr;
  CSGBranch* m_Nodes = nullptr;
  CKBoundingSphere* m_Spheres = nullptr;
  CKHkZqBurriedBonus m_Hooks[kHooks];
  CKGrpZqBurriedBonus m_Group;
  std::unique_ptr<BuriedTouch> m_pTouch;
  TestClock m_Clock;
  float m_fTime = 0.0f;
};

}  // namespace

TEST_F(BuriedWorld, RecordsReadInOrderAndCountsBeyondTheStreamFail) {
  CKBurriedBonusCpnt marker;
  // The counts are written as asked, but at most two entries follow them. A count of 100000 thus
  // promises far more than the stream holds, and cut leaves out the last reference.
  const auto record = [&](std::uint32_t kinds, std::uint32_t points, bool cut) {
    kwn::KwnBytes out;
    out.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef));
    out.U32(0).U32(0).Ref(m_World.AddObject(&m_Group)).U8(0).F32(30.0f).U8(0).U32(20).U8(0);
    out.F32(1.0f).F32(1.5f).F32(3.0f).F32(0.8f).F32(0.2f);
    out.F32(0.5f).F32(2.0f).F32(4.0f).F32(0.5f);
    for (int i = 0; i < 6; ++i) out.NullRef();
    out.F32(6.0f).U32(kinds);
    for (std::uint32_t k = 0; k < kinds && k < 2; ++k) out.Ref(m_World.AddObject(&marker));
    out.U32(points);
    for (std::uint32_t p = 0; p < points && p < 2; ++p) out.F32(0.5f * p).F32(1.0f);
    out.NullRef().NullRef().NullRef().U32(0).U32(0);
    if (!cut) out.NullRef();
    return out.Take();
  };
  CKGrpZqBurriedBonus group;
  ASSERT_TRUE(m_World.LoadRecord(group, record(2, 2, false)));
  EXPECT_FLOAT_EQ(group.m_fOuterDigRadius, 3.0f);
  EXPECT_FLOAT_EQ(group.m_fRiseDurationSpread, 0.2f);
  EXPECT_FLOAT_EQ(group.m_fThrowUpwardSpeed, 4.0f);
  EXPECT_FLOAT_EQ(group.m_fShakeDistance, 6.0f);
  // The same object is named twice and must appear twice: the list keeps the stream's order and
  // its duplicates.
  EXPECT_EQ(group.m_Kinds, (std::vector<CKBurriedBonusCpnt*>{&marker, &marker}));
  EXPECT_EQ(group.m_Curve, (std::vector<float>{0.0f, 1.0f, 0.5f, 1.0f}));
  CKGrpZqBurriedBonus cut, manyKinds, manyPoints;
  EXPECT_FALSE(m_World.LoadRecord(cut, record(2, 2, true)));
  EXPECT_FALSE(m_World.LoadRecord(manyKinds, record(100000, 0, false)));
  // The refused count must not leave a list sized from it or filled in part.
  EXPECT_TRUE(manyKinds.m_Kinds.empty());
  EXPECT_FALSE(m_World.LoadRecord(manyPoints, record(0, 100000, false)));

  kwn::KwnBytes kind;
  kind.U8(1).F32(0.5f).F32(3.0f).U8(2).U8(6).I32(-1).F32(0.25f).F32(8.0f).F32(9.8f).F32(0.0f).F32(720.0f);
  kwn::Bytes bytes = kind.Take();
  CKBurriedBonusCpnt read;
  ASSERT_EQ(LoadFrom(read, bytes), 1);
  EXPECT_EQ(read.m_u8MaxCount, 6);
  EXPECT_EQ(read.m_i32BonusKey, -1);
  EXPECT_FLOAT_EQ(read.m_fBlastSpin, 720.0f);
  // One byte less cuts into the last float, the blast spin, so the load has to fail although the
  // fields before it are complete.
  bytes.pop_back();
  CKBurriedBonusCpnt shorter;
  EXPECT_EQ(LoadFrom(shorter, bytes), 0);
}

TEST_F(BuriedWorld, ACollectedBeaconComesBackBuriedSixtySecondsLaterAndTheTimeWraps) {
  ASSERT_TRUE(Build({{0.0f, 0.0f, 1}, {5.0f, 0.0f, 1}}));
  ASSERT_NE(At(0), nullptr);
  // Collected at game time 100,000,016 s: the stored time is 16.
  m_fTime = 100000016.0f;
  Touch(At(0));
  // A step of 0 keeps the clock where it was set. Floats near 100,000,000 are 8 apart, which is
  // also why the large times in the cases below differ from it by multiples of 8.
  Frame(1, 0.0f);
  EXPECT_EQ(At(0), nullptr) << "given back";
  EXPECT_EQ(State(0) & 3u, CKGrpZqBurriedBonus::kCollected);
  EXPECT_EQ(State(0) >> 2, 16u);
  // The 60 s are added to the stored time and compared with the wrapped game time: 16 gives 76, so
  // 72 is too early and 80 is late enough. The comparison is strict, as 100 and 160 show.
  struct Case {
    std::uint32_t stored;
    float now;
    bool back;
  } cases[] = {
      {16, 100000072.0f, false},  // 72 is not past 76
      {16, 100000080.0f, true},
      {100, 160.0f, false},  // exactly 60 s later: not yet
      {100, 161.0f, true},
      {99999990, 100000000.0f, false},  // the game time wrapped to 0: below again
  };
  for (const Case& c : cases) {
    // The shift binds tighter than the or, so the time lands above the two flag bits.
    CKGrpZqBurriedBonus::WriteState(Beacon(1), CKGrpZqBurriedBonus::kCollected | c.stored << 2);
    m_Group.m_fGameTime = c.now;
    // CanSpawnAt is more than a question: when the time is up it also rewrites the state, turning
    // collected into buried, and when it refuses it leaves the collected flag in place.
    EXPECT_EQ(m_Group.CanSpawnAt(Beacon(1)), c.back) << c.stored << " at " << c.now;
    EXPECT_EQ(State(1) & 3u, c.back ? CKGrpZqBurriedBonus::kBuried : CKGrpZqBurriedBonus::kCollected);
  }
  // A kind index past the kinds never spawns.
  ASSERT_TRUE(m_Group.m_Kinds.size() == 2);
  // Beacon 1 is of kind 1, and after this just kind 0 is left. State 0 is neither collected nor
  // buried, so the missing kind is the one reason left to refuse.
  m_Group.m_Kinds.pop_back();
  CKGrpZqBurriedBonus::WriteState(Beacon(1), 0);
  EXPECT_FALSE(m_Group.CanSpawnAt(Beacon(1)));
}

TEST_F(BuriedWorld, DigsRevealOnlyStrictlyInsideTheInnerRadiusAndPuffUpToTheOuter) {
  // With radii 1.5 and 3.0, a dig inside the inner radius reveals if the chance allows. With a
  // chance of 0 the dig at 1.0 falls back to a puff, as if it lay between the radii.
  struct Case {
    float x;
    float chance;
    bool revealed, puffed;
  } cases[] = {
      {1.0f, 1.0f, true, false},   {1.5f, 1.0f, false, true},  // exactly at the inner radius
      {2.0f, 1.0f, false, true},   {3.0f, 1.0f, false, false},  // exactly at the outer radius
      {1.0f, 0.0f, false, true},
  };
  ASSERT_TRUE(Build({{0.0f, 0.0f, 0}}));
  CKHkZqBurriedBonus* hook = At(0);
  ASSERT_NE(hook, nullptr);
  const CSGBranch& node = *static_cast<CSGBranch*>(hook->m_pNode);
  const CKBoundingVolume& sphere = *hook->m_pSphere;
  EXPECT_TRUE(Hidden(node));
  EXPECT_FALSE(Solid(sphere));
  for (const Case& c : cases) {
    // The case before may have revealed the bonus, so it is buried again by its state alone.
    CKGrpZqBurriedBonus::WriteState(Beacon(0), CKGrpZqBurriedBonus::kBuried);
    Puffed();
    m_Buried.m_fRevealChance = c.chance;
    Dig(c.x, 0.0f);
    Frame();
    StopDigging();
    EXPECT_EQ((State(0) & CKGrpZqBurriedBonus::kBuried) == 0, c.revealed) << "dig at " << c.x;
    EXPECT_EQ(Puffed(), c.puffed) << "dig at " << c.x;
  }
  // An enemy within 2.0 (on the ground plane) keeps it buried: a puff only.
  CKGrpZqEnemy enemies;
  CKHkZqEnemy enemy;
  enemies.m_apActive[0] = &enemy;
  enemies.m_u32ActiveCount = 1;
  m_Game.m_apGroups[0] = &enemies;
  m_Buried.m_fRevealChance = 1.0f;
  // The enemy's height of 5 does not count. The distance runs from the bonus, not from the dig: at
  // x = 2.0 the enemy is 1.5 from the dig at 0.5, and the bonus still comes up.
  for (const float ex : {1.9f, 2.0f}) {
    enemy.m_Position = CKVector3{ex, 5.0f, 0.0f};
    CKGrpZqBurriedBonus::WriteState(Beacon(0), CKGrpZqBurriedBonus::kBuried);
    Puffed();
    Dig(0.5f, 0.0f);
    Frame();
    StopDigging();
    EXPECT_EQ((State(0) & CKGrpZqBurriedBonus::kBuried) == 0, ex >= 2.0f) << "enemy at " << ex;
    EXPECT_EQ(Puffed(), ex < 2.0f) << "enemy at " << ex;
  }
  // Both enemy objects are locals, so the slot is emptied before they go out of scope and before
  // TearDown recycles the hooks.
  m_Game.m_apGroups[0] = nullptr;

  // The revealed one rose, waits and sinks back buried.
  CKGrpZqBurriedBonus::WriteState(Beacon(0), CKGrpZqBurriedBonus::kBuried);
  m_Buried.m_fRevealChance = 1.0f;
  Dig(0.5f, 0.5f);
  Frame();
  StopDigging();
  ASSERT_EQ(State(0) & CKGrpZqBurriedBonus::kBuried, 0u);
  EXPECT_FALSE(Hidden(node));
  EXPECT_TRUE(Solid(sphere));
  EXPECT_NEAR(node.GetModellingMatrix()->pos.y, -1.0f, 1e-5f) << "starts a rise height down";
  Frame(8, 0.0625f);  // about half the rise
  // Eight frames have run, but the height shows seven steps: 7 x 0.0625 = 0.4375 of the curve,
  // scaled by the hook's own height and counted from one rise height down.
  EXPECT_NEAR(node.GetModellingMatrix()->pos.y, -1.0f + 0.4375f * hook->m_fHeightScale, 1e-5f);
  Frame(8, 0.0625f);  // the rise ends exactly on a frame: the wait starts all the same
  EXPECT_GT(hook->m_fWaitTimeLeft, 0.0f);
  EXPECT_EQ(hook->m_fSinkTimeLeft, 0.0f);
  Frame(15, 0.0625f);
  EXPECT_GT(hook->m_fSinkTimeLeft, 0.0f);
  // While it sinks the bonus does not yet count as buried; the flag returns when the sink is over,
  // together with the hidden node and the inactive sphere.
  EXPECT_EQ(State(0) & CKGrpZqBurriedBonus::kBuried, 0u);
  Frame(15, 0.0625f);
  EXPECT_NE(State(0) & CKGrpZqBurriedBonus::kBuried, 0u) << "sunk back";
  EXPECT_TRUE(Hidden(node));
  EXPECT_FALSE(Solid(sphere));
}

TEST_F(BuriedWorld, ABuriedBonusCannotBeTouchedAndARisenOneIsCollected) {
  ASSERT_TRUE(Build({{0.0f, 0.0f, 0}}));
  CKHkZqBurriedBonus* hook = At(0);
  ASSERT_NE(hook, nullptr);
  // Touch sets the link directly and does not ask whether the sphere is active, so the bonus
  // itself has to ignore a contact while it is buried.
  Touch(hook);
  Frame();
  EXPECT_EQ(State(0) & CKGrpZqBurriedBonus::kCollected, 0u);
  EXPECT_EQ(m_pPool->m_u32Asked, 0u);
  Dig(0.0f, 0.0f);
  Frame();
  StopDigging();
  // The sphere is active from the frame of the dig, so the touch that follows collects the bonus
  // while it is still rising.
  ASSERT_TRUE(Solid(*hook->m_pSphere));
  Touch(hook);
  Frame();
  EXPECT_NE(State(0) & CKGrpZqBurriedBonus::kCollected, 0u);
  EXPECT_EQ(m_pPool->m_u32Asked, 2u);
  EXPECT_EQ(At(0), nullptr);
  EXPECT_GT(m_Group.m_fDigCooldown, 0.0f) << "a dig right after a collection is not seen";
}

TEST_F(BuriedWorld, BonusCountsFollowTheRangeAndANegativeKeyGivesNone) {
  struct Case {
    std::uint8_t min, max;
    std::int32_t key;
    std::uint32_t low, high;
  } cases[] = {
      {3, 3, kCoinKey, 3, 3},
      {0, 0, kCoinKey, 0, 0},
      {4, 4, -1, 0, 0},
      {1, 4, kCoinKey, 1, 3},  // the maximum itself is never reached
  };
  ASSERT_TRUE(Build({{0.0f, 0.0f, 1}}));
  for (const Case& c : cases) {
    m_Ground.m_u8MinCount = c.min;
    m_Ground.m_u8MaxCount = c.max;
    m_Ground.m_i32BonusKey = c.key;
    m_pPool->m_u32Asked = 0;
    ASSERT_NE(At(0), nullptr);
    Touch(At(0));
    Frame();
    // The count is drawn at random, so the case with 1 and 4 is checked against its bounds; where
    // low and high are equal, the two checks together demand an exact number.
    EXPECT_GE(m_pPool->m_u32Asked, c.low) << int(c.min) << ".." << int(c.max) << " key " << c.key;
    EXPECT_LE(m_pPool->m_u32Asked, c.high) << int(c.min) << ".." << int(c.max) << " key " << c.key;
    // Back in play for the next case.
    CKGrpZqBurriedBonus::WriteState(Beacon(0), 0);
    Frame();
  }
}

TEST_F(BuriedWorld, OnlyOneBlastObjectFliesAndItExplodesWhereItLands) {
  CSGBranch& blast = m_pScene->m_Blast;
  m_Group.m_pBlastNode = &blast;
  // A chance of 1 makes the first collection throw the blast for certain, so the flight can be
  // tested without luck.
  m_Ground.m_fBlastChance = 1.0f;
  m_Ground.m_fBlastSpeed = 2.0f;
  m_Ground.m_fBlastGravity = 10.0f;
  m_Ground.m_fBlastSpin = 90.0f;
  ASSERT_TRUE(Build({{0.0f, 0.0f, 1}, {4.0f, 0.0f, 1}}));
  Touch(At(0));
  Frame();
  EXPECT_TRUE(m_Group.IsBlastFlying());
  EXPECT_EQ(m_pPool->m_u32Asked, 0u) << "the blast instead of the bonuses";
  EXPECT_FALSE(Hidden(blast));
  Touch(At(1));
  Frame();
  EXPECT_NE(State(1) & CKGrpZqBurriedBonus::kCollected, 0u);
  EXPECT_EQ(m_pPool->m_u32Asked, 3u) << "no second blast while one flies: the bonuses come";
  // Up at 2 units/s against 10 units/s/s: back below its start in the eighth frame.
  Frame(4);
  // Five frames after the throw are 0.25 s: 2 x 0.25 - 5 x 0.25 x 0.25 is about 0.19, so the
  // object is past its top but still above its start.
  EXPECT_TRUE(m_Group.IsBlastFlying());
  // The limit of six frames makes a blast that does not land fail the next check instead of
  // looping without end.
  for (int n = 0; n < 6 && m_Group.IsBlastFlying(); ++n) Frame();
  EXPECT_FALSE(m_Group.IsBlastFlying());
  EXPECT_TRUE(Hidden(blast));
  EXPECT_NE(m_Group.m_u32Flags & CKGrpSpawner::kFlagRescan, 0u) << "the beacons are visited again next frame";
  EXPECT_LT(blast.GetModellingMatrix()->pos.y, 0.0f);
  CKHitRequest hit;
  // The group fills in the request it is handed, which is how whoever is hit learns the impulse
  // and the damage; 0 says that the message was handled.
  EXPECT_EQ(m_Group.HandleMessage(CKHitRequest::kMessage, &hit), 0);
  EXPECT_FLOAT_EQ(hit.m_vImpulse.x, 10.0f);
  EXPECT_EQ(hit.m_u8Damage, 1);
}
