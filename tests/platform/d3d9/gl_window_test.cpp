// The OpenGL device's presentation: on an X11 window (the SDL backend on a
// display; ctest runs these again on Xvfb) through a window surface of its
// own, the back buffer stretched over the client area; headless through
// the window's pixels as the software device presents.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/os/system.h"
#include "platform/os/window.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

namespace d3d9::testing {
namespace {

// A window of the running backend and a GL device presenting on it.
class GlWindowDevice {
 public:
  GlWindowDevice(int windowWidth, int windowHeight, UINT width, UINT height,
                 DWORD behaviour = D3DCREATE_HARDWARE_VERTEXPROCESSING) {
    os::RegisterWindowClass("d3d9-gl-window-test", os::DefWindowProc);
    m_window = os::CreateWindow("d3d9-gl-window-test", "gl window", 0, 0, 0, windowWidth, windowHeight);
    if (!m_window) return;
    os::ShowWindow(m_window, os::SW_SHOWDEFAULT);
    SetDeviceBackend(DeviceBackend::Gl);
    m_d3d = Direct3DCreate9(D3D_SDK_VERSION);
    SetDeviceBackend(DeviceBackend::Software);
    D3DPRESENT_PARAMETERS parameters{};
    parameters.BackBufferWidth = width;
    parameters.BackBufferHeight = height;
    parameters.BackBufferFormat = D3DFMT_X8R8G8B8;
    parameters.Windowed = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_DISCARD;
    parameters.hDeviceWindow = m_window;
    parameters.PresentationInterval = D3DPRESENT_INTERVAL_ONE;
    if (m_d3d && FAILED(m_d3d->CreateDevice(0, D3DDEVTYPE_HAL, m_window, behaviour, &parameters, &m_device)))
      m_device = nullptr;
  }
  ~GlWindowDevice() {
    if (m_device) m_device->Release();
    if (m_d3d) m_d3d->Release();
    if (m_window) os::DestroyWindow(m_window);
    os::UnregisterWindowClass("d3d9-gl-window-test");
  }
  GlWindowDevice(const GlWindowDevice&) = delete;
  GlWindowDevice& operator=(const GlWindowDevice&) = delete;

  void ReleaseDevice() {
    if (m_device) m_device->Release();
    m_device = nullptr;
  }
  os::WindowHandle Window() const { return m_window; }
  IDirect3DDevice9* Device() const { return m_device; }

