#pragma once
// The bar hook, as far as the hero team looks for bars. Stand-in until bars
// are built: a mechanism of its type that does nothing. Main thread only.

#include "game/mechanisms/meca_hook.h"

class CKHkBar : public CKHkMeca {
  K_CLASS(CKHkBar, CKHkMeca, kFamilyHook, 29)
 public:
  static_assert(kTypeId == 1858);
  // Whether the bar takes a hero now (the bar's own readiness check); always until bars are built.
  virtual bool IsReady() { return true; }
};
