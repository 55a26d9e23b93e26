// The jump hook: its record, the protocol answers, the turn order of two players, a stage against a
// target and a stage without its references; on the real game manager and a hero team.
#include <gtest/gtest.h>

#include <cmath>

#include "camera/camera_tracks.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/jump_event.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/world/anim.h"
#include "input_logic/input_block.h"
#include "render/anim_controller.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// An input block whose state the test sets.
class ScriptedBlock : public CKInputBlock {
  // Stands in for a real input block. The tests flip m_bDown to press or let go, and count Start
  // and Stop calls through m_iStarts and m_iStops.
  K_CLASS(ScriptedBlock, CKInputBlock, kFamilyLogic, 3013)

 public:
  // Success and holding read the same flag, so one m_bDown = true is both a completed press and a
  // held button.
  bool HasSucceeded() override { return m_bDown; }
  bool IsActionHeld() override { return m_bDown; }
  void Start() override { ++m_iStarts; }
  void Stop() override { ++m_iStops; }
  void Update(float) override {}
  std::int32_t GetIndex() override { return m_i32Step; }
  bool m_bDown = false;
  int m_iStarts = 0, m_iStops = 0;
  // GetIndex hands this out as the block's step. At -1 the block has no step, and ShowPrompt then
  // gives it no icon.
  std::int32_t m_i32Step = -1;
};

// The record after the hook's: `points` bounce-curve points (a count beyond the bytes that follow
// is refused), `icons` prompt icons a set.
kwn::Bytes JumpRecord(std::uint32_t points, std::uint8_t icons) {
  // Builds the record in the order the loader reads it. The test values differ from field to field
  // where a mix-up would matter, so a swapped or skipped field shows up in the checks.
  kwn::KwnBytes b;
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();  // the hook's record
  b.NullRef().NullRef().U8(4).F32(10.0f).F32(0.5f);
  for (float f : {0.0f, 1.0f, 0.0f, 0.0f, 0.0f, 2.0f}) b.F32(f);  // start, direction
  b.F32(50.0f).F32(0.25f).F32(2.0f).F32(10.0f).U8(10).U8(30).U8(20);
  for (float f : {0.5f, 3.0f, 4.0f, 9.8f, 2.0f, 0.5f}) b.F32(f);
  // Three levels of 26 bytes. The level number goes into the first two fields, so level 2 holds
  // 3.0 and 82 and can be told from the others.
  for (int level = 0; level < 3; ++level)
    b.F32(1.0f + level).U16(static_cast<std::uint16_t>(80 + level)).F32(3.0f).F32(1.0f).F32(0.25f).F32(0.5f).F32(1.0f);
  b.U16(100).NullRef();
  for (int f = 0; f < 7; ++f) b.F32(static_cast<float>(f));
  b.U8(15);
  for (int f = 0; f < 6; ++f) b.F32(static_cast<float>(f));
  for (int r = 0; r < 17; ++r) b.NullRef();
  b.F32(12.0f);
  // Ten empty event lists, a zero count of four bytes for each.
  for (int list = 0; list < 10; ++list) b.U32(0);
  b.U32(points);
  // Writes at most two points whatever the count says: (0, 1) and (0.5, 0.5). A larger count
  // therefore promises data that is not there, which is how the overrun case is made.
  for (std::uint32_t p = 0; p < 2 && p < points; ++p) b.F32(0.5f * p).F32(1.0f - 0.5f * p);
  b.NullRef().U8(icons);
  // Five sets of `icons` references follow the single count byte, so one icon a set means five
  // references.
  for (int r = 0; r < 5 * icons; ++r) b.NullRef();
  b.F32(0).F32(1).F32(2).NullRef().F32(3).F32(4).F32(5).NullRef().F32(0.5f).F32(0.25f).NullRef().F32(6.0f);
  return b.Take();
}

