// The game structure, its game levels and game states: start-state choice,
// level-file entries appended and dropped, capture and restore, loads.
#include "core/game/game_structure.h"

#include <gtest/gtest.h>

#include <vector>

#include "audio/sekens.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/game_level.h"
#include "core/game/game_sequence.h"
#include "core/game/game_state.h"
#include "core/game/game_video.h"
#include "core/game/player.h"
#include "core/game/playcore.h"
#include "core/game/spawn_point.h"
#include "game_structure_fixture.h"
#include "render/video.h"

namespace {

using namespace gstest;

// A game file's structure: manager, two levels, three states; level 0 is the
// level loaded now (its id matches the directory's level).
struct World {
  World() {
    structure.SetGameManager(&manager);
    for (std::uint32_t i = 0; i < 2; ++i) {
      levels[i].SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
      levels[i].SetStructure(&structure);
      levels[i].SetLevelNumber(static_cast<std::int32_t>(4 + i));
      levels[i].SetLevelId(MakeId(100 + i));
      structure.AppendLevel(&levels[i], false);
    }
    for (std::uint32_t i = 0; i < 3; ++i) {
      states[i].SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
      states[i].SetStructure(&structure);
      CKUniqueId id = MakeId(200 + i);
      states[i].SetUniqueId(&id);
      points[i].SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
      points[i].SetLevel(&levels[i % 2]);
      points[i].SetSectorIndex(static_cast<std::int32_t>(i));
      levels[i % 2].AppendSpawnPoint(&points[i], false);
      states[i].SetSpawnPoint(&points[i]);
      structure.AppendState(&states[i], false);
    }
    structure.SetStartGameState(&states[2]);
    level.m_UniqueId = MakeId(100);
    level.m_i32SectorCount = 3;
    g_pYellowPages->m_pLevel = &level;
  }
  ~World() { g_pYellowPages->m_pLevel = nullptr; }

