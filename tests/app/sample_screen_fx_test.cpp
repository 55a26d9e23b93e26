// The sample's screen effects played headless: the colour, distortion and
// lens-flare effects load with level 1 and are listed with the renderer, and
// the level fades in from black over its first second.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/sample_screen_fx.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/d3d9/png_image.h"
#include "render/distortion_screen_fx.h"
#include "render/lens_flare_fx.h"
#include "render/renderer.h"
#include "render/screen_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "tools/samplegame/screen_fx.h"

namespace {

struct Seen {
  bool effectsListed = false;  // the three effects among the renderer's renderables
  std::vector<int> alphas;     // the fade's alpha after each update of level 1 (-1: off)
};
Seen g_seen;

bool Listed(const CKBase* object) {
  const CRenderer* renderer = GetRenderer();
  if (renderer == nullptr || object == nullptr) return false;
  for (const CKPtrListNode* node = renderer->GetRenderables().m_pHead; node != nullptr; node = node->m_pNext)
    if (node->m_pValue == object) return true;
  return false;
}

class FadeGame : public CKZqGameManager {
  K_CLASS(FadeGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    if (GetUpdateCount() == 2) playcore_test::PlaceHeroZero(this, playcore_test::kContentViewPlace);
    CKLoadingManager* loader = g_pYellowPages->m_pLoadingManager;
    if (loader == nullptr || GetCurrentLevel() != 1) return;
    CKBase* colour = loader->GetObject(kFamilyGraphics, sample::kColourFxClass, 0);
    CKBase* distortion = loader->GetObject(kFamilyGraphics, sample::kDistortionFxClass, 0);
    CKBase* flare = loader->GetObject(kFamilyGraphics, sample::kLensFlareFxClass, 0);
    g_seen.effectsListed = colour != nullptr && colour->IsKindOf(CColorizedScreenFx::kTypeId) && Listed(colour) &&
                           distortion != nullptr && distortion->IsKindOf(CDistortionScreenFx::kTypeId) &&
                           Listed(distortion) && flare != nullptr && flare->IsKindOf(CLensFlareFx::kTypeId) &&
                           Listed(flare);
    const CColorizedScreenFx* fx = FindLevelColourFx();
    if (fx != nullptr) g_seen.alphas.push_back(fx->IsActive() ? fx->GetCurrentColour()[3] : -1);
  }
};

struct SampleScreenFx : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    WalkHero();
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    unsetenv("PLAYCORE_SCREENSHOT");
    ScriptedSample::TearDown();
  }
};

// The fade falls by a thirtieth of the way each frame and ends after the
// first second; the frame half-way matches the golden image.
TEST_F(SampleScreenFx, LevelOneFadesInFromBlackOverItsFirstSecond) {
  Play<FadeGame>("", 45);
  EXPECT_TRUE(g_seen.effectsListed);
  ASSERT_GE(g_seen.alphas.size(), 40u);
  EXPECT_EQ(g_seen.alphas[0], 255) << "starts from black";
  std::size_t clear = 0;
  for (std::size_t i = 1; i < g_seen.alphas.size() && clear == 0; ++i) {
    EXPECT_LT(g_seen.alphas[i], g_seen.alphas[i - 1]) << "frame " << i;
    if (g_seen.alphas[i] == 0) clear = i;
  }
  EXPECT_GE(clear, 29u) << "clear after a second (30 frames)";
  EXPECT_LE(clear, 32u);
  ASSERT_LT(clear + 1, g_seen.alphas.size());
  EXPECT_EQ(g_seen.alphas[clear + 1], -1) << "then off";
}

TEST_F(SampleScreenFx, PictureHalfWayThroughTheFade) {
  const std::string screenshot = (m_Data.parent_path() / "playcore_sample_fade.png").string();
  setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
  Play<FadeGame>("", 16);
  ASSERT_FALSE(g_seen.alphas.empty());
  EXPECT_NEAR(g_seen.alphas.back(), 128, 10) << "half-way";
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height));
  std::filesystem::remove(screenshot);
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_fade_half_way", pixels, width, height));
}

// After the fade: the glass balls in front of the picture's quad, the lower
// one (kind 7) showing the scene behind it bent by its shape, the upper one
// (kind 8) with the sample picture added over it.
TEST_F(SampleScreenFx, PictureOfTheRefractingGlass) {
  const std::string screenshot = (m_Data.parent_path() / "playcore_sample_glass.png").string();
  setenv("PLAYCORE_SCREENSHOT", screenshot.c_str(), 1);
  Play<FadeGame>("", 45);
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(screenshot.c_str(), &pixels, &width, &height));
  std::filesystem::remove(screenshot);
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_refraction", pixels, width, height));
}

}  // namespace
