// Sampler addressing and filtering, fixed-function lighting, surface copies
// and the screenshot of the last presented frame.
#include <gtest/gtest.h>

#include <functional>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/d3d9/png_image.h"
#include "platform/os/log.h"
#include "platform/os/thread.h"
#include "platform/os/window.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Colours without alpha: pixels are masked to 24 bits before comparing, because the X8 byte of the
// back buffer carries no meaning. Texture and fill colours get 0xFF000000 added where they are
// used.
constexpr std::uint32_t kRed = 0xFF0000u, kGreen = 0x00FF00u, kBlue = 0x0000FFu;

// An 8x2 quad across the top of an 8x8 target, u running from -1 to 3 over a
// 2x1 texture: one texel per pixel, texel index pixel - 2.
std::vector<std::uint32_t> DrawAddressed(TestDevice& device, DWORD mode) {
  // Only the mode changes between calls; texture, stage and border colour are set once by the
  // caller and carry over.
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, mode);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  // Direct3D 9 puts pixel centres at whole coordinates, so the half-pixel shift makes the quad
  // cover pixels 0 to 7 exactly. At pixel x, u is -1 + (x + 0.5) / 2: pixel 0 gets -0.75, which is
  // -1.5 in texels, the middle of texel -2. Sampling texel middles keeps rounding from tipping a
  // pixel into its neighbour.
  const ScreenVertex quad[] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, -1, 0}, {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 3, 0},
                               {-0.5f, 1.5f, 0, 1, 0xFFFFFFFFu, -1, 1},  {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 3, 0},
                               {7.5f, 1.5f, 0, 1, 0xFFFFFFFFu, 3, 1},    {-0.5f, 1.5f, 0, 1, 0xFFFFFFFFu, -1, 1}};
  EXPECT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
  std::vector<std::uint32_t> row = device.ReadBackBuffer();
  // The first 8 pixels are the top row, which is all the quad needs to prove.
  row.resize(8);
  for (std::uint32_t& p : row) p &= 0xFFFFFFu;
  return row;
}

TEST(D3d9Device, TextureAddressModes) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* texture = device.MakeTexture(2, 1, {0xFF000000u | kRed, 0xFF000000u | kGreen});
  ASSERT_NE(texture, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetTexture(0, texture);
  // Takes the first argument alone, by default the texture, so the vertex colour plays no part in
  // the result.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetSamplerState(0, D3DSAMP_BORDERCOLOR, 0xFF000000u | kBlue);
  const std::uint32_t R = kRed, G = kGreen, B = kBlue;
  // The eight pixels read texels -2 to 5 of a texture that has only 0 (red) and 1 (green). Mirror
  // reflects at each edge, so -1 reads 0, -2 reads 1, 2 reads 1 and 3 reads 0. Mirror-once
  // reflects about zero and then clamps, so it matches mirror up to texel 2 and stays green from
  // there on.
  const struct {
    DWORD mode;
    std::vector<std::uint32_t> expected;
  } cases[] = {{D3DTADDRESS_WRAP, {R, G, R, G, R, G, R, G}},       {D3DTADDRESS_CLAMP, {R, R, R, G, G, G, G, G}},
               {D3DTADDRESS_MIRROR, {G, R, R, G, G, R, R, G}},     {D3DTADDRESS_BORDER, {B, B, R, G, B, B, B, B}},
               {D3DTADDRESS_MIRRORONCE, {G, R, R, G, G, G, G, G}}};
  for (const auto& c : cases) EXPECT_EQ(DrawAddressed(device, c.mode), c.expected) << "address mode " << c.mode;
  // MakeTexture hands its reference to the caller, so the test gives it back while the device is
  // still alive.
  texture->Release();
}

