// The 2D animation player: clips written by the builder, read back, posted
// to, processed and advanced; and the clip reads that must fail.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "gfx/core/stream.h"
#include "tests/ui2d/ui2d_fixture.h"
#include "ui2d/gfx2d_anim_player.h"
#include "ui2d/gfx2d_path.h"
#include "ui2d/gfx2d_scene.h"

namespace ui2dtest {
namespace {

// Recorder has no context argument to carry a destination, so it records here. SetUp empties the
// list, and tests that need a fresh count clear it themselves.
std::vector<std::int32_t> g_Received;  // parameter 1 of each application message handled

Gfx2dAnimMessage* Recorder(Gfx2dAnimPlayer* player, Gfx2dAnimMessage* message) {
  // Recording comes before the default handling, whose result is passed on unchanged, so a failure
  // still reaches Gfx2dAnimPlayerProcessMessages.
  if (message->m_u32Kind == kGfx2dMsgApplication) g_Received.push_back(message->m_i32Param1);
  return Gfx2dAnimPlayerDefaultHandler(player, message);
}

ui2dw::SceneObject Pick() {
  ui2dw::SceneObject pick;
  pick.m_u32Type = 3;
  pick.m_Path = ui2dw::RectPathChunk(0, 0, 1, 1);
  return pick;
}

// A target of -1 names no label, so the message keeps the target animation of its posting. The id
// travels in parameter 1, the field that Recorder stores.
ui2dw::ClipMessage App(std::int32_t id) { return {kGfx2dMsgApplication, -1, id, 0}; }
ui2dw::ClipMessage RunAction(std::int32_t action) { return {kGfx2dMsgRunAction, -1, action, 0}; }

// Scene: 0 a button (a scene of three state pick regions), 1 a child scene
// (animation 1) of two pick regions, 2 a pick region. Animation 0: sets at
// 0, 0.5 and 1.0, the first showing child 1; frame 1 runs action 2.
// Animation 1: sets at 0 and 2.0. Animation 2: a grandchild path for
// retargeting (its scene is child 0 of animation 1's scene).
ui2dw::Clip TestClip() {
  ui2dw::Clip clip;
  clip.m_afStage[2] = 4.0f;
  clip.m_afStage[3] = 3.0f;
  ui2dw::SceneObject button, child;
  button.m_Children = {Pick(), Pick(), Pick()};
  ui2dw::SceneObject grandchild;
  grandchild.m_Children = {Pick()};
  child.m_Children = {grandchild, Pick()};
  clip.m_Scene.m_Children = {button, child, Pick()};
  clip.m_Labels = {{"child", 1, 1}, {"grandchild", 1, 2}, {"middle", 0, 1}};
  // Button 5 is the scene's child 0. Its one listed action, 1, stands at index 0 of the transition
  // actions, and the button tests get it by sending transition 128.
  clip.m_Buttons = {{5, 0, 1u | 2u | 4u | 8u | 128u, {1}}};
  // Each action ends with a kind-0 message when written, so these five messages become eight in
  // the player. The ids differ between actions, so the received list tells which action ran.
  clip.m_Actions = {{App(1), App(2), App(3)}, {App(42)}, {App(100)}};
  ui2dw::Change show;
  show.m_u32Flags = 8;
  // Flag 8 makes this a show change. Actor 1 is the child scene, and the default m_u32Visible of 1
  // turns it on.
  show.m_u32Actor = 1;
  show.m_i32Depth = 0;
  clip.m_Animations.resize(3);
  // Each frame gives its listed buttons, then its action. Button 0 is listed in all three frames,
  // and only frame 1 has an action.
  clip.m_Animations[0].m_Frames = {{{0}, -1}, {{0}, 2}, {{0}, -1}};
  clip.m_Animations[0].m_Sets = {{0.0f, 0, {show}}, {0.5f, 0, {}}, {1.0f, 0, {}}};
  // The two numbers after the frames are the parent animation and the child index within the
  // parent's scene. A parent must come earlier in the table, so the chain here runs 2 to 1 to 0.
  clip.m_Animations[1] = {{{{}, -1}, {{}, -1}}, 0, 1, {{0.0f, 0, {}}, {2.0f, 0, {}}}};
  clip.m_Animations[2] = {{{{}, -1}}, 1, 0, {{0.0f, 0, {}}}};
  return clip;
}

class PlayerTest : public Ui2dTest {
 protected:
  void SetUp() override {
    Open(200, 100);
    g_Received.clear();
  }
  void TearDown() override {
    // The player goes before the base fixture is torn down. Tests that keep no player leave the
    // pointer null.
    Gfx2dAnimPlayerDestroy(m_pPlayer);
    // The queue capacity is not part of a player, so a test that lowers it would otherwise affect
    // the ones after it.
    Gfx2dAnimSetQueueCapacity(kGfx2dDefaultQueueCapacity);
    Ui2dTest::TearDown();
  }
  // Returns null when the read fails, which the bad-clip test relies on. The stream is closed on
  // both paths, and the caller owns the player.
  Gfx2dAnimPlayer* Read(const ui2dw::Bytes& body) {
    GfxStream* stream = ReadStream(body, false);
    Gfx2dAnimPlayer* player = Gfx2dAnimPlayerStreamRead(nullptr, stream);
    CloseStream(stream);
    return player;
  }
  void Load() {
    m_pPlayer = Read(ui2dw::ClipBody(TestClip()));
    ASSERT_NE(m_pPlayer, nullptr);
    Gfx2dAnimPlayerSetHandler(m_pPlayer, Recorder);
  }
  std::vector<std::int32_t> QueuedTargets() const {
    std::vector<std::int32_t> targets;
    // m_i32Pending is the end index of the queue, not a distance from m_i32Read. The two agree
    // while nothing has been read, which is why tests can compare it with a message count.
    for (std::int32_t i = m_pPlayer->m_Queue.m_i32Read; i < m_pPlayer->m_Queue.m_i32Pending; ++i)
      targets.push_back(m_pPlayer->m_Queue.m_Buffer[static_cast<std::size_t>(i)].m_i32Target);
    return targets;
  }
  Gfx2dObject* ButtonState(std::int32_t i) {
    // Child 0 of the root scene is the button, and its children are the state objects in order.
    return Gfx2dSceneGetChild(Gfx2dSceneGetChild(Gfx2dAnimPlayerGetScene(m_pPlayer), 0), i);
  }

