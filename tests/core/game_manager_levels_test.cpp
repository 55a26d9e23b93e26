// Level switches of the game manager: the first level behind the loading
// screen with the sample game's data, a spawn point's message 0x203 moving play
// to level 2, loading videos, busy waits, and failed switches that start no play.
#include <gtest/gtest.h>

#include <string>

#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/world/level.h"
#include "core/game/loc_text.h"
#include "core/game/spawn_point.h"
#include "core/io/stream_memory.h"
#include "core/game/game_state.h"
#include "core/game/player.h"
#include "core/objects/app_shell.h"
#include "core/game/saving_manager.h"
#include "core/runtime/utils.h"
#include "game/flow/zq_game_manager.h"
#include "tests/core/game_manager_fixture.h"
#include "tools/samplegame/structure.h"

namespace gmtest {
namespace {

// The sample's plain level with a probe whose record is the level number.
kwn::Bytes GmProbedLevel(std::uint32_t level) {
  // Level 2 has a layout of its own; any other number gets the plain level.
  kwn::LevelFile file = level == 2 ? sample::LevelTwo() : sample::PlainLevel();
  if (level == 1) file.Class(kFamilyLogic, 5) = kwn::Fetched(1, {sample::LevelObjectRecord(0)});
  // The record is just the level number as a u32, which GmProbe::Load reads back as its tag, so
  // the log tells which level file was loaded and in what order.
  file.Class(kFamilyLogic, GmProbe::kClassId) = kwn::Created(1, 1, {kwn::KwnBytes().U32(level).Take()});
  return file.Build();
}

struct GameManagerLevels : GmWorld {
  // The sample's game structure and localisation; levels 1 and 2 carry probes.
  void WriteSample() {
    kwn::GameFile game;
    game.m_u32GameManagerClass = sample::kGameManagerClass;
    sample::AddGameStructure(game);
    WriteData("GAME.KWN", game.Build());
    for (const sample::SampleFile& file : sample::StructureFiles()) WriteData(file.m_Path, file.m_Bytes);
    // Written after the structure files, so the probed levels replace any level file of the same
    // path among them.
    WriteData("LVL001/LVL01.KWN", GmProbedLevel(1));
    WriteData("LVL002/LVL02.KWN", GmProbedLevel(2));
  }
  void TearDown() override {
    // The start state is global and outlives the test, so the default is restored for whichever
    // test runs next.
    g_AppParams.m_StartGameState = CKUniqueId::DefaultStartGameState();
    GmWorld::TearDown();
  }
  // The game starts in the state that enters level 1 directly (the default opens the front end).
  CKZqGameManager* LoadSampleGame() {
    // Has to be set before LoadGame, as the tests expect the pending level to be known as soon as
    // loading returns.
    g_AppParams.m_StartGameState = sample::kLevelOneStateId;
    EXPECT_EQ(m_pLoader->LoadGame(), 1);
    auto* game = static_cast<CKZqGameManager*>(g_pYellowPages->m_pGameManager);
    // An ASSERT cannot be used in a function that returns a value, so callers check the pointer
    // again before using it.
    EXPECT_NE(game, nullptr);
    return game;
  }
  static std::u16string TextOf(const CKLocText* text) {
    // A missing text object or one without characters becomes an empty string, so a failed load
    // shows as a mismatch and not as a crash.
    const char16_t* units = text ? text->GetText() : nullptr;
    return units ? std::u16string(units) : std::u16string();
  }
};

TEST_F(GameManagerLevels, SampleStartsLevelOneBehindTheLoadingScreenAndMessage203MovesToLevelTwo) {
  WriteSample();
  CKZqGameManager* game = LoadSampleGame();
  ASSERT_NE(game, nullptr);
  CKGameStructure* structure = game->GetGameStructure();
  ASSERT_NE(structure, nullptr);
  ASSERT_EQ(structure->GetLevelCount(), 3u) << "levels 1 and 2 and the front end";
  EXPECT_EQ(game->m_i32NumNextLevel, 1) << "the start state's spawn point lies in level 1";
  EXPECT_EQ(game->m_i32PendingStartSector, 0);

  game->Start();
  // Start performs the first switch by itself: the probe has been loaded once although Update was
  // never called.
  ASSERT_EQ(GmProbe::Log().size(), 1u);
  EXPECT_EQ(GmProbe::Log()[0].m_u32Tag, 1u);
  EXPECT_TRUE(GmProbe::Log()[0].m_bLoadingScreen) << "level 1 loads behind the loading screen";
  EXPECT_FALSE(m_Viewport.IsLoadingScreenRunning());
  EXPECT_EQ(game->GetCurrentLevel(), 1);
  // -1 means that no switch is pending; the request was used up by the load.
  EXPECT_EQ(game->m_i32NumNextLevel, -1);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0) << "the level starts at the spawn point's sector";
  EXPECT_EQ(Clock()->GetMode(), kClockRunning) << "play started";
  EXPECT_EQ(game->GetLevelResult(), 1);
  // The structure counts from 0 and level numbers from 1, so GetLevel(0) is level 1 and
  // GetLevel(1) is level 2.
  EXPECT_TRUE(structure->GetLevel(0)->IsReady()) << "level 1's game level knows the loaded level object";
  EXPECT_FALSE(structure->GetLevel(1)->IsReady());
  EXPECT_EQ(game->GetCurrentLevelNumber(), 1);
  EXPECT_EQ(m_pLevel->GetGameLevelNumber(), 1);
  EXPECT_EQ(game->GetGameStructureState(), structure->GetLevel(0)->GetSpawnPoint(0)) << "the start spawn point";
  // Language 0's texts, and the committed settings from the defaults.
  EXPECT_TRUE(m_pLoc->AreTextsLoaded());
  EXPECT_EQ(m_pLoc->GetCurrentLanguage(), 0);
  EXPECT_EQ(TextOf(m_pLoc->GetTextObject(sample::kNewGameTextIndex)), u"New game");
  EXPECT_EQ(game->GetCommittedSettings().m_u8GatingOption, 1);