  TestGameManager manager;
  TestStructure structure;
  CKGameLevel levels[2];
  CKGameState states[3];
  CKGameSpawnPoint points[3];
  CKLevel level;
};

TEST_F(GameStructureTest, KindsAnswerTheirTypeIds) {
  CKGameLevel level;
  CKGameState state;
  TestStructure structure;
  EXPECT_EQ(CKGameLevel::kTypeId, 22604u);
  EXPECT_EQ(CKGameState::kTypeId, 13004u);
  EXPECT_EQ(CKGameStructure::kTypeId, 15180u);
  EXPECT_TRUE(level.IsKindOf(13068) && level.IsKindOf(12));
  EXPECT_TRUE(state.IsKindOf(13068) && state.IsKindOf(12));
  EXPECT_TRUE(structure.IsKindOf(15180) && structure.IsKindOf(12));
  EXPECT_FALSE(structure.IsKindOf(13068));
}

// The start state is chosen by unique id, else by index; an id that matches
// nothing and every index outside the states keep the game file's choice.
TEST_F(GameStructureTest, StartStateChoiceByIdAndByIndex) {
  const struct {
    std::uint32_t idWord;  // 0: the null id
    std::int32_t index;
    std::int32_t expected;  // index of the chosen state
  } cases[] = {
      {0, -1, 2},          // defaults: the game file's start state
      {0, 0, 0},           {0, 1, 1}, {0, 2, 2},
      {0, 3, 2},           // one past the last state
      {0, -2, 2},          // negative indices other than -1 select nothing either
      {0, INT32_MIN, 2},   {0, INT32_MAX, 2},
      {201, -1, 1},        // by id
      {200, 2, 0},         // the id wins over the index
      {999, 0, 2},         // an id that matches nothing keeps the file's state
  };
  for (const auto& c : cases) {
    World world;
    world.structure.ChooseStartState(c.idWord ? MakeId(c.idWord) : CKUniqueId{}, c.index);
    EXPECT_EQ(world.structure.GetStartGameState(), &world.states[c.expected])
        << "id word " << c.idWord << ", index " << c.index;
  }
}

// After the game file: the start state is restored, and the game manager is
// told the level and sector of its spawn point.
TEST_F(GameStructureTest, AfterGameFileRestoresTheStartStateAndTellsTheManager) {
  CKAppParams* params = g_pYellowPages->m_pAppParams;
  ASSERT_NE(params, nullptr);
  const CKUniqueId savedId = params->m_StartGameState;
  const std::int32_t savedIndex = params->m_i32MinusOne;

  World world;
  params->m_StartGameState.Clear();
  params->m_i32MinusOne = 1;
  EXPECT_EQ(world.structure.AfterLoad(kModeGameFile), 1);
  EXPECT_EQ(world.structure.GetStartGameState(), &world.states[1]);
  EXPECT_EQ(world.structure.GetCurrentSpawnPoint(), &world.points[1]);
  EXPECT_EQ(world.manager.m_i32NumNextLevel, 5);
  EXPECT_EQ(world.manager.m_i32PendingStartSector, 1);

  params->m_StartGameState = savedId;
  params->m_i32MinusOne = savedIndex;
}

// The player record's game state is restored; a record naming anything else is ignored.
TEST_F(GameStructureTest, RestorePlayerStateRestoresTheRecordsGameState) {
  World world;
  CKDefaultPlayer player;
  world.structure.RestorePlayerState(&player);
  EXPECT_EQ(world.structure.GetCurrentSpawnPoint(), nullptr);
  player.m_pLevelObject = &world.levels[0];
  world.structure.RestorePlayerState(&player);
  EXPECT_EQ(world.structure.GetCurrentSpawnPoint(), nullptr);
  player.m_pLevelObject = &world.states[2];
  world.structure.RestorePlayerState(&player);
  EXPECT_EQ(world.structure.GetCurrentSpawnPoint(), &world.points[2]);
}

TEST_F(GameStructureTest, AfterGameFileWithoutStartStateClearsTheSpawnPoint) {
  World world;
  world.structure.SetStartGameState(nullptr);
  world.structure.SetCurrentSpawnPoint(&world.points[0]);
  EXPECT_EQ(world.structure.AfterLoad(kModeGameFile), 1);
  EXPECT_EQ(world.structure.GetCurrentSpawnPoint(), nullptr);
  EXPECT_EQ(world.manager.m_i32NumNextLevel, -1);
}

// A level file appends 3 spawn points to a level with 2 from the game file;
// when the level unloads (the three lose their loaded bit) the 2 remain.
TEST_F(GameStructureTest, LevelDataSpawnPointsAreDroppedOnUnload) {
  World world;
  CKGameLevel& level = world.levels[0];
  CKGameSpawnPoint extra[3];
  level.OnLoaded();
  for (CKGameSpawnPoint& point : extra) {
    point.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
    ASSERT_TRUE(level.AppendSpawnPoint(&point, true));
  }
  EXPECT_EQ(level.GetCount(CKGameLevel::kSpawnPoints), 5u);
  EXPECT_EQ(level.GetLevelDataCount(CKGameLevel::kSpawnPoints), 3);

  for (CKGameSpawnPoint& point : extra) point.OnUnload();
  level.ReleaseData();
  EXPECT_EQ(level.GetCount(CKGameLevel::kSpawnPoints), 2u);
  EXPECT_EQ(level.GetLevelDataCount(CKGameLevel::kSpawnPoints), 0);
  EXPECT_EQ(level.GetSpawnPoint(0), &world.points[0]);
  EXPECT_EQ(level.GetSpawnPoint(1), &world.points[2]);
  EXPECT_TRUE(level.IsLoaded()) << "the game level's own block stays";
}

TEST_F(GameStructureTest, LevelDataPlayCoresAndStructureEntriesAreDroppedOnUnload) {
  World world;
  CKGameLevel& level = world.levels[1];
  CKPlaycore kept, dropped[2];
  kept.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  level.AppendPlaycore(&kept, false);
  for (CKPlaycore& playcore : dropped) level.AppendPlaycore(&playcore, true);
  CKGameLevel levelDataLevel;
  CKGameState levelDataState;
  world.structure.AppendLevel(&levelDataLevel, true);
  world.structure.AppendState(&levelDataState, true);
  EXPECT_EQ(world.structure.GetLevelCount(), 3u);
  EXPECT_EQ(world.structure.GetLevelDataStateCount(), 1);

  level.ReleaseData();
  world.structure.ReleaseData();
  EXPECT_EQ(level.GetCount(CKGameLevel::kPlaycores), 1u);
  EXPECT_EQ(level.GetPlaycore(0), &kept);
  EXPECT_EQ(world.structure.GetLevelCount(), 2u);
  EXPECT_EQ(world.structure.GetStateCount(), 3u);
  EXPECT_EQ(world.structure.GetLevelDataLevelCount(), 0);
  EXPECT_EQ(world.structure.GetLevelDataStateCount(), 0);
}

// Dropping entries gives storage back in steps of 8 while the rest fits, never below 8.
TEST_F(GameStructureTest, DroppedSpawnPointsShrinkTheArray) {
  CKGameLevel level;
  CKGameSpawnPoint points[20];
  for (CKGameSpawnPoint& point : points) level.AppendSpawnPoint(&point, true);
  ASSERT_EQ(level.GetCount(CKGameLevel::kSpawnPoints), 20u);
  EXPECT_EQ(level.GetCapacity(CKGameLevel::kSpawnPoints), 24u);
  level.ReleaseOwnData();
  EXPECT_EQ(level.GetCount(CKGameLevel::kSpawnPoints), 0u);
  EXPECT_EQ(level.GetLevelDataCount(CKGameLevel::kSpawnPoints), 0);
  EXPECT_EQ(level.GetCapacity(CKGameLevel::kSpawnPoints), 8u);
  ASSERT_TRUE(level.AppendSpawnPoint(&points[0], true)) << "the shrunk array still takes entries";
}

// Structure mode 1 then a level file's mode 0: level-data entries follow the
// game file's, and a later level file replaces them.
TEST_F(GameStructureTest, StructureLoadsGameFileThenLevelData) {
  TestStream data;
  TestGameManager manager;
  CKGameLevel levels[3];
  CKGameState states[2];
  const KwnObjectRef managerRef = data.m_Reader.Add(&manager);
  KwnObjectRef levelRefs[3], stateRefs[2];
  for (int i = 0; i < 3; ++i) levelRefs[i] = data.m_Reader.Add(&levels[i]);
  for (int i = 0; i < 2; ++i) stateRefs[i] = data.m_Reader.Add(&states[i]);
  const KwnObjectRef levelAsState = levelRefs[0];  // wrong kind: left out

  data.Words({managerRef, stateRefs[1], 2, levelRefs[0], levelRefs[1], 1, stateRefs[0]});
  const std::int32_t levelDataStart = data.Get()->Tell();
  data.Words({1, levelRefs[2], 2, stateRefs[1], levelAsState, 0});
  TestStructure structure;
  CKStream* in = data.Rewind();
  ASSERT_EQ(structure.Load(in, kModeGameFile), 1);
  EXPECT_EQ(structure.GetGameManager(), &manager);
  EXPECT_EQ(structure.GetStartGameState(), &states[1]);
  EXPECT_EQ(structure.GetGameFileLevelCount(), 2);
  EXPECT_EQ(structure.GetGameFileStateCount(), 1);
  ASSERT_EQ(in->Tell(), levelDataStart);

  ASSERT_EQ(structure.Load(in, kModeLevel), 1);
  EXPECT_EQ(structure.GetLevelCount(), 3u);
  EXPECT_EQ(structure.GetLevel(2), &levels[2]);
  EXPECT_EQ(structure.GetLevelDataLevelCount(), 1);
  EXPECT_EQ(structure.GetStateCount(), 2u);
  EXPECT_EQ(structure.GetState(1), &states[1]);
  EXPECT_EQ(structure.GetLevelDataStateCount(), 1);
  EXPECT_EQ(structure.GetState(2), nullptr);
}

TEST_F(GameStructureTest, CutOrOversizedCountsFailTheLoad) {
  const struct {
    std::vector<std::uint32_t> words;
    std::uint32_t mode;
  } cases[] = {
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 0x40000000u}, kModeGameFile},  // count beyond the stream
      {{0xFFFFFFFFu, 0xFFFFFFFFu, 1}, kModeGameFile},            // one level announced, none stored
      {{0, 0, 0xFFFFFFF0u}, kModeLevel},                          // synchroniser count beyond the stream
      {{0}, kModeLevel},                                          // cut after the level count
  };
  for (const auto& c : cases) {
    TestStream data;
    data.Words(c.words);
    TestStructure structure;
    EXPECT_EQ(structure.Load(data.Rewind(), c.mode), 0) << "mode " << c.mode;
    EXPECT_EQ(structure.GetLevelCount(), 0u);
  }
}

