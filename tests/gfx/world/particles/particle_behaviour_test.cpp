#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/gfx/world/particles/particle_test_support.h"

namespace {

class ParticleBehaviourTest : public prttest::ParticleTest {
 protected:
  // An atomic with one standard emitter: header, standard record, colour
  // and tank; particles with header, position, colour and velocity.
  void SetUp() override {
    ParticleTest::SetUp();
    MakeClasses({0, 1, 2, 6}, {40, 172, 64, 52}, {0, 1, 2, 6}, {16, 12, 32, 12}, &m_pEmitterClass, &m_pParticleClass);
    m_pAtomic = GfxAtomicCreate();
    ASSERT_NE(m_pAtomic, nullptr);
    m_pEmitter = MakeEmitter(m_pEmitterClass, m_pParticleClass, 16);
    ASSERT_NE(m_pEmitter, nullptr);
    PrtAtomicAddEmitter(m_pAtomic, m_pEmitter);
    m_pStd = Record<PrtStdEmitter>(m_pEmitter, kPrtEmitterPropStandard);
    m_pStd->m_i32MaxParticles = 10;
    m_pStd->m_fLife = 100.0f;
    m_pStd->m_fSpeed = 1.0f;
    m_pStd->m_Direction = GfxV3d{1.0f, 0.0f, 0.0f};
    m_pColour = Record<PrtColourProperty>(m_pEmitter, kPrtEmitterPropColour);
    m_pTank = Record<PrtTankRecord>(m_pEmitter, kPrtEmitterPropTank);
  }
  void TearDown() override {
    if (m_pAtomic != nullptr) GfxAtomicDestroy(m_pAtomic);
    ParticleTest::TearDown();
  }
  GfxAtomic* Update(float dt) {
    PrtUpdateRecord record{dt};
    return PrtAtomicUpdateEmitters(m_pAtomic, &record);
  }
  // Tank positions (x only) and colours (red only) as written.
  std::vector<float> TankX() {
    std::vector<float> xs;
    GfxPTankLockStruct lock{};
    GfxParticleTankLock(m_pTank->m_pTank, &lock, kGfxPTankPosition, 0);
    for (std::int32_t i = 0; i < m_pTank->m_i32NumParticles; ++i) {
      float x = 0.0f;
      std::memcpy(&x, lock.m_pData + static_cast<std::ptrdiff_t>(lock.m_i32Stride) * i, 4);
      xs.push_back(x);
    }
    return xs;
  }
  std::uint8_t TankRed(std::int32_t i) {
    GfxPTankLockStruct lock{};
    GfxParticleTankLock(m_pTank->m_pTank, &lock, kGfxPTankColour, 0);
    return lock.m_pData[static_cast<std::ptrdiff_t>(lock.m_i32Stride) * i];
  }

  PrtEmitterClass* m_pEmitterClass = nullptr;
  PrtParticleClass* m_pParticleClass = nullptr;
  GfxAtomic* m_pAtomic = nullptr;
  PrtEmitter* m_pEmitter = nullptr;
  PrtStdEmitter* m_pStd = nullptr;
  PrtColourProperty* m_pColour = nullptr;
  PrtTankRecord* m_pTank = nullptr;
};

// A capacity of 10 with 8 live and 5 to emit emits 2; the tank then draws
// its 10 particles as one call of 10 quads.
TEST_F(ParticleBehaviourTest, EmissionStaysInsideTheTank) {
  m_pStd->m_i32PerEmission = 8;
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  ASSERT_NE(m_pTank->m_pTank, nullptr);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 8);
  m_pStd->m_i32PerEmission = 5;
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 10);
  EXPECT_EQ(GfxParticleTankGetData(m_pTank->m_pTank)->m_i32PCount, 10);
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 10) << "a full tank emits nothing";

  TakeLog();
  EXPECT_EQ(PrtAtomicRenderEmitters(m_pAtomic), m_pAtomic);
  EXPECT_EQ(Matching(TakeLog(), "DrawIndexedPrimitive("),
            std::vector<std::string>{"DrawIndexedPrimitive(4, 0, 0, 40, 0, 20)"});
}

