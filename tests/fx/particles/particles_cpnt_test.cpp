// The particle emitter component.
#include <cmath>

#include "core/runtime/size_pool.h"
#include "tests/fx/particles/particles_fixture.h"

namespace fxtest {
namespace {

using ParticlesCpntTest = ParticlesFxTest;

// Both rounds run capture, scramble, restore in that order. The scramble in between matters:
// without it, a restore that did nothing would still pass.
TEST_F(ParticlesCpntTest, CaptureAndRestoreTheSettingsWithAndWithoutTheSizeProperty) {
  for (bool sizes : {true, false}) {
    SCOPED_TRACE(sizes ? "size property" : "constant size");
    CParticlesNodeFx* node = Node(0, sizes);
    CKParticlesCpnt* cpnt = Cpnt(node);
    Configure(node);
    cpnt->CaptureDefaults();
    Scramble(node);
    cpnt->RestoreDefaults();
    ExpectConfigured(node, sizes);
    // With a size property the constant size still reads 9 after the restore, so this fails if
    // RestoreDefaults starts writing that field as well.
    if (sizes) EXPECT_EQ(Standard(node)->m_afSize[0], 9.0f) << "the constant size is not one of the saved fields here";
    const CKParticlesCpnt::Defaults& d = cpnt->GetDefaults();
    if (!sizes) {
      // Only the constant size is saved; the end and bias fields stay untouched.
      EXPECT_EQ(d.m_afEndSize[0] + d.m_afEndSize[1] + d.m_afStartBias[0] + d.m_afStartBias[1] + d.m_afEndBias[0] +
                    d.m_afEndBias[1],
                0.0f);
      const GfxParticleTankInfo* tank = TankOf(node);
      ASSERT_NE(tank, nullptr);
      EXPECT_EQ(tank->m_afSize[1], 0.75f) << "the tank's constant size follows";
      EXPECT_NE(tank->m_u32UpdateFlags & 0x4000u, 0u);
      // Without a size property the radius is half the diagonal of one particle: sizes 0.25 and
      // 0.75 give 0.5 * sqrt(0.625), about 0.395.
      EXPECT_NEAR(node->GetExtraRadius(), 0.5f * std::sqrt(0.25f * 0.25f + 0.75f * 0.75f), 1e-5f);
    } else {
      EXPECT_GT(node->GetExtraRadius(), 0.0f) << "the radius follows the size property";
    }
  }
}

// Emit only queues on a single-point node, and each Advance takes one burst from the newest end.
// Emitting x = 1, 2, 3 therefore places 3, then 2, then 1.
TEST_F(ParticlesCpntTest, QueuedBurstsArePlacedOneAFrameNewestFirst) {
  CParticlesNodeFx* node = Node(0, false);
  CKParticlesCpnt* cpnt = Cpnt(node);
  cpnt->Advance(0.016f);
  EXPECT_NE(node->GetFlags() & kSGFlagFrozen, 0u) << "no particle and nothing queued: hidden";
  for (float x : {1.0f, 2.0f, 3.0f}) cpnt->Emit(CKVector3(x, 0, 0), nullptr, nullptr);
  EXPECT_EQ(cpnt->QueuedCount(), 3u);
  for (float expected : {3.0f, 2.0f, 1.0f}) {
    // Both bits are cleared by hand so that the check below proves this Advance set them again,
    // not that they were left over from the burst before.
    node->SetFlags(node->GetFlags() & ~(kParticlesOneShot | kParticlesEmitting));
    cpnt->Advance(0.016f);
    EXPECT_EQ(node->GetFlags() & kSGFlagFrozen, 0u);
    EXPECT_EQ(Position(node).x, expected);
    // The position is no longer the origin, so the matrix must lose its identity mark along with
    // the move.
    EXPECT_EQ(node->GetModellingMatrix()->type & kGfxMatrixIdentity, 0u);
    EXPECT_EQ(node->GetFlags() & (kParticlesOneShot | kParticlesEmitting), kParticlesOneShot | kParticlesEmitting);
    EXPECT_EQ(node->GetEmitter()->m_u32Flags & 0xAu, 0xAu);
  }
  EXPECT_EQ(cpnt->QueuedCount(), 0u);
  // Two more dropped at once (the service's restart).
  cpnt->Emit(CKVector3(5, 0, 0), nullptr, nullptr);
  cpnt->Emit(CKVector3(6, 0, 0), nullptr, nullptr);
  // Dropped bursts must not be placed later. The Advance below finds an empty queue, so the node
  // keeps x = 1 from the last burst placed above, not 5 or 6.
  cpnt->DropQueued();
  EXPECT_EQ(cpnt->QueuedCount(), 0u);
  cpnt->Advance(0.016f);
  EXPECT_EQ(Position(node).x, 1.0f);
  // A burst left queued goes back to the pool with its component.
  cpnt->Emit(CKVector3(7, 0, 0), nullptr, nullptr);
}

TEST_F(ParticlesCpntTest, BurstsComeFromAPoolThatHoldsThem) {
  // A burst is exactly two vectors and two pointers, with no padding. Adding a member stops the
  // build here, a reminder that the pool's element size has to fit the type.
  static_assert(sizeof(ParticleBurst) == 2 * sizeof(CKVector3) + 2 * sizeof(void*));
  // Taking and giving back a burst through the queue reuses the pool's element.
  CKParticlesCpnt* cpnt = Cpnt(Node(0, false));
  cpnt->Emit(CKVector3(1, 0, 0), nullptr, nullptr);
  cpnt->DropQueued();
  cpnt->Emit(CKVector3(2, 0, 0), nullptr, nullptr);
  // The count is 1, not 2: the dropped burst no longer counts once its element has gone back.
  EXPECT_EQ(cpnt->QueuedCount(), 1u);
}

TEST_F(ParticlesCpntTest, MultiPointNodesTakeAtMostSixtyFourPointsAFrame) {
  // The node has room for 70 points, more than the 64 accepted, so the limit seen below is the one
  // per frame and not the size of the node's list.
  CParticlesNodeFx* node = Node(70, false);
  CKParticlesCpnt* cpnt = Cpnt(node);
  // Frozen is set by hand, and the frame is moved to (5, 5, 5) below, to show that Emit itself
  // unhides a multi-point node and resets its position, before any Advance.
  node->SetFlags(node->GetFlags() | kSGFlagFrozen);
  CKMatrix* frame = node->GetModellingMatrix();
  frame->pos = GfxV3d{5, 5, 5};
  const CKVector3 up(0, 1, 0);
  // The loop runs i = 0 to 64, which is 65 calls. The point with x = 64 comes last and is the one
  // refused.
  for (int i = 0; i < 65; ++i) cpnt->Emit(CKVector3(static_cast<float>(i), 0, 0), &up, nullptr);
  EXPECT_EQ(node->GetQueuedPoints(), 64u) << "the 65th point of the frame is dropped";
  EXPECT_EQ(cpnt->QueuedCount(), 0u);
  // Points are packed as three floats each, so index 189 is the x of point 63, the last accepted.
  // In the same way index 31 below is the y of direction 10, taken from the up vector.
  EXPECT_EQ(node->GetPointList()->m_pfPositions[3 * 63], 63.0f);
  EXPECT_EQ(node->GetPointList()->m_pfDirections[3 * 10 + 1], 1.0f);
  EXPECT_NE(node->GetFlags() & kParticlesBudgetChanged, 0u);
  EXPECT_NE(node->GetFlags() & kParticlesEmitting, 0u);
  EXPECT_EQ(node->GetFlags() & kSGFlagFrozen, 0u);
  EXPECT_EQ(node->GetEmitter()->m_u32Flags & 0xAu, 0xAu);
  EXPECT_EQ(Position(node).x, 0.0f) << "the points are world positions";
  cpnt->Advance(0.016f);
  EXPECT_NE(node->GetFlags() & kParticlesEmptyBudget, 0u);
  // A single-point node with no particles and nothing queued is frozen by the same call, so
  // Advance has to tell the two kinds of node apart.
  EXPECT_EQ(node->GetFlags() & kSGFlagFrozen, 0u) << "a multi-point node is always shown";
}

TEST_F(ParticlesCpntTest, OverridesApplyWithTheBurstAndTheNextBurstRunsWithTheSavedSettings) {
  CParticlesNodeFx* node = Node(0, true);
  CKParticlesCpnt* cpnt = Cpnt(node);
  Configure(node);
  // The capture has to come before the first burst: these saved values are what the emitter
  // returns to when a burst brings no overrides.
  cpnt->CaptureDefaults();
  ParticleOverrides none;
  none.m_u32EmissionCount = 50;
  none.m_fSpeed = 50.0f;  // flags 0: nothing applies
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, &none);
  cpnt->Advance(0.016f);
  ExpectConfigured(node, true);

