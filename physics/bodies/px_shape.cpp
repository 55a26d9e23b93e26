/*
 * Turns loaded shape and mesh records into answers for contact building. Load creates a shape's
 * two matrices and fills its fields, and UpdateWorldMatrix derives the world matrix from the local
 * one. Support points are computed through that world matrix, so it has to be refreshed after the
 * body moves and before a support point is asked for. The contact generators chain these steps:
 * support point, collision query, a joint taken from the physics service's pool, its fields, then
 * the commit. The subclasses supply the inertia, the support point and their own trailing floats
 * or mesh reference.
 */
#include "physics/bodies/px_shape.h"

#include <cmath>

#include "core/io/stream.h"
#include "physics/bodies/detail/px_math.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_joint.h"
#include "physics/bodies/srv_physics.h"
#include "physics/collision/srv_collision.h"

namespace {

constexpr float kThird = 0.33333334f;
// Flags, body reference, size, contact distance and value, two matrices.
constexpr std::uint64_t kShapeRecordBytes = 2 + 4 + 12 + 4 + 4 + 64 + 64;

// Clears the identity and orthonormal flags along with writing the rows, since a general diagonal
// is neither and stale flags would misdescribe the matrix.
void SetDiagonal(CKMatrix* out, float x, float y, float z) {
  out->right = CKVector3{x, 0.0f, 0.0f};
  out->up = CKVector3{0.0f, y, 0.0f};
  out->at = CKVector3{0.0f, 0.0f, z};
  out->pos = CKVector3{0.0f, 0.0f, 0.0f};
  out->type &= ~(kGfxMatrixIdentity | kGfxMatrixOrthonormal);
}

// A direction component of exactly 0 takes the minus side.
float ExtentSide(float component, float extent) { return component > 0.0f ? extent : -extent; }

}  // namespace

// The body link is not owned and is left alone. ReleaseData nulls the same two pointers, so
// running it first does not free a matrix twice.
CKPxShape::~CKPxShape() {
  for (CKMatrix** m : {&m_pWorldMatrix, &m_pLocalMatrix}) {
    if (*m) CKMatrix::Destroy(*m);
    *m = nullptr;
  }
}

void CKPxShape::ReleaseData() {
  for (CKMatrix** m : {&m_pWorldMatrix, &m_pLocalMatrix}) {
    if (*m) CKMatrix::Destroy(*m);
    *m = nullptr;
  }
}

// In any mode but kModeLevel nothing is read and the load counts as a success. The order of the
// reads is the record's layout.
std::int32_t CKPxShape::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The size check covers the whole common record, 2 + 4 + 12 + 4 + 4 + 64 + 64 = 154 bytes, which
  // is why the reads below go unchecked. The subclass's tail is not included, so LoadParams has to
  // report its own short reads.
  if (!LoadLinks(stream) || !px_load::CountFits(stream, 1, kShapeRecordBytes, "physics shape"))
    return px_load::Fail(stream, "physics shape record cut off");
  // A repeated load reuses the matrices it already has.
  for (CKMatrix** m : {&m_pWorldMatrix, &m_pLocalMatrix})
    if (!*m && !(*m = CKMatrix::Create())) return px_load::Fail(stream, "physics shape: no matrix");
  stream->ReadValue(&m_u16Flags);
  stream->ReadObjectRef(&m_pBody);
  px_load::ReadVector(stream, &m_vSize);
  stream->ReadValue(&m_fContactDistance);
  stream->ReadValue(&m_fContactValue);
  m_pWorldMatrix->Load(stream);
  m_pLocalMatrix->Load(stream);
  if (!LoadParams(stream)) return px_load::Fail(stream, "physics shape record cut off");
  // Probe and contact results from before the load belong to the old placement, so they start
  // afresh.
  m_Probe = CKGroundProbe{};
  m_Contact.Reset();
  return 1;
}

// The caller supplies the matrices to be filled; a null pointer on either side skips that copy.
void CKPxShape::GetDesc(CKPxShapeDesc* out) const {
  out->m_u16Flags = m_u16Flags;
  out->m_vSize = m_vSize;
  out->m_fContactDistance = m_fContactDistance;
  out->m_fContactValue = m_fContactValue;
  if (out->m_pWorldMatrix && m_pWorldMatrix) CopyMatrix(out->m_pWorldMatrix, m_pWorldMatrix);
  if (out->m_pLocalMatrix && m_pLocalMatrix) CopyMatrix(out->m_pLocalMatrix, m_pLocalMatrix);
}

