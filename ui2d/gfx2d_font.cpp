/*
 * Reads fonts from a stream, keeps them in a list by name, and measures, draws and wraps text with
 * them. The reader fills a font and picks its render function by kind, and drawing goes through
 * that pointer. Measuring and both renderers walk the text with the same decoder and glyph lookup,
 * skipping characters without a glyph, so widths and drawn positions agree. The module must be
 * open before a font is read or drawn, as it sets up the texture dictionary for pages and the
 * index list for quads.
 */
#include "ui2d/gfx2d_font.h"

#include <cstring>
#include <new>

#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/im2d.h"
#include "gfx/core/im3d.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "ui2d/detail/read.h"
#include "ui2d/detail/draw.h"
#include "ui2d/detail/font_internal.h"
#include "ui2d/detail/modules.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/gfx2d_path.h"

namespace {

// A full batch takes 256 vertices and 384 indices.
constexpr std::int32_t kBatchQuads = 64;
// Four rectangle floats, the advance and one page byte: 16 + 4 + 1.
constexpr std::uint32_t kBitmapGlyphBytes = 21;
// An outline glyph without its path: three words, then one more.
constexpr std::uint32_t kOutlineGlyphMinBytes = 16;

std::uint16_t g_au16QuadIndices[kBatchQuads * 6];
// Newest entry first. Fonts still listed when the module closes are destroyed with it.
Gfx2dFontDictionaryEntry* g_pDictionary = nullptr;
// Made and destroyed by this module. g_pTexDictionary is the one in use, which may be a caller's
// and is then not destroyed here.
GfxTexDictionary* g_pOwnTexDictionary = nullptr;
GfxTexDictionary* g_pTexDictionary = nullptr;
char* g_pszFontPath = nullptr;
Gfx2dFontFileHook g_pfnFileHook = nullptr;

// The copy is the caller's to delete[]; null when memory runs out. The text itself must not be
// null.
char* CopyText(const char* text) {
  const std::size_t length = std::strlen(text);
  char* copy = new (std::nothrow) char[length + 1];
  if (copy != nullptr) std::memcpy(copy, text, length + 1);
  return copy;
}

// Builds each value from its low byte and then its high byte, whatever the machine's byte order.
// Bytes FF FF give -1, the map value for a character without a glyph.
bool ReadI16Array(GfxStream* stream, std::int16_t* out, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    std::uint8_t b[2];
    if (GfxStreamRead(stream, b, 2) != 2) return false;
    out[i] = static_cast<std::int16_t>(static_cast<std::uint16_t>(b[0] | b[1] << 8));
  }
  return true;
}

// Lets a reader log, clean up and leave in one return. It works on a half-filled font because
// Gfx2dFontCreate zeroes the pointers and counts that the destroy goes by.
Gfx2dFont* Fail(Gfx2dFont* font, const char* why) {
  PC_LOG(Warn, "ui2d", "font chunk: %s", why);
  Gfx2dFontDestroy(font);
  return nullptr;
}

// With 3 glyphs, -1, 0 and 2 pass while 3 and -2 fail. A count of 0 never touches the map, which
// may then be null.
bool MapValid(const std::int16_t* map, std::int32_t count, std::int32_t glyphs) {
  for (std::int32_t i = 0; i < count; ++i)
    if (map[i] != -1 && (map[i] < 0 || map[i] >= glyphs)) return false;
  return true;
}

