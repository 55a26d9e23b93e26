// The ".met" reader: fonts described by metrics text files along the font
// path. METRICS1 gives glyph rectangles of one page in pixels, METRICS2 finds
// glyph cells in up to four pages by their marker colour, METRICS3 gives
// outline glyphs as path text.

#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include "gfx/core/fs.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "ui2d/detail/font_internal.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"

namespace {

constexpr int kLineSize = 256;  // 255 bytes and the terminator

// Glyph index and character code stay paired until the whole file is read, because the size of the
// high map depends on the lowest and highest code.
struct MetGlyphCode {
  std::int32_t m_i32Glyph;
  std::uint32_t m_u32Code;
};

// Reads one open file into a new font. Until Done hands the font over, the reader owns it along
// with any half-built path, so an early return anywhere leaves the cleanup to the destructor. The
// file itself stays the caller's to close.
class MetReader {
 public:
  MetReader(GfxFsFile* file, std::string prefix) : m_pFile(file), m_Prefix(std::move(prefix)) {}
  ~MetReader() {
    if (m_pFont != nullptr) Gfx2dFontDestroy(m_pFont);
    if (m_pPath != nullptr) Gfx2dPathDestroy(m_pPath);
  }
  Gfx2dFont* Read();

 private:
  bool Line() {
    // The newline stays in the buffer, which the comparisons with "begin\n" and the like depend
    // on. A line longer than 255 bytes arrives in pieces over several calls.
    if (GfxFsGets(m_szLine, kLineSize, m_pFile) == nullptr) return false;
    return true;
  }
  Gfx2dFont* Fail(const char* why) {
    PC_LOG(Warn, "ui2d", "font metrics: %s", why);
    return nullptr;
  }
  Gfx2dFont* Done();
  // Needs m_pFont. The glyph takes over the path only on success; after false the caller still has
  // to free it. The texture pointer is merely copied, as the font's page list holds the reference.
  bool AddGlyph(std::uint32_t code, const float* rect, float advance, std::uint8_t page, GfxTexture* texture,
                Gfx2dPath* path);
  GfxTexture* ReadPage(const char* name, const char* mask);
  Gfx2dFont* ReadMetrics1();
  Gfx2dFont* ReadMetrics2();
  Gfx2dFont* ReadMetrics3();
  // The next character of a METRICS2 page text, 0 at its end; false on a bad code.
  bool NextTextChar(std::uint32_t* code);

