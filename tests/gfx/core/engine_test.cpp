#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "engine_fixture.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "gfx/core/standin_device.h"

namespace {

using gfxtest::EngineFixture;
using gfxtest::Memory;
using gfxtest::TakeError;

// Makes OpenB report failure. It is a global because the plugin callbacks are plain functions, so
// SetUp has to reset it for each test.
bool g_bFailOpenB = false;

// Returning the object reports success. The trace text also says whether a raster context exists
// at the time of the call, so one string shows both that A ran and that it ran while the raster
// module was up.
void* OpenA(void* object, std::int32_t, std::int32_t) {
  // Core modules open before any plugin registered after init.
  GfxStandInDeviceTraceEvent(GfxRasterGetCurrentContext() != nullptr ? "open A (raster module up)" : "open A");
  return object;
}
void* CloseA(void* object, std::int32_t, std::int32_t) {
  GfxStandInDeviceTraceEvent(GfxRasterGetCurrentContext() != nullptr ? "close A (raster module up)" : "close A");
  return object;
}
void* OpenB(void* object, std::int32_t, std::int32_t) {
  GfxStandInDeviceTraceEvent("open B");
  // The event is traced before the failure is reported, so a refused open still shows up in the
  // trace. A null return makes GfxEngineStart fail.
  return g_bFailOpenB ? nullptr : object;
}
void* CloseB(void* object, std::int32_t, std::int32_t) {
  GfxStandInDeviceTraceEvent("close B");
  return object;
}

struct EngineTest : EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    g_bFailOpenB = false;
  }
  // Leaves the engine initialised but not open, the only stage at which plugins can register. A
  // goes in before B, which fixes the order the traces expect. Tracing is switched on last, so the
  // first trace a test takes begins with the requests made by open.
  void InitWithPlugins() {
    const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
    ASSERT_EQ(GfxEngineInit(&functions, 0, 1024), 1);
    ASSERT_GE(GfxEngineRegisterPlugin(8, 0x7001, OpenA, CloseA), 0);
    ASSERT_GE(GfxEngineRegisterPlugin(8, 0x7002, OpenB, CloseB), 0);
    GfxStandInDeviceSetTracing(true);
  }
  // Copies the trace before clearing it, so each comparison covers only what happened since the
  // previous call.
  std::vector<std::string> TakeTrace() {
    std::vector<std::string> trace = GfxStandInDeviceTrace();
    GfxStandInDeviceClearTrace();
    return trace;
  }
};

TEST_F(EngineTest, LifeCycleRunsDeviceRequestsAndModulesInOrder) {
  InitWithPlugins();
  // Kept to show that open switches to another globals block and that close switches back to this
  // one.
  GfxEngineGlobals* const staticBlock = GfxEngineGetGlobals();
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateInitialised);

  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 4", "request 0", "request 11"}));
  EXPECT_NE(GfxEngineGetGlobals(), staticBlock) << "the open engine runs on its own block";
  EXPECT_EQ(GfxEngineGetOpenCount(), 1);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened);
  EXPECT_FLOAT_EQ(GfxEngineGetGlobals()->m_Device.m_fZBufferFar, 1.0f);

  ASSERT_EQ(GfxEngineStart(), 1);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 2", "open A (raster module up)", "open B", "request 17"}))
      << "device first, then core modules, then plugins in registration order, then finish";
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateStarted);

  ASSERT_EQ(GfxEngineStop(), 1);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 18", "close B", "close A (raster module up)",
                                                   "request 3"}))
      << "plugins close in reverse, before the core modules";
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened);

  ASSERT_EQ(GfxEngineClose(), 1);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 1"}));
  EXPECT_EQ(GfxEngineGetGlobals(), staticBlock);
  EXPECT_EQ(GfxEngineGetOpenCount(), 0);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateInitialised);

  ASSERT_EQ(GfxEngineTerm(), 1);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone);
  EXPECT_EQ(Memory().m_i32Live, 0);
}

