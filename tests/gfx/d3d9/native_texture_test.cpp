/*
 * Writes textures on a started Direct3D 9 driver as native chunks, reads them back and compares
 * sizes, bytes and raster contents, then damages a good chunk in many ways and expects the read to
 * refuse it. Rasters are filled from a seeded generator and wrapped in a texture. Chunks pass
 * through memory streams into byte vectors, which a test can patch before handing them to the
 * reader. Snapshots taken under read locks are what two rasters are compared by. The level helpers
 * share the raster's lock state and selected cube face, so a level's size has to be taken between
 * its lock and unlock.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/d3d9/native_texture.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "tests/gfx/d3d9/driver_fixture.h"

using namespace d3d9;

namespace d3d9test {
namespace {

using NativeBytes = std::vector<std::uint8_t>;

// Contents of a raster: the palette (if any), then every face and level as
// the device holds it.
struct NativeContents {
  // Empty when the raster has no palette or its palette could not be locked, otherwise 1024 bytes:
  // 256 entries of 4 bytes.
  NativeBytes m_Palette;
  // Ordered face by face, level 0 first. Level l of face f sits at f * levels + l, so level 3 of
  // face 2 in a cube of 5 levels is element 13.
  std::vector<NativeBytes> m_Levels;
};

// A raster that is not a cube counts as one face, so the same visiting loop serves both kinds.
std::uint32_t NativeFaces(GfxRaster* raster) { return GfxD3D9RasterIsCubeMap(raster) ? 6 : 1; }

// The lock call takes no face, so the face is chosen beforehand in the raster's extension. It goes
// into the upper four bits of m_u8Cube and the lower four are kept: 0x01 with face 5 becomes 0x51.
void NativeSelectFace(GfxRaster* raster, std::uint32_t face) {
  GfxD3D9RasterExtension* extension = GfxD3D9GetRasterExtension(raster);
  extension->m_u8Cube = static_cast<std::uint8_t>((extension->m_u8Cube & 0x0F) | (face << 4));
}

// Bytes a locked level holds: whole rows, of 4x4 blocks when compressed.
std::size_t NativeLockedBytes(GfxRaster* raster) {
  // Height and stride are those of the level now locked, so this is valid only between lock and
  // unlock. A compressed level rounds up to whole block rows: heights 1 to 4 give one row, height
  // 8 gives (8 + 3) / 4 = 2.
  const std::int32_t rows = GfxD3D9RasterIsCompressed(raster) ? (raster->m_i32Height + 3) / 4 : raster->m_i32Height;
  return static_cast<std::size_t>(raster->m_i32Stride) * static_cast<std::size_t>(rows);
}

// Visits every face and level under a lock of the given mode.
void NativeForEachLevel(GfxRaster* raster, std::int32_t mode,
                        const std::function<void(std::uint8_t*, std::size_t, std::uint32_t)>& visit) {
  // Read once, before a lock changes the raster's size fields to those of a level.
  const std::int32_t levels = GfxRasterGetNumLevels(raster);
  // Runs on across faces, so it numbers the levels in the order in which a snapshot stores them.
  std::uint32_t index = 0;
  for (std::uint32_t face = 0; face < NativeFaces(raster); ++face) {
    NativeSelectFace(raster, face);
    for (std::int32_t level = 0; level < levels; ++level) {
      std::uint8_t* pixels = GfxRasterLock(raster, static_cast<std::uint8_t>(level), mode);
      // A fatal assertion returns from this helper alone. The calling test goes on, and the levels
      // after the failed one stay unvisited.
      ASSERT_NE(pixels, nullptr) << "face " << face << " level " << level;
      visit(pixels, NativeLockedBytes(raster), index++);
      GfxRasterUnlock(raster);
    }
  }
  // Puts the selection back to face 0, so that later locks start from there and a comparison of
  // m_u8Cube between two rasters is not upset by the visit.
  NativeSelectFace(raster, 0);
}

// Fills palette and levels with one pseudo-random sequence that depends on the seed alone. The
// state runs on from level to level and face to face, so levels stored in the wrong order or under
// the wrong face show up as different bytes.
void NativeFill(GfxRaster* raster, std::uint32_t seed) {
  std::uint32_t state = seed;
  auto next = [&state] {
    // A linear congruential step with unsigned wrap-around. The byte comes from bits 16 to 23, as
    // the low bits of such a generator repeat quickly. Seed 1 gives the state 2745024 and the
    // first byte 41.
    state = state * 214013u + 2531011u;
    return static_cast<std::uint8_t>(state >> 16);
  };
  // Bit 0x20 of the format byte marks a palettised raster. The palette has a lock of its own,
  // apart from those of the levels.
  if (raster->m_u8Format & 0x20) {
    std::uint8_t* palette = GfxRasterLockPalette(raster, kGfxRasterLockWrite);
    ASSERT_NE(palette, nullptr);
    for (int i = 0; i < 1024; ++i) palette[i] = next();
    GfxRasterUnlockPalette(raster);
  }
  NativeForEachLevel(raster, kGfxRasterLockWrite, [&](std::uint8_t* pixels, std::size_t bytes, std::uint32_t) {
    for (std::size_t i = 0; i < bytes; ++i) pixels[i] = next();
  });
}

// Copies the contents out while the locks are held, so the result stays valid after the raster is
// released. It returns a value and so cannot use fatal assertions: a palette that fails to lock
// leaves m_Palette empty, and the comparison then shows it.
NativeContents NativeSnapshot(GfxRaster* raster) {
  NativeContents contents;
  if (raster->m_u8Format & 0x20) {
    const std::uint8_t* palette = GfxRasterLockPalette(raster, kGfxRasterLockRead);
    if (palette != nullptr) contents.m_Palette.assign(palette, palette + 1024);
    GfxRasterUnlockPalette(raster);
  }
  NativeForEachLevel(raster, kGfxRasterLockRead, [&](std::uint8_t* pixels, std::size_t bytes, std::uint32_t) {
    contents.m_Levels.emplace_back(pixels, pixels + bytes);
  });
  return contents;
}

// Carries textures to chunk bytes and back through the engine's standard calls, the way the engine
// itself reaches the driver's native texture code.
class NativeTexture : public StartedDriverTest {
 protected:
  // Runs write on a growing memory stream and returns what it wrote. The callable must give
  // something that converts to bool, and false yields an empty vector, which tests take as a
  // refused write.
  template <class Write>
  static NativeBytes WriteToMemory(Write write) {
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
    EXPECT_NE(stream, nullptr);
    const bool ok = write(stream);
    GfxStreamMemoryDescriptor written{};
    // Closing hands over the stream's buffer in the descriptor. From here it belongs to this
    // function, which copies it and then frees it with the engine's allocator, whether or not the
    // write succeeded.
    GfxStreamClose(stream, &written);
    NativeBytes bytes(static_cast<std::uint8_t*>(written.m_pStart),
                      static_cast<std::uint8_t*>(written.m_pStart) + written.m_u32Length);
    GfxFree(written.m_pStart);
    if (!ok) bytes.clear();
    return bytes;
  }

  // Empty when the driver refuses to write the texture.
  static NativeBytes WriteNative(GfxTexture* texture) {
    return WriteToMemory([texture](GfxStream* stream) {
      return GfxEngineStandardCall(kGfxStdNativeTextureWrite, stream, texture, 0) != 0;
    });
  }

  // The size covers the chunk's 12-byte header as well as its payload, so it can be compared
  // directly with the length of WriteNative's result.
  static std::int32_t NativeSize(GfxTexture* texture) {
    // Starts at a value no chunk can have, so a call that leaves it untouched is noticed.
    std::int32_t size = -1;
    EXPECT_EQ(GfxEngineStandardCall(kGfxStdNativeTextureGetSize, &size, texture, 0), 1);
    return size;
  }

  // Reads a struct chunk as the dictionary reader does: the native chunk's
  // size is the struct chunk's with its header unless given.
  static GfxTexture* ReadNative(NativeBytes bytes, std::int32_t nativeSize = -1) {
    // The descriptor points into the by-value parameter, which outlives the stream, so the
    // caller's bytes are not handed to the reader.
    GfxStreamMemoryDescriptor memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
    GfxTexture* texture = nullptr;
    // Zero counts as given and is passed on as it is. Only a negative value is replaced by the
    // number of bytes, taken after a test has changed or cut them.
    const std::int32_t size = nativeSize >= 0 ? nativeSize : static_cast<std::int32_t>(bytes.size());
    const std::int32_t ok = GfxEngineStandardCall(kGfxStdNativeTextureRead, stream, &texture, size);
    GfxStreamClose(stream, nullptr);
    // The return value and the output must agree: a failed read may not leave a texture behind,
    // and a successful one must deliver it.
    EXPECT_EQ(ok != 0, texture != nullptr);
    return texture;
  }

  // Wraps the raster in a named texture. The tests release the texture and do not destroy the
  // raster themselves.
  static GfxTexture* MakeTexture(GfxRaster* raster, const char* name) {
    GfxTexture* texture = GfxTextureCreate(raster);
    GfxTextureSetName(texture, name);
    GfxTextureSetMaskName(texture, "mask");
    GfxTextureSetFilterMode(texture, kGfxTextureFilterMipLinear);
    // U and V get different modes so that the two can be told apart after a read.
    GfxTextureSetAddressingU(texture, kGfxTextureAddressClamp);
    GfxTextureSetAddressingV(texture, kGfxTextureAddressMirror);
    return texture;
  }
};

struct NativeCase {
  const char* what;
  // A factory and not a raster, so that creation waits until the test has changed the device's
  // caps, and one case's raster can be released before the next is made.
  std::function<GfxRaster*()> make;
};

// The lambdas capture the two flag words by value, because they run after this function has
// returned.
std::vector<NativeCase> NativeRoundTripCases() {
  const std::int32_t texture = GfxRasterTypeTexture;
  const std::int32_t mip = GfxRasterFormatMipmap;
  return {
      {"8888 with mips", [=] { return GfxRasterCreate(16, 16, 0, texture | mip | 0x500); }},
      {"565, one level of 12x6", [=] { return GfxRasterCreate(12, 6, 0, texture | 0x200); }},
      {"1555 normal raster", [=] { return GfxRasterCreate(8, 4, 0, GfxRasterTypeNormal | 0x100); }},
      {"P8 with palette and mips", [=] { return GfxRasterCreate(16, 8, 0, texture | mip | GfxRasterFormatPal8 | 0x500); }},
      {"P8 opaque palette", [=] { return GfxRasterCreate(8, 8, 0, texture | GfxRasterFormatPal8 | 0x600); }},
      {"lum8 with mips", [=] { return GfxRasterCreate(8, 8, 0, texture | mip | 0x400); }},
      {"DXT1 with mips", [=] { return GfxD3D9RasterCreateWithFormat(32, 16, D3DFMT_DXT1, texture | mip); }},
      {"DXT5", [=] { return GfxD3D9RasterCreateWithFormat(16, 16, D3DFMT_DXT5, texture); }},
      {"A8L8 on its Direct3D format", [=] { return GfxD3D9RasterCreateWithFormat(8, 8, D3DFMT_A8L8, texture | mip); }},
      {"cube with mips", [=] { return GfxD3D9RasterCreateCube(16, texture | mip | 0x500); }},
  };
}

TEST_F(NativeTexture, ChunksRoundTripEveryFormat) {
  // The software device stores cube textures but does not report sampling
  // them; the round trip of a mip-mapped cube needs a device that filters them.
  D3DCAPS9& caps = GfxD3D9GetDriver()->m_Caps;
  // A full copy taken before the first change; caps itself refers to the driver's live structure.
  const D3DCAPS9 saved = caps;
  caps.TextureCaps |= D3DPTEXTURECAPS_CUBEMAP | D3DPTEXTURECAPS_MIPCUBEMAP;
  caps.CubeTextureFilterCaps = caps.TextureFilterCaps;
  struct Restore {
    // Puts the caps back in its destructor, because a fatal assertion in the loop returns from the
    // test early and would skip a plain assignment at the end.
    D3DCAPS9& caps;
    D3DCAPS9 saved;
    ~Restore() { caps = saved; }
  } restore{caps, saved};
  std::uint32_t seed = 1;
  for (const NativeCase& c : NativeRoundTripCases()) {
    SCOPED_TRACE(c.what);
    GfxRaster* raster = c.make();
    ASSERT_NE(raster, nullptr);
    // A new seed for each case, so contents left over from the previous raster cannot pass for a
    // correct read.
    NativeFill(raster, seed++);
    const NativeContents before = NativeSnapshot(raster);
    GfxTexture* texture = MakeTexture(raster, c.what);

    // Asked before writing, since a writer that puts sizes into chunk headers relies on this
    // figure matching the bytes that follow.
    const std::int32_t size = NativeSize(texture);
    const NativeBytes bytes = WriteNative(texture);
    ASSERT_EQ(static_cast<std::int32_t>(bytes.size()), size);
    std::uint32_t header[3];
    // The header is three 32-bit words: chunk type, payload length without the header, and version
    // stamp. For the mip-mapped 16-pixel cube the size is 8404, so the second word is 8392.
    std::memcpy(header, bytes.data(), sizeof header);
    EXPECT_EQ(header[0], kGfxChunkStruct);
    EXPECT_EQ(header[1], static_cast<std::uint32_t>(size) - 12);
    EXPECT_EQ(header[2], GfxChunkStampEncode(kGfxChunkLibraryVersion, kGfxChunkLibraryBuild));

    GfxTexture* read = ReadNative(bytes);
    ASSERT_NE(read, nullptr);
    GfxRaster* copy = GfxTextureGetRaster(read);
    EXPECT_STREQ(GfxTextureGetName(read), c.what);
    EXPECT_STREQ(GfxTextureGetMaskName(read), "mask");
    // The chunk carries just the low 16 bits of the sampling word, so the upper half of the
    // original is masked off before comparing.
    EXPECT_EQ(read->m_u32Sampling, texture->m_u32Sampling & 0xFFFF);
    EXPECT_EQ(copy->m_i32Width, raster->m_i32Width);
    EXPECT_EQ(copy->m_i32Height, raster->m_i32Height);
    EXPECT_EQ(copy->m_u8Format, raster->m_u8Format);
    EXPECT_EQ(copy->m_u8Type, raster->m_u8Type);
    const GfxD3D9RasterExtension* a = GfxD3D9GetRasterExtension(raster);
    const GfxD3D9RasterExtension* b = GfxD3D9GetRasterExtension(copy);
    EXPECT_EQ(b->m_Format, a->m_Format);
    EXPECT_EQ(b->m_u8HasAlpha, a->m_u8HasAlpha);
    EXPECT_EQ(b->m_u8Cube, a->m_u8Cube);
    EXPECT_EQ(b->m_u8NativeFlags, a->m_u8NativeFlags);
    const NativeContents after = NativeSnapshot(copy);
    EXPECT_EQ(after.m_Palette, before.m_Palette);
    // Fatal, because the loop below indexes both vectors by the same count.
    ASSERT_EQ(after.m_Levels.size(), before.m_Levels.size());
    for (std::size_t i = 0; i < before.m_Levels.size(); ++i) EXPECT_EQ(after.m_Levels[i], before.m_Levels[i]) << i;
    // A second write gives the same bytes.
    EXPECT_EQ(WriteNative(read), bytes);
    GfxTextureRelease(read);
    GfxTextureRelease(texture);
  }
}

TEST_F(NativeTexture, SizeCountsPaletteFacesAndLevels) {
  GfxRaster* cube = GfxD3D9RasterCreateCube(16, GfxRasterTypeTexture | GfxRasterFormatMipmap | 0x500);
  ASSERT_NE(cube, nullptr);
  ASSERT_EQ(GfxRasterGetNumLevels(cube), 5);
  GfxTexture* cubeTexture = MakeTexture(cube, "cube");
  // Levels of 16, 8, 4, 2, 1 pixels square at 4 bytes a pixel, on 6 faces.
  const std::int32_t face = (4 + 1024) + (4 + 256) + (4 + 64) + (4 + 16) + (4 + 4);
  // 100 is the 12-byte header plus 88 bytes of fixed fields. A face takes 1384 bytes, including a
  // 4-byte count before each level, so the total is 100 + 6 * 1384 = 8404.
  EXPECT_EQ(NativeSize(cubeTexture), 100 + 6 * face);

  GfxRaster* pal = GfxRasterCreate(4, 2, 0, GfxRasterTypeTexture | GfxRasterFormatPal8 | 0x500);
  GfxTexture* palTexture = MakeTexture(pal, "pal");
  // One palette of 256 entries at 4 bytes, one level count and 4 x 2 pixels of one byte: 1136 in
  // all.
  EXPECT_EQ(NativeSize(palTexture), 100 + 1024 + 4 + 8);

  // DXT1 levels of 8x8 and 4x4 and two below a block: pitch x block rows.
  GfxRaster* dxt = GfxD3D9RasterCreateWithFormat(8, 8, D3DFMT_DXT1, GfxRasterTypeTexture | GfxRasterFormatMipmap);
  GfxTexture* dxtTexture = MakeTexture(dxt, "dxt");
  // A DXT1 block takes 8 bytes. The 8x8 level has a pitch of 16 and two block rows; the 4x4, 2x2
  // and 1x1 levels still need one whole block each. The total is 172.
  EXPECT_EQ(NativeSize(dxtTexture), 100 + (4 + 16 * 2) + (4 + 8) + (4 + 8) + (4 + 8));

  GfxTexture* empty = GfxTextureCreate(nullptr);
  // Without a raster the size stops at the header and the 72 bytes before the format word, 12 + 72
  // = 84, and writing gives no bytes at all.
  EXPECT_EQ(NativeSize(empty), 84);
  EXPECT_TRUE(WriteNative(empty).empty());

  GfxTextureRelease(empty);
  GfxTextureRelease(dxtTexture);
  GfxTextureRelease(palTexture);
  GfxTextureRelease(cubeTexture);
}

// Struct payload offsets (after the 12-byte header).
constexpr std::size_t kNativeAt = 12;

// Copies byte by byte, so the offset needs no alignment. Four bytes from at must lie inside the
// vector, which is not checked.
void NativePut32(NativeBytes& bytes, std::size_t at, std::uint32_t value) { std::memcpy(&bytes[at], &value, 4); }
void NativePut16(NativeBytes& bytes, std::size_t at, std::uint16_t value) { std::memcpy(&bytes[at], &value, 2); }

// Changes one thing at a time in a good chunk and expects a null texture, a recorded error and no
// raster left over. Payload offsets used below: format word 72, Direct3D format 76, width 80,
// height 82, level count 85, raster type 86, flags 87, palette 88.
TEST_F(NativeTexture, CorruptChunksFailTheirRead) {
  // A 16x8 P8 texture with 5 levels: palette at 100, level 0 count at 1124.
  GfxRaster* raster =
      GfxRasterCreate(16, 8, 0, GfxRasterTypeTexture | GfxRasterFormatMipmap | GfxRasterFormatPal8 | 0x500);
  ASSERT_NE(raster, nullptr);
  NativeFill(raster, 7);
  GfxTexture* texture = MakeTexture(raster, "good");
  const NativeBytes good = WriteNative(texture);
  ASSERT_FALSE(good.empty());
  const std::size_t level0 = kNativeAt + 88 + 1024;
  std::uint32_t level0Count = 0;
  std::memcpy(&level0Count, &good[level0], 4);
  // Confirms the offset arithmetic before the cases rely on it: if level0 pointed elsewhere, the
  // level cases would damage some other field and could fail for the wrong reason.
  ASSERT_EQ(level0Count, 16u * 8u);

  struct Case {
    const char* what;
    std::function<void(NativeBytes&)> mutate;
    // Left at -1, ReadNative passes the length of the changed bytes as the native chunk's size.
    std::int32_t nativeSize = -1;
  };
  // A 16x8 raster holds 5 levels, so a count of 9 is too many. The format word 0x8500 lacks the
  // palette bit 0x2000. A struct length of 88 + 1024 + 100 leaves 100 bytes for levels, where
  // level 0 alone needs 4 + 128. A struct length equal to b.size() reaches 12 bytes past the end,
  // since the header is not part of it.
  const Case cases[] = {
      {"platform 8", [](NativeBytes& b) { NativePut32(b, kNativeAt, 8); }},
      {"width 0", [](NativeBytes& b) { NativePut16(b, kNativeAt + 80, 0); }},
      {"height 0", [](NativeBytes& b) { NativePut16(b, kNativeAt + 82, 0); }},
      {"width the device changes", [](NativeBytes& b) { NativePut16(b, kNativeAt + 80, 17); }},
      {"width beyond the device", [](NativeBytes& b) { NativePut16(b, kNativeAt + 80, 0xFFFF); }},
      {"no levels", [](NativeBytes& b) { b[kNativeAt + 85] = 0; }},
      {"more levels than the raster holds", [](NativeBytes& b) { b[kNativeAt + 85] = 9; }},
      {"z-buffer type", [](NativeBytes& b) { b[kNativeAt + 86] = GfxRasterTypeZBuffer; }},
      {"unknown type", [](NativeBytes& b) { b[kNativeAt + 86] = 0x44; }},
      {"levels made by a device", [](NativeBytes& b) { b[kNativeAt + 87] |= 0x04; }},
      {"cube of 16x8", [](NativeBytes& b) { b[kNativeAt + 87] |= 0x02; }},
      {"compressed palettised", [](NativeBytes& b) { b[kNativeAt + 87] |= 0x08; }},
      {"unknown compressed format",
       [](NativeBytes& b) {
         b[kNativeAt + 87] |= 0x08;
         NativePut32(b, kNativeAt + 76, 0x58585858);
       }},
      {"format word without the palette", [](NativeBytes& b) { NativePut32(b, kNativeAt + 72, 0x8500); }},
      {"Direct3D format of another kind", [](NativeBytes& b) { NativePut32(b, kNativeAt + 76, D3DFMT_L8); }},
      {"level larger than its lock", [&](NativeBytes& b) { NativePut32(b, level0, level0Count + 1); }},
      {"level count of 4 GiB", [&](NativeBytes& b) { NativePut32(b, level0, 0xFFFFFFFFu); }},
      {"struct chunk longer than the stream",
       [](NativeBytes& b) { NativePut32(b, 4, static_cast<std::uint32_t>(b.size())); }},
      {"struct chunk shorter than its levels", [](NativeBytes& b) { NativePut32(b, 4, 88 + 1024 + 100); }},
      {"struct chunk shorter than the fixed fields", [](NativeBytes& b) { NativePut32(b, 4, 40); }},
      {"struct chunk of an old version",
       [](NativeBytes& b) { NativePut32(b, 8, GfxChunkStampEncode(0x34000, 1)); }},
      {"no struct chunk", [](NativeBytes& b) { NativePut32(b, 0, kGfxChunkString); }},
      // Cut streams, read without knowing the native chunk's size.
      {"cut in the fixed fields", [](NativeBytes& b) { b.resize(50); }, 0},
      {"cut in the palette", [](NativeBytes& b) { b.resize(kNativeAt + 88 + 500); }, 0},
      {"cut in the last level", [](NativeBytes& b) { b.pop_back(); }, 0},
      {"struct chunk larger than the native chunk", [](NativeBytes&) {}, 200},
  };
  // Counted once the good raster exists, so it is included. A failing read may create its own
  // palettised raster, but must take it off the list again before returning.
  const std::int32_t listed = GfxD3D9RasterListCount();
  for (const Case& c : cases) {
    // A fresh copy for each case keeps the changes from adding up.
    NativeBytes bytes = good;
    c.mutate(bytes);
    // Drops earlier errors, so that the code checked below comes from this read.
    ClearError();
    EXPECT_EQ(ReadNative(bytes, c.nativeSize), nullptr) << c.what;
    EXPECT_NE(TakeError().m_i32Code, kGfxErrorNone) << c.what << ": no error recorded";
    EXPECT_EQ(GfxD3D9RasterListCount(), listed) << c.what << ": a palettised raster was left behind";
  }
  // The unchanged chunk still reads.
  GfxTexture* read = ReadNative(good);
  EXPECT_NE(read, nullptr);
  if (read) GfxTextureRelease(read);
  GfxTextureRelease(texture);
}

// Checks two allowances of the reader: a level may hold fewer bytes than its lock, and bytes after
// the last level inside the struct chunk are skipped.
TEST_F(NativeTexture, ShorterLevelAndTrailingBytesAreAccepted) {
  GfxRaster* raster = GfxRasterCreate(8, 8, 0, GfxRasterTypeTexture | 0x500);
  NativeFill(raster, 3);
  GfxTexture* texture = MakeTexture(raster, "short");
  NativeBytes bytes = WriteNative(texture);
  // Level 0 stores half its rows; four bytes a later writer might add follow.
  const std::size_t level0 = kNativeAt + 88;
  // Four rows of 8 pixels at 4 bytes: 128 bytes where the full level has 256.
  NativePut32(bytes, level0, 8 * 4 * 4);
  bytes.resize(level0 + 4 + 8 * 4 * 4);
  bytes.insert(bytes.end(), {1, 2, 3, 4});
  // The struct length takes in the four extra bytes: level0 is 100, so the vector holds 100 + 4 +
  // 128 + 4 = 236 bytes and the length is 224.
  NativePut32(bytes, 4, static_cast<std::uint32_t>(bytes.size() - 12));
  bytes.insert(bytes.end(), {9, 9, 9, 9});  // the next chunk's bytes stay unread

  // Opened here and not through ReadNative, because the stream's position after the read is what
  // the test looks at.
  GfxStreamMemoryDescriptor memory{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  GfxTexture* read = nullptr;
  ASSERT_EQ(GfxEngineStandardCall(kGfxStdNativeTextureRead, stream, &read, 0), 1);
  std::uint8_t next[4] = {};
  EXPECT_EQ(GfxStreamRead(stream, next, 4), 4u);
  // A 9 shows that the reader stopped exactly at the end of the struct chunk; a 1 would mean that
  // the extra bytes were left unread.
  EXPECT_EQ(next[0], 9);
  GfxStreamClose(stream, nullptr);
  const NativeContents before = NativeSnapshot(raster);
  const NativeContents after = NativeSnapshot(GfxTextureGetRaster(read));
  // Just the first 128 bytes are compared, as the chunk says nothing about the lower rows.
  EXPECT_TRUE(std::equal(before.m_Levels[0].begin(), before.m_Levels[0].begin() + 128, after.m_Levels[0].begin()));
  GfxTextureRelease(read);
  GfxTextureRelease(texture);
}

// Sends three kinds of raster through the dictionary's own stream functions, which shows that one
// native chunk ends where the next begins.
TEST_F(NativeTexture, DictionaryOfNativeTexturesRoundTrips) {
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  const char* names[] = {"colour", "palette", "blocks"};
  GfxRaster* rasters[] = {
      GfxRasterCreate(16, 16, 0, GfxRasterTypeTexture | GfxRasterFormatMipmap | 0x500),
      GfxRasterCreate(8, 8, 0, GfxRasterTypeTexture | GfxRasterFormatPal8 | 0x600),
      GfxD3D9RasterCreateWithFormat(16, 16, D3DFMT_DXT1, GfxRasterTypeTexture | GfxRasterFormatMipmap),
  };
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(rasters[i], nullptr) << names[i];
    NativeFill(rasters[i], static_cast<std::uint32_t>(i + 10));
    GfxTexDictionaryAddTexture(dictionary, MakeTexture(rasters[i], names[i]));
  }
  const NativeBytes bytes = WriteToMemory(
      [dictionary](GfxStream* stream) { return GfxTexDictionaryStreamWrite(dictionary, stream) != nullptr; });
  ASSERT_FALSE(bytes.empty());
  // The dictionary's size leaves out its own 12-byte header, unlike the native texture size, which
  // includes it.
  EXPECT_EQ(static_cast<std::int32_t>(bytes.size()), 12 + GfxTexDictionaryStreamGetSize(dictionary));

  // The dictionary reader expects its chunk header to have been consumed already, so the stream
  // starts at the payload.
  NativeBytes payload(bytes.begin() + 12, bytes.end());
  GfxStreamMemoryDescriptor memory{payload.data(), static_cast<std::uint32_t>(payload.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  GfxTexDictionary* read = GfxTexDictionaryStreamRead(stream);
  GfxStreamClose(stream, nullptr);
  ASSERT_NE(read, nullptr);
  EXPECT_EQ(GfxTexDictionaryCountTextures(read), 3);
  for (int i = 0; i < 3; ++i) {
    GfxTexture* found = GfxTexDictionaryFindTexture(read, names[i]);
    ASSERT_NE(found, nullptr) << names[i];
    // Matched by name, so the order of the textures does not matter. The source rasters are locked
    // again here, so the written dictionary has to live until the loop is over.
    EXPECT_EQ(NativeSnapshot(GfxTextureGetRaster(found)).m_Levels, NativeSnapshot(rasters[i]).m_Levels) << names[i];
  }
  GfxTexDictionaryDestroy(read);
  GfxTexDictionaryDestroy(dictionary);
}

}  // namespace
}  // namespace d3d9test
