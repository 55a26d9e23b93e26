// The collision service's ground and ray queries over sectors and clusters,
// its query stamps, the refresh pass, and the service's own level record.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "tests/physics/collision_fixture.h"

namespace {

using collision_test::Box;
using collision_test::CollisionWorld;
using collision_test::Flat;
using kwn::MeshKind;

// A ground that counts the ray tests it is asked.
class CountingGround : public CGround {
  K_CLASS(CountingGround, CGround, kFamilyLogic, 460)
 public:
  // Counts before handing on to the base class, so a test that misses is counted too, while the
  // answer stays that of a plain ground.
  bool IntersectRay(const CKCollisionRay* ray, CKRayHit* hit, std::uint8_t cull) override {
    ++m_iAsked;
    return CGround::IntersectRay(ray, hit, cull);
  }
  int m_iAsked = 0;
};

// Sector 0 spans [-10, 10] on every axis with one cluster: a low ground at 0
// over all of it and a high ground at 2 over [0, 5] x [0, 5]. Sector 1, the
// streamed one, spans [20, 30] x [-10, 10] x [-10, 10] with a ground at -1.
class CollisionQueryTest : public CollisionWorld {
 protected:
  // Builds from the inside out, since each cluster takes its meshes and each sector its cluster.
  // Refresh() comes last, once the level holds both sectors.
  void SetUp() override {
    CollisionWorld::SetUp();
    // Flat takes the low x and z, the high x and z, then the height, so this one is [-10, 10] x
    // [-10, 10] at y = 0.
    m_pLow = Mesh<CGround>(Flat(-10, -10, 10, 10, 0), MeshKind::Ground);
    m_pHigh = Mesh<CGround>(Flat(0, 0, 5, 5, 2), MeshKind::Ground);
    m_pFar = Mesh<CGround>(Flat(20, -10, 30, 10, -1), MeshKind::Ground);
    // The low ground is passed first, yet the refresh test expects the high one at index 0, so the
    // visible order must come from the bottoms and not from this list.
    m_pCluster0 = Cluster(Box(-10, -10, -10, 10, 10, 10), {m_pLow, m_pHigh});
    m_pCluster1 = Cluster(Box(20, -10, -10, 30, 10, 10), {m_pFar});
    m_pSector0 = Sector(0, Box(-10, -10, -10, 10, 10, 10), m_pCluster0);
    m_pSector1 = Sector(1, Box(20, -10, -10, 30, 10, 10), m_pCluster1);
    Level({m_pSector0, m_pSector1});
    Refresh();
  }

  // Stands in for the loader: the current sector and the sector's active state change together,
  // and only then does the refresh run, so that it sees both. Leaving sets the current sector back
  // to 0.
  void StreamSector1(bool present) {
    m_pLevel->m_i32CurrentSector = present ? 1 : 0;
    m_pSector1->SetActive(present);
    Refresh();
  }

