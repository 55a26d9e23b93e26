#pragma once
// The render managers the renderer owns, as thin stand-ins that answer as an
// empty level: no lights and no light sets applied, nothing to flash (the
// background manager is render/background_manager.h, the clone manager
// render/clone_manager.h, the spawn manager render/spawn_pool.h). Each keeps the
// interface the renderer and the graphics manager call; their own subsystems
// replace them.

#include <cstdint>

#include "render/clone_manager.h"
#include "render/renderable.h"
#include "render/spawn_pool.h"

// Lights applied while an object draws. Stand-in: no fields of its own yet.
class CLightSet : public CKObject {
  K_CLASS(CLightSet, CKObject, kFamilyGraphics, 37)
};

// The current light manager (the last one made), through which the render
// passes apply light sets; null when none exists.
class CLightManager;
CLightManager* GetCurrentLightManager();

class CLightManager : public CKRenderable {
  K_CLASS(CLightManager, CKRenderable, kFamilyGraphics, 36)
 public:
  CLightManager();
  ~CLightManager() override;
  void Shutdown() {}
  // Makes the set (and the averaged-lighting flag) the current one.
  void ApplyLightSet(CLightSet* lightSet, std::uint32_t averaged) {
    m_pCurrentSet = lightSet;
    m_u32CurrentFlag = averaged;
  }
  CLightSet* m_pCurrentSet = nullptr;
  std::uint32_t m_u32CurrentFlag = 0;
};


class CKFlashManager : public CKObject {
  K_CLASS(CKFlashManager, CKObject, kFamilyGraphics, 28)
 public:
  void Shutdown() {}
  // Stops every flash screen that is running (none in the stand-in).
  void StopAll() {}
};

// Registers the stand-ins above.
void RegisterRenderManagerClasses();
