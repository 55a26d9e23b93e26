// The only file that calls FreeType: the engine, its tests and the fuzz
// targets never link it.
#include "tools/samplegame/fonts.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/image.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "input_logic/input_devices.h"
#include "tools/samplegame/writer_engine.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"

namespace sample {
namespace {

constexpr int kPageSize = 512;
constexpr int kMaxPages = 4;
// Each control takes two codes, the even one at rest and the odd one pressed, so control c starts
// at its base plus 2c.
constexpr std::uint32_t kPadGlyphs = 0xE800, kMouseGlyphs = 0xEC00, kKeyGlyphs = 0xEE00;
constexpr std::uint32_t kPadControls = 24, kMouseControls = 14;
// Pad codes run from 0xE800 to 0xE82F, and their second set from 0xEA00 to 0xEA2F, which ends
// below the mouse codes at 0xEC00.
constexpr std::uint32_t kPad360Offset = 0x200;

enum class Shape { Text, KeyCap, PadButton, MouseButton };

// One cell of a page: a character of the font, or a control glyph drawn as a
// shape around its label. Pressed variants (code + 1) share the cell.
struct Cell {
  // For text this is the Latin-1 code point; for a control it is the code of the unpressed glyph.
  std::uint32_t m_u32Code;
  Shape m_Shape;
  std::string m_Label;
};

// Low byte first whatever the host's byte order: 0x18 becomes 18 00 00 00.
void Put32(ui2dw::Bytes* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

// Digit and letter key codes equal their ASCII codes, so they label themselves. Function keys
// count from 112 (123 gives "F12"), and 96 to 105 give the digits 0 to 9. A key without a label of
// its own shows "+".
std::string KeyLabel(std::uint32_t virtualKey) {
  if ((virtualKey >= '0' && virtualKey <= '9') || (virtualKey >= 'A' && virtualKey <= 'Z'))
    return std::string(1, static_cast<char>(virtualKey));
  if (virtualKey >= 112 && virtualKey <= 123) return "F" + std::to_string(virtualKey - 111);
  if (virtualKey >= 96 && virtualKey <= 105) return std::string(1, static_cast<char>('0' + virtualKey - 96));
  switch (virtualKey) {
    case 8: return "BK";
    case 9: return "TAB";
    case 13: return "RET";
    case 16: return "SH";
    case 17: return "CTL";
    case 18: return "ALT";
    case 27: return "ESC";
    case 32: return "SPC";
    case 37: return "<";
    case 38: return "^";
    case 39: return ">";
    case 40: return "v";
    default: return "+";
  }
}

// The order of this list decides where each cell lands on the bitmap pages, since the page layout
// places cells as they come.
std::vector<Cell> SampleCells() {
  std::vector<Cell> cells;
  for (std::uint32_t c = 0x20; c <= 0x7E; ++c) cells.push_back({c, Shape::Text, {}});
  // 0xD7 and 0xF7 are the multiplication and division signs, the two codes in this range that are
  // not letters.
  for (std::uint32_t c = 0xC0; c <= 0xFF; ++c)
    if (c != 0xD7 && c != 0xF7) cells.push_back({c, Shape::Text, {}});
  // Codes count from 0 but labels from 1: control 0 is 0xE800 with label "1", control 23 is 0xE82E
  // with label "24".
  for (std::uint32_t c = 0; c < kPadControls; ++c) cells.push_back({kPadGlyphs + 2 * c, Shape::PadButton, std::to_string(c + 1)});
  for (std::uint32_t c = 0; c < kMouseControls; ++c)
    cells.push_back({kMouseGlyphs + 2 * c, Shape::MouseButton, "M" + std::to_string(c + 1)});
  // Key glyph k of every virtual key the keyboard names.
  std::vector<bool> seen(512, false);
  for (std::uint32_t vk = 1; vk < 256; ++vk) {
    const std::uint32_t k = CKKeyboardDevice::GetVirtualKeyGlyph(vk);
    // Several virtual keys may share a glyph; the lowest one supplies the label and later ones are
    // dropped, so no code is listed twice. The bound also keeps the index inside the table.
    if (k == 0 || k >= seen.size() || seen[k]) continue;
    seen[k] = true;
    cells.push_back({kKeyGlyphs + 2 * k, Shape::KeyCap, KeyLabel(vk)});
  }
  // Last, so every other cell keeps its place on the pages.
  cells.push_back({kPullGlyph, Shape::KeyCap, "<>"});
  return cells;
}

// The codes a cell answers: itself, its pressed variant, and for pads the
// same two for the other pad family.
std::vector<std::uint32_t> CodesOf(const Cell& cell) {
  if (cell.m_Shape == Shape::Text) return {cell.m_u32Code};
  std::vector<std::uint32_t> codes = {cell.m_u32Code, cell.m_u32Code + 1};
  // Pad control 3 answers 0xE806 and 0xE807, then 0xEA06 and 0xEA07.
  if (cell.m_Shape == Shape::PadButton) codes.insert(codes.end(), {cell.m_u32Code + kPad360Offset, cell.m_u32Code + kPad360Offset + 1});
  return codes;
}

class Face {
 public:
  // A failure in either step leaves the face null, which callers must test through Get() before
  // using it.
  explicit Face(const char* path) {
    if (FT_Init_FreeType(&m_Library) != 0) return;
    if (FT_New_Face(m_Library, path, 0, &m_Face) != 0) m_Face = nullptr;
  }
  // The face goes first: closing the library also destroys its faces, so the reverse order would
  // release the face twice.
  ~Face() {
    if (m_Face != nullptr) FT_Done_Face(m_Face);
    if (m_Library != nullptr) FT_Done_FreeType(m_Library);
  }
  FT_Face Get() const { return m_Face; }

 private:
  FT_Library m_Library = nullptr;
  FT_Face m_Face = nullptr;
};

struct Page {
  // Texels start white with zero alpha, so filtering at a glyph's edge blends only the alpha and
  // never pulls in a dark colour.
  std::vector<std::uint32_t> m_Pixels = std::vector<std::uint32_t>(kPageSize * kPageSize, 0x00FFFFFFu);
  // Pixels off the page are dropped. Coverage is capped at 1 and rounded, so 0.5 gives alpha 128,
  // or 0x80FFFFFF. Where shapes overlap the larger alpha stays, so a label never thins the outline
  // beneath it.
  void Cover(int x, int y, float coverage) {
    if (x < 0 || y < 0 || x >= kPageSize || y >= kPageSize || coverage <= 0.0f) return;
    std::uint32_t& p = m_Pixels[static_cast<std::size_t>(y) * kPageSize + x];
    const auto alpha = static_cast<std::uint32_t>(std::min(coverage, 1.0f) * 255.0f + 0.5f);
    if (alpha > (p >> 24)) p = alpha << 24 | 0x00FFFFFFu;
  }
};

// Renders text of the face at the pixel size with its baseline-left corner at (x, y).
void DrawText(FT_Face face, int pixels, const std::string& text, int x, int y, Page* page) {
  // The pixel size is state of the face that each drawing or measuring call changes, so it is set
  // again here.
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  for (const char ch : text) {
    // The cast keeps bytes above 0x7F positive: 0xE9 must reach FreeType as 233, not as a
    // sign-extended value.
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_RENDER) != 0) continue;
    const FT_GlyphSlot slot = face->glyph;
    for (unsigned row = 0; row < slot->bitmap.rows; ++row)
      for (unsigned col = 0; col < slot->bitmap.width; ++col)
        page->Cover(x + slot->bitmap_left + static_cast<int>(col), y - slot->bitmap_top + static_cast<int>(row),
                    slot->bitmap.buffer[row * slot->bitmap.pitch + col] / 255.0f);
    // FreeType gives advances in 64ths of a pixel; the shift keeps whole pixels.
    x += static_cast<int>(slot->advance.x >> 6);
  }
}

// Sums advances the same way DrawText moves its pen, so a label centred by this width is drawn
// centred.
int TextWidth(FT_Face face, int pixels, const std::string& text) {
  FT_Set_Pixel_Sizes(face, 0, static_cast<FT_UInt>(pixels));
  int width = 0;
  for (const char ch : text)
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_DEFAULT) == 0) width += static_cast<int>(face->glyph->advance.x >> 6);
  return width;
}

