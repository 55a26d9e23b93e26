// Level 1's hero keeps to the ground: walking east (Left) along the walk line
// it climbs the step across it and comes down again. Walking south it stops
// at the wall along z = -8 (0.002 before the line its wall radius moves out)
// and slides along it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "physics/collision/srv_collision.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

struct Step {
  float x, y, z;
  std::uint32_t frame;
};
// Where the walk starts (hero 0 is placed there at kPlaceUpdate), when it is not the hero's start.
CKVector3 g_placeAt{0.0f, 0.0f, 0.0f};
bool g_place = false;
constexpr std::uint32_t kPlaceUpdate = 5;
std::vector<Step> g_steps;
// The platform each frame: its box bottom and the ground found just above its middle.
struct PlatformFrame {
  float bottom, ground;
  bool onPlatform;
};
std::vector<PlatformFrame> g_platform;

class GroundedGame : public CKZqGameManager {
  K_CLASS(GroundedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    WatchPlatform();
    if (g_place && GetUpdateCount() == kPlaceUpdate) playcore_test::PlaceHeroZero(this, g_placeAt);
    // From frame 20 on, when the keys of the scripts go down, the hero has long landed from its start.
    const CKHkHero* hero = playcore_test::HeroZero(this);
    if (!hero || ++m_u32Frame < 20) return;
    g_steps.push_back({hero->m_position.x, hero->m_position.y, hero->m_position.z, m_u32Frame});
  }
  std::uint32_t m_u32Frame = 0;

 private:
  void WatchPlatform() {
    CKBase* object = SampleLevelObject(CDynamicGround::kFamily, CDynamicGround::kClassId, 0);
    CKSrvCollision* collision = CKSrvCollision::Get();
    if (!object || !object->IsKindOf(CDynamicGround::kTypeId) || !collision) return;
    auto* platform = static_cast<CDynamicGround*>(object);
    const CKGroundProbe probe{0.0f, 0.0f, {1, 8}};
    const CKVector3 above(-10.0f, platform->GetBox().min.y + 0.01f, 8.0f);
    CKGroundContact contact;
    collision->FindGround(&probe, &contact, &above, 1);
    CKVector3 point(0.0f, -100.0f, 0.0f);
    if (contact.IsFound()) contact.GetWorldPoint(&point);
    g_platform.push_back({platform->GetBox().min.y, point.y - 0.001f, contact.m_pGround == platform});
  }
};

// The wall's line along z = -8 moved out by the hero's wall radius, and the sweep's clearance.
constexpr float kStopZ = -8.0f + 0.4f + 0.002f;
// A hero's feet stand this far above the ground (the contact's lift).
constexpr float kLift = 0.001f;

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

