// samplegame <folder>: writes the sample game into the folder, in the engine's
// file formats and with the upper-case names the data uses:
//   GAME.KWN          the core manager, the group root, the object life service
//                     and the input manager's configuration (input.cpp)
//                     (the group root is not an identified object: the id the
//                     format gives every created game-file object is refused
//                     by it and reported as error 0)
//   LVL001/LVL01.KWN  level 1: the service list, the object life service's
//                     bundle, a hook group under the group root and two hooks,
//                     the level object with two sectors and their airlock,
//                     a texture dictionary with one picture (textures.cpp), the
//                     geometries and materials on the sector roots with their
//                     pictures (geometries.cpp; sector 1's in its file), the
//                     animated figures with the lamp on a hand, the crowd on
//                     the clone manager and their animations (character.cpp,
//                     crowd.cpp), and the
//                     level's logic (logic.cpp): Enter takes the player to level 2
//                     once sector 1 has been reached, and its input circuits
//                     (circuits.cpp): holding Enter, then Left and Right, does too;
//                     a detector box beside the walk (detect.cpp): walking into it
//                     three times, or staying in it two seconds, does too
//                     and its sounds (sounds.cpp): a loop per sector, a blip
//                     and a reverb the sample hook starts with the level;
//                     a quadtree with its cells and agents and a BSP tree (spatial.cpp);
//                     a look-at chain and an animated chain on figure 1 (chains.cpp);
//                     a colour fade, a distortion and a lens flare (screen_fx.cpp);
//                     2,000 grass spawn nodes, animated plants, their pools and
//                     the blob shadow's service record (spawn.cpp);
//                     the scene-node effects: glow, smoke, mist, dust, glints on
//                     water, clouds and a trail (node_effects.cpp);
//                     a fog record, three cameras and the marker's flagged path
//                     round the picture's quad (cameras.cpp);
//                     the courtyard north of the east floor with its sliding door
//                     (courtyard.cpp);
//                     two pylons on sector 0's floor with their arc, bolt and
//                     the red corner's glow (pylons.cpp);
//                     the 2D manager's layers: the logo, the title and the
//                     speech's subtitle (sample_2d.cpp; the fonts in the level
//                     localisation files); a flash banner answering Enter
//                     (flash_banner.cpp)
//   LVL001/STR01_01.KWN  sector 1 of level 1, streamed in while the tracked
//                     position is on its side of the airlock
//   MUSIC/MUSIC.RWS, MUSIC/TRACK2.RWS, LVL001/SPEECH/0_WIN0.RWS  the music's
//                     three tracks (the second MPEG layer 3) and level 1's three
//                     speech lines as ".rws" stream files (streams.cpp; the
//                     French lines in LVL001/SPEECH/1_WIN0.RWS),
//                     played by level 1's music and speech services (music.cpp)
//   SHADER/WIN32/SHFCT.BIN  a shader cache of the game's own shaders (shader_cache.cpp)
//   LVL000/LVL00.KWN  the front end, level 0: the language screen, the title, the
//                     main menu and the events screen (front_end.cpp); the start
//                     state opens it
//   the game structure (structure.cpp): two game levels with a spawn point
//   each, the start state, the player records, level 2 and the localisation
//   files of two languages
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "core/objects/object.h"
#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/chimney.h"
#include "tools/samplegame/slab.h"
#include "tools/samplegame/twister.h"
#include "tools/samplegame/sample_weather.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/spatial.h"
#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/cameras.h"
#include "tools/samplegame/chains.h"
#include "tools/samplegame/cinematic.h"
#include "tools/samplegame/intro_moves.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/contact_pair.h"
#include "tools/samplegame/coin_flight.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/sample_crumbly_wall.h"
#include "tools/samplegame/sample_linked_beacons.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/courtyard_fight.h"
#include "tools/samplegame/crossbow.h"
#include "tools/samplegame/soldier.h"
#include "tools/samplegame/character.h"
#include "tools/samplegame/crowd.h"
#include "tools/samplegame/effects.h"
#include "tools/samplegame/fonts.h"
#include "tools/samplegame/characters.h"
#include "tools/samplegame/hammer_props.h"
#include "tools/samplegame/sample_hammer.h"
#include "tools/samplegame/thrown_types.h"
#include "tools/samplegame/sample_floor_meca.h"
#include "tools/samplegame/sample_frog.h"
#include "tools/samplegame/path_marker.h"
#include "tools/samplegame/pylons.h"
#include "tools/samplegame/sample_px_object.h"
#include "tools/samplegame/floor.h"
#include "tools/samplegame/pressure_plate.h"
#include "tools/samplegame/sample_potion.h"
#include "tools/samplegame/start_zones.h"
#include "tools/samplegame/follower.h"
#include "tests/support/ballistic_kwn_writer.h"
#include "tools/samplegame/geometries.h"
#include "tools/samplegame/icon_quads.h"
#include "tools/samplegame/sample_push_stacks.h"
#include "tools/samplegame/sample_push_obstacle.h"
#include "tools/samplegame/sample_rolling_block.h"
#include "tools/samplegame/sample_ball_eater.h"
#include "tools/samplegame/input.h"
#include "tools/samplegame/circuits.h"
#include "tools/samplegame/sample_javelin.h"
#include "tools/samplegame/sample_race.h"
#include "tools/samplegame/sample_rope.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_musical.h"
#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_jump.h"
#include "tools/samplegame/light_room.h"
#include "tools/samplegame/sample_crumbling_ledge.h"
#include "tools/samplegame/sample_cable_car.h"
#include "tools/samplegame/sample_meca.h"
#include "tools/samplegame/hero_contacts.h"
#include "tools/samplegame/hero_balls.h"
#include "tools/samplegame/hero_courtyard_fight.h"
#include "tools/samplegame/hero_fight.h"
#include "tools/samplegame/hero_figures.h"
#include "tools/samplegame/hero_footsteps.h"
#include "tools/samplegame/hero_ledge.h"
#include "tools/samplegame/hero_sounds.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/hero_sequence.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/music.h"
#include "tools/samplegame/navigation.h"
#include "tools/samplegame/node_effects.h"
#include "tools/samplegame/sectors.h"
#include "tools/samplegame/streams.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/sounds.h"
#include "tools/samplegame/spawn.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/physics.h"
#include "tools/samplegame/sample_2d.h"
#include "tools/samplegame/flash_banner.h"
#include "tools/samplegame/sample_event_hud.h"
#include "tools/samplegame/sample_event_side.h"
#include "tools/samplegame/jump_markers.h"
#include "tools/samplegame/sample_hud_clips.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/screen_fx.h"
#include "tools/samplegame/setup_clip.h"
#include "tools/samplegame/shader_cache.h"
#include "tools/samplegame/videos.h"
#include "tools/samplegame/water_fx.h"

