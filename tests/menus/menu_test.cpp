// Screens and buttons on a clip built in memory, driven frame by frame on an injected clock and
// injected "Flash Manager" actions: navigation, validate, shortcuts, incoming messages, element
// animation, the screen record, the buttons' states and actions, the menu classes and the
// front-end screens.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <map>
#include <limits>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "audio/sekens.h"
#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/game/loc_text.h"
#include "core/io/stream_memory.h"
#include "core/runtime/memory.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "core/runtime/random.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "core/game/user_settings.h"
#include "menus/button_double.h"
#include "menus/menu_classes.h"
#include "menus/message_box.h"
#include "menus/option_screens.h"
#include "menus/record_score.h"
#include "menus/widget.h"
#include "platform/video/bink.h"
#include "ui2d/text_2d.h"
#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/game/playcore.h"
#include "core/game/game_video.h"
#include "game/flow/zq_game_elements.h"
#include "game/flow/zq_game_state.h"
#include "menus/scrolling_menu.h"
#include "core/game/loc_text.h"
#include "core/game/loc_manager.h"
#include "core/game/loc_text_accessor.h"
#include "render/screen_fx.h"
#include "render/sg_node.h"
#include "render/video.h"
#include "tests/support/byte_stream.h"
#include "tests/support/flash_activator.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/list_refs.h"
#include "tests/support/test_screen.h"
#include "tests/support/ui2d_writer.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/object_2d.h"

namespace {

using playcore_test::TestScreen;

// Drives screens, buttons, selectors and the message box through their own calls and checks
// states, requests and texts. Input comes from a global map of held actions, time from a
// fixed-step clock, and the actions that ran land in a recording sink; the base fixture installs
// these hooks, and derived fixtures add a player record, a modal box, speech or texts. A typical
// test builds its buttons, enters with Update(1, 0), lets the lock-out pass with Update(0, 0),
// then holds actions or calls ChangeWidgetState directly; Update(2, next) leaves. Objects are
// wired by raw pointers, so a test unhooks its locals before they go.
constexpr float kStep = 0.125f;  // exact in binary: the lock-out is four frames, a repeat two

// Actions of player p: p x 20 + a.
enum : std::uint32_t { kLeft = 0, kRight = 1, kUp = 2, kDown = 3, kValidate = 4, kBack = 5 };

// The steps are constant, but the total game time stands still until Advance is called. Most tests
// need only the steps; the speech tests need the total as well.
class StepFrame : public CKClock {
 public:
  explicit StepFrame(float step) {
    m_u32Mode = 0;
    m_afStep[0] = m_afStep[1] = m_afStep[2] = step;
  }
  // The game time moves on by one step.
  void Advance() { m_afTotal[0] += m_afStep[0]; }
};

// An entry stays held over any number of updates until a test removes it. Player 1's actions start
// at 20, so its validate is 24.
std::map<std::uint32_t, float> g_Held;  // action -> analog value (held while present)
std::uint8_t HeldState(std::uint32_t action) { return g_Held.count(action) != 0 ? 255 : 0; }
// Looks up with find, since operator[] would add the action to the map and HeldState would then
// report it as held.
float HeldValue(std::uint32_t action) {
  auto found = g_Held.find(action);
  return found != g_Held.end() ? found->second : 0.0f;
}
const CKMenuInputSource kHeldInput{HeldState, HeldValue};

// Records the game elements of the state actions that ran: each state's list holds its marker.
struct RecordingSink : CKButtonActionSink {
  // Keeps the order of the calls, which Ran() later turns into a list of state numbers.
  void GoToElement(CKBase* element) override { m_Elements.push_back(element); }
  std::vector<CKBase*> m_Elements;
};

// Carries no data: only its address counts, because Ran() compares pointers to find the state a
// call came from.
class Marker : public CKObject {
  K_CLASS(Marker, CKObject, kFamilyLogic, 1996)
};

// Counts quits and returns to the front end in place of carrying them out. SetOptionGatedFlag is
// counted and still passed on to the base, so its effect on the game remains.
class Game : public CKZqGameManager {
 public:
  bool IsCompetitionTeam() override { return m_bCompetition; }
  // Only player 0 has a pointer; the others get null.
  const float* GetPointerPosition(std::uint32_t player) override { return player == 0 ? m_afPointer : nullptr; }
  float m_afPointer[2] = {0.25f, 0.75f};
  void RequestQuit() override { ++m_u32Quits; }
  void ReturnToFrontEnd() override { ++m_u32Returns; }
  std::int32_t SetOptionGatedFlag(std::uint32_t a, std::uint32_t b) override {
    ++m_u32SaveNotices;
    return CKZqGameManager::SetOptionGatedFlag(a, b);
  }
  std::uint32_t m_u32SaveNotices = 0;
  std::uint32_t m_u32Quits = 0;
  std::uint32_t m_u32Returns = 0;
  bool m_bCompetition = false;
};

// Draws nothing. The tests read the scale, the position and the shown flag that the menu code
// leaves in the base class.
class Probe2d : public CKObject2d {
  K_CLASS(Probe2d, CKObject2d, kFamilyGraphics, 1997)
 public:
  void Scale(float, float) override {}
  bool Draw(CKClock*) override { return true; }
};

class MenuTest : public ui2dtest::Ui2dTest {
 protected:
  // The yellow pages exist before the clip is read, and the input, clock and sink hooks are set
  // before a screen is entered. A screen cannot be built earlier than this, since Build hands it
  // m_Clip.
  void SetUp() override {
    Ui2dTest::SetUp();
    Open(400, 300);
    m_pPages = std::make_unique<CKYellowPages>();
    GfxStream* stream = ReadStream(ui2dw::ClipBody(ui2dw::TitleClip()), false);
    m_Clip.m_pPlayer = Gfx2dAnimPlayerStreamRead(nullptr, stream);
    GfxStreamClose(stream, nullptr);
    ASSERT_NE(m_Clip.m_pPlayer, nullptr);
    m_Clip.m_pActivator = &m_Activator;
    g_Held.clear();
    SetMenuInputSource(&kHeldInput);
    SetMenuFrameSource(&m_Frame);
    SetButtonActionSink(&m_Sink);
    // Player 0 counts as a menu player from the start. Tests that need player 1 set that flag
    // themselves, and some screens clear or restore both.
    m_Game.m_u32StateWord |= IKCommonGameManager::kStatePausePlayer0;
    for (Marker& marker : m_Markers) (void)marker;
  }
  // The hooks point at members of this fixture, so they are taken out first. The buttons then go
  // while the yellow pages still exist, and the 2D layer closes last.
  void TearDown() override {
    SetMenuInputSource(nullptr);
    SetMenuFrameSource(nullptr);
    SetButtonActionSink(nullptr);
    m_Buttons.clear();
    m_pPages.reset();
    Ui2dTest::TearDown();
  }
  // n buttons in a column (down: i -> i + 1), each state's game-element list holding marker s.
  template <class Screen>
  void Build(Screen* screen, std::uint32_t n) {
    // The screen receives raw pointers, while the buttons stay owned by m_Buttons. A second Build
    // appends to that list, so m_Buttons[i] is widget i of a screen only if the list was empty
    // before; a test that builds several screens clears it in between.
    screen->m_pOwner = &m_Game;
    screen->m_pClip = &m_Clip;
    ASSERT_TRUE(screen->m_Widgets.Allocate(n, CKMenu::kWidgetStep));
    for (std::uint32_t i = 0; i < n; ++i) {
      auto button = std::make_unique<CKInterfaceButton>();
      button->m_pOwner = screen;
      // Two frames of 0.125 s, the shortest span in which a pressed state can be seen for more
      // than the frame of the press.
      button->m_fPressTime = 0.25f;
      // Entry 1 is the way down and entry 0 the way up, with 255 for none. In a column of four,
      // button 0 has {255, 1} and button 3 has {2, 255}.
      button->m_au8Neighbours[1] = i + 1 < n ? static_cast<std::uint8_t>(i + 1) : 255;
      button->m_au8Neighbours[0] = i > 0 ? static_cast<std::uint8_t>(i - 1) : 255;
      for (std::uint32_t s = 0; s < CKInterfaceButton::kStates; ++s) {
        // Every state gets a list of exactly one marker, so one entry in the sink means that one
        // state's actions ran once.
        ASSERT_TRUE(button->m_aStates[s].m_GameElements.Allocate(1, 0));
        button->m_aStates[s].m_GameElements[0] = &m_Markers[s];
      }
      screen->m_Widgets[i] = button.get();
      m_Buttons.push_back(std::move(button));
    }
  }
  // The states whose actions ran, in order ("4,2").
  std::string Ran() {
    // Empties the sink as it reads it, so each call reports what ran since the last one. A bare
    // Ran() in a test throws away what the steps before it caused.
    std::string out;
    for (CKBase* element : m_Sink.m_Elements)
      for (std::uint32_t s = 0; s < CKInterfaceButton::kStates; ++s)
        if (element == &m_Markers[s]) out += (out.empty() ? "" : ",") + std::to_string(s);
    m_Sink.m_Elements.clear();
    return out;
  }
  // Enters the screen and runs its four frames of lock-out.
  static void OpenPastTheLockOut(CKMenu* screen) {
    // Mode 1 enters, mode 0 is an ordinary frame. Four frames of 0.125 s make up the 0.5 s in
    // which input is ignored; the actions in g_Held are left as they are.
    screen->Update(1, 0);
    for (int f = 0; f < 4; ++f) screen->Update(0, 0);
  }
  std::uint8_t State(std::uint32_t i) const { return m_Buttons[i]->m_u8VisualState; }

  std::unique_ptr<CKYellowPages> m_pPages;
  CKFlashUI m_Clip;
  playcore_test::TestFlashActivator m_Activator;
  StepFrame m_Frame{kStep};
  RecordingSink m_Sink;
  Game m_Game;
  Marker m_Markers[CKInterfaceButton::kStates];
  std::vector<std::unique_ptr<CKInterfaceButton>> m_Buttons;
};

// ---- navigation --------------------------------------------------------------------------------

// One frame of a script: the actions held in it, then what each player's focus is after it.
struct ScriptFrame {
  std::vector<std::uint32_t> held;
  std::uint8_t focus0;
  // Compared in two-player cases only; in the others it is a filler.
  std::uint8_t focus1;
};
struct NavigationCase {
  const char* name;
  bool twoPlayers;
  std::int32_t hidden;  // a widget hidden from navigation, -1 none
  std::vector<ScriptFrame> frames;
};

TEST_F(MenuTest, NavigationFollowsTheScriptedInput) {
  // Down is held in all four frames and still moves nothing. Each case starts with these frames,
  // so a script's own first frame is the first one after the lock-out.
  const std::vector<ScriptFrame> lockOut = {{{kDown}, 0, 0}, {{kDown}, 0, 0}, {{kDown}, 0, 0}, {{kDown}, 0, 0}};
  auto after = [&](std::vector<ScriptFrame> frames) {
    std::vector<ScriptFrame> all = lockOut;
    all.insert(all.end(), frames.begin(), frames.end());
    return all;
  };
  // Counted in frames, the 0.5 s wait is four and the 0.2 s repeat is two, since one frame of
  // 0.125 s falls short of it. A key pressed and held therefore reads 1, 1, 1, 1, 2, 2, 3.
  const NavigationCase cases[] = {
      // Held since the screen opened: nothing for the 0.5 s lock-out, none at its end either (the
      // key was not pressed on this screen), then the repeat: 0.5 s on, then every 0.2 s.
      {"held since the screen opened", false, -1,
       after({{{kDown}, 0, 0}, {{kDown}, 0, 0}, {{kDown}, 0, 0}, {{kDown}, 0, 0}, {{kDown}, 1, 0}, {{kDown}, 1, 0},
              {{kDown}, 2, 0}})},
      // A press steps once at once; held, it waits 0.5 s, then repeats every 0.2 s (at most once a
      // frame).
      {"press and hold", false, -1,
       after({{{}, 0, 0}, {{kDown}, 1, 0}, {{kDown}, 1, 0}, {{kDown}, 1, 0}, {{kDown}, 1, 0}, {{kDown}, 2, 0},
              {{kDown}, 2, 0}, {{kDown}, 3, 0}})},
      // Released and pressed again: the new press steps at once, however short the taps.
      {"press again", false, -1, after({{{}, 0, 0}, {{kDown}, 1, 0}, {{}, 1, 0}, {{kDown}, 2, 0}, {{}, 2, 0}, {{kDown}, 3, 0}})},
      // The second direction action of a pair moves the same way; up goes back.
      {"second action and up", false, -1, after({{{}, 0, 0}, {{9}, 1, 0}, {{}, 1, 0}, {{kUp}, 0, 0}})},
      // Another direction while one is held is a fresh press.
      {"direction change", false, -1, after({{{}, 0, 0}, {{kDown}, 1, 0}, {{kDown, kUp}, 0, 0}})},
      // A widget hidden from navigation is stepped over.
      {"hidden widget", false, 1, after({{{}, 0, 0}, {{kDown}, 2, 0}})},
      // The second player moves alone from the shared widget.
      {"two players", true, -1, after({{{20 + kDown}, 0, 1}})},
  };
  for (const NavigationCase& c : cases) {
    SCOPED_TRACE(c.name);
    TestScreen screen;
    Build(&screen, 4);
    // The game object is shared by all cases, so the second player's flag is set or cleared each
    // time.
    if (c.twoPlayers)
      m_Game.m_u32StateWord |= IKCommonGameManager::kStatePausePlayer1;
    else
      m_Game.m_u32StateWord &= ~IKCommonGameManager::kStatePausePlayer1;
    g_Held.clear();
    screen.Update(1, 0);
    if (c.hidden >= 0) m_Buttons[c.hidden]->m_u8Flags |= CKInterfaceWidget::kFlagNoNavigation;
    for (std::size_t f = 0; f < c.frames.size(); ++f) {
      // Rebuilt for every frame, so an action missing from the script's frame counts as released.
      // That is what makes the next press a fresh one.
      g_Held.clear();
      for (std::uint32_t action : c.frames[f].held) g_Held[action] = 1.0f;
      screen.Update(0, 0);
      EXPECT_EQ(screen.m_au8Focus[0], c.frames[f].focus0) << "frame " << f;
      if (c.twoPlayers) EXPECT_EQ(screen.m_au8Focus[1], c.frames[f].focus1) << "frame " << f;
    }
    // Both widgets show the focused state at the same time, one for each player.
    if (c.twoPlayers) {
      EXPECT_EQ(State(0), CKInterfaceWidget::kStateFocused) << "the first player still holds widget 0";
      EXPECT_EQ(State(1), CKInterfaceWidget::kStateFocused);
    }
    // Without this the next case's Build would append its buttons after these, and
    // m_Buttons[c.hidden] would name a button of the old screen.
    m_Buttons.clear();
    m_Sink.m_Elements.clear();
  }
}

// The flag moves the pressed state's actions from the entry of that state to its end. While
// validate is held the sink stays empty; afterwards it holds state 4's marker, then state 2's,
// once each.
TEST_F(MenuTest, ActOnReleaseRunsThePressedActionsThenTheFocusedOnesOnce) {
  TestScreen screen;
  Build(&screen, 2);
  screen.Update(1, 0);
  m_Buttons[0]->m_u8Flags |= CKInterfaceWidget::kFlagActOnRelease;
  for (int f = 0; f < 4; ++f) screen.Update(0, 0);
  EXPECT_EQ(Ran(), "") << "the state set by the reset runs nothing before the widget is live";
  g_Held[kValidate] = 1.0f;
  screen.Update(0, 0);
  screen.Update(0, 0);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStatePressed);
  EXPECT_EQ(Ran(), "") << "entering the pressed state runs nothing";
  g_Held.clear();
  screen.Update(0, 0);  // released: the press time (0.25 s) starts
  EXPECT_EQ(State(0), CKInterfaceWidget::kStatePressed);
  // The release frame has used 0.125 s of the 0.25 s press time, so this frame completes it.
  screen.Update(0, 0);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStateFocused);
  EXPECT_EQ(Ran(), "4,2");
  for (int f = 0; f < 4; ++f) screen.Update(0, 0);
  EXPECT_EQ(Ran(), "");
}

// Without the flag the pressed actions run in the frame of the press itself, and the focused ones
// when the press time ends, although the key is still down.
TEST_F(MenuTest, APlainPressShowsThePressedStateForItsPressTime) {
  TestScreen screen;
  Build(&screen, 2);
  OpenPastTheLockOut(&screen);
  g_Held[kValidate] = 1.0f;
  screen.Update(0, 0);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStatePressed);
  EXPECT_EQ(Ran(), "4");
  screen.Update(0, 0);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStateFocused) << "0.25 s are two frames";
  EXPECT_EQ(Ran(), "2");
  screen.Update(0, 0);
  EXPECT_EQ(Ran(), "") << "validate still held: the latch keeps a second press away";
}

TEST_F(MenuTest, ADisabledPressGivesStateThreeAndItsActions) {
  TestScreen screen;
  Build(&screen, 2);
  OpenPastTheLockOut(&screen);
  m_Buttons[0]->SetDisabled(true);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStateFocusedDisabled);
  Ran();
  // The button is in state 3 already, so this request changes nothing and runs no actions. The
  // single "3" read further down comes from the second request alone.
  m_Buttons[0]->Request(CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStateFocusedDisabled);
  // Put back by hand to idle disabled, so that the next press request has a state to change: it
  // moves 1 to 3 and runs the actions of state 3.
  m_Buttons[0]->m_u8VisualState = CKInterfaceWidget::kStateIdleDisabled;
  m_Buttons[0]->Request(CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStateFocusedDisabled);
  EXPECT_EQ(Ran(), "3");
  // Through the screen the focused disabled widget takes no press.
  g_Held[kValidate] = 1.0f;
  screen.Update(0, 0);
  EXPECT_EQ(Ran(), "");
}

TEST_F(MenuTest, AShortcutOnADisabledButtonDoesNothing) {
  TestScreen screen;
  Build(&screen, 3);
  OpenPastTheLockOut(&screen);
  // A shortcut works without the focus, which stays on button 0 through the whole test.
  m_Buttons[2]->m_u8Shortcut = kBack;
  m_Buttons[2]->SetDisabled(true);
  Ran();
  g_Held[20 * 0 + 15] = 1.0f;  // the second key of the shortcut 5
  screen.Update(0, 0);
  EXPECT_EQ(State(2), CKInterfaceWidget::kStateIdleDisabled);
  EXPECT_EQ(Ran(), "");
  // The key is still held from the refused frame. That frame did not use the press up, so enabling
  // the button is enough for the next update to take it.
  m_Buttons[2]->SetDisabled(false);
  Ran();
  screen.Update(0, 0);
  EXPECT_EQ(State(2), CKInterfaceWidget::kStatePressed) << "enabled, the same key presses it";
  EXPECT_EQ(Ran(), "4");
  screen.Update(0, 0);
  EXPECT_EQ(State(2), CKInterfaceWidget::kStateIdle) << "not the first player's focus: back to idle";
}

// ---- incoming messages -------------------------------------------------------------------------

TEST_F(MenuTest, MessageTwoIsHeldBackUntilMessageThreeArrives) {
  TestScreen screen;
  Build(&screen, 1);
  CKFlashMessageIn messages[TestScreen::kIncoming];
  // Each incoming slot gets an object of its own, because a message is recognised by the address
  // of its sender: messages[2] is message 2.
  for (std::uint32_t i = 0; i < TestScreen::kIncoming; ++i) screen.m_apIncoming[i] = &messages[i];
  screen.Update(1, 0);
  // 0x2300 is the code the screen handles. Message 4 goes out first and is seen in the next frame,
  // while 2 stays behind although both arrived together.
  screen.HandleMessage(0x2300, &messages[4]);
  screen.HandleMessage(0x2300, &messages[2]);
  screen.Update(0, 0);
  EXPECT_EQ(screen.m_Seen.back(), "4") << "2 is held back";
  screen.Update(0, 0);
  EXPECT_EQ(screen.m_Seen.back(), "");
  // The held message comes out ahead of the one that released it, hence "2,3".
  screen.HandleMessage(0x2300, &messages[3]);
  screen.Update(0, 0);
  EXPECT_EQ(screen.m_Seen.back(), "2,3");
  EXPECT_EQ(m_Game.m_u32RequestedCount, 0u) << "3 without a scheduled change only releases the held message";
  // Scheduling only marks the change as pending. The request reaches the game when message 3
  // arrives, and it then carries the scheduled number 15.
  screen.ScheduleScreen(15);
  EXPECT_NE(screen.m_u32Flags & CKMenu::kFlagScreenPending, 0u);
  screen.HandleMessage(0x2300, &messages[3]);
  screen.Update(0, 0);
  ASSERT_EQ(m_Game.m_u32RequestedCount, 1u);
  EXPECT_EQ(m_Game.m_au8RequestedScreens[0], 15);
  EXPECT_EQ(screen.HandleMessage(0x2301, &messages[3]), 1) << "other messages are not handled";
}

TEST_F(MenuTest, AVideoCueWithAWaitFramePausesTheClip) {
  TestScreen screen;
  Build(&screen, 1);
  CKFlashMessageIn go, wait;
  CKVideoSegment plain, held;
  ASSERT_TRUE(screen.m_VideoCues.Allocate(2, 0));
  // A cue holds the message that starts it, the segment and the clip frame to wait for. 0 asks for
  // no wait, and m_i32CueFrame stays at -1 while nothing is waited for.
  screen.m_VideoCues[0] = CKMenuVideoCue{&go, &plain, 0};
  screen.m_VideoCues[1] = CKMenuVideoCue{&wait, &held, 12};
  screen.Update(1, 0);
  ASSERT_EQ(m_Clip.GetState(), kFlashRunning);
  screen.HandleMessage(0x2300, &go);
  EXPECT_EQ(m_Clip.GetState(), kFlashRunning) << "wait frame 0: the clip goes on";
  EXPECT_EQ(screen.m_i32CueFrame, -1);
  screen.HandleMessage(0x2300, &wait);
  EXPECT_EQ(m_Clip.GetState(), kFlashPaused);
  EXPECT_EQ(screen.m_i32CueFrame, 12);
  // A looping segment has no end that could let the clip go on, so the same cue with frame 12 must
  // not hold it now.
  held.m_u32DefaultEndMode = CKVideoSegment::kEndLoop;
  screen.Update(1, 0);
  screen.HandleMessage(0x2300, &wait);
  EXPECT_EQ(screen.m_i32CueFrame, -1) << "a looping segment never holds the clip";
}

