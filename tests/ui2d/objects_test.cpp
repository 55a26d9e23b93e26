// 2D interface objects: quads, billboards, texts, scenes and the 2D manager's
// messages, layers and keyed texts, on the toolkit opened without a device.

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/game/loc_manager.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/utils.h"
#include "gfx/core/texture.h"
#include "render/renderer.h"
#include "render/video.h"
#include "render/video_manager.h"
#include "render/viewport.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/list_2d.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace ui2dtest {
namespace {

// Counts the 2D messages it gets, in order.
class Probe2d : public CKObject2d {
  K_CLASS(Probe2d, CKObject2d, kFamilyGraphics, 1990)
 public:
  void OnMessage2d(std::uint32_t id, std::uint32_t argument) override {
    (void)argument;
    // The argument is dropped. Tests check which ids arrive, how often and in what order.
    m_Ids.push_back(id);
  }
  void Scale(float, float) override {}
  // Counts each call whether or not the object is shown, so the count tells how often a scene
  // reached it.
  bool Draw(CKClock*) override {
    ++m_u32Draws;
    return true;
  }
  std::vector<std::uint32_t> m_Ids;
  std::uint32_t m_u32Draws = 0;
};

// Fixture for objects that find their manager through the yellow pages. SetUp registers m_Manager
// there before the toolkit opens, and the helpers give a test a font with simple widths and a text
// ready for layout. Scenes and objects are locals of the tests, so they are gone by the time
// TearDown runs, while the manager is still alive.
class Objects2dTest : public Ui2dTest {
 protected:
  void SetUp() override {
    Ui2dTest::SetUp();
    m_pPages = std::make_unique<CKYellowPages>();
    m_pPages->m_pManager2d = &m_Manager;
    // The same shape as the 160 by 90 screen opened below. Widths given relative to the height are
    // converted with it.
    m_Manager.m_fAspect = 16.0f / 9.0f;
    Open(160, 90);
  }
  void TearDown() override {
    for (std::uint32_t n = 1; n <= 4; ++n) m_Manager.SetLayer(n, nullptr);  // the tests' scenes are gone
    // The manager's fonts are released while the toolkit is still open, since the base class
    // closes it last.
    m_Manager.ReleaseResources();
    m_pPages.reset();
    Ui2dTest::TearDown();
  }

  // Font 0: every letter, digit and the space one height unit wide.
  void MonospaceFont() {
    ui2dw::Font font;
    font.m_u32Kind = kGfx2dFontBitmap;
    font.m_fHeight = 8.0f;
    ui2dw::Picture page;
    // Called for the page picture alone. The font it returns is not used, as the glyphs are made
    // below.
    ui2dw::TestBitmapFont(&page);
    ASSERT_NE(AddFontPage(page, ui2dw::kTestFontPage), nullptr);
    font.m_Pages.push_back(ui2dw::kTestFontPage);
    std::string codes = " 0123456789?";
    for (char c = 'a'; c <= 'z'; ++c) codes += c;
    for (char c : codes) {
      ui2dw::BitmapGlyph glyph;
      glyph.m_u32Code = static_cast<unsigned char>(c);
      glyph.m_afRect[2] = glyph.m_afRect[3] = 0.1f;
      // An advance of 1 makes a character as wide as the font size, so at size 0.1 a word of n
      // characters is n * 0.1 wide and the expected places can be worked out by hand.
      glyph.m_fAdvance = 1.0f;
      font.m_BitmapGlyphs.push_back(glyph);
    }
    m_Manager.m_apFonts[0] = ReadFont(font);
    ASSERT_NE(m_Manager.m_apFonts[0], nullptr);
  }

  // A shown text with font 0 at size F = 0.1, no margin, in a box.
  void MakeText(CText2d* text, float w, float h) {
    text->m_pBrush = Gfx2dBrushCreate();
    // The text multiplies its height by kTextFontScale to get the font size. Dividing first makes
    // the size 0.1 whatever the scale is.
    text->m_fTextHeight = 0.1f / kTextFontScale;
    text->m_u32Colour = 0xFFFFFFFFu;
    text->m_u32Highlight = 0xFFFFFFFFu;
    text->m_afBox[0] = w;
    text->m_afBox[1] = h;
    text->m_u8State |= kObject2dShown;
    ASSERT_TRUE(text->SetFont(0));
  }

