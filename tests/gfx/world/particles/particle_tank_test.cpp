/*
 * Checks a particle tank from creation to destruction: the requested flags are normalised, the
 * data is laid out either as separate arrays or as interleaved records, and callers reach it
 * through locks that give a pointer and a stride. Write locks record what changed as pending, and
 * unlocking passes that on to the tank's update flags. The remaining tests cover refused locks,
 * capacity limits, the defaults of a new tank with its geometry and material, and when point
 * sprites are chosen. The flag test needs no engine; the others run on the fixture's device with
 * the tank plugin attached.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "gfx/core/engine.h"
#include "gfx/core/standin_device.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/gfx/world/d3d9/world_d3d9_fixture.h"

namespace {

// Gives each test the same generous sprite limits, so a test that changes them does not affect the
// next one.
class PTankTest : public worldd3d9test::WorldD3D9Test {
 protected:
  // The && keeps the order: the tank plugin is attached only once the world plugin has succeeded.
  bool AttachPlugins() override { return GfxWorldPluginAttach() != 0 && GfxParticleTankPluginAttach() == 1; }
  void SetUp() override {
    WorldD3D9Test::SetUp();
    GfxParticleTankSetPointSpriteCaps(64.0f, 1);
  }
};

TEST(PTankFlags, NormalisationRules) {
  struct Case {
    std::uint32_t m_u32In;
    std::uint32_t m_u32Out;
  };
  // In the last row the constant rotation and constant texture coordinates go because their
  // per-particle twins are set, while the constant vertex colour stays because its twin is not.
  // Positions and the array layout are then added as in the other rows that lack them.
  const Case cases[] = {
      // Only colours: positions and array layout are added.
      {kGfxPTankColour, kGfxPTankColour | kGfxPTankPosition | kGfxPTankArray},
      // A per-particle matrix drops positions, sizes and rotations.
      {kGfxPTankMatrix | kGfxPTankPosition | kGfxPTankSize | kGfxPTank2DRotate | kGfxPTankColour,
       kGfxPTankMatrix | kGfxPTankColour | kGfxPTankArray},
      // A layout already chosen is kept.
      {kGfxPTankPosition | kGfxPTankStructure, kGfxPTankPosition | kGfxPTankStructure},
      {0, kGfxPTankPosition | kGfxPTankArray},
      // A per-particle datum wins over its constant twin.
      {kGfxPTank2DRotate | kGfxPTankConst2DRotate | kGfxPTankVtx2TexCoords | kGfxPTankConstVtx2TexCoords |
           kGfxPTankConstVtxColour,
       kGfxPTank2DRotate | kGfxPTankVtx2TexCoords | kGfxPTankConstVtxColour | kGfxPTankPosition | kGfxPTankArray},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(GfxParticleTankNormaliseFlags(c.m_u32In), c.m_u32Out) << std::hex << c.m_u32In;
  }
}

// Each per-particle kind locks to its own array with its own stride in array
// layout; the arrays lie one after the other, 16-byte aligned at the start.
TEST_F(PTankTest, LockEachArrayKind) {
  struct Case {
    std::uint32_t m_u32Flag;
    std::int32_t m_i32Stride;
  };
  // Strides are bytes per particle. The per-vertex kinds hold one value for each of the four
  // corners: 16 bytes are four 4-byte colours, and 32 bytes are four pairs of floats.
  // Vtx2TexCoords holds only two such pairs, hence 16.
  const Case cases[] = {
      {kGfxPTankPosition, 12}, {kGfxPTankColour, 4},       {kGfxPTankSize, 8},
      {kGfxPTankMatrix, 64},   {kGfxPTankNormal, 12},      {kGfxPTank2DRotate, 4},
      {kGfxPTankVtxColour, 16}, {kGfxPTankVtx2TexCoords, 16}, {kGfxPTankVtxTexCoords, 32},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_u32Flag);
    GfxAtomic* atomic = GfxParticleTankCreate(10, c.m_u32Flag, 0);
    ASSERT_NE(atomic, nullptr);
    EXPECT_EQ(GfxParticleTankAtomicHasTank(atomic), 1);
    GfxPTankLockStruct lock{};
    ASSERT_EQ(GfxParticleTankLock(atomic, &lock, c.m_u32Flag, kGfxPTankLockWrite), 1);
    ASSERT_NE(lock.m_pData, nullptr);
    EXPECT_EQ(lock.m_i32Stride, c.m_i32Stride);
    // The whole array is writable (ASan checks the bounds).
    for (std::int32_t i = 0; i < 10 * c.m_i32Stride; ++i) lock.m_pData[i] = static_cast<std::uint8_t>(i);
    GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
    EXPECT_EQ(tank->m_u32UpdatePendingFlags, c.m_u32Flag | kGfxPTankLockWrite);
    // A new tank starts with every update bit set, which would hide the effect of the unlock.
    // Clearing the field first shows that exactly the pending bits arrive.
    tank->m_u32UpdateFlags = 0;
    GfxParticleTankUnlock(atomic);
    EXPECT_EQ(tank->m_u32UpdatePendingFlags, 0u);
    EXPECT_EQ(tank->m_u32UpdateFlags, c.m_u32Flag | kGfxPTankLockWrite);
    GfxAtomicDestroy(atomic);
  }
}

TEST_F(PTankTest, ArrayLayoutOrderAndAlignment) {
  GfxAtomic* atomic = GfxParticleTankCreate(5, kGfxPTankPosition | kGfxPTankColour | kGfxPTankSize, 0);
  ASSERT_NE(atomic, nullptr);
  // The arrays follow a fixed order of position, size, colour, whatever the order of the flags.
  // For five particles they start at bytes 0, 60 and 100 with no padding between them, so only the
  // first is sure to be 16-byte aligned.
  GfxPTankLockStruct position{}, size{}, colour{};
  ASSERT_EQ(GfxParticleTankLock(atomic, &position, kGfxPTankPosition, 0), 1);
  ASSERT_EQ(GfxParticleTankLock(atomic, &size, kGfxPTankSize, 0), 1);
  ASSERT_EQ(GfxParticleTankLock(atomic, &colour, kGfxPTankColour, 0), 1);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(position.m_pData) % 16, 0u);
  EXPECT_EQ(size.m_pData, position.m_pData + 5 * 12);
  EXPECT_EQ(colour.m_pData, size.m_pData + 5 * 8);
  // A read lock leaves the pending flags alone.
  EXPECT_EQ(GfxParticleTankGetData(atomic)->m_u32UpdatePendingFlags, 0u);
  const GfxPTankFormatDescriptor* format = GfxParticleTankGetFormat(atomic);
  EXPECT_EQ(format->m_i32NumArrays, 3);
  // A zero record stride goes with the array layout; the structure layout reports the full record
  // size here.
  EXPECT_EQ(format->m_i32StructStride, 0);
  EXPECT_EQ(format->m_u32DataFlags, kGfxPTankPosition | kGfxPTankColour | kGfxPTankSize | kGfxPTankArray);
  GfxAtomicDestroy(atomic);
}

TEST_F(PTankTest, StructureLayoutInterleaves) {
  GfxAtomic* atomic =
      GfxParticleTankCreate(7, kGfxPTankStructure | kGfxPTankPosition | kGfxPTankColour | kGfxPTankSize, 0);
  ASSERT_NE(atomic, nullptr);
  GfxPTankLockStruct position{}, size{}, colour{};
  ASSERT_EQ(GfxParticleTankLock(atomic, &position, kGfxPTankPosition, 0), 1);
  ASSERT_EQ(GfxParticleTankLock(atomic, &size, kGfxPTankSize, 0), 1);
  ASSERT_EQ(GfxParticleTankLock(atomic, &colour, kGfxPTankColour, 0), 1);
  // One record is 12 bytes of position, 8 of size and 4 of colour, so every kind shares the stride
  // of 24 and differs only in its start.
  EXPECT_EQ(position.m_i32Stride, 24);
  EXPECT_EQ(size.m_i32Stride, 24);
  EXPECT_EQ(size.m_pData, position.m_pData + 12);
  // Colour starts at byte 20, so the write below, six records and three bytes further on, hits
  // byte 167, the last of 7 * 24 = 168.
  EXPECT_EQ(colour.m_pData, position.m_pData + 20);
  // The last field of the last record is inside the block.
  colour.m_pData[6 * 24 + 3] = 0xFF;
  EXPECT_EQ(GfxParticleTankGetFormat(atomic)->m_i32StructStride, 24);
  // The count is of data kinds, so it stays 3 although they share one block.
  EXPECT_EQ(GfxParticleTankGetFormat(atomic)->m_i32NumArrays, 3);
  GfxAtomicDestroy(atomic);
}

TEST_F(PTankTest, LockRefusals) {
  GfxAtomic* atomic = GfxParticleTankCreate(4, kGfxPTankColour, 0);
  ASSERT_NE(atomic, nullptr);
  // Filled with a non-null pointer and a stride of 99 so that the checks below prove a refused
  // lock clears both fields.
  GfxPTankLockStruct lock{reinterpret_cast<std::uint8_t*>(&lock), 99};
  // Sizes on a tank without sizes.
  EXPECT_EQ(GfxParticleTankLock(atomic, &lock, kGfxPTankSize, kGfxPTankLockWrite), 0);
  EXPECT_EQ(lock.m_pData, nullptr);
  EXPECT_EQ(lock.m_i32Stride, 0);
  // Two kinds at once, or a constant flag, are not one array.
  EXPECT_EQ(GfxParticleTankLock(atomic, &lock, kGfxPTankColour | kGfxPTankPosition, 0), 0);
  EXPECT_EQ(GfxParticleTankLock(atomic, &lock, kGfxPTankConstMatrix, 0), 0);
  // The refused write lock above must not leave a change pending, or a later unlock would report
  // data nobody wrote.
  EXPECT_EQ(GfxParticleTankGetData(atomic)->m_u32UpdatePendingFlags, 0u);
  GfxAtomicDestroy(atomic);

  GfxAtomic* plain = GfxAtomicCreate();
  EXPECT_EQ(GfxParticleTankAtomicHasTank(plain), 0);
  EXPECT_EQ(GfxParticleTankLock(plain, &lock, kGfxPTankPosition, 0), 0);
  EXPECT_EQ(GfxParticleTankGetFormat(plain), nullptr);
  // Unlock gives no result to compare; on an atomic without a tank the call just has to return.
  GfxParticleTankUnlock(plain);
  GfxAtomicDestroy(plain);
}

TEST_F(PTankTest, CapacityAndCount) {
  EXPECT_EQ(GfxParticleTankCreate(0, kGfxPTankPosition, 0), nullptr);
  EXPECT_EQ(GfxParticleTankCreate(-3, kGfxPTankPosition, 0), nullptr);
  // Too large for 32-bit block sizes: refused, nothing leaks.
  EXPECT_EQ(GfxParticleTankCreate(0x7FFFFFFF, kGfxPTankMatrix, 0), nullptr);
  // Its data fits, but four vertices a particle overflow one 32-bit lock.
  EXPECT_EQ(GfxParticleTankCreate(30000000, kGfxPTankPosition, 0), nullptr);

  GfxAtomic* atomic = GfxParticleTankCreate(100, kGfxPTankPosition, 0);
  ASSERT_NE(atomic, nullptr);
  GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  // Capacity is fixed at creation, but the count starts at zero, so a filled tank still needs
  // SetCount before it has particles to draw.
  EXPECT_EQ(tank->m_i32MaxPCount, 100);
  EXPECT_EQ(tank->m_i32PCount, 0);
  EXPECT_EQ(tank->m_u32UpdateFlags, ~0u);
  // The answer is the count actually stored, clamped to 0 through 100: 101 becomes 100 and -1
  // becomes 0.
  EXPECT_EQ(GfxParticleTankSetCount(atomic, 40), 40);
  EXPECT_EQ(GfxParticleTankSetCount(atomic, 101), 100);
  EXPECT_EQ(GfxParticleTankSetCount(atomic, -1), 0);
  GfxAtomicDestroy(atomic);
}

TEST_F(PTankTest, DefaultsGeometryAndMaterial) {
  GfxAtomic* atomic = GfxParticleTankCreate(8, kGfxPTankNormal | kGfxPTankColour, 0);
  ASSERT_NE(atomic, nullptr);
  const GfxParticleTankInfo* tank = GfxParticleTankGetData(atomic);
  EXPECT_EQ(tank->m_afSize[0], 1.0f);
  EXPECT_EQ(tank->m_afSize[1], 1.0f);
  EXPECT_EQ(tank->m_Colour.m_u8Alpha, 255);
  // The eight floats are four u, v pairs, so index 3 is the v of the second corner, and 6 and 7
  // are the fourth corner at (1, 0).
  EXPECT_EQ(tank->m_afVtxTexCoords[3], 1.0f);
  EXPECT_EQ(tank->m_afVtxTexCoords[6], 1.0f);
  EXPECT_EQ(tank->m_afVtxTexCoords[7], 0.0f);
  EXPECT_EQ(tank->m_Matrix.type, kGfxMatrixIdentityType);
  // The fixture's limits would allow sprites; they stay off because the platform argument is 0.
  EXPECT_EQ(tank->m_i32UsePointSprites, 0);
  ASSERT_NE(atomic->m_pGeometry, nullptr);
  EXPECT_EQ(atomic->m_pGeometry->m_u32Flags,
            kGfxGeometryPositions | kGfxGeometryNormals | kGfxGeometryLight | kGfxGeometryModulateMaterialColour |
                kGfxGeometryPrelit | kGfxGeometryTextured);
  ASSERT_EQ(atomic->m_pGeometry->m_MatList.m_i32NumMaterials, 1);
  const GfxMaterial* material = atomic->m_pGeometry->m_MatList.m_ppMaterials[0];
  EXPECT_EQ(material->m_pTexture, nullptr);
  EXPECT_EQ(material->m_SurfaceProps.m_fAmbient, 0.3f);
  GfxAtomicDestroy(atomic);
}

TEST_F(PTankTest, PointSpriteChoice) {
  struct Case {
    float m_fMaxPointSize;
    std::int32_t m_i32PerVertexSize;
    std::uint32_t m_u32Flags;
    std::uint32_t m_u32Platform;
    std::int32_t m_i32Sprites;
  };
  // Sprites need all of these: platform flag 1, a device maximum above 1.0, no per-particle
  // rotation and, when particles have their own sizes, support for a size per vertex.
  const Case cases[] = {
      {64.0f, 1, kGfxPTankPosition | kGfxPTankColour, 1, 1},
      {64.0f, 1, kGfxPTankPosition | kGfxPTankColour, 0, 0},  // not asked for
      {1.0f, 1, kGfxPTankPosition | kGfxPTankColour, 1, 0},   // device maximum 1.0
      {64.0f, 1, kGfxPTankPosition | kGfxPTankSize, 1, 1},
      {64.0f, 0, kGfxPTankPosition | kGfxPTankSize, 1, 0},    // no per-vertex size
      {64.0f, 1, kGfxPTankPosition | kGfxPTank2DRotate, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_u32Flags);
    // The limits must be set before the tank is created, because the choice is already stored in
    // the tank when create returns.
    GfxParticleTankSetPointSpriteCaps(c.m_fMaxPointSize, c.m_i32PerVertexSize);
    GfxAtomic* atomic = GfxParticleTankCreate(3, c.m_u32Flags, c.m_u32Platform);
    ASSERT_NE(atomic, nullptr);
    EXPECT_EQ(GfxParticleTankGetData(atomic)->m_i32UsePointSprites, c.m_i32Sprites);
    // A sprite tank's geometry drops the textured flag, while a quad tank keeps it.
    EXPECT_EQ((atomic->m_pGeometry->m_u32Flags & kGfxGeometryTextured) != 0, c.m_i32Sprites == 0);
    GfxAtomicDestroy(atomic);
  }
}

}  // namespace
