#pragma once
// CKQuakeCameraLauncher: the camera shake others launch (explosions, heroes,
// mechanisms). Stand-in until the camera shakes are built: Launch counts the
// launches and answers whether a shake row is named (none yet, so false).

#include <cstdint>

#include "core/objects/updatable.h"

class CKQuakeCameraLauncher : public CKAccessor {
  K_KIND(CKQuakeCameraLauncher, CKAccessor, MakeTypeId(kFamilyComponent, 42))
 public:
  void OperationA() override {}
  void OperationB() override {}
  // Starts the launcher's camera shake; false when it has none.
  virtual bool Launch() {
    ++m_u32Launches;
    return m_bHasShake;
  }

  bool m_bHasShake = false;
  std::uint32_t m_u32Launches = 0;
};
