/*
 * Makes the input and level-logic classes known to the class registry, each under its own type
 * name given as a string. RegisterInputClasses is the entry: it registers two classes itself and
 * then runs the three group functions, so one call covers them all. The functions keep no state of
 * their own and return nothing to their caller.
 */
#include "input_logic/input_classes.h"

#include "core/objects/class_registry.h"
#include "input_logic/block.h"
#include "input_logic/condition.h"
#include "input_logic/counter.h"
#include "input_logic/detected_movable.h"
#include "input_logic/detector.h"
#include "input_logic/input_block.h"
#include "input_logic/input.h"
#include "input_logic/position_block.h"
#include "input_logic/srv_counter.h"
#include "input_logic/srv_detect.h"
#include "input_logic/srv_input.h"
#include "input_logic/srv_trigger.h"
#include "input_logic/trigger.h"
#include "input_logic/trigger_synchro.h"
#include "input_logic/vibration.h"

// This already runs the three group functions, so a caller should not call them as well, or their
// classes would be handed to the registry twice.
void RegisterInputClasses() {
  // The string repeats the type name by hand and nothing ties the two together, so renaming a
  // class means changing both.
  RegisterClass<CKInput>(1, "CKInput");
  RegisterClass<CKVibrationData>(1, "CKVibrationData");
  RegisterTriggerClasses();
  RegisterCircuitClasses();
  RegisterCounterAndDetectClasses();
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

void RegisterCircuitClasses() {
  RegisterClass<CKSrvInput>(1, "CKSrvInput");
  RegisterClass<CKInputAnchor>(1, "CKInputAnchor");
  RegisterClass<CKOutputAnchor>(1, "CKOutputAnchor");
  RegisterClass<CKInputBlockSingleAction>(1, "CKInputBlockSingleAction");
  RegisterClass<CKInputBlockDoubleAction>(1, "CKInputBlockDoubleAction");
  RegisterClass<CKInputBlockStickCircleAction>(1, "CKInputBlockStickCircleAction");
  RegisterClass<CKInputBlockSequential>(1, "CKInputBlockSequential");
  // The three position blocks are registered with no platform condition around them, so all three
  // types must be declared in each build.
  RegisterClass<PS2_CKInputBlockPosition>(1, "PS2_CKInputBlockPosition");
  RegisterClass<REV_CKInputBlockPosition>(1, "REV_CKInputBlockPosition");
  RegisterClass<WIN32_CKInputBlockPosition>(1, "WIN32_CKInputBlockPosition");
  RegisterClass<CKLogicalBlockAnd>(1, "CKLogicalBlockAnd");
  RegisterClass<CKLogicalBlockNand>(1, "CKLogicalBlockNand");
  RegisterClass<CKLogicalBlockNor>(1, "CKLogicalBlockNor");
  RegisterClass<CKLogicalBlockOr>(1, "CKLogicalBlockOr");
  RegisterClass<CKLogicalBlockXor>(1, "CKLogicalBlockXor");
}

// A new class needs a line here and its full header above, since the type itself is the template
// argument.
void RegisterCounterAndDetectClasses() {
  RegisterClass<CKSrvCounter>(1, "CKSrvCounter");
  RegisterClass<CKIntegerCounter>(1, "CKIntegerCounter");
  RegisterClass<CKTimeCounter>(1, "CKTimeCounter");
  RegisterClass<CKSrvDetect>(1, "CKSrvDetect");
  RegisterClass<CMultiGeometry>(1, "CMultiGeometry");
  RegisterClass<CKDetectorBase>(1, "CKDetectorBase");
  RegisterClass<CKDetectorEvent>(1, "CKDetectorEvent");
  RegisterClass<CKDetectorMusic>(1, "CKDetectorMusic");
  RegisterClass<CKDetectedMovable>(1, "CKDetectedMovable");
  RegisterClass<CKSectorDetector>(1, "CKSectorDetector");
}
