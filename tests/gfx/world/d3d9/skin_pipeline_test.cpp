// Skinning on the Direct3D 9 side: the skin pipelines and the types that
// choose them (with and without the material-effects plugin, and given back
// by the rights callback on reading), the processor blend family (SSE and
// scalar members against each other and against the weight rule), the
// palette cache, and the vertex-shader path (bone uploads, blend-index
// table, constant budget).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/memory.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

struct SkinPipelineTest : worldd3d9test::WorldD3D9Test {
  bool AttachPlugins() override {
    return GfxWorldPluginAttach() != 0 && (!WithMatFx() || GfxMaterialEffectsPluginAttach() != 0) &&
           GfxSkinPluginAttach() == 1 && GfxAnimHierarchyPluginAttach() == 1 && GfxAnimationToolkitAttach() == 1;
  }
  virtual bool WithMatFx() const { return true; }

  // A one-triangle skinned geometry over two bones.
  static GfxGeometry* NewSkinnedGeometry() {
    GfxGeometry* geometry = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
    GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
    for (int v = 0; v < 3; ++v) target->m_pVerts[v] = GfxV3d{static_cast<float>(v), 1.0f, 0.0f};
    GfxMorphTargetCalcBoundingSphere(target);
    geometry->m_pTriangles[0] = GfxTriangle{0, 1, 2, kGfxTriangleNoMaterial};
    GfxMaterial* material = GfxMaterialCreate();
    GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[0], material);
    GfxMaterialDestroy(material);
    GfxGeometryUnlock(geometry);
    const float weights[12] = {1, 0, 0, 0, 0.5f, 0.5f, 0, 0, 0, 1, 0, 0};
    const std::uint32_t indices[3] = {0x0000u, 0x0100u, 0x0100u};  // vertex 2: bone 1 alone
    GfxMatrix bones[2];
    for (GfxMatrix& m : bones) GfxMatrixSetIdentityRows(&m);
    GfxSkinGeometrySetSkin(geometry, GfxSkinCreate(3, 2, weights, indices, bones));
    return geometry;
  }
};

struct SkinPipelineNoMatFxTest : SkinPipelineTest {
  bool WithMatFx() const override { return false; }
};

TEST_F(SkinPipelineTest, PipelinesAndTypes) {
  GfxPipeline* generic = GfxSkinGetPipeline(kGfxSkinPipelineGeneric);
  GfxPipeline* matfx = GfxSkinGetPipeline(kGfxSkinPipelineMatFx);
  ASSERT_NE(generic, nullptr);
  ASSERT_NE(matfx, nullptr);
  EXPECT_EQ(generic->m_i32PluginId, kGfxPluginSkin);
  EXPECT_EQ(generic->m_i32PipelineId, 1);
  EXPECT_EQ(matfx->m_i32PipelineId, 2);
  EXPECT_STREQ(generic->m_pNodes[0].m_pNodeDef->m_pName, "nodeD3D9SkinAtomicAllInOne");
  EXPECT_EQ(GfxSkinGetPipeline(3), nullptr);
  // The nine callbacks: the material-effects node draws meshes and picks
  // shaders by their effects; the rest are shared.
  const GfxSkinNodeCallbacks* plain = GfxSkinNodeGetCallbacks(&generic->m_pNodes[0]);
  const GfxSkinNodeCallbacks* effects = GfxSkinNodeGetCallbacks(&matfx->m_pNodes[0]);
  EXPECT_EQ(plain->m_pfnRender, &GfxD3D9DefaultRenderCallback);
  EXPECT_EQ(effects->m_pfnRender, &GfxMaterialEffectsRender);
  EXPECT_EQ(plain->m_pfnGetShader, &GfxD3D9VertexShaderGetCallback);
  EXPECT_EQ(effects->m_pfnGetShader, &GfxSkinMatFxVSGetShader);
  EXPECT_EQ(plain->m_pfnMeshDraw, &GfxD3D9VertexShaderMeshRenderCallback);
  EXPECT_EQ(effects->m_pfnMeshDraw, &GfxSkinMatFxVSRenderMesh);
  for (const GfxSkinNodeCallbacks* c : {plain, effects}) {
    EXPECT_EQ(c->m_pfnVSBegin, &GfxSkinVSBegin);
    EXPECT_EQ(c->m_pfnDescriptor, &GfxSkinVSBuildDescriptor);
    EXPECT_EQ(c->m_pfnVSLighting, &GfxD3D9VertexShaderLightingCallback);
    EXPECT_NE(c->m_pfnVSEnd, nullptr);
  }

  GfxAtomic* atomic = GfxAtomicCreate();
  // Type 3 asks for a plugin the program never registers: generic.
  const struct {
    std::int32_t type;
    GfxPipeline* expected;
  } cases[] = {{1, generic}, {2, matfx}, {3, generic}, {0, generic}, {7, generic}};
  for (const auto& c : cases) {
    GfxSkinAtomicSetType(atomic, c.type);
    EXPECT_EQ(atomic->m_pPipeline, c.expected) << "type " << c.type;
  }
  GfxSkinAtomicSetPipeline(atomic, 3);
  EXPECT_EQ(atomic->m_pPipeline, generic) << "the pipeline setter takes type 3 as generic too";
  GfxAtomicDestroy(atomic);
}

TEST_F(SkinPipelineNoMatFxTest, MaterialEffectsTypeFallsBackWithoutThePlugin) {
  EXPECT_EQ(GfxSkinGetPipeline(kGfxSkinPipelineMatFx), nullptr) << "nothing made for an absent plugin";
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxSkinAtomicSetType(atomic, kGfxSkinPipelineMatFx);
  EXPECT_EQ(atomic->m_pPipeline, GfxSkinGetPipeline(kGfxSkinPipelineGeneric));
  GfxAtomicDestroy(atomic);
}

TEST_F(SkinPipelineTest, AttachReportsAFailedRegistration) {
  // The plugin is registered already: a second attach cannot register it.
  EXPECT_EQ(GfxSkinPluginAttach(), 0);
}

