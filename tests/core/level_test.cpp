// Levels and sector streaming: the tracked position and the airlocks choose the
// sector, the streaming thread loads it, the next update activates it, and
// leaving the airlock releases it; aborts, the modal wait (request 203), refused
// requests, missing files and lists built from bad references.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <cstring>
#include <thread>
#include <vector>

#include "core/objects/class_registry.h"
#include "core/world/level.h"
#include "core/math/math.h"
#include "core/runtime/request_queue.h"
#include "core/world/sas.h"
#include "core/world/sector.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "core/objects/app_shell.h"
#include "input_logic/trigger_synchro.h"
#include "core/io/stream_memory.h"
#include "input_logic/bind_request.h"
#include "platform/os/system.h"
#include "render/sg_hierarchy.h"
#include "tests/support/loader_fixture.h"

namespace {

// What the sector objects report. Their loads run on the streaming thread.
struct LvCounters {
  std::atomic<int> loads{0};
  std::atomic<int> releases{0};
  std::atomic<int> sectorLoaded{0};
  std::atomic<int> sectorUnloaded{0};
  std::atomic<int> updates{0};
  // The gate: the load numbered gateAt (1-based, counted from the reset) marks
  // `reached` and waits until its condition holds.
  std::atomic<int> gateAt{0};
  std::atomic<int> gateMode{0};  // 1: until the loader's abort flag is set; 2: until `open`
  std::atomic<bool> reached{false};
  std::atomic<bool> open{false};
};
LvCounters& LvCount() {
  static LvCounters counters;
  return counters;
}
std::atomic<int> g_lvModalFrames{0};

// What the threads of a test wait for changes under this mutex and is
// announced on its condition; the time-outs only turn a fault into a failure.
std::mutex g_lvSignalLock;
std::condition_variable g_lvSignal;
template <class Change>
void LvAnnounce(Change change) {
  std::lock_guard<std::mutex> guard(g_lvSignalLock);
  change();
  g_lvSignal.notify_all();
}
template <class Holds>
bool LvAwait(Holds holds, std::chrono::milliseconds limit = std::chrono::seconds(20)) {
  std::unique_lock<std::mutex> guard(g_lvSignalLock);
  return g_lvSignal.wait_for(guard, limit, holds);
}

// Record: u32 value, the next object of the update list.
class LvThing : public CKSectorObject {
  K_CLASS(LvThing, CKSectorObject, kFamilyLogic, 170)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    (void)mode;
    stream->ReadValue(&m_u32Value);
    stream->ReadObjectRef(&m_pNextSectorObject);
    LvCounters& c = LvCount();
    const int ordinal = ++c.loads;
    if (ordinal == c.gateAt.load()) {
      LvAnnounce([&] { c.reached = true; });
      // Mode 2 waits for the test's word; the abort flag of mode 1 has no
      // event of its own, so that wait looks again every millisecond.
      if (c.gateMode == 1) {
        for (int spins = 0; spins < 20000 && !g_pYellowPages->m_pLoadingManager->IsAbortSet(); ++spins)
          LvAwait([] { return false; }, std::chrono::milliseconds(1));
      } else if (c.gateMode == 2) {
        LvAwait([&] { return c.open.load(); });
      }
    }
    return 1;
  }
  void ReleaseData() override { ++LvCount().releases; }
  void OnSectorLoaded(std::uint32_t) override { ++LvCount().sectorLoaded; }
  void OnSectorUnloaded(std::uint32_t) override { ++LvCount().sectorUnloaded; }
  void Update(CKClock*) override { ++LvCount().updates; }
  std::uint32_t m_u32Value = 0;
};

// A sector's scene root (its record is empty: only the hanging is looked at).
class LvRoot : public CSGLeaf {
  K_CLASS(LvRoot, CSGLeaf, kFamilySceneNode, 150)
 public:
  std::int32_t Load(CKStream*, std::uint32_t) override { return 1; }
  std::int32_t AfterLoad(std::uint32_t) override { return 1; }
};

