#include "core/objects/class_registry.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "game/hero/twister.h"
#include "game/mechanisms/level_potion.h"

void RegisterHeroClasses() {
  RegisterClass<CKGrpZqHero>(1, "CKGrpZqHero");
  RegisterClass<CKHkZqHero>(1, "CKHkZqHero");
  RegisterClass<CKZqHeroTwisterCpnt>(1, "CKZqHeroTwisterCpnt");
  // The level potion stand-in (its active bit).
  RegisterClass<CKGrpZqLevelPotion>(1, "CKGrpZqLevelPotion");
}
