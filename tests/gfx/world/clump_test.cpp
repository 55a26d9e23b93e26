#include <gtest/gtest.h>

#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/core/camera.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/rights.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

using worldtest::Bytes;

struct ClumpTest : worldtest::WorldFixture {
  bool AttachPlugins() override { return GfxClumpLinkPluginAttach() == 1 && GfxRightsPluginAttach() == 1; }
};

// A geometry of one triangle with two morph targets whose spheres differ.
GfxGeometry* ClumpTestGeometry() {
  GfxGeometry* geometry = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
  GfxGeometryAddMorphTargets(geometry, 1);
  for (int t = 0; t < 2; ++t) {
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, t);
    for (int v = 0; v < 3; ++v) target->m_pVerts[v] = GfxV3d{static_cast<float>(v), 0.0f, 4.0f * t};
    GfxMorphTargetCalcBoundingSphere(target);
  }
  geometry->m_pTriangles[0] = GfxTriangle{0, 1, 2, kGfxTriangleNoMaterial};
  GfxMaterial* material = GfxMaterialCreate();
  GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[0], material);
  GfxMaterialDestroy(material);
  return geometry;
}

struct ClumpTestScene {
  GfxClump* m_pClump;
  GfxFrame* m_pChild;
  GfxGeometry* m_pGeometry;  // the test's own reference
};

// Root frame with one child; one atomic on the root, one on the child, both
// with the same geometry.
ClumpTestScene ClumpTestMakeScene() {
  ClumpTestScene scene{GfxClumpCreate(), GfxFrameCreate(), ClumpTestGeometry()};
  GfxFrame* root = GfxFrameCreate();
  GfxFrameAddChild(root, scene.m_pChild);
  scene.m_pChild->m_Modelling.pos = GfxV3d{1.0f, 2.0f, 3.0f};
  GfxClumpSetFrame(scene.m_pClump, root);
  GfxFrame* frames[2] = {root, scene.m_pChild};
  for (GfxFrame* frame : frames) {
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, scene.m_pGeometry, 0);
    GfxAtomicSetFrame(atomic, frame);
    GfxClumpAddAtomic(scene.m_pClump, atomic);
  }
  return scene;
}

GfxAtomic* ClumpTestAtomic(GfxClump* clump, int index) {
  GfxLink* link = clump->m_Atomics.m_pNext;
  for (int i = 0; i < index; ++i) link = link->m_pNext;
  return reinterpret_cast<GfxAtomic*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(GfxAtomic, m_InClump));
}

Bytes ClumpTestWrite(const GfxClump* clump) {
  GfxStream* writer = worldtest::OpenWorldWrite();
  EXPECT_EQ(GfxClumpStreamWrite(clump, writer), clump);
  return worldtest::CloseWorldWrite(writer);
}