TEST_F(GameStructureTest, LevelReadinessFollowsTheLoadedLevel) {
  World world;
  EXPECT_TRUE(world.levels[0].IsReady());
  EXPECT_FALSE(world.levels[1].IsReady());
  CKGameLevel noId;
  EXPECT_FALSE(noId.IsReady()) << "a null level id is never ready";
  world.level.m_UniqueId = MakeId(101);
  EXPECT_FALSE(world.levels[0].IsReady());
  EXPECT_TRUE(world.levels[1].IsReady());

  // The last matching level is the current one.
  world.level.m_UniqueId = MakeId(100);
  CKGameLevel twin;
  twin.SetLevelId(MakeId(100));
  world.structure.AppendLevel(&twin, true);
  EXPECT_EQ(world.structure.GetCurrentGameLevel(), &twin);
  g_pYellowPages->m_pLevel = nullptr;
  EXPECT_EQ(world.structure.GetCurrentGameLevel(), nullptr);
}

TEST_F(GameStructureTest, IntroScenePlaysOnce) {
  CKSrvCinematic cinematic;
  g_pYellowPages->m_pSrvCinematic = &cinematic;
  CKGameLevel level;
  level.PlayIntroScene();  // no scene: nothing, bit stays clear
  EXPECT_EQ(level.GetFlags() & kGsFlagDone, 0u);
  CKCinematicScene scene;
  cinematic.m_Scenes.push_back(&scene);
  level.SetIntroScene(&scene);
  level.PlayIntroScene();
  EXPECT_TRUE(scene.IsRunning());
  scene.Stop(true);
  level.PlayIntroScene();
  EXPECT_FALSE(scene.IsRunning());
  EXPECT_NE(level.GetFlags() & kGsFlagDone, 0u);
}