// Written with the material-effects skin pipeline, a skinned atomic comes
// back with it (rights); a rigid one is left to the effects plugin, and a
// skinned one without rights gets the type its effects word asks for.
TEST_F(SkinPipelineTest, ReadingGivesTheSkinPipelineBack) {
  const struct {
    bool skinned;
    std::int32_t type;  // 0: no skin pipeline set before writing
    std::uint32_t effects;
    GfxPipeline* expected;
  } cases[] = {
      {true, 2, 0, GfxSkinGetPipeline(2)},
      {true, 1, 0, GfxSkinGetPipeline(1)},
      {true, 0, 1, GfxSkinGetPipeline(2)},
      {true, 0, 0, GfxSkinGetPipeline(1)},
      {false, 0, 1, nullptr},
  };
  for (const auto& c : cases) {
    GfxGeometry* geometry = NewSkinnedGeometry();
    if (!c.skinned) GfxSkinGeometrySetSkin(geometry, nullptr);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxGeometryDestroy(geometry);
    GfxMaterialEffectsAtomicEnable(atomic, c.effects);
    if (c.type != 0) GfxSkinAtomicSetType(atomic, c.type);
    GfxPipeline* expected = c.skinned ? c.expected : atomic->m_pPipeline;  // rigid: the effects' own
    GfxStream* writer = worldtest::OpenWorldWrite();
    ASSERT_NE(GfxAtomicStreamWriteSingle(atomic, writer), nullptr);
    worldtest::Bytes bytes = worldtest::CloseWorldWrite(writer);
    GfxAtomicDestroy(atomic);

    GfxStream* reader = worldtest::OpenWorldChunk(bytes, kGfxChunkAtomic);
    GfxAtomic* read = GfxAtomicStreamRead(reader);
    GfxStreamClose(reader, nullptr);
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->m_pPipeline, expected) << "skinned " << c.skinned << " type " << c.type;
    GfxAtomicDestroy(read);
  }
}

// ---- processor blend family ---------------------------------------------------

// A turn about z by 0.3 (b + 1) radians, a small shear and a move.
GfxMatrix BoneMatrix(int b) {
  const float c = std::cos(0.3f * (b + 1)), s = std::sin(0.3f * (b + 1));
  GfxMatrix m{};
  m.right = GfxV3d{c, s, 0.1f * b};
  m.up = GfxV3d{-s, c, 0.0f};
  m.at = GfxV3d{0.0f, 0.2f * b, 1.0f};
  m.pos = GfxV3d{1.0f * b, -0.5f * b, 2.0f};
  return m;
}

struct BlendRun {
  std::vector<float> positions, normals;
};

// The weight rule written out: first weight 1 or more -> first bone alone;
// else weights 0 and 1, weight 2 when above 0, weight 3 when 2 and 3 are.
void ExpectedVertex(const float* w, std::uint32_t indices, const GfxMatrix* bones, const float* p, const float* n,
                    float* outP, float* outN) {
  float weights[4] = {w[0], w[1], w[2] > 0 ? w[2] : 0.0f, (w[2] > 0 && w[3] > 0) ? w[3] : 0.0f};
  if (w[0] >= 1.0f) weights[0] = 1.0f, weights[1] = weights[2] = weights[3] = 0.0f;
  for (int r = 0; r < 3; ++r) outP[r] = outN[r] = 0.0f;
  for (int k = 0; k < 4; ++k) {
    const GfxMatrix& m = bones[(indices >> (8 * k)) & 0xFF];
    const float* c[4] = {&m.right.x, &m.up.x, &m.at.x, &m.pos.x};
    for (int r = 0; r < 3; ++r) {
      outP[r] += weights[k] * (p[0] * c[0][r] + p[1] * c[1][r] + p[2] * c[2][r] + c[3][r]);
      outN[r] += weights[k] * (n[0] * c[0][r] + n[1] * c[1][r] + n[2] * c[2][r]);
    }
  }
}

