// The meshes' ray trees: RayCast through them answers exactly what the walk
// over every triangle answers (hit, fraction, mesh, triangle, sector), on a
// table of awkward segments and on random segments of the benchmark's level,
// and a mesh that cannot have a tree is walked.

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "physics/collision/detail/ray_tree.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "tests/physics/collision_fixture.h"
#include "tests/support/strip_world.h"

namespace {

using collision_test::Box;
using collision_test::CollisionWorld;
using kwn::MeshKind;

// The outcome of one cast in a form that can be compared. A miss keeps these defaults, so two
// misses are equal whatever else the service left in its record.
struct Answer {
  bool hit = false;
  float fraction = 0.0f;
  const CKCollisionObject* mesh = nullptr;
  std::int32_t triangle = -1;
  std::uint8_t sector = 0;
  // Compares member by member, the fraction included, with no tolerance: the tree has to reach the
  // same float as the walk, not a close one.
  bool operator==(const Answer&) const = default;
};

// The text is for failure messages only. The fraction is printed with six decimals and the mesh is
// left out, so two answers that differ may still read alike.
std::string Describe(const Answer& a) {
  return a.hit ? "hit " + std::to_string(a.fraction) + " triangle " + std::to_string(a.triangle) + " sector " +
                     std::to_string(a.sector)
               : "no hit";
}

// Sets the switch for the length of a scope. The switch belongs to the class, not to one mesh, so
// the destructor has to put it back or later tests would run without trees.
class TreeToggle {
 public:
  explicit TreeToggle(bool use) { CKCollisionObject::UseRayTrees(use); }
  // This restores true, not the value found at construction, so toggles must not be nested: the
  // end of the inner one would turn trees on inside the outer scope.
  ~TreeToggle() { CKCollisionObject::UseRayTrees(true); }
};

// Runs one ray through the whole service with trees on or off. The toggle lives until the return,
// so it covers the cast and nothing after it.
Answer Cast(CKSrvCollision* service, const CKCollisionRay& ray, bool trees, std::uint32_t mask, bool cull) {
  const TreeToggle toggle(trees);
  CKRayHit hit;
  Answer a;
  a.hit = service->RayCast(&ray, &hit, mask, cull, nullptr);
  // The record is read only after a hit.
  if (a.hit) a = {true, hit.m_fFraction, hit.m_pMesh, hit.m_i32Triangle, hit.m_u8Sector};
  return a;
}

// An n x n grid of quads over [x0, x0 + size] x [z0, z0 + size] (the Flat
// triangulation in each quad) with heights h(i, j).
template <class Height>
kwn::MeshRecord Grid(float x0, float z0, float size, int n, Height h) {
  // The mesh gets (n + 1) x (n + 1) vertices and 2 x n x n triangles, so n = 10 gives 121 and 200.
  kwn::MeshRecord mesh;
  const float step = size / n;
  for (int j = 0; j <= n; ++j)
    for (int i = 0; i <= n; ++i) mesh.vertices.push_back({x0 + i * step, h(i, j), z0 + j * step});
  // Vertices are stored row by row along x, so with n = 10 the vertex (3, 2) is number 2 x 11 + 3
  // = 25. Indices are 16 bits wide, which limits n to 255.
  const auto at = [n](int i, int j) { return static_cast<std::uint16_t>(j * (n + 1) + i); };
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) {
      // Both triangles of a quad wind so that their normals point up (+y), and they share the
      // diagonal from (i, j + 1) to (i + 1, j). The height function can tilt them, but the winding
      // stays.
      mesh.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
      mesh.triangles.push_back({at(i, j + 1), at(i + 1, j + 1), at(i + 1, j)});
    }
  return mesh;
}