// Game level own block then level data, read through references.
TEST_F(GameStructureTest, GameLevelLoadsOwnBlockThenLevelData) {
  TestStream data;
  TestStructure structure;
  CKPlaycore playcores[2];
  CKGameSpawnPoint point;
  CKGameSekens sequence;
  CKCinematicScene scene;
  const KwnObjectRef s = data.m_Reader.Add(&structure);
  const KwnObjectRef p0 = data.m_Reader.Add(&playcores[0]);
  const KwnObjectRef p1 = data.m_Reader.Add(&playcores[1]);
  const KwnObjectRef sp = data.m_Reader.Add(&point);
  const KwnObjectRef sq = data.m_Reader.Add(&sequence);
  const KwnObjectRef sc = data.m_Reader.Add(&scene);
  data.OwnBlock(CKIdentifiedObject::kFlagLoaded).Words({s, 7}).Words({0x11, 0x22, 0x33, 0x44});
  data.Words({1, p0, 1, sp, 0, 0, kKwnNullRef});
  const std::int32_t levelData = data.Get()->Tell();
  data.Words({1, p1, 0, 1, sq, 0, sc});

  CKGameLevel level;
  CKStream* in = data.Rewind();
  ASSERT_EQ(level.Load(in, kModeGameFile), 1);
  EXPECT_EQ(in->Tell(), levelData);
  EXPECT_EQ(level.GetStructure(), &structure);
  EXPECT_EQ(level.GetLevelNumber(), 7);
  EXPECT_EQ(level.GetLevelId().m_u32Words[3], 0x44u);
  EXPECT_EQ(level.GetGameFileCount(CKGameLevel::kPlaycores), 1);

  ASSERT_EQ(level.Load(in, kModeLevel), 1);  // loaded bit set: the own block is not read again
  EXPECT_EQ(level.GetCount(CKGameLevel::kPlaycores), 2u);
  EXPECT_EQ(level.GetPlaycore(1), &playcores[1]);
  EXPECT_EQ(level.GetLevelDataCount(CKGameLevel::kPlaycores), 1);
  EXPECT_EQ(level.GetCount(CKGameLevel::kSpawnPoints), 1u);
  EXPECT_EQ(level.GetSequence(0), &sequence);
  EXPECT_EQ(level.GetIntroScene(), &scene);
}

