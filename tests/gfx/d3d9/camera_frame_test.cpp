// The camera frame on the recording device: the begin, clear, end and
// present sequence, projection, vertical sync, lost devices.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/camera_frame.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/engine.h"
#include "gfx/core/math_cpu.h"
#include "gfx/core/raster.h"
#include "tests/gfx/d3d9/im_test_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

class CameraFrameTest : public ImmediateTest {};

// The calls of the log whose method is one of those given, in order.
std::vector<std::string> CameraFrameCalls(const std::vector<std::string>& log, const std::vector<std::string>& methods) {
  std::vector<std::string> out;
  // The name must stand at the start of the line and be followed by a bracket, so a longer method
  // name with the same beginning doesn't count. The outer loop runs over the log, which keeps the
  // calls in log order whatever the order of the methods given.
  for (const std::string& line : log)
    for (const std::string& method : methods)
      if (line.rfind(method + "(", 0) == 0) out.push_back(method);
  return out;
}

TEST_F(CameraFrameTest, FrameRunsBeginClearEndPresentInOrder) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  const std::uint8_t blue[4] = {0, 0, 255, 255};
  // Drops the start-up calls, so the sequence compared below holds one frame only.
  TakeLog();
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxD3D9GetDriver()->m_pCurrentCamera, m_pCamera);
  ASSERT_NE(GfxCameraClear(m_pCamera, blue, kGfxCameraClearImage | kGfxCameraClearZ), nullptr);
  ASSERT_NE(GfxCameraEndUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxD3D9GetDriver()->m_pCurrentCamera, nullptr);
  void* window = m_Window;
  ASSERT_NE(GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, 0), nullptr);

  const std::vector<std::string> log = TakeLog();
  // The viewport is set twice, once before the scene begins and again just before the clear. Reset
  // is in the list of methods only to show that an ordinary frame causes none.
  EXPECT_EQ(CameraFrameCalls(log, {"SetViewport", "BeginScene", "Clear", "EndScene", "Present", "Reset"}),
            (std::vector<std::string>{"SetViewport", "BeginScene", "SetViewport", "Clear", "EndScene", "Present"}));
  EXPECT_TRUE(Contains(log, "SetViewport({0 0 64 32 0 1})")) << "viewport of the whole window";
  // Colour 0xFF0000FF, depth and stencil with the D24S8 back buffer's depth.
  EXPECT_TRUE(Contains(log, "Clear(0, null, 7, 4278190335, 1, 0)")) << ::testing::PrintToString(Matching(log, "Clear("));
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 0);

  // A second camera in the same frame begins no second scene.
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  // Direct3D 9 fails a BeginScene inside an open scene, so two begun updates must share one scene;
  // the driver keeps track of it in m_i32InScene.
  EXPECT_EQ(Matching(TakeLog(), "BeginScene").size(), 1u);
  GfxCameraEndUpdate(m_pCamera);
  GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, 0);
}

TEST_F(CameraFrameTest, ClearingDepthWithoutStencilAsksForNoStencil) {
  // Scripted before the start, because the depth format is chosen then. D16 has no stencil bits.
  Script().m_DepthFormats = {D3DFMT_D16};
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_EQ(GfxD3D9GetDriver()->m_i32StencilAvailable, 0);
  ASSERT_NE(MakeCamera(), nullptr);
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  const std::uint8_t black[4] = {0, 0, 0, 0};
  TakeLog();
  GfxCameraClear(m_pCamera, black, kGfxCameraClearZ | kGfxCameraClearStencil);
  const std::vector<std::string> clears = Matching(TakeLog(), "Clear(");
  ASSERT_EQ(clears.size(), 1u);
  // 2 is D3DCLEAR_ZBUFFER alone. The stencil flag, 4, has to be dropped, since Direct3D 9 fails
  // the whole clear when stencil is asked of a buffer without it. Only the beginning of the line
  // is compared; colour, depth and stencil values are left open.
  EXPECT_EQ(clears[0].rfind("Clear(0, null, 2, ", 0), 0u) << clears[0];
  GfxCameraEndUpdate(m_pCamera);
}

