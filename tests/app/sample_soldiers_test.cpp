// The courtyard's two soldiers in level 1, as the person sees them: hero 0 walks through the
// courtyard door (the sample writer's hero_door.script, on the fixed 16 ms frame clock); each
// soldier comes out of the squad's pool (one "enters play" line each), wears its tint, walks in
// from the north opening with its walk or run animation playing through its body channel, with
// footsteps from its own sound list, and stands at its place in its standing animation. Each
// carries its two hit spheres (disarmed), six particle nodes, three trails and a camera beacon
// (off: the courtyard's zone gives no colours). A golden trace keeps, per frame, each soldier's
// state, body animation, position and heading; the picture, while both walk, is compared on both
// devices.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "audio/sound_dictionary.h"
#include "camera/camera_beacon.h"
#include "game/enemies/enemy_model.h"
#include "game/enemies/move_cpnt.h"
#include "game/enemies/zq_enemy.h"
#include "game/flow/sample_hook.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "platform/d3d9/d3d9_test.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"
#include "render/geometry.h"
#include "tests/app/scripted_sample.h"
#include "tests/support/gl_required.h"
#include "tests/support/golden.h"
#include "tests/support/golden_trace.h"
#include "tools/samplegame/hero_walk.h"
#include "tools/samplegame/sample_arena.h"
#include "tools/samplegame/soldier.h"

