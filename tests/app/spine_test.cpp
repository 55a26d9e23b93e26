// The engine spine: start-up, frames of three manager phases, focus, quit and shutdown.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "audio/sound_manager.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/objects/game_loop.h"
#include "core/objects/manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/request_queue.h"
#include "game/flow/zq_game_manager.h"
#include "input_logic/input.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "render/graphic.h"
#include "gfx/core/engine.h"
#include "render/renderer.h"
#include "render/viewport.h"
#include "tests/support/kwn_writer.h"
#include "core/world/level.h"
#include "core/objects/core_manager.h"
#include <algorithm>

namespace {

// The steps of the tracing managers in call order, written as "phase:manager", or "R" and the mode
// for Reset. All of them share this one list, so the order between managers can be checked; a test
// clears it before the part it looks at.
std::vector<std::string> g_trace;
// Counted down by the graphics manager's Update, which posts WM_CLOSE when it gets to 0. A start
// value of 0 posts nothing, so a test whose WinMain plays frames sets it first to make the run
// end.
int g_closeAfterFrames = 0;
bool g_failGraphicInit = false;  // the graphics device cannot be opened

void Trace(const std::string& step) { g_trace.push_back(step); }

// Managers registered over the stand-ins' class ids so the loop creates these instead.
class TracingGraphic : public CKGraphic {
  // The family and the id, here 2, are the key under which the directory finds the graphics
  // manager; DirectoryQueryRoutesByFamily asks for the same numbers.
  K_CLASS(TracingGraphic, CKGraphic, kFamilyManager, 2)
 public:
  std::int32_t Init(CKAppParams* p) override {
    // Traced before the failure is decided, so a refused start still leaves "init:graphic". The
    // failure returns 0 without entering the base class, so no part of the real graphics start has
    // run.
    Trace("init:graphic");
    return g_failGraphicInit ? 0 : CKGraphic::Init(p);
  }
  void Shutdown() override { Trace("shutdown:graphic"); CKGraphic::Shutdown(); }
  void PreUpdate(CKClock*) override { Trace("pre:graphic"); }
  void PostUpdate(CKClock*) override { Trace("post:graphic"); }
  void OnReset() override { Trace("reset:graphic"); }
  // Records the mode and reports success without the base class's work, so the order of a reset
  // can be checked on its own. Mode 1 gives "R1:graphic".
  std::int32_t Reset(std::uint32_t mode) override { Trace("R" + std::to_string(mode) + ":graphic"); return 1; }
  void Update(CKClock* frame) override {
    Trace("update:graphic");
    CKGraphic::Update(frame);
    // The test for > 0 comes first, so a counter at 0 stays there. With 3, the updates leave 2, 1
    // and 0, and the third one posts. The message is posted to the queue instead of being handled
    // here, so the current frame still runs its post phase.
    if (g_closeAfterFrames > 0 && --g_closeAfterFrames == 0)
      os::PostMessage(g_AppParams.m_hWnd, os::WM_CLOSE, 0, 0);
  }
};

class TracingInput : public CKInput {
  K_CLASS(TracingInput, CKInput, kFamilyManager, 4)
 public:
  std::int32_t Init(CKAppParams* p) override { Trace("init:input"); return CKInput::Init(p); }
  void Shutdown() override { Trace("shutdown:input"); CKInput::Shutdown(); }
  void PreUpdate(CKClock*) override { Trace("pre:input"); }
  std::int32_t Reset(std::uint32_t mode) override { Trace("R" + std::to_string(mode) + ":input"); return 1; }
};

class TracingSound : public CKSoundManager {
  K_CLASS(TracingSound, CKSoundManager, kFamilyManager, 3)
 public:
  std::int32_t Init(CKAppParams* p) override { Trace("init:sound"); return CKSoundManager::Init(p); }
  void Shutdown() override { Trace("shutdown:sound"); CKSoundManager::Shutdown(); }
  void PreUpdate(CKClock*) override { Trace("pre:sound"); }
  // Only traced: unlike the services' Update, it does not go on to the base class.
  void Update(CKClock*) override { Trace("update:sound"); }
  void PostUpdate(CKClock*) override { Trace("post:sound"); }
  std::int32_t Reset(std::uint32_t mode) override { Trace("R" + std::to_string(mode) + ":sound"); return 1; }
};

class TracingServices : public CKServiceManager {
  K_CLASS(TracingServices, CKServiceManager, kFamilyManager, 1)
 public:
  std::int32_t Init(CKAppParams* p) override { Trace("init:services"); return CKServiceManager::Init(p); }
  void Shutdown() override { Trace("shutdown:services"); CKServiceManager::Shutdown(); }
  void Update(CKClock* f) override { Trace("update:services"); CKServiceManager::Update(f); }
  std::int32_t Reset(std::uint32_t mode) override { Trace("R" + std::to_string(mode) + ":services"); return 1; }
};

class TracingGame : public CKZqGameManager {
  K_CLASS(TracingGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  // Update and EndPlay go on to the real game manager, while Start, Shutdown and Reset are only
  // recorded.
  void Update(CKClock* f) override { Trace("update:game"); CKZqGameManager::Update(f); }
  void Start() override { Trace("start:game"); }
  void Shutdown() override { Trace("shutdown:game"); }
  void EndPlay() override { Trace("end:game"); CKZqGameManager::EndPlay(); }
  std::int32_t Reset(std::uint32_t mode) override { Trace("R" + std::to_string(mode) + ":game"); return 1; }
};

// Gives each test fresh globals, a data folder of its own and a registry holding the tracing
// managers. The tests then call WinMain as the program's entry, or, through Focus, drive a started
// engine step by step.
struct Spine : ::testing::Test {
  std::filesystem::path m_Data;
  std::string m_PathOption;

