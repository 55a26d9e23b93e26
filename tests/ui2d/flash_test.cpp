// Flash screens and their elements on a clip built in memory: binding by name,
// input, messages both ways, listeners and events, the relayout, texts and hot
// spots. The toolkit is opened without a device.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "gfx/core/stream.h"
#include "input_logic/input.h"
#include "input_logic/input_actions.h"
#include "tests/support/flash_activator.h"
#include "tests/support/input_fixture.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/flash_elements.h"
#include "ui2d/flash_ui.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_scene.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"

namespace ui2dtest {
namespace {

using playcore_test::TestFlashActivator;
using playcore_test::TestFlashEvent;
using playcore_test::TestFlashListener;

// Exercises flash screens on one small clip that is written to memory and read back by the stream
// reader. MakeScreen sorts a test's elements into a screen's lists, runs AfterLoad to bind them to
// the clip's labels and strings by name, and hands the screens to the manager. An outgoing message
// works a button of the clip, the button emits another label, and the matching incoming message
// waits in the screen's queue until Update delivers it. The message tests therefore go through
// Start, Send and Update and then read a shared log. The record tests load raw words instead.
class Probe2d : public CKObject2d {
  K_CLASS(Probe2d, CKObject2d, kFamilyGraphics, 1994)
 public:
  Probe2d() { m_u8Kind = 4; }
  void Scale(float, float) override {}
  // Nothing is drawn, so the probe shows only what a hot spot did to its position and visibility.
  bool Draw(CKClock*) override { return true; }
};

// Labels of the test clip, by index.
enum : std::int32_t { kStart, kPress, kDone, kWhole, kClose, kClosed, kPressed };
constexpr float kStageW = 400.0f, kStageH = 300.0f;

// Stage 400 x 300, drawn from y -300 (bottom) to 0 (top). Children: the
// strings "Title" at (100, -150) and "TITLE" at (200, -50), a string "other",
// then two buttons. Button id 1 (the outgoing "press") emits "done"; id 4 (the
// close message) emits "closed". Animation 0 has two frames.
ui2dw::Clip TestClip() {
  ui2dw::Clip clip;
  clip.m_afStage[2] = kStageW;
  clip.m_afStage[3] = kStageH;
  ui2dw::SceneObject title, title2, other, button, state;
  title.m_u32Type = title2.m_u32Type = other.m_u32Type = state.m_u32Type = 4;
  title.m_Text = ui2dw::PackedName("Title");
  title2.m_Text = ui2dw::PackedName("TITLE");
  other.m_Text = ui2dw::PackedName("other");
  title.m_afPlace[0] = 100.0f;
  title.m_afPlace[1] = -150.0f;
  title2.m_afPlace[0] = 200.0f;
  title2.m_afPlace[1] = -50.0f;
  state.m_Text = u"x";
  for (ui2dw::SceneObject* s : {&title, &title2, &other, &state}) s->m_Brush = ui2dw::BrushChunk({});
  button.m_Children = {state};
  ui2dw::SceneObject button2 = button;
  // Positions in this list count: the buttons below name children 3 and 4, so a child put in front
  // of them shifts both.
  clip.m_Scene.m_Children = {title, title2, other, button, button2};
  // The order must match the label enum, since messages carry the index: "done" is entry 2, kDone.
  // The second value is the kind, 3 for outgoing and 6 for incoming labels.
  clip.m_Labels = {{"start", 0, 0}, {"press", 3, 0},  {"done", 6, 0},   {"whole", 1, 0},
                   {"close", 3, 0}, {"closed", 6, 0}, {"pressed", 0, 1}};
  clip.m_Animations.resize(1);
  clip.m_Animations[0].m_Sets = {{0.0f, 0, {}}, {1.0f, 0, {}}};
  // The frames must exist before addButton runs, because it lists each new button in the frames it
  // finds.
  clip.m_Animations[0].m_Frames.resize(2);
  // Adds an action that emits a label, then a button that runs it, and last puts the button's
  // index, the size after the push less one, into both frames.
  auto addButton = [&clip](std::int32_t id, std::int32_t child, std::int32_t emit) {
    const std::int32_t action = ui2dw::AddAction(&clip, {{7, -1, emit, 0}});
    clip.m_Buttons.push_back({id, child, 1u | 2u | 128u, {action}});
    for (ui2dw::ClipFrame& frame : clip.m_Animations[0].m_Frames)
      frame.m_Buttons.push_back(static_cast<std::int32_t>(clip.m_Buttons.size() - 1));
  };
  // Sending label 1 works the button at child 3 and comes back as label 2; the close pair runs
  // from 4 to 5 the same way.
  addButton(kPress, 3, kDone);
  addButton(kClose, 4, kClosed);
  return clip;
}

class FlashTest : public Ui2dTest {
 protected:
  void SetUp() override {
    Ui2dTest::SetUp();
    m_pPages = std::make_unique<CKYellowPages>();
    m_pPages->m_pManager2d = &m_Manager2d;
    m_pPages->m_pFlashManager = &m_Manager;
    Open(400, 300);
  }
  void TearDown() override {
    // The manager was given raw pointers to the screens, so it lets go before they are destroyed.
    m_Manager.ReleaseData();
    m_Screens.clear();  // the elements of each test are gone: only the screens' own data goes
    // The yellow pages may still point at the input manager, so they go before it is deleted.
    m_pPages.reset();
    if (m_pInput != nullptr) delete m_pInput;
    Ui2dTest::TearDown();
  }

