#pragma once
// The physics objects' tests: the collision world with a physics service,
// and shortcuts that load physics records into fresh objects.

#include "physics/bodies/px_body.h"
#include "physics/bodies/px_joint.h"
#include "physics/bodies/px_parts.h"
#include "physics/bodies/px_shape.h"
#include "physics/bodies/srv_physics.h"
#include "tests/physics/collision_fixture.h"
#include "render/sg_movable.h"
#include "tests/support/physics_writer.h"

namespace physics_test {

class PhysicsWorld : public collision_test::CollisionWorld {
 protected:
  void SetUp() override;
  void TearDown() override;

  // A fresh object of T loaded from `bytes`; null (with a test failure) when the load fails.
  template <class T>
  T* Loaded(const kwn::Bytes& bytes) {
    T* object = Own(new T());
    const std::int32_t result = LoadInto(object, bytes);
    EXPECT_EQ(result, 1) << "the fixture's record loads";
    return result == 1 ? object : nullptr;
  }
  // An awake body at (x, y, z) with identity inertia, in no list.
  CKPxBody* Body(float x = 0.0f, float y = 0.0f, float z = 0.0f, std::uint32_t flags = kPxBodyAwake);
  // An island container whose root is `root`, listing `members`.
  CKPxContainer* Island(CKPxBody* root, const std::vector<CKPxBody*>& members);

  CKSrvPhysics* m_pPhysics = nullptr;
};

// Exact vector equality, with the values in the failure message.
::testing::AssertionResult SameVector(const CKVector3& a, const CKVector3& b);
::testing::AssertionResult NearVector(const CKVector3& a, const CKVector3& b, float tolerance);

}  // namespace physics_test