TEST_F(MenuTest, AScreenWithoutAClipOnlyAnswersItsId) {
  TestScreen screen;
  Build(&screen, 2);
  // Without a clip both the entry and the frame update return the screen's number and leave the
  // widgets unreset. Close has to cope with the missing clip too.
  screen.m_pClip = nullptr;
  EXPECT_EQ(screen.Update(1, 0), TestScreen::kScreenId);
  EXPECT_EQ(State(0), CKInterfaceWidget::kStateNone) << "not opened";
  EXPECT_EQ(screen.Update(0, 0), TestScreen::kScreenId);
  screen.Close();
}

// ---- elements ----------------------------------------------------------------------------------

TEST_F(MenuTest, A2dElementWhoseScaleTurnsNegativeIsDrawnWithItsMagnitude) {
  TestScreen screen;
  Build(&screen, 1);
  Probe2d object;
  ASSERT_TRUE(screen.m_Elements2d.Allocate(1, 0));
  CKMenuElement2d& e = screen.m_Elements2d[0];
  e.m_pObject = &object;
  // Called before the oscillation is set up: it leaves the element at the base scale of 1 that the
  // last check relies on.
  screen.ResetElements();
  e.m_u8Oscillate = 1;
  // The scale is the base plus amplitude times sine: 1 + 3 x (-1) = -2, of which 2 is drawn. The
  // phase is subtracted from the time, so after one step of 0.125 the angle is 0.125 - (0.125 + pi
  // / 2).
  e.m_afAmplitude[0] = e.m_afAmplitude[1] = 3.0f;
  e.m_afFrequency[0] = e.m_afFrequency[1] = 1.0f;
  e.m_afPhase[0] = e.m_afPhase[1] = kStep + 1.5707964f;  // sin(-pi/2) after one frame
  screen.AnimateElements();
  EXPECT_NEAR(object.m_afScale[0], 2.0f, 1e-5f);
  EXPECT_NEAR(object.m_afScale[1], 2.0f, 1e-5f);
  // Without oscillation the base scale holds; a timed effect without a hide time keeps the largest float.
  e.m_u8Oscillate = 0;
  screen.AnimateElements();
  EXPECT_EQ(object.m_afScale[0], 1.0f);
}

// A 3D element without amplitude leaves its node unturned where it stands, scaled by (s, s, -s);
// with amplitude it turns it.
TEST_F(MenuTest, A3dElementWithZeroAmplitudeStandsUnturnedAndScaled) {
  TestScreen screen;
  Build(&screen, 1);
  CNode node;
  CKMatrix* matrix = node.GetModellingMatrix();
  ASSERT_NE(matrix, nullptr);
  const CKVector3 yAxis(0.0f, 1.0f, 0.0f);
  // This turn is there to be overwritten. With no amplitude the matrix must come out as plain
  // scale, with nothing left of the 30 degrees.
  node.SetRotation(&yAxis, 30.0f);
  // The position has to survive the rewriting of the other three rows.
  matrix->pos = {3.0f, 4.0f, 5.0f};
  ASSERT_TRUE(screen.m_Elements3d.Allocate(1, 0));
  CKMenuElement3d& e = screen.m_Elements3d[0];
  e.m_pNode = &node;
  // The frequencies are not zero, so it is the missing amplitude alone that keeps the node
  // unturned.
  for (float& f : e.m_afFrequency) f = 1.0f;
  e.m_fBaseScale = 2.0f;
  screen.ResetElements();
  screen.AnimateElements();
  const GfxV3d expected[4] = {{2.0f, 0.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, {0.0f, 0.0f, -2.0f}, {3.0f, 4.0f, 5.0f}};
  const GfxV3d* rows[4] = {&matrix->right, &matrix->up, &matrix->at, &matrix->pos};
  for (int r = 0; r < 4; ++r) {
    EXPECT_FLOAT_EQ(rows[r]->x, expected[r].x) << "row " << r;
    EXPECT_FLOAT_EQ(rows[r]->y, expected[r].y) << "row " << r;
    EXPECT_FLOAT_EQ(rows[r]->z, expected[r].z) << "row " << r;
  }
  // Only this one changes, and right.z leaves zero, which no scaling could cause. The position
  // still holds.
  e.m_afAmplitude[1] = 45.0f;  // degrees about y
  screen.AnimateElements();
  EXPECT_GT(std::fabs(matrix->right.z), 0.1f) << "an amplitude turns the node";
  EXPECT_FLOAT_EQ(matrix->pos.x, 3.0f);
}

// ---- the screen record -------------------------------------------------------------------------

using RecordStream = playcore_test::ByteStream;

// Owner, clip, then the lists; `widgets` last first.
kwn::Bytes ScreenRecord(std::uint32_t valuePairs, const std::vector<KwnObjectRef>& incoming,
                        const std::vector<KwnObjectRef>& widgets, std::uint32_t flags = 7) {
  // Written in the order in which the screen reads it. The two leading references take 8 bytes, so
  // the value-pair count starts at byte 8, which a test below uses to spoil it. The class needs no
  // display pairs and no anchor groups, so nothing stands for them here.
  kwn::KwnBytes out;
  out.NullRef().NullRef().U32(valuePairs);
  // The values tell the entries apart: the pair written last holds 101 and ends up as entry 0.
  for (std::uint32_t i = 0; i < valuePairs; ++i) out.U32(100 + i).NullRef();
  out.U32(0).U32(0).U32(0);  // 3D, 2D elements, timed effects
  for (KwnObjectRef ref : incoming) out.Ref(ref);
  out.NullRef();  // the flash element
  out.U32(0);     // video cues
  out.U32(flags).U32(static_cast<std::uint32_t>(widgets.size()));
  for (KwnObjectRef ref : widgets) out.Ref(ref);
  return out.Take();
}

TEST(MenuRecord, ReadsItsItemsLastFirstAndEmptiesWhatIsNoWidget) {
  playcore_test::ListRefs refs;
  CKInterfaceButton a, b, c;
  // An ordinary object in the widget list. It resolves like the others and is sorted out by its
  // type.
  Marker notWidget;
  CKFlashMessageIn in0, in5;
  std::vector<KwnObjectRef> incoming(6, kKwnNullRef);
  incoming[0] = refs.Name(&in0);
  incoming[5] = refs.Name(&in5);
  // Widgets stored last first: c is entry 3, a entry 0.
  const kwn::Bytes bytes =
      ScreenRecord(2, incoming, {refs.Name(&c), refs.Name(&notWidget), refs.Name(&b), refs.Name(&a)});
  RecordStream stream;
  ASSERT_TRUE(stream.Open(bytes, &refs));
  TestScreen screen;
  ASSERT_EQ(screen.Load(&stream.m_Stream, 0), 1);
  // A remainder of 0 shows that the reader and the record agree on the length of every field, not
  // only on the values checked below.
  EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);
  ASSERT_EQ(screen.m_ValuePairs.m_u32Count, 2u);
  EXPECT_EQ(screen.m_ValuePairs[0].m_u32Value, 101u) << "value pairs are stored last first";
  EXPECT_EQ(screen.m_Elements3d.m_u32Count, 0u);
  EXPECT_EQ(screen.m_Elements3d.m_pData, nullptr) << "a count of 0 allocates nothing";
  EXPECT_EQ(screen.m_apIncoming[0], &in0);
  EXPECT_EQ(screen.m_apIncoming[5], &in5);
  EXPECT_EQ(screen.m_u32Flags, 7u);
  ASSERT_EQ(screen.m_Widgets.m_u32Count, 4u);
  EXPECT_EQ(screen.m_Widgets.m_u32Capacity, 6u) << "the next multiple of 3";
  EXPECT_EQ(screen.m_Widgets[0], &a);
  EXPECT_EQ(screen.m_Widgets[3], &c);
  // The entry that named the marker becomes null and keeps its place, so the numbers of the
  // widgets around it do not shift. Neighbours and focus are stored as such numbers.
  ASSERT_EQ(screen.AfterLoad(0), 1);
  EXPECT_EQ(screen.m_Widgets[2], nullptr) << "not a widget";
  EXPECT_EQ(screen.m_Widgets[1], &b);
  // A count beyond the bytes left fails the load.
  kwn::Bytes cut = ScreenRecord(0, incoming, {});
  // The low byte of the count: 0 becomes 255 pairs, far more than the remaining bytes can hold, so
  // the load must stop before it allocates for them.
  cut[8] = 0xFF;  // the value-pair count
  RecordStream bad;
  ASSERT_TRUE(bad.Open(cut, &refs));
  TestScreen refused;
  EXPECT_EQ(refused.Load(&bad.m_Stream, 0), 0);
  // Other modes read nothing.
  RecordStream other;
  ASSERT_TRUE(other.Open(bytes, &refs));
  // A mode this class does not read is a success, not an error, and the stream stays where it was.
  EXPECT_EQ(refused.Load(&other.m_Stream, 1), 1);
  EXPECT_EQ(other.m_Stream.GetRemaining(), static_cast<std::int32_t>(bytes.size()));
}

// A screen with one anchor group of two anchors.
class AnchorScreen : public TestScreen {
 public:
  // These four answers tell the loader about storage inside the class: one group, whose references
  // have to fit into two slots.
  std::uint8_t GetAnchorGroupCount() override { return 1; }
  CKMenuAnchorGroup* GetAnchorGroups() override { return &m_Group; }
  std::uint32_t GetAnchorCapacity(std::uint32_t) override { return 2; }
  CKBase** GetAnchorRefs(std::uint32_t) override { return m_apAnchors; }
  CKMenuAnchorGroup m_Group;
  CKBase* m_apAnchors[2] = {};
};

TEST(MenuRecord, AnAnchorGroupBeyondTheClassArraysFailsTheLoad) {
  struct Case {
    std::uint32_t first, count, n;
    std::int32_t result;
  };
  // The class array has two slots. Three references fail, a count of 3 fails even with no
  // reference stored, and so does a first index beyond the count, as in 3 of 2 and 2 of 1.
  const Case cases[] = {{0, 2, 2, 1}, {1, 2, 1, 1}, {0, 2, 3, 0}, {0, 3, 0, 0}, {3, 2, 0, 0}, {2, 1, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "first " << c.first << " count " << c.count << " n " << c.n);
    playcore_test::ListRefs refs;
    Marker anchor;
    // The group comes after the counts of value pairs, 3D elements, 2D elements and timed effects.
    // It is a reference, the first index, the count and the number of references stored, then the
    // references.
    kwn::KwnBytes out;
    out.NullRef().NullRef().U32(0).U32(0).U32(0).U32(0);
    out.NullRef().U32(c.first).U32(c.count).U32(c.n);
    for (std::uint32_t i = 0; i < c.n; ++i) out.Ref(refs.Name(&anchor));
    for (int i = 0; i < 7; ++i) out.NullRef();  // incoming messages and the flash element
    out.U32(0).U32(0).U32(0);                    // video cues, flags, widgets
    RecordStream stream;
    ASSERT_TRUE(stream.Open(out.Take(), &refs));
    AnchorScreen screen;
    EXPECT_EQ(screen.Load(&stream.m_Stream, 0), c.result);
    // A refused load makes no promise about the array, so it is looked at only after a success.
    // Index n - 1 is the last reference of the group, whether it holds one or two.
    if (c.result == 1) EXPECT_EQ(screen.m_apAnchors[c.n - 1], &anchor);
  }
}

// ---- buttons -----------------------------------------------------------------------------------

TEST(Button, AllSizesArriveTogether) {
  // The rates come from the differences between two states' sizes. The longest way moves at
  // m_fSpeed and the others in proportion, so that all ramps end in the same moment: 0.2 at 2 a
  // second and 0.1 at 1 a second both take 0.1 s.
  CKInterfaceButton button;
  button.m_fSpeed = 2.0f;
  for (std::uint32_t s = 0; s < CKInterfaceButton::kStates; ++s)
    for (std::uint32_t p = 0; p < 3; ++p) {
      button.m_aStates[s].m_afSizes[p][0] = 0.1f * static_cast<float>(p + 1);
      button.m_aStates[s].m_afSizes[p][1] = 0.05f;
    }
  button.m_aStates[2].m_afSizes[1][0] = 0.4f;  // focused: part 1 wider by 0.2
  button.m_aStates[2].m_afSizes[0][1] = 0.15f;  // and part 0 taller by 0.1
  button.ResetState(false);
  EXPECT_EQ(button.m_u8VisualState, 0);
  button.SetVisualState(2);
  EXPECT_FLOAT_EQ(button.m_aWidths[1].m_fRate, 2.0f);
  EXPECT_FLOAT_EQ(button.m_aHeights[0].m_fRate, 1.0f) << "half the distance, half the speed";
  // Part 0 is 0.1 wide in both states, so its width has no way to go.
  EXPECT_FLOAT_EQ(button.m_aWidths[0].m_fRate, 0.0f);
  // Equal widths: every ramp at the speed itself.
  button.m_aStates[4].m_afSizes[1][0] = 0.4f;
  button.SetVisualState(4);
  for (std::uint32_t p = 0; p < 3; ++p) {
    EXPECT_EQ(button.m_aWidths[p].m_fRate, 2.0f);
    EXPECT_EQ(button.m_aHeights[p].m_fRate, 2.0f);
  }
  // The transition delay holds the sizes and keeps the button busy.
  button.m_fTransitionDelay = 0.25f;
  // Starts a transition that first waits out the delay. 0.25 s are two frames: after the first the
  // width still stands at 0, after the second the button is idle.
  button.OnLeave();
  EXPECT_FALSE(button.IsIdle());
  StepFrame frame(kStep);
  button.Update(&frame);
  EXPECT_EQ(button.m_aWidths[1].m_fValue, 0.0f);
  button.Update(&frame);
  EXPECT_TRUE(button.IsIdle());
}

TEST(Button, AFadeToZeroHidesIt) {
  CKInterfaceButton button;
  button.m_aStates[0].m_u32TextColour = 0xFF102030u;
  button.ResetState(false);
  EXPECT_NE(button.m_u8Flags & CKInterfaceWidget::kFlagShown, 0);
  // Fades to 0 at 4 a second, so one frame of 0.125 s takes away half. The shown flag drops only
  // when the fade arrives at 0, in the second frame.
  button.SetFade(0.0f, 4.0f, false);
  StepFrame frame(kStep);
  button.Update(&frame);
  EXPECT_NE(button.m_u8Flags & CKInterfaceWidget::kFlagShown, 0) << "half way";
  button.Update(&frame);
  EXPECT_EQ(button.m_u8Flags & CKInterfaceWidget::kFlagShown, 0);
  EXPECT_EQ(button.m_u8Flags & CKInterfaceWidget::kFlagNoNavigation, 0) << "hidden from navigation is another bit";
}

TEST(Button, RequestsAndDisablingMoveTheState) {
  struct Case {
    std::uint8_t from;
    bool disabled;
    std::uint8_t to;
  };
  // Disabling keeps the knowledge of the focus: idle 0 becomes 1, while focused 2 and pressed 4
  // both become 3. Enabling turns 1 and 3 back into 0 and 2.
  const Case cases[] = {{2, true, 3}, {3, false, 2}, {4, true, 3}, {0, true, 1}, {1, false, 0}};
  for (const Case& c : cases) {
    CKInterfaceButton button;
    button.m_u8VisualState = c.from;
    // The disabled bit is set to agree with the starting state, since states 1 and 3 belong to a
    // disabled button.
    if (!c.disabled) button.m_u8Flags |= CKInterfaceWidget::kFlagDisabled;
    button.SetDisabled(c.disabled);
    EXPECT_EQ(button.m_u8VisualState, c.to) << int(c.from) << (c.disabled ? " disabled" : " enabled");
  }
  CKInterfaceButton pressed;
  pressed.m_u8VisualState = 4;
  pressed.m_u8Flags |= CKInterfaceWidget::kFlagDisabled;
  pressed.SetDisabled(false);
  EXPECT_EQ(pressed.m_u8VisualState, 4) << "a press stays pressed when enabled";
  // These are the two arrow requests that a value selector uses; a plain button ignores them.
  for (std::uint32_t request : {3u, 4u}) {
    pressed.Request(request);
    EXPECT_EQ(pressed.m_u8VisualState, 4) << "arrow requests change nothing";
  }
}

// Sounds 0, 1 and 2 play for states 2, 3 and 4, and only once the button is live (a played sound
// is made non-positional first, which shows which one played).
TEST(Button, StateSoundsPlayOnlyOnceLive) {
  CKSound sounds[3];
  CKSoundDictionaryID dictionary;
  dictionary.m_ppSounds = static_cast<CKSound**>(AllocMemory(3 * sizeof(CKSound*)));
  ASSERT_NE(dictionary.m_ppSounds, nullptr);
  for (std::uint32_t i = 0; i < 3; ++i) dictionary.m_ppSounds[i] = &sounds[i];
  dictionary.m_u32Count = 3;
  CKInterfaceButton button;
  button.m_pSounds = &dictionary;
  // Reads and clears the marks, so each call tells which sounds played since the last one.
  const auto played = [&sounds]() {
    std::string out;
    for (std::uint32_t i = 0; i < 3; ++i) {
      if ((sounds[i].m_u32Flags & CKSound::kFlagNonPositional) != 0) out += std::to_string(i);
      sounds[i].m_u32Flags = 0;
    }
    return out;
  };
  button.ResetState(true);
  button.SetVisualState(CKInterfaceWidget::kStatePressed);
  EXPECT_EQ(played(), "") << "not live yet";
  StepFrame frame(kStep);
  // The first update makes the button live. The state changes before it were silent, including the
  // one to pressed.
  button.Update(&frame);
  struct Step {
    std::uint8_t state;
    const char* sound;
  };
  // Going through the states in mixed order shows that the sound depends on the state entered and
  // not on the one left. States 0 and 1 have none.
  for (const Step& step : {Step{0, ""}, Step{2, "0"}, Step{4, "2"}, Step{3, "1"}, Step{1, ""}, Step{2, "0"}}) {
    button.SetVisualState(step.state);
    EXPECT_EQ(played(), step.sound) << "state " << int(step.state);
  }
  button.m_pSounds = nullptr;
}

TEST(Button, LoadsItsStatesFromFourDownToZero) {
  playcore_test::ListRefs refs;
  kwn::KwnBytes out;
  // Flags, press time, then the four neighbours from 3 down to 0, each with a number that shows
  // its place.
  out.U8(CKInterfaceWidget::kFlagActOnRelease).F32(0.3f).U8(13).U8(12).U8(11).U8(10).NullRef().NullRef();
  out.F32(5.0f).U8(kBack);
  // Counts from 4 down to 0. The test lowers s after comparing it, so the unsigned counter stops
  // after 0 without wrapping around. Each colour carries the number of its state, so a reader
  // going the other way would be noticed.
  for (std::uint32_t s = CKInterfaceButton::kStates; s-- > 0;) {
    out.U32(0xFF000000u | s).NullRef();
    for (int k = 0; k < 6; ++k) out.F32(static_cast<float>(s));
    out.U8(1).U8(2).U8(3).U32(1).U32(2).U32(3);
    for (int t = 0; t < 3; ++t) out.ShortString("");
    // No game elements, and screens for state 4 alone. They are stored last first as well: 15 then
    // 41 loads as 41 at index 0.
    out.U32(0).U32(s == 4 ? 2 : 0);
    if (s == 4) out.U8(15).U8(41);  // screens, last first
    out.U32(0).U32(0).U32(0).NullRef();
  }
  out.F32(0.5f).NullRef().NullRef().NullRef().NullRef().NullRef();
  RecordStream stream;
  ASSERT_TRUE(stream.Open(out.Take(), &refs));
  CKInterfaceButton button;
  ASSERT_EQ(button.Load(&stream.m_Stream, 0), 1);
  EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);
  for (std::uint32_t s = 0; s < CKInterfaceButton::kStates; ++s)
    EXPECT_EQ(button.m_aStates[s].m_u32TextColour, 0xFF000000u | s);
  EXPECT_EQ(button.m_au8Neighbours[3], 13) << "neighbours in the order 3, 2, 1, 0";
  EXPECT_EQ(button.m_au8Neighbours[0], 10);
  EXPECT_EQ(button.m_u8Shortcut, kBack);
  EXPECT_FLOAT_EQ(button.m_fTransitionDelay, 0.5f);
  ASSERT_EQ(button.m_aStates[4].m_Screens.m_u32Count, 2u);
  EXPECT_EQ(button.m_aStates[4].m_Screens[0], 41);
  EXPECT_EQ(button.m_aStates[4].m_Screens[1], 15);
}

// ---- the menu classes --------------------------------------------------------------------------

struct ClassRow {
  std::unique_ptr<CKMenu> menu;
  TypeId typeId;
  const char* label;
  std::uint8_t screen;
  std::uint32_t pairs, flash, in;
  std::uint8_t focus;
};

template <class T>
ClassRow Row(TypeId typeId, const char* label, std::uint8_t screen, std::uint32_t pairs, std::uint32_t flash,
             std::uint32_t in, std::uint8_t focus) {
  // The row owns the menu it describes, so the whole table can be checked in one loop over the
  // base class.
  return {std::make_unique<T>(), typeId, label, screen, pairs, flash, in, focus};
}