// The outline of a key cap (rounded rectangle), a mouse button (taller
// rounded rectangle) or a pad button (circle) in the cell, with the label
// in the middle.
void DrawControl(FT_Face face, const Cell& cell, int x, int y, int width, int height, Page* page) {
  const float cx = x + width / 2.0f, cy = y + height / 2.0f;
  // For a cell 57 wide and 48 high, a key cap gets half-width 26.5 and a mouse button 15.36, both
  // with half-height 22. The 2 pixels taken off leave room inside the cell for the stroke's outer
  // half.
  const float halfW = cell.m_Shape == Shape::MouseButton ? height * 0.32f : width / 2.0f - 2.0f;
  const float halfH = height / 2.0f - 2.0f;
  const float radius = cell.m_Shape == Shape::PadButton ? halfH : height * 0.18f;
  const float thickness = std::max(1.5f, height / 16.0f);
  for (int py = y; py < y + height; ++py) {
    for (int px = x; px < x + width; ++px) {
      // Distances run from the pixel's centre to the cell's centre; the absolute values fold all
      // four quarters into one, so one corner formula serves them all.
      const float dx = std::fabs(px + 0.5f - cx), dy = std::fabs(py + 0.5f - cy);
      float d;
      if (cell.m_Shape == Shape::PadButton) {
        d = std::sqrt(dx * dx + dy * dy) - radius;
      } else {
        // Signed distance to a rounded rectangle: only the part beyond the corner circle's centre
        // counts. On the middle of the right side dx equals halfW, so qx equals radius and d is 0;
        // deep inside both are 0 and d is -radius.
        const float qx = std::max(dx - (halfW - radius), 0.0f), qy = std::max(dy - (halfH - radius), 0.0f);
        d = std::sqrt(qx * qx + qy * qy) - radius;
      }
      // Using the distance's absolute value draws a stroke, not a filled shape. With thickness 3
      // the coverage is full up to 1 pixel from the line and fades to nothing at 2.
      page->Cover(px, py, thickness / 2.0f + 0.5f - std::fabs(d));
    }
  }
  // A 48-pixel cell starts at label size 21; the size then drops until the label fits between the
  // sides with 4 pixels to spare, or reaches 6, where a long label may still be too wide.
  int labelSize = height * 45 / 100;
  while (labelSize > 6 && TextWidth(face, labelSize, cell.m_Label) > 2 * halfW - 4) --labelSize;
  const int labelWidth = TextWidth(face, labelSize, cell.m_Label);
  // The baseline lies 0.36 of the label size below the centre, which centres letters 0.72 of that
  // size tall.
  DrawText(face, labelSize, cell.m_Label, static_cast<int>(cx) - labelWidth / 2, static_cast<int>(cy + labelSize * 0.36f),
           page);
}