  GfxFsFile* m_pFile;
  std::string m_Prefix;
  Gfx2dFont* m_pFont = nullptr;
  Gfx2dPath* m_pPath = nullptr;
  std::vector<MetGlyphCode> m_Codes;
  char m_szLine[kLineSize] = {};
  char m_szText[kLineSize] = {};
  std::size_t m_TextPos = 0;
};

bool MetReader::AddGlyph(std::uint32_t code, const float* rect, float advance, std::uint8_t page, GfxTexture* texture,
                         Gfx2dPath* path) {
  Gfx2dGlyph* glyph = Gfx2dFontAddGlyph(m_pFont);
  if (glyph == nullptr) return false;
  // Outline glyphs come without a rectangle.
  if (rect != nullptr) std::memcpy(glyph->m_afRect, rect, sizeof glyph->m_afRect);
  glyph->m_fAdvance = advance;
  glyph->m_u8Page = page;
  glyph->m_pPage = texture;
  glyph->m_pPath = path;
  // The index, not the glyph pointer, is recorded, since the maps store indices. The glyph just
  // added is the last one, hence the count less one.
  m_Codes.push_back({m_pFont->m_i32NumGlyphs - 1, code});
  return true;
}

// Fills the maps from the glyphs' codes and hands the font over.
Gfx2dFont* MetReader::Done() {
  // Starting with lowest above highest makes the later comparison fail when no code of 128 or more
  // was seen, so no high map is built then.
  std::uint32_t lowest = 0xFFFFFFFFu, highest = 0;
  for (const MetGlyphCode& entry : m_Codes) {
    if (entry.m_u32Code < 128) {
      // If a code occurs twice, the later glyph replaces the earlier one in the map.
      m_pFont->m_ai16LowMap[entry.m_u32Code] = static_cast<std::int16_t>(entry.m_i32Glyph);
    } else {
      if (entry.m_u32Code < lowest) lowest = entry.m_u32Code;
      if (entry.m_u32Code > highest) highest = entry.m_u32Code;
    }
  }
  if (lowest <= highest) {
    // Codes 0xC4 and 0xE9 alone give 233 - 196 + 1 = 38 entries. All three formats refuse codes
    // above 0xFFFF, which bounds the map at 65408 entries.
    const std::int32_t size = static_cast<std::int32_t>(highest - lowest + 1);
    m_pFont->m_pHighMap = new (std::nothrow) std::int16_t[size];
    if (m_pFont->m_pHighMap == nullptr) return Fail("no room for the high map");
    // Codes inside the range that have no glyph must read as -1, as in the low map.
    for (std::int32_t i = 0; i < size; ++i) m_pFont->m_pHighMap[i] = -1;
    for (const MetGlyphCode& entry : m_Codes)
      if (entry.m_u32Code >= 128) m_pFont->m_pHighMap[entry.m_u32Code - lowest] = static_cast<std::int16_t>(entry.m_i32Glyph);
    m_pFont->m_i32FirstHigh = static_cast<std::int32_t>(lowest);
    m_pFont->m_i32HighMapSize = size;
    // Codes of 128 and up are looked up from 16-bit units, so one such glyph switches the whole
    // font to wide strings.
    m_pFont->m_u32Flags |= kGfx2dFontWide;
  }
  Gfx2dFont* font = m_pFont;
  // Without this the destructor would destroy the font just handed to the caller.
  m_pFont = nullptr;
  return font;
}

GfxTexture* MetReader::ReadPage(const char* name, const char* mask) {
  GfxImageSetPath(Gfx2dFontGetPath());
  return GfxTextureRead(name, mask);
}

// The page as 32-bit pixels, rows top first: straight from a 32-bit raster,
// else through an image of the raster.
bool PagePixels(GfxRaster* raster, std::vector<std::uint32_t>* pixels) {
  const std::int32_t w = raster->m_i32Width, h = raster->m_i32Height;
  if (w <= 0 || h <= 0) return false;
  // The rows are packed without padding, so pixel (x, y) is at y * w + x whatever the stride of
  // the source. Widening before the multiplication keeps the product from overflowing 32 bits.
  pixels->assign(static_cast<std::size_t>(w) * h, 0);
  if (raster->m_i32Depth == 32) {
    const std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockRead);
    if (bits == nullptr) return false;
    for (std::int32_t y = 0; y < h; ++y)
      std::memcpy(&(*pixels)[static_cast<std::size_t>(y) * w], bits + static_cast<std::size_t>(y) * raster->m_i32Stride,
                  static_cast<std::size_t>(w) * 4);
    GfxRasterUnlock(raster);
    return true;
  }
  GfxImage* image = GfxImageCreate(w, h, 32);
  // The chain stops at the first step that fails; the image is destroyed below in either case.
  const bool ok = image != nullptr && GfxImageAllocatePixels(image) != nullptr &&
                  GfxImageSetFromRaster(image, raster) != nullptr;
  if (ok)
    for (std::int32_t y = 0; y < h; ++y)
      std::memcpy(&(*pixels)[static_cast<std::size_t>(y) * w], image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride,
                  static_cast<std::size_t>(w) * 4);
  if (image != nullptr) GfxImageDestroy(image);
  return ok;
}

// UTF-8 of 1 to 6 bytes; false on an invalid lead byte or a cut sequence.
bool DecodeUtf8(const char* text, std::size_t* pos, std::uint32_t* code) {
  // The lead byte gives the number of continuation bytes, and each of those adds six bits. For C3
  // A9, value starts as 3 and becomes 3 << 6 | 0x29 = 0xE9, and the position moves on by 2. On
  // failure neither the position nor the code changes.
  const auto lead = static_cast<std::uint8_t>(text[*pos]);
  int extra = 0;
  std::uint32_t value = 0;
  if (lead < 0x80) {
    value = lead;
  } else if ((lead & 0xE0) == 0xC0) {
    extra = 1, value = lead & 0x1F;
  } else if ((lead & 0xF0) == 0xE0) {
    extra = 2, value = lead & 0x0F;
  } else if ((lead & 0xF8) == 0xF0) {
    extra = 3, value = lead & 0x07;
  } else if ((lead & 0xFC) == 0xF8) {
    extra = 4, value = lead & 0x03;
  } else if ((lead & 0xFE) == 0xFC) {
    extra = 5, value = lead & 0x01;
  } else {
    return false;
  }
  for (int i = 1; i <= extra; ++i) {
    const auto next = static_cast<std::uint8_t>(text[*pos + i]);
    // The terminating zero fails this test too, so a sequence cut off by the end of the string
    // stops here and does not read past it.
    if ((next & 0xC0) != 0x80) return false;
    value = value << 6 | (next & 0x3F);
  }
  *pos += static_cast<std::size_t>(extra) + 1;
  *code = value;
  return true;
}

