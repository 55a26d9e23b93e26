// The hero ball on a flat ground: its record, its timers and size, its messages and parked
// operations, rolling off the level, a hero touching it, the pass's flight and the sub-steps; and
// the spawner's pool and cycle.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream_memory.h"
#include "core/runtime/memory.h"
#include "platform/os/log.h"
#include "fx/input_icon.h"
#include "fx/target_cursor.h"
#include "tests/support/fx_table.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/ball_spawner.h"
#include "game/mechanisms/hero_ball.h"
#include "game/mechanisms/meca_group.h"
#include "render/sg_node.h"
#include "gfx/core/frame.h"
#include "physics/collision/collision_object.h"
#include "physics/collision/volume_tests.h"
#include "game/common/game_utils.h"
#include "render/bounding_volume.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"
#include "tests/game/events/event_ball_record.h"
#include "tests/game/hero/hero_fixture.h"
#include "tests/support/collision_world.h"

namespace {

// Frames of 0.02 s. The frame counts in the tests come from this: 25 frames are 0.5 s and 50 are 1
// s, so a change here moves the expected timers and radii.
constexpr float kStep = 1.0f / 50.0f;

// The kick action's analog value as the test sets it.
struct KickManager : CKZqGameManager {
  // Only action 3 reports the kick, for whichever player is asked; other actions read 0, so no
  // other input reaches the ball.
  float GetActionValue(std::uint32_t action, std::uint8_t player) override {
    (void)player;
    return action == 3 ? m_fKick : 0.0f;
  }
  float m_fKick = 0.0f;
};

struct HeroBalls : herotest::HeroFixture {
  // The ball's check for a drawn hero is a static switch, turned off here because the tests render
  // nothing. It outlives the fixture, so TearDown must turn it on again.
  void SetUp() override {
    HeroFixture::SetUp();
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>();
    g_pYellowPages->m_pGameManager = &m_Game;
    CKHkHeroBall::s_bRequireDrawnHero = false;
  }
  // The game manager lets go of the team and the yellow pages let go of the manager before the
  // base fixture tears down. m_Game is a member of this fixture, so a pointer left in the yellow
  // pages would outlive it.
  void TearDown() override {
    CKHkHeroBall::s_bRequireDrawnHero = true;
    m_Game.m_apGroups[1] = nullptr;
    g_pYellowPages->m_pGameManager = nullptr;
    m_pGround.reset();
    HeroFixture::TearDown();
  }
  // Updates only the object given; anything else in the scene stands still. The time runs on from
  // one call to the next, so split runs add up like one long run.
  void Run(CKUpdatable& object, int frames, float step = kStep) {
    for (int f = 0; f < frames; ++f) {
      m_fTime += step;
      m_Clock.At(m_fTime, step);
      object.Update(&m_Clock);
    }
  }
  // A ball of radius 0.5 with its volume: gravity 10, restitution 0.5, stop speed 0.1.
  void Prepare(CKHkHeroBall& ball) {
    // Balls prepared here share the fixture's one volume. A test in which two balls must be told
    // apart by their volumes has to replace it afterwards.
    ball.m_pVolume = &m_Volume;
    ball.SetTuning(CKHkHeroBall::kItemGravity, 10.0f);
    ball.SetTuning(CKHkHeroBall::kItemRestitution, 0.5f);
    ball.SetTuning(CKHkHeroBall::kItemStopSpeed, 0.1f);
    // Half a frame, so the usual 0.02 s update is split into sub-steps.
    ball.m_afLate[CKHkHeroBall::kLargestStep] = 0.01f;
  }
  std::int32_t LoadLevel(CKObject& object, const kwn::Bytes& bytes) {
    // The memory block only borrows its data, so the bytes are kept in a member that stays alive
    // while the stream reads them.
    m_Bytes = bytes;
    CKMemoryBlock block;
    block.Borrow(m_Bytes.data(), static_cast<std::int32_t>(m_Bytes.size()));
    CKMemoryStream in;
    in.SetAccessMode(kAccessRead);
    EXPECT_TRUE(in.Open(&block, 0, 0));
    // The hooks must be in place before Load, since the record names its volume through m_Refs.
    in.SetReferenceHooks(&m_Refs, nullptr);
    const std::int32_t result = object.Load(&in, kModeLevel);
    in.Close();
    return result;
  }

  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  KickManager m_Game;
  CKBoundingSphere m_Volume;
  herotest::TestClock m_Clock;
  kwn::Bytes m_Bytes;
  float m_fTime = 0.0f;
};

// Loads two records that differ only in item 31, then one without volume and node, and one cut
// short; the last two must answer 0.
TEST_F(HeroBalls, TheRecordDropsItem31ForItem38AndNeedsItsVolumeOrNode) {
  CKBoundingSphere sphere;
  const KwnObjectRef volume = m_Refs.Name(&sphere);
  CKHkHeroBall first, second, bare;
  for (const float item31 : {0.0f, 123.0f}) {
    kwn::KwnBytes b;
    balltest::BallValues v;
    v.m_Volume = volume;
    // 0 and 123 are both overwritten by the steering value 7.5 on loading, which is why the two
    // tuning tables can be compared whole below.
    v.m_fItem31 = item31;
    v.m_fSteering = 7.5f;
    balltest::WriteHeroBallRecord(b, v);
    const kwn::Bytes bytes = b.Take();
    CKHkHeroBall& ball = item31 == 0.0f ? first : second;
    ASSERT_EQ(LoadLevel(ball, bytes), 1);
    EXPECT_EQ(ball.m_pVolume, &sphere);
    EXPECT_EQ(ball.Tuning(CKHkHeroBall::kItemSteering), 7.5f);
    EXPECT_EQ(ball.Tuning(CKHkHeroBall::kItemReplaced), 7.5f) << "item 31 is item 38's";
  }
  // Compares the tables byte for byte, so a trace of item 31 in any other item would show as well.
  EXPECT_EQ(0, std::memcmp(first.m_afTuning, second.m_afTuning, sizeof first.m_afTuning));

  kwn::KwnBytes b;
  balltest::WriteHeroBallRecord(b);
  const kwn::Bytes whole = b.Take();
  EXPECT_EQ(LoadLevel(bare, whole), 0) << "neither its volume nor its node";
  kwn::KwnBytes c;
  balltest::BallValues v;
  v.m_Volume = volume;
  balltest::WriteHeroBallRecord(c, v);
  kwn::Bytes cut = c.Take();
  // The record is valid up to the cut and names its volume, so only the missing six bytes can make
  // the load fail.
  cut.resize(cut.size() - 6);
  CKHkHeroBall shortBall;
  EXPECT_EQ(LoadLevel(shortBall, cut), 0) << "cut short";
}

// Growing, living and dying, each phase with the edge values that skip it.
TEST_F(HeroBalls, TheTimersGrowLiveAndDieOrSkipAPhaseAtItsEdgeValue) {
  // The last two fields are what Respawn must leave behind: the life timer's first value and
  // whether the ball is growing.
  struct Case {
    const char* name;
    float start, full, grow, life, dying;
    bool firstTouch;
    float timerAtSpawn;
    bool growing;
  };
  const Case cases[] = {
      {"no growing phase", 0.5f, 0.5f, 1.0f, 2.0f, 0.0f, false, 2.0f, false},
      {"no growing, life from the first touch", 0.5f, 0.5f, 1.0f, 2.0f, 0.0f, true, 0.0f, false},
      {"grow time 0 skips growing", 0.2f, 0.5f, 0.0f, 2.0f, 0.0f, false, 2.0f, false},
      {"growing", 0.2f, 0.5f, 1.0f, 2.0f, 0.0f, false, 1.0f, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CKHkHeroBall ball;
    Prepare(ball);
    ball.m_fStartRadius = c.start;
    // The end radius equals the full one, so the running life cannot shrink the ball and the last
    // check sees the result of growing alone.
    ball.m_fFullRadius = ball.m_fEndRadius = c.full;
    ball.m_fGrowTime = c.grow;
    ball.m_fLifeTime = c.life;
    if (c.firstTouch) ball.m_u32Flags |= CKHkHeroBall::kFlagFirstTouch;
    const CKVector3 at{0.0f, 3.0f, 0.0f};
    ball.Respawn(&at);
    // One timer serves both phases. It starts at the grow time 1.0 when the ball grows, at the
    // life time 2.0 when growing is skipped, and at 0 when life waits for the first touch.
    EXPECT_EQ(ball.m_fLifeTimer, c.timerAtSpawn);
    EXPECT_EQ((ball.m_u32Flags & CKHkHeroBall::kFlagGrowing) != 0, c.growing);
    Run(ball, 25);
    // Equal radii or a grow time of 0 could turn a growth ratio into a division by zero, so the
    // radius must still be a number here.
    EXPECT_FALSE(std::isnan(ball.m_fRadius));
    // 25 frames are half of the 1 s grow time: 0.2 + 0.5 * (0.5 - 0.2) = 0.35.
    if (c.growing) EXPECT_NEAR(ball.m_fRadius, 0.35f, 0.01f) << "half grown";
    // Now 1.5 s have passed: growing ended at 1 s, and the radius must rest at the full 0.5 in all
    // four cases.
    Run(ball, 50);
    EXPECT_NEAR(ball.m_fRadius, 0.5f, 1e-4f);
  }
}

TEST_F(HeroBalls, LifeTimeZeroKeepsTheFullRadiusAndNeverEnds) {
  CKHkHeroBall ball;
  Prepare(ball);
  ball.m_fStartRadius = ball.m_fFullRadius = 0.5f;
  ball.m_fEndRadius = 0.1f;
  const CKVector3 at{0.0f, 0.5f, 0.0f};
  ball.Respawn(&at);
  // Runs 4 s. The end radius of 0.1 differs from the full one, so a life that ran in spite of its
  // zero time would show in the radius.
  Run(ball, 200);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay);
  EXPECT_EQ(ball.m_fRadius, 0.5f);
}

TEST_F(HeroBalls, TheLifeEndsInADyingFlightOrASilentBurstThatFiresTheBurstListOnce) {
  for (const float dying : {0.0f, 0.5f}) {
    SCOPED_TRACE(dying);
    CKHkHeroBall ball;
    Prepare(ball);
    ball.m_fStartRadius = ball.m_fFullRadius = 0.5f;
    ball.m_fEndRadius = 0.25f;
    ball.m_fLifeTime = 1.0f;
    ball.m_afLate[CKHkHeroBall::kDyingTime] = dying;
    const CKVector3 at{0.0f, 0.5f, 0.0f};
    ball.Respawn(&at);
    // Half of the 1 s life: the radius is midway between the full 0.5 and the end 0.25, which is
    // 0.375.
    Run(ball, 25);
    EXPECT_NEAR(ball.m_fRadius, 0.375f, 0.01f) << "shrinking over its life";
    // 51 frames make 1.02 s, one frame past the life's end, so rounding in the summed steps cannot
    // decide the result.
    Run(ball, 26);
    EXPECT_EQ(ball.m_aLists[CKHkHeroBall::kListBurst].GetFireCount(), 1u);
    // With a dying time of 0 the ball leaves play at once; with 0.5 it stays in play, although the
    // burst list has already fired.
    EXPECT_EQ((ball.m_u32Flags & CKHkHeroBall::kFlagInPlay) != 0, dying > 0.0f);
    if (dying > 0.0f) {
      EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagDying);
      // 0.52 s, just past the dying time of 0.5 s. The fire count stays at 1, so listeners hear of
      // one ball once.
      Run(ball, 26);
      EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay);
      EXPECT_EQ(ball.m_aLists[CKHkHeroBall::kListBurst].GetFireCount(), 1u) << "the end of the dying is silent";
    }
  }
}

