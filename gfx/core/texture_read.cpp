// Textures from image files, mip-level file names, palettising and the
// generation of mip levels from level 0.

#include <cstring>

#include "gfx/core/detail/texture_module.h"
#include "gfx/core/error.h"
#include "gfx/core/image.h"
#include "gfx/core/quant.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"

namespace {

using gfx::detail::TextureModule;

// A raster never has more levels than this (a 2^31 x 2^31 chain has 32).
constexpr std::int32_t kTexReadMaxLevels = 32;
// Room for a file extension appended to a name (GfxImageFindFileExtension).
constexpr std::int32_t kTexReadExtensionRoom = 20;
constexpr std::int32_t kTexReadPaletteBytes = 256 * 4;

constexpr std::int32_t kTexReadRequestMipmapped = GfxRasterFormatMipmap | GfxRasterTypeTexture;
constexpr std::int32_t kTexReadRequestAutoMipmapped =
    GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap | GfxRasterTypeTexture;

// Moves the raster's stored format byte back up to bits 8 to 15, where the `GfxRasterFormat` flags
// lie, so that it can be tested against them directly.
std::int32_t TexReadFormatWord(const GfxRaster* raster) { return static_cast<std::int32_t>(raster->m_u8Format) << 8; }

bool TexReadIsPalettised(const GfxRaster* raster) {
  return (TexReadFormatWord(raster) & (GfxRasterFormatPal4 | GfxRasterFormatPal8)) != 0;
}

// Anything that is not Pal4 answers 8, so the result means something only after
// `TexReadIsPalettised` has said yes.
std::int32_t TexReadPaletteDepth(const GfxRaster* raster) {
  return (TexReadFormatWord(raster) & GfxRasterFormatPal4) != 0 ? 4 : 8;
}

// Copies a name of at most kGfxTextureNameMaxLength characters into a buffer
// of kGfxTextureNameBufferSize bytes; a longer one is cut and records
// 0x8000001E. Null copies as the empty name.
void TextureReadCopyName(char* buffer, const char* name) {
  const char* text = name != nullptr ? name : "";
  std::size_t length = std::strlen(text);
  if (length > static_cast<std::size_t>(kGfxTextureNameMaxLength)) {
    PC_LOG(Warn, "gfx", "texture file name of %zu characters cut to %d", length, kGfxTextureNameMaxLength);
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorNameTooLong);
    length = kGfxTextureNameMaxLength;
  }
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
}

// Gamma tables map colours once: an image already corrected stays as it is.
bool TextureGammaCorrect(GfxImage* image) {
  if ((image->m_i32Flags & kGfxImageGammaCorrected) != 0) return true;
  return GfxImageGammaCorrect(image) != nullptr;
}

// Each slot is cleared, the one holding `keep` too, so the array holds no stale pointers
// afterwards. With a null `keep`, empty slots compare equal to it and are skipped.
void TexReadDestroyImages(GfxImage** images, std::int32_t count, const GfxImage* keep) {
  for (std::int32_t i = 0; i < count; ++i) {
    if (images[i] != keep) GfxImageDestroy(images[i]);
    images[i] = nullptr;
  }
}

// A new image of depth 4 or 8 with its own palette holding the colours of a
// 32-bit image.
GfxImage* TexReadQuantiseImage(const GfxImage* colours, std::int32_t depth) {
  GfxImage* indexed = GfxImageCreate(colours->m_i32Width, colours->m_i32Height, depth);
  if (indexed == nullptr || GfxImageAllocatePixels(indexed) == nullptr) {
    GfxImageDestroy(indexed);
    return nullptr;
  }
  GfxQuantiser quantiser{};
  if (!GfxQuantiserOpen(&quantiser)) {
    GfxImageDestroy(indexed);
    return nullptr;
  }
  // The order matters: the colours must be gathered before a palette can be made, and mapping
  // picks indices from that palette. `1 << depth` gives 16 entries for depth 4 and 256 for depth
  // 8. The first failure skips the remaining steps, but the quantiser is still closed below.
  const bool made = GfxQuantiserAddImage(&quantiser, colours, 1.0f) != nullptr &&
                    GfxQuantiserMakePalette(indexed->m_pPalette, 1 << depth, &quantiser) > 0 &&
                    GfxQuantiserMapImage(indexed->m_pPixels, indexed->m_i32Stride, depth, 0, &quantiser, colours) !=
                        nullptr;
  GfxQuantiserClose(&quantiser);
  if (!made) {
    GfxImageDestroy(indexed);
    return nullptr;
  }
  // The palette was built from colours that may already be corrected. Without the flag,
  // `TextureGammaCorrect` would put them through the gamma tables a second time.
  indexed->m_i32Flags |= colours->m_i32Flags & kGfxImageGammaCorrected;
  return indexed;
}

