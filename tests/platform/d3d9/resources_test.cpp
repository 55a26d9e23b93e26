// Formats, levels, locks and vertex formats of the software device, checked
// through what it draws and what it hands back.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "platform/os/system.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

// Draws a texture 1:1 onto the top-left of a cleared 8x8 target with point
// sampling and returns the 4x4 pixels under it.
std::vector<std::uint32_t> DrawTexture1To1(TestDevice& device, IDirect3DBaseTexture9* texture) {
  // Starting from opaque black means a texel that the alpha test drops, or that blends in with
  // alpha 0, reads back as 0x000000. It also wipes whatever the caller cleared or drew before.
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetTexture(0, texture);
  // Only the operations are set, so this relies on the Direct3D default that argument 1 is the
  // texture for both colour and alpha. The quad's white vertex colour then plays no part, and the
  // texture's own alpha reaches the alpha test and blending that the DXT test turns on.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  // Pixel centres sit on integer coordinates: the quad's edges at -0.5 map texel centres onto them.
  const float e0 = -0.5f, e1 = 3.5f;
  // Two triangles cover four pixels each way while u and v run from 0 to 1, so pixel x samples u =
  // (x + 0.5) / 4. Pixel 0 reads 0.125 and pixel 3 reads 0.875, the centres of texels 0 and 3.
  const ScreenVertex quad[] = {{e0, e0, 0, 1, 0xFFFFFFFFu, 0, 0}, {e1, e0, 0, 1, 0xFFFFFFFFu, 1, 0},
                               {e0, e1, 0, 1, 0xFFFFFFFFu, 0, 1}, {e1, e0, 0, 1, 0xFFFFFFFFu, 1, 0},
                               {e1, e1, 0, 1, 0xFFFFFFFFu, 1, 1}, {e0, e1, 0, 1, 0xFFFFFFFFu, 0, 1}};
  EXPECT_EQ(device.DrawScreenTriangles(quad, 2), D3D_OK);
  const std::vector<std::uint32_t> all = device.ReadBackBuffer();
  std::vector<std::uint32_t> texels;
  // The stride of 8 is the target's width, so callers must create the device 8 pixels wide.
  // Masking off alpha leaves 0xRRGGBB values in row order, which is why the expected colours have
  // six digits.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) texels.push_back(all[y * 8 + x] & 0xFFFFFFu);
  return texels;
}

// Copies tightly packed source rows into level 0. A row means whatever the format stores as one:
// for DXT formats it is a row of 4x4 blocks, so a 4x4 texture takes a single row of 8 or 16 bytes.
// A failed lock ends only this helper, and the calling test carries on with an unfilled texture.
void Fill(IDirect3DTexture9* texture, const void* bytes, std::size_t rowBytes, int rows) {
  D3DLOCKED_RECT locked;
  ASSERT_EQ(texture->LockRect(0, &locked, nullptr, 0), D3D_OK);
  // The destination advances by the pitch the lock reports and the source by rowBytes, because the
  // two may differ.
  for (int y = 0; y < rows; ++y)
    std::memcpy(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch,
                static_cast<const std::uint8_t*>(bytes) + y * rowBytes, rowBytes);
  texture->UnlockRect(0);
}