// SetUp does not run between the rounds, so the second one starts from whatever the first term
// left behind.
TEST_F(EngineTest, EngineCanRunAgainAfterTerm) {
  for (int round = 0; round < 2; ++round) {
    StartEngine();
    ShutDownEngine();
    EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone) << "round " << round;
  }
}

TEST_F(EngineTest, OpenRefusesWrongStateAndNullParameter) {
  // Nothing has been initialised yet, so the state is what gets refused here; the window argument
  // is valid.
  EXPECT_EQ(GfxEngineOpen(&m_iWindow), 0);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorWrongState);

  InitWithPlugins();
  EXPECT_EQ(GfxEngineOpen(nullptr), 0);
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0) << "common codes are stored with module 0";
  EXPECT_EQ(error.m_i32Code, kGfxErrorNullArgument);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateInitialised);
}

TEST_F(EngineTest, FailedOpenLeavesStaticBlockAndNoMemory) {
  InitWithPlugins();
  GfxEngineGlobals* const staticBlock = GfxEngineGetGlobals();
  // Init already holds blocks of its own, so the leak check compares with this count and not with
  // zero.
  const std::int32_t liveBefore = Memory().m_i32Live;
  GfxStandInDeviceRefuseRequest(kGfxDeviceOpen, true);
  EXPECT_EQ(GfxEngineOpen(&m_iWindow), 0);
  EXPECT_EQ(GfxEngineGetGlobals(), staticBlock);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateInitialised);
  EXPECT_EQ(GfxEngineGetOpenCount(), 0);
  EXPECT_EQ(Memory().m_i32Live, liveBefore) << "the open block was freed";
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorRequestUnsupported) << "a refused request reads as unanswered";

  // With an allowance of 0 the first allocation fails. The device is still refusing to open, and
  // the record keeps the first error, so an out-of-memory code also shows that the block is
  // allocated before the device is asked.
  Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxEngineOpen(&m_iWindow), 0);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorOutOfMemory);
  EXPECT_EQ(GfxEngineGetGlobals(), staticBlock);
}

TEST_F(EngineTest, FailedStartUndoesOpenedPluginsAndStopsDevice) {
  InitWithPlugins();
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  TakeTrace();

  GfxStandInDeviceRefuseRequest(kGfxDeviceStart, true);
  EXPECT_EQ(GfxEngineStart(), 0);
  // With the device refused, no plugin is opened and no stop request follows, because there is
  // nothing to undo.
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 2"}));
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened);

  GfxStandInDeviceRefuseRequest(kGfxDeviceStart, false);
  // The device now starts and A opens before B fails, so the undo has to close A and then stop the
  // device.
  g_bFailOpenB = true;
  EXPECT_EQ(GfxEngineStart(), 0);
  EXPECT_EQ(TakeTrace(), (std::vector<std::string>{"request 2", "open A (raster module up)", "open B",
                                                   "close A (raster module up)", "request 3"}))
      << "the failed plugin is not closed; the ones before it are, in reverse";
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened);

  g_bFailOpenB = false;
  // The engine is left started here; TearDown stops, closes and terminates it.
  EXPECT_EQ(GfxEngineStart(), 1) << "a failed start can be retried";
}

TEST_F(EngineTest, StepsOutOfOrderAreRefused) {
  InitWithPlugins();
  EXPECT_EQ(GfxEngineStart(), 0) << "not opened";
  // The state is checked ahead of the arguments that matter for a first init, so a second call
  // fails and the running engine stays initialised.
  EXPECT_EQ(GfxEngineInit(nullptr, 0, 0), 0) << "already initialised";
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  EXPECT_EQ(GfxEngineTerm(), 0) << "an engine is open";
  EXPECT_EQ(GfxEngineStop(), 0) << "not started";
  ASSERT_EQ(GfxEngineStart(), 1);
  EXPECT_EQ(GfxEngineClose(), 0) << "started: stop first";
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateStarted);

  ASSERT_EQ(GfxEngineStop(), 1);
  // The refusal stays on to the end of the test, and the engine stays open with it. TearDown
  // resets the device before shutting down, which is what lets the close go through then.
  GfxStandInDeviceRefuseRequest(kGfxDeviceClose, true);
  EXPECT_EQ(GfxEngineClose(), 0);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateOpened) << "a refused close changes nothing";
  EXPECT_EQ(GfxEngineGetOpenCount(), 1);
}

