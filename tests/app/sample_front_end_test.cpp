// The sample opened on its front end (the game file's start state), played headless with the
// scripted input of tests/app/data/menu_to_events.input: Enter on the language screen, Enter on
// the title once its lock-out has passed, Down to "Events" on the main menu, Enter. The flow and
// screen changes and the main menu's focus make a golden trace; the title and the main menu with
// "Events" focused are golden pictures on both devices (the software device exactly, OpenGL within
// 4 levels a channel on 99.9% of the pixels). A second run presses "Adventure" and plays level 1.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

#include "audio/sound_manager.h"
#include "core/game/loc_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "core/objects/game_loop.h"
#include "input_logic/input.h"
#include "menus/menu.h"
#include "menus/message_box.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "render/graphic.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"

namespace {

// The runs step a fixed 16 ms a frame, so that they repeat exactly.
constexpr std::uint32_t kFrameClockMs = 16;
constexpr std::uint32_t kMenuRunFrames = 280;
// Frames of the menu run at which the pictures are read: the title after its lock-out, the main
// menu with "Events" focused.
constexpr std::uint32_t kTitleFrame = 100;
constexpr std::uint32_t kMainMenuFrame = 200;
// The events screen, its nine buttons named after the events; in French, after the language
// script, the title and the main menu.
constexpr std::uint32_t kEventsFrame = 275, kFrenchEventsFrame = 355;
constexpr const char* kFrenchEventsScript =
    "190 key down Enter\n194 key up Enter\n250 key down Down\n254 key up Down\n300 key down Enter\n304 key up Enter\n";
// The options run (tests/app/data/menu_to_sound.input) and the frame of its hub picture, "Sound"
// focused.
constexpr std::uint32_t kOptionsRunFrames = 800;
constexpr std::uint32_t kOptionsFrame = 360;
// The sound options after the step: the volume at 6.
constexpr std::uint32_t kSoundFrame = 490;
// The rebinding run (tests/app/data/rebind_validate.input) and the frame of its picture of the
// key configuration's page 2 ("Page 2" pressed).
constexpr std::uint32_t kRebindRunFrames = 1060;
constexpr std::uint32_t kKeysPageFrame = 870;
// The engine's key numbers of K and V.
constexpr std::int32_t kKeyK = 36, kKeyV = 46;
// The key summary's run: its second page's picture, and the run's length.
constexpr std::uint32_t kSummaryFrame = 600;
constexpr std::uint32_t kSummaryRunFrames = 700;
// The language run: the picture after the step to French, and the run's length.
constexpr std::uint32_t kLanguageFrame = 96;
constexpr std::uint32_t kLanguageRunFrames = 160;
// The event selection's run: the events screen's "Jump"; the competitors ask whether a second
// player joins: Right and Enter answer (the question's own frames are not the script's); Enter on the first competitor, then on the difficulty Up
// to the selector, Right to "Normal", Down to "Start" and Enter. The pictures: the competitors with
// the first focused, the difficulty at "Normal".
constexpr std::uint32_t kCompetitorsFrame = 400;
constexpr std::uint32_t kDifficultyFrame = 520;
constexpr std::uint32_t kSelectionRunFrames = 640;
constexpr const char* kSelectionScript =
    "300 key down Enter\n304 key up Enter\n340 key down Right\n344 key up Right\n360 key down Enter\n"
    "364 key up Enter\n460 key down Enter\n464 key up Enter\n520 key down Up\n524 key up Up\n"
    "540 key down Right\n544 key up Right\n580 key down Down\n584 key up Down\n600 key down Enter\n604 key up Enter\n";
constexpr const char* kLanguageScript =
    "50 key down Up\n54 key up Up\n70 key down Right\n74 key up Right\n110 key down Down\n114 key up Down\n"
    "130 key down Enter\n134 key up Enter\n";

using Picture = playcore_test::DevicePicture;

struct Seen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  Picture title, mainMenu, events, frenchEvents, options, sound, keys, language, summary, competitors, difficulty, records;
  // The difficulty mode the event's sequence keeps, and the heroes of both players, at the last frame.
  std::uint8_t mode = 255, hero1 = 255, hero2 = 255;
  // The game manager's flags and the series' current event, at the last frame.
  std::uint32_t gameFlags = 0;
  std::uint8_t seriesEvent = 255;
  // The record tables' viewed event, at the last frame.
  std::uint8_t viewedEvent = 255;
  // The language: edited, committed and the localisation's, at the last frame.
  std::uint32_t languageEdited = 99, languageCommitted = 99, languageShown = 99;
  // The keyboard control of binding 3 ("Validate", the game map's action 4) at the key
  // configuration's picture and at the last frame.
  std::int32_t validateKeyRebound = -1, validateKey = -1;
  // The master volume: the edited one on entering the sound options, then, at the last frame, the
  // edited and committed ones and the sound manager's.
  float volumeOnEntry = -1.0f, volumeEdited = -1.0f, volumeCommitted = -1.0f, masterVolume = -1.0f;
  // The edited display width and aspect, at the last frame.
  std::uint32_t width = 0, aspect = 99;
  // The edited screen offsets and the graphics manager's display adjustment, at the last frame.
  std::int32_t offsetX = 99, offsetY = 99, adjustX = 99, adjustY = 99;
  // Each frame at which the edited horizontal offset changed, with its new value.
  std::vector<std::pair<std::uint32_t, std::int32_t>> offsetXSteps;
  // The back buffer and the frame the window was last given, after the offsets moved.
  Picture drawn, shown;
} g_seen;
// Frames to wait, once the screen position run's offsets are reached, before reading its pictures (0: none).
std::uint32_t g_offsetFrame = 0;
// The frame at which the options run reads the hub's picture (0: none), and the one at which the
// rebinding run reads the key configuration's.
std::uint32_t g_optionsFrame = 0;
std::uint32_t g_keysFrame = 0;
std::uint32_t g_languageFrame = 0;
std::uint32_t g_summaryFrame = 0;
std::uint32_t g_competitorsFrame = 0;
std::uint32_t g_difficultyFrame = 0;
std::uint32_t g_recordsFrame = 0;
std::uint32_t g_frenchEventsFrame = 0;

