// The sample's hammer in the running program, on the fixed frame clock: level 1's event hook 5 is
// the hammer. Until the competitor and difficulty screens exist the test starts it as the events
// screen will: event index 5 and 0x26CC to the game manager. The test centre counts in and says
// "go"; the script presses Space, taps Up while the hammer swings, walks and lets Space go; the
// hammer lands, the attempt logs its distance and points, and without a record screen the
// sequence returns to the front end. Two pictures on both devices (the software device exactly,
// OpenGL within 4 levels a channel on 0.1% of the pixels): the swing, power rising, and the record
// details the test centre opens as soon as the stage closes, with the hammer's four items.
#include <gtest/gtest.h>

#include "fx/input_icon.h"

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "fx/explosion.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "game/events/hammer_event.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "render/node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kHammerStartFrame = 10;
bool g_isHammer = false, g_hammerLanded = false, g_hammerFinished = false;
// The landing's camera shake and the power effect: shaken frames after the landing, and the power
// effect emitting at the thrower during the strong swing.
std::uint32_t g_shakenAfterLanding = 0;
// The thrower's spin over two swing frames: its animation's step, the power and the frame length.
constexpr std::uint32_t kSpinFrame = 307;
float g_spinTime[2] = {-1.0f, -1.0f}, g_spinDuration = 0.0f, g_spinPower = -1.0f, g_spinStep = 0.0f;
bool g_powerEffectEmitting = false;
float g_powerEffectOffset = -1.0f;
std::int32_t g_hammerNextLevel = -2;
std::uint32_t g_goFrame = 0, g_startFrame = 0, g_releaseFrame = 0, g_landFrame = 0;

// The swing with the power rising (the thrower walking, the window indicator shown) and the record
// details after the landing.
constexpr std::uint32_t kHammerPictureFrames[2] = {307, 560};
struct HammerSeen {
  std::vector<std::uint32_t> pixels[2];
  int width[2] = {}, height[2] = {};
} g_hammerSeen;

class HammerGame : public CKZqGameManager {
  K_CLASS(HammerGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* hammer = static_cast<CKHkZendraGameHammer*>(m_apEventHooks[5]);
    if (++m_u32Frames == kHammerStartFrame) {
      g_isHammer = hammer && hammer->IsKindOf(CKHkZendraGameHammer::kTypeId);
      if (!g_isHammer) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 5;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kHammerStartFrame || !g_isHammer) return;
    playcore_test::AnswerExplanationAtOnce(this);
    const std::uint32_t now = os::FramesPresented();
    if (g_goFrame == 0 && !hammer->m_bWaitingForStart) g_goFrame = now;
    if (g_startFrame == 0 && hammer->m_u8Phase == CKHkZendraGameHammer::kPhaseWindUp) g_startFrame = now;
    if (g_releaseFrame == 0 && hammer->m_bReleased) g_releaseFrame = now;
    if (g_landFrame == 0 && hammer->m_bLanded) g_landFrame = now;
    g_hammerLanded = g_hammerLanded || hammer->m_bLanded;
    if (const CKSrvCamera* camera = CKSrvCamera::Get(); camera && hammer->m_bLanded && (camera->m_u32Flags & CKSrvCamera::kFlagQuakes))
      ++g_shakenAfterLanding;
    if ((now == kSpinFrame || now == kSpinFrame + 1) && hammer->m_pThrower && hammer->m_u8Phase == CKHkZendraGameHammer::kPhaseSwing) {
      g_spinTime[now - kSpinFrame] = hammer->m_pThrower->GetAnimationTime();
      g_spinDuration = hammer->m_pThrower->GetAnimationDuration();
      g_spinPower = hammer->m_Swing.m_fPower;
      g_spinStep = frame ? frame->GetStep(0) : 0.0f;
    }
    if (now == kHammerPictureFrames[0] && hammer->m_pPowerEffect && hammer->m_pPowerEffect->IsKindOf(CParticlesNodeFx::kTypeId)) {
      auto* power = static_cast<CParticlesNodeFx*>(hammer->m_pPowerEffect);
      g_powerEffectEmitting = (power->GetFlags() & kParticlesEmitting) != 0;
      if (const CKMatrix* at = power->GetModellingMatrix())
        g_powerEffectOffset = std::fabs(at->pos.x - hammer->m_vThrowerAt.x) + std::fabs(at->pos.z - hammer->m_vThrowerAt.z);
    }
    for (int i = 0; i < 2; ++i)
      if (now == kHammerPictureFrames[i] && g_hammerSeen.pixels[i].empty())
        g_hammerSeen.pixels[i] = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice,
                                                                     &g_hammerSeen.width[i], &g_hammerSeen.height[i]);
    g_hammerFinished = g_hammerFinished || hammer->m_bClosed;
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_hammerNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

struct SampleHammer : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isHammer = g_hammerLanded = g_hammerFinished = false;
    g_shakenAfterLanding = 0;
    g_spinTime[0] = g_spinTime[1] = g_spinPower = -1.0f;
    g_spinDuration = g_spinStep = 0.0f;
    g_powerEffectEmitting = false;
    g_powerEffectOffset = -1.0f;
    g_hammerNextLevel = -2;
    g_goFrame = g_startFrame = g_releaseFrame = g_landFrame = 0;
    g_hammerSeen = HammerSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  static void ExpectHammerPictures(bool gl) {
    const char* names[2] = {"sample_hammer_swing", "sample_hammer_result"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(g_hammerSeen.pixels[i].empty()) << names[i];
      EXPECT_TRUE(playcore_test::MatchesDeviceGolden(names[i], g_hammerSeen.pixels[i], g_hammerSeen.width[i],
                                                     g_hammerSeen.height[i], gl));
    }
  }
};

