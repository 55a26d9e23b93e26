/*
 * Runs a SimpleBrowser inside a test dialog and checks which notifications its parent gets, which
 * pages, pictures and style sheets load, and how deep a page may nest. RecordingParent turns each
 * WM_NOTIFY into a Seen record and lets a test choose the reply, which can cancel a navigation. A
 * typical test creates the browser over the dialog's frame control, empties the record, navigates
 * or clicks, and compares the codes with kLoadSequence or kRefused. Link clicks wait for
 * gui::RunPendingForTest, while Navigate sends its events before it returns. Drawn results are
 * judged by pixel colour.
 */
#include "launcher/simple_browser.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/png_image.h"
#include "platform/gui/dialog.h"
#include "platform/gui/html_view.h"
#include "platform/gui/test_hooks.h"
#include "platform/os/text.h"
#include "platform/os/thread.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::LauncherTest;
using launcher_test::RunScenario;
using Codes = std::vector<gui::UINT>;

// A null pointer or a failed conversion fails the test but lets it go on with what `out` holds. So
// the browser must give a non-null string even for fields an event does not use.
std::string Utf8(const char16_t* text) {
  std::string out;
  EXPECT_TRUE(text && os::Utf16ToUtf8(text, &out));
  return out;
}

// One WM_NOTIFY as the parent saw it, strings copied during the send.
struct Seen {
  gui::WPARAM wparam;
  gui::HWND from;
  std::uintptr_t id;
  gui::UINT code;
  std::string url, frame, headers, text;
  // Only the address is kept, not the bytes, so it serves for comparison with the pointer handed
  // in and must not be read after the send.
  const std::uint8_t* postData;
  std::uint32_t postDataSize;
  std::int32_t progress, progressMax;
};

const gui::ControlTemplate kFrameControl[] = {
    {SimpleBrowser::kBrowserId, gui::WS_CHILD | gui::WS_VISIBLE | gui::SS_BLACKFRAME, 10, 8, 200, 120, 0}};
const gui::DialogTemplate kHostTemplate{gui::WS_POPUP | gui::WS_VISIBLE, 0, 0, 0, 220, 140, kFrameControl, 1};
const gui::DialogTemplate kNoFrameTemplate{gui::WS_POPUP | gui::WS_VISIBLE, 0, 0, 0, 220, 140, nullptr, 0};

// A parent that records every notification and answers with `answer`.
class RecordingParent : public gui::Dialog {
 public:
  explicit RecordingParent(const gui::DialogTemplate* dialogTemplate = &kHostTemplate)
      : gui::Dialog(dialogTemplate, nullptr) {}
  gui::LRESULT WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) override {
    // Other messages go to Default. A WM_NOTIFY is cast to the browser's record without a look at
    // its sender, so a template used here must hold no other control that notifies.
    if (message != gui::WM_NOTIFY) return Default(message, wparam, lparam);
    const auto* record = reinterpret_cast<const SimpleBrowser::Notification*>(lparam);
    Seen seen{wparam, record->hdr.hwndFrom, record->hdr.idFrom, record->hdr.code, Utf8(record->url),
              Utf8(record->frame), Utf8(record->headers), Utf8(record->text), record->postData,
              record->postDataSize, record->progress, record->progressMax};
    // Recorded before the answer is computed, so a refused navigation is listed too. The returned
    // value goes back to the browser as the result of its send.
    m_seen.push_back(seen);
    return answer ? answer(seen) : 0;
  }
  // Hands over the codes seen since the last call and empties the record. Check the fields in
  // m_seen first: they are gone afterwards.
  Codes TakeCodes() {
    Codes codes;
    for (const auto& seen : m_seen) codes.push_back(seen.code);
    m_seen.clear();
    return codes;
  }
  std::function<gui::LRESULT(const Seen&)> answer;
  std::vector<Seen> m_seen;
};