TEST_F(HeroBalls, RespawnMessageParkedOperationsAndTheWallContact) {
  CKHkHeroBall ball;
  Prepare(ball);
  ball.m_vSpawnPoint = CKVector3{1.0f, 0.0f, 1.0f};
  // The message answers 0 whether or not it acts, as the second call below shows; the answer only
  // tells that the message was known.
  EXPECT_EQ(ball.HandleMessage(CKHkHeroBall::kMsgRespawn, nullptr), 0);
  ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay) << "respawned when out of play";
  EXPECT_NEAR(ball.m_vPosition.y, 0.5f, 1e-6f) << "the spawn point lifted by the radius";
  const CKVector3 moved{4.0f, 0.5f, 4.0f};
  // Moved well away from the spawn point so that an unwanted respawn would change x from 4.
  ball.m_vPosition = moved;
  EXPECT_EQ(ball.HandleMessage(CKHkHeroBall::kMsgRespawn, nullptr), 0);
  EXPECT_EQ(ball.m_vPosition.x, 4.0f) << "a ball in play is left alone";
  EXPECT_EQ(ball.HandleMessage(0x123, nullptr), 1);

  ball.SetParkedPosition(9.0f, 9.0f, 9.0f);
  EXPECT_EQ(ball.m_vPosition.x, 4.0f) << "not parked: nothing";
  ball.SetParked(true);
  ball.SetParkedPosition(9.0f, 9.0f, 9.0f);
  EXPECT_EQ(ball.m_vPosition.x, 9.0f);
  // In these 0.2 s gravity 10 would visibly pull down a free ball at height 9.
  Run(ball, 10);
  EXPECT_EQ(ball.m_vPosition.y, 9.0f) << "a parked ball does not move";
  ball.SetParked(false);

  // The flag is set by hand because the level has no wall. The next unparked update must clear it,
  // so a contact is readable for one frame only.
  ball.m_u32Flags |= CKHkHeroBall::kFlagWallContact;
  CKVector3 point{}, normal{};
  EXPECT_TRUE(ball.GetWallContact(&point, &normal));
  Run(ball, 1);
  EXPECT_FALSE(ball.GetWallContact(&point, &normal)) << "cleared every unparked frame";
}

TEST_F(HeroBalls, ABallOffTheLevelBurstsAfterAQuarterSecondSilentlyWhenItsOwnerSwitched) {
  for (const bool switched : {false, true}) {
    SCOPED_TRACE(switched);
    CKHkHeroBall ball;
    Prepare(ball);
    // x = 300 lies off the flat ground, so the ball counts as off the level from its first frame.
    const CKVector3 past{300.0f, 3.0f, 0.0f};
    ball.Respawn(&past);
    // 12 frames are 0.24 s and the two further ones make 0.28 s, which puts the limit of 0.25 s
    // between the two checks.
    Run(ball, 12);
    EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay);
    // Called while the quarter second still runs: it does not stop the burst, it only keeps the
    // burst list from firing.
    if (switched) ball.OnOwnerDeactivated(0);
    Run(ball, 2);
    EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagInPlay);
    EXPECT_EQ(ball.m_aLists[CKHkHeroBall::kListBurst].GetFireCount(), switched ? 0u : 1u);
  }
}