TEST_F(ClumpTest, TwoAtomicsSharingAGeometryRoundTrip) {
  ClumpTestScene scene = ClumpTestMakeScene();
  EXPECT_EQ(scene.m_pGeometry->m_i32RefCount, 3);
  Bytes bytes = ClumpTestWrite(scene.m_pClump);
  EXPECT_EQ(worldtest::GetU32(bytes, 4), static_cast<std::uint32_t>(GfxClumpStreamGetSize(scene.m_pClump)));
  EXPECT_EQ(bytes.size(), 12u + worldtest::GetU32(bytes, 4));
  EXPECT_EQ(scene.m_pGeometry->m_i32RefCount, 3) << "the write's references are dropped";
  GfxClumpDestroy(scene.m_pClump);
  EXPECT_EQ(scene.m_pGeometry->m_i32RefCount, 1);
  GfxGeometryDestroy(scene.m_pGeometry);

  // The geometry list holds one geometry: the struct's count after the frame list.
  const std::size_t frameList = 24 + 12;
  const std::size_t geometryList = frameList + 12 + worldtest::GetU32(bytes, frameList + 4);
  ASSERT_EQ(worldtest::GetU32(bytes, geometryList), kGfxChunkGeometryList);
  EXPECT_EQ(worldtest::GetU32(bytes, geometryList + 24), 1u);

  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkClump);
  GfxClump* read = GfxClumpStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  ASSERT_EQ(GfxClumpCountAtomics(read), 2);
  GfxAtomic* first = ClumpTestAtomic(read, 0);
  GfxAtomic* second = ClumpTestAtomic(read, 1);
  EXPECT_EQ(first->m_pGeometry, second->m_pGeometry);
  EXPECT_EQ(first->m_pGeometry->m_i32RefCount, 2) << "one reference per atomic";
  EXPECT_EQ(first->m_pClump, read);
  GfxFrame* root = GfxClumpGetFrame(read);
  ASSERT_NE(root, nullptr);
  ASSERT_NE(root->m_pChild, nullptr);
  EXPECT_EQ(root->m_pChild->m_Modelling.pos.y, 2.0f);
  // Both frames carry one atomic each.
  EXPECT_TRUE((GfxAtomicGetFrame(first) == root && GfxAtomicGetFrame(second) == root->m_pChild) ||
              (GfxAtomicGetFrame(second) == root && GfxAtomicGetFrame(first) == root->m_pChild));
  GfxClumpDestroy(read);
}

TEST_F(ClumpTest, CloneCopiesHierarchyAndAtomics) {
  ClumpTestScene scene = ClumpTestMakeScene();
  GfxClump* copy = GfxClumpClone(scene.m_pClump);
  ASSERT_NE(copy, nullptr);
  EXPECT_EQ(scene.m_pGeometry->m_i32RefCount, 5);
  GfxFrame* root = GfxClumpGetFrame(copy);
  ASSERT_NE(root, nullptr);
  EXPECT_NE(root, GfxClumpGetFrame(scene.m_pClump));
  ASSERT_NE(root->m_pChild, nullptr);
  EXPECT_EQ(root->m_pChild->m_Modelling.pos.z, 3.0f);
  ASSERT_EQ(GfxClumpCountAtomics(copy), 2);
  for (int i = 0; i < 2; ++i) {
    GfxAtomic* original = ClumpTestAtomic(scene.m_pClump, i);
    GfxAtomic* cloned = ClumpTestAtomic(copy, i);
    EXPECT_EQ(cloned->m_pClump, copy);
    EXPECT_EQ(cloned->m_pGeometry, original->m_pGeometry);
    const bool onRoot = GfxAtomicGetFrame(original) == GfxClumpGetFrame(scene.m_pClump);
    EXPECT_EQ(GfxAtomicGetFrame(cloned), onRoot ? root : root->m_pChild) << "same list order, copied frames";
  }
  GfxClumpDestroy(scene.m_pClump);
  GfxClumpDestroy(copy);
  EXPECT_EQ(scene.m_pGeometry->m_i32RefCount, 1);
  GfxGeometryDestroy(scene.m_pGeometry);
}

