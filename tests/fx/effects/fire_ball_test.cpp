// The fire ball: its fade, its texture scroll, its trail and how it rides its carrier.

#include <gtest/gtest.h>

#include "core/runtime/clock.h"
#include "fx/fire_ball.h"
#include "gfx/world/mateffect.h"
#include "render/material.h"
#include "render/sg_node.h"
#include "tests/render/effects/effects_fixture.h"

namespace {

// A bare holder for the node; what counts is its address, which the node compares before it obeys
// an owner's call.
class FireBallHolder : public CKObject {
  K_CLASS(FireBallHolder, CKObject, kFamilyLogic, 712)
};

struct FireBallClock : CKClock {
  explicit FireBallClock(float step) {
    Run();
    m_afStep[0] = m_afStep[1] = m_afStep[2] = step;
  }
};

class FireBall : public fxtest::EffectTest {
 protected:
  // Builds a mesh whose material has a texture matrix to scroll, then hands it to the node. The
  // material is loaded and assigned before the pass is selected, and the scene object is set
  // before AfterLoad.
  void SetUp() override {
    EffectTest::SetUp();
    m_pGeometry = GeometryWithAtomic(kGfxMaterialEffectUvTransform);
    m_pMaterial = Make<CMaterial>();
    kwn::KwnBytes out;
    out.Ref(m_Refs.Name(m_pGeometry)).U32((5u << kMaterialKindShift) | kMaterialUVAnimation | (0x8u << 12));
    out.F32(0.0f).F32(0.0f).U8(0).U8(0).F32(0.0f).F32(0.0f).F32(50.0f);
    ASSERT_EQ(LoadRecord(m_pMaterial, out.Take()), 1);
    ASSERT_NE(m_pMaterial->GetUVTransformMatrix(), nullptr);
    m_pGeometry->m_pMaterial = m_pMaterial;
    m_pGeometry->SelectPass();
    m_pMesh = Make<CNode>();
    m_pMesh->SetRenderables(m_pGeometry);
    m_Node.SetSceneObject(m_pMesh);
    m_Node.AfterLoad(kModeLevel);
    // Fade speeds are in alpha units a second. At 1000, a frame of 0.1 s changes alpha by 100, so
    // fading in gives 100, 200 and then 255 at the cap.
    m_Data.m_fFadeIn = 1000.0f;
    m_Data.m_fFadeOut = 1000.0f;
  }
  // The mesh lets go of its geometry first, so the two are no longer tied together when the base
  // class tears down.
  void TearDown() override {
    m_pMesh->SetRenderables(nullptr);
    EffectTest::TearDown();
  }
  // Takes the node by hand, without a service. Data and owner are in place before the start, and
  // the owner is what later calls such as StartFadeOut are checked against.
  void Take() {
    m_Node.SetData(&m_Data);
    m_Node.SetTaken();
    m_Node.SetOwner(&m_Holder);
    m_Node.Start();
  }
  void Run(std::uint32_t frames, float step = 0.1f) {
    FireBallClock clock(step);
    for (std::uint32_t i = 0; i < frames; ++i) m_Node.Update(&clock);
  }
  // Alpha is the top byte of the 32-bit colour.
  std::uint32_t MeshAlpha() const { return m_pGeometry->GetColour() >> 24; }

