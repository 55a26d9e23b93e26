/*
 * Drives the real launcher dialog with injected pointer moves, keys and close requests, and checks
 * its layout, button states, result and rendered pictures. Each test builds a dialog and passes a
 * scenario to RunScenario, which runs it inside the modal loop. The control positions depend on
 * the pictures in the language folder, so most tests write that folder before the dialog opens.
 * Pointer tests follow the state of a button together with the mouse capture, since the two change
 * together.
 */
#include "launcher/launcher_dlg.h"

#include <gtest/gtest.h>

#include "launcher/resources.h"
#include "launcher/rollover_image.h"
#include "tests/launcher/launcher_fixture.h"
#include "tests/support/golden.h"

namespace {

using gui::PointerEvent;
using launcher_test::LauncherTest;
using launcher_test::RunScenario;
using launcher_test::Wide;
using State = CRolloverImage::State;

// Client points inside the buttons once they are moved and sized by their pictures.
constexpr int kPlayX = 276, kPlayY = 405;   // play: 196, 387, 160 x 36
// The centre of the close button: 340 + 16 and 0 + 16. The play point is found the same way, 196 +
// 80 and 387 + 18.
constexpr int kCloseX = 356, kCloseY = 16;  // close: 340, 0, 32 x 32
// A point over neither button: left of the close button's 340 and above the play button's 387.
constexpr int kEmptyX = 180, kEmptyY = 60;

class LauncherDialogTest : public LauncherTest {
 protected:
  void SetUp() override {
    // The base set-up comes first because it creates the folder and installs the hooks. If InitGui
    // fails, the fatal assertion keeps the test body from running.
    LauncherTest::SetUp();
    ASSERT_TRUE(gui::InitGui());
  }
  void Move(gui::HWND w, int x, int y) { gui::InjectPointerForTest(w, PointerEvent::Move, x, y); }
  void Press(gui::HWND w, int x, int y) { gui::InjectPointerForTest(w, PointerEvent::Press, x, y); }
  void Release(gui::HWND w, int x, int y) { gui::InjectPointerForTest(w, PointerEvent::Release, x, y); }
  void Click(gui::HWND w, int x, int y) {
    // The move comes first, so a button under the point is already lit and holds the capture when
    // the press arrives.
    Move(w, x, y);
    Press(w, x, y);
    Release(w, x, y);
  }
};

// Turns a control's rectangle into dialog coordinates by subtracting the dialog's top left corner.
// With the dialog at 100, 100, a control at 296, 487 comes out at 196, 387. This equals client
// coordinates only while the client area starts at the window's corner.
gui::RECT ClientRectOf(gui::HWND dialog, gui::HWND control) {
  gui::RECT window, rect;
  gui::GetWindowRect(dialog, &window);
  gui::GetWindowRect(control, &rect);
  return {rect.left - window.left, rect.top - window.top, rect.right - window.left, rect.bottom - window.top};
}

TEST_F(LauncherDialogTest, TheUsersLanguageFolderElseNine) {
  launcher_test::WriteLanguageFolder(m_folder, 9);
  // Both folders exist, so choosing 12 shows that the locale decides and not the lack of a folder.
  launcher_test::WriteLanguageFolder(m_folder, 12);
  SetLanguage("fr_FR.UTF-8");
  CKGame_LauncherDlg french(&kLauncherResources);
  RunScenario(french, [&](gui::HWND window) {
    EXPECT_EQ(french.GetLanguageFolder(), Wide((m_folder / "Lang/12/").string()));
    // The command page of that folder shows in the frame's place: the dialog never cancels.
    EXPECT_EQ(gui::HtmlViewPageForTest(french.Browser().ControlWindow()),
              "file://" + (m_folder / "Lang/12/Commands.html").string());
    // The browser's window answers to the frame's control id, so a lookup by that id finds the
    // browser.
    EXPECT_EQ(french.GetDlgItem(kIdcBrowserFrame), french.Browser().GetSafeHwnd());
    EXPECT_STREQ(gui::GetWindowTextUtf8(window), "Velmora Demo");
    gui::RECT client;
    gui::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 372);
    EXPECT_EQ(client.bottom, 428);
    const gui::RECT title = ClientRectOf(window, french.GetDlgItem(kIdcTitle));
    EXPECT_EQ(title.left, 0);
    EXPECT_EQ(title.top, 0);
    EXPECT_EQ(title.right, 220);
    const gui::RECT play = ClientRectOf(window, french.GetDlgItem(kIdcPlay));
    EXPECT_EQ(play.left, 196);
    EXPECT_EQ(play.top, 387);
    EXPECT_EQ(play.right - play.left, 160);
    // 340 + 32 is 372, so the close button ends flush with the client's right edge.
    const gui::RECT close = ClientRectOf(window, french.GetDlgItem(kIdcClose));
    EXPECT_EQ(close.left, 340);
    EXPECT_EQ(close.right - close.left, 32);
  });

