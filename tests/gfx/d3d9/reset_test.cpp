/*
 * Checks how the driver takes a Direct3D 9 device through a reset: release what blocks it, reset,
 * rebuild, and send the engine's states again. Resets are asked for directly, caused by a lost
 * device, or come from changes of multisampling and video mode. When one is refused, the earlier
 * parameters must come back or drawing must stay off until a later attempt works. The tests read
 * the device log, a list of callback events, and the native objects kept in raster extensions.
 * Another test resets the device while a second thread uses the engine's free lists.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "gfx/core/d3d9/blit.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/reset.h"
#include "gfx/core/frame.h"
#include "tests/gfx/d3d9/raster_test_support.h"

using namespace d3d9;

namespace d3d9test {
namespace {

// The reset callbacks are plain functions without a context argument, so they write to this shared
// list. Each test starts with it empty.
std::vector<std::string>& ResetEvents() {
  static std::vector<std::string> events;
  return events;
}
bool g_bResetBuffersRestoreFails = false;

void ResetTestReleaseImmediate() { ResetEvents().push_back("release immediate"); }
bool ResetTestRestoreImmediate() {
  ResetEvents().push_back("restore immediate");
  return true;
}
void ResetTestReleaseBuffers() { ResetEvents().push_back("release buffers"); }
bool ResetTestRestoreBuffers() {
  ResetEvents().push_back("restore buffers");
  return !g_bResetBuffersRestoreFails;
}
void ResetTestRestored() { ResetEvents().push_back("device restored"); }

class Reset : public RasterDriverTest {
 protected:
  // The event list, the failure flag and the callback registry all outlive a single test, so they
  // are cleared before the body runs.
  void SetUp() override {
    RasterDriverTest::SetUp();
    ResetEvents().clear();
    g_bResetBuffersRestoreFails = false;
    GfxD3D9ResetCallbacksClearForTest();
  }
  // The test callbacks are removed before the base fixture shuts down, so nothing in that shutdown
  // can reach them.
  void TearDown() override {
    GfxD3D9ResetCallbacksClearForTest();
    RasterDriverTest::TearDown();
  }
};

// Release runs from immediate mode to buffers and restore runs the other way round, because the
// stages decide the order and not the registration. The device-restored callback comes last.
TEST_F(Reset, EveryResetIsBracketedByReleaseAndRestoreInOrder) {
  ASSERT_TRUE(StartEngine());
  // Registered out of stage order on purpose.
  ASSERT_TRUE(GfxD3D9RegisterResetCallbacks(ResetTestReleaseBuffers, ResetTestRestoreBuffers,
                                            kGfxD3D9ResetStageBuffers));
  ASSERT_TRUE(GfxD3D9RegisterResetCallbacks(ResetTestReleaseImmediate, ResetTestRestoreImmediate));
  // The same pair a second time is refused; otherwise it would be released and restored twice in
  // each reset.
  EXPECT_FALSE(GfxD3D9RegisterResetCallbacks(ResetTestReleaseImmediate, ResetTestRestoreImmediate));
  GfxD3D9SetDeviceRestoreCallback(ResetTestRestored);
  GfxRaster* cameraTexture = Make(32, 32, GfxRasterTypeCameraTexture);
  ASSERT_NE(cameraTexture, nullptr);

  TakeLog();
  ASSERT_TRUE(GfxD3D9ResetDevice());
  const std::vector<std::string> expected = {"release immediate", "release buffers", "restore buffers",
                                             "restore immediate", "device restored"};
  EXPECT_EQ(ResetEvents(), expected);
  const auto log = TakeLog();
  // IndexOf gives a position at or past the end when nothing matches, so the comparison with the
  // log size checks that a reset took place.
  const std::size_t reset = IndexOf(log, "Reset(");
  ASSERT_LT(reset, log.size());
  // The device holds references to bound objects, and Reset fails while default-pool resources are
  // alive. The unbinding therefore has to come before it.
  for (const char* unbind : {"SetTexture(7, null)", "SetIndices(null)", "SetStreamSource(3, null, 0, 0)",
                             "SetPixelShader(null)", "SetVertexDeclaration(null)", "SetVertexShader(null)"})
    EXPECT_LT(IndexOf(log, unbind), reset) << unbind;
  // The third argument starts the search at the reset, so calls logged earlier cannot satisfy
  // these checks.
  EXPECT_LT(IndexOf(log, "GetRenderTarget(0)", reset), log.size());
  // One level, usage 1 (render target), format 21 (A8R8G8B8) and pool 0 (default). Such a texture
  // does not survive a reset and has to be created again.
  EXPECT_LT(IndexOf(log, "CreateTexture(32, 32, 1, 1, 21, 0)", reset), log.size());
  EXPECT_NE(Ext(cameraTexture)->m_pNative, nullptr);
  GfxD3D9SetDeviceRestoreCallback(nullptr);
}

// The reset reports failure when a restore callback fails. The remaining restore stages are
// skipped, but the device-restored callback is still called.
TEST_F(Reset, AFailedRestoreStillCallsTheDeviceRestoredCallback) {
  ASSERT_TRUE(StartEngine());
  GfxD3D9RegisterResetCallbacks(ResetTestReleaseBuffers, ResetTestRestoreBuffers, kGfxD3D9ResetStageBuffers);
  GfxD3D9RegisterResetCallbacks(ResetTestReleaseImmediate, ResetTestRestoreImmediate);
  GfxD3D9SetDeviceRestoreCallback(ResetTestRestored);
  g_bResetBuffersRestoreFails = true;
  EXPECT_FALSE(GfxD3D9ResetDevice());
  const std::vector<std::string> expected = {"release immediate", "release buffers", "restore buffers",
                                             "device restored"};
  EXPECT_EQ(ResetEvents(), expected) << "a failed buffer restore stops before immediate mode";
  GfxD3D9SetDeviceRestoreCallback(nullptr);
}

// Nobody asks for the reset here. A raster render finds the device lost, draws nothing and returns
// 0; once the device allows a reset, the same call resets it, sends the states and draws.
TEST_F(Reset, LostDeviceIsResetAtTheNextRasterRenderWithTheEngineStates) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Make(800, 600, GfxRasterTypeCamera);
  GfxRaster* texture = Make(16, 16, GfxRasterTypeTexture | 0x500);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(texture, nullptr);
  GfxD3D9SetRenderState(kGfxRenderStateZWriteEnable, 0);
  GfxD3D9SetRenderState(kGfxRenderStateStencilFunctionRef, 7);
  GfxD3D9FlushRenderStates();
  // The render below draws into the current raster context, so the camera must be set while the
  // device still works.
  GfxEngineStandardCall(kGfxStdSetRasterContext, camera, nullptr, 0);

  ASSERT_TRUE(LoseDevice(Device()));
  GfxRect at{0, 0, 0, 0};
  EXPECT_EQ(GfxEngineStandardCall(kGfxStdRasterRender, texture, &at, 0), 0) << "nothing drawn while lost";
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 0);
  ASSERT_TRUE(AllowDeviceReset(Device()));
  TakeLog();
  EXPECT_EQ(GfxEngineStandardCall(kGfxStdRasterRender, texture, &at, 0), 1);
  const auto log = TakeLog();
  const std::size_t reset = IndexOf(log, "Reset(");
  ASSERT_LT(reset, log.size());
  EXPECT_LT(IndexOf(log, "DrawPrimitiveUP(", reset), log.size());
  // These reads go to the device and not to the driver's cache, so they show that the states
  // arrived after the reset.
  DWORD value = 0;
  Device()->GetRenderState(D3DRS_ZWRITEENABLE, &value);
  EXPECT_EQ(value, 0u) << "the engine's depth-write state was sent again after the reset";
  Device()->GetRenderState(D3DRS_STENCILREF, &value);
  EXPECT_EQ(value, 7u);
  // The successful render left a scene open. It is ended on the device and the driver's flag is
  // cleared to match, since the two are kept separately.
  Device()->EndScene();
  GfxD3D9GetDriver()->m_i32InScene = 0;
}

TEST_F(Reset, AFailedResetKeepsDrawingOffUntilALaterCheckSucceeds) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* zbuffer = Make(32, 32, GfxRasterTypeZBuffer);
  GfxRaster* cameraTexture = Make(32, 32, GfxRasterTypeCameraTexture);
  ASSERT_NE(zbuffer, nullptr);
  ASSERT_NE(cameraTexture, nullptr);
  // A default-pool object the driver does not know of blocks the reset.
  IDirect3DTexture9* blocker = nullptr;
  // Usage render target in the default pool makes this texture block Reset. The driver cannot
  // release it, because only the test holds the pointer.
  ASSERT_EQ(Device()->CreateTexture(8, 8, 1, D3DUSAGE_RENDERTARGET, D3DFMT_X8R8G8B8, D3DPOOL_DEFAULT, &blocker,
                                    nullptr),
            D3D_OK);
  ASSERT_TRUE(LoseDevice(Device()));
  ASSERT_TRUE(AllowDeviceReset(Device()));
  EXPECT_FALSE(GfxD3D9EnsureInScene());
  // The first attempt has already released the driver's objects. A second one must cope with empty
  // native pointers and fail in the same way.
  EXPECT_FALSE(GfxD3D9EnsureInScene()) << "released twice without releasing anything twice";
  EXPECT_EQ(Ext(cameraTexture)->m_pNative, nullptr);
  EXPECT_EQ(Ext(zbuffer)->m_pNative, nullptr);
  blocker->Release();
  // With the blocker gone, the next check resets the device, recreates both native objects and
  // opens the scene, with no explicit reset call.
  ASSERT_TRUE(GfxD3D9EnsureInScene());
  EXPECT_NE(Ext(cameraTexture)->m_pNative, nullptr);
  EXPECT_NE(Ext(zbuffer)->m_pNative, nullptr);
  Device()->EndScene();
  GfxD3D9GetDriver()->m_i32InScene = 0;
}

TEST_F(Reset, MultisamplingIsClampedAndFallsBackWhenTheDeviceRefusesIt) {
  // The sample counts are scripted before the engine starts; the largest of them becomes the
  // driver's maximum of 4.
  Script().m_MultiSamples = {2, 4};
  ASSERT_TRUE(StartEngine());
  GfxD3D9Driver* d = GfxD3D9GetDriver();
  ASSERT_EQ(d->m_u32MaxMultisampling, 4u);
  TakeLog();
  EXPECT_EQ(GfxD3D9SetMultisampling(1), 1);
  EXPECT_TRUE(TakeLog().empty()) << "the current level changes nothing";

  // The device takes one sample per pixel: the reset with 4 samples fails and
  // the previous parameters come back.
  EXPECT_EQ(GfxD3D9SetMultisampling(9), 1);
  const auto log = TakeLog();
  const auto resets = Matching(log, "Reset(");
  ASSERT_EQ(resets.size(), 2u);
  EXPECT_NE(resets[0].find(" 4 1 "), std::string::npos) << "first reset asks for the clamped 4 samples: " << resets[0];
  EXPECT_NE(resets[1].find(" 0 0 "), std::string::npos) << "fallback without multisampling: " << resets[1];
  // The request returns to 1 as well, so a later reset does not ask for the refused level again.
  EXPECT_EQ(d->m_u32RequestedMultisampling, 1u);
  EXPECT_EQ(d->m_PresentParameters.MultiSampleType, D3DMULTISAMPLE_NONE);
  EXPECT_EQ(Device()->TestCooperativeLevel(), D3D_OK);
}

// A loading thread makes and frees frames from the frame free list while the
// main thread resets the device, whose release gives back the lists' empty
// blocks: both go through the engine's object lock (checked under the thread
// sanitizer), and every frame made is a whole one.
TEST_F(Reset, ResetsWhileALoadingThreadMakesAndFreesFrames) {
  ASSERT_TRUE(StartEngine());
  std::atomic<bool> done{false};
  std::atomic<int> made{0};
  std::thread loading([&] {
    // Deferral is set per thread, so the loader turns it on for itself and off again before it
    // ends.
    GfxFrameSetThreadDeferDirtyList(true);
    for (int round = 0; round < 200; ++round) {
      GfxFrame* frames[16] = {};
      // Sixteen frames are alive together before the first is freed, so each round takes a batch
      // from the free list and then gives it back.
      for (GfxFrame*& frame : frames) {
        frame = GfxFrameCreate();
        if (frame != nullptr) ++made;
      }
      for (GfxFrame* frame : frames)
        if (frame != nullptr) GfxFrameDestroy(frame);
    }
    GfxFrameSetThreadDeferDirtyList(false);
    done.store(true);
  });
  // A bounded number of resets beside the loading thread, each followed by a
  // yield: a reset taken again at once could keep the lock from the loading
  // thread for as long as the loop runs.
  int resets = 0;
  // At least 8 resets run even if the loader finishes early, and at most 64 if it is slow. Between
  // those limits the loop ends once the loader is done.
  for (; resets < 64 && (resets < 8 || !done.load()); ++resets) {
    EXPECT_TRUE(GfxD3D9ResetDevice());
    std::this_thread::yield();
  }
  loading.join();
  EXPECT_GE(resets, 8);
  // 200 rounds of 16 frames make 3200. A single failed creation would lower the count.
  EXPECT_EQ(made.load(), 200 * 16);
}

class ResetModes : public Reset {
 protected:
  // The modes must be scripted before the engine starts and lists them. Index 0 is the windowed
  // desktop, 1 is 1024 x 768 and 2 is 1000 x 700.
  void SetUp() override {
    Reset::SetUp();
    Script().m_Modes = {{1024, 768, 60, D3DFMT_X8R8G8B8}, {1000, 700, 60, D3DFMT_X8R8G8B8}};
  }
};

// A camera raster keeps its share of the back buffer when the mode changes. It begins at 400 x 300
// of 800 x 600, which is half in each direction.
TEST_F(ResetModes, ACameraFollowsTheBackBufferThroughModeChanges) {
  ASSERT_TRUE(StartEngine());
  GfxD3D9Driver* d = GfxD3D9GetDriver();
  ASSERT_GE(GfxEngineGetNumVideoModes(), 3);
  GfxRaster* camera = Make(400, 300, GfxRasterTypeCamera);
  GfxRaster* zbuffer = Make(800, 600, GfxRasterTypeZBuffer);
  ASSERT_NE(camera, nullptr);
  ASSERT_NE(zbuffer, nullptr);
  ASSERT_EQ(d->m_PresentParameters.BackBufferWidth, 800u);

  ASSERT_EQ(GfxD3D9ChangeVideoMode(1), 1);  // full screen 1024 x 768
  EXPECT_EQ(d->m_i32CurrentMode, 1);
  EXPECT_EQ(d->m_PresentParameters.Windowed, 0);
  // 400 * 1024 / 800 = 512 and 300 * 768 / 600 = 384.
  EXPECT_EQ(camera->m_i32Width, 512);
  EXPECT_EQ(camera->m_i32Height, 384);
  // The depth raster was made at the size of the back buffer, so after the change it uses the
  // driver's own depth surface.
  EXPECT_EQ(Ext(zbuffer)->m_pNative, d->m_pDepthStencil);

  ASSERT_EQ(GfxD3D9ChangeVideoMode(0), 1);  // back to the windowed desktop
  EXPECT_EQ(d->m_i32CurrentMode, 0);
  EXPECT_EQ(d->m_PresentParameters.Windowed, 1);
  EXPECT_EQ(d->m_u32ModeWidth, 800u) << "the mode size is the window's client size";
  // Scaling back gives 512 * 800 / 1024 = 400 and 384 * 600 / 768 = 300, so a round trip loses
  // nothing here.
  EXPECT_EQ(camera->m_i32Width, 400);
  EXPECT_EQ(camera->m_i32Height, 300);

  TakeLog();
  // Both calls report 1 without touching the device. The return value alone does not tell a caller
  // that the mode changed.
  EXPECT_EQ(GfxD3D9ChangeVideoMode(0), 1);
  EXPECT_EQ(GfxD3D9ChangeVideoMode(99), 1);
  EXPECT_TRUE(TakeLog().empty()) << "the current or an unknown index changes nothing";
}

TEST_F(ResetModes, ARefusedModeKeepsThePreviousOne) {
  ASSERT_TRUE(StartEngine());
  GfxD3D9Driver* d = GfxD3D9GetDriver();
  GfxRaster* cameraTexture = Make(32, 32, GfxRasterTypeCameraTexture);
  ASSERT_NE(cameraTexture, nullptr);
  TakeLog();
  // 1000 x 700 is not a mode the device can show full screen.
  EXPECT_EQ(GfxD3D9ChangeVideoMode(2), 1);
  // One reset for the refused mode and one that returns to the earlier parameters.
  EXPECT_EQ(Matching(TakeLog(), "Reset(").size(), 2u);
  EXPECT_EQ(d->m_i32CurrentMode, 0);
  EXPECT_EQ(d->m_PresentParameters.Windowed, 1);
  EXPECT_EQ(d->m_PresentParameters.BackBufferWidth, 800u);
  EXPECT_NE(Ext(cameraTexture)->m_pNative, nullptr) << "restored after the fallback reset";
  // Entering a scene shows that the device can still draw after the fallback. The scene is then
  // closed on both the device and the driver.
  EXPECT_TRUE(GfxD3D9EnsureInScene());
  Device()->EndScene();
  d->m_i32InScene = 0;
}

}  // namespace
}  // namespace d3d9test