class FrontEndGame : public CKZqGameManager {
  K_CLASS(FrontEndGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = g_seen.frame++;
    const std::uint8_t screen = GetScreen();
    CKBase* object = GetScreenObject(screen);
    const std::uint8_t focus = playcore_test::ScreenTrace::FocusOf(object);
    const std::int32_t level = GetCurrentLevel();
    if (screen == 31 && g_seen.screen != 31 && g_seen.volumeOnEntry < 0.0f)
      g_seen.volumeOnEntry = GetEditedSettings().m_fVolumeLast;
    g_seen.volumeEdited = GetEditedSettings().m_fVolumeLast;
    g_seen.volumeCommitted = GetCommittedSettings().m_fVolumeLast;
    if (const ActionRef* validate = GetBindings()[3].m_pAction; validate != nullptr && g_pYellowPages->m_pInput != nullptr) {
      CKInput* input = g_pYellowPages->m_pInput;
      const CKInputMap* map = input->GetMapAt(validate->m_u32MapIndex * input->GetContextCount());
      const CKInputAction* action = map != nullptr ? map->GetAction(validate->m_u32Action) : nullptr;
      if (action != nullptr && action->m_pBinding != nullptr) g_seen.validateKey = action->m_pBinding->m_au8Control[3];
      if (n == kKeysPageFrame) g_seen.validateKeyRebound = g_seen.validateKey;
    }
    g_seen.mode = m_u8SavedZendraMode;
    g_seen.hero1 = m_u8HeroPlayer1;
    g_seen.hero2 = m_u8HeroPlayer2;
    g_seen.gameFlags = m_u32GameFlags;
    g_seen.seriesEvent = m_u8SeriesEvent;
    if (GetEditedSettings().m_i32AdjustHorizontal != g_seen.offsetX && g_seen.offsetX != 99)
      g_seen.offsetXSteps.emplace_back(n, GetEditedSettings().m_i32AdjustHorizontal);
    g_seen.offsetX = GetEditedSettings().m_i32AdjustHorizontal;
    g_seen.offsetY = GetEditedSettings().m_i32AdjustVertical;
    if (CKGraphic* graphic = g_pYellowPages != nullptr ? g_pYellowPages->m_pGraphic : nullptr)
      graphic->GetDisplayAdjustment(&g_seen.adjustX, &g_seen.adjustY);
    // Five frames after the offsets reach the screen position run's last, the picture has moved.
    if (g_offsetFrame != 0 && g_seen.offsetX == 6 && g_seen.offsetY == 4 && --g_offsetFrame == 0) {
      g_seen.drawn.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_seen.drawn.width, &g_seen.drawn.height);
      g_seen.shown = g_seen.drawn;
      if (!os::CopyLastPresentedFrame(g_seen.shown.pixels.data(), g_seen.shown.width, g_seen.shown.height))
        g_seen.shown.pixels.clear();
    }
    g_seen.viewedEvent = m_u8ViewedRecordEvent;
    g_seen.width = GetEditedSettings().m_u32Width;
    g_seen.aspect = GetEditedSettings().m_u32Aspect;
    g_seen.languageEdited = GetEditedSettings().m_u32Language;
    g_seen.languageCommitted = GetCommittedSettings().m_u32Language;
    if (g_pYellowPages != nullptr && g_pYellowPages->m_pLocManager != nullptr)
      g_seen.languageShown = g_pYellowPages->m_pLocManager->GetCurrentLanguage();
    if (g_pYellowPages != nullptr && g_pYellowPages->m_pSoundManager != nullptr)
      g_seen.masterVolume = g_pYellowPages->m_pSoundManager->GetMasterVolume();
    g_seen.Note(n, GetFlowState(), screen, focus, level);
    Picture* picture = n == kTitleFrame      ? &g_seen.title
                       : n == kMainMenuFrame ? &g_seen.mainMenu
                       : n == kEventsFrame   ? &g_seen.events
                       : n == g_frenchEventsFrame ? &g_seen.frenchEvents
                       : n == g_optionsFrame ? &g_seen.options
                       : g_optionsFrame != 0 && n == kSoundFrame ? &g_seen.sound
                       : n == g_keysFrame                        ? &g_seen.keys
                       : n == g_languageFrame                    ? &g_seen.language
                       : n == g_summaryFrame                     ? &g_seen.summary
                       : n == g_competitorsFrame                 ? &g_seen.competitors
                       : n == g_difficultyFrame                  ? &g_seen.difficulty
                       : n == g_recordsFrame                     ? &g_seen.records
                                                                 : nullptr;
    if (picture != nullptr) picture->Read();
  }
};

