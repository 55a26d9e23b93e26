#include "input_logic/input_classes.h"

#include "core/class_registry.h"
#include "input_logic/input.h"

void RegisterInputClasses() { RegisterClass<CKInput>(1, "CKInput"); }
