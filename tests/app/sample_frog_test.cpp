// The sample's frog event in the running program, on the fixed frame clock: level 1's event hook 3
// is the frog. Until the competitor and difficulty screens exist the test starts it as the events
// screen will: event index 3 and 0x26CC to the game manager, with the two competitors stood in their
// zones until "go" (the event does not move them). The test centre counts in and says "go"; the
// computer plays the second hero (a follower) against a player who does nothing: it walks into the
// balls on its side, dribbles one to a kicking distance, turns and kicks it; a kick that comes down
// short splashes where it lands in the middle zone, and a bomb that blows up puffs its cloud. At time up the event
// logs the counts and the winner, and without a record screen the sequence returns to the front end.
// One picture on both devices (the software device exactly, OpenGL within its figure): the arena
// during play through the event's camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "camera/camera_service.h"
#include "game/events/event_balls.h"
#include "game/events/frog_event.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/core/d3d9/driver.h"
#include "gfx/world/particles/particle_standard.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "render/node_fx.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kFrogStartFrame = 10;
// The arena during play, through the event's camera: balls on both sides, the computer's hero at work.
constexpr std::uint32_t kFrogPictureFrame = 400;
bool g_isFrog = false, g_frogEnded = false, g_frogCameraShown = false, g_frogBurstDrawn = false;
std::uint32_t g_frogThrows = 0, g_frogMaxExplosions = 0, g_frogGoFrame = 0;
std::int32_t g_frogNextLevel = -2;

struct FrogSeen {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_frogSeen;

class FrogGame : public CKZqGameManager {
  K_CLASS(FrogGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* frog = static_cast<CKHkZendraGameFrog*>(m_apEventHooks[3]);
    if (++m_u32Frames == kFrogStartFrame) {
      g_isFrog = frog && frog->IsKindOf(CKHkZendraGameFrog::kTypeId);
      if (!g_isFrog) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 3;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kFrogStartFrame || !g_isFrog) return;
    playcore_test::AnswerExplanationAtOnce(this);
    const bool running = (frog->m_u8Flags & CKHkZendraGameFrog::kFlagRunning) != 0;
    if (!running) {
      // The competitors in their zones until "go": player 1 in the second, the computer's hero in the first.
      playcore_test::PlaceHeroZero(this, CKVector3{-40.0f, 0.0f, 2.0f});
      CKBase* group = m_apGroups[1];
      if (group && group->IsKindOf(CKGrpHero::kTypeId))
        if (CKHkHero* second = static_cast<CKGrpHero*>(group)->GetHero(1))
          second->PlaceAt(CKVector3{-54.0f, 0.0f, 2.0f}, CKVector3{1.0f, 0.0f, 0.0f});
    } else if (g_frogGoFrame == 0) {
      g_frogGoFrame = os::FramesPresented();
    }
    if (os::FramesPresented() == kFrogPictureFrame)
      if (CKSrvCamera* cameras = CKSrvCamera::Get()) g_frogCameraShown = cameras->m_pCurrentCamera == frog->m_pCamera;
    if (os::FramesPresented() == kFrogPictureFrame && g_frogSeen.pixels.empty())
      g_frogSeen.pixels =
          playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_frogSeen.width, &g_frogSeen.height);
    g_frogThrows = frog->m_u32Throws;
    g_frogMaxExplosions = std::max(g_frogMaxExplosions, frog->m_u32Explosions);
    for (std::uint32_t i = 0; i < frog->m_u32BombCount; ++i) {
      CKBase* burst = frog->m_apBombs[i]->m_apEffectRefs[CKHkHeroBall::kEffectBurst];
      if (burst && burst->IsKindOf(CParticlesNodeFx::kTypeId))
        if (const PrtEmitter* emitter = static_cast<CParticlesNodeFx*>(burst)->GetEmitter())
          g_frogBurstDrawn = g_frogBurstDrawn || emitter->m_i32NumParticles > 0;
    }
    g_frogEnded = g_frogEnded || (frog->m_u8Flags & CKHkZendraGameFrog::kFlagEnded) != 0;
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_frogNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

struct SampleFrog : playcore_test::ScriptedSample {
  static void ExpectFrogPicture(bool gl) {
    ASSERT_FALSE(g_frogSeen.pixels.empty());
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_frog_play", g_frogSeen.pixels, g_frogSeen.width,
                                                   g_frogSeen.height, gl));
  }
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isFrog = g_frogEnded = g_frogCameraShown = g_frogBurstDrawn = false;
    g_frogThrows = g_frogMaxExplosions = g_frogGoFrame = 0;
    g_frogNextLevel = -2;
    g_frogSeen = FrogSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
};