  CGeometry* m_pGeometry = nullptr;
  CMaterial* m_pMaterial = nullptr;
  CNode* m_pMesh = nullptr;
  CKFireBallFxData m_Data;
  CKFireBallNodeFx m_Node;
  FireBallHolder m_Holder;
};

TEST_F(FireBall, WithAFadeInSpeedOfZeroItStaysInvisibleAndNeverStartsItsTrail) {
  CParticlesNodeFx* trail = Make<CParticlesNodeFx>();
  // The trail begins hidden and not emitting, so any start by the node would be visible in its
  // flags.
  trail->SetFlags(kSGFlagFrozen);
  m_Node.SetTrail(trail);
  m_Data.m_fFadeIn = 0.0f;
  Take();
  Run(20);
  EXPECT_EQ(m_Node.GetAlpha(), 0);
  EXPECT_EQ(MeshAlpha(), 0u);
  EXPECT_TRUE(m_pGeometry->m_u32RenderFlags & kGeometryTranslucent);
  EXPECT_TRUE(trail->GetFlags() & kSGFlagFrozen) << "still hidden";
  EXPECT_FALSE(trail->GetFlags() & kParticlesEmitting);
  // The node is a member and lives until after TearDown, so it drops its pointer to the trail
  // here.
  m_Node.SetTrail(nullptr);
}

TEST_F(FireBall, FadesInStartsItsTrailOpaqueThenFadesOutAndStopsStillHeld) {
  CParticlesNodeFx* trail = Make<CParticlesNodeFx>();
  trail->SetFlags(kSGFlagFrozen);
  m_Node.SetTrail(trail);
  Take();
  Run(1);
  EXPECT_EQ(m_Node.GetAlpha(), 100);
  EXPECT_TRUE(m_pGeometry->m_u32RenderFlags & kGeometryTranslucent);
  // The third frame reaches 255. Only then does the mesh leave the translucent state and the trail
  // start, both in the same update.
  Run(2);
  EXPECT_EQ(m_Node.GetAlpha(), 255);
  EXPECT_FALSE(m_pGeometry->m_u32RenderFlags & kGeometryTranslucent) << "opaque again";
  EXPECT_FALSE(trail->GetFlags() & kSGFlagFrozen) << "shown";
  EXPECT_TRUE(trail->GetFlags() & kParticlesEmitting);
  m_Node.StartFadeOut(&m_Holder);
  // From 255, two frames leave 55; the third would go below zero, so alpha ends there and the node
  // stops.
  Run(2);
  EXPECT_EQ(m_Node.GetAlpha(), 55);
  Run(1);
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_TRUE(m_Node.IsTaken()) << "its holder gives it back";
  EXPECT_TRUE(trail->GetFlags() & kSGFlagFrozen) << "the trail hidden with the stop";
  EXPECT_FALSE(trail->GetFlags() & kParticlesEmitting);
  m_Node.SetTrail(nullptr);
}

TEST_F(FireBall, ItsTrailStartsWhereTheCarrierIsAndFollowsIt) {
  CParticlesNodeFx* trail = Make<CParticlesNodeFx>();
  trail->SetFlags(kSGFlagFrozen);
  m_Node.SetTrail(trail);
  auto* carrier = Make<CSGLeaf>();
  CKMatrix at;
  MatrixSetIdentity(&at);
  CKVector3 place(5.0f, 1.0f, -2.0f);
  SetMatrixPos(&at, &place);
  carrier->SetMatrix(&at);
  Take();
  // Attaching comes after the take, since the node accepts a carrier only from its owner.
  m_Node.AttachToNode(carrier, &m_Holder);
  Run(2);
  ASSERT_TRUE(trail->GetFlags() & kSGFlagFrozen) << "not yet opaque";
  Run(1);
  ASSERT_FALSE(trail->GetFlags() & kSGFlagFrozen);
  // Points at the trail's own matrix, so the check after the carrier's move reads the new position
  // through it.
  const CKMatrix* m = trail->GetModellingMatrix();
  EXPECT_EQ(m->pos.x, 5.0f) << "its first flames are born at the ball, not where the trail stood";
  EXPECT_EQ(m->pos.z, -2.0f);
  place = CKVector3(7.0f, 1.0f, -2.0f);
  SetMatrixPos(&at, &place);
  carrier->SetMatrix(&at);
  Run(1);
  EXPECT_EQ(m->pos.x, 7.0f);
  m_Node.Stop();
  m_Node.SetTrail(nullptr);
}

TEST_F(FireBall, ALevelFlag0x20LeavesTheTrailAloneButTheFadeOutSwitchesItsEmissionOff) {
  CParticlesNodeFx* trail = Make<CParticlesNodeFx>();
  // The trail starts out emitting so that the fade-out has something to switch off. Hidden and
  // emitting together also show that the fade-in touched neither flag.
  trail->SetFlags(kSGFlagFrozen | kParticlesEmitting);
  m_Node.SetTrail(trail);
  m_Node.m_u8Flags |= CKFireBallNodeFx::kFlagTrailNotStarted;
  Take();
  Run(3);
  EXPECT_EQ(m_Node.GetAlpha(), 255);
  EXPECT_TRUE(trail->GetFlags() & kSGFlagFrozen) << "never shown by the node";
  m_Node.StartFadeOut(&m_Holder);
  Run(1);
  EXPECT_FALSE(trail->GetFlags() & kParticlesEmitting);
  Run(2);
  EXPECT_TRUE(m_Node.IsIdle());
  EXPECT_TRUE(m_Node.m_u8Flags & CKFireBallNodeFx::kFlagTrailNotStarted) << "kept for the next run";
  m_Node.SetTrail(nullptr);
}

TEST_F(FireBall, TheTextureOffsetsRestartAtZeroPastOne) {
  m_Data.m_fUScroll = 0.4f;
  m_Data.m_fVScroll = 0.3f;
  Take();
  // Two steps of one second bring u to 0.8. The third would give 1.2 and restarts it at 0, while v
  // reaches 0.9 and carries on: each offset restarts on its own.
  Run(2, 1.0f);
  const GfxMatrix* uv = m_pMaterial->GetUVTransformMatrix();
  EXPECT_FLOAT_EQ(uv->pos.x, 0.8f);
  EXPECT_FLOAT_EQ(uv->pos.y, 0.6f);
  Run(1, 1.0f);
  EXPECT_EQ(uv->pos.x, 0.0f) << "1.2 is dropped, not wrapped to 0.2";
  EXPECT_FLOAT_EQ(uv->pos.y, 0.9f);
  // A matrix that holds offsets must not still be marked as identity.
  EXPECT_EQ(uv->type & kGfxMatrixIdentity, 0u);
}

TEST_F(FireBall, ItRidesItsCarrierScaledAndPointsItsLengthAgainstTheFlight) {
  m_Data.m_fWidth = 2.0f;
  m_Data.m_fLength = 3.0f;
  auto* carrier = Make<CSGLeaf>();
  CKMatrix at;
  MatrixSetIdentity(&at);
  const CKVector3 place(5.0f, 1.0f, -2.0f);
  SetMatrixPos(&at, &place);
  carrier->SetMatrix(&at);
  Take();
  m_Node.AttachToNode(carrier, nullptr);
  EXPECT_EQ(m_Node.GetCarrier(), nullptr) << "only its holder";
  m_Node.AttachToNode(carrier, &m_Holder);
  Run(1);
  const CKMatrix* m = m_pMesh->GetModellingMatrix();
  EXPECT_EQ(m->pos.x, 5.0f);
  EXPECT_EQ(m->pos.z, -2.0f);
  EXPECT_FLOAT_EQ(m->right.x, 2.0f);
  EXPECT_FLOAT_EQ(m->up.y, 3.0f);
  // The mesh's length lies along its up axis. Flying towards +x with length 3 therefore gives an
  // up vector with x = -3.
  m_Node.SetDirection(CKVector3(1.0f, 0.0f, 0.0f), &m_Holder);
  Run(2);
  EXPECT_FLOAT_EQ(m->up.x, -3.0f) << "the length against the flight";
  EXPECT_EQ(m->pos.x, 5.0f);
  // Neither steered nor carried: the last orientation and size, not growing frame after frame.
  m_Node.Stop();
  // Clears the idle flag by hand so that updates run without a new start. If the scaled matrix
  // were scaled again, up x would be -9 after one frame; it must stay at -3.
  m_Node.m_u8Flags = static_cast<std::uint8_t>(m_Node.m_u8Flags & ~CKNodeFx::kFlagIdle);
  Run(4);
  EXPECT_FLOAT_EQ(m->up.x, -3.0f);
  EXPECT_EQ(m->pos.x, 5.0f) << "stays where it was";
}

}  // namespace
