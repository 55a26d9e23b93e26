/*
 * Hosts an HTML view inside a child window and reports its events to the parent window. Create
 * makes the window, then the view, then waits for a blank document, undoing the windows when a
 * step fails. Events arrive through the private HtmlViewEvents overrides, pass to the public On...
 * methods, and from there go to the parent as a WM_NOTIFY record through Notify. The parent's
 * answer matters for the event before a navigation, where non-zero cancels it.
 */
#include "launcher/simple_browser.h"

#include "platform/os/log.h"
#include "platform/os/thread.h"

namespace {

// How long creation waits for the view's blank document.
constexpr std::int64_t kBlankDocumentWaitSeconds = 5;

}  // namespace

SimpleBrowser::~SimpleBrowser() {
  Release();
  // The view goes with the window; a window still standing is destroyed by the base.
  m_controlWindow = nullptr;
}

// Forgets the two pointers and destroys nothing. With m_pBrowser null, Navigate and OnSize do
// nothing.
void SimpleBrowser::Release() {
  m_pBrowser = nullptr;
  m_pBrowserDispatch = nullptr;
}

void SimpleBrowser::PostNcDestroy() {
  Release();
  m_controlWindow = nullptr;
}

bool SimpleBrowser::Create(const gui::RECT& rect, gui::HWND parent) {
  // Cleared first, so that a WM_SIZE arriving during CreateChild finds no view to resize.
  m_pBrowser = nullptr;
  if (!CreateChild(gui::WS_CHILD | gui::WS_VISIBLE, rect, parent, kBrowserId)) return false;
  // The view is a child of this window, so its area starts at 0,0: a rect of 10,20,110,70 gives
  // 0,0,100,50.
  const gui::RECT area{0, 0, rect.right - rect.left, rect.bottom - rect.top};
  m_controlWindow = gui::CreateHtmlView(m_hWnd, area, gui::kHtmlViewId, this);
  if (!m_controlWindow) {
    gui::DestroyWindow(m_hWnd);
    return false;
  }
  m_pBrowser = gui::HtmlViewOf(m_controlWindow);
  // Needed before the first Navigate: the frame events compare their frame with this pointer, and
  // those of the blank page would otherwise be dropped.
  m_pBrowserDispatch = m_pBrowser ? gui::HtmlViewTopFrame(m_pBrowser) : nullptr;
  if (!m_pBrowser || !m_pBrowserDispatch) {
    gui::DestroyWindow(m_controlWindow);
    gui::DestroyWindow(m_hWnd);
    return false;
  }
  // The view holds the blank document when Navigate returns unless the parent cancelled
  // it; the wait is bounded all the same, and reaching the bound fails the creation.
  Navigate(u"about:blank");
  const std::int64_t frequency = os::QueryPerformanceFrequency();
  const std::int64_t start = os::QueryPerformanceCounter();
  while (!gui::HtmlViewHasDocument(m_pBrowser)) {
    // Compared in counter ticks, which needs no division: at 10,000,000 ticks a second the bound
    // is 50,000,000 ticks.
    if (os::QueryPerformanceCounter() - start >= kBlankDocumentWaitSeconds * frequency) {
      PC_LOG(Error, "launcher", "the HTML view holds no document after %lld s; no page is shown",
             static_cast<long long>(kBlankDocumentWaitSeconds));
      gui::DestroyWindow(m_controlWindow);
      gui::DestroyWindow(m_hWnd);
      return false;
    }
    os::Sleep(0);
  }
  return true;
}

void SimpleBrowser::Navigate(const std::u16string& url) {
  if (!m_pBrowser) return;
  gui::HtmlViewNavigate(m_pBrowser, url.c_str());
}

gui::LRESULT SimpleBrowser::WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) {
  if (message == gui::WM_SIZE) {
    const gui::LRESULT result = Default(message, wparam, lparam);
    // The new client size is packed in lparam, width in the low 16 bits and height in the next 16:
    // 0x00C80140 means 320 by 200.
    OnSize(static_cast<int>(lparam & 0xFFFF), static_cast<int>((lparam >> 16) & 0xFFFF));
    return result;
  }
  return Wnd::WindowProc(message, wparam, lparam);
}

void SimpleBrowser::OnSize(int width, int height) {
  if (m_pBrowser) gui::SetWindowPos(m_controlWindow, nullptr, 0, 0, width, height, gui::SWP_NOZORDER);
}