  // Sends the clip through its serialised form, so the tests run on a player built as a loaded one
  // is. A null player is returned as it is, and MakeScreen reports it.
  Gfx2dAnimPlayer* ReadClip(const ui2dw::Clip& clip) {
    GfxStream* stream = ReadStream(ui2dw::ClipBody(clip), false);
    Gfx2dAnimPlayer* player = Gfx2dAnimPlayerStreamRead(nullptr, stream);
    CloseStream(stream);
    return player;
  }

  // A screen over the test clip with the given elements, loaded as its
  // AfterLoad leaves it (stopped), and listed in the manager.
  CKFlashUI* MakeScreen(std::vector<CKFlashElement*> elements, std::vector<CKObject*> listeners = {},
                        std::vector<CFlashHotSpot*> hotSpots = {}) {
    auto screen = std::make_unique<CKFlashUI>();
    std::vector<CKFlashAnimation*> animations;
    std::vector<CKFlashText*> texts;
    std::vector<CKFlashMessageIn*> incoming;
    std::vector<CKFlashMessageOut*> outgoing;
    for (CKFlashElement* element : elements) {
      element->m_pScreen = screen.get();
      // The checks are independent, so an element goes into each list whose class it matches; its
      // place there follows the argument order.
      if (element->IsKindOf(CKFlashAnimation::kTypeId)) animations.push_back(static_cast<CKFlashAnimation*>(element));
      if (element->IsKindOf(CKFlashText::kTypeId)) texts.push_back(static_cast<CKFlashText*>(element));
      if (element->IsKindOf(CKFlashMessageIn::kTypeId)) incoming.push_back(static_cast<CKFlashMessageIn*>(element));
      if (element->IsKindOf(CKFlashMessageOut::kTypeId)) outgoing.push_back(static_cast<CKFlashMessageOut*>(element));
    }
    Fill(&screen->m_ppAnimations, &screen->m_u32AnimationCount, animations);
    Fill(&screen->m_ppTexts, &screen->m_u32TextCount, texts);
    Fill(&screen->m_ppIncoming, &screen->m_u32IncomingCount, incoming);
    Fill(&screen->m_ppOutgoing, &screen->m_u32OutgoingCount, outgoing);
    Fill(&screen->m_ppListeners, &screen->m_u32ListenerCount, listeners);
    Fill(&screen->m_ppHotSpots, &screen->m_u32HotSpotCount, hotSpots);
    // Player, activator and close message are in place before AfterLoad, which needs the clip to
    // bind names.
    screen->m_pPlayer = ReadClip(TestClip());
    screen->m_pActivator = &m_Activator;
    screen->m_i32CloseMessage = kClose;
    screen->m_u32FontRefresh = 0;
    EXPECT_NE(screen->m_pPlayer, nullptr);
    EXPECT_EQ(screen->AfterLoad(0), 1);
    // The vector holds pointers, so the screens returned earlier stay valid when it grows.
    m_Screens.push_back(std::move(screen));
    std::vector<CKFlashUI*> list;
    for (auto& s : m_Screens) list.push_back(s.get());
    m_Manager.SetScreens(list.data(), static_cast<std::uint32_t>(list.size()));
    return m_Screens.back().get();
  }
  // Gives the screen a new[] array of the pointers and their number; an empty list becomes null
  // with count 0. The items themselves are not copied and stay with the test.
  template <class T>
  static void Fill(T*** array, std::uint32_t* count, const std::vector<T*>& items) {
    *count = static_cast<std::uint32_t>(items.size());
    *array = items.empty() ? nullptr : new T*[items.size()];
    for (std::size_t i = 0; i < items.size(); ++i) (*array)[i] = items[i];
  }
  static void Name(CKFlashElement* element, const char* name) {
    element->m_Name = name;
    element->m_bNamed = true;
  }
  std::vector<std::u16string> Strings(const CKFlashText& text) const {
    std::vector<std::u16string> out;
    for (std::uint32_t i = 0; i < text.m_u32StringCount; ++i) out.emplace_back(Gfx2dStringGetText(text.m_ppStrings[i]));
    return out;
  }
  // Call it before Press, which uses the entry found here. The input manager goes into the yellow
  // pages first, as SelectInputMap looks for it there. A failed assertion leaves only this helper,
  // not the calling test.
  void UseInput() {
    m_pInput = new CKInput();
    ASSERT_EQ(playcore_test::LoadInputConfig(m_pInput, playcore_test::TwoMapInputConfig(40).Build()), 1);
    m_pPages->m_pInput = m_pInput;
    m_Manager.SelectInputMap(0);
    ASSERT_NE(m_Manager.m_pInputEntry, nullptr);
  }
  // Turns the action number into the input manager's index through the selected map. The state
  // holds until it is set again, so one press fires at each following update.
  void Press(std::uint32_t action, std::uint8_t state) {
    m_pInput->SetStateForTest(m_Manager.m_pInputEntry->GetIndex(action), state);
  }

