/*
 * Checks how particle property tables turn a list of ids and sizes into byte offsets, how equal
 * lists come to share one reference-counted table, and how a table's lookup key is computed. The
 * later tests build on that: an emitter's records are found by adding an offset from its class's
 * table, and cloning an atomic must carry those records over while keeping the class reference
 * counts balanced. Tables are destroyed here once per create call, whereas emitter and particle
 * classes are left to the fixture's tear-down.
 */
#include <gtest/gtest.h>

#include <cstdint>

#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_standard.h"
#include "tests/gfx/world/particles/particle_test_support.h"

namespace {

using prttest::ParticleTest;

TEST_F(ParticleTest, OffsetsIndicesAndDuplicates) {
  // Sizes are rounded up to a multiple of 4, so 8, 4 and 12 stay as they are and start at 0, 8 and
  // 12, ending at 24. The second id 3 still takes its 12 bytes, although lookup by id stops at the
  // first.
  const std::int32_t ids[] = {3, 7, 3};
  const std::int32_t sizes[] = {8, 4, 12};
  PrtPropertyTable* table = PrtPropertyTableCreate(3, ids, sizes);
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(PrtPropertyOffset(table, 9), -1);
  EXPECT_EQ(PrtPropertyIndex(table, 9), -1);
  EXPECT_EQ(PrtPropertyOffset(table, 3), 0) << "the first of two equal ids";
  EXPECT_EQ(PrtPropertyOffset(table, 7), 8);
  EXPECT_EQ(PrtPropertyIndex(table, 7), 1);
  std::int32_t count = 0;
  std::int32_t* offsets = nullptr;
  PrtPropertyTableGetProperties(table, &count, nullptr, &offsets, nullptr);
  EXPECT_EQ(count, 3);
  EXPECT_EQ(offsets[3], 24) << "the last entry holds the total";
  PrtPropertyTableDestroy(table);
}

// The same ids and sizes in any order share one table; the comparison uses
// the aligned size, so a size of 6 (occupying 8) never matches a later 6.
TEST_F(ParticleTest, TablesAreSharedByIdsAndAlignedSizes) {
  const std::int32_t ids[] = {1, 2};
  const std::int32_t sizes[] = {12, 8};
  const std::int32_t swappedIds[] = {2, 1};
  const std::int32_t swappedSizes[] = {8, 12};
  PrtPropertyTable* a = PrtPropertyTableCreate(2, ids, sizes);
  PrtPropertyTable* b = PrtPropertyTableCreate(2, swappedIds, swappedSizes);
  ASSERT_NE(a, nullptr);
  // Since b is the same table as a, it keeps the order of the first create: id 1 at 0 and id 2 at
  // 12, although b listed id 2 first. Callers must look offsets up, not derive them from their own
  // list.
  EXPECT_EQ(a, b);
  EXPECT_EQ(a->m_i32RefCount, 2);
  EXPECT_EQ(PrtPropertyTableFind(a->m_u32Id), a);

  const std::int32_t oddIds[] = {4, 5};
  const std::int32_t oddSizes[] = {6, 4};
  PrtPropertyTable* odd = PrtPropertyTableCreate(2, oddIds, oddSizes);
  ASSERT_NE(odd, nullptr);
  EXPECT_EQ(odd->m_pi32Sizes[0], 6);
  EXPECT_EQ(odd->m_pi32AlignedSizes[0], 8);
  EXPECT_EQ(PrtPropertyOffset(odd, 5), 8);
  PrtPropertyTable* again = PrtPropertyTableCreate(2, oddIds, oddSizes);
  EXPECT_NE(again, odd);
  // The shared table is destroyed twice, through a and through b, because each create call took a
  // reference.
  for (PrtPropertyTable* t : {a, b, odd, again}) PrtPropertyTableDestroy(t);
  EXPECT_EQ(PrtPropertyTableFind(0x30), nullptr);
}

// The id is a key in unsigned 32-bit arithmetic with an arithmetic right
// shift of the signed sum.
TEST(ParticleTableId, KeyFormula) {
  struct Case {
    std::vector<std::int32_t> m_Ids;
    std::uint32_t m_u32Id;
  };
  // The key is (count + 1) << 4, ORed with the id sum shifted right by 10 and left by 10. In the
  // last row the sum 0x2000002 gives 0x8000 and, once its top bits fall off, 0x800, so the key is
  // 0x8830.
  const Case cases[] = {
      {{0, 1, 2}, 0x40u | (3u << 10)},
      {{}, 0x10u},
      {{-1}, 0x20u | 0xFFFFFFFFu},
      {{0x1000000, 0x1000002}, 0x30u | (0x2000002u >> 10) | (0x2000002u << 10)},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(PrtPropertyTableMakeId(static_cast<std::int32_t>(c.m_Ids.size()), c.m_Ids.data()), c.m_u32Id);
  }
}

// Records that hold pointers take their own size in memory (8-aligned) while
// the table keeps the stream sizes it is written with.
TEST_F(ParticleTest, EmitterTablesPlacePointerRecordsBySize) {
  PrtPropertyTable* table = PrtPropertyTableCreate(static_cast<std::int32_t>(prttest::kAllEmitterIds.size()),
                                                   prttest::kAllEmitterIds.data(), prttest::kAllEmitterSizes.data());
  ASSERT_NE(table, nullptr);
  const std::int32_t standard = PrtPropertyOffset(table, kPrtEmitterPropStandard);
  const std::int32_t tank = PrtPropertyOffset(table, kPrtEmitterPropTank);
  // The first record occupies sizeof(PrtEmitter) in memory, not the 40 bytes listed for the
  // stream, so the next one cannot start earlier.
  EXPECT_GE(standard, static_cast<std::int32_t>(sizeof(PrtEmitter)));
  EXPECT_EQ(standard % 8, 0);
  EXPECT_EQ(tank % 8, 0);
  EXPECT_GE(PrtPropertyOffset(table, kPrtEmitterPropColour) - standard, static_cast<std::int32_t>(sizeof(PrtStdEmitter)));
  EXPECT_EQ(table->m_pi32Sizes[1], 172);
  EXPECT_EQ(table->m_pi32Sizes[6], 52);
  // Index 8 is one past the eight properties and holds the sum of the stream sizes, 556, which is
  // not the size of the block in memory.
  EXPECT_EQ(table->m_pi32AlignedSizes[8], 40 + 172 + 64 + 64 + 16 + 32 + 52 + 116);
  PrtPropertyTableDestroy(table);
}

// Copying an atomic copies its emitters as clones in order, without their
// particles.
TEST_F(ParticleTest, AtomicCopyClonesEmittersInOrder) {
  PrtEmitterClass* ec = nullptr;
  PrtParticleClass* pc = nullptr;
  MakeClasses(prttest::kAllEmitterIds, prttest::kAllEmitterSizes, prttest::kAllParticleIds,
              prttest::kAllParticleSizes, &ec, &pc);
  GfxAtomic* atomic = GfxAtomicCreate();
  ASSERT_NE(atomic, nullptr);
  for (std::int32_t seed = 10; seed < 13; ++seed) {
    PrtEmitter* emitter = MakeEmitter(ec, pc, 4);
    Record<PrtStdEmitter>(emitter, kPrtEmitterPropStandard)->m_i32Seed = seed;
    PrtAtomicAddEmitter(atomic, emitter);
    ASSERT_NE(PrtEmitterNewBatch(emitter), nullptr);
    // Set by hand so that a zero in the clone proves a reset, not a copy of an empty emitter.
    emitter->m_i32NumParticles = 3;
  }
  GfxAtomic* copy = GfxAtomicClone(atomic);
  ASSERT_NE(copy, nullptr);
  ASSERT_EQ(CountEmitters(copy), 3);
  // The getter answers the last emitter of a ring, so its m_pNext is the first one added.
  PrtEmitter* emitter = PrtAtomicGetEmitters(copy)->m_pNext;
  for (std::int32_t seed = 10; seed < 13; ++seed, emitter = emitter->m_pNext) {
    EXPECT_EQ(Record<PrtStdEmitter>(emitter, kPrtEmitterPropStandard)->m_i32Seed, seed);
    EXPECT_EQ(emitter->m_pAtomic, copy);
    EXPECT_EQ(emitter->m_i32NumParticles, 0);
    EXPECT_EQ(emitter->m_pActiveBatches, nullptr);
    EXPECT_EQ(emitter->m_u32Flags & kPrtEmitterStandardFlags, kPrtEmitterStandardFlags);
  }
  // One reference belongs to the fixture; three originals and three clones hold one each.
  EXPECT_EQ(ec->m_i32RefCount, 1 + 6);
  GfxAtomicDestroy(copy);
  GfxAtomicDestroy(atomic);
  EXPECT_EQ(ec->m_i32RefCount, 1);
  EXPECT_EQ(pc->m_i32RefCount, 1);
}

}  // namespace
