// Physics shapes: records, inertia, support points, world matrices and the
// ground and side contact generators over a small contact-joint pool.

#include <cmath>

#include "tests/physics/physics_fixture.h"

namespace physics_test {
namespace {

using collision_world::Box;
using collision_world::Flat;

// Packs the values back to back in the given order, which is the form a shape's class-specific
// tail takes in its record.
kwn::Bytes Floats(std::initializer_list<float> values) {
  kwn::KwnBytes out;
  for (const float f : values) out.F32(f);
  return out.Take();
}

// Loads shapes from records and supplies the ground scene for the contact tests. Floor has to run
// before a contact is asked for, since it sets up both the pool that contacts are taken from and
// the list they are put on.
class ShapeTest : public PhysicsWorld {
 protected:
  // The world matrix also goes in as the local one, so the shape keeps its place if its world
  // matrix is later copied from the local.
  template <class T>
  T* Shape(const kwn::PxVec3& size, const kwn::Bytes& tail, CKPxBody* body = nullptr,
           const CKMatrix& world = kwn::IdentityMatrix()) {
    kwn::PxShapeRecord r;
    r.size = size;
    r.body = RefOf(body);
    r.world = world;
    r.local = world;
    r.tail = tail;
    return Loaded<T>(kwn::WritePxShape(r));
  }
  // A floor at y = 0 over [-10, 10]^2 and a pool of two contact joints.
  void Floor() {
    CGround* ground = Mesh<CGround>(Flat(-10, -10, 10, 10, 0), kwn::MeshKind::Ground);
    Level({Sector(0, Box(-10, -10, -10, 10, 10, 10), Cluster(Box(-10, -10, -10, 10, 10, 10), {ground}))});
    Refresh();
    m_pActive = Loaded<CKPxContainer>(kwn::WritePxContainer({}));
    m_pPhysics->m_pActiveContacts = m_pActive;
    // The pool is filled with finished contact joints up front. Contact generation takes the one
    // at m_u16PoolIndex and advances the index, so two contacts fit until the index is set back.
    m_pPhysics->m_ContactPool.Resize(2);
    for (int i = 0; i < 2; ++i)
      *m_pPhysics->m_ContactPool.Grow() = Loaded<CKPxContactJoint>(kwn::WritePxLinks({}));
  }
  // Null until Floor has run; afterwards it is the same list the service uses for active contacts.
  CKPxContainer* m_pActive = nullptr;
};

// The tail values are chosen not to agree with each other. For the capsule and the cylinder, the
// radius 0.5 and the stored 4 are unrelated, so the test shows that inertia uses the second and
// fourth floats as given, while the support point uses the third.
TEST_F(ShapeTest, InertiaDiagonalsAndSupportPoints) {
  auto* box = Shape<CKPxBoxShape>({1.0f, 2.0f, 3.0f}, {});
  auto* capsule = Shape<CKPxCapsuleShape>({2.0f, 0.0f, 0.0f}, Floats({9.0f, 3.0f, 0.5f, 4.0f}));
  auto* cylinder = Shape<CKPxCylinderShape>({2.0f, 0.0f, 0.0f}, Floats({9.0f, 3.0f, 0.5f, 4.0f}),
                                            nullptr, kwn::TranslationMatrix(0.0f, 10.0f, 0.0f));
  auto* sphere = Shape<CKPxSphereShape>({}, Floats({2.0f, 3.0f}), nullptr, kwn::TranslationMatrix(1.0f, 0.0f, 0.0f));
  CKPxMesh* mesh = Loaded<CKPxMesh>(kwn::WritePxMesh({}, 4, {{0, 0, 0}, {1, 0, 0}}, {{1, 2, 3, 4, 5, 6, 7, 8}}));
  kwn::KwnBytes meshRef;
  meshRef.Ref(RefOf(mesh));
  auto* meshShape = Shape<CKPxMeshShape>({}, meshRef.Take());
  EXPECT_EQ(meshShape->m_pMesh, mesh);
  EXPECT_EQ(mesh->m_Vertices.m_u32Count, 2u);
  EXPECT_EQ(mesh->m_Triangles.m_pData[0].m_au8Bytes[7], 8);

  struct InertiaCase {
    const CKPxShape* shape;
    CKVector3 diagonal;
  } const inertias[] = {
      {box, {13.0f / 3.0f, 10.0f / 3.0f, 5.0f / 3.0f}},
      {capsule, {2.0f, 2.0f, 2.0f}},  // p4 / 2; p2 / 3 + p4 / 4
      {cylinder, {2.0f, 2.0f, 2.0f}},
      {sphere, {2.0f, 2.0f, 2.0f}},   // 2/3 of 3
      {meshShape, {1.0f, 1.0f, 1.0f}},
  };
  for (const InertiaCase& c : inertias) {
    // The matrix starts with an offset of 7 so that the check on pos shows GetInertia clearing it
    // and not just writing the diagonal.
    CKMatrix j = kwn::TranslationMatrix(7.0f, 7.0f, 7.0f);
    c.shape->GetInertia(&j);
    EXPECT_TRUE(NearVector({j.right.x, j.up.y, j.at.z}, c.diagonal, 1e-5f));
    EXPECT_TRUE(SameVector(*CKVector3::From(&j.pos), {0.0f, 0.0f, 0.0f}));
    EXPECT_EQ(j.right.y, 0.0f);
  }

  struct SupportCase {
    const CKPxShape* shape;
    CKVector3 direction;
    CKVector3 point;
  } const supports[] = {
      {box, {1.0f, 0.0f, -1.0f}, {1.0f, -2.0f, -3.0f}},  // a zero component takes the minus side
      {box, {0.0f, 0.0f, 0.0f}, {-1.0f, -2.0f, -3.0f}},
      {capsule, {0.0f, 1.0f, 0.0f}, {-2.0f, 0.5f, 0.0f}},
      {capsule, {3.0f, 0.0f, 4.0f}, {2.3f, 0.0f, 0.4f}},
      {cylinder, {1.0f, 1.0f, 0.0f}, {2.0f, 10.5f, 0.0f}},
      {sphere, {0.0f, -1.0f, 0.0f}, {1.0f, -2.0f, 0.0f}},
  };
  for (const SupportCase& c : supports) {
    // The start value lies far from every expected point, so a shape that failed to write its
    // output would be noticed.
    CKVector3 point{99.0f, 99.0f, 99.0f};
    c.shape->GetSupportPoint(&c.direction, &point);
    EXPECT_TRUE(NearVector(point, c.point, 1e-3f));
  }
  CKVector3 untouched{5.0f, 6.0f, 7.0f};
  const CKVector3 down{0.0f, -1.0f, 0.0f};
  meshShape->GetSupportPoint(&down, &untouched);
  EXPECT_TRUE(SameVector(untouched, {5.0f, 6.0f, 7.0f})) << "the mesh shape leaves its output alone";

  // Counts beyond the record fail the mesh.
  kwn::Bytes cut = kwn::WritePxMesh({}, 0, {{0, 0, 0}}, {});
  // Patching one byte makes the record claim more elements than it holds.
  cut[13] = 0x10;
  EXPECT_EQ(LoadInto(Own(new CKPxMesh()), cut), 0);
}

TEST_F(ShapeTest, WorldMatrixFollowsTheBodyOrCopiesTheLocal) {
  CKPxBody* body = Body(0.0f, 5.0f, 0.0f);
  kwn::PxShapeRecord r;
  r.body = RefOf(body);
  r.local = kwn::TranslationMatrix(1.0f, 0.0f, 0.0f);
  CKPxBoxShape* follows = Loaded<CKPxBoxShape>(kwn::WritePxShape(r));
  // Clearing the flags drops the follow bit that the record has by default. Otherwise both shapes
  // have the same body and local matrix.
  r.flags = 0;
  CKPxBoxShape* stays = Loaded<CKPxBoxShape>(kwn::WritePxShape(r));
  follows->UpdateWorldMatrix();
  stays->UpdateWorldMatrix();
  // The body's y = 5 and the local x = 1 combine here, while the other shape ignores the body and
  // ends at its local place.
  EXPECT_TRUE(SameVector(*CKVector3::From(&follows->m_pWorldMatrix->pos), {1.0f, 5.0f, 0.0f}));
  EXPECT_TRUE(SameVector(*CKVector3::From(&stays->m_pWorldMatrix->pos), {1.0f, 0.0f, 0.0f}));

  CKPxShapeDesc desc;
  CKMatrix world, local;
  // The description only points at matrices owned by the caller, so both pointers are set before
  // GetDesc writes through them.
  desc.m_pWorldMatrix = &world;
  desc.m_pLocalMatrix = &local;
  follows->GetDesc(&desc);
  EXPECT_EQ(desc.m_u16Flags, CKPxShape::kFollowBody);
  EXPECT_EQ(local.pos.x, 1.0f);
}

// One box above or below the floor. flags and value are looked at only when contact is true.
struct GroundCase {
  const char* name;
  float y;              // the box's centre (half extent 0.5)
  float nearHeight;
  float contactValue;
  bool contact;
  std::uint32_t flags;  // of the contact joint
  float value;
};

// Only a ground state of 2 (above the support point, within the far height)
// makes a contact; the contact value is clamped into flags 0, 1 or 2.
TEST_F(ShapeTest, GroundContactsOnlyInStateTwoWithClampedValues) {
  Floor();
  const GroundCase cases[] = {
      {"state 0: above the floor", 1.0f, 0.0f, 1.0f, false, 0, 0.0f},
      {"state 1: within the near height", -0.8f, 1.5f, 1.0f, false, 0, 0.0f},
      {"value 5", -0.8f, 0.0f, 5.0f, true, 2, 2.0f},
      {"value -1", -0.8f, 0.0f, -1.0f, true, 0, 0.0f},
      {"value 1.5", -0.8f, 0.0f, 1.5f, true, 1, 1.5f},
  };
  for (const GroundCase& c : cases) {
    CKPxBody* body = Body(0.0f, c.y, 0.0f);
    kwn::PxShapeRecord r;
    r.body = RefOf(body);
    r.size = {0.5f, 0.5f, 0.5f};
    r.contactDistance = 2.0f;
    r.contactValue = c.contactValue;
    r.world = kwn::TranslationMatrix(0.0f, c.y, 0.0f);
    CKPxBoxShape* box = Loaded<CKPxBoxShape>(kwn::WritePxShape(r));
    box->m_Probe.m_fNearHeight = c.nearHeight;
    // Setting the index back makes each case take slot 0 again, so the two pooled joints are
    // enough for all of them.
    m_pPhysics->m_u16PoolIndex = 0;
    box->AddGroundContact();
    EXPECT_EQ(m_pPhysics->m_u16PoolIndex, c.contact ? 1u : 0u) << c.name;
    // Slot 0 would otherwise still show an earlier case's contact, or none.
    if (!c.contact) continue;
    CKPxContactJoint* joint = m_pPhysics->m_ContactPool.m_pData[0];
    EXPECT_EQ(m_pActive->m_pHead, joint) << c.name;
    EXPECT_EQ(joint->m_pDynamicA, body) << c.name;
    EXPECT_EQ(joint->m_u32Flags, c.flags) << c.name;
    EXPECT_EQ(joint->m_fValue, c.value) << c.name;
    EXPECT_NEAR(joint->m_fDepth, 1.3f, 2e-3f) << c.name;
    // This is the support point for the downward direction: x and z are zero there and take the
    // minus side, hence -0.5 for both.
    EXPECT_TRUE(NearVector(joint->m_vPoint, {-0.5f, -1.3f, -0.5f}, 1e-5f)) << "the box's own point: " << c.name;
    EXPECT_TRUE(SameVector(joint->m_vDirection, {0.0f, 1.0f, 0.0f})) << c.name;
  }

  // The common variant: the point opposite the normal, the wave term with body bit 15.
  CKPxBody* body = Body(0.0f, -0.5f, 0.0f, kPxBodyAwake | kPxBodyWave);
  kwn::PxShapeRecord r;
  r.body = RefOf(body);
  r.contactDistance = 2.0f;
  r.world = kwn::TranslationMatrix(1.0f, -0.5f, 0.0f);
  r.tail = Floats({1.0f, 0.0f});
  CKPxSphereShape* sphere = Loaded<CKPxSphereShape>(kwn::WritePxShape(r));
  m_pPhysics->m_fWaveAmplitude = 0.2f;
  m_pPhysics->m_fWaveFrequency = 3.14159265f;  // (x + z) = 1: 1 - cos(pi) = 2
  m_pPhysics->m_u16PoolIndex = 0;
  sphere->AddGroundContact();
  ASSERT_EQ(m_pPhysics->m_u16PoolIndex, 1u);
  // The sphere's lowest point is -0.5 - 1 = -1.5. The wave lowers the floor by half of 0.2 x 2, so
  // the depth is 1.5 - 0.2 = 1.3. The phase uses the shape's x = 1, as the body itself is at x =
  // 0.
  EXPECT_NEAR(m_pPhysics->m_ContactPool.m_pData[0]->m_fDepth, 1.5f - 0.2f, 2e-3f);

  // A pool index at the pool's end makes no contact (the pool is not checked by its callers).
  m_pPhysics->m_u16PoolIndex = 2;
  sphere->AddGroundContact();
  EXPECT_EQ(m_pPhysics->m_u16PoolIndex, 2u);
  // No obstacle along the motion: no side contact.
  body->m_vLinearVelocity = CKVector3{1.0f, 0.0f, 0.0f};
  // The index goes back to 0 so that a free joint is available, and the missing contact can only
  // come from the empty path.
  m_pPhysics->m_u16PoolIndex = 0;
  sphere->AddSideContact();
  EXPECT_EQ(m_pPhysics->m_u16PoolIndex, 0u);
}

}  // namespace
}  // namespace physics_test