// A closed cube [c - r, c + r]^3, each face a 3 x 3 grid of quads, outward.
kwn::MeshRecord Cube(const CKVector3& c, float r) {
  // Each face brings its own 16 vertices, so the cube has 96 vertices and 108 triangles. The faces
  // meet at equal positions without sharing indices, which makes the cube's edges and corners
  // useful places to aim at.
  kwn::MeshRecord mesh;
  constexpr int n = 3;
  for (int axis = 0; axis < 3; ++axis)
    for (const float side : {-1.0f, 1.0f}) {
      // The number of the first vertex of this face; the indices below count from it.
      const auto base = static_cast<std::uint16_t>(mesh.vertices.size());
      for (int j = 0; j <= n; ++j)
        for (int i = 0; i <= n; ++i) {
          // With r = 2 the four grid lines lie at -2, -0.667, 0.667 and 2.
          const float a = -r + 2 * r * i / n, b = -r + 2 * r * j / n;
          float p[3];
          p[axis] = side * r;
          // The two directions follow the axis in cyclic order, so a x b points along the positive
          // axis on each face. The winding below depends on this order.
          p[(axis + 1) % 3] = a;
          p[(axis + 2) % 3] = b;
          mesh.vertices.push_back({c.x + p[0], c.y + p[1], c.z + p[2]});
        }
      const auto at = [base](int i, int j) { return static_cast<std::uint16_t>(base + j * (n + 1) + i); };
      for (int j = 0; j < n; ++j)
        for (int i = 0; i < n; ++i) {
          // On the positive side the order i then j already gives an outward normal. The negative
          // side swaps two corners to turn the normal round while keeping the same diagonal, so
          // culling treats both sides alike.
          if (side > 0) {
            mesh.triangles.push_back({at(i, j), at(i + 1, j), at(i, j + 1)});
            mesh.triangles.push_back({at(i + 1, j), at(i + 1, j + 1), at(i, j + 1)});
          } else {
            mesh.triangles.push_back({at(i, j), at(i, j + 1), at(i + 1, j)});
            mesh.triangles.push_back({at(i + 1, j), at(i, j + 1), at(i + 1, j + 1)});
          }
        }
    }
  return mesh;
}

// Sector 0 ([-20, 20] x [-10, 10] x [-20, 20]) has two clusters meeting at x = 0:
// the west one a flat grid at 0 over [-20, 0] x [-20, 0], a rippled grid beside
// it, a wall across z = 10 (a vertical grid placed by its matrix) and a closed
// cube (a plain mesh); the east one a slope rising along x and a second cube.
// Sector 1, streamed and present, lies east of it ([20, 40]) with a flat grid at -1.
class RayTreeTest : public CollisionWorld {
 protected:
  void SetUp() override {
    CollisionWorld::SetUp();
    // Ten quads over 20 units put the grid lines at even x and z, which the cases below use to aim
    // at vertices and edges.
    m_pFlat = Mesh<CGround>(Grid(-20, -20, 20, 10, [](int, int) { return 0.0f; }), MeshKind::Ground);
    // The remainder runs from 0 to 4, so the bumps are between 0 and 1 high and neighbouring quads
    // tilt differently.
    m_pRipple = Mesh<CGround>(Grid(-20, 0, 20, 10, [](int i, int j) { return 0.25f * ((i * 7 + j * 3) % 5); }),
                              MeshKind::Ground);
    // The grid covers local x from -10 to 0 and local z from -5 to 5. Once stood up, the wall
    // spans y from -5 to 5 and its front faces towards -z.
    kwn::MeshRecord wall = Grid(-10, -5, 10, 6, [](int, int) { return 0.0f; });
    // Local x-z plane stood up: local z becomes world y, moved to z = 10.
    wall.first.right = {1, 0, 0};
    wall.first.up = {0, 0, -1};
    wall.first.at = {0, 1, 0};
    wall.first.pos = {0, 0, 10};
    // The second matrix is the inverse of the first and must change with it: world y goes back to
    // local z, and local y becomes 10 - z, which is 0 on the wall.
    wall.second.right = {1, 0, 0};
    wall.second.up = {0, 0, 1};
    wall.second.at = {0, -1, 0};
    wall.second.pos = {0, 10, 0};
    // The box is in world space with the maximum corner first: (0, 5, 10), then (-10, -5, 10). It
    // has no thickness along z.
    wall.box = std::array<float, 6>{0, 5, 10, -10, -5, 10};
    m_pWall = Mesh<CWall>(wall, MeshKind::Wall);
    m_pCube = Mesh<CCollisionMesh>(Cube({-10, 3, -10}, 2), MeshKind::Mesh);
    // Twelve quads over 20 units that climb 0.5 each give a slope of 0.3 per unit, from 0 at x = 0
    // to 6 at x = 20.
    m_pSlope = Mesh<CGround>(Grid(0, -20, 20, 12, [](int i, int) { return 0.5f * i; }), MeshKind::Ground);
    m_pCube2 = Mesh<CCollisionMesh>(Cube({10, 7, 10}, 1.5f), MeshKind::Mesh);
    m_pFar = Mesh<CGround>(Grid(20, -20, 20, 8, [](int, int) { return -1.0f; }), MeshKind::Ground);
    // East is made first because the west cluster takes it as its last argument. Sector 0 is then
    // given west alone.
    CKMeshKluster* east = Cluster(Box(0, -10, -20, 20, 10, 20), {m_pSlope}, {}, {m_pCube2});
    CKMeshKluster* west = Cluster(Box(-20, -10, -20, 0, 10, 20), {m_pFlat, m_pRipple}, {m_pWall}, {m_pCube}, east);
    CKMeshKluster* far = Cluster(Box(20, -10, -20, 40, 10, 20), {m_pFar});
    CKSector* sector0 = Sector(0, Box(-20, -10, -20, 20, 10, 20), west);
    CKSector* sector1 = Sector(1, Box(20, -10, -20, 40, 10, 20), far);
    Level({sector0, sector1});
    m_pLevel->m_i32CurrentSector = 1;
    sector1->SetActive(true);
    Refresh();
  }