  std::unique_ptr<CKYellowPages> m_pPages;
  CManager2d m_Manager;
};

// The words of a text, one space apart.
std::u16string Words(const CKTextBlock2d& text) {
  // Word starts are offsets into one buffer in which a zero ends each word, so a string built from
  // an offset stops at the end of that word.
  std::u16string out;
  for (std::uint32_t k = 0; k < text.m_u32WordCount; ++k)
    out += (k > 0 ? u" " : u"") + std::u16string(text.GetText() + text.m_ai16WordStart[k]);
  return out;
}

// ---- quads and billboards ----

TEST_F(Objects2dTest, QuadRectFollowsTheWidthFlagAndTheAlignments) {
  struct Case {
    std::uint8_t widthFlag, align;
    Rect2d expected;
  };
  // Without the width flag the width is measured in units of the screen height. At 16:9, 0.2
  // becomes 0.2 * 9 / 16 = 0.1125 of the screen width. With the flag set, 0.2 is used as it is.
  const float e = 0.2f * 9.0f / 16.0f;
  const Case cases[] = {
      {0, 0, {0.5f, 0.4f, 0.5f + e, 0.5f}},
      {1, 0, {0.5f, 0.4f, 0.7f, 0.5f}},
      {0, 1, {0.5f - e / 2, 0.45f, 0.5f + e / 2, 0.55f}},
      {1, 1, {0.4f, 0.45f, 0.6f, 0.55f}},
  };
  for (const Case& c : cases) {
    CKQuad2d quad;
    quad.SetSize(0.2f, 0.1f);
    quad.m_u8WidthFlag = c.widthFlag;
    Rect2d r{};
    const float position[2] = {0.5f, 0.5f};
    // Alignment 0 puts the position at the left and top edges, and since y grows upwards the quad
    // covers 0.4 to 0.5. Alignment 1 puts it at the centre, which gives 0.45 to 0.55.
    quad.GetRect(&r, position, c.align, c.align);
    SCOPED_TRACE(testing::Message() << "width flag " << int(c.widthFlag) << ", alignment " << int(c.align));
    EXPECT_NEAR(r.x0, c.expected.x0, 1e-6f);
    EXPECT_NEAR(r.y0, c.expected.y0, 1e-6f);
    EXPECT_NEAR(r.x1, c.expected.x1, 1e-6f);
    EXPECT_NEAR(r.y1, c.expected.y1, 1e-6f);
  }
}

TEST_F(Objects2dTest, BillboardFollowsItsVisibilityMasterAtEveryDraw) {
  CBillboard2d master, billboard;
  billboard.m_Quad.RebuildBrush();
  billboard.m_pVisibilityMaster = &master;
  billboard.Show();
  EXPECT_FALSE(billboard.Draw(nullptr)) << "the master is hidden";
  EXPECT_FALSE(billboard.IsShown());
  // The failed draw cleared the billboard's own shown state, so it is shown again to prove that
  // the next draw asks the master once more.
  billboard.Show();
  EXPECT_FALSE(billboard.Draw(nullptr)) << "a Show between draws does not outlast the next draw";
  master.Show();
  // The billboard was left hidden by the last draw and nobody called Show on it: Draw copies the
  // master's state in both directions before it decides.
  EXPECT_TRUE(billboard.Draw(nullptr));
  EXPECT_TRUE(billboard.IsShown());
}

TEST_F(Objects2dTest, ButtonSelectionMovesAmongTheButtonsOfOneScene) {
  CScene2d scene;
  CBillboardButton2d a, b, hidden;
  CBillboard2d picture;
  // Selection is a matter between the buttons of one scene, so they have to be its children before
  // Select can deselect a sibling. The plain billboard added afterwards is a child that is no
  // button.
  for (CBillboardButton2d* button : {&a, &b, &hidden}) {
    button->m_u8Kind = kObject2dButton;
    ASSERT_TRUE(button->m_Quad.RebuildBrush());
    button->m_Quad.SetColour(0xFF0000FFu);
    button->SetSelectedColour(0xFF00FF00u);
    scene.AddChild(button);
  }
  scene.AddChild(&picture);
  a.Show();
  b.Show();
  hidden.Select();
  EXPECT_FALSE(hidden.IsSelected()) << "a hidden button cannot be selected";
  a.Select();
  EXPECT_TRUE(a.IsSelected());
  // Colours keep red in the lowest byte, and the brush stores red, green and blue in that order,
  // so index 1 is green.
  EXPECT_EQ(a.m_Quad.m_pBrush->m_au8Flat[1], 0xFF) << "the selected colour (green)";
  b.Select();
  EXPECT_FALSE(a.IsSelected()) << "selecting b deselects a";
  EXPECT_EQ(a.m_Quad.m_pBrush->m_au8Flat[0], 0xFF) << "a shows its own colour (red) again";
  // SetColour changes the button's own colour, but the brush keeps showing the selected one. The
  // new colour reaches the brush when the button is deselected, here by Hide.
  b.SetColour(0xFFFF0000u);
  EXPECT_EQ(b.m_Quad.m_pBrush->m_au8Flat[1], 0xFF) << "a colour change waits while selected";
  b.Hide();
  EXPECT_FALSE(b.IsSelected()) << "hiding deselects";
  EXPECT_EQ(b.m_Quad.m_pBrush->m_au8Flat[2], 0xFF) << "then the new colour (blue) shows";
}

TEST_F(Objects2dTest, PixelPlacesNeedAFrameBuffer) {
  CBillboard2d billboard;
  billboard.SetPosition(0.25f, 0.75f);
  billboard.SetPixelPosition(10.0f, 20.0f);
  EXPECT_FLOAT_EQ(billboard.m_afPosition[0], 0.25f) << "kept without a frame buffer";

  // With a renderer, a viewport and a raster of 200 by 100 in place, pixel places can be
  // converted. The raster is filled in by hand and only its size matters here.
  CRenderer renderer;
  CKViewport viewport;
  GfxRaster raster{};
  raster.m_i32Width = 200;
  raster.m_i32Height = 100;
  viewport.m_pFrameRaster = &raster;
  renderer.m_pViewport = &viewport;
  billboard.SetPixelPosition(50.0f, 25.0f);
  // 50 / 200 = 0.25 across. Pixel y is given from the top while the object's y runs from the
  // bottom, so 25 / 100 becomes 1 - 0.25 = 0.75.
  EXPECT_FLOAT_EQ(billboard.m_afPosition[0], 0.25f);
  EXPECT_FLOAT_EQ(billboard.m_afPosition[1], 0.75f);
  billboard.m_Quad.SetSize(0.1f, 0.2f);
  billboard.m_Quad.m_u8WidthFlag = 1;
  billboard.m_u8HAlign = 2;
  float min[2], max[2];
  billboard.GetPixelRect(min, max);
  // The centre is at 0.25 * 200 = 50 and the width is 0.1 * 200 = 20 pixels, hence 40 to 60.
  // Vertically the centre is 75 and the height 20, hence 65 to 85.
  EXPECT_FLOAT_EQ(min[0], 40.0f) << "alignments and the width flag play no part";
  EXPECT_FLOAT_EQ(max[0], 60.0f);
  EXPECT_FLOAT_EQ(min[1], 65.0f) << "y from the bottom";
  EXPECT_FLOAT_EQ(max[1], 85.0f);
  // The raster and the viewport are locals, so the pointers to them are taken out before they go.
  viewport.m_pFrameRaster = nullptr;
  renderer.m_pViewport = nullptr;
}

// ---- texts ----

struct WordPlace {
  std::uint32_t line;
  float x;
};

struct LayoutCase {
  const char* name;
  const char16_t* text;
  float w, h;
  std::uint8_t align;
  std::vector<WordPlace> placed;  // per word; line 99: not placed
};

// Each character and each space is 0.1 wide. A line starts one space in from the left edge and
// keeps one free at the right, so a word may end at 0.9 in a box 1 wide.
TEST_F(Objects2dTest, TextLayoutTable) {
  MonospaceFont();
  const LayoutCase cases[] = {
      {"line end escape", u"aa\\nbb", 1.0f, 1.0f, 0, {{0, 0.1f}, {1, 0.1f}}},
      {"joined words move together", u"aaaa bb\\ecc", 1.0f, 1.0f, 0, {{0, 0.1f}, {1, 0.1f}, {1, 0.4f}}},
      {"unjoined word stays", u"aaaa bb cc", 1.0f, 1.0f, 0, {{0, 0.1f}, {0, 0.6f}, {1, 0.1f}}},
      {"word wider than the box", u"aaaaaaaaaaaa bb", 1.0f, 1.0f, 0, {{99, 0.0f}, {1, 0.1f}}},
      {"justify with one word", u"aa", 1.0f, 1.0f, 5, {{0, 0.1f}}},
      {"justify spreads a line", u"aa bb", 1.0f, 1.0f, 5, {{0, 0.1f}, {0, 0.1f + 0.3f + 0.3f}}},
      {"centred", u"aa", 1.0f, 1.0f, 1, {{0, 0.4f}}},
      {"right", u"aa", 1.0f, 1.0f, 2, {{0, 0.7f}}},
      {"a backslash before another letter stays", u"a\\b", 1.0f, 1.0f, 0, {{0, 0.1f}}},
  };
  for (const LayoutCase& c : cases) {
    SCOPED_TRACE(c.name);
    CText2d text;
    MakeText(&text, c.w, c.h);
    // Set before the text, because SetTextW does the layout and reads the alignment then.
    text.m_u8LineAlign = c.align;
    ASSERT_TRUE(text.SetTextW(c.text));
    ASSERT_EQ(text.m_u32WordCount, c.placed.size());
    for (std::size_t k = 0; k < c.placed.size(); ++k) {
      SCOPED_TRACE(testing::Message() << "word " << k);
      // A word that was not placed has no line or position to compare, so its flag is the whole
      // check.
      if (c.placed[k].line == 99) {
        EXPECT_NE(text.m_au8WordFlags[k] & kWordNotPlaced, 0);
        continue;
      }
      EXPECT_EQ(text.m_au8WordFlags[k] & kWordNotPlaced, 0);
      EXPECT_EQ(text.m_au16WordLine[k], c.placed[k].line);
      EXPECT_NEAR(text.m_afWordPos[k][0], c.placed[k].x, 1e-5f);
      EXPECT_NEAR(text.m_afWordPos[k][1], 1.0f - 0.1f * (c.placed[k].line + 1), 1e-5f);
    }
  }
}

TEST_F(Objects2dTest, TextSizesAndLimits) {
  MonospaceFont();
  CText2d text;
  MakeText(&text, 1.0f, 0.42f);
  text.m_fMarginRatio = 0.0f;
  text.SetTextW(u"aa");
  EXPECT_EQ(text.m_u32LineCount, 4u) << "0.42 / 0.1 to the nearest whole number";

  text.m_fMarginRatio = 0.5f;  // m = 0.05
  text.m_u8AutoFit = 1;
  text.SetTextW(u"aa bb");
  // Two words of 0.2 with spaces of 0.1 give 0.1 + 0.3 + 0.3 = 0.7. Auto-fit replaces the box set
  // by MakeText, and also sets the alignment and the placement to 1.
  EXPECT_NEAR(text.m_afBox[0], 0.1f + 0.3f + 0.3f, 1e-5f) << "S + (w + S) per word";
  EXPECT_NEAR(text.m_afBox[1], 0.2f, 1e-5f) << "2m + F";
  EXPECT_EQ(text.m_u8LineAlign, 1);
  EXPECT_EQ(text.m_u8LinePlacement, 1);
  // The fitted box is exactly full: its words end at the box's edge and still fit, on one line.
  for (const char16_t* fitted : {u"aa bb", u"a", u"aaa b aa"}) {
    SCOPED_TRACE(testing::Message() << "fitted text of " << std::char_traits<char16_t>::length(fitted) << " units");
    text.SetTextW(fitted);
    ASSERT_GT(text.m_u32WordCount, 0u);
    for (std::uint32_t k = 0; k < text.m_u32WordCount; ++k) {
      EXPECT_EQ(text.m_au8WordFlags[k] & kWordNotPlaced, 0) << "word " << k;
      // The width of a fitted box comes from the same sums as the word positions, so rounding
      // could push the last word just past the edge. The layout has to allow for that, or the word
      // would move to another line.
      EXPECT_EQ(text.m_au16WordLine[k], 0u) << "word " << k;
    }
  }
  text.SetTextW(u"aa bb");
  // A scaled box no longer has the size computed from the text, so the next layout must not fit it
  // again.
  text.Scale(2.0f, 1.0f);
  EXPECT_EQ(text.m_u8AutoFit, 0) << "scaling turns auto-fit off";

  // One unit above the limit of 399. A text that is too long is not cut: a message with the limit
  // and the length found takes its place, and both the wide and the narrow setter do this.
  std::u16string big(400, u'a');
  text.SetTextW(big.c_str());
  EXPECT_EQ(Words(text), u"-TEXT TOO BIG- max : 399, found : 400");
  text.SetText(std::string(401, 'a').c_str());
  EXPECT_EQ(Words(text), u"-TEXT TOO BIG- max : 399, found : 401");

  std::u16string many;
  // 80 words in 160 units stay below the length limit, so it is the word limit that applies. The
  // first 74 words are split off and the last one holds the remaining six.
  for (int i = 0; i < 80; ++i) many += u"a ";
  text.SetTextW(many.c_str());
  EXPECT_EQ(text.m_u32WordCount, kTextMaxWords) << "the 75th word takes the rest";

  // The line count comes from dividing the box height by the font size, so a size of 0 needs its
  // own way out.
  text.m_fTextHeight = 0.0f;
  text.SetFont(0);
  text.SetBox(1.0f, 1.0f);
  EXPECT_EQ(text.m_u32LineCount, 0u) << "a text without height lays out no line";
}

TEST_F(Objects2dTest, TextScrollsOneLineAPeriodAndStops) {
  MonospaceFont();
  CText2d text;
  MakeText(&text, 1.0f, 0.4f);
  text.m_fScrollPeriod = 2.0f;
  // Ten lines in a box for four, so the first visible line can run from 0 to 10 - 4 = 6.
  text.SetTextW(u"a\\na\\na\\na\\na\\na\\na\\na\\na\\na");
  ASSERT_EQ(text.m_u32LineCount, 4u);
  StepClock second(1.0f);
  std::vector<std::uint32_t> firstLines;
  // At one second a frame and two seconds a line, the sixth step is reached after about 12 frames.
  // The remaining frames show that the scroll stays there and does not start over.
  for (int frame = 0; frame < 20; ++frame) {
    text.Draw(&second);
    firstLines.push_back(text.m_u32FirstLine);
  }
  EXPECT_EQ(firstLines[0], 0u);
  EXPECT_EQ(firstLines[1], 0u) << "2 s have not passed";
  EXPECT_EQ(firstLines[2], 1u) << "lines 1-4 after 2 s";
  EXPECT_EQ(firstLines.back(), 6u) << "stops at lines 6-9";
  // The size is the same as before, so it is the new layout itself that resets the scroll.
  text.SetBox(1.0f, 0.4f);
  EXPECT_EQ(text.m_u32FirstLine, 0u) << "a layout starts over";
}

TEST_F(Objects2dTest, VariablesAreInsertedAndHighlighted) {
  MonospaceFont();
  CLocManager loc;
  {
    // A table of one variable: the count, the value 120 and the hash of its name. Names are stored
    // as hashes, so the text hashes what it finds between the percent signs to look it up.
    std::vector<std::uint32_t> words = {1, 120, HashString("SCORE"), 0, 0};
    CKMemoryBlock block;
    // The block uses the vector's memory without a copy, so the stream is closed inside this
    // scope, before the vector goes.
    block.Borrow(words.data(), static_cast<std::int32_t>(words.size() * 4));
    CKMemoryStream stream;
    stream.SetAccessMode(kAccessRead);
    ASSERT_TRUE(stream.Open(&block, 0, 0));
    ASSERT_EQ(loc.Load(&stream, kModeGameFile), 1);
    stream.Close();
  }
  m_pPages->m_pLocManager = &loc;
  CText2d text;
  MakeText(&text, 2.0f, 1.0f);
  text.m_u32Highlight = 0xFF00FFFFu;
  // %SCORE% becomes the word "120". %NONE% is in no table and becomes nothing, so "pts" is left as
  // a word of its own and no second insertion is counted.
  text.SetTextW(u"got %SCORE% %NONE%pts");
  EXPECT_EQ(std::u16string(text.GetText(), 3), u"got");
  ASSERT_EQ(text.m_u32WordCount, 3u);
  EXPECT_EQ(std::u16string(text.GetText() + text.m_ai16WordStart[1]), u"120");
  EXPECT_EQ(std::u16string(text.GetText() + text.m_ai16WordStart[2]), u"pts") << "an unknown name goes";
  ASSERT_EQ(text.m_u32InsertedCount, 1u);
  EXPECT_EQ(text.m_ai16Inserted[0], text.m_ai16WordStart[1]) << "the value starts its word: highlighted";
  // The table is a local of this test and the yellow pages outlive it, so the pointer is cleared
  // here.
  m_pPages->m_pLocManager = nullptr;
}

TEST_F(Objects2dTest, RedirectTextTakesTheCallsWhileShown) {
  MonospaceFont();
  CText2d text, redirect;
  CBillboard2d condition;
  MakeText(&text, 1.0f, 1.0f);
  MakeText(&redirect, 1.0f, 1.0f);
  // While the condition object is shown, calls on text are passed on to redirect.
  text.m_pRedirect = &redirect;
  text.m_pRedirectCondition = &condition;
  redirect.m_pRedirect = &text;  // a chain back is followed once
  redirect.m_pRedirectCondition = &condition;
  // MakeText leaves both texts shown. Both are hidden here so that the shown states checked below
  // come from the calls that follow.
  redirect.Hide();
  text.Hide();
  condition.Show();
  text.SetTextW(u"first");
  text.Show();
  EXPECT_FALSE(text.IsShown()) << "the object stays hidden";
  // Show went to the redirect text and left the object's own state alone. SetTextW takes the same
  // way, even while the object itself is hidden.
  EXPECT_TRUE(redirect.IsShown());
  EXPECT_EQ(std::u16string(redirect.GetText()), u"first");
  text.SetTextW(u"second");
  EXPECT_EQ(std::u16string(redirect.GetText()), u"second");
  text.Hide();
  EXPECT_FALSE(redirect.IsShown()) << "hidden with the object";
}

// ---- scenes ----

TEST_F(Objects2dTest, ScenesMoveChildrenAndCheckLoadedLists) {
  CScene2d first, second;
  Probe2d a, b, c;
  first.AddChild(&a);
  first.AddChild(&b);
  first.AddChild(&c);
  EXPECT_EQ(second.AddChild(&b), 0) << "b moves to the second scene";
  EXPECT_EQ(first.GetCount(), 2u);
  EXPECT_EQ(first.GetChild(1), &c);
  // Moving b out of the middle has to close the gap, so a is linked straight to c.
  EXPECT_EQ(a.m_pNext, &c);
  EXPECT_EQ(b.m_pParent, &second);
  // MoveForward swaps a child with the one before it: a, c becomes c, a. The second call below
  // finds c in front already and returns false.
  EXPECT_TRUE(first.MoveForward(&c));
  EXPECT_EQ(first.GetFirst(), &c);
  EXPECT_EQ(first.GetLast(), &a);
  EXPECT_FALSE(first.MoveForward(&c));
  EXPECT_EQ(first.RemoveChild(&b), nullptr) << "not a child of this scene";

  // Lists as loaded: cut short, circular, a count past the last child.
  struct Case {
    const char* name;
    CKObject2d* last;
    std::uint32_t count;
    bool circular;
  };
  const Case cases[] = {{"whole", &c, 3, false}, {"cut", &c, 4, false}, {"circular", &c, 5, true},
                        {"count before the last", &c, 2, false}};
  // x, y and z are linked by hand as a loaded file might leave them. The list is sound only if
  // m_pLast is reached after exactly m_u32Count steps. Count 4 runs into the null after z, count 5
  // goes round the circle, and count 2 ends before z.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Probe2d x, y, z;
    x.m_pNext = &y;
    y.m_pNext = &z;
    z.m_pNext = k.circular ? &x : nullptr;
    CScene2d loaded;
    loaded.m_pFirst = &x;
    loaded.m_pLast = &z;
    loaded.m_u32Count = k.count;
    // AfterLoad follows the links and drops the whole list when they disagree with the count, so
    // Render need not guard against a circle or an early end.
    loaded.AfterLoad(0);
    EXPECT_EQ(loaded.GetCount(), k.count == 3 ? 3u : 0u);
    loaded.m_u8Enabled = 1;
    loaded.Render(nullptr);
    EXPECT_EQ(x.m_u32Draws, k.count == 3 ? 1u : 0u);
    // The hand-made links are taken out before the scene is destroyed, so its destructor starts
    // from an empty list.
    loaded.m_pFirst = loaded.m_pLast = nullptr;
    loaded.m_u32Count = 0;
  }
}

