#include "tools/samplegame/logic.h"

#include <cstdio>
#include <cstring>

#include "tools/samplegame/light_room.h"
#include "tools/samplegame/sample_floor_meca.h"
#include "tools/samplegame/pressure_plate.h"
#include "tools/samplegame/chimney.h"
#include "tools/samplegame/slab.h"
#include "tools/samplegame/courtyard_fight.h"
#include "tools/samplegame/pylons.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/sample_ids.h"

#include "tools/samplegame/camera_effects.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/hud.h"
#include "tools/samplegame/sample_event.h"
#include "tools/samplegame/sample_fight.h"
#include "tools/samplegame/sample_hud_left.h"
#include "tools/samplegame/sample_hud_panels.h"
#include "tools/samplegame/sample_javelin.h"
#include "tools/samplegame/sample_frog.h"
#include "tools/samplegame/sample_hammer.h"
#include "tools/samplegame/sample_race.h"
#include "tools/samplegame/sample_rope.h"
#include "tools/samplegame/sample_chariot.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/sample_musical.h"
#include "tools/samplegame/sample_jump.h"

#include "tests/support/manager_record_writer.h"

#include "game/flow/sample_path.h"

#include "tools/samplegame/cinematic.h"
#include "tools/samplegame/intro_moves.h"
#include "tools/samplegame/characters.h"
#include "tools/samplegame/detect.h"
#include "tools/samplegame/hero_sequence.h"
#include "tools/samplegame/heroes.h"
#include "tools/samplegame/music.h"
#include "tools/samplegame/navigation.h"
#include "tools/samplegame/screen_fx.h"
#include "tools/samplegame/structure.h"

