/*
 * Turns mouse messages passed on by an owner window into the look of a picture button. Either
 * create call loads three bitmaps and starts in the out state; the mouse handlers then hit-test
 * the control's screen rectangle, change the state and send the matching bitmap. The owner takes
 * the mouse capture when the cursor enters, so that it still gets the move that leaves the button.
 */
#include "launcher/rollover_image.h"

#include "launcher/resources.h"

CRolloverImage::~CRolloverImage() {
  gui::DeleteObject(m_hPressed);
  gui::DeleteObject(m_hOver);
  gui::DeleteObject(m_hOut);
}

void CRolloverImage::CreateFromFiles(gui::HWND owner, gui::HWND control, const std::u16string& base) {
  m_hOwner = owner;
  m_hControl = control;
  const gui::UINT flags = gui::LR_LOADFROMFILE | gui::LR_DEFAULTSIZE;
  m_hOut = gui::LoadImage(nullptr, (base + u"_OUT.bmp").c_str(), gui::IMAGE_BITMAP, 0, 0, flags);
  m_hOver = gui::LoadImage(nullptr, (base + u"_OVER.bmp").c_str(), gui::IMAGE_BITMAP, 0, 0, flags);
  m_hPressed = gui::LoadImage(nullptr, (base + u"_PRESSED.bmp").c_str(), gui::IMAGE_BITMAP, 0, 0, flags);
  m_nState = kOut;
  if (m_hOut) ShowState();
}

// Takes the control before the owner, the reverse of CreateFromFiles. Both have the same type, so
// the compiler cannot catch a swap.
void CRolloverImage::CreateFromResources(gui::HWND control, gui::HWND owner, gui::HINSTANCE instance) {
  m_hOwner = owner;
  m_hControl = control;
  m_hOut = gui::LoadImage(instance, gui::MakeIntResource(kIdbCloseOut), gui::IMAGE_BITMAP, 0, 0, gui::LR_DEFAULTSIZE);
  m_hOver = gui::LoadImage(instance, gui::MakeIntResource(kIdbCloseOver), gui::IMAGE_BITMAP, 0, 0, gui::LR_DEFAULTSIZE);
  m_hPressed =
      gui::LoadImage(instance, gui::MakeIntResource(kIdbClosePressed), gui::IMAGE_BITMAP, 0, 0, gui::LR_DEFAULTSIZE);
  m_nState = kOut;
  ShowState();
}

gui::HBITMAP CRolloverImage::CurrentBitmap() const {
  switch (m_nState) {
    case kPressed: return m_hPressed;
    case kOver: return m_hOver;
    default: return m_hOut;
  }
}

void CRolloverImage::ShowState() {
  // A missing picture is never sent: the control keeps what it shows.
  if (const gui::HBITMAP bitmap = CurrentBitmap())
    gui::SendMessage(m_hControl, gui::STM_SETIMAGE, gui::IMAGE_BITMAP, reinterpret_cast<gui::LPARAM>(bitmap));
}

bool CRolloverImage::HitTest(gui::POINT point) const {
  gui::RECT rect;
  return gui::GetWindowRect(m_hControl, &rect) && gui::PtInRect(&rect, point);
}

void CRolloverImage::OnMouseMove(gui::POINT point) {
  if (HitTest(point)) {
    if (m_nState == kOut) {
      gui::SetCapture(m_hOwner);
      m_nState = kOver;
      ShowState();
    }
  } else if (m_nState != kOut) {
    // Leaving while pressed also lands here, so a press dragged off the button is dropped: coming
    // back gives kOver, and the release is then no click.
    gui::ReleaseCapture();
    m_nState = kOut;
    ShowState();
  }
}

void CRolloverImage::OnLButtonDown(gui::POINT point) {
  if (!HitTest(point) || m_nState == kPressed) return;
  m_nState = kPressed;
  ShowState();
}

bool CRolloverImage::OnLButtonUp(gui::POINT point) {
  if (m_nState != kPressed) return false;
  if (HitTest(point)) {
    // The click: the button is still under the cursor, so it stays lit without a new picture.
    m_nState = kOver;
    return true;
  }
  m_nState = kOut;
  ShowState();
  return false;
}
