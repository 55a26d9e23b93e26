// The detect service over a level with sectors: each running frame it runs the
// detectors of sector 0 and of the streamed sector once that one is active,
// then remembers the nodes' positions; entries follow their sectors; detectors
// the service does not run stay quiet; a reset clears the states and a restart
// restores the start enabling. The streamed sector's detectors load on the
// streaming thread while the main thread runs detection passes (also run under
// ThreadSanitizer).
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/runtime/request_queue.h"
#include "core/world/sector.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "tests/input_logic/detect_fixture.h"

namespace lgtest {
namespace {

constexpr std::uint32_t kSectorClass = 4, kLevelClass = 5, kSasClass = 17;
constexpr std::int32_t kStreamedSector = 2;

// The game manager whose tracked position picks the sector.
class DtTracker : public CKGameManager {
  K_CLASS(DtTracker, CKGameManager, kFamilyLogic, 340)
 public:
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_Position; }
  CKVector3 m_Position{-50.0f, 0.0f, 0.0f};
};

kwn::Bytes SectorRecord(std::uint16_t number, KwnObjectRef airlock, KwnObjectRef detectors) {
  kwn::KwnBytes out;
  out.U32(0).U32(0).NullRef().U16(number).U16(2);
  if (airlock == kKwnNullRef)
    out.U32(0);
  else
    out.U32(1).Ref(airlock);
  out.Ref(detectors).NullRef().NullRef();
  for (int i = 0; i < 6; ++i) out.F32(0.0f);
  out.NullRef();
  return out.Take();
}

struct DetectService : DetectFixture {
  void SetUp() override {
    DetectFixture::SetUp();
    ASSERT_EQ(InitThreadSupport(), 1);
    m_pLevel = CreateObjectAs<CKLevel>();
    ASSERT_NE(m_pLevel, nullptr);
    g_pYellowPages->m_pLevel = m_pLevel;
    m_pQueue = new CKRequestQueue();
    m_pQueue->m_bEnabled = 1;
    g_pYellowPages->m_pRequestQueue = m_pQueue;
    m_pTracker = new DtTracker();
    g_pYellowPages->m_pGameManager = m_pTracker;
    m_pGameClock = new CKGameClock();
    ASSERT_EQ(m_pGameClock->Start(), 1);
    m_pGameClock->GetClock()->Run();
    m_pDetect = CKSrvDetect::Get();
    ASSERT_NE(m_pDetect, nullptr);
  }
  void TearDown() override {
    m_pLoader->UnloadLevel();
    delete m_pGameClock;
    g_pYellowPages->m_pGameManager = nullptr;
    delete m_pTracker;
    DestroyObject(m_pLevel);
    g_pYellowPages->m_pLevel = nullptr;
    g_pYellowPages->m_pRequestQueue = nullptr;
    delete m_pQueue;
    ShutdownThreadSupport();
    DetectFixture::TearDown();
  }

