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
#include "tests/support/streamed_level.h"

namespace {

using streamed_level::Logic;
constexpr std::uint32_t kCluster = 66;
constexpr std::uint32_t kGround = 18, kDynamicGround = 19, kDynamicWall = 21;
constexpr std::uint16_t kStreamedMeshes = 40;

struct CollisionStreaming : streamed_level::Fixture {
  void SetUp() override {
    SetUpEngine();
    if (!GetClassRegistry()->FindEntry(kFamilyLogic, kGround)) RegisterCollisionObjectClasses();
    m_pService = new CKSrvCollision();
    SetUpLevel();
    g_pYellowPages->m_pSceneRoot = &m_Renderer;
  }
  void TearDown() override {
    TearDownLevel();
    m_pService->DeletingDestructor(kDeleteFree);
    TearDownEngine();
  }

  // Sector 0 (x up to 10): one floor at 0. Sector 1 (from x = 0, file
  // STR04_01): dynamic grounds and dynamic walls on no node, streamed.
  void WriteLevel() {
    using collision_world::Flat;
    using streamed_level::kOneBox;
    using streamed_level::kZeroBox;
    kwn::LevelFile level;
    streamed_level::AddTwoSectors(level, Logic(kCluster, 1), Logic(kCluster, 0));

    kwn::MeshRecord floor = Flat(-100, -10, 10, 10, 0);
    floor.sector = Logic(streamed_level::kSector, 0);
    level.Class(kFamilyLogic, kGround) = kwn::Created(1, 1, {kwn::WriteMeshRecord(floor, kwn::MeshKind::Ground)});

    std::vector<kwn::Bytes> grounds, walls;
    std::vector<KwnObjectRef> groundRefs, wallRefs;
    for (std::uint16_t i = 0; i < kStreamedMeshes; ++i) {
      kwn::MeshRecord mesh = Flat(20.0f + i, -5, 21.0f + i, 5, 0.1f * (i % 5));
      mesh.sector = Logic(streamed_level::kSector, 1);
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
    clusters = kwn::Created(2, 1, {kwn::WriteMeshClusterRecord(kZeroBox, {Logic(kGround)}, {})});
    clusters.m_u16Start = 1;
    clusters.m_u16SectorInstances = 1;
    clusters.m_SectorData = {kwn::WriteMeshClusterRecord(kOneBox, groundRefs, wallRefs)};
    ImportLevel(level);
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

  CKSrvCollision* m_pService = nullptr;
  CSGBranch m_Renderer;
  CKGroundContact m_Contacts[4];
};

TEST_F(CollisionStreaming, SectorZeroAnswersWhileSectorOneStreamsInAndOut) {
  WriteLevel();
  Start();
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
