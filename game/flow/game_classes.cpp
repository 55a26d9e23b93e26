/*
 * Enters the game layer's classes in the class registry: the manager, structure, player and state
 * classes, the in-game panels, the world objects and the samples. One function does it all in a
 * single pass, with one call for each class that ties a C++ type to its name as text, and ends by
 * handing over to the effect classes. The includes are there because each type has to be declared
 * before it can be named as a template argument.
 */
#include "game/flow/game_classes.h"

#include "core/objects/class_registry.h"
#include "fx/fx_classes.h"
#include "game/flow/sample_hook.h"
#include "game/flow/sample_markers.h"
#include "game/flow/sample_renderable.h"
#include "game/flow/sample_screens.h"
#include "game/flow/sound_activator_panel.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_game_state.h"
#include "game/flow/zq_game_structure.h"
#include "game/flow/zq_player.h"
#include "game/mechanisms/srv_beacon.h"
#include "game/mechanisms/marker_beacon.h"

// Type and text are written separately, so renaming a class means looking at both. The list has
// CKZqInGameZendraLeft and CKZqInGameZendraRight but not their shared base CKZqInGameZendraSide,
// whose pure virtual methods keep it from being created.
void RegisterGameClasses() {
  RegisterClass<CKZqGameManager>(1, "CKZqGameManager");
  RegisterClass<CKZqGameStructure>(1, "CKZqGameStructure");
  RegisterClass<CKZqPlayer>(1, "CKZqPlayer");
  RegisterClass<CKZqGameState>(1, "CKZqGameState");
  RegisterClass<CKZqGameLevel>(1, "CKZqGameLevel");
  RegisterClass<CKZqInGameZendraCenter>(1, "CKZqInGameZendraCenter");
  RegisterClass<CKZqInGameInterfaceLeft>(1, "CKZqInGameInterfaceLeft");
  RegisterClass<CKZqInGameInterfaceRight>(1, "CKZqInGameInterfaceRight");
  RegisterClass<CKZqInGameInterfaceCenter>(1, "CKZqInGameInterfaceCenter");
  RegisterClass<CKZqInGameInterfaceHola>(1, "CKZqInGameInterfaceHola");
  RegisterClass<CKZqInGameDDRLeftInterface>(1, "CKZqInGameDDRLeftInterface");
  RegisterClass<CKZqInGameDDRRightInterface>(1, "CKZqInGameDDRRightInterface");
  RegisterClass<CKZqInGameZendraLeft>(1, "CKZqInGameZendraLeft");
  RegisterClass<CKZqInGameZendraRight>(1, "CKZqInGameZendraRight");
  RegisterClass<CKZqInGameSoundActivator>(1, "CKZqInGameSoundActivator");
  RegisterClass<CKZqInGameSoundActivatorEOLeft>(1, "CKZqInGameSoundActivatorEOLeft");
  RegisterClass<CKZqInGameSoundActivatorEORight>(1, "CKZqInGameSoundActivatorEORight");
  RegisterClass<CKZqInGameActivatorInterface>(1, "CKZqInGameActivatorInterface");
  RegisterClass<CKZqGameSpawnPoint>(1, "CKZqGameSpawnPoint");
  RegisterClass<CKZqPlaycore>(1, "CKZqPlaycore");
  RegisterClass<CKZqGameBirdZone>(1, "CKZqGameBirdZone");
  RegisterClass<CKZqGameBirdCluster>(1, "CKZqGameBirdCluster");
  RegisterClass<CKZqGameBirdlime>(1, "CKZqGameBirdlime");
  RegisterClass<CKZqGameShield>(1, "CKZqGameShield");
  RegisterClass<CKZqGameTalc>(1, "CKZqGameTalc");
  RegisterClass<CKHkZqSample>(1, "CKHkZqSample");
  RegisterClass<CKSampleTotem>(1, "CKSampleTotem");
  RegisterClass<CKSampleSlab>(1, "CKSampleSlab");
  RegisterClass<CKSampleBannerActivator>(1, "CKSampleBannerActivator");
  RegisterClass<CKSampleRenderable>(1, "CKSampleRenderable");
  RegisterClass<CKSampleMarkers>(1, "CKSampleMarkers");
  RegisterClass<CKSampleMenuActivator>(1, "CKSampleMenuActivator");
  RegisterClass<CKMarkerBeacon>(1, "CKMarkerBeacon");
  RegisterClass<CKSrvBeacon>(1, "CKSrvBeacon");
  // The effect classes keep their own list, so a caller of this function need not register them
  // separately.
  RegisterFxClasses();
}