  // Sector 0 (level file) holds the box detector around x = -50 and one the
  // service does not run; sector 2 (its own file) the box detector around
  // x = 50. One list follows the node in both sectors.
  void LoadLevel() {
    LogicLevel data;
    const KwnObjectRef list = data.Add(
        kMovables, MovablesRecord({{fake_movable::Ref(0), 0, 1}, {fake_movable::Ref(0), kStreamedSector, 1}}));
    const KwnObjectRef west = data.Add(kGeometry, BoxRecord({-40, 10, 10}, {-60, -10, -10}));
    const KwnObjectRef east = data.Add(kGeometry, BoxRecord({60, 10, 10}, {40, -10, -10}));
    data.Add(kDetectorEvent, EventDetectorRecord(kOn, west, list));
    data.Add(kDetectorEvent, EventDetectorRecord(kOn | CKDetectorBase::kNotRunByService, west, list));
    data.Add(kSectorDetector, ListRecord({Ref(kDetectorEvent, 0), Ref(kDetectorEvent, 1)}));
    kwn::LevelFile file = WithNodes(data, {{-50, 0, 0}}, {list});
    const KwnObjectRef airlock = Ref(kSasClass);
    file.Class(kFamilyLogic, kSectorClass) =
        kwn::Created(3, 3,
                     {SectorRecord(0, airlock, Ref(kSectorDetector, 0)), SectorRecord(1, kKwnNullRef, kKwnNullRef),
                      SectorRecord(2, airlock, Ref(kSectorDetector, 1))});
    kwn::KwnBytes level;
    level.NullRef().U32(3).Ref(Ref(kSectorClass, 0)).Ref(Ref(kSectorClass, 1)).Ref(Ref(kSectorClass, 2));
    level.U32(0).U8(1).U32(0).Id(kwn::MakeId(0x1E7E1, 1));
    file.Class(kFamilyLogic, kLevelClass) = kwn::Fetched(1, {level.Take()});
    // Sector 0 up to x = 0, sector 2 from x = 10.
    kwn::KwnBytes sas;
    sas.U32(0).U32(2).F32(0).F32(10).F32(10).F32(-100).F32(-10).F32(-10);
    sas.F32(100).F32(10).F32(10).F32(10).F32(-10).F32(-10);
    file.Class(kFamilyLogic, kSasClass) = kwn::Created(1, 1, {sas.Take()});
    // The streamed sector's sector detector and detector.
    kwn::ClassEntry& sectorDetectors = file.Class(kFamilyLogic, kSectorDetector);
    sectorDetectors.m_u16Created = 2;
    sectorDetectors.m_u16SectorInstances = 1;
    sectorDetectors.m_u16SectorStart = 1;
    sectorDetectors.m_SectorData = {ListRecord({Ref(kDetectorEvent, 2)})};
    kwn::ClassEntry& detectors = file.Class(kFamilyLogic, kDetectorEvent);
    detectors.m_u16Created = 3;
    detectors.m_u16SectorInstances = 1;
    detectors.m_u16SectorStart = 2;
    detectors.m_SectorData = {EventDetectorRecord(kOn, east, list, kStreamedSector)};
    WriteData("LVL001/STR01_02.KWN", file.BuildSector());
    ASSERT_EQ(Load(file), 1);
    ASSERT_EQ(m_pLevel->GetSectorCount(), 3);
    ASSERT_EQ(m_pDetect->GetListCount(), 1u);
    m_pLevel->StartAtSector(-2);
    m_pLevel->OnStart();
    LevelUpdate();
    ASSERT_TRUE(m_pLevel->GetSector(0)->IsActive());
    m_pDetect->OnSectorLoaded(0);  // as the game loop passes it on
  }

  // The level's update, with the sector notifications the game loop would pass on.
  void LevelUpdate() {
    const bool streamedBefore = m_pLevel->GetSector(kStreamedSector)->IsActive();
    m_pLevel->Update(nullptr);
    const bool streamedNow = m_pLevel->GetSector(kStreamedSector)->IsActive();
    if (!streamedBefore && streamedNow) m_pDetect->OnSectorLoaded(kStreamedSector);
    if (streamedBefore && !streamedNow) m_pDetect->OnOwnerDeactivated(kStreamedSector);
  }
  void MoveTo(float x) {
    Node(0)->MoveTo(x, 0, 0);
    m_pTracker->m_Position.x = x;
  }
  void Frame() {
    m_Clock.SetMode(0);
    m_pDetect->Update(&m_Clock);
  }
  CKDetectorEvent* Detector(std::uint32_t i) { return Get<CKDetectorEvent>(kDetectorEvent, i); }