  CKGameSpawnPoint* point = structure->GetLevel(1)->GetSpawnPoint(0);
  ASSERT_NE(point, nullptr);
  // The message only notes the wanted level. Level 1 stays loaded until the next Update carries
  // out the switch, so a handler can send it in the middle of a frame.
  EXPECT_EQ(point->HandleMessage(CKGameSpawnPoint::kMsgUseAndSwitchLevel, nullptr), 0);
  EXPECT_EQ(game->m_i32NumNextLevel, 2);
  game->Update(Clock());
  EXPECT_EQ(game->GetCurrentLevel(), 2);
  ASSERT_EQ(GmProbe::Log().size(), 2u);
  EXPECT_EQ(GmProbe::Log()[1].m_u32Tag, 2u);
  EXPECT_EQ(Clock()->GetMode(), kClockRunning) << "play restarted in level 2";
  EXPECT_EQ(m_pLoader->GetLevel(), 2);
  EXPECT_TRUE(structure->GetLevel(1)->IsReady());
  // Ready follows the loaded level: leaving level 1 clears it there, so code holding the old game
  // level can tell that its level object is gone.
  EXPECT_FALSE(structure->GetLevel(0)->IsReady());
  EXPECT_EQ(game->GetCurrentLevelNumber(), 2);
}

TEST_F(GameManagerLevels, AnotherSystemLanguageIsReadOverLanguageZeroAtTheStart) {
  WriteSample();
  m_pLoc->SetSystemLanguage(0);  // the sample's French
  CKZqGameManager* game = LoadSampleGame();
  ASSERT_NE(game, nullptr);
  game->Start();
  // The system language is not the index of the texts: here 0 selects language 1, while the
  // fixture's 1 selects language 0.
  EXPECT_EQ(m_pLoc->GetCurrentLanguage(), 1);
  EXPECT_EQ(TextOf(m_pLoc->GetTextObject(sample::kNewGameTextIndex)), u"Nouvelle partie");
  // A second text is checked so that a single replaced entry cannot pass for the whole language
  // having been read.
  EXPECT_EQ(TextOf(m_pLoc->GetTextObject(sample::kLoadingTextIndex)), u"Chargement");
  EXPECT_EQ(game->GetCurrentLevelNumber(), 1);
}

TEST_F(GameManagerLevels, LanguageSwitchReadsTheNewLanguagesTexts) {
  WriteSample();
  CKZqGameManager* game = LoadSampleGame();
  ASSERT_NE(game, nullptr);
  game->Start();
  game->BeginSettingsEdit();
  // The step takes effect at once, with no Update in between: the current language and the texts
  // have both changed when the call returns. From 0 it goes to 1, and the next step in the same
  // direction returns to 0.
  game->StepLanguage(false);
  EXPECT_EQ(m_pLoc->GetCurrentLanguage(), 1);
  EXPECT_EQ(TextOf(m_pLoc->GetTextObject(sample::kNewGameTextIndex)), u"Nouvelle partie");
  game->StepLanguage(false);
  EXPECT_EQ(m_pLoc->GetCurrentLanguage(), 0) << "two languages wrap";
  EXPECT_EQ(TextOf(m_pLoc->GetTextObject(sample::kLoadingTextIndex)), u"Loading");
}

TEST_F(GameManagerLevels, SwitchShowsTheLevelVideoAndWaitsWhileBusy) {
  // No GAME.KWN is written. The manager comes from MakeManager, so these two level files are
  // enough for the switches.
  WriteData("LVL001/LVL01.KWN", GmProbedLevel(1));
  WriteData("LVL002/LVL02.KWN", GmProbedLevel(2));
  GmTestManager* game = MakeManager();
  GmVideo video;
  game->m_pVideo = &video;

  game->RequestLevel(1);
  // The request is made first and the busy bit set after it, so the first Update finds work it may
  // not do yet. The request must survive that: clearing the bit is enough for the next Update to
  // load level 1, without asking again.
  game->m_u32StateWord |= CKGameManager::kStateBusy;
  game->Update(Clock());
  EXPECT_EQ(game->GetCurrentLevel(), -1) << "a busy manager waits";
  EXPECT_TRUE(GmProbe::Log().empty());
  game->m_u32StateWord &= ~CKGameManager::kStateBusy;
  game->Update(Clock());
  EXPECT_EQ(game->GetCurrentLevel(), 1);
  ASSERT_EQ(GmProbe::Log().size(), 1u);
  // Having a video to show is what brings up the loading screen here; the second half of the test
  // switches without one.
  EXPECT_TRUE(GmProbe::Log()[0].m_bLoadingScreen);
  EXPECT_EQ(video.m_u32Plays, 1u) << "the loading video plays once";
  EXPECT_EQ(m_Videos.GetLoadingVideo(), nullptr) << "the loading screen's end lets go of it";
  EXPECT_FALSE(m_Viewport.IsLoadingScreenRunning()) << "the loading screen stopped";
  EXPECT_EQ(game->m_i32Starts, 1);

  // A video that plays already is not shown again: no loading screen.
  video.m_u32Flags = kVideoPlaying;
  game->RequestLevel(2);
  game->Update(Clock());
  EXPECT_EQ(game->GetCurrentLevel(), 2);
  ASSERT_EQ(GmProbe::Log().size(), 2u);
  // The level still loads and play still starts when the loading screen is left out, so the switch
  // must not depend on it.
  EXPECT_FALSE(GmProbe::Log()[1].m_bLoadingScreen);
  EXPECT_EQ(game->m_i32Starts, 2);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0) << "no pending sector: the default sector";
}

