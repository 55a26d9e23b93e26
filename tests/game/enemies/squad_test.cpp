// Choreographies, squads and fight zones on a small enemy of their own: key
// advance and taken marks, placements and ranks, refill rules and timers, the
// spawn-point rules and choice, release limits, transfers and departures.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/math/math.h"
#include "game/enemies/choreography.h"
#include "game/enemies/enemy_hook.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "tests/support/byte_stream.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"

namespace {

// The smallest enemy squads can place: its record and what it was told.
class TestEnemy : public CKHkEnemy {
  K_CLASS(TestEnemy, CKHkEnemy, kFamilyHook, 1000)
 public:
  // The record is a plain member, so a test can read the slot, mode and target that the squad
  // wrote into it straight from the enemy.
  CKSquadMemberRecord* GetMemberRecord() override { return &m_Record; }
  void OnLeavePool() override { ++m_u32LeftPool; }
  void OnReleased() override { ++m_u32Released; }
  // The base call has to stay: this override stores nothing but a count, while the spawn-point
  // test reads the enemy's position and arrival mode afterwards.
  void PlaceAt(const CKVector3& position, const CKVector3& direction, std::uint8_t arrivalMode) override {
    CKHkEnemy::PlaceAt(position, direction, arrivalMode);
    ++m_u32Placed;
  }
  CKSquadMemberRecord m_Record;
  std::uint32_t m_u32LeftPool = 0;
  std::uint32_t m_u32Released = 0;
  std::uint32_t m_u32Placed = 0;
};

// Placements sit on the x axis with y and z at 0, so the x of a member's target alone tells which
// placement it was given. Fields not set here, the taken mark among them, keep their defaults.
CKChoreoPlacement Place(float x, std::uint8_t type, std::uint8_t rank) {
  CKChoreoPlacement p;
  p.m_vPosition = CKVector3{x, 0.0f, 0.0f};
  p.m_u8EnemyType = type;
  p.m_u8Rank = rank;
  return p;
}

TEST(ChoreographyTest, AdvancesOneKeyPerCallAndCarriesTheRest) {
  CKChoreoKey a, b;
  a.m_fDuration = 1.0f;
  b.m_fDuration = 1.0f;
  CKChoreography c;
  c.m_Keys = {&a, &b};
  EXPECT_FALSE(c.AdvanceBy(0.5f));
  // 0.5 + 2.75 makes 3.25 in key a; less its duration of 1 that leaves 2.25. This is longer than
  // key b lasts as well, but one call moves on by one key at most and keeps the rest as time in
  // the new key.
  EXPECT_TRUE(c.AdvanceBy(2.75f)) << "a frame of several keys advances one";
  EXPECT_EQ(c.m_u8CurrentKey, 1);
  EXPECT_FLOAT_EQ(c.m_fTimeInKey, 2.25f);
  // No time is added, yet the 2.25 carried over already exceeds key b's duration of 1, so the call
  // advances again.
  EXPECT_TRUE(c.AdvanceBy(0.0f));
  EXPECT_EQ(c.m_u8CurrentKey, 0) << "wraps";
}

// Both keys keep their default duration, and with 0 added the time in the key still counts as
// having reached it. The index therefore runs 1, 0, 1, 0 over the four calls instead of standing
// still.
TEST(ChoreographyTest, ZeroDurationAdvancesEveryCall) {
  CKChoreoKey a, b;
  CKChoreography c;
  c.m_Keys = {&a, &b};
  for (int i = 0; i < 4; ++i) {
    EXPECT_TRUE(c.AdvanceBy(0.0f));
    EXPECT_EQ(c.m_u8CurrentKey, (i + 1) % 2);
  }
}

// With a single key the advance leads back to the same key. Passing the marks on must then leave
// them as they are; clearing the new key first would free a place that a member still holds.
TEST(ChoreographyTest, OneKeyKeepsItsTakenMarks) {
  CKChoreoKey a;
  a.m_fDuration = 1.0f;
  a.m_Placements = {Place(0, 0, 0)};
  a.m_Placements[0].m_u8Taken = 1;
  CKChoreography c;
  c.m_Keys = {&a};
  EXPECT_FALSE(c.AdvanceBy(0.5f));
  // The time now equals the duration of 1 exactly, and that is enough to advance.
  EXPECT_TRUE(c.AdvanceBy(0.5f));
  EXPECT_EQ(c.m_u8CurrentKey, 0);
  EXPECT_EQ(a.m_Placements[0].m_u8Taken, 1);
}

// On an advance the marks pass from the old key to the new one by index: three marks into two
// placements keep two, and the marks of two placements reach at most the first two of four. A
// member's slot number thus stays valid across keys as long as the new key has that index.
TEST(ChoreographyTest, TakenMarksFollowThePlacementIndex) {
  CKChoreoKey three, two, four;
  three.m_Placements = {Place(0, 0, 0), Place(1, 0, 0), Place(2, 0, 0)};
  two.m_Placements = {Place(0, 0, 0), Place(1, 0, 0)};
  four.m_Placements = {Place(0, 0, 0), Place(1, 0, 0), Place(2, 0, 0), Place(3, 0, 0)};
  for (auto& p : three.m_Placements) p.m_u8Taken = 1;
  four.m_Placements[3].m_u8Taken = 1;  // stale mark from an earlier loop
  CKChoreography c;
  c.m_Keys = {&three, &two, &four};
  ASSERT_TRUE(c.AdvanceBy(0.0f));
  EXPECT_EQ(two.m_Placements[0].m_u8Taken + two.m_Placements[1].m_u8Taken, 2) << "the extra old mark is dropped";
  // With index 1 freed here the last key must read 1, 0, 0, 0. A 1 at index 1 would mean that the
  // marks did not come from the key just left.
  two.m_Placements[1].m_u8Taken = 0;
  ASSERT_TRUE(c.AdvanceBy(0.0f));
  EXPECT_EQ(four.m_Placements[0].m_u8Taken, 1);
  EXPECT_EQ(four.m_Placements[1].m_u8Taken, 0);
  EXPECT_EQ(four.m_Placements[2].m_u8Taken, 0) << "extra placements start free";
  EXPECT_EQ(four.m_Placements[3].m_u8Taken, 0);
}

TEST(ChoreographyTest, WithoutKeysNothingHappens) {
  CKChoreography c;
  // With no keys the index 3 points at nothing, so the lookup has to answer null, and neither
  // AdvanceBy nor Restart may touch the index.
  c.m_u8CurrentKey = 3;
  EXPECT_EQ(c.GetCurrentKey(), nullptr);
  EXPECT_FALSE(c.AdvanceBy(10.0f));
  c.Restart();
  EXPECT_EQ(c.m_u8CurrentKey, 3);
}

TEST(ChoreographyRecordTest, CountsAreCheckedAndAStaleCurrentKeyStartsAtZero) {
  kwn::KwnBytes key;
  key.U32(2);
  // Each placement is written as six floats and two bytes, 26 bytes in all; the last byte is the
  // rank, checked below for the second one. The duration and the flags follow after the
  // placements.
  for (int i = 0; i < 2; ++i) key.F32(float(i)).F32(0).F32(0).F32(0).F32(0).F32(1).U8(0).U8(std::uint8_t(i));
  key.F32(4.0f).U16(3);
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(key.Take(), nullptr));
  CKChoreoKey k;
  ASSERT_EQ(k.Load(&in.m_Stream, 0), 1);
  ASSERT_EQ(k.GetPlacementCount(), 2u);
  EXPECT_EQ(k.m_Placements[1].m_u8Rank, 1);
  EXPECT_FLOAT_EQ(k.m_fDuration, 4.0f);
  EXPECT_EQ(k.m_u16Flags, 3);