TEST(MenuClasses, TheTableOfTheTwentyEightMenus) {
  std::vector<ClassRow> rows;
  rows.push_back(Row<CKZqMenuMain>(23948, "Menu Principal", 0, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuChapter>(27148, "Menu Chapitre", 1, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuLoadSave>(27404, "Menu Chargement/Sauvergarde", 2, 14, 1, 6, 0));
  rows.push_back(Row<CKZqMenuRecord>(28044, "Menu Record", 3, 10, 1, 6, 0));
  rows.push_back(Row<CKZqMenuRecordInfo>(28108, "Menu Record Detail", 4, 3, 46, 6, 0));
  rows.push_back(Row<CKZqMenuRecordName>(28172, "Menu Record Nom", 5, 6, 1, 6, 0));
  rows.push_back(Row<CKZqMenuStory>(28556, "Menu Partie", 8, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuSkill>(28428, "Menu Coups", 9, 4, 1, 6, 0));
  rows.push_back(Row<CKZqMenuStatistic>(28492, "Menu Statistiques", 10, 11, 1, 6, 0));
  rows.push_back(Row<CKZqMenuBonus>(27084, "Menu Bonus", 11, 4, 1, 6, 5));
  rows.push_back(Row<CKZqMenuCharacter>(27212, "Menu Personnage", 12, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuZendraChar>(27468, "Menu Zendra Perso", 13, 5, 3, 6, 0));
  rows.push_back(Row<CKZqMenuZendraMode>(27532, "Menu Zendra Mode", 14, 0, 1, 6, 2));
  rows.push_back(Row<CKZqMenuZendraTest>(27660, "Menu Zendra Epreuves", 15, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuZendraProgress>(27596, "Menu Zendra Avancement", 16, 6, 7, 6, 1));
  rows.push_back(Row<CKZqMenuExplanation>(27276, "Menu Explication", 17, 3, 1, 6, 0));
  rows.push_back(Row<CKZqMenuPauseStory>(27916, "Menu Pause Aventure", 18, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuPauseZendra>(27852, "Menu Pause Zendra", 19, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuSeries>(28300, "Menu Series", 20, 9, 1, 6, 0));
  rows.push_back(Row<CKZqMenuSeriesProgress>(28364, "Menu Series Avancement", 21, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuResult>(28236, "Menu Resultats", 22, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuPressStart>(27980, "Menu PressStart", 23, 1, 3, 9, 0));
  rows.push_back(Row<CKZqMenuVideo>(28620, "Menu Video", 24, 2, 1, 6, 0));
  rows.push_back(Row<CKZqMenuLanguage>(27340, "Menu Langue", 25, 0, 1, 6, 1));
  rows.push_back(Row<CKZqMenuPostCard>(30348, "Menu Carte Postale", 32, 8, 1, 6, 16));
  rows.push_back(Row<CKZqMenuShop>(30540, "Menu Marchand", 33, 11, 1, 6, 0));
  rows.push_back(Row<CKZqMenuNunchuk>(30668, "Menu Nunchuk", 34, 0, 1, 6, 0));
  rows.push_back(Row<CKZqMenuMain_PC>(33036, "Menu Principal PC", 41, 0, 1, 6, 0));
  ASSERT_EQ(rows.size(), 28u);
  for (ClassRow& row : rows) {
    SCOPED_TRACE(row.label);
    CKMenu& m = *row.menu;
    EXPECT_EQ(m.GetTypeId(), row.typeId);
    EXPECT_EQ(m.GetFamily(), 12u);
    // A type id is the class id shifted by six bits with the family in the low ones: 23948 is 374
    // x 64 + 12.
    EXPECT_EQ(row.typeId, (m.GetClassId() << 6) | 12u);
    EXPECT_STREQ(m.GetName(), row.label);
    EXPECT_EQ(m.GetScreenId(), row.screen);
    EXPECT_EQ(m.GetPairCount(), row.pairs);
    EXPECT_EQ(m.GetFlashElementCount(), row.flash);
    EXPECT_EQ(m.GetIncomingCount(), row.in);
    EXPECT_EQ(m.GetInitialFocus(0), row.focus);
    // Every menu must answer to its own type and to these three shared ones; the last, 12, is the
    // family with class id 0.
    for (TypeId kind : {row.typeId, TypeId{29452}, TypeId{4428}, TypeId{12}}) EXPECT_TRUE(m.IsKindOf(kind)) << kind;
    EXPECT_FALSE(m.IsKindOf(25548));
    EXPECT_EQ(m.GetAnchorGroupCount(), 0);
    EXPECT_EQ(m.GetExtraCount(), 0);
  }
  EXPECT_FALSE(rows.back().menu->IsKindOf(23948)) << "the PC main menu is no console main menu";
  CKZqMenuRecordInfo info;
  CKMenuRefPair* pairs = info.GetPairs();
  // Pins the layout inside the object: the incoming messages start directly behind the three
  // pairs. Adding a member between them would break this.
  EXPECT_EQ(reinterpret_cast<unsigned char*>(info.GetIncomingMessages()),
            reinterpret_cast<unsigned char*>(pairs + 3))
      << "pairs, incoming messages, their flags, flash elements";
  // This class has 46 flash elements. Index 45 is the last one and 46 has to give null, not read
  // past the array.
  info.m_apFlash[45] = &info;
  EXPECT_EQ(info.GetFlashElement(45), &info);
  EXPECT_EQ(info.GetFlashElement(46), nullptr);
}

// ---- the front end -----------------------------------------------------------------------------

TEST_F(MenuTest, StartCountsOnlyAfterTheLockOutAndFlagsOnceTheFadeOutHasRun) {
  CKZqMenuPressStart title;
  // With no widgets, Build only connects the screen with the game and the clip.
  Build(&title, 0);
  CColorizedScreenFx transition;
  title.m_pTransition = &transition;
  title.Update(1, 0);
  EXPECT_EQ(m_Game.m_u32StateWord & IKCommonGameManager::kStatePausePlayer0, 0u) << "no menu player on the title";
  // 14 is the second key of validate, 4 + 10. It is held from the start, and it counts in the
  // fourth frame, when the lock-out is over, without being pressed again.
  g_Held[14] = 1.0f;
  for (int f = 0; f < 3; ++f) {
    title.Update(0, 0);
    EXPECT_EQ(title.m_u8StartPressed, 0) << "frame " << f;
  }
  title.Update(0, 0);
  EXPECT_EQ(title.m_u8StartPressed, 1);
  // Switched on by hand, so that the test decides through the alpha when the fade-out counts as
  // done: 200 does not, 250 does.
  transition.SetActive(true);
  transition.m_CurrentColour[3] = 200;
  title.Update(0, 0);
  EXPECT_EQ(m_Game.m_u32GameFlags & CKZqGameManager::kGameScreenFinished, 0u) << "the fade-out still runs";
  transition.m_CurrentColour[3] = 250;
  title.Update(0, 0);
  EXPECT_NE(m_Game.m_u32GameFlags & CKZqGameManager::kGameScreenFinished, 0u);
  // Leaving gives the first player back to the menus and switches the transition off.
  title.Update(2, 0);
  EXPECT_NE(m_Game.m_u32StateWord & IKCommonGameManager::kStatePausePlayer0, 0u);
  EXPECT_FALSE(transition.IsActive());
}

TEST_F(MenuTest, TheTitleWithoutATransitionDoesNotWait) {
  CKZqMenuPressStart title;
  Build(&title, 0);
  OpenPastTheLockOut(&title);
  g_Held[kValidate] = 1.0f;
  title.Update(0, 0);
  // With no transition set there is no fade to wait for, so the frame after the press is enough.
  title.Update(0, 0);
  EXPECT_NE(m_Game.m_u32GameFlags & CKZqGameManager::kGameScreenFinished, 0u);
}

TEST_F(MenuTest, TheLanguageScreenLeavesAfterThirtySecondsWithoutInput) {
  CKZqMenuLanguage language;
  Build(&language, 2);
  language.Update(1, 0);
  // 240 frames. The comparison is strict, so the 240th leaves the screen standing and one more
  // frame ends it.
  const int frames = static_cast<int>(30.0f / kStep);
  for (int f = 0; f < frames; ++f) language.Update(0, 0);
  EXPECT_EQ(m_Game.m_u32GameFlags & CKZqGameManager::kGameScreenFinished, 0u) << "30 s exactly is not above";
  language.Update(0, 0);
  EXPECT_NE(m_Game.m_u32GameFlags & CKZqGameManager::kGameScreenFinished, 0u);
  EXPECT_EQ(language.m_au8Focus[0], 1) << "the OK button is the first focus";
}

TEST_F(MenuTest, TheMainMenuDisablesItsWidgetsAndAQuitWithoutABoxChangesNothing) {
  CKZqMenuMain_PC menu;
  Build(&menu, 8);
  m_Game.m_u8TwoPlayers = 1;
  // Both bits are set beforehand, as a selection left over from an earlier game would, so that
  // their absence after the entry means something.
  m_Game.m_u32GameFlags = 0x100000 | 0x40;
  menu.Update(1, 0);
  for (std::uint32_t w = 0; w < 8; ++w)
    EXPECT_EQ(m_Buttons[w]->IsDisabled(), w == 1 || w == 3 || w == 4 || w == 5) << "widget " << w;
  EXPECT_EQ(m_Game.m_u8TwoPlayers, 0);
  EXPECT_EQ(m_Game.m_u32GameFlags & (0x100000 | 0x40), 0u) << "the event selection is reset";
  menu.m_au8Focus[0] = 7;
  // This fixture has no message box. The question then returns the code for no answer, which must
  // not count as a yes.
  menu.ChangeWidgetState(7, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_u32Quits, 0u) << "no box: the question answers 10";
  EXPECT_EQ(menu.Update(0, 0), 41u);
  // Widget 2 asks for its screen at once; the request is there without another update.
  menu.ChangeWidgetState(2, CKInterfaceWidget::kRequestPress);
  ASSERT_EQ(m_Game.m_u32RequestedCount, 1u);
  EXPECT_EQ(m_Game.m_au8RequestedScreens[0], 36) << "options";
}

TEST_F(MenuTest, TheEventsScreenOpensWhatThePlayerRecordHolds) {
  CKZqPlayer player;
  m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &player;
  struct Case {
    std::uint16_t open;
    bool series;
  };
  // One open event gives no series, two do. The cases also check that events without a bit stay
  // closed.
  for (const Case c : {Case{1u << 4, false}, Case{(1u << 2) | (1u << 6), true}}) {
    SCOPED_TRACE(c.open);
    player.m_u16EventBits = c.open;
    CKZqMenuZendraTest events;
    Build(&events, 11);
    events.Update(1, 0);
    for (std::uint32_t j = 0; j < 9; ++j) EXPECT_EQ(m_Buttons[j]->IsDisabled(), (c.open & (1u << j)) == 0) << j;
    EXPECT_EQ(m_Buttons[9]->IsDisabled(), !c.series);
    EXPECT_FALSE(m_Buttons[10]->IsDisabled());
    // Widgets run their state actions only once they are live, so the lock-out is passed and
    // whatever ran until then is thrown away.
    for (int f = 0; f < 4; ++f) events.Update(0, 0);
    Ran();
    // The series button passes its press on to the lowest open event, so two buttons enter the
    // pressed state and the sink gets marker 4 twice.
    events.ChangeWidgetState(9, CKInterfaceWidget::kRequestPress);
    if (c.series) {
      EXPECT_NE(m_Game.m_u32GameFlags & 0x100000u, 0u);
      EXPECT_EQ(m_Game.m_u8EventIndex, 2) << "the lowest open event";
      EXPECT_EQ(Ran(), "4,4") << "the series button's and event 2's pressed actions";
    }
    const std::uint8_t single = c.series ? 6 : 4;
    events.ChangeWidgetState(single, CKInterfaceWidget::kRequestUnfocus);
    events.ChangeWidgetState(single, CKInterfaceWidget::kRequestPress);
    EXPECT_EQ(m_Game.m_u8EventIndex, single);
    EXPECT_EQ(m_Game.m_u32GameFlags & 0x100000u, 0u) << "a single event ends the series";
    m_Buttons.clear();
  }
  // The record is a local of this test, while the game object lives on until the fixture goes.
  m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
}

// ---- the event selection -----------------------------------------------------------------------

class SelectionTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Player;
    // Widgets 0 to 11 are the competitors and 12 is "Back".
    Build(&m_Screen, 13);
  }
  void TearDown() override {
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
    MenuTest::TearDown();
  }
  // Player p presses competitor c (its validate action held for the press).
  void Press(std::uint32_t p, std::uint8_t c) {
    g_Held.clear();
    // ChangeWidgetState does not say who pressed. The screen finds out by looking whose validate
    // action is held, so it has to be held during the call and released right after it.
    g_Held[p * 20 + kValidate] = 1.0f;
    m_Screen.ChangeWidgetState(c, CKInterfaceWidget::kRequestPress);
    g_Held.clear();
  }
  CKZqPlayer m_Player;
  CKZqMenuZendraChar m_Screen;
};

// Textures by name from a dictionary that holds one reference to each: a reader asked to keep a
// reference adds one.
class DictionaryTextures : public playcore_test::ListRefs {
 public:
  GfxTexture* ResolveTextureRef(const char* name, bool keepReference) override {
    auto found = m_Textures.find(name);
    if (found == m_Textures.end()) return nullptr;
    if (keepReference) ++found->second.m_i32RefCount;
    return &found->second;
  }
  GfxTexture& Add(const std::string& name) {
    GfxTexture& texture = m_Textures[name];
    // The one reference is the dictionary's own; a reader that keeps the texture brings the count
    // to 2.
    texture.m_i32RefCount = 1;
    return texture;
  }
  // A std::map leaves its elements in place as it grows, so the pointers handed out for earlier
  // names stay valid while more are added.
  std::map<std::string, GfxTexture> m_Textures;
};

// The 25 portraits are the screen's own: each holds a reference of the screen's, which the screen
// gives back when its data is released (the dictionary's stays).
TEST(SelectionRecord, ThePortraitsHoldReferencesOfTheirOwnUntilTheScreenIsReleased) {
  DictionaryTextures textures;
  kwn::KwnBytes out;
  out.NullRef().NullRef().U32(0);
  for (std::uint32_t i = 0; i < 2 * 5; ++i) out.NullRef();  // display pairs
  out.U32(0).U32(0).U32(0);
  for (int i = 0; i < 6 + 3; ++i) out.NullRef();  // incoming messages, flash elements
  out.U32(0).U32(0).U32(0);
  // Each portrait is stored by name only; the resolver turns the name into a texture during the
  // load.
  for (std::uint32_t t = 0; t < CKZqMenuZendraChar::kPortraits; ++t) {
    const std::string name = "portrait" + std::to_string(t);
    textures.Add(name);
    out.ShortString(name.c_str());
  }
  RecordStream stream;
  ASSERT_TRUE(stream.Open(out.Take(), &textures));
  CKZqMenuZendraChar screen;
  ASSERT_EQ(screen.Load(&stream.m_Stream, kModeLevel), 1);
  EXPECT_EQ(stream.m_Stream.GetRemaining(), 0);
  bool owned = true;
  for (std::uint32_t t = 0; t < CKZqMenuZendraChar::kPortraits; ++t) {
    GfxTexture& texture = textures.m_Textures["portrait" + std::to_string(t)];
    EXPECT_EQ(screen.m_apPortraits[t], &texture) << t;
    EXPECT_EQ(texture.m_i32RefCount, 2) << t;
    owned = owned && texture.m_i32RefCount == 2;
  }
  // Without references of its own, releasing would drop the dictionary's.
  if (!owned) std::fill(std::begin(screen.m_apPortraits), std::end(screen.m_apPortraits), nullptr);
  // Gives back one reference for each portrait and clears the slots, so a second release would
  // find nothing to give back.
  screen.ReleaseData();
  for (const auto& [name, texture] : textures.m_Textures) EXPECT_EQ(texture.m_i32RefCount, 1) << name;
  for (GfxTexture* texture : screen.m_apPortraits) EXPECT_EQ(texture, nullptr);
}

TEST_F(SelectionTest, OnePlayerTakesAnUnlockedCompetitorAndMeetsAnyOfTheElevenOthers) {
  // Twelve bits for twelve competitors, all unlocked.
  m_Player.m_u16CharacterBits = 0x0FFF;
  m_Game.m_u8HeroPlayer1 = 5;
  OpenPastTheLockOut(&m_Screen);
  EXPECT_EQ(m_Screen.m_au8Cursor[0], 5) << "the hero chosen last";
  EXPECT_EQ(m_Screen.m_u8JoinWanted, 0) << "no box: the join question answers no";
  Press(1, 5);
  EXPECT_EQ(m_Screen.m_au8Confirmed[1], 0) << "one player: only player 1's press counts";
  Press(0, 5);
  EXPECT_EQ(m_Screen.m_au8Confirmed[0], 1);
  EXPECT_EQ(m_Game.m_u32StateWord & IKCommonGameManager::kStatePausePlayer0, 0u) << "no longer a menu player";
  SeedRandom(7);
  std::set<std::uint8_t> drawn;
  for (int round = 0; round < 400; ++round) {
    // Clearing the mark lets the confirmed choice finish again in the next update, which draws a
    // new opponent. The seed is fixed, so the 400 draws are the same in every run.
    m_Screen.m_u8Done = 0;
    m_Screen.Update(0, 0);
    ASSERT_EQ(m_Screen.m_u8Done, 1);
    EXPECT_EQ(m_Game.m_u8HeroPlayer1, 5);
    EXPECT_EQ(m_Game.m_u8TwoPlayers, 0);
    drawn.insert(m_Game.m_u8HeroPlayer2);
  }
  EXPECT_EQ(drawn.count(5), 0u) << "never the player's own";
  EXPECT_EQ(drawn.size(), 11u) << "every other competitor can be drawn";
  EXPECT_EQ(m_Screen.m_u8ScheduledScreen, 14) << "the difficulty follows";
}

TEST_F(SelectionTest, LockedCompetitorsAreDisabledAndTheSecondPlayerCannotTakeTheFirstsChoice) {
  m_Player.m_u16CharacterBits = 0x0011;  // competitors 0 and 4
  OpenPastTheLockOut(&m_Screen);
  for (std::uint32_t c = 0; c < 12; ++c) EXPECT_EQ(m_Buttons[c]->IsDisabled(), c != 0 && c != 4) << c;
  m_Player.m_u16CharacterBits = 0x0FFF;
  // The locks are worked out on entry, so the new bits take effect only when the screen is entered
  // again.
  OpenPastTheLockOut(&m_Screen);
  m_Screen.m_u8JoinWanted = 1;  // the join question answered yes
  // This press does two things: it confirms competitor 3 for player 1 and brings player 2 in. From
  // here on the screen waits for player 2.
  Press(0, 3);
  EXPECT_EQ(m_Screen.m_u8TwoPlayers, 1) << "player 2 joins with player 1's press";
  EXPECT_EQ(m_Game.m_u8TwoPlayers, 1);
  EXPECT_NE(m_Game.m_u32StateWord & IKCommonGameManager::kStatePausePlayer1, 0u);
  EXPECT_EQ(m_Screen.m_u8JoinWanted, 0);
  m_Screen.Update(0, 0);
  EXPECT_EQ(m_Screen.m_u8Done, 0) << "player 2 has not chosen yet";
  Press(0, 4);
  EXPECT_EQ(m_Screen.m_au8Cursor[0], 3) << "two players: player 1's presses no longer count";
  // Refused, because 3 is taken. The next press, on 9, shows that the refusal does not block
  // player 2.
  Press(1, 3);
  EXPECT_EQ(m_Screen.m_au8Confirmed[1], 0) << "player 1 confirmed competitor 3";
  Press(1, 9);
  EXPECT_EQ(m_Screen.m_au8Confirmed[1], 1);
  m_Screen.Update(0, 0);
  EXPECT_EQ(m_Screen.m_u8Done, 1);
  EXPECT_EQ(m_Game.m_u8HeroPlayer1, 3);
  EXPECT_EQ(m_Game.m_u8HeroPlayer2, 9);
  // The second argument of a leave is the screen that follows. With 41, the main menu, the game
  // goes back to one player.
  m_Screen.Update(2, 41);
  EXPECT_EQ(m_Game.m_u8TwoPlayers, 0) << "back to the main menu drops the second player";
  EXPECT_NE(m_Game.m_u32StateWord & IKCommonGameManager::kStatePausePlayer0, 0u);
}

// A menu player's selection marker stands on its focused competitor; "Back" (12) and leaving the
// screen hide it.
TEST_F(SelectionTest, TheSelectionMarkerStandsOnTheFocusedCompetitor) {
  m_Player.m_u16CharacterBits = 0x0FFF;
  CText2d marker, part3, part12;
  part3.SetPosition(0.2f, 0.4f);
  // The marker takes its place from part 1 of the focused button, so buttons 3 and 12 get one.
  // "Back" has a part as well, which shows that it is the widget number that hides the marker, not
  // a missing part.
  m_Buttons[3]->m_apParts[1] = &part3;
  m_Buttons[12]->m_apParts[1] = &part12;
  m_Game.m_apSelectionMarkers[0] = &marker;
  OpenPastTheLockOut(&m_Screen);
  for (const std::uint8_t focus : {3, 12, 3}) {
    m_Screen.m_au8Focus[0] = focus;
    m_Screen.Update(0, 0);
    EXPECT_EQ(marker.IsShown(), focus == 3) << int{focus};
  }
  EXPECT_FLOAT_EQ(marker.m_afPosition[0], 0.2f);
  EXPECT_FLOAT_EQ(marker.m_afPosition[1], 0.4f);
  m_Screen.Update(2, 14);
  EXPECT_FALSE(marker.IsShown());
  // The parts and the marker are locals, and the buttons and the game outlive them.
  m_Buttons[3]->m_apParts[1] = m_Buttons[12]->m_apParts[1] = nullptr;
  m_Game.m_apSelectionMarkers[0] = nullptr;
}

TEST_F(MenuTest, TheDifficultyNeverExceedsTheHardestMode) {
  CKZqMenuZendraMode mode;
  Build(&mode, 3);
  CKInterfaceButtonDouble selector;
  // Puts a value selector in place of the plain button. Here the tests write its value directly
  // and leave the screen, which is when the value is taken over.
  mode.m_Widgets[0] = &selector;
  mode.Update(1, 0);
  EXPECT_EQ(mode.m_au8Focus[0], 2);
  for (const std::uint8_t value : {0, 1, 2, 3, 200}) {
    selector.m_u8Value = value;
    mode.Update(2, 0);
    EXPECT_EQ(m_Game.m_u8ZendraMode, std::min<std::uint8_t>(value, 2)) << int{value};
  }
  // The selector is destroyed before the screen, so the screen gets its first button back.
  mode.m_Widgets[0] = m_Buttons[0].get();
}

TEST(RecordScore, ItemsAreRoundedToTheirDecimalsThenWeightedAndRoundedToEven) {
  struct Case {
    const char* name;
    std::uint32_t event;
    std::vector<float> items;
    std::vector<std::uint32_t> weights;
    std::int32_t score;
  };
  const float inf = std::numeric_limits<float>::infinity();
  // The event decides how many items there are and how many decimals each has. The item is rounded
  // first and then weighted: 2.6 without decimals is 3, and 1.25 x 4 is 5. Event 5 has four items,
  // event 3 has five, and an event past the last has none and scores 0.
  const Case cases[] = {
      {"all zero", 0, {0, 0, 0, 0, 0}, {3, 4, 5, 6, 7}, 0},
      {"1.25 at two decimals, weight 4", 0, {0, 1.25f, 0, 0, 0}, {0, 4, 0, 0, 0}, 5},
      {"weight 0 gives nothing", 0, {7, 0, 0, 0, 0}, {0, 0, 0, 0, 0}, 0},
      {"0 decimals round the item first", 0, {2.6f, 0, 0, 0, 0}, {1, 0, 0, 0, 0}, 3},
      {"a tie rounds to even (2.5 -> 2)", 5, {0, 0.5f, 0, 0}, {0, 5, 0, 0}, 2},
      {"a tie rounds to even (3.5 -> 4)", 5, {0, 0.7f, 0, 0}, {0, 5, 0, 0}, 4},
      {"items are summed", 3, {1, 2, 3, 4, 5}, {1, 1, 1, 1, 1}, 15},
      {"not finite counts as 0", 0, {inf, std::nanf(""), 0, 0, 0}, {9, 9, 0, 0, 0}, 0},
      {"no items beyond event 8", 9, {5}, {5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(RecordScoreOf(c.event, c.items.data(), c.weights.data()), c.score);
  }
  char text[8];
  // The text is cut to the seven characters that fit. The value returned is read from that cut
  // text, so the score agrees with what the player sees.
  const float huge = FormatRecordItem(1.005e30f, 2, text, sizeof text);
  EXPECT_FLOAT_EQ(huge, std::strtof(text, nullptr)) << "a huge value is cut";
  EXPECT_EQ(std::string(text).size(), sizeof text - 1);
}

// ---- the message box ---------------------------------------------------------------------------

// A frame record whose game and real time advance by one step at each tick.
class TickFrame : public StepFrame {
 public:
  // Unlike StepFrame::Advance, a tick moves all three totals, because the box measures its waiting
  // time while it runs its own frames.
  TickFrame() : StepFrame(kStep) { m_afTotal[0] = m_afTotal[1] = m_afTotal[2] = 0.0f; }
  void Tick() {
    for (float& total : m_afTotal) total += kStep;
  }
};

class MessageBoxTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    // These three buttons are the first in m_Buttons. A test that builds another screen after this
    // finds that screen's widgets from index 3 on, so it should ask the screen for them.
    Build(&m_Screen, 3);
    m_Box.m_pScreen = &m_Screen;
    m_Manager.m_pMessageBox = &m_Box;
    m_pPages->m_pManager2d = &m_Manager;
    m_pPages->m_pGameManager = &m_Game;
    SetMenuFrameSource(&m_Tick);
    // The box runs its own loop inside ShowModal; this hook stands for one turn of the game in
    // that loop.
    SetMessageBoxFrameHook(&MessageBoxTest::Frame, this);
  }
  void TearDown() override {
    // Taken out first, since it carries a pointer to this fixture.
    SetMessageBoxFrameHook(nullptr, nullptr);
    m_Manager.m_pMessageBox = nullptr;
    MenuTest::TearDown();
  }
  // One modal frame: the clock ticks, the script sets the held actions, the nested question
  // (if any) runs.
  static bool Frame(void* context) {
    auto* self = static_cast<MessageBoxTest*>(context);
    self->m_Tick.Tick();
    ++self->m_u32Frames;
    // A key lasts for one frame unless the script sets it again, so an entry at frame 6 is a short
    // tap. Returning true lets the box go on.
    g_Held.clear();
    if (self->m_Script) self->m_Script(self->m_u32Frames);
    return true;
  }
  std::int32_t Ask(std::uint32_t layout, std::int32_t defaultChoice, float timeOut,
                   CKMessageBoxBase::Callback callback = nullptr, void* extra = nullptr) {
    // Restarts the count so that a script's frame numbers are relative to this question. Tests
    // that reach the box through a screen reset it themselves.
    m_u32Frames = 0;
    return m_Box.ShowModal(u"Quit?", layout, defaultChoice, callback, extra, timeOut, 0);
  }

  TickFrame m_Tick;
  CKMenuMessageBox m_Screen;
  CFlashMessageBox2d m_Box;
  CManager2d m_Manager;
  std::function<void(std::uint32_t)> m_Script;
  std::uint32_t m_u32Frames = 0;
};

// ---- the series --------------------------------------------------------------------------------

TEST_F(MenuTest, AFinishedSeriesWithEqualWinsAndPointsIsWonByPlayerOne) {
  CKZqPlayer player;
  m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &player;
  // Events 2 and 6 are open. From 6 the search passes 7 and 8 and wraps around to 2, and that wrap
  // is what ends the series.
  player.m_u16EventBits = (1u << 2) | (1u << 6);
  m_Game.m_u32GameFlags = CKZqMenuZendraProgress::kFlagSeries;
  m_Game.m_u8SeriesEvent = 6;
  // Equal in wins and in points, so the tie is broken by giving player 1 one more point: 300
  // becomes 301.
  m_Game.m_ai32SeriesWins[0] = m_Game.m_ai32SeriesWins[1] = 1;
  m_Game.m_ai32SeriesPoints[0] = m_Game.m_ai32SeriesPoints[1] = 300;
  CKZqMenuZendraProgress progress;
  Build(&progress, 2);
  OpenPastTheLockOut(&progress);
  EXPECT_EQ(progress.m_u8Finished, 1) << "past event 8 the series ends";
  EXPECT_EQ(progress.m_u8NextEvent, 2);
  EXPECT_EQ(m_Game.m_ai32SeriesPoints[0], 301);
  EXPECT_EQ(progress.m_au32Outcome[0], 25u);
  EXPECT_EQ(progress.m_au32Outcome[1], 26u);
  progress.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);
  EXPECT_NE(m_Game.m_u32GameFlags & CKZqMenuZendraProgress::kFlagPlayer1Won, 0u);
  EXPECT_EQ(m_Game.m_u32GameFlags & CKZqMenuZendraProgress::kFlagPlayer2Won, 0u);
  EXPECT_EQ(m_Game.m_i8PendingFlow, kFlowPlay);

  // Not finished: the next open event, its level made current (a level that is not loaded is
  // switched to), and the level restarts at phase 1. Outside a series equal wins are even for both.
  CKGameLevel eventLevel;
  eventLevel.SetLevelNumber(5);
  m_Game.m_apEventObjects[6] = &eventLevel;
  // -1 stands for no level asked for, so the 5 seen later can only come from event 6's level.
  m_Game.m_i32NumNextLevel = -1;
  m_Game.m_u32GameFlags = CKZqMenuZendraProgress::kFlagSeries;
  // From event 2 the next open one is 6. The search does not wrap this time, so the series goes
  // on.
  m_Game.m_u8SeriesEvent = 2;
  // Two wins against one put player 2 ahead, so the winner's outcome, 25, changes sides.
  m_Game.m_ai32SeriesWins[1] = 2;
  progress.Update(2, 0);
  OpenPastTheLockOut(&progress);
  EXPECT_EQ(progress.m_u8Finished, 0);
  EXPECT_EQ(progress.m_au32Outcome[1], 25u);
  // The button is still pressed from the round before. Taking the focus away first makes the next
  // press a change of state that runs its actions.
  progress.ChangeWidgetState(1, CKInterfaceWidget::kRequestUnfocus);
  progress.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_u8EventIndex, 6);
  EXPECT_EQ(m_Game.m_u8SeriesEvent, 6);
  EXPECT_EQ(m_Game.m_i32NumNextLevel, 5);
  m_Game.m_apEventObjects[6] = nullptr;
  EXPECT_EQ(m_Game.m_u8RestartRequested, 1);
  EXPECT_EQ(m_Game.m_u8SequenceStep, 1);

  // No open event at all: the search gives up after nine steps and the series ends.
  player.m_u16EventBits = 0;
  progress.Update(2, 0);
  OpenPastTheLockOut(&progress);
  EXPECT_EQ(progress.m_u8Finished, 1);
  m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
}

TEST_F(MenuTest, TheSeriesDrawsTheAdventureOpponent) {
  CKZqPlayer player;
  m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &player;
  // Nine bits open all nine events of the series.
  player.m_u16SeriesBits1 = 0x1FF;
  CKZqMenuSeries series;
  Build(&series, 10);
  OpenPastTheLockOut(&series);
  SeedRandom(3);
  std::set<std::uint8_t> drawn;
  // The opponent is drawn anew at each press. A hundred draws from the fixed seed bring up all
  // five candidates, and the set compared below would show any other.
  for (int round = 0; round < 100; ++round) {
    series.ChangeWidgetState(1, CKInterfaceWidget::kRequestUnfocus);
    series.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);
    drawn.insert(m_Game.m_u8HeroPlayer2);
  }
  EXPECT_EQ(drawn, (std::set<std::uint8_t>{2, 5, 6, 7, 9}));
  EXPECT_NE(m_Game.m_u32GameFlags & 0x200000u, 0u);
  EXPECT_EQ(series.m_u8ScheduledScreen, 12);
  // The same record and the same screen, but for event 8 there is nothing to draw.
  series.ChangeWidgetState(8, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_u8HeroPlayer2, 8) << "event 8's opponent is fixed";
  m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
}

TEST_F(MenuTest, TheExplanationGoesOnWithTheEventOrToTheEventPause) {
  CKZqMenuExplanation explanation;
  Build(&explanation, 1);
  m_Game.m_u8EventIndex = 0;
  // Step 2 tells the screen that the event waits for it, so the press moves the sequence to 3 and
  // play goes on. At the second press the step is 3, nothing waits, and the way leads back to the
  // pause screen.
  m_Game.m_u8SequenceStep = 2;  // the sequence waits on the explanation
  OpenPastTheLockOut(&explanation);
  EXPECT_EQ(explanation.m_u8FirstFrame, 0);
  explanation.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_u8SequenceStep, 3);
  EXPECT_EQ(m_Game.m_i8PendingFlow, kFlowPlay);
  explanation.ChangeWidgetState(0, CKInterfaceWidget::kRequestUnfocus);
  explanation.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(explanation.m_u8ScheduledScreen, 19) << "opened from the pause: back to it";
}

// ---- the record screens ------------------------------------------------------------------------

class RecordTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Player;
    // Event 0 weighs its items 1, 100, 10, 1, 1; event 5 its four 1, 100, 1, 10.
    const std::uint32_t weights0[] = {1, 100, 10, 1, 1}, weights5[] = {1, 100, 1, 10};
    // The weights are kept in the reference rows, at an offset that depends on the event because
    // events differ in their number of items.
    for (std::uint32_t i = 0; i < 5; ++i) m_Game.m_aReferenceRows[m_Game.GetEventRowOffset(0) + i] = weights0[i];
    for (std::uint32_t i = 0; i < 4; ++i) m_Game.m_aReferenceRows[m_Game.GetEventRowOffset(5) + i] = weights5[i];
    // The tables start out empty, so a rank holds only what a test puts there. Event 0 then reads
    // 50, 40, 30, 20 and 10 from the best rank down.
    m_Player.GetRecords() = CKZqRecordTables{};
    // Rank r of event 0 scores 10 x (5 - r).
    for (std::uint32_t r = 0; r < 5; ++r) m_Player.GetRecords().Row(r, 0)[0] = 10.0f * static_cast<float>(5 - r);
  }
  void TearDown() override {
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
    MenuTest::TearDown();
  }
  CKZqPlayer m_Player;
};

TEST_F(RecordTest, BrowsingShowsTheStoredItemsAndNeverOffersANameEntry) {
  CKZqMenuRecordInfo info;
  Build(&info, 1);
  m_Game.m_u32GameFlags = CKZqGameManager::kGameBrowsingRecords;
  m_Game.m_u8ViewedRecordEvent = 0;
  m_Game.m_u8ViewedRecordRank = 4;
  // The nearest float to 1.255 lies a little below it, so with two decimals it shows as 1.25 and
  // the total uses that shown value.
  m_Player.GetRecords().Row(4, 0)[1] = 1.255f;
  OpenPastTheLockOut(&info);
  // An item takes five elements starting at 3: offset 1 is the value, 2 the sign between, 3 the
  // weight. Item 1 therefore has its value at 3 + 5 + 1 = 9. The total stands alone at element 44.
  EXPECT_EQ(info.ElementText(3 + 0 + 1), "10") << "item 0, no decimals";
  EXPECT_EQ(info.ElementText(3 + 5 + 1), "1.25") << "item 1 with two decimals";
  EXPECT_EQ(info.ElementText(3 + 5 + 2), "x");
  EXPECT_EQ(info.ElementText(3 + 5 + 3), "100");
  EXPECT_EQ(info.ElementText(44), "135") << "10 x 1 + 1.25 x 100";
  EXPECT_EQ(info.m_u8NewRecord, 0);
  info.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(info.m_u8ScheduledScreen, 3) << "back to the tables";
}

TEST_F(RecordTest, OnlyAStrictlyHigherTotalIsANewRecord) {
  CKZqMenuRecordInfo info;
  Build(&info, 1);
  // Without the event's object the result is 0; rank 4 stores 0 first, then -1.
  m_Player.GetRecords().Row(4, 0)[0] = 0.0f;
  OpenPastTheLockOut(&info);
  EXPECT_EQ(info.ElementText(44), "0");
  EXPECT_EQ(info.m_u8NewRecord, 0) << "an equal score is no record";
  m_Player.GetRecords().Row(4, 0)[0] = -1.0f;
  // The comparison is made on entry, so the screen is opened again for the changed table. 0 beats
  // -1 but none of the ranks above it, which gives rank 4.
  OpenPastTheLockOut(&info);
  EXPECT_EQ(info.m_u8NewRecord, 1);
  EXPECT_EQ(m_Game.m_u8NewRecordRank, 4);
  info.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(info.m_u8ScheduledScreen, 5) << "the name entry";
}

TEST_F(RecordTest, TheSecondPlayerOfAOnePlayerGameShowsTheReferenceRowBlankBeyondItsItems) {
  CKZqMenuRecordInfo info;
  Build(&info, 1);
  m_Game.m_u8EventIndex = 5;
  m_Game.m_u8ZendraMode = 1;
  const float reference[4] = {3.0f, 0.5f, 7.0f, 0.25f};  // event 5's group of difficulty 1
  // The reference values of a difficulty start at this offset for event 5; index 1 is the
  // difficulty chosen above.
  std::memcpy(&m_Game.m_aExtraReferenceRows[1][5], reference, sizeof reference);
  // Every stored score is below the total of 62, so a ranking of the second player would certainly
  // report a record.
  for (std::uint32_t r = 0; r < 5; ++r) m_Player.GetRecords().Row(r, 5)[0] = -5.0f;  // every rank lower
  info.Update(1, 0);
  // Tells the screen that player 1 has had its turn; the next update then shows the second player.
  info.m_u8FirstPlayerShown = 0;
  info.Update(0, 0);
  EXPECT_EQ(m_Game.m_u8RecordPlayer, 1);
  EXPECT_EQ(info.ElementText(3 + 1), "3");
  EXPECT_EQ(info.ElementText(3 + 5 + 1), "0.50");
  EXPECT_EQ(info.ElementText(44), "62") << "3 + 50 + 7 + 2.5 rounded to even";
  EXPECT_EQ(info.m_u8NewRecord, 0) << "the reference is never ranked";
  // Event 5 has four items, so the fifth row, elements 23 to 42 at most, has nothing to show.
  for (std::uint32_t c = 3 + 5 * 4; c < 43; ++c) EXPECT_EQ(info.ElementText(c), "") << "row element " << c;
  EXPECT_EQ(info.m_ai32Totals[1], 62);
}

TEST_F(RecordTest, EqualTotalsInATwoPlayerSeriesGiveBothAWin) {
  CKZqMenuRecordInfo info;
  Build(&info, 1);
  m_Game.m_u32GameFlags = 0x80000;
  m_Game.m_ai32SeriesWins[0] = 2;
  // The second player is the one shown, so this is the point at which both totals are known and
  // the win is given.
  info.m_u8FirstPlayerShown = 0;
  info.m_ai32Totals[0] = info.m_ai32Totals[1] = 40;
  // With 40 against 40 both win counts go up by one, from 2 to 3 and from 0 to 1, and each
  // player's total is added to its series points.
  info.Continue();
  EXPECT_EQ(m_Game.m_ai32SeriesWins[0], 3);
  EXPECT_EQ(m_Game.m_ai32SeriesWins[1], 1);
  EXPECT_EQ(m_Game.m_ai32SeriesPoints[0], 40);
  EXPECT_EQ(m_Game.m_ai32SeriesPoints[1], 40);
  EXPECT_EQ(info.m_u8ScheduledScreen, 16) << "the series progress";
}

TEST_F(RecordTest, TheNameEntryWrapsItsLettersAndInsertsAtTheNewRank) {
  CKZqMenuRecordName entry;
  Build(&entry, 7);
  // Equal heights leave the pulse no range to move in; it has to rest at 1 rather than compute
  // with a range of zero.
  entry.m_fSmallestHeight = entry.m_fLargestHeight = 1.0f;
  OpenPastTheLockOut(&entry);
  EXPECT_STREQ(entry.m_szName, "AAA");
  // Widgets 1, 3 and 5 move a letter down, 2, 4 and 6 move it up, and 0 confirms. The letters and
  // digits form a ring: down from A is 9 and one more is 8, up from 9 is A again.
  entry.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);  // letter 1 down from A
  entry.ChangeWidgetState(4, CKInterfaceWidget::kRequestPress);  // letter 2 up
  entry.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);  // letter 3 down twice
  entry.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  entry.Update(0, 0);
  EXPECT_STREQ(entry.m_szName, "9B8");
  EXPECT_EQ(entry.m_u8Cursor, 2);
  EXPECT_FLOAT_EQ(entry.m_fPulseHeight, 1.0f) << "equal heights: no pulse";
  entry.ChangeWidgetState(2, CKInterfaceWidget::kRequestPress);  // letter 1 up from 9
  entry.Update(0, 0);
  EXPECT_STREQ(entry.m_szName, "AB8");
  struct Case {
    std::uint8_t rank;
    const char* expected[5];
  };
  // The names from the new rank on move down by one and the last drops out. Inserting at 4 only
  // replaces r4; inserting at 0 moves all the others.
  for (const Case& c : {Case{4, {"r0", "r1", "r2", "r3", "AB8"}}, Case{0, {"AB8", "r0", "r1", "r2", "r3"}}}) {
    for (std::uint32_t r = 0; r < 5; ++r) {
      std::u16string name = u"r";
      name += static_cast<char16_t>(u'0' + r);
      std::copy(name.begin(), name.end() + 1, m_Player.GetRecords().m_aszNames[r][0]);
    }
    m_Game.m_u8NewRecordRank = c.rank;
    // Both marks are cleared for each case, so that finding them afterwards proves this
    // confirmation set them.
    m_Game.m_u32GameFlags = 0;
    m_Game.m_u32StateWord &= ~CKGameManager::kStateRequest3;
    entry.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
    for (std::uint32_t r = 0; r < 5; ++r) {
      char name[CKZqRecordTables::kNameUnits];
      m_Player.GetNarrowName(r, 0, name);
      EXPECT_STREQ(name, c.expected[r]) << "rank " << r << " after inserting at " << int{c.rank};
    }
    EXPECT_NE(m_Game.m_u32GameFlags & CKZqGameManager::kGameRecordEntered, 0u);
    EXPECT_NE(m_Game.m_u32StateWord & CKGameManager::kStateRequest3, 0u);
    EXPECT_EQ(entry.m_u8ScheduledScreen, 3);
  }
}