namespace {

// Classes the sample names (family, class id).
constexpr std::uint32_t kServiceManager = 1;  // family 0
constexpr std::uint32_t kServiceLife = 1;     // family 1
constexpr std::uint32_t kProjectileService = 13;  // family 1: CKSrvProjectiles
constexpr std::uint32_t kBallisticProjectiles = 80;  // family 12: CKProjectileTypeBallisticPFX
constexpr std::uint32_t kSampleHook = 2000;   // family 2 (CKHkZqSample)
constexpr std::uint32_t kGroupRoot = 1;       // family 4
constexpr std::uint32_t kGrpStorage = 8;      // family 4
constexpr std::uint32_t kBundle = 3;          // family 12
constexpr std::uint32_t kCoreManager = 9;     // family 12
constexpr std::uint32_t kGameManager = 335;   // family 12 (CKZqGameManager)

KwnObjectRef Ref(std::uint32_t family, std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(family, classId, index);
}

kwn::Bytes GameFile() {
  kwn::GameFile game;
  game.m_u32GameManagerClass = kGameManager;
  kwn::GameEntry core;
  core.m_Type = MakeTypeId(kFamilyLogic, kCoreManager);
  core.m_Data = {kwn::CoreManagerRecord(Ref(kFamilyGroup, kGroupRoot), Ref(kFamilyService, kServiceLife))};
  kwn::GameEntry root;
  root.m_Type = MakeTypeId(kFamilyGroup, kGroupRoot);
  root.m_bCreate = true;
  root.m_Ids = {kwn::MakeId(0x5A000001)};
  kwn::GameEntry life;
  life.m_Type = MakeTypeId(kFamilyService, kServiceLife);
  life.m_Data = {kwn::ServiceLifeRecord(kKwnNullRef)};
  game.m_Entries = {core, root, life};
  sample::AddGameStructure(game, sample::LoadingVideoRef());
  sample::AddInputEntry(game);
  sample::AddSampleVideos(game);
  sample::AddMusicGameEntries(game);
  sample::AddMessageBoxGameEntries(game);
  return game.Build();
}

kwn::LevelFile LevelOne() {
  kwn::LevelFile level;
  level.Class(kFamilyManager, kServiceManager) =
      kwn::Fetched(1, {kwn::ServiceListRecord(
                           {Ref(kFamilyService, kServiceLife), sample::CameraServiceRef(), sample::CinematicServiceRef(), sample::DetectServiceRef(), sample::TriggerServiceRef(),
                            sample::InputServiceRef(), sample::CounterServiceRef(), sample::MusicServiceRef(),
                            sample::SpeechServiceRef(), sample::ShadowServiceRef(), sample::CollisionServiceRef(),
                            sample::PathFindingServiceRef(), sample::PhysicsServiceRef(), sample::FxServiceRef(),
                            sample::BeaconServiceRef(), sample::BonusServiceRef(),
                            sample::AvoidanceServiceRef(), Ref(kFamilyService, kProjectileService)})});
  level.Class(kFamilyService, kServiceLife) = kwn::Fetched(1, {kwn::ServiceLifeRecord(Ref(kFamilyLogic, kBundle))});
  // The projectile service and the crossbow bolts (crossbow.h), which get their shafts with the
  // soldier who shoots them. The service's list of types is written last (AddSampleThrownTypes).
  level.Class(kFamilyLogic, kBallisticProjectiles) = kwn::Created(1, 1, {sample::CrossbowBoltsRecord({})});
  level.Class(kFamilyService, kProjectileService) = kwn::Fetched(1, {kwn::KwnBytes().U8(0).Take()});

  // Two hooks, awake in the bundle and members of the storage group.
  const KwnObjectRef hook0 = Ref(kFamilyHook, kSampleHook, 0);
  const KwnObjectRef hook1 = Ref(kFamilyHook, kSampleHook, 1);
  kwn::ClassEntry& hooks = level.Class(kFamilyHook, kSampleHook);
  hooks = kwn::Created(2, 2,
                       {kwn::HookRecord({0, 0, hook1}, hook1, kKwnNullRef, sample::HeroNodeRef()),
                        kwn::HookRecord({0, 0, kKwnNullRef}, kKwnNullRef, kKwnNullRef, kKwnNullRef)});

  const KwnObjectRef storage = Ref(kFamilyGroup, kGrpStorage);
  level.Class(kFamilyGroup, kGroupRoot) = kwn::Fetched(
      1, {kwn::GroupRecord({}, kKwnNullRef, kKwnNullRef, kKwnNullRef, kKwnNullRef, storage, kKwnNullRef)});
  kwn::ClassEntry& group = level.Class(kFamilyGroup, kGrpStorage);
  group = kwn::Created(1, 1,
                       {kwn::GroupRecord({}, sample::HeroTeamRef(), Ref(kFamilyGroup, kGroupRoot), kKwnNullRef,
                                         Ref(kFamilyLogic, kBundle), kKwnNullRef, hook0)});

  // Bundle 0 holds the storage group, the courtyard door and the sample hooks, bundle 1 the hero
  // team and its heroes, bundle 2 the mechanism group, bundle 3 the bonus group, bundle 4 the
  // courtyard's fight zones, bundle 5 the enemy group.
  const KwnObjectRef heroBundle = Ref(kFamilyLogic, kBundle, 1);
  const KwnObjectRef mecaBundle = Ref(kFamilyLogic, kBundle, 2);
  const KwnObjectRef coinBundle = Ref(kFamilyLogic, kBundle, 3);
  level.Class(kFamilyLogic, kBundle) =
      kwn::Created(6, 6,
                   {kwn::BundleRecord(heroBundle, 100, storage, sample::CourtyardDoorRef(), kKwnNullRef),
                    kwn::BundleRecord(mecaBundle, 100, sample::HeroTeamRef(), sample::HeroRef(0), kKwnNullRef),
                    sample::MecaBundleRecord(coinBundle),
                    sample::CoinBundleRecord(sample::CourtyardFightBundleRef()), sample::CourtyardFightBundleRecord(),
                    sample::EnemyGroupBundleRecord()});
  // The heroes' animation table is the level's first; the heroes themselves come later.
  sample::AddSampleHeroAnimationTable(level);
  AddSampleSectors(level, true);
  sample::AddSampleLogic(level);
  sample::AddSampleMechanisms(level, sample::SampleLevelManager(), mecaBundle);
  sample::AddSampleCoins(level, sample::SampleLevelManager(), coinBundle);
  sample::WriteSampleLevelManager(level);
  sample::AddSampleDetection(level, sample::SampleDetectionEvents());
  if (!sample::AddSamplePlatformNode(level)) std::fprintf(stderr, "samplegame: the platform's node is not in place\n");
  if (!sample::AddSampleContactPair(level)) std::fprintf(stderr, "samplegame: the contact pair's volumes are not in place\n");
  sample::AddSampleMusic(level);
  sample::AddSampleCircuits(level);
  sample::AddSampleJumpBlocks(level);
  sample::AddSampleTextures(level);
  sample::LevelDrawables figures;
  sample::AddSampleFigures(level, &figures, true);
  // Hook 1 turns the sample clump's spinning cube; the follower's hook comes after it.
  const KwnObjectRef spinner = sample::AddSampleClump(level, &figures);
  level.Class(kFamilyHook, kSampleHook).m_InstanceData[1] =
      kwn::HookRecord({0, 0, sample::FollowerHookRef()}, kKwnNullRef, kKwnNullRef, spinner);
  sample::AddSampleSpawn(level, &figures);
  sample::AddSampleRefraction(level, &figures);
  sample::AddSampleNodeEffects(level, &figures);
  const sample::TwisterDrawables twisterDrawn = sample::AddSampleTwisterDrawables(level, &figures);
  if (!sample::AddSampleHeroFigures(level, &figures)) std::fprintf(stderr, "samplegame: the heroes' figures are not in place\n");
  const std::vector<KwnObjectRef> heroFootsteps = sample::AddSampleHeroFootstepDrawables(level, &figures);
  const sample::CharacterFigures characterFigures = sample::AddSampleCharacterFigures(level, &figures);
  sample::AddSamplePathMarkerFigure(level, &figures);
  sample::AddSampleHammerProps(level, &figures);
  // The chariot race's props start at plain node 27, right after the hammer's.
  sample::AddSampleChariotProps(level, &figures);
  sample::AddSampleRaceProps(level, &figures);
  sample::AddSampleRopeProps(level, &figures);
  sample::AddSampleArenaProps(level, &figures);
  sample::AddSampleFrogDrawables(level, &figures);
  sample::AddSampleEventGaugeNodes(level, &figures);
  sample::AddSampleJumpMarkers(level, &figures);
  const std::vector<KwnObjectRef> jumpMarks = sample::AddSampleJumpMarkDrawables(level, &figures);
  // The race's dust and impact emitters, the rope's bursts, the javelin's boxes, the chariot race's
  // emitters and the hammer's power puffs are the last extra drawables.
  sample::AddSampleRaceDustDrawables(level, &figures);
  sample::AddSampleRopeBurstDrawables(level, &figures);
  sample::AddSampleJavelinDrawables(level, &figures);
  sample::AddSampleJavelinMarker(level, &figures);
  sample::AddSampleChariotEmitterDrawables(level, &figures);
  sample::AddSampleHammerPowerDrawables(level, &figures);
  sample::AddSampleCourtyardDrawables(&figures);
  sample::AddSamplePushStackDrawables(&figures);
  sample::AddSampleRollingBlockDrawables(&figures);
  sample::AddSampleBallEaterDrawables(&figures);
  sample::AddSampleCoinDrawables(&figures);
  sample::AddSampleChimneyDrawables(level, &figures);
  sample::AddSampleSlabDrawables(level, &figures);
  sample::AddSampleIconQuadDrawables(&figures);
  sample::AddSampleCourtyardFightDrawables(level, &figures);
  sample::AddSampleWaterFxDrawables(level, &figures);
  sample::AddSamplePylonDrawables(level, &figures);
  sample::AddSamplePlateDrawables(&figures);
  sample::AddSamplePotionDrawables(&figures);
  sample::AddSampleCoinFlightDrawables(&figures);
  sample::AddSampleLightRoomDrawables(&figures);
  if (sample::kCrossbowJoinsCourtyard) sample::AddSampleCrossbowDrawables(level, &figures);
  sample::AddSampleFloorMecaDrawables(&figures);
  sample::AddSampleHeroBallDrawables(&figures);
  sample::AddSamplePushObstacleDrawables(level, &figures);
  sample::AddSampleCableCarDrawables(&figures);
  sample::AddSampleCrumblyWallDrawables(level, &figures);
  sample::AddSamplePxObjectDrawables(level, &figures);
  sample::AddSampleGeometries(level, true, &figures);
  sample::AddSampleSounds(level);
  sample::AddSampleHeroSounds(level);
  sample::AddSampleCoinComponent(level);
  sample::AddSampleBonusService(level);
  sample::AddSampleSoldierData(level);
  sample::AddSampleSpatialData(level);
  sample::AddSampleChains(level);
  // PLAYCORE_SAMPLE_INTRO=off: the game level names no intro scene (the scene stays in the level, never started).
  const char* intro = std::getenv("PLAYCORE_SAMPLE_INTRO");
  const bool withIntro = !(intro && std::string(intro) == "off");
  sample::AddStructureLevelData(level, withIntro);
  // Last: the renderer's list in the graphics record is final by now.
  sample::AddSampleScreenEffects(level);
  sample::AddSampleCameras(level);
  sample::AddSampleNavigation(level);
  // After the cameras: the crate's node follows the path marker among the movables.
  sample::AddSamplePhysics(level);
  if (!sample::AddSampleFollower(level)) std::fprintf(stderr, "samplegame: the follower is not in place\n");
  if (!sample::AddSampleHeroNodes(level)) std::fprintf(stderr, "samplegame: the heroes' nodes are not in place\n");
  if (!sample::AddSampleCharacters(level, characterFigures)) std::fprintf(stderr, "samplegame: the characters are not in place\n");
  sample::AddSample2dLayers(level);
  sample::AddSampleIntro(level, sample::IntroMoveAdditions());
  if (!sample::AddIntroMoves(level, withIntro, spinner)) std::fprintf(stderr, "samplegame: the intro's moving blocs are not in place\n");
  sample::AddSampleCharacterAnimationTables(level);
  if (!sample::AddBeaconAimLogic(level)) std::fprintf(stderr, "samplegame: the beacon's aim logic is not in place\n");
  if (!sample::AddSampleBanner(level)) std::fprintf(stderr, "samplegame: the flash banner is not in place\n");
  if (!sample::AddSampleEventHud(level)) std::fprintf(stderr, "samplegame: the event HUD is not in place\n");
  if (!sample::AddSampleHudClips(level)) std::fprintf(stderr, "samplegame: the HUD's clips are not in place\n");
  sample::AddSampleChariotIcons(level);
  // The javelin's row icons follow every other input icon node.
  sample::AddSampleJavelinIconNodes(level);
  sample::AttachSampleIconQuads(level);
  if (!sample::AddSampleEventSidePanels(level)) std::fprintf(stderr, "samplegame: the event side panels are not in place\n");
  if (!sample::AddSampleMusicalPanels(level)) std::fprintf(stderr, "samplegame: the sound-activator panels are not in place\n");
  sample::AddSampleTwister(level, twisterDrawn);
  sample::AddSampleJumpSounds(level);
  sample::AddSampleHammerSounds(level);
  sample::AddSampleJumpAnimations(level);
  // The heroes' hot spots and footstep puffs follow every other hot spot and particle node.
  sample::AddSampleHeroes(level, heroBundle, Ref(kFamilyGroup, kGroupRoot), heroFootsteps);
  sample::AddSampleJumpMarks(level, jumpMarks);
  if (!sample::AddSampleHeroSequence(level)) std::fprintf(stderr, "samplegame: the hero sequence's trigger is not in place\n");
  sample::AddSampleFrogNodes(level);
  // Last: the javelin's nodes follow every other plain node.
  sample::AddSampleJavelinNode(level);
  // The courtyard's nodes after the javelin's, then its door on them.
  if (!sample::AddSampleCourtyardNodes(level) ||
      !sample::AddSampleCourtyardDoor(
          level, sample::SamplePlateDrawn() ? sample::PlateActivatorRef() : sample::LightRoomFirstHookRef(),
          sample::CourtyardDoorMeshRef()))
    std::fprintf(stderr, "samplegame: the courtyard door is not in place\n");
  // The coins' nodes after the courtyard's.
  if (!sample::AddSampleCoinNodes(level)) std::fprintf(stderr, "samplegame: the coins' nodes are not in place\n");
  // The potion's pool, hooks and nodes after the coins'; its spawner after the plate's hooks in bundle 0.
  const bool potion = sample::SamplePotionDrawn() && sample::AddSamplePotion(level, sample::LightRoomFirstHookRef());
  if (!potion) std::fprintf(stderr, "samplegame: the potion spawner is not in place\n");
  // The chimney's trigger follows the courtyard door's.
  if (!sample::AddSampleChimney(level)) std::fprintf(stderr, "samplegame: the chimney is not in place\n");
  // The slab's trigger follows the chimney's.
  if (!sample::AddSampleSlab(level)) std::fprintf(stderr, "samplegame: the slab is not in place\n");
  // The splashes', wakes' and target cursors' nodes after the slab's.
  if (!sample::AddSampleWaterFx(level)) std::fprintf(stderr, "samplegame: the water effects are not in place\n");
  // The pressure plate's nodes and its gauge's effect after the water effects'.
  if (!sample::AddSamplePlateNodes(level)) std::fprintf(stderr, "samplegame: the pressure plate's nodes are not in place\n");
  // The effect service's table lists every effect node above.
  sample::WriteSampleFxService(level);
  // The courtyard's fight: its enemies' nodes after the chimney's, its triggers after every other.
  if (!sample::AddSampleCourtyardFight(level)) std::fprintf(stderr, "samplegame: the courtyard's fight is not in place\n");
  // The arena totem's volume after the courtyard fight's pairs.
  if (!sample::AddSampleArenaTotemVolume(level)) std::fprintf(stderr, "samplegame: the arena totem's volume is not in place\n");
  // The crossbow soldier, its bolts' shafts and the bombs' nodes right after the courtyard fight's.
  if (sample::kCrossbowJoinsCourtyard && !sample::AddSampleCrossbow(level)) std::fprintf(stderr, "samplegame: the crossbow soldier is not in place\n");
  // The pylons' nodes, effects and detector after the courtyard fight's; the effect service's
  // table is written again with their nodes.
  if (sample::AddSamplePylons(level)) sample::WriteSampleFxService(level);
  // The start area's zone managers after the pylons' detector; their hooks before the potion spawner's.
  const bool zones = sample::AddSampleStartZones(level, potion ? sample::PotionSpawnerRef() : sample::LightRoomFirstHookRef());
  if (!zones) std::fprintf(stderr, "samplegame: the start area's zone managers are not in place\n");
  const KwnObjectRef afterPlate =
      zones ? sample::SeparationManagerRef() : (potion ? sample::PotionSpawnerRef() : sample::LightRoomFirstHookRef());
  // The pressure plate's triggers follow the pylons'; its hooks come after the door in bundle 0.
  if (sample::SamplePlateDrawn() && !sample::AddSamplePlate(level, afterPlate))
    std::fprintf(stderr, "samplegame: the pressure plate is not in place\n");
  // The light room's nodes, hot spots and hooks (its gate door 1), then the stones, bridge and
  // gates north of the east floor, then the moving platform (ahead of the camera beacon in bundle 0).
  const KwnObjectRef platform = sample::AddSampleFloor(level, sample::CameraBeaconRef());
  const bool floorMeca = sample::SampleFloorMecaDrawn();
  sample::AddSampleLightRoom(level, floorMeca ? sample::FloorMecaFirstHookRef() : platform);
  if (floorMeca && sample::AddSampleFloorMeca(level, platform) == platform)
    std::fprintf(stderr, "samplegame: the floor mechanisms are not in place\n");
  sample::AddSampleRaceCamera(level);
  sample::AddSampleRopeCamera(level);
  sample::AddSampleHammerCamera(level);
  // The chariot race's free camera is the last.
  sample::AddSampleChariotRace(level);
  sample::AddSampleJavelinAnimations(level);
  // The message box's screen in play, after the level's other clips, texts and scenes.
  if (!sample::AddLevelMessageBox(level)) std::fprintf(stderr, "samplegame: the level's message box is not in place\n");
  // The pause menus, after the box's clip.
  if (!sample::AddLevelPauseMenus(level)) std::fprintf(stderr, "samplegame: the level's pause menus are not in place\n");
  // The record screens, after the pause menus.
  if (!sample::AddLevelRecordScreens(level)) std::fprintf(stderr, "samplegame: the level's record screens are not in place\n");
  // The projectile service lists the bolts, the thrown types and the coins in flight (whose
  // sprites are the last plain nodes).
  {
    std::vector<KwnObjectRef> types{Ref(kFamilyLogic, kBallisticProjectiles)};
    for (const KwnObjectRef type : sample::AddSampleThrownTypes(level)) types.push_back(type);
    if (sample::AddSampleCoinFlight(level)) types.push_back(sample::CoinFlightTypeRef());
    kwn::KwnBytes list;
    list.U8(static_cast<std::uint8_t>(types.size()));
    for (const KwnObjectRef type : types) list.Ref(type);
    level.Class(kFamilyService, kProjectileService) = kwn::Fetched(1, {list.Take()});
  }
  // The crumbling ledge's nodes after every other plain node; its hook follows the courtyard door.
  sample::AddSampleCrumblingLedge(level);
  // The push stacks follow the courtyard door (before the crumbling ledge) in the awake chain.
  sample::AddSamplePushStacks(level);
  // The rolling block joins the push stacks' group and follows the courtyard door (before them).
  if (!sample::AddSampleRollingBlock(level)) std::fprintf(stderr, "samplegame: the rolling block is not in place\n");
  // The ball eater joins the group after the rolling block and follows the courtyard door too.
  if (!sample::AddSampleBallEater(level)) std::fprintf(stderr, "samplegame: the ball eater is not in place\n");
  // The ball spawner and its balls after every other plain node and hot spot; they follow the
  // courtyard door (before the push stacks) in the awake chain.
  if (!sample::AddSampleHeroBalls(level)) std::fprintf(stderr, "samplegame: the ball spawner is not in place\n");
  // The push obstacle's hook follows the crumbling ledge's in the awake chain; its nodes come last.
  if (!sample::AddSamplePushObstacle(level)) std::fprintf(stderr, "samplegame: the push obstacle is not in place\n");
  // The cable cars' nodes after the push obstacle's; their hooks follow the courtyard door.
  if (!sample::AddSampleCableCar(level)) std::fprintf(stderr, "samplegame: the cable cars are not in place\n");
  // The crumbly wall's nodes after the ledge's; its hook follows the ledge, its rubble joins the projectile service.
  if (!sample::AddSampleCrumblyWall(level)) std::fprintf(stderr, "samplegame: the crumbly wall is not in place\n");
  // The linked beacons follow the ledge in the awake chain (before the crumbly wall).
  if (!sample::AddSampleLinkedBeacons(level)) std::fprintf(stderr, "samplegame: the linked beacons are not in place\n");
  // The crate's physics-object hook and its two emitters after every other particle node.
  if (!sample::AddSamplePxObject(level)) std::fprintf(stderr, "samplegame: the crate's physics-object hook is not in place\n");
  // The level group and its weather centre, in the last bundle.
  sample::AddSampleWeather(level, sample::SampleLevelManager());
  return level;
}

bool Write(const std::filesystem::path& path, const kwn::Bytes& bytes) {
  if (kwn::WriteFile(path.string(), bytes)) return true;
  std::fprintf(stderr, "samplegame: cannot write %s\n", path.c_str());
  return false;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: samplegame <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder / "LVL001", error);
  if (error) {
    std::fprintf(stderr, "samplegame: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  const kwn::LevelFile level = LevelOne();
  if (!Write(folder / "GAME.KWN", GameFile()) || !Write(folder / "LVL001" / "LVL01.KWN", level.Build()) ||
      !Write(folder / "LVL001" / SampleSectorFileName(), level.BuildSector()))
    return 1;
  for (const auto& [name, text] : {std::pair{sample::kHeroWalkScriptFile, sample::HeroWalkScript()},
                                   std::pair{sample::kHeroDropScriptFile, sample::HeroDropScript()},
                                   std::pair{sample::kHeroTeamScriptFile, sample::HeroTeamScript()},
                                   std::pair{sample::kHeroDoorScriptFile, sample::HeroDoorScript()},
                                   std::pair{sample::kHeroCoinsScriptFile, sample::HeroCoinsScript()},
                                   std::pair{sample::kHeroContactsScriptFile, sample::HeroContactsScript()},
                                   std::pair{sample::kHeroLedgeScriptFile, sample::HeroLedgeScript()},
                                   std::pair{sample::kHeroFightScriptFile, sample::HeroFightScript()},
                                   std::pair{sample::kCrumblingLedgeScriptFile, sample::CrumblingLedgeScript()},
                                   std::pair{sample::kLightScriptFile, sample::LightScript()},
                                   std::pair{sample::kPushStacksScriptFile, sample::PushStacksScript()},
                                   std::pair{sample::kPushStackVariantsScriptFile, sample::PushStackVariantsScript()},
                                   std::pair{sample::kFloorScriptFile, sample::FloorScript()},
                                   std::pair{sample::kHeroCourtyardFightScriptFile, sample::HeroCourtyardFightScript()},
                                   std::pair{sample::kZonesScriptFile, sample::ZonesScript()},
                                   std::pair{sample::kHeroBallsScriptFile, sample::HeroBallsScript()},
                                   std::pair{sample::kPushObstacleScriptFile, sample::PushObstacleScript()},
                                   std::pair{sample::kCableCarScriptFile, sample::CableCarScript()},
                                   std::pair{sample::kTowedCarScriptFile, sample::TowedCarScript()},
                                   std::pair{sample::kGuidesScriptFile, sample::GuidesScript()}}) {
    std::ofstream script(folder / name, std::ios::binary);
    script << text;
    if (!script) {
      std::fprintf(stderr, "samplegame: cannot write %s\n", name);
      return 1;
    }
  }
  kwn::LocEntry layers2d;
  if (!sample::Sample2dLocEntry(&layers2d)) return 1;  // the reason is on stderr
  // Level 2 shows the pause menus as level 1 does, with the same fonts.
  kwn::LevelFile two = sample::LevelTwo();
  kwn::GameManagerLevelRecord twoManager;
  if (!sample::AddPlayLevelPauseMenus(two, twoManager)) return 1;  // the reason is on stderr
  sample::AddPlainLevelManager(two, twoManager);
  std::vector<sample::SampleFile> files = sample::StructureFiles({layers2d}, &two, {layers2d});
  for (sample::SampleFile& file : sample::StreamFiles()) {
    if (file.m_Bytes.empty()) return 1;  // the reason is on stderr
    files.push_back(std::move(file));
  }
  files.push_back(sample::ShaderCacheFile());
  if (files.back().m_Bytes.empty()) return 1;  // the reason is on stderr
  for (sample::SampleFile& file : sample::FrontEndFiles()) {
    if (file.m_Bytes.empty()) return 1;  // the reason is on stderr
    files.push_back(std::move(file));
  }
  for (const sample::SampleFile& file : files) {
    const std::filesystem::path path = folder / file.m_Path;
    std::filesystem::create_directories(path.parent_path(), error);
    if (!Write(path, file.m_Bytes)) return 1;
  }
  std::filesystem::create_directories((folder / sample::kSetupClipFile).parent_path(), error);
  std::string clipError;
  if (!sample::WriteSetupClip((folder / sample::kSetupClipFile).string(), &clipError)) {
    std::fprintf(stderr, "samplegame: cannot write the setup clip: %s\n", clipError.c_str());
    return 1;
  }
  if (!sample::WriteSampleClips(folder.string(), &clipError)) {
    std::fprintf(stderr, "samplegame: cannot write the video clips: %s\n", clipError.c_str());
    return 1;
  }
  if (!sample::WriteSampleFonts(folder.string())) {
    std::fprintf(stderr, "samplegame: the fonts could not be written\n");
    return 1;
  }
  if (!sample::WriteSampleClips2d(folder.string())) {
    std::fprintf(stderr, "samplegame: the 2D clips could not be written\n");
    return 1;
  }
  std::printf("samplegame: wrote %s\n", folder.c_str());
  return 0;
}