  kwn::KwnBytes cut;
  cut.U32(1000).F32(1.0f);  // far more placements than the stream holds
  ASSERT_TRUE(in.Open(cut.Take(), nullptr));
  CKChoreoKey bad;
  // The 4 bytes after the count cannot hold 1000 placements of 26 bytes. The failed load must also
  // leave the table empty, not partly filled or full of default entries.
  EXPECT_EQ(bad.Load(&in.m_Stream, 0), 0);
  EXPECT_EQ(bad.GetPlacementCount(), 0u);

  kwn::KwnBytes choreo;
  // In order: a float, the current key 7, the key count 2 and two references. Index 7 lies past
  // two keys, so the load starts at 0 instead of keeping an index outside the list.
  choreo.F32(0.5f).U8(7).U8(2).U32(0).U32(0);
  ASSERT_TRUE(in.Open(choreo.Take(), nullptr));
  CKChoreography c;
  ASSERT_EQ(c.Load(&in.m_Stream, 0), 1);
  EXPECT_EQ(c.GetKeyCount(), 2u);
  EXPECT_EQ(c.m_u8CurrentKey, 0);
}

TEST(SquadRecordTest, NoStepFailsTheLoad) {
  playcore_test::GfxEngineScope engine;
  kwn::KwnBytes squad;
  squad.Append(kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef));
  // Seven zero words follow the group's null references, so the squad arrives without a step. A
  // squad finds its choreography and its refill list through a step, so such a record is refused
  // with 0.
  squad.U32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
  playcore_test::ByteStream in;
  ASSERT_TRUE(in.Open(squad.Take(), nullptr));
  CKGrpSquad s;
  EXPECT_EQ(s.Load(&in.m_Stream, 0), 0);
}

// A zone with one squad and one pool of enemies per type.
class SquadTest : public ::testing::Test {
 protected:
  // The choreography points at m_Key and each squad points at m_Choreo. A test can therefore fill
  // m_Key.m_Placements after SetUp and the squads see it; it also means that two squads share one
  // set of taken marks.
  void SetUp() override {
    m_Key.m_fDuration = 4.0f;
    m_Choreo.m_Keys = {&m_Key};
    m_Squad = MakeSquad();
    m_Zone.m_Types.resize(2);
    for (std::uint32_t t = 0; t < 2; ++t) m_Zone.m_Types[t].m_pPool = &m_Pools[t];
    m_Zone.m_u32LevelCount = 1;
  }
  // Runs before the fixture's members are destroyed, so the squads let go of their data while the
  // zone, the pools and the engine scope still exist.
  void TearDown() override {
    for (auto& squad : m_Squads) {
      squad->ReleaseData();
    }
  }
  // m_Squads owns the squad; the zone gets raw pointers to it, once as a child and once in its
  // squad list. A new squad goes to the head of the child list but to the end of the squad list,
  // so the two run in opposite order.
  CKGrpSquad* MakeSquad() {
    m_Squads.push_back(std::make_unique<CKGrpSquad>());
    CKGrpSquad* squad = m_Squads.back().get();
    squad->m_Steps.resize(1);
    squad->m_Steps[0].m_pMatrix = CKMatrix::Create();
    squad->m_Steps[0].m_pChoreography = &m_Choreo;
    squad->m_pMatrix = CKMatrix::Create();
    squad->m_Counters.resize(2);
    squad->m_pParent = &m_Zone;
    squad->m_pNextSibling = m_Zone.m_pFirstChild;
    m_Zone.m_pFirstChild = squad;
    m_Zone.m_Squads.push_back(squad);
    return squad;
  }
  // m_Enemies owns the enemy and the pool is given a raw pointer. Growing the vector moves the
  // unique_ptrs and not the enemies, so pointers handed out earlier stay valid.
  TestEnemy* AddToPool(std::uint32_t type) {
    m_Enemies.push_back(std::make_unique<TestEnemy>());
    m_Pools[type].AddMember(m_Enemies.back().get());
    return m_Enemies.back().get();
  }
  // Sets the bit alone: no Activated event fires and no squad is woken or filled, unlike a start
  // through Update.
  void Activate() { m_Zone.m_u32Flags |= CKGrpFightZone::kActive; }

