// The frog hook on the real game manager and a hero team: its record, the protocol answers, the
// start's split, the counts (a ball in the middle zone counts for the second), crossings, the
// refill from frog balls only, two bombs exploding in one frame, the camera's ratio, the outcome
// and its log line, the commentary with and without an opponent; and the computer opponent's
// set-up, carry and walk after a throw.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "core/runtime/random.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "tests/support/fx_table.h"
#include "fx/fx_node.h"
#include "game/events/event_balls.h"
#include "game/events/frog_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "tests/game/events/event_ball_record.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/test_event.h"

namespace {

// One frame of 0.02 s, used both for direct calls to Step and for the clock behind Frame.
constexpr float kFrogStep = 1.0f / 50.0f;

struct FrogEvent : herotest::HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // The coins, drop positions and fuses are random, so a fixed seed makes a run repeatable.
    SeedRandom(11);
    g_pYellowPages->m_pGameManager = &m_Game;
    g_pYellowPages->m_pSrvFx = &m_Fx;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = &m_Centre;
    for (std::uint32_t& weight : m_Game.m_aReferenceRows) weight = 1;
    m_Game.m_apEventHooks[3] = &m_Frog;
    // The event index must name the slot that holds the hook, here 3 for both. TearDown empties
    // that slot again, because the manager holds a plain pointer.
    m_Game.m_u8EventIndex = 3;
    CKHkZendraGameFrog& f = m_Frog;
    // First zone z -15..-5, middle -5..5, second 5..15, each 10 wide and 6 tall.
    const float centres[3] = {-10.0f, 10.0f, 0.0f};
    // The array order is first, second, middle, not the order along z. The centres -10, 10 and 0
    // with a half depth of 5 make the three zones meet at z = -5 and z = 5.
    for (int z = 0; z < 3; ++z) {
      f.m_aZones[z].m_vCentre = CKVector3{0.0f, 0.0f, centres[z]};
      f.m_aZones[z].m_vHalf = CKVector3{5.0f, 3.0f, 5.0f};
    }
    f.m_u8RefillCount = 2;
    f.m_fFuseMin = 5.0f;
    f.m_fFuseMax = 8.0f;
    f.m_fBlinkThreshold = 2.0f;
    f.m_fBlinkFrequency = 2.0f;
    f.m_fDropHeight = 1.0f;
    f.m_fDuration = 60.0f;
    // The two limits are percentages: 20 and 80 turn up as 0.2 and 0.8 in the balance and the
    // camera's ratio.
    f.m_fRatioLow = 20.0f;
    f.m_fRatioHigh = 80.0f;
    f.m_Ratio = CKSmoothApproach{1.0f, 1.0f, 1.0f, 0.0f, 0.0f, 0.0f, 0.0f};
    f.m_u8CommentaryStep = 2;
    f.m_fNetHeight = 1.0f;
    f.m_fPickUpHeight = 2.0f;
    f.m_fPickUpRange = 6.0f;
    f.m_fWeightPerBall = 10.0f;
    f.m_fWeightPerDistance = 1.0f;
    // All stages get the same values, so the stage a test happens to run in does not change how
    // the computer plays.
    for (frog::OpponentStage& s : f.m_aStages) s = frog::OpponentStage{0.0f, 1.0f, 0.0f, 10.0f};
  }
  void TearDown() override {
    // Deactivating comes first, while the manager, the effects service and the balls still exist.
    // Only then are the pointers to them cleared and the balls destroyed, and the base fixture
    // goes last.
    m_Frog.Deactivate();
    m_Frog.m_pOpponent = nullptr;
    m_Game.m_apGroups[1] = nullptr;
    m_Game.m_apEventHooks[3] = nullptr;
    m_Game.m_apHudPanels[CKZqGameManager::kPanelEventCenter] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    g_pYellowPages->m_pSrvFx = nullptr;
    m_Frogs.clear();
    m_Bombs.clear();
    HeroFixture::TearDown();
  }
  // The vectors own the balls and the hook gets raw pointers, filled from index 0. The two kicks,
  // 45 degrees at 12 and 60 degrees at 14, are what the computer's throwing bands are worked out
  // from.
  void Balls(std::uint32_t frogs, std::uint32_t bombs) {
    for (std::uint32_t i = 0; i < frogs; ++i) {
      m_Frogs.push_back(std::make_unique<CKHkFrogBall>());
      m_Frogs.back()->SetTuning(CKHkHeroBall::kItemGravity, 10.0f);
      m_Frogs.back()->SetTuning(CKHkHeroBall::kItemKickAngleLow, 45.0f);
      m_Frogs.back()->SetTuning(CKHkHeroBall::kItemKickSpeedLow, 12.0f);
      m_Frogs.back()->SetTuning(CKHkHeroBall::kItemKickAngleHigh, 60.0f);
      m_Frogs.back()->SetTuning(CKHkHeroBall::kItemKickSpeedHigh, 14.0f);
      m_Frog.m_apFrogs[i] = m_Frogs.back().get();
    }
    for (std::uint32_t i = 0; i < bombs; ++i) {
      m_Bombs.push_back(std::make_unique<CKHkCrapombeBall>());
      m_Frog.m_apBombs[i] = m_Bombs.back().get();
    }
    m_Frog.m_u32FrogCount = frogs;
    m_Frog.m_u32BombCount = bombs;
  }
  // The flags say which heroes lead themselves. If the second one is false, that hero is a
  // follower and the computer takes it at the start; if it is true, two players face each other.
  void Team(std::vector<bool> leaders) {
    MakeTeam(0, 3, leaders);
    StartAll();
    m_Game.m_apGroups[1] = m_pTeam;
  }
  // Prepared and started: 0x955, then 0x952.
  void Go() {
    // A failed ASSERT in a helper leaves only the helper, so the test calling it would still go on
    // after a refused message.
    ASSERT_EQ(m_Frog.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr), 0);
    ASSERT_EQ(m_Frog.HandleMessage(CKHkZendraGame::kMsgGo, nullptr), 0);
  }
  // Respawning brings a hidden ball back into play as well as moving it. A height of 0.5 lies well
  // within the zones' half height of 3, so x and z alone decide the zone.
  void Put(CKHkHeroBall* ball, float x, float z) {
    const CKVector3 at{x, 0.5f, z};
    ball->Respawn(&at);
  }
  // The commentary indices launched over forty swings of the balance.
  std::set<int> CommentaryUsed(bool computer) {
    SeedRandom(3);
    Team({true, !computer, false});
    Balls(12, 0);
    Go();
    EXPECT_EQ(m_Frog.m_pOpponent != nullptr, computer);
    std::set<int> used;
    for (int swing = 0; swing < 40; ++swing) {
      // Because 7 and 13 share no factor, the count in the second zone runs through all of 0 to 12
      // in large jumps: 0, 7, 1, 8, 2 and so on. Forty swings go round three times, so the balance
      // keeps changing sides.
      const int second = (swing * 7) % 13;
      for (int i = 0; i < 12; ++i) Put(m_Frogs[i].get(), 0.0f, i < second ? 10.0f : -10.0f);
      m_Frog.Step(kFrogStep);
      // The flag is looked at after every step, and the index is collected only in the frames that
      // launched something.
      if (m_Frog.m_bCommentaryLaunched) used.insert(m_Frog.m_u8Commentary);
    }
    return used;
  }
  // Runs a whole update through the clock, with the time moving on. Tests that need just the
  // counting and scoring call Step directly instead.
  void Frame() {
    m_fTime += kFrogStep;
    m_Clock.At(m_fTime, kFrogStep);
    m_Frog.Update(&m_Clock);
  }

  CKZqGameManager m_Game;
  playcore_test::TestEventCentre m_Centre{&m_Game};
  CKSrvFx m_Fx;
  CKHkZendraGameFrog m_Frog;
  std::vector<std::unique_ptr<CKHkFrogBall>> m_Frogs;
  std::vector<std::unique_ptr<CKHkCrapombeBall>> m_Bombs;
  herotest::TestClock m_Clock;
  float m_fTime = 0.0f;
};

