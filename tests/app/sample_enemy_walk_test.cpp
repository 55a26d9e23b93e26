// The courtyard's two enemies walk to their places in level 1: hero 0 walks through the courtyard
// door into the courtyard (the sample writer's hero_door.script, on the fixed 16 ms frame
// clock); the zone's squad takes the two enemies at the spawn points behind the north wall's
// opening, and each walks to its placement through the soldier's movement tuning and the enemy
// step, pushed apart by the avoidance service; when the choreography swaps the placements they
// step round each other. A golden trace keeps, per frame from the zone's start, both enemies'
// position, heading, locomotion state and avoidance push; while both stand they are never closer
// than their summed radii, and no step takes them out of the zone's objective box. The picture,
// once they stand on their swapped places, is compared on both devices. Each wears a soldier
// model of its own: entering play hangs the model's figure on the enemy's node, its bones on the
// figure and its ten volumes (four groups) on the bones, the figure blended through its blender.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>

#include "game/enemies/enemy_cpnt.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/fight_zone.h"
#include "game/enemies/squad.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/srv_avoidance.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/bounding_volume.h"
#include "render/hot_spot.h"
#include "render/sg_hierarchy.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/courtyard.h"
#include "tools/samplegame/courtyard_fight.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/soldier.h"

namespace {

const CKVector3 kWalkStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
// The door walk, then the walk in and two swaps of 4 s (250 frames each): the run ends with both
// standing on their places again, just before the third swap.
constexpr std::uint32_t kWalkFrames = sample::kHeroDoorFrames + 512;
constexpr std::uint32_t kWalkZoneClass = 95;
// The objective box: the courtyard and 2 more on each side.
constexpr float kBoxX0 = sample::kCourtyardX0 - 2.0f, kBoxX1 = sample::kCourtyardX1 + 2.0f;
constexpr float kBoxZ0 = sample::kCourtyardZ0 - 2.0f, kBoxZ1 = sample::kCourtyardZ1 + 2.0f;

struct WalkSeen {
  bool placed = false;
  std::uint32_t frame = 0;
  std::uint32_t traced = 0;
  bool registered = false;       // both records in the avoidance service while walking
  bool inBox = true;             // every position inside the objective box
  bool movedAtOnce = false;      // an enemy moved farther in a frame than the run speed allows
  std::uint32_t standingFrames = 0;
  float closestStanding = 1e9f;  // the smallest distance while both stand
  float summedRadii = 0.0f;
  bool ran = false, walked = false, pushed = false;
  bool onPlacements = false;     // at the last frame each stands near its placement
  std::uint32_t swaps = 0;       // frames in which the squad gave the enemies the other's place
  std::string worn[2];           // each enemy's model as it walks, empty when all is in place
  CKVector3 lastTarget[2]{};
  std::string trace;
  playcore_test::DevicePicture picture;
} g_walk;

template <class T>
T* WalkObject(std::uint32_t family, std::uint32_t classId, std::uint32_t index) {
  CKBase* object = SampleLevelObject(family, classId, index);
  return object && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

float Flat(const CKVector3& a, const CKVector3& b) { return std::hypot(a.x - b.x, a.z - b.z); }

// What is wrong with the model an enemy in play wears: one figure on the enemy's node, two bones
// on the figure, its hot spots, its animation table by id and the figure's blender, ten volumes
// in four groups each on its bone; empty when nothing is.
std::string WornModel(const CKHkZqEnemy& enemy) {
  const CKEnemyModel* model = enemy.GetModel();
  if (model == nullptr) return "no model";
  if (model->GetPartCount() != 1 || model->GetBoneCount() != 2 || model->GetHotSpotCount() != sample::kSoldierHotSpots)
    return "the model's counts";
  CAnimatedNode* part = model->GetPart(0);
  if (part == nullptr || part->GetParent() != enemy.m_pNode) return "the figure is not on the enemy's node";
  const CAnimationDictionary* table = model->GetAnimationTable(0);
  const CKAnmController* controller = model->GetController(0);
  if (table == nullptr || controller == nullptr || table->GetColumns() != sample::kSoldierAnimationIds)
    return "no table by animation id or no controller";
  if (!controller->IsKindOf(CKBlenderController::kTypeId)) return "the figure has no blender";
  for (std::uint32_t b = 0; b < 2; ++b)
    if (model->GetBone(b) == nullptr || model->GetBone(b)->GetParent() != part) return "a bone is not on the figure";
  if (model->GetChainNode(0) == nullptr || model->GetChainNode(1) == nullptr) return "a hot spot is missing";
  if (enemy.m_Volumes.size() != 10 || enemy.m_VolumeGroupCounts.size() != 4) return "the volumes' counts";
  for (const CKBoundingVolume* volume : enemy.m_Volumes)
    if (volume == nullptr || (volume->GetParent() != model->GetBone(0) && volume->GetParent() != model->GetBone(1)))
      return "a volume is not on a bone";
  return {};
}

class EnemyWalkGame : public CKZqGameManager {
  K_CLASS(EnemyWalkGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    CKGrpHero* team = playcore_test::LevelOneHeroTeam(this);
    if (team == nullptr) return;
    if (!g_walk.placed) {
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kWalkStart[i]);
      g_walk.placed = true;
      return;
    }
    ++g_walk.frame;
    auto* zone = WalkObject<CKGrpFightZone>(kFamilyGroup, kWalkZoneClass, 0);
    CKHkZqEnemy* e[2] = {};
    for (std::uint32_t i = 0; i < 2; ++i)
      e[i] = WalkObject<CKHkZqEnemy>(kFamilyHook, sample::kArenaEnemyClass, sample::kArenaEnemies + i);
    if (zone == nullptr || e[0] == nullptr || e[1] == nullptr || !zone->IsActive()) return;
    const bool bothIn = e[0]->m_pSquad != nullptr && e[1]->m_pSquad != nullptr;
    if (!bothIn) return;
    if (g_walk.traced != 0 &&
        Flat(e[0]->m_MemberRecord.m_vTargetPosition, g_walk.lastTarget[1]) < 0.5f &&
        Flat(e[1]->m_MemberRecord.m_vTargetPosition, g_walk.lastTarget[0]) < 0.5f)
      ++g_walk.swaps;
    for (std::uint32_t i = 0; i < 2; ++i) g_walk.lastTarget[i] = e[i]->m_MemberRecord.m_vTargetPosition;
    if (g_walk.traced == 0) {
      for (std::uint32_t i = 0; i < 2; ++i) g_walk.worn[i] = WornModel(*e[i]);
      if (e[0]->GetModel() == e[1]->GetModel()) g_walk.worn[1] = "both enemies wear the same model";
      const CKSrvAvoidance* avoidance = CKSrvAvoidance::Get();
      g_walk.registered = avoidance != nullptr && e[0]->m_bAvoidanceRegistered && e[1]->m_bAvoidanceRegistered;
      g_walk.summedRadii = e[0]->m_Avoidance.m_fRadius + e[1]->m_Avoidance.m_fRadius;
    }
    ++g_walk.traced;
    char line[400];
    int at = std::snprintf(line, sizeof(line), "frame=%u", g_walk.traced);
    for (std::uint32_t i = 0; i < 2; ++i) {
      const CKHkZqEnemy* m = e[i];
      if (at < 0 || at >= static_cast<int>(sizeof(line))) break;
      at += std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at),
                          " e%u=(%.3f,%.3f,%.3f) h=%.3f loco=%u push=(%.3f,%.3f)", i, m->m_Position.x, m->m_Position.y,
                          m->m_Position.z, m->m_fHeading, m->m_u32Locomotion, m->m_Avoidance.m_vPush.x,
                          m->m_Avoidance.m_vPush.z);
      const CKVector3& p = m->m_Position;
      if (p.x < kBoxX0 || p.x > kBoxX1 || p.z < kBoxZ0 || p.z > kBoxZ1) g_walk.inBox = false;
      if (Flat(p, m->m_vPreviousPosition) > sample::kSoldierRunSpeed * 0.016f + 1e-3f) g_walk.movedAtOnce = true;
      g_walk.ran = g_walk.ran || m->m_u32Locomotion == CKHkMoveCpnt::kRun;
      g_walk.walked = g_walk.walked || m->m_u32Locomotion == CKHkMoveCpnt::kWalk;
      g_walk.pushed = g_walk.pushed || m->m_Avoidance.m_vPush.x != 0.0f || m->m_Avoidance.m_vPush.z != 0.0f;
    }
    g_walk.trace += line;
    g_walk.trace += '\n';
    if (e[0]->m_u32Locomotion == CKHkMoveCpnt::kStanding &&
        e[1]->m_u32Locomotion == CKHkMoveCpnt::kStanding) {
      ++g_walk.standingFrames;
      g_walk.closestStanding = std::fmin(g_walk.closestStanding, Flat(e[0]->m_Position, e[1]->m_Position));
    }
    if (g_walk.frame == kWalkFrames - 1) {
      g_walk.onPlacements = true;
      for (std::uint32_t i = 0; i < 2; ++i)
        g_walk.onPlacements = g_walk.onPlacements && Flat(e[i]->m_Position, e[i]->m_MemberRecord.m_vTargetPosition) < 0.3f;
      g_walk.picture.Read();
    }
  }
};

