// A hero's controls, move integration, speed classes, jump rule and node pose,
// on the loaded team of three without a collision world.
#include <cmath>
#include <memory>

#include "camera/camera_service.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/common/game_utils.h"
#include "game/flow/zq_game_manager.h"
#include "hero_fixture.h"
#include "input_logic/bind_request.h"
#include "render/sg_movable.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

// A game manager whose action states and values the test sets.
class InputGame : public CKZqGameManager {
 public:
  // The bound of 46 matches the two arrays, so an action past the table reads as released. The
  // player argument is ignored: both leaders see the same buttons.
  std::uint8_t GetActionState(std::uint32_t action, std::uint8_t) override { return action < 46 ? m_States[action] : 0; }
  float GetActionValue(std::uint32_t action, std::uint8_t) override { return action < 46 ? m_Values[action] : 0.0f; }
  // Rest levels that name the action and the player.
  std::uint8_t GetActionEntry(std::uint32_t action, std::uint8_t player) override {
    // Player 1 gets 101 for action 1 and player 0 gets 1, so a test can tell from the byte alone
    // which player was asked for.
    return static_cast<std::uint8_t>(action + 100 * player);
  }
  // The action must be below 46, since the index is not checked here. A press stays until another
  // Press changes it, and the value follows the state: 100 becomes about 0.39.
  void Press(std::uint32_t action, std::uint8_t state) {
    m_States[action] = state;
    m_Values[action] = state / 255.0f;
  }
  std::uint8_t m_States[46] = {};
  float m_Values[46] = {};
};

// Actions of the controls: up 12, down 13, right 10, left 11, jump 2, act 3.
enum : std::uint32_t { kUp = 12, kDown = 13, kRight = 10, kLeft = 11, kJump = 2, kAct = 3 };

// Sets up two leaders and a follower with speed bands of known numbers, so each expected speed and
// band below can be worked out from SetUp. The tests change these fields directly and then call
// one method of the hero.
struct HeroMoveTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGame = new InputGame();
    g_pYellowPages->m_pGameManager = m_pGame;
    MakeTeam(0, 3, {true, true, false});
    StartAll();
    for (CKHkZqHero* hero : m_Heroes) {
      // The bands are written after the restart, so the numbers below are the ones in force when a
      // test begins.
      hero->OnRestart();
      // Bands: 0 standing, 1 walk (threshold 40), 2 run (threshold 200).
      const float speeds[] = {0.0f, 2.0f, 6.0f, 8.0f, 9.0f, 10.0f};
      const std::uint8_t thresholds[] = {0, 40, 200, 255, 255, 255};
      // Both tables hold six entries, so a hero kind used here must not have more bands than that.
      for (std::uint8_t b = 0; b < hero->CountSpeedBands(); ++b) {
        CKHeroSpeedBand& band = hero->m_speedBands[b];
        // All the columns of a band get the same speed, so the slope column has no influence on
        // the target speeds that the tests expect.
        for (float& s : band.m_afTargetSpeeds) s = speeds[b];
        band.m_u8Threshold = thresholds[b];
        band.m_u8Enabled = b < 3 ? 1 : 0;
        band.m_u8Locked = 0;
        band.m_au16TurnRates[0] = band.m_au16TurnRates[1] = 360;
      }
    }
  }
  void TearDown() override {
    // The global pointer is cleared first and the game deleted last, so nothing reaches it through
    // the yellow pages during the fixture's own teardown, and it still exists until that is done.
    g_pYellowPages->m_pGameManager = nullptr;
    HeroFixture::TearDown();
    delete m_pGame;
  }
  CKHkZqHero& Hero(std::size_t i) { return *m_Heroes[i]; }
  void Refresh(CKHkHero& hero) {
    // RefreshControls reads the input once per frame and marks that in W3. Clearing the mark
    // stands for the start of a new frame; without it the call would keep the old controls.
    hero.W(3) &= ~kW3ControlsRefreshed;
    hero.RefreshControls();
  }

  InputGame* m_pGame = nullptr;
  TestClock m_Clock;
};

