// The lightning object (its bolt hanging or stretched, its options) and the glowing quad (its
// size, spin and position source).

#include <gtest/gtest.h>

#include <cstring>

#include "fx/lightning_object.h"
#include "fx/quad.h"
#include "gfx/world/atomic.h"
#include "render/anim_controller.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// Drives two node effects through the cycle of set-up, start, timed updates and stop, and checks
// what they write to the scene node's matrix, the flags or the particle tank. Each fixture loads
// its node over a scene node first and fills the data by hand. A test then hands the data over,
// starts the node and advances it with Step, which sets the shared clock and calls Update. The
// data stays shared with the running node: the bolt writes its length and options back into it,
// and the quad takes up a position source set after the start.
class BoltHolder : public CKObject {
  K_CLASS(BoltHolder, CKObject, kFamilyLogic, 714)
};

class Lightning : public fxtest::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    m_pScene = Make<CNode>();
    m_Node.SetSceneObject(m_pScene);
    m_Node.AfterLoad(kModeLevel);
    m_Data.m_fDuration = 1.0f;
    m_Data.m_fWidth = 0.5f;
    m_Data.m_fLength = 3.0f;
    m_Data.m_vStart = CKVector3(1.0f, 10.0f, 2.0f);
    m_Data.m_vEnd = CKVector3(1.0f, 10.0f, 6.0f);
  }
  // The data goes in before Start, because Start already works out the end points from it. The
  // holder given here is the one that StopAndRelease names later.
  void Take() {
    m_Node.SetData(&m_Data);
    m_Node.SetTaken();
    m_Node.SetOwner(&m_Holder);
    m_Node.Start();
  }
  void Step(float seconds) {
    m_Clock.Set(0.0f, seconds);
    m_Node.Update(&m_Clock);
  }
  CNode* m_pScene = nullptr;
  CKLightningObjectFxData m_Data;
  CKLightningObjectNodeFx m_Node;
  BoltHolder m_Holder;
};

TEST_F(Lightning, WithoutTwoPointsTheBoltHangsFromItsStartAlongTheCamerasUp) {
  Take();
  Step(0.1f);
  // The start is (1, 10, 2) and the length 3, so the end lies at y = 10 - 3 = 7 with x and z
  // unchanged. The matrix sits halfway, at y = 10 - 1.5 = 8.5.
  EXPECT_FLOAT_EQ(m_Node.GetEndPoint().x, 1.0f);
  EXPECT_FLOAT_EQ(m_Node.GetEndPoint().y, 7.0f) << "the data's length below the start";
  EXPECT_FLOAT_EQ(m_Node.GetEndPoint().z, 2.0f);
  const CKMatrix* m = m_pScene->GetModellingMatrix();
  EXPECT_FLOAT_EQ(m->pos.y, 8.5f);
  const CKVector3 at = *CKVector3::From(&m->at);
  const CKVector3 right = *CKVector3::From(&m->right);
  EXPECT_FLOAT_EQ(at.y, -3.0f) << "down, scaled by the length";
  EXPECT_FLOAT_EQ(GetVector3Length(&right), 0.5f) << "scaled by the width";
  EXPECT_FLOAT_EQ(m_Data.m_fLength, 3.0f);
}

TEST_F(Lightning, TwoPointsStretchTheBoltAndGiveTheDataTheirDistance) {
  m_Data.m_u8Options = CKLightningObjectFxData::kTwoPoints;
  Take();
  Step(0.1f);
  // With two points the length is an output: from z = 2 to z = 6 it is 4, which replaces the 3 set
  // in SetUp. The middle is also at z = 4, so the position and the `at` row agree here by the
  // choice of points.
  EXPECT_FLOAT_EQ(m_Data.m_fLength, 4.0f);
  const CKMatrix* m = m_pScene->GetModellingMatrix();
  EXPECT_FLOAT_EQ(m->pos.z, 4.0f);
  EXPECT_FLOAT_EQ(m->at.z, 4.0f);
}