// The chunk lists the glyphs first and the page names after them, so a glyph keeps its page number
// until the textures are found and a second pass can set its pointer.
Gfx2dFont* ReadBitmapGlyphs(Gfx2dFont* font, GfxStream* stream, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    // Good only until the next add, which may move the array.
    Gfx2dGlyph* glyph = Gfx2dFontAddGlyph(font);
    if (glyph == nullptr) return Fail(font, "no room for the glyphs");
    for (float& v : glyph->m_afRect)
      if (!Gfx2dReadF32(stream, &v)) return Fail(font, "short read in the glyphs");
    std::uint8_t page = 0;
    if (!Gfx2dReadF32(stream, &glyph->m_fAdvance) || GfxStreamRead(stream, &page, 1) != 1)
      return Fail(font, "short read in the glyphs");
    glyph->m_u8Page = page;
  }
  std::uint32_t pages = 0;
  if (!Gfx2dReadU32(stream, &pages)) return Fail(font, "short read at the page count");
  if (pages > static_cast<std::uint32_t>(kGfx2dFontPages)) return Fail(font, "more than four pages");
  // One zeroed byte more than is read, so a name that fills its whole field still ends in a zero.
  char names[kGfx2dFontPages][kGfx2dFontPageNameSize + 1] = {};
  for (std::uint32_t p = 0; p < pages; ++p)
    if (GfxStreamRead(stream, names[p], kGfx2dFontPageNameSize) != kGfx2dFontPageNameSize)
      return Fail(font, "short read in the page names");
  // The texture lookup goes by the current dictionary, so the font's is put in place for the loop.
  // The caller's is set back before any failure is returned.
  GfxTexDictionary* saved = GfxTexDictionaryGetCurrent();
  GfxTexDictionarySetCurrent(g_pTexDictionary);
  bool found = true;
  for (std::uint32_t p = 0; p < pages && found; ++p) {
    // Pages found before a missing one are already in the font, so destroying it releases them.
    font->m_apPages[p] = GfxTextureRead(names[p], nullptr);
    if (font->m_apPages[p] == nullptr) {
      PC_LOG(Warn, "ui2d", "font chunk: page \"%s\" not found", names[p]);
      found = false;
    }
  }
  GfxTexDictionarySetCurrent(saved);
  if (!found) return Fail(font, "a page is missing");
  for (std::int32_t i = 0; i < count; ++i) {
    Gfx2dGlyph& glyph = font->m_pGlyphs[i];
    // Pages count from 0: with two pages, 0 and 1 pass and 2 fails. With no pages, any glyph at
    // all fails the font.
    if (glyph.m_u8Page >= pages) return Fail(font, "a glyph's page is missing");
    glyph.m_pPage = font->m_apPages[glyph.m_u8Page];
  }
  font->m_pfnRender = Gfx2dFontBitmapRender;
  return font;
}

// A glyph is a word, its advance and a kind, then for the path kind a path chunk and a word, and
// one last word for both. The unused words still have to be read, or the next glyph would start at
// the wrong place.
Gfx2dFont* ReadOutlineGlyphs(Gfx2dFont* font, GfxStream* stream, std::int32_t count) {
  for (std::int32_t i = 0; i < count; ++i) {
    Gfx2dGlyph* glyph = Gfx2dFontAddGlyph(font);
    if (glyph == nullptr) return Fail(font, "no room for the glyphs");
    std::uint32_t ignored = 0, kind = 0;
    if (!Gfx2dReadU32(stream, &ignored) || !Gfx2dReadF32(stream, &glyph->m_fAdvance) || !Gfx2dReadU32(stream, &kind))
      return Fail(font, "short read in the glyphs");
    if (kind == kGfx2dGlyphPathKind) {
      std::uint32_t size = 0;
      if (GfxStreamFindChunk(stream, kGfx2dChunkPath, &size, nullptr) == 0) return Fail(font, "glyph path missing");
      // The path belongs to the glyph from here on and is destroyed with the font.
      glyph->m_pPath = Gfx2dPathStreamRead(stream, size);
      if (glyph->m_pPath == nullptr) return Fail(font, "glyph path not read");
      if (!Gfx2dReadU32(stream, &ignored)) return Fail(font, "short read in the glyphs");
    }
    if (!Gfx2dReadU32(stream, &ignored)) return Fail(font, "short read in the glyphs");
  }
  font->m_pfnRender = Gfx2dFontOutlineRender;
  return font;
}