TEST(D3d9Device, LinearFilterBlendsNeighbouringTexels) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* texture = device.MakeTexture(2, 1, {0xFF000000u, 0xFFFFFFFFu});
  ASSERT_NE(texture, nullptr);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetTexture(0, texture);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  // Two texels are spread over eight pixels, which is magnification, so it is the MAG filter that
  // decides here.
  device->SetSamplerState(0, D3DSAMP_MAGFILTER, D3DTEXF_LINEAR);
  // With wrapping, the outer pixels would blend with the texel from the opposite edge instead of
  // staying pure black or white.
  device->SetSamplerState(0, D3DSAMP_ADDRESSU, D3DTADDRESS_CLAMP);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  const ScreenVertex quad[] = {{-0.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 0, 0}, {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                               {-0.5f, 1.5f, 0, 1, 0xFFFFFFFFu, 0, 1},  {7.5f, -0.5f, 0, 1, 0xFFFFFFFFu, 1, 0},
                               {7.5f, 1.5f, 0, 1, 0xFFFFFFFFu, 1, 1},    {-0.5f, 1.5f, 0, 1, 0xFFFFFFFFu, 0, 1}};
  ASSERT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
  const std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
  // Texel centres sit at pixels 1.5 and 5.5: clamped outside, a ramp between.
  const int expected[8] = {0, 0, 32, 96, 159, 223, 255, 255};
  // One channel is enough because the texels are grey; the tolerance of 1 leaves room for rounding
  // in the filter's fractions.
  for (int x = 0; x < 8; ++x) EXPECT_NEAR(static_cast<int>(pixels[x] & 0xFF), expected[x], 1) << "pixel " << x;
  texture->Release();
}

TEST(D3d9Device, DirectionalLightAndAmbient) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  // Position and normal only, matching the FVF in draw below. With no vertex colour present,
  // lighting takes its colours from the material. D3DRS_LIGHTING is on by default and is left
  // alone.
  struct LitVertex {
    float x, y, z, nx, ny, nz;
  };
  D3DMATERIAL9 material{};
  material.Diffuse = {1, 1, 1, 1};
  material.Ambient = {1, 1, 1, 1};
  device->SetMaterial(&material);
  D3DLIGHT9 light{};
  light.Type = D3DLIGHT_DIRECTIONAL;
  light.Diffuse = {0.5f, 0.25f, 1.0f, 1.0f};
  light.Direction = {0, 0, 1};  // shining along +z, onto faces whose normal is -z
  ASSERT_EQ(device->SetLight(0, &light), D3D_OK);
  ASSERT_EQ(device->LightEnable(0, 1), D3D_OK);
  device->SetRenderState(D3DRS_AMBIENT, 0x00202020u);
  // The normals are turned by hand while the winding stays the same, so culling is switched off
  // and brightness depends on the normal alone.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  // No texture is bound, so the stage passes on the lit diffuse colour unchanged.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG2);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  // Draws with the given normal z and returns the pixel at column 4, row 4. The triangle reaches
  // out to 3 on two sides so that it covers the whole clip square.
  auto draw = [&](float nz) {
    // Identity transforms: clip space is the [-1, 1] square.
    const LitVertex triangle[] = {{-1, -1, 0.5f, 0, 0, nz}, {-1, 3, 0.5f, 0, 0, nz}, {3, -1, 0.5f, 0, 0, nz}};
    device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    device->SetFVF(D3DFVF_XYZ | D3DFVF_NORMAL);
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(LitVertex)), D3D_OK);
    device->EndScene();
    return device.ReadBackBuffer()[4 * 8 + 4] & 0xFFFFFFu;
  };
  // Facing the light, the full colour is added to the ambient: 0.5 gives 0x80 + 0x20 = 0xA0, 0.25
  // gives 0x40 + 0x20 = 0x60, and 1.0 + 0x20 overflows and is held at 0xFF.
  EXPECT_EQ(draw(-1.0f), 0xA060FFu) << "ambient 0x20 plus the light's colour";
  EXPECT_EQ(draw(1.0f), 0x202020u) << "facing away: ambient only";
  device->LightEnable(0, 0);
  EXPECT_EQ(draw(-1.0f), 0x202020u) << "light disabled";
}

