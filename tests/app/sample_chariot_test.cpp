// The sample's chariot race in the running program, on the fixed frame clock: level 1's event
// hook 8 is the race. The test starts it as the events screen will (event index 8 and 0x26CC to
// the game manager); the test centre counts in and says "go"; the script steers player 1's chariot
// towards the computer's and back while the track scrolls; the countdown ends the race, the
// results are logged, and without a record screen the sequence returns to the front end. Four
// pictures on both devices (the software device exactly, OpenGL within its figure): the two
// chariots side by side in the race, the end camera, a ram, and the leap camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_base.h"
#include "camera/camera_service.h"
#include "core/math/vec3_ops.h"
#include "game/events/chariot.h"
#include "game/events/chariot_race.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/crumbly_zone.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "gfx/core/d3d9/driver.h"
#include "input_logic/input_devices.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "render/node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kChariotStartFrame = 10;
bool g_isRace = false, g_raceOver = false;
std::int32_t g_raceNextLevel = -2;
std::uint32_t g_raceGoFrame = 0, g_endCameraFrame = 0;
float g_closest = 100.0f;
std::uint32_t g_raceContacts = 0;
// The player's rams (ram starts of chariot 0) and the lowest health each chariot had.
std::uint32_t g_playerRams = 0;
bool g_playerWasRamming = false;
float g_lowestHealth[2] = {100.0f, 100.0f};
// The first frame chariot 0 leapt, the computer's chariot ramming then, and the frames the race's
// camera spent in its leap mode.
std::uint32_t g_leapFrame = 0, g_leapCameraFrames = 0;
bool g_rammedAtLeap = false;
// In the leap mode, after its first frame (the race moves its camera in its own step): the
// farthest and the nearest the shown eye was from the race camera's eye.
float g_leapEyeGapMost = 0.0f, g_leapEyeGapLeast = 1000.0f;
// Player 1's icons over flying targets: frames one was on the screen, and the frames its glyph was
// not the key of its target's button (keys 1, 2, Enter and 4 for buttons 1-4).
std::uint32_t g_iconFrames = 0, g_iconWrongGlyph = 0;
// The driver animations each chariot played (bit n: entry n of its driver set), and the frames a
// held driver showed none.
std::uint32_t g_driverShown[2] = {};
std::uint32_t g_driverWithout = 0;
// The race's emitters the level names (target 1's burst, the crash, the target hits, the damage
// puffs, the hits and the wreck), found as particle nodes.
int g_raceEmitters = 0;

// The race, the end camera, the leap camera 16 frames into the leap, the ram as its crash puffs rise from the
// computer's chariot, and a flying target with its button's key over it.
constexpr int kChariotPictures = 5;
constexpr std::uint32_t kChariotPictureFrames[kChariotPictures] = {300, 720, 200, 165, 440};
constexpr const char* kChariotPictureNames[kChariotPictures] = {"sample_chariot_race", "sample_chariot_end",
                                                                 "sample_chariot_leap", "sample_chariot_ram",
                                                                 "sample_chariot_target"};
struct ChariotSeen {
  std::vector<std::uint32_t> pixels[kChariotPictures];
  int width[kChariotPictures] = {}, height[kChariotPictures] = {};
} g_chariotSeen;