  CGround* m_pLow = nullptr;
  CGround* m_pHigh = nullptr;
  CGround* m_pFar = nullptr;
  CKMeshKluster* m_pCluster0 = nullptr;
  CKMeshKluster* m_pCluster1 = nullptr;
  CKSector* m_pSector0 = nullptr;
  CKSector* m_pSector1 = nullptr;
};

TEST_F(CollisionQueryTest, FindGroundCases) {
  StreamSector1(true);
  const struct {
    const char* name;
    CKVector3 point;
    // How far above the point a ground may lie and still be found. With 0.5 and 1, a point at y =
    // 1.8 reaches 2.3, so the ground at 2 is near. From 1.2 the near height reaches only 1.7 but
    // the far one 2.2, so the same ground is far.
    float nearHeight, farHeight;
    CGround* ground;  // null: none found
    std::uint32_t state;
    // Compared only in rows that expect a ground; the 0 in the other rows is not checked.
    std::uint8_t sector;
  } cases[] = {
      {"on the sector's and cluster's box face", {-10, 10, -10}, 0, 0, nullptr, kGroundAtOrBelow, 0},
      {"at a corner of the sector", {10, 0, 10}, 0, 0, nullptr, kGroundAtOrBelow, 0},
      {"two grounds: the higher bottom first", {1, 3, 1}, 0, 0, nullptr, kGroundAtOrBelow, 0},
      {"under the high ground by the near height", {1, 1.8f, 1}, 0.5f, 1, nullptr, kGroundNear, 0},
      {"under the high ground within the far height", {1, 1.2f, 1}, 0.5f, 1, nullptr, kGroundFar, 0},
      {"both heights 0 under the high ground: the low one", {1, 1.5f, 1}, 0, 0, nullptr, kGroundAtOrBelow, 0},
      {"just under the low ground, heights 0", {-5, -0.01f, -5}, 0, 0, nullptr, kGroundNone, 0},
      {"in the streamed sector", {25, 0, 0}, 0, 0, nullptr, kGroundAtOrBelow, 1},
      {"between the sectors", {15, 0, 0}, 0, 0, nullptr, kGroundNone, 0},
  };
  // Runs parallel to the cases: entry i is the ground for row i, and null means none. A new row
  // needs its entry at the same index, because the loop's bound comes from the cases alone.
  CGround* const expected[] = {m_pLow, m_pLow, m_pHigh, m_pHigh, m_pHigh, m_pLow, nullptr, m_pFar, nullptr};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const auto& c = cases[i];
    const CKGroundProbe probe{c.nearHeight, c.farHeight, {1, 8}};
    // A new contact for each row. A shared one would carry the streamed sector's ground into the
    // row between the sectors, where a point in no sector leaves the old pointer standing.
    CKGroundContact contact;
    m_pService->FindGround(&probe, &contact, &c.point, 1);
    EXPECT_EQ(contact.m_u32State, c.state) << c.name;
    EXPECT_EQ(contact.m_pGround, expected[i]) << c.name;
    if (expected[i]) {
      EXPECT_EQ(contact.m_u8Sector, c.sector) << c.name;
    }
  }
}

// One contact goes through all three single-point queries, because each step depends on what the
// one before left in it.
TEST_F(CollisionQueryTest, AContactKeepsItsGroundOutsideEverySectorAndIsResetWhenItsSectorLeaves) {
  StreamSector1(true);
  const CKGroundProbe probe{0.5f, 0.5f, {1, 8}};
  CKGroundContact contact;
  const CKVector3 inFar(25, 0, 0);
  m_pService->FindGround(&probe, &contact, &inFar, 1);
  ASSERT_EQ(contact.m_pGround, m_pFar);
  ASSERT_EQ(contact.m_u8Sector, 1);

  const CKVector3 nowhere(100, 0, 0);
  m_pService->FindGround(&probe, &contact, &nowhere, 1);
  // The state and the pointer part ways here: the state reports no ground while the pointer still
  // names the old one. Whether the last query found anything must be read from the state.
  EXPECT_EQ(contact.m_u32State, kGroundNone);
  EXPECT_EQ(contact.m_pGround, m_pFar) << "a point in no sector leaves the ground as it was";

  // The sector leaves while the contact still names its ground and sector 1, which is the stale
  // condition the next query has to notice.
  StreamSector1(false);
  const CKVector3 home(1, 3, 1);
  m_pService->FindGround(&probe, &contact, &home, 1);
  EXPECT_EQ(contact.m_pGround, m_pHigh) << "the unloaded sector's contact is reset and finds sector 0's ground";
  EXPECT_EQ(contact.m_u8Sector, 0);

  // Several points at once, one contact each; the second asks its cached triangle first.
  CKGroundContact pair[2];
  const CKVector3 points[2] = {{-5, 1, -5}, {1, 3, 1}};
  m_pService->FindGround(&probe, pair, points, 2);
  m_pService->FindGround(&probe, pair, points, 2);
  EXPECT_EQ(pair[0].m_pGround, m_pLow);
  EXPECT_EQ(pair[1].m_pGround, m_pHigh);
}

TEST_F(CollisionQueryTest, ASectorsActivationLogsItsMeshesAtDebug) {
  // Debug is on for collision alone and the rest stays at warn, because the captured text is later
  // compared as a whole.
  os::SetLogConfigForTest("warn,collision=debug");
  ::testing::internal::CaptureStderr();
  m_pService->OnOwnerActivated(0);
  m_pService->OnOwnerActivated(7);  // no such sector: nothing
  const std::string logged = ::testing::internal::GetCapturedStderr();
  // Put back so that later tests do not inherit the debug setting.
  os::SetLogConfigForTest(nullptr);
  // The two grounds are the low and the high one. Comparing the whole text also proves that the
  // call for sector 7 wrote nothing.
  EXPECT_EQ(logged, "[debug] collision: sector 0 has 2 grounds, 0 walls, 0 other meshes\n");
}