TEST_F(ClumpTest, AtomicAloneCarriesItsGeometry) {
  GfxGeometry* geometry = ClumpTestGeometry();
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxAtomicSetFrame(atomic, frame);
  atomic->m_Object.m_Header.m_u8Flags = 0x45;

  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_EQ(GfxAtomicStreamWriteSingle(atomic, writer), writer);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  EXPECT_EQ(worldtest::GetU32(bytes, 4), static_cast<std::uint32_t>(GfxAtomicStreamGetSize(atomic)));
  EXPECT_EQ(worldtest::GetU32(bytes, 24), 0u) << "frame index";
  EXPECT_EQ(worldtest::GetU32(bytes, 28), 0u) << "geometry index";
  EXPECT_EQ(worldtest::GetU32(bytes, 40), kGfxChunkGeometry);

  // A clone has the geometry and sphere but no frame.
  GfxAtomic* clone = GfxAtomicClone(atomic);
  EXPECT_EQ(GfxAtomicGetFrame(clone), nullptr);
  EXPECT_EQ(clone->m_pGeometry, geometry);
  EXPECT_EQ(geometry->m_i32RefCount, 3);
  GfxAtomicDestroy(clone);
  GfxAtomicDestroy(atomic);
  GfxFrameDestroy(frame);
  GfxGeometryDestroy(geometry);

  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkAtomic);
  GfxAtomic* read = GfxAtomicStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_Object.m_Header.m_u8Flags, 0x45);
  ASSERT_NE(read->m_pGeometry, nullptr);
  EXPECT_EQ(read->m_pGeometry->m_i32RefCount, 1) << "the atomic holds the only reference";
  EXPECT_EQ(read->m_pGeometry->m_i32NumMorphTargets, 2);

  // Interpolating between the two targets half-way gives the mid sphere.
  const GfxMorphTarget* targets = read->m_pGeometry->m_pMorphTargets;
  read->m_Interpolator.m_i16EndMorphTarget = 1;
  read->m_Interpolator.m_fPosition = 0.5f;
  GfxAtomicResyncMorphSphere(read);
  EXPECT_FLOAT_EQ(read->m_BoundingSphere.m_Center.z,
                  0.5f * (targets[0].m_BoundingCenter.z + targets[1].m_BoundingCenter.z));
  EXPECT_EQ(read->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere, 0);
  read->m_Interpolator.m_i16StartMorphTarget = 1;
  GfxAtomicResyncMorphSphere(read);
  EXPECT_EQ(read->m_BoundingSphere.m_Center.z, targets[1].m_BoundingCenter.z) << "equal ends copy the start";
  read->m_Interpolator.m_i16EndMorphTarget = 7;
  GfxAtomicResyncMorphSphere(read);
  EXPECT_EQ(read->m_BoundingSphere.m_Center.z, targets[0].m_BoundingCenter.z) << "out of range: target 0";
  GfxAtomicDestroy(read);
}

TEST_F(ClumpTest, WorldSphereFollowsTheFrameAndInstanceNeedsOneTarget) {
  GfxGeometry* geometry = ClumpTestGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomicSetFrame(atomic, frame);
  const GfxV3d move{10.0f, 0.0f, 0.0f};
  const GfxV3d scale{1.0f, 3.0f, 1.0f};
  GfxMatrix transform{};
  GfxMatrixScale(&transform, &scale, 0);
  GfxMatrixTranslate(&transform, &move, 2);
  GfxFrameTransform(frame, &transform, 0);
  const GfxSphere* world = GfxAtomicGetWorldBoundingSphere(atomic);
  EXPECT_FLOAT_EQ(world->m_Center.x, atomic->m_BoundingSphere.m_Center.x + 10.0f);
  EXPECT_FLOAT_EQ(world->m_fRadius, 3.0f * atomic->m_BoundingSphere.m_fRadius) << "the longest axis scales it";
  EXPECT_EQ(atomic->m_Object.m_Header.m_u8PrivateFlags & kGfxAtomicPrivateWorldBoundDirty, 0);

  const std::uint32_t flags = geometry->m_u32Flags;
  EXPECT_EQ(GfxAtomicInstance(atomic), 0) << "two morph targets";
  EXPECT_EQ(geometry->m_u32Flags, flags);
  GfxAtomicDestroy(atomic);
  GfxFrameDestroy(frame);
  GfxGeometryDestroy(geometry);
}