  Gfx2dAnimPlayer* m_pPlayer = nullptr;
};

TEST_F(PlayerTest, ClipRoundTripsThroughTheBuilder) {
  Load();
  EXPECT_FLOAT_EQ(Gfx2dAnimPlayerGetStage(m_pPlayer)[2], 4.0f);
  ASSERT_EQ(m_pPlayer->m_Animations.size(), 3u);
  EXPECT_EQ(m_pPlayer->m_Buttons[0].m_i32Id, 5);
  EXPECT_EQ(m_pPlayer->m_Buttons[0].m_ai32Actions[1], -1);
  // Five messages and one kind-0 terminator for each of the three actions.
  EXPECT_EQ(m_pPlayer->m_Messages.size(), 8u);
  std::int32_t index = -1;
  ASSERT_NE(Gfx2dAnimPlayerFindLabel(m_pPlayer, 1, "grandchild", &index), nullptr);
  // The index is the label's place in the table, not its value, which is 2 here. The kind takes
  // part in the search, so the same name under kind 0 is not found.
  EXPECT_EQ(index, 1);
  EXPECT_EQ(Gfx2dAnimPlayerFindLabel(m_pPlayer, 0, "grandchild", nullptr), nullptr);
  // Child animations start hidden; the button shows its first state only.
  EXPECT_TRUE(Gfx2dObjectIsVisible(Gfx2dAnimPlayerGetAnimationScene(m_pPlayer, 0)));
  EXPECT_FALSE(Gfx2dObjectIsVisible(Gfx2dAnimPlayerGetAnimationScene(m_pPlayer, 1)));
  EXPECT_FALSE(Gfx2dObjectIsVisible(Gfx2dAnimPlayerGetAnimationScene(m_pPlayer, 2)));
  EXPECT_TRUE(Gfx2dObjectIsVisible(ButtonState(0)));
  EXPECT_FALSE(Gfx2dObjectIsVisible(ButtonState(1)));
  EXPECT_FALSE(Gfx2dObjectIsVisible(ButtonState(2)));
  // Hidden animations start this way too: at frame 0 with the entered flag set. The looping test
  // expects a restarted child to return to the same state.
  for (const Gfx2dAnimEntry& entry : m_pPlayer->m_Animations) {
    EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(&entry.m_Timeline), 0);
    EXPECT_NE(entry.m_u32Flags & kGfx2dAnimFrameEntered, 0u);
  }
}

TEST_F(PlayerTest, ActionOfThreeMessagesPostsThree) {
  Load();
  // Running an action only posts its messages, and nothing reaches the handler until they are
  // processed. The terminator is not posted, so three are pending.
  ASSERT_NE(Gfx2dAnimPlayerRunAction(m_pPlayer, 0), nullptr);
  EXPECT_EQ(m_pPlayer->m_Queue.m_i32Pending, 3);
  ASSERT_NE(Gfx2dAnimPlayerProcessMessages(m_pPlayer), nullptr);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{1, 2, 3}));
  EXPECT_EQ(m_pPlayer->m_Queue.m_i32Pending, 0);
  EXPECT_EQ(m_pPlayer->m_Queue.m_i32Read, 0);
}

