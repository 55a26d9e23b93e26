#pragma once
// The render managers the renderer owns, as thin stand-ins that answer as an
// empty level: no background (so no fog and no horizon band), no lights and
// no light sets applied, nothing to clone, spawn or flash. Each keeps the
// interface the renderer and the graphics manager call; their own subsystems
// replace them.

#include <cstdint>

#include "render/renderable.h"

// Lights applied while an object draws. Stand-in: no fields of its own yet.
class CLightSet : public CKObject {
  K_CLASS(CLightSet, CKObject, kFamilyGraphics, 37)
};

class CBackgroundManager : public CKRenderable {
  K_CLASS(CBackgroundManager, CKRenderable, kFamilyGraphics, 26)
 public:
  // The current background's index; -1 when the level has none.
  std::int32_t GetCurrentIndex() const { return -1; }
  // The level's after-load step (nothing without backgrounds).
  void AfterLoadStep() {}
  void DrawHorizonBand(const std::uint8_t* rgba) { (void)rgba; }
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

class CCloneManager : public CKRenderable {
  K_CLASS(CCloneManager, CKRenderable, kFamilyGraphics, 3)
};

class CSpawnManager : public CKRenderable {
  K_CLASS(CSpawnManager, CKRenderable, kFamilyGraphics, 46)
 public:
  void Shutdown() {}
  void ResetPools() {}
  void OnSectorActivated(std::uint32_t sector) { (void)sector; }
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