  // Declared first, so it is constructed before and destroyed after the zone, the pools and the
  // squads below, which live wholly inside the engine scope.
  playcore_test::GfxEngineScope m_Engine;
  CKChoreoKey m_Key;
  CKChoreography m_Choreo;
  CKGrpFightZone m_Zone;
  CKGrpPoolSquad m_Pools[2];
  std::vector<std::unique_ptr<CKGrpSquad>> m_Squads;
  CKGrpSquad* m_Squad = nullptr;
  std::vector<std::unique_ptr<TestEnemy>> m_Enemies;
};

TEST_F(SquadTest, EqualRanksGoToTheLaterMemberAtTheHighestIndex) {
  m_Key.m_Placements = {Place(1, 0, 1), Place(2, 0, 1), Place(3, 0, 1)};
  TestEnemy* first = AddToPool(0);
  TestEnemy* second = AddToPool(0);
  // The pool hands out its first member: `second` joins first and ends last in the list.
  ASSERT_EQ(m_Squad->SpawnMember(0), second);
  ASSERT_EQ(m_Squad->SpawnMember(0), first);
  // Both members find placements of equal rank. The search settles a tie on the highest free
  // index, so the first to choose takes 2, the next one 1, and 0 stays free.
  m_Squad->AssignAllMembers();
  EXPECT_EQ(second->m_Record.m_i32Slot, 2) << "the last-linked member chooses first";
  EXPECT_EQ(first->m_Record.m_i32Slot, 1);
  EXPECT_FLOAT_EQ(second->m_Record.m_vTargetPosition.x, 3.0f);
  m_Squad->AssignAllMembers();
  EXPECT_EQ(second->m_Record.m_i32Slot, 2) << "equal ranks keep their places";
  EXPECT_EQ(first->m_Record.m_i32Slot, 1);
  // A lower rank is better. Placement 0 now beats the rank 1 that both members hold, and `second`,
  // choosing first, takes it. That frees placement 2, but for `first` it is no better than its
  // own, so it stays at 1.
  m_Key.m_Placements[0].m_u8Rank = 0;
  m_Squad->AssignAllMembers();
  EXPECT_EQ(second->m_Record.m_i32Slot, 0) << "a strictly better free placement wins";
  EXPECT_EQ(first->m_Record.m_i32Slot, 1);
}

TEST_F(SquadTest, ModeOneKeepsNoPlacement) {
  m_Key.m_Placements = {Place(5, 0, 0)};
  AddToPool(0);
  TestEnemy* e = static_cast<TestEnemy*>(m_Squad->SpawnMember(0));
  e->m_Record.m_u8Mode = 1;
  // The one placement is free and lies at x 5, so a target at x 0 cannot come from it: a member in
  // mode 1 gets slot -1 and falls back on the squad's own position and direction.
  m_Squad->AssignPlacement(e);
  EXPECT_EQ(e->m_Record.m_i32Slot, -1);
  EXPECT_FLOAT_EQ(e->m_Record.m_vTargetPosition.x, 0.0f);
  EXPECT_FLOAT_EQ(e->m_Record.m_vTargetDirection.z, 1.0f) << "the squad's at axis";
}

TEST_F(SquadTest, RefillDelays) {
  // A delay of exactly 3600 means never: no timer and nothing pending. 0, a negative delay and
  // anything above 3600 refill at once, so both missing places become pending. A delay in between,
  // such as 3599.9, starts a timer and leaves the pending count at 0 until it runs out.
  struct Case {
    float delay;
    bool timer;
    std::int32_t pendingNow;
  } cases[] = {{3600.0f, false, 0}, {0.0f, false, 2}, {-1.0f, false, 2}, {3601.0f, false, 2}, {3599.9f, true, 0}};
  m_Key.m_Placements = {Place(0, 0, 0), Place(1, 0, 0)};
  m_Zone.m_Types.resize(1);
  for (const Case& c : cases) {
    m_Squad->m_RefillLists = {{CKSquadRefillRule{2, 0, {c.delay}}}};
    m_Squad->m_Steps[0].m_i8RefillList = 0;
    // Places already pending and a timer already running both keep ScheduleRefills from ordering
    // more, so each case has to start without the leftovers of the one before.
    m_Squad->m_Counters.assign(2, CKSquadTypeCounters{});
    m_Squad->m_Timers.clear();
    m_Squad->ScheduleRefills();
    EXPECT_EQ(m_Squad->HasRefillTimer(), c.timer) << c.delay;
    EXPECT_EQ(m_Squad->m_Counters[0].m_i8Pending, c.pendingNow) << c.delay;
  }
}