std::string Script(const char* name) { return playcore_test::AppDataScript(name); }

// The log holds each line after the one before, and no warning or error.
void ExpectLinesInOrder(const std::string& log, std::initializer_list<const char*> lines) {
  playcore_test::ExpectLinesInOrder(log, lines);
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
  EXPECT_EQ(log.find("[error]"), std::string::npos) << log;
}

struct SampleFrontEnd : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_seen = Seen{};
    g_optionsFrame = g_keysFrame = g_languageFrame = g_summaryFrame = g_competitorsFrame = g_difficultyFrame = 0;
    g_recordsFrame = g_frenchEventsFrame = 0;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  void Run(const std::string& script, std::uint32_t frames) {
    g_seen = Seen{};
    os::SetFrameClockForTest(kFrameClockMs);
    Play<FrontEndGame>(script.c_str(), frames);
  }
  // Run with the log at info, captured and returned.
  std::string RunLogged(const std::string& script, std::uint32_t frames) {
    os::SetLogConfigForTest("info");
    ::testing::internal::CaptureStderr();
    Run(script, frames);
    std::string log = ::testing::internal::GetCapturedStderr();
    os::SetLogConfigForTest(nullptr);
    return log;
  }
  static ::testing::AssertionResult Matches(const char* golden, const Picture& picture, bool gl) {
    return playcore_test::MatchesPicture(golden, picture, gl);
  }
};

TEST_F(SampleFrontEnd, MenuToEventsOpensEachScreenInTurn) {
  const std::string script = Script("menu_to_events.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/menu_to_events.input";
  const std::string log = RunLogged(script, kMenuRunFrames);
  ExpectLinesInOrder(log, {"menu: screen 25 Menu Langue", "menu: screen 23 Menu PressStart",
                           "menu: screen 41 Menu Principal PC", "menu: screen 15 Menu Zendra Epreuves"});
  EXPECT_EQ(g_seen.screen, 15);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("menu_to_events", g_seen.trace));
  EXPECT_TRUE(Matches("front_end_title", g_seen.title, false));
  EXPECT_TRUE(Matches("front_end_main_events", g_seen.mainMenu, false));
  EXPECT_TRUE(Matches("front_end_events", g_seen.events, false));
}

TEST_F(SampleFrontEnd, TheGlDeviceDrawsTheSameScreens) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  Run(Script("menu_to_events.input"), kEventsFrame + 1);
  EXPECT_TRUE(Matches("front_end_title", g_seen.title, true));
  EXPECT_TRUE(Matches("front_end_main_events", g_seen.mainMenu, true));
  EXPECT_TRUE(Matches("front_end_events", g_seen.events, true));
}

// tests/app/data/menu_to_sound.input: from the main menu to the options hub and its sound screen,
// Right steps the volume a level up, Escape returns to the hub, whose "Apply" commits it: the sound
// manager's master volume follows. The hub with "Sound" focused and the sound options after the step
// are golden pictures on both devices.
TEST_F(SampleFrontEnd, OptionsSoundStepsTheVolumeAndApplies) {
  const std::string script = Script("menu_to_sound.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/menu_to_sound.input";
  g_optionsFrame = kOptionsFrame;
  const std::string log = RunLogged(script, kOptionsRunFrames);
  ExpectLinesInOrder(log, {"menu: screen 41 Menu Principal PC", "menu: screen 36 Menu Option OutGame PC",
                           "menu: screen 31 Menu Option Sonore OutGame", "menu: screen 36 Menu Option OutGame PC",
                           "options: settings applied"});
  // The defaults' 0.5 shows as level 5 of ten; one step up edits 0.6, and "Apply" commits it and
  // sets the sound manager's master volume.
  EXPECT_FLOAT_EQ(g_seen.volumeOnEntry, 0.5f);
  EXPECT_FLOAT_EQ(g_seen.volumeEdited, 0.6f);
  EXPECT_FLOAT_EQ(g_seen.volumeCommitted, 0.6f);
  EXPECT_FLOAT_EQ(g_seen.masterVolume, 0.6f);
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("menu_to_sound", g_seen.trace));
  EXPECT_TRUE(Matches("front_end_options", g_seen.options, false));
  EXPECT_TRUE(Matches("front_end_sound", g_seen.sound, false));
}

