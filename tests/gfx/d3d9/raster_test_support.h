#pragma once
// Raster, reset and blit test set-up: the driver fixture with a window large
// enough for camera rasters, and small helpers around the engine's rasters.

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "platform/d3d9/d3d9.h"
#include "tests/gfx/d3d9/driver_fixture.h"

namespace d3d9test {

class RasterDriverTest : public DriverTest {
 protected:
  // Window (client) size of the fixture.
  virtual int WindowWidth() const { return 800; }
  virtual int WindowHeight() const { return 600; }

  void SetUp() override {
    DriverTest::SetUp();
    if (HasFatalFailure()) return;
    os::DestroyWindow(m_Window);
    m_Window = os::CreateWindow(m_ClassName.c_str(), "raster test", 0, 0, 0, WindowWidth(), WindowHeight());
    ASSERT_NE(m_Window, nullptr);
    GfxError drained{};
    GfxErrorGet(&drained);
  }

  void TearDown() override {
    for (auto it = m_Rasters.rbegin(); it != m_Rasters.rend(); ++it) GfxRasterDestroy(*it);
    m_Rasters.clear();
    DriverTest::TearDown();
  }

  // Created through the engine; destroyed at tear-down unless Destroy ran.
  GfxRaster* Make(std::int32_t width, std::int32_t height, std::int32_t word) {
    GfxRaster* raster = GfxRasterCreate(width, height, 0, word);
    if (raster) m_Rasters.push_back(raster);
    return raster;
  }
  void Destroy(GfxRaster* raster) {
    for (auto it = m_Rasters.begin(); it != m_Rasters.end(); ++it) {
      if (*it == raster) {
        m_Rasters.erase(it);
        break;
      }
    }
    GfxRasterDestroy(raster);
  }
  // A sub-raster of parent at (x, y) of the given size, as the engine makes one.
  GfxRaster* Sub(GfxRaster* parent, std::int32_t x, std::int32_t y, std::int32_t width, std::int32_t height) {
    GfxRaster* sub = Make(0, 0, (parent->m_u8Type & 7) | GfxRasterDontAllocate);
    if (sub == nullptr) return nullptr;
    sub->m_pParent = parent;
    sub->m_i16OffsetX = static_cast<std::int16_t>(x);
    sub->m_i16OffsetY = static_cast<std::int16_t>(y);
    sub->m_i32Width = width;
    sub->m_i32Height = height;
    GfxEngineStandardCall(kGfxStdRasterSubRaster, sub, parent, 0);
    return sub;
  }

  static GfxD3D9RasterExtension* Ext(GfxRaster* raster) { return GfxD3D9GetRasterExtension(raster); }
  static std::int32_t TakeError() {
    GfxError error{};
    GfxErrorGet(&error);
    return error.m_i32Code;
  }
  static d3d9::IDirect3DDevice9* Device() { return GfxD3D9GetDriver()->m_pDevice; }
  static std::size_t IndexOf(const std::vector<std::string>& log, const std::string& prefix, std::size_t from = 0) {
    for (std::size_t i = from; i < log.size(); ++i)
      if (log[i].rfind(prefix, 0) == 0) return i;
    return log.size();
  }

  std::vector<GfxRaster*> m_Rasters;
};

}  // namespace d3d9test