TEST_F(ClumpTest, CorruptChunksFailWithoutLeaks) {
  ClumpTestScene scene = ClumpTestMakeScene();
  const Bytes good = ClumpTestWrite(scene.m_pClump);
  GfxClumpDestroy(scene.m_pClump);
  GfxGeometryDestroy(scene.m_pGeometry);

  const std::size_t frameList = 24 + 12;
  const std::size_t geometryList = frameList + 12 + worldtest::GetU32(good, frameList + 4);
  const std::size_t firstAtomic = geometryList + 12 + worldtest::GetU32(good, geometryList + 4);
  ASSERT_EQ(worldtest::GetU32(good, firstAtomic), kGfxChunkAtomic);
  struct Case {
    const char* m_szName;
    std::size_t m_uAt;
    std::uint32_t m_u32Value;
    std::size_t m_uCutTo;
    std::size_t m_uAt2 = 0;  // a second word, when not 0
    std::uint32_t m_u32Value2 = 0;
  };
  const Case cases[] = {
      {"negative atomic count", 24, 0xFFFFFFFF, 0},
      {"more atomics than chunks", 24, 3, 0},
      {"a light without a reader", 28, 1, 0},
      {"geometry count beyond the list", geometryList + 24, 0x01000000, 0},
      // Within the list's claim, but the list is far longer than the stream.
      {"geometry count of a list beyond the stream", geometryList + 4, 0xFFFFFF00u, 0, geometryList + 24, 0x03000000},
      {"negative geometry count", geometryList + 24, 0x80000000u, 0},
      {"frame index outside the frame list", firstAtomic + 24, 2, 0},
      {"negative frame index", firstAtomic + 24, 0xFFFFFFFF, 0},
      {"geometry index outside the geometry list", firstAtomic + 28, 1, 0},
      {"short clump struct", 16, 8, 0},
      {"short atomic struct", firstAtomic + 16, 8, 0},
      {"cut in the second atomic", 0, 0, firstAtomic + 60},
      {"cut in the geometry list", 0, 0, geometryList + 60},
  };
  for (const Case& test : cases) {
    Bytes bytes = good;
    if (test.m_uCutTo != 0) bytes.resize(test.m_uCutTo);
    if (test.m_uAt != 0) {
      for (int i = 0; i < 4; ++i) bytes[test.m_uAt + i] = static_cast<std::uint8_t>(test.m_u32Value >> (8 * i));
    }
    if (test.m_uAt2 != 0) {
      for (int i = 0; i < 4; ++i) bytes[test.m_uAt2 + i] = static_cast<std::uint8_t>(test.m_u32Value2 >> (8 * i));
    }
    GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkClump);
    ASSERT_NE(reader, nullptr) << test.m_szName;
    worldtest::LargestBlock() = 0;
    EXPECT_EQ(GfxClumpStreamRead(reader), nullptr) << test.m_szName;
    EXPECT_LT(worldtest::LargestBlock(), 1u << 20) << test.m_szName;
    GfxStreamClose(reader, nullptr);
    EXPECT_NE(worldtest::TakeWorldError().m_i32Code, 0) << test.m_szName;
    EXPECT_EQ(worldtest::LiveBlocks(), m_i32LiveAtStart) << test.m_szName;
  }
}

