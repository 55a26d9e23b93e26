// The trail shock wave: its size groups, its head along the ground and its end.
#include <cmath>

#include "core/objects/yellow_pages.h"
#include "fx/trail_shock_wave.h"
#include "physics/collision/srv_collision.h"
#include "render/bounding_volume.h"
#include "tests/fx/particles/particles_fixture.h"
#include "tests/support/collision_world.h"

namespace fxtest {
namespace {

class TrailShockWaveTest : public ParticlesFxTest {
 protected:
  void SetUp() override {
    ParticlesFxTest::SetUp();
    m_pGround = std::make_unique<collision_world::FlatCollisionGround>(0.0f, 16.0f);
    g_pYellowPages->m_pSrvCollision = m_pGround->GetService();
  }
  void TearDown() override {
    g_pYellowPages->m_pSrvCollision = nullptr;
    m_pGround.reset();
    ParticlesFxTest::TearDown();
  }
  // Group g of emitter k: value i is 100 k + 10 (start) or 20 (end) + i; trail length `length`.
  CKTrailShockWaveFxData* Data(float length) {
    kwn::KwnBytes out;
    out.U32(0).U8(2);
    for (int k = 0; k < 3; ++k)
      for (int g = 0; g < 2; ++g)
        for (int i = 0; i < 10; ++i) out.F32(static_cast<float>(100 * k + 10 * (g + 1) + i));
    out.F32(length).F32(1.0f).F32(2.0f).F32(3.0f);
    auto* data = Make<CKTrailShockWaveFxData>();
    EXPECT_EQ(LoadAndAfterLoad(data, out.Take()), 1);
    return data;
  }
  CKTrailShockWaveNodeFx* Wave(CKTrailShockWaveFxData* data, const TrailWaveRun& run) {
    auto* node = Make<CKTrailShockWaveNodeFx>();
    kwn::KwnBytes out;
    out.NullRef();
    for (int k = 0; k < 3; ++k) {
      m_apEmitters[k] = Node(0, k != 2);  // the third emitter has no particle-size property
      out.Ref(m_Refs.Name(m_apEmitters[k]));
    }
    out.U32(42);
    EXPECT_EQ(LoadAndAfterLoad(node, out.Take()), 1);
    node->SetData(data);
    node->SetRun(run);
    node->Start();
    for (CParticlesNodeFx* emitter : m_apEmitters) emitter->SetEmitting(true);
    return node;
  }
  void Step(CKNodeFx* node, float dt) {
    m_Clock.Set(0.0f, dt);
    node->Update(&m_Clock);
  }
  static TrailWaveRun Run(float headX, float targetX, float speed, float acceleration, float limit) {
    TrailWaveRun run;
    run.m_vStart = CKVector3(0.0f, 0.5f, 0.0f);
    run.m_vHead = CKVector3(headX, 0.5f, 0.0f);
    run.m_vTarget = CKVector3(targetX, 0.5f, 0.0f);
    run.m_fSpeed = speed;
    run.m_fAcceleration = acceleration;
    run.m_fSpeedLimit = limit;
    return run;
  }

