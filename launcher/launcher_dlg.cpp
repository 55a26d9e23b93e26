/*
 * Shows the launcher's window: a background, a title picture, an embedded browser page and two
 * picture buttons, Play and Close. OnInitDialog picks the language folder beside the launcher and
 * loads the page, the title and the Play pictures from it, while Close comes from the built-in
 * resources. WindowProc passes mouse messages to both buttons in screen coordinates. A click
 * completed on Play ends the dialog through OnOK and one on Close through OnCancel, which is how
 * the caller learns whether to start the game.
 */
#include "launcher/launcher_dlg.h"

#include <string>

#include "core/game/loc_language.h"
#include "launcher/module_path.h"
#include "launcher/resources.h"
#include "launcher/rollover_image.h"
#include "platform/os/host.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/text.h"

namespace {

using gui::SS_BITMAP;
using gui::SS_BLACKFRAME;
using gui::SS_REALSIZEIMAGE;
using gui::WS_CHILD;
using gui::WS_VISIBLE;

// The places given here for the title, Play and Close are provisional, as OnInitDialog moves all
// three.
const gui::ControlTemplate kControls[] = {
    {-1, WS_CHILD | WS_VISIBLE | SS_BITMAP | SS_REALSIZEIMAGE, 0, 0, 248, 263, kIdbBackground},
    {kIdcBrowserFrame, WS_CHILD | WS_VISIBLE | SS_BLACKFRAME, 0, 56, 247, 179, 0},
    {kIdcTitle, WS_CHILD | WS_VISIBLE | SS_BITMAP, 33, 20, 15, 13, 0},
    {kIdcPlay, WS_CHILD | WS_VISIBLE | SS_BITMAP, 122, 241, 15, 13, 0},
    {kIdcClose, WS_CHILD | WS_VISIBLE | SS_BITMAP, 194, 15, 19, 16, 0},
};

// With these flags SetWindowPos ignores its size and insert-after arguments, so the zeros and
// nulls passed with them have no effect.
constexpr gui::UINT kMoveOnly = gui::SWP_NOSIZE | gui::SWP_NOZORDER;

// A path that cannot be converted to UTF-8 counts as no folder.
bool IsFolder(const std::u16string& path) {
  std::string bytes;
  return os::Utf16ToUtf8(path, &bytes) && os::IsDirectory(bytes);
}

std::u16string LanguagePart(unsigned primaryLanguage) {
  const std::string number = std::to_string(primaryLanguage);
  // The number has only ASCII digits, so widening char by char is exact: 12 gives "Lang/12/".
  return u"Lang/" + std::u16string(number.begin(), number.end()) + u"/";
}

gui::POINT ClientPoint(gui::LPARAM lparam) {
  gui::POINT point;
  // The coordinates are signed: while the mouse is captured, a point left of or above the client
  // area is negative.
  point.x = gui::GetXLParam(lparam);
  point.y = gui::GetYLParam(lparam);
  return point;
}

}  // namespace

const gui::DialogTemplate kLauncherDialogTemplate = {
    gui::WS_POPUP | gui::WS_VISIBLE | gui::DS_MODALFRAME | gui::DS_SETFONT | gui::DS_FIXEDSYS,
    gui::WS_EX_APPWINDOW | gui::WS_EX_LEFTSCROLLBAR | gui::WS_EX_RTLREADING,
    0,
    0,
    248,
    263,
    kControls,
    sizeof kControls / sizeof kControls[0]};

// The name comes first and the folder second. No separator is added, so the folder must end in
// one; an empty folder gives the bare name.
std::u16string JoinPath(const std::u16string& name, const std::u16string& folder) { return folder + name; }

std::u16string LanguageFolder(const std::u16string& launcherFolder, unsigned primaryLanguage) {
  const std::u16string folder = launcherFolder + LanguagePart(primaryLanguage);
  if (IsFolder(folder)) return folder;
  // The fallback folder is returned without testing that it exists.
  return launcherFolder + LanguagePart(9);
}

CKGame_LauncherDlg::CKGame_LauncherDlg(gui::HINSTANCE instance)
    : gui::Dialog(&kLauncherDialogTemplate, nullptr), m_hResourceInstance(instance) {
  m_hInstance = instance;
  m_hIcon = gui::LoadIcon(instance, kIdiMainIcon);
}

CKGame_LauncherDlg::~CKGame_LauncherDlg() {
  // Either button may still be null, if the dialog was never initialised or the launcher's folder
  // was unknown; delete accepts that.
  delete m_pPlayButton;
  delete m_pCloseButton;
  gui::DeleteObject(m_hTitleBitmap);
  gui::DestroyIcon(m_hIcon);
}