// Random values are drawn in the listed order: count, life, direction x y
// z, speed, box x y z, end colour; the seed is stored back.
TEST_F(ParticleBehaviourTest, DrawsInTheListedOrder) {
  m_pStd->m_i32Seed = 12345;
  m_pStd->m_i32PerEmission = 1;
  m_pStd->m_i32PerEmissionBias = 1;  // |r| < 1 truncates to 0
  m_pStd->m_fLifeBias = 10.0f;
  m_pStd->m_DirectionBias = GfxV3d{0.0f, 0.5f, 0.0f};
  m_pStd->m_fSpeedBias = 0.5f;
  m_pStd->m_BoxHalfSize = GfxV3d{1.0f, 2.0f, 3.0f};
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  ASSERT_EQ(m_pEmitter->m_i32NumParticles, 1);

  std::uint32_t seed = 12345;
  auto r = [&seed]() {
    seed = PrtRandomStep(seed);
    return PrtRandomSigned(seed);
  };
  r();  // count
  const float life = r() * 10.0f + 100.0f;
  GfxV3d dir{r() * 0.0f + 1.0f, r() * 0.5f, r() * 0.0f};
  const float length = std::sqrt(dir.x * dir.x + dir.y * dir.y + dir.z * dir.z);
  const float speed = r() * 0.5f + 1.0f;
  const GfxV3d box{r() * 1.0f, r() * 2.0f, r() * 3.0f};

  PrtParticleBatch* batch = m_pEmitter->m_pActiveBatches;
  std::uint8_t* particle = PrtBatchParticles(batch);
  const PrtPropertyTable* table = m_pParticleClass->m_pTable;
  const auto* header = PrtRecord<PrtParticleHeader>(particle, PrtPropertyOffset(table, 0));
  const auto* position = PrtRecord<GfxV3d>(particle, PrtPropertyOffset(table, 1));
  const auto* velocity = PrtRecord<GfxV3d>(particle, PrtPropertyOffset(table, 6));
  EXPECT_FLOAT_EQ(header->m_fLife, life);
  EXPECT_FLOAT_EQ(header->m_fInvLife, 1.0f / life);
  EXPECT_FLOAT_EQ(velocity->y, dir.y / length * speed);
  EXPECT_FLOAT_EQ(position->x, box.x);
  EXPECT_FLOAT_EQ(position->z, box.z);
  // The particle's end colour, then end update's next gap.
  r();
  r();
  EXPECT_EQ(static_cast<std::uint32_t>(m_pStd->m_i32Seed), seed);
}

// A count of 0 or less emits nothing and leaves the seed for the next
// emission.
TEST_F(ParticleBehaviourTest, NoCountLeavesTheSeed) {
  m_pEmitter->m_u32Flags &= ~kPrtEmitterUpdate;  // no begin and end update: emission alone
  for (std::int32_t count : {0, -3}) {
    m_pStd->m_i32Seed = 777;
    m_pStd->m_i32PerEmission = count;
    ASSERT_EQ(Update(0.0f), m_pAtomic);
    EXPECT_EQ(m_pStd->m_i32Seed, 777);
    EXPECT_EQ(m_pEmitter->m_i32NumParticles, 0);
  }
}

// Life 0: emitted, then dropped at the first update. A particle whose age
// passes its life is drawn once at t = 1 and dropped at the next update.
TEST_F(ParticleBehaviourTest, ParticlesLiveTheirLife) {
  m_pStd->m_i32PerEmission = 1;
  m_pStd->m_fLife = 0.0f;
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 1);
  m_pStd->m_i32PerEmission = 0;
  ASSERT_EQ(Update(0.5f), m_pAtomic);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 0);

  for (int k = 0; k < 4; ++k) {
    m_pColour->m_afEnd[k] = m_pColour->m_afEndBias[k] = 200.0f;
    m_pColour->m_afStart[k] = m_pColour->m_afStartBias[k] = 10.0f;
  }
  m_pStd->m_fLife = 1.0f;
  m_pStd->m_i32PerEmission = 1;
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  EXPECT_EQ(TankRed(0), 10);
  m_pStd->m_i32PerEmission = 0;
  ASSERT_EQ(Update(1.5f), m_pAtomic);
  ASSERT_EQ(m_pEmitter->m_i32NumParticles, 1);
  EXPECT_EQ(TankRed(0), 200) << "t is clamped to 1";
  ASSERT_EQ(Update(0.1f), m_pAtomic);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 0);
  EXPECT_EQ(m_pTank->m_i32NumParticles, 0);
}

