/*
 * Runs the application from command line to exit: WinMain parses the options into g_AppParams,
 * checks the machine, creates the core objects and the window, starts the engine and then
 * alternates between window messages and frames. g_App holds the objects and the active flag that
 * WinMain, MainWndProc and the start and stop functions share; the main ones are also published in
 * the yellow pages. Window messages change that state through OnActivateApp, which decides whether
 * the main loop runs frames or waits. Stopping takes things down in roughly the reverse order and
 * copes with a start that failed halfway.
 */
#include "core/objects/app_shell.h"

#include <cstdio>
#include <cstring>

#include "audio/sound_manager.h"
#include "core/objects/class_registry.h"
#include "core/objects/core_manager.h"
#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/game/game_manager.h"
#include "core/io/loading_manager.h"
#include "core/game/loc_manager.h"
#include "core/runtime/memory.h"
#include "core/runtime/request_queue.h"
#include "core/runtime/threads.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "render/graphic.h"
#include "render/viewport.h"

const CKBuildInfo g_BuildInfo = {
    114,           0x0C,     0x3000,      0xC00,    0x1800, "Velmora Demo", "Quorvo", "Kelvar", "KELVAR-PC",
    "KELVAR",      "0.01",   101,         201,      202,    203,            204,
};

CKAppParams g_AppParams;
CKAppGlobals g_App;

namespace {

bool g_bNeedsInit = true;
const CKColour kOpaqueBlack = {0, 0, 0, 255};

// Bounded copy: at most capacity-1 bytes and a terminator.
void CopyText(char* destination, std::size_t capacity, const char* source) {
  if (!destination || capacity == 0) return;
  // A null source gives an empty string. With a capacity of 4, "GAME" is stored as "GAM" and its
  // terminator.
  std::size_t i = 0;
  if (source)
    for (; i + 1 < capacity && source[i]; ++i) destination[i] = source[i];
  destination[i] = '\0';
}

// The longest command line taken (a longer one is refused, never cut), and the
// search copy that holds it after one blank.
constexpr std::size_t kMaxCommandLine = 4095;
// One blank, 4095 characters and the terminator: 4097 bytes.
constexpr std::size_t kSearchTextCapacity = kMaxCommandLine + 2;

}  // namespace

CKAppParams::CKAppParams()
    : m_hWnd(nullptr),
      m_i32Width(0),
      m_i32Height(0),
      m_u32Reserved0(0),
      m_BackColour{0, 0, 0, 0},
      m_bFullScreen(0),
      m_bAlwaysOne(0),
      m_hInstance(nullptr),
      m_u32Reserved1(0),
      m_szClassName{},
      m_szWindowTitle{},
      m_szPublisher{},
      m_szProjectName{},
      m_szPlatformId{},
      m_StartGameState(CKUniqueId::DefaultStartGameState()),
      m_i32MinusOne(-1),
      m_bPerformanceAnalysis(0),
      m_bRelaunchMce(0) {}

CKClassRegistry* GetClassRegistry() { return g_App.pClassRegistry; }

// ---- bootstrap -----------------------------------------------------------------

void CreateCoreObjects() {
  auto* pages = new CKYellowPages();
  if (!pages) return;
  pages->m_pAppParams = &g_AppParams;
  // Each core object is stored twice, in g_App and in the yellow pages, so both pointers have to
  // be set and cleared together. DestroyCoreObjects deletes in the reverse of this order.
  g_App.pClassRegistry = new CKClassRegistry();
  pages->m_pClassRegistry = g_App.pClassRegistry;
  g_App.pCoreManager = new CKCoreManager();
  pages->m_pCoreManager = g_App.pCoreManager;
  g_App.pFileManager = new CKFileManager();
  pages->m_pFileManager = g_App.pFileManager;
}