// Drops a ball with a sideways push and follows it through its bounces to rest, checking the
// launch event, the bounce sound and the final standstill.
TEST_F(HeroBalls, ARollingBallBouncesLandsAndStops) {
  CKHkHeroBall ball;
  Prepare(ball);
  // The bounce sound: its volume is a tenth of the approach speed.
  CKSound bounce;
  CKSoundDictionaryID dictionary;
  dictionary.m_ppSounds = static_cast<CKSound**>(AllocZeroedMemory(2, sizeof(CKSound*)));
  // Entry 0 stays null from the zeroed memory; the one sound is at index 1.
  dictionary.m_ppSounds[1] = &bounce;
  dictionary.m_u32Count = 2;
  ball.m_pSounds = &dictionary;
  // Starts silent so that the volume read at the end comes from a bounce.
  bounce.m_fVolume = 0.0f;
  ball.SetTuning(CKHkHeroBall::kItemGroundDrag, 1.0f);
  // The centre falls from 3 to 0.5, the radius above the ground. sqrt(2 * 10 * 2.5) = 7.07 is the
  // first landing speed, on which the sound check below rests.
  const CKVector3 at{0.0f, 3.0f, 0.0f};
  ball.Respawn(&at);
  ball.Push(CKVector3{1.0f, 0.0f, 0.0f}, 4.0f);
  // The push shows as a launch only after an update, which sets the flag and fires the launched
  // list once.
  Run(ball, 1);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
  EXPECT_EQ(ball.m_aLists[CKHkHeroBall::kListLaunched].GetFireCount(), 1u);
  float highest = 0.0f;
  bool landed = false, rose = false;
  for (int f = 0; f < 400; ++f) {
    Run(ball, 1);
    // The centre may never come closer to the ground than the radius; the small margin allows for
    // rounding.
    ASSERT_GE(ball.m_vPosition.y, ball.m_fRadius - 1e-4f) << "never through the ground";
    if (ball.m_u32Flags & CKHkHeroBall::kFlagOnGround) landed = true;
    // An upward direction counts only after the first ground contact, so it proves a bounce.
    if (landed && ball.m_vDirection.y > 0.0f) rose = true;
    highest = std::max(highest, ball.m_vPosition.y);
  }
  EXPECT_TRUE(rose) << "it bounced";
  // Landings at ~7.07 and, with restitution 0.5, ~3.54; the next (~1.77) is below 2 and silent.
  EXPECT_NEAR(bounce.m_fVolume, 0.354f, 0.03f);
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched) << "cleared on the ground";
  const float x = ball.m_vPosition.x;
  EXPECT_GT(x, 1.0f);
  // Compared exactly afterwards: below the stop speed the motion is cut to zero, it does not just
  // creep on ever more slowly.
  Run(ball, 20);
  EXPECT_EQ(ball.m_vPosition.x, x) << "the horizontal motion stopped below the stop speed";
}

// A largest step of zero or less cannot divide a frame. Both values must still use the frame up,
// in one step, and must not loop without progress.
TEST_F(HeroBalls, ALargestStepOfZeroRunsTheFrameAsOneStep) {
  CKHkHeroBall one, many;
  Prepare(one);
  Prepare(many);
  one.m_afLate[CKHkHeroBall::kLargestStep] = 0.0f;
  many.m_afLate[CKHkHeroBall::kLargestStep] = -1.0f;
  const CKVector3 at{0.0f, 20.0f, 0.0f};
  one.Respawn(&at);
  many.Respawn(&at);
  Run(one, 5);
  Run(many, 5);
  EXPECT_LT(one.m_vPosition.y, 20.0f) << "it fell: the frame was used up";
  // Exact equality shows that 0 and -1 take the same way through the frame.
  EXPECT_EQ(one.m_vPosition.y, many.m_vPosition.y);
}

// The flight time normally lies between the nearest and farthest settings by distance. This walks
// through the cases where that gives nothing usable, then flies one pass to check the arc.
TEST_F(HeroBalls, ThePassFlightFallsBackOnTheNearestTimeAndRefusesAnAimAtTheBall) {
  CKHkHeroBall ball;
  Prepare(ball);
  // Nearest and farthest distance are equal, so there is no span to place the target in and a
  // ratio would divide by zero.
  ball.SetTuning(CKHkHeroBall::kItemNearestTarget, 5.0f);
  ball.SetTuning(CKHkHeroBall::kItemFarthestTarget, 5.0f);
  ball.SetTuning(CKHkHeroBall::kItemFlightNear, 1.0f);
  ball.SetTuning(CKHkHeroBall::kItemFlightFarObject, 3.0f);
  const CKVector3 at{0.0f, 0.5f, 0.0f};
  ball.Respawn(&at);
  CKVector3 v{};
  // Ten units in the nearest time of 1 s give 10 across. The aim is at the ball's own height, so
  // the upward part is half of gravity times the time: 10 * 1 / 2 = 5.
  ASSERT_TRUE(ball.PassVelocity(CKVector3{10.0f, 0.5f, 0.0f}, false, &v));
  EXPECT_NEAR(v.x, 10.0f, 1e-5f) << "equal distances: the nearest time";
  EXPECT_NEAR(v.y, 5.0f, 1e-5f);
  EXPECT_FALSE(ball.PassVelocity(at, false, &v)) << "an aim point at the ball";
  // The target at 15 is now exactly at the farthest distance, so the time would be the far setting
  // of -4, which is not usable.
  ball.SetTuning(CKHkHeroBall::kItemFarthestTarget, 15.0f);
  ball.SetTuning(CKHkHeroBall::kItemFlightFarObject, -4.0f);
  ASSERT_TRUE(ball.PassVelocity(CKVector3{15.0f, 0.5f, 0.0f}, false, &v));
  EXPECT_NEAR(v.x, 15.0f, 1e-5f) << "a negative time falls back on the nearest";
  // The far time is still -4 and the fallback is now 0, so no positive time is left and the call
  // must answer false.
  ball.SetTuning(CKHkHeroBall::kItemFlightNear, 0.0f);
  EXPECT_FALSE(ball.PassVelocity(CKVector3{15.0f, 0.5f, 0.0f}, false, &v)) << "no positive time: no pass";
  // Landing: the arc meets the aim point after the flight time.
  ball.SetTuning(CKHkHeroBall::kItemFlightNear, 1.0f);
  ball.SetTuning(CKHkHeroBall::kItemFlightFarObject, 1.0f);
  ASSERT_TRUE(ball.PassVelocity(CKVector3{6.0f, 0.5f, 0.0f}, false, &v));
  // v already holds direction and speed together, so the push takes the factor 1.
  ball.Push(v, 1.0f);
  // PassVelocity only computes. The flag that makes the ball fly the ballistic arc has to be set
  // here by hand.
  ball.m_u32Flags |= CKHkHeroBall::kFlagBallistic;
  // 50 frames are the flight time of 1 s, after which the ball must be over the aim point at x =
  // 6.
  Run(ball, 50);
  EXPECT_NEAR(ball.m_vPosition.x, 6.0f, 0.2f);
}

