/*
 * Measures, writes and reads textures as a struct chunk of 88 fixed bytes, an optional palette and
 * then the levels, face by face, each behind a 4-byte count. Writing measures the whole texture
 * first, because the chunk header with its size goes out before the data. Reading decodes and
 * validates the fixed part, creates a raster, checks that it matches the stored description, and
 * only then fills it. Both directions pick the cube face through shared state in the raster
 * extension, which the level locks depend on, so the three entry points hold the device lock
 * throughout.
 */
#include "gfx/core/d3d9/native_texture.h"

#include <cstdarg>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/detail/raster_internal.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "platform/d3d9/d3d9.h"
#include "platform/os/log.h"

using namespace d3d9;
using namespace gfx::d3d9detail;

namespace {

// Two 4-byte words, two 32-byte names, two more words, two 2-byte sizes and four single bytes: 8 +
// 64 + 8 + 4 + 4 = 88. The offsets in NativeEncode and NativeDecode must add up to the same
// number.
constexpr std::uint32_t kNativeFixedBytes = 88;  // the struct payload before the palette
constexpr std::uint32_t kNativeNameBytes = 32;
constexpr std::uint32_t kNativeWriteChunk = 1024;  // level bytes are written in pieces of at most this
constexpr std::int32_t kNativeNoRasterSize = 84;
// Both bits together ask for levels generated by the device; the mipmap bit alone means that the
// levels are stored.
constexpr std::int32_t kNativeMipFlags = GfxRasterFormatMipmap | GfxRasterFormatAutoMipmap;
constexpr DWORD kNativeMeasureLock = D3DLOCK_READONLY | D3DLOCK_NO_DIRTY_UPDATE;

// The fixed fields of the struct payload.
struct NativeFixed {
  std::uint32_t m_u32Platform;
  std::uint32_t m_u32Sampling;
  // Copied as 32 raw bytes, so a terminator is not guaranteed; NativeMakeTexture adds one, and log
  // formats limit the print to 32 characters.
  char m_acName[kNativeNameBytes];
  char m_acMaskName[kNativeNameBytes];
  // The raster's format byte shifted left by 8: a byte of 0x06 is stored as 0x0600.
  std::uint32_t m_u32FormatWord;
  std::uint32_t m_u32D3DFormat;
  std::uint16_t m_u16Width;
  std::uint16_t m_u16Height;
  std::uint8_t m_u8Depth;
  // The raster's own level count. It is not the number of levels in the chunk when the device
  // generates them, since then only level 0 follows.
  std::uint8_t m_u8Levels;
  std::uint8_t m_u8Type;
  std::uint8_t m_u8Flags;
};

// Copies field by field to fixed offsets, so the stored layout does not depend on how the compiler
// pads NativeFixed. Multi-byte values keep the byte order of the machine. A change here needs the
// same change in NativeDecode.
void NativeEncode(const NativeFixed& f, std::uint8_t* out) {
  std::memcpy(out + 0, &f.m_u32Platform, 4);
  std::memcpy(out + 4, &f.m_u32Sampling, 4);
  std::memcpy(out + 8, f.m_acName, kNativeNameBytes);
  std::memcpy(out + 40, f.m_acMaskName, kNativeNameBytes);
  std::memcpy(out + 72, &f.m_u32FormatWord, 4);
  std::memcpy(out + 76, &f.m_u32D3DFormat, 4);
  std::memcpy(out + 80, &f.m_u16Width, 2);
  std::memcpy(out + 82, &f.m_u16Height, 2);
  out[84] = f.m_u8Depth;
  out[85] = f.m_u8Levels;
  out[86] = f.m_u8Type;
  out[87] = f.m_u8Flags;
}

// The mirror of NativeEncode. It checks nothing: the caller supplies 88 readable bytes and passes
// the result to NativeValidate before using it.
void NativeDecode(const std::uint8_t* in, NativeFixed* f) {
  std::memcpy(&f->m_u32Platform, in + 0, 4);
  std::memcpy(&f->m_u32Sampling, in + 4, 4);
  std::memcpy(f->m_acName, in + 8, kNativeNameBytes);
  std::memcpy(f->m_acMaskName, in + 40, kNativeNameBytes);
  std::memcpy(&f->m_u32FormatWord, in + 72, 4);
  std::memcpy(&f->m_u32D3DFormat, in + 76, 4);
  std::memcpy(&f->m_u16Width, in + 80, 2);
  std::memcpy(&f->m_u16Height, in + 82, 2);
  f->m_u8Depth = in[84];
  f->m_u8Levels = in[85];
  f->m_u8Type = in[86];
  f->m_u8Flags = in[87];
}

// The error code is recorded even when warnings are off; only the formatting is skipped. The
// attribute lets the compiler check the arguments against the format.
__attribute__((format(printf, 2, 3))) void NativeFail(std::int32_t code, const char* format, ...) {
  GfxErrorRecord(kGfxErrorModuleCore, code);
  if (!os::LogEnabled(os::LogLevel::Warn)) return;
  std::va_list args;
  va_start(args, format);
  os::LogWriteV(os::LogLevel::Warn, "gfx", format, args);
  va_end(args);
}

// The palette has no length in the stream, so size, write and read all derive it here from the
// format word. Changing a number makes existing chunks unreadable, because the levels would start
// at another offset.
std::uint32_t NativePaletteBytes(std::uint32_t formatWord) {
  if (formatWord & GfxRasterFormatPal4) return 128;
  if (formatWord & GfxRasterFormatPal8) return 1024;
  return 0;
}

// The low four bits of m_u8Cube mark a cube and the high four hold the face that locks address, so
// the face must be masked off here.
bool NativeIsCube(const GfxD3D9RasterExtension* extension) { return (extension->m_u8Cube & 0x0F) != 0; }
bool NativeAutoLevels(const GfxD3D9RasterExtension* extension) {
  return (extension->m_u8NativeFlags & kGfxD3D9NativeAutoMipmap) != 0;
}
bool NativeCompressed(const GfxD3D9RasterExtension* extension) {
  return (extension->m_u8NativeFlags & kGfxD3D9NativeCompressed) != 0;
}

// Replaces only the high four bits: a cube value of 0x01 with face 3 becomes 0x31. Whoever moves
// the face must set it back to 0 afterwards, because it outlives the call.
void NativeSetFace(GfxD3D9RasterExtension* extension, std::uint32_t face) {
  extension->m_u8Cube = static_cast<std::uint8_t>((extension->m_u8Cube & 0x0F) | (face << 4));
}

// The bytes a level's data takes: pitch x rows, rows of 4x4 blocks for
// block-compressed levels.
std::uint64_t NativeLevelBytes(std::uint64_t pitch, std::uint32_t height, bool compressed) {
  // A pitch of 256 and 64 rows give 16,384 bytes. For compressed levels the pitch covers a row of
  // blocks, so 16 rows of pixels are 4 pitches, and a level under 4 pixels high still takes one
  // whole row of blocks.
  if (!compressed) return pitch * height;
  return height > 3 ? pitch * (height / 4) : pitch;
}

bool NativeLevelHeight(const GfxD3D9RasterExtension* extension, std::uint32_t level, std::uint32_t* height) {
  // The description starts zeroed, so a failed call leaves a height of 0 along with the false
  // answer.
  D3DSURFACE_DESC desc{};
  HRESULT hr;
  if (NativeIsCube(extension))
    hr = static_cast<IDirect3DCubeTexture9*>(extension->m_pNative)->GetLevelDesc(level, &desc);
  else
    hr = static_cast<IDirect3DTexture9*>(extension->m_pNative)->GetLevelDesc(level, &desc);
  *height = desc.Height;
  return SUCCEEDED(hr);
}

// Pitch from a read-only lock that leaves the level clean, height from the
// level's description.
bool NativeMeasureLevel(const GfxD3D9RasterExtension* extension, std::uint32_t level, std::uint64_t* bytes) {
  // The lock serves only to learn the pitch, so it is released at once and no pixel is read. For a
  // cube the positive X face stands for all six, which share their size and format.
  D3DLOCKED_RECT rect{};
  if (NativeIsCube(extension)) {
    auto* cube = static_cast<IDirect3DCubeTexture9*>(extension->m_pNative);
    if (FAILED(cube->LockRect(D3DCUBEMAP_FACE_POSITIVE_X, level, &rect, nullptr, kNativeMeasureLock))) return false;
    cube->UnlockRect(D3DCUBEMAP_FACE_POSITIVE_X, level);
  } else {
    auto* texture = static_cast<IDirect3DTexture9*>(extension->m_pNative);
    if (FAILED(texture->LockRect(level, &rect, nullptr, kNativeMeasureLock))) return false;
    texture->UnlockRect(level);
  }
  // A negative pitch is refused before the cast to unsigned, which would turn it into an enormous
  // size.
  std::uint32_t height = 0;
  if (rect.Pitch < 0 || !NativeLevelHeight(extension, level, &height)) return false;
  *bytes = NativeLevelBytes(static_cast<std::uint64_t>(rect.Pitch), height, NativeCompressed(extension));
  return true;
}

// Levels generated by the device are not stored, since the reading device makes them again from
// level 0. NativeSize and NativeWriteBody must both use this count, or the chunk size would not
// match its data.
std::int32_t NativeWrittenLevels(GfxRaster* raster, const GfxD3D9RasterExtension* extension) {
  if (NativeAutoLevels(extension)) return 1;
  return GfxRasterGetNumLevels(raster);
}

// Struct chunk bytes with its header; -1 when a level cannot be measured.
std::int64_t NativeSize(GfxRaster* raster) {
  // This also covers a raster without a Direct3D texture, which has no level to lock.
  const GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  if (extension == nullptr || extension->m_pNative == nullptr) return -1;
  std::int64_t size = kGfxNativeTextureFixedSize + NativePaletteBytes(static_cast<std::uint32_t>(raster->m_u8Format) << 8);
  const std::int32_t levels = NativeWrittenLevels(raster, extension);
  if (levels < 1) return -1;
  // Sums one face: each level adds its 4-byte count and its data. With levels of 16,384 and 4,096
  // bytes a face takes 20,488 bytes, and a cube six times that.
  std::int64_t face = 0;
  for (std::int32_t level = 0; level < levels; ++level) {
    std::uint64_t bytes = 0;
    if (!NativeMeasureLevel(extension, static_cast<std::uint32_t>(level), &bytes)) return -1;
    face += 4 + static_cast<std::int64_t>(bytes);
  }
  size += face * (NativeIsCube(extension) ? 6 : 1);
  // The size is handed out as a signed 32-bit number, so the sum is kept in 64 bits and anything
  // larger counts as unmeasurable instead of wrapping.
  return size <= INT32_MAX ? size : -1;
}

// Records what the format word cannot tell. The reader takes the direct creation path on the cube
// and compressed bits, and refuses the texture when the automatic mipmap bit cannot be honoured.
std::uint8_t NativeFlagsOf(const GfxD3D9RasterExtension* extension) {
  std::uint8_t flags = 0;
  if (extension->m_u8HasAlpha) flags |= kGfxNativeTextureHasAlpha;
  if (NativeIsCube(extension)) flags |= kGfxNativeTextureCube;
  if (NativeAutoLevels(extension)) flags |= kGfxNativeTextureAutoMipmaps;
  if (NativeCompressed(extension)) flags |= kGfxNativeTextureCompressed;
  return flags;
}

bool NativeWriteLevel(GfxStream* stream, GfxRaster* raster, const GfxD3D9RasterExtension* extension,
                      std::int32_t level) {
  // The lock sets the stride used below and addresses the face last chosen with NativeSetFace.
  // From here every path must reach the unlock at the end, which is why failures are gathered in
  // ok instead of returning.
  const std::uint8_t* pixels = GfxRasterLock(raster, static_cast<std::uint8_t>(level), kGfxRasterLockRead);
  if (pixels == nullptr) return false;
  std::uint32_t height = 0;
  bool ok = raster->m_i32Stride >= 0 && NativeLevelHeight(extension, static_cast<std::uint32_t>(level), &height);
  const std::uint64_t bytes =
      ok ? NativeLevelBytes(static_cast<std::uint64_t>(raster->m_i32Stride), height, NativeCompressed(extension)) : 0;
  // The count is stored in 32 bits, so a larger level fails here before the cast could cut it
  // short.
  ok = ok && bytes <= 0xFFFFFFFFu;
  const auto count = static_cast<std::uint32_t>(bytes);
  ok = ok && GfxStreamWrite(stream, &count, sizeof count) != nullptr;
  // A level of 2,500 bytes goes out as 1,024, 1,024 and 452. A level of 0 bytes writes its count
  // and nothing more.
  for (std::uint32_t done = 0; ok && done < count;) {
    const std::uint32_t piece = count - done < kNativeWriteChunk ? count - done : kNativeWriteChunk;
    ok = GfxStreamWrite(stream, pixels + done, piece) != nullptr;
    done += piece;
  }
  GfxRasterUnlock(raster);
  return ok;
}

bool NativeWriteBody(GfxStream* stream, GfxTexture* texture, GfxRaster* raster, GfxD3D9RasterExtension* extension,
                     std::int64_t size) {
  // The measured size includes the 12-byte chunk header, while the header's own size field counts
  // only what follows it.
  if (GfxStreamWriteChunkHeader(stream, kGfxChunkStruct, static_cast<std::uint32_t>(size - 12),
                                kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) == nullptr)
    return false;
  NativeFixed fixed{};
  fixed.m_u32Platform = kGfxNativeTexturePlatform;
  // Only the filter and addressing bits are kept; other bits of the sampling word do not reach the
  // stream.
  fixed.m_u32Sampling = texture->m_u32Sampling & (kGfxTextureFilterModeMask | kGfxTextureAddressingUMask |
                                                  kGfxTextureAddressingVMask);
  std::memcpy(fixed.m_acName, texture->m_szName, kNativeNameBytes);
  std::memcpy(fixed.m_acMaskName, texture->m_szMaskName, kNativeNameBytes);
  fixed.m_u32FormatWord = static_cast<std::uint32_t>(raster->m_u8Format) << 8;
  fixed.m_u32D3DFormat = static_cast<std::uint32_t>(extension->m_Format);
  fixed.m_u16Width = static_cast<std::uint16_t>(raster->m_i32Width);
  fixed.m_u16Height = static_cast<std::uint16_t>(raster->m_i32Height);
  fixed.m_u8Depth = static_cast<std::uint8_t>(raster->m_i32Depth);
  fixed.m_u8Levels = static_cast<std::uint8_t>(GfxRasterGetNumLevels(raster));
  fixed.m_u8Type = raster->m_u8Type;
  fixed.m_u8Flags = NativeFlagsOf(extension);
  std::uint8_t bytes[kNativeFixedBytes];
  NativeEncode(fixed, bytes);
  if (GfxStreamWrite(stream, bytes, sizeof bytes) == nullptr) return false;

  // Taken from the stored word, exactly as the reader will do it, so both agree on whether a
  // palette lies between the fixed part and the levels.
  const std::uint32_t paletteBytes = NativePaletteBytes(fixed.m_u32FormatWord);
  if (paletteBytes != 0) {
    const std::uint8_t* palette = GfxRasterLockPalette(raster, kGfxRasterLockRead);
    if (palette == nullptr) return false;
    // The result is held back until the palette is unlocked, so a failed write does not leave it
    // locked.
    const bool written = GfxStreamWrite(stream, palette, paletteBytes) != nullptr;
    GfxRasterUnlockPalette(raster);
    if (!written) return false;
  }

  const std::int32_t levels = NativeWrittenLevels(raster, extension);
  const std::uint32_t faces = NativeIsCube(extension) ? 6 : 1;
  bool ok = true;
  // All levels of one face come before the next face, the order in which NativeReadLevels expects
  // them. A failure ends both loops but still passes through the face reset below.
  for (std::uint32_t face = 0; ok && face < faces; ++face) {
    NativeSetFace(extension, face);
    for (std::int32_t level = 0; ok && level < levels; ++level) ok = NativeWriteLevel(stream, raster, extension, level);
  }
  // Later locks address the first face again.
  NativeSetFace(extension, 0);
  return ok;
}

// ---------------------------------------------------------------------------
// Reading

// Bytes of the struct payload not yet consumed.
struct NativeBudget {
  std::uint32_t m_u32Left;
  // Called before the bytes are read. A refusal leaves the balance as it was, and comparing first
  // keeps the unsigned subtraction from wrapping: with 10 left, a request for 12 is refused.
  bool Take(std::uint32_t bytes) {
    if (bytes > m_u32Left) return false;
    m_u32Left -= bytes;
    return true;
  }
};

// A cube or block-compressed texture on the stored Direct3D format, made
// without the regular creation so that the stored level count is kept.
GfxRaster* NativeCreateDirect(const NativeFixed& f) {
  const auto format = static_cast<D3DFORMAT>(f.m_u32D3DFormat);
  const bool cube = (f.m_u8Flags & kGfxNativeTextureCube) != 0;
  const bool compressed = (f.m_u8Flags & kGfxNativeTextureCompressed) != 0;
  // Formats are checked before the raster exists, so these failures have nothing to release.
  if (compressed && !GfxD3D9CheckTextureFormat(format)) {
    NativeFail(kGfxErrorRasterFormat, "native texture: compressed format 0x%08X is not supported", f.m_u32D3DFormat);
    return nullptr;
  }
  if (cube && !GfxD3D9CheckCubeTextureFormat(format)) {
    NativeFail(kGfxErrorRasterFormat, "native texture: cube format %u is not supported", f.m_u32D3DFormat);
    return nullptr;
  }
  // The raster is created without storage, and the texture made below is attached to it.
  // NativeValidate has made sure that the type has no bits outside its mask, which could otherwise
  // set other bits in this word.
  const std::int32_t word = static_cast<std::int32_t>(f.m_u32FormatWord) | f.m_u8Type | GfxRasterDontAllocate;
  GfxRaster* raster = GfxRasterCreate(f.m_u16Width, f.m_u16Height, f.m_u8Depth, word);
  if (raster == nullptr) return nullptr;
  GfxD3D9DeviceLockGuard lock;
  GfxD3D9Driver& d = g_GfxD3D9Driver;
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  // Without the mipmap bit one level is made, whatever count is stored. A chunk that then claims 7
  // levels is turned away by NativeRasterMatches, because the texture holds 1.
  const UINT levels = (f.m_u32FormatWord & GfxRasterFormatMipmap) ? f.m_u8Levels : 1;
  const bool wantsAuto = (f.m_u32FormatWord & kNativeMipFlags) == kNativeMipFlags;
  DWORD usage = 0;
  // Starts as a failure, so a missing device ends in the same refusal as a failed creation.
  HRESULT hr = D3DERR_INVALIDCALL;
  if (cube) {
    const DWORD mipFilters = D3DPTFILTERCAPS_MIPFPOINT | D3DPTFILTERCAPS_MIPFLINEAR;
    if (levels > 1 && (d.m_Caps.CubeTextureFilterCaps & mipFilters) == 0) {
      NativeFail(kGfxErrorRasterFormat, "native texture: the device cannot filter mip-mapped cube textures");
      GfxRasterDestroy(raster);
      return nullptr;
    }
    // When the device cannot generate levels for this format, usage stays 0 and creation goes on.
    // NativeRasterMatches then refuses the texture if its stored flags rely on generated levels.
    if (wantsAuto && GfxD3D9CheckAutoMipmapCubeFormat(format)) usage = D3DUSAGE_AUTOGENMIPMAP;
    IDirect3DCubeTexture9* texture = nullptr;
    if (d.m_pDevice) hr = d.m_pDevice->CreateCubeTexture(f.m_u16Width, levels, usage, format, D3DPOOL_MANAGED, &texture, nullptr);
    extension->m_pNative = SUCCEEDED(hr) ? texture : nullptr;
  } else {
    if (wantsAuto && GfxD3D9CheckAutoMipmapFormat(format)) usage = D3DUSAGE_AUTOGENMIPMAP;
    IDirect3DTexture9* texture = nullptr;
    if (d.m_pDevice)
      hr = d.m_pDevice->CreateTexture(f.m_u16Width, f.m_u16Height, levels, usage, format, D3DPOOL_MANAGED, &texture,
                                      nullptr);
    extension->m_pNative = SUCCEEDED(hr) ? texture : nullptr;
  }
  if (extension->m_pNative == nullptr) {
    NativeFail(2, "native texture: the device refused a %ux%u texture of format 0x%08X with %u levels", f.m_u16Width,
               f.m_u16Height, f.m_u32D3DFormat, levels);
    GfxRasterDestroy(raster);
    return nullptr;
  }
  // The raster now has its storage, so it must no longer be marked as one without.
  raster->m_u8Flags &= static_cast<std::uint8_t>(~kRasterFlagDontAllocate);
  extension->m_Format = format;
  extension->m_u8HasAlpha = (f.m_u8Flags & kGfxNativeTextureHasAlpha) ? 1 : 0;
  extension->m_u8Cube = cube ? 1 : 0;
  // Generation is recorded from the usage really requested, not from the stored flags, so later
  // checks see what this device does.
  extension->m_u8NativeFlags = static_cast<std::uint8_t>((usage ? 1 : 0) | (compressed ? kGfxD3D9NativeCompressed : 0));
  if (compressed) raster->m_i32Depth = 16;
  return raster;
}

GfxRaster* NativeCreateRaster(const NativeFixed& f) {
  // The regular creation is not told about cubes or compressed blocks, so these two kinds leave
  // here.
  if (f.m_u8Flags & (kGfxNativeTextureCube | kGfxNativeTextureCompressed)) return NativeCreateDirect(f);
  const std::int32_t word = static_cast<std::int32_t>(f.m_u32FormatWord) | f.m_u8Type;
  // With any format bit besides the two mipmap bits, the format word decides the raster. A word
  // without them says nothing about the pixels, so the stored Direct3D format is used instead.
  if (f.m_u32FormatWord & ~static_cast<std::uint32_t>(kNativeMipFlags)) {
    GfxRaster* raster = GfxRasterCreate(f.m_u16Width, f.m_u16Height, f.m_u8Depth, word);
    if (raster != nullptr) {
      GfxD3D9DeviceLockGuard lock;
      // Textures on this path are stored uncompressed; with the flag set, the level code would
      // count rows of blocks instead of rows of pixels.
      GfxD3D9GetRasterExtension(raster)->m_u8NativeFlags &= static_cast<std::uint8_t>(~kGfxD3D9NativeCompressed);
    }
    return raster;
  }
  return GfxD3D9RasterCreateWithFormat(f.m_u16Width, f.m_u16Height, static_cast<D3DFORMAT>(f.m_u32D3DFormat), word);
}

// The raster the device made must be the one the chunk describes.
bool NativeRasterMatches(GfxRaster* raster, const NativeFixed& f, std::uint32_t* levelsToRead) {
  const GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  const bool storedAuto = (f.m_u8Flags & kGfxNativeTextureAutoMipmaps) != 0;
  // Such a chunk carries level 0 only, so without a generating device the smaller levels would
  // have no content.
  if (storedAuto && !NativeAutoLevels(extension)) {
    NativeFail(kGfxErrorRasterFormat, "native texture: its levels were generated by a device; this one cannot");
    return false;
  }
  // The stored levels are copied in without conversion, so a device that chose another format or
  // size cannot take them. This comparison also rejects a format word with bits outside the one
  // byte that the raster keeps.
  if ((static_cast<std::uint32_t>(raster->m_u8Format) << 8) != f.m_u32FormatWord ||
      static_cast<std::uint32_t>(extension->m_Format) != f.m_u32D3DFormat || raster->m_i32Width != f.m_u16Width ||
      raster->m_i32Height != f.m_u16Height) {
    NativeFail(kGfxErrorRasterFormat,
               "native texture: stored %ux%u format 0x%04X/0x%08X, the device made %dx%d format 0x%04X/0x%08X",
               f.m_u16Width, f.m_u16Height, f.m_u32FormatWord, f.m_u32D3DFormat, raster->m_i32Width,
               raster->m_i32Height, static_cast<unsigned>(raster->m_u8Format) << 8,
               static_cast<std::uint32_t>(extension->m_Format));
    return false;
  }
  if (extension->m_pNative == nullptr) {
    NativeFail(kGfxErrorRasterFormat, "native texture: the raster has no storage");
    return false;
  }
  // Direct3D reports one level for a texture that generates its own, which agrees with the single
  // level read in that case.
  const DWORD held = static_cast<IDirect3DBaseTexture9*>(extension->m_pNative)->GetLevelCount();
  *levelsToRead = NativeAutoLevels(extension) ? 1 : f.m_u8Levels;
  if (*levelsToRead > held) {
    NativeFail(kGfxErrorRasterFormat, "native texture: %u levels stored, the raster holds %u", *levelsToRead,
               static_cast<unsigned>(held));
    return false;
  }
  return true;
}

bool NativeReadPalette(GfxStream* stream, GfxRaster* raster, std::uint32_t bytes, NativeBudget* budget) {
  if (bytes == 0) return true;
  // The budget is charged before the lock, so a palette that does not fit fails with nothing to
  // unlock.
  if (!budget->Take(bytes)) {
    NativeFail(kGfxErrorShortRead, "native texture: the palette does not fit the struct chunk");
    return false;
  }
  std::uint8_t* palette = GfxRasterLockPalette(raster, kGfxRasterLockWrite);
  if (palette == nullptr) {
    NativeFail(kGfxErrorRasterFormat, "native texture: the raster has no palette");
    return false;
  }
  const bool read = GfxStreamReadArray(stream, palette, bytes) != nullptr;
  GfxRasterUnlockPalette(raster);
  return read;
}

bool NativeReadLevel(GfxStream* stream, GfxRaster* raster, const GfxD3D9RasterExtension* extension,
                     std::uint32_t face, std::uint32_t level, NativeBudget* budget) {
  // Locked before the count is read, because the limit for the count comes from the stride that
  // the lock sets.
  std::uint8_t* pixels = GfxRasterLock(raster, static_cast<std::uint8_t>(level), kGfxRasterLockWrite);
  if (pixels == nullptr) {
    NativeFail(kGfxErrorRasterFormat, "native texture: face %u level %u cannot be locked", face, level);
    return false;
  }
  std::uint32_t count = 0;
  std::uint32_t height = 0;
  // The order matters: the 4 bytes are charged before they are read, and height is valid only if
  // the last call succeeds.
  bool ok = budget->Take(sizeof count) && GfxStreamReadArray(stream, &count, sizeof count) != nullptr &&
            raster->m_i32Stride >= 0 && NativeLevelHeight(extension, level, &height);
  if (ok) {
    // What the locked level holds: whole rows (of 4x4 blocks when compressed).
    const std::uint32_t rows = NativeCompressed(extension) ? (height + 3) / 4 : height;
    // The count comes from the stream and must fit the locked memory before any byte is copied. A
    // compressed level 16 high with a pitch of 64 holds 4 rows of blocks, so 256 bytes; a count of
    // 257 is refused. A smaller count is accepted and fills only the start of the level.
    const std::uint64_t capacity = static_cast<std::uint64_t>(raster->m_i32Stride) * rows;
    if (count > capacity) {
      NativeFail(kGfxErrorShortRead, "native texture: face %u level %u claims %u bytes; the level holds %llu", face,
                 level, count, static_cast<unsigned long long>(capacity));
      ok = false;
    } else if (!budget->Take(count)) {
      NativeFail(kGfxErrorShortRead, "native texture: face %u level %u of %u bytes runs past the struct chunk", face,
                 level, count);
      ok = false;
    }
  } else {
    NativeFail(kGfxErrorShortRead, "native texture: face %u level %u has no byte count", face, level);
  }
  ok = ok && GfxStreamReadArray(stream, pixels, count) != nullptr;
  // Reached by every path after a successful lock, including refused counts and short reads.
  GfxRasterUnlock(raster);
  return ok;
}

bool NativeReadLevels(GfxStream* stream, GfxRaster* raster, std::uint32_t levels, NativeBudget* budget) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  // Unlocking level 0 must not generate the levels that follow in the chunk.
  const std::uint8_t autoFlag = raster->m_u8Format & kRasterFormatByteAutoMipmap;
  raster->m_u8Format &= static_cast<std::uint8_t>(~kRasterFormatByteAutoMipmap);
  const std::uint32_t faces = NativeIsCube(extension) ? 6 : 1;
  bool ok = true;
  for (std::uint32_t face = 0; ok && face < faces; ++face) {
    NativeSetFace(extension, face);
    for (std::uint32_t level = 0; ok && level < levels; ++level)
      ok = NativeReadLevel(stream, raster, extension, face, level, budget);
  }
  NativeSetFace(extension, 0);
  // Runs after failures too, so the raster gets back the format byte that NativeRasterMatches
  // compared.
  raster->m_u8Format |= autoFlag;
  return ok;
}

