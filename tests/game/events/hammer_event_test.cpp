// The hammer hook on the real game manager and a hero team: its record, the protocol answers,
// scripted throws of one and two players, time up before the start, a short throw and a foul,
// the target, the effects, the prompt and the power effect's screen points; and HoldHero.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/hammer_event.h"
#include "game/events/hold_hero.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "input_logic/input_block.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// The power block: a sequence whose progress the test raises, one per tap.
class HammerPowerBlock : public CKInputBlockSequential {
  K_CLASS(HammerPowerBlock, CKInputBlockSequential, kFamilyLogic, 3016)
 public:
  // Start and Stop only flip the flag, so the block needs no input service behind it.
  void Start() override { m_u8Registered = 1; }
  void Stop() override { m_u8Registered = 0; }
  // Nothing changes the progress between frames, so the hammer reads just what Throw wrote.
  void Update(float) override {}
};

// The action block: held while the test says so.
class HammerActionBlock : public CKInputBlock {
  K_CLASS(HammerActionBlock, CKInputBlock, kFamilyLogic, 3017)
 public:
  // Both questions are answered from one flag: a press that starts the swing also counts as held
  // until the test clears it.
  bool HasSucceeded() override { return m_bDown; }
  bool IsActionHeld() override { return m_bDown; }
  void Start() override {}
  void Stop() override {}
  void Update(float) override {}
  bool m_bDown = false;
};

// A hammer whose screen projection is the point's x and y.
class ProjectingHammer : public CKHkZendraGameHammer {
 public:
  // The answer is always true, so a test picks the screen position directly through the point,
  // with no camera set up.
  bool ProjectToScreen(const CKVector3& point, float* x, float* y) override {
    *x = point.x;
    *y = point.y;
    return true;
  }
};

constexpr float kHammerStep = 1.0f / 60.0f;

// The record after the hook's, each field a distinct value.
kwn::Bytes HammerRecord() {
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  // In these seven vectors only x tells one from another; y is 1 and z is 2 in each. m_vStartEye.x
  // reading 1 therefore shows that it is the second vector.
  for (int v = 0; v < 7; ++v) b.F32(static_cast<float>(v)).F32(1.0f).F32(2.0f);
  // Each value is its own field number, so a field read one place off shows up at once: the foul
  // line has to come back as 21.
  for (int f = 8; f <= 21; ++f) b.F32(static_cast<float>(f));  // fields 8-21
  b.F32(4.0f).F32(5.0f).F32(6.0f);                            // the landing box
  b.F32(10.0f).F32(60.0f).F32(50.0f).F32(1.0f).F32(2.0f);     // distances, penalty, spins
  b.U8(3).F32(1.5f).F32(0.0f);                                // attempts, walk step, reserved
  // The tens digit is the stage and the units digit the field: 22 is field 2 of the third stage,
  // 15 is field 5 of the second.
  for (int stage = 0; stage < 3; ++stage)
    for (int f = 0; f < 6; ++f) b.F32(static_cast<float>(stage * 10 + f));
  for (int w = 0; w < 6; ++w) b.U32(0);
  for (int r = 0; r < 4 + 12 + 8 + 1 + 1 + 1 + 3 + 2 + 1; ++r) b.NullRef();
  // Twelve empty event lists, one zero word each. The load reads them but the save leaves them
  // out, which is why the save test cuts these 48 bytes.
  for (int list = 0; list < 12; ++list) b.U32(0);
  b.NullRef().NullRef().F32(30.0f).F32(100.0f).F32(70.0f).F32(40.0f);
  return b.Take();
}

