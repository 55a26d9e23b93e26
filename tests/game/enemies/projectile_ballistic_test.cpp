// The ballistic projectile type: its record, the apex launch, the flight, the
// three ground modes, the shooter's messages, the flight sound, the node modes
// and the hit query.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "camera/camera_service.h"
#include "core/game/game_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "game/common/hit_request.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/projectile_ballistic.h"
#include "game/enemies/projectile_launch.h"
#include "game/enemies/srv_projectiles.h"
#include "physics/collision/srv_collision.h"
#include "physics/collision/contact_report.h"
#include "render/bounding_volume.h"
#include "render/sg_hierarchy.h"
#include "render/trail_node_fx.h"
#include "tests/support/ballistic_kwn_writer.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/fx_table.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/list_refs.h"

namespace {

using Ballistic = CKProjectileTypeBallisticPFX;

// Keeps every message it is sent, with the position it carried.
class Shooter : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 4000; }
  // The tests create shooters on the stack, so this must not free anything.
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    m_Messages.push_back(id);
    // Copies the position out of the payload instead of keeping the pointer. A message without a
    // payload leaves m_Last alone, so after a removal it holds the place where the projectile
    // ended.
    if (payload != nullptr) m_Last = *static_cast<const CKVector3*>(payload);
    return 0;
  }
  std::uint32_t Count(std::uint16_t id) const {
    std::uint32_t n = 0;
    for (const std::uint16_t m : m_Messages) n += m == id ? 1u : 0u;
    return n;
  }
  std::vector<std::uint16_t> m_Messages;
  CKVector3 m_Last{0.0f, 0.0f, 0.0f};
};

// A game manager that can live on the stack: its deleting destructor does nothing, and the hit
// query test fills just its group table.
struct HitGameManager : CKGameManager {
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 4001; }
  void DeletingDestructor(std::uint32_t) override {}
};

// A flat ground at y = 0 over [-8, 8] on x and z: beyond it there is none.
class BallisticTest : public ::testing::Test {
 protected:
  static constexpr float kDt = 1.0f / 60.0f;

  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    m_pFormerCollision = g_pYellowPages->m_pSrvCollision;
    g_pYellowPages->m_pSrvCollision = m_pCollision->Get();
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 8.0f);
  }
  void TearDown() override {
    // The type goes first, while the nodes, sounds and effects it points to still exist; the
    // camera follows, unhooked from the pages before it is deleted. The objects from Make come
    // next, newest first, and the collision world and engine come down last.
    if (m_pType != nullptr) m_pType->DeletingDestructor(kDeleteFree);
    if (m_pCamera != nullptr) {
      g_pYellowPages->m_pSrvCamera = nullptr;
      m_pCamera->DeletingDestructor(kDeleteFree);
    }
    for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
    m_pGround.reset();
    g_pYellowPages->m_pSrvCollision = m_pFormerCollision;
    m_pCollision.reset();
    m_pGfx.reset();
    ShutdownEngineCore();
  }
  // The fixture keeps ownership and frees the object in TearDown through DeletingDestructor, so a
  // test must not delete what it gets here or give it to another owner.
  template <class T>
  T* Make() {
    T* object = new T();
    m_Owned.push_back(object);
    return object;
  }
  // A record with `pool` fresh scene nodes.
  kwn::BallisticRecord Record(std::uint32_t flags, std::uint32_t pool) {
    kwn::BallisticRecord record;
    record.flags = flags;
    // Name registers the node in m_Refs and gives the reference to write in the record; Load opens
    // its stream with the same m_Refs, which turns it back into the node. Pool entry i gets the
    // node written at place i.
    for (std::uint32_t i = 0; i < pool; ++i) record.nodes.push_back(m_Refs.Name(Make<CSGBranch>()));
    return record;
  }
  // Writes the record to bytes, drops the last `cut` of them and loads the rest. The same type
  // object is used for each call, so a later load has to replace what an earlier one left. The
  // result -1 means the stream did not open, which keeps it apart from the type's own 0 for
  // failure and 1 for success.
  std::int32_t Load(const kwn::BallisticRecord& record, std::size_t cut = 0) {
    if (m_pType == nullptr) m_pType = new Ballistic();
    kwn::Bytes bytes = kwn::BallisticRecordBytes(record);
    bytes.resize(bytes.size() - cut);
    playcore_test::ByteStream stream;
    if (!stream.Open(bytes, &m_Refs)) return -1;
    return m_pType->Load(&stream.m_Stream, kModeLevel);
  }
  Ballistic* Loaded(const kwn::BallisticRecord& record) {
    // EXPECT rather than ASSERT, because a gtest ASSERT returns without a value and cannot be used
    // in a function that returns one.
    EXPECT_EQ(Load(record), 1);
    return m_pType;
  }
  // Goes through the projectile service's own step for one type, so movement, ground handling and
  // the removal of ended entries happen as one frame. Entries can therefore be gone afterwards:
  // fetch them again after a step that may end them.
  void Frames(std::uint32_t n, float dt = kDt) {
    for (std::uint32_t i = 0; i < n; ++i) CKSrvProjectiles::StepType(m_pType, dt);
  }
  // Created on first use and registered in the pages, so that tests which place no camera do not
  // get one.
  CKSrvCamera* Camera() {
    if (m_pCamera == nullptr) {
      m_pCamera = new CKSrvCamera();
      g_pYellowPages->m_pSrvCamera = m_pCamera;
    }
    return m_pCamera;
  }

  playcore_test::ListRefs m_Refs;
  Ballistic* m_pType = nullptr;
  CKSrvCamera* m_pCamera = nullptr;
  std::vector<CKObject*> m_Owned;
  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CKService* m_pFormerCollision = nullptr;
};