TEST_F(CameraFrameTest, PresentationIntervalFollowsTheVerticalSyncFlag) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  void* window = m_Window;
  // A reference, so each later check reads the value the driver holds at that moment.
  const DWORD& interval = GfxD3D9GetDriver()->m_PresentParameters.PresentationInterval;
  ASSERT_EQ(interval, D3DPRESENT_INTERVAL_IMMEDIATE);

  struct Step {
    std::int32_t flags;
    DWORD interval;
    std::size_t resets;
  };
  // Each flag is given twice in a row. The first time changes the interval, which for the device's
  // own chain takes a reset; the second time finds it already set and must cost none.
  const Step steps[] = {
      {1, D3DPRESENT_INTERVAL_ONE, 1},
      {1, D3DPRESENT_INTERVAL_ONE, 0},
      {0, D3DPRESENT_INTERVAL_IMMEDIATE, 1},
      {0, D3DPRESENT_INTERVAL_IMMEDIATE, 0},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.flags);
    ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
    GfxCameraEndUpdate(m_pCamera);
    // Emptied after the update, so the counts below cover the show call alone.
    TakeLog();
    EXPECT_NE(GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, step.flags), nullptr);
    const std::vector<std::string> log = TakeLog();
    EXPECT_EQ(Matching(log, "Reset(").size(), step.resets);
    EXPECT_EQ(interval, step.interval);
    // The step that resets must still present exactly once.
    EXPECT_EQ(Matching(log, "Present(").size(), 1u);
  }
  // The reset brought the dynamic buffers back.
  EXPECT_EQ(GfxD3D9GetDynamicSlot(0).m_u32Size, kGfxD3D9DynamicSlotBytes);
  EXPECT_NE(GfxD3D9GetDynamicSlot(3).m_pBuffer, nullptr);
}

TEST_F(CameraFrameTest, ProjectionFollowsTheCameraKind) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  GfxCameraSetNearClip(m_pCamera, 1.0f);
  GfxCameraSetFarClip(m_pCamera, 11.0f);
  struct Case {
    std::int32_t projection;
    float m22;
    float m23;
    float m33;
  };
  // With near 1 and far 11 the depth scale is 1 / (11 - 1) = 0.1 for the parallel camera and 11 /
  // (11 - 1) = 1.1 for the perspective one. The perspective matrix copies view depth into w
  // through m23 = 1 and m33 = 0; the parallel one keeps w at 1.
  const Case cases[] = {{kGfxCameraParallel, 0.1f, 0.0f, 1.0f}, {kGfxCameraPerspective, 1.1f, 1.0f, 0.0f}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.projection);
    GfxCameraSetProjection(m_pCamera, c.projection);
    ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
    D3DMATRIX projection{};
    // The matrix is read inside the update, after the begin has set it for the projection just
    // chosen.
    GfxD3D9GetTransform(D3DTS_PROJECTION, &projection);
    EXPECT_FLOAT_EQ(projection.m[2][2], c.m22);
    EXPECT_FLOAT_EQ(projection.m[2][3], c.m23);
    EXPECT_FLOAT_EQ(projection.m[3][3], c.m33);
    // This offset puts the near plane at depth 0. At the far plane the parallel camera gives 11 *
    // 0.1 - 0.1 = 1, and the perspective one 11 * 1.1 - 1.1 = 11, which divided by w = 11 is 1 as
    // well.
    EXPECT_FLOAT_EQ(projection.m[3][2], -c.m22 * 1.0f);
    GfxCameraEndUpdate(m_pCamera);
  }
}

TEST_F(CameraFrameTest, BeginUpdateSetsSinglePrecisionAgain) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  GfxFpuRestore();
  // Bits 0x300 are the precision field of the x87 control word, where zero means single precision.
  // Without this check the test could pass although the begin had changed nothing.
  ASSERT_NE(GfxFpuGetControlWord() & 0x300, 0) << "the word saved at start has more than single precision";
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxFpuGetControlWord() & 0x300, 0);
  // The low six bits mask the six x87 exceptions; a clear bit would let that exception trap.
  EXPECT_EQ(GfxFpuGetControlWord() & 0x3F, 0x3F) << "all exceptions masked";
  GfxCameraEndUpdate(m_pCamera);
}