TEST_F(FrogEvent, AnswersItsTypeChainAndOnlyItsMessages) {
  for (const TypeId type : {8194u, 9474u, 3458u, 1022u, 766u, 12u, 2u}) EXPECT_TRUE(m_Frog.IsKindOf(type)) << type;
  EXPECT_EQ(m_Frog.GetClassId(), 128u);
  EXPECT_EQ(m_Frog.HandleMessage(0x940, nullptr), CKHkZendraGame::kAnswerNoHero);
  EXPECT_EQ(m_Frog.HandleMessage(0x954, nullptr), 1) << "not played in attempts";
  EXPECT_EQ(m_Frog.HandleMessage(0x957, nullptr), 1);
  EXPECT_EQ(m_Frog.HandleMessage(0x1234, nullptr), 1);
  // The other tests use players 0 and 1 and items 0 to 4, so these two calls are one past each
  // range and must answer 0 instead of reading beyond the table.
  EXPECT_EQ(m_Frog.GetScoreItem(2, 0), 0.0f);
  EXPECT_EQ(m_Frog.GetScoreItem(0, 5), 0.0f);
}

// The record after the hook's: `frogRefs` and `bombRefs` as the two lists.
kwn::Bytes FrogRecord(const std::vector<KwnObjectRef>& frogRefs, const std::vector<KwnObjectRef>& bombRefs) {
  kwn::KwnBytes b;
  // The hook's own part: two numbers and four references of 4 bytes each, 24 bytes in all. The
  // offsets used further down count from this.
  b.U32(0).U32(0).NullRef().NullRef().NullRef().NullRef();
  b.U8(6).U8(2).U8(3).U8(0);
  // Ten floats whose value follows their place, 5 to 14. The fuse minimum is the first and the
  // near-ground drop the last, so checking both ends shows that none was skipped.
  for (int f = 5; f <= 14; ++f) b.F32(static_cast<float>(f));
  b.U8(static_cast<std::uint8_t>(frogRefs.size()));
  for (KwnObjectRef ref : frogRefs) b.Ref(ref);
  b.U8(static_cast<std::uint8_t>(bombRefs.size()));
  for (KwnObjectRef ref : bombRefs) b.Ref(ref);
  for (int w = 0; w < 6; ++w) b.U32(0);
  b.F32(1.5f);  // net height
  // A box reference, a centre and a half size for each zone. The centre's z is 10 times the index,
  // so zone 2 must come back with 20.
  for (int z = 0; z < 3; ++z) b.NullRef().F32(0.0f).F32(0.0f).F32(10.0f * z).F32(4.0f).F32(2.0f).F32(4.0f);
  b.F32(1.2f);
  for (int s = 0; s < 3; ++s) b.F32(0.1f * s).F32(0.9f).F32(0.2f).F32(5.0f + s);
  b.F32(10.0f).F32(1.0f).F32(0.5f).F32(6.0f);
  b.NullRef().F32(1.0f).F32(2.0f).F32(3.0f).F32(20.0f).F32(80.0f);
  for (int v = 0; v < 9; ++v) b.F32(static_cast<float>(v));
  b.F32(2.0f).F32(3.0f).F32(0.5f);
  b.NullRef().NullRef().NullRef();
  // Five empty lists of 4 bytes each, 20 bytes, followed by the last 5 bytes of the record: a
  // reference and the commentary step.
  for (int list = 0; list < 5; ++list) b.U32(0);
  b.NullRef().U8(4);
  return b.Take();
}

