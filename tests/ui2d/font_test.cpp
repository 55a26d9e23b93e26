// Fonts without a device: the font chunk both kinds, glyph lookup, measuring,
// word wrapping and the dictionary.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"

namespace ui2dtest {
namespace {

// Fixture for fonts read from memory. It builds a bitmap font description with its page picture,
// and adds the page to the dictionary under the name the font refers to, because reading a font
// looks its pages up by name. Tests change m_Bitmap and read it again to get variants.
class FontTest : public Ui2dTest {
 protected:
  void SetUp() override {
    Ui2dTest::SetUp();
    Open(200, 100);
    m_Bitmap = ui2dw::TestBitmapFont(&m_Page);
    ASSERT_NE(AddFontPage(m_Page, ui2dw::kTestFontPage), nullptr);
  }
  ui2dw::Picture m_Page;
  ui2dw::Font m_Bitmap;
};

TEST_F(FontTest, BitmapFontReadsBackWithItsPagesAndMaps) {
  Gfx2dFont* font = ReadFont(m_Bitmap);
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->m_u32Kind, kGfx2dFontBitmap);
  EXPECT_EQ(font->m_i32NumGlyphs, 8);
  EXPECT_EQ(font->m_fHeight, 8.0f);
  EXPECT_EQ(font->m_u32Flags & kGfx2dFontWide, kGfx2dFontWide) << "a code of 128 or more";
  EXPECT_EQ(font->m_pfnRender, &Gfx2dFontBitmapRender);
  ASSERT_NE(font->m_apPages[0], nullptr);
  const Gfx2dGlyph* acute = Gfx2dFontFindGlyph(font, 0xE9);
  ASSERT_NE(acute, nullptr);
  EXPECT_EQ(acute->m_pPage, font->m_apPages[0]);
  EXPECT_EQ(acute->m_fAdvance, 0.75f);
  // The maps lead from a character code to an index in the glyph array. 'A' is glyph 0, so a valid
  // index of 0 must not be taken for a missing glyph.
  EXPECT_EQ(Gfx2dFontFindGlyph(font, 'A'), &font->m_pGlyphs[0]);
  EXPECT_EQ(Gfx2dFontFindGlyph(font, 'Z'), nullptr);
  // One above the highest code of the font, so the lookup has to check the end of its high map as
  // well as the start.
  EXPECT_EQ(Gfx2dFontFindGlyph(font, 0xEA), nullptr);
  EXPECT_TRUE(Gfx2dFontDestroy(font));
  EXPECT_FALSE(Gfx2dFontDestroy(nullptr));
}

TEST_F(FontTest, OutlineFontReadsItsGlyphPaths) {
  Gfx2dFont* font = ReadFont(ui2dw::TestOutlineFont());
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->m_pfnRender, &Gfx2dFontOutlineRender);
  const Gfx2dGlyph* a = Gfx2dFontFindGlyph(font, 'A');
  ASSERT_NE(a, nullptr);
  ASSERT_NE(a->m_pPath, nullptr);
  EXPECT_NE(a->m_pPath->m_pNext, nullptr) << "the bar is a second sub-path";
  EXPECT_EQ(a->m_pPath->m_i32NumPoints, 3);
  const Gfx2dGlyph* space = Gfx2dFontFindGlyph(font, ' ');
  ASSERT_NE(space, nullptr);
  // A glyph may have an advance and no path, so code that walks glyph paths has to expect null
  // here.
  EXPECT_EQ(space->m_pPath, nullptr);
  EXPECT_EQ(space->m_fAdvance, 0.4f);
  Gfx2dFontDestroy(font);
}

TEST_F(FontTest, NarrowAndWideFontsReadTheSameBytesApart) {
  m_Bitmap.m_BitmapGlyphs.pop_back();  // no code of 128 or more: an 8-bit font
  Gfx2dFont* narrow = ReadFont(m_Bitmap);
  // The flag is set by hand because the remaining codes are all below 128 and would give a narrow
  // font again.
  m_Bitmap.m_u32Flags = kGfx2dFontWide;
  Gfx2dFont* wide = ReadFont(m_Bitmap);
  ASSERT_NE(narrow, nullptr);
  ASSERT_NE(wide, nullptr);
  // In memory on a little-endian machine this is 41 00 42 00. The wide font reads two units, 2 *
  // 0.75 = 1.5 at height 1. The narrow one reads 41 and then stops at 00, which gives 0.75.
  const char16_t text[] = u"AB";
  EXPECT_FLOAT_EQ(Gfx2dFontMeasure(wide, text, 2.0f), 2.0f * 1.5f) << "two glyphs";
  EXPECT_FLOAT_EQ(Gfx2dFontMeasure(narrow, text, 2.0f), 2.0f * 0.75f) << "the zero high byte ends the text";
  EXPECT_FLOAT_EQ(Gfx2dFontMeasure(narrow, "AZA", 1.0f), 1.5f) << "a character without glyph adds nothing";
  narrow->m_fLetterSpacing = 0.25f;
  // The two glyphs of A give 1.5, and the three characters add two spacings of 0.25.
  EXPECT_FLOAT_EQ(Gfx2dFontMeasure(narrow, "AZA", 1.0f), 2.0f);
  Gfx2dFontDestroy(narrow);
  Gfx2dFontDestroy(wide);
}