// The 2D space of a glyph run: at the position, scaled by the height, the
// baseline on y = 0.
void PushRun(const Gfx2dFont* font, const float* position, float height) {
  // The last step applies first. With baseline 0.25, height 20 and position (100, 50), a glyph
  // point at y 0.25 lands on 50 and one at y 1 on 0.75 x 20 + 50 = 65. The caller pops the level
  // when the run is done.
  Gfx2dTransformPush();
  Gfx2dTransformTranslate(position[0], position[1]);
  Gfx2dTransformScale(height, height);
  Gfx2dTransformTranslate(0.0f, -font->m_fBaseline);
}

// Zero quads draw nothing, so callers can flush without a test. The count must not pass
// kBatchQuads, the length of the index list.
void DrawQuads(std::int32_t quads) {
  if (quads > 0)
    Gfx2dDrawBatch(quads * 4, kGfxIm3DTextured | kGfxIm3DNoClip, kGfxPrimitiveTriList, g_au16QuadIndices, quads * 6);
}

}  // namespace

// At the terminator it returns 0 and leaves the cursor there, so a further call gives 0 again.
// Wide text is stored low byte first: 41 01 is 0x141. It ends only where both bytes are zero, so
// 00 01 is the character 0x100.
std::uint32_t Gfx2dFontNextChar(const Gfx2dFont* font, const std::uint8_t** cursor) {
  const std::uint8_t* p = *cursor;
  std::uint32_t code = p[0];
  if ((font->m_u32Flags & kGfx2dFontWide) != 0) {
    if (code == 0 && p[1] == 0) return 0;
    code |= static_cast<std::uint32_t>(p[1]) << 8;
    *cursor = p + 2;
  } else {
    if (code == 0) return 0;
    *cursor = p + 1;
  }
  return code;
}

std::int32_t Gfx2dFontCharSize(const Gfx2dFont* font) { return (font->m_u32Flags & kGfx2dFontWide) != 0 ? 2 : 1; }

// Grows the array by 32 glyphs when full. Path pointers are copied across and only the old array
// is deleted, so each path keeps one owner. If memory runs out the font stays as it was.
Gfx2dGlyph* Gfx2dFontAddGlyph(Gfx2dFont* font) {
  if (font->m_i32NumGlyphs == font->m_i32GlyphCapacity) {
    const std::int32_t capacity = font->m_i32GlyphCapacity + 32;
    auto* glyphs = new (std::nothrow) Gfx2dGlyph[capacity]();
    if (glyphs == nullptr) return nullptr;
    for (std::int32_t i = 0; i < font->m_i32NumGlyphs; ++i) glyphs[i] = font->m_pGlyphs[i];
    delete[] font->m_pGlyphs;
    font->m_pGlyphs = glyphs;
    font->m_i32GlyphCapacity = capacity;
  }
  Gfx2dGlyph* glyph = &font->m_pGlyphs[font->m_i32NumGlyphs++];
  *glyph = Gfx2dGlyph{};
  return glyph;
}

bool Gfx2dFontModuleOpen() {
  for (std::int32_t q = 0; q < kBatchQuads; ++q) {
    const auto base = static_cast<std::uint16_t>(4 * q);
    // Corners are numbered bottom-left, top-left, bottom-right, top-right. The triangles 0-2-3 and
    // 0-3-1 turn the same way; the second quad becomes 4-6-7 and 4-7-5.
    const std::uint16_t quad[6] = {base, static_cast<std::uint16_t>(base + 2), static_cast<std::uint16_t>(base + 3),
                                   base, static_cast<std::uint16_t>(base + 3), static_cast<std::uint16_t>(base + 1)};
    std::memcpy(&g_au16QuadIndices[6 * q], quad, sizeof quad);
  }
  g_pDictionary = nullptr;
  g_pszFontPath = CopyText("fonts\\");
  g_pOwnTexDictionary = GfxTexDictionaryCreate();
  g_pTexDictionary = g_pOwnTexDictionary;
  g_pfnFileHook = Gfx2dFontRead;
  return g_pszFontPath != nullptr;
}

