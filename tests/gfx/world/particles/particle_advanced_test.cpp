#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <vector>

#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_advanced.h"
#include "gfx/world/particles/particle_standard.h"
#include "gfx/world/particles/particle_tank.h"
#include "tests/gfx/world/particles/particle_test_support.h"

namespace {

using prttest::Bytes;

constexpr std::int32_t kColourKeys = kPrtPropColourKeys;

class ParticleAdvancedTest : public prttest::ParticleTest {
 protected:
  bool AttachPlugins() override { return ParticleTest::AttachPlugins() && PrtAdvancedPluginAttach() == 1; }
  void TearDown() override {
    for (GfxAtomic* atomic : m_Atomics) {
      GfxFrame* frame = GfxAtomicGetFrame(atomic);
      GfxAtomicSetFrame(atomic, nullptr);
      if (frame != nullptr) GfxFrameDestroy(frame);
      GfxAtomicDestroy(atomic);
    }
    PrtSetStreamVersion(0);
    ParticleTest::TearDown();
  }
  // An atomic on an identity frame.
  GfxAtomic* NewAtomic() {
    GfxAtomic* atomic = GfxAtomicCreate();
    EXPECT_NE(atomic, nullptr);
    GfxAtomicSetFrame(atomic, GfxFrameCreate());
    m_Atomics.push_back(atomic);
    return atomic;
  }
  // Classes of one id set up by the advanced plugin's hooks.
  void MakeAdvanced(std::uint32_t id, const std::vector<std::int32_t>& emitterIds,
                    const std::vector<std::int32_t>& emitterSizes, const std::vector<std::int32_t>& particleIds,
                    const std::vector<std::int32_t>& particleSizes, PrtEmitterClass** ec, PrtParticleClass** pc) {
    MakeClasses(emitterIds, emitterSizes, particleIds, particleSizes, ec, pc, id);
    ASSERT_NE(PrtAdvancedEmitterClassSetup(*ec), nullptr);
    ASSERT_NE(PrtAdvancedParticleClassSetup(*pc), nullptr);
  }
  // An emitter on a new atomic emitting `count` particles of life 10 at
  // each update, with no drawn spread.
  PrtEmitter* Emitter(PrtEmitterClass* ec, PrtParticleClass* pc, std::int32_t count, GfxAtomic* atomic = nullptr) {
    PrtEmitter* emitter = MakeEmitter(ec, pc, 16);
    if (emitter == nullptr) return nullptr;
    PrtAtomicAddEmitter(atomic != nullptr ? atomic : NewAtomic(), emitter);
    PrtStdEmitter* s = Record<PrtStdEmitter>(emitter, kPrtEmitterPropStandard);
    s->m_i32MaxParticles = 64;
    s->m_i32PerEmission = count;
    s->m_fLife = 10.0f;
    s->m_fSpeed = 1.0f;
    s->m_Direction = GfxV3d{0.0f, 0.0f, 1.0f};
    return emitter;
  }
  static bool Update(PrtEmitter* emitter, float dt) {
    PrtUpdateRecord record{dt};
    return PrtAtomicUpdateEmitters(emitter->m_pAtomic, &record) != nullptr;
  }
  template <class T>
  static T* ParticleRecord(PrtEmitter* emitter, std::int32_t index, std::int32_t id) {
    PrtParticleBatch* batch = emitter->m_pActiveBatches;
    std::uint8_t* particle = PrtBatchParticles(batch) + static_cast<std::ptrdiff_t>(index) *
                                                           emitter->m_pParticleClass->m_i32DataSize;
    return PrtRecord<T>(particle, PrtPropertyOffset(emitter->m_pParticleClass->m_pTable, id));
  }

  std::vector<GfxAtomic*> m_Atomics;
};

// Per slot the standard entry comes first and the advanced entries follow
// in the order shape, sub-emitter, keys, frames with null entries dropped;
// particle updates run sub-emitter, keys, frames, then the standard one.
TEST_F(ParticleAdvancedTest, ClassSetupOrdersTheSets) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeAdvanced(0x1200, {0, 1}, {40, 172}, {0}, {16}, &ec, &pc);
  ASSERT_EQ(ec->m_i32NumSets, 2);
  EXPECT_EQ(ec->m_pSets[0].m_apfn[kPrtSlotEmit], PrtStdEmitterEmit);
  EXPECT_EQ(ec->m_pSets[1].m_apfn[kPrtSlotEmit], PrtKeysEmit);
  EXPECT_EQ(ec->m_pSets[1].m_apfn[kPrtSlotBeginUpdate], nullptr);

