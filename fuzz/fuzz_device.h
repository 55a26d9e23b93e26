#pragma once
// The graphics engine on the Direct3D 9 device over a hidden window of the headless
// platform (software device unless told otherwise), for the fuzz targets whose
// readers make device objects.

#include <cstdlib>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/os/log.h"
#include "platform/os/window.h"

inline os::LRESULT FuzzQuietProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam,
                                 os::LPARAM lparam) {
  return os::DefWindowProc(window, message, wparam, lparam);
}

// False when the window or the engine did not start.
inline bool StartFuzzDevice(const char* name, int width, int height) {
  setenv("PLAYCORE_PLATFORM", "headless", 0);
  setenv("PLAYCORE_DEVICE", "software", 0);
  os::SetLogLevelForTest(os::LogLevel::Error);
  os::RegisterWindowClass(name, FuzzQuietProc);
  void* window = os::CreateWindow(name, name, 0, 0, 0, width, height);
  return window != nullptr && GfxEngineSetDeviceDriver(GfxD3D9DeviceDriver()) != 0 &&
         GfxEngineInit(nullptr, 0, 4096) != 0 && GfxWorldPluginAttach() != 0 && GfxEngineOpen(&window) != 0 &&
         GfxEngineStart() != 0;
}
