// The sample's look-at chain played headless: the hook aims it at the camera
// each frame and the figure's head turns from its animated pose towards it,
// within the joint's limits and at the chain's rate.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "core/objects/class_registry.h"
#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "render/chain.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "tools/samplegame/chains.h"

namespace {

struct Seen {
  bool aimed = false;        // enabled as a look-at chain with a target
  float largestTurn = 0.0f;  // degrees of the head's saved rotation
  bool withinLimits = true;
  bool animatedChainLoaded = false;
};
Seen g_seen;
bool g_idleChain = false;
// The blending figure's part of the 800 x 600 picture.
constexpr int kCropX = 220, kCropY = 220, kCropWidth = 120, kCropHeight = 260;

class ChainGame : public CKZqGameManager {
  K_CLASS(ChainGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    playcore_test::HoldHeroAtContentView(this);
    CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
    if (loader == nullptr) return;
    CKBase* ik = loader->GetObject(kFamilyGraphics, sample::kIKChainClass, 0);
    CKBase* aim = loader->GetObject(kFamilyGraphics, sample::kAnimatedChainClass, 0);
    g_seen.animatedChainLoaded |= aim != nullptr && aim->IsKindOf(CKAnimatedChain::kTypeId) &&
                                  static_cast<CKAnimatedChain*>(aim)->GetNode() != nullptr;
    if (ik == nullptr || !ik->IsKindOf(CKIKChain::kTypeId)) return;
    auto* chain = static_cast<CKIKChain*>(ik);
    if (g_idleChain) chain->m_u8CurrentLimitSet = 1;
    if (chain->m_u8Enabled == 0 || chain->m_u32Type != kIKTypeLookAt || chain->GetLink(0) == nullptr) return;
    g_seen.aimed = true;
    CKVector3 angles;
    chain->GetLink(0)->m_qSaved.ToEulerDegrees(&angles);
    const float turn = std::sqrt(angles.x * angles.x + angles.y * angles.y);
    if (turn > g_seen.largestTurn) g_seen.largestTurn = turn;
    g_seen.withinLimits &= std::fabs(angles.x) <= sample::kLookPitchLimit + 0.01f &&
                           std::fabs(angles.y) <= sample::kLookYawLimit + 0.01f && std::fabs(angles.z) < 0.01f;
  }
};

struct SampleChain : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    // The golden image is the software device's.
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    unsetenv("PLAYCORE_SCREENSHOT");
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleChain, TheFigureTurnsItsHeadTowardsTheCamera) {
  Play<ChainGame>("", 90);
  EXPECT_TRUE(g_seen.aimed);
  EXPECT_GT(g_seen.largestTurn, 5.0f) << g_seen.largestTurn;
  EXPECT_TRUE(g_seen.withinLimits);
  EXPECT_TRUE(g_seen.animatedChainLoaded);
}

// The picture around the blending figure after a second and a half: its
// head turned towards the camera; with the chain idle (a limit set it does
// not have) the same frame differs there.
TEST_F(SampleChain, PictureOfTheTurnedHead) {
  auto shoot = [&](bool idle) {
    g_idleChain = idle;
    const std::string screenshot = (m_Data.parent_path() / "playcore_sample_chain.png").string();
    setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
    Play<ChainGame>("", 90);
    std::vector<std::uint32_t> pixels, crop;
    int width = 0, height = 0;
    EXPECT_TRUE(d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height));
    std::filesystem::remove(screenshot);
    if (width < kCropX + kCropWidth || height < kCropY + kCropHeight) return crop;
    for (int y = kCropY; y < kCropY + kCropHeight; ++y)
      for (int x = kCropX; x < kCropX + kCropWidth; ++x) crop.push_back(pixels[static_cast<std::size_t>(y * width + x)]);
    return crop;
  };
  const std::vector<std::uint32_t> turned = shoot(false);
  ASSERT_FALSE(turned.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_figure_looks", turned, kCropWidth, kCropHeight, 3, 0.001));
  const std::vector<std::uint32_t> idle = shoot(true);
  ASSERT_EQ(idle.size(), turned.size());
  EXPECT_NE(idle, turned);
  g_idleChain = false;
}

}  // namespace