// Capture copies every tracked object's done bit; Restore writes it back, so a
// capture followed by a restore changes no bit, whatever happened between.
TEST_F(GameStructureTest, CaptureThenRestoreLeavesDoneBitsUnchanged) {
  World world;
  CKGameState& state = world.states[0];
  CKPlaycore playcores[2];
  CKGameSekens sequences[2];
  CKGameVideo video;
  CKGameLevel level;
  playcores[1].SetActive(true);
  sequences[0].SetDone(true);
  level.SetFlagBits(kGsFlagDone, true);
  state.AddB(&playcores[0]);
  state.AddB(&playcores[1]);
  state.AddC(&sequences[0]);
  state.AddC(&sequences[1]);
  state.AddD(&video);
  state.AddA(&level);
  world.structure.SetCurrentSpawnPoint(&world.points[2]);

  state.Capture();
  EXPECT_EQ(state.GetSpawnPoint(), &world.points[2]);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListB, 1), 1);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListC, 0), 1);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListD, 0), 0);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListA, 0), 1);

  // Play moves on, then the state is restored.
  playcores[0].SetActive(true);
  playcores[1].SetActive(false);
  sequences[1].SetDone(true);
  video.SetDone(true);
  level.SetFlagBits(kGsFlagDone, false);
  world.structure.SetCurrentSpawnPoint(&world.points[0]);
  state.Restore();
  EXPECT_FALSE(playcores[0].IsActive());
  EXPECT_TRUE(playcores[1].IsActive());
  EXPECT_TRUE(sequences[0].IsDone());
  EXPECT_FALSE(sequences[1].IsDone());
  EXPECT_FALSE(video.IsDone());
  EXPECT_NE(level.GetFlags() & kGsFlagDone, 0u);
  EXPECT_EQ(world.structure.GetCurrentSpawnPoint(), &world.points[2]);
  EXPECT_EQ(state.CountActiveB(), 0) << "no play core is loaded and counted";
}