TEST(D3d9Device, SurfaceCopiesAndFills) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  IDirect3DSurface9* target = nullptr;
  ASSERT_EQ(device->CreateRenderTarget(2, 2, D3DFMT_X8R8G8B8, D3DMULTISAMPLE_NONE, 0, 0, &target, nullptr), D3D_OK);
  // The right and bottom edges of a RECT are exclusive, so these are column 0 and column 1 of the
  // 2x2 target.
  const RECT left{0, 0, 1, 2}, right{1, 0, 2, 2};
  ASSERT_EQ(device->ColorFill(target, &left, 0xFF000000u | kRed), D3D_OK);
  ASSERT_EQ(device->ColorFill(target, &right, 0xFF000000u | kBlue), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
  const RECT destination{0, 0, 8, 4};
  // The copy enlarges four times across and twice down into the upper half of the back buffer.
  // Point filtering keeps the colour edge sharp: pixel 3 still comes from the red column and pixel
  // 4 from the blue one.
  ASSERT_EQ(device->StretchRect(target, nullptr, back, &destination, D3DTEXF_POINT), D3D_OK);
  std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, kRed);
  EXPECT_EQ(pixels[3] & 0xFFFFFFu, kRed);
  EXPECT_EQ(pixels[4] & 0xFFFFFFu, kBlue);
  // Row 3, column 7 is the last pixel inside the destination, so this checks its far corner.
  EXPECT_EQ(pixels[3 * 8 + 7] & 0xFFFFFFu, kBlue);
  EXPECT_EQ(device->StretchRect(back, nullptr, back, &destination, D3DTEXF_POINT), D3DERR_INVALIDCALL)
      << "overlapping copy within one surface";

  // System memory to a default-pool surface and back through a render target read.
  IDirect3DSurface9* staging = nullptr;
  ASSERT_EQ(device->CreateOffscreenPlainSurface(2, 2, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
  D3DLOCKED_RECT locked;
  ASSERT_EQ(staging->LockRect(&locked, nullptr, 0), D3D_OK);
  // All four pixels turn green, though only one of them is copied below; rows are stepped by
  // Pitch, which may exceed two pixels.
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 2; ++x)
      reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch)[x] = 0xFF00FF00u;
  staging->UnlockRect();
  const POINT at{1, 1};
  const RECT one{0, 0, 1, 1};
  // Copies the single pixel (0,0) to (1,1), so the target's lower row becomes red, green.
  ASSERT_EQ(device->UpdateSurface(staging, &one, target, &at), D3D_OK);
  // UpdateSurface goes from system memory to the default pool; the other way is the job of
  // GetRenderTargetData below.
  EXPECT_EQ(device->UpdateSurface(target, nullptr, staging, nullptr), D3DERR_INVALIDCALL) << "wrong direction";
  // Source and destination must agree in size and format. The read replaces the green that staging
  // still holds, so finding red at the left of row 1 proves that data came back from the target.
  ASSERT_EQ(device->GetRenderTargetData(target, staging), D3D_OK);
  ASSERT_EQ(staging->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
  const auto* row1 = reinterpret_cast<const std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + locked.Pitch);
  EXPECT_EQ(row1[0] & 0xFFFFFFu, kRed);
  EXPECT_EQ(row1[1] & 0xFFFFFFu, kGreen);
  staging->UnlockRect();
  staging->Release();
  back->Release();
  target->Release();
}

TEST(D3d9Device, ScreenshotOfTheLastPresentedFrame) {
  const std::string path = ::testing::TempDir() + "d3d9_screenshot.png";
  // A file left over from an earlier run could satisfy LoadPng by itself, so it is removed first.
  std::remove(path.c_str());
  // Set before the device exists and cleared after it is gone, so the variable holds for the
  // device's whole life and does not reach later tests.
  setenv("PLAYCORE_SCREENSHOT", path.c_str(), 1);
  {
    // Width and height differ so that swapping them would show. The inner block destroys the
    // device before the file is read.
    TestDevice device(DeviceBackend::Software, 6, 4);
    ASSERT_TRUE(device.Ok());
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF112233u, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFFFFFFFFu, 1.0f, 0);  // never presented
  }
  unsetenv("PLAYCORE_SCREENSHOT");
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(LoadPng(path.c_str(), &pixels, &width, &height));
  EXPECT_EQ(width, 6);
  EXPECT_EQ(height, 4);
  EXPECT_EQ(pixels[0] & 0xFFFFFFu, 0x112233u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace d3d9::testing

namespace d3d9::testing {
namespace {

TEST(D3d9Device, PresentHandsTheFrameToTheWindow) {
  ASSERT_TRUE(os::RegisterWindowClass("d3d9-present-test", os::DefWindowProc));
  // The window must outlive the device that presents into it, hence the order of the teardown at
  // the end: device, factory, window, class.
  os::WindowHandle window = os::CreateWindow("d3d9-present-test", "present", 0, 0, 0, 24, 10);
  ASSERT_NE(window, nullptr);
  IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
  ASSERT_NE(d3d, nullptr);
  // Zero width and height take the window's client size.
  D3DPRESENT_PARAMETERS parameters{};
  parameters.Windowed = 1;
  parameters.SwapEffect = D3DSWAPEFFECT_COPY;
  parameters.hDeviceWindow = window;
  IDirect3DDevice9* device = nullptr;
  ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
            D3D_OK);
  // CreateDevice writes the values it settled on back into the struct: the client size for the
  // zeros, and one back buffer for a count of zero.
  EXPECT_EQ(parameters.BackBufferWidth, 24u);
  EXPECT_EQ(parameters.BackBufferHeight, 10u);
  EXPECT_EQ(parameters.BackBufferCount, 1u);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060u, 1.0f, 0);
  ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
  std::vector<std::uint32_t> frame(24 * 10);
  ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 24, 10));
  // Row 5, column 7, a pixel away from the edges; the 24x10 size keeps rows and columns from being
  // confused.
  EXPECT_EQ(frame[5 * 24 + 7] & 0xFFFFFFu, 0x405060u);
  device->Release();
  d3d->Release();
  os::DestroyWindow(window);
  os::UnregisterWindowClass("d3d9-present-test");
}

