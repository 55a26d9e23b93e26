// Draws and clears wait in the software device until something needs their
// pixels: every use of a surface sees them in call order, on one render
// thread and on four (large enough draws are shared in strips).
#include <gtest/gtest.h>

#include <vector>

#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

constexpr UINT kSize = 256;

class D3d9Queue : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    SetRenderThreads(GetParam());
    ASSERT_TRUE(m_device.Ok());
    IDirect3DDevice9* d = m_device.Get();
    d->SetRenderState(D3DRS_LIGHTING, 0);
    d->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    d->SetRenderState(D3DRS_ZENABLE, 0);
    d->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
    d->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
    d->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &m_back);
  }
  void TearDown() override {
    if (m_back) m_back->Release();
    SetRenderThreads(0);
  }

  // The whole target covered by `texture` (or the diffuse colour), one texel
  // a pixel; flipped upside down, a strip of rows reads the texels of
  // another strip.
  void Cover(IDirect3DTexture9* texture, D3DCOLOR colour = 0xFFFFFFFFu, bool flip = false) {
    IDirect3DDevice9* d = m_device.Get();
    d->SetTexture(0, texture);
    d->SetTextureStageState(0, D3DTSS_COLORARG1, texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE);
    d->SetTextureStageState(0, D3DTSS_ALPHAARG1, texture ? D3DTA_TEXTURE : D3DTA_DIFFUSE);
    const float s = kSize;
    const float top = flip ? 1.0f : 0.0f, bottom = 1.0f - top;
    const ScreenVertex quad[] = {{0, 0, 0, 1, colour, 0, top},    {s, 0, 0, 1, colour, 1, top},
                                 {0, s, 0, 1, colour, 0, bottom}, {s, 0, 0, 1, colour, 1, top},
                                 {s, s, 0, 1, colour, 1, bottom}, {0, s, 0, 1, colour, 0, bottom}};
    EXPECT_EQ(m_device.DrawScreenTriangles(quad, 2), D3D_OK);
    d->SetTexture(0, nullptr);
  }

  IDirect3DTexture9* RenderTexture() {
    IDirect3DTexture9* texture = nullptr;
    EXPECT_EQ(m_device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                      &texture, nullptr),
              D3D_OK);
    return texture;
  }

  // Runs `draw` with the texture's level as the render target.
  template <class Draw>
  void Into(IDirect3DTexture9* texture, Draw draw) {
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(texture->GetSurfaceLevel(0, &level), D3D_OK);
    m_device->SetRenderTarget(0, level);
    draw();
    m_device->SetRenderTarget(0, m_back);
    level->Release();
  }

  // Colour of the back buffer at (x, y), alpha dropped.
  static std::uint32_t At(const std::vector<std::uint32_t>& pixels, UINT x, UINT y) {
    return pixels.at(static_cast<std::size_t>(y) * kSize + x) & 0xFFFFFFu;
  }

  TestDevice m_device{DeviceBackend::Software, kSize, kSize};
  IDirect3DSurface9* m_back = nullptr;
};

TEST_P(D3d9Queue, DrawReadingATargetSeesTheDrawsQueuedIntoIt) {
  IDirect3DTexture9* target = RenderTexture();
  Into(target, [&] {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    const ScreenVertex corner[] = {{0, 0, 0, 1, 0xFF0000FFu, 0, 0}, {128, 0, 0, 1, 0xFF0000FFu, 0, 0},
                                   {0, 128, 0, 1, 0xFF0000FFu, 0, 0}};
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    EXPECT_EQ(m_device.DrawScreenTriangles(corner, 1), D3D_OK);
  });
  Cover(target, 0xFFFFFFFFu, true);
  const std::vector<std::uint32_t> pixels = m_device.ReadBackBuffer();
  EXPECT_EQ(At(pixels, 10, 245), 0x0000FFu);
  EXPECT_EQ(At(pixels, 200, 55), 0xFF0000u);
  target->Release();
}

