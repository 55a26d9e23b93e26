// The input icon's size by camera distance, its glyph lookup in one- and two-byte fonts, the blink
// that counts real time, and an icon hidden by its owner.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/input_icon.h"
#include "input_logic/input_block.h"
#include "ui2d/gfx2d_font.h"
#include "ui2d/manager_2d.h"

namespace {

TEST(InputIconSize, TheDistancePicksTheSizeOnlyWhenTheTwoSizesDiffer) {
  struct Case {
    const char* m_pName;
    float m_afSize[2];
    float m_afAlt[2];
    bool m_bScreen;
    float m_fDistance;
    float m_afExpected[2];
    bool m_bMeasured;
  };
  const Case cases[] = {
      {"equal sizes", {2.0f, 1.0f}, {2.0f, 1.0f}, false, 25.0f, {2.0f, 1.0f}, false},
      {"screen mode", {2.0f, 1.0f}, {4.0f, 3.0f}, true, 25.0f, {2.0f, 1.0f}, false},
      {"nearer than near", {2.0f, 1.0f}, {4.0f, 3.0f}, false, 5.0f, {2.0f, 1.0f}, true},
      {"at near", {2.0f, 1.0f}, {4.0f, 3.0f}, false, 10.0f, {2.0f, 1.0f}, true},
      {"half way", {2.0f, 1.0f}, {4.0f, 3.0f}, false, 25.0f, {3.0f, 2.0f}, true},
      {"at far", {2.0f, 1.0f}, {4.0f, 3.0f}, false, 40.0f, {4.0f, 3.0f}, true},
      {"beyond far", {2.0f, 1.0f}, {4.0f, 3.0f}, false, 90.0f, {4.0f, 3.0f}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pName);
    CKInputIconFxData data;  // near 10, far 40 after creation
    data.m_afSize[0] = c.m_afSize[0];
    data.m_afSize[1] = c.m_afSize[1];
    data.m_afAltSize[0] = c.m_afAlt[0];
    data.m_afAltSize[1] = c.m_afAlt[1];
    int measured = 0;
    float out[2] = {};
    data.SizeAt(c.m_bScreen, [&] { ++measured; return c.m_fDistance; }, out);
    EXPECT_FLOAT_EQ(out[0], c.m_afExpected[0]);
    EXPECT_FLOAT_EQ(out[1], c.m_afExpected[1]);
    EXPECT_EQ(measured, c.m_bMeasured ? 1 : 0);
  }
}

TEST(InputIconSize, TheSizeIsContinuousAtBothEnds) {
  CKInputIconFxData data;
  data.m_afAltSize[0] = data.m_afAltSize[1] = 3.0f;
  float nearOut[2], farOut[2];
  data.SizeAt(false, [] { return 10.0001f; }, nearOut);
  data.SizeAt(false, [] { return 39.9999f; }, farOut);
  EXPECT_NEAR(nearOut[0], 1.0f, 1e-3f);
  EXPECT_NEAR(farOut[1], 3.0f, 1e-3f);
}

// A font of three glyphs: direct entries 'A' -> 0 and 'B' -> -1 (none); three extended entries
// from code 300: 300 -> 1, 301 -> -5 (none), 302 -> 2.
struct InputIconGlyphs : ::testing::Test {
  void SetUp() override {
    for (std::int16_t& entry : m_Font.m_ai16LowMap) entry = -1;
    m_Font.m_ai16LowMap['A'] = 0;
    m_Font.m_i32FirstHigh = 300;
    m_Font.m_i32HighMapSize = 3;
    m_Font.m_pHighMap = m_High;
    m_Font.m_i32NumGlyphs = 3;
    m_Font.m_pGlyphs = m_Glyphs;
  }
  Gfx2dFont m_Font{};
  std::int16_t m_High[3] = {1, -5, 2};
  Gfx2dGlyph m_Glyphs[3]{};
};

TEST_F(InputIconGlyphs, GlyphLookupByFontWidthAndTable) {
  struct Case {
    const char* m_pName;
    bool m_bWide;
    std::uint32_t m_u32Code;
    int m_iGlyph;  // -1: none
  };
  const Case cases[] = {
      {"direct", false, 'A', 0},
      {"direct negative entry", false, 'B', -1},
      {"one-byte font keeps the low byte of a two-byte code", false, 0x0100u + 'A', 0},
      {"two-byte font reads the whole code", true, 0x0100u + 'A', -1},
      {"extended", true, 300, 1},
      {"extended negative entry", true, 301, -1},
      {"extended last", true, 302, 2},
      {"past the extended count", true, 303, -1},
      {"below the first extended code", true, 200, -1},
      {"one-byte font never reaches the extended table past 255", false, 300, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pName);
    m_Font.m_u32Flags = c.m_bWide ? kGfx2dFontWide : 0u;
    const Gfx2dGlyph* glyph = InputIconFindGlyph(&m_Font, c.m_u32Code);
    if (c.m_iGlyph < 0)
      EXPECT_EQ(glyph, nullptr);
    else
      EXPECT_EQ(glyph, &m_Glyphs[c.m_iGlyph]);
  }
  EXPECT_EQ(InputIconFindGlyph(nullptr, 'A'), nullptr);
}

// Pages clear the global when they go: this puts back what was there once they have gone.
struct InputIconPagesRestorer {
  CKYellowPages* m_pFound = g_pYellowPages;
  ~InputIconPagesRestorer() { g_pYellowPages = m_pFound; }
};

// Pages that hold a 2D manager with a font in slot 2.
struct InputIconNode : ::testing::Test {
  void SetUp() override {
    g_pYellowPages = &m_Pages;
    m_Pages.m_pManager2d = &m_Manager;
    for (std::int16_t& entry : m_Font.m_ai16LowMap) entry = -1;
    m_Font.m_ai16LowMap['B'] = 0;
    m_Font.m_ai16LowMap['C'] = 1;
    m_Font.m_i32NumGlyphs = 2;
    m_Font.m_pGlyphs = m_Glyphs;
    m_Manager.m_apFonts[2] = &m_Font;
    m_Data.m_u32FontSlot = 2;
    m_Data.m_u8Screen = 1;
    m_Block.m_i32GlyphId = 0xC00 + 9;  // glyph 2 x (24 + 9) = 'B'
    m_Block.SetStateMin(1);            // the neutral input is no press
    m_Icon.SetData(&m_Data);
    m_Icon.SetTaken();
    m_Icon.Start();
    m_Icon.m_pBoundBlock = &m_Block;
  }
  void TearDown() override {
    m_Icon.StopAndRelease(nullptr);
    m_Manager.m_apFonts[2] = nullptr;
    m_Pages.m_pManager2d = nullptr;
  }

