// The lock projectile types: their records over the re-created pool, the
// turn towards a locked target, the curve flight, the chase, the target's
// refusal and the shooter's hit and release messages.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "camera/camera_service.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "game/enemies/projectile_lock.h"
#include "game/enemies/srv_projectiles.h"
#include "game/mechanisms/meca_hook.h"
#include "physics/collision/contact_report.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"
#include "render/geometry.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "tests/support/byte_stream.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/list_refs.h"
#include "tests/support/lock_kwn_writer.h"

namespace {

using TargetLock = CKProjectileTypeTargetLock;
using SplineLock = CKProjectileTypeSplineLock;
using Chase = CKProjectileTypeFromExplosion;

// Keeps every message with the lock record it carried.
class LockShooter : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 4010; }
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    m_Messages.push_back(id);
    if (payload != nullptr && (id == 0x2896 || id == 0x2897)) m_Last = *static_cast<const CKLockRecord*>(payload);
    return 0;
  }
  std::uint32_t Count(std::uint16_t id) const {
    std::uint32_t n = 0;
    for (const std::uint16_t m : m_Messages) n += m == id ? 1u : 0u;
    return n;
  }
  std::vector<std::uint16_t> m_Messages;
  CKLockRecord m_Last;
};

// A target at a point: it answers 0x400 with the point and 0x402 with m_Refusal.
class LockTarget : public CKObject {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 4011; }
  void DeletingDestructor(std::uint32_t) override {}
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id == 0x402) {
      ++m_u32Asked;
      return m_iRefusal;
    }
    if (id == 0x400) {
      static_cast<CKProjectileAimQuery*>(payload)->m_vPoint = m_vAt;
      return 0;
    }
    return 1;
  }
  CKVector3 m_vAt{0.0f, 0.0f, 0.0f};
  std::int32_t m_iRefusal = 0;
  std::uint32_t m_u32Asked = 0;
};

// The projectile's sphere touching a volume that records `owner`.
class LockContact final : public CKContactReport {
 public:
  CKBoundingVolume* GetFirstVolume() const override { return m_pSphere; }
  CKBoundingVolume* GetSecondVolume() const override { return m_pOther; }
  bool HasContactData() const override { return true; }
  const CKVector3* GetNormal() const override { return &m_vNormal; }
  const CKVector3* GetContactPoint() const override { return &m_vPoint; }
  std::int32_t IsProjectileContact() const override { return 1; }
  CKBoundingVolume* m_pSphere = nullptr;
  CKBoundingVolume* m_pOther = nullptr;
  CKVector3 m_vNormal{0.0f, 0.0f, 1.0f};
  CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};

 protected:
  std::uint8_t GetContactIndex() const override { return 100; }
};

// A mechanism whose state query answers m_bState.
class LockMeca : public CKHkMeca {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 4012; }
  void DeletingDestructor(std::uint32_t) override {}
  bool MecaQueryState() override { return m_bState; }
  bool m_bState = true;
};

float Distance(const CKVector3& a, const CKVector3& b) {
  return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y) + (a.z - b.z) * (a.z - b.z));
}

class LockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    InitEngineOnce();
    m_pGfx = std::make_unique<playcore_test::GfxEngineScope>();
    m_pCollision = std::make_unique<collision_world::ServiceScope>();
    ASSERT_TRUE(m_pCollision->Started());
    m_pFormerCollision = g_pYellowPages->m_pSrvCollision;
    g_pYellowPages->m_pSrvCollision = m_pCollision->Get();
  }
  void TearDown() override {
    for (CKProjectileType* type : m_Types) type->DeletingDestructor(kDeleteFree);
    if (m_pCamera != nullptr) {
      g_pYellowPages->m_pSrvCamera = nullptr;
      m_pCamera->DeletingDestructor(kDeleteFree);
    }
    for (auto it = m_Owned.rbegin(); it != m_Owned.rend(); ++it) (*it)->DeletingDestructor(kDeleteFree);
    g_pYellowPages->m_pSrvCollision = m_pFormerCollision;
    m_pCollision.reset();
    m_pGfx.reset();
    ShutdownEngineCore();
  }
  // A ballistic record without gravity or ground test and `pool` fresh nodes.
  kwn::BallisticRecord Record(std::uint32_t flags, std::uint32_t pool, std::uint8_t sphereMode = 0) {
    kwn::BallisticRecord record;
    record.flags = flags;
    record.values[0] = 0.0f;
    record.groundTest = 0;
    record.sphereMode = sphereMode;
    for (std::uint32_t i = 0; i < pool; ++i) {
      CSGBranch* node = new CSGBranch();
      m_Owned.push_back(node);
      m_Nodes.push_back(node);
      record.nodes.push_back(m_Refs.Name(node));
    }
    return record;
  }
  template <class T>
  std::int32_t LoadInto(T* type, const kwn::Bytes& bytes) {
    m_Types.push_back(type);
    playcore_test::ByteStream stream;
    if (!stream.Open(bytes, &m_Refs)) return -1;
    return type->Load(&stream.m_Stream, kModeLevel);
  }
  TargetLock* MakeTargetLock(const kwn::BallisticRecord& b, const kwn::TargetLockFields& f) {
    auto* type = new TargetLock();
    EXPECT_EQ(LoadInto(type, kwn::TargetLockRecordBytes(b, f)), 1);
    return type;
  }
  SplineLock* MakeSplineLock(const kwn::BallisticRecord& b, const kwn::SplineLockFields& f) {
    auto* type = new SplineLock();
    EXPECT_EQ(LoadInto(type, kwn::SplineLockRecordBytes(b, f)), 1);
    return type;
  }
  Chase* MakeChase(const kwn::BallisticRecord& b, const kwn::ChaseFields& f) {
    auto* type = new Chase();
    EXPECT_EQ(LoadInto(type, kwn::ChaseRecordBytes(b, f)), 1);
    return type;
  }
  CKSrvCamera* Camera() {
    if (m_pCamera == nullptr) {
      m_pCamera = new CKSrvCamera();
      g_pYellowPages->m_pSrvCamera = m_pCamera;
    }
    return m_pCamera;
  }
  static void Frames(CKProjectileType* type, std::uint32_t n, float dt) {
    for (std::uint32_t i = 0; i < n; ++i) CKSrvProjectiles::StepType(type, dt);
  }

  playcore_test::ListRefs m_Refs;
  std::vector<CKProjectileType*> m_Types;
  std::vector<CKObject*> m_Owned;
  std::vector<CSGBranch*> m_Nodes;
  CKSrvCamera* m_pCamera = nullptr;
  std::unique_ptr<playcore_test::GfxEngineScope> m_pGfx;
  std::unique_ptr<collision_world::ServiceScope> m_pCollision;
  CKService* m_pFormerCollision = nullptr;
};

static_assert(TargetLock::kTypeId == 9356 && SplineLock::kTypeId == 7500 && Chase::kTypeId == 10508);

// Each type reads its fields after the ballistic record; the pool is rebuilt
// in its own entries, each keeping the node of its place.
TEST_F(LockTest, RecordsLoadOverTheRecreatedPools) {
  kwn::TargetLockFields t{1.5f, 4.0f, 12.0f, 1};
  TargetLock* target = MakeTargetLock(Record(0x10, 3), t);
  EXPECT_FLOAT_EQ(target->m_fMinTurnRate, 1.5f);
  EXPECT_FLOAT_EQ(target->m_fMaxTurnRate, 4.0f);
  EXPECT_FLOAT_EQ(target->m_fTurnDistance, 12.0f);
  EXPECT_EQ(target->m_u8GroundTestLocked, 1);
  EXPECT_FLOAT_EQ(target->m_fLifetime, 4.0f) << "the ballistic fields stay";

  kwn::SplineLockFields s{3.0f, 0.5f, 7.0f, 1.0f, 2.0f, 6.0f, 45.0f, 0.5f, 0xABCD1234u};
  SplineLock* spline = MakeSplineLock(Record(0, 2), s);
  EXPECT_FLOAT_EQ(spline->m_fDurationBase, 3.0f);
  EXPECT_FLOAT_EQ(spline->m_fEndHandle, 2.0f);
  EXPECT_FLOAT_EQ(spline->m_fScreenDistance, 6.0f);
  EXPECT_FLOAT_EQ(spline->m_fEndHandleAngle, 45.0f);
  EXPECT_FLOAT_EQ(spline->m_fScreenSizeScale, 0.5f);
  EXPECT_EQ(spline->m_u32Kept, 0xABCD1234u);

  LockTarget standing;
  CSGBranch targetNode;  // the chase follows the target's node
  kwn::ChaseFields c{8.0f, 1.0f, 3.0f, 0.75f, 5.0f, m_Refs.Name(&targetNode)};
  Chase* chase = MakeChase(Record(0, 2), c);
  EXPECT_FLOAT_EQ(chase->m_fBaseSpeed, 8.0f);
  EXPECT_FLOAT_EQ(chase->m_fApproachRadius, 3.0f);
  EXPECT_FLOAT_EQ(chase->m_fPushStrength, 5.0f);
  EXPECT_EQ(chase->m_pDefaultTarget, &targetNode);

  // Every entry of the new pools works: all launch, each on the node of its place.
  const std::size_t firstNode[] = {0, 3, 5};
  CKProjectileTypeLockBase* types[] = {target, spline, chase};
  CKObject* targets[] = {&standing, &standing, &targetNode};
  for (std::size_t k = 0; k < 3; ++k) {
    CKProjectileTypeLockBase* type = types[k];
    for (std::uint8_t i = 0; i < type->GetPoolSize(); ++i) {
      EXPECT_TRUE(m_Nodes[firstNode[k] + i]->IsFrozen()) << "hidden until launched";
      ASSERT_TRUE(type->LaunchEx({0, 1, 0}, {0, 0, 1}, 1.0f, nullptr, targets[k], nullptr)) << k;
      EXPECT_EQ(type->GetLockEntry(i)->m_pNode, m_Nodes[firstNode[k] + i]);
      EXPECT_EQ(type->GetLockEntry(i)->m_pTarget, targets[k]);
      EXPECT_FALSE(m_Nodes[firstNode[k] + i]->IsFrozen());
    }
    Frames(type, 3, 0.1f);
    while (type->GetActiveCount() > 0) type->Remove(0);
  }
}

