#pragma once
// Writers for the physics objects' level records (bodies, containers,
// joints, shapes, meshes, vehicle parts, filters and reports). Used by the
// physics tests and by the sample game.

#include <array>
#include <cstdint>
#include <vector>

#include "core/math/math.h"
#include "tests/support/kwn_writer.h"

namespace kwn {

using PxVec3 = std::array<float, 3>;

CKMatrix IdentityMatrix();
CKMatrix TranslationMatrix(float x, float y, float z);

struct PxLinks {
  KwnObjectRef owner = kKwnNullRef;
  KwnObjectRef previous = kKwnNullRef;
  KwnObjectRef next = kKwnNullRef;
};

struct PxContainerRecord {
  PxLinks links;
  KwnObjectRef islandRoot = kKwnNullRef;
  KwnObjectRef head = kKwnNullRef;
  KwnObjectRef tail = kKwnNullRef;
  std::uint16_t count = 0;
};

struct PxBodyRecord {
  PxBodyRecord();
  PxLinks links;
  std::uint8_t kind = 0;
  std::uint32_t flags = 0x2;
  std::uint8_t tag = 0;
  float mass = 1.0f;
  PxVec3 principalMoments{};
  CKMatrix inertia;
  CKMatrix inverseInertia;
  float maxLinearAcceleration = 0.0f;
  PxVec3 linearAcceleration{};
  float maxAngularAcceleration = 0.0f;
  PxVec3 angularAcceleration{};
  float linearDamping = 0.0f;
  PxVec3 linearVelocity{};
  float maxLinearVelocity = 0.0f;
  float angularDamping = 0.0f;
  PxVec3 angularVelocity{};
  float maxAngularVelocity = 0.0f;
  PxVec3 lateralAxis{};
  float lateralDamping = 0.0f;
  CKMatrix world;
  KwnObjectRef node = kKwnNullRef;
  CKMatrix nodeOffset;
  CKMatrix inverseNodeOffset;
  KwnObjectRef shapes = kKwnNullRef;
  std::vector<KwnObjectRef> joints;
  KwnObjectRef island = kKwnNullRef;
  KwnObjectRef constraintReport = kKwnNullRef;
  KwnObjectRef parameterReport = kKwnNullRef;
  bool kinematic = false;
  std::uint8_t mode = 0;  // kinematic only
};

struct PxJointRecord {
  PxLinks links;
  std::uint32_t flags = 0;
  KwnObjectRef bodyA = kKwnNullRef, dynamicA = kKwnNullRef, bodyB = kKwnNullRef, dynamicB = kKwnNullRef;
  KwnObjectRef filter = kKwnNullRef;
  std::uint8_t axesFromA = 1;
  float unreadSecond = 0.0f, unreadFirst = 0.0f;  // in record order
  std::vector<std::array<float, 4>> planes;       // normal, offset
  PxVec3 planeAnchor{};
  float described[2] = {};
  Bytes tail;  // the derived joint's fields
};

// The derived joints' fields.
Bytes FixedJointTail(const CKMatrix& frameA, const CKMatrix& frameB, float lever);
Bytes SphericalJointTail(const PxVec3& anchorA, const PxVec3& anchorB, float rest, float slack);
Bytes SpringJointTail(std::uint32_t kind, const PxVec3& a, const PxVec3& b, float rest, float slack, float stiffness,
                      float dampingClosing, float dampingOpening);
// Prismatic and wheel joints: six vectors and the lever length.
Bytes SixVectorJointTail(const std::array<PxVec3, 6>& vectors, float lever);
Bytes D6JointTail(const CKMatrix& frameA, const CKMatrix& frameB, std::uint16_t motion, float lever);

struct PxShapeRecord {
  PxShapeRecord();
  PxLinks links;
  std::uint16_t flags = 1u << 13;
  KwnObjectRef body = kKwnNullRef;
  PxVec3 size{};
  float contactDistance = 0.0f;
  float contactValue = 0.0f;
  CKMatrix world;
  CKMatrix local;
  Bytes tail;  // capsule, cylinder: four floats; sphere: two; mesh shape: the mesh reference
};

Bytes WritePxLinks(const PxLinks& links);
Bytes WritePxContainer(const PxContainerRecord& record);
Bytes WritePxBody(const PxBodyRecord& record);
Bytes WritePxJoint(const PxJointRecord& record);
Bytes WritePxShape(const PxShapeRecord& record);
Bytes WritePxMesh(const PxLinks& links, std::uint8_t kind, const std::vector<PxVec3>& vertices,
                  const std::vector<std::array<std::uint8_t, 8>>& triangles);

}  // namespace kwn