TEST_F(RecordTest, TheTablesOpenOnTheCurrentEventAndLeaveForTheDetailsAfterAnEntry) {
  CKZqMenuRecord record;
  Build(&record, 7);
  CKInterfaceButtonDouble selector;
  // The first widget has to be a selector here, because the tables take the event to show from its
  // value.
  record.m_Widgets[0] = &selector;
  m_Game.m_u8EventIndex = 5;
  record.OnWidgetReset(&selector);
  EXPECT_EQ(selector.m_u8Value, 5) << "from a level: the current event";
  record.Update(1, 0);
  EXPECT_NE(m_Game.m_u32GameFlags & CKZqGameManager::kGameBrowsingRecords, 0u);
  // An entry has just been made, so leaving leads to the details and ends the browsing mode.
  m_Game.m_u32GameFlags |= CKZqGameManager::kGameRecordEntered;
  record.ChangeWidgetState(6, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(record.m_u8ScheduledScreen, 4);
  EXPECT_EQ(m_Game.m_u32GameFlags & CKZqGameManager::kGameBrowsingRecords, 0u);
  // The same widget with no flags set leads to the pause screen instead.
  m_Game.m_u32GameFlags = 0;
  record.ChangeWidgetState(6, CKInterfaceWidget::kRequestUnfocus);
  record.ChangeWidgetState(6, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(record.m_u8ScheduledScreen, 18) << "the adventure's pause";
  // The widgets for the ranks start at 1, so widget 3 is rank 2.
  record.ChangeWidgetState(3, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_u8ViewedRecordRank, 2);
  EXPECT_EQ(record.m_u8ScheduledScreen, 4);
  // The selector is destroyed before the screen, which must not keep its address.
  record.m_Widgets[0] = m_Buttons[0].get();
}

// ---- title and pause menus ---------------------------------------------------------------------

TEST_F(MenuTest, TheNoticeStaysOneSecondAndLeavesAfterFive) {
  struct Case {
    const char* name;
    bool validate;
    int leavesAtFrame;  // frames of 0.125 s after entering
  };
  // One second is eight frames and five seconds are forty. A held validate does not shorten the
  // first second.
  for (const Case c : {Case{"validate held", true, 8}, Case{"no input", false, 40}}) {
    SCOPED_TRACE(c.name);
    CKZqMenuNunchuk notice;
    Build(&notice, 0);
    notice.Update(1, 0);
    g_Held.clear();
    if (c.validate) g_Held[kValidate] = 1.0f;
    int frame = 0;
    // The cap of 60 keeps a screen that does not leave from looping for good. The counter has gone
    // up once more by the time the pending flag is seen, so the update that left had the number
    // frame - 1.
    for (; frame < 60 && (notice.m_u32Flags & CKMenu::kFlagScreenPending) == 0; ++frame) notice.Update(0, 0);
    EXPECT_EQ(frame - 1, c.leavesAtFrame);
    EXPECT_EQ(notice.m_u8ScheduledScreen, 41);
    g_Held.clear();
  }
}

TEST_F(MenuTest, TheEventPauseResumesOnReleaseAndLocksItselfWhileItAsks) {
  CKZqMenuPauseZendra pause;
  Build(&pause, 7);
  OpenPastTheLockOut(&pause);
  pause.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_i8PendingFlow, -1) << "nothing on the press itself";
  // Losing the focus ends the pressed state, which is how these tests release a button.
  pause.ChangeWidgetState(0, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_EQ(m_Game.m_i8PendingFlow, kFlowPlay) << "play again on the release";
  m_Game.m_i8PendingFlow = -1;
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  // The question is asked on the release. Without a box it comes back at once without a yes, but
  // the navigation is locked all the same.
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_NE(pause.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);
  EXPECT_EQ(m_Game.m_u32GameFlags & 0x1000u, 0u) << "no box: the question is not answered yes";
  EXPECT_EQ(pause.m_u32Flags & CKMenu::kFlagScreenPending, 0u);
  for (int f = 0; f < 3; ++f) pause.Update(0, 0);
  EXPECT_NE(pause.m_u32Flags & CKMenu::kFlagNavigationOff, 0u) << "locked for half a second";
  // The fourth frame completes the half second.
  pause.Update(0, 0);
  EXPECT_EQ(pause.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);
  // Left while still locked (a "yes" leaves at once for the series screen) and entered again:
  // its navigation is back.
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
  ASSERT_NE(pause.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);
  // The lock has not run out yet. Entering again has to clear it, or the pause menu could not be
  // steered.
  pause.Update(2, 0);
  pause.Update(1, 0);
  EXPECT_EQ(pause.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);
}

// Focused outside a two-player series, the event pause's widget 5 says where it leads (menu text
// 34, the series screen); in a two-player series or the adventure's event its label stays.
TEST_F(MenuTest, TheEventPauseRelabelsItsQuitButtonOutsideATwoPlayerSeries) {
  CKLocText series;
  series.SetText(u"Back to the series?");
  playcore_test::ListRefs refs;
  kwn::KwnBytes table;
  // The table holds 35 references in order, and only entry 34, the text looked for, is filled.
  table.U32(35);
  for (int e = 0; e < 34; ++e) table.NullRef();
  table.Ref(refs.Name(&series));
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(table.Take(), &refs));
  CKLocTextAccessor menuTexts;
  ASSERT_EQ(menuTexts.Load(&stream.m_Stream, kModeLevel), 1);
  m_Game.m_pLevelObject = &menuTexts;
  m_pPages->m_pGameManager = &m_Game;
  CKZqMenuPauseZendra pause;
  Build(&pause, 7);
  CText2d label;
  // The label is found through the button's text, so the widget needs one of its own here.
  static_cast<CKInterfaceButton*>(pause.GetWidget(5))->m_pText = &label;
  OpenPastTheLockOut(&pause);
  struct Case {
    std::uint32_t flags;
    std::uint8_t event;
    bool relabelled;
  };
  for (const Case& c : {Case{0x80000, 0, false}, Case{0, 8, false}, Case{0, 0, true}}) {
    m_Game.m_u32GameFlags = c.flags;
    m_Game.m_u8EventIndex = c.event;
    // Emptied for each case, so a label left by an earlier one cannot pass for a new one.
    label.SetLocText(nullptr);
    pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
    // The relabelling happens as the button takes the focus; without the step before, it would
    // have the focus already.
    pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestFocus);
    EXPECT_EQ(label.GetLocText() == &series, c.relabelled) << c.flags << " " << int{c.event};
  }
  static_cast<CKInterfaceButton*>(pause.GetWidget(5))->m_pText = nullptr;
  m_pPages->m_pGameManager = nullptr;
  m_Game.m_pLevelObject = nullptr;
}

