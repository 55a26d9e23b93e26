// Collision meshes: their records, the ground tests under a point, the ray
// test, the edge gathers, the dynamic refresh and the flag messages.

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/query_records.h"
#include "render/sg_movable.h"
#include "tests/physics/collision_fixture.h"

namespace {

using collision_test::CollisionWorld;
using collision_test::Flat;
using kwn::MeshKind;
using kwn::MeshRecord;

// Both heights say how far a point may lie under the surface and still find it: with 0.25 and 1, a
// point 0.2 below is near, 0.5 below is far and 1.5 below finds nothing. The last member is the
// same in every probe, so the tests differ only in the two heights.
CKGroundProbe Probe(float nearHeight, float farHeight) { return CKGroundProbe{nearHeight, farHeight, {1, 8}}; }

// Adds nothing to the fixture; TEST_F takes the suite name from the class, so the tests need a
// type of their own.
class CollisionObjectTest : public CollisionWorld {};

TEST_F(CollisionObjectTest, AGroundRecordLoadsAndSavesTheSameBytes) {
  MeshRecord record = Flat(0, 0, 2, 2, 0);
  record.flags = 0x41;
  record.flags2 = kGroundSlide;
  record.extra = 7;
  record.edges = {{0, 1}, {1, 2}};
  // The two offsets differ in size and sign, so a load that swapped start and end would show in
  // the m_fEndOffset check below.
  record.heights = {{2, 3, 1.5f, -0.5f}};
  record.edgeBase = 0.25f;
  record.water = 3;
  const kwn::Bytes bytes = kwn::WriteMeshRecord(record, MeshKind::Ground);
  CGround* ground = Own(new CGround());
  std::int32_t consumed = 0;
  ASSERT_EQ(LoadInto(ground, bytes, &consumed), 1);
  // Load must report the whole record as consumed; a reader that stopped early would leave
  // whatever follows in a stream misaligned.
  EXPECT_EQ(consumed, static_cast<std::int32_t>(bytes.size()));
  EXPECT_EQ(ground->GetTriangleCount(), 2);
  EXPECT_EQ(ground->GetVertexCount(), 4);
  EXPECT_EQ(ground->GetTriangles()[3], 1) << "the second triangle starts at vertex 1";
  EXPECT_EQ(ground->GetVertices()[2].x, 2.0f);
  EXPECT_EQ(ground->m_u16EdgeCount, 2);
  EXPECT_EQ(ground->GetHeightRecords()[0].m_fEndOffset, -0.5f);
  EXPECT_EQ(ground->m_u16Flags, 0x41);
  EXPECT_EQ(ground->m_u16Flags2, kGroundSlide);
  EXPECT_EQ(ground->m_fWaterHeight, 3.0f);
  EXPECT_EQ(ground->m_u16QueryStamp, 0);

  // The byte comparison also covers the values no expectation above reads back, such as the edge
  // base 0.25 and the extra 7.
  EXPECT_EQ(collision_world::SaveOf(ground), bytes) << "Save writes what Load reads";
}

TEST_F(CollisionObjectTest, BadRecordsFailTheLoadAndLeaveNoGeometry) {
  struct Case {
    const char* name;
    MeshKind kind;
    // Runs on the record before it is written, so it plants wrong values in a record of full
    // length, while cut shortens the finished bytes. A plain function pointer is enough because
    // the lambdas capture nothing.
    void (*spoil)(MeshRecord&);
    std::size_t cut;  // bytes taken off the end
  };
  // Flat gives 4 vertices of 12 bytes and 2 triangles of 6, so the smallest valid block is 48 + 12
  // = 60 bytes and the first case claims 59. Valid vertex indices run from 0 to 3, which makes 4
  // the first bad one.
  const Case cases[] = {
      {"block size one short", MeshKind::Mesh, [](MeshRecord& m) { m.blockSizeOverride = 12 * 4 + 12 - 1; }, 0},
      {"block size beyond the edges", MeshKind::Ground, [](MeshRecord& m) { m.blockSizeOverride = 12 * 4 + 12 + 8; }, 0},
      {"triangle names vertex 4 of 4", MeshKind::Mesh, [](MeshRecord& m) { m.triangles[1][2] = 4; }, 0},
      {"edge names vertex 9", MeshKind::Ground, [](MeshRecord& m) { m.edges = {{0, 9}}; }, 0},
      {"height record names vertex 4", MeshKind::Ground, [](MeshRecord& m) { m.heights = {{4, 0, 1, 1}}; }, 0},
      {"record cut in the vertices", MeshKind::Mesh, [](MeshRecord&) {}, 70},
      {"wall cut in its matrices", MeshKind::Wall, [](MeshRecord&) {}, 10},
      {"dynamic ground cut in its matrix", MeshKind::DynamicGround, [](MeshRecord&) {}, 3},
  };
  for (const Case& c : cases) {
    MeshRecord record = Flat(0, 0, 2, 2, 0);
    c.spoil(record);
    kwn::Bytes bytes = kwn::WriteMeshRecord(record, c.kind);
    // The subtraction is unsigned: a cut larger than the written record would wrap to a huge size
    // instead of shortening it, so keep each cut below the record's length.
    bytes.resize(bytes.size() - c.cut);
    CKCollisionObject* mesh = nullptr;
    // The object's class has to match the kind the bytes were written as, or the load could fail
    // for another reason than the planted one. Wall takes the default branch, so a case with a new
    // kind needs its own label here.
    switch (c.kind) {
      case MeshKind::Mesh: mesh = Own(new CCollisionMesh()); break;
      case MeshKind::Ground: mesh = Own(new CGround()); break;
      case MeshKind::DynamicGround: mesh = Own(new CDynamicGround()); break;
      default: mesh = Own(new CWall()); break;
    }
    EXPECT_EQ(LoadInto(mesh, bytes), 0) << c.name;
    // A failed load must not leave a half-filled block behind, and the triangle count below has to
    // answer 0 even with no geometry to read from.
    EXPECT_EQ(mesh->m_pGeometry, nullptr) << c.name;
    EXPECT_EQ(mesh->GetTriangleCount(), 0) << c.name;
  }
}

// Ground tests under a point. The square's two triangles share the diagonal
// x + z = 2; the roof's first triangle lies at 10, its second at 0 over the same
// place; the hollow is the square turned face down.
TEST_F(CollisionObjectTest, GroundTestsUnderAPoint) {
  CGround* square = Mesh<CGround>(Flat(0, 0, 2, 2, 0), MeshKind::Ground);
  MeshRecord roofRecord = Flat(0, 0, 2, 2, 10);
  // These three become vertices 4 to 6, at the same x and z as vertices 0, 1 and 3 but at height 0
  // instead of 10.
  roofRecord.vertices.push_back({0, 0, 0});
  roofRecord.vertices.push_back({0, 0, 2});
  roofRecord.vertices.push_back({2, 0, 0});
  // Both triangles cover (0.5, 0.5). From y = 1 the first is 9 above the point, beyond the far
  // height 1, and the search ends there without trying the second, which lies only 1 below.
  // Triangle order therefore affects the result.
  roofRecord.triangles = {{0, 1, 3}, {4, 5, 6}};
  CGround* roof = Mesh<CGround>(roofRecord, MeshKind::Ground);
  MeshRecord hollowRecord = Flat(0, 0, 2, 2, 0);
  // Swapping two indices of each triangle reverses its winding and so its normal, while the
  // covered area stays the same.
  hollowRecord.triangles = {{0, 3, 1}, {1, 3, 2}};
  CGround* hollow = Mesh<CGround>(hollowRecord, MeshKind::Ground);

  // The distance is a magnitude and the state tells the side: 1 above gives kGroundAtOrBelow with
  // 1, 0.25 below gives kGroundNear with 0.25. The near limit is inclusive. In rows that find
  // nothing, triangle and state are the defaults of an untouched contact and distance is not read.
  const struct {
    const char* name;
    CGround* ground;
    CKVector3 point;
    float nearHeight, farHeight;
    bool found;
    std::int32_t triangle;
    std::uint32_t state;
    float distance;
  } cases[] = {
      {"on the shared edge: the first triangle", square, {1, 1, 1}, 0, 0, true, 0, kGroundAtOrBelow, 1},
      {"inside the second triangle", square, {1.5f, 0.5f, 1.5f}, 0, 0, true, 1, kGroundAtOrBelow, 0.5f},
      {"on a corner", square, {2, 0, 2}, 0, 0, true, 1, kGroundAtOrBelow, 0},
      {"beside the square", square, {2.01f, 5, 1}, 0, 0, false, -1, kGroundNone, 0},
      {"below by the near height", square, {1, -0.25f, 1}, 0.25f, 1, true, 0, kGroundNear, 0.25f},
      {"below by more: far", square, {1, -0.5f, 1}, 0.25f, 1, true, 0, kGroundFar, 0.5f},
      {"below beyond the far height", square, {1, -1.5f, 1}, 0.25f, 1, false, -1, kGroundNone, 0},
      {"both heights 0: only at or below", square, {1, -0.01f, 1}, 0, 0, false, -1, kGroundNone, 0},
      {"a face-down triangle holds no point", hollow, {0.5f, 1, 0.5f}, 5, 5, false, -1, kGroundNone, 0},
      {"the first triangle above the far height decides", roof, {0.5f, 1, 0.5f}, 1, 1, false, -1, kGroundNone, 0},
      {"the first triangle within the far height", roof, {0.5f, 9.5f, 0.5f}, 1, 1, true, 0, kGroundNear, 0.5f},
  };
  for (const auto& c : cases) {
    // A new contact for each row, since the rows without a hit check that its default values
    // survive the call.
    CKGroundContact contact;
    const CKGroundProbe probe = Probe(c.nearHeight, c.farHeight);
    EXPECT_EQ(c.ground->FindGroundBelow(&probe, &contact, &c.point), c.found) << c.name;
    EXPECT_EQ(contact.m_i32Triangle, c.triangle) << c.name;
    EXPECT_EQ(contact.m_u32State, c.state) << c.name;
    if (!c.found) {
      EXPECT_EQ(contact.m_pGround, nullptr) << c.name << ": the contact is left as it was";
      continue;
    }
    EXPECT_EQ(contact.m_pGround, c.ground) << c.name;
    EXPECT_FLOAT_EQ(contact.m_fDistance, c.distance) << c.name;
    // The one roof row that finds ground hits the first triangle, at 10; the triangles of the
    // other grounds lie at 0.
    const float height = c.ground == roof ? 10.0f : 0.0f;
    // The exact comparison relies on the f suffix: the sum must be rounded in single precision, as
    // a double 10.001 would not equal the stored float.
    EXPECT_EQ(contact.m_vPoint.y, height + 0.001f) << c.name << ": the contact point lies 0.001 above the ground";
    EXPECT_EQ(contact.m_vPoint.x, c.point.x) << c.name;
  }

  // A point on the shared edge lies under the second triangle too.
  CKGroundContact contact;
  // Filled by hand because FindGroundBelow would pick triangle 0 for this point: 0.5 + 1.5 = 2
  // puts it on the diagonal, and the first match wins. The cached test must stay with triangle 1
  // instead of searching again.
  contact.m_pGround = square;
  contact.m_i32Triangle = 1;
  contact.m_vNormal = CKVector3(0, 1, 0);
  const CKGroundProbe probe = Probe(0, 0);
  const CKVector3 onEdge(0.5f, 0.2f, 1.5f);
  EXPECT_TRUE(square->FindGroundAtCachedTriangle(&probe, &contact, &onEdge));
  EXPECT_EQ(contact.m_i32Triangle, 1);
  // A triangle index beyond the ground (a reloaded sector) is no triangle.
  contact.m_i32Triangle = 2;
  EXPECT_FALSE(square->FindGroundAtCachedTriangle(&probe, &contact, &onEdge));
}

TEST_F(CollisionObjectTest, ACachedFarContactComesNearOnAStaticGroundButStaysFarOnADynamicOne) {
  CGround* still = Mesh<CGround>(Flat(0, 0, 2, 2, 0), MeshKind::Ground);
  MeshRecord moving = Flat(0, 0, 2, 2, 0);
  // The node sits at the origin, so the same world points serve both grounds.
  moving.node = RefOf(Node(0, 0, 0));
  CDynamicGround* carried = Mesh<CDynamicGround>(moving, MeshKind::DynamicGround);
  const CKGroundProbe probe = Probe(0.25f, 1);
  // The cast is needed because the braced list must have a single element type for the loop to
  // deduce.
  for (CGround* ground : {still, static_cast<CGround*>(carried)}) {
    // One contact goes through all three calls on purpose: the cached test depends on the state
    // the previous call left. At 0.2 below, within the near height 0.25, the static ground turns
    // far into near while the dynamic one keeps far; rising above the surface resets both.
    CKGroundContact contact;
    const CKVector3 low(1, -0.5f, 0.5f);
    ASSERT_TRUE(ground->FindGroundBelow(&probe, &contact, &low));
    ASSERT_EQ(contact.m_u32State, kGroundFar);
    const CKVector3 risen(1, -0.2f, 0.5f);
    ASSERT_TRUE(ground->FindGroundAtCachedTriangle(&probe, &contact, &risen));
    EXPECT_EQ(contact.m_u32State, ground == still ? kGroundNear : kGroundFar) << ground->GetClassId();
    const CKVector3 above(1, 0.5f, 0.5f);
    ASSERT_TRUE(ground->FindGroundAtCachedTriangle(&probe, &contact, &above));
    EXPECT_EQ(contact.m_u32State, kGroundAtOrBelow);
    EXPECT_FLOAT_EQ(contact.m_fDistance, 0.5f);
  }
}

TEST_F(CollisionObjectTest, RayTestsOnGroundsAndPlainMeshes) {
  CGround* ground = Mesh<CGround>(Flat(0, 0, 2, 2, 0), MeshKind::Ground);
  CCollisionMesh* mesh = Mesh<CCollisionMesh>(Flat(0, 0, 2, 2, 0), MeshKind::Mesh);
  // The fraction is the part of the motion used up at the hit: from y = 1 with motion -2 the plane
  // at 0 is met at 0.5. Grounds accept triangle edges and both ends of the motion, 0 and 1; plain
  // meshes need a crossing strictly inside, so a ray exactly on the diagonal passes through them.
  // Culling drops rays that come from behind the face.
  const struct {
    const char* name;
    CKVector3 origin, motion;
    std::uint8_t cull;
    bool groundHits, meshHits;
    float fraction;
  } cases[] = {
      {"straight down through the middle", {0.5f, 1, 0.5f}, {0, -2, 0}, 0, true, true, 0.5f},
      {"down onto the shared edge", {1, 1, 1}, {0, -2, 0}, 0, true, false, 0.5f},
      {"down onto the outer edge", {0, 1, 1}, {0, -2, 0}, 0, true, false, 0.5f},
      {"ending on the surface", {0.5f, 1, 0.5f}, {0, -1, 0}, 0, true, false, 1},
      {"starting on the surface", {0.5f, 0, 0.5f}, {0, -1, 0}, 0, true, false, 0},
      {"up from below", {0.5f, -1, 0.5f}, {0, 2, 0}, 0, true, true, 0.5f},
      {"up from below, culled", {0.5f, -1, 0.5f}, {0, 2, 0}, 1, false, false, 0},
      {"along the plane", {-1, 0, 0.5f}, {4, 0, 0}, 0, false, false, 0},
      {"short of the surface", {0.5f, 1, 0.5f}, {0, -0.9f, 0}, 0, false, false, 0},
  };
  for (const auto& c : cases) {
    const CKCollisionRay ray{c.origin, c.motion};
    for (CKCollisionObject* target : {static_cast<CKCollisionObject*>(ground), static_cast<CKCollisionObject*>(mesh)}) {
      const bool expected = target == ground ? c.groundHits : c.meshHits;
      // Each target needs its own hit record: a fraction of 0.5 kept from the ground would make
      // the mesh's equal hit count as not nearer.
      CKRayHit hit;
      EXPECT_EQ(target->IntersectRay(&ray, &hit, c.cull), expected) << c.name << " on class " << target->GetClassId();
      EXPECT_EQ(hit.m_pMesh, expected ? target : nullptr) << c.name;
      if (expected) {
        EXPECT_NEAR(hit.m_fFraction, c.fraction, 1e-5f) << c.name;
      }
    }
  }
  // A hit at the fraction already held is not nearer.
  const CKCollisionRay down{{0.5f, 1, 0.5f}, {0, -2, 0}};
  CKRayHit hit;
  hit.m_fFraction = 0.5f;
  EXPECT_FALSE(ground->IntersectRay(&down, &hit, 0));
  EXPECT_EQ(hit.m_pMesh, nullptr);
  EXPECT_EQ(hit.m_i32Triangle, -1);
}

TEST_F(CollisionObjectTest, EdgeGathersStopAtTheBufferLimit) {
  MeshRecord record = Flat(0, 0, 2, 2, 0);
  record.edges = {{0, 1}, {1, 2}};
  record.heights = {{2, 3, 1, 1}};
  CGround* ground = Mesh<CGround>(record, MeshKind::Ground);
  // The gathers write at the index held in count, so the buffer must have room for
  // kGroundEdgeLimit records for the limit cases below.
  std::vector<CKGroundEdge> buffer(kGroundEdgeLimit);
  const CKCollisionRay ray{{1, 0, 1}, {1, 0, 0}};
  CKBox box;
  // The box encloses the whole square with a margin of 1, so it excludes no edge and the counts
  // depend only on culling and the limit.
  box.max = CKVector3(3, 1, 3);
  box.min = CKVector3(-1, -1, -1);

  // The count is both input and output: a gather appends after the records already counted, so it
  // must be reset before each independent call.
  std::uint16_t count = 0;
  ground->GatherEdgesWithHeights(buffer.data(), &count, &ray, &box, 0.5f, 0);
  ASSERT_EQ(count, 3);
  // Edge 0 runs from (0, 0) to (0, 2): its normal (dz, -dx) is +x, its start moves out by the radius.
  EXPECT_EQ(buffer[0].m_fNormalX, 1.0f);
  EXPECT_EQ(buffer[0].m_fStartX, 0.5f);
  EXPECT_EQ(buffer[0].m_fOrigStartX, 0.0f);
  EXPECT_EQ(buffer[0].m_u8Kind, 0);
  // Height records follow the plain edges, so with two edges the first one lands at index 2,
  // marked by kind 1.
  EXPECT_EQ(buffer[2].m_u8Kind, 1);
  EXPECT_EQ(buffer[2].m_fStartOffset, 1.0f);

  count = 0;
  // The motion is +x. Edge 0 has normal +x and is dropped; edge 1 has normal -z, at right angles
  // to the motion, and stays; the height record from (2, 2) to (2, 0) has normal -x and stays.
  // That leaves 2 of 3.
  ground->GatherEdges(buffer.data(), &count, &ray, &box, 1);
  EXPECT_EQ(count, 2) << "the culled gather drops the edge whose normal points along the motion";

  count = kGroundEdgeLimit;
  ground->GatherEdgesWithHeights(buffer.data(), &count, &ray, &box, 0.5f, 0);
  EXPECT_EQ(count, kGroundEdgeLimit) << "a full buffer takes nothing";
  count = kGroundEdgeLimit - 1;
  // Three records would qualify, but only one slot is free, so the limit has to be checked before
  // each write and not just on entry.
  ground->GatherEdges(buffer.data(), &count, &ray, &box, 0);
  EXPECT_EQ(count, kGroundEdgeLimit) << "the last free record is filled, then the gather stops";
}

TEST_F(CollisionObjectTest, DynamicGroundRefreshFollowsItsNodeOnlyWhileActive) {
  CSGMovable* node = Node(0, 0, 0);
  MeshRecord record = Flat(0, 0, 2, 2, 0);
  record.node = RefOf(node);
  record.flags = kCollisionActive | kCollisionMoved;
  CDynamicGround* ground = Mesh<CDynamicGround>(record, MeshKind::DynamicGround);

  MoveNode(node, 10, 1, 0);
  ground->UpdateFromNode(0);
  EXPECT_EQ(ground->m_u16Flags & kCollisionMoved, 0) << "every refresh clears bit 5";
  EXPECT_EQ(ground->GetBox().min.x, 10.0f);
  EXPECT_EQ(ground->GetBox().min.y, 1.0f);

  // The contact is in the ground's frame; its world point follows the node's live matrix.
  CKGroundContact contact;
  const CKGroundProbe probe = Probe(0, 0);
  // The last refresh saw the node at (10, 1, 0), so this world point is (1, 2, 0.5) in the
  // ground's frame, inside the first triangle.
  const CKVector3 point(11, 3, 0.5f);
  ASSERT_TRUE(ground->FindGroundBelow(&probe, &contact, &point));
  EXPECT_EQ(contact.m_vPoint.x, 1.0f);
  MoveNode(node, 10, 2, 0);
  CKVector3 world;
  contact.GetWorldPoint(&world);
  EXPECT_EQ(world.x, 11.0f);
  // The local contact height 0.001 plus the node's present height 2; the matrix of the last
  // refresh would have given 1.001.
  EXPECT_FLOAT_EQ(world.y, 2.001f) << "the world point uses the node's current matrix, not the last refresh";

  // The argument is a stamp: 0 was already used above, so the node's move to height 2 is not
  // picked up and the box stays at 1.
  ground->UpdateFromNode(0);
  EXPECT_EQ(ground->GetBox().min.y, 1.0f) << "an equal stamp refreshes nothing";

  ground->m_u16Flags = kCollisionMoved;  // inactive
  MoveNode(node, 20, 5, 0);
  // A new stamp, so the call is not skipped as a repeat: here it is the missing active bit that
  // holds back the box and the matrix, while the moved bit is still cleared.
  ground->UpdateFromNode(1);
  EXPECT_EQ(ground->m_u16Flags & kCollisionMoved, 0);
  EXPECT_EQ(ground->GetBox().min.x, 10.0f) << "an inactive ground keeps its box";
  CKVector3 local;
  const CKVector3 probePoint(11, 0, 0);
  ground->GetInverseMatrix()->TransformPoints(&local, &probePoint, 1);
  // 11 - 10 = 1 comes from the refresh at x = 10; an inverse taken from the node's present place
  // at x = 20 would give -9.
  EXPECT_EQ(local.x, 1.0f) << "and its inverse matrix";

  ground->m_u16Flags = kCollisionActive;
  // Takes no stamp and, unlike UpdateFromNode, leaves the moved bit set. The box now catches up
  // with the node at x = 20.
  ground->FollowNode();
  EXPECT_NE(ground->m_u16Flags & kCollisionMoved, 0) << "following a node marks the ground moved";
  EXPECT_EQ(ground->GetBox().min.x, 20.0f);
}

TEST_F(CollisionObjectTest, DynamicWallCarriesItsOffsetOnTheNode) {
  CSGMovable* node = Node(5, 0, 0);
  MeshRecord record = Flat(0, 0, 2, 2, 0);
  record.node = RefOf(node);
  record.first.pos = {0, 1, 0};  // local to world, read but replaced at the first refresh
  CDynamicWall* wall = Mesh<CDynamicWall>(record, MeshKind::DynamicWall);
  // The record's offset is the identity: local to world = the node's matrix.
  wall->UpdateFromNode(0);
  EXPECT_EQ(wall->GetMatrix()->pos.x, 5.0f);
  EXPECT_EQ(wall->GetBox().min.x, 5.0f);
  // In the wall's frame the ray starts at (1, 1, 1), right on the shared diagonal, which a wall
  // counts as a hit even with culling on. Had the record's height of 1 survived the refresh, the
  // ray would start on the surface and the fraction would be 0, not 0.5.
  const CKCollisionRay ray{{6, 1, 1}, {0, -2, 0}};
  CKRayHit hit;
  EXPECT_TRUE(wall->IntersectRay(&ray, &hit, 1));
  EXPECT_FLOAT_EQ(hit.m_fFraction, 0.5f);
}

TEST_F(CollisionObjectTest, FlagMessagesChangeBitsWithoutMarkingTheLevelButSetActiveMarksIt) {
  CGround* ground = Mesh<CGround>(Flat(0, 0, 2, 2, 0), MeshKind::Ground);
  CKLevel* level = Level({Sector(0, collision_test::Box(-9, -9, -9, 9, 9, 9), nullptr)});
  // Must come before the messages: the checks below compare against 0 and would otherwise see
  // flags left from setting up the level.
  level->Update(nullptr);  // clears the change flags
  ASSERT_EQ(level->GetChangeFlags(), 0);

  // The payload is one byte passed by address. The value 2 separates the two flag words: the first
  // takes any of the tested nonzero values as set, the second treats 2 as clear.
  std::uint8_t off = 0, on = 1, two = 2;
  EXPECT_EQ(ground->HandleMessage(kMsgGroundFlag + 0, &off), 0);
  EXPECT_FALSE(ground->IsActiveItem());
  EXPECT_EQ(level->GetChangeFlags(), 0) << "0xB00 does not mark the level's collision data changed";
  EXPECT_EQ(ground->HandleMessage(kMsgGroundFlag + 6, &two), 0);
  EXPECT_NE(ground->m_u16Flags & kCollisionNoShadow, 0);
  EXPECT_EQ(ground->HandleMessage(kMsgGroundFlag2 + 5, &on), 0);
  EXPECT_EQ(ground->m_u16Flags2, kGroundGrabbable);
  EXPECT_EQ(ground->HandleMessage(kMsgGroundFlag2 + 5, &two), 0);
  EXPECT_EQ(ground->m_u16Flags2, 0) << "the second word's bit is set only by 1";
  // The return value is 0 for a handled message and 1 for one the object does not know, as with
  // this number.
  EXPECT_EQ(ground->HandleMessage(0xB20, &on), 1);

  CCollisionMesh* mesh = Mesh<CCollisionMesh>(Flat(0, 0, 2, 2, 0), MeshKind::Mesh);
  EXPECT_EQ(mesh->HandleMessage(kMsgGroundFlag, &on), 1) << "plain meshes do not handle the flag messages";

  // Kept last because it dirties the level's change flags. It also turns back on the active bit
  // that the first message cleared.
  ground->SetActive(true);
  EXPECT_TRUE(ground->IsActiveItem());
  EXPECT_EQ(level->GetChangeFlags() & 1, 1) << "SetActive marks the level's collision data changed";
}

}  // namespace