namespace sample {

namespace {

constexpr std::uint32_t kGameManagerFetched = 335;  // CKZqGameManager, fetched so that data can name it
constexpr std::uint32_t kMsgActivateDomain = 0x2200;
constexpr std::uint16_t kMsgOpenTransition = 0xA00;
constexpr std::uint32_t kMsgUseAndSwitchLevel = 0x203;
constexpr std::uint32_t kConditionMenuReleased = 1100;
constexpr std::uint32_t kMenuConfirm = 4;   // menu action 4: confirm
constexpr std::uint32_t kDomainActive = 1, kDomainInitiallyActive = 2;
constexpr std::uint16_t kMsgCounterAdd = 0x210B, kMsgTimeResetRun = 0x2107, kMsgTimeStopReset = 0x210A;
constexpr std::uint16_t kMsgLaunchShake = 0x600;
constexpr std::uint16_t kMsgChimneyPlace = 0x1B00;
// Domain 4 holds the detection triggers (2 to 5); compared values 3 to 6 are their events.
constexpr std::uint32_t kDetectionDomain = 4;
constexpr std::uint32_t kEnteredEvent = 3, kLeftEvent = 4, kEntriesEvent = 5, kTimeEvent = 6;
// Trigger 6 (in the always active domain 4) starts the music and the speech; compared value 7 is its event.
constexpr std::uint32_t kStartEvent = 7;
constexpr std::uint32_t kEventSticky = 3;
// Triggers 7 and 8 (domain 4) send the sample hook 0 the path flags; compared values 8 and 9 are their events.
constexpr std::uint32_t kPathFlagTrigger = 7, kPathFlagEvent = 8;
// Trigger 9 (domain 4) tells the sample hook 0 that the flash banner was pressed; compared value 10 is its event.
constexpr std::uint32_t kBannerTrigger = 9, kBannerEvent = 10;

KwnObjectRef LogicRef(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

kwn::Bytes DomainRecord(std::uint32_t flags, const std::vector<KwnObjectRef>& children,
                        const std::vector<KwnObjectRef>& triggers, KwnObjectRef controller) {
  kwn::KwnBytes out;
  out.U32(flags).U32(static_cast<std::uint32_t>(children.size())).U32(static_cast<std::uint32_t>(triggers.size()));
  for (const KwnObjectRef child : children) out.Ref(child);
  for (const KwnObjectRef trigger : triggers) out.Ref(trigger);
  out.Ref(controller);
  return out.Take();
}

// A trigger without events of its own and with one action whose parameter is the byte 0.
kwn::KwnBytes TriggerRecord(KwnObjectRef condition, std::uint16_t message, bool everyFrame,
                            const CKUniqueId* targetId, KwnObjectRef target) {
  kwn::KwnBytes out;
  out.U32(0).Ref(condition).U32(1);
  if (targetId)
    out.IdRef(*targetId);
  else
    out.Ref(target);
  out.U16(message).U32(0).U8(0);
  out.U8(everyFrame ? 1 : 0);
  return out;
}

struct Action {
  KwnObjectRef m_Target;
  std::uint16_t m_u16Message;
  std::uint32_t m_u32Type;
  std::uint32_t m_u32Value;
};

kwn::Bytes ActionsTrigger(KwnObjectRef condition, const std::vector<Action>& actions) {
  kwn::KwnBytes out;
  out.U32(0).Ref(condition).U32(static_cast<std::uint32_t>(actions.size()));
  for (const Action& action : actions) {
    out.Ref(action.m_Target).U16(action.m_u16Message).U32(action.m_u32Type);
    if (action.m_u32Type == kActionByte)
      out.U8(static_cast<std::uint8_t>(action.m_u32Value));
    else
      out.U32(action.m_u32Value);
  }
  out.U8(0);
  return out.Take();
}

// An event of the trigger, and the comparator "event == true".
kwn::Bytes EventOf(std::uint32_t trigger, bool sticky) {
  return kwn::KwnBytes().U32(2 << 2).U8(sticky ? kEventSticky : 0).Ref(LogicRef(kTriggerClass, trigger)).Take();
}
kwn::Bytes IsFired(std::uint32_t event) {
  return kwn::KwnBytes().U32(kOpEqual).Ref(LogicRef(kComparedClass, event)).Ref(LogicRef(kComparedClass, 1)).Take();
}

}  // namespace

KwnObjectRef PathFlagEventRef(std::uint32_t flag) { return LogicRef(kComparedClass, kPathFlagEvent + flag); }
KwnObjectRef BannerPressedEventRef() { return LogicRef(kComparedClass, kBannerEvent); }

DetectionEvents SampleDetectionEvents() {
  return {LogicRef(kComparedClass, kEnteredEvent), LogicRef(kComparedClass, kLeftEvent),
          LogicRef(kComparedClass, kEntriesEvent), LogicRef(kComparedClass, kTimeEvent)};
}

void NameLevelPauseScreens(kwn::GameManagerLevelRecord& manager) {
  manager.m_Screens[kPauseScreenId] = MakeKwnObjectRef(kFamilyLogic, kPauseStoryClass, 0);
  manager.m_Screens[kEventPauseScreenId] = MakeKwnObjectRef(kFamilyLogic, kPauseEventClass, 0);
  for (const auto& [screen, classId] : kLevelStoryScreens) manager.m_Screens[screen] = MakeKwnObjectRef(kFamilyLogic, classId, 0);
  for (const auto& [screen, classId] : kLevelSeriesScreens) manager.m_Screens[screen] = MakeKwnObjectRef(kFamilyLogic, classId, 0);
}

void AddPlainLevelManager(kwn::LevelFile& level, const kwn::GameManagerLevelRecord& manager) {
  level.Class(kFamilyLogic, kGameManagerFetched) = kwn::Fetched(1, {kwn::WriteGameManagerLevelRecord(manager)});
}

kwn::GameManagerLevelRecord& SampleLevelManager() {
  static kwn::GameManagerLevelRecord manager;
  return manager;
}

void WriteSampleLevelManager(kwn::LevelFile& level) {
  level.Class(kFamilyLogic, kGameManagerFetched) = kwn::Fetched(1, {kwn::WriteGameManagerLevelRecord(SampleLevelManager())});
}

void AddSampleLogic(kwn::LevelFile& level) {
  // Fourteen actions (the sample triggers' three, the detection's six, the level
  // start's two, the path flags' two, the banner's one); nine references: sector 1's
  // on-activated list, the level-start list, the detector's and counters' lists, the
  // path's flags and the flash banner's event list.
  level.Class(kFamilyService, kTriggerServiceClass) =
      kwn::Fetched(1, {kwn::KwnBytes().Ref(LogicRef(kDomainClass, 0)).U32(14 + 3 + 3 + 1 + 1 + 2 + 1 + 2 + 3 + 1 + kCourtyardFightActions + 1 + 2 + 2 + kFloorMecaTriggerCount).U32(9 + 1 + 3 + 2 + 1 + 2 + 1 + 1 + 4 + 1 + 2 + 2 + kFloorMecaTriggerCount).Take()});  // + the intro's, its blocs', the shake's, the villager's release, the beacon's aim, the hero sequence's, the courtyard door's, the chimney's, the slab's, the courtyard fight's, the pylons', the pressure plate's, the light room gate's, the floor mechanisms' stones'

  // The game manager's level record: five groups (the second the hero team),
  // the on-level-start and on-level-restart event lists, one object.
  kwn::GameManagerLevelRecord& manager = SampleLevelManager();
  manager = kwn::GameManagerLevelRecord();
  manager.m_Groups[1] = HeroTeamRef();
  manager.m_OnLevelStart = {LevelStartEventRef()};  // on level start: the music and the speech
  manager.m_ScreenFade = ColourFxRef();             // play fades in from black
  // The pause menus (AddLevelPauseMenus, written last).
  NameLevelPauseScreens(manager);
  // The record screens after a stage (AddLevelRecordScreens, written last).
  manager.m_Screens[kRecordTablesScreenId] = MakeKwnObjectRef(kFamilyLogic, kRecordTablesClass, 0);
  manager.m_Screens[kRecordDetailsScreenId] = MakeKwnObjectRef(kFamilyLogic, kRecordDetailsClass, 0);
  manager.m_Screens[kRecordNameScreenId] = MakeKwnObjectRef(kFamilyLogic, kRecordNameClass, 0);
  SetSampleHudValues(manager);
  AddSampleEvent(level, manager);
  AddSampleHudLeft(level, manager);
  AddSampleHudPanels(level, manager);
  AddSampleJump(level, manager);
  AddSampleJavelin(level, manager);
  AddSampleHammer(level, manager);
  AddSampleRace(level, manager);
  AddSampleRope(level, manager);
  AddSampleFrog(level, manager);
  AddSampleChariot(level, manager, ArenaHookRef());
  AddSampleArena(level, manager, MusicalHookRef());
  AddSampleMusical(level, manager, JavelinHookRef());
  SetSampleHeroSequence(manager);
  AddSampleLevelPotion(level, manager);
  WriteSampleLevelManager(level);

  // Item i switches sector i's domain; the trailing object names no play core.
  kwn::KwnBytes synchro;
  synchro.U32(2);
  synchro.U32(1).Ref(LogicRef(kDomainClass, 1)).U32(0);
  synchro.U32(1).Ref(LogicRef(kDomainClass, 2)).U32(1);
  synchro.NullRef();
  level.Class(kFamilyLogic, kSynchroClass) = kwn::Created(1, 1, {synchro.Take()});

  // The sector domains are controlled by the synchro: the start pass leaves them to it.
  level.Class(kFamilyLogic, kDomainClass) = kwn::Created(
      5, 5,
      {DomainRecord(kDomainActive | kDomainInitiallyActive,
                    {LogicRef(kDomainClass, 1), LogicRef(kDomainClass, 2), LogicRef(kDomainClass, kExitDomain),
                     LogicRef(kDomainClass, kDetectionDomain)},
                    {}, kKwnNullRef),
       DomainRecord(0, {}, {}, SynchroRef()), DomainRecord(0, {}, {LogicRef(kTriggerClass, 0)}, SynchroRef()),
       DomainRecord(0, {}, {LogicRef(kTriggerClass, 1)}, kKwnNullRef),
       DomainRecord(kDomainActive | kDomainInitiallyActive, {},
                    {LogicRef(kTriggerClass, 2), LogicRef(kTriggerClass, 3), LogicRef(kTriggerClass, 4),
                     LogicRef(kTriggerClass, 5), LogicRef(kTriggerClass, 6), LogicRef(kTriggerClass, kPathFlagTrigger),
                     LogicRef(kTriggerClass, kPathFlagTrigger + 1), LogicRef(kTriggerClass, kBannerTrigger),
                     LogicRef(kTriggerClass, kIntroEndTrigger), LogicRef(kTriggerClass, kIntroSkipTrigger),
                     LogicRef(kTriggerClass, kIntroEventTrigger), LogicRef(kTriggerClass, kIntroFlagTrigger),
                     LogicRef(kTriggerClass, kIntroFlagTrigger + 1), LogicRef(kTriggerClass, kBeaconAimTrigger),
                     LogicRef(kTriggerClass, kBeaconAimTrigger + 1), LogicRef(kTriggerClass, kHeroSequenceTrigger),
                     LogicRef(kTriggerClass, kCourtyardDoorTrigger), LogicRef(kTriggerClass, kCourtyardDoorTrigger + 1),
                     LogicRef(kTriggerClass, kChimneyTrigger), LogicRef(kTriggerClass, kSlabTrigger),
                     LogicRef(kTriggerClass, kCourtyardFightTrigger), LogicRef(kTriggerClass, kCourtyardFightTrigger + 1),
                     LogicRef(kTriggerClass, kCourtyardFightTrigger + 2), LogicRef(kTriggerClass, kCourtyardFightTrigger + 3),
                     LogicRef(kTriggerClass, kPylonTrigger), LogicRef(kTriggerClass, kPlateTrigger),
                     LogicRef(kTriggerClass, kPlateTrigger + 1), LogicRef(kTriggerClass, kLightGateTrigger),
                     LogicRef(kTriggerClass, kLightGateTrigger + 1), LogicRef(kTriggerClass, kFloorMecaTrigger),
                     LogicRef(kTriggerClass, kFloorMecaTrigger + 1), LogicRef(kTriggerClass, kFloorMecaTrigger + 2),
                     LogicRef(kTriggerClass, kFloorMecaTrigger + 3)},
                    kKwnNullRef)});

  // Detection: entering adds 1 to the entry counter and starts the time counter
  // afresh; leaving stops and clears it; either counter's limit sends level 2's
  // spawn point 0x203. The entry counter's limit list fires inside the trigger
  // pass (the entering trigger's message): its event is sticky, so that the
  // next pass still sees it.
  const auto exitTrigger = [](std::uint32_t comparator) {
    return TriggerRecord(LogicRef(kComparatorClass, comparator), kMsgUseAndSwitchLevel, false, &kSpawnPointIds[1],
                         kKwnNullRef)
        .Take();
  };
  // The level start (the game manager's on-level-start list) starts the music and the speech.
  const auto pathFlag = [](std::uint32_t flag) {
    return ActionsTrigger(LogicRef(kComparatorClass, kPathFlagTrigger + flag),
                          {{MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0), kMsgSamplePathFlag, kActionInteger, flag}});
  };
  level.Class(kFamilyLogic, kTriggerClass) = kwn::Created(
      10, 10,
      {// Sector 1 reached: the exit domain wakes and the lift up from the drawn ground opens.
       ActionsTrigger(LogicRef(kComparatorClass, 0),
                      {{LogicRef(kDomainClass, kExitDomain), kMsgActivateDomain, kActionByte, 0},
                       {LiftTransitionRef(), kMsgOpenTransition, kActionByte, 0}}),
       TriggerRecord(LogicRef(kComparatorClass, 1), kMsgUseAndSwitchLevel, true, &kSpawnPointIds[1], kKwnNullRef)
           .Take(),
       ActionsTrigger(LogicRef(kComparatorClass, 2), {{IntegerCounterRef(), kMsgCounterAdd, kActionInteger, 1},
                                                      {TimeCounterRef(), kMsgTimeResetRun, kActionByte, 0},
                                                      {LogicRef(kGameManagerFetched), kMsgDamagePlayer, kActionByte,
                                                       kBoxDamage},
                                                      {ShakeHookRef(), kMsgLaunchShake, kActionByte, 0},
                                                      // The villager may pass one more stop.
                                                      {CharacterHookRef(1), 0x497, kActionByte, 0}}),
       ActionsTrigger(LogicRef(kComparatorClass, 3), {{TimeCounterRef(), kMsgTimeStopReset, kActionByte, 0}}),
       exitTrigger(4), exitTrigger(5),
       ActionsTrigger(LogicRef(kComparatorClass, 6), {{PlayListRef(0), kMsgPlayList, kActionByte, 0},
                                                      {SekensRef(), kMsgLaunchSekens, kActionByte, 0},
                                                      {IntroTimeCounterRef(), kMsgTimeResetRun, kActionByte, 0},
                                                      // The chimney's smoke, and its lap.
                                                      {ChimneyDataRef(), kMsgChimneyPlace, kActionObject, ChimneyMarkerRef()},
                                                      {ChimneyTimeCounterRef(), kMsgTimeResetRun, kActionByte, 0}}),
       pathFlag(0), pathFlag(1),
       ActionsTrigger(LogicRef(kComparatorClass, kBannerTrigger),
                      {{MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0), kMsgSampleBannerPressed, kActionByte, 0}})});