// Tests index m_seen by position in this list: 0 is BeforeNavigate2, 2 and 3 are the progress
// events, 4 is NavigateComplete2, 5 TitleChange and 7 DocumentComplete. A change of order here
// means changing those indices.
const Codes kLoadSequence{SimpleBrowser::kBeforeNavigate2,    SimpleBrowser::kDownloadBegin,
                          SimpleBrowser::kProgressChange,     SimpleBrowser::kProgressChange,
                          SimpleBrowser::kNavigateComplete2,  SimpleBrowser::kTitleChange,
                          SimpleBrowser::kDownloadComplete,   SimpleBrowser::kDocumentComplete};
const Codes kRefused{SimpleBrowser::kBeforeNavigate2};

class SimpleBrowserTest : public LauncherTest {
 protected:
  void SetUp() override {
    // The base SetUp comes first because m_folder is used below. m_root, Lang/9 under that folder,
    // is the root that pages must stay inside; it lies two levels down, which is why ../../ leads
    // back to m_folder.
    LauncherTest::SetUp();
    ASSERT_TRUE(gui::InitGui());
    launcher_test::WriteLanguageFolder(m_folder, 9);
    m_root = m_folder / "Lang" / "9";
  }
  std::string FileUrl(const std::string& name) const { return "file://" + (m_root / name).string(); }
  std::u16string Path(const std::string& name) const { return launcher_test::Wide((m_root / name).string()); }
  void WritePage(const std::filesystem::path& path, const std::string& html) {
    std::filesystem::create_directories(path.parent_path());
    // The temporary stream closes at the end of the statement, so the whole file is written before
    // a page load reads it. Binary mode keeps the byte count exact for the size checks.
    std::ofstream(path, std::ios::binary) << html;
  }
  // The window drawn once; the answer gives the colour at the middle of the
  // view's 10-pixel band `band` (5 pixels in from its left).
  static std::function<std::uint32_t(int)> BandColours(gui::HWND window, SimpleBrowser& browser) {
    int w = 0, h = 0;
    // The returned function outlives this call and shares ownership of the pixel buffer, so its
    // later reads see this one drawing.
    auto pixels = std::make_shared<std::vector<std::uint32_t>>(gui::RenderWindowForTest(window, &w, &h));
    gui::RECT dialog, view;
    gui::GetWindowRect(window, &dialog);
    gui::GetWindowRect(browser.ControlWindow(), &view);
    const long left = view.left - dialog.left + 5, top = view.top - dialog.top + 5;
    return [pixels, w, left, top](int band) {
      // Rows are w pixels long. Band 3 is sampled 3 * 10 + 5 = 35 pixels below the view's top, in
      // mid-band. The index is not checked, so the band must lie within the drawing.
      return (*pixels)[static_cast<std::size_t>(top + band * 10) * w + left];
    };
  }
  std::filesystem::path m_root;
};