// Wires a jump hook to a real game manager, a fix-track camera and scripted input blocks, with a
// configuration in which a competitor who never presses always fouls. The tests change single
// fields on top of this.
struct JumpEvent : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 1;
    // The hook's slot and the current event index have to agree, both 3 here, for the manager to
    // see this hook as the running event.
    m_Game.m_apEventHooks[3] = &m_Jump;
    m_Game.m_u8EventIndex = 3;
    jump::Config& c = m_Jump.m_Config;
    c.m_u8Attempts = 2;
    c.m_fLineDistance = 10.0f;
    c.m_fOverstep = 0.5f;
    c.m_vDirection = CKVector3{0.0f, 0.0f, 1.0f};
    // At 40 a second a frame of 0.05 s covers 2 units, so the line at 10 is about five frames
    // away.
    c.m_fMinSpeed = 40.0f;  // every run-up ends in a foul within a second
    c.m_fMaxSpeed = 50.0f;
    // The take-off zone is the last 3 units before the line at 10. That is where the 7.0 that the
    // tests compare the hero's z with comes from.
    c.m_fZoneLength = 3.0f;
    c.m_fRunOut = 100.0f;
    c.m_fFlightPercent = 100.0f;
    m_Jump.m_pCamera = &m_Camera;
    // One block for each prompt set. The last one, kPromptSets - 1, is the take-off button; the
    // others belong to the bounces.
    for (int i = 0; i < CKHkZendraGameJump::kPromptSets; ++i) m_Jump.m_apBlocks[i] = &m_Blocks[i];
    // Every hero index has an animation set (without animations: each one passes at once).
    GfxAnimation* none[13] = {};
    m_EmptySet.SetRow(13, none);
    for (CKBase*& set : m_Jump.m_apAnimationSets) set = &m_EmptySet;
  }
  void TearDown() override {
    // Deactivate comes first, while the heroes, nodes, animation sets and services it may touch
    // are still in place.
    m_Jump.Deactivate();
    // m_EmptySet is declared after m_Jump and so is destroyed before it. Clearing the pointers
    // keeps the hook from holding a dead set.
    for (CKBase*& set : m_Jump.m_apAnimationSets) set = nullptr;
    // The heroes let go of their nodes before the nodes are destroyed. The nodes were made with
    // new in Team, so the fixture has to release them itself.
    for (CKHkZqHero* hero : m_Heroes) hero->m_pNode = nullptr;
    for (CNode* node : m_Nodes) node->DeletingDestructor(kDeleteFree);
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[3] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    // The yellow pages are global and outlive the fixture, so they must not keep the addresses of
    // its members.
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    HeroFixture::TearDown();
  }
  // Makes a team of three. The flags say which heroes lead themselves: a second true makes a
  // two-player game. Call it before sending the prepare message, since the competitors come from
  // this team.
  void Team(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    for (CKHkZqHero* hero : m_Heroes) {  // drawn nodes, so that hiding shows
      m_Nodes.push_back(new CNode());
      hero->m_pNode = m_Nodes.back();
    }
  }
  // 0x955 and 0x952, then frames of 0.05 s until the event finishes; the competitor of each attempt.
  std::vector<int> Play(float* target) {
    EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, target), 0);
    EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgGo, nullptr), 0);
    // The first entry is the competitor chosen by the prepare message; later ones are added as the
    // event returns to the ready phase.
    std::vector<int> turns{m_Jump.m_u8Competitor};
    std::uint8_t calls = 0;
    // 400 frames are 20 s of game time, a cap that lets a stuck event fail the test's checks
    // instead of hanging it.
    for (int f = 0; f < 400 && !(m_Jump.m_u16Flags & CKHkZendraGameJump::kFlagFinished); ++f) {
      m_Jump.Step(0.05f);
      // `calls` remembers that the last frame was already in the ready phase. A new attempt is
      // thus noted and given its go once, on the frame it becomes ready, even if it stays ready
      // for several frames.
      if (m_Jump.m_Attempt.m_ePhase == jump::kReady && calls == 0) {
        turns.push_back(m_Jump.m_u8Competitor);
        m_Jump.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);  // the HUD's next "go"
      }
      calls = m_Jump.m_Attempt.m_ePhase == jump::kReady ? 1 : 0;
    }
    return turns;
  }

  CKZqGameManager m_Game;
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKHkZendraGameJump m_Jump;
  CKCameraFixTrack m_Camera;
  CKSrvFx m_Fx;
  ScriptedBlock m_Blocks[CKHkZendraGameJump::kPromptSets];
  std::vector<CNode*> m_Nodes;
  CAnimationDictionary m_EmptySet;
};

TEST_F(JumpEvent, AnswersItsTypeChain) {
  for (const TypeId type : {8770u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Jump.IsKindOf(type)) << type;
  EXPECT_EQ(m_Jump.GetClassId(), 137);
  EXPECT_EQ(m_Jump.HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  // An unknown message answers 1, unlike prepare, go and the claim query, which answer 0 in these
  // tests.
  EXPECT_EQ(m_Jump.HandleMessage(0x1234, nullptr), 1);
}

TEST_F(JumpEvent, TheClaimQueryAnswersValueZeroOfItsAnswerObject) {
  const std::uint32_t list[2] = {3, 9};
  CKTeamValueObject withList, withDefault, withNone;
  withList.m_pValues = list;
  withList.m_u32Value = 5;
  withDefault.m_u32Value = 5;
  withNone.m_u8HasValue = 0;
  CNode notAValue;
  const struct {
    CKBase* answer;
    std::uint32_t word;
  } cases[] = {{&withList, 3}, {&withDefault, 5}, {&withNone, 7}, {&notAValue, 7}, {nullptr, 7}};
  // The first value of a list wins over the object's own value: 3, not 5. Without a list the own
  // value 5 is used. An object with no value, an object of another type and no object at all leave
  // the caller's word alone.
  for (const auto& c : cases) {
    m_Jump.m_pClaimAnswer = c.answer;
    // 7 appears in none of the answer objects, so finding it afterwards proves that the word was
    // not written.
    std::uint32_t word = 7;
    EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGameJump::kMsgClaimQuery, &word), 0);
    EXPECT_EQ(word, c.word) << "case with word " << c.word;
  }
  // A query without a place for the answer is still accepted and answers 0.
  EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGameJump::kMsgClaimQuery, nullptr), 0);
  // The answer objects are locals of this test, while the hook lives on into TearDown.
  m_Jump.m_pClaimAnswer = nullptr;
}

