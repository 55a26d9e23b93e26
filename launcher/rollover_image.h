#pragma once
// A picture button on a static control: three pictures (out, over, pressed) chosen by
// hit-testing the control's rectangle against the mouse messages its owner passes on.

#include <string>

#include "platform/gui/gui.h"

class CRolloverImage {
 public:
  enum State { kPressed = 0, kOver = 1, kOut = 2 };

  CRolloverImage() = default;
  virtual ~CRolloverImage();
  CRolloverImage(const CRolloverImage&) = delete;
  CRolloverImage& operator=(const CRolloverImage&) = delete;

  // base + "_OUT.bmp", "_OVER.bmp", "_PRESSED.bmp".
  void CreateFromFiles(gui::HWND owner, gui::HWND control, const std::u16string& base);
  // Bitmaps 133 (out), 134 (over) and 135 (pressed) of the program's resources.
  void CreateFromResources(gui::HWND control, gui::HWND owner, gui::HINSTANCE instance);

  // Points in screen coordinates.
  void OnMouseMove(gui::POINT point);
  void OnLButtonDown(gui::POINT point);
  // True when the release completes a click.
  bool OnLButtonUp(gui::POINT point);
  void ShowState();

  int GetState() const { return m_nState; }

 private:
  bool HitTest(gui::POINT point) const;
  gui::HBITMAP CurrentBitmap() const;

  gui::HWND m_hControl = nullptr;
  gui::HWND m_hOwner = nullptr;
  int m_nState = kOut;
  gui::HBITMAP m_hPressed = nullptr;
  gui::HBITMAP m_hOver = nullptr;
  gui::HBITMAP m_hOut = nullptr;
};