namespace {

const CKVector3 kSoldiersStart[3] = {{8.0f, 0.0f, 5.0f}, {7.0f, 0.0f, 3.5f}, {9.0f, 0.0f, 3.5f}};
// The door walk, then the walk in: one soldier is at its place by the end.
constexpr std::uint32_t kSoldiersFrames = sample::kHeroDoorFrames + 300;
// The traced frame of the picture: both walk.
constexpr std::uint32_t kSoldiersPictureFrame = 150;
// The soldier's first animation base and its walk, run and standing ids.
constexpr std::uint8_t kBase1 = 8;
constexpr std::uint8_t kWalkId = kBase1 + 7, kRunId = kBase1 + 8;
// The tint of colour index 4 (no colours in the zone).
constexpr GfxRGBA kNeutralTint{85, 90, 71, 255};

struct SoldiersSeen {
  bool placed = false;
  std::uint32_t traced = 0;
  std::string looks[2];     // what is wrong with each soldier's effects, beacon and tint
  bool walkPlays[2] = {};   // walking, its body channel plays the table's walk, and its time runs
  bool runPlays[2] = {};
  bool standsIdle[2] = {};  // standing at its place in a standing animation
  float lastTime[2] = {};
  std::uint32_t footsteps[2] = {};
  bool footstepSound = false;  // the model's list holds the footstep
  std::string trace;
  playcore_test::DevicePicture picture;
} g_soldiers;

CKHkZqEnemy* Soldier(std::uint32_t i) {
  CKBase* object = SampleLevelObject(kFamilyHook, sample::kArenaEnemyClass, sample::kArenaEnemies + i);
  return object && object->IsKindOf(CKHkZqEnemy::kTypeId) ? static_cast<CKHkZqEnemy*>(object) : nullptr;
}

// The colour the figure's geometry draws its material over the tint picture with.
bool FigureTint(const CKHkZqEnemy& enemy, GfxRGBA* out) {
  const CKEnemyModel* model = enemy.GetModel();
  CAnimatedNode* part = model ? model->GetPart(0) : nullptr;
  for (CGeometry* geometry = part ? part->GetRenderables() : nullptr; geometry; geometry = geometry->GetNextInNode()) {
    GfxGeometry* gfx = geometry->GetGfxGeometry();
    for (std::int32_t m = 0; gfx && m < gfx->m_MatList.m_i32NumMaterials; ++m) {
      const GfxMaterial* material = gfx->m_MatList.m_ppMaterials[m];
      if (material && material->m_pTexture == enemy.m_pTintTexture) {
        // What the geometry draws its material with.
        const std::uint32_t colour = geometry->GetColour();
        *out = GfxRGBA{static_cast<std::uint8_t>(colour), static_cast<std::uint8_t>(colour >> 8),
                       static_cast<std::uint8_t>(colour >> 16), static_cast<std::uint8_t>(colour >> 24)};
        return true;
      }
    }
    break;  // the figure has one geometry
  }
  return false;
}

// What is wrong with a soldier's effects, beacon and tint once it is in play; empty when nothing is.
std::string Looks(const CKHkZqEnemy& enemy) {
  if (enemy.m_HitSphereRecords.size() != 2) return "not two hit spheres";
  for (const CKDynBSphereProjectile* sphere : enemy.m_HitSpheres)
    if (sphere != nullptr) return "a hit sphere is armed";
  if (enemy.m_ParticleNodes.size() != 6 || enemy.m_TrailNodes.size() != 3) return "the effect nodes' counts";
  for (const CParticlesNodeFx* node : enemy.m_ParticleNodes)
    if (node == nullptr) return "a particle node is missing";
  for (const CTrailNodeFx* node : enemy.m_TrailNodes)
    if (node == nullptr) return "a trail node is missing";
  if (enemy.m_pCameraBeacon == nullptr) return "no camera beacon";
  if (enemy.m_pCameraBeacon->m_u8State & CKCameraBeacon::kStateActive) return "the beacon is on";
  if (enemy.m_pTintTexture == nullptr || enemy.m_u32ColourIndex != 4) return "no tint texture or another colour";
  GfxRGBA tint{};
  if (!FigureTint(enemy, &tint)) return "no material uses the tint texture";
  if (tint.m_u8Red != kNeutralTint.m_u8Red || tint.m_u8Green != kNeutralTint.m_u8Green || tint.m_u8Blue != kNeutralTint.m_u8Blue)
    return "the figure is not in its tint";
  return {};
}

class SoldiersGame : public CKZqGameManager {
  K_CLASS(SoldiersGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (GetCurrentLevel() != 1 || !GetCurrentPlayer()) return;
    CKBase* group = m_apGroups[1];
    if (!group || !group->IsKindOf(CKGrpHero::kTypeId)) return;
    if (!g_soldiers.placed) {
      auto* team = static_cast<CKGrpHero*>(group);
      for (std::uint8_t i = 0; i < 3; ++i)
        if (CKHkHero* hero = team->GetHero(i)) playcore_test::PlaceHero(hero, kSoldiersStart[i]);
      g_soldiers.placed = true;
      return;
    }
    CKHkZqEnemy* e[2] = {Soldier(0), Soldier(1)};
    if (e[0] == nullptr || e[1] == nullptr || e[0]->m_pSquad == nullptr || e[1]->m_pSquad == nullptr) return;
    if (g_soldiers.traced++ == 0) {
      for (std::uint32_t i = 0; i < 2; ++i) g_soldiers.looks[i] = Looks(*e[i]);
      const CKEnemyModel* model = e[0]->GetModel();
      const CKSoundDictionaryID* sounds = model ? model->GetSounds() : nullptr;
      g_soldiers.footstepSound = sounds && sounds->GetSound(sample::kSoldierFootstepSound) != nullptr;
    }
    char line[320];
    int at = std::snprintf(line, sizeof(line), "frame=%u", g_soldiers.traced);
    for (std::uint32_t i = 0; i < 2; ++i) {
      CKHkZqEnemy* m = e[i];
      CKEnemyAnimChannel* body = m->GetChannel(0, 0);
      const std::uint32_t anim = body ? body->m_u8Current : 255u;
      if (at > 0 && at < static_cast<int>(sizeof(line)))
        at += std::snprintf(line + at, sizeof(line) - static_cast<std::size_t>(at), " e%u: s=%u a=%u p=(%.3f,%.3f,%.3f) h=%.3f",
                            i, m->GetState(), anim, m->m_Position.x, m->m_Position.y, m->m_Position.z, m->m_fHeading);
      // The animation the body channel's active side plays, and its time.
      const CKAnmKeyFrameController* side = body ? body->m_Driver.GetSideController(body->m_Driver.m_i32TargetSide) : nullptr;
      const GfxAnimation* playing = side ? side->GetAnimation() : nullptr;
      const float time = side ? side->GetTime() : 0.0f;
      const std::uint32_t loco = m->m_u32Locomotion;
      const bool advancing = time != g_soldiers.lastTime[i];
      g_soldiers.lastTime[i] = time;
      if (loco == CKHkMoveCpnt::kWalk && anim == kWalkId && playing && playing == m->GetTableAnimation(kWalkId, 0, 0) &&
          advancing)
        g_soldiers.walkPlays[i] = true;
      if (loco == CKHkMoveCpnt::kRun && anim == kRunId && playing && playing == m->GetTableAnimation(kRunId, 0, 0) &&
          advancing)
        g_soldiers.runPlays[i] = true;
      if (loco == CKHkMoveCpnt::kStanding && (anim == kBase1 || anim == kBase1 + 1) &&
          playing == m->GetTableAnimation(kBase1, 0, 0))
        g_soldiers.standsIdle[i] = true;
      g_soldiers.footsteps[i] = m->m_u32Footsteps;
    }
    g_soldiers.trace += line;
    g_soldiers.trace += '\n';
    if (g_soldiers.traced == kSoldiersPictureFrame) g_soldiers.picture.Read();
  }
};

struct SampleSoldiers : playcore_test::FixedClockSample, ::testing::WithParamInterface<bool> {
  void SetUp() override {
    if (GetParam()) PLAYCORE_REQUIRE_GL();
    if (GetParam() && playcore_test::UpdatingGoldens()) GTEST_SKIP() << "the goldens are the software device's";
    WalkHero();
    FixedClockSample::SetUp();
    g_soldiers = SoldiersSeen{};
    d3d9::SetDeviceBackend(GetParam() ? d3d9::DeviceBackend::Gl : d3d9::DeviceBackend::Software);
  }
};

TEST_P(SampleSoldiers, TheSoldiersWalkInInTheirTintWithTheirAnimationAndFootsteps) {
  const std::string log = PlayLogged<SoldiersGame>(sample::HeroDoorScript(), kSoldiersFrames, "info,enemies=debug");
  playcore_test::ExpectLinesInOrder(log, {"enemies: soldier 1 enters play", "enemies: soldier 2 enters play"});
  ASSERT_GT(g_soldiers.traced, kSoldiersPictureFrame) << "the squad never took its soldiers";
  EXPECT_TRUE(g_soldiers.footstepSound) << "the soldier's sound list holds its footstep";
  for (std::uint32_t i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(g_soldiers.looks[i], "");
    EXPECT_TRUE(g_soldiers.walkPlays[i] || g_soldiers.runPlays[i]) << "moving, the body plays the walk or the run";
    EXPECT_GT(g_soldiers.footsteps[i], 2u);
  }
  EXPECT_TRUE(g_soldiers.walkPlays[0] || g_soldiers.walkPlays[1]) << "one of them walks";
  EXPECT_TRUE(g_soldiers.standsIdle[0] || g_soldiers.standsIdle[1]) << "one of them stands at its place";
  EXPECT_TRUE(playcore_test::MatchesGoldenTrace("soldiers", g_soldiers.trace));
  EXPECT_TRUE(playcore_test::MatchesPicture("sample_soldiers", g_soldiers.picture, GetParam()));
}

INSTANTIATE_TEST_SUITE_P(Devices, SampleSoldiers, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) { return info.param ? "OpenGL" : "Software"; });

}  // namespace
