// The viewport on the stand-in device: rasters, view window, clip planes,
// projection, gamma ramp, and the loading-screen thread.
#include <gtest/gtest.h>

#include <cmath>

#include "core/objects/app_shell.h"
#include "core/runtime/threads.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/raster.h"
#include "gfx/core/standin_device.h"
#include "render/viewport.h"

namespace {

// Each test gets its own fixture, so the engine goes through init, open and start afresh, and
// TearDown undoes those steps in reverse order. The tests share m_Params with the viewport they
// build, which lets them change the window size afterwards.
class ViewportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    GfxEngineSetDeviceDriver(nullptr);
    void* window = nullptr;
    // A failed ASSERT leaves SetUp at once and the test body is skipped, yet TearDown still runs.
    ASSERT_EQ(GfxEngineInit(nullptr, 0, 0), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    m_Params = CKAppParams();
    m_Params.m_i32Width = 640;
    m_Params.m_i32Height = 480;
  }
  void TearDown() override {
    // Null when SetUp failed or the test made no viewport. Release and delete come before the
    // engine stops, so the viewport gives up its rasters while the engine is still running.
    if (m_pViewport != nullptr) {
      m_pViewport->Release();
      delete m_pViewport;
    }
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
    GfxStandInDeviceReset();
  }
  // Call this once per test, since TearDown frees only the last viewport stored. The check is an
  // EXPECT because gtest's ASSERT macros need a function returning void.
  CKViewport* Make(std::int32_t width, std::int32_t height) {
    m_Params.m_i32Width = width;
    m_Params.m_i32Height = height;
    m_pViewport = new CKViewport();
    EXPECT_EQ(m_pViewport->Init(&m_Params), 1);
    return m_pViewport;
  }
  CKAppParams m_Params;
  CKViewport* m_pViewport = nullptr;
};

TEST_F(ViewportTest, ZeroSizeMakesNoRastersAndEveryQueryTakesItsDefault) {
  CKViewport* viewport = Make(0, 480);
  EXPECT_FALSE(viewport->HasRasters());
  EXPECT_EQ(viewport->GetMainCamera()->m_pFrameBuffer, nullptr);
  // The default aspect is height over width of a 4:3 screen, 3 / 4 = 0.75.
  EXPECT_FLOAT_EQ(viewport->GetRasterAspect(), 0.75f);
  // The sevens are markers: finding 7 again afterwards proves that the call left the output alone.
  float out[2] = {7.0f, 7.0f};
  const float point[3] = {1.0f, 2.0f, 3.0f};
  viewport->ProjectToScreen(point, out, true);
  EXPECT_FLOAT_EQ(out[0], 7.0f) << "no projection without rasters";
  float origin[3], direction[3];
  const float screen[2] = {10.0f, 10.0f};
  viewport->GetPickRay(screen, origin, direction);
  EXPECT_FLOAT_EQ(origin[0] + origin[1] + origin[2], 0.0f);
  EXPECT_FLOAT_EQ(direction[2], 1.0f);
  // Both or none: a later size makes both.
  m_Params.m_i32Width = 320;
  EXPECT_EQ(viewport->CheckSize(), 1);
  EXPECT_TRUE(viewport->HasRasters());
}

// A device reset for a new window size resizes the frame buffer in place: the
// sizes then agree with the window's and only the stale aspect shows the change.
TEST_F(ViewportTest, AFrameBufferResizedInPlaceUpdatesTheAspectsAtTheSizeCheck) {
  CKViewport* viewport = Make(800, 600);
  ASSERT_TRUE(viewport->HasRasters());
  GfxRaster* frame = viewport->GetFrameRaster();
  // Raster and parameters get the same new size, so comparing the two shows no difference. Only
  // the aspect kept from 800x600, 0.75, is out of date against 576 / 1024 = 0.5625.
  frame->m_i32Width = m_Params.m_i32Width = 1024;
  frame->m_i32Height = m_Params.m_i32Height = 576;
  EXPECT_EQ(viewport->CheckSize(), 1);
  EXPECT_EQ(viewport->GetFrameRaster(), frame) << "the rasters are kept";
  EXPECT_FLOAT_EQ(viewport->GetRasterAspect(), 576.0f / 1024.0f);
}

