/*
 * Checks how the Direct3D 9 driver turns what an adapter reports into a mode list, present
 * parameters and a device. A test scripts the simulated adapter, opens or starts the engine, and
 * reads the outcome from the engine calls, the driver record or the last recorded device creation.
 * The order matters: modes and capabilities are scripted before the open, while choices such as
 * the video mode or multithreading go between open and start. Present parameters can also be built
 * after the open alone, which lets the tests try formats without a device. Loops over cases that
 * open the engine shut it down each time, so the next case is probed afresh.
 */
#include <gtest/gtest.h>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/math_cpu.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

using DeviceSystem = DriverTest;

std::vector<GfxVideoMode> AllModes() {
  // The count is held at zero or above, since a negative one would turn into a huge size in the
  // cast.
  std::vector<GfxVideoMode> modes(static_cast<std::size_t>(std::max(0, GfxEngineGetNumVideoModes())));
  for (std::size_t i = 0; i < modes.size(); ++i) GfxEngineGetVideoModeInfo(&modes[i], static_cast<std::int32_t>(i));
  return modes;
}

TEST_F(DeviceSystem, ModeListMergesRefreshRatesAndKeepsTheDesktopEntryApart) {
  // The 70 Hz entry comes last and apart from the other 1024x768 ones, so merging has to search
  // the whole list and keep the highest rate, not the latest. Six scripted modes become three
  // full-screen entries, and the desktop makes four.
  Script().m_Modes = {{640, 480, 60, D3DFMT_R5G6B5},    {640, 480, 75, D3DFMT_R5G6B5},
                      {1024, 768, 60, D3DFMT_X8R8G8B8}, {1024, 768, 85, D3DFMT_X8R8G8B8},
                      {800, 600, 60, D3DFMT_X8R8G8B8},  {1024, 768, 70, D3DFMT_X8R8G8B8}};
  ASSERT_TRUE(OpenEngine());
  const std::vector<GfxVideoMode> modes = AllModes();
  ASSERT_EQ(modes.size(), 4u);
  struct Expected {
    int width, height, depth, flags, refresh, format;
  };
  const Expected expected[] = {
      {1024, 768, 32, 0, 60, 0x600},  // the desktop, windowed
      {640, 480, 16, 1, 75, 0x200},
      {1024, 768, 32, 1, 85, 0x600},  // a full-screen copy of the desktop mode, highest refresh kept
      {800, 600, 32, 1, 60, 0x600},
  };
  for (std::size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(modes[i].m_i32Width, expected[i].width);
    EXPECT_EQ(modes[i].m_i32Height, expected[i].height);
    EXPECT_EQ(modes[i].m_i32Depth, expected[i].depth);
    EXPECT_EQ(modes[i].m_i32Flags, expected[i].flags);
    EXPECT_EQ(modes[i].m_i32RefreshRate, expected[i].refresh);
    EXPECT_EQ(modes[i].m_i32Format, expected[i].format);
  }
  GfxVideoMode outside{};
  // 4 and -1 lie just outside the valid indices 0 to 3.
  EXPECT_EQ(GfxEngineGetVideoModeInfo(&outside, 4), nullptr);
  EXPECT_EQ(GfxEngineGetVideoModeInfo(&outside, -1), nullptr);
}

TEST_F(DeviceSystem, DesktopOutsideTheWindowedFormatsGivesOnlyFullScreenEntries) {
  // A 24-bit desktop can't be used windowed, so the list has no desktop entry and index 0 is
  // already a full-screen mode.
  Script().m_Desktop = {1024, 768, 60, D3DFMT_R8G8B8};
  Script().m_Modes = {{640, 480, 60, D3DFMT_X8R8G8B8}, {640, 480, 72, D3DFMT_X8R8G8B8},
                      {800, 600, 60, D3DFMT_X8R8G8B8}};
  ASSERT_TRUE(OpenEngine());
  const std::vector<GfxVideoMode> modes = AllModes();
  ASSERT_EQ(modes.size(), 2u) << "the first full-screen entry also absorbs its refresh variants";
  EXPECT_EQ(modes[0].m_i32Width, 640);
  EXPECT_EQ(modes[0].m_i32Flags, 1);
  EXPECT_EQ(modes[0].m_i32RefreshRate, 72);
  EXPECT_EQ(modes[1].m_i32Width, 800);
}