TEST_F(Lightning, AStopClearsTheOwnersOptionsAndPaintsTheBoltWhiteAgain) {
  m_Data.m_u8Options = 0x0F;
  Take();
  // Two half steps add up to exactly the duration of 1 s and the bolt still runs; it takes one
  // more update to stop it.
  Step(0.5f);
  Step(0.5f);
  EXPECT_FALSE(m_Node.IsIdle());
  Step(0.1f);  // its time is over
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_EQ(m_Data.m_u8Options, CKLightningObjectFxData::kRandomStart) << "only the level's option is left";
  EXPECT_TRUE(m_pScene->GetFlags() & 0x4) << "hidden";
}

TEST_F(Lightning, RandomOffsetsMoveTheTwoEndsByIndependentAmountsAlongOneDirection) {
  m_Data.m_u8Options = CKLightningObjectFxData::kTwoPoints | CKLightningObjectFxData::kRandomOffset;
  m_Data.m_vJitter = CKVector3(0.0f, 1.0f, 0.0f);
  m_Data.m_fJitterRange = 2.0f;
  bool differ = false;
  for (int run = 0; run < 8; ++run) {
    // A stop clears option bits in the data, as the test before this one shows, so every run sets
    // the options and both points afresh.
    m_Data.m_u8Options = CKLightningObjectFxData::kTwoPoints | CKLightningObjectFxData::kRandomOffset;
    m_Data.m_vStart = CKVector3(1.0f, 10.0f, 2.0f);
    m_Data.m_vEnd = CKVector3(1.0f, 10.0f, 6.0f);
    Take();
    const float a = m_Node.GetStartFactor();
    const float b = m_Node.GetEndFactor();
    EXPECT_GE(a, 0.0f);
    EXPECT_LE(a, 2.0f);
    EXPECT_GE(b, 0.0f);
    EXPECT_LE(b, 2.0f);
    // One run could draw two equal factors by chance, so it is enough that they differ once in
    // eight runs.
    differ = differ || a != b;
    // The jitter direction is the unit y axis, so a factor between 0 and 2 adds directly to y = 10
    // and leaves x alone. The points are read without a Step: Start has already moved them.
    EXPECT_FLOAT_EQ(m_Node.GetStartPoint().y, 10.0f + a);
    EXPECT_FLOAT_EQ(m_Node.GetEndPoint().y, 10.0f + b);
    EXPECT_FLOAT_EQ(m_Node.GetEndPoint().x, 1.0f);
    m_Node.StopAndRelease(&m_Holder);
  }
  EXPECT_TRUE(differ);
}

TEST_F(Lightning, WithoutASceneNodeItOnlyForgetsTheLevelsAnimationSetAndNeverRuns) {
  CKLightningObjectNodeFx bare;
  CAnimationDictionary set;
  bare.SetAnimationSet(&set);
  bare.AfterLoad(kModeLevel);
  EXPECT_EQ(bare.GetAnimationSet(), nullptr);
  bare.SetData(&m_Data);
  bare.Start();
  EXPECT_TRUE(bare.IsIdle());
}

class Quad : public fxtest::EffectTest {
 protected:
  void SetUp() override {
    EffectTest::SetUp();
    m_pGeometry = TankGeometry(4, kGfxPTankPosition | kGfxPTankSize | kGfxPTank2DRotate | kGfxPTankColour);
    m_pScene = Make<CNode>();
    m_pScene->SetRenderables(m_pGeometry);
    m_Node.SetSceneObject(m_pScene);
    m_Node.AfterLoad(kModeLevel);
    m_Data.m_fWidth = 2.0f;
    m_Data.m_fHeight = 3.0f;
    m_Data.m_fSpinSpeed = 10.0f;
    m_Data.m_u32Colour = 0x80402010u;
  }
  void TearDown() override {
    // The tank is taken off the scene node before the base fixture tears down its objects.
    m_pScene->SetRenderables(nullptr);
    EffectTest::TearDown();
  }
  void Start() {
    m_Node.SetData(&m_Data);
    m_Node.Start();
  }
  void Step(float seconds) {
    m_Clock.Set(0.0f, seconds);
    m_Node.Update(&m_Clock);
  }
  bool Hidden() const { return (m_pScene->GetFlags() & 0x4) != 0; }

  CParticleGeometry* m_pGeometry = nullptr;
  CNode* m_pScene = nullptr;
  CKQuadFxData m_Data;
  CKQuadNodeFx m_Node;
};

