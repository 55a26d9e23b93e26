// The hero's feedback: step phases, the gauge, splashes and the shadow
// caster, on a hero over a pool (a water ground at 0 whose water reaches 1)
// beside a floor that takes no shadow.
#include <memory>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "fx/water.h"
#include "tests/support/fx_table.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/frame.h"
#include "gfx/world/anim.h"
#include "hero_world_fixture.h"
#include "render/anim_controller.h"
#include "render/hot_spot.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
#include "render/sg_node.h"
#include "render/shadow.h"
#include "tests/support/collision_world.h"

using collision_world::Box;
using collision_world::Flat;
using herotest::HeroWorldFixture;
using kwn::MeshKind;
using namespace heroflag;

namespace {

class GaugeGame : public CKZqGameManager {
 public:
  void EndHeroGauge(std::uint8_t teamIndex) override { m_Ended.push_back(teamIndex); }
  void SetHeroGaugeValue(std::uint8_t, float value) override { m_Values.push_back(value); }
  std::vector<std::uint8_t> m_Ended;
  std::vector<float> m_Values;
};

struct TestSplashNode : CKWaterSplashNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
};
struct TestWaveNode : CKWaterWaveNodeFx {
  void DeletingDestructor(std::uint32_t) override {}
};

struct FeedbackTest : HeroWorldFixture {
  void SetUp() override {
    HeroWorldFixture::SetUp();
    ASSERT_FALSE(HasFatalFailure());
    kwn::MeshRecord pool = Flat(-10, -10, 0, 10, 0);
    pool.flags = kCollisionActive | kCollisionWater;
    pool.water = 1.0f;
    kwn::MeshRecord bare = Flat(0, -10, 10, 10, 0);
    bare.flags = kCollisionActive | kCollisionNoShadow;
    CGround* water = m_pWorld->Mesh<CGround>(pool, MeshKind::Ground);
    CGround* noShadow = m_pWorld->Mesh<CGround>(bare, MeshKind::Ground);
    CGround* plain = m_pWorld->Mesh<CGround>(Flat(10, -10, 20, 10, 0), MeshKind::Ground);
    ASSERT_TRUE(water && noShadow && plain);
    CKMeshKluster* cluster = m_pWorld->Cluster(Box(-20, -20, -20, 30, 20, 20), {water, noShadow, plain});
    m_pWorld->Level({m_pWorld->Sector(0, Box(-20, -20, -20, 30, 20, 20), cluster)});
    StartHero();
    m_Blender.SetSides(&m_Sides[0], &m_Sides[1]);
    Hero().m_animLayers[0].Init(&m_Blender);
    m_Walk.m_fDuration = 1.0f;
    m_Former = g_pYellowPages->m_pGameManager;
    g_pYellowPages->m_pGameManager = &m_Game;
  }
  void TearDown() override {
    g_pYellowPages->m_pGameManager = m_Former;
    HeroWorldFixture::TearDown();
  }
  // The hero at a point, its ground searched below it.
  void At(float x, float y, bool airborne) {
    Hero().m_position = CKVector3{x, y, 0.0f};
    Hero().W(0) = airborne ? kW0Airborne : 0u;
    Hero().SetGroundProbe(0.0f, 0.0f);
    Hero().SearchGroundBelow();
    Hero().m_groundPoint = CKVector3{x, 0.0f, 0.0f};  // the movement step's
  }
  void Feedback(float now, float step = 0.1f) {
    m_Clock.At(now, step);
    Hero().UpdateFeedback(&m_Clock);
  }

  CKAnmKeyFrameController m_Sides[2];
  CKBlenderController m_Blender;
  GfxAnimation m_Walk{};
  GaugeGame m_Game;
  CKObject* m_Former = nullptr;
};

TEST_F(FeedbackTest, StepPhasesAndAWrappingInterval) {
  CKHkHero& hero = Hero();
  Byte(TuningByte::StepPhaseA, 2);
  Byte(TuningByte::StepPhaseB, 97);
  At(15.0f, 0.0f, false);
  hero.PlayAnimation(0, 0.0f, 0.0f);  // no table: nothing plays
  hero.MainController()->SetAnimation(&m_Walk, 1.05f);
  hero.W(0) |= kW0Locomotion;
  hero.m_lastAdvance = 0.1f;  // from 0.95 over the end to 0.05
  Feedback(1.0f);
  EXPECT_NE(hero.W(0) & kW0StepA, 0u) << "the wrapped interval starts at 0";
  EXPECT_EQ(hero.W(0) & kW0StepB, 0u) << "the end of the last cycle is not in it";
  hero.MainController()->SetAnimation(&m_Walk, 0.5f);
  Feedback(1.1f);
  EXPECT_EQ(hero.W(0) & (kW0StepA | kW0StepB), 0u) << "[40, 50) holds neither";
  hero.MainController()->SetAnimation(&m_Walk, 0.98f);
  Feedback(1.2f);
  EXPECT_NE(hero.W(0) & kW0StepB, 0u);
  m_Walk.m_fDuration = 0.0f;
  hero.W(1) &= ~kW1StartedMoving;
  Feedback(1.3f);
  EXPECT_EQ(hero.W(0) & (kW0StepA | kW0StepB), 0u) << "a zero duration gives no step";
}