// Lights and cameras travel with the clump on the frames they hang on; the
// reader links them at the front, so a second write restores the first
// order and gives identical bytes.
TEST_F(ClumpTest, LightsAndCamerasRoundTripOnTheirFrames) {
  ClumpTestScene scene = ClumpTestMakeScene();
  GfxGeometryUnlock(scene.m_pGeometry);  // its mesh header travels as a reader's would
  GfxLight* point = GfxLightCreate(kGfxLightPoint);
  GfxLightSetRadius(point, 6.0f);
  GfxLightSetFrame(point, scene.m_pChild);
  GfxLight* ambient = GfxLightCreate(kGfxLightAmbient);
  GfxLightSetFrame(ambient, GfxClumpGetFrame(scene.m_pClump));
  GfxCamera* camera = GfxCameraCreate();
  GfxCameraSetFrame(camera, scene.m_pChild);
  GfxCameraSetFarClip(camera, 321.0f);
  ASSERT_EQ(GfxClumpAddLight(scene.m_pClump, point), scene.m_pClump);
  GfxClumpAddLight(scene.m_pClump, ambient);
  GfxClumpAddCamera(scene.m_pClump, camera);
  EXPECT_EQ(GfxLightGetClump(point), scene.m_pClump);

  Bytes first = ClumpTestWrite(scene.m_pClump);
  EXPECT_EQ(first.size(), 12u + worldtest::GetU32(first, 4)) << "the size counts lights and cameras";
  EXPECT_EQ(worldtest::GetU32(first, 12 + 12 + 4), 2u) << "light count";
  EXPECT_EQ(worldtest::GetU32(first, 12 + 12 + 8), 1u) << "camera count";
  GfxClumpDestroy(scene.m_pClump);
  EXPECT_EQ(scene.m_pGeometry->m_i32RefCount, 1);
  GfxGeometryDestroy(scene.m_pGeometry);

  auto read = [](Bytes& bytes) {
    GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkClump);
    GfxClump* clump = GfxClumpStreamRead(reader);
    GfxStreamClose(reader, nullptr);
    return clump;
  };
  GfxClump* once = read(first);
  ASSERT_NE(once, nullptr);
  std::vector<GfxLight*> lights;
  GfxClumpForAllLights(once, [](GfxLight* light, void* data) {
    static_cast<std::vector<GfxLight*>*>(data)->push_back(light);
    return light;
  }, &lights);
  ASSERT_EQ(lights.size(), 2u);
  EXPECT_EQ(GfxLightGetType(lights[0]), kGfxLightPoint) << "read order reverses the list";
  EXPECT_EQ(GfxLightGetRadius(lights[0]), 6.0f);
  EXPECT_EQ(GfxLightGetFrame(lights[0]), GfxClumpGetFrame(once)->m_pChild);
  EXPECT_EQ(GfxLightGetFrame(lights[1]), GfxClumpGetFrame(once));
  GfxCamera* readCamera = nullptr;
  GfxClumpForAllCameras(once, [](GfxCamera* c, void* data) {
    *static_cast<GfxCamera**>(data) = c;
    return c;
  }, &readCamera);
  ASSERT_NE(readCamera, nullptr);
  EXPECT_EQ(readCamera->m_fFarPlane, 321.0f);
  EXPECT_EQ(GfxCameraGetFrame(readCamera), GfxClumpGetFrame(once)->m_pChild);
  EXPECT_EQ(GfxCameraGetClump(readCamera), once);

  // A file's bytes come back after two read-write cycles.
  Bytes second = ClumpTestWrite(once);
  GfxClump* twice = read(second);
  ASSERT_NE(twice, nullptr);
  Bytes third = ClumpTestWrite(twice);
  GfxClump* thrice = read(third);
  ASSERT_NE(thrice, nullptr);
  EXPECT_EQ(ClumpTestWrite(thrice), second) << "two cycles give the file's bytes";
  EXPECT_NE(third, second) << "one cycle reverses the lists";
  GfxClumpDestroy(thrice);
  // A light destroyed on its own leaves the clump's list.
  GfxLightDestroy(lights[1]);
  lights.clear();
  GfxClumpForAllLights(once, [](GfxLight* light, void* data) {
    static_cast<std::vector<GfxLight*>*>(data)->push_back(light);
    return light;
  }, &lights);
  EXPECT_EQ(lights.size(), 1u);
  GfxClumpDestroy(once);
  GfxClumpDestroy(twice);

  // Frame indices outside the frame list and short light structs are refused.
  const std::size_t lightStruct = [&] {
    for (std::size_t at = 12; at + 16 < first.size(); at += 4) {
      if (worldtest::GetU32(first, at) == kGfxChunkStruct && worldtest::GetU32(first, at + 4) == 4 &&
          worldtest::GetU32(first, at + 16) == kGfxChunkLight) {
        return at;
      }
    }
    return std::size_t{0};
  }();
  ASSERT_NE(lightStruct, 0u);
  for (const std::uint32_t frame : {2u, 0xFFFFFFFFu}) {
    Bytes bad = first;
    bad[lightStruct + 12] = static_cast<std::uint8_t>(frame);
    bad[lightStruct + 15] = static_cast<std::uint8_t>(frame >> 24);
    EXPECT_EQ(read(bad), nullptr) << "frame " << frame;
  }
}

