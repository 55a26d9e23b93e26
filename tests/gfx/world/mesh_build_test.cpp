#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <tuple>
#include <vector>

#include "gfx/world/material.h"
#include "gfx/world/mesh.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

using Indices = std::vector<std::uint16_t>;
using Triangle = std::array<std::uint16_t, 3>;

struct MeshBuildTest : worldtest::WorldFixture {
  void SetUp() override {
    worldtest::WorldFixture::SetUp();
    m_pOpaque = GfxMaterialCreate();
    m_pAlpha = GfxMaterialCreate();
    m_pAlpha->m_Colour.m_u8Alpha = 128;
  }
  void TearDown() override {
    GfxMaterialDestroy(m_pOpaque);
    GfxMaterialDestroy(m_pAlpha);
    worldtest::WorldFixture::TearDown();
  }
  // One record per triangle, all of the given material unless listed.
  GfxMeshBuilder* Records(const std::vector<Triangle>& triangles, const std::vector<GfxMaterial*>& materials = {}) {
    GfxMeshBuilder* builder = GfxMeshBuilderCreate(0);
    for (std::size_t index = 0; index < triangles.size(); ++index) {
      GfxMeshBuildTriangle* record = GfxMeshBuilderAddTriangle(builder);
      for (int k = 0; k < 3; ++k) record->m_u16Vertices[k] = triangles[index][k];
      record->m_pMaterial = index < materials.size() ? materials[index] : m_pOpaque;
      record->m_u16MaterialIndex = record->m_pMaterial == m_pOpaque ? 0 : 1;
    }
    return builder;
  }
  static Indices MeshIndices(const GfxMeshHeader* header, int mesh) {
    const GfxMesh& m = GfxMeshHeaderGetMeshes(const_cast<GfxMeshHeader*>(header))[mesh];
    return Indices(m.m_pIndices, m.m_pIndices + m.m_u32NumIndices);
  }
  GfxMaterial* m_pOpaque = nullptr;
  GfxMaterial* m_pAlpha = nullptr;
};

// The triangles a strip draws, each rotated to start at its smallest vertex
// so that winding (not the starting corner) is compared; degenerate ones
// dropped. Odd positions swap their first two vertices, as the device does.
std::multiset<Triangle> StripTriangles(const Indices& strip) {
  std::multiset<Triangle> out;
  for (std::size_t i = 2; i < strip.size(); ++i) {
    Triangle t = (i % 2 == 0) ? Triangle{strip[i - 2], strip[i - 1], strip[i]}
                              : Triangle{strip[i - 1], strip[i - 2], strip[i]};
    if (t[0] == t[1] || t[1] == t[2] || t[0] == t[2]) continue;
    while (t[0] > t[1] || t[0] > t[2]) t = Triangle{t[1], t[2], t[0]};
    out.insert(t);
  }
  return out;
}

std::multiset<Triangle> Canonical(const std::vector<Triangle>& triangles) {
  std::multiset<Triangle> out;
  for (Triangle t : triangles) {
    while (t[0] > t[1] || t[0] > t[2]) t = Triangle{t[1], t[2], t[0]};
    out.insert(t);
  }
  return out;
}

TEST_F(MeshBuildTest, StripCasesGiveTheStripsOfTheirShape) {
  constexpr std::uint16_t u = 0, v = 1, a = 2, b = 3;
  const struct {
    const char* name;
    std::vector<Triangle> triangles;
    Indices strip;
  } cases[] = {
      {"one triangle in its own order", {{4, 7, 5}}, {4, 7, 5}},
      {"shared edge, same winding", {{u, v, a}, {v, u, b}}, {b, v, u, a}},
      // Opposite windings are no neighbours: two strips joined with the last
      // vertex and the second strip's first vertex twice (position 6).
      {"opposite windings", {{u, v, a}, {u, v, b}}, {u, v, a, a, u, u, u, v, b}},
  };
  for (const auto& c : cases) {
    GfxMeshHeader* header = GfxMeshBuild(Records(c.triangles), kGfxMeshStrips);
    ASSERT_NE(header, nullptr) << c.name;
    EXPECT_EQ(header->m_u32Flags, kGfxMeshStrips) << c.name;
    ASSERT_EQ(header->m_u16NumMeshes, 1) << c.name;
    EXPECT_EQ(MeshIndices(header, 0), c.strip) << c.name;
    EXPECT_EQ(header->m_u32TotalIndices, c.strip.size()) << c.name;
    GfxMeshHeaderDestroy(header);
  }
}