TEST_F(DeviceSystem, SelectingAModeCopiesItAndIsRefusedOutOfRangeOrOnceStarted) {
  Script().m_Modes = {{640, 480, 60, D3DFMT_R5G6B5}};
  ASSERT_TRUE(OpenEngine());
  // The list holds the desktop at 0 and the one scripted mode at 1, so 2 is the first index out of
  // range.
  EXPECT_FALSE(GfxEngineSetVideoMode(2));
  ASSERT_TRUE(GfxEngineSetVideoMode(1));
  EXPECT_EQ(GfxEngineGetCurrentVideoMode(), 1);
  const GfxD3D9Driver* d = GfxD3D9GetDriver();
  EXPECT_EQ(d->m_u32ModeWidth, 640u);
  EXPECT_EQ(d->m_ModeFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(d->m_i32ModeDepth, 16);
  EXPECT_EQ(d->m_u32ModeFlags, 1u);
  // Back to the windowed entry, so the start below doesn't go full screen.
  ASSERT_TRUE(GfxEngineSetVideoMode(0));
  ASSERT_TRUE(GfxEngineStart());
  // Index 0 was accepted a moment ago; it is refused now only because the engine is running.
  EXPECT_FALSE(GfxEngineSetVideoMode(0));
}

TEST_F(DeviceSystem, MultisamplingProbeTakesTheHighestLevel) {
  struct Case {
    std::set<std::uint32_t> maskable;
    std::uint32_t nonMaskable;
    std::uint32_t expected;
  };
  // Non-maskable levels reach one above their count: 7 levels give 8, which beats the maskable 2,
  // and 3 levels give 4, equal to the maskable 4. With nothing supported the answer is 1, not 0.
  const Case cases[] = {
      {{}, 0, 1}, {{2, 4}, 0, 4}, {{2, 4}, 3, 4}, {{2}, 7, 8},
  };
  for (const Case& c : cases) {
    Script().m_MultiSamples = c.maskable;
    Script().m_NonMaskableLevels = c.nonMaskable;
    ASSERT_TRUE(OpenEngine());
    EXPECT_EQ(GfxD3D9GetMaxMultisampling(), c.expected) << "non-maskable levels " << c.nonMaskable;
    ShutDownEngine();
  }
}

TEST_F(DeviceSystem, WindowedPresentParametersTakeTheClientSizeAndTheBestDepthFormat) {
  ASSERT_TRUE(StartEngine());
  // These are the parameters recorded at device creation, not the driver's own copy.
  const D3DPRESENT_PARAMETERS& p = LastCreate().m_Parameters;
  EXPECT_EQ(p.Windowed, 1);
  EXPECT_EQ(p.BackBufferWidth, 0u) << "zero asks the device for the client width";
  EXPECT_EQ(p.BackBufferHeight, 0u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_A8R8G8B8) << "an X8R8G8B8 desktop gets an alpha back buffer";
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_COPY);
  EXPECT_EQ(p.PresentationInterval, D3DPRESENT_INTERVAL_IMMEDIATE);
  EXPECT_EQ(p.FullScreen_RefreshRateInHz, 0u);
  EXPECT_EQ(p.EnableAutoDepthStencil, 1);
  EXPECT_EQ(p.AutoDepthStencilFormat, D3DFMT_D24S8);
  EXPECT_EQ(p.hDeviceWindow, reinterpret_cast<HWND>(m_Window));
  const GfxD3D9Driver* d = GfxD3D9GetDriver();
  EXPECT_EQ(d->m_i32StencilAvailable, 1);
  // Counts all bits of the format, the 8 stencil bits included: 24 + 8 = 32.
  EXPECT_EQ(d->m_i32ZBufferDepth, 32);
  // The parameters pass zero for the size, so the driver has to fill in the real one itself.
  EXPECT_EQ(d->m_u32ModeWidth, 64u) << "the mode takes the client size at start";
  EXPECT_EQ(d->m_u32ModeHeight, 32u);
  EXPECT_NE(d->m_pBackBuffer, nullptr);
  EXPECT_NE(d->m_pDepthStencil, nullptr);
}