TEST_F(Objects2dTest, DisabledSceneDrawsNothingAndKeepsTheStates) {
  CRenderer renderer;
  CScene2d scene;
  Probe2d child;
  scene.AddChild(&child);
  // Render saves renderer states and restores them. An early return for a disabled scene must
  // leave the depth unchanged too, or the stack would grow with each frame.
  const std::uint32_t depth = renderer.GetStateDepth();
  scene.Render(nullptr);
  EXPECT_EQ(child.m_u32Draws, 0u);
  EXPECT_EQ(renderer.GetStateDepth(), depth);
  scene.m_u8Enabled = 1;
  scene.Render(nullptr);
  EXPECT_EQ(child.m_u32Draws, 1u);
  EXPECT_EQ(renderer.GetStateDepth(), depth);
}

TEST_F(Objects2dTest, ContainersWalkTheSelectionWithAndWithoutWrap) {
  CScene2d buttons, others;
  CContainer2d container;
  // The container keeps its children in two scenes and AddChild chooses by kind: buttons go to
  // one, other objects to the second. Selection walks the buttons alone.
  container.m_pButtons = &buttons;
  container.m_pOthers = &others;
  CBillboardButton2d b[4];
  CBillboard2d picture;
  for (CBillboardButton2d& button : b) {
    button.m_u8Kind = kObject2dButton;
    // Shown before it is added, because a hidden button cannot be selected and adding a button
    // selects it.
    button.Show();
    container.AddChild(&button);
  }
  container.AddChild(&picture);
  EXPECT_EQ(others.GetCount(), 1u);
  std::int32_t index = -1;
  EXPECT_EQ(container.GetSelected(&index), &b[3]) << "the last added is selected";
  EXPECT_EQ(index, 3);
  b[0].Hide();
  EXPECT_FALSE(container.SelectNext()) << "no wrap past the last";
  container.SetWrap();
  // From b[3] the walk wraps to b[0], which is hidden, and goes on to b[1].
  EXPECT_TRUE(container.SelectNext());
  EXPECT_EQ(container.GetSelected(&index), &b[1]) << "wraps to the first shown one";
  EXPECT_FALSE(b[3].IsSelected());
  EXPECT_TRUE(container.SelectPrevious());
  EXPECT_EQ(container.GetSelected(&index), &b[3]) << "past the hidden first, back to the last";
  for (int i = 0; i < 3; ++i) b[i].Hide();
  // The walk comes back to b[3] without finding another shown button. It reports false and the
  // selection stays as it was.
  EXPECT_FALSE(container.SelectNext()) << "no other shown button";
  EXPECT_TRUE(b[3].IsSelected());
}