// A batch whose size overflows is refused, and so is the emission needing it.
TEST_F(ParticleBehaviourTest, OverflowingBatchIsRefused) {
  m_pEmitter->m_i32ParticlesPerBatch = 0x7FFFFFFF;
  EXPECT_EQ(PrtEmitterNewBatch(m_pEmitter), nullptr);
  m_pStd->m_i32PerEmission = 1;
  EXPECT_EQ(Update(0.0f), nullptr);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 0);
}

TEST(ParticleColour, BytesAreTruncatedLowBytes) {
  struct Case {
    float m_fIn;
    std::uint8_t m_u8Out;
  };
  const Case cases[] = {{256.5f, 0}, {255.9f, 255}, {0.99f, 0}, {-1.0f, 255}, {300.0f, 44}};
  for (const Case& c : cases) EXPECT_EQ(PrtColourByte(c.m_fIn), c.m_u8Out) << c.m_fIn;
}

// Without flag 0x20 the particles stay frozen in the tank; new ones are
// appended after them.
TEST_F(ParticleBehaviourTest, ClearedUpdateFlagFreezesTheTank) {
  m_pStd->m_i32PerEmission = 2;
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  m_pStd->m_i32PerEmission = 0;
  ASSERT_EQ(Update(1.0f), m_pAtomic);
  EXPECT_EQ(TankX(), (std::vector<float>{1.0f, 1.0f}));
  m_pEmitter->m_u32Flags &= ~kPrtEmitterUpdateParticles;
  m_pStd->m_i32PerEmission = 1;
  ASSERT_EQ(Update(1.0f), m_pAtomic);
  EXPECT_EQ(TankX(), (std::vector<float>{1.0f, 1.0f, 0.0f}));
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 3);
}

// Other creation flags release the tank; the particles it held go with it, so
// the tank the next update makes holds only what that update emits (its
// arrays are never read past their count). The same flags keep both.
TEST_F(ParticleBehaviourTest, RemadeTankStartsWithoutTheOldParticles) {
  m_pStd->m_i32PerEmission = 3;
  ASSERT_EQ(Update(0.0f), m_pAtomic);
  m_pStd->m_i32PerEmission = 0;
  ASSERT_EQ(Update(1.0f), m_pAtomic);
  ASSERT_EQ(TankX(), (std::vector<float>{1.0f, 1.0f, 1.0f}));
  GfxAtomic* const first = m_pTank->m_pTank;
  PrtEmitterSetTankCreateFlags(m_pEmitter, 0);
  EXPECT_EQ(m_pTank->m_pTank, first) << "the same flags keep the tank";
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 3);

  PrtEmitterSetTankCreateFlags(m_pEmitter, kGfxPTankPlatformPointSprites);
  EXPECT_EQ(m_pTank->m_pTank, nullptr);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 0);
  m_pStd->m_i32PerEmission = 1;
  ASSERT_EQ(Update(1.0f), m_pAtomic);
  ASSERT_NE(m_pTank->m_pTank, nullptr);
  EXPECT_EQ(GfxParticleTankGetData(m_pTank->m_pTank)->m_u32PlatformFlags, kGfxPTankPlatformPointSprites);
  EXPECT_EQ(m_pEmitter->m_i32NumParticles, 1);
  EXPECT_EQ(GfxParticleTankGetData(m_pTank->m_pTank)->m_i32PCount, 1);
  EXPECT_EQ(TankX(), std::vector<float>{0.0f});
  m_pStd->m_i32PerEmission = 0;
  ASSERT_EQ(Update(1.0f), m_pAtomic);
  EXPECT_EQ(TankX(), std::vector<float>{1.0f}) << "the new particle moves on alone";
}

}  // namespace
