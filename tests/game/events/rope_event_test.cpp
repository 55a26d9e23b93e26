// The rope hook on the real game manager, a hero team and an input-block service: its record,
// the protocol answers, a bout won by dragging the computer over, points from the marker's
// offset with equal forces, and time up after a win.
#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/rope_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "input_logic/input_block.h"
#include "input_logic/srv_input.h"
#include "platform/os/log.h"
#include "render/sg_node.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// A pose's block: performing it is a progress of 1, worth its result value of 10.
class RopeKey : public CKInputBlockSequential {
  K_CLASS(RopeKey, CKInputBlockSequential, kFamilyLogic, 3071)
 public:
  // This value is the force a competitor pulls with after performing the block; it beats the
  // computer's 5 in the fixture's first level.
  RopeKey() { m_fResultValue = 10.0f; }
  void Start() override { m_u8Registered = 1; }
  void Stop() override { m_u8Registered = 0; }
  // Empty, so the block makes no progress of its own and Frame alone decides who performs.
  void Update(float) override {}
};

constexpr float kRopeStep = 1.0f / 60.0f;

// Builds the rope's own part of the record, without the base hook's fields. With `lists` set it
// includes the five zero words that loading expects before the last two references; saving leaves
// them out, so the saved form is compared with RopeBody(false).
kwn::Bytes RopeBody(bool lists) {
  kwn::KwnBytes b;
  b.F32(0.0f).F32(0.0f).F32(0.0f).F32(4.0f).F32(1.0f);     // centre, piece lengths
  b.F32(0.0f).F32(3.0f).F32(-8.0f).F32(0.0f).F32(1.0f).F32(0.0f).F32(2.5f);  // camera, follow distance
  b.F32(0.0f).F32(1.2f).F32(0.5f).F32(0.05f).F32(0.5f);  // marker, k, losing distance
  b.U8(10).U8(0).U8(25).F32(0.2f).F32(0.5f).F32(3.0f).F32(0.05f).F32(30.0f);
  // Each level differs, so a mixed-up index shows: level 1 is 10, 30, 0.1 and level 2 is 20, 40,
  // 0.2.
  for (int level = 0; level < 3; ++level) b.U32(10u * level).U32(10u * level + 20).F32(0.1f * level);
  for (int f = 0; f < 6; ++f) b.F32(0.0f);
  for (int r = 0; r < 1 + 12 + 4 + 1 + 7 + 4 + 1; ++r) b.NullRef();
  if (lists)
    for (int l = 0; l < 5; ++l) b.U32(0);
  b.NullRef().NullRef();
  return b.Take();
}