TEST_F(BallisticTest, RecordLoadsEveryFieldAndHidesThePoolNodes) {
  kwn::BallisticRecord record = Record(0x12345, 3);
  // Nine different values, 1.5 to 9.5, so that two fields read in the wrong order show up. The
  // array further down lists the members in record order; the tests below set values[i] by that
  // order, such as 1 for the bounce and 8 for the sphere radius.
  for (int i = 0; i < 9; ++i) record.values[i] = 1.5f + static_cast<float>(i);
  record.sphereMode = 1;
  record.groundTest = 0;
  auto* particles = Make<CParticlesNodeFx>();
  auto* trail = Make<CTrailNodeFx>();
  auto* sounds = Make<CKSoundDictionaryID>();
  record.refs[0] = m_Refs.Name(particles);
  record.refs[1] = m_Refs.Name(Make<CSGBranch>());  // not particles: refused
  record.refs[2] = m_Refs.Name(trail);
  record.damageMask = 0xBEEF;
  record.damageKind = 7;
  record.hitDefinition = 42;
  record.sounds = m_Refs.Name(sounds);
  record.soundDistance = 12.5f;
  record.keptByte = 9;
  Ballistic* type = Loaded(record);

  EXPECT_EQ(type->GetPoolSize(), 3);
  EXPECT_EQ(type->GetFlags(), 0x12345u);
  const float values[9] = {type->m_fGravity,       type->m_fBounce,         type->m_fDrag,
                           type->m_fLifetime,      type->m_fProbeRadius,    type->m_fSpeedThreshold,
                           type->m_fTrailHalfWidth, type->m_fSpinRate,      type->m_fSphereRadius};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(values[i], 1.5f + static_cast<float>(i)) << "value " << i;
  EXPECT_EQ(type->m_u8SphereMode, 1);
  EXPECT_EQ(type->m_u8GroundTest, 0);
  EXPECT_EQ(type->m_pParticlesA, particles);
  // A reference to an object of the wrong class becomes null, and the load as a whole still
  // succeeds.
  EXPECT_EQ(type->m_pParticlesB, nullptr);
  EXPECT_EQ(type->m_pTrail, trail);
  EXPECT_EQ(type->m_u16DamageMask, 0xBEEF);
  EXPECT_EQ(type->m_u8DamageKind, 7);
  EXPECT_EQ(type->m_u32HitDefinition, 42u);
  EXPECT_EQ(type->m_pSounds, sounds);
  EXPECT_FLOAT_EQ(type->m_fSoundDistance, 12.5f);
  EXPECT_EQ(type->m_u8KeptByte, 9);
  // The probe heights come from the probe radius, value 4 of the record: 1.5 + 4 = 5.5 for the
  // near one and twice that, 11, for the far one.
  EXPECT_FLOAT_EQ(type->GetGroundProbe().m_fNearHeight, 5.5f);
  EXPECT_FLOAT_EQ(type->GetGroundProbe().m_fFarHeight, 11.0f);
  EXPECT_EQ(type->GetGroundProbe().m_Filter.m_u32Exclude, 8u);
  EXPECT_EQ(type->GetActiveCount(), 0);
  // Every node starts hidden; the entries follow the node list.
  ASSERT_TRUE(type->Launch({0, 5, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr));
  ASSERT_TRUE(type->Launch({0, 5, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr));
  ASSERT_TRUE(type->Launch({0, 5, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr));
  for (std::uint8_t i = 0; i < 3; ++i) {
    const Ballistic::Entry* entry = type->GetEntry(i);
    EXPECT_EQ(entry->m_u8PoolIndex, i);
    EXPECT_EQ(static_cast<CKBase*>(entry->m_pNode), m_Refs.m_Objects[record.nodes[i]]);
  }
  // Removal hides the node again, seen as the frozen flag on the scene node that entry 0 had used.
  type->Remove(0);
  const auto* hidden = static_cast<CSGBranch*>(m_Refs.m_Objects[record.nodes[0]]);
  EXPECT_NE(hidden->GetFlags() & kSGFlagFrozen, 0u);
}

TEST_F(BallisticTest, ACutRecordFailsWithAnEmptyPool) {
  const kwn::BallisticRecord record = Record(0, 2);
  // Counted from the end of the record: 1 loses the kept byte, 5 also the four-byte distance, and
  // the larger cuts reach further back.
  const std::size_t cuts[] = {1, 5, 9, 20};  // kept byte, distance, sounds and hit definition, a node
  for (const std::size_t cut : cuts) {
    // The same object fails four times in a row and then loads, so a failed load must leave no
    // pool behind and nothing that spoils the next one.
    EXPECT_EQ(Load(record, cut), 0) << "cut " << cut;
    EXPECT_EQ(m_pType->GetPoolSize(), 0) << "cut " << cut;
    EXPECT_FALSE(m_pType->Launch({0, 0, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr));
  }
  EXPECT_EQ(Load(record), 1) << "the whole record loads again";
  EXPECT_EQ(m_pType->GetPoolSize(), 2);
}

TEST(BallisticLaunch, ApexLaunchTable) {
  struct Case {
    CKVector3 to;
    float h, gravity;
    CKVector3 direction;
    float speed;
  };
  // With L the horizontal distance, the flight takes L / h seconds and the vertical speed is the
  // climb over that time plus g L / 2h. First row: 10 / 10 = 1 s, so 4.905 up and 10 across, 11.14
  // in total. Second row: no gravity, 10 up and 10 across in 1 s, 14.14. Last row: 10 / 0.01 =
  // 1000 s would need 4905 upwards, so the speed is cut to 999 and the direction is straight up
  // within the tolerance.
  const Case cases[] = {
      // 10 along x at 10 a second: vertical speed g L / 2h.
      {{10, 0, 0}, 10.0f, 9.81f, {10.0f / std::sqrt(100.0f + 4.905f * 4.905f), 4.905f / std::sqrt(100.0f + 4.905f * 4.905f), 0.0f},
       std::sqrt(100.0f + 4.905f * 4.905f)},
      {{10, 10, 0}, 10.0f, 0.0f, {std::sqrt(0.5f), std::sqrt(0.5f), 0.0f}, std::sqrt(200.0f)},
      {{0, 5, 0}, 3.0f, 9.81f, {0, 1, 0}, 3.0f},    // straight up
      {{0, -5, 0}, 3.0f, 9.81f, {0, -1, 0}, 3.0f},  // straight down
      {{0, 0, 0}, 3.0f, 9.81f, {0, 1, 0}, 3.0f},    // on the spot: up
      {{10, 0, 0}, 0.01f, 9.81f, {0.0f, 1.0f, 0.0f}, 999.0f},  // capped
  };
  for (const Case& c : cases) {
    // Start values that no case expects, so an output left unwritten fails. Where L is 0 there is
    // no flight time to divide by: h itself becomes the speed, and the direction is down for a
    // lower target and up otherwise.
    CKVector3 direction{9, 9, 9};
    float speed = -1.0f;
    ComputeApexLaunch({0, 0, 0}, c.to, c.h, c.gravity, &direction, &speed);
    EXPECT_NEAR(direction.x, c.direction.x, 1e-4f) << c.to.x << "," << c.to.y;
    EXPECT_NEAR(direction.y, c.direction.y, 1e-4f) << c.to.x << "," << c.to.y;
    EXPECT_NEAR(direction.z, c.direction.z, 1e-4f) << c.to.x << "," << c.to.y;
    EXPECT_NEAR(speed, c.speed, 1e-3f) << c.to.x << "," << c.to.y;
  }
}

TEST_F(BallisticTest, LaunchAtPassesThroughTheTargetAfterTheDistanceOverTheSpeed) {
  kwn::BallisticRecord record = Record(0, 2);
  // No ground test, or the level ground would end the second shot, which starts at y = 0.
  record.groundTest = 0;
  record.values[2] = 0.0f;  // no drag
  Ballistic* type = Loaded(record);
  // Both targets are 10 away horizontally, so at 10 a second each is reached after 1 s; the second
  // also climbs 4.
  const struct {
    CKVector3 from, to;
  } shots[] = {{{0, 1, 0}, {10, 1, 0}}, {{2, 0, -3}, {2, 4, 7}}};
  for (const auto& shot : shots) {
    ASSERT_TRUE(type->LaunchAt(shot.from, shot.to, 10.0f, nullptr, nullptr, nullptr));
    // Small steps keep the height error of the stepped gravity within 0.01; the horizontal motion
    // is even and is held to 1e-3.
    Frames(1000, 0.001f);  // 1 s
    const Ballistic::Entry* entry = type->GetEntry(0);
    ASSERT_NE(entry, nullptr);
    EXPECT_NEAR(entry->m_vPosition.x, shot.to.x, 1e-3f);
    EXPECT_NEAR(entry->m_vPosition.y, shot.to.y, 0.01f) << "within the step's integration error";
    EXPECT_NEAR(entry->m_vPosition.z, shot.to.z, 1e-3f);
    type->Remove(0);
  }
  // Straight up at the horizontal speed.
  ASSERT_TRUE(type->LaunchAt({1, 0, 1}, {1, 6, 1}, 4.0f, nullptr, nullptr, nullptr));
  EXPECT_FLOAT_EQ(type->GetEntry(0)->m_fSpeed, 4.0f);
  EXPECT_FLOAT_EQ(type->GetEntry(0)->m_vDirection.y, 1.0f);
  type->Remove(0);
  // Without a horizontal speed there is no arc: refused, nothing taken.
  for (const float h : {0.0f, -2.0f, std::nanf("")}) {
    // NaN compares false with everything, so a check for h <= 0 alone would let it through.
    EXPECT_FALSE(type->LaunchAt({0, 0, 0}, {5, 0, 0}, h, nullptr, nullptr, nullptr)) << h;
    EXPECT_EQ(type->GetActiveCount(), 0) << h;
  }
}

TEST_F(BallisticTest, APoolOfThreeRefusesTheFourthLaunchAndTellsEachShooterOfItsRemoval) {
  Ballistic* type = Loaded(Record(0, 3));
  Shooter shooters[4];
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(type->Launch({0, 5, 0}, {0, 0, 1}, 1.0f, &shooters[i], nullptr));
  EXPECT_FALSE(type->Launch({0, 5, 0}, {0, 0, 1}, 1.0f, &shooters[3], nullptr));
  // The loop below empties the pool by removing index 0 again and again: indices count the active
  // entries, so while any are left, one of them is at 0.
  EXPECT_EQ(type->GetActiveCount(), 3);
  while (type->GetActiveCount() > 0) type->Remove(0);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(shooters[i].Count(Ballistic::kMsgRemoved), 1u) << i;
  // The refused launch took no entry, so its shooter hears nothing, not even a removal.
  EXPECT_TRUE(shooters[3].m_Messages.empty());
}

// Stick mode: a projectile falling where there is no ground stops at once;
// with 0x800000 it ends. Without a sphere the entry's shooter is told.
TEST_F(BallisticTest, StickModeOverAHoleAndOnTheGround) {
  // x = 50 lies outside the ground's 8 units, so the first three rows fall over a hole. The last
  // row has the flags of the third with ground 0.05 below, which shows that the missing ground
  // ends the projectile and not the flag alone.
  const struct {
    std::uint32_t flags;
    std::uint8_t sphereMode;
    CKVector3 from;
    bool ends;
  } cases[] = {
      {Ballistic::kStick, 0, {50, 2, 0}, false},
      {Ballistic::kStick, 1, {50, 2, 0}, false},
      {Ballistic::kStick | Ballistic::kEndWithoutHold, 0, {50, 2, 0}, true},
      {Ballistic::kStick | Ballistic::kEndWithoutHold, 0, {0, 0.05f, 0}, false},  // ground right below: holds
  };
  for (const auto& c : cases) {
    kwn::BallisticRecord record = Record(c.flags, 1);
    record.sphereMode = c.sphereMode;
    Ballistic* type = Loaded(record);
    Shooter shooter;
    ASSERT_TRUE(type->Launch(c.from, {0, -1, 0}, 1.0f, &shooter, nullptr));
    Frames(1);
    // An ended projectile reports its removal but not that it stuck.
    if (c.ends) {
      EXPECT_EQ(type->GetActiveCount(), 0) << c.flags;
      EXPECT_EQ(shooter.Count(Ballistic::kMsgStuck), 0u);
      EXPECT_EQ(shooter.Count(Ballistic::kMsgRemoved), 1u);
      continue;
    }
    ASSERT_EQ(type->GetActiveCount(), 1) << c.flags;
    const Ballistic::Entry* entry = type->GetEntry(0);
    EXPECT_NE(entry->m_u8Flags & Ballistic::kEntryStopped, 0);
    EXPECT_EQ(entry->m_fSpeed, 0.0f);
    EXPECT_EQ(shooter.Count(Ballistic::kMsgStuck), 1u) << "sphere mode " << int(c.sphereMode);
    // A copy, because the entry is updated in place by the next frames.
    const CKVector3 stuck = entry->m_vPosition;
    Frames(10);
    EXPECT_EQ(entry->m_vPosition.y, stuck.y) << "a stuck projectile stays";
    // One frame until it stuck and ten after: 11 / 60, about 0.183 s.
    EXPECT_NEAR(entry->m_fAge, 11 * kDt, 1e-4f) << "and ages";
    EXPECT_EQ(shooter.Count(Ballistic::kMsgStuck), 1u) << "told once";
    // Removal sends a message to the shooter, so it has to happen while this round's shooter still
    // exists; it also frees the single pool entry for the next round.
    type->Remove(0);
  }
}

// Without a sphere the explosion is dealt in the entry's shooter's name.
TEST_F(BallisticTest, BouncesLoseSpeedUntilTheProjectileEndsBelowATenthThenExplodes) {
  CKSrvFx fx;
  CKExplosionFxData blast;
  CKExplosionNodeFx explosion;
  playcore_test::FxTable table;
  // The effect table offers this one explosion node under the type the blast data asks for, so the
  // test can look at the very node the projectile sets off.
  table.Add(blast.GetNodeType(), 0, &explosion);
  ASSERT_TRUE(table.LoadInto(&fx));
  // The three flags work in turn: the ground reflects the flight, the loss of speed ends it, and
  // the end sets off the explosion named by refs[3].
  kwn::BallisticRecord record = Record(Ballistic::kBounce | Ballistic::kEndWhenSlow | Ballistic::kExplodeAtEnd, 1);
  record.values[1] = 0.5f;  // bounce
  record.values[4] = 0.1f;  // probe radius
  record.refs[3] = m_Refs.Name(&blast);
  record.damageKind = 3;
  record.damageMask = 0x244;
  Ballistic* type = Loaded(record);
  Shooter shooter;
  // A unit direction, 3-4-5: at speed 5 it moves 3 across and 4 down a second, so from a height of
  // 1 it meets the ground within a quarter of a second.
  ASSERT_TRUE(type->Launch({0, 1, 0}, {0.6f, -0.8f, 0}, 5.0f, &shooter, nullptr));
  float lowest = 1.0f;
  bool wentUp = false;
  std::uint32_t frames = 0;
  // The cap, about 33 s of flight, turns a projectile that never ends into a failed check instead
  // of an endless loop.
  while (type->GetActiveCount() > 0 && frames < 2000) {
    const Ballistic::Entry* entry = type->GetEntry(0);
    lowest = std::min(lowest, entry->m_vPosition.y);
    Frames(1);
    ++frames;
    // The entry is fetched again, since the frame just run may have removed it.
    if (type->GetActiveCount() > 0 && type->GetEntry(0)->m_vDirection.y > 0.0f) wentUp = true;
    if (shooter.Count(Ballistic::kMsgBounced) > 0 && type->GetActiveCount() > 0)
      EXPECT_GE(type->GetEntry(0)->m_fSpeed, 0.1f) << "a slow projectile ends in the frame it slows";
  }
  EXPECT_EQ(type->GetActiveCount(), 0) << "ended after " << frames << " frames";
  EXPECT_TRUE(wentUp) << "the ground turned it back up";
  EXPECT_GE(shooter.Count(Ballistic::kMsgBounced), 2u);
  EXPECT_GT(lowest, -0.3f) << "never sinks far below the ground";
  EXPECT_EQ(shooter.Count(Ballistic::kMsgRemoved), 1u);
  EXPECT_EQ(explosion.GetDetonationCount(), 1u);
  EXPECT_EQ(explosion.GetDamageSource(), &shooter);
  EXPECT_EQ(explosion.GetDamageKind(), 3);
  EXPECT_EQ(explosion.GetDamageMask(), 0x244);
  // The removal is the last message the shooter gets, so m_Last is the final position, and the
  // explosion must stand there.
  EXPECT_NEAR(explosion.GetMatrix().pos.y, shooter.m_Last.y, 1e-5f) << "where it ended";
  EXPECT_NEAR(explosion.GetMatrix().pos.y, 0.0f, 0.3f);
  EXPECT_FALSE(explosion.m_u8Flags & CKNodeFx::kFlagTaken) << "handed back at once";
}

// A contact of the projectile's sphere with a volume of a given kind.
class FakeContact final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pSphere; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pOther; }
  // Lets a case report a contact that is still linked but no longer touches.
  bool HasContactData() const override { return m_bTouching; }
  const CKVector3* GetNormal() const override { return &m_vNormal; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  std::int32_t IsProjectileContact() const override { return 1; }
  CKBoundingVolume* m_pSphere = nullptr;
  CKBoundingVolume* m_pOther = nullptr;
  bool m_bTouching = true;
  // The normal points from the sphere towards the other volume, the same way as the flight along
  // +z. A flight along the normal is running into the contact; one against it is already leaving.
  CKVector3 m_vNormal{0.0f, 0.0f, 1.0f};
  CKVector3 m_vPoint{0.0f, 50.0f, 2.0f};

 protected:
  std::uint8_t GetContactIndex() const override { return 100; }
};

TEST_F(BallisticTest, VolumeContactsEndByKindOrBounceBack) {
  // Each end flag answers to one kind number: kind 2 passes under kEndOnKind1, and kind 0 passes
  // under kEndOnKind3. kContactsOnlyEmit takes precedence over a matching end flag, and a contact
  // that no longer touches counts for nothing.
  const struct {
    std::uint32_t flags;
    std::uint8_t kind;
    bool touching, ends;
  } cases[] = {
      {Ballistic::kEndOnKind1, 1, true, true},
      {Ballistic::kEndOnKind1, 2, true, false},
      {Ballistic::kEndOnKind2, 2, true, true},
      {Ballistic::kEndOnKind3, 3, true, true},
      {Ballistic::kEndOnKind3, 0, true, false},
      {Ballistic::kEndOnKind1 | Ballistic::kContactsOnlyEmit, 1, true, false},
      {Ballistic::kEndOnKind1, 1, false, false},  // no longer touching
  };
  CKBoundingSphere other;
  for (const auto& c : cases) {
    kwn::BallisticRecord record = Record(c.flags, 1);
    record.sphereMode = 1;
    record.groundTest = 0;
    Ballistic* type = Loaded(record);
    // High above the ground, with the ground test off and no frame run, so that nothing but the
    // contact can finish the entry.
    ASSERT_TRUE(type->Launch({0, 50, 0}, {0, 0, 1}, 5.0f, nullptr, nullptr));
    Ballistic::Entry* entry = type->GetEntry(0);
    ASSERT_NE(entry->m_pSphere, nullptr);
    other.m_u8VolumeByte = c.kind;
    FakeContact contact;
    contact.m_pSphere = entry->m_pSphere;
    contact.m_pOther = &other;
    contact.m_bTouching = c.touching;
    // The contact is hung on the sphere by hand, in place of one found by the collision service,
    // and ProcessContacts is called directly.
    entry->m_pSphere->m_pCollisionLink = &contact;
    type->ProcessContacts(0);
    // A contact marks the entry as finished without taking it out of the pool; Remove does that
    // below.
    EXPECT_EQ(type->IsFinished(0), c.ends ? 1 : 0) << std::hex << c.flags << " kind " << int(c.kind);
    // The contact is local to this round, so the sphere must let go of it before it is given back.
    entry->m_pSphere->m_pCollisionLink = nullptr;
    type->Remove(0);
  }
  // Bounce mode: a contact ahead reflects the flight and keeps the bounce's share of the speed.
  kwn::BallisticRecord record = Record(Ballistic::kBounce, 1);
  record.sphereMode = 1;
  record.values[1] = 0.5f;
  record.values[8] = 0.25f;
  Ballistic* type = Loaded(record);
  Shooter shooter;
  ASSERT_TRUE(type->Launch({0, 50, 0}, {0, 0, 1}, 4.0f, &shooter, nullptr));
  Ballistic::Entry* entry = type->GetEntry(0);
  FakeContact contact;
  contact.m_pSphere = entry->m_pSphere;
  contact.m_pOther = &other;
  entry->m_pSphere->m_pCollisionLink = &contact;
  type->ProcessContacts(0);
  // The contact point is at z = 2 and the sphere radius, value 8, is 0.25: 2 - 0.25 = 1.75. The
  // direction turns from +z to -z and the speed becomes 4 x 0.5 = 2. The sphere's centre has to
  // move along with the entry, or the two would disagree until the next step.
  EXPECT_FLOAT_EQ(entry->m_vPosition.z, 1.75f) << "the radius back from the contact point";
  EXPECT_FLOAT_EQ(entry->m_vDirection.z, -1.0f);
  EXPECT_FLOAT_EQ(entry->m_fSpeed, 2.0f);
  EXPECT_FLOAT_EQ(entry->m_pSphere->m_vCurrentCentre.z, 1.75f);
  // The same contact again, now with the flight against the normal. Without that check a contact
  // lasting several frames would halve the speed every time and flip the projectile back into the
  // volume.
  type->ProcessContacts(0);
  EXPECT_FLOAT_EQ(entry->m_fSpeed, 2.0f) << "moving away: nothing to reflect";
  entry->m_pSphere->m_pCollisionLink = nullptr;
  type->Remove(0);
}

// Bounces and stops go to the shooter the sphere records; the removal to the entry's.
TEST_F(BallisticTest, StuckGoesToTheSpheresShooterAndRemovalToTheEntrys) {
  kwn::BallisticRecord record = Record(Ballistic::kStick, 1);
  record.sphereMode = 1;
  Ballistic* type = Loaded(record);
  Shooter launcher, recorded;
  ASSERT_TRUE(type->Launch({50, 2, 0}, {0, -1, 0}, 1.0f, &launcher, nullptr));
  Ballistic::Entry* entry = type->GetEntry(0);
  ASSERT_NE(entry->m_pSphere, nullptr);
  EXPECT_EQ(entry->m_pSphere->m_pOwner, &launcher);
  // At launch both places name the same shooter; changing the sphere's owner separates them, so
  // each message shows which of the two it was sent to.
  entry->m_pSphere->m_pOwner = &recorded;
  Frames(1);
  EXPECT_EQ(recorded.Count(Ballistic::kMsgStuck), 1u);
  EXPECT_EQ(launcher.Count(Ballistic::kMsgStuck), 0u);
  EXPECT_EQ(entry->m_pSphere->m_u8VolumeFlags & kVolumeColliding, 0) << "a stuck projectile touches nothing";
  // Kept apart from the entry, which must not be read once it is removed, to see that the sphere
  // is free again and out of the scene.
  CKDynBSphereProjectile* sphere = entry->m_pSphere;
  type->Remove(0);
  EXPECT_EQ(launcher.Count(Ballistic::kMsgRemoved), 1u);
  EXPECT_EQ(recorded.Count(Ballistic::kMsgRemoved), 0u);
  EXPECT_EQ(sphere->m_u8VolumeFlags & kVolumeInUse, 0) << "the sphere is given back";
  EXPECT_EQ(sphere->GetParent(), nullptr);
}

TEST_F(BallisticTest, LandModeEndsAtTheGroundAndAgeEndsTheFlight) {
  // With neither the stick nor the bounce flag set, touching the ground ends the flight.
  Ballistic* type = Loaded(Record(0, 1));
  ASSERT_TRUE(type->Launch({0, 1, 0}, {0, -1, 0}, 3.0f, nullptr, nullptr));
  // A drop of 1 at 3 a second takes at most a third of a second, 20 of these 60 frames.
  Frames(60);
  EXPECT_EQ(type->GetActiveCount(), 0) << "landed within a second";
  // A drop of a whole unit in one frame, ten times the probe radius: the probe
  // widens by the drop and finds the ground the step passed through.
  Shooter shooter;
  // 60 a second is 1 unit in a frame: from 0.5 the step would end at about -0.5, below the ground.
  // The landing puts it back to 0.5, the height the removal message carries.
  ASSERT_TRUE(type->Launch({0, 0.5f, 0}, {0, -1, 0}, 60.0f, &shooter, nullptr));
  Frames(1);
  EXPECT_EQ(type->GetActiveCount(), 0) << "landed, not through the ground";
  EXPECT_FLOAT_EQ(shooter.m_Last.y, 0.5f) << "back at its previous position";

  kwn::BallisticRecord record = Record(Ballistic::kEndWithAge, 1);
  record.groundTest = 0;
  record.values[3] = 0.5f;  // lifetime
  type = Loaded(record);
  ASSERT_TRUE(type->Launch({0, 50, 0}, {1, 0, 0}, 1.0f, nullptr, nullptr));
  // 0.125 is exact in binary, so four steps add up to exactly 0.5 and test the boundary itself:
  // the age must exceed the lifetime, which the fifth step does with 0.625.
  Frames(4, 0.125f);
  EXPECT_EQ(type->GetActiveCount(), 1) << "age 0.5 is not past the lifetime";
  Frames(1, 0.125f);
  EXPECT_EQ(type->GetActiveCount(), 0);
}

// Sound i belongs to pool entry i; a list shorter than the pool leaves the
// last entries silent, and a trail with fewer sources leaves them without.
TEST_F(BallisticTest, FlightSoundStartsAtLaunchOrOnceTheCameraIsNear) {
  auto* sounds = Make<CKSoundDictionaryID>();
  CKSound* sound = Make<CKSound>();
  sounds->m_ppSounds = static_cast<CKSound**>(AllocZeroedMemory(1, sizeof(CKSound*)));
  sounds->m_ppSounds[0] = sound;
  // One sound for a pool of two, so entry 1 has none; the trail made below has no sources for
  // either entry.
  sounds->m_u32Count = 1;
  auto* trail = Make<CTrailNodeFx>();  // no sources
  // Distance 0 starts the sound at launch wherever the camera is; 5 holds it back until the shown
  // eye comes that near.
  for (const float distance : {0.0f, 5.0f}) {
    kwn::BallisticRecord record = Record(Ballistic::kFlightSound | Ballistic::kTrail, 2);
    record.groundTest = 0;
    record.sounds = m_Refs.Name(sounds);
    record.refs[2] = m_Refs.Name(trail);
    record.soundDistance = distance;
    Ballistic* type = Loaded(record);
    CKSrvCamera* camera = Camera();
    camera->m_vShownEye = CKVector3{100, 0, 0};
    ASSERT_TRUE(type->Launch({0, 50, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr));
    const Ballistic::Entry* entry = type->GetEntry(0);
    const bool atLaunch = distance <= 0.0f;
    EXPECT_EQ((entry->m_u8Flags & Ballistic::kEntrySoundStarted) != 0, atLaunch) << distance;
    EXPECT_EQ(sound->m_pAttached == entry->m_pNode, atLaunch) << distance;
    Frames(2);
    EXPECT_EQ((entry->m_u8Flags & Ballistic::kEntrySoundStarted) != 0, atLaunch) << "the camera is far";
    // The projectile has moved about 0.03 along z, so the eye is now roughly 3 away, within the 5.
    camera->m_vShownEye = CKVector3{0, 50, 3};
    Frames(1);
    EXPECT_NE(entry->m_u8Flags & Ballistic::kEntrySoundStarted, 0) << distance;
    EXPECT_EQ(sound->m_pAttached, entry->m_pNode);
    camera->m_vShownEye = CKVector3{100, 0, 0};
    Frames(1);
    EXPECT_EQ(sound->m_pAttached, entry->m_pNode) << "not stopped when the camera leaves";
    // Entry 1 has neither a sound nor a trail source: it flies all the same.
    camera->m_vShownEye = CKVector3{0, 50, 3};
    ASSERT_TRUE(type->Launch({0, 50, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr));
    Frames(2);
    // The flag is set although entry 1 has no sound: it records that the start was dealt with, not
    // that something is playing.
    EXPECT_NE(type->GetEntry(1)->m_u8Flags & Ballistic::kEntrySoundStarted, 0);
    EXPECT_EQ(sound->m_pAttached, entry->m_pNode) << "entry 0's sound stays with it";
    type->Remove(0);
    EXPECT_EQ(sound->m_pAttached, nullptr) << "removal detaches the sound";
    // The second projectile has moved down to index 0, so this removes it and leaves the pool
    // empty for the next distance.
    type->Remove(0);
  }
}

TEST_F(BallisticTest, NodeFollowsItsDirectionAndRollsWithoutASphereRadius) {
  kwn::BallisticRecord record = Record(Ballistic::kFollowDirection, 1);
  record.groundTest = 0;
  Ballistic* type = Loaded(record);
  // Unit vectors, so the node's at axis can be compared with them directly. They include opposite
  // and sloping directions, and the matrix is read straight after the launch, before any frame.
  const CKVector3 directions[] = {{1, 0, 0}, {0, 0, 1}, {-1, 0, 0}, {0.6f, 0.8f, 0}, {0, -0.6f, -0.8f}};
  for (const CKVector3& d : directions) {
    ASSERT_TRUE(type->Launch({1, 2, 3}, d, 1.0f, nullptr, nullptr));
    const CKMatrix* m = type->GetEntry(0)->m_pNode->GetModellingMatrix();
    EXPECT_NEAR(m->at.x, d.x, 1e-4f) << d.x << "," << d.y << "," << d.z;
    EXPECT_NEAR(m->at.y, d.y, 1e-4f) << d.x << "," << d.y << "," << d.z;
    EXPECT_NEAR(m->at.z, d.z, 1e-4f) << d.x << "," << d.y << "," << d.z;
    EXPECT_FLOAT_EQ(m->pos.x, 1.0f);
    type->Remove(0);
  }
  record = Record(Ballistic::kFollowDirection | Ballistic::kRandomTurn, 1);
  record.groundTest = 0;
  record.values[8] = 0.0f;  // sphere radius: rolling uses the floor
  type = Loaded(record);
  ASSERT_TRUE(type->Launch({0, 0, 0}, {1, 0, 0}, 2.0f, nullptr, nullptr));
  Frames(3);
  const CKMatrix* m = type->GetEntry(0)->m_pNode->GetModellingMatrix();
  // A roll angle divided by the zero radius would be infinite, and its sine and cosine would then
  // spread NaN through the matrix.
  for (const float v : {m->right.x, m->right.y, m->up.y, m->at.z, m->pos.x}) EXPECT_TRUE(std::isfinite(v));
}

TEST_F(BallisticTest, HitQueryAnswersFromTheEnemyGroupsDefinition) {
  kwn::BallisticRecord record = Record(0, 1);
  record.hitDefinition = 1;
  Ballistic* type = Loaded(record);
  CKHitRequest request;
  // The return value 1 means the message was not answered; 0 means the request was filled in.
  EXPECT_EQ(type->HandleMessage(CKHitRequest::kMessage, &request), 1) << "no game manager, no group";
  HitGameManager game;
  CKGrpZqEnemy group;
  CKObject* former = g_pYellowPages->m_pGameManager;
  g_pYellowPages->m_pGameManager = &game;
  game.m_apGroups[0] = &group;
  EXPECT_EQ(type->HandleMessage(CKHitRequest::kMessage, &request), 1) << "an index past the table";
  // The definitions differ in push x, 1 and 2, and in damage, 10 and 11, so the values 2 and 11
  // below prove that index 1 was used.
  for (int i = 0; i < 2; ++i) {
    auto definition = std::make_unique<CKEnemyHitDefinition>();
    definition->m_vPush = CKVector3{1.0f + i, 2.0f, 3.0f};
    definition->m_u8Damage = static_cast<std::uint8_t>(10 + i);
    group.m_HitDefinitions.push_back(std::move(definition));
  }
  CSGBranch* node = Make<CSGBranch>();
  collision_world::Builder::MoveNode(node, 4, 5, 6);
  // The source position of the hit is read from the touching object, whose node stands at (4, 5,
  // 6).
  request.m_pTouchingObject = node;
  EXPECT_EQ(type->HandleMessage(CKHitRequest::kMessage, &request), 0);
  EXPECT_FLOAT_EQ(request.m_vImpulse.x, 2.0f);
  EXPECT_FLOAT_EQ(request.m_vImpulse.z, 3.0f);
  EXPECT_EQ(request.m_u8Damage, 11);
  EXPECT_FLOAT_EQ(request.m_vSourcePosition.x, 4.0f);
  EXPECT_FLOAT_EQ(request.m_vSourcePosition.z, 6.0f);
  EXPECT_EQ(type->HandleMessage(0x2800, &request), 1) << "other messages";
  // The group is declared after the manager and so destroyed before it; the slot is cleared so
  // that the manager never holds a dead group, and the pages get their former manager back before
  // this one goes.
  game.m_apGroups[0] = nullptr;
  g_pYellowPages->m_pGameManager = former;
}

}  // namespace
