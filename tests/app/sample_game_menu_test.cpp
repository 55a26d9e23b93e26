// The front end's game menu (screen 8), which opens when a game under way leaves level 1, played
// from the title at a fixed 16 ms a frame with tests/app/data/game_menu.input: Adventure, the
// pause's "Quit" and its yes, then each of the game menu's screens in turn (the save slots, the
// statistics, the bonus films and the video list); the open bonus film plays with its commentary,
// the front end's sequence of three lines timed on it. The bonus screen is a golden picture on both
// devices (the software device exactly, OpenGL within 4 levels a channel on 99.9% of the pixels).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "audio/sekens.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/menu.h"
#include "menus/menu_classes.h"
#include "menus/scrolling_menu.h"
#include "menus/widget.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/system.h"
#include "render/video.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint8_t kBonusScreen = 11, kVideoScreen = 24;

struct Seen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  // The bonus films' and the video list's entries disabled (-1 not seen).
  int bonusDisabled[3] = {-1, -1, -1};
  int filmDisabled[2] = {-1, -1};
  // The bonus screen hidden for a film, the film playing, and the screen shown again after it.
  bool bonusHidden = false, filmPlayed = false, bonusBack = false;
  // The film's commentary: timed on the film, the last line it reached while the film played,
  // and whether it was still running once the screen was back.
  bool speechTimed = false, speechAfterFilm = false;
  std::int32_t speechLine = -1;
  // The film's furthest frame and time while it played.
  std::int32_t filmFrame = -1;
  float filmTime = -1.0f;
  playcore_test::DevicePicture picture;
} g_seen;
std::uint32_t g_pictureFrame = 0;

class GameMenuGame : public CKZqGameManager {
  K_CLASS(GameMenuGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = ++g_seen.frame;
    const std::uint8_t screen = GetScreen();
    CKBase* object = GetScreenObject(screen);
    CKMenu* menu = object != nullptr && object->IsKindOf(CKMenu::kTypeId) ? static_cast<CKMenu*>(object) : nullptr;
    g_seen.Note(n, GetFlowState(), screen, playcore_test::ScreenTrace::FocusOf(object), GetCurrentLevel());
    if (screen == kBonusScreen && menu != nullptr) {
      const CKMenuVideoShow& show = static_cast<CKZqMenuBonus*>(menu)->m_Show;
      if (show.m_u8Hidden != 0) g_seen.bonusHidden = true;
      if (show.IsRunning()) {
        g_seen.filmPlayed = true;
        g_seen.filmFrame = std::max(g_seen.filmFrame, show.m_pVideo->GetCurrentFrame());
        g_seen.filmTime = std::max(g_seen.filmTime, show.m_pVideo->GetCurrentTime());
      }
      if (g_seen.bonusHidden && show.m_u8Hidden == 0) g_seen.bonusBack = true;
      const CKSekensLauncherCpnt* launcher = show.Launcher();
      const CKSekens* sekens = launcher != nullptr ? launcher->Get(0) : nullptr;
      const CKSrvSekensor* speech = CKSrvSekensor::Get();
      const bool running = speech != nullptr && sekens != nullptr && speech->GetCurrent() == sekens && sekens->GetCurrentIndex() >= 0;
      if (show.IsRunning() && sekens != nullptr && sekens->m_pTimeSource != nullptr) g_seen.speechTimed = true;
      if (show.IsRunning() && running) g_seen.speechLine = std::max(g_seen.speechLine, sekens->GetCurrentIndex());
      if (g_seen.bonusBack && running) g_seen.speechAfterFilm = true;
    }
    if (screen == kBonusScreen && menu != nullptr)
      for (std::uint8_t k = 0; k < 3; ++k)
        if (CKInterfaceWidget* widget = menu->GetWidget(CKZqMenuBonus::kFirstBonusWidget + k)) g_seen.bonusDisabled[k] = widget->IsDisabled();
    if (screen == kVideoScreen && menu != nullptr)
      if (CKInterfaceScrollingMenu* list = CKInterfaceScrollingMenu::Of(menu->GetWidget(0)))
        for (std::uint32_t i = 0; i < 2 && i < list->GetChildCount(); ++i)
          if (CKInterfaceWidget* entry = list->GetChild(i)) g_seen.filmDisabled[i] = entry->IsDisabled();
    if (n == g_pictureFrame) g_seen.picture.Read();
  }
};