// Runs before anything is created, so a refusal needs no cleanup.
bool NativeValidate(const NativeFixed& f) {
  if (f.m_u32Platform != kGfxNativeTexturePlatform) {
    NativeFail(kGfxErrorRasterFormat, "native texture: made for platform %u, not %u", f.m_u32Platform,
               kGfxNativeTexturePlatform);
    return false;
  }
  // Masking and then comparing with the full byte rejects stray bits outside the type. Camera
  // textures are allowed only on the regular creation path, not for cubes or compressed textures.
  const std::uint8_t type = f.m_u8Type & kRasterTypeMask;
  const bool direct = (f.m_u8Flags & (kGfxNativeTextureCube | kGfxNativeTextureCompressed)) != 0;
  const bool typeOk = type == GfxRasterTypeNormal || type == GfxRasterTypeTexture ||
                      (!direct && type == GfxRasterTypeCameraTexture);
  if (f.m_u16Width == 0 || f.m_u16Height == 0 || f.m_u8Levels == 0 || !typeOk || f.m_u8Type != type) {
    NativeFail(kGfxErrorRasterFormat, "native texture: %ux%u, %u levels, raster type %u cannot hold a texture",
               f.m_u16Width, f.m_u16Height, f.m_u8Levels, f.m_u8Type);
    return false;
  }
  // Direct3D takes a single edge length for cubes, and NativeCreateDirect passes only the width.
  if ((f.m_u8Flags & kGfxNativeTextureCube) && f.m_u16Width != f.m_u16Height) {
    NativeFail(kGfxErrorRasterFormat, "native texture: cube texture of %ux%u is not square", f.m_u16Width,
               f.m_u16Height);
    return false;
  }
  return true;
}

