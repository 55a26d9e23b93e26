// The scrolling menu: its record, its window and layout, and the focus moving through it on a
// screen driven frame by frame with injected "Flash Manager" actions.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "menus/menu.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "tests/support/byte_stream.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"
#include "tests/support/test_screen.h"
#include "ui2d/object_2d.h"

namespace {

constexpr float kFrame = 0.125f;
enum : std::uint32_t { kUp = 2, kDown = 3, kValidate = 4 };

class ScrollFrame : public CKClock {
 public:
  ScrollFrame() {
    m_u32Mode = 0;
    m_afStep[0] = m_afStep[1] = m_afStep[2] = kFrame;
  }
};

std::map<std::uint32_t, float> g_ScrollHeld;
std::uint8_t ScrollHeldState(std::uint32_t action) { return g_ScrollHeld.count(action) != 0 ? 255 : 0; }
float ScrollHeldValue(std::uint32_t action) { return g_ScrollHeld.count(action) != 0 ? 1.0f : 0.0f; }
const CKMenuInputSource kScrollInput{ScrollHeldState, ScrollHeldValue};

// An arrow part: a billboard, so that sizes and colours reach its quad.
using ArrowPart = CBillboard2d;

struct ScrollingMenuTest : ::testing::Test {
  void SetUp() override {
    m_pPages = std::make_unique<CKYellowPages>();
    g_ScrollHeld.clear();
    SetMenuInputSource(&kScrollInput);
    SetMenuFrameSource(&m_Frame);
    m_Game.m_u32StateWord |= IKCommonGameManager::kStatePausePlayer0;
  }
  void TearDown() override {
    SetMenuInputSource(nullptr);
    SetMenuFrameSource(nullptr);
    m_pPages.reset();
  }
  // A menu of `children` buttons, `visible` at a time, its arrows' parts and looks (focused
  // arrows wider), spacing 0.1 along axis 1, owned by the screen.
  void MakeMenu(std::uint32_t children, std::uint32_t visible) {
    m_Menu.m_pOwner = &m_Screen;
    m_Menu.m_u32VisibleCount = visible;
    m_Menu.m_fSpacing = 0.1f;
    m_Menu.m_fChildFadeRate = 8.0f;
    m_Menu.m_Scroll.m_fRate = 0.8f;
    m_Menu.m_fSpeed = 4.0f;
    m_Menu.m_afArrowOffsets[0] = 0.2f;
    m_Menu.m_afArrowOffsets[1] = -0.2f;
    for (std::uint32_t a = 0; a < 2; ++a)
      for (std::uint32_t p = 0; p < 2; ++p) m_Menu.m_apArrowParts[a][p] = &m_ArrowParts[a][p];
    for (std::uint32_t look = 0; look < CKInterfaceScrollingMenu::kArrowLooks; ++look)
      for (std::uint32_t p = 0; p < 2; ++p) {
        m_Menu.m_aArrowLooks[look].m_afSizes[p][0] = look == 2 || look == 4 ? 0.08f : 0.05f;
        m_Menu.m_aArrowLooks[look].m_afSizes[p][1] = 0.05f;
        m_Menu.m_aArrowLooks[look].m_au32Colours[p] = 0xFF000000u | look;
      }
    ASSERT_TRUE(m_Menu.m_Children.Allocate(children, 0));
    m_Children.clear();
    for (std::uint32_t i = 0; i < children; ++i) {
      auto child = std::make_unique<CKInterfaceButton>();
      child->m_pOwner = &m_Screen;
      m_Menu.m_Children[i] = child.get();
      m_Children.push_back(std::move(child));
    }
  }
  // Button 0, the menu (1) and button 2 in a column on the screen, the focus on button 0.
  void MakeScreen() {
    m_Screen.m_pOwner = &m_Game;
    ASSERT_TRUE(m_Screen.m_Widgets.Allocate(3, CKMenu::kWidgetStep));
    CKInterfaceWidget* column[3] = {&m_Above, &m_Menu, &m_Below};
    for (std::uint32_t i = 0; i < 3; ++i) {
      column[i]->m_pOwner = &m_Screen;
      column[i]->m_fPressTime = 0.25f;
      column[i]->m_au8Neighbours[1] = i < 2 ? static_cast<std::uint8_t>(i + 1) : 255;
      column[i]->m_au8Neighbours[0] = i > 0 ? static_cast<std::uint8_t>(i - 1) : 255;
      m_Screen.m_Widgets[i] = column[i];
      column[i]->ResetState(i == 0);
    }
    m_Screen.m_au8Focus[0] = 0;
    Frames(1);  // nothing held: the next direction steps at once
  }
  // One frame with `action` held (none: 255), then one frame with nothing held.
  void Press(std::uint32_t action) {
    g_ScrollHeld.clear();
    if (action != 255) g_ScrollHeld[action] = 1.0f;
    m_Screen.UpdateNavigation(&m_Frame);
    g_ScrollHeld.clear();
    m_Screen.UpdateNavigation(&m_Frame);
  }
  void Frames(int n) {
    g_ScrollHeld.clear();
    for (int i = 0; i < n; ++i) m_Screen.UpdateNavigation(&m_Frame);
  }
  // Where the focus is: "above", "below", "child <i>", "arrow <a>", or "menu" (nothing in it).
  std::string Focus() const {
    switch (m_Screen.m_au8Focus[0]) {
      case 0: return "above";
      case 2: return "below";
      default: break;
    }
    if (m_Menu.m_i32Highlight >= 0) return "child " + std::to_string(m_Menu.m_i32Highlight);
    for (std::uint32_t a = 0; a < 2; ++a)
      if (m_Menu.ArrowHasFocus(a)) return "arrow " + std::to_string(a);
    return "menu";
  }
  std::string Window() const {
    return std::to_string(m_Menu.m_i32FirstVisible) + ".." + std::to_string(m_Menu.m_i32LastVisible);
  }

