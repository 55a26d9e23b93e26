// Level 1's dance spot played by the sample writer's dance.script on the fixed 16 ms frame clock:
// a second pad joins player 2; the test places hero 1 before the screen, hero 2 aside and hero 0
// beside the spot's box, then hero 0 into the box, whose entry enables the dance. The dance takes
// hero 1 (the hero player 1 does not control) on the right rhythm panel, holds him and opens its
// clip; once the panel's intro is over the play list starts (the clip, a screen in the scene,
// leaves the music playing) and the chart's arrows come: every step is sent. Nothing takes a
// dancer before the box is entered.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/dance.h"
#include "render/video.h"
#include "tests/app/scripted_sample.h"
#include "tools/samplegame/sample_dance.h"

namespace {

// Updates after player 2 joined during which the heroes are placed.
constexpr std::uint32_t kDancePlacedFor = 20;

struct DanceSeen {
  std::uint32_t sinceJoin = 0;
  bool placed = false, entered = false;
  bool takenBeforeEntry = false;  // a dancer taken before hero 0 stood in the box
  bool dancerHeld = false;        // hero 1 held by the dance, hero 0 free
  bool videoPlaying = false;
  std::int32_t frames = 0;        // the clip's frame count, once opened
  bool danced = false;            // the dance began (the panel's intro ended)
  std::int32_t arrows = 0;         // steps of the chart consumed
} g_dance;

CKVector3 DanceAt(const float* at) { return CKVector3{at[0], at[1], at[2]}; }

bool DanceStandsAt(const CKHkHero* hero, const CKVector3& want) {
  return std::fabs(hero->m_position.x - want.x) < 0.1f && std::fabs(hero->m_position.z - want.z) < 0.1f;
}

class DanceGame : public CKZqGameManager {
  K_CLASS(DanceGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    auto* dance = playcore_test::SampleHookAs<CKHkZqDDR>(sample::kDanceClass, 0);
    if (team == nullptr || dance == nullptr || !m_u8TwoPlayers) return;
    CKHkHero* heroes[3] = {team->GetHero(0), team->GetHero(1), team->GetHero(2)};
    if (heroes[0] == nullptr || heroes[1] == nullptr || heroes[2] == nullptr) return;
    ++g_dance.sinceJoin;
    if (g_dance.sinceJoin <= kDancePlacedFor) {
      heroes[2]->SetFollowerWaiting(true);
      const float* spots[3] = {sample::kDanceWaitAt, sample::kDanceDancerAt, sample::kDanceThirdAt};
      g_dance.placed = true;
      for (int i = 0; i < 3; ++i) {
        if (!DanceStandsAt(heroes[i], DanceAt(spots[i]))) playcore_test::PlaceHero(heroes[i], DanceAt(spots[i]));
        g_dance.placed = g_dance.placed && DanceStandsAt(heroes[i], DanceAt(spots[i]));
      }
    } else if (g_dance.sinceJoin >= sample::kDanceEnterAfterJoin && !g_dance.entered) {
      if (dance->GetDancer() != nullptr) g_dance.takenBeforeEntry = true;
      const CKVector3 box = DanceAt(sample::kDanceLeaderAt);
      playcore_test::PlaceHero(heroes[0], box);
      g_dance.entered = DanceStandsAt(heroes[0], box);
    }
    if (!g_dance.entered && dance->GetDancer() != nullptr) g_dance.takenBeforeEntry = true;
    g_dance.dancerHeld = dance->GetDancer() == heroes[1] && heroes[1]->GetAttachedObject() == dance &&
                         heroes[0]->GetAttachedObject() != dance;
    if (dance->IsDancing()) g_dance.danced = true;
    g_dance.arrows = dance->m_i32ArrowIndex;
    if (dance->m_pVideo != nullptr) {
      g_dance.videoPlaying = dance->m_pVideo->IsPlaying();
      g_dance.frames = dance->m_pVideo->GetFrameCount();
    }
  }
};

struct SampleDance : playcore_test::FixedClockSample {
  void SetUp() override {
    WalkHero();
    FixedClockSample::SetUp();
    g_dance = DanceSeen{};
  }
};

TEST_F(SampleDance, HeroOneDancesOnTheRightPanelAndTheChartPlaysOut) {
  const std::string log = PlayLogged<DanceGame>(sample::DanceScript(), sample::kDanceScriptFrames, "info,meca=info");
  ASSERT_TRUE(g_dance.placed) << "the heroes never stood at their places\n" << log;
  ASSERT_TRUE(g_dance.entered) << "hero 0 never stood in the box";
  EXPECT_FALSE(g_dance.takenBeforeEntry) << "only the box's message enables the dance";
  playcore_test::ExpectLinesInOrder(log, {"hero team: 2 players", "dance: dancer 1 on panel right"});
  EXPECT_EQ(log.find("no dancer taken"), std::string::npos) << log;
  EXPECT_EQ(log.find("dance: dancer", log.find("dance: dancer") + 1), std::string::npos) << "taken once";
  EXPECT_TRUE(g_dance.dancerHeld) << "hero 1 dances, held by the spot";
  // The screen's clip: three clips of 50 frames, playing.
  EXPECT_EQ(g_dance.frames, static_cast<std::int32_t>(sample::kDanceClipFrames));
  EXPECT_TRUE(g_dance.videoPlaying);
  EXPECT_TRUE(g_dance.danced) << "the panel's intro ends and the dance begins";
  EXPECT_EQ(g_dance.arrows, static_cast<std::int32_t>(sample::kDanceStepCount)) << "the music plays the chart out";
}

}  // namespace