TEST_F(SampleFrontEnd, TheGlDeviceDrawsTheOptionScreens) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  g_optionsFrame = kOptionsFrame;
  Run(Script("menu_to_sound.input"), kSoundFrame + 1);
  EXPECT_TRUE(Matches("front_end_options", g_seen.options, true));
  EXPECT_TRUE(Matches("front_end_sound", g_seen.sound, true));
}

// tests/app/data/rebind_validate.input: from the main menu to the hub, its "Controls" and their
// "Keys"; Down to row 3 ("Validate", the game map's action 4, on V), Enter, then K: the key
// configuration binds K to it. Then down to "Back", left to "Page 2", Enter: the second page's
// rows (a golden picture). Escape, down to the controls' "Default keys", Enter: V again.
TEST_F(SampleFrontEnd, RebindValidateBindsTheNewKey) {
  const std::string script = Script("rebind_validate.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/rebind_validate.input";
  g_keysFrame = kKeysPageFrame;
  const std::string log = RunLogged(script, kRebindRunFrames);
  ExpectLinesInOrder(log, {"menu: screen 36 Menu Option OutGame PC", "menu: screen 38 ",
                           "menu: screen 39 Menu Option Config Clavier OutGame PC", "options: bound action 4 to key ",
                           "menu: screen 38 ", "options: player 0's keys restored to their defaults"});
  EXPECT_EQ(log.find("refused"), std::string::npos) << log;
  EXPECT_EQ(g_seen.screen, 38);
  EXPECT_EQ(g_seen.focus, 3);
  EXPECT_EQ(g_seen.validateKeyRebound, kKeyK);
  EXPECT_EQ(g_seen.validateKey, kKeyV);
  EXPECT_TRUE(Matches("front_end_keys_page2", g_seen.keys, false));
}

// On the language screen, Up to the language selector and Right: the texts switch to French at
// once (the selector's value and the OK button in the picture); Down and Enter keep it.
TEST_F(SampleFrontEnd, TheLanguageSelectorSwitchesTheTextsAtOnce) {
  g_languageFrame = kLanguageFrame;
  Run(kLanguageScript, kLanguageRunFrames);
  EXPECT_EQ(g_seen.languageEdited, 1u);
  EXPECT_EQ(g_seen.languageCommitted, 1u);
  EXPECT_EQ(g_seen.languageShown, 1u);
  EXPECT_EQ(g_seen.screen, 23);
  EXPECT_TRUE(Matches("front_end_language_french", g_seen.language, false));
}

// In French, the events screen names the events as the game manager's event texts do.
TEST_F(SampleFrontEnd, TheEventsScreenNamesTheEventsInTheChosenLanguage) {
  g_frenchEventsFrame = kFrenchEventsFrame;
  Run(std::string(kLanguageScript) + kFrenchEventsScript, kFrenchEventsFrame + 1);
  EXPECT_EQ(g_seen.languageShown, 1u);
  EXPECT_EQ(g_seen.screen, 15);
  EXPECT_TRUE(Matches("front_end_events_french", g_seen.frenchEvents, false));
}

// tests/app/data/key_summary.input: from the hub's "Controls" to their "Key summary", Enter on its
// next page (the second page's names, a golden picture), Escape back to the controls.
TEST_F(SampleFrontEnd, TheKeySummaryTurnsItsPage) {
  const std::string script = Script("key_summary.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/key_summary.input";
  g_summaryFrame = kSummaryFrame;
  const std::string log = RunLogged(script, kSummaryRunFrames);
  ExpectLinesInOrder(log, {"menu: screen 36 Menu Option OutGame PC", "menu: screen 38 ", "menu: screen 40 ",
                           "menu: screen 38 "});
  EXPECT_EQ(g_seen.screen, 38);
  EXPECT_TRUE(Matches("front_end_summary_page2", g_seen.summary, false));
}

// From the events screen's "Jump" through the competitors (the first taken, the opponent drawn among
// the others) and the difficulty ("Normal") into level 1.
TEST_F(SampleFrontEnd, TheJumpLeadsThroughTheCompetitorsAndTheDifficulty) {
  const std::string script = Script("menu_to_events.input") + kSelectionScript;
  g_competitorsFrame = kCompetitorsFrame;
  g_difficultyFrame = kDifficultyFrame;
  const std::string log = RunLogged(script, kSelectionRunFrames);
  ExpectLinesInOrder(log, {"menu: screen 15 Menu Zendra Epreuves", "menu: screen 13 Menu Zendra Perso",
                           "competitors: player 1 takes competitor 0", "menu: screen 14 Menu Zendra Mode",
                           "game element: level 1", "event 0 starts level 1"});
  EXPECT_EQ(g_seen.mode, 1) << "kept aside by the event's sequence while the event runs";
  EXPECT_EQ(g_seen.hero1, 0);
  EXPECT_NE(g_seen.hero2, 0);
  EXPECT_LT(g_seen.hero2, 12);
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_TRUE(Matches("front_end_competitors", g_seen.competitors, false));
  EXPECT_TRUE(Matches("front_end_difficulty", g_seen.difficulty, false));
}

// The events screen's "Series" (three rows down) starts a series at the lowest open event, the
// jump: it goes on as the jump's button does, through the competitors and the difficulty into
// level 1, with the series flag set.
TEST_F(SampleFrontEnd, TheSeriesButtonStartsASeriesThroughTheJumpsSelection) {
  // The selection's keys as in kSelectionScript, 100 frames later.
  const std::string script = Script("menu_to_events.input") +
                             "300 key down Down\n304 key up Down\n330 key down Down\n334 key up Down\n"
                             "360 key down Down\n364 key up Down\n400 key down Enter\n404 key up Enter\n"
                             "440 key down Right\n444 key up Right\n460 key down Enter\n464 key up Enter\n"
                             "560 key down Enter\n564 key up Enter\n620 key down Up\n624 key up Up\n"
                             "640 key down Right\n644 key up Right\n680 key down Down\n684 key up Down\n"
                             "700 key down Enter\n704 key up Enter\n";
  const std::string log = RunLogged(script, kSelectionRunFrames + 100);
  ExpectLinesInOrder(log, {"menu: screen 15 Menu Zendra Epreuves", "menu: screen 13 Menu Zendra Perso",
                           "competitors: player 1 takes competitor 0", "menu: screen 14 Menu Zendra Mode",
                           "game element: level 1", "event 0 starts level 1"});
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_NE(g_seen.gameFlags & CKZqMenuZendraProgress::kFlagSeries, 0u) << "a series of events";
  EXPECT_EQ(g_seen.seriesEvent, 0) << "the series begins at the jump";
}

// The Enter that answers the join question is the question's own: the competitor screen opens
// with nothing taken and stays until an Enter of its own.
TEST_F(SampleFrontEnd, TheEnterAnsweringTheJoinQuestionTakesNoCompetitor) {
  // A short press, and one held well past the answer.
  for (const char* release : {"364", "430"}) {
    SCOPED_TRACE(release);
    const std::string script = Script("menu_to_events.input") +
                               "300 key down Enter\n304 key up Enter\n340 key down Right\n344 key up Right\n"
                               "360 key down Enter\n" + release + " key up Enter\n";
    const std::string log = RunLogged(script, 460);
    ExpectLinesInOrder(log, {"menu: screen 13 Menu Zendra Perso", "question (menu text 38) answered 6"});
    EXPECT_EQ(log.find("takes competitor"), std::string::npos) << log;
    EXPECT_EQ(g_seen.screen, 13);
  }
}

// The main menu's "Records" (its last row, nine rows down): the record tables of the first event,
// the player record's five ranks with their holders, heroes and scores; Right steps the selector
// to event 2.
constexpr std::uint32_t kRecordsFrame = 470;
constexpr std::uint32_t kRecordsRunFrames = 560;
std::string RecordsScript() {
  std::string script = "50 key down Enter\n54 key up Enter\n110 key down Enter\n114 key up Enter\n";
  for (int row = 0; row < 9; ++row) {
    const int at = 170 + 20 * row;
    script += std::to_string(at) + " key down Down\n" + std::to_string(at + 4) + " key up Down\n";
  }
  return script + "360 key down Enter\n364 key up Enter\n490 key down Right\n494 key up Right\n";
}

TEST_F(SampleFrontEnd, TheRecordTablesShowEachEventsRanks) {
  g_recordsFrame = kRecordsFrame;
  const std::string log = RunLogged(RecordsScript(), kRecordsRunFrames);
  ExpectLinesInOrder(log, {"menu: screen 41 Menu Principal PC", "menu: screen 3 Menu Record", "menu: screen 3 Menu Record"});
  EXPECT_EQ(g_seen.screen, 3);
  EXPECT_EQ(g_seen.viewedEvent, 1) << "the selector's step shows the next event";
  EXPECT_TRUE(Matches("front_end_records", g_seen.records, false));
}

// The key configuration's and the key summary's second pages, the language screen in French and
// the event selection's screens, on the OpenGL device.
TEST_F(SampleFrontEnd, TheGlDeviceDrawsTheKeyAndLanguageScreens) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  struct Case {
    const char* golden;
    std::string script;
    std::uint32_t* frameSlot;
    std::uint32_t frame;
    const Picture* picture;
    std::uint32_t runFrames;  // the question's own frames count in the run, not in the picture's frame
  };
  const Case cases[] = {
      {"front_end_keys_page2", Script("rebind_validate.input"), &g_keysFrame, kKeysPageFrame, &g_seen.keys, kKeysPageFrame + 1},
      {"front_end_summary_page2", Script("key_summary.input"), &g_summaryFrame, kSummaryFrame, &g_seen.summary, kSummaryFrame + 1},
      {"front_end_language_french", kLanguageScript, &g_languageFrame, kLanguageFrame, &g_seen.language, kLanguageFrame + 1},
      {"front_end_competitors", Script("menu_to_events.input") + kSelectionScript, &g_competitorsFrame, kCompetitorsFrame,
       &g_seen.competitors, kSelectionRunFrames},
      {"front_end_difficulty", Script("menu_to_events.input") + kSelectionScript, &g_difficultyFrame, kDifficultyFrame,
       &g_seen.difficulty, kSelectionRunFrames},
      {"front_end_records", RecordsScript(), &g_recordsFrame, kRecordsFrame, &g_seen.records, kRecordsFrame + 1},
      {"front_end_events_french", std::string(kLanguageScript) + kFrenchEventsScript, &g_frenchEventsFrame,
       kFrenchEventsFrame, &g_seen.frenchEvents, kFrenchEventsFrame + 1},
  };
  for (const Case& c : cases) {
    g_keysFrame = g_summaryFrame = g_languageFrame = g_competitorsFrame = g_difficultyFrame = g_recordsFrame = 0;
    g_frenchEventsFrame = 0;
    *c.frameSlot = c.frame;
    Run(c.script, c.runFrames);
    EXPECT_TRUE(Matches(c.golden, *c.picture, true));
  }
}

// The main menu's "Quit" asks its question in the message box over the dimmed menu ("No"
// focused, the default): Enter answers no and the menu stays; Left to "Yes" and Enter quits the
// game before the run's last frame. The box's picture is golden on both devices.
struct QuitRun {
  std::uint32_t modalFrames = 0;
  std::uint32_t pictureAt = 0;  // the modal frame whose picture is read (0: none)
  Picture box;
};
QuitRun g_quit;

bool QuitQuestionFrame(void* context) {
  (void)context;
  CKGameLoop* loop = g_pYellowPages != nullptr ? g_pYellowPages->m_pGameLoop : nullptr;
  const bool running = loop != nullptr && loop->ModalFrame();
  if (++g_quit.modalFrames == g_quit.pictureAt)
    g_quit.box.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_quit.box.width, &g_quit.box.height);
  return running;
}

