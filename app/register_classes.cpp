#include "core/app_shell.h"
#include "core/core_classes.h"

void RegisterAllClasses() {
  InitEngineOnce();
  RegisterCoreClasses();
}
