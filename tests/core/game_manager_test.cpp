// The engine side of the game manager: the per-level save area, the records
// save, the user settings, the aspect step and the play states.
#include <gtest/gtest.h>

#include <cstring>

#include "core/game/display_modes.h"
#include "core/game/save_stream.h"
#include "core/io/stream_memory.h"
#include "core/runtime/utils.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/standin_device.h"
#include "platform/input/pad.h"
#include "render/graphic.h"
#include "tests/core/game_manager_fixture.h"

namespace gmtest {
namespace {

using GameManagerSave = GmWorld;

// Bytes per level block. Level n starts at n x 6,144 and twelve blocks make 73,728 bytes, so block
// 11 starts at 67,584 and ends exactly at the end of the area.
constexpr std::int32_t kGmBlock = 6144;

TEST_F(GameManagerSave, SaveAreaIsTwelveZeroedLevelBlocks) {
  GmTestManager* game = MakeManager();
  EXPECT_EQ(game->GetSaveArea().GetSize(), 73728);
  EXPECT_EQ(game->GetSaveArea().GetGrowthStep(), 0);
  // One byte is probed every 4,096. That step is smaller than a block, so each of the twelve
  // blocks gets at least one probe.
  for (std::int32_t i = 0; i < 73728; i += 4096) ASSERT_EQ(game->GetSaveArea().GetData()[i], 0);
  EXPECT_EQ(CKGameManager::LevelBlockOffset(3), 18432);
  EXPECT_EQ(CKGameManager::LevelBlockOffset(11), 11 * kGmBlock);
  EXPECT_EQ(CKGameManager::LevelBlockOffset(12), -1) << "twelve blocks per slot";
  EXPECT_EQ(CKGameManager::LevelBlockOffset(-1), -1);
}

// Both SaveLevelData and RestoreLevelData pick the block by m_i32NumCurrentLevel. The current
// player's mask tells which levels have data: a save sets the level's bit and a restore needs it.
TEST_F(GameManagerSave, LevelBlockRoundTrip) {
  GmTestManager* game = MakeManager();
  GmCrate crate;
  m_Tables.m_Objects.push_back(&crate);
  game->m_Children.push_back(&crate);
  game->m_i32NumCurrentLevel = 3;
  crate.m_u32Value = 0xBEEF;
  ASSERT_TRUE(game->SaveLevelData());
  EXPECT_EQ(game->GetPlayer(CKGameManager::kPlayerCurrent)->m_u32SavedLevels, 1u << 3);
  // The block starts at 3 x 6,144 with the record count; the blocks around it stay empty.
  std::uint32_t records = 0;
  std::memcpy(&records, game->GetSaveArea().GetData() + 18432, 4);
  EXPECT_GE(records, 1u);
  // 18,431 is the last byte of block 2 and 24,576 the first of block 4, so nonzero data spilled on
  // either side shows up here.
  EXPECT_EQ(game->GetSaveArea().GetData()[18432 - 1], 0);
  EXPECT_EQ(game->GetSaveArea().GetData()[4 * kGmBlock], 0);

  crate.m_u32Value = 0;
  EXPECT_TRUE(game->RestoreLevelData());
  EXPECT_EQ(crate.m_u32Value, 0xBEEFu);

  // Bit 4 of the mask is clear, since the save above set bit 3 alone. The refused restore must
  // leave live objects as they are, which the 7 shows.
  game->m_i32NumCurrentLevel = 4;
  crate.m_u32Value = 7;
  EXPECT_FALSE(game->RestoreLevelData()) << "level 4 has no saved data";
  EXPECT_EQ(crate.m_u32Value, 7u);
}

TEST_F(GameManagerSave, LevelsWithoutABlockAreNeitherSavedNorRead) {
  GmTestManager* game = MakeManager();
  GmCrate crate;
  m_Tables.m_Objects.push_back(&crate);
  game->m_Children.push_back(&crate);
  CKPlayer* player = game->GetPlayer(CKGameManager::kPlayerCurrent);
  // Level 12 lies past the twelfth block: its mask bit may be set, its data is not addressed.
  game->m_i32NumCurrentLevel = 12;
  EXPECT_FALSE(game->SaveLevelData());
  EXPECT_EQ(player->m_u32SavedLevels, 0u);
  // The bit is set by hand, so that the missing block is what has to refuse the restore and not an
  // empty mask.
  player->m_u32SavedLevels = 1u << 12;
  EXPECT_FALSE(game->RestoreLevelData());
  game->m_i32NumCurrentLevel = 40;
  // All bits are set because a shift by 40 that wraps at 32 would test bit 8 and find it. A shift
  // that wide is undefined in C++, so the level number has to be checked before it is used as one.
  player->m_u32SavedLevels = ~0u;
  EXPECT_FALSE(game->RestoreLevelData()) << "the mask has 32 bits";
  EXPECT_EQ(m_pSaver->GetSaveMode(), static_cast<std::uint32_t>(kModeOwnBlock)) << "no save ran";
}

// A save that does not fit has to fail as a whole: no mask bit, no partial record in its own block
// and no byte in the neighbour's.
TEST_F(GameManagerSave, OversizedSaveFailsAndLeavesTheNextBlock) {
  GmTestManager* game = MakeManager();
  GmCrate crate;
  m_Tables.m_Objects.push_back(&crate);
  game->m_Children.push_back(&crate);
  std::uint8_t* area = game->GetSaveArea().GetData();
  // The area starts out zeroed, so stray zeros in block 1 would go unnoticed without this filling.
  std::memset(area + kGmBlock, 0x77, kGmBlock);
  crate.m_i32Padding = kGmBlock;  // the record alone passes the block
  game->m_i32NumCurrentLevel = 0;
  ::testing::internal::CaptureStderr();
  // Stderr is captured around the call so that anything the failing save prints stays out of the
  // test log; the text itself is not checked.
  EXPECT_FALSE(game->SaveLevelData());
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game->GetPlayer(CKGameManager::kPlayerCurrent)->m_u32SavedLevels, 0u);
  for (std::int32_t i = 0; i < kGmBlock; ++i) ASSERT_EQ(area[i], 0) << "block 0 at " << i;
  for (std::int32_t i = kGmBlock; i < 2 * kGmBlock; ++i) ASSERT_EQ(area[i], 0x77) << "block 1 at " << i;