TEST_F(FrogEvent, ReadsItsRecordFieldByFieldDropsBallsOfTheWrongKindAndRefusesACutOne) {
  Balls(0, 0);
  CKHkFrogBall a, b;
  CKHkCrapombeBall bomb;
  const KwnObjectRef ra = m_Refs.Name(&a), rb = m_Refs.Name(&b), rbomb = m_Refs.Name(&bomb);
  CKHkZendraGameFrog frog;
  os::SetLogConfigForTest("error");
  // Each list holds one ball of the other kind. Dropping it closes the gap, so the third reference
  // of the frog list ends up at index 1.
  ASSERT_EQ(LoadFrom(frog, FrogRecord({ra, rbomb, rb}, {rbomb, ra})), 1);
  os::SetLogConfigForTest(nullptr);
  EXPECT_EQ(frog.m_u8FrogsAtStart, 6);
  EXPECT_EQ(frog.m_u8RefillCount, 3);
  EXPECT_EQ(frog.m_fFuseMin, 5.0f);
  EXPECT_EQ(frog.m_fNearGroundDrop, 14.0f);
  ASSERT_EQ(frog.m_u32FrogCount, 2u) << "the bomb in the frog list is dropped";
  EXPECT_EQ(frog.m_apFrogs[0], &a);
  EXPECT_EQ(frog.m_apFrogs[1], &b);
  ASSERT_EQ(frog.m_u32BombCount, 1u) << "the frog ball in the bomb list is dropped";
  EXPECT_EQ(frog.m_apBombs[0], &bomb);
  EXPECT_EQ(frog.m_fNetHeight, 1.5f);
  EXPECT_EQ(frog.m_aZones[2].m_vCentre.z, 20.0f);
  EXPECT_EQ(frog.m_aZones[1].m_vHalf.y, 2.0f);
  EXPECT_EQ(frog.m_fPickUpHeight, 1.2f);
  EXPECT_FLOAT_EQ(frog.m_aStages[2].m_fPositionError, 0.2f);
  EXPECT_EQ(frog.m_aStages[1].m_fAimTolerance, 6.0f);
  EXPECT_EQ(frog.m_fPickUpRange, 6.0f);
  EXPECT_EQ(frog.m_vSecondPoint.z, 3.0f);
  EXPECT_EQ(frog.m_fRatioHigh, 80.0f);
  EXPECT_EQ(frog.m_vSecondDirection.z, 8.0f);
  EXPECT_EQ(frog.m_Ratio.m_fMaxSpeed, 0.5f);
  EXPECT_EQ(frog.m_u8CommentaryStep, 4);

  // Save writes the record's fields back, without the hook's record and the five event lists.
  const kwn::Bytes clean = FrogRecord({ra, rb}, {rbomb});
  CKHkZendraGameFrog again;
  ASSERT_EQ(LoadFrom(again, clean), 1);
  // A save starts after the hook's 24 bytes, so they are cut from the expected data.
  kwn::Bytes expected(clean.begin() + 24, clean.end());
  // Takes out the 20 bytes of the five lists, which lie just before the final 5 bytes.
  expected.erase(expected.end() - 5 - 20, expected.end() - 5);
  EXPECT_EQ(SaveOf(again), expected);

  os::SetLogConfigForTest("off");
  kwn::Bytes record = FrogRecord({ra}, {});
  // The cuts fall in different places: 30 is in the middle of the first float, 70 is one byte into
  // the only frog reference, and the last one loses just the commentary step.
  for (const std::size_t cut : {std::size_t{30}, std::size_t{70}, record.size() - 1}) {
    kwn::Bytes bytes = record;
    bytes.resize(cut);
    CKHkZendraGameFrog cutFrog;
    EXPECT_EQ(LoadFrom(cutFrog, bytes), 0) << "cut at " << cut;
  }
  // A count of 200 frog balls with a few bytes left: refused before reading them.
  kwn::Bytes counted = FrogRecord({}, {});
  // The frog count sits behind 24 bytes of hook record, 4 single bytes and 10 floats of 4 bytes,
  // at offset 68.
  counted[24 + 4 + 40] = 200;
  CKHkZendraGameFrog overCount;
  EXPECT_EQ(LoadFrom(overCount, counted), 0);
  os::SetLogConfigForTest(nullptr);
}

TEST_F(FrogEvent, TheStartSplitsTheBallsAndAnOddHalfGivesTheSecondZoneTheExtraBall) {
  Team({true, false, false});
  Balls(5, 3);
  m_Frog.m_u8FrogsAtStart = 4;  // the fifth frog ball stays in reserve
  // Four frog balls and three bombs make 7 in play. Half of that in whole numbers is 3, which
  // leaves 4 for the second zone.
  m_Frog.m_u8BombsAtStart = 3;
  Go();
  EXPECT_TRUE(m_Frog.m_u8Flags & CKHkZendraGameFrog::kFlagRunning);
  // Half = 3: the bombs went where the coins said, the frog balls fill the first zone up to 3.
  EXPECT_EQ(m_Frog.m_u16FirstCount, 3);
  EXPECT_EQ(m_Frog.m_u16SecondCount, 4);
  for (std::uint32_t i = 0; i < m_Frog.BallCount(); ++i) {
    const CKHkHeroBall* ball = m_Frog.BallAt(i);
    // BallAt lists the frog balls before the bombs, so index 4 is the fifth frog ball.
    if (i == 4) {
      EXPECT_FALSE(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay) << "the reserve ball";
      continue;
    }
    EXPECT_TRUE(ball->m_u32Flags & CKHkHeroBall::kFlagInPlay) << i;
    EXPECT_EQ(ball->m_vPosition.y, 1.0f) << "the drop height";
    EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneFirst, ball->m_vPosition) ||
                m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, ball->m_vPosition))
        << i;
  }
  for (const auto& bomb : m_Bombs) {
    // Each fuse is drawn between the minimum and maximum given in SetUp, so a range is checked and
    // not one value.
    EXPECT_GE(bomb->m_fFuseTime, 5.0f);
    EXPECT_LE(bomb->m_fFuseTime, 8.0f);
    EXPECT_EQ(bomb->m_fBlinkThreshold, 2.0f);
    EXPECT_EQ(bomb->m_fBlinkFrequency, 2.0f);
  }
  EXPECT_EQ(m_Frog.m_pOpponent, m_Heroes[1]) << "a follower second hero is the computer's";
}

