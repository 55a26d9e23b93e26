/*
 * Backs rasters with plain memory so that texture code can run without a graphics driver.
 * InstallTextureDevice puts the functions below into the function table of a started engine, whose
 * calls then arrive with untyped out and in pointers and a packed word. FakeCreate stores a
 * FakeRaster under the raster's address; the lock, copy and native texture functions find it
 * through FakeRasterOf and fail when it is absent. The map, the palettised flag and the trace
 * outlive a single test, so a fresh InstallTextureDevice is what gives the next one an empty
 * start.
 */
#include "texture_test_device.h"

#include <cstring>
#include <map>

#include "gfx/core/chunk.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"

namespace texturetest {

namespace {

// Map nodes stay in place when other rasters are added or erased, so a FakeRaster pointer remains
// usable while further rasters are created.
std::map<GfxRaster*, FakeRaster>& Rasters() {
  static std::map<GfxRaster*, FakeRaster> rasters;
  return rasters;
}

bool g_bFindPalettised = false;

// The raster keeps just bits 8 to 15 of the format word, so they are shifted back for the
// GfxRasterFormat constants: a stored 0x06 gives 0x600.
std::int32_t FormatWord(const GfxRaster* raster) { return static_cast<std::int32_t>(raster->m_u8Format) << 8; }
bool IsPalettised(const GfxRaster* raster) { return (FormatWord(raster) & GfxRasterFormatPal8) != 0; }

std::int32_t FakeCreate(void* out, void*, std::int32_t word) {
  auto* raster = static_cast<GfxRaster*>(out);
  // The type sits in bits 0 to 2, the flags in bits 3 to 7 and the format in bits 8 to 15. A
  // raster refused below for its size has them set too.
  raster->m_u8Type = static_cast<std::uint8_t>(word & 0x7);
  raster->m_u8Flags = static_cast<std::uint8_t>(word & 0xF8);
  raster->m_u8Format = static_cast<std::uint8_t>((word >> 8) & 0xFF);
  if (raster->m_i32Width <= 0 || raster->m_i32Height <= 0) return 0;
  const bool palettised = IsPalettised(raster);
  raster->m_i32Depth = palettised ? 8 : 32;
  FakeRaster fake;
  std::int32_t w = raster->m_i32Width;
  std::int32_t h = raster->m_i32Height;
  // Stores one level per pass and halves each side, with a floor of 1, until 1 x 1 is reached.
  // With the mipmap bit, 16 x 4 gives 16 x 4, 8 x 2, 4 x 1, 2 x 1 and 1 x 1.
  for (;;) {
    const std::size_t bytes = static_cast<std::size_t>(w) * h * (palettised ? 1 : 4);
    fake.m_Levels.push_back(FakeRasterLevel{w, h, std::vector<std::uint8_t>(bytes, 0)});
    if ((word & GfxRasterFormatMipmap) == 0 || (w == 1 && h == 1)) break;
    w = w > 1 ? w / 2 : 1;
    h = h > 1 ? h / 2 : 1;
  }
  fake.m_Palette.assign(1024, 0);
  Rasters()[raster] = std::move(fake);
  return 1;
}

std::int32_t FakeDestroy(void* out, void*, std::int32_t) {
  Rasters().erase(static_cast<GfxRaster*>(out));
  return 1;
}

std::int32_t FakeLock(void* out, void* in, std::int32_t word) {
  auto* raster = static_cast<GfxRaster*>(in);
  FakeRaster* fake = FakeRasterOf(raster);
  const std::int32_t level = (word >> 8) & 0xFF;
  const std::int32_t mode = word & 0xFF;
  // A raster has one lock at a time: a second one fails, whatever its level, until FakeUnlock sets
  // the level back to -1.
  if (fake == nullptr || fake->m_i32LockedLevel >= 0 || level >= static_cast<std::int32_t>(fake->m_Levels.size()))
    return 0;
  FakeRasterLevel& data = fake->m_Levels[static_cast<std::size_t>(level)];
  DeviceTrace().push_back("lock " + std::to_string(level) + ((mode & kGfxRasterLockWrite) ? " w" : " r"));
  fake->m_i32LockedLevel = level;
  fake->m_i32LockMode = mode;
  // While locked, the raster describes the level, so callers can walk the pixels by its width,
  // height and stride. Level 1 of a 16 x 16 32-bit raster shows 8 x 8 with stride 32.
  raster->m_i32SavedWidth = raster->m_i32Width;
  raster->m_i32SavedHeight = raster->m_i32Height;
  raster->m_i32Width = data.m_i32Width;
  raster->m_i32Height = data.m_i32Height;
  raster->m_i32Stride = data.m_i32Width * (IsPalettised(raster) ? 1 : 4);
  raster->m_pPixels = data.m_Pixels.data();
  *static_cast<std::uint8_t**>(out) = raster->m_pPixels;
  return 1;
}

std::int32_t FakeUnlock(void* out, void*, std::int32_t) {
  auto* raster = static_cast<GfxRaster*>(out);
  FakeRaster* fake = FakeRasterOf(raster);
  if (fake == nullptr || fake->m_i32LockedLevel < 0) return 0;
  const std::int32_t level = fake->m_i32LockedLevel;
  const bool wrote = (fake->m_i32LockMode & kGfxRasterLockWrite) != 0;
  DeviceTrace().push_back("unlock " + std::to_string(level));
  raster->m_i32Width = raster->m_i32SavedWidth;
  raster->m_i32Height = raster->m_i32SavedHeight;
  raster->m_i32Stride = 0;
  raster->m_pPixels = nullptr;
  // The lock must be marked as released before mip levels are generated, because FakeLock refuses
  // a raster whose locked level is not negative.
  fake->m_i32LockedLevel = -1;
  // Writing a lower level does not start generation, so filling those levels from level 0 cannot
  // set it off again.
  if (wrote && level == 0 && (FormatWord(raster) & GfxRasterFormatAutoMipmap) != 0) {
    DeviceTrace().push_back("generate");
    if (!GfxTextureRasterGenerateMipmaps(raster, nullptr)) return 0;
  }
  return 1;
}

std::int32_t FakeLevels(void* out, void* in, std::int32_t) {
  const FakeRaster* fake = FakeRasterOf(static_cast<GfxRaster*>(in));
  if (fake == nullptr) return 0;
  *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(fake->m_Levels.size());
  return 1;
}

std::int32_t FakeFindFormat(void* out, void* in, std::int32_t request) {
  auto* raster = static_cast<GfxRaster*>(out);
  const auto* image = static_cast<const GfxImage*>(in);
  raster->m_i32Width = image->m_i32Width;
  raster->m_i32Height = image->m_i32Height;
  raster->m_i32Depth = g_bFindPalettised ? 8 : 32;
  // Of the request's format bits only those in 0x9000 pass into the result; the pixel format
  // itself comes from the flag.
  const std::int32_t format =
      (g_bFindPalettised ? GfxRasterFormatPal8 | GfxRasterFormat888 : GfxRasterFormat8888) | (request & 0x9000);
  raster->m_u8Format = static_cast<std::uint8_t>(format >> 8);
  raster->m_u8Type = static_cast<std::uint8_t>(request & 0x7);
  return 1;
}

// Writes an image into the locked level (or level 0, locked for the
// purpose, as the driver does).
std::int32_t FakeRasterFromImage(void* out, void* in, std::int32_t) {
  auto* raster = static_cast<GfxRaster*>(out);
  const auto* image = static_cast<const GfxImage*>(in);
  FakeRaster* fake = FakeRasterOf(raster);
  if (fake == nullptr) return 0;
  // A caller may already hold a lock; the image then goes into that level and the lock stays with
  // the caller. Releasing a level 0 lock taken here also generates the lower levels of an
  // automatic mipmap raster.
  const bool ownLock = fake->m_i32LockedLevel < 0;
  if (ownLock && GfxRasterLock(raster, 0, kGfxRasterLockWrite) == nullptr) return 0;
  FakeRasterLevel& level = fake->m_Levels[static_cast<std::size_t>(fake->m_i32LockedLevel)];
  // A size mismatch is kept in ok instead of returning at once, so that a lock taken here is still
  // released.
  bool ok = image->m_i32Width == level.m_i32Width && image->m_i32Height == level.m_i32Height;
  if (ok && IsPalettised(raster)) {
    ok = image->m_i32Depth == 8 || image->m_i32Depth == 4;
    if (ok) {
      for (std::int32_t y = 0; y < image->m_i32Height; ++y)
        std::memcpy(&level.m_Pixels[static_cast<std::size_t>(y * level.m_i32Width)],
                    image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride,
                    static_cast<std::size_t>(image->m_i32Width));
      // The image depth sets the entry count: 4 << 8 is 1024 bytes for 256 entries, 4 << 4 is 64
      // bytes for 16, and the entries after those keep their old values.
      std::memcpy(fake->m_Palette.data(), image->m_pPalette, static_cast<std::size_t>(4) << image->m_i32Depth);
    }
  } else if (ok) {
    for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
      for (std::int32_t x = 0; x < image->m_i32Width; ++x) {
        const std::uint8_t* row = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride;
        const std::uint8_t* colour = image->m_i32Depth == 32 ? row + 4 * x : image->m_pPalette + 4 * row[x];
        std::memcpy(&level.m_Pixels[static_cast<std::size_t>(4 * (y * level.m_i32Width + x))], colour, 4);
      }
    }
  }
  if (ownLock && GfxRasterUnlock(raster) == nullptr) return 0;
  return ok ? 1 : 0;
}

std::int32_t FakeImageFromRaster(void* out, void* in, std::int32_t) {
  auto* image = static_cast<GfxImage*>(out);
  auto* raster = static_cast<GfxRaster*>(in);
  const FakeRaster* fake = FakeRasterOf(raster);
  if (fake == nullptr || image->m_i32Depth != 32) return 0;
  // Level 0 is read straight from memory without a lock, so this copy leaves no entry in the
  // trace.
  const FakeRasterLevel& level = fake->m_Levels[0];
  if (image->m_i32Width != level.m_i32Width || image->m_i32Height != level.m_i32Height) return 0;
  for (std::int32_t y = 0; y < image->m_i32Height; ++y) {
    for (std::int32_t x = 0; x < image->m_i32Width; ++x) {
      const auto index = static_cast<std::size_t>(y * level.m_i32Width + x);
      const std::uint8_t* colour =
          IsPalettised(raster) ? &fake->m_Palette[4u * level.m_Pixels[index]] : &level.m_Pixels[4 * index];
      std::memcpy(image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + 4 * x, colour, 4);
    }
  }
  return 1;
}

// Native texture: struct chunk of name[32], mask[32], sampling, width,
// height (u32 each), then the RGBA pixels of level 0.
constexpr std::uint32_t kNativeFixed = 76;

// The raster must have a FakeRaster, which both callers check first. A 16 x 16 32-bit texture
// gives 76 + 1024 = 1100 bytes.
std::uint32_t NativeStructBytes(const GfxTexture* texture) {
  const FakeRaster* fake = FakeRasterOf(texture->m_pRaster);
  const FakeRasterLevel& level = fake->m_Levels[0];
  return kNativeFixed + static_cast<std::uint32_t>(level.m_Pixels.size());
}

std::int32_t FakeNativeSize(void* out, void* in, std::int32_t) {
  const auto* texture = static_cast<const GfxTexture*>(in);
  if (FakeRasterOf(texture->m_pRaster) == nullptr) return 0;
  *static_cast<std::int32_t*>(out) = static_cast<std::int32_t>(12 + NativeStructBytes(texture));
  return 1;
}

std::int32_t FakeNativeWrite(void* out, void* in, std::int32_t) {
  auto* stream = static_cast<GfxStream*>(out);
  const auto* texture = static_cast<const GfxTexture*>(in);
  const FakeRaster* fake = FakeRasterOf(texture->m_pRaster);
  if (fake == nullptr) return 0;
  std::uint8_t fixed[kNativeFixed] = {};
  std::memcpy(fixed, texture->m_szName, 32);
  std::memcpy(fixed + 32, texture->m_szMaskName, 32);
  const std::uint32_t words[3] = {texture->m_u32Sampling, static_cast<std::uint32_t>(fake->m_Levels[0].m_i32Width),
                                  static_cast<std::uint32_t>(fake->m_Levels[0].m_i32Height)};
  std::memcpy(fixed + 64, words, sizeof words);
  return GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, NativeStructBytes(texture), kGfxChunkLibraryVersion,
                                   kGfxChunkLibraryBuild) != nullptr &&
         GfxStreamWrite(stream, fixed, sizeof fixed) != nullptr &&
         GfxStreamWrite(stream, fake->m_Levels[0].m_Pixels.data(),
                        static_cast<std::uint32_t>(fake->m_Levels[0].m_Pixels.size())) != nullptr;
}

