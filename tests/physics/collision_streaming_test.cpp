// Sector 1, full of dynamic grounds and walls (each with matrices from the
// graphics engine's pool), streams in and out on the loader's thread while the
// main thread keeps asking for the ground and casting rays in sector 0. Run
// under ThreadSanitizer by scripts/test.sh.

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <thread>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "core/world/level.h"
#include "core/world/mesh_kluster.h"
#include "core/world/sector.h"
#include "physics/collision/srv_collision.h"
#include "render/sg_hierarchy.h"
#include "tests/support/collision_writer.h"
#include "tests/support/collision_world.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/loader_fixture.h"

namespace {

constexpr std::uint32_t kSector = 4, kLevel = 5, kSas = 17, kCluster = 66;
constexpr std::uint32_t kGround = 18, kDynamicGround = 19, kDynamicWall = 21;
constexpr std::uint16_t kStreamedMeshes = 40;

KwnObjectRef Logic(std::uint32_t classId, std::uint32_t index = 0) { return MakeKwnObjectRef(kFamilyLogic, classId, index); }

class Tracker : public CKGameManager {
  K_CLASS(Tracker, CKGameManager, kFamilyLogic, 339)
 public:
  const CKVector3* GetCurrentHeroNodePosition() override { return &m_Position; }
  CKVector3 m_Position{-50.0f, 0.0f, 0.0f};
};

kwn::Bytes SectorRecord(std::uint16_t number, KwnObjectRef airlock, const std::array<float, 6>& box,
                        KwnObjectRef cluster) {
  kwn::KwnBytes out;
  out.U32(0).U32(0).NullRef().U16(number).U16(2).U32(1).Ref(airlock);
  out.NullRef().NullRef().NullRef();
  for (const float f : box) out.F32(f);
  out.Ref(cluster);
  return out.Take();
}

struct CollisionStreaming : ldtest::LoaderFixture {
  void SetUp() override {
    LoaderFixture::SetUp();
    ASSERT_EQ(InitThreadSupport(), 1);
    m_pGfx = new playcore_test::GfxEngineScope();
    if (!GetClassRegistry()->FindEntry(kFamilyLogic, kGround)) RegisterCollisionObjectClasses();
    m_pService = new CKSrvCollision();
    m_pLevel = CreateObjectAs<CKLevel>();
    ASSERT_NE(m_pLevel, nullptr);
    g_pYellowPages->m_pLevel = m_pLevel;
    m_pQueue = new CKRequestQueue();
    g_pYellowPages->m_pRequestQueue = m_pQueue;
    m_pTracker = new Tracker();
    g_pYellowPages->m_pGameManager = m_pTracker;
    g_pYellowPages->m_pSceneRoot = &m_Renderer;
  }
  void TearDown() override {
    m_pLoader->UnloadLevel();
    g_pYellowPages->m_pSceneRoot = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    delete m_pTracker;
    DestroyObject(m_pLevel);
    g_pYellowPages->m_pLevel = nullptr;
    g_pYellowPages->m_pRequestQueue = nullptr;
    delete m_pQueue;
    m_pService->DeletingDestructor(kDeleteFree);
    delete m_pGfx;
    ShutdownThreadSupport();
    LoaderFixture::TearDown();
  }