// After palettising, every level image shows the one palette, so that
// correcting it once corrects them all and no level writes another palette
// into the raster.
void TexReadSharePalette(GfxImage** images, std::int32_t count, std::uint8_t* palette) {
  // The pointer is borrowed, not copied: in both callers it is a local array, so the images must
  // not be used through it once that function has returned.
  for (std::int32_t i = 0; i < count; ++i) images[i]->m_pPalette = palette;
}

// Palettises (for a palettised raster), gamma-corrects and writes one image
// into the raster through the device; the image is destroyed.
bool TexReadWriteImage(GfxRaster* raster, GfxImage* image) {
  std::uint8_t palette[kTexReadPaletteBytes];
  bool ok = true;
  if (TexReadIsPalettised(raster)) {
    // Palettising may destroy the image and put an indexed one in its place, which is why the
    // address of `image` is passed. On failure `image` is still the original, so the destroy below
    // is right in either case.
    ok = GfxTexturePalettiseImages(palette, nullptr, &image, 1, TexReadPaletteDepth(raster));
    if (ok) TexReadSharePalette(&image, 1, palette);
  }
  ok = ok && TextureGammaCorrect(image) && GfxRasterSetFromImage(raster, image) != nullptr;
  GfxImageDestroy(image);
  return ok;
}

// A null answer means that no texture took over the raster, and the caller still has to destroy
// it.
GfxTexture* TexReadMakeTexture(GfxRaster* raster, const char* name, const char* maskName) {
  GfxTexture* texture = GfxTextureCreate(raster);
  if (texture == nullptr) return nullptr;
  GfxTextureSetName(texture, name);
  GfxTextureSetMaskName(texture, maskName != nullptr ? maskName : "");
  return texture;
}

// Palettises the levels' images when the raster is palettised (else gamma-
// corrects each), writes each into its mip level and destroys them all but
// keep, which the caller owns.
bool TexReadStoreLevels(GfxRaster* raster, GfxImage** images, std::int32_t levels, const GfxImage* keep) {
  std::uint8_t palette[kTexReadPaletteBytes];
  bool ok = true;
  if (TexReadIsPalettised(raster)) {
    ok = GfxTexturePalettiseImages(palette, keep, images, levels, TexReadPaletteDepth(raster));
    if (ok) {
      TexReadSharePalette(images, levels, palette);
      // Correcting the first image is enough, because all levels now point at the same palette
      // array. Doing it per level would map the same colours repeatedly.
      ok = TextureGammaCorrect(images[0]);
    }
  } else {
    for (std::int32_t i = 0; ok && i < levels; ++i) ok = TextureGammaCorrect(images[i]);
  }
  for (std::int32_t i = 0; ok && i < levels; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    // The lock selects the mip level that `GfxRasterSetFromImage` then writes, so each level needs
    // its own lock and unlock pair.
    ok = GfxRasterLock(raster, level, kGfxRasterLockWrite) != nullptr;
    if (ok) {
      ok = GfxRasterSetFromImage(raster, images[i]) != nullptr;
      // The unlock stands to the left of `&& ok` so that it runs even when the write failed; the
      // other way round, a failed write would leave the level locked.
      ok = GfxRasterUnlock(raster) != nullptr && ok;
    }
  }
  TexReadDestroyImages(images, levels, keep);
  return ok;
}