  MakeAdvanced(0x20B00, {0, 1}, {40, 172}, {0}, {16}, &ec, &pc);
  ASSERT_EQ(ec->m_i32NumSets, 5);
  const PrtEmitterCallback emits[5] = {PrtStdEmitterEmit, PrtCircleEmit, PrtSubEmitterEmit, PrtKeysEmit,
                                       PrtFramesEmit};
  const PrtEmitterCallback creates[5] = {PrtStdEmitterCreate, PrtKeysCreate, PrtFramesCreate, nullptr, nullptr};
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(ec->m_pSets[i].m_apfn[kPrtSlotEmit], emits[i]) << i;
    EXPECT_EQ(ec->m_pSets[i].m_apfn[kPrtSlotCreate], creates[i]) << i;
  }
  ASSERT_EQ(pc->m_i32NumSets, 4);
  const PrtParticleCallback updates[4] = {PrtSubEmitterParticleUpdate, PrtKeysParticleUpdate,
                                          PrtFramesParticleUpdate, PrtStdParticleUpdate};
  for (int i = 0; i < 4; ++i) EXPECT_EQ(pc->m_pSets[i].m_apfn[kPrtSlotParticleUpdate], updates[i]) << i;
}

// Old tables: emitter key records grow by their header's missing words,
// particle key records shrink; a size that would go negative refuses the table.
TEST_F(ParticleAdvancedTest, VersionTwoTablesAreFixedUp) {
  PrtSetStreamVersion(2);
  const std::int32_t particleIds[2] = {0, kPrtPropTexCoordKeys};
  const std::int32_t particleSizes[2] = {16, 64};
  PrtPropertyTable* particles = PrtPropertyTableCreate(2, particleIds, particleSizes);
  ASSERT_EQ(PrtAdvancedTableFixup(particles), particles);
  EXPECT_EQ(particles->m_pi32Sizes[1], 44);
  EXPECT_EQ(particles->m_pi32AlignedSizes[1], 44);
  EXPECT_EQ(particles->m_pi32Offsets[2], 60);

  const std::int32_t emitterIds[3] = {0, kColourKeys, kPrtPropTexCoordFrames};
  const std::int32_t emitterSizes[3] = {40, 8 + 80, 8 + 40};
  PrtPropertyTable* emitters = PrtPropertyTableCreate(3, emitterIds, emitterSizes);
  ASSERT_EQ(PrtAdvancedTableFixup(emitters), emitters);
  EXPECT_EQ(emitters->m_pi32AlignedSizes[1], 100);
  EXPECT_EQ(emitters->m_pi32AlignedSizes[2], 68);
  EXPECT_EQ(PrtAdvancedCapacity(kColourKeys, emitters->m_pi32AlignedSizes[1]), 2);

  const std::int32_t tooSmall[2] = {16, 8};
  PrtPropertyTable* bad = PrtPropertyTableCreate(2, particleIds, tooSmall);
  EXPECT_EQ(PrtAdvancedTableFixup(bad), nullptr);
  for (PrtPropertyTable* table : {particles, emitters, bad}) PrtPropertyTableDestroy(table);
}

