// The post-rendering chain on an 800 x 600 frame of the software device: the
// screen capture, the reduced copies, an 8-layer zoom blur and the HDR bright
// pass with their compositions, against the same frame without them (a clear
// and a full-screen picture). Each frame ends with a read of the frame
// buffer, so that both sides draw everything they queued. The counter
// post_over_plain is the ratio of the two times in one run.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "bench/ratio.h"
#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"
#include "platform/os/window.h"
#include "render/graphic.h"
#include "render/pbuffer.h"
#include "render/post_rendering_fx.h"
#include "render/render_pass.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

constexpr int kPostWidth = 800;
constexpr int kPostHeight = 600;
constexpr char kPostWindowClass[] = "PostRenderingBench";

os::LRESULT PostWindowProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

// A clock that stands still between frames, so every effect update sees the same step.
class PostClock : public CKClock {
 public:
  PostClock() {
    m_afStep[0] = 1.0f / 60.0f;
    m_u32Mode = kClockRunning;
  }
};

// Owns the window, the engine session and all the objects of one run. It is a local of the
// benchmark function, so it is built and torn down each time the library calls that function,
// outside the timed loop.
struct PostScene {
  os::WindowHandle m_Window = nullptr;
  bool m_bOk = false;
  CKGraphic* m_pGraphic = nullptr;
  CRenderer* m_pRenderer = nullptr;
  CKViewport m_Viewport;
  GfxRaster* m_pPicture = nullptr;
  CKPBuffer* m_pBuffer = nullptr;
  CPostRenderingFx* m_pFx = nullptr;
  CBlurData* m_pBlur = nullptr;
  CHDRData* m_pHdr = nullptr;
  PostClock m_Clock;

