#include "tools/samplegame/physics.h"

#include <cstdio>
#include <vector>

#include "core/objects/object.h"
#include "tests/support/physics_writer.h"
#include "tools/samplegame/collision.h"
#include "tools/samplegame/detect.h"

namespace sample {
namespace {

// Family 12 classes.
constexpr std::uint32_t kContainerClass = 283;
constexpr std::uint32_t kBodyClass = 294;
constexpr std::uint32_t kKinematicClass = 352;
constexpr std::uint32_t kBoxShapeClass = 286;
constexpr std::uint32_t kFixedJointClass = 322;
// Family 1.
constexpr std::uint32_t kPhysicsServiceClass = 15;
// The platform's node (collision.cpp) and where it starts.
constexpr std::uint32_t kPlatformNodeIndex = 1;
constexpr float kPlatformX = -10.0f, kPlatformZ = 8.0f;

// Containers: the crate's shapes and island, the platform body's shapes and island.
enum : std::uint32_t { kCrateShapes, kCrateIsland, kPlatformShapes, kPlatformIsland, kContainerCount };

constexpr std::uint32_t kAwake = 0x02;
constexpr std::uint32_t kGravityOff = 0x800;
constexpr std::uint16_t kFollowBody = 1u << 13;

KwnObjectRef Logic(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

kwn::Bytes Container(KwnObjectRef root, KwnObjectRef member) {
  kwn::PxContainerRecord record;
  record.islandRoot = root;
  record.head = record.tail = member;
  record.count = 1;
  return kwn::WritePxContainer(record);
}

// A box shape of half extents h on `body`, following it, first in `shapes`.
kwn::Bytes BoxShape(KwnObjectRef body, KwnObjectRef shapes, const kwn::Vec3& h, const CKMatrix& world) {
  kwn::PxShapeRecord shape;
  shape.links.owner = shapes;
  shape.flags = kFollowBody;
  shape.body = body;
  shape.size = h;
  shape.contactDistance = 0.5f;
  shape.contactValue = 1.0f;
  shape.world = world;
  return kwn::WritePxShape(shape);
}

}  // namespace

KwnObjectRef PhysicsServiceRef() { return MakeKwnObjectRef(kFamilyService, kPhysicsServiceClass, 0); }

bool AddSamplePhysics(kwn::LevelFile& level) {
  kwn::ClassEntry& movables = level.Class(kFamilySceneNode, kMovableClass);
  if (movables.m_InstanceData.size() != kCrateNodeIndex) {
    std::fprintf(stderr, "samplegame: the crate's node is to be movable %u, not %zu\n", kCrateNodeIndex,
                 movables.m_InstanceData.size());
    return false;
  }
  std::vector<kwn::Bytes> nodes = movables.m_InstanceData;
  nodes.push_back(kwn::MovableRecord(kCrateX, kCrateY, kCrateZ));
  const auto nodeCount = static_cast<std::uint16_t>(nodes.size());
  movables = kwn::Created(nodeCount, nodeCount, std::move(nodes));

  const KwnObjectRef crate = Logic(kBodyClass);
  const KwnObjectRef platform = Logic(kKinematicClass);
  const KwnObjectRef joint = Logic(kFixedJointClass);
  const KwnObjectRef crateBox = Logic(kBoxShapeClass, 0);
  const KwnObjectRef platformBox = Logic(kBoxShapeClass, 1);
  const CKMatrix crateWorld = kwn::TranslationMatrix(kCrateX, kCrateY, kCrateZ);
  const CKMatrix platformWorld = kwn::TranslationMatrix(kPlatformX, kPlatformLowY, kPlatformZ);

  // The crate: a 1 x 1 x 1 box of mass 10, its inertia m (h^2 + h^2) / 3 = 10 / 6 on each axis.
  kwn::PxBodyRecord body;
  body.links.owner = Logic(kContainerClass, kCrateIsland);
  body.flags = kAwake;
  body.mass = 10.0f;
  const float moment = 10.0f * (0.25f + 0.25f) / 3.0f;
  body.inertia.right = CKVector3{moment, 0.0f, 0.0f};
  body.inertia.up = CKVector3{0.0f, moment, 0.0f};
  body.inertia.at = CKVector3{0.0f, 0.0f, moment};
  body.inertia.type = 0;
  body.inverseInertia.right = CKVector3{1.0f / moment, 0.0f, 0.0f};
  body.inverseInertia.up = CKVector3{0.0f, 1.0f / moment, 0.0f};
  body.inverseInertia.at = CKVector3{0.0f, 0.0f, 1.0f / moment};
  body.inverseInertia.type = 0;
  body.linearDamping = body.angularDamping = 0.01f;
  body.world = crateWorld;
  body.node = MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kCrateNodeIndex);
  body.shapes = Logic(kContainerClass, kCrateShapes);
  body.joints = {joint};
  body.island = Logic(kContainerClass, kCrateIsland);
  level.Class(kFamilyLogic, kBodyClass) = kwn::Created(1, 1, {kwn::WritePxBody(body)});

  // The platform's body follows its node; its gravity is off.
  kwn::PxBodyRecord follower;
  follower.links.owner = Logic(kContainerClass, kPlatformIsland);
  follower.flags = kAwake | kGravityOff;
  follower.mass = 1.0f;
  follower.world = platformWorld;
  follower.node = MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kPlatformNodeIndex);
  follower.shapes = Logic(kContainerClass, kPlatformShapes);
  follower.island = Logic(kContainerClass, kPlatformIsland);
  follower.kinematic = true;
  follower.mode = 0x40;
  level.Class(kFamilyLogic, kKinematicClass) = kwn::Created(1, 1, {kwn::WritePxBody(follower)});

  level.Class(kFamilyLogic, kBoxShapeClass) =
      kwn::Created(2, 2,
                   {BoxShape(crate, Logic(kContainerClass, kCrateShapes), {0.5f, 0.5f, 0.5f}, crateWorld),
                    BoxShape(platform, Logic(kContainerClass, kPlatformShapes), {1.0f, 0.1f, 1.0f}, platformWorld)});

  // The crate is tied to the world where it stands: both frames at its centre.
  kwn::PxJointRecord fixed;
  fixed.flags = 0;
  fixed.bodyA = fixed.dynamicA = crate;
  fixed.tail = kwn::FixedJointTail(kwn::IdentityMatrix(), crateWorld, 0.5f);
  level.Class(kFamilyLogic, kFixedJointClass) = kwn::Created(1, 1, {kwn::WritePxJoint(fixed)});

  level.Class(kFamilyLogic, kContainerClass) =
      kwn::Created(kContainerCount, kContainerCount,
                   {Container(kKwnNullRef, crateBox), Container(crate, crate), Container(kKwnNullRef, platformBox),
                    Container(platform, platform)});
  level.Class(kFamilyService, kPhysicsServiceClass) = kwn::Fetched(1, {kwn::Bytes{}});
  return true;
}

}  // namespace sample
