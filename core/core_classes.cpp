/*
 * Enters the core layer's classes in the class registry, each under a number and a name, through
 * one function that runs straight down its list. Nothing is returned, so a caller learns nothing
 * about single registrations.
 */
#include "core/core_classes.h"

#include "core/class_registry.h"
#include "core/core_manager.h"
#include "core/error_table.h"
#include "core/game_level.h"
#include "core/game_loop.h"
#include "core/game_sequence.h"
#include "core/game_state.h"
#include "core/game_video.h"
#include "core/beacon_kluster.h"
#include "core/level.h"
#include "core/loading_manager.h"
#include "core/loc_manager.h"
#include "core/loc_speaker.h"
#include "core/loc_text.h"
#include "core/loc_text_accessor.h"
#include "core/manager.h"
#include "core/mesh_kluster.h"
#include "core/object_life.h"
#include "core/player.h"
#include "core/playcore.h"
#include "core/sas.h"
#include "core/saving_manager.h"
#include "core/sector.h"
#include "core/spawn_point.h"
#include "core/updatable.h"

// RegisterClass is a template, so each class listed must be declared by one of the headers above.
// The name is a separate string literal: renaming a class in the code leaves its registered name
// as it was until the literal is changed too.
void RegisterCoreClasses() {
  // This call has an empty body in core/error_table.cpp, so CKServiceManager is the first class
  // entered.
  RegisterErrorClasses();
  RegisterClass<CKServiceManager>(1, "CKServiceManager");
  RegisterClass<CKServiceLife>(1, "CKServiceLife");
  RegisterClass<CKGroupRoot>(1, "CKGroupRoot");
  RegisterClass<CKGrpStorage>(1, "CKGrpStorage");
  // Registered with 2 where its neighbours pass 1.
  RegisterClass<CKGameLoop>(2, "CKGameLoop");
  RegisterClass<CKBundle>(1, "CKBundle");
  RegisterClass<CKLevel>(1, "CKLevel");
  RegisterClass<CKSector>(1, "CKSector");
  RegisterClass<CKSas>(1, "CKSas");
  RegisterClass<CKBeaconKluster>(1, "CKBeaconKluster");
  RegisterClass<CKMeshKluster>(1, "CKMeshKluster");
  RegisterClass<CKSavingManager>(1, "CKSavingManager");
  RegisterClass<CKLoadingManager>(1, "CKLoadingManager");
  // The other number out of line with the rest, 1002; keep it when reordering or copying entries.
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
