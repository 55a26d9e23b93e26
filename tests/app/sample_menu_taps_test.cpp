// What a player meets first, played from the front end on the fixed 16 ms frame clock with input
// scripts that tap as a person does (presses of one to fifteen frames, uneven gaps, a held key):
// each tap moves a menu's focus by one entry and steps a two-entry selector once, a held key
// repeats after its delay, a mouse click acts on the entry under the pointer, and every screen
// that closes takes its texts and pictures with it (the 2D layers are back as they were).
#include <gtest/gtest.h>

#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "menus/menu.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"

namespace {

constexpr std::uint32_t kTapsFrameMs = 16;
constexpr std::uint8_t kTapsMainMenu = 41;

// The 2D objects shown in the 2D manager's four layers and the menu manager's scene.
std::set<const CKObject2d*> ShownObjects2d() {
  std::set<const CKObject2d*> shown;
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  if (manager == nullptr) return shown;
  std::vector<const CScene2d*> scenes;
  for (std::uint32_t layer = 1; layer <= 4; ++layer)
    if (const CScene2d* scene = manager->GetLayer(layer)) scenes.push_back(scene);
  if (const CMenuManager* menus = manager->GetMenuManager(); menus != nullptr && menus->m_pScene != nullptr)
    scenes.push_back(menus->m_pScene);
  for (const CScene2d* scene : scenes)
    for (std::uint32_t i = 0; i < scene->GetCount(); ++i)
      if (const CKObject2d* object = scene->GetChild(i); object != nullptr && object->IsShown()) shown.insert(object);
  return shown;
}

// What the runs saw: the screen trace, the main menu's focus changes in order, the language at the
// end, and the shown 2D objects at the frames the test asks for.
struct TapsSeen : playcore_test::ScreenTrace {
  std::uint32_t frame = 0;
  std::vector<std::uint8_t> mainFocus;
  std::uint32_t languageCommitted = 99;
  std::vector<std::uint32_t> snapshotFrames;
  std::vector<std::set<const CKObject2d*>> snapshots;
  // Screens the test opens from the main menu: at `openFrames[i]` screen `openScreens[i]`, and the
  // main menu again `kTapsScreenHold` frames later.
  std::vector<std::uint32_t> openFrames;
  std::vector<std::uint8_t> openScreens;
  std::vector<std::uint8_t> screensSeen;
} g_taps;

constexpr std::uint32_t kTapsScreenHold = 60;

class TapsGame : public CKZqGameManager {
  K_CLASS(TapsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    const std::uint32_t n = g_taps.frame++;
    const std::uint8_t screen = GetScreen();
    const std::uint8_t focus = playcore_test::ScreenTrace::FocusOf(GetScreenObject(screen));
    if (screen == kTapsMainMenu && (g_taps.mainFocus.empty() || g_taps.mainFocus.back() != focus) &&
        (g_taps.screen != kTapsMainMenu || g_taps.focus != focus))
      g_taps.mainFocus.push_back(focus);
    if (g_taps.screensSeen.empty() || g_taps.screensSeen.back() != screen) g_taps.screensSeen.push_back(screen);
    g_taps.Note(n, GetFlowState(), screen, focus, GetCurrentLevel());
    g_taps.languageCommitted = GetCommittedSettings().m_u32Language;
    for (std::size_t i = 0; i < g_taps.openFrames.size(); ++i) {
      if (n == g_taps.openFrames[i]) RequestScreen(g_taps.openScreens[i]);
      if (n == g_taps.openFrames[i] + kTapsScreenHold) RequestScreen(kTapsMainMenu);
    }
    for (std::uint32_t at : g_taps.snapshotFrames)
      if (n == at) g_taps.snapshots.push_back(ShownObjects2d());
  }
};

struct SampleMenuTaps : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_taps = TapsSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
  std::string Run(const std::string& script, std::uint32_t frames) {
    return PlayLogged<TapsGame>(script, frames, "info");
  }
};

