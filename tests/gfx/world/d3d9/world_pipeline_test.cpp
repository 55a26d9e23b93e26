/*
 * Draws small quads through the default atomic pipeline and checks the device calls that were
 * logged, the cached render states and the instanced data left on the geometry or atomic. Quad
 * builds the object, Render runs its render callback, and TakeLog or Draws then hands over the
 * calls logged since the last take, so stale calls have to be taken before the draw under test.
 * Tests lower the caps in the driver directly. A shader version changed this way reaches the
 * pipelines only after ReopenPipelines.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/frame.h"
#include "gfx/core/pipeline.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/d3d9/vertex_shader.h"
#include "gfx/world/d3d9/world_pipelines.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

using namespace d3d9;

// The pipelines are made at the engine's start from the device's caps; a
// test that needs other caps reopens them.
struct WorldPipelineTest : worldd3d9test::WorldD3D9Test {
  // The objects go first and the base teardown last, so they are destroyed while the base fixture
  // is still up. Destroying an atomic also drops the last hold on its geometry, because Quad gave
  // up its own.
  void TearDown() override {
    for (GfxAtomic* atomic : m_Atomics) GfxAtomicDestroy(atomic);
    for (GfxMaterial* material : m_Materials) GfxMaterialDestroy(material);
    if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
    WorldD3D9Test::TearDown();
  }
  // The assertion here returns only from this helper, so a failed open is reported but does not
  // stop the calling test.
  void ReopenPipelines() {
    GfxD3D9WorldPipelinesClose();
    ASSERT_TRUE(GfxD3D9WorldPipelinesOpen());
  }
  // The vector keeps the creating reference until TearDown, so tests pass the result straight to
  // Quad and never destroy it.
  GfxMaterial* Material(std::uint8_t alpha = 255) {
    GfxMaterial* material = GfxMaterialCreate();
    material->m_Colour.m_u8Alpha = alpha;
    m_Materials.push_back(material);
    return material;
  }
  // A quad of two triangles (one material each when two are given) on its
  // own frame; flags as GfxGeometryCreate takes them.
  GfxAtomic* Quad(std::uint32_t flags, GfxMaterial* first, GfxMaterial* second = nullptr, std::int32_t targets = 1) {
    GfxGeometry* g = GfxGeometryCreate(4, 2, flags | kGfxGeometryPositions);
    // A geometry starts with one morph target, so only the remaining ones are added.
    if (targets > 1) GfxGeometryAddMorphTargets(g, targets - 1);
    for (std::int32_t t = 0; t < targets; ++t) {
      GfxMorphTarget* target = GfxGeometryGetMorphTarget(g, t);
      // Target t lies at z = 5 + t. With two targets the quad stands at 5 and at 6, so a blend
      // between them moves it.
      const GfxV3d corners[4] = {{-1, -1, 5.0f + t}, {1, -1, 5.0f + t}, {1, 1, 5.0f + t}, {-1, 1, 5.0f + t}};
      for (int v = 0; v < 4; ++v) {
        target->m_pVerts[v] = corners[v];
        if (target->m_pNormals != nullptr) target->m_pNormals[v] = GfxV3d{0, 0, -1};
      }
      GfxMorphTargetCalcBoundingSphere(target);
    }
    for (int v = 0; v < 4; ++v) {
      if (g->m_i32NumTexCoordSets > 0) g->m_pTexCoords[0][v] = GfxTexCoords{v & 1 ? 1.0f : 0.0f, v >= 2 ? 1.0f : 0.0f};
      if (g->m_pPreLitColours != nullptr) g->m_pPreLitColours[v] = GfxRGBA{255, 255, 255, 255};
    }
    // Both triangles share the diagonal from corner 0 to corner 2.
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[0], 0, 1, 2);
    GfxGeometrySetTriangleVertices(g, &g->m_pTriangles[1], 0, 2, 3);
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[0], first);
    // With one material both triangles fall into a single mesh. With two, each triangle gets its
    // own mesh and therefore its own draw.
    GfxGeometrySetTriangleMaterial(g, &g->m_pTriangles[1], second != nullptr ? second : first);
    // Unlocking builds the mesh header from the triangles, so it has to follow the vertex and
    // material assignments.
    EXPECT_NE(GfxGeometryUnlock(g), nullptr);
    GfxAtomic* atomic = GfxAtomicCreate();
    GfxAtomicSetGeometry(atomic, g, 0);
    GfxGeometryDestroy(g);  // the atomic holds it
    // The frame is made for the first quad and shared by later quads of the same test.
    if (m_pFrame == nullptr) m_pFrame = GfxFrameCreate();
    GfxAtomicSetFrame(atomic, m_pFrame);
    m_Atomics.push_back(atomic);
    return atomic;
  }
  bool Render(GfxAtomic* atomic) { return atomic->m_pfnRender(atomic) != nullptr; }
  std::vector<std::string> Draws() { return Matching(TakeLog(), "DrawIndexedPrimitive("); }

  std::vector<GfxAtomic*> m_Atomics;
  std::vector<GfxMaterial*> m_Materials;
  GfxFrame* m_pFrame = nullptr;
};

TEST_F(WorldPipelineTest, TheDevicesShaderVersionChoosesTheNodes) {
  GfxPipeline* pipeline = GfxAtomicGetDefaultPipeline();
  ASSERT_NE(pipeline, nullptr);
  EXPECT_NE(GfxPipelineFindNode(pipeline, "nodeD3D9VertexShaderAtomicAllInOne", nullptr, nullptr), nullptr);
  EXPECT_NE(GfxPipelineFindNode(GfxWorldSectorGetDefaultPipeline(), "nodeD3D9VertexShaderWorldSectorAllInOne",
                                nullptr, nullptr),
            nullptr);
  // Only the driver's copy of the caps changes. The nodes were chosen when the pipelines opened,
  // so the lower version counts from the reopen on.
  GfxD3D9GetDriver()->m_Caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  ReopenPipelines();
  EXPECT_NE(GfxPipelineFindNode(GfxAtomicGetDefaultPipeline(), "nodeD3D9AtomicAllInOne", nullptr, nullptr), nullptr);
  EXPECT_NE(GfxPipelineFindNode(GfxWorldSectorGetDefaultPipeline(), "nodeD3D9WorldSectorAllInOne", nullptr, nullptr),
            nullptr);

  // Another default, and null bringing back the driver's.
  GfxPipeline* driver = GfxAtomicGetDefaultPipeline();
  GfxPipeline* other = GfxPipelineCreate();
  GfxAtomicSetDefaultPipeline(other);
  EXPECT_EQ(GfxAtomicGetDefaultPipeline(), other);
  // The driver's pipeline is brought back before the other one is destroyed, so the default never
  // points at a destroyed pipeline.
  GfxAtomicSetDefaultPipeline(nullptr);
  EXPECT_EQ(GfxAtomicGetDefaultPipeline(), driver);
  GfxPipelineDestroy(other);
}

TEST_F(WorldPipelineTest, BothNodeKindsDrawEveryMeshOnceAndInstanceOnce) {
  // The shader pass runs first because the caps are only ever lowered. Once at 1.1 they stay there
  // for the rest of the test.
  for (const bool shaders : {true, false}) {
    SCOPED_TRACE(shaders);
    if (!shaders) {
      GfxD3D9GetDriver()->m_Caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
      ReopenPipelines();
    }
    GfxAtomic* atomic = Quad(kGfxGeometryNormals | kGfxGeometryTextured | kGfxGeometryLight, Material(), Material(128));
    // Drops the calls logged by the reopen and the setup, so the counts below belong to the first
    // render alone.
    TakeLog();
    ASSERT_TRUE(Render(atomic));
    std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 2u) << "one draw per material";
    // Both meshes share one index buffer, hence one creation for two draws.
    EXPECT_EQ(Matching(log, "CreateIndexBuffer(").size(), 1u);
    EXPECT_EQ(Matching(log, "CreateVertexShader(").size(), shaders ? 1u : 0u);
    // Shader constants are uploaded only by the shader nodes. The fixed-function pass must show
    // none.
    EXPECT_EQ(Matching(log, "SetVertexShaderConstantF(").empty(), !shaders);
    ASSERT_TRUE(Render(atomic));
    log = TakeLog();
    EXPECT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 2u);
    EXPECT_TRUE(Matching(log, "CreateIndexBuffer(").empty()) << "instanced once";
    EXPECT_TRUE(Matching(log, "CreateVertexShader(").empty()) << "the cached shader";

    // A new mesh header (new serial) instances again.
    GfxGeometryLock(atomic->m_pGeometry, kGfxGeometryLockPolygons);
    GfxGeometryUnlock(atomic->m_pGeometry);
    ASSERT_TRUE(Render(atomic));
    EXPECT_EQ(Matching(TakeLog(), "CreateIndexBuffer(").size(), 1u);
  }
}

TEST_F(WorldPipelineTest, NothingToDrawIsSuccessAndAMeshPastItsVerticesFailsTheDraw) {
  GfxGeometry* empty = GfxGeometryCreate(0, 0, kGfxGeometryPositions);
  GfxGeometryUnlock(empty);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetGeometry(atomic, empty, 0);
  GfxGeometryDestroy(empty);
  // This atomic does not come from Quad, so it is handed to the fixture by hand for destruction.
  m_Atomics.push_back(atomic);
  EXPECT_TRUE(Render(atomic));
  EXPECT_TRUE(Draws().empty());

  GfxAtomic* bad = Quad(0, Material());
  GfxMesh* mesh = GfxMeshHeaderGetMeshes(bad->m_pGeometry->m_pMesh);
  // Written after the unlock, straight into the built mesh, so the bad index is first met when the
  // render instances the geometry.
  mesh->m_pIndices[0] = 9;  // past the four vertices
  EXPECT_FALSE(Render(bad));
  EXPECT_TRUE(Draws().empty());
  EXPECT_EQ(bad->m_pGeometry->m_pInstancedData, nullptr) << "nothing kept; the next frame tries again";
}

TEST_F(WorldPipelineTest, OneStreamWithoutHardwareTransformEvenWhenMorphing) {
  for (const bool hardware : {true, false}) {
    SCOPED_TRACE(hardware);
    // No reopen is needed here: this cap is looked at when the data is instanced, not when the
    // nodes are chosen.
    if (!hardware) GfxD3D9GetDriver()->m_Caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
    GfxAtomic* atomic = Quad(kGfxGeometryNormals | kGfxGeometryTextured, Material(), nullptr, 2);
    // End target 1 at position 0.5 puts the atomic halfway into a morph, which moves the instanced
    // data from the geometry to the atomic.
    atomic->m_Interpolator.m_i16EndMorphTarget = 1;
    atomic->m_Interpolator.m_fPosition = 0.5f;
    ASSERT_TRUE(Render(atomic));
    ASSERT_NE(atomic->m_pInstancedData, nullptr) << "morphing data lives in the atomic";
    const GfxD3D9InstancedHeader* header = GfxD3D9InstancedDataHeader(atomic->m_pInstancedData);
    EXPECT_EQ(header->m_Streams[1].m_pVertexBuffer != nullptr, hardware);
    // With hardware transform the data is split over two streams. Without it everything sits in
    // stream 0, which is then marked as shared.
    EXPECT_EQ(header->m_Streams[0].m_u8SharedStatic, hardware ? 0 : 1);
  }
}

TEST_F(WorldPipelineTest, StripsWithMoreIndicesThanTheirTrianglesBecomeAList) {
  GfxAtomic* atomic = Quad(0, Material());
  GfxGeometry* g = atomic->m_pGeometry;
  // A strip header with 3 strips of 4 indices each for 2 triangles.
  GfxMeshHeader* header = g->m_pMesh;
  header->m_u32Flags |= kGfxMeshStrips;
  GfxMesh* mesh = GfxMeshHeaderGetMeshes(header);
  ASSERT_EQ(header->m_u16NumMeshes, 1);
  ASSERT_GE(mesh->m_u32NumIndices, 4u);
  const std::uint16_t strip[4] = {0, 1, 3, 2};
  // The mesh was built as a list of six indices, so the four strip indices fit into its array in
  // place.
  for (int i = 0; i < 4; ++i) mesh->m_pIndices[i] = strip[i];
  mesh->m_u32NumIndices = 4;
  // Four strip indices make two triangles, (0,1,3) and (1,3,2), but the count now allows one. The
  // list therefore has room for 3 x 1 = 3 indices.
  g->m_i32NumTriangles = 1;  // 4 > 3 x 1
  ASSERT_TRUE(Render(atomic));
  const GfxD3D9InstancedHeader* data = GfxD3D9InstancedDataHeader(g->m_pInstancedData);
  EXPECT_EQ(data->m_u32PrimType, static_cast<std::uint32_t>(D3DPT_TRIANGLELIST));
  EXPECT_EQ(data->m_u32TotalNumIndex, 3u) << "room for exactly 3 x triangles";
  // Puts back the count the geometry was created with before teardown destroys it.
  g->m_i32NumTriangles = 2;
}

TEST_F(WorldPipelineTest, UnlitUncolouredGeometryIsAnOpaqueSilhouette) {
  GfxD3D9GetDriver()->m_Caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  ReopenPipelines();
  GfxAtomic* atomic = Quad(0, Material());
  ASSERT_TRUE(Render(atomic));
  std::uint32_t factor = 0, op = 0, arg2 = 0;
  GfxGetRenderStateCached(D3DRS_TEXTUREFACTOR, &factor);
  GfxGetTextureStageStateCached(0, D3DTSS_COLOROP, &op);
  GfxGetTextureStageStateCached(0, D3DTSS_COLORARG2, &arg2);
  // Black with full alpha. The first stage selects its second argument, the texture factor, so
  // this constant alone gives the colour.
  EXPECT_EQ(factor, 0xFF000000u);
  EXPECT_EQ(op, static_cast<std::uint32_t>(D3DTOP_SELECTARG2));
  EXPECT_EQ(arg2, D3DTA_TFACTOR);
}

// A shader another node left bound (a skinned figure's, on a vs_1_1 device)
// is unbound before the fixed-function nodes draw.
TEST_F(WorldPipelineTest, FixedFunctionNodesDrawWithoutAShaderLeftBound) {
  GfxD3D9GetDriver()->m_Caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
  ReopenPipelines();
  // vs_1_1: mov oPos, v0
  const std::uint32_t tokens[] = {0xFFFE0101u, 0x0000001Fu, 0x80000000u, 0x900F0000u,
                                  0x00000001u, 0xC00F0000u, 0x90E40000u, 0x0000FFFFu};
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_TRUE(GfxD3D9CreateVertexShader(tokens, &shader));
  GfxD3D9SetVertexShader(shader);
  GfxAtomic* atomic = Quad(kGfxGeometryNormals | kGfxGeometryTextured | kGfxGeometryLight, Material());
  // Taken after the shader was bound, so the log holds only what the render itself does.
  TakeLog();
  ASSERT_TRUE(Render(atomic));
  const std::vector<std::string> log = TakeLog();
  // If the unbind is missing this is the end of the log, which lies after the draw, so the
  // comparison below fails in that case too.
  const auto unbind = std::find(log.begin(), log.end(), "SetVertexShader(null)");
  const auto draw = std::find_if(log.begin(), log.end(),
                                 [](const std::string& line) { return line.starts_with("DrawIndexedPrimitive("); });
  ASSERT_NE(draw, log.end());
  EXPECT_LT(unbind - log.begin(), draw - log.begin()) << "the shader is unbound before the draw";
  IDirect3DVertexShader9* bound = nullptr;
  ASSERT_EQ(GfxD3D9GetDriver()->m_pDevice->GetVertexShader(&bound), D3D_OK);
  EXPECT_EQ(bound, nullptr);
  // The test's own reference is given back only after the device has let go of the shader.
  GfxD3D9Release(shader);
}

// Each case removes one light at a time until the registers fit. By the count in the table, ten
// registers are set aside; a spot costs four, a point or directional two, and the last spot or
// point also frees its kind's one extra. Limit 22 leaves 12: without spots 15 are needed, with one
// point 13, with none 10, which fits. Limit 19 leaves 9, so one directional goes as well and 8
// remain.
TEST_F(WorldPipelineTest, DescriptorsLoseSpotsThenPointsThenDirectionalsThenFog) {
  const struct {
    GfxVertexShaderDescriptor in;
    std::uint32_t limit;
    GfxVertexShaderDescriptor out;
  } cases[] = {
      {GfxVsMake(2, 2, 2, 0), 256, GfxVsMake(2, 2, 2, 0)},
      // 5 + 4 directional, 1 + 4 point, 1 + 8 spot, 1 fog: 24 registers;
      // a limit of 30 leaves room for 20.
      {GfxVsMake(2, 2, 2, 0) | GfxVsFog(1), 30, GfxVsMake(2, 2, 1, 0) | GfxVsFog(1)},
      {GfxVsMake(2, 2, 2, 0) | GfxVsFog(1), 22, GfxVsMake(2, 0, 0, 0) | GfxVsFog(1)},
      {GfxVsMake(2, 2, 2, 0) | GfxVsFog(1), 19, GfxVsMake(1, 0, 0, 0) | GfxVsFog(1)},
      {GfxVsMake(2, 2, 2, 0) | GfxVsFog(1), 16, GfxVsFog(1)},
      {GfxVsMake(2, 2, 2, 0) | GfxVsFog(1), 10, 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(GfxD3D9VertexShaderReduceDescriptor(c.in, c.limit), c.out) << std::hex << c.in << " limit " << c.limit;
  }
}

}  // namespace