// Byte offsets of the fields of a font chunk whose high map is empty.
constexpr std::size_t kHeader = 12;
// The low map has 128 entries of two bytes, one for each code below 128, hence the 256 bytes
// before the first glyph. A high map would sit in between and move what follows it, so these
// offsets hold only while it is empty.
constexpr std::size_t kGlyphCount = kHeader + 28, kHighSize = kHeader + 32, kLowMap = kHeader + 36;
constexpr std::size_t kGlyphs = kLowMap + 256;

// Writes the lowest byte first, the byte order of the chunk: 0x37002 becomes 02 70 03 00.
void Poke32(ui2dw::Bytes* bytes, std::size_t at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) (*bytes)[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// Each case damages one field of a chunk that is otherwise good, so a null result can be put down
// to that field.
TEST_F(FontTest, BadFontChunksFailTheRead) {
  // Dropping the glyph with the high code empties the high map, which the offsets above depend on.
  // Seven glyphs are left.
  m_Bitmap.m_BitmapGlyphs.pop_back();
  const ui2dw::Bytes good = ui2dw::FontChunk(m_Bitmap);
  // A glyph record takes 21 bytes, the last of them its page index, so the page count follows at
  // 304 + 21 * 7 = 451.
  const std::size_t pages = kGlyphs + 21 * 7;
  struct Case {
    const char* name;
    std::size_t at;
    std::uint32_t value;
  };
  // The values sit at the edges of the checks. 0xFFFFFFFF is -1 as a signed count. 0x7FFFFFFF
  // entries of two bytes overflow a signed 32-bit size, so a bound computed by multiplying first
  // would let it pass. With seven glyphs the valid indices are 0 to 6, so 7 is the first bad one.
  // 0xFFFE is -2 in 16 bits, just below the -1 that a map entry may hold.
  const Case cases[] = {
      {"version without top byte", kHeader, 0x37002},
      {"negative glyph count", kGlyphCount, 0xFFFFFFFFu},
      {"glyph count past the chunk", kGlyphCount, 100000},
      {"negative high map", kHighSize, 0x80000000u},
      {"high map past the chunk", kHighSize, 1000000},
      {"high map of the largest size", kHighSize, 0x7FFFFFFFu},
      {"five pages", pages, 5},
      {"glyph on a page past the count", kGlyphs + 20, 0x01},  // page index 1 of one page
      {"low map entry past the glyphs", kLowMap + 2 * 'A', 0xFFFF0007u},
      {"low map entry below -1", kLowMap + 2 * 'A', 0xFFFFFFFEu},
  };
  for (const Case& c : cases) {
    ui2dw::Bytes bad = good;
    // The write is as wide as the field: one byte for a page index, two for a map entry, four for
    // the rest. A wider write would spill into the next glyph or entry and spoil a second field.
    if (c.at == kGlyphs + 20) {
      bad[c.at] = static_cast<std::uint8_t>(c.value);
    } else if (c.at >= kLowMap && c.at < kGlyphs) {
      bad[c.at] = static_cast<std::uint8_t>(c.value);
      bad[c.at + 1] = static_cast<std::uint8_t>(c.value >> 8);
    } else {
      Poke32(&bad, c.at, c.value);
    }
    GfxStream* stream = ReadStream(bad, true);
    EXPECT_EQ(Gfx2dFontStreamRead(stream), nullptr) << c.name;
    CloseStream(stream);
  }
  ui2dw::Bytes cut(good.begin(), good.end() - 5);
  GfxStream* stream = ReadStream(cut, true);
  EXPECT_EQ(Gfx2dFontStreamRead(stream), nullptr) << "short read in the page names";
  CloseStream(stream);
  // This changes the shared description itself, so it comes after the cases that were copied from
  // the good chunk.
  m_Bitmap.m_Pages[0] = "nosuchpage";
  EXPECT_EQ(ReadFont(m_Bitmap), nullptr) << "a page that is not in the dictionary";
}

struct Drawn {
  std::string m_Text;
  float m_fX, m_fY;
};
// Global because RecordRender is a free function called through the font's render pointer. The
// wrap test clears it before each case.
std::vector<Drawn> g_Drawn;

// Stands in for the font's renderer. The text is copied during the call because Gfx2dFontWrap ends
// each line with a temporary zero in the caller's buffer and puts the old character back
// afterwards. The cast to char holds for a narrow font only.
void RecordRender(Gfx2dFont*, const void* text, float, float* position, Gfx2dBrush*) {
  g_Drawn.push_back({static_cast<const char*>(text), position[0], position[1]});
}

// One call of Gfx2dFontWrap. The box is x, y, width and height, not two corners. Justification is
// 0 for left, 1 for centred and 2 for right, and fits tells whether the whole text found room.
struct WrapCase {
  const char* name;
  const char* text;
  float box[4];
  float height;
  std::int32_t justification;
  bool fits;
  std::vector<Drawn> drawn;
};

TEST_F(FontTest, WrapBreaksAtSpacesAndNewlines) {
  // Without the high code the font is narrow, as the char texts and RecordRender need.
  m_Bitmap.m_BitmapGlyphs.pop_back();
  Gfx2dFont* font = ReadFont(m_Bitmap);
  ASSERT_NE(font, nullptr);
  font->m_pfnRender = RecordRender;
  Gfx2dBrush* brush = Gfx2dBrushCreate();
  // Every glyph is 0.75 wide at height 1.
  const WrapCase cases[] = {
      {"FirstWordThenFull", "AB CI", {0, 0, 2, 1}, 1.0f, 0, false, {{"AB", 0, 0}}},
      {"TwoLines", "AB  CI", {0, 0, 2, 2}, 1.0f, 0, true, {{"AB", 0, 1}, {"CI", 0, 0}}},
      {"Centred", "AB", {1, 0, 3, 1}, 1.0f, 1, true, {{"AB", 1.75f, 0}}},
      {"Right", "AB", {1, 0, 3, 1}, 1.0f, 2, true, {{"AB", 2.5f, 0}}},
      {"Newline", "A\nBC", {0, 0, 9, 4}, 2.0f, 0, true, {{"A\n", 0, 2}, {"BC", 0, 0}}},
      {"WordWiderThanTheBox", "ABCI", {0, 0, 1, 2}, 1.0f, 0, false, {{"", 0, 1}, {"", 0, 0}}},
      {"NoHeight", "AB", {0, 0, 9, 9}, 0.0f, 0, false, {}},
  };
  // "AB" is 1.5 wide. In the box at x = 1 with width 3, 1.5 is left over: centred text starts at 1
  // + 0.75 = 1.75 and right-aligned text at 1 + 1.5 = 2.5. Lines go down from the top, so in a box
  // 2 high the first line is at y = 2 - 1 = 1 and the next at 0. Spaces at a break are dropped,
  // while a newline stays in the drawn line. A word wider than the box gives empty lines until the
  // height is used up.
  for (const WrapCase& c : cases) {
    SCOPED_TRACE(c.name);
    g_Drawn.clear();
    // The wrap writes into its text, so it gets a copy and never the string literal.
    std::string text = c.text;
    const std::string before = text;
    // Returns the font when the whole text fitted and null when some was left over. Lines that did
    // fit have been drawn in both cases.
    Gfx2dFont* result = Gfx2dFontWrap(font, text.data(), c.height, c.box, c.justification, brush);
    EXPECT_EQ(result, c.fits ? font : nullptr);
    EXPECT_EQ(text, before) << "the terminators are put back";
    ASSERT_EQ(g_Drawn.size(), c.drawn.size());
    for (std::size_t i = 0; i < c.drawn.size(); ++i) {
      EXPECT_EQ(g_Drawn[i].m_Text, c.drawn[i].m_Text);
      EXPECT_FLOAT_EQ(g_Drawn[i].m_fX, c.drawn[i].m_fX);
      EXPECT_FLOAT_EQ(g_Drawn[i].m_fY, c.drawn[i].m_fY);
    }
  }
  Gfx2dBrushDestroy(brush);
  Gfx2dFontDestroy(font);
}

TEST_F(FontTest, DictionaryFindsTheNewestEntryOfAName) {
  Gfx2dFont* first = Gfx2dFontCreate();
  Gfx2dFont* second = Gfx2dFontCreate();
  EXPECT_EQ(Gfx2dFontDictionaryAdd(first, "title"), first);
  EXPECT_EQ(Gfx2dFontDictionaryAdd(second, "title"), second);
  ASSERT_NE(Gfx2dFontDictionaryFind("title"), nullptr);
  // An added entry hides an older one of the same name and does not replace it, so the first font
  // shows again once the second is removed.
  EXPECT_EQ(Gfx2dFontDictionaryFind("title")->m_pFont, second);
  EXPECT_EQ(Gfx2dFontDictionaryFind("Title"), nullptr);
  EXPECT_EQ(Gfx2dFontDictionaryRemove(second), second);
  EXPECT_EQ(Gfx2dFontDictionaryFind("title")->m_pFont, first);
  // The font is already out of the dictionary, so a second removal finds nothing and reports null.
  EXPECT_EQ(Gfx2dFontDictionaryRemove(second), nullptr);
  Gfx2dFontDestroy(second);  // the first goes with the module
  EXPECT_EQ(Gfx2dFontGetFileHook(), &Gfx2dFontRead) << "the metrics reader is the file hook";
}

}  // namespace
}  // namespace ui2dtest