TEST_F(SimpleBrowserTest, APageLoadSendsItsEventsInOrderWithTheirFields) {
  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND window) {
    gui::RECT frame;
    // Measured before creation: afterwards the same id finds the browser's window instead of the
    // frame.
    gui::GetWindowRect(parent.GetDlgItem(SimpleBrowser::kBrowserId), &frame);
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    // The browser took the frame's place and id; the view fills it.
    const gui::HWND own = browser.GetSafeHwnd();
    EXPECT_EQ(parent.GetDlgItem(SimpleBrowser::kBrowserId), own);
    EXPECT_EQ(gui::GetParent(own), window);
    gui::RECT rect, view;
    gui::GetWindowRect(own, &rect);
    gui::GetWindowRect(browser.ControlWindow(), &view);
    EXPECT_EQ(rect.left, frame.left);
    EXPECT_EQ(rect.top, frame.top);
    EXPECT_EQ(rect.right, frame.right);
    EXPECT_EQ(rect.bottom, frame.bottom);
    EXPECT_EQ(view.left, rect.left);
    EXPECT_EQ(view.bottom, rect.bottom);
    EXPECT_EQ(gui::GetDlgCtrlID(browser.ControlWindow()), 0xE900);

    // Creation loaded the blank document.
    ASSERT_EQ(parent.m_seen.size(), kLoadSequence.size());
    const Seen& before = parent.m_seen[0];
    EXPECT_EQ(before.url, "about:blank");
    EXPECT_EQ(before.frame, "");
    EXPECT_EQ(before.headers, "");
    EXPECT_EQ(before.postData, nullptr);
    EXPECT_EQ(before.postDataSize, 0u);
    EXPECT_EQ(parent.TakeCodes(), kLoadSequence);

    browser.Navigate(Path("Commands.html"));
    ASSERT_EQ(parent.m_seen.size(), kLoadSequence.size());
    for (const Seen& seen : parent.m_seen) {
      EXPECT_EQ(seen.wparam, 1000u);
      EXPECT_EQ(seen.id, 1000u);
      EXPECT_EQ(seen.from, own);
    }
    EXPECT_EQ(parent.m_seen[0].url, FileUrl("Commands.html"));
    EXPECT_EQ(parent.m_seen[2].progress, 0);
    EXPECT_EQ(parent.m_seen[2].progressMax, 100);
    EXPECT_EQ(parent.m_seen[3].progress, 100);
    EXPECT_EQ(parent.m_seen[3].progressMax, 100);
    EXPECT_EQ(parent.m_seen[4].url, FileUrl("Commands.html"));
    EXPECT_EQ(parent.m_seen[5].text, "Commands");
    EXPECT_EQ(parent.m_seen[5].url, "");  // each event fills only its own fields
    EXPECT_EQ(parent.m_seen[7].url, FileUrl("Commands.html"));
    EXPECT_EQ(parent.TakeCodes(), kLoadSequence);

    // A missing page is an empty document with the whole sequence and no title.
    browser.Navigate(Path("Missing.html"));
    ASSERT_EQ(parent.m_seen.size(), kLoadSequence.size());
    EXPECT_EQ(parent.m_seen[5].text, "");
    EXPECT_EQ(parent.TakeCodes(), kLoadSequence);
    EXPECT_EQ(gui::HtmlViewPageForTest(browser.ControlWindow()), FileUrl("Missing.html"));

    // So is a page over the size bound.
    WritePage(m_root / "Big.html", "<title>Big</title>" + std::string(gui::kMaxPageBytes, ' '));
    browser.Navigate(Path("Big.html"));
    ASSERT_EQ(parent.m_seen.size(), kLoadSequence.size());
    EXPECT_EQ(parent.m_seen[5].text, "");
    // The title element is 18 bytes long, so this page is exactly kMaxPageBytes and loads with its
    // title, whereas the one above was 18 bytes over. The bound itself is allowed.
    WritePage(m_root / "Big.html", "<title>Big</title>" + std::string(gui::kMaxPageBytes - 18, ' '));
    parent.TakeCodes();
    browser.Navigate(Path("Big.html"));
    ASSERT_EQ(parent.m_seen.size(), kLoadSequence.size());
    EXPECT_EQ(parent.m_seen[5].text, "Big");
    parent.TakeCodes();
  });
  // The window went with the dialog; the browser let go of the view.
  EXPECT_EQ(browser.GetSafeHwnd(), nullptr);
  EXPECT_EQ(browser.ControlWindow(), nullptr);
  // The record was emptied at the end of the scenario, so the check below covers both closing the
  // dialog and navigating without a view: neither sends anything.
  browser.Navigate(Path("Commands.html"));
  EXPECT_TRUE(parent.m_seen.empty());
}

TEST_F(SimpleBrowserTest, ANonZeroAnswerToBeforeNavigateCancels) {
  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    browser.Navigate(Path("Commands.html"));
    parent.TakeCodes();
    // Set only after creation, whose blank document has to load with the reply 0. Other events
    // still get 0, so just the navigation is refused.
    parent.answer = [](const Seen& seen) { return seen.code == SimpleBrowser::kBeforeNavigate2 ? 1 : 0; };
    browser.Navigate(Path("About.html"));
    EXPECT_EQ(parent.TakeCodes(), kRefused);
    EXPECT_EQ(gui::HtmlViewPageForTest(browser.ControlWindow()), FileUrl("Commands.html"));
  });
}

