// The input icon stand-in: a placed icon of a taken node is a front-layer text showing its
// block's glyph; hiding, releasing or an untaken node keep it off the screen.
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_standins.h"
#include "input_logic/input_block.h"
#include "tests/support/byte_stream.h"
#include "ui2d/manager_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace {

// The fixture's own pages replace the process's (made once at engine start) and clear the global
// when they go; this puts back what was there, so later tests in the process still find them.
struct InputIconPagesRestorer {
  CKYellowPages* m_pFound = g_pYellowPages;
  ~InputIconPagesRestorer() { g_pYellowPages = m_pFound; }
};

struct InputIcon : ::testing::Test {
  void SetUp() override {
    m_Pages.m_pManager2d = &m_Manager;
    m_Manager.SetLayer(kLayerFront, &m_Front);
    m_Block.m_i32GlyphId = 0xC00 + 9;  // glyph 2 x (24 + 9) = 'B'
    m_Icon.m_pData = &m_Data;
  }
  void TearDown() override {
    m_Icon.Release(nullptr);
    m_Manager.SetLayer(kLayerFront, nullptr);
    m_Pages.m_pManager2d = nullptr;
  }
  bool OnFront() { return m_Icon.GetText() != nullptr && m_Front.Contains(m_Icon.GetText()); }

  InputIconPagesRestorer m_Restorer;  // first, so it is destroyed last
  CKYellowPages m_Pages;
  CManager2d m_Manager;
  CScene2d m_Front;
  CKInputBlockSingleAction m_Block;
  CKInputIconFxData m_Data;
  CKInputIconNodeFx m_Icon;
};

TEST_F(InputIcon, APlacedTakenIconShowsItsGlyphUntilHiddenOrReleased) {
  m_Icon.SetSequence(&m_Block, -1);
  m_Icon.PlaceAt(CKVector3{0.25f, 0.75f, 0.0f});
  EXPECT_FALSE(OnFront()) << "a node nobody took stays off the screen";

  m_Icon.m_u8Flags |= CKNodeFx::kFlagTaken;
  m_Data.m_afSize[1] = 0.1f;
  m_Icon.PlaceAt(CKVector3{0.25f, 0.75f, 0.0f});
  ASSERT_TRUE(OnFront());
  EXPECT_EQ(m_Icon.GetText()->GetText()[0], u'B');
  EXPECT_EQ(m_Icon.GetText()->GetText()[1], 0);
  EXPECT_FLOAT_EQ(m_Icon.GetText()->m_afPosition[0], 0.25f);
  EXPECT_FLOAT_EQ(m_Icon.GetText()->m_afPosition[1], 0.75f);

  m_Icon.SetHidden(true);
  EXPECT_FALSE(OnFront());
  m_Icon.SetHidden(false);
  EXPECT_TRUE(OnFront());
  m_Icon.PlaceAt(CKVector3{0.5f, 0.5f, 0.0f});
  EXPECT_EQ(m_Front.GetCount(), 1u) << "placed again, not added twice";

  m_Icon.Release(nullptr);
  EXPECT_FALSE(OnFront());
  m_Icon.m_u8Flags |= CKNodeFx::kFlagTaken;
  m_Icon.SetHidden(false);
  EXPECT_FALSE(OnFront()) << "a released icon waits for its next placement";
}

TEST_F(InputIcon, WithoutABlockOrFrontLayerNothingBreaks) {
  m_Icon.m_u8Flags |= CKNodeFx::kFlagTaken;
  m_Icon.PlaceAt(CKVector3{0.5f, 0.5f, 0.0f});
  EXPECT_EQ(m_Icon.GetGlyph(), CKInputBlock::kNoGlyph);
  m_Manager.SetLayer(kLayerFront, nullptr);
  m_Icon.SetHidden(true);
  m_Icon.PlaceAt(CKVector3{0.5f, 0.5f, 0.0f});
  m_Icon.SetHidden(false);
  EXPECT_FALSE(m_Icon.IsOnScreen());
  m_Manager.SetLayer(kLayerFront, &m_Front);
}

TEST_F(InputIcon, AGivenGlyphShowsWithoutASequenceUntilTheNodeIsGivenBack) {
  m_Icon.m_u8Flags |= CKNodeFx::kFlagTaken;
  m_Icon.SetGlyph(u'7');
  m_Icon.PlaceAt(CKVector3{0.5f, 0.5f, 0.0f});
  ASSERT_TRUE(OnFront());
  EXPECT_EQ(m_Icon.GetText()->GetText()[0], u'7');
  m_Icon.SetSequence(&m_Block, -1);
  EXPECT_EQ(m_Icon.GetText()->GetText()[0], u'B') << "a sequence's glyph comes first";
  m_Icon.SetSequence(nullptr, -1);
  m_Icon.Release(nullptr);
  EXPECT_EQ(m_Icon.GetGlyph(), CKInputBlock::kNoGlyph) << "the next taker does not see the old glyph";
}

}  // namespace
