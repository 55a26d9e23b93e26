// Level 1's courtyard on the fixed 16 ms frame clock: hero 0 walks into the courtyard, the
// fight zone starts and its squad brings the two soldiers to their places. Hero 0 parries a
// soldier's blow (the test leaves what the contact response's parry leaves: the parry flag and
// the soldier as the blow's source), and its feedback plays two parry lines, lightning objects of the heroes' line data, either side
// of it. Then the team marks a soldier as its target scan does (a cursor node of the team's
// cursor data, kept over the soldier's aim point), and the target cursor fades and grows in over
// it. The pictures (the parry lines, then the cursor) are compared on both devices.
#include <gtest/gtest.h>

#include <string>

#include "core/objects/yellow_pages.h"
#include "fx/fx_service.h"
#include "fx/lightning_object.h"
#include "fx/target_cursor.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_zq_hero.h"
#include "platform/d3d9/d3d9_test.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tools/samplegame/pylons.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/water_fx.h"

namespace {

// The heroes south of the courtyard's door; hero 0 walks through it into the courtyard (the
// sample writer's hero_door.script) and stands there.
const CKVector3 kStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
constexpr std::uint32_t kFightZoneClass = 95, kSquadClass = 24;
// Frames after the zone started: the soldiers at their places, the parry, the marking.
constexpr std::uint32_t kParryDelay = 400, kParryPictureDelay = 6;
constexpr std::uint32_t kMarkDelay = kParryDelay + 40, kMarkPictureDelay = 30;
constexpr std::uint32_t kFrames = sample::kHeroDoorFrames + 420;
constexpr std::uint32_t kParryFirstLightningNode = 4, kParryLightningNodes = 2;

struct MarksSeen {
  std::uint32_t frame = 0;
  bool placed = false;
  std::uint32_t startFrame = 0;
  std::uint32_t linesPlaying = 0;  // parry-line nodes playing at the parry's picture
  bool marked = false;             // the team held a target cursor at the cursor's picture
  std::uint32_t cursorsHeld = 0;   // cursor nodes taken then
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
} g_marks;

template <class T>
T* LevelObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKBase* object = SampleLevelObject(family, classId, index);
  return object && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

void ReadPicture() {
  playcore_test::DevicePicture picture;
  picture.Read();
  if (!g_marks.pixels.empty() && picture.width != g_marks.width) return;
  g_marks.pixels.insert(g_marks.pixels.end(), picture.pixels.begin(), picture.pixels.end());
  g_marks.width = picture.width;
  g_marks.height += picture.height;
}

class MarksGame : public CKZqGameManager {
  K_CLASS(MarksGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    CKBase* group = m_apGroups[1];
    if (!group || !group->IsKindOf(CKGrpZqHero::kTypeId)) return;
    auto* team = static_cast<CKGrpZqHero*>(group);
    if (!g_marks.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kStart[i]);
      g_marks.placed = true;
      return;
    }
    auto* zone = LevelObject<CKGrpFightZone>(kFamilyGroup, kFightZoneClass, 0);
    CKHkHero* base = team->GetHero(0);
    auto* soldier = LevelObject<CKHkZqEnemy>(kFamilyHook, sample::kArenaEnemyClass, sample::kArenaEnemies);
    if (zone == nullptr || base == nullptr || !base->IsKindOf(CKHkZqHero::kTypeId) || soldier == nullptr) return;
    auto* hero = static_cast<CKHkZqHero*>(base);
    ++g_marks.frame;
    if (g_marks.startFrame == 0 && zone->IsActive()) g_marks.startFrame = g_marks.frame;
    if (g_marks.startFrame == 0) return;
    const std::uint32_t since = g_marks.frame - g_marks.startFrame;
    if (since == kParryDelay) {
      // What the contact response leaves when the hero parries: the flag its feedback reads
      // and the blow's source.
      hero->m_actionFlags |= 1u << 12;
      hero->m_hitSource = soldier;
    }
    if (since == kParryDelay + kParryPictureDelay) {
      for (std::uint32_t i = 0; i < kParryLightningNodes; ++i) {
        auto* line = LevelObject<CKLightningObjectNodeFx>(kFamilyLogic, sample::kPylonLightningNodeClass,
                                                          kParryFirstLightningNode + i);
        if (line && !line->IsIdle()) ++g_marks.linesPlaying;
      }
      ReadPicture();
    }
    if (since == kMarkDelay && team->m_pCursorFxData && team->m_pCursorFxData->IsKindOf(CKFxData::kTypeId)) {
      // The team marks the soldier as its target scan does with an enemy under the pointer: it
      // takes a cursor node of its cursor data and keeps it over the enemy's aim point.
      if (CKSrvFx* fx = CKSrvFx::Get()) m_pMark = fx->TakeFree(static_cast<CKFxData*>(team->m_pCursorFxData), team);
    }
    if (m_pMark != nullptr && m_pMark->IsKindOf(CKTargetCursorNodeFx::kTypeId)) {
      CKAimPointQuery query;
      query.m_pAsker = team;
      query.m_vPoint = soldier->m_Position;
      soldier->HandleMessage(0x400, &query);
      static_cast<CKTargetCursorNodeFx*>(m_pMark)->SetPosition(team, query.m_vPoint.x, query.m_vPoint.y,
                                                               query.m_vPoint.z);
    }
    if (since == kMarkDelay + kMarkPictureDelay) {
      g_marks.marked = m_pMark != nullptr && m_pMark->IsKindOf(CKTargetCursorNodeFx::kTypeId);
      for (std::uint32_t i = 0; i < sample::kTargetCursorNodes; ++i) {
        auto* cursor = LevelObject<CKTargetCursorNodeFx>(kFamilyLogic, sample::kTargetCursorNodeClass, i);
        if (cursor && cursor->IsTaken()) ++g_marks.cursorsHeld;
      }
      ReadPicture();
    }
  }

 private:
  CKNodeFx* m_pMark = nullptr;
};

struct SampleWorldFxMarks : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_marks = MarksSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleWorldFxMarks, ParryLinesThenCursorsOverTheMarkedSoldiers) {
  const std::string log = PlayLogged<MarksGame>(sample::HeroDoorScript(), kFrames, "warn");
  ASSERT_NE(g_marks.startFrame, 0u) << log;
  EXPECT_EQ(g_marks.linesPlaying, kParryLightningNodes) << "a parry plays two lines";
  EXPECT_TRUE(g_marks.marked);
  EXPECT_EQ(g_marks.cursorsHeld, 1u) << "one cursor over the marked soldier";
  ASSERT_GT(g_marks.height, 0);
  ASSERT_EQ(g_marks.pixels.size(), static_cast<std::size_t>(g_marks.width) * g_marks.height);
  EXPECT_TRUE(
      playcore_test::MatchesDeviceGolden("sample_fx_marks", g_marks.pixels, g_marks.width, g_marks.height, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleWorldFxMarks, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
