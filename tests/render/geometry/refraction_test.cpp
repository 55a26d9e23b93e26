// The refraction render of material kinds 7 and 8: the work buffer, the
// screen and overlay coordinates, the colours, the bone palette, skinning,
// and what each pass draws.
#include <cstring>
#include <string>
#include <vector>

#include "core/math/math.h"
#include "gfx/core/camera.h"
#include "gfx/core/frame.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/raster.h"
#include "gfx/core/im3d.h"
#include "gfx/core/math_matrix.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "render/pbuffer.h"
#include "render/refraction_render.h"
#include "tests/render/geometry/geometry_fixture.h"

namespace geomtest {
namespace {

// Builds small glass geometries by hand, renders them through the refraction path, and checks the
// results against values worked out on paper. Most cases run MakeDrawn, then
// RefractionRenderAtomic, and then read either the vertices left in the material's work buffer or
// the draw calls in the device log. The coordinate and bone palette steps are also called directly
// where a single vertex or matrix is enough. The tests share the renderer's viewport, its camera
// matrix pointer, the capture reader count and the pixel buffer pool, so a test that changes one
// of these for its own case must put it back.
constexpr std::uint32_t Kind(std::uint32_t kind) { return kind << kMaterialKindShift; }

// The rotation part stays identity, so multiplying such matrices simply adds their offsets: (1, 0,
// 0) with (0, 2, 0) gives (1, 2, 0). The palette cases rely on this, which also means they cannot
// tell one multiplication order from another.
GfxMatrix Translation(float x, float y, float z) {
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.pos = {x, y, z};
  // Not flagged identity: the product must not take its identity shortcut.
  GfxMatrixUpdateFlags(&m, nullptr);
  return m;
}

// Adds a main camera with a known view matrix to the geometry fixture. Projection reads that
// matrix through the renderer's viewport, so the expected coordinates in the tests hold only for
// the numbers set here.
class RefractionTest : public GeometryTest {
 protected:
  // The base fixture goes first because it provides the renderer used below. A failed assertion
  // here skips the test body but not TearDown, which therefore has to cope with a camera that was
  // never made.
  void SetUp() override {
    GeometryTest::SetUp();
    m_pCamera = GfxCameraCreate();
    ASSERT_NE(m_pCamera, nullptr);
    m_Viewport.m_pMainCamera = m_pCamera;
    m_pRenderer->m_pViewport = &m_Viewport;  // the pool finds the main camera there
    // A view that scales x by 2 and y by 3 and pushes depth by 4: easy to
    // check by hand, unlike a camera's.
    GfxMatrix& view = m_pCamera->m_ViewMatrix;
    // Overwrites the whole matrix, so the two scales have to be written after it.
    view = Translation(0.5f, 0.25f, 4.0f);
    view.right.x = 2.0f;
    view.up.y = 3.0f;
  }
  // Undoes SetUp in reverse: the viewport is unhooked while the renderer still exists, and the
  // base teardown comes last. The frame buffer is null except in the test that creates one, and it
  // is destroyed before the camera because its pointer is read through the camera.
  void TearDown() override {
    m_pRenderer->m_pViewport = nullptr;
    m_Viewport.m_pMainCamera = nullptr;
    if (m_pCamera != nullptr && m_pCamera->m_pFrameBuffer != nullptr) GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
    if (m_pCamera != nullptr) GfxCameraDestroy(m_pCamera);
    GeometryTest::TearDown();
  }

