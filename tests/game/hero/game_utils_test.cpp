/*
 * Checks the small math helpers of the game: wrapping angles, turning and comparing horizontal
 * directions, the distance from a point to a plane along a ray, and vector inequality. Tables of
 * inputs and expected results cover the edges, such as NaN, zero vectors and rays along the plane.
 * Only the direction test needs the graphics engine running.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "core/objects/app_shell.h"
#include "game/common/game_utils.h"
#include "tests/support/gfx_engine_scope.h"

namespace {

using game::kPi;
using game::kTwoPi;

TEST(GameUtils, WrapsByWholeTurnsInOneStep) {
  struct Case {
    float in, wrap2pi, wrapPi;
  };
  const Case cases[] = {
      {0.0f, 0.0f, 0.0f},
      {-0.5f, kTwoPi - 0.5f, -0.5f},
      {kTwoPi + 0.25f, 0.25f, 0.25f},
      {kPi, kPi, -kPi},  // [-pi, pi): pi itself wraps to -pi
      {-kPi, kPi, -kPi},
      {1.0e6f, std::fmod(1.0e6f, kTwoPi), 0.0f},  // far out: still one step (no loop of a million turns)
  };
  // The far-out row is compared through fmod with the same float kTwoPi, whose rounding error adds
  // up over some 159155 turns. For WrapAnglePi that row checks only the range.
  for (const Case& c : cases) {
    EXPECT_NEAR(game::WrapAngle2Pi(c.in), c.wrap2pi, 2e-3f) << c.in;
    const float pi = game::WrapAnglePi(c.in);
    EXPECT_GE(pi, -kPi) << c.in;
    EXPECT_LT(pi, kPi) << c.in;
    if (std::fabs(c.in) < 100.0f) {
      EXPECT_NEAR(pi, c.wrapPi, 1e-5f) << c.in;
    }
  }
  EXPECT_TRUE(std::isnan(game::WrapAngle2Pi(std::numeric_limits<float>::quiet_NaN())));
  // Floats near 2 pi are about 5e-7 apart, so adding a turn to -1e-9 gives kTwoPi itself, which
  // the half-open range excludes.
  const float r = game::WrapAngle2Pi(-1e-9f);  // rounds to a whole turn: stays inside [0, 2 pi)
  EXPECT_GE(r, 0.0f);
  EXPECT_LT(r, kTwoPi);
}

TEST(GameUtils, DirectionsTurnAboutTheVertical) {
  InitEngineOnce();
  playcore_test::GfxEngineScope gfx;  // the planar angles use the engine's roots
  CKVector3 d{1.0f, 0.7f, 0.0f};
  // The result is horizontal: the y of 0.7 is dropped.
  game::RotateAboutVertical(&d, kPi / 2.0f);  // +x towards +z
  EXPECT_NEAR(d.x, 0.0f, 1e-6f);
  EXPECT_EQ(d.y, 0.0f);
  EXPECT_NEAR(d.z, 1.0f, 1e-6f);
  CKVector3 zero{0.0f, 0.0f, 0.0f};
  game::RotateAboutVertical(&zero, 1.0f);
  EXPECT_TRUE(game::IsZero(zero));
  CKVector3 kept{2.0f, 1.0f, 0.0f};
  game::RotateAboutVertical(&kept, 0.0f);  // angle 0: untouched, not even made horizontal
  EXPECT_EQ(kept.y, 1.0f);
  // The angle is directed, from +x towards +z, so swapping the arguments gives the rest of the
  // turn: 3 pi / 2 and pi / 2.
  EXPECT_NEAR(game::AngleBetweenDirections({0.0f, 0.0f, 1.0f}, {1.0f, 0.0f, 0.0f}), 3.0f * kPi / 2.0f, 1e-5f);
  EXPECT_NEAR(game::AngleBetweenDirections({1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f}), kPi / 2.0f, 1e-5f);
}

TEST(GameUtils, RayPlaneDistanceAndVectorInequality) {
  // A point p is on the plane when normal · p + d = 0. From y 5 with direction 2, t = (20 - 5) / 2
  // = 7.5.
  const game::CKPlaneEquation sky{{0.0f, 1.0f, 0.0f}, -20.0f};  // y = 20
  struct Case {
    CKVector3 point, direction;
    float t;
    const char* what;
  } cases[] = {
      {{0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 20.0f, "straight up"},
      {{1.0f, 5.0f, 0.0f}, {0.0f, 2.0f, 0.0f}, 7.5f, "a longer direction takes a shorter t"},
      {{0.0f, 30.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, -10.0f, "behind the point"},
      {{0.0f, 0.0f, 0.0f}, {1.0f, 1e-7f, 0.0f}, 0.0f, "along the plane: 0"},
      {{0.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 0.0f}, 0.0f, "no direction: 0"},
  };
  for (const Case& c : cases) EXPECT_FLOAT_EQ(game::RayPlaneDistance(sky, c.point, c.direction), c.t) << c.what;
  EXPECT_FALSE(game::Vec3NotEqual({1.0f, 2.0f, 3.0f}, {1.0f, 2.0f, 3.0f}));
  // Each vector differs in one component only, so every component must be compared.
  for (const CKVector3& other : {CKVector3{0.0f, 2.0f, 3.0f}, CKVector3{1.0f, 0.0f, 3.0f}, CKVector3{1.0f, 2.0f, 0.0f}})
    EXPECT_TRUE(game::Vec3NotEqual({1.0f, 2.0f, 3.0f}, other));
}

}  // namespace