struct RopeEvent : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // A fixed seed makes the random draws repeat from run to run.
    SeedRandom(1);
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    // With each weight at 10, points are ten times the sum of the score items, which the expected
    // totals below rely on.
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 10;
    // The hook's slot and the event index must be the same number, and TearDown clears the same
    // slot.
    m_Game.m_apEventHooks[2] = &m_Rope;
    m_Game.m_u8EventIndex = 2;
    // The input-block service with the pose blocks at roots 10-17.
    kwn::KwnBytes roots;
    // The third word is the number of roots and has to match the 18 references written by the
    // loop. Roots 0-9 are null; roots 10-17 map to m_Keys[0] to m_Keys[7].
    roots.U32(0).U32(0).U32(18);
    for (std::uint32_t n = 0; n < 18; ++n) {
      if (n >= 10) {
        roots.Ref(m_Refs.Name(&m_Keys[n - 10]));
      } else {
        roots.NullRef();
      }
    }
    roots.F32(2.0f);
    ASSERT_EQ(LoadFrom(m_Input, roots.Take()), 1);
    g_pYellowPages->m_pSrvInput = &m_Input;
    CKHkZendraGameRope& r = m_Rope;
    // No record is loaded into m_Rope, so the values the bouts depend on are set by hand.
    r.m_fSlide = 0.05f;
    r.m_fLosingDistance = 0.5f;
    r.m_u8StrongPull = 10;
    r.m_fFirstPeriod = 3.0f;
    r.m_fMinPeriod = 1.0f;
    r.m_fShortening = 0.05f;
    r.m_fDuration = 30.0f;
    // Minimum and maximum force are both 5, so the computer's force is known whatever the random
    // draw gives.
    r.m_aLevels[0] = rope::Level{5, 5, 0.1f};
    r.m_fFollowDistance = 2.5f;
  }
  // The rope is deactivated first, while the game and the services can still be reached. The
  // pointers are cleared next because m_Rope and m_Centre are destroyed before m_Game, and the
  // base fixture goes last.
  void TearDown() override {
    m_Rope.Deactivate();
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[2] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    g_pYellowPages->m_pSrvInput = nullptr;
    HeroFixture::TearDown();
  }
  // Makes three heroes, the first always human and the second only on request, and puts them in
  // group 1 of the game. Call it before Start, which expects the prepare message to be answered
  // with 0.
  void Team(bool twoHumans) {
    MakeTeam(0, 3, {true, twoHumans, false});
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
    m_Game.m_u8TwoPlayers = twoHumans ? 1 : 0;
  }
  // Prepare has to succeed before go is sent. A failed assertion here returns only from this
  // helper, so the calling test carries on.
  void Start() {
    ASSERT_EQ(m_Rope.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
    m_Rope.HandleMessage(CKHkZendraGame::kMsgGo, nullptr);
  }
  // One frame; the current blocks of `performing` competitors are performed once.
  void Frame(bool first, bool second) {
    // Progress is written before Step so that the hook sees it in the same frame. A competitor may
    // have no block, hence the null test; the cast holds because the service's only blocks are
    // RopeKeys.
    for (std::uint8_t c = 0; c < 2; ++c)
      if ((c == 0 ? first : second) && m_Rope.m_apBlocks[c])
        static_cast<RopeKey*>(m_Rope.m_apBlocks[c])->m_fProgress = 1.0f;
    m_fTime += kRopeStep;
    m_Rope.Step(m_fTime, kRopeStep);
  }

  CKSrvInput m_Input;
  CKZqGameManager m_Game;
  // Takes the address of m_Game, so it is declared after it.
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKSrvFx m_Fx;
  CKHkZendraGameRope m_Rope;
  RopeKey m_Keys[8];
  float m_fTime = 0.0f;
};