TEST_F(JumpEvent, APauseArmsTheTakeOffButtonOnlyWhenItIsHeld) {
  Team({true, false, false});
  float target = 500.0f;
  m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  m_Jump.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  // The run-up starts a few frames after the go, so the loop steps until it does, at most five
  // frames, and leaves the hero as far from the zone as possible.
  for (int f = 0; f < 5 && m_Jump.m_Attempt.m_ePhase != jump::kRunUp; ++f) m_Jump.Step(0.05f);
  ASSERT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kRunUp);
  ASSERT_TRUE(m_Jump.m_Attempt.m_bArmed);
  // Pause sets the armed flag from the button's state at that moment. It is up here, which disarms
  // it; at the second Pause it is down, which arms it again.
  m_Jump.Pause();
  EXPECT_FALSE(m_Jump.m_Attempt.m_bArmed) << "let go as the game paused";
  ScriptedBlock& takeOff = m_Blocks[CKHkZendraGameJump::kPromptSets - 1];
  takeOff.m_bDown = true;
  // The button is down but not armed, so the run goes on although a press this early would end it.
  m_Jump.Step(0.05f);
  EXPECT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kRunUp) << "a press after the pause waits to be let go";
  m_Jump.Pause();
  EXPECT_TRUE(m_Jump.m_Attempt.m_bArmed);
  m_Jump.Step(0.05f);
  // Guards the next check: from 7.0 on the same press would be a valid take-off and not a run-out.
  ASSERT_LT(m_Jump.m_Attempt.m_vHero.z, 7.0f) << "still before the zone";
  EXPECT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kRunOut) << "held through the pause it counts: here too early";
}

TEST_F(JumpEvent, ReadsItsRecordFieldByFieldSavesItBackAndRefusesCountsBeyondIt) {
  CKHkZendraGameJump jump;
  const kwn::Bytes record = JumpRecord(2, 1);
  ASSERT_EQ(LoadFrom(jump, record), 1);
  const jump::Config& c = jump.m_Config;
  EXPECT_EQ(c.m_u8Attempts, 4);
  EXPECT_EQ(c.m_fLineDistance, 10.0f);
  EXPECT_EQ(c.m_vDirection.z, 2.0f);
  EXPECT_EQ(c.m_u8Ideal, 30);
  EXPECT_EQ(c.m_fSlowScale, 0.5f);
  // Level 2 was written as 1.0 + 2 and 80 + 2. Checking the last level also proves that the two
  // before it were read at their full size.
  EXPECT_EQ(c.m_aLevels[2].m_fRunGain, 3.0f);
  EXPECT_EQ(c.m_aLevels[2].m_u16SwingSpeed, 82);
  EXPECT_EQ(c.m_u16AnglePoints, 100);
  EXPECT_EQ(jump.m_u8RollAmplitude, 15);
  EXPECT_EQ(jump.m_fSideDistance, 5.0f);
  EXPECT_EQ(c.m_fRecordDistance, 12.0f);
  // The two points are stored flat, as x, y pairs one after the other.
  EXPECT_EQ(jump.m_afBounceCurve, (std::vector<float>{0.0f, 1.0f, 0.5f, 0.5f}));
  EXPECT_EQ(jump.m_u8IconCount, 1);
  // The fifth set is the last one read, so its single icon shows that all five references were
  // consumed.
  EXPECT_EQ(jump.m_apIcons[4].size(), 1u);
  EXPECT_EQ(jump.m_fIconSize, 0.5f);
  EXPECT_EQ(c.m_fReferenceDistance, 6.0f);
  // Save writes the same fields in the same order, the ten event lists as nothing.
  constexpr std::ptrdiff_t kHook = 24, kBeforeLists = 293, kLists = 10 * 4;
  // The hook's 24 bytes are two words and four references of four bytes. They are left out of the
  // expected save, and so are the 40 bytes of the ten list counts that follow the next 293.
  kwn::Bytes expected(record.begin() + kHook, record.begin() + kHook + kBeforeLists);
  expected.insert(expected.end(), record.begin() + kHook + kBeforeLists + kLists, record.end());
  EXPECT_EQ(SaveOf(jump), expected);

  CKHkZendraGameJump overrun;
  // The count claims 2 GiB of points, at eight bytes each, with two points behind it. The load has
  // to refuse it and leave the curve empty.
  EXPECT_EQ(LoadFrom(overrun, JumpRecord(0x10000000u, 0)), 0) << "a curve beyond the record";
  EXPECT_TRUE(overrun.m_afBounceCurve.empty());
  kwn::Bytes whole = JumpRecord(0, 200);  // 200 icons a set, but only 200 x 5 references... then cut
  // The whole record is 4414 bytes and the icon references begin at byte 366. Half of it, 2207
  // bytes, ends after 460 of the 1000 references, inside the icon lists.
  kwn::Bytes cut(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(whole.size() / 2));
  CKHkZendraGameJump shortJump;
  EXPECT_EQ(LoadFrom(shortJump, cut), 0) << "icons beyond the record";
  kwn::Bytes lastByteCut = JumpRecord(0, 0);
  // Cuts into the last float, the reference distance, so a reader that does not check its final
  // field would miss it.
  lastByteCut.pop_back();
  CKHkZendraGameJump shorter;
  EXPECT_EQ(LoadFrom(shorter, lastByteCut), 0);
}