TEST(D3d9Resources, FormatsDecodeWhenSampled) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  struct Case {
    const char* name;
    D3DFORMAT format;
    std::vector<std::uint8_t> row;  // the first row's 4 texels; every row is the same
    std::vector<std::uint32_t> expected;
  };
  // The 16-bit texels are listed low byte first: 0x00, 0xF8 is 0xF800, pure red in R5G6B5. Narrow
  // channels must widen to the full 0 to 255 range: 0x4210 in X1R5G5B5 holds 16 of 31 in each
  // channel, which becomes 0x84, and 0xF284 in A4R4G4B4 doubles its digits to 0x228844. In A8L8
  // the low byte is luminance and the high byte alpha, so the differing alphas must leave the
  // colours alone.
  const std::vector<Case> cases = {
      {"R5G6B5", D3DFMT_R5G6B5, {0x00, 0xF8, 0xE0, 0x07, 0x1F, 0x00, 0xFF, 0xFF},
       {0xFF0000, 0x00FF00, 0x0000FF, 0xFFFFFF}},
      {"X1R5G5B5", D3DFMT_X1R5G5B5, {0x00, 0x7C, 0xE0, 0x03, 0x1F, 0x00, 0x10, 0x42},
       {0xFF0000, 0x00FF00, 0x0000FF, 0x848484}},
      {"A4R4G4B4", D3DFMT_A4R4G4B4, {0x00, 0xFF, 0xF0, 0xF0, 0x0F, 0xF0, 0x84, 0xF2},
       {0xFF0000, 0x00FF00, 0x0000FF, 0x228844}},
      {"L8", D3DFMT_L8, {0x00, 0x40, 0x80, 0xFF}, {0x000000, 0x404040, 0x808080, 0xFFFFFF}},
      {"A8L8", D3DFMT_A8L8, {0x10, 0xFF, 0x20, 0x80, 0x30, 0x00, 0x40, 0xFF}, {0x101010, 0x202020, 0x303030, 0x404040}},
  };
  for (const Case& c : cases) {
    IDirect3DTexture9* texture = nullptr;
    ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, c.format, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK) << c.name;
    std::vector<std::uint8_t> bytes;
    // Repeats the row four times without padding, so the row size (4 bytes for L8, 8 for the
    // 16-bit formats) is also the source stride passed to Fill.
    for (int y = 0; y < 4; ++y) bytes.insert(bytes.end(), c.row.begin(), c.row.end());
    Fill(texture, bytes.data(), c.row.size(), 4);
    const std::vector<std::uint32_t> drawn = DrawTexture1To1(device, texture);
    EXPECT_EQ(std::vector<std::uint32_t>(drawn.begin(), drawn.begin() + 4), c.expected) << c.name;
    texture->Release();
  }
}

// The three parts share one device, so render states set for one part last into the next unless
// they are reset.
TEST(D3d9Resources, DxtBlocksDecode) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  // DXT1, four-colour mode: red (0xF800) and blue (0x001F); rows use indices 0, 1, 2, 3.
  const std::uint8_t dxt1[8] = {0x00, 0xF8, 0x1F, 0x00, 0xE4, 0xE4, 0xE4, 0xE4};
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // Each index byte 0xE4 is binary 11 10 01 00 and the lowest bits belong to the leftmost texel,
  // which gives indices 0, 1, 2, 3 from left to right.
  Fill(texture, dxt1, 8, 1);
  std::vector<std::uint32_t> drawn = DrawTexture1To1(device, texture);
  // The last two colours are mixed by thirds: index 2 is (2 * red + blue) / 3, or 170 and 85,
  // hence 0xAA0055, and index 3 swaps the weights.
  const std::vector<std::uint32_t> firstRow = {0xFF0000, 0x0000FF, 0xAA0055, 0x5500AA};
  EXPECT_EQ(std::vector<std::uint32_t>(drawn.begin(), drawn.begin() + 4), firstRow);
  texture->Release();

  // DXT1 three-colour mode (c0 <= c1): index 3 is transparent black, blended away here.
  const std::uint8_t dxt1Alpha[8] = {0x1F, 0x00, 0x00, 0xF8, 0xFF, 0xFF, 0xFF, 0xFF};
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT1, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  Fill(texture, dxt1Alpha, 8, 1);
  // With GREATER and a reference of 0, a texel needs an alpha of at least 1 to be written.
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_ALPHAREF, 0);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF00FF00u, 1.0f, 0);
  drawn = DrawTexture1To1(device, texture);  // clears to black first: rejected texels stay black
  // Every index in this block is 3. Decoded in four-colour mode it would be an opaque 0xAA0055,
  // pass the alpha test and show here.
  EXPECT_EQ(drawn[0], 0x000000u);
  // The alpha test has to be off for the next part, or its alpha 0 texel would be rejected before
  // blending could be checked.
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 0);
  texture->Release();

  // DXT5: alpha end points 255 and 0 (eight-step mode), colour white; alpha selects index 0 then 1.
  std::uint8_t dxt5[16] = {0xFF, 0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00,
                           0xFF, 0xFF, 0xFF, 0xFF, 0x00, 0x00, 0x00, 0x00};
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_DXT5, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // The first 8 bytes hold alpha and the last 8 colour. Alpha indices take three bits each,
  // starting in the third byte: 0x08 gives 0 for the first texel and 1 for the second, which
  // select the end points 255 and 0.
  Fill(texture, dxt5, 16, 1);
  // The result is source * alpha + target * (1 - alpha), so the white texels come out white at
  // alpha 255 and leave the black target unchanged at alpha 0.
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_SRCALPHA);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_INVSRCALPHA);
  drawn = DrawTexture1To1(device, texture);
  EXPECT_EQ(drawn[0], 0xFFFFFFu) << "alpha 255";
  EXPECT_EQ(drawn[1], 0x000000u) << "alpha 0 over black";
  texture->Release();
}

