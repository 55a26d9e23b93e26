#pragma once
// CKHkEnemyTarget: a mechanism the heroes aim at (the aim cursor and the
// partner's icon stand over it). Stand-in until the mechanism framework: its
// interest value for a hero (a stored value) and its place (its node's world
// position, else a stored point); it joins the active-mechanism list as every
// mechanism does. Main thread only.

#include "core/math/math.h"
#include "game/mechanisms/meca.h"
#include "render/sg_hierarchy.h"

class CKHkEnemyTarget : public CKHkMeca {
  K_KIND(CKHkEnemyTarget, CKHkMeca, MakeTypeId(kFamilyHook, 122))
 public:
  static_assert(kTypeId == 7810);

  // How much the target interests the hero standing at the position; below 1, not at all.
  virtual std::int32_t GetInterest(CKObject* hero, const CKVector3& position) {
    (void)hero;
    (void)position;
    return m_i32Interest;
  }
  CKVector3 GetPosition() const {
    if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId))
      if (const CKVector3* at = static_cast<const CSGLeaf*>(m_pNode)->GetWorldPosition()) return *at;
    return m_vPosition;
  }

  std::int32_t m_i32Interest = 0;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
};