std::int32_t FakeNativeRead(void* out, void* in, std::int32_t) {
  // The stream arrives through out, and the finished texture leaves through in, which must point
  // to a GfxTexture pointer. Failure leaves that pointer unchanged.
  auto* stream = static_cast<GfxStream*>(out);
  std::uint32_t size = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkStruct, &size, nullptr) || size < kNativeFixed) return 0;
  std::uint8_t fixed[kNativeFixed];
  if (GfxStreamReadArray(stream, fixed, sizeof fixed) == nullptr) return 0;
  std::uint32_t words[3];
  std::memcpy(words, fixed + 64, sizeof words);
  // Checked before a raster is allocated. With sides of at most 256 the product stays at or below
  // 262144 and cannot overflow; 16 x 16 must come with exactly 1024 pixel bytes.
  if (words[1] == 0 || words[2] == 0 || words[1] > 256 || words[2] > 256 ||
      size - kNativeFixed != words[1] * words[2] * 4)
    return 0;
  GfxRaster* raster = GfxRasterCreate(static_cast<std::int32_t>(words[1]), static_cast<std::int32_t>(words[2]), 32,
                                      GfxRasterFormat8888 | GfxRasterTypeTexture);
  if (raster == nullptr) return 0;
  std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  const bool read = pixels != nullptr && GfxStreamReadArray(stream, pixels, size - kNativeFixed) != nullptr;
  if (pixels != nullptr) GfxRasterUnlock(raster);
  GfxTexture* texture = read ? GfxTextureCreate(raster) : nullptr;
  // Without a texture to take it, the raster still belongs to this function, so a failed lock,
  // read or texture creation destroys it here.
  if (texture == nullptr) {
    GfxRasterDestroy(raster);
    return 0;
  }
  // One byte longer than the stored field, so a name that fills all 32 bytes still ends in a zero.
  char name[33] = {};
  char mask[33] = {};
  std::memcpy(name, fixed, 32);
  std::memcpy(mask, fixed + 32, 32);
  GfxTextureSetName(texture, name);
  GfxTextureSetMaskName(texture, mask);
  texture->m_u32Sampling = words[0];
  *static_cast<GfxTexture**>(in) = texture;
  return 1;
}

}  // namespace