class ColourKeysTest : public ParticleAdvancedTest {
 protected:
  void SetUp() override {
    ParticleAdvancedTest::SetUp();
    MakeAdvanced(0x200, {0, 1, 2, 6, kColourKeys}, {40, 172, 64, 52, 20 + 40 * 3}, {0, 1, 2, 6, kColourKeys},
                 {16, 12, 32, 12, 4 + 36 * 3}, &m_pEc, &m_pPc);
    m_pEmitter = Emitter(m_pEc, m_pPc, 1);
    ASSERT_NE(m_pEmitter, nullptr);
    m_pKeys = Record<PrtKeyRecord>(m_pEmitter, kColourKeys);
    ASSERT_EQ(m_pKeys->m_i32NumKeys, 3);
    // The standard start colour: white, no spread.
    PrtColourProperty* colour = Record<PrtColourProperty>(m_pEmitter, kPrtEmitterPropColour);
    for (int c = 0; c < 4; ++c) {
      colour->m_afStart[c] = colour->m_afStartBias[c] = 100.0f;
      colour->m_afEnd[c] = colour->m_afEndBias[c] = 0.0f;
    }
  }
  // Key k at this time with every component at value (bias and value equal,
  // so no draw changes them).
  void Key(std::int32_t k, float time, float value) {
    auto* key = reinterpret_cast<PrtColourKey*>(m_pKeys->m_pfKeys) + k;
    *key = PrtColourKey{};
    key->m_fTime = time;
    for (int c = 0; c < 4; ++c) key->m_afColour[c] = key->m_afColourBias[c] = value;
  }
  // The particle's colour-key arrays.
  struct Arrays {
    std::int32_t index;
    float times[3];
    float intercepts[3][4];
    float slopes[3][4];
  };
  Arrays Particle(std::int32_t i) {
    Arrays out{};
    std::memcpy(&out, ParticleRecord<std::uint8_t>(m_pEmitter, i, kColourKeys), sizeof(out));
    return out;
  }

  PrtEmitterClass* m_pEc = nullptr;
  PrtParticleClass* m_pPc = nullptr;
  PrtEmitter* m_pEmitter = nullptr;
  PrtKeyRecord* m_pKeys = nullptr;
};

// Key 0 is limited to a byte, later keys are not; two keys at one time give
// the segment between them no slope; the last segment runs to the end
// colour; the standard colour reaches key 0 at its time.
TEST_F(ColourKeysTest, SegmentsFromTheKeys) {
  Key(0, 0.25f, 300.0f);
  Key(1, 0.5f, 400.0f);
  Key(2, 0.5f, 500.0f);
  ASSERT_TRUE(Update(m_pEmitter, 0.0f));
  ASSERT_EQ(m_pEmitter->m_i32NumParticles, 1);
  const Arrays a = Particle(0);
  EXPECT_EQ(a.index, 0);
  EXPECT_FLOAT_EQ(a.times[0], 2.5f);
  EXPECT_FLOAT_EQ(a.times[1], 5.0f);
  EXPECT_FLOAT_EQ(a.times[2], 5.0f);
  // 255 at 0.25 to 400 at 0.5: slope 580, intercept 255 - 0.25 x 580.
  EXPECT_FLOAT_EQ(a.slopes[0][0], 580.0f);
  EXPECT_FLOAT_EQ(a.intercepts[0][0], 255.0f - 0.25f * 580.0f);
  EXPECT_FLOAT_EQ(a.slopes[1][2], 0.0f) << "two keys at one time";
  EXPECT_FLOAT_EQ(a.intercepts[1][2], 400.0f);
  // The end colour is 0: from 500 at 0.5 to 0 at the end of life.
  EXPECT_FLOAT_EQ(a.slopes[2][1], -1000.0f);
  EXPECT_FLOAT_EQ(a.intercepts[2][1], 1000.0f);
  const auto* colour = ParticleRecord<PrtParticleColour>(m_pEmitter, 0, kPrtParticlePropColour);
  EXPECT_FLOAT_EQ(colour->m_afStart[0], 100.0f);
  EXPECT_FLOAT_EQ(colour->m_afDelta[0], (255.0f - 100.0f) / 0.25f);
}

// A first key at time 0 starts the particle at its colour with no change,
// in place of dividing by a zero time.
TEST_F(ColourKeysTest, FirstKeyAtTimeZero) {
  Key(0, 0.0f, 50.0f);
  Key(1, 0.5f, 60.0f);
  Key(2, 0.75f, 70.0f);
  ASSERT_TRUE(Update(m_pEmitter, 0.0f));
  const auto* colour = ParticleRecord<PrtParticleColour>(m_pEmitter, 0, kPrtParticlePropColour);
  EXPECT_FLOAT_EQ(colour->m_afStart[3], 50.0f);
  EXPECT_FLOAT_EQ(colour->m_afDelta[3], 0.0f);
}