  ParticleOverrides all;
  // The nine low bits are set, as many as the fields filled in below. With flags 0, as in the
  // burst before, the values are ignored whatever they hold.
  all.m_u32Flags = 0x1FF;
  all.m_u32EmissionCount = 11;
  all.m_u32EmissionBias = 12;
  all.m_EmitterSize = CKVector3(13, 13, 13);
  all.m_Direction = CKVector3(1, 0, 0);
  all.m_DirectionBias = CKVector3(14, 14, 14);
  all.m_fSpeed = 15.0f;
  all.m_fSpeedBias = 16.0f;
  all.m_fEndHeightBias = 17.0f;
  all.m_Force = CKVector3(0, 18, 0);
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, &all);
  cpnt->Advance(0.016f);
  const PrtStdEmitter* s = Standard(node);
  EXPECT_EQ(s->m_i32PerEmission, 11);
  EXPECT_EQ(s->m_i32PerEmissionBias, 12);
  EXPECT_EQ(s->m_BoxHalfSize.x, 13.0f);
  EXPECT_EQ(s->m_Direction.x, 1.0f);
  EXPECT_EQ(s->m_DirectionBias.y, 14.0f);
  EXPECT_EQ(s->m_fSpeed, 15.0f);
  EXPECT_EQ(s->m_fSpeedBias, 16.0f);
  // The end height bias lands in the second element of the size property's end bias, which is why
  // this test needs a node with a size property.
  EXPECT_EQ(Sizes(node)->m_afEndBias[1], 17.0f);
  EXPECT_EQ(Sizes(node)->m_afStart[0], 0.0f);
  EXPECT_EQ(s->m_Force.y, 18.0f);

