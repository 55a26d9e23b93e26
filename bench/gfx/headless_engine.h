#pragma once
// The Gfx engine started on the Direct3D 9 driver over a headless window, for
// the life of one benchmark, with an optional camera whose rasters carry no
// storage of their own: the device validates the draws but fills no pixels.
// Declared before the scene's own members, it outlives them.

#include <cstdint>
#include <cstdlib>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/raster.h"
#include "platform/os/window.h"

namespace benchgfx {

inline std::int32_t StoragelessRasterCreate(void* out, void*, std::int32_t flags) {
  static_cast<GfxRaster*>(out)->m_u8Type = static_cast<std::uint8_t>(flags & 0x7);
  return 1;
}
inline std::int32_t StoragelessRasterDestroy(void*, void*, std::int32_t) { return 1; }
inline os::LRESULT HeadlessWindowProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam,
                                      os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

class HeadlessEngine {
 public:
  // `attach` (the plugins) runs between the engine's init and open.
  HeadlessEngine(const char* windowClass, int width, int height, std::int32_t arenaBytes, bool (*attach)() = nullptr)
      : m_pWindowClass(windowClass), m_i32Width(width), m_i32Height(height) {
    setenv("PLAYCORE_PLATFORM", "headless", 1);
    os::RegisterWindowClass(windowClass, HeadlessWindowProc);
    m_Window = os::CreateWindow(windowClass, "bench", 0, 0, 0, width, height);
    GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver());
    void* window = m_Window;
    m_bOk = GfxEngineInit(nullptr, 0, arenaBytes) && (attach == nullptr || attach()) && GfxEngineOpen(&window) &&
            GfxEngineStart();
  }
  ~HeadlessEngine() {
    if (m_pCamera != nullptr) {
      if (m_pCamera->m_pFrameBuffer != nullptr) GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
      if (m_pCamera->m_pZBuffer != nullptr) GfxRasterDestroy(m_pCamera->m_pZBuffer);
      GfxCameraDestroy(m_pCamera);
    }
    if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
    if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
    if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
    GfxEngineSetDeviceDriver(nullptr);
    os::DestroyWindow(m_Window);
    os::UnregisterWindowClass(m_pWindowClass);
  }
  HeadlessEngine(const HeadlessEngine&) = delete;
  HeadlessEngine& operator=(const HeadlessEngine&) = delete;

  bool Ok() const { return m_bOk; }
  os::WindowHandle Window() const { return m_Window; }

  // A camera over the whole window whose rasters carry no storage (drivers
  // without raster functions get storage-less ones); made on the first call,
  // null when the engine did not start or a raster could not be made.
  GfxCamera* Camera() {
    if (!m_bOk) return nullptr;
    if (m_pCamera == nullptr) {
      GfxStandardFunction* table = GfxEngineGetGlobals()->m_apfnStandardFunctions;
      if (table[kGfxStdRasterCreate] == GfxD3D9StandardFunctionDefault) table[kGfxStdRasterCreate] = StoragelessRasterCreate;
      if (table[kGfxStdRasterDestroy] == GfxD3D9StandardFunctionDefault) {
        table[kGfxStdRasterDestroy] = StoragelessRasterDestroy;
      }
      m_pCamera = GfxCameraCreate();
      m_pCamera->m_pFrameBuffer = GfxRasterCreate(m_i32Width, m_i32Height, 0, GfxRasterTypeCamera);
      m_pCamera->m_pZBuffer = GfxRasterCreate(m_i32Width, m_i32Height, 0, GfxRasterTypeZBuffer);
    }
    return m_pCamera->m_pFrameBuffer != nullptr && m_pCamera->m_pZBuffer != nullptr ? m_pCamera : nullptr;
  }

 private:
  const char* m_pWindowClass;
  std::int32_t m_i32Width;
  std::int32_t m_i32Height;
  os::WindowHandle m_Window = nullptr;
  bool m_bOk = false;
  GfxCamera* m_pCamera = nullptr;
};

}  // namespace benchgfx
