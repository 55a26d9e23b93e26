#pragma once
// The launcher's dialog: background, localised title, the HTML view's place, a play button
// (ends with IDOK) and a close button (ends with IDCANCEL), both rollover pictures.

#include <string>

#include "launcher/simple_browser.h"
#include "platform/gui/dialog.h"

class CRolloverImage;

// Dialog template 102 and its control ids.
constexpr int kIddLauncher = 102;
constexpr int kIdcBrowserFrame = 1000, kIdcTitle = 1001, kIdcPlay = 1002, kIdcClose = 1003;
extern const gui::DialogTemplate kLauncherDialogTemplate;

// The folder followed by the name.
std::u16string JoinPath(const std::u16string& name, const std::u16string& folder);
// "<launcher folder>Lang/<n>/", or the one for 9 when that is no folder.
std::u16string LanguageFolder(const std::u16string& launcherFolder, unsigned primaryLanguage);

class CKGame_LauncherDlg : public gui::Dialog {
 public:
  explicit CKGame_LauncherDlg(gui::HINSTANCE instance);
  ~CKGame_LauncherDlg() override;

  gui::LRESULT WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) override;

  // Tests.
  const CRolloverImage* PlayButton() const { return m_pPlayButton; }
  const CRolloverImage* CloseButton() const { return m_pCloseButton; }
  const std::u16string& GetLanguageFolder() const { return m_languageFolder; }
  const SimpleBrowser& Browser() const { return m_browser; }

 protected:
  bool OnInitDialog() override;
  void OnPaint();
  void OnMouseMove(gui::UINT flags, gui::POINT point);
  void OnLButtonDown(gui::UINT flags, gui::POINT point);
  void OnLButtonUp(gui::UINT flags, gui::POINT point);
  gui::HICON OnQueryDragIcon() const { return m_hIcon; }

 private:
  gui::HICON m_hIcon = nullptr;
  SimpleBrowser m_browser;
  CRolloverImage* m_pPlayButton = nullptr;
  CRolloverImage* m_pCloseButton = nullptr;
  gui::HBITMAP m_hTitleBitmap = nullptr;
  gui::HINSTANCE m_hResourceInstance = nullptr;
  std::u16string m_languageFolder;
};