TEST_F(FrogEvent, BallsInNeitherZoneCountForTheSecondAndCrossingsScoreForTheSender) {
  Team({true, true, false});
  Balls(4, 0);
  Go();
  Put(m_Frogs[0].get(), 0.0f, -10.0f);  // first
  Put(m_Frogs[1].get(), 0.0f, 0.0f);    // middle
  Put(m_Frogs[2].get(), 40.0f, 0.0f);   // nowhere
  Put(m_Frogs[3].get(), 0.0f, 12.0f);   // second
  // A crossing is found by comparing the previous position with the present one. Writing the
  // previous position by hand gives a crossing without simulating a throw.
  m_Frogs[3]->m_vPreviousPosition = CKVector3{0.0f, 0.5f, -12.0f};  // from the first zone
  m_Frogs[0]->m_vPreviousPosition = CKVector3{1.0f, 0.5f, 8.0f};    // from the second zone
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u16FirstCount, 1);
  // The second count is everything in play that is not in the first zone: the ball in the middle,
  // the one at x = 40 and the one really there make 3.
  EXPECT_EQ(m_Frog.m_u16SecondCount, 3);
  EXPECT_EQ(m_Frog.GetScoreItem(1, 2), 1.0f) << "player 2 sent one into the second zone";
  EXPECT_EQ(m_Frog.GetScoreItem(0, 2), 1.0f) << "player 1 sent one into the first zone";
  EXPECT_EQ(m_Frog.m_pOpponent, nullptr) << "a second hero that leads itself is never the computer's";
  EXPECT_EQ(m_Heroes[1]->GetAttachedObject(), nullptr);
}

// A ball splashes in the middle zone where it touches a wall (every frame it does), or where it
// comes down on the ground (once, in the frame its ground bit is set); nowhere else.
TEST_F(FrogEvent, ABallSplashesInTheMiddleOnAWallOrWhereItLandsOnce) {
  Team({true, true, false});
  Balls(3, 0);
  Go();
  Put(m_Frogs[0].get(), 0.0f, -10.0f);
  Put(m_Frogs[1].get(), 0.0f, 10.0f);
  Put(m_Frogs[2].get(), 1.0f, 2.0f);
  // Both contact bits are cleared so that the first step gives a baseline of no splashes, and
  // later ones come from what the test sets.
  for (auto& ball : m_Frogs) ball->m_u32Flags &= ~(CKHkHeroBall::kFlagOnGround | CKHkHeroBall::kFlagWallContact);
  m_Frog.Step(kFrogStep);
  ASSERT_EQ(m_Frog.m_u32Splashes, 0u);
  CKHkFrogBall& middle = *m_Frogs[2];
  // Sets or clears the ground contact by hand, with the ground point directly below the ball, in
  // place of the ball's own update.
  const auto land = [](CKHkHeroBall& ball, bool on) {
    ball.m_vGroundPoint = CKVector3{ball.m_vPosition.x, 0.0f, ball.m_vPosition.z};
    ball.m_u32Flags = on ? (ball.m_u32Flags | CKHkHeroBall::kFlagOnGround) : (ball.m_u32Flags & ~CKHkHeroBall::kFlagOnGround);
  };
  land(*m_Frogs[0], true);  // in the first zone: no splash
  land(middle, true);
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u32Splashes, 1u) << "the landing in the middle";
  m_Frog.Step(kFrogStep);
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u32Splashes, 1u) << "lying there splashes no more";
  // One frame without the bit is needed before the next landing counts, since a splash belongs to
  // the change and not to the contact itself.
  land(middle, false);
  m_Frog.Step(kFrogStep);
  land(middle, true);
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u32Splashes, 2u) << "a bounce comes down again";
  middle.m_u32Flags |= CKHkHeroBall::kFlagWallContact;
  // The wall point at z = 4.5 is still inside the middle zone, which ends at 5. The ball's ground
  // bit stays set but adds nothing, so two frames bring the count from 2 to 4.
  middle.m_vWallPoint = CKVector3{1.0f, 0.5f, 4.5f};
  middle.m_vWallNormal = CKVector3{0.0f, 0.0f, -1.0f};
  m_Frog.Step(kFrogStep);
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u32Splashes, 4u) << "a wall touch in each frame";
  m_Frogs[1]->m_u32Flags |= CKHkHeroBall::kFlagWallContact;
  m_Frogs[1]->m_vWallPoint = CKVector3{0.0f, 0.5f, 10.0f};
  // With the middle ball off the wall, the only wall contact left is at z = 10, so the count must
  // stand still.
  middle.m_u32Flags &= ~CKHkHeroBall::kFlagWallContact;
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u32Splashes, 4u) << "a wall in the second zone";
}

