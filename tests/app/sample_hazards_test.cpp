// Level 1's hazard yard: dormant in every other run. The ram and barrel run wakes it by
// announcing its sector to the level's objects at the first frame; the ram (a push kill object)
// then comes down from its parked height and cycles back and forth along x across the yard, and
// barrels roll down the ramp on the spawner's schedule and burst at its foot. The scrap run wakes
// it the sample's way, hero 0 placed in the yard (its detector's trigger has the sample hook
// announce the sector), and scrap falls near the hero after a growing marker. The log's lines,
// the ram's place, the barrels' counts, the marker and pictures of the yard are checked on both
// devices, on the fixed 16 ms clock (the random generator starts from its seed with the program).
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "camera/camera_service.h"
#include "camera/camera_tracks.h"
#include "core/objects/object_life.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/push_kill_object.h"
#include "game/mechanisms/rolling_barrel.h"
#include "game/mechanisms/sandal.h"
#include "game/mechanisms/scrap_shower.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_hierarchy.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_hazards.h"

namespace {

// Frames after the first barrel's spawn (the level's hooks run from then on at the fixed clock,
// however long the level took to load): the barrels' picture, the ram's in its second cycle, the
// end of the counts; and the run's length.
constexpr std::uint32_t kBarrelShot = 42, kRamShot = 250, kHazardsEnd = 360, kRamFrames = 700;

struct RamSeen {
  std::uint32_t frame = 0, anchor = 0;
  bool found = false, woken = false;
  bool quietBeforeWaking = false;
  bool runningAtShot = false;
  float approachAtShot = -1.0f;
  CKVector3 at{};
  std::uint8_t liveBarrels = 0, liveAtEnd = 0;
  std::int32_t sandalPool = -1;
  std::uint32_t spawned = 0, spawnedByEnd = 0;
  playcore_test::DevicePicture picture, barrels;
} g_ram;

// The views: up to the barrels' picture from south of the ramp, looking north-west along it;
// then from high south of the yard, looking north over the ram's track.
constexpr float kBarrelEye[3] = {62.0f, 3.0f, 7.0f};
constexpr float kBarrelLook[3] = {55.0f, 2.5f, 15.0f};
constexpr float kRamEye[3] = {59.0f, 7.0f, 12.5f};
constexpr float kRamLook[3] = {59.0f, 0.5f, 21.0f};

void WakeHazardYard() {
  if (CKServiceLife* life = g_pYellowPages ? g_pYellowPages->m_pServiceLife : nullptr)
    life->OnOwnerActivated(sample::kHazardsSector);
}

void LookFrom(CKObject* asker, const float* eye, const float* look) {
  // Outlives the run: the service may still name it while the program ends.
  static CKCamera s_Camera;
  CKSrvCamera* service = CKSrvCamera::Get();
  if (service == nullptr) return;
  s_Camera.m_vEye = CKVector3(eye[0], eye[1], eye[2]);
  s_Camera.m_vLookAt = CKVector3(look[0], look[1], look[2]);
  if (service->m_pCurrentCamera != &s_Camera) service->RequestCameraSwitch(asker, &s_Camera, 0.0f);
}

class RamGame : public CKZqGameManager {
  K_CLASS(RamGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKHkPushKillObject* ram = playcore_test::SampleHookAs<CKHkPushKillObject>(sample::kPushKillObjectClass);
    if (ram == nullptr) return;
    CKHkRollingBarrel* spawner = playcore_test::SampleHookAs<CKHkRollingBarrel>(sample::kRollingBarrelClass);
    if (spawner == nullptr) return;
    g_ram.found = true;
    if (!g_ram.woken) {
      // Dormant so far: not started, nothing spawned.
      g_ram.quietBeforeWaking = ram->m_u32Cycles == 0 && spawner->m_u32Spawned == 0 &&
                                (ram->m_u32Flags & kLifeOwnerOff) != 0 && (spawner->m_u32Flags & kLifeOwnerOff) != 0;
      WakeHazardYard();
      g_ram.woken = true;
    }
    CKBase* sandal = SampleLevelObject(kFamilyLogic, sample::kSandalClass, 0);
    if (sandal && sandal->IsKindOf(CKSandal::kTypeId)) g_ram.sandalPool = static_cast<CKSandal*>(sandal)->GetPoolSize();
    if (g_ram.anchor == 0 && spawner->m_u32Spawned > 0) g_ram.anchor = g_ram.frame + 1;
    if (g_ram.anchor == 0) {
      LookFrom(this, kBarrelEye, kBarrelLook);
      return;
    }
    const std::uint32_t n = ++g_ram.frame - g_ram.anchor;
    if (n <= kBarrelShot) {
      LookFrom(this, kBarrelEye, kBarrelLook);
    } else {
      LookFrom(this, kRamEye, kRamLook);
    }
    if (n == kHazardsEnd) g_ram.spawnedByEnd = spawner->m_u32Spawned;
    g_ram.spawned = spawner->m_u32Spawned;
    g_ram.liveAtEnd = spawner->GetLiveCount();
    if (n == kBarrelShot) {
      g_ram.liveBarrels = spawner->GetLiveCount();
      g_ram.barrels.Read();
    }
    if (n != kRamShot) return;
    g_ram.runningAtShot = ram->IsRunning();
    g_ram.approachAtShot = ram->m_fApproachOffset;
    if (const CKMatrix* m = ram->Node() ? ram->Node()->GetModellingMatrix() : nullptr)
      g_ram.at = CKVector3{m->pos.x, m->pos.y, m->pos.z};
    g_ram.picture.Read();
  }
};

struct SampleHazards : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_ram = RamSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleHazards, TheRamCyclesAndTheBarrelsRollDownTheRampAndBurst) {
  const std::string log = PlayLogged<RamGame>("", kRamFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_ram.found) << "no ram or barrel spawner in the level\n" << log;
  EXPECT_TRUE(g_ram.quietBeforeWaking) << "the yard ran before its sector was announced";
  ASSERT_NE(g_ram.anchor, 0u) << "no barrel was spawned\n" << log;
  ASSERT_GE(g_ram.frame - g_ram.anchor, kHazardsEnd) << "the run ended early";
  playcore_test::ExpectLinesInOrder(log, {"ram: cycle 1", "ram: cycle 2"});
  playcore_test::ExpectLinesInOrder(log, {"barrel 0: spawned", "barrel 1: spawned", "barrel 0: exploded"});
  // Two spawns a 3 s period (0.5 and 2.0 s in): at least three in the 360 frames after the first;
  // at the run's end every barrel spawned is still rolling or burst at the foot.
  EXPECT_GE(g_ram.spawnedByEnd, 3u);
  EXPECT_GE(g_ram.liveBarrels, 1u);
  std::uint32_t burst = 0;
  for (std::size_t at = log.find(": exploded"); at != std::string::npos; at = log.find(": exploded", at + 1)) ++burst;
  EXPECT_EQ(burst + g_ram.liveAtEnd, g_ram.spawned);
  EXPECT_GE(burst, 1u);
  EXPECT_TRUE(g_ram.runningAtShot);
  EXPECT_EQ(g_ram.approachAtShot, 0.0f) << "down at its working height";
  EXPECT_GE(g_ram.at.x, sample::kRamStart[0]);
  EXPECT_LE(g_ram.at.x, sample::kRamStart[0] + sample::kRamCycle[1][1]);
  EXPECT_FLOAT_EQ(g_ram.at.y, sample::kRamStart[1]);
  EXPECT_FLOAT_EQ(g_ram.at.z, sample::kRamStart[2]);
  EXPECT_EQ(g_ram.sandalPool, sample::kSandalPool) << "the sandal type is loaded";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_ram", g_ram.picture, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_barrels", g_ram.barrels, GetParam()));
}

