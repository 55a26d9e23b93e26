// The sample's arena in the running program, on the fixed frame clock: level 1's event hook 4 is
// the arena. The test starts it as the events screen does: event index 4 and 0x26CC to the game
// manager. The test centre counts in and says "go": the enemy group's three enemies enter the
// arena; in this one-player game the computer takes player 2's hero; the 4-second countdown runs
// out, and without a record screen the sequence returns to the front end.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include "game/events/arena_event.h"
#include "game/flow/zq_game_manager.h"
#include "gfx/core/d3d9/driver.h"
#include "platform/d3d9/d3d9_test.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/test_event.h"

namespace {

constexpr std::uint32_t kArenaStartFrame = 10;
bool g_isArena = false, g_arenaEnded = false, g_arenaRan = false;
std::int32_t g_arenaNextLevel = -2;

class ArenaGame : public CKZqGameManager {
  K_CLASS(ArenaGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* arena = static_cast<CKHkZendraGameArena*>(m_apEventHooks[4]);
    if (++m_u32Frames == kArenaStartFrame) {
      g_isArena = arena && arena->IsKindOf(CKHkZendraGameArena::kTypeId);
      if (!g_isArena) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 4;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kArenaStartFrame || !g_isArena) return;
    playcore_test::AnswerExplanationAtOnce(this);
    g_arenaRan = g_arenaRan || (arena->m_u16Flags & CKHkZendraGameArena::kFlagRunning);
    g_arenaEnded = g_arenaEnded || (arena->m_u16Flags & CKHkZendraGameArena::kFlagEnded);
    m_Centre.Step(1.0f / 60.0f);
    if (m_i32NumNextLevel != -1) {
      g_arenaNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  playcore_test::TestEventCentre m_Centre{this};
  std::uint32_t m_u32Frames = 0;
  bool m_bDone = false;
};

struct SampleArena : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isArena = g_arenaEnded = g_arenaRan = false;
    g_arenaNextLevel = -2;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    ScriptedSample::TearDown();
  }
};

// Left Ctrl every 20 frames: hero 0's strikes.
std::string ArenaStrikes() {
  std::string script;
  for (int frame = 60; frame < 500; frame += 20)
    script += std::to_string(frame) + " key down LControl\n" + std::to_string(frame + 2) + " key up LControl\n";
  return script;
}

// Player 1 does nothing; the computer's hero walks up to the enemies and its basic attacks score
// (hit type 1, item 4) over the time both lasted (40).
TEST_F(SampleArena, TheCountdownRunsOutAndTheComputersStrikesScore) {
  const std::string log = PlayLogged<ArenaGame>("", 600, "warn,events=info,sequence=info,menu=info");
  ASSERT_TRUE(g_isArena);
  EXPECT_TRUE(g_arenaRan) << log.substr(0, 4000);
  EXPECT_TRUE(g_arenaEnded) << log.substr(0, 4000);
  EXPECT_NE(log.find("arena: the computer fights for player 2"), std::string::npos) << log.substr(0, 4000);
  // Item 3 (4 s) and item 0 (difficulty 0) at the sample's weight of 10, and the computer's blows.
  EXPECT_NE(log.find("arena: totals 40 420"), std::string::npos) << log.substr(0, 4000);
  // A lost stage: its text, then the series screen, in level 1.
  playcore_test::ExpectLinesInOrder(log, {"sequence: event 4: stage 0 lost", "menu: screen 20 Menu Series"});
  EXPECT_EQ(g_arenaNextLevel, -2) << "no level change";
}

// The enemies enter at the go and walk up to the heroes; hero 0's strikes land on two of them and
// on the totem: player 1's blows (hit type 2, item 4), doubled after the totem strike, score over
// the time both lasted (40), beside the computer's.
TEST_F(SampleArena, ThePlayersStrikesOnAnEnemyScore) {
  os::SetLogConfigForTest("warn,events=info,enemies=info,sequence=info,menu=info");
  os::SetFrameClockForTest(16);
  ::testing::internal::CaptureStderr();
  const std::string script = ArenaStrikes();
  Play<ArenaGame>(script.c_str(), 600);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_TRUE(g_isArena);
  EXPECT_NE(log.find("enemies: 3 in the arena"), std::string::npos) << log.substr(0, 4000);
  EXPECT_TRUE(g_arenaEnded) << log.substr(0, 4000);
  const std::size_t totals = log.find("arena: totals ");
  ASSERT_NE(totals, std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(log.substr(totals, log.find('\n', totals) - totals), "arena: totals 270 360") << log.substr(0, 8000);
}

// From the title, on the fixed frame clock: tests/app/data/play_arena.input goes through the
// language screen, the title and the main menu to the events screen, goes down to its fifth button
// (the arena, event index 4), takes the first competitor and starts the first stage. The centre
// counts in; at "go" the enemies walk up to the heroes on the arena's raised platform (the stage
// put them there), the player strikes with Left Ctrl every 20 frames and the computer fights with
// player 2's hero. The totem rises just
// ahead of hero 0, whose strike on it doubles player 1's points for 5 s. Both score. Two pictures
// on both devices: the totem up beside hero 0, the enemies and the computer's hero at work; then
// player 1's combo ("x 2") on the HUD's left panel.
std::uint8_t g_titleArenaIndex = 0xFF;
std::uint32_t g_titleArenaGo = 0, g_titleArenaEnd = 0, g_titleCombo = 0;
constexpr std::uint32_t kTotemPictureFrame = 830, kComboPictureFrame = 860;
struct ArenaSeen {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_arenaSeen, g_comboSeen;

class ArenaFromTitleGame : public CKZqGameManager {
  K_CLASS(ArenaFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* arena = static_cast<CKHkZendraGameArena*>(m_apEventHooks[4]);
    if (arena == nullptr || !arena->IsKindOf(CKHkZendraGameArena::kTypeId)) return;
    const std::uint32_t now = os::FramesPresented();
    if (m_u8SequenceStep == 9) g_titleArenaIndex = m_u8EventIndex;
    if (g_titleArenaGo == 0 && (arena->m_u16Flags & CKHkZendraGameArena::kFlagRunning)) g_titleArenaGo = now;
    if (g_titleArenaEnd == 0 && (arena->m_u16Flags & CKHkZendraGameArena::kFlagEnded)) g_titleArenaEnd = now;
    if (g_titleCombo == 0 && arena->m_au8Combo[0] > 1) g_titleCombo = now;
    for (auto [frame, seen] : {std::pair{kTotemPictureFrame, &g_arenaSeen}, std::pair{kComboPictureFrame, &g_comboSeen}})
      if (now == frame && seen->pixels.empty())
        seen->pixels = playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &seen->width, &seen->height);
    if (m_i32NumNextLevel != -1) m_bDone = true;
  }
  bool m_bDone = false;
};

struct SampleArenaFromTitle : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    StartAtFrontEnd();
    g_titleArenaIndex = 0xFF;
    g_titleArenaGo = g_titleArenaEnd = g_titleCombo = 0;
    g_arenaSeen = g_comboSeen = ArenaSeen{};
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  static std::string Script() { return playcore_test::AppDataScript("play_arena.input"); }
  static void ExpectTotemPicture(bool gl) {
    ASSERT_FALSE(g_arenaSeen.pixels.empty());
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_arena_totem", g_arenaSeen.pixels, g_arenaSeen.width,
                                                   g_arenaSeen.height, gl));
  }
  static void ExpectComboPicture(bool gl) {
    ASSERT_FALSE(g_comboSeen.pixels.empty());
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_arena_combo", g_comboSeen.pixels, g_comboSeen.width,
                                                   g_comboSeen.height, gl));
  }
};

