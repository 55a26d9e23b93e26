// A two-player series of events, played headless at a fixed 16 ms a frame from the title:
// tests/app/data/two_player_series.input takes the main menu's "Two-player series" into the
// events screen's series, brings player 2 in at the competitors, plays the first event (the jump)
// and goes through player 1's and player 2's record details to the series progress (screen 16),
// whose "Continue" moves the series on to the next open event. The progress screen is a golden
// picture on both devices (the software device exactly, OpenGL within its figure).
//
// The main menu disables its widget 3 on entering and nothing enables it again; the runs here
// enable it once the menu is open, so that its press (the menu's own handling and the button's
// pressed state) is the one a person would make where the button is offered.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "menus/menu_classes.h"
#include "menus/widget.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "ui2d/flash_elements.h"

namespace {

constexpr std::uint8_t kMainMenu = 41, kRecordDetails = 4, kProgress = 16;

struct SeriesSeen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  std::uint32_t detailsOpenings = 0;  // the times screen 4 opened
  std::uint32_t progressFrame = 0;    // the first update screen 16 was open
  std::uint32_t detailsBeforeProgress = 0;
  std::int32_t wins[2] = {-1, -1}, points[2] = {-1, -1};
  std::uint32_t outcome[2] = {};
  bool outcomeShown[2] = {};  // flash elements 1 and 2 carry the outcomes' menu texts
  std::int32_t nextEvent = -1, finished = -1;
  std::uint32_t flags = 0;
  std::uint8_t eventIndex = 255, seriesEvent = 255;
  playcore_test::DevicePicture progress;
} g_series;
std::uint32_t g_progressPictureFrame = 0;  // updates after screen 16 opened

class SeriesGame : public CKZqGameManager {
  K_CLASS(SeriesGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* clock) override {
    const std::uint8_t before = GetScreen();
    CKZqGameManager::Update(clock);
    const std::uint32_t n = ++g_series.frame;
    const std::uint8_t screen = GetScreen();
    const std::int32_t level = GetCurrentLevel();
    g_series.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(GetScreenObject(screen)), level);
    if (screen == kMainMenu)
      if (auto* menu = dynamic_cast<CKMenu*>(GetScreenObject(kMainMenu)))
        if (CKInterfaceWidget* twoPlayerSeries = menu->GetWidget(3)) twoPlayerSeries->SetDisabled(false);
    if (screen == kRecordDetails && before != kRecordDetails) ++g_series.detailsOpenings;
    if (screen == kProgress && g_series.progressFrame == 0) {
      g_series.progressFrame = n;
      g_series.detailsBeforeProgress = g_series.detailsOpenings;
      for (std::uint32_t p = 0; p < 2; ++p) {
        g_series.wins[p] = m_ai32SeriesWins[p];
        g_series.points[p] = m_ai32SeriesPoints[p];
      }
      if (auto* progress = dynamic_cast<CKZqMenuZendraProgress*>(GetScreenObject(kProgress))) {
        g_series.outcome[0] = progress->m_au32Outcome[0];
        g_series.outcome[1] = progress->m_au32Outcome[1];
        g_series.nextEvent = progress->m_u8NextEvent;
        g_series.finished = progress->m_u8Finished;
        for (std::uint32_t p = 0; p < 2; ++p) {
          auto* text = dynamic_cast<CKFlashText*>(progress->m_apFlash[1 + p]);
          g_series.outcomeShown[p] = text != nullptr && text->GetLocText() != nullptr && text->GetLocText() == MenuText(g_series.outcome[p]);
        }
      }
    }
    g_series.flags = m_u32GameFlags;
    g_series.eventIndex = m_u8EventIndex;
    g_series.seriesEvent = m_u8SeriesEvent;
    if (g_series.progressFrame != 0 && n == g_series.progressFrame + g_progressPictureFrame) g_series.progress.Read();
  }
};