std::int64_t g_fakeCounter = 0;
std::int64_t FakeCounter() { return g_fakeCounter += 1000; }  // a second a reading at 1000 a second

TEST_F(SimpleBrowserTest, CreationFailsWhenTheBlankDocumentNeverComes) {
  RecordingParent parent;
  parent.answer = [](const Seen&) { return 1; };  // even the first "about:blank" is cancelled
  SimpleBrowser browser;
  // Creation waits for the blank document against the clock. The parent's reply keeps it from
  // loading, and the fake counter moves on a second per reading, so the time limit is reached by
  // reading the counter rather than by really waiting.
  os::SetCounterForTest(FakeCounter, 1000);
  RunScenario(parent, [&](gui::HWND) {
    EXPECT_FALSE(CreateBrowserOverFrame(parent, browser));
    // The frame is gone and so is everything creation made: the area stays empty.
    EXPECT_EQ(parent.GetDlgItem(SimpleBrowser::kBrowserId), nullptr);
    EXPECT_EQ(browser.GetSafeHwnd(), nullptr);
    parent.TakeCodes();
    browser.Navigate(Path("Commands.html"));
    EXPECT_TRUE(parent.m_seen.empty());
  });
  // Taken away again, because it would otherwise stay in use for later tests in the same process.
  os::SetCounterForTest(nullptr, 0);
}

TEST_F(SimpleBrowserTest, OnlyTheTopLevelFrameNotifiesNavigation) {
  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    parent.TakeCodes();
    // With this reply a forwarded BeforeNavigate2 would set `cancel`, so the false below shows
    // that the parent was not asked.
    parent.answer = [](const Seen&) { return 1; };
    gui::HtmlViewEvents& events = browser.ControlEventsForTest();
    const int innerFrame = 0;
    bool cancel = false;
    events.BeforeNavigate2(&innerFrame, u"file:///inner.html", u"inner", nullptr, 0, u"", &cancel);
    events.DocumentComplete(&innerFrame, u"file:///inner.html");
    events.NavigateComplete2(&innerFrame, u"file:///inner.html");
    EXPECT_FALSE(cancel);
    EXPECT_TRUE(parent.m_seen.empty());
    // Events without a frame always go to the parent.
    events.DownloadBegin();
    events.StatusTextChange(u"status");
    // The inner parentheses are needed: the preprocessor does not treat braces as grouping and
    // would split the macro's arguments at the comma.
    EXPECT_EQ(parent.TakeCodes(), (Codes{SimpleBrowser::kDownloadBegin, SimpleBrowser::kStatusTextChange}));
    // The post data the view gives is handed on as it stands.
    const std::uint8_t bytes[3] = {1, 2, 3};
    const void* top = gui::HtmlViewTopFrame(gui::HtmlViewOf(browser.ControlWindow()));
    events.BeforeNavigate2(top, u"about:blank", u"", bytes, 3, u"", &cancel);
    EXPECT_TRUE(cancel);
    ASSERT_EQ(parent.m_seen.size(), 1u);
    EXPECT_EQ(parent.m_seen[0].postData, bytes);
    EXPECT_EQ(parent.m_seen[0].postDataSize, 3u);
  });
}

