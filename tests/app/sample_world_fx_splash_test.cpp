// Level 1's pool on the fixed 16 ms frame clock: hero 0, placed on the floor south of the pool,
// runs north and jumps into it. It splashes where it enters the water (the splash node plays at
// the water's surface, logged by the effect service), then wades and swims on, leaving ripples
// behind it; the picture shows the splash and the wake on both devices.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/objects/yellow_pages.h"
#include "fx/water.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/sg_node.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/hero_grounds.h"
#include "tools/samplegame/water_fx.h"

namespace {

// Hero 0's start on the floor south of the pool, facing north.
constexpr float kSplashStart[3] = {-27.0f, 0.0f, 9.5f};
constexpr std::uint32_t kFrames = 300;
// North at once, a jump on the way: the hero lands in the water and swims on north.
constexpr const char* kSplashScript =
    "20 key down Up\n"
    "40 key down Space\n"
    "41 key up Space\n"
    "100 key up Up\n"
    "200 key down Right\n";
// The pictures, one over the other in the golden: the splash grown (this many frames after it
// began), and the wake behind the hero swimming west once afloat.
constexpr std::uint32_t kSplashPictureDelay = 10;
constexpr std::uint32_t kWakePictureFrame = 290;

struct SplashSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  std::uint32_t splashFrame = 0;   // the first frame a splash node played
  std::uint32_t ripples = 0;       // ripples fired by the wave nodes
  std::uint32_t wakeFrames = 0;    // frames hero 0 held a wave node
  float splashY = 0.0f;
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_splash;

template <class T>
T* LevelNode(std::uint32_t classId, std::uint32_t i) {
  CKBase* object = SampleLevelObject(kFamilyLogic, classId, i);
  return object && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

class SplashGame : public CKZqGameManager {
  K_CLASS(SplashGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    CKHkHero* hero = playcore_test::HeroZero(this);
    if (hero == nullptr) return;
    if (!g_splash.placed) {
      playcore_test::PlaceHero(hero, CKVector3(kSplashStart[0], kSplashStart[1], kSplashStart[2]));
      g_splash.placed = true;
      return;
    }
    ++g_splash.frame;
    for (std::uint32_t i = 0; i < sample::kWaterSplashNodes; ++i) {
      CKWaterSplashNodeFx* splash = LevelNode<CKWaterSplashNodeFx>(sample::kWaterSplashNodeClass, i);
      if (splash == nullptr || !splash->IsPlaying() || g_splash.splashFrame != 0) continue;
      g_splash.splashFrame = g_splash.frame;
      if (CNode* mesh = splash->GetFirstMesh()) g_splash.splashY = mesh->GetModellingMatrix()->pos.y;
    }
    std::uint32_t ripples = 0;
    for (std::uint32_t i = 0; i < sample::kWaterWaveNodes; ++i)
      if (CKWaterWaveNodeFx* wave = LevelNode<CKWaterWaveNodeFx>(sample::kWaterWaveNodeClass, i))
        ripples += wave->GetRipples();
    g_splash.ripples = ripples;
    if (hero->m_wakeFx != nullptr) ++g_splash.wakeFrames;
    const bool splashPicture = g_splash.splashFrame != 0 && g_splash.frame == g_splash.splashFrame + kSplashPictureDelay;
    if (splashPicture || g_splash.frame == kWakePictureFrame) {
      int width = 0, height = 0;
      const std::vector<std::uint32_t> pixels =
          playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &width, &height);
      if (g_splash.pixels.empty() || width == g_splash.width) {
        g_splash.pixels.insert(g_splash.pixels.end(), pixels.begin(), pixels.end());
        g_splash.width = width;
        g_splash.height += height;
      }
    }
  }
};

struct SampleWorldFxSplash : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    FixedClockSample::SetUp();
    g_splash = SplashSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleWorldFxSplash, HeroZeroJumpsIntoThePoolSplashesAndLeavesAWake) {
  const std::string log = PlayLogged<SplashGame>(kSplashScript, kFrames, "warn,fx=debug");
  ASSERT_NE(g_splash.splashFrame, 0u) << log;
  EXPECT_NEAR(g_splash.splashY, sample::kPoolWaterY, 1e-4f) << "on the water's surface";
  EXPECT_NE(log.find("fx: splash at ("), std::string::npos) << log;
  EXPECT_GT(g_splash.wakeFrames, 20u);
  EXPECT_GE(g_splash.ripples, 3u);
  ASSERT_EQ(g_splash.pixels.size(), static_cast<std::size_t>(g_splash.width) * g_splash.height);
  ASSERT_GT(g_splash.height, 0);
  EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_fx_splash", g_splash.pixels, g_splash.width, g_splash.height,
                                                 GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleWorldFxSplash, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