class LvTracker : public CKGameManager {
  K_CLASS(LvTracker, CKGameManager, kFamilyLogic, 338)
 public:
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_Position; }
  CKVector3 m_Position{-50.0f, 0.0f, 0.0f};
};

bool LvCountModalFrame() {
  LvAnnounce([] { ++g_lvModalFrames; });
  return true;
}

void LvOpenGate() {
  LvAnnounce([] { LvCount().open = true; });
}

constexpr std::uint32_t kLvSector = 4, kLvLevel = 5, kLvSas = 17, kLvThing = 170, kLvRoot = 150;

KwnObjectRef LvRef(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

kwn::Bytes LvSectorRecord(std::uint16_t number, const std::vector<KwnObjectRef>& airlocks, KwnObjectRef root,
                          KwnObjectRef updateList) {
  kwn::KwnBytes out;
  out.U32(0).U32(0).Ref(root).U16(number).U16(2 | 1);  // the stored active bit is dropped
  out.U32(static_cast<std::uint32_t>(airlocks.size()));
  for (const KwnObjectRef airlock : airlocks) out.Ref(airlock);
  out.NullRef().NullRef().Ref(updateList);
  for (int i = 0; i < 6; ++i) out.F32(0.0f);
  out.NullRef();
  return out.Take();
}

kwn::Bytes LvLevelRecord(const std::vector<KwnObjectRef>& sectors, std::uint8_t base) {
  kwn::KwnBytes out;
  out.NullRef().U32(static_cast<std::uint32_t>(sectors.size()));
  for (const KwnObjectRef sector : sectors) out.Ref(sector);
  out.U32(0).U8(base).U32(0).Id(kwn::MakeId(0x1E7E1, 3));
  return out.Take();
}

// Sector a on the negative side of x (up to 0), sector b from x = 10.
kwn::Bytes LvAirlockRecord(std::uint32_t a, std::uint32_t b, float aMin = -100, float aMax = 0, float bMin = 10,
                           float bMax = 100) {
  kwn::KwnBytes out;
  out.U32(a).U32(b);
  out.F32(aMax).F32(10).F32(10).F32(aMin).F32(-10).F32(-10);
  out.F32(bMax).F32(10).F32(10).F32(bMin).F32(-10).F32(-10);
  return out.Take();
}

kwn::Bytes LvThingRecord(std::uint32_t value, KwnObjectRef next) {
  return kwn::KwnBytes().U32(value).Ref(next).Take();
}

struct LevelStreaming : ldtest::LoaderFixture {
  void SetUp() override {
    LoaderFixture::SetUp();
    ASSERT_EQ(InitThreadSupport(), 1);
    RegisterClass<LvThing>(1, "LvThing");
    RegisterClass<LvRoot>(1, "LvRoot");
    LvCounters& c = LvCount();
    c.loads = c.releases = c.sectorLoaded = c.sectorUnloaded = c.updates = 0;
    c.gateAt = 0;
    c.gateMode = 0;
    c.reached = false;
    c.open = false;
    g_lvModalFrames = 0;
    m_pLevel = CreateObjectAs<CKLevel>();
    ASSERT_NE(m_pLevel, nullptr);
    g_pYellowPages->m_pLevel = m_pLevel;
    m_pQueue = new CKRequestQueue();
    m_pQueue->m_bEnabled = 1;
    m_pQueue->m_bAllowFilePrompts = 1;
    g_pYellowPages->m_pRequestQueue = m_pQueue;
    m_pTracker = new LvTracker();
    g_pYellowPages->m_pGameManager = m_pTracker;
    g_pYellowPages->m_pSceneRoot = &m_Renderer;
  }
  void TearDown() override {
    SetModalFrameFunction(nullptr);
    m_pLoader->UnloadLevel();
    g_pYellowPages->m_pSceneRoot = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    delete m_pTracker;
    DestroyObject(m_pLevel);
    g_pYellowPages->m_pLevel = nullptr;
    g_pYellowPages->m_pRequestQueue = nullptr;
    delete m_pQueue;
    ShutdownThreadSupport();  // the streaming threads have ended: their records go
    LoaderFixture::TearDown();
  }

  // Level 3: sectors 0, 1 and 2; an airlock between 0 and 2, and one naming
  // sector 7 around x = 200 (listed first in sector 0, so tested last); sector
  // 2 (file STR03_02) holds three things chained 0 -> 1 -> 2 and its scene
  // root; sector 1 has no file.
  void WriteLevelThree() {
    kwn::LevelFile level;
    const KwnObjectRef good = LvRef(kFamilyLogic, kLvSas, 0), bad = LvRef(kFamilyLogic, kLvSas, 1);
    level.Class(kFamilySceneNode, kLvRoot) = kwn::Created(2, 2);
    level.Class(kFamilyLogic, kLvSector) = kwn::Created(
        3, 3,
        {LvSectorRecord(0, {bad, good}, LvRef(kFamilySceneNode, kLvRoot, 0), kKwnNullRef),
         LvSectorRecord(1, {}, kKwnNullRef, kKwnNullRef),
         LvSectorRecord(2, {good}, LvRef(kFamilySceneNode, kLvRoot, 1), LvRef(kFamilyLogic, kLvThing, 0))});
    level.Class(kFamilyLogic, kLvLevel) = kwn::Fetched(
        1, {LvLevelRecord({LvRef(kFamilyLogic, kLvSector, 0), LvRef(kFamilyLogic, kLvSector, 1),
                           LvRef(kFamilyLogic, kLvSector, 2)},
                          1)});
    level.Class(kFamilyLogic, kLvSas) =
        kwn::Created(2, 2, {LvAirlockRecord(0, 2), LvAirlockRecord(7, 7, 190, 210, 190, 210)});
    kwn::ClassEntry& things = level.Class(kFamilyLogic, kLvThing);
    things = kwn::Created(3, 0);
    things.m_u16SectorInstances = 3;
    things.m_SectorData = {LvThingRecord(10, LvRef(kFamilyLogic, kLvThing, 1)),
                           LvThingRecord(11, LvRef(kFamilyLogic, kLvThing, 2)), LvThingRecord(12, kKwnNullRef)};
    WriteData("LVL003/LVL03.KWN", level.Build());
    WriteData("LVL003/STR03_02.KWN", level.BuildSector());
    ASSERT_EQ(m_pLoader->ImportKLevel(3), 1);
    ASSERT_EQ(m_pLevel->GetSectorCount(), 3);
  }

  void MoveTo(float x) { m_pTracker->m_Position.x = x; }
  // Bounded waits, so that a fault fails the test instead of hanging it. The
  // streaming thread is joined: everything its finish did is seen here.
  void WaitStreamed() {
    ASSERT_TRUE(m_pLoader->WaitForStreamingThread(20000)) << "the streamed load never finished";
  }
  void WaitGate() {
    ASSERT_TRUE(LvAwait([] { return LvCount().reached.load(); }))
        << "the streaming thread never reached the gated load";
  }
  CKSector* Sector(std::int32_t s) { return m_pLevel->GetSector(s); }

  CKLevel* m_pLevel = nullptr;
  CKRequestQueue* m_pQueue = nullptr;
  LvTracker* m_pTracker = nullptr;
  CSGBranch m_Renderer;
};

TEST_F(LevelStreaming, SectorStreamsInThroughTheAirlockActivatesNextFrameAndLeavesAgain) {
  WriteLevelThree();
  m_pLevel->StartAtSector(-2);  // the default sector is 0: nothing is streamed
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(0)->IsActive());
  EXPECT_EQ(Sector(0)->m_u16Flags & kSectorStartPending, 0) << "activation clears the start bit";
  EXPECT_EQ(g_pYellowPages->m_pSector0Root, Sector(0)->GetSceneRoot());
  // With no streamed sector the present sectors are sector 0 and then none.
  EXPECT_EQ(m_pLevel->NextActiveSector(nullptr), Sector(0));
  EXPECT_EQ(m_pLevel->NextActiveSector(Sector(0)), nullptr);

  // An airlock naming a sector outside the level is passed over.
  MoveTo(200);
  m_pLevel->Update(nullptr);
  EXPECT_FALSE(m_pLoader->IsStreaming());
  EXPECT_EQ(m_pLevel->GetRequestedSector(), CKLevel::kNoSector);

  CKBindRequest active;
  active.m_u32ConditionId = CKSector::kConditionActive;
  ASSERT_EQ(Sector(2)->BindCondition(&active, 0), 0);
  EXPECT_FALSE(active.Evaluate());

  // The load is held at its first object, so that the request is read while
  // it is in flight: the finish clears it.
  LvCount().gateAt = 1;
  LvCount().gateMode = 2;
  MoveTo(50);
  m_pLevel->Update(nullptr);
  WaitGate();
  EXPECT_EQ(m_pLevel->GetRequestedSector(), 2);
  LvOpenGate();
  WaitStreamed();
  EXPECT_EQ(m_pLevel->GetRequestedSector(), CKLevel::kNoSector);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 2);
  EXPECT_TRUE(m_pLevel->IsCompletionPending());
  EXPECT_EQ(m_pLevel->GetLoadingSector(), CKLevel::kNoSector);
  EXPECT_EQ(m_pLoader->GetSectorState(2), kSectorLoaded);
  EXPECT_EQ(LvCount().loads, 3);
  EXPECT_FALSE(Sector(2)->IsActive()) << "the main thread activates it on its next update";
  auto* root = static_cast<LvRoot*>(Sector(2)->GetSceneRoot());
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->GetParent(), nullptr);

  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(2)->IsActive());
  EXPECT_TRUE(active.Evaluate());
  EXPECT_EQ(root->GetParent(), &m_Renderer);
  EXPECT_EQ(LvCount().sectorLoaded, 3) << "each object of the update list hears of its sector once";
  EXPECT_EQ(LvCount().updates, 3);
  EXPECT_EQ(Sector(2)->GetActivatedEvents().GetFireCount(), 1u);
  EXPECT_EQ(Sector(2)->GetLoadRequestedEvents().GetFireCount(), 1u);
  EXPECT_EQ(m_pLevel->NextActiveSector(nullptr), Sector(2));
  EXPECT_EQ(m_pLevel->NextActiveSector(Sector(2)), Sector(0));
  EXPECT_EQ(m_pLevel->NextActiveSector(Sector(0)), nullptr);

  m_pLevel->Update(nullptr);
  EXPECT_EQ(LvCount().updates, 6);
  EXPECT_FALSE(m_pLoader->IsStreaming()) << "staying in the airlock asks for nothing new";

  MoveTo(-50);
  m_pLevel->Update(nullptr);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
  EXPECT_FALSE(Sector(2)->IsActive());
  EXPECT_FALSE(active.Evaluate());
  EXPECT_EQ(root->GetParent(), nullptr);
  EXPECT_EQ(m_Renderer.GetFirstChild(), nullptr);
  EXPECT_EQ(LvCount().sectorUnloaded, 3);
  EXPECT_EQ(LvCount().releases, 3);
  EXPECT_EQ(m_pLoader->GetSectorState(2), kSectorAbsent);
  EXPECT_TRUE(Sector(0)->IsActive()) << "sector 0 is never released by streaming";

  // A second pass streams it in again.
  MoveTo(50);
  m_pLevel->Update(nullptr);
  WaitStreamed();
  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(2)->IsActive());
}