void DestroyCoreObjects() {
  CKYellowPages* pages = g_pYellowPages;
  if (!pages) return;
  delete g_App.pFileManager;
  g_App.pFileManager = nullptr;
  pages->m_pFileManager = nullptr;
  // The core manager lives outside the registry's tables; its own deleting destructor frees it.
  if (g_App.pCoreManager) g_App.pCoreManager->DeletingDestructor(kDeleteFree);
  g_App.pCoreManager = nullptr;
  pages->m_pCoreManager = nullptr;
  delete g_App.pClassRegistry;
  g_App.pClassRegistry = nullptr;
  pages->m_pClassRegistry = nullptr;
  delete pages;
}

void InitEngineOnce() {
  if (!g_bNeedsInit) return;
  // Lowered before the arena is created, so a failed attempt is not repeated by a later call; only
  // ShutdownEngineCore raises it again.
  g_bNeedsInit = false;
  if (!CreateMemoryArena()) return;
  CreateCoreObjects();
}

void ShutdownEngineCore() {
  // The objects go before the arena, because their memory is meant to come from it.
  DestroyCoreObjects();
  DestroyMemoryArena();
  g_bNeedsInit = true;  // a later bootstrap (tests) starts from scratch
}

// ---- command line ----------------------------------------------------------------

const char* FindCmdLineOption(const char* text, const char* option) {
  if (!text || !option) return nullptr;
  const char* found = std::strstr(text, option);
  if (!found) return nullptr;
  // Answers the text after the next blank, or the option itself when it ends the line: -FullScreen
  // "800x600" gives "800x600" with its quotes, while a final -FullScreen gives -FullScreen. A
  // non-null answer therefore proves only that the option is present, and callers that want a
  // value look for its opening quote.
  const char* blank = std::strchr(found, ' ');
  return blank ? blank + 1 : found;
}

