// A node's transparency through its geometries: the alpha byte, the translucent bit and the pass
// chosen again, the kinds that stay opaque and the hidden bit.
#include <gtest/gtest.h>

#include <memory>

#include "game/common/node_alpha.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"

namespace {

struct NodeAlpha : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    for (std::uint32_t kind = 0; kind < 3; ++kind) {  // materials of kinds 0 (plain), 1 and 7
      static constexpr std::uint32_t kKinds[3] = {0, 1, 7};
      // A material drives the first engine material of the geometry it names.
      m_Owners[kind] = std::make_unique<CGeometry>();
      GfxGeometry* mesh = GfxGeometryCreate(3, 1, kGfxGeometryPositions);
      GfxMaterial* engineMaterial = GfxMaterialCreate();
      GfxGeometrySetTriangleMaterial(mesh, &mesh->m_pTriangles[0], engineMaterial);
      GfxMaterialDestroy(engineMaterial);
      m_Owners[kind]->m_pAtomic = GfxAtomicCreate();
      // Each creator's own reference is dropped once the next object holds the item: the material
      // by the mesh, then the mesh by the atomic. The owner then keeps the whole chain alive.
      GfxAtomicSetGeometry(m_Owners[kind]->m_pAtomic, mesh, 0);
      GfxGeometryDestroy(mesh);
      m_Materials[kind] = std::make_unique<CMaterial>();
      kwn::KwnBytes b;
      // The record names the geometry to drive first, then a flag word with the kind shifted into
      // place; the kind is read back below to prove the shift.
      b.Ref(m_Refs.Name(m_Owners[kind].get())).U32(kKinds[kind] << kMaterialKindShift);
      // A kind 7 record carries a reference, a word and a float more than the others; without them
      // the final float would be read from the wrong place.
      if (kKinds[kind] == 7) b.NullRef().U32(0).F32(0.0f);
      b.F32(0.0f);
      ASSERT_EQ(LoadFrom(*m_Materials[kind], b.Take()), 1);
      ASSERT_EQ(m_Materials[kind]->GetKind(), kKinds[kind]);
    }
    // Geometry 0 plain; 1 forced blending on kind 1; 2 forced blending on kind 7; 3 kind 1 without forcing.
    const std::pair<std::uint32_t, int> shapes[kGeometries] = {{0u, 0}, {kGeometryForcedBlend, 1},
                                                               {kGeometryForcedBlend, 2}, {0u, 1}};
    for (int i = 0; i < kGeometries; ++i) {
      m_Geometries[i] = std::make_unique<CGeometry>();
      m_Geometries[i]->m_u32RenderFlags = shapes[i].first;
      m_Geometries[i]->m_pMaterial = m_Materials[shapes[i].second].get();
      // The pass depends on the render flags and the material, so it is chosen only after both are
      // set.
      m_Geometries[i]->SelectPass();
      // Links the geometries into a chain, so the node needs only the first one and the alpha has
      // to reach the other three by following m_pExtraRef.
      if (i > 0) m_Geometries[i - 1]->m_pExtraRef = m_Geometries[i].get();
    }
    m_Node.SetRenderables(m_Geometries[0].get());
  }
  // Takes the links apart from the user down: the node lets go of the geometries, they let go of
  // the materials, and the materials go before the owner geometries they drive.
  void TearDown() override {
    m_Node.SetRenderables(nullptr);
    for (auto& geometry : m_Geometries) geometry->m_pMaterial = nullptr;
    for (auto& material : m_Materials) material.reset();
    for (auto& owner : m_Owners) owner.reset();
    HeroFixture::TearDown();
  }
  // Alpha is the top byte of the 32-bit colour: 0x64FFFFFF gives 100.
  std::uint32_t Alpha(int i) const { return m_Geometries[i]->GetColour() >> 24; }
  bool Translucent(int i) const { return (m_Geometries[i]->m_u32RenderFlags & kGeometryTranslucent) != 0; }

  static constexpr int kGeometries = 4;
  std::unique_ptr<CGeometry> m_Owners[3];
  std::unique_ptr<CMaterial> m_Materials[3];
  std::unique_ptr<CGeometry> m_Geometries[kGeometries];
  CNode m_Node;
};

TEST_F(NodeAlpha, PartAlphaMakesGeometriesTranslucentExceptForcedEffectKinds) {
  // Kept for comparison: the pass must differ at alpha 100 and return to this value at 255.
  const std::uint32_t opaquePass = m_Geometries[0]->GetPassIndex();
  game::SetNodeAlpha(&m_Node, 100, false);
  EXPECT_EQ(Alpha(0), 100u);
  EXPECT_TRUE(Translucent(0));
  EXPECT_NE(m_Geometries[0]->GetPassIndex(), opaquePass) << "the pass is chosen again";
  EXPECT_EQ(m_Geometries[0]->GetBlendMode(), 1u);
  EXPECT_EQ(Alpha(1), 255u) << "forced blending on kind 1 stays opaque";
  EXPECT_FALSE(Translucent(1));
  EXPECT_EQ(Alpha(2), 100u) << "kind 7 is not among the kinds kept opaque";
  EXPECT_TRUE(Translucent(2));
  EXPECT_EQ(Alpha(3), 100u) << "kind 1 without forced blending";
  EXPECT_TRUE(Translucent(3));
  EXPECT_FALSE(m_Node.IsFrozen()) << "the hidden bit is left without hide-when-zero";

  // Full alpha has to undo everything the partial one did, so the translucent bit, the pass and
  // the blend mode are all checked again.
  game::SetNodeAlpha(&m_Node, 255, false);
  for (int i = 0; i < kGeometries; ++i) {
    EXPECT_EQ(Alpha(i), 255u) << i;
    EXPECT_FALSE(Translucent(i)) << i;
  }
  EXPECT_EQ(m_Geometries[0]->GetPassIndex(), opaquePass);
  EXPECT_EQ(m_Geometries[0]->GetBlendMode(), 0u);
}

TEST_F(NodeAlpha, HideWhenZeroHidesExactlyAtZero) {
  game::SetNodeAlpha(&m_Node, 0, true);
  EXPECT_TRUE(m_Node.IsFrozen());
  EXPECT_EQ(Alpha(0), 0u);
  // The node is still hidden from the call before, so this shows that any alpha above zero clears
  // the bit when the option is on.
  game::SetNodeAlpha(&m_Node, 1, true);
  EXPECT_FALSE(m_Node.IsFrozen());
  // The geometries go to alpha 0 here too, but the hidden bit is left as the previous call set it.
  game::SetNodeAlpha(&m_Node, 0, false);
  EXPECT_FALSE(m_Node.IsFrozen()) << "without the option the node stays shown";
  game::SetNodeAlpha(nullptr, 0, true);  // nothing without a node
}

}  // namespace
