#include "game/enemies/enemy_classes.h"

#include "core/objects/class_registry.h"
#include "game/enemies/multi_geometry_basic.h"
#include "game/enemies/projectile.h"
#include "game/enemies/quake_updater.h"
#include "game/enemies/zq_enemy.h"

void RegisterEnemyClasses() {
  RegisterClass<CMultiGeometryBasic>(1, "CMultiGeometryBasic");
  RegisterClass<CKQuakeCpntUpdater>(1, "CKQuakeCpntUpdater");
  RegisterClass<CKHkZqEnemy>(1, "CKHkZqEnemy");
  RegisterClass<CKGrpZqEnemy>(1, "CKGrpZqEnemy");
  RegisterClass<CKProjectileAccessor>(1, "CKProjectileAccessor");
}