TEST_F(SquadTest, RefillTimersAreNotDoubled) {
  m_Key.m_Placements = {Place(0, 0, 0), Place(1, 0, 0)};
  m_Zone.m_Types.resize(1);
  m_Squad->m_RefillLists = {{CKSquadRefillRule{1, 1, {2.0f}}}, {CKSquadRefillRule{2, 0, {1.0f}}}};
  m_Squad->m_Steps[0].m_i8RefillList = 0;
  m_Squad->ScheduleRefills();
  m_Squad->ScheduleRefills();
  // The step now leads to a rule with another kind and a delay of 1. It must neither add a second
  // timer for the type nor shorten the running one, which is why 1.5 seconds still bring nothing
  // below.
  m_Squad->m_Steps[0].m_i8RefillList = 1;
  m_Squad->ScheduleRefills();
  ASSERT_EQ(m_Squad->m_Timers.size(), 1u) << "one timer per type, of either kind";
  EXPECT_EQ(m_Squad->m_Timers[0].m_u8Kind, 1);
  m_Squad->RunRefillTimers(1.5f);
  EXPECT_EQ(m_Squad->m_Counters[0].m_i8Pending, 0);
  // 1.5 + 0.5 reaches the first rule's delay of 2 exactly; the timer fires, is removed, and both
  // empty places become pending.
  m_Squad->RunRefillTimers(0.5f);
  EXPECT_FALSE(m_Squad->HasRefillTimer());
  EXPECT_EQ(m_Squad->m_Counters[0].m_i8Pending, 2) << "kind 1 fills every missing place";
}

TEST_F(SquadTest, ShortSquadArraysReadAsNoEntry) {
  // The zone still has two types while the squad now counts one, so type 1 is valid for the zone
  // and missing in the squad. Lookups must check the squad's own array length and not the zone's.
  m_Squad->m_Counters.resize(1);
  EXPECT_EQ(m_Squad->Counters(1), nullptr);
  EXPECT_EQ(m_Squad->TotalOfType(1), 0);
  EXPECT_FALSE(m_Squad->PrefersSpawnPoint(7));
  m_Squad->RefillType(1);  // no counters: nothing to write
  m_Squad->m_RefillLists = {{CKSquadRefillRule{2, 0, {}}}};
  m_Squad->m_Steps[0].m_i8RefillList = 0;
  m_Key.m_Placements = {Place(0, 0, 0)};
  m_Squad->ScheduleRefills();
  EXPECT_EQ(m_Squad->m_Counters[0].m_i8Pending, 0) << "a missing delay is 3600: never";
  // 120 + 20 is 140, past what a signed byte holds. Wrapped, it would become -116 and a number of
  // members would turn negative; the helper stops at 127, and at -128 on the other side.
  std::int8_t counter = 120;
  CKGrpSquad::AddCounter(&counter, 20);
  EXPECT_EQ(counter, 127) << "saturates";
  counter = -120;
  CKGrpSquad::AddCounter(&counter, -20);
  EXPECT_EQ(counter, -128);
}

TEST_F(SquadTest, CountReleaseStopsAtTheLimits) {
  m_Zone.m_Types[0].m_i16ReleaseLimit = 3;
  // -1 stands for no limit of its own, so only the zone's total can end the releases of type 1.
  m_Zone.m_Types[1].m_i16ReleaseLimit = -1;
  m_Zone.m_i32TotalLimit = 5;
  // The answer is the number granted, which may be less than the number asked for. The total is
  // cut and counted first and the type limit applied after it, so the order of the two steps shows
  // in the totals below.
  EXPECT_EQ(m_Zone.CountRelease(0, 2), 2);
  EXPECT_EQ(m_Zone.CountRelease(0, 2), 1) << "the type limit";
  EXPECT_EQ(m_Zone.m_Types[0].m_u16Released, 3);
  EXPECT_TRUE(m_Zone.IsTypeExhausted(0));
  EXPECT_FALSE(m_Zone.IsTypeExhausted(1));
  // The total counted all four asked for above (the type limit then granted one): one is left.
  EXPECT_EQ(m_Zone.m_i32ReleasedTotal, 4);
  EXPECT_EQ(m_Zone.CountRelease(1, 4), 1) << "the total limit";
  EXPECT_EQ(m_Zone.m_i32ReleasedTotal, 5);
  // Type 1 has no limit of its own, yet it counts as exhausted because the total has reached 5.
  EXPECT_TRUE(m_Zone.IsTypeExhausted(1));
  EXPECT_EQ(m_Zone.CountRelease(5, 1), 0) << "a type past the table";
  EXPECT_TRUE(m_Zone.IsTypeExhausted(5));
}