TEST_F(LockTest, CutRecordsFailWithAnEmptyPool) {
  const kwn::Bytes full[] = {kwn::TargetLockRecordBytes(Record(0, 2), {}),
                             kwn::SplineLockRecordBytes(Record(0, 2), {}),
                             kwn::ChaseRecordBytes(Record(0, 2), {})};
  // Cut inside the fields read before the pool is re-created and (the spline) after it.
  for (const std::size_t cut : {std::size_t{2}, std::size_t{14}}) {
    CKProjectileTypeLockBase* types[] = {new TargetLock(), new SplineLock(), new Chase()};
    for (std::size_t k = 0; k < 3; ++k) {
      kwn::Bytes bytes = full[k];
      bytes.resize(bytes.size() - cut);
      EXPECT_EQ(LoadInto(types[k], bytes), 0) << k << " cut " << cut;
      EXPECT_EQ(types[k]->GetPoolSize(), 0);
      EXPECT_FALSE(types[k]->LaunchEx({0, 0, 0}, {0, 0, 1}, 1.0f, nullptr, nullptr, nullptr));
    }
  }
}

// The direction moves by rate x dt towards the target each step; equal rates
// turn alike at any distance, and a turn distance not above 0 keeps the minimum.
TEST_F(LockTest, TargetLockTurnsAtItsRate) {
  constexpr float kDt = 0.05f;
  const struct {
    float minTurn, maxTurn, turnDistance, distance, rate;
  } cases[] = {
      {2.0f, 2.0f, 10.0f, 100.0f, 2.0f}, {2.0f, 2.0f, 10.0f, 1.0f, 2.0f},  // equal rates
      {1.0f, 3.0f, 10.0f, 5.0f, 2.0f},   {1.0f, 3.0f, 10.0f, 20.0f, 1.0f},  // the ramp, beyond it
      {1.0f, 3.0f, 10.0f, 0.5f, 2.9f},   {1.0f, 3.0f, 0.0f, 5.0f, 1.0f},    // no turn distance
      {1.0f, 3.0f, -4.0f, 5.0f, 1.0f},
  };
  for (const auto& c : cases) {
    TargetLock* type = MakeTargetLock(Record(0, 1), {c.minTurn, c.maxTurn, c.turnDistance, 0});
    LockTarget target;
    target.m_vAt = CKVector3{c.distance, 5.0f, 0.0f};
    ASSERT_TRUE(type->LaunchEx({0, 5, 0}, {0, 0, 1}, 4.0f, nullptr, &target, nullptr));
    type->Step(0, kDt);
    const TargetLock::Entry* entry = type->GetLockEntry(0);
    // c = (1, 0, -1): the direction moves rate x dt along it.
    const float along = c.rate * kDt / std::sqrt(2.0f);
    EXPECT_NEAR(entry->m_vDirection.x, along, 1e-5f) << c.distance << " " << c.turnDistance;
    EXPECT_NEAR(entry->m_vDirection.z, 1.0f - along, 1e-5f);
    EXPECT_FLOAT_EQ(entry->m_fSpeed, 4.0f) << "no drag or gravity while locked";
    EXPECT_NEAR(entry->m_vPosition.x, kDt * 4.0f * along, 1e-5f);
    EXPECT_FLOAT_EQ(entry->m_vPosition.y, 5.0f);
  }
  // Close enough to turn at once: the direction becomes the way to the target.
  TargetLock* type = MakeTargetLock(Record(0, 1), {100.0f, 100.0f, 10.0f, 0});
  LockTarget target;
  target.m_vAt = CKVector3{0.0f, 0.0f, -10.0f};
  ASSERT_TRUE(type->LaunchEx({0, 0, 0}, {1, 0, 0}, 4.0f, nullptr, &target, nullptr));
  type->Step(0, 0.1f);
  EXPECT_FLOAT_EQ(type->GetLockEntry(0)->m_vDirection.z, -1.0f);
}