TEST_F(CollisionQueryTest, TheRefreshPassListsAGroundOnceItIsSwitchedOn) {
  const CKGroundProbe probe{0, 0, {1, 8}};
  // At y = 3 the point is above both grounds, so the answer depends only on whether the high one
  // is listed and active.
  const CKVector3 point(1, 3, 1);
  CKGroundContact contact;
  m_pHigh->SetActive(false);
  m_pLevel->Update(nullptr);
  m_pService->FindGround(&probe, &contact, &point, 1);
  EXPECT_EQ(contact.m_pGround, m_pLow);
  EXPECT_EQ(m_pCluster0->GetVisibleCount(), 1);

  m_pHigh->SetActive(true);
  m_pLevel->Update(nullptr);
  EXPECT_EQ(m_pCluster0->GetVisibleCount(), 2);
  EXPECT_EQ(m_pCluster0->GetVisible(0), m_pHigh) << "the highest bottom first";
  m_pService->FindGround(&probe, &contact, &point, 1);
  EXPECT_EQ(contact.m_pGround, m_pHigh);

  // A flag message switches the ground off at once but leaves the cluster's list alone.
  std::uint8_t off = 0;
  m_pHigh->HandleMessage(kMsgGroundFlag, &off);
  m_pLevel->Update(nullptr);
  // After SetActive(false) the count fell to 1, but here it stays 2. A listed ground may therefore
  // be inactive, and a query has to check that for itself.
  EXPECT_EQ(m_pCluster0->GetVisibleCount(), 2);
  m_pService->FindGround(&probe, &contact, &point, 1);
  EXPECT_EQ(contact.m_pGround, m_pLow) << "an inactive ground is passed over";
}

// Rays: sector 0 chains cluster A (x in [-10, 0], a plain mesh across x = -1)
// and cluster B (x in [0, 10], a plain mesh across x = 3); both list one ground
// at y = -4. The rays run at y = 1, z = -2, off the quads' diagonals.
class RayQueryTest : public CollisionWorld {
 protected:
  // A vertical quad across x = `x`, facing -x, over y, z in [-5, 5].
  kwn::MeshRecord Across(float x) {
    kwn::MeshRecord mesh;
    mesh.vertices = {{x, -5, -5}, {x, 5, -5}, {x, 5, 5}, {x, -5, 5}};
    // The triangles share the diagonal y = z. A ray at y = 1, z = -2 lies clear of it and crosses
    // the first triangle only.
    mesh.triangles = {{0, 1, 2}, {0, 2, 3}};
    return mesh;
  }
};