TEST_F(SimpleBrowserTest, OnlyLocalFilesOfTheirKindInsideTheRootLoad) {
  WritePage(m_root / "sub" / "Page.html", "<title>Sub</title>");
  WritePage(m_folder / "Outside.html", "<title>Outside</title>");
  WritePage(m_root / "notes.txt", "text");
  // The link's name lies inside the root and its target outside. The case below expects it to be
  // refused, so comparing the path's text alone would not be enough.
  std::filesystem::create_symlink(m_folder / "Outside.html", m_root / "Link.html");
  struct Case {
    std::string href;
    std::string loads;  // the URL of the page shown after the click, "" when refused
  };
  const std::string outside = (m_folder / "Outside.html").string();
  // m_root is two folders below m_folder, so ../../Outside.html names a file that exists. %2e%2e
  // is an escaped `..` and must be judged after decoding. sub/../About.html stays inside and
  // loads, #top is dropped from the reported URL, and Missing.html counts as allowed although it
  // has no content. notes.txt and sub are inside but are not pages.
  const Case cases[] = {
      {"About.html", FileUrl("About.html")},
      {"sub/Page.html#top", FileUrl("sub/Page.html")},
      {"sub/../About.html", FileUrl("About.html")},
      {"file://" + (m_root / "About.html").string(), FileUrl("About.html")},
      {"Missing.html", FileUrl("Missing.html")},
      {"about:blank", "about:blank"},
      {"../../Outside.html", ""},
      {"Link.html", ""},
      {outside, ""},
      {"file://" + m_root.string() + "/%2e%2e/%2e%2e/Outside.html", ""},
      {"file://elsewhere" + outside, ""},
      {"notes.txt", ""},
      {"sub", ""},
      {"http://example.com/Commands.html", ""},
      {"https://example.com/", ""},
      {"mailto:someone@example.com", ""},
      {"javascript:alert(1)", ""},
      {"data:text/html,<p>hello</p>", ""},
      {"ftp://example.com/a.html", ""},
  };
  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    for (const Case& c : cases) {
      SCOPED_TRACE(c.href);
      // Each case starts from the same page, so relative links resolve against the root and a
      // refusal shows as Commands.html still being there.
      browser.Navigate(Path("Commands.html"));
      parent.TakeCodes();
      gui::FollowLinkForTest(browser.ControlWindow(), c.href.c_str());
      EXPECT_TRUE(parent.m_seen.empty());  // nothing before the main loop runs
      gui::RunPendingForTest();
      // No answer is set, so the parent lets each navigation pass. A refused link is thus
      // announced once with BeforeNavigate2 and then stopped on the browser's side.
      EXPECT_EQ(parent.TakeCodes(), c.loads.empty() ? kRefused : kLoadSequence);
      EXPECT_EQ(gui::HtmlViewPageForTest(browser.ControlWindow()), c.loads.empty() ? FileUrl("Commands.html") : c.loads);
    }
  });
}

TEST_F(SimpleBrowserTest, PointerOverALinkShowsItsUrlAndAClickLoadsItAfterTheHandler) {
  WritePage(m_root / "Links.html",
            "<html><head><title>Links</title><style>body { margin: 0 } a { display: block; height: 40px }</style>"
            "</head><body><a href=\"About.html\">About</a><p>text</p></body></html>");
  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    browser.Navigate(Path("Links.html"));
    gui::RunPendingForTest();
    parent.TakeCodes();
    const gui::HWND view = browser.ControlWindow();
    // The link is a block 40 pixels high in a body without margin, so y = 10 is on it and y = 60
    // further down is off it.
    gui::InjectViewPointerForTest(view, gui::PointerEvent::Move, 10, 10);
    ASSERT_EQ(parent.m_seen.size(), 1u);
    EXPECT_EQ(parent.m_seen[0].code, SimpleBrowser::kStatusTextChange);
    EXPECT_EQ(parent.m_seen[0].text, FileUrl("About.html"));
    EXPECT_TRUE(gui::HtmlViewHandCursorForTest(view));
    gui::InjectViewPointerForTest(view, gui::PointerEvent::Move, 12, 11);  // still over it: nothing new
    EXPECT_EQ(parent.m_seen.size(), 1u);
    gui::InjectViewPointerForTest(view, gui::PointerEvent::Move, 10, 60);
    ASSERT_EQ(parent.m_seen.size(), 2u);
    EXPECT_EQ(parent.m_seen[1].text, "");
    EXPECT_FALSE(gui::HtmlViewHandCursorForTest(view));
    parent.TakeCodes();

    gui::InjectViewPointerForTest(view, gui::PointerEvent::Move, 10, 10);
    gui::InjectViewPointerForTest(view, gui::PointerEvent::Press, 10, 10);
    gui::InjectViewPointerForTest(view, gui::PointerEvent::Release, 10, 10);
    // The move accounts for the one event. Press and release send nothing until the pending work
    // runs, so the page stays in place while the pointer is being handled.
    EXPECT_EQ(parent.TakeCodes(), Codes{SimpleBrowser::kStatusTextChange});
    EXPECT_EQ(gui::HtmlViewPageForTest(view), FileUrl("Links.html"));
    gui::RunPendingForTest();
    EXPECT_EQ(gui::HtmlViewPageForTest(view), FileUrl("About.html"));
    // The new page starts with no link under the pointer.
    Codes expected{SimpleBrowser::kBeforeNavigate2, SimpleBrowser::kStatusTextChange};
    // Starting at index 1 skips the BeforeNavigate2 already listed. The result is 2 + 7 = 9 codes,
    // with the status text cleared between the question to the parent and the download.
    expected.insert(expected.end(), kLoadSequence.begin() + 1, kLoadSequence.end());
    EXPECT_EQ(parent.TakeCodes(), expected);
  });
}

