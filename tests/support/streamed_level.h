#pragma once
// A two-sector level for the streaming tests: sector 0 (x up to 10) present
// from the start, sector 1 (from x = 0, file STR04_01) streamed in when the
// tracked position goes east of x = 10 and released when it comes back. The
// fixture makes the level, the request queue and the tracking game manager;
// a test adds its classes, writes LVL04 with AddTwoSectors and its own data.

#include <gtest/gtest.h>

#include <array>

#include "core/game/game_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "core/world/level.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/loader_fixture.h"

namespace streamed_level {

constexpr std::uint32_t kSector = 4, kLevel = 5, kSas = 17;

inline KwnObjectRef Logic(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

class Tracker : public CKGameManager {
  K_CLASS(Tracker, CKGameManager, kFamilyLogic, 339)
 public:
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_Position; }
  CKVector3 m_Position{-50.0f, 0.0f, 0.0f};
};

inline kwn::Bytes SectorRecord(std::uint16_t number, KwnObjectRef airlock, const std::array<float, 6>& box,
                               KwnObjectRef cluster) {
  kwn::KwnBytes out;
  out.U32(0).U32(0).NullRef().U16(number).U16(2).U32(1).Ref(airlock);
  out.NullRef().NullRef().NullRef();
  for (const float f : box) out.F32(f);
  out.Ref(cluster);
  return out.Take();
}

inline const std::array<float, 6> kZeroBox = collision_world::Box(-100, -10, -10, 10, 10, 10);
inline const std::array<float, 6> kOneBox = collision_world::Box(0, -10, -10, 100, 10, 10);

// The two sectors (each with its first mesh cluster), the level record and the airlock.
inline void AddTwoSectors(kwn::LevelFile& level, KwnObjectRef zeroCluster, KwnObjectRef oneCluster) {
  level.Class(kFamilyLogic, kSector) = kwn::Created(
      2, 2, {SectorRecord(0, Logic(kSas), kZeroBox, zeroCluster), SectorRecord(1, Logic(kSas), kOneBox, oneCluster)});
  level.Class(kFamilyLogic, kLevel) = kwn::Fetched(
      1, {kwn::KwnBytes().NullRef().U32(2).Ref(Logic(kSector, 0)).Ref(Logic(kSector, 1)).U32(0).U8(1).U32(0)
              .Id(kwn::MakeId(0x1E7E1, 4)).Take()});
  kwn::KwnBytes airlock;
  airlock.U32(0).U32(1);
  for (const float f : {0.0f, 10.0f, 10.0f, -100.0f, -10.0f, -10.0f, 100.0f, 10.0f, 10.0f, 10.0f, -10.0f, -10.0f})
    airlock.F32(f);
  level.Class(kFamilyLogic, kSas) = kwn::Created(1, 1, {airlock.Take()});
}

struct Fixture : ldtest::LoaderFixture {
  // Threads and the graphics engine; a test makes its service after this.
  void SetUpEngine() {
    LoaderFixture::SetUp();
    ASSERT_EQ(InitThreadSupport(), 1);
    m_pGfx = new playcore_test::GfxEngineScope();
  }
  void SetUpLevel() {
    m_pLevel = CreateObjectAs<CKLevel>();
    ASSERT_NE(m_pLevel, nullptr);
    g_pYellowPages->m_pLevel = m_pLevel;
    m_pQueue = new CKRequestQueue();
    g_pYellowPages->m_pRequestQueue = m_pQueue;
    m_pTracker = new Tracker();
    g_pYellowPages->m_pGameManager = m_pTracker;
  }
  // A scene root a test set is cleared after the unload.
  void TearDownLevel() {
    m_pLoader->UnloadLevel();
    g_pYellowPages->m_pSceneRoot = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    delete m_pTracker;
    DestroyObject(m_pLevel);
    g_pYellowPages->m_pLevel = nullptr;
    g_pYellowPages->m_pRequestQueue = nullptr;
    delete m_pQueue;
  }
  // After the test's service is gone.
  void TearDownEngine() {
    delete m_pGfx;
    ShutdownThreadSupport();
    LoaderFixture::TearDown();
  }
  // Writes LVL04 and its sector file and imports the level.
  void ImportLevel(const kwn::LevelFile& level) {
    WriteData("LVL004/LVL04.KWN", level.Build());
    WriteData("LVL004/STR04_01.KWN", level.BuildSector());
    ASSERT_EQ(m_pLoader->ImportKLevel(4), 1);
  }
  // Starts the level in sector 0.
  void Start() {
    m_pLevel->StartAtSector(-2);
    m_pLevel->OnStart();
    m_pLevel->Update(nullptr);
  }

  playcore_test::GfxEngineScope* m_pGfx = nullptr;
  CKLevel* m_pLevel = nullptr;
  CKRequestQueue* m_pQueue = nullptr;
  Tracker* m_pTracker = nullptr;
};

}  // namespace streamed_level