TEST_F(SampleArenaFromTitle, TheArenaIsChosenOnTheEventsScreenAndBothFightersScore) {
  const std::string script = Script();
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_arena.input";
  const std::string log =
      PlayLogged<ArenaFromTitleGame>(script, 1190, "warn,events=info,enemies=info,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("event 4 starts level 1"), std::string::npos) << log.substr(0, 4000);
  EXPECT_EQ(g_titleArenaIndex, 4);
  EXPECT_NE(log.find("arena: the computer fights for player 2"), std::string::npos) << log.substr(0, 6000);
  EXPECT_NE(log.find("enemies: 3 in the arena"), std::string::npos) << log.substr(0, 6000);
  EXPECT_NE(log.find("arena: player 1 strikes the totem: combo x 2"), std::string::npos) << log.substr(log.find("enemies: 3"));
  EXPECT_EQ(g_titleArenaGo, 747u) << "the centre said \"go\"";
  EXPECT_EQ(g_titleCombo, 835u) << "player 1's attack volume meets the totem's";
  EXPECT_EQ(g_titleArenaEnd - g_titleArenaGo, 250u) << "the 4-second countdown and the clock's last tick";
  const std::size_t at = log.find("arena: totals ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  unsigned a = 0, b = 0;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "arena: totals %u %u", &a, &b), 2);
  // Over the 40 of the time both lasted: the player's strikes and the computer's.
  EXPECT_EQ(a, 270u);
  EXPECT_EQ(b, 360u);
  playcore_test::ExpectLinesInOrder(log, {"sequence: event 4: stage 0 lost", "menu: screen 20 Menu Series"});
  ExpectTotemPicture(false);
  ExpectComboPicture(false);
}

TEST_F(SampleArenaFromTitle, TheGlDeviceShowsTheSameTotemAndCombo) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  Play<ArenaFromTitleGame>(Script().c_str(), kComboPictureFrame + 2);
  ExpectTotemPicture(true);
  ExpectComboPicture(true);
}

}  // namespace