// Levels 1.. of a mip-mapped raster without automatic levels, each read from
// its own files; level0 is consumed.
bool TexReadLevelFiles(TextureModule* module, GfxRaster* raster, GfxImage* level0, const char* name,
                    const char* maskName, std::int32_t createWord) {
  // The level count comes from the raster, not from the files present, and it must fit the fixed
  // `images` array. `level0` is destroyed on this early exit as well, since the caller has given
  // it up.
  const std::int32_t levels = GfxRasterGetNumLevels(raster);
  if (levels < 1 || levels > kTexReadMaxLevels) {
    PC_LOG(Warn, "gfx", "texture '%s': raster reports %d mip levels", name, levels);
    GfxImageDestroy(level0);
    return false;
  }
  GfxImage* images[kTexReadMaxLevels] = {};
  images[0] = level0;
  char levelName[kGfxTextureNameBufferSize];
  char levelMask[kGfxTextureNameBufferSize];
  for (std::int32_t i = 1; i < levels; ++i) {
    // The naming callback edits its buffers in place, so both start again from the base names on
    // each pass. Otherwise suffixes would pile up, level 2 being sought as the base name plus
    // "m1m2".
    TextureReadCopyName(levelName, name);
    TextureReadCopyName(levelMask, maskName);
    const auto level = static_cast<std::uint8_t>(i);
    // This lock is taken only to learn the level's size: while a level is locked, the raster's
    // width and height are those of that level.
    bool ok = module->m_pfnMipmapName(levelName, levelMask, level, createWord) != 0 &&
              GfxRasterLock(raster, level, kGfxRasterLockRead) != nullptr;
    std::int32_t width = 0;
    std::int32_t height = 0;
    // Depth and creation word are local copies. With a non-zero size the reader neither searches
    // for a format nor changes them; it only brings the file's image to the level's size.
    std::int32_t depth = raster->m_i32Depth;
    std::int32_t word = createWord;
    if (ok) {
      width = raster->m_i32Width;
      height = raster->m_i32Height;
      GfxRasterUnlock(raster);
      // A size of 0 x 0 would tell `GfxTextureReadRasterImage` to choose a size itself, and the
      // image would then not be tied to this level.
      ok = width > 0 && height > 0;
    }
    if (ok) images[i] = GfxTextureReadRasterImage(levelName, levelMask, &width, &height, &depth, &word);
    if (images[i] == nullptr) {
      PC_LOG(Warn, "gfx", "texture '%s': mip level %d ('%s') could not be read", name, i, levelName);
      // Slots 0 to i - 1 are filled at this point, `level0` among them; slot i is null and needs
      // no cleanup.
      TexReadDestroyImages(images, i, nullptr);
      return false;
    }
  }
  return TexReadStoreLevels(raster, images, levels, nullptr);
}

}  // namespace

// Appends "m" and one hexadecimal digit to the name, and to the mask name if there is one: level 3
// turns "brick" into "brickm3", level 10 into "brickma". Level 0 and levels above 15 leave the
// names as they are. The answer is 1 in every case, and callers of the naming callback take 0 as
// failure.
std::int32_t GfxTextureMipLevelName(char* name, char* maskName, std::uint8_t level, std::int32_t) {
  if (level < 1 || level > 15) return 1;
  static const char kDigits[] = "0123456789abcdef";
  const char suffix[3] = {'m', kDigits[level], '\0'};
  std::strcat(name, suffix);
  if (maskName != nullptr && maskName[0] != '\0') std::strcat(maskName, suffix);
  return 1;
}

// Reads an image and its optional mask, and fits it to a raster. Width and height work both ways:
// 0 x 0 asks for a raster format to be found, which fills in size, depth and creation word, while
// other values are the size that the image must have. The returned image belongs to the caller;
// null means that nothing is left to free.
GfxImage* GfxTextureReadRasterImage(const char* name, const char* maskName, std::int32_t* width,
                                    std::int32_t* height, std::int32_t* depth, std::int32_t* createWord) {
  char file[kGfxTextureNameBufferSize + kTexReadExtensionRoom];
  char maskFile[kGfxTextureNameBufferSize + kTexReadExtensionRoom];
  TextureReadCopyName(file, name);
  TextureReadCopyName(maskFile, maskName);
  // At most 19 characters are appended, which leaves the last of the 20 extra bytes for the
  // terminator that `strncat` adds.
  if (const char* extension = GfxImageFindFileExtension(file)) std::strncat(file, extension, kTexReadExtensionRoom - 1);
  if (maskFile[0] != '\0') {
    if (const char* extension = GfxImageFindFileExtension(maskFile))
      std::strncat(maskFile, extension, kTexReadExtensionRoom - 1);
  }
  GfxImage* image = GfxImageReadMasked(file, maskFile);
  if (image == nullptr) return nullptr;
  if (*width == 0 && *height == 0) {
    if (GfxImageFindRasterFormat(image, *createWord, width, height, depth, createWord) == nullptr) {
      PC_LOG(Warn, "gfx", "image '%s': no raster format for %dx%d, depth %d", file, image->m_i32Width,
             image->m_i32Height, image->m_i32Depth);
      GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorImageFormat);
      GfxImageDestroy(image);
      return nullptr;
    }
  }
  // An image that already fits is returned untouched, keeping its own depth and palette.
  if (image->m_i32Width == *width && image->m_i32Height == *height) return image;
  GfxImage* resized = GfxImageResampleNew(image, *width, *height);
  if (resized != nullptr) resized->m_i32Flags |= image->m_i32Flags & kGfxImageGammaCorrected;
  // Resampling blends colours, which cannot be done on palette indices, so an image of depth 4 or
  // 8 is quantised again to its former depth. If that fails, `resized` becomes null and is
  // returned as the failure after the source has been destroyed.
  if (resized != nullptr && (image->m_i32Depth == 4 || image->m_i32Depth == 8)) {
    GfxImage* indexed = TexReadQuantiseImage(resized, image->m_i32Depth);
    GfxImageDestroy(resized);
    resized = indexed;
  }
  GfxImageDestroy(image);
  return resized;
}