TEST_F(MenuTest, TheAdventurePauseFocusesTwoPlayersAndResumesAsReleased) {
  CKZqMenuPauseStory pause;
  Build(&pause, 6);
  // The first focus is worked out when asked for: 5 while two play, otherwise 0.
  m_Game.m_u8TwoPlayers = 1;
  EXPECT_EQ(pause.GetInitialFocus(0), 5);
  m_Game.m_u8TwoPlayers = 0;
  EXPECT_EQ(pause.GetInitialFocus(0), 0);
  OpenPastTheLockOut(&pause);
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  // Releasing widget 5 turns the game into one for two players and resumes it in the same step.
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_EQ(m_Game.m_u8TwoPlayers, 1);
  EXPECT_EQ(m_Game.m_i8PendingFlow, kFlowPlay);
  pause.ChangeWidgetState(3, CKInterfaceWidget::kRequestPress);
  pause.ChangeWidgetState(3, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_EQ(m_Game.m_u32Returns, 0u) << "the quit question is not answered yes without a box";
}

TEST(MessageBox, ResultCodesOfTheLayouts) {
  struct Row {
    std::int32_t layout;
    std::int32_t codes[4];  // buttons 0, 1, 2 and an index out of range
  };
  // One row for each layout, with the answer of each button. Layouts 2 and 4 have two buttons, 5
  // and 6 have three; 0, 7 and unknown layouts answer 10.
  const Row rows[] = {{0, {10, 10, 10, 10}}, {1, {0, 0, 0, 10}}, {2, {0, 1, 10, 10}}, {3, {5, 6, 10, 10}},
                      {4, {3, 1, 10, 10}},   {5, {5, 6, 1, 10}},  {6, {2, 3, 4, 10}},   {7, {10, 10, 10, 10}},
                      {-1, {10, 10, 10, 10}}};
  for (const Row& row : rows) {
    const std::uint32_t shown = CKMenuMessageBox::ButtonCount(row.layout);
    for (std::uint32_t b = 0; b < 4; ++b) {
      // An index past the shown buttons gives the code for no answer. Layout 1 is the exception:
      // its answer is 0 whichever of the three button numbers is asked for.
      const std::int32_t expected = b < shown || row.layout == 1 ? row.codes[b] : CKMenuMessageBox::kNoAnswer;
      if (b < 3 && b >= shown && row.layout != 1) continue;  // a hidden button cannot be pressed
      EXPECT_EQ(CKMenuMessageBox::ResultCode(row.layout, b), expected) << "layout " << row.layout << " button " << b;
    }
  }
  CFlashMessageBox2d box;
  EXPECT_EQ(box.ShowById(0, 3, 5, 0, 0, 0, 0), 10) << "shows nothing";
}

TEST_F(MessageBoxTest, ValidateAnswersWithTheFocusedButtonAndSetsItsFlag) {
  // Default 6 focuses button 1 (layout 3: buttons answer 5 and 6); up moves to button 0.
  m_Script = [](std::uint32_t frame) {
    // Frame 6 is past the box's lock-out. Up and validate are three frames apart, so the move is
    // done before the answer is taken.
    if (frame == 6) g_Held[kUp] = 1.0f;
    if (frame == 9) g_Held[kValidate] = 1.0f;
  };
  EXPECT_EQ(Ask(3, 6, -1.0f), 5);
  EXPECT_EQ(m_u32Frames, 9u);
  // One flag for each button of the box: A for 0, and B and C must stay clear.
  EXPECT_NE(m_Game.m_u32StateWord & IKCommonGameManager::kStateFireListA, 0u) << "button 0 answered";
  EXPECT_EQ(m_Game.m_u32StateWord & (IKCommonGameManager::kStateFireListB | IKCommonGameManager::kStateFireListC), 0u);
  EXPECT_FALSE(m_Box.IsActive()) << "closed after the question";
  EXPECT_EQ(m_Screen.m_i32Layout, CKMenuMessageBox::kLayoutNone);

  m_Script = [](std::uint32_t frame) {
    if (frame == 6) g_Held[kValidate] = 1.0f;
  };
  // Layout 1 has no button that answers 6, so the focus falls back to button 0 and the answer is
  // that button's 0.
  EXPECT_EQ(Ask(1, 6, -1.0f), 0) << "layout 1 answers 0";
  EXPECT_EQ(m_Screen.m_au8Focus[0], 0) << "a default no button carries focuses button 0";
}

// The event pause's quit question: no leaves everything as it was, yes leads to the series screen.
TEST_F(MessageBoxTest, TheEventPauseQuitQuestionAnsweredNoThenYes) {
  CKZqMenuPauseZendra pause;
  Build(&pause, 7);
  OpenPastTheLockOut(&pause);
  m_Script = [](std::uint32_t frame) {
    if (frame == 6) g_Held[kValidate] = 1.0f;  // the default, no
  };
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  // The box runs to its end inside this call, with its frames driven by the script. When the call
  // returns the answer has been dealt with.
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_EQ(m_Game.m_u32GameFlags & 0x1000u, 0u);
  EXPECT_EQ(pause.m_u32Flags & CKMenu::kFlagScreenPending, 0u);
  EXPECT_EQ(m_Game.m_u32Returns, 0u);
  m_Script = [](std::uint32_t frame) {
    // The focus starts on no, the default, so up is needed to reach yes before validate.
    if (frame == 6) g_Held[kUp] = 1.0f;
    if (frame == 9) g_Held[kValidate] = 1.0f;
  };
  m_u32Frames = 0;
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_NE(m_Game.m_u32GameFlags & 0x1000u, 0u);
  EXPECT_EQ(pause.m_u8ScheduledScreen, 20) << "the series screen";
  // The same yes now returns to the front end, which the game object counts.
  m_Game.m_u32GameFlags |= 0x80000;  // a two-player series: the question leads to the menu level
  m_u32Frames = 0;
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  pause.ChangeWidgetState(5, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_EQ(m_Game.m_u32Returns, 1u);
}

// The character screen tells a player who played two-player before that the adventure's event is
// for one (menu text 0, one button); not for event 8 nor while two players play.
TEST_F(MessageBoxTest, TheCharacterScreenShowsItsNoticeAfterTwoPlayers) {
  CKZqMenuCharacter character;
  Build(&character, 2);
  m_Script = [](std::uint32_t frame) {
    if (frame == 4) g_Held[kValidate] = 1.0f;
  };
  struct Case {
    std::uint8_t event, twoPlayers, saved;
    std::uint32_t frames;
  };
  // The notice needs all three: an event other than 8, one player now and two players before. Each
  // other case breaks one of these and must run no box frame at all.
  for (const Case& c : {Case{0, 0, 1, 4}, Case{8, 0, 1, 0}, Case{0, 1, 1, 0}, Case{0, 0, 0, 0}}) {
    m_Game.m_u8EventIndex = c.event;
    m_Game.m_u8TwoPlayers = c.twoPlayers;
    m_Game.m_u8SavedTwoPlayers = c.saved;
    m_u32Frames = 0;
    // The box is opened from within the entry, so its frames have been counted when this returns.
    character.Update(1, 0);
    EXPECT_EQ(m_u32Frames, c.frames) << int{c.event} << " " << int{c.twoPlayers} << " " << int{c.saved};
    character.Update(2, 0);
  }
}

TEST_F(MessageBoxTest, EndingsWithoutAnAnswerGiveTheDefaultOrEight) {
  m_Game.m_u8AttractPlaying = 1;
  // The default comes back as it was given: 42 is no answer of layout 3.
  EXPECT_EQ(Ask(3, 42, -1.0f), 42) << "the idle flag ends the question with the default";
  EXPECT_EQ(m_u32Frames, 1u);
  m_Game.m_u8AttractPlaying = 0;

  // A callback that returns a value other than 0 ends the question in the first frame, and the
  // caller can tell this from an answer.
  EXPECT_EQ(Ask(3, 6, -1.0f, [](void*) -> std::int32_t { return 1; }), CFlashMessageBox2d::kAborted);
  EXPECT_EQ(m_u32Frames, 1u);

  EXPECT_EQ(Ask(3, 6, 10.0f), 6);
  EXPECT_EQ(m_u32Frames, 80u) << "ten seconds of 1/8 s frames";

  // The idle time starts from zero, so the 240 frames below are counted from this question alone.
  m_Game.m_f32IdleTime = 0.0f;
  EXPECT_EQ(Ask(3, 5, -1.0f), 5) << "no time-out: only the idle guard ends it";
  EXPECT_EQ(m_u32Frames, 240u) << "thirty seconds without input";
  EXPECT_EQ(m_Game.m_u8AttractPlaying, 1);
}

// The game closing (its modal frame answers false) ends a question with the default; a level's
// release makes the box forget that level's screen, and a box that goes leaves the 2D manager.
TEST_F(MessageBoxTest, TheBoxLetsGoOfWhatGoes) {
  // Static, because the hook is a plain function and its lambda can capture nothing. It is set to
  // 0 separately so that a repeated run starts afresh.
  static std::uint32_t closingFrames;
  closingFrames = 0;
  SetMessageBoxFrameHook(
      [](void*) {
        ++closingFrames;
        return false;
      },
      nullptr);
  EXPECT_EQ(Ask(3, 6, -1.0f), 6);
  EXPECT_EQ(closingFrames, 1u);
  EXPECT_FALSE(m_Box.IsActive());

  m_Box.ReleaseData();
  EXPECT_EQ(m_Box.m_pScreen, nullptr);
  EXPECT_EQ(m_Box.GetClip(), nullptr);
  {
    CFlashMessageBox2d passing;
    m_Manager.m_pMessageBox = &passing;
  }
  // Destroying the box has removed its address from the manager, which would otherwise offer a box
  // that is gone.
  EXPECT_EQ(m_Manager.GetMessageBox(), nullptr);
}

TEST_F(MessageBoxTest, PressesWhileTheInputIsLockedAreIgnored) {
  m_Screen.OpenModal(false);
  m_Screen.SetLayout(3, 6);
  // -1 marks a question that has no answer yet. A press stores the number of the button, which is
  // not the same as the result code.
  m_Box.m_i32Result = -1;
  // The lock is set by hand to show that it is the lock that stops the press: the same kind of
  // call works as soon as it is cleared.
  m_Screen.m_u8InputLock = 1;
  m_Screen.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Box.m_i32Result, -1);
  m_Screen.m_u8InputLock = 0;
  m_Screen.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Box.m_i32Result, 1);
  m_Screen.CloseModal();
}

// While the box asks, the menu player's pointer is taken from the input and its cursor shown there.
TEST_F(MessageBoxTest, TheMenuPlayersPointerFollowsWhileTheBoxAsks) {
  Probe2d cursor;
  m_Game.m_apCursor[0] = &cursor;
  // The pointer starts out as not taken, so what is seen later comes from the open box.
  m_Game.m_u32StateWord &= ~IKCommonGameManager::kStatePointer0Taken;
  // The callback is a plain function without captures, so its findings travel through the extra
  // pointer.
  struct Look {
    Probe2d* cursor;
    bool shown = false;
    float at[2] = {};
  } look{&cursor};
  auto watch = [](void* extra) -> std::int32_t {
    auto* l = static_cast<Look*>(extra);
    l->shown = l->cursor->IsShown();
    l->at[0] = l->cursor->m_afPosition[0];
    l->at[1] = l->cursor->m_afPosition[1];
    // Ends the question after one look, while the box is still open; by the time Ask returns the
    // cursor is hidden again.
    return 1;
  };
  EXPECT_EQ(Ask(3, 6, -1.0f, watch, &look), CFlashMessageBox2d::kAborted);
  EXPECT_TRUE(look.shown);
  EXPECT_EQ(look.at[0], 0.25f);
  EXPECT_EQ(look.at[1], 0.75f);
  EXPECT_FALSE(cursor.IsShown()) << "closing the box hides it";
  m_Game.m_apCursor[0] = nullptr;
}

TEST_F(MessageBoxTest, ANestedQuestionLeavesTheBoxOpenUntilTheOutermostEnds) {
  struct Nest {
    CFlashMessageBox2d* box;
    bool openAfterInner = false;
    std::int32_t inner = -1;
  } nest{&m_Box};
  auto outer = [](void* extra) -> std::int32_t {
    auto* n = static_cast<Nest*>(extra);
    // The outer callback runs every frame. Once the inner question has a result it ends the outer
    // one, so the inner is asked only once.
    if (n->inner != -1) return 1;
    // The inner question is ended by its own callback in its first frame.
    n->inner = n->box->ShowModal(u"Sure?", 3, 6, [](void*) -> std::int32_t { return 1; }, nullptr, -1.0f, 0);
    // Closing the inner question takes the nesting from 2 to 1. The box may close only when it
    // gets to 0.
    n->openAfterInner = n->box->IsActive() && n->box->m_i32Nesting == 1;
    return 0;
  };
  EXPECT_EQ(Ask(3, 6, -1.0f, outer, &nest), CFlashMessageBox2d::kAborted);
  EXPECT_EQ(nest.inner, CFlashMessageBox2d::kAborted);
  EXPECT_TRUE(nest.openAfterInner);
  EXPECT_EQ(m_Box.m_i32Nesting, 0);
  EXPECT_FALSE(m_Box.IsActive());
}

TEST_F(MessageBoxTest, ANonModalMessageStaysAtLeastOneSecond) {
  m_Tick.Tick();  // a start time of 0 means "no waiting message"
  // A message without a question returns by itself, here after two frames, and stays on the
  // screen.
  m_Box.ShowNonModal(203, true, 0);
  EXPECT_EQ(m_u32Frames, 2u);
  EXPECT_TRUE(m_Box.IsActive());
  EXPECT_EQ(m_Screen.m_i32Layout, 0);
  // Two of the eight frames that make one second have passed, so six are left to wait. Afterwards
  // the message is closed.
  m_Box.WaitMinimumTime(nullptr);
  EXPECT_EQ(m_u32Frames, 2u + 6u) << "one second from the start in 1/8 s frames";
  EXPECT_FALSE(m_Box.IsActive());
  m_Box.WaitMinimumTime(nullptr);
  EXPECT_EQ(m_u32Frames, 8u) << "an inactive box does not wait";
}

// ---- value selectors ---------------------------------------------------------------------------

class SelectorTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    m_pPages->m_pGameManager = &m_Game;
  }
  // A selector of `count` entries on the given kind, reset from the settings.
  void Make(std::uint8_t kind, std::uint32_t count, bool wrap) {
    m_Selector = std::make_unique<CKInterfaceButtonDouble>();
    m_Selector->m_u8SettingKind = kind;
    m_Selector->m_u8Wrap = wrap ? 1 : 0;
    // The selector reads its starting value from the setting it edits, so the setting has to be in
    // place before this.
    ASSERT_TRUE(m_Selector->m_Entries.Allocate(count, 0));
    m_Selector->ResetState(true);
  }
  // The screen's double step: the arrow request, then the press.
  void Step(bool down) {
    // The arrow request only notes the direction and the press carries out the step. The focus
    // request then leaves the pressed state, so that the next step is a new press.
    m_Selector->Request(down ? CKInterfaceButtonDouble::kRequestDecrease : CKInterfaceButtonDouble::kRequestIncrease);
    m_Selector->Request(CKInterfaceWidget::kRequestPress);
    m_Selector->Request(CKInterfaceWidget::kRequestFocus);
  }
  // The copy being edited. The committed settings are another object and do not change with a
  // step.
  UserSettings& Settings() { return m_Game.EditedSettings(); }
  std::unique_ptr<CKInterfaceButtonDouble> m_Selector;
};