TEST_F(JumpEvent, TwoPlayersAlternateCompetitorOneFirst) {
  Team({true, true, false});  // hero 1 leads itself: a two-player game
  // Nobody presses, so every attempt is a foul. Two attempts for each of two competitors make the
  // four turns below and the four failures in the list.
  const std::vector<int> turns = Play(nullptr);
  EXPECT_EQ(turns, (std::vector<int>{0, 1, 0, 1})) << "the attempt counter counts competitor 1's attempts";
  EXPECT_EQ(m_Jump.m_u8AttemptsMade, 2);
  EXPECT_TRUE(m_Jump.m_u16Flags & CKHkZendraGameJump::kFlagFinished);
  EXPECT_EQ(m_Jump.m_aLists[jump::kListOver].GetFireCount(), 1u);
  EXPECT_EQ(m_Jump.m_aLists[jump::kListDraw].GetFireCount(), 1u) << "two fouls each: a draw";
  EXPECT_EQ(m_Jump.m_aLists[jump::kListFailed].GetFireCount(), 4u);
  // The event ends on competitor 2's turn, so the nodes still show who was hidden last.
  EXPECT_TRUE(m_Nodes[0]->IsFrozen()) << "competitor 1 hidden during competitor 2's turn";
  EXPECT_FALSE(m_Nodes[1]->IsFrozen());
}

TEST_F(JumpEvent, EachAttemptWaitsForItsOwnGo) {
  Team({true, false, false});
  float target = 500.0f;
  m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  for (int f = 0; f < 10; ++f) m_Jump.Step(0.05f);
  EXPECT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kReady) << "no go yet";
  m_Jump.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  // m_u8AttemptsMade goes to 2 as the second attempt begins, which makes it the sign that the
  // first is over. The cap is 60 frames, or 3 s.
  for (int f = 0; f < 60 && m_Jump.m_u8AttemptsMade < 2; ++f) m_Jump.Step(0.05f);
  ASSERT_EQ(m_Jump.m_u8AttemptsMade, 2) << "the first attempt fouled and the second began";
  // Unlike Play, this test sends no second go, so the phase must not change however long it waits.
  for (int f = 0; f < 10; ++f) m_Jump.Step(0.05f);
  EXPECT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kReady) << "the second attempt waits for the HUD's go";
}