int ParseCmdLine(const char* commandLine) {
  // Answers 0 when the line or its root path must be refused, which makes WinMain leave before any
  // window or engine exists. The names are filled in first, so they are set even then.
  CKAppParams& params = g_AppParams;
  CopyText(params.m_szClassName, sizeof params.m_szClassName, g_BuildInfo.title);
  if (os::LoadString(g_BuildInfo.windowTitleId, params.m_szWindowTitle, sizeof params.m_szWindowTitle) <= 0)
    CopyText(params.m_szWindowTitle, sizeof params.m_szWindowTitle, g_BuildInfo.title);
  CopyText(params.m_szPublisher, sizeof params.m_szPublisher, g_BuildInfo.publisher);
  CopyText(params.m_szProjectName, sizeof params.m_szProjectName, g_BuildInfo.projectName);
  CopyText(params.m_szPlatformId, sizeof params.m_szPlatformId, g_BuildInfo.platformId);

  // A single blank before the command line. A line cut short would lose the
  // options at its end (-Path among them): an over-long line fails the start.
  const std::size_t lineLength = commandLine ? std::strlen(commandLine) : 0;
  if (lineLength > kMaxCommandLine) {
    PC_LOG(Error, "shell", "a command line of %zu characters is longer than %zu: refused", lineLength,
           kMaxCommandLine);
    return 0;
  }
  static char search[kSearchTextCapacity];
  search[0] = ' ';
  CopyText(search + 1, sizeof search - 1, commandLine ? commandLine : "");

  char root[CKFileManager::kMaxPath];
  const char* path = FindCmdLineOption(search, "-Path");
  // Only a quoted path counts; an unquoted one falls through to the folder of the executable.
  // Without a closing quote the rest of the line is taken as the path.
  if (path && *path == '"') {
    const char* start = path + 1;
    const char* end = std::strchr(start, '"');
    const std::size_t length = end ? static_cast<std::size_t>(end - start) : std::strlen(start);
    // A root cut short would name another folder: the start fails instead.
    if (length >= sizeof root) {
      PC_LOG(Error, "shell", "-Path of %zu characters does not fit %zu", length, sizeof root - 1);
      return 0;
    }
    std::memcpy(root, start, length);
    root[length] = '\0';
  } else {
    char module[CKFileManager::kMaxPath];
    const std::size_t length = os::GetModuleFileName(module, sizeof module);
    // Cuts behind the last backslash and keeps it: C:\Games\play.exe becomes C:\Games\. With no
    // module name or no backslash the root is the current folder.
    char* cut = length ? std::strrchr(module, '\\') : nullptr;
    if (cut) {
      cut[1] = '\0';
      CopyText(root, sizeof root, module);
    } else {
      CopyText(root, sizeof root, "./");
    }
  }
  if (g_App.pFileManager && !g_App.pFileManager->SetDataRoot(root)) {
    PC_LOG(Error, "shell", "the data root '%s' cannot be stored", root);
    return 0;
  }

  params.m_BackColour = kOpaqueBlack;
  params.m_bAlwaysOne = 1;
  if (const char* value = FindCmdLineOption(search, "-BackColor")) {
    unsigned int colour = 0;
    // The lowest byte is red, so "0x00FF8040" gives r = 0x40, g = 0x80 and b = 0xFF. The top byte
    // is ignored and alpha becomes 0, unlike the opaque default.
    if (std::sscanf(value, "\"0x%x", &colour) == 1) {
      params.m_BackColour.r = static_cast<std::uint8_t>(colour & 0xFF);
      params.m_BackColour.g = static_cast<std::uint8_t>((colour >> 8) & 0xFF);
      params.m_BackColour.b = static_cast<std::uint8_t>((colour >> 16) & 0xFF);
      params.m_BackColour.a = 0;
    } else {
      PC_LOG(Warn, "shell", "-BackColor %.24s is not a quoted \"0x...\" value: the background stays black", value);
    }
  }
  if (const char* value = FindCmdLineOption(search, "-FullScreen")) {
    params.m_bFullScreen = 1;
    int width = 0, height = 0;
    if (std::sscanf(value, "\"%dx%d\"", &width, &height) == 2) {
      params.m_i32Width = width;
      params.m_i32Height = height;
    }
  }
  if (FindCmdLineOption(search, "-RelaunchMce")) params.m_bRelaunchMce = 1;
  if (const char* value = FindCmdLineOption(search, "-GameState")) {
    // Parse receives the rest of the line after the opening quote, closing quote and later options
    // included. A value without a quote leaves the state as it was, whereas a missing option
    // resets it to the default.
    if (*value == '"') params.m_StartGameState.Parse(value + 1);
  } else {
    params.m_StartGameState = CKUniqueId::DefaultStartGameState();
  }
  // Written either way, while the full-screen and relaunch flags are only raised in this function
  // and so survive a second parse.
  params.m_bPerformanceAnalysis = FindCmdLineOption(search, "-PerformanceAnalysis") ? 1 : 0;
  return 1;
}

// ---- window -------------------------------------------------------------------------

namespace {
constexpr std::uint32_t kWindowedStyle =
    os::WS_POPUP | os::WS_CAPTION | os::WS_SYSMENU | os::WS_THICKFRAME | os::WS_MINIMIZEBOX | os::WS_MAXIMIZEBOX;
}

int CreateMainWindow(CKAppParams* params, int showCommand) {
  if (!os::RegisterWindowClass(params->m_szClassName, &MainWndProc)) {
    os::PostQuitMessage(1);
    return 0;
  }
  const std::uint32_t style = params->m_bFullScreen ? os::WS_POPUP : kWindowedStyle;
  os::Rect rect{0, 0, params->m_i32Width, params->m_i32Height};
  // Grows the rectangle by the border and caption, so that the client area, not the whole window,
  // gets the requested size. Left and top can go below zero, hence the differences in the call
  // below: edges at -8 and 808 make a width of 816.
  os::AdjustWindowRect(&rect, style);
  os::WindowHandle window = os::CreateWindow(params->m_szClassName, params->m_szWindowTitle, style, 0, 0,
                                             rect.right - rect.left, rect.bottom - rect.top);
  if (!window) {
    os::MessageBox("Une Erreur c'est produite lors de la creation de la fen\xe8tre WIN32", "Error", os::MB_OK);
    os::PostQuitMessage(1);
    return 0;
  }
  // Stored only on success; DestroyMainWindow takes a null handle to mean there is nothing to
  // undo.
  params->m_hWnd = window;
  if (params->m_bFullScreen) {
    os::ShowCursor(false);
    os::SetWindowStyle(window, os::WS_POPUP);
  }
  os::ShowWindow(window, showCommand);
  os::UpdateWindow(window);
  return 1;
}