TEST_F(PlayerTest, SetTargetMessagesRetargetTheRestOfThePosting) {
  Load();
  const Gfx2dAnimMessage app{kGfx2dMsgApplication, -1, 0, 0};
  struct Case {
    const char* m_pName;
    Gfx2dAnimMessage m_SetTarget;
    std::int32_t m_i32Target;
    std::int32_t m_i32Expected;
  } cases[] = {
      {"mode -1, base 2", {kGfx2dMsgSetTarget, -1, -1, 2}, 0, 2},
      {"mode -1, base from label 1", {kGfx2dMsgSetTarget, 0, -1, 1}, 0, 2},
      {"mode 0 adds", {kGfx2dMsgSetTarget, -1, 0, 1}, 1, 2},
      {"mode 1 climbs to the parent", {kGfx2dMsgSetTarget, -1, 1, 0}, 2, 1},
      {"mode 2 climbs twice", {kGfx2dMsgSetTarget, -1, 2, 0}, 2, 0},
      {"other modes leave it", {kGfx2dMsgSetTarget, -1, -5, 9}, 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pName);
    // A set-target message is used up while posting: four messages go in and three are queued. The
    // first keeps the original target and the later two take the new one. Parameter 1 is the mode
    // and parameter 2 the base or increment. Mode 0 from target 1 with increment 1 gives 2; mode 2
    // from target 2 climbs through 1 to 0. A target of 0 instead of -1 makes parameter 2 a label
    // index, so label 1 yields its value 2.
    const Gfx2dAnimMessage posting[] = {app, c.m_SetTarget, app, app};
    ASSERT_NE(Gfx2dAnimPlayerPost(m_pPlayer, posting, 4, c.m_i32Target), nullptr);
    EXPECT_EQ(QueuedTargets(), (std::vector<std::int32_t>{c.m_i32Target, c.m_i32Expected, c.m_i32Expected}));
    // Emptying the queue lets the next case's targets be compared from the start.
    Gfx2dAnimPlayerProcessMessages(m_pPlayer);
  }
  // A label target is replaced by its value.
  const Gfx2dAnimMessage labelled{kGfx2dMsgApplication, 1, 0, 0};
  Gfx2dAnimPlayerPost(m_pPlayer, &labelled, 1, 0);
  // Label 1 is "grandchild", whose value is animation 2.
  EXPECT_EQ(QueuedTargets(), (std::vector<std::int32_t>{2}));
}