GfxPipeline g_ClumpTestOwnedPipeline{};
std::uint32_t g_ClumpTestRightsExtra = 0;

std::int32_t ClumpTestRights(void* object, std::int32_t, std::int32_t, std::uint32_t extra) {
  static_cast<GfxAtomic*>(object)->m_pPipeline = &g_ClumpTestOwnedPipeline;
  g_ClumpTestRightsExtra = extra;
  return 1;
}

struct ClumpRightsTest : ClumpTest {
  bool AttachPlugins() override {
    return ClumpTest::AttachPlugins() && GfxAtomicRegisterPlugin(0, 0x77, nullptr, nullptr, nullptr) >= 0 &&
           GfxAtomicRegisterRightsCallback(0x77, ClumpTestRights) >= 0;
  }
};

// An atomic drawn by a plugin's pipeline carries {plugin, pipeline id}; read
// back, the plugin's rights callback gives the atomic its pipeline again.
TEST_F(ClumpRightsTest, RightsGiveAReadAtomicItsPluginsPipeline) {
  g_ClumpTestOwnedPipeline.m_i32PluginId = 0x77;
  g_ClumpTestOwnedPipeline.m_i32PipelineId = 0x1234;
  GfxGeometry* geometry = ClumpTestGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  EXPECT_EQ(GfxRightsStreamGetSize(atomic, 0, 0), 0) << "no pipeline, no rights";
  atomic->m_pPipeline = &g_ClumpTestOwnedPipeline;
  EXPECT_EQ(GfxRightsStreamGetSize(atomic, 0, 0), 8);
  GfxStream* writer = worldtest::OpenWorldWrite();
  ASSERT_NE(GfxAtomicStreamWriteSingle(atomic, writer), nullptr);
  Bytes bytes = worldtest::CloseWorldWrite(writer);
  GfxAtomicDestroy(atomic);

  GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkAtomic);
  GfxAtomic* read = GfxAtomicStreamRead(reader);
  GfxStreamClose(reader, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(read->m_pPipeline, &g_ClumpTestOwnedPipeline);
  EXPECT_EQ(g_ClumpTestRightsExtra, 0x1234u);
  GfxAtomicDestroy(read);

  // The payload: under 4 bytes fails; 4 bytes give extra 0; beyond 8 skipped.
  const struct {
    std::uint32_t length;
    bool ok;
    std::uint32_t extra;
  } cases[] = {{2, false, 0}, {4, true, 0}, {8, true, 0x1234}, {12, true, 0x1234}};
  for (const auto& c : cases) {
    Bytes payload;
    worldtest::PutU32(payload, 0x77);
    worldtest::PutU32(payload, 0x1234);
    worldtest::PutU32(payload, 0xABCD);
    payload.resize(c.length);
    payload.push_back(0x5A);  // must remain unread
    GfxStreamMemoryDescriptor source{payload.data(), static_cast<std::uint32_t>(payload.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    GfxRightsRecordClear();
    const bool ok = GfxAtomicRightsStreamRead(stream, static_cast<std::int32_t>(c.length), nullptr, 0, 0) != nullptr;
    EXPECT_EQ(ok, c.ok) << c.length << " bytes";
    if (ok) {
      EXPECT_EQ(GfxRightsRecordGet().m_u32PluginId, 0x77u);
      EXPECT_EQ(GfxRightsRecordGet().m_u32Extra, c.extra);
      std::uint8_t next = 0;
      EXPECT_EQ(GfxStreamRead(stream, &next, 1), 1u);
      EXPECT_EQ(next, 0x5A);
    }
    GfxStreamClose(stream, nullptr);
  }
  GfxRightsRecordClear();
}

}  // namespace