// A target that refuses once is dropped: the flight falls ballistically from
// that frame on and never locks again.
TEST_F(LockTest, ARefusingTargetTurnsTheFlightBallisticForGood) {
  kwn::BallisticRecord record = Record(0, 1);
  record.values[0] = 10.0f;
  TargetLock* type = MakeTargetLock(record, {5.0f, 5.0f, 10.0f, 0});
  LockTarget target;
  target.m_vAt = CKVector3{10.0f, 10.0f, 10.0f};
  ASSERT_TRUE(type->LaunchEx({0, 10, 0}, {0, 0, 1}, 4.0f, nullptr, &target, nullptr));
  Frames(type, 2, 0.05f);
  EXPECT_FLOAT_EQ(type->GetLockEntry(0)->m_vPosition.y, 10.0f) << "locked: no gravity";
  target.m_iRefusal = 3;
  Frames(type, 1, 0.05f);
  const TargetLock::Entry* entry = type->GetLockEntry(0);
  EXPECT_EQ(entry->m_pTarget, nullptr);
  EXPECT_LT(entry->m_vPosition.y, 10.0f);
  const float y = entry->m_vPosition.y;
  const std::uint32_t asked = target.m_u32Asked;
  target.m_iRefusal = 0;
  Frames(type, 5, 0.05f);
  EXPECT_EQ(target.m_u32Asked, asked) << "never asked again";
  EXPECT_EQ(entry->m_pTarget, nullptr);
  EXPECT_LT(entry->m_vPosition.y, y);
}

// 0x2896 when the target's own volume is touched, 0x2897 on removal and on a
// refused launch; both through the sphere's recorded shooter.
TEST_F(LockTest, TargetHitAndReleaseReachTheShooter) {
  TargetLock* type = MakeTargetLock(Record(0, 1, CKProjectileTypeBallisticPFX::kSphereModeTake), {});
  LockShooter shooter;
  LockTarget target;
  target.m_vAt = CKVector3{0.0f, 0.0f, 5.0f};
  CKLockRecord lock;
  lock.m_pTarget = &target;
  lock.m_u32Word = 7;
  lock.m_u8AimIndex = 2;
  lock.m_u32OwnerWord = 0x55;
  ASSERT_TRUE(type->LaunchLocked({0, 0, 0}, {0, 0, 1}, 4.0f, &shooter, &lock, nullptr));
  TargetLock::Entry* entry = const_cast<TargetLock::Entry*>(type->GetLockEntry(0));
  ASSERT_NE(entry->m_pSphere, nullptr);
  EXPECT_EQ(entry->m_pSphere->m_u32VolumeRuntime, 0x55u);
  // Full pool: refused, the caller's record sent back.
  LockShooter refused;
  EXPECT_FALSE(type->LaunchLocked({0, 0, 0}, {0, 0, 1}, 4.0f, &refused, &lock, nullptr));
  EXPECT_EQ(refused.Count(0x2897), 1u);
  EXPECT_EQ(refused.m_Last.m_pTarget, &target);

  // A volume of someone else is no hit.
  CKBoundingSphere otherVolume, targetVolume;
  targetVolume.m_pOwner = &target;
  LockContact contact;
  contact.m_pSphere = entry->m_pSphere;
  contact.m_pOther = &otherVolume;
  entry->m_pSphere->m_pCollisionLink = &contact;
  entry->m_pSphere->m_u8VolumeFlags |= 0x04;
  type->ProcessContacts(0);
  EXPECT_EQ(shooter.Count(0x2896), 0u);
  EXPECT_EQ(type->IsFinished(0), 0);
  contact.m_pOther = &targetVolume;
  type->ProcessContacts(0);
  EXPECT_EQ(shooter.Count(0x2896), 1u);
  EXPECT_EQ(shooter.m_Last.m_pTarget, &target);
  EXPECT_EQ(shooter.m_Last.m_u32Word, 7u);
  EXPECT_EQ(shooter.m_Last.m_u8AimIndex, 2);
  EXPECT_EQ(entry->m_pSphere->m_u8VolumeFlags & 0x04, 0);
  EXPECT_EQ(entry->m_pTarget, nullptr);
  EXPECT_EQ(type->IsFinished(0), 1);
  entry->m_pSphere->m_pCollisionLink = nullptr;
  type->Release(0);
  EXPECT_EQ(shooter.Count(0x2897), 1u);
  EXPECT_EQ(shooter.m_Last.m_pTarget, nullptr) << "the lock was dropped at the hit";

  // Without a sphere nothing is told.
  TargetLock* bare = MakeTargetLock(Record(0, 1), {});
  LockShooter quiet;
  ASSERT_TRUE(bare->LaunchEx({0, 0, 0}, {0, 0, 1}, 4.0f, &quiet, &target, nullptr));
  bare->Remove(0);
  EXPECT_EQ(quiet.Count(0x2897), 0u);
}