TEST(SkinBlendTest, SseAndScalarMembersFollowOneWeightRule) {
  GfxMatrix bones[4];
  GfxSkinMatrix3x4 bones3x4[4];
  for (int b = 0; b < 4; ++b) {
    bones[b] = BoneMatrix(b);
    GfxSkinMultiply3x4(&bones3x4[b], bones[b]);
  }
  // Weight patterns: one vertex each.
  const float weights[][4] = {
      {1.0f, 0.6f, 0.3f, 0.2f},   // first weight 1: first bone only
      {0.5f, 0.5f, 0.0f, 0.3f},   // fourth ignored: the third is 0
      {0.4f, 0.3f, 0.2f, 0.1f},   // four weights
      {0.7f, 0.3f, 0.0f, 0.0f},   // two
      {0.6f, 0.0f, 0.4f, 0.0f},   // a zero second weight still counts (as 0)
      {0.25f, 0.25f, 0.5f, 0.0f}, // three
      {1.5f, 0.0f, 0.0f, 0.0f},   // above 1: first bone alone, unscaled
  };
  const int count = static_cast<int>(std::size(weights));
  std::vector<std::uint32_t> indices(count);
  std::vector<float> in(3 * count), normals(3 * count);
  for (int v = 0; v < count; ++v) {
    indices[v] = (v % 4) | ((v + 1) % 4) << 8 | ((v + 2) % 4) << 16 | ((v + 3) % 4) << 24;
    for (int i = 0; i < 3; ++i) {
      in[3 * v + i] = 0.5f * v - i;
      normals[3 * v + i] = i == v % 3 ? 1.0f : 0.0f;
    }
  }
  constexpr int kStride = 32;  // position, then normal 12 bytes on, as in a vertex buffer
  auto run = [&](auto member, const auto* palette) {
    std::vector<float> out(count * kStride / 4, -99.0f);
    GfxSkinBlendArgs args{count, &weights[0][0], indices.data(), in.data(), normals.data(), out.data(),
                          out.data() + 3,   kStride, 2};
    member(args, palette);
    return out;
  };
  const struct {
    const char* name;
    std::vector<float> sse, scalar;
  } members[] = {
      {"four", run(GfxSkinTransformVerticesSSE, bones), run(GfxSkinBlend4, bones3x4)},
      {"two", run(GfxSkinBlend2SSE, bones), run(GfxSkinBlend2, bones3x4)},
      {"one", run(GfxSkinBlend1SSE, bones), run(GfxSkinBlend1, bones3x4)},
      {"rigid", run(GfxSkinRigidSSE, bones), run(GfxSkinRigid, bones3x4)},
  };
  for (const auto& m : members) {
    for (int v = 0; v < count; ++v) {
      for (int i = 0; i < 6; ++i) {
        EXPECT_NEAR(m.sse[v * kStride / 4 + i], m.scalar[v * kStride / 4 + i], 1e-4f) << m.name << " vertex " << v;
      }
      EXPECT_EQ(m.sse[v * kStride / 4 + 6], -99.0f) << "nothing beyond the normal";
    }
  }
  // The four-weight member against the rule; the others by their own rule.
  for (int v = 0; v < count; ++v) {
    float p[3], n[3];
    ExpectedVertex(weights[v], indices[v], bones, &in[3 * v], &normals[3 * v], p, n);
    const float one[4] = {1, 0, 0, 0};
    float p1[3], n1[3], pr[3], nr[3];
    ExpectedVertex(one, indices[v], bones, &in[3 * v], &normals[3 * v], p1, n1);
    ExpectedVertex(one, 2u, bones, &in[3 * v], &normals[3 * v], pr, nr);
    for (int i = 0; i < 3; ++i) {
      EXPECT_NEAR(members[0].sse[v * 8 + i], p[i], 1e-4f) << "vertex " << v;
      EXPECT_NEAR(members[0].sse[v * 8 + 3 + i], n[i], 1e-4f) << "vertex " << v;
      EXPECT_NEAR(members[2].sse[v * 8 + i], p1[i], 1e-4f) << "one-weight ignores the weight, vertex " << v;
      EXPECT_NEAR(members[3].sse[v * 8 + i], pr[i], 1e-4f) << "rigid, vertex " << v;
    }
  }
}

// ---- palette cache ------------------------------------------------------------

TEST_F(SkinPipelineTest, PaletteBuiltOncePerFrameAndLayout) {
  GfxGeometry* geometry = NewSkinnedGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomicSetFrame(atomic, frame);
  const std::int32_t flags[3] = {0, 0, kGfxAnimNodePop};
  GfxAnimHierarchy* hierarchy =
      GfxAnimHierarchyCreate(3, flags, nullptr, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
  ASSERT_NE(hierarchy, nullptr);
  for (int i = 0; i < 3; ++i) hierarchy->m_pMatrixArray[i] = BoneMatrix(i);

  std::int32_t count = -1;
  EXPECT_EQ(GfxSkinBuildPaletteSSE(atomic, 1, &count), nullptr) << "no hierarchy";
  EXPECT_EQ(count, 0);
  GfxSkinAtomicSetHierarchy(atomic, hierarchy);

  const std::uint32_t before = GfxSkinPaletteBuildCount();
  GfxMatrix* sse = GfxSkinBuildPaletteSSE(atomic, 7, &count);
  ASSERT_NE(sse, nullptr);
  EXPECT_EQ(count, 2) << "entries below the skin's two bones, not the three nodes";
  EXPECT_NE(GfxSkinBuildPaletteSSE(atomic, 7, &count), nullptr);
  EXPECT_EQ(GfxSkinPaletteBuildCount(), before + 1) << "a second draw in the frame reuses the palette";
  EXPECT_EQ(sse[1].pos.x, BoneMatrix(1).pos.x);
  EXPECT_EQ(sse[1].type, 0u) << "fourth word of each row zero";

  const float* vs = GfxSkinBuildPaletteVS(atomic, 7, &count);
  ASSERT_NE(vs, nullptr);
  EXPECT_EQ(GfxSkinPaletteBuildCount(), before + 2) << "the vertex-shader layout has its own key";
  const GfxMatrix bone1 = BoneMatrix(1);
  EXPECT_FLOAT_EQ(vs[12 + 0], bone1.right.x);
  EXPECT_FLOAT_EQ(vs[12 + 1], bone1.up.x);
  EXPECT_FLOAT_EQ(vs[12 + 3], bone1.pos.x);
  EXPECT_FLOAT_EQ(vs[12 + 4 + 3], bone1.pos.y);

  GfxSkinMatrix3x4* rows = GfxSkinBuildPaletteX87(atomic, 7, &count);
  ASSERT_NE(rows, nullptr);
  EXPECT_FLOAT_EQ(rows[1].m_fRow[2][3], bone1.pos.z);
  GfxSkinBuildPaletteX87(atomic, 8, &count);
  EXPECT_EQ(GfxSkinPaletteBuildCount(), before + 4) << "a new frame rebuilds";

  GfxSkinAtomicSetHierarchy(atomic, nullptr);
  GfxAtomicDestroy(atomic);
  GfxAnimHierarchyDestroy(hierarchy);
  GfxFrameDestroy(frame);
}

// ---- the node -----------------------------------------------------------------

std::vector<GfxV3d> DrawnPositions(GfxGeometry* geometry) {
  std::vector<GfxV3d> out;
  if (geometry->m_pInstancedData == nullptr) return out;
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(geometry->m_pInstancedData);
  GfxD3D9InstancedStream& stream = header->m_Streams[0];
  void* memory = nullptr;
  if (d3d9::FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, stream.m_u32Stride * header->m_u32TotalNumVertex,
                                          &memory, d3d9::D3DLOCK_READONLY)))
    return out;
  for (std::uint32_t v = 0; v < header->m_u32TotalNumVertex; ++v) {
    GfxV3d p{};
    std::memcpy(&p, static_cast<char*>(memory) + v * stream.m_u32Stride, sizeof(p));
    out.push_back(p);
  }
  stream.m_pVertexBuffer->Unlock();
  return out;
}