struct SampleGameMenu : playcore_test::FixedClockSample {
  void SetUp() override {
    g_seen = Seen{};
    g_pictureFrame = 0;
    FixedClockSample::SetUp();
  }
};

// tests/app/data/game_menu.input, from level 1 (a game under way): Escape pauses, Right and
// Down twice to "Quit", Enter asks, Left to "Yes", Enter; the title's Enter opens the game menu.
// Down twice to "Statistics", Enter, Escape back; Down three times to "Bonus", Enter (the picture),
// Up three times to the open film, Enter plays it, Escape skips it, Escape back; Right to "Videos",
// Enter, Escape back; Down to "Save", Enter, Escape: the save slots go back to the main menu.
constexpr std::uint32_t kRunFrames = 1340, kBonusPicture = 600;

TEST_F(SampleGameMenu, TheGameMenuOpensTheStatisticsTheBonusTheVideosAndTheSaveSlots) {
  const std::string script = playcore_test::AppDataScript("game_menu.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/game_menu.input";
  g_pictureFrame = kBonusPicture;
  const std::string log = PlayLogged<GameMenuGame>(script, kRunFrames, "info");
  playcore_test::ExpectLinesInOrder(
      log, {"menu: question (menu text 31) answered 5", "menu: screen 23 Menu PressStart", "menu: screen 8 Menu Partie",
            "menu: screen 10 Menu Statistiques", "menu: screen 8 Menu Partie", "menu: screen 11 Menu Bonus",
            "menu: screen 8 Menu Partie", "menu: screen 24 Menu Video", "menu: screen 8 Menu Partie",
            "menu: screen 2 Menu Chargement/Sauvergarde", "menu: screen 41 Menu Principal PC"});
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
  // No bird freed: the first film (from 0) is open, the others (2 and 5) locked.
  EXPECT_EQ(g_seen.bonusDisabled[0], 0) << g_seen.trace;
  EXPECT_EQ(g_seen.bonusDisabled[1], 1);
  EXPECT_EQ(g_seen.bonusDisabled[2], 1);
  EXPECT_TRUE(g_seen.bonusHidden && g_seen.filmPlayed) << "the open film plays with the screen hidden";
  EXPECT_TRUE(g_seen.bonusBack) << "skipped, the screen comes back";
  EXPECT_TRUE(g_seen.speechTimed) << "the open film's commentary follows the film's clock";
  // The film steps in the front end (its first frame is 1), and its clock carries the
  // commentary through its three lines (0.75 s each) before the skip.
  EXPECT_GT(g_seen.filmFrame, 1) << "the film advances";
  EXPECT_GT(g_seen.filmTime, 1.5f);
  EXPECT_EQ(g_seen.speechLine, 2) << "the commentary reaches its last line on the film's clock";
  EXPECT_FALSE(g_seen.speechAfterFilm) << "skipping the film stops its commentary";
  // The full-screen clip no level lists is open; the loading film, which the levels list, waits.
  EXPECT_EQ(g_seen.filmDisabled[0], 0) << g_seen.trace;
  EXPECT_EQ(g_seen.filmDisabled[1], 1);
  EXPECT_TRUE(playcore_test::MatchesPicture("front_end_bonus", g_seen.picture, false)) << g_seen.trace;
}

TEST_F(SampleGameMenu, TheGlDeviceDrawsTheBonusScreen) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  g_pictureFrame = kBonusPicture;
  // The question box's own frames are presented without an update: the run goes on past the picture.
  Play<GameMenuGame>(playcore_test::AppDataScript("game_menu.input").c_str(), kBonusPicture + 120);
  EXPECT_TRUE(playcore_test::MatchesPicture("front_end_bonus", g_seen.picture, true)) << g_seen.trace;
}

}  // namespace
