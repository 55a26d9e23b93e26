/*
 * Puts three hero classes into the class registry, each with the number 1 and its name.
 */
#include "core/objects/class_registry.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/hero/twister.h"

void RegisterHeroClasses() {
  RegisterClass<CKGrpZqHero>(1, "CKGrpZqHero");
  RegisterClass<CKHkZqHero>(1, "CKHkZqHero");
  RegisterClass<CKZqHeroTwisterCpnt>(1, "CKZqHeroTwisterCpnt");
}