int DestroyMainWindow(CKAppParams* params) {
  if (!params->m_hWnd) return 1;
  // A failure here is shown to the user but does not stop the shutdown: the handle is cleared
  // regardless and the function answers 1 on each path.
  if (!os::DestroyWindow(params->m_hWnd)) {
    os::MessageBox("Could Not Release hWnd.", "SHUTDOWN ERROR", os::MB_OK | os::MB_ICONINFORMATION);
  }
  params->m_hWnd = nullptr;
  if (!os::UnregisterWindowClass(params->m_szClassName)) {
    os::MessageBox("Could Not Unregister Class.", "SHUTDOWN ERROR", os::MB_OK | os::MB_ICONINFORMATION);
    params->m_hInstance = nullptr;
  }
  return 1;
}

void OnActivateApp(os::WindowHandle window, bool deactivated) {
  // Reached from both WM_ACTIVATEAPP and WM_SIZE, so the same state can be announced twice in a
  // row. The checks on the loop's own flag and on the saved gamma keep a repeat from doing its
  // work again.
  CKAppParams& params = g_AppParams;
  CKGameLoop* loop = g_App.pGameLoop;
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  CKViewport* viewport = g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr;
  if (deactivated) {
    os::ClipCursor(nullptr);
    if (params.m_bFullScreen) os::ShowCursor(true);
    // WinMain reads this flag: once it is 0 the main loop blocks on messages instead of running
    // frames, unless the game is stopping.
    g_App.bActive = 0;
    NoteApplicationActive(false);
    if (loop && loop->m_bActive) loop->SetActive(0);
    if (input) input->EnablePads(false);
    // Saves only while nothing is saved. With a gamma of 1.3, the first deactivation stores 1.3
    // and sets 1.0; without this test a second one would store 1.0 and the player's value would be
    // lost.
    if (viewport && g_App.fSavedGamma == kNoSavedGamma) {
      g_App.fSavedGamma = viewport->GetGamma();
      if (viewport->AppliesGamma()) viewport->SetGamma(1.0f);
    }
    return;
  }
  if (params.m_bFullScreen) {
    os::Rect client;
    if (os::GetClientRect(window, &client)) os::ClipCursor(&client);
    os::ShowCursor(false);
  }
  g_App.bActive = 1;
  NoteApplicationActive(true);
  if (loop && !loop->m_bActive) loop->SetActive(1);
  if (input) input->EnablePads(true);
  if (viewport && viewport->AppliesGamma()) {
    if (g_App.fSavedGamma != kNoSavedGamma) viewport->SetGamma(g_App.fSavedGamma);
    // Back to the marker value, so that the next deactivation saves afresh.
    g_App.fSavedGamma = kNoSavedGamma;
  }
}

