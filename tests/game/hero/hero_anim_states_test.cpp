// The hero's animation operations and base animation states, on a hero whose
// animation table is a list of bare animations (duration only) and whose main
// layer is a blender over two keyframe sides.
#include <map>

#include "core/game/loc_speaker.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hero_anim_states.h"
#include "gfx/world/anim.h"
#include "hero_fixture.h"
#include "render/anim_controller.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

// Answers the lookup of an animation by number from a map the test fills, so a test decides which
// numbers exist and how long each animation lasts. A number that was never added yields null, and
// the tests use such numbers for the cases beyond the table.
class TableHero : public CKHkZqHero {
 public:
  GfxAnimation* AnimationAt(std::uint32_t number) const override {
    // A std::map keeps the address of an entry when others are added, so a pointer handed out here
    // stays valid for the life of the hero unless the entry is erased.
    const auto it = m_Table.find(number);
    return it == m_Table.end() ? nullptr : const_cast<GfxAnimation*>(&it->second);
  }
  void Add(std::uint32_t number, float duration) {
    GfxAnimation animation{};
    animation.m_fDuration = duration;
    // Adding a number again overwrites the entry in place: a pointer obtained earlier stays valid
    // and sees the new duration.
    m_Table[number] = animation;
  }
  std::map<std::uint32_t, GfxAnimation> m_Table;
};

struct AnimStatesTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // The factory must be in place before MakeTeam, because Hero() casts to TableHero without a
    // check and a hero of any other type there would be undefined behaviour.
    m_MakeHero = []() -> CKHkZqHero* { return new TableHero(); };
    MakeTeam(0, 1, {true});
    StartAll();
    // An ASSERT rather than an EXPECT, as layer 0 is indexed two lines further down.
    ASSERT_GT(Hero().m_u8LayerCount, 0);
    m_Blender.SetSides(&m_Sides[0], &m_Sides[1]);
    Hero().m_animLayers[0].Init(&m_Blender);
    // Numbers 0 to 119 cover the animations the states pick in these tests, up to 73 + 17 = 90 for
    // the ledge, while 500 and 999 stay absent for the missing-animation cases.
    for (std::uint32_t n = 0; n < 120; ++n) Hero().Add(n, 1.0f);
    // Both words hold a flag that turns blends into cuts, so they are cleared after StartAll to
    // give the tests a known start.
    Hero().W(0) = Hero().W(4) = 0;
  }
  TableHero& Hero() { return *static_cast<TableHero*>(m_Heroes[0]); }
  // The tuning enumerators count from one and the array from zero, hence the minus one here and in
  // Value().
  void Byte(TuningByte b, std::uint8_t v) { Hero().m_au8TuningBytes[static_cast<int>(b) - 1] = v; }
  void Value(TuningValue v, float f) { Hero().m_afTuningValues[static_cast<int>(v) - 1] = f; }
  // The animation machine's index of the state of a priority.
  std::uint8_t StateOf(std::uint32_t priority) {
    // The tests name a state by its priority, which keeps them independent of the order of the
    // states in the machine. The first match wins, and kNoState comes back when none has the
    // priority.
    for (std::uint8_t i = 0; i < Hero().m_animMachine.GetCount(); ++i)
      if (Hero().m_animMachine.GetPriority(i) == priority) return i;
    return kNoState;
  }
  void Enter(std::uint32_t priority) { Hero().m_animMachine.SwitchTo(&Hero(), &m_Clock, StateOf(priority)); }
  void UpdateState() { Hero().m_animMachine.UpdateCurrent(&Hero(), &m_Clock); }

  TestClock m_Clock;
  CKAnmKeyFrameController m_Sides[2];
  CKBlenderController m_Blender;
};

