/*
 * Puts the level's group on the save list at reset, and finds the weather centre by walking a
 * group's hooks, with null for a non-group or a list that holds none.
 */
#include "game/mechanisms/level_manager.h"

#include "core/game/saving_manager.h"
#include "game/mechanisms/weather_center.h"

std::int32_t CKGrpLevelManager::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  CKGroup::Reset(mode);
  return 1;
}

CKHkWeatherCenter* FindWeatherCenter(CKBase* group) {
  if (group == nullptr || !group->IsKindOf(CKGroup::kTypeId)) return nullptr;
  CKWalkBound bound;
  for (CKHook* hook = static_cast<CKGroup*>(group)->GetMemberListHead(); hook != nullptr && bound.Step();
       hook = hook->m_pNextHook)
    if (hook->GetTypeId() == CKHkWeatherCenter::kTypeId) return static_cast<CKHkWeatherCenter*>(hook);
  return nullptr;
}
