// Level 1's exploding slab and fire ball, on the fixed 16 ms frame clock. Hero 0 stands at the
// content view, then walks north with Up onto the slab: the detector's trigger sends the slab's
// explosion data 0x1B02 with the slab's hook, and the explosion goes off on the slab (logged),
// shakes the camera, bursts its smoke, runs its ring over the floor and sprays its sparks; the
// pictures 0.1, 0.3 and 0.6 s after the detonation are goldens on both devices. The sample hook
// hangs the fire ball on the path marker, which it follows round the flagged path.
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "fx/explosion.h"
#include "fx/fire_ball.h"
#include "fx/particles_cpnt.h"
#include "fx/shock_wave.h"
#include "fx/spark.h"
#include "game/flow/sample_hook.h"
#include "game/flow/sample_path.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/node_fx.h"
#include "render/sg_movable.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/slab.h"

namespace {

// The hero is held at the content view until the walk starts; Up then walks it onto the slab.
constexpr std::uint32_t kWalkFrom = 60;
constexpr const char* kOntoTheSlab = "60 key down Up\n100 key up Up\n";
constexpr std::uint32_t kFrames = 200;
// The fire ball's picture: 2 s into play, long faded in.
constexpr std::uint32_t kFireBallFrame = 125;
constexpr float kPictureTimes[3] = {0.1f, 0.3f, 0.6f};
constexpr const char* kPictureNames[3] = {"sample_fx_explosion_1", "sample_fx_explosion_3", "sample_fx_explosion_6"};

struct SlabSeen {
  std::uint32_t frame = 0;
  std::uint32_t detonatedAt = 0;
  std::uint32_t detonations = 0;
  CKVector3 at{0.0f, 0.0f, 0.0f};
  bool shaken = false;       // the camera shook after the detonation
  bool ringRan = false;      // the shock wave ran, grown beyond its start
  float ringWidest = 0.0f;
  std::uint32_t sparksHigh = 0;
  std::int32_t smokeHigh = 0;
  bool stopped = false;      // the node went back to the pool once done
  playcore_test::DevicePicture pictures[3];
  std::uint32_t taken = 0;
  // The fire ball.
  std::uint32_t fireBallRunning = 0, fireBallOnMarker = 0;
  float fireBallTravel = 0.0f;
  CKVector3 fireBallFirst{0.0f, 0.0f, 0.0f};
  bool fireBallPlaced = false;
  playcore_test::DevicePicture fireBall;
} g_slab;

template <class T>
T* SlabLevelObject(std::uint32_t classId, std::uint32_t index) {
  CKBase* object = SampleLevelObject(kFamilyLogic, classId, index);
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

// The slab's explosion node: the one whose data carries the slab's event key.
CKExplosionNodeFx* SlabExplosionNode() {
  for (std::uint32_t i = 0; i < 8; ++i) {
    CKExplosionNodeFx* node = SlabLevelObject<CKExplosionNodeFx>(sample::kSlabExplosionNodeClass, i);
    if (node == nullptr) return nullptr;
    if (node->GetSlots().size() == 3) return node;
  }
  return nullptr;
}

class SlabGame : public CKZqGameManager {
  K_CLASS(SlabGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    ++g_slab.frame;
    if (g_slab.frame < kWalkFrom) playcore_test::HoldHeroAtContentView(this);
    WatchExplosion();
    WatchFireBall();
  }

 private:
  void WatchExplosion() {
    CKExplosionNodeFx* node = SlabExplosionNode();
    if (node == nullptr) return;
    if (node->GetDetonationCount() > g_slab.detonations) {
      g_slab.detonations = node->GetDetonationCount();
      g_slab.detonatedAt = g_slab.frame;
      const CKMatrix& m = node->GetMatrix();
      g_slab.at = CKVector3(m.pos.x, m.pos.y, m.pos.z);
    }
    if (g_slab.detonatedAt == 0) return;
    if (node->IsTaken()) ++g_slab.taken;
    if (const CKSrvCamera* camera = CKSrvCamera::Get(); camera && (camera->m_u32Flags & CKSrvCamera::kFlagQuakes))
      g_slab.shaken = true;
    if (auto* wave = SlabLevelObject<CKShockWaveNodeFx>(sample::kSlabShockWaveNodeClass, 0);
        wave != nullptr && !wave->IsIdle() && wave->IsLaunched()) {
      g_slab.ringRan = true;
      if (auto* data = static_cast<CKShockWaveFxData*>(wave->GetData()))
        g_slab.ringWidest = std::fmax(g_slab.ringWidest, data->WidthAt(wave->GetElapsed()));
    }
    if (auto* sparks = SlabLevelObject<CKSparkNodeFx>(sample::kSlabSparkNodeClass, 0))
      g_slab.sparksHigh = std::max(g_slab.sparksHigh, sparks->GetActiveCount());
    if (auto* smoke = static_cast<CKParticlesCpnt*>(
            SampleLevelObject(kFamilyComponent, CKParticlesCpnt::kClassId, 1))) {
      if (smoke->IsKindOf(CKParticlesCpnt::kTypeId))
        if (CParticlesNodeFx* emitter = smoke->GetNode(); emitter && emitter->GetEmitter())
          g_slab.smokeHigh = std::max(g_slab.smokeHigh, emitter->GetEmitter()->m_i32NumParticles);
    }
    if (node->IsIdle() && !node->IsTaken()) g_slab.stopped = true;
    for (int i = 0; i < 3; ++i)
      if (g_slab.pictures[i].pixels.empty() && node->IsDetonated() && node->GetElapsed() >= kPictureTimes[i])
        g_slab.pictures[i].Read();
  }

  void WatchFireBall() {
    auto* ball = SlabLevelObject<CKFireBallNodeFx>(sample::kFireBallNodeClass, 0);
    CKBase* marker = SampleLevelObject(kFamilySceneNode, CSGMovable::kClassId, kSamplePathMarker);
    if (ball == nullptr || marker == nullptr || marker->GetTypeId() != CSGMovable::kTypeId) return;
    if (ball->IsIdle()) return;
    ++g_slab.fireBallRunning;
    CKObject* scene = ball->GetSceneObject();
    if (scene == nullptr || !scene->IsKindOf(CNode::kTypeId)) return;
    const CKMatrix* own = static_cast<CNode*>(scene)->GetModellingMatrix();
    const CKMatrix* carrier = static_cast<CSGMovable*>(marker)->GetModellingMatrix();
    if (own == nullptr || carrier == nullptr) return;
    if (std::fabs(own->pos.x - carrier->pos.x) < 1e-4f && std::fabs(own->pos.y - carrier->pos.y) < 1e-4f &&
        std::fabs(own->pos.z - carrier->pos.z) < 1e-4f)
      ++g_slab.fireBallOnMarker;
    const CKVector3 at(own->pos.x, own->pos.y, own->pos.z);
    if (!g_slab.fireBallPlaced) {
      g_slab.fireBallFirst = at;
      g_slab.fireBallPlaced = true;
    }
    const float dx = at.x - g_slab.fireBallFirst.x, dz = at.z - g_slab.fireBallFirst.z;
    g_slab.fireBallTravel = std::fmax(g_slab.fireBallTravel, std::sqrt(dx * dx + dz * dz));
    if (g_slab.frame == kFireBallFrame) g_slab.fireBall.Read();
  }
};

struct SampleSlab : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    g_slab = SlabSeen{};
    WalkHero();
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleSlab, SteppingOnTheSlabSetsOffItsExplosionAndTheFireBallRidesTheMarker) {
  const std::string log = PlayLogged<SlabGame>(kOntoTheSlab, kFrames, "warn,fx=debug");
  ASSERT_EQ(g_slab.detonations, 1u) << "one step onto the slab, one explosion";
  EXPECT_GT(g_slab.detonatedAt, kWalkFrom) << "not before the hero walks";
  EXPECT_NEAR(g_slab.at.x, sample::kSlabAt[0], 1e-4f);
  EXPECT_NEAR(g_slab.at.y, sample::kSlabAt[1], 1e-4f);
  EXPECT_NEAR(g_slab.at.z, sample::kSlabAt[2], 1e-4f);
  char line[64];
  std::snprintf(line, sizeof line, "fx: explosion at (%.2f, %.2f, %.2f)", static_cast<double>(sample::kSlabAt[0]),
                static_cast<double>(sample::kSlabAt[1]), static_cast<double>(sample::kSlabAt[2]));
  playcore_test::ExpectLinesInOrder(log, {line});
  EXPECT_TRUE(g_slab.shaken) << "the quake launcher shakes the camera";
  EXPECT_TRUE(g_slab.ringRan);
  EXPECT_GT(g_slab.ringWidest, 2.0f) << "the ring runs out over the floor";
  EXPECT_GT(g_slab.sparksHigh, 20u);
  EXPECT_GT(g_slab.smokeHigh, 10);
  EXPECT_TRUE(g_slab.stopped) << "the node goes back once its time has passed and every part fired";
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(playcore_test::MatchesPicture(kPictureNames[i], g_slab.pictures[i], GetParam())) << kPictureNames[i];

  EXPECT_GT(g_slab.fireBallRunning, kFireBallFrame);
  EXPECT_EQ(g_slab.fireBallOnMarker, g_slab.fireBallRunning) << "the ball stays on the marker";
  EXPECT_GT(g_slab.fireBallTravel, 1.0f) << "round the flagged path";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_fire_ball", g_slab.fireBall, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleSlab, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
