// The play levels' pause menus, played headless at a fixed 16 ms a frame: Escape opens the adventure
// pause (screen 18) over the stopped level; "Resume" (or Escape again) goes back to play; "Quit"
// asks menu text 31 in the message box, and a yes returns to the front end. The event pause
// (screen 19) is opened by the test's game manager from the adventure pause and resumed the same
// way. Level 2 opens the same adventure pause. The menus are golden pictures on both devices (the software device exactly, OpenGL within
// 4 levels a channel on 99.9% of the pixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint32_t kFrameClockMs = 16;
constexpr std::uint8_t kAdventurePause = 18, kEventPause = 19;

struct Seen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  std::uint32_t storyLevel = 0;  // the current level when the adventure pause's picture was read
  playcore_test::DevicePicture story, event;
} g_seen;
// The update at which the event pause is asked for (0: never), and those of the pictures.
std::uint32_t g_eventPauseFrame = 0;
std::uint32_t g_storyPictureFrame = 0, g_eventPictureFrame = 0;

class PauseGame : public CKZqGameManager {
  K_CLASS(PauseGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = ++g_seen.frame;
    const std::uint8_t screen = GetScreen();
    g_seen.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(GetScreenObject(screen)), GetCurrentLevel());
    if (n == g_eventPauseFrame && screen == kAdventurePause) RequestScreen(kEventPause);
    if (n == g_storyPictureFrame) {
      g_seen.story.Read();
      g_seen.storyLevel = GetCurrentLevel();
    }
    if (n == g_eventPictureFrame) g_seen.event.Read();
  }
};

struct SamplePauseMenus : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    g_eventPauseFrame = g_storyPictureFrame = g_eventPictureFrame = 0;
    os::SetFrameClockForTest(kFrameClockMs);
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  std::string RunLogged(const char* script, std::uint32_t frames) { return PlayLogged<PauseGame>(script, frames, "info,flow=debug"); }
};

// Escape pauses; Enter on "Resume" plays on; Escape again, Escape resumes; Escape, Right and Down twice to "Quit",
// Enter asks menu text 31: Left to "Yes", Enter, and the front end opens.
constexpr const char* kPauseScript =
    "20 key down Escape\n24 key up Escape\n"
    "80 key down Enter\n84 key up Enter\n"
    "140 key down Escape\n144 key up Escape\n180 key down Escape\n184 key up Escape\n"
    "240 key down Escape\n244 key up Escape\n"
    "280 key down Right\n284 key up Right\n292 key down Down\n296 key up Down\n304 key down Down\n308 key up Down\n"
    "320 key down Enter\n324 key up Enter\n380 key down Left\n384 key up Left\n400 key down Enter\n404 key up Enter\n";
constexpr std::uint32_t kPauseRunFrames = 520;
constexpr std::uint32_t kStoryPicture = 60;

TEST_F(SamplePauseMenus, ThePauseKeyOpensTheAdventurePauseWhichResumesAndQuitsToTheFrontEnd) {
  g_storyPictureFrame = kStoryPicture;
  const std::string log = RunLogged(kPauseScript, kPauseRunFrames);
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "flow: state 7 -> 6", "menu: screen 18 Menu Pause Aventure",
                           "flow: state 7 -> 6", "menu: screen 18 Menu Pause Aventure",
                           "question (menu text 31) answered 5"});
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  EXPECT_EQ(g_seen.level, 0) << "the front end\n" << g_seen.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_adventure_pause", g_seen.story, false)) << g_seen.trace;
}

// The event pause over the level: its "Resume" focused, Enter plays on.
constexpr const char* kEventPauseScript = "20 key down Escape\n24 key up Escape\n120 key down Enter\n124 key up Enter\n";
constexpr std::uint32_t kEventPauseRunFrames = 200;
constexpr std::uint32_t kEventPauseAsked = 40, kEventPicture = 100;

TEST_F(SamplePauseMenus, TheEventPauseShowsOverTheLevelAndResumes) {
  g_eventPauseFrame = kEventPauseAsked;
  g_eventPictureFrame = kEventPicture;
  const std::string log = RunLogged(kEventPauseScript, kEventPauseRunFrames);
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "menu: screen 19 Menu Pause Zendra", "flow: state 7 -> 6"});
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_EQ(g_seen.flow, kFlowPlay) << g_seen.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_event_pause", g_seen.event, false)) << g_seen.trace;
}

// Level 2 carries the same pause menus: N switches to it, Escape opens the adventure pause, Escape
// again resumes; then Escape, Right, Down twice to "Quit", Enter asks menu text 31 in level 2's
// own message box, Left to "Yes", Enter, and the front end opens.
constexpr const char* kLevelTwoPauseScript =
    "20 key down N\n21 key up N\n"
    "80 key down Escape\n84 key up Escape\n140 key down Escape\n144 key up Escape\n"
    "200 key down Escape\n204 key up Escape\n"
    "240 key down Right\n244 key up Right\n252 key down Down\n256 key up Down\n264 key down Down\n268 key up Down\n"
    "280 key down Enter\n284 key up Enter\n340 key down Left\n344 key up Left\n360 key down Enter\n364 key up Enter\n";
constexpr std::uint32_t kLevelTwoPauseRunFrames = 480;
constexpr std::uint32_t kLevelTwoPicture = 120;
// The level switch's loading frames pass without updates: the picture's update comes later than
// its frame, and before the second Escape's.
constexpr std::uint32_t kLevelTwoPictureRunFrames = 139;

TEST_F(SamplePauseMenus, LevelTwoOpensTheSamePauseMenuAndQuitsToTheFrontEnd) {
  g_storyPictureFrame = kLevelTwoPicture;
  const std::string log = RunLogged(kLevelTwoPauseScript, kLevelTwoPauseRunFrames);
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 18 Menu Pause Aventure", "flow: state 7 -> 6",
                                          "menu: screen 18 Menu Pause Aventure", "question (menu text 31) answered 5"});
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  EXPECT_EQ(g_seen.storyLevel, 2u) << g_seen.trace;
  EXPECT_EQ(g_seen.level, 0) << "the front end\n" << g_seen.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_two_adventure_pause", g_seen.story, false)) << g_seen.trace;
}

TEST_F(SamplePauseMenus, TheGlDeviceDrawsBothPauseMenus) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  g_storyPictureFrame = kStoryPicture;
  Play<PauseGame>(kEventPauseScript, kStoryPicture + 1);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_adventure_pause", g_seen.story, true));
  TearDown();
  SetUp();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  g_eventPauseFrame = kEventPauseAsked;
  g_eventPictureFrame = kEventPicture;
  Play<PauseGame>(kEventPauseScript, kEventPicture + 1);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_event_pause", g_seen.event, true));
  TearDown();
  SetUp();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  g_storyPictureFrame = kLevelTwoPicture;
  Play<PauseGame>(kLevelTwoPauseScript, kLevelTwoPictureRunFrames);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_two_adventure_pause", g_seen.story, true));
}

}  // namespace