  // An atomic whose geometry has `vertices` vertices in a row at depth 1
  // (normals toward +x, prelit colours given), drawn as a strip or as a list
  // of triangles; its geometry object and a material of the kind (strength
  // given; kind 8 with the overlay texture "overlay").
  struct Drawn {
    CGeometry* m_pGeometry;
    CMaterial* m_pMaterial;
    GfxAtomic* m_pAtomic;
  };
  Drawn MakeDrawn(std::uint32_t kind, float strength, std::int32_t vertices = 4, bool strip = false,
                  GfxRGBA prelit = {255, 200, 100, 255}) {
    // Each triangle takes three consecutive vertices, so n vertices give n - 2 triangles: four
    // give (0, 1, 2) and (1, 2, 3). Fewer than three vertices would leave no triangle to draw.
    const std::int32_t triangles = vertices - 2;
    GfxGeometry* geometry = GfxGeometryCreate(vertices, triangles,
                                              kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryPrelit |
                                                  (strip ? kGfxGeometryTriStrip : 0u));
    GfxMaterial* material = GfxMaterialCreate();
    for (std::int32_t t = 0; t < triangles; ++t) {
      const auto a = static_cast<std::uint16_t>(t);
      GfxGeometrySetTriangleVertices(geometry, &geometry->m_pTriangles[t], a, static_cast<std::uint16_t>(a + 1),
                                     static_cast<std::uint16_t>(a + 2));
      GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
    }
    // Drops only the creator's reference. The triangles set above keep the material alive, as the
    // atomic does for the geometry destroyed further down.
    GfxMaterialDestroy(material);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
    for (std::int32_t v = 0; v < vertices; ++v) {
      // Integer division and remainder lay the vertices out in pairs: 0 to 3 land on (0, 0), (0,
      // 1), (1, 0) and (1, 1). With the view's push of 4, depth 1 becomes the divisor 5 in the
      // coordinate test.
      target->m_pVerts[v] = {static_cast<float>(v / 2), static_cast<float>(v % 2), 1.0f};
      target->m_pNormals[v] = {1.0f, 0.0f, 0.0f};
      geometry->m_pPreLitColours[v] = prelit;
    }
    GfxGeometryUnlock(geometry);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxGeometryDestroy(geometry);
    auto* object = Make<CGeometry>();  // owns the atomic
    object->m_pAtomic = atomic;
    kwn::KwnBytes record;
    // The record is read in sequence, so these fields must keep the loader's order. Kind 8 carries
    // one more float and the texture name between the strength and the closing float; kind 7 must
    // not have them.
    record.Ref(m_Refs.Name(object)).U32(Kind(kind)).NullRef().U32(1).F32(strength);
    if (kind == 8) record.F32(0.5f).ShortString("overlay");
    record.F32(50.0f);
    auto* owner = Make<CMaterial>();
    // EXPECT rather than ASSERT, because a fatal assertion returns without a value and cannot be
    // used in a function that returns one.
    EXPECT_EQ(LoadRecord(owner, record.Take()), 1);
    object->m_pMaterial = owner;
    CMaterial::SetupAtomic(atomic, kind);
    return {object, owner, atomic};
  }

  // Matches on both the start and the middle of the line, so that the indexed and non-indexed
  // Direct3D draw calls both count while state and buffer calls are left out.
  static std::vector<std::string> Draws(const std::vector<std::string>& log) {
    std::vector<std::string> draws;
    for (const std::string& line : log)
      if (line.rfind("Draw", 0) == 0 && line.find("Primitive") != std::string::npos) draws.push_back(line);
    return draws;
  }

