#include "tools/samplegame/structure.h"

#include "tools/samplegame/cinematic.h"
#include "tools/samplegame/coins.h"
#include "tools/samplegame/sample_buried_bonus.h"

#include "tools/samplegame/cameras.h"
#include "tools/samplegame/front_end.h"
#include "tools/samplegame/sample_event_hud.h"
#include "tools/samplegame/sample_hud_panels.h"
#include "tools/samplegame/sample_musical.h"
#include "tools/samplegame/videos.h"

#include "tools/samplegame/logic.h"
#include "tools/samplegame/music.h"

#include <cstdio>

#include "core/runtime/utils.h"

#include "tests/support/beacon_writer.h"
#include "tests/support/manager_record_writer.h"
#include "tools/samplegame/input.h"
#include "tools/samplegame/sample_bird_cages.h"
#include "tools/samplegame/textures.h"

namespace sample {

namespace {

constexpr std::uint32_t kStructureServiceManager = 1;  // family 0
constexpr std::uint32_t kStructureServiceLife = 1;     // family 1
constexpr std::uint32_t kStructureLoadedFlag = 1;      // own block already loaded
constexpr std::uint32_t kLevelObjectClass = 5;         // CKLevel, family 12
// System-language codes of the two languages: English ("other languages", 1) and French (0).
constexpr std::uint32_t kStructureLanguageCodes[kLanguageCount] = {1, 0};

KwnObjectRef StructureRef(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

// An identified object's own block header: skip count 0, flags.
kwn::KwnBytes OwnBlock() {
  kwn::KwnBytes out;
  out.U16(0).U32(kStructureLoadedFlag);
  return out;
}

kwn::Bytes GameManagerRecord(KwnObjectRef loadingVideo) {
  kwn::GameManagerFileRecord record;
  record.m_i32FirstLevel = 1;
  record.m_DefaultObject = loadingVideo;
  record.m_FrontEndLevel = StructureRef(kGameLevelClass, kFrontEndSlot);
  // With the sample's videos: the full-screen clip ends the demo (and is the attract video).
  if (loadingVideo != kKwnNullRef) record.m_EndVideo = MakeKwnObjectRef(kFamilyGraphics, kVideoClass, kFullScreenVideo);
  for (std::uint32_t i = 0; i < kPlayerRecords; ++i) record.m_Players[i] = StructureRef(kPlayerClass, i);
  record.m_ActionTable = CameraActionTable();
  // Words 5 and 6 name the text variables 0 (money) and 1 (price); the others none.
  record.m_TextVariables = {~0u, ~0u, ~0u, ~0u, ~0u, 0, 1};
  return kwn::WriteGameManagerFileRecord(record);
}

constexpr std::uint32_t kCheckpointCount = 1;  // spawn point 0
constexpr std::uint16_t kNoBeacon = 0xFFFF;

kwn::Bytes StructureRecord() {
  kwn::KwnBytes out;
  out.Ref(StructureRef(kGameManagerClass)).Ref(StructureRef(kGameStateClass));
  out.U32(kLevelCount + 1);  // levels 1 and 2, then the front end
  for (std::uint32_t i = 0; i <= kLevelCount; ++i) out.Ref(StructureRef(kGameLevelClass, i));
  out.U32(kStartStates);
  for (std::uint32_t i = 0; i < kStartStates; ++i) out.Ref(StructureRef(kGameStateClass, i));
  out.U32(1).Ref(StructureRef(kBirdClusterClass));                               // clusters
  for (const std::uint32_t pickup : kPickupClasses) out.U32(1).Ref(StructureRef(pickup));  // three pickup lists
  out.U32(kLevelCount + 1);                                                       // spawn points
  for (std::uint32_t i = 0; i <= kLevelCount; ++i) out.Ref(StructureRef(kSpawnPointClass, i));
  return out.Take();
}

// A game state's own block: the base's (structure, spawn point, lists A to D,
// extra), no zones or pickups, and the unlock record: three bytes, five words (the events', both
// series', the characters' and the articles' bits).
kwn::Bytes GameStateRecord(KwnObjectRef spawnPoint, std::uint16_t articles, std::uint16_t events = 0, std::uint16_t series = 0) {
  kwn::KwnBytes out = OwnBlock();
  out.Ref(StructureRef(kStructureClass)).Ref(spawnPoint);
  out.U32(0).U32(0).U32(0).U32(0);
  out.NullRef();
  out.U32(0).U32(0).U32(0).U32(0);
  out.U8(0).U8(0).U8(0);
  out.U16(events).U16(series).U16(0).U16(0).U16(articles);
  return out.Take();
}

constexpr std::uint32_t kGameVideoClass = 111;  // CKGameVideo

// Game level `slot` (kFrontEndSlot: the front end, level 0, never with a loading video).
kwn::Bytes GameLevelRecord(std::uint32_t slot, bool withVideo) {
  const bool frontEnd = slot == kFrontEndSlot;
  const std::uint32_t index = slot;
  withVideo = withVideo && !frontEnd;
  kwn::KwnBytes out = OwnBlock();
  out.Ref(StructureRef(kStructureClass)).I32(frontEnd ? 0 : static_cast<std::int32_t>(index + 1));
  out.Id(frontEnd ? kFrontEndLevelObjectId : kLevelObjectIds[index]);
  out.U32(0);                                                  // play cores
  out.U32(1).Ref(StructureRef(kSpawnPointClass, index));       // spawn points
  out.U32(0);                                                  // sequences
  if (withVideo)
    out.U32(1).Ref(StructureRef(kGameVideoClass, index));      // the level's loading video
  else
    out.U32(0);
  out.NullRef();                                               // extra reference
  out.U32(0).U32(0).U32(0).U32(0);                             // zones and pickups: none from the game file
  return out.Take();
}

kwn::Bytes SpawnPointRecord(std::uint32_t index) {
  kwn::KwnBytes out = OwnBlock();
  out.Ref(StructureRef(kGameLevelClass, index)).I32(0).NullRef();
  out.U8(index < kCheckpointCount ? 1 : 0);  // checkpoint byte
  return out.Take();
}

kwn::Bytes LocManagerRecord(std::uint32_t textCount) {
  kwn::KwnBytes out;
  // The text variables: the money and the price the shop shows (the game manager's words 5 and 6).
  out.U32(2);
  out.U32(0).U32(HashString("money"));
  out.U32(0).U32(HashString("price"));
  out.U32(textCount);
  for (std::uint32_t i = 0; i < textCount; ++i) out.Ref(StructureRef(kLocTextClass, i));
  out.U32(0);  // TRC texts
  return out.Take();
}

// The localisation manager's mode-3 record: language tables, then each text with its zero unit.
kwn::Bytes GlobalTextsRecord(std::uint32_t language) {
  const std::vector<std::u16string>& texts = SampleTexts(language);
  kwn::KwnBytes out;
  out.U16(static_cast<std::uint16_t>(kLanguageCount));
  for (const std::uint32_t code : kStructureLanguageCodes) out.U32(code);
  for (std::uint32_t i = 0; i < kLanguageCount; ++i) out.I32(-1);
  std::uint32_t units = 0;
  for (const std::u16string& text : texts) units += static_cast<std::uint32_t>(text.size()) + 1;
  out.U32(units);
  for (const std::u16string& text : texts) {
    out.U32(static_cast<std::uint32_t>(text.size()) + 1);
    for (const char16_t unit : text) out.U16(static_cast<std::uint16_t>(unit));
    out.U16(0);
  }
  out.U32(0);  // no TRC texts
  return out.Take();
}

std::string StructureName(const char* format, std::uint32_t a, std::uint32_t b = 0, std::uint32_t c = 0) {
  char name[64];
  std::snprintf(name, sizeof name, format, a, b, c);
  return name;
}

}  // namespace

namespace {

std::vector<std::u16string> WithFrontEnd(std::vector<std::u16string> texts, std::uint32_t language) {
  for (std::u16string& text : FrontEndTexts(language)) texts.push_back(std::move(text));
  for (std::u16string& text : EventHudTexts(language)) texts.push_back(std::move(text));  // sample_event_hud.h
  // Then the game manager's centre messages (sample_hud_panels.h).
  for (std::u16string& text : HudBankTexts(language)) texts.push_back(std::move(text));
  // Then the sound-activator panels' caption (sample_musical.h).
  for (std::u16string& text : MusicalTexts(language)) texts.push_back(std::move(text));
  return texts;
}

}  // namespace

const std::vector<std::u16string>& SampleTexts(std::uint32_t language) {
  // The message box's captions, then "New game", "Options", "Loading", level 1's title, the
  // subtitles of its three speech lines and the flash banner's text. Then the front end's
  // (front_end.h).
  static const std::vector<std::u16string> kEnglish =
      WithFrontEnd({u"Yes", u"No", u"OK", u"Cancel", u"Abort", u"Retry", u"Ignore", u"New game", u"Options", u"Loading",
                    u"The Playcore sample", u"One.", u"Two.", u"Three.", u"Press Enter"},
                   0);
  static const std::vector<std::u16string> kFrench =
      WithFrontEnd({u"Oui", u"Non", u"OK", u"Annuler", u"Abandonner", u"R\u00E9essayer", u"Ignorer", u"Nouvelle partie",
                    u"Options", u"Chargement", u"L'exemple Playcore", u"Un.", u"Deux.", u"Trois.",
                    u"Appuyez sur Entr\u00E9e"},
                   1);
  return language == 1 ? kFrench : kEnglish;
}

void AddGameStructure(kwn::GameFile& game, KwnObjectRef loadingVideo) {
  const std::uint32_t textCount = static_cast<std::uint32_t>(SampleTexts(0).size());

  kwn::GameEntry manager;
  manager.m_Type = MakeTypeId(kFamilyLogic, kGameManagerClass);
  manager.m_Data = {GameManagerRecord(loadingVideo)};

  // The game manager's seven records; each names its game state and has one byte per checkpoint.
  kwn::GameEntry players;
  players.m_Type = MakeTypeId(kFamilyLogic, kPlayerClass);
  players.m_u32Count = kPlayerRecords;
  for (std::uint32_t i = 0; i < kPlayerRecords; ++i)
    players.m_Data.push_back(
        kwn::KwnBytes().Ref(StructureRef(kGameStateClass, kStartStates + i)).U16(kCheckpointCount).Take());

  kwn::GameEntry structure;
  structure.m_Type = MakeTypeId(kFamilyLogic, kStructureClass);
  structure.m_Data = {StructureRecord()};

  kwn::GameEntry levels;
  levels.m_Type = MakeTypeId(kFamilyLogic, kGameLevelClass);
  levels.m_u32Count = kLevelCount + 1;
  levels.m_bCreate = true;
  kwn::GameEntry points;
  points.m_Type = MakeTypeId(kFamilyLogic, kSpawnPointClass);
  points.m_u32Count = kLevelCount + 1;
  points.m_bCreate = true;
  for (std::uint32_t i = 0; i <= kLevelCount; ++i) {
    levels.m_Ids.push_back(i == kFrontEndSlot ? kFrontEndLevelId : kGameLevelIds[i]);
    levels.m_Data.push_back(GameLevelRecord(i, loadingVideo != kKwnNullRef));
    points.m_Ids.push_back(i == kFrontEndSlot ? kFrontEndSpawnPointId : kSpawnPointIds[i]);
    points.m_Data.push_back(SpawnPointRecord(i));
  }

  // The start state (at the front end's spawn point) and the level-1 state (at level 1's),
  // then one per player record; the players' states grant the shop's articles (kPlayerArticles) and open the
  // events screen's nine events (each one is in level 1) and the series screen's nine series.
  kwn::GameEntry state;
  state.m_Type = MakeTypeId(kFamilyLogic, kGameStateClass);
  state.m_bCreate = true;
  state.m_u32Count = kStartStates + kPlayerRecords;
  state.m_Ids = {kStartStateId, kLevelOneStateId};
  state.m_Data = {GameStateRecord(StructureRef(kSpawnPointClass, kFrontEndSlot), 0),
                  GameStateRecord(StructureRef(kSpawnPointClass, 0), 0)};
  for (std::uint32_t i = 0; i < kPlayerRecords; ++i) {
    state.m_Ids.push_back(PlayerStateId(i));
    state.m_Data.push_back(GameStateRecord(kKwnNullRef, kPlayerArticles, 0x01FF, 0x01FF));
  }

  // The game's bird cluster (no members from the game file) and a pickup of each kind.
  kwn::GameEntry cluster;
  cluster.m_Type = MakeTypeId(kFamilyLogic, kBirdClusterClass);
  cluster.m_bCreate = true;
  cluster.m_Ids = {kBirdClusterId};
  cluster.m_Data = {OwnBlock().U32(0).NullRef().NullRef().NullRef().Take()};
  std::vector<kwn::GameEntry> pickups;
  for (std::uint32_t kind = 0; kind < 3; ++kind) {
    kwn::GameEntry pickup;
    pickup.m_Type = MakeTypeId(kFamilyLogic, kPickupClasses[kind]);
    pickup.m_bCreate = true;
    pickup.m_Ids = {PickupId(kind)};
    pickup.m_Data = {OwnBlock().NullRef().Take()};  // no bound object
    pickups.push_back(pickup);
  }

  kwn::GameEntry loc;
  loc.m_Type = MakeTypeId(kFamilyLogic, kLocManagerClass);
  loc.m_Data = {LocManagerRecord(textCount)};

  kwn::GameEntry texts;
  texts.m_Type = MakeTypeId(kFamilyLogic, kLocTextClass);
  texts.m_u32Count = textCount;
  texts.m_bCreate = true;
  for (std::uint32_t i = 0; i < textCount; ++i) {
    texts.m_Ids.push_back(SampleTextId(i));
    texts.m_Data.push_back(OwnBlock().Take());
  }

  for (kwn::GameEntry* entry : {&manager, &players, &structure, &levels, &points, &state, &cluster, &loc, &texts})
    game.m_Entries.push_back(*entry);
  for (const kwn::GameEntry& pickup : pickups) game.m_Entries.push_back(pickup);

  if (loadingVideo == kKwnNullRef) return;
  // Each level's loading video: a game video naming the level's number.
  kwn::GameEntry videos;
  videos.m_Type = MakeTypeId(kFamilyLogic, kGameVideoClass);
  videos.m_u32Count = kLevelCount;
  videos.m_bCreate = true;
  for (std::uint32_t i = 0; i < kLevelCount; ++i) {
    videos.m_Ids.push_back(kwn::MakeId(0x5F000001 + i));
    kwn::KwnBytes record = OwnBlock();
    record.Ref(loadingVideo).Ref(StructureRef(kGameLevelClass, i)).I32(static_cast<std::int32_t>(i + 1));
    videos.m_Data.push_back(record.Take());
  }
  game.m_Entries.push_back(videos);
}

namespace {

// A level-file object's own block: read on each load (loaded bit clear), so the
// structure drops it when the level unloads.
kwn::KwnBytes LevelOwnBlock() {
  kwn::KwnBytes out;
  out.U16(0).U32(0);
  return out;
}

KwnObjectRef LevelRef(std::uint32_t classId, std::uint32_t index = 0) { return MakeKwnObjectRef(kFamilyLogic, classId, index); }

// Beacons of 8 bytes that the service reads itself (kind 5): x, y, z, facing, a spare byte.
kwn::BeaconEntrySpec SampleBeaconEntry(std::uint16_t slot, const SampleBeacon* beacons, std::uint32_t count,
                                       std::uint8_t bitsPerBeacon, std::uint16_t bitOffset) {
  kwn::BeaconEntrySpec entry;
  entry.m_u16Slot = slot;
  entry.m_u32Count = count;
  entry.m_u8BitsPerBeacon = bitsPerBeacon;
  entry.m_u16BitOffset = bitOffset;
  entry.m_Owner = MakeKwnObjectRef(kFamilyService, kBeaconServiceClass, 0);
  for (std::uint32_t i = 0; i < count; ++i)
    kwn::AppendBeacon8(entry.m_Beacons, beacons[i].m_i16X, beacons[i].m_i16Y, beacons[i].m_i16Z, beacons[i].m_u8Facing);
  return entry;
}

// Level 1's beacon service: its beacon types (a type names its slot in every
// cluster, its key, its save flag and its owner) and one set a sector. Sector
// 0's set: one cluster with slot 0 the three hero placements (no state bits)
// and slot 1 the three pickups' beacons (one taken bit each, from bit 0), then
// the coin clusters (slot 2, one collected bit a coin from bit 8). Sector 1's
// set: its coin clusters (from bit 0), loaded with the sector's file.
void AddSampleBeacons(kwn::LevelFile& level) {
  const std::vector<kwn::BeaconTypeSpec> types = {CoinBeaconType(), BuriedBonusBeaconType(), BirdCageBeaconType()};
  kwn::BeaconClusterSpec cluster;
  cluster.m_afCentre[0] = -45.0f;
  cluster.m_afCentre[2] = 2.0f;
  cluster.m_fRadius = 10.0f;
  cluster.m_u16SlotCount = 2;
  cluster.m_Entries = {SampleBeaconEntry(kPlacementBeaconSlot, kPlacementBeacons, 3, 0, 0),
                       SampleBeaconEntry(kPickupBeaconSlot, kPickupBeacons, 3, 1, 0)};
  std::vector<kwn::BeaconClusterSpec> zero = {cluster};
  for (const kwn::BeaconClusterSpec& coins : CoinBeaconClusters(0, 1, kSampleCoinFirstBit)) zero.push_back(coins);
  // The buried bonuses' cluster after the coins', their bits after the coins'.
  zero.push_back(BuriedBonusCluster(static_cast<std::uint16_t>(zero.size()), kSampleBuriedBonusFirstBit));
  // The bird cages' cluster last in sector 0 (slot 4, three state bits a cage after the others').
  kwn::Bytes zeroBits;
  zero.push_back(BirdCageBeaconCluster(static_cast<std::uint16_t>(zero.size()), static_cast<std::uint16_t>(kSampleBeaconBits),
                                       &zeroBits));
  const std::vector<kwn::BeaconClusterSpec> one = CoinBeaconClusters(1, 0, 0);

  std::vector<kwn::Bytes> zeroRecords, oneRecords;
  for (const kwn::BeaconClusterSpec& c : zero) zeroRecords.push_back(kwn::BeaconClusterRecord(kKwnNullRef, c));
  for (const kwn::BeaconClusterSpec& c : one) oneRecords.push_back(kwn::BeaconClusterRecord(kKwnNullRef, c));
  const auto zeroCount = static_cast<std::uint16_t>(zero.size());
  const auto oneCount = static_cast<std::uint16_t>(one.size());
  kwn::ClassEntry& clusters = level.Class(kFamilyLogic, kBeaconClusterClass);
  clusters = kwn::Created(static_cast<std::uint16_t>(zeroCount + oneCount), zeroCount, std::move(zeroRecords));
  clusters.m_u16SectorInstances = oneCount;
  clusters.m_u16SectorStart = zeroCount;
  clusters.m_SectorData = std::move(oneRecords);

  std::vector<kwn::BeaconSetSpec> sets(2);
  kwn::BeaconPoolSizes(zero, &sets[0]);
  kwn::BeaconPoolSizes(one, &sets[1]);
  sets[0].m_u32LiveBitCount = kSampleBeaconBits + kBirdCageBeaconBits;
  sets[0].m_LiveBits = zeroBits;
  sets[1].m_u32LiveBitCount = kSampleSectorOneBeaconBits;
  for (std::uint16_t k = 0; k < zeroCount; ++k) sets[0].m_Clusters.push_back(LevelRef(kBeaconClusterClass, k));
  for (std::uint16_t k = 0; k < oneCount; ++k)
    sets[1].m_Clusters.push_back(LevelRef(kBeaconClusterClass, static_cast<std::uint16_t>(zeroCount + k)));
  level.Class(kFamilyService, kBeaconServiceClass) = kwn::Fetched(1, {kwn::BeaconServiceRecord(0, types, sets)});
}

}  // namespace

void AddStructureLevelData(kwn::LevelFile& level, bool withIntro) {
  // The structure (from the game manager): no levels, states or synchronisers
  // of this level; no cluster; one pickup appended to each list.
  kwn::KwnBytes structure;
  structure.U32(0).U32(0).U32(0).U32(0);
  for (const std::uint32_t pickup : kPickupClasses) structure.U32(1).Ref(LevelRef(pickup));
  level.Class(kFamilyLogic, kStructureClass) = kwn::Fetched(1, {structure.Take()});

  // Game level 1 (from the game file, by its id): the spawn point, the zone and the pickups.
  kwn::KwnBytes gameLevel;
  gameLevel.U32(0).U32(1).Ref(LevelRef(kSpawnPointClass)).U32(0).U32(0).Ref(withIntro ? IntroSceneRef() : kKwnNullRef);  // the intro scene
  gameLevel.U32(1).Ref(LevelRef(kBirdZoneClass));
  for (const std::uint32_t pickup : kPickupClasses) gameLevel.U32(1).Ref(LevelRef(pickup));
  kwn::ClassEntry& levels = level.Class(kFamilyLogic, kGameLevelClass);
  levels.m_bCreate = true;
  levels.m_bHasIds = true;
  levels.m_u16Externals = 1;
  levels.m_ExternalIds = {kGameLevelIds[0]};
  levels.m_ExternalData = {gameLevel.Take()};

  // A bird zone of three birds, all to free.
  kwn::KwnBytes zone = LevelOwnBlock();
  zone.NullRef().U32(3).U32(3).U8(1).U8(1).U8(1);
  zone.U32(3);
  for (std::uint16_t bird = 0; bird < 3; ++bird) zone.U16(bird).U16(0).U16(0).U16(0);
  level.Class(kFamilyLogic, kBirdZoneClass) = kwn::Created(1, 1, {zone.Take()});

  // Each pickup names its beacon (set 0, group 0, slot 1, beacon = its kind).
  for (std::uint16_t kind = 0; kind < 3; ++kind) {
    kwn::KwnBytes record = LevelOwnBlock();
    record.NullRef().U16(0).U16(0).U16(kPickupBeaconSlot).U16(kind).U32(0);
    level.Class(kFamilyLogic, kPickupClasses[kind]) = kwn::Created(1, 1, {record.Take()});
  }
  AddSampleBeacons(level);

  // A spawn point of level 1 that is no checkpoint, with three hero placements
  // on beacons 0-2 of slot 0 of set 0 (stored last placement first).
  kwn::KwnBytes point = LevelOwnBlock();
  point.IdRef(kGameLevelIds[0]).I32(0).NullRef().U8(0);
  point.U16(kNoBeacon).U16(kNoBeacon).U16(kNoBeacon).U16(kNoBeacon).NullRef().U32(0);
  for (std::uint16_t hero = 0; hero < 3; ++hero) point.U16(0).U16(0).U16(kPlacementBeaconSlot).U16(hero);
  point.U8(3);
  for (std::uint32_t k = 0; k < 3; ++k) point.U8(0).U8(0).U32(2 - k).U8(0);
  point.NullRef().U8(0);
  level.Class(kFamilyLogic, kSpawnPointClass) = kwn::Created(1, 1, {point.Take()});
}

kwn::LevelFile PlainLevel(const std::vector<KwnObjectRef>& moreServices) {
  kwn::LevelFile level;
  std::vector<KwnObjectRef> services = {MakeKwnObjectRef(kFamilyService, kStructureServiceLife, 0), CameraServiceRef()};
  services.insert(services.end(), moreServices.begin(), moreServices.end());
  level.Class(kFamilyManager, kStructureServiceManager) = kwn::Fetched(1, {kwn::ServiceListRecord(services)});
  level.Class(kFamilyService, kStructureServiceLife) = kwn::Fetched(1, {kwn::ServiceLifeRecord(kKwnNullRef)});
  AddCameraService(level, kwn::CameraServiceSpec{});
  return level;
}

kwn::Bytes LevelObjectRecord(const CKUniqueId& id) {
  kwn::KwnBytes out;
  out.NullRef();      // sector-trigger object
  out.U32(0);         // no sectors
  out.U32(0).U8(0);   // default sector, sector-file base
  out.U32(0);
  out.Id(id);
  return out.Take();
}

kwn::Bytes LevelObjectRecord(std::uint32_t index) { return LevelObjectRecord(kLevelObjectIds[index]); }

KwnObjectRef GameLevelRef(std::uint32_t slot) { return StructureRef(kGameLevelClass, slot); }

kwn::LevelFile LevelTwo() {
  kwn::LevelFile level = PlainLevel();
  level.Class(kFamilyLogic, kLevelObjectClass) = kwn::Fetched(1, {LevelObjectRecord(1)});
  return level;
}

std::vector<SampleFile> StructureFiles(const std::vector<kwn::LocEntry>& levelOneExtras, const kwn::LevelFile* levelTwo,
                                       const std::vector<kwn::LocEntry>& levelTwoExtras) {
  std::vector<SampleFile> files;
  if (levelTwo != nullptr) {
    files.push_back({"LVL002/LVL02.KWN", levelTwo->Build()});
  } else {
    kwn::LevelFile two = LevelTwo();
    AddPlainLevelManager(two);  // the game manager's record, naming nothing
    files.push_back({"LVL002/LVL02.KWN", two.Build()});
  }
  for (std::uint32_t language = 0; language < kLanguageCount; ++language) {
    files.push_back({StructureName("%02uGLOC.KWN", language),
                     kwn::BuildLocalisation({{kFamilyLogic, kLocManagerClass, GlobalTextsRecord(language)}})});
    // The localisation manager's entry reads nothing; level 1's graphics
    // manager gives the registry's texture its picture in the language, and
    // its speech service reads its sequence's record.
    for (std::uint32_t level = 1; level <= kLevelCount; ++level) {
      std::vector<kwn::LocEntry> entries = {{kFamilyLogic, kLocManagerClass, {}}};
      if (level == 1) entries.push_back({kFamilyManager, kGraphicManagerClass, LocalisedPictureRecord(language)});
      if (level == 1) entries.push_back(SpeechLocalisationEntry(true, true));
      if (level == 1) entries.insert(entries.end(), levelOneExtras.begin(), levelOneExtras.end());
      if (level == 2) entries.insert(entries.end(), levelTwoExtras.begin(), levelTwoExtras.end());
      files.push_back({StructureName("LVL%03u/%02uLLOC%02u.KWN", level, language, level),
                       kwn::BuildLocalisation(entries)});
    }
  }
  return files;
}

}  // namespace sample