// An age that jumps over two key times enters one segment per update.
TEST_F(ColourKeysTest, OneSegmentPerUpdate) {
  Key(0, 0.1f, 10.0f);
  Key(1, 0.2f, 20.0f);
  Key(2, 0.3f, 40.0f);
  ASSERT_TRUE(Update(m_pEmitter, 0.0f));
  m_pEmitter->m_u32Flags &= ~kPrtEmitterEmit;
  ASSERT_TRUE(Update(m_pEmitter, 2.5f));
  Arrays a = Particle(0);
  EXPECT_EQ(a.index, 1);
  const auto* colour = ParticleRecord<PrtParticleColour>(m_pEmitter, 0, kPrtParticlePropColour);
  EXPECT_FLOAT_EQ(colour->m_afStart[0], a.intercepts[0][0]);
  EXPECT_FLOAT_EQ(colour->m_afDelta[0], a.slopes[0][0]);
  ASSERT_TRUE(Update(m_pEmitter, 0.1f));
  a = Particle(0);
  EXPECT_EQ(a.index, 2);
  EXPECT_FLOAT_EQ(colour->m_afStart[0], a.intercepts[1][0]);
  EXPECT_FLOAT_EQ(colour->m_afDelta[0], a.slopes[1][0]);
  // 40 at 0.3 life: the standard update evaluates the segment at t = 0.26.
  EXPECT_FLOAT_EQ(colour->m_afStart[0] + 0.26f * colour->m_afDelta[0], 20.0f + 0.06f / 0.1f * 20.0f);
}

// Frames switch the corners at their times and keep them between frames.
TEST_F(ParticleAdvancedTest, FramesSwitchTheCorners) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeAdvanced(0x800, {0, 1, 3, kPrtPropTexCoordFrames}, {40, 172, 64, 28 + 40 * 2},
               {0, 3, kPrtPropTexCoordFrames}, {16, 32, 4 + 20 * 2}, &ec, &pc);
  PrtEmitter* emitter = Emitter(ec, pc, 1);
  auto* frames = reinterpret_cast<PrtTexCoordKey*>(Record<PrtKeyRecord>(emitter, kPrtPropTexCoordFrames)->m_pfKeys);
  frames[0] = PrtTexCoordKey{0.0f, 0.0f, {0.0f, 0.0f}, {0.0f, 0.0f}, {0.5f, 0.5f}, {0.0f, 0.0f}};
  frames[1] = PrtTexCoordKey{0.5f, 0.0f, {0.5f, 0.5f}, {0.0f, 0.0f}, {1.0f, 1.0f}, {0.0f, 0.0f}};
  ASSERT_TRUE(Update(emitter, 0.0f));
  emitter->m_u32Flags &= ~kPrtEmitterEmit;
  const auto* uv = ParticleRecord<PrtParticleTexCoords>(emitter, 0, kPrtParticlePropTexCoords);
  for (int k = 0; k < 4; ++k) EXPECT_EQ(uv->m_afDelta[k], 0.0f);
  ASSERT_TRUE(Update(emitter, 1.0f));
  EXPECT_FLOAT_EQ(uv->m_afStart[2], 0.5f);
  ASSERT_TRUE(Update(emitter, 3.0f));
  EXPECT_FLOAT_EQ(uv->m_afStart[2], 0.5f) << "frame 1 starts at age 5";
  ASSERT_TRUE(Update(emitter, 1.5f));
  EXPECT_FLOAT_EQ(uv->m_afStart[0], 0.5f);
  EXPECT_FLOAT_EQ(uv->m_afStart[3], 1.0f);
}

// Three points in order go to five particles as 0, 1, 2, 0, 1 across two
// emissions; the particle and its tank slot both receive the point.
TEST_F(ParticleAdvancedTest, PointListInOrder) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeAdvanced(0x10000, {0, 1, 6, kPrtPropPointList}, {40, 172, 52, 24 + 24 * 3}, {0, 1, 6}, {16, 12, 12}, &ec,
               &pc);
  PrtEmitter* emitter = Emitter(ec, pc, 3);
  auto* list = Record<PrtPointList>(emitter, kPrtPropPointList);
  ASSERT_EQ(list->m_i32NumPoints, 3);
  for (int i = 0; i < 9; ++i) list->m_pfPositions[i] = static_cast<float>(i / 3 * 10 + 10);
  ASSERT_TRUE(Update(emitter, 0.0f));
  Record<PrtStdEmitter>(emitter, kPrtEmitterPropStandard)->m_i32PerEmission = 2;
  emitter->m_u32Flags &= ~kPrtEmitterUpdateParticles;
  ASSERT_TRUE(Update(emitter, 0.0f));
  ASSERT_EQ(emitter->m_i32NumParticles, 5);
  const float expected[5] = {10.0f, 20.0f, 30.0f, 10.0f, 20.0f};
  PrtTankRecord* tank = Record<PrtTankRecord>(emitter, kPrtEmitterPropTank);
  GfxPTankLockStruct lock{};
  ASSERT_TRUE(GfxParticleTankLock(tank->m_pTank, &lock, kGfxPTankPosition, 0));
  for (int i = 0; i < 5; ++i) {
    EXPECT_FLOAT_EQ(ParticleRecord<GfxV3d>(emitter, i, kPrtParticlePropPosition)->y, expected[i]) << i;
    float y = 0.0f;
    std::memcpy(&y, lock.m_pData + static_cast<std::ptrdiff_t>(lock.m_i32Stride) * i + 4, 4);
    EXPECT_FLOAT_EQ(y, expected[i]) << i;
  }
  EXPECT_EQ(list->m_i32NextPoint, 2);
}