// Fonts go first, so they release their pages while the module's texture dictionary still exists.
// A font taken out of the list beforehand is left to its holder.
void Gfx2dFontModuleClose() {
  while (g_pDictionary != nullptr) {
    Gfx2dFontDictionaryEntry* entry = g_pDictionary;
    g_pDictionary = entry->m_pNext;
    // Every entry destroys its font, so one font must not be listed under two names.
    Gfx2dFontDestroy(entry->m_pFont);
    delete[] entry->m_pszName;
    delete entry;
  }
  if (g_pOwnTexDictionary != nullptr) GfxTexDictionaryDestroy(g_pOwnTexDictionary);
  g_pOwnTexDictionary = g_pTexDictionary = nullptr;
  delete[] g_pszFontPath;
  g_pszFontPath = nullptr;
  g_pfnFileHook = nullptr;
}

Gfx2dFont* Gfx2dFontCreate() {
  auto* font = new (std::nothrow) Gfx2dFont{};
  if (font == nullptr) return nullptr;
  font->m_u32Kind = kGfx2dFontOutline;
  font->m_fHeight = 1.0f;
  // Zero would be a valid index and would draw glyph 0 for every character.
  for (std::int16_t& entry : font->m_ai16LowMap) entry = -1;
  font->m_pfnRender = Gfx2dFontBitmapRender;
  return font;
}

// Frees the glyph paths, the maps and one reference for each page slot; the glyphs' page pointers
// hold no reference of their own. The font list is not searched, so a listed font has to be
// removed from it first.
bool Gfx2dFontDestroy(Gfx2dFont* font) {
  if (font == nullptr) return false;
  for (std::int32_t i = 0; i < font->m_i32NumGlyphs; ++i)
    if (font->m_pGlyphs[i].m_pPath != nullptr) Gfx2dPathDestroy(font->m_pGlyphs[i].m_pPath);
  delete[] font->m_pGlyphs;
  delete[] font->m_pHighMap;
  for (GfxTexture* page : font->m_apPages)
    if (page != nullptr) GfxTextureRelease(page);
  delete font;
  return true;
}