TEST_F(AnimStatesTest, PlayAnimationCutsOrBlendsAndKeepsTheCurrentBeyondTheTable) {
  CKHkHero& hero = Hero();
  // The arguments are the number, the start time and the blend length: 0.25 is read back from the
  // controller and 0.2 from the layer's duration.
  hero.PlayAnimation(7, 0.25f, 0.2f);
  EXPECT_EQ(hero.m_currentAnim, 7);
  EXPECT_FLOAT_EQ(hero.m_animLayers[0].m_fDuration, 0.2f) << "a cross-fade";
  EXPECT_NE(hero.W(0) & kW0AnimationStarted, 0u);
  ASSERT_NE(hero.MainController(), nullptr);
  EXPECT_FLOAT_EQ(hero.MainController()->GetTime(), 0.25f);

  // In a frame of CutNextAnimations a non-zero blend cuts anyway.
  hero.W(0) |= kW0CutAnimations;
  hero.PlayAnimation(8, 0.0f, 0.2f);
  EXPECT_EQ(hero.m_animLayers[0].m_fDuration, 0.0f);
  EXPECT_EQ(hero.m_animLayers[0].m_u32Mode, CKBlendDriver::kModeNone);
  // The requested blend is still recorded when the layer cuts, so m_lastBlend tells what was asked
  // for and the layer tells what was done.
  EXPECT_FLOAT_EQ(hero.m_lastBlend, 0.2f);
  // Cleared before the other word's flag is raised, so that the next cut can only come from W(4).
  hero.W(0) &= ~kW0CutAnimations;
  hero.W(4) |= kW4CutAnimations;
  hero.PlayAnimation(9, 0.0f, 0.12f);
  EXPECT_EQ(hero.m_animLayers[0].m_fDuration, 0.0f) << "W4.8 cuts too";

  hero.PlayAnimation(500, 0.0f, 0.2f);
  EXPECT_EQ(hero.m_currentAnim, 9) << "a number beyond the table plays nothing";
}

TEST_F(AnimStatesTest, ScaledStepsPhaseMatchingAndHoldingTheEnd) {
  TableHero& hero = Hero();
  ASSERT_NE(hero.m_speedBands, nullptr);
  hero.m_speedBands[0].m_afAnimationSpeeds[0] = 2.0f;
  Byte(TuningByte::AnimationStretch, 25);
  // The step is scaled by speed over reference speed: 2.2 / 2.0 = 1.1, and 0.1 * 1.1 = 0.11. A
  // stretch of 25 limits the factor to 0.75 up to 1.25, so the ratio 4 at speed 8 becomes 1.25 and
  // the ratio 0 at a standstill becomes 0.75.
  hero.m_speed = 2.2f;
  EXPECT_FLOAT_EQ(hero.GetScaledAnimationStep(0.1f, 0, 0), 0.11f);
  hero.m_speed = 8.0f;
  EXPECT_FLOAT_EQ(hero.GetScaledAnimationStep(0.1f, 0, 0), 0.125f) << "clamped to 1 + 25%";
  hero.m_speed = 0.0f;
  EXPECT_FLOAT_EQ(hero.GetScaledAnimationStep(0.1f, 0, 0), 0.075f) << "clamped to 1 - 25%";
  // With no reference there is no ratio to form, so neither scaling nor clamping applies, although
  // the hero's speed is still 0 here.
  hero.m_speedBands[0].m_afAnimationSpeeds[0] = 0.0f;
  EXPECT_FLOAT_EQ(hero.GetScaledAnimationStep(0.1f, 0, 0), 0.1f) << "a zero reference speed: unscaled";

  // These replace the one-second entries from SetUp; different lengths are needed to tell a
  // matched phase from a copied time.
  hero.Add(20, 2.0f);
  hero.Add(21, 0.5f);
  hero.PlayAnimation(20, 0.0f, 0.0f);
  hero.AdvanceAnimation(2.5f);  // looped 0.5 of 2
  EXPECT_FLOAT_EQ(hero.m_lastAdvance, 2.5f);
  EXPECT_EQ(hero.GetPhaseMatchedStart(21), 0.0f) << "nothing applied yet";
  std::uint32_t mask[4];
  float weight = 0.0f;
  // Phase matching reads the animation last applied, and Prepare is what applies it. The phase is
  // then 0.5 / 2.0 = 0.25, which in the half-second animation 21 is a start at 0.25 * 0.5 = 0.125.
  hero.MainController()->Prepare(mask, &weight, 1);
  EXPECT_FLOAT_EQ(hero.GetPhaseMatchedStart(21), 0.125f);
  EXPECT_EQ(hero.GetPhaseMatchedStart(999), 0.0f);
  hero.HoldAnimationEnd();
  // The end is held 0.01 s before the full length, since a time of exactly 2.0 would wrap round to
  // the start. Wrapping the controller's time first makes the check independent of the loops
  // already counted in it.
  EXPECT_NEAR(CKAnmKeyFrameController::WrapTime(hero.MainController()->GetTime(), 2.0f), 1.99f, 1e-5f);
}