struct HammerEvent : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // The hammer reaches the manager and the effects through the global, so both are hung there
    // before any message is sent.
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    // With every weight at 1 the points are the plain sum of the score items, which lets the tests
    // reason about points directly.
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 1;
    m_Game.m_apEventHooks[5] = &m_Hammer;
    // The index has to name the slot that holds the hammer, as the manager finds its running event
    // by it.
    m_Game.m_u8EventIndex = 5;
    CKHkZendraGameHammer& h = m_Hammer;
    h.m_vThrowPosition = CKVector3{0.0f, 0.0f, 0.0f};
    h.m_fFoulX = -0.5f;
    h.m_fWalkStep = 1.0f;  // 0.01 a frame: 50 frames to the line
    h.m_u8Attempts = 2;
    // A tap is worth 25 and the strong threshold is 50: one tap stays weak, two reach 50, three
    // make 75 and four 100. The window's half angle is 20, which Throw repeats.
    h.m_aStages[0] = hammer::Stage{90.0f, 0.0f, 20.0f, 25.0f, 0.0f, 50.0f};
    h.m_Flight = hammer::FlightShape{20.0f, 0.5f, 1.0f, 1.0f, 5.0f};
    h.m_Box = hammer::LandingBox{100.0f, 100.0f, 10.0f};  // lands from x = -24.8
    // With these limits and the penalty of 50%, a full power throw released outside the window
    // gets 10 + 50 x 0.5 = 35.
    h.m_fMinDistance = 10.0f;
    h.m_fMaxDistance = 60.0f;
    h.m_fPenalty = 50.0f;
    h.m_fResultDelay = 0.5f;
    h.m_pCamera = &m_Camera;
    h.m_pPowerBlock = &m_Power;
    h.m_pActionBlock = &m_Action;
  }
  void TearDown() override {
    // The hammer is stopped first, while the manager, the effects and the heroes it may still
    // refer to are in place.
    m_Hammer.Deactivate();
    // The heroes drop their nodes before the nodes are deleted, so the base class's teardown does
    // not meet a dangling pointer.
    for (CKHkZqHero* hero : m_Heroes) hero->m_pNode = nullptr;
    for (CNode* node : m_Nodes) node->DeletingDestructor(kDeleteFree);
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[5] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    HeroFixture::TearDown();
  }
  // Each true entry makes that hero a player's leader, so {true, true, false} gives a two player
  // event. Each hero gets its own node because the tests read who is shown from IsFrozen.
  void Team(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    for (CKHkZqHero* hero : m_Heroes) {
      m_Nodes.push_back(new CNode());
      hero->m_pNode = m_Nodes.back();
    }
  }
  void Frame() {
    // The clock moves before the step, so the hammer receives the time at the end of the frame
    // together with its length.
    m_fTime += kHammerStep;
    m_Hammer.Step(m_fTime, kHammerStep);
  }
  // One attempt from "go": the action pressed, `taps` taps, the walk held for `walkFrames`
  // frames, then held on until the angle is inside (or outside) the window, and let go; then
  // frames until the attempt's result is in (the event waits for its next go or has finished).
  void Throw(int taps, int walkFrames, bool inWindow = true) {
    m_Hammer.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
    m_Action.m_bDown = true;
    for (int f = 0; f < 10 && m_Hammer.m_u8Phase != CKHkZendraGameHammer::kPhaseSwing; ++f) Frame();
    // A failed ASSERT here leaves only Throw; the calling test runs on, so its later failures may
    // just follow from this one.
    ASSERT_EQ(m_Hammer.m_u8Phase, CKHkZendraGameHammer::kPhaseSwing);
    for (int f = 0; f < walkFrames; ++f) {
      // Taps fall on even frames, so the walk must be long enough to hold them. Throw(4, 8) taps
      // at 0, 2, 4 and 6, but Throw(4, 5) ends after frame 4 with three taps, power 75.
      if (f < 2 * taps && f % 2 == 0) m_Power.m_fProgress = 1.0f;  // the block's progress since the last read
      Frame();
    }
    for (int f = 0; f < 400 && !m_Hammer.m_bReleased; ++f) {
      // This 20 must match the half angle of the stage set in SetUp, or the loop would let go on
      // the wrong side of the window.
      const bool inside = hammer::InWindow(m_Hammer.m_Swing.m_fAngle, 20.0f);
      // The angle is looked at before the frame runs, so the release is acted on in the step right
      // after it. The limit of 400 frames ends the loop if the angle never fits.
      if (inside == inWindow) m_Action.m_bDown = false;
      Frame();
    }
    // Cleared even if the loop ran out, so a held action does not carry over into the next
    // attempt.
    m_Action.m_bDown = false;
    ASSERT_TRUE(m_Hammer.m_bReleased);
    // 2000 frames are about 33 seconds, room for the flight, the landing and the result delay.
    for (int f = 0; f < 2000 && !m_Hammer.m_bWaitingForStart; ++f) Frame();
    ASSERT_TRUE(m_Hammer.m_bWaitingForStart) << "the attempt's result";
  }
  // Frames until the next attempt is set up (its HUD attempt display) or the event has finished.
  void ToNextAttempt() {
    // Nothing is asserted when the ten frames run out, so the callers check m_u8Attempt or
    // m_bClosed themselves.
    for (int f = 0; f < 10 && !(m_Hammer.m_u8Phase == 0 && !m_Hammer.m_bNextAttemptDue && !m_Hammer.m_bCommentaryWait) &&
                    !m_Hammer.m_bClosed;
         ++f)
      Frame();
  }

  CKZqGameManager m_Game;
  // Declared after m_Game because it takes the manager's address, and so destroyed before it.
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKSrvFx m_Fx;
  ProjectingHammer m_Hammer;
  CKCameraFixTrack m_Camera;
  HammerPowerBlock m_Power;
  HammerActionBlock m_Action;
  std::vector<CNode*> m_Nodes;
  float m_fTime = 0.0f;
};