// A null matrix in the description keeps the shape's current one. No matrix is created here, so a
// shape that has none yet ignores the one passed in. The body link stays as it was.
void CKPxShape::SetDesc(const CKPxShapeDesc* in) {
  m_u16Flags = in->m_u16Flags;
  m_vSize = in->m_vSize;
  m_fContactDistance = in->m_fContactDistance;
  m_fContactValue = in->m_fContactValue;
  if (in->m_pWorldMatrix && m_pWorldMatrix) CopyMatrix(m_pWorldMatrix, in->m_pWorldMatrix);
  if (in->m_pLocalMatrix && m_pLocalMatrix) CopyMatrix(m_pLocalMatrix, in->m_pLocalMatrix);
}

// Without a body, or when the chosen parent has no matrix, the local matrix is taken as the world
// matrix.
void CKPxShape::UpdateWorldMatrix() {
  if (!m_pWorldMatrix || !m_pLocalMatrix) return;
  const CKMatrix* parent = nullptr;
  if (m_pBody && (m_u16Flags & kFollowBody)) {
    parent = m_pBody->m_pWorldMatrix;
  } else if (m_pBody) {
    // The body's owner link, when it is itself a body, carries the matrix.
    CKPxContainer* owner = m_pBody->m_pOwner;
    if (owner && owner->IsKindOf(CKPxBody::kTypeId)) parent = reinterpret_cast<CKPxBody*>(owner)->m_pWorldMatrix;
  }
  if (parent)
    m_pWorldMatrix->Multiply(m_pLocalMatrix, parent);
  else
    CopyMatrix(m_pWorldMatrix, m_pLocalMatrix);
}

// Finds the ground below the shape's lowest point and turns it into a contact joint against the
// static world, which is the null second body.
void CKPxShape::GroundContact(bool boxVariant) {
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKSrvPhysics* physics = CKSrvPhysics::Get();
  if (!collision || !physics || !m_pBody) return;
  m_Probe.m_fFarHeight = m_fContactDistance;
  const CKVector3 down{0.0f, -1.0f, 0.0f};
  CKVector3 p{0.0f, 0.0f, 0.0f};
  GetSupportPoint(&down, &p);
  collision->FindGround(&m_Probe, &m_Contact, &p, 1);
  // Leaving before TakeContactJoint means that the other ground states use no pool entry.
  if (m_Contact.m_u32State != kGroundFar) return;
  // The pool is not checked by the callers: an index beyond it makes no contact.
  CKPxContactJoint* joint = physics->TakeContactJoint();
  if (!joint) return;
  joint->SetBodies(m_pBody, nullptr);
  CKVector3 normal;
  m_Contact.GetWorldNormal(&normal);
  joint->m_vDirection = normal;
  if (boxVariant) {
    joint->m_vPoint = p;
    joint->m_fDepth = m_Contact.m_fDistance;
  } else {
    // On a slope the point deepest along the normal differs from the lowest one, so the support
    // point is asked for again, against the normal.
    const CKVector3 opposite = px::Mul(normal, -1.0f);
    GetSupportPoint(&opposite, &joint->m_vPoint);
    // Scaling by the normal's y projects the distance onto the normal: a distance of 2 with
    // normal.y 0.8 gives 1.6.
    float depth = m_Contact.m_fDistance * normal.y;
    if (m_pBody->m_u32Flags & kPxBodyWave) {
      const CKVector3& point = joint->m_vPoint;
      // The wave term runs from 0, where the cosine is 1, to the full amplitude, where it is -1.
      // An amplitude of 0.2 therefore lowers the depth by 0 to 0.2, depending on x + z.
      depth -= 0.5f * physics->m_fWaveAmplitude *
               (1.0f - std::cos((point.x + point.z) * physics->m_fWaveFrequency));
    }
    joint->m_fDepth = depth;
  }
  const float c = m_fContactValue;
  // The contact value picks the joint's flag and is clamped to 0..2: -1 gives flag 0 and value 0,
  // 1.5 gives flag 1 and 1.5, exactly 2 still gives flag 1, and 3 gives flag 2 and 2.
  if (c <= 0.0f) {
    joint->m_u32Flags = 0;
    joint->m_fValue = 0.0f;
  } else if (c > 2.0f) {
    joint->m_u32Flags = 2;
    joint->m_fValue = 2.0f;
  } else {
    joint->m_u32Flags = 1;
    joint->m_fValue = c;
  }
  physics->CommitContactJoint(joint);
}