// Contact and control depend on distance and angle alone; the push depends on the hero's motion. A
// hero at rest therefore gets the ball under control without moving it.
TEST_F(HeroBalls, AStandingHeroTouchesTheBallWithoutPushingIt) {
  MakeTeam(0, 1, {true});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  CKHkHeroBall ball;
  Prepare(ball);
  ball.SetTuning(CKHkHeroBall::kItemContactMargin, 0.3f);
  ball.SetTuning(CKHkHeroBall::kItemContactAngle, 90.0f);
  ball.SetTuning(CKHkHeroBall::kItemControlDistance, 3.0f);
  ball.SetTuning(CKHkHeroBall::kItemPushFactor, 1.0f);
  ball.SetTuning(CKHkHeroBall::kItemSteering, 100.0f);
  const CKHkHero* hero = m_Heroes[0];
  const float gap = 0.5f * hero->GetRadius() + 0.5f - 0.2f;  // within reach with the ball's height
  const CKVector3 at{10.0f, 0.5f, 0.0f};
  ball.Respawn(&at);
  // The hero stands short of the ball by the gap and faces +x, straight at it, so the contact
  // angle cannot refuse the touch.
  m_Heroes[0]->PlaceAt(CKVector3{10.0f - gap, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
  Run(ball, 5);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagTouched);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagControlled);
  EXPECT_EQ(ball.m_pHeroInContact, hero);
  EXPECT_NEAR(ball.m_fSpeed, 0.0f, 1e-4f) << "a standing hero does not push";
  // Out of reach nothing touches, and the hero's actions are free again.
  m_Heroes[0]->PlaceAt(CKVector3{10.0f - gap - 2.0f, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
  Run(ball, 1);
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagTouched);
  // The pushing hero is forgotten in the same frame in which the touch ends.
  EXPECT_EQ(ball.m_pPushingHero, nullptr);
}

// A standing hero does not push, but a ball on a slope steeper than the release angle rolls away
// downhill; below the release angle the hero's (zero) push holds it.
TEST_F(HeroBalls, OnASlopePastTheReleaseAngleTheBallRollsAwayFromAStandingHero) {
  // The old ground is destroyed first. A bare assignment would construct the new one while the old
  // still existed.
  m_pGround.reset();
  m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 64.0f, -0.5f);  // downhill towards +x
  MakeTeam(0, 1, {true});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  struct Case {
    float release;
    bool rolls;
  };
  for (const Case c : {Case{20.0f, true}, Case{40.0f, false}}) {  // the slope is 26.6 degrees
    SCOPED_TRACE(c.release);
    CKHkHeroBall ball;
    Prepare(ball);
    ball.SetTuning(CKHkHeroBall::kItemContactMargin, 0.3f);
    ball.SetTuning(CKHkHeroBall::kItemContactAngle, 90.0f);
    ball.SetTuning(CKHkHeroBall::kItemControlDistance, 3.0f);
    ball.SetTuning(CKHkHeroBall::kItemPushFactor, 1.0f);
    ball.SetTuning(CKHkHeroBall::kItemSteering, 100.0f);
    ball.SetTuning(CKHkHeroBall::kItemSlopeReference, 60.0f);
    ball.SetTuning(CKHkHeroBall::kItemSlopeRelease, c.release);
    const float gap = 0.5f * m_Heroes[0]->GetRadius() + 0.5f - 0.2f;
    // The ground falls by half a unit for each unit of x, so at x = 10 its surface is at -5; the
    // radius of 0.5 lifts the centre above it. The hero's height below follows the same rule.
    const CKVector3 at{10.0f, -5.0f + 0.5f, 0.0f};
    ball.Respawn(&at);
    m_Heroes[0]->PlaceAt(CKVector3{10.0f - gap, -0.5f * (10.0f - gap), 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
    // Two frames let the ball find the ground, since the slope acts on it only in contact.
    Run(ball, 2);
    ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagOnGround);
    Run(ball, 4);
    if (c.rolls) {
      EXPECT_GT(ball.m_vVelocity.x, 0.3f) << "rolls downhill";
    } else {
      ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagTouched);
      // Not exactly zero, because gravity still works on the ball in each step before the hold
      // takes effect.
      EXPECT_LT(std::fabs(ball.m_vVelocity.x), 0.1f) << "held by the standing hero";
    }
  }
}

// A moving ground carries the ball horizontally from its second step on; its vertical motion
// and a jump past 10 units are not followed, and any other ground forgets it.
TEST_F(HeroBalls, TheMovingGroundPullsTheBallHorizontally) {
  // Calls FollowDynamicGround directly, without Update, so the result is the ground's pull alone.
  CKHkHeroBall ball;
  CDynamicGround moving;
  CGround still;
  CSGBranch node;
  moving.m_pNode = &node;
  const auto moveTo = [&](float x, float y, float z) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    m.pos = GfxV3d{x, y, z};
    node.SetMatrix(&m);
    // Called for its effect, not its result: it brings the node's world matrix up to date after
    // the local one was set.
    GfxFrameGetWorldMatrix(node.GetFrame());
  };
  moveTo(0.0f, 0.0f, 0.0f);
  ball.m_pContactGround = &moving;
  // The node is still at the origin without rotation, so the same point is right both in the
  // ground's space and in the world.
  ball.m_vCachedLocal = ball.m_vCachedWorld = CKVector3{1.0f, 0.0f, 1.0f};
  EXPECT_TRUE(game::IsZero(ball.FollowDynamicGround(kStep))) << "a new ground is only cached";
  moveTo(2.0f, 3.0f, 0.5f);
  // The ground went from (0, 0, 0) to (2, 3, 0.5). The pull is that displacement with its height
  // removed, and it is not divided by the step.
  const CKVector3 pull = ball.FollowDynamicGround(kStep);
  EXPECT_FLOAT_EQ(pull.x, 2.0f);
  EXPECT_FLOAT_EQ(pull.y, 0.0f);
  EXPECT_FLOAT_EQ(pull.z, 0.5f);
  // From x = 2 to x = 22 is past the limit of 10, so the move counts as a jump and the ball is
  // left behind.
  moveTo(22.0f, 3.0f, 0.5f);
  EXPECT_TRUE(game::IsZero(ball.FollowDynamicGround(kStep))) << "a jump of 20 units";
  ball.m_pContactGround = &still;
  EXPECT_TRUE(game::IsZero(ball.FollowDynamicGround(kStep)));
  // With the cache cleared, a later return to the moving ground starts over as a new ground and
  // cannot pull across the gap.
  EXPECT_EQ(ball.m_pCachedGround, nullptr);
}

// With bit 6 a ball rolling along +x turns its node forwards about z by speed / radius; without
// it the node keeps its axes.
TEST_F(HeroBalls, ARollingBallTurnsItsNodeWithBit6) {
  for (const bool turns : {true, false}) {
    SCOPED_TRACE(turns);
    CKHkHeroBall ball;
    CSGBranch node;
    Prepare(ball);
    ball.m_pNode = &node;
    if (turns) ball.m_u32Flags |= CKHkHeroBall::kFlagNodeTurns;
    const CKVector3 at{10.0f, 0.5f, 0.0f};
    ball.Respawn(&at);
    // The ball starts at its rest height and gets two frames to register the ground before its
    // motion is set.
    Run(ball, 2);
    ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagOnGround);
    ball.SetDirection(1.0f, 0.0f, 0.0f);
    ball.SetSpeed(2.0f);
    // Copied by value, because the pointer leads to the node's live matrix, which the next update
    // changes.
    const CKMatrix before = *node.GetModellingMatrix();
    Run(ball, 1);
    const CKMatrix* m = node.GetModellingMatrix();
    // The angle of the up axis in the x-y plane, measured from +y towards +x. It grows when the
    // top of the ball moves forwards.
    const float turned = std::atan2(m->up.x, m->up.y) - std::atan2(before.up.x, before.up.y);
    // Speed 2 over radius 0.5 is 4 rad/s, which in one frame of 0.02 s gives 0.08 rad.
    EXPECT_NEAR(turned, turns ? 2.0f / 0.5f * kStep : 0.0f, 2e-3f) << "the top rolls forwards";
    EXPECT_NEAR(m->pos.x, ball.m_vPosition.x, 1e-5f);
  }
}