struct FontFileJob {
  const char* m_pszFontPath;
  int m_iPixels;
  std::string m_PagePrefix;
  bool m_bOutline;
};
// The job functions take no arguments, so their inputs pass through this global. It must be filled
// before the engine runs the job, and only one font can be made at a time.
FontFileJob g_Job;

// Image chunk of a page, through the engine's image writer.
ui2dw::Bytes ImageChunk(const Page& page) {
  ui2dw::Bytes chunk;
  GfxImage* image = GfxImageCreate(kPageSize, kPageSize, 32);
  if (image == nullptr || GfxImageAllocatePixels(image) == nullptr) {
    if (image != nullptr) GfxImageDestroy(image);
    return chunk;
  }
  for (int y = 0; y < kPageSize; ++y) {
    for (int x = 0; x < kPageSize; ++x) {
      const std::uint32_t p = page.m_Pixels[static_cast<std::size_t>(y) * kPageSize + x];
      // Rows are found by the image's stride, which need not be 4 x width.
      std::uint8_t* out = image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + 4 * x;
      // The page packs a texel as alpha, red, green, blue from the top byte down; the image wants
      // the bytes red, green, blue, alpha.
      out[0] = static_cast<std::uint8_t>(p >> 16);
      out[1] = static_cast<std::uint8_t>(p >> 8);
      out[2] = static_cast<std::uint8_t>(p);
      out[3] = static_cast<std::uint8_t>(p >> 24);
    }
  }
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  const bool ok = stream != nullptr && GfxImageStreamWrite(image, stream) != nullptr;
  GfxStreamMemoryDescriptor out{};
  // Closing the stream hands over the memory buffer through the descriptor, so the bytes can be
  // copied only after this. If no stream opened, the zeroed descriptor leaves the chunk empty,
  // which callers take as failure.
  if (stream != nullptr) GfxStreamClose(stream, &out);
  if (ok && out.m_pStart != nullptr)
    chunk.assign(static_cast<std::uint8_t*>(out.m_pStart), static_cast<std::uint8_t*>(out.m_pStart) + out.m_u32Length);
  GfxFree(out.m_pStart);
  GfxImageDestroy(image);
  return chunk;
}