TEST_F(SelectorTest, StepsOverTheSettingKinds) {
  using B = CKInterfaceButtonDouble;
  struct Case {
    const char* name;
    std::uint8_t kind;
    bool wrap;
    std::uint8_t start;
    bool down;
    std::uint8_t value;  // after the step
    std::function<void(UserSettings&)> before;
    std::function<void(const UserSettings&)> check;
  };
  // A volume is the entry divided by the number of entries, so entry 3 of 5 is 0.6. Where the
  // value cannot move, a volume or the vibration is not written and its earlier setting stays; the
  // speakers are written even then. Subtitles are inverted: entry 1 stores 0.
  const Case cases[] = {
      {"volume at 0 without wrap", B::kKindVolumeLast, false, 0, true, 0,
       [](UserSettings& s) { s.m_fVolumeLast = 0.7f; }, [](const UserSettings& s) { EXPECT_EQ(s.m_fVolumeLast, 0.7f); }},
      {"volume wraps past the end", B::kKindVolumeSecond, true, 4, false, 0, nullptr,
       [](const UserSettings& s) { EXPECT_EQ(s.m_fVolumeSecond, 0.0f); }},
      {"volume up", B::kKindVolumeFirst, false, 2, false, 3, nullptr,
       [](const UserSettings& s) { EXPECT_FLOAT_EQ(s.m_fVolumeFirst, 0.6f); }},
      {"vibration unchanged at 0", B::kKindVibration, false, 0, true, 0,
       [](UserSettings& s) { s.m_u8Vibration = 1; }, [](const UserSettings& s) { EXPECT_EQ(s.m_u8Vibration, 1); }},
      {"subtitles toggled", B::kKindSubtitles, false, 0, false, 1,
       [](UserSettings& s) { s.m_u8SpeechOption = 1; }, [](const UserSettings& s) { EXPECT_EQ(s.m_u8SpeechOption, 0); }},
      {"speakers step at 0 without a change", B::kKindSpeakers, false, 0, true, 0,
       [](UserSettings& s) { s.m_u32SoundOutput = 0; }, [](const UserSettings& s) { EXPECT_EQ(s.m_u32SoundOutput, 5u); }},
      {"one multisampling level gives 0", B::kKindMultisampling, false, 1, false, 2,
       [](UserSettings& s) { s.m_u32Multisampling = 3; }, [](const UserSettings& s) { EXPECT_EQ(s.m_u32Multisampling, 0u); }},
      {"aspect without a display mode stays after one cycle", B::kKindAspect, false, 0, false, 2,
       [](UserSettings& s) { s.m_u32Aspect = 2; }, [](const UserSettings& s) { EXPECT_EQ(s.m_u32Aspect, 2u); }},
      {"no setting", B::kKindNone, false, 1, false, 2, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings() = UserSettings{};
    if (c.before) c.before(Settings());
    Make(c.kind, 5, c.wrap);
    // Make has already set a value from the settings; the case's own start replaces it.
    m_Selector->m_u8Value = c.start;
    Step(c.down);
    EXPECT_EQ(m_Selector->m_u8Value, c.value);
    if (c.check) c.check(Settings());
  }
}

TEST_F(SelectorTest, ActOnReleaseStepsWhenThePressedStateIsLeft) {
  Make(CKInterfaceButtonDouble::kKindVolumeLast, 5, false);
  m_Selector->m_u8Flags |= CKInterfaceWidget::kFlagActOnRelease;
  m_Selector->Request(CKInterfaceButtonDouble::kRequestIncrease);
  m_Selector->Request(CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Selector->m_u8Value, 0) << "not on entering";
  // Leaving the pressed state is what steps here; the press itself only remembered the direction.
  m_Selector->Request(CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(m_Selector->m_u8Value, 1);
  m_Selector->SetDisabled(true);
  Step(false);
  EXPECT_EQ(m_Selector->m_u8Value, 1) << "a disabled selector never steps";
  EXPECT_EQ(m_Selector->m_u8VisualState, CKInterfaceWidget::kStateFocusedDisabled);
}

TEST_F(SelectorTest, ValuesFromTheSettingsAreClampedToTheEntries) {
  // 1.0 x 5 would be entry 5, one past the end, so it is held at 4.
  Settings().m_fVolumeLast = 1.0f;
  Make(CKInterfaceButtonDouble::kKindVolumeLast, 5, false);
  EXPECT_EQ(m_Selector->m_u8Value, 4) << "volume 1.0 is the last entry";
  Settings().m_u32Multisampling = 2;
  Make(CKInterfaceButtonDouble::kKindMultisampling, 4, false);
  EXPECT_EQ(m_Selector->m_u8Value, 0) << "one level: no division by zero";
  Settings().m_u8Option29 = 1;
  Make(CKInterfaceButtonDouble::kKindOption29, 2, false);
  EXPECT_EQ(m_Selector->m_u8Value, 0) << "a set flag is entry 0";
  // With no entries there is no last one to wrap to, so neither the value nor the setting may
  // change.
  Make(CKInterfaceButtonDouble::kKindVolumeLast, 0, true);
  Step(false);
  EXPECT_EQ(m_Selector->m_u8Value, 0) << "no entries: never steps";
  EXPECT_EQ(Settings().m_fVolumeLast, 1.0f);
}

// ---- option screens ----------------------------------------------------------------------------

TEST_F(SelectorTest, TheHubKeepsTheEditFromItsSubScreensAndDropsItFromTheMainMenu) {
  struct Case {
    std::uint8_t from;
    std::uint8_t vibration;  // edited, after entering
  };
  for (const Case c : {Case{37, 1}, Case{31, 1}, Case{41, 0}}) {
    SCOPED_TRACE(c.from);
    CKZqMenuOptionOutGamePC hub;
    Build(&hub, 11);
    // The two copies are made to differ, so the edited value tells what the hub did: 1 means the
    // edit was kept, 0 that it was replaced by the committed one.
    m_Game.CommittedSettings().m_u8Vibration = 0;
    Settings().m_u8Vibration = 1;
    m_Game.m_u8PreviousScreen = c.from;
    hub.Update(1, 0);
    EXPECT_EQ(Settings().m_u8Vibration, c.vibration);
    m_Buttons.clear();
  }
}

// In play the hub's "Back" drops the edit and returns to the pause screen: the event pause (19)
// with a competing hero team, else the adventure pause (18).
TEST_F(SelectorTest, TheHubsBackInPlayReturnsToThePauseOfTheHeroTeam) {
  for (const bool competition : {false, true}) {
    CKZqMenuOptionOutGamePC hub;
    Build(&hub, 11);
    // The only thing that differs between the two rounds, so it alone decides between 19 and 18.
    m_Game.m_bCompetition = competition;
    m_Game.CommittedSettings().m_u8Vibration = 0;
    Settings().m_u8Vibration = 1;
    hub.Update(1, 0);
    hub.ChangeWidgetState(10, CKInterfaceWidget::kRequestPress);
    EXPECT_EQ(hub.m_u8ScheduledScreen, competition ? 19 : 18) << competition;
    m_Buttons.clear();
  }
  m_Game.m_bCompetition = false;
}

TEST(OptionScreens, OffsetsAreShownWithTheirSignAndYInverted) {
  struct Case {
    std::int32_t x, y;
    const char* xText;
    const char* yText;
  };
  // The vertical value changes its sign on the way to the text, so 6 reads as -6. Zero is shown
  // with a plus on both lines.
  const Case cases[] = {{0, 0, "X : +0", "Y : +0"}, {-4, 6, "X : -4", "Y : -6"}, {4, -2, "X : +4", "Y : +2"}};
  for (const Case& c : cases) {
    char x[32], y[32];
    CKZqMenuOptionScreenOutGame::FormatOffsets(c.x, c.y, x, y, sizeof(x));
    EXPECT_STREQ(x, c.xText);
    EXPECT_STREQ(y, c.yText);
  }
}

TEST_F(SelectorTest, AHeldDirectionMovesTheScreenOffsetTwoUnitsEachFrame) {
  CKZqMenuOptionScreenOutGame screen;
  Build(&screen, 1);
  Settings().m_i32AdjustHorizontal = 0;
  Settings().m_i32AdjustVertical = 0;
  screen.Update(1, 0);
  g_Held[kRight] = 1.0f;
  g_Held[kUp] = 1.0f;
  // Three frames at two units make 6 to the right and -6 upward. They fall within the first half
  // second, so the lock-out of the navigation does not hold back the offsets.
  for (int f = 0; f < 3; ++f) screen.Update(0, 0);
  g_Held.clear();
  // A frame with nothing held adds nothing.
  screen.Update(0, 0);
  EXPECT_EQ(Settings().m_i32AdjustHorizontal, 6) << "no repeat delay";
  EXPECT_EQ(Settings().m_i32AdjustVertical, -6);
}

TEST_F(MenuTest, TheKeySummaryTurnsItsTwoPages) {
  CKZqMenuOptionRecapitulationOutGamePC summary;
  Build(&summary, 3);
  summary.Update(1, 0);
  EXPECT_EQ(summary.m_u8Page, 0);
  EXPECT_TRUE(m_Buttons[1]->IsDisabled());
  EXPECT_FALSE(m_Buttons[0]->IsDisabled());
  // Button 0 turns forward and button 1 back. The one that has no page to go to is disabled, so
  // the two change places.
  summary.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(summary.m_u8Page, 1);
  EXPECT_TRUE(m_Buttons[0]->IsDisabled());
  EXPECT_FALSE(m_Buttons[1]->IsDisabled());
  summary.ChangeWidgetState(2, CKInterfaceWidget::kRequestPress);
  ASSERT_EQ(m_Game.m_u32RequestedCount, 1u);
  EXPECT_EQ(m_Game.m_au8RequestedScreens[0], 38);
}

// ---- the special in-game menu ------------------------------------------------------------------

// A background video without a file, standing at a frame: it records its pauses and resumes.
class WaitingVideo : public CKVideo {
  K_CLASS(WaitingVideo, CKVideo, kFamilyGraphics, 3018)
 public:
  explicit WaitingVideo(std::uint32_t frame) {
    m_Bink.FrameNum = frame;
    m_hBink = &m_Bink;
    m_u32Flags |= kVideoPlaying;
  }
  // The handle points at a member of this class and not at something Bink opened, so it is cleared
  // before the base class's destructor can see it.
  ~WaitingVideo() override { m_hBink = nullptr; }
  // Changes the flag in the way a real pause would be seen and counts the call, since the test
  // wants exactly one.
  void Pause() override {
    m_u32Flags |= kVideoPaused;
    ++m_u32Pauses;
  }
  void Resume() override {
    m_u32Flags &= ~kVideoPaused;
    ++m_u32Resumes;
  }
  GfxRaster* CreateRaster(std::uint32_t, std::uint32_t, std::int32_t) override { return nullptr; }
  bool Waits() const { return (m_u32Flags & kVideoPaused) != 0; }
  bink::BINK m_Bink;
  std::uint32_t m_u32Pauses = 0, m_u32Resumes = 0;
};

// The class's one flash element leaves no room for the line (nothing is shown there): this
// screen's list has the text at element 2.
class SpeakingSpecialMenu : public CKZqMenuOptionInGame {
 public:
  std::uint8_t GetFlashElementCount() override { return 3; }
  CKBase** GetFlashElements() override { return m_apLines; }
  CKBase* m_apLines[3] = {};
};

// Past frame 1601 the background video waits; from the eleventh frame after, the launcher's
// sequence 0 (one line of half a second) speaks once and its line shows in flash element 2;
// the video goes on when the sequence stops, and closing the menu during the speech stops it.
TEST_F(MenuTest, TheSpecialMenuSpeaksOnceWhileTheVideoWaits) {
  CKSrvSekensor speech;
  ASSERT_EQ(speech.Init(), 1);
  speech.OnStart();
  CKLocText line;
  line.SetText(u"Listen");
  CKSekensBlock block;
  block.m_fDuration = 0.5f;
  block.m_u8Line = 1;
  block.m_pText = &line;
  CKSekens sequence;
  // The lists are allocated by hand with the program's own allocator, because there is no record
  // here to load them from.
  sequence.m_ppElements = static_cast<CKSekensElement**>(AllocMemory(sizeof(CKSekensElement*)));
  ASSERT_NE(sequence.m_ppElements, nullptr);
  sequence.m_ppElements[0] = &block;
  sequence.m_u32ElementCount = 1;
  CKSekensLauncherCpnt launcher;
  launcher.m_ppSekens = static_cast<CKSekens**>(AllocMemory(sizeof(CKSekens*)));
  ASSERT_NE(launcher.m_ppSekens, nullptr);
  launcher.m_ppSekens[0] = &sequence;
  launcher.m_u32Count = 1;
  CKFlashText text;
  struct Run {
    const char* what;
    bool closesWhileSpeaking;
  };
  for (const Run& run : {Run{"spoken to the end", false}, Run{"closed while speaking", true}}) {
    // One frame past the point at which the menu makes the video wait.
    WaitingVideo video(CKZqMenuOptionInGame::kPauseFrame + 1);
    m_Game.m_pFadeVideo = &video;
    SpeakingSpecialMenu menu;
    Build(&menu, 1);
    menu.m_pLauncher = &launcher;
    menu.m_apLines[CKZqMenuOptionInGame::kSpeechTextElement] = &text;
    text.SetLocText(nullptr);
    // One frame: the speech service, then the menu.
    auto frame = [&] {
      m_Frame.Advance();
      speech.Update(&m_Frame);
      menu.Update(0, 0);
    };
    menu.Update(1, 0);
    frame();
    ASSERT_TRUE(video.Waits()) << run.what;
    // The frame above was the first of the silence. The loop starts at 1 and adds the other nine.
    for (std::uint32_t f = 1; f < CKZqMenuOptionInGame::kSpeechDelayFrames; ++f) frame();
    EXPECT_TRUE(launcher.IsIdle(0)) << run.what << ": ten frames of silence";
    frame();
    EXPECT_TRUE(launcher.IsBusy(0)) << run.what << ": the eleventh frame starts it";
    // The line appears one frame after the launch, as the service runs ahead of the menu.
    frame();
    EXPECT_EQ(text.GetLocText(), &line) << run.what;
    EXPECT_TRUE(video.Waits()) << run.what;
    if (run.closesWhileSpeaking) {
      menu.Update(2, 0);
      EXPECT_TRUE(launcher.IsIdle(0)) << run.what << ": stopped at once";
      EXPECT_FALSE(video.Waits()) << run.what;
    } else {
      // Half a second is four frames; the limit of eight keeps a sequence that does not end from
      // hanging the test.
      for (int f = 0; f < 8 && launcher.IsBusy(0); ++f) frame();
      ASSERT_TRUE(launcher.IsIdle(0)) << run.what << ": the line lasts half a second";
      frame();
      EXPECT_FALSE(video.Waits()) << run.what << ": the video goes on once the sequence stopped";
      // Remembered so that the next twenty frames can show that the video is neither paused nor
      // resumed again.
      const std::uint32_t resumes = video.m_u32Resumes;
      for (int f = 0; f < 20; ++f) frame();
      EXPECT_TRUE(launcher.IsIdle(0)) << run.what << ": spoken once";
      EXPECT_EQ(video.m_u32Pauses, 1u) << run.what;
      EXPECT_EQ(video.m_u32Resumes, resumes) << run.what;
      menu.Update(2, 0);
    }
    m_Game.m_pFadeVideo = nullptr;
  }
  // The entries are locals of this test, so they are removed from the lists before the launcher
  // and the sequence are destroyed.
  launcher.m_ppSekens[0] = nullptr;
  sequence.m_ppElements[0] = nullptr;
  speech.Shutdown();
}

// ---- key configuration -------------------------------------------------------------------------

TEST(KeyConfiguration, RowsShowTheirBindingsWithoutEight) {
  using K = CKZqMenuOptionKeyboardConfigOutGamePC;
  // The first page jumps from 7 to 9 in its last row. The second runs on from 10 and has no
  // binding in its last row, which is -1.
  const std::int32_t page0[9] = {0, 1, 2, 3, 4, 5, 6, 7, 9};
  const std::int32_t page1[9] = {10, 11, 12, 13, 14, 15, 16, 17, -1};
  for (std::uint32_t r = 0; r < 9; ++r) {
    EXPECT_EQ(K::RowBinding(0, r), page0[r]) << r;
    EXPECT_EQ(K::RowBinding(1, r), page1[r]) << r;
  }
}

class KeyConfigTest : public MessageBoxTest {
 protected:
  void SetUp() override {
    MessageBoxTest::SetUp();
    // Nine rows for each of two players take widgets 0 to 17; 19 and 20 choose the page.
    Build(&m_Config, 21);
    SetKeyCaptureHook(&KeyConfigTest::Capture, this);
  }
  void TearDown() override {
    SetKeyCaptureHook(nullptr, nullptr);
    MessageBoxTest::TearDown();
  }
  // Answers the scripted captures in turn (waiting once the script is used up).
  static std::uint32_t Capture(void* context, std::uint32_t binding) {
    auto* self = static_cast<KeyConfigTest*>(context);
    // Every call is noted, so a test can tell how often the screen asked and for which binding.
    self->m_Bindings.push_back(binding);
    self->m_u32PlayersWhileCapturing = self->m_Game.m_u32StateWord & (IKCommonGameManager::kStatePausePlayer0 |
                                                                      IKCommonGameManager::kStatePausePlayer1);
    // 0 means that no key has come yet, 1 that one was bound and 2 that it conflicts with another
    // binding.
    if (self->m_Answers.empty()) return 0;
    const std::uint32_t answer = self->m_Answers.front();
    self->m_Answers.erase(self->m_Answers.begin());
    return answer;
  }
  CKZqMenuOptionKeyboardConfigOutGamePC m_Config;
  std::vector<std::uint32_t> m_Answers;
  std::vector<std::uint32_t> m_Bindings;
  std::uint32_t m_u32PlayersWhileCapturing = 0;
};

TEST_F(KeyConfigTest, ACaptureBindsOnceAndAConflictAsksTheBoxAndRestoresTheFlags) {
  const std::uint32_t players = m_Game.m_u32StateWord & (IKCommonGameManager::kStatePausePlayer0 |
                                                         IKCommonGameManager::kStatePausePlayer1);
  OpenPastTheLockOut(&m_Config);
  m_Config.ChangeWidgetState(20, CKInterfaceWidget::kRequestPress);  // page 1
  m_Config.ChangeWidgetState(9 + 2, CKInterfaceWidget::kRequestPress);  // player 2, row 2: binding 12 + 18
  // One frame of waiting, then a key.
  m_Answers = {0, 1};
  m_Config.Update(0, 0);
  EXPECT_EQ(m_Config.m_i32PendingBinding, 30);
  EXPECT_EQ(m_u32PlayersWhileCapturing, 0u) << "navigation is off while a cell waits";
  m_Config.Update(0, 0);
  EXPECT_EQ(m_Config.m_i32PendingBinding, -1);
  // One more frame brings the menu players back. The capture is not called in it, so the list
  // still holds two entries.
  m_Config.Update(0, 0);
  EXPECT_EQ(m_Bindings, (std::vector<std::uint32_t>{30, 30}));
  EXPECT_EQ(m_Game.m_u32StateWord & (IKCommonGameManager::kStatePausePlayer0 | IKCommonGameManager::kStatePausePlayer1),
            players) << "the menu players come back the frame after";

  m_Config.ChangeWidgetState(19, CKInterfaceWidget::kRequestPress);  // page 0
  m_Config.ChangeWidgetState(8, CKInterfaceWidget::kRequestPress);   // player 1, row 8: binding 9
  m_Answers = {2};
  // The conflict message runs within the next update, and this validate closes it.
  m_Script = [](std::uint32_t frame) {
    if (frame == 6) g_Held[kValidate] = 1.0f;
  };
  m_u32Frames = 0;
  m_Config.Update(0, 0);
  EXPECT_EQ(m_Bindings.back(), 9u);
  EXPECT_EQ(m_u32Frames, 6u) << "the conflict is shown in the box until answered";
  EXPECT_EQ(m_Config.m_i32PendingBinding, -1);
  EXPECT_EQ(m_Game.m_u32StateWord & (IKCommonGameManager::kStatePausePlayer0 | IKCommonGameManager::kStatePausePlayer1),
            0u) << "the flags as they were before the box";
}

TEST_F(KeyConfigTest, BackCancelsAWaitingCellOtherwiseLeaves) {
  OpenPastTheLockOut(&m_Config);
  // Starts a capture for the first cell. Nothing is scripted, so it would wait until it is
  // cancelled.
  m_Config.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  g_Held[kBack] = 1.0f;
  m_Config.Update(0, 0);
  EXPECT_EQ(m_Config.m_i32PendingBinding, -1) << "cancelled";
  EXPECT_EQ(m_Game.m_u32RequestedCount, 0u);
  // Back is still held. Now that no cell waits for a key it means leaving the screen.
  m_Config.Update(0, 0);
  m_Config.Update(0, 0);
  ASSERT_EQ(m_Game.m_u32RequestedCount, 1u);
  EXPECT_EQ(m_Game.m_au8RequestedScreens[0], 38);
}

// ---- the bonus and video screens ---------------------------------------------------------------

// A full-screen video without a file: playing and stopping only move its running flag.
class MenuClip : public CKVideo {
  K_CLASS(MenuClip, CKVideo, kFamilyGraphics, 3019)
 public:
  // The clip has no picture and no length, so it plays until Stop is called by the menu or the
  // test.
  std::int32_t Play(std::int32_t, CKVideoSegment*) override {
    m_u32Flags |= kVideoPlaying;
    return 1;
  }
  void Stop() override { m_u32Flags &= ~kVideoPlaying; }
  GfxRaster* CreateRaster(std::uint32_t, std::uint32_t, std::int32_t) override { return nullptr; }
};

bool WidgetShown(CKInterfaceWidget* widget) { return (widget->m_u8Flags & CKInterfaceWidget::kFlagShown) != 0; }

// The speech service, a launcher of three one-line sequences and a current player record whose
// level state has collected three of its five items.
class VideoScreenTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    ASSERT_EQ(m_Speech.Init(), 1);
    m_Speech.OnStart();
    m_Line.SetText(u"Look");
    // Five seconds are far more than the frames a test runs, so a commentary that has stopped was
    // stopped by the menu.
    m_Block.m_fDuration = 5.0f;
    m_Block.m_u8Line = 1;
    m_Block.m_pText = &m_Line;
    for (CKSekens& sequence : m_Sequences) {
      sequence.m_ppElements = static_cast<CKSekensElement**>(AllocMemory(sizeof(CKSekensElement*)));
      ASSERT_NE(sequence.m_ppElements, nullptr);
      // All three sequences share one line; the tests tell them apart by their number in the
      // launcher.
      sequence.m_ppElements[0] = &m_Block;
      sequence.m_u32ElementCount = 1;
    }
    m_Launcher.m_ppSekens = static_cast<CKSekens**>(AllocMemory(3 * sizeof(CKSekens*)));
    ASSERT_NE(m_Launcher.m_ppSekens, nullptr);
    for (std::uint32_t i = 0; i < 3; ++i) m_Launcher.m_ppSekens[i] = &m_Sequences[i];
    m_Launcher.m_u32Count = 3;
    for (std::uint32_t i = 0; i < 5; ++i) {
      m_Zones[i].ClearLoaded();  // one item each
      ASSERT_GE(m_State.AddZone(&m_Zones[i]), 0);
      // Zones 0 to 2 get 0 and count as collected, zones 3 and 4 get 1 and do not, which makes
      // three.
      m_State.SetCapturedCount(&m_Zones[i], i < 3 ? 0 : 1);
    }
    m_Player.m_pLevelObject = &m_State;
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Player;
  }
  void TearDown() override {
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = nullptr;
    // The lists hold addresses of members. They are emptied before the speech service and the
    // lists themselves go.
    for (CKSekens& sequence : m_Sequences) sequence.m_ppElements[0] = nullptr;
    for (std::uint32_t i = 0; i < 3; ++i) m_Launcher.m_ppSekens[i] = nullptr;
    m_Speech.Shutdown();
    MenuTest::TearDown();
  }
  // Button i's pressed state plays `video`.
  static void GiveVideo(CKInterfaceButton* button, CKVideo* video) {
    ASSERT_TRUE(button->m_aStates[CKInterfaceWidget::kStatePressed].m_Videos.Allocate(1, 0));
    button->m_aStates[CKInterfaceWidget::kStatePressed].m_Videos[0].m_pVideo = video;
  }
  static bool Shown(CKInterfaceWidget* widget) { return WidgetShown(widget); }
  bool FirstPlayerInMenu() const { return (m_Game.m_u32StateWord & IKCommonGameManager::kStatePausePlayer0) != 0; }

  CKSrvSekensor m_Speech;
  CKLocText m_Line;
  CKSekensBlock m_Block;
  CKSekens m_Sequences[3];
  CKSekensLauncherCpnt m_Launcher;
  CKZqGameBirdZone m_Zones[5];
  CKZqGameState m_State;
  CKZqPlayer m_Player;
};