TEST_F(FrogEvent, AnEmptiedZoneIsRefilledFromFrogBallsOnlyAndCountedOnce) {
  Team({true, true, false});
  Balls(2, 2);
  m_Frog.m_u8RefillCount = 2;
  Go();
  m_Frog.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);  // everything hidden again
  // Preparing hides the balls that Go had spread out. Setting the flag by hand then lets Step
  // count again without a new start, so the test decides where every ball lies.
  m_Frog.m_u8Flags |= CKHkZendraGameFrog::kFlagRunning;
  Put(m_Frogs[0].get(), 0.0f, -10.0f);
  Put(m_Frogs[1].get(), 0.0f, 10.0f);
  m_Frog.Step(kFrogStep);
  ASSERT_EQ(m_Frog.m_u16SecondCount, 1);
  // Hiding the ball empties the zone and at the same time makes it the only free frog ball, so the
  // same step can score the emptying and drop that ball back in.
  m_Frogs[1]->SetHidden(true);  // the second zone's last ball gone
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.GetScoreItem(0, 4), 1.0f) << "player 1's zone became empty";
  // Refill count 2 with one frog ball free: it goes to the second zone; the bombs stay hidden.
  EXPECT_TRUE(m_Frogs[1]->m_u32Flags & CKHkHeroBall::kFlagInPlay);
  EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, m_Frogs[1]->m_vPosition));
  for (const auto& bomb : m_Bombs) EXPECT_FALSE(bomb->m_u32Flags & CKHkHeroBall::kFlagInPlay);
  // The counts are taken before the refill, so the returned ball is seen one step later.
  m_Frog.Step(kFrogStep);
  ASSERT_EQ(m_Frog.m_u16SecondCount, 1);
  // Emptied again with no frog ball free: nothing placed, the item counted on that frame only.
  Put(m_Frogs[1].get(), 1.0f, -10.0f);
  m_Frog.Step(kFrogStep);
  // Moving the ball into the first zone empties the second again, which is a new emptying and
  // scores once more.
  EXPECT_EQ(m_Frog.GetScoreItem(0, 4), 2.0f);
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u16SecondCount, 0);
  EXPECT_EQ(m_Frog.GetScoreItem(0, 4), 2.0f) << "counted once";
  // This empties the first zone's share by one ball but frees a frog ball, the one thing the
  // waiting refill lacks.
  m_Frogs[0]->SetHidden(true);  // a ball comes free: the refill, retried every frame, takes it
  m_Frog.Step(kFrogStep);
  EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, m_Frogs[0]->m_vPosition));
  EXPECT_EQ(m_Frog.GetScoreItem(0, 4), 2.0f);
  for (const auto& bomb : m_Bombs) EXPECT_FALSE(bomb->m_u32Flags & CKHkHeroBall::kFlagInPlay);
}

TEST_F(FrogEvent, TwoBombsExplodingInOneFrameCostTheirSidesAPointEachAndComeBackAtOnce) {
  Team({true, true, false});
  Balls(1, 2);
  CKExplosionFxData data;
  // The key must match the 4 under which the nodes are added to the table, since that is how an
  // explosion finds its node.
  data.m_u8EventKey = 4;
  // Two bombs with two effects each need four nodes, exactly one for every effect.
  CKExplosionNodeFx nodes[4];
  playcore_test::FxTable table;
  for (CKExplosionNodeFx& node : nodes) table.Add(CKExplosionNodeFx::kTypeId, 4, &node);
  ASSERT_TRUE(table.LoadInto(&m_Fx));
  m_Frog.m_apExplosions[0] = &data;
  m_Frog.m_apExplosions[1] = &data;
  m_Frog.m_fSplashOffset = 2.0f;
  m_Frog.m_fNearGroundBand = 0.5f;
  m_Frog.m_fNearGroundDrop = 0.5f;
  Go();
  m_Frog.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  m_Frog.m_u8Flags |= CKHkZendraGameFrog::kFlagRunning;
  Put(m_Frogs[0].get(), 0.0f, 10.0f);
  Put(m_Bombs[0].get(), 1.0f, -10.0f);  // bursts in the first zone
  Put(m_Bombs[1].get(), 2.0f, 10.0f);   // bursts in the second zone
  for (const auto& bomb : m_Bombs) {
    // Hidden and marked as exploded is the state in which Step finds a burst bomb. Setting it on
    // both brings two explosions into one frame without waiting for fuses.
    bomb->SetHidden(true);
    bomb->m_u8Exploded = 1;
  }
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u32Explosions, 2u);
  EXPECT_EQ(m_Frog.GetScoreItem(1, 3), -1.0f) << "the first zone is player 2's side";
  EXPECT_EQ(m_Frog.GetScoreItem(0, 3), -1.0f);
  // The bomb burst in the first zone and comes back in the second, and the other one the opposite
  // way. The cleared mark keeps the same burst from being scored again.
  EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, m_Bombs[0]->m_vPosition)) << "the other side";
  EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneFirst, m_Bombs[1]->m_vPosition));
  for (const auto& bomb : m_Bombs) {
    EXPECT_TRUE(bomb->m_u32Flags & CKHkHeroBall::kFlagInPlay);
    EXPECT_EQ(bomb->m_u8Exploded, 0);
    EXPECT_GE(bomb->m_fFuseTime, 5.0f) << "a fresh fuse";
  }
  // Each effect takes the first free node and hands it back at once, still playing: within one
  // frame the four go to the four nodes.
  for (CKExplosionNodeFx& node : nodes) {
    EXPECT_EQ(node.GetDetonationCount(), 1u) << "two effects a bomb";
    EXPECT_EQ(node.GetState(), FxNodeState::kRunning) << "handed back";
    EXPECT_EQ(node.GetDamageSource(), &m_Frog);
    EXPECT_EQ(node.GetDamageKind(), 1u);
    EXPECT_EQ(node.GetDamageMask(), 0x101u);
  }
  // The last: the second effect of a bomb near the ground, raised by the offset, lowered by the drop.
  EXPECT_FLOAT_EQ(nodes[3].GetMatrix().pos.y, 0.5f + 2.0f - 0.5f);
  // An x of 2 is where the second bomb burst, so the last node belongs to that bomb and not to the
  // first.
  EXPECT_FLOAT_EQ(nodes[3].GetMatrix().pos.x, 2.0f);
}