void InstallTextureDevice(bool palettised) {
  // Rasters from an earlier setup lose their pixels here: later locks and copies of them fail
  // because FakeRasterOf finds nothing.
  Rasters().clear();
  DeviceTrace().clear();
  g_bFindPalettised = palettised;
  GfxStandardFunction* table = GfxEngineGetGlobals()->m_apfnStandardFunctions;
  table[kGfxStdRasterCreate] = FakeCreate;
  table[kGfxStdRasterDestroy] = FakeDestroy;
  table[kGfxStdRasterLock] = FakeLock;
  table[kGfxStdRasterUnlock] = FakeUnlock;
  table[kGfxStdRasterGetMipLevels] = FakeLevels;
  table[kGfxStdImageFindRasterFormat] = FakeFindFormat;
  table[kGfxStdRasterFromImage] = FakeRasterFromImage;
  table[kGfxStdImageFromRaster] = FakeImageFromRaster;
  table[kGfxStdNativeTextureGetSize] = FakeNativeSize;
  table[kGfxStdNativeTextureRead] = FakeNativeRead;
  table[kGfxStdNativeTextureWrite] = FakeNativeWrite;
}

void SetFindFormatPalettised(bool palettised) { g_bFindPalettised = palettised; }

void RemoveNativeTextureFunctions() {
  GfxStandardFunction* table = GfxEngineGetGlobals()->m_apfnStandardFunctions;
  table[kGfxStdNativeTextureGetSize] = nullptr;
  table[kGfxStdNativeTextureRead] = nullptr;
  table[kGfxStdNativeTextureWrite] = nullptr;
}

// Null for a raster this device did not create or has already destroyed. The pointer leads into
// the map, so it ends with FakeDestroy or the next InstallTextureDevice.
FakeRaster* FakeRasterOf(GfxRaster* raster) {
  auto found = Rasters().find(raster);
  return found != Rasters().end() ? &found->second : nullptr;
}

// Returns to its earlier value once a test has destroyed the rasters it made, which makes a leak
// visible.
std::int32_t LiveFakeRasters() { return static_cast<std::int32_t>(Rasters().size()); }

std::vector<std::string>& DeviceTrace() {
  static std::vector<std::string> trace;
  return trace;
}

}  // namespace texturetest
