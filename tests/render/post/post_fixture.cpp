/*
 * Builds and takes down the small rendering world the post-rendering tests run in, and moves
 * pictures in and out of it. SetUp prepares the engine only; a test must call Start before it
 * draws, because the device, window, renderer, viewport and graphics manager are made there.
 * Picture makes a source raster, DrawScene puts it in the main camera's frame buffer, and
 * ReadRaster brings the result back as pixels. TearDown undoes all of this and also copes with a
 * test that never started, since it checks each pointer first.
 */
#include "tests/render/post/post_fixture.h"

#include <cstring>

#include "core/objects/app_shell.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/pbuffer.h"
#include "render/render_pass.h"
#include "tests/support/gl_required.h"

namespace posttest {

// Knows a single texture by a single name; another name, or no texture set, gives null. With keep
// the caller receives a reference of its own and has to release it.
GfxTexture* Refs::ResolveTextureRef(const char* name, bool keep) {
  if (m_pTexture == nullptr || std::strcmp(name, m_pszTextureName) != 0) return nullptr;
  if (keep) GfxTextureAddRef(m_pTexture);
  return m_pTexture;
}

std::int32_t PostTest::LoadRecord(CKObject* object, const kwn::Bytes& record) {
  // The block borrows memory it can write to, so it gets a copy of the record; the copy has to
  // outlive the stream, which is closed before it goes.
  kwn::Bytes data = record;
  CKMemoryBlock block;
  block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(&m_Refs, nullptr);
  // The object's own result is passed on, so a test can expect 1 for a good record and 0 for one
  // cut short.
  const std::int32_t result = object->Load(&stream, kModeLevel);
  stream.Close();
  return result;
}

void PostTest::SetUp() {
  InitEngineOnce();
  DriverTest::SetUp();
}

void PostTest::TearDown() {
  // The pool is process-wide: every test leaves it empty.
  while (CKPBuffer::GetPoolUsers() > 0) CKPBuffer::ReleasePool();
  // Newest first, and before the base fixture's teardown at the end.
  for (auto it = m_Rasters.rbegin(); it != m_Rasters.rend(); ++it) GfxRasterDestroy(*it);
  m_Rasters.clear();
  // Both cameras point at the same frame and depth rasters, so the cameras go first and the
  // rasters are destroyed once, after them.
  for (GfxCamera* camera : {m_Viewport.m_pMainCamera, m_Viewport.m_p2DCamera}) {
    if (camera != nullptr) GfxCameraDestroy(camera);
  }
  m_Viewport.m_pMainCamera = m_Viewport.m_p2DCamera = nullptr;
  if (m_Viewport.m_pFrameRaster) GfxRasterDestroy(m_Viewport.m_pFrameRaster);
  if (m_Viewport.m_pDepthRaster) GfxRasterDestroy(m_Viewport.m_pDepthRaster);
  m_Viewport.m_pFrameRaster = m_Viewport.m_pDepthRaster = nullptr;
  if (m_pRenderer != nullptr) {
    // The viewport is a member of the fixture, so the renderer is detached from it before it is
    // deleted.
    m_pRenderer->m_pViewport = nullptr;
    delete m_pRenderer;
    m_pRenderer = nullptr;
  }
  if (g_pYellowPages != nullptr) g_pYellowPages->m_pGraphic = nullptr;
  if (m_pGraphic != nullptr) {
    // Start built this object with placement new in memory from AllocMemory, so it needs an
    // explicit destructor call and FreeMemory; delete would not match.
    m_pGraphic->~CKGraphic();
    FreeMemory(m_pGraphic);
    m_pGraphic = nullptr;
  }
  DriverTest::TearDown();
  // The backend choice outlasts the test, so a run on OpenGL must not leave it behind for the next
  // one.
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
}

bool PostTest::Start(int width, int height, bool gl) {
  // Checked before anything is changed, so a test that skips here leaves TearDown nothing of
  // Start's to undo.
  if (gl && !playcore_test::GlAvailableOrReported()) return false;
  m_iWidth = width;
  m_iHeight = height;
  // The window that is already there is replaced by one of the test's size, under the same handle
  // member.
  os::DestroyWindow(m_Window);
  m_Window = os::CreateWindow(m_ClassName.c_str(), "post-rendering", 0, 0, 0, width, height);
  GfxD3D9SetFactoryFunction(nullptr);
  // The backend has to be chosen before StartEngine, which brings up the device.
  d3d9::SetDeviceBackend(gl ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  EXPECT_TRUE(StartEngine());
  m_pGraphic = static_cast<CKGraphic*>(AllocMemory(sizeof(CKGraphic)));
  new (m_pGraphic) CKGraphic();
  // The capture depends on this option; a test that clears the word gets no screen copy.
  m_pGraphic->m_u32Options = kGraphicOptionStretchFilter;
  g_pYellowPages->m_pGraphic = m_pGraphic;
  m_pRenderer = new CRenderer();
  EXPECT_TRUE(CreateRenderPasses(m_pRenderer->m_apPasses));
  m_pRenderer->m_pViewport = &m_Viewport;
  m_Viewport.m_pFrameRaster = GfxRasterCreate(width, height, 0, GfxRasterTypeCamera);
  m_Viewport.m_pDepthRaster = GfxRasterCreate(width, height, 0, GfxRasterTypeZBuffer);
  for (GfxCamera** camera : {&m_Viewport.m_pMainCamera, &m_Viewport.m_p2DCamera}) {
    *camera = GfxCameraCreate();
    (*camera)->m_pFrameBuffer = m_Viewport.m_pFrameRaster;
    (*camera)->m_pZBuffer = m_Viewport.m_pDepthRaster;
    GfxCameraSetNearClip(*camera, 0.5f);
    GfxCameraSetFarClip(*camera, 100.0f);
  }
  // Each test starts counting frames from the same stamp.
  SetRenderFrameStampForTest(1);
  return m_Viewport.m_pFrameRaster != nullptr && m_Viewport.m_pDepthRaster != nullptr;
}

GfxRaster* PostTest::Picture(int width, int height, std::uint32_t (*fill)(int x, int y, int w, int h)) {
  GfxRaster* raster = GfxRasterCreate(width, height, 0, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr) return nullptr;
  // Recorded before the lock, so that TearDown destroys the raster even when the lock fails and
  // null is returned.
  m_Rasters.push_back(raster);
  std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  if (bits == nullptr) return nullptr;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const std::uint32_t pixel = fill(x, y, width, height);
      // Rows are found by the stride in bytes, which may be larger than width * 4.
      std::memcpy(bits + y * raster->m_i32Stride + x * 4, &pixel, 4);
    }
  }
  GfxRasterUnlock(raster);
  return raster;
}