// A lock ends with its target: a mechanism holds it only while it answers
// true, and a target whose node is hidden ends it.
TEST_F(LockTest, TheLockEndsWithItsTarget) {
  TargetLock* type = MakeTargetLock(Record(0, 1), {});
  LockMeca meca;
  ASSERT_TRUE(type->LaunchEx({0, 0, 0}, {0, 0, 1}, 1.0f, nullptr, &meca, nullptr));
  EXPECT_EQ(type->IsFinished(0), 0);
  meca.m_bState = false;
  EXPECT_EQ(type->IsFinished(0), 1);
  type->Remove(0);

  CSGBranch node;
  SplineLock* spline = MakeSplineLock(Record(0, 1), {});
  CKProjectileTypeLockBase* types[] = {type, spline};
  for (CKProjectileTypeLockBase* t : types) {
    node.SetFrozen(false);
    ASSERT_TRUE(t->LaunchEx({0, 0, 0}, {0, 0, 1}, 1.0f, nullptr, &node, nullptr));
    EXPECT_EQ(t->IsFinished(0), 0);
    node.SetFrozen(true);
    EXPECT_EQ(t->IsFinished(0), 1);
    t->Remove(0);
  }
}

// The curve from P0 along L to the end point, reaching it at the duration.
TEST_F(LockTest, SplineLockFliesItsCurveInItsDuration) {
  const struct {
    std::uint32_t flags;
    float u;  // where the flight is after one second of two
    CKVector3 at;
  } cases[] = {
      {0, 0.5f, {5.0f, 1.5f, 0.0f}},  // handles 2 up at both ends: (D x L) x D is up
      {SplineLock::kStraight, 0.5f, {5.0f, 0.0f, 0.0f}},
      {SplineLock::kEndHandleUp, 0.5f, {5.0f, 1.5f, 0.0f}},
  };
  for (const auto& c : cases) {
    SplineLock* type = MakeSplineLock(Record(c.flags, 1), {});
    ASSERT_TRUE(type->LaunchToPoint({0, 0, 0}, {0, 1, 0}, 1.0f, nullptr, 10.0f, 0.0f, 0.0f, nullptr));
    EXPECT_FLOAT_EQ(type->GetSplineEntry(0)->m_fDuration, 2.0f);
    std::vector<CKVector3> path;
    for (int i = 0; i < 9; ++i) {
      type->Step(0, 0.25f);
      path.push_back(type->GetSplineEntry(0)->m_vPosition);
    }
    // Step i places the flight at age i x 0.25 before ageing it.
    EXPECT_NEAR(path[4].x, c.at.x, 1e-4f) << std::hex << c.flags;
    EXPECT_NEAR(path[4].y, c.at.y, 1e-4f) << std::hex << c.flags;
    EXPECT_NEAR(path[8].x, 10.0f, 1e-4f) << "at the end point at age 2";
    EXPECT_NEAR(path[8].y, 0.0f, 1e-4f);
    EXPECT_EQ(type->IsFinished(0), 0);
    type->Step(0, 0.25f);
    EXPECT_EQ(type->IsFinished(0), 1) << "ends once past its duration, at the end point";
    EXPECT_NEAR(type->GetSplineEntry(0)->m_vPosition.x, 10.0f, 1e-4f);
    if (c.flags & SplineLock::kStraight)
      for (std::size_t i = 1; i < path.size(); ++i)
        EXPECT_NEAR(path[i].x - path[i - 1].x, 1.25f, 1e-4f) << "constant speed along the segment";
  }
  // A duration not above 0 ends the flight at once, at the end point.
  kwn::SplineLockFields none;
  none.duration = 0.0f;
  SplineLock* type = MakeSplineLock(Record(0, 1), none);
  ASSERT_TRUE(type->LaunchToPoint({0, 0, 0}, {0, 1, 0}, 1.0f, nullptr, 3.0f, 4.0f, 5.0f, nullptr));
  type->Step(0, 0.02f);
  EXPECT_EQ(type->IsFinished(0), 1);
  const CKVector3 at = type->GetSplineEntry(0)->m_vPosition;
  EXPECT_TRUE(at.x == 3.0f && at.y == 4.0f && at.z == 5.0f);
}

