/*
 * Builds and tears down the camera, frame and raster that a 2D toolkit test draws against, and
 * turns in-memory bytes into streams, textures and fonts. A test calls Open first, once, because
 * ToCamera needs the toolkit's device matrix and the camera's frame. ReadStream and the font
 * helpers do not use that camera.
 */
#include "tests/ui2d/ui2d_fixture.h"

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/stream.h"
#include "gfx/core/vector.h"
#include "gfx/core/texture.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_font.h"

#include <cstring>

namespace ui2dtest {

void Ui2dTest::SetUp() {}

// Undoes Open in reverse: the toolkit closes while its camera still exists, and the frame is
// detached before either object is destroyed. The null checks cover tests that never called Open.
void Ui2dTest::TearDown() {
  Gfx2dClose();
  if (m_pCamera != nullptr) {
    GfxCameraSetFrame(m_pCamera, nullptr);
    GfxCameraDestroy(m_pCamera);
  }
  if (m_pFrame != nullptr) GfxFrameDestroy(m_pFrame);
}

void Ui2dTest::Open(int width, int height, std::int32_t projection) {
  m_Raster.m_i32Width = width;
  m_Raster.m_i32Height = height;
  m_pCamera = GfxCameraCreate();
  m_pFrame = GfxFrameCreate();
  ASSERT_NE(m_pCamera, nullptr);
  ASSERT_NE(m_pFrame, nullptr);
  GfxCameraSetFrame(m_pCamera, m_pFrame);
  m_pCamera->m_pFrameBuffer = &m_Raster;
  // The casts keep the division from truncating: 640 x 480 gives about 0.667 by 0.5. Height must
  // not be zero.
  const GfxV2d window{static_cast<float>(width) / static_cast<float>(height) / 2.0f, 0.5f};
  GfxCameraSetViewWindow(m_pCamera, &window);
  GfxCameraSetProjection(m_pCamera, projection);
  ASSERT_TRUE(Gfx2dOpen(m_pCamera));
}

GfxV3d Ui2dTest::ToCamera(float x, float y) const {
  const GfxV3d in{x, y, Gfx2dDeviceGetLayerDepth()};
  GfxV3d world{}, camera{};
  GfxV3dTransformPoint(&world, &in, Gfx2dDeviceGetMatrix());
  GfxMatrix inverse;
  GfxMatrixInvert(&inverse, GfxFrameGetWorldMatrix(m_pFrame));
  GfxV3dTransformPoint(&camera, &world, &inverse);
  return camera;
}

GfxStream* Ui2dTest::ReadStream(const ui2dw::Bytes& bytes, bool skipHeader, std::uint32_t* bodySize) {
  // The descriptor points into this copy, which lives as long as the fixture, so the caller may
  // pass a temporary.
  m_Buffers.push_back(bytes);
  GfxStreamMemoryDescriptor memory{m_Buffers.back().data(), static_cast<std::uint32_t>(m_Buffers.back().size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  if (stream != nullptr && skipHeader) {
    std::uint32_t type = 0, size = 0, version = 0;
    GfxStreamReadChunkHeader(stream, &type, &size, &version, nullptr);
    // Written only when the stream opened and a header was skipped; otherwise the caller's value
    // stays as it was.
    if (bodySize != nullptr) *bodySize = size;
  }
  return stream;
}

void Ui2dTest::CloseStream(GfxStream* stream) { GfxStreamClose(stream, nullptr); }

GfxTexture* Ui2dTest::AddFontPage(const ui2dw::Picture& picture, const char* name) {
  GfxTexture* texture = ui2dw::PictureTexture(picture, name);
  if (texture != nullptr) GfxTextureRelease(texture);  // the dictionary's reference stays
  return texture;
}

Gfx2dFont* Ui2dTest::ReadFont(const ui2dw::Font& font) { return ui2dw::ReadFontChunk(ui2dw::FontChunk(font)); }

}  // namespace ui2dtest