  crate.m_i32Padding = 100;  // the same save that fits goes through
  // The failure before must leave no state behind that blocks a second try with the same manager
  // and level.
  EXPECT_TRUE(game->SaveLevelData());
  EXPECT_EQ(area[kGmBlock], 0x77);
}

TEST_F(GameManagerSave, RecordsSaveIsLanguageAndCommittedSettings) {
  GmTestManager* game = MakeManager();
  m_pLoc->SetCurrentLanguage(1);
  game->CommittedSettings().m_u32Aspect = 2;
  game->CommittedSettings().m_fVolumeFirst = 0.3f;
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(256, 256));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  EXPECT_EQ(game->Save(&stream, kModeSaveRecords), 1);
  EXPECT_EQ(block.GetSize(), CKGameManager::kRecordsSaveSize);
  EXPECT_EQ(block.GetSize(), 100);
  // The profile mode reports success although the manager writes nothing for it, so a return of 1
  // does not mean that the stream moved.
  EXPECT_EQ(game->Save(&stream, kModeSaveProfile), 1);
  EXPECT_EQ(block.GetSize(), 100) << "only the records save writes";

  game->CommittedSettings() = UserSettings{};
  // The save left the stream behind its 100 bytes, so the load needs this rewind to find them.
  ASSERT_EQ(stream.Seek(0, kSeekStart), 0);
  EXPECT_EQ(game->Load(&stream, kModeSaveRecords), 1);
  EXPECT_EQ(game->m_i32LanguageIndex, 1);
  EXPECT_EQ(game->GetCommittedSettings().m_u32Aspect, 2u);
  EXPECT_FLOAT_EQ(game->GetCommittedSettings().m_fVolumeFirst, 0.3f);

  // From byte 50 just half of the 100 bytes is left. The refused load must not change the
  // settings, so the aspect of 2 from the good load still stands afterwards.
  ASSERT_EQ(stream.Seek(50, kSeekStart), 0);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(game->Load(&stream, kModeSaveRecords), 0) << "a cut records save is refused";
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(game->GetCommittedSettings().m_u32Aspect, 2u);
  stream.Close();
}

