// Level 1's save point (the sample writer's save_point.script, on the fixed 16 ms frame clock):
// the three heroes stand south of the altar's platform with no current spawn point; the leader
// walks north onto the platform, the altar opens, the followers walk in along their curves and the
// whole team kneels; the altar closes and level 1's spawn point becomes the game structure's
// current one. The phase lines come in that order, and a picture of the kneeling team matches
// sample_save_point_kneel.png on both devices.
#include <gtest/gtest.h>

#include <string>

#include "core/game/game_structure.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/save_point.h"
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
    CKGameStructure* structure = GetGameStructure();
    if (team == nullptr || save == nullptr || structure == nullptr) return;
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
  ASSERT_TRUE(g_save.pictureTaken);
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_save_point_kneel", g_save.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleSavePoint, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