  // Sector 1 reached == true; menu action 4 released == true; each detection event == true.
  level.Class(kFamilyLogic, kComparatorClass) = kwn::Created(
      10, 10,
      {kwn::KwnBytes().U32(kOpEqual).Ref(LogicRef(kComparedClass, 0)).Ref(LogicRef(kComparedClass, 1)).Take(),
       kwn::KwnBytes().U32(kOpEqual).Ref(LogicRef(kComparedClass, 2)).Ref(LogicRef(kComparedClass, 1)).Take(),
       IsFired(kEnteredEvent), IsFired(kLeftEvent), IsFired(kEntriesEvent), IsFired(kTimeEvent),
       IsFired(kStartEvent), IsFired(kPathFlagEvent), IsFired(kPathFlagEvent + 1), IsFired(kBannerEvent)});

  // Flags: value type in bits 0-1 (boolean), source in bits 2-3.
  level.Class(kFamilyLogic, kComparedClass) = kwn::Created(
      11, 11,
      {kwn::KwnBytes().U32(2 << 2).U8(0).Ref(LogicRef(kTriggerClass, 0)).Take(),  // event of trigger 0
       kwn::KwnBytes().U32(1 << 2).U32(0).U8(1).Take(),                          // boolean constant 1
       kwn::KwnBytes()
           .U32(0)
           .Ref(LogicRef(kGameManagerFetched))
           .U32(kMenuConfirm)
           .U32(kConditionMenuReleased)
           .U32(0)
           .Take(),  // bound: the game manager's condition 1100 of menu action 4
       EventOf(2, false), EventOf(3, false), EventOf(4, true), EventOf(5, true), EventOf(6, true),
       EventOf(kPathFlagTrigger, false), EventOf(kPathFlagTrigger + 1, false), EventOf(kBannerTrigger, true)});
}