// On the frame clock the streamed read lands at the request, however slowly the streaming thread
// runs: the sector is current when the update that asked for it goes on, and active on the next.
TEST_F(LevelStreaming, OnTheFrameClockASlowSectorReadLandsAtTheRequest) {
  struct Slow {
    Slow() {
      os::SetFrameClockForTest(16);
      CKLoadingManager::SetStreamDelayForTest(200);
    }
    ~Slow() {
      CKLoadingManager::SetStreamDelayForTest(0);
      os::SetFrameClockForTest(0);
    }
  } slow;
  WriteLevelThree();
  m_pLevel->StartAtSector(-2);
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);
  MoveTo(50);
  m_pLevel->Update(nullptr);
  EXPECT_FALSE(m_pLoader->IsStreaming());
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 2);
  EXPECT_EQ(m_pLevel->GetLoadingSector(), CKLevel::kNoSector);
  EXPECT_TRUE(m_pLevel->IsCompletionPending());
  EXPECT_FALSE(Sector(2)->IsActive());
  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(2)->IsActive());
}

TEST_F(LevelStreaming, AbortAfterSomeObjectsReleasesExactlyThose) {
  WriteLevelThree();
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);
  LvCount().gateAt = 2;
  LvCount().gateMode = 1;  // the second load waits for the abort
  MoveTo(50);
  m_pLevel->Update(nullptr);
  WaitGate();
  // Targeting another sector releases the one in flight: abort, then the modal
  // wait (request 203) until the streaming thread has finished; then sector 1
  // is asked for (its file is missing).
  m_pLevel->SetTargetSector(1, 0);
  WaitStreamed();
  EXPECT_EQ(LvCount().loads, 2);
  EXPECT_EQ(LvCount().releases, 2);
  EXPECT_EQ(m_pLoader->GetSectorState(2), kSectorAbsent);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
  EXPECT_EQ(m_pLevel->GetLoadingSector(), CKLevel::kNoSector);
  EXPECT_EQ(m_pLevel->GetUnloadingSector(), CKLevel::kNoSector);
  EXPECT_FALSE(m_pLoader->IsAbortSet());
  EXPECT_EQ(m_pQueue->GetPendingCount(), 0u);

  // The sector can be streamed afterwards (held at its first object while the
  // request is read: the streaming thread's finish clears it).
  LvCount().reached = false;
  LvCount().gateAt = 3;
  LvCount().gateMode = 2;
  m_pLevel->Update(nullptr);
  WaitGate();
  EXPECT_EQ(m_pLevel->GetRequestedSector(), 2);
  LvOpenGate();
  WaitStreamed();
  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(2)->IsActive());
  EXPECT_EQ(LvCount().loads, 5);
}

