#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/core/d3d9/render_state.h"
#include "gfx/world/atomic.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

class PTankDrawTest : public worldd3d9test::WorldD3D9Test {
 protected:
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0 && GfxParticleTankPluginAttach() == 1; }

  // A tank of n particles along x, drawn once; answers the call log.
  std::vector<std::string> DrawTank(std::int32_t n, std::uint32_t flags, std::uint32_t platform) {
    GfxAtomic* atomic = GfxParticleTankCreate(n, flags, platform);
    EXPECT_NE(atomic, nullptr);
    if (atomic == nullptr) return {};
    GfxPTankLockStruct lock{};
    EXPECT_EQ(GfxParticleTankLock(atomic, &lock, kGfxPTankPosition, kGfxPTankLockWrite), 1);
    for (std::int32_t i = 0; i < n; ++i) {
      auto* p = reinterpret_cast<float*>(lock.m_pData + static_cast<std::ptrdiff_t>(lock.m_i32Stride) * i);
      p[0] = static_cast<float>(i % 100);
      p[1] = p[2] = 0.0f;
    }
    GfxParticleTankUnlock(atomic);
    GfxParticleTankSetCount(atomic, n);
    m_u32SpritesUsed = static_cast<std::uint32_t>(GfxParticleTankGetData(atomic)->m_i32UsePointSprites);
    TakeLog();
    EXPECT_EQ(atomic->m_pfnRender(atomic), atomic);
    std::vector<std::string> log = TakeLog();
    GfxAtomicDestroy(atomic);
    return log;
  }
  std::uint32_t m_u32SpritesUsed = 0;
};

// 20,000 particles: one lock of the ring, then 16,383 quads and 3,617 more
// over the shared 16-bit index buffer, which never holds more than 16,383
// quads.
TEST_F(PTankDrawTest, QuadsSplitAtSixteenBitIndices) {
  const std::vector<std::string> log = DrawTank(20000, kGfxPTankPosition, 0);
  const std::vector<std::string> draws = Matching(log, "DrawIndexedPrimitive(");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0], "DrawIndexedPrimitive(4, 0, 0, 65532, 0, 32766)");
  EXPECT_EQ(draws[1], "DrawIndexedPrimitive(4, 65532, 0, 14468, 0, 7234)");
  EXPECT_EQ(GfxParticleTankD3D9IndexCount(), 16383 * 6);
  EXPECT_TRUE(Contains(log, "SetFVF(2)")) << "positions only, untextured";
  EXPECT_TRUE(Matching(log, "DrawPrimitive(").empty());
}

// Unlit without colours: the constant colour through the texture factor,
// flat shading, restored after the draw.
TEST_F(PTankDrawTest, UnlitWithoutColoursUsesTheTextureFactor) {
  const std::vector<std::string> log = DrawTank(4, kGfxPTankPosition, 0);
  EXPECT_TRUE(Contains(log, "SetRenderState(60, 4278190080)")) << "TFACTOR = opaque black";
  EXPECT_TRUE(Contains(log, "SetTextureStageState(0, 2, 2)")) << "colour arg 1 TEXTURE";
  EXPECT_TRUE(Contains(log, "SetTextureStageState(0, 3, 3)")) << "colour arg 2 TFACTOR";
  EXPECT_TRUE(Contains(log, "SetRenderState(9, 1)")) << "flat shading";
}

// With vertex alpha the tank's blend factors replace the engine's for the
// draw and the engine's come back after it.
TEST_F(PTankDrawTest, VertexAlphaBlendsAreRestored) {
  GfxD3D9SetRenderState(kGfxRenderStateSrcBlend, 2);
  GfxD3D9SetRenderState(kGfxRenderStateDestBlend, 1);
  GfxAtomic* atomic = GfxParticleTankCreate(4, kGfxPTankPosition | kGfxPTankColour, 0);
  ASSERT_NE(atomic, nullptr);
  GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  tank->m_i32VertexAlpha = 1;
  tank->m_i32SrcBlend = 3;
  tank->m_i32DstBlend = 4;
  GfxParticleTankSetCount(atomic, 4);
  TakeLog();
  atomic->m_pfnRender(atomic);
  const std::vector<std::string> log = TakeLog();
  EXPECT_TRUE(Contains(log, "SetRenderState(19, 3)"));
  EXPECT_TRUE(Contains(log, "SetRenderState(20, 4)"));
  std::int32_t src = 0;
  std::int32_t dst = 0;
  GfxD3D9GetRenderState(kGfxRenderStateSrcBlend, &src);
  GfxD3D9GetRenderState(kGfxRenderStateDestBlend, &dst);
  EXPECT_EQ(src, 2);
  EXPECT_EQ(dst, 1);
  GfxAtomicDestroy(atomic);
}

// Point sprites: one vertex a particle with its size, the sprite states
// around the draw; a device maximum of 1.0 never uses sprites.
TEST_F(PTankDrawTest, PointSpritesAndTheirStates) {
  GfxParticleTankSetPointSpriteCaps(64.0f, 1);
  std::vector<std::string> log = DrawTank(70000, kGfxPTankPosition | kGfxPTankSize | kGfxPTankColour, 1);
  ASSERT_EQ(m_u32SpritesUsed, 1u);
  const std::vector<std::string> draws = Matching(log, "DrawPrimitive(");
  ASSERT_EQ(draws.size(), 2u);
  EXPECT_EQ(draws[0], "DrawPrimitive(1, 0, 65535)");
  EXPECT_EQ(draws[1], "DrawPrimitive(1, 65535, 4465)");
  EXPECT_TRUE(Contains(log, "SetFVF(98)")) << "XYZ | PSIZE | DIFFUSE";
  EXPECT_TRUE(Contains(log, "SetRenderState(156, 1)"));
  EXPECT_TRUE(Contains(log, "SetRenderState(157, 1)"));
  EXPECT_TRUE(Contains(log, "SetRenderState(166, 1115684864)")) << "POINTSIZE_MAX = 64";
  EXPECT_TRUE(Contains(log, "SetRenderState(160, 1056964608)")) << "POINTSCALE_C = 0.5";

  GfxParticleTankSetPointSpriteCaps(1.0f, 1);
  log = DrawTank(10, kGfxPTankPosition | kGfxPTankSize | kGfxPTankColour, 1);
  EXPECT_EQ(m_u32SpritesUsed, 0u);
  EXPECT_TRUE(Matching(log, "DrawPrimitive(").empty());
  EXPECT_EQ(Matching(log, "DrawIndexedPrimitive(").size(), 1u);
}

}  // namespace
