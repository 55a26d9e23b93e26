#include "tools/samplegame/structure.h"

#include "tools/samplegame/logic.h"
#include "tools/samplegame/music.h"

#include <cstdio>

#include "tests/support/manager_record_writer.h"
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
  for (std::uint32_t i = 0; i < kPlayerRecords; ++i) record.m_Players[i] = StructureRef(kPlayerClass, i);
  return kwn::WriteGameManagerFileRecord(record);
}

kwn::Bytes StructureRecord() {
  kwn::KwnBytes out;
  out.Ref(StructureRef(kGameManagerClass)).Ref(StructureRef(kGameStateClass));
  out.U32(kLevelCount);
  for (std::uint32_t i = 0; i < kLevelCount; ++i) out.Ref(StructureRef(kGameLevelClass, i));
  out.U32(1).Ref(StructureRef(kGameStateClass));
  return out.Take();
}

constexpr std::uint32_t kGameVideoClass = 111;  // CKGameVideo

kwn::Bytes GameLevelRecord(std::uint32_t index, bool withVideo) {
  kwn::KwnBytes out = OwnBlock();
  out.Ref(StructureRef(kStructureClass)).I32(static_cast<std::int32_t>(index + 1)).Id(kLevelObjectIds[index]);
  out.U32(0);                                                  // play cores
  out.U32(1).Ref(StructureRef(kSpawnPointClass, index));       // spawn points
  out.U32(0);                                                  // sequences
  if (withVideo)
    out.U32(1).Ref(StructureRef(kGameVideoClass, index));      // the level's loading video
  else
    out.U32(0);
  out.NullRef();                                               // extra reference
  return out.Take();
}

kwn::Bytes SpawnPointRecord(std::uint32_t index) {
  kwn::KwnBytes out = OwnBlock();
  out.Ref(StructureRef(kGameLevelClass, index)).I32(0).NullRef();
  return out.Take();
}

kwn::Bytes StartStateRecord() {
  kwn::KwnBytes out = OwnBlock();
  out.Ref(StructureRef(kStructureClass)).Ref(StructureRef(kSpawnPointClass, 0));
  out.U32(0).U32(0).U32(0).U32(0);  // lists A to D
  out.NullRef();
  return out.Take();
}