TEST_F(HammerEvent, AnswersItsTypeChainAndItsMessages) {
  for (const TypeId type : {9090u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Hammer.IsKindOf(type)) << type;
  EXPECT_EQ(m_Hammer.GetClassId(), 142u);
  // Starting from 7 shows that the query really writes 0 and does not leave the caller's word
  // alone.
  std::uint32_t answer = 7;
  EXPECT_EQ(m_Hammer.HandleMessage(CKHkZendraGameHammer::kMsgClaimQuery, &answer), 0);
  EXPECT_EQ(answer, 0u) << "no answer object";
  CKTeamValueObject value;
  value.m_u32Value = 42;
  m_Hammer.m_pClaimAnswer = &value;
  m_Hammer.HandleMessage(CKHkZendraGameHammer::kMsgClaimQuery, &answer);
  EXPECT_EQ(answer, 42u) << "its stored value";
  const std::uint32_t words[2] = {9, 8};
  // Once the value pointer is set it goes before the stored number: 9 comes back although
  // m_u32Value is still 42.
  value.m_pValues = words;
  m_Hammer.HandleMessage(CKHkZendraGameHammer::kMsgClaimQuery, &answer);
  EXPECT_EQ(answer, 9u) << "the word its value pointer names";
  // The value object lives only in this test, while the hammer is used again in TearDown, so the
  // pointer must not stay.
  m_Hammer.m_pClaimAnswer = nullptr;
  // No team has been made in this test, hence the answer for a missing hero; the other id gets the
  // plain 1.
  EXPECT_EQ(m_Hammer.HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  EXPECT_EQ(m_Hammer.HandleMessage(0x1234, nullptr), 1);
}

TEST_F(HammerEvent, ReadsItsRecordFieldByFieldSavesItBackAndRefusesACutOne) {
  CKHkZendraGameHammer hammer;
  const kwn::Bytes record = HammerRecord();
  ASSERT_EQ(LoadFrom(hammer, record), 1);
  EXPECT_EQ(hammer.m_vStartEye.x, 1.0f);
  EXPECT_EQ(hammer.m_vResultLook.z, 2.0f);
  EXPECT_EQ(hammer.m_fResultDelay, 8.0f);
  EXPECT_EQ(hammer.m_Flight.m_fSpeed, 12.0f);
  EXPECT_EQ(hammer.m_Flight.m_fArcFactor, 20.0f);
  EXPECT_EQ(hammer.m_fFoulX, 21.0f);
  EXPECT_EQ(hammer.m_Box.m_fDepth, 4.0f);
  EXPECT_EQ(hammer.m_Box.m_fWidth, 6.0f);
  EXPECT_EQ(hammer.m_fSpinHigh, 2.0f);
  EXPECT_EQ(hammer.m_u8Attempts, 3);
  EXPECT_EQ(hammer.m_fWalkStep, 1.5f);
  EXPECT_EQ(hammer.m_aStages[2].m_fWindowHalfAngle, 22.0f);
  EXPECT_EQ(hammer.m_aStages[1].m_fStrongThreshold, 15.0f);
  EXPECT_EQ(hammer.m_fBadRelease, 30.0f);
  EXPECT_EQ(hammer.m_fAccuracyCommentary, 40.0f);
  // Save writes the same fields in the same order, the twelve event lists as nothing.
  constexpr std::ptrdiff_t kHook = 24, kBeforeLists = 409, kLists = 12 * 4;
  // The hook's own part is 2 words and 4 references, 24 bytes. From there to the lists come 84 for
  // the vectors, 56, 12, 20 and 9 for the numbers, 72 for the stages, 24 for six words and 132 for
  // 33 references: 409. Any new field before the lists changes that count.
  kwn::Bytes expected(record.begin() + kHook, record.begin() + kHook + kBeforeLists);
  expected.insert(expected.end(), record.begin() + kHook + kBeforeLists + kLists, record.end());
  EXPECT_EQ(SaveOf(hammer), expected);
  // The cuts end the record in different places: 1 byte breaks the last number, 40 reach back into
  // the event lists, and half of the 505 bytes leaves the third stage out. Each has to make the
  // load fail as a whole.
  for (std::size_t cut : {std::size_t{1}, std::size_t{40}, record.size() / 2}) {
    kwn::Bytes shorter(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
    CKHkZendraGameHammer partial;
    EXPECT_EQ(LoadFrom(partial, shorter), 0) << cut << " bytes short";
  }
}

TEST_F(HammerEvent, OnePlayerPlaysAllAttemptsKeepingTheBest) {
  Team({true, false, false});
  // A target this high cannot be reached, so the event has to play all its attempts and end as
  // failed.
  float target = 100000.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  EXPECT_EQ(m_Hammer.m_u8Attempt, 1);
  EXPECT_FALSE(m_Nodes[0]->IsFrozen()) << "the thrower shown";
  EXPECT_TRUE(m_Nodes[1]->IsFrozen()) << "the other competitor hidden";
  Throw(4, 10);  // power 100, a good release
  const float first = m_Hammer.GetScoreItem(0, 1);
  // 35 is what the same power earns outside the window, so a good release must lie above it.
  EXPECT_GT(first, 35.0f);
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 2), 100.0f);
  ToNextAttempt();
  EXPECT_EQ(m_Hammer.m_u8Attempt, 2);
  EXPECT_EQ(m_Hammer.m_u8Player, 0);
  Throw(3, 10);  // power 75: a shorter throw
  ToNextAttempt();
  EXPECT_TRUE(m_Hammer.m_bClosed) << "two attempts, then the end";
  EXPECT_EQ(m_Game.m_u8EventFailed, 1) << "the target was missed";
  EXPECT_EQ(m_Hammer.m_aLists[CKHkZendraGameHammer::kListOver].GetFireCount(), 1u);
  // The second throw had power 75, yet the items still read 100 and the first distance: after the
  // end they come from the best attempt, not the latest.
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 1), first) << "the best attempt's items once finished";
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 2), 100.0f);
}

