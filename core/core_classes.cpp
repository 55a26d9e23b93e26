#include "core/core_classes.h"

#include "core/class_registry.h"

void RegisterCoreClasses() {}