// The charged kick: at full charge while held, or with bit 5 only at the release, with the charge
// reached so far.
TEST_F(HeroBalls, TheChargedKickLeavesAtFullChargeOrOnReleaseWithBit5) {
  MakeTeam(0, 1, {true});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  for (const bool onRelease : {false, true}) {
    SCOPED_TRACE(onRelease);
    CKHkHeroBall ball;
    Prepare(ball);
    ball.SetTuning(CKHkHeroBall::kItemContactMargin, 0.3f);
    ball.SetTuning(CKHkHeroBall::kItemContactAngle, 90.0f);
    ball.SetTuning(CKHkHeroBall::kItemControlDistance, 3.0f);
    // The charge picks a speed between 2 and 6, so a measured 6 proves a full charge.
    ball.SetTuning(CKHkHeroBall::kItemKickSpeedLow, 2.0f);
    ball.SetTuning(CKHkHeroBall::kItemKickSpeedHigh, 6.0f);
    ball.SetTuning(CKHkHeroBall::kItemFullCharge, 0.1f);
    if (onRelease) ball.m_u32Flags |= CKHkHeroBall::kFlagKickOnRelease;
    const float gap = 0.5f * m_Heroes[0]->GetRadius() + 0.5f - 0.2f;
    const CKVector3 at{10.0f, 0.5f, 0.0f};
    ball.Respawn(&at);
    m_Heroes[0]->PlaceAt(CKVector3{10.0f - gap, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
    m_Game.m_fKick = 1.0f;
    Run(ball, 3);  // 0.06 s of charge
    ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagControlled);
    EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
    if (onRelease) {
      // Five frames make 0.1 s, the full charge. With bit 5 the ball must still wait as long as
      // the kick is held.
      Run(ball, 2);
      EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched) << "held past the full charge: waits";
      m_Game.m_fKick = 0.0f;
      Run(ball, 1);
      ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
      EXPECT_NEAR(ball.m_fSpeed, 6.0f, 1e-4f) << "the full charge was reached";
    } else {
      Run(ball, 3);  // past 0.1 s, whatever the sum's rounding
      ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched) << "leaves at the full charge while held";
      EXPECT_NEAR(ball.m_fSpeed, 6.0f, 1e-4f);
      EXPECT_GT(ball.m_vDirection.x, 0.99f) << "along the hero's facing";
      // Both branches leave the kick released, so the next ball does not start with a charge
      // already running.
      m_Game.m_fKick = 0.0f;
    }
  }
}

// Two balls meeting head-on: each loses its approach and hands it to the other, which takes it up
// when it resolves its own contact; a hazard bursts a ball with bit 8; a volume that is not solid
// is passed over and the pending impulse is dropped.
TEST_F(HeroBalls, HeadOnBallsExchangeTheirApproachSpeeds) {
  CKHkHeroBall a, b;
  CKBoundingSphere va, vb;
  for (CKHkHeroBall* ball : {&a, &b}) Prepare(*ball);
  // Each ball needs a volume of its own here, in place of the shared one from Prepare.
  a.m_pVolume = &va;
  b.m_pVolume = &vb;
  // The resolving ball reaches the other one through the volume's owner; without it the impulse
  // could not be handed over.
  va.m_pOwner = &a;
  vb.m_pOwner = &b;
  va.m_u16VolumeWord = vb.m_u16VolumeWord = CKHkHeroBall::kVolumeSolid;
  // The centres are 0.9 apart with radii of 0.5 each, so the balls overlap by the 0.1 given as
  // contact depth.
  const CKVector3 atA{10.0f, 0.5f, 0.0f}, atB{10.9f, 0.5f, 0.0f};
  a.Respawn(&atA);
  b.Respawn(&atB);
  a.SetDirection(1.0f, 0.0f, 0.0f);
  a.SetSpeed(3.0f);
  b.SetDirection(-1.0f, 0.0f, 0.0f);
  b.SetSpeed(5.0f);
  CKVolumeContact contact;
  contact.m_u32Flags = kContactDepth | kContactNormal;
  contact.m_fDepth = 0.1f;
  // a sees b on its +x side: the normal from b to a is -x.
  ASSERT_TRUE(a.ResolveContactWith(&vb, CKVector3{-1.0f, 0.0f, 0.0f}, contact));
  EXPECT_NEAR(a.m_fSpeed, 0.0f, 1e-5f) << "its approach removed";
  EXPECT_NEAR(a.m_vPosition.x, 10.0f - 0.025f, 1e-5f) << "a quarter of the depth apart";
  // The approach speed of a waits in b as an impulse; the motion of b does not change until b
  // resolves its own side.
  EXPECT_NEAR(b.m_vImpulse.x, 3.0f, 1e-5f);
  EXPECT_NEAR(a.m_fContactCooldown, 0.3f, 1e-6f) << "an untouched ball waits before a hero takes it";
  // Seen from b the normal points the other way. b first loses its own approach of 5, then takes
  // up the waiting 3 along +x.
  ASSERT_TRUE(b.ResolveContactWith(&va, CKVector3{1.0f, 0.0f, 0.0f}, contact));
  EXPECT_NEAR(b.m_fSpeed, 3.0f, 1e-5f) << "b leaves with a's approach speed";
  EXPECT_GT(b.m_vDirection.x, 0.99f);
  EXPECT_NEAR(a.m_vImpulse.x, -5.0f, 1e-5f);
  // A second pass for a, needed because the impulse of -5 from b arrived only after a had resolved
  // its first contact.
  EXPECT_TRUE(a.ResolveContactWith(&vb, CKVector3{-1.0f, 0.0f, 0.0f}, contact));
  EXPECT_NEAR(a.m_fSpeed, 5.0f, 1e-5f) << "a leaves with b's approach speed";
  EXPECT_LT(a.m_vDirection.x, -0.99f);

  // Without a report nothing is resolved and a pending impulse is dropped.
  a.m_vImpulse = CKVector3{1.0f, 0.0f, 0.0f};
  EXPECT_FALSE(a.ResolveVolumeContacts(kStep));
  EXPECT_EQ(a.m_vImpulse.x, 0.0f);

  // A hazard bursts a ball with bit 8 only.
  CKBoundingSphere spikes;
  // The solid bit is needed beside the hazard bit, since a volume that is not solid is passed
  // over.
  spikes.m_u16VolumeWord = CKHkHeroBall::kVolumeSolid | CKHkHeroBall::kVolumeHazard;
  EXPECT_TRUE(b.ResolveContactWith(&spikes, CKVector3{-1.0f, 0.0f, 0.0f}, contact));
  EXPECT_TRUE(b.m_u32Flags & CKHkHeroBall::kFlagInPlay);
  b.m_u32Flags |= CKHkHeroBall::kFlagHazardBursts;
  // False tells the caller that the ball has left play, so resolving must not go on with it; the
  // same contact without bit 8 answered true.
  EXPECT_FALSE(b.ResolveContactWith(&spikes, CKVector3{-1.0f, 0.0f, 0.0f}, contact));
  EXPECT_FALSE(b.m_u32Flags & CKHkHeroBall::kFlagInPlay);
}

// An aim target: a mechanism with one aim point at its node.
class AimTarget : public CKHkMeca {
  K_CLASS(AimTarget, CKHkMeca, kFamilyHook, 4031)
 public:
  AimTarget() { m_pNode = &m_Node; }
  // Answers 0 to 0x403 and 0x404 so that the base class does not handle them; other messages go on
  // to it.
  std::int32_t HandleMessage(std::uint16_t id, void* payload) override {
    if (id == 0x403 || id == 0x404) return 0;
    return CKHkMeca::HandleMessage(id, payload);
  }
  // The height 0.5 is that of the ball's centre, so only distance and horizontal direction decide
  // whether the target is acceptable.
  void MoveTo(float x) {
    CKMatrix m;
    MatrixSetIdentity(&m);
    m.pos = GfxV3d{x, 0.5f, 0.0f};
    m_Node.SetMatrix(&m);
  }
  CSGBranch m_Node;
};

