/*
 * Adds a crate node and a small set of linked physics records to the level: two bodies, their box
 * shapes, a fixed joint, four containers and the service. The records refer to each other by class
 * and index, so the references are made up front and each list of records must be written in the
 * order those indices assume. Bodies, shapes and containers point at one another from both sides,
 * and a change to one side needs the same change on the other. The node check comes first, so a
 * failure adds no records.
 */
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
constexpr std::uint32_t kPxContainerClass = 283;
constexpr std::uint32_t kPxBodyClass = 294;
constexpr std::uint32_t kPxKinematicClass = 352;
constexpr std::uint32_t kPxBoxShapeClass = 286;
constexpr std::uint32_t kPxFixedJointClass = 322;
// Family 1.
constexpr std::uint32_t kPxServiceClass = 15;
// The platform's node (collision.cpp) and where it starts.
constexpr std::uint32_t kPxPlatformNode = 1;
// Must agree with where the platform's node starts, as the body and its shape are both placed from
// these.
constexpr float kPxPlatformX = -10.0f, kPxPlatformZ = 8.0f;

// Containers: the crate's shapes and island, the platform body's shapes and island.
enum : std::uint32_t { kPxCrateShapes, kPxCrateIsland, kPxPlatformShapes, kPxPlatformIsland, kPxContainerCount };

constexpr std::uint32_t kPxAwake = 0x02;
constexpr std::uint32_t kPxGravityOff = 0x800;
constexpr std::uint16_t kPxFollowBody = 1u << 13;

KwnObjectRef PxLogic(std::uint32_t classId, std::uint32_t index = 0) {
  return MakeKwnObjectRef(kFamilyLogic, classId, index);
}

// A list of exactly one member, which is therefore both head and tail. The shape containers pass a
// null root, while the islands name their body as root and as member.
kwn::Bytes PxContainer(KwnObjectRef root, KwnObjectRef member) {
  kwn::PxContainerRecord record;
  record.islandRoot = root;
  record.head = record.tail = member;
  record.count = 1;
  return kwn::WritePxContainer(record);
}

// A box shape of half extents h on `body`, following it, first in `shapes`.
kwn::Bytes PxBoxShape(KwnObjectRef body, KwnObjectRef shapes, const kwn::PxVec3& h, const CKMatrix& world) {
  kwn::PxShapeRecord shape;
  shape.links.owner = shapes;
  shape.flags = kPxFollowBody;
  shape.body = body;
  shape.size = h;
  shape.contactDistance = 0.5f;
  shape.contactValue = 1.0f;
  shape.world = world;
  return kwn::WritePxShape(shape);
}

}  // namespace

KwnObjectRef PhysicsServiceRef() { return MakeKwnObjectRef(kFamilyService, kPxServiceClass, 0); }

