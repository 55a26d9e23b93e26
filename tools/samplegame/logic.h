#pragma once
// The sample level's logic: the trigger service, a root trigger domain with one
// child domain per sector (switched by the level's synchro, keyed by sector
// number) and an inactive "exit" domain. Reaching sector 1 marks a trigger of
// sector 1's domain that activates the exit domain; the exit domain's
// every-frame trigger sends level 2's spawn point 0x203 once the game
// manager's condition 1100 (menu action 4 released) holds. A fifth domain,
// always active, holds the detection's triggers: entering the detector box
// counts and starts the time counter, leaving stops it, and either counter's
// limit sends level 2's spawn point 0x203.

#include <cstdint>
#include <vector>

#include "core/io/stream.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/manager_record_writer.h"
#include "tools/samplegame/detect.h"

namespace sample {

constexpr std::uint32_t kTriggerServiceClass = 18;  // family 1 (CKSrvTrigger)
constexpr std::uint32_t kSynchroClass = 347;        // family 12 (CKTriggerSynchro)
constexpr std::uint32_t kDomainClass = 163;         // CKTriggerDomain
constexpr std::uint32_t kTriggerClass = 142;        // CKTrigger
constexpr std::uint32_t kComparatorClass = 140;     // CKComparator
constexpr std::uint32_t kComparedClass = 141;       // CKComparedData

// Domains: 0 root, 1 sector 0, 2 sector 1, 3 exit.
constexpr std::uint32_t kExitDomain = 3;
// The compared value sector 1's on-activated list fires.
inline KwnObjectRef SectorOneEventRef() { return MakeKwnObjectRef(kFamilyLogic, kComparedClass, 0); }
// The compared value the game manager's on-level-start list fires: its trigger
// starts the music's first play list (0x100) and the speech sequence (0x2701).
inline KwnObjectRef LevelStartEventRef() { return MakeKwnObjectRef(kFamilyLogic, kComparedClass, 7); }
// The event whose list the flash banner's "pressed" fires: its trigger tells the sample hook.
KwnObjectRef BannerPressedEventRef();
inline KwnObjectRef SynchroRef() { return MakeKwnObjectRef(kFamilyLogic, kSynchroClass, 0); }
inline KwnObjectRef TriggerServiceRef() { return MakeKwnObjectRef(kFamilyService, kTriggerServiceClass, 0); }

// The compared value path flag `flag` (0 or 1) fires: its trigger sends the
// sample hook the flag (sample_path.h).
KwnObjectRef PathFlagEventRef(std::uint32_t flag);

// The compared values the detection's lists fire (see detect.h).
DetectionEvents SampleDetectionEvents();

// Adds the trigger service's record, the fetched game manager, the synchro, the
// domains, triggers and conditions (the service list and the level and sector
// records name them: see AddSampleSectors).
void AddSampleLogic(kwn::LevelFile& level);
// One event tested against true: the compared value `value` (set by trigger `trigger`), the
// comparator `comparator` testing it against true, and the trigger that sends the sample hook
// `message` with the integer `argument`. The indices are the instances these appends make.
void AppendHookMessageTrigger(kwn::LevelFile& level, std::uint32_t trigger, std::uint32_t value,
                              std::uint32_t comparator, std::uint16_t message, std::uint32_t argument);
// The same event, its trigger sending `message` with the integer `argument` to `target`.
void AppendMessageTrigger(kwn::LevelFile& level, std::uint32_t trigger, std::uint32_t value, std::uint32_t comparator,
                          KwnObjectRef target, std::uint16_t message, std::uint32_t argument);
// The same event appended at the next compared value, comparator and trigger: answers the event
// (the compared value) that an event list names.
KwnObjectRef AppendNextMessageTrigger(kwn::LevelFile& level, KwnObjectRef target, std::uint16_t message,
                                      std::uint32_t argument);
// The same event, its trigger sending each message with its integer argument to its target, in order.
struct TriggerMessage {
  KwnObjectRef target;
  std::uint16_t message;
  std::uint32_t argument;
};
void AppendMessagesTrigger(kwn::LevelFile& level, std::uint32_t trigger, std::uint32_t value, std::uint32_t comparator,
                           const std::vector<TriggerMessage>& messages);
// Level 1's game-manager record as AddSampleLogic made it: what is written later (the record
// screens' text lists) adds its references here and writes the record again.
kwn::GameManagerLevelRecord& SampleLevelManager();
void WriteSampleLevelManager(kwn::LevelFile& level);

// The game manager's screens the play levels carry: the pause menus, 18 and 19
// (AddLevelPauseMenus, front_end.h), and the record screens.
constexpr std::uint8_t kPauseScreenId = 18;
constexpr std::uint8_t kEventPauseScreenId = 19;
constexpr std::uint8_t kRecordTablesScreenId = 3, kRecordDetailsScreenId = 4, kRecordNameScreenId = 5;
constexpr std::uint8_t kOptionsScreenId = 36;    // the front end's options hub
// Names the pause menus (18, 19) and the screens the adventure pause leads to in a level's
// game-manager record (AddLevelPauseMenus, front_end.h, writes them).
void NameLevelPauseScreens(kwn::GameManagerLevelRecord& manager);
// A level without the sample's logic: the game manager's record `manager` (level 2 names its
// pause menus there: AddPlayLevelPauseMenus, front_end.h).
void AddPlainLevelManager(kwn::LevelFile& level, const kwn::GameManagerLevelRecord& manager = {});

}  // namespace sample
