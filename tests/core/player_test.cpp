// Player records: profile save and load, copy, clear, the level object
// reference and registration for the saves.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/game_loop.h"
#include "core/game/game_manager.h"
#include "core/game/game_sequence.h"
#include "core/game/game_state.h"
#include "core/game/player.h"
#include "core/game/saving_manager.h"
#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"

namespace {

using FakeGameState = CKGameState;

// Has no CKGameState in its bases, so it resolves like a normal object but fails the class check
// that Load makes on the level object.
class NotAGameState : public CKObject {
  K_CLASS(NotAGameState, CKObject, kFamilyLogic, 160)
};

class ListReader : public CKReferenceReader {
 public:
  // A reference is a plain index into m_Objects here, and an index past the end answers null. The
  // unique id is ignored.
  CKBase* ResolveObjectRef(KwnObjectRef ref, const CKUniqueId*) override {
    return ref < m_Objects.size() ? m_Objects[ref] : nullptr;
  }
  GfxTexture* ResolveTextureRef(const char*, bool) override { return nullptr; }
  std::vector<CKBase*> m_Objects;
};

class PlayerGameManager : public CKGameManager {
  K_CLASS(PlayerGameManager, CKGameManager, kFamilyLogic, 161)
 public:
  // The saving manager's registration pass calls Reset on the game manager; handing it on lets the
  // player decide what gets registered. m_pPlayer must be set before a save, since it is used
  // without a null check.
  std::int32_t Reset(std::uint32_t mode) override { return m_pPlayer->Reset(mode); }
  CKPlayer* m_pPlayer = nullptr;
};

struct Players : ::testing::Test {
  CKMemoryBlock m_Block;
  CKMemoryStream m_Stream;
  ListReader m_Reader;