// Reset and AfterLoad move the player record in opposite directions. In profile mode Reset copies
// the current player to the selected slot and to kPlayerCopy, and AfterLoad copies the slot back.
// The selected slot counts from 0, so 2 means kPlayerFirstSlot + 2.
TEST_F(GameManagerSave, ProfileResetCopiesTheCurrentPlayerIntoTheSelectedSlot) {
  GmTestManager* game = MakeManager();
  CKPlayer* current = game->GetPlayer(CKGameManager::kPlayerCurrent);
  CKPlayer* slot2 = game->GetPlayer(CKGameManager::kPlayerFirstSlot + 2);
  current->m_u32SavedLevels = 0x15;
  current->m_fPlayTime = 12.0f;
  game->m_i32SelectedSlot = 2;
  EXPECT_EQ(game->Reset(kModeSaveProfile), 1);
  EXPECT_EQ(slot2->m_u32SavedLevels, 0x15u);
  EXPECT_EQ(slot2->m_bUsed, 1) << "the selected slot is marked changed";
  EXPECT_EQ(game->GetPlayer(CKGameManager::kPlayerCopy)->m_u32SavedLevels, 0x15u);
  EXPECT_EQ(game->GetPlayer(CKGameManager::kPlayerFirstSlot)->m_bUsed, 0);

  // Loading a profile: the current player takes the selected slot's record.
  current->Clear();
  EXPECT_EQ(game->AfterLoad(kModeSaveProfile), 1);
  EXPECT_EQ(current->m_u32SavedLevels, 0x15u);
  EXPECT_FLOAT_EQ(current->m_fPlayTime, 12.0f);

  game->ClearSaveData();
  EXPECT_EQ(slot2->m_u32SavedLevels, 0u);
  EXPECT_EQ(current->m_u32SavedLevels, 0u);
}

// ---- settings ---------------------------------------------------------------------------------

using GameManagerSettings = GmWorld;

TEST_F(GameManagerSettings, ResetAppliesTheDefaultsEverywhere) {
  GmTestManager* game = MakeManager();
  // The screen size is set before the reset because the default aspect is worked out from it: 1280
  // / 720 is about 1.778, which is aspect 1.
  game->EditedSettings().m_u32Width = 1280;
  game->EditedSettings().m_u32Height = 720;
  game->ResetSettings(false);
  const UserSettings& s = game->GetCommittedSettings();
  // Comparing the bytes covers the whole block, including fields that have no check of their own
  // below.
  EXPECT_EQ(std::memcmp(&s, &game->GetEditedSettings(), kUserSettingsSize), 0);
  EXPECT_EQ(s.m_u8SpeechOption, 1);
  EXPECT_EQ(s.m_u32Aspect, 1u) << "1280x720 is 16:9";
  EXPECT_FLOAT_EQ(s.m_fVolumeLast, 0.5f);
  EXPECT_FLOAT_EQ(s.m_fVolumeSecond, 0.8f);
  EXPECT_FLOAT_EQ(s.m_fVolumeFirst, 0.5f);
  EXPECT_EQ(s.m_u8GatingOption, 1);
  // Applied: output 1.0, then offsets 24 (music), 20 (speech), 16 (master); speech option; aspect; the game layer's part.
  EXPECT_FLOAT_EQ(m_pSound->GetOutput()->GetVolume(), 1.0f);
  EXPECT_FLOAT_EQ(m_pSound->GetMasterVolume(), 0.5f);
  EXPECT_TRUE(m_pSpeech->AreSubtitlesOn());
  EXPECT_FLOAT_EQ(m_Viewport.GetDisplayAspect(), 16.0f / 9.0f);
  EXPECT_EQ(game->m_i32LayerApplies, 1);
  EXPECT_TRUE(game->m_bLastCommitted);
  EXPECT_EQ(game->SetOptionGatedFlag(1, 1), 1);
  EXPECT_EQ(game->m_u8GatedOption, 1);
  EXPECT_EQ(game->SetOptionGatedFlag(1, 0), 0);
  EXPECT_EQ(game->m_u8GatedOption, 0);
}