TEST_F(DeviceSystem, DepthFormatChoiceFallsBackInOrder) {
  struct Case {
    std::set<std::uint32_t> accepted;
    bool alphaBackBuffer;
    D3DFORMAT expected;
    int stencil;
    int depth;
  };
  // The cases remove the better formats step by step: D24X4S4 wins over D32, and D32 over D24X8.
  // D16 is the last resort and is taken even when the script accepts nothing. The last case
  // refuses the alpha back buffer, which then keeps the X8R8G8B8 format of the mode.
  const Case cases[] = {
      {{D3DFMT_D24X4S4, D3DFMT_D32}, true, D3DFMT_D24X4S4, 1, 32},
      {{D3DFMT_D32, D3DFMT_D24X8}, true, D3DFMT_D32, 0, 32},
      {{D3DFMT_D24X8}, true, D3DFMT_D24X8, 0, 32},
      {{D3DFMT_D15S1}, true, D3DFMT_D15S1, 1, 16},
      {{}, true, D3DFMT_D16, 0, 16},
      {{D3DFMT_D24S8}, false, D3DFMT_D24S8, 1, 32},
  };
  ASSERT_TRUE(OpenEngine());
  GfxD3D9Driver* d = GfxD3D9GetDriver();
  for (const Case& c : cases) {
    // Changed after the open and still effective, because each build asks the adapter about the
    // formats again.
    Script().m_DepthFormats = c.accepted;
    Script().m_AcceptA8R8G8B8 = c.alphaBackBuffer;
    const GfxD3D9VideoModeEntry mode = {640, 480, 60, D3DFMT_X8R8G8B8, 0};
    GfxD3D9BuildPresentParameters(&mode, 0, D3DFMT_X8R8G8B8);
    SCOPED_TRACE(static_cast<int>(c.expected));
    EXPECT_EQ(d->m_PresentParameters.AutoDepthStencilFormat, c.expected);
    EXPECT_EQ(d->m_i32StencilAvailable, c.stencil);
    EXPECT_EQ(d->m_i32ZBufferDepth, c.depth);
    EXPECT_EQ(d->m_PresentParameters.BackBufferFormat, c.alphaBackBuffer ? D3DFMT_A8R8G8B8 : D3DFMT_X8R8G8B8);
  }
}

