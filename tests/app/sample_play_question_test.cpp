// Level 1 gives the game's message box a screen of its own: a question asked in play shows over
// the dimmed level (the box's clip runs, its text and two buttons are shown, the picture darkens)
// and the keys answer it; play goes on after. The run steps a fixed 16 ms a frame.
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/objects/game_loop.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "menus/message_box.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/golden.h"
#include "ui2d/flash_ui.h"
#include "ui2d/text_2d.h"

namespace {

constexpr std::uint32_t kFrameClockMs = 16;
// The game frame at which the test's game manager asks, and the modal frame it looks at.
constexpr std::uint32_t kAskFrame = 60;
constexpr std::uint32_t kLookFrame = 20;

struct Seen {
  std::uint32_t frame = 0, framesAfter = 0, modalFrames = 0;
  std::int32_t answer = -1;
  bool hasScreen = false, activeWhileAsked = false, clipRunning = false, textShown = false, activeAfter = true;
  std::u16string text;
  std::int32_t layout = -2;
  std::uint32_t stateWord = 0;
  double before = 0.0, during = 0.0;  // the mean brightness of the picture
  // Bright pixels in the top band, where the level's title (a front-layer text) stands.
  std::size_t titleBefore = 0, titleDuring = 0;
} g_seen;

double MeanBrightness() {
  const std::vector<std::uint32_t> pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice);
  double sum = 0.0;
  for (const std::uint32_t p : pixels) sum += ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
  return pixels.empty() ? 0.0 : sum / (3.0 * static_cast<double>(pixels.size()));
}

// The pixels of the top eighth of the picture whose red and green both pass 160: the title's
// yellow letters; nothing there is that bright under the box's dim.
std::size_t BrightPixelsAtTheTop() {
  int width = 0, height = 0;
  const std::vector<std::uint32_t> pixels =
      playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &width, &height);
  std::size_t bright = 0;
  for (int y = 0; y < height / 8; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t p = pixels[static_cast<std::size_t>(y * width + x)];
      bright += ((p >> 16) & 0xFF) > 160 && ((p >> 8) & 0xFF) > 160 ? 1 : 0;
    }
  return bright;
}

CFlashMessageBox2d* Box() {
  CManager2d* manager = g_pYellowPages != nullptr ? g_pYellowPages->m_pManager2d : nullptr;
  CKMessageBoxBase* box = manager != nullptr ? manager->GetMessageBox() : nullptr;
  return box != nullptr && box->IsKindOf(CFlashMessageBox2d::kTypeId) ? static_cast<CFlashMessageBox2d*>(box) : nullptr;
}

// Runs once a modal frame, after the frame.
std::int32_t WatchTheQuestion(void* extra) {
  (void)extra;
  if (++g_seen.modalFrames != kLookFrame) return 0;
  CFlashMessageBox2d* box = Box();
  g_seen.activeWhileAsked = box->IsActive();
  CKMenuMessageBox* screen = box->m_pScreen;
  g_seen.clipRunning = screen->m_pClip->GetState() == kFlashRunning;
  g_seen.layout = screen->m_i32Layout;
  if (CText2d* text = screen->GetMessageText()) {
    g_seen.textShown = text->IsShown();
    if (const char16_t* units = text->GetText()) g_seen.text = units;
  }
  g_seen.during = MeanBrightness();
  g_seen.titleDuring = BrightPixelsAtTheTop();
  return 0;
}

class QuestionGame : public CKZqGameManager {
  K_CLASS(QuestionGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    const std::uint32_t n = ++g_seen.frame;
    if (n > kAskFrame) ++g_seen.framesAfter;
    if (n != kAskFrame) return;
    CFlashMessageBox2d* box = Box();
    g_seen.hasScreen = box != nullptr && box->m_pScreen != nullptr && box->GetClip() != nullptr;
    if (!g_seen.hasScreen) return;
    g_seen.before = MeanBrightness();
    g_seen.titleBefore = BrightPixelsAtTheTop();
    g_seen.answer = box->ShowModal(u"Continue?", 3, 6, &WatchTheQuestion, nullptr, -1.0f, 1);
    g_seen.activeAfter = box->IsActive();
    g_seen.stateWord = m_u32StateWord;
  }
};

struct SamplePlayQuestion : playcore_test::ScriptedSample {
  void SetUp() override {
    g_seen = Seen{};
    os::SetFrameClockForTest(kFrameClockMs);
    ScriptedSample::SetUp();
  }
  void TearDown() override {
    ScriptedSample::TearDown();
    os::SetFrameClockForTest(0);
  }
};

// Asked at frame 60 ("No" focused, the default): Left to "Yes", Enter answers it.
TEST_F(SamplePlayQuestion, AQuestionAskedInPlayShowsAndIsAnswered) {
  Play<QuestionGame>("100 key down Left\n104 key up Left\n120 key down Enter\n124 key up Enter\n", 200);
  ASSERT_TRUE(g_seen.hasScreen) << "level 1 gives the box its screen and clip";
  EXPECT_GE(g_seen.modalFrames, kLookFrame);
  EXPECT_TRUE(g_seen.activeWhileAsked);
  EXPECT_TRUE(g_seen.clipRunning);
  EXPECT_EQ(g_seen.layout, 3);
  EXPECT_TRUE(g_seen.textShown);
  EXPECT_EQ(g_seen.text, u"Continue?");
  EXPECT_GT(g_seen.before, 8.0) << "the level is drawn before the question";
  EXPECT_LT(g_seen.during, g_seen.before * 0.5) << "the level is dimmed behind the box";
  EXPECT_GT(g_seen.titleBefore, 100u) << "the level's title is drawn before the question";
  EXPECT_EQ(g_seen.titleDuring, 0u) << "the title is dimmed with the level";
  EXPECT_EQ(g_seen.answer, 5) << "Yes";
  EXPECT_NE(g_seen.stateWord & IKCommonGameManager::kStateFireListA, 0u) << "button 0's bit";
  EXPECT_FALSE(g_seen.activeAfter) << "the box closes with the question";
  EXPECT_GT(g_seen.framesAfter, 20u) << "play goes on";
}

}  // namespace
