// Level 1's screen effects on the fixed 16 ms frame clock. Hero 0 stands at the content view
// while play start's flash fades in, holds and fades out (its hold is a golden); it is then
// placed on the damaging patch (the red one-shot filter: a golden while it fades), in the pool
// (the blur: a golden; out again, the blur stops), in the detection box (slow motion: the game
// clock's scale is 0.3 for one second of unscaled time, then 1.0 again), at the glass balls'
// corner (the distortion starts) and in sector 1 (the HDR request is pushed). Play start
// switched the lens flare on.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "core/io/loading_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "fx/filter.h"
#include "fx/flash.h"
#include "fx/screen_passes.h"
#include "game/flow/zq_game_manager.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/lens_flare_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_screen_effects.h"
#include "tools/samplegame/screen_fx.h"

namespace {

// The run's steps (level 1's updates; the script's frames run alongside). Hero 0 is placed
// south of each box and walks into it.
constexpr std::uint32_t kFlashHoldPicture = 20;  // updates into the flash's hold
constexpr std::uint32_t kBeforePatch = 70, kBeforePool = 200, kOutOfPool = 280;
constexpr std::uint32_t kIntoBox = 300, kOutOfBox = 320, kSlowChecked = 310;
constexpr std::uint32_t kAfterSlow = 390;  // more than a second of unscaled time after the box
constexpr std::uint32_t kBeforeGlass = 400, kToSectorOne = 460;
constexpr std::uint32_t kFrames = 540;
constexpr const char* kWalks =
    "72 key down Up\n190 key up Up\n202 key down Up\n260 key up Up\n402 key down Down\n440 key up Down\n";
// The pictures: this many updates after the filter's and the blur's nodes start.
constexpr std::uint32_t kFilterPictureAfter = 8, kBlurPictureAfter = 20;

const CKVector3 kBeforePatchPlace{-55.0f, 0.0f, 11.0f};
const CKVector3 kBeforePoolPlace{-27.0f, 0.0f, 10.0f};
const CKVector3 kWestFloorPlace{-27.0f, 0.0f, 4.0f};
const CKVector3 kBoxPlace{-50.0f, 0.0f, 10.0f};
const CKVector3 kBoxLeftPlace{-50.0f, 0.0f, 0.0f};
const CKVector3 kBeforeGlassPlace{-0.45f, -2.7f, 3.6f};
const CKVector3 kSectorOnePlace{50.0f, 0.1f, 0.0f};
const CKVector3 kAirlockPlace{11.0f, 0.1f, 0.0f};
struct ScreenSeen {
  std::uint32_t frame = 0;
  std::uint32_t holdFrames = 0, filterFrames = 0, blurFrames = 0;
  bool flareActive = false;
  float slowScale = 0.0f, afterScale = 0.0f;
  playcore_test::DevicePicture flash, filter, blur;
} g_screen;

template <class T>
T* ScreenLevelObject(std::uint32_t family, std::uint32_t classId) {
  CKLoadingManager* loader = g_pYellowPages != nullptr ? g_pYellowPages->m_pLoadingManager : nullptr;
  CKBase* object = loader != nullptr ? loader->GetObject(family, classId, 0) : nullptr;
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

class ScreenEffectsGame : public CKZqGameManager {
  K_CLASS(ScreenEffectsGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    const std::uint32_t f = ++g_screen.frame;
    if (f < kBeforePatch) playcore_test::HoldHeroAtContentView(this);
    if (f == kBeforePatch) playcore_test::PlaceHeroZero(this, kBeforePatchPlace);
    if (f == kBeforePool) playcore_test::PlaceHeroZero(this, kBeforePoolPlace);
    if (f == kOutOfPool) playcore_test::PlaceHeroZero(this, kWestFloorPlace);
    if (f == kIntoBox) playcore_test::PlaceHeroZero(this, kBoxPlace);
    if (f == kOutOfBox) playcore_test::PlaceHeroZero(this, kBoxLeftPlace);
    if (f == kBeforeGlass) playcore_test::PlaceHeroZero(this, kBeforeGlassPlace);
    // Sector 1's floor streams in with the sector: until it is there the hero waits in the airlock.
    if (f >= kToSectorOne && !playcore_test::PlaceHeroZero(this, kSectorOnePlace))
      playcore_test::PlaceHeroZero(this, kAirlockPlace);
    if (auto* filter = ScreenLevelObject<CKFilterNode2dFx>(kFamilyLogic, sample::kFilterNodeFxClass);
        filter != nullptr && !filter->IsIdle() && ++g_screen.filterFrames == kFilterPictureAfter)
      g_screen.filter.Read();
    if (auto* blur = ScreenLevelObject<CKBlurNodeFx>(kFamilyLogic, sample::kBlurNodeFxClass);
        blur != nullptr && !blur->IsIdle() && ++g_screen.blurFrames == kBlurPictureAfter)
      g_screen.blur.Read();
    if (auto* flash = ScreenLevelObject<CKFlashNode2dFx>(kFamilyLogic, sample::kFlashNodeFxClass);
        flash != nullptr && flash->GetPhase() == 1 && ++g_screen.holdFrames == kFlashHoldPicture)
      g_screen.flash.Read();
    if (const CKGameClock* clock = GetGameClock()) {
      if (f == kSlowChecked) g_screen.slowScale = clock->GetTimeScale();
      if (f == kAfterSlow) g_screen.afterScale = clock->GetTimeScale();
    }
    if (auto* flare = ScreenLevelObject<CLensFlareFx>(kFamilyGraphics, sample::kLensFlareFxClass))
      g_screen.flareActive = flare->IsActive();
  }

};

struct SampleScreenEffects : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    g_screen = ScreenSeen{};
    WalkHero();
    FixedClockSample::SetUp();
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleScreenEffects, LevelOneSwitchesItsScreenEffectsWhereTheHeroGoes) {
  const std::string log = PlayLogged<ScreenEffectsGame>(kWalks, kFrames, "warn,fx=debug");
  EXPECT_GE(g_screen.holdFrames, kFlashHoldPicture) << "play start's flash reaches its hold";
  EXPECT_TRUE(g_screen.flareActive) << "play start switched the lens flare on";
  EXPECT_FLOAT_EQ(g_screen.slowScale, sample::kSlowMotionScale) << "slow motion in the detection box";
  EXPECT_FLOAT_EQ(g_screen.afterScale, 1.0f) << "one second later the clock runs at its pace again";
  playcore_test::ExpectLinesInOrder(log, {"fx: flash start", "fx: flash stop"});
  playcore_test::ExpectLinesInOrder(log, {"fx: filter start (one-shot)", "fx: filter stop", "fx: blur start", "fx: blur stop",
                                          "fx: time scale 0.300", "fx: time scale 1.000", "fx: distortion start",
                                          "fx: hdr start (stacked)"});
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_flash_hold", g_screen.flash, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_filter", g_screen.filter, GetParam()));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_fx_blur", g_screen.blur, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleScreenEffects, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