TEST_F(FrogEvent, TheCameraRatioHoldsWithinOneBallAndFollowsTheBalanceBeyond) {
  Team({true, true, false});
  Balls(10, 0);
  Go();
  m_Frog.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  m_Frog.m_u8Flags |= CKHkZendraGameFrog::kFlagRunning;
  const auto split = [this](int second) {
    for (int i = 0; i < 10; ++i) Put(m_Frogs[i].get(), 0.0f, i < 10 - second ? -10.0f : 10.0f);
  };
  // Six of ten gives 0.6, which is 0.1 away from the middle. One ball in ten plus the small margin
  // allows 0.101, so the balance stays at 0.5.
  split(6);  // d = 0.6: within 1/10 + 0.001 of 0.5
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_fBalance, 0.5f);
  EXPECT_FLOAT_EQ(m_Frog.m_Ratio.m_fTarget, 0.2f) << "the low limit from the start";
  // Seven of ten is 0.2 away from the middle, beyond the 0.101. The balance goes right to the
  // limit of 0.8 rather than to 0.7, and the camera's target is the rest to one, 0.2.
  split(7);
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_fBalance, 0.8f) << "beyond one ball: the high limit";
  EXPECT_FLOAT_EQ(m_Frog.m_Ratio.m_fTarget, 0.2f);
  // The mirrored case: a share of 0.2 puts the balance on the low limit and the target at 1 - 0.2
  // = 0.8.
  split(2);
  m_Frog.Step(kFrogStep);
  EXPECT_FLOAT_EQ(m_Frog.m_fBalance, 0.2f);
  EXPECT_FLOAT_EQ(m_Frog.m_Ratio.m_fTarget, 0.8f);
  const float before = m_Frog.m_Ratio.m_fValue;
  // Twenty steps are 0.4 s. The value approaches its target gradually, so only the direction of
  // the movement is checked.
  for (int f = 0; f < 20; ++f) m_Frog.Step(kFrogStep);
  EXPECT_GT(m_Frog.m_Ratio.m_fValue, before) << "the ratio moves towards its target";
  EXPECT_EQ(m_Frog.m_avCameraPoint[0].x, 0.0f);
}

TEST_F(FrogEvent, ATieOnCountsAndItemsFiresTheDrawAndIsNotFailed) {
  Team({true, true, false});
  Balls(4, 1);
  Go();
  m_Frog.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  m_Frog.m_u8Flags |= CKHkZendraGameFrog::kFlagRunning;
  // One ball on each side and no crossings, burst bombs or emptied zones leave nothing that could
  // break the tie.
  Put(m_Frogs[0].get(), 0.0f, -10.0f);
  Put(m_Frogs[1].get(), 0.0f, 10.0f);
  m_Frog.Step(kFrogStep);
  // The outcome line is logged at info level in the events channel, so that level is switched on
  // while the error output is captured.
  os::SetLogConfigForTest("warn,events=info");
  ::testing::internal::CaptureStderr();
  ASSERT_EQ(m_Frog.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr), 0);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_NE(log.find("frog: counts 1 1 winner 0"), std::string::npos) << log;
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
  EXPECT_FALSE(m_Frog.m_bFailed);
  EXPECT_TRUE(m_Frog.m_u8Flags & CKHkZendraGameFrog::kFlagEnded);
  EXPECT_EQ(m_Frog.GetScoreItem(0, 1), 0.0f);
  EXPECT_EQ(m_Frog.GetScoreItem(0, 0), 1.0f) << "no computer opponent: 1.0";
  EXPECT_EQ(m_Bombs[0]->m_fFuseTime, CKHkCrapombeBall::kNoFuse) << "no bomb explodes any more";
  EXPECT_EQ(m_Bombs[0]->m_fLifeTimer, CKHkCrapombeBall::kNoFuse);
  // After the end nothing counts.
  Put(m_Frogs[2].get(), 0.0f, 10.0f);
  // The third frog ball now lies in the second zone, but the ended event no longer counts, so the
  // number stays at 1.
  m_Frog.Step(kFrogStep);
  EXPECT_EQ(m_Frog.m_u16SecondCount, 1);
}

TEST_F(FrogEvent, AWinOnCountsGoesToThePlayerWithMoreBallsOnTheOtherSide) {
  Team({true, true, false});
  Balls(3, 0);
  Go();
  m_Frog.HandleMessage(CKHkZendraGame::kMsgPrepare, nullptr);
  m_Frog.m_u8Flags |= CKHkZendraGameFrog::kFlagRunning;
  Put(m_Frogs[0].get(), 0.0f, -10.0f);
  Put(m_Frogs[1].get(), 0.0f, -11.0f);
  Put(m_Frogs[2].get(), 0.0f, 10.0f);
  m_Frog.Step(kFrogStep);
  os::SetLogConfigForTest("warn,events=info");
  ::testing::internal::CaptureStderr();
  m_Frog.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_NE(log.find("frog: counts 2 1 winner 1"), std::string::npos) << log;
  // Item 1 marks the winner. It is 1 here for the first player, who has two balls on the far side
  // against one, and stays 0 in a draw.
  EXPECT_EQ(m_Frog.GetScoreItem(0, 1), 1.0f);
  EXPECT_EQ(m_Game.m_u8EventFailed, 0);
}

TEST_F(FrogEvent, WithoutAnOpponentTheCommentaryUsesOnlyZeroAndOne) {
  EXPECT_EQ(CommentaryUsed(false), (std::set<int>{0, 1}));
}

TEST_F(FrogEvent, AgainstTheComputerTheCommentaryUsesItsOwnSequences) {
  const std::set<int> used = CommentaryUsed(true);
  // Which of its own sequences come up depends on the random draw, so one of the three is enough.
  EXPECT_TRUE(used.count(2) || used.count(3) || used.count(4));
  for (const int index : used) EXPECT_LE(index, 4);
}