TEST_F(PlayerTest, FullQueueRefusesTheWholePosting) {
  // Set before Load, so the player is read with the small capacity already in force.
  Gfx2dAnimSetQueueCapacity(4);
  Load();
  const Gfx2dAnimMessage app[3] = {{kGfx2dMsgApplication, -1, 1, 0}, {kGfx2dMsgApplication, -1, 2, 0},
                                   {kGfx2dMsgApplication, -1, 3, 0}};
  ASSERT_NE(Gfx2dAnimPlayerPost(m_pPlayer, app, 3, 0), nullptr);
  // With three of four places taken, two messages do not fit and neither is queued: the count
  // stays at 3. A single message then fills the last place.
  EXPECT_EQ(Gfx2dAnimPlayerPost(m_pPlayer, app, 2, 0), nullptr);
  EXPECT_EQ(m_pPlayer->m_Queue.m_i32Pending, 3);
  EXPECT_NE(Gfx2dAnimPlayerPost(m_pPlayer, app, 1, 0), nullptr);
}

TEST_F(PlayerTest, HandlerFailureLeavesTheRestQueued) {
  Load();
  const Gfx2dAnimMessage posting[] = {{kGfx2dMsgGoToFrame, -1, 99, 0}, {kGfx2dMsgApplication, -1, 7, 0}};
  Gfx2dAnimPlayerPost(m_pPlayer, posting, 2, 0);
  // Frame 99 lies outside animation 0's three frames. The failing message stops this call but is
  // itself consumed, so the next call goes on with the application message instead of failing
  // again.
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), nullptr);
  EXPECT_TRUE(g_Received.empty());
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), m_pPlayer);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{7}));
  // Failing kinds: frame, label and action out of range, kind 0, 12 and above 13.
  for (const Gfx2dAnimMessage& bad : {Gfx2dAnimMessage{kGfx2dMsgGoToLabel, 0, 5, 0},
                                      Gfx2dAnimMessage{kGfx2dMsgRunAction, 0, 3, 0}, Gfx2dAnimMessage{0, 0, 0, 0},
                                      Gfx2dAnimMessage{kGfx2dMsgSetTarget, 0, 0, 0}, Gfx2dAnimMessage{14, 0, 0, 0}}) {
    // The handler takes a message it may change, while the list's elements are const. Called
    // directly, it gets target 0 as an animation index. Label 5 and action 3 both lie beyond the
    // clip's three.
    Gfx2dAnimMessage copy = bad;
    EXPECT_EQ(Gfx2dAnimPlayerDefaultHandler(m_pPlayer, &copy), nullptr) << bad.m_u32Kind;
  }
}

TEST_F(PlayerTest, ActionsRunningOtherActionsWithoutLoopRead) {
  ui2dw::Clip clip = TestClip();
  clip.m_Actions[0] = {RunAction(1), RunAction(2)};
  clip.m_Actions[1] = {App(42), RunAction(2)};
  m_pPlayer = Read(ui2dw::ClipBody(clip));
  ASSERT_NE(m_pPlayer, nullptr) << "action 2 is reached twice, but nothing runs itself";
  Gfx2dAnimPlayerSetHandler(m_pPlayer, Recorder);
  Gfx2dAnimPlayerRunAction(m_pPlayer, 0);
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), m_pPlayer);
  // Action 1 gives 42 once. Action 2 gives 100 twice, once through action 1 and once straight from
  // action 0.
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{42, 100, 100}));
}