struct SampleEnemyWalk : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_walk = WalkSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleEnemyWalk, TheCourtyardsEnemiesWalkToTheirPlacesAndStepRoundEachOther) {
  const std::string log = PlayLogged<EnemyWalkGame>(sample::HeroDoorScript(), kWalkFrames, "info,enemies=debug");
  playcore_test::ExpectLinesInOrder(log, {"enemies: soldier data kind 1, 1 attacks", "logic: courtyard fight started"});
  EXPECT_EQ(log.find("enemies: soldier data"), log.rfind("enemies: soldier data")) << "one line for the two enemies";
  ASSERT_GT(g_walk.traced, 0u) << "the squad never took its enemies";
  EXPECT_TRUE(g_walk.registered) << "both walkers are in the avoidance service";
  EXPECT_EQ(g_walk.worn[0], "");
  EXPECT_EQ(g_walk.worn[1], "");
  EXPECT_FLOAT_EQ(g_walk.summedRadii, 2.0f * sample::kSoldierRadius);
  EXPECT_TRUE(g_walk.inBox) << "no step leaves the objective box";
  EXPECT_FALSE(g_walk.movedAtOnce) << "they walk; they are not put on their places";
  EXPECT_TRUE(g_walk.walked);
  EXPECT_TRUE(g_walk.ran) << "far from its place the soldier runs";
  EXPECT_TRUE(g_walk.pushed) << "passing each other, they push each other aside";
  EXPECT_GT(g_walk.standingFrames, 0u);
  EXPECT_GE(g_walk.closestStanding, g_walk.summedRadii) << "standing, they never overlap";
  EXPECT_EQ(g_walk.swaps, 2u) << "the squad swapped their places twice";
  EXPECT_TRUE(g_walk.onPlacements) << "after the second swap each stands on its place again";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("enemy_walk", g_walk.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_enemy_walk", g_walk.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleEnemyWalk, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