// Each step builds on the buttons and bands left by the one before it, so the steps can't be
// reordered without working out the expected values again.
TEST_F(HeroMoveTest, ControlsTable) {
  CKHkZqHero& hero = Hero(0);
  m_pGame->Press(kUp, 255);
  m_pGame->Press(kRight, 255);
  Refresh(hero);
  // Two full axes have a length of 255 x 1.414, about 360, which would not fit the byte range of
  // the thresholds.
  EXPECT_EQ(hero.m_controlMagnitude, 255) << "a full diagonal is 255, not 360";
  // The full press meets the run threshold of 200. The bands from 3 up are disabled, so run is the
  // last one that can win.
  EXPECT_EQ(hero.m_speedBand, 2);
  EXPECT_EQ(hero.m_targetSpeed, 6.0f);
  // The camera looks along +z: up-right walks north-east.
  EXPECT_NEAR(hero.m_controlDirection.x, 0.7071f, 1e-4f);
  EXPECT_NEAR(hero.m_controlDirection.z, 0.7071f, 1e-4f);

  // A locked band is skipped for an earlier one; a disabled band too; a later qualifying band wins.
  hero.m_speedBands[2].m_u8Locked = 1;
  // The press is still 255, but with run locked the walk band, whose threshold is 40, is the best
  // one left.
  Refresh(hero);
  EXPECT_EQ(hero.m_speedBand, 1);
  hero.m_speedBands[2].m_u8Locked = 0;
  hero.m_speedBands[1].m_u8Enabled = 0;
  m_pGame->Press(kUp, 0);
  m_pGame->Press(kRight, 100);  // between the walk and run thresholds, walk disabled
  Refresh(hero);
  // 100 is above the walk threshold of 40, but walk is disabled, and it is below the run threshold
  // of 200, so standing is left.
  EXPECT_EQ(hero.m_speedBand, 0);
  EXPECT_TRUE(game::IsZero(hero.m_controlDirection)) << "below the first band: no direction";
  hero.W(5) |= kW5KeepRawControl;
  Refresh(hero);
  EXPECT_FALSE(game::IsZero(hero.m_controlDirection)) << "W5.5 keeps the small input";
  hero.W(5) &= ~kW5KeepRawControl;
  hero.m_speedBands[1].m_u8Enabled = 1;

  // Once a frame: a second refresh in the same frame reads nothing new.
  m_pGame->Press(kRight, 0);
  // Called directly and not through Refresh, so the mark in W3 is still set and the axis keeps the
  // 100 of the earlier press although the button is up.
  hero.RefreshControls();
  EXPECT_EQ(hero.m_controlAxisX, 100);

  // The team on hold reads every control as released.
  m_pGame->Press(kLeft, 255);
  m_pGame->Press(kJump, 255);
  m_pTeam->SetTeamOnHold(true);
  Refresh(hero);
  EXPECT_EQ(hero.m_controlAxisX, 0);
  EXPECT_EQ(hero.W(1) & kW1JumpControl, 0u);
  m_pTeam->SetTeamOnHold(false);
  Refresh(hero);
  // The axis is right minus left: 0 - 255. The buttons were held all through the hold, so they
  // count again at the first refresh after it.
  EXPECT_EQ(hero.m_controlAxisX, -255);
  EXPECT_NE(hero.W(1) & kW1JumpControl, 0u);
}

