/*
 * Enters the error classes and the engine's own object classes in the class registry, so that they
 * can be created from a family and class id alone. RegisterClass takes both ids from constants of
 * the class and supplies the matching create and destroy functions.
 */
#include "core/objects/core_classes.h"

#include "core/objects/class_registry.h"
#include "core/objects/core_manager.h"
#include "core/runtime/error_table.h"
#include "core/game/game_level.h"
#include "core/objects/game_loop.h"
#include "core/game/game_sequence.h"
#include "core/game/game_state.h"
#include "core/game/game_video.h"
#include "core/world/beacon_kluster.h"
#include "core/world/level.h"
#include "core/io/loading_manager.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_speaker.h"
#include "core/game/loc_text.h"
#include "core/game/loc_text_accessor.h"
#include "core/objects/manager.h"
#include "core/world/mesh_kluster.h"
#include "core/objects/object_life.h"
#include "core/game/player.h"
#include "core/game/playcore.h"
#include "core/world/sas.h"
#include "core/game/saving_manager.h"
#include "core/world/sector.h"
#include "core/game/spawn_point.h"
#include "core/objects/updatable.h"

// Has to run before the first creation by id of one of these classes, since an unregistered id
// yields null. A class added here needs K_CLASS and a default constructor.
void RegisterCoreClasses() {
  RegisterErrorClasses();
  // Order matters only if two classes share family and class id: the later one would replace the
  // earlier.
  RegisterClass<CKServiceManager>(1, "CKServiceManager");
  RegisterClass<CKServiceLife>(1, "CKServiceLife");
  RegisterClass<CKGroupRoot>(1, "CKGroupRoot");
  RegisterClass<CKGrpStorage>(1, "CKGrpStorage");
  RegisterClass<CKGameLoop>(2, "CKGameLoop");
  RegisterClass<CKBundle>(1, "CKBundle");
  RegisterClass<CKLevel>(1, "CKLevel");
  RegisterClass<CKSector>(1, "CKSector");
  RegisterClass<CKSas>(1, "CKSas");
  RegisterClass<CKBeaconKluster>(1, "CKBeaconKluster");
  RegisterClass<CKMeshKluster>(1, "CKMeshKluster");
  RegisterClass<CKSavingManager>(1, "CKSavingManager");
  RegisterClass<CKLoadingManager>(1, "CKLoadingManager");
  // The number is not the class id and the registrar ignores it: this class is filed under
  // kFamilyLogic, id 9, not 1002.
  RegisterClass<CKCoreManager>(1002, "CKCoreManager");
  RegisterClass<CLocManager>(1, "CLocManager");
  RegisterClass<CKDefaultPlayer>(1, "CKDefaultPlayer");
  RegisterClass<CKLocText>(1, "CKLocText");
  RegisterClass<CKTrcText>(1, "CKTrcText");
  RegisterClass<CKStdText>(1, "CKStdText");
  RegisterClass<CKLocSpeaker>(1, "CKLocSpeaker");
  RegisterClass<CKLocTextAccessor>(1, "CKLocTextAccessor");
  RegisterClass<CKGameLevel>(1, "CKGameLevel");
  RegisterClass<CKGameState>(1, "CKGameState");
  RegisterClass<CKPlaycore>(1, "CKPlaycore");
  RegisterClass<CKGameSpawnPoint>(1, "CKGameSpawnPoint");
  RegisterClass<CKGameSekens>(1, "CKGameSekens");
  RegisterClass<CKGameVideo>(1, "CKGameVideo");
}
