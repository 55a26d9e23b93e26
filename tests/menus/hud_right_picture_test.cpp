// The right panel part way through counting the money up, one unit a frame, from 25 toward 40:
// after six frames the count shows "30". The money text is drawn in a small digit font at the
// top right, centred in its box; coins are left out (the coin stand-in flies no picture). The software device
// exactly, the OpenGL device within 4 levels a channel on 99.9% of the pixels.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/hud_panels.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/camera.h"
#include "gfx/core/texture.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/gfx/d3d9/im_test_fixture.h"
#include "tests/menus/hud_picture_fixture.h"
#include "tests/support/golden.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_brush.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"
#include "ui2d/gfx2d_context.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace {

// Checks the panel's running count twice, as a string and as pixels. A digit font is built from
// the rows below, turned into a texture page and a font object, and put in slot 0 of the 2D
// manager, from where the text takes it. The panel hands its text to the overridden
// SetElementText, which passes it on to that 2D text and keeps a copy. The font has to be in its
// slot before SetFont(0), and the text has to be attached to the panel before the first update, or
// the panel's text is dropped.
constexpr float kRightWidth = 128.0f, kRightHeight = 96.0f;
constexpr const char* kDigitPage = "huddigitpage";

// Digits 0-9, 5 x 7 in 6 x 8 cells, on one 64 x 16 page.
const char* const kDigitRows[10][7] = {
    {".###.", "#...#", "#..##", "#.#.#", "##..#", "#...#", ".###."},
    {"..#..", ".##..", "..#..", "..#..", "..#..", "..#..", ".###."},
    {".###.", "#...#", "....#", "...#.", "..#..", ".#...", "#####"},
    {"####.", "....#", "....#", ".###.", "....#", "....#", "####."},
    {"...#.", "..##.", ".#.#.", "#..#.", "#####", "...#.", "...#."},
    {"#####", "#....", "####.", "....#", "....#", "#...#", ".###."},
    {".###.", "#....", "#....", "####.", "#...#", "#...#", ".###."},
    {"#####", "....#", "...#.", "..#..", ".#...", ".#...", ".#..."},
    {".###.", "#...#", "#...#", ".###.", "#...#", "#...#", ".###."},
    {".###.", "#...#", "#...#", ".####", "....#", "....#", ".###."},
};

// Gives two results that belong together: the returned font description and the pixels of `page`.
// The font names its page as kDigitPage, so the caller has to make the texture from `page` under
// that same name.
ui2dw::Font DigitFont(ui2dw::Picture* page) {
  constexpr int kCellW = 6, kCellH = 8, kPageW = 64, kPageH = 16;
  ui2dw::Font font;
  font.m_u32Kind = kGfx2dFontBitmap;
  font.m_fHeight = kCellH;
  font.m_fBaseline = 1.0f / kCellH;
  font.m_Pages.push_back(kDigitPage);
  page->m_i32Width = kPageW;
  page->m_i32Height = kPageH;
  // Lit and unlit texels are both white and differ only in the top byte, 0x00 against 0xFF.
  page->m_Pixels.assign(kPageW * kPageH, 0x00FFFFFFu);
  for (int g = 0; g < 10; ++g) {
    // Eight digits to a row at a pitch of 8 texels, though a cell is 6 wide. Digit 9 gets cx = 8
    // and cy = 8, so the second row ends at 16, the page height.
    const int cx = (g % 8) * 8, cy = (g / 8) * kCellH;
    for (int row = 0; row < 7; ++row)
      for (int col = 0; col < 5; ++col)
        if (kDigitRows[g][row][col] == '#') page->m_Pixels[(cy + row) * kPageW + cx + col] = 0xFFFFFFFFu;
    ui2dw::BitmapGlyph glyph;
    glyph.m_u32Code = static_cast<std::uint32_t>('0' + g);
    // Left, top, right and bottom as fractions of the page: digit 3 has cx = 24, which gives
    // 0.375, 0, 0.46875 and 0.5.
    const float rect[4] = {static_cast<float>(cx) / kPageW, static_cast<float>(cy) / kPageH,
                           static_cast<float>(cx + kCellW) / kPageW, static_cast<float>(cy + kCellH) / kPageH};
    std::memcpy(glyph.m_afRect, rect, sizeof rect);
    // Measured in cell heights: 6 / 8 = 0.75.
    glyph.m_fAdvance = static_cast<float>(kCellW) / kCellH;
    font.m_BitmapGlyphs.push_back(glyph);
  }
  return font;
}

