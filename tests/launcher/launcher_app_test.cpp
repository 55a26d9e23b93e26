/*
 * Checks what the launcher does from start to finish: find the game program, check access to it,
 * check the DirectX version, show the dialog and start the game. InitInstance runs these steps,
 * and a refusal at one of them keeps the game from starting. The tests replace the dialog, the
 * access check and the message box with hooks, and read the outcome from m_started, where the
 * fixture's recorder puts each started process.
 */
#include "launcher/launcher_app.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "launcher/launcher_dlg.h"
#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::LauncherTest;
using launcher_test::Wide;

std::string CurrentDirectory() { return std::filesystem::current_path().string(); }

TEST_F(LauncherTest, TheGameProgramLiesBesideTheLauncher) {
  std::u16string path;
  ASSERT_TRUE(GetGameProgramPath(&path));
  EXPECT_EQ(path, Wide((m_folder / "Playcore.wyx").string()));

  // A module path without a folder part gives a path relative to the current directory, not an
  // error.
  const std::u16string bare = u"Kelvar";
  SetLauncherModulePathForTest(&bare);
  ASSERT_TRUE(GetGameProgramPath(&path));
  EXPECT_EQ(path, u"./Playcore.wyx");
}

TEST_F(LauncherTest, MceAnywhereInTheArgumentsRelaunchesTheMediaCenter) {
  struct Case {
    const char16_t* commandLine;
    bool relaunch;
  };
  // The search is for the exact lower-case text anywhere in the line, so x-mcey matches, while
  // -MCE and "- mce" do not. Other arguments such as -window are not passed on.
  const Case cases[] = {
      {u"", false},           {u"-mce", true},  {u"-window -mce", true}, {u"x-mcey", true},
      {u"-MCE", false},       {u"-Mce", false}, {u"- mce", false},
  };
  for (const Case& c : cases) {
    // The recorder appends to the same vector for the whole test, so it is emptied before each
    // case to keep index 0 the current start.
    m_started.clear();
    StartGameProgram(u"/games/Playcore.wyx", c.commandLine);
    ASSERT_EQ(m_started.size(), 1u);
    EXPECT_EQ(m_started[0].program, "/games/Playcore.wyx");
    const std::vector<std::string> expected =
        c.relaunch ? std::vector<std::string>{"Playcore.wyx", "-RelaunchMce"} : std::vector<std::string>{"Playcore.wyx"};
    // The command line is narrowed unit by unit for the failure message, which works because the
    // cases are plain ASCII.
    EXPECT_EQ(m_started[0].arguments, expected) << std::string(c.commandLine, c.commandLine + std::char_traits<char16_t>::length(c.commandLine));
  }
  // A path that is not valid UTF-16 names no file: nothing starts.
  m_started.clear();
  // 0xDC00 is a low surrogate with no high surrogate before it, so the path cannot be converted.
  // The final 0 ends the string.
  const char16_t broken[] = {u'/', 0xDC00, u'P', 0};
  StartGameProgram(broken, u"");
  EXPECT_TRUE(m_started.empty());
}

TEST_F(LauncherTest, InitInstanceStartsTheGameUnlessTheDialogIsCancelled) {
  struct Case {
    int dialogResult;
    bool starts;
  };
  // Only IDCANCEL holds the game back; even a dialog result of -1 lets it start.
  const Case cases[] = {{gui::IDOK, true}, {-1, true}, {gui::IDCANCEL, false}};
  for (const Case& c : cases) {
    m_started.clear();
    int shown = 0;
    SetDialogRunnerForTest([&](gui::HINSTANCE instance) {
      EXPECT_NE(instance, nullptr);
      ++shown;
      return c.dialogResult;
    });
    CKGame_LauncherApp app;
    app.m_lpCmdLine = u"-mce";
    // InitInstance returns false whether or not the game was started.
    EXPECT_FALSE(app.InitInstance());
    EXPECT_EQ(shown, 1);
    EXPECT_EQ(app.m_registryKey, u"Quorvo - Velmora");
    if (!c.starts) {
      EXPECT_TRUE(m_started.empty()) << c.dialogResult;
      // Nothing was started, so there is no first entry for the checks below to read.
      continue;
    }
    ASSERT_EQ(m_started.size(), 1u) << c.dialogResult;
    EXPECT_EQ(m_started[0].program, (m_folder / "Playcore.wyx").string());
    EXPECT_EQ(m_started[0].arguments, (std::vector<std::string>{"Playcore.wyx", "-RelaunchMce"}));
    // The launcher's current directory, not its folder.
    EXPECT_EQ(m_started[0].directory, CurrentDirectory());
  }
}