  CKLevel* m_pLevel = nullptr;
  CKRequestQueue* m_pQueue = nullptr;
  DtTracker* m_pTracker = nullptr;
  CKGameClock* m_pGameClock = nullptr;
  CKSrvDetect* m_pDetect = nullptr;
};

TEST_F(DetectService, StreamedSectorDetectorsLoadWhileThePassesRun) {
  LoadLevel();
  CKDetectorEvent* west = Detector(0);
  CKDetectorEvent* quiet = Detector(1);
  CKDetectorEvent* east = Detector(2);
  Frame();
  EXPECT_EQ(west->GetEnteredEvents().GetFireCount(), 1u);
  m_Clock.SetMode(kClockPaused);
  m_pDetect->Update(&m_Clock);
  EXPECT_EQ(west->GetInsideEvents().GetFireCount(), 1u) << "no pass while the frame is not running";

  constexpr std::uint32_t kRounds = 20;
  for (std::uint32_t round = 1; round <= kRounds; ++round) {
    // The level asks for the sector (once a release in flight is over), the
    // streaming thread loads it and a later update activates it; the passes
    // run all along.
    MoveTo(50);
    // A few passes run beside the streaming thread; then its end (which the
    // activating update needs) is waited for.
    for (int spins = 0; spins < 1000; ++spins) {
      LevelUpdate();
      if (m_pLevel->GetSector(kStreamedSector)->IsActive()) break;
      Frame();
      ASSERT_EQ(east->GetEnteredEvents().GetFireCount(), round - 1) << "not run before its sector is active";
      if (spins >= 16) {
        ASSERT_TRUE(m_pLoader->WaitForStreamingThread(20000)) << "the streamed load never finished";
      }
    }
    ASSERT_TRUE(m_pLevel->GetSector(kStreamedSector)->IsActive()) << "round " << round;
    Frame();
    EXPECT_EQ(east->GetEnteredEvents().GetFireCount(), round) << "round " << round;
    EXPECT_EQ(west->GetLeftEvents().GetFireCount(), round) << "round " << round;

    MoveTo(-50);
    for (int spins = 0; spins < 20000 && m_pLevel->GetSector(kStreamedSector)->IsActive(); ++spins) LevelUpdate();
    ASSERT_FALSE(m_pLevel->GetSector(kStreamedSector)->IsActive()) << "round " << round;
    Frame();
    EXPECT_EQ(west->GetEnteredEvents().GetFireCount(), round + 1) << "round " << round;
  }
  EXPECT_EQ(quiet->GetEnteredEvents().GetFireCount(), 0u) << "flag bit 8: not run by the service";
  EXPECT_EQ(east->GetLeftEvents().GetFireCount(), 0u) << "its sector went before the node left";
}

TEST_F(DetectService, EntriesFollowTheirSectorsAndResetsClearOrRestore) {
  LoadLevel();
  CKDetectorEvent* west = Detector(0);
  CKDetectedMovable* list = m_pDetect->GetList(0);
  const CKDetectedMovable::Entry* zero = list->GetFirst();
  const CKDetectedMovable::Entry* streamed = zero->m_pNext;
  EXPECT_EQ(zero->m_u8Active, 1) << "sector 0 activated";
  EXPECT_EQ(streamed->m_u8Active, 0);
  Frame();
  EXPECT_TRUE(west->IsInState(1));
  MoveTo(-45);
  Frame();
  EXPECT_FLOAT_EQ(zero->m_StoredPosition.x, -45.0f) << "the pass ends with the positions";
  EXPECT_FLOAT_EQ(streamed->m_StoredPosition.x, 0.0f) << "an entry never active stores nothing";

  m_pDetect->OnReset();
  EXPECT_EQ(west->GetFlags() & CKDetectorBase::kStateBits, 0u) << "a reset clears the states";
  Frame();
  EXPECT_EQ(west->GetEnteredEvents().GetFireCount(), 2u) << "so the node enters again";

  west->HandleMessage(CKDetectorBase::kMsgDisable, nullptr);
  Detector(1)->HandleMessage(CKDetectorBase::kMsgEnable, nullptr);
  m_pDetect->OnPlayStart(1);
  EXPECT_TRUE(west->IsEnabled()) << "a restart restores the start enabling";
  EXPECT_TRUE(Detector(1)->IsEnabled());
  EXPECT_EQ(m_pDetect->Reset(kModeLevelSave), 1);

  m_pDetect->OnOwnerDeactivated(0);
  EXPECT_EQ(zero->m_u8Active, 0);
  MoveTo(-20);
  Frame();
  EXPECT_FLOAT_EQ(zero->m_StoredPosition.x, -45.0f) << "an inactive entry is not stored";
  m_pDetect->OnSectorLoaded(0);
  EXPECT_FLOAT_EQ(zero->m_StoredPosition.x, -20.0f) << "activation takes the node's position";
}

}  // namespace
}  // namespace lgtest