bool CKGame_LauncherDlg::OnInitDialog() {
  gui::Dialog::OnInitDialog();
  gui::SendMessage(m_hWnd, gui::WM_SETICON, gui::ICON_BIG, reinterpret_cast<gui::LPARAM>(m_hIcon));
  gui::SendMessage(m_hWnd, gui::WM_SETICON, gui::ICON_SMALL, reinterpret_cast<gui::LPARAM>(m_hIcon));

  // The string table holds Latin-1 text.
  char title[520];
  const int length = os::LoadString(kIdsWindowTitle, title, sizeof title);
  std::u16string wideTitle;
  // The step through unsigned char matters where char is signed: byte 0xE9 must become U+00E9, not
  // U+FFE9.
  for (int i = 0; i < length; ++i) wideTitle += static_cast<char16_t>(static_cast<unsigned char>(title[i]));
  gui::SetWindowText(m_hWnd, wideTitle.c_str());

  // The low ten bits of a Windows language identifier are the primary language, without the
  // regional part: 0x040C gives 12, so the folder is "Lang/12/".
  const unsigned primaryLanguage = LocSystemPrimaryLanguage() & 0x3FF;
  std::u16string modulePath;
  const bool folderKnown = GetLauncherModulePath(&modulePath);
  if (folderKnown) m_languageFolder = LanguageFolder(LauncherFolderOf(modulePath), primaryLanguage);

  CreateBrowserOverFrame(*this, m_browser);
  // If the launcher's folder is unknown, no language folder was put in front and the page name is
  // passed on as JoinPath gives it.
  m_browser.Navigate(JoinPath(u"Commands.html", m_languageFolder));

  const gui::UINT fileFlags = gui::LR_LOADFROMFILE | gui::LR_DEFAULTSIZE;
  if (folderKnown)
    m_hTitleBitmap =
        gui::LoadImage(nullptr, JoinPath(u"Title.bmp", m_languageFolder).c_str(), gui::IMAGE_BITMAP, 0, 0, fileFlags);
  const gui::HWND titleControl = GetDlgItem(kIdcTitle);
  if (m_hTitleBitmap)
    gui::SendMessage(titleControl, gui::STM_SETIMAGE, gui::IMAGE_BITMAP, reinterpret_cast<gui::LPARAM>(m_hTitleBitmap));
  gui::SetWindowPos(titleControl, nullptr, 0, 0, 0, 0, kMoveOnly);

  // Without its own folder the launcher has no pictures to name (and no game to start).
  if (folderKnown) {
    // The button is created only here, so m_pPlayButton stays null without a folder. The mouse
    // handlers test for that, and then only Close responds.
    m_pPlayButton = new CRolloverImage;
    m_pPlayButton->CreateFromFiles(m_hWnd, GetDlgItem(kIdcPlay), JoinPath(u"Btn", m_languageFolder));
  }
  gui::SetWindowPos(GetDlgItem(kIdcPlay), nullptr, 196, 387, 0, 0, kMoveOnly);

  m_pCloseButton = new CRolloverImage;
  // Needs no file, so the window can be closed by its button even when the language folder is
  // unknown.
  m_pCloseButton->CreateFromResources(GetDlgItem(kIdcClose), m_hWnd, m_hResourceInstance);
  gui::SetWindowPos(GetDlgItem(kIdcClose), nullptr, 340, 0, 0, 0, kMoveOnly);
  return true;
}

gui::LRESULT CKGame_LauncherDlg::WindowProc(gui::UINT message, gui::WPARAM wparam, gui::LPARAM lparam) {
  switch (message) {
    // Mouse messages still reach Default after the handler, even when the handler has just ended
    // the dialog. Painting and the icon query are answered here and return at once.
    case gui::WM_MOUSEMOVE: OnMouseMove(static_cast<gui::UINT>(wparam), ClientPoint(lparam)); break;
    case gui::WM_LBUTTONDOWN: OnLButtonDown(static_cast<gui::UINT>(wparam), ClientPoint(lparam)); break;
    case gui::WM_LBUTTONUP: OnLButtonUp(static_cast<gui::UINT>(wparam), ClientPoint(lparam)); break;
    case gui::WM_PAINT: OnPaint(); return 0;
    case gui::WM_QUERYDRAGICON: return reinterpret_cast<gui::LRESULT>(OnQueryDragIcon());
    default: break;
  }
  return Default(message, wparam, lparam);
}

void CKGame_LauncherDlg::OnPaint() {
  // Only the minimised window draws for itself, showing the icon; otherwise default painting does
  // the work.
  if (!gui::IsIconic(m_hWnd)) {
    Default(gui::WM_PAINT, 0, 0);
    return;
  }
  const gui::HDC dc = gui::BeginPaint(m_hWnd);
  gui::SendMessage(m_hWnd, gui::WM_ICONERASEBKGND, reinterpret_cast<gui::WPARAM>(dc), 0);
  gui::RECT client;
  gui::GetClientRect(m_hWnd, &client);
  // Centres the icon, with the + 1 rounding an odd remainder up: a client width of 37 and an icon
  // width of 32 give (5 + 1) / 2 = 3.
  const int x = (client.right - client.left - gui::GetSystemMetrics(gui::SM_CXICON) + 1) / 2;
  const int y = (client.bottom - client.top - gui::GetSystemMetrics(gui::SM_CYICON) + 1) / 2;
  gui::DrawIcon(dc, x, y, m_hIcon);
  gui::EndPaint(m_hWnd, dc);
}

void CKGame_LauncherDlg::OnMouseMove(gui::UINT, gui::POINT point) {
  // The message carries client coordinates, but the buttons are given screen coordinates; all
  // three mouse handlers convert first.
  gui::ClientToScreen(m_hWnd, &point);
  if (m_pPlayButton) m_pPlayButton->OnMouseMove(point);
  if (m_pCloseButton) m_pCloseButton->OnMouseMove(point);
}

void CKGame_LauncherDlg::OnLButtonDown(gui::UINT, gui::POINT point) {
  gui::ClientToScreen(m_hWnd, &point);
  if (m_pPlayButton) m_pPlayButton->OnLButtonDown(point);
  if (m_pCloseButton) m_pCloseButton->OnLButtonDown(point);
}

void CKGame_LauncherDlg::OnLButtonUp(gui::UINT, gui::POINT point) {
  gui::ClientToScreen(m_hWnd, &point);
  // The button's answer decides whether the release counts as a click. The mouse capture is given
  // up before the dialog ends, so that it does not outlast the window's use.
  if (m_pPlayButton && m_pPlayButton->OnLButtonUp(point)) {
    gui::ReleaseCapture();
    OnOK();
  }
  if (m_pCloseButton && m_pCloseButton->OnLButtonUp(point)) {
    gui::ReleaseCapture();
    OnCancel();
  }
}
