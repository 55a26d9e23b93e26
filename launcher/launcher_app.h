#pragma once
// The launcher program: start-up checks (access, DirectX 9.0c), the dialog, and the start
// of the game program beside the launcher.

#include <functional>
#include <string>

#include "platform/gui/gui.h"

class CKGame_LauncherApp {
 public:
  CKGame_LauncherApp();

  // All the launcher's work; always false, so the program ends when it returns.
  bool InitInstance();

  // The arguments after the program name, joined by blanks.
  std::u16string m_lpCmdLine;
  gui::HINSTANCE m_hInstance;
  // The registry key name the framework would use; the launcher reads and writes nothing there.
  std::u16string m_registryKey;
};

// "<launcher folder>Playcore.wyx", or "./Playcore.wyx" when the launcher's path has no
// folder. False when the launcher's path cannot be read as text.
bool GetGameProgramPath(std::u16string* path);
// True unless the access check could be made and refused the program.
bool CheckParentalAccess(const std::u16string& gamePath);
// Starts the game program as a new process: "-RelaunchMce" when the launcher's arguments
// hold "-mce". Failures are logged only.
void StartGameProgram(const std::u16string& gamePath, const std::u16string& commandLine);
// The text of the missing-DirectX message (five languages).
std::u16string DirectXMessageText();

// Tests: the access check (answers whether the check could be made; hasAccess its answer)
// and the dialog's modal run. Null restores the system's.
using AccessCheckFn = std::function<bool(const std::u16string& gamePath, bool* hasAccess)>;
void SetAccessCheckForTest(AccessCheckFn check);
using RunDialogFn = std::function<int(gui::HINSTANCE instance)>;
void SetDialogRunnerForTest(RunDialogFn run);

// The program: 1 when the window toolkit cannot start, else 0 after InitInstance.
int RunLauncher(int argc, char** argv);
