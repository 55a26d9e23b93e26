// Rolling barrels: the pool's hand-out order, the schedule's strict bounds and wrap, the fixed
// 0.01 s steps and their carried remainder, the speed reset of a 180 roll, the release on the
// step past the path's end, the motion without fixed steps, the live limit, the squash curve,
// the hit reply and records cut short.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "core/objects/class_registry.h"
#include "game/common/hit_request.h"
#include "game/mechanisms/mechanism_classes.h"
#include "game/mechanisms/rolling_barrel.h"
#include "render/sg_hierarchy.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/byte_stream.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// Builds a pool, a straight path and a spawner hook in memory, then drives the hook with a
// hand-set clock. Prepare wires the shared hook in one go, and Frame advances it. Tests that loop
// over cases make a local hook instead, so that speed, remainder and period time start fresh each
// time. The hook, the pool and the scene nodes are linked by raw pointers: the fixture owns the
// nodes, the line and the path, and a hook must let go of its barrels before MakePool replaces the
// records.
struct BarrelTest : herotest::HeroFixture {
  void TearDown() override {
    m_Nodes.clear();
    // The path goes before the line, because it was loaded with the line as its curve.
    m_pPath.reset();
    m_pLine.reset();
    HeroFixture::TearDown();
  }

  // A straight path of `length` along +x whose flags at `flags` carry the roll keys `rolls`.
  CKFlaggedPath* Path(float length, const std::vector<float>& flags = {}, const std::vector<float>& rolls = {}) {
    m_pLine = std::make_unique<CKLine>();
    kwn::KwnBytes line;
    line.U8(1).F32(length).F32(0).F32(0).F32(0).F32(length).F32(0).F32(0).F32(length);
    playcore_test::ListRefs none;
    playcore_test::ByteStream in;
    // The line's record names no other object, so an empty reference list is enough to open it.
    EXPECT_TRUE(in.Open(line.Take(), &none));
    EXPECT_EQ(m_pLine->Load(&in.m_Stream, kModeLevel), 1);
    m_pPath = std::make_unique<CKFlaggedPath>();
    kwn::KwnBytes path;
    // Reference 0 is the first entry of the curve list below, which is the line just loaded.
    path.Ref(0).U32(static_cast<std::uint32_t>(flags.size())).F32(0.0f);
    for (float f : flags) path.F32(f);
    for (std::size_t i = 0; i < flags.size(); ++i) path.U32(0);
    path.U32(static_cast<std::uint32_t>(rolls.size()));
    // Each roll key is written as a flag index and an angle, so rolls[i] belongs to flags[i] and
    // there must not be more rolls than flags.
    for (std::size_t i = 0; i < rolls.size(); ++i) path.U32(static_cast<std::uint32_t>(i)).F32(rolls[i]);
    playcore_test::ListRefs curve;
    curve.m_Objects.push_back(m_pLine.get());
    playcore_test::ByteStream pin;
    EXPECT_TRUE(pin.Open(path.Take(), &curve));
    EXPECT_EQ(m_pPath->Load(&pin.m_Stream, kModeLevel), 1);
    return m_pPath.get();
  }

  // A pool of `count` barrels, each with a root node and a mesh node under it.
  void MakePool(std::uint8_t count) {
    // Assigning replaces every record, so pointers to records of an earlier pool are dead from
    // here on. The order list holds such pointers and is therefore cleared and refilled along with
    // it.
    m_Pool.m_Records.assign(count, CKRollingBarrelRecord{});
    m_Pool.m_Order.clear();
    for (CKRollingBarrelRecord& record : m_Pool.m_Records) {
      // Nodes are held through unique_ptr so that their addresses stay put while the vector grows.
      // Those of earlier pools stay alive until TearDown.
      m_Nodes.push_back(std::make_unique<CSGBranch>());
      CSGBranch* root = m_Nodes.back().get();
      m_Nodes.push_back(std::make_unique<CSGBranch>());
      CSGBranch* mesh = m_Nodes.back().get();
      root->AddChild(mesh);
      // Frozen is the hidden state of a barrel waiting in the pool; spawning clears it and release
      // sets it again.
      mesh->SetFrozen(true);
      record.m_pRoot = root;
      record.m_pMesh = mesh;
      m_Pool.m_Order.push_back(&record);
    }
    m_Pool.m_fRadius = 0.5f;
    // Runs last, once the records, the order and the radius it may need are in place.
    m_Pool.AfterLoad(kModeLevel);
  }