  // The locale is still French; only the missing folder makes the dialog fall back to 9.
  std::filesystem::remove_all(m_folder / "Lang/12");
  CKGame_LauncherDlg fallback(&kLauncherResources);
  RunScenario(fallback, [&](gui::HWND) {
    EXPECT_EQ(fallback.GetLanguageFolder(), Wide((m_folder / "Lang/9/").string()));
  });
}

TEST_F(LauncherDialogTest, WithoutLanguageFoldersThePicturesAreAbsentButPlayStillWorks) {
  CKGame_LauncherDlg dialog(&kLauncherResources);
  const int result = RunScenario(dialog, [&](gui::HWND window) {
    const gui::HWND title = dialog.GetDlgItem(kIdcTitle);
    EXPECT_EQ(gui::SendMessage(title, gui::STM_GETIMAGE, gui::IMAGE_BITMAP, 0), 0);
    const gui::RECT play = ClientRectOf(window, dialog.GetDlgItem(kIdcPlay));
    EXPECT_EQ(play.left, 196);
    EXPECT_EQ(play.right - play.left, 23);  // the template's 15 x 13 dialog units
    // Without a picture the button keeps its template width and ends at 196 + 23 = 219. The usual
    // play point at x 276 would miss it, so the click goes to 200, 390.
    Click(window, 200, 390);
  });
  EXPECT_EQ(result, gui::IDOK);
}

TEST_F(LauncherDialogTest, ReleasingOnAButtonEndsTheDialog) {
  launcher_test::WriteLanguageFolder(m_folder, 9);
  struct Case {
    int x, y, result;
  };
  for (const Case& c : {Case{kPlayX, kPlayY, gui::IDOK}, Case{kCloseX, kCloseY, gui::IDCANCEL}}) {
    CKGame_LauncherDlg dialog(&kLauncherResources);
    EXPECT_EQ(RunScenario(dialog, [&](gui::HWND window) { Click(window, c.x, c.y); }), c.result);
    // The dialog must not leave the mouse captured after it has ended.
    EXPECT_EQ(gui::GetCapture(), nullptr);
  }
  // Escape, Enter and the window manager's close.
  for (const auto& [key, result] : {std::pair{gui::VK_ESCAPE, gui::IDCANCEL}, std::pair{gui::VK_RETURN, gui::IDOK}}) {
    CKGame_LauncherDlg dialog(&kLauncherResources);
    EXPECT_EQ(RunScenario(dialog, [&](gui::HWND window) { gui::InjectKeyForTest(window, key); }), result);
  }
  CKGame_LauncherDlg dialog(&kLauncherResources);
  EXPECT_EQ(RunScenario(dialog, [&](gui::HWND window) { gui::InjectCloseForTest(window); }), gui::IDCANCEL);
}

TEST_F(LauncherDialogTest, PressingMovingOutAndBackInGivesNoClick) {
  launcher_test::WriteLanguageFolder(m_folder, 9);
  CKGame_LauncherDlg dialog(&kLauncherResources);
  const int result = RunScenario(dialog, [&](gui::HWND window) {
    Move(window, kPlayX, kPlayY);
    Press(window, kPlayX, kPlayY);
    EXPECT_EQ(dialog.PlayButton()->GetState(), State::kPressed);
    // Leaving while pressed drops both the press and the capture. On the way back the button is
    // only lit, so the release that follows is not a click.
    Move(window, kEmptyX, kEmptyY);
    EXPECT_EQ(dialog.PlayButton()->GetState(), State::kOut);
    EXPECT_EQ(gui::GetCapture(), nullptr);
    Move(window, kPlayX, kPlayY);
    EXPECT_EQ(dialog.PlayButton()->GetState(), State::kOver);
    Release(window, kPlayX, kPlayY);
    EXPECT_FALSE(gui::DialogEndedForTest(window));
    // Pressed and released outside: no click, the out picture.
    Press(window, kPlayX, kPlayY);
    // The release is sent straight to the empty point with no move between, so the button has to
    // notice from the release itself that the pointer has gone.
    Release(window, kEmptyX, kEmptyY);
    EXPECT_EQ(dialog.PlayButton()->GetState(), State::kOut);
  });
  // 99 comes from RunScenario when the dialog is still open at the end, which proves that neither
  // release ended it.
  EXPECT_EQ(result, 99);
}