TEST_F(AnimStatesTest, NoFidgetWithoutVariantsWhileTheTimerRuns) {
  CKHkHero& hero = Hero();
  Byte(TuningByte::Fidgets, 1);
  // A chance of 100 keeps the random draw from being the reason for a refusal, which leaves the
  // missing variants.
  Byte(TuningByte::FidgetChance, 100);
  Byte(TuningByte::FidgetVariants, 0);
  Value(TuningValue::FidgetIdleTime, 2.0f);
  hero.m_fidgetTimer = CKHkHero::kNoTime;
  // The timer moves only when more than the idle time of 2 s has passed since it. With the timer
  // at 1.0, the attempt at 2.5 leaves it (1.5 s), the one at 3.5 moves it (2.5 s) and the one at
  // 5.0 leaves it again (1.5 s).
  for (float t : {1.0f, 2.5f, 3.5f, 5.0f}) {
    m_Clock.At(t);
    const float before = hero.m_fidgetTimer;
    EXPECT_FALSE(heroanim::CanFidget(&hero, &m_Clock, StateOf(5))) << t;
    EXPECT_FLOAT_EQ(hero.m_fidgetTimer, t - before > 2.0f ? t : before) << "each failed attempt moves the timer";
  }
  Byte(TuningByte::FidgetVariants, 3);
  // The timer stands at 3.5, so 4.5 s have passed and the variants were all that was lacking.
  m_Clock.At(8.0f);
  EXPECT_TRUE(heroanim::CanFidget(&hero, &m_Clock, StateOf(5)));
  hero.W(0) |= kW0NoFidget;
  EXPECT_FALSE(heroanim::CanFidget(&hero, &m_Clock, StateOf(5)));
}

TEST_F(AnimStatesTest, JumpAndFallGroups) {
  CKHkHero& hero = Hero();
  // Each jump record owns five consecutive animations from here: +0 take-off, +1 rising to
  // falling, +2 falling, +3 standing landing, +4 running landing. Record n starts at base + 5 * n,
  // so the take-off of record 1 is 17 + 5 = 22.
  const std::uint32_t base = 17;
  // Record 1 is used below, so two records must exist.
  ASSERT_GE(hero.CountJumps(), 2);
  Byte(TuningByte::CanJump, 1);
  hero.W(0) = kW0Airborne;
  Enter(35);
  EXPECT_EQ(hero.m_currentAnim, base + 1) << "a fall starts rising-to-falling";

  // A take-off while already jumping restarts the take-off of its jump record with 0.04 s.
  hero.W(0) |= kW0TookOff;
  hero.m_jumpIndex = 1;
  UpdateState();
  EXPECT_EQ(hero.m_currentAnim, base + 5);
  EXPECT_FLOAT_EQ(hero.m_lastBlend, 0.04f);

  // A landing whose record index is beyond the count uses the last record's group.
  hero.W(0) = kW0Landed;
  hero.PlayAnimation(base + 5 * 7 + 2, 0.0f, 0.0f);
  // The landing is chosen by speed: zero takes the standing one at +3, while the 3.0 further down
  // takes the running one at +4 and turns locomotion on. With two records the clamped group gives
  // 17 + 5 * 1 + 3 = 25.
  hero.m_speed = 0.0f;
  UpdateState();
  EXPECT_EQ(hero.m_currentAnim, base + 5 * (hero.CountJumps() - 1) + 3);
  EXPECT_NE(hero.W(0) & kW0LandedStanding, 0u);
  hero.W(0) = kW0Landed;
  hero.PlayAnimation(base + 2, 0.0f, 0.0f);
  hero.m_speed = 3.0f;
  UpdateState();
  EXPECT_EQ(hero.m_currentAnim, base + 4) << "a running landing of group 0";
  EXPECT_NE(hero.W(0) & kW0Locomotion, 0u);

  // Rising again while falling goes back to the take-off.
  hero.W(0) = kW0Airborne;
  hero.PlayAnimation(base + 2, 0.0f, 0.0f);
  // A positive vertical speed during the falling animation is what marks the hero as rising again.
  hero.m_verticalSpeed = 1.0f;
  UpdateState();
  EXPECT_EQ(hero.m_currentAnim, base);
}

