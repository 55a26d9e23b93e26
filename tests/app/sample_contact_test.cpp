// Level 1's volume pair: holding Right, the hero stand-in's sphere crosses the
// box on the step, and the sample hook hears 0x300 from the collision service
// while they overlap, and not before; the log shows the entry once.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"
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
    CKBase* hook = SampleLevelObject(kFamilyHook, CKHkZqSample::kClassId, 0);
    if (!IsWalkingByInput() || !hook || !hook->IsKindOf(CKHkZqSample::kTypeId)) return;
    g_walk.push_back({GetCurrentHeroNodePosition()->x, static_cast<CKHkZqSample*>(hook)->GetContact().GetMessages()});
  }
};

using SampleContact = playcore_test::ScriptedSample;

TEST_F(SampleContact, TheHookHearsTheStandInCrossTheBox) {
  g_walk.clear();
  os::SetLogConfigForTest("warn,collision=debug");
  ::testing::internal::CaptureStderr();
  Play<ContactGame>("20 key down Right\n", 160);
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
  EXPECT_GT(inside, 0u) << "the walk (about 0.7 a frame) passes through the box";
  EXPECT_GT(g_walk.back().messages, 0u);
  std::size_t lines = 0;
  for (std::size_t at = log.find("0x300 to the sample hook, depth "); at != std::string::npos;
       at = log.find("0x300 to the sample hook, depth ", at + 1))
    ++lines;
  EXPECT_EQ(lines, 1u) << "one line for the one entry:\n" << log;
}

}  // namespace
