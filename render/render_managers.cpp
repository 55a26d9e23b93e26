#include "render/render_managers.h"

#include "core/class_registry.h"

namespace {
CLightManager* g_pCurrentLightManager = nullptr;
}  // namespace

CLightManager* GetCurrentLightManager() { return g_pCurrentLightManager; }
CLightManager::CLightManager() { g_pCurrentLightManager = this; }
CLightManager::~CLightManager() {
  if (g_pCurrentLightManager == this) g_pCurrentLightManager = nullptr;
}

void RegisterRenderManagerClasses() {
  RegisterClass<CLightSet>(1, "CLightSet");
  RegisterClass<CLightManager>(1, "CLightManager");
  RegisterClass<CCloneManager>(1, "CCloneManager");
  RegisterClass<CSpawnManager>(1, "CSpawnManager");
  RegisterClass<CKSpawnPoolParams>(1, "CKSpawnPoolParams");
  RegisterClass<CKSpawnPool>(1, "CKSpawnPool");
  RegisterClass<CSpawnPoolRenderParam>(1, "CSpawnPoolRenderParam");
  RegisterClass<CKFlashManager>(1, "CKFlashManager");
}