TEST_F(SquadTest, SpawnPointRules) {
  // Camera at the origin looking down +z; fov 60 (c > 0) and 170 (c < 0).
  struct Case {
    // As the cases show, rule 1 wants the point out of view and rule 4 in view. Rule 2 wants it
    // ahead, turned towards the camera and not too near: z 5 passes and z 2 does not. Rule 3 takes
    // what rule 1 or rule 2 would take here, and rules 5 and 7 reject their point.
    std::uint8_t rule;
    CKVector3 at;
    CKVector3 facing;
    // For a point at the camera D.V is 0, so the sign of c decides. With 60 degrees 0 lies below c
    // and the point is out of view, so rule 1 takes it; with 170 degrees 0 lies above c and rule 4
    // takes it instead.
    float fov;
    bool candidate;
  } cases[] = {
      {0, {0, 0, -5}, {0, 0, 1}, 60, true},   {1, {0, 0, -5}, {0, 0, 1}, 60, true},
      {1, {0, 0, 5}, {0, 0, 1}, 60, false},   {2, {0, 0, 5}, {0, 0, -1}, 60, true},
      {2, {0, 0, 2}, {0, 0, -1}, 60, false},  {2, {0, 0, 5}, {0, 0, 1}, 60, false},
      {3, {0, 0, -5}, {0, 0, 1}, 60, true},   {3, {0, 0, 5}, {0, 0, -1}, 60, true},
      {4, {0, 0, 5}, {0, 0, 1}, 60, true},    {4, {0, 0, -5}, {0, 0, 1}, 60, false},
      {5, {0, 0, 5}, {0, 0, 1}, 60, false},   {7, {0, 0, 5}, {0, 0, 1}, 60, false},
      // A point at the camera: D = (0, 0, 0), D.V = 0.
      {1, {0, 0, 0}, {0, 0, 1}, 60, true},    {1, {0, 0, 0}, {0, 0, 1}, 170, false},
      {3, {0, 0, 0}, {0, 0, 1}, 60, true},    {4, {0, 0, 0}, {0, 0, 1}, 60, false},
      {4, {0, 0, 0}, {0, 0, 1}, 170, true},   {2, {0, 0, 0}, {0, 0, -1}, 170, false},
  };
  // A second point that no rule takes keeps the "all rejected" fallback out of the way.
  for (const Case& c : cases) {
    m_Zone.m_SpawnPoints.assign(2, CKFightZoneSpawnPoint{});
    m_Zone.m_SpawnPoints[0].m_vPosition = c.at;
    m_Zone.m_SpawnPoints[0].m_vDirection = c.facing;
    m_Zone.m_SpawnPoints[0].m_u8Flags = c.rule;
    // Rule 0 makes this point a candidate in each case. Without one, a rejected first point would
    // leave the list empty, the fallback would add both points, and the cases that expect no
    // candidate would find index 0.
    m_Zone.m_SpawnPoints[1].m_u8Flags = 0;
    m_Zone.m_SpawnPoints[1].m_vPosition = CKVector3{9, 9, 9};
    CKFightZoneView view;
    view.m_vPosition = CKVector3{0, 0, 0};
    view.m_vTarget = CKVector3{0, 0, 1};
    view.m_fFovDegrees = c.fov;
    m_Zone.ChooseSpawnCandidatesFrom(view);
    bool found = false;
    for (std::uint32_t i : m_Zone.m_Candidates) found = found || i == 0;
    EXPECT_EQ(found, c.candidate) << "rule " << int(c.rule) << " at z " << c.at.z << " fov " << c.fov;
  }
}

TEST_F(SquadTest, AllRejectedMakesEverySpawnPointACandidate) {
  // 300 points are more than a byte can number. With indices cut to 8 bits, 256 would come back as
  // 0 and the points from 256 to 299 would never be marked as seen.
  m_Zone.m_SpawnPoints.assign(300, CKFightZoneSpawnPoint{});
  for (auto& p : m_Zone.m_SpawnPoints) p.m_u8Flags = 6;
  m_Zone.ChooseSpawnCandidatesFrom(CKFightZoneView{});
  ASSERT_EQ(m_Zone.m_Candidates.size(), 300u);
  std::vector<bool> seen(300, false);
  for (std::uint32_t i : m_Zone.m_Candidates) seen.at(i) = true;
  for (bool s : seen) EXPECT_TRUE(s) << "indices past 255 are kept whole";
}

TEST_F(SquadTest, PreferredSpawnPointWinsOverACoolerOne) {
  m_Zone.m_SpawnPoints.assign(3, CKFightZoneSpawnPoint{});
  for (std::uint32_t i = 0; i < 3; ++i) m_Zone.m_SpawnPoints[i].m_vPosition = CKVector3{float(i), 0, 0};
  m_Zone.m_SpawnPoints[1].m_fCooldown = 50.0f;
  // The low three bits hold the rule and the bits above them the arrival mode, so 2 << 3 is rule 0
  // with arrival mode 2, which the enemy is expected to receive.
  m_Zone.m_SpawnPoints[1].m_u8Flags = 2 << 3;
  m_Squad->m_Preferences = {0, 1, 0};
  m_Zone.m_Candidates = {0, 1, 2};
  TestEnemy enemy;
  // The preferences belong to the squad and the zone reaches them through the enemy, so this link
  // has to be set before the spawn.
  enemy.m_pSquad = m_Squad;
  ASSERT_TRUE(m_Zone.SpawnAtSpawnPoint(&enemy));
  EXPECT_FLOAT_EQ(enemy.m_Position.x, 1.0f);
  EXPECT_EQ(enemy.m_u8ArrivalMode, 2);
  // Using a point adds 3 to its cooldown, 50 + 3 here, so that later spawns turn to other points.
  EXPECT_FLOAT_EQ(m_Zone.m_SpawnPoints[1].m_fCooldown, 53.0f);
  m_Squad->m_Preferences.clear();
  // The cooldowns are now 1 and 53, with point 2 not yet used, so point 2 is the coolest.
  m_Zone.m_SpawnPoints[0].m_fCooldown = 1.0f;
  ASSERT_TRUE(m_Zone.SpawnAtSpawnPoint(&enemy));
  EXPECT_FLOAT_EQ(enemy.m_Position.x, 2.0f) << "without preference the coolest point";
  m_Zone.m_Candidates.clear();
  EXPECT_FALSE(m_Zone.SpawnAtSpawnPoint(&enemy));
}