// Every advanced record written, read and written again gives the same
// bytes; a directions-present word of 0 reads as no directions, and a clone
// holds its keys in its own storage.
TEST_F(ParticleAdvancedTest, AdvancedRecordsRoundTrip) {
  PrtEmitterClass* listClass = nullptr;
  PrtParticleClass* listParticles = nullptr;
  MakeAdvanced(0x11B00, {0, 1, kPrtPropSubEmitter, 0x1000002, 0x1000003, 0x1000004, 0x1000005, kPrtPropPointList},
               {40, 172, 20, 20 + 80, 28 + 40, 28 + 40, 20 + 24, 24 + 48},
               {0, kPrtPropSubEmitter, 0x1000002, 0x1000003, 0x1000004, 0x1000005}, {16, 8, 4 + 72, 40, 24, 24},
               &listClass, &listParticles);
  PrtEmitterClass* circleClass = nullptr;
  PrtParticleClass* circleParticles = nullptr;
  MakeAdvanced(0x20000, {0, 1, kPrtPropCircle}, {40, 172, 20}, {0}, {16}, &circleClass, &circleParticles);
  PrtEmitterClass* sphereClass = nullptr;
  PrtParticleClass* sphereParticles = nullptr;
  // Particle classes of one table read back as one class: the sphere's has its own.
  MakeAdvanced(0x30000, {0, 1, kPrtPropSphere}, {40, 172, 12}, {0, 1}, {16, 12}, &sphereClass, &sphereParticles);

  GfxAtomic* atomic = NewAtomic();
  PrtEmitter* listEmitter = Emitter(listClass, listParticles, 1, atomic);
  float next = 1.0f;
  auto fill = [&next](float* values, std::size_t n) {
    for (std::size_t i = 0; i < n; ++i) values[i] = next++;
  };
  fill(&Record<PrtSubEmitterLink>(listEmitter, kPrtPropSubEmitter)->m_fDelay, 4);
  for (std::int32_t id : {0x1000002, 0x1000003, 0x1000004, 0x1000005}) {
    PrtKeyRecord* keys = Record<PrtKeyRecord>(listEmitter, id);
    fill(keys->m_pfKeys, static_cast<std::size_t>(keys->m_i32NumKeys) * (id == 0x1000005 ? 6 : 10));
  }
  auto* list = Record<PrtPointList>(listEmitter, kPrtPropPointList);
  list->m_i32RandomOrder = 1;
  fill(list->m_pfPositions, 6);
  list->m_pfDirections = nullptr;
  PrtEmitter* circleEmitter = Emitter(circleClass, circleParticles, 1, atomic);
  *Record<PrtCircle>(circleEmitter, kPrtPropCircle) = PrtCircle{1.0f, 2.0f, 3.0f, 1, 0.5f};
  PrtEmitter* sphereEmitter = Emitter(sphereClass, sphereParticles, 1, atomic);
  *Record<PrtSphere>(sphereEmitter, kPrtPropSphere) = PrtSphere{4.0f, 5.0f, 7};

  const Bytes first = WriteExtension(atomic);
  ASSERT_EQ(static_cast<std::int32_t>(first.size()), PrtAtomicExtStreamGetSize(atomic, 0, 0));
  GfxAtomic* copy = NewAtomic();
  EXPECT_EQ(ReadExtension(copy, first, static_cast<std::uint32_t>(first.size())), first.size());
  ASSERT_EQ(CountEmitters(copy), 3);
  PrtEmitter* readList = PrtAtomicGetEmitters(copy)->m_pNext;
  const auto* readPoints = Record<PrtPointList>(readList, kPrtPropPointList);
  EXPECT_EQ(readPoints->m_pfDirections, nullptr);
  EXPECT_EQ(readPoints->m_i32RandomOrder, 1);
  EXPECT_EQ(Record<PrtSphere>(readList->m_pNext->m_pNext, kPrtPropSphere)->m_i32UseNormal, 0) << "7 reads as 0";
  for (PrtEmitter* e = readList;; e = e->m_pNext) {
    e->m_u32Flags &= ~kPrtEmitterFromStream;
    if (e == PrtAtomicGetEmitters(copy)) break;
  }
  const Bytes again = WriteExtension(copy);
  ASSERT_EQ(again.size(), first.size());
  for (std::size_t i = 0; i < first.size(); ++i) ASSERT_EQ(again[i], first[i]) << "byte " << i;

  PrtEmitter* clone = PrtEmitterClone(listEmitter);
  ASSERT_NE(clone, nullptr);
  const PrtKeyRecord* from = Record<PrtKeyRecord>(listEmitter, 0x1000003);
  const PrtKeyRecord* to = Record<PrtKeyRecord>(clone, 0x1000003);
  EXPECT_NE(to->m_pfKeys, from->m_pfKeys);
  EXPECT_EQ(reinterpret_cast<const std::uint8_t*>(to->m_pfKeys), reinterpret_cast<const std::uint8_t*>(to) + sizeof(PrtKeyRecord));
  EXPECT_EQ(std::memcmp(to->m_pfKeys, from->m_pfKeys, 40), 0);
  EXPECT_EQ(Record<PrtSubEmitterLink>(clone, kPrtPropSubEmitter)->m_pSubEmitter, nullptr);
  PrtEmitterDestroy(clone);
}

