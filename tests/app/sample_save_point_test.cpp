// Level 1's save point (the sample writer's save_point.script, on the fixed 16 ms frame clock):
// the three heroes stand south of the altar's platform with no current spawn point; the leader
// walks north onto the platform, the altar opens, the followers walk in along their curves and the
// whole team kneels; the altar closes and level 1's spawn point becomes the game structure's
// current one. The phase lines come in that order, and a picture of the kneeling team matches
// sample_save_point_kneel.png on both devices. Meanwhile the airlock beside it, sent 0x997, sinks
// platform 0 to the bottom and raises platform 1 (sample_airlock_down.png).
#include <gtest/gtest.h>

#include <string>

#include "core/game/game_structure.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/save_point.h"
#include "game/mechanisms/step_airlock.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/sample_save_point.h"
#include "tools/samplegame/structure.h"

namespace {

// The picture is taken this many updates after the whole team began to kneel (the pose blended in).
constexpr std::uint32_t kSaveKneelPictureDelay = 20;

struct SaveSeen {
  bool placed = false;
  bool allKneeled = false;   // every hero of the team reached the kneel (or done) state
  std::uint32_t sinceKneel = 0;
  bool pictureTaken = false;
  std::uint32_t frame = 0;             // updates since the placement
  std::uint32_t released = 0;          // update at which the spawn point became current, 0 before
  std::uint32_t airlockStopped = 0;    // update at which the airlock came to rest after 0x997, 0 before
  bool airlockPictureTaken = false;
  float depthsBefore[2] = {-1.0f, -1.0f};  // the platforms' depths when 0x997 was sent
  float depths[2] = {0.0f, 0.0f};      // the platforms' depths at the airlock's picture
  playcore_test::DevicePicture airlockPicture;
  CKGameSpawnPoint* current = nullptr;  // the current spawn point at the end of the run
  CKBase* levelSpawn = nullptr;         // level 1's spawn point
  playcore_test::DevicePicture picture;
} g_save;

class SaveGame : public CKZqGameManager {
  K_CLASS(SaveGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    auto* save = playcore_test::SampleHookAs<CKHkSavePoint>(sample::kSavePointHookClass);
    auto* airlock = playcore_test::SampleHookAs<CKHkZqStepPlatformAirlock>(sample::kAirlockHookClass);
    CKGameStructure* structure = GetGameStructure();
    if (team == nullptr || save == nullptr || airlock == nullptr || structure == nullptr) return;
    if (!g_save.placed) {
      for (std::uint32_t i = 0; i < sample::kSavePointHeroes; ++i) {
        CKHkHero* hero = team->GetHero(i);
        if (hero == nullptr) return;
        const float* at = sample::kSavePointHeroStarts[i];
        playcore_test::PlaceHero(hero, CKVector3{at[0], at[1], at[2]});
      }
      structure->SetCurrentSpawnPoint(nullptr);
      g_save.placed = true;
      return;
    }
    // Once the spawn point is current and the altar has opened again, hero 0 is placed before the
    // airlock (leaving the save point), and the airlock is sent 0x997 a moment later.
    const std::uint32_t n = ++g_save.frame;
    if (g_save.released == 0 && structure->GetCurrentSpawnPoint() != nullptr) g_save.released = n;
    const std::uint32_t since = g_save.released != 0 ? n - g_save.released : 0;
    if (g_save.released != 0 && since == sample::kAirlockViewDelay) {
      const float* at = sample::kAirlockView;
      playcore_test::PlaceHero(team->GetHero(0), CKVector3{at[0], at[1], at[2]});
    }
    if (g_save.released != 0 && since == sample::kAirlockDownDelay) {
      g_save.depthsBefore[0] = airlock->m_afDepth[0];
      g_save.depthsBefore[1] = airlock->m_afDepth[1];
      airlock->HandleMessage(CKHkZqStepPlatformAirlock::kMsgFirstUp, nullptr);
    }
    const bool airlockMoving = (airlock->m_u32Flags & CKHkZqStepPlatformAirlock::kMoving) != 0;
    if (g_save.released != 0 && since > sample::kAirlockDownDelay && g_save.airlockStopped == 0 && !airlockMoving &&
        !airlock->IsBouncing(0) && !airlock->IsBouncing(1))
      g_save.airlockStopped = n;
    if (g_save.airlockStopped != 0 && !g_save.airlockPictureTaken) {
      g_save.airlockPicture.Read();
      g_save.airlockPictureTaken = true;
      g_save.depths[0] = airlock->m_afDepth[0];
      g_save.depths[1] = airlock->m_afDepth[1];
    }
    bool kneeling = true;
    for (std::uint32_t i = 0; i < sample::kSavePointHeroes; ++i) {
      const std::uint32_t s = save->GetHeroState(i);
      kneeling = kneeling && (s == CKHkSavePoint::kKneeling || s == CKHkSavePoint::kDone);
    }
    if (kneeling) g_save.allKneeled = true;
    if (g_save.allKneeled && !g_save.pictureTaken && ++g_save.sinceKneel == kSaveKneelPictureDelay) {
      g_save.picture.Read();
      g_save.pictureTaken = true;
    }
    g_save.current = structure->GetCurrentSpawnPoint();
    g_save.levelSpawn = SampleLevelObject(kFamilyLogic, sample::kSpawnPointClass, 0);
  }
};

struct SampleSavePoint : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_save = SaveSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleSavePoint, TheTeamKneelsAndTheSpawnPointBecomesCurrent) {
  const std::string log =
      PlayLogged<SaveGame>(sample::SavePointScript(), sample::kSavePointFrames, "info,mechanisms=debug");
  playcore_test::ExpectLinesInOrder(log, {"save point 0: phase 0 -> 1", "save point 0: phase 1 -> 3",
                                          "save point 0: spawn point made current"});
  EXPECT_TRUE(g_save.allKneeled) << "the whole team knelt";
  ASSERT_NE(g_save.levelSpawn, nullptr);
  EXPECT_EQ(static_cast<CKBase*>(g_save.current), g_save.levelSpawn) << "level 1's spawn point is the current one";
  ASSERT_TRUE(g_save.airlockPictureTaken) << "the airlock came to rest after 0x997";
  EXPECT_EQ(g_save.depthsBefore[0], 0.0f) << "platform 0 started at the top";
  EXPECT_EQ(g_save.depthsBefore[1], sample::kAirlockFullDepth) << "platform 1 started at the bottom";
  EXPECT_EQ(g_save.depths[0], sample::kAirlockFullDepth) << "platform 0 went down";
  EXPECT_EQ(g_save.depths[1], 0.0f) << "platform 1 came up";
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_airlock_down", g_save.airlockPicture, GetParam()));
  ASSERT_TRUE(g_save.pictureTaken);
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_save_point_kneel", g_save.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleSavePoint, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