TEST_F(HammerEvent, TwoPlayersAlternateEachWithTheirOwnThrower) {
  Team({true, true, false});
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  std::vector<int> turns;
  for (int attempt = 0; attempt < 4 && !m_Hammer.m_bClosed; ++attempt) {
    // Player and attempt are packed into one number: 11 is the second player's first attempt and 2
    // the first player's second, so the list shows both going in turn.
    turns.push_back(m_Hammer.m_u8Player * 10 + m_Hammer.m_u8Attempt);
    if (m_Hammer.m_u8Player == 1) {
      EXPECT_TRUE(m_Nodes[0]->IsFrozen());
      EXPECT_FALSE(m_Nodes[1]->IsFrozen());
      EXPECT_EQ(m_Hammer.m_pThrower, m_Heroes[1]);
    }
    // Even rounds belong to the first player with two taps, power 50, and odd ones to the second
    // with three, power 75. Five frames are just enough for three taps.
    Throw(2 + attempt % 2, 5);
    ToNextAttempt();
  }
  EXPECT_EQ(turns, (std::vector<int>{1, 11, 2, 12}));
  EXPECT_TRUE(m_Hammer.m_bClosed);
  EXPECT_EQ(m_Hammer.m_aLists[CKHkZendraGameHammer::kListOver].GetFireCount(), 1u);
  // Adding up the three lists catches both a missing result and two results fired for the same
  // event.
  const std::uint32_t fired = m_Hammer.m_aLists[CKHkZendraGameHammer::kListPlayer1Better].GetFireCount() +
                              m_Hammer.m_aLists[CKHkZendraGameHammer::kListPlayer2Better].GetFireCount() +
                              m_Hammer.m_aLists[CKHkZendraGameHammer::kListEqual].GetFireCount();
  EXPECT_EQ(fired, 1u) << "one comparison list";
  EXPECT_EQ(m_Hammer.m_aLists[CKHkZendraGameHammer::kListPlayer2Better].GetFireCount(), 1u)
      << "player 2 tapped once more every attempt";
}

