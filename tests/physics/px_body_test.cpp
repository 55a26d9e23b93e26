// Physics containers and bodies: lists, the body record, descriptions,
// velocity limits, inertia and waking.

#include <cmath>

#include "tests/physics/physics_fixture.h"

namespace physics_test {
namespace {

using BodyTest = PhysicsWorld;

TEST_F(BodyTest, ContainerListsPushRemoveAndAbsorb) {
  CKPxContainer* list = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  CKPxContainer* other = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  CKPxBody* a = Body();
  CKPxBody* b = Body();
  CKPxBody* c = Body();
  list->PushFront(b);
  list->PushFront(a);
  EXPECT_EQ(list->m_pHead, a);
  EXPECT_EQ(list->m_pTail, b);
  EXPECT_EQ(b->m_pPrevious, a);

  // An empty container absorbed changes nothing.
  list->AppendAll(other);
  EXPECT_EQ(list->m_u16Count, 2u);
  EXPECT_EQ(list->m_pTail, b);

  other->PushFront(c);
  // The members are moved, not copied: c is linked behind the old tail b, its owner is rewritten
  // and the source ends up empty. A body has one pair of links, so it can be in only one list at a
  // time.
  list->AppendAll(other);
  EXPECT_EQ(list->m_u16Count, 3u);
  EXPECT_EQ(list->m_pTail, c);
  EXPECT_EQ(c->m_pOwner, list);
  EXPECT_EQ(c->m_pPrevious, b);
  EXPECT_EQ(other->m_u16Count, 0u);
  EXPECT_EQ(other->m_pHead, nullptr);

  // The chain is a, b, c here. Removing b joins two neighbours, removing a moves the head, and
  // removing c has to clear head and tail together.
  list->Remove(b);
  EXPECT_EQ(a->m_pNext, c);
  EXPECT_EQ(c->m_pPrevious, a);
  EXPECT_EQ(b->m_pOwner, nullptr);
  list->Remove(a);
  list->Remove(c);
  EXPECT_EQ(list->m_u16Count, 0u);
  EXPECT_EQ(list->m_pHead, nullptr);
  EXPECT_EQ(list->m_pTail, nullptr);
}

// Lists arrive linked from the data: a count larger than the chain, or a
// chain that loops, must not run a walk past the members that really link.
TEST_F(BodyTest, ContainerWalksStopAtTheChainThatRealLinksGive) {
  CKPxBody* a = Body();
  CKPxBody* b = Body();
  kwn::PxContainerRecord record;
  record.head = RefOf(a);
  record.tail = RefOf(b);
  record.count = 40;
  CKPxContainer* other = Loaded<CKPxContainer>(kwn::WritePxContainer(record));
  a->m_pNext = b;
  b->m_pPrevious = a;
  b->m_pNext = a;  // a loop: a does not point back to b
  CKPxContainer* list = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  // The walk takes a, then b, since b points back to a. It does not go on from b to a, because
  // that link has no matching link back. So 2 members are counted, not 40, and b's next is cleared
  // to end the chain in its new list.
  list->AppendAll(other);
  EXPECT_EQ(list->m_u16Count, 2u);
  EXPECT_EQ(list->m_pTail, b);
  EXPECT_EQ(b->m_pNext, nullptr);
}

TEST_F(BodyTest, BodyRecordLoadsEveryField) {
  CSGMovable* node = Node(0.0f, 0.0f, 0.0f);
  CKPxContainer* shapes = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  CKPxContainer* island = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  CKPxSphericalJoint* joint = Own(new CKPxSphericalJoint());
  CKPxParameterReport* report = Own(new CKPxParameterReport());
  kwn::PxBodyRecord r;
  r.kind = 3;
  // Bit 0x10000000 survives only because the record also names a report; without one the load
  // clears it.
  r.flags = 0x10000002;
  r.tag = 9;
  r.mass = 4.0f;
  r.principalMoments = {1.0f, 2.0f, 3.0f};
  r.maxLinearAcceleration = 5.0f;
  r.linearAcceleration = {0.5f, 0.0f, 0.0f};
  r.maxAngularAcceleration = 6.0f;
  r.angularAcceleration = {0.0f, 0.25f, 0.0f};
  r.linearDamping = 0.2f;
  r.linearVelocity = {1.0f, 2.0f, 3.0f};
  r.maxLinearVelocity = 7.0f;
  r.angularDamping = 0.3f;
  r.angularVelocity = {0.0f, 0.0f, 0.5f};
  r.maxAngularVelocity = 8.0f;
  r.lateralAxis = {0.0f, 0.0f, 1.0f};
  r.lateralDamping = 0.4f;
  r.world = kwn::TranslationMatrix(1.0f, 2.0f, 3.0f);
  r.node = RefOf(node);
  r.nodeOffset = kwn::TranslationMatrix(0.0f, -0.5f, 0.0f);
  r.inverseNodeOffset = kwn::TranslationMatrix(0.0f, 0.5f, 0.0f);
  r.shapes = RefOf(shapes);
  r.joints = {RefOf(joint), RefOf(node)};  // the second is no joint: null
  r.island = RefOf(island);
  r.parameterReport = RefOf(report);
  // The body keeps the address of the service's gravity, not a copy, so a later change to the
  // vector reaches bodies already loaded.
  m_pPhysics->m_vGravity = CKVector3{0.0f, -9.8f, 0.0f};
  CKPxBody* body = Loaded<CKPxBody>(kwn::WritePxBody(r));
  ASSERT_NE(body, nullptr);
  EXPECT_EQ(body->m_u8Kind, 3);
  EXPECT_EQ(body->m_u32Flags, 0x10000002u);
  EXPECT_EQ(body->m_u8Tag, 9);
  EXPECT_EQ(body->m_fMass, 4.0f);
  EXPECT_EQ(body->m_fInverseMass, 0.25f);
  EXPECT_EQ(body->m_pGravity, &m_pPhysics->m_vGravity);
  EXPECT_TRUE(SameVector(body->m_vPrincipalMoments, {1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(body->m_fMaxLinearAcceleration, 5.0f);
  EXPECT_TRUE(SameVector(body->m_vAngularAcceleration, {0.0f, 0.25f, 0.0f}));
  EXPECT_TRUE(SameVector(body->m_vLinearVelocity, {1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(body->m_fMaxAngularVelocity, 8.0f);
  EXPECT_EQ(body->m_fLateralDamping, 0.4f);
  EXPECT_TRUE(SameVector(body->GetPosition(), {1.0f, 2.0f, 3.0f}));
  EXPECT_EQ(body->m_pNode, node);
  EXPECT_EQ(body->m_pNodeOffset->pos.y, -0.5f);
  EXPECT_EQ(body->m_pShapes, shapes);
  // The wrong reference keeps its slot as null, so the count stays 2 and code that walks the
  // joints has to expect null entries.
  ASSERT_EQ(body->m_Joints.m_u32Count, 2u);
  EXPECT_EQ(body->m_Joints.m_pData[0], joint);
  EXPECT_EQ(body->m_Joints.m_pData[1], nullptr);
  EXPECT_EQ(body->m_pIsland, island);
  EXPECT_EQ(body->m_pParameterReport, report);
  // The run-time state a load starts from.
  ASSERT_NE(body->m_pDesc, nullptr);
  EXPECT_TRUE(SameVector(body->m_vForce, {0.0f, 0.0f, 0.0f}));
  EXPECT_TRUE(SameVector(body->m_vLinearDisplacement, {0.0f, 0.0f, 0.0f}));
  EXPECT_EQ(body->m_Rows.m_u32Capacity, 1u);
  EXPECT_EQ(body->m_u16RowsUsed, 0u);
  EXPECT_EQ(body->m_pWorldInverseInertia->right.x, 1.0f);

  kwn::PxBodyRecord k;
  k.kinematic = true;
  k.mode = 0x47;
  CKPxKinematic* kinematic = Loaded<CKPxKinematic>(kwn::WritePxBody(k));
  ASSERT_NE(kinematic, nullptr);
  EXPECT_EQ(kinematic->m_u8Mode, 0x47);
  EXPECT_TRUE(kinematic->IsKindOf(CKPxBody::kTypeId));
  EXPECT_TRUE(kinematic->IsKindOf(18060));
  EXPECT_TRUE(kinematic->IsKindOf(12));
  EXPECT_EQ(CKPxKinematic::kTypeId, 22540u);
}

TEST_F(BodyTest, BadBodyRecordsFailOrAreMended) {
  // A mass that is not positive and finite fails the load: its inverse would be infinite.
  for (const float mass : {0.0f, -1.0f, INFINITY, NAN}) {
    kwn::PxBodyRecord r;
    r.mass = mass;
    CKPxBody* body = Own(new CKPxBody());
    EXPECT_EQ(LoadInto(body, kwn::WritePxBody(r)), 0) << "mass " << mass;
  }
  // A record cut inside the joint references.
  kwn::PxBodyRecord r;
  r.joints = {kKwnNullRef, kKwnNullRef, kKwnNullRef};
  kwn::Bytes bytes = kwn::WritePxBody(r);
  bytes.resize(bytes.size() - 20);
  EXPECT_EQ(LoadInto(Own(new CKPxBody()), bytes), 0);
  // A report flag without its report is cleared.
  kwn::PxBodyRecord flagged;
  flagged.flags = 0x18000002;
  CKPxBody* body = Loaded<CKPxBody>(kwn::WritePxBody(flagged));
  EXPECT_EQ(body->m_u32Flags, 0x2u);
  // Modes other than 0 read nothing (a null stream shows it) and succeed.
  CKPxBody* untouched = Own(new CKPxBody());
  for (const std::uint32_t mode : {1u, 4u, 6u}) EXPECT_EQ(untouched->Load(nullptr, mode), 1) << "mode " << mode;
  // These modes leave the body without even a world matrix, so a result of 1 does not mean that
  // the body is ready to use.
  EXPECT_EQ(untouched->m_pWorldMatrix, nullptr);
  EXPECT_EQ(LoadInto(untouched, {}), 0) << "mode 0 needs the record";
}

TEST_F(BodyTest, LimitedVelocityChangesAreClampedAndReported) {
  CKPxBody* body = Body();
  body->m_u32Flags |= kPxBodyLinearLimits | kPxBodyAngularLimits;
  body->m_fMaxLinearVelocity = 2.0f;
  body->m_fMaxAngularVelocity = 1.0f;
  body->m_vLinearVelocity = CKVector3{1.0f, 0.0f, 0.0f};
  CKVector3 delta{3.0f, 0.0f, 0.0f};
  // 1 + 3 = 4 is over the limit of 2, so the velocity stops at 2 and the delta is rewritten from 3
  // to 1, the part that fitted.
  body->AddLinearVelocity(&delta);
  EXPECT_NEAR(delta.x, 1.0f, 1e-3f) << "the delta becomes the change applied";
  EXPECT_NEAR(body->m_vLinearVelocity.x, 2.0f, 1e-3f);
  EXPECT_TRUE(body->m_u32Flags & kPxBodyLinearVelocityClamped);
  CKVector3 back{-1.5f, 0.0f, 0.0f};
  // 2 - 1.5 = 0.5 is within the limit, so the delta stays and the bit is cleared: it tells of the
  // latest limited call, not of an earlier one.
  body->AddLinearVelocity(&back);
  EXPECT_EQ(back.x, -1.5f);
  EXPECT_FALSE(body->m_u32Flags & kPxBodyLinearVelocityClamped);

  CKVector3 spin{0.0f, 0.0f, 4.0f};
  body->AddAngularVelocity(&spin);
  EXPECT_NEAR(spin.z, 1.0f, 1e-3f);
  EXPECT_TRUE(body->m_u32Flags & kPxBodyAngularVelocityClamped);
  // Limits off: the bit stays as it was, nothing is clamped.
  body->m_u32Flags &= ~kPxBodyAngularLimits;
  CKVector3 more{0.0f, 0.0f, 4.0f};
  // The spin goes from 1 to 5, past the limit of 1. The clamped bit is left over from the call
  // before, so it means something only while the limit flag is set.
  body->AddAngularVelocity(&more);
  EXPECT_EQ(more.z, 4.0f);
  EXPECT_TRUE(body->m_u32Flags & kPxBodyAngularVelocityClamped);
}

// A 2 x 4 x 6 box (half extents 1, 2, 3) of mass 3 turned 90 degrees about
// y: the inertia is R^T J R times the mass, J = diag((y^2+z^2)/3, ...).
TEST_F(BodyTest, InertiaFromTheShapesIsTurnedAndScaledByTheMass) {
  CKPxContainer* shapes = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  kwn::PxShapeRecord s;
  // These are half extents, so J is (4 + 9) / 3 = 13/3 about x, (1 + 9) / 3 = 10/3 about y and (1
  // + 4) / 3 = 5/3 about z.
  s.size = {1.0f, 2.0f, 3.0f};
  s.local = kwn::TranslationMatrix(5.0f, 0.0f, 0.0f);  // no parallel-axis term for the offset
  // The turn sends the shape's x axis to -z and its z axis to x while y stays, which is why the y
  // moment alone keeps its place.
  s.local.right = CKVector3{0.0f, 0.0f, -1.0f};
  s.local.at = CKVector3{1.0f, 0.0f, 0.0f};
  CKPxBoxShape* box = Loaded<CKPxBoxShape>(kwn::WritePxShape(s));
  shapes->PushFront(box);
  kwn::PxBodyRecord r;
  r.mass = 3.0f;
  r.shapes = RefOf(shapes);
  CKPxBody* body = Loaded<CKPxBody>(kwn::WritePxBody(r));
  body->ComputeInertia();
  // J = diag(13/3, 10/3, 5/3); turned, x and z swap: diag(5/3, 10/3, 13/3) x 3.
  EXPECT_NEAR(body->m_pInertia->right.x, 5.0f, 1e-4f);
  EXPECT_NEAR(body->m_pInertia->up.y, 10.0f, 1e-4f);
  EXPECT_NEAR(body->m_pInertia->at.z, 13.0f, 1e-4f);
  EXPECT_NEAR(body->m_pInertia->right.z, 0.0f, 1e-6f);
  EXPECT_NEAR(body->m_pInverseInertia->at.z, 1.0f / 13.0f, 1e-5f);
  // The axis length does not count: (0, 2, 0) gives 10, the plain y moment, and not 4 x 10 = 40. A
  // zero axis has no direction and gives 0 instead of a division by zero.
  EXPECT_NEAR(body->GetInertiaAboutAxis({0.0f, 2.0f, 0.0f}), 10.0f, 1e-4f);
  EXPECT_EQ(body->GetInertiaAboutAxis({0.0f, 0.0f, 0.0f}), 0.0f);

  // With this flag the stored moments replace the shapes: y is 4, not 4 x 3 = 12. The same call
  // also refreshes the world inverse, 1 / 8 = 0.125 about z.
  body->m_u32Flags |= kPxBodyPrincipalInertia;
  body->m_vPrincipalMoments = CKVector3{2.0f, 4.0f, 8.0f};
  body->ComputeInertia();
  EXPECT_EQ(body->m_pInertia->up.y, 4.0f) << "principal moments are not scaled by the mass";
  EXPECT_NEAR(body->m_pWorldInverseInertia->at.z, 0.125f, 1e-6f);
}

TEST_F(BodyTest, DescriptionsRoundTripAndMoveTheNode) {
  CKPxBodyDesc defaults;
  EXPECT_EQ(defaults.m_u32Flags, 5u);
  EXPECT_EQ(defaults.m_fMass, 1.0f);
  EXPECT_EQ(defaults.m_fLinearDamping, 0.01f);
  EXPECT_EQ(defaults.m_fAngularDamping, 0.01f);
  EXPECT_EQ(defaults.m_WorldMatrix.type & kGfxMatrixIdentity, kGfxMatrixIdentity);

  CSGMovable* node = Node(0.0f, 0.0f, 0.0f);
  kwn::PxBodyRecord r;
  r.node = RefOf(node);
  r.kinematic = true;
  r.mode = 0x40;
  CKPxKinematic* body = Loaded<CKPxKinematic>(kwn::WritePxBody(r));
  CKPxKinematicDesc desc;
  body->GetDesc(&desc);
  EXPECT_EQ(desc.m_u8Mode, 0x40);
  desc.m_fMass = 2.0f;
  desc.m_u8Mode = 3;
  desc.m_vLinearVelocity = CKVector3{0.0f, 1.0f, 0.0f};
  desc.m_WorldMatrix = kwn::TranslationMatrix(0.0f, 4.0f, 0.0f);
  // Only the offset is given. SetDesc has to derive its inverse, which the node's position is
  // computed from.
  desc.m_NodeOffset = kwn::TranslationMatrix(0.0f, 1.0f, 0.0f);
  body->SetDesc(&desc);
  EXPECT_EQ(body->m_u8Mode, 3);
  EXPECT_EQ(body->m_fInverseMass, 0.5f);
  EXPECT_TRUE(SameVector(body->m_vLinearVelocity, {0.0f, 1.0f, 0.0f}));
  // The node sits at inverse node offset x world: 4 - 1.
  EXPECT_NEAR(node->GetModellingMatrix()->pos.y, 3.0f, 1e-6f);
  const CKVector3 step{1.0f, 0.0f, 0.0f};
  // Translate moves the node along with the body, so no separate call is needed to keep the two
  // together.
  body->Translate(&step);
  EXPECT_TRUE(SameVector(body->GetPosition(), {1.0f, 4.0f, 0.0f}));
  EXPECT_EQ(node->GetModellingMatrix()->pos.x, 1.0f);
  // The description holds its own copies of the matrices.
  CKPxKinematicDesc copy;
  body->GetDesc(&copy);
  body->m_pWorldMatrix->pos.y = 100.0f;
  EXPECT_EQ(copy.m_WorldMatrix.pos.y, 4.0f);
}

TEST_F(BodyTest, SleepStateOperations) {
  // The body starts with two state bits at once. SetAwake replaces the whole low byte, so neither
  // of them is left beside the awake bit.
  CKPxBody* body = Body(0.0f, 0.0f, 0.0f, kPxBodyResting | kPxBodyAsleep);
  body->SetAwake();
  EXPECT_EQ(body->m_u32Flags & 0xFF, kPxBodyAwake);
  // The rows and the timer are given values to show that PutToSleep clears both, so nothing of
  // them carries over to the next wake.
  body->m_u16RowsUsed = 3;
  body->m_fSleepTimer = 1.0f;
  body->PutToSleep();
  EXPECT_EQ(body->m_u32Flags & 0xFF, kPxBodyAsleep);
  EXPECT_EQ(body->m_u16RowsUsed, 0u);
  EXPECT_EQ(body->m_fSleepTimer, 0.0f);
  body->SetFlags(0x800, true);
  EXPECT_TRUE(body->m_u32Flags & 0x800);
  body->SetFlags(0x800, false);
  EXPECT_FALSE(body->m_u32Flags & 0x800);
}

// Waking runs through every joint reachable from the body; a long chain
// works without recursion, and the state bits stop at a cycle.
TEST_F(BodyTest, WakingFollowsJointChainsIntoTheServiceLists) {
  CKPxContainer* awake = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  CKPxContainer* active = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  m_pPhysics->m_pAwakeBodies = awake;
  m_pPhysics->m_pActiveJoints = active;
  constexpr int kChain = 2000;
  std::vector<CKPxBody*> bodies;
  for (int i = 0; i <= kChain; ++i) bodies.push_back(Body(0.0f, 0.0f, 0.0f, kPxBodyAsleep));
  for (int i = 0; i < kChain; ++i) {
    CKPxSphericalJoint* joint = Own(new CKPxSphericalJoint());
    joint->m_pBodyA = bodies[i];
    joint->m_pBodyB = bodies[i + 1];
    // Each joint is entered in both of its bodies, because the wake goes from a body to its joints
    // and from a joint to its bodies. The write does not grow the array, so it relies on room for
    // two joints in each inner body.
    bodies[i]->m_Joints.m_pData[bodies[i]->m_Joints.m_u32Count++] = joint;
    bodies[i + 1]->m_Joints.m_pData[bodies[i + 1]->m_Joints.m_u32Count++] = joint;
  }
  EXPECT_TRUE(m_pPhysics->WakeBody(bodies[0]));
  EXPECT_EQ(awake->m_u16Count, kChain + 1);
  EXPECT_EQ(active->m_u16Count, kChain);
  EXPECT_EQ(bodies[kChain]->m_u32Flags & 0xFF, kPxBodyAwake);
  EXPECT_FALSE(m_pPhysics->WakeBody(bodies[kChain])) << "an awake body is not woken again";
  EXPECT_FALSE(m_pPhysics->WakeJoint(bodies[0]->m_Joints.m_pData[0])) << "an active joint is not woken again";

  CKPxBody* sleeper = Body(0.0f, 0.0f, 0.0f, kPxBodyAsleep);
  CKPxFixedJoint* fixed = Own(new CKPxFixedJoint());
  // Only body B is set, and the sleeper does not list the joint, so it can be woken only from the
  // joint's side.
  fixed->m_pBodyB = sleeper;
  fixed->m_u32Flags = kPxJointBroken;
  // A broken joint is not woken; with the flag cleared the same call succeeds, wakes the body and
  // puts the joint in the active list.
  EXPECT_FALSE(m_pPhysics->WakeJoint(fixed));
  fixed->m_u32Flags = 0;
  EXPECT_TRUE(m_pPhysics->WakeJoint(fixed));
  EXPECT_EQ(sleeper->m_u32Flags & 0xFF, kPxBodyAwake);
  EXPECT_EQ(fixed->m_pOwner, active);
}

}  // namespace
}  // namespace physics_test
