#pragma once
// The level's group for the hooks that belong to no other group: the weather
// centre, particle sequencers and other level-wide hooks. The game manager
// keeps it as its level group; its members are updated by the object-life
// service through the group's bundle, the group itself has no frame work.
// Main thread only.

#include <cstdint>

#include "core/objects/updatable.h"

class CKGrpLevelManagerBase : public CKHookGroup {
  K_KIND(CKGrpLevelManagerBase, CKHookGroup, MakeTypeId(kFamilyGroup, 93))
};

class CKGrpLevelManager : public CKGrpLevelManagerBase {
  K_CLASS(CKGrpLevelManager, CKGrpLevelManagerBase, kFamilyGroup, 89)
 public:
  static_assert(kTypeId == 5700 && CKGrpLevelManagerBase::kTypeId == 5956);

  CKGrpLevelManager() { m_u32UpdateKey = kDefaultUpdateKey; }

  bool IsRoot() override { return false; }
  std::int32_t GroupQueryState() override { return 1; }
  // Every hook.
  bool AcceptsMember(CKObject* object) override { return object != nullptr && object->IsKindOf(CKHook::kTypeId); }
  // Joins the saving manager's save list (taken only while it collects), then
  // the group reset of its children and members. 1.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    (void)mode;
    return 1;
  }
};