class TransferTest : public SquadTest {
 protected:
  void SetUp() override {
    SquadTest::SetUp();
    m_Zone.m_Types.resize(1);
    m_Key.m_Placements = {Place(0, 0, 0), Place(1, 0, 0), Place(2, 0, 0)};
    m_Source = m_Squad;
    m_Destination = MakeSquad();
    m_Zone.m_Squads = {m_Source, m_Destination};
    for (int i = 0; i < 3; ++i) AddToPool(0);
    for (int i = 0; i < 3; ++i) {
      ASSERT_NE(m_Source->SpawnMember(0), nullptr);
      // SpawnMember links the enemy but does not count it as present, so the test does it. A
      // source of 3 can then be seen to fall to 1 when 2 leave.
      CKGrpSquad::AddCounter(&m_Source->m_Counters[0].m_i8Present, 1);
    }
    // Takes all three placements of the shared key, so that a transfer can be seen to free them.
    m_Source->AssignAllMembers();
    Activate();
  }
  // Counts by walking the member list and not by the counters, so the tests can hold one against
  // the other.
  std::int32_t Members(CKGrpSquad* squad) {
    std::int32_t n = 0;
    for (CKHook* h = squad->m_pMembers; h; h = h->m_pNextHook) ++n;
    return n;
  }
  CKGrpSquad* m_Source = nullptr;
  CKGrpSquad* m_Destination = nullptr;
};

TEST_F(TransferTest, KindZeroWithSourceAndDestination) {
  // The destination misses 3; the rule's maximum is 2.
  m_Zone.m_TransferRules = {CKFightZoneTransferRule{0, 0, 2, m_Source, m_Destination}};
  // Ordering only reserves: it takes the smaller of 3 missing and 2 allowed, adds a transfer and
  // books -2 and +2 as in transfer. No member has changed squads yet.
  m_Zone.OrderTransfer(0);
  ASSERT_EQ(m_Zone.m_Transfers.size(), 1u);
  EXPECT_EQ(m_Zone.m_Transfers[0].m_u8Count, 2);
  EXPECT_EQ(m_Source->m_Counters[0].m_i8InTransfer, -2);
  EXPECT_EQ(m_Destination->m_Counters[0].m_i8InTransfer, 2);
  // Carries the reservation out: 3 - 2 members stay present in the source, 0 + 2 arrive in the
  // destination, and both in-transfer counters return to 0.
  m_Zone.RunTransfers();
  EXPECT_TRUE(m_Zone.m_Transfers.empty());
  EXPECT_EQ(Members(m_Source), 1);
  EXPECT_EQ(Members(m_Destination), 2);
  EXPECT_EQ(m_Source->m_Counters[0].m_i8Present, 1);
  EXPECT_EQ(m_Source->m_Counters[0].m_i8InTransfer, 0);
  EXPECT_EQ(m_Destination->m_Counters[0].m_i8Present, 2);
  EXPECT_EQ(m_Destination->m_Counters[0].m_i8InTransfer, 0);
  // Both squads use m_Key, so its marks cover them together. One mark left of three means that the
  // two moved members gave up their places and have not been given new ones yet.
  std::int32_t taken = 0;
  for (auto& p : m_Key.m_Placements) taken += p.m_u8Taken;
  EXPECT_EQ(taken, 1) << "the moved members' placements are freed";
  for (CKHook* h = m_Destination->m_pMembers; h; h = h->m_pNextHook)
    EXPECT_EQ(static_cast<CKHkEnemy*>(h)->m_pSquad, m_Destination);
}

TEST_F(TransferTest, KindZeroWithSourceOnly) {
  // With no destination named, the zone looks for a squad that has places to fill. Three members
  // can leave and three places are missing, so 3 go although the rule would allow 5.
  m_Zone.m_TransferRules = {CKFightZoneTransferRule{0, 0, 5, m_Source, nullptr}};
  m_Zone.OrderTransfer(0);
  ASSERT_EQ(m_Zone.m_Transfers.size(), 1u) << "single reservations to the same squad grow one node";
  EXPECT_EQ(m_Zone.m_Transfers[0].m_u8Count, 3);
  EXPECT_EQ(m_Zone.m_Transfers[0].m_pDestination, m_Destination);
}

TEST_F(TransferTest, KindZeroWithDestinationOnly) {
  m_Zone.m_TransferRules = {CKFightZoneTransferRule{0, 0, 1, nullptr, m_Destination}};
  m_Zone.OrderTransfer(0);
  ASSERT_EQ(m_Zone.m_Transfers.size(), 1u);
  EXPECT_EQ(m_Zone.m_Transfers[0].m_u8Count, 1) << "the maximum";
  EXPECT_EQ(m_Zone.m_Transfers[0].m_pSource, m_Source);
  m_Zone.RunTransfers();
  EXPECT_EQ(Members(m_Destination), 1);
}

