#pragma once
// CKMenuScreen and CKMenu: the screen objects the game manager's screen
// machine hands each screen state to, and the HUD panels it keeps.
// Stand-in until the screens are built: a screen answers the screen-state
// operation (Update: event 0 update, 1 enter, 2 leave; the answer is the next
// screen id) and the notifications the manager sends (level start, restart,
// stop, active, visibility, a pointer position); it draws nothing.

#include <cstdint>

#include "core/objects/object.h"

class CKMenuScreen : public CKObject {
  K_KIND(CKMenuScreen, CKObject, 29452)
};

class CKMenu : public CKMenuScreen {
  K_KIND(CKMenu, CKMenuScreen, 4428)
 public:
  // The screen-state operation; the stand-in stays on its own screen id.
  virtual std::uint32_t Update(std::uint32_t event, std::uint32_t argument) {
    (void)event;
    return argument;
  }
  virtual void OnStart() {}
  virtual void OnRestart() {}
  virtual void OnStop() {}
  virtual void SetActive(bool active) { m_bActive = active; }
  virtual void Show() { m_bVisible = true; }
  virtual void Hide() { m_bVisible = false; }
  virtual void SetPosition(float x, float y) {
    m_afPosition[0] = x;
    m_afPosition[1] = y;
  }
  bool IsVisible() const { return m_bVisible; }
  bool IsActive() const { return m_bActive; }

  bool m_bVisible = false;
  bool m_bActive = false;
  float m_afPosition[2] = {};
};