gui::LRESULT SimpleBrowser::Notify(Notification* record, gui::UINT code) {
  const gui::HWND parent = gui::GetParent(m_hWnd);
  if (!parent) return 0;
  const int id = gui::GetDlgCtrlID(m_hWnd);
  record->hdr.hwndFrom = m_hWnd;
  record->hdr.idFrom = static_cast<std::uintptr_t>(id);
  record->hdr.code = code;
  // SendMessage returns after the parent has handled the record, which is why the event methods
  // can keep it on their stack. Posting it instead would leave the parent with a dangling address.
  return gui::SendMessage(parent, gui::WM_NOTIFY, static_cast<gui::WPARAM>(id), reinterpret_cast<gui::LPARAM>(record));
}

bool SimpleBrowser::OnBeforeNavigate2(const char16_t* url, const char16_t* frame, const std::uint8_t* postData,
                                      std::uint32_t postDataSize, const char16_t* headers) {
  Notification record;
  record.url = url;
  record.frame = frame;
  record.postData = postData;
  record.postDataSize = postDataSize;
  record.headers = headers;
  return Notify(&record, kBeforeNavigate2) != 0;
}

void SimpleBrowser::OnDocumentComplete(const char16_t* url) {
  Notification record;
  record.url = url;
  Notify(&record, kDocumentComplete);
}

void SimpleBrowser::OnDownloadBegin() {
  Notification record;
  Notify(&record, kDownloadBegin);
}

void SimpleBrowser::OnProgressChange(std::int32_t progress, std::int32_t progressMax) {
  Notification record;
  record.progress = progress;
  record.progressMax = progressMax;
  Notify(&record, kProgressChange);
}

void SimpleBrowser::OnDownloadComplete() {
  Notification record;
  Notify(&record, kDownloadComplete);
}

void SimpleBrowser::OnNavigateComplete2(const char16_t* url) {
  Notification record;
  record.url = url;
  Notify(&record, kNavigateComplete2);
}

void SimpleBrowser::OnStatusTextChange(const char16_t* text) {
  Notification record;
  record.text = text;
  Notify(&record, kStatusTextChange);
}

void SimpleBrowser::OnTitleChange(const char16_t* text) {
  Notification record;
  record.text = text;
  Notify(&record, kTitleChange);
}

void SimpleBrowser::BeforeNavigate2(const void* frame, const char16_t* url, const char16_t* targetFrame,
                                    const std::uint8_t* postData, std::uint32_t postDataSize, const char16_t* headers,
                                    bool* cancel) {
  // For an inner frame this returns before *cancel is written, so the parent neither hears of that
  // navigation nor can stop it.
  if (frame != m_pBrowserDispatch) return;
  // The view hands over exactly its (pointer, size); no copy outlives the handler.
  const bool cancelled =
      OnBeforeNavigate2(url ? url : u"", targetFrame ? targetFrame : u"", postData, postDataSize, headers ? headers : u"");
  if (cancel) *cancel = cancelled;
}

void SimpleBrowser::DocumentComplete(const void* frame, const char16_t* url) {
  if (frame == m_pBrowserDispatch) OnDocumentComplete(url ? url : u"");
}

void SimpleBrowser::NavigateComplete2(const void* frame, const char16_t* url) {
  if (frame == m_pBrowserDispatch) OnNavigateComplete2(url ? url : u"");
}

bool CreateBrowserOverFrame(gui::Dialog& dialog, SimpleBrowser& browser) {
  const gui::HWND frame = dialog.GetDlgItem(SimpleBrowser::kBrowserId);
  if (!frame) return false;
  gui::RECT rect;
  gui::GetWindowRect(frame, &rect);
  // GetWindowRect answers in screen coordinates while Create wants the dialog's client
  // coordinates, so both corners are converted.
  gui::POINT topLeft{rect.left, rect.top}, bottomRight{rect.right, rect.bottom};
  gui::ScreenToClient(dialog.GetSafeHwnd(), &topLeft);
  gui::ScreenToClient(dialog.GetSafeHwnd(), &bottomRight);
  // The rectangle must be read before this. The frame goes first because the browser takes over
  // its id, 1000; if Create then fails, the dialog is left without either.
  gui::DestroyWindow(frame);
  return browser.Create(gui::RECT{topLeft.x, topLeft.y, bottomRight.x, bottomRight.y}, dialog.GetSafeHwnd());
}