// Enter on the language screen and the title, eight times Down to "Quit", Enter; then in the box
// `answer` (from frame 400).
std::string QuitScript(const char* answer) {
  std::string script = "50 key down Enter\n54 key up Enter\n110 key down Enter\n114 key up Enter\n";
  for (int i = 0; i < 8; ++i) {
    const int at = 170 + 20 * i;
    script += std::to_string(at) + " key down Down\n" + std::to_string(at + 4) + " key up Down\n";
  }
  script += "340 key down Enter\n344 key up Enter\n";
  return script + answer;
}
constexpr std::uint32_t kQuitRunFrames = 520;
constexpr std::uint32_t kQuitPictureModalFrame = 40;

TEST_F(SampleFrontEnd, QuitAsksItsQuestionAndAYesQuits) {
  struct Case {
    const char* what;
    const char* answer;
    const char* logged;
    bool quits;
  };
  const Case cases[] = {
      {"Enter on the focused No", "420 key down Enter\n424 key up Enter\n", "question (menu text 37) answered 6", false},
      {"Left to Yes, Enter", "400 key down Left\n404 key up Left\n420 key down Enter\n424 key up Enter\n",
       "question (menu text 37) answered 5", true},
  };
  for (const Case& c : cases) {
    g_quit = QuitRun{};
    g_quit.pictureAt = c.quits ? 0 : kQuitPictureModalFrame;
    SetMessageBoxFrameHook(&QuitQuestionFrame, nullptr);
    const std::string log = RunLogged(QuitScript(c.answer), kQuitRunFrames);
    SetMessageBoxFrameHook(nullptr, nullptr);
    ExpectLinesInOrder(log, {"menu: screen 41 Menu Principal PC", c.logged});
    EXPECT_GT(g_quit.modalFrames, 40u) << c.what << ": the box ran its own frames";
    if (c.quits) {
      EXPECT_LT(g_seen.frame + g_quit.modalFrames, kQuitRunFrames - 10) << c.what << ": the game ended before the last frame";
    } else {
      EXPECT_EQ(g_seen.screen, 41) << c.what;
      EXPECT_EQ(g_seen.frame + g_quit.modalFrames, kQuitRunFrames) << c.what;
      EXPECT_TRUE(Matches("front_end_quit_question", g_quit.box, false));
    }
  }
}


