// The sample game's picture: Playcore run headless on the sample's data draws
// level 1's texture "sample" on a quad in the middle of the screen.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "core/app_shell.h"
#include "core/class_registry.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/system.h"
#include "tests/support/golden.h"
#include "tests/support/kwn_writer.h"
#include "tools/samplegame/structure.h"
#include "tools/samplegame/textures.h"

namespace {

constexpr std::uint32_t kSamplePictureFrames = 3;

struct SamplePicture : ::testing::Test {
  std::filesystem::path m_Data;

  void SetUp() override {
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    m_Data = playcore_test::UniqueTempFolder("playcore_sample_picture");
    setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
  }
  void TearDown() override {
    if (GetClassRegistry()) ShutdownEngineCore();
    os::SetExitAfterFramesForTest(0);
    unsetenv("PLAYCORE_SCREENSHOT");
    unsetenv("PLAYCORE_EXIT_AFTER_FRAMES");
    std::filesystem::remove_all(m_Data);
  }

  bool Write(const std::string& relative, const kwn::Bytes& bytes) {
    const std::filesystem::path path = m_Data / relative;
    std::filesystem::create_directories(path.parent_path());
    return kwn::WriteFile(path.string(), bytes);
  }
};

TEST_F(SamplePicture, LevelOneTextureIsDrawnOnAQuadInTheMiddle) {
  // The sample's game structure, and level 1 with its texture dictionary.
  kwn::GameFile game;
  game.m_u32GameManagerClass = sample::kGameManagerClass;
  sample::AddGameStructure(game);
  ASSERT_TRUE(Write("GAME.KWN", game.Build()));
  for (const sample::SampleFile& file : sample::StructureFiles()) ASSERT_TRUE(Write(file.m_Path, file.m_Bytes));
  kwn::LevelFile level = sample::PlainLevel();
  ASSERT_TRUE(sample::AddSampleTextures(level));
  ASSERT_TRUE(Write("LVL001/LVL01.KWN", level.Build()));

  const std::string screenshot = (m_Data / "shot.png").string();
  setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
  setenv("PLAYCORE_EXIT_AFTER_FRAMES", std::to_string(kSamplePictureFrames).c_str(), 1);
  os::SetExitAfterFramesForTest(kSamplePictureFrames);
  RegisterAllClasses();
  const std::string line = "-Path \"" + m_Data.string() + "/\"";
  ASSERT_EQ(WinMain(nullptr, nullptr, line.c_str(), 1), 0);
  EXPECT_EQ(os::FramesPresented(), kSamplePictureFrames) << "exactly the frames asked for";

  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height)) << "no screenshot at " << screenshot;
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_textured_quad", pixels, width, height));
}

}  // namespace
