// Joints: records, islands, waking and breaking, the constraint rows of each
// joint, the configurable joint and the contact joint's body slots.

#include <cmath>

#include "tests/physics/physics_fixture.h"

namespace physics_test {
namespace {

// Drives physics joints one call at a time and checks what they leave behind: rows in the root
// body's buffer, forces on the bodies, flags, and membership in islands and lists. Joint writes a
// record and loads it, so a joint built this way also passes through the reader. BuildRows puts
// its rows into the buffer of the island's root, so the tests that read rows make body A with
// Root. Rows add up across calls, so a test that builds again first sets m_u16RowsUsed to 0 unless
// it is 0 already. Nothing steps the world, and expected values follow by hand from the body
// positions.
class JointTest : public PhysicsWorld {
 protected:
  // A joint of T between a and b (either may be null), dynamic slots = bodies, axes from A.
  template <class T>
  T* Joint(CKPxBody* a, CKPxBody* b, const kwn::Bytes& tail, std::uint32_t flags = 0,
           std::vector<std::array<float, 4>> planes = {}, kwn::PxVec3 planeAnchor = {}) {
    kwn::PxJointRecord r;
    r.flags = flags;
    // The record holds the plain slot and the dynamic slot separately and they may differ, so both
    // are filled for a body that is to take part as dynamic.
    r.bodyA = r.dynamicA = RefOf(a);
    r.bodyB = r.dynamicB = RefOf(b);
    r.planes = std::move(planes);
    r.planeAnchor = planeAnchor;
    r.tail = tail;
    return Loaded<T>(kwn::WritePxJoint(r));
  }
  // A root with its own island, whose used rows the tests read.
  CKPxBody* Root(float x = 0.0f, float y = 0.0f, float z = 0.0f) {
    CKPxBody* body = Body(x, y, z);
    Island(body, {body});
    return body;
  }
  // The index is not checked against m_u16RowsUsed. Slots outlive a reset of that counter, so a
  // row past the used count may be left over from an earlier build; check the count first.
  static const CKPxConstraintRow& Row(const CKPxBody* root, int i) { return root->m_Rows.m_pData[i]; }
};

TEST_F(JointTest, JointRecordsLoadAndBadCountsFail) {
  CKPxBody* a = Body();
  CKPxFilter* filter = Own(new CKPxFilter());
  kwn::PxJointRecord r;
  r.flags = 0x8400;
  r.bodyA = RefOf(a);
  r.dynamicA = RefOf(filter);  // not a body: null
  r.filter = RefOf(filter);
  r.axesFromA = 0;
  // The two unread floats get different values, so a reader that swapped them would be caught: the
  // first lands in m_afUnread[0] and the second in m_afUnread[1].
  r.unreadSecond = 2.0f;
  r.unreadFirst = 1.0f;
  r.planes = {{0.0f, 1.0f, 0.0f, -1.0f}, {1.0f, 0.0f, 0.0f, 2.0f}};
  r.planeAnchor = {1.0f, 2.0f, 3.0f};
  r.described[0] = 5.0f;
  r.described[1] = 6.0f;
  r.tail = kwn::SpringJointTail(1, {1.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f}, 0.5f, 0.1f, 10.0f, 1.0f, 2.0f);
  CKPxSpringJoint* spring = Loaded<CKPxSpringJoint>(kwn::WritePxJoint(r));
  ASSERT_NE(spring, nullptr);
  EXPECT_EQ(spring->m_u32Flags, 0x8400u);
  EXPECT_EQ(spring->m_pBodyA, a);
  EXPECT_EQ(spring->m_pDynamicA, nullptr);
  EXPECT_EQ(spring->m_pFilter, filter);
  EXPECT_EQ(spring->m_afUnread[0], 1.0f);
  EXPECT_EQ(spring->m_afUnread[1], 2.0f);
  ASSERT_EQ(spring->m_Planes.m_u32Count, 2u);
  EXPECT_EQ(spring->m_Planes.m_pData[1].m_fOffset, 2.0f);
  EXPECT_TRUE(SameVector(spring->m_vPlaneAnchor, {1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(spring->m_afDescribed[1], 6.0f);
  EXPECT_EQ(spring->m_u32Kind, 1u);
  EXPECT_EQ(spring->m_fDampingOpening, 2.0f);
  // The description is filled from the loaded members, so stiffness 10 and the first described
  // float 5 must survive both the load and the copy.
  CKPxSpringJoint::Desc desc;
  spring->GetDesc(&desc);
  EXPECT_EQ(desc.m_fStiffness, 10.0f);
  EXPECT_EQ(desc.m_afDescribed[0], 5.0f);

  // Every derived record reads to its end.
  const CKMatrix frame = kwn::TranslationMatrix(0.0f, 1.0f, 0.0f);
  std::int32_t consumed = 0;
  // The same record serves the other joint types below. Only the planes and the tail change; the
  // flags, references and described floats stay as set above.
  r.planes.clear();
  r.tail = kwn::D6JointTail(frame, frame, 0x3F, 0.5f);
  const kwn::Bytes d6 = kwn::WritePxJoint(r);
  // LoadInto is used here instead of Loaded because it also reports how many bytes were read.
  CKPxD6Joint* configurable = Own(new CKPxD6Joint());
  EXPECT_EQ(LoadInto(configurable, d6, &consumed), 1);
  // Comparing the consumed size with the record size catches a reader that stops early or skips a
  // trailing field even when the members checked below look right.
  EXPECT_EQ(consumed, static_cast<std::int32_t>(d6.size()));
  EXPECT_EQ(configurable->m_u16Motion, 0x3F);
  EXPECT_EQ(configurable->m_pFrameB->pos.y, 1.0f);
  // The six vectors carry 1 to 6 in x, so reading 6 from the last one shows that none before it
  // was dropped or read twice.
  r.tail = kwn::SixVectorJointTail({{{1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}, {5, 0, 0}, {6, 0, 0}}}, 7.0f);
  CKPxWheelJoint* wheel = Loaded<CKPxWheelJoint>(kwn::WritePxJoint(r));
  EXPECT_EQ(wheel->m_av[5].x, 6.0f);
  EXPECT_EQ(wheel->m_fLever, 7.0f);
  EXPECT_EQ(wheel->m_fSuspensionStiffness, 0.0f) << "not in the record: no suspension force";

  // A plane count beyond the record fails before anything is allocated.
  kwn::PxJointRecord cut;
  cut.planes = {{0.0f, 1.0f, 0.0f, 0.0f}};
  kwn::Bytes bytes = kwn::WritePxJoint(cut);
  // With one plane written, the count goes from 1 to 255, while the record still holds the data of
  // a single plane.
  bytes[12 + 4 + 20 + 1 + 8] = 0xFF;  // the plane count's low byte
  EXPECT_EQ(LoadInto(Own(new CKPxSphericalJoint()), bytes), 0);
  EXPECT_EQ(CKPxContactJoint::kTypeId, 19724u);
  EXPECT_EQ(CKPxD6Joint::kTypeId, 19276u);
  EXPECT_TRUE(wheel->IsKindOf(18572));
}

// GetIsland is not a plain getter: when the two bodies have different roots it merges the islands,
// moves the members and returns the surviving root. The body counts decide which root survives,
// except for the cases in the loop below.
TEST_F(JointTest, TwoIslandsMergeIntoTheLargerRoot) {
  CKPxBody* a = Body();
  CKPxBody* b = Body();
  CKPxBody* c = Body();
  CKPxContainer* islandA = Island(a, {a});
  // B's island has two members against one in A's, so b survives as root and the merged count is 1
  // + 2 = 3.
  CKPxContainer* islandB = Island(b, {b, c});
  CKPxSphericalJoint* joint = Joint<CKPxSphericalJoint>(a, b, kwn::SphericalJointTail({}, {}, 0.0f, 0.0f));
  EXPECT_EQ(joint->GetIsland(), b);
  EXPECT_EQ(a->m_pOwner, islandB);
  EXPECT_EQ(islandB->m_pHead, a) << "the absorbed root is pushed to the front";
  EXPECT_EQ(islandB->m_u16Count, 3u);
  EXPECT_EQ(islandA->m_u16Count, 0u);
  EXPECT_EQ(a->FindRoot(), b);
  EXPECT_EQ(joint->GetIsland(), b) << "same root: no further merge";

  // A root of kind 1 is never absorbed as the first root; a tie keeps A's root.
  for (const bool kindOne : {true, false}) {
    CKPxBody* d = Body();
    CKPxBody* e = Body();
    CKPxBody* f = Body();
    Island(d, {d});
    Island(e, {e, f});
    // With kind 1, d stands alone against two bodies, so size by itself would pick e and only the
    // kind keeps d as root. In the other pass f is removed, which leaves one body on each side and
    // makes the tie.
    if (kindOne) d->m_u8Kind = 1;
    else e->m_pIsland->Remove(f);
    CKPxSphericalJoint* link = Joint<CKPxSphericalJoint>(d, e, kwn::SphericalJointTail({}, {}, 0.0f, 0.0f));
    EXPECT_EQ(link->GetIsland(), d) << (kindOne ? "kind 1" : "tie");
    EXPECT_EQ(e->FindRoot(), d);
  }
}

// Follows a joint through its whole activity cycle. Building rows between two resting bodies puts
// both to sleep and takes the joint off the active list; repairing a broken joint reverses this.
// The active flag and membership in the active list change together at every step.
TEST_F(JointTest, JointBetweenSleepingBodiesDeactivatesAndMakesNoRows) {
  CKPxContainer* awake = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  CKPxContainer* active = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  m_pPhysics->m_pAwakeBodies = awake;
  m_pPhysics->m_pActiveJoints = active;
  CKPxBody* a = Root();
  CKPxBody* b = Body(0.0f, 0.0f, 0.0f, kPxBodyResting);
  awake->PushFront(a);
  // The state is overwritten after Root, which has no parameter for flags. Both bodies must be
  // resting here, since the joint is to find nobody awake.
  a->m_u32Flags = kPxBodyResting;
  // The anchors are 2 apart with no length or slack to absorb it, so an awake pair would have an
  // error to correct. The missing rows therefore come from the sleeping bodies and not from a
  // satisfied joint.
  CKPxSphericalJoint* joint = Joint<CKPxSphericalJoint>(a, b, kwn::SphericalJointTail({}, {0, 2, 0}, 0.0f, 0.0f));
  // The joint was loaded with flags 0, so the flag and the list entry are both set by hand to put
  // it in a consistent active state.
  joint->m_u32Flags |= kPxJointActive;
  active->PushFront(joint);
  joint->BuildRows();
  EXPECT_EQ(a->m_u16RowsUsed, 0u);
  // The activity state sits in the low byte of the flags; the mask keeps higher bits out of the
  // comparison.
  EXPECT_EQ(a->m_u32Flags & 0xFF, kPxBodyAsleep);
  EXPECT_EQ(b->m_u32Flags & 0xFF, kPxBodyAsleep);
  EXPECT_EQ(a->m_pOwner, nullptr) << "taken out of the awake list";
  EXPECT_FALSE(joint->m_u32Flags & kPxJointActive);
  EXPECT_EQ(active->m_u16Count, 0u);

  // Breaking and repairing: repaired, the joint is active again and wakes both bodies.
  joint->SetBroken(true);
  // A broken joint reports no island at all, so it can neither merge its bodies' islands nor give
  // BuildRows a root.
  EXPECT_EQ(joint->GetIsland(), nullptr);
  joint->SetBroken(false);
  EXPECT_TRUE(joint->m_u32Flags & kPxJointActive);
  EXPECT_EQ(joint->m_pOwner, active);
  EXPECT_EQ(a->m_u32Flags & 0xFF, kPxBodyAwake);
  EXPECT_EQ(b->m_u32Flags & 0xFF, kPxBodyAwake);
  joint->SetBroken(true);
  EXPECT_EQ(joint->m_pOwner, nullptr);

  // One body: a sleeping one counts only with keep-awake, which wakes it.
  CKPxBody* lone = Body(0.0f, 0.0f, 0.0f, kPxBodyAsleep);
  CKPxSphericalJoint* tether = Joint<CKPxSphericalJoint>(lone, nullptr, kwn::SphericalJointTail({}, {}, 0.0f, 0.0f));
  EXPECT_EQ(tether->GetIsland(), nullptr);
  // Asking for the island has a side effect with this flag set: the same call that returned null
  // above now returns the body and wakes it.
  tether->m_u32Flags |= kPxJointKeepsAwake;
  EXPECT_EQ(tether->GetIsland(), lone);
  EXPECT_EQ(lone->m_u32Flags & 0xFF, kPxBodyAwake);
}

// Rows are handed out in two steps. TakeRow clears and returns the slot at index m_u16RowsUsed,
// and CommitRow advances that counter, so a joint can drop a row it has started by not committing
// it. Slots are kept when the counter goes back to 0.
TEST_F(JointTest, RowBufferReusesItsSlotsAndOnlyCommittedRowsCount) {
  CKPxBody* root = Root();
  CKPxConstraintRow* first = root->TakeRow();
  first->m_fError = 5.0f;
  CKPxConstraintRow* again = root->TakeRow();
  ASSERT_EQ(first, again) << "an uncommitted row is overwritten";
  // The 5 written through the first pointer is gone, so a caller may rely on a fresh row and need
  // not reset fields it does not use.
  EXPECT_EQ(again->m_fError, 0.0f);
  root->CommitRow();
  root->TakeRow();
  root->CommitRow();
  EXPECT_EQ(root->m_Rows.m_u32Count, 2u);
  root->m_u16RowsUsed = 0;  // the next step starts again at the front
  EXPECT_EQ(root->TakeRow(), &root->m_Rows.m_pData[0]);
  // Taking slot 0 again does not add to the array: m_u32Count is the number of slots ever made,
  // while m_u16RowsUsed tells how many are valid.
  EXPECT_EQ(root->m_Rows.m_u32Count, 2u);
}

// The distance is 1.05 against a length of 1 and a slack of 0.1. The excess of 0.05 lies within
// the slack, so the error is 0, but the row is still written.
TEST_F(JointTest, SphericalJointWithinItsSlackWritesErrorZero) {
  CKPxBody* a = Root();
  CKPxBody* b = Body(0.0f, 1.05f, 0.0f);
  Joint<CKPxSphericalJoint>(a, b, kwn::SphericalJointTail({}, {}, 1.0f, 0.1f))->BuildRows();
  ASSERT_EQ(a->m_u16RowsUsed, 1u);
  EXPECT_EQ(Row(a, 0).m_u32Kind, 0x80u);
  EXPECT_EQ(Row(a, 0).m_fError, 0.0f);
  EXPECT_TRUE(NearVector(Row(a, 0).m_vDirection, {0.0f, 1.0f, 0.0f}, 1e-3f));
  const CKVector3 move1{0.0f, 1.0f, 0.0f};
  b->Translate(&move1);
  // Without this reset the next build would append at index 1, and the checks on row 0 would read
  // the old values.
  a->m_u16RowsUsed = 0;
  b->m_vLinearVelocity = CKVector3{0.0f, 2.0f, 0.0f};
  Joint<CKPxSphericalJoint>(a, b, kwn::SphericalJointTail({}, {}, 1.0f, 0.1f))->BuildRows();
  EXPECT_NEAR(Row(a, 0).m_fError, 0.95f, 1e-3f) << "2.05 - 1 - 0.1";
  // The velocity is measured along the row's direction, from A to B, so B leaving at 2 along y
  // counts as positive.
  EXPECT_NEAR(Row(a, 0).m_fVelocity, 2.0f, 1e-3f);
  EXPECT_EQ(Row(a, 0).m_pBodyB, b);
}

// Plane limits: the anchor on B seen in A's frame; h = P . n + offset.
TEST_F(JointTest, PlaneLimitTakesTheDeepestViolatedPlane) {
  CKPxBody* a = Root();
  CKPxBody* b = Body(0.0f, 0.0f, 0.0f);
  const std::vector<std::array<float, 4>> planes = {
      {1.0f, 0.0f, 0.0f, -1.0f},  // h = -1
      {0.0f, 1.0f, 0.0f, -2.0f},  // h = -2: the deeper
      {0.0f, 0.0f, 1.0f, 5.0f},   // not violated
  };
  // Both anchors and the plane anchor are zero and the bodies share a position, so P is the origin
  // and each h equals its plane's offset.
  auto* joint = Joint<CKPxSphericalJoint>(a, b, kwn::SphericalJointTail({}, {}, 0.0f, 0.0f), kPxJointPlaneLimits,
                                          planes, {0.0f, 0.0f, 0.0f});
  // AddPlaneRows is called directly so that the joint's own anchor row does not enter the count.
  // Its argument is the root whose buffer takes the row.
  joint->AddPlaneRows(a);
  ASSERT_EQ(a->m_u16RowsUsed, 1u);
  EXPECT_EQ(Row(a, 0).m_u32Kind, 0x400u);
  // The error is the depth below the plane, -h = 2, as a positive number. The plane with h = -1 is
  // violated too but gets no row of its own.
  EXPECT_EQ(Row(a, 0).m_fError, 2.0f);
  EXPECT_TRUE(SameVector(Row(a, 0).m_vDirection, {-0.0f, -1.0f, -0.0f})) << "negated: axes from A";
  // Moving apart along the normal is committed; moving in (negative velocity) is not.
  b->m_vLinearVelocity = CKVector3{0.0f, 1.0f, 0.0f};
  a->m_u16RowsUsed = 0;
  joint->AddPlaneRows(a);
  // The row's direction is (0, -1, 0), so B's motion of +1 along y reads as -1 along the row. B is
  // already returning to the allowed side, and the row is not committed.
  EXPECT_EQ(a->m_u16RowsUsed, 0u);
  // Not violated, or limits off: nothing.
  b->m_vLinearVelocity = CKVector3{0.0f, 0.0f, 0.0f};
  const CKVector3 move2{5.0f, 5.0f, 0.0f};
  // From (5, 5, 0) the three heights are 5 - 1 = 4, 5 - 2 = 3 and 0 + 5 = 5, none of them
  // negative.
  b->Translate(&move2);
  joint->AddPlaneRows(a);
  EXPECT_EQ(a->m_u16RowsUsed, 0u);
}

TEST_F(JointTest, FixedAndPrismaticJointsHoldPointsAndTips) {
  CKPxBody* a = Root();
  CKPxBody* b = Body(0.0f, 0.0f, 2.0f);
  const CKMatrix frame = kwn::IdentityMatrix();
  auto* fixed = Joint<CKPxFixedJoint>(a, b, kwn::FixedJointTail(frame, frame, 1.0f));
  fixed->BuildRows();
  ASSERT_EQ(a->m_u16RowsUsed, 3u) << "the anchor and two tip rows";
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(Row(a, i).m_u32Kind, 4u);
    // B is shifted by 2 along z without being turned, so the anchor and both tips are each 2 away
    // from their partners.
    EXPECT_NEAR(Row(a, i).m_fError, 2.0f, 1e-3f);
  }
  EXPECT_TRUE(SameVector(Row(a, 1).m_vRA, {1.0f, 0.0f, 0.0f})) << "the X tip";
  // The three rows from the first build would otherwise stay, and the count below would be 4
  // instead of 1.
  a->m_u16RowsUsed = 0;
  fixed->m_u32Flags |= kPxJointNoRotationRows;
  fixed->BuildRows();
  EXPECT_EQ(a->m_u16RowsUsed, 1u);

  // Prismatic along Z: the separation along the slide axis is free.
  a->m_u16RowsUsed = 0;
  const kwn::PxVec3 z{0.0f, 0.0f, 1.0f}, x{1.0f, 0.0f, 0.0f};
  // The vectors come in pairs, one for A and one for B: the anchors, the slide axis z and the
  // cross axis x. The bodies are not turned, so both axis pairs already line up.
  auto* prismatic = Joint<CKPxPrismaticJoint>(a, b, kwn::SixVectorJointTail({{{}, {}, z, z, x, x}}, 1.0f));
  prismatic->BuildRows();
  // B is still 2 away along z, yet no row appears, because only the part of the separation across
  // the slide axis is held.
  EXPECT_EQ(a->m_u16RowsUsed, 0u);
  const CKVector3 move3{0.0f, 0.5f, 0.0f};
  b->Translate(&move3);
  prismatic->BuildRows();
  EXPECT_EQ(a->m_u16RowsUsed, 3u);
  // Of the separation (0, 0.5, 2) only the 0.5 across the slide axis reaches the error.
  EXPECT_NEAR(Row(a, 0).m_fError, 0.5f, 1e-3f);
  EXPECT_EQ(Row(a, 2).m_u32Kind, 0x20u);
}

TEST_F(JointTest, WheelWritesTwoRowsAndAForcePairSpringOnlyForces) {
  CKPxBody* a = Root();
  CKPxBody* b = Body(0.5f, 2.0f, 0.0f);
  const kwn::PxVec3 y{0.0f, 1.0f, 0.0f}, z{0.0f, 0.0f, 1.0f};
  auto* wheel = Joint<CKPxWheelJoint>(a, b, kwn::SixVectorJointTail({{{}, {}, y, y, z, z}}, 1.0f));
  // The suspension values are not part of the record, so they are set after loading; left at 0
  // they would give no force.
  wheel->m_fSuspensionRest = 1.5f;
  wheel->m_fSuspensionStiffness = 10.0f;
  wheel->BuildRows();
  ASSERT_EQ(a->m_u16RowsUsed, 2u);
  EXPECT_EQ(Row(a, 0).m_u32Kind, 0x200u);
  // The anchors are (0.5, 2, 0) apart. The 2 along the suspension axis y is left to the spring
  // force, and 0.5 remains for the row.
  EXPECT_NEAR(Row(a, 0).m_fError, 0.5f, 1e-3f) << "the anchor row across the suspension axis";
  // e = 2 - 1.5 = 0.5: F = 5 along y on A, -5 on B.
  EXPECT_TRUE(NearVector(a->m_vForce, {0.0f, 5.0f, 0.0f}, 1e-4f));
  EXPECT_TRUE(NearVector(b->m_vForce, {0.0f, -5.0f, 0.0f}, 1e-4f));
  EXPECT_TRUE(NearVector(b->m_vTorque, {0.0f, 0.0f, 0.0f}, 1e-4f)) << "r on B is zero";

  CKPxBody* c = Body(0.0f, 3.0f, 0.0f);
  // The wheel left a force of 5 on a. It is cleared so that the 6 expected below is the spring's
  // alone.
  a->m_vForce = CKVector3{0.0f, 0.0f, 0.0f};
  a->m_u16RowsUsed = 0;
  auto* spring = Joint<CKPxSpringJoint>(a, c, kwn::SpringJointTail(0, {}, {}, 1.0f, 0.5f, 4.0f, 0.0f, 0.0f));
  spring->BuildRows();
  EXPECT_EQ(a->m_u16RowsUsed, 0u) << "a spring writes no rows";
  EXPECT_TRUE(NearVector(a->m_vForce, {0.0f, 6.0f, 0.0f}, 1e-3f)) << "(3 - 1 - 0.5) x 4";
  EXPECT_TRUE(NearVector(c->m_vForce, {0.0f, -6.0f, 0.0f}, 1e-3f));
  // Angular kind: axes X on A, Y on B are 90 degrees apart; torque about Z.
  auto* twist = Joint<CKPxSpringJoint>(a, c, kwn::SpringJointTail(1, {1, 0, 0}, {0, 1, 0}, 0.0f, 0.0f, 2.0f, 0.0f, 0.0f));
  twist->BuildRows();
  // The angle of pi / 2 times the stiffness 2 gives pi. The sign turns A's axis X towards B's axis
  // Y, and c receives the opposite torque.
  EXPECT_NEAR(a->m_vTorque.z, 3.14159265f, 1e-3f);
  EXPECT_NEAR(c->m_vTorque.z, -3.14159265f, 1e-3f);
}

// One setup for the configurable joint with the rows it should give. firstError is compared only
// when rows is above 0.
struct D6Case {
  const char* name;
  std::uint16_t motion;
  std::uint32_t flags;
  CKVector3 offsetB;  // body B's position
  int rows;
  float firstError;
};

// In the motion word, bits 0 to 2 lock translation and bits 3 to 5 lock rotation. The locked
// translations share one anchor row whose error is the length of the offset across the locked
// axes: with X and Y locked, the offset (0.5, 0, 1) gives 0.5. Coinciding anchors write no row.
TEST_F(JointTest, ConfigurableJointRowsFollowItsMotionWord) {
  const D6Case cases[] = {
      {"motion 0", 0, 0, {0.0f, 0.0f, 1.0f}, 0, 0.0f},
      {"motion 7, anchors coincide", 7, 0, {0.0f, 0.0f, 0.0f}, 0, 0.0f},
      {"motion 7, B 1 along Z", 7, 0, {0.0f, 0.0f, 1.0f}, 1, 1.0f},
      {"lock 3 ignores Z", 3, 0, {0.0f, 0.0f, 1.0f}, 0, 0.0f},
      {"lock 3 holds X", 3, 0, {0.5f, 0.0f, 1.0f}, 1, 0.5f},
      {"all locks, no rotation rows", 0x3F, kPxJointNoRotationRows, {0.0f, 0.0f, 1.0f}, 1, 1.0f},
      {"all locks", 0x3F, 0, {0.0f, 0.0f, 1.0f}, 3, 1.0f},
  };
  const CKMatrix frame = kwn::IdentityMatrix();
  for (const D6Case& c : cases) {
    // A fresh root for each case starts with an empty row buffer, so no counter has to be reset
    // between cases.
    CKPxBody* a = Root();
    CKPxBody* b = Body(c.offsetB.x, c.offsetB.y, c.offsetB.z);
    Joint<CKPxD6Joint>(a, b, kwn::D6JointTail(frame, frame, c.motion, 1.0f), c.flags)->BuildRows();
    ASSERT_EQ(a->m_u16RowsUsed, c.rows) << c.name;
    // With no rows committed there is no valid row 0 to look at.
    if (c.rows == 0) continue;
    EXPECT_EQ(Row(a, 0).m_u32Kind, 2u) << c.name;
    EXPECT_NEAR(Row(a, 0).m_fError, c.firstError, 1e-3f) << c.name;
  }
  // A turned B with every rotation locked: the tip rows carry the turn.
  CKPxBody* a = Root();
  CKPxBody* b = Body();
  const CKVector3 up{0.0f, 1.0f, 0.0f};
  // The turn goes straight into the world matrix and the position stays, so the anchors still
  // coincide and any error comes from rotation.
  b->m_pWorldMatrix->RotateKeepPosition(&up, 90.0f);
  Joint<CKPxD6Joint>(a, b, kwn::D6JointTail(frame, frame, 0x38, 1.0f))->BuildRows();
  ASSERT_EQ(a->m_u16RowsUsed, 1u) << "a turn about Y leaves the Y tips together";
  EXPECT_NEAR(Row(a, 0).m_fError, std::sqrt(2.0f), 1e-3f) << "X tips (1, 0, 0) and (0, 0, -1)";
  // A single lock about Y with the X lever (0x100): B turned 45 degrees. The
  // reference tip is B's lever flattened across w = Z: (1, 0, 0) against
  // (0.707, 0, -0.707), 2 sin(22.5 degrees) apart.
  a->m_u16RowsUsed = 0;
  CKPxBody* half = Body();
  half->m_pWorldMatrix->RotateKeepPosition(&up, 45.0f);
  Joint<CKPxD6Joint>(a, half, kwn::D6JointTail(frame, frame, 0x10 | 0x100, 1.0f))->BuildRows();
  ASSERT_EQ(a->m_u16RowsUsed, 1u);
  // 2 x sin(22.5 degrees) = 2 x 0.38268 = 0.76537, the straight distance between the two tips and
  // not the arc.
  EXPECT_NEAR(Row(a, 0).m_fError, 0.76536686f, 1e-3f);
  EXPECT_NEAR(Row(a, 0).m_vDirection.y, 0.0f, 1e-6f);
}

TEST_F(JointTest, RepairedConfigurableJointSnapsTheOtherBodyOntoItsFrame) {
  CKPxBody* a = Body(1.0f, 0.0f, 0.0f);
  CKPxBody* b = Body(9.0f, 9.0f, 9.0f);
  const CKMatrix frameA = kwn::TranslationMatrix(0.0f, 2.0f, 0.0f);
  // The joint is loaded already broken, so the first SetBroken(true) leaves it as it was and the
  // later repair is a real change of state.
  auto* joint = Joint<CKPxD6Joint>(a, b, kwn::D6JointTail(frameA, kwn::IdentityMatrix(), 7, 1.0f), kPxJointBroken);
  joint->SetBroken(true);
  EXPECT_TRUE(SameVector(b->GetPosition(), {9.0f, 9.0f, 9.0f})) << "broken: no snap";
  joint->SetBroken(false);
  // A's position (1, 0, 0) plus its frame's offset (0, 2, 0) gives the target. B's frame is the
  // identity, so B's own origin lands there.
  EXPECT_TRUE(SameVector(b->GetPosition(), {1.0f, 2.0f, 0.0f}));
}

// Two plain bodies both fill their dynamic slots. A body of kind 3 loses its dynamic slot only
// when it is paired with a body of another kind; against another kind 3 body, or against none, it
// keeps it.
TEST_F(JointTest, ContactJointFillsItsDynamicSlotsByKind) {
  CKPxContactJoint* contact = Loaded<CKPxContactJoint>(kwn::WritePxLinks({}));
  EXPECT_TRUE(SameVector(contact->m_vDirection, {0.0f, 1.0f, 0.0f}));
  CKPxBody* plain = Body();
  CKPxBody* three = Body();
  CKPxBody* otherThree = Body();
  three->m_u8Kind = otherThree->m_u8Kind = 3;
  struct Case {
    CKPxBody *a, *b, *dynamicA, *dynamicB;
  } const cases[] = {
      {three, plain, nullptr, plain},       {three, otherThree, three, otherThree}, {three, nullptr, three, nullptr},
      {plain, three, plain, nullptr},       {plain, plain, plain, plain},          {nullptr, three, nullptr, three},
  };
  // One contact joint runs through all cases, so SetBodies must also write the null slots; a
  // pointer left from the case before would fail the comparison.
  for (const Case& c : cases) {
    contact->SetBodies(c.a, c.b);
    // The plain slot keeps its body even when the dynamic slot is emptied, so the joint still
    // knows both partners.
    EXPECT_EQ(contact->m_pBodyA, c.a);
    EXPECT_EQ(contact->m_pDynamicA, c.dynamicA);
    EXPECT_EQ(contact->m_pDynamicB, c.dynamicB);
  }
}

}  // namespace
}  // namespace physics_test
