// The sample's sprint in the running program, on the fixed frame clock: level 1's event hook 1 is
// the race. The test starts it as the events screen will (event index 1 and 0x26CC); the test
// centre counts in and says "go" (frame 75); the script taps Left then Right from just after "go" to the end
// of the track against the computer. The race logs its times and false starts, and without a
// record screen the sequence returns to the front end. One picture on both devices (the software
// device exactly, OpenGL within its figure): the two runners level in a shoving duel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <set>
#include <string>
#include <vector>

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "fx/fx_service.h"
#include "fx/fx_node.h"
#include "fx/input_icon.h"
#include "game/events/race_event.h"
#include "input_logic/input_block.h"
#include "render/node_fx.h"
#include "ui2d/text_2d.h"
#include "game/flow/hud_panels.h"
#include "gfx/world/particles/particle_standard.h"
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

constexpr std::uint32_t kRaceStartFrame = 10;
constexpr std::uint32_t kRacePictureFrame = 290;
bool g_isRace = false, g_raceEnded = false;
std::int32_t g_raceNextLevel = -2;
std::uint32_t g_raceGoFrame = 0, g_raceDuelFrame = 0;
std::uint32_t g_raceStateAtPicture = 99;
// The prompt rows as drawn: how many of a row's icons are on the screen with a glyph, and where.
struct RaceRowSeen {
  std::uint32_t icons = 0;
  float x = 0.0f, y = 0.0f;  // the first icon's place
};
RaceRowSeen g_runRow, g_duelRow;
bool g_shoveSoundPlayed = false, g_crossingSoundPlayed = false;
bool g_dustWhileRacing = false, g_dustAfterRace = true;
// The final stretch's arm drive (animation 9) on competitor 1's third driver while racing: the most
// weight its layer shows it with.
float g_overlayShown = 0.0f;
void SeeOverlay(const CKHkZendraGameRace* race) {
  const CKHkZendraGameRace::Runner& first = race->m_aRunners[0];
  if (first.m_u8HeroIndex >= CKHkZendraGameRace::kCompetitors || race->m_u32State != CKHkZendraGameRace::kRacing) return;
  const CKBlendDriver& overlay = race->m_aDrivers[first.m_u8HeroIndex][2];
  const CAnimationDictionary* set = race->m_apAnimationSets[first.m_u8HeroIndex];
  const CKAnmKeyFrameController* side = overlay.GetSideController(overlay.m_i32TargetSide);
  if (set && side && side->GetAnimation() == set->GetAnimation(0, CKHkZendraGameRace::kAnimOverlay)) {
    const float w = overlay.m_pBlender->GetWeightB();
    g_overlayShown = std::max(g_overlayShown, overlay.m_i32TargetSide == 1 ? w : 1.0f - w);
  }
}
// Competitor 1's body animations (the race's animation set entries) while its body driver has its
// hero's main layer, each once.
std::set<int> g_bodyAnimations;
// Whether competitor `runner`'s dust node runs (no node: false).
bool RaceDustLives(const CKHkZendraGameRace* race, std::uint8_t runner) {
  CKBase* node = race->m_apParticles[CKHkZendraGameRace::kDust1 + runner];
  return node && node->IsKindOf(CParticlesNodeFx::kTypeId) && !static_cast<CParticlesNodeFx*>(node)->IsFrozen();
}
// The shove impact's burst: whether its node ever held live particles, and whether it still emits
// or holds any when the race has ended.
bool g_impactBurst = false, g_impactAfterRace = true;
bool RaceImpactLives(const CKHkZendraGameRace* race, bool* emitting) {
  CKBase* node = race->m_apParticles[CKHkZendraGameRace::kImpact];
  if (node == nullptr || !node->IsKindOf(CParticlesNodeFx::kTypeId)) return false;
  const auto* impact = static_cast<CParticlesNodeFx*>(node);
  *emitting = (impact->GetFlags() & kParticlesEmitting) != 0;
  return impact->GetEmitter() != nullptr && impact->GetEmitter()->m_i32NumParticles > 0;
}
RaceRowSeen SeenRow(const CKHkZendraGameRace* race, std::uint8_t row) {
  RaceRowSeen out;
  for (const CKInputIconNodeFx* icon : race->m_apRowIcons[row]) {
    if (icon == nullptr || !icon->IsShown()) continue;
    if (icon->GetCode() == CKInputBlock::kNoGlyph) continue;
    if (out.icons++ == 0) {
      out.x = icon->GetPosition().x;
      out.y = icon->GetPosition().y;
    }
  }
  return out;
}
bool RaceSoundPlays(const CKHkZendraGameRace* race, std::uint8_t runner, std::uint8_t sound) {
  CKSoundDictionaryID* list = race->m_apSounds[runner];
  CKSound* s = list ? list->GetSound(sound) : nullptr;
  return s && s->IsPlaying();
}
struct RaceSeen {
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_raceSeen;

class RaceGame : public CKZqGameManager {
  K_CLASS(RaceGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* race = static_cast<CKHkZendraGameRace*>(m_apEventHooks[1]);
    if (++m_u32Frames == kRaceStartFrame) {
      g_isRace = race && race->IsKindOf(CKHkZendraGameRace::kTypeId);
      if (!g_isRace) return;
      m_apHudPanels[kPanelEventCenter] = &m_Centre;
      m_u8EventIndex = 1;
      HandleMessage(0x26CC, nullptr);
    }
    if (m_u32Frames < kRaceStartFrame || !g_isRace) return;
    playcore_test::AnswerExplanationAtOnce(this);
    const std::uint32_t now = os::FramesPresented();
    if (g_raceGoFrame == 0 && race->m_bGo) g_raceGoFrame = now;
    if (g_raceDuelFrame == 0 && race->m_u32State == CKHkZendraGameRace::kDuel) g_raceDuelFrame = now;
    if (race->m_u32State == CKHkZendraGameRace::kRacing && g_runRow.icons == 0) g_runRow = SeenRow(race, 0);
    if (race->m_u32State == CKHkZendraGameRace::kDuel && g_duelRow.icons == 0)
      g_duelRow = SeenRow(race, static_cast<std::uint8_t>(CKHkZendraGameRace::kRowDuel + race->m_u8DuelButton));
    g_shoveSoundPlayed = g_shoveSoundPlayed || RaceSoundPlays(race, 0, CKHkZendraGameRace::kSoundShove) ||
                         RaceSoundPlays(race, 1, CKHkZendraGameRace::kSoundShove);
    g_crossingSoundPlayed = g_crossingSoundPlayed || RaceSoundPlays(race, 0, CKHkZendraGameRace::kSoundCrossed);
    if (race->m_u32State == CKHkZendraGameRace::kRacing)
      g_dustWhileRacing = g_dustWhileRacing || (RaceDustLives(race, 0) && RaceDustLives(race, 1));
    if (race->m_bEnded) g_dustAfterRace = RaceDustLives(race, 0) || RaceDustLives(race, 1);
    bool impactEmitting = false;
    const bool impactLive = RaceImpactLives(race, &impactEmitting);
    g_impactBurst = g_impactBurst || impactLive;
    if (race->m_bEnded) g_impactAfterRace = impactLive || impactEmitting;
    const CKHkZendraGameRace::Runner& first = race->m_aRunners[0];
    if (first.m_u8HeroIndex < CKHkZendraGameRace::kCompetitors && race->m_aDrivers[first.m_u8HeroIndex][0].m_pBlender &&
        race->m_apAnimationSets[first.m_u8HeroIndex])
      g_bodyAnimations.insert(first.m_as8Playing[0]);
    SeeOverlay(race);
    if (now == kRacePictureFrame && g_raceSeen.pixels.empty()) {
      g_raceStateAtPicture = race->m_u32State;
      g_raceSeen.pixels =
          playcore_test::ReadDeviceBackBuffer(GfxD3D9GetDriver()->m_pDevice, &g_raceSeen.width, &g_raceSeen.height);
    }
    g_raceEnded = g_raceEnded || race->m_bEnded;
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

// Left then Right, once every five frames from frame 110 (after "go") to `last`.
std::string RaceTaps(std::uint32_t last) {
  std::string script;
  for (std::uint32_t f = 110; f + 4 <= last; f += 5) {
    script += std::to_string(f) + " key down Left\n" + std::to_string(f + 1) + " key up Left\n";
    script += std::to_string(f + 2) + " key down Right\n" + std::to_string(f + 3) + " key up Right\n";
  }
  return script;
}

struct SampleRace : playcore_test::ScriptedSample {
  void SetUp() override {
    ScriptedSample::SetUp();
    g_isRace = g_raceEnded = false;
    g_raceNextLevel = -2;
    g_raceGoFrame = g_raceDuelFrame = 0;
    g_raceStateAtPicture = 99;
    g_raceSeen = RaceSeen{};
    g_runRow = g_duelRow = RaceRowSeen{};
    g_shoveSoundPlayed = g_crossingSoundPlayed = false;
    g_dustWhileRacing = false;
    g_dustAfterRace = true;
    g_impactBurst = false;
    g_impactAfterRace = true;
    g_bodyAnimations.clear();
    g_overlayShown = 0.0f;
  }
  void TearDown() override {
    os::SetFrameClockForTest(0);
    d3d9::SetDeviceBackend(d3d9::DeviceBackend::Software);
    ScriptedSample::TearDown();
  }
  static void ExpectRacePicture(bool gl) {
    ASSERT_FALSE(g_raceSeen.pixels.empty());
    EXPECT_EQ(g_raceStateAtPicture, CKHkZendraGameRace::kDuel) << "the picture shows a duel";
    EXPECT_TRUE(playcore_test::MatchesDeviceGolden("sample_race_duel", g_raceSeen.pixels, g_raceSeen.width,
                                                   g_raceSeen.height, gl));
  }
};

TEST_F(SampleRace, ARaceAgainstTheComputerRunsToTheFinishAndLogsItsTimes) {
  os::SetLogConfigForTest("warn,events=info,sequence=info,menu=info");
  os::SetFrameClockForTest(16);
  ::testing::internal::CaptureStderr();
  const std::string script = RaceTaps(1000);
  Play<RaceGame>(script.c_str(), 1500);
  const std::string log = ::testing::internal::GetCapturedStderr();
  os::SetLogConfigForTest(nullptr);
  ASSERT_TRUE(g_isRace);
  EXPECT_EQ(g_raceGoFrame, 75u);
  EXPECT_EQ(g_raceDuelFrame, 280u) << "the runners meet in a duel";
  // Competitor 1's body through its blocks, run cycles, the duel's shove or being shoved, and the end.
  EXPECT_TRUE(g_bodyAnimations.count(CKHkZendraGameRace::kAnimStand));
  EXPECT_TRUE(g_bodyAnimations.count(CKHkZendraGameRace::kAnimSlow) || g_bodyAnimations.count(CKHkZendraGameRace::kAnimSlow + 1))
      << "a pair of run cycles";
  EXPECT_TRUE(g_bodyAnimations.count(CKHkZendraGameRace::kAnimShove1) || g_bodyAnimations.count(CKHkZendraGameRace::kAnimShoved1));
  EXPECT_TRUE(g_bodyAnimations.count(CKHkZendraGameRace::kAnimWinner) || g_bodyAnimations.count(CKHkZendraGameRace::kAnimLoser));
  EXPECT_FLOAT_EQ(g_overlayShown, 0.5f) << "the arm drive shows on the arm layer up to the record's cap";
  EXPECT_TRUE(g_raceEnded) << log.substr(0, 6000);
  const std::size_t at = log.find("race: times ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  float t1 = 0.0f, t2 = 0.0f;
  unsigned f1 = 9, f2 = 9;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "race: times %f %f false starts %u %u", &t1, &t2, &f1, &f2), 4);
  EXPECT_GT(t1, 9.0f) << "100 at no more than 10 a second";
  EXPECT_LT(t1, 16.0f);
  EXPECT_GT(t2, 9.0f);
  EXPECT_EQ(f1, 0u);
  EXPECT_EQ(f2, 0u);
  EXPECT_NE(log.find("menu: screen 4 Menu Record Detail"), std::string::npos) << log.substr(0, 6000);
  EXPECT_EQ(g_raceNextLevel, -2) << "the level stays under the record details";
  // Competitor 1's prompts: the run row's two keys side by side low at the left, the duel's one key
  // above it; the shove and the crossing are heard.
  EXPECT_EQ(g_runRow.icons, 2u) << "Left then Right";
  EXPECT_EQ(g_duelRow.icons, 1u) << "the prompted duel button";
  EXPECT_LT(g_runRow.x, 0.5f);
  EXPECT_LT(g_runRow.y, g_duelRow.y) << "y up: the duel row stands above the run row";
  EXPECT_TRUE(g_shoveSoundPlayed) << "sound 3 of the shover's list";
  EXPECT_TRUE(g_crossingSoundPlayed) << "sound 5 of competitor 1's list";
  EXPECT_TRUE(g_dustWhileRacing) << "both runners kick up dust";
  EXPECT_FALSE(g_dustAfterRace) << "stopped runners raise none";
  EXPECT_TRUE(g_impactBurst) << "the shove's impact bursts at the shover's hand";
  EXPECT_FALSE(g_impactAfterRace) << "one burst a shove: it has died away by the end";
  ExpectRacePicture(false);
}

TEST_F(SampleRace, TheGlDeviceShowsTheSameDuel) {
  if (playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the golden is rewritten from the software device";
  PLAYCORE_REQUIRE_GL();
  d3d9::SetDeviceBackend(d3d9::DeviceBackend::Gl);
  os::SetFrameClockForTest(16);
  const std::string script = RaceTaps(1000);
  Play<RaceGame>(script.c_str(), 500);
  ASSERT_TRUE(g_isRace);
  ExpectRacePicture(true);
}

// From the title, on the fixed frame clock: tests/app/data/play_race.input goes through the
// language screen, the title and the main menu to the events screen, whose second button (the race)
// leads to the competitors (no second player joins) and the difficulty, whose "Start" names level 1
// with event 1. Level 1's own event centre counts in and says "go"; the script's taps run the race
// against the computer to the finish.
std::uint8_t g_titleRaceEvent = 0xFF;

class RaceFromTitleGame : public CKZqGameManager {
  K_CLASS(RaceFromTitleGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || m_bDone) return;
    auto* race = static_cast<CKHkZendraGameRace*>(m_apEventHooks[1]);
    if (m_u8SequenceStep == 9 && !g_isRace) {
      g_titleRaceEvent = m_u8EventIndex;
      g_isRace = race && race->IsKindOf(CKHkZendraGameRace::kTypeId);
    }
    if (!g_isRace) return;
    if (g_raceGoFrame == 0 && race->m_bGo) g_raceGoFrame = os::FramesPresented();
    SeeOverlay(race);
    g_raceEnded = g_raceEnded || race->m_bEnded;
    if (m_i32NumNextLevel != -1) {
      g_raceNextLevel = m_i32NumNextLevel;
      m_bDone = true;
    }
  }
  bool m_bDone = false;
};

struct SampleRaceFromTitle : SampleRace {
  void SetUp() override {
    SampleRace::SetUp();
    StartAtFrontEnd();
    g_titleRaceEvent = 0xFF;
  }
};

TEST_F(SampleRaceFromTitle, TheRaceIsChosenOnTheEventsScreenAndRunToTheFinish) {
  const std::string script = playcore_test::AppDataScript("play_race.input");
  ASSERT_FALSE(script.empty()) << "tests/app/data/play_race.input";
  const std::string log = PlayLogged<RaceFromTitleGame>(script, 2490, "warn,events=info,menu=info,game=info,sequence=info");
  EXPECT_NE(log.find("competitors: player 1 takes competitor 0"), std::string::npos) << log.substr(0, 4000);
  EXPECT_NE(log.find("event 1 starts level 1"), std::string::npos) << log.substr(0, 4000);
  ASSERT_TRUE(g_isRace) << "the sequence prepared the race\n" << log.substr(0, 6000);
  EXPECT_EQ(g_titleRaceEvent, 1);
  EXPECT_EQ(g_raceGoFrame, 747u) << "level 1's centre says go; the script's taps begin at 750";
  EXPECT_FLOAT_EQ(g_overlayShown, 0.5f) << "the arm drive shows on the arm layer up to the record's cap";
  EXPECT_TRUE(g_raceEnded) << log.substr(0, 6000);
  const std::size_t at = log.find("race: times ");
  ASSERT_NE(at, std::string::npos) << log.substr(0, 6000);
  float t1 = 0.0f, t2 = 0.0f;
  unsigned f1 = 9, f2 = 9;
  ASSERT_EQ(std::sscanf(log.c_str() + at, "race: times %f %f false starts %u %u", &t1, &t2, &f1, &f2), 4);
  EXPECT_GT(t1, 9.0f) << "100 at no more than 10 a second";
  EXPECT_LT(t1, 16.0f);
  EXPECT_GT(t2, 9.0f);
  EXPECT_EQ(f1, 0u) << "the script waits for go";
  EXPECT_EQ(f2, 0u);
  EXPECT_EQ(g_raceNextLevel, -2) << "the level stays under the record details";
}

// From the title as above, but the script taps Left then Right once before "go": competitor 1's false
// start, which level 1's own centre shows as its text 5 ("False start").
std::uint32_t g_raceRunningFrame = 0;
std::uint8_t g_raceFalseStarts = 0;
std::u16string g_raceFalseStartText;

class RaceFalseStartGame : public CKZqGameManager {
  K_CLASS(RaceFalseStartGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1) return;
    auto* race = static_cast<CKHkZendraGameRace*>(m_apEventHooks[1]);
    if (race == nullptr || !race->IsKindOf(CKHkZendraGameRace::kTypeId)) return;
    if (g_raceRunningFrame == 0 && race->m_bRunning) g_raceRunningFrame = os::FramesPresented();
    g_raceFalseStarts = std::max(g_raceFalseStarts, race->m_u8FalseStarts);
    if (race->m_u32State == CKHkZendraGameRace::kFalseStart && g_raceFalseStartText.empty())
      if (const CKZqInGameZendraCenter* centre = EventCenterPanel()) g_raceFalseStartText = centre->GetStageText();
  }
};

TEST_F(SampleRaceFromTitle, ATapBeforeGoIsAFalseStartShownByTheCentre) {
  const std::string full = playcore_test::AppDataScript("play_race.input");
  ASSERT_FALSE(full.empty()) << "tests/app/data/play_race.input";
  // The way to the race (every line before the run's taps, the explanation's Enter with them), then
  // one Left-Right before "go" (747).
  std::istringstream lines(full);
  std::string script, line;
  while (std::getline(lines, line))
    if (!line.empty() && line[0] != '#' && std::stoul(line) < 700) script += line + "\n";
  script += "730 key down Left\n731 key up Left\n732 key down Right\n733 key up Right\n";
  g_raceRunningFrame = 0;
  g_raceFalseStarts = 0;
  g_raceFalseStartText.clear();
  const std::string log = PlayLogged<RaceFalseStartGame>(script, 850, "warn,events=info,sequence=info");
  EXPECT_EQ(g_raceFalseStarts, 1u) << "set up at frame " << g_raceRunningFrame << "\n" << log.substr(0, 4000);
  EXPECT_TRUE(g_raceFalseStartText == u"False start") << "set up at frame " << g_raceRunningFrame;
}

}  // namespace