TEST_F(HeroMoveTest, TheControlEntryAndTheTeamsHealthComeFromTheGameManager) {
  const std::uint8_t action0 = m_pTeam->GetControlAction(0);
  // The slot, not the hero's place in the team, picks the player passed to GetActionEntry, which
  // adds 100 for player 1.
  m_Heroes[1]->m_playerSlot = 1;
  EXPECT_EQ(m_Heroes[0]->GetControlEntry(), action0);
  EXPECT_EQ(m_Heroes[1]->GetControlEntry(), action0 + 100) << "the hero's own player";
  EXPECT_EQ(m_Heroes[2]->GetControlEntry(), 0) << "a follower";

  // Condition 1 of the team: the current player's health, -1 without a leader.
  CKZqPlayer player;
  player.m_u8Health = 7;
  m_pGame->m_apPlayers[0] = &player;
  CKBindRequest request(1);
  // The request is bound once and its getter read several times below. It must follow the live
  // player: the health goes from 7 to 0 with no new binding.
  ASSERT_EQ(m_pTeam->BindCondition(&request, 0), 0);
  EXPECT_EQ(request.m_Getter.ReadInt(0), 7);
  player.m_u8Health = 0;
  EXPECT_EQ(request.m_Getter.ReadInt(0), 0);
  // Swaps the order of the two leaders. Hero 1 was given player slot 1 above, while this test
  // fills slot 0 alone, so the getter now gives -1 and not the 0 of the player still installed.
  m_Heroes[0]->m_leaderIndex = 1;
  m_Heroes[1]->m_leaderIndex = 0;
  m_pTeam->SortLeaders();
  EXPECT_EQ(request.m_Getter.ReadInt(0), -1);
  // The player is a local of this test, so the game must drop its address before the test returns.
  m_pGame->m_apPlayers[0] = nullptr;
}

TEST_F(HeroMoveTest, ActionReleaseLastsOneFrameAndNotWhileLatched) {
  CKHkZqHero& hero = Hero(0);
  m_pGame->Press(kAct, 255);
  Refresh(hero);
  EXPECT_NE(hero.W(1) & kW1Control5, 0u);
  m_pGame->Press(kAct, 0);
  Refresh(hero);
  EXPECT_NE(hero.W(3) & kW3Control5Released, 0u);
  // Nothing changed since the last refresh, so there is no new edge from pressed to released and
  // the flag is cleared.
  Refresh(hero);
  EXPECT_EQ(hero.W(3) & kW3Control5Released, 0u) << "one frame only";
  // The latch is set by hand while the button is up, so the next press is the first one it can
  // hide.
  hero.W(3) |= kW3Control5Latched;
  m_pGame->Press(kAct, 255);
  Refresh(hero);
  EXPECT_EQ(hero.W(1) & kW1Control5, 0u) << "a latched press is not reported";
  m_pGame->Press(kAct, 0);
  Refresh(hero);
  EXPECT_EQ(hero.W(3) & kW3Control5Released, 0u) << "nor its release";
}

TEST_F(HeroMoveTest, AHeroNotCurrentRunsFasterAndFollowersAnswerZero) {
  CKHkZqHero& other = m_pTeam->GetCurrentHero() == &Hero(1) ? Hero(0) : Hero(1);  // the leader not current
  ASSERT_NE(m_pTeam->GetCurrentHero(), &other);
  // Tuning enums count from 1 and their arrays from 0, hence the - 1 here and in the other tests.
  // The byte is a percentage: 25 turns the run speed of 6 into 7.5.
  other.m_au8TuningBytes[static_cast<int>(TuningByte::CurrentHeroBonus) - 1] = 25;
  m_pGame->Press(kUp, 255);
  Refresh(other);
  EXPECT_FLOAT_EQ(other.m_targetSpeed, 6.0f * 1.25f);
  CKHkZqHero& follower = Hero(2);
  // The field is set to 200 on purpose: the getter must answer 0 because the hero is a follower,
  // not because nothing was stored.
  follower.m_controlMagnitude = 200;
  EXPECT_EQ(follower.GetControlMagnitude(), 0);
  EXPECT_EQ(other.GetControlMagnitude(), 255);
}