  void SetUp() override {
    InitEngineOnce();
    ASSERT_TRUE(m_Block.Init(64, 64));
    m_Stream.SetAccessMode(kAccessReadWrite);
    m_Stream.SetReferenceHooks(&m_Reader, nullptr);
    ASSERT_TRUE(m_Stream.Open(&m_Block, 0, 0));
  }
  void TearDown() override {
    m_Stream.Close();
    ShutdownEngineCore();
  }
  // Leaves the stream at position 0, so the next Load starts at the first word.
  void WriteWords(std::initializer_list<std::uint32_t> words) {
    for (std::uint32_t w : words) m_Stream.WriteValue(w);
    m_Stream.Seek(0, kSeekStart);
  }
};

TEST_F(Players, ProfileRecordIsNineBytesAndLoadsBack) {
  CKDefaultPlayer player;
  player.m_u32SavedLevels = 0x80000005u;
  player.m_bUsed = 1;
  player.m_fPlayTime = 123.5f;
  EXPECT_EQ(player.Save(&m_Stream, kModeSaveProfile), 1);
  ASSERT_EQ(m_Block.GetSize(), CKPlayer::kProfileRecordSize);
  // The mask is stored low byte first (05 00 00 80), then the used byte, then 123.5f, whose bits
  // are 0x42F70000 and so end in F7 42. There is no padding between the fields: 4 + 1 + 4 = 9.
  const std::uint8_t expected[9] = {0x05, 0, 0, 0x80, 1, 0x00, 0x00, 0xF7, 0x42};
  EXPECT_EQ(std::memcmp(m_Block.GetData(), expected, 9), 0);

  const std::uint32_t others[] = {kModeLevel, kModeGameFile, kModeLevelSave, kModeSaveRecords, kModeOwnBlock};
  for (std::uint32_t mode : others) {
    // The stream stands at the end of the 9 bytes, so anything written here would make the block
    // grow. The answer is still 1: having nothing to save in a mode counts as success.
    EXPECT_EQ(player.Save(&m_Stream, mode), 1);
    EXPECT_EQ(m_Block.GetSize(), 9) << "mode " << mode << " writes nothing";
  }

  CKDefaultPlayer loaded;
  m_Stream.Seek(0, kSeekStart);
  EXPECT_EQ(loaded.Load(&m_Stream, kModeSaveProfile), 1);
  EXPECT_EQ(loaded.m_u32SavedLevels, 0x80000005u);
  EXPECT_EQ(loaded.m_bUsed, 1);
  EXPECT_EQ(loaded.m_fPlayTime, 123.5f);
  EXPECT_EQ(m_Stream.Tell(), 9);
}

// Five of the nine bytes are present: the mask and the used byte are complete and the play time is
// missing. Load must have the whole record before it changes a field, or the mask would become 1
// and the used byte 1.
TEST_F(Players, CutProfileRecordLeavesThePlayerAlone) {
  CKDefaultPlayer player;
  player.m_u32SavedLevels = 7;
  m_Stream.WriteValue(std::uint32_t{1});
  m_Stream.WriteValue(std::uint8_t{1});
  m_Stream.Seek(0, kSeekStart);
  EXPECT_EQ(player.Load(&m_Stream, kModeSaveProfile), 0);
  EXPECT_EQ(player.m_u32SavedLevels, 7u);
  EXPECT_EQ(player.m_bUsed, 0);
}

TEST_F(Players, GameFileNamesTheLevelObject) {
  FakeGameState state;
  NotAGameState other;
  m_Reader.m_Objects = {&state, &other};
  // Word 0 picks the game state and word 1 the object of the wrong class. Word 9 is consumed after
  // the hooks are removed, so it is not looked up at all.
  WriteWords({0, 1, 9});
  CKDefaultPlayer player;
  EXPECT_EQ(player.Load(&m_Stream, kModeGameFile), 1);
  EXPECT_EQ(player.m_pLevelObject, &state);
  EXPECT_EQ(player.Load(&m_Stream, kModeGameFile), 1);
  EXPECT_EQ(player.m_pLevelObject, nullptr) << "an object of another class is refused";

  m_Stream.SetReferenceHooks(nullptr, nullptr);
  // A stale pointer is put in first, so the null afterwards shows that Load overwrites the field
  // even when it cannot resolve the reference.
  player.m_pLevelObject = &state;
  EXPECT_EQ(player.Load(&m_Stream, kModeGameFile), 1);
  EXPECT_EQ(player.m_pLevelObject, nullptr) << "without a reader the field stays null";
  EXPECT_EQ(m_Stream.Tell(), 12) << "and the 4 bytes are consumed";

  EXPECT_EQ(player.Load(&m_Stream, kModeGameFile), 0) << "a cut reference fails";
}

TEST_F(Players, LevelModeReadsNothing) {
  // The words are there to be read, so a position of 0 and an empty mask show that this mode
  // leaves the stream alone rather than running into its end.
  WriteWords({1, 2, 3});
  CKDefaultPlayer player;
  EXPECT_EQ(player.Load(&m_Stream, kModeLevel), 1);
  EXPECT_EQ(m_Stream.Tell(), 0);
  EXPECT_EQ(player.m_u32SavedLevels, 0u);
}

TEST_F(Players, CopyKeepsTheUsedByteAndClearZeroes) {
  CKDefaultPlayer source, target;
  source.m_u32SavedLevels = 0x0F;
  source.m_bUsed = 1;
  source.m_fPlayTime = 9.25f;
  target.m_bUsed = 0;
  target.CopyFrom(&source);
  EXPECT_EQ(target.m_u32SavedLevels, 0x0Fu);
  EXPECT_EQ(target.m_fPlayTime, 9.25f);
  EXPECT_EQ(target.m_bUsed, 0) << "the used byte is not copied";
  // The opposite case: 0 has to survive a source of 1, and 1 a source of 0. Testing one direction
  // would let a copy that merges the two bytes pass.
  source.m_bUsed = 0;
  target.m_bUsed = 1;
  target.CopyFrom(&source);
  EXPECT_EQ(target.m_bUsed, 1);

  FakeGameState state;
  target.m_pLevelObject = &state;
  // Clear answers 0 on success, unlike Save and Load, which answer 1.
  EXPECT_EQ(target.Clear(), 0);
  EXPECT_EQ(target.m_u32SavedLevels, 0u);
  EXPECT_EQ(target.m_bUsed, 0);
  EXPECT_EQ(target.m_fPlayTime, 0.0f);
  EXPECT_EQ(target.m_pLevelObject, &state) << "the level object stays";
}

TEST_F(Players, ProfileSaveAndRestoreKeepTheProgressAndTheGameState) {
  CKGameSekens seen;
  seen.SetDone(true);
  CKGameState currentState, slotState, restoredState;
  // The three states list the same object, so entry 0 of kListC means the same thing in each and
  // the state bytes can be compared after a copy or a load.
  for (CKGameState* state : {&currentState, &slotState, &restoredState}) state->AddC(&seen);
  CKDefaultPlayer current, slot, restored;
  current.m_pLevelObject = &currentState;
  slot.m_pLevelObject = &slotState;
  restored.m_pLevelObject = &restoredState;
  current.m_u32SavedLevels = 0x6;

  // The profile save: the current record captures the play state and the slot takes it.
  current.Refresh();
  EXPECT_EQ(currentState.GetStateByte(CKGameState::kListC, 0), 1) << "the done bit is captured";
  // Copying a player also carries the state bytes from one level object to the other; slotState is
  // never written directly in this test.
  slot.CopyFrom(&current);
  EXPECT_EQ(slotState.GetStateByte(CKGameState::kListC, 0), 1);
  ASSERT_EQ(slot.Save(&m_Stream, kModeSaveProfile), 1);
  // The player's bytes and the state's bytes follow each other with no header between them, so the
  // loads below must run in this same order.
  ASSERT_EQ(slotState.Save(&m_Stream, kModeSaveProfile), 1);

  // The profile load: fresh records read it, and the current record takes them.
  m_Stream.Seek(0, kSeekStart);
  ASSERT_EQ(restored.Load(&m_Stream, kModeSaveProfile), 1);
  ASSERT_EQ(restoredState.Load(&m_Stream, kModeSaveProfile), 1);
  current.Clear();
  // Clearing the player leaves its level object alone, so the state is cleared separately.
  // Otherwise the last check could pass on the bit captured at the start.
  currentState.ClearStates();
  current.CopyFrom(&restored);
  EXPECT_EQ(current.m_u32SavedLevels, 0x6u) << "the progress mask is kept";
  EXPECT_EQ(currentState.GetStateByte(CKGameState::kListC, 0), 1) << "and so is the game state";
}

TEST_F(Players, KindsAndSharedRecord) {
  CKDefaultPlayer a, b;
  EXPECT_EQ(CKPlayer::kTypeId, 6156u);
  EXPECT_EQ(CKDefaultPlayer::kTypeId, 6220u);
  EXPECT_TRUE(a.IsKindOf(6220));
  EXPECT_TRUE(a.IsKindOf(6156));
  EXPECT_TRUE(a.IsKindOf(12));
  EXPECT_FALSE(a.IsKindOf(CKPlayer::kLevelObjectType));
  ASSERT_NE(a.GetSharedRecord(), nullptr);
  // Two instances answer the same address, so the shared record belongs to the class and not to
  // one player.
  EXPECT_EQ(a.GetSharedRecord(), b.GetSharedRecord());
  EXPECT_EQ(*static_cast<const std::uint8_t*>(a.GetSharedRecord()), 0);
}

// Which objects a player's Reset puts on the save list, seen as the record
// count of the save stream.
TEST_F(Players, ResetRegistersForTheSaves) {
  auto* saver = new CKSavingManager();
  auto* loop = new CKGameLoop();
  PlayerGameManager game;
  CKDefaultPlayer player;
  FakeGameState state;
  player.m_pLevelObject = &state;
  game.m_pPlayer = &player;
  g_pYellowPages->m_pSavingManager = saver;
  g_pYellowPages->m_pGameLoop = loop;
  loop->SetGameManager(&game);

  const struct {
    std::uint32_t mode;
    std::uint32_t records;
  } cases[] = {{kModeLevelSave, 1}, {kModeSaveProfile, 2}, {kModeSaveRecords, 0}};
  for (const auto& c : cases) {
    // Each save starts at 0 again, which puts its record count in the first four bytes, where the
    // memcpy below reads it.
    m_Stream.Seek(0, kSeekStart);
    ASSERT_EQ(saver->Save(&m_Stream, c.mode, 0), 1);
    std::uint32_t count = 0;
    std::memcpy(&count, m_Block.GetData(), 4);
    EXPECT_EQ(count, c.records) << "mode " << c.mode;
  }
  // The profile save holds the player's 9 bytes after its 8-byte record header.
  player.m_u32SavedLevels = 3;
  m_Stream.Seek(0, kSeekStart);
  ASSERT_EQ(saver->Save(&m_Stream, kModeSaveProfile, 0), 1);
  std::uint32_t firstEnd = 0;
  // The count fills bytes 0 to 3 and the first record's reference bytes 4 to 7, so its end offset
  // is at 8. The expected value is 4 + 8 + 9 = 21, a position in the stream and not a length.
  std::memcpy(&firstEnd, m_Block.GetData() + 8, 4);
  EXPECT_EQ(firstEnd, 4u + 8u + 9u);

  // The game manager lives on the stack, so the loop lets go of it before being deleted. The
  // yellow pages are emptied before the deletes so that no global pointer outlives its object.
  loop->SetGameManager(nullptr);
  g_pYellowPages->m_pGameLoop = nullptr;
  g_pYellowPages->m_pSavingManager = nullptr;
  delete loop;
  delete saver;
}

}  // namespace