// Reads the header, then the high map, the low map and the glyphs. Any failure destroys the partly
// read font and returns null, so the caller never gets an incomplete one.
Gfx2dFont* Gfx2dFontStreamRead(GfxStream* stream) {
  Gfx2dFont* font = Gfx2dFontCreate();
  if (font == nullptr) return nullptr;
  std::uint32_t version = 0;
  if (!Gfx2dReadU32(stream, &version)) return Fail(font, "short read");
  // 0x00FFFFFF is refused, 0x01000000 is the lowest value accepted.
  if (version < 0x1000000u) return Fail(font, "version without its top byte");
  std::uint32_t words[3];
  if (!Gfx2dReadU32(stream, &font->m_u32Kind) || !Gfx2dReadF32(stream, &font->m_fHeight) ||
      !Gfx2dReadF32(stream, &font->m_fBaseline) || !Gfx2dReadF32(stream, &font->m_fLetterSpacing) ||
      !Gfx2dReadU32(stream, &font->m_u32Flags) || !Gfx2dReadU32(stream, &words[0]) || !Gfx2dReadU32(stream, &words[1]) ||
      !Gfx2dReadU32(stream, &words[2]))
    return Fail(font, "short read in the header");
  font->m_i32FirstHigh = static_cast<std::int32_t>(words[0]);
  const auto glyphs = static_cast<std::int32_t>(words[1]);
  const auto highSize = static_cast<std::int32_t>(words[2]);
  const std::uint32_t glyphBytes = font->m_u32Kind == kGfx2dFontBitmap ? kBitmapGlyphBytes : kOutlineGlyphMinBytes;
  // A count with its top bit set became negative in the casts above and stops here.
  if (glyphs < 0 || highSize < 0) return Fail(font, "negative count");
  // The least number of bytes the counts call for, checked before memory is asked for. 100 high
  // entries and 50 bitmap glyphs need 200 + 256 + 1050 = 1506 bytes; the 256 are the 128 low
  // entries. The sums are 64-bit because a large count times 21 would wrap in 32 bits.
  const std::uint64_t mapBytes = static_cast<std::uint64_t>(highSize) * 2u + 256u;
  const std::uint64_t glyphTotal = static_cast<std::uint64_t>(glyphs) * glyphBytes;
  if (mapBytes > 0x7FFFFFFFu || glyphTotal > 0x7FFFFFFFu || mapBytes + glyphTotal > 0x7FFFFFFFu ||
      !GfxStreamHolds(stream, static_cast<std::uint32_t>(mapBytes + glyphTotal)))
    return Fail(font, "a count larger than the chunk");
  // Without high entries the map stays null with size 0, and the lookup then never reads it.
  if (highSize > 0) {
    font->m_pHighMap = new (std::nothrow) std::int16_t[highSize];
    if (font->m_pHighMap == nullptr) return Fail(font, "no room for the high map");
    font->m_i32HighMapSize = highSize;
    if (!ReadI16Array(stream, font->m_pHighMap, highSize)) return Fail(font, "short read in the high map");
  }
  if (!ReadI16Array(stream, font->m_ai16LowMap, 128)) return Fail(font, "short read in the low map");
  // Every map entry is used at every draw: one out of range fails the read.
  if (!MapValid(font->m_ai16LowMap, 128, glyphs) || !MapValid(font->m_pHighMap, highSize, glyphs))
    return Fail(font, "a map entry past the glyphs");
  // Any kind other than bitmap is read as an outline font.
  if (font->m_u32Kind == kGfx2dFontBitmap) return ReadBitmapGlyphs(font, stream, glyphs);
  return ReadOutlineGlyphs(font, stream, glyphs);
}

// Codes below 128 index the low map directly, the rest count from the first high code: with 160 as
// the first, code 233 is slot 73. The 64-bit difference cannot wrap. Null means no glyph, for a
// code outside the maps or an entry of -1.
const Gfx2dGlyph* Gfx2dFontFindGlyph(const Gfx2dFont* font, std::uint32_t code) {
  std::int32_t index = -1;
  if (code < 128) {
    index = font->m_ai16LowMap[code];
  } else {
    const std::int64_t slot = static_cast<std::int64_t>(code) - font->m_i32FirstHigh;
    if (slot >= 0 && slot < font->m_i32HighMapSize) index = font->m_pHighMap[slot];
  }
  return index >= 0 && index < font->m_i32NumGlyphs ? &font->m_pGlyphs[index] : nullptr;
}

// Advances and spacing are fractions of the height, and the spacing also follows the last glyph.
// Advances 0.5 and 0.6 with spacing 0.1 at height 20 give 1.3 x 20 = 26.
float Gfx2dFontMeasure(const Gfx2dFont* font, const void* text, float height) {
  float sum = 0.0f;
  const auto* cursor = static_cast<const std::uint8_t*>(text);
  for (std::uint32_t code; (code = Gfx2dFontNextChar(font, &cursor)) != 0;) {
    const Gfx2dGlyph* glyph = Gfx2dFontFindGlyph(font, code);
    if (glyph != nullptr) sum += glyph->m_fAdvance + font->m_fLetterSpacing;
  }
  return height * sum;
}

// Returns the font even when nothing was drawn. Position and brush are not tested here and must
// not be null.
Gfx2dFont* Gfx2dFontDraw(Gfx2dFont* font, const void* text, float height, float* position, Gfx2dBrush* brush) {
  if (font == nullptr || text == nullptr || font->m_pfnRender == nullptr) return font;
  font->m_pfnRender(font, text, height, position, brush);
  return font;
}