TEST_F(HeroMoveTest, IntegrateMoveTable) {
  CKHkZqHero& hero = Hero(0);
  auto byte = [&](TuningByte b, std::uint8_t v) { hero.m_au8TuningBytes[static_cast<int>(b) - 1] = v; };
  // One row of start values and expected results. A negative wantDistance means that the distance
  // is not checked, as in the rows where the speed changes during the frame and the distance
  // depends on the sub-steps.
  struct Case {
    const char* name;
    float speed, heading, targetSpeed, acceleration;
    CKVector3 target;
    bool sharpTurns, airborne, noVertical;
    float limit;
    float wantSpeed, wantVertical, wantDistance;
  };
  const CKVector3 east{1, 0, 0}, west{-1, 0, 0};
  // One 1/30 s frame (within two sub-steps).
  const Case cases[] = {
      {"target 0 at rate 0 keeps the speed", 3.0f, 0.0f, 0.0f, 0.0f, east, false, false, false, 0.0f, 3.0f, 0.0f, 0.1f},
      {"a turn over 90 degrees brakes to 0", 3.0f, 0.0f, 5.0f, 30.0f, west, true, false, false, 0.0f, 2.0f, 0.0f, -1.0f},
      {"aligned: twice the rate", 0.0f, 0.0f, 5.0f, 30.0f, east, true, false, false, 0.0f, 2.0f, 0.0f, -1.0f},
      {"without sharp turns: the rate", 0.0f, 0.0f, 5.0f, 30.0f, east, false, false, false, 0.0f, 1.0f, 0.0f, -1.0f},
      {"vertical only airborne", 0.0f, 0.0f, 0.0f, 0.0f, east, false, false, false, 0.0f, 0.0f, 0.0f, 0.0f},
      {"airborne falls", 0.0f, 0.0f, 0.0f, 0.0f, east, false, true, false, 0.0f, 0.0f, -0.3f, 0.0f},
      {"W0.8 keeps it at 0", 0.0f, 0.0f, 0.0f, 0.0f, east, false, true, true, 0.0f, 0.0f, 0.0f, 0.0f},
      {"the limit cuts", 3.0f, 0.0f, 3.0f, 0.0f, east, false, false, false, 0.05f, 3.0f, 0.0f, 0.05f},
  };
  // In 1/30 s a rate of 30 changes the speed by 1, so braking gives 3 - 1 = 2 and the doubled rate
  // gives 0 + 2. The fall is 9 / 30 = 0.3 downwards, and a steady speed of 3 covers 0.1 unless the
  // limit of 0.05 cuts it.
  for (const Case& c : cases) {
    byte(TuningByte::SharpTurns, c.sharpTurns ? 1 : 0);
    hero.m_speed = c.speed;
    hero.m_verticalSpeed = 0.0f;
    hero.m_heading = c.heading;
    // The whole word is assigned, so no flag of the previous row stays set.
    hero.W(0) = (c.airborne ? kW0Airborne : 0u) | (c.noVertical ? kW0NoVerticalMotion : 0u);
    CKHeroMove move;
    // Heading 0 is +x and a quarter turn is +z. The facing has to agree with the heading, as the
    // two describe the same direction.
    move.m_vFacing = CKVector3{std::cos(c.heading), 0.0f, std::sin(c.heading)};
    move.m_vTargetDirection = c.target;
    move.m_fTargetSpeed = c.targetSpeed;
    move.m_fAcceleration = c.acceleration;
    move.m_fVerticalAcceleration = 9.0f;
    move.m_fVerticalTarget = -50.0f;
    // With no turning, the angle between facing and target stays what the row says for the whole
    // frame.
    move.m_fTurnRate = 0.0f;
    move.m_fDistanceLimit = c.limit;
    CKVector3 sum{0.0f, 0.0f, 0.0f};
    m_Clock.At(1.0f, 1.0f / 30.0f);
    hero.IntegrateMove(&m_Clock, move, &sum);
    EXPECT_NEAR(hero.m_speed, c.wantSpeed, 1e-4f) << c.name;
    EXPECT_NEAR(hero.m_verticalSpeed, c.wantVertical, 1e-4f) << c.name;
    if (c.wantDistance >= 0.0f) {
      EXPECT_NEAR(sum.x, c.wantDistance, 1e-4f) << c.name;
    }
  }
}

