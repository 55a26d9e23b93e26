#pragma once
// Screen-capture and post-rendering tests: the engine on a drawing device
// (software, or the OpenGL device where a context exists), a window of the
// test's size, a renderer whose viewport holds a main camera and a 2D camera
// over the window's rasters, and a graphics manager whose options word the
// test sets.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/runtime/clock.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/viewport.h"
#include "tests/gfx/d3d9/driver_fixture.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"

struct GfxCamera;
struct GfxRaster;
struct GfxTexture;

namespace posttest {

class TestClock : public CKClock {
 public:
  void Set(float time, float step) {
    m_afTotal[0] = time;
    m_afStep[0] = step;
    m_u32Mode = kClockRunning;
  }
};

// References by list index; the one texture by its name.
class Refs : public playcore_test::ListRefs {
 public:
  GfxTexture* ResolveTextureRef(const char* name, bool keep) override;
  GfxTexture* m_pTexture = nullptr;
  const char* m_pszTextureName = "screen";
};

class PostTest : public d3d9test::DriverTest {
 protected:
  void SetUp() override;
  void TearDown() override;

  // Starts the engine on the device with a window of the size; false when
  // the device is not available here (the GL device without a context).
  bool Start(int width, int height, bool gl = false);
  // A raster of the size filled by the function of (x, y) -> 0xAARRGGBB.
  GfxRaster* Picture(int width, int height, std::uint32_t (*fill)(int x, int y, int w, int h));
  // The camera's frame buffer after its update ended.
  std::vector<std::uint32_t> ReadRaster(GfxRaster* raster);
  // Draws the picture over the main camera's frame buffer, as a 3D scene would.
  void DrawScene(GfxRaster* picture);

  // Reads the record into the object (level mode) through the references.
  std::int32_t LoadRecord(CKObject* object, const kwn::Bytes& record);

  GfxCamera* Main() const { return m_Viewport.m_pMainCamera; }
  GfxCamera* Overlay() const { return m_Viewport.m_p2DCamera; }

  CRenderer* m_pRenderer = nullptr;
  CKViewport m_Viewport;
  CKGraphic* m_pGraphic = nullptr;
  TestClock m_Clock;
  Refs m_Refs;
  int m_iWidth = 0;
  int m_iHeight = 0;
  std::vector<GfxRaster*> m_Rasters;
};

}  // namespace posttest