class ChariotGame : public CKZqGameManager {
  K_CLASS(ChariotGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* race = static_cast<CKHkZendraGameChar*>(m_apEventHooks[8]);
    if (++m_u32Frames == kChariotStartFrame) {
      g_isRace = race && race->IsKindOf(CKHkZendraGameChar::kTypeId);
      if (!g_isRace) return;
      for (CKBase* node : {race->m_pBurstEmitter, race->m_apEffects[3], race->m_apEffects[4], race->m_apEffects[9],
                           race->m_apParticleEffects[0], race->m_apParticleEffects[1]})
        g_raceEmitters += node && node->IsKindOf(CParticlesNodeFx::kTypeId) ? 1 : 0;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 8;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kChariotStartFrame || !g_isRace) return;
    playcore_test::AnswerExplanationAtOnce(this);
    const std::uint32_t now = os::FramesPresented();
    if (g_raceGoFrame == 0 && !race->m_bIdle) g_raceGoFrame = now;
    if (g_endCameraFrame == 0 && race->m_u8CameraMode == CKHkZendraGameChar::kCameraEnd) g_endCameraFrame = now;
    if (!race->m_bIdle && race->m_apChariots[0] && race->m_apChariots[1]) {
      const float gap = std::fabs(race->m_apChariots[0]->HarnessPosition().x - race->m_apChariots[1]->HarnessPosition().x);
      g_closest = std::min(g_closest, gap);
      if (race->m_apChariots[0]->m_bContactSound) ++g_raceContacts;
      const bool ramming = race->m_apChariots[0]->IsRamming();
      if (ramming && !g_playerWasRamming) ++g_playerRams;
      g_playerWasRamming = ramming;
      if (g_leapFrame == 0 && race->m_apChariots[0]->IsLeaping()) {
        g_leapFrame = now;
        g_rammedAtLeap = race->m_apChariots[1]->m_u8DriveState == chariot::kDriveRamming;
      }
      if (race->m_u8CameraMode == CKHkZendraGameChar::kCameraLeap) {
        ++g_leapCameraFrames;
        const CKSrvCamera* cameras = CKSrvCamera::Get();
        if (cameras && g_leapCameraFrames > 1) {
          const CKVector3 d = vec3::Sub(cameras->m_vShownEye, race->m_vCameraPosition);
          const float gap = std::sqrt(d.x * d.x + d.y * d.y + d.z * d.z);
          g_leapEyeGapMost = std::max(g_leapEyeGapMost, gap);
          g_leapEyeGapLeast = std::min(g_leapEyeGapLeast, gap);
        }
      }
      for (int c = 0; c < 2; ++c) g_lowestHealth[c] = std::min(g_lowestHealth[c], race->m_apChariots[c]->m_fHealth);
      for (int c = 0; c < 2; ++c) {
        const CKHkChar* chariot = race->m_apChariots[c];
        if (chariot->m_au8Shown[3] < 32) g_driverShown[c] |= 1u << chariot->m_au8Shown[3];
        if (chariot->m_pDriver && chariot->m_pDriver->GetAttachedObject() == chariot &&
            chariot->m_pDriver->GetAppliedAnimation() == nullptr)
          ++g_driverWithout;
      }
      for (std::uint8_t t = 0; t < CKHkZendraGameChar::kTargets; ++t) {
        const CKInputIconNodeFx* icon = race->GetTargetIcon(t, 0);
        if (icon == nullptr || !icon->IsShown()) continue;
        ++g_iconFrames;
        static constexpr std::uint32_t kButtonKeys[4] = {'1', '2', 13, '4'};
        const std::uint8_t button = race->m_au8TargetButton[t];
        if (button < 1 || button > 4 ||
            icon->GetCode() != 0xEE00 + 2 * CKKeyboardDevice::GetVirtualKeyGlyph(kButtonKeys[button - 1]))
          ++g_iconWrongGlyph;
      }
      EXPECT_EQ(race->GetTargetIcon(0, 1), nullptr) << "one leading player: one icon a target";
    }
    for (int i = 0; i < kChariotPictures; ++i)
      if (now == kChariotPictureFrames[i] && g_chariotSeen.pixels[i].empty())
        g_chariotSeen.pixels[i] = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice,
                                                                      &g_chariotSeen.width[i], &g_chariotSeen.height[i]);
    g_raceOver = g_raceOver || race->m_bEndReported;
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_raceNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

struct SampleChariot : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isRace = g_raceOver = false;
    g_raceNextLevel = -2;
    g_raceGoFrame = g_endCameraFrame = 0;
    g_closest = 100.0f;
    g_raceContacts = 0;
    g_playerRams = 0;
    g_playerWasRamming = false;
    g_lowestHealth[0] = g_lowestHealth[1] = 100.0f;
    g_leapFrame = g_leapCameraFrames = 0;
    g_rammedAtLeap = false;
    g_leapEyeGapMost = 0.0f;
    g_leapEyeGapLeast = 1000.0f;
    g_chariotSeen = ChariotSeen{};
    g_iconFrames = g_iconWrongGlyph = 0;
    g_driverShown[0] = g_driverShown[1] = 0;
    g_driverWithout = 0;
    g_raceEmitters = 0;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  // Pictures `first` to `last` of kChariotPictureNames.
  static void ExpectChariotPictures(bool gl, int first = 0, int last = 1) {
    for (int i = first; i <= last; ++i) {
      ASSERT_FALSE(g_chariotSeen.pixels[i].empty()) << kChariotPictureNames[i];
      EXPECT_TRUE(playcore_test::MatchesDeviceGolden(kChariotPictureNames[i], g_chariotSeen.pixels[i],
                                                     g_chariotSeen.width[i], g_chariotSeen.height[i], gl));
    }
  }
};