TEST_F(TransferTest, KindOneMovesEveryTypeWithoutMaximum) {
  // Kind 1 reads neither the type nor the maximum: type 9 does not exist in this zone and the
  // maximum is 0, and still all three members move.
  m_Zone.m_TransferRules = {CKFightZoneTransferRule{1, 9, 0, m_Source, m_Destination}};
  m_Zone.OrderTransfer(0);
  m_Zone.RunTransfers();
  EXPECT_EQ(Members(m_Source), 0);
  EXPECT_EQ(Members(m_Destination), 3);
  m_Zone.OrderTransfer(4);  // past the rules: ignored
  EXPECT_TRUE(m_Zone.m_Transfers.empty());
}

TEST_F(SquadTest, KilledAndLostMembersLeave) {
  m_Key.m_Placements = {Place(0, 0, 0), Place(1, 0, 0)};
  m_Zone.m_Types[0].m_i16ReleaseLimit = 2;
  AddToPool(0);
  AddToPool(0);
  Activate();
  m_Squad->SpawnAll();
  ASSERT_EQ(m_Squad->m_Counters[0].m_i8Present, 2);
  ASSERT_EQ(m_Zone.m_Types[0].m_u16Released, 2);
  auto* killed = static_cast<TestEnemy*>(m_Squad->m_pMembers);
  auto* lost = static_cast<TestEnemy*>(killed->m_pNextHook);
  // Stopped together with doomed makes a kill, stopped alone a loss. Both leave the squad, but
  // only the kill is reported and stays counted against the release limit.
  killed->m_u32LifeFlags |= CKHkEnemy::kLifeStopped | CKHkEnemy::kLifeDoomed;
  lost->m_u32LifeFlags |= CKHkEnemy::kLifeStopped;
  // The first pass settles the accounts: one kill fired, the lost member's release given back (2
  // to 1) and the present count at 0. The enemies stay linked until the next pass, which returns
  // them to the pool without firing again.
  m_Squad->ProcessDepartures();
  EXPECT_EQ(m_Squad->m_MemberKilled.GetFireCount(), 1u) << "only the killed one";
  EXPECT_EQ(m_Zone.m_MemberKilled.GetFireCount(), 1u);
  EXPECT_EQ(m_Zone.m_Types[0].m_u16Released, 1) << "the lost one may come again";
  EXPECT_EQ(m_Squad->m_Counters[0].m_i8Present, 0);
  EXPECT_EQ(m_Pools[0].CountIdle(), 0u) << "they leave one frame later";
  m_Squad->ProcessDepartures();
  EXPECT_EQ(m_Squad->m_MemberKilled.GetFireCount(), 1u);
  EXPECT_EQ(m_Squad->m_pMembers, nullptr);
  EXPECT_EQ(m_Pools[0].CountIdle(), 2u);
  EXPECT_EQ(killed->m_u32Released, 1u);
  EXPECT_EQ(killed->m_pSquad, nullptr);
  EXPECT_FALSE(m_Zone.IsCleared()) << "one release of the type is left";
}

TEST_F(SquadTest, ZoneWakesFillsAndIsClearedWithOneEndedFiring) {
  m_Key.m_Placements = {Place(-1, 0, 0), Place(1, 0, 0)};
  m_Zone.m_Types.resize(1);
  m_Zone.m_Types[0].m_i16ReleaseLimit = 2;
  AddToPool(0);
  AddToPool(0);
  // A delay of 3600 never refills, so the two killed below are not replaced.
  m_Squad->m_RefillLists = {{CKSquadRefillRule{2, 0, {3600.0f}}}};
  m_Squad->m_Steps[0].m_i8RefillList = 0;
  m_Squad->m_u32Flags |= kLifeAsleep;
  // Without a hero team the hero stands at the origin: inside this box, bounds included.
  m_Zone.m_Activation.m_vMin = CKVector3{-1.0f, 0.0f, -1.0f};
  m_Zone.m_Activation.m_vMax = CKVector3{1.0f, 0.0f, 1.0f};
  m_Zone.m_u8AutoArm = 1;
  m_Zone.Update(nullptr);
  ASSERT_TRUE(m_Zone.IsActive());
  EXPECT_TRUE(m_Zone.IsArmed());
  EXPECT_EQ(m_Zone.m_HeroEntered.GetFireCount(), 1u);
  EXPECT_EQ(m_Zone.m_Activated.GetFireCount(), 1u);
  EXPECT_EQ(m_Squad->m_u32Flags & kLifeAsleep, 0u) << "the zone wakes its squads";
  EXPECT_EQ(m_Squad->m_Counters[0].m_i8Present, 2);
  EXPECT_EQ(m_Zone.m_Types[0].m_u16Released, 2);
  for (auto& e : m_Enemies) {
    EXPECT_EQ(e->m_u32Placed, 1u);
    EXPECT_EQ(e->m_pSquad, m_Squad);
    EXPECT_TRUE(e->IsInPlay());
  }
  EXPECT_FALSE(m_Zone.IsCleared()) << "its members are still there";
  for (auto& e : m_Enemies) e->m_u32LifeFlags |= CKHkEnemy::kLifeStopped | CKHkEnemy::kLifeDoomed;
  // Two updates are needed: the first reports the kills, the second unlinks the members. Only then
  // are the squad empty and the limit of 2 used up, and the zone's next update can end the fight
  // and put it to sleep.
  m_Squad->Update(nullptr);
  m_Squad->Update(nullptr);
  EXPECT_EQ(m_Zone.m_MemberKilled.GetFireCount(), 2u);
  m_Zone.Update(nullptr);
  EXPECT_EQ(m_Zone.m_Ended.GetFireCount(), 1u) << "once: the sleep's deactivation reports no second end";
  EXPECT_FALSE(m_Zone.IsActive());
  EXPECT_NE(m_Zone.m_u32Flags & kLifeAsleep, 0u);
  EXPECT_EQ(m_Pools[0].CountIdle(), 2u);
}