// Full-screen gamma on both devices: the window gets the picture through the
// ramp, the back buffer keeps what was drawn, and an identity ramp leaves the
// picture alone.
TEST(D3d9Device, GammaRampMapsThePresentedPicture) {
  std::vector<DeviceBackend> backends = {DeviceBackend::Software};
  if (playcore_test::GlAvailableOrReported()) backends.push_back(DeviceBackend::Gl);
  ASSERT_TRUE(os::RegisterWindowClass("d3d9-gamma-test", os::DefWindowProc));
  for (DeviceBackend backend : backends) {
    // The backend is global and has to be chosen before Direct3DCreate9. It stays set for the rest
    // of this pass and returns to Software after the loop.
    SetDeviceBackend(backend);
    os::WindowHandle window = os::CreateWindow("d3d9-gamma-test", "gamma", 0, 0, 0, 8, 4);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DCAPS9 caps{};
    ASSERT_EQ(d3d->GetDeviceCaps(0, D3DDEVTYPE_HAL, &caps), D3D_OK);
    EXPECT_NE(caps.Caps2 & D3DCAPS2_FULLSCREENGAMMA, 0u);
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = 1;
    // The copy swap effect keeps the back buffer's contents after Present, which the read-back and
    // the second Present below rely on.
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
              D3D_OK);
    D3DGAMMARAMP ramp{};
    device->GetGammaRamp(0, &ramp);
    // Ramp entries are 16 bits wide; the identity maps i to i * 257, so entry 255 is 65535, or
    // 0xFFFF.
    EXPECT_EQ(ramp.red[255], 0xFFFFu) << "the ramp starts as the identity";
    // Red inverted, green halved, blue kept.
    for (int i = 0; i < 256; ++i) {
      // Multiplying by 257 repeats the byte in both halves of the word, spreading 0..255 over
      // 0..65535; 128 gives about half of that.
      ramp.red[i] = static_cast<WORD>((255 - i) * 257);
      ramp.green[i] = static_cast<WORD>(i * 128);
      ramp.blue[i] = static_cast<WORD>(i * 257);
    }
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF405060u, 1.0f, 0);
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    std::vector<std::uint32_t> frame(8 * 4);
    ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 8, 4));
    // From 0x405060, red 0x40 is 64, and 255 - 64 = 191 = 0xBF. Green 0x50 is 80, and 80 * 128 =
    // 0x2800, which shows as 0x28. Blue stays 0x60.
    EXPECT_EQ(frame[6] & 0xFFFFFFu, 0xBF2860u);
    IDirect3DSurface9* back = nullptr;
    IDirect3DSurface9* staging = nullptr;
    ASSERT_EQ(device->GetBackBuffer(0, 0, D3DBACKBUFFER_TYPE_MONO, &back), D3D_OK);
    // Size and format match the back buffer, as GetRenderTargetData demands.
    ASSERT_EQ(device->CreateOffscreenPlainSurface(8, 4, D3DFMT_X8R8G8B8, D3DPOOL_SYSTEMMEM, &staging, nullptr), D3D_OK);
    ASSERT_EQ(device->GetRenderTargetData(back, staging), D3D_OK);
    D3DLOCKED_RECT locked{};
    ASSERT_EQ(staging->LockRect(&locked, nullptr, D3DLOCK_READONLY), D3D_OK);
    // The back buffer still holds the cleared colour, so the ramp was applied on the way to the
    // window and not to the stored pixels.
    EXPECT_EQ(static_cast<const std::uint32_t*>(locked.pBits)[0] & 0xFFFFFFu, 0x405060u);
    staging->UnlockRect();
    staging->Release();
    back->Release();
    for (int i = 0; i < 256; ++i) ramp.red[i] = ramp.green[i] = ramp.blue[i] = static_cast<WORD>(i * 257);
    device->SetGammaRamp(0, D3DSGR_NO_CALIBRATION, &ramp);
    // Nothing is drawn in between: the same back buffer is shown again, so the changed result
    // comes from the new ramp alone.
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 8, 4));
    EXPECT_EQ(frame[6] & 0xFFFFFFu, 0x405060u);
    device->Release();
    d3d->Release();
    os::DestroyWindow(window);
  }
  SetDeviceBackend(DeviceBackend::Software);
  os::UnregisterWindowClass("d3d9-gamma-test");
}

