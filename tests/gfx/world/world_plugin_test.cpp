/*
 * Runs whole engine sessions to check when the world layer's modules open and close, in which
 * order they register, and what stopping the engine does with objects still alive. Two probe
 * plugins, registered just before and just after the layer, write down the modules' open counts
 * when they open or close. Destructor callbacks on clumps, atomics and lights add to one shared
 * counter. Both records live in function-local statics that the fixture resets, so a test sees its
 * own session only.
 */
#include <gtest/gtest.h>

#include <array>
#include <vector>

#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/standin_device.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/light.h"
#include "gfx/world/mesh.h"
#include "gfx/world/sector.h"
#include "gfx/world/world.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "tests/gfx/world/geometry_test_support.h"

namespace {

// The order counts: one test compares this array, entry by entry, with the tail of the engine's
// plugin registry.
constexpr std::array<std::int32_t, 9> kWorldPluginTestModules = {
    kGfxModuleMaterial,    kGfxModuleMesh,  kGfxModuleGeometry,  kGfxModuleAtomicClump, kGfxModuleLight,
    kGfxModuleWorldSector, kGfxModuleWorld, kGfxModuleD3D9World, kGfxModuleWorldObject};

// The two probe ids tell recorded events apart; the counter id is used in three registries at
// once, for atomics, clumps and lights.
constexpr std::int32_t kWorldPluginTestProbeBefore = 0x7F01;
constexpr std::int32_t kWorldPluginTestProbeAfter = 0x7F02;
constexpr std::int32_t kWorldPluginTestCounter = 0x7F10;

// What a probe module saw: its id, whether it was opening, and the open count
// of every world-layer module at that moment.
struct WorldPluginTestEvent {
  std::int32_t m_i32Probe;
  bool m_bOpen;
  std::vector<std::int32_t> m_Counts;
};

// Hands out a reference, so the fixture can clear the list and the probes can append to it.
std::vector<WorldPluginTestEvent>& WorldPluginTestEvents() {
  static std::vector<WorldPluginTestEvent> events;
  return events;
}

std::int32_t& WorldPluginTestDestroyed() {
  static std::int32_t destroyed = 0;
  return destroyed;
}

// Copies the counts at the moment of the call, because they go on changing as further modules open
// or close.
void WorldPluginTestRecord(std::int32_t probe, bool open) {
  WorldPluginTestEvent event{probe, open, {}};
  for (const std::int32_t id : kWorldPluginTestModules) event.m_Counts.push_back(GfxWorldPluginGetOpenCount(id));
  WorldPluginTestEvents().push_back(event);
}

// The probes ask for no bytes of their own (size 0), so the offset and size arguments go unused;
// only the moment of the call matters.
void* WorldPluginTestBeforeOpen(void* g, std::int32_t, std::int32_t) {
  WorldPluginTestRecord(kWorldPluginTestProbeBefore, true);
  return g;
}
void* WorldPluginTestBeforeClose(void* g, std::int32_t, std::int32_t) {
  WorldPluginTestRecord(kWorldPluginTestProbeBefore, false);
  return g;
}
void* WorldPluginTestAfterOpen(void* g, std::int32_t, std::int32_t) {
  WorldPluginTestRecord(kWorldPluginTestProbeAfter, true);
  return g;
}
void* WorldPluginTestAfterClose(void* g, std::int32_t, std::int32_t) {
  WorldPluginTestRecord(kWorldPluginTestProbeAfter, false);
  return g;
}
// Destructor of a zero-size plugin on three object types, so destroying one such object adds
// exactly one.
void* WorldPluginTestCountDestroy(void* object, std::int32_t, std::int32_t) {
  ++WorldPluginTestDestroyed();
  return object;
}

struct WorldPluginTest : ::testing::Test {
  // Registration order decides the open order, so the first probe goes in before
  // GfxWorldPluginAttach and the second after it. The live-block count is taken before the engine
  // allocates anything, for the comparison in TearDown.
  void SetUp() override {
    WorldPluginTestEvents().clear();
    WorldPluginTestDestroyed() = 0;
    m_i32LiveBefore = worldtest::LiveBlocks();
    GfxStandInDeviceReset();
    GfxEngineSetDeviceDriver(nullptr);
    const GfxMemoryFunctions functions{worldtest::WorldAlloc, worldtest::WorldFree, worldtest::WorldRealloc,
                                       worldtest::WorldCalloc};
    ASSERT_EQ(GfxEngineInit(&functions, kGfxEngineInitNoPooling, 4096), 1);
    ASSERT_GE(GfxEngineRegisterPlugin(0, kWorldPluginTestProbeBefore, WorldPluginTestBeforeOpen,
                                      WorldPluginTestBeforeClose),
              0);
    ASSERT_EQ(GfxWorldPluginAttach(), 1);
    ASSERT_GE(
        GfxEngineRegisterPlugin(0, kWorldPluginTestProbeAfter, WorldPluginTestAfterOpen, WorldPluginTestAfterClose),
        0);
    ASSERT_GE(GfxAtomicRegisterPlugin(0, kWorldPluginTestCounter, nullptr, WorldPluginTestCountDestroy, nullptr), 0);
    ASSERT_GE(GfxClumpRegisterPlugin(0, kWorldPluginTestCounter, nullptr, WorldPluginTestCountDestroy, nullptr), 0);
    ASSERT_GE(GfxLightRegisterPlugin(0, kWorldPluginTestCounter, nullptr, WorldPluginTestCountDestroy, nullptr), 0);
    ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
  }
  // Tests may stop or close the engine themselves, so the state is read again before both steps: a
  // started engine goes through stop, then close, then term. GoogleTest also comes here when an
  // assertion in SetUp fails, which may leave the engine in an earlier state.
  void TearDown() override {
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    GfxEngineTerm();
    GfxStandInDeviceReset();
    EXPECT_EQ(worldtest::LiveBlocks(), m_i32LiveBefore) << "nothing outlives the engine session";
  }
  // GfxEngineOpen gets the address of this member, which stays valid until TearDown is over.
  int m_iWindow = 1;
  std::int32_t m_i32LiveBefore = 0;
};

// Start leaves two events: the early probe sees nine counts of 0, the late one nine counts of 1.
// Stop adds two in reverse order, so event 2 is the late probe with the modules still open and
// event 3 the early one with them shut.
TEST_F(WorldPluginTest, ModulesOpenAfterEarlierPluginsAndCloseBeforeThem) {
  const std::vector<std::int32_t> closed(kWorldPluginTestModules.size(), 0);
  const std::vector<std::int32_t> open(kWorldPluginTestModules.size(), 1);
  ASSERT_EQ(WorldPluginTestEvents().size(), 2u);
  EXPECT_EQ(WorldPluginTestEvents()[0].m_i32Probe, kWorldPluginTestProbeBefore);
  EXPECT_EQ(WorldPluginTestEvents()[0].m_Counts, closed);
  EXPECT_EQ(WorldPluginTestEvents()[1].m_i32Probe, kWorldPluginTestProbeAfter);
  EXPECT_EQ(WorldPluginTestEvents()[1].m_Counts, open);
  for (const std::int32_t id : kWorldPluginTestModules) EXPECT_EQ(GfxWorldPluginGetOpenCount(id), 1) << id;

  ASSERT_EQ(GfxEngineStop(), 1);
  ASSERT_EQ(WorldPluginTestEvents().size(), 4u);
  EXPECT_EQ(WorldPluginTestEvents()[2].m_i32Probe, kWorldPluginTestProbeAfter);
  EXPECT_FALSE(WorldPluginTestEvents()[2].m_bOpen);
  EXPECT_EQ(WorldPluginTestEvents()[2].m_Counts, open);
  EXPECT_EQ(WorldPluginTestEvents()[3].m_i32Probe, kWorldPluginTestProbeBefore);
  EXPECT_EQ(WorldPluginTestEvents()[3].m_Counts, closed);
  ASSERT_EQ(GfxEngineClose(), 1);
  // Stopped modules report 0, but once the engine itself has closed the answer is -1.
  EXPECT_EQ(GfxWorldPluginGetOpenCount(kGfxModuleMaterial), -1);
}

// Other plugins may stand ahead in the registry, so just the last 11 entries are compared: the
// early probe, the nine modules and the late probe.
TEST_F(WorldPluginTest, ModulesRegisterInTheirOrderBehindEarlierPlugins) {
  std::vector<std::int32_t> ids;
  for (const GfxPluginEntry* entry = GfxEngineGetRegistry()->m_pFirst; entry != nullptr; entry = entry->m_pNext)
    ids.push_back(entry->m_i32PluginId);
  std::vector<std::int32_t> expected{kWorldPluginTestProbeBefore};
  expected.insert(expected.end(), kWorldPluginTestModules.begin(), kWorldPluginTestModules.end());
  expected.push_back(kWorldPluginTestProbeAfter);
  // Without this check the iterator arithmetic below could step before the start of the list.
  ASSERT_GE(ids.size(), expected.size());
  EXPECT_EQ(std::vector<std::int32_t>(ids.end() - static_cast<std::ptrdiff_t>(expected.size()), ids.end()), expected);
}

TEST_F(WorldPluginTest, StopDestroysClumpsAtomicsAndLightsStillAlive) {
  GfxClump* clump = GfxClumpCreate();
  ASSERT_NE(clump, nullptr);
  GfxFrame* clumpFrame = GfxFrameCreate();
  GfxClumpSetFrame(clump, clumpFrame);
  for (int i = 0; i < 2; ++i) {
    GfxAtomic* member = GfxAtomicCreate();
    ASSERT_NE(member, nullptr);
    GfxFrame* frame = GfxFrameCreate();
    GfxFrameAddChild(clumpFrame, frame);
    GfxAtomicSetFrame(member, frame);
    GfxClumpAddAtomic(clump, member);
  }
  // This atomic has no frame and no clump, so stop has to find it by other means than a clump's
  // member list.
  ASSERT_NE(GfxAtomicCreate(), nullptr);
  GfxLight* light = GfxLightCreate(kGfxLightPoint);
  ASSERT_NE(light, nullptr);
  ASSERT_NE(GfxLightCreate(kGfxLightAmbient), nullptr);
  // One destroyed before stop must not be destroyed again.
  GfxLight* gone = GfxLightCreate(kGfxLightDirectional);
  ASSERT_NE(gone, nullptr);
  GfxLightDestroy(gone);
  // Destroying the light above has already counted one, so the counter starts afresh before the
  // stop.
  WorldPluginTestDestroyed() = 0;

  ASSERT_EQ(GfxEngineStop(), 1);
  EXPECT_EQ(WorldPluginTestDestroyed(), 1 + 3 + 2);  // the clump, its two atomics and the lone one, two lights
}

// Sector links come from the world-object module's pools; its close, first
// of the layer's, takes the links still made out of their lists, so the
// atomics and lights destroyed after it find none.
TEST_F(WorldPluginTest, StopWithAtomicsAndLightsLinkedToASectorLeavesNoLinkBehind) {
  const GfxBBox box{{10.0f, 10.0f, 10.0f}, {-10.0f, -10.0f, -10.0f}};
  GfxWorld* world = GfxWorldCreate(&box);
  ASSERT_NE(world, nullptr);
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* frame = GfxFrameCreate();
  GfxClumpSetFrame(clump, frame);
  GfxAtomic* atomic = GfxAtomicCreate();
  GfxAtomicSetFrame(atomic, frame);
  GfxClumpAddAtomic(clump, atomic);
  GfxWorldAddClump(world, clump);
  GfxLight* light = GfxLightCreate(kGfxLightPoint);
  GfxLightSetRadius(light, 1.0f);
  GfxLightSetFrame(light, frame);
  GfxWorldAddLight(world, light);
  // The links are made by this sync, not by the two add calls; without it both counts below would
  // be 0.
  GfxFrameSyncDirtyList();
  GfxWorldSector* sector = world->m_pRootSector;
  ASSERT_EQ(GfxWorldSectorCountAtomics(sector), 1);
  ASSERT_EQ(GfxWorldSectorCountLights(sector), 1);

  ASSERT_EQ(GfxEngineStop(), 1);
  EXPECT_EQ(GfxWorldSectorCountAtomics(sector), 0);
  EXPECT_EQ(GfxWorldSectorCountLights(sector), 0);
  EXPECT_EQ(world->m_i32NumClumps, 0) << "the destroyed clump left the world";
  // Stop leaves the world itself alive, so the test destroys it, and must do so before TearDown
  // compares the live blocks.
  GfxWorldDestroy(world);
}

// The refused call must not open anything a second time, hence counts of 1 rather than 2.
TEST_F(WorldPluginTest, AttachWhileTheEngineIsOpenFailsAndLeavesTheModulesAlone) {
  EXPECT_EQ(GfxWorldPluginAttach(), 0);
  worldtest::TakeWorldError();
  for (const std::int32_t id : kWorldPluginTestModules) EXPECT_EQ(GfxWorldPluginGetOpenCount(id), 1) << id;
}

// Two numbers are used up first, so a counter that carried on would answer 3 after the restart; 1
// shows that it began again.
TEST_F(WorldPluginTest, MeshSerialNumbersRestartAtEveryOpen) {
  GfxMeshHeaderNextSerial();
  GfxMeshHeaderNextSerial();
  ASSERT_EQ(GfxEngineStop(), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  EXPECT_EQ(GfxMeshHeaderNextSerial(), 1);
}

}  // namespace