TEST_F(SimpleBrowserTest, WithoutViewOrFrameNothingHappens) {
  // Two ways to have no view: a browser that was never created, and one whose parent lacks the
  // frame control.
  SimpleBrowser unmade;
  unmade.Navigate(Path("Commands.html"));
  EXPECT_EQ(unmade.ControlWindow(), nullptr);

  RecordingParent parent(&kNoFrameTemplate);
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND) {
    EXPECT_FALSE(CreateBrowserOverFrame(parent, browser));
    browser.Navigate(Path("Commands.html"));
    EXPECT_TRUE(parent.m_seen.empty());
  });
}

TEST_F(SimpleBrowserTest, ResizingTheWindowResizesTheView) {
  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    // SWP_NOMOVE makes the two zeros ignored, so only the size changes, and the view must keep the
    // corner and take up 150 x 90.
    gui::SetWindowPos(browser.GetSafeHwnd(), nullptr, 0, 0, 150, 90, gui::SWP_NOMOVE | gui::SWP_NOZORDER);
    gui::RECT own, view;
    gui::GetWindowRect(browser.GetSafeHwnd(), &own);
    gui::GetWindowRect(browser.ControlWindow(), &view);
    EXPECT_EQ(view.left, own.left);
    EXPECT_EQ(view.top, own.top);
    EXPECT_EQ(view.right - view.left, 150);
    EXPECT_EQ(view.bottom - view.top, 90);
  });
}

