#pragma once
// The launcher's HTML view: a child window hosting the platform's HTML view control,
// which forwards the control's navigation events to its parent as WM_NOTIFY records.
// The parent may cancel a navigation by answering non-zero to code 0.

#include <cstdint>
#include <string>

#include "platform/gui/dialog.h"
#include "platform/gui/html_view.h"
#include "platform/gui/window.h"

class SimpleBrowser : public gui::Wnd, private gui::HtmlViewEvents {
 public:
  // The record sent by address as WM_NOTIFY's lParam (wParam: the control id). Strings
  // live only during the send; each event fills its own fields, the others stay empty.
  struct Notification {
    gui::NMHDR hdr;
    const char16_t* url = u"";
    const char16_t* frame = u"";
    const std::uint8_t* postData = nullptr;
    std::uint32_t postDataSize = 0;
    const char16_t* headers = u"";
    std::int32_t progress = 0;
    std::int32_t progressMax = 0;
    const char16_t* text = u"";
  };
  // Notification codes.
  enum : gui::UINT {
    kBeforeNavigate2 = 0,
    kDocumentComplete = 1,
    kDownloadBegin = 2,
    kProgressChange = 3,
    kDownloadComplete = 4,
    kNavigateComplete2 = 5,
    kStatusTextChange = 6,
    kTitleChange = 7,
  };
  static constexpr int kBrowserId = 1000;

  SimpleBrowser() = default;
  ~SimpleBrowser() override;

  // The window at rect (the parent's client coordinates) with the view filling it and
  // holding a blank document; false (nothing left behind) when any step fails.
  bool Create(const gui::RECT& rect, gui::HWND parent);
  // A file path or URL; nothing without a view.
  void Navigate(const std::u16string& url);

  gui::LRESULT WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) override;

  virtual bool OnBeforeNavigate2(const char16_t* url, const char16_t* frame, const std::uint8_t* postData,
                                 std::uint32_t postDataSize, const char16_t* headers);
  virtual void OnDocumentComplete(const char16_t* url);
  virtual void OnDownloadBegin();
  virtual void OnProgressChange(std::int32_t progress, std::int32_t progressMax);
  virtual void OnDownloadComplete();
  virtual void OnNavigateComplete2(const char16_t* url);
  virtual void OnStatusTextChange(const char16_t* text);
  virtual void OnTitleChange(const char16_t* text);

  // Tests: the view's window, and the view's events as the control raises them.
  gui::HWND ControlWindow() const { return m_controlWindow; }
  gui::HtmlViewEvents& ControlEventsForTest() { return *this; }

 protected:
  void PostNcDestroy() override;

 private:
  void OnSize(int width, int height);
  // Sends the record to the parent; the parent's answer, 0 without a parent.
  gui::LRESULT Notify(Notification* record, gui::UINT code);
  void Release();

  // gui::HtmlViewEvents: the top-level events only for the top-level frame.
  void BeforeNavigate2(const void* frame, const char16_t* url, const char16_t* targetFrame,
                       const std::uint8_t* postData, std::uint32_t postDataSize, const char16_t* headers,
                       bool* cancel) override;
  void DocumentComplete(const void* frame, const char16_t* url) override;
  void DownloadBegin() override { OnDownloadBegin(); }
  void ProgressChange(std::int32_t progress, std::int32_t progressMax) override {
    OnProgressChange(progress, progressMax);
  }
  void DownloadComplete() override { OnDownloadComplete(); }
  void NavigateComplete2(const void* frame, const char16_t* url) override;
  void StatusTextChange(const char16_t* text) override { OnStatusTextChange(text); }
  void TitleChange(const char16_t* text) override { OnTitleChange(text); }

  gui::HWND m_controlWindow = nullptr;
  gui::HtmlView* m_pBrowser = nullptr;
  const void* m_pBrowserDispatch = nullptr;
};

// Puts the browser in the place of the dialog's control 1000, which it destroys; false
// when there is no such control or the browser cannot be made.
bool CreateBrowserOverFrame(gui::Dialog& dialog, SimpleBrowser& browser);