// A ball under hero 0's control, facing +x, with the target search on.
struct BallPlay : HeroBalls {
  // The target search reads its candidates from the mechanism group in the game manager's slot.
  // The check for drawn targets is a static switch, off here because nothing is rendered.
  void SetUp() override {
    HeroBalls::SetUp();
    CKHkHeroBall::s_bRequireDrawnTarget = false;
    m_Group.AfterLoad(kModeLevel);
    m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = &m_Group;
  }
  // Undoes SetUp in reverse, and before the base fixture removes the game manager from the yellow
  // pages.
  void TearDown() override {
    m_Game.m_apGroups[CKGrpMeca::kGameManagerSlot] = nullptr;
    CKHkHeroBall::s_bRequireDrawnTarget = true;
    HeroBalls::TearDown();
  }
  void Control(CKHkHeroBall& ball, std::uint8_t heroes) {
    // The team is made once per test. A test that loops over several balls calls this again and
    // keeps the first team, so the number of heroes counts only in the first call.
    if (m_pTeam == nullptr) {
      MakeTeam(0, heroes, {true, false});
      StartAll();
      m_Game.m_apGroups[1] = m_pTeam;
    }
    Prepare(ball);
    ball.SetTuning(CKHkHeroBall::kItemContactMargin, 0.3f);
    ball.SetTuning(CKHkHeroBall::kItemContactAngle, 90.0f);
    ball.SetTuning(CKHkHeroBall::kItemControlDistance, 3.0f);
    ball.SetTuning(CKHkHeroBall::kItemHorizontalAngle, 60.0f);
    ball.SetTuning(CKHkHeroBall::kItemVerticalAngle, 45.0f);
    ball.SetTuning(CKHkHeroBall::kItemNearestTarget, 0.0f);
    // Distances from 0 to 16 are accepted, so a target 8 units away lies halfway between the near
    // and the far flight time.
    ball.SetTuning(CKHkHeroBall::kItemFarthestTarget, 16.0f);
    const float gap = 0.5f * m_Heroes[0]->GetRadius() + 0.5f - 0.2f;
    const CKVector3 at{10.0f, 0.5f, 0.0f};
    ball.Respawn(&at);
    m_Heroes[0]->PlaceAt(CKVector3{10.0f - gap, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
  }
  CKGrpZqMeca m_Group;
};

// Period -1 re-chooses every frame and takes the first acceptable candidate; period 10 takes
// the best score and keeps it for 10 frames while it stays acceptable.
TEST_F(BallPlay, TheRetargetPeriodChoosesTheFirstOrTheBestAndHoldsIt) {
  CKHkHeroBall ball;
  Control(ball, 1);
  AimTarget far, close;
  far.MoveTo(16.0f);
  close.MoveTo(13.0f);
  // The farther target is added first, on purpose: taking the first candidate and taking the best
  // one then give different answers.
  m_Group.AddActive(&far);
  m_Group.AddActive(&close);

  ball.m_i32RetargetPeriod = -1;
  Run(ball, 1);
  ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagControlled);
  EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagHasTarget);
  EXPECT_EQ(ball.m_pTarget, &far) << "the first acceptable candidate";
  EXPECT_NEAR(ball.m_vAim.x, 16.0f, 1e-5f);

  ball.m_i32RetargetPeriod = 10;
  Run(ball, 1);
  EXPECT_EQ(ball.m_pTarget, &close) << "the best score";
  // The two change places in the ranking: far is now 2 units from the ball and close is 5. Both
  // stay acceptable, so only the period can keep the old choice.
  far.MoveTo(12.0f);
  close.MoveTo(15.0f);
  // Together with the frame that chose the target these make the 10 frames of the period. The aim
  // still follows the held target to x = 15.
  Run(ball, 9);
  EXPECT_EQ(ball.m_pTarget, &close) << "held for the period while acceptable";
  EXPECT_NEAR(ball.m_vAim.x, 15.0f, 1e-5f);
  Run(ball, 1);
  EXPECT_EQ(ball.m_pTarget, &far) << "searched again after 10 frames";

  // Out of reach (past the farthest distance) or behind the hero, nothing is targeted.
  far.MoveTo(40.0f);
  // far is now 30 units away, past the limit of 16, and close is behind the hero, who faces +x
  // from near x = 10.
  close.MoveTo(5.0f);
  ball.m_i32RetargetPeriod = -1;
  Run(ball, 1);
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagHasTarget);
  EXPECT_EQ(ball.m_pTarget, nullptr);
}

// A hand-over pass flies to the lead distance short of the receiver, who is held by the ball;
// with the time scale 0.5 the ball flies at half speed and still arrives after the computed game
// time.
TEST_F(BallPlay, AHandOverPassLandsShortAndArrivesAtTheComputedTime) {
  for (const float scale : {1.0f, 0.5f}) {
    SCOPED_TRACE(scale);
    CKHkHeroBall ball;
    Control(ball, 2);
    ball.SetTuning(CKHkHeroBall::kItemLeadFactor, -1.0f);
    // The aim at x = 20 less this distance gives the landing point x = 18.
    ball.SetTuning(CKHkHeroBall::kItemLeadDistance, 2.0f);
    ball.SetTuning(CKHkHeroBall::kItemFlightNear, 0.5f);
    ball.SetTuning(CKHkHeroBall::kItemFlightFarHero, 1.5f);
    // With no charge time needed, the kick leaves in the very frame in which it is pressed.
    ball.SetTuning(CKHkHeroBall::kItemFullCharge, 0.0f);
    ball.m_fPassTimeScale = scale;
    CKHkHero* receiver = m_Heroes[1];
    m_Heroes[1]->PlaceAt(CKVector3{20.0f, 0.0f, 0.0f}, CKVector3{0.0f, 0.0f, 1.0f});
    // Hand-picked target: the aim at the receiver's height of the ball's centre.
    ball.m_pTarget = receiver;
    ball.m_u32Flags |= CKHkHeroBall::kFlagHasTarget;
    ball.m_vAim = CKVector3{20.0f, 0.5f, 0.0f};
    m_Game.m_fKick = 1.0f;
    Run(ball, 1);
    m_Game.m_fKick = 0.0f;
    ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagLaunched);
    EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagPassToHero);
    EXPECT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagBallistic);
    EXPECT_EQ(receiver->GetAttachedObject(), &ball) << "the receiver is held until the ball arrives";
    // d = 8 between the nearest 0 and farthest 16: a flight of 1 s of game time to x = 18.
    Run(ball, 49);
    EXPECT_NEAR(ball.m_vPosition.x, 18.0f, 0.02f);
    // Also needed for the test itself: the ball is a local of this loop, and the receiver, who
    // lives on into the next round, must not stay attached to it.
    ball.Burst();
    EXPECT_EQ(receiver->GetAttachedObject(), nullptr) << "a burst ball lets its receiver go";
  }
}

// The cursor sits on the aim point, the marker (the controlling player's input icon) over it;
// both go back to the effect service when the target is lost.
TEST_F(BallPlay, TheCursorAndTheMarkerFollowTheTargetAndGoBackWithIt) {
  CKTargetCursorFxData cursorData;
  CKTargetCursorNodeFx cursorNode;
  CKInputIconFxData markerData;
  CKInputIconNodeFx markerNode;
  CKSrvFx fx;
  playcore_test::FxTable table;
  // The table holds one node of each type, so taking and giving back can be followed on these two
  // nodes.
  table.Add(cursorData.GetNodeType(), 0, &cursorNode).Add(markerData.GetNodeType(), 0, &markerNode);
  ASSERT_TRUE(table.LoadInto(&fx));
  g_pYellowPages->m_pSrvFx = &fx;
  CKHkHeroBall ball;
  Control(ball, 1);
  ball.m_pCursorData = &cursorData;
  ball.m_pMarkerData = &markerData;
  ball.m_i32RetargetPeriod = -1;
  // A value that is surely not the hero's player slot, so the check below proves that the ball
  // wrote the right one.
  markerData.m_u32Player = 7;
  AimTarget target;
  target.MoveTo(13.0f);
  m_Group.AddActive(&target);

  Run(ball, 1);
  ASSERT_TRUE(ball.m_u32Flags & CKHkHeroBall::kFlagHasTarget);
  EXPECT_EQ(ball.m_pCursor, &cursorNode);
  EXPECT_EQ(ball.m_pMarker, &markerNode);
  EXPECT_EQ(markerData.m_u32Player, m_Heroes[0]->GetLeaderPlayerSlot()) << "the controlling hero's player";
  EXPECT_NEAR(markerNode.GetPosition().x, 13.0f, 1e-4f);
  EXPECT_NEAR(markerNode.GetPosition().y, 0.5f, 1e-4f);

  target.MoveTo(40.0f);  // past the farthest distance
  Run(ball, 1);
  EXPECT_FALSE(ball.m_u32Flags & CKHkHeroBall::kFlagHasTarget);
  EXPECT_EQ(ball.m_pCursor, nullptr);
  EXPECT_EQ(ball.m_pMarker, nullptr);
  EXPECT_FALSE(cursorNode.IsTaken());
  EXPECT_FALSE(markerNode.IsTaken());

  // Parking the ball gives them back too.
  target.MoveTo(13.0f);
  // The target is in reach again and the marker is taken anew. It must be the same node, since the
  // service has no other of that type.
  Run(ball, 1);
  ASSERT_EQ(ball.m_pMarker, &markerNode);
  ball.SetParked(true);
  EXPECT_EQ(ball.m_pMarker, nullptr);
  EXPECT_FALSE(markerNode.IsTaken());
  // The effect service is a local of this test, so the global pointer has to be cleared before it
  // goes out of scope.
  g_pYellowPages->m_pSrvFx = nullptr;
}