TEST_P(D3d9Queue, TargetRedrawnAfterBeingSampledKeepsTheEarlierDrawsPicture) {
  IDirect3DTexture9* target = RenderTexture();
  Into(target, [&] { m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0); });
  Cover(target, 0xFFFFFFFFu, true);
  Into(target, [&] {
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF0000FFu, 1.0f, 0);
    Cover(nullptr, 0xFFFFFF00u);
  });
  const std::vector<std::uint32_t> pixels = m_device.ReadBackBuffer();
  EXPECT_EQ(At(pixels, 5, 250), 0x00FF00u);
  EXPECT_EQ(At(pixels, 250, 5), 0x00FF00u);
  target->Release();
}

// A lock writing a texture, and the texture's release, come after the draws
// that sampled it: they drew with its texels as they were.
TEST_P(D3d9Queue, TextureChangedOrReleasedAfterADrawKeepsTheDrawsTexels) {
  for (const bool release : {false, true}) {
    IDirect3DTexture9* texture = m_device.MakeTexture(kSize, kSize, std::vector<std::uint32_t>(kSize * kSize, 0xFF336699u));
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    Cover(texture);
    if (!release) {
      D3DLOCKED_RECT locked;
      ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
      std::fill_n(static_cast<std::uint32_t*>(locked.pBits), kSize, 0xFFFFFFFFu);
      texture->UnlockRect(0);
    }
    texture->Release();
    const std::vector<std::uint32_t> pixels = m_device.ReadBackBuffer();
    EXPECT_EQ(At(pixels, 0, 0), 0x336699u) << (release ? "released" : "locked");
    EXPECT_EQ(At(pixels, 130, 140), 0x336699u) << (release ? "released" : "locked");
  }
}

// Clears wait with the draws: a clear of part of the target between two
// draws lands between them.
TEST_P(D3d9Queue, ClearsKeepTheirPlaceAmongTheDraws) {
  m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  Cover(nullptr, 0xFF808080u);
  const D3DRECT band{0, 100, kSize, 140};
  m_device->Clear(1, &band, D3DCLEAR_TARGET, 0xFF00FFFFu, 1.0f, 0);
  const float s = kSize;
  const ScreenVertex left[] = {{0, 0, 0, 1, 0xFFFF00FFu, 0, 0}, {64, 0, 0, 1, 0xFFFF00FFu, 0, 0},
                               {0, s, 0, 1, 0xFFFF00FFu, 0, 0}, {64, 0, 0, 1, 0xFFFF00FFu, 0, 0},
                               {64, s, 0, 1, 0xFFFF00FFu, 0, 0}, {0, s, 0, 1, 0xFFFF00FFu, 0, 0}};
  m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  EXPECT_EQ(m_device.DrawScreenTriangles(left, 2), D3D_OK);
  const std::vector<std::uint32_t> pixels = m_device.ReadBackBuffer();
  EXPECT_EQ(At(pixels, 200, 50), 0x808080u);
  EXPECT_EQ(At(pixels, 200, 120), 0x00FFFFu);
  EXPECT_EQ(At(pixels, 10, 120), 0xFF00FFu);
}