  CGround *m_pFlat = nullptr, *m_pRipple = nullptr, *m_pSlope = nullptr, *m_pFar = nullptr;
  CWall* m_pWall = nullptr;
  CCollisionMesh *m_pCube = nullptr, *m_pCube2 = nullptr;
};

// The comparisons below depend on this: for a mesh without a tree both casts would walk the
// triangles and agree without testing anything.
TEST_F(RayTreeTest, EveryMeshOfTheFixtureHasATree) {
  for (const CKCollisionObject* mesh : {static_cast<CKCollisionObject*>(m_pFlat), static_cast<CKCollisionObject*>(m_pRipple),
                                        static_cast<CKCollisionObject*>(m_pWall), static_cast<CKCollisionObject*>(m_pCube),
                                        static_cast<CKCollisionObject*>(m_pSlope), static_cast<CKCollisionObject*>(m_pFar)})
    EXPECT_NE(mesh->GetRayTree(), nullptr) << mesh->GetClassId();
}

TEST_F(RayTreeTest, AwkwardSegmentsAnswerAsTheWalk) {
  constexpr int kAny = -1;  // rounding decides; only the agreement counts
  struct Case {
    const char* name;
    CKCollisionRay ray;
    // 1 stands for a hit and 0 for a miss; it is not a count of triangles met.
    int hits;
  };
  // The second vector is the whole motion, so (0, -10, 0) from y = 5 meets the flat grid at
  // fraction 0.5. The diagonal case works because the quad's diagonal satisfies x + z = -28, as do
  // -14.5 and -13.5. Crossing onto the slope, the ray height 3 - 3t equals 0.3 x (-2 + 10t) at t =
  // 0.6, where x = 4.
  const Case cases[] = {
      {"down through a shared edge", {{-16, 5, -13}, {0, -10, 0}}, 1},
      {"down through a diagonal edge", {{-14.5f, 5, -13.5f}, {0, -10, 0}}, 1},
      {"down through a vertex", {{-14, 5, -14}, {0, -10, 0}}, 1},
      {"down onto the grid's outer corner", {{-20, 5, -20}, {0, -10, 0}}, 1},
      {"slanted through a vertex", {{-16, 4, -18}, {2, -4, 4}}, 1},
      {"grazing along an edge line", {{-19, 0, -14}, {18, 0, 0}}, 0},
      {"grazing just above the flat grid", {{-19, 0.000001f, -14}, {18, -0.000002f, 3}}, kAny},
      {"along the flat grid's face", {{-19, 0, -19}, {18, 0, 17}}, 0},
      {"parallel to the slope's face", {{1, 0.5f, -19}, {0, 0, 18}}, 0},
      {"in the slope's plane", {{1, 0.3f, -15}, {10, 3, 0}}, kAny},
      {"into the ripple's bumps, low", {{-19.5f, 0.2f, 1}, {19, 0, 18}}, kAny},
      {"from inside the cube, up", {{-10.3f, 3, -10.1f}, {0, 5, 0}}, 1},
      {"from inside the cube, through a corner", {{-10, 3, -10}, {3, 3, 3}}, kAny},
      {"from inside the cube, out through its edge", {{-10, 3, -10}, {4, 0, 4}}, kAny},
      {"from inside the cube, out through a face", {{-10.5f, 3.2f, -10}, {0, 0, 4}}, 1},
      {"zero length on the flat grid", {{-15, 0, -15}, {0, 0, 0}}, 0},
      {"zero length above it", {{-15, 1, -15}, {0, 0, 0}}, 0},
      {"zero length inside the cube", {{-10, 3, -10}, {0, 0, 0}}, 0},
      {"across the cluster border onto the slope", {{-2, 3, -5}, {10, -3, 0}}, 1},
      {"across the border along x = 0", {{0, 5, -19}, {0, -6, 30}}, kAny},
      {"across the sector border", {{18, 9.5f, 0}, {10, -12, 0}}, 1},
      {"through the wall", {{-5, 2, 5}, {0, 0, 10}}, 1},
      {"in the wall's plane", {{-9, 2, 10}, {18, 0, 0}}, 0},
      {"from no cluster", {{50, 5, 0}, {-40, -10, 0}}, 0},
      {"along the cube's top edge", {{-20, 5, -8}, {20, 0, 0}}, kAny},
  };
  for (const Case& c : cases)
    for (const bool cull : {false, true})
      for (const std::uint32_t mask : {1u, 7u}) {
        // The walk is the reference and the tree has to match it in each combination of culling
        // and mask.
        const Answer walk = Cast(m_pService, c.ray, false, mask, cull);
        const Answer tree = Cast(m_pService, c.ray, true, mask, cull);
        EXPECT_EQ(tree, walk) << c.name << " (cull " << cull << ", mask " << mask << "): tree " << Describe(tree)
                              << ", walk " << Describe(walk);
        // The listed outcome holds only for the full mask without culling. Culling can turn a hit
        // into a miss, for example for rays leaving the cube, which meet its faces from behind.
        if (mask == 7 && !cull && c.hits != kAny) {
          EXPECT_EQ(walk.hit, c.hits == 1) << c.name;
        }
      }
}