  std::unique_ptr<CKYellowPages> m_pPages;
  CManager2d m_Manager2d;
  CKFlashManager m_Manager;
  TestFlashActivator m_Activator;
  CKInput* m_pInput = nullptr;
  std::vector<std::unique_ptr<CKFlashUI>> m_Screens;
  std::vector<std::string> m_Log;
  StepClock m_Frame{0.1f};
};

TEST_F(FlashTest, ElementsBindByNameAndUnknownNamesStayAsLoaded) {
  CKFlashMessageIn done, missingIn;
  CKFlashMessageOut press, missingOut;
  CKFlashText title, missingText;
  CKFlashAnimation whole;
  Name(&done, "done");
  Name(&missingIn, "nothing");
  Name(&press, "press");
  Name(&missingOut, "done");  // an incoming label: outgoing messages look at kind 3 only
  Name(&title, "title");
  Name(&missingText, "absent");
  Name(&whole, "whole");
  // 77 is a marker: a name that finds no label must leave it alone.
  missingIn.m_u32Value = missingOut.m_u32Value = 77;
  whole.m_Records.resize(2);
  std::snprintf(whole.m_Records[0].m_szName, kFlashRecordNameSize, "whole");
  std::snprintf(whole.m_Records[1].m_szName, kFlashRecordNameSize, "done");
  CKFlashText second;  // a second text of the same name gets nothing
  Name(&second, "TITLE");
  // title comes before second in the list and so takes both clip strings.
  CKFlashUI* screen = MakeScreen({&done, &missingIn, &press, &missingOut, &title, &second, &missingText, &whole});

  EXPECT_EQ(done.m_u32Value, static_cast<std::uint32_t>(kDone));
  EXPECT_EQ(press.m_u32Value, static_cast<std::uint32_t>(kPress));
  EXPECT_EQ(missingIn.m_u32Value, 77u);
  EXPECT_EQ(missingOut.m_u32Value, 77u);
  EXPECT_EQ(title.m_u32StringCount, 2u) << "both strings, compared without regard to case";
  EXPECT_EQ(second.m_u32StringCount, 0u);
  EXPECT_EQ(missingText.m_u32StringCount, 0u);
  EXPECT_EQ(whole.m_Records[0].m_u32Label, static_cast<std::uint32_t>(kWhole));
  EXPECT_EQ(whole.m_Records[0].m_pTimeline, Gfx2dAnimPlayerGetTimeline(screen->m_pPlayer, 0));
  EXPECT_NE(whole.m_Records[0].m_pActors, nullptr);
  EXPECT_EQ(whole.m_Records[1].m_pTimeline, nullptr) << "a kind-6 label is no animation";
  EXPECT_EQ(screen->GetState(), kFlashStopped);

  missingText.SetText("ignored");  // no strings: nothing happens, nothing fails
  EXPECT_EQ(missingText.m_u8Literal, 1);
  screen->ReleaseData();
  EXPECT_EQ(done.m_u32Value, kFlashNoValue);
  EXPECT_EQ(whole.m_Records[0].m_u32Label, 0xFFFFu);
  EXPECT_EQ(whole.m_Records[0].m_u8Mark, 255);
}

TEST_F(FlashTest, StartStopAndTheCloseMessage) {
  CKFlashMessageIn closed;
  Name(&closed, "closed");
  CKFlashUI* screen = MakeScreen({&closed});
  Gfx2dObject* scene = Gfx2dAnimPlayerGetScene(screen->m_pPlayer);

  screen->Start(true);
  EXPECT_EQ(screen->GetState(), kFlashRunning);
  EXPECT_TRUE(Gfx2dObjectIsVisible(scene));
  EXPECT_NE(screen->m_u32Flags & kFlashHotSpotsDirty, 0u);
  // The argument works the other way round from the name: true hides the scene and false shows it.
  // Hiding the running screen lets the next check tell whether Start showed it again.
  screen->SetVisible(true);
  screen->Start(true);
  EXPECT_FALSE(Gfx2dObjectIsVisible(scene)) << "Start on a running screen changes nothing";

  screen->SetVisible(false);
  // Stop sends label 4, whose button emits 5, so the incoming "closed" lands in the queue before
  // the scene is hidden. It stays there because no update follows.
  screen->Stop(true);
  EXPECT_EQ(screen->GetState(), kFlashStopped);
  EXPECT_FALSE(Gfx2dObjectIsVisible(scene));
  EXPECT_EQ(screen->m_u32QueueCount, 1u) << "the close message went out while the clip was still shown";

  // No update ran, so the queue is emptied by hand to make the next count start from zero.
  screen->m_u32QueueCount = 0;
  screen->m_i32CloseMessage = -1;
  screen->Start(true);
  screen->Stop(true);
  EXPECT_EQ(screen->m_u32QueueCount, 0u) << "a close message of -1 only hides";
  EXPECT_FALSE(Gfx2dObjectIsVisible(scene));

  m_Activator.SetActivatorOn(false);
  screen->Start(true);
  EXPECT_EQ(screen->GetState(), kFlashStopped) << "no start without an active activator";
}

TEST_F(FlashTest, IncomingMessagesReachListenersThenEventsAtTheNextUpdate) {
  CKFlashMessageIn done;
  CKFlashMessageOut press;
  Name(&done, "done");
  Name(&press, "press");
  TestFlashEvent first("event 1", &m_Log), second("event 2", &m_Log);
  done.m_Events = {&first, &second};
  TestFlashListener a("a", &m_Log), b("b", &m_Log);
  CKFlashUI* screen = MakeScreen({&done, &press}, {&a, &b});
  screen->Start(true);

  press.Send();
  EXPECT_TRUE(m_Log.empty()) << "queued, not delivered, outside an update";
  ASSERT_EQ(screen->m_u32QueueCount, 1u);
  screen->Update(&m_Frame);
  // Each listener line is its name and the label: 2 is kDone. Both listeners hear the message
  // before the first event fires, and each group keeps its order.
  EXPECT_EQ(m_Log, (std::vector<std::string>{"a:2", "b:2", "event 1", "event 2"}));
  EXPECT_EQ(screen->m_u32QueueCount, 0u);

  m_Log.clear();
  m_Activator.SetActivatorOn(false);
  press.Send();
  screen->Update(&m_Frame);
  EXPECT_TRUE(m_Log.empty()) << "nothing without an active activator";
  EXPECT_EQ(screen->GetState(), kFlashRunning) << "the state is kept";
}

TEST_F(FlashTest, TheQueueDropsWhatIsBeyondItsSixtyFourMessages) {
  CKFlashMessageIn done;
  CKFlashMessageOut press;
  Name(&done, "done");
  Name(&press, "press");
  TestFlashListener a("a", &m_Log);
  CKFlashUI* screen = MakeScreen({&done, &press}, {&a});
  screen->Start(true);
  // 67 sends: 64 fill the queue and the last three are counted in m_u32Dropped. With one listener
  // and no events the update then logs 64 lines.
  for (std::uint32_t i = 0; i < kFlashQueueSize + 3; ++i) press.Send();
  EXPECT_EQ(screen->m_u32QueueCount, kFlashQueueSize);
  EXPECT_EQ(screen->m_u32Dropped, 3u);
  screen->Update(&m_Frame);
  EXPECT_EQ(m_Log.size(), kFlashQueueSize);
}

TEST_F(FlashTest, TheClipMessageReachesTheLastScreenThatOwnsThePlayer) {
  CKFlashMessageIn done1, done2;
  Name(&done1, "done");
  Name(&done2, "done");
  CKFlashUI* first = MakeScreen({&done1});
  CKFlashUI* second = MakeScreen({&done2});
  Gfx2dAnimMessage message = {kGfx2dMsgApplication, -1, kDone, 0};
  // Each screen read its own player, so the player passed in decides which queue gets the message.
  EXPECT_EQ(CKFlashManager::OnClipMessage(second->m_pPlayer, &message), &message) << "the built-in handler ran";
  EXPECT_EQ(first->m_u32QueueCount, 0u);
  ASSERT_EQ(second->m_u32QueueCount, 1u);
  EXPECT_EQ(second->m_apQueue[0], &done2);
  message.m_i32Param1 = 99;  // no incoming message has it
  CKFlashManager::OnClipMessage(second->m_pPlayer, &message);
  EXPECT_EQ(second->m_u32QueueCount, 1u);
}

TEST_F(FlashTest, ActionsSendTheirMessagesInAscendingOrderAndTheModalByte) {
  UseInput();
  CKFlashMessageIn done, closed;
  Name(&done, "done");
  Name(&closed, "closed");
  TestFlashListener a("a", &m_Log);
  CKFlashUI* screen = MakeScreen({&done, &closed}, {&a});
  // Action numbers index this array and the entries are outgoing labels: 3 sends label 4, answered
  // by 5, and 7 sends label 1, answered by 2.
  screen->m_ai32InputMessages[3] = kClose;
  screen->m_ai32InputMessages[7] = kPress;
  screen->Start(true);
  // Pressed in reverse, so the order in the log can only come from the action numbers.
  Press(7, kFlashActionActive);
  Press(3, kFlashActionActive);
  // Unlike a Send between updates, these messages are sent and delivered within one update.
  screen->Update(&m_Frame);
  EXPECT_EQ(m_Log, (std::vector<std::string>{"a:5", "a:2"})) << "action 3 before action 7";

  struct Case {
    std::uint32_t m_u32Flags;
    bool m_bReads;
  };
  const Case cases[] = {{0, false}, {kFlashModalInput, true}, {kFlashOwnerDriven, true}};
  // Both actions are still held, so the cases differ only in whether the screen listens to them
  // while the modal byte is set.
  m_Manager.m_u8ModalBox = 1;
  for (const Case& c : cases) {
    m_Log.clear();
    screen->m_u32Flags = (screen->m_u32Flags & ~(kFlashModalInput | kFlashOwnerDriven)) | c.m_u32Flags;
    screen->Update(&m_Frame);
    EXPECT_EQ(!m_Log.empty(), c.m_bReads) << "flags " << c.m_u32Flags;
  }
  Press(3, 128);
  Press(7, 0);
  m_Log.clear();
  // With the modal byte cleared, input is read again, and the states 128 and 0 alone explain the
  // empty log.
  m_Manager.m_u8ModalBox = 0;
  screen->Update(&m_Frame);
  EXPECT_TRUE(m_Log.empty()) << "only a firing action (255) sends";
}

TEST_F(FlashTest, TheManagerSkipsOwnerDrivenScreensAndStopsRunningOnes) {
  CKFlashMessageIn done1, done2;
  CKFlashMessageOut press1, press2;
  Name(&done1, "done");
  Name(&done2, "done");
  Name(&press1, "press");
  Name(&press2, "press");
  TestFlashListener a("a", &m_Log), b("b", &m_Log);
  CKFlashUI* managed = MakeScreen({&done1, &press1}, {&a});
  CKFlashUI* owned = MakeScreen({&done2, &press2}, {&b});
  owned->m_u32Flags |= kFlashOwnerDriven;
  managed->Start(true);
  owned->Start(true);
  press1.Send();
  press2.Send();
  m_Manager.UpdateAll(&m_Frame);
  EXPECT_EQ(m_Log, std::vector<std::string>{"a:2"}) << "the owner updates a bit-3 screen";
  owned->Update(&m_Frame);
  EXPECT_EQ(m_Log.back(), "b:2");

  // Suspended but still running, so StopAll must clear the flag and stop it, while the paused
  // screen has to stay as it is.
  managed->m_u32Flags |= kFlashSuspended;
  owned->Pause();
  m_Manager.StopAll();
  EXPECT_EQ(managed->GetState(), kFlashStopped);
  EXPECT_EQ(managed->m_u32Flags & kFlashSuspended, 0u) << "cleared before stopping";
  EXPECT_FALSE(Gfx2dObjectIsVisible(Gfx2dAnimPlayerGetScene(managed->m_pPlayer)));
  EXPECT_EQ(owned->GetState(), kFlashPaused) << "only running screens stop";
  owned->Resume();
  EXPECT_EQ(owned->GetState(), kFlashRunning);
}

TEST_F(FlashTest, SelectInputMapTakesThePlayersInstanceAndFlagsItsActions) {
  UseInput();
  m_Manager.SelectInputMap(1);
  EXPECT_EQ(m_Manager.m_u32InputBase, kFlashActionsPerPlayer);
  // The fixture still owns the input manager through m_pInput, so TearDown deletes it although the
  // yellow pages no longer name it.
  m_pPages->m_pInput = nullptr;
  m_Manager.SelectInputMap(0);
  EXPECT_EQ(m_Manager.m_pInputEntry, nullptr) << "no input manager, no map";
}

TEST_F(FlashTest, RelayoutMarginAndAnchorsAtBothAspects) {
  struct Case {
    float m_fAspect;
    std::uint32_t m_u32Anchor;
    float m_fMargin;
    float m_fOffset;  // the scene's x translation, in screen heights
  };
  // 4:3 of a 400 x 300 stage fits exactly; 16:9 leaves (16/9 x 300 - 400) / 2.
  const float wide = (16.0f / 9.0f * kStageH - kStageW) * 0.5f;
  // At 16:9 the margin is (533.33 - 400) / 2 = 66.67 stage units. Anchor 0 keeps the stage at the
  // left edge, 1 moves it by one margin, 66.67 / 300 = 0.222, and 2 by both, 0.444. At 4:3 there
  // is no margin and the anchor makes no difference.
  const Case cases[] = {{4.0f / 3.0f, 0, 0.0f, 0.0f},          {4.0f / 3.0f, 2, 0.0f, 0.0f},
                        {16.0f / 9.0f, 0, wide, 0.0f},         {16.0f / 9.0f, 1, wide, wide / kStageH},
                        {16.0f / 9.0f, 2, wide, 2.0f * wide / kStageH}};
  CKFlashUI* screen = MakeScreen({});
  for (const Case& c : cases) {
    // One screen runs through the cases, so each relayout must replace the placement of the one
    // before.
    m_Manager2d.m_fAspect = c.m_fAspect;
    screen->m_u32Anchor = c.m_u32Anchor;
    screen->Relayout();
    Gfx2dObject* scene = Gfx2dAnimPlayerGetScene(screen->m_pPlayer);
    Gfx2dSceneUpdateTransforms(scene);
    const GfxMatrix* m = Gfx2dObjectGetTransform(scene);
    EXPECT_NEAR(screen->m_fMargin, c.m_fMargin, 1e-3f) << c.m_fAspect << " anchor " << c.m_u32Anchor;
    EXPECT_NEAR(m->pos.x, c.m_fOffset, 1e-5f) << c.m_fAspect << " anchor " << c.m_u32Anchor;
    // The stage runs from y -300 to 0, so a scale of 1/300 and a shift of 1 put it between 0 and
    // 1.
    EXPECT_NEAR(m->pos.y, 1.0f, 1e-5f) << "the stage's top edge at the screen's top";
    EXPECT_NEAR(m->right.x, 1.0f / kStageH, 1e-7f);
    float stage[4];
    screen->GetStageScale(nullptr, nullptr, stage);
    EXPECT_FLOAT_EQ(stage[2], kStageW / kStageH);
  }
}

TEST_F(FlashTest, TextsLiteralLocalisedAndNoIdCases) {
  CKFlashText title;
  Name(&title, "title");
  title.m_fSizeFactor = 0.05f;
  title.m_u32Alignment = 1;
  MakeScreen({&title});
  // NO_ID_ is put before the element's own name, not the clip string's, so both read title in
  // lower case.
  EXPECT_EQ(Strings(title), (std::vector<std::u16string>{u"NO_ID_title", u"NO_ID_title"}))
      << "neither a localised nor a literal text";
  EXPECT_FLOAT_EQ(title.m_ppStrings[0]->m_String.m_fHeight, kStageW * 0.05f) << "stage width x size factor";
  EXPECT_EQ(title.m_ppStrings[1]->m_String.m_i32Justification, 1);

  title.SetText("Hello");
  EXPECT_EQ(Strings(title), (std::vector<std::u16string>{u"Hello", u"Hello"}));
  // Changing only the second string behind the text's back shows whether SetText wrote anything,
  // since the first still reads Hello.
  Gfx2dStringSetText(title.m_ppStrings[1], u"changed behind");
  title.SetText("Hello");
  EXPECT_EQ(Strings(title)[1], u"changed behind") << "the same text again changes nothing (the first string compared)";
  title.Refresh();
  EXPECT_EQ(Strings(title)[1], u"changed behind") << "a literal text is kept";

  const std::string longText(400, 'a');
  title.SetText(longText.c_str());
  EXPECT_EQ(Strings(title)[0].size(), kFlashTextMaxChars);
}

TEST_F(FlashTest, HotSpotsFollowTheirAnchorInOrder) {
  CKFlashText title;
  Name(&title, "title");
  Probe2d a, b;
  CFlashHotSpot spot;
  spot.m_pAnchor = &title;
  FlashTarget2d first, second;
  first.m_pObject = &a;
  first.m_afOffset[0] = 0.1f;
  second.m_pObject = &b;
  second.m_u32Flags = kHotSpotKeepVisibility;
  // The list holds copies of the records, so later changes have to be made in spot.m_Targets2d.
  spot.m_Targets2d = {first, second};
  CKFlashUI* screen = MakeScreen({&title}, {}, {&spot});
  screen->Start(true);
  EXPECT_FALSE(a.IsShown()) << "enabling hides the targets until the anchor is found";
  screen->Update(&m_Frame);
  // Update alone places nothing; Render finds the anchor and moves the targets.
  screen->Render();
  // title is bound to two strings, and the first, at (100, -150), gives the position.
  ASSERT_EQ(spot.m_u8OnScreen, 1);
  // "Title" at (100, -150) of a 300-high stage: (1/3, 1/2) in screen heights, x / (4/3).
  EXPECT_NEAR(spot.m_afPosition[0], 0.25f, 1e-5f);
  EXPECT_NEAR(spot.m_afPosition[1], 0.5f, 1e-5f);
  EXPECT_TRUE(a.IsShown());
  EXPECT_FALSE(b.IsShown()) << "0x100 keeps the visibility";
  // The x factor is 3/4, the inverse of the 4:3 aspect: 0.075 + 0.25 = 0.325.
  EXPECT_NEAR(a.m_afPosition[0], 0.75f * 0.1f + 0.25f, 1e-5f) << "the offset with the 2D x factor";
  EXPECT_NEAR(b.m_afPosition[1], 0.5f, 1e-5f);

  Gfx2dObjectSetVisible(title.m_ppStrings[0], 0);
  Gfx2dObjectSetVisible(title.m_ppStrings[1], 0);
  first.m_u32Flags = kHotSpotHideOffScreen;
  spot.m_Targets2d[0].m_u32Flags = kHotSpotHideOffScreen;
  screen->Update(&m_Frame);
  screen->Render();
  EXPECT_EQ(spot.m_u8OnScreen, 0);
  EXPECT_FALSE(a.IsShown()) << "hidden while the anchor is off screen";
}

TEST_F(FlashTest, HotSpotRecordsAreStoredLastFirst) {
  // A 2D list of two records, an empty 3D list, anchor and second reference (no reader: null).
  std::vector<std::uint32_t> words = {2, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0};
  // After the count each record takes four words, with the x offset in the second and the flags in
  // the fourth; the floats go in as raw bits at words 2 and 6.
  float offsets[2] = {0.5f, 0.25f};
  std::memcpy(&words[2], &offsets[0], 4);
  std::memcpy(&words[6], &offsets[1], 4);
  CKMemoryBlock block;
  block.Borrow(words.data(), static_cast<std::int32_t>(words.size() * 4));
  CKMemoryStream stream;
  ASSERT_TRUE(stream.Open(&block, kAccessRead, 0));
  CFlashHotSpot spot;
  EXPECT_EQ(spot.Load(&stream, 0), 1);
  ASSERT_EQ(spot.m_Targets2d.size(), 2u);
  EXPECT_FLOAT_EQ(spot.m_Targets2d[1].m_afOffset[0], 0.5f) << "the first record is the last entry";
  EXPECT_EQ(spot.m_Targets2d[0].m_u32Flags, 2u);
  // A screen hiding its clip before the hot spot's AfterLoad enables targets not resolved yet.
  spot.SetEnabled(true);
  spot.SetEnabled(false);
  EXPECT_EQ(spot.m_u8Enabled, 0);
  stream.Close();

  std::vector<std::uint32_t> cut = {1000, 0};  // a count beyond the record
  block.Borrow(cut.data(), static_cast<std::int32_t>(cut.size() * 4));
  ASSERT_TRUE(stream.Open(&block, kAccessRead, 0));
  // 1000 records of four words cannot fit in the single word left, so Load reports 0.
  EXPECT_EQ(spot.Load(&stream, 0), 0);
  stream.Close();
}

}  // namespace
}  // namespace ui2dtest