 private:
  os::WindowHandle m_window = nullptr;
  IDirect3D9* m_d3d = nullptr;
  IDirect3DDevice9* m_device = nullptr;
};

// The top half of the back buffer red, the bottom blue (filled in memory),
// then a green square drawn by GL in the middle; each frame reaches the
// window the right way up, stretched to twice the size.
TEST(GlWindow, PresentsThroughAWindowSurface) {
#if defined(__SANITIZE_ADDRESS__)
  // SDL and the X11, D-Bus and driver libraries keep process-lifetime allocations.
  __lsan::ScopedDisabler ignoreSystemLibraries;
#endif
  PLAYCORE_REQUIRE_GL();
  if (os::GetBackend() != os::Backend::Sdl) GTEST_SKIP() << "needs the SDL backend on a display";
  KeepGlWindowFrames(true);
  {
    GlWindowDevice t(64, 48, 32, 24);
    ASSERT_NE(t.Window(), nullptr);
    if (os::GetNativeWindow(t.Window()).kind != os::NativeWindowKind::X11) GTEST_SKIP() << "not an X11 window";
    IDirect3DDevice9* d = t.Device();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(DrawsWithGl(d));
    ASSERT_TRUE(GlPresentsToWindow(d));
    EXPECT_TRUE(os::IsWindowPresentationClaimed(t.Window())) << "the backend leaves the picture to the device";

    const RECT top{0, 0, 32, 12}, bottom{0, 12, 32, 24};
    d->Clear(1, reinterpret_cast<const D3DRECT*>(&top), D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    d->Clear(1, reinterpret_cast<const D3DRECT*>(&bottom), D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    int width = 0, height = 0;
    std::vector<std::uint32_t> frame = LastGlWindowFrame(d, &width, &height);
    ASSERT_EQ(width, 64);
    ASSERT_EQ(height, 48);
    EXPECT_EQ(frame[2 * 64 + 3] & 0xFFFFFFu, 0xFF0000u) << "the first row on top";
    EXPECT_EQ(frame[45 * 64 + 60] & 0xFFFFFFu, 0x0000FFu);
    EXPECT_EQ(GlSwapInterval(d), 1) << "interval one: vsync";

    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    const D3DCOLOR g = 0xFF00FF00u;
    const ScreenVertex square[] = {{7.5f, 5.5f, 0.5f, 1, g, 0, 0},   {23.5f, 5.5f, 0.5f, 1, g, 0, 0},
                                   {7.5f, 17.5f, 0.5f, 1, g, 0, 0},  {23.5f, 5.5f, 0.5f, 1, g, 0, 0},
                                   {23.5f, 17.5f, 0.5f, 1, g, 0, 0}, {7.5f, 17.5f, 0.5f, 1, g, 0, 0}};
    d->SetFVF(kScreenFvf);
    d->BeginScene();
    EXPECT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, square, sizeof(ScreenVertex)), D3D_OK);
    d->EndScene();
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    frame = LastGlWindowFrame(d, &width, &height);
    ASSERT_EQ(frame.size(), 64u * 48u);
    EXPECT_EQ(frame[24 * 64 + 32] & 0xFFFFFFu, 0x00FF00u) << "a frame GL drew goes up without a read-back";
    EXPECT_EQ(frame[2 * 64 + 3] & 0xFFFFFFu, 0xFF0000u);

    // A reset to another size (as a resize makes): the new back buffer fills the window.
    D3DPRESENT_PARAMETERS smaller{};
    smaller.BackBufferWidth = 16;
    smaller.BackBufferHeight = 12;
    smaller.BackBufferFormat = D3DFMT_X8R8G8B8;
    smaller.Windowed = 1;
    smaller.SwapEffect = D3DSWAPEFFECT_DISCARD;
    smaller.hDeviceWindow = t.Window();
    smaller.PresentationInterval = D3DPRESENT_INTERVAL_IMMEDIATE;
    ASSERT_EQ(d->Reset(&smaller), D3D_OK);
    d->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
    ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    frame = LastGlWindowFrame(d, &width, &height);
    ASSERT_EQ(frame.size(), 64u * 48u);
    EXPECT_EQ(frame[1 * 64 + 1] & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(frame[46 * 64 + 62] & 0xFFFFFFu, 0x00FF00u);
    EXPECT_EQ(GlSwapInterval(d), 0) << "interval immediate: no vsync";

    // Another window (an override) gets the pixels.
    os::WindowHandle other = os::CreateWindow("d3d9-gl-window-test", "other", 0, 0, 0, 32, 24);
    ASSERT_NE(other, nullptr);
    EXPECT_EQ(d->Present(nullptr, nullptr, other, nullptr), D3D_OK);
    std::vector<std::uint32_t> pixels(16 * 12);
    ASSERT_TRUE(os::CopyLastPresentedFrame(pixels.data(), 16, 12));
    EXPECT_EQ(pixels[6 * 16 + 8] & 0xFFFFFFu, 0x00FF00u);
    os::DestroyWindow(other);
    t.ReleaseDevice();
    EXPECT_FALSE(os::IsWindowPresentationClaimed(t.Window())) << "a released device gives the window back";
  }
  KeepGlWindowFrames(false);
}

// Without a window system (or a window OpenGL can present on) the device draws
// surfaceless and hands the window the pixels; a multithreaded device hands
// them over from the thread that draws, and each frame is still the one the
// window shows once Present has returned.
TEST(GlWindow, HeadlessFramesGoThroughTheWindowsPixels) {
  PLAYCORE_REQUIRE_GL();
  if (os::GetBackend() != os::Backend::Headless) GTEST_SKIP() << "needs the headless backend";
  for (const DWORD behaviour : {DWORD{D3DCREATE_HARDWARE_VERTEXPROCESSING},
                                DWORD{D3DCREATE_HARDWARE_VERTEXPROCESSING | D3DCREATE_MULTITHREADED}}) {
    GlWindowDevice t(24, 10, 24, 10, behaviour);
    IDirect3DDevice9* d = t.Device();
    ASSERT_NE(d, nullptr);
    ASSERT_TRUE(DrawsWithGl(d));
    EXPECT_FALSE(GlPresentsToWindow(d));
    EXPECT_FALSE(os::IsWindowPresentationClaimed(t.Window()));
    struct Vertex {
      float x, y, z, rhw;
      D3DCOLOR colour;
    };
    d->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE);
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    for (const D3DCOLOR colour : {0xFF405060u, 0xFF102030u, 0xFF708090u}) {
      // The clear and a drawn square in the middle, by GL.
      d->Clear(0, nullptr, D3DCLEAR_TARGET, colour, 1.0f, 0);
      const D3DCOLOR square = colour ^ 0x00FFFFFFu;
      const Vertex quad[] = {{9.5f, 2.5f, 0.5f, 1, square}, {15.5f, 2.5f, 0.5f, 1, square},
                             {9.5f, 7.5f, 0.5f, 1, square}, {15.5f, 7.5f, 0.5f, 1, square}};
      d->BeginScene();
      ASSERT_EQ(d->DrawPrimitiveUP(D3DPT_TRIANGLESTRIP, 2, quad, sizeof(Vertex)), D3D_OK);
      d->EndScene();
      ASSERT_EQ(d->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
      std::vector<std::uint32_t> frame(24 * 10);
      ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 24, 10));
      EXPECT_EQ(frame[1 * 24 + 2] & 0xFFFFFFu, colour & 0xFFFFFFu) << std::hex << colour << " " << behaviour;
      EXPECT_EQ(frame[5 * 24 + 12] & 0xFFFFFFu, square & 0xFFFFFFu) << std::hex << colour << " " << behaviour;
    }
  }
}

}  // namespace
}  // namespace d3d9::testing