// The language screen opens at frame 1 and the main menu at 113 (after Enter on the title at 110);
// each screen swallows input for its first half second.
TEST_F(SampleMenuTaps, EachTapMovesOneEntryAndAHeldKeyRepeatsAfterItsDelay) {
  const std::string script = playcore_test::AppDataScript("menu_taps.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/menu_taps.input";
  const std::string log = Run(script, 640);
  // Up to the language selector, then three taps of Right (160 to 224 ms): French, English, French.
  EXPECT_EQ(g_taps.languageCommitted, 1u) << "three taps of the two-entry selector leave it stepped once";
  // On the main menu (one column: 0, 8, 1, 3, 4, 5, 2, 6, 7, 9 from the top): five taps of Down
  // of 32, 112, 240, 16 and 240 ms, one of Up of 192 ms, then Down held 960 ms: one step at the
  // press, then after 0.5 s one every 0.2 s.
  const std::vector<std::uint8_t> expected = {0, 8, 1, 3, 4, 5, 4, 5, 2, 6, 7};
  EXPECT_EQ(g_taps.mainFocus, expected) << g_taps.trace;
  EXPECT_EQ(log.find("[warn]"), std::string::npos) << log;
}

// With "Adventure" focused, a click on "Events" (the second row) opens the events screen; a click
// beside the menu presses nothing.
TEST_F(SampleMenuTaps, AMouseClickActsOnTheEntryUnderThePointer) {
  // The pointer at (20, 187) of the 800 x 600 window, beside the second row: nothing is pressed.
  const std::string start = "50 key down Enter\n54 key up Enter\n110 key down Enter\n114 key up Enter\n"
                            "150 mouse move -5000 -5000\n";
  Run(start + "151 mouse move 20 187\n160 mouse button 0 down\n164 mouse button 0 up\n", 240);
  EXPECT_EQ(g_taps.screen, kTapsMainMenu) << "a click beside the entries pressed nothing\n" << g_taps.trace;
  EXPECT_EQ(g_taps.level, 0) << "the focused \"Adventure\" did not start";
  // On "Events" (the second row, at (400, 187)) while "Adventure" is focused: the events screen.
  g_taps = TapsSeen{};
  Run(start + "151 mouse move 400 187\n160 mouse button 0 down\n164 mouse button 0 up\n", 240);
  EXPECT_EQ(g_taps.screen, 15u) << "the click opened the events screen, not the adventure\n" << g_taps.trace;
}

// Options, Controls, Key summary, then Escape three times, back to the main menu: the summary's
// rows are gone with it.
TEST_F(SampleMenuTaps, TheKeySummaryLeavesNothingBehind) {
  std::string script = playcore_test::AppDataScript("key_summary.input");
  ASSERT_FALSE(script.empty());
  // Without the page turn, and with Escape again at 740 and 840.
  for (const char* line : {"540 key down Enter\n", "544 key up Enter\n"}) {
    const std::size_t at = script.find(line);
    ASSERT_NE(at, std::string::npos);
    script.erase(at, std::string(line).size());
  }
  script += "740 key down Escape\n744 key up Escape\n840 key down Escape\n844 key up Escape\n";
  g_taps.snapshotFrames = {160, 930};
  Run(script, 940);
  ASSERT_EQ(g_taps.snapshots.size(), 2u);
  EXPECT_EQ(g_taps.screen, kTapsMainMenu) << g_taps.trace;
  EXPECT_NE(g_taps.trace.find("screen=40"), std::string::npos) << g_taps.trace;
  std::vector<const CKObject2d*> left;
  for (const CKObject2d* object : g_taps.snapshots[1])
    if (g_taps.snapshots[0].count(object) == 0) left.push_back(object);
  EXPECT_TRUE(left.empty()) << left.size() << " 2D objects still shown on the main menu\n" << g_taps.trace;
}

// Every front-end screen opened from the main menu and closed again: the 2D layers show what they
// showed before it opened.
TEST_F(SampleMenuTaps, EveryScreenTakesItsTextsAndPicturesWithIt) {
  // The screens of the front end's game manager that a player reaches from the main menu.
  const std::uint8_t screens[] = {2, 3, 8, 10, 11, 14, 15, 24, 25, 27, 31, 36, 37, 38, 39, 40};
  std::uint32_t at = 200;
  for (std::uint8_t s : screens) {
    g_taps.openFrames.push_back(at);
    g_taps.openScreens.push_back(s);
    g_taps.snapshotFrames.push_back(at - 1);
    g_taps.snapshotFrames.push_back(at + 2 * kTapsScreenHold);
    at += 2 * kTapsScreenHold + 20;
  }
  Run("50 key down Enter\n54 key up Enter\n110 key down Enter\n114 key up Enter\n", at + 10);
  ASSERT_EQ(g_taps.snapshots.size(), 2 * sizeof screens) << g_taps.trace;
  for (std::size_t i = 0; i < sizeof screens; ++i) {
    SCOPED_TRACE("screen " + std::to_string(screens[i]));
    const auto& before = g_taps.snapshots[2 * i];
    const auto& after = g_taps.snapshots[2 * i + 1];
    std::size_t left = 0, gone = 0;
    for (const CKObject2d* object : after) left += before.count(object) == 0 ? 1 : 0;
    for (const CKObject2d* object : before) gone += after.count(object) == 0 ? 1 : 0;
    EXPECT_EQ(left, 0u) << "2D objects the screen left shown";
    EXPECT_EQ(gone, 0u) << "2D objects of the main menu no longer shown";
  }
  EXPECT_EQ(g_taps.screen, kTapsMainMenu) << g_taps.trace;
}

}  // namespace