TEST_F(LevelStreaming, SwitchToSectorWaitsModallyUntilTheSectorIsCurrent) {
  WriteLevelThree();
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);
  SetModalFrameFunction(&LvCountModalFrame);
  LvCount().gateAt = 1;
  LvCount().gateMode = 2;
  MoveTo(50);
  // The first load waits for a modal frame, so the wait is seen to be modal.
  std::thread opener([] {
    LvAwait([] { return g_lvModalFrames.load() != 0; });
    LvOpenGate();
  });
  EXPECT_EQ(m_pLevel->SwitchToSector(2), 1);
  opener.join();
  EXPECT_GE(g_lvModalFrames.load(), 1);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 2);
  EXPECT_EQ(m_pQueue->GetPendingCount(), 0u);
  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(2)->IsActive());

  // A sector whose file is missing ends the wait without it: the player stays.
  g_lvModalFrames = 0;
  m_pLevel->SwitchToSector(1);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
  EXPECT_EQ(m_pLoader->GetSectorState(1), kSectorAbsent);
  EXPECT_EQ(m_pLevel->GetLoadingSector(), CKLevel::kNoSector);
  EXPECT_EQ(m_pQueue->GetPendingCount(), 0u);

  // Messages 0x1200 and 0x1201 reach the level; others are not handled.
  EXPECT_EQ(Sector(2)->HandleMessage(CKSector::kMsgSwitchTo, nullptr), 0);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 2);
  EXPECT_EQ(Sector(2)->HandleMessage(0x1202, nullptr), 1);
}

