#pragma once
// CKGrpZqLevelPotion: the level's potion group, as far as the heroes read it.
// Stand-in until the level potion group is built: its active bit only (the heroes'
// fastest speed band, the hop chain, the twister and the raised blow effects
// follow it). Main thread only.

#include "core/objects/updatable.h"

class CKGrpZqLevelPotion : public CKHookGroup {
  K_CLASS(CKGrpZqLevelPotion, CKHookGroup, kFamilyGroup, 35)
 public:
  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return -1; }
  bool IsActive() const { return m_bActive; }
  void SetActive(bool on) { m_bActive = on; }

 private:
  bool m_bActive = false;
};
