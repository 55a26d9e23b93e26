// The sample's tracked position keeps to level 1's ground: walking right from
// the west end it climbs the step across the walk line and comes down again,
// and the camera's node follows its height.
#include <gtest/gtest.h>

#include <vector>

#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "render/sg_movable.h"
#include "render/viewport.h"
#include "tests/app/scripted_sample.h"

namespace {

struct Step {
  float x, y, cameraY;
};
std::vector<Step> g_steps;

class GroundedGame : public CKZqGameManager {
  K_CLASS(GroundedGame, CKZqGameManager, kFamilyLogic, 335)
 public:
  void Update(CKClock* frame) override {
    CKZqGameManager::Update(frame);
    if (!IsWalkingByInput()) return;
    CSGMovable* camera = g_pYellowPages->m_pViewport ? g_pYellowPages->m_pViewport->GetCameraNode() : nullptr;
    const CKVector3* at = GetCurrentHeroNodePosition();
    g_steps.push_back({at->x, at->y, camera ? camera->GetModellingMatrix()->pos.y : -100.0f});
  }
};

using SampleCollision = playcore_test::ScriptedSample;

TEST_F(SampleCollision, TheTrackedPositionClimbsTheStepAndComesDown) {
  g_steps.clear();
  Play<GroundedGame>("20 key down Right\n", 160);
  // The step lies 0.3 high between x = -30 and -20; the floor is at 0 on both sides.
  int before = 0, on = 0, after = 0;
  for (const Step& s : g_steps) {
    EXPECT_EQ(s.cameraY, s.y) << "the camera's node follows at x " << s.x;
    if (s.x < -30.01f) {
      ++before;
      EXPECT_EQ(s.y, 0.0f) << "before the step at x " << s.x;
    } else if (s.x > -29.99f && s.x < -20.01f) {
      ++on;
      EXPECT_NEAR(s.y, 0.3f, 1e-5f) << "on the step at x " << s.x;
    } else if (s.x > -19.99f) {
      ++after;
      EXPECT_EQ(s.y, 0.0f) << "after the step at x " << s.x;
    }
  }
  EXPECT_GT(before, 0);
  EXPECT_GE(on, 10) << "the walk (about 0.7 a frame) crosses the whole 10-unit step";
  EXPECT_GT(after, 0);
}

}  // namespace