  // A test that wants roll keys must fill m_Flags and m_Rolls before calling this, since the path
  // is built here. OnStart comes last, after the pool, path, speeds and step flag are set.
  void Prepare(float length, float minSpeed, float maxSpeed, bool fixed, std::uint8_t barrels = 4) {
    MakePool(barrels);
    m_Hook.m_pPool = &m_Pool;
    m_Hook.m_pPath = Path(length, m_Flags, m_Rolls);
    m_Hook.m_fMinSpeed = minSpeed;
    m_Hook.m_fMaxSpeed = maxSpeed;
    if (fixed) m_Hook.m_u32Flags |= CKHkRollingBarrel::kFlagFixedStep;
    m_Hook.OnStart();
  }

  // Keeps the absolute time and the frame length in agreement. Some tests set the clock to time 0
  // with only a frame length, and the barrels advance there all the same.
  void Frame(float dt) {
    m_fTime += dt;
    m_Clock.At(m_fTime, dt);
    m_Hook.Update(&m_Clock);
  }

  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
  std::vector<float> m_Flags;
  std::vector<float> m_Rolls;
  std::vector<std::unique_ptr<CSGBranch>> m_Nodes;
  std::unique_ptr<CKLine> m_pLine;
  std::unique_ptr<CKFlaggedPath> m_pPath;
  CKRollingBarrelPool m_Pool;
  CKHkRollingBarrel m_Hook;
};

// Each class is created through the registry by family and id, must answer to every listed kind as
// well as its own id, and goes back through the registry that made it.
TEST(RollingBarrelRegistration, TheSpawnerPoolAndComponentAreRegistered) {
  RegisterMechanismClasses();
  CKClassRegistry* registry = GetClassRegistry();
  ASSERT_NE(registry, nullptr);
  struct Row {
    std::uint32_t family, classId;
    std::vector<TypeId> kinds;
  } rows[] = {
      {kFamilyHook, 256, {16386, 3458, 1022, 766, 12, 2}},
      {kFamilyLogic, 70, {4492, 12}},
      {kFamilyComponent, 54, {3462, 2566, 6, 12}},
  };
  for (const Row& r : rows) {
    CKBase* object = registry->Create(r.family, r.classId);
    ASSERT_NE(object, nullptr) << "class " << r.classId;
    for (TypeId kind : r.kinds) EXPECT_TRUE(object->IsKindOf(kind)) << "class " << r.classId << " kind " << kind;
    EXPECT_EQ(object->GetClassId(), r.classId);
    registry->Destroy(object);
  }
}

// The pool keeps its barrels in use at the front of the order, and giving one back swaps it with
// the last in use. From a, b, c, giving a back leaves c, b, a with two in use, so a is next. After
// a is taken again, giving c and then b leaves a, b, c with one in use, so b comes out before c.
TEST_F(BarrelTest, TheBarrelGivenBackIsTheNextOneHandedOut) {
  MakePool(3);
  CKRollingBarrelRecord* a = m_Pool.Take();
  CKRollingBarrelRecord* b = m_Pool.Take();
  CKRollingBarrelRecord* c = m_Pool.Take();
  ASSERT_TRUE(a && b && c);
  EXPECT_EQ(m_Pool.Take(), nullptr) << "every barrel is out";
  m_Pool.Give(a);
  EXPECT_EQ(m_Pool.GetInUse(), 2);
  EXPECT_EQ(m_Pool.GetHandOut(0), c) << "the last one in use took the freed place";
  EXPECT_EQ(m_Pool.GetHandOut(2), a);
  m_Pool.Give(a);
  EXPECT_EQ(m_Pool.GetInUse(), 2) << "a free barrel given back changes nothing";
  EXPECT_EQ(m_Pool.Take(), a);
  m_Pool.Give(c);
  m_Pool.Give(b);
  EXPECT_EQ(m_Pool.Take(), b);
  EXPECT_EQ(m_Pool.Take(), c);
}