os::LRESULT MainWndProc(os::WindowHandle window, std::uint32_t message, os::WPARAM wparam, os::LPARAM lparam) {
  // The window exists before StartEngine has run, so messages can arrive while the input, the loop
  // or the graphics are still missing; hence the null tests in the cases below.
  CKInput* input = g_pYellowPages ? g_pYellowPages->m_pInput : nullptr;
  switch (message) {
    case os::WM_SIZE: {
      if (g_App.pGameLoop && g_pYellowPages && g_pYellowPages->m_pAppParams) {
        // The width is in the low word and the height in the high word: 0x02580320 is 800 by 600.
        // A zero in either, as when the window is minimized, counts as deactivation and leaves the
        // stored size alone.
        const int width = os::LoWord(lparam);
        const int height = os::HiWord(lparam);
        if (width != 0 && height != 0) {
          g_AppParams.m_i32Width = width;
          g_AppParams.m_i32Height = height;
          if (g_pYellowPages->m_pGraphic) g_pYellowPages->m_pGraphic->CheckViewportSize();
          OnActivateApp(window, false);
        } else {
          OnActivateApp(window, true);
        }
      }
      os::SetWindowText(window, g_AppParams.m_szWindowTitle);
      return 0;
    }
    case os::WM_CLOSE:
      // Only asks for a stop and keeps the message from the default handling, which would destroy
      // the window at once. The window goes later, in DestroyMainWindow, after the main loop has
      // ended.
      if (CKObject* game = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr)
        static_cast<CKGameManager*>(game)->RequestQuit();
      else if (g_App.pGameLoop)
        g_App.pGameLoop->RequestQuit();
      return 0;
    case os::WM_ACTIVATEAPP:
      OnActivateApp(window, wparam == 0);
      return 0;
    case os::WM_DISPLAYCHANGE:
      if (g_AppParams.m_bFullScreen && g_App.bActive) {
        os::Rect client;
        if (os::GetClientRect(window, &client)) os::ClipCursor(&client);
      }
      return os::DefWindowProc(window, message, wparam, lparam);
    case os::WM_KEYDOWN:
      if (wparam == os::VK_LWIN || wparam == os::VK_RWIN) {
        os::InjectKey(os::VK_SHIFT, false);
        os::InjectKey(os::VK_SHIFT, true);
      }
      if (input) input->OnKeyMessage(static_cast<std::uint32_t>(wparam), lparam, true);
      return os::DefWindowProc(window, message, wparam, lparam);
    case os::WM_KEYUP:
    case os::WM_SYSKEYUP:
      // Returning 0 withholds the system keys from the default handling, which in Win32 opens the
      // window menu for Alt or F10 and closes the window for Alt+F4.
      if (input) input->OnKeyMessage(static_cast<std::uint32_t>(wparam), lparam, false);
      return 0;
    case os::WM_SYSKEYDOWN:
      if (input) input->OnKeyMessage(static_cast<std::uint32_t>(wparam), lparam, true);
      return 0;
    case os::WM_SYSCOMMAND:
      // Swallowing this request keeps the screen saver from starting during play.
      if (wparam == os::SC_SCREENSAVE) return 0;
      return os::DefWindowProc(window, message, wparam, lparam);
    case os::WM_MOUSEMOVE:
    case os::WM_LBUTTONDOWN:
    case os::WM_LBUTTONUP:
    case os::WM_RBUTTONDOWN:
    case os::WM_RBUTTONUP:
    case os::WM_MOUSEWHEEL:
    case os::WM_SIZING:
      return 0;
    default:
      return os::DefWindowProc(window, message, wparam, lparam);
  }
}

// ---- engine start and stop --------------------------------------------------------------

namespace {
// Serves both the callback set in StartEngine and the main loop in WinMain; without a game loop
// the answer is false.
bool LoopQuitRequested() { return g_App.pGameLoop && g_App.pGameLoop->IsStopping(); }
}  // namespace