// Integrates the same 1/30 s once as two frames and once as one, from equal starts. It guards
// against motion that depends on the frame rate.
TEST_F(HeroMoveTest, TwoShortFramesMatchOneLongFrame) {
  CKHkZqHero& a = Hero(0);
  CKHkZqHero& b = Hero(1);
  CKHeroMove move;
  move.m_vFacing = move.m_vTargetDirection = CKVector3{0.0f, 0.0f, 1.0f};
  move.m_fTargetSpeed = 6.0f;
  move.m_fAcceleration = 20.0f;
  move.m_fVerticalAcceleration = 20.0f;
  move.m_fVerticalTarget = -30.0f;
  for (CKHkZqHero* h : {&a, &b}) {
    h->m_speed = 0.0f;
    h->m_verticalSpeed = 5.0f;
    // A quarter turn is +z, which matches both the facing and the target, so no turn takes part in
    // the comparison.
    h->m_heading = game::kPi / 2.0f;
    h->W(0) = kW0Airborne;
  }
  CKVector3 sa{0, 0, 0}, sb{0, 0, 0};
  m_Clock.At(1.0f, 1.0f / 60.0f);
  // Both calls add to the same sum. At a vertical speed near 5, one frame covers about 0.08, so
  // the height check would miss if the second call overwrote the first.
  a.IntegrateMove(&m_Clock, move, &sa);
  a.IntegrateMove(&m_Clock, move, &sa);
  m_Clock.At(1.0f, 1.0f / 30.0f);
  b.IntegrateMove(&m_Clock, move, &sb);
  // The speeds ramp linearly: the same either way. The distances differ only by
  // the sub-steps' sizes (1/60 + 1/60 against 1/45 + 1/90): at most the
  // acceleration x the frame x the longest sub-step.
  EXPECT_NEAR(a.m_speed, b.m_speed, 1e-5f);
  // Both fall at a rate of 20 from 5 towards -30, which gives about 5 - 0.667 = 4.333 after 1/30
  // s.
  EXPECT_NEAR(a.m_verticalSpeed, b.m_verticalSpeed, 1e-5f);
  // This comes to about 0.0148.
  const float bound = 20.0f * (1.0f / 30.0f) * (1.0f / 45.0f);
  EXPECT_NEAR(sa.z, sb.z, bound);
  EXPECT_NEAR(sa.y, sb.y, bound);
  // A frame length that is not a number counts as 0 and ends.
  m_Clock.At(1.0f, std::nanf(""));
  CKVector3 sn{0, 0, 0};
  a.IntegrateMove(&m_Clock, move, &sn);
  EXPECT_TRUE(game::IsZero(sn));
}

TEST_F(HeroMoveTest, ClassifySpeedTable) {
  CKHkZqHero& hero = Hero(0);
  const struct {
    float speed;
    std::uint8_t want;
  } cases[] = {{0.0f, 0}, {0.5f, 1}, {2.0f, 1}, {5.9f, 1}, {6.0f, 2}, {50.0f, 2}};
  // 5.9 is still walking because run starts at its target speed of 6. 50 stays in run since the
  // later bands are disabled, and 0.5 is below the walk speed of 2 but counts as walking because
  // the hero moves.
  for (const auto& c : cases) EXPECT_EQ(hero.ClassifySpeed(c.speed), c.want) << c.speed;
  // With walk locked, the first moving band that counts is run, even for a speed of 0.5.
  hero.m_speedBands[1].m_u8Locked = 1;
  EXPECT_EQ(hero.ClassifySpeed(0.5f), 2) << "a moving hero is at least in the first band that counts";
}