TEST_F(LevelStreaming, OneSectorLoadsAtATimeAndMissingFilesLeaveThePlayerInSectorZero) {
  char name[64];
  ASSERT_TRUE(CKLoadingManager::FormatSectorName(name, sizeof name, 3, 2));
  EXPECT_STREQ(name, "LVL003\\STR03_02.KWN");
  WriteLevelThree();
  EXPECT_EQ(m_pLevel->GetSectorFileBase(), 1);
  EXPECT_EQ(m_pLevel->LoaderIndexOf(2), 2u);
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);

  LvCount().gateAt = 1;
  LvCount().gateMode = 2;
  m_pLevel->SetTargetSector(2, 0);
  WaitGate();
  EXPECT_FALSE(m_pLoader->RequestSector(1, false, m_pLevel, &CKLevel::OnSectorFileLoaded))
      << "a second sector is refused while one loads";
  EXPECT_FALSE(m_pLoader->RequestSector(CKLoadingManager::kSectorCount, true, m_pLevel, &CKLevel::OnSectorFileLoaded));
  // The airlocks answer nothing new while the load is in flight: nothing changes.
  MoveTo(-50);
  m_pLevel->UpdateTarget(&m_pTracker->m_Position.x);
  EXPECT_EQ(m_pLevel->GetLoadingSector(), 2);
  EXPECT_EQ(m_pLevel->GetRequestedSector(), 2);
  LvOpenGate();
  WaitStreamed();
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 2);
  m_pLevel->Update(nullptr);  // activates 2, and the position (sector 0's side) releases it at once
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
  EXPECT_EQ(LvCount().releases, 3);

  m_pLevel->SetTargetSector(1, 0);
  WaitStreamed();
  EXPECT_EQ(m_pLoader->GetSectorState(1), kSectorAbsent);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
  EXPECT_EQ(m_pLevel->GetLoadingSector(), CKLevel::kNoSector);
  EXPECT_FALSE(m_pLevel->IsCompletionPending());

  // Starting at a streamed sector loads it on the calling thread.
  LvCount().gateAt = 0;
  m_pLevel->StartAtSector(2);
  EXPECT_FALSE(m_pLoader->IsStreaming());
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 2);
  MoveTo(50);
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);
  EXPECT_TRUE(Sector(2)->IsActive());
  EXPECT_TRUE(m_pLevel->OnStop());
  EXPECT_EQ(LvCount().sectorUnloaded, 6);
}