// Bone 1 lifted 4 along z: vertex 0 stays, vertex 1 (half and half) moves
// 2, vertex 2 moves 4; without a hierarchy the atomic is drawn undeformed;
// a second draw in the frame reuses the palette; the scalar family agrees.
TEST_F(SkinPipelineTest, NodeSkinsOnTheProcessor) {
  GfxGeometry* geometry = NewSkinnedGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomicSetFrame(atomic, frame);
  GfxSkinAtomicSetType(atomic, kGfxSkinPipelineGeneric);
  ASSERT_NE(atomic->m_pPipeline, nullptr);

  ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
  std::vector<GfxV3d> drawn = DrawnPositions(geometry);
  ASSERT_EQ(drawn.size(), 3u);
  for (int v = 0; v < 3; ++v) EXPECT_EQ(drawn[v].z, 0.0f) << "no hierarchy: undeformed";

  const std::int32_t flags[2] = {0, kGfxAnimNodePop};
  GfxAnimHierarchy* hierarchy =
      GfxAnimHierarchyCreate(2, flags, nullptr, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
  ASSERT_NE(hierarchy, nullptr);
  for (int i = 0; i < 2; ++i) GfxMatrixSetIdentityRows(&hierarchy->m_pMatrixArray[i]);
  hierarchy->m_pMatrixArray[1].pos.z = 4.0f;
  GfxSkinAtomicSetHierarchy(atomic, hierarchy);

  for (const std::int32_t sse : {1, 0}) {
    SCOPED_TRACE(sse);
    GfxD3D9GetDriver()->m_Features.m_i32Sse = sse;
    ++g_pGfxEngineGlobals->m_u16RenderFrame;
    const std::uint32_t builds = GfxSkinPaletteBuildCount();
    ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
    ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
    EXPECT_EQ(GfxSkinPaletteBuildCount(), builds + 1) << "two draws in a frame, one palette";
    drawn = DrawnPositions(geometry);
    ASSERT_EQ(drawn.size(), 3u);
    const float lifted[3] = {0.0f, 2.0f, 4.0f};
    for (int v = 0; v < 3; ++v) {
      EXPECT_NEAR(drawn[v].x, static_cast<float>(v), 1e-5f);
      EXPECT_NEAR(drawn[v].y, 1.0f, 1e-5f);
      EXPECT_NEAR(drawn[v].z, lifted[v], 1e-5f) << "vertex " << v;
    }
  }

  // A one-node hierarchy gives a palette short of bone 1, which vertices 1
  // and 2 weigh: the skin is left as it was drawn last.
  const std::int32_t oneFlag[1] = {0};
  GfxAnimHierarchy* small =
      GfxAnimHierarchyCreate(1, oneFlag, nullptr, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
  ASSERT_NE(small, nullptr);
  GfxMatrixSetIdentityRows(&small->m_pMatrixArray[0]);
  small->m_pMatrixArray[0].pos.z = 8.0f;
  GfxSkinAtomicSetHierarchy(atomic, small);
  ++g_pGfxEngineGlobals->m_u16RenderFrame;
  ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
  drawn = DrawnPositions(geometry);
  ASSERT_EQ(drawn.size(), 3u);
  for (int v = 0; v < 3; ++v) EXPECT_NEAR(drawn[v].z, 2.0f * static_cast<float>(v), 1e-5f) << "vertex " << v;

  GfxSkinAtomicSetHierarchy(atomic, nullptr);
  GfxAtomicDestroy(atomic);
  GfxAnimHierarchyDestroy(small);
  GfxAnimHierarchyDestroy(hierarchy);
  GfxFrameDestroy(frame);
}

// The geometry's instance was made by the plain atomic pipeline (normals
// packed as DEC3N): the skin node lays the streams out again before it
// blends FLOAT3 positions and normals into them.
TEST_F(SkinPipelineTest, ProcessorRelaysAnInstanceAnotherPipelineMade) {
  GfxGeometry* geometry = GfxGeometryCreate(3, 1, kGfxGeometryPositions | kGfxGeometryNormals);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
  for (int v = 0; v < 3; ++v) {
    target->m_pVerts[v] = GfxV3d{static_cast<float>(v), 1.0f, 0.0f};
    target->m_pNormals[v] = GfxV3d{0.0f, 0.0f, 1.0f};
  }
  GfxMorphTargetCalcBoundingSphere(target);
  geometry->m_pTriangles[0] = GfxTriangle{0, 1, 2, kGfxTriangleNoMaterial};
  GfxMaterial* material = GfxMaterialCreate();
  GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[0], material);
  GfxMaterialDestroy(material);
  GfxGeometryUnlock(geometry);
  const float weights[12] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::uint32_t indices[3] = {1, 1, 1};
  GfxMatrix bones[2];
  for (GfxMatrix& m : bones) GfxMatrixSetIdentityRows(&m);
  GfxSkinGeometrySetSkin(geometry, GfxSkinCreate(3, 2, weights, indices, bones));
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomic* plain = GfxAtomicCreate();
  GfxAtomicSetGeometry(plain, geometry, 0);
  GfxAtomicSetFrame(plain, frame);
  ASSERT_NE(plain->m_pfnRender(plain), nullptr);  // the default pipeline instances the geometry first
  ASSERT_NE(geometry->m_pInstancedData, nullptr);

  GfxAtomic* skinned = GfxAtomicCreate();
  GfxAtomicSetGeometry(skinned, geometry, 0);
  GfxGeometryDestroy(geometry);
  GfxAtomicSetFrame(skinned, frame);
  GfxSkinAtomicSetType(skinned, kGfxSkinPipelineGeneric);
  const std::int32_t flags[2] = {0, kGfxAnimNodePop};
  GfxAnimHierarchy* hierarchy =
      GfxAnimHierarchyCreate(2, flags, nullptr, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
  ASSERT_NE(hierarchy, nullptr);
  for (int i = 0; i < 2; ++i) GfxMatrixSetIdentityRows(&hierarchy->m_pMatrixArray[i]);
  // Bone 1 turned a quarter about x: normals (0, 0, 1) become (0, -1, 0).
  hierarchy->m_pMatrixArray[1].up = GfxV3d{0.0f, 0.0f, 1.0f};
  hierarchy->m_pMatrixArray[1].at = GfxV3d{0.0f, -1.0f, 0.0f};
  hierarchy->m_pMatrixArray[1].pos.z = 3.0f;
  GfxSkinAtomicSetHierarchy(skinned, hierarchy);
  ++g_pGfxEngineGlobals->m_u16RenderFrame;
  ASSERT_NE(skinned->m_pfnRender(skinned), nullptr);

  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(geometry->m_pInstancedData);
  GfxD3D9InstancedStream& stream = header->m_Streams[0];
  void* memory = nullptr;
  ASSERT_FALSE(d3d9::FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, 0, &memory, d3d9::D3DLOCK_READONLY)));
  for (int v = 0; v < 3; ++v) {
    float p[6];
    std::memcpy(p, static_cast<char*>(memory) + v * stream.m_u32Stride, sizeof(p));
    EXPECT_NEAR(p[1], 0.0f, 1e-5f) << "vertex " << v;  // y 1 turned onto z
    EXPECT_NEAR(p[2], 4.0f, 1e-5f) << "vertex " << v;
    EXPECT_NEAR(p[4], -1.0f, 1e-5f) << "normal of vertex " << v;
  }
  stream.m_pVertexBuffer->Unlock();
  GfxSkinAtomicSetHierarchy(skinned, nullptr);
  GfxAtomicDestroy(skinned);
  GfxAtomicDestroy(plain);
  GfxAnimHierarchyDestroy(hierarchy);
  GfxFrameDestroy(frame);
}