// A loop the reader cannot see: the button's transition runs an action whose
// button event fires the same transition again. One step ends at the bound,
// drops what is queued and logs it once; the player goes on working.
TEST_F(PlayerTest, SelfRunningButtonActionEndsAtTheMessageBound) {
  ui2dw::Clip clip = TestClip();
  // Transition 128 of button 5 runs this action, which sends the same event again. The loop passes
  // through the button table, not through run-action messages, so the clip still reads.
  clip.m_Actions[1] = {App(42), {kGfx2dMsgButtonEvent, -1, 5, 128}};
  m_pPlayer = Read(ui2dw::ClipBody(clip));
  ASSERT_NE(m_pPlayer, nullptr);
  Gfx2dAnimPlayerSetHandler(m_pPlayer, Recorder);
  const Gfx2dAnimMessage press{kGfx2dMsgButtonEvent, -1, 5, 128};
  // The capture covers both steps, so the count below shows that the second overrun adds no
  // further log line.
  testing::internal::CaptureStderr();
  for (int step = 1; step <= 2; ++step) {
    SCOPED_TRACE(step);
    g_Received.clear();
    ASSERT_NE(Gfx2dAnimPlayerPost(m_pPlayer, &press, 1, 0), nullptr);
    EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), nullptr);
    // Each round handles two messages; the first press is one more.
    EXPECT_EQ(g_Received.size(), static_cast<std::size_t>(kGfx2dMaxMessagesPerStep / 2));
    // Reaching the bound empties the queue, so the second step starts from a single press and
    // gives the same count.
    EXPECT_EQ(m_pPlayer->m_Queue.m_i32Pending, 0);
    EXPECT_EQ(m_pPlayer->m_Queue.m_i32Read, 0);
  }
  const std::string log = testing::internal::GetCapturedStderr();
  std::size_t logged = 0;
  for (std::size_t at = log.find("keep posting each other"); at != std::string::npos;
       at = log.find("keep posting each other", at + 1))
    ++logged;
  EXPECT_EQ(logged, 1u) << log;
  g_Received.clear();
  // An ordinary message must still get through after two overruns.
  const Gfx2dAnimMessage app{kGfx2dMsgApplication, -1, 7, 0};
  Gfx2dAnimPlayerPost(m_pPlayer, &app, 1, 0);
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), m_pPlayer);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{7}));
}

TEST_F(PlayerTest, ButtonEventsRunTheTransitionActionOfAListedButton) {
  Load();
  const Gfx2dAnimMessage absent{kGfx2dMsgButtonEvent, -1, 99, 128};
  Gfx2dAnimPlayerPost(m_pPlayer, &absent, 1, 0);
  // An id that no button has is ignored and processing succeeds, while the negative id at the end
  // of this test makes it fail.
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), m_pPlayer);
  EXPECT_TRUE(g_Received.empty());
  const Gfx2dAnimMessage press{kGfx2dMsgButtonEvent, -1, 5, 128};
  Gfx2dAnimPlayerPost(m_pPlayer, &press, 1, 0);
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), m_pPlayer);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{42}));
  const Gfx2dAnimMessage negative{kGfx2dMsgButtonEvent, -1, -1, 128};
  Gfx2dAnimPlayerPost(m_pPlayer, &negative, 1, 0);
  EXPECT_EQ(Gfx2dAnimPlayerProcessMessages(m_pPlayer), nullptr);
}

TEST_F(PlayerTest, ButtonStateMessagesSwitchStateChildrenAndRunTransitions) {
  Load();
  // Pointer not over, released -> pressed: entry 1 (first child shown).
  // Over (state bit 0), released -> pressed: entry 11, transition 64 (not in the mask).
  // Over, pressed -> released: entry 14, transition 128: action 1, third child shown.
  const Gfx2dAnimMessage pressed{kGfx2dMsgButtonState, -1, 5, 0};  // any nonzero state is 1
  Gfx2dAnimPlayerPost(m_pPlayer, &pressed, 1, 0);
  Gfx2dAnimPlayerProcessMessages(m_pPlayer);
  // The message names no button; it sets the player's pointer state, and the listed button
  // follows. In the button's own state, bit 0 means pointer over and bit 1 means pressed.
  EXPECT_EQ(m_pPlayer->m_i32ButtonState, 1);
  EXPECT_NE(m_pPlayer->m_Buttons[0].m_u32State & 2u, 0u);
  EXPECT_TRUE(Gfx2dObjectIsVisible(ButtonState(0)));
  // Without this bit the release would be looked up as one outside the button, not as entry 14,
  // whose transition 128 runs action 1.
  m_pPlayer->m_Buttons[0].m_u32State |= 1u;  // the application sets pointer-over
  const Gfx2dAnimMessage released{kGfx2dMsgButtonState, -1, 0, 0};
  Gfx2dAnimPlayerPost(m_pPlayer, &released, 1, 0);
  Gfx2dAnimPlayerProcessMessages(m_pPlayer);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{42}));
  EXPECT_FALSE(Gfx2dObjectIsVisible(ButtonState(0)));
  EXPECT_TRUE(Gfx2dObjectIsVisible(ButtonState(2)));
  EXPECT_EQ(m_pPlayer->m_Buttons[0].m_u32State & 2u, 0u);
}

