#pragma once
// CKObject2d: a 2D interface object as the game manager uses its pointers
// (shown, hidden, placed). Stand-in until the 2D objects are built: it keeps
// its visibility and position and draws nothing.

#include "core/objects/object.h"

class CKObject2d : public CKObject {
  K_KIND(CKObject2d, CKObject, 589)
 public:
  virtual void Hide() { m_bShown = false; }
  virtual void Show() { m_bShown = true; }
  virtual void SetPosition(float x, float y) {
    m_afPosition[0] = x;
    m_afPosition[1] = y;
  }
  bool IsShown() const { return m_bShown; }

  bool m_bShown = false;
  float m_afPosition[2] = {};
};