TEST_F(SampleFrog, TheComputerThrowsBallsAcrossAndTheEndLogsTheCounts) {
  const std::string log = PlayLogged<FrogGame>("", 1100, "warn,events=info,sequence=info,menu=info");
  ASSERT_TRUE(g_isFrog);
  EXPECT_NE(log.find("frog: the computer plays hero 1 from the first zone"), std::string::npos) << log.substr(0, 6000);
  EXPECT_GT(g_frogThrows, 0u) << log.substr(0, 6000);
  bool middleSplash = false;
  for (std::size_t at = log.find("frog: a splash at ("); at != std::string::npos;
       at = log.find("frog: a splash at (", at + 1)) {
    float x = 0.0f, y = 0.0f, z = 0.0f;
    if (std::sscanf(log.c_str() + at, "frog: a splash at (%f, %f, %f)", &x, &y, &z) == 3)
      middleSplash = middleSplash || (x > -51.0f && x < -43.0f);
  }
  EXPECT_TRUE(middleSplash) << "a kick that came down short splashed in the middle zone";
  EXPECT_TRUE(g_frogEnded);
  const std::size_t at = log.find("frog: counts ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  unsigned a = 0, b = 0, winner = 9;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "frog: counts %u %u winner %u", &a, &b, &winner), 3);
  EXPECT_EQ(a + b, 8u) << "every ball in play: the refills brought the two reserve frog balls";
  EXPECT_GT(b, a) << "the computer sent its balls into the second zone";
  EXPECT_EQ(winner, 2u);
  EXPECT_GT(g_frogMaxExplosions, 0u) << "a bomb's fuse ran out";
  EXPECT_TRUE(g_frogBurstDrawn) << "the bomb's cloud puffed where it blew up";
  EXPECT_EQ(g_frogGoFrame, 75u);
  EXPECT_TRUE(g_frogCameraShown) << "the picture is the event camera's";
  ExpectFrogPicture(false);
  playcore_test::ExpectLinesInOrder(log, {"sequence: event 3: stage 0 lost", "menu: screen 20 Menu Series"});
  EXPECT_EQ(g_frogNextLevel, -2) << "no level change";
}

TEST_F(SampleFrog, TheGlDeviceShowsTheSameArena) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<FrogGame>("", kFrogPictureFrame + 10);
  ASSERT_TRUE(g_isFrog);
  ExpectFrogPicture(true);
}

// From the title, on the fixed frame clock: tests/app/data/play_frog.input goes through the
// language screen, the title and the main menu to the events screen, goes down to its fourth
// button (the frog, event index 3), takes the first competitor and starts the first stage. Level
// 1 starts at its spawn point, between the first zone and the middle one; the level's event centre
// counts in, and the player walks hero 0 into the second zone with the arrows, into a bomb and
// then round and into a frog ball, dribbles each and kicks it west across the net with a short press
// of Left Ctrl while the computer plays hero 1 from the first zone. Two pictures on both devices: a bomb blinking, and
// the end.
std::uint32_t g_titleFrogGo = 0, g_titleFirstBlink = 0, g_titleEnd = 0;
std::uint8_t g_titleEventIndex = 0xFF;
std::uint32_t g_titleFrogThrows = 0, g_titlePickUps = 0, g_titlePlayerThrows = 0, g_titleExplosions = 0;
std::uint32_t g_titleCapture[2] = {};  // the frames of the two pictures (0: none)
FrogSeen g_titleSeen[2];