TEST_F(JumpEvent, ATakeOffShowsTheMarkersAtTheHeroAndStartsTheBurstAndHandsBackItsPrompt) {
  Team({true, false, false});
  CKInputIconFxData prompt;
  CKInputIconNodeFx icon;
  playcore_test::FxTable table;
  table.Add(prompt.GetNodeType(), 0, &icon);
  // The service takes its nodes from this table. With one icon in it, a prompt that took a second
  // one could not be served.
  ASSERT_TRUE(table.LoadInto(&m_Fx));
  m_Jump.m_pTakeOffIcon = &prompt;
  m_Jump.m_vTakeOffPrompt = CKVector3{0.2f, 0.3f, 0.0f};
  CNode marker, arrow, burst;
  // Both nodes start in the opposite state to the one expected later: the marker is visible and
  // must be hidden, the burst is hidden and must be shown.
  marker.SetFrozen(false);
  burst.SetFrozen(true);
  m_Jump.m_pAimMarker = &marker;
  m_Jump.m_pArrow = &arrow;
  m_Jump.m_apParticles[1] = &burst;
  m_Jump.m_vCameraTakeOff = CKVector3{0.0f, 1.0f, -2.0f};
  m_Jump.m_fCamTakeOffHeight = 0.5f;
  m_Jump.m_fCamReadyHeight = 1.5f;
  // Larger than the roll limit of 80 on purpose, so that the clamp is seen.
  m_Jump.m_u8RollAmplitude = 100;
  m_Jump.m_Config.m_u8Ideal = 30;  // the swing runs from 20 to 40 degrees
  m_Jump.m_Config.m_u8Tolerance = 10;
  float target = 500.0f;
  m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, &target);
  EXPECT_TRUE(marker.IsFrozen()) << "hidden outside the take-off";
  m_Jump.Step(0.05f);
  EXPECT_EQ(m_Camera.m_fRoll, -80.0f) << "waiting: minus the amplitude, clamped";
  EXPECT_FLOAT_EQ(m_Camera.m_vLookAt.y, m_Jump.m_Attempt.m_vHero.y + 1.5f);
  m_Jump.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  EXPECT_EQ(prompt.m_u8Screen, 1) << "the take-off prompt is shown from the start of the event";
  bool prompted = false;
  for (int f = 0; f < 40 && m_Jump.m_Attempt.m_ePhase != jump::kTakeOff; ++f) {
    // The press is decided from the position before the step. The frame that enters the zone
    // therefore still runs with the button up and shows the prompt, and the press comes a frame
    // later.
    m_Blocks[CKHkZendraGameJump::kPromptSets - 1].m_bDown = m_Jump.m_Attempt.m_vHero.z > 7.0f;
    m_Jump.Step(0.05f);
    if (m_Jump.m_pTakeOffNode == nullptr) continue;
    // Inside the zone: the take-off block's own glyph at the prompt's place, taken once.
    prompted = true;
    EXPECT_EQ(m_Jump.m_pTakeOffNode, &icon);
    EXPECT_EQ(icon.m_pBoundBlock, &m_Blocks[CKHkZendraGameJump::kPromptSets - 1]);
    // -1 asks for the block's own glyph, where an icon in a bounce row carries the number of its
    // step.
    EXPECT_EQ(icon.m_i32ControlIndex, -1);
    EXPECT_EQ(icon.GetPosition().y, 0.3f);
    EXPECT_EQ(icon.m_pOwner, &m_Jump);
  }
  ASSERT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kTakeOff);
  EXPECT_TRUE(prompted) << "the zone was entered a frame before the press";
  EXPECT_EQ(m_Jump.m_pTakeOffNode, nullptr);
  EXPECT_TRUE((icon.GetState() == FxNodeState::kFree)) << "handed back at the take-off";
  // The phase changed during the last step; the markers, the burst and the take-off camera are
  // checked after one more.
  m_Jump.Step(0.05f);
  EXPECT_FALSE(marker.IsFrozen());
  EXPECT_FALSE(arrow.IsFrozen());
  EXPECT_FALSE(burst.IsFrozen()) << "the take-off burst started";
  const CKVector3& h = m_Jump.m_Attempt.m_vHero;
  // The offset is (0, 1, -2) and the jump goes along +z, so the camera stands 2 behind the hero.
  EXPECT_FLOAT_EQ(m_Camera.m_vEye.z, h.z - 2.0f) << "the take-off offset from the hero";
  EXPECT_FLOAT_EQ(m_Camera.m_vLookAt.y, h.y + 0.5f);
  EXPECT_EQ(m_Camera.m_fRoll, 0.0f);
  const CKMatrix* at = marker.GetModellingMatrix();
  ASSERT_NE(at, nullptr);
  EXPECT_FLOAT_EQ(at->pos.z, m_Jump.m_Attempt.m_vHero.z);
  // The arrow is drawn 0.1 further along the view than the marker.
  EXPECT_FLOAT_EQ(arrow.GetModellingMatrix()->pos.z, m_Jump.m_Attempt.m_vHero.z + 0.1f);
  // The arrow stands up and leans forward along the view (+z here) by the angle's turn.
  const float turn = jump::ArrowTurn(m_Jump.m_Attempt.m_fAngle, m_Jump.m_Attempt.m_fAngleMin, m_Jump.m_Attempt.m_fAngleMax);
  // Makes sure that the lean is big enough to measure; near a turn of 0 the checks below would
  // pass with the wrong sign.
  ASSERT_LT(turn, -1.0f) << "the swing starts near its minimum";
  const GfxV3d& up = arrow.GetModellingMatrix()->up;
  EXPECT_NEAR(up.x, 0.0f, 1e-4f);
  EXPECT_NEAR(up.y, std::cos(turn * 0.017453292f), 1e-4f);
  // 0.017453292 is pi / 180. The turn is negative here, so the minus sign gives a positive z: the
  // arrow leans forward.
  EXPECT_NEAR(up.z, -std::sin(turn * 0.017453292f), 1e-4f);
  // The held hero's node is the event's to place: it stands where the run has taken the hero.
  EXPECT_FLOAT_EQ(m_Nodes[0]->GetModellingMatrix()->pos.z, m_Jump.m_Attempt.m_vHero.z);
  EXPECT_FLOAT_EQ(m_Heroes[0]->GetPosition()->z, m_Jump.m_Attempt.m_vHero.z);
  // The three nodes are locals and are gone by the time TearDown deactivates the hook.
  m_Jump.m_pAimMarker = m_Jump.m_pArrow = m_Jump.m_apParticles[1] = nullptr;
}