// "Go" comes at frame 75; Right (steering towards -x, where the computer's chariot runs) from 140
// to 168, then Left from 400 to 430. The 10-second countdown ends the race at frame 674 and the
// end camera shows the winner.
constexpr const char* kChariotScript =
    "140 key down Right\n"
    "168 key up Right\n"
    "400 key down Left\n"
    "430 key up Left\n";

TEST_F(SampleChariot, ARaceAgainstTheComputerEndsAtTimeUpWithItsResultLogged) {
  const std::string log = PlayLogged<ChariotGame>(kChariotScript, 1000, "warn,events=info,sequence=info,menu=info");
  ASSERT_TRUE(g_isRace);
  EXPECT_EQ(g_raceGoFrame, 75u);
  EXPECT_GT(g_endCameraFrame, 600u) << "the countdown's 10 seconds";
  EXPECT_LT(g_endCameraFrame, kChariotPictureFrames[1]) << "the end picture shows the end camera";
  const std::size_t at = log.find("chariot: winner ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  int winner = -1;
  float h0 = 0.0f, h1 = 0.0f;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "chariot: winner %d health %f %f", &winner, &h0, &h1), 3);
  EXPECT_EQ(winner, h0 > h1 ? 1 : h0 < h1 ? 2 : 0);
  EXPECT_LT(g_closest, 3.0f) << "player 1 steered up to the computer's chariot";
  EXPECT_TRUE(g_raceOver);
  EXPECT_GT(g_iconFrames, 0u) << "a flying target showed its button";
  EXPECT_EQ(g_iconWrongGlyph, 0u) << "the icon shows the key of the target's button";
  EXPECT_EQ(g_driverShown[0] & 0xEu, 0xEu) << "player 1's driver drove and leant into both turns";
  EXPECT_EQ(g_driverWithout, 0u) << "a held driver always plays an entry of its set";
  EXPECT_EQ(g_raceEmitters, 6) << "the race's emitters are particle nodes";
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 6000);
  EXPECT_EQ(g_raceNextLevel, -2) << "the level stays under the record details";
  ExpectChariotPictures(false);
  ExpectChariotPictures(false, 4, 4);
}

// D rams towards -x, at the computer's chariot: the ram crosses the gap and clashes, and the
// rammed chariot loses health. A second D while the first ram runs starts nothing.
constexpr const char* kChariotRamScript = "120 key down D\n124 key up D\n130 key down D\n134 key up D\n";

TEST_F(SampleChariot, DRamsTheComputersChariot) {
  os::SetFrameClockForTest(16);
  Play<ChariotGame>(kChariotRamScript, 300);
  ASSERT_TRUE(g_isRace);
  EXPECT_EQ(g_playerRams, 1u);
  EXPECT_LT(g_closest, 4.0f) << "the ram reached the computer's chariot";
  EXPECT_LT(g_lowestHealth[1], 100.0f) << "the clash cost the rammed chariot health";
  EXPECT_TRUE(g_driverShown[0] & (1u << 3)) << "the driver leant into the ram towards -x";
  ExpectChariotPictures(false, 3, 3);
}

// Right from 140 to 168 brings player 1's chariot towards the computer's; its body trails its
// harness, so when the computer rams (its harnesses closer than the minimum gap + 1.5) the bodies
// are still more than the contact distance apart. S held from 172 and let go at 182, while that
// ram runs and the bodies lie inside the dodge window, leaps over it, and the race's camera goes
// to its leap mode.
constexpr const char* kChariotLeapScript =
    "140 key down Right\n"
    "168 key up Right\n"
    "172 key down S\n"
    "182 key up S\n";

