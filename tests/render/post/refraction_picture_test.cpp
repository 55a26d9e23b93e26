// The refraction on the software device: a glass quad in front of a captured
// scene shows the scene behind it, in place with strength 0 and displaced
// along its normals with a strength.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "core/math/math.h"
#include "core/io/stream_memory.h"
#include "gfx/core/camera.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "gfx/world/world.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/pbuffer.h"
#include "render/refraction_render.h"
#include "tests/render/post/post_fixture.h"
#include "tests/support/list_refs.h"

namespace posttest {
namespace {

constexpr int kSize = 64;

// Red on the left, blue on the right; green in the top half.
std::uint32_t Quadrants(int x, int y, int w, int h) {
  return 0xFF000000u | (x < w / 2 ? 0xFF0000u : 0x0000FFu) | (y < h / 2 ? 0x00FF00u : 0u);
}

// On the software device, and on the OpenGL device where a context exists:
// both must show the copy the right way up.
class RefractionPictureTest : public PostTest, public testing::WithParamInterface<bool> {
 protected:
  bool AttachPlugins() override {
    return GfxWorldPluginAttach() != 0 && GfxMaterialEffectsPluginAttach() != 0 && GfxSkinPluginAttach() != 0 &&
           CMaterial::AttachPlugin();
  }
  void TearDown() override {
    if (m_pGeometry != nullptr) {
      m_pGeometry->m_pMaterial = nullptr;
      m_pGeometry->ReleaseData();
      delete m_pGeometry;
    }
    if (m_pMaterial != nullptr) {
      m_pMaterial->ReleaseData();
      delete m_pMaterial;
    }
    if (Main() != nullptr) GfxCameraSetFrame(Main(), nullptr);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    if (m_pWorld != nullptr) {
      GfxEngineGetGlobals()->m_pCurrentWorld = nullptr;
      GfxWorldDestroy(m_pWorld);
    }
    PostTest::TearDown();
  }

  // The main camera at the origin looking along +z with a view window of
  // 0.5; a world; a glass quad of half the view's width at depth 1 (both
  // windings, so that culling leaves one) whose normals point along +x.
  // False when the device is not available here.
  bool SetScene(float strength) {
    if (!Start(kSize, kSize, GetParam())) return false;
    const GfxBBox box = {{100.0f, 100.0f, 100.0f}, {-100.0f, -100.0f, -100.0f}};
    m_pWorld = GfxWorldCreate(&box);
    GfxEngineGetGlobals()->m_pCurrentWorld = m_pWorld;
    m_pFrame = GfxFrameCreate();
    GfxCameraSetFrame(Main(), m_pFrame);
    const GfxV2d window{0.5f, 0.5f};
    GfxCameraSetViewWindow(Main(), &window);
    GfxFrameGetWorldMatrix(m_pFrame);
    GfxCameraSyncCallback(&Main()->m_Object);

    GfxGeometry* geometry = GfxGeometryCreate(4, 4, kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryPrelit);
    GfxMaterial* material = GfxMaterialCreate();
    const std::uint16_t triangles[4][3] = {{0, 1, 2}, {2, 1, 0}, {1, 3, 2}, {2, 3, 1}};
    for (int t = 0; t < 4; ++t) {
      GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[t], triangles[t][0], triangles[t][1],
                                     triangles[t][2]);
      GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
    }
    GfxMaterialDestroy(material);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
    const float corners[4][2] = {{-0.25f, -0.25f}, {0.25f, -0.25f}, {-0.25f, 0.25f}, {0.25f, 0.25f}};
    for (int v = 0; v < 4; ++v) {
      target->m_pVerts[v] = {corners[v][0], corners[v][1], 1.0f};
      target->m_pNormals[v] = {1.0f, 0.0f, 0.0f};
      geometry->m_pPreLitColours[v] = {255, 255, 255, 255};
    }
    GfxGeometryUnlock(geometry);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxGeometryDestroy(geometry);
    m_pGeometry = new CGeometry();
    m_pGeometry->m_pAtomic = atomic;

    // The material record: geometry, flags, companion, uses, strength, distance.
    playcore_test::ListRefs refs;
    const std::uint32_t head[4] = {refs.Name(m_pGeometry), 7u << kMaterialKindShift, kKwnNullRef, 1};
    const float tail[2] = {strength, 50.0f};
    std::vector<std::uint8_t> record(sizeof head + sizeof tail);
    std::memcpy(record.data(), head, sizeof head);
    std::memcpy(record.data() + sizeof head, tail, sizeof tail);
    CKMemoryBlock block;
    block.Borrow(record.data(), static_cast<std::int32_t>(record.size()));
    CKMemoryStream stream;
    EXPECT_TRUE(stream.Open(&block, 0, 0));
    stream.SetReferenceHooks(&refs, nullptr);
    m_pMaterial = new CMaterial();
    EXPECT_EQ(m_pMaterial->Load(&stream, kModeLevel), 1);
    stream.Close();
    m_pGeometry->m_pMaterial = m_pMaterial;
    CMaterial::SetupAtomic(atomic, 7);
    return true;
  }