TEST_F(HammerEvent, TimeUpBeforeTheStartScoresOnlyTheStage) {
  Team({true, false, false});
  // Phase 2 selects the third stage, which SetUp leaves unset, so the first stage's values are
  // copied there before the event is prepared.
  m_Game.m_u8SequencePhase = 2;
  m_Hammer.m_aStages[2] = m_Hammer.m_aStages[0];
  float target = 100000.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  Frame();
  // The action was never pressed, so the attempt ends with no throw behind it. Only item 0, the
  // stage, keeps a value, and at weight 1 the points equal it.
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
  Frame();
  EXPECT_TRUE(m_Hammer.m_bWaitingForStart);
  for (std::uint8_t i = 0; i < hammer::kItems; ++i)
    EXPECT_EQ(m_Hammer.GetScoreItem(0, i), i == 0 ? 2.0f : 0.0f) << "item " << int{i};
  EXPECT_EQ(m_Hammer.m_u32LastPoints, 2u);
}

TEST_F(HammerEvent, AShortThrowAndAFoulScoreNoDistanceAndNoAccuracy) {
  Team({true, false, false});
  float target = 100000.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  // One tap gives 25 against the threshold of 50. The power is taken back as well, so item 2 reads
  // 0 and not 25.
  Throw(1, 5);  // power 25, below the strong threshold: the weak arc falls short
  EXPECT_TRUE(m_Hammer.m_bShort);
  EXPECT_EQ(m_Hammer.m_aLists[CKHkZendraGameHammer::kListShort].GetFireCount(), 1u);
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 1), 0.0f);
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 2), 0.0f) << "a short throw loses its power";
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 3), 0.0f);
  ToNextAttempt();
  // 60 frames at 0.01 walk 0.6, past the line at 0.5. The hammer still flies and lands, so
  // m_bLanded and m_bFoul are both set and only the score is withheld.
  Throw(4, 60);  // walked past the foul line with a strong throw
  EXPECT_TRUE(m_Hammer.m_bFoul);
  EXPECT_TRUE(m_Hammer.m_bLanded);
  EXPECT_EQ(m_Hammer.m_aLists[CKHkZendraGameHammer::kListFoul].GetFireCount(), 1u);
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 1), 0.0f);
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 3), 0.0f);
}

TEST_F(HammerEvent, AReleaseOutsideTheWindowLandsWithoutAccuracy) {
  Team({true, false, false});
  float target = 100000.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  // A release outside the window is no foul: the throw lands and keeps half of its distance, and
  // only the accuracy is lost.
  Throw(4, 8, false);  // four taps over the walk's 8 frames: power 100
  EXPECT_FALSE(m_Hammer.m_bFoul);
  EXPECT_TRUE(m_Hammer.m_bLanded);
  EXPECT_FLOAT_EQ(m_Hammer.GetScoreItem(0, 1), 35.0f) << "min + (max - min) x (1 - 0.5) x 1";
  EXPECT_EQ(m_Hammer.GetScoreItem(0, 3), 0.0f);
  EXPECT_EQ(m_Hammer.m_au8Display[0], 4) << "the hammer dropped on the display prop";
}

