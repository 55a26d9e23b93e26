/*
 * Checks the helpers that move a value toward a target over time: at a fixed rate, with a speed
 * that builds up, and with a speed that also brakes. Each step takes the elapsed time, updates the
 * stored value and answers the new one, and the tests look at both. The angle variants pick the
 * shorter way round the circle. Steps must land exactly on the target instead of passing it, which
 * is why many checks compare floats for equality.
 */
#include <gtest/gtest.h>

#include "core/world/ramp.h"
#include "tests/support/gfx_math_fixture.h"

namespace {

struct RampFixture : playcore_test::GfxMathTest {
  RampFixture() : GfxMathTest(false) {}
};

TEST(Ramp, StepClampsOnTarget) {
  struct Case {
    float value, target, rate, dt, expected;
  };
  const Case cases[] = {
      {0, 1, 2, 0.75f, 1},       // would pass: clamped
      {0, 1, 2, 0.25f, 0.5f},
      {1, -1, 1, 0.5f, 0.5f},
      {1, -1, 1, 5, -1},
      {3, 3, 100, 1, 3},
  };
  for (const Case& c : cases) {
    CKRamp r{c.target, c.rate, c.value};
    EXPECT_EQ(r.Step(c.dt), c.expected) << c.value << " -> " << c.target;
    EXPECT_EQ(r.m_fValue, c.expected);
  }
}

TEST(Ramp, StepAngleTakesShortWayAndWraps) {
  struct Case {
    float value, target, rate, dt, expected;
  };
  // From 6.0 to 0.2 is 0.48 forward but 5.8 back, so the step goes up. In the third case 6.2 + 0.1
  // = 6.3 passes 2 pi and becomes 0.0168; in the fifth 0.05 - 0.1 = -0.05 becomes 6.2332.
  const Case cases[] = {
      {6.0f, 0.2f, 1, 0.1f, 6.1f},         // forward across 2 pi
      {6.0f, 0.2f, 1, 1.0f, 0.2f},         // stops on the target
      {6.2f, 0.2f, 1, 0.1f, 0.016814f},   // wraps past 2 pi
      {0.2f, 6.0f, 1, 0.1f, 0.1f},         // backwards is shorter
      {0.05f, 6.0f, 1, 0.1f, 6.233185f},  // wraps below 0
      {1.0f, 3.0f, 1, 0.5f, 1.5f},
  };
  for (const Case& c : cases) {
    CKRamp r{c.target, c.rate, c.value};
    EXPECT_NEAR(r.StepAngle(c.dt), c.expected, 1e-5f) << c.value << " -> " << c.target;
  }
}

TEST(AccelRamp, SpeedEasesAndNeverGoesNegative) {
  CKAccelRamp atTarget{5, 2, 0.5f, 1, 5};
  EXPECT_EQ(atTarget.Step(1.0f), 5.0f);
  EXPECT_EQ(atTarget.m_fSpeed, 0.0f);

  CKAccelRamp r{10, 2, 0, 1, 0};
  EXPECT_EQ(r.Step(1.0f), 1.0f);  // speed 0 -> 1, then moves 1
  EXPECT_EQ(r.m_fSpeed, 1.0f);
  // The speed would be 1 + 1 * 2 = 3 but is held at 2, and the value moves by 2 * 2 from 1 to 5.
  EXPECT_EQ(r.Step(2.0f), 5.0f);  // speed reaches 2 without passing it
  EXPECT_EQ(r.m_fSpeed, 2.0f);
  EXPECT_EQ(r.Step(10.0f), 10.0f) << "stops on the target";
}

TEST_F(RampFixture, SmoothApproachStopsOnTarget) {
  CKSmoothApproach idle{1, 1, 1, 4, 0, 4, 0};
  EXPECT_EQ(idle.Step(0.1f), 4.0f);
  EXPECT_EQ(idle.m_fSpeed, 0.0f);

  CKSmoothApproach up{2, 2, 3, 0, 0, 10, 0};
  float last = 0;
  int frames = 0;
  while (up.m_fValue != 10.0f && frames < 1000) {
    const float v = up.Step(0.05f);
    EXPECT_GE(v, last) << "moves monotonically up";
    EXPECT_LE(up.m_fSpeed, 3.0f) << "never above the maximum speed";
    last = v;
    ++frames;
  }
  EXPECT_EQ(up.m_fValue, 10.0f);
  EXPECT_LT(frames, 200);

  CKSmoothApproach down{2, 2, 3, 10, 0.5f, 0, 0};
  down.Step(0.1f);
  // The speed drops by 2 * 0.1 from 0.5 to 0.3. It is still positive, so the value first moves
  // away from the target, by 0.3 * 0.1.
  EXPECT_FLOAT_EQ(down.m_fSpeed, 0.3f) << "moving down, positive speed brakes first";
  EXPECT_FLOAT_EQ(down.m_fValue, 10.03f);
  for (int i = 0; i < 1000 && down.m_fValue != 0.0f; ++i) down.Step(0.05f);
  EXPECT_EQ(down.m_fValue, 0.0f);
}

TEST_F(RampFixture, SmoothApproachAngleShortWay) {
  CKSmoothApproach a{10, 10, 1, 6.1f, 0, 0.1f, 0};
  const float v = a.StepAngle(0.1f);
  EXPECT_GT(a.m_fSpeed, 0.0f) << "forward across 2 pi";
  EXPECT_NEAR(v, 6.1f + 0.1f * a.m_fSpeed, 1e-5f) << "not wrapped again";
  for (int i = 0; i < 100; ++i) a.StepAngle(0.1f);
  EXPECT_FLOAT_EQ(a.m_fValue, 0.1f);

  CKSmoothApproach settled{1, 1, 1, 6.2831855f + 1.0f, 0, 1.0f, 0};
  EXPECT_NEAR(settled.StepAngle(0.1f), 1.0f, 1e-5f) << "answers the wrapped value";
  EXPECT_FLOAT_EQ(settled.m_fValue, 6.2831855f + 1.0f) << "value left as it was";
}

}  // namespace
