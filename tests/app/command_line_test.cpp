// Command-line handling of the application shell.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/objects/app_shell.h"
#include "core/io/file_manager.h"
#include "platform/os/system.h"

namespace {

struct CommandLine : ::testing::Test {
  void SetUp() override {
    g_AppParams = CKAppParams();
    RegisterAllClasses();
  }
  void TearDown() override { ShutdownEngineCore(); }
};

struct ColourCase {
  const char* commandLine;
  std::uint8_t r, g, b, a;
};

TEST_F(CommandLine, BackColourIsReadOnlyFromAQuotedHexValue) {
  const ColourCase cases[] = {
      {"-BackColor \"0xFF0000\"", 0, 0, 255, 0},         // blue: bytes 0, 0, 255 in memory, alpha cleared
      {"-BackColor \"0x0080FF\"", 255, 128, 0, 0},
      {"-BackColor 0xFF0000", 0, 0, 0, 255},             // no leading quote: ignored, opaque black stays
      {"", 0, 0, 0, 255},
      {"-BackColor \"0x11223344\"", 0x44, 0x33, 0x22, 0},
  };
  for (const ColourCase& c : cases) {
    ParseCmdLine(c.commandLine);
    const CKColour colour = g_AppParams.m_BackColour;
    EXPECT_EQ(colour.r, c.r) << c.commandLine;
    EXPECT_EQ(colour.g, c.g) << c.commandLine;
    EXPECT_EQ(colour.b, c.b) << c.commandLine;
    EXPECT_EQ(colour.a, c.a) << c.commandLine;
  }
}

TEST_F(CommandLine, OptionsAreFoundAsPlainSubstrings) {
  // The value is the next word; an option inside a longer word is still found.
  EXPECT_STREQ(FindCmdLineOption(" -FullScreenXYZ \"640x480\"", "-FullScreen"), "\"640x480\"");
  EXPECT_STREQ(FindCmdLineOption(" -RelaunchMce", "-RelaunchMce"), "-RelaunchMce");
  EXPECT_EQ(FindCmdLineOption(" -relaunchmce", "-RelaunchMce"), nullptr);  // case-sensitive

  ParseCmdLine("-RelaunchMceNow -PerformanceAnalysis");
  EXPECT_EQ(g_AppParams.m_bRelaunchMce, 1);
  EXPECT_EQ(g_AppParams.m_bPerformanceAnalysis, 1);
  EXPECT_EQ(g_AppParams.m_bAlwaysOne, 1);
  ParseCmdLine("-Unknown value");
  EXPECT_EQ(g_AppParams.m_bPerformanceAnalysis, 0);
}

TEST_F(CommandLine, DataRootComesFromAQuotedPathOrTheProgramFolder) {
  ParseCmdLine("-Path \"/data/game\" -BackColor \"0x1\"");
  EXPECT_STREQ(g_App.pFileManager->GetDataRoot(), "/data/game\\");

  ParseCmdLine("-Path /data/game");  // unquoted: the program's directory
  const std::string root = g_App.pFileManager->GetDataRoot();
  EXPECT_NE(root, "/data/game\\");
  EXPECT_EQ(root.back(), '\\');

  // A path too long to store fails the start and leaves the root alone, whether
  // the option itself or the root with its separator does not fit.
  ASSERT_EQ(ParseCmdLine("-Path \"/data/game\""), 1);
  for (const std::size_t length : {std::size_t{5000}, std::size_t{CKFileManager::kMaxPath - 1}}) {
    const std::string longPath = "-Path \"/" + std::string(length - 1, 'a') + "\"";
    EXPECT_EQ(ParseCmdLine(longPath.c_str()), 0) << length;
    EXPECT_STREQ(g_App.pFileManager->GetDataRoot(), "/data/game\\") << length;
  }
}

// A line longer than 4,095 characters is refused with its reason (cut, it
// would lose the options at its end, -Path among them); a garbage -BackColor
// keeps opaque black and says so.
TEST_F(CommandLine, AnOverLongLineIsRefusedAndAGarbageColourIsLogged) {
  const std::string tail = " -Path \"/data/game\"";
  const std::string fits = std::string(4095 - tail.size(), 'x') + tail;
  EXPECT_EQ(ParseCmdLine(fits.c_str()), 1);
  testing::internal::CaptureStderr();
  EXPECT_EQ(ParseCmdLine(("x" + fits).c_str()), 0);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("4096 characters"), std::string::npos) << log;

  testing::internal::CaptureStderr();
  ParseCmdLine("-BackColor \"blue\"");
  log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("-BackColor"), std::string::npos) << log;
  EXPECT_EQ(g_AppParams.m_BackColour.a, 255);
}

TEST_F(CommandLine, TitlesComeFromTheBuildRecordAndStringTable) {
  ParseCmdLine("");
  EXPECT_STREQ(g_AppParams.m_szClassName, "Velmora Demo");
  EXPECT_STREQ(g_AppParams.m_szWindowTitle, "Velmora Demo");
  EXPECT_STREQ(g_AppParams.m_szPublisher, "Quorvo");
  EXPECT_STREQ(g_AppParams.m_szProjectName, "Kelvar");
  EXPECT_STREQ(g_AppParams.m_szPlatformId, "KELVAR-PC");
}

TEST_F(CommandLine, GameStateTakesAQuotedUniqueId) {
  ParseCmdLine("-GameState \"0x1, 0x2, 0x3, 0xABC\"");
  EXPECT_EQ(g_AppParams.m_StartGameState.m_u32Words[0], 1u);
  EXPECT_EQ(g_AppParams.m_StartGameState.m_u32Words[3], 0xABCu);
  const CKUniqueId before = g_AppParams.m_StartGameState;
  ParseCmdLine("-GameState 0x5, 0x6, 0x7, 0x8");  // no quote: unchanged
  EXPECT_EQ(g_AppParams.m_StartGameState, before);
  ParseCmdLine("");
  EXPECT_EQ(g_AppParams.m_StartGameState, CKUniqueId::DefaultStartGameState());
}

}  // namespace