ui2dw::Bytes StringChunk(const std::string& text) {
  ui2dw::Bytes body(text.begin(), text.end());
  // Adding 4 before rounding down leaves at least one zero byte: "body0" (5) fills 8 bytes, and an
  // 8-character name takes 12.
  body.resize((text.size() + 4) & ~std::size_t{3}, 0);  // terminated, padded to 4
  ui2dw::Bytes out;
  Put32(&out, kGfxChunkString);
  // The length covers the padded text only, not the three header words.
  Put32(&out, static_cast<std::uint32_t>(body.size()));
  Put32(&out, GfxChunkStampEncode(0x37002, 0x65));
  out.insert(out.end(), body.begin(), body.end());
  return out;
}

// Lays the cells out in rows of equal height, left to right, opening a new page when a row no
// longer fits. Any failure returns no bytes, so a partial font never leaves this function.
ui2dw::Bytes WriteBitmapFile() {
  Face face(g_Job.m_pszFontPath);
  FT_Face f = face.Get();
  if (f == nullptr) return {};
  FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(g_Job.m_iPixels));
  // Metrics are in 64ths of a pixel and rounded up so that no row clips: 2400, or 37.5 pixels,
  // becomes 38. The descender is negative in FreeType, hence the sign change.
  const int ascender = static_cast<int>((f->size->metrics.ascender + 63) >> 6);
  const int descender = static_cast<int>((-f->size->metrics.descender + 63) >> 6);
  const int height = ascender + descender;
  ui2dw::Font font;
  font.m_u32Kind = kGfx2dFontBitmap;
  font.m_fHeight = static_cast<float>(height);
  // Measured up from the bottom of the line: ascender 38 and descender 10 give 10/48, about 0.21.
  font.m_fBaseline = static_cast<float>(descender) / static_cast<float>(height);
  std::vector<Page> pages(1);
  int x = 0, y = 0;
  for (const Cell& cell : SampleCells()) {
    int advance = height * 6 / 5;
    if (cell.m_Shape == Shape::Text) {
      // Drawing a control leaves the face at its label's size, so the font's own size is restored
      // before measuring.
      FT_Set_Pixel_Sizes(f, 0, static_cast<FT_UInt>(g_Job.m_iPixels));
      if (FT_Load_Char(f, cell.m_u32Code, FT_LOAD_DEFAULT) != 0) continue;
      advance = static_cast<int>((f->glyph->advance.x + 63) >> 6);
    }
    // The extra texel keeps neighbouring cells apart, so filtering does not pick up the next
    // glyph's edge.
    if (x + advance + 1 > kPageSize) {
      x = 0;
      y += height + 1;
    }
    // At height 48 the tenth row starts at 441 and ends at 489, and the next one opens a page.
    // Only y is reset, because y grows only in the wrap above, which has already set x to 0.
    if (y + height > kPageSize) {
      if (static_cast<int>(pages.size()) == kMaxPages) {
        std::fprintf(stderr, "samplegame: the %d-pixel font needs more than four pages\n", g_Job.m_iPixels);
        return {};
      }
      pages.emplace_back();
      y = 0;
    }
    // Taken afresh for every cell, because adding a page can move the vector's storage.
    Page* page = &pages.back();
    if (cell.m_Shape == Shape::Text) {
      // Latin-1 bytes are their own code points.
      DrawText(f, g_Job.m_iPixels, std::string(1, static_cast<char>(cell.m_u32Code)), x, y + ascender, page);
    } else {
      DrawControl(f, cell, x, y, advance, height, page);
    }
    // Every code gets its own glyph entry, but they share one rectangle, so a pressed variant
    // costs no page space.
    for (const std::uint32_t code : CodesOf(cell)) {
      ui2dw::BitmapGlyph glyph;
      glyph.m_u32Code = code;
      glyph.m_afRect[0] = static_cast<float>(x) / kPageSize;
      glyph.m_afRect[1] = static_cast<float>(y) / kPageSize;
      glyph.m_afRect[2] = static_cast<float>(x + advance) / kPageSize;
      glyph.m_afRect[3] = static_cast<float>(y + height) / kPageSize;
      // Advances are stored in line heights, which makes them independent of the pixel size: 57
      // over 48 gives 1.1875.
      glyph.m_fAdvance = static_cast<float>(advance) / static_cast<float>(height);
      glyph.m_u8Page = static_cast<std::uint8_t>(pages.size() - 1);
      font.m_BitmapGlyphs.push_back(glyph);
    }
    x += advance + 1;
  }
  ui2dw::Bytes file;
  for (std::size_t p = 0; p < pages.size(); ++p) {
    const std::string name = g_Job.m_PagePrefix + std::to_string(p);
    // Names are added in page order, so a glyph's page number indexes this list.
    font.m_Pages.push_back(name);
    const ui2dw::Bytes image = ImageChunk(pages[p]);
    if (image.empty()) return {};
    const ui2dw::Bytes label = StringChunk(name);
    file.insert(file.end(), label.begin(), label.end());
    file.insert(file.end(), image.begin(), image.end());
  }
  const ui2dw::Bytes chunk = ui2dw::FontChunk(font);
  file.insert(file.end(), chunk.begin(), chunk.end());
  return file;
}

