/*
 * Tests the resource arena, a memory area of fixed size that evicts old entries to make room for
 * new ones. A test allocates entries tagged with a number, and the Destroyed callback notes the
 * numbers as entries go, so the vector g_destroyed shows the order of eviction. Frame steps and
 * use marks change that order. Other cases look at freeing, alignment, owner pointers being
 * cleared, and arenas that are too small or absent.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/raster.h"
#include "gfx/core/resources.h"

namespace {

using gfxtest::TakeError;

std::vector<std::int32_t> g_destroyed;  // caller words of destroyed entries, in order

// Reads the word while the entry is still valid, since the entry is on its way out when the
// callback runs.
void Destroyed(GfxResEntry* entry) { g_destroyed.push_back(entry->m_i32Word); }

struct ResourcesTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    g_destroyed.clear();
    // The arena gets 8192 bytes. The tests depend on this size, both to force evictions and to
    // make a request of 1 << 20 bytes impossible.
    StartEngine(0, 8192);
  }
  GfxResEntry* m_apOwners[64] = {};
};

TEST_F(ResourcesTest, EvictsLeastRecentlyAllocatedFirstWithinAFrame) {
  std::int32_t word = 0;
  while (g_destroyed.empty()) {
    // Bounds the loop by the size of the owner array. 64 entries of 200 bytes come to 12800, more
    // than the arena holds, so an eviction is due well before that.
    ASSERT_LT(word, 64);
    ASSERT_NE(GfxResourceAlloc(word, &m_apOwners[word], 200, Destroyed), nullptr);
    ++word;
  }
  EXPECT_EQ(g_destroyed, std::vector<std::int32_t>{0}) << "the oldest entry goes first";
  EXPECT_EQ(m_apOwners[0], nullptr) << "the evicted entry's owner no longer points at it";
  EXPECT_EQ(GfxResourcesGetEvictedBytes(), 200);
  // One of the word entries is gone, and the count covers the requested 200 bytes of each
  // remaining entry without bookkeeping.
  EXPECT_EQ(GfxResourcesGetBytesInUse(), (word - 1) * 200);

  ASSERT_NE(GfxResourceAlloc(word, &m_apOwners[word], 200, Destroyed), nullptr);
  EXPECT_EQ(g_destroyed, (std::vector<std::int32_t>{0, 1})) << "then the next oldest";
}

TEST_F(ResourcesTest, EntriesUsedAfterAFrameStepSurviveTheUnused) {
  for (std::int32_t word = 0; word < 4; ++word)
    ASSERT_NE(GfxResourceAlloc(word, &m_apOwners[word], 100, Destroyed), nullptr);
  GfxResourcesNextFrame();
  GfxResourceMarkUsed(m_apOwners[0]);
  GfxResourceMarkUsed(m_apOwners[2]);

  GfxResEntry* big = nullptr;
  // An impossible request evicts everything before it gives up, which lays open the complete
  // eviction order in one call.
  EXPECT_EQ(GfxResourceAlloc(99, &big, 1 << 20, Destroyed), nullptr) << "larger than the whole arena";
  EXPECT_EQ(g_destroyed, (std::vector<std::int32_t>{1, 3, 0, 2})) << "unused first, then used, oldest first";
  EXPECT_EQ(big, nullptr);
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kGfxErrorModuleCore);
  EXPECT_EQ(error.m_i32Code, kGfxErrorArenaExhausted);
  EXPECT_EQ(GfxResourcesGetBytesInUse(), 0);
  EXPECT_EQ(GfxResourcesGetEvictedBytes(), 400);
}

TEST_F(ResourcesTest, PresentingStepsTheArena) {
  ASSERT_NE(GfxResourceAlloc(0, &m_apOwners[0], 100, Destroyed), nullptr);
  GfxRaster* camera = GfxRasterCreate(8, 8, 32, GfxRasterTypeCamera);
  ASSERT_NE(GfxRasterShowRaster(camera, nullptr, 0), nullptr);
  ASSERT_NE(GfxResourceAlloc(1, &m_apOwners[1], 100, Destroyed), nullptr);
  GfxResEntry* big = nullptr;
  GfxResourceAlloc(2, &big, 1 << 20, Destroyed);
  EXPECT_EQ(g_destroyed, (std::vector<std::int32_t>{0, 1})) << "the entry of the earlier frame goes first";
  EXPECT_EQ(GfxStandInDeviceFramesShown(), 1);
  GfxRasterDestroy(camera);
}

TEST_F(ResourcesTest, FreeAndEmptyRunCallbacksAndClearOwners) {
  for (std::int32_t word = 0; word < 3; ++word)
    ASSERT_NE(GfxResourceAlloc(word, &m_apOwners[word], 64, Destroyed), nullptr);
  // Neither an owner nor a callback is required. The entry counts towards the bytes in use, 4
  // times 64 being 256, but leaves no trace in g_destroyed.
  GfxResourceAlloc(3, nullptr, 64, nullptr);
  EXPECT_EQ(GfxResourcesGetBytesInUse(), 256);
  GfxResourceFree(m_apOwners[1]);
  EXPECT_EQ(m_apOwners[1], nullptr);
  EXPECT_EQ(GfxResourcesGetBytesInUse(), 192);
  GfxResourcesEmptyArena();
  // The 1 comes from the single free; emptying the arena then reaches 2 before 0.
  EXPECT_EQ(g_destroyed, (std::vector<std::int32_t>{1, 2, 0}));
  EXPECT_EQ(m_apOwners[0], nullptr);
  EXPECT_EQ(m_apOwners[2], nullptr);
  EXPECT_EQ(GfxResourcesGetBytesInUse(), 0);
  EXPECT_NE(GfxResourceAlloc(9, &m_apOwners[9], 4000, Destroyed), nullptr) << "freed space is merged again";
}

TEST_F(ResourcesTest, DataIsAlignedAndKeepsItsBytes) {
  GfxResEntry* a = GfxResourceAlloc(0, &m_apOwners[0], 40, nullptr);
  GfxResEntry* b = GfxResourceAlloc(1, &m_apOwners[1], 40, nullptr);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(reinterpret_cast<std::uintptr_t>(GfxResEntryData(a)) % 16, 0u);
  std::memset(GfxResEntryData(a), 0xAB, 40);
  std::memset(GfxResEntryData(b), 0xCD, 40);
  // Byte 39 is the last one of the first entry, and the second entry was filled afterwards, so an
  // overlap at that end would show 0xCD.
  EXPECT_EQ(static_cast<unsigned char*>(GfxResEntryData(a))[39], 0xAB) << "entries do not overlap";
}

using ResourcesArenaSizeTest = gfxtest::EngineFixture;

// This suite uses the plain fixture, which leaves the start to the test, so that the arena size
// can differ. Init and open accept 64 bytes; the start is the step that fails, and the engine
// stays in the opened state.
TEST_F(ResourcesArenaSizeTest, TooSmallArenaFailsTheStart) {
  const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
  ASSERT_EQ(GfxEngineInit(&functions, 0, 64), 1);
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  EXPECT_EQ(GfxEngineStart(), 0);
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kGfxErrorModuleCore);
  EXPECT_EQ(error.m_i32Code, kGfxErrorArenaExhausted);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened);
}

TEST_F(ResourcesArenaSizeTest, NoArenaRefusesAllocations) {
  StartEngine(0, 0);
  // The owner starts out non-null, pointing at itself, so the null seen afterwards must have been
  // written by the refused allocation.
  GfxResEntry* owner = reinterpret_cast<GfxResEntry*>(&owner);
  EXPECT_EQ(GfxResourceAlloc(0, &owner, 16, nullptr), nullptr);
  EXPECT_EQ(owner, nullptr);
}

}  // namespace
