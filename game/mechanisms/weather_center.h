#pragma once
// The level's weather centre as far as others request weather from it.
// Stand-in until the weather is built: a centre takes requests (preset
// index, blend time, owner) to push a preset and to drop it again; the
// stand-in keeps the last request of each kind. FindWeatherCenter finds it
// among the members of the game manager's level group.

#include <cstdint>

#include "core/objects/updatable.h"

class CKHkWeatherCenter : public CKHook {
  K_KIND(CKHkWeatherCenter, CKHook, MakeTypeId(kFamilyHook, 234))
 public:
  struct Request {
    std::uint8_t m_u8Preset = 0;
    float m_fBlend = 0.0f;
    const CKObject* m_pOwner = nullptr;
  };

  virtual void PushPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner) {
    m_LastPush = Request{preset, blendSeconds, owner};
    ++m_u32Pushes;
  }
  virtual void PopPreset(std::uint8_t preset, float blendSeconds, const CKObject* owner) {
    m_LastPop = Request{preset, blendSeconds, owner};
    ++m_u32Pops;
  }

  Request m_LastPush;
  Request m_LastPop;
  std::uint32_t m_u32Pushes = 0;
  std::uint32_t m_u32Pops = 0;
};

// The first member hook of the group that is a weather centre; null without
// a group or a centre.
inline CKHkWeatherCenter* FindWeatherCenter(CKBase* group) {
  if (!group || !group->IsKindOf(CKHookGroup::kTypeId)) return nullptr;
  std::uint32_t guard = 0;
  for (CKHook* hook = static_cast<CKHookGroup*>(group)->m_pMembers; hook && guard < 4096;
       hook = hook->m_pNextHook, ++guard)
    if (hook->IsKindOf(CKHkWeatherCenter::kTypeId)) return static_cast<CKHkWeatherCenter*>(hook);
  return nullptr;
}
