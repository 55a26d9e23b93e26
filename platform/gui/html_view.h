#pragma once
// The HTML view hosted in a child window: shows local pages (text, style sheets, BMP and
// PNG pictures, links between pages) laid out at the window's width with a vertical
// scroll bar. It runs no script and loads nothing from the network. Every navigation
// raises the events below in a fixed order; the first page the program opens fixes the
// root folder, and nothing outside it is ever read.

#include <cstddef>
#include <cstdint>

#include "platform/gui/gui.h"

namespace gui {

// The control id the view takes in its host window.
constexpr int kHtmlViewId = 0xE900;

// Receives the view's events. frame: identity of the frame the event belongs to (the
// top-level page's is HtmlViewTopFrame). Strings are valid only during the call.
class HtmlViewEvents {
 public:
  virtual void BeforeNavigate2(const void* frame, const char16_t* url, const char16_t* targetFrame,
                               const std::uint8_t* postData, std::uint32_t postDataSize, const char16_t* headers,
                               bool* cancel) = 0;
  virtual void DocumentComplete(const void* frame, const char16_t* url) = 0;
  virtual void DownloadBegin() = 0;
  virtual void ProgressChange(std::int32_t progress, std::int32_t progressMax) = 0;
  virtual void DownloadComplete() = 0;
  virtual void NavigateComplete2(const void* frame, const char16_t* url) = 0;
  virtual void StatusTextChange(const char16_t* text) = 0;
  virtual void TitleChange(const char16_t* text) = 0;

 protected:
  ~HtmlViewEvents() = default;
};

class HtmlView;

// The view as a child window of host at rect (host's client coordinates) with the id;
// null when it cannot be made.
HWND CreateHtmlView(HWND host, const RECT& rect, int id, HtmlViewEvents* events);
// The view of a window made by CreateHtmlView; null for any other window.
HtmlView* HtmlViewOf(HWND window);
// The identity of the view's top-level frame.
const void* HtmlViewTopFrame(HtmlView* view);
// Navigates to a file path, a "file:" URL or "about:blank". Returns when the page is
// shown or the navigation was cancelled or refused.
void HtmlViewNavigate(HtmlView* view, const char16_t* url);
// Whether the view holds a document.
bool HtmlViewHasDocument(const HtmlView* view);

// Limits on outside input.
constexpr std::size_t kMaxPageBytes = 1 << 20;  // a page or a style sheet
constexpr int kMaxImportDepth = 8;

// Lays out and draws a page held in memory into an offscreen surface, with no window
// and no files (pictures and imports are refused): the fuzzing entry of the loader.
void RenderHtmlOffscreen(const char* html, std::size_t size, int width, int height);

}  // namespace gui