// Pictures and style sheets: what is valid and inside the root shows, anything else is
// left out without harm. Each row of the page is a 10-pixel band; the test reads its colour.
TEST_F(SimpleBrowserTest, PicturesAndStyleSheetsOnlyFromTheRootAndOnlyWhenValid) {
  constexpr std::uint32_t kRed = 0xFF0000, kBlue = 0x0000FF, kGreen = 0x00FF00, kWhite = 0xFFFFFF;
  auto band = [](std::uint32_t colour) {
    return launcher_art::Picture{20, 10, std::vector<std::uint32_t>(200, colour)};
  };
  launcher_test::WriteBytes(m_root / "red.bmp", launcher_art::EncodeBmp24(band(kRed)));
  const std::vector<std::uint32_t> blue(200, 0xFF000000u | kBlue);
  ASSERT_TRUE(d3d9::SavePng((m_root / "blue.png").c_str(), blue.data(), 20, 10, 80, false));
  launcher_test::WriteBytes(m_folder / "green.bmp", launcher_art::EncodeBmp24(band(kGreen)));
  // A PNG header claiming 100000 x 100000 pixels, and a BMP cut short.
  std::string huge("\x89PNG\r\n\x1a\n\0\0\0\x0dIHDR\0\x01\x86\xa0\0\x01\x86\xa0\x08\x06\0\0\0\0\0\0\0", 33);
  // The text is 33 bytes, an 8-byte signature and a 25-byte header chunk, and its length is given
  // explicitly because it contains zero bytes. 0x000186A0 is 100000, and no pixel data follows.
  WritePage(m_root / "huge.png", huge);
  auto cut = launcher_art::EncodeBmp24(band(kRed));
  // 20 x 10 pixels of 3 bytes need 600 bytes, so 60 bytes cannot hold the picture that the header
  // announces.
  cut.resize(60);
  launcher_test::WriteBytes(m_root / "cut.bmp", cut);
  // Style: a chain of imports 10 deep, sheet k colouring div k; and a sheet outside the root.
  for (int k = 1; k <= 10; ++k)
    WritePage(m_root / ("s" + std::to_string(k) + ".css"),
              "@import " + std::string(k % 2 ? "\"s" : "url(s") + std::to_string(k + 1) + (k % 2 ? ".css\";" : ".css);") + "\n.c" + std::to_string(k) +
                  " { background-color: #00FF00 }\n");
  WritePage(m_folder / "outside.css", ".c0 { background-color: #00FF00 }");
  std::string page =
      "<html><head><link rel=\"stylesheet\" href=\"s1.css\"><link rel=\"stylesheet\" href=\"../../outside.css\">"
      "<style>body { margin: 0 } img, div { display: block; width: 20px; height: 10px }</style></head><body>"
      "<img src=\"red.bmp\"><img src=\"blue.png\"><img src=\"../../green.bmp\"><img src=\"huge.png\">"
      "<img src=\"cut.bmp\"><img src=\"http://example.com/a.png\"><div class=\"c0\"></div>";
  // Six pictures, c0 and these ten make 17 bands, matching expected[]. The page itself links
  // s1.css; s1 imports s2 and so on, the two spellings of @import taking turns, so div k is green
  // only if the chain was followed as far as sheet k.
  for (int k = 1; k <= 10; ++k) page += "<div class=\"c" + std::to_string(k) + "\"></div>";
  WritePage(m_root / "Pictures.html", page + "</body></html>");

  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND window) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    browser.Navigate(Path("Pictures.html"));
    gui::RunPendingForTest();
    const auto at = BandColours(window, browser);
    const std::uint32_t expected[] = {
        kRed,   kBlue,                   // valid pictures inside the root
        kWhite, kWhite, kWhite, kWhite,  // outside, huge, cut short, remote: nothing drawn
        kWhite,                          // c0: the outside sheet is refused
        kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen, kGreen,  // sheets 1 to 8
        kWhite, kWhite,  // sheets 9 and 10 nest too deep
    };
    for (std::size_t band = 0; band < std::size(expected); ++band)
      EXPECT_EQ(at(static_cast<int>(band)), expected[band]) << "band " << band;
  });
}