// Outline decomposition into a toolkit path, in em units; quadratic
// segments are raised to cubic ones.
struct OutlineSink {
  Gfx2dPath* m_pPath;
  float m_fScale, m_fX, m_fY;
  // The last point in raw font units, kept because FreeType does not pass a curve's start point to
  // its callbacks.
  FT_Vector m_Last;
  bool m_bOpen = false;
  float X(const FT_Vector* v) const { return m_fX + static_cast<float>(v->x) * m_fScale; }
  float Y(const FT_Vector* v) const { return m_fY + static_cast<float>(v->y) * m_fScale; }
};

// FreeType reports the start of a contour but not its end, so a new contour closes the one before
// it; AppendOutline closes the last. Returning 0 lets the decomposition go on, as any other value
// would stop it.
int MoveTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  if (sink->m_bOpen) Gfx2dPathClose(sink->m_pPath);
  Gfx2dPathMoveTo(sink->m_pPath, sink->X(to), sink->Y(to));
  sink->m_Last = *to;
  sink->m_bOpen = true;
  return 0;
}
int LineTo(const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  Gfx2dPathLineTo(sink->m_pPath, sink->X(to), sink->Y(to));
  sink->m_Last = *to;
  return 0;
}
int ConicTo(const FT_Vector* control, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  const float x0 = sink->X(&sink->m_Last), y0 = sink->Y(&sink->m_Last);
  const float qx = sink->X(control), qy = sink->Y(control), x3 = sink->X(to), y3 = sink->Y(to);
  // Each cubic control point lies two thirds of the way from an end point to the quadratic one:
  // start 0, control 3 and end 6 give controls 2 and 4.
  Gfx2dPathCurveTo(sink->m_pPath, x0 + 2.0f / 3.0f * (qx - x0), y0 + 2.0f / 3.0f * (qy - y0),
                   x3 + 2.0f / 3.0f * (qx - x3), y3 + 2.0f / 3.0f * (qy - y3), x3, y3);
  sink->m_Last = *to;
  return 0;
}
int CubicTo(const FT_Vector* c1, const FT_Vector* c2, const FT_Vector* to, void* user) {
  auto* sink = static_cast<OutlineSink*>(user);
  Gfx2dPathCurveTo(sink->m_pPath, sink->X(c1), sink->Y(c1), sink->X(c2), sink->Y(c2), sink->X(to), sink->Y(to));
  sink->m_Last = *to;
  return 0;
}