TEST_F(FrogEvent, TheComputerCarriesToAThrowingDistanceAndAfterAThrowWalksOnceToTheBestWaypoint) {
  Team({true, false, false});
  Balls(4, 0);
  Go();
  ASSERT_EQ(m_Frog.m_pOpponent, m_Heroes[1]);
  CKHkHero* hero = m_Frog.m_pOpponent;
  EXPECT_EQ(hero->GetAttachedObject(), &m_Frog);
  EXPECT_TRUE(hero->IsObjectSteeringHero());
  // The zone is the hook's choice, so the expected positions are mirrored by this sign: -1 for the
  // first zone at negative z, 1 for the second.
  const std::uint8_t own = m_Frog.m_u8OwnZone;
  const float side = own == CKHkZendraGameFrog::kZoneFirst ? -1.0f : 1.0f;
  EXPECT_FLOAT_EQ(m_Frog.m_vThrowAxis.z, -side) << "towards the other zone";
  // Bands from the first frog ball: 45 degrees at 12 and 60 at 14 over a net of 1.
  EXPECT_GT(m_Frog.m_aBands[0].m_fFar, m_Frog.m_aBands[0].m_fNear);
  // Dribbling a ball far from the net: the carry walks to the nearest band edge along the axis.
  m_Frog.m_u8State = CKHkZendraGameFrog::kCarry;
  m_Frog.Carry();
  // The net stands at z = 0, so the hero's distance from it is simply the size of its z.
  const float u = std::fabs(hero->GetPosition()->z);
  const frog::Edge edge = frog::NearestEdge(m_Frog.m_aBands, u);
  // Inside a band the hero can already throw and need not walk to an edge, so the edge is checked
  // only when it stands outside both.
  if (!frog::InsideBand(m_Frog.m_aBands[0], u) && !frog::InsideBand(m_Frog.m_aBands[1], u)) {
    EXPECT_NEAR(std::fabs(hero->m_followTarget.z), edge.m_fDistance, 1e-3f);
    EXPECT_EQ(m_Frog.m_u8State, edge.m_u8Band == 1 ? CKHkZendraGameFrog::kAimSecond : CKHkZendraGameFrog::kAimFirst);
  }
  // The kick: the ball leaves along the facing, and the wait walks to the best waypoint once.
  m_Frog.m_u8State = CKHkZendraGameFrog::kAimFirst;
  m_Frog.Throw(m_Frogs[0].get());
  m_Frog.m_fWaitTimer = CKHkZendraGameFrog::kWaitTime;
  m_Frog.m_u8State = CKHkZendraGameFrog::kWait;
  // With the flag cleared and the timer full, the next frame is the first of the pause, the one in
  // which the walk is chosen.
  m_Frog.m_u8Flags &= ~CKHkZendraGameFrog::kFlagWaiting;
  Put(m_Frogs[1].get(), 3.5f, side * 13.5f);
  Put(m_Frogs[2].get(), 3.0f, side * 14.0f);
  Put(m_Frogs[3].get(), -3.5f, side * 6.5f);
  // A ball within reach could be picked up instead of walked to, so the range is made too small
  // for any of them.
  m_Frog.m_fPickUpRange = 0.1f;  // no candidate at hand
  Frame();
  EXPECT_TRUE(m_Frog.m_u8Flags & CKHkZendraGameFrog::kFlagWaiting);
  // The pause of 1 s has lost one frame: 1 - 0.02 = 0.98.
  EXPECT_NEAR(m_Frog.m_fWaitTimer, 1.0f - kFrogStep, 1e-6f);
  // Two balls near (3.75, +-13.75) outweigh one: the waypoint of the zone's far corner.
  EXPECT_FLOAT_EQ(hero->m_followTarget.x, 3.75f);
  EXPECT_FLOAT_EQ(hero->m_followTarget.z, side * 13.75f);
  // Eighty frames are 1.6 s, longer than the pause of 1 s. The loop ends as soon as the approach
  // begins, and the limit keeps a stuck state from running for ever.
  for (int f = 0; f < 80 && m_Frog.m_u8State != CKHkZendraGameFrog::kApproach; ++f) Frame();
  EXPECT_EQ(m_Frog.m_u8State, CKHkZendraGameFrog::kApproach) << "after the pause it goes for a ball";
}

// The computer's hero (a follower) holds the ball it walks into while it touches it, with the
// ball's level bit 4 only; the kick leaves its feet and it holds nothing more.
TEST_F(FrogEvent, TheComputerHoldsTheBallItTouchesAndKicksItAway) {
  Team({true, false, false});
  Balls(1, 0);
  CKHkFrogBall& ball = *m_Frogs[0];
  ball.SetTuning(CKHkHeroBall::kItemContactMargin, 0.3f);
  ball.SetTuning(CKHkHeroBall::kItemContactAngle, 70.0f);
  ball.SetTuning(CKHkHeroBall::kItemControlDistance, 1.0f);
  Go();
  CKHkHero* hero = m_Frog.m_pOpponent;
  ASSERT_EQ(hero, m_Heroes[1]);
  const CKVector3 at = *hero->GetPosition();
  const CKVector3 facing = *hero->GetFacingDirection();
  // Half the hero's radius plus the ball's own radius, measured along the facing, puts the ball
  // right in front of the hero and within touch.
  const float d = 0.5f * hero->GetRadius() + ball.m_fRadius;
  // The event runs before the ball, as two parts of one frame. A hold that the ball finds is
  // therefore known to the event's update only in the next frame.
  const auto frame = [&] {
    Frame();
    m_Clock.At(m_fTime, kFrogStep);
    ball.Update(&m_Clock);
  };
  Put(&ball, at.x + facing.x * d, at.z + facing.z * d);
  frame();
  EXPECT_EQ(m_Frog.HeldByOpponent(), nullptr) << "without bit 4 a follower does not touch it";
  ball.m_u32Flags |= CKHkHeroBall::kFlagFollowersTouch;
  // The ball is put back in front of the hero, since the frame before may have moved either of
  // them.
  Put(&ball, at.x + facing.x * d, at.z + facing.z * d);
  frame();
  ASSERT_EQ(ball.GetHolder(), hero);
  frame();
  EXPECT_EQ(m_Frog.HeldByOpponent(), &ball);
  EXPECT_NE(m_Frog.m_u8State, CKHkZendraGameFrog::kSeek) << "it goes on with the ball it holds";
  m_Frog.m_u8State = CKHkZendraGameFrog::kAimFirst;
  m_Frog.Throw(&ball);
  // The throw takes effect in the ball's own update, so one is run before the launch is checked.
  ball.Update(&m_Clock);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
  EXPECT_EQ(m_Frog.HeldByOpponent(), nullptr) << "kicked: nobody's";
  // The first aim uses the low kick with its speed of 12, and the limit leaves a little room below
  // that.
  EXPECT_GT(ball.m_fSpeed, 11.9f);
}

