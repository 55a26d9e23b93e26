// The projectile service and the projectile type base: the pool contract, the
// per-frame walk, the stop, the launch slots, the accessor and the records;
// and the screen coins' stand-in type.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/game/saving_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/enemies/projectile.h"
#include "game/enemies/srv_projectiles.h"
#include "tests/support/byte_stream.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

namespace {

// Projectiles named by letter that end after a set number of steps; every
// call the service makes is written to the trace as "<call> <letter>".
class TraceType : public CKProjectileType {
 public:
  struct Entry {
    char m_cName = '?';
    std::int32_t m_i32StepsLeft = 0;
    CKObject* m_pShooter = nullptr;
    bool m_bOriented = false;
    float m_fSpeed = 0.0f;
  };
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 76; }
  void DeletingDestructor(std::uint32_t) override {}

  // A record head and a pool of the given size.
  void Build(std::uint8_t poolSize) {
    m_u8PoolSize = poolSize;
    ASSERT_TRUE(AllocatePool(sizeof(Entry)));
  }
  // Names the next launch's projectile and its life in steps.
  void Next(char name, std::int32_t steps) {
    m_cNext = name;
    m_i32NextSteps = steps;
  }
  const Entry& At(std::uint8_t index) const { return *EntryAt<Entry>(index); }

  void Step(std::uint8_t i, float dt) override {
    (void)dt;
    Note("step", i);
    --EntryAt<Entry>(i)->m_i32StepsLeft;
  }
  void ProcessContacts(std::uint8_t i) override { Note("contacts", i); }
  void Collide(std::uint8_t i, float) override { Note("collide", i); }
  void UpdateNode(std::uint8_t i, float) override { Note("node", i); }
  std::uint8_t IsFinished(std::uint8_t i) override {
    Note("finished?", i);
    return EntryAt<Entry>(i)->m_i32StepsLeft <= 0 ? 1 : 0;
  }
  void Release(std::uint8_t i) override {
    Note("release", i);
    Remove(i);
  }
  bool Launch(const CKVector3&, const CKVector3&, float speed, CKObject* shooter,
              const CKMatrix* orientation) override {
    Entry* entry = static_cast<Entry*>(TakeFreeEntry());
    if (entry == nullptr) return false;
    *entry = Entry{m_cNext, m_i32NextSteps, shooter, orientation != nullptr, speed};
    CountLaunch();
    return true;
  }
  bool LaunchAt(const CKVector3&, const CKVector3&, float, CKObject*, void*, void*) override { return false; }

  std::vector<std::string> m_Trace;

 private:
  void Note(const char* call, std::uint8_t i) { m_Trace.push_back(std::string(call) + " " + At(i).m_cName); }
  char m_cNext = '?';
  std::int32_t m_i32NextSteps = 1;
};

class ModeClock : public CKClock {
 public:
  ModeClock(std::uint32_t mode, float step) {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_afStep[0] = step;
    m_fLastTime = -1.0f;
    m_u32Mode = mode;
    m_u32SavedMode = 0;
  }
  float GetTime() override { return 0.0f; }
};

const CKVector3 kOrigin{0.0f, 0.0f, 0.0f};
const CKVector3 kUp{0.0f, 1.0f, 0.0f};

struct Projectiles : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pService = new CKSrvProjectiles();
  }
  void TearDown() override { delete m_pService; }
  // Loads the service's list naming `types` (references through the list).
  std::int32_t LoadList(const std::vector<CKBase*>& types, std::int32_t dropTail = 0) {
    playcore_test::ListRefs refs;
    kwn::KwnBytes record;
    record.U8(static_cast<std::uint8_t>(types.size()));
    for (CKBase* type : types) record.Ref(type != nullptr ? refs.Name(type) : kKwnNullRef);
    kwn::Bytes bytes = record.Take();
    bytes.resize(bytes.size() - static_cast<std::size_t>(dropTail));
    playcore_test::ByteStream stream;
    EXPECT_TRUE(stream.Open(bytes, &refs));
    return m_pService->Load(&stream.m_Stream, 0);
  }
  void Launch(TraceType& type, char name, std::int32_t steps) {
    type.Next(name, steps);
    ASSERT_TRUE(type.Launch(kOrigin, kUp, 1.0f, nullptr, nullptr)) << name;
  }

  CKSrvProjectiles* m_pService = nullptr;
};

TEST_F(Projectiles, TheServiceIsTheDirectorysAndUpdatesAtKey200) {
  EXPECT_EQ(g_pYellowPages->m_pSrvProjectiles, m_pService);
  EXPECT_EQ(CKSrvProjectiles::Get(), m_pService);
  EXPECT_EQ(m_pService->m_u32UpdateKey, 200u);
  EXPECT_EQ(CKSrvProjectiles::kTypeId, 833u);
  EXPECT_EQ(CKProjectileType::kTypeId, 4876u);
  EXPECT_EQ(CKProjectileAccessor::kTypeId, 7692u);
  EXPECT_EQ(m_pService->HandleMessage(0x1234, nullptr), 0);
}