struct SampleCollision : playcore_test::ScriptedSample {
  void SetUp() override {
    g_steps.clear();
    g_place = false;
    WalkHero();
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleCollision, TheHeroClimbsTheStepAndComesDown) {
  g_placeAt = CKVector3{-35.0f, 0.1f, 0.0f};
  g_place = true;
  Play<GroundedGame>("20 key down Left\n", 200);
  // The step lies 0.3 high between x = -30 and -20; the floor is at 0 on both sides.
  int before = 0, on = 0, after = 0;
  for (const Step& s : g_steps) {
    if (s.x < -30.41f) {
      ++before;
      EXPECT_NEAR(s.y, kLift, 1e-5f) << "before the step at x " << s.x;
    } else if (s.x > -29.99f && s.x < -20.01f) {
      ++on;
      EXPECT_NEAR(s.y, 0.3f + kLift, 1e-5f) << "on the step at x " << s.x;
    } else if (s.x > -19.99f) {
      ++after;
      EXPECT_NEAR(s.y, kLift, 1e-5f) << "after the step at x " << s.x;
    }
  }
  EXPECT_GT(before, 0);
  EXPECT_GE(on, 10) << "the walk (0.2 a frame) crosses the whole 10-unit step";
  EXPECT_GT(after, 0);
}

TEST_F(SampleCollision, HoldingDownStopsAtTheWallAndLogsTheContactOnce) {
  os::SetLogConfigForTest("warn,collision=debug");
  ::testing::internal::CaptureStderr();
  Play<GroundedGame>("20 key down Down\n", 130);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_FALSE(g_steps.empty());
  for (const Step& s : g_steps) EXPECT_GE(s.z, kStopZ - 1e-3f) << "never past the wall, frame " << s.frame;
  EXPECT_NEAR(g_steps.back().z, kStopZ, 1e-3f);
  // The hero turns round from its start's heading (north) as it sets off: a little sideways drift.
  EXPECT_NEAR(g_steps.back().x, -50.0f, 0.5f);
  EXPECT_EQ(CountOf(log, " z=-7.598 (result 2)"), 1u) << log;
  EXPECT_EQ(CountOf(log, "walk stopped"), 1u) << "once per contact, not every frame";
}

TEST_F(SampleCollision, HoldingDownAndLeftSlidesAlongTheWall) {
  // Down until the wall stops the walk, then Left (east) as well.
  Play<GroundedGame>("20 key down Down\n110 key down Left\n", 160);
  int sliding = 0;
  float lastX = -100.0f;
  for (const Step& s : g_steps) {
    if (s.frame > 120 && s.x > -50.0f) {
      ++sliding;
      EXPECT_NEAR(s.z, kStopZ, 1e-3f) << "z stays at the wall, frame " << s.frame;
      EXPECT_GT(s.x, lastX) << "x keeps changing, frame " << s.frame;
    }
    lastX = s.x;
  }
  EXPECT_GE(sliding, 5);
}

// The platform rises by 1 over 4 s; the ground found over its middle is the
// platform, at its height.
TEST_F(SampleCollision, ThePlatformRisesAndCarriesItsGround) {
  g_platform.clear();
  Play<GroundedGame>("", 360);
  ASSERT_GT(g_platform.size(), 300u);
  float low = 100.0f, high = -100.0f;
  // Until its platform mechanism first places its node, the platform lies where its record put it.
  const auto placed = std::find_if(g_platform.begin(), g_platform.end(), [](const PlatformFrame& f) { return f.bottom > 0.0f; });
  ASSERT_LT(placed - g_platform.begin(), 5);
  for (const PlatformFrame& f : std::vector<PlatformFrame>(placed, g_platform.end())) {
    low = std::min(low, f.bottom);
    high = std::max(high, f.bottom);
    EXPECT_TRUE(f.onPlatform) << "the platform's ground is found at bottom " << f.bottom;
    EXPECT_NEAR(f.ground, f.bottom, 1e-4f);
  }
  EXPECT_NEAR(low, 0.5f, 0.02f);
  EXPECT_NEAR(high, 1.5f, 0.02f) << "at the top after 4 s";
}

// The debug map at frame 30 with collision=debug: the lower left 192-pixel
// square of the picture, centred on the tracked position at x = -50 (the
// floor grey, the wall's foot orange, node A of the path-finding graph, which
// holds it, outlined in cyan). The software device draws it exactly,
// the OpenGL device within 4 levels a channel on 99.9% of the pixels.
std::vector<std::uint32_t> DebugMapAtFrame30(const std::string& screenshot, const std::function<void()>& play) {
  setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
  os::SetLogConfigForTest("warn,collision=debug");
  play();
  os::SetLogConfigForTest(nullptr);
  unsetenv("PLAYCORE_SCREENSHOT");
  std::vector<std::uint32_t> pixels, map;
  int width = 0, height = 0;
  if (!d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height)) return map;
  std::filesystem::remove(screenshot);
  constexpr int kSide = 192;
  if (width < kSide || height < kSide) return map;
  for (int y = height - kSide; y < height; ++y)
    for (int x = 0; x < kSide; ++x) map.push_back(pixels[static_cast<std::size_t>(y * width + x)]);
  return map;
}

TEST_F(SampleCollision, TheDebugMapMatchesTheGoldenPicture) {
  constexpr int kSide = 192;
  const std::string screenshot = (m_Data.parent_path() / "playcore_collision_map.png").string();
  const auto play = [this]() { Play<GroundedGame>("", 30); };
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  const std::vector<std::uint32_t> map = DebugMapAtFrame30(screenshot, play);
  ASSERT_EQ(map.size(), static_cast<std::size_t>(kSide * kSide));
  EXPECT_EQ(map[96 * kSide + 96] & 0xFFFFFFu, 0xFFFFFFu) << "the tracked position's white dot in the middle";
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_collision_map", map, kSide, kSide, 0, 0.0));
  // The golden is the software device's map: a rewrite leaves the OpenGL run out.
  if (playcore_test::UpdatingGoldens() || !playcore_test::GlAvailableOrReported()) return;
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::vector<std::uint32_t> gl = DebugMapAtFrame30(screenshot, play);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  ASSERT_EQ(gl.size(), static_cast<std::size_t>(kSide * kSide));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_collision_map", gl, kSide, kSide, 4, 0.001));
}

}  // namespace
