/*
 * Drives a CRolloverImage over a picture control in a dialog and checks state, click result,
 * picture and mouse capture after a single mouse event. The first test writes three bitmaps of
 * different width and walks a table: for each row a fresh button is led to the starting state,
 * gets one event, and is compared with the row. The second test passes a base name with no files
 * behind it and expects a click to work while the control has no image.
 */
#include "launcher/rollover_image.h"

#include <gtest/gtest.h>

#include <memory>

#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::LauncherTest;
using launcher_test::Wide;
using State = CRolloverImage::State;

// One picture control; the three pictures differ in size so that the control's size tells
// which one it shows.
const gui::ControlTemplate kControls[] = {{50, gui::WS_CHILD | gui::WS_VISIBLE | gui::SS_BITMAP, 20, 20, 8, 8, 0}};
const gui::DialogTemplate kTemplate = {gui::WS_POPUP, 0, 0, 0, 100, 60, kControls, 1};

launcher_art::Picture Solid(int side, std::uint32_t colour) {
  launcher_art::Picture p;
  p.width = p.height = side;
  p.pixels.assign(static_cast<std::size_t>(side) * side, colour);
  return p;
}

enum class Event { Move, Down, Up };
// The values are the picture widths in pixels, so a row's expected picture compares directly with
// the control's width: 12 means that B_OVER.bmp is showing.
enum class Shown { Out = 10, Over = 12, Pressed = 14 };

struct Row {
  State from;
  Event event;
  bool inside;
  State to;
  bool click;
  Shown shown;
  bool captured;
};

TEST_F(LauncherTest, RolloverButtonsFollowTheirStateTable) {
  ASSERT_TRUE(gui::InitGui());
  launcher_test::WriteBytes(m_folder / "B_OUT.bmp", launcher_art::EncodeBmp24(Solid(10, 0x0000FF)));
  launcher_test::WriteBytes(m_folder / "B_OVER.bmp", launcher_art::EncodeBmp24(Solid(12, 0x00FF00)));
  launcher_test::WriteBytes(m_folder / "B_PRESSED.bmp", launcher_art::EncodeBmp24(Solid(14, 0xFF0000)));
  // The base carries no suffix: the button is given "B" and has to find B_OUT.bmp, B_OVER.bmp and
  // B_PRESSED.bmp from it.
  const std::u16string base = Wide((m_folder / "B").string());

  const Row rows[] = {
      {State::kOut, Event::Move, true, State::kOver, false, Shown::Over, true},
      {State::kOut, Event::Move, false, State::kOut, false, Shown::Out, false},
      {State::kOver, Event::Move, false, State::kOut, false, Shown::Out, false},
      {State::kPressed, Event::Move, false, State::kOut, false, Shown::Out, false},
      {State::kOver, Event::Move, true, State::kOver, false, Shown::Over, true},
      {State::kPressed, Event::Move, true, State::kPressed, false, Shown::Pressed, true},
      {State::kOut, Event::Down, true, State::kPressed, false, Shown::Pressed, false},
      {State::kOver, Event::Down, true, State::kPressed, false, Shown::Pressed, true},
      {State::kOut, Event::Down, false, State::kOut, false, Shown::Out, false},
      {State::kOver, Event::Down, false, State::kOver, false, Shown::Over, true},
      // A click keeps the pressed picture: the cursor is still over the button.
      {State::kPressed, Event::Up, true, State::kOver, true, Shown::Pressed, true},
      {State::kPressed, Event::Up, false, State::kOut, false, Shown::Out, true},
      {State::kOver, Event::Up, true, State::kOver, false, Shown::Over, true},
      {State::kOut, Event::Up, true, State::kOut, false, Shown::Out, false},
  };

  gui::Dialog dialog(&kTemplate, nullptr);
  launcher_test::RunScenario(dialog, [&](gui::HWND window) {
    const gui::HWND control = dialog.GetDlgItem(50);
    for (std::size_t i = 0; i < sizeof rows / sizeof rows[0]; ++i) {
      const Row& row = rows[i];
      // Capture outlives a row, so it is dropped first. Row 5 ends with the window capturing, and
      // row 6, a press from kOut without a move, expects no capture.
      gui::ReleaseCapture();
      auto button = std::make_unique<CRolloverImage>();
      button->CreateFromFiles(window, control, base);
      gui::RECT rect;
      gui::GetWindowRect(control, &rect);
      const gui::POINT inside{rect.left + 2, rect.top + 2};
      // 60 pixels right of the left edge lies beyond even the 14-pixel picture, so the point is
      // outside in each state.
      const gui::POINT outside{rect.left + 60, rect.top + 2};
      // A new button starts in kOut; a move inside leads to kOver and a press after it to
      // kPressed. Hence rows from kOver and kPressed begin with the capture taken, rows from kOut
      // without it.
      if (row.from != State::kOut) button->OnMouseMove(inside);
      if (row.from == State::kPressed) button->OnLButtonDown(inside);
      ASSERT_EQ(button->GetState(), row.from) << "row " << i;

      const gui::POINT point = row.inside ? inside : outside;
      bool click = false;
      switch (row.event) {
        case Event::Move: button->OnMouseMove(point); break;
        case Event::Down: button->OnLButtonDown(point); break;
        case Event::Up: click = button->OnLButtonUp(point); break;
      }
      EXPECT_EQ(button->GetState(), row.to) << "row " << i;
      EXPECT_EQ(click, row.click) << "row " << i;
      // The rectangle is read again because the control takes the size of the picture it shows.
      gui::GetWindowRect(control, &rect);
      EXPECT_EQ(rect.right - rect.left, static_cast<int>(row.shown)) << "row " << i;
      EXPECT_EQ(gui::GetCapture() == window, row.captured) << "row " << i;
    }
    gui::ReleaseCapture();
  });
}

TEST_F(LauncherTest, MissingPicturesLeaveTheControlAsItWasAndStillHitTest) {
  ASSERT_TRUE(gui::InitGui());
  gui::Dialog dialog(&kTemplate, nullptr);
  launcher_test::RunScenario(dialog, [&](gui::HWND window) {
    const gui::HWND control = dialog.GetDlgItem(50);
    CRolloverImage button;
    button.CreateFromFiles(window, control, Wide((m_folder / "Nothing").string()));
    EXPECT_EQ(gui::SendMessage(control, gui::STM_GETIMAGE, gui::IMAGE_BITMAP, 0), 0);
    gui::RECT rect;
    gui::GetWindowRect(control, &rect);
    EXPECT_EQ(rect.right - rect.left, 12);  // the template's 8 dialog units
    // One pixel in is inside the template's own size, which the control keeps when no picture
    // loads.
    const gui::POINT inside{rect.left + 1, rect.top + 1};
    button.OnMouseMove(inside);
    button.OnLButtonDown(inside);
    EXPECT_TRUE(button.OnLButtonUp(inside));
    EXPECT_EQ(gui::SendMessage(control, gui::STM_GETIMAGE, gui::IMAGE_BITMAP, 0), 0);
    gui::ReleaseCapture();
  });
}

}  // namespace
