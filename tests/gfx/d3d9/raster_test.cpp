/*
 * Checks how the D3D9 raster layer chooses formats, refuses requests, locks pixels and palettes,
 * converts textures and survives a device reset, along with camera frustum tests and vertex
 * declaration sharing. The raster tests start the engine, create rasters through Make, and then
 * look at the raster's public fields, its D3D9 extension, the recorded error and the text log of
 * device calls. TakeLog is called just before the step under test so that earlier calls do not
 * match, and IndexOf returns the log's size when nothing matches, so "less than size" means
 * "found". Make's rasters are destroyed at tear-down, while rasters created directly must be
 * destroyed by the test itself.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <set>

#include "gfx/core/bbox.h"
#include "gfx/core/camera.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/reset.h"
#include "gfx/core/texture.h"
#include "tests/gfx/d3d9/raster_test_support.h"

using namespace d3d9;

namespace d3d9test {
namespace {

using Rasters = RasterDriverTest;

// A request word holds the raster type in its low bits and the format from 0x100 upwards, so a
// type alone asks for that type's default format.
constexpr std::int32_t kTexture = GfxRasterTypeTexture;
constexpr std::int32_t kCamera = GfxRasterTypeCamera;
constexpr std::int32_t kZBuffer = GfxRasterTypeZBuffer;
constexpr std::int32_t kCameraTexture = GfxRasterTypeCameraTexture;

// A camera whose six planes bound the cube |x|, |y|, |z| <= 10, normals outward;
// each plane's selection bytes pick the box corner farthest along its normal.
GfxCamera CubeCamera() {
  GfxCamera camera{};
  const GfxV3d normals[6] = {{1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}, {0, 0, 1}, {0, 0, -1}};
  for (int i = 0; i < 6; ++i) {
    GfxFrustumPlane& plane = camera.m_aFrustumPlanes[i];
    plane.m_Normal = normals[i];
    // With outward normals, a point is inside a plane when its dot product with the normal is at
    // most 10, so each opposite pair of normals bounds one axis from -10 to 10.
    plane.m_fDistance = 10.0f;
    // A byte is 1 only where the normal component is positive, so {1, 0, 0} gives 1, 0, 0. For a
    // zero component either corner would do, as that axis adds nothing to the distance.
    plane.m_au8Sign[0] = normals[i].x > 0;
    plane.m_au8Sign[1] = normals[i].y > 0;
    plane.m_au8Sign[2] = normals[i].z > 0;
  }
  return camera;
}

TEST(FrustumTests, SpheresAndBoxesCountOnlyWhenWhollyInside) {
  const GfxCamera camera = CubeCamera();
  // A sphere is inside when centre times normal plus radius stays within 10 on each plane. At x =
  // 8 with radius 5 the +x plane sees 13, and at y = -9 with radius 2 the -y plane sees 11, so
  // both fail.
  const struct {
    GfxSphere sphere;
    bool inside;
  } spheres[] = {
      {{{0, 0, 0}, 5}, true},    {{{0, 0, 0}, 10}, true},    // touching the planes counts as inside
      {{{8, 0, 0}, 5}, false},   {{{0, -9, 0}, 2}, false},  // crossing one plane
      {{{0, 0, 40}, 1}, false},  {{{3, 3, 3}, 0}, true},
  };
  for (const auto& c : spheres)
    EXPECT_EQ(GfxCameraSphereInFrustum(&camera, &c.sphere), c.inside)
        << c.sphere.m_Center.x << "," << c.sphere.m_Center.y << "," << c.sphere.m_Center.z << " r " << c.sphere.m_fRadius;
  // Each box gives its upper corner first, then its lower one. A box that crosses a plane is as
  // much "not inside" as one wholly beyond it: the lower z of -11 reaches 11 along the -z normal
  // and fails, although the other planes accept the box.
  const struct {
    GfxBBox box;
    bool inside;
  } boxes[] = {
      {{{5, 5, 5}, {-5, -5, -5}}, true},
      {{{10, 10, 10}, {-10, -10, -10}}, true},
      {{{12, 5, 5}, {-5, -5, -5}}, false},
      {{{5, 5, 5}, {-5, -5, -11}}, false},
      {{{30, 30, 30}, {20, 20, 20}}, false},
  };
  for (const auto& c : boxes)
    EXPECT_EQ(GfxCameraBoxInFrustum(&camera, &c.box), c.inside) << c.box.m_Sup.x << " " << c.box.m_Inf.z;
}

TEST_F(Rasters, FormatChoiceByTypeAndRequest) {
  ASSERT_TRUE(StartEngine());
  struct Case {
    const char* what;
    std::int32_t word;
    std::int32_t format;  // format byte << 8 after creation
    std::int32_t depth;
    D3DFORMAT d3d;
  };
  // Rows without format bits test the defaults, which depend on the display and the depth buffer
  // as well as on the type. Rows with bits show that a supported request is kept.
  const Case cases[] = {
      {"texture, no format: 32-bit display with A8R8G8B8", kTexture, 0x500, 32, D3DFMT_A8R8G8B8},
      {"texture 4444", kTexture | 0x300, 0x300, 16, D3DFMT_A4R4G4B4},
      {"luminance", GfxRasterTypeNormal | 0x400, 0x400, 8, D3DFMT_L8},
      {"palettised default: alpha-palette device", kTexture | GfxRasterFormatPal8, 0x2500, 8, D3DFMT_P8},
      {"palettised 888", kTexture | GfxRasterFormatPal8 | 0x600, 0x2600, 8, D3DFMT_P8},
      {"depth texture", kTexture | 0x700, 0x700, 16, D3DFMT_D16},
      {"z-buffer follows the 32-bit depth buffer", kZBuffer, 0x900, 32, D3DFMT_D24S8},
      {"camera texture default", kCameraTexture, 0x500, 32, D3DFMT_A8R8G8B8},
      {"camera takes the back buffer's format", kCamera, 0x500, 32, D3DFMT_A8R8G8B8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    GfxRaster* raster = Make(64, 32, c.word);
    ASSERT_NE(raster, nullptr);
    // The raster stores only the format byte, so it is shifted back up to compare with request
    // bits: 0x25 becomes 0x2500, the palette flag 0x2000 plus format 0x500.
    EXPECT_EQ(raster->m_u8Format << 8, c.format);
    EXPECT_EQ(raster->m_i32Depth, c.depth);
    EXPECT_EQ(Ext(raster)->m_Format, c.d3d);
  }
}

TEST_F(Rasters, RefusedRequestsRecordTheirError) {
  ASSERT_TRUE(StartEngine());
  struct Case {
    const char* what;
    std::int32_t width, height, word, error;
  };
  // Refusal does not always record an error: the 8-bit palettised 4444 request returns null and
  // leaves kGfxErrorNone, so callers must test the pointer and not only the error.
  const Case cases[] = {
      {"4-bit palettised", 16, 16, kTexture | GfxRasterFormatPal4 | 0x500, kGfxErrorRasterFormat},
      {"8-bit palettised 4444", 16, 16, kTexture | GfxRasterFormatPal8 | 0x300, kGfxErrorNone},
      {"16-bit z-buffer on a 32-bit depth buffer", 16, 16, kZBuffer | 0x700, kGfxErrorRasterFormat},
      {"camera of another format", 16, 16, kCamera | 0x200, kGfxErrorRasterFormat},
      {"camera one pixel wider than the window", 801, 600, kCamera, 2},
      {"palettised camera texture", 16, 16, kCameraTexture | GfxRasterFormatPal8, 2},
      {"type 3", 16, 16, 3, kGfxErrorRasterFormat},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The count is taken afresh for each row, so a raster left behind by one refused request is
    // blamed on its own row.
    const std::int32_t listed = GfxD3D9RasterListCount();
    EXPECT_EQ(Make(c.width, c.height, c.word), nullptr);
    // Each row has to consume its own error, because the second row expects none straight after a
    // row that records one.
    EXPECT_EQ(TakeError(), c.error);
    EXPECT_EQ(GfxD3D9RasterListCount(), listed) << "no half-created raster in the list";
  }
}

TEST_F(Rasters, ZeroSizedRastersHaveNoStorageAndOnlyCamerasAreListed) {
  ASSERT_TRUE(StartEngine());
  // One zero dimension is enough to leave a raster without storage, here a width of 0 with a
  // height of 16.
  GfxRaster* texture = Make(0, 16, kTexture);
  GfxRaster* camera = Make(0, 0, kCamera);
  ASSERT_NE(texture, nullptr);
  ASSERT_NE(camera, nullptr);
  EXPECT_EQ(Ext(texture)->m_pNative, nullptr);
  EXPECT_TRUE(texture->m_u8Flags & GfxRasterDontAllocate);
  EXPECT_FALSE(GfxD3D9RasterListContains(texture));
  // A camera goes into the list even at size 0 x 0, whereas the texture above stays out.
  EXPECT_TRUE(GfxD3D9RasterListContains(camera));
}

TEST_F(Rasters, LockReportsEachMipLevelAndRestoresTheSize) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* raster = Make(64, 16, kTexture | 0x500 | GfxRasterFormatMipmap);
  ASSERT_NE(raster, nullptr);
  // The longer side sets the count: 64, 32, 16, 8, 4, 2, 1 makes seven levels, although the height
  // reaches 1 at level 4.
  ASSERT_EQ(GfxRasterGetNumLevels(raster), 7);
  for (std::uint8_t level = 0; level < 7; ++level) {
    SCOPED_TRACE(static_cast<int>(level));
    // Locking a level overwrites the raster's own width, height and stride with those of that
    // level, and the unlock puts them back. Code that needs the full size must read it outside the
    // lock.
    std::uint8_t* pixels = GfxRasterLock(raster, level, kGfxRasterLockWrite);
    ASSERT_NE(pixels, nullptr);
    // The clamp to 1 matters on the short side: at level 5 the width is 64 >> 5 = 2, but 16 >> 5
    // is 0 and has to count as 1.
    const int width = std::max(1, 64 >> level), height = std::max(1, 16 >> level);
    EXPECT_EQ(raster->m_i32Width, width);
    EXPECT_EQ(raster->m_i32Height, height);
    // Rows are packed at four bytes a pixel for format 0x500, so level 3, 8 pixels wide, has a
    // stride of 32.
    EXPECT_EQ(raster->m_i32Stride, width * 4);
    EXPECT_EQ(raster->m_u8PrivateFlags & 0x06, kGfxRasterPrivateLockedWrite);
    std::memset(pixels, 0x5A, static_cast<std::size_t>(raster->m_i32Stride) * height);  // inside the lock only
    ASSERT_EQ(GfxRasterUnlock(raster), raster);
    EXPECT_EQ(raster->m_i32Width, 64);
    EXPECT_EQ(raster->m_i32Height, 16);
    // The stride means something only during a lock and is 0 otherwise, which also makes a
    // forgotten lock easy to notice.
    EXPECT_EQ(raster->m_i32Stride, 0);
    EXPECT_EQ(raster->m_u8PrivateFlags & 0x06, 0);
  }
  // Level 3 of 64 x 16 is 8 x 2; the lock is exclusive.
  ASSERT_NE(GfxRasterLock(raster, 3, kGfxRasterLockRead), nullptr);
  EXPECT_EQ(raster->m_i32Width, 8);
  EXPECT_EQ(raster->m_i32Height, 2);
  // The refusal holds across levels: level 0 cannot be locked while level 3 is still held.
  EXPECT_EQ(GfxRasterLock(raster, 0, kGfxRasterLockRead), nullptr);
  EXPECT_EQ(TakeError(), kGfxErrorLockRefused);
  EXPECT_EQ(GfxRasterUnlock(raster), raster);
  // An unlock without a matching lock returns null and records its own error code, so lock and
  // unlock calls must be paired exactly.
  EXPECT_EQ(GfxRasterUnlock(raster), nullptr);
  EXPECT_EQ(TakeError(), kGfxErrorUnlockRefused);
}

// The generation callback receives only a raster and an image, so its call count has to live
// outside the test body.
int g_iRasterTestGenerations = 0;
// Counts the call and leaves the pixels alone, so the test sees when generation happens and not
// what it produces.
GfxRaster* RasterTestGenerate(GfxRaster* raster, GfxImage*) {
  ++g_iRasterTestGenerations;
  return raster;
}

TEST_F(Rasters, LevelZeroWriteOfAnAutoMipmapRasterGeneratesTheLevels) {
  ASSERT_TRUE(StartEngine());
  GfxTextureSetMipmapGenerationFunction(RasterTestGenerate);
  // Zeroed before Make, so the 0 expected after the first step also shows that creating the raster
  // generates nothing.
  g_iRasterTestGenerations = 0;
  GfxRaster* raster = Make(32, 32, kTexture | 0x500 | GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap);
  ASSERT_NE(raster, nullptr);
  EXPECT_EQ(Ext(raster)->m_u8NativeFlags & 0x0F, 0) << "the device does not generate levels";
  struct Step {
    std::uint8_t level;
    std::int32_t mode;
    // Running total after the step, not the calls made by that step alone.
    int generations;
  };
  // The two steps that must not generate come first, a write to level 1 and a read of level 0.
  // Only the level 0 write then raises the total from 0 to 1.
  for (const Step step : {Step{1, kGfxRasterLockWrite, 0}, Step{0, kGfxRasterLockRead, 0},
                          Step{0, kGfxRasterLockWrite, 1}}) {
    ASSERT_NE(GfxRasterLock(raster, step.level, step.mode), nullptr);
    GfxRasterUnlock(raster);
    EXPECT_EQ(g_iRasterTestGenerations, step.generations);
  }
  // 255 stands for "no level locked", since 0 is a valid level.
  EXPECT_EQ(Ext(raster)->m_u8LockedLevel, 255);
  // The callback is a global setting, so it is taken out again to keep later tests from calling
  // this counter.
  GfxTextureSetMipmapGenerationFunction(nullptr);
}

TEST_F(Rasters, SubRasterLocksItsRectangle) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* parent = Make(64, 64, kTexture | 0x500);
  GfxRaster* sub = Sub(parent, 16, 8, 16, 16);
  ASSERT_NE(sub, nullptr);
  TakeLog();
  ASSERT_NE(GfxRasterLock(sub, 0, kGfxRasterLockWrite), nullptr);
  EXPECT_EQ(sub->m_i32Width, 16);
  GfxRasterUnlock(sub);
  const auto log = TakeLog();
  EXPECT_LT(IndexOf(log, "Surface#"), log.size());
  EXPECT_TRUE(Matching(log, "Surface").size() >= 1u);
  bool lockedRect = false;
  // The rectangle is logged as left, top, right, bottom: offset (16, 8) and size 16 x 16 give 16,
  // 8, 16 + 16 = 32 and 8 + 16 = 24.
  for (const std::string& line : log) lockedRect |= line.find("LockRect({16 8 32 24}, 2048)") != std::string::npos;
  EXPECT_TRUE(lockedRect) << "the sub-raster's rectangle with D3DLOCK_NOSYSLOCK";
}

TEST_F(Rasters, CameraLockCopiesThroughASystemMemorySurface) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Make(800, 600, kCamera);
  ASSERT_NE(camera, nullptr);
  TakeLog();
  ASSERT_NE(GfxRasterLock(camera, 0, kGfxRasterLockRead), nullptr);
  EXPECT_EQ(camera->m_i32Stride, 800 * 4);
  GfxRasterUnlock(camera);
  ASSERT_NE(GfxRasterLock(camera, 0, kGfxRasterLockWrite), nullptr);
  GfxRasterUnlock(camera);
  const auto log = TakeLog();
  const std::size_t read = IndexOf(log, "GetRenderTargetData(Surface#2");
  // Format 21 is D3DFMT_A8R8G8B8 and pool 2 is D3DPOOL_SYSTEMMEM. The surface must exist before
  // the back buffer can be copied into it, hence the order check.
  EXPECT_LT(IndexOf(log, "CreateOffscreenPlainSurface(800, 600, 21, 2)"), read);
  EXPECT_LT(read, log.size());
  // The search starts at the read lock's copy, so it skips that lock's surface and finds the one
  // created for the write lock.
  const std::size_t write = IndexOf(log, "CreateOffscreenPlainSurface", read);
  EXPECT_LT(IndexOf(log, "UpdateSurface(", write), log.size()) << "a write lock goes back into the back buffer";
  EXPECT_EQ(IndexOf(log, "GetRenderTargetData", write), log.size()) << "a write lock reads nothing";
}

TEST_F(Rasters, PalettesAreSentOnUnlockAndTheirNumbersReused) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* first = Make(16, 16, kTexture | GfxRasterFormatPal8);
  GfxRaster* second = Make(16, 16, kTexture | GfxRasterFormatPal8);
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  // Palette numbers are handed out from 0 upwards, one for each palettised raster.
  EXPECT_EQ(Ext(first)->m_pPalette->m_u32Index, 0u);
  EXPECT_EQ(Ext(second)->m_pPalette->m_u32Index, 1u);
  EXPECT_TRUE(GfxD3D9RasterListContains(first));

  std::uint8_t* palette = GfxRasterLockPalette(second, kGfxRasterLockWrite);
  ASSERT_NE(palette, nullptr);
  // The two bits in 0x18 track the palette lock and are separate from the 0x06 bits used for pixel
  // locks. A write lock sets both.
  EXPECT_EQ(second->m_u8PrivateFlags & 0x18, 0x18);
  palette[4 * 7] = 200;  // entry 7 red
  TakeLog();
  GfxRasterUnlockPalette(second);
  EXPECT_TRUE(Contains(TakeLog(), "SetPaletteEntries(1, ptr)"));
  // The public palette pointer is valid only during the lock. The entries themselves stay in the
  // extension's palette, where the next check finds the new red value.
  EXPECT_EQ(second->m_pPalette, nullptr);
  EXPECT_EQ(Ext(second)->m_pPalette->m_aEntries[7].peRed, 200);

  ASSERT_NE(GfxRasterLockPalette(second, kGfxRasterLockRead), nullptr);
  GfxRasterUnlockPalette(second);
  EXPECT_TRUE(Matching(TakeLog(), "SetPaletteEntries").empty()) << "a read lock sends nothing";

  Destroy(first);
  GfxRaster* third = Make(16, 16, kTexture | GfxRasterFormatPal8);
  ASSERT_NE(third, nullptr);
  // Number 0 became free when the first raster was destroyed, while the second still holds 1, so
  // the lowest number is taken again and not 2.
  EXPECT_EQ(Ext(third)->m_pPalette->m_u32Index, 0u) << "the freed number comes back first";

  GfxRaster* camera = Make(8, 8, kCamera);
  // A raster without a palette refuses the palette lock with the same error as a pixel lock that
  // is already held.
  EXPECT_EQ(GfxRasterLockPalette(camera, kGfxRasterLockWrite), nullptr);
  EXPECT_EQ(TakeError(), kGfxErrorLockRefused);
}

TEST_F(Rasters, CubeTextureLocksTheFaceOfTheCubeByte) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* cube = GfxD3D9RasterCreateCube(32, 0x500 | GfxRasterFormatMipmap);
  ASSERT_NE(cube, nullptr);
  EXPECT_EQ(GfxD3D9RasterIsCubeMap(cube), 1);
  // The face number sits above the low four bits: 0x31 >> 4 is 3.
  Ext(cube)->m_u8Cube = 0x31;  // face 3
  TakeLog();
  ASSERT_NE(GfxRasterLock(cube, 1, kGfxRasterLockWrite), nullptr);
  EXPECT_EQ(cube->m_i32Width, 16);
  GfxRasterUnlock(cube);
  const auto log = TakeLog();
  ASSERT_FALSE(log.empty());
  // The log was emptied just before the lock, so its first line must be the surface request, with
  // the face first and the mip level second.
  EXPECT_NE(log[0].find("GetCubeMapSurface(3, 1)"), std::string::npos) << log[0];
  // Created directly and not through Make, so tear-down does not know about it.
  GfxRasterDestroy(cube);
}

TEST_F(Rasters, ExplicitFormatsAndTheFormatCheck) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* dxt = GfxD3D9RasterCreateWithFormat(64, 64, D3DFMT_DXT1, kTexture);
  ASSERT_NE(dxt, nullptr);
  EXPECT_TRUE(GfxD3D9RasterIsCompressed(dxt));
  // The format byte has room only for the engine's own formats, so a DXT1 texture shows as 0x200
  // there. The compressed query is what tells it from an ordinary texture.
  EXPECT_EQ(dxt->m_u8Format & 0x0F, 0x02);
  EXPECT_FALSE(GfxD3D9RasterListContains(dxt)) << "managed textures are not listed";
  GfxRaster* target = GfxD3D9RasterCreateWithFormat(64, 64, D3DFMT_X8R8G8B8, kCameraTexture);
  ASSERT_NE(target, nullptr);
  // Camera textures are render targets, which a device reset destroys, so they have to be in the
  // list to be recreated.
  EXPECT_TRUE(GfxD3D9RasterListContains(target));
  GfxRasterDestroy(dxt);
  GfxRasterDestroy(target);
  EXPECT_FALSE(GfxD3D9RasterListContains(target));

  // The check returns format bits without the type. A 4-bit palette request is raised to an 8-bit
  // one and keeps its 0x600 colour format.
  EXPECT_EQ(GfxD3D9CheckRasterFormat(kTexture, kTexture | GfxRasterFormatPal4 | 0x600), GfxRasterFormatPal8 | 0x600);
  EXPECT_EQ(GfxD3D9CheckRasterFormat(kZBuffer, 0), 0x900);
  EXPECT_EQ(GfxD3D9CheckRasterFormat(kCamera, 0), 0x500);
  EXPECT_EQ(GfxD3D9CheckRasterFormat(kCameraTexture, 0x200), 0x600) << "16-bit request on a 32-bit depth buffer";
  // The request comes back unchanged although a 16-bit z-buffer does not fit the 32-bit depth
  // buffer. The mismatch shows only in the recorded error, so callers cannot rely on the return
  // value alone.
  EXPECT_EQ(GfxD3D9CheckRasterFormat(kZBuffer, 0x700), 0x700);
  EXPECT_EQ(TakeError(), kGfxErrorRasterFormat);
}

// Every kind of raster the list holds, and a managed one, around a device
// loss: released before the reset, created again after it, lockable again.
// Each row: what the adapter refuses, the depth-buffer bits, the request, and
// the format the check falls back to.
TEST_F(Rasters, FormatCheckFallsBackWhenTheAdapterRefuses) {
  using d3d9::D3DFMT_A1R5G5B5;
  using d3d9::D3DFMT_A4R4G4B4;
  using d3d9::D3DFMT_A8R8G8B8;
  using d3d9::D3DFMT_L8;
  using d3d9::D3DFMT_P8;
  using d3d9::D3DFMT_X8R8G8B8;
  struct Row {
    const char* m_Name;
    // Formats refused for plain textures and for render targets are kept apart, because an adapter
    // can support a format for one use and not the other.
    std::set<std::uint32_t> m_Textures;
    std::set<std::uint32_t> m_Targets;
    std::int32_t m_Depth;
    std::int32_t m_Type;
    std::int32_t m_Word;
    std::int32_t m_Expected;
  };
  // Flags outside the pixel format: the mipmap flag survives a fallback, while the palette flag is
  // dropped once P8 is refused.
  const std::int32_t pal8 = GfxRasterFormatPal8;
  const std::int32_t mip = GfxRasterFormatMipmap;
  // Plain textures step down from 0x500 to 0x300 to 0x100, and from 0x400 to 0x600 to 0x200.
  // Targets must also match the depth buffer: on 32 bits a refused 0x500 becomes 0x600, while on
  // 16 bits 0x500 turns into 0x300, then 0x100, then 0x200 as each one is refused.
  const Row rows[] = {
      {"default, no 8888", {D3DFMT_A8R8G8B8}, {}, 32, kTexture, 0, 0x300},
      {"default, no 8888 or 4444", {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, {}, 32, kTexture, mip, mip | 0x100},
      {"default palette, no P8", {D3DFMT_P8}, {}, 32, kTexture, pal8, 0x500},
      {"8888, no 8888", {D3DFMT_A8R8G8B8}, {}, 32, kTexture, 0x500, 0x300},
      {"8888, no 8888 or 4444", {D3DFMT_A8R8G8B8, D3DFMT_A4R4G4B4}, {}, 32, kTexture, 0x500, 0x100},
      {"888, no X888", {D3DFMT_X8R8G8B8}, {}, 32, kTexture, mip | 0x600, mip | 0x200},
      {"4444, no 4444", {D3DFMT_A4R4G4B4}, {}, 32, kTexture, 0x300, 0x100},
      {"lum8, no L8", {D3DFMT_L8}, {}, 32, kTexture, 0x400, 0x600},
      {"lum8, no L8 or X888", {D3DFMT_L8, D3DFMT_X8R8G8B8}, {}, 32, kTexture, 0x400, 0x200},
      {"palette 888, no P8", {D3DFMT_P8}, {}, 32, kTexture, pal8 | 0x600, 0x600},
      {"palette 888, no P8 or X888", {D3DFMT_P8, D3DFMT_X8R8G8B8}, {}, 32, kTexture, pal8 | 0x600, 0x200},
      {"palette 8888, no P8 or 8888", {D3DFMT_P8, D3DFMT_A8R8G8B8}, {}, 32, kTexture, pal8 | 0x500, 0x300},
      {"target default, no X888", {}, {D3DFMT_X8R8G8B8}, 32, kCameraTexture, 0, 0x200},
      {"target 8888, no 8888", {}, {D3DFMT_A8R8G8B8}, 32, kCameraTexture, 0x500, 0x600},
      {"target 1555 on 32-bit depth", {}, {}, 32, kCameraTexture, 0x100, 0x500},
      {"target 1555 on 32-bit depth, no 8888", {}, {D3DFMT_A8R8G8B8}, 32, kCameraTexture, 0x100, 0x600},
      {"target default on 16-bit depth", {}, {}, 16, kCameraTexture, 0, 0x200},
      {"target 8888 on 16-bit depth", {}, {}, 16, kCameraTexture, 0x500, 0x300},
      {"target 8888 on 16-bit depth, no 4444", {}, {D3DFMT_A4R4G4B4}, 16, kCameraTexture, 0x500, 0x100},
      {"target 4444 on 16-bit depth, no 4444 or 1555", {}, {D3DFMT_A4R4G4B4, D3DFMT_A1R5G5B5}, 16, kCameraTexture,
       0x300, 0x200},
      {"target 888 on 16-bit depth", {}, {}, 16, kCameraTexture, 0x600, 0x200},
  };
  ASSERT_TRUE(StartEngine());
  // Saved because the rows overwrite the driver's real depth, which has to be back before the
  // engine shuts down.
  const std::int32_t depth = GfxD3D9GetDriver()->m_i32ZBufferDepth;
  for (const Row& row : rows) {
    // Both sets are replaced for each row, so a refusal from one row cannot leak into the next.
    Script().m_RefusedTextures = row.m_Textures;
    Script().m_RefusedTargets = row.m_Targets;
    // The depth is set directly in the driver, which lets one running device stand for both 16-bit
    // and 32-bit depth buffers.
    GfxD3D9GetDriver()->m_i32ZBufferDepth = row.m_Depth;
    EXPECT_EQ(GfxD3D9CheckRasterFormat(row.m_Type, row.m_Type | row.m_Word), row.m_Expected) << row.m_Name;
  }
  GfxD3D9GetDriver()->m_i32ZBufferDepth = depth;
  Script().m_RefusedTextures.clear();
  Script().m_RefusedTargets.clear();
}

TEST_F(Rasters, EveryTypeIsReleasedAndRestoredAroundAnInjectedDeviceLoss) {
  ASSERT_TRUE(StartEngine());
  GfxD3D9Driver* d = GfxD3D9GetDriver();
  GfxRaster* managed = Make(32, 32, kTexture | 0x500 | GfxRasterFormatMipmap);
  GfxRaster* normal = Make(16, 16, GfxRasterTypeNormal | 0x200);
  GfxRaster* palettised = Make(16, 16, kTexture | GfxRasterFormatPal8);
  GfxRaster* depthTexture = Make(64, 64, kTexture | 0x700);
  GfxRaster* zbuffer = Make(128, 64, kZBuffer);
  // The size equals the fixture's 800 x 600 window, which is what makes this z-buffer share the
  // driver's depth surface, while the 128 x 64 one gets its own.
  GfxRaster* windowZBuffer = Make(800, 600, kZBuffer);
  GfxRaster* camera = Make(400, 300, kCamera);
  GfxRaster* cameraTexture = Make(64, 64, kCameraTexture | GfxRasterFormatMipmap);
  for (GfxRaster* raster : m_Rasters) ASSERT_NE(raster, nullptr);
  EXPECT_EQ(Ext(windowZBuffer)->m_pNative, d->m_pDepthStencil) << "a window-sized z-buffer shows the default surface";
  EXPECT_FALSE(GfxD3D9RasterListContains(managed));
  EXPECT_FALSE(GfxD3D9RasterListContains(normal));
  // The list holds what a reset would lose: render targets, depth surfaces and palettes. The
  // palettised texture is in it because its palette must be sent to the device again.
  for (GfxRaster* listed : {palettised, depthTexture, zbuffer, windowZBuffer, camera, cameraTexture})
    EXPECT_TRUE(GfxD3D9RasterListContains(listed));
  std::uint8_t* palette = GfxRasterLockPalette(palettised, kGfxRasterLockWrite);
  ASSERT_NE(palette, nullptr);
  GfxRasterUnlockPalette(palettised);
  // Kept only to compare addresses after the reset; no reference is taken.
  IUnknown* managedNative = Ext(managed)->m_pNative;

  ASSERT_TRUE(LoseDevice(Device()));
  EXPECT_FALSE(GfxD3D9EnsureInScene()) << "no reset while the device is lost";
  ASSERT_TRUE(AllowDeviceReset(Device()));
  TakeLog();
  // This one call resets the device, restores the listed rasters and opens the scene, as the log
  // checks below show.
  ASSERT_TRUE(GfxD3D9EnsureInScene());
  const auto log = TakeLog();
  const std::size_t reset = IndexOf(log, "Reset(");
  ASSERT_LT(reset, log.size());
  EXPECT_EQ(Matching(log, "Reset(").size(), 1u);
  // Searching from the reset onwards matters, because calls made before it would prove nothing
  // about restoring.
  EXPECT_LT(IndexOf(log, "SetPaletteEntries(0, ptr)", reset), log.size());
  // The arguments are width, height, levels, usage, format and pool: usage 2 is depth-stencil,
  // format 80 is D16 and pool 0 is the default pool.
  EXPECT_LT(IndexOf(log, "CreateTexture(64, 64, 1, 2, 80, 0)", reset), log.size()) << "depth texture";
  EXPECT_LT(IndexOf(log, "CreateDepthStencilSurface(128, 64, 75", reset), log.size());
  // Level count 0 asks D3D9 for the full mip chain, and usage 1 marks a render target.
  EXPECT_LT(IndexOf(log, "CreateTexture(64, 64, 0, 1, 21, 0)", reset), log.size()) << "camera texture";
  EXPECT_LT(IndexOf(log, "BeginScene", reset), log.size());

  EXPECT_EQ(Ext(managed)->m_pNative, managedNative) << "managed textures survive a reset";
  EXPECT_NE(Ext(depthTexture)->m_pNative, nullptr);
  EXPECT_NE(Ext(zbuffer)->m_pNative, nullptr);
  EXPECT_NE(Ext(cameraTexture)->m_pNative, nullptr);
  // The driver's depth surface is itself new after the reset, so a raster that kept the old
  // pointer would fail here.
  EXPECT_EQ(Ext(windowZBuffer)->m_pNative, d->m_pDepthStencil);
  EXPECT_EQ(camera->m_i32Width, 400) << "same back-buffer size, same camera size";

  // Every type locks again at every level it has.
  for (GfxRaster* raster : {managed, normal, palettised, cameraTexture, camera}) {
    // Only these two were created with mipmaps; the others have just level 0 to lock.
    const std::int32_t levels = raster == managed || raster == cameraTexture ? GfxRasterGetNumLevels(raster) : 1;
    for (std::int32_t level = 0; level < levels; ++level) {
      SCOPED_TRACE(level);
      ASSERT_NE(GfxRasterLock(raster, static_cast<std::uint8_t>(level), kGfxRasterLockRead), nullptr);
      GfxRasterUnlock(raster);
    }
  }
  for (auto it = m_Rasters.rbegin(); it != m_Rasters.rend(); ++it) GfxRasterDestroy(*it);
  // Emptied so that tear-down does not destroy the same rasters again.
  m_Rasters.clear();
  EXPECT_EQ(GfxD3D9RasterListCount(), 0);
}

// A camera swap chain released for a reset leaves no pointer behind: a
// destroy before the restore must not release it a second time.
TEST_F(Rasters, ReleasedCameraSwapChainIsNotReleasedTwice) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* camera = Make(64, 32, kCamera);
  ASSERT_NE(camera, nullptr);
  os::WindowHandle other = os::CreateWindow(m_ClassName.c_str(), "second view", 0, 0, 0, 64, 32);
  // A copy, so the changes below do not reach the parameters the driver uses for its own resets.
  D3DPRESENT_PARAMETERS parameters = GfxD3D9GetDriver()->m_PresentParameters;
  parameters.hDeviceWindow = other;
  // Zero sizes make a windowed swap chain take its size from the window, here 64 x 32.
  parameters.BackBufferWidth = parameters.BackBufferHeight = 0;
  parameters.EnableAutoDepthStencil = 0;
  IDirect3DSwapChain9* chain = nullptr;
  ASSERT_EQ(Device()->CreateAdditionalSwapChain(&parameters, &chain), D3D_OK);
  IDirect3DSurface9* back = nullptr;
  chain->GetBackBuffer(0, D3DBACKBUFFER_TYPE_MONO, &back);
  // GetBackBuffer added a reference, which is dropped at once. The chain keeps the surface alive,
  // so the raster's native pointer is borrowed and must not be released separately.
  back->Release();
  GfxD3D9RasterExtension* extension = Ext(camera);
  // The raster is given its own window's chain by hand, and the reference from the chain's
  // creation passes to it.
  extension->m_pSwapChain = chain;
  extension->m_pWindow = other;
  extension->m_pNative = back;
  // Two references now exist, the raster's and this one. If the raster gives up exactly one, the
  // test's Release below returns 0.
  chain->AddRef();  // the test's own reference

  GfxD3D9ReleaseDeviceResources();
  EXPECT_EQ(extension->m_pSwapChain, nullptr);
  EXPECT_EQ(extension->m_pNative, nullptr);
  // This flag is what remains of the chain, and it tells the restore to create a new one for the
  // stored window.
  EXPECT_EQ(extension->m_u8SwapChainLost, 1);
  EXPECT_EQ(chain->Release(), 0u) << "the raster's reference was released exactly once";

  // A reset brings a new chain for the same window.
  ASSERT_EQ(Device()->Reset(&GfxD3D9GetDriver()->m_PresentParameters), D3D_OK);
  TakeLog();
  EXPECT_TRUE(GfxD3D9RestoreDeviceResources());
  const auto restoreLog = TakeLog();
  EXPECT_LT(IndexOf(restoreLog, "CreateAdditionalSwapChain("), restoreLog.size());
  EXPECT_NE(extension->m_pSwapChain, nullptr);
  EXPECT_EQ(extension->m_u8SwapChainLost, 0);
  EXPECT_EQ(camera->m_i32Width, 64);

  GfxD3D9ReleaseDeviceResources();
  Destroy(camera);  // after a release and no restore: nothing left to release
  // The window goes last, because the raster's swap chain presented into it.
  os::DestroyWindow(other);
}

TEST_F(Rasters, PalettisedTextureConvertsToTrueColour) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* raster = Make(4, 4, kTexture | GfxRasterFormatPal8);
  ASSERT_NE(raster, nullptr);
  // The lock returns plain bytes, four to an entry in the order red, green, blue, flags. The flags
  // byte carries the alpha.
  auto* palette = reinterpret_cast<PALETTEENTRY*>(GfxRasterLockPalette(raster, kGfxRasterLockWrite));
  ASSERT_NE(palette, nullptr);
  palette[2] = {0x10, 0x20, 0x30, 0x80};
  GfxRasterUnlockPalette(raster);
  std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  ASSERT_NE(bits, nullptr);
  // Filled row by row, because the stride may be larger than the four bytes of indices in a row.
  for (int y = 0; y < 4; ++y) std::memset(bits + y * raster->m_i32Stride, 2, 4);
  GfxRasterUnlock(raster);

  // The conversion works in place: the raster pointer stays valid, while its format and native
  // texture are replaced and its palette is given up. With no palette left to restore, it also
  // leaves the list.
  ASSERT_TRUE(GfxD3D9RasterConvertToTrueColour(raster));
  EXPECT_EQ(Ext(raster)->m_Format, D3DFMT_A8R8G8B8);
  EXPECT_EQ(Ext(raster)->m_pPalette, nullptr);
  EXPECT_FALSE(GfxD3D9RasterListContains(raster));
  // The result gains a mipmap chain the source did not have, so 4 x 4 now has the three levels 4,
  // 2 and 1.
  EXPECT_EQ(raster->m_u8Format << 8, GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap | 0x500);
  EXPECT_EQ(GfxRasterGetNumLevels(raster), 3);
  const std::uint8_t* converted = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  ASSERT_NE(converted, nullptr);
  std::uint32_t pixel = 0;
  // Three rows down and 12 bytes in is the last pixel, x = 3 and y = 3, so a conversion that
  // stopped early would show.
  std::memcpy(&pixel, converted + 3 * raster->m_i32Stride + 12, 4);
  // Index 2 held red 0x10, green 0x20, blue 0x30 and alpha 0x80, and A8R8G8B8 puts alpha in the
  // top byte.
  EXPECT_EQ(pixel, 0x80102030u);
  GfxRasterUnlock(raster);
}

TEST_F(Rasters, SixteenBitTextureConvertsToTrueColourWithThePixelDecoding) {
  ASSERT_TRUE(StartEngine());
  GfxRaster* raster = Make(4, 4, kTexture | GfxRasterFormat4444);
  ASSERT_NE(raster, nullptr);
  std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  ASSERT_NE(bits, nullptr);
  const std::uint16_t source[2] = {0x8F3C, 0xF123};  // alpha 8 widens by shifting; alpha 15 becomes 255
  // Even columns get the first value and odd columns the second, so two neighbouring pixels cover
  // both cases.
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x) std::memcpy(bits + y * raster->m_i32Stride + x * 2, &source[x & 1], 2);
  GfxRasterUnlock(raster);

  ASSERT_TRUE(GfxD3D9RasterConvertToTrueColour(raster));
  EXPECT_EQ(Ext(raster)->m_Format, D3DFMT_A8R8G8B8);
  const std::uint8_t* converted = GfxRasterLock(raster, 0, kGfxRasterLockRead);
  ASSERT_NE(converted, nullptr);
  std::uint32_t pixels[2] = {};
  std::memcpy(pixels, converted + 2 * raster->m_i32Stride, 8);
  // 0x8F3C splits into alpha 8, red F, green 3 and blue C, each shifted up by four bits. Full red
  // therefore becomes F0 and not FF; only alpha 15 is widened to 255, as the next pixel shows.
  EXPECT_EQ(pixels[0], 0x80F030C0u);
  EXPECT_EQ(pixels[1], 0xFF102030u);
  GfxRasterUnlock(raster);
}

TEST_F(Rasters, DeclarationsAreSharedAndRecreatedFromTheStoredCopy) {
  ASSERT_TRUE(StartEngine());
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0}, D3DDECL_END()};
  IDirect3DVertexDeclaration9* first = nullptr;
  IDirect3DVertexDeclaration9* second = nullptr;
  // Each successful call takes a reference, so it needs its own release even when it returns the
  // same object.
  ASSERT_TRUE(GfxD3D9GetVertexDeclaration(elements, &first));
  ASSERT_TRUE(GfxD3D9GetVertexDeclaration(elements, &second));
  EXPECT_EQ(first, second);
  // Drops the first creation from the log, so the count below covers only what happens after the
  // releases.
  TakeLog();
  GfxD3D9ReleaseVertexDeclaration(first);
  GfxD3D9ReleaseVertexDeclaration(second);
  IDirect3DVertexDeclaration9* third = nullptr;
  ASSERT_TRUE(GfxD3D9GetVertexDeclaration(elements, &third));
  // Exactly one creation shows that the object was gone after two releases; with a reference still
  // held, the third request would have shared it and logged nothing.
  EXPECT_EQ(Matching(TakeLog(), "CreateVertexDeclaration").size(), 1u) << "created again after the last release";
  GfxD3D9ReleaseVertexDeclaration(third);
}

}  // namespace
}  // namespace d3d9test
