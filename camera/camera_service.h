#pragma once
// CKSrvCamera: the camera service, as far as the game manager keeps the camera
// on the hero. Stand-in until the cameras are built: the target node, which a
// retarget replaces at once.

#include <cstdint>

#include "core/objects/manager.h"

class CKSrvCamera : public CKService {
  K_CLASS(CKSrvCamera, CKService, kFamilyService, 3)
 public:
  // Makes the node the target (blend 1.0: at once); nothing when it already is.
  void Retarget(CKObject* node, float blend, std::int32_t flag) {
    (void)blend;
    (void)flag;
    if (node == m_pTargetNode) return;
    m_pTargetNode = node;
    ++m_u32Retargets;
  }

  CKObject* m_pTargetNode = nullptr;  // not owned
  std::uint32_t m_u32Retargets = 0;
};