// Plays one airtime from leaving the ground to landing. The clock times matter: the presses come
// 0.1 s and 0.5 s after the hero walks off, on either side of the 0.2 s grace.
TEST_F(HeroMoveTest, JumpRule) {
  CKHkZqHero& hero = Hero(0);
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::CanJump) - 1] = 1;
  hero.m_afTuningValues[static_cast<int>(TuningValue::FirstJumpGrace) - 1] = 0.2f;
  hero.m_jumps[0].m_fVerticalSpeed = 5.0f;
  hero.m_jumps[1].m_fVerticalSpeed = 4.0f;
  hero.m_jumps[0].m_u8Available = hero.m_jumps[1].m_u8Available = 1;
  // Walking off: the first record, no vertical speed.
  m_Clock.At(1.0f, 0.02f);
  // The flag tells a jump from a fall: with false the hero goes airborne and takes record 0, but
  // its speed of 5 is not applied.
  hero.TakeOff(&m_Clock, false);
  EXPECT_TRUE(hero.IsAirborne());
  EXPECT_EQ(hero.m_jumpIndex, 0);
  EXPECT_EQ(hero.m_verticalSpeed, 0.0f);
  // A press within the grace: that same record as a jump.
  m_Clock.At(1.1f, 0.02f);
  hero.TakeOff(&m_Clock, true);
  EXPECT_EQ(hero.m_jumpIndex, 0);
  EXPECT_EQ(hero.m_verticalSpeed, 5.0f);
  // A later press: the next record.
  m_Clock.At(1.5f, 0.02f);
  hero.TakeOff(&m_Clock, true);
  EXPECT_EQ(hero.m_jumpIndex, 1);
  EXPECT_EQ(hero.m_verticalSpeed, 4.0f);
  // None left: nothing until landing.
  hero.m_verticalSpeed = -1.0f;
  // The -1 set just before differs from both records' speeds, so an unchanged value shows that the
  // press did nothing.
  hero.TakeOff(&m_Clock, true);
  EXPECT_EQ(hero.m_verticalSpeed, -1.0f);
  hero.Land();
  EXPECT_FALSE(hero.IsAirborne());
  // 255 means that no jump record is in use, and it is also the answer when no further record is
  // found.
  EXPECT_EQ(hero.m_jumpIndex, 255);
  EXPECT_NE(hero.W(0) & kW0Landed, 0u);
  // A record made unavailable is skipped, and the search never passes the jump count.
  hero.m_jumps[0].m_u8Available = 0;
  // Starting from 255 searches from the first record. Record 0 is unavailable, so 1 is found. An
  // index beyond the records, such as 200, finds none.
  EXPECT_EQ(hero.NextJumpIndex(255), 1);
  EXPECT_EQ(hero.NextJumpIndex(1), 255);
  EXPECT_EQ(hero.NextJumpIndex(200), 255);
}

TEST_F(HeroMoveTest, SlopeClassesWithTenDegrees) {
  CKHkZqHero& hero = Hero(0);
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::SlopeClasses) - 1] = 1;
  hero.m_au8TuningBytes[static_cast<int>(TuningByte::SlopeClassAngle) - 1] = 10;
  // A 12-degree slope rising towards +x: its normal leans towards -x.
  const float a = 12.0f * game::kRadiansPerDegree;
  // 12 degrees is steeper than the class angle of 10, so the slope counts. Facing -x goes downhill
  // and gives column 1, +x goes uphill and gives column 2, and +z runs across the slope and gives
  // column 0.
  hero.m_groundNormal = CKVector3{-std::sin(a), std::cos(a), 0.0f};
  hero.m_speed = 2.0f;
  const struct {
    CKVector3 facing;
    std::uint32_t column;
  } cases[] = {{{-1, 0, 0}, 1}, {{1, 0, 0}, 2}, {{0, 0, 1}, 0}};
  for (const auto& c : cases) {
    hero.m_facing = c.facing;
    hero.ClassifySlope();
    EXPECT_EQ(hero.m_speedColumn, c.column) << c.facing.x << " " << c.facing.z;
  }
  // The same downhill facing gave column 1 at a speed of 2, so the speed alone makes the
  // difference.
  hero.m_speed = 0.0f;
  hero.m_facing = CKVector3{-1, 0, 0};
  hero.ClassifySlope();
  EXPECT_EQ(hero.m_speedColumn, 0u) << "a standing hero is on level ground";
}

}  // namespace