struct SampleTwoPlayerSeries : playcore_test::FixedClockSample {
  void SetUp() override {
    g_series = SeriesSeen{};
    g_progressPictureFrame = 0;
    FixedClockSample::SetUp();
    StartAtFrontEnd();
  }
};

constexpr std::uint32_t kRunFrames = 2300, kProgressPicture = 60;

// Neither player scores: after each attempt's result, player 1's and then player 2's record
// details lead to the series progress with a won event each (equal totals), no points and "Level"
// for both (menu text 27). "Continue" moves the series on to the next open event, the hammer
// (event 1), which the sample runs in level 1 as it stands: no game element names a level of its
// own, so level 1 stays current and restarts the event.
TEST_F(SampleTwoPlayerSeries, TheFirstEventsResultsLeadThroughTheProgressToTheNextEvent) {
  const std::string script = playcore_test::AppDataScript("two_player_series.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/two_player_series.input";
  g_progressPictureFrame = kProgressPicture;
  const std::string log = PlayLogged<SeriesGame>(script, kRunFrames, "info,flow=debug");
  playcore_test::ExpectLinesInOrder(
      log, {"menu: screen 41 Menu Principal PC", "menu: screen 15 Menu Zendra Epreuves", "menu: screen 13 Menu Zendra Perso",
            "question (menu text 38) answered 5", "competitors: player 1 0, player 2 4 (two players)", "game: event 0 starts level 1",
            "jump: player 1 attempt 1", "jump: player 2 attempt 1", "menu: screen 4 Menu Record Detail",
            "menu: screen 4 Menu Record Detail", "menu: screen 4 Menu Record Detail", "menu: screen 16 Menu Zendra Avancement",
            "series progress: next event 1, outcomes 27 and 27", "game: event 1 names no level"});
  // Player 2's details open the screen again from itself: the game manager's screen stays 4.
  EXPECT_EQ(g_series.detailsBeforeProgress, 3u) << "two attempts' results, then the stage's details\n" << g_series.trace;
  EXPECT_EQ(g_series.wins[0], 1);
  EXPECT_EQ(g_series.wins[1], 1);
  EXPECT_EQ(g_series.points[0], 0);
  EXPECT_EQ(g_series.points[1], 0);
  EXPECT_EQ(g_series.outcome[0], CKZqMenuZendraProgress::kEvenText);
  EXPECT_EQ(g_series.outcome[1], CKZqMenuZendraProgress::kEvenText);
  EXPECT_TRUE(g_series.outcomeShown[0] && g_series.outcomeShown[1]) << "the outcomes are drawn in flash elements 1 and 2";
  EXPECT_EQ(g_series.nextEvent, 1);
  EXPECT_EQ(g_series.finished, 0);
  EXPECT_EQ(g_series.eventIndex, 1) << g_series.trace;
  EXPECT_EQ(g_series.seriesEvent, 1);
  EXPECT_NE(g_series.flags & 0x80000u, 0u) << "still a two-player series";
  EXPECT_NE(g_series.flags & CKZqMenuZendraProgress::kFlagSeries, 0u);
  EXPECT_EQ(g_series.flags & (CKZqMenuZendraProgress::kFlagPlayer1Won | CKZqMenuZendraProgress::kFlagPlayer2Won), 0u);
  EXPECT_EQ(g_series.level, 1) << g_series.trace;
  EXPECT_TRUE(playcore_test::MatchesPicture("level_series_progress", g_series.progress, false)) << g_series.trace;
}

TEST_F(SampleTwoPlayerSeries, TheGlDeviceDrawsTheSeriesProgress) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::string script = playcore_test::AppDataScript("two_player_series.input");
  g_progressPictureFrame = kProgressPicture;
  Play<SeriesGame>(script.c_str(), kRunFrames);
  EXPECT_TRUE(playcore_test::MatchesPicture("level_series_progress", g_series.progress, true)) << g_series.trace;
}

}  // namespace
