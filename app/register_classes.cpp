/*
 * Initialises the engine and then calls one registration function per subsystem, core first, so
 * that a single call at program start does it all. The steps run in a fixed sequence. Nothing is
 * returned, so a step that goes wrong is not reported to the caller from here.
 */
#include "audio/audio_classes.h"
#include "camera/camera_classes.h"
#include "camera/cinematic/cinematic_classes.h"
#include "core/objects/app_shell.h"
#include "core/objects/core_classes.h"
#include "game/character/hk_movable_character.h"
#include "game/enemies/enemy_classes.h"
#include "game/events/sample_event.h"
#include "game/flow/game_classes.h"
#include "game/hero/grp_hero.h"
#include "game/mechanisms/mechanism_classes.h"
#include "input_logic/input_classes.h"
#include "menus/menu_classes.h"
#include "physics/collision/srv_collision.h"
#include "render/render_classes.h"

void RegisterAllClasses() {
  InitEngineOnce();
  RegisterCoreClasses();
  RegisterRenderClasses();
  RegisterPhysicsClasses();
  RegisterInputClasses();
  RegisterAudioClasses();
  RegisterCameraClasses();
  RegisterCinematicClasses();
  RegisterGameClasses();
  RegisterMenuClasses();
  RegisterEnemyClasses();
  RegisterMechanismClasses();
  RegisterHeroClasses();
  RegisterCharacterClasses();
  RegisterEventClasses();
}
