// The ".met" reader on tiny metrics files along the font path.

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "gfx/core/fs.h"
#include "gfx/core/texture.h"
#include "platform/os/path.h"
#include "tests/support/temp_folder.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/gfx2d_path.h"

namespace ui2dtest {
namespace {

// The value differs from CellPage's 0xFF000000 fill, so the pixels set to it are the page's cell
// borders and the rest is background.
constexpr std::uint32_t kMarker = 0xFFFF00FFu;

// Fixture that gives the reader a real folder on disk. SetUp makes a temporary data folder with a
// "fonts" subfolder, mounts a file system on it and makes the font texture dictionary current. A
// test then adds its page under a name, writes a metrics file that refers to that name, and calls
// Gfx2dFontRead.
class MetricsTest : public Ui2dTest {
 protected:
  void SetUp() override {
    Ui2dTest::SetUp();
    Open(200, 100);
    m_Root = playcore_test::UniqueTempFolder("ui2d_met");
    std::filesystem::create_directories(m_Root / "fonts");
    os::SetDataFolder(m_Root.string().c_str());
    GfxFsManagerInit(2, 0);
    GfxFileSystem* windows = GfxWindowsFileSystemCreate(4, "", "");
    ASSERT_NE(windows, nullptr);
    ASSERT_TRUE(GfxFsRegister(windows));
    GfxFsSetDefault(windows);
    // Pages are found in the current texture dictionary.
    m_pSaved = GfxTexDictionaryGetCurrent();
    GfxTexDictionarySetCurrent(Gfx2dFontGetTexDictionary());
  }
  void TearDown() override {
    // The steps of SetUp are undone before the base class closes the toolkit: the saved dictionary
    // comes back first, and the file system is closed before its folder is deleted.
    GfxTexDictionarySetCurrent(m_pSaved);
    GfxFsManagerClose();
    os::SetDataFolder(nullptr);
    std::filesystem::remove_all(m_Root);
    Ui2dTest::TearDown();
  }
  void Write(const std::string& name, const std::string& text) {
    std::ofstream(m_Root / "fonts" / (name + ".met"), std::ios::binary) << text;
  }
  // A 16 x 16 page: the marker in column 0 of rows 0 and pitch (none when 0),
  // cells closed by markers on those rows at the given columns.
  static ui2dw::Picture CellPage(int pitch, std::initializer_list<int> top, std::initializer_list<int> second) {
    ui2dw::Picture page{16, 16, std::vector<std::uint32_t>(256, 0xFF000000u)};
    page.m_Pixels[0] = kMarker;
    for (const int x : top) page.m_Pixels[x] = kMarker;
    if (pitch > 0) {
      // Pixels are stored row by row, so pitch * 16 is the first pixel of row pitch: with pitch 8
      // that is index 128, and column 5 of that row is index 133.
      page.m_Pixels[pitch * 16] = kMarker;
      for (const int x : second) page.m_Pixels[pitch * 16 + x] = kMarker;
    }
    return page;
  }
  std::filesystem::path m_Root;
  GfxTexDictionary* m_pSaved = nullptr;
};

TEST_F(MetricsTest, CellPagesGiveOneGlyphACell) {
  ASSERT_NE(AddFontPage(CellPage(8, {6, 12, 13}, {5, 6}), "cells"), nullptr);
  // The page has borders at columns 0, 6 and 12 of the first band and at 0 and 5 of the second, so
  // A and B take two cells above and the two-byte character, which decodes to 0xE9, takes the
  // first cell below.
  Write("cells", "METRICS2\ncells\n6\nAB\n\xC3\xA9\n");
  Gfx2dFont* font = Gfx2dFontRead("cells");
  ASSERT_NE(font, nullptr);
  EXPECT_EQ(font->m_u32Kind, kGfx2dFontBitmap);
  ASSERT_EQ(font->m_i32NumGlyphs, 3);
  // The height is the pitch of 8 less 3 rows, the same 5 rows that the rectangle of A spans from
  // 2.5 to 7.5. Advances and the baseline are divided by it.
  EXPECT_EQ(font->m_fHeight, 5.0f);
  EXPECT_EQ(font->m_fBaseline, 6.0f / 5.0f);
  const Gfx2dGlyph* a = Gfx2dFontFindGlyph(font, 'A');
  ASSERT_NE(a, nullptr);
  // A's cell runs from column 0 to 6. Its rectangle starts 2.5 past the left border and ends 0.5
  // before the right one, so it is 5.5 - 2.5 = 3 wide, or 3/5 of the height.
  EXPECT_FLOAT_EQ(a->m_fAdvance, 3.0f / 5.0f);
  EXPECT_FLOAT_EQ(a->m_afRect[0], 2.5f / 16);
  EXPECT_FLOAT_EQ(a->m_afRect[2], 5.5f / 16);
  EXPECT_FLOAT_EQ(a->m_afRect[3], 7.5f / 16);
  const Gfx2dGlyph* acute = Gfx2dFontFindGlyph(font, 0xE9);
  ASSERT_NE(acute, nullptr) << "the second band's cell";
  // The second band starts at row 8, so its top edge is 8 + 2.5 = 10.5. The cell from column 0 to
  // 5 leaves 4.5 - 2.5 = 2 columns of width.
  EXPECT_FLOAT_EQ(acute->m_afRect[1], 10.5f / 16);
  EXPECT_FLOAT_EQ(acute->m_fAdvance, 2.0f / 5.0f);
  Gfx2dFontDestroy(font);
}

// One metrics file and its outcome. The glyph count is compared only when a font comes back, so it
// is 0 in the rows that fail.
struct MetCase {
  const char* name;
  const char* text;
  bool read;
  std::int32_t glyphs;
};

TEST_F(MetricsTest, FilesReadOrFailAsAWhole) {
  ASSERT_NE(AddFontPage(CellPage(8, {6, 12, 13}, {5, 6}), "cells"), nullptr);
  ASSERT_NE(AddFontPage(CellPage(0, {6, 7}, {}), "nomarker"), nullptr);
  ASSERT_NE(AddFontPage(CellPage(3, {6, 7}, {}), "tight"), nullptr);
  ASSERT_NE(AddFontPage(CellPage(8, {6, 7}, {}), "plain"), nullptr);
  // Rows that fail must give no font at all, even when the fault is in a single glyph. In
  // "Rectangles" the byte order mark is skipped, codes may be hexadecimal or decimal, and the line
  // that is no glyph adds nothing, which leaves 2. The pitch of 3 in "tight" would leave 3 - 3 = 0
  // rows of height. The five-byte sequence F8 88 80 80 80 stands for 0x200000, far past 16 bits.
  const MetCase cases[] = {
      {"Rectangles", "\xEF\xBB\xBFMETRICS1\nplain\n6\n0x41 0 0 6 8\n66 6 0 12 8\nnot a glyph\n", true, 2},
      {"RectangleWithoutHeight", "METRICS1\nplain\n6\n65 0 0 6 0\n", false, 0},
      {"CodePastSixteenBits", "METRICS1\nplain\n6\n0x10000 0 0 6 8\n", false, 0},
      {"MissingPage", "METRICS1\nnosuch\n6\n65 0 0 6 8\n", false, 0},
      {"NoPageLine", "METRICS1\n\n", true, 0},
      {"NoMarkerRow", "METRICS2\nnomarker\n6\nA\n", false, 0},
      {"PitchTooSmall", "METRICS2\ntight\n6\nA\n", false, 0},
      {"TextShorterThanItsCells", "METRICS2\ncells\n6\nA", true, 1},
      {"TextOfABadLead", "METRICS2\ncells\n6\n\xFF\n", false, 0},
      {"Outlines", "METRICS3\nSans\n A\nbegin\nmoveto 0 0\nlineto 0.6 1\ncurveto 0.7 1 0.8 0.5 0.9 0\nend\n", true, 1},
      {"OutlineOfTwoBytes", "METRICS3\nSans\n \xC3\xA9\nbegin\nmoveto 0.5 0\nend\n", true, 1},
      {"OutlineCodePastSixteenBits", "METRICS3\nSans\n \xF8\x88\x80\x80\x80\nbegin\nend\n", false, 0},
      {"OutlineWithoutName", "METRICS3\n", true, 0},
      {"UnknownFormat", "METRICS4\n", false, 0},
  };
  for (const MetCase& c : cases) {
    SCOPED_TRACE(c.name);
    Write(c.name, c.text);
    Gfx2dFont* font = Gfx2dFontRead(c.name);
    EXPECT_EQ(font != nullptr, c.read);
    if (font != nullptr) {
      EXPECT_EQ(font->m_i32NumGlyphs, c.glyphs);
    }
    // Rows that fail pass null here, which Gfx2dFontDestroy accepts.
    Gfx2dFontDestroy(font);
  }
  EXPECT_EQ(Gfx2dFontRead("nosuchfile"), nullptr);
}

TEST_F(MetricsTest, OutlineGlyphsTakeTheirAdvanceFromTheLastCommand) {
  Write("outline", "METRICS3\nSans\n A\nbegin\nmoveto 0 0\nlineto 0.6 1\ncurveto 0.7 1 0.8 0.5 0.9 0\nend\n"
                   " \xC3\xA9\nbegin\nmoveto 0.5 0\nend\n");
  // Prefixes are separated by a semicolon and tried in order. The first names a folder that does
  // not exist, so the read has to go on to the second.
  Gfx2dFontSetPath("nowhere\\;fonts\\");
  Gfx2dFont* font = Gfx2dFontRead("outline");
  ASSERT_NE(font, nullptr) << "the second prefix of the path holds the file";
  EXPECT_EQ(font->m_pfnRender, &Gfx2dFontOutlineRender);
  const Gfx2dGlyph* a = Gfx2dFontFindGlyph(font, 'A');
  ASSERT_NE(a, nullptr);
  // The last command of A is the curve, and its first number, 0.7, is the advance, not the curve's
  // end point at 0.9.
  EXPECT_FLOAT_EQ(a->m_fAdvance, 0.7f);
  ASSERT_NE(a->m_pPath, nullptr);
  // One point from moveto, one from lineto and three from curveto.
  EXPECT_EQ(a->m_pPath->m_i32NumPoints, 5);
  const Gfx2dGlyph* acute = Gfx2dFontFindGlyph(font, 0xE9);
  ASSERT_NE(acute, nullptr);
  EXPECT_FLOAT_EQ(acute->m_fAdvance, 0.5f);
  EXPECT_EQ(acute->m_pPath->m_i32NumPoints, 0) << "a sub-path of one point is removed";
  // 0xE9 is the one code here of 128 or more, so the map for high codes starts at it.
  EXPECT_EQ(font->m_i32FirstHigh, 0xE9);
  Gfx2dFontDestroy(font);
}

}  // namespace
}  // namespace ui2dtest