TEST_F(SampleChariot, SLetGoWhileTheComputerRamsLeapsOverTheRam) {
  const std::string log = PlayLogged<ChariotGame>(kChariotLeapScript, 260, "warn,events=debug");
  ASSERT_TRUE(g_isRace);
  EXPECT_NE(log.find("chariot 0: leap"), std::string::npos) << log.substr(0, 6000);
  EXPECT_GT(g_leapFrame, 182u) << "the leap comes at the release";
  EXPECT_LT(g_leapFrame, 190u);
  EXPECT_TRUE(g_rammedAtLeap) << "the computer's chariot was ramming";
  EXPECT_GT(g_leapCameraFrames, 0u) << "the race's camera went to its leap mode";
  EXPECT_EQ(g_lowestHealth[0], 100.0f) << "the leap took player 1's chariot over the ram unhurt";
  EXPECT_TRUE(g_driverShown[0] & (1u << 9)) << "the leaping driver's entry";
  EXPECT_TRUE(g_driverShown[1] & (1u << 8)) << "the driver leapt over ducks";
  // The race's camera jumps from the fixed view to the leap band's; its smoothing springs carry the
  // shown eye there over the next frames instead of cutting, and close on it.
  EXPECT_GT(g_leapEyeGapMost, 5.0f) << "the view glides from the fixed camera to the leap camera";
  EXPECT_LT(g_leapEyeGapLeast, 1.0f) << "the smoothed eye reaches the leap camera";
  ExpectChariotPictures(false, 2, 2);
}

TEST_F(SampleChariot, TheGlDeviceShowsTheSameRam) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<ChariotGame>(kChariotRamScript, 300);
  ASSERT_TRUE(g_isRace);
  ExpectChariotPictures(true, 3, 3);
}

TEST_F(SampleChariot, TheGlDeviceShowsTheSameLeap) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<ChariotGame>(kChariotLeapScript, 260);
  ASSERT_TRUE(g_isRace);
  ExpectChariotPictures(true, 2, 2);
}

TEST_F(SampleChariot, TheGlDeviceShowsTheSameRaceAndEnd) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<ChariotGame>(kChariotScript, 1000);
  ASSERT_TRUE(g_isRace);
  ExpectChariotPictures(true);
  ExpectChariotPictures(true, 4, 4);
}

// From the title, on the fixed frame clock: tests/app/data/play_chariot.input goes through the
// language screen, the title and the main menu to the events screen, moves the focus to the
// chariot race's button (the last of the grid) and presses it; the competitors (Enter takes the
// first) and the difficulty follow, whose "Start" names level 1 with event 8. The level's start
// begins the event sequence: its explanation opens, Enter takes its "Continue" and the sequence
// prepares the race; level 1's event centre counts in ("go" at frame 827), the player rams the computer's chariot with D, and the race runs until its
// countdown ends and logs its winner.
bool g_fromTitleRace = false, g_fromTitleRan = false, g_fromTitleRammed = false;
std::uint8_t g_fromTitleEvent = 0xFF;

class ChariotFromTitleGame : public CKZqGameManager {
  K_CLASS(ChariotFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    auto* race = static_cast<CKHkZendraGameChar*>(m_apEventHooks[8]);
    if (m_u8SequenceStep == 9 && !g_fromTitleRace) {
      g_fromTitleEvent = m_u8EventIndex;
      g_fromTitleRace = race && race->IsKindOf(CKHkZendraGameChar::kTypeId);
    }
    if (!g_fromTitleRace || race->m_bIdle) return;
    g_fromTitleRan = true;
    if (race->m_apChariots[0] && race->m_apChariots[0]->IsRamming()) g_fromTitleRammed = true;
  }
};

struct SampleChariotFromTitle : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_fromTitleRace = g_fromTitleRan = g_fromTitleRammed = false;
    g_fromTitleEvent = 0xFF;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleChariotFromTitle, TheEventsScreensChariotButtonStartsARaceAgainstTheComputer) {
  const std::string script = playcore_test::AppDataScript("play_chariot.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_chariot.input";
  const std::string log = PlayLogged<ChariotFromTitleGame>(script, 1890, "warn,events=info,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("competitors: player 1 takes competitor 0"), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find("event 8 starts level 1"), std::string::npos) << log;
  ASSERT_TRUE(g_fromTitleRace) << "the sequence prepared the chariot race\n" << log.substr(0, 6000);
  EXPECT_EQ(g_fromTitleEvent, 8);
  EXPECT_TRUE(g_fromTitleRan) << "the race left its idle state at go";
  EXPECT_TRUE(g_fromTitleRammed) << "the script's D rammed";
  const std::size_t at = log.find("chariot: winner ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  int winner = -1;
  float h0 = 0.0f, h1 = 0.0f;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "chariot: winner %d health %f %f", &winner, &h0, &h1), 3);
  EXPECT_EQ(winner, h0 > h1 ? 1 : h0 < h1 ? 2 : 0);
}

}  // namespace