// On null the raster still belongs to the caller, which destroys it.
GfxTexture* NativeMakeTexture(GfxRaster* raster, const NativeFixed& f) {
  GfxTexture* texture = GfxTextureCreate(raster);
  if (texture == nullptr) return nullptr;
  GfxTextureSetFilterMode(texture, f.m_u32Sampling & kGfxTextureFilterModeMask);
  // The setters take plain values, so the addressing fields are shifted down from bits 8 and 12 of
  // the sampling word.
  GfxTextureSetAddressingU(texture, (f.m_u32Sampling & kGfxTextureAddressingUMask) >> 8);
  GfxTextureSetAddressingV(texture, (f.m_u32Sampling & kGfxTextureAddressingVMask) >> 12);
  // One byte longer than the stored field and zeroed, so a name that fills all 32 bytes still ends
  // in a terminator.
  char name[kNativeNameBytes + 1] = {};
  char mask[kNativeNameBytes + 1] = {};
  std::memcpy(name, f.m_acName, kNativeNameBytes);
  std::memcpy(mask, f.m_acMaskName, kNativeNameBytes);
  GfxTextureSetName(texture, name);
  GfxTextureSetMaskName(texture, mask);
  return texture;
}

}  // namespace

// Answers 1 with the size in sizeOut, read as a signed 32-bit number, or 0 on failure. The
// measurement locks the levels, so the device lock is taken first.
std::int32_t GfxD3D9NativeTextureGetSize(void* sizeOut, void* textureObject, std::int32_t) {
  auto* texture = static_cast<GfxTexture*>(textureObject);
  if (sizeOut == nullptr || texture == nullptr) return 0;
  GfxD3D9DeviceLockGuard lock;
  auto* size = static_cast<std::int32_t*>(sizeOut);
  if (texture->m_pRaster == nullptr) {
    *size = kNativeNoRasterSize;
    return 1;
  }
  const std::int64_t bytes = NativeSize(texture->m_pRaster);
  if (bytes < 0) {
    PC_LOG(Warn, "gfx", "native texture \"%.32s\": its levels cannot be measured", texture->m_szName);
    return 0;
  }
  *size = static_cast<std::int32_t>(bytes);
  return 1;
}