// Counts read above the record's capacity refuse the emitter.
TEST_F(ParticleAdvancedTest, CountsAboveCapacityAreRefused) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeAdvanced(0x10200, {0, 1, kColourKeys, kPrtPropPointList}, {40, 172, 20 + 40, 24 + 24}, {0, kColourKeys},
               {16, 40}, &ec, &pc);
  GfxAtomic* atomic = NewAtomic();
  PrtEmitter* emitter = Emitter(ec, pc, 1, atomic);
  Record<PrtPointList>(emitter, kPrtPropPointList)->m_pfDirections = nullptr;
  const Bytes good = WriteExtension(atomic);
  ASSERT_FALSE(good.empty());
  // The colour keys' count word follows the point list (4 words, one point,
  // the directions word) at the end of the payload: 4 + 40 bytes before the end.
  for (std::size_t countAt : {good.size() - 44, good.size() - 48 - 12 - 16}) {
    Bytes bad = good;
    bad[countAt] = 2;
    GfxAtomic* copy = NewAtomic();
    ReadExtension(copy, bad, static_cast<std::uint32_t>(bad.size()));
    EXPECT_EQ(CountEmitters(copy), 0) << countAt;
  }
}

// A table whose record is shorter than the fields the plugin reads into it
// refuses the emitter instead of reading past the record.
TEST_F(ParticleAdvancedTest, RecordsShorterThanTheirFieldsAreRefused) {
  struct Case {
    const char* m_pszWhat;
    std::uint32_t m_u32Class;
    std::vector<std::int32_t> m_EmitterIds, m_EmitterSizes, m_ParticleIds, m_ParticleSizes;
    bool m_bEmitterTable;  // the short size is in the emitter table, else the particle table
    std::size_t m_Index;
    std::uint32_t m_u32Size;
  };
  const Case cases[] = {
      {"circle", 0x20000, {0, 1, kPrtPropCircle}, {40, 172, 20}, {0}, {16}, true, 2, 4},
      {"sphere", 0x30000, {0, 1, kPrtPropSphere}, {40, 172, 12}, {0}, {16}, true, 2, 8},
      {"particle sub-emitter", 0x100, {0, 1, 6, kPrtPropSubEmitter}, {40, 172, 52, 20},
       {0, 1, 6, kPrtPropSubEmitter}, {16, 12, 12, 8}, false, 3, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pszWhat);
    PrtEmitterClass* ec = nullptr;
    PrtParticleClass* pc = nullptr;
    MakeAdvanced(c.m_u32Class, c.m_EmitterIds, c.m_EmitterSizes, c.m_ParticleIds, c.m_ParticleSizes, &ec, &pc);
    GfxAtomic* atomic = NewAtomic();
    Emitter(ec, pc, 1, atomic);
    const Bytes good = WriteExtension(atomic);
    GfxAtomic* copy = NewAtomic();
    ReadExtension(copy, good, static_cast<std::uint32_t>(good.size()));
    ASSERT_EQ(CountEmitters(copy), 1);
    // Count word, the emitter's 5 words, then each table chunk: chunk
    // header, id and count words, the ids and then the sizes.
    const std::size_t particleSizes = 4 + 20 + 12 + 8 + 4 * c.m_ParticleIds.size();
    const std::size_t emitterSizes = particleSizes + 4 * c.m_ParticleIds.size() + 12 + 8 + 4 * c.m_EmitterIds.size();
    Bytes bad = good;
    std::memcpy(bad.data() + (c.m_bEmitterTable ? emitterSizes : particleSizes) + 4 * c.m_Index, &c.m_u32Size, 4);
    copy = NewAtomic();
    ReadExtension(copy, bad, static_cast<std::uint32_t>(bad.size()));
    EXPECT_EQ(CountEmitters(copy), 0);
  }
}