TEST_F(JumpEvent, ABounceSetsPromptShowsOneIconForItsSingleBlockOfStepZero) {
  CKInputIconFxData data;
  CKInputIconNodeFx icons[2];
  playcore_test::FxTable table;
  for (CKInputIconNodeFx& icon : icons) table.Add(data.GetNodeType(), 0, &icon);
  ASSERT_TRUE(table.LoadInto(&m_Fx));
  m_Jump.m_apIcons[1] = {&data, &data};
  // Two node slots for the two icons of the set, so an extra icon would have a place to appear in
  // and be caught.
  m_Jump.m_apIconNodes.assign(2, nullptr);
  m_Jump.m_vPromptRow = CKVector3{0.5f, 0.4f, 0.0f};
  for (const std::int32_t step : {-1, 0}) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    m_Blocks[1].m_i32Step = step;
    m_Jump.ShowPrompt(1);
    // The start count adds up over both passes: 1 after step -1 and 2 after step 0.
    EXPECT_EQ(m_Blocks[1].m_iStarts, step + 2) << "the block is started either way";
    if (step < 0) {
      EXPECT_EQ(m_Jump.m_apIconNodes[0], nullptr) << "a block without a step has no icon";
    } else {
      ASSERT_NE(m_Jump.m_apIconNodes[0], nullptr);
      EXPECT_EQ(m_Jump.m_apIconNodes[0]->m_pBoundBlock, &m_Blocks[1]);
      EXPECT_EQ(m_Jump.m_apIconNodes[0]->m_i32ControlIndex, 0);
      EXPECT_FLOAT_EQ(m_Jump.m_apIconNodes[0]->GetPosition().x, 0.5f) << "one icon, centred on the row";
    }
    EXPECT_EQ(m_Jump.m_apIconNodes[1], nullptr) << "never more icons than steps";
    // Hands the icon back before the next pass and before the final check that both nodes are
    // free.
    m_Jump.RemovePrompt();
  }
  EXPECT_TRUE((icons[0].GetState() == FxNodeState::kFree) && (icons[1].GetState() == FxNodeState::kFree)) << "handed back with the prompt";
  m_Jump.m_apIcons[1].clear();
}

TEST_F(JumpEvent, OnePlayerAgainstATargetUsesItsAttemptsThenLoses) {
  Team({true, false, false});
  float target = 5.0f;
  const std::vector<int> turns = Play(&target);
  // With a single leader the turn never passes to anyone else; both attempts are competitor 1's.
  EXPECT_EQ(turns, (std::vector<int>{0, 0}));
  EXPECT_EQ(m_Game.m_u8EventFailed, 1);
  EXPECT_EQ(m_Jump.m_aLists[jump::kListTarget].GetFireCount(), 0u);
  EXPECT_EQ(m_Jump.GetScoreItem(0, 1), 0.0f);
}

TEST_F(JumpEvent, AStageWithoutItsCameraOrACompetitorsAnimationSetEndsAtOnceAsLost) {
  Team({true, false, false});
  CKCameraFixTrack other;
  for (const bool withoutCamera : {true, false}) {
    m_Jump.m_pCamera = withoutCamera ? nullptr : &m_Camera;
    // Each pass breaks one thing and keeps the other intact: first no camera, then a camera track
    // where an animation set is expected. The object is there but has the wrong type.
    m_Jump.m_apAnimationSets[1] = withoutCamera ? static_cast<CKBase*>(&m_EmptySet) : &other;  // no dictionary
    m_Game.m_u8EventFailed = 0;
    float target = 5.0f;
    // The prepare message is still answered with 0. The refusal shows in the missing running flag
    // and in the manager's failed mark.
    EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, &target), 0);
    EXPECT_FALSE(m_Jump.m_u16Flags & CKHkZendraGameJump::kFlagRunning) << withoutCamera;
    EXPECT_EQ(m_Game.m_u8EventFailed, 1) << withoutCamera;
  }
}