TEST_F(PlayerTest, AnimationLoopsAtItsLastSetAndRestartsItsChildren) {
  Load();
  // The show change is applied by updating the actors. Reading the clip alone leaves the child
  // hidden.
  Gfx2dAnimPlayerUpdateActors(m_pPlayer);  // the first set shows child 1
  Gfx2dObject* child = Gfx2dAnimPlayerGetAnimationScene(m_pPlayer, 1);
  ASSERT_TRUE(Gfx2dObjectIsVisible(child));
  Gfx2dAnimPlayerAddTime(m_pPlayer, 0.3f);
  const Gfx2dAnimTimeline* parent = Gfx2dAnimPlayerGetTimeline(m_pPlayer, 0);
  const Gfx2dAnimTimeline* sub = Gfx2dAnimPlayerGetTimeline(m_pPlayer, 1);
  EXPECT_FLOAT_EQ(Gfx2dAnimTimelineGetTime(sub), 0.3f);
  // The time reaches 1.1, passes the last set at 1.0 and wraps to 0.1. On the way it crosses 0.5,
  // where frame 1 starts, and its action is handled inside this call without a separate processing
  // step.
  Gfx2dAnimPlayerAddTime(m_pPlayer, 0.8f);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{100}));  // frame 1's action, once
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(parent), 0);
  // The tolerance absorbs the float rounding of 0.3 + 0.8 - 1.0.
  EXPECT_NEAR(Gfx2dAnimTimelineGetTime(parent), 0.1f, 1e-5f);
  // The wrap hides the child again, although the first set shows it, and puts its timeline back at
  // frame 0.
  EXPECT_FALSE(Gfx2dObjectIsVisible(child));
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(sub), 0);
  EXPECT_NE(m_pPlayer->m_Animations[1].m_u32Flags & kGfx2dAnimFrameEntered, 0u);
}

