// The game hero's animation states and the held enemy kept in step, on a hero
// whose animation table holds bare animations of one second.
#include <map>

#include "game/enemies/zq_enemy.h"
#include "gfx/world/anim.h"
#include "hero_fixture.h"
#include "render/anim_controller.h"

using herotest::HeroFixture;
using herotest::TestClock;
using namespace heroflag;

namespace {

// Supplies animations from a table the tests fill, so a state can start any number without loaded
// hero data.
class TableHero : public CKHkZqHero {
 public:
  GfxAnimation* AnimationAt(std::uint32_t number) const override {
    // A number absent from the table gives null. The returned pointer stays valid while other
    // entries are added, because std::map does not move its elements; erasing the entry would
    // leave it dangling.
    const auto it = m_Table.find(number);
    return it == m_Table.end() ? nullptr : const_cast<GfxAnimation*>(&it->second);
  }
  std::map<std::uint32_t, GfxAnimation> m_Table;
};

// An enemy that records every animation it is told to blend to.
class HeldEnemy : public CKHkZqEnemy {
 public:
  std::uint32_t GetFamily() const override { return kFamilyHook; }
  std::uint32_t GetClassId() const override { return 25; }
  void DeletingDestructor(std::uint32_t) override {}
  std::uint32_t BlendHeldAnimationById(std::uint32_t id, std::uint32_t flags, float blend, float start,
                                       std::uint32_t part, std::uint32_t channel) override {
    // Recorded before the base class runs, so the list holds each request in order, whatever the
    // base does with it.
    m_Sent.push_back(id);
    return CKHkZqEnemy::BlendHeldAnimationById(id, flags, blend, start, part, channel);
  }
  std::vector<std::uint32_t> m_Sent;
};

// Drives the hero's animation machine frame by frame with layer 0 on a real blender, so controller
// times can be read back.
struct ConcreteAnimTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    // Must be set before MakeTeam creates the heroes: Hero() casts to TableHero without a check.
    m_MakeHero = []() -> CKHkZqHero* { return new TableHero(); };
    MakeTeam(0, 1, {true});
    StartAll();
    ASSERT_GT(Hero().m_u8LayerCount, 0);
    m_Blender.SetSides(&m_Sides[0], &m_Sides[1]);
    Hero().m_animLayers[0].Init(&m_Blender);
    for (std::uint32_t n = 0; n < 120; ++n) {
      GfxAnimation animation{};
      animation.m_fDuration = 1.0f;
      Hero().m_Table[n] = animation;
    }
    Hero().W(0) = Hero().W(4) = 0;
    m_Clock.At(1.0f, 0.02f);
    // The tests expect sent ids to be this base plus the offset: offset 5 arrives as 105.
    m_Enemy.m_au8AnimBases[2] = 100;
  }
  TableHero& Hero() { return *static_cast<TableHero*>(m_Heroes[0]); }
  // One frame of the animation machine: the highest state whose condition holds.
  void Frame() {
    // The started bit is cleared first, so one found after the run belongs to this frame. The end
    // bit is left alone, which lets Ends() be called before Frame().
    Hero().W(0) &= ~kW0AnimationStarted;
    Hero().m_animMachine.Run(&Hero(), &m_Clock);
  }
  void Ends() { Hero().W(0) |= kW0MainAnimationEnds; }

  TestClock m_Clock;
  CKAnmKeyFrameController m_Sides[2];
  CKBlenderController m_Blender;
  HeldEnemy m_Enemy;
};

TEST_F(ConcreteAnimTest, GuardPlaysTheParryAtOnceThenTheHold) {
  CKHkZqHero& hero = Hero();
  hero.m_actionCode = 4;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 70);
  hero.m_actionFlags |= 1u << 12;  // parried before 70 ends
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 72);
  // Losing the parry bit does not cut 72 short; only the animation's end moves on to the hold, 71.
  hero.m_actionFlags &= ~(1u << 12);
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 72) << "advances";
  Ends();
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 71);
}

TEST_F(ConcreteAnimTest, KnockOutSlidesThenLiesAndHoldsTheLastFrame) {
  CKHkZqHero& hero = Hero();
  // TuningValue counts from 1 and the array from 0, hence the -1. With the limit at 1, speed 4
  // slides (31) and speed 0.5 lies down (93).
  hero.m_afTuningValues[static_cast<int>(TuningValue::KnockOutSlideSpeed) - 1] = 1.0f;
  hero.m_speed = 4.0f;
  hero.m_statusFlags |= 1u << 9;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 31) << "fast: the slide";
  Ends();
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 31);
  ASSERT_NE(hero.MainController(), nullptr);
  // The end bit alone does not leave 31 while the hero is still fast: the time stays 0.01 s short
  // of the one-second duration, so wrapping cannot return it to the first frame.
  EXPECT_NEAR(CKAnmKeyFrameController::WrapTime(hero.MainController()->GetTime(), 1.0f), 0.99f, 1e-4f)
      << "held on its last frame";
  hero.m_speed = 0.5f;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 93);
  EXPECT_FLOAT_EQ(hero.m_lastBlend, 0.12f);
  // A second frame without the end bit shows that 93 plays out before 94.
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 93);
  Ends();
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 94);

  // Slow from the start: straight to 93.
  hero.m_statusFlags = 0;
  // Clears any leftover end bit and runs one frame without the knock-out status, so the next frame
  // enters the knock-out afresh, with the speed still at 0.5.
  hero.W(0) &= ~kW0MainAnimationEnds;
  Frame();
  hero.m_statusFlags |= 1u << 9;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 93);
}