std::int32_t GfxD3D9NativeTextureWrite(void* streamObject, void* textureObject, std::int32_t) {
  auto* stream = static_cast<GfxStream*>(streamObject);
  auto* texture = static_cast<GfxTexture*>(textureObject);
  if (stream == nullptr || texture == nullptr) return 0;
  GfxD3D9DeviceLockGuard lock;
  GfxRaster* raster = texture->m_pRaster;
  if (raster == nullptr) {
    PC_LOG(Warn, "gfx", "native texture \"%.32s\" has no raster to write", texture->m_szName);
    return 0;
  }
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  // Measured before the first byte is written, so a texture whose levels cannot be measured leaves
  // the stream untouched.
  const std::int64_t size = NativeSize(raster);
  if (extension == nullptr || size < 0) return 0;
  if (!NativeWriteBody(stream, texture, raster, extension, size)) {
    PC_LOG(Warn, "gfx", "native texture \"%.32s\": write failed", texture->m_szName);
    return 0;
  }
  return 1;
}

// Answers 1 and stores the new texture in textureOut, or answers 0 and leaves textureOut as it
// was. A nativeChunkSize of 0 or less means the size is unknown and skips the outer bound; with a
// size of 110, a struct chunk of 100 bytes is refused, since its header brings it to 112.
std::int32_t GfxD3D9NativeTextureRead(void* streamObject, void* textureOut, std::int32_t nativeChunkSize) {
  auto* stream = static_cast<GfxStream*>(streamObject);
  if (stream == nullptr || textureOut == nullptr) return 0;
  GfxD3D9DeviceLockGuard lock;
  std::uint32_t structSize = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkStruct, &structSize, nullptr)) {
    NativeFail(kGfxErrorShortRead, "native texture: no struct chunk");
    return 0;
  }
  // A size the caller knows bounds the struct chunk (header included).
  if (nativeChunkSize > 0 && static_cast<std::uint64_t>(structSize) + 12 > static_cast<std::uint32_t>(nativeChunkSize)) {
    NativeFail(kGfxErrorShortRead, "native texture: struct chunk of %u bytes in a chunk of %d", structSize,
               nativeChunkSize);
    return 0;
  }
  if (structSize < kNativeFixedBytes) {
    NativeFail(kGfxErrorShortRead, "native texture: struct chunk of %u bytes, at least %u needed", structSize,
               kNativeFixedBytes);
    return 0;
  }
  std::uint8_t bytes[kNativeFixedBytes];
  if (GfxStreamReadArray(stream, bytes, sizeof bytes) == nullptr) return 0;
  NativeFixed fixed{};
  NativeDecode(bytes, &fixed);
  // The size check above keeps this subtraction from wrapping. A struct chunk of 5,000 bytes
  // leaves 4,912 for the palette and levels.
  NativeBudget budget{structSize - kNativeFixedBytes};
  if (!NativeValidate(fixed)) return 0;
  const std::uint32_t paletteBytes = NativePaletteBytes(fixed.m_u32FormatWord);
  // Tested before the raster is created, so a chunk too short for its palette costs no device
  // memory.
  if (paletteBytes > budget.m_u32Left) {
    NativeFail(kGfxErrorShortRead, "native texture: the palette does not fit the struct chunk");
    return 0;
  }

  GfxRaster* raster = NativeCreateRaster(fixed);
  if (raster == nullptr) {
    NativeFail(kGfxErrorRasterFormat, "native texture \"%.32s\": no raster for %ux%u format 0x%04X/0x%08X",
               fixed.m_acName, fixed.m_u16Width, fixed.m_u16Height, fixed.m_u32FormatWord, fixed.m_u32D3DFormat);
    return 0;
  }
  std::uint32_t levels = 0;
  // The steps run in stream order and stop at the first failure. NativeRasterMatches must come
  // first, as it sets levels and confirms that the raster has storage to lock.
  bool ok = NativeRasterMatches(raster, fixed, &levels) && NativeReadPalette(stream, raster, paletteBytes, &budget) &&
            NativeReadLevels(stream, raster, levels, &budget);
  // Bytes a later writer may add stay unread; the stream moves past them.
  if (ok && budget.m_u32Left != 0) ok = GfxStreamSkip(stream, budget.m_u32Left) != nullptr;
  GfxTexture* texture = ok ? NativeMakeTexture(raster, fixed) : nullptr;
  // The shared exit for every failure after creation: no texture took the raster, so it is
  // destroyed here.
  if (texture == nullptr) {
    PC_LOG(Warn, "gfx", "native texture \"%.32s\": read failed", fixed.m_acName);
    GfxRasterDestroy(raster);
    return 0;
  }
  *static_cast<GfxTexture**>(textureOut) = texture;
  return 1;
}