TEST_F(FeedbackTest, GaugePausesAndRefillsOnlyOnTheGroundAndFree) {
  CKHkHero& hero = Hero();
  Value(TuningValue::GaugeRefillTime, 2.0f);
  hero.m_hangLimit = 4.0f;
  hero.m_hangTimer = 10.0f;
  At(15.0f, 3.0f, true);  // airborne: draining
  Feedback(11.0f);
  ASSERT_FALSE(m_Game.m_Values.empty());
  EXPECT_FLOAT_EQ(m_Game.m_Values.back(), 3.0f);
  hero.W(4) |= kW4GaugePaused;
  Feedback(11.1f);
  Feedback(11.2f);
  EXPECT_NEAR(m_Game.m_Values.back(), 3.0f, 1e-4f) << "paused: the start moves on by the frame";
  hero.W(4) &= ~kW4GaugePaused;
  hero.W(1) |= kW1Attached;  // on the ground but attached: no refill
  At(15.0f, 0.0f, false);
  hero.W(1) |= kW1Attached;
  Feedback(11.3f);
  EXPECT_NEAR(m_Game.m_Values.back(), 2.9f, 1e-4f);
  EXPECT_EQ(hero.W(4) & kW4GaugeRefilling, 0u);
  hero.W(1) &= ~kW1Attached;
  float now = 11.3f;
  for (int i = 0; i < 40 && hero.m_hangTimer != CKHkHero::kNoTime; ++i) Feedback(now += 0.1f);
  EXPECT_EQ(hero.m_hangTimer, CKHkHero::kNoTime) << "refilled: the gauge ends";
  ASSERT_EQ(m_Game.m_Ended.size(), 1u);
  EXPECT_NEAR(now, 11.9f, 0.01f) << "1.1 s refilled at 4 / 2 per second over the drain";
}

// The splash plays at the effect point (on the water's surface) and goes back to the pool at
// once; the wake follows the hero in the water and stops emitting when it leaves.
TEST_F(FeedbackTest, SplashesEnteringWaterOrLeavingItAirborne) {
  CKHkHero& hero = Hero();
  CKSrvFx fx;
  TestSplashNode splashNode;
  TestWaveNode waveNode;
  playcore_test::FxTable table;
  table.Add(CKWaterSplashNodeFx::kTypeId, 0, &splashNode);
  table.Add(CKWaterWaveNodeFx::kTypeId, 0, &waveNode);
  ASSERT_TRUE(table.LoadInto(&fx));
  CKWaterSplashFxData splash;
  splash.m_fDuration = 5.0f;
  CKWaterWaveFxData wake;
  hero.m_splashFxData = &splash;
  hero.m_wakeFxData = &wake;
  CKService* former = g_pYellowPages->m_pSrvFx;
  g_pYellowPages->m_pSrvFx = &fx;
  const struct {
    const char* name;
    float fromY, toY;
    bool airborne;
    bool splashes;
    bool entered, left;
  } cases[] = {
      {"into the water, airborne", 2.0f, 0.5f, true, true, true, false},
      {"out of it, airborne", 0.5f, 2.0f, true, true, false, true},
      {"out of it, on the ground", 0.5f, 2.0f, false, false, false, true},
      {"staying in", 0.5f, 0.6f, false, false, false, false},
  };
  for (const auto& c : cases) {
    At(-5.0f, c.fromY, c.airborne);
    Feedback(1.0f);
    splashNode.Stop();
    if (!waveNode.IsTaken()) waveNode.Update(nullptr);  // a given-back wake stops at its next update
    At(-5.0f, c.toY, c.airborne);
    Feedback(1.1f);
    EXPECT_EQ(splashNode.IsPlaying(), c.splashes) << c.name;
    EXPECT_FALSE(splashNode.IsTaken()) << c.name << ": given back at once";
    if (c.splashes) EXPECT_EQ(splashNode.GetOwner(), nullptr);
    EXPECT_EQ((hero.W(1) & kW1EnteredWater) != 0, c.entered) << c.name;
    EXPECT_EQ((hero.W(2) & kW2LeftWater) != 0, c.left) << c.name;
    const bool inWater = (hero.W(1) & kW1InWater) != 0;
    EXPECT_EQ(hero.m_wakeFx == &waveNode, inWater) << c.name;
    EXPECT_EQ(waveNode.IsEmitting(), inWater) << c.name;
    EXPECT_EQ(waveNode.IsTaken(), inWater) << c.name;
  }
  splashNode.Stop();
  waveNode.Stop();
  hero.m_splashFxData = hero.m_wakeFxData = nullptr;
  g_pYellowPages->m_pSrvFx = former;
}