TEST_F(ConcreteAnimTest, CombinationPhasesMapOneToOne) {
  CKHkZqHero& hero = Hero();
  for (std::uint8_t phase = 16; phase <= 21; ++phase) {
    hero.m_actionCode = phase;
    Frame();
    // Phase 16 gives 45 and phase 21 gives 50.
    EXPECT_EQ(hero.m_currentAnim, phase - 16 + 45) << int(phase);
    EXPECT_FLOAT_EQ(hero.m_lastBlend, 0.04f);
  }
  hero.m_actionCode = 13;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 42) << "the air attack's dash";
}

TEST_F(ConcreteAnimTest, HeldEnemyOffsetsPerKind) {
  struct Row {
    std::uint32_t animation;
    std::int32_t kind0, others;
  };
  // Kind 0 has its own offsets up to animation 65; from 66 to 68 the kinds share them. -1 means
  // the enemy has no matching animation.
  const Row rows[] = {{56, 5, 12}, {57, 6, 13}, {58, 7, 13}, {60, 9, 16}, {61, 10, 17}, {62, 11, 18},
                      {65, 11, 18}, {66, 24, 24}, {67, 23, 23}, {68, 22, 22}, {64, -1, -1}, {69, -1, -1}};
  for (const Row& r : rows) {
    EXPECT_EQ(CKHkZqHero::HeldEnemyOffset(r.animation, 0), r.kind0) << r.animation;
    for (std::int32_t kind : {1, 2, 3}) EXPECT_EQ(CKHkZqHero::HeldEnemyOffset(r.animation, kind), r.others) << r.animation;
  }
}

TEST_F(ConcreteAnimTest, WalkingHoldSendsTheKindsOffsetOnce) {
  for (std::int32_t kind : {0, 1}) {
    CKHkZqHero& hero = Hero();
    m_Enemy.m_Sent.clear();
    hero.m_kind = kind;
    hero.m_heldEnemy = &m_Enemy;
    // The hero and enemy serve both passes, so the record and the last animation sent are reset
    // before each.
    hero.m_lastEnemyAnim = -1;
    hero.m_actionCode = 5;
    Frame();  // enter: 56
    hero.m_actionCode = 6;
    hero.m_speed = 2.0f;
    Frame();
    EXPECT_EQ(hero.m_currentAnim, 58);
    // A repeated frame in 58 must add nothing. Kind 0 sends 100 + 5 for 56 and 100 + 7 for 58;
    // kind 1 sends 100 + 12 and 100 + 13.
    Frame();
    const std::vector<std::uint32_t> expected =
        kind == 0 ? std::vector<std::uint32_t>{105, 107} : std::vector<std::uint32_t>{112, 113};
    EXPECT_EQ(m_Enemy.m_Sent, expected) << "kind " << kind;
    hero.m_actionCode = 0;
    Frame();
  }
}

TEST_F(ConcreteAnimTest, CarryChangesKeepThePhaseAndTheEnemysAnimation) {
  CKHkZqHero& hero = Hero();
  hero.m_heldEnemy = &m_Enemy;
  hero.m_actionCode = 10;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 62);
  ASSERT_EQ(m_Enemy.m_Sent.size(), 1u);
  hero.MainController()->AddTime(0.3f);
  std::uint32_t mask[4];
  float weight = 0.0f;
  hero.MainController()->Prepare(mask, &weight, 1);  // applied, as a drawn frame does
  hero.m_speed = 3.0f;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 63);
  // 0.02 from the first frame, 0.3 added by hand and 0.02 for this frame make 0.34, so the carry's
  // walk does not restart at zero.
  EXPECT_NEAR(hero.m_lastStart, 0.34f, 1e-4f) << "the matching time (0.02 + 0.3) plus the frame";
  hero.W(0) |= kW0Airborne;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 65);
  // 62 and 65 share offset 11, so the request would be the same 111; 66 has offset 24 and sends
  // 124.
  EXPECT_EQ(m_Enemy.m_Sent.size(), 1u) << "the enemy's carry animation runs on";
  hero.m_actionCode = 11;
  Frame();
  EXPECT_EQ(hero.m_currentAnim, 66);
  EXPECT_EQ(m_Enemy.m_Sent, (std::vector<std::uint32_t>{111, 124}));
}