// ---- the spawner ----------------------------------------------------------------------------

struct BallSpawners : HeroBalls {
  // Builds a pool of two balls and a spawner by hand, in place of loading them from records.
  void SetUp() override {
    HeroBalls::SetUp();
    for (CKHkHeroBall& ball : m_aBalls) Prepare(ball);
    m_Cpnt.m_u8BallCount = 2;
    m_Cpnt.m_ppBalls = new CKHkHeroBall*[2]{&m_aBalls[0], &m_aBalls[1]};
    m_Spawner.m_pCpnt = &m_Cpnt;
    m_Spawner.m_u8HotSpotCount = 1;
    // The one hot spot is a null entry. The count alone lets the spawner work, as the test that
    // sets it to 0 shows.
    m_Spawner.m_ppHotSpots = new CSGHotSpot*[1]{nullptr};
    m_Spawner.m_fBallLife = 30.0f;
    m_Spawner.m_fBallStart = m_Spawner.m_fBallEnd = m_Spawner.m_fBallFull = 0.5f;
  }
  CKHkHeroBall m_aBalls[2];
  CKHeroBallSpawnerCpnt m_Cpnt;
  CKHkHeroBallSpawner m_Spawner;
};

TEST_F(BallSpawners, ThePoolSpawnsFromTheLastFreeBallAndRecyclesOnlyAFarBall) {
  const CKVector3 at{0.0f, 1.0f, 0.0f};
  // The arguments after the position are the life time, the three radii and whether life waits for
  // the first touch; the last one sets the first-touch flag checked below.
  CKHkHeroBall* first = m_Cpnt.SpawnBall(at, 10.0f, 0.5f, 0.5f, 0.5f, true);
  EXPECT_EQ(first, &m_aBalls[1]);
  EXPECT_TRUE(first->m_u32Flags & CKHkHeroBall::kFlagParked);
  EXPECT_TRUE(first->m_u32Flags & CKHkHeroBall::kFlagFirstTouch);
  EXPECT_FALSE(first->m_u32Flags & CKHkHeroBall::kFlagTakeable);
  EXPECT_EQ(m_Cpnt.SpawnBall(at, 10.0f, 0.5f, 0.5f, 0.5f, false), &m_aBalls[0]);
  EXPECT_FALSE(m_Cpnt.HasFreeBall());
  // With both balls in play the pool answers null; it does not recycle by itself.
  EXPECT_EQ(m_Cpnt.SpawnBall(at, 10.0f, 0.5f, 0.5f, 0.5f, false), nullptr);
  EXPECT_FALSE(m_Cpnt.RecycleFarthest(0.0f, 0.0f, 0.0f)) << "parked balls weigh nothing";
  // Recycling looks only at balls that are no longer parked, so both are released before the
  // weights can matter.
  for (CKHkHeroBall& ball : m_aBalls) ball.SetParked(false);
  // A ball's weight is its squared distance, and a touched one counts a quarter: 144 / 4 = 36.
  // Only a weight above 100 may be recycled, so neither ball qualifies yet.
  m_aBalls[0].m_vPosition = CKVector3{9.0f, 0.5f, 0.0f};   // weight 81
  m_aBalls[1].m_vPosition = CKVector3{12.0f, 0.5f, 0.0f};  // 144, touched: 36
  m_aBalls[1].m_u32Flags |= CKHkHeroBall::kFlagTouched;
  EXPECT_FALSE(m_Cpnt.RecycleFarthest(0.0f, 0.5f, 0.0f)) << "none above 100";
  // Untouched at 11 units weighs 121, past the limit of 100, so this ball is burst and the touched
  // one stays in play.
  m_aBalls[0].m_vPosition = CKVector3{11.0f, 0.5f, 0.0f};  // 121
  EXPECT_TRUE(m_Cpnt.RecycleFarthest(0.0f, 0.5f, 0.0f));
  EXPECT_FALSE(m_aBalls[0].m_u32Flags & CKHkHeroBall::kFlagInPlay) << "burst";
  EXPECT_EQ(m_aBalls[0].m_aLists[CKHkHeroBall::kListBurst].GetFireCount(), 0u) << "silently";
  m_Cpnt.HideAll();
  EXPECT_FALSE(m_aBalls[1].m_u32Flags & CKHkHeroBall::kFlagInPlay);
  // More calls than the component has room for; the count must stop at its limit.
  for (int p = 0; p < 70; ++p) m_Cpnt.AddPoint(0.0f, 0.0f, 0.0f);
  EXPECT_EQ(m_Cpnt.m_u32Points, CKHeroBallSpawnerCpnt::kMostPoints);
}

// Without animations every step ends at once: refill, reload, idle, auto release, eject, free.
TEST_F(BallSpawners, WithoutAnimationsTheCycleRunsOnAndAutoReleaseDelivers) {
  m_Spawner.m_u32Flags |= CKHkHeroBallSpawner::kFlagEnabled;
  // A chance of 1 makes the release certain once the interval is over, so the test does not depend
  // on a random draw.
  m_Spawner.m_fAutoChance = 1.0f;
  m_Spawner.m_fAutoInterval = 0.05f;
  m_Spawner.StartAnim(CKHkHeroBallSpawner::kAnimEmpty, 0.0f);
  Run(m_Spawner, 1);
  ASSERT_NE(m_Spawner.m_pParked, nullptr) << "refilled";
  EXPECT_EQ(m_Spawner.CurrentAnim(), CKHkHeroBallSpawner::kAnimReload);
  EXPECT_EQ(m_Spawner.m_u8Listed, 1);
  // Kept because the spawner's own pointer cannot be relied on after the release, while the test
  // goes on to check this ball.
  CKHkHeroBall* ball = m_Spawner.m_pParked;
  Run(m_Spawner, 1);
  EXPECT_EQ(m_Spawner.CurrentAnim(), CKHkHeroBallSpawner::kAnimIdle);
  EXPECT_TRUE(m_Spawner.m_u32Flags & CKHkHeroBallSpawner::kFlagOpen);
  Run(m_Spawner, 3);
  EXPECT_TRUE(ball->m_u32Flags & CKHkHeroBall::kFlagParked) << "the interval runs first";
  // The debug lines of this channel must be on before the release. The setting is global, so it is
  // undone as soon as the output has been captured.
  os::SetLogConfigForTest("warn,balls=debug");
  ::testing::internal::CaptureStderr();
  Run(m_Spawner, 2);
  EXPECT_FALSE(ball->m_u32Flags & CKHkHeroBall::kFlagParked) << "released";
  EXPECT_TRUE(ball->m_u32Flags & CKHkHeroBall::kFlagTakeable);
  // Burst while the output is still captured, so that the ball's own line is in the log too.
  ball->Burst();
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_EQ(m_Spawner.m_u32Delivered, 1u);
  // The spawner and the balls go by the order they were made in.
  EXPECT_NE(log.find("balls: spawner 0 delivers ball 1"), std::string::npos) << log;
  // Ball 1 is the second of the pool, because the pool hands out its last free ball first.
  EXPECT_NE(log.find("balls: ball 1 bursts"), std::string::npos) << log;
}