TEST_F(LevelStreaming, ListsFromBadReferencesAreCleanedAndWalksAreBounded) {
  // Level 4: the level lists sector 1 twice, a null and an object of another
  // kind; sector 0 lists its airlock twice, a null and a thing; its update list
  // loops (thing 0 -> thing 1 -> thing 0); the sector-file base puts sector 1
  // outside the loader's sector states.
  kwn::LevelFile level;
  const KwnObjectRef sas = LvRef(kFamilyLogic, kLvSas), thing0 = LvRef(kFamilyLogic, kLvThing, 0);
  level.Class(kFamilyLogic, kLvSector) =
      kwn::Created(2, 2, {LvSectorRecord(0, {sas, sas, kKwnNullRef, thing0}, kKwnNullRef, thing0),
                          LvSectorRecord(1, {sas}, kKwnNullRef, kKwnNullRef)});
  const KwnObjectRef s0 = LvRef(kFamilyLogic, kLvSector, 0), s1 = LvRef(kFamilyLogic, kLvSector, 1);
  level.Class(kFamilyLogic, kLvLevel) = kwn::Fetched(1, {LvLevelRecord({s0, s1, s1, kKwnNullRef, thing0}, 200)});
  level.Class(kFamilyLogic, kLvSas) = kwn::Created(1, 1, {LvAirlockRecord(0, 1)});
  level.Class(kFamilyLogic, kLvThing) =
      kwn::Created(2, 2, {LvThingRecord(1, LvRef(kFamilyLogic, kLvThing, 1)), LvThingRecord(2, thing0)});
  WriteData("LVL004/LVL04.KWN", level.Build());
  ASSERT_EQ(m_pLoader->ImportKLevel(4), 1);

  ASSERT_EQ(m_pLevel->GetSectorCount(), 5);
  EXPECT_NE(Sector(1), nullptr);
  EXPECT_EQ(Sector(2), nullptr) << "a repeated sector is left out";
  EXPECT_EQ(Sector(3), nullptr);
  EXPECT_EQ(Sector(4), nullptr) << "an object of another kind is no sector";
  EXPECT_EQ(Sector(0)->GetAirlockCount(), 1u);

  m_pLevel->OnStart();
  const int before = LvCount().updates;
  m_pLevel->Update(nullptr);
  EXPECT_EQ(static_cast<std::uint32_t>(LvCount().updates - before), m_pLoader->GetTableObjectCount())
      << "the looping update list is cut after as many objects as the tables hold";

  // Sector 1 maps to loader index 200: the loader refuses it and the level can ask again.
  MoveTo(50);
  m_pLevel->Update(nullptr);
  EXPECT_FALSE(m_pLoader->IsStreaming());
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
  EXPECT_NE(m_pLevel->GetLoadingSector(), 1);
  EXPECT_EQ(m_pLevel->SetTargetSector(9, 0), 1);
  EXPECT_EQ(m_pLevel->GetRequestedSector(), 1) << "a sector outside the level is not targeted";
}