bool AddSamplePhysics(kwn::LevelFile& level) {
  kwn::ClassEntry& movables = level.Class(kFamilySceneNode, kMovableClass);
  // The crate's record is appended, so its index is the present count; the body below refers to it
  // by kCrateNodeIndex.
  if (movables.m_InstanceData.size() != kCrateNodeIndex) {
    std::fprintf(stderr, "samplegame: the crate's node is to be movable %u, not %zu\n", kCrateNodeIndex,
                 movables.m_InstanceData.size());
    return false;
  }
  std::vector<kwn::Bytes> nodes = movables.m_InstanceData;
  nodes.push_back(kwn::MovableRecord(kCrateX, kCrateY, kCrateZ));
  const auto nodeCount = static_cast<std::uint16_t>(nodes.size());
  movables = kwn::Created(nodeCount, nodeCount, std::move(nodes));

  const KwnObjectRef crate = PxLogic(kPxBodyClass);
  const KwnObjectRef platform = PxLogic(kPxKinematicClass);
  const KwnObjectRef joint = PxLogic(kPxFixedJointClass);
  const KwnObjectRef crateBox = PxLogic(kPxBoxShapeClass, 0);
  const KwnObjectRef platformBox = PxLogic(kPxBoxShapeClass, 1);
  const CKMatrix crateWorld = kwn::TranslationMatrix(kCrateX, kCrateY, kCrateZ);
  const CKMatrix platformWorld = kwn::TranslationMatrix(kPxPlatformX, kPlatformLowY, kPxPlatformZ);

  // The crate: a 1 x 1 x 1 box of mass 10, its inertia m (h^2 + h^2) / 3 = 10 / 6 on each axis.
  kwn::PxBodyRecord body;
  // The owner and the island further down are the same container, whose record in turn lists this
  // body.
  body.links.owner = PxLogic(kPxContainerClass, kPxCrateIsland);
  body.flags = kPxAwake;
  body.mass = 10.0f;
  const float moment = 10.0f * (0.25f + 0.25f) / 3.0f;
  body.inertia.right = CKVector3{moment, 0.0f, 0.0f};
  body.inertia.up = CKVector3{0.0f, moment, 0.0f};
  body.inertia.at = CKVector3{0.0f, 0.0f, moment};
  body.inertia.type = 0;
  // The reciprocal of each diagonal entry, 1 / 1.667 = 0.6. It is stored separately, so it has to
  // follow any change to the mass or the box.
  body.inverseInertia.right = CKVector3{1.0f / moment, 0.0f, 0.0f};
  body.inverseInertia.up = CKVector3{0.0f, 1.0f / moment, 0.0f};
  body.inverseInertia.at = CKVector3{0.0f, 0.0f, 1.0f / moment};
  body.inverseInertia.type = 0;
  body.linearDamping = body.angularDamping = 0.01f;
  body.world = crateWorld;
  body.node = MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kCrateNodeIndex);
  body.shapes = PxLogic(kPxContainerClass, kPxCrateShapes);
  body.joints = {joint};
  body.island = PxLogic(kPxContainerClass, kPxCrateIsland);
  // This assignment, like those for the other physics classes below, replaces the whole class
  // entry, so records put there earlier would be lost.
  level.Class(kFamilyLogic, kPxBodyClass) = kwn::Created(1, 1, {kwn::WritePxBody(body)});

  // The platform's body follows its node; its gravity is off.
  kwn::PxBodyRecord follower;
  follower.links.owner = PxLogic(kPxContainerClass, kPxPlatformIsland);
  follower.flags = kPxAwake | kPxGravityOff;
  follower.mass = 1.0f;
  follower.world = platformWorld;
  follower.node = MakeKwnObjectRef(kFamilySceneNode, kMovableClass, kPxPlatformNode);
  follower.shapes = PxLogic(kPxContainerClass, kPxPlatformShapes);
  follower.island = PxLogic(kPxContainerClass, kPxPlatformIsland);
  follower.kinematic = true;
  follower.mode = 0x40;
  level.Class(kFamilyLogic, kPxKinematicClass) = kwn::Created(1, 1, {kwn::WritePxBody(follower)});

  // The crate's box is index 0 and the platform's index 1, as crateBox and platformBox expect.
  // Sizes are half extents: the crate's 0.5 with its centre at height 0.5 puts its underside at 0,
  // and the platform measures 2 x 0.2 x 2.
  level.Class(kFamilyLogic, kPxBoxShapeClass) =
      kwn::Created(2, 2,
                   {PxBoxShape(crate, PxLogic(kPxContainerClass, kPxCrateShapes), {0.5f, 0.5f, 0.5f}, crateWorld),
                    PxBoxShape(platform, PxLogic(kPxContainerClass, kPxPlatformShapes), {1.0f, 0.1f, 1.0f}, platformWorld)});

  // The crate is tied to the world where it stands: both frames at its centre.
  kwn::PxJointRecord fixed;
  fixed.flags = 0;
  fixed.bodyA = fixed.dynamicA = crate;
  // The first frame is relative to the crate, the second to the world. Both describe the crate's
  // starting centre, so the joint begins with nothing to correct.
  fixed.tail = kwn::FixedJointTail(kwn::IdentityMatrix(), crateWorld, 0.5f);
  level.Class(kFamilyLogic, kPxFixedJointClass) = kwn::Created(1, 1, {kwn::WritePxJoint(fixed)});

  // The records stand in the order of the container enum: crate shapes, crate island, platform
  // shapes, platform island. Swapping two would hand a body the wrong list.
  level.Class(kFamilyLogic, kPxContainerClass) =
      kwn::Created(kPxContainerCount, kPxContainerCount,
                   {PxContainer(kKwnNullRef, crateBox), PxContainer(crate, crate), PxContainer(kKwnNullRef, platformBox),
                    PxContainer(platform, platform)});
  level.Class(kFamilyService, kPxServiceClass) = kwn::Fetched(1, {kwn::Bytes{}});
  return true;
}

}  // namespace sample
