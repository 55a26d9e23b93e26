// Level 1's exploding slab and fire ball, on the fixed 16 ms frame clock. Hero 0 stands at the
// content view, then walks north with Up onto the slab: the detector's trigger sends the slab's
// explosion data 0x1B02 with the slab's hook, and the explosion goes off on the slab (logged),
// shakes the camera, bursts its smoke, runs its ring over the floor (its picture scrolling round
// it) and sprays its sparks (each a soft glow); from the detonation on the test looks down at the
// slab from high over its south side, and the pictures 0.1, 0.3 and 0.6 s after the detonation are
// goldens on both devices. The sample hook hangs the fire ball on the path marker, which it
// follows round the flagged path: its flames scroll up it and, once it is opaque, its trail
// streams out behind it; the test's camera then rides beside the ball for its picture.
#include <gtest/gtest.h>

#include <algorithm>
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
#include "camera/camera_tracks.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/texture.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_hierarchy.h"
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
// The fire ball's picture: 3 s into play, long faded in, after the explosion's pictures; the
// test's camera rides beside the ball from kFireBallViewFrom.
constexpr std::uint32_t kFireBallFrame = 190;
constexpr std::uint32_t kFireBallViewFrom = 170;
// The explosion's view: the eye high over the slab's south side, looking down a little north of
// it (the slab below the middle of the picture, clear of the title banner).
constexpr float kSlabEye[3] = {0.8f, 5.0f, -3.2f};  // from the slab's centre
constexpr float kSlabLook[3] = {0.0f, 0.0f, 0.8f};
// The fire ball's view: the eye beside the ball (across its way), a little ahead and above it,
// looking back along the trail.
constexpr float kBallEyeSide = 5.0f, kBallEyeAhead = 0.5f, kBallEyeUp = 0.8f;
constexpr float kBallLookBack = 1.5f, kBallLookUp = 0.9f;
// The ball's middle over its carrier: the spindle's lift times its length.
constexpr float kBallMiddle = 1.6f * 0.8f;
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
  // The scrolls and the pictures: the ring's offset along u, how often the ball's offsets moved,
  // the trail's particles and its node on the marker, the pictures the materials found.
  float ringScrollHigh = 0.0f;
  std::uint32_t ballScrolled = 0;
  GfxV3d ballScroll{0.0f, 0.0f, 0.0f};
  std::int32_t trailHigh = 0;
  std::uint32_t trailOnMarker = 0, trailShown = 0;
  bool trailHiddenBeforeOpaque = true;
  std::string ringPicture, ballPicture, sparkPicture;
  CKVector3 markerBefore{0.0f, 0.0f, 0.0f};
} g_slab;

// The name of the picture that a geometry's first material draws, once the level resolved it
// (empty without a texture or its pixels).
std::string GeometryPicture(CGeometry* geometry) {
  GfxGeometry* g = geometry != nullptr ? geometry->GetGfxGeometry() : nullptr;
  if (g == nullptr || g->m_MatList.m_i32NumMaterials < 1) return {};
  const GfxMaterial* material = GfxMaterialListGet(&g->m_MatList, 0);
  const GfxTexture* texture = material != nullptr ? material->m_pTexture : nullptr;
  return texture != nullptr && GfxTextureGetRaster(texture) != nullptr ? GfxTextureGetName(texture) : std::string();
}

// The first texture transform of a scene node's geometry's material, or null.
GfxMatrix* NodeUVTransform(CKObject* scene) {
  if (scene == nullptr || !scene->IsKindOf(CNode::kTypeId)) return nullptr;
  CGeometry* geometry = static_cast<CNode*>(scene)->GetRenderables();
  CMaterial* material = geometry != nullptr ? geometry->GetMaterial() : nullptr;
  return material != nullptr ? material->GetUVTransformMatrix() : nullptr;
}