TEST_F(GameManagerLevels, FailedSwitchStartsNoPlayAndTellsTheGameLayer) {
  WriteData("LVL001/LVL01.KWN", GmProbedLevel(1));
  GmTestManager* game = MakeManager();
  game->RequestLevel(1);
  game->Update(Clock());
  ASSERT_EQ(game->GetCurrentLevel(), 1);
  ASSERT_EQ(Clock()->GetMode(), kClockRunning);

  // The switch starts from a level that is running, so the test also shows what becomes of the old
  // level when the new one cannot be opened.
  game->RequestLevel(7);  // no such level file
  GmVideo video;
  // With a video set, the loading screen has a reason to start, and the later check proves that a
  // failed load takes it down too.
  game->m_pVideo = &video;
  ::testing::internal::CaptureStderr();
  game->Update(Clock());
  ::testing::internal::GetCapturedStderr();
  // The old level is given up before the new file is tried, so a failure leaves no level at all,
  // which -1 stands for. There is no way back to level 1 except by a new request.
  EXPECT_EQ(game->GetCurrentLevel(), -1) << "level 1 was left";
  EXPECT_EQ(Clock()->GetMode(), kClockStopped) << "play does not start";
  // Still the one start from level 1: OnStart must not run for a level that failed to load.
  EXPECT_EQ(game->m_i32Starts, 1);
  ASSERT_EQ(game->m_Failures.size(), 1u);
  EXPECT_EQ(game->m_Failures[0].m_i32Level, 7);
  EXPECT_EQ(game->m_Failures[0].m_i32Result, CKLoadingManager::kErrFileCannotBeOpened);
  EXPECT_FALSE(m_Viewport.IsLoadingScreenRunning());
  EXPECT_EQ(game->m_i32NumNextLevel, -1) << "the failed request is not retried every frame";
  // A second frame with nothing requested must not add another failure to the list.
  game->Update(Clock());
  EXPECT_EQ(game->m_Failures.size(), 1u);
}

