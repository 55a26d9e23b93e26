#pragma once
// Screen-effect tests: the engine on the software Direct3D 9 device (so the
// pictures can be compared), a renderer made by its own Init (viewport with
// rasters and cameras, passes, managers), the graphics object of the
// directory with the render-target option on, a frame clock the test sets,
// and a recorder of the 2D primitives drawn.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/runtime/clock.h"
#include "gfx/core/im2d.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "tests/gfx/d3d9/driver_fixture.h"
#include "tests/support/kwn_writer.h"

struct GfxTexture;

namespace fxscreen {

inline constexpr int kScreenWidth = 128;
inline constexpr int kScreenHeight = 96;

// A frame record whose steps and mode the test sets (scaled channel 0,
// unscaled channel 1).
class TestClock : public CKClock {
 public:
  void Set(float scaledStep, float unscaledStep, std::uint32_t mode = kClockRunning) {
    m_afStep[0] = scaledStep;
    m_afStep[1] = unscaledStep;
    m_u32Mode = mode;
  }
};

// One indexed 2D primitive as the device was asked to draw it.
struct Primitive {
  std::int32_t m_i32Type;
  std::vector<GfxIm2DVertex> m_Vertices;
  std::vector<std::uint16_t> m_Indices;
};

class ScreenFxTest : public d3d9test::DriverTest {
 protected:
  bool AttachPlugins() override;
  void SetUp() override;
  void TearDown() override;

  // Reads a record into the object (no references resolved but textures by
  // name from the test's dictionary); answers Load's answer.
  std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record);
  // A 32-bit texture of the size whose pixels are pixel(x, y) (A8R8G8B8),
  // named and found by that name.
  template <class Pixel>
  GfxTexture* MakeTexture(const char* name, int width, int height, Pixel pixel) {
    std::vector<std::uint32_t> pixels;
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) pixels.push_back(pixel(x, y));
    return MakeTexture(name, width, height, pixels);
  }
  GfxTexture* MakeTexture(const char* name, int width, int height, const std::vector<std::uint32_t>& pixels);
  // Clears the main camera's frame buffer to the colour inside its update.
  void ClearScreen(std::uint32_t argb);
  // Runs the object's Draw inside the main camera's update, recording the
  // 2D primitives; answers them.
  std::vector<Primitive> DrawRecorded(CKRenderable* renderable);
  // One whole frame of the renderer with the renderable registered.
  void RenderFrameWith(CKRenderable* renderable);
  std::vector<std::uint32_t> ReadScreen();
  // Stands the main camera at the point looking down +z.
  void CameraAt(float x, float y, float z);

  CRenderer* m_pRenderer = nullptr;
  CKGraphic* m_pGraphic = nullptr;
  CKAppParams m_Params;
  TestClock m_Clock;
  std::vector<GfxTexture*> m_Textures;
};

}  // namespace fxscreen