// Adds the same advances as AppendOutline without touching a path, so a label can be centred
// before it is drawn.
float OutlineWidth(FT_Face face, const std::string& text, float scale) {
  float width = 0.0f;
  for (const char ch : text)
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_NO_SCALE) == 0)
      width += static_cast<float>(face->glyph->advance.x) * scale / static_cast<float>(face->units_per_EM);
  return width;
}

// Appends the outline of the text to the path; answers its advance in em units.
float AppendOutline(FT_Face face, const std::string& text, float scale, float x, float y, Gfx2dPath* path) {
  const FT_Outline_Funcs funcs = {MoveTo, LineTo, ConicTo, CubicTo, 0, 0};
  const float unit = scale / static_cast<float>(face->units_per_EM);
  float advance = 0.0f;
  for (const char ch : text) {
    // Unscaled loading gives the outline in font units without hinting, so no pixel size has to be
    // set; unit turns these into em units.
    if (FT_Load_Char(face, static_cast<unsigned char>(ch), FT_LOAD_NO_SCALE) != 0) continue;
    // A new sink for each character starts with no open contour and is shifted right by the
    // advance so far, while the path is shared by the whole text.
    OutlineSink sink{path, unit, x + advance, y, {}, false};
    FT_Outline_Decompose(&face->glyph->outline, &funcs, &sink);
    if (sink.m_bOpen) Gfx2dPathClose(path);
    advance += static_cast<float>(face->glyph->advance.x) * unit;
  }
  return advance;
}