namespace ui2dtest {
namespace {

// The screen's record words: five empty lists, sounds, flags, hot spots, 40 input
// messages, close message, auxiliary reference, (the clip,) font refresh, activator, anchor.
std::vector<std::uint32_t> ScreenRecord(std::uint32_t flags, std::int32_t close, std::uint32_t anchor) {
  std::vector<std::uint32_t> words = {0, 0, 0, 0, 0, 0, flags, 0};
  for (std::uint32_t i = 0; i < kFlashInputMessages; ++i) words.push_back(i == 4 ? 9u : 0xFFFFFFFFu);
  words.push_back(static_cast<std::uint32_t>(close));
  words.push_back(0);
  words.push_back(0);
  words.push_back(0);
  words.push_back(anchor);
  return words;
}

TEST(FlashScreenRecord, ReadsItsFifteenItemsAndRefusesWhatDoesNotFit) {
  struct Case {
    const char* m_pName;
    std::vector<std::uint32_t> m_Words;
    std::int32_t m_i32Result;
  };
  std::vector<std::uint32_t> cut = ScreenRecord(0, 0, 0);
  // 20 words end after 12 of the 40 input messages, as 8 words come before them.
  cut.resize(20);
  std::vector<std::uint32_t> oversized = ScreenRecord(0, 0, 0);
  oversized[1] = 1000;  // texts
  std::vector<std::uint32_t> clipWithoutGraphics = ScreenRecord(0, 0, 0);
  // The clip's place is before the last three words: font refresh, activator and anchor.
  clipWithoutGraphics.insert(clipWithoutGraphics.end() - 3, {kGfx2dChunkClip, 4, 0});
  // 0x2A | 0x80 is 0xAA; clearing bit 5, 0x20, leaves the 0x8A expected below.
  const Case cases[] = {{"whole", ScreenRecord(0x2Au | 0x80u, 7, 2), 1},
                        {"cut inside the input messages", cut, 0},
                        {"a list count beyond the record", oversized, 0},
                        {"a clip chunk the stream cannot read", clipWithoutGraphics, 0}};
  for (const Case& c : cases) {
    std::vector<std::uint32_t> words = c.m_Words;
    CKMemoryBlock block;
    block.Borrow(words.data(), static_cast<std::int32_t>(words.size() * 4));
    CKMemoryStream stream;
    ASSERT_TRUE(stream.Open(&block, kAccessRead, 0));
    CKFlashUI screen;
    EXPECT_EQ(screen.Load(&stream, 0), c.m_i32Result) << c.m_pName;
    stream.Close();
    if (c.m_i32Result != 1) continue;
    EXPECT_EQ(screen.m_u32Flags, 0x8Au) << "bit 5 is cleared after reading";
    EXPECT_EQ(screen.m_ai32InputMessages[4], 9);
    EXPECT_EQ(screen.m_ai32InputMessages[5], -1);
    EXPECT_EQ(screen.m_i32CloseMessage, 7);
    EXPECT_EQ(screen.m_u32Anchor, 2u);
    EXPECT_EQ(screen.m_pPlayer, nullptr) << "no clip chunk followed";
    EXPECT_EQ(screen.m_u32AnimationCount, 0u);
    // With no player there is no clip to bind to, yet loading succeeds; the screen is then simply
    // not active.
    EXPECT_EQ(screen.AfterLoad(0), 1) << "a screen without a clip loads";
    EXPECT_FALSE(screen.IsActive());
  }
}

TEST(FlashMessageIn, EventsOfAnotherClassAreDroppedAtAfterLoad) {
  std::vector<std::string> log;
  TestFlashEvent event("kept", &log);
  TestFlashListener notAnEvent("x", &log);
  CKFlashMessageIn message;
  // A listener is an object of the wrong class and null is no object; AfterLoad removes both, so
  // FireEvents meets only the real event.
  message.m_Events = {&notAnEvent, &event, nullptr};
  EXPECT_EQ(message.AfterLoad(0), 1);
  ASSERT_EQ(message.m_Events.size(), 1u);
  message.FireEvents();
  EXPECT_EQ(log, std::vector<std::string>{"kept"});
}

}  // namespace
}  // namespace ui2dtest
