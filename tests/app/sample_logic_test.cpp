// The sample level's logic, played headless: menu confirm (game action 14,
// driven here in place of the Enter key) does nothing on sector 0's side; once
// sector 1 has been reached it takes the player to level 2, through the level
// data's trigger domains alone.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "tests/support/temp_folder.h"
#include "core/app_shell.h"
#include "core/class_registry.h"
#include "core/level.h"
#include "core/sector.h"
#include "core/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/logic.h"
#include "tools/samplegame/sectors.h"
#include "tools/samplegame/structure.h"

namespace {

constexpr std::uint32_t kMenuConfirmGameAction = 14;
constexpr std::uint32_t kEarlyPressFrame = 30;
constexpr std::uint32_t kFrameCap = 600;

struct ScriptRecord {
  std::uint32_t m_u32Frame = 0;
  std::int32_t m_i32LevelAfterEarlyPress = -1;
  std::uint32_t m_u32SectorOneFrame = 0;  // first frame with sector 1 active
  std::uint32_t m_u32LevelTwoFrame = 0;   // first frame with level 2 current
};
ScriptRecord g_script;

void SetMenuConfirm(bool down) {
  CKInput* input = g_pYellowPages->m_pInput;
  if (CKInputMap* map = input ? input->GetMap(input->FindMap("IKCommonGameManager")) : nullptr)
    map->SetActionState(kMenuConfirmGameAction, down ? 255 : 0);
}

// The sample's game manager with a frame script: one press early, one press
// two frames after sector 1 has become active; the window closes once level 2
// has been current for a few frames.
class ScriptedGame : public CKZqGameManager {
  K_CLASS(ScriptedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    ScriptRecord& s = g_script;
    const std::uint32_t f = ++s.m_u32Frame;
    bool down = f == kEarlyPressFrame;
    if (s.m_u32SectorOneFrame && f == s.m_u32SectorOneFrame + 2) down = true;
    SetMenuConfirm(down);
    CKZqGameManager::Update(frame);

    if (f == kEarlyPressFrame + 20) s.m_i32LevelAfterEarlyPress = GetCurrentLevel();
    CKLevel* level = g_pYellowPages->m_pLevel;
    CKSector* one = level && GetCurrentLevel() == 1 ? level->GetSector(1) : nullptr;
    if (!s.m_u32SectorOneFrame && one && one->IsActive()) s.m_u32SectorOneFrame = f;
    if (!s.m_u32LevelTwoFrame && GetCurrentLevel() == 2) s.m_u32LevelTwoFrame = f;
    if ((s.m_u32LevelTwoFrame && f == s.m_u32LevelTwoFrame + 3) || f == kFrameCap)
      os::PostMessage(g_AppParams.m_hWnd, os::WM_CLOSE, 0, 0);
  }
};

struct SampleLogic : ::testing::Test {
  std::filesystem::path m_Data;

  void SetUp() override {
    g_script = ScriptRecord{};
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    m_Data = playcore_test::UniqueTempFolder("playcore_sample_logic");
    setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
  }
  void TearDown() override {
    if (GetClassRegistry()) ShutdownEngineCore();
    std::filesystem::remove_all(m_Data);
  }
  bool Write(const std::string& relative, const kwn::Bytes& bytes) {
    const std::filesystem::path path = m_Data / relative;
    std::filesystem::create_directories(path.parent_path());
    return kwn::WriteFile(path.string(), bytes);
  }
};

TEST_F(SampleLogic, MenuConfirmLeavesForLevelTwoOnlyAfterSectorOne) {
  kwn::GameFile game;
  game.m_u32GameManagerClass = sample::kGameManagerClass;
  sample::AddGameStructure(game);
  ASSERT_TRUE(Write("GAME.KWN", game.Build()));
  for (const sample::SampleFile& file : sample::StructureFiles()) ASSERT_TRUE(Write(file.m_Path, file.m_Bytes));
  kwn::LevelFile level = sample::PlainLevel();
  level.Class(kFamilyManager, 1) = kwn::Fetched(
      1, {kwn::ServiceListRecord({MakeKwnObjectRef(kFamilyService, 1, 0), sample::TriggerServiceRef()})});
  AddSampleSectors(level);
  sample::AddSampleLogic(level);
  ASSERT_TRUE(Write("LVL001/LVL01.KWN", level.Build()));
  ASSERT_TRUE(Write(std::string("LVL001/") + SampleSectorFileName(), level.BuildSector()));

  RegisterAllClasses();
  RegisterClass<ScriptedGame>(1, "ScriptedGame");
  const std::string line = "-Path \"" + m_Data.string() + "/\"";
  ASSERT_EQ(WinMain(nullptr, nullptr, line.c_str(), 1), 0);

  EXPECT_EQ(g_script.m_i32LevelAfterEarlyPress, 1) << "confirm on sector 0's side changes nothing";
  ASSERT_GT(g_script.m_u32SectorOneFrame, 0u) << "sector 1 never became active";
  ASSERT_GT(g_script.m_u32LevelTwoFrame, 0u) << "level 2 never became current";
  EXPECT_GT(g_script.m_u32LevelTwoFrame, g_script.m_u32SectorOneFrame + 2);
  EXPECT_LE(g_script.m_u32LevelTwoFrame, g_script.m_u32SectorOneFrame + 8);
}

}  // namespace