// Gathers glyph quads in the shared batch and sends them off when the page changes or 64 are
// waiting. The pen runs in units of the height, since the pushed transform does the scaling.
void Gfx2dFontBitmapRender(Gfx2dFont* font, const void* text, float height, float* position, Gfx2dBrush* brush) {
  PushRun(font, position, height);
  const float width = Gfx2dFontMeasure(font, text, 1.0f);
  GfxIm3DVertex* batch = Gfx2dBatchVertices();
  const float z = Gfx2dDeviceGetLayerDepth();
  const bool gradient = (brush->m_u32Flags & kGfx2dBrushGradient) != 0;
  const std::uint32_t flat = Gfx2dFlatColour(brush);
  // A gradient spans the whole run, not each glyph. In a run 4 wide, a channel starting at 0 with
  // difference 200 is 50 at x = 1. A zero width uses the left colour instead of dividing by it.
  const auto colour = [&](const float* base, const float* diff, float x) {
    if (!gradient) return flat;
    const float t = width != 0.0f ? x / width : 0.0f;
    float c[4];
    for (int i = 0; i < 4; ++i) c[i] = base[i] + diff[i] * t;
    return Gfx2dPackColour(c);
  };
  const GfxTexture* lastPage = nullptr;
  bool anyPage = false;
  std::int32_t quads = 0;
  float pen = 0.0f;
  const auto* cursor = static_cast<const std::uint8_t*>(text);
  for (std::uint32_t code; (code = Gfx2dFontNextChar(font, &cursor)) != 0;) {
    const Gfx2dGlyph* glyph = Gfx2dFontFindGlyph(font, code);
    if (glyph == nullptr) continue;
    // The extra flag covers a first glyph whose page is null: it equals the starting lastPage, yet
    // the render states still have to be set.
    const bool pageChange = !anyPage || glyph->m_pPage != lastPage;
    if (pageChange || quads == kBatchQuads) {
      // The waiting quads belong to the old page, so they are drawn before the texture states
      // change.
      DrawQuads(quads);
      quads = 0;
      if (pageChange) {
        const GfxTexture* page = glyph->m_pPage;
        Gfx2dSetRenderState(kGfxRenderStateTextureFilter, page != nullptr ? GfxTextureGetFilterMode(page) : 0);
        Gfx2dSetRenderState(kGfxRenderStateTextureRaster,
                            reinterpret_cast<std::intptr_t>(page != nullptr ? page->m_pRaster : nullptr));
        lastPage = page;
        anyPage = true;
      }
      if (brush->m_pTexture != nullptr) brush->m_u32Flags &= ~kGfx2dBrushTextured;
    }
    const float a = glyph->m_fAdvance;
    const float* r = glyph->m_afRect;
    GfxIm3DVertex* v = &batch[4 * quads];
    // The quad always covers the full line height, 0 to 1. The rectangle holds left, top, right
    // and bottom texture coordinates, so the lower corners take r[3] and the upper ones r[1].
    v[0] = {{pen, 0.0f, z}, {}, colour(brush->m_afBottomLeft, brush->m_afBottomDiff, pen), r[0], r[3]};
    v[1] = {{pen, 1.0f, z}, {}, colour(brush->m_afTopLeft, brush->m_afTopDiff, pen), r[0], r[1]};
    v[2] = {{pen + a, 0.0f, z}, {}, colour(brush->m_afBottomLeft, brush->m_afBottomDiff, pen + a), r[2], r[3]};
    v[3] = {{pen + a, 1.0f, z}, {}, colour(brush->m_afTopLeft, brush->m_afTopDiff, pen + a), r[2], r[1]};
    ++quads;
    pen += a + font->m_fLetterSpacing;
  }
  DrawQuads(quads);
  // Moves the caller's x past the text, ready for another run; the width was measured at height 1.
  position[0] += width * height;
  Gfx2dTransformPop();
}