// The panel's money text goes to a 2D text in place of the clip's text element.
class MoneyPanel : public CKZqInGameInterfaceRight {
 public:
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 3030; }
  void DeletingDestructor(std::uint32_t) override {}
  void Note(const char*, float, float, float) override {}
  // Text for the panel's other elements is ignored, and so is text that comes before m_pText is
  // set.
  void SetElementText(std::uint32_t element, const char* text) override {
    if (element != kElementMoneyText || m_pText == nullptr) return;
    m_Shown = text;
    m_pText->SetText(text);
  }
  CText2d* m_pText = nullptr;
  std::string m_Shown;
};

class HudRightPicture : public playcore_test::HudPictureTest {
 protected:
  HudRightPicture() : HudPictureTest(kRightWidth, kRightHeight) {}
  // Runs after a skipped or failed set-up too, so the font and the page are tested for null. Both
  // go before the base class closes the 2D layer, and the font slot is emptied before the font is
  // destroyed.
  void TearDown() override {
    m_Manager.m_apPlayers[0] = nullptr;
    m_Manager.m_apHudPanels[CKZqGameManager::kPanelRight] = nullptr;
    m_Manager2d.m_apFonts[0] = nullptr;
    if (m_Text.m_pFont != nullptr) Gfx2dFontDestroy(m_Text.m_pFont);
    m_Text.m_pFont = nullptr;
    if (m_pPage != nullptr) GfxTextureRelease(m_pPage);
    HudPictureTest::TearDown();
  }

  CKZqGameManager m_Manager;
  CKZqPlayer m_Player;
  MoneyPanel m_Panel;
  CScene2d m_Layer;
  CText2d m_Text;
  GfxTexture* m_pPage = nullptr;
};

TEST_P(HudRightPicture, TheMoneyCountsUpOneAFrame) {
  ui2dw::Picture page;
  const ui2dw::Font spec = DigitFont(&page);
  m_pPage = ui2dw::PictureTexture(page, kDigitPage, 1, 3);
  ASSERT_NE(m_pPage, nullptr);
  m_Manager2d.m_apFonts[0] = ui2dw::ReadFontChunk(ui2dw::FontChunk(spec));
  ASSERT_NE(m_Manager2d.m_apFonts[0], nullptr);

  m_Layer.m_u8Enabled = 1;
  m_Text.m_pBrush = Gfx2dBrushCreate();
  m_Text.m_fTextHeight = 16.0f / kRightHeight / kTextFontScale;  // two pixels a font texel
  m_Text.m_fMarginRatio = 0.2f;
  m_Text.m_u8LineAlign = 1;
  m_Text.m_u8LinePlacement = 1;
  m_Text.m_afBox[0] = 48.0f / kRightHeight;  // a box 48 x 24 px, centred 28 px in from the right edge
  m_Text.m_afBox[1] = 24.0f / kRightHeight;
  m_Text.m_u8HAlign = 1;
  // y runs upward, so 6 px below the top edge is 1 - 6 / 96 = 0.9375.
  m_Text.SetPosition(1.0f - 28.0f / kRightWidth, 1.0f - 6.0f / kRightHeight);
  m_Text.SetColour(0xFF40E0FFu);
  ASSERT_TRUE(m_Text.SetFont(0));
  m_Text.Show();
  m_Layer.AddChild(&m_Text);
  m_Panel.m_pText = &m_Text;

  m_Manager.m_apPlayers[0] = &m_Player;
  m_Manager.m_f32HudShowTime = 2.0f;
  m_Manager.m_apHudPanels[CKZqGameManager::kPanelRight] = &m_Panel;
  m_Panel.m_pOwner = &m_Manager;
  m_Player.m_i32Money = 25;
  // Has to stand between the two money values: it makes 25 the starting point of the count.
  m_Panel.OnUpdate(1, 0);
  m_Player.m_i32Money = 40;
  // Six steps of one take the count from 25 to 31. The text is written before the step, so the
  // last frame writes 30.
  for (int f = 0; f < 6; ++f) m_Panel.UpdateMoney(1.0f / 30.0f);
  EXPECT_EQ(m_Panel.m_i32ShownMoney, 31);
  EXPECT_EQ(m_Panel.m_Shown, "30") << "the text shows the count as it stood when the frame began";

  EXPECT_TRUE(DrawnMatches(m_Layer, "hud_right_money_mid_count"));
}

INSTANTIATE_TEST_SUITE_P(Devices, HudRightPicture, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "Gl" : "Software"; });

}  // namespace