// With 0x8000000 the start stays on the shooter's node while the shooter is a hook.
TEST_F(LockTest, SplineLockStartFollowsAHookShooter) {
  SplineLock* type = MakeSplineLock(Record(SplineLock::kStartFollowsShooter | SplineLock::kStraight, 2), {});
  LockMeca hook;
  LockShooter plain;
  CSGBranch node;
  hook.m_pNode = &node;
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 moved{0.0f, 4.0f, 0.0f};
  ASSERT_TRUE(type->LaunchToPoint({0, 0, 0}, {0, 1, 0}, 1.0f, &hook, 10.0f, 0.0f, 0.0f, nullptr));
  ASSERT_TRUE(type->LaunchToPoint({0, 0, 0}, {0, 1, 0}, 1.0f, &plain, 10.0f, 0.0f, 0.0f, nullptr));
  SetMatrixPos(&matrix, &moved);
  node.SetMatrix(&matrix);
  for (std::uint8_t i = 0; i < 2; ++i) {
    type->Step(i, 1.0f);
    type->Step(i, 1.0f);
  }
  EXPECT_NEAR(type->GetSplineEntry(0)->m_vPosition.y, 2.0f, 1e-5f) << "halfway from the moved start";
  EXPECT_NEAR(type->GetSplineEntry(1)->m_vPosition.y, 0.0f, 1e-5f) << "a shooter that is no hook";
  hook.m_pNode = nullptr;
}

// Towards a target, the duration may come from the distance; a lost target
// turns the flight ballistic; touching it ends the flight with 0x2896.
TEST_F(LockTest, SplineLockFollowsItsTargetUntilLost) {
  kwn::SplineLockFields fields;
  fields.travelSpeed = 4.0f;
  SplineLock* type = MakeSplineLock(Record(SplineLock::kDurationFromSpeed | SplineLock::kStraight, 1), fields);
  LockTarget target;
  target.m_vAt = CKVector3{0.0f, 0.0f, 8.0f};
  ASSERT_TRUE(type->LaunchEx({0, 0, 0}, {0, 0, 1}, 1.0f, nullptr, &target, nullptr));
  EXPECT_FLOAT_EQ(type->GetSplineEntry(0)->m_fDuration, 2.0f);
  type->Step(0, 0.5f);
  type->Step(0, 0.5f);
  target.m_vAt = CKVector3{0.0f, 0.0f, 16.0f};  // the target moves: the curve follows
  type->Step(0, 0.5f);
  EXPECT_NEAR(type->GetSplineEntry(0)->m_vPosition.z, 8.0f, 1e-4f);
  target.m_iRefusal = 1;
  const CKVector3 before = type->GetSplineEntry(0)->m_vPosition;
  type->Step(0, 0.5f);
  EXPECT_EQ(type->GetSplineEntry(0)->m_pTarget, nullptr);
  EXPECT_NE(type->GetSplineEntry(0)->m_vPosition.z, before.z) << "flies on ballistically";
  EXPECT_EQ(type->IsFinished(0), 0);

  SplineLock* hit = MakeSplineLock(Record(0, 1, CKProjectileTypeBallisticPFX::kSphereModeTake), {});
  LockShooter shooter;
  ASSERT_TRUE(hit->LaunchEx({0, 0, 0}, {0, 0, 1}, 1.0f, &shooter, &target, nullptr));
  auto* entry = const_cast<SplineLock::Entry*>(hit->GetSplineEntry(0));
  CKBoundingSphere targetVolume;
  targetVolume.m_pOwner = &target;
  LockContact contact;
  contact.m_pSphere = entry->m_pSphere;
  contact.m_pOther = &targetVolume;
  entry->m_pSphere->m_pCollisionLink = &contact;
  hit->ProcessContacts(0);
  entry->m_pSphere->m_pCollisionLink = nullptr;
  EXPECT_EQ(shooter.Count(0x2896), 1u);
  EXPECT_EQ(hit->IsFinished(0), 1);
}