class FrogFromTitleGame : public CKZqGameManager {
  K_CLASS(FrogFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* frog = static_cast<CKHkZendraGameFrog*>(m_apEventHooks[3]);
    if (frog == nullptr || !frog->IsKindOf(CKHkZendraGameFrog::kTypeId)) return;
    const std::uint32_t now = os::FramesPresented();
    if (m_u8SequenceStep == 9) g_titleEventIndex = m_u8EventIndex;
    if (g_titleFrogGo == 0 && (frog->m_u8Flags & CKHkZendraGameFrog::kFlagRunning)) g_titleFrogGo = now;
    if (g_titleEnd == 0 && (frog->m_u8Flags & CKHkZendraGameFrog::kFlagEnded)) g_titleEnd = now;
    for (std::uint32_t i = 0; i < frog->m_u32BombCount; ++i)
      if (g_titleFirstBlink == 0 && frog->m_apBombs[i]->m_u32Blinks > 0) g_titleFirstBlink = now;
    // A kick of the player's: the ball he touched leaves his feet in flight.
    if (CKHkHero* player = frog->m_apHeroes[0]) {
      CKHkHeroBall* held = CKHkHeroBall::HeldBy(player);
      if (held && m_pHeld == nullptr) ++g_titlePickUps;
      if (!held && m_pHeld && (m_pHeld->m_u32Flags & CKHkHeroBall::kFlagLaunched)) ++g_titlePlayerThrows;
      m_pHeld = held;
    }
    for (int p = 0; p < 2; ++p)
      if (g_titleCapture[p] != 0 && now == g_titleCapture[p])
        g_titleSeen[p].pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice,
                                                                    &g_titleSeen[p].width, &g_titleSeen[p].height);
    g_titleFrogThrows = frog->m_u32Throws;
    g_titleExplosions = std::max(g_titleExplosions, frog->m_u32Explosions);
    if (m_i32NumNextLevel != -1) m_bDone = true;
  }
  bool m_bDone = false;
  CKHkHeroBall* m_pHeld = nullptr;
};

// The arena at the second zone's bomb's first blink (the zones' mats, the net and the low wall;
// the computer's hero at work), and the end: the centre's "Finished" over the arena.
constexpr std::uint32_t kBlinkPictureFrame = 1078;
constexpr std::uint32_t kEndPictureFrame = 1530;
constexpr const char* kTitlePictures[2] = {"sample_frog_blink", "sample_frog_end"};

struct SampleFrogFromTitle : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_titleFrogGo = g_titleFirstBlink = g_titleEnd = 0;
    g_titleEventIndex = 0xFF;
    g_titleFrogThrows = g_titlePickUps = g_titlePlayerThrows = g_titleExplosions = 0;
    g_titleCapture[0] = kBlinkPictureFrame;
    g_titleCapture[1] = kEndPictureFrame;
    g_titleSeen[0] = g_titleSeen[1] = FrogSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  static std::string Script() { return playcore_test::AppDataScript("play_frog.input"); }
  static void ExpectPictures(bool gl) {
    for (int p = 0; p < 2; ++p) {
      ASSERT_FALSE(g_titleSeen[p].pixels.empty()) << kTitlePictures[p];
      EXPECT_TRUE(playcore_test::MatchesDeviceGolden(kTitlePictures[p], g_titleSeen[p].pixels, g_titleSeen[p].width,
                                                     g_titleSeen[p].height, gl));
    }
  }
};

TEST_F(SampleFrogFromTitle, TheFrogIsChosenOnTheEventsScreenAndPlayedAgainstTheComputer) {
  const std::string script = Script();
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_frog.input";
  const std::string log = PlayLogged<FrogFromTitleGame>(script, 1650, "warn,events=info,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("competitors: player 1 takes competitor 0"), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find("event 3 starts level 1"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(g_titleEventIndex, 3);
  EXPECT_NE(log.find("frog: the computer plays hero 1 from the first zone"), std::string::npos) << log.substr(0, 6000);
  EXPECT_EQ(g_titleFrogGo, 747u) << "the centre said \"go\"";
  // The bomb the computer kicks west rolls past the first zone onto the floor west of it and stays
  // in play there, so the first zone is not refilled then; the player then picks up a second frog
  // ball, which it still holds at the end.
  EXPECT_EQ(g_titlePickUps, 3u) << "the bomb, then two frog balls";
  EXPECT_EQ(g_titlePlayerThrows, 2u);
  EXPECT_GT(g_titleFrogThrows, 0u) << "the computer threw";
  EXPECT_EQ(g_titleFirstBlink, 1072u) << "the second zone's bomb blinks first";
  EXPECT_GT(g_titleExplosions, 0u) << "a bomb blew up";
  EXPECT_EQ(g_titleEnd, 1497u) << "12 s after \"go\"";
  const std::size_t at = log.find("frog: counts ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  unsigned a = 0, b = 0, winner = 9;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "frog: counts %u %u winner %u", &a, &b, &winner), 3);
  EXPECT_EQ(a + b, 8u);
  EXPECT_EQ(a, 0u) << "the first zone is empty at the end";
  EXPECT_EQ(winner, 2u);
  playcore_test::ExpectLinesInOrder(log, {"sequence: event 3: stage 0 lost", "menu: screen 20 Menu Series"});
  ExpectPictures(false);
}

TEST_F(SampleFrogFromTitle, TheGlDeviceShowsTheSamePictures) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<FrogFromTitleGame>(Script().c_str(), kEndPictureFrame + 2);
  ExpectPictures(true);
}

}  // namespace
