/*
 * Registers the light, clone and spawn classes with the class registry; RegisterRenderClasses
 * calls it partway through its own list.
 */
#include "render/render_managers.h"

#include "core/objects/class_registry.h"

void RegisterRenderManagerClasses() {
  RegisterClass<CLightSet>(1, "CLightSet");
  RegisterClass<CLightManager>(1, "CLightManager");
  RegisterClass<CCloneManager>(1, "CCloneManager");
  RegisterClass<CSpawnManager>(1, "CSpawnManager");
  RegisterClass<CKSpawnPoolParams>(1, "CKSpawnPoolParams");
  RegisterClass<CKSpawnPool>(1, "CKSpawnPool");
  RegisterClass<CSpawnPoolRenderParam>(1, "CSpawnPoolRenderParam");
}