std::int32_t StartEngine() {
  // Answers 1 on success and 0 on failure, or passes on any other code from the loop's Init, which
  // WinMain may turn into a message. An early return undoes nothing, so StopEngine has to be
  // called after a failed start as well.
  SetupSizePools();
  auto* loop = static_cast<CKGameLoop*>(CreateObjectByType(CKGameLoop::kTypeId));
  if (!loop) return 0;
  // Published before Init runs, so that window messages and the quit check can already find the
  // loop during it.
  g_App.pGameLoop = loop;
  if (g_pYellowPages) g_pYellowPages->m_pGameLoop = loop;
  InitThreadSupport();
  SetQuitRequestedFunction(&LoopQuitRequested);

  const std::int32_t result = loop->Init(&g_AppParams);
  if (result != 1) return result;

  char name[16];
  std::snprintf(name, sizeof name, "%s%s", "GAME", ".KWN");
  // The answer is dropped on purpose of the cast: a missing GAME.KWN does not end the start at
  // this point, and the result of LoadGame below decides.
  if (g_App.pFileManager) (void)g_App.pFileManager->FileExists(name, 1, 1);

  if (g_App.pCoreManager) g_App.pCoreManager->InitTable();

  if (auto* loc = static_cast<CLocManager*>(CreateObjectByType(CLocManager::kTypeId))) {
    if (g_pYellowPages) g_pYellowPages->m_pLocManager = loc;
  }

  CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  if (!loader || loader->LoadGame() != 1) return 0;

  // Set only once the game has loaded, so a failed start does not raise it here.
  g_App.bEngineStarted = 1;
  if (loop->m_pGameManager) loop->m_pGameManager->Start();
  loop->SetActive(1);
  return 1;
}

// Without a loop the answer is false, which ends the main loop in WinMain.
bool RunFrame() { return g_App.pGameLoop ? g_App.pGameLoop->Frame() : false; }

void StopEngine() {
  // Also runs after a failed start, so each object is tested before use. The level is unloaded
  // first, while the game loop and the managers still exist.
  CKYellowPages* pages = g_pYellowPages;
  if (pages && pages->m_pLoadingManager) {
    pages->m_pLoadingManager->UnloadLevel();
    pages->m_pLoadingManager->ReleaseGameTable();
  }
  if (CKGameLoop* loop = g_App.pGameLoop) {
    loop->Shutdown();
    DestroyObject(loop);
    g_App.pGameLoop = nullptr;
    if (pages) pages->m_pGameLoop = nullptr;
  }
  SetQuitRequestedFunction(nullptr);
  if (pages && pages->m_pLocManager) {
    pages->m_pLocManager->ReleaseData();
    DestroyObject(pages->m_pLocManager);
    pages->m_pLocManager = nullptr;
  }
  // The table must be released before ShutdownEngineCore deletes the core manager. The size pools
  // likewise wait until the loop and the localization manager are destroyed.
  if (g_App.pCoreManager) g_App.pCoreManager->ReleaseTable();
  ReleaseSizePools();
  ShutdownThreadSupport();
  ShutdownEngineCore();
}

bool RelaunchMediaCenter() {
  // Only where a media-center shell exists (never on this platform: the check answers false).
  if (!os::IsMediaCenterAvailable()) return false;
  return os::StartProcess("ehshell", "");
}

// ---- entry point ------------------------------------------------------------------------------