// The competitors' animations on their main blend layer: a blender over two keyframe sides for each
// hero, and one animation set (durations 0.5 s, the run cycles 1.0, 0.8 and 0.6 s) for both.
struct JumpAnimations : JumpEvent {
  void SetUp() override {
    JumpEvent::SetUp();
    // The team has to exist before the blenders are put on its heroes' layers below.
    Team({true, false, false});
    for (std::uint8_t e = 0; e < kEntries; ++e) {
      m_aAnimations[e].m_fDuration = e >= 2 && e <= 4 ? 1.0f - 0.2f * (e - 2) : 0.5f;
      m_apEntries[e] = &m_aAnimations[e];
    }
    m_Set.SetRow(kEntries, m_apEntries);
    m_Jump.m_apAnimationSets[0] = m_Jump.m_apAnimationSets[1] = &m_Set;
    for (int h = 0; h < 2; ++h) {
      ASSERT_GT(m_Heroes[h]->m_u8LayerCount, 0);
      // The blender mixes these two controllers. The tests keep hold of them and can read which
      // animation and time each side has.
      m_aBlenders[h].SetSides(&m_aSides[h][0], &m_aSides[h][1]);
      m_Heroes[h]->m_animLayers[0].Init(&m_aBlenders[h]);
    }
    // Widens the fixture's range of 40 to 50 so that the run speeds tried here, 2 to 25, lie
    // within the limits.
    m_Jump.m_Config.m_fMinSpeed = 1.0f;
    m_Jump.m_Config.m_fMaxSpeed = 30.0f;
  }
  // The entry the hero's layer plays (fading in), -1 for none of the set's.
  int Playing() const {
    // Compares addresses, so it tells apart entries that have the same duration.
    const GfxAnimation* applied = m_Heroes[0]->GetAppliedAnimation();
    for (int e = 0; e < kEntries; ++e)
      if (applied == &m_aAnimations[e]) return e;
    return -1;
  }
  float PlayingTime() const {
    const CKBlendDriver* layer = m_Heroes[0]->GetLayer(0);
    // During a cross-fade two animations run. The target side is the one being faded in, the same
    // one that Playing reports.
    return layer->GetSideController(layer->m_i32TargetSide)->GetTime();
  }
  // The animation step alone: the logic and the attempt's end wait while the event is not running.
  void Animate(jump::Phase phase, int frames) {
    // Clearing the running flag keeps the forced phase from being changed by the attempt's own
    // logic. It is not set again here, so later steps of the test are animation steps too.
    m_Jump.m_u16Flags &= static_cast<std::uint16_t>(~CKHkZendraGameJump::kFlagRunning);
    m_Jump.m_Attempt.m_ePhase = phase;
    for (int f = 0; f < frames; ++f) m_Jump.Step(0.05f);
  }

  static constexpr int kEntries = 13;
  GfxAnimation m_aAnimations[kEntries] = {};
  GfxAnimation* m_apEntries[kEntries] = {};
  CAnimationDictionary m_Set;
  // Indexed by hero, then by side. Declared before the blenders that point at them, so they are
  // destroyed after them.
  CKAnmKeyFrameController m_aSides[2][2];
  CKBlenderController m_aBlenders[2];
};

TEST_F(JumpAnimations, ReadyThenTheRunUpStartPlaysThroughBeforeTheRunUpBegins) {
  EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  m_Jump.Step(0.05f);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationReady);
  m_Jump.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  int frames = 0;
  for (; frames < 40 && m_Jump.m_Attempt.m_ePhase == jump::kReady; ++frames) {
    m_Jump.Step(0.05f);
    if (m_Jump.m_Attempt.m_ePhase == jump::kReady) {
      EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationRunUpStart);
    }
  }
  EXPECT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kRunUp);
  // Ten frames of 0.05 s make 0.5 s, so the phase changes in the very step that completes the
  // animation.
  EXPECT_EQ(frames, 10) << "the run-up begins as its 0.5 s start ends";
  m_Jump.Step(0.05f);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationRunSlow);
}

TEST_F(JumpAnimations, TheRunCyclesBlendBySpeedAtTheAttemptsCycleTime) {
  EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  // Enters the run-up directly, without the go and the start animation.
  m_Jump.m_Attempt.StartRunUp(&m_Jump);
  const struct {
    float speed;
    int a, b;  // entries on sides 0 and 1
    float weight;
  } cases[] = {
      {2.0f, 2, 3, 0.0f},  {5.5f, 2, 3, 0.5f}, {7.0f, 2, 3, 1.0f},  // slow and medium by (s - 4) / 3
      {7.8f, 3, 4, 0.1f},  {11.0f, 3, 4, 0.5f}, {25.0f, 3, 4, 1.0f},  // medium and fast by (s - 7) / 8
  };
  for (const auto& c : cases) {
    m_Jump.m_Attempt.m_fSpeed = c.speed;
    m_Jump.m_Attempt.m_fCycle = 0.25f;
    m_Jump.Step(0.0f);  // no time passes: the speed and the cycle stay
    ASSERT_EQ(m_Jump.m_Attempt.m_ePhase, jump::kRunUp);
    EXPECT_EQ(m_aSides[0][0].GetAnimation(), &m_aAnimations[c.a]) << c.speed;
    EXPECT_EQ(m_aSides[0][1].GetAnimation(), &m_aAnimations[c.b]) << c.speed;
    // Worked through: 5.5 gives 1.5 / 3 = 0.5 and 7.8 gives 0.8 / 8 = 0.1. 2.0 would be negative
    // and is held at 0; 25 would be 2.25 and is held at 1. Exactly 7.0 still belongs to the slow
    // and medium pair.
    EXPECT_NEAR(m_aBlenders[0].GetWeightB(), c.weight, 1e-5f) << c.speed;
    // A quarter of the cycle is 0.25 s in the 1.0 s run but 0.2 s in the 0.8 s one. Equal
    // fractions, not equal times, keep the feet together in the blend.
    EXPECT_FLOAT_EQ(m_aSides[0][0].GetTime(), 0.25f * m_aAnimations[c.a].m_fDuration) << "same stride on both";
    EXPECT_FLOAT_EQ(m_aSides[0][1].GetTime(), 0.25f * m_aAnimations[c.b].m_fDuration) << c.speed;
  }
}