TEST_F(AnimStatesTest, LocomotionAtSpeedZeroHeldByTheNodeLagUsesTheTopClass) {
  CKHkHero& hero = Hero();
  Byte(TuningByte::CanMove, 1);
  hero.m_speed = 0.0f;
  EXPECT_FALSE(heroanim::Moves(&hero, &m_Clock, 0));
  // A standing hero counts as moving while this flag is up, so the locomotion state can be entered
  // at speed 0.
  hero.W(1) |= kW1NodeLags;
  EXPECT_TRUE(heroanim::Moves(&hero, &m_Clock, 0));
  hero.m_speedColumn = 1;
  Enter(25);
  // A speed far above the bands yields the top class without the test knowing how many classes
  // there are. Each class has three columns and class 1 starts at 7, so a top class of 3 with
  // column 1 gives 7 + 9 + 1 - 3 = 14.
  const std::uint32_t top = hero.ClassifySpeed(1000.0f);
  EXPECT_EQ(hero.m_currentAnim, 7 + 3 * top + 1 - 3);
  EXPECT_NE(hero.W(0) & kW0Locomotion, 0u);
  Enter(0);
  EXPECT_EQ(hero.W(0) & kW0Locomotion, 0u) << "leaving clears the locomotion bit";
}

// Calls the choice as a plain function without a hero, so combinations can simply be listed. The
// fields up to blocked are the arguments in order and g is the expected result. Neighbouring rows
// show what one input changes: 1 and 0 give -1, but 1 once ends is true.
TEST_F(AnimStatesTest, LedgeStepTargetOffsets) {
  struct Case {
    int L, d;
    bool ends, travel, blocked;
    int g;
  };
  const Case cases[] = {
      {1, 0, false, false, false, -1}, {1, 0, true, false, false, 1},   {1, 15, false, false, false, 0},
      {1, 3, false, false, false, -1}, {2, 4, false, false, false, -1}, {2, 5, true, false, false, 1},
      {2, 9, false, false, false, 1},  {2, 6, false, true, false, 5},   {2, 3, false, false, false, 4},
      {2, 14, true, false, false, -1}, {3, 6, false, true, false, 9},   {3, 8, false, false, false, -1},
      {3, 8, true, true, false, 3},    {3, 0, false, false, true, -1},  {3, 1, false, true, false, 3},
      {4, 6, false, false, false, -1}, {5, 2, false, true, false, 7},   {6, 11, false, false, false, -1},
      {6, 2, false, false, false, 10}, {7, 0, false, true, false, 13},  {8, 0, false, false, false, 14},
      {11, 0, false, false, false, 17}, {12, 0, true, false, false, -1},
  };
  for (const Case& c : cases)
    EXPECT_EQ(heroanim::LedgeTargetOffset(c.L, c.d, c.ends, c.travel, c.blocked), c.g)
        << "L " << c.L << " d " << c.d << " ends " << c.ends << " s " << c.travel;
}

TEST_F(AnimStatesTest, LedgeStepLateStartAndCuts) {
  CKHkHero& hero = Hero();
  const std::uint32_t base = 73;
  // The animations last one second, so 0.4 and 0.3 mean the same whether read as seconds or as a
  // share of the length. Playing +2 at 0.5 is past 0.4, and the follow-up at +4 therefore starts
  // at 0.3 instead of 0.
  Value(TuningValue::ShimmyLateStart, 0.4f);
  Value(TuningValue::ShimmyLateStartTime, 0.3f);
  hero.m_ledgeState = 2;
  Enter(105);
  EXPECT_EQ(hero.m_currentAnim, base);
  hero.PlayAnimation(base + 2, 0.5f, 0.0f);  // shimmying, past the late-start point
  UpdateState();
  EXPECT_EQ(hero.m_currentAnim, base + 4);
  EXPECT_FLOAT_EQ(hero.MainController()->GetTime(), 0.3f) << "a late start";
  hero.m_ledgeState = 10;
  UpdateState();
  EXPECT_EQ(hero.m_currentAnim, base + 16);
  EXPECT_EQ(hero.m_lastBlend, 0.0f) << "climbing up on top is a cut";
  hero.m_ledgeState = 11;
  // The machine is emptied first, so that Enter makes a fresh entry with ledge state 11 instead of
  // continuing from the climb.
  hero.m_animMachine.LeaveAll(&hero, &m_Clock);
  Enter(105);
  EXPECT_EQ(hero.m_currentAnim, base + 17) << "grabbed from an edge";
}

