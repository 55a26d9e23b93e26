#include "game/flow/game_classes.h"

#include "core/objects/class_registry.h"
#include "game/flow/sample_hook.h"
#include "game/flow/sample_markers.h"
#include "game/flow/sample_renderable.h"
#include "game/flow/sample_screens.h"
#include "game/flow/zq_game_manager.h"

void RegisterGameClasses() {
  RegisterClass<CKZqGameManager>(1, "CKZqGameManager");
  RegisterClass<CKZqGameStructure>(1, "CKZqGameStructure");
  RegisterClass<CKHkZqSample>(1, "CKHkZqSample");
  RegisterClass<CKSampleRenderable>(1, "CKSampleRenderable");
  RegisterClass<CKSampleMarkers>(1, "CKSampleMarkers");
  RegisterClass<CKSampleScreen>(1, "CKSampleScreen");
}