// First checks that no ball appears without a hot spot, then that the stop message 0x997 acts only
// on an enabled spawner.
TEST_F(BallSpawners, NoHotSpotSpawnsNothingAndADisabledSpawnerIgnoresTheStop) {
  m_Spawner.m_u8HotSpotCount = 0;
  m_Spawner.m_u32Flags |= CKHkHeroBallSpawner::kFlagEnabled;
  m_Spawner.StartAnim(CKHkHeroBallSpawner::kAnimEmpty, 0.0f);
  Run(m_Spawner, 2);
  EXPECT_EQ(m_Spawner.m_pParked, nullptr);

  m_Spawner.m_u8HotSpotCount = 1;
  // With a hot spot back, the next frame refills, which shows that the empty spawner kept trying.
  Run(m_Spawner, 1);
  ASSERT_NE(m_Spawner.m_pParked, nullptr);
  m_Spawner.m_u32Flags &= ~CKHkHeroBallSpawner::kFlagEnabled;
  // The answer is 0 in both states, so only the parked ball tells whether the message did
  // anything.
  EXPECT_EQ(m_Spawner.HandleMessage(0x997, nullptr), 0);
  EXPECT_NE(m_Spawner.m_pParked, nullptr) << "disabled: nothing changes";
  m_Spawner.m_u32Flags |= CKHkHeroBallSpawner::kFlagEnabled;
  // Kept because the stop clears the spawner's pointer, while the ball's state is checked
  // afterwards.
  CKHkHeroBall* parked = m_Spawner.m_pParked;
  EXPECT_EQ(m_Spawner.HandleMessage(0x997, nullptr), 0);
  EXPECT_EQ(m_Spawner.m_pParked, nullptr);
  EXPECT_FALSE(parked->m_u32Flags & CKHkHeroBall::kFlagInPlay);
  EXPECT_EQ(parked->m_aLists[CKHkHeroBall::kListBurst].GetFireCount(), 1u) << "not silent";
}

TEST_F(BallSpawners, TheTouchedConditionFollowsTheSpawnedBalls) {
  m_Spawner.m_u32Flags |= CKHkHeroBallSpawner::kFlagEnabled;
  m_Spawner.StartAnim(CKHkHeroBallSpawner::kAnimEmpty, 0.0f);
  Run(m_Spawner, 1);
  ASSERT_NE(m_Spawner.m_pParked, nullptr);
  EXPECT_FALSE(m_Spawner.AnyBallTouched());
  // Touched by hand, in place of a hero. The spawner notices it in its next update, which also
  // resets the idle timer and fires the play-started list.
  m_Spawner.m_pParked->m_u32Flags |= CKHkHeroBall::kFlagTouched;
  Run(m_Spawner, 1);
  EXPECT_TRUE(m_Spawner.AnyBallTouched());
  EXPECT_EQ(m_Spawner.m_fIdleTimer, 0.0f);
  EXPECT_EQ(m_Spawner.m_aLists[CKHkHeroBallSpawner::kListPlayStarted].GetFireCount(), 1u);
  // Cleared on both balls, so it does not matter which of them the spawner had taken.
  m_aBalls[0].m_u32Flags &= ~CKHkHeroBall::kFlagTouched;
  m_aBalls[1].m_u32Flags &= ~CKHkHeroBall::kFlagTouched;
  Run(m_Spawner, 1);
  EXPECT_FALSE(m_Spawner.AnyBallTouched()) << "false the frame after the last touch";
}

// A player hero near the idle spawner and facing it gets the input icon of its player; the icon
// goes back when it turns away and when the spawner is switched off.
TEST_F(BallSpawners, AHeroFacingTheIdleSpawnerGetsTheIconUntilItTurnsAwayOrTheSpawnerGoes) {
  CKInputIconFxData iconData;
  CKInputIconNodeFx iconNode;
  CKSrvFx fx;
  playcore_test::FxTable table;
  table.Add(iconData.GetNodeType(), 0, &iconNode);
  ASSERT_TRUE(table.LoadInto(&fx));
  g_pYellowPages->m_pSrvFx = &fx;
  m_Cpnt.m_pIconData = &iconData;
  MakeTeam(0, 1, {true});
  StartAll();
  m_Game.m_apGroups[1] = m_pTeam;
  // The hero's node counts as drawn in this frame: never updated (stamp 0) in frame 0.
  CSGBranch heroNode;
  ASSERT_EQ(m_Heroes[0]->m_pNode, nullptr);
  // The node is a local of this test while the hero belongs to the fixture, so it has to be
  // unhooked again at the end.
  m_Heroes[0]->m_pNode = &heroNode;
  SetRenderFrameStampForTest(0);
  // 1.5 units from the spawner on the +x side and facing -x, which is towards it.
  m_Heroes[0]->PlaceAt(CKVector3{1.5f, 0.0f, 0.0f}, CKVector3{-1.0f, 0.0f, 0.0f});
  m_Spawner.m_u32Flags |= CKHkHeroBallSpawner::kFlagEnabled;
  m_Spawner.StartAnim(CKHkHeroBallSpawner::kAnimEmpty, 0.0f);
  // Steps until the spawner is idle, the only state in which the icon is offered; the bound of 4
  // frames stops the loop if that state is not reached.
  for (int f = 0; f < 4 && m_Spawner.CurrentAnim() != CKHkHeroBallSpawner::kAnimIdle; ++f) Run(m_Spawner, 1);
  ASSERT_EQ(m_Spawner.CurrentAnim(), CKHkHeroBallSpawner::kAnimIdle);
  Run(m_Spawner, 1);
  ASSERT_EQ(m_Spawner.m_pIcon, &iconNode);
  EXPECT_EQ(iconNode.m_i32PlayerOverride, 0);
  EXPECT_TRUE(iconNode.IsTaken());

  // The same place with the facing reversed, so only the direction can take the icon away.
  m_Heroes[0]->PlaceAt(CKVector3{1.5f, 0.0f, 0.0f}, CKVector3{1.0f, 0.0f, 0.0f});
  Run(m_Spawner, 1);
  EXPECT_EQ(m_Spawner.m_pIcon, nullptr) << "facing away";
  EXPECT_FALSE(iconNode.IsTaken());

  m_Heroes[0]->PlaceAt(CKVector3{1.5f, 0.0f, 0.0f}, CKVector3{-1.0f, 0.0f, 0.0f});
  Run(m_Spawner, 1);
  ASSERT_EQ(m_Spawner.m_pIcon, &iconNode);
  // The icon was on show again just before, so its return to the service is the work of Deactivate
  // itself.
  m_Spawner.Deactivate();
  EXPECT_EQ(m_Spawner.m_pIcon, nullptr);
  EXPECT_FALSE(iconNode.IsTaken());
  m_Heroes[0]->m_pNode = nullptr;
  m_Game.m_apGroups[1] = nullptr;
  g_pYellowPages->m_pSrvFx = nullptr;
}

TEST_F(BallSpawners, TheComponentRefusesABallCountPastItsRecord) {
  kwn::KwnBytes b;
  // Claims 200 balls, though only two null references follow the count.
  b.U8(200).NullRef().NullRef();
  CKHeroBallSpawnerCpnt cpnt;
  EXPECT_EQ(LoadLevel(cpnt, b.Take()), 0);
  // The count stays 0 after the refusal, so no later loop can walk over balls that were never
  // loaded.
  EXPECT_EQ(cpnt.m_u8BallCount, 0);
}

}  // namespace
