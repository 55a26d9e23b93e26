/*
 * Drives the gui layer through real dialogs built from one static template and checks pictures,
 * unit mapping, mouse and key input, close requests and message boxes. RunScenario installs a hook
 * that runs a test's body while the modal loop is active, then waits for the loop's result.
 * RecordingDialog keeps the mouse messages its window procedure receives, so a test can check them
 * after the loop has ended. Bitmaps are built in memory and reach the layer either as a resource
 * of kModule or as a file in a temporary folder.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <vector>

#include "platform/gui/dialog.h"
#include "platform/gui/gui.h"
#include "platform/gui/test_hooks.h"
#include "tests/support/temp_folder.h"

namespace {

using gui::HWND;

// A 24-bit bottom-up picture of one colour.
std::vector<std::uint8_t> SolidBmp(int width, int height, std::uint32_t colour) {
  // BMP rows are padded to a multiple of four bytes: 30 pixels take 90 bytes and become 92, while
  // 100 pixels take 300 and need no padding.
  const std::uint32_t row = (static_cast<std::uint32_t>(width) * 3 + 3) & ~3u;
  std::vector<std::uint8_t> out(54 + row * height, 0);
  // Stores the value lowest byte first, as the BMP headers require, whatever the host's byte
  // order. Working on single bytes also allows unaligned offsets such as 2.
  auto put32 = [&](std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out[at + i] = static_cast<std::uint8_t>(v >> (8 * i));
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<std::uint32_t>(out.size()));
  // The pixels start after the 14-byte file header and the 40-byte info header. Header fields not
  // set here stay 0, which for the compression field means plain RGB.
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<std::uint32_t>(width));
  put32(22, static_cast<std::uint32_t>(height));
  // One plane and 24 bits per pixel. Both fields are 16 bits wide and their high bytes are already
  // 0.
  out[26] = 1;
  out[28] = 24;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* p = out.data() + 54 + y * row + x * 3;
      // BMP stores blue, green, red, so 0x204060 becomes the bytes 60 40 20.
      p[0] = static_cast<std::uint8_t>(colour);
      p[1] = static_cast<std::uint8_t>(colour >> 8);
      p[2] = static_cast<std::uint8_t>(colour >> 16);
    }
  return out;
}

// The static vector is built on the first call, which happens while kEntries is initialised. It
// must stay alive and unchanged, because kEntries holds a raw pointer into it for the whole run.
const std::vector<std::uint8_t>& Background() {
  static const std::vector<std::uint8_t> bytes = SolidBmp(100, 60, 0x204060);
  return bytes;
}
const gui::ResourceEntry kEntries[] = {{7, gui::IMAGE_BITMAP, Background().data(), Background().size()}};
const gui::ResourceModule kModule = {kEntries, 1};

// Template: 40 x 20 dialog units (60 x 33 pixels) with a background resource picture
// (100 x 60, larger than the template) and an empty picture control.
const gui::ControlTemplate kControls[] = {
    {-1, gui::WS_CHILD | gui::WS_VISIBLE | gui::SS_BITMAP | gui::SS_REALSIZEIMAGE, 0, 0, 40, 20, 7},
    {10, gui::WS_CHILD | gui::WS_VISIBLE | gui::SS_BITMAP, 5, 5, 7, 9, 0},
};
// The last number is the length of kControls and has to change together with that array.
const gui::DialogTemplate kTemplate = {gui::WS_POPUP, 0, 0, 0, 40, 20, kControls, 2};

struct Message {
  gui::UINT message;
  long x, y;
};

// Points at the shared kTemplate and kModule and adds nothing to the dialog's behaviour except the
// record of three mouse messages.
class RecordingDialog : public gui::Dialog {
 public:
  RecordingDialog() : gui::Dialog(&kTemplate, &kModule) {}
  // The message is recorded first and then handed on, so the base class still handles it as usual.
  // Coordinates are unpacked as signed values, which keeps points left of or above the window
  // negative.
  gui::LRESULT WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) override {
    if (message == gui::WM_MOUSEMOVE || message == gui::WM_LBUTTONDOWN || message == gui::WM_LBUTTONUP)
      messages.push_back({message, gui::GetXLParam(lparam), gui::GetYLParam(lparam)});
    return gui::Dialog::WindowProc(message, wparam, lparam);
  }
  std::vector<Message> messages;
};

// Runs the dialog with the scenario inside its modal loop; a scenario that does not end
// the dialog ends it with 99.
int RunScenario(gui::Dialog& dialog, const std::function<void(HWND)>& scenario) {
  // The hook holds references to the dialog and the scenario, so it is removed once DoModal
  // returns and before they can go out of scope.
  gui::SetModalHookForTest([&](HWND window) {
    scenario(window);
    // A scenario that ended the dialog keeps its own result. Without the fallback, one that did
    // not would leave the modal loop running for ever.
    if (!gui::DialogEndedForTest(window)) dialog.EndDialog(99);
  });
  const int result = dialog.DoModal();
  gui::SetModalHookForTest(nullptr);
  return result;
}

class GuiTest : public ::testing::Test {
 protected:
  // A fatal failure in SetUp makes GoogleTest skip the test body, so no dialog is created without
  // a display.
  void SetUp() override { ASSERT_TRUE(gui::InitGui()) << "these tests need a display (tests/launcher/with_xvfb.sh)"; }
};

TEST_F(GuiTest, DialogUnitsMapEachEdgeRounded) {
  struct Case {
    gui::RECT units, pixels;
  };
  // Horizontal units scale by 1.5 and vertical ones by 1.625: 137 gives 205.5 and becomes 206,
  // while 263 gives 427.375 and becomes 427. Edges are rounded, not sizes: the one-unit width from
  // 1 to 2 gives edges 2 and 3, so 1 pixel, where rounding 1.5 itself would give 2.
  const Case cases[] = {
      {{0, 0, 248, 263}, {0, 0, 372, 427}},
      {{122, 241, 137, 254}, {183, 392, 206, 413}},  // 391.625 and 412.75 round up
      {{1, 1, 2, 2}, {2, 2, 3, 3}},                  // 1.5 rounds away from zero, 1.625 up
  };
  for (const Case& c : cases) {
    const gui::RECT r = gui::MapDialogRect(c.units);
    EXPECT_EQ(r.left, c.pixels.left);
    EXPECT_EQ(r.top, c.pixels.top);
    EXPECT_EQ(r.right, c.pixels.right);
    EXPECT_EQ(r.bottom, c.pixels.bottom);
  }
}

TEST_F(GuiTest, BitmapControlsTakeTheirPicturesSizeAndTheClientHoldsThem) {
  RecordingDialog dialog;
  RunScenario(dialog, [&](HWND window) {
    gui::RECT client;
    gui::GetClientRect(window, &client);
    EXPECT_EQ(client.right, 100);  // the 100 x 60 background, not the template's 60 x 33
    EXPECT_EQ(client.bottom, 60);
    HWND empty = dialog.GetDlgItem(10);
    gui::RECT before;
    gui::GetWindowRect(empty, &before);
    EXPECT_EQ(before.right - before.left, 10);  // edges 5..12 x 5..14 dialog units: 8..18 x 8..23 pixels
    EXPECT_EQ(before.bottom - before.top, 15);

    const auto bytes = SolidBmp(30, 20, 0xFF0000);
    const auto folder = playcore_test::UniqueTempFolder("gui");
    // The temporary stream is destroyed at the end of this statement, so the file is flushed and
    // closed before LoadImage opens it.
    std::ofstream((folder / "red.bmp").string(), std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    const std::string path = (folder / "red.bmp").string();
    // Turns each char into one UTF-16 unit, which is correct only while the path is plain ASCII.
    const std::u16string widePath(path.begin(), path.end());
    gui::HBITMAP red = gui::LoadImage(nullptr, widePath.c_str(), gui::IMAGE_BITMAP, 0, 0, gui::LR_LOADFROMFILE);
    // A fatal failure inside the lambda leaves just the lambda. RunScenario then ends the dialog
    // with 99 and the test can finish.
    ASSERT_NE(red, nullptr);
    // Setting a picture answers the previous one, which is 0 here because control 10 was declared
    // without a picture.
    EXPECT_EQ(gui::SendMessage(empty, gui::STM_SETIMAGE, gui::IMAGE_BITMAP, reinterpret_cast<gui::LPARAM>(red)), 0);
    EXPECT_EQ(gui::SendMessage(empty, gui::STM_GETIMAGE, gui::IMAGE_BITMAP, 0), reinterpret_cast<gui::LPARAM>(red));
    // SWP_NOSIZE makes the two zeros for width and height irrelevant, so the 30 x 20 size checked
    // below comes from the picture.
    gui::SetWindowPos(empty, nullptr, 50, 30, 0, 0, gui::SWP_NOSIZE | gui::SWP_NOZORDER);
    gui::RECT after, origin;
    gui::GetWindowRect(empty, &after);
    // Positions are taken relative to the dialog's own rectangle, so the place of the dialog on
    // the screen does not matter.
    gui::GetWindowRect(window, &origin);
    EXPECT_EQ(after.left - origin.left, 50);
    EXPECT_EQ(after.top - origin.top, 30);
    EXPECT_EQ(after.right - after.left, 30);
    EXPECT_EQ(after.bottom - after.top, 20);

    // The control keeps its own copy: deleting the bitmap leaves the picture drawn.
    gui::DeleteObject(red);
    int w = 0, h = 0;
    const auto pixels = gui::RenderWindowForTest(window, &w, &h);
    ASSERT_EQ(w, 100);
    // Pixels are indexed as y * w + x. The point (60, 35) lies inside the moved control, which
    // covers 50..80 x 30..50, and (5, 5) lies outside it and shows the background.
    EXPECT_EQ(pixels[static_cast<std::size_t>(35) * w + 60], 0xFF0000u);
    EXPECT_EQ(pixels[static_cast<std::size_t>(5) * w + 5], 0x204060u);
    std::filesystem::remove_all(folder);
  });
}

TEST_F(GuiTest, MissingAndBrokenPicturesAreNull) {
  const auto folder = playcore_test::UniqueTempFolder("gui");
  // The content starts with the right two-byte signature, so the loader has to reject it for what
  // follows.
  std::ofstream((folder / "broken.bmp").string(), std::ios::binary) << "BM not a picture";
  for (const char* name : {"missing.bmp", "broken.bmp"}) {
    const std::string path = (folder / name).string();
    const std::u16string widePath(path.begin(), path.end());
    EXPECT_EQ(gui::LoadImage(nullptr, widePath.c_str(), gui::IMAGE_BITMAP, 0, 0, gui::LR_LOADFROMFILE), nullptr);
  }
  // 0xD800 is the first half of a surrogate pair, but 'x' follows instead of a second half, so the
  // name is not valid UTF-16.
  const char16_t loneSurrogate[] = {u'/', 0xD800, u'x', 0};
  EXPECT_EQ(gui::LoadImage(nullptr, loneSurrogate, gui::IMAGE_BITMAP, 0, 0, gui::LR_LOADFROMFILE), nullptr);
  // kModule holds a single entry with id 7, so id 8 cannot be found.
  EXPECT_EQ(gui::LoadImage(&kModule, gui::MakeIntResource(8), gui::IMAGE_BITMAP, 0, 0, 0), nullptr);
  gui::HBITMAP resource = gui::LoadImage(&kModule, gui::MakeIntResource(7), gui::IMAGE_BITMAP, 0, 0, 0);
  ASSERT_NE(resource, nullptr);
  int w = 0, h = 0;
  gui::GetBitmapSize(resource, &w, &h);
  EXPECT_EQ(w, 100);
  EXPECT_EQ(h, 60);
  gui::DeleteObject(resource);
  std::filesystem::remove_all(folder);
}

TEST_F(GuiTest, PointerEventsArriveAsMouseMessagesWithClientPoints) {
  RecordingDialog dialog;
  RunScenario(dialog, [&](HWND window) {
    gui::InjectPointerForTest(window, gui::PointerEvent::Move, 12, 34);  // over a static control
    // The background picture covers the whole client area, so these events reach the dialog even
    // though a control lies under the pointer.
    gui::InjectPointerForTest(window, gui::PointerEvent::Press, 13, 35);
    gui::InjectPointerForTest(window, gui::PointerEvent::Release, 14, 36);
    // A leave is reported only while the dialog holds the capture.
    gui::InjectPointerForTest(window, gui::PointerEvent::Leave, 200, 5);
    gui::SetCapture(window);
    EXPECT_EQ(gui::GetCapture(), window);
    EXPECT_TRUE(gui::HasPointerGrabForTest()) << "the virtual display allows a pointer grab";
    gui::InjectPointerForTest(window, gui::PointerEvent::Leave, -7, 5);
    gui::ReleaseCapture();
    EXPECT_EQ(gui::GetCapture(), nullptr);
    EXPECT_FALSE(gui::HasPointerGrabForTest());
  });
  // Five events were injected but four are expected, since the Leave before SetCapture is dropped
  // and the one during capture arrives as a mouse move. The assertion also guards the indexing
  // below.
  ASSERT_EQ(dialog.messages.size(), 4u);
  EXPECT_EQ(dialog.messages[0].message, gui::WM_MOUSEMOVE);
  EXPECT_EQ(dialog.messages[0].x, 12);
  EXPECT_EQ(dialog.messages[0].y, 34);
  EXPECT_EQ(dialog.messages[1].message, gui::WM_LBUTTONDOWN);
  EXPECT_EQ(dialog.messages[2].message, gui::WM_LBUTTONUP);
  EXPECT_EQ(dialog.messages[2].x, 14);
  EXPECT_EQ(dialog.messages[3].message, gui::WM_MOUSEMOVE);
  EXPECT_EQ(dialog.messages[3].x, -7);  // left of the window: a negative client point
}

TEST_F(GuiTest, StandardKeysAndTheWindowManagersCloseEndTheDialog) {
  struct Case {
    const char* name;
    std::function<void(HWND)> action;
    int result;
  };
  const Case cases[] = {
      {"Escape", [](HWND w) { gui::InjectKeyForTest(w, gui::VK_ESCAPE); }, gui::IDCANCEL},
      {"Enter", [](HWND w) { gui::InjectKeyForTest(w, gui::VK_RETURN); }, gui::IDOK},
      {"close", [](HWND w) { gui::InjectCloseForTest(w); }, gui::IDCANCEL},
  };
  for (const Case& c : cases) {
    // A new dialog for each case, so no ended state carries over. If an action failed to end the
    // dialog, the result would be 99 and match none of the cases.
    RecordingDialog dialog;
    EXPECT_EQ(RunScenario(dialog, c.action), c.result) << c.name;
    EXPECT_EQ(dialog.GetSafeHwnd(), nullptr) << c.name;
  }
}

TEST_F(GuiTest, MessageBoxesGoToTheTestHook) {
  std::u16string text, caption;
  gui::UINT flags = 0;
  // What the hook returns becomes the result of MessageBox. The hook writes to local variables by
  // reference, so it is removed right after the call.
  gui::SetMessageBoxHookForTest([&](const char16_t* t, const char16_t* c, gui::UINT f) {
    text = t;
    caption = c;
    flags = f;
    return gui::IDOK;
  });
  EXPECT_EQ(gui::MessageBox(nullptr, u"body \u00e9", u"title", gui::MB_ICONERROR), gui::IDOK);
  gui::SetMessageBoxHookForTest(nullptr);
  EXPECT_EQ(text, u"body \u00e9");
  EXPECT_EQ(caption, u"title");
  EXPECT_EQ(flags, gui::MB_ICONERROR);
}

}  // namespace