std::vector<std::uint32_t> PostTest::ReadRaster(GfxRaster* raster) {
  GfxD3D9Driver* driver = GfxD3D9GetDriver();
  if (driver->m_i32InScene) driver->m_pDevice->EndScene();
  // EndScene was called on the device directly, past the driver, so the driver's own flag has to
  // be cleared by hand.
  driver->m_i32InScene = 0;
  std::vector<std::uint32_t> pixels;
  const std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  if (bits == nullptr) return pixels;
  // The result is packed without row padding, so pixel (x, y) is at y * width + x. A failed lock
  // returns an empty vector instead.
  pixels.resize(static_cast<std::size_t>(raster->m_i32Width) * raster->m_i32Height);
  for (int y = 0; y < raster->m_i32Height; ++y)
    std::memcpy(&pixels[static_cast<std::size_t>(y) * raster->m_i32Width], bits + y * raster->m_i32Stride,
                static_cast<std::size_t>(raster->m_i32Width) * 4);
  GfxRasterUnlock(raster);
  return pixels;
}

void PostTest::DrawScene(GfxRaster* picture) {
  GfxRasterPushContext(Main()->m_pFrameBuffer);
  GfxRect whole{0, 0, m_iWidth, m_iHeight};
  GfxRasterRenderScaled(picture, &whole);
  GfxRasterPopContext();
}

}  // namespace posttest
