/*
 * Serialises physics records field by field, in a fixed order that differs in places from a plain
 * grouping of the fields. Container, body, joint, shape and mesh records all open with the same
 * three link references. Joints and shapes are written in two parts: the common fields, then tail
 * bytes the caller has prepared, for joints with one of the tail functions here. Counts and
 * references are written as given, so keeping them consistent between records is up to the caller.
 */
#include "tests/support/physics_writer.h"

namespace kwn {

namespace {

void Vector(KwnBytes& out, const PxVec3& v) { out.F32(v[0]).F32(v[1]).F32(v[2]); }
// Copies the matrix as it lies in memory, pads and type included, so the record follows the layout
// of CKMatrix and every one of its bytes must be set beforehand.
void Matrix(KwnBytes& out, const CKMatrix& m) { out.Raw(&m, sizeof(CKMatrix)); }
void Links(KwnBytes& out, const PxLinks& links) { out.Ref(links.owner).Ref(links.previous).Ref(links.next); }

}  // namespace

CKMatrix IdentityMatrix() {
  CKMatrix m;
  MatrixSetIdentity(&m);
  // The pads end up in the record through the raw copy, so they are fixed at 0 to make equal
  // matrices give equal bytes.
  m.pad1 = m.pad2 = m.pad3 = 0;
  m.type = kGfxMatrixIdentityType;
  return m;
}

CKMatrix TranslationMatrix(float x, float y, float z) {
  CKMatrix m = IdentityMatrix();
  m.pos = CKVector3{x, y, z};
  // Replaces the identity type set by IdentityMatrix, which would no longer describe a matrix with
  // a position.
  m.type = kGfxMatrixOrthonormal;
  return m;
}

// The matrices have no default initialisers in the struct, so they are set here; a caller then
// changes only those that differ from identity.
PxBodyRecord::PxBodyRecord()
    : inertia(IdentityMatrix()),
      inverseInertia(IdentityMatrix()),
      world(IdentityMatrix()),
      nodeOffset(IdentityMatrix()),
      inverseNodeOffset(IdentityMatrix()) {}

PxShapeRecord::PxShapeRecord() : world(IdentityMatrix()), local(IdentityMatrix()) {}

Bytes WritePxLinks(const PxLinks& links) {
  KwnBytes out;
  Links(out, links);
  return out.Take();
}

Bytes WritePxContainer(const PxContainerRecord& record) {
  KwnBytes out;
  Links(out, record.links);
  // The count is not derived from the chain between head and tail; the caller must set it to
  // match.
  out.Ref(record.islandRoot).Ref(record.head).Ref(record.tail).U16(record.count);
  return out.Take();
}

Bytes WritePxBody(const PxBodyRecord& r) {
  KwnBytes out;
  Links(out, r.links);
  out.U8(r.kind).U32(r.flags).U8(r.tag).F32(r.mass);
  Vector(out, r.principalMoments);
  Matrix(out, r.inertia);
  Matrix(out, r.inverseInertia);
  out.F32(r.maxLinearAcceleration);
  Vector(out, r.linearAcceleration);
  out.F32(r.maxAngularAcceleration);
  Vector(out, r.angularAcceleration);
  out.F32(r.linearDamping);
  Vector(out, r.linearVelocity);
  out.F32(r.maxLinearVelocity).F32(r.angularDamping);
  Vector(out, r.angularVelocity);
  out.F32(r.maxAngularVelocity);
  Vector(out, r.lateralAxis);
  out.F32(r.lateralDamping);
  Matrix(out, r.world);
  out.Ref(r.node);
  Matrix(out, r.nodeOffset);
  Matrix(out, r.inverseNodeOffset);
  // Shapes are given by a single reference, while joints are listed in full behind a 16-bit count.
  out.Ref(r.shapes).U16(static_cast<std::uint16_t>(r.joints.size()));
  for (const KwnObjectRef joint : r.joints) out.Ref(joint);
  out.Ref(r.island).Ref(r.constraintReport).Ref(r.parameterReport);
  // Only a kinematic body has this last byte. With the flag false the record ends at the parameter
  // report and any mode set is dropped.
  if (r.kinematic) out.U8(r.mode);
  return out.Take();
}

Bytes WritePxJoint(const PxJointRecord& r) {
  KwnBytes out;
  Links(out, r.links);
  out.U32(r.flags).Ref(r.bodyA).Ref(r.dynamicA).Ref(r.bodyB).Ref(r.dynamicB).Ref(r.filter).U8(r.axesFromA);
  out.F32(r.unreadSecond).F32(r.unreadFirst).U16(static_cast<std::uint16_t>(r.planes.size()));
  for (const auto& plane : r.planes) out.F32(plane[0]).F32(plane[1]).F32(plane[2]).F32(plane[3]);
  Vector(out, r.planeAnchor);
  out.F32(r.described[0]).F32(r.described[1]);
  // Nothing marks the tail's type or length, so it must be the one that fits the class of joint
  // being written.
  out.Append(r.tail);
  return out.Take();
}

Bytes FixedJointTail(const CKMatrix& frameA, const CKMatrix& frameB, float lever) {
  KwnBytes out;
  Matrix(out, frameA);
  Matrix(out, frameB);
  out.F32(lever);
  return out.Take();
}

Bytes SphericalJointTail(const PxVec3& anchorA, const PxVec3& anchorB, float rest, float slack) {
  KwnBytes out;
  Vector(out, anchorA);
  Vector(out, anchorB);
  out.F32(rest).F32(slack);
  return out.Take();
}

// Unlike the other tails, this one starts with a 32-bit kind ahead of the two vectors.
Bytes SpringJointTail(std::uint32_t kind, const PxVec3& a, const PxVec3& b, float rest, float slack, float stiffness,
                      float dampingClosing, float dampingOpening) {
  KwnBytes out;
  out.U32(kind);
  Vector(out, a);
  Vector(out, b);
  out.F32(rest).F32(slack).F32(stiffness).F32(dampingClosing).F32(dampingOpening);
  return out.Take();
}

Bytes SixVectorJointTail(const std::array<PxVec3, 6>& vectors, float lever) {
  KwnBytes out;
  for (const PxVec3& v : vectors) Vector(out, v);
  out.F32(lever);
  return out.Take();
}

Bytes D6JointTail(const CKMatrix& frameA, const CKMatrix& frameB, std::uint16_t motion, float lever) {
  KwnBytes out;
  Matrix(out, frameA);
  Matrix(out, frameB);
  out.U16(motion).F32(lever);
  return out.Take();
}

Bytes WritePxShape(const PxShapeRecord& r) {
  KwnBytes out;
  Links(out, r.links);
  out.U16(r.flags).Ref(r.body);
  Vector(out, r.size);
  out.F32(r.contactDistance).F32(r.contactValue);
  Matrix(out, r.world);
  Matrix(out, r.local);
  // The shape's own fields follow the common ones unmarked; a shape without any leaves the tail
  // empty.
  out.Append(r.tail);
  return out.Take();
}

// Vertices and triangles each follow their own 16-bit count, so neither list may exceed 65535
// entries. A triangle is passed as 8 finished bytes and copied unchanged: two triangles add 2 + 16
// bytes.
Bytes WritePxMesh(const PxLinks& links, std::uint8_t kind, const std::vector<PxVec3>& vertices,
                  const std::vector<std::array<std::uint8_t, 8>>& triangles) {
  KwnBytes out;
  Links(out, links);
  out.U8(kind).U16(static_cast<std::uint16_t>(vertices.size()));
  for (const PxVec3& v : vertices) Vector(out, v);
  out.U16(static_cast<std::uint16_t>(triangles.size()));
  for (const auto& t : triangles) out.Raw(t.data(), t.size());
  return out.Take();
}

}  // namespace kwn