// Screen mode: the end is the point under the screen point on the plane in
// front of the camera, run ahead as the camera moves; the end handle turns
// in the camera's plane; the geometries of the nodes draw on the screen.
TEST_F(LockTest, SplineLockScreenMode) {
  CKSrvCamera* camera = Camera();
  camera->m_vShownEye = CKVector3{0.0f, 0.0f, 0.0f};
  camera->m_vShownAt = CKVector3{0.0f, 0.0f, 1.0f};
  camera->m_vShownRight = CKVector3{1.0f, 0.0f, 0.0f};
  camera->m_vShownUp = CKVector3{0.0f, 1.0f, 0.0f};
  kwn::BallisticRecord record = Record(SplineLock::kScreenMode, 0);
  CNode* node = new CNode();
  CGeometry* geometry = new CGeometry();
  m_Owned.push_back(node);
  m_Owned.push_back(geometry);
  geometry->m_u32RenderFlags = 0x2E;
  node->SetRenderables(geometry);
  record.nodes.push_back(m_Refs.Name(node));
  kwn::SplineLockFields fields;
  fields.duration = 1.0f;
  fields.screenDistance = 5.0f;
  fields.endAngle = 0.0f;  // the handle along the camera's right axis
  SplineLock* type = MakeSplineLock(record, fields);
  EXPECT_EQ(type->AfterLoad(kModeLevel), 1);
  EXPECT_EQ(geometry->m_u32RenderFlags, 0x31u) << "bits 0 and 4 set, 1 to 3 cleared";
  ASSERT_TRUE(type->LaunchFromScreen({4, 0, 5}, {0, 1, 0}, 1.0f, nullptr, 0.5f, 0.5f, nullptr));
  const SplineLock::Entry* entry = type->GetSplineEntry(0);
  type->Step(0, 0.5f);
  type->Step(0, 0.5f);
  // P0 (4, 0, 5), P1 (4, 2, 5), P2 (2, 0, 5), P3 (0, 0, 5) at u = 0.5.
  EXPECT_NEAR(entry->m_vPosition.x, 2.75f, 1e-4f);
  EXPECT_NEAR(entry->m_vPosition.y, 0.75f, 1e-4f);
  EXPECT_NEAR(entry->m_vPosition.z, 5.0f, 1e-4f);
  camera->m_vShownEye = CKVector3{0.0f, 1.0f, 0.0f};
  type->Step(0, 0.5f);
  EXPECT_NEAR(entry->m_vPosition.y, 2.0f, 1e-4f) << "twice the new point less the last one";
  EXPECT_NEAR(entry->m_vPosition.x, 0.0f, 1e-4f);
  type->Remove(0);
  node->SetRenderables(nullptr);
}

// With no hero and no default target the chase runs at the point the push
// strength in front of the camera.
TEST_F(LockTest, FromExplosionChasesThePointInFrontOfTheCamera) {
  CKSrvCamera* camera = Camera();
  camera->m_vShownEye = CKVector3{1.0f, 2.0f, 3.0f};
  camera->m_vShownAt = CKVector3{1.0f, 0.0f, 0.0f};
  kwn::ChaseFields fields;
  fields.push = 5.0f;
  fields.approach = 1.0f;
  fields.arrival = 0.5f;
  Chase* type = MakeChase(Record(0, 1), fields);
  ASSERT_TRUE(type->Launch({6, 2, -10}, {0, 0, 1}, 6.0f, nullptr, nullptr));
  const Chase::Entry* entry = type->GetChaseEntry(0);
  const CKVector3 point{6.0f, 2.0f, 3.0f};
  EXPECT_EQ(Distance(entry->m_vChase, point), 0.0f);
  float closest = Distance(entry->m_vPosition, point);
  for (int i = 0; i < 600 && (entry->m_u8Flags & Chase::kEntryTargetHit) == 0; ++i) {
    type->Step(0, 1.0f / 60.0f);
    EXPECT_EQ(Distance(entry->m_vTargetBefore, point), 0.0f);
    closest = std::fmin(closest, Distance(entry->m_vPosition, point));
  }
  EXPECT_TRUE(entry->m_u8Flags & Chase::kEntryTargetHit) << "reached its final phase";
  EXPECT_LT(closest, fields.approach + 0.2f);
}

