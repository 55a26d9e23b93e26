/*
 * Draws a world sector through the Direct3D 9 sector pipeline and checks the vertex layout it
 * picks and when it builds its buffers. The fixture lends the root sector a quad from its own
 * vectors, Remesh gives it a new mesh header, and Render runs the render callback and returns the
 * resulting instance header. Instanced data is kept while the mesh serial stays the same, so a
 * test that changes the world's flags or the device caps must call Remesh before Render to see the
 * effect.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/core/pipeline.h"
#include "gfx/world/d3d9/instance.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "gfx/world/world.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

using namespace d3d9;

// The engine's world is one empty leaf; these tests give that leaf a quad of
// their own (arrays owned here, mesh header handed to the sector).
struct SectorPipelineTest : worldd3d9test::WorldD3D9Test {
  void SetUp() override {
    WorldD3D9Test::SetUp();
    m_pMaterial = GfxMaterialCreate();
    GfxMaterialListAppend(&m_pWorld->m_MatList, m_pMaterial);
    m_pSector = m_pWorld->m_pRootSector;
    m_Positions = {{-1, -1, 5}, {1, -1, 5}, {1, 1, 5}, {-1, 1, 5}};
    // Four signed bytes per vertex, with z in the third, so every normal points along -z.
    m_Normals = std::vector<std::int8_t>(16, 0);
    for (int v = 0; v < 4; ++v) m_Normals[4 * v + 2] = -127;
    m_TexCoords = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    // The sector points straight into these vectors, so they must not be resized while it is in
    // use.
    m_pSector->m_pVertices = m_Positions.data();
    m_pSector->m_pNormals = m_Normals.data();
    m_pSector->m_pTexCoords[0] = m_TexCoords.data();
    m_pSector->m_pTexCoords[1] = m_TexCoords.data();
    m_pSector->m_u16NumVertices = 4;
    m_pSector->m_u16NumTriangles = 2;
    Remesh();
  }
  void TearDown() override {
    // The pointers are cleared before the base TearDown, so the world is taken down without arrays
    // that belong to the fixture's vectors.
    m_pSector->m_pVertices = nullptr;
    m_pSector->m_pNormals = nullptr;
    m_pSector->m_pTexCoords[0] = m_pSector->m_pTexCoords[1] = nullptr;
    if (m_pMaterial != nullptr) GfxMaterialDestroy(m_pMaterial);
    WorldD3D9Test::TearDown();
  }
  // A new mesh header (and serial) for the sector's two triangles.
  void Remesh() {
    // Both triangles share one material and so form one mesh, hence the single draw call expected
    // later.
    GfxMeshBuilder* builder = GfxMeshBuilderCreate(2);
    const std::uint16_t triangles[2][3] = {{0, 2, 1}, {0, 3, 2}};
    for (const auto& t : triangles) {
      GfxMeshBuildTriangle* built = GfxMeshBuilderAddTriangle(builder);
      for (int k = 0; k < 3; ++k) built->m_u16Vertices[k] = t[k];
      built->m_pMaterial = m_pMaterial;
    }
    if (m_pSector->m_pMesh != nullptr) GfxMeshHeaderDestroy(m_pSector->m_pMesh);
    m_pSector->m_pMesh = GfxMeshBuild(builder, 0);
    // A failed ASSERT leaves only this helper; the calling test carries on.
    ASSERT_NE(m_pSector->m_pMesh, nullptr);
  }
  // Returns null when the sector has no instanced data after the callback.
  const GfxD3D9InstancedHeader* Render() {
    EXPECT_NE(GfxWorldSectorRenderCallback(m_pSector), nullptr);
    return m_pSector->m_pInstancedData != nullptr ? GfxD3D9InstancedDataHeader(m_pSector->m_pInstancedData)
                                                  : nullptr;
  }

  GfxMaterial* m_pMaterial = nullptr;
  GfxWorldSector* m_pSector = nullptr;
  std::vector<GfxV3d> m_Positions;
  std::vector<std::int8_t> m_Normals;
  std::vector<GfxTexCoords> m_TexCoords;
};

TEST_F(SectorPipelineTest, TheWorldsFlagsAndTheDeviceChooseTheVertexLayout) {
  // The strides add up from a 12-byte position, a normal of 4 bytes packed or 12 as floats, and 8
  // bytes per texture set: 12 + 4 = 16, 12 + 12 = 24, 12 + 4 + 8 = 24 and 12 + 2 x 8 = 28.
  const struct {
    std::uint32_t flags;
    bool dec3n;
    std::uint32_t stride;
  } cases[] = {
      {kGfxGeometryNormals, true, 16},
      {kGfxGeometryNormals, false, 24},
      {kGfxGeometryNormals | kGfxGeometryTextured, true, 24},
      {kGfxGeometryTextured2, true, 28},  // no normals, two sets
  };
  const std::uint32_t declTypes = GfxD3D9GetDriver()->m_Caps.DeclTypes;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    m_pWorld->m_u32Flags = c.flags;
    // Clearing the DEC3N bit makes the device look unable to read packed normals.
    GfxD3D9GetDriver()->m_Caps.DeclTypes = c.dec3n ? declTypes : declTypes & ~D3DDTCAPS_DEC3N;
    Remesh();
    const GfxD3D9InstancedHeader* header = Render();
    ASSERT_NE(header, nullptr);
    EXPECT_EQ(header->m_Streams[0].m_u32Stride, c.stride);
    EXPECT_EQ(header->m_Streams[1].m_pVertexBuffer, nullptr) << "sectors use stream 0 only";
  }
  GfxD3D9GetDriver()->m_Caps.DeclTypes = declTypes;
}

TEST_F(SectorPipelineTest, ASectorIsInstancedOnceUntilItsMeshChangesWithEitherNodeKind) {
  // The shader pass has to come first, since the second pass expects to unbind the shader it left
  // bound.
  for (const bool shaders : {true, false}) {
    SCOPED_TRACE(shaders);
    if (!shaders) {
      GfxD3D9GetDriver()->m_Caps.VertexShaderVersion = D3DVS_VERSION(1, 1);
      // The pipelines are closed and opened again so that they are set up from the changed caps.
      GfxD3D9WorldPipelinesClose();
      ASSERT_TRUE(GfxD3D9WorldPipelinesOpen());
    }
    m_pWorld->m_u32Flags = kGfxGeometryNormals | kGfxGeometryTextured | kGfxGeometryLight;
    Remesh();
    TakeLog();
    ASSERT_NE(Render(), nullptr);
    std::vector<std::string> log = TakeLog();
    // An index buffer is created only when the sector is instanced, so this count shows whether
    // that happened.
    EXPECT_EQ(Matching(log, "CreateIndexBuffer(").size(), 1u);
    EXPECT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 1u);
    // The shader node binds its shader; the fixed-function node only unbinds
    // the one the shader node left.
    const std::vector<std::string> binds = Matching(log, "SetVertexShader(");
    EXPECT_EQ(binds.size(), 1u);
    // The bind must be the null one exactly when the fixed-function node is in use.
    for (const std::string& bind : binds) EXPECT_EQ(bind == "SetVertexShader(null)", !shaders) << bind;
    ASSERT_NE(Render(), nullptr);
    log = TakeLog();
    EXPECT_TRUE(Matching(log, "CreateIndexBuffer(").empty()) << "kept while the serial matches";
    EXPECT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 1u);
    Remesh();
    ASSERT_NE(Render(), nullptr);
    EXPECT_EQ(Matching(TakeLog(), "CreateIndexBuffer(").size(), 1u) << "a new serial instances again";
  }
}

}  // namespace