  void SetUp() override {
    g_trace.clear();
    g_closeAfterFrames = 0;
    g_failGraphicInit = false;
    // Both globals outlive a run, so the options, window size and focus state of the test before
    // would otherwise carry over.
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    m_Data = playcore_test::UniqueTempFolder("playcore_spine");
    // A game file of no objects that names the game manager's class.
    ASSERT_TRUE(kwn::WriteFile((m_Data / "GAME.KWN").string(), kwn::GameFile().Build()));
    // The folder is quoted and ends in a slash, as in -Path "/tmp/x/", so a path with spaces stays
    // one option.
    m_PathOption = "-Path \"" + m_Data.string() + "/\"";
    // The single-instance lock lives in the runtime folder: one per test, so that test
    // processes running side by side do not see each other's windows.
    setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
    RegisterTracingClasses();
  }
  // The engine's classes with the tracing managers over the stand-ins (a run shuts the registry down).
  static void RegisterTracingClasses() {
    // The engine's own classes go in first: the tracing classes use the same ids and have to be
    // registered after them to take their place.
    RegisterAllClasses();
    RegisterClass<TracingGraphic>(1, "TracingGraphic");
    RegisterClass<TracingInput>(1, "TracingInput");
    RegisterClass<TracingSound>(1, "TracingSound");
    RegisterClass<TracingServices>(1, "TracingServices");
    RegisterClass<TracingGame>(1, "TracingGame");
  }
  void TearDown() override {
    // A WinMain run has already shut the core down and left no registry. The check keeps the
    // shutdown for tests that end with the registry still up.
    if (GetClassRegistry()) ShutdownEngineCore();
    std::filesystem::remove_all(m_Data);
  }

  // Picks the steps that begin with the prefix and keeps their order. rfind with position 0 can
  // match only at the start, and case counts: "R" finds "R0:graphic" but not "reset:graphic".
  static std::vector<std::string> StepsWithPrefix(const std::string& prefix) {
    std::vector<std::string> steps;
    for (const std::string& s : g_trace)
      if (s.rfind(prefix, 0) == 0) steps.push_back(s);
    return steps;
  }
};

TEST_F(Spine, RunsFramesInThreePhasesAndStopsAtTheFrameAfterClose) {
  g_closeAfterFrames = 3;
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);