TEST_F(ConcreteAnimTest, TheSameEnemyAnimationIsNeverSentTwiceAndUnknownOnesNotAtAll) {
  CKHkZqHero& hero = Hero();
  hero.m_heldEnemy = &m_Enemy;
  hero.m_kind = 1;
  hero.SyncHeldEnemyAnimation(57, 0.0f, 0.2f);
  hero.SyncHeldEnemyAnimation(58, 0.0f, 0.2f);  // both give offset 13
  hero.SyncHeldEnemyAnimation(70, 0.0f, 0.2f);  // no offset
  // For kind 1, 59 gives offset 15, so 115 follows 113; the calls for 58 and 70 in between leave
  // no entry.
  hero.SyncHeldEnemyAnimation(59, 0.0f, 0.04f);
  EXPECT_EQ(m_Enemy.m_Sent, (std::vector<std::uint32_t>{113, 115}));
  // With no enemy held the call does nothing, even for 56, which has an offset.
  hero.m_heldEnemy = nullptr;
  hero.SyncHeldEnemyAnimation(56, 0.0f, 0.2f);
  EXPECT_EQ(m_Enemy.m_Sent.size(), 2u);
}

// Hero 1 (three layers) carrying the compass: layer 2 repeats the main animation.
struct ConcreteCompassTest : HeroFixture {
  void SetUp() override {
    HeroFixture::SetUp();
    m_MakeHero = []() -> CKHkZqHero* { return new TableHero(); };
    MakeTeam(0, 2, {true, false});
    StartAll();
    ASSERT_GE(Hero().m_u8LayerCount, 3);
    // Only layers 0 and 2 get blenders, each with its own pair of sides, so layer 2's time can be
    // checked apart from the main animation's.
    for (int i = 0; i < 2; ++i) m_Blenders[i].SetSides(&m_Sides[i][0], &m_Sides[i][1]);
    Hero().m_animLayers[0].Init(&m_Blenders[0]);
    Hero().m_animLayers[2].Init(&m_Blenders[1]);
    for (std::uint32_t n = 40; n < 50; ++n) {
      GfxAnimation animation{};
      animation.m_fDuration = 1.0f;
      Hero().m_Table[n] = animation;
    }
    Hero().m_kind = 1;
    Hero().W(0) = 0;
  }
  TableHero& Hero() { return *static_cast<TableHero*>(m_Heroes[1]); }
  // Reads the side the layer is blending towards; a null animation there means it is fading to
  // nothing.
  const CKAnmKeyFrameController* Layer2() {
    const CKBlendDriver* layer = Hero().GetLayer(2);
    return layer->GetSideController(layer->m_i32TargetSide);
  }
  // An advance of 0 keeps the started bit from PlayAnimation, so the post-update sees a start. A
  // positive one clears the bit and moves the main animation first, so layer 2 can follow that
  // step.
  void Post(float advance) {
    if (advance > 0.0f) {
      Hero().W(0) &= ~kW0AnimationStarted;
      Hero().AdvanceAnimation(advance);
    }
    Hero().AnimationPostUpdate(&m_Clock);
  }

  TestClock m_Clock;
  CKAnmKeyFrameController m_Sides[2][2];
  CKBlenderController m_Blenders[2];
};

TEST_F(ConcreteCompassTest, LayerTwoFollowsTheMainAnimationWhileTheCompassIsCarried) {
  TableHero& hero = Hero();
  hero.SetCarriesCompass(true);
  hero.PlayAnimation(45, 0.3f, 0.04f);
  Post(0.0f);
  EXPECT_EQ(Layer2()->GetAnimation(), &hero.m_Table[45]) << "the same number starts on layer 2";
  EXPECT_FLOAT_EQ(Layer2()->GetTime(), 0.3f);
  Post(0.1f);
  // 0.3 at the start plus the step of 0.1.
  EXPECT_FLOAT_EQ(Layer2()->GetTime(), 0.4f) << "then it advances by the main animation's step";

  hero.SetCarriesCompass(false);
  Post(0.1f);
  EXPECT_EQ(Layer2()->GetAnimation(), nullptr) << "without the compass it fades out";
  EXPECT_FLOAT_EQ(hero.GetLayer(2)->m_fDuration, 0.04f) << "over the last blend time";

  // A kind-0 hero never drives layer 2.
  hero.m_kind = 0;
  // Bit 10 is set directly and 46 is in the table, so the kind is what keeps layer 2 empty here.
  hero.m_actionFlags |= 1u << 10;
  hero.PlayAnimation(46, 0.0f, 0.04f);
  Post(0.0f);
  EXPECT_EQ(Layer2()->GetAnimation(), nullptr);
}

}  // namespace