// The level's sector trigger: an owner's activation switches the sector's
// entry on, its deactivation off, and a restart leaves exactly sector 0 and the
// current sector on. Sectors without an entry are skipped.
TEST(LevelSectorTrigger, EntriesFollowActivationAndRestart) {
  InitEngineOnce();
  struct Reader : CKReferenceReader {
    CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override { return ref == 0 ? m_pTrigger : nullptr; }
    GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
    CKBase* m_pTrigger = nullptr;
  } reader;
  {
    CKTriggerSynchro trigger;  // its items live in the arena: gone before the arena is
    reader.m_pTrigger = &trigger;
    CKTriggerSynchroItem* items[3] = {trigger.AddItem(0), trigger.AddItem(1), trigger.AddItem(2)};  // none for 3
    const kwn::Bytes record = kwn::KwnBytes().Ref(0).U32(4).NullRef().NullRef().NullRef().NullRef()
                                  .U32(0).U8(1).U32(0).Id(kwn::MakeId(0x1E7E1, 4)).Take();
    CKMemoryBlock block;
    ASSERT_TRUE(block.Init(static_cast<std::int32_t>(record.size()), 16));
    CKMemoryStream stream;
    stream.SetAccessMode(kAccessReadWrite);
    stream.SetReferenceHooks(&reader, nullptr);
    ASSERT_TRUE(stream.Open(&block, 0, 0));
    stream.Write(record.data(), static_cast<std::int32_t>(record.size()));
    stream.Seek(0, kSeekStart);
    CKLevel level;
    ASSERT_EQ(level.Load(&stream, kModeLevel), 1);
    ASSERT_EQ(level.GetSectorTrigger(), &trigger);
    ASSERT_EQ(level.GetSectorCount(), 4);
    stream.Close();

    enum Step { kActivate, kDeactivate, kRestart };
    const struct {
      Step step;
      std::int32_t sector;  // the owner's sector, or the current sector at a restart
      std::uint8_t active[3];
    } steps[] = {
        {kActivate, 2, {0, 0, 1}},   {kActivate, 1, {0, 1, 1}},   {kDeactivate, 2, {0, 1, 0}},
        {kActivate, 3, {0, 1, 0}},   // no entry: nothing moves
        {kRestart, 2, {1, 0, 1}},    {kDeactivate, 0, {0, 0, 1}}, {kRestart, 3, {1, 0, 0}},
    };
    for (const auto& s : steps) {
      if (s.step == kActivate) level.OnOwnerActivated(static_cast<std::uint32_t>(s.sector));
      if (s.step == kDeactivate) level.OnOwnerDeactivated(static_cast<std::uint32_t>(s.sector));
      if (s.step == kRestart) {
        level.m_i32CurrentSector = s.sector;
        level.OnRestart();
      }
      for (int k = 0; k < 3; ++k)
        EXPECT_EQ(items[k]->m_u8Active, s.active[k]) << "step " << (&s - steps) << ", entry " << k;
    }
  }
  ShutdownEngineCore();
}

}  // namespace