  PostScene() {
    // The last argument 0 keeps a value already set in the environment, so another platform or
    // device can be chosen from outside. Both are set before the engine and the window are
    // created.
    setenv("PLAYCORE_PLATFORM", "headless", 0);
    setenv("PLAYCORE_DEVICE", "software", 0);
    os::SetLogLevelForTest(os::LogLevel::Error);
    InitEngineOnce();
    os::RegisterWindowClass(kPostWindowClass, PostWindowProc);
    m_Window = os::CreateWindow(kPostWindowClass, "post", 0, 0, 0, kPostWidth, kPostHeight);
    void* window = m_Window;
    // The steps depend on each other and stop at the first failure. The engine then stays in the
    // state it had reached, and the destructor unwinds from there.
    m_bOk = m_Window != nullptr && GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver()) != 0 &&
            GfxEngineInit(nullptr, 0, 4096) != 0 && GfxEngineOpen(&window) != 0 && GfxEngineStart() != 0;
    // The objects below are not created after a failed start; the destructor tests m_bOk before it
    // touches them.
    if (!m_bOk) return;
    m_pGraphic = new CKGraphic();
    m_pGraphic->m_u32Options = kGraphicOptionStretchFilter;
    g_pYellowPages->m_pGraphic = m_pGraphic;
    m_pRenderer = new CRenderer();
    CreateRenderPasses(m_pRenderer->m_apPasses);
    m_pRenderer->m_pViewport = &m_Viewport;
    // Both cameras draw into this one pair of rasters, which the destructor therefore destroys
    // once, after the cameras.
    m_Viewport.m_pFrameRaster = GfxRasterCreate(kPostWidth, kPostHeight, 0, GfxRasterTypeCamera);
    m_Viewport.m_pDepthRaster = GfxRasterCreate(kPostWidth, kPostHeight, 0, GfxRasterTypeZBuffer);
    for (GfxCamera** camera : {&m_Viewport.m_pMainCamera, &m_Viewport.m_p2DCamera}) {
      *camera = GfxCameraCreate();
      (*camera)->m_pFrameBuffer = m_Viewport.m_pFrameRaster;
      (*camera)->m_pZBuffer = m_Viewport.m_pDepthRaster;
      GfxCameraSetNearClip(*camera, 0.5f);
      GfxCameraSetFarClip(*camera, 100.0f);
    }
    m_pPicture = GfxRasterCreate(256, 256, 0, GfxRasterTypeTexture | GfxRasterFormat8888);
    if (std::uint8_t* bits = GfxRasterLock(m_pPicture, 0, kGfxRasterLockWrite)) {
      for (int y = 0; y < 256; ++y) {
        for (int x = 0; x < 256; ++x) {
          // A checkerboard of 32-pixel squares in two opaque colours: x = 40, y = 10 gives 1 + 0,
          // which is odd and takes the first colour.
          const std::uint32_t pixel = ((x / 32 + y / 32) % 2) ? 0xFFF0E040u : 0xFF2050A0u;
          // Rows are stepped by the raster's stride, which may be larger than the 256 * 4 bytes of
          // pixels.
          std::memcpy(bits + y * m_pPicture->m_i32Stride + x * 4, &pixel, 4);
        }
      }
      GfxRasterUnlock(m_pPicture);
    }
    // The objects a level would load: the capture joins the pool, the effect
    // requests its targets; blur (8 layers, fixed centre) and HDR are on.
    m_pBuffer = new CKPBuffer();
    // Paired with ReleasePool in the destructor.
    CKPBuffer::AddPoolUser();
    m_pFx = new CPostRenderingFx();
    // The capture and the blur level are in place before AfterLoad, where the effect requests its
    // targets.
    m_pFx->m_pCapture = m_pBuffer;
    m_pFx->m_u32BlurLevel = 1;
    m_pFx->AfterLoad(kModeLevel);
    m_pBlur = new CBlurData();
    m_pBlur->m_u32BlendIndex = 1;
    m_pBlur->m_fAlpha = 0.8f;
    m_pBlur->m_fInset = 1.0f;
    m_pBlur->m_fInsetStep = 1.5f;
    m_pBlur->m_fLayerAlpha = 0.9f;
    m_pBlur->m_u8LayerCount = 8;
    m_pHdr = new CHDRData();
    m_pHdr->m_fAlpha = 0.75f;
    m_pHdr->m_u32BlendIndex = 2;
    m_pHdr->m_u8Mode = 1;
    m_pFx->SetBlur(m_pBlur);
    m_pFx->SetHdr(m_pHdr);
  }

  ~PostScene() {
    if (m_bOk) {
      // The pool goes first, then the effect, and only then the capture, blur and HDR objects it
      // points to.
      CKPBuffer::ReleasePool();
      DeleteRegisteredObject(m_pFx, kDeleteFree);
      DeleteRegisteredObject(m_pBuffer, kDeleteFree);
      DeleteRegisteredObject(m_pBlur, kDeleteFree);
      DeleteRegisteredObject(m_pHdr, kDeleteFree);
      GfxRasterDestroy(m_pPicture);
      for (GfxCamera* camera : {m_Viewport.m_pMainCamera, m_Viewport.m_p2DCamera}) GfxCameraDestroy(camera);
      GfxRasterDestroy(m_Viewport.m_pFrameRaster);
      GfxRasterDestroy(m_Viewport.m_pDepthRaster);
      // The viewport is a member of this scene, not the renderer's to keep, so the link is cut
      // before the renderer is deleted.
      m_pRenderer->m_pViewport = nullptr;
      delete m_pRenderer;
      g_pYellowPages->m_pGraphic = nullptr;
      delete m_pGraphic;
    }
    // The state is read again before each step, so a started engine passes through all three,
    // while one that failed in GfxEngineStart joins at the close. The driver and the window are
    // let go only after that.
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
    GfxEngineSetDeviceDriver(nullptr);
    if (m_Window) os::DestroyWindow(m_Window);
    os::UnregisterWindowClass(kPostWindowClass);
  }

  // The plain frame: a clear and the picture over the whole frame buffer.
  void PlainFrame() {
    GfxCamera* main = m_Viewport.m_pMainCamera;
    static constexpr std::uint8_t kClear[4] = {0, 0, 0, 255};
    GfxCameraClear(main, kClear, kGfxCameraClearImage | kGfxCameraClearZ);
    // The raster calls draw into the raster on top of the context stack; the pop restores the
    // previous target.
    GfxRasterPushContext(main->m_pFrameBuffer);
    GfxRect whole{0, 0, kPostWidth, kPostHeight};
    GfxRasterRenderScaled(m_pPicture, &whole);
    GfxRasterPopContext();
  }

  // Ends the frame for both sides. An open scene is closed and the driver's flag cleared to match,
  // then the frame buffer is locked for reading, which makes the queued drawing part of the
  // measured time.
  void Finish() {
    GfxD3D9Driver* driver = GfxD3D9GetDriver();
    if (driver->m_i32InScene) driver->m_pDevice->EndScene();
    driver->m_i32InScene = 0;
    GfxRaster* frame = m_Viewport.m_pMainCamera->m_pFrameBuffer;
    if (const std::uint8_t* bits = GfxRasterLock(frame, 0, kGfxRasterLockRead)) {
      benchmark::DoNotOptimize(bits[0]);
      GfxRasterUnlock(frame);
    }
  }

  // The plain frame, then the late pass the renderer draws with the chain.
  void PostFrame() {
    PlainFrame();
    AdvanceRenderFrameStamp();
    CRenderPass** passes = m_pRenderer->GetPasses();
    // The update has to come before the draw, as it is given the passes the effect queues its work
    // in.
    m_pFx->Update(passes, &m_Clock, m_Viewport.m_pMainCamera, 0, 0.0f);
    if (GfxCameraBeginUpdate(m_Viewport.m_pMainCamera) != nullptr) {
      passes[kLateRenderPass]->Draw(&m_Clock);
      GfxCameraEndUpdate(m_Viewport.m_pMainCamera);
    } else {
      // When the camera cannot begin, the queued work is dropped, so that it does not pile up into
      // the next frame.
      passes[kLateRenderPass]->Clear();
    }
    Finish();
  }
};

void BM_PostRenderingChain(benchmark::State& state) {
  PostScene scene;
  if (!scene.m_bOk) {
    state.SkipWithError("the engine did not start on the software device");
    return;
  }
  // Each iteration makes 4 measured frames. PostFrame calls Finish itself, whereas PlainFrame does
  // not, so the floor calls it explicitly to pay for the same read.
  SetRatioCounter(state, "post_over_plain", 4, [&] { scene.PostFrame(); },
                  [&] {
                    scene.PlainFrame();
                    scene.Finish();
                  });
}
BENCHMARK(BM_PostRenderingChain)->Unit(benchmark::kMillisecond);

}  // namespace