TEST_F(EngineTest, InitFailuresLeaveNothingBehind) {
  const GfxMemoryFunctions functions = gfxtest::CountingFunctions();
  GfxStandInDeviceRefuseAttach(true);
  EXPECT_EQ(GfxEngineInit(&functions, 0, 0), 0);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone);
  EXPECT_EQ(Memory().m_i32Live, 0);
  GfxStandInDeviceRefuseAttach(false);

  // An allowance of 0 fails the first allocation of init and an allowance of 1 fails the second,
  // after one block has been taken. The live count must return to 0 in both cases, so the second
  // round proves that the first block is given back.
  for (std::int32_t allowed = 0; allowed < 2; ++allowed) {
    Memory().m_i32FailAfter = allowed;
    EXPECT_EQ(GfxEngineInit(&functions, 0, 0), 0) << "allocation " << allowed << " fails";
    EXPECT_EQ(Memory().m_i32Live, 0);
  }
  // Allocation works again, so the next refusal can only come from the two null entries in the
  // table.
  Memory().m_i32FailAfter = -1;
  const GfxMemoryFunctions partial = {functions.m_pfnAlloc, functions.m_pfnFree, nullptr, nullptr};
  EXPECT_EQ(GfxEngineInit(&partial, 0, 0), 0) << "a partial memory table is refused";
  EXPECT_EQ(GfxEngineInit(&functions, 0, 0), 1);
}

TEST_F(EngineTest, PluginsRegisterOnlyWhileNoEngineIsOpen) {
  InitWithPlugins();
  // The repeat asks for 4 bytes where the first asked for 8. It gets the first offset back, yet
  // the refusal is recorded as an error too, so a caller cannot tell from the return value alone.
  EXPECT_EQ(GfxEngineRegisterPlugin(4, 0x7001, nullptr, nullptr), GfxEngineGetPluginOffset(0x7001))
      << "an id registered twice answers its first offset";
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorPluginRefused);

  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  // Plugin data sits inside the globals block, whose size is settled when open allocates it, so a
  // later registration gets -1.
  EXPECT_EQ(GfxEngineRegisterPlugin(4, 0x7003, nullptr, nullptr), -1);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorPluginRefused);
  EXPECT_EQ(GfxRasterRegisterPlugin(4, 0x7003, nullptr, nullptr, nullptr), -1);
}

TEST_F(EngineTest, EnginePluginDataLivesInTheGlobalsBlock) {
  InitWithPlugins();
  const std::int32_t offset = GfxEngineGetPluginOffset(0x7001);
  // Plugin data starts behind the fixed GfxEngineGlobals part of the block.
  ASSERT_GE(offset, static_cast<std::int32_t>(sizeof(GfxEngineGlobals)));
  EXPECT_EQ(offset % kGfxPluginDataAlignment, 0);
  EXPECT_LT(GfxEngineGetPluginOffset(kGfxModuleError), GfxEngineGetPluginOffset(kGfxModuleRaster));
  EXPECT_LT(GfxEngineGetPluginOffset(kGfxModuleRaster), offset) << "core modules come first";
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  const std::size_t openSize = static_cast<std::size_t>(GfxEngineGetRegistry()->m_i32SizeOfStruct);
  bool found = false;
  // Looks through every size logged by Alloc, since other allocations are logged alongside the
  // open block.
  for (std::size_t size : Memory().m_Sizes) found = found || size == openSize;
  EXPECT_TRUE(found) << "the open block has the engine registry's size";
}