// From the hub's "Graphics": Up to the aspect, Right (from the defaults' 4:3, the window's 800x600,
// to 16:9: the display-mode selector moves to the first 16:9 mode, 1280x720), Down to "Confirm",
// Enter: the mode is applied and the box asks "Keep this display mode?" for 10 seconds. Left of
// the focused "No" to "Yes" and Enter keeps the mode; without an answer the size in force comes
// back (the window's, which the settings keep, with its aspect 4:3). After the kept mode, Up to
// "Screen position" and Enter open the screen position (its offsets: "X : +0", "Y : +0"), where
// Right and Down move the offsets 2 each frame they are held, and the picture in the window with
// them.
std::string GraphicsScript(const char* tail) {
  std::string script =
      "50 key down Enter\n54 key up Enter\n110 key down Enter\n114 key up Enter\n";
  for (int i = 0; i < 6; ++i) {
    const int at = 170 + 20 * i;
    script += std::to_string(at) + " key down Down\n" + std::to_string(at + 4) + " key up Down\n";
  }
  script += "300 key down Enter\n304 key up Enter\n380 key down Down\n384 key up Down\n400 key down Down\n"
            "404 key up Down\n420 key down Enter\n424 key up Enter\n520 key down Up\n524 key up Up\n"
            "560 key down Right\n564 key up Right\n580 key down Down\n"
            "584 key up Down\n600 key down Down\n604 key up Down\n620 key down Down\n624 key up Down\n"
            "640 key down Enter\n644 key up Enter\n";
  return script + tail;
}