// The chase point lies on the approach sphere around the intercept (never
// inside it) and is a tangent point seen from the projectile; inside the
// sphere the final phase starts.
TEST_F(LockTest, SteerPointApproachesAlongATangent) {
  kwn::ChaseFields fields;
  fields.approach = 2.0f;
  Chase* type = MakeChase(Record(0, 1), fields);
  LockTarget target;
  const CKVector3 t{0.0f, 0.0f, 10.0f};
  const struct {
    CKVector3 before;  // the target 0.02 s earlier
    float chaseSpeed;
  } cases[] = {
      {t, 6.0f},                         // standing: the intercept is the target
      {{-0.1f, 0.0f, 10.0f}, 5.0f},      // moving at 5 with A = 0: t = 0
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(type->LaunchToPoint({0, 0, 0}, {0, 0, 1}, c.chaseSpeed, nullptr, t, nullptr));
    auto* entry = const_cast<Chase::Entry*>(type->GetChaseEntry(0));
    entry->m_vTargetBefore = c.before;
    entry->m_fChaseSpeed = c.chaseSpeed;
    type->SteerPoint(entry, t);
    EXPECT_NEAR(Distance(entry->m_vChase, t), 2.0f, 1e-4f);
    const CKVector3 toI{t.x - entry->m_vChase.x, t.y - entry->m_vChase.y, t.z - entry->m_vChase.z};
    const CKVector3 toP{-entry->m_vChase.x, -entry->m_vChase.y, -entry->m_vChase.z};
    EXPECT_NEAR(toI.x * toP.x + toI.y * toP.y + toI.z * toP.z, 0.0f, 1e-3f) << "a tangent point";
    EXPECT_FALSE(entry->m_u8Flags & Chase::kEntryTargetHit);
    entry->m_vPosition = CKVector3{0.0f, 0.5f, 9.0f};
    type->SteerPoint(entry, t);
    EXPECT_TRUE(entry->m_u8Flags & Chase::kEntryTargetHit) << "inside the approach sphere";
    type->Remove(0);
  }
}

// Equal radii leave no push band; a target is needed for a targeted launch.
TEST_F(LockTest, FromExplosionFaults) {
  kwn::ChaseFields fields;
  fields.approach = fields.arrival = 1.0f;
  Chase* type = MakeChase(Record(0, 1), fields);
  LockTarget target;
  LockShooter shooter;
  CKLockRecord none;
  EXPECT_FALSE(type->LaunchEx({0, 0, 0}, {0, 0, 1}, 5.0f, &shooter, nullptr, nullptr));
  EXPECT_FALSE(type->LaunchLocked({0, 0, 0}, {0, 0, 1}, 5.0f, &shooter, &none, nullptr));
  EXPECT_FALSE(type->LaunchLocked({0, 0, 0}, {0, 0, 1}, 5.0f, nullptr, &none, nullptr));
  EXPECT_EQ(shooter.Count(0x2897), 2u);
  EXPECT_EQ(type->GetActiveCount(), 0);

  CSGBranch* node = new CSGBranch();
  m_Owned.push_back(node);
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  const CKVector3 at{0.0f, 0.0f, 0.5f};
  SetMatrixPos(&matrix, &at);
  node->SetMatrix(&matrix);
  ASSERT_TRUE(type->LaunchEx({0, 0, 0}, {0, 0, 1}, 5.0f, nullptr, node, nullptr));
  auto* entry = const_cast<Chase::Entry*>(type->GetChaseEntry(0));
  entry->m_u8Flags |= Chase::kEntryTargetHit;
  type->Step(0, 0.1f);
  EXPECT_TRUE(std::isfinite(entry->m_vPosition.x) && std::isfinite(entry->m_vPosition.z));
  EXPECT_NEAR(entry->m_vPosition.z, 0.5f, 1e-5f) << "ballistic only: no push";
}

}  // namespace