  // The scene, its capture (as the pool's buffer takes it), then the glass
  // over a cleared frame. Answers the frame.
  std::vector<std::uint32_t> DrawGlass() {
    GfxRaster* scene = Picture(kSize, kSize, Quadrants);
    CKPBuffer::AddPoolUser();
    CKPBuffer::UpdateTargets();
    EXPECT_NE(CKPBuffer::GetScreenCopy(), nullptr);
    DrawScene(scene);
    CKPBuffer::CopyFrameBuffer(CKPBuffer::GetScreenCopy());
    const std::uint8_t black[4] = {0, 0, 0, 255};
    EXPECT_NE(GfxCameraBeginUpdate(Main()), nullptr);
    GfxCameraClear(Main(), black, kGfxCameraClearImage | kGfxCameraClearZ);
    EXPECT_EQ(RefractionRenderAtomic(m_pGeometry->m_pAtomic), m_pGeometry->m_pAtomic);
    GfxCameraEndUpdate(Main());
    return ReadRaster(Main()->m_pFrameBuffer);
  }

  static std::uint32_t At(const std::vector<std::uint32_t>& frame, int x, int y) {
    return frame[static_cast<std::size_t>(y) * kSize + x] & 0xFFFFFFu;
  }
  // The dominant channels of a pixel, as the quadrant colours have them.
  static std::uint32_t Quadrant(std::uint32_t pixel) {
    std::uint32_t out = 0;
    for (const std::uint32_t shift : {16u, 8u, 0u})
      if (((pixel >> shift) & 0xFFu) >= 0x80u) out |= 0xFFu << shift;
    return out;
  }

  CGeometry* m_pGeometry = nullptr;
  CMaterial* m_pMaterial = nullptr;
  GfxFrame* m_pFrame = nullptr;
  GfxWorld* m_pWorld = nullptr;
};

TEST_P(RefractionPictureTest, WithStrengthZeroTheGlassShowsTheSceneBehindItInPlace) {
  if (!SetScene(0.0f)) GTEST_SKIP() << "no OpenGL device here";
  const std::vector<std::uint32_t> frame = DrawGlass();
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(kSize * kSize));
  // The glass covers the middle half of the view; outside it the frame stays black.
  EXPECT_EQ(At(frame, 4, 4), 0u);
  EXPECT_EQ(At(frame, 60, 60), 0u);
  // Inside, each quadrant shows its own colour (points clear of the edges,
  // where the half-size copy blends).
  for (const int x : {22, 26, 38, 42}) {
    for (const int y : {22, 26, 38, 42}) {
      SCOPED_TRACE(testing::Message() << "pixel " << x << ", " << y);
      EXPECT_EQ(Quadrant(At(frame, x, y)), Quadrants(x, y, kSize, kSize) & 0xFFFFFFu);
    }
  }
}

TEST_P(RefractionPictureTest, AStrengthDisplacesTheSceneAlongTheNormals) {
  // Normals along +x pushed by 0.25 move every sample a quarter of the
  // view's width sideways (to one side, whichever the view's x runs to).
  if (!SetScene(0.25f)) GTEST_SKIP() << "no OpenGL device here";
  const std::vector<std::uint32_t> frame = DrawGlass();
  ASSERT_EQ(frame.size(), static_cast<std::size_t>(kSize * kSize));
  int changed = 0;
  for (const int x : {22, 26, 38, 42}) {
    const std::uint32_t seen = Quadrant(At(frame, x, 40));
    EXPECT_NE(seen, 0u) << "the glass still draws at " << x;
    if (seen != (Quadrants(x, 40, kSize, kSize) & 0xFFFFFFu)) ++changed;
  }
  EXPECT_EQ(changed, 2) << "the samples on one side of the middle cross it";
  // Vertically nothing moves: the normals have no y.
  EXPECT_EQ(Quadrant(At(frame, 32, 24)) & 0x00FF00u, 0x00FF00u);
  EXPECT_EQ(Quadrant(At(frame, 32, 40)) & 0x00FF00u, 0u);
}

INSTANTIATE_TEST_SUITE_P(Devices, RefractionPictureTest, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
}  // namespace posttest