TEST_F(BarrelTest, TheScheduleSpawnsBetweenStrictBoundsAndWrapsAtThePeriod) {
  struct Case {
    const char* name;
    float period;
    std::vector<float> times;
    float dt;
    std::vector<std::uint32_t> spawns;  // per frame
    std::vector<float> periodTimes;
  } cases[] = {
      {"two a period", 2.0f, {0.5f, 1.5f}, 1.0f, {1, 1, 1, 1}, {1.0f, 2.0f, 1.0f, 2.0f}},
      {"equal to both bounds", 2.0f, {1.0f}, 1.0f, {0, 0, 0, 0}, {1.0f, 2.0f, 1.0f, 2.0f}},
      {"at the period's start", 2.0f, {0.0f}, 0.5f, {0, 0, 0, 0, 1}, {0.5f, 1.0f, 1.5f, 2.0f, 0.5f}},
      {"across the wrap", 2.0f, {0.25f, 1.75f}, 0.75f, {1, 0, 1, 0}, {0.75f, 1.5f, 0.25f, 1.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKHkRollingBarrel hook;
    MakePool(16);
    hook.m_pPool = &m_Pool;
    // At speed 1 no barrel gets near the end of so long a path, so no release disturbs the counts.
    hook.m_pPath = Path(1000.0f);
    hook.m_fPeriod = c.period;
    hook.m_SpawnTimes = c.times;
    hook.m_fMinSpeed = hook.m_fMaxSpeed = 1.0f;
    hook.OnStart();
    EXPECT_EQ(hook.HandleMessage(CKHkRollingBarrel::kMsgSpawnOn, nullptr), 0);
    for (std::size_t f = 0; f < c.spawns.size(); ++f) {
      const std::uint32_t before = hook.m_u32Spawned;
      m_Clock.At(0.0f, c.dt);
      hook.Update(&m_Clock);
      EXPECT_EQ(hook.m_u32Spawned - before, c.spawns[f]) << "frame " << f;
      EXPECT_FLOAT_EQ(hook.m_fPeriodTime, c.periodTimes[f]) << "frame " << f;
    }
    // The next case's MakePool replaces the records this hook's live barrels point to, so they are
    // given back first.
    hook.ReleaseAll();
  }
}

TEST_F(BarrelTest, FixedStepsAreWholeHundredthsOfTheFrameAndTheCarriedRemainder) {
  struct Case {
    float dt;
    int steps;
  } frames[] = {{0.035f, 3}, {0.003f, 0}, {0.008f, 1}, {0.1f, 10}};
  Prepare(1000.0f, 1.0f, 1.0f, true);
  ASSERT_EQ(m_Hook.HandleMessage(CKHkRollingBarrel::kMsgSpawnNow, nullptr), 0);
  ASSERT_EQ(m_Hook.GetLiveCount(), 1);
  float expected = 0.0f;
  float carried = 0.0f;
  for (const Case& f : frames) {
    SCOPED_TRACE(f.dt);
    // Adds step by step instead of multiplying, so that rounding builds up as it does in the
    // barrel's parameter.
    for (int s = 0; s < f.steps; ++s) expected += 1.0f * CKHkRollingBarrel::kStep;
    carried = f.dt + carried - static_cast<float>(f.steps) * 0.01f;
    Frame(f.dt);
    EXPECT_FLOAT_EQ(m_Hook.GetLive(0)->m_fParameter, expected);
    EXPECT_NEAR(m_Hook.m_fStepRemainder, carried, 1e-6f);
  }
  EXPECT_NEAR(m_Hook.m_fStepRemainder, 0.006f, 1e-6f) << "0.035 + 0.003 + 0.008 + 0.1 less 14 steps";
  // From nothing carried, a frame shorter than a step makes none and carries all of it.
  m_Hook.m_fStepRemainder = 0.0f;
  // Compared exactly below: with no step made, the parameter must not be touched at all.
  const float before = m_Hook.GetLive(0)->m_fParameter;
  Frame(0.008f);
  EXPECT_EQ(m_Hook.GetLive(0)->m_fParameter, before);
  EXPECT_FLOAT_EQ(m_Hook.m_fStepRemainder, 0.008f);
}

// The frame makes 3 steps, each changing the speed by roll * acceleration * 0.0001 and keeping it
// between 1 and 4. A roll of 90 adds 0.09 a step, giving 3.27, and -90 gives 2.73. A roll of 900
// adds 0.9 a step and would reach 5.7, so it stops at 4. A roll of 180 is the exception: instead
// of adding 0.18 a step it sets the minimum.
TEST_F(BarrelTest, ARollOf180ResetsTheSpeedToTheMinimumAtEveryStep) {
  struct Case {
    float roll;
    float speed;  // after a 0.035 s frame from 3.0
  } cases[] = {{180.0f, 1.0f}, {90.0f, 3.0f + 3 * 90.0f * 10.0f * 0.0001f}, {-90.0f, 3.0f - 3 * 0.09f}, {900.0f, 4.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.roll);
    m_Flags = {0.0f};
    m_Rolls = {c.roll};
    CKHkRollingBarrel hook;
    MakePool(1);
    hook.m_pPool = &m_Pool;
    hook.m_pPath = Path(1000.0f, m_Flags, m_Rolls);
    hook.m_fMinSpeed = 1.0f;
    hook.m_fMaxSpeed = 4.0f;
    hook.m_fAcceleration = 10.0f;
    hook.m_u32Flags |= CKHkRollingBarrel::kFlagFixedStep;
    hook.OnStart();
    hook.SpawnBarrel();
    ASSERT_EQ(hook.GetLiveCount(), 1);
    // Set after the spawn, to a value away from both bounds, so that a reset, a gain, a loss and a
    // cap all show as different results.
    hook.GetLive(0)->m_fSpeed = 3.0f;
    m_Clock.At(0.0f, 0.035f);
    hook.Update(&m_Clock);
    EXPECT_NEAR(hook.GetLive(0)->m_fSpeed, c.speed, 1e-5f);
    hook.ReleaseAll();
  }
}

// The first barrel goes from 0.02 to 0.04 in the first frame, then through 0.05 to 0.06, which is
// past 0.055. The second trails it by 0.02 and is still on the path at that point, so it must
// survive the other's removal from the live list and end one frame later.
TEST_F(BarrelTest, ABarrelPassingThePathEndIsReleasedOnThatStepAndNotMovedFurther) {
  Prepare(0.055f, 1.0f, 1.0f, true);
  m_Hook.SpawnBarrel();
  m_Hook.SpawnBarrel();
  ASSERT_EQ(m_Hook.GetLiveCount(), 2);
  CKRollingBarrelRecord* first = m_Hook.GetLive(0);
  first->m_fParameter = 0.02f;  // ahead of the second
  EXPECT_FALSE(first->m_pMesh->IsFrozen());
  Frame(0.025f);
  ASSERT_EQ(m_Hook.GetLiveCount(), 2);
  EXPECT_FLOAT_EQ(first->m_pRoot->GetModellingMatrix()->pos.x, 0.04f);
  Frame(0.025f);  // the first passes the end (0.055) on its second step
  ASSERT_EQ(m_Hook.GetLiveCount(), 1);
  EXPECT_EQ(m_Hook.m_EndEvents.GetFireCount(), 1u);
  EXPECT_TRUE(first->m_pMesh->IsFrozen()) << "hidden back in the pool";
  // The node is placed after a frame's steps and not during them, so a barrel released midway
  // keeps the position of the frame before.
  EXPECT_FLOAT_EQ(first->m_pRoot->GetModellingMatrix()->pos.x, 0.04f) << "not moved on the frame it ended";
  EXPECT_EQ(m_Pool.GetInUse(), 1);
  // One barrel is still in use at place 0, so place 1 is the next to be handed out.
  EXPECT_EQ(m_Pool.GetHandOut(1), first);
  Frame(0.025f);
  EXPECT_EQ(m_Hook.GetLiveCount(), 0);
  EXPECT_EQ(m_Hook.m_EndEvents.GetFireCount(), 2u) << "once per barrel";
}

// The speed changes first and the new speed moves the barrel. Frame 1 would slow 1.0 to 0.5 and is
// held at 1.0, reaching 0.1. Frame 2 gains 10 * 0.1 and moves 0.2, to 0.3. Frame 3 reaches speed 3
// and 0.6, and the last two add 0.3 each, to 0.9 and 1.2.
TEST_F(BarrelTest, WithoutFixedStepsTheParameterAdvancesBySpeedTimesTheFrameAndTheEndIsTested) {
  Prepare(1.0f, 1.0f, 3.0f, false);
  m_Hook.m_fAcceleration = 10.0f;
  m_Hook.m_fDeceleration = 5.0f;
  m_Hook.SpawnBarrel();
  CKRollingBarrelRecord* b = m_Hook.GetLive(0);
  // The spawn's previous tangent points up: the first frame decelerates (floored at the minimum).
  Frame(0.1f);
  EXPECT_FLOAT_EQ(b->m_fSpeed, 1.0f);
  EXPECT_FLOAT_EQ(b->m_fParameter, 0.1f);
  Frame(0.1f);  // level path: accelerates to 2.0
  EXPECT_FLOAT_EQ(b->m_fSpeed, 2.0f);
  EXPECT_FLOAT_EQ(b->m_fParameter, 0.3f);
  Frame(0.1f);
  EXPECT_FLOAT_EQ(b->m_fSpeed, 3.0f) << "capped at the maximum";
  Frame(0.1f);
  Frame(0.1f);
  EXPECT_EQ(m_Hook.GetLiveCount(), 0) << "past 1.0 at 1.2";
  EXPECT_EQ(m_Hook.m_EndEvents.GetFireCount(), 1u);
}

TEST_F(BarrelTest, NoMoreThanSixteenBarrelsAreLiveAndAFullPoolSpawnsNothing) {
  // The pool holds 17, one more than may be live, so the seventeenth spawn is stopped by the live
  // limit and not by an empty pool.
  Prepare(1000.0f, 1.0f, 1.0f, true, 17);
  for (int i = 0; i < 17; ++i) m_Hook.HandleMessage(CKHkRollingBarrel::kMsgSpawnNow, nullptr);
  EXPECT_EQ(m_Hook.GetLiveCount(), CKHkRollingBarrel::kMaxLive);
  EXPECT_EQ(m_Pool.GetInUse(), 16) << "the refused barrel stays in the pool";
  EXPECT_EQ(m_Hook.HandleMessage(CKHkRollingBarrel::kMsgReleaseAll, nullptr), 0);
  EXPECT_EQ(m_Hook.GetLiveCount(), 0);
  EXPECT_EQ(m_Pool.GetInUse(), 0);

  CKHkRollingBarrel other;
  // Safe to replace the records here only because m_Hook has just released all its barrels. With a
  // single barrel, it is now the pool that runs out first.
  MakePool(1);
  other.m_pPool = &m_Pool;
  other.m_pPath = m_Hook.m_pPath;
  other.SpawnBarrel();
  other.SpawnBarrel();
  EXPECT_EQ(other.GetLiveCount(), 1) << "every barrel of the pool is out";
  other.ReleaseAll();
}

TEST_F(BarrelTest, TheSquashCurveAnswersOneOutsideItsDurationAndZeroPastItsLastKey) {
  m_Pool.m_fSquashDuration = 0.2f;
  EXPECT_EQ(m_Pool.GetSquashScale(0.1f), 1.0f) << "no keys";
  m_Pool.m_SquashKeys = {{0.3f, 0.7f}};
  EXPECT_EQ(m_Pool.GetSquashScale(0.1f), 0.7f) << "one key";
  // Key positions are fractions of the duration, with straight lines between them. At 0.05 of 0.2
  // s the fraction is 0.25, halfway from 1.0 to 0.6, hence 0.8. At 0.19 it is 0.95, past the last
  // key at 0.9, hence 0. Time 0.2 still counts as inside the duration; 0.25 does not.
  m_Pool.m_SquashKeys = {{0.0f, 1.0f}, {0.5f, 0.6f}, {0.9f, 1.0f}};
  struct Case {
    float t, scale;
  } cases[] = {{0.0f, 1.0f}, {0.05f, 0.8f}, {0.1f, 0.6f}, {0.19f, 0.0f}, {0.2f, 0.0f}, {0.25f, 1.0f}};
  for (const Case& c : cases) EXPECT_NEAR(m_Pool.GetSquashScale(c.t), c.scale, 1e-6f) << c.t;
}

TEST_F(BarrelTest, TheHitReplyGivesThePoolsImpulseAndDamageFromTheTouchingVolume) {
  Prepare(10.0f, 1.0f, 1.0f, true);
  m_Pool.m_vHitImpulse = CKVector3{4.0f, 5.0f, 6.0f};
  m_Pool.m_u8HitDamage = 2;
  CSGBranch toucher;
  CKMatrix at;
  MatrixSetIdentity(&at);
  const CKVector3 p{1.0f, 2.0f, 3.0f};
  SetMatrixPos(&at, &p);
  toucher.SetMatrix(&at);
  // Setting the matrix changes only the node's own placement; the refresh carries it into the
  // world matrix.
  toucher.RefreshWorldMatrix(true);
  CKHitRequest request;
  request.m_pTouchingObject = &toucher;
  EXPECT_EQ(m_Hook.HandleMessage(CKHitRequest::kMessage, &request), 0);
  EXPECT_EQ(request.m_u8Damage, 2);
  EXPECT_EQ(request.m_vImpulse.x, 4.0f);
  EXPECT_EQ(request.m_vImpulse.z, 6.0f);
  EXPECT_EQ(request.m_vSourcePosition.x, 1.0f);
  EXPECT_EQ(request.m_vSourcePosition.z, 3.0f);
  // Starts away from 0 so that the check below proves the call wrote to it.
  std::int32_t value = 7;
  EXPECT_EQ(m_Hook.GetSpareValue(nullptr, &value), 0);
  EXPECT_EQ(value, 0);
  // A command is its code followed by its argument, here 1 for on and 0 for off.
  const std::uint32_t on[2] = {CKHkRollingBarrel::kCommandSpawning, 1};
  const std::uint32_t off[2] = {CKHkRollingBarrel::kCommandSpawning, 0};
  EXPECT_EQ(m_Hook.ExecuteCommand(const_cast<std::uint32_t*>(on)), 1);
  EXPECT_TRUE(m_Hook.IsSpawning());
  EXPECT_EQ(m_Hook.ExecuteCommand(const_cast<std::uint32_t*>(off)), 1);
  EXPECT_FALSE(m_Hook.IsSpawning());
}

TEST_F(BarrelTest, RecordsWhoseCountsOutrunTheStreamFailTheirLoad) {
  const kwn::Bytes head = kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef);
  // The control for the refusal below: its count of 2 matches the two times that follow. The
  // acceleration lies after them, so reading it back shows that the times were consumed exactly.
  kwn::KwnBytes good;
  good.Append(head).NullRef().NullRef().NullRef().U32(0).F32(2.0f).U32(2).F32(0.5f).F32(1.5f);
  good.F32(1.0f).F32(3.0f).F32(0.5f).F32(2.0f);
  CKHkRollingBarrel loaded;
  ASSERT_EQ(LoadFrom(loaded, good.Take()), 1);
  EXPECT_EQ(loaded.m_SpawnTimes.size(), 2u);
  EXPECT_EQ(loaded.m_fAcceleration, 2.0f);

  kwn::KwnBytes tooMany;
  // The record claims 0x40000000 times but holds one. At 4 bytes each that is 2^32 bytes, which is
  // 0 in 32-bit arithmetic, so a size check done that way would let the count through.
  tooMany.Append(head).NullRef().NullRef().NullRef().U32(0).F32(2.0f).U32(0x40000000u).F32(0.5f);
  CKHkRollingBarrel refused;
  EXPECT_EQ(LoadFrom(refused, tooMany.Take()), 0);

  // A pool whose trail point count outruns the stream, and one with the trail flag but no trail node.
  const auto pool = [](std::uint32_t points, std::uint8_t trail) {
    kwn::KwnBytes b;
    b.U8(0).F32(0.5f).F32(0.0f).NullRef().F32(0.2f).U32(0);
    b.U8(0).U8(0).U8(1).U8(trail).U8(0).U8(0);
    b.NullRef().NullRef().NullRef().NullRef().NullRef();
    // The point count ends the record and no points follow it, so any count above 0 outruns the
    // stream.
    b.F32(0.9f).F32(1.1f).U8(1).U8(1).F32(1.0f).F32(2.0f).F32(3.0f).U32(points);
    return b.Take();
  };
  CKRollingBarrelPool shortPool;
  EXPECT_EQ(LoadFrom(shortPool, pool(5, 0)), 0);
  CKRollingBarrelPool noTrail;
  ASSERT_EQ(LoadFrom(noTrail, pool(0, 1)), 1);
  EXPECT_EQ(noTrail.m_u8Trail, 0) << "the trail is switched off";
  EXPECT_EQ(noTrail.m_u8Explode, 1);
  EXPECT_EQ(noTrail.m_vHitImpulse.y, 2.0f);
}

}  // namespace