// "Go" comes at frame 105 and the countdown runs; Space pressed at 230 starts the throw (frame 232);
// the thrower's wind-up, lowered arms and first turn play before the swing starts (frame 271); five
// taps of Up raise the power to 100 while the thrower walks, and Space let go at 337 releases the
// hammer inside the window (frame 338); the release and follow-through play as it flies.
constexpr const char* kHammerScript =
    "230 key down Space\n"
    "277 key down Up\n280 key up Up\n"
    "285 key down Up\n288 key up Up\n"
    "293 key down Up\n296 key up Up\n"
    "301 key down Up\n304 key up Up\n"
    "309 key down Up\n312 key up Up\n"
    "337 key up Space\n";

TEST_F(SampleHammer, AThrowFromTheCircleLandsInTheFieldAndTheResultOpensTheRecordDetails) {
  const std::string log = PlayLogged<HammerGame>(kHammerScript, 700, "warn,events=debug,sequence=info,menu=info");
  ASSERT_TRUE(g_isHammer);
  EXPECT_NE(log.find("event 5: 0x955 prepare"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(g_goFrame, 105u);
  EXPECT_EQ(g_startFrame, 232u);
  EXPECT_EQ(g_releaseFrame, 338u);
  EXPECT_TRUE(g_hammerLanded) << log.substr(0, 6000);
  EXPECT_TRUE(g_hammerFinished);
  const std::size_t at = log.find("hammer: player 1 attempt 1 distance ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  float distance = 0.0f;
  unsigned points = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "hammer: player 1 attempt 1 distance %f points %u", &distance, &points), 2);
  EXPECT_GT(distance, 50.0f) << "a full-power throw released inside the window";
  EXPECT_LE(distance, 80.0f);
  EXPECT_GT(points, 1500u) << "the first stage's points target is beaten";
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 6000);
  EXPECT_EQ(g_hammerNextLevel, -2) << "the level stays under the record details";
  EXPECT_LT(g_landFrame, kHammerPictureFrames[1]) << "the result picture comes after the landing";
  // The thrower's animation set, one entry a phase: ready, wind-up, the arms lowered, the first
  // turn, the spin, the release, the follow-through; every one of them in the sample's set.
  playcore_test::ExpectLinesInOrder(log, {"hammer: thrower animation 0", "hammer: thrower animation 1",
                                          "hammer: thrower animation 2", "hammer: thrower animation 3",
                                          "hammer: thrower animation 4", "hammer: thrower animation 5",
                                          "hammer: thrower animation 6"});
  EXPECT_EQ(log.find("(none in its set)"), std::string::npos) << log.substr(0, 6000);
  // The spin speeds up with the power: a frame of the swing advances it by (power / 100 + 0.5) frames.
  ASSERT_GE(g_spinTime[0], 0.0f);
  ASSERT_GE(g_spinTime[1], 0.0f);
  ASSERT_GT(g_spinDuration, 0.0f);
  EXPECT_GT(g_spinPower, 50.0f) << "the taps have raised the power by then";
  const float advanced = std::fmod(g_spinTime[1] - g_spinTime[0] + g_spinDuration, g_spinDuration);
  EXPECT_NEAR(advanced, (g_spinPower * 0.01f + 0.5f) * g_spinStep, 1e-4f);
  EXPECT_GT(g_shakenAfterLanding, 10u) << "the landing shakes the camera";
  EXPECT_TRUE(g_powerEffectEmitting) << "the power effect runs while the swing is strong";
  EXPECT_GE(g_powerEffectOffset, 0.0f);
  EXPECT_LT(g_powerEffectOffset, 0.05f) << "the power effect stands at the thrower (who walks 0.01 a frame)";
  ExpectHammerPictures(false);
}