// A device with hardware T&L but no vertex shaders: the skin is blended on
// the processor into room the dynamic ring gives each frame, and the meshes
// are drawn from wherever that room lies.
struct SkinNoVertexShaderTest : SkinPipelineTest {
  void SetUp() override {
    d3d9::D3DCAPS9 caps = d3d9::BuiltCapabilities();
    caps.VertexShaderVersion = 0;
    d3d9::OverrideCapabilities(&caps);
    SkinPipelineTest::SetUp();
  }
  void TearDown() override {
    SkinPipelineTest::TearDown();
    d3d9::OverrideCapabilities(nullptr);
  }
};

TEST_F(SkinNoVertexShaderTest, ProcessorSkinsIntoTheDynamicRingEachFrame) {
  ASSERT_FALSE(GfxSkinGetDeviceCaps().m_bVertexShaders);
  // The node keeps its fixed-function callbacks and the vertex-shader begin
  // and mesh set-up; the five from the descriptor on are cleared.
  const GfxSkinNodeCallbacks* callbacks = GfxSkinNodeGetCallbacks(&GfxSkinGetPipeline(1)->m_pNodes[0]);
  EXPECT_NE(callbacks->m_pfnRender, nullptr);
  EXPECT_NE(callbacks->m_pfnLighting, nullptr);
  EXPECT_NE(callbacks->m_pfnVSBegin, nullptr);
  EXPECT_NE(callbacks->m_pfnVSRenderMesh, nullptr);
  EXPECT_EQ(callbacks->m_pfnDescriptor, nullptr);
  EXPECT_EQ(callbacks->m_pfnVSLighting, nullptr);
  EXPECT_EQ(callbacks->m_pfnGetShader, nullptr);
  EXPECT_EQ(callbacks->m_pfnMeshDraw, nullptr);
  EXPECT_EQ(callbacks->m_pfnVSEnd, nullptr);
  GfxGeometry* geometry = NewSkinnedGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  GfxFrame* frame = GfxFrameCreate();
  GfxAtomicSetFrame(atomic, frame);
  GfxSkinAtomicSetType(atomic, kGfxSkinPipelineGeneric);
  const std::int32_t flags[2] = {0, kGfxAnimNodePop};
  GfxAnimHierarchy* hierarchy =
      GfxAnimHierarchyCreate(2, flags, nullptr, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
  ASSERT_NE(hierarchy, nullptr);
  for (int i = 0; i < 2; ++i) GfxMatrixSetIdentityRows(&hierarchy->m_pMatrixArray[i]);
  GfxSkinAtomicSetHierarchy(atomic, hierarchy);

  for (int f = 1; f <= 3; ++f) {
    SCOPED_TRACE(f);
    hierarchy->m_pMatrixArray[1].pos.z = 2.0f * static_cast<float>(f);
    ++g_pGfxEngineGlobals->m_u16RenderFrame;
    GfxD3D9DynamicVertexBuffersNewFrame();
    ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
    GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(geometry->m_pInstancedData);
    const GfxD3D9InstancedStream& stream = header->m_Streams[0];
    EXPECT_EQ(GfxSkinGeometryGetSkin(geometry)->m_u32UseVertexShader, 0u);
    ASSERT_TRUE(GfxSkinStreamUsesRing(stream));
    ASSERT_NE(stream.m_pVertexBuffer, nullptr);
    EXPECT_EQ(header->m_u32UseOffsets, 0u) << "one stream";
    EXPECT_EQ(GfxD3D9InstancedMeshes(header)[0].m_u32BaseIndex, stream.m_u32Offset / stream.m_u32Stride)
        << "drawn from the ring's room";
    const std::vector<GfxV3d> drawn = DrawnPositions(geometry);
    ASSERT_EQ(drawn.size(), 3u);
    for (int v = 0; v < 3; ++v)
      EXPECT_NEAR(drawn[v].z, static_cast<float>(f * v), 1e-5f) << "vertex " << v;  // weights 0, 0.5, 1 of bone 1
  }
  GfxSkinAtomicSetHierarchy(atomic, nullptr);
  GfxAtomicDestroy(atomic);
  GfxAnimHierarchyDestroy(hierarchy);
  GfxFrameDestroy(frame);
}

// 256 constants hold 81 bones; a skin needing 82 is not for the shader.
TEST_F(SkinPipelineTest, VertexShaderBonesFromTheDevice) {
  d3d9::D3DCAPS9 caps{};
  caps.DevCaps = d3d9::D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  caps.VertexShaderVersion = d3d9::D3DVS_VERSION(1, 1);
  caps.PixelShaderVersion = d3d9::D3DPS_VERSION(1, 1);
  caps.MaxVertexShaderConst = 256;
  GfxSkinDeviceCaps read = GfxSkinReadDeviceCaps(caps);
  EXPECT_TRUE(read.m_bVertexShaders);
  EXPECT_EQ(read.m_u32MaxConstants, 256u);
  EXPECT_EQ(read.m_u32MaxVertexShaderBones, 81u);
  caps.PixelShaderVersion = d3d9::D3DPS_VERSION(1, 0);
  EXPECT_EQ(GfxSkinReadDeviceCaps(caps).m_u32MaxVertexShaderBones, 0u) << "no pixel shaders: no shader skinning";
  caps.PixelShaderVersion = d3d9::D3DPS_VERSION(1, 1);
  caps.DevCaps = 0;
  EXPECT_FALSE(GfxSkinReadDeviceCaps(caps).m_bVertexShaders) << "no hardware T&L";

  GfxGeometry* geometry = NewSkinnedGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  const GfxSkinDeviceCaps& device = GfxSkinGetDeviceCaps();
  ASSERT_TRUE(device.m_bVertexShaders) << "the recording device has vertex shaders";
  GfxSkin* skin = GfxSkinGeometryGetSkin(geometry);
  for (const std::uint32_t extra : {0u, 1u}) {
    skin->m_u32NumVertexShaderBones = device.m_u32MaxVertexShaderBones + extra;
    EXPECT_EQ(GfxSkinUseVertexShader(atomic), extra == 0) << "bones " << skin->m_u32NumVertexShaderBones;
  }
  GfxAtomicDestroy(atomic);
}

TEST(SkinNormalsTest, NormalizeNormalsByLightingDeviceAndScale) {
  const struct {
    bool lighting, hardware;
    float scale;
    std::uint32_t type;
    bool expected;
  } cases[] = {
      {true, false, 1.04f, 0, false},  // 1.0816 within 0.9..1.1
      {true, false, 1.05f, 0, true},   // 1.1025 beyond
      {true, false, 0.9f, 0, true},    // 0.81 below
      {true, false, 2.0f, kGfxMatrixIdentity, false},
      {true, false, 2.0f, kGfxMatrixNormal, false},
      {true, true, 1.0f, kGfxMatrixIdentity, true},  // hardware T&L: always on
      {false, true, 2.0f, 0, false},
  };
  for (const auto& c : cases) {
    GfxMatrix m{};
    m.right = GfxV3d{c.scale, 0, 0};
    m.up = GfxV3d{0, c.scale, 0};
    m.at = GfxV3d{0, 0, c.scale};
    m.type = c.type;
    EXPECT_EQ(GfxSkinNormalizeNormals(c.lighting, c.hardware, &m), c.expected) << c.scale << " hw " << c.hardware;
  }
}

// ---- the vertex-shader path -----------------------------------------------------

struct SkinShaderCase {
  const char* name;
  std::int32_t nodes;
  std::int32_t bones;
  std::uint32_t indices[2];  // of vertices 0 and 1 (vertex 2 as vertex 1); weights one bone each
  bool split;                // bone remap {1, 0, 255...}, runs for mesh 0 only
  bool shader;               // skinned by the shader
  std::vector<std::pair<std::uint32_t, std::uint32_t>> uploads;  // (register past the first bone, registers)
  std::int16_t drawnIndex[2];  // blend index stored for vertices 0 and 1 (-1: none)
  std::uint8_t remap0 = 1;     // remap value of bone 0 (bone 1's is 0)
};

// A two-triangle, two-material skinned geometry over bones bones.
GfxGeometry* NewShaderSkinGeometry(const SkinShaderCase& c) {
  GfxGeometry* geometry = GfxGeometryCreate(4, 2, kGfxGeometryPositions);
  GfxMorphTarget* target = GfxGeometryGetMorphTarget(geometry, 0);
  for (int v = 0; v < 4; ++v) target->m_pVerts[v] = GfxV3d{static_cast<float>(v), 1.0f, 0.0f};
  GfxMorphTargetCalcBoundingSphere(target);
  geometry->m_pTriangles[0] = GfxTriangle{0, 1, 2, kGfxTriangleNoMaterial};
  geometry->m_pTriangles[1] = GfxTriangle{1, 2, 3, kGfxTriangleNoMaterial};
  for (int t = 0; t < 2; ++t) {
    GfxMaterial* material = GfxMaterialCreate();
    material->m_Colour.m_u8Red = static_cast<std::uint8_t>(t);  // two meshes
    GfxGeometrySetTriangleMaterial(geometry, &geometry->m_pTriangles[t], material);
    GfxMaterialDestroy(material);
  }
  GfxGeometryUnlock(geometry);
  const float weights[16] = {1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0};
  const std::uint32_t indices[4] = {c.indices[0], c.indices[1], c.indices[1], c.indices[0]};
  std::vector<GfxMatrix> bones(static_cast<std::size_t>(c.bones));
  for (GfxMatrix& m : bones) GfxMatrixSetIdentityRows(&m);
  GfxSkin* skin = GfxSkinCreate(4, c.bones, weights, indices, bones.data());
  if (c.split) {
    // Remap table, one mesh's run range {run 0, 1 run}, one run {bone 0, 2 bones}.
    const std::uint32_t bytes = static_cast<std::uint32_t>(c.bones) + 2 + 2;
    auto* block = static_cast<std::uint8_t*>(GfxMalloc(bytes, kGfxSkinDataHint));
    std::memset(block, 255, bytes);
    block[0] = c.remap0;
    block[1] = 0;
    std::uint8_t* meshRuns = block + c.bones;
    meshRuns[0] = 0;
    meshRuns[1] = 1;
    meshRuns[2] = 0;
    meshRuns[3] = 2;
    skin->m_SplitData = GfxSkinSplitData{2, 1, 1, block, meshRuns, meshRuns + 2};
  }
  GfxSkinGeometrySetSkin(geometry, skin);
  return geometry;
}

// The blend index the shader reads for vertex v (SHORT2: the first short).
std::int16_t DrawnBlendIndex(GfxGeometry* geometry, std::uint32_t v) {
  GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(geometry->m_pInstancedData);
  d3d9::D3DVERTEXELEMENT9 elements[16];
  d3d9::UINT count = 16;
  header->m_pVertexDeclaration->GetDeclaration(elements, &count);
  for (d3d9::UINT i = 0; i < count && elements[i].Stream != 0xFF; ++i) {
    if (elements[i].Usage != d3d9::D3DDECLUSAGE_BLENDINDICES) continue;
    EXPECT_EQ(elements[i].Type, d3d9::D3DDECLTYPE_SHORT2) << "one weight: two shorts";
    GfxD3D9InstancedStream& stream = header->m_Streams[elements[i].Stream];
    void* memory = nullptr;
    if (d3d9::FAILED(stream.m_pVertexBuffer->Lock(stream.m_u32Offset, 0, &memory, d3d9::D3DLOCK_READONLY))) return -1;
    std::int16_t index = 0;
    std::memcpy(&index, static_cast<char*>(memory) + v * stream.m_u32Stride + elements[i].Offset, sizeof(index));
    stream.m_pVertexBuffer->Unlock();
    return index;
  }
  return -1;
}

// Bones go up three registers each from the shader's first bone register:
// all nodes at once, the used ones at their own numbers, the used ones packed
// when the hierarchy outgrows the shader, or per mesh run through the remap
// of a split skin (a mesh past the runs uploads none); the blend indices
// stored in the stream name the same registers. A split skin whose remap
// would wrap the index byte is skinned on the processor.
TEST_F(SkinPipelineTest, VertexShaderPathUploadsTheBonesItsIndicesName) {
  const SkinShaderCase cases[] = {
      {"all nodes", 2, 2, {0, 1}, false, true, {{0, 6}}, {0, 3}},
      {"own numbers", 3, 3, {0, 2}, false, true, {{0, 3}, {6, 3}}, {0, 6}},
      {"packed", 90, 90, {1, 85}, false, true, {{0, 3}, {3, 3}}, {0, 3}},
      {"split", 2, 2, {0, 1}, true, true, {{3, 3}, {0, 3}}, {3, 0}},
      {"split beyond the index byte", 100, 100, {0, 1}, true, false, {}, {-1, -1}, 90},
  };
  for (const SkinShaderCase& c : cases) {
    SCOPED_TRACE(c.name);
    GfxGeometry* geometry = NewShaderSkinGeometry(c);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, geometry, 0);
    GfxGeometryDestroy(geometry);
    GfxFrame* frame = GfxFrameCreate();
    GfxAtomicSetFrame(atomic, frame);
    GfxSkinAtomicSetType(atomic, kGfxSkinPipelineGeneric);
    std::vector<std::int32_t> flags(static_cast<std::size_t>(c.nodes), 0);
    GfxAnimHierarchy* hierarchy =
        GfxAnimHierarchyCreate(c.nodes, flags.data(), nullptr, kGfxAnimHierarchyLocalSpace, sizeof(GfxInterpKeyframe));
    ASSERT_NE(hierarchy, nullptr);
    for (std::int32_t i = 0; i < c.nodes; ++i) {
      GfxMatrixSetIdentityRows(&hierarchy->m_pMatrixArray[i]);
      hierarchy->m_pMatrixArray[i].pos.x = static_cast<float>(i);  // tells the uploads apart
    }
    GfxSkinAtomicSetHierarchy(atomic, hierarchy);
    ++g_pGfxEngineGlobals->m_u16RenderFrame;
    TakeLog();
    ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
    const std::vector<std::string> log = TakeLog();
    GfxSkin* skin = GfxSkinGeometryGetSkin(geometry);
    ASSERT_EQ(skin->m_u32UseVertexShader, c.shader ? 1u : 0u);
    const std::uint32_t first = GfxSkinVSGetCaches().m_u8BoneRegister != 255 ? GfxSkinVSGetCaches().m_u8BoneRegister
                                                                            : 5u;  // a split skin keeps no base
    std::vector<std::string> expected;
    for (const auto& [at, count] : c.uploads)
      expected.push_back("SetVertexShaderConstantF(" + std::to_string(first + at) + ", ptr, " + std::to_string(count) + ")");
    std::vector<std::string> uploads;
    for (const std::string& line : Matching(log, "SetVertexShaderConstantF("))
      if (line.rfind("SetVertexShaderConstantF(0,", 0) != 0) uploads.push_back(line);  // past the transform and lights
    EXPECT_EQ(uploads, expected);
    for (std::uint32_t v = 0; v < 2; ++v) EXPECT_EQ(DrawnBlendIndex(geometry, v), c.drawnIndex[v]) << "vertex " << v;
    const std::uint32_t builds = GfxSkinPaletteBuildCount();
    ASSERT_NE(atomic->m_pfnRender(atomic), nullptr);
    EXPECT_EQ(GfxSkinPaletteBuildCount(), builds) << "a second draw in the frame reuses the palette";
    // The bone each vertex names holds that bone's matrix.
    float row[4] = {};
    d3d9::IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
    device->GetVertexShaderConstantF(first + static_cast<std::uint32_t>(c.drawnIndex[1]), row, 1);
    const std::uint32_t bone1 = c.indices[1] & 0xFF;
    if (c.shader && !c.split) {
      EXPECT_FLOAT_EQ(row[3], static_cast<float>(bone1)) << "translation x of bone " << bone1;
    }

    GfxSkinAtomicSetHierarchy(atomic, nullptr);
    GfxAtomicDestroy(atomic);
    GfxAnimHierarchyDestroy(hierarchy);
    GfxFrameDestroy(frame);
  }
}