TEST_F(RayTreeTest, AHitOfAnEarlierMeshWinsATieAndTheLowestTriangleWinsWithinAMesh) {
  // Straight down onto the flat grid's vertex (-14, 0, -14): six triangles meet there at fraction 0.5.
  const CKCollisionRay ray{{-14, 1, -14}, {0, -2, 0}};
  CKRayHit walk, tree;
  {
    // The inner scope ends the toggle, so the second cast below runs with trees again.
    const TreeToggle off(false);
    ASSERT_TRUE(m_pFlat->IntersectRay(&ray, &walk, 0));
  }
  // The mesh is asked directly, past the service, so no choice between meshes affects which
  // triangle wins.
  ASSERT_TRUE(m_pFlat->IntersectRay(&ray, &tree, 0));
  EXPECT_EQ(tree.m_i32Triangle, walk.m_i32Triangle);
  // Exact equality is fine here: from y = 1 a motion of -2 reaches 0 at one half, which a float
  // holds exactly.
  EXPECT_EQ(tree.m_fFraction, 0.5f);
  // A record already holding that fraction from another mesh keeps it.
  CKRayHit held;
  held.m_fFraction = 0.5f;
  held.m_i32Triangle = 99;
  // A hit has to be strictly nearer than the fraction in the record. An equal one returns false
  // and leaves the record as it was, which is how the earlier mesh keeps a tie.
  EXPECT_FALSE(m_pFlat->IntersectRay(&ray, &held, 0));
  EXPECT_EQ(held.m_i32Triangle, 99);
}