// Follows settings through the edited and the committed block. Steps and toggles change the edited
// block and apply it at once, while the committed one keeps its values until
// CommitAndApplySettings copies the edits over.
TEST_F(GameManagerSettings, EditsStayEditedUntilCommitted) {
  GmTestManager* game = MakeManager();
  game->ResetSettings(false);
  game->BeginSettingsEdit();
  EXPECT_EQ(m_pInput->GetVibrationEnabled(), 1) << "an edit allows vibration";
  EXPECT_EQ(game->GetSettingsSnapshot().m_u32SoundOutput, 0u);
  EXPECT_FLOAT_EQ(game->GetSettingsSnapshot().m_fVolumeSecond, 0.8f);

  // False steps up and true steps down. From 0 two steps reach index 2, for which the output gets
  // mode 3, so the stored index must not be taken for the speaker mode.
  game->StepSoundOutput(false);  // index 1: value 1
  game->StepSoundOutput(false);  // index 2: value 3
  EXPECT_EQ(game->GetEditedSettings().m_u32SoundOutput, 2u);
  EXPECT_EQ(m_pSound->GetOutput()->GetSpeakerMode(), 3u) << "the index is sent through the mode table";
  game->StepSoundOutput(true);
  game->StepSoundOutput(true);
  // The three steps down from 2 go through 1 and 0 and then wrap to 5.
  game->StepSoundOutput(true);
  EXPECT_EQ(game->GetEditedSettings().m_u32SoundOutput, 5u) << "down from 0 gives 5";
  game->ToggleVibration();
  EXPECT_EQ(game->GetEditedSettings().m_u8Vibration, 1);
  // Switching vibration on starts a test vibration registered under the manager, and switching it
  // off at the end of the test has to find that same one.
  EXPECT_TRUE(m_pInput->IsVibrating(game, 0));
  EXPECT_EQ(m_pInput->GetActiveVibrationCount(), 1u);
  game->ToggleSpeechOption();
  EXPECT_FALSE(m_pSpeech->AreSubtitlesOn());
  EXPECT_FALSE(game->m_bLastCommitted);
  EXPECT_EQ(game->GetCommittedSettings().m_u32SoundOutput, 0u) << "the committed block is untouched";
  EXPECT_EQ(game->GetCommittedSettings().m_u8SpeechOption, 1);

  game->CommitAndApplySettings();
  EXPECT_EQ(game->GetCommittedSettings().m_u32SoundOutput, 5u);
  EXPECT_EQ(game->GetCommittedSettings().m_u8Vibration, 1);
  EXPECT_EQ(m_pInput->GetVibrationEnabled(), 1) << "committed: the input takes the vibration byte";
  EXPECT_TRUE(game->m_bLastCommitted);
  game->ToggleVibration();
  EXPECT_FALSE(m_pInput->IsVibrating(game, 0)) << "switched off: the test vibration stops";
}

// Runs first without a graphics manager, where steps are just stored, then with one. False adds 2
// and true subtracts 2, so two steps up give 4 and one down gives -2.
TEST_F(GameManagerSettings, DisplayAdjustmentsStepByTwoAndComeBackFromTheGraphicsManager) {
  GmTestManager* game = MakeManager();
  game->StepAdjustHorizontal(false);
  game->StepAdjustHorizontal(false);
  game->StepAdjustVertical(true);
  EXPECT_EQ(game->GetEditedSettings().m_i32AdjustHorizontal, 4);
  EXPECT_EQ(game->GetEditedSettings().m_i32AdjustVertical, -2);
  // The graphics manager takes the adjustments; applying reads back the ones it keeps (within
  // its limit).
  auto* graphic = new CKGraphic();
  ASSERT_NE(graphic, nullptr);
  g_pYellowPages->m_pGraphic = graphic;
  game->StepAdjustHorizontal(false);
  EXPECT_EQ(game->GetEditedSettings().m_i32AdjustHorizontal, 6);
  std::int32_t horizontal = 0, vertical = 0;
  graphic->GetDisplayAdjustment(&horizontal, &vertical);
  EXPECT_EQ(horizontal, 6);
  EXPECT_EQ(vertical, -2);
  // From the limit a further step asks for the limit plus 2. The graphics manager cuts that back,
  // and the value read back replaces the edited one, so the setting cannot drift past what is in
  // effect.
  game->EditedSettings().m_i32AdjustHorizontal = CKGraphic::kMaxDisplayAdjustment;
  game->StepAdjustHorizontal(false);
  EXPECT_EQ(game->GetEditedSettings().m_i32AdjustHorizontal, CKGraphic::kMaxDisplayAdjustment);
  graphic->SetDisplayAdjustment(0, 0);
  // The slot is emptied before the delete, so nothing that looks up the graphics manager can reach
  // the freed object.
  g_pYellowPages->m_pGraphic = nullptr;
  delete graphic;
}