// The pool contract: a launch takes slot [active count]; a full pool, and a
// pool of 0, refuse with nothing changed.
TEST_F(Projectiles, LaunchesFillThePoolInOrderAndAFullPoolRefuses) {
  for (const std::uint8_t size : {std::uint8_t{0}, std::uint8_t{2}}) {
    SCOPED_TRACE(size);
    TraceType type;
    type.Build(size);
    for (std::uint8_t i = 0; i < size; ++i) {
      Launch(type, static_cast<char>('a' + i), 1);
      EXPECT_EQ(type.GetActiveCount(), i + 1);
      EXPECT_EQ(type.At(i).m_cName, 'a' + i) << "the new projectile's index is the count before the launch";
    }
    type.Next('z', 1);
    EXPECT_FALSE(type.Launch(kOrigin, kUp, 1.0f, nullptr, nullptr));
    EXPECT_EQ(type.GetActiveCount(), size);
    for (std::uint8_t i = 0; i < size; ++i) EXPECT_NE(type.At(i).m_cName, 'z');
    // With the level's data released, the pool is gone and launches refuse.
    type.ReleaseData();
    EXPECT_EQ(type.GetActiveCount(), 0);
    EXPECT_FALSE(type.Launch(kOrigin, kUp, 1.0f, nullptr, nullptr));
  }
}

// Two projectiles end in one frame: the one the first removal moves into the
// freed index is still handled that frame, through all five calls.
TEST_F(Projectiles, TwoEndingInOneFrameLeaveNoneUnstepped) {
  TraceType type;
  type.Build(4);
  Launch(type, 'a', 1);
  Launch(type, 'b', 1);
  Launch(type, 'c', 3);
  ASSERT_EQ(LoadList({&type}), 1);
  m_pService->StepAll(0.02f);
  const std::vector<std::string> expected = {
      "step a", "contacts a", "collide a", "node a", "finished? a", "release a",
      "step c", "contacts c", "collide c", "node c", "finished? c",
      "step b", "contacts b", "collide b", "node b", "finished? b", "release b"};
  EXPECT_EQ(type.m_Trace, expected);
  ASSERT_EQ(type.GetActiveCount(), 1);
  EXPECT_EQ(type.At(0).m_cName, 'c');
  EXPECT_EQ(type.At(0).m_i32StepsLeft, 2);
  // The freed entries are the next launches' (the removed ones, last removed first).
  Launch(type, 'd', 1);
  EXPECT_EQ(type.At(1).m_cName, 'd');
}

TEST_F(Projectiles, OnlyARunningFrameStepsAndTheTypesGoInListOrder) {
  TraceType first, second;
  first.Build(1);
  second.Build(1);
  Launch(first, 'a', 5);
  Launch(second, 'b', 5);
  ASSERT_EQ(LoadList({&second, &first}), 1);
  for (const std::uint32_t mode : {1u, 2u}) {
    ModeClock paused(mode, 0.02f);
    m_pService->Update(&paused);
  }
  EXPECT_TRUE(first.m_Trace.empty()) << "a paused or stopped frame leaves every projectile";
  EXPECT_EQ(first.At(0).m_i32StepsLeft, 5);
  ModeClock running(0, 0.02f);
  m_pService->Update(&running);
  EXPECT_EQ(first.At(0).m_i32StepsLeft, 4);
  EXPECT_EQ(second.At(0).m_i32StepsLeft, 4);
}

TEST_F(Projectiles, StopRemovesEveryProjectileWithoutEndEffects) {
  TraceType type, empty;
  type.Build(3);
  empty.Build(0);
  Launch(type, 'a', 9);
  Launch(type, 'b', 9);
  Launch(type, 'c', 9);
  ASSERT_EQ(LoadList({&type, &empty}), 1);
  EXPECT_TRUE(m_pService->OnStop());
  EXPECT_EQ(type.GetActiveCount(), 0);
  EXPECT_TRUE(type.m_Trace.empty()) << "no release, no step";
  Launch(type, 'd', 1);
  EXPECT_EQ(type.GetActiveCount(), 1);
}

TEST_F(Projectiles, LaunchExIgnoresItsFifthArgumentAndTheBaseRefusesLockedLaunches) {
  TraceType type;
  type.Build(2);
  CKMatrix orientation;
  CKProjectileAccessor shooter, anything;
  type.Next('x', 1);
  ASSERT_TRUE(type.LaunchEx(kOrigin, kUp, 3.0f, &shooter, &anything, &orientation));
  type.Next('y', 1);
  ASSERT_TRUE(type.LaunchEx(kOrigin, kUp, 4.0f, nullptr, nullptr, nullptr));
  EXPECT_EQ(type.At(0).m_pShooter, &shooter);
  EXPECT_TRUE(type.At(0).m_bOriented);
  EXPECT_EQ(type.At(0).m_fSpeed, 3.0f);
  EXPECT_EQ(type.At(1).m_pShooter, nullptr);
  EXPECT_FALSE(type.At(1).m_bOriented);
  CKLockRecord lock;
  EXPECT_FALSE(type.CKProjectileType::LaunchLocked(kOrigin, kUp, 1.0f, nullptr, &lock, nullptr));
  EXPECT_EQ(type.GetActiveCount(), 2);
}

