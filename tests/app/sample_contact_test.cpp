// Level 1's volume pair: hero 0, placed on the step and walking east (Left),
// carries the sphere under its node across the box on the step, and the
// sample hook hears 0x300 from the collision service while they overlap, and
// not before; the log shows the entry once.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/png_image.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Walked {
  float x;
  std::uint32_t messages;
};
std::vector<Walked> g_walk;

class ContactGame : public CKZqGameManager {
  K_CLASS(ContactGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetUpdateCount() == 5) playcore_test::PlaceHeroZero(this, CKVector3{-28.5f, 0.4f, 0.0f});
    CKBase* hook = SampleLevelObject(kFamilyHook, CKHkZqSample::kClassId, 0);
    CKObject* node = GetCurrentHeroNode();
    if (GetUpdateCount() < 20 || !hook || !hook->IsKindOf(CKHkZqSample::kTypeId) || !node ||
        !node->IsKindOf(CSGMovable::kTypeId))
      return;
    // The sphere hangs under the hero's node, which may lag the hero a little.
    g_walk.push_back({static_cast<CSGMovable*>(node)->GetWorldPosition()->x,
                      static_cast<CKHkZqSample*>(hook)->GetContact().GetMessages()});
  }
};

struct SampleContact : playcore_test::ScriptedSample {
  void SetUp() override {
    WalkHero();
    ScriptedSample::SetUp();
  }
};

TEST_F(SampleContact, TheHookHearsTheStandInCrossTheBox) {
  g_walk.clear();
  os::SetLogConfigForTest("warn,collision=debug");
  ::testing::internal::CaptureStderr();
  Play<ContactGame>("20 key down Left\n", 80);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  // The box spans x -25.5 to -24.5; the sphere (radius 0.5) reaches it from x -26 to -24.
  ASSERT_FALSE(g_walk.empty());
  std::uint32_t before = 0, inside = 0;
  for (std::size_t i = 1; i < g_walk.size(); ++i) {
    const bool heard = g_walk[i].messages > g_walk[i - 1].messages;
    // The service tests the pair in the frame after the walk moved the node, or in the same one.
    const float x = g_walk[i - 1].x, now = g_walk[i].x;
    if (now < -26.0f && x < -26.0f) {
      ++before;
      EXPECT_FALSE(heard) << "no contact before the box, at x " << now;
    } else if (x > -25.9f && now < -24.1f) {
      ++inside;
      EXPECT_TRUE(heard) << "in contact at x " << now;
    }
  }
  EXPECT_GT(before, 0u);
  EXPECT_GT(inside, 0u) << "the walk (0.2 a frame) passes through the box";
  EXPECT_GT(g_walk.back().messages, 0u);
  std::size_t lines = 0;
  for (std::size_t at = log.find("0x300 to the sample hook, depth "); at != std::string::npos;
       at = log.find("0x300 to the sample hook, depth ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << "one line for the one entry:\n" << log;
}

// The debug map (collision=debug) fills the volumes of the frame's contacts: in the middle of the
// crossing, the box and the sphere, centred on the hero, show their touching colour around the
// hero's white dot; before the box they are outlines only.
TEST_F(SampleContact, TheDebugMapFillsTheTouchingVolumes) {
  g_walk.clear();
  Play<ContactGame>("20 key down Left\n", 80);
  std::size_t first = 0, last = 0;
  for (std::size_t i = 1; i < g_walk.size(); ++i)
    if (g_walk[i].messages > g_walk[i - 1].messages) {
      if (first == 0) first = i;
      last = i;
    }
  ASSERT_GT(first, 0u);
  const auto touchingPixels = [&](std::uint32_t frames) {
    const std::string screenshot = (m_Data.parent_path() / "playcore_contact_map.png").string();
    setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
    os::SetLogConfigForTest("warn,collision=debug");
    g_walk.clear();
    Play<ContactGame>("20 key down Left\n", frames);
    os::SetLogConfigForTest(nullptr);
    unsetenv("PLAYCORE_SCREENSHOT");
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    if (!d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height)) return -1;
    std::filesystem::remove(screenshot);
    int count = 0;
    for (int y = height - 192; y < height; ++y)
      for (int x = 0; x < 192; ++x) count += (pixels[static_cast<std::size_t>(y * width + x)] & 0xFFFFFFu) == 0x20B0F0u;
    return count;
  };
  // g_walk's entry i is update 20 + i.
  EXPECT_GT(touchingPixels(static_cast<std::uint32_t>(20 + (first + last) / 2)), 0) << "in the box";
  EXPECT_EQ(touchingPixels(20), 0) << "before the box";
}

}  // namespace
