// The sample's musical fight in the running program, on the fixed frame clock: from the title,
// tests/app/data/play_musical.input goes through the language screen, the title and the main menu
// to the events screen, takes its eighth button (the musical fight, event index 7), the first
// competitor and the first stage. At "go" the enemy group's three enemies, which carry the notes,
// come into play; the sound activators show the song on the HUD panels 8 and 9; the player strikes
// with Left Ctrl every 20 frames and the computer plays competitor 2, both on the arena's raised
// platform. One picture on both
// devices: player 1's carousel scrolling on to the next note.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "game/events/musical_event.h"
#include "game/flow/sound_activator_panel.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"

namespace {

constexpr std::uint32_t kCarouselPictureFrame = 773;  // player 1's first note: on its way to step 1
std::uint8_t g_musicalIndex = 0xFF;
std::uint32_t g_musicalGo = 0, g_musicalEnd = 0;
struct MusicalSeen {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_musicalSeen;

class MusicalFromTitleGame : public CKZqGameManager {
  K_CLASS(MusicalFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* fight = static_cast<CKHkZendraGameMusicalFight*>(m_apEventHooks[7]);
    if (fight == nullptr || !fight->IsKindOf(CKHkZendraGameMusicalFight::kTypeId)) return;
    const std::uint32_t now = os::FramesPresented();
    if (m_u8SequenceStep == 9) g_musicalIndex = m_u8EventIndex;
    if (g_musicalGo == 0 && (fight->m_u16Flags & CKHkZendraGameMusicalFight::kFlagStarted)) g_musicalGo = now;
    if (g_musicalEnd == 0 && (fight->m_u16Flags & CKHkZendraGameMusicalFight::kFlagEnded)) g_musicalEnd = now;
    if (CKZqInGameSoundActivator* panel = ActivatorPanel(0); panel && panel->m_fOffset != 0.0f) {
      if (now == kCarouselPictureFrame && g_musicalSeen.pixels.empty()) {
        g_musicalSeen.pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_musicalSeen.width,
                                                                   &g_musicalSeen.height);
      }
    }
    if (m_i32NumNextLevel != -1) m_bDone = true;
  }
  bool m_bDone = false;
};

struct SampleMusicalFromTitle : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_musicalIndex = 0xFF;
    g_musicalGo = g_musicalEnd = 0;
    g_musicalSeen = MusicalSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  static std::string Script() { return playcore_test::AppDataScript("play_musical.input"); }
  static void ExpectCarouselPicture(bool gl) {
    ASSERT_FALSE(g_musicalSeen.pixels.empty()) << "the carousel was not scrolling at frame " << kCarouselPictureFrame;
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_musical_carousel", g_musicalSeen.pixels, g_musicalSeen.width,
                                                   g_musicalSeen.height, gl));
  }
};

TEST_F(SampleMusicalFromTitle, TheFightIsChosenOnTheEventsScreenAndTheCarouselScrolls) {
  const std::string script = Script();
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_musical.input";
  const std::string log =
      PlayLogged<MusicalFromTitleGame>(script, 1490, "warn,events=info,enemies=info,menu=info,game=info,sequence=info");
  EXPECT_EQ(g_musicalGo, 747u) << "the centre said \"go\"";
  // On the platform the computer's hero strikes all five notes (its wrong strikes fall while its
  // last right one still plays out, and the activator hears none of them) and completes the
  // melody; player 1's one right note is taken back by its wrong one. The fight ends when the
  // activator has played the melody back.
  EXPECT_EQ(g_musicalEnd, 1134u);
  EXPECT_NE(log.find("musical: competitor 2 completes the sequence"), std::string::npos) << log.substr(0, 8000);
  EXPECT_NE(log.find("event 7 starts level 1"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(g_musicalIndex, 7);
  EXPECT_NE(log.find("musical: the computer plays competitor 2"), std::string::npos) << log.substr(0, 6000);
  EXPECT_NE(log.find("enemies: 3 in the arena"), std::string::npos) << log.substr(0, 6000);
  const std::size_t at = log.find("musical: progress ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 8000);
  EXPECT_EQ(log.substr(at, log.find('\n', at) - at), "musical: progress 0 5 winner 2") << log.substr(0, 8000);
  ExpectCarouselPicture(false);
}

TEST_F(SampleMusicalFromTitle, TheGlDeviceShowsTheSameCarousel) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<MusicalFromTitleGame>(Script().c_str(), kCarouselPictureFrame + 2);
  ExpectCarouselPicture(true);
}

}  // namespace