namespace {

// The node pose on a hero given a scene node of its own.
struct HeroPoseTest : HeroMoveTest {
  void SetUp() override {
    HeroMoveTest::SetUp();
    m_Node = std::make_unique<CSGMovable>();
    // The hero gets a plain pointer while the test keeps ownership. TearDown therefore clears the
    // pointer before it frees the node.
    Hero(0).m_pNode = m_Node.get();
  }
  void TearDown() override {
    Hero(0).m_pNode = nullptr;
    m_Node.reset();
    HeroMoveTest::TearDown();
  }
  void Byte(TuningByte b, std::uint8_t v) { Hero(0).m_au8TuningBytes[static_cast<int>(b) - 1] = v; }
  void Value(TuningValue v, float f) { Hero(0).m_afTuningValues[static_cast<int>(v) - 1] = f; }
  const CKMatrix& Pose() { return *m_Node->GetModellingMatrix(); }
  std::unique_ptr<CSGMovable> m_Node;
};

// The node starts 0.5 behind the hero and makes up 2.0 x 0.1 = 0.2 a frame, so it stands at 0.7,
// then 0.9. The third step needs just 0.1 and must stop at 1.0 without passing the hero.
TEST_F(HeroPoseTest, NodeLagDecaysAtTheCatchUpSpeed) {
  CKHkZqHero& hero = Hero(0);
  Value(TuningValue::NodeCatchUpSpeed, 2.0f);
  hero.m_position = CKVector3{1.0f, 0.0f, 0.0f};
  hero.m_nodeOffset = CKVector3{-0.5f, 0.0f, 0.0f};
  hero.W(1) |= kW1NodeLags;
  m_Clock.At(1.0f, 0.1f);
  hero.UpdateNodePose(&m_Clock);
  EXPECT_NEAR(Pose().pos.x, 0.7f, 1e-5f) << "0.2 of the 0.5 made up";
  hero.UpdateNodePose(&m_Clock);
  hero.UpdateNodePose(&m_Clock);
  EXPECT_NEAR(Pose().pos.x, 1.0f, 1e-5f);
  EXPECT_EQ(hero.W(1) & kW1NodeLags, 0u) << "caught up";
  // Held: the pose is the hot spot's, nothing here.
  hero.W(1) |= kW1Held;
  hero.m_position = CKVector3{5.0f, 0.0f, 0.0f};
  // The hero has moved to 5, so a node still at 1.0 shows that the update left it alone.
  hero.UpdateNodePose(&m_Clock);
  EXPECT_NEAR(Pose().pos.x, 1.0f, 1e-5f);
}

TEST_F(HeroPoseTest, LeanPerColumnBankSignAndHeading) {
  CKHkZqHero& hero = Hero(0);
  Byte(TuningByte::LeanAngle, 10);
  Byte(TuningByte::BankAngle, 20);
  Byte(TuningByte::Bank, 1);
  // Both rates are high enough for a single 0.1 s frame to reach the full angle, so each check
  // sees the final value and not a step of the ramp.
  hero.m_au16TuningWords[static_cast<int>(TuningWord::LeanRate) - 1] = 1000;
  hero.m_au16TuningWords[static_cast<int>(TuningWord::BankRate) - 1] = 1000;
  Value(TuningValue::FullBankSpeed, 2.0f);
  // The lean switches are read from the band of the current speed class, so it has to be the band
  // that is set up below.
  hero.m_speedClass = 1;
  hero.m_speedBands[1].m_au8LeanEnables[0] = hero.m_speedBands[1].m_au8LeanEnables[1] = 1;
  hero.m_speedBands[1].m_au8LeanEnables[2] = 0;
  hero.m_speed = 0.0f;
  m_Clock.At(1.0f, 0.1f);
  const struct {
    std::uint32_t column;
    float lean;
  } columns[] = {{1, 10.0f}, {0, -10.0f}, {2, 0.0f}};
  for (const auto& c : columns) {
    // Columns 1 and 0 lean by the same 10 degrees in opposite directions. Column 2 has its switch
    // off and stays upright, which is why the bank checks below use it.
    hero.m_speedColumn = c.column;
    hero.m_leanAngle = 0.0f;
    hero.UpdateNodePose(&m_Clock);
    EXPECT_NEAR(hero.m_leanAngle, c.lean, 1e-4f) << "column " << c.column;
  }
  // Bank: turning towards a wanted direction at a smaller angle (e < 0) banks positive.
  hero.m_speedColumn = 2;
  // This equals the full bank speed, so the bank reaches its whole 20 degrees.
  hero.m_speed = 2.0f;
  hero.m_heading = 0.0f;
  hero.m_wantedDirection = CKVector3{0.0f, 0.0f, 1.0f};  // a quarter turn ahead: e = -pi/2
  hero.m_bankAngle = 0.0f;
  hero.UpdateNodePose(&m_Clock);
  EXPECT_NEAR(hero.m_bankAngle, 20.0f, 1e-3f);
  hero.m_wantedDirection = CKVector3{0.0f, 0.0f, -1.0f};
  hero.m_bankAngle = 0.0f;
  hero.UpdateNodePose(&m_Clock);
  EXPECT_NEAR(hero.m_bankAngle, -20.0f, 1e-3f);
  // Standing still: no bank, and the angle ramps back.
  hero.m_speed = 0.0f;
  hero.UpdateNodePose(&m_Clock);
  EXPECT_EQ(hero.m_bankAngle, 0.0f);
  // Heading 0 faces +x: the model's +z axis turns onto +x.
  EXPECT_NEAR(Pose().at.x, 1.0f, 1e-4f);
  EXPECT_NEAR(Pose().at.z, 0.0f, 1e-4f);
}

}  // namespace

