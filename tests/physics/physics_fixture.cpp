/*
 * Sets up and tears down a collision world with one physics service, builds bodies and islands
 * from records for the tests, and compares vectors either exactly or within a tolerance per
 * component.
 */
#include "tests/physics/physics_fixture.h"

#include <cmath>

namespace physics_test {

void PhysicsWorld::SetUp() {
  CollisionWorld::SetUp();
  m_pPhysics = new CKSrvPhysics();
  ASSERT_EQ(m_pPhysics->Init(), 1);
}

void PhysicsWorld::TearDown() {
  // The world goes first, while the service still exists.
  m_pWorld.reset();
  // SetUp makes the service without Own, so it is deleted here by hand.
  if (m_pPhysics) m_pPhysics->DeletingDestructor(kDeleteFree);
  m_pPhysics = nullptr;
  CollisionWorld::TearDown();
}

CKPxBody* PhysicsWorld::Body(float x, float y, float z, std::uint32_t flags) {
  kwn::PxBodyRecord record;
  record.flags = flags;
  record.world = kwn::TranslationMatrix(x, y, z);
  return Loaded<CKPxBody>(kwn::WritePxBody(record));
}

CKPxContainer* PhysicsWorld::Island(CKPxBody* root, const std::vector<CKPxBody*>& members) {
  CKPxContainer* island = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
  island->m_pIslandRoot = root;
  if (root) root->m_pIsland = island;
  // PushFront puts each body at the head, so going backwards leaves the list in the order of
  // members.
  for (auto it = members.rbegin(); it != members.rend(); ++it) island->PushFront(*it);
  return island;
}

::testing::AssertionResult SameVector(const CKVector3& a, const CKVector3& b) {
  if (a.x == b.x && a.y == b.y && a.z == b.z) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not (" << b.x << ", "
                                       << b.y << ", " << b.z << ")";
}

::testing::AssertionResult NearVector(const CKVector3& a, const CKVector3& b, float tolerance) {
  // A NaN component fails these comparisons, so it is reported as a mismatch.
  if (std::fabs(a.x - b.x) <= tolerance && std::fabs(a.y - b.y) <= tolerance && std::fabs(a.z - b.z) <= tolerance)
    return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << "(" << a.x << ", " << a.y << ", " << a.z << ") is not within " << tolerance
                                       << " of (" << b.x << ", " << b.y << ", " << b.z << ")";
}

}  // namespace physics_test