// A grid of quads with a few degenerate and repeated triangles: every strip
// draws exactly the input's triangles with their windings.
TEST_F(MeshBuildTest, StripsOfAGridDrawEveryTriangleWithItsWinding) {
  std::vector<Triangle> triangles;
  constexpr std::uint16_t kSide = 9;
  for (std::uint16_t y = 0; y + 1 < kSide; ++y) {
    for (std::uint16_t x = 0; x + 1 < kSide; ++x) {
      const auto at = [](std::uint16_t px, std::uint16_t py) { return static_cast<std::uint16_t>(py * kSide + px); };
      triangles.push_back({at(x, y), at(x + 1, y), at(x, y + 1)});
      triangles.push_back({at(x + 1, y), at(x + 1, y + 1), at(x, y + 1)});
    }
  }
  std::vector<Triangle> degenerate = triangles;
  degenerate.push_back({3, 3, 4});
  degenerate.push_back({5, 6, 5});
  degenerate.push_back({0, 1, 9});  // a second copy of the first triangle
  for (const auto* input : {&triangles, &degenerate}) {
    for (const std::int32_t trial : {0, 1}) {
      GfxMeshBuilder* records = Records(*input);
      GfxMeshHeader* header = GfxMeshBuildTriStrips(records, trial, 1);
      GfxMeshBuilderDestroy(records);
      ASSERT_NE(header, nullptr);
      ASSERT_EQ(header->m_u16NumMeshes, 1);
      std::vector<Triangle> proper;
      for (const Triangle& t : *input) {
        if (t[0] != t[1] && t[1] != t[2] && t[0] != t[2]) proper.push_back(t);
      }
      EXPECT_EQ(StripTriangles(MeshIndices(header, 0)), Canonical(proper)) << "trial " << trial;
      EXPECT_LT(header->m_u32TotalIndices, 3 * input->size()) << "a grid strips shorter than its list";
      GfxMeshHeaderDestroy(header);
    }
  }
}

TEST_F(MeshBuildTest, AlphaMaterialsComeAfterOpaqueOnesWhateverTheirRanks) {
  for (const std::uint32_t flags : {0u, kGfxMeshStrips}) {
    GfxMeshBuilder* records = Records({{0, 1, 2}, {2, 1, 3}}, {m_pAlpha, m_pOpaque});
    // The alpha material has every rank lower than the opaque one.
    records->m_pTriangles[0].m_u16MaterialIndex = 0;
    records->m_pTriangles[1].m_u16MaterialIndex = 5;
    records->m_pTriangles[1].m_u16RasterIndex = 3;
    records->m_pTriangles[1].m_u16PipelineIndex = 3;
    records->m_pTriangles[1].m_u16TextureIndex = 3;
    GfxMeshHeader* header = GfxMeshBuild(records, flags);
    ASSERT_NE(header, nullptr);
    ASSERT_EQ(header->m_u16NumMeshes, 2);
    EXPECT_EQ(GfxMeshHeaderGetMeshes(header)[0].m_pMaterial, m_pOpaque) << "flags " << flags;
    EXPECT_EQ(GfxMeshHeaderGetMeshes(header)[1].m_pMaterial, m_pAlpha) << "flags " << flags;
    GfxMeshHeaderDestroy(header);
  }
}

TEST_F(MeshBuildTest, ListsReorderIntoPassesOfTrianglesSharingNoVertex) {
  const struct {
    const char* name;
    std::vector<Triangle> triangles;
    Indices list;
  } cases[] = {
      // A fan around vertex 0: every triangle shares it, one per pass.
      {"shared vertex", {{0, 1, 2}, {0, 2, 3}, {0, 3, 4}}, {0, 1, 2, 0, 2, 3, 0, 3, 4}},
      // The first pass takes 0 and 2 (disjoint), the second 1.
      {"two passes", {{0, 1, 2}, {2, 3, 4}, {5, 6, 7}}, {0, 1, 2, 5, 6, 7, 2, 3, 4}},
      // A degenerate triangle is taken on its own pass and never holds a pass up.
      {"degenerate", {{1, 1, 2}, {1, 3, 4}, {2, 2, 2}}, {1, 1, 2, 1, 3, 4, 2, 2, 2}},
  };
  for (const auto& c : cases) {
    GfxMeshHeader* header = GfxMeshBuild(Records(c.triangles), 0);
    ASSERT_NE(header, nullptr) << c.name;
    EXPECT_EQ(header->m_u32Flags, 0u);
    ASSERT_EQ(header->m_u16NumMeshes, 1);
    EXPECT_EQ(MeshIndices(header, 0), c.list) << c.name;
    GfxMeshHeaderDestroy(header);
  }
}

GfxMeshHeader* MeshBuildCountingStripper(GfxMeshBuilder* records, void* data) {
  ++*static_cast<int*>(data);
  return GfxMeshBuildTriList(records);
}

TEST_F(MeshBuildTest, BuildOwnsTheRecordsAndCallsTheReplaceableStripper) {
  EXPECT_EQ(GfxMeshBuild(nullptr, kGfxMeshStrips), nullptr);
  EXPECT_EQ(GfxMeshBuild(GfxMeshBuilderCreate(4), kGfxMeshStrips), GfxMeshHeaderEmpty()) << "no triangles";

  GfxMeshTriStripCallback callback = nullptr;
  ASSERT_EQ(GfxMeshGetTriStripCallback(&callback, nullptr), 1);
  EXPECT_EQ(callback, GfxMeshTriStripDefault);
  int calls = 0;
  GfxMeshSetTriStripCallback(MeshBuildCountingStripper, &calls);
  GfxMeshHeader* header = GfxMeshBuild(Records({{0, 1, 2}}), kGfxMeshStrips);
  EXPECT_EQ(calls, 1);
  GfxMeshSetTriStripCallback(nullptr, nullptr);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(header->m_u32Flags, 0u) << "the installed stripper made the header";
  const std::uint16_t serial = header->m_u16SerialNum;
  GfxMeshHeader* next = GfxMeshBuild(Records({{0, 1, 2}}), kGfxMeshStrips);
  EXPECT_EQ(next->m_u16SerialNum, serial + 1) << "every header takes the next serial";
  GfxMeshHeaderDestroy(header);
  GfxMeshHeaderDestroy(next);
  // The fixture's leak check covers the records: each build freed them.
}

}  // namespace