// Gives all the images one common palette of 16 or 256 entries, either by finding that they
// already share one or by quantising them together. On success slots may hold new images whose
// palette pointer is the caller's `palette`, so that buffer must outlive their use. On failure the
// array and its images are unchanged.
bool GfxTexturePalettiseImages(std::uint8_t* palette, const GfxImage* keep, GfxImage** images, std::int32_t count,
                               std::int32_t depth) {
  if (count < 1 || (depth != 4 && depth != 8)) return false;
  // Four bytes per entry: 4 << 4 is 64 bytes for 16 entries, 4 << 8 is 1024 bytes for 256.
  const std::size_t compared = static_cast<std::size_t>(4) << depth;
  const GfxImage* first = images[0];
  // Images share a palette when each holds at least the entries compared and
  // they agree on them.
  bool shared = first->m_pPalette != nullptr && first->m_i32Depth >= depth;
  for (std::int32_t i = 1; shared && i < count; ++i) {
    const GfxImage* other = images[i];
    shared = other->m_pPalette != nullptr && other->m_i32Depth >= depth &&
             std::memcmp(other->m_pPalette, first->m_pPalette, compared) == 0;
  }
  if (shared) {
    // The amount copied follows the first image's depth, not the requested one. An 8-bit image
    // accepted for depth 4 still copies 1024 bytes, so `palette` needs room for 256 entries
    // whatever the depth.
    std::memcpy(palette, first->m_pPalette, static_cast<std::size_t>(4) << first->m_i32Depth);
    return true;
  }
  GfxQuantiser quantiser{};
  if (!GfxQuantiserOpen(&quantiser)) return false;
  bool ok = true;
  // Every image is added before the palette is made, so that its entries are chosen from the
  // colours of all levels rather than those of level 0 alone.
  for (std::int32_t i = 0; ok && i < count; ++i) ok = GfxQuantiserAddImage(&quantiser, images[i], 1.0f) != nullptr;
  ok = ok && GfxQuantiserMakePalette(palette, 1 << depth, &quantiser) > 0;
  GfxImage* indexed[kTexReadMaxLevels] = {};
  // `indexed` has a fixed number of slots; a larger count skips the mapping loop and leaves
  // through the common failure path, which closes the quantiser.
  if (count > kTexReadMaxLevels) ok = false;
  for (std::int32_t i = 0; ok && i < count; ++i) {
    const GfxImage* source = images[i];
    indexed[i] = GfxImageCreate(source->m_i32Width, source->m_i32Height, depth);
    ok = indexed[i] != nullptr && GfxImageAllocatePixels(indexed[i]) != nullptr &&
         GfxQuantiserMapImage(indexed[i]->m_pPixels, indexed[i]->m_i32Stride, depth, 0, &quantiser, source) !=
             nullptr;
    if (ok) {
      indexed[i]->m_pPalette = palette;
      indexed[i]->m_i32Flags |= source->m_i32Flags & kGfxImageGammaCorrected;
    }
  }
  GfxQuantiserClose(&quantiser);
  if (!ok) {
    TexReadDestroyImages(indexed, count < kTexReadMaxLevels ? count : kTexReadMaxLevels, nullptr);
    return false;
  }
  // The originals are replaced only once all the indexed images exist, which is what leaves the
  // caller's array intact on failure. `keep` loses its slot but is not destroyed.
  for (std::int32_t i = 0; i < count; ++i) {
    if (images[i] != keep) GfxImageDestroy(images[i]);
    images[i] = indexed[i];
  }
  return true;
}