TEST_F(EngineTest, DeviceRequestDefaultsWhenTheDeviceDoesNotAnswer) {
  InitWithPlugins();
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  GfxDevice* device = &GfxEngineGetGlobals()->m_Device;
  // Starts at -1 so that a default answer of 0 or 1 has to be written to pass.
  std::int32_t value = -1;
  GfxSubSystemInfo info{};

  EXPECT_EQ(GfxEngineDeviceRequest(device, kGfxDeviceNumSubSystems, &value, nullptr, 0), 1);
  EXPECT_EQ(value, 1);
  EXPECT_EQ(GfxEngineDeviceRequest(device, kGfxDeviceSubSystemInfo, &info, nullptr, 0), 1);
  EXPECT_STREQ(info.m_szName, "Only rendering sub system");
  EXPECT_EQ(GfxEngineDeviceRequest(device, kGfxDeviceCurrentSubSystem, &value, nullptr, 0), 1);
  EXPECT_EQ(value, 0);
  EXPECT_EQ(GfxEngineDeviceRequest(device, kGfxDeviceSetSubSystem, nullptr, nullptr, 0), 1);
  EXPECT_EQ(GfxEngineDeviceRequest(device, kGfxDeviceBeginStop, nullptr, nullptr, 0), 1);
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorNone);

  // Defaults exist only for subsystem 0: asking about or selecting subsystem 1 fails, as do the
  // two requests here that have no default.
  const struct {
    std::int32_t request;
    std::int32_t value;
  } kUnanswered[] = {{kGfxDeviceSubSystemInfo, 1}, {kGfxDeviceSetSubSystem, 1}, {9, 0}, {kGfxDeviceFocus, 0}};
  for (const auto& c : kUnanswered) {
    EXPECT_EQ(GfxEngineDeviceRequest(device, c.request, &info, nullptr, c.value), 0) << c.request;
    // Read inside the loop, or the first error would hide those of the later requests.
    const GfxError error = TakeError();
    EXPECT_EQ(error.m_i32Module, kGfxErrorModuleCore) << c.request;
    EXPECT_EQ(error.m_i32Code, kGfxErrorRequestUnsupported) << c.request;
  }

  GfxStandInDeviceAnswerSubSystems(true);
  EXPECT_EQ(GfxEngineDeviceRequest(device, kGfxDeviceSubSystemInfo, &info, nullptr, 1), 1);
  EXPECT_STREQ(info.m_szName, "Stand-in adapter 1") << "a device that answers is not overridden";
}

TEST_F(EngineTest, VideoModesComeFromTheDevice) {
  const GfxVideoMode modes[] = {{800, 600, 32, 0, 60, 0x600}, {640, 480, 16, 1, 75, 0x200},
                                {1024, 768, 32, 1, 85, 0x600}};
  GfxStandInDeviceSetVideoModes(modes, 3);
  InitWithPlugins();
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);

  EXPECT_EQ(GfxEngineGetNumVideoModes(), 3);
  GfxVideoMode mode{};
  ASSERT_EQ(GfxEngineGetVideoModeInfo(&mode, 1), &mode);
  EXPECT_EQ(mode.m_i32Width, 640);
  EXPECT_EQ(mode.m_i32RefreshRate, 75);
  // Three modes have indices 0 to 2, so 3 is the first one out of range.
  EXPECT_EQ(GfxEngineGetVideoModeInfo(&mode, 3), nullptr);
  EXPECT_EQ(GfxEngineGetCurrentVideoMode(), 0);
  EXPECT_EQ(GfxEngineSetVideoMode(2), 1);
  EXPECT_EQ(GfxEngineGetCurrentVideoMode(), 2);
  EXPECT_GT(GfxEngineGetTextureMemorySize(), 0);

  ASSERT_EQ(GfxEngineStart(), 1);
  EXPECT_EQ(GfxEngineSetVideoMode(1), 0) << "the stand-in refuses a mode change once started";
  EXPECT_EQ(GfxEngineGetCurrentVideoMode(), 2);
}

}  // namespace