TEST_F(RopeEvent, AnswersItsTypeChainAndItsMessages) {
  for (const TypeId type : {9026u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Rope.IsKindOf(type)) << type;
  EXPECT_EQ(m_Rope.GetClassId(), 141u);
  // Team has not been called in this test, so there is no hero to answer with.
  EXPECT_EQ(m_Rope.HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  EXPECT_EQ(m_Rope.HandleMessage(0x1234, nullptr), 1);
  CKTeamValueObject answer;
  answer.m_u32Value = 6;
  m_Rope.m_pClaimAnswer = &answer;
  std::uint32_t word = 0;
  EXPECT_EQ(m_Rope.HandleMessage(CKHkZendraGameRope::kMsgClaimQuery, &word), 0);
  EXPECT_EQ(word, 6u) << "the default without a list";
  // The answer object is local to the test while m_Rope lives on into TearDown, so the pointer
  // must not stay behind.
  m_Rope.m_pClaimAnswer = nullptr;
}

TEST_F(RopeEvent, ReadsItsRecordFieldByFieldSavesItBackAndRefusesACutOne) {
  kwn::KwnBytes hook;
  // The base hook's fields come first in the record: two words and four references, followed by
  // the rope's body.
  hook.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  kwn::Bytes record = hook.Take();
  const kwn::Bytes body = RopeBody(true);
  record.insert(record.end(), body.begin(), body.end());
  CKHkZendraGameRope rope;
  ASSERT_EQ(LoadFrom(rope, record), 1);
  EXPECT_EQ(rope.m_fMiddleLength, 4.0f);
  EXPECT_EQ(rope.m_vCameraTarget.y, 1.0f);
  EXPECT_EQ(rope.m_fFollowDistance, 2.5f);
  EXPECT_EQ(rope.m_vMarker.y, 1.2f);
  EXPECT_EQ(rope.m_fLosingDistance, 0.5f);
  EXPECT_EQ(rope.m_u8StrongPull, 10);
  EXPECT_EQ(rope.m_u8ShoutChance, 25);
  EXPECT_EQ(rope.m_fDuration, 30.0f);
  EXPECT_EQ(rope.m_aLevels[2].m_u32MaxForce, 40u);
  EXPECT_FLOAT_EQ(rope.m_aLevels[1].m_fMargin, 0.1f);
  EXPECT_EQ(SaveOf(rope), RopeBody(false));
  // Cuts near the end and in the middle must both make the load fail. Each round uses a new hook,
  // so nothing read earlier can hide a missing field.
  for (std::size_t cut : {std::size_t{1}, std::size_t{30}, record.size() / 2}) {
    kwn::Bytes shorter(record.begin(), record.end() - static_cast<std::ptrdiff_t>(cut));
    CKHkZendraGameRope partial;
    EXPECT_EQ(LoadFrom(partial, shorter), 0) << cut << " bytes short";
  }
}

TEST_F(RopeEvent, TheStrongerSideDragsTheComputerOverAndWins) {
  Team(false);
  CKInputIconFxData icons;
  CKInputIconNodeFx iconA, iconB;
  playcore_test::FxTable table;
  // Two nodes are registered for the same icon data, enough for a prompt on each side; the
  // computer's still has to stay null.
  table.Add(icons.GetNodeType(), 0, &iconA).Add(icons.GetNodeType(), 0, &iconB);
  ASSERT_TRUE(table.LoadInto(&m_Fx));
  m_Rope.m_apPromptData[0] = m_Rope.m_apPromptData[1] = &icons;
  // Event messages must be enabled before the bout, since the winner line is looked for in the
  // captured text.
  os::SetLogConfigForTest("warn,events=info");
  ::testing::internal::CaptureStderr();
  Start();
  EXPECT_EQ(m_Rope.m_aLists[CKHkZendraGameRope::kListGo].GetFireCount(), 1u);
  EXPECT_FLOAT_EQ(m_Rope.m_avPosition[0].x, 2.0f);
  EXPECT_FLOAT_EQ(m_Rope.m_avPosition[1].x, -2.0f);
  Frame(true, false);
  EXPECT_EQ(m_Rope.m_au8State[0], rope::kPulling);
  ASSERT_NE(m_Rope.m_apBlocks[0], nullptr) << "the pose's blocks";
  EXPECT_NE(m_Rope.m_apPrompts[0], nullptr) << "the human's prompt";
  EXPECT_EQ(m_Rope.m_apPrompts[1], nullptr) << "never the computer's";
  EXPECT_EQ(m_Rope.m_as8Force[1], 5) << "the computer's force within its level's bounds";
  // The limit of 600 frames is 10 seconds, so a bout that never ends fails the assertion below
  // instead of hanging.
  for (int f = 0; f < 600 && !m_Rope.m_bEnded; ++f) Frame(true, false);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_TRUE(m_Rope.m_bEnded);
  EXPECT_EQ(m_Rope.m_au8State[0], rope::kWon);
  EXPECT_EQ(m_Rope.m_au8State[1], rope::kLost);
  EXPECT_EQ(m_Rope.GetScoreItem(0, 1), 1.0f);
  EXPECT_GT(m_Rope.GetScoreItem(0, 2), 25.0f) << "most of the 30 seconds left";
  // Weight 10 for the win plus 10 for each second left, and more than 25 seconds are left: at
  // least 260.
  EXPECT_GE(m_Rope.m_au32Points[0], 10u + 10u * 25u);
  EXPECT_EQ(m_Rope.m_aLists[CKHkZendraGameRope::kListFirstAhead].GetFireCount(), 1u);
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  EXPECT_NE(log.find("rope: winner 1 points "), std::string::npos) << log;
  EXPECT_EQ(m_Rope.m_apPrompts[0], nullptr) << "hidden at the end";
  // Time up after the win changes nothing.
  m_Rope.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
  EXPECT_FALSE(m_Rope.m_bTimeUp);
}

TEST_F(RopeEvent, RopePiecesStretchBetweenTheHandsAndAZeroReferenceLengthStaysUnscaled) {
  Team(false);
  CNode middle, side;
  m_Rope.m_apNodes[CKHkZendraGameRope::kNodeRope] = &middle;
  m_Rope.m_apNodes[CKHkZendraGameRope::kNodePiece1] = &side;
  // The hands are 4 apart, so a reference length of 2 gives a stretch of 2. The side length of 0
  // can't be divided by, and that piece must keep its unit axes.
  m_Rope.m_fMiddleLength = 2.0f;
  m_Rope.m_fSideLength = 0.0f;
  Start();
  Frame(false, false);
  // Without hand hot spots each hand is a unit above its competitor: (2, 1, 0) and (-2, 1, 0).
  const CKMatrix* m = middle.GetModellingMatrix();
  ASSERT_NE(m, nullptr);
  EXPECT_FLOAT_EQ(m->pos.x, 2.0f);
  EXPECT_FLOAT_EQ(m->pos.y, 1.0f);
  EXPECT_NEAR(m->at.x, -2.0f, 1e-5f) << "toward the other hand, stretched by 4 / 2";
  const CKMatrix* s = side.GetModellingMatrix();
  ASSERT_NE(s, nullptr);
  EXPECT_FLOAT_EQ(s->at.z, 1.0f) << "unscaled";
  EXPECT_FLOAT_EQ(s->right.x, 1.0f);
  // Both nodes are locals of this test, so the hook must let go of them before they are destroyed.
  m_Rope.m_apNodes[CKHkZendraGameRope::kNodeRope] = m_Rope.m_apNodes[CKHkZendraGameRope::kNodePiece1] = nullptr;
}

// Equal forces with the competitors' midpoint leaning toward competitor 1: (lean, item scored).
struct RopeLean : RopeEvent, ::testing::WithParamInterface<std::pair<float, std::uint8_t>> {};

TEST_P(RopeLean, EqualForcesHoldTheRopeAndTheMarkersOffsetScoresEachSecond) {
  const auto [lean, item] = GetParam();
  Team(true);
  Start();
  Frame(true, true);
  // Both competitors move by the same amount, so they stay 4 apart while their midpoint shifts to
  // `lean`. This comes after Start, which sets the positions to 2 and -2.
  m_Rope.m_avPosition[0].x = 2.0f + lean;
  m_Rope.m_avPosition[1].x = -2.0f + lean;
  // 150 frames are 2.5 seconds, yet three points are expected, so the first one doesn't wait for a
  // full second to pass.
  for (int f = 0; f < 150; ++f) Frame(true, true);
  EXPECT_EQ(m_Rope.m_as8Force[0], m_Rope.m_as8Force[1]);
  EXPECT_EQ(m_Rope.m_aRamps[0].m_fTarget, 0.0f);
  EXPECT_FLOAT_EQ(m_Rope.m_avPosition[0].x, 2.0f + lean) << "the rope holds";
  EXPECT_EQ(m_Rope.GetScoreItem(0, item), 3.0f) << "a point each second";
  // The offset favours competitor 1, so competitor 2 must get neither the small nor the big item.
  EXPECT_EQ(m_Rope.GetScoreItem(1, 3) + m_Rope.GetScoreItem(1, 4), 0.0f);
  EXPECT_EQ(m_Rope.m_au32Points[0], 30u);
}

// The two offsets lie on either side of the limit between the items: 0.5 still scores item 3, and
// 0.7 scores item 4.
INSTANTIATE_TEST_SUITE_P(SmallAndBig, RopeLean,
                         ::testing::Values(std::make_pair(0.5f, std::uint8_t{3}), std::make_pair(0.7f, std::uint8_t{4})));

}  // namespace