// A bonus opens at its threshold (the test is "below").
TEST_F(VideoScreenTest, BonusesOpenFromTheirThresholds) {
  struct Case {
    std::uint32_t thresholds[3];
    bool disabled[3];  // widgets 2, 3, 4
  };
  // Three items are collected, so a threshold of 3 is met while 4 and 5 are not.
  const Case cases[] = {
      {{3, 4, 0}, {false, true, false}},
      {{0, 3, 3}, {false, false, false}},
      {{5, 5, 4}, {true, true, true}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.thresholds[0] * 100 + c.thresholds[1] * 10 + c.thresholds[2]);
    CKZqMenuBonus bonus;
    Build(&bonus, 6);
    std::copy(c.thresholds, c.thresholds + 3, bonus.m_au32Thresholds);
    bonus.Update(1, 0);
    for (std::uint32_t k = 0; k < 3; ++k) EXPECT_EQ(m_Buttons[2 + k]->IsDisabled(), c.disabled[k]) << k;
    m_Buttons.clear();
  }
}

// A bonus plays with the menu hidden and its sequence timed on the video; the skip stops it and
// the menu comes back on the next frame with navigation, the first player and the focus on 5.
TEST_F(VideoScreenTest, ABonusVideoHidesTheMenuUntilSkipped) {
  CKZqMenuBonus bonus;
  Build(&bonus, 6);
  bonus.m_Show.m_pLauncher = &m_Launcher;
  Probe2d decoration;
  // The second object of a display pair stands for the decoration that is hidden and shown along
  // with the buttons.
  bonus.m_aPairs[1].m_pSecond = &decoration;
  MenuClip clip;
  GiveVideo(m_Buttons[3].get(), &clip);
  OpenPastTheLockOut(&bonus);
  ASSERT_TRUE(decoration.IsShown());
  // Widget 3 is bonus 1, since the bonuses start at widget 2. The press plays the clip, hides the
  // menu, starts sequence 1 and takes the navigation away, all within this call.
  bonus.ChangeWidgetState(3, CKInterfaceWidget::kRequestPress);
  ASSERT_TRUE(clip.IsPlaying()) << "the button's own action plays it";
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_FALSE(Shown(m_Buttons[i].get())) << i;
  EXPECT_FALSE(decoration.IsShown());
  EXPECT_TRUE(m_Launcher.IsBusy(1)) << "bonus 1's commentary";
  EXPECT_TRUE(m_Launcher.IsIdle(0));
  EXPECT_NE(m_Sequences[1].m_pTimeSource, nullptr) << "timed on the video";
  EXPECT_NE(bonus.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);
  EXPECT_FALSE(FirstPlayerInMenu());

  bonus.Update(0, 0);
  EXPECT_TRUE(clip.IsPlaying());
  // Back stops the clip in this frame. The menu notices the stopped clip in the next, so its
  // widgets return one update later.
  g_Held[kBack] = 1.0f;
  bonus.Update(0, 0);
  g_Held.clear();
  EXPECT_FALSE(clip.IsPlaying()) << "skipped at once";
  EXPECT_FALSE(Shown(m_Buttons[0].get())) << "the menu comes back on the next frame";
  bonus.Update(0, 0);
  for (std::uint32_t i = 0; i < 6; ++i) EXPECT_TRUE(Shown(m_Buttons[i].get())) << i;
  EXPECT_TRUE(decoration.IsShown());
  EXPECT_TRUE(m_Launcher.IsIdle(1)) << "stopped at once";
  EXPECT_EQ(m_Sequences[1].m_pTimeSource, nullptr);
  EXPECT_EQ(bonus.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);
  EXPECT_TRUE(FirstPlayerInMenu());
  EXPECT_EQ(bonus.m_au8Focus[0], 5);
  EXPECT_EQ(State(5), CKInterfaceWidget::kStateFocused);
  EXPECT_NE(State(3), CKInterfaceWidget::kStateFocused);
}

// Pressing a bonus while its commentary still speaks neither hides the menu nor restarts it; a
// bonus without a video hides the menu for one frame only.
TEST_F(VideoScreenTest, ABusyCommentaryKeepsTheMenuAndAMissingVideoDoesNotHideItForGood) {
  CKZqMenuBonus bonus;
  Build(&bonus, 6);
  bonus.m_Show.m_pLauncher = &m_Launcher;
  MenuClip clip;
  GiveVideo(m_Buttons[2].get(), &clip);
  OpenPastTheLockOut(&bonus);
  // Started by hand and without a video, so it has no time source. Finding one later would mean
  // that the press had restarted it.
  ASSERT_TRUE(m_Launcher.Launch(0));
  ASSERT_TRUE(m_Launcher.IsBusy(0));
  bonus.ChangeWidgetState(2, CKInterfaceWidget::kRequestPress);
  EXPECT_TRUE(clip.IsPlaying());
  EXPECT_TRUE(Shown(m_Buttons[0].get()));
  EXPECT_EQ(m_Sequences[0].m_pTimeSource, nullptr) << "not restarted on the video";
  EXPECT_NE(bonus.m_u32Flags & CKMenu::kFlagNavigationOff, 0u) << "the video still plays alone";
  // The clip ends without a skip; the next update must give the navigation back in this case too.
  clip.Stop();
  bonus.Update(0, 0);
  EXPECT_EQ(bonus.m_u32Flags & CKMenu::kFlagNavigationOff, 0u);

  bonus.ChangeWidgetState(2, CKInterfaceWidget::kRequestUnfocus);
  // Nothing plays, so the menu is hidden only until the next update looks for a running video and
  // finds none. The player is not taken out of the menu.
  bonus.ChangeWidgetState(4, CKInterfaceWidget::kRequestPress);  // no video
  EXPECT_FALSE(Shown(m_Buttons[0].get()));
  EXPECT_TRUE(FirstPlayerInMenu());
  bonus.Update(0, 0);
  EXPECT_TRUE(Shown(m_Buttons[0].get()));
  EXPECT_TRUE(m_Launcher.IsIdle(2));
}

// The video list opens the entries whose video the game structure unlocked; an entry without a
// video list keeps its state; pressing the current entry plays its video with its sequence.
TEST_F(VideoScreenTest, TheVideoListOpensUnlockedVideosAndPlaysTheCurrentEntry) {
  CKZqGameStructure structure;
  CKGameLevel level;
  level.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
  level.SetStructure(&structure);
  ASSERT_TRUE(structure.AppendLevel(&level, false));
  MenuClip clips[3];  // 0 seen, 1 listed but not seen, 2 no level lists it
  CKGameVideo entries[2];
  // A level lists the videos it can unlock; the first is marked as seen below, which opens its
  // entry.
  for (std::uint32_t i = 0; i < 2; ++i) {
    entries[i].SetVideo(&clips[i]);
    ASSERT_TRUE(level.AppendVideo(&entries[i], false));
  }
  entries[0].SetDone(true);
  m_Game.m_pGameStructure = &structure;

  CKZqMenuVideo videos;
  Build(&videos, 2);
  videos.m_Show.m_pLauncher = &m_Launcher;
  CKInterfaceScrollingMenu list;
  list.m_pOwner = &videos;
  list.m_u32VisibleCount = 5;
  std::vector<std::unique_ptr<CKInterfaceButton>> children;
  ASSERT_TRUE(list.m_Children.Allocate(5, 0));
  for (std::uint32_t i = 0; i < 5; ++i) {
    children.push_back(std::make_unique<CKInterfaceButton>());
    children[i]->m_pOwner = &videos;
    list.m_Children[i] = children[i].get();
  }
  for (std::uint32_t i = 0; i < 3; ++i) GiveVideo(children[i].get(), &clips[i]);
  ASSERT_TRUE(children[3]->m_aStates[CKInterfaceWidget::kStatePressed].m_Videos.Allocate(1, 0));  // no first video
  // Entry 4 has no video list: it keeps the state the screen's entry gave it.
  videos.m_Widgets[0] = &list;
  // Shows the children from the first on, once the list has all of them.
  list.SetWindow(0);

  videos.Update(1, 0);
  // Seen is open; listed but not seen is closed; listed by no level is open, since nothing could
  // unlock it; an entry with an empty video is closed; one without a list is left alone.
  const bool disabled[5] = {false, true, false, true, false};
  for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(children[i]->IsDisabled(), disabled[i]) << i;

  for (int f = 0; f < 4; ++f) videos.Update(0, 0);
  // A press on widget 0 goes to the entry the list has as current, so that has to be entry 2
  // first.
  list.Highlight(2);
  videos.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_TRUE(clips[2].IsPlaying());
  EXPECT_TRUE(m_Launcher.IsBusy(2)) << "entry 2's sequence";
  EXPECT_FALSE(Shown(&list));
  clips[2].Stop();
  videos.Update(0, 0);
  EXPECT_TRUE(Shown(&list));
  EXPECT_TRUE(m_Launcher.IsIdle(2));

  // The list is a local that goes before the screen does.
  videos.m_Widgets[0] = nullptr;
  m_Game.m_pGameStructure = nullptr;
}

// ---- the save slots and statistics -------------------------------------------------------------

std::string Narrow(const char16_t* text) {
  std::string out;
  // A null text gives an empty string, and a character outside ASCII becomes a question mark, as
  // the name of the unnamed level shows below.
  for (; text != nullptr && *text != 0; ++text) out += static_cast<char>(*text < 0x80 ? *text : '?');
  return out;
}

// A 2D text as shown: its words (split in place when it was set) joined again.
std::string Shown2d(const CText2d& text) {
  // Splitting has put an end after each word, so GetText() alone would read as the first word
  // only. The start offsets lead to the others.
  std::string out;
  for (std::uint32_t w = 0; w < text.m_u32WordCount; ++w)
    out += (w == 0 ? "" : " ") + Narrow(text.GetText() + text.m_ai16WordStart[w]);
  return out;
}

// The localisation manager's language read (an empty one): localised texts show what the tests
// set in them.
void LoadEmptyLanguage(CLocManager* loc) {
  kwn::KwnBytes file;
  file.U16(1).U32(1).U32(0xFFFFFFFFu).U32(0).U32(0);
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(file.Take(), nullptr));
  ASSERT_EQ(loc->Load(&stream.m_Stream, kModeGlobalLoc), 1);
  ASSERT_TRUE(loc->AreTextsLoaded());
}

// Five slot records (1 and 3 in use) and a current one; slot 1's level state names its level and
// counts one of the structure's four counted play cores.
class SaveSlotTest : public MenuTest {
 protected:
  void SetUp() override {
    MenuTest::SetUp();
    // The slot records lie one after another in the game's player list, apart from the current
    // one.
    for (std::uint32_t i = 0; i < 5; ++i) m_Game.m_apPlayers[CKGameManager::kPlayerFirstSlot + i] = &m_Slots[i];
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Current;
    m_Slots[1].m_bUsed = m_Slots[3].m_bUsed = 1;
    CKZqPlayer& used = m_Slots[1];
    // Shown as 1 h 2 min 5 s: 3600 + 120 + 5, with the fraction dropped.
    used.m_fPlayTime = 3725.9f;
    used.m_i32Money = 1234;
    used.m_i32Score = 7;
    used.m_i32Counter = 3;
    used.m_u8Progress = 4;
    used.m_u8Progress2 = 2;
    used.m_u8MaxHealth = 15;
    used.m_i32MoneyCollected = 999;
    m_Name.SetText(u"Harbour");
    m_State.SetExtra(&m_Name);
    m_Level.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
    m_Level.SetStructure(&m_Structure);
    m_Structure.AppendLevel(&m_Level, false);
    for (CKPlaycore& playcore : m_Playcores) {
      playcore.SetFlagBits(CKIdentifiedObject::kFlagLoaded, true);
      playcore.SetCounted(true);
      m_Level.AppendPlaycore(&playcore, false);
    }
    m_Playcores[2].SetActive(true);
    m_State.SetStructure(&m_Structure);
    // One of the four counted play cores is in the slot's state, which gives 25 of 100.
    m_State.AddB(&m_Playcores[2]);
    m_State.SetStateByte(CKGameState::kListB, 0, 1);
    used.m_pLevelObject = &m_State;
    // A used slot whose state has neither a name nor a structure, for the fallbacks.
    m_Slots[3].m_pLevelObject = &m_Nameless;
    m_Game.m_pGameStructure = &m_Structure;
    LoadEmptyLanguage(&m_Loc);
    m_pPages->m_pLocManager = &m_Loc;
    for (std::uint32_t i = 0; i < 14; ++i) m_Screen.m_aPairs[i].m_pSecond = &m_Texts[i];
    Build(&m_Screen, 6);
  }
  void TearDown() override {
    // The records are members of this fixture, so the game must let go of every one of them.
    for (CKPlayer*& player : m_Game.m_apPlayers) player = nullptr;
    m_Game.m_pGameStructure = nullptr;
    m_pPages->m_pLocManager = nullptr;
    MenuTest::TearDown();
  }
  std::string Fact(std::uint32_t i) const { return Shown2d(m_Texts[i]); }

  CLocManager m_Loc;
  CKZqPlayer m_Slots[5], m_Current;
  CKLocText m_Name;
  CKGameState m_State, m_Nameless;
  CKZqGameStructure m_Structure;
  CKGameLevel m_Level;
  CKPlaycore m_Playcores[4];
  CText2d m_Texts[14];
  CKZqMenuLoadSave m_Screen;
};

