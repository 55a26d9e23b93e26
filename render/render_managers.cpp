#include "render/render_managers.h"

#include "core/class_registry.h"

void RegisterRenderManagerClasses() {
  RegisterClass<CLightSet>(1, "CLightSet");
  RegisterClass<CLightManager>(1, "CLightManager");
  RegisterClass<CCloneManager>(1, "CCloneManager");
  RegisterClass<CSpawnManager>(1, "CSpawnManager");
  RegisterClass<CKFlashManager>(1, "CKFlashManager");
}