namespace {

TEST_F(HeroMoveTest, KeepInViewCutsALeadersMoveAtTheViewEdgeOnlyWithTwoLeaders) {
  CKSrvCamera camera;
  // The camera is a local, so the former service is put back at the end, before the camera goes
  // out of scope.
  CKService* former = g_pYellowPages->m_pSrvCamera;
  g_pYellowPages->m_pSrvCamera = &camera;
  camera.m_u32KeepInView = 1;
  camera.m_aFrustumNormals[1] = CKVector3{1.0f, 0.0f, 0.0f};  // the view's right side at x = 5
  // Normal times position plus distance is 0 on the plane: 1 x 5 - 5. The hero at 4.5 with a move
  // of 0.5 would end exactly on it.
  camera.m_afFrustumDistances[1] = -5.0f;
  CKHkZqHero& current = *static_cast<CKHkZqHero*>(m_pTeam->GetCurrentHero());
  // Which leader is current is left to the team, so the other one is picked by comparing
  // addresses.
  CKHkZqHero& other = &current == &Hero(0) ? Hero(1) : Hero(0);
  current.m_afTuningValues[static_cast<int>(TuningValue::DefaultHeight) - 1] = 1.6f;
  current.m_position = CKVector3{4.5f, 0.0f, 0.0f};
  other.m_position = CKVector3{0.0f, 0.0f, 0.0f};
  const struct {
    bool otherStandsStill;  // W5.2: the other leader does not count
    float wantX;
  } cases[] = {{false, 0.0f}, {true, 0.5f}};
  for (const auto& c : cases) {
    other.W(5) = c.otherStandsStill ? kW5StandingStill : 0u;
    // KeepInView changes the move in place, so each case has to start from a fresh one.
    current.m_ownMove = CKVector3{0.5f, 0.0f, 0.25f};
    current.m_extraMove = CKVector3{0.0f, 0.0f, 0.0f};
    current.KeepInView();
    EXPECT_NEAR(current.m_ownMove.x, c.wantX, 1e-6f) << c.otherStandsStill;
    EXPECT_NEAR(current.m_ownMove.z, 0.25f, 1e-6f) << "along the edge the move stays";
  }
  EXPECT_NE(m_pTeam->GetTeamFlags() & CKGrpHero::kKeptInView, 0u);
  g_pYellowPages->m_pSrvCamera = former;
}

}  // namespace