TEST_F(PlayerTest, BadClipsFailTheirRead) {
  struct Case {
    const char* m_pName;
    void (*m_pfnBreak)(ui2dw::Clip* clip);
  } cases[] = {
      {"message kind 15", [](ui2dw::Clip* c) { c->m_Actions[0][0].m_u32Kind = 15; }},
      {"more than 32 transitions", [](ui2dw::Clip* c) { c->m_u32Transitions = 33; }},
      {"frame button outside the table", [](ui2dw::Clip* c) { c->m_Animations[0].m_Frames[0].m_Buttons = {1}; }},
      {"frame action outside the table", [](ui2dw::Clip* c) { c->m_Animations[0].m_Frames[0].m_i32Action = 3; }},
      {"label target outside the table", [](ui2dw::Clip* c) { c->m_Actions[0][0].m_i32Target = 3; }},
      {"label target naming no animation",
       [](ui2dw::Clip* c) {
         // The target 2 is itself a valid label index. It is the label's value, 7, that matches
         // none of the three animations.
         c->m_Labels[2].m_i32Value = 7;
         c->m_Actions[0][0].m_i32Target = 2;
       }},
      {"animation label out of range", [](ui2dw::Clip* c) { c->m_Labels[0].m_i32Value = 3; }},
      {"parent not earlier", [](ui2dw::Clip* c) { c->m_Animations[1].m_i32Parent = 1; }},
      {"button child outside the scene", [](ui2dw::Clip* c) { c->m_Buttons[0].m_i32Child = 3; }},
      {"change naming a missing actor",
       [](ui2dw::Clip* c) { c->m_Animations[0].m_Sets[1].m_Changes = {ui2dw::Change{8, 3}}; }},
      {"action running itself", [](ui2dw::Clip* c) { c->m_Actions[1] = {App(42), RunAction(1)}; }},
      {"actions running each other",
       [](ui2dw::Clip* c) {
         // The cycle runs 0, 1, 2 and back to 0. No action names itself, and the last link comes
         // after another message, so the reader must follow chains through all of an action's
         // messages.
         c->m_Actions[0] = {RunAction(1)};
         c->m_Actions[1] = {RunAction(2)};
         c->m_Actions[2] = {App(100), RunAction(0)};
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m_pName);
    // Each case changes a fresh valid clip, so a null result comes from that one change.
    ui2dw::Clip clip = TestClip();
    c.m_pfnBreak(&clip);
    EXPECT_EQ(Read(ui2dw::ClipBody(clip)), nullptr);
  }
  const ui2dw::Bytes whole = ui2dw::ClipBody(TestClip());
  // A body without its last four bytes, half a body and its first 30 bytes must each give no
  // player at all, not a partly filled one.
  for (const std::size_t keep : {whole.size() - 4, whole.size() / 2, std::size_t{30}}) {
    const ui2dw::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(keep));
    EXPECT_EQ(Read(cut), nullptr) << keep;
  }
}

}  // namespace
}  // namespace ui2dtest

namespace ui2dtest {
namespace {

TEST_F(PlayerTest, AuthoredButtonPlaysItsLabelAndTheLabelEmitsAnApplicationMessage) {
  m_pPlayer = Read(ui2dw::ClipBody(ui2dw::TitleClip()));
  ASSERT_NE(m_pPlayer, nullptr);
  Gfx2dAnimPlayerSetHandler(m_pPlayer, Recorder);
  std::int32_t exit = -1;
  ASSERT_NE(Gfx2dAnimPlayerFindLabel(m_pPlayer, 0, "exit", &exit), nullptr);
  // Idle play loops between frames 1 and 2 and emits nothing.
  for (int i = 0; i < 240; ++i) Gfx2dAnimPlayerAddTime(m_pPlayer, 1.0f / 60.0f);
  const Gfx2dAnimTimeline* t = Gfx2dAnimPlayerGetTimeline(m_pPlayer, 0);
  EXPECT_GE(Gfx2dAnimTimelineGetCurrentFrame(t), 1);
  EXPECT_LE(Gfx2dAnimTimelineGetCurrentFrame(t), 2);
  EXPECT_TRUE(g_Received.empty());
  // The screen's way of sending a message: kind 13, transition 128.
  const Gfx2dAnimMessage press{kGfx2dMsgButtonEvent, -1, 1, 128};
  ASSERT_NE(Gfx2dAnimPlayerPost(m_pPlayer, &press, 1, 0), nullptr);
  ASSERT_NE(Gfx2dAnimPlayerProcessMessages(m_pPlayer), nullptr);
  // Processing the press moves the timeline to the frame stored in the label. The message 3 and
  // the stopped flag, which belong to entering that frame, are checked after one more time step.
  EXPECT_EQ(Gfx2dAnimTimelineGetCurrentFrame(t), Gfx2dAnimPlayerGetLabel(m_pPlayer, exit)->m_i32Value);
  Gfx2dAnimPlayerAddTime(m_pPlayer, 1.0f / 60.0f);
  EXPECT_EQ(g_Received, (std::vector<std::int32_t>{3}));
  EXPECT_NE(m_pPlayer->m_Animations[0].m_u32Flags & kGfx2dAnimStopped, 0u);
}

}  // namespace
}  // namespace ui2dtest