TEST_F(RayQueryTest, RayCastCases) {
  CCollisionMesh* inA = Mesh<CCollisionMesh>(Across(-1), MeshKind::Mesh);
  CCollisionMesh* inB = Mesh<CCollisionMesh>(Across(3), MeshKind::Mesh);
  CountingGround* shared = Own(new CountingGround());
  ASSERT_EQ(LoadInto(shared, kwn::WriteMeshRecord(Flat(-8, -8, 8, 8, -4), MeshKind::Ground)), 1);
  // B is built first because A takes it as its next cluster. The sector is given A alone and
  // reaches B through that link.
  CKMeshKluster* b = Cluster(Box(0, -10, -10, 10, 10, 10), {shared}, {}, {inB});
  CKMeshKluster* a = Cluster(Box(-10, -10, -10, 0, 10, 10), {shared}, {}, {inA}, b);
  Level({Sector(0, Box(-10, -10, -10, 10, 10, 10), a)});
  Refresh();

  const struct {
    const char* name;
    CKCollisionRay ray;
    // Bit 1 selects the ground lists and bit 4 the plain meshes, so 5 tries both. Bit 2 selects
    // neither of the lists filled here.
    std::uint32_t mask;
    bool hits;
    CKCollisionObject* mesh;
    // The share of the motion travelled at the hit: from x = 2 by -4 to the mesh at -1 is 3 / 4 =
    // 0.75. In the row with motion (8, -8, 0) the ground lies 5 / 8 = 0.625 along and B's mesh
    // only 3.5 / 8 = 0.4375, yet the ground wins because the origin's cluster A lists it.
    float fraction;
  } cases[] = {
      {"from B away from its mesh: A's mesh", {{2, 1, -2}, {-4, 0, 0}}, 4, true, inA, 0.75f},
      {"from A: A's own mesh", {{-0.5f, 1, -2}, {-2, 0, 0}}, 4, true, inA, 0.25f},
      {"from A through B's mesh", {{-0.5f, 1, -2}, {5, 0, 0}}, 4, true, inB, 0.7f},
      {"the origin cluster's hit wins over a nearer one in B", {{-0.5f, 1, -2}, {8, -8, 0}}, 5, true, shared, 0.625f},
      {"lists left out by the mask", {{-0.5f, 1, -2}, {5, 0, 0}}, 2, false, nullptr, CKRayHit::kNoHit},
      {"from outside every cluster", {{-20, 1, -2}, {40, 0, 0}}, 7, false, nullptr, CKRayHit::kNoHit},
  };
  for (const auto& c : cases) {
    CKRayHit hit;
    // A value no sector here has, so that reading 0 after a miss proves the query reset the hit.
    hit.m_u8Sector = 9;
    EXPECT_EQ(m_pService->RayCast(&c.ray, &hit, c.mask, false, nullptr), c.hits) << c.name;
    EXPECT_EQ(hit.m_pMesh, c.mesh) << c.name;
    if (c.hits)
      EXPECT_NEAR(hit.m_fFraction, c.fraction, 1e-5f) << c.name;
    else
      EXPECT_EQ(hit.m_u8Sector, 0) << c.name << ": the hit is reset";
  }

  // The table's queries with the ground bit were counted as well, so the count starts again here.
  shared->m_iAsked = 0;
  const CKCollisionRay across{{-0.5f, 1, -2}, {5, 0, 0}};
  CKRayHit hit;
  m_pService->RayCast(&across, &hit, 1, false, nullptr);
  // The ray stays at y = 1 and misses the ground at -4, so no hit in A cuts the search short
  // before B, which lists the same ground.
  EXPECT_EQ(shared->m_iAsked, 1) << "a mesh in two clusters is asked once per query";

  // The filter and the active bit apply to the ground lists only.
  const CKCollisionFilter water{2, 0};
  // Falls from y = 1 to -7, past the ground at -4, so only the filter can make this query miss.
  const CKCollisionRay down{{-0.5f, 1, -2}, {0, -8, 0}};
  EXPECT_FALSE(m_pService->RayCast(&down, &hit, 1, false, &water));
  EXPECT_TRUE(m_pService->RayCast(&across, &hit, 4, false, &water));
}

TEST_F(RayQueryTest, StampsRestartAtOneAfter65534Queries) {
  CCollisionMesh* mesh = Mesh<CCollisionMesh>(Across(-1), MeshKind::Mesh);
  Level({Sector(0, Box(-10, -10, -10, 10, 10, 10), Cluster(Box(-10, -10, -10, 10, 10, 10), {}, {}, {mesh}))});
  const CKCollisionRay ray{{0, 1, -2}, {-2, 0, 0}};
  CKRayHit hit;
  ASSERT_TRUE(m_pService->RayCast(&ray, &hit, 4, false, nullptr));
  // The first query of a new service gets stamp 1, so this test relies on no query having run
  // before it.
  EXPECT_EQ(m_pService->GetQueryStamp(), 1);
  EXPECT_EQ(mesh->m_u16QueryStamp, 1);
  // Sets the counter forward instead of running the queries. The next one gets 0xFFFD + 1 =
  // 0xFFFE, the last stamp before the restart.
  m_pService->m_u16QueryStamp = 0xFFFD;
  ASSERT_TRUE(m_pService->RayCast(&ray, &hit, 4, false, nullptr));
  EXPECT_EQ(mesh->m_u16QueryStamp, 0xFFFE);
  ASSERT_TRUE(m_pService->RayCast(&ray, &hit, 4, false, nullptr)) << "the 65,535th query";
  // 0xFFFF is not used as a stamp. The meshes have to be cleared at the restart, or one still
  // carrying 1 from the first round would look already asked and be skipped.
  EXPECT_EQ(m_pService->GetQueryStamp(), 1);
  EXPECT_EQ(mesh->m_u16QueryStamp, 1) << "every mesh's stamp was cleared, then this query stamped it";
}

