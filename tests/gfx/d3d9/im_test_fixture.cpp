/*
 * Prepares the engine, window and camera for the immediate mode tests. StartOn picks the device
 * and window size, starts the engine and fills in raster functions that are still defaults;
 * MakeCamera needs those to build its rasters, so it comes second. TearDown frees the camera while
 * the engine is still running.
 */
#include "tests/gfx/d3d9/im_test_fixture.h"

#include <cstdlib>
#include <cstring>

#include "gfx/core/camera.h"
#include "gfx/core/d3d9/buffer.h"
#include "gfx/core/d3d9/im2d.h"
#include "gfx/core/engine.h"
#include "gfx/core/im2d.h"
#include "gfx/core/raster.h"
#include "tests/support/golden.h"

using namespace d3d9;

namespace d3d9test {
namespace {

// Raster create and destroy for drivers whose raster functions have not
// been installed: camera and z-buffer rasters need no storage of their own.
std::int32_t ImFixtureRasterCreate(void* out, void*, std::int32_t flags) {
  auto* raster = static_cast<GfxRaster*>(out);
  // The flags word is split by bits: 0x583 gives type 3, flags 0x80 and format 5.
  raster->m_u8Type = static_cast<std::uint8_t>(flags & 0x7);
  raster->m_u8Flags = static_cast<std::uint8_t>(flags & 0xF8);
  raster->m_u8Format = static_cast<std::uint8_t>(flags >> 8);
  raster->m_i32SavedWidth = raster->m_i32Width;
  raster->m_i32SavedHeight = raster->m_i32Height;
  return 1;
}

std::int32_t ImFixtureRasterDestroy(void*, void*, std::int32_t) { return 1; }

void InstallRasterStandIns() {
  GfxStandardFunction* table = GfxEngineGetGlobals()->m_apfnStandardFunctions;
  // Only slots still holding the default are replaced, so raster functions the driver has
  // installed stay in use.
  if (table[kGfxStdRasterCreate] == GfxD3D9StandardFunctionDefault) table[kGfxStdRasterCreate] = ImFixtureRasterCreate;
  if (table[kGfxStdRasterDestroy] == GfxD3D9StandardFunctionDefault)
    table[kGfxStdRasterDestroy] = ImFixtureRasterDestroy;
}

}  // namespace

void ImmediateTest::SetUp() { DriverTest::SetUp(); }

void ImmediateTest::TearDown() {
  if (m_pCamera && GfxEngineGetState() == kGfxEngineStateStarted) {
    // The rasters go first, while the camera still holds their pointers.
    if (m_pCamera->m_pFrameBuffer) GfxRasterDestroy(m_pCamera->m_pFrameBuffer);
    if (m_pCamera->m_pZBuffer) GfxRasterDestroy(m_pCamera->m_pZBuffer);
    GfxCameraDestroy(m_pCamera);
  }
  m_pCamera = nullptr;
  DriverTest::TearDown();
}

bool ImmediateTest::StartOn(bool software, int width, int height) {
  // Null takes the scripted factory out, which must happen before the engine opens.
  if (software) GfxD3D9SetFactoryFunction(nullptr);
  // SetUp made a 64x32 window; another size needs a new one before the engine is opened on it.
  if (width != 64 || height != 32) {
    os::DestroyWindow(m_Window);
    m_Window = os::CreateWindow(m_ClassName.c_str(), "immediate", 0, 0, 0, width, height);
  }
  if (!StartEngine()) return false;
  InstallRasterStandIns();
  return true;
}

GfxCamera* ImmediateTest::MakeCamera() {
  os::Rect client{};
  os::GetClientRect(m_Window, &client);
  m_pCamera = GfxCameraCreate();
  if (m_pCamera == nullptr) return nullptr;
  m_pCamera->m_pFrameBuffer = GfxRasterCreate(client.right, client.bottom, 0, GfxRasterTypeCamera);
  m_pCamera->m_pZBuffer = GfxRasterCreate(client.right, client.bottom, 0, GfxRasterTypeZBuffer);
  // If a raster is missing the caller gets null, but m_pCamera stays set so that TearDown frees
  // what was made.
  return m_pCamera->m_pFrameBuffer && m_pCamera->m_pZBuffer ? m_pCamera : nullptr;
}

std::vector<std::uint32_t> ImmediateTest::ReadBackBuffer(int* width, int* height) {
  return playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, width, height);
}

void ImmediateTest::UseOwnVertexBuffer() {
  // Changes the driver's copy of the capabilities, then reopens the buffer managers and the 2D
  // code so that they choose again without hardware transform.
  GfxD3D9GetDriver()->m_Caps.DevCaps &= ~D3DDEVCAPS_HWTRANSFORMANDLIGHT;
  GfxD3D9BufferManagersOpen();
  GfxD3D9Im2DClose();
  GfxD3D9Im2DOpen();
}

GfxIm2DVertex ScreenVertex(float x, float y, std::uint32_t colour) { return {x, y, 0.5f, 1.0f, colour, 0.0f, 0.0f}; }

}  // namespace d3d9test