ui2dw::Bytes WriteOutlineFile() {
  Face face(g_Job.m_pszFontPath);
  FT_Face f = face.Get();
  if (f == nullptr) return {};
  ui2dw::Font font;
  font.m_u32Kind = kGfx2dFontOutline;
  for (const Cell& cell : SampleCells()) {
    Gfx2dPath* path = Gfx2dPathCreate();
    // Controls are 1.2 em wide, the same ratio as the 6/5 of the height used on the bitmap pages.
    float advance = 1.2f;
    if (cell.m_Shape == Shape::Text) {
      advance = AppendOutline(f, std::string(1, static_cast<char>(cell.m_u32Code)), 1.0f, 0.0f, 0.0f, path);
    } else {
      // The shape is centred in the advance: width 1.1 starts at 0.05 and width 0.64 at 0.28. It
      // spans from 0.2 below the baseline to 0.9 above.
      const float w = cell.m_Shape == Shape::MouseButton ? 0.64f : 1.1f;
      const float x0 = (advance - w) / 2.0f;
      ui2dw::RoundedRect(path, x0, -0.2f, w, 1.1f, cell.m_Shape == Shape::PadButton ? 0.5f : 0.18f);
      AppendOutline(f, cell.m_Label, 0.45f, (advance - OutlineWidth(f, cell.m_Label, 0.45f)) / 2.0f, 0.2f, path);
    }
    Gfx2dPathRemoveSingles(path);
    ui2dw::OutlineGlyph glyph;
    glyph.m_fAdvance = advance;
    // A space has no outline, so its path chunk stays empty while its advance still counts. The
    // chunk must be made before the path is destroyed.
    glyph.m_PathChunk = path->m_i32NumPoints > 0 || path->m_pNext != nullptr ? ui2dw::PathChunk(path) : ui2dw::Bytes{};
    Gfx2dPathDestroy(path);
    for (const std::uint32_t code : CodesOf(cell)) {
      glyph.m_u32Code = code;
      font.m_OutlineGlyphs.push_back(glyph);
    }
  }
  return ui2dw::FontChunk(font);
}

ui2dw::Bytes BitmapJob() { return WriteBitmapFile(); }
ui2dw::Bytes TitleClipJob() { return ui2dw::Chunk(0x1B1, ui2dw::ClipBody(ui2dw::TitleClip())); }
ui2dw::Bytes OutlineJob() { return WriteOutlineFile(); }

bool WriteBytes(const std::filesystem::path& path, const ui2dw::Bytes& bytes) {
  std::FILE* file = std::fopen(path.c_str(), "wb");
  if (file == nullptr) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
  // The file is closed even after a short write, and the result of closing counts too, since
  // buffered bytes may fail only then.
  return std::fclose(file) == 0 && ok;
}

}  // namespace

ui2dw::Bytes BitmapFontFile(const char* fontPath, int pixelHeight, const std::string& pagePrefix) {
  g_Job = {fontPath, pixelHeight, pagePrefix, false};
  return WriteWithGraphicsEngine("bitmap font", nullptr, &BitmapJob);
}

ui2dw::Bytes OutlineFontFile(const char* fontPath) {
  g_Job = {fontPath, 0, {}, true};
  return WriteWithGraphicsEngine("outline font", nullptr, &OutlineJob);
}

bool WriteSampleFonts(const std::string& folder) {
  const std::filesystem::path fonts = std::filesystem::path(folder) / kSampleFontFolder;
  std::error_code error;
  std::filesystem::create_directories(fonts, error);
  // All three fonts are made before any is written, so a font that cannot be made leaves the
  // folder's files untouched. A folder that could not be created shows up as a failed write below.
  const ui2dw::Bytes title = BitmapFontFile(kDejaVuSans, 40, "title");
  const ui2dw::Bytes body = BitmapFontFile(kDejaVuSans, 20, "body");
  const ui2dw::Bytes outline = OutlineFontFile(kDejaVuSans);
  return !title.empty() && !body.empty() && !outline.empty() && WriteBytes(fonts / kTitleFontFile, title) &&
         WriteBytes(fonts / kBodyFontFile, body) && WriteBytes(fonts / kOutlineFontFile, outline);
}

bool WriteSampleClips2d(const std::string& folder) {
  const std::filesystem::path flash = std::filesystem::path(folder) / kSampleFlashFolder;
  std::error_code error;
  std::filesystem::create_directories(flash, error);
  const ui2dw::Bytes title = WriteWithGraphicsEngine("title clip", nullptr, &TitleClipJob);
  return !title.empty() && WriteBytes(flash / kTitleClipFile, title);
}

}  // namespace sample