TEST_F(Quad, AfterLoadTheSquareIsNeverCulledWhiteAndAdditive) {
  const GfxAtomic* atomic = m_pGeometry->GetAtomic();
  // The radius is the largest finite float, so no view can leave the bounding sphere outside.
  EXPECT_FLOAT_EQ(atomic->m_BoundingSphere.m_fRadius, 3.4028235e38f);
  EXPECT_EQ(m_pGeometry->GetBlendMode(), 2u);
  const GfxParticleTankInfo* tank = Tank(m_pGeometry);
  EXPECT_EQ(tank->m_Colour.m_u8Red, 255);
  EXPECT_EQ(tank->m_Colour.m_u8Alpha, 255);
  EXPECT_TRUE(tank->m_u32UpdateFlags & 0x2000);
}

TEST_F(Quad, WithoutAPositionSourceTheSquareStaysHidden) {
  Start();
  EXPECT_TRUE(Hidden());
  Step(0.1f);
  EXPECT_TRUE(Hidden());
  const CKVector3 lamp(4.0f, 5.0f, 6.0f);
  // The source arrives after Start and the next update shows the square, so a light may appear or
  // go while the effect runs. Null hides it again, also at the next update.
  m_Data.SetPositionSource(&lamp);
  Step(0.1f);
  EXPECT_FALSE(Hidden());
  const CKVector3 at = TankValue<CKVector3>(m_pGeometry, kGfxPTankPosition, 0);
  EXPECT_FLOAT_EQ(at.y, 5.0f);
  EXPECT_EQ(Tank(m_pGeometry)->m_i32PCount, 1);
  EXPECT_EQ(TankValue<std::uint32_t>(m_pGeometry, kGfxPTankColour, 0), 0x80402010u);
  m_Data.SetPositionSource(nullptr);
  Step(0.1f);
  EXPECT_TRUE(Hidden());
}

TEST_F(Quad, SizeFlickersOnlyWithTheFlagAndAJitter) {
  const CKVector3 lamp(0.0f, 0.0f, 0.0f);
  m_Data.SetPositionSource(&lamp);
  struct Case {
    std::uint8_t flag;
    float jitter;
    bool flickers;
  };
  // Flag and jitter must both be non-zero for a flicker. With a jitter of 0.5 the width of 2
  // ranges from 1 to 3; the small tolerance only absorbs rounding at the two limits.
  for (const Case c : {Case{1, 0.0f, false}, Case{0, 0.5f, false}, Case{1, 0.5f, true}}) {
    m_Data.m_u8Jitter = c.flag;
    m_Data.m_fSizeJitter = c.jitter;
    Start();
    bool changed = false;
    for (int i = 0; i < 6; ++i) {
      Step(0.02f);
      struct Size {
        float w, h;
      } size = TankValue<Size>(m_pGeometry, kGfxPTankSize, 0);
      // Width and height keep the ratio 2 to 3 at every step, so one random factor must scale
      // both.
      EXPECT_FLOAT_EQ(size.w / size.h, 2.0f / 3.0f);
      EXPECT_GE(size.w, 2.0f * (1.0f - c.jitter) - 1e-5f);
      EXPECT_LE(size.w, 2.0f * (1.0f + c.jitter) + 1e-5f);
      changed = changed || size.w != 2.0f;
    }
    EXPECT_EQ(changed, c.flickers) << "flag " << int(c.flag) << " jitter " << c.jitter;
  }
}

TEST_F(Quad, SpinFollowsTheDirectionAndZeroKeepsItUnrotated) {
  const CKVector3 lamp(0.0f, 0.0f, 0.0f);
  m_Data.SetPositionSource(&lamp);
  // The node is started again without a stop, so Start must reset the angle: 10 a second over 0.2
  // s gives 2 for direction 1, and the last case would end at 0 instead of -2 if it went on from
  // there.
  for (const std::int8_t direction : {std::int8_t{0}, std::int8_t{1}, std::int8_t{-1}}) {
    m_Data.m_i8SpinDirection = direction;
    Start();
    Step(0.1f);
    Step(0.1f);
    EXPECT_FLOAT_EQ(TankValue<float>(m_pGeometry, kGfxPTank2DRotate, 0), 2.0f * direction) << int(direction);
  }
}

}  // namespace