TEST_F(HammerEvent, ReachingTheTargetEndsTheStageAsWon) {
  Team({true, false, false});
  // Five frames let in three taps, so the power item of 75 passes 50 by itself, whatever the
  // distance.
  float target = 50.0f;  // any landed throw of the fixture's weights beats it
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  Throw(4, 5);
  ToNextAttempt();
  EXPECT_TRUE(m_Hammer.m_bClosed);
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  EXPECT_EQ(m_Hammer.m_aLists[CKHkZendraGameHammer::kListTarget].GetFireCount(), 1u);
  EXPECT_EQ(m_Hammer.m_u8Attempt, 1) << "no second attempt";
}

TEST_F(HammerEvent, TheLandingDetonatesItsEffectsAndThePromptIsTakenAndHandedBack) {
  Team({true, false, false});
  CKExplosionFxData blast;
  CKInputIconFxData icons;
  // The key has to equal the one the icon is added under in the table below, or the prompt would
  // find no node.
  icons.m_u8EventKey = 1;
  CKExplosionNodeFx explosion;
  CKInputIconNodeFx icon;
  playcore_test::FxTable table;
  table.Add(blast.GetNodeType(), 0, &explosion).Add(icons.GetNodeType(), 1, &icon);
  ASSERT_TRUE(table.LoadInto(&m_Fx));
  m_Hammer.m_apEffects[0] = &blast;
  // Both prompts share one data object, so whichever of them is asked for, the same icon node is
  // taken.
  m_Hammer.m_apPrompts[0] = m_Hammer.m_apPrompts[1] = &icons;
  float target = 100000.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  // One frame with the action still up, so the hammer is waiting for the press and has its prompt
  // out. Throw sends "go" again afterwards.
  Frame();
  EXPECT_EQ(m_Hammer.m_pPromptNode, &icon) << "the action prompt while waiting";
  EXPECT_EQ(icon.m_pBoundBlock, &m_Action);
  EXPECT_EQ(icon.m_pOwner, &m_Hammer);
  Throw(4, 5);
  EXPECT_EQ(m_Hammer.m_pPromptNode, nullptr);
  EXPECT_TRUE((icon.GetState() == FxNodeState::kFree)) << "handed back";
  EXPECT_EQ(explosion.GetDetonationCount(), 1u);
  // The throw runs towards negative x, so landing at or beyond -24.8 means a smaller number.
  EXPECT_LE(explosion.GetMatrix().pos.x, -24.8f) << "at the landing point";
  // The detonation count stays at 1 although the node is free again: the hammer does not hold on
  // to it while the blast plays.
  EXPECT_FALSE(explosion.m_u8Flags & CKNodeFx::kFlagTaken) << "handed back at once";
}

TEST_F(HammerEvent, ThePowerEffectOnTheScreenIsShownWithoutMovingIt) {
  CNode effect;
  // Hidden first, so that being visible afterwards can only come from the call.
  effect.SetFrozen(true);
  m_Hammer.m_pPowerEffect = &effect;
  m_Hammer.ShowPowerEffect(CKVector3{0.5f, 0.5f, 0.0f}, true);
  EXPECT_FALSE(effect.IsFrozen()) << "shown";
  // The node ends with this test body, before TearDown stops the hammer, so the hammer must not
  // keep its address.
  m_Hammer.m_pPowerEffect = nullptr;
}

TEST_F(HammerEvent, TheResultViewMovesTheCameraToItsGoalsAndTheTiltStaysWithinItsLimits) {
  Team({true, false, false});
  m_Hammer.m_vResultEye = CKVector3{-40.0f, 10.0f, 0.0f};
  m_Hammer.m_vResultLook = CKVector3{-45.0f, 0.0f, 0.0f};
  // At 1000 the camera covers about 16.7 units a frame and arrives well within the result delay,
  // which is why the goals can be compared exactly.
  m_Hammer.m_fResultSpeed = 1000.0f;
  m_Hammer.m_fTiltFactor = 50.0f;  // far beyond the limit
  // This rate allows about 167 in one frame, so the roll would overshoot 80 at once if it were not
  // held to the limits.
  m_Hammer.m_fTiltRate = 10000.0f;
  float target = 100000.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  Throw(4, 5, false);  // error ratio 1: tilt target 50 x 90 at landing
  EXPECT_EQ(m_Hammer.m_u8View, CKHkZendraGameHammer::kViewResult);
  EXPECT_EQ(m_Camera.m_vEye.x, -40.0f) << "snapped to its goal";
  EXPECT_EQ(m_Camera.m_vLookAt.x, -45.0f);
  EXPECT_GE(m_Camera.m_fRoll, -80.0f);
  EXPECT_LE(m_Camera.m_fRoll, 80.0f);
}