// ---- display modes and the aspect step -------------------------------------------------------------

void* GmGfxAlloc(std::size_t size, std::uint32_t) { return AllocMemory(size); }
void GmGfxFree(void* block) { FreeMemory(block); }
void* GmGfxRealloc(void* block, std::size_t size, std::uint32_t) { return ReallocMemory(block, size); }
void* GmGfxCalloc(std::size_t count, std::size_t size, std::uint32_t) { return AllocZeroedMemory(count, size); }

// A world with a graphics manager in its directory slot and, after StartWithModes, a graphics
// engine running on a chosen list of video modes. TearDown undoes this in reverse, ending with the
// base world.
struct GameManagerAspect : GmWorld {
  void SetUp() override {
    GmWorld::SetUp();
    m_pGraphic = new CKGraphic();
    ASSERT_NE(m_pGraphic, nullptr);
    g_pYellowPages->m_pGraphic = m_pGraphic;
  }
  void TearDown() override {
    // The flag is set as the last step of StartWithModes, so an engine that failed to come up is
    // not stopped here.
    if (m_bStarted) {
      GfxEngineStop();
      GfxEngineClose();
      GfxEngineTerm();
    }
    GfxStandInDeviceReset();
    g_pYellowPages->m_pGraphic = nullptr;
    delete m_pGraphic;
    GmWorld::TearDown();
  }
  // Mode 0 is not selectable; the others become selectable modes 0, 1, ...
  void StartWithModes(std::vector<GfxVideoMode> modes) {
    // The filler takes device index 0, so entry i of the test's list becomes selectable mode i.
    // The vector is a copy, and the caller's list does not change.
    modes.insert(modes.begin(), GfxVideoMode{640, 480, 32, 0, 0, 0});
    GfxStandInDeviceSetVideoModes(modes.data(), static_cast<std::int32_t>(modes.size()));
    // Static, so the table outlives this call while the engine runs.
    static const GfxMemoryFunctions memory = {&GmGfxAlloc, &GmGfxFree, &GmGfxRealloc, &GmGfxCalloc};
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(&memory, 0, 4096), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    m_bStarted = true;
  }
  CKGraphic* m_pGraphic = nullptr;
  bool m_bStarted = false;
};

// The depth defaults to 32 because the mode search passes over 16-bit modes; a test gives 16 where
// it wants a mode that cannot be chosen.
GfxVideoMode GmMode(std::int32_t width, std::int32_t height, std::int32_t depth = 32) {
  return GfxVideoMode{width, height, depth, 0, 60, 0};
}

// Aspect 0 is 4:3, 1 is 16:9, 2 is 16:10 and 3 is any other ratio. The search looks at the start
// index itself first, then goes up, or towards 0 when down is set.
TEST_F(GameManagerAspect, FindsTheFirstModeOfTheAspectInEitherDirection) {
  StartWithModes({GmMode(1280, 720, 16), GmMode(1024, 768), GmMode(1280, 720), GmMode(1366, 768), GmMode(1280, 1024),
                  GmMode(600, 375), GmMode(1680, 1050), GmMode(1920, 1080)});
  ASSERT_EQ(m_pGraphic->GetVideoModeCount(), 8);
  struct Case {
    bool down;
    std::int32_t start;
    std::uint32_t aspect;
    bool found;
    std::int32_t mode;
  };
  // Ratios are compared in rounded thousandths: 1366 / 768 gives 1779 and 16:9 gives 1778. So the
  // third row passes mode 3 and ends at 7, while the sixth finds mode 3 as another ratio. In the
  // last two rows, modes 2, 1 and 0 hold no 16:10, and a start of 8 is already past the list.
  const Case cases[] = {
      {false, 0, 1, true, 2},   // the 16-bit 16:9 mode is skipped
      {true, 7, 1, true, 7},    // 1920x1080
      {false, 3, 1, true, 7},   // 1366x768 rounds to 1779, not 1778
      {false, 0, 0, true, 1},
      {false, 0, 2, true, 6},   // 600x375 is 16:10 but not wider than 600
      {false, 0, 3, true, 3},   // any other ratio
      {true, 2, 2, false, -1},
      {false, 8, 0, false, -1},
  };
  for (const Case& c : cases) {
    std::int32_t mode = -1;
    EXPECT_EQ(FindDisplayModeWithAspect(c.down, c.start, c.aspect, &mode), c.found)
        << "down " << c.down << " start " << c.start << " aspect " << c.aspect;
    if (c.found) {
      EXPECT_EQ(mode, c.mode) << "down " << c.down << " start " << c.start << " aspect " << c.aspect;
    }
  }
}

