#pragma once
// Set-up of the immediate-mode, buffer and camera-frame tests: the engine
// started on the Direct3D 9 driver (recording device, or the software device
// for pictures) and a camera whose frame-buffer and z-buffer rasters cover
// the window.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/gfx/d3d9/driver_fixture.h"

struct GfxCamera;
struct GfxIm2DVertex;

namespace d3d9test {

class ImmediateTest : public DriverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the engine; the software device when software is set. The window
  // is width x height.
  bool StartOn(bool software, int width, int height);
  // Rasters of the window's size on a new camera (destroyed at tear-down).
  GfxCamera* MakeCamera();
  // The back buffer as X8R8G8B8 pixels.
  std::vector<std::uint32_t> ReadBackBuffer(int* width, int* height);
  // Takes the device out of hardware transform and lighting and opens 2D
  // immediate mode and the buffer managers again, so that 2D vertices go
  // through the driver's own buffer.
  void UseOwnVertexBuffer();

  GfxCamera* m_pCamera = nullptr;
};

GfxIm2DVertex ScreenVertex(float x, float y, std::uint32_t colour);


}  // namespace d3d9test