TEST_F(RayTreeTest, AMeshWithoutAreaIsWalkedWithOneWarning) {
  // A 4 x 4 grid has 32 triangles, the number the warning is expected to name.
  kwn::MeshRecord flat = Grid(0, 0, 4, 4, [](int, int) { return 0.0f; });
  for (auto& v : flat.vertices) v = {1, 2, 3};  // every triangle collapsed onto one point
  // The level has to be set before the mesh is made, because the warning is written while the mesh
  // loads. It is put back once the output has been captured.
  os::SetLogConfigForTest("warn");
  ::testing::internal::CaptureStderr();
  CGround* degenerate = Mesh<CGround>(flat, MeshKind::Ground);
  const std::string logged = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_NE(degenerate, nullptr) << "the mesh still loads";
  EXPECT_EQ(degenerate->GetRayTree(), nullptr);
  EXPECT_NE(logged.find("no ray tree (its triangles have no area); rays walk its 32 triangles"), std::string::npos)
      << logged;
  // The first line break must also be the last character. An empty log is ruled out by the check
  // above.
  EXPECT_EQ(logged.find('\n'), logged.size() - 1) << "one line: " << logged;
  CKRayHit hit;
  // The segment passes straight through the point where the triangles collapsed, and still no
  // triangle without area may report a hit.
  const CKCollisionRay ray{{1, 3, 3}, {0, -2, 0}};
  EXPECT_FALSE(degenerate->IntersectRay(&ray, &hit, 0));
}

// Works on the tree functions directly, over a strip of 20 flat triangles. The tree is bound to
// the geometry block and the triangle count it was built with, and refuses other ones by returning
// false.
TEST(RayTreeBuild, ATreeAnswersOnlyForTheGeometryItWasBuiltOver) {
  std::vector<CKVector3> vertices;
  std::vector<std::uint16_t> triangles;
  for (int i = 0; i <= 20; ++i) {
    vertices.push_back({static_cast<float>(i), 0, 0});
    vertices.push_back({static_cast<float>(i), 0, 1});
  }
  for (std::uint16_t i = 0; i < 20; ++i) {
    const std::uint16_t a = 2 * i;
    // Triangle i uses vertices 2i, 2i + 1 and 2i + 2, so the last one (i = 19) names vertex 40. A
    // vertex count of 40 allows only 0 to 39, and the first build below must refuse it.
    triangles.insert(triangles.end(), {a, static_cast<std::uint16_t>(a + 1), static_cast<std::uint16_t>(a + 2)});
  }
  collision_ray::RayTree* tree = nullptr;
  EXPECT_EQ(collision_ray::BuildRayTree(vertices.data(), vertices.data(), 40, triangles.data(), 20, &tree),
            collision_ray::BuildResult::kBadCounts)
      << "a triangle naming a vertex beyond the count";
  ASSERT_EQ(collision_ray::BuildRayTree(vertices.data(), vertices.data(), static_cast<std::uint32_t>(vertices.size()),
                                        triangles.data(), 20, &tree),
            collision_ray::BuildResult::kBuilt);
  // The fraction goes in as the nearest hit so far and comes out updated, so it has to start at
  // the no-hit value.
  float fraction = CKRayHit::kNoHit;
  std::int32_t triangle = -1;
  const CKVector3 origin(5.2f, 1, 0.2f), motion(0, -2, 0);
  EXPECT_TRUE(collision_ray::IntersectRayTree(tree, vertices.data(), 20, vertices.data(), triangles.data(), origin,
                                              motion, -0.00001f, 1.00001f, 0, &fraction, &triangle));
  // The ray drops at x = 5.2, z = 0.2. Triangle 5 has its corners at (5, 0), (5, 1) and (6, 0) in
  // x and z, and 0.2 + 0.2 is below 1, so the point is inside.
  EXPECT_EQ(triangle, 5);
  EXPECT_FALSE(collision_ray::IntersectRayTree(tree, vertices.data(), 19, vertices.data(), triangles.data(), origin,
                                               motion, -0.00001f, 1.00001f, 0, &fraction, &triangle))
      << "fewer triangles than the tree covers: the caller walks";
  // The pointer after the tree tells which geometry is meant. The triangle array's address serves
  // here as any other address would; the remaining arguments are unchanged.
  EXPECT_FALSE(collision_ray::IntersectRayTree(tree, triangles.data(), 20, vertices.data(), triangles.data(), origin,
                                               motion, -0.00001f, 1.00001f, 0, &fraction, &triangle))
      << "another geometry block";
  // The function takes the address of the pointer so that it can clear it along with freeing the
  // tree.
  collision_ray::FreeRayTree(&tree);
  EXPECT_EQ(tree, nullptr);
}