  InputIconPagesRestorer m_Restorer;  // first, so it is destroyed last
  CKYellowPages m_Pages;
  CManager2d m_Manager;
  Gfx2dFont m_Font{};
  Gfx2dGlyph m_Glyphs[2]{};
  CKInputBlockSingleAction m_Block;
  CKInputIconFxData m_Data;
  CKInputIconNodeFx m_Icon;
};

// A running clock whose real-time channel moves by `real` a frame while game time moves at `scale`
// of it.
class InputIconClock : public CKClock {
 public:
  InputIconClock(float real, float scale) {
    m_u32Mode = kClockRunning;
    m_afStep[0] = real * scale;
    m_afStep[2] = real;
  }
};

TEST_F(InputIconNode, ABlinkingControlFlipsEveryQuarterSecondOfRealTimeUnderATimeScale) {
  m_Block.SetBlinking(true);
  InputIconClock frame(0.1f, 0.5f);  // game time runs at half speed
  std::vector<const Gfx2dGlyph*> shown;
  for (int i = 0; i < 9; ++i) {
    m_Icon.Update(&frame);
    shown.push_back(m_Icon.GetShownGlyph());
  }
  // Real time after each frame: 0.1 .. 0.9 s. The phase flips on the first frame past 0.25 s
  // since the last flip (0.3 s, then 0.6 s, then 0.9 s), never by the halved game time.
  const Gfx2dGlyph* b = &m_Glyphs[0];
  const Gfx2dGlyph* c = &m_Glyphs[1];
  const std::vector<const Gfx2dGlyph*> expected = {b, b, c, c, c, b, b, b, c};
  EXPECT_EQ(shown, expected);
  EXPECT_TRUE(m_Icon.IsShown());
}

TEST_F(InputIconNode, AnIconHiddenByItsOwnerStaysHiddenThroughUpdatesUntilShownAgain) {
  InputIconClock frame(0.1f, 1.0f);
  m_Icon.Update(&frame);
  EXPECT_TRUE(m_Icon.IsShown());
  m_Icon.SetHidden(true);
  for (int i = 0; i < 3; ++i) {
    m_Icon.Update(&frame);
    EXPECT_FALSE(m_Icon.IsShown());
  }
  m_Icon.SetHidden(false);
  m_Icon.Update(&frame);
  EXPECT_TRUE(m_Icon.IsShown());
  EXPECT_EQ(m_Icon.GetShownGlyph(), &m_Glyphs[0]);
}

TEST_F(InputIconNode, NoFontInTheSlotHidesTheIconForTheFrameAndItStaysRunning) {
  InputIconClock frame(0.1f, 1.0f);
  for (const std::uint32_t slot : {CKInputIconFxData::kNoFont, 10u, 3u}) {
    SCOPED_TRACE(slot);
    m_Data.m_u32FontSlot = slot;
    m_Icon.Update(&frame);
    EXPECT_FALSE(m_Icon.IsShown());
    EXPECT_FALSE(m_Icon.IsIdle());
  }
  m_Data.m_u32FontSlot = 2;
  m_Icon.Update(&frame);
  EXPECT_TRUE(m_Icon.IsShown());
}

TEST_F(InputIconNode, ProjectedModeWithoutAFrameBufferHidesTheIcon) {
  m_Data.m_u8Screen = 0;
  m_Data.m_u8Projected = 1;
  InputIconClock frame(0.1f, 1.0f);
  m_Icon.Update(&frame);
  EXPECT_FALSE(m_Icon.IsShown());
}

TEST_F(InputIconNode, PlacingAddsTheOffsetAlongTheMatrixRowsAndStartResetsTheOwnersFields) {
  m_Data.m_vOffset = CKVector3(1.0f, 2.0f, 3.0f);
  CKMatrix matrix;
  MatrixSetIdentity(&matrix);
  matrix.right = {0.0f, 0.0f, -1.0f};
  matrix.at = {1.0f, 0.0f, 0.0f};
  matrix.pos = {10.0f, 20.0f, 30.0f};
  m_Icon.PlaceAtMatrix(matrix);
  EXPECT_FLOAT_EQ(m_Icon.GetPosition().x, 13.0f);
  EXPECT_FLOAT_EQ(m_Icon.GetPosition().y, 22.0f);
  EXPECT_FLOAT_EQ(m_Icon.GetPosition().z, 29.0f);
  m_Icon.PlaceAt(1.0f, 1.0f, 1.0f);
  EXPECT_FLOAT_EQ(m_Icon.GetPosition().z, 4.0f);

  m_Icon.m_i32ControlIndex = 3;
  m_Icon.m_i32PlayerOverride = 1;
  m_Icon.Start();
  EXPECT_EQ(m_Icon.m_pBoundBlock, nullptr);
  EXPECT_EQ(m_Icon.m_i32ControlIndex, -1);
  EXPECT_EQ(m_Icon.m_i32PlayerOverride, -1);
  EXPECT_FALSE(m_Icon.IsShown()) << "hidden until the first update";
}

}  // namespace