// Moves the transform on instead of a pen. The steps add up on the one pushed level, and the
// single pop at the end undoes them all.
void Gfx2dFontOutlineRender(Gfx2dFont* font, const void* text, float height, float* position, Gfx2dBrush* brush) {
  PushRun(font, position, height);
  const auto* cursor = static_cast<const std::uint8_t*>(text);
  for (std::uint32_t code; (code = Gfx2dFontNextChar(font, &cursor)) != 0;) {
    const Gfx2dGlyph* glyph = Gfx2dFontFindGlyph(font, code);
    if (glyph == nullptr) continue;
    if (glyph->m_pPage == nullptr && glyph->m_pPath != nullptr) Gfx2dPathStroke(glyph->m_pPath, brush);
    // Also done for a glyph without a path, so a blank still takes its room.
    Gfx2dTransformTranslate(glyph->m_fAdvance + font->m_fLetterSpacing, 0.0f);
  }
  Gfx2dTransformPop();
}

namespace {

// Draws text[start, end) with a terminator written at end and put back.
void DrawLine(Gfx2dFont* font, std::uint8_t* text, std::size_t start, std::size_t end, float height, float x, float y,
              Gfx2dBrush* brush) {
  // The text must be writable, and a whole character at end must lie inside it. At the end of the
  // text that is the terminator, which is replaced by itself.
  const std::int32_t unit = Gfx2dFontCharSize(font);
  std::uint8_t saved[2] = {text[end], unit == 2 ? text[end + 1] : std::uint8_t{0}};
  text[end] = 0;
  if (unit == 2) text[end + 1] = 0;
  float position[2] = {x, y};
  Gfx2dFontDraw(font, text + start, height, position, brush);
  text[end] = saved[0];
  if (unit == 2) text[end + 1] = saved[1];
}

}  // namespace

// Fills lines from the top of the box, each up to the last space that fits. Returns the font once
// all the text is drawn, or null when the box is used up first, with the lines so far already
// drawn. The text is changed while each line is drawn and then put back, so it cannot be a
// constant.
Gfx2dFont* Gfx2dFontWrap(Gfx2dFont* font, void* text, float height, const float* box, std::int32_t justification,
                         Gfx2dBrush* brush) {
  // A box height of 0 or less would never fill up on a word wider than it.
  if (font == nullptr || text == nullptr || !(height > 0.0f)) return nullptr;
  auto* bytes = static_cast<std::uint8_t*>(text);
  const std::size_t unit = static_cast<std::size_t>(Gfx2dFontCharSize(font));
  // Line widths are kept in units of the height: a box 200 wide at height 20 has room for 10.
  const float available = box[2] / height;
  // Turns a line's spare room into an offset in box units. With 10 available and a line of 6,
  // justification 1 moves it by 4 x 10 = 40 (centred), 2 by 4 x 20 = 80 (right), any other value
  // by 0.
  const float factor = justification == 1 ? height / 2.0f : (justification == 2 ? height : 0.0f);
  float y = box[1] + box[3] - height;
  std::size_t lineStart = 0, pos = 0;
  for (;;) {
    float width = 0.0f, breakWidth = 0.0f;
    std::size_t breakPos = lineStart;
    bool hasBreak = false, forced = false, previousSpace = true, ended = false;
    pos = lineStart;
    for (;;) {
      const std::uint8_t* cursor = bytes + pos;
      const std::uint32_t code = Gfx2dFontNextChar(font, &cursor);
      if (code == 0) {
        ended = true;
        break;
      }
      // Only the first space of a group is a break, and its own width is left out, so trailing
      // spaces do not upset the justification. Spaces at the start of a line are no break, as
      // previousSpace starts out true.
      if (code == ' ' && !previousSpace) {
        breakPos = pos;
        breakWidth = width;
        hasBreak = true;
      }
      previousSpace = code == ' ';
      const Gfx2dGlyph* glyph = Gfx2dFontFindGlyph(font, code);
      if (glyph != nullptr) width += glyph->m_fAdvance + font->m_fLetterSpacing;
      pos += unit;
      if (code == '\n') {
        // The break lies after the newline, so the next line starts beyond it; before it, the same
        // newline would be met again.
        breakPos = pos;
        breakWidth = width;
        hasBreak = forced = true;
        break;
      }
      // The character that went too far is already counted, so the line is cut back to the last
      // break.
      if (width > available) break;
    }
    if (ended && !(width > available)) {
      DrawLine(font, bytes, lineStart, pos, height, box[0] + (available - width) * factor, y, brush);
      return font;
    }
    if (!hasBreak) {
      breakPos = lineStart;  // a word wider than the box: an empty line
      breakWidth = 0.0f;
    }
    (void)forced;
    DrawLine(font, bytes, lineStart, breakPos, height, box[0] + (available - breakWidth) * factor, y, brush);
    std::size_t next = breakPos;
    // The spaces at the break are dropped, so the next line starts on a word.
    for (;;) {
      const std::uint8_t* cursor = bytes + next;
      if (Gfx2dFontNextChar(font, &cursor) != ' ') break;
      next += unit;
    }
    const float lower = y - height;
    // Stops when the next line would reach below the box. The second test stops a height too small
    // to change y in float arithmetic; with a word wider than the box, which never moves
    // lineStart, the loop would not end otherwise.
    if (lower < box[1] || !(lower < y)) return nullptr;
    y = lower;
    lineStart = next;
  }
}