  std::unique_ptr<collision_world::FlatCollisionGround> m_pGround;
  CParticlesNodeFx* m_apEmitters[3] = {};
};

TEST_F(TrailShockWaveTest, SizesFollowTheCoveredDistanceBeyondTheEndGroup) {
  struct Case {
    float length;
    float covered;
    float f;  // the expected blend between the groups
  } cases[] = {
      {10.0f, 0.0f, 0.0f}, {10.0f, 5.0f, 0.5f}, {10.0f, 20.0f, 2.0f},  // extrapolated past the end
      {0.0f, 5.0f, 1.0f},  {-3.0f, 5.0f, 1.0f},                        // no length: the end group
  };
  for (const Case& c : cases) {
    CKTrailShockWaveFxData* data = Data(c.length);
    float values[10];
    data->ValuesAt(1, c.covered, values);
    for (int i = 0; i < 10; ++i) EXPECT_FLOAT_EQ(values[i], 110.0f + i + 10.0f * c.f) << c.length << " " << c.covered;
  }
  CKTrailShockWaveFxData* data = Data(4.0f);
  EXPECT_EQ(data->GetNodeType(), 17484u);
  EXPECT_EQ(data->m_afFurther[2], 3.0f);
  kwn::KwnBytes cut;
  cut.U32(0).U8(2).F32(1.0f);
  EXPECT_EQ(LoadAndAfterLoad(Make<CKTrailShockWaveFxData>(), cut.Take()), 0);
}

TEST_F(TrailShockWaveTest, TheHeadRunsAlongTheGroundDraggingItsEmitters) {
  CKTrailShockWaveNodeFx* wave = Wave(Data(8.0f), Run(0.0f, 10.0f, 2.0f, 4.0f, 6.0f));
  EXPECT_EQ(wave->GetLevelValue(), 42u);
  Step(wave, 0.5f);  // speed 2 + 2 = 4, step 2
  EXPECT_FLOAT_EQ(wave->GetHead().x, 2.0f);
  EXPECT_FLOAT_EQ(wave->GetSpeed(), 4.0f);
  const CKVector3 at = Position(m_apEmitters[0]);
  EXPECT_FLOAT_EQ(at.x, 2.0f);
  EXPECT_NEAR(at.y, 0.0f, 0.01f) << "on the ground below the head";
  EXPECT_FLOAT_EQ(Sizes(m_apEmitters[0])->m_afStart[0], 10.0f + 10.0f * 0.25f);
  EXPECT_FLOAT_EQ(Sizes(m_apEmitters[1])->m_afEndBias[1], 117.0f + 10.0f * 0.25f);
  EXPECT_FLOAT_EQ(Standard(m_apEmitters[2])->m_afSize[1], 219.0f + 2.5f) << "the last two values";
  Step(wave, 0.5f);  // 6 (limited), step 3
  EXPECT_FLOAT_EQ(wave->GetSpeed(), 6.0f) << "a positive acceleration stops at its limit";
  EXPECT_FLOAT_EQ(wave->GetHead().x, 5.0f);
  Step(wave, 1.0f);  // 6 left: the head lands on the target and the run ends
  EXPECT_FLOAT_EQ(wave->GetHead().x, 10.0f);
  EXPECT_TRUE(wave->IsFinished());
  EXPECT_FALSE(m_apEmitters[0]->GetFlags() & kParticlesEmitting);
  EXPECT_FALSE(wave->IsIdle()) << "its particles die out first";
  Step(wave, 0.1f);
  EXPECT_TRUE(wave->IsIdle()) << "no live particle left: stopped";
}

TEST_F(TrailShockWaveTest, SpeedLimitsByTheAccelerationsSign) {
  struct Case {
    float speed, acceleration, limit, expected;
  } cases[] = {
      {2.0f, -4.0f, 1.0f, 1.0f},  // slowing down to a minimum
      {2.0f, -1.0f, 1.0f, 1.5f},  // not yet there
      {2.0f, 0.0f, 0.5f, 2.0f},   // no acceleration: the limit is ignored
      {2.0f, 0.0f, 9.0f, 2.0f},
  };
  for (const Case& c : cases) {
    CKTrailShockWaveNodeFx* wave = Wave(Data(8.0f), Run(0.0f, 10.0f, c.speed, c.acceleration, c.limit));
    Step(wave, 0.5f);
    EXPECT_FLOAT_EQ(wave->GetSpeed(), c.expected) << c.acceleration << " " << c.limit;
    EXPECT_FLOAT_EQ(wave->GetHead().x, 0.5f * c.expected);
  }
}

TEST_F(TrailShockWaveTest, StartingAtTheTargetOrRunningOffTheGround) {
  // At its target: the emitters are placed once, then the run ends and the hit sphere goes back.
  CKTrailShockWaveNodeFx* wave = Wave(Data(8.0f), Run(3.0f, 3.0f, 2.0f, 0.0f, 0.0f));
  auto* sphere = Make<CKDynBSphereProjectile>();
  auto* holder = Make<CSGBranch>();
  holder->AddChild(sphere);
  sphere->m_u8VolumeFlags = kVolumeInUse;
  TrailWaveRun run = Run(3.0f, 3.0f, 2.0f, 0.0f, 0.0f);
  run.m_pHitSphere = sphere;
  wave->SetRun(run);
  Step(wave, 0.1f);
  EXPECT_TRUE(wave->IsFinished());
  EXPECT_FLOAT_EQ(Position(m_apEmitters[1]).x, 3.0f);
  EXPECT_EQ(sphere->GetParent(), nullptr);
  EXPECT_EQ(sphere->m_u8VolumeFlags & kVolumeInUse, 0);
  // Off the edge of the ground (half size 16): finished at once, the emitters left where they were.
  CKTrailShockWaveNodeFx* off = Wave(Data(8.0f), Run(14.0f, 40.0f, 6.0f, 0.0f, 0.0f));
  Step(off, 0.25f);
  EXPECT_FALSE(off->IsFinished());
  EXPECT_FLOAT_EQ(Position(m_apEmitters[0]).x, 15.5f);
  Step(off, 0.25f);
  EXPECT_TRUE(off->IsFinished());
  EXPECT_FLOAT_EQ(Position(m_apEmitters[0]).x, 15.5f) << "not moved on the update that ran off";
}

}  // namespace
}  // namespace fxtest