// Circles place particles at a drawn angle and radius in the emitter's
// local xy plane; spheres on a shell between radius and radius + range.
TEST_F(ParticleAdvancedTest, CirclesAndSpheresPlaceOnTheirShape) {
  struct Case {
    std::uint32_t m_u32Id;
    std::int32_t m_i32Prop;
    std::int32_t m_i32Size;
  };
  for (const Case& c : {Case{0x20000, kPrtPropCircle, 20}, Case{0x30000, kPrtPropSphere, 12}}) {
    PrtEmitterClass* ec = nullptr;
    PrtParticleClass* pc = nullptr;
    MakeAdvanced(c.m_u32Id, {0, 1, 6, c.m_i32Prop}, {40, 172, 52, c.m_i32Size}, {0, 1, 6}, {16, 12, 12}, &ec, &pc);
    PrtEmitter* emitter = Emitter(ec, pc, 8);
    if (c.m_i32Prop == kPrtPropCircle) {
      *Record<PrtCircle>(emitter, kPrtPropCircle) = PrtCircle{2.0f, 1.0f, 0.0f, 0, 0.0f};
    } else {
      *Record<PrtSphere>(emitter, kPrtPropSphere) = PrtSphere{2.0f, 1.0f, 1};
    }
    ASSERT_TRUE(Update(emitter, 0.0f));
    ASSERT_EQ(emitter->m_i32NumParticles, 8);
    for (int i = 0; i < 8; ++i) {
      const GfxV3d p = *ParticleRecord<GfxV3d>(emitter, i, kPrtParticlePropPosition);
      const float r = std::sqrt(p.x * p.x + p.y * p.y + p.z * p.z);
      EXPECT_GE(r, 2.0f - 1e-5f) << c.m_u32Id << " " << i;
      EXPECT_LT(r, 3.0f + 1e-5f) << c.m_u32Id << " " << i;
      if (c.m_i32Prop == kPrtPropCircle) {
        EXPECT_EQ(p.z, 0.0f);
      } else {
        // With normals the velocity points away from the centre.
        const GfxV3d v = *ParticleRecord<GfxV3d>(emitter, i, kPrtParticlePropVelocity);
        EXPECT_GT(v.x * p.x + v.y * p.y + v.z * p.z, 0.0f);
      }
    }
  }
}

// Random order picks points inside the list; use-directions without a
// directions array keeps the standard velocity.
TEST_F(ParticleAdvancedTest, PointListRandomOrderWithoutDirections) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeAdvanced(0x10000, {0, 1, 6, kPrtPropPointList}, {40, 172, 52, 24 + 24 * 2}, {0, 1, 6}, {16, 12, 12}, &ec, &pc);
  PrtEmitter* emitter = Emitter(ec, pc, 16);
  auto* list = Record<PrtPointList>(emitter, kPrtPropPointList);
  list->m_i32RandomOrder = 1;
  list->m_i32UseDirections = 1;
  list->m_pfDirections = nullptr;
  const float points[6] = {1.0f, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f};
  std::memcpy(list->m_pfPositions, points, sizeof(points));
  ASSERT_TRUE(Update(emitter, 0.0f));
  ASSERT_EQ(emitter->m_i32NumParticles, 16);
  for (int i = 0; i < 16; ++i) {
    const float x = ParticleRecord<GfxV3d>(emitter, i, kPrtParticlePropPosition)->x;
    EXPECT_TRUE(x == 1.0f || x == 2.0f) << x;
    EXPECT_FLOAT_EQ(ParticleRecord<GfxV3d>(emitter, i, kPrtParticlePropVelocity)->z, 1.0f);
  }
}