// The name is copied, and the list takes over the font. A repeated name is allowed: the newer
// entry is found first and hides the older. On null the font is still the caller's.
Gfx2dFont* Gfx2dFontDictionaryAdd(Gfx2dFont* font, const char* name) {
  auto* entry = new (std::nothrow) Gfx2dFontDictionaryEntry{};
  if (entry == nullptr) return nullptr;
  entry->m_pszName = CopyText(name);
  if (entry->m_pszName == nullptr) {
    delete entry;
    return nullptr;
  }
  entry->m_pFont = font;
  entry->m_pNext = g_pDictionary;
  g_pDictionary = entry;
  return font;
}

// Walks the links themselves, so the first entry needs no special case. Only the entry is deleted;
// the font goes back to the caller undestroyed.
Gfx2dFont* Gfx2dFontDictionaryRemove(Gfx2dFont* font) {
  for (Gfx2dFontDictionaryEntry** link = &g_pDictionary; *link != nullptr; link = &(*link)->m_pNext) {
    if ((*link)->m_pFont != font) continue;
    Gfx2dFontDictionaryEntry* entry = *link;
    *link = entry->m_pNext;
    delete[] entry->m_pszName;
    delete entry;
    return font;
  }
  return nullptr;
}

// Names must match exactly, upper and lower case included.
Gfx2dFontDictionaryEntry* Gfx2dFontDictionaryFind(const char* name) {
  for (Gfx2dFontDictionaryEntry* entry = g_pDictionary; entry != nullptr; entry = entry->m_pNext)
    if (std::strcmp(entry->m_pszName, name) == 0) return entry;
  return nullptr;
}

// Affects fonts read from now on; those already read keep their pages. The dictionary stays the
// caller's and must outlive its use here.
void Gfx2dFontSetTexDictionary(GfxTexDictionary* dictionary) { g_pTexDictionary = dictionary; }
GfxTexDictionary* Gfx2dFontGetTexDictionary() { return g_pTexDictionary; }

// The old path is deleted only after the copy is made, so it survives a lack of memory, and the
// pointer from Gfx2dFontGetPath may itself be passed in. Null sets an empty path.
void Gfx2dFontSetPath(const char* path) {
  char* copy = CopyText(path != nullptr ? path : "");
  if (copy == nullptr) return;
  delete[] g_pszFontPath;
  g_pszFontPath = copy;
}

// The pointer holds only until the path is next set or the module closes.
const char* Gfx2dFontGetPath() { return g_pszFontPath != nullptr ? g_pszFontPath : ""; }
Gfx2dFontFileHook Gfx2dFontGetFileHook() { return g_pfnFileHook; }