TEST_F(GameManagerLevels, SampleWithoutItsFirstLevelReportsTheFailure) {
  WriteSample();
  // The game file itself stays whole, so LoadGame succeeds and the failure appears only when Start
  // tries to enter level 1.
  std::filesystem::remove(m_Data / "LVL001" / "LVL01.KWN");
  CKZqGameManager* game = LoadSampleGame();
  ASSERT_NE(game, nullptr);
  ::testing::internal::CaptureStderr();
  game->Start();
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game->GetFailedLevel(), 1);
  // The same error as a failed later switch, here read from the manager because the sample's own
  // class is in use and not GmTestManager.
  EXPECT_EQ(game->GetLevelResult(), CKLoadingManager::kErrFileCannotBeOpened);
  EXPECT_EQ(game->GetCurrentLevel(), -1);
  EXPECT_EQ(Clock()->GetMode(), kClockStopped);
  EXPECT_FALSE(m_Viewport.IsLoadingScreenRunning());
}

// A player's copy of an action: the game map moves by 44 a player, the flash
// interface's menu map by 20; other maps, contexts and players keep the index.
TEST_F(GameManagerLevels, RemapActionIndexMovesBetweenThePlayersHalves) {
  WriteSample();
  CKZqGameManager* game = LoadSampleGame();
  ASSERT_NE(game, nullptr);
  // Maps are identified by the hash of their name, so the spelling has to match exactly.
  const std::uint32_t gameMap = HashString("IKCommonGameManager"), flash = HashString("Flash Manager");
  struct Case {
    std::uint8_t m_u8Player;
    std::uint32_t m_u32Map, m_u32Context, m_u32Index, m_u32Expected;
  };
  // On the game map in context 0, player 1 turns 5 into 5 + 44 = 49 and player 0 turns 49 back
  // into 5; an index already in the player's own half stays put. The flash map does the same with
  // 20 in context 1, 3 becoming 23. The remaining rows change the context, the map or the player
  // and expect the index back unchanged.
  const Case cases[] = {
      {1, gameMap, 0, 5, 49},   {0, gameMap, 0, 49, 5},   {0, gameMap, 0, 5, 5},    {1, gameMap, 0, 49, 49},
      {1, flash, 1, 3, 23},     {0, flash, 1, 23, 3},     {1, flash, 0, 3, 3},      {1, gameMap, 1, 5, 5},
      {1, HashString("Other"), 0, 5, 5}, {2, gameMap, 0, 5, 5},
  };
  for (const Case& c : cases)
    EXPECT_EQ(game->RemapActionIndex(c.m_u8Player, c.m_u32Map, c.m_u32Context, c.m_u32Index), c.m_u32Expected)
        << "player " << int(c.m_u8Player) << ", context " << c.m_u32Context << ", index " << c.m_u32Index;
}

}  // namespace
// A profile save of the sample through the saving manager names the game
// file's objects: the fetched game manager and player records by their
// game-file references, the created start state by its id; reading it back
// restores the selected slot and from it the current player and its state.
TEST_F(GameManagerLevels, ProfileSaveOfTheSampleRestoresThePlayersProgress) {
  WriteSample();
  CKZqGameManager* game = LoadSampleGame();
  ASSERT_NE(game, nullptr);
  game->Start();
  ASSERT_EQ(game->GetCurrentLevel(), 1);
  // The fixture points the saver at m_Tables, which is empty here and would give null references
  // for the game's objects.
  m_pSaver->SetObjectRefSource(nullptr);  // the loading manager's tables
  CKPlayer* current = game->GetPlayer(CKGameManager::kPlayerCurrent);
  // Slot 2 is the one selected below. The progress is set on the current player alone, so whatever
  // the slot holds at the end has come through the save.
  CKPlayer* slot = game->GetPlayer(CKGameManager::kPlayerFirstSlot + 2);
  ASSERT_NE(current, nullptr);
  ASSERT_NE(slot, nullptr);
  auto* state = static_cast<CKGameState*>(current->m_pLevelObject);
  ASSERT_NE(state, nullptr);
  CKGameSpawnPoint* start = game->GetGameStructure()->GetLevel(0)->GetSpawnPoint(0);
  current->m_u32SavedLevels = 0x6;
  current->m_fPlayTime = 42.5f;
  game->m_i32SelectedSlot = 2;

  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(256, 256));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  // The hooks are set before the stream is used: the saver supplies references while writing and
  // the loader resolves them while reading.
  stream.SetReferenceHooks(m_pLoader, m_pSaver);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(m_pSaver->Save(&stream, kModeSaveProfile, 0), 1);
  EXPECT_EQ(state->GetSpawnPoint(), start) << "the save captured the play state";

  // Every record names its object: none is written as a null reference.
  stream.Seek(0, kSeekStart);
  std::uint32_t count = 0;
  ASSERT_TRUE(stream.ReadValue(&count));
  // One manager, five slots and five states make 1 + 5 + 5 = 11 records.
  EXPECT_EQ(count, 11u) << "the manager, the five slots and their five states";
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint32_t ref = 0, end = 0;
    ASSERT_TRUE(stream.ReadValue(&ref));
    EXPECT_NE(ref, kKwnNullRef) << "record " << i;
    // A reference by id is followed by the 16 bytes of that id, which are stepped over to reach
    // the record's end position.
    if (ref == kKwnExternalRef) stream.Seek(16, kSeekCurrent);
    ASSERT_TRUE(stream.ReadValue(&end));
    // The end is counted from the start of the stream, so the seek lands on the next record
    // whatever the length of this one.
    stream.Seek(static_cast<std::int32_t>(end), kSeekStart);
  }

  // Player records and state are wiped first, so the values checked below can only have come from
  // the stream. The stream is then rewound, as the walk above left it at its end.
  for (std::uint32_t i = 0; i < CKGameManager::kPlayerRecordCount; ++i) game->GetPlayer(i)->Clear();
  state->ClearStates();
  stream.Seek(0, kSeekStart);
  ASSERT_EQ(m_pLoader->ReadSaveStream(&stream, kModeSaveProfile, -1), 1);
  EXPECT_EQ(slot->m_u32SavedLevels, 0x6u);
  EXPECT_EQ(slot->m_bUsed, 1);
  // The current player is filled from slot 2 because m_i32SelectedSlot was 2 when the profile was
  // saved.
  EXPECT_EQ(current->m_u32SavedLevels, 0x6u) << "the current player takes the selected slot";
  EXPECT_EQ(current->m_fPlayTime, 42.5f);
  EXPECT_EQ(state->GetSpawnPoint(), start) << "and its state names the saved spawn point";
  stream.Close();
}

}  // namespace gmtest