// The list has 4:3 and 16:10. Up from 0 passes 1 and stops at 2, the next step up goes round to 0,
// and a step down from 0 goes round to 2.
TEST_F(GameManagerAspect, StepCyclesToTheNextAspectThatHasAMode) {
  StartWithModes({GmMode(1024, 768), GmMode(1680, 1050)});
  GmTestManager* game = MakeManager();
  game->EditedSettings().m_u32Aspect = 0;
  game->StepAspect(false);
  EXPECT_EQ(game->GetEditedSettings().m_u32Aspect, 2u) << "16:9 has no mode";
  game->StepAspect(false);
  EXPECT_EQ(game->GetEditedSettings().m_u32Aspect, 0u);
  game->StepAspect(true);
  EXPECT_EQ(game->GetEditedSettings().m_u32Aspect, 2u);
  EXPECT_FLOAT_EQ(m_Viewport.GetDisplayAspect(), 1.6f);
}

// 800x600 is 4:3 but has 16 bits, so no aspect has a usable mode. Without an end after one round
// the step would search forever.
TEST_F(GameManagerAspect, StepStopsAfterOneCycleWhenNoModeFits) {
  StartWithModes({GmMode(800, 600, 16)});
  GmTestManager* game = MakeManager();
  game->EditedSettings().m_u32Aspect = 1;
  game->StepAspect(false);
  EXPECT_EQ(game->GetEditedSettings().m_u32Aspect, 1u) << "back where it started";
  game->StepAspect(true);
  EXPECT_EQ(game->GetEditedSettings().m_u32Aspect, 1u);
  g_pYellowPages->m_pGraphic = nullptr;  // no graphics manager at all
  game->StepAspect(false);
  EXPECT_EQ(game->GetEditedSettings().m_u32Aspect, 1u);
  g_pYellowPages->m_pGraphic = m_pGraphic;
}

// ---- play states -----------------------------------------------------------------------------------

using GameManagerPlay = GmWorld;

// The clock's mode is the play state. StartPlay needs a stopped clock and PauseGame a running one;
// m_i32Starts counts the starts that took effect.
TEST_F(GameManagerPlay, PauseResumeAndEndFollowTheClock) {
  GmTestManager* game = MakeManager();
  ASSERT_EQ(Clock()->GetMode(), kClockStopped);
  game->PauseGame();
  EXPECT_EQ(Clock()->GetMode(), kClockStopped) << "nothing to pause";
  game->StartPlay();
  EXPECT_EQ(Clock()->GetMode(), kClockRunning);
  EXPECT_EQ(game->m_i32Starts, 1);
  EXPECT_EQ(game->GetRestartByte(), 0) << "a first start";
  game->StartPlay();
  EXPECT_EQ(game->m_i32Starts, 1) << "play starts only from a stopped clock";
  game->PauseGame();
  EXPECT_EQ(Clock()->GetMode(), kClockPaused);
  game->ResumeGame();
  EXPECT_EQ(Clock()->GetMode(), kClockRunning);
  game->PauseGame();
  game->EndPlay();
  EXPECT_EQ(Clock()->GetMode(), kClockStopped) << "a paused game is resumed, then stopped";
  EXPECT_EQ(m_Viewport.m_u32Flashes, 1u);
  EXPECT_EQ(m_Viewport.m_LastFlash.a, 255);
  EXPECT_EQ(m_Viewport.m_LastFlash.r, 0);
  game->EndPlay();
  EXPECT_EQ(Clock()->GetMode(), kClockStopped);
}