  // The graphics come first, which is why a failed graphics start leaves just one init step in the
  // tests below.
  const std::vector<std::string> inits = StepsWithPrefix("init:");
  EXPECT_EQ(inits, (std::vector<std::string>{"init:graphic", "init:input", "init:sound", "init:services"}));
  // The shutdown order is not the start order reversed: input starts second but is shut down last,
  // after the graphics.
  const std::vector<std::string> shutdowns = StepsWithPrefix("shutdown:");
  EXPECT_EQ(shutdowns, (std::vector<std::string>{"shutdown:game", "shutdown:services", "shutdown:sound",
                                                 "shutdown:graphic", "shutdown:input"}));

  // One frame: the game manager, then pre (graphic, input, sound), update (services, sound,
  // graphic), post (sound, graphic).
  const std::vector<std::string> frame = {"update:game",     "pre:graphic",  "pre:input",
                                          "pre:sound",       "update:services", "update:sound",
                                          "update:graphic",  "post:sound",   "post:graphic"};
  // The first game update marks the start of frame 1 and skips the start-up steps. Three frames of
  // nine steps follow from there, so the slice of nine taken below stays inside the trace.
  auto first = std::find(g_trace.begin(), g_trace.end(), "update:game");
  ASSERT_NE(first, g_trace.end());
  EXPECT_EQ(std::vector<std::string>(first, first + static_cast<long>(frame.size())), frame);

  // WM_CLOSE arrives during frame 3; the next frame ends the game and runs no phase.
  EXPECT_EQ(StepsWithPrefix("update:game").size(), 3u);
  // Searching from the end of the game onwards shows that no manager update comes after it,
  // whatever the frames before did.
  const auto end = std::find(g_trace.begin(), g_trace.end(), "end:game");
  ASSERT_NE(end, g_trace.end());
  EXPECT_EQ(std::count(end, g_trace.end(), "update:services"), 0);
  EXPECT_EQ(GetClassRegistry(), nullptr) << "the engine core is shut down";
}

TEST_F(Spine, MissingGameFileEndsStartUpCleanly) {
  std::filesystem::remove(m_Data / "GAME.KWN");
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
  EXPECT_TRUE(StepsWithPrefix("update:").empty());
  // Four and not five as after a full run: the game file names the game manager's class, so
  // without the file no game manager is made and only graphics, input, sound and services are
  // there to shut down.
  EXPECT_EQ(StepsWithPrefix("shutdown:").size(), 4u) << "every manager made is shut down";
}

// A start that fails for want of a graphics device tells the player why in a
// message box; any other failed start ends quietly. Neither plays a frame.
TEST_F(Spine, OnlyAFailedGraphicsStartShowsTheInitialisationMessage) {
  // Each case breaks one thing and says whether the message box is expected. WinMain returns 0 in
  // both, so the exit code does not tell them apart; the text on stderr does.
  const struct {
    const char* name;
    bool failGraphic;
    bool removeGameFile;
    bool box;
  } cases[] = {
      {"graphics device", true, false, true},
      {"missing game file", false, true, false},
  };
  for (const auto& c : cases) {
    g_trace.clear();
    g_AppParams = CKAppParams();
    g_failGraphicInit = c.failGraphic;
    // The file is not written again, so the case that removes it has to stay last in the table.
    if (c.removeGameFile) std::filesystem::remove(m_Data / "GAME.KWN");
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0) << c.name;
    const std::string err = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(err.find("Direct 3D initialization failed") != std::string::npos, c.box) << c.name << ": " << err;
    EXPECT_TRUE(StepsWithPrefix("update:").empty()) << c.name;
    // Both cases get as far as the graphics: the failing Init traces itself before it returns 0,
    // and the game file is missed only after the graphics manager's Init was called. That also
    // means the list is not empty when front() is read.
    EXPECT_EQ(StepsWithPrefix("init:").front(), "init:graphic") << c.name;
    if (c.failGraphic) {
      EXPECT_EQ(StepsWithPrefix("init:").size(), 1u) << "nothing starts after the graphics";
    }
    EXPECT_EQ(GetClassRegistry(), nullptr) << c.name << ": the engine core is shut down";
    // The run took the registry down with it, so the tracing classes are registered again for the
    // next case.
    if (!GetClassRegistry()) RegisterTracingClasses();
  }
}

