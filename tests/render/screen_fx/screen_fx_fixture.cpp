/*
 * Builds a small engine and renderer around each test, loads objects from records in memory and
 * captures what they draw. MakeTexture enters a texture both in the fixture's owning list and in a
 * file-wide name table, and LoadRecord resolves names through that table, so a texture must exist
 * before a record that names it is loaded. DrawRecorded swaps the device's 2D draw function for
 * one that copies each primitive and passes it on, so ReadScreen can still read the resulting
 * picture. The table and the recorder are file-wide state, which SetUp, TearDown and DrawRecorded
 * reset.
 */
#include "tests/render/screen_fx/screen_fx_fixture.h"

#include <cstring>
#include <map>
#include <string>

#include "core/math/math.h"
#include "core/objects/object.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/window.h"
#include "render/render_classes.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "tests/support/golden.h"
#include "tests/support/list_refs.h"

namespace fxscreen {
namespace {

// Textures by name from the test's own list.
class TextureRefs : public playcore_test::ListRefs {
 public:
  // An unknown name gives null. A reference is added just when the caller means to keep the
  // texture, so that its later release balances.
  GfxTexture* ResolveTextureRef(const char* name, bool keep) override {
    const auto found = m_Textures.find(name);
    if (found == m_Textures.end()) return nullptr;
    if (keep) GfxTextureAddRef(found->second);
    return found->second;
  }
  // These pointers hold no reference of their own; the fixture's list owns the textures.
  std::map<std::string, GfxTexture*> m_Textures;
};
TextureRefs g_Refs;

// Points at DrawRecorded's local list during that call and is null otherwise.
std::vector<Primitive>* g_pRecorded = nullptr;
GfxIm2DRenderIndexedPrimitiveFunction g_pfnForward = nullptr;

// Copies the vertices and indices, so the list stays valid after the caller reuses or frees its
// arrays. Without a forward function it answers 1, as if the draw had succeeded.
std::int32_t RecordIndexed(std::int32_t type, GfxIm2DVertex* vertices, std::int32_t vertexCount,
                           std::uint16_t* indices, std::int32_t indexCount) {
  if (g_pRecorded != nullptr)
    g_pRecorded->push_back({type, std::vector<GfxIm2DVertex>(vertices, vertices + vertexCount),
                            std::vector<std::uint16_t>(indices, indices + indexCount)});
  return g_pfnForward != nullptr ? g_pfnForward(type, vertices, vertexCount, indices, indexCount) : 1;
}

}  // namespace

bool ScreenFxTest::AttachPlugins() { return GfxWorldPluginAttach() != 0; }

void ScreenFxTest::SetUp() {
  InitEngineOnce();
  // The renderer makes its camera node and managers through the registry.
  static const bool registered = [] {
    RegisterRenderClasses();
    return true;
  }();
  (void)registered;
  DriverTest::SetUp();
  // The software device (the pictures' reference), so that the frame can be
  // read back and compared.
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  GfxD3D9SetFactoryFunction(nullptr);
  // The window is replaced before the engine starts, so that the device is made for one of 128 by
  // 96, the size that the pictures and the expected positions assume.
  os::DestroyWindow(m_Window);
  m_Window = os::CreateWindow(m_ClassName.c_str(), "screen effects", 0, 0, 0, kScreenWidth, kScreenHeight);
  ASSERT_NE(m_Window, nullptr);
  ASSERT_TRUE(StartEngine());
  m_Params = CKAppParams();
  m_Params.m_i32Width = kScreenWidth;
  m_Params.m_i32Height = kScreenHeight;
  m_pRenderer = new CRenderer();
  ASSERT_EQ(m_pRenderer->Init(&m_Params), 1);
  ASSERT_TRUE(m_pRenderer->GetViewport()->HasRasters());
  m_pGraphic = new CKGraphic();
  m_pGraphic->m_u32Options = kGraphicOptionStretchFilter;
  g_pYellowPages->m_pGraphic = m_pGraphic;
  // Needs the renderer's viewport, so it comes after Init.
  CameraAt(0.0f, 0.0f, 0.0f);
  m_Clock.Set(0.0f, 0.0f);
  g_Refs.m_Textures.clear();
}

void ScreenFxTest::TearDown() {
  // The directory lets go of the graphics object before it is deleted, so no dangling pointer
  // stays there.
  g_pYellowPages->m_pGraphic = nullptr;
  delete m_pGraphic;
  m_pGraphic = nullptr;
  // An assertion in SetUp can end it before the renderer is made, and TearDown still runs.
  if (m_pRenderer != nullptr) {
    m_pRenderer->Shutdown();
    delete m_pRenderer;
  }
  m_pRenderer = nullptr;
  for (GfxTexture* texture : m_Textures) GfxTextureRelease(texture);
  m_Textures.clear();
  g_Refs.m_Textures.clear();
  DriverTest::TearDown();
}

std::int32_t ScreenFxTest::LoadRecord(CKObject* object, const kwn::Bytes& record) {
  // The block borrows this memory instead of owning it, so the copy has to live until the stream
  // is closed.
  kwn::Bytes data = record;
  CKMemoryBlock block;
  block.Borrow(data.data(), static_cast<std::int32_t>(data.size()));
  CKMemoryStream stream;
  EXPECT_TRUE(stream.Open(&block, 0, 0));
  stream.SetReferenceHooks(&g_Refs, nullptr);
  const std::int32_t result = object->Load(&stream, kModeLevel);
  stream.Close();
  return result;
}

GfxTexture* ScreenFxTest::MakeTexture(const char* name, int width, int height,
                                      const std::vector<std::uint32_t>& pixels) {
  GfxRaster* raster = GfxRasterCreate(width, height, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  EXPECT_NE(raster, nullptr);
  if (raster == nullptr) return nullptr;
  std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  EXPECT_NE(bits, nullptr);
  if (bits != nullptr) {
    // Copied row by row because the raster's stride may be wider than the width times 4 bytes.
    for (int y = 0; y < height; ++y)
      std::memcpy(bits + y * raster->m_i32Stride, pixels.data() + static_cast<std::size_t>(y) * width,
                  static_cast<std::size_t>(width) * 4);
    GfxRasterUnlock(raster);
  }
  GfxTexture* texture = GfxTextureCreate(raster);
  GfxTextureSetName(texture, name);
  // This list holds the reference from the creation, which TearDown releases. A second texture of
  // the same name takes over the table entry, but both stay listed here.
  m_Textures.push_back(texture);
  g_Refs.m_Textures[name] = texture;
  return texture;
}

void ScreenFxTest::ClearScreen(std::uint32_t argb) {
  GfxCamera* camera = m_pRenderer->GetViewport()->GetMainCamera();
  // Reorders ARGB into the byte order red, green, blue, alpha: 0xFF102030 becomes 10, 20, 30, FF.
  const std::uint8_t rgba[4] = {static_cast<std::uint8_t>(argb >> 16), static_cast<std::uint8_t>(argb >> 8),
                                static_cast<std::uint8_t>(argb), static_cast<std::uint8_t>(argb >> 24)};
  ASSERT_NE(GfxCameraBeginUpdate(camera), nullptr);
  GfxCameraClear(camera, rgba, kGfxCameraClearImage | kGfxCameraClearZ);
  GfxCameraEndUpdate(camera);
}

// Answers an empty list if the camera update cannot begin. Calls must not nest, since an inner one
// would save the recorder itself as the function to forward to.
std::vector<Primitive> ScreenFxTest::DrawRecorded(CKRenderable* renderable) {
  std::vector<Primitive> recorded;
  GfxEngineGlobals* globals = GfxEngineGetGlobals();
  g_pfnForward = globals->m_Device.m_pfnIm2DRenderIndexedPrimitive;
  globals->m_Device.m_pfnIm2DRenderIndexedPrimitive = &RecordIndexed;
  g_pRecorded = &recorded;
  GfxCamera* camera = m_pRenderer->GetViewport()->GetMainCamera();
  if (GfxCameraBeginUpdate(camera) != nullptr) {
    renderable->Draw(&m_Clock);
    GfxCameraEndUpdate(camera);
  }
  g_pRecorded = nullptr;
  globals->m_Device.m_pfnIm2DRenderIndexedPrimitive = g_pfnForward;
  return recorded;
}

void ScreenFxTest::RenderFrameWith(CKRenderable* renderable) {
  m_pRenderer->AddRenderable(renderable);
  m_pRenderer->RenderFrame(&m_Clock);
  // Taken out again after the frame, so a test may pass a local object.
  m_pRenderer->RemoveRenderable(renderable);
}

std::vector<std::uint32_t> ScreenFxTest::ReadScreen() {
  return playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice);
}

void ScreenFxTest::CameraAt(float x, float y, float z) {
  CSGMovable* node = m_pRenderer->GetViewport()->GetCameraNode();
  CKMatrix m;
  MatrixSetIdentity(&m);
  m.pos = {x, y, z};
  node->SetMatrix(&m);
  // Called for its effect: it brings the frame's world matrix up to date before the camera is
  // synchronised from it.
  GfxFrameGetWorldMatrix(node->GetFrame());
  // The view matrix and the frustum follow the frame.
  GfxCameraSyncCallback(&m_pRenderer->GetViewport()->GetMainCamera()->m_Object);
}

}  // namespace fxscreen