TEST_F(Objects2dTest, BillboardListRectsAndTextureRemoval) {
  m_Manager.m_fAspect = 4.0f / 3.0f;
  CBillboardList2d list;
  list.SetPosition(0.5f, 0.5f);
  list.SetCellSize(0.1f, 0.2f);
  list.SetSpacing(0.02f);
  for (int i = 0; i < 3; ++i) list.AddCell();
  struct Case {
    std::uint8_t direction;
    bool relative;
    Rect2d expected;
  };
  // At 4:3 a cell 0.1 wide takes 0.1 * 3 / 4 = 0.075 of the screen width, half of which is 0.0375.
  // The spacing of 0.02 becomes 0.015, so cells are 0.09 apart; vertically they are 0.2 + 0.02 =
  // 0.22 apart. The position is the centre of the first cell, and two more follow to the right,
  // left, down or up. Width-relative sizes skip the conversion: half a cell is 0.05 and the step
  // is 0.12.
  const Case cases[] = {
      {0, false, {0.5f - 0.0375f, 0.4f, 0.5f + 0.0375f + 2 * 0.09f, 0.6f}},
      {1, false, {0.5f - 0.0375f - 2 * 0.09f, 0.4f, 0.5f + 0.0375f, 0.6f}},
      {2, false, {0.5f - 0.0375f, 0.4f - 2 * 0.22f, 0.5f + 0.0375f, 0.6f}},
      {3, false, {0.5f - 0.0375f, 0.4f, 0.5f + 0.0375f, 0.6f + 2 * 0.22f}},
      {0, true, {0.45f, 0.4f, 0.55f + 2 * 0.12f, 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "direction " << int(c.direction) << (c.relative ? ", width-relative" : ""));
    list.SetDirection(c.direction);
    if (c.relative) list.SetWidthRelative();
    else list.ClearWidthRelative();
    Rect2d r{};
    list.GetRect(&r);
    EXPECT_NEAR(r.x0, c.expected.x0, 1e-5f);
    EXPECT_NEAR(r.y0, c.expected.y0, 1e-5f);
    EXPECT_NEAR(r.x1, c.expected.x1, 1e-5f);
    EXPECT_NEAR(r.y1, c.expected.y1, 1e-5f);
  }
  EXPECT_EQ(list.GetCellCapacity(), 5u);
  // The sixth cell no longer fits the capacity of 5.
  for (int i = 0; i < 3; ++i) list.AddCell();
  EXPECT_EQ(list.GetCellCapacity(), 10u) << "grown in steps of 5";

  list.SetTextureCount(3);
  GfxTexture* textures[3] = {};
  for (int i = 0; i < 3; ++i) {
    textures[i] = ui2dw::PictureTexture(ui2dw::Picture{1, 1, {0xFFFFFFFFu}}, nullptr);
    ASSERT_NE(textures[i], nullptr);
    EXPECT_TRUE(list.SetTexture(textures[i], i));
    GfxTextureRelease(textures[i]);  // the list holds its own reference
  }
  EXPECT_TRUE(list.SetCellTexture(0, 0));
  EXPECT_TRUE(list.SetCellTexture(1, 1));
  EXPECT_TRUE(list.SetCellTexture(2, 2));
  // The first argument is the texture and the second the cell. Textures run from 0 to 2, so 3 is
  // refused, and cell 0 keeps the texture it had.
  EXPECT_FALSE(list.SetCellTexture(3, 0));
  // Cells refer to textures by index, so taking out number 1 has to update them: 0 stays, 1
  // becomes -1 for none, and 2 becomes 1.
  list.RemoveTexture(1);
  EXPECT_EQ(list.GetTextureCount(), 2u);
  EXPECT_EQ(list.GetCellTexture(0), 0);
  EXPECT_EQ(list.GetCellTexture(1), -1) << "the cell that used it is cleared";
  EXPECT_EQ(list.GetCellTexture(2), 1) << "later textures renumbered";
  EXPECT_EQ(list.GetTexture(1), textures[2]);
  list.RemoveTexture(9);
  list.RemoveCell(99);
  EXPECT_EQ(list.GetTextureCount(), 2u) << "out of range changes nothing";
  EXPECT_EQ(list.GetCellCount(), 6u);
  list.RemoveCell(0);
  // The former cell 2 has moved down to place 1 and brought its texture index with it.
  EXPECT_EQ(list.GetCellTexture(1), 1) << "the gap is closed";
}

// ---- the 2D manager ----

TEST_F(Objects2dTest, MessagesPostedWithoutArgumentWaitForTheUpdate) {
  CScene2d front, back;
  Probe2d a, b;
  front.AddChild(&a);
  back.AddChild(&b);
  m_Manager.SetLayer(kLayerFront, &front);
  m_Manager.SetLayer(kLayerBack, &back);
  // Waiting messages are kept as a set of ids, not as a queue: 5 is posted twice and delivered
  // once, and 1 comes before it although it was posted later.
  m_Manager.PostMessage(5, 0);
  m_Manager.PostMessage(1, 0);
  m_Manager.PostMessage(5, 0);
  EXPECT_TRUE(a.m_Ids.empty());
  m_Manager.Update2d(nullptr);
  EXPECT_EQ(a.m_Ids, (std::vector<std::uint32_t>{1, 5})) << "once each, ascending";
  EXPECT_EQ(b.m_Ids, (std::vector<std::uint32_t>{1, 5}));
  m_Manager.PostMessage(3, 7);
  m_Manager.PostMessage(40, 0);
  EXPECT_EQ(a.m_Ids, (std::vector<std::uint32_t>{1, 5, 3, 40})) << "an argument or a high id goes at once";
  m_Manager.Update2d(nullptr);
  // Messages delivered at once are not kept as well, so this update has nothing to send.
  EXPECT_EQ(a.m_Ids.size(), 4u);
  // Layers are numbered from 1 to 4, with the back at 1 and the front at 4. The two that were not
  // set give null, as does a number out of range.
  for (std::uint32_t n = 1; n <= 4; ++n) EXPECT_EQ(m_Manager.GetLayer(n), n == 1 ? &back : n == 4 ? &front : nullptr);
  EXPECT_EQ(m_Manager.GetLayer(5), nullptr);
}

// A video that counts its steps and has no file.
class SteppedVideo : public CKVideo {
  K_CLASS(SteppedVideo, CKVideo, kFamilyGraphics, 1991)
 public:
  // The two steps are counted apart, so the test can tell that each frame runs both of them.
  void PreUpdate(CKClock*) override { ++m_u32PreUpdates; }
  bool Update(CKClock*) override {
    ++m_u32Updates;
    return true;
  }
  GfxRaster* CreateRaster(std::uint32_t, std::uint32_t, std::int32_t) override { return nullptr; }
  std::uint32_t m_u32PreUpdates = 0, m_u32Updates = 0;
};

// Before each frame is drawn the menu manager's attached video renders its current frames, once:
// not while it stands still, and not a second time when the video manager steps it already.
TEST_F(Objects2dTest, TheMenuManagersVideoRendersItsFramesOnceAFrame) {
  CMenuManager menus;
  SteppedVideo video;
  menus.m_pAttached = &video;
  m_Manager.m_pMenuManager = &menus;
  CKClock clock;
  m_Manager.PreRender(&clock);
  EXPECT_EQ(video.m_u32Updates, 0u) << "not playing";
  video.m_u32Flags |= kVideoPlaying;
  // Two calls stand for two frames, so each counter goes up by two.
  m_Manager.PreRender(&clock);
  m_Manager.PreRender(&clock);
  EXPECT_EQ(video.m_u32PreUpdates, 2u);
  EXPECT_EQ(video.m_u32Updates, 2u);
  {
    // The list of playing videos marks what the video manager steps itself. The video is in it for
    // one PreRender, which must then leave the counters alone, and the list is cleared before the
    // manager goes.
    CVideoManager videos;
    videos.m_Playing.PushFront(&video);
    m_Manager.PreRender(&clock);
    videos.m_Playing.Clear();
  }
  EXPECT_EQ(video.m_u32Updates, 2u) << "stepped by the video manager";
  m_Manager.m_pMenuManager = nullptr;
}

TEST_F(Objects2dTest, TextWithoutItsFontWaitsForTheFontMessage) {
  // Set up by hand, because MakeText asserts that the font can be set and slot 0 is still empty.
  CText2d text;
  text.m_pBrush = Gfx2dBrushCreate();
  text.m_fTextHeight = 0.1f / kTextFontScale;
  text.m_i32FontIndex = 0;
  text.m_afBox[0] = text.m_afBox[1] = 1.0f;
  text.m_u8State |= kObject2dShown;
  // The text is kept even though it cannot be laid out. The messages below bring the layout
  // without another SetTextW.
  text.SetTextW(u"aa bb");
  EXPECT_EQ(text.m_u32LineCount, 0u) << "no font: no layout";
  EXPECT_FALSE(text.Draw(nullptr));
  MonospaceFont();
  CScene2d front;
  front.AddChild(&text);
  m_Manager.SetLayer(kLayerFront, &front);
  // The font message lets the text take up the font now in its slot, which gives it a size. The
  // resize message then does the layout: 1.0 / 0.1 = 10 lines.
  m_Manager.PostMessage(kMessage2dFonts, 0);
  m_Manager.PostMessage(kMessage2dResized, 0);
  m_Manager.Update2d(nullptr);
  EXPECT_NEAR(text.GetFontSize(), 0.1f, 1e-6f);
  EXPECT_EQ(text.m_u32LineCount, 10u) << "laid out by the resize message";
  EXPECT_TRUE(text.Draw(nullptr));
  m_Manager.ReleaseResources();
  // The text must drop its pointer when the manager releases the fonts. Draw then returns false
  // and does not use a font that no longer exists.
  EXPECT_FALSE(text.Draw(nullptr)) << "the text let go of the font that went";
}

// A text set by code while hidden misses the resize message that brings the
// layout with the font: it is laid out when shown.
TEST_F(Objects2dTest, AHiddenTextSetByCodeIsLaidOutWhenShown) {
  CText2d text;
  text.m_pBrush = Gfx2dBrushCreate();
  text.m_fTextHeight = 0.1f / kTextFontScale;
  text.m_i32FontIndex = 0;
  text.m_afBox[0] = text.m_afBox[1] = 1.0f;
  // There is no font yet, so this call leaves the layout undone.
  text.SetTextW(u"aa bb");
  MonospaceFont();
  CScene2d front;
  front.AddChild(&text);
  m_Manager.SetLayer(kLayerFront, &front);
  m_Manager.PostMessage(kMessage2dFonts, 0);
  m_Manager.PostMessage(kMessage2dResized, 0);
  m_Manager.Update2d(nullptr);
  EXPECT_EQ(text.m_u32LineCount, 0u) << "hidden: the resize message lays nothing out";
  // No text or box is set in between, so Show itself has to notice the missing layout and make it
  // up.
  text.Show();
  EXPECT_EQ(text.m_u32LineCount, 10u);
  EXPECT_TRUE(text.Draw(nullptr));
  // Called while the text is still alive, so that it can let go of the font before both are gone.
  m_Manager.ReleaseResources();
}

TEST_F(Objects2dTest, KeyedTextsAreChildrenOfTheFrontLayer) {
  MonospaceFont();
  CScene2d front;
  CBillboard2d picture;
  CText2d subtitle;
  MakeText(&subtitle, 1.0f, 0.2f);
  // MakeText leaves the text shown. It is hidden so that ShowKeyedText has something to change.
  subtitle.Hide();
  front.AddChild(&picture);
  front.AddChild(&subtitle);
  m_Manager.SetLayer(kLayerFront, &front);
  // A key is the index of a child in the front layer, so 0 is the picture and 1 the subtitle. The
  // order of the AddChild calls above decides this.
  m_Manager.SetKeyedText(1, u"hello there");
  m_Manager.ShowKeyedText(1, true);
  // The zero after the first word ends the string here. The second word follows it in the same
  // buffer.
  EXPECT_EQ(std::u16string(subtitle.GetText()), u"hello");
  EXPECT_TRUE(subtitle.IsShown());
  m_Manager.SetKeyedText(0, u"ignored");  // a billboard: no text to set
  m_Manager.ShowKeyedText(0, true);
  // Showing works on any kind of child, while setting a text needs a text object.
  EXPECT_TRUE(picture.IsShown());
  m_Manager.SetKeyedText(7, u"nobody");  // no such child
  // With two children, index 7 is past the end, and both calls have to return without touching
  // anything.
  m_Manager.ShowKeyedText(7, true);
  m_Manager.ShowKeyedText(1, false);
  EXPECT_FALSE(subtitle.IsShown());
}

}  // namespace
}  // namespace ui2dtest