// A copy of the back buffer waits with the draws: it takes the picture the
// draws before it leave, the draws after it do not reach it, and a draw that
// samples the copy (upside down, so strips read rows of other strips) sees it
// whole, whether the draw samples the memory itself or a decoded copy of it.
TEST_P(D3d9Queue, ACopyOfTheBackBufferKeepsItsPlaceAmongTheDraws) {
  for (const D3DFORMAT format : {D3DFMT_A8R8G8B8, D3DFMT_X8R8G8B8}) {
    IDirect3DTexture9* copy = nullptr;
    ASSERT_EQ(m_device->CreateTexture(kSize, kSize, 1, D3DUSAGE_RENDERTARGET, format, D3DPOOL_DEFAULT, &copy, nullptr),
              D3D_OK);
    IDirect3DSurface9* level = nullptr;
    ASSERT_EQ(copy->GetSurfaceLevel(0, &level), D3D_OK);
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFF0000u, 1.0f, 0);
    const ScreenVertex corner[] = {{0, 0, 0, 1, 0xFF0000FFu, 0, 0}, {128, 0, 0, 1, 0xFF0000FFu, 0, 0},
                                   {0, 128, 0, 1, 0xFF0000FFu, 0, 0}};
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    EXPECT_EQ(m_device.DrawScreenTriangles(corner, 1), D3D_OK);
    EXPECT_EQ(m_device->StretchRect(m_back, nullptr, level, nullptr, D3DTEXF_NONE), D3D_OK);
    Cover(nullptr, 0xFF00FF00u);
    Cover(copy, 0xFFFFFFFFu, true);
    // Drawn into after a draw sampled it: that draw keeps the copy's picture.
    Into(copy, [&] { m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFF00u, 1.0f, 0); });
    const std::vector<std::uint32_t> pixels = m_device.ReadBackBuffer();
    EXPECT_EQ(At(pixels, 10, 245), 0x0000FFu) << format;
    EXPECT_EQ(At(pixels, 200, 55), 0xFF0000u) << format;
    EXPECT_EQ(At(pixels, 200, 250), 0xFF0000u) << format;
    level->Release();
    copy->Release();
  }
}

// Copies scaled down in a chain (each reads the one before it) between
// draws: the same picture as with every copy made at once.
TEST_P(D3d9Queue, ChainedScaledCopiesMatchCopiesMadeAtOnce) {
  const auto run = [&](bool waitEachCopy) {
    std::vector<IDirect3DTexture9*> chain;
    std::vector<IDirect3DSurface9*> levels;
    for (UINT size = kSize / 2; size >= kSize / 8; size /= 2) {
      IDirect3DTexture9* texture = nullptr;
      EXPECT_EQ(m_device->CreateTexture(size, size, 1, D3DUSAGE_RENDERTARGET, D3DFMT_A8R8G8B8, D3DPOOL_DEFAULT,
                                        &texture, nullptr),
                D3D_OK);
      IDirect3DSurface9* level = nullptr;
      texture->GetSurfaceLevel(0, &level);
      chain.push_back(texture);
      levels.push_back(level);
    }
    m_device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    const float s = kSize;
    const ScreenVertex shade[] = {{0, 0, 0, 1, 0xFFFF0000u, 0, 0}, {s, 0, 0, 1, 0xFF00FF00u, 0, 0},
                                  {0, s, 0, 1, 0xFF0000FFu, 0, 0}, {s, 0, 0, 1, 0xFF00FF00u, 0, 0},
                                  {s, s, 0, 1, 0xFFFFFFFFu, 0, 0}, {0, s, 0, 1, 0xFF0000FFu, 0, 0}};
    m_device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
    EXPECT_EQ(m_device.DrawScreenTriangles(shade, 2), D3D_OK);
    IDirect3DSurface9* from = m_back;
    for (IDirect3DSurface9* level : levels) {
      if (waitEachCopy) (void)m_device.ReadBackBuffer();
      EXPECT_EQ(m_device->StretchRect(from, nullptr, level, nullptr, D3DTEXF_LINEAR), D3D_OK);
      from = level;
    }
    Cover(nullptr, 0xFF000000u);
    Cover(chain.back(), 0xFFFFFFFFu, true);
    std::vector<std::uint32_t> pixels = m_device.ReadBackBuffer();
    for (IDirect3DSurface9* level : levels) level->Release();
    for (IDirect3DTexture9* texture : chain) texture->Release();
    return pixels;
  };
  const std::vector<std::uint32_t> queued = run(false);
  EXPECT_EQ(queued, run(true));
  EXPECT_NE(At(queued, 5, 5), At(queued, 250, 250)) << "the picture is not flat";
}

INSTANTIATE_TEST_SUITE_P(Threads, D3d9Queue, ::testing::Values(1, 4),
                         [](const ::testing::TestParamInfo<int>& info) { return std::to_string(info.param) + "Threads"; });

}  // namespace
}  // namespace d3d9::testing