void CKPxShape::AddGroundContact() { GroundContact(false); }

// Works in two sweeps: the first finds which way the obstacle faces and so which point of the
// shape meets it, the second, from that point, decides whether there is a contact.
void CKPxShape::AddSideContact() {
  CKSrvCollision* collision = CKSrvCollision::Get();
  CKSrvPhysics* physics = CKSrvPhysics::Get();
  if (!collision || !physics || !m_pBody) return;
  const CKVector3 v = m_pBody->m_vLinearVelocity;
  CKVector3 p{0.0f, 0.0f, 0.0f};
  GetSupportPoint(&v, &p);
  CKVector3 n = v;
  px::Normalize(&n);
  CKCollisionRay ray;
  // The ray starts one unit ahead of the support point along the motion and runs back to it.
  ray.m_vOrigin = px::Add(p, n);
  ray.m_vMotion = px::Mul(n, -1.0f);
  const std::int32_t first =
      collision->SweepCylinder(&ray, m_fContactDistance, m_fContactDistance, &m_Sweep, nullptr, nullptr, true);
  CKVector3 q{0.0f, 0.0f, 0.0f};
  if (first == kSweepContact || first == kSweepOverlap) {
    // After a hit the contact point is the one furthest against the surface normal; without one
    // the point along the velocity is kept.
    const CKVector3 away = px::Mul(m_Sweep.m_vNormal, -1.0f);
    GetSupportPoint(&away, &q);
  } else {
    GetSupportPoint(&v, &q);
  }
  ray.m_vOrigin = px::Add(q, n);
  const std::int32_t second = collision->SweepCylinder(&ray, 0.1f, m_fContactDistance, &m_Sweep, nullptr, nullptr, true);
  if (second != kSweepContact && second != kSweepOverlap) return;
  CKPxContactJoint* joint = physics->TakeContactJoint();
  if (!joint) return;
  joint->SetBodies(m_pBody, nullptr);
  joint->m_vPoint = q;
  joint->m_vDirection = m_Sweep.m_vNormal;
  // Side contacts do not use m_fContactValue; flag and value are fixed at 0.
  joint->m_u32Flags = 0;
  joint->m_fValue = 0.0f;
  // The part of the correction along the normal is the depth: (0.3, 0.4, 0) against (1, 0, 0)
  // gives 0.3.
  joint->m_fDepth = px::Dot(m_Sweep.m_vCorrection, m_Sweep.m_vNormal);
  physics->CommitContactJoint(joint);
}

// ---- the five shapes --------------------------------------------------------------------------

void CKPxBoxShape::GetInertia(CKMatrix* out) const {
  // With half extents the solid box formula divides by 3: (1, 2, 3) gives about 4.33, 3.33 and
  // 1.67.
  const CKVector3& s = m_vSize;
  SetDiagonal(out, (s.y * s.y + s.z * s.z) * kThird, (s.x * s.x + s.z * s.z) * kThird,
              (s.x * s.x + s.y * s.y) * kThird);
}

// The direction is taken into box space, where the signs of its components pick a corner, and that
// corner is taken back to world space.
void CKPxBoxShape::GetSupportPoint(const CKVector3* direction, CKVector3* out) const {
  if (!m_pWorldMatrix) return;
  const CKVector3 d = px::InverseRotate(*m_pWorldMatrix, *direction);
  const CKVector3 local{ExtentSide(d.x, m_vSize.x), ExtentSide(d.y, m_vSize.y), ExtentSide(d.z, m_vSize.z)};
  m_pWorldMatrix->TransformPoints(out, &local, 1);
}

bool CKPxSphereShape::LoadParams(CKStream* stream) {
  return stream->ReadValue(&m_fRadius) && stream->ReadValue(&m_fInertiaValue);
}

void CKPxSphereShape::GetDesc(CKPxShapeDesc* out) const {
  CKPxShape::GetDesc(out);
  out->m_afParams[0] = m_fRadius;
  out->m_afParams[1] = m_fInertiaValue;
}

void CKPxSphereShape::SetDesc(const CKPxShapeDesc* in) {
  CKPxShape::SetDesc(in);
  m_fRadius = in->m_afParams[0];
  m_fInertiaValue = in->m_afParams[1];
}

void CKPxSphereShape::GetInertia(CKMatrix* out) const {
  // Depends on the stored inertia value and not on the radius, so changing m_fRadius alone leaves
  // the inertia as it was.
  const float i = 0.6666667f * m_fInertiaValue;
  SetDiagonal(out, i, i, i);
}

