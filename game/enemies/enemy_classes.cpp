/*
 * Enters the enemy, squad, fight zone, choreography and projectile classes in the class registry,
 * one RegisterClass call for each.
 */
#include "game/enemies/enemy_classes.h"

#include "core/objects/class_registry.h"
#include "game/enemies/choreography.h"
#include "game/enemies/coin_projectiles.h"
#include "game/enemies/curve_cpnts.h"
#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_group.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/fight_zone_cpnt.h"
#include "game/enemies/move_cpnt.h"
#include "game/enemies/multi_geometry_basic.h"
#include "game/enemies/projectile.h"
#include "game/enemies/quake_cpnt.h"
#include "game/enemies/squad.h"
#include "game/enemies/projectile_ballistic.h"
#include "game/enemies/srv_projectiles.h"
#include "game/enemies/zq_enemy.h"

// A class added to this layer needs its own line here and the header that defines it. The C++ type
// goes in as the template argument and the name as a separate string, and nothing ties the two
// together, so renaming a class means editing both. The function keeps no record of having run, so
// a second call would issue every registration again.
void RegisterEnemyClasses() {
  RegisterClass<CMultiGeometryBasic>(1, "CMultiGeometryBasic");
  RegisterClass<CKImpulsionCpnt>(1, "CKImpulsionCpnt");
  RegisterClass<CKSinCurve2DCpnt>(1, "CKSinCurve2DCpnt");
  RegisterClass<CKCurve2DCpnt>(1, "CKCurve2DCpnt");
  RegisterClass<CKQuakeCpnt>(1, "CKQuakeCpnt");
  RegisterClass<CKQuakeCpntUpdater>(1, "CKQuakeCpntUpdater");
  // Base classes such as CKGrpEnemy have no line of their own when only the derived class is
  // entered, as with CKGrpZqEnemy below.
  RegisterClass<CKHkZqEnemy>(1, "CKHkZqEnemy");
  RegisterClass<CKEnemyModel>(1, "CKEnemyModel");
  RegisterClass<CKGrpZqEnemy>(1, "CKGrpZqEnemy");
  RegisterClass<CKZqFightZoneCpnt>(1, "CKZqFightZoneCpnt");
  RegisterClass<CKProjectileAccessor>(1, "CKProjectileAccessor");
  RegisterClass<CKProjectileTypeBallisticPFX>(1, "CKProjectileTypeBallisticPFX");
  RegisterClass<CKProjectileTypeScreenCoin>(1, "CKProjectileTypeScreenCoin");
  RegisterClass<CKSrvProjectiles>(1, "CKSrvProjectiles");
  RegisterClass<CKChoreography>(1, "CKChoreography");
  RegisterClass<CKChoreoKey>(1, "CKChoreoKey");
  RegisterClass<CKGrpSquad>(1, "CKGrpSquad");
  RegisterClass<CKGrpFightZone>(1, "CKGrpFightZone");
  RegisterClass<CKGrpPoolSquad>(1, "CKGrpPoolSquad");
  RegisterClass<CKFightZoneSectorGrpRoot>(1, "CKFightZoneSectorGrpRoot");
  RegisterClass<CKHkMoveCpnt>(1, "CKHkMoveCpnt");
  RegisterClass<CKEnemyCpnt>(1, "CKEnemyCpnt");
  RegisterClass<CKZqEnemyCpnt>(1, "CKZqEnemyCpnt");
  RegisterClass<CKEnemySectorCpnt>(1, "CKEnemySectorCpnt");
}