class CollisionServiceTest : public CollisionWorld {};

TEST_F(CollisionServiceTest, ThePooledSpheresAnswerTheDirectoryQuery) {
  EXPECT_EQ(CKSrvCollision::Get(), m_pService);
  EXPECT_EQ(m_pService->m_u32UpdateKey, 210u);
  EXPECT_TRUE(m_pService->IsKindOf(1022));
  CKBase* sphere = nullptr;
  // Asks through the directory, which must pass the question on to the service; the refusals below
  // ask the service directly.
  EXPECT_TRUE(g_pYellowPages->Query(kFamilySceneNode, 6, 49, &sphere));
  EXPECT_EQ(sphere, m_pService->GetSphere(49));
  // The comparison above would also hold if both pointers were null, and the next line
  // dereferences this one.
  ASSERT_NE(sphere, nullptr);
  EXPECT_TRUE(sphere->IsKindOf(CKDynBSphereProjectile::kTypeId));
  EXPECT_NE(m_pService->GetSphere(0), m_pService->GetSphere(1));
  // The pool's indices run from 0 to 49, so 50 is the first one refused. The next line shows that
  // a valid index does not help when the second argument differs.
  EXPECT_FALSE(m_pService->Query(kFamilySceneNode, 6, 50, &sphere));
  EXPECT_FALSE(m_pService->Query(kFamilySceneNode, 5, 0, &sphere));
  // The edge buffer is the scratch block itself and not storage of its own, so gathered edges last
  // only until something else writes there.
  EXPECT_EQ(static_cast<void*>(m_pService->GetEdgeBuffer()), g_pScratchBlock);
  EXPECT_EQ(g_CollisionPools.m_pEntries, m_pService->m_aEntries);
}

// The level record: groups, owners and pairs with their links as indices.
kwn::KwnBytes ServiceRecord(std::uint8_t inUse, std::uint8_t members, std::uint16_t owner, std::uint16_t link,
                            std::uint16_t head) {
  // Writes one group, one owner and two pairs; the parameters are the fields the tests vary. Ref
  // numbers follow the order of the caller's RefOf calls: 0 to 49 are the spheres, 50 the volume
  // and 51 the owner object.
  kwn::KwnBytes out;
  out.U16(1).U8(inUse);
  for (std::uint32_t i = 0; i < 50; ++i) out.Ref(i);
  out.U8(members);
  for (std::uint8_t m = 0; m < members; ++m) out.Ref(50);
  out.U16(1).U16(2);      // one owner, two pairs
  out.Ref(51);            // the owner
  // Pair 0: the owner index and the hit link come from the parameters, the priority is 3, and
  // 0xFFFF stands for no link.
  out.U16(1).Ref(50).Ref(50).U16(owner).U16(0xFFFF).U8(3).U16(link).U16(0xFFFF).U16(0xFFFF);
  // Pair 1 ends with a back link of 0, which loads as a pointer to pair 0.
  out.U16(2).Ref(50).Ref(50).U16(0).U16(0).U8(1).U16(0xFFFF).U16(0xFFFF).U16(0);
  // The list heads, inactive pairs first and then active ones.
  out.U16(0xFFFF).U16(head);
  return out;
}