  // Sector 0 (x up to 10): one floor at 0. Sector 1 (from x = 0, file
  // STR04_01): dynamic grounds and dynamic walls on no node, streamed.
  void WriteLevel() {
    using collision_world::Box;
    using collision_world::Flat;
    kwn::LevelFile level;
    const std::array<float, 6> zeroBox = Box(-100, -10, -10, 10, 10, 10), oneBox = Box(0, -10, -10, 100, 10, 10);
    level.Class(kFamilyLogic, kSector) =
        kwn::Created(2, 2, {SectorRecord(0, Logic(kSas), zeroBox, Logic(kCluster, 1)),
                            SectorRecord(1, Logic(kSas), oneBox, Logic(kCluster, 0))});
    level.Class(kFamilyLogic, kLevel) = kwn::Fetched(
        1, {kwn::KwnBytes().NullRef().U32(2).Ref(Logic(kSector, 0)).Ref(Logic(kSector, 1)).U32(0).U8(1).U32(0)
                .Id(kwn::MakeId(0x1E7E1, 4)).Take()});
    kwn::KwnBytes airlock;
    airlock.U32(0).U32(1);
    for (const float f : {0.0f, 10.0f, 10.0f, -100.0f, -10.0f, -10.0f, 100.0f, 10.0f, 10.0f, 10.0f, -10.0f, -10.0f})
      airlock.F32(f);
    level.Class(kFamilyLogic, kSas) = kwn::Created(1, 1, {airlock.Take()});

    kwn::MeshRecord floor = Flat(-100, -10, 10, 10, 0);
    floor.sector = Logic(kSector, 0);
    level.Class(kFamilyLogic, kGround) = kwn::Created(1, 1, {kwn::WriteMeshRecord(floor, kwn::MeshKind::Ground)});

    std::vector<kwn::Bytes> grounds, walls;
    std::vector<KwnObjectRef> groundRefs, wallRefs;
    for (std::uint16_t i = 0; i < kStreamedMeshes; ++i) {
      kwn::MeshRecord mesh = Flat(20.0f + i, -5, 21.0f + i, 5, 0.1f * (i % 5));
      mesh.sector = Logic(kSector, 1);
      grounds.push_back(kwn::WriteMeshRecord(mesh, kwn::MeshKind::DynamicGround));
      walls.push_back(kwn::WriteMeshRecord(mesh, kwn::MeshKind::DynamicWall));
      groundRefs.push_back(Logic(kDynamicGround, i));
      wallRefs.push_back(Logic(kDynamicWall, i));
    }
    for (auto [classId, data] : {std::pair{kDynamicGround, &grounds}, std::pair{kDynamicWall, &walls}}) {
      kwn::ClassEntry& entry = level.Class(kFamilyLogic, classId);
      entry = kwn::Created(kStreamedMeshes, 0);
      entry.m_u16SectorInstances = kStreamedMeshes;
      entry.m_SectorData = *data;
    }
    kwn::ClassEntry& clusters = level.Class(kFamilyLogic, kCluster);
    clusters = kwn::Created(2, 1, {kwn::WriteMeshClusterRecord(zeroBox, {Logic(kGround)}, {})});
    clusters.m_u16Start = 1;
    clusters.m_u16SectorInstances = 1;
    clusters.m_SectorData = {kwn::WriteMeshClusterRecord(oneBox, groundRefs, wallRefs)};
    WriteData("LVL004/LVL04.KWN", level.Build());
    WriteData("LVL004/STR04_01.KWN", level.BuildSector());
    ASSERT_EQ(m_pLoader->ImportKLevel(4), 1);
  }

  // One round of sector-0 queries; answers whether every point found the floor.
  bool QuerySectorZero() {
    const CKGroundProbe probe{0.5f, 0.5f, {1, 8}};
    const CKVector3 points[4] = {{-50, 1, 0}, {-20, 0.2f, 3}, {-5, 0, -5}, {5, 0.4f, 5}};
    m_pService->FindGround(&probe, m_Contacts, points, 4);
    const CKCollisionRay ray{{-40, 2, 1}, {0, -4, 0}};
    CKRayHit hit;
    bool ok = m_pService->RayCast(&ray, &hit, 7, false, nullptr) && std::fabs(hit.m_fFraction - 0.5f) < 1e-4f;
    for (const CKGroundContact& contact : m_Contacts) ok = ok && contact.IsFound() && contact.m_u8Sector == 0;
    return ok;
  }

  playcore_test::GfxEngineScope* m_pGfx = nullptr;
  CKSrvCollision* m_pService = nullptr;
  CKLevel* m_pLevel = nullptr;
  CKRequestQueue* m_pQueue = nullptr;
  Tracker* m_pTracker = nullptr;
  CSGBranch m_Renderer;
  CKGroundContact m_Contacts[4];
};

TEST_F(CollisionStreaming, SectorZeroAnswersWhileSectorOneStreamsInAndOut) {
  WriteLevel();
  m_pLevel->StartAtSector(-2);
  m_pLevel->OnStart();
  m_pLevel->Update(nullptr);
  for (int round = 0; round < 3; ++round) {
    m_pTracker->m_Position.x = 50.0f;
    m_pLevel->Update(nullptr);
    int queriesWhileStreaming = 0;
    for (int i = 0; i < 20000 && m_pLoader->IsStreaming(); ++i) {
      ASSERT_TRUE(QuerySectorZero()) << "round " << round;
      ++queriesWhileStreaming;
    }
    // On a loaded machine the load may outlast the queries: wait for it.
    ASSERT_TRUE(m_pLoader->WaitForStreamingThread(60000)) << "the streamed load never finished";
    m_pLevel->Update(nullptr);  // activation and the refresh pass
    ASSERT_EQ(m_pLevel->GetCurrentSector(), 1);
    ASSERT_TRUE(QuerySectorZero());
    CKSector* one = m_pLevel->GetSector(1);
    ASSERT_NE(one->GetFirstCluster(), nullptr);
    EXPECT_EQ(one->GetFirstCluster()->GetVisibleCount(), kStreamedMeshes) << "the streamed grounds are listed";
    m_pTracker->m_Position.x = -50.0f;
    m_pLevel->Update(nullptr);  // release
    ASSERT_TRUE(QuerySectorZero());
    (void)queriesWhileStreaming;
  }
}

}  // namespace