TEST_F(FrogEvent, AtTheEndTheComputersStageScoresAndItsHeroIsLetGo) {
  Team({true, false, false});
  Balls(2, 0);
  // Set before the start, because the hook takes its stage from the sequence phase there.
  m_Game.m_u8SequencePhase = 2;
  Go();
  ASSERT_NE(m_Frog.m_pOpponent, nullptr);
  CKHkHero* hero = m_Frog.m_pOpponent;
  EXPECT_TRUE(m_pTeam->IsSwitchBlocked()) << "the switch is locked while the computer plays";
  EXPECT_EQ(m_Frog.m_u8Stage, 2);
  Put(m_Frogs[0].get(), 0.0f, -10.0f);
  Put(m_Frogs[1].get(), 0.0f, 10.0f);
  m_Frog.Step(kFrogStep);
  m_Frog.HandleMessage(CKHkZendraGame::kMsgTimeUp, nullptr);
  EXPECT_EQ(m_Frog.GetScoreItem(0, 0), 2.0f) << "the stage, against the computer";
  // Both players get the stage as item 0. Without a computer opponent that item is 1, as the draw
  // test shows.
  EXPECT_EQ(m_Frog.GetScoreItem(1, 0), 2.0f);
  EXPECT_EQ(m_Frog.m_pOpponent, nullptr);
  EXPECT_EQ(hero->GetAttachedObject(), nullptr);

  // A new stage: the computer takes the hero again, and 0x940 with a hero lets it go and unlocks.
  Go();
  ASSERT_EQ(m_Frog.m_pOpponent, hero);
  EXPECT_EQ(m_Frog.HandleMessage(CKHkZendraGame::kMsgHeroTakenBack, hero), 0);
  EXPECT_EQ(m_Frog.m_pOpponent, nullptr);
  EXPECT_EQ(hero->GetAttachedObject(), nullptr);
  EXPECT_FALSE(m_pTeam->IsSwitchBlocked());
  // Every running frame tries again.
  Frame();
  EXPECT_EQ(m_Frog.m_pOpponent, hero);
  m_Frog.OnStop();
  EXPECT_EQ(hero->GetAttachedObject(), nullptr) << "a level load lets it go too";
}

TEST_F(FrogEvent, ZoneBoxesTakeTheRecordAtActivationAndTestWithTheirOwnAxes) {
  CKOBB boxes[3];
  // The boxes live on this test's stack and the hook only points at them, so the pointers must be
  // gone again before the test returns.
  for (int z = 0; z < 3; ++z) m_Frog.m_aZones[z].m_pBox = &boxes[z];
  Team({true, true, false});
  Balls(1, 0);
  m_Frog.Activate();
  EXPECT_EQ(boxes[1].m_vHalfExtents.x, 5.0f);
  // The radius reaches from the centre to a corner, the root of 25 + 9 + 25 = 59, about 7.7.
  EXPECT_FLOAT_EQ(boxes[1].m_fRadius, std::sqrt(25.0f + 9.0f + 25.0f));
  EXPECT_EQ(boxes[1].GetWorldMatrix()->pos.z, 10.0f) << "placed at the record's centre";
  EXPECT_FALSE(m_Frogs[0]->m_u32Flags & CKHkHeroBall::kFlagInPlay) << "hidden at activation";
  EXPECT_FLOAT_EQ(m_Frog.m_Ratio.m_fValue, 0.2f);
  EXPECT_EQ(m_Frog.m_fBalance, 0.5f);
  EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, CKVector3{4.9f, 0.0f, 14.9f}));
  // The second box turned a quarter: its 10 x 10 square stays, its height axis is now x.
  const CKVector3 axis{0.0f, 0.0f, 1.0f};
  // A quarter turn about z swaps the x and y extents, so in world axes the half size becomes 3, 5,
  // 5. The point with x = 4.9 falls outside, while x = 2.9 with y = 4.9 is now inside.
  boxes[1].Rotate(&axis, 90.0f);
  boxes[1].RefreshWorldMatrix(true);
  EXPECT_FALSE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, CKVector3{4.9f, 0.0f, 14.9f}));
  EXPECT_TRUE(m_Frog.IsInsideZone(CKHkZendraGameFrog::kZoneSecond, CKVector3{2.9f, 4.9f, 14.9f}));
  // Deactivated here while the boxes still exist. TearDown deactivates once more after they are
  // gone, and by then the cleared pointers keep the hook away from them.
  m_Frog.Deactivate();
  for (int z = 0; z < 3; ++z) m_Frog.m_aZones[z].m_pBox = nullptr;
}

}  // namespace