// Each step of the graphics start failing in turn: its reason is logged, no
// frame is played, every manager made is shut down and the graphics engine is
// back where it was before the start (the check build's leak check sees the rest).
// The device's failures show the initialisation message; a failed renderer
// ends the start as any later failure does.
TEST_F(Spine, EachFailingGraphicsStartStepIsLoggedAndUnwound) {
  // The start step made to fail, the log line it must leave, and whether the initialisation
  // message follows. kRenderer is the one step here without the message.
  const struct {
    GraphicStartStep step;
    const char* reason;
    bool box;
  } cases[] = {
      {GraphicStartStep::kEngine, "graphics start failed: the graphics engine could not be set up", true},
      {GraphicStartStep::kPlugins, "graphics start failed: a plugin could not be attached", true},
      {GraphicStartStep::kOpen, "graphics start failed: the graphics device did not open on the window", true},
      {GraphicStartStep::kVideoMode, "graphics start failed: the video mode was refused", true},
      {GraphicStartStep::kStart, "graphics start failed: the graphics device could not be started", true},
      {GraphicStartStep::kRenderer, "graphics start failed: the renderer could not be made", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.reason);
    g_trace.clear();
    g_AppParams = CKAppParams();
    // Makes the real graphics start fail at this step. g_failGraphicInit stays false, so unlike
    // the test above the base class's Init runs and has to undo what it had set up before the
    // step.
    FailGraphicStartStepForTest(c.step);
    ::testing::internal::CaptureStderr();
    EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
    const std::string err = ::testing::internal::GetCapturedStderr();
    // The request is global, so it is withdrawn as soon as the run is over; otherwise it would
    // reach the start after the loop, which has to succeed.
    FailGraphicStartStepForTest(GraphicStartStep::kNone);
    EXPECT_NE(err.find(c.reason), std::string::npos) << err;
    // The first and the last occurrence are at the same position only when there is just one. Both
    // searches would also agree on npos with no line at all, which the check before this one rules
    // out.
    EXPECT_EQ(err.find("graphics start failed"), err.rfind("graphics start failed")) << "logged once: " << err;
    EXPECT_EQ(err.find("Direct 3D initialization failed") != std::string::npos, c.box) << err;
    EXPECT_TRUE(StepsWithPrefix("update:").empty());
    EXPECT_EQ(StepsWithPrefix("init:"), std::vector<std::string>{"init:graphic"}) << "nothing starts after it";
    // The graphics manager is shut down exactly once although its own Init failed, so its Shutdown
    // has to cope with a start that stopped at any of these steps.
    EXPECT_EQ(StepsWithPrefix("shutdown:graphic").size(), 1u);
    EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone);
    EXPECT_EQ(GetClassRegistry(), nullptr) << "the engine core is shut down";
    if (!GetClassRegistry()) RegisterTracingClasses();
  }
  // A start after all of them runs.
  g_trace.clear();
  g_AppParams = CKAppParams();
  // Needed only here: the failing cases play no frame, while this run would have nothing to end it
  // without a WM_CLOSE.
  g_closeAfterFrames = 1;
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
  EXPECT_EQ(StepsWithPrefix("update:game").size(), 1u);
}

// The option switches full screen on, but its size is not used: 640x480 is asked for, the desktop
// is 1280x720, and the run ends with 1280 by 720.
TEST_F(Spine, FullScreenTakesTheDesktopModeWhateverTheOptionSays) {
  const os::DisplayMode desktop{1280, 720, 32, 60};
  // A fixed desktop mode makes the expected size independent of the screen the test runs on. It is
  // process-wide, so the test takes it back with nullptr at its end.
  os::SetDesktopDisplayModeForTest(&desktop);
  g_closeAfterFrames = 1;
  const std::string line = m_PathOption + " -FullScreen \"640x480\"";
  EXPECT_EQ(WinMain(nullptr, nullptr, line.c_str(), 1), 0);
  EXPECT_EQ(g_AppParams.m_bFullScreen, 1);
  EXPECT_EQ(g_AppParams.m_i32Width, 1280);
  EXPECT_EQ(g_AppParams.m_i32Height, 720);
  os::SetDesktopDisplayModeForTest(nullptr);
}

