// Level 1's 2D layers in the whole sample: the logo in the back layer, the
// title and the speech's subtitle in the front layer, drawn over the 3D view
// (golden images of the software device, exact), a language change that
// rebuilds the title, and a window resize that keeps the layers' positions
// and lays the texts out again once. Then the flash banner: Enter plays its
// "pressed" label, whose events reach the sample hook, and its layout at 4:3
// and 16:9.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/objects/core_manager.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/core/fs.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/window.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_2d.h"
#include "ui2d/manager_2d.h"
#include "ui2d/object_2d.h"
#include "ui2d/scene_2d.h"
#include "ui2d/text_2d.h"

namespace {

constexpr std::uint32_t kFrameClockMs = 16;

CManager2d* Manager() { return g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr; }

CText2d* FrontText(std::uint32_t child) {
  CManager2d* manager = Manager();
  CScene2d* front = manager != nullptr ? manager->GetLayer(kLayerFront) : nullptr;
  CKObject2d* object = front != nullptr ? front->GetChild(child) : nullptr;
  return object != nullptr && object->IsKindOf(CText2d::kTypeId) ? static_cast<CText2d*>(object) : nullptr;
}
CText2d* Subtitle() { return FrontText(0); }
// The words of a text, one space apart.
std::u16string Words(const CText2d& text) {
  std::u16string out;
  for (std::uint32_t k = 0; k < text.m_u32WordCount; ++k)
    out += (k > 0 ? u" " : u"") + std::u16string(text.GetText() + text.m_ai16WordStart[k]);
  return out;
}
CText2d* Title() { return FrontText(1); }

struct Capture {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
};

// What the observer saw at each game update (after frame `frame` was presented).
struct Seen {
  std::uint32_t frame;
  bool subtitleShown;
  std::u16string subtitle, title;
  float titlePosition[2];
  std::uint32_t titleLayouts;
  float aspect;
};

// Frames read back, what was seen, and what the observer does at given frames.
struct Observation {
  std::vector<std::uint32_t> captureFrames;
  std::vector<Capture> captures;
  std::vector<Seen> seen;
  std::uint32_t frenchAt = 0;   // the core manager changes the language to French (0: never)
  std::uint32_t resizeAt = 0;   // the main window becomes 1024 x 576 (0: never)
  std::uint32_t bannerState = 0;  // the flash banner's state bits at the last update
};
Observation g_Observation;

class ObservingGame : public CKZqGameManager {
  K_CLASS(ObservingGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    // Hero 0 stands in the hole before the content: the chase view looks over it.
    playcore_test::HoldHeroAtContentView(this);
    Observation& o = g_Observation;
    const std::uint32_t presented = os::FramesPresented();
    if (!o.seen.empty() && o.seen.back().frame == presented) return;
    for (std::size_t i = 0; i < o.captureFrames.size(); ++i)
      if (presented == o.captureFrames[i] && o.captures[i].pixels.empty())
        o.captures[i].pixels =
            playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &o.captures[i].width, &o.captures[i].height);
    Seen s{presented, false, {}, {}, {0.0f, 0.0f}, 0, 0.0f};
    if (CText2d* subtitle = Subtitle()) {
      s.subtitleShown = subtitle->IsShown();
      s.subtitle = Words(*subtitle);
    }
    if (CText2d* title = Title()) {
      s.title = Words(*title);
      s.titlePosition[0] = title->m_afPosition[0];
      s.titlePosition[1] = title->m_afPosition[1];
      s.titleLayouts = title->GetLayoutCount();
    }
    if (Manager() != nullptr) s.aspect = Manager()->GetAspect();
    if (auto* banner = static_cast<CKSampleBannerActivator*>(
            SampleLevelObject(kFamilyLogic, CKSampleBannerActivator::kClassId, 0));
        banner != nullptr && banner->GetScreen() != nullptr)
      o.bannerState = banner->GetScreen()->GetState();
    o.seen.push_back(s);
    // At the first update from the frame on (a language change presents frames of its own).
    if (o.frenchAt != 0 && presented >= o.frenchAt && g_pYellowPages->m_pCoreManager != nullptr) {
      o.frenchAt = 0;
      g_pYellowPages->m_pCoreManager->ChangeLanguage(nullptr, 1, nullptr);
    }
    if (o.resizeAt != 0 && presented >= o.resizeAt) {
      o.resizeAt = 0;
      os::ResizeWindowForTest(g_AppParams.m_hWnd, 1024, 576);
    }
  }
};

struct Sample2d : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    setenv("LC_ALL", "en_GB", 1);  // English first, whatever the machine's language
    g_Observation = Observation{};
    os::SetFrameClockForTest(kFrameClockMs);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    unsetenv("LC_ALL");
    os::SetFrameClockForTest(0);
    GfxFsSetOffFrameDelayForTest(0);
    g_Observation = Observation{};
  }
  static const Seen* At(std::uint32_t frame) {
    for (const Seen& s : g_Observation.seen)
      if (s.frame == frame) return &s;
    return nullptr;
  }
  // No subtitle at frame 16, the first line "One." from frame 17 to 61, the
  // second "Two." at 62: the speech starts as the stream's passes every 17 ms
  // of the sound's time open, read and fill it.
  static void ExpectSpeechLines() {
    ASSERT_NE(At(16), nullptr);
    EXPECT_FALSE(At(16)->subtitleShown);
    for (const std::uint32_t frame : {17u, 20u, 61u}) {
      const Seen* s = At(frame);
      ASSERT_NE(s, nullptr);
      EXPECT_TRUE(s->subtitleShown) << "frame " << frame;
      EXPECT_EQ(s->subtitle, u"One.") << "frame " << frame;
    }
    ASSERT_NE(At(62), nullptr);
    EXPECT_EQ(At(62)->subtitle, u"Two.");
  }
};