// Level data for a state: an object already tracked keeps its stored byte.
TEST_F(GameStructureTest, GameStateLevelDataKeepsTrackedStates) {
  TestStream data;
  CKPlaycore tracked, fresh;
  const KwnObjectRef t = data.m_Reader.Add(&tracked);
  const KwnObjectRef f = data.m_Reader.Add(&fresh);
  CKGameState state;
  state.AddB(&tracked);
  state.SetStateByte(CKGameState::kListB, 0, 1);
  // Lists A, B, C, D: only B has entries.
  data.Words({0, 2, t, 17}).Put(std::uint8_t{0}).Words({f, 26}).Put(std::uint8_t{1}).Words({0, 0});
  state.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  CKStream* in = data.Rewind();
  ASSERT_EQ(state.Load(in, kModeLevel), 1);
  EXPECT_EQ(in->Tell(), 34);
  ASSERT_EQ(state.GetCount(CKGameState::kListB), 2u);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListB, 0), 1) << "the stored state stays";
  EXPECT_EQ(state.GetObject(CKGameState::kListB, 1), &fresh);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListB, 1), 1);
}

TEST_F(GameStructureTest, GameStateEndOffsetOutsideTheStreamFailsTheLoad) {
  for (const std::uint32_t endOffset : {0u, 11u, 1000u}) {
    TestStream data;
    CKPlaycore tracked;
    const KwnObjectRef t = data.m_Reader.Add(&tracked);
    CKGameState state;
    state.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
    state.AddB(&tracked);
    data.Words({0, 1, t, endOffset}).Put(std::uint8_t{0}).Words({0, 0});
    EXPECT_EQ(state.Load(data.Rewind(), kModeLevel), 0) << "end offset " << endOffset;
  }
}

// Profile save and load of a state: spawn point, then bytes of B, C, D, A.
TEST_F(GameStructureTest, GameStateProfileRoundTrip) {
  TestStream data;
  CKPlaycore playcore;
  CKGameSekens sequence;
  CKGameLevel level;
  CKGameState state;
  state.AddA(&level);
  state.AddB(&playcore);
  state.AddC(&sequence);
  state.SetStateByte(CKGameState::kListA, 0, 1);
  state.SetStateByte(CKGameState::kListC, 0, 1);
  ASSERT_EQ(state.Save(data.Get(), kModeSaveProfile), 1);
  EXPECT_EQ(data.Get()->Tell(), 4 + 3);
  const std::uint8_t* bytes = static_cast<const std::uint8_t*>(data.m_Block.GetData());
  EXPECT_EQ(bytes[4], 0);  // B
  EXPECT_EQ(bytes[5], 1);  // C
  EXPECT_EQ(bytes[6], 1);  // A

  CKGameState copy;
  copy.AddA(&level);
  copy.AddB(&playcore);
  copy.AddC(&sequence);
  ASSERT_EQ(copy.Load(data.Rewind(), kModeSaveProfile), 1);
  EXPECT_EQ(copy.GetStateByte(CKGameState::kListA, 0), 1);
  EXPECT_EQ(copy.GetStateByte(CKGameState::kListC, 0), 1);
  EXPECT_EQ(copy.GetSpawnPoint(), nullptr);
}

// Indices handed to a state's list operations are bounded.
TEST_F(GameStructureTest, GameStateIndexOperationsAreBounded) {
  TestStream data;
  CKGameSekens sequences[3];
  CKGameState state, shorter;
  for (CKGameSekens& sequence : sequences) state.AddC(&sequence);
  shorter.AddC(&sequences[2]);
  shorter.SetStateByte(CKGameState::kListC, 0, 1);

  const std::int32_t badIndices[] = {-1, 3, 1000, INT32_MIN};
  for (const std::int32_t index : badIndices) {
    EXPECT_EQ(state.RemoveC(index), -1) << index;
    EXPECT_FALSE(state.WriteStateC(data.Get(), nullptr, index)) << index;
    EXPECT_FALSE(state.ReadStateC(data.Get(), nullptr, index)) << index;
  }
  EXPECT_EQ(data.Get()->Tell(), 0) << "nothing was written";
  EXPECT_EQ(state.GetCount(CKGameState::kListC), 3u);

  state.CopyFrom(&shorter);  // copies index 0 only; the rest of this state stays
  EXPECT_EQ(state.GetObject(CKGameState::kListC, 0), &sequences[2]);
  EXPECT_EQ(state.GetStateByte(CKGameState::kListC, 0), 1);
  EXPECT_EQ(state.GetObject(CKGameState::kListC, 1), &sequences[1]);

  EXPECT_EQ(state.RemoveC(0), 0);  // the last entry moves in
  EXPECT_EQ(state.GetObject(CKGameState::kListC, 0), &sequences[2]);
  EXPECT_EQ(state.GetCount(CKGameState::kListC), 2u);
}