TEST_F(SampleFrontEnd, TheDisplayModeIsKeptOnlyWhenConfirmed) {
  struct Case {
    const char* what;
    const char* tail;
    std::uint32_t frames;
    const char* logged;
    std::uint32_t width, aspect;
  };
  const Case cases[] = {
      {"no answer in 10 s", "", 1400, "options: display mode restored to 800x600", 800, 0},
      {"Yes",
       "720 key down Left\n724 key up Left\n740 key down Enter\n744 key up Enter\n"
       "800 key down Up\n804 key up Up\n820 key down Up\n824 key up Up\n840 key down Up\n844 key up Up\n"
       "860 key down Up\n864 key up Up\n880 key down Enter\n884 key up Enter\n"
       "920 key down Right\n923 key up Right\n950 key down Down\n952 key up Down\n",
       1000, "options: display mode kept", 1280, 1},
  };
  for (const Case& c : cases) {
    g_quit = QuitRun{};
    g_quit.pictureAt = c.width == 800 ? kQuitPictureModalFrame : 0;
    g_offsetFrame = c.width == 800 ? 0 : 5;
    SetMessageBoxFrameHook(&QuitQuestionFrame, nullptr);
    const std::string log = RunLogged(GraphicsScript(c.tail), c.frames);
    SetMessageBoxFrameHook(nullptr, nullptr);
    ExpectLinesInOrder(log, {"menu: screen 36 Menu Option OutGame PC", "menu: screen 37 Menu Option Graphique OutGame PC",
                             "options: display mode 1280x720x32, waiting for the player", c.logged});
    EXPECT_EQ(g_seen.width, c.width) << c.what;
    EXPECT_EQ(g_seen.aspect, c.aspect) << c.what;
    if (c.width == 800) {
      EXPECT_GE(g_quit.modalFrames, 625u) << "ten seconds of 16 ms frames";
      EXPECT_EQ(g_seen.screen, 37);
      EXPECT_TRUE(Matches("front_end_keep_mode_question", g_quit.box, false));
    } else {
      EXPECT_EQ(g_seen.screen, 27) << c.what;
      // Right held three frames, Down two: the offsets, read back from the graphics manager.
      constexpr int kX = 6, kY = 4;
      ASSERT_EQ(g_seen.offsetXSteps.size(), 3u);
      for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g_seen.offsetXSteps[i].first, g_seen.offsetXSteps[0].first + i) << "one step each held frame";
        EXPECT_EQ(g_seen.offsetXSteps[i].second, static_cast<std::int32_t>(2 * (i + 1)));
      }
      EXPECT_EQ(g_seen.offsetX, kX);
      EXPECT_EQ(g_seen.offsetY, kY);
      EXPECT_EQ(g_seen.adjustX, kX);
      EXPECT_EQ(g_seen.adjustY, kY);
      // The window shows the drawn picture moved right and down, black where it left.
      const Picture& drawn = g_seen.drawn;
      const Picture& shown = g_seen.shown;
      ASSERT_FALSE(shown.pixels.empty());
      ASSERT_EQ(drawn.pixels.size(), shown.pixels.size());
      std::size_t moved = 0, black = 0, edge = 0;
      for (int y = 0; y < drawn.height; ++y)
        for (int x = 0; x < drawn.width; ++x) {
          const std::uint32_t seen = shown.pixels[static_cast<std::size_t>(y * drawn.width + x)] & 0xFFFFFFu;
          if (x < kX || y < kY) {
            ++edge;
            black += seen == 0 ? 1 : 0;
          } else {
            moved += seen == (drawn.pixels[static_cast<std::size_t>((y - kY) * drawn.width + x - kX)] & 0xFFFFFFu) ? 1 : 0;
          }
        }
      EXPECT_EQ(black, edge);
      EXPECT_EQ(moved, static_cast<std::size_t>((drawn.width - kX) * (drawn.height - kY)));
    }
  }
  g_offsetFrame = 0;
}

