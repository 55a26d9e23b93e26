// The event pause in the jump, played headless at a fixed 16 ms a frame from the title:
// tests/app/data/jump_pause.input chooses the jump in the events screen, a competitor and a
// difficulty; Escape during the event's count-in opens the event pause (screen 19), not the
// adventure pause. "Resume" plays on and the jump goes on to its result; "Quit" asks menu text 34
// in the message box, and a no leaves the pause open; a yes goes on to the series screen (20) and
// the character screen (12). The event pause and the series screen are golden pictures on both
// devices (the software device exactly, OpenGL within 4 levels a channel on 99.9% of the pixels).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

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

struct EventPauseSeen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  std::uint32_t gameFlags = 0;  // the game manager's flags at the last update
  std::uint8_t hero2 = 255;     // player 2's hero at the last update
  playcore_test::DevicePicture pause;
} g_pauseSeen;
std::uint32_t g_pausePictureFrame = 0;

class EventPauseGame : public CKZqGameManager {
  K_CLASS(EventPauseGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = ++g_pauseSeen.frame;
    const std::uint8_t screen = GetScreen();
    g_pauseSeen.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(GetScreenObject(screen)), GetCurrentLevel());
    if (n == g_pausePictureFrame) g_pauseSeen.pause.Read();
    g_pauseSeen.gameFlags = m_u32GameFlags;
    g_pauseSeen.hero2 = m_u8HeroPlayer2;
  }
};

struct SampleEventPause : playcore_test::FixedClockSample {
  void SetUp() override {
    g_pauseSeen = EventPauseSeen{};
    g_pausePictureFrame = 0;
    FixedClockSample::SetUp();
    StartAtFrontEnd();
  }
};

// The updates of the event pause's picture (open from update 668) and of the run's end (the
// details of the jump's result open at about 1390).
constexpr std::uint32_t kPausePicture = 729, kRunFrames = 1590;

// Escape in the count-in opens the event pause; Enter on "Resume" plays on. Escape again, Down to
// "Quit", Enter asks menu text 34, Enter answers no: the pause stays open on "Quit", and Up and
// Enter on "Resume" play on. The jump is then run and taken off (its keys later by the pauses' time) and scores.
TEST_F(SampleEventPause, EscapeInTheJumpOpensTheEventPauseWhichResumesTheJump) {
  const std::string script = playcore_test::AppDataScript("jump_pause.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/jump_pause.input";
  g_pausePictureFrame = kPausePicture;
  const std::string log = PlayLogged<EventPauseGame>(script, kRunFrames, "info,flow=debug");
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 19 Menu Pause Zendra", "flow: state 7 -> 6", "menu: screen 19 Menu Pause Zendra",
                                          "question (menu text 34) answered 6", "flow: state 7 -> 6",
                                          "jump: player 1 attempt 1 distance", "menu: screen 4 Menu Record Detail"});
  EXPECT_EQ(log.find("Menu Pause Aventure"), std::string::npos) << "never the adventure pause";
  const std::size_t at = log.find("jump: player 1 attempt 1 distance ");
  ASSERT_NE(at, std::string::npos);
  float distance = 0.0f, score = 0.0f;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "jump: player 1 attempt 1 distance %f score %f", &distance, &score), 2);
  EXPECT_GT(score, 0.0f) << "the jump went on after the pauses and was taken off";
  EXPECT_EQ(g_pauseSeen.level, 1) << g_pauseSeen.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_jump_event_pause", g_pauseSeen.pause, false)) << g_pauseSeen.trace;
}

// "Quit", then Left to "Yes" and Enter: the event pause goes on to the series screen (20) with the
// request that the event restarts when play resumes (game flag 0x1000). Enter on its first series
// (the jump's) leads to the character screen (12), with player 2's hero drawn among the
// adventure's opponents; Enter on the first hero resumes play. The series screen is a golden
// picture on both devices.
constexpr std::uint32_t kSeriesPicture = 939, kSeriesRunFrames = 1170;
const char* const kSeriesScript =
    "790 key down Down\n794 key up Down\n820 key down Enter\n824 key up Enter\n"
    "890 key down Left\n894 key up Left\n920 key down Enter\n924 key up Enter\n"
    "1070 key down Enter\n1074 key up Enter\n1150 key down Enter\n1154 key up Enter\n";

std::string SeriesScript() {
  const std::string script = playcore_test::AppDataScript("jump_pause.input");
  return script.empty() ? script : script.substr(0, script.find("790 key down")) + kSeriesScript;
}

TEST_F(SampleEventPause, AYesToGoOnToTheSeriesShowsTheSeriesThenTheCharacterScreen) {
  const std::string script = SeriesScript();
  ASSERT_FALSE(script.empty()) << "tests/app/data/jump_pause.input";
  g_pausePictureFrame = kSeriesPicture;
  const std::string log = PlayLogged<EventPauseGame>(script, kSeriesRunFrames, "info,flow=debug");
  playcore_test::ExpectLinesInOrder(log, {"menu: screen 19 Menu Pause Zendra", "question (menu text 34) answered 5", "menu: screen 20 Menu Series",
                                          "flow: screen 19 -> 20", "menu: screen 12 Menu Personnage", "flow: screen 20 -> 12",
                                          "flow: state 7 -> 6"});
  EXPECT_EQ(g_pauseSeen.flow, kFlowPlay) << g_pauseSeen.trace;
  EXPECT_EQ(g_pauseSeen.level, 1) << g_pauseSeen.trace;
  EXPECT_NE(std::string("\x02\x07\x06\x05\x09").find(static_cast<char>(g_pauseSeen.hero2)), std::string::npos)
      << "player 2's hero is drawn among the adventure's opponents: " << int{g_pauseSeen.hero2};
  EXPECT_EQ(g_pauseSeen.gameFlags & CKZqGameManager::kGamePause20, 0u) << "the pause's reason is answered";
  EXPECT_TRUE(playcore_test::MatchesPicture("level_series", g_pauseSeen.pause, false)) << g_pauseSeen.trace;
}

TEST_F(SampleEventPause, TheGlDeviceDrawsTheEventPause) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::string script = playcore_test::AppDataScript("jump_pause.input");
  g_pausePictureFrame = kPausePicture;
  Play<EventPauseGame>(script.c_str(), kPausePicture + 50);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_jump_event_pause", g_pauseSeen.pause, true)) << g_pauseSeen.trace;
}

TEST_F(SampleEventPause, TheGlDeviceDrawsTheSeriesScreen) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::string script = SeriesScript();
  g_pausePictureFrame = kSeriesPicture;
  Play<EventPauseGame>(script.c_str(), kSeriesRunFrames);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_series", g_pauseSeen.pause, true)) << g_pauseSeen.trace;
}

}  // namespace