Gfx2dFont* MetReader::Read() {
  if (!Line()) return Fail("empty file");
  const char* first = m_szLine;
  // Skips a UTF-8 byte order mark, which would otherwise spoil the comparison with the format
  // line.
  if (std::strncmp(first, "\xEF\xBB\xBF", 3) == 0) first += 3;
  m_pFont = Gfx2dFontCreate();
  if (m_pFont == nullptr) return nullptr;
  // The newline is part of the comparison, so a trailing blank, or a file that ends right after
  // the word, counts as an unknown format.
  if (std::strcmp(first, "METRICS1\n") == 0) return ReadMetrics1();
  if (std::strcmp(first, "METRICS2\n") == 0) return ReadMetrics2();
  if (std::strcmp(first, "METRICS3\n") == 0) return ReadMetrics3();
  return Fail("unknown format line");
}

Gfx2dFont* MetReader::ReadMetrics1() {
  m_pFont->m_u32Kind = kGfx2dFontBitmap;
  m_pFont->m_pfnRender = Gfx2dFontBitmapRender;
  char name[kLineSize] = {}, mask[kLineSize] = {};
  const int names = Line() ? std::sscanf(m_szLine, "%255s %255s", name, mask) : 0;
  // A file without a page line gives an empty font, not an error.
  if (names < 1) return Done();
  std::string maskName = mask;
  if (names == 1) {
    // With one name on the line, a mask is looked for beside the metrics file under the same name
    // with an "m" in front: "small.bmp" tries "msmall.bmp". If there is none, the page is read
    // without a mask.
    const std::string candidate = std::string("m") + name;
    maskName = GfxFsFileExists((m_Prefix + candidate).c_str()) ? candidate : std::string();
  }
  GfxTexture* page = ReadPage(name, maskName.empty() ? nullptr : maskName.c_str());
  if (page == nullptr) return Fail("page texture not found");
  // Stored before the next check can fail, so that destroying the font also deals with the page.
  m_pFont->m_apPages[0] = page;
  int baseline = 0;
  if (!Line() || std::sscanf(m_szLine, "%d", &baseline) != 1) return Fail("baseline line missing");
  const GfxRaster* raster = page->m_pRaster;
  const float width = raster != nullptr ? static_cast<float>(raster->m_i32Width) : 1.0f;
  const float height = raster != nullptr ? static_cast<float>(raster->m_i32Height) : 1.0f;
  int cell = 0;
  while (Line()) {
    int code = 0, left = 0, top = 0, right = 0, bottom = 0;
    // Lines that do not give five numbers are passed over. %i also takes hexadecimal and octal:
    // 0x41 is 65, but 065 is 53.
    if (std::sscanf(m_szLine, "%i %i %i %i %i", &code, &left, &top, &right, &bottom) != 5) continue;
    if (code < 0 || code >= 0x10000) return Fail("a code of 0x10000 or more");
    // The height is the divisor of the advance below.
    if (bottom == top) return Fail("a glyph of no height");
    // The half pixel puts the coordinates on texel centres: left 10 on a page 256 wide gives 10.5
    // / 256.
    const float rect[4] = {(left + 0.5f) / width, (top + 0.5f) / height, (right + 0.5f) / width,
                           (bottom + 0.5f) / height};
    // A glyph 12 pixels wide and 16 high advances by 12 / 16 = 0.75 of the text height.
    const float advance = static_cast<float>(right - left) / static_cast<float>(bottom - top);
    if (!AddGlyph(static_cast<std::uint32_t>(code), rect, advance, 0, page, nullptr)) return Fail("out of memory");
    // The last glyph decides the font's height and the scale of its baseline; with a cell of 16, a
    // baseline of 4 becomes 0.25.
    cell = bottom - top;
  }
  if (cell != 0) {
    m_pFont->m_fHeight = static_cast<float>(cell);
    m_pFont->m_fBaseline = static_cast<float>(baseline) / static_cast<float>(cell);
  }
  m_pFont->m_fLetterSpacing = 0.0f;
  return Done();
}