// The first frame shows the logo and the title; while the first speech line
// is heard (frames 17 to 61 at this clock: the speech's position is what the
// voice has played, and the sound's time follows the frames) its subtitle shows
// at the bottom, then the second line's replaces it.
TEST_F(Sample2d, LogoTitleAndSubtitlesAreDrawnOverTheLevel) {
  g_Observation.captureFrames = {1, 20};
  g_Observation.captures.resize(2);
  Play<ObservingGame>("", 75);
  const Seen* first = At(1);
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->title, u"The Playcore sample");
  EXPECT_FALSE(first->subtitleShown);
  ExpectSpeechLines();
  const Capture& start = g_Observation.captures[0];
  const Capture& line = g_Observation.captures[1];
  ASSERT_FALSE(start.pixels.empty());
  ASSERT_FALSE(line.pixels.empty());
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_2d_first_frame", start.pixels, start.width, start.height, 0, 0.0));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_2d_subtitle", line.pixels, line.width, line.height, 0, 0.0));
}

// The speech stream's file reads landing late (a slow disk, a loaded machine)
// change nothing at the frame clock: the frames decide what has been read and
// heard, and the lines change at the same frames.
TEST_F(Sample2d, SpeechLinesKeepTheirFramesWhenFileReadsLandLate) {
  GfxFsSetOffFrameDelayForTest(40);
  Play<ObservingGame>("", 75);
  ExpectSpeechLines();
}

// French from frame 10: the level localisation of the language is loaded and
// message 5 rebuilds the title from its text; from frame 30 the window is
// 1024 x 576: the 2D manager takes the new aspect, the title keeps its
// position and is laid out again once.
TEST_F(Sample2d, LanguageChangeRebuildsTheTitleAndResizeLaysItOutOnce) {
  g_Observation.frenchAt = 10;
  g_Observation.resizeAt = 30;
  Play<ObservingGame>("", 45);
  const Seen* before = At(9);
  const Seen* french = At(29);
  const Seen* resized = At(44);
  ASSERT_TRUE(before != nullptr && french != nullptr && resized != nullptr);
  EXPECT_EQ(before->title, u"The Playcore sample");
  EXPECT_EQ(french->title, u"L'exemple Playcore");
  EXPECT_FLOAT_EQ(french->aspect, 4.0f / 3.0f);
  EXPECT_FLOAT_EQ(resized->aspect, 16.0f / 9.0f);
  EXPECT_EQ(resized->title, u"L'exemple Playcore");
  for (const int axis : {0, 1}) {
    EXPECT_EQ(resized->titlePosition[axis], sample::kTitlePosition[axis]);
    EXPECT_EQ(french->titlePosition[axis], sample::kTitlePosition[axis]);
  }
  EXPECT_EQ(resized->titleLayouts, french->titleLayouts + 1) << "one layout for the resize";
}

// Enter at frame 20 (the "Flash Manager" action 4 of the instance the screens
// read) plays the banner's "pressed" label; the label's message reaches the
// incoming message, whose event list's trigger tells the sample hook, once.
TEST_F(Sample2d, EnterPressesTheFlashBanner) {
  os::SetLogConfigForTest("warn,sample=info");
  ::testing::internal::CaptureStderr();
  Play<ObservingGame>("20 key down Enter\n22 key up Enter\n", 45);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  EXPECT_EQ(g_Observation.bannerState, kFlashRunning);
  std::size_t pressed = 0;
  std::istringstream lines(log);
  for (std::string line; std::getline(lines, line);)
    if (line.find("sample: banner pressed") != std::string::npos) ++pressed;
  EXPECT_EQ(pressed, 1u) << log;
}

// The banner laid out for 4:3 (800 x 600) and for 16:9 (the window made
// 1024 x 576 at frame 5): centred, its text in the title font and the logo
// on its hot spot beside the text.
TEST_F(Sample2d, FlashBannerAtBothAspects) {
  g_Observation.captureFrames = {40};
  g_Observation.captures.resize(1);
  Play<ObservingGame>("", 41);
  const Capture standard = g_Observation.captures[0];
  ScriptedSample::TearDown();
  ScriptedSample::SetUp();
  g_Observation = Observation{};
  g_Observation.captureFrames = {40};
  g_Observation.captures.resize(1);
  g_Observation.resizeAt = 5;
  Play<ObservingGame>("", 41);
  const Capture wide = g_Observation.captures[0];
  ASSERT_EQ(standard.width * 3, standard.height * 4);
  ASSERT_EQ(wide.width * 9, wide.height * 16);
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_flash_banner_4x3", standard.pixels, standard.width, standard.height, 0, 0.0));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_flash_banner_16x9", wide.pixels, wide.width, wide.height, 0, 0.0));
}

}  // namespace