// A destination rectangle places the picture in the window on both devices: moved (the rest
// black), or scaled into it; an empty rectangle is refused.
TEST(D3d9Device, PresentPutsThePictureIntoItsDestination) {
  std::vector<DeviceBackend> backends = {DeviceBackend::Software};
  if (playcore_test::GlAvailableOrReported()) backends.push_back(DeviceBackend::Gl);
  ASSERT_TRUE(os::RegisterWindowClass("d3d9-destination-test", os::DefWindowProc));
  for (DeviceBackend backend : backends) {
    SetDeviceBackend(backend);
    os::WindowHandle window = os::CreateWindow("d3d9-destination-test", "destination", 0, 0, 0, 8, 4);
    ASSERT_NE(window, nullptr);
    IDirect3D9* d3d = Direct3DCreate9(D3D_SDK_VERSION);
    ASSERT_NE(d3d, nullptr);
    D3DPRESENT_PARAMETERS parameters{};
    parameters.Windowed = 1;
    parameters.SwapEffect = D3DSWAPEFFECT_COPY;
    parameters.hDeviceWindow = window;
    IDirect3DDevice9* device = nullptr;
    ASSERT_EQ(d3d->CreateDevice(0, D3DDEVTYPE_HAL, window, D3DCREATE_HARDWARE_VERTEXPROCESSING, &parameters, &device),
              D3D_OK);
    // Each pixel its own colour: x in red, y in green.
    for (LONG y = 0; y < 4; ++y)
      for (LONG x = 0; x < 8; ++x) {
        // A one-pixel rectangle, exclusive at right and bottom, lets Clear serve as a pixel writer
        // without any vertex or texture state.
        const D3DRECT pixel{x, y, x + 1, y + 1};
        // Adding 1 keeps every pixel from being black, so picture and uncovered window can be told
        // apart. Pixel (2,1) becomes 3 << 20 | 2 << 12 = 0x302000, and the largest values, 8 and
        // 4, still fit their four bits.
        device->Clear(1, &pixel, D3DCLEAR_TARGET, 0xFF000000u | static_cast<DWORD>(x + 1) << 20 | static_cast<DWORD>(y + 1) << 12, 1.0f, 0);
      }
    // The same formula without alpha, giving the expected colour of a source pixel.
    const auto colour = [](int x, int y) { return static_cast<std::uint32_t>(x + 1) << 20 | static_cast<std::uint32_t>(y + 1) << 12; };
    // expected takes a window position and gives the colour that should be there. It is a
    // std::function because each lambda has a type of its own.
    struct Case {
      const char* what;
      RECT destination;
      std::function<std::uint32_t(int, int)> expected;
    };
    // The first two rectangles are 8x4 like the back buffer, so they only move it, and what falls
    // outside the window is cut off: with {-2, -1, 6, 3}, window pixel (0,0) shows source (2,1).
    // The third is 4x2, so the picture is halved and window pixel (3,1) shows source (6,2), one
    // pixel of each 2x2 block and not an average.
    const Case cases[] = {
        {"moved 3 right and 1 down", {3, 1, 11, 5},
         [&](int x, int y) { return x < 3 || y < 1 ? 0u : colour(x - 3, y - 1); }},
        {"moved 2 left and 1 up", {-2, -1, 6, 3},
         [&](int x, int y) { return x >= 6 || y >= 3 ? 0u : colour(x + 2, y + 1); }},
        {"scaled to the top-left quarter", {0, 0, 4, 2},
         [&](int x, int y) { return x >= 4 || y >= 2 ? 0u : colour(2 * x, 2 * y); }},
    };
    std::vector<std::uint32_t> frame(8 * 4);
    // The cases present the same back buffer in turn. Each must also blacken what the one before
    // left outside the new rectangle, as the third case shows where the second had put its
    // picture.
    for (const Case& c : cases) {
      ASSERT_EQ(device->Present(nullptr, &c.destination, nullptr, nullptr), D3D_OK) << c.what;
      ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 8, 4));
      for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 8; ++x) EXPECT_EQ(frame[y * 8 + x] & 0xFFFFFFu, c.expected(x, y)) << c.what << " at " << x << "," << y;
    }
    // Left equals right, so the rectangle has height but no width; that alone is enough for a
    // refusal.
    const RECT empty{2, 2, 2, 3};
    EXPECT_EQ(device->Present(nullptr, &empty, nullptr, nullptr), D3DERR_INVALIDCALL);
    // A full-size rectangle has to work after the refused call and show the picture unmoved.
    const RECT whole{0, 0, 8, 4};
    ASSERT_EQ(device->Present(nullptr, &whole, nullptr, nullptr), D3D_OK);
    ASSERT_TRUE(os::CopyLastPresentedFrame(frame.data(), 8, 4));
    EXPECT_EQ(frame[0] & 0xFFFFFFu, colour(0, 0)) << "the whole back buffer is the picture in place";
    device->Release();
    d3d->Release();
    os::DestroyWindow(window);
  }
  // The loop may have ended on Gl, and later tests that create a factory directly count on
  // Software.
  SetDeviceBackend(DeviceBackend::Software);
  os::UnregisterWindowClass("d3d9-destination-test");
}

}  // namespace
}  // namespace d3d9::testing