// Fills the index texture once and draws it under two palettes. Colours must therefore be looked
// up again after a palette switch, not fixed when the texture is unlocked.
TEST(D3d9Resources, PalettisedTexturesFollowTheCurrentPalette) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  PALETTEENTRY first[256] = {}, second[256] = {};
  // The entry's members run red, green, blue, flags, the reverse of the byte order of an A8R8G8B8
  // texel in memory.
  first[1] = {0xFF, 0x00, 0x00, 0xFF};
  first[2] = {0x00, 0xFF, 0x00, 0xFF};
  second[1] = {0x00, 0x00, 0xFF, 0xFF};
  second[2] = {0xFF, 0xFF, 0x00, 0xFF};
  // Storing entries and choosing the current palette are separate steps. Palette 9 is stored last,
  // yet the first draw must use palette 3.
  ASSERT_EQ(device->SetPaletteEntries(3, first), D3D_OK);
  ASSERT_EQ(device->SetPaletteEntries(9, second), D3D_OK);
  IDirect3DTexture9* texture = nullptr;
  ASSERT_EQ(device->CreateTexture(4, 4, 1, 0, D3DFMT_P8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  // Only the first row has listed indices. The other rows are index 0, whose entry is zero in both
  // palettes, and are not checked.
  std::uint8_t indices[16] = {1, 2, 1, 2};
  Fill(texture, indices, 4, 4);
  device->SetCurrentTexturePalette(3);
  std::vector<std::uint32_t> drawn = DrawTexture1To1(device, texture);
  EXPECT_EQ(drawn[0], 0xFF0000u);
  EXPECT_EQ(drawn[1], 0x00FF00u);
  device->SetCurrentTexturePalette(9);
  drawn = DrawTexture1To1(device, texture);
  EXPECT_EQ(drawn[0], 0x0000FFu);
  EXPECT_EQ(drawn[1], 0xFFFF00u);
  texture->Release();
}

TEST(D3d9Resources, MipLevelsAndSubRectangleLocks) {
  TestDevice device(DeviceBackend::Recording, 8, 8);
  ASSERT_TRUE(device.Ok());
  IDirect3DTexture9* texture = nullptr;
  // A level count of 0 asks for the full chain down to 1x1. The longer side decides its length:
  // 64, 32, 16, 8, 4, 2, 1 makes seven levels.
  ASSERT_EQ(device->CreateTexture(64, 16, 0, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &texture, nullptr), D3D_OK);
  EXPECT_EQ(texture->GetLevelCount(), 7u);
  D3DSURFACE_DESC desc{};
  ASSERT_EQ(texture->GetLevelDesc(3, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 8u);
  EXPECT_EQ(desc.Height, 2u);
  // The sides halve independently and stop at 1. The height is already 1 at level 4 and must not
  // fall to 0 here.
  ASSERT_EQ(texture->GetLevelDesc(6, &desc), D3D_OK);
  EXPECT_EQ(desc.Width, 1u);
  EXPECT_EQ(desc.Height, 1u);

  // A sub-rectangle lock points into the level at the rectangle's corner.
  D3DLOCKED_RECT whole, part;
  ASSERT_EQ(texture->LockRect(3, &whole, nullptr, 0), D3D_OK);
  EXPECT_EQ(whole.Pitch, 32);
  // Clears the whole level: two rows of 32 bytes, each 8 texels of 4 bytes.
  std::memset(whole.pBits, 0, 64);
  texture->UnlockRect(3);
  // Right and bottom are exclusive, so this covers columns 5 and 6 of row 1.
  const RECT r{5, 1, 7, 2};
  ASSERT_EQ(texture->LockRect(3, &part, &r, 0), D3D_OK);
  static_cast<std::uint32_t*>(part.pBits)[0] = 0xCAFEF00Du;
  texture->UnlockRect(3);
  ASSERT_EQ(texture->LockRect(3, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  // Index 13 is byte 52 of the level, that is 1 * 32 + 5 * 4. Reading it through a fresh lock of
  // the whole level also shows that the write outlasted its unlock.
  EXPECT_EQ(static_cast<std::uint32_t*>(whole.pBits)[1 * 8 + 5], 0xCAFEF00Du);
  texture->UnlockRect(3);

  // Surfaces of a texture share its reference count.
  IDirect3DSurface9* surface = nullptr;
  ASSERT_EQ(texture->GetSurfaceLevel(2, &surface), D3D_OK);
  // One reference from creation, one through the surface and this one make three.
  EXPECT_EQ(texture->AddRef(), 3u);
  texture->Release();
  surface->Release();
  // Zero here proves that releasing the surface gave its reference back to the texture.
  EXPECT_EQ(texture->Release(), 0u);

  // Cube textures keep six independent faces.
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(8, 1, 0, D3DFMT_X8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  // All faces are written before one is read back. If they shared storage, the last value, 5,
  // would replace the 3 expected for the negative Y face.
  for (UINT face = 0; face < 6; ++face) {
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &whole, nullptr, 0), D3D_OK);
    static_cast<std::uint32_t*>(whole.pBits)[0] = face;
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  ASSERT_EQ(cube->LockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0, &whole, nullptr, D3DLOCK_READONLY), D3D_OK);
  EXPECT_EQ(static_cast<std::uint32_t*>(whole.pBits)[0], 3u);
  cube->UnlockRect(D3DCUBEMAP_FACE_NEGATIVE_Y, 0);
  cube->Release();
}

TEST(D3d9Resources, FvfBecomesItsDeclaration) {
  TestDevice device(DeviceBackend::Recording, 8, 8);
  ASSERT_TRUE(device.Ok());
  // TEX2 declares two coordinate sets. Set 0 keeps the default of two floats, and the size flag
  // makes set 1 three floats.
  const DWORD fvf = D3DFVF_XYZB2 | D3DFVF_LASTBETA_UBYTE4 | D3DFVF_NORMAL | D3DFVF_DIFFUSE | D3DFVF_SPECULAR |
                    D3DFVF_TEX2 | D3DFVF_TEXCOORDSIZE3(1);
  ASSERT_EQ(device->SetFVF(fvf), D3D_OK);
  DWORD current = 0;
  device->GetFVF(&current);
  EXPECT_EQ(current, fvf);
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(device->GetVertexDeclaration(&declaration), D3D_OK);
  ASSERT_NE(declaration, nullptr);
  D3DVERTEXELEMENT9 elements[MAXD3DDECLLENGTH];
  UINT count = 0;
  // A null array asks only for the count, which includes the end marker: eight elements and the
  // marker make nine. Checking it first also ensures that the elements array is large enough for
  // the second call.
  ASSERT_EQ(declaration->GetDeclaration(nullptr, &count), D3D_OK);
  ASSERT_EQ(count, 9u);
  ASSERT_EQ(declaration->GetDeclaration(elements, &count), D3D_OK);
  struct Expected {
    WORD offset;
    BYTE type, usage, index;
  };
  // Two betas with the last one as indices: one float weight, then UBYTE4 indices.
  const Expected expected[] = {{0, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_POSITION, 0},
                               {12, D3DDECLTYPE_FLOAT1, D3DDECLUSAGE_BLENDWEIGHT, 0},
                               {16, D3DDECLTYPE_UBYTE4, D3DDECLUSAGE_BLENDINDICES, 0},
                               {20, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_NORMAL, 0},
                               {32, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 0},
                               {36, D3DDECLTYPE_D3DCOLOR, D3DDECLUSAGE_COLOR, 1},
                               {40, D3DDECLTYPE_FLOAT2, D3DDECLUSAGE_TEXCOORD, 0},
                               {48, D3DDECLTYPE_FLOAT3, D3DDECLUSAGE_TEXCOORD, 1}};
  // Each offset is the sum of the sizes before it: 12 for the position, 4 for the weight, 4 for
  // the indices, 12 for the normal, 4 for each colour and 8 for the first coordinate set, which
  // puts the second set at 48.
  for (int i = 0; i < 8; ++i) {
    EXPECT_EQ(elements[i].Offset, expected[i].offset) << i;
    EXPECT_EQ(elements[i].Type, expected[i].type) << i;
    EXPECT_EQ(elements[i].Usage, expected[i].usage) << i;
    EXPECT_EQ(elements[i].UsageIndex, expected[i].index) << i;
  }
  EXPECT_EQ(elements[8].Stream, 0xFF);
  EXPECT_EQ(elements[8].Type, D3DDECLTYPE_UNUSED);
  // A declaration set directly clears the FVF.
  const D3DVERTEXELEMENT9 plain[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* own = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(plain, &own), D3D_OK);
  device->SetVertexDeclaration(own);
  // The variable still holds the earlier vertex format, so a zero can only come from this call.
  device->GetFVF(&current);
  EXPECT_EQ(current, 0u);
  own->Release();
  declaration->Release();
}

TEST(D3d9Resources, CapabilitiesAndModes) {
  TestDevice device(DeviceBackend::Recording, 8, 8);
  ASSERT_TRUE(device.Ok());
  D3DCAPS9 caps{};
  ASSERT_EQ(device->GetDeviceCaps(&caps), D3D_OK);
  EXPECT_EQ(caps.MaxActiveLights, 8u);
  EXPECT_EQ(caps.MaxSimultaneousTextures, 8u);
  EXPECT_EQ(caps.MaxTextureWidth, 4096u);
  EXPECT_TRUE(caps.TextureCaps & D3DPTEXTURECAPS_NONPOW2CONDITIONAL);
  EXPECT_TRUE(caps.DevCaps2 & D3DDEVCAPS2_STREAMOFFSET);
  EXPECT_TRUE(caps.DeclTypes & D3DDTCAPS_DEC3N);
  // Comparing against the mask requires both bits, whereas a plain truth test would pass with
  // either one.
  EXPECT_EQ(caps.StretchRectFilterCaps & 0x1000100u, 0x1000100u);

  // The display's modes, each in both display formats.
  IDirect3D9* d3d = device.Factory();
  // The first call only asks how many modes there are and the second fills the list. The count may
  // be 0, which leaves the list empty.
  const int platformModes = os::EnumDisplayModes(nullptr, 0);
  std::vector<os::DisplayMode> sizes(static_cast<std::size_t>(platformModes));
  os::EnumDisplayModes(sizes.data(), platformModes);
  const UINT count = d3d->GetAdapterModeCount(0, D3DFMT_X8R8G8B8);
  EXPECT_GE(count, 1u);
  // The adapter may list fewer modes than the platform, but never more than the platform's count
  // or 6, whichever is greater.
  EXPECT_LE(count, static_cast<UINT>(std::max(platformModes, 6)));
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_R5G6B5), count);
  EXPECT_EQ(d3d->GetAdapterModeCount(0, D3DFMT_A2R10G10B10), 0u);
  D3DDISPLAYMODE mode{};
  // Modes are numbered from 0 within one format, so count - 1 is the last valid index and count
  // itself must be refused below.
  ASSERT_EQ(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, count - 1, &mode), D3D_OK);
  EXPECT_EQ(mode.Format, D3DFMT_R5G6B5);
  // Guards back(), which must not be called on an empty vector. When the platform has modes, its
  // last one must also be the adapter's last.
  if (platformModes > 0) {
    EXPECT_EQ(static_cast<int>(mode.Width), sizes.back().width);
    EXPECT_EQ(static_cast<int>(mode.Height), sizes.back().height);
  }
  EXPECT_EQ(d3d->EnumAdapterModes(0, D3DFMT_R5G6B5, count, &mode), D3DERR_INVALIDCALL);
  EXPECT_EQ(d3d->CheckDeviceType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, 0), D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                   D3DFMT_D24S8),
            D3D_OK);
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_DEPTHSTENCIL, D3DRTYPE_SURFACE,
                                   D3DFMT_D24X4S4),
            D3DERR_NOTAVAILABLE);
  // The palette test depends on this format being offered for textures.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 0, D3DRTYPE_TEXTURE, D3DFMT_P8), D3D_OK);
  // The answer must be a failure code, not the success code D3DOK_NOAUTOGEN, so a caller that only
  // tests for success also sees the refusal.
  EXPECT_EQ(d3d->CheckDeviceFormat(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DUSAGE_AUTOGENMIPMAP, D3DRTYPE_TEXTURE,
                                   D3DFMT_A8R8G8B8),
            D3DERR_NOTAVAILABLE);
  EXPECT_EQ(d3d->CheckDepthStencilMatch(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, D3DFMT_A8R8G8B8, D3DFMT_D16), D3D_OK);
  DWORD levels = 0;
  EXPECT_EQ(d3d->CheckDeviceMultiSampleType(0, D3DDEVTYPE_HAL, D3DFMT_X8R8G8B8, 1, D3DMULTISAMPLE_2_SAMPLES, &levels),
            D3DERR_NOTAVAILABLE);
}

}  // namespace
}  // namespace d3d9::testing