TEST_F(FeedbackTest, ShadowOffOnANoShadowGroundAndBackOn) {
  CKHkHero& hero = Hero();
  CKSrvShadow service;
  ASSERT_TRUE(service.BuildPools(2, 2));
  CKService* former = g_pYellowPages->m_pSrvShadow;
  g_pYellowPages->m_pSrvShadow = &service;
  CKShadowCpnt component;
  auto* node = new CNode();
  CKObject* formerNode = hero.m_pNode;
  hero.m_pNode = node;
  hero.m_shadowNode = &component;
  EXPECT_EQ(hero.GetComponent(CKShadowCpnt::kTypeId), &component);

  At(15.0f, 0.0f, false);
  hero.W(4) &= ~kW4ShadowOff;  // the game layer's shadows off at restart
  hero.W(1) &= ~kW1GroundNoShadow;
  Feedback(1.0f);
  EXPECT_EQ(hero.m_shadowData.m_u8Registered, 1);
  EXPECT_FLOAT_EQ(hero.m_shadowData.m_vPosition.x, 15.0f);
  At(5.0f, 0.0f, false);
  hero.W(1) |= kW1GroundNoShadow;  // the frame's ground flags: no shadow here
  Feedback(1.1f);
  EXPECT_EQ(hero.m_shadowData.m_u8Registered, 0) << "unregistered on the bare floor";
  At(15.0f, 0.0f, false);
  hero.W(1) &= ~kW1GroundNoShadow;
  Feedback(1.2f);
  EXPECT_EQ(hero.m_shadowData.m_u8Registered, 1) << "registered again";

  hero.SetShadowRegistered(false);
  hero.m_shadowNode = nullptr;
  hero.m_pNode = formerNode;
  node->DeletingDestructor(kDeleteFree);
  g_pYellowPages->m_pSrvShadow = former;
}

// A step bursts the footstep node once at the foot that stepped (hot-spot
// kinds 2 and 3), on a surface whose record enables footstep effects; the
// hands' steps along a ledge pick hot spot kind 4 or 5 by the step and the
// travel direction.
TEST_F(FeedbackTest, StepEffectsBurstAtTheFootOrHandThatSteps) {
  CKHkZqHero& hero = Hero();
  CNode body;
  CSGHotSpot spots[4];  // the feet, then the hands, at x = 1..4 on the hero's body
  for (int k = 0; k < 4; ++k) {
    spots[k].m_pNode = &body;
    spots[k].m_vLocalPoint = CKVector3{1.0f + k, 0.0f, 0.0f};
  }
  const std::uint8_t footIndex[2] = {6, 7}, handIndex[2] = {2, 3};  // kind 0's table
  for (int k = 0; k < 2; ++k) {
    hero.m_hotSpots[footIndex[k]] = &spots[k];
    hero.m_hotSpots[handIndex[k]] = &spots[2 + k];
    hero.m_hotSpotIndices[2 + k] = footIndex[k];
    hero.m_hotSpotIndices[4 + k] = handIndex[k];
  }
  CParticlesNodeFx dust, hands;
  const std::uint8_t handNode = hero.GetTeam()->GetEffectNodeIndex(0, 1);
  hero.m_effectNodes[0] = &dust;
  hero.m_effectNodes[handNode] = &hands;

  struct Case {
    std::uint32_t w0, w2, w3;
    std::uint8_t surface;
    CParticlesNodeFx* node;
    float x;  // 0: nothing starts
  };
  const Case cases[] = {
      {kW0StepA, 0, 0, 0, &dust, 1.0f},
      {kW0StepB, 0, 0, 0, &dust, 2.0f},
      {kW0StepA, 0, 0, 1, &dust, 0.0f},  // in water: no footstep effect
      {0, 0, 0, 0, &dust, 0.0f},
      {0, 0, kW3LedgeStepA, 0, &hands, 4.0f},
      {0, kW2LedgeTravel, kW3LedgeStepA, 0, &hands, 3.0f},
      {0, kW2LedgeTravel, kW3LedgeStepB, 0, &hands, 4.0f},
      {0, 0, kW3LedgeStepB, 0, &hands, 3.0f},
  };
  for (const Case& c : cases) {
    for (CParticlesNodeFx* node : {&dust, &hands}) {
      node->SetFlags(0);
      CKMatrix origin;
      MatrixSetIdentity(&origin);
      node->SetMatrix(&origin);
    }
    hero.W(0) = c.w0;
    hero.W(2) = c.w2;
    hero.W(3) = c.w3;
    hero.m_stepSurface = c.surface;
    hero.PlaceFootstepEffects(&m_Clock);
    const std::uint32_t flags = c.node->GetFlags() & (kParticlesOneShot | kParticlesEmitting);
    const CKVector3 at = *CKVector3::From(&c.node->GetModellingMatrix()->pos);
    if (c.x == 0.0f) {
      EXPECT_EQ(flags, 0u) << "case w0 " << c.w0 << " surface " << int(c.surface);
      continue;
    }
    EXPECT_EQ(flags, kParticlesOneShot | kParticlesEmitting) << "one burst, x " << c.x;
    EXPECT_FLOAT_EQ(at.x, c.x);
  }
  for (int k = 0; k < 2; ++k) hero.m_hotSpots[footIndex[k]] = hero.m_hotSpots[handIndex[k]] = nullptr;
  hero.m_effectNodes[0] = hero.m_effectNodes[handNode] = nullptr;
}

