/*
 * Runs the launcher from start to end: it joins the arguments into one command line, checks access
 * and the DirectX version, shows the dialog and starts the game program. RunLauncher must bring up
 * the window toolkit first, since both the error message and the dialog need it. InitInstance then
 * does the steps in order, and each failed check ends the launcher without starting the game. Two
 * function hooks let tests stand in for the access check and the dialog.
 */
#include "launcher/launcher_app.h"

#include <string>
#include <vector>

#include "launcher/dx_version.h"
#include "launcher/launcher_dlg.h"
#include "launcher/module_path.h"
#include "launcher/resources.h"
#include "platform/os/log.h"
#include "platform/os/process.h"
#include "platform/os/text.h"

namespace {

// Empty hooks mean that the system's own check and the real dialog are used.
AccessCheckFn g_accessCheck;
RunDialogFn g_runDialog;

constexpr char16_t kGameProgram[] = u"Playcore.wyx";

// The access check of the platform's game registry. There is none here, so the check
// cannot be made, which allows the program.
bool SystemAccessCheck(const std::u16string&, bool*) { return false; }

int RunDialog(gui::HINSTANCE instance) {
  CKGame_LauncherDlg dialog(instance);
  return dialog.DoModal();
}

}  // namespace

void SetAccessCheckForTest(AccessCheckFn check) { g_accessCheck = std::move(check); }
void SetDialogRunnerForTest(RunDialogFn run) { g_runDialog = std::move(run); }

// The instance handle is the address of kLauncherResources; the dialog receives it and loads its
// icon through it.
CKGame_LauncherApp::CKGame_LauncherApp() : m_hInstance(&kLauncherResources) {}

bool GetGameProgramPath(std::u16string* path) {
  std::u16string modulePath;
  if (!GetLauncherModulePath(&modulePath)) return false;
  // The program name is appended without a separator, so a non-empty folder must already end in
  // one.
  const std::u16string folder = LauncherFolderOf(modulePath);
  *path = folder.empty() ? std::u16string(u"./") + kGameProgram : folder + kGameProgram;
  return true;
}

bool CheckParentalAccess(const std::u16string& gamePath) {
  // Starts as true, so a check that was made but left its answer unset allows the program.
  bool hasAccess = true;
  const bool checked = g_accessCheck ? g_accessCheck(gamePath, &hasAccess) : SystemAccessCheck(gamePath, &hasAccess);
  return !checked || hasAccess;
}

std::u16string DirectXMessageText() {
  static const char16_t* const kLines[] = {
      u"DirectX9.0c n'est pas install\u00e9.", u"DirectX9.0c is not installed.",
      u"DirectX9.0c ist nicht installiert.",   u"No se ha instalado DirectX 9.0c.",
      u"DirectX 9.0c non \u00e8 installato.",
  };
  std::u16string text;
  for (const char16_t* line : kLines) text += std::u16string(line) + u"\n";
  return text;
}

void StartGameProgram(const std::u16string& gamePath, const std::u16string& commandLine) {
  std::vector<std::string> arguments = {"Playcore.wyx"};
  // Looks for the text anywhere in the joined line, not for a whole argument, so "-mcex" matches
  // as well.
  if (commandLine.find(u"-mce") != std::u16string::npos) arguments.push_back("-RelaunchMce");
  std::string program;
  if (!os::Utf16ToUtf8(gamePath, &program)) {
    PC_LOG(Error, "launcher", "the game program's path is not valid text; nothing started");
    return;
  }
  // The user is not told: the launcher ends as usual.
  if (!os::StartProcessWithArguments(program.c_str(), arguments))
    PC_LOG(Error, "launcher", "the game program %s did not start", program.c_str());
}

bool CKGame_LauncherApp::InitInstance() {
  // Common controls, the framework's own start and control containment have nothing to do here.
  m_registryKey = u"Quorvo - Velmora";

  std::u16string gamePath;
  // The path comes first because both the access check and the final start need it.
  if (!GetGameProgramPath(&gamePath)) {
    PC_LOG(Error, "launcher", "no game program path; nothing started");
    return false;
  }
  if (!CheckParentalAccess(gamePath)) return false;

  std::uint32_t version = 0;
  // The packed words compare in version order: 9.0b is 0x90002 and is refused, 9.0c is 0x90003 and
  // passes. An unrecognised system gives 0 and is refused too.
  if (GetDirectXVersion(&version) != S_OK || version < kRequiredDirectXVersion) {
    gui::MessageBox(nullptr, DirectXMessageText().c_str(), u"Velmora", gui::MB_ICONERROR | gui::MB_OK);
    return false;
  }

  const int result = g_runDialog ? g_runDialog(m_hInstance) : RunDialog(m_hInstance);
  // Only IDCANCEL holds the game back; every other dialog result starts it.
  if (result != gui::IDCANCEL) StartGameProgram(gamePath, m_lpCmdLine);
  return false;
}

int RunLauncher(int argc, char** argv) {
  if (!gui::InitGui()) {
    PC_LOG(Error, "launcher", "no display; the launcher cannot show its window");
    return 1;
  }
  CKGame_LauncherApp app;
  for (int i = 1; i < argc; ++i) {
    std::u16string argument;
    // A bad argument is dropped alone; the ones after it are still taken.
    if (!os::Utf8ToUtf16(argv[i], &argument)) {
      PC_LOG(Warn, "launcher", "argument %d is not valid UTF-8 and is ignored", i);
      continue;
    }
    // The blank goes in only between arguments. Their boundaries are lost, so an argument that
    // itself holds a blank looks like two.
    if (!app.m_lpCmdLine.empty()) app.m_lpCmdLine += u' ';
    app.m_lpCmdLine += argument;
  }
  // The result is not used: it is false after a start as well as after a refusal, and the exit
  // code is 0 for both.
  app.InitInstance();
  return 0;
}