TEST_F(HammerEvent, AfterTheStageClosesTheResultViewGoesOnOnlyWhileItsCameraIsShown) {
  CKSrvCamera cameras;
  // The service is local to this test, so the global pointer to it is cleared again at the end.
  g_pYellowPages->m_pSrvCamera = &cameras;
  Team({true, false, false});
  m_Hammer.m_vResultEye = CKVector3{-40.0f, 10.0f, 0.0f};
  // At speed 1 the camera moves only 1/60 of a unit a frame, so there is still way left to measure
  // after the event has closed.
  m_Hammer.m_fResultSpeed = 1.0f;  // far from its goal when the stage closes
  float target = 50.0f;
  m_Hammer.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  Throw(4, 5);
  ToNextAttempt();
  ASSERT_TRUE(m_Hammer.m_bClosed);
  ASSERT_EQ(m_Hammer.m_u8View, CKHkZendraGameHammer::kViewResult);
  // The straight distance from the camera to its goal, worked out afresh at each call. Moving
  // directly at the goal shortens it by exactly the step, about 0.0167 here.
  const auto gap = [&] {
    const CKVector3& e = m_Camera.m_vEye;
    const CKVector3& g = m_Hammer.m_vResultEye;
    return std::sqrt((e.x - g.x) * (e.x - g.x) + (e.y - g.y) * (e.y - g.y) + (e.z - g.z) * (e.z - g.z));
  };
  cameras.m_pCurrentCamera = &m_Camera;
  const float before = gap();
  Frame();
  EXPECT_NEAR(gap(), before - kHammerStep, 1e-4f) << "one step at the result view's speed";
  // With a different current camera the hammer must leave its own track alone, so the eye is
  // compared for equality and not within a tolerance.
  cameras.m_pCurrentCamera = nullptr;  // another camera took over
  const CKVector3 left = m_Camera.m_vEye;
  Frame();
  EXPECT_EQ(m_Camera.m_vEye.x, left.x);
  EXPECT_EQ(m_Camera.m_vEye.y, left.y);
  // Stopped while the camera service still exists. TearDown stops the hammer a second time, so
  // Deactivate has to bear being called twice.
  m_Hammer.Deactivate();
  g_pYellowPages->m_pSrvCamera = nullptr;
}

TEST_F(HammerEvent, HoldHeroTakesAHeroThatAcceptsTheHolderAndLetsItGo) {
  Team({true, false, false});
  CKHkZqHero* hero = m_Heroes[0];
  // Holding makes the hammer the hero's attached object, and through it the hero's steering and
  // its animation are taken over.
  events::HoldHero(&m_Hammer, hero, true);
  ASSERT_EQ(hero->GetAttachedObject(), &m_Hammer);
  EXPECT_TRUE(hero->IsObjectSteeringHero());
  EXPECT_TRUE(hero->IsObjectDrivingAnimation());
  events::HoldHero(&m_Hammer, hero, true);  // already held: nothing changes
  EXPECT_EQ(hero->GetAttachedObject(), &m_Hammer);
  CKHkZendraGameHammer other;
  // A release is only obeyed from the object that is attached, so one event cannot free a hero
  // that another one holds.
  events::HoldHero(&other, hero, false);
  EXPECT_EQ(hero->GetAttachedObject(), &m_Hammer) << "only the holder lets go";
  events::HoldHero(&m_Hammer, hero, false);
  EXPECT_EQ(hero->GetAttachedObject(), nullptr);
  events::HoldHero(&m_Hammer, nullptr, true);  // no hero: nothing
}

}  // namespace