TEST_F(DeviceSystem, FullScreenPresentParametersAndMultisampling) {
  Script().m_MultiSamples = {4};
  Script().m_NonMaskableLevels = 5;
  ASSERT_TRUE(OpenEngine());
  GfxD3D9Driver* d = GfxD3D9GetDriver();
  const GfxD3D9VideoModeEntry mode = {800, 600, 85, D3DFMT_R5G6B5, 1};

  // The mode asks for 85 Hz, above the cap, so 60 is used.
  d->m_u32RefreshRateCap = 60;
  GfxD3D9BuildPresentParameters(&mode, 1, D3DFMT_X8R8G8B8);
  // Refers to the driver's own parameters, so the checks after each later build see the new
  // values.
  const D3DPRESENT_PARAMETERS& p = d->m_PresentParameters;
  EXPECT_EQ(p.Windowed, 0);
  EXPECT_EQ(p.BackBufferWidth, 800u);
  EXPECT_EQ(p.BackBufferHeight, 600u);
  EXPECT_EQ(p.BackBufferFormat, D3DFMT_R5G6B5);
  EXPECT_EQ(p.FullScreen_RefreshRateInHz, 60u) << "the refresh is lowered to the cap";
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_FLIP);
  EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONE);

  d->m_u32RequestedMultisampling = 4;
  GfxD3D9BuildPresentParameters(&mode, 1, D3DFMT_X8R8G8B8);
  EXPECT_EQ(p.MultiSampleType, 4u);
  EXPECT_EQ(p.MultiSampleQuality, 1u);
  // Direct3D 9 allows multisampling only with the discard swap effect, so the flip used before has
  // to give way.
  EXPECT_EQ(p.SwapEffect, D3DSWAPEFFECT_DISCARD);

  d->m_u32RequestedMultisampling = 2;  // refused: the non-maskable quality is used
  // The script offers no 2-sample type. Quality 4 becomes 4 - 2 = 2, below the ceiling of 5 - 1 =
  // 4.
  d->m_u32RequestedNonMaskableQuality = 4;
  GfxD3D9BuildPresentParameters(&mode, 1, D3DFMT_X8R8G8B8);
  EXPECT_EQ(p.MultiSampleType, D3DMULTISAMPLE_NONMASKABLE);
  EXPECT_EQ(p.MultiSampleQuality, 2u) << "requested quality - 2, at most levels - 1";
}

TEST_F(DeviceSystem, RefreshRateCapKeepsAnOfferedRateOrTheHighestBelow) {
  struct Case {
    std::vector<std::uint32_t> rates;
    std::uint32_t asked;
    std::uint32_t expected;
  };
  // Asked for 75 with 60 and 85 on offer, the cap falls to 60. With only 85 there is nothing at or
  // below 75, so it becomes 0. An offered rate is kept as it is, and asking for 0 gives 0.
  const Case cases[] = {{{60, 85}, 75, 60}, {{85}, 75, 0}, {{60, 85}, 85, 85}, {{60, 85}, 0, 0}};
  for (const Case& c : cases) {
    // The script outlives the engine, so the previous case's modes have to go first.
    Script().m_Modes.clear();
    for (std::uint32_t rate : c.rates) Script().m_Modes.push_back({800, 600, rate, D3DFMT_X8R8G8B8});
    ASSERT_TRUE(OpenEngine());
    // Set after the open, because the rate is matched against the modes the adapter offers.
    GfxD3D9SetRefreshRate(c.asked);
    EXPECT_EQ(GfxD3D9GetDriver()->m_u32RefreshRateCap, c.expected) << "asked " << c.asked;
    ShutDownEngine();
  }
}

TEST_F(DeviceSystem, StartCreatesAMultithreadedHardwareDeviceAndStopReleasesIt) {
  ASSERT_TRUE(OpenEngine());
  // Has to come before the start, since Direct3D 9 takes the multithreaded flag only when the
  // device is created.
  GfxD3D9SetMultithreaded(1);
  ASSERT_TRUE(GfxEngineStart());
  // An exact comparison, so any further creation flag would fail it too.
  EXPECT_EQ(LastCreate().m_u32BehaviourFlags, D3DCREATE_MULTITHREADED | D3DCREATE_HARDWARE_VERTEXPROCESSING);
  const GfxD3D9Driver* d = GfxD3D9GetDriver();
  EXPECT_EQ(d->m_i32Started, 1);
  ASSERT_NE(d->m_pDevice, nullptr);

  std::uint16_t id = 0;
  EXPECT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceId, &id, nullptr, 0));
  EXPECT_EQ(id, 2);
  std::uint32_t size = 0;
  EXPECT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceMaxTextureSize, &size, nullptr, 0));
  EXPECT_EQ(size, 4096u);
  GfxSubSystemInfo info{};
  EXPECT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceSubSystemInfo, &info, nullptr, 0));
  EXPECT_STREQ(info.m_szName, "Playcore software rasteriser");
  // The fixture's adapter is the only one here, so index 1 names none and the request is refused.
  EXPECT_FALSE(GfxD3D9DeviceSystem(kGfxDeviceSubSystemInfo, &info, nullptr, 1));
  // Requests with these numbers are refused, even with null arguments.
  for (std::int32_t unanswered : {9, 18, 20, 21, 23})
    EXPECT_FALSE(GfxD3D9DeviceSystem(unanswered, nullptr, nullptr, 0)) << unanswered;

  TakeLog();
  ASSERT_TRUE(GfxEngineStop());
  // The driver record outlives the stop, so the pointer taken before it still works; what it held
  // is released and cleared.
  EXPECT_EQ(d->m_pDevice, nullptr);
  EXPECT_EQ(d->m_pModes, nullptr);
  EXPECT_EQ(d->m_i32Started, 0);
  // A second start rebuilds what stop freed.
  ASSERT_TRUE(GfxEngineStart());
  EXPECT_GT(GfxEngineGetNumVideoModes(), 0);
  // Two creations in all: the second start makes a new device rather than reusing the first.
  EXPECT_EQ(LastCreate().m_iCount, 2);
}

