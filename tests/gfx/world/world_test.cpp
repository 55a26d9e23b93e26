/*
 * Checks worlds as containers: how lights, cameras and clumps join and leave, and how a frame sync
 * links lights and atomics to the leaf sectors they reach. Joining records membership at once,
 * while sector links wait for the next GfxFrameSyncDirtyList, so the tests sync between an add or
 * a move and the links they count. The main fixture owns one world; tests that destroy it set the
 * pointer to null. A helper swaps in a two-leaf tree where a plane is needed, and a second fixture
 * covers plugin data and stream callbacks.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "gfx/world/world_camera.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

// The world is created after the base fixture's setup and destroyed before its teardown. A test
// that destroys m_pWorld itself must null it, or TearDown would destroy it twice.
struct WorldTest : worldtest::WorldFixture {
  bool AttachPlugins() override { return GfxWorldObjectPluginAttach() == 1; }
  void SetUp() override {
    worldtest::WorldFixture::SetUp();
    const GfxBBox box{{100000.0f, 100000.0f, 100000.0f}, {-100000.0f, -100000.0f, -100000.0f}};
    m_pWorld = GfxWorldCreate(&box);
    ASSERT_NE(m_pWorld, nullptr);
  }
  void TearDown() override {
    if (m_pWorld != nullptr) GfxWorldDestroy(m_pWorld);
    worldtest::WorldFixture::TearDown();
  }
  GfxWorld* m_pWorld = nullptr;
};

// Returning the light keeps the walk going; a null return would end it after the first entry.
GfxLight* WorldTestCollect(GfxLight* light, void* data) {
  static_cast<std::vector<GfxLight*>*>(data)->push_back(light);
  return light;
}

// Gives directional and ambient lights, in the order they were added.
std::vector<GfxLight*> WorldTestGlobals(GfxWorld* world) {
  std::vector<GfxLight*> found;
  GfxWorldForAllGlobalLights(world, WorldTestCollect, &found);
  return found;
}

// Point lights turn up here even before a sync: the list depends on joining the world, not on
// sector links.
std::vector<GfxLight*> WorldTestLocals(GfxWorld* world) {
  std::vector<GfxLight*> found;
  GfxWorldForAllLocalLights(world, WorldTestCollect, &found);
  return found;
}

// A new leaf has no triangles, yet its mesh pointer is not null: it holds the header that
// GfxMeshHeaderEmpty returns.
TEST_F(WorldTest, NewWorldIsOneEmptyLeafSpanningTheBox) {
  EXPECT_EQ(m_pWorld->m_Header.m_u8Type, kGfxObjectTypeWorld);
  EXPECT_EQ(m_pWorld->m_i32RenderOrder, kGfxWorldBackToFront);
  EXPECT_EQ(m_pWorld->m_u32Flags, 0u);
  EXPECT_EQ(m_pWorld->m_BoundingBox.m_Sup.x, 100000.0f);
  EXPECT_EQ(m_pWorld->m_BoundingBox.m_Inf.z, -100000.0f);
  const GfxWorldSector* root = m_pWorld->m_pRootSector;
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->m_i32Kind, kGfxSectorLeaf);
  EXPECT_EQ(root->m_u16NumTriangles, 0);
  EXPECT_EQ(root->m_pMesh, GfxMeshHeaderEmpty());
  EXPECT_EQ(root->m_TightBoundingBox.m_Inf.y, -100000.0f);
  EXPECT_EQ(GfxWorldSectorGetWorld(root), m_pWorld);
  EXPECT_EQ(GfxWorldSectorRenderCallback(m_pWorld->m_pRootSector), m_pWorld->m_pRootSector);
  EXPECT_TRUE(WorldTestGlobals(m_pWorld).empty());
}

TEST_F(WorldTest, LightsJoinTheListOfTheirKindAndLeaveOnRemove) {
  GfxLight* directional = GfxLightCreate(kGfxLightDirectional);
  GfxLight* ambient = GfxLightCreate(kGfxLightAmbient);
  GfxLight* point = GfxLightCreate(kGfxLightPoint);
  GfxFrame* frame = GfxFrameCreate();
  GfxLightSetFrame(point, frame);
  // With the frame clean at this point, the dirty flag checked after the adds can come only from
  // adding the light.
  GfxFrameGetWorldMatrix(frame);  // synchronised: no longer dirty

  EXPECT_EQ(GfxWorldAddLight(m_pWorld, directional), m_pWorld);
  EXPECT_EQ(GfxWorldAddLight(m_pWorld, ambient), m_pWorld);
  EXPECT_EQ(GfxWorldAddLight(m_pWorld, point), m_pWorld);
  EXPECT_EQ(GfxLightGetWorld(point), m_pWorld);
  EXPECT_NE(GfxFrameGetDirtyFlags(frame), 0) << "a local light marks its frame dirty";
  EXPECT_EQ(WorldTestGlobals(m_pWorld), (std::vector<GfxLight*>{directional, ambient}));
  EXPECT_EQ(WorldTestLocals(m_pWorld), (std::vector<GfxLight*>{point}));

  EXPECT_EQ(GfxWorldRemoveLight(m_pWorld, directional), m_pWorld);
  EXPECT_EQ(GfxLightGetWorld(directional), nullptr);
  EXPECT_EQ(WorldTestGlobals(m_pWorld), (std::vector<GfxLight*>{ambient}));

  // Adding to a second world moves the light; destroying a light unlinks it.
  const GfxBBox box{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}};
  GfxWorld* other = GfxWorldCreate(&box);
  GfxWorldAddLight(other, ambient);
  EXPECT_TRUE(WorldTestGlobals(m_pWorld).empty());
  EXPECT_EQ(WorldTestGlobals(other), (std::vector<GfxLight*>{ambient}));
  EXPECT_EQ(GfxWorldSectorGetWorld(other->m_pRootSector), other);
  GfxLightDestroy(point);
  EXPECT_TRUE(WorldTestLocals(m_pWorld).empty());

  GfxWorldRemoveLight(other, ambient);
  GfxWorldDestroy(other);
  GfxLightDestroy(ambient);
  GfxLightDestroy(directional);
  GfxFrameDestroy(frame);
}

// Counts its calls through data, so the test can see that the null answer ended the walk after one
// of two lights.
GfxLight* WorldTestStopAtFirst(GfxLight*, void* data) {
  ++*static_cast<int*>(data);
  return nullptr;
}

TEST_F(WorldTest, IterationStopsWhenTheCallbackAnswersNullAndToleratesRemoval) {
  GfxLight* first = GfxLightCreate(kGfxLightDirectional);
  GfxLight* second = GfxLightCreate(kGfxLightDirectional);
  GfxWorldAddLight(m_pWorld, first);
  GfxWorldAddLight(m_pWorld, second);
  int calls = 0;
  GfxWorldForAllGlobalLights(m_pWorld, WorldTestStopAtFirst, &calls);
  EXPECT_EQ(calls, 1);

  // Removes the light that the walk is standing on, so the walk can't rely on that light's link
  // after the callback returns. The world travels in as the data pointer, and both lights have to
  // be visited for the list to end up empty.
  GfxWorldForAllGlobalLights(
      m_pWorld, [](GfxLight* light, void* world) { return GfxWorldRemoveLight(static_cast<GfxWorld*>(world), light) != nullptr ? light : nullptr; },
      m_pWorld);
  EXPECT_TRUE(WorldTestGlobals(m_pWorld).empty());
  GfxLightDestroy(first);
  GfxLightDestroy(second);
}

// Lights and cameras outlive the world: destroying it only ends their membership, and the test
// still destroys them itself afterwards.
TEST_F(WorldTest, DestroyingAWorldWithLightsAndCamerasLeftTakesThemOut) {
  GfxLight* light = GfxLightCreate(kGfxLightAmbient);
  GfxLight* point = GfxLightCreate(kGfxLightPoint);
  GfxCamera* camera = GfxCameraCreate();
  GfxWorldAddLight(m_pWorld, light);
  GfxWorldAddLight(m_pWorld, point);
  ASSERT_EQ(GfxWorldAddCamera(m_pWorld, camera), m_pWorld);
  GfxWorldDestroy(m_pWorld);
  m_pWorld = nullptr;
  EXPECT_EQ(GfxLightGetWorld(light), nullptr);
  EXPECT_EQ(GfxLightGetWorld(point), nullptr);
  EXPECT_EQ(GfxCameraGetWorld(camera), nullptr) << "the camera's callbacks are its own again";
  // A null sector is accepted as input and belongs to no world.
  EXPECT_EQ(GfxWorldSectorGetWorld(nullptr), nullptr);
  EXPECT_EQ(GfxLightDestroy(light), 1);
  EXPECT_EQ(GfxLightDestroy(point), 1);
  GfxCameraDestroy(camera);
}

TEST_F(WorldTest, LocalLightsLinkToTheSectorAtTheirNextFrameSyncAndDirectionalOnesNever) {
  GfxFrame* frame = GfxFrameCreate();
  GfxLight* point = GfxLightCreate(kGfxLightPoint);
  GfxLight* directional = GfxLightCreate(kGfxLightDirectional);
  GfxLightSetRadius(point, 5.0f);
  GfxLightSetFrame(point, frame);
  GfxLightSetFrame(directional, frame);
  // Clears the dirty mark left by setting the frame, so that the link made further down comes from
  // the mark GfxWorldAddLight sets.
  GfxFrameSyncDirtyList();
  GfxWorldAddLight(m_pWorld, point);
  GfxWorldAddLight(m_pWorld, directional);
  GfxWorldSector* sector = m_pWorld->m_pRootSector;
  EXPECT_EQ(GfxWorldSectorCountLights(sector), 0) << "no link before the frame is synchronised";

  GfxFrameSyncDirtyList();
  EXPECT_EQ(GfxWorldSectorCountLights(sector), 1);
  EXPECT_FALSE(GfxLinkIsEmpty(&point->m_WorldSectors));
  // Both lights share the frame, so the missing link comes from the light's kind and not from a
  // missing sync.
  EXPECT_TRUE(GfxLinkIsEmpty(&directional->m_WorldSectors));

  // A second sync re-makes the link rather than adding one.
  GfxFrameMarkDirty(frame);
  GfxFrameSyncDirtyList();
  EXPECT_EQ(GfxWorldSectorCountLights(sector), 1);

  // Unlike joining, leaving works at once: the link is gone without another sync.
  GfxWorldRemoveLight(m_pWorld, point);
  EXPECT_EQ(GfxWorldSectorCountLights(sector), 0);
  EXPECT_TRUE(GfxLinkIsEmpty(&point->m_WorldSectors));

  // Links still held when the world goes are freed with it.
  GfxWorldAddLight(m_pWorld, point);
  GfxFrameSyncDirtyList();
  EXPECT_EQ(GfxWorldSectorCountLights(sector), 1);
  GfxWorldDestroy(m_pWorld);
  m_pWorld = nullptr;
  // The light survives the world, so its own end of the link must have been cleared too.
  EXPECT_TRUE(GfxLinkIsEmpty(&point->m_WorldSectors));

  GfxLightDestroy(point);
  GfxLightDestroy(directional);
  GfxFrameDestroy(frame);
}

// A world split on x at 0 into two leaves. The leaves are the roots of two
// worlds of their own (made and destroyed by the engine); the node is the
// test's, and the split world gets its own root back before it goes.
struct WorldTwoLeaves {
  // Takes the roots of two helper worlds as the leaves and puts a plane node in place of the given
  // world's root. From here on m_pRootSector points into this object, which therefore must not be
  // copied or moved and has to go before the world does.
  explicit WorldTwoLeaves(GfxWorld* world) : m_pWorld(world) {
    const GfxBBox left{{0.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    const GfxBBox right{{100.0f, 100.0f, 100.0f}, {0.0f, -100.0f, -100.0f}};
    m_pLeftWorld = GfxWorldCreate(&left);
    m_pRightWorld = GfxWorldCreate(&right);
    // The split is on x at 0, and the last two values are 0 as well, so the leaves meet at the
    // plane with no gap or overlap.
    m_Plane = GfxWorldPlaneSector{0, 0.0f, m_pLeftWorld->m_pRootSector, m_pRightWorld->m_pRootSector, 0.0f, 0.0f};
    m_pOwnRoot = world->m_pRootSector;
    // The pointer is typed as a leaf but now addresses a plane node, so leaf fields must not be
    // read through the world's root while this object lives.
    world->m_pRootSector = reinterpret_cast<GfxWorldSector*>(&m_Plane);
  }
  // The world's own root goes back first, so that the fixture's later GfxWorldDestroy finds its
  // single leaf and not a node whose memory is gone. As a local of the test body, this object is
  // destroyed before TearDown runs.
  ~WorldTwoLeaves() {
    m_pWorld->m_pRootSector = m_pOwnRoot;
    GfxWorldDestroy(m_pRightWorld);
    GfxWorldDestroy(m_pLeftWorld);
  }
  GfxWorldSector* Left() const { return m_Plane.m_pLeft; }
  GfxWorldSector* Right() const { return m_Plane.m_pRight; }
  GfxWorld* m_pWorld;
  GfxWorld* m_pLeftWorld = nullptr;
  GfxWorld* m_pRightWorld = nullptr;
  GfxWorldSector* m_pOwnRoot = nullptr;
  GfxWorldPlaneSector m_Plane{};
};

// Leaves filled in after creation get their mesh headers from the world's
// materials, each from its own first-material index.
TEST_F(WorldTest, SectorMeshesTakeTheWorldsMaterialsFromEachLeafsFirstIndex) {
  WorldTwoLeaves tree(m_pWorld);
  GfxMaterial* materials[3];
  for (GfxMaterial*& material : materials) {
    material = GfxMaterialCreate();
    GfxMaterialListAppend(&m_pWorld->m_MatList, material);
  }
  // The fourth number of a triangle is its material, counted from the leaf's own first index. On
  // the left, with first 0, the numbers 1, 0, 1 mean materials 1, 0 and 1; on the right, with
  // first 2, both zeros mean materials[2].
  struct Leaf {
    GfxWorldSector* sector;
    std::vector<GfxTriangle> triangles;
    std::uint16_t first;
  } leaves[] = {
      {tree.Left(), {{0, 1, 2, 1}, {2, 1, 3, 0}, {0, 2, 3, 1}}, 0},
      {tree.Right(), {{0, 1, 2, 0}, {0, 2, 3, 0}}, 2},
  };
  for (Leaf& leaf : leaves) {
    // A new leaf holds the empty header, which counts as a header, and the build passes over
    // leaves that have one. Setting the pointer to null is what makes it build this leaf.
    GfxMeshHeaderDestroy(leaf.sector->m_pMesh);
    leaf.sector->m_pMesh = nullptr;
    const std::size_t bytes = sizeof(GfxTriangle) * leaf.triangles.size();
    // The array comes from GfxMalloc and the test doesn't free it: the leaf keeps it from here on.
    leaf.sector->m_pTriangles = static_cast<GfxTriangle*>(GfxMalloc(bytes, 0));
    std::memcpy(leaf.sector->m_pTriangles, leaf.triangles.data(), bytes);
    leaf.sector->m_u16NumTriangles = static_cast<std::uint16_t>(leaf.triangles.size());
    leaf.sector->m_u16NumVertices = 4;
    leaf.sector->m_u16MatListWindowBase = leaf.first;
  }
  ASSERT_TRUE(GfxWorldBuildSectorMeshes(m_pWorld));

  struct Expected {
    GfxMaterial* material;
    std::uint32_t indices;
  };
  // A triangle list takes three indices per triangle. On the left one triangle uses materials[0]
  // (3 indices) and two use materials[1] (6); on the right two use materials[2] (6).
  const std::vector<Expected> left = {{materials[0], 3}, {materials[1], 6}};
  const std::vector<Expected> right = {{materials[2], 6}};
  for (const auto& [sector, expected] : {std::pair{tree.Left(), left}, std::pair{tree.Right(), right}}) {
    GfxMeshHeader* header = sector->m_pMesh;
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->m_u32Flags, 0u) << "triangle lists without world flag 0x1";
    ASSERT_EQ(header->m_u16NumMeshes, expected.size());
    std::vector<Expected> got;
    for (std::uint16_t m = 0; m < header->m_u16NumMeshes; ++m) {
      const GfxMesh& mesh = GfxMeshHeaderGetMeshes(header)[m];
      got.push_back({mesh.m_pMaterial, mesh.m_u32NumIndices});
    }
    for (const Expected& e : expected) {
      // Searches instead of comparing by position, so the test doesn't fix the order of meshes
      // inside a header. The count check above rules out extra meshes.
      EXPECT_TRUE(std::any_of(got.begin(), got.end(), [&](const Expected& g) {
        return g.material == e.material && g.indices == e.indices;
      })) << "a mesh of " << e.indices << " indices";
    }
  }

  // Leaves with a header keep it; only the one without is built again.
  GfxMeshHeader* kept = tree.Left()->m_pMesh;
  GfxMeshHeaderDestroy(tree.Right()->m_pMesh);
  tree.Right()->m_pMesh = nullptr;
  ASSERT_TRUE(GfxWorldBuildSectorMeshes(m_pWorld));
  EXPECT_EQ(tree.Left()->m_pMesh, kept);
  ASSERT_NE(tree.Right()->m_pMesh, nullptr);
  EXPECT_EQ(tree.Right()->m_pMesh->m_u16NumMeshes, 1);

  // A triangle whose material lies past the list fails the build: a mesh
  // without a material could not be drawn.
  GfxMeshHeaderDestroy(tree.Right()->m_pMesh);
  tree.Right()->m_pMesh = nullptr;
  // The leaf's first index is 2, so index 1 now means entry 2 + 1 = 3, one past the last of the
  // three materials.
  tree.Right()->m_pTriangles[1].m_u16MaterialIndex = 1;
  EXPECT_FALSE(GfxWorldBuildSectorMeshes(m_pWorld));
  // The failed build leaves no header behind, not even one for the other triangle, whose material
  // is valid.
  EXPECT_EQ(tree.Right()->m_pMesh, nullptr);

  for (GfxMaterial* material : materials) GfxMaterialDestroy(material);
}

TEST_F(WorldTest, LocalLightsLinkToTheLeavesTheirBoxReachesAcrossAPlane) {
  WorldTwoLeaves tree(m_pWorld);
  // This leaf is also the root of a helper world, so two worlds could claim it.
  EXPECT_EQ(GfxWorldSectorGetWorld(tree.Right()), m_pWorld) << "the split world is searched first";
  GfxFrame* frame = GfxFrameCreate();
  GfxLight* point = GfxLightCreate(kGfxLightPoint);
  GfxLightSetRadius(point, 1.0f);
  GfxLightSetFrame(point, frame);
  GfxWorldAddLight(m_pWorld, point);
  // With radius 1 the box spans x - 1 to x + 1. At 0.5 it runs from -0.5 to 1.5 and crosses 0, so
  // both leaves get a link; at -1 it ends exactly at 0 and stays on the left, at 1 it starts at 0
  // and stays on the right.
  struct Case {
    float x;
    std::int32_t left, right;
  };
  // The box reaches left when its minimum is below the left extent and right
  // when its maximum is above the right extent (touching is not reaching).
  for (const Case& c : {Case{-5.0f, 1, 0}, Case{5.0f, 0, 1}, Case{0.5f, 1, 1}, Case{-1.0f, 1, 0}, Case{1.0f, 0, 1}}) {
    const GfxV3d at{c.x, 0.0f, 0.0f};
    // Replace sets the position outright, so the cases don't add up. The move also marks the frame
    // dirty, which the sync below needs in order to drop the old links and make new ones.
    GfxFrameTranslate(frame, &at, kGfxCombineReplace);
    GfxFrameSyncDirtyList();
    EXPECT_EQ(GfxWorldSectorCountLights(tree.Left()), c.left) << "x " << c.x;
    EXPECT_EQ(GfxWorldSectorCountLights(tree.Right()), c.right) << "x " << c.x;
  }
  GfxWorldRemoveLight(m_pWorld, point);
  GfxLightDestroy(point);
  GfxFrameDestroy(frame);
}

// An atomic of a clump in the world links to the leaves its bounding sphere
// reaches at every synchronisation of its frame, and drops them on leaving.
TEST_F(WorldTest, AtomicsInAWorldLinkToTheLeavesTheirSphereReaches) {
  WorldTwoLeaves tree(m_pWorld);
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  GfxClumpSetFrame(clump, root);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetFrame(atomic, root);
  GfxClumpAddAtomic(clump, atomic);
  // Written straight into the atomic, as it was given no geometry to take a sphere from.
  atomic->m_BoundingSphere = GfxSphere{{0.0f, 0.0f, 0.0f}, 1.0f};
  GfxFrameSyncDirtyList();
  EXPECT_TRUE(GfxLinkIsEmpty(&atomic->m_WorldSectors)) << "outside a world, no links";
  ASSERT_EQ(GfxWorldAddClump(m_pWorld, clump), m_pWorld);
  struct Case {
    float x;
    std::int32_t left, right;
  };
  // The last case leaves the atomic at x 1, linked to the right leaf only; the copy checks below
  // count on that position.
  for (const Case& c : {Case{-5.0f, 1, 0}, Case{5.0f, 0, 1}, Case{0.5f, 1, 1}, Case{1.0f, 0, 1}}) {
    const GfxV3d at{c.x, 0.0f, 0.0f};
    GfxFrameTranslate(root, &at, kGfxCombineReplace);
    GfxFrameSyncDirtyList();
    EXPECT_EQ(GfxWorldSectorCountAtomics(tree.Left()), c.left) << "x " << c.x;
    EXPECT_EQ(GfxWorldSectorCountAtomics(tree.Right()), c.right) << "x " << c.x;
  }
  // A copy joins the world and links at its first synchronisation; a
  // destroyed copy takes its links along.
  GfxClump* copy = GfxClumpClone(clump);
  ASSERT_NE(copy, nullptr);
  GfxFrameSyncDirtyList();
  // One link for the original and one for the copy, which stands at the same place.
  EXPECT_EQ(GfxWorldSectorCountAtomics(tree.Right()), 2);
  GfxClumpDestroy(copy);
  EXPECT_EQ(GfxWorldSectorCountAtomics(tree.Right()), 1);
  // The clump is still in the world when it goes, so this covers leaving by destruction: the links
  // and the world's clump count must both drop to 0.
  GfxClumpDestroy(clump);
  EXPECT_EQ(GfxWorldSectorCountAtomics(tree.Left()), 0);
  EXPECT_EQ(GfxWorldSectorCountAtomics(tree.Right()), 0);
  EXPECT_EQ(m_pWorld->m_i32NumClumps, 0);
}

TEST_F(WorldTest, CameraWalkVisitsTheFarSideFirstBackToFrontAndTheNearSideFirstOtherwise) {
  WorldTwoLeaves tree(m_pWorld);
  GfxCamera* camera = GfxCameraCreate();
  GfxFrame* frame = GfxFrameCreate();
  GfxCameraSetFrame(camera, frame);
  ASSERT_EQ(GfxWorldAddCamera(m_pWorld, camera), m_pWorld);
  // At x 0.25 the camera is on the right, so back to front starts with the far left leaf and front
  // to back with the right one. At 0 and -0.25 it is on the left, so back to front starts with the
  // right leaf.
  struct Case {
    float x;
    std::int32_t order;
    bool leftFirst;
  };
  // A camera on the plane value is on the left side.
  for (const Case& c : {Case{0.0f, kGfxWorldBackToFront, false}, Case{0.0f, kGfxWorldFrontToBack, true},
                        Case{0.25f, kGfxWorldBackToFront, true}, Case{0.25f, kGfxWorldFrontToBack, false},
                        Case{-0.25f, kGfxWorldBackToFront, false}}) {
    m_pWorld->m_i32RenderOrder = c.order;
    const GfxV3d at{c.x, 0.0f, 0.0f};
    GfxFrameTranslate(frame, &at, kGfxCombineReplace);
    GfxFrameSyncDirtyList();
    // Both leaves reach to z 100, ahead of a camera at z 0, so neither drops out and only their
    // order changes.
    ASSERT_EQ(GfxCameraGetNumVisibleSectors(camera), 2) << "x " << c.x;
    EXPECT_EQ(GfxCameraGetVisibleSector(camera, 0), c.leftFirst ? tree.Left() : tree.Right()) << "x " << c.x;
    EXPECT_EQ(GfxCameraGetVisibleSector(camera, 1), c.leftFirst ? tree.Right() : tree.Left()) << "x " << c.x;
  }
  GfxWorldRemoveCamera(m_pWorld, camera);
  GfxCameraDestroy(camera);
  GfxFrameDestroy(frame);
}

// A copy of a clump in a world joins it with its atomics; a destroyed copy
// leaves; destroying the world takes the rest out.
TEST_F(WorldTest, CopiesOfAClumpInAWorldJoinItAndLeaveWhenDestroyed) {
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  GfxClumpSetFrame(clump, root);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetFrame(atomic, root);
  GfxClumpAddAtomic(clump, atomic);
  EXPECT_EQ(GfxClumpGetWorld(clump), nullptr);
  GfxClump* loose = GfxClumpClone(clump);
  EXPECT_EQ(GfxClumpGetWorld(loose), nullptr) << "a copy of a clump in no world stays out";
  ASSERT_EQ(GfxWorldAddClump(m_pWorld, clump), m_pWorld);
  EXPECT_EQ(GfxAtomicGetWorld(atomic), m_pWorld);
  GfxClump* copy = GfxClumpClone(clump);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(GfxClumpGetWorld(copy), m_pWorld);
  // The original and its copy; the loose one, cloned before the original joined, is not counted.
  EXPECT_EQ(m_pWorld->m_i32NumClumps, 2);
  std::vector<GfxAtomic*> copied;
  GfxClumpForAllAtomics(
      copy, [](GfxAtomic* a, void* data) { static_cast<std::vector<GfxAtomic*>*>(data)->push_back(a); return a; },
      &copied);
  ASSERT_EQ(copied.size(), 1u);
  EXPECT_EQ(GfxAtomicGetWorld(copied[0]), m_pWorld);
  GfxClumpDestroy(copy);
  EXPECT_EQ(m_pWorld->m_i32NumClumps, 1);
  GfxWorldDestroy(m_pWorld);
  m_pWorld = nullptr;
  // Clump and atomic outlive the world, as lights do, and the test goes on to destroy the clump
  // itself.
  EXPECT_EQ(GfxClumpGetWorld(clump), nullptr);
  EXPECT_EQ(GfxAtomicGetWorld(atomic), nullptr);
  GfxClumpDestroy(clump);
  GfxClumpDestroy(loose);
}

// Later plugins extend worlds and their sectors and register stream
// callbacks with either registry.
std::int32_t g_i32WorldTestWorldOffset = -1;
std::int32_t g_i32WorldTestSectorOffset = -1;
// No check expects -2, so a registration that didn't run can't be mistaken for the -1 of an
// unknown id.
std::int32_t g_i32WorldTestWorldStream = -2;
std::int32_t g_i32WorldTestSectorStream = -2;
std::int32_t g_i32WorldTestUnknownStream = -2;

// Constructor callback that fills the extension's four bytes with a known word, so the test can
// see that it ran and that the offset is right.
void* WorldTestMark(void* object, std::int32_t offset, std::int32_t) {
  *reinterpret_cast<std::uint32_t*>(static_cast<char*>(object) + offset) = 0x5EC7;
  return object;
}
// Gives the stream registrations a size callback to take; no world is streamed here.
std::int32_t WorldTestStreamSize(const void*, std::int32_t, std::int32_t) { return 0; }

// Registers a four-byte extension for worlds and one for sectors under the same id, then attaches
// stream callbacks by that id. The results go into globals for the test to compare. Only the two
// offsets decide whether attaching worked; a failed stream registration shows up in the test
// itself.
struct WorldRegistryTest : worldtest::WorldFixture {
  bool AttachPlugins() override {
    g_i32WorldTestWorldOffset = GfxWorldRegisterPlugin(4, 0x7F01, WorldTestMark, nullptr, nullptr);
    g_i32WorldTestSectorOffset = GfxWorldSectorRegisterPlugin(4, 0x7F01, WorldTestMark, nullptr, nullptr);
    g_i32WorldTestWorldStream = GfxWorldRegisterStream(0x7F01, nullptr, nullptr, WorldTestStreamSize);
    g_i32WorldTestSectorStream = GfxWorldSectorRegisterStream(0x7F01, nullptr, nullptr, WorldTestStreamSize);
    g_i32WorldTestUnknownStream = GfxWorldSectorRegisterStream(0x7F02, nullptr, nullptr, WorldTestStreamSize);
    return g_i32WorldTestWorldOffset >= 0 && g_i32WorldTestSectorOffset >= 0;
  }
};

TEST_F(WorldRegistryTest, StreamCallbacksJoinTheExtensionOfTheirIdAndWorldsAndSectorsCarryTheirExtensions) {
  // A stream registration answers with the offset of the extension it joined, which is why the two
  // values must match.
  EXPECT_EQ(g_i32WorldTestWorldStream, g_i32WorldTestWorldOffset);
  EXPECT_EQ(g_i32WorldTestSectorStream, g_i32WorldTestSectorOffset);
  EXPECT_EQ(g_i32WorldTestUnknownStream, -1) << "no extension under the id";
  const GfxBBox box{{1.0f, 1.0f, 1.0f}, {-1.0f, -1.0f, -1.0f}};
  GfxWorld* world = GfxWorldCreate(&box);
  ASSERT_NE(world, nullptr);
  // Reads the word at an extension's offset from the start of the object, the same address
  // WorldTestMark wrote to.
  auto word = [](void* object, std::int32_t offset) {
    return *reinterpret_cast<std::uint32_t*>(static_cast<char*>(object) + offset);
  };
  EXPECT_EQ(word(world, g_i32WorldTestWorldOffset), 0x5EC7u);
  // The root sector is made inside GfxWorldCreate and has to run the sector constructors all the
  // same.
  EXPECT_EQ(word(world->m_pRootSector, g_i32WorldTestSectorOffset), 0x5EC7u);
  GfxWorldDestroy(world);
}

}  // namespace