  GfxCamera* m_pCamera = nullptr;
};

TEST_F(RefractionTest, ScreenCoordinatesFollowTheViewAndThePushAlongTheNormal) {
  // p = (2x + 0.5, 3y + 0.25, z + 4), d = strength x (2, 0, 0) for normal +x.
  for (const float strength : {0.0f, 0.5f}) {
    // A new material for each strength, since the strength is part of the record it loads.
    const Drawn drawn = MakeDrawn(7, strength);
    ASSERT_EQ(RefractionRenderAtomic(drawn.m_pAtomic), drawn.m_pAtomic);
    // The vertices stay in the material's work buffer after the render, so they can be read back
    // even though this test sets up no screen copy to draw with.
    const GfxIm3DVertex* buffer = drawn.m_pMaterial->GetEffectData().m_Refraction.m_pVertexWork;
    ASSERT_NE(buffer, nullptr);
    for (int v = 0; v < 4; ++v) {
      const float x = static_cast<float>(v / 2), y = static_cast<float>(v % 2);
      SCOPED_TRACE(testing::Message() << "strength " << strength << ", vertex " << v);
      EXPECT_FLOAT_EQ(buffer[v].m_Position.x, x) << "no frame: world = model";
      // For vertex 3 at strength 0.5, x is 1 and the push is 0.5 x 2 = 1, so u = (2 + 0.5 + 1) / 5
      // = 0.7. The push is added before the divide, and v has none because the normal has no y
      // part.
      EXPECT_FLOAT_EQ(buffer[v].m_fU, (2.0f * x + 0.5f + 2.0f * strength) / 5.0f);
      EXPECT_FLOAT_EQ(buffer[v].m_fV, (3.0f * y + 0.25f) / 5.0f);
    }
  }
}

TEST_F(RefractionTest, AProjectedDepthOfExactlyZeroIsLifted) {
  // Model depth -4 plus the view's 4 is exactly 0, which would divide by zero; 0.000001 takes its
  // place. The normal is zero, so the strength of 1 passed below adds nothing and u is (2 x 1 +
  // 0.5) / 0.000001.
  GfxIm3DVertex vertex{{1.0f, 0.0f, -4.0f}, {0.0f, 0.0f, 0.0f}, 0, 0.0f, 0.0f};
  ASSERT_TRUE(RefractionProjectCoordinates(&vertex, 1, 1.0f));
  EXPECT_FLOAT_EQ(vertex.m_fU, 2.5f / 0.000001f);
  EXPECT_FLOAT_EQ(vertex.m_fV, 0.25f / 0.000001f);

  m_Viewport.m_pMainCamera = nullptr;
  // A marker value: finding 7 afterwards shows that the refused call returned before writing to
  // the vertex.
  vertex.m_fU = 7.0f;
  EXPECT_FALSE(RefractionProjectCoordinates(&vertex, 1, 1.0f)) << "no main camera, no coordinates";
  EXPECT_EQ(vertex.m_fU, 7.0f);
}

TEST_F(RefractionTest, ColoursArePrelitTimesMaterialColourWithIntegerDivision) {
  struct Case {
    GfxRGBA m_Prelit;
    GfxRGBA m_Material;
    std::uint32_t m_u32Argb;
  };
  // Each channel is prelit x material / 255 with the fraction dropped, then packed as alpha, red,
  // green, blue. In the last case red is 200 x 128 / 255 = 100 (0x64), green and blue fall to 0,
  // and alpha is 128 x 255 / 255 = 128 (0x80).
  const Case cases[] = {
      {{255, 200, 100, 255}, {255, 255, 255, 255}, 0xFFFFC864},  // unchanged
      {{255, 200, 100, 255}, {128, 255, 255, 255}, 0xFF80C864},  // red 255 becomes 128
      {{200, 1, 254, 128}, {128, 254, 1, 255}, 0x80640000},      // 100.4 -> 100, 0.99 -> 0, 0.996 -> 0
  };
  for (const Case& c : cases) {
    const Drawn drawn = MakeDrawn(7, 0.0f, 4, false, c.m_Prelit);
    drawn.m_pMaterial->GetGfxMaterial()->m_Colour = c.m_Material;
    ASSERT_EQ(RefractionRenderAtomic(drawn.m_pAtomic), drawn.m_pAtomic);
    // Reads the last of the four vertices, so a loop that stopped short would show.
    EXPECT_EQ(drawn.m_pMaterial->GetEffectData().m_Refraction.m_pVertexWork[3].m_u32Colour, c.m_u32Argb);
  }
}

TEST_F(RefractionTest, TheWorkBufferGrowsToTheLargestGeometryDrawn) {
  const Drawn small = MakeDrawn(7, 0.0f, 3);
  // A reference into the material, not a copy, so the later checks see the buffer grow and then go
  // away.
  const auto& work = small.m_pMaterial->GetEffectData().m_Refraction;
  ASSERT_EQ(RefractionRenderAtomic(small.m_pAtomic), small.m_pAtomic);
  EXPECT_EQ(work.m_u32WorkVertices, 3u);
  // A larger geometry of the same material.
  GfxIm3DVertex* grown = small.m_pMaterial->GetWorkBuffer(small.m_pAtomic, 6);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(work.m_u32WorkVertices, 6u);
  std::memset(grown, 0, 6 * sizeof(GfxIm3DVertex));
  ASSERT_EQ(RefractionRenderAtomic(small.m_pAtomic), small.m_pAtomic);
  EXPECT_EQ(work.m_pVertexWork, grown) << "a smaller draw keeps the larger buffer";
  EXPECT_EQ(work.m_u32WorkVertices, 6u);

  small.m_pMaterial->ReleaseData();
  EXPECT_EQ(work.m_pVertexWork, nullptr) << "released with the material";
  EXPECT_EQ(small.m_pMaterial->GetWorkBuffer(small.m_pAtomic, 3), nullptr) << "no refraction kind any more";
}

TEST_F(RefractionTest, GeometriesWithNothingToDrawAnswerNull) {
  EXPECT_EQ(RefractionRenderAtomic(nullptr), nullptr);
  // One atomic serves both refusals: first it has no geometry at all, then one that has bounds but
  // no vertices or triangles. Null is the answer for nothing rendered, where a successful render
  // returns the atomic itself.
  GfxAtomic* empty = GfxAtomicCreate();
  Make<CGeometry>()->m_pAtomic = empty;
  EXPECT_EQ(RefractionRenderAtomic(empty), nullptr) << "no geometry";
  GfxGeometry* bounded = GfxGeometryCreateBounded(1.0f);
  GfxAtomicSetGeometry(empty, bounded, 0);
  GfxGeometryDestroy(bounded);
  EXPECT_EQ(RefractionRenderAtomic(empty), nullptr) << "no vertices or triangles";
}

TEST_F(RefractionTest, TheScreenPassDrawsOnlyWithAScreenCopyAndEveryDrawUsesTheCapture) {
  // Two buffers' worth of capture readers.
  auto* capture = Make<CKPBuffer>();
  // Each update registers one reader of the captured screen, and each refraction render later uses
  // one up, whether or not it draws. The count therefore runs 2, then 1 after the first render,
  // then 0.
  capture->Update(m_pRenderer->m_apPasses, &m_Clock, nullptr, 0, 0.0f);
  capture->Update(m_pRenderer->m_apPasses, &m_Clock, nullptr, 0, 0.0f);
  m_pRenderer->m_apPasses[kLateRenderPass]->Clear();
  ASSERT_EQ(CKPBuffer::GetCaptureReaders(), 2u);

  const Drawn glass = MakeDrawn(7, 0.0f);
  // Throws away the calls logged during setup, so that the next TakeLog holds only those of the
  // render under test.
  TakeLog();
  EXPECT_EQ(RefractionRenderAtomic(glass.m_pAtomic), glass.m_pAtomic);
  EXPECT_TRUE(Draws(TakeLog()).empty()) << "kind 7 without a screen copy draws nothing";
  EXPECT_EQ(CKPBuffer::GetCaptureReaders(), 1u) << "but has used the capture";
  EXPECT_EQ(m_pRenderer->GetStateDepth(), 0u) << "what it pushed it popped";

  // The pool with its copies, sized from the main camera's frame buffer.
  CKPBuffer::AddPoolUser();  // given back below: the buffer was never loaded into the pool
  // The frame buffer has to exist before UpdateTargets, which takes the size of the copies from
  // it. TearDown destroys it.
  m_pCamera->m_pFrameBuffer = GfxRasterCreate(64, 32, 0, GfxRasterTypeCamera);
  CKPBuffer::UpdateTargets();
  ASSERT_NE(CKPBuffer::GetScreenCopy(), nullptr);
  // A known value set outside the pass, so the check after each draw can tell whether the pass
  // restored it.
  RenderPassSetState(kGfxRenderStateCullMode, 1);
  struct Case {
    std::uint32_t m_u32Kind;
    bool m_bStrip;
    std::size_t m_Draws;
  };
  // With a screen copy kind 7 draws once and kind 8 twice, the second being its overlay. One
  // capture reader is left at this point and three renders follow, so the last two find none and
  // the count has to stop at 0 instead of wrapping.
  for (const Case& c : {Case{7, false, 1}, Case{7, true, 1}, Case{8, false, 2}}) {
    SCOPED_TRACE(testing::Message() << "kind " << c.m_u32Kind << (c.m_bStrip ? ", strip" : ", list"));
    const Drawn drawn = MakeDrawn(c.m_u32Kind, 0.0f, 4, c.m_bStrip);
    TakeLog();
    ASSERT_EQ(RefractionRenderAtomic(drawn.m_pAtomic), drawn.m_pAtomic);
    const std::vector<std::string> draws = Draws(TakeLog());
    ASSERT_EQ(draws.size(), c.m_Draws);
    // The first argument logged is the Direct3D primitive type: 4 is a triangle list and 5 a
    // triangle strip.
    EXPECT_NE(draws[0].find(c.m_bStrip ? "(5," : "(4,"), std::string::npos) << draws[0];
    EXPECT_EQ(RenderPassGetState(kGfxRenderStateCullMode), 1u) << "the pass's states are given back";
  }
  EXPECT_EQ(CKPBuffer::GetCaptureReaders(), 0u) << "never below 0";
  CKPBuffer::ReleasePool();
}

TEST_F(RefractionTest, KindEightOverlaysWithCoordinatesFromTheNormalsAsTheCameraSeesThem) {
  // Added before any material is loaded, so that the texture name in the kind 8 record can be
  // resolved to it.
  GfxTexture* overlay = AddTexture("overlay");
  for (const bool strip : {false, true}) {
    const Drawn drawn = MakeDrawn(8, 0.0f, 4, strip);
    ASSERT_EQ(drawn.m_pMaterial->GetEffectTexture(), overlay);
    TakeLog();
    ASSERT_EQ(RefractionRenderAtomic(drawn.m_pAtomic), drawn.m_pAtomic);
    const std::vector<std::string> draws = Draws(TakeLog());
    ASSERT_EQ(draws.size(), 1u) << "the overlay alone, without a screen copy";
    EXPECT_NE(draws[0].find(strip ? "(5," : "(4,"), std::string::npos) << draws[0];
    // The camera matrix is the identity: t = (0.5 n.x + 0.5, 0.5 n.y + 0.5).
    const GfxIm3DVertex* buffer = drawn.m_pMaterial->GetEffectData().m_Refraction.m_pVertexWork;
    // The buffer holds the negatives of t: normal (1, 0, 0) gives t = (1, 0.5), stored as (-1,
    // -0.5).
    EXPECT_FLOAT_EQ(buffer[0].m_fU, -1.0f);
    EXPECT_FLOAT_EQ(buffer[0].m_fV, -0.5f);
  }
  // A turned camera: its inverse takes world +x to camera -z... only x and y count.
  CKMatrix turned;
  MatrixSetIdentity(&turned);
  // World +x is carried to camera +y by this row, so t = (0.5, 1) and the stored pair is (-0.5,
  // -1), the identity case with its two values swapped.
  turned.right = {0.0f, 1.0f, 0.0f};
  turned.up = {-1.0f, 0.0f, 0.0f};
  // The replacement matrix lives on the stack, so the renderer's own pointer is put back right
  // after the call and before the checks.
  CKMatrix* saved = m_pRenderer->m_pInvCameraMatrix;
  m_pRenderer->m_pInvCameraMatrix = &turned;
  GfxIm3DVertex vertex{{0.0f, 0.0f, 0.0f}, {1.0f, 0.0f, 0.0f}, 0, 0.0f, 0.0f};
  RefractionNormalCoordinates(&vertex, 1);
  m_pRenderer->m_pInvCameraMatrix = saved;
  EXPECT_FLOAT_EQ(vertex.m_fU, -0.5f);
  EXPECT_FLOAT_EQ(vertex.m_fV, -1.0f);
}

TEST_F(RefractionTest, ThePaletteFollowsTheHierarchysFlags) {
  // Every matrix moves along a different axis or by a different amount, so the resulting position
  // shows which of them took part: 1 in x is the inverse bind, 2 in y the node, 3 in z the world
  // and 5 in z the bone's frame.
  const GfxMatrix inverseBind[2] = {Translation(1, 0, 0), Translation(1, 0, 0)};
  GfxMatrix nodeMatrix = Translation(0, 2, 0);
  const GfxMatrix world = Translation(0, 0, 3);
  GfxFrame* frame = GfxFrameCreate();
  GfxMatrix frameMatrix = Translation(0, 0, 5);
  GfxFrameTransform(frame, &frameMatrix, 0);
  GfxAnimNodeInfo info{0, 0, 0, frame};
  GfxSkin skin{};
  skin.m_u32NumBones = 2;
  skin.m_pSkinToBoneMatrices = const_cast<GfxMatrix*>(inverseBind);
  struct Case {
    std::int32_t m_i32Flags;
    GfxV3d m_Bone0;
  };
  // The last case ends at z = 5, not 8, and at y = 0: when the matrices come from the bone frames,
  // neither the atomic's world matrix nor the node array is applied.
  const Case cases[] = {
      {0, {1, 2, 0}},                                    // inverse bind x node
      {kGfxAnimHierarchyLocalSpace, {1, 2, 3}},          // ... x world
      {kGfxAnimHierarchyNoMatrices, {1, 0, 5}},          // inverse bind x the bone frame's world
  };
  for (const Case& c : cases) {
    GfxAnimHierarchy hierarchy{};
    hierarchy.m_i32Flags = c.m_i32Flags;
    // The skin has two bones but the node array holds a single matrix, so bone 1 must be caught by
    // the node count before the array is indexed.
    hierarchy.m_i32NumNodes = 1;  // bone 1 lies past the hierarchy
    hierarchy.m_pMatrixArray = &nodeMatrix;
    hierarchy.m_pNodeInfo = &info;
    SCOPED_TRACE(testing::Message() << "flags " << c.m_i32Flags);
    ASSERT_TRUE(RefractionComputeBoneMatrices(&world, &skin, &hierarchy));
    const GfxMatrix* palette = RefractionGetBonePalette();
    EXPECT_FLOAT_EQ(palette[0].pos.x, c.m_Bone0.x);
    EXPECT_FLOAT_EQ(palette[0].pos.y, c.m_Bone0.y);
    EXPECT_FLOAT_EQ(palette[0].pos.z, c.m_Bone0.z);
    EXPECT_FLOAT_EQ(palette[1].pos.y, 0.0f) << "a bone past the nodes takes no node matrix";
  }
  GfxFrameDestroy(frame);

  GfxAnimHierarchy hierarchy{};
  hierarchy.m_i32NumNodes = 1;
  hierarchy.m_pMatrixArray = &nodeMatrix;
  // One bone over the limit. The inverse bind array still holds only two matrices, so the count
  // must be refused before any bone is read.
  skin.m_u32NumBones = kRefractionMaxBones + 1;
  EXPECT_FALSE(RefractionComputeBoneMatrices(&world, &skin, &hierarchy));
}

TEST_F(RefractionTest, SkinnedGeometriesAreSkinnedThroughThePaletteAndTooManyBonesDrawNothing) {
  const Drawn drawn = MakeDrawn(7, 0.0f);
  GfxGeometry* geometry = drawn.m_pAtomic->m_pGeometry;
  // Four weights for each vertex, matched with four bone indices packed one to a byte, lowest byte
  // first. Thus 0x100 means bone 0 then bone 1: vertices 0 and 1 follow bone 0 alone, while 2 and
  // 3 are split evenly between both.
  const float weights[16] = {1, 0, 0, 0, 1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0.5f, 0.5f, 0, 0};
  const std::uint32_t bones[4] = {0, 0, 0x100, 0x100};
  GfxMatrix inverseBind[2] = {Translation(0, 0, 0), Translation(0, 0, 0)};
  GfxSkin* skin = GfxSkinCreate(4, 2, weights, bones, inverseBind);
  ASSERT_NE(skin, nullptr);
  ASSERT_NE(GfxSkinGeometrySetSkin(geometry, skin), nullptr);
  GfxMatrix nodes[2] = {Translation(0, 0, 0), Translation(4, 0, 0)};
  GfxAnimHierarchy hierarchy{};
  hierarchy.m_i32NumNodes = 2;
  hierarchy.m_pMatrixArray = nodes;
  GfxSkinAtomicSetHierarchy(drawn.m_pAtomic, &hierarchy);

  ASSERT_EQ(RefractionRenderAtomic(drawn.m_pAtomic), drawn.m_pAtomic);
  const GfxIm3DVertex* buffer = drawn.m_pMaterial->GetEffectData().m_Refraction.m_pVertexWork;
  EXPECT_FLOAT_EQ(buffer[0].m_Position.x, 0.0f) << "bone 0 moves nothing";
  // Vertex 2 starts at x = 1. Bone 0 leaves it there and bone 1 takes it to 5, so the blend is 0.5
  // x 1 + 0.5 x 5 = 3.
  EXPECT_FLOAT_EQ(buffer[2].m_Position.x, 1.0f + 2.0f) << "half of bone 1's 4";
  EXPECT_FLOAT_EQ(buffer[2].m_Normal.x, 1.0f) << "normals turn, never move";

  // A skin of more bones than the palette: nothing drawn, logged.
  const std::uint32_t real = skin->m_u32NumBones;
  // Only the count is raised; the skin's arrays keep their two bones. The true count is put back
  // below, before the fixture tears the geometry down.
  skin->m_u32NumBones = kRefractionMaxBones + 1;
  TakeLog();
  EXPECT_EQ(RefractionRenderAtomic(drawn.m_pAtomic), nullptr);
  EXPECT_TRUE(Draws(TakeLog()).empty());
  skin->m_u32NumBones = real;
  // The hierarchy is a local of this test while the atomic lives on until teardown, so it is
  // detached here to avoid leaving a dangling pointer.
  GfxSkinAtomicSetHierarchy(drawn.m_pAtomic, nullptr);
}

}  // namespace
}  // namespace geomtest