TEST_F(CameraFrameTest, LostDeviceFailsUntilItCanBeReset) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  // The pointer stays good through the whole test, because a Direct3D 9 reset works on the same
  // device object.
  IDirect3DDevice9* device = GfxD3D9GetDriver()->m_pDevice;
  ASSERT_TRUE(LoseDevice(device));
  // The begin answers null while the device can't be reset, and no scene is counted as open. A
  // caller has to test the result before drawing.
  EXPECT_EQ(GfxCameraBeginUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 0);
  GfxCameraEndUpdate(m_pCamera);

  ASSERT_TRUE(AllowDeviceReset(device));
  TakeLog();
  // The begin itself resets the device once that is possible; the caller does nothing but try
  // again on a later frame.
  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  const std::vector<std::string> log = TakeLog();
  // The reset has to come before the scene, since a lost device must be reset before it can draw
  // again.
  EXPECT_EQ(CameraFrameCalls(log, {"Reset", "BeginScene"}), (std::vector<std::string>{"Reset", "BeginScene"}));
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 1);
  GfxCameraEndUpdate(m_pCamera);
  void* window = m_Window;
  EXPECT_NE(GfxRasterShowRaster(m_pCamera->m_pFrameBuffer, &window, 0), nullptr);
}

TEST_F(CameraFrameTest, ACameraOnAnotherWindowPresentsThroughItsOwnSwapChain) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  EXPECT_FALSE(GfxD3D9CreateWindowSwapChain(m_pCamera, m_Window)) << "the device window has the implicit chain";
  // 40 by 20 differs from the device window's 64 by 32 in both directions, so a size taken from
  // the wrong window shows up below.
  os::WindowHandle other = os::CreateWindow(m_ClassName.c_str(), "other", 0, 0, 0, 40, 20);
  ASSERT_NE(other, nullptr);
  TakeLog();
  ASSERT_TRUE(GfxD3D9CreateWindowSwapChain(m_pCamera, other));
  // The camera now has a frame raster of the new window's size, and the swap chain hangs on that
  // raster's extension.
  GfxRaster* frame = m_pCamera->m_pFrameBuffer;
  ASSERT_NE(frame, nullptr);
  EXPECT_EQ(frame->m_i32Width, 40);
  EXPECT_EQ(frame->m_i32Height, 20);
  ASSERT_NE(m_pCamera->m_pZBuffer, nullptr);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(frame);
  ASSERT_NE(extension->m_pSwapChain, nullptr);
  EXPECT_EQ(Matching(TakeLog(), "CreateAdditionalSwapChain(").size(), 1u);

  ASSERT_NE(GfxCameraBeginUpdate(m_pCamera), nullptr);
  const std::uint8_t red[4] = {255, 0, 0, 255};
  GfxCameraClear(m_pCamera, red, kGfxCameraClearImage);
  GfxCameraEndUpdate(m_pCamera);
  void* window = other;
  EXPECT_NE(GfxRasterShowRaster(frame, &window, 0), nullptr);
  const std::vector<std::string> log = TakeLog();
  // Counts the calls on swap chain objects over the whole frame, from the begin to the show; there
  // is just one.
  EXPECT_EQ(Matching(log, "SwapChain#").size(), 1u) << ::testing::PrintToString(log);
  EXPECT_TRUE(Matching(log, "Present(").empty()) << "not the device's own chain";
  EXPECT_TRUE(Contains(log, "SetViewport({0 0 40 20 0 1})"));

  // The rasters' swap chain goes with the camera (the extension's owner).
  extension->m_pSwapChain->Release();
  // Cleared after the release, so that no later clean-up finds a pointer to a chain already given
  // up.
  extension->m_pSwapChain = nullptr;
  os::DestroyWindow(other);
}

