/*
 * Gives each launcher test its own folder, registry file, locale and process recorder, and removes
 * them again afterwards. LauncherTest installs these through process-wide hooks and environment
 * variables, so SetUp and TearDown must stay in step. The helpers fill language folders with
 * generated art and run a dialog with a scenario inside its modal loop.
 */
#pragma once
// Shared set-up of the launcher tests: a launcher folder with language folders, the
// registry file, the start recorder and a dialog run with a scenario.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "launcher/dx_version.h"
#include "launcher/launcher_app.h"
#include "launcher/module_path.h"
#include "platform/gui/dialog.h"
#include "platform/gui/test_hooks.h"
#include "platform/os/process.h"
#include "tests/support/temp_folder.h"
#include "tools/launcherart/art.h"

namespace launcher_test {

// Each byte becomes one UTF-16 unit, which is right for ASCII only, so the temporary folder's path
// must be plain ASCII.
inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

inline void WriteBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  // The stream is a temporary and closes at the end of the statement, so the file is complete on
  // return.
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Lang/<n>/ with the title, the play button's pictures and the pages for that language.
inline void WriteLanguageFolder(const std::filesystem::path& launcherFolder, unsigned language) {
  using launcher_art::ButtonState;
  const auto folder = launcherFolder / "Lang" / std::to_string(language);
  // Also creates Lang when it is missing, and accepts a folder that already exists.
  std::filesystem::create_directories(folder);
  WriteBytes(folder / "Title.bmp", launcher_art::EncodeBmp24(launcher_art::Title(language)));
  WriteBytes(folder / "Btn_OUT.bmp", launcher_art::EncodeBmp24(launcher_art::PlayButton(ButtonState::Out, language)));
  WriteBytes(folder / "Btn_OVER.bmp", launcher_art::EncodeBmp24(launcher_art::PlayButton(ButtonState::Over, language)));
  WriteBytes(folder / "Btn_PRESSED.bmp",
             launcher_art::EncodeBmp24(launcher_art::PlayButton(ButtonState::Pressed, language)));
  std::ofstream(folder / "Commands.html", std::ios::binary) << launcher_art::CommandsPage(language);
  std::ofstream(folder / "About.html", std::ios::binary) << launcher_art::AboutPage(language);
}

class LauncherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    m_folder = playcore_test::UniqueTempFolder("launcher");
    // A member and not a local, because the hook is given its address and is used throughout the
    // test.
    m_modulePath = Wide((m_folder / "Kelvar").string());
    SetLauncherModulePathForTest(&m_modulePath);
    os::SetProcessRecorderForTest(&m_started);
    // The default is a version that passes the DirectX check; tests that need a refusal write
    // their own registry over it.
    SetRegistry("[DxDiag_SystemInfo]\ndwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=c\n");
    // A fixed locale keeps the language folder independent of the machine's own settings.
    SetLanguage("C");
  }
  void TearDown() override {
    // The hooks outlive the fixture, so those pointing at its members, or at lambdas over a test's
    // locals, must go before the next test.
    SetLauncherModulePathForTest(nullptr);
    os::SetProcessRecorderForTest(nullptr);
    SetAccessCheckForTest(nullptr);
    SetDialogRunnerForTest(nullptr);
    SetDirectXFileSystemForTest(nullptr);
    gui::SetModalHookForTest(nullptr);
    gui::SetMessageBoxHookForTest(nullptr);
    unsetenv("PLAYCORE_REGISTRY_INI");
    unsetenv("LC_ALL");
    std::filesystem::remove_all(m_folder);
  }

  // Replaces the whole file, so a key that is left out is really absent. The folder must already
  // exist.
  void SetRegistry(const std::string& contents) {
    const auto path = m_folder / "registry.ini";
    std::ofstream(path, std::ios::binary) << contents;
    setenv("PLAYCORE_REGISTRY_INI", path.c_str(), 1);
  }
  void SetLanguage(const char* locale) { setenv("LC_ALL", locale, 1); }

  std::filesystem::path m_folder;
  std::u16string m_modulePath;
  std::vector<os::StartedProcess> m_started;
};

// Runs the dialog with the scenario inside its modal loop; a scenario that leaves the
// dialog open ends it with 99.
inline int RunScenario(gui::Dialog& dialog, const std::function<void(gui::HWND)>& scenario) {
  // The lambda refers to the caller's scenario and dialog, so the hook is removed as soon as
  // DoModal returns.
  gui::SetModalHookForTest([&](gui::HWND window) {
    scenario(window);
    // Ending only an open dialog keeps the result the scenario caused, such as IDOK from a click.
    if (!gui::DialogEndedForTest(window)) dialog.EndDialog(99);
  });
  const int result = dialog.DoModal();
  gui::SetModalHookForTest(nullptr);
  return result;
}

}  // namespace launcher_test