TEST_F(Spine, WithoutAFullScreenSwitchTheGameIsAnOrdinaryWindow) {
  // The desktop differs from the window's 800x600, so a run that took the desktop size by mistake
  // would show in the width and height.
  const os::DisplayMode desktop{1280, 720, 32, 60};
  os::SetDesktopDisplayModeForTest(&desktop);
  g_closeAfterFrames = 1;
  while (!os::IsCursorShown()) os::ShowCursor(true);  // as a fresh process has it
  // Lifts any clip left by an earlier test, so that the cursor checks after the run speak only of
  // this run.
  os::ClipCursor(nullptr);
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
  EXPECT_EQ(g_AppParams.m_bFullScreen, 0);
  EXPECT_EQ(g_AppParams.m_i32Width, 800);
  EXPECT_EQ(g_AppParams.m_i32Height, 600);
  EXPECT_TRUE(os::IsCursorShown());
  EXPECT_FALSE(os::IsCursorClipped()) << "the mouse is left alone";

  // PLAYCORE_FULLSCREEN=1 is the other switch to the whole screen.
  setenv("PLAYCORE_FULLSCREEN", "1", 1);
  g_AppParams = CKAppParams();
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
  // The variable belongs to the whole process and would turn later runs in it to full screen.
  unsetenv("PLAYCORE_FULLSCREEN");
  EXPECT_EQ(g_AppParams.m_bFullScreen, 1);
  EXPECT_EQ(g_AppParams.m_i32Width, 1280);
  EXPECT_FALSE(os::FullScreenAllowed()) << "the request ends with the run";
  os::SetDesktopDisplayModeForTest(nullptr);
}

TEST_F(Spine, SecondCopyIsRefusedWithTheAlreadyRunningText) {
  ParseCmdLine("");
  ASSERT_TRUE(os::RegisterWindowClass("OtherCopy", &os::DefWindowProc));
  // This window stands for the first copy: it has the class name and title WinMain's own window
  // would have. Creating it fails while the class is not registered; the branch below then
  // registers the class and tries again.
  os::WindowHandle first = os::CreateWindow(g_AppParams.m_szClassName, g_AppParams.m_szWindowTitle, 0, 0, 0, 8, 8);
  if (!first) {
    // The class is registered under the program's own name by the first copy.
    ASSERT_TRUE(os::RegisterWindowClass(g_AppParams.m_szClassName, &os::DefWindowProc));
    first = os::CreateWindow(g_AppParams.m_szClassName, g_AppParams.m_szWindowTitle, 0, 0, 0, 8, 8);
  }
  // The rest depends on this window. Without it the run would find no other copy and start the
  // engine, and no WM_CLOSE is planned here to end it.
  ASSERT_NE(first, nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
  const std::string output = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(output.find("Velmora Demo is already running."), std::string::npos) << output;
  EXPECT_TRUE(StepsWithPrefix("init:").empty()) << "no engine starts";
  os::DestroyWindow(first);
  os::UnregisterWindowClass(g_AppParams.m_szClassName);
  os::UnregisterWindowClass("OtherCopy");
  // Drain what the first window left in the queue.
  os::Msg msg;
  // Passing true takes each message off the queue, so the loop ends when the queue is empty and
  // the next test does not receive messages meant for a destroyed window.
  while (os::PeekMessage(&msg, true)) {
  }
}

// Focus handling, driven through the window procedure on a started engine.
struct Focus : Spine {
  // Brings the engine up without WinMain's loop: platform, command line, window, engine. The tests
  // can then send messages straight to MainWndProc and play single frames with RunFrame, looking
  // at the state in between.
  void SetUp() override {
    Spine::SetUp();
    os::InitPlatform();
    ParseCmdLine(m_PathOption.c_str());
    // Set after the command line is parsed, so that the parse cannot replace it, and before the
    // window is made from these parameters.
    g_AppParams.m_i32Width = 800;
    g_AppParams.m_i32Height = 600;
    // The window has to exist before StartEngine, because the graphics device opens on it. An
    // ASSERT stops the set-up here instead of starting an engine without a window.
    ASSERT_EQ(CreateMainWindow(&g_AppParams, 1), 1);
    ASSERT_EQ(StartEngine(), 1);
    // The clock is made stopped; a started game (OnStart) restarts it running.
    g_App.pGameLoop->m_pGameClock->Restart();
    // Every test begins with the program active, so the first focus loss is a real change of
    // state.
    MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, 1, 0);
  }
  // Window and engine go first and the messages they leave are drained; only then does the base
  // fixture shut down a registry that is still there and delete the data folder.
  void TearDown() override {
    DestroyMainWindow(&g_AppParams);
    StopEngine();
    os::Msg msg;
    while (os::PeekMessage(&msg, true)) {
    }
    Spine::TearDown();
  }
  // Looked up through the game loop at each call, so it is usable only between StartEngine and
  // StopEngine.
  static CKClock* Clock() { return g_App.pGameLoop->m_pGameClock->GetClock(); }
};