bool MetReader::NextTextChar(std::uint32_t* code) {
  for (;;) {
    if (m_szText[m_TextPos] == '\0') {
      // A line that filled the buffer goes on with the next read.
      if (GfxFsGets(m_szText, kLineSize, m_pFile) == nullptr) {
        // With the position back at 0 the old line would be decoded a second time, so the buffer
        // is emptied as well.
        m_szText[0] = '\0';
        m_TextPos = 0;
        *code = 0;
        return true;
      }
      m_TextPos = 0;
    }
    if (m_szText[m_TextPos] == '\n') {
      // A newline does not end the text, so a page's characters may spread over several lines.
      ++m_TextPos;
      continue;
    }
    // Codes above 0xFFFF do not fit the 16-bit units of a wide string.
    if (!DecodeUtf8(m_szText, &m_TextPos, code) || *code > 0xFFFF) return false;
    return true;
  }
}

Gfx2dFont* MetReader::ReadMetrics2() {
  m_pFont->m_u32Kind = kGfx2dFontBitmap;
  m_pFont->m_u32Flags |= kGfx2dFontWide;
  m_pFont->m_pfnRender = Gfx2dFontBitmapRender;
  // A missing or blank page line ends the loop, and the font keeps the pages read so far.
  for (std::uint8_t pageIndex = 0; pageIndex < kGfx2dFontPages; ++pageIndex) {
    char name[kLineSize] = {}, mask[kLineSize] = {};
    if (!Line()) break;
    const int names = std::sscanf(m_szLine, "%255s %255s", name, mask);
    if (names < 1) break;
    int baseline = 0;
    if (!Line() || std::sscanf(m_szLine, "%d", &baseline) != 1) return Fail("baseline line missing");
    GfxTexture* page = ReadPage(name, names == 2 ? mask : nullptr);
    if (page == nullptr || page->m_pRaster == nullptr) return Fail("page texture not found");
    m_pFont->m_apPages[pageIndex] = page;
    GfxRaster* raster = page->m_pRaster;
    const std::int32_t w = raster->m_i32Width, h = raster->m_i32Height;
    std::vector<std::uint32_t> pixels;
    if (!PagePixels(raster, &pixels)) return Fail("page pixels not read");
    const auto pixel = [&](std::int32_t x, std::int32_t y) { return pixels[static_cast<std::size_t>(y) * w + x]; };
    // The top left pixel defines the marker colour. The next pixel of that colour down column 0
    // gives the height of a cell row.
    const std::uint32_t marker = pixel(0, 0);
    std::int32_t pitch = 0;
    for (std::int32_t y = 1; y < h && pitch == 0; ++y)
      if (pixel(0, y) == marker) pitch = y;
    // A pitch of 3 or less leaves no cell height to divide by.
    if (pitch <= 3) {
      return Fail(pitch == 0 ? "no marker row below the top" : "a cell pitch of 3 or less");
    }
    // Drops what the previous page left unread, so this page's text starts on a fresh line.
    m_szText[0] = '\0';
    m_TextPos = 0;
    bool textLeft = true;
    for (std::int32_t y = 0; y < h && textLeft; y += pitch) {
      std::int32_t left = 0;
      for (std::int32_t x = 1; x < w; ++x) {
        if (pixel(x, y) != marker) continue;
        // Two markers side by side end the row; the remaining columns hold no cells.
        if (x - left == 1) break;
        std::uint32_t code = 0;
        if (!NextTextChar(&code)) return Fail("a bad character in the page text");
        if (code == 0) {
          textLeft = false;
          break;
        }
        // A cell from marker 0 to marker 19 with a pitch of 19 spans 2.5 to 18.5 both ways, which
        // is 16 pixels. The advance is then (19 - 0 - 3) / (19 - 3) = 1.
        const float rect[4] = {(left + 2.5f) / w, (y + 2.5f) / h, (x - 0.5f) / w, (y + pitch - 0.5f) / h};
        const float advance = static_cast<float>(x - left - 3) / static_cast<float>(pitch - 3);
        if (!AddGlyph(code, rect, advance, pageIndex, page, nullptr)) return Fail("out of memory");
        left = x;
      }
    }
    m_pFont->m_fHeight = static_cast<float>(pitch - 3);
    m_pFont->m_fBaseline = static_cast<float>(baseline) / static_cast<float>(pitch - 3);
    m_pFont->m_fLetterSpacing = 0.0f;
  }
  return Done();
}

