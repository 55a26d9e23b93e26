// The sample's tracked position keeps to level 1's ground: walking right from
// the west end it climbs the step across the walk line and comes down again,
// and the camera's node follows its height. Walking south it stops at the
// wall along z = -8 (0.002 before the line the walker's radius moves out) and
// slides along it.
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
  float x, y, z, cameraY;
  std::uint32_t frame;
};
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
    if (!IsWalkingByInput()) return;
    CSGMovable* camera = g_pYellowPages->m_pViewport ? g_pYellowPages->m_pViewport->GetCameraNode() : nullptr;
    const CKVector3* at = GetCurrentHeroNodePosition();
    g_steps.push_back({at->x, at->y, at->z, camera ? camera->GetModellingMatrix()->pos.y : -100.0f, ++m_u32Frame});
  }
  std::uint32_t m_u32Frame = 0;  // frames walked by input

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

// The wall's line along z = -8 moved out by the walker's radius, and the sweep's clearance.
constexpr float kStopZ = -8.0f + 0.5f + 0.002f;

std::size_t CountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++count;
  return count;
}

using SampleCollision = playcore_test::ScriptedSample;

TEST_F(SampleCollision, TheTrackedPositionClimbsTheStepAndComesDown) {
  g_steps.clear();
  Play<GroundedGame>("20 key down Right\n", 160);
  // The step lies 0.3 high between x = -30 and -20; the floor is at 0 on both sides.
  int before = 0, on = 0, after = 0;
  for (const Step& s : g_steps) {
    EXPECT_EQ(s.cameraY, s.y) << "the camera's node follows at x " << s.x;
    if (s.x < -30.01f) {
      ++before;
      EXPECT_EQ(s.y, 0.0f) << "before the step at x " << s.x;
    } else if (s.x > -29.99f && s.x < -20.01f) {
      ++on;
      EXPECT_NEAR(s.y, 0.3f, 1e-5f) << "on the step at x " << s.x;
    } else if (s.x > -19.99f) {
      ++after;
      EXPECT_EQ(s.y, 0.0f) << "after the step at x " << s.x;
    }
  }
  EXPECT_GT(before, 0);
  EXPECT_GE(on, 10) << "the walk (about 0.7 a frame) crosses the whole 10-unit step";
  EXPECT_GT(after, 0);
}

TEST_F(SampleCollision, HoldingDownStopsAtTheWallAndLogsTheContactOnce) {
  g_steps.clear();
  os::SetLogConfigForTest("warn,collision=debug");
  ::testing::internal::CaptureStderr();
  Play<GroundedGame>("20 key down Down\n", 100);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_FALSE(g_steps.empty());
  for (const Step& s : g_steps) EXPECT_GE(s.z, kStopZ - 1e-3f) << "never past the wall, frame " << s.frame;
  EXPECT_NEAR(g_steps.back().z, kStopZ, 1e-3f);
  EXPECT_EQ(g_steps.back().x, -50.0f);
  EXPECT_EQ(CountOf(log, "collision: walk stopped at x=-50.000 z=-7.498 (result 2)"), 1u) << log;
  EXPECT_EQ(CountOf(log, "walk stopped"), 1u) << "once per contact, not every frame";
}

TEST_F(SampleCollision, HoldingDownAndLeftSlidesAlongTheWall) {
  g_steps.clear();
  // Down until the wall stops the walk, then Left as well.
  Play<GroundedGame>("20 key down Down\n70 key down Left\n", 100);
  int sliding = 0;
  float lastX = 0.0f;
  for (const Step& s : g_steps) {
    if (s.frame <= 50 || s.x < -59.0f) {
      lastX = s.x;
      continue;
    }
    if (s.x < -50.0f) {
      ++sliding;
      EXPECT_NEAR(s.z, kStopZ, 1e-3f) << "z stays at the wall, frame " << s.frame;
      EXPECT_LT(s.x, lastX) << "x keeps changing, frame " << s.frame;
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
  // Until the sample hook first places its node, the platform lies where its record put it.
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
  if (!playcore_test::GlAvailableOrReported()) return;
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  const std::vector<std::uint32_t> gl = DebugMapAtFrame30(screenshot, play);
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  ASSERT_EQ(gl.size(), static_cast<std::size_t>(kSide * kSide));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_collision_map", gl, kSide, kSide, 4, 0.001));
}

}  // namespace