TEST_F(SampleHammer, TheGlDeviceShowsTheSameSwingAndResult) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<HammerGame>(kHammerScript, 700);
  ASSERT_TRUE(g_isHammer);
  ExpectHammerPictures(true);
}

// From the title, on the fixed frame clock: tests/app/data/play_hammer.input goes through the
// language screen, the title and the main menu to the events screen, whose sixth button (the
// hammer: Down, then Right twice) leads to the competitors (no second player joins) and the
// difficulty, whose "Start" names level 1 with event 5. Level 1's own event centre counts in and
// says "go"; the script holds Space, taps Up while the hammer swings and lets Space go. Two
// pictures on both devices: the swing (power 80, the release-window indicator and the power
// prompt shown) and the result view, the field across the picture with the two displays, after
// the stage has closed (its "Finished" over it).
std::uint8_t g_titleHammerEvent = 0xFF;
constexpr std::uint32_t kTitlePictureFrames[2] = {1007, 1300};
bool g_titleIndicatorShown = false, g_titlePromptShown = false, g_titleResultView = false, g_titleSounds = false;
std::uint32_t g_titleDetonations = 0;

class HammerFromTitleGame : public CKZqGameManager {
  K_CLASS(HammerFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* hammer = static_cast<CKHkZendraGameHammer*>(m_apEventHooks[5]);
    if (m_u8SequenceStep == 9 && !g_isHammer) {
      g_titleHammerEvent = m_u8EventIndex;
      g_isHammer = hammer && hammer->IsKindOf(CKHkZendraGameHammer::kTypeId);
    }
    if (!g_isHammer) return;
    const std::uint32_t now = os::FramesPresented();
    if (g_goFrame == 0 && !hammer->m_bWaitingForStart) g_goFrame = now;
    if (g_startFrame == 0 && hammer->m_u8Phase == CKHkZendraGameHammer::kPhaseWindUp) g_startFrame = now;
    if (g_releaseFrame == 0 && hammer->m_bReleased) g_releaseFrame = now;
    if (g_landFrame == 0 && hammer->m_bLanded) g_landFrame = now;
    g_hammerLanded = g_hammerLanded || hammer->m_bLanded;
    g_hammerFinished = g_hammerFinished || hammer->m_bClosed;
    if (now == kTitlePictureFrames[0]) {
      g_titleIndicatorShown = hammer->m_bIndicatorOn;
      // Shown, with a glyph and a size it can be seen at.
      const CKInputIconNodeFx* prompt = hammer->m_pPromptNode;
      g_titlePromptShown = prompt != nullptr && prompt->IsShown() && prompt->GetShownGlyph() != nullptr &&
                           prompt->GetPlacedSize()[0] > 0.0f && prompt->GetPlacedSize()[1] > 0.0f;
    }
    if (now == kTitlePictureFrames[1]) {
      g_titleResultView = hammer->m_u8View == CKHkZendraGameHammer::kViewResult;
      g_titleSounds = hammer->m_pSounds != nullptr;
      std::uint8_t count = 0;
      CKSrvFx* fx = CKSrvFx::Get();
      CKNodeFx** nodes = fx ? fx->FindFx(static_cast<std::int32_t>(CKExplosionNodeFx::kTypeId), &count, 0) : nullptr;
      for (std::uint8_t i = 0; nodes && i < count; ++i)
        if (nodes[i]->IsKindOf(CKExplosionNodeFx::kTypeId))
          g_titleDetonations += static_cast<CKExplosionNodeFx*>(nodes[i])->GetDetonationCount();
    }
    for (int i = 0; i < 2; ++i)
      if (now == kTitlePictureFrames[i] && g_hammerSeen.pixels[i].empty())
        g_hammerSeen.pixels[i] = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice,
                                                                     &g_hammerSeen.width[i], &g_hammerSeen.height[i]);
    if (m_i32NumNextLevel != -1) {
      g_hammerNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  bool m_bDone = false;
};

struct SampleHammerFromTitle : SampleHammer {
  void SetUp() override {
    SampleHammer::SetUp();
    StartAtFrontEnd();
    g_titleHammerEvent = 0xFF;
    g_titleIndicatorShown = g_titlePromptShown = g_titleResultView = g_titleSounds = false;
    g_titleDetonations = 0;
  }
  static void ExpectTitlePictures(bool gl) {
    const char* names[2] = {"sample_hammer_title_swing", "sample_hammer_title_result"};
    for (int i = 0; i < 2; ++i) {
      ASSERT_FALSE(g_hammerSeen.pixels[i].empty()) << names[i];
      EXPECT_TRUE(playcore_test::MatchesDeviceGolden(names[i], g_hammerSeen.pixels[i], g_hammerSeen.width[i],
                                                     g_hammerSeen.height[i], gl));
    }
  }
};

TEST_F(SampleHammerFromTitle, TheHammerIsChosenOnTheEventsScreenAndThrownIntoTheField) {
  const std::string script = playcore_test::AppDataScript("play_hammer.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_hammer.input";
  const std::string log = PlayLogged<HammerFromTitleGame>(script, 1590, "warn,events=info,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("event 5 starts level 1"), std::string::npos) << log.substr(0, 4000);
  ASSERT_TRUE(g_isHammer) << "the sequence prepared the hammer\n" << log.substr(0, 6000);
  EXPECT_EQ(g_titleHammerEvent, 5);
  // "Go" at 822; Space pressed at 930 starts the throw (932), the swing starts after the thrower's
  // first three animations, and Space let go at 1037 releases it.
  EXPECT_EQ(g_goFrame, 822u);
  EXPECT_EQ(g_startFrame, 932u);
  EXPECT_EQ(g_releaseFrame, 1038u);
  EXPECT_TRUE(g_hammerLanded) << log.substr(0, 6000);
  EXPECT_TRUE(g_hammerFinished);
  const std::size_t at = log.find("hammer: player 1 attempt 1 distance ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  float distance = 0.0f;
  unsigned points = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "hammer: player 1 attempt 1 distance %f points %u", &distance, &points), 2);
  EXPECT_GT(distance, 50.0f) << "a full-power throw released inside the window";
  EXPECT_LE(distance, 80.0f);
  EXPECT_EQ(g_hammerNextLevel, -2) << "the level stays under the record details";
  EXPECT_TRUE(g_titleIndicatorShown) << "the swing's picture is taken inside the release window";
  EXPECT_TRUE(g_titlePromptShown) << "the power button's prompt, sized and with its glyph, during the swing";
  EXPECT_LT(g_landFrame, kTitlePictureFrames[1]);
  EXPECT_TRUE(g_titleResultView);
  EXPECT_TRUE(g_titleSounds) << "the hook's sound list";
  EXPECT_EQ(g_titleDetonations, 2u) << "the two landing effects, each set off once";
  ExpectTitlePictures(false);
}

TEST_F(SampleHammerFromTitle, TheGlDeviceShowsTheSameSwingAndResult) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  const std::string script = playcore_test::AppDataScript("play_hammer.input");
  ASSERT_FALSE(script.empty());
  Play<HammerFromTitleGame>(script.c_str(), 1390);
  ASSERT_TRUE(g_isHammer);
  ExpectTitlePictures(true);
}

}  // namespace