void AppendHookMessageTrigger(kwn::LevelFile& level, std::uint32_t trigger, std::uint32_t value,
                              std::uint32_t comparator, std::uint16_t message, std::uint32_t argument) {
  AppendMessageTrigger(level, trigger, value, comparator, MakeKwnObjectRef(kFamilyHook, kSampleHookClass, 0), message,
                       argument);
}

void AppendMessageTrigger(kwn::LevelFile& level, std::uint32_t trigger, std::uint32_t value, std::uint32_t comparator,
                          KwnObjectRef target, std::uint16_t message, std::uint32_t argument) {
  AppendMessagesTrigger(level, trigger, value, comparator, {{target, message, argument}});
}

KwnObjectRef AppendNextMessageTrigger(kwn::LevelFile& level, KwnObjectRef target, std::uint16_t message,
                                      std::uint32_t argument) {
  const std::uint32_t value = level.Class(kFamilyLogic, kComparedClass).m_u16Created;
  AppendMessageTrigger(level, level.Class(kFamilyLogic, kTriggerClass).m_u16Created, value,
                       level.Class(kFamilyLogic, kComparatorClass).m_u16Created, target, message, argument);
  return Logic(kComparedClass, value);
}

void AppendMessagesTrigger(kwn::LevelFile& level, std::uint32_t trigger, std::uint32_t value, std::uint32_t comparator,
                           const std::vector<TriggerMessage>& messages) {
  constexpr std::uint32_t kTrueValue = 1;
  AppendInstance(level.Class(kFamilyLogic, kComparedClass),
                 kwn::KwnBytes().U32(2 << 2).U8(0).Ref(Logic(kTriggerClass, trigger)).Take());
  AppendInstance(level.Class(kFamilyLogic, kComparatorClass), kwn::KwnBytes()
                                                                  .U32(kOpEqual)
                                                                  .Ref(Logic(kComparedClass, value))
                                                                  .Ref(Logic(kComparedClass, kTrueValue))
                                                                  .Take());
  kwn::KwnBytes out;
  out.U32(0).Ref(Logic(kComparatorClass, comparator)).U32(static_cast<std::uint32_t>(messages.size()));
  for (const TriggerMessage& m : messages) out.Ref(m.target).U16(m.message).U32(kActionInteger).U32(m.argument);
  AppendInstance(level.Class(kFamilyLogic, kTriggerClass), out.U8(0).Take());
}

KwnObjectRef AppendLastBundle(kwn::LevelFile& level, const char* who, std::uint32_t updateKey, KwnObjectRef group,
                              KwnObjectRef awake) {
  constexpr std::uint32_t kBundleClass = 3;  // family 12: the bundles
  kwn::ClassEntry& bundles = level.Class(kFamilyLogic, kBundleClass);
  if (bundles.m_InstanceData.empty() || bundles.m_InstanceData.back().size() < 4) {
    std::fprintf(stderr, "samplegame: %s has no bundle list to join\n", who);
    return kKwnNullRef;
  }
  const KwnObjectRef bundle = Logic(kBundleClass, bundles.m_u16Created);
  // The last bundle's first word is its next bundle.
  const kwn::Bytes link = kwn::KwnBytes().Ref(bundle).Take();
  std::memcpy(bundles.m_InstanceData.back().data(), link.data(), link.size());
  AppendInstance(bundles, kwn::BundleRecord(kKwnNullRef, updateKey, group, awake, kKwnNullRef));
  return bundle;
}

}  // namespace sample