// OnEngineReset picks the list to fire by the restart byte, then clears it. The start and restart
// counts go 1 and 0, then 1 and 1, then 2 and 1.
TEST_F(GameManagerPlay, AFirstStartFiresTheStartListAndARestartTheRestartListOnce) {
  GmTestManager* game = MakeManager();
  game->StartPlay();  // OnStart: a first start
  EXPECT_EQ(game->GetRestartByte(), 0);
  game->OnEngineReset();
  EXPECT_EQ(game->m_OnLevelStart.GetFireCount(), 1u);
  EXPECT_EQ(game->m_OnLevelRestart.GetFireCount(), 0u);
  game->OnRestart();  // play restarts at a sector
  EXPECT_EQ(game->GetRestartByte(), 1);
  game->OnEngineReset();
  EXPECT_EQ(game->m_OnLevelRestart.GetFireCount(), 1u);
  EXPECT_EQ(game->GetRestartByte(), 0);
  game->OnEngineReset();
  EXPECT_EQ(game->m_OnLevelStart.GetFireCount(), 2u) << "the byte was cleared by the restart it served";
}

TEST_F(GameManagerPlay, RestartTargetsTheSector) {
  GmTestManager* game = MakeManager();
  // Two bits are set beforehand, so the zero below shows that the state word is cleared even
  // though the level refuses the sector.
  game->m_u32StateWord = CKGameManager::kStateBusy | CKGameManager::kStateRequest3;
  // The level has no sector 4: it refuses the target and play stays in sector 0.
  game->RestartAtSector(4);
  EXPECT_EQ(game->m_u32StateWord, 0u);
  EXPECT_EQ(m_pLevel->GetRequestedSector(), -2);
  game->RestartAtSector(-2);
  EXPECT_EQ(m_pLevel->GetCurrentSector(), 0);
}

TEST_F(GameManagerPlay, MenuBackIsEitherActionOfTheFlashManagerMap) {
  GmTestManager* game = MakeManager();
  CKInputMap* map = m_pInput->GetMap(m_pInput->FindMap("Flash Manager"), 1);
  ASSERT_NE(map, nullptr);
  EXPECT_FALSE(game->IsMenuBackPressed());
  m_pInput->SetStateForTest(map->GetIndex(5), 255);
  EXPECT_TRUE(game->IsMenuBackPressed());
  m_pInput->SetStateForTest(map->GetIndex(5), 128);
  EXPECT_FALSE(game->IsMenuBackPressed()) << "only 255 is active";
  m_pInput->SetStateForTest(map->GetIndex(14), 255);
  EXPECT_TRUE(game->IsMenuBackPressed());
  // Action 14 is released before the last check, or the menu context would still answer true and
  // hide what context 0 does.
  m_pInput->SetStateForTest(map->GetIndex(14), 0);
  CKInputMap* game0 = m_pInput->GetMap(m_pInput->FindMap("Flash Manager"), 0);
  m_pInput->SetStateForTest(game0->GetIndex(5), 255);
  EXPECT_FALSE(game->IsMenuBackPressed()) << "only the menu context counts";
}

TEST_F(GameManagerPlay, PadCycleSkipsTheOtherPlayersPad) {
  GmTestManager* game = MakeManager();
  // The cycle enumerates the attached controllers again.
  input::ResetPadsForTest();
  CKPadEntry pads[3];
  for (std::uint8_t i = 0; i < 3; ++i) {
    // The bytes count from 1 so that no pad equals the empty id used for no pad. The same byte
    // goes into the pad given to the input layer, which makes the two ids comparable.
    pads[i].m_Instance.m_au8Bytes[0] = static_cast<std::uint8_t>(i + 1);
    input::PadDescription pad;
    pad.instance.bytes[0] = static_cast<std::uint8_t>(i + 1);
    input::AddPad(pad);
  }
  CKPadGuid first = pads[0].m_Instance;
  CKPadGuid second = pads[1].m_Instance;
  // Going forward from pad 0 the order is pad 2, no pad, pad 0, and one step back from pad 0 gives
  // no pad. The first id is changed in place and the second stays as it was.
  game->CyclePlayerPad(&first, &second, false);
  EXPECT_EQ(first, pads[2].m_Instance) << "pad 2 belongs to player 2";
  game->CyclePlayerPad(&first, &second, false);
  EXPECT_EQ(first, CKPadGuid{}) << "then the \"_none\" entry";
  game->CyclePlayerPad(&first, &second, false);
  EXPECT_EQ(first, pads[0].m_Instance) << "wrapping";
  game->CyclePlayerPad(&first, &second, true);
  EXPECT_EQ(first, CKPadGuid{});
  EXPECT_EQ(second, pads[1].m_Instance);
  // The pad list lives outside the fixture, so it is emptied for the tests that follow.
  input::ResetPadsForTest();
}

}  // namespace
}  // namespace gmtest
