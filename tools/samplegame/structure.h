#pragma once
// The sample game's structure: the game manager's record, its seven player
// records (each with its game state), the game structure with two game levels,
// one spawn point in each (the first a checkpoint), a bird cluster and a pickup
// of each kind, the start game state, the localisation manager with its texts,
// level 1's appended entries (a bird zone, three pickups, a spawn point with
// three placements), the second level file and the localisation files in two
// languages.

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/kwn_writer.h"

namespace sample {

// Classes the structure names (family 12 unless noted).
constexpr std::uint32_t kGameManagerClass = 335;   // CKZqGameManager
constexpr std::uint32_t kStructureClass = 337;     // CKZqGameStructure
constexpr std::uint32_t kPlayerClass = 336;        // CKZqPlayer
constexpr std::uint32_t kGameLevelClass = 354;     // CKZqGameLevel
constexpr std::uint32_t kSpawnPointClass = 338;    // CKZqGameSpawnPoint
constexpr std::uint32_t kGameStateClass = 341;     // CKZqGameState
constexpr std::uint32_t kBirdClusterClass = 114;   // CKZqGameBirdCluster
constexpr std::uint32_t kBirdZoneClass = 115;      // CKZqGameBirdZone
constexpr std::uint32_t kPickupClasses[3] = {342, 343, 344};  // CKZqGameBirdlime, CKZqGameShield, CKZqGameTalc
constexpr std::uint32_t kBeaconServiceClass = 11;  // CKSrvBeacon (family 1)
constexpr std::uint32_t kBeaconClusterClass = 73;  // CKBeaconKluster
constexpr std::uint32_t kLocManagerClass = 59;     // CLocManager
constexpr std::uint32_t kLocTextClass = 416;       // CKLocText

inline KwnObjectRef BeaconServiceRef() { return MakeKwnObjectRef(kFamilyService, kBeaconServiceClass, 0); }

constexpr std::uint32_t kLevelCount = 2;  // levels 1 and 2
constexpr std::uint32_t kLanguageCount = 2;
constexpr std::uint32_t kPlayerRecords = 7;

// Game-file slot order of the spawn points: spawn point i lies in level i + 1, sector 0.
inline const CKUniqueId kSpawnPointIds[kLevelCount] = {kwn::MakeId(0x5B000001), kwn::MakeId(0x5B000002)};
inline const CKUniqueId kGameLevelIds[kLevelCount] = {kwn::MakeId(0x5C000001), kwn::MakeId(0x5C000002)};
// The front end, level 0: the structure's third game level, with a spawn point of its own
// (the structure's third), which the start state names.
inline const CKUniqueId kFrontEndLevelId = kwn::MakeId(0x5C000003);
inline const CKUniqueId kFrontEndSpawnPointId = kwn::MakeId(0x5B000003);
inline const CKUniqueId kFrontEndLevelObjectId = kwn::MakeId(0x5EC7, 3);
constexpr std::uint32_t kFrontEndSlot = kLevelCount;  // its index among the game levels and spawn points
// The game file's start state (state 0, at the front end's spawn point) and the state that
// enters level 1 directly (state 1, chosen with -GameState "0x5D000002, 0x0, 0x0, 0x0");
// both are in the structure's state list.
inline const CKUniqueId kStartStateId = kwn::MakeId(0x5D000001);
inline const CKUniqueId kLevelOneStateId = kwn::MakeId(0x5D000002);
inline constexpr const char* kLevelOneStateOption = "-GameState \"0x5D000002, 0x0, 0x0, 0x0\"";
inline constexpr std::uint32_t kStartStates = 2;
// The shop articles the players' game states grant: all nine bits but article 4's, so that the
// shop shows one article not available.
inline constexpr std::uint16_t kPlayerArticles = 0x01EF;
// Player record i names game state i + 2.
inline CKUniqueId PlayerStateId(std::uint32_t player) { return kwn::MakeId(0x5D000003 + player); }
inline const CKUniqueId kBirdClusterId = kwn::MakeId(0x5D100001);
inline CKUniqueId PickupId(std::uint32_t kind) { return kwn::MakeId(0x5D200001 + kind); }
// The level objects' ids: game level i is ready once the level object of this id is loaded.
inline const CKUniqueId kLevelObjectIds[kLevelCount] = {kwn::MakeId(0x5EC7, 1), kwn::MakeId(0x5EC7, 2)};

// Level 1's beacons (set 0, one cluster): coordinates in tenths of a unit, a
// facing byte (256 a turn). Slot 0 holds the spawn point's three hero
// placements, slot 1 one beacon per pickup kind with one state bit each (bit
// index = beacon index), the pickups' taken bits.
struct SampleBeacon {
  std::int16_t m_i16X, m_i16Y, m_i16Z;
  std::uint8_t m_u8Facing;
};
constexpr std::uint16_t kPlacementBeaconSlot = 0;
constexpr std::uint16_t kPickupBeaconSlot = 1;
inline constexpr SampleBeacon kPlacementBeacons[3] = {{-500, 0, 0, 64}, {-520, 0, 20, 64}, {-520, 0, -20, 64}};
inline constexpr SampleBeacon kPickupBeacons[3] = {{-400, 0, 40, 0}, {-360, 0, 40, 0}, {-320, 0, 40, 0}};
// Sector 0's live bits: the pickups' from bit 0, the coins' from kSampleCoinFirstBit; sector 1's: its coins'.
constexpr std::uint16_t kSampleCoinFirstBit = 8;
// The buried bonuses' 3 x 29 bits after the coins'.
constexpr std::uint16_t kSampleBuriedBonusFirstBit = 32;
constexpr std::uint32_t kSampleBeaconBits = 128;
constexpr std::uint32_t kSampleSectorOneBeaconBits = 16;

// The texts of the global localisation file, per language, in game-file order.
const std::vector<std::u16string>& SampleTexts(std::uint32_t language);
// The unique id of global text i.
inline CKUniqueId SampleTextId(std::uint32_t i) { return kwn::MakeId(0x5E000001 + i); }
// Texts 0-6 are the message box's captions (yes, no, OK, cancel, abort, retry, ignore).
inline constexpr std::uint32_t kCaptionTextCount = 7;
inline constexpr std::uint32_t kNewGameTextIndex = kCaptionTextCount;       // "New game"
inline constexpr std::uint32_t kOptionsTextIndex = kCaptionTextCount + 1;   // "Options"
inline constexpr std::uint32_t kLoadingTextIndex = kCaptionTextCount + 2;   // "Loading"
inline constexpr std::uint32_t kTitleTextIndex = kCaptionTextCount + 3;     // level 1's title
inline constexpr std::uint32_t kSubtitleTextIndex = kCaptionTextCount + 4;  // the first of the three speech lines' subtitles
inline constexpr std::uint32_t kBannerTextIndex = kCaptionTextCount + 7;    // the flash banner's text

// Appends the structure's entries to the game file (the game manager's class
// stays the file's); the game manager's record names `loadingVideo` as every
// level's loading video (null: none).
void AddGameStructure(kwn::GameFile& game, KwnObjectRef loadingVideo = kKwnNullRef);
// Level 1's structure entries: the structure appends three pickups, game level
// 1 a bird zone, the same pickups and a spawn point with three placements.
// withIntro: the game level names level 1's intro scene (tools/samplegame/cinematic.h).
void AddStructureLevelData(kwn::LevelFile& level, bool withIntro = true);
// A level file with the service list (the object life service, the camera service and
// `moreServices`) and the object life service's record.
kwn::LevelFile PlainLevel(const std::vector<KwnObjectRef>& moreServices = {});
// The level object's record of a level without sectors.
kwn::Bytes LevelObjectRecord(const CKUniqueId& id);
// The game structure's reference to game level `slot` (kFrontEndSlot: the front end).
KwnObjectRef GameLevelRef(std::uint32_t slot);
// The second level: the plain level and its level object (no sectors).
kwn::LevelFile LevelTwo();
// The level object's record: no sectors, the level object id of level `index` + 1.
kwn::Bytes LevelObjectRecord(std::uint32_t index);

// A file of the sample: its path below the data folder ('/' separators) and its bytes.
struct SampleFile {
  std::string m_Path;
  kwn::Bytes m_Bytes;
};
// The second level and the localisation files (global per language, level per level and language);
// level 1's and level 2's files of both languages carry their extra entries too (the sample's 2D
// resources). The second level is `levelTwo` (LevelTwo with its menus), or without it LevelTwo
// with a game-manager record that names no screen.
std::vector<SampleFile> StructureFiles(const std::vector<kwn::LocEntry>& levelOneExtras = {},
                                       const kwn::LevelFile* levelTwo = nullptr,
                                       const std::vector<kwn::LocEntry>& levelTwoExtras = {});

}  // namespace sample