Gfx2dFont* MetReader::ReadMetrics3() {
  m_pFont->m_u32Kind = kGfx2dFontOutline;
  m_pFont->m_fHeight = 1.0f;
  m_pFont->m_fBaseline = 0.0f;
  m_pFont->m_fLetterSpacing = 0.0f;
  m_pFont->m_pfnRender = Gfx2dFontOutlineRender;
  char name[kLineSize] = {};
  // Only the presence of this line matters; the name is not used further.
  if (!Line() || std::sscanf(m_szLine, "%255[^\n]", name) != 1) return Done();
  // Zero means that no glyph is open and the next line is a character line.
  std::uint32_t pending = 0;
  float advance = 0.0f;
  while (Line()) {
    if (pending == 0) {
      if (m_szLine[0] == '\0') continue;
      // The character starts at the second byte; the first is skipped unchecked. A blank line
      // decodes the terminator as code 0, so pending stays 0 and the line has no effect.
      std::size_t pos = 1;
      std::uint32_t code = 0;
      if (!DecodeUtf8(m_szLine, &pos, &code) || code >= 0x10000) return Fail("a bad character code");
      pending = code;
      continue;
    }
    float v[6];
    if (std::strcmp(m_szLine, "begin\n") == 0) {
      if (m_pPath != nullptr) Gfx2dPathDestroy(m_pPath);
      m_pPath = Gfx2dPathCreate();
      if (m_pPath == nullptr) return Fail("out of memory");
    } else if (std::sscanf(m_szLine, "moveto %f %f", &v[0], &v[1]) == 2) {
      if (m_pPath != nullptr) Gfx2dPathMoveTo(m_pPath, v[0], v[1]);
      // The advance comes from the x of the drawing commands, unscaled, so coordinates must be in
      // height units. A last "moveto 0.6 0" before "end" gives an advance of 0.6, and its lone
      // point is removed again there.
      advance = v[0];
    } else if (std::sscanf(m_szLine, "lineto %f %f", &v[0], &v[1]) == 2) {
      if (m_pPath != nullptr) Gfx2dPathLineTo(m_pPath, v[0], v[1]);
      advance = v[0];
    } else if (std::sscanf(m_szLine, "curveto %f %f %f %f %f %f", &v[0], &v[1], &v[2], &v[3], &v[4], &v[5]) == 6) {
      if (m_pPath != nullptr) Gfx2dPathCurveTo(m_pPath, v[0], v[1], v[2], v[3], v[4], v[5]);
      advance = v[0];
    } else if (std::strcmp(m_szLine, "closepath\n") == 0) {
      if (m_pPath != nullptr) Gfx2dPathClose(m_pPath);
    } else if (std::strcmp(m_szLine, "end\n") == 0) {
      Gfx2dPath* path = m_pPath;
      // Given up before AddGlyph, so that the destructor cannot free a path the font already owns.
      // If adding fails, it is freed by hand.
      m_pPath = nullptr;
      if (path != nullptr) {
        Gfx2dPathRemoveSingles(path);
        Gfx2dPathCompact(path);
      }
      if (!AddGlyph(pending, nullptr, advance, 0, nullptr, path)) {
        if (path != nullptr) Gfx2dPathDestroy(path);
        return Fail("out of memory");
      }
      pending = 0;
    }
  }
  return Done();
}

}  // namespace

// Tries the prefixes in order, so "a\\;b\\" with "menu" looks for a\menu.met and then b\menu.met.
// Prefixes are joined as they are and must bring their own separator. The first file that opens
// decides the result: if it is malformed, later prefixes are not tried.
Gfx2dFont* Gfx2dFontRead(const char* name) {
  if (name == nullptr) return nullptr;
  const std::string path = Gfx2dFontGetPath();
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = path.find(';', start);
    const std::string prefix = path.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string file = prefix + name + ".met";
    GfxFsFile* handle = GfxFsOpen(file.c_str(), "r");
    if (handle != nullptr) {
      MetReader reader(handle, prefix);
      Gfx2dFont* font = reader.Read();
      // The reader outlives the handle by a moment, which works because its destructor does not
      // touch the file.
      GfxFsClose(handle);
      return font;
    }
    if (end == std::string::npos) return nullptr;
    start = end + 1;
  }
}