// Entries are 3 x the palette entry; a byte holds them up to entry 85.
TEST(SkinBlendIndexTableTest, EntriesByModeAndTheByteLimit) {
  std::uint8_t usedBones[3] = {2, 7, 200};
  std::uint8_t split[6] = {4, 255, 85, 0, 0, 0};
  GfxSkin skin{};
  skin.m_u32NumBones = 3;
  skin.m_u32NumUsedBones = 3;
  skin.m_pUsedBones = usedBones;
  struct Case {
    const char* name;
    std::int32_t nodes;
    std::uint32_t maxBones;
    bool withSplit;
    std::uint8_t remap0;
    bool fits;
    std::vector<std::pair<int, int>> entries;  // bone, entry (all others 0)
  };
  const Case cases[] = {
      {"own numbers", 3, 81, false, 0, true, {{1, 3}, {2, 6}}},
      {"own numbers wrap past 85", 90, 100, false, 0, false, {}},
      {"packed used bones", 250, 81, false, 0, true, {{2, 0}, {7, 3}, {200, 6}}},
      {"split remap, 255 skipped", 3, 81, true, 4, true, {{2, 255}}},
      {"split remap 86 wraps", 3, 81, true, 1, false, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    split[0] = c.remap0;
    split[2] = c.remap0 == 1 ? 86 : 85;
    skin.m_SplitData = c.withSplit ? GfxSkinSplitData{2, 1, 1, split, split + 3, split + 5} : GfxSkinSplitData{};
    std::uint8_t table[256];
    std::memset(table, 0xAB, sizeof(table));
    ASSERT_EQ(GfxSkinBuildBlendIndexTable(&skin, c.nodes, c.maxBones, table), c.fits);
    if (!c.fits) continue;
    EXPECT_EQ(table[255], 0) << "an index byte of 255 is a bone like any unlisted one";
    if (c.withSplit) {
      EXPECT_EQ(split[0], 0) << "a first remap value beyond the nodes becomes 0";
    }
    for (const auto& [bone, entry] : c.entries) EXPECT_EQ(table[bone], entry) << "bone " << bone;
    EXPECT_EQ(table[0], 0);
  }
}

// 4 directional, 2 point and 1 spot light with fog: the spot light goes
// first, then the points, then the directionals, then the fog. Inside the
// mesh set-up, exactly as many go as the bones need.
TEST_F(SkinPipelineTest, ConstantBudgetDropsSpotsPointsDirectionalsThenFog) {
  GfxVertexShaderDescriptor d = GfxVsMake(4, 2, 1, 0) | GfxVsFog(1);
  const GfxVertexShaderDescriptor expected[] = {
      GfxVsMake(4, 2, 0, 0) | GfxVsFog(1), GfxVsMake(4, 1, 0, 0) | GfxVsFog(1), GfxVsMake(4, 0, 0, 0) | GfxVsFog(1),
      GfxVsMake(3, 0, 0, 0) | GfxVsFog(1), GfxVsMake(2, 0, 0, 0) | GfxVsFog(1), GfxVsMake(1, 0, 0, 0) | GfxVsFog(1),
      GfxVsFog(1),                         0u};
  for (GfxVertexShaderDescriptor next : expected) {
    ASSERT_TRUE(GfxSkinVSDropOne(&d));
    EXPECT_EQ(d, next);
  }
  EXPECT_FALSE(GfxSkinVSDropOne(&d)) << "nothing left to drop";

  GfxGeometry* geometry = NewSkinnedGeometry();
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, geometry, 0);
  GfxGeometryDestroy(geometry);
  GfxSkin* skin = GfxSkinGeometryGetSkin(geometry);
  const std::uint32_t limit = GfxSkinGetDeviceCaps().m_u32MaxConstants;
  const GfxVertexShaderDescriptor all = GfxVsMake(4, 2, 1, 0) | GfxVsFog(1) | GfxVsWeights(2);
  GfxMaterial* material = GfxMaterialCreate();
  GfxD3D9InstancedMesh mesh{};
  mesh.m_pMaterial = material;
  GfxSkinNodeCallbacks callbacks{};
  callbacks.m_pfnGetShader = [](const GfxMaterial*, GfxVertexShaderDescriptor, GfxVertexShaderRegisters* r) {
    *r = GfxVertexShaderRegisters{255, 255, 255, 255, 255};
    return static_cast<d3d9::IDirect3DVertexShader9*>(nullptr);
  };
  ASSERT_EQ(limit, 256u);
  ASSERT_EQ(GfxVertexShaderDescriptorRegisterCount(all), 24u);  // c0-c4, 4 x 2, 1 + 2 x 2, 1 + 4, fog
  const struct {
    std::uint32_t bones;
    GfxVertexShaderDescriptor kept;
  } budgets[] = {
      {77, all},                                                       // 24 + 231 fit
      {78, all - (1u << 8)},                                           // 19 + 234
      {81, GfxVsMake(3, 0, 0, 0) | GfxVsFog(1) | GfxVsWeights(2)},    // 12 + 243
      {85, GfxVsWeights(2)},  // not even without lights and fog: drawn reduced anyway
  };
  for (const auto& b : budgets) {
    skin->m_u32NumVertexShaderBones = b.bones;
    GfxD3D9VertexShaderSetCurrent(all, 40);
    GfxVertexShaderRegisters registers{};
    GfxSkinVSRenderMesh(atomic, &mesh, &callbacks, &registers);
    EXPECT_EQ(GfxD3D9VertexShaderCurrentDescriptor(), b.kept) << b.bones << " bones";
  }
  GfxMaterialDestroy(material);
  GfxAtomicDestroy(atomic);
}

}  // namespace