  std::unique_ptr<CKYellowPages> m_pPages;
  ScrollFrame m_Frame;
  CKZqGameManager m_Game;
  playcore_test::TestScreen m_Screen;
  CKInterfaceButton m_Above, m_Below;
  CKInterfaceScrollingMenu m_Menu;
  ArrowPart m_ArrowParts[2][2];
  std::vector<std::unique_ptr<CKInterfaceButton>> m_Children;
};

// Down through five children three at a time: the highlight walks the window, then arrow 1; a
// press on the arrow scrolls by one; the last press reaches the end, the arrow goes and hands
// the focus to the last child; only from there does Down leave the menu. Up comes back in at
// the last child and walks up to arrow 0.
TEST_F(ScrollingMenuTest, TheFocusWalksTheWindowScrollsByTheArrowsAndLeavesOnlyAtTheEnds) {
  MakeMenu(5, 3);
  MakeScreen();
  EXPECT_EQ(Window(), "0..2");
  EXPECT_FALSE(m_Menu.IsArrowActive(0));
  EXPECT_TRUE(m_Menu.IsArrowActive(1));
  struct Step {
    std::uint32_t action;
    const char* focus;
    const char* window;
  };
  const Step steps[] = {
      {kDown, "child 0", "0..2"},      {kDown, "child 1", "0..2"},  {kDown, "child 2", "0..2"},
      {kDown, "arrow 1", "0..2"},      {kValidate, "arrow 1", "1..3"},
      {kValidate, "child 4", "2..4"},  // the arrow went with the end and gave the focus to the last child
      {kUp, "child 3", "2..4"},        {kUp, "child 2", "2..4"},    {kUp, "arrow 0", "2..4"},
      {kValidate, "arrow 0", "1..3"},  {kDown, "child 1", "1..3"},  {kDown, "child 2", "1..3"},
      {kDown, "child 3", "1..3"},      {kDown, "arrow 1", "1..3"},  {kValidate, "child 4", "2..4"},
      {kDown, "below", "2..4"},        {kUp, "child 4", "2..4"},
  };
  for (const Step& step : steps) {
    Press(step.action);
    Frames(4);  // past the press time and the repeat
    EXPECT_EQ(Focus(), step.focus) << "after action " << step.action;
    EXPECT_EQ(Window(), step.window) << "after action " << step.action;
  }
  // The highlighted child shows its focus; the others in the window do not.
  EXPECT_EQ(m_Children[4]->m_u8VisualState, CKInterfaceWidget::kStateFocused);
  EXPECT_EQ(m_Children[3]->m_u8VisualState, CKInterfaceWidget::kStateIdle);
}

// As many children as the window: no arrow, and the focus leaves from the first and last child.
TEST_F(ScrollingMenuTest, AMenuAsLongAsItsWindowHasNoArrowsAndLetsTheFocusOutAtBothEnds) {
  MakeMenu(3, 3);
  MakeScreen();
  EXPECT_FALSE(m_Menu.IsArrowActive(0));
  EXPECT_FALSE(m_Menu.IsArrowActive(1));
  const std::pair<std::uint32_t, const char*> steps[] = {{kDown, "child 0"}, {kUp, "above"}, {kDown, "child 0"},
                                                         {kDown, "child 1"}, {kDown, "child 2"}, {kDown, "below"},
                                                         {kUp, "child 2"}};
  for (const auto& [action, focus] : steps) {
    Press(action);
    Frames(4);
    EXPECT_EQ(Focus(), focus) << "after action " << action;
  }
}

// A window asked past the last child starts at it; the highlight is pulled into the window; the
// children outside lose their focus look and fade out until they are hidden.
TEST_F(ScrollingMenuTest, AWindowPastTheEndStartsAtTheLastChildAndTheOthersFadeOut) {
  MakeMenu(6, 2);
  m_Menu.ResetState(false);
  ASSERT_EQ(m_Menu.m_i32Highlight, 0);
  EXPECT_EQ(m_Children[0]->m_u8VisualState, CKInterfaceWidget::kStateFocused);
  m_Menu.SetWindow(40);
  EXPECT_EQ(Window(), "5..5");
  EXPECT_EQ(m_Menu.m_i32Highlight, 5);
  EXPECT_EQ(m_Children[0]->m_u8VisualState, CKInterfaceWidget::kStateIdle);
  EXPECT_TRUE(m_Menu.IsArrowActive(0));
  EXPECT_FALSE(m_Menu.IsArrowActive(1));
  m_Menu.SetWindow(-3);
  EXPECT_EQ(Window(), "0..1");
  EXPECT_EQ(m_Menu.m_i32Highlight, 1) << "pulled to the nearest end";
  for (int f = 0; f < 4; ++f) m_Menu.Update(&m_Frame);
  for (std::uint32_t i = 0; i < 6; ++i) {
    const bool inside = i < 2;
    EXPECT_EQ(m_Children[i]->m_Fade.m_fValue, inside ? 1.0f : 0.0f) << i;
    EXPECT_EQ((m_Children[i]->m_u8Flags & CKInterfaceWidget::kFlagShown) != 0, inside) << i;
  }
}

// The scroll target centres the window on the base offset (negated along axis 0); each child
// stands one spacing further on; without animation the value jumps to the target.
TEST_F(ScrollingMenuTest, LayoutPlacesTheChildrenFromTheScrollPosition) {
  for (std::uint32_t axis : {0u, 1u}) {
    SCOPED_TRACE(axis);
    MakeMenu(5, 3);
    m_Menu.m_u32Axis = axis;
    m_Menu.m_fBaseOffset = 0.5f;
    m_Menu.ResetState(false);
    m_Menu.SetWindow(2);
    const float target = (1.0f + 2.0f) * 0.1f + 0.5f;
    EXPECT_FLOAT_EQ(m_Menu.m_Scroll.m_fTarget, axis == 0 ? -target : target);
    EXPECT_NE(m_Menu.m_Scroll.m_fValue, m_Menu.m_Scroll.m_fTarget) << "animated";
    m_Menu.Layout(false, true);
    for (std::uint32_t i = 0; i < 5; ++i) {
      const float along = axis == 0 ? -target + 0.1f * static_cast<float>(i) : target - 0.1f * static_cast<float>(i);
      EXPECT_FLOAT_EQ(m_Children[i]->m_afOffset[axis == 0 ? 0 : 1], along) << i;
      EXPECT_EQ(m_Children[i]->m_afOffset[axis == 0 ? 1 : 0], 0.0f) << i;
    }
    // Animated, the scroll arrives at its rate: 0.2 away at 0.8 a second is two frames.
    m_Menu.SetWindow(0);
    m_Menu.Update(&m_Frame);
    EXPECT_NE(m_Menu.m_Scroll.m_fValue, m_Menu.m_Scroll.m_fTarget);
    m_Menu.Update(&m_Frame);
    EXPECT_FLOAT_EQ(m_Menu.m_Scroll.m_fValue, m_Menu.m_Scroll.m_fTarget);
  }
}

// No children: no window, no highlight, no arrows, and the focus passes straight through.
TEST_F(ScrollingMenuTest, AnEmptyMenuHasNoWindowNoHighlightAndLetsTheFocusThrough) {
  MakeMenu(0, 3);
  MakeScreen();
  EXPECT_EQ(Window(), "0..-1");
  EXPECT_FALSE(m_Menu.IsArrowActive(0));
  EXPECT_FALSE(m_Menu.IsArrowActive(1));
  Press(kDown);
  Frames(4);
  EXPECT_EQ(m_Menu.m_i32Highlight, -1);
  EXPECT_EQ(Focus(), "menu");
  Press(kDown);
  Frames(4);
  EXPECT_EQ(Focus(), "below");
}

// Disabling moves each arrow's look as a button's state moves and reaches every child.
TEST_F(ScrollingMenuTest, DisablingMovesTheArrowLooksAndTheChildren) {
  MakeMenu(4, 2);
  MakeScreen();
  Press(kDown);
  Press(kDown);
  Press(kDown);  // child 0, child 1, arrow 1
  ASSERT_EQ(Focus(), "arrow 1");
  m_Menu.SetDisabled(true);
  EXPECT_EQ(m_Menu.m_au8ArrowLook[1], CKInterfaceWidget::kStateFocusedDisabled);
  EXPECT_EQ(m_Menu.m_au8ArrowLook[0], CKInterfaceWidget::kStateIdleDisabled);
  for (const auto& child : m_Children) EXPECT_TRUE(child->IsDisabled());
  // A disabled press shows look 3 and does not scroll.
  m_Menu.Request(CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Menu.m_au8ArrowLook[1], CKInterfaceWidget::kStateFocusedDisabled);
  EXPECT_EQ(Window(), "0..1");
  m_Menu.SetDisabled(false);
  EXPECT_EQ(m_Menu.m_au8ArrowLook[1], CKInterfaceWidget::kStateFocused);
  EXPECT_EQ(m_Menu.m_au8ArrowLook[0], CKInterfaceWidget::kStateIdle);
}

// Pointer picking: an active arrow's rectangle (its first part, its look's size) or a shown
// child's; a hidden arrow and a faded-out child are not hit.
TEST_F(ScrollingMenuTest, PointerPickingHitsTheActiveArrowsAndTheShownChildren) {
  MakeMenu(4, 2);
  m_Menu.ResetState(false);
  m_Menu.SetOffset(0.5f, 0.5f);
  EXPECT_FLOAT_EQ(m_ArrowParts[1][0].m_afPosition[1], 0.3f) << "arrow 1 below the offset";
  EXPECT_FLOAT_EQ(m_ArrowParts[0][0].m_afPosition[1], 0.7f);
  EXPECT_TRUE(m_Menu.HitTest(0.52f, 0.31f)) << "arrow 1, 0.05 wide";
  EXPECT_FALSE(m_Menu.HitTest(0.56f, 0.31f));
  EXPECT_FALSE(m_Menu.HitTest(0.5f, 0.7f)) << "arrow 0 is not shown at the start";
  m_Menu.SetWindow(1);
  EXPECT_TRUE(m_Menu.HitTest(0.5f, 0.7f));
}

// The record: parts, axis, offsets, the five arrow looks in order, the children (entries that
// are no widgets dropped after loading), rates, spacing and window size; a cut record fails.
TEST(ScrollingMenuRecord, LoadsItsLooksInOrderAndDropsChildrenThatAreNoWidgets) {
  playcore_test::ListRefs refs;
  CBillboard2d part;
  CKInterfaceButton first, second;
  CBillboard2d notAWidget;
  kwn::KwnBytes out;
  out.U8(0).F32(0.2f).U8(255).U8(255).U8(2).U8(0).NullRef().NullRef();  // the widget base
  out.Ref(refs.Name(&part)).NullRef().NullRef().NullRef();               // arrow parts
  out.U32(0).F32(0.25f).F32(0.3f).F32(-0.3f).F32(6.0f);
  for (std::uint32_t look = 0; look < 5; ++look) {
    for (int k = 0; k < 4; ++k) out.F32(static_cast<float>(look) + 0.5f);
    out.U8(1).U8(2).U32(0xFF000000u | look).U32(look);
    out.ShortString("").ShortString("");
    out.NullRef();
  }
  out.NullRef().F32(0.4f);
  out.U32(3).Ref(refs.Name(&first)).Ref(refs.Name(&notAWidget)).Ref(refs.Name(&second));
  out.F32(5.0f).F32(1.5f).F32(0.12f).U32(4);
  const kwn::Bytes bytes = out.Take();
  {
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(bytes, &refs));
    CKInterfaceScrollingMenu menu;
    ASSERT_EQ(menu.Load(&stream.m_Stream, 0), 1);
    EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);
    ASSERT_EQ(menu.AfterLoad(0), 1);
    EXPECT_EQ(menu.m_apArrowParts[0][0], &part);
    EXPECT_EQ(menu.m_u32Axis, 0u);
    EXPECT_FLOAT_EQ(menu.m_afArrowOffsets[1], -0.3f);
    for (std::uint32_t look = 0; look < 5; ++look)
      EXPECT_EQ(menu.m_aArrowLooks[look].m_au32Colours[0], 0xFF000000u | look) << "looks in the order 0 to 4";
    EXPECT_FLOAT_EQ(menu.m_fTransitionDelay, 0.4f);
    ASSERT_EQ(menu.GetChildCount(), 2u);
    EXPECT_EQ(menu.GetChild(0), &first);
    EXPECT_EQ(menu.GetChild(1), &second);
    EXPECT_FLOAT_EQ(menu.m_Scroll.m_fRate, 1.5f);
    EXPECT_FLOAT_EQ(menu.m_fSpacing, 0.12f);
    EXPECT_EQ(menu.m_u32VisibleCount, 4u);
    EXPECT_EQ(menu.m_i32Highlight, -1);
  }
  for (std::size_t cut : {bytes.size() - 1, bytes.size() / 2, std::size_t{9}}) {
    playcore_test::ByteStream stream;
    ASSERT_TRUE(stream.Open(kwn::Bytes(bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(cut)), &refs));
    CKInterfaceScrollingMenu menu;
    EXPECT_EQ(menu.Load(&stream.m_Stream, 0), 0) << "cut at " << cut;
  }
}

}  // namespace
