/*
 * Builds 2D interface data as byte buffers in the layout the toolkit's readers take, and passes
 * some of it through those readers. Small put functions append values to a buffer, Chunk frames a
 * finished body, and the larger writers nest such results: paths and brushes go into shapes,
 * shapes into a scene, and scene, labels, buttons, actions and animations into a clip body. Those
 * lists refer to each other by index, so the helpers that fill a Clip only append and return the
 * new index. TitleClip and BannerClip are complete sample clips, and ReadClipPlayer and
 * ReadFontChunk turn written bytes into toolkit objects.
 */
#include "tests/support/ui2d_writer.h"

#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "tests/support/team_writer.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"

namespace ui2dw {
namespace {

// Both numbers go through GfxChunkStampEncode into the third header word. FontChunk repeats that
// stamp at the start of its body and ClipBody writes it in a header of its own, so a change here
// reaches all three places.
constexpr std::uint32_t kVersion = 0x37002;
constexpr std::uint32_t kBuild = 0x65;

// Shifting the bytes out lowest first gives the same file on any host: 0x1B0 is written as B0 01
// 00 00.
void Put32(Bytes* out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
// Copies the bit pattern instead of converting the value, so negative zero and fractions arrive
// unchanged.
void PutF32(Bytes* out, float f) {
  std::uint32_t bits;
  std::memcpy(&bits, &f, 4);
  Put32(out, bits);
}
// Goes through the unsigned type so that the shift is well defined for negative values; the -1 of
// an empty font table entry becomes FF FF.
void Put16(Bytes* out, std::int16_t v) {
  const auto u = static_cast<std::uint16_t>(v);
  out->push_back(static_cast<std::uint8_t>(u));
  out->push_back(static_cast<std::uint8_t>(u >> 8));
}
// The source must be a different buffer from the target, since a vector cannot insert a range of
// its own elements.
void Append(Bytes* out, const Bytes& more) { out->insert(out->end(), more.begin(), more.end()); }

// Corner colours and coordinates as the toolkit stores them: top-left, then
// the top difference, bottom-left, then the bottom difference.
void PutCorners(Bytes* out, const Brush& brush) {
  for (int i = 0; i < 4; ++i) PutF32(out, brush.m_au8TopLeft[i]);
  for (int i = 0; i < 2; ++i) PutF32(out, brush.m_afTopLeftUV[i]);
  // The right corner is stored relative to the left one, so a reader adds the two. The result can
  // be negative: left 200 and right 50 give -150. Colours stay on the 0 to 255 scale here, not 0
  // to 1.
  for (int i = 0; i < 4; ++i) PutF32(out, static_cast<float>(brush.m_au8TopRight[i]) - brush.m_au8TopLeft[i]);
  for (int i = 0; i < 2; ++i) PutF32(out, brush.m_afTopRightUV[i] - brush.m_afTopLeftUV[i]);
  for (int i = 0; i < 4; ++i) PutF32(out, brush.m_au8BottomLeft[i]);
  for (int i = 0; i < 2; ++i) PutF32(out, brush.m_afBottomLeftUV[i]);
  for (int i = 0; i < 4; ++i) PutF32(out, static_cast<float>(brush.m_au8BottomRight[i]) - brush.m_au8BottomLeft[i]);
  for (int i = 0; i < 2; ++i) PutF32(out, brush.m_afBottomRightUV[i] - brush.m_afBottomLeftUV[i]);
}

// One entry per glyph, top row first, five columns wide. The order must match kGlyphCodes, because
// TestBitmapFont walks both with the same index.
const char* const kGlyphRows[][7] = {
    {".###.", "#...#", "#...#", "#####", "#...#", "#...#", "#...#"},  // A
    {"####.", "#...#", "#...#", "####.", "#...#", "#...#", "####."},  // B
    {".####", "#....", "#....", "#....", "#....", "#....", ".####"},  // C
    {"#####", "..#..", "..#..", "..#..", "..#..", "..#..", "#####"},  // I
    {".###.", "#...#", "#...#", "#...#", "#...#", "#...#", ".###."},  // O
    {"..#..", "..#..", "..#..", "..#..", "..#..", ".....", "..#.."},  // !
    {".....", ".....", ".....", ".....", ".....", ".....", "....."},  // space
    {"...#.", "..#..", ".###.", "#...#", "#####", "#....", ".####"},  // e acute
};
const std::uint32_t kGlyphCodes[] = {'A', 'B', 'C', 'I', 'O', '!', ' ', 0xE9};
// A cell is one column wider and one row taller than the 5 by 7 drawing, which leaves the gap
// between letters and an empty row below them.
constexpr int kCellWidth = 6, kCellHeight = 8, kPageWidth = 64, kPageHeight = 16;

}  // namespace

// The size word counts the body alone, without the 12 header bytes. A nested chunk is part of its
// parent's body, so its own header does count there; inner chunks therefore have to be finished
// before the outer one is framed.
Bytes Chunk(std::uint32_t type, const Bytes& body) {
  Bytes out;
  Put32(&out, type);
  Put32(&out, static_cast<std::uint32_t>(body.size()));
  Put32(&out, GfxChunkStampEncode(kVersion, kBuild));
  Append(&out, body);
  return out;
}

// Colours are 0xRRGGBBAA: 0x18203CFF gives the corner bytes 18, 20, 3C, FF. Both corners of an
// edge get the same colour, so the brush changes only from bottom to top.
Bytes GradientBrushChunk(std::uint32_t bottom, std::uint32_t top, float halfWidth) {
  Brush brush;
  const auto paint = [](std::uint8_t* corner, std::uint32_t rgba) {
    for (int k = 0; k < 4; ++k) corner[k] = static_cast<std::uint8_t>(rgba >> (24 - 8 * k));
  };
  paint(brush.m_au8BottomLeft, bottom);
  paint(brush.m_au8BottomRight, bottom);
  paint(brush.m_au8TopLeft, top);
  paint(brush.m_au8TopRight, top);
  brush.m_fHalfWidth = halfWidth;
  return BrushChunk(brush);
}

Bytes BrushChunk(const Brush& brush) {
  Bytes body;
  Put32(&body, 1);
  PutCorners(&body, brush);
  // The flags are derived from the content, not set by the caller. One channel of one corner
  // differing from the top left is enough for a gradient. A brush counts as textured when it names
  // a texture, or when its coordinates differ along the top or the bottom edge.
  bool gradient = false, textured = !brush.m_Texture.empty();
  for (int i = 0; i < 4; ++i)
    gradient = gradient || brush.m_au8TopLeft[i] != brush.m_au8TopRight[i] ||
               brush.m_au8TopLeft[i] != brush.m_au8BottomLeft[i] || brush.m_au8TopLeft[i] != brush.m_au8BottomRight[i];
  for (int i = 0; i < 2; ++i)
    textured = textured || brush.m_afTopLeftUV[i] != brush.m_afTopRightUV[i] ||
               brush.m_afBottomLeftUV[i] != brush.m_afBottomRightUV[i];
  Put32(&body, (gradient ? kGfx2dBrushGradient : 0u) | (textured ? kGfx2dBrushTextured : 0u));
  PutF32(&body, brush.m_fHalfWidth);
  // This count tells the reader whether a texture chunk follows, so it has to agree with the
  // condition on the next line. It is separate from the textured flag, which coordinates alone can
  // set.
  Put32(&body, brush.m_Texture.empty() ? 0u : 1u);
  if (!brush.m_Texture.empty()) Append(&body, teamw::TextureChunk(brush.m_Texture));
  return Chunk(kGfx2dChunkBrush, body);
}

// Writes one chunk per sub-path, laid end to end with no outer frame. Every chunk but the last
// carries the "more" flag, which is how a reader knows where the list stops. A null path gives no
// bytes at all.
Bytes PathChunk(const Gfx2dPath* path) {
  Bytes out;
  for (const Gfx2dPath* sub = path; sub != nullptr; sub = sub->m_pNext) {
    Bytes body;
    Put32(&body, 1);
    Put32(&body, static_cast<std::uint32_t>(sub->m_i32NumPoints));
    Put32(&body, (sub->m_u32Closed != 0 ? kGfx2dPathChunkClosed : 0u) | (sub->m_u32Flat != 0 ? kGfx2dPathChunkFlat : 0u) |
                     (sub->m_pNext != nullptr ? kGfx2dPathChunkMore : 0u));
    PutF32(&body, sub->m_fInset);
    for (std::int32_t i = 0; i < sub->m_i32NumPoints; ++i) {
      const Gfx2dPathPoint& p = sub->m_pPoints[i];
      Put32(&body, p.m_u32Kind);
      for (const float f : {p.m_fX, p.m_fY, p.m_fNormalX, p.m_fNormalY, p.m_fLength}) PutF32(&body, f);
    }
    Append(&out, Chunk(kGfx2dChunkPath, body));
  }
  return out;
}

// Starts at the left end of the edge at y and walks straight edge, corner, straight edge, until
// the last curve lands on the starting point. With x 0.05, w 0.6 and radius 0.25 the first edge
// ends at x 0.4 and the first corner at x 0.65. The radius should not exceed half of w or h, or
// the straight edges run backwards.
void RoundedRect(Gfx2dPath* path, float x, float y, float w, float h, float radius) {
  // Control points of a quarter circle as a cubic.
  const float k = radius * 0.5523f;
  Gfx2dPathMoveTo(path, x + radius, y);
  Gfx2dPathLineTo(path, x + w - radius, y);
  Gfx2dPathCurveTo(path, x + w - radius + k, y, x + w, y + radius - k, x + w, y + radius);
  Gfx2dPathLineTo(path, x + w, y + h - radius);
  Gfx2dPathCurveTo(path, x + w, y + h - radius + k, x + w - radius + k, y + h, x + w - radius, y + h);
  Gfx2dPathLineTo(path, x + radius, y + h);
  Gfx2dPathCurveTo(path, x + radius - k, y + h, x, y + h - radius + k, x, y + h - radius);
  Gfx2dPathLineTo(path, x, y + radius);
  Gfx2dPathCurveTo(path, x, y + radius - k, x + radius - k, y, x + radius, y);
  Gfx2dPathClose(path);
}

// A glyph is known by its position in the font's list, and two tables map character codes to that
// position. Codes below 128 use a fixed table of 128 entries, the others a table that spans the
// lowest to the highest such code. Positions are stored in 16 signed bits, with -1 for a code
// without a glyph.
Bytes FontChunk(const Font& font) {
  std::vector<std::uint32_t> codes;
  if (font.m_u32Kind == kGfx2dFontBitmap) {
    for (const BitmapGlyph& g : font.m_BitmapGlyphs) codes.push_back(g.m_u32Code);
  } else {
    for (const OutlineGlyph& g : font.m_OutlineGlyphs) codes.push_back(g.m_u32Code);
  }
  std::int16_t low[128];
  for (std::int16_t& entry : low) entry = -1;
  // These starting values make an empty range: without a code of 128 or more, first stays above
  // last and no high table is made.
  std::uint32_t first = 0xFFFFFFFFu, last = 0;
  for (std::size_t i = 0; i < codes.size(); ++i) {
    if (codes[i] < 128) {
      // When a code occurs twice the later glyph wins, here and in the high table; the earlier one
      // is still written but no table entry leads to it.
      low[codes[i]] = static_cast<std::int16_t>(i);
    } else {
      first = codes[i] < first ? codes[i] : first;
      last = codes[i] > last ? codes[i] : last;
    }
  }
  std::vector<std::int16_t> high;
  if (first <= last) {
    // The size follows the spread of the codes, not their number: 0xE9 and 0x100 alone need 24
    // entries, 22 of them -1. With 0xE9 as the only high code there is a single entry.
    high.assign(last - first + 1, -1);
    for (std::size_t i = 0; i < codes.size(); ++i)
      if (codes[i] >= 128) high[codes[i] - first] = static_cast<std::int16_t>(i);
  }
  Bytes body;
  Put32(&body, GfxChunkStampEncode(kVersion, kBuild));
  Put32(&body, font.m_u32Kind);
  PutF32(&body, font.m_fHeight);
  PutF32(&body, font.m_fBaseline);
  PutF32(&body, font.m_fLetterSpacing);
  // The wide flag follows from the high table, so callers need not set it; the first code and the
  // table size written below are zero without it.
  Put32(&body, font.m_u32Flags | (high.empty() ? 0u : kGfx2dFontWide));
  Put32(&body, high.empty() ? 0u : first);
  Put32(&body, static_cast<std::uint32_t>(codes.size()));
  Put32(&body, static_cast<std::uint32_t>(high.size()));
  // The high table comes before the low one. Its length was written above, while the low table has
  // no count because it is always 128 entries.
  for (const std::int16_t entry : high) Put16(&body, entry);
  for (const std::int16_t entry : low) Put16(&body, entry);
  if (font.m_u32Kind == kGfx2dFontBitmap) {
    for (const BitmapGlyph& g : font.m_BitmapGlyphs) {
      for (const float f : g.m_afRect) PutF32(&body, f);
      PutF32(&body, g.m_fAdvance);
      // The page is a single byte, so a glyph record takes 21 bytes and what follows is not
      // aligned to four.
      body.push_back(g.m_u8Page);
    }
    Put32(&body, static_cast<std::uint32_t>(font.m_Pages.size()));
    for (const std::string& name : font.m_Pages) {
      // Each name fills a field of fixed size. At most one byte less than the field is copied into
      // the zeroed buffer, so a long name is cut but still ends in a zero.
      char padded[kGfx2dFontPageNameSize] = {};
      std::memcpy(padded, name.data(), name.size() < sizeof padded - 1 ? name.size() : sizeof padded - 1);
      body.insert(body.end(), padded, padded + sizeof padded);
    }
  } else {
    for (const OutlineGlyph& g : font.m_OutlineGlyphs) {
      Put32(&body, 0);
      PutF32(&body, g.m_fAdvance);
      // A glyph without an outline, such as the space, gets kind 0 and keeps its advance; the path
      // and the word after it are then left out.
      Put32(&body, g.m_PathChunk.empty() ? 0u : kGfx2dGlyphPathKind);
      if (!g.m_PathChunk.empty()) {
        Append(&body, g.m_PathChunk);
        Put32(&body, 0);
      }
      Put32(&body, 0);
    }
  }
  return Chunk(kGfx2dChunkFont, body);
}

// Draws the glyphs into the caller's picture, replacing its size and pixels, and returns a font
// that refers to that picture only by the name kTestFontPage. For the two to meet, the picture has
// to become a texture of that name, which PictureTexture can do.
Font TestBitmapFont(Picture* page) {
  Font font;
  font.m_u32Kind = kGfx2dFontBitmap;
  font.m_fHeight = kCellHeight;
  font.m_fBaseline = 1.0f / kCellHeight;
  font.m_Pages.push_back(kTestFontPage);
  page->m_i32Width = kPageWidth;
  page->m_i32Height = kPageHeight;
  // Background and ink differ only in the top byte. The colour is white everywhere, so filtering
  // at a glyph's edge does not mix in another colour.
  page->m_Pixels.assign(kPageWidth * kPageHeight, 0x00FFFFFFu);
  for (std::size_t g = 0; g < sizeof kGlyphCodes / sizeof kGlyphCodes[0]; ++g) {
    // Cells lie 8 pixels apart, eight to a row. The e acute, index 7, starts at x 56 and its
    // rectangle runs from 56/64 to 62/64 across and from 0 to 8/16 down.
    const int cx = static_cast<int>(g % 8) * 8, cy = static_cast<int>(g / 8) * kCellHeight;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (kGlyphRows[g][row][col] == '#') page->m_Pixels[(cy + row) * kPageWidth + cx + col] = 0xFFFFFFFFu;
    BitmapGlyph glyph;
    glyph.m_u32Code = kGlyphCodes[g];
    const float rect[4] = {static_cast<float>(cx) / kPageWidth, static_cast<float>(cy) / kPageHeight,
                           static_cast<float>(cx + kCellWidth) / kPageWidth,
                           static_cast<float>(cy + kCellHeight) / kPageHeight};
    std::memcpy(glyph.m_afRect, rect, sizeof rect);
    // The advance is in units of the font height: 6 / 8 = 0.75.
    glyph.m_fAdvance = static_cast<float>(kCellWidth) / kCellHeight;
    font.m_BitmapGlyphs.push_back(glyph);
  }
  return font;
}

Font TestOutlineFont() {
  Font font;
  font.m_u32Kind = kGfx2dFontOutline;
  // Builds a temporary path, keeps its written form in the glyph and destroys the path again. The
  // builders capture nothing, which lets them convert to a plain function pointer; null stands for
  // a glyph without an outline.
  const auto glyph = [&](std::uint32_t code, float advance, void (*build)(Gfx2dPath*)) {
    OutlineGlyph g;
    g.m_u32Code = code;
    g.m_fAdvance = advance;
    if (build != nullptr) {
      Gfx2dPath* path = Gfx2dPathCreate();
      build(path);
      g.m_PathChunk = PathChunk(path);
      Gfx2dPathDestroy(path);
    }
    font.m_OutlineGlyphs.push_back(g);
  };
  glyph('A', 0.75f, [](Gfx2dPath* p) {
    Gfx2dPathMoveTo(p, 0.05f, 0.0f);
    Gfx2dPathLineTo(p, 0.35f, 0.8f);
    Gfx2dPathLineTo(p, 0.65f, 0.0f);
    Gfx2dPathMoveTo(p, 0.17f, 0.3f);
    Gfx2dPathLineTo(p, 0.53f, 0.3f);
  });
  glyph('C', 0.7f, [](Gfx2dPath* p) {
    Gfx2dPathMoveTo(p, 0.6f, 0.12f);
    Gfx2dPathCurveTo(p, 0.35f, -0.08f, 0.05f, 0.05f, 0.05f, 0.4f);
    Gfx2dPathCurveTo(p, 0.05f, 0.75f, 0.35f, 0.88f, 0.6f, 0.68f);
  });
  glyph('I', 0.4f, [](Gfx2dPath* p) {
    Gfx2dPathMoveTo(p, 0.2f, 0.0f);
    Gfx2dPathLineTo(p, 0.2f, 0.8f);
  });
  glyph('O', 0.75f, [](Gfx2dPath* p) { RoundedRect(p, 0.05f, 0.0f, 0.6f, 0.8f, 0.25f); });
  glyph('!', 0.4f, [](Gfx2dPath* p) {
    Gfx2dPathMoveTo(p, 0.2f, 0.25f);
    Gfx2dPathLineTo(p, 0.2f, 0.8f);
    Gfx2dPathMoveTo(p, 0.2f, 0.0f);
    Gfx2dPathLineTo(p, 0.2f, 0.08f);
  });
  glyph(' ', 0.4f, nullptr);
  return font;
}

// Skips the 12 header bytes without checking the type or the size in them, and lets the toolkit
// read the body. Gives null for a chunk shorter than a header or when the stream cannot be opened.
Gfx2dFont* ReadFontChunk(const Bytes& chunk) {
  if (chunk.size() < 12) return nullptr;
  // The stream reads straight from this buffer, so it has to live until the stream is closed. The
  // copy also supplies the writable pointer that a const argument cannot.
  Bytes copy = chunk;
  GfxStreamMemoryDescriptor memory{copy.data() + 12, static_cast<std::uint32_t>(copy.size() - 12)};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  if (stream == nullptr) return nullptr;
  Gfx2dFont* font = Gfx2dFontStreamRead(stream);
  GfxStreamClose(stream, nullptr);
  return font;
}

GfxTexture* PictureTexture(const Picture& picture, const char* name, std::uint32_t filter, std::uint32_t addressing) {
  GfxRaster* raster =
      GfxRasterCreate(picture.m_i32Width, picture.m_i32Height, 32, GfxRasterTypeTexture | GfxRasterFormat8888);
  if (raster == nullptr) return nullptr;
  std::uint8_t* bits = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
  if (bits != nullptr) {
    // Copies row by row because the raster's stride may be larger than width times 4. The picture
    // must hold at least width times height pixels.
    for (int y = 0; y < picture.m_i32Height; ++y)
      std::memcpy(bits + y * raster->m_i32Stride, &picture.m_Pixels[static_cast<std::size_t>(y) * picture.m_i32Width],
                  static_cast<std::size_t>(picture.m_i32Width) * 4);
    GfxRasterUnlock(raster);
  }
  GfxTexture* texture = GfxTextureCreate(raster);
  if (texture == nullptr) return nullptr;
  GfxTextureSetFilterMode(texture, filter);
  GfxTextureSetAddressing(texture, addressing);
  if (name != nullptr) {
    GfxTextureSetName(texture, name);
    // The dictionary is given a reference of its own, so the one returned to the caller stays
    // separate. Without a name the texture is not entered and cannot be found by a font page.
    GfxTexDictionaryAddTexture(Gfx2dFontGetTexDictionary(), GfxTextureAddRef(texture));
  }
  return texture;
}

Bytes ShapeRecord(const std::vector<ShapeNode>& nodes) {
  Bytes out;
  Put32(&out, 0);
  Put32(&out, static_cast<std::uint32_t>(nodes.size()));
  for (const ShapeNode& node : nodes) {
    // A node without a path is just the kind word 0; its fill flag and brush are dropped. It still
    // counts among the nodes written above.
    if (node.m_Path.empty()) {
      Put32(&out, 0);
      continue;
    }
    Put32(&out, 0x4);
    Put32(&out, node.m_bFilled ? 1u : 0u);
    Append(&out, node.m_Path);
    Append(&out, node.m_Brush);
  }
  return out;
}

// Twelve floats form three axes and a position, followed by a zero word. The scales sit on the
// diagonal and x, y in the last row. That is 52 bytes, 64 with the inner struct header and 76 with
// the outer one.
Bytes MatrixChunk(float x, float y, float scaleX, float scaleY) {
  Bytes record;
  for (const float f : {scaleX, 0.0f, 0.0f, 0.0f, scaleY, 0.0f, 0.0f, 0.0f, 1.0f, x, y, 0.0f}) PutF32(&record, f);
  Put32(&record, 0);
  return Chunk(kGfxChunkMatrix, Chunk(kGfxChunkStruct, record));
}

namespace {

// Writes an object and, for type 1, its children depth first. The shape table belongs to the root
// alone: children are passed null, so they write neither a table nor its count.
void PutObject(Bytes* out, const SceneObject& object, const std::vector<Bytes>* shapes) {
  Put32(out, 0);
  Put32(out, object.m_u32Type);
  Put32(out, static_cast<std::uint32_t>(object.m_i32Depth));
  // Multiply comes before offset here, while KeyframeListChunk writes the offset first.
  for (const float f : object.m_afMultiply) PutF32(out, f);
  for (const float f : object.m_afOffset) PutF32(out, f);
  // Such an object ends after its colour terms: neither the matrix nor the part that depends on
  // the type follows, children included.
  if (object.m_bNoMatrix) return;
  Append(out, MatrixChunk(object.m_afPlace[0], object.m_afPlace[1], object.m_afPlace[2], object.m_afPlace[3]));
  switch (object.m_u32Type) {
    case 1:
      Put32(out, static_cast<std::uint32_t>(object.m_Children.size()));
      if (shapes != nullptr) {
        Put32(out, static_cast<std::uint32_t>(shapes->size()));
        for (const Bytes& shape : *shapes) Append(out, shape);
      }
      for (const SceneObject& child : object.m_Children) PutObject(out, child, nullptr);
      break;
    case 2:
      Put32(out, object.m_u32Shape);
      break;
    case 3:
      Append(out, object.m_Path);
      break;
    case 4: {
      // The length is in bytes, two per unit, and does not include the single zero byte after the
      // text. The name "banner_text" packs into 6 units and gives 12. The font name below is
      // counted the same way, without its zero.
      const auto length = static_cast<std::uint32_t>(object.m_Text.size() * 2);
      Put32(out, length);
      PutF32(out, object.m_fHeight);
      for (const char16_t c : object.m_Text) Put16(out, static_cast<std::int16_t>(c));
      out->push_back(0);
      Put32(out, static_cast<std::uint32_t>(object.m_Font.size()));
      if (!object.m_Font.empty()) {
        out->insert(out->end(), object.m_Font.begin(), object.m_Font.end());
        out->push_back(0);
      }
      Append(out, object.m_Brush);
      break;
    }
    default:
      break;
  }
}

}  // namespace

// The shapes reach the output only when the root is of type 1.
Bytes SceneBody(const SceneObject& root, const std::vector<Bytes>& shapes) {
  Bytes out;
  PutObject(&out, root, &shapes);
  return out;
}

// The flag bits decide which blocks follow each change, in a fixed order: 1 matrix, 2 offset, 4
// multiply, 8 visibility and depth, 16 morph words. Values set in a Change whose bit is missing
// are not written.
Bytes KeyframeListChunk(std::uint32_t tag, const std::vector<Change>& changes) {
  Bytes body;
  Put32(&body, 0);
  Put32(&body, tag);
  Put32(&body, static_cast<std::uint32_t>(changes.size()));
  for (const Change& c : changes) {
    Put32(&body, c.m_u32Flags);
    Put32(&body, c.m_u32Actor);
    if ((c.m_u32Flags & 1) != 0) Append(&body, MatrixChunk(c.m_afPlace[0], c.m_afPlace[1], c.m_afPlace[2], c.m_afPlace[3]));
    if ((c.m_u32Flags & 2) != 0)
      for (const float f : c.m_afOffset) PutF32(&body, f);
    if ((c.m_u32Flags & 4) != 0)
      for (const float f : c.m_afMultiply) PutF32(&body, f);
    if ((c.m_u32Flags & 8) != 0) {
      Put32(&body, c.m_u32Visible);
      Put32(&body, static_cast<std::uint32_t>(c.m_i32Depth));
    }
    if ((c.m_u32Flags & 16) != 0)
      for (const std::uint32_t w : c.m_au32Morph) Put32(&body, w);
  }
  return Chunk(0x1B0, body);
}

Bytes AnimationBody(const std::vector<KeyframeSet>& sets) {
  Bytes out;
  Put32(&out, static_cast<std::uint32_t>(sets.size()));
  for (const KeyframeSet& set : sets) {
    PutF32(&out, set.m_fTime);
    Append(&out, KeyframeListChunk(set.m_u32Tag, set.m_Changes));
  }
  return out;
}

// Writes the clip without a chunk header. The order of the sections is the format, and each list
// is preceded by its count, so a section cannot be moved or left out even when it is empty.
Bytes ClipBody(const Clip& clip) {
  Bytes out;
  Put32(&out, 0);
  for (const float f : clip.m_afStage) PutF32(&out, f);
  Put32(&out, static_cast<std::uint32_t>(clip.m_Labels.size()));
  for (const ClipLabel& label : clip.m_Labels) {
    // Unlike the text and font lengths in PutObject, this one includes the closing zero: "idle" is
    // written as 5. An empty name is a length of 0 with no bytes after it.
    Put32(&out, label.m_Name.empty() ? 0u : static_cast<std::uint32_t>(label.m_Name.size() + 1));
    if (!label.m_Name.empty()) {
      out.insert(out.end(), label.m_Name.begin(), label.m_Name.end());
      out.push_back(0);
    }
    Put32(&out, label.m_u32Kind);
    Put32(&out, static_cast<std::uint32_t>(label.m_i32Value));
  }
  Put32(&out, clip.m_bScene ? 1u : 0u);
  if (clip.m_bScene) Append(&out, Chunk(0x1A5, SceneBody(clip.m_Scene, clip.m_Shapes)));
  Put32(&out, static_cast<std::uint32_t>(clip.m_Buttons.size()));
  Put32(&out, 0);
  Put32(&out, clip.m_u32Transitions);
  for (const ClipButton& button : clip.m_Buttons) {
    Put32(&out, static_cast<std::uint32_t>(button.m_i32Id));
    Put32(&out, static_cast<std::uint32_t>(button.m_i32Child));
    Put32(&out, button.m_u32Mask);
    // Each button gets exactly m_u32Transitions entries. Missing actions are filled with -1 and
    // surplus ones are dropped, so that all rows have the same width.
    for (std::uint32_t t = 0; t < clip.m_u32Transitions; ++t)
      Put32(&out, static_cast<std::uint32_t>(t < button.m_Actions.size() ? button.m_Actions[t] : -1));
  }
  Put32(&out, static_cast<std::uint32_t>(clip.m_Actions.size()));
  // The messages of all actions form one flat list, and this table holds the index at which each
  // action begins. The extra one per action is its end message. Actions of 1, 1 and 2 messages, as
  // in TitleClip, start at 0, 2 and 4, with a total of 7.
  std::uint32_t start = 0;
  for (const std::vector<ClipMessage>& action : clip.m_Actions) {
    Put32(&out, start);
    start += static_cast<std::uint32_t>(action.size() + 1);
  }
  Put32(&out, start);
  for (const std::vector<ClipMessage>& action : clip.m_Actions) {
    for (const ClipMessage& m : action) {
      Put32(&out, m.m_u32Kind);
      Put32(&out, static_cast<std::uint32_t>(m.m_i32Target));
      Put32(&out, static_cast<std::uint32_t>(m.m_i32Param1));
      Put32(&out, static_cast<std::uint32_t>(m.m_i32Param2));
    }
    // The end message: kind 0, target -1 and two zero parameters. It must be written even for an
    // empty action, since the start table has counted it.
    for (int i = 0; i < 4; ++i) Put32(&out, i == 1 ? 0xFFFFFFFFu : 0u);
  }
  Put32(&out, static_cast<std::uint32_t>(clip.m_Animations.size()));
  for (const ClipAnimation& animation : clip.m_Animations) {
    Put32(&out, static_cast<std::uint32_t>(animation.m_Frames.size()));
    for (const ClipFrame& frame : animation.m_Frames) {
      Put32(&out, 0);
      Put32(&out, 0);
      Put32(&out, static_cast<std::uint32_t>(frame.m_Buttons.size()));
      for (const std::int32_t b : frame.m_Buttons) Put32(&out, static_cast<std::uint32_t>(b));
      Put32(&out, static_cast<std::uint32_t>(frame.m_i32Action));
    }
    Put32(&out, static_cast<std::uint32_t>(animation.m_i32Parent));
    Put32(&out, static_cast<std::uint32_t>(animation.m_i32ParentChild));
    const Bytes body = AnimationBody(animation.m_Sets);
    Put32(&out, 0x1B0);  // the header before the body is read and not used
    Put32(&out, static_cast<std::uint32_t>(body.size()));
    Put32(&out, GfxChunkStampEncode(kVersion, kBuild));
    Append(&out, body);
  }
  return out;
}

// The index returned is what frames and buttons store, so actions must not be removed or reordered
// afterwards.
std::int32_t AddAction(Clip* clip, const std::vector<ClipMessage>& messages) {
  clip->m_Actions.push_back(messages);
  return static_cast<std::int32_t>(clip->m_Actions.size() - 1);
}

std::int32_t AddFrameLabel(Clip* clip, const std::string& name, std::int32_t frame) {
  clip->m_Labels.push_back({name, 0, frame});
  return static_cast<std::int32_t>(clip->m_Labels.size() - 1);
}

// Gives the button one action, a message of kind 6 that carries the label's index. The button is
// listed only in the frames animation 0 has at this moment, so size the frames before the call;
// frames added later will not have it.
void AddLabelButton(Clip* clip, std::int32_t id, std::int32_t child, std::int32_t label) {
  const std::int32_t action = AddAction(clip, {{6, -1, label, 0}});
  clip->m_Buttons.push_back({id, child, 1u | 2u | 128u, {action}});
  const auto index = static_cast<std::int32_t>(clip->m_Buttons.size() - 1);
  if (clip->m_Animations.empty()) clip->m_Animations.resize(1);
  for (ClipFrame& frame : clip->m_Animations[0].m_Frames) frame.m_Buttons.push_back(index);
}

// Replaces the frame's action, it does not add to it. Animation 0 and the frame must exist
// already. With stop set, a message of kind 2 follows the emitted one within the same action.
void EmitAtFrame(Clip* clip, std::int32_t frame, std::int32_t messageId, bool stop) {
  std::vector<ClipMessage> messages = {{7, -1, messageId, 0}};
  if (stop) messages.push_back({2, -1, 0, 0});
  const std::int32_t action = AddAction(clip, messages);
  clip->m_Animations[0].m_Frames[static_cast<std::size_t>(frame)].m_i32Action = action;
}

// The toolkit path only lives long enough to be written; the caller gets plain bytes and has
// nothing to release.
Bytes RectPathChunk(float x, float y, float w, float h) {
  Gfx2dPath* path = Gfx2dPathCreate();
  Gfx2dPathRect(path, x, y, w, h);
  Bytes chunk = PathChunk(path);
  Gfx2dPathDestroy(path);
  return chunk;
}

namespace {

// Equal colours for bottom and top make all four corners alike, and BrushChunk then leaves the
// gradient flag off.
Brush Corners(std::uint32_t bottom, std::uint32_t top) {  // 0xRRGGBBAA
  Brush brush;
  for (int i = 0; i < 4; ++i) {
    brush.m_au8BottomLeft[i] = brush.m_au8BottomRight[i] = static_cast<std::uint8_t>(bottom >> (24 - 8 * i));
    brush.m_au8TopLeft[i] = brush.m_au8TopRight[i] = static_cast<std::uint8_t>(top >> (24 - 8 * i));
  }
  return brush;
}

}  // namespace

Clip TitleClip() {
  Clip clip;
  clip.m_afStage[2] = 512.0f;
  clip.m_afStage[3] = 160.0f;
  Brush edge = Corners(0xF0C040FFu, 0xF0C040FFu);
  edge.m_fHalfWidth = 2.0f;
  // Scene objects name these by position: 0 is the panel with its border, 1 the bar, 2 the
  // button's face.
  clip.m_Shapes = {
      ShapeRecord({{true, RectPathChunk(16.5f, 16.5f, 480.0f, 128.0f), BrushChunk(Corners(0x18203CFFu, 0x3C5A9CFFu))},
                   {false, RectPathChunk(16.5f, 16.5f, 480.0f, 128.0f), BrushChunk(edge)}}),
      ShapeRecord({{true, RectPathChunk(0.5f, 0.5f, 300.0f, 20.0f), BrushChunk(Corners(0xC08020FFu, 0xFFE070FFu))}}),
      ShapeRecord({{true, RectPathChunk(0.5f, 0.5f, 120.0f, 36.0f), BrushChunk(Corners(0x2A7A3AFFu, 0x60D070FFu))}}),
  };
  SceneObject panel, bar, button, idle;
  panel.m_u32Type = bar.m_u32Type = idle.m_u32Type = 2;
  bar.m_u32Shape = 1;
  bar.m_i32Depth = 1;
  // The bar shape is 300 wide, so at x -320 it lies wholly left of the stage. The first keyframe
  // repeats this place and the second brings the bar in to x 106.
  bar.m_afPlace[0] = -320.0f;
  bar.m_afPlace[1] = 100.0f;
  idle.m_u32Shape = 2;
  button.m_Children = {idle};
  button.m_i32Depth = 2;
  button.m_afPlace[0] = 196.0f;
  button.m_afPlace[1] = 36.0f;
  clip.m_Scene.m_Children = {panel, bar, button};

  Change barStart, barIn, dim, bright;
  barStart.m_u32Flags = barIn.m_u32Flags = 1;
  // Actors 1 and 2 are the bar and the button, the same numbers as their positions in the root's
  // children.
  barStart.m_u32Actor = barIn.m_u32Actor = 1;
  barStart.m_afPlace[0] = -320.0f;
  barStart.m_afPlace[1] = barIn.m_afPlace[1] = 100.0f;
  barIn.m_afPlace[0] = 106.0f;
  // Both colour terms are written in every pulse keyframe, so each one states the whole colour and
  // not just the term that differs.
  dim.m_u32Flags = bright.m_u32Flags = 3 << 1;  // offset and multiply
  dim.m_u32Actor = bright.m_u32Actor = 2;
  dim.m_afMultiply[0] = dim.m_afMultiply[1] = dim.m_afMultiply[2] = 0.6f;
  bright.m_afOffset[0] = bright.m_afOffset[1] = bright.m_afOffset[2] = 0.15f;
  clip.m_Animations.resize(1);
  ClipAnimation& a = clip.m_Animations[0];
  // The last set changes nothing. It is there so that a frame 3 exists for the "exit" label and
  // the message sent from it.
  a.m_Sets = {{0.0f, 0, {barStart, dim}}, {1.0f, 0, {barIn, bright}}, {1.5f, 0, {dim}}, {2.0f, 0, {}}};
  // The frames must exist before AddLabelButton and EmitAtFrame run below. The reference stays
  // valid through those calls, because AddLabelButton resizes the animation list only when it is
  // empty.
  a.m_Frames.resize(a.m_Sets.size());
  AddFrameLabel(&clip, "intro", 0);
  const std::int32_t idleLabel = AddFrameLabel(&clip, "idle", 1);
  const std::int32_t exit = AddFrameLabel(&clip, "exit", 3);
  // The pulse loops between frames 1 and 2; only the button reaches the exit.
  a.m_Frames[2].m_i32Action = AddAction(&clip, {{6, -1, idleLabel, 0}});
  AddLabelButton(&clip, 1, 2, exit);
  EmitAtFrame(&clip, 3, 3, true);
  return clip;
}

// Packs two characters into each unit, the first in the low byte: "ab" becomes 0x6261. An odd last
// character gets a high byte of 0. Since Put16 writes the low byte first, the name's bytes stand
// in the file in their normal order. The unsigned casts keep characters above 127 from spilling
// into the other half.
std::u16string PackedName(const std::string& name) {
  std::u16string units;
  for (std::size_t i = 0; i < name.size(); i += 2) {
    const auto lo = static_cast<unsigned char>(name[i]);
    const auto hi = i + 1 < name.size() ? static_cast<unsigned char>(name[i + 1]) : 0u;
    units.push_back(static_cast<char16_t>(lo | (hi << 8)));
  }
  return units;
}

Clip BannerClip() {
  Clip clip;
  clip.m_afStage[2] = 400.0f;
  clip.m_afStage[3] = 300.0f;
  Brush edge = Corners(0xF0C040FFu, 0xF0C040FFu);
  edge.m_fHalfWidth = 2.0f;
  clip.m_Shapes = {
      ShapeRecord({{true, RectPathChunk(10.5f, -110.5f, 380.0f, 100.0f), BrushChunk(Corners(0x18203CFFu, 0x3C5A9CFFu))},
                   {false, RectPathChunk(10.5f, -110.5f, 380.0f, 100.0f), BrushChunk(edge)}}),
      ShapeRecord({{true, RectPathChunk(0.5f, 0.5f, 120.0f, 10.0f), BrushChunk(Corners(0xC08020FFu, 0xFFE070FFu))}}),
      ShapeRecord({{true, RectPathChunk(0.5f, 0.5f, 40.0f, 40.0f), BrushChunk(Corners(0x2A7A3AFFu, 0x60D070FFu))}}),
  };
  SceneObject panel, bar, text, button, state;
  panel.m_u32Type = bar.m_u32Type = state.m_u32Type = 2;
  bar.m_u32Shape = 1;
  bar.m_i32Depth = 1;
  bar.m_afPlace[0] = 20.0f;
  bar.m_afPlace[1] = -130.0f;
  text.m_u32Type = 4;
  text.m_i32Depth = 2;
  text.m_Text = PackedName("banner_text");
  text.m_afPlace[0] = 37.5f;
  text.m_afPlace[1] = -75.0f;
  text.m_Brush = BrushChunk(Corners(0xFFFFFFFFu, 0xFFFFFFFFu));
  state.m_u32Shape = 2;
  button.m_Children = {state};
  button.m_i32Depth = 3;
  button.m_afPlace[0] = 330.0f;
  button.m_afPlace[1] = -90.0f;
  clip.m_Scene.m_Children = {panel, bar, text, button};

  Change left, right;
  left.m_u32Flags = right.m_u32Flags = 1;
  left.m_u32Actor = right.m_u32Actor = 1;
  // The bar shape is 120 wide, so between x 20 and x 260 it spans 20.5 to 380.5 at most and stays
  // inside the panel, which ends at 390.5.
  left.m_afPlace[0] = 20.0f;
  right.m_afPlace[0] = 260.0f;
  left.m_afPlace[1] = right.m_afPlace[1] = -130.0f;
  clip.m_Animations.resize(1);
  ClipAnimation& a = clip.m_Animations[0];
  a.m_Sets = {{0.0f, 0, {left}}, {1.0f, 0, {right}}, {2.0f, 0, {left}}, {2.5f, 0, {}}};
  a.m_Frames.resize(a.m_Sets.size());
  // Label indices follow the order of these additions: idle 0, pressed 1, whole 2, press 3,
  // pressed_done 4. The literal 1 passed to AddLabelButton below relies on it, so a new label
  // belongs at the end.
  const std::int32_t idle = AddFrameLabel(&clip, "idle", 0);
  AddFrameLabel(&clip, "pressed", 3);
  clip.m_Labels.push_back({"whole", 1, 0});
  clip.m_Labels.push_back({"press", 3, 0});
  const auto press = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  clip.m_Labels.push_back({"pressed_done", 6, 0});
  const auto done = static_cast<std::int32_t>(clip.m_Labels.size() - 1);
  // The idle slide loops over frames 0-2; frame 3 is reached only by the button.
  a.m_Frames[2].m_i32Action = AddAction(&clip, {{6, -1, idle, 0}});
  AddLabelButton(&clip, press, 3, 1);  // to "pressed"
  // The message carrying the "pressed_done" label comes first and the jump back to "idle" second,
  // both in one action.
  a.m_Frames[3].m_i32Action = AddAction(&clip, {{7, -1, done, 0}, {6, -1, idle, 0}});
  return clip;
}

// ClipBody has no chunk header, so the stream starts at the first byte, unlike in ReadFontChunk.
// The body has to outlive the stream that reads from it. Gives null when the stream cannot be
// opened.
Gfx2dAnimPlayer* ReadClipPlayer(const Clip& clip) {
  Bytes body = ClipBody(clip);
  GfxStreamMemoryDescriptor memory{body.data(), static_cast<std::uint32_t>(body.size())};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &memory);
  Gfx2dAnimPlayer* player = stream != nullptr ? Gfx2dAnimPlayerStreamRead(nullptr, stream) : nullptr;
  if (stream != nullptr) GfxStreamClose(stream, nullptr);
  return player;
}

}  // namespace ui2dw