// Hostile pages: one nested 20,000 elements deep is refused before layout
// (the dialog stays, without the page); a border of three billion pixels is
// drawn clamped; pictures are refused by their header's size (wider than
// 4096) or by a file far larger than their header allows (a sparse 3 GB
// file), before they are read whole.
TEST_F(SimpleBrowserTest, HostilePagesAndPicturesAreRefusedOrBounded) {
  constexpr std::uint32_t kRed = 0xFF0000, kWhite = 0xFFFFFF;
  std::string deep = "<html><body>";
  for (int i = 0; i < 20000; ++i) deep += "<div>";
  WritePage(m_root / "Deep.html", deep + "deep</body></html>");
  auto row = [kRed](int width) {
    return launcher_art::Picture{width, 1, std::vector<std::uint32_t>(static_cast<std::size_t>(width), kRed)};
  };
  launcher_test::WriteBytes(m_root / "wide4096.bmp", launcher_art::EncodeBmp24(row(4096)));
  launcher_test::WriteBytes(m_root / "wide4097.bmp", launcher_art::EncodeBmp24(row(4097)));
  launcher_test::WriteBytes(m_root / "sparse.bmp", launcher_art::EncodeBmp24(row(20)));
  // Grows the file to 3 * 2^30 bytes while its header still describes one row of 20 pixels. The
  // ull suffix matters: the value does not fit a 32-bit int.
  std::filesystem::resize_file(m_root / "sparse.bmp", 3ull << 30);
  WritePage(m_root / "Hostile.html",
            "<html><head><style>body { margin: 0 } img, div { display: block; width: 20px; height: 10px }</style>"
            "</head><body><img src=\"wide4096.bmp\"><img src=\"wide4097.bmp\"><img src=\"sparse.bmp\">"
            "<div style=\"border: 3000000000px solid red\"></div><div style=\"border-left: -3000000000px solid "
            "red\"></div></body></html>");

  RecordingParent parent;
  SimpleBrowser browser;
  RunScenario(parent, [&](gui::HWND window) {
    ASSERT_TRUE(CreateBrowserOverFrame(parent, browser));
    // Only one capture of stderr may be active, so GetCapturedStderr must end it before another
    // starts. It spans the drawing too, so a refusal logged at either step is caught.
    testing::internal::CaptureStderr();
    browser.Navigate(Path("Deep.html"));
    gui::RunPendingForTest();
    int w = 0, h = 0;
    EXPECT_FALSE(gui::RenderWindowForTest(window, &w, &h).empty());
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("Deep.html"), std::string::npos) << log;

    // Loading a further page in the same view shows that the refusal did not leave the browser
    // unusable.
    browser.Navigate(Path("Hostile.html"));
    gui::RunPendingForTest();
    const auto at = BandColours(window, browser);
    EXPECT_NE(at(0), kWhite) << "4096 wide: drawn (scaled to the band)";
    EXPECT_EQ(at(1), kWhite) << "4097 wide: refused";
    EXPECT_EQ(at(2), kWhite) << "larger than its header allows: refused";
  });
}

// The nesting limit counts the tree the parser builds, whatever lies between
// the tags: comments, stray or unknown end tags, "/>" on elements that cannot
// close themselves, end tags hidden behind a block, implied table rows. Each
// hostile page is refused with its reason logged (and drawing it does not
// overflow); pages that only look deep by their tags, or are deep but under
// the limit, are drawn.
TEST(HtmlViewNesting, TheLimitCountsTheParsedTreeWhateverLiesBetweenTheTags) {
  // Puts `times` copies one after another. A unit that leaves a tag open nests at least one level
  // deeper per copy; one that closes its tags stays flat.
  auto repeat = [](const std::string& unit, int times) {
    std::string page = "<html><body>";
    for (int i = 0; i < times; ++i) page += unit;
    return page + "deep</body></html>";
  };
  struct Case {
    const char* label;
    std::string page;
    bool refused;
  };
  // In the table case the parser adds tbody and tr between table and td, so 100 units are 400
  // levels deep. 200 plain divs must still be drawn, so the limit lies between those depths. In
  // the span case the end tag cannot close past the open div, so both elements stay open.
  const Case cases[] = {
      {"empty comments between", repeat("<div><!---->", 40000), true},
      {"abrupt comments between", repeat("<div><!--->", 5000), true},
      {"stray end tags between", repeat("<div></span>", 5000), true},
      {"end tags the parser makes an element of", repeat("<div></p>", 5000), true},
      {"self-closing slashes", repeat("<div/>", 5000), true},
      {"end tags behind a block", repeat("<span><div></span>", 5000), true},
      {"end tags inside quoted values", repeat("<div title=\"></div>\">", 5000), true},
      {"rows and bodies the parser adds", repeat("<table><td>", 100), true},
      {"shallow, with comments between", repeat("<div><!----><b>x</b></div>", 2000), false},
      {"deep under the limit, comments between", repeat("<div><!---->", 200), false},
  };
  for (const Case& c : cases) {
    testing::internal::CaptureStderr();
    // The drawing itself is not looked at: a case is decided by the log, and by the call returning
    // at all.
    gui::RenderHtmlOffscreen(c.page.data(), c.page.size(), 300, 200);
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_EQ(log.find("refused") != std::string::npos, c.refused) << c.label << ": " << log;
  }
}

}  // namespace