TEST_F(Focus, LosingFocusPausesAndRegainingResumes) {
  CKSoundManager* sound = g_pYellowPages->m_pSoundManager;
  // Two different volumes, 0.5 on the manager and 0.75 on the output, show which of them the focus
  // loss mutes and that the output gets its own value back, not full volume.
  sound->SetMasterVolume(0.5f);
  sound->GetOutput()->SetVolume(0.75f);
  // A wparam of 0 means that the program is losing activation, 1 that it is gaining it.
  MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, 0, 0);
  EXPECT_EQ(g_App.bActive, 0);
  EXPECT_EQ(g_App.pGameLoop->m_bActive, 0);
  EXPECT_EQ(Clock()->GetMode(), kClockPaused);
  EXPECT_FLOAT_EQ(sound->GetOutput()->GetVolume(), 0.0f) << "the output silences music and speech too";
  EXPECT_FLOAT_EQ(sound->GetMasterVolume(), 0.5f);
  EXPECT_FALSE(g_pYellowPages->m_pInput->ArePadsEnabled());

  MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(g_App.bActive, 1);
  EXPECT_EQ(Clock()->GetMode(), kClockRunning);
  EXPECT_FLOAT_EQ(sound->GetOutput()->GetVolume(), 0.75f);
  EXPECT_TRUE(g_pYellowPages->m_pInput->ArePadsEnabled());
}

TEST_F(Focus, AGamePauseSurvivesAFocusRoundTrip) {
  // Paused before the focus goes, so the loss finds the clock already paused. In the test above
  // the loss itself pauses the clock, and there regaining the focus sets it running again.
  g_App.pGameLoop->Pause();
  MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, 0, 0);
  MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, 1, 0);
  EXPECT_EQ(Clock()->GetMode(), kClockPaused) << "the focus did not pause the game, so it does not resume it";
}

TEST_F(Focus, MinimisingActsAsFocusLossAndRestoringAsGain) {
  // A minimised window reports a size of 0 by 0. The restoring message carries the new client
  // size, which must end up in the parameters: 800x600 becomes 1024x768.
  MainWndProc(g_AppParams.m_hWnd, os::WM_SIZE, os::SIZE_MINIMIZED, os::MakeSizeLParam(0, 0));
  EXPECT_EQ(g_App.bActive, 0);
  EXPECT_EQ(Clock()->GetMode(), kClockPaused);
  MainWndProc(g_AppParams.m_hWnd, os::WM_SIZE, os::SIZE_RESTORED, os::MakeSizeLParam(1024, 768));
  EXPECT_EQ(g_App.bActive, 1);
  EXPECT_EQ(Clock()->GetMode(), kClockRunning);
  EXPECT_EQ(g_AppParams.m_i32Width, 1024);
  EXPECT_EQ(g_AppParams.m_i32Height, 768);
}