TEST_F(ViewportTest, ViewWindowKeepsTheVerticalAngleOfA43Screen) {
  CKViewport* viewport = Make(1600, 900);
  // Half of the 70 degree field in radians; t is about 0.700.
  const float t = std::tan(70.0f * 0.017453292f * 0.5f);
  float window[2];
  viewport->GetViewWindow(window);
  // At 4:3 the half width is t and the half height 0.75t. The wide screen keeps that height and
  // widens to 0.75t * 16 / 9, about 1.333t.
  EXPECT_NEAR(window[1], 0.75f * t, 1e-5f);
  EXPECT_NEAR(window[0], t * 16.0f / 9.0f * 0.75f, 1e-5f);
  viewport->SetFieldOfView(70.0005f, 0, false, false);
  viewport->GetViewWindow(window);
  EXPECT_NEAR(window[0], t * 16.0f / 9.0f * 0.75f, 1e-5f) << "a change below 0.001 degrees is ignored";
  // The angle is 70 again, but the third argument now ties it to the width: the half width is t
  // and the height shrinks to 0.5625t.
  viewport->SetFieldOfView(70.0f, 0, true, false);
  viewport->GetViewWindow(window);
  EXPECT_NEAR(window[0], t, 1e-5f);
  EXPECT_NEAR(window[1], t * 900.0f / 1600.0f, 1e-5f);
}

TEST_F(ViewportTest, ClipPlanesKeepTheirLimits) {
  CKViewport* viewport = Make(640, 480);
  GfxCamera* camera = viewport->GetMainCamera();
  // Both requests lie under their floors: far 0.5 rises to 1 and near 0 rises to 0.001.
  viewport->SetClipPlanes(0.5f, true, 0.0f, 0);
  EXPECT_FLOAT_EQ(camera->m_fFarPlane, 1.0f);
  EXPECT_FLOAT_EQ(camera->m_fNearPlane, 0.001f);
  viewport->SetClipPlanes(2000.0f, false, 5.0f, 0);
  EXPECT_FLOAT_EQ(camera->m_fFarPlane, 2000.0f);
  EXPECT_FLOAT_EQ(camera->m_fNearPlane, 0.99f);
}

TEST_F(ViewportTest, GammaIsClampedAndItsRampFollowsTheExponent) {
  CKViewport* viewport = Make(64, 48);
  // The flag is written directly so that both branches run whatever the device reports.
  viewport->m_u8DeviceGamma = 0;
  EXPECT_FALSE(viewport->SetGamma(1.5f)) << "no gamma control";
  EXPECT_FLOAT_EQ(viewport->GetGamma(), 1.0f);
  viewport->m_u8DeviceGamma = 1;
  // An out-of-range value still returns true; it is stored clamped to 0..2.
  EXPECT_TRUE(viewport->SetGamma(3.0f));
  EXPECT_FLOAT_EQ(viewport->GetGamma(), 2.0f);
  EXPECT_TRUE(viewport->SetGamma(-1.0f));
  EXPECT_FLOAT_EQ(viewport->GetGamma(), 0.0f);
  std::uint16_t ramp[256];
  CKViewport::BuildGammaRamp(0.0f, ramp);  // exponent 100
  EXPECT_EQ(ramp[0], 0);
  EXPECT_EQ(ramp[255], 65535);
  // About 0.138 * 65535, or 9046: at exponent 100 even an entry near the top falls far below
  // linear. The cast truncates, so the expected value repeats the same float arithmetic.
  EXPECT_EQ(ramp[250], static_cast<std::uint16_t>(std::pow(250.0f / 255.0f, 100.0f) * 65535.0f));
  CKViewport::BuildGammaRamp(1.0f, ramp);
  EXPECT_EQ(ramp[128], static_cast<std::uint16_t>(128.0f / 255.0f * 65535.0f));
  CKViewport::BuildGammaRamp(2.0f, ramp);  // exponent 1/6
  EXPECT_EQ(ramp[1], static_cast<std::uint16_t>(std::pow(1.0f / 255.0f, 1.0f / 6.0f) * 65535.0f));
}