// The game layer casts its shadows from the team's shadow hot spots (8 for
// kind 0) while the base hero's own stays off; a ground without shadow or an
// object hiding it takes them off, and they come back after.
TEST_F(FeedbackTest, TheGameLayersShadowsFollowTheirHotSpots) {
  CKHkZqHero& hero = Hero();
  CKSrvShadow service;
  ASSERT_TRUE(service.BuildPools(2, 2));
  CKService* former = g_pYellowPages->m_pSrvShadow;
  g_pYellowPages->m_pSrvShadow = &service;
  CKShadowCpnt component;
  auto* node = new CNode();
  CKObject* formerNode = hero.m_pNode;
  hero.m_pNode = node;
  hero.m_shadowNode = &component;
  hero.m_shadowNodes[0] = &component;
  CSGHotSpot spot;  // 2 above (15, 0, 0) on the hero's node
  spot.m_pNode = node;
  spot.m_vLocalPoint = CKVector3{15.0f, 2.0f, 0.0f};
  ASSERT_EQ(hero.GetTeam()->GetShadowHotSpot(0, 0), 8);
  hero.m_hotSpots[8] = &spot;
  const CKShadowCaster& record = hero.m_shadowRecords[0];

  At(15.0f, 0.0f, false);
  hero.W(4) |= kW4ShadowOff;
  Feedback(1.0f);
  EXPECT_EQ(record.m_u8Registered, 1);
  EXPECT_EQ(hero.m_shadowData.m_u8Registered, 0) << "the base hero's shadow stays off";
  EXPECT_EQ(service.FindCaster(&component), &record);
  EXPECT_FLOAT_EQ(record.m_vPosition.x, 15.0f);
  EXPECT_FLOAT_EQ(record.m_vPosition.y, 2.0f) << "cast from the hot spot; the service finds the ground below";
  EXPECT_EQ(record.m_u8Flags & (kShadowQueryGround | kShadowPositionFromNode), kShadowQueryGround);

  struct Case {
    std::uint32_t word, bit;
    const char* why;
  };
  for (const Case& c : {Case{1, kW1GroundNoShadow, "a ground without shadow"}, Case{2, kW2HiddenByObject, "hidden by an object"}}) {
    hero.W(c.word) |= c.bit;
    Feedback(1.1f);
    EXPECT_EQ(record.m_u8Registered, 0) << c.why;
    hero.W(c.word) &= ~c.bit;
    Feedback(1.2f);
    EXPECT_EQ(record.m_u8Registered, 1) << "back after " << c.why;
  }

  // A shadow hot spot without a node, and a shadow node that is no shadow component, cast nothing.
  hero.SetShadowsActive(false);
  spot.m_pNode = nullptr;
  Feedback(1.3f);
  EXPECT_EQ(record.m_u8Registered, 0) << "no hot spot";
  spot.m_pNode = node;
  hero.m_shadowNodes[0] = node;
  Feedback(1.4f);
  EXPECT_EQ(record.m_u8Registered, 0) << "no shadow component";

  hero.m_shadowNodes[0] = nullptr;
  hero.m_hotSpots[8] = nullptr;
  hero.m_shadowNode = nullptr;
  hero.m_pNode = formerNode;
  node->DeletingDestructor(kDeleteFree);
  g_pYellowPages->m_pSrvShadow = former;
}

}  // namespace