TEST_F(Focus, CloseRequestsQuitWithoutDestroyingTheWindow) {
  MainWndProc(g_AppParams.m_hWnd, os::WM_CLOSE, 0, 0);
  EXPECT_TRUE(g_App.pGameLoop->IsStopping());
  // A stopping loop makes RunFrame return false, which is the signal to leave the frame loop. The
  // window is destroyed later by the clean-up, so that the managers can still shut down with it in
  // place.
  EXPECT_FALSE(RunFrame());
  os::Rect rect;
  EXPECT_TRUE(os::GetClientRect(g_AppParams.m_hWnd, &rect)) << "the window still exists";
}

TEST_F(Focus, ResetRequestedByStartRunsOnceAtTheNextFrame) {
  // Drops the start-up steps, so that the resets counted below come from OnStart alone.
  g_trace.clear();
  g_App.pGameLoop->OnStart();
  EXPECT_EQ(g_App.pGameLoop->m_bResetPending, 1);
  EXPECT_TRUE(StepsWithPrefix("reset:").empty()) << "the reset waits for the next frame";
  EXPECT_TRUE(RunFrame());
  // The second frame shows that the request was used up: a pending flag left set would reset again
  // and give two steps.
  EXPECT_TRUE(RunFrame());
  EXPECT_EQ(StepsWithPrefix("reset:").size(), 1u);
  // Only the graphics manager traces OnReset, so one reset leaves one step. If the update were
  // missing, find would return the end, which is not before the reset, and the comparison would
  // fail.
  const auto update = std::find(g_trace.begin(), g_trace.end(), "update:game");
  const auto reset = std::find(g_trace.begin(), g_trace.end(), "reset:graphic");
  EXPECT_LT(update, reset) << "after the game manager's update";
  EXPECT_EQ(g_App.pGameLoop->m_bResetPending, 0);
}

TEST_F(Focus, GraphicsManagerRunsTheGraphicsEngine) {
  // The start in the fixture is enough to get here, with no frame played. The next test checks the
  // other end: no engine is left once WinMain has returned.
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateStarted);
}

TEST_F(Spine, GraphicsEngineStopsWithTheProgram) {
  g_closeAfterFrames = 1;
  EXPECT_EQ(WinMain(nullptr, nullptr, m_PathOption.c_str(), 1), 0);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone);
}

// A query names a family and a class id, and the directory answers with the singleton it holds for
// that pair. The manager ids 1, 2 and 4 and the logic id 335 are those the tracing classes are
// declared with.
TEST_F(Focus, DirectoryQueryRoutesByFamily) {
  CKYellowPages* pages = g_pYellowPages;
  CKBase* out = nullptr;
  EXPECT_TRUE(pages->Query(kFamilyManager, 1, 0, &out));
  EXPECT_EQ(out, pages->m_pServiceManager);
  EXPECT_TRUE(pages->Query(kFamilyManager, 2, 0, &out));
  EXPECT_EQ(out, pages->m_pGraphic);
  EXPECT_TRUE(pages->Query(kFamilyManager, 4, 0, &out));
  EXPECT_EQ(out, static_cast<CKBase*>(pages->m_pInput));
  EXPECT_TRUE(pages->Query(kFamilyLogic, 9, 0, &out));
  EXPECT_EQ(out, static_cast<CKBase*>(pages->m_pCoreManager));
  EXPECT_TRUE(pages->Query(kFamilyLogic, 335, 0, &out));
  EXPECT_EQ(out, pages->m_pGameManager);
  EXPECT_TRUE(pages->Query(kFamilyLogic, 5, 0, &out));
  EXPECT_EQ(out, static_cast<CKBase*>(pages->m_pLevel));
  EXPECT_TRUE(pages->Query(kFamilyService, 17, 0, &out));
  EXPECT_EQ(out, static_cast<CKBase*>(pages->m_pSrvCounter));
  EXPECT_FALSE(pages->Query(kFamilyService, 200, 0, &out)) << "no such service";
  // Cleared first, because the earlier queries left a pointer in it; only then does a null
  // afterwards show that a failed query hands out nothing.
  out = nullptr;
  EXPECT_FALSE(pages->Query(kFamilyComponent, 0, 0, &out)) << "no singletons in family 6";
  EXPECT_EQ(out, nullptr);
}