CGeometry* NodeGeometry(CKObject* scene) {
  return scene != nullptr && scene->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(scene)->GetRenderables() : nullptr;
}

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
    SteerCamera();
  }

 private:
  // The test's own camera: on the slab from the detonation, beside the fire ball at the end.
  void SteerCamera() {
    CKSrvCamera* service = CKSrvCamera::Get();
    CKBase* marker = SampleLevelObject(kFamilySceneNode, CSGMovable::kClassId, kSamplePathMarker);
    const CKMatrix* carrier = marker != nullptr && marker->GetTypeId() == CSGMovable::kTypeId
                                  ? static_cast<CSGMovable*>(marker)->GetModellingMatrix()
                                  : nullptr;
    if (service == nullptr || carrier == nullptr) return;
    const CKVector3 at(carrier->pos.x, carrier->pos.y, carrier->pos.z);
    const CKVector3 before = g_slab.markerBefore;
    g_slab.markerBefore = at;
    if (g_slab.frame >= kFireBallViewFrom) {
      // The marker's way this frame gives ahead; across it, level, gives the side.
      CKVector3 ahead(at.x - before.x, 0.0f, at.z - before.z);
      const float length = std::sqrt(ahead.x * ahead.x + ahead.z * ahead.z);
      if (length == 0.0f) return;
      ahead = CKVector3(ahead.x / length, 0.0f, ahead.z / length);
      const CKVector3 side(-ahead.z, 0.0f, ahead.x);
      const CKVector3 middle(at.x, at.y + kBallMiddle, at.z);
      s_Camera.m_vEye = CKVector3(middle.x + kBallEyeSide * side.x + kBallEyeAhead * ahead.x, middle.y + kBallEyeUp,
                                  middle.z + kBallEyeSide * side.z + kBallEyeAhead * ahead.z);
      s_Camera.m_vLookAt = CKVector3(middle.x - kBallLookBack * ahead.x, middle.y + kBallLookUp,
                                     middle.z - kBallLookBack * ahead.z);
    } else if (g_slab.detonatedAt != 0) {
      const float* slab = sample::kSlabAt;
      s_Camera.m_vEye = CKVector3(slab[0] + kSlabEye[0], slab[1] + kSlabEye[1], slab[2] + kSlabEye[2]);
      s_Camera.m_vLookAt = CKVector3(slab[0] + kSlabLook[0], slab[1] + kSlabLook[1], slab[2] + kSlabLook[2]);
    } else {
      return;
    }
    if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(this, &s_Camera, 0.0f);
  }
  // Outlives the run: the service may still name it while the program ends.
  static inline CKCamera s_Camera;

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
      if (const GfxMatrix* uv = NodeUVTransform(wave->GetSceneObject()))
        g_slab.ringScrollHigh = std::fmax(g_slab.ringScrollHigh, uv->pos.x);
      g_slab.ringPicture = GeometryPicture(NodeGeometry(wave->GetSceneObject()));
    }
    if (auto* sparks = SlabLevelObject<CKSparkNodeFx>(sample::kSlabSparkNodeClass, 0)) {
      g_slab.sparksHigh = std::max(g_slab.sparksHigh, sparks->GetActiveCount());
      if (sparks->GetActiveCount() > 0) g_slab.sparkPicture = GeometryPicture(sparks->GetSparkGeometry());
    }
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
    if (const GfxMatrix* uv = NodeUVTransform(scene)) {
      if (uv->pos.x != g_slab.ballScroll.x && uv->pos.y != g_slab.ballScroll.y) ++g_slab.ballScrolled;
      g_slab.ballScroll = uv->pos;
    }
    g_slab.ballPicture = GeometryPicture(NodeGeometry(scene));
    WatchTrail(ball);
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

  // The trail: hidden until the ball is opaque, then emitting from the marker's place.
  void WatchTrail(CKFireBallNodeFx* ball) {
    CParticlesNodeFx* trail = ball->GetTrail();
    if (trail == nullptr) return;
    const bool shown = (trail->GetFlags() & kSGFlagFrozen) == 0;
    if (ball->GetAlpha() < 255 && shown) g_slab.trailHiddenBeforeOpaque = false;
    if (!shown) return;
    ++g_slab.trailShown;
    if (trail->GetEmitter() != nullptr)
      g_slab.trailHigh = std::max(g_slab.trailHigh, trail->GetEmitter()->m_i32NumParticles);
    const CKMatrix* own = trail->GetModellingMatrix();
    const CKMatrix* carrier = ball->GetCarrier() != nullptr ? ball->GetCarrier()->GetModellingMatrix() : nullptr;
    if (own != nullptr && carrier != nullptr && std::fabs(own->pos.x - carrier->pos.x) < 1e-4f &&
        std::fabs(own->pos.z - carrier->pos.z) < 1e-4f)
      ++g_slab.trailOnMarker;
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
  EXPECT_GT(g_slab.ringScrollHigh, 0.3f) << "the wave scrolls the ring's picture round it";
  EXPECT_EQ(g_slab.ringPicture, "slabwave");
  EXPECT_GT(g_slab.sparksHigh, 20u);
  EXPECT_EQ(g_slab.sparkPicture, "slabspark") << "the data's picture on the sparks' tank";
  EXPECT_GT(g_slab.smokeHigh, 10);
  EXPECT_TRUE(g_slab.stopped) << "the node goes back once its time has passed and every part fired";
  for (int i = 0; i < 3; ++i)
    EXPECT_TRUE(playcore_test::MatchesPicture(kPictureNames[i], g_slab.pictures[i], GetParam())) << kPictureNames[i];

  EXPECT_GT(g_slab.fireBallRunning, kFireBallFrame);
  EXPECT_EQ(g_slab.fireBallOnMarker, g_slab.fireBallRunning) << "the ball stays on the marker";
  EXPECT_GT(g_slab.fireBallTravel, 1.0f) << "round the flagged path";
  EXPECT_EQ(g_slab.ballPicture, "fireball");
  EXPECT_GT(g_slab.ballScrolled, kFireBallFrame - 10) << "the flames scroll every frame, along and round the ball";
  EXPECT_TRUE(g_slab.trailHiddenBeforeOpaque) << "the trail starts once the ball has faded in";
  EXPECT_GT(g_slab.trailShown, 100u);
  EXPECT_EQ(g_slab.trailOnMarker, g_slab.trailShown) << "the trail is born where the ball is";
  EXPECT_GT(g_slab.trailHigh, 15) << "a trail of flames behind the ball";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_fire_ball", g_slab.fireBall, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleSlab, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