// Bad input: null references and objects of other kinds are left out of the
// list, as is a type named twice; a cut list fails the load.
TEST_F(Projectiles, TheTypeListKeepsOnlyProjectileTypesEachOnce) {
  TraceType a, b;
  a.Build(1);
  b.Build(1);
  CKProjectileAccessor notAType;
  ASSERT_EQ(LoadList({&a, nullptr, &notAType, &b, &a}), 1);
  ASSERT_EQ(m_pService->GetTypeCount(), 2);
  EXPECT_EQ(m_pService->GetType(0), &a);
  EXPECT_EQ(m_pService->GetType(1), &b);
  Launch(a, 'a', 1);
  m_pService->StepAll(0.02f);
  EXPECT_EQ(a.m_Trace.size(), 6u) << "stepped once";
  EXPECT_TRUE(m_pService->OnStop());

  EXPECT_EQ(LoadList({&a, &b}, 2), 0);
  EXPECT_EQ(m_pService->GetTypeCount(), 0);
  EXPECT_EQ(LoadList({}), 1);
  EXPECT_EQ(m_pService->GetTypeCount(), 0);
  m_pService->StepAll(0.02f);
  EXPECT_TRUE(m_pService->OnStop());
  // Other modes read nothing.
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(kwn::KwnBytes().U8(3).Take(), nullptr));
  EXPECT_EQ(m_pService->Load(&stream.m_Stream, 4), 1);
  EXPECT_EQ(stream.m_Stream.Tell(), 0);
}

TEST_F(Projectiles, RecordsReadBack) {
  // The type head: pool size and flags; the count and masks start afresh.
  for (const std::size_t cut : {std::size_t{0}, std::size_t{2}}) {
    TraceType type;
    kwn::KwnBytes record;
    record.U8(7).U32(0x80000005u);
    kwn::Bytes bytes = record.Take();
    bytes.resize(bytes.size() - cut);
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(bytes, nullptr));
    EXPECT_EQ(type.Load(&stream.m_Stream, 0), cut == 0 ? 1 : 0);
    EXPECT_EQ(type.GetPoolSize(), cut == 0 ? 7 : 0);
    EXPECT_EQ(type.GetFlags(), cut == 0 ? 0x80000005u : 0u);
    EXPECT_EQ(type.GetActiveCount(), 0);
    EXPECT_EQ(type.GetGroundProbe().m_Filter.m_u32Include, 1u);
    EXPECT_EQ(type.GetGroundProbe().m_Filter.m_u32Exclude, 0u);
  }
  // The accessor: one reference, given back by OperationA and by the type getter.
  TraceType type;
  CKProjectileAccessor other;
  for (CKObject* named : {static_cast<CKObject*>(&type), static_cast<CKObject*>(&other)}) {
    playcore_test::ListRefs refs;
    kwn::KwnBytes record;
    record.Ref(refs.Name(named));
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(record.Take(), &refs));
    CKProjectileAccessor accessor;
    EXPECT_EQ(accessor.Load(&stream.m_Stream, 0), 1);
    EXPECT_EQ(accessor.OperationA(), named);
    EXPECT_EQ(accessor.GetProjectileType(), named == &type ? &type : nullptr);
    accessor.ReleaseData();
    EXPECT_EQ(accessor.OperationA(), nullptr);
  }
}

// The saving manager's registrations, counted.
class CountingSaver : public CKSavingManager {
 public:
  std::uint32_t RegisterForSave(CKObject* object, std::uint32_t) override {
    m_Registered.push_back(object);
    return 0;
  }
  std::vector<CKObject*> m_Registered;
};

TEST_F(Projectiles, TheAccessorJoinsTheSaveListOnlyInLevelMode) {
  CountingSaver* saver = new CountingSaver();
  CKSavingManager* const before = g_pYellowPages->m_pSavingManager;
  g_pYellowPages->m_pSavingManager = saver;
  CKProjectileAccessor accessor;
  for (const std::uint32_t mode : {1u, 4u}) {
    EXPECT_EQ(accessor.Reset(mode), 1);
    EXPECT_TRUE(saver->m_Registered.empty()) << mode;
  }
  EXPECT_EQ(accessor.Reset(0), 1);
  EXPECT_EQ(saver->m_Registered, std::vector<CKObject*>{&accessor});
  g_pYellowPages->m_pSavingManager = before;
  delete saver;
}

}  // namespace