TEST_F(CameraFrameTest, AResizeSeenByASecondCameraResetsAndOpensANewScene) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  // Kept across the second MakeCamera call. The test destroys this camera and its rasters itself
  // further down.
  GfxCamera* first = m_pCamera;
  ASSERT_NE(GfxCameraBeginUpdate(first), nullptr);
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 1);
  GfxCameraEndUpdate(first);

  // The device window is resized while the first camera's scene is open.
  os::ResizeWindowForTest(m_Window, 80, 48);
  GfxCamera* second = MakeCamera();
  ASSERT_NE(second, nullptr);
  TakeLog();
  // The begin compares the window with the current mode, so a resize is picked up here without any
  // call from the application.
  ASSERT_NE(GfxCameraBeginUpdate(second), nullptr);
  const std::vector<std::string> log = TakeLog();
  EXPECT_EQ(CameraFrameCalls(log, {"Reset", "BeginScene"}), (std::vector<std::string>{"Reset", "BeginScene"}))
      << "the reset ended the scene, so a new one is begun";
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 1);
  // The driver's mode follows the new client width, 80 instead of 64.
  EXPECT_EQ(GfxD3D9GetDriver()->m_u32ModeWidth, 80u);
  const std::uint8_t blue[4] = {0, 0, 255, 255};
  EXPECT_NE(GfxCameraClear(second, blue, kGfxCameraClearImage), nullptr);
  GfxCameraEndUpdate(second);
  void* window = m_Window;
  EXPECT_NE(GfxRasterShowRaster(second->m_pFrameBuffer, &window, 0), nullptr);
  // The rasters go before the camera, because their pointers are read from it.
  GfxRasterDestroy(first->m_pFrameBuffer);
  GfxRasterDestroy(first->m_pZBuffer);
  GfxCameraDestroy(first);

  // A camera on its own window follows that window's resize with a new swap chain.
  os::WindowHandle other = os::CreateWindow(m_ClassName.c_str(), "other", 0, 0, 0, 40, 20);
  ASSERT_NE(other, nullptr);
  ASSERT_TRUE(GfxD3D9CreateWindowSwapChain(second, other));
  // The chain was made for 40 by 20, so the window and its chain now disagree until the next
  // begin.
  os::ResizeWindowForTest(other, 60, 30);
  TakeLog();
  ASSERT_NE(GfxCameraBeginUpdate(second), nullptr);
  EXPECT_EQ(Matching(TakeLog(), "CreateAdditionalSwapChain(").size(), 1u);
  // Read through the camera again rather than from an earlier pointer, as the new chain comes with
  // new raster sizes.
  EXPECT_EQ(second->m_pFrameBuffer->m_i32Width, 60);
  EXPECT_EQ(second->m_pFrameBuffer->m_i32Height, 30);
  GfxCameraEndUpdate(second);
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(second->m_pFrameBuffer);
  // Looks the extension up after the resize, so the chain released is the one in use now and not
  // the one it replaced.
  if (extension && extension->m_pSwapChain) {
    extension->m_pSwapChain->Release();
    extension->m_pSwapChain = nullptr;
  }
  os::DestroyWindow(other);
}

TEST_F(CameraFrameTest, MinimisedOrEmptyWindowDrawsNothing) {
  ASSERT_TRUE(StartOn(false, 64, 32));
  ASSERT_NE(MakeCamera(), nullptr);
  os::DestroyWindow(m_Window);
  // The window is already gone; clearing the member keeps its dead handle from being used again.
  m_Window = nullptr;
  EXPECT_EQ(GfxCameraBeginUpdate(m_pCamera), nullptr);
  EXPECT_EQ(GfxD3D9GetDriver()->m_i32InScene, 0);
  const std::uint8_t black[4] = {0, 0, 0, 0};
  // Without an update that began, the clear reports failure as well instead of reaching the
  // device.
  EXPECT_EQ(GfxCameraClear(m_pCamera, black, kGfxCameraClearImage), nullptr);
}

}  // namespace
}  // namespace d3d9test