// A team whose speech answer the test sets.
class TalkTeam : public CKGrpZqHero {
 public:
  // Speakers are told apart by address, so another speaker talking counts as silence for this one,
  // and null silences them all.
  bool IsSpeakerTalking(const CKLocSpeaker& speaker) const override { return &speaker == m_pTalking; }
  const CKLocSpeaker* m_pTalking = nullptr;
};

struct TalkTest : AnimStatesTest {
  void SetUp() override {
    // Set before the base SetUp, which builds the team; Team() relies on the type without a check.
    m_MakeTeam = []() -> CKGrpZqHero* { return new TalkTeam(); };
    AnimStatesTest::SetUp();
    // A failed ASSERT only leaves the function it stands in, so the base SetUp's failure has to be
    // checked for here before its results are used.
    ASSERT_FALSE(HasFatalFailure());
    // The helpers below use layer 1 by a fixed index, which is right only while the team's talk
    // layer is 1.
    ASSERT_EQ(m_pTeam->GetTalkLayer(0), 1);
    ASSERT_GT(Hero().m_u8LayerCount, 1);
    m_TalkBlender.SetSides(&m_TalkSides[0], &m_TalkSides[1]);
    Hero().m_animLayers[1].Init(&m_TalkBlender);
  }
  TalkTeam& Team() { return *static_cast<TalkTeam*>(m_pTeam); }
  CKBlendDriver& TalkLayer() { return Hero().m_animLayers[1]; }
  const GfxAnimation* Playing() {
    // The target side is the one being blended towards, so Playing() turns null as soon as a
    // blend-out starts, even while the old side still has weight.
    const CKAnmKeyFrameController* side = TalkLayer().GetSideController(TalkLayer().m_i32TargetSide);
    return side ? side->GetAnimation() : nullptr;
  }
  void Frame(float now) {
    m_Clock.At(now, 0.02f);
    m_pTeam->UpdateTalkAnimations(&m_Clock);
  }

  CKLocSpeaker m_Speaker;
  CKAnmKeyFrameController m_TalkSides[2];
  CKBlenderController m_TalkBlender;
};

TEST_F(TalkTest, TheTalkLayerPlaysWhileTheHerosSpeakerTalks) {
  CKHkHero& hero = Hero();
  CKLocSpeaker other;
  hero.m_extraRef = &m_Speaker;
  Frame(1.0f);
  EXPECT_EQ(Playing(), nullptr) << "silent: nothing starts";

  Team().m_pTalking = &m_Speaker;
  Frame(1.02f);
  EXPECT_EQ(Playing(), Hero().AnimationAt(m_pTeam->GetTalkAnimation())) << "the talk animation on the talk layer";
  EXPECT_FLOAT_EQ(TalkLayer().m_fDuration, 0.12f) << "blended in";
  // The side is kept across the next frame: a restart would put its time back or use the other
  // side, and either would break the 0.02 s difference.
  const CKAnmKeyFrameController* side = TalkLayer().GetSideController(TalkLayer().m_i32TargetSide);
  const float started = side->GetTime();
  Frame(1.04f);
  EXPECT_EQ(Playing(), Hero().AnimationAt(m_pTeam->GetTalkAnimation())) << "kept, not restarted";
  EXPECT_NEAR(side->GetTime() - started, 0.02f, 1e-5f) << "advanced by the frame";

  Team().m_pTalking = &other;
  // The blend-in left 0.12 here as well, so the value is cleared to prove that the blend-out sets
  // it anew.
  TalkLayer().m_fDuration = 0.0f;
  Frame(1.06f);
  EXPECT_EQ(Playing(), nullptr) << "the speaker fell silent";
  EXPECT_FLOAT_EQ(TalkLayer().m_fDuration, 0.12f) << "blended out";

  // A hero whose extra reference is no speaker never talks.
  hero.m_extraRef = &m_TalkBlender;
  Team().m_pTalking = &m_Speaker;
  Frame(1.08f);
  EXPECT_EQ(Playing(), nullptr);
  EXPECT_EQ(hero.GetSpeaker(), nullptr);
}

}  // namespace