TEST_F(LauncherTest, RefusedAccessEndsSilently) {
  int shown = 0, boxes = 0;
  std::u16string checkedPath;
  SetAccessCheckForTest([&](const std::u16string& path, bool* hasAccess) {
    checkedPath = path;
    *hasAccess = false;
    // The return value says the check was made, and hasAccess carries its answer. Here that is a
    // definite refusal, which comes before the dialog and without a message box.
    return true;
  });
  SetDialogRunnerForTest([&](gui::HINSTANCE) { return ++shown, gui::IDOK; });
  gui::SetMessageBoxHookForTest([&](const char16_t*, const char16_t*, gui::UINT) { return ++boxes, gui::IDOK; });
  CKGame_LauncherApp app;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(checkedPath, Wide((m_folder / "Playcore.wyx").string()));
  EXPECT_EQ(shown, 0);
  EXPECT_EQ(boxes, 0);
  EXPECT_TRUE(m_started.empty());

  // A check that cannot be made allows the game.
  SetAccessCheckForTest([](const std::u16string&, bool* hasAccess) {
    *hasAccess = false;
    return false;
  });
  // The same app object runs again. The fixture's 9.0c registry is still in place, so the DirectX
  // check passes and the dialog is reached.
  app.InitInstance();
  EXPECT_EQ(shown, 1);
  EXPECT_EQ(m_started.size(), 1u);
}

TEST_F(LauncherTest, AnOldDirectXShowsTheMessageAndStartsNothing) {
  // 9.0b packs to 0x90002, one below the 0x90003 of the fixture's default registry, which is let
  // through.
  SetRegistry("[DxDiag_SystemInfo]\ndwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=b\n");
  int shown = 0;
  std::u16string text, caption;
  gui::UINT flags = 0;
  SetDialogRunnerForTest([&](gui::HINSTANCE) { return ++shown, gui::IDOK; });
  gui::SetMessageBoxHookForTest([&](const char16_t* t, const char16_t* c, gui::UINT f) {
    // The hook copies the strings, so the checks after InitInstance do not depend on the pointers
    // it was given.
    text = t;
    caption = c;
    flags = f;
    return gui::IDOK;
  });
  CKGame_LauncherApp app;
  EXPECT_FALSE(app.InitInstance());
  EXPECT_EQ(shown, 0);
  EXPECT_TRUE(m_started.empty());
  EXPECT_EQ(caption, u"Velmora");
  EXPECT_EQ(flags, gui::MB_ICONERROR | gui::MB_OK);
  EXPECT_EQ(text,
            u"DirectX9.0c n'est pas install\u00e9.\nDirectX9.0c is not installed.\n"
            u"DirectX9.0c ist nicht installiert.\nNo se ha instalado DirectX 9.0c.\n"
            u"DirectX 9.0c non \u00e8 installato.\n");
}

TEST_F(LauncherTest, TheRealDialogsPlayKeyStartsTheGame) {
  ASSERT_TRUE(gui::InitGui());
  launcher_test::WriteLanguageFolder(m_folder, 9);
  // No dialog runner is set here, so the real dialog opens. Enter ends it with IDOK from inside
  // its modal loop.
  gui::SetModalHookForTest([](gui::HWND dialog) { gui::InjectKeyForTest(dialog, gui::VK_RETURN); });
  CKGame_LauncherApp app;
  app.InitInstance();
  ASSERT_EQ(m_started.size(), 1u);
  EXPECT_EQ(m_started[0].arguments, std::vector<std::string>{"Playcore.wyx"});

  // Emptied so that the start from the Enter run is not mistaken for one after Escape.
  m_started.clear();
  gui::SetModalHookForTest([](gui::HWND dialog) { gui::InjectKeyForTest(dialog, gui::VK_ESCAPE); });
  app.InitInstance();
  EXPECT_TRUE(m_started.empty());
}

}  // namespace