// Reads the level 0 image, creates a raster to suit it, fills the raster and wraps it in a texture
// carrying the names as passed in. A null mask name means no mask. Any failure gives null, with
// the image and raster released.
GfxTexture* GfxTextureDefaultRead(const char* name, const char* maskName) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr || name == nullptr) return nullptr;
  char file[kGfxTextureNameBufferSize];
  char maskFile[kGfxTextureNameBufferSize];
  TextureReadCopyName(file, name);
  TextureReadCopyName(maskFile, maskName);
  const bool mipmapped = module->m_i32Mipmapping != 0;
  std::int32_t request = GfxRasterTypeTexture;
  if (mipmapped) request = module->m_i32AutoMipmapping != 0 ? kTexReadRequestAutoMipmapped : kTexReadRequestMipmapped;
  // The callback may alter `file` and `maskFile`, so it works on copies. The untouched `name` and
  // `maskName` are needed later, as the base of the other level names and as the texture's own
  // names.
  if (module->m_pfnMipmapName(file, maskFile, 0, request) == 0) return nullptr;
  // Zero width and height make the reader choose size, depth and creation word from the image.
  std::int32_t width = 0;
  std::int32_t height = 0;
  std::int32_t depth = 0;
  std::int32_t createWord = request;
  GfxImage* image = GfxTextureReadRasterImage(file, maskFile, &width, &height, &depth, &createWord);
  if (image == nullptr) return nullptr;
  GfxRaster* raster = GfxRasterCreate(width, height, depth, createWord);
  if (raster == nullptr) {
    GfxImageDestroy(image);
    return nullptr;
  }
  // The choice is made from the format the raster really received, which need not match the
  // request. Only a mip-mapped raster without automatic levels has its further levels read from
  // files.
  const std::int32_t format = TexReadFormatWord(raster);
  const bool levelFiles = mipmapped && (format & GfxRasterFormatMipmap) != 0 && (format & GfxRasterFormatAutoMipmap) == 0;
  // Both branches consume `image`, whether they succeed or not, so it must not be touched after
  // this.
  const bool written =
      levelFiles ? TexReadLevelFiles(module, raster, image, name, maskName, createWord) : TexReadWriteImage(raster, image);
  GfxTexture* texture = written ? TexReadMakeTexture(raster, name, maskName) : nullptr;
  if (texture == nullptr) GfxRasterDestroy(raster);
  return texture;
}

// Fills the whole mip chain of a raster from `image`, or from the raster's own pixels when `image`
// is null. The caller keeps ownership of `image`. The answer is the raster, or null on failure.
GfxRaster* GfxTextureGenerateMipmaps(GfxRaster* raster, GfxImage* image) {
  GfxImage* level0 = image;
  // The chain is resampled from 32-bit pixels, so any other source is first copied into a 32-bit
  // image. That copy differs from `image`, so passing `image` as `keep` later spares the caller's
  // image while the copy is destroyed.
  if (image == nullptr || image->m_i32Depth != 32) {
    level0 = GfxImageCreate(raster->m_i32Width, raster->m_i32Height, 32);
    bool ok = level0 != nullptr && GfxImageAllocatePixels(level0) != nullptr;
    if (ok) ok = image != nullptr ? GfxImageCopy(level0, image) != nullptr : GfxImageSetFromRaster(level0, raster) != nullptr;
    if (!ok) {
      GfxImageDestroy(level0);
      return nullptr;
    }
  }
  const std::uint8_t autoBit = static_cast<std::uint8_t>(GfxRasterFormatAutoMipmap >> 8);
  const std::uint8_t hadAuto = raster->m_u8Format & autoBit;
  // The automatic flag is off while the levels are counted, locked and written by hand. Every
  // return from here on must go through `restore`, or the raster would lose the flag. `hadAuto` is
  // 0 if it was not set, so restoring then changes nothing.
  raster->m_u8Format &= static_cast<std::uint8_t>(~autoBit);
  const auto restore = [&](GfxRaster* answer) {
    raster->m_u8Format |= hadAuto;
    return answer;
  };

  const std::int32_t levels = GfxRasterGetNumLevels(raster);
  GfxImage* images[kTexReadMaxLevels] = {};
  images[0] = level0;
  if (levels < 1 || levels > kTexReadMaxLevels) {
    TexReadDestroyImages(images, 1, image);
    return restore(nullptr);
  }
  for (std::int32_t i = 1; i < levels; ++i) {
    const auto level = static_cast<std::uint8_t>(i);
    if (GfxRasterLock(raster, level, kGfxRasterLockRead) != nullptr) {
      // Each level is made from the one before it, not from level 0: a 64 x 64 image gives 32 x
      // 32, and that gives 16 x 16. The target size is read from the raster while the level is
      // locked.
      images[i] = GfxImageResampleNew(images[i - 1], raster->m_i32Width, raster->m_i32Height);
      GfxRasterUnlock(raster);
    }
    if (images[i] == nullptr) {
      TexReadDestroyImages(images, i, image);
      return restore(nullptr);
    }
    // The flag passes down the chain, so that levels made from corrected colours are not corrected
    // again when they are stored.
    images[i]->m_i32Flags |= images[i - 1]->m_i32Flags & kGfxImageGammaCorrected;
  }
  return restore(TexReadStoreLevels(raster, images, levels, image) ? raster : nullptr);
}