namespace d3d9::testing {
namespace {

// The time the fake counter returns. It moves only when the test moves it, so the frame times do
// not depend on how fast the machine is.
std::int64_t g_fakeNow = 0;
std::int64_t FakeCounter() { return g_fakeNow; }

TEST(D3d9Device, FrameTimeLineOnceASecondOfTheCounter) {
  // A frequency of 1000 ticks a second makes one tick a millisecond. The counter is replaced
  // before the device is created, so the device never sees a mix of real and fake time.
  os::SetCounterForTest(&FakeCounter, 1000);  // milliseconds
  os::SetLogLevelForTest(os::LogLevel::Info);
  TestDevice device(DeviceBackend::Software, 4, 4);
  ASSERT_TRUE(device.Ok());
  ::testing::internal::CaptureStderr();
  // Intervals of 20 ms and one of 60 ms: the 48th interval closes the second.
  g_fakeNow = 5000;
  // 51 calls to Present make 50 intervals. The first 48 add up to 47 * 20 + 60 = 1000 ms; the last
  // two, 40 ms, belong to the next second and must not print a line.
  for (int frame = 0; frame < 51; ++frame) {
    ASSERT_EQ(device->Present(nullptr, nullptr, nullptr, nullptr), D3D_OK);
    // The long interval follows frame 10, well inside the first second, so it has to appear as
    // that line's worst time.
    g_fakeNow += frame == 10 ? 60 : 20;
  }
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogLevelForTest(os::LogLevel::Warn);
  os::SetCounterForTest(nullptr, 0);
  // The mean is 1000 / 48 = 20.83 ms.
  EXPECT_NE(log.find("frames 48, mean 20.83 ms, worst 60.00 ms"), std::string::npos) << log;
  // Searches again from just past the first match; finding nothing means that a single line was
  // written.
  EXPECT_EQ(log.find("frames", log.find("frames") + 1), std::string::npos) << "one line a second";
}

}  // namespace
}  // namespace d3d9::testing