int WinMain(void* instance, void* previousInstance, const char* commandLine, int showCommand) {
  (void)previousInstance;
  // The exit code is 1 for a refused command line or a failed window, and 0 for the other endings,
  // including a missing sound card, a copy already running or an engine that did not start.
  os::InitPlatform();
  CKAppParams& params = g_AppParams;
  params.m_hInstance = instance;
  params.m_u32Reserved1 = 0;
  if (!ParseCmdLine(commandLine)) return 1;

  // Full screen only when asked for ("-FullScreen" or PLAYCORE_FULLSCREEN=1):
  // else an 800 x 600 window with its caption that leaves the mouse alone.
  const bool fullScreen = params.m_bFullScreen != 0 || os::FullScreenByEnvironment();
  os::RequestFullScreen(fullScreen);
  // Replaces whatever size ParseCmdLine stored. Full screen then takes the desktop's size, or
  // stays at 800 x 600 if that cannot be read.
  params.m_i32Width = 800;
  params.m_i32Height = 600;
  params.m_u32Reserved0 = 0;
  params.m_bFullScreen = fullScreen ? 1 : 0;
  if (params.m_bFullScreen) {
    os::DisplayMode mode;
    if (os::GetDesktopDisplayMode(&mode)) {
      params.m_i32Width = mode.width;
      params.m_i32Height = mode.height;
    }
  }

  if (!CheckDirectXVersion(nullptr, 0)) {
    os::MessageBox("This game requires DirectX 9.0c or better.", "DirectX Version :", os::MB_OK);
    return 0;
  }
  if (!CheckSoundCard()) {
    os::MessageBox(
        "No sound card decteted.\n\nPlease check if sound card is installed on your PC or if drivers are installed.",
        "Sound card required :", os::MB_OK);
    return 0;
  }
  // Checked and taken in one step, so that two copies started together cannot both play.
  if (os::ClaimSingleInstance(params.m_szClassName, params.m_szWindowTitle) == os::InstanceClaim::Taken) {
    char text[1000];
    if (os::LoadString(g_BuildInfo.alreadyRunningTextId, text, sizeof text) <= 0)
      std::snprintf(text, sizeof text, "%s is already running.\n", params.m_szWindowTitle);
    os::MessageBox(text, params.m_szWindowTitle, os::MB_OK);
    return 0;
  }

  // The core objects come before the window because its message handler looks them up; the engine
  // comes after it because the loop's Init is given the parameters that now hold the window
  // handle.
  InitEngineOnce();
  if (CreateMainWindow(&params, showCommand) != 1) return 1;

  const std::int32_t started = StartEngine();
  if (started == 1) {
    bool keepGoing = true;
    while (keepGoing) {
      os::Msg msg;
      bool got;
      // Inactive, the loop waits for messages and runs no frame; a game that is stopping (its
      // window closed while unfocused) runs its frames on, so that it stops.
      if (g_App.bActive || LoopQuitRequested()) {
        got = os::PeekMessage(&msg, true);
      } else {
        got = true;
        // A false answer is turned into WM_QUIT, so that both ways of fetching a message leave the
        // loop at the same test.
        if (!os::GetMessage(&msg)) msg.message = os::WM_QUIT;
      }
      // A frame runs only when no message is waiting, so the queue is emptied before the game
      // moves on.
      if (got) {
        if (msg.message == os::WM_QUIT) break;
        os::TranslateMessage(msg);
        os::DispatchMessage(msg);
      } else {
        keepGoing = RunFrame();
      }
    }
  } else if (started == 0) {
    PC_LOG(Error, "shell", "engine start failed; shutting down");
  }

  DestroyMainWindow(&params);
  StopEngine();
  // Given up only after the engine has stopped, so that a new copy cannot start while this one is
  // still shutting down.
  os::ReleaseSingleInstance(params.m_szClassName, params.m_szWindowTitle);
  os::RequestFullScreen(false);

  // Shown after the window and engine are gone. Codes other than 0, 1 and this one end the program
  // without a log line or message from here.
  if (started == 0x10001) {
    char text[500];
    char caption[50];
    if (os::LoadString(g_BuildInfo.d3dFailureTextId, text, sizeof text) <= 0)
      CopyText(text, sizeof text,
               "Direct 3D initialization failed.\nPossible causes:\nOld or corrupted graphics driver\nDirect3D "
               "improperly installed\nHardware acceleration disabled\nStarting the application with the "
               "workstation locked.");
    if (os::LoadString(g_BuildInfo.d3dFailureCaptionId, caption, sizeof caption) <= 0)
      CopyText(caption, sizeof caption, "Initialization failed");
    os::MessageBox(text, caption, os::MB_OK | os::MB_ICONERROR);
  }
  if (params.m_bRelaunchMce) RelaunchMediaCenter();
  os::ShutdownPlatform();
  return 0;
}