// The benchmark's level, a quarter as deep (2 sectors of 4 clusters of 12
// strips, both present: 48,000 triangles), and 10,000 random segments: the
// benchmark's (from 5 above, 10 down and up to 5 aside), long ones in any
// direction across clusters and sectors, and near-horizontal ones skimming the
// rippled strips.
class StripWorldRays : public CollisionWorld {
 protected:
  void SetUp() override {
    CollisionWorld::SetUp();
    ASSERT_NE(strip_world::Build(*m_pWorld, 2, 12, &m_Grounds), nullptr);
  }
  std::vector<CGround*> m_Grounds;
};

TEST_F(StripWorldRays, TenThousandRandomSegmentsAnswerAsTheWalk) {
  // Checked for each ground before casting, since a ground without a tree would have the walk
  // compared with itself.
  for (const CGround* ground : m_Grounds) ASSERT_NE(ground->GetRayTree(), nullptr);
  // The seed is fixed, so the segment number in a failure message always names the same segment.
  std::uint32_t seed = 7;
  const auto next = [&seed]() {
    // The multiplication is meant to wrap at 32 bits. Fifteen of the upper bits are kept, which
    // gives values from 0 up to but not including 1 in steps of 1 / 32768.
    seed = seed * 214013u + 2531011u;
    return static_cast<float>((seed >> 16) & 0x7FFF) / 32768.0f;
  };
  const float width = 2 * strip_world::kSectorWidth, depth = 12 * strip_world::kStripDepth;
  int hits = 0, mismatches = 0;
  for (int i = 0; i < 10000; ++i) {
    CKCollisionRay ray;
    switch (i % 3) {
      case 0:
        // Values inside braces are evaluated from left to right, so the random numbers are drawn
        // in a fixed order. Writing this as a function call would lose that.
        ray = {{next() * width, 5.0f, next() * depth}, {next() * 10 - 5, -10.0f, next() * 10 - 5}};
        break;
      case 1:
        ray = {{next() * width, next() * 4 - 1, next() * depth}, {next() * 120 - 60, next() * 4 - 2, next() * 40 - 20}};
        break;
      default:
        // The start is at most 0.25 high and the height changes by no more than 0.01 either way,
        // so these segments run almost level with the ground.
        ray = {{next() * width, next() * 0.25f, next() * depth},
               {next() * 20 - 10, (next() - 0.5f) * 0.02f, next() * 6 - 3}};
        break;
    }
    // The kinds repeat every three segments and culling every two, so each kind is cast both with
    // and without culling.
    const bool cull = i % 2 == 0;
    const Answer walk = Cast(m_pService, ray, false, 7, cull);
    const Answer tree = Cast(m_pService, ray, true, 7, cull);
    hits += walk.hit ? 1 : 0;
    // The counter moves only on a disagreement, because the second operand is not evaluated
    // otherwise. Five are printed in full; the rest are still counted for the check after the
    // loop.
    if (!(tree == walk) && ++mismatches <= 5)
      ADD_FAILURE() << "segment " << i << " from (" << ray.m_vOrigin.x << ", " << ray.m_vOrigin.y << ", "
                    << ray.m_vOrigin.z << ") by (" << ray.m_vMotion.x << ", " << ray.m_vMotion.y << ", "
                    << ray.m_vMotion.z << "): tree " << Describe(tree) << ", walk " << Describe(walk);
  }
  EXPECT_EQ(mismatches, 0);
  // At least a quarter of the segments must hit something, otherwise the agreement would mostly be
  // between misses.
  EXPECT_GT(hits, 2500) << "the segments meet the grounds";
}

}  // namespace