// The yard woken the sample's way: hero 0 placed in the yard's north-east, away from the ram's track and the ramp; the view looks
// down on it from the south. The marker's picture is taken this many frames into the first
// warning (1.5 s, 94 frames), the run ends after the second landing or the frame limit.
const CKVector3 kScrapHeroAt{64.0f, 0.0f, 26.0f};
constexpr float kScrapEye[3] = {64.0f, 6.0f, 18.0f};
constexpr float kScrapLook[3] = {64.0f, 0.0f, 26.0f};
constexpr std::uint32_t kMarkerShot = 60, kScrapFrames = 600;

struct ScrapSeen {
  bool found = false, placed = false, insideAtShot = false;
  std::uint32_t markerFrames = 0, landings = 0;
  float markerScaleAtShot = 0.0f;
  CKVector3 dropAtShot{};
  playcore_test::DevicePicture marker;
} g_scrap;

class ScrapGame : public CKZqGameManager {
  K_CLASS(ScrapGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    auto* shower = playcore_test::SampleHookAs<CKHkScrapShower>(sample::kScrapShowerClass);
    if (shower == nullptr || playcore_test::HeroZero(this) == nullptr) return;
    g_scrap.found = true;
    // Standing in the yard wakes it: its detector's trigger has the sample hook announce its sector.
    // Placed until it stands there (the team takes its first frames to settle).
    if (!g_scrap.placed) g_scrap.placed = playcore_test::PlaceHeroZero(this, kScrapHeroAt);
    LookFrom(this, kScrapEye, kScrapLook);
    g_scrap.landings = shower->m_u32Landings;
    if (shower->m_i32Marker < 0 || g_scrap.landings > 0) return;
    if (++g_scrap.markerFrames != kMarkerShot) return;
    g_scrap.insideAtShot = shower->IsInside();
    g_scrap.markerScaleAtShot = shower->m_fMarkerScale;
    g_scrap.dropAtShot = shower->NodePosition();
    g_scrap.marker.Read();
  }
};

TEST_P(SampleHazards, ScrapFallsNearHeroZeroInTheYardAfterAGrowingMarker) {
  g_scrap = ScrapSeen{};
  const std::string log = PlayLogged<ScrapGame>("", kScrapFrames, "info,mechanisms=debug");
  ASSERT_TRUE(g_scrap.found) << "no scrap shower or hero in the level\n" << log;
  ASSERT_TRUE(g_scrap.placed) << "hero 0 could not stand in the yard";
  ASSERT_GE(g_scrap.markerFrames, kMarkerShot) << "no drop was marked\n" << log;
  EXPECT_TRUE(g_scrap.insideAtShot);
  // Warning of 1.5 s, scale 0.3 to 1.6: part-way grown at the picture.
  EXPECT_GT(g_scrap.markerScaleAtShot, 0.3f);
  EXPECT_LT(g_scrap.markerScaleAtShot, 1.6f);
  // Predicted ahead of a still hero (its own place) or within 3 of it, inside the yard.
  EXPECT_LE(std::fabs(g_scrap.dropAtShot.x - kScrapHeroAt.x), 3.0f);
  EXPECT_LE(std::fabs(g_scrap.dropAtShot.z - kScrapHeroAt.z), 3.0f);
  EXPECT_GE(g_scrap.landings, 2u);
  playcore_test::ExpectLinesInOrder(log, {"sector 254 announced", "scrap: landed at", "scrap: landed at"});
  const std::size_t announced = log.find("sector 254 announced");
  EXPECT_EQ(log.find("sector 254 announced", announced + 1), std::string::npos) << "announced once";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_scrap_marker", g_scrap.marker, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleHazards, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