TEST_F(LauncherDialogTest, MovingFromOneButtonOntoTheOtherPassesTheCapture) {
  launcher_test::WriteLanguageFolder(m_folder, 9);
  CKGame_LauncherDlg dialog(&kLauncherResources);
  RunScenario(dialog, [&](gui::HWND window) {
    Move(window, kPlayX, kPlayY);
    // The capture belongs to the dialog window, not to a button, so it looks the same whichever
    // button is lit. The button states tell the two apart.
    EXPECT_EQ(gui::GetCapture(), window);
    // Over the close button in one move: the play button lets the capture go, the close button takes it.
    Move(window, kCloseX, kCloseY);
    EXPECT_EQ(dialog.PlayButton()->GetState(), State::kOut);
    EXPECT_EQ(dialog.CloseButton()->GetState(), State::kOver);
    EXPECT_EQ(gui::GetCapture(), window);
    // Leaving the window while lit reports where the pointer went: the button goes out.
    gui::InjectPointerForTest(window, PointerEvent::Leave, 400, -3);
    EXPECT_EQ(dialog.CloseButton()->GetState(), State::kOut);
    EXPECT_EQ(gui::GetCapture(), nullptr);
  });
}

TEST_F(LauncherDialogTest, GoldenPictures) {
  launcher_test::WriteLanguageFolder(m_folder, 9);
  CKGame_LauncherDlg dialog(&kLauncherResources);
  RunScenario(dialog, [&](gui::HWND window) {
    gui::RunPendingForTest();  // the page laid out at the view's final width
    int w = 0, h = 0;
    auto pixels = gui::RenderWindowForTest(window, &w, &h);
    EXPECT_TRUE(playcore_test::MatchesGolden("launcher_out", pixels, w, h));
    // The command page's link, found by the hand cursor over it, lights up under the pointer.
    const gui::HWND view = dialog.Browser().ControlWindow();
    bool overLink = false;
    // Tries points 6 apart across and 3 apart down, and both loops stop at the first hit. The
    // pointer thus stays on the link for the next picture.
    for (int y = 0; y < 291 && !overLink; y += 3)
      for (int x = 0; x < 300 && !overLink; x += 6) {
        gui::InjectViewPointerForTest(view, PointerEvent::Move, x, y);
        overLink = gui::HtmlViewHandCursorForTest(view);
      }
    // A fatal failure leaves only the scenario; RunScenario still closes the dialog.
    ASSERT_TRUE(overLink);
    pixels = gui::RenderWindowForTest(window, &w, &h);
    EXPECT_TRUE(playcore_test::MatchesGolden("launcher_link_hovered", pixels, w, h));
    // Takes the pointer off the link, so the following pictures differ only by the play button.
    gui::InjectViewPointerForTest(view, PointerEvent::Leave, 0, 0);
    Move(window, kPlayX, kPlayY);
    pixels = gui::RenderWindowForTest(window, &w, &h);
    EXPECT_TRUE(playcore_test::MatchesGolden("launcher_play_over", pixels, w, h));
    Press(window, kPlayX, kPlayY);
    pixels = gui::RenderWindowForTest(window, &w, &h);
    EXPECT_TRUE(playcore_test::MatchesGolden("launcher_play_pressed", pixels, w, h));
    // Puts the play button out before the window is minimised.
    Move(window, kEmptyX, kEmptyY);
    // Minimised: the icon centred at ((372 - 32 + 1) / 2, (428 - 32 + 1) / 2) = (170, 198).
    gui::SetIconicForTest(window, true);
    pixels = gui::RenderWindowForTest(window, &w, &h);
    EXPECT_TRUE(playcore_test::MatchesGolden("launcher_minimised", pixels, w, h));
    // Fatal because w is the row length in the indices below; a wrong width would read other
    // pixels.
    ASSERT_EQ(w, 372);
    // The pixels lie row by row, at y * w + x. The 32 x 32 icon covers 170 to 201 across and 198
    // to 229 down, so 201, 229 is its last corner and 202, 230 is already background.
    EXPECT_EQ(pixels[static_cast<std::size_t>(198) * w + 170], 0xC8A04Au);  // the icon's frame corner
    EXPECT_EQ(pixels[static_cast<std::size_t>(197) * w + 170], 0xF0F0F0u);  // the erased background
    EXPECT_EQ(pixels[static_cast<std::size_t>(229) * w + 201], 0xC8A04Au);
    EXPECT_EQ(pixels[static_cast<std::size_t>(230) * w + 202], 0xF0F0F0u);
    gui::SetIconicForTest(window, false);
    EXPECT_EQ(gui::SendMessage(window, gui::WM_QUERYDRAGICON, 0, 0) != 0, true);
  });
}

}  // namespace