class SubEmitterTest : public ParticleAdvancedTest {
 protected:
  void SetUp() override {
    ParticleAdvancedTest::SetUp();
    MakeAdvanced(0x100, {0, 1, 6, kPrtPropSubEmitter}, {40, 172, 52, 20}, {0, 1, 6, kPrtPropSubEmitter},
                 {16, 12, 12, 8}, &m_pParentClass, &m_pParentParticles);
    MakeAdvanced(0x1, {0, 1, 6}, {40, 172, 52}, {0, 1, 6}, {16, 12, 12}, &m_pChildClass, &m_pChildParticles);
    m_pParent = Emitter(m_pParentClass, m_pParentParticles, 1);
    Record<PrtStdEmitter>(m_pParent, kPrtEmitterPropStandard)->m_fGap = 100.0f;
  }
  PrtEmitterClass* m_pParentClass = nullptr;
  PrtParticleClass* m_pParentParticles = nullptr;
  PrtEmitterClass* m_pChildClass = nullptr;
  PrtParticleClass* m_pChildParticles = nullptr;
  PrtEmitter* m_pParent = nullptr;
};

// An interval of 0 triggers once in every update after the first trigger
// age, never twice in one; the child emits at the parent particle.
TEST_F(SubEmitterTest, IntervalZeroTriggersOncePerUpdate) {
  PrtEmitter* child = Emitter(m_pChildClass, m_pChildParticles, 1, m_pParent->m_pAtomic);
  child->m_u32Flags &= ~kPrtEmitterEmit;
  *Record<PrtSubEmitterLink>(m_pParent, kPrtPropSubEmitter) = PrtSubEmitterLink{0.5f, 0.0f, 0.0f, 0.0f, nullptr};
  // The trigger age must be passed before the update: the age reaches 0.5
  // in the second update and passes it in the third.
  const std::int32_t expected[6] = {0, 0, 0, 1, 2, 3};
  const float steps[6] = {0.0f, 0.5f, 0.25f, 0.25f, 0.25f, 0.25f};
  for (int i = 0; i < 6; ++i) {
    ASSERT_TRUE(Update(m_pParent, steps[i]));
    EXPECT_EQ(child->m_i32NumParticles, expected[i]) << i;
  }
  EXPECT_EQ(Record<PrtSubEmitterLink>(m_pParent, kPrtPropSubEmitter)->m_pSubEmitter, child);
  EXPECT_EQ(child->m_u32Flags & (kPrtEmitterEmit | kPrtEmitterSubEmitting), 0u);
  EXPECT_NE(child->m_u32Flags & kPrtEmitterUpdateParticles, 0u);
  // The parent's particle moves along z at speed 1; the child's first
  // particle started where the parent particle was at the fourth update
  // (0.75), heading along the parent's velocity, and has moved 3 x 0.25.
  const GfxV3d* at = ParticleRecord<GfxV3d>(child, 0, kPrtParticlePropPosition);
  EXPECT_NEAR(at->z, 0.75f + 0.75f, 1e-4f);
  EXPECT_NEAR(at->x, 0.0f, 1e-6f);
  // The atomic's frame is back where it was.
  const GfxMatrix* world = GfxFrameGetWorldMatrix(GfxAtomicGetFrame(m_pParent->m_pAtomic));
  EXPECT_EQ(world->pos.z, 0.0f);
}

// The only emitter of an atomic is its own default sub-emitter: no triggers.
TEST_F(SubEmitterTest, OwnSubEmitterFiresNothing) {
  for (float step : {0.0f, 1.0f, 1.0f}) ASSERT_TRUE(Update(m_pParent, step));
  EXPECT_EQ(m_pParent->m_i32NumParticles, 1);
}

}  // namespace