TEST_F(SampleFrontEnd, TheGlDeviceDrawsTheMessageBox) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  struct Case {
    const char* golden;
    std::string script;
    std::uint32_t frames;
  };
  const Case cases[] = {{"front_end_quit_question", QuitScript("420 key down Enter\n424 key up Enter\n"), 440},
                        {"front_end_keep_mode_question", GraphicsScript(""), 720}};
  for (const Case& c : cases) {
    g_quit = QuitRun{};
    g_quit.pictureAt = kQuitPictureModalFrame;
    SetMessageBoxFrameHook(&QuitQuestionFrame, nullptr);
    Run(c.script, c.frames);
    SetMessageBoxFrameHook(nullptr, nullptr);
    EXPECT_TRUE(Matches(c.golden, g_quit.box, true));
  }
}

// Enter on the language screen and the title, then Enter on "Adventure": level 1 plays.
TEST_F(SampleFrontEnd, AdventureStartsLevelOne) {
  Run("50 key down Enter\n54 key up Enter\n110 key down Enter\n114 key up Enter\n170 key down Enter\n174 key up Enter\n",
      260);
  EXPECT_EQ(g_seen.level, 1);
  EXPECT_EQ(g_seen.flow, kFlowPlay);
}

// Past the demo limit: play in level 1 at 359.5 s of demo time ends the demo (state 9), Enter skips
// the end video, the front end opens at the title (state 4, coming back from a level), Enter passes
// it, and on the screen after a level (8) Enter starts level 1 again.
class DemoEndGame : public CKZqGameManager {
  K_CLASS(DemoEndGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    if (GetCurrentLevel() == 1 && GetFlowState() == kFlowPlay && !m_bSet) {
      // Half a second before the demo limit.
      m_f32DemoElapsed = 359.5f;
      m_bSet = true;
    }
    CKZqGameManager::Update(frame);
    const std::uint32_t n = g_seen.frame++;
    const std::int32_t level = GetCurrentLevel();
    if (GetFlowState() != g_seen.flow || GetScreen() != g_seen.screen || level != g_seen.level) {
      g_seen.flow = GetFlowState();
      g_seen.screen = GetScreen();
      g_seen.level = level;
      char line[96];
      std::snprintf(line, sizeof line, "frame=%u level=%d flow=%u screen=%u\n", n, level, g_seen.flow, g_seen.screen);
      g_seen.trace += line;
    }
  }
  static inline bool m_bSet = false;
};

struct SampleDemoEnd : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_seen = Seen{};
    DemoEndGame::m_bSet = false;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleDemoEnd, PastTheDemoLimitTheFrontEndOpensAtTheTitleAndLevelOnePlaysAgain) {
  os::SetFrameClockForTest(kFrameClockMs);
  Play<DemoEndGame>("100 key down Enter\n104 key up Enter\n160 key down Enter\n164 key up Enter\n"
                    "220 key down Enter\n224 key up Enter\n",
                    240);
  // (level, flow state, screen) at each change, without the frames.
  std::string seen;
  std::istringstream lines(g_seen.trace);
  for (std::string line; std::getline(lines, line);) seen += line.substr(line.find(' ') + 1) + "\n";
  EXPECT_EQ(seen,
            "level=1 flow=6 screen=42\n"   // play
            "level=1 flow=9 screen=42\n"   // 360 s: the end of the demo, the end video plays
            "level=1 flow=0 screen=42\n"   // Enter skips it: back to the front end
            "level=0 flow=4 screen=23\n"   // the title, coming back from a level
            "level=0 flow=5 screen=8\n"    // Enter: the screen after a level
            "level=1 flow=6 screen=42\n")  // Enter: a new game at level 1
      << g_seen.trace;
}

}  // namespace
