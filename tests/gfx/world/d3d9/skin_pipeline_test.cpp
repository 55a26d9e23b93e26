// Skinning on the Direct3D 9 side: the skin pipelines and the types that
// choose them (with and without the material-effects plugin, and given back
// by the rights callback on reading), the processor blend family (SSE and
// scalar members against each other and against the weight rule), and the
// palette cache.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/skin_d3d9.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/skin.h"
#include "platform/d3d9/d3d9.h"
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

}  // namespace