kwn::Bytes LocManagerRecord(std::uint32_t textCount) {
  kwn::KwnBytes out;
  out.U32(0);  // variables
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

const std::vector<std::u16string>& SampleTexts(std::uint32_t language) {
  static const std::vector<std::u16string> kEnglish = {u"New game", u"Options", u"Loading"};
  static const std::vector<std::u16string> kFrench = {u"Nouvelle partie", u"Options", u"Chargement"};
  return language == 1 ? kFrench : kEnglish;
}

void AddGameStructure(kwn::GameFile& game, KwnObjectRef loadingVideo) {
  const std::uint32_t textCount = static_cast<std::uint32_t>(SampleTexts(0).size());

  kwn::GameEntry manager;
  manager.m_Type = MakeTypeId(kFamilyLogic, kGameManagerClass);
  manager.m_Data = {GameManagerRecord(loadingVideo)};

  kwn::GameEntry players;  // the game manager's seven records; each names the start state
  players.m_Type = MakeTypeId(kFamilyLogic, kPlayerClass);
  players.m_u32Count = kPlayerRecords;
  for (std::uint32_t i = 0; i < kPlayerRecords; ++i)
    players.m_Data.push_back(kwn::KwnBytes().Ref(StructureRef(kGameStateClass)).Take());

  kwn::GameEntry structure;
  structure.m_Type = MakeTypeId(kFamilyLogic, kStructureClass);
  structure.m_Data = {StructureRecord()};

  kwn::GameEntry levels;
  levels.m_Type = MakeTypeId(kFamilyLogic, kGameLevelClass);
  levels.m_u32Count = kLevelCount;
  levels.m_bCreate = true;
  kwn::GameEntry points;
  points.m_Type = MakeTypeId(kFamilyLogic, kSpawnPointClass);
  points.m_u32Count = kLevelCount;
  points.m_bCreate = true;
  for (std::uint32_t i = 0; i < kLevelCount; ++i) {
    levels.m_Ids.push_back(kGameLevelIds[i]);
    levels.m_Data.push_back(GameLevelRecord(i, loadingVideo != kKwnNullRef));
    points.m_Ids.push_back(kSpawnPointIds[i]);
    points.m_Data.push_back(SpawnPointRecord(i));
  }

  kwn::GameEntry state;
  state.m_Type = MakeTypeId(kFamilyLogic, kGameStateClass);
  state.m_bCreate = true;
  state.m_Ids = {kStartStateId};
  state.m_Data = {StartStateRecord()};

  kwn::GameEntry loc;
  loc.m_Type = MakeTypeId(kFamilyLogic, kLocManagerClass);
  loc.m_Data = {LocManagerRecord(textCount)};

  kwn::GameEntry texts;
  texts.m_Type = MakeTypeId(kFamilyLogic, kLocTextClass);
  texts.m_u32Count = textCount;
  texts.m_bCreate = true;
  for (std::uint32_t i = 0; i < textCount; ++i) {
    texts.m_Ids.push_back(kwn::MakeId(0x5E000001 + i));
    texts.m_Data.push_back(OwnBlock().Take());
  }

  for (kwn::GameEntry* entry : {&manager, &players, &structure, &levels, &points, &state, &loc, &texts})
    game.m_Entries.push_back(*entry);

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

kwn::LevelFile PlainLevel() {
  kwn::LevelFile level;
  level.Class(kFamilyManager, kStructureServiceManager) =
      kwn::Fetched(1, {kwn::ServiceListRecord({MakeKwnObjectRef(kFamilyService, kStructureServiceLife, 0)})});
  level.Class(kFamilyService, kStructureServiceLife) = kwn::Fetched(1, {kwn::ServiceLifeRecord(kKwnNullRef)});
  return level;
}

kwn::Bytes LevelObjectRecord(std::uint32_t index) {
  kwn::KwnBytes out;
  out.NullRef();      // sector-trigger object
  out.U32(0);         // no sectors
  out.U32(0).U8(0);   // default sector, sector-file base
  out.U32(0);
  out.Id(kLevelObjectIds[index]);
  return out.Take();
}

kwn::LevelFile LevelTwo() {
  kwn::LevelFile level = PlainLevel();
  level.Class(kFamilyLogic, kLevelObjectClass) = kwn::Fetched(1, {LevelObjectRecord(1)});
  return level;
}

std::vector<SampleFile> StructureFiles() {
  std::vector<SampleFile> files;
  kwn::LevelFile two = LevelTwo();
  AddPlainLevelManager(two);  // the game manager's record: the pause screen
  files.push_back({"LVL002/LVL02.KWN", two.Build()});
  for (std::uint32_t language = 0; language < kLanguageCount; ++language) {
    files.push_back({StructureName("%02uGLOC.KWN", language),
                     kwn::BuildLocalisation({{kFamilyLogic, kLocManagerClass, GlobalTextsRecord(language)}})});
    // The localisation manager's entry reads nothing; level 1's graphics
    // manager gives the registry's texture its picture in the language, and
    // its speech service reads its sequence's record.
    for (std::uint32_t level = 1; level <= kLevelCount; ++level) {
      std::vector<kwn::LocEntry> entries = {{kFamilyLogic, kLocManagerClass, {}}};
      if (level == 1) entries.push_back({kFamilyManager, kGraphicManagerClass, LocalisedPictureRecord(language)});
      if (level == 1) entries.push_back(SpeechLocalisationEntry());
      files.push_back({StructureName("LVL%03u/%02uLLOC%02u.KWN", level, language, level),
                       kwn::BuildLocalisation(entries)});
    }
  }
  return files;
}

}  // namespace sample