TEST_F(JumpAnimations, TakeOffHoldsThenFlightAndAFailureEndsOnItsEndPose) {
  EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  // Ten frames are 0.5 s, the animation's full length, so a time of 0.2 s can come only from the
  // hold.
  Animate(jump::kTakeOff, 10);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationTakeOff);
  EXPECT_NEAR(PlayingTime(), 0.2f, 1e-4f) << "it plays 0.2 s of the hold, then holds its pose";
  // The flight resumes the take-off at 0.2 s. Five frames bring it to 0.45 s, short of its end at
  // 0.5 s; the next two carry it past.
  Animate(jump::kFlight, 5);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationTakeOff) << "the flight lets the take-off finish";
  Animate(jump::kFlight, 2);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationFlight);
  // A failure does not wait for the flight animation: one frame is enough to switch.
  Animate(jump::kRunOut, 1);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationFailure);
  // 0.5 s is the length of the failure animation, after which the end pose takes over.
  Animate(jump::kRunOut, 10);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationFailureEnd);
}

TEST_F(JumpAnimations, TheLandingEndsHappyOrSadOnceTheAttemptIsJudged) {
  const struct {
    bool hasTarget;
    float score, distance;
    int end;
  } cases[] = {
      {true, 80.0f, 1.0f, CKHkZendraGameJump::kAnimationHappy},  // the target is 80
      {true, 79.0f, 9.0f, CKHkZendraGameJump::kAnimationSad},
      {false, 0.0f, 6.0f, CKHkZendraGameJump::kAnimationHappy},  // the reference distance is 6
      {false, 99.0f, 5.99f, CKHkZendraGameJump::kAnimationSad},
  };
  for (const auto& c : cases) {
    float target = 80.0f;
    // Starts the event afresh for each case, so the score and distance are set after it and not
    // before.
    EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, c.hasTarget ? &target : nullptr), 0);
    m_Jump.m_Config.m_fReferenceDistance = 6.0f;
    m_Jump.m_Attempt.m_fScore = c.score;
    m_Jump.m_Attempt.m_afItems[1] = c.distance;
    // 20 frames are 1 s, twice the length of the landing, so it is the missing score that holds it
    // and not the time.
    Animate(jump::kLanded, 20);
    EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationLanding) << "held until the attempt is scored";
    m_Jump.m_Attempt.m_bScored = true;
    Animate(jump::kLanded, 1);
    // With a target the score decides and the distance is ignored; without one it is the other way
    // round. Reaching the limit exactly, 80 or 6, is enough for the happy end.
    EXPECT_EQ(Playing(), c.end) << c.score << " " << c.distance;
  }
}

TEST_F(JumpAnimations, CharacterSetZerosHappyEndRunsASecondBeforeTheAttemptEnds) {
  EXPECT_EQ(m_Jump.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
  m_Jump.m_Attempt.m_ePhase = jump::kLanded;
  m_Jump.m_Attempt.m_bScored = true;
  // With no target and a reference of 0, a distance of 0 already counts as reached, which selects
  // the happy end.
  m_Jump.m_Config.m_fReferenceDistance = 0.0f;
  m_apEntries[CKHkZendraGameJump::kAnimationLanding] = nullptr;  // the happy end follows the landing at once
  m_Set.SetRow(kEntries, m_apEntries);
  int frames = 0;
  // Unlike Animate, this keeps the event running, so the attempt can end by itself. The cap of 60
  // frames is 3 s.
  for (; frames < 60 && m_Jump.m_u8AttemptEndCalls == 0 && !(m_Jump.m_u16Flags & CKHkZendraGameJump::kFlagFinished); ++frames)
    m_Jump.Step(0.05f);
  EXPECT_EQ(Playing(), CKHkZendraGameJump::kAnimationHappy);
  EXPECT_GE(frames, 20) << "a second of the happy end at 0.05 s a frame";
  // Two frames of slack for the changes of animation; a longer wait would mean that the second is
  // counted from the wrong moment.
  EXPECT_LE(frames, 22);
}

}  // namespace
