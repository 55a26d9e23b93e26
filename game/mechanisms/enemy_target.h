#pragma once
// CKHkEnemyTarget: a linked mechanism the heroes aim at (the aim cursor and the
// partner's icon stand over it). Stand-in until the enemy targets are built: its
// target priority for a hero (a stored value; GetInterest forwards to it) and its
// place (its node's world position, else a stored point). Main thread only.

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"
#include "render/sg_hierarchy.h"

class CKHkEnemyTarget : public CKHkMecaLinked {
  K_KIND(CKHkEnemyTarget, CKHkMecaLinked, MakeTypeId(kFamilyHook, 122))
 public:
  static_assert(kTypeId == 7810);

  // How much the target interests the hero standing at the position; below 1, not at all.
  std::int32_t GetTargetPriority(CKObject* hero, const CKVector3& position) override {
    (void)hero;
    (void)position;
    return m_i32Interest;
  }
  std::int32_t GetInterest(CKObject* hero, const CKVector3& position) { return GetTargetPriority(hero, position); }
  CKVector3 GetPosition() const {
    if (m_pNode && m_pNode->IsKindOf(CSGLeaf::kTypeId))
      if (const CKVector3* at = static_cast<const CSGLeaf*>(m_pNode)->GetWorldPosition()) return *at;
    return m_vPosition;
  }

  // A thrown enemy hit the target: the target keeps who hit it (its crumbling comes later).
  virtual void Hit(CKObject* enemy) {
    m_pLastHitter = enemy;
    ++m_u32Hits;
  }

  std::int32_t m_i32Interest = 0;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKObject* m_pLastHitter = nullptr;
  std::uint32_t m_u32Hits = 0;
};