TEST_F(ViewportTest, ProjectionDividesAZeroDepthByAMillionth) {
  CKViewport* viewport = Make(640, 480);
  GfxCamera* camera = viewport->GetMainCamera();
  GfxMatrix& view = camera->m_ViewMatrix;
  // With unit axes and everything else zero, a point's view depth is simply its z.
  view = GfxMatrix{};
  view.right = {1.0f, 0.0f, 0.0f};
  view.up = {0.0f, 1.0f, 0.0f};
  view.at = {0.0f, 0.0f, 1.0f};
  const float onPlane[3] = {0.5f, 0.25f, 0.0f};
  float out[2];
  viewport->ProjectToScreen(onPlane, out, false);
  EXPECT_FLOAT_EQ(out[0], 0.5f / 0.000001f);
  const float ahead[3] = {0.5f, 0.25f, 2.0f};
  // Depth 2 halves the point to (0.25, 0.125), and the true flag scales that by the raster size to
  // pixel (160, 60).
  viewport->ProjectToScreen(ahead, out, true);
  EXPECT_FLOAT_EQ(out[0], 0.25f * 640.0f);
  EXPECT_FLOAT_EQ(out[1], 0.125f * 480.0f);
}

TEST_F(ViewportTest, LoadingScreenStartsOnceAndStopsOnlyWhenRunning) {
  CKViewport* viewport = Make(64, 48);
  viewport->StopLoadingScreen();  // none runs: nothing
  EXPECT_FALSE(viewport->IsLoadingScreenRunning());
  const std::uint32_t liveBefore = GetLiveWorkerCount();
  viewport->StartLoadingScreen(0);
  viewport->StartLoadingScreen(0);
  EXPECT_TRUE(viewport->IsLoadingScreenRunning());
  // An upper bound is enough here: a second worker from the repeated start would make it
  // liveBefore + 2.
  EXPECT_LE(GetLiveWorkerCount(), liveBefore + 1) << "one thread";
  viewport->StopLoadingScreen();
  EXPECT_FALSE(viewport->IsLoadingScreenRunning());
}

// The loading thread draws and presents black frames while this thread
// makes and destroys rasters, each driver call under the device lock.
TEST_F(ViewportTest, LoadingScreenRunsBesideAMainThreadThatCreatesRasters) {
  CKViewport* viewport = Make(64, 48);
  // The device's counter is read first because the last check needs only the frames added by this
  // test.
  const std::int32_t shownBefore = GfxStandInDeviceFramesShown();
  NoteApplicationActive(true);  // the thread does not wait for the focus
  viewport->StartLoadingScreen(0);
  while (viewport->GetLoadingFrames() < 3) {
    GfxD3D9DeviceLock();
    GfxRaster* raster = GfxRasterCreate(32, 32, 32, GfxRasterTypeTexture);
    // The lock is dropped before the sleep, giving the loading thread a chance to draw while the
    // raster exists.
    GfxD3D9DeviceUnlock();
    SleepMilliseconds(2);
    GfxD3D9DeviceLock();
    if (raster != nullptr) GfxRasterDestroy(raster);
    GfxD3D9DeviceUnlock();
  }
  // Stop while the application still counts as active, so the thread is not left waiting for
  // focus.
  viewport->StopLoadingScreen();
  NoteApplicationActive(false);
  EXPECT_GE(viewport->GetLoadingFrames(), 3u);
  // At least three loading frames plus two black ones make 5; the thread may show more before it
  // stops.
  EXPECT_GE(GfxStandInDeviceFramesShown() - shownBefore, 5) << "the loading frames and the two black ones";
}

}  // namespace
