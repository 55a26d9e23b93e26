#include "input_logic/input_classes.h"

#include "core/class_registry.h"
#include "input_logic/condition.h"
#include "input_logic/input.h"
#include "input_logic/srv_trigger.h"
#include "input_logic/trigger.h"
#include "input_logic/trigger_synchro.h"
#include "input_logic/vibration.h"

void RegisterInputClasses() {
  RegisterClass<CKInput>(1, "CKInput");
  RegisterClass<CKVibrationData>(1, "CKVibrationData");
  RegisterTriggerClasses();
}

void RegisterTriggerClasses() {
  RegisterClass<CKSrvTrigger>(1, "CKSrvTrigger");
  RegisterClass<CKCombiner>(1, "CKCombiner");
  RegisterClass<CKComparator>(1, "CKComparator");
  RegisterClass<CKComparedData>(1, "CKComparedData");
  RegisterClass<CKTrigger>(1, "CKTrigger");
  RegisterClass<CKTriggerDomain>(1, "CKTriggerDomain");
  RegisterClass<CKTriggerSynchro>(1, "CKTriggerSynchro");
}