// A fight that is only switched off, its enemies unbeaten, reports no end: its ended list is the
// "cleared" the level's logic listens to.
TEST_F(SquadTest, AZoneSwitchedOffReportsNoEnd) {
  m_Zone.m_Types.resize(1);
  // With a limit of 2 and empty pools nothing is released, so the type is not exhausted and the
  // zone does not count as cleared in any of the cases.
  m_Zone.m_Types[0].m_i16ReleaseLimit = 2;
  std::uint8_t on = 1;
  const CKFightZoneBox around{CKVector3{1.0f, 1.0f, 1.0f}, CKVector3{-1.0f, -1.0f, -1.0f}};
  const CKFightZoneBox far{CKVector3{11.0f, 1.0f, 11.0f}, CKVector3{9.0f, -1.0f, 9.0f}};
  struct Case {
    const char* name;
    void (*off)(CKGrpFightZone&, const CKFightZoneBox&);
  };
  const Case cases[] = {
      {"0xD0D off",
       [](CKGrpFightZone& z, const CKFightZoneBox&) {
         std::uint8_t off = 0;
         z.HandleMessage(0xD0D, &off);
       }},
      {"0xD0E", [](CKGrpFightZone& z, const CKFightZoneBox&) { z.HandleMessage(0xD0E, nullptr); }},
      {"the hero leaves the box",
       [](CKGrpFightZone& z, const CKFightZoneBox& b) {
         // The hero cannot move here, so the box is moved away from it. It stays there afterwards,
         // which is why the loop sets `around` again before each start.
         z.m_Activation = b;
         z.Update(nullptr);
       }},
      {"sleep", [](CKGrpFightZone& z, const CKFightZoneBox&) { z.Sleep(); }},
  };
  std::uint32_t started = 0;
  for (const Case& c : cases) {
    m_Zone.m_Activation = around;  // the hero (at the origin without a team) inside
    m_Zone.HandleMessage(0xD0D, &on);
    ASSERT_TRUE(m_Zone.IsActive()) << c.name;
    EXPECT_EQ(m_Zone.m_Activated.GetFireCount(), ++started) << c.name;
    c.off(m_Zone, far);
    EXPECT_FALSE(m_Zone.IsActive()) << c.name;
    EXPECT_EQ(m_Zone.m_Ended.GetFireCount(), 0u) << c.name;
  }
}

TEST_F(SquadTest, TheSectorsAnnouncementsNeitherStartNorEndTheFight) {
  m_Zone.m_u32Owner = 2;
  m_Zone.m_u32Flags |= kLifeOwnerOff;
  m_Zone.OnOwnerActivated(2);
  EXPECT_EQ(m_Zone.m_u32Flags & kLifeOwnerOff, 0u);
  EXPECT_FALSE(m_Zone.IsActive());
  EXPECT_EQ(m_Zone.m_Activated.GetFireCount(), 0u) << "no fight starts with the sector";
  Activate();
  // The zone only keeps the bit in step with its owner, sector 2. The active flag set above must
  // not turn this announcement into an end of the fight.
  m_Zone.OnOwnerDeactivated(2);
  EXPECT_NE(m_Zone.m_u32Flags & kLifeOwnerOff, 0u);
  EXPECT_EQ(m_Zone.m_Ended.GetFireCount(), 0u) << "the root's sleep ends a running fight, not the owner bit";
  m_Zone.OnOwnerActivated(3);
  EXPECT_NE(m_Zone.m_u32Flags & kLifeOwnerOff, 0u) << "another sector's announcement";
}

TEST_F(SquadTest, ZoneMessagesClampTheIntensity) {
  // Valid levels run from 0 to the count less one. With a count of 0 that bound would wrap to the
  // largest unsigned value, so no level is a case of its own; with a count of 3 the requested 3 is
  // held at 2.
  m_Zone.m_u32LevelCount = 0;
  std::uint32_t n = 3;
  EXPECT_EQ(m_Zone.HandleMessage(0xD08, &n), 0);
  EXPECT_EQ(m_Zone.GetIntensityLevel(), 0u) << "no level: stays at 0";
  EXPECT_EQ(m_Zone.HandleMessage(0xD0C, nullptr), 0);
  EXPECT_EQ(m_Zone.GetIntensityLevel(), 0u);
  m_Zone.m_u32LevelCount = 3;
  EXPECT_EQ(m_Zone.HandleMessage(0xD08, &n), 0);
  EXPECT_EQ(m_Zone.GetIntensityLevel(), 2u);
  n = 1;
  m_Zone.HandleMessage(0xD09, &n);
  EXPECT_EQ(m_Zone.GetIntensityLevel(), 1u);
}

}  // namespace
