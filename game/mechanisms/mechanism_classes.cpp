/*
 * Registers the mechanism layer's classes with the class registry, one template call to a class,
 * so that each is entered there with its type and its name string. Hero balls and crumbly zones
 * are entered by functions of their own, called at their place in the sequence. The templates take
 * the concrete types as arguments, which is why the mechanism headers are included here.
 */
#include "game/mechanisms/mechanism_classes.h"

#include "core/objects/class_registry.h"
#include "game/mechanisms/ball_spawner.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/counter_display.h"
#include "game/mechanisms/crumbly_zone.h"
#include "game/mechanisms/enemy_target.h"
#include "game/mechanisms/door.h"
#include "game/mechanisms/hero_activator.h"
#include "game/mechanisms/light_meca.h"
#include "game/mechanisms/mirror.h"
#include "game/mechanisms/mirror_orientable.h"
#include "game/mechanisms/receptacle.h"
#include "game/mechanisms/potion_spawner.h"
#include "game/mechanisms/push_obstacle.h"
#include "game/mechanisms/zone_managers.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/srv_avoidance.h"
#include "game/mechanisms/srv_bonus.h"

// Abstract bases such as CKHkMeca and CKHkMecaLinked, declared with K_KIND, have no entry. A new
// concrete mechanism needs a line here, or in one of the two helper functions, to be registered
// with this layer.
void RegisterMechanismClasses() {
  // The name string is typed separately from the template argument, so renaming a class means
  // changing both.
  RegisterClass<CKMecaCpnt>(1, "CKMecaCpnt");
  RegisterClass<CKGrpZqMeca>(1, "CKGrpZqMeca");
  RegisterClass<CKGrpMecaLast>(1, "CKGrpMecaLast");
  RegisterClass<CKHkDoor>(1, "CKHkDoor");
  RegisterClass<CKHkLightRay>(1, "CKHkLightRay");
  RegisterClass<CKLightMecaCpnt>(1, "CKLightMecaCpnt");
  RegisterClass<CKHkFixedMirror>(1, "CKHkFixedMirror");
  RegisterClass<CKHkLightReceptacle>(1, "CKHkLightReceptacle");
  RegisterClass<CKHkOrientableMirror>(1, "CKHkOrientableMirror");
  RegisterHeroBallClasses();
  RegisterClass<CKHkZqSeparationManager>(1, "CKHkZqSeparationManager");
  RegisterClass<CKHkZqPassManager>(1, "CKHkZqPassManager");
  RegisterClass<CKHkHeroActivator>(1, "CKHkHeroActivator");
  RegisterClass<CKHkZqPotionSpawner>(1, "CKHkZqPotionSpawner");
  RegisterClass<CKHkCounterWithDisplay>(1, "CKHkCounterWithDisplay");
  RegisterCrumblyZoneClasses();
  RegisterClass<CKHkEnemyTarget>(1, "CKHkEnemyTarget");
  RegisterClass<CKHkPushObstacle>(1, "CKHkPushObstacle");
  RegisterClass<CKSrvBonus>(1, "CKSrvBonus");
  RegisterClass<CKSrvAvoidance>(1, "CKSrvAvoidance");
  RegisterClass<CKBonusData>(1, "CKBonusData");
  RegisterClass<CKBonusConfigTypeStar>(1, "CKBonusConfigTypeStar");
  RegisterClass<CKBonusConfigTypeCone>(1, "CKBonusConfigTypeCone");
  RegisterClass<CKHkBasicBonus>(1, "CKHkBasicBonus");
  RegisterClass<CKBonusCpnt>(1, "CKBonusCpnt");
  RegisterClass<CKBonusSpitterCpnt>(1, "CKBonusSpitterCpnt");
  RegisterClass<CKGrpBonus>(1, "CKGrpBonus");
  RegisterClass<CKGrpBonusPool>(1, "CKGrpBonusPool");
  RegisterClass<CKGrpZqBonusPool>(1, "CKGrpZqBonusPool");
}