  // A burst without overrides must not inherit 11, 15 or 17 from the one before, so the saved
  // settings are put back before it runs.
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, nullptr);
  cpnt->Advance(0.016f);
  ExpectConfigured(node, true);
}

TEST_F(ParticlesCpntTest, PlaceEmitterTurnsAlongNonZeroDirections) {
  // m_At and m_Up are the axes expected after the turn. A direction along Y is parallel to the
  // usual up reference, whose cross product with it would be zero, hence the other reference in
  // the last two rows.
  struct Case {
    CKVector3 m_Direction;
    CKVector3 m_At;
    CKVector3 m_Up;
  } cases[] = {
      {{0, 0, 0}, {0, 0, 1}, {0, 1, 0}},   // zero: orientation unchanged
      {{1, 0, 0}, {1, 0, 0}, {0, 1, 0}},   // the up reference (0, 1, 0)
      {{0, 1, 0}, {0, 1, 0}, {-1, 0, 0}},  // along +Y: the reference (1, 0, 0)
      {{0, -1, 0}, {0, -1, 0}, {1, 0, 0}},
  };
  CParticlesNodeFx* node = Node(0, false);
  for (const Case& c : cases) {
    // Starting each case from identity keeps the previous turn out of it. The zero direction case
    // relies on this, since it expects the identity axes unchanged.
    node->SetIdentity();
    CKParticlesCpnt::PlaceEmitter(node, CKVector3(1, 2, 3), &c.m_Direction);
    const CKMatrix* m = node->GetModellingMatrix();
    SCOPED_TRACE(testing::Message() << c.m_Direction.x << "," << c.m_Direction.y);
    EXPECT_EQ(m->pos.z, 3.0f);
    EXPECT_NEAR(m->at.x, c.m_At.x, 1e-5f);
    EXPECT_NEAR(m->at.y, c.m_At.y, 1e-5f);
    EXPECT_NEAR(m->at.z, c.m_At.z, 1e-5f);
    // Only the size of the up components is compared, so either sign of the up axis passes.
    EXPECT_NEAR(std::fabs(m->up.x), std::fabs(c.m_Up.x), 1e-5f);
    EXPECT_NEAR(std::fabs(m->up.y), std::fabs(c.m_Up.y), 1e-5f);
  }
}

TEST_F(ParticlesCpntTest, LoadTakesOnlyAParticleNode) {
  CParticlesNodeFx* node = Node(0, false);
  auto* cpnt = Make<CKParticlesCpnt>();
  kwn::KwnBytes good;
  good.Ref(m_Refs.Name(node));
  EXPECT_EQ(LoadRecord(cpnt, good.Take()), 1);
  EXPECT_EQ(cpnt->GetNode(), node);
  kwn::KwnBytes wrong;
  wrong.Ref(m_Refs.Name(Make<CParticleGeometry>()));
  // A reference to the wrong type is not a load error: the call still returns 1, but the node set
  // by the good record is replaced by null. Only a record that ends too early returns 0.
  EXPECT_EQ(LoadRecord(cpnt, wrong.Take()), 1);
  EXPECT_EQ(cpnt->GetNode(), nullptr) << "not a particle node: refused";
  EXPECT_EQ(LoadRecord(cpnt, kwn::Bytes{1, 2}), 0) << "cut off";
  // A component without a node does nothing.
  cpnt->Emit(CKVector3(0, 0, 0), nullptr, nullptr);
  // Emit, Advance and DropQueued each have to cope with the null node left by the refused
  // reference.
  cpnt->Advance(0.016f);
  cpnt->DropQueued();
}

}  // namespace
}  // namespace fxtest