TEST_F(GameStructureTest, SequencesAndVideosAreMarkedAcrossLevels) {
  World world;
  CKSekens seq;
  CKGameSekens entry;
  entry.SetSequence(&seq);
  world.levels[1].AppendSequence(&entry, false);
  CKSekens unlisted;
  EXPECT_TRUE(world.structure.IsSequenceDone(&unlisted)) << "a sequence no level lists counts as done";
  EXPECT_FALSE(world.structure.IsSequenceDone(&seq));
  world.structure.MarkSequenceDone(&seq);
  EXPECT_TRUE(world.structure.IsSequenceDone(&seq));
  EXPECT_TRUE(world.structure.HasSequence(&seq));

  // Applying the level's state mirrors the done bit into the sequence's seen bit.
  world.levels[1].ApplyState();
  EXPECT_NE(seq.m_u32Flags & CKSekens::kFlagSeen, 0u);
  entry.SetDone(false);
  world.levels[1].ApplyState();
  EXPECT_EQ(seq.m_u32Flags & CKSekens::kFlagSeen, 0u);

  // Videos: only the current game level (level 0 here) is marked.
  CKGameVideo videoEntries[2];
  WIN32_CKVideo video;
  for (int i = 0; i < 2; ++i) {
    videoEntries[i].SetVideo(&video);
    world.levels[i].AppendVideo(&videoEntries[i], false);
  }
  world.structure.MarkVideoDone(&video);
  EXPECT_TRUE(videoEntries[0].IsDone());
  EXPECT_FALSE(videoEntries[1].IsDone());

  // A video is unlocked when no level lists it, or when one level's entry for it is done.
  WIN32_CKVideo unlistedVideo;
  EXPECT_TRUE(world.structure.IsVideoUnlocked(&unlistedVideo));
  EXPECT_TRUE(world.structure.IsVideoUnlocked(&video));
  videoEntries[0].SetDone(false);
  EXPECT_FALSE(world.structure.IsVideoUnlocked(&video));
  videoEntries[1].SetDone(true);
  EXPECT_TRUE(world.structure.IsVideoUnlocked(&video));
}

TEST_F(GameStructureTest, PlayCoreCountsAcrossLevels) {
  World world;
  CKPlaycore playcores[3];
  for (CKPlaycore& playcore : playcores) {
    playcore.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
    playcore.SetCounted(true);
  }
  playcores[2].SetCounted(false);
  playcores[0].SetActive(true);
  playcores[2].SetActive(true);
  world.levels[0].AppendPlaycore(&playcores[0], false);
  world.levels[1].AppendPlaycore(&playcores[1], false);
  world.levels[1].AppendPlaycore(&playcores[2], false);
  EXPECT_EQ(world.structure.CountLevelElements(), 2);
  EXPECT_EQ(world.structure.CountActivePlayCores(), 1);
  world.structure.MarkAllLevelsDone();
  EXPECT_TRUE(playcores[1].IsActive());
  EXPECT_EQ(world.structure.CountActivePlayCores(), 2);
  const std::uint8_t loaded = 1;
  EXPECT_EQ(world.levels[1].CountPlayCores(&loaded), 2);
  EXPECT_EQ(world.structure.CountStates(&loaded), 3);
}

}  // namespace