TEST_F(DeviceSystem, StreamOffsetQuirkAndAdapterFailure) {
  Script().m_VendorId = 0x1002;
  Script().m_DeviceId = 0x5157;
  ASSERT_TRUE(StartEngine());
  // For this pair of ids the driver's capabilities must not show stream offsets, so code that
  // reads them takes the path without offsets.
  EXPECT_EQ(GfxD3D9GetCaps()->DevCaps2 & D3DDEVCAPS2_STREAMOFFSET, 0u);
  ShutDownEngine();

  Script().m_CapsFail = true;
  // Initialises and opens by hand, because the open is meant to fail here and its result is what
  // the test looks at.
  ASSERT_TRUE(GfxEngineInit(nullptr, 0, 4096));
  void* window = m_Window;
  EXPECT_FALSE(GfxEngineOpen(&window)) << "no adapter answers its caps";
  // A failed open leaves no Direct3D object behind in the driver.
  EXPECT_EQ(GfxD3D9GetDriver()->m_pD3D, nullptr);
}

TEST_F(DeviceSystem, AdapterSelectionRebuildsTheModesAndFocusNeedsADevice) {
  Script().m_AdapterCount = 2;
  Script().m_Modes = {{640, 480, 60, D3DFMT_X8R8G8B8}};
  ASSERT_TRUE(OpenEngine());
  std::uint32_t count = 0;
  EXPECT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceNumSubSystems, &count, nullptr, 0));
  EXPECT_EQ(count, 2u);
  EXPECT_FALSE(GfxD3D9DeviceSystem(kGfxDeviceFocus, nullptr, nullptr, 1)) << "no device yet";
  // The desktop and the one scripted mode.
  EXPECT_EQ(GfxEngineGetNumVideoModes(), 2);

  // Added after the open, so it stays out of the list until the list is built again; that is how
  // the rebuild shows.
  Script().m_Modes.push_back({800, 600, 60, D3DFMT_X8R8G8B8});
  // Two adapters have the indices 0 and 1, so 2 is refused.
  EXPECT_FALSE(GfxD3D9DeviceSystem(kGfxDeviceSetSubSystem, nullptr, nullptr, 2)) << "no such adapter";
  ASSERT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceSetSubSystem, nullptr, nullptr, 1));
  std::uint32_t adapter = 0;
  EXPECT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceCurrentSubSystem, &adapter, nullptr, 0));
  EXPECT_EQ(adapter, 1u);
  // The desktop and both scripted modes. The count was 2 before the selection.
  EXPECT_EQ(GfxEngineGetNumVideoModes(), 3) << "the list is rebuilt for the new adapter";

  ASSERT_TRUE(GfxEngineStart());
  EXPECT_TRUE(GfxD3D9DeviceSystem(kGfxDeviceFocus, nullptr, nullptr, 0)) << "windowed: nothing to hide";
}