TEST_F(SaveSlotTest, AUsedSlotShowsItsElevenFactsAndAnEmptyOneDashes) {
  m_Game.m_u32GameFlags = CKZqMenuLoadSave::kFlagInGame;
  m_Screen.Update(1, 0);
  for (std::uint32_t i = 0; i < 11; ++i) EXPECT_EQ(Fact(i), "---") << "slot 0 is empty: " << i;
  // The facts follow the focus, with no press and no update in between.
  m_Screen.ChangeWidgetState(1, CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(m_Screen.m_u8Selected, 1);
  const char* facts[11] = {"Harbour", "25/100", "1 h 2 min 5 s", "1234", "7", "0 / 0 ", "3", "4", "2", "15", "999"};
  for (std::uint32_t i = 0; i < 11; ++i) EXPECT_EQ(Fact(i), facts[i]) << i;

  // Slot 3's state names no level and neither does the first game level.
  m_Screen.ChangeWidgetState(3, CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(Fact(0), "Erreur : Pas de nom associ?");
  EXPECT_EQ(Fact(1), "0/100") << "a state without a structure has no elements";
  // With a name on the first level of the structure the fallback has something to show, and the
  // error text goes away.
  m_Level.SetExtra(&m_Name);
  m_Screen.ChangeWidgetState(3, CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(Fact(0), "Harbour") << "the first game level's name";
  m_Level.SetExtra(nullptr);
  // Widget 5 is no slot, so no slot is selected and the facts turn to dashes.
  m_Screen.ChangeWidgetState(5, CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(m_Screen.m_u8Selected, CKMenu::kNone);
  EXPECT_EQ(Fact(2), "---");
}

// Flags 0x200, 0x400 and 0x800 decide, in that order, which slots can be pressed; loading shows
// its own header and an empty title.
TEST_F(SaveSlotTest, SlotsAreOfferedByTheGameFlags) {
  m_Texts[11].SetText("Slots");
  CKLocText title;
  title.SetText(u"Title");
  m_Texts[11].SetLocText(&title);
  struct Case {
    std::uint32_t flags;
    bool disabled[5];
    bool loading;
  };
  // Flag 0x200 offers the empty slots, 0x400 the used ones and 0x800 all of them. The first two
  // cases also set a later flag, which must not count.
  const Case cases[] = {
      {0x200 | 0x400, {false, true, false, true, false}, true},
      {0x400 | 0x800, {true, false, true, false, true}, true},
      {0x800, {false, false, false, false, false}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flags);
    // Starting from the opposite means that every slot has to be changed by the entry itself.
    for (std::uint32_t i = 0; i < 5; ++i) m_Buttons[i]->SetDisabled(!c.disabled[i]);  // the opposite before
    m_Game.m_u32GameFlags = c.flags;
    m_Screen.Update(1, 0);
    for (std::uint32_t i = 0; i < 5; ++i) EXPECT_EQ(m_Buttons[i]->IsDisabled(), c.disabled[i]) << i;
    EXPECT_EQ(m_Texts[12].IsShown(), c.loading);
    EXPECT_EQ(m_Texts[13].IsShown(), !c.loading);
    EXPECT_EQ(Shown2d(m_Texts[11]), c.loading ? "" : "Title") << "the title kept at the first entry";
  }
}

// A pressed slot is the game manager's chosen slot; the overwrite action chooses the focused one
// when it is in use; the clip's exit answer leaves for the game menu or, after another widget,
// for the back screen.
TEST_F(SaveSlotTest, PressesChooseTheSlotAndTheExitAnswerLeaves) {
  CKFlashMessageIn exit;
  m_Screen.m_apIncoming[CKMenu::kIncomingExitDone] = &exit;
  m_Game.m_u32GameFlags = CKZqMenuLoadSave::kFlagInGame;
  OpenPastTheLockOut(&m_Screen);
  m_Screen.ChangeWidgetState(0, CKInterfaceWidget::kRequestUnfocus);
  m_Screen.ChangeWidgetState(2, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Game.m_i32SaveScreenTarget, 2);
  EXPECT_EQ(m_Screen.m_u8BackChosen, 0);

  // Action 17 is the overwrite key. It stays held over both updates, so the refusal of the empty
  // slot 0 comes from the slot and not from the key.
  g_Held[17] = 1.0f;
  m_Screen.m_u8Selected = 0;  // empty: the overwrite is refused
  m_Screen.Update(0, 0);
  EXPECT_EQ(m_Screen.m_u8OverwriteChosen, 0);
  m_Screen.m_u8Selected = 3;
  m_Screen.Update(0, 0);
  g_Held.clear();
  EXPECT_EQ(m_Screen.m_u8OverwriteChosen, 1);
  EXPECT_EQ(m_Game.m_i32SaveScreenTarget, 3);

  m_Screen.HandleMessage(0x2300, &exit);
  m_Screen.Update(0, 0);
  ASSERT_EQ(m_Game.m_u32RequestedCount, 1u);
  EXPECT_EQ(m_Game.m_au8RequestedScreens[0], 8);
  // Widget 5 sets the back mark, which changes where the same exit message leads: 41 in place of
  // 8.
  m_Screen.ChangeWidgetState(5, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(m_Screen.m_u8BackChosen, 1);
  m_Screen.HandleMessage(0x2300, &exit);
  m_Screen.Update(0, 0);
  // There is still one request: screen 41 has taken the place of 8 in entry 0.
  ASSERT_EQ(m_Game.m_u32RequestedCount, 1u);
  EXPECT_EQ(m_Game.m_au8RequestedScreens[0], 41);
}

// The statistics show the record in play with the structure's completion and leave for the
// pause of the hero team.
TEST_F(SaveSlotTest, TheStatisticsShowTheRecordInPlay) {
  CKZqMenuStatistic statistics;
  CText2d texts[11];
  for (std::uint32_t i = 0; i < 11; ++i) statistics.m_aPairs[i].m_pSecond = &texts[i];
  // The current record has no level state and so no level name. The old text has to be cleared,
  // not left standing.
  texts[0].SetText("stale");
  Build(&statistics, 1);
  // Shown as 59 seconds, since the fraction is dropped and not rounded.
  m_Current.m_fPlayTime = 59.99f;
  m_Current.m_i32Money = 5;
  statistics.Update(1, 0);
  EXPECT_EQ(Shown2d(texts[0]), "");
  EXPECT_EQ(Shown2d(texts[1]), "25/100") << "one active play core of four";
  EXPECT_EQ(Shown2d(texts[2]), "0 h 0 min 59 s");
  EXPECT_EQ(Shown2d(texts[3]), "5");
  // Without a structure there is nothing to count, and the result has to be 0 rather than a
  // division by zero.
  m_Game.m_pGameStructure = nullptr;
  statistics.Update(1, 0);
  EXPECT_EQ(Shown2d(texts[1]), "0/100");
  for (int f = 0; f < 4; ++f) statistics.Update(0, 0);
  statistics.ChangeWidgetState(0, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(statistics.m_u8ScheduledScreen, 18);
}

// ---- the shop, the skill list and the post cards -----------------------------------------------

// A text list of the given texts, loaded as the level data gives it.
void LoadTextList(CKLocTextAccessor* list, const std::vector<CKLocText*>& texts, playcore_test::ListRefs* refs) {
  kwn::KwnBytes table;
  table.U32(static_cast<std::uint32_t>(texts.size()));
  for (CKLocText* text : texts) table.Ref(refs->Name(text));
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(table.Take(), refs));
  ASSERT_EQ(list->Load(&stream.m_Stream, kModeLevel), 1);
}

// The record in play and a text list: 0 bought, 1 not yet, 2 no money, 3 for sale, 4 after 2,
// 5 after 6, 6 the shop's question, 7 the price line. Questions are answered yes or no.
class ShopTest : public MessageBoxTest {
 protected:
  void SetUp() override {
    MessageBoxTest::SetUp();
    // The screens fetch their texts by position, so the order here is part of the set-up.
    const char16_t* words[8] = {u"Bought", u"Not yet", u"No money", u"For sale", u"After 2", u"After 6", u"Buy?", u"Price"};
    std::vector<CKLocText*> texts;
    for (std::uint32_t i = 0; i < 8; ++i) {
      m_Words[i].SetText(words[i]);
      texts.push_back(&m_Words[i]);
    }
    LoadTextList(&m_Texts, texts, &m_Refs);
    LoadEmptyLanguage(&m_Loc);
    m_pPages->m_pLocManager = &m_Loc;
    m_Game.m_apPlayers[CKGameManager::kPlayerCurrent] = &m_Record;
    for (std::uint32_t i = 0; i < 11; ++i) m_aPairTexts[i].SetText("");
  }
  void TearDown() override {
    for (CKPlayer*& player : m_Game.m_apPlayers) player = nullptr;
    m_pPages->m_pLocManager = nullptr;
    MessageBoxTest::TearDown();
  }
  // The next question is answered yes (up onto the yes button, then validate) or no.
  void Answer(bool yes) {
    // Every question gets its own frame count. The default is no: a yes needs the move up at frame
    // 6, while both kinds validate at frame 9.
    m_u32Frames = 0;
    m_Script = [yes](std::uint32_t frame) {
      if (yes && frame == 6) g_Held[kUp] = 1.0f;
      if (frame == 9) g_Held[kValidate] = 1.0f;
    };
  }
  template <class Screen>
  void Press(Screen* screen, std::uint8_t widget) {
    // The question runs inside the press; the release afterwards leaves the button ready for
    // another one.
    screen->ChangeWidgetState(widget, CKInterfaceWidget::kRequestPress);
    screen->ChangeWidgetState(widget, CKInterfaceWidget::kRequestUnfocus);
    g_Held.clear();  // the box's last frame held validate
  }
  static std::string Text(const CText2d& text) { return Shown2d(text); }
  // Widget i of a screen (this fixture's message box made buttons of its own first).
  static CKInterfaceButton* Widget(CKMenu* screen, std::uint32_t i) {
    return static_cast<CKInterfaceButton*>(screen->GetWidget(i));
  }

  CLocManager m_Loc;
  playcore_test::ListRefs m_Refs;
  CKLocText m_Words[8];
  CKLocTextAccessor m_Texts;
  CKZqPlayer m_Record;
  CText2d m_aPairTexts[11];
};

// The article states in their order; an article costing all the money is bought and leaves 0;
// article 3 waits for 2; a "no" changes nothing.
TEST_F(ShopTest, ArticlesAreSoldInTheirOrderOfStates) {
  CKZqMenuShop shop;
  Build(&shop, 9);
  shop.m_pTexts = &m_Texts;
  const std::uint32_t prices[8] = {100, 200, 500, 100, 700, 100, 100, 100};
  std::copy(prices, prices + 8, shop.m_au32Prices);
  for (std::uint32_t i = 0; i < 11; ++i) shop.m_aPairs[i].m_pSecond = &m_aPairTexts[i];
  m_Record.m_i32Money = 600;
  // The bit for article a is bit a in this mask, but bit a + 1 in the mask of bought articles.
  m_Record.m_u16ArticleBits = 0xFD;                // article 1 not available yet
  m_Record.m_u16BoughtBits = 1u << (5 + 1);        // article 5 bought
  shop.Open();
  OpenPastTheLockOut(&shop);
  // With 600 in hand, 0, 2 and 6 can be paid. 1 is not available, 3 waits for 2 and 7 for 6, 4
  // costs 700 and 5 is owned. An article that could be both too dear and waiting shows the reason
  // that comes first.
  const char* states[8] = {"For sale", "Not yet", "For sale", "After 2", "No money", "Bought", "For sale", "After 6"};
  for (std::uint32_t a = 0; a < 8; ++a) {
    EXPECT_STREQ(shop.m_aszStatus[a], states[a]) << a;
    EXPECT_EQ(Widget(&shop, a)->IsDisabled(), std::string(states[a]) != "For sale" && a != 5) << a;
    EXPECT_EQ(m_aPairTexts[3 + a].IsShown(), a == 5) << "the bought mark of " << a;
  }
  EXPECT_EQ(shop.m_au32CurrentPrices[5], 0u);

  // The answer has to be scripted before the press, since the press does not return until the box
  // is closed.
  Answer(false);
  Press(&shop, 2);
  EXPECT_EQ(m_Record.m_i32Money, 600) << "answered no";
  EXPECT_EQ(m_Record.m_u16BoughtBits, 1u << 6);

  Answer(true);
  Press(&shop, 2);
  EXPECT_EQ(m_Record.m_i32Money, 100);
  // 600 - 500 leaves 100, and article 2 sets bit 3.
  EXPECT_EQ(m_Record.m_u16BoughtBits, (1u << 6) | (1u << 3));
  EXPECT_STREQ(shop.m_aszStatus[2], "Bought");
  EXPECT_EQ(Text(m_aPairTexts[2]), "Bought");
  EXPECT_EQ(Text(m_aPairTexts[1]), "---");
  // The other articles are worked out again in the next update: 3 is now free to buy, and its
  // price of 100 is just what is left.
  shop.Update(0, 0);
  EXPECT_STREQ(shop.m_aszStatus[3], "For sale") << "article 2 is bought";
  EXPECT_TRUE(m_aPairTexts[3 + 2].IsShown());
  Answer(true);
  Press(&shop, 3);
  EXPECT_EQ(m_Record.m_i32Money, 0) << "the exact money buys it";
  // With no money left, the article that was for sale at 100 changes its status.
  shop.Update(0, 0);
  EXPECT_STREQ(shop.m_aszStatus[0], "No money");

  // Focusing an article shows its status and the price line; the leave widget dashes.
  shop.ChangeWidgetState(0, CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(Text(m_aPairTexts[2]), "No money");
  EXPECT_EQ(m_aPairTexts[1].GetLocText(), &m_Words[7]);
  shop.ChangeWidgetState(8, CKInterfaceWidget::kRequestFocus);
  EXPECT_EQ(Text(m_aPairTexts[2]), "---");
}

// A status longer than the shop's field is cut, never copied past it.
TEST_F(ShopTest, LongStatusTextsAreCut) {
  // Far longer than the field. The length found has to be the field's full size, which shows both
  // the cut and the end mark.
  std::u16string longText(300, u'x');
  m_Words[3].SetText(longText.c_str());
  CKZqMenuShop shop;
  Build(&shop, 9);
  shop.m_pTexts = &m_Texts;
  m_Record.m_u16ArticleBits = 0xFF;
  shop.ComputeStates();
  EXPECT_EQ(std::strlen(shop.m_aszStatus[0]), CKZqMenuShop::kStatusChars);
  CKZqMenuSkill skill;
  skill.m_pTexts = &m_Texts;
  // Bit 1 is the first sold move, which is entry 2 of the list.
  m_Record.m_u16ArticleBits = 0x2;
  skill.ComputeStates();
  EXPECT_EQ(std::strlen(skill.m_aszStatus[2]), CKZqMenuSkill::kStatusChars);
}

// The skill list's 23 entries: its availability bit k is one above the shop's bit for the same
// article; the current entry shows its status and price.
TEST_F(ShopTest, TheSkillListShowsTheSoldMovesAmongTheOthers) {
  CKZqMenuSkill skill;
  Build(&skill, 3);
  skill.m_pTexts = &m_Texts;
  for (std::uint32_t i = 0; i < 4; ++i) skill.m_aPairs[i].m_pSecond = &m_aPairTexts[i];
  // Each price names its entry, so a price shown for the wrong one would be noticed.
  for (std::uint32_t i = 0; i < 23; ++i) skill.m_au32Prices[i] = 100 + i;
  CKInterfaceScrollingMenu list;
  list.m_pOwner = &skill;
  list.m_u32VisibleCount = 5;
  std::vector<std::unique_ptr<CKInterfaceButton>> entries;
  ASSERT_TRUE(list.m_Children.Allocate(23, 0));
  for (std::uint32_t i = 0; i < 23; ++i) {
    entries.push_back(std::make_unique<CKInterfaceButton>());
    entries[i]->m_pOwner = &skill;
    list.m_Children[i] = entries[i].get();
  }
  skill.m_Widgets[0] = &list;
  list.SetWindow(0);
  // Between the prices of entries 2 and 11, 102 and 111, so one can be paid and the other cannot.
  m_Record.m_i32Money = 110;
  // Availability bits 1 and 3 (entries 2 and 11); entry 3 (k = 2) bought.
  m_Record.m_u16ArticleBits = (1u << 1) | (1u << 3);
  m_Record.m_u16BoughtBits = 1u << 2;
  skill.Open();
  skill.Update(1, 0);
  struct Row {
    std::uint32_t entry;
    const char* status;
    bool disabled;
    std::uint32_t price;
  };
  // Entries that are not sold count as owned and cost 0, as bought ones do. The others keep their
  // price, even when they cannot be bought.
  const Row rows[] = {
      {0, "Bought", false, 0},       // not sold
      {2, "For sale", false, 102},   // k = 1 available, 110 >= 102
      {3, "Bought", false, 0},       // k = 2 bought
      {11, "No money", true, 111},   // k = 3 available, 110 < 111
      {12, "Not yet", true, 112},    // k = 4
      {22, "Not yet", true, 122},    // k = 8
  };
  for (const Row& r : rows) {
    EXPECT_STREQ(skill.m_aszStatus[r.entry], r.status) << r.entry;
    EXPECT_EQ(entries[r.entry]->IsDisabled(), r.disabled) << r.entry;
    EXPECT_EQ(skill.m_au32CurrentPrices[r.entry], r.price) << r.entry;
  }
  EXPECT_EQ(Text(m_aPairTexts[0]), "110");
  EXPECT_EQ(Text(m_aPairTexts[2]), "Bought") << "the list has the focus: entry 0 is current";
  EXPECT_EQ(Text(m_aPairTexts[1]), "0");

  list.Highlight(11);
  // The list tells the screen that its current entry has changed; the texts follow entry 11 from
  // this call on.
  skill.OnWidgetEvent(0, entries[11]->m_u8VisualState, 1);
  EXPECT_EQ(Text(m_aPairTexts[2]), "No money");
  EXPECT_EQ(Text(m_aPairTexts[1]), "111");
  for (int f = 0; f < 4; ++f) skill.Update(0, 0);
  skill.ChangeWidgetState(2, CKInterfaceWidget::kRequestPress);
  EXPECT_EQ(skill.m_u8ScheduledScreen, 18);
  skill.m_Widgets[0] = nullptr;
}

// Post cards are bought, then watched on the next press; a card not bought never plays; leaving
// after a purchase gives the save notice, leaving without one does not.
TEST_F(ShopTest, PostCardsAreBoughtThenWatched) {
  const char16_t* words[4] = {u"Bought", u"For sale", u"No money", u"Buy the card?"};
  // This screen uses the same positions for other texts, so the first four words are replaced.
  for (std::uint32_t i = 0; i < 4; ++i) m_Words[i].SetText(words[i]);
  CKSrvSekensor speech;
  ASSERT_EQ(speech.Init(), 1);
  speech.OnStart();
  CKZqMenuPostCard cards;
  Build(&cards, 17);
  cards.m_pTexts = &m_Texts;
  for (std::uint32_t i = 0; i < 8; ++i) cards.m_aPairs[i].m_pSecond = &m_aPairTexts[i];
  MenuClip clips[16];
  for (std::uint32_t c = 0; c < 16; ++c) {
    // Card 1 costs all the money there is, so buying it puts every other card out of reach. Card 2
    // is too dear from the start.
    cards.m_au32Prices[c] = c == 1 ? 300 : 50;
    ASSERT_TRUE(Widget(&cards, c)->m_aStates[CKInterfaceWidget::kStatePressed].m_Videos.Allocate(1, 0));
    Widget(&cards, c)->m_aStates[CKInterfaceWidget::kStatePressed].m_Videos[0].m_pVideo = &clips[c];
  }
  cards.m_au32Prices[2] = 400;
  CKZqPlayer copy;
  copy.m_i32Money = 300;
  copy.m_u32PostCards = 1u << 0;
  // The screen takes its money and cards from the copy record on entry, so the 0 set below is
  // overwritten by 300.
  m_Game.m_apPlayers[CKGameManager::kPlayerCopy] = &copy;
  m_Record.m_i32Money = 0;
  OpenPastTheLockOut(&cards);
  EXPECT_EQ(m_Record.m_i32Money, 300) << "restored from the copy record";
  EXPECT_EQ(Text(m_aPairTexts[0]), "300");
  EXPECT_EQ(cards.m_au32CurrentPrices[0], 0u);
  EXPECT_EQ(Widget(&cards, 0)->m_u8ButtonFlags & CKInterfaceButton::kButtonMute, 0);
  // A card that is not bought is muted, not disabled: its press still asks the question but does
  // not play the video.
  EXPECT_NE(Widget(&cards, 1)->m_u8ButtonFlags & CKInterfaceButton::kButtonMute, 0);
  EXPECT_FALSE(Widget(&cards, 1)->IsDisabled());
  EXPECT_TRUE(Widget(&cards, 2)->IsDisabled()) << "400 is above the money";

  Press(&cards, 16);
  EXPECT_EQ(m_Game.m_u32SaveNotices, 0u) << "nothing bought yet";
  Answer(false);
  Press(&cards, 3);
  EXPECT_FALSE(clips[3].IsPlaying()) << "a card not bought never plays";
  EXPECT_EQ(m_Record.m_i32Money, 300);

  Answer(true);
  // Press() is not used here, because the checks belong between the press and the release.
  cards.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);
  g_Held.clear();
  EXPECT_FALSE(clips[1].IsPlaying()) << "muted while it was not bought";
  EXPECT_EQ(m_Record.m_u32PostCards, 0x3u);
  EXPECT_EQ(m_Record.m_i32Money, 0);
  EXPECT_EQ(Text(m_aPairTexts[0]), "0");
  EXPECT_TRUE(Widget(&cards, 3)->IsDisabled()) << "50 is now above the money";
  // The mute is lifted on leaving the pressed state. Had it gone with the purchase, the press that
  // bought the card could have played it too.
  cards.ChangeWidgetState(1, CKInterfaceWidget::kRequestUnfocus);
  EXPECT_EQ(Widget(&cards, 1)->m_u8ButtonFlags & CKInterfaceButton::kButtonMute, 0) << "unmuted once it leaves the press";
  cards.ChangeWidgetState(1, CKInterfaceWidget::kRequestPress);
  EXPECT_TRUE(clips[1].IsPlaying()) << "watched on the next press";
  EXPECT_FALSE(WidgetShown(Widget(&cards, 0)));
  // The clip is ended by hand; the next update brings the widgets back.
  clips[1].Stop();
  cards.Update(0, 0);
  EXPECT_TRUE(WidgetShown(Widget(&cards, 0)));
  cards.ChangeWidgetState(1, CKInterfaceWidget::kRequestUnfocus);
  Answer(false);  // the notice's one button
  // A card was bought, so leaving runs the notice's box, whose frames are counted from the reset
  // in Answer.
  Press(&cards, 16);
  EXPECT_EQ(m_Game.m_u32SaveNotices, 1u);
  EXPECT_EQ(m_u32Frames, 9u) << "the save notice's box ran until its button was validated";
  speech.Shutdown();
}

// ---- the records of the screens with fields of their own ---------------------------------------

// The screen record of a class with `pairs` display pairs, one flash element and six incoming
// messages, all empty, followed by the class's own fields.
kwn::Bytes OwnScreenRecord(std::uint32_t pairs, const std::function<void(kwn::KwnBytes&)>& fields) {
  kwn::KwnBytes out;
  out.NullRef().NullRef().U32(0);
  // Two references for each pair. The number has to match the class, or the reader would take the
  // fields that follow for something else.
  for (std::uint32_t i = 0; i < 2 * pairs; ++i) out.NullRef();
  out.U32(0).U32(0).U32(0);
  for (int i = 0; i < 6; ++i) out.NullRef();
  out.NullRef().U32(0).U32(0).U32(0);
  // The class's own fields come last, so a record cut at its end is cut within them.
  fields(out);
  return out.Take();
}

// Each record loads whole; cut short by one byte it fails.
TEST(MenuRecord, TheScreensOwnFieldsLoadAndCutRecordsFail) {
  playcore_test::ListRefs refs;
  CKSekensLauncherCpnt launcher;
  CKLocTextAccessor texts;
  CKSoundDictionaryID sounds;
  struct Case {
    const char* name;
    // A function rather than an object, because each case needs two fresh screens: one for the
    // whole record and one for the cut one.
    std::function<std::unique_ptr<CKMenu>()> make;
    std::uint32_t pairs;
    std::function<void(kwn::KwnBytes&)> fields;
    std::function<bool(CKMenu*)> check;
  };
  const Case cases[] = {
      {"bonus", [] { return std::make_unique<CKZqMenuBonus>(); }, 4,
       [&](kwn::KwnBytes& b) { b.U32(1).U32(2).U32(3).Ref(refs.Name(&launcher)); },
       [&](CKMenu* m) {
         auto* bonus = static_cast<CKZqMenuBonus*>(m);
         return bonus->m_au32Thresholds[2] == 3 && bonus->m_Show.m_pLauncher == &launcher;
       }},
      {"videos", [] { return std::make_unique<CKZqMenuVideo>(); }, 2, [&](kwn::KwnBytes& b) { b.Ref(refs.Name(&launcher)); },
       [&](CKMenu* m) { return static_cast<CKZqMenuVideo*>(m)->m_Show.m_pLauncher == &launcher; }},
      {"shop", [] { return std::make_unique<CKZqMenuShop>(); }, 11,
       [&](kwn::KwnBytes& b) {
         b.Ref(refs.Name(&texts));
         for (std::uint32_t a = 0; a < 8; ++a) b.U32(10 * a);
         b.Ref(refs.Name(&sounds));
       },
       [&](CKMenu* m) {
         auto* shop = static_cast<CKZqMenuShop*>(m);
         return shop->m_pTexts == &texts && shop->m_au32Prices[7] == 70 && shop->m_pSounds == &sounds;
       }},
      {"skills", [] { return std::make_unique<CKZqMenuSkill>(); }, 4,
       [&](kwn::KwnBytes& b) {
         for (std::uint32_t i = 0; i < 23; ++i) b.U32(i);
         b.Ref(refs.Name(&texts));
       },
       [&](CKMenu* m) {
         auto* skill = static_cast<CKZqMenuSkill*>(m);
         return skill->m_au32Prices[22] == 22 && skill->m_pTexts == &texts;
       }},
      {"post cards", [] { return std::make_unique<CKZqMenuPostCard>(); }, 8,
       [&](kwn::KwnBytes& b) {
         for (std::uint32_t c = 0; c < 16; ++c) b.U32(c + 1);
         b.Ref(refs.Name(&texts)).Ref(refs.Name(&launcher)).Ref(refs.Name(&sounds));
       },
       [&](CKMenu* m) {
         auto* cards = static_cast<CKZqMenuPostCard*>(m);
         return cards->m_au32Prices[15] == 16 && cards->m_pTexts == &texts && cards->m_Show.m_pLauncher == &launcher &&
                cards->m_pSounds == &sounds;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const kwn::Bytes bytes = OwnScreenRecord(c.pairs, c.fields);
    RecordStream whole;
    ASSERT_TRUE(whole.Open(bytes, &refs));
    std::unique_ptr<CKMenu> screen = c.make();
    ASSERT_EQ(screen->Load(&whole.m_Stream, kModeLevel), 1);
    EXPECT_EQ(whole.m_Stream.GetRemaining(), 0);
    EXPECT_TRUE(c.check(screen.get()));
    RecordStream cut;
    // One byte short, so the last field cannot be read in full. The load has to report this and
    // not carry on with part of a value.
    ASSERT_TRUE(cut.Open(kwn::Bytes(bytes.begin(), bytes.end() - 1), &refs));
    EXPECT_EQ(c.make()->Load(&cut.m_Stream, kModeLevel), 0);
  }
}

}  // namespace