void CKPxSphereShape::GetSupportPoint(const CKVector3* direction, CKVector3* out) const {
  if (!m_pWorldMatrix) return;
  *out = px::Add(px::Position(*m_pWorldMatrix), px::Mul(*direction, m_fRadius));
}

bool CKPxRoundShape::LoadParams(CKStream* stream) {
  for (float& p : m_afParams)
    if (!stream->ReadValue(&p)) return false;
  return true;
}

void CKPxRoundShape::GetDesc(CKPxShapeDesc* out) const {
  CKPxShape::GetDesc(out);
  for (int i = 0; i < 4; ++i) out->m_afParams[i] = m_afParams[i];
}

void CKPxRoundShape::SetDesc(const CKPxShapeDesc* in) {
  CKPxShape::SetDesc(in);
  for (int i = 0; i < 4; ++i) m_afParams[i] = in->m_afParams[i];
}

void CKPxRoundShape::GetInertia(CKMatrix* out) const {
  // The x axis is the long axis. With p2 = 12 and p4 = 4, x gets 2 and the other two get 4 + 1 =
  // 5. Neither value is derived from m_vSize or the radius, so a resize has to set them too.
  const float across = m_afParams[1] * kThird + m_afParams[3] * 0.25f;
  SetDiagonal(out, m_afParams[3] * 0.5f, across, across);
}

void CKPxCapsuleShape::GetSupportPoint(const CKVector3* direction, CKVector3* out) const {
  if (!m_pWorldMatrix) return;
  CKVector3 d = px::InverseRotate(*m_pWorldMatrix, *direction);
  const float x = d.x;
  px::Normalize(&d);
  d = px::Mul(d, m_afParams[2]);
  d.x += ExtentSide(x, m_vSize.x);
  m_pWorldMatrix->TransformPoints(out, &d, 1);
}

void CKPxCylinderShape::GetSupportPoint(const CKVector3* direction, CKVector3* out) const {
  if (!m_pWorldMatrix) return;
  const CKVector3 d = px::InverseRotate(*m_pWorldMatrix, *direction);
  // The radial part is normalized without x, so the point lies on the rim of an end cap however
  // steep the direction is.
  CKVector3 across{0.0f, d.y, d.z};
  px::Normalize(&across);
  const CKVector3 local{ExtentSide(d.x, m_vSize.x), across.y * m_afParams[2], across.z * m_afParams[2]};
  m_pWorldMatrix->TransformPoints(out, &local, 1);
}

// A complete reference takes 4 bytes in the record; any other result is a failed read.
bool CKPxMeshShape::LoadParams(CKStream* stream) { return stream->ReadObjectRef(&m_pMesh) == 4; }

void CKPxMeshShape::GetInertia(CKMatrix* out) const { SetDiagonal(out, 1.0f, 1.0f, 1.0f); }

void CKPxMeshShape::GetSupportPoint(const CKVector3* direction, CKVector3* out) const {
  (void)direction;
  (void)out;
}

void CKPxMesh::ReleaseData() {
  m_Vertices.Release();
  m_Triangles.Release();
}

// Leaves the mesh either completely filled or with both arrays released. Each count is checked
// against the stream before its array is sized, so a damaged count fails before any allocation:
// 100 vertices need 1200 bytes, 100 triangles 800.
std::int32_t CKPxMesh::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  std::uint16_t vertices = 0, triangles = 0;
  bool ok = LoadLinks(stream) && stream->ReadValue(&m_u8Kind) && stream->ReadValue(&vertices) &&
            px_load::CountFits(stream, vertices, 12, "physics mesh vertices") && m_Vertices.Resize(vertices);
  // Once ok turns false the remaining steps are skipped, down to the cleanup.
  for (std::uint16_t i = 0; ok && i < vertices; ++i) ok = px_load::ReadVector(stream, &m_Vertices.m_pData[i]);
  if (ok) m_Vertices.m_u32Count = vertices;
  ok = ok && stream->ReadValue(&triangles) && px_load::CountFits(stream, triangles, 8, "physics mesh triangles") &&
       m_Triangles.Resize(triangles);
  for (std::uint16_t i = 0; ok && i < triangles; ++i)
    ok = stream->Read(m_Triangles.m_pData[i].m_au8Bytes, 8) == 8;
  if (!ok) {
    ReleaseData();
    return px_load::Fail(stream, "physics mesh record");
  }
  m_Triangles.m_u32Count = triangles;
  return 1;
}