TEST_F(CollisionServiceTest, TheLevelRecordLoadsWithItsLinksAndBadOnesFail) {
  // Both pointers are taken before the load, because loading reorders the entries and
  // GetSphere(49) may then answer with another sphere.
  CKDynBSphereProjectile* const last = m_pService->GetSphere(49);
  CKDynBSphereProjectile* const first = m_pService->GetSphere(0);
  for (std::uint32_t i = 0; i < 50; ++i) RefOf(m_pService->GetSphere(49 - i));  // the record reverses the pool
  RefOf(first);  // a volume
  RefOf(m_pService);                 // an owner object

  ASSERT_EQ(LoadInto(m_pService, ServiceRecord(2, 2, 0, 1, 0).Take()), 1);
  EXPECT_EQ(m_pService->m_aEntries[0].m_pSphere, last);
  EXPECT_EQ(m_pService->m_aEntries[49].m_pSphere, first);
  EXPECT_EQ(m_pService->m_u8EntriesInUse, 2);
  ASSERT_EQ(m_pService->m_u16GroupCount, 1);
  EXPECT_EQ(m_pService->m_pGroups[0].m_u8Count, 2);
  ASSERT_EQ(m_pService->m_u16PairCount, 2);
  const CKVolumePair& head = m_pService->m_pPairs[0];
  EXPECT_EQ(head.m_pHit, &m_pService->m_pPairs[1]);
  EXPECT_EQ(head.m_pMiss, nullptr);
  EXPECT_EQ(head.m_u8Priority, 3);
  EXPECT_EQ(head.m_u8Contact, CKVolumePair::kNoContact);
  EXPECT_EQ(m_pService->m_pPairs[1].m_pBack, &head);
  EXPECT_EQ(m_pService->m_pActivePairs, &head);
  EXPECT_EQ(m_pService->m_pInactivePairs, nullptr);
  EXPECT_EQ(m_pService->m_pOwners[0].m_pObject, m_pService);
  EXPECT_EQ(m_pService->m_u32ChangeFlags, 3u) << "the first update re-checks every pair";
  EXPECT_EQ(g_CollisionPools.m_pGroups, m_pService->m_pGroups);

  const struct {
    const char* name;
    // Each record breaks a single field and keeps the others valid, so a failure can be put down
    // to that field. Indices count from 0, which makes owner 1 of 1 and pair 2 of 2 the first ones
    // out of range.
    kwn::KwnBytes record;
  } bad[] = {
      {"51 entries in use", ServiceRecord(51, 1, 0, 1, 0)},
      {"17 group members", ServiceRecord(0, 17, 0, 1, 0)},
      {"owner index 1 of 1", ServiceRecord(0, 1, 1, 1, 0)},
      {"hit link to pair 2 of 2", ServiceRecord(0, 1, 0, 2, 0)},
      {"list head pair 5 of 2", ServiceRecord(0, 1, 0, 1, 5)},
  };
  for (const auto& c : bad) {
    kwn::KwnBytes record = c.record;
    EXPECT_EQ(LoadInto(m_pService, record.Take()), 0) << c.name;
    // For the first row the pairs of the good load above were still in place, so null shows that a
    // failed load drops them too.
    EXPECT_EQ(m_pService->m_pPairs, nullptr) << c.name;
    EXPECT_EQ(m_pService->m_u16GroupCount, 0) << c.name;
  }
  kwn::Bytes cut = ServiceRecord(0, 1, 0, 1, 0).Take();
  // The two heads take the last four bytes; cutting three leaves one, and everything before them
  // is still complete.
  cut.resize(cut.size() - 3);
  EXPECT_EQ(LoadInto(m_pService, cut), 0) << "a record cut in its list heads";
}

TEST_F(CollisionServiceTest, SaveMovesTransientSpheresBehindTheInUseRange) {
  m_pService->m_u8EntriesInUse = 3;
  // Marks the middle one of the three entries in use, so the saved range has to close up over it.
  m_pService->GetSphere(1)->m_u8VolumeFlags |= kVolumeTransient;
  const kwn::Bytes bytes = collision_world::SaveOf(m_pService);
  // The group count, the in-use count, 50 references of four bytes, the owner and pair counts and
  // the two list heads: 211 bytes, with no groups, owners or pairs between them.
  ASSERT_EQ(bytes.size(), 2u + 1 + 50 * 4 + 2 + 2 + 2 + 2);
  // Byte 2 is the in-use count, right after the two-byte group count.
  EXPECT_EQ(bytes[2], 2) << "the transient sphere is not saved in use";
  EXPECT_EQ(bytes.back(), 0xFF) << "no pairs: the list heads are 0xFFFF";
  EXPECT_EQ(m_pService->m_u8EntriesInUse, 3) << "the service's own entries do not change";
}

}  // namespace