TEST_F(Focus, ResetReachesTheManagersInTheOrderOfItsMode) {
  // Each mode has its own list and order. Mode 0 resets the graphics second and the game last,
  // mode 1 the game second and the graphics last; the three save modes leave out graphics and
  // sound, and an empty list means that no manager is reached.
  const struct {
    std::uint32_t mode;
    std::vector<std::string> order;
  } cases[] = {
      {kModeLevel, {"R0:services", "R0:graphic", "R0:input", "R0:sound", "R0:game"}},
      {kModeGameFile, {"R1:services", "R1:game", "R1:input", "R1:sound", "R1:graphic"}},
      {kModeLevelSave, {"R4:services", "R4:game", "R4:input"}},
      {kModeSaveProfile, {"R5:services", "R5:game", "R5:input"}},
      {kModeSaveRecords, {"R6:services", "R6:game", "R6:input"}},
      {kModeLevelLoc, {}},
  };
  for (const auto& c : cases) {
    g_trace.clear();
    g_App.pGameLoop->Reset(c.mode);
    EXPECT_EQ(StepsWithPrefix("R"), c.order) << "mode " << c.mode;
  }
}

TEST_F(Focus, StopStopsTheClockAndEndsWithAModalFrame) {
  g_trace.clear();
  EXPECT_TRUE(g_App.pGameLoop->OnStop());
  EXPECT_EQ(Clock()->GetMode(), kClockStopped);
  const std::vector<std::string> modal = {"pre:input", "pre:sound", "pre:graphic", "update:sound",
                                          "update:graphic", "post:sound", "post:graphic"};
  // The whole trace is compared, not one prefix, so any extra step fails the test. The pre phase
  // also runs in another order than in a played frame: input and sound come before the graphics.
  EXPECT_EQ(g_trace, modal) << "the modal frame's phases, without services or the game's update";
  CKRequestQueue* queue = g_pYellowPages->m_pRequestQueue;
  ASSERT_NE(queue, nullptr);
  // The three are flags, so a sum of 0 means that each of them is off.
  EXPECT_EQ(queue->m_bEnabled + queue->m_bAllowFilePrompts + queue->m_bAllowModal, 0);
}

TEST_F(Focus, FocusLossSavesTheGammaOnceAndAGainRestoresIt) {
  // The local viewport takes this place in the directory when it is constructed. The old pointer
  // is kept and put back at the end, so that the directory does not point at a destroyed local
  // while the engine is stopped.
  CKViewport* const held = g_pYellowPages->m_pViewport;
  CKViewport viewport;  // publishes itself
  // With this at 1 the focus loss changes the viewport's gamma; the last part of the test sets it
  // to 0 and sees the gamma left alone.
  viewport.m_u8DeviceGamma = 1;
  viewport.SetGamma(1.6f);
  const struct {
    std::uint32_t active;  // WM_ACTIVATEAPP's wparam
    float gamma;           // the viewport's gamma afterwards
    float saved;           // the shell's saved gamma afterwards
  } steps[] = {
      {0, 1.0f, 1.6f},           // lost: saved, the ramp set to 1
      {0, 1.0f, 1.6f},           // lost again: the first saved value stays
      {1, 1.6f, kNoSavedGamma},  // regained: restored, nothing saved
      {1, 1.6f, kNoSavedGamma},  // regained without a saved gamma: left alone
  };
  // The steps build on each other and cannot be reordered. The second loss is the critical one:
  // saving again there would store the 1.0 already set and lose the 1.6.
  for (const auto& step : steps) {
    MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, step.active, 0);
    EXPECT_FLOAT_EQ(viewport.GetGamma(), step.gamma);
    EXPECT_EQ(g_App.fSavedGamma, step.saved);
  }
  viewport.m_u8DeviceGamma = 0;
  MainWndProc(g_AppParams.m_hWnd, os::WM_ACTIVATEAPP, 0, 0);
  EXPECT_FLOAT_EQ(viewport.GetGamma(), 1.6f) << "a viewport that applies no gamma keeps it";
  // The shell saves the value even for such a viewport; only the change to 1 is left out.
  EXPECT_EQ(g_App.fSavedGamma, 1.6f);
  g_pYellowPages->m_pViewport = held;
}

}  // namespace

