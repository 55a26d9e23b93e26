#include "core/core_classes.h"

#include "core/class_registry.h"
#include "core/error_table.h"

void RegisterCoreClasses() { RegisterErrorClasses(); }
