#include "game/mechanisms/mechanism_classes.h"

#include "core/objects/class_registry.h"
#include "game/mechanisms/bonus_data.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/door.h"
#include "game/mechanisms/meca_component.h"
#include "game/mechanisms/meca_group.h"
#include "game/mechanisms/srv_avoidance.h"
#include "game/mechanisms/srv_bonus.h"

void RegisterMechanismClasses() {
  RegisterClass<CKMecaCpnt>(1, "CKMecaCpnt");
  RegisterClass<CKGrpZqMeca>(1, "CKGrpZqMeca");
  RegisterClass<CKGrpMecaLast>(1, "CKGrpMecaLast");
  RegisterClass<CKHkDoor>(1, "CKHkDoor");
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