TEST_F(DeviceSystem, StandardFunctionsDefaultToFailureExceptTheStore) {
  ASSERT_TRUE(OpenEngine());
  const GfxEngineGlobals* globals = GfxEngineGetGlobals();
  // Every entry is filled, so a call through the table never meets a null pointer.
  for (std::int32_t i = 0; i < kGfxStandardFunctionCount; ++i) EXPECT_NE(globals->m_apfnStandardFunctions[i], nullptr);
  EXPECT_EQ(globals->m_apfnStandardFunctions[0], GfxD3D9StandardFunctionDefault);
  EXPECT_EQ(globals->m_apfnStandardFunctions[kGfxStdHintRenderOrder], GfxD3D9StandardFunctionDefault);
  void* slot = nullptr;
  int value = 0;
  // This entry does real work: it stores the second pointer where the first one points and answers
  // 1 for success.
  EXPECT_EQ(GfxEngineStandardCall(kGfxStdTextureSetRaster, &slot, &value, 0), 1);
  EXPECT_EQ(slot, &value);
  EXPECT_EQ(globals->m_Device.m_pfnSystem, GfxD3D9DeviceSystem);
  EXPECT_EQ(globals->m_Device.m_fGamma, 1.0f);
  EXPECT_EQ(globals->m_Device.m_fZBufferFar, 1.0f);

  const GfxD3D9FormatInfo* info = GfxD3D9GetFormatInfo(D3DFMT_A8R8G8B8);
  EXPECT_EQ(info->m_u8Alpha, 1);
  EXPECT_EQ(info->m_u8Depth, 32);
  EXPECT_EQ(info->m_u16RasterFormat, 0x500);
  // A palettised format carries only the palette bit 0x2000 and no colour format in 0xF00.
  EXPECT_EQ(GfxD3D9GetFormatInfo(D3DFMT_P8)->m_u16RasterFormat, 0x2000);
  EXPECT_EQ(GfxD3D9GetFormatInfo(D3DFMT_D24S8)->m_u16RasterFormat, 0x900);
  // Four channels of 32 bits each.
  EXPECT_EQ(GfxD3D9GetFormatInfo(D3DFMT_A32B32G32R32F)->m_u8Depth, 128);
  // DXT1 is a four-character code, far larger than the numbered formats, so the lookup must answer
  // an empty entry rather than index with it.
  EXPECT_EQ(GfxD3D9GetFormatInfo(D3DFMT_DXT1)->m_u8Depth, 0) << "outside the table";
}

TEST_F(DeviceSystem, ProcessorFeaturesAreInjectableAndDriveFlushToZero) {
  const GfxD3D9ProcessorFeatures withSse = {1, 1, 1, 0};
  // Set before the start, because that is when the driver reads the processor features.
  GfxD3D9SetProcessorFeaturesOverride(&withSse);
  // Cleared first, so a set flag afterwards can only come from the start.
  GfxSseSetFlushToZero(false);
  ASSERT_TRUE(StartEngine());
  EXPECT_EQ(GfxD3D9GetDriver()->m_Features.m_i32Sse2, 1);
  EXPECT_TRUE(GfxSseGetFlushToZero()) << "set with SSE at the end of the start";
  ShutDownEngine();
  EXPECT_FALSE(GfxSseGetFlushToZero()) << "cleared at stop";

  const GfxD3D9ProcessorFeatures none = {0, 0, 0, 0};
  GfxD3D9SetProcessorFeaturesOverride(&none);
  ASSERT_TRUE(StartEngine());
  // The flag was cleared by the stop above, so this shows that a start without SSE leaves it
  // alone.
  EXPECT_FALSE(GfxSseGetFlushToZero()) << "no SSE, no flush-to-zero";
  // Takes the override away, so tests that run later see the real processor again.
  GfxD3D9SetProcessorFeaturesOverride(nullptr);
}

}  // namespace
}  // namespace d3d9test
