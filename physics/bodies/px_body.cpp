/*
 * Holds a body's state: fills it from a level record or a descriptor and keeps what is derived
 * from it in step. The world matrix is the hub: replacing it recomputes the world inverse inertia,
 * then the shapes, then the attached node, while a plain move skips the inertia. Mass, flags and
 * shapes feed the body-space inertia, so they have to be set before it is computed. Forces,
 * torques and constraint rows accumulate in the body's own fields, and a kinematic body adds a
 * mode byte to record and descriptor.
 */
#include "physics/bodies/px_body.h"

#include <cmath>

#include "core/io/stream.h"
#include "physics/bodies/detail/px_math.h"
#include "physics/bodies/px_joint.h"
#include "physics/bodies/px_parts.h"
#include "physics/bodies/px_shape.h"
#include "physics/bodies/srv_physics.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

constexpr const char* kBodyLog = "physics";

// Zeroes the position as well as the rotation, and drops both type bits because a zero matrix is
// neither identity nor orthonormal.
void ClearRotation(CKMatrix* m) {
  m->right = CKVector3{0.0f, 0.0f, 0.0f};
  m->up = CKVector3{0.0f, 0.0f, 0.0f};
  m->at = CKVector3{0.0f, 0.0f, 0.0f};
  m->pos = CKVector3{0.0f, 0.0f, 0.0f};
  m->type &= ~(kGfxMatrixIdentity | kGfxMatrixOrthonormal);
}

// The rotation part of m scaled, position untouched.
void ScaleRotation(CKMatrix* m, float s) {
  m->right = px::Mul(*CKVector3::From(&m->right), s);
  m->up = px::Mul(*CKVector3::From(&m->up), s);
  m->at = px::Mul(*CKVector3::From(&m->at), s);
}

// The transpose of m's rotation part, zero position.
void TransposeRotation(CKMatrix* out, const CKMatrix& m) {
  MatrixSetIdentity(out);
  out->right = CKVector3{m.right.x, m.up.x, m.at.x};
  out->up = CKVector3{m.right.y, m.up.y, m.at.y};
  out->at = CKVector3{m.right.z, m.up.z, m.at.z};
  out->type = m.type & kGfxMatrixOrthonormal;
}

}  // namespace

CKPxBodyDesc::CKPxBodyDesc() {
  MatrixSetIdentity(&m_WorldMatrix);
  MatrixSetIdentity(&m_NodeOffset);
  m_WorldMatrix.type = m_NodeOffset.type = kGfxMatrixIdentityType;
}

CKPxBody::CKPxBody() {
  m_Joints.Resize(2);
  m_Rows.m_u32Capacity = 1;  // no data until a load gives the buffer its first row
}

CKPxBody::~CKPxBody() {
  m_Joints.Release();
  m_Rows.Release();
  DestroyMatrices();
  delete m_pDesc;
}

bool CKPxBody::CreateMatrices() {
  for (CKMatrix** m : {&m_pInertia, &m_pInverseInertia, &m_pWorldInverseInertia, &m_pWorldMatrix, &m_pNodeOffset,
                       &m_pInverseNodeOffset})
    if (!*m && !(*m = CKMatrix::Create())) return false;
  return true;
}

void CKPxBody::DestroyMatrices() {
  for (CKMatrix** m : {&m_pInertia, &m_pInverseInertia, &m_pWorldInverseInertia, &m_pWorldMatrix, &m_pNodeOffset,
                       &m_pInverseNodeOffset}) {
    if (*m) CKMatrix::Destroy(*m);
    *m = nullptr;
  }
}

// Gives up what the body owns but leaves the object alive. Pointers are cleared so that the
// destructor, which releases the same things, frees nothing twice.
void CKPxBody::ReleaseData() {
  delete m_pDesc;
  m_pDesc = nullptr;
  DestroyMatrices();
  m_Joints.Release();
  m_Rows.Release();
  m_u16RowsUsed = 0;
}

void CKPxBody::CreateDesc() {
  delete m_pDesc;
  m_pDesc = new CKPxBodyDesc();
}

bool CKPxBody::LoadBody(CKStream* stream) {
  // Everything up to the joint count: 1+4+1+4+12+64+64+4+12+4+12+4+12+4+4+12+4+12+4+64+4+64+64+4+2.
  if (!px_load::CountFits(stream, 1, 434, "physics body")) return false;
  if (!CreateMatrices()) {
    PC_LOG(Error, kBodyLog, "physics body: the matrix pool is exhausted");
    return false;
  }
  m_fSleepTimer = 0.0f;
  stream->ReadValue(&m_u8Kind);
  stream->ReadValue(&m_u32Flags);
  stream->ReadValue(&m_u8Tag);
  CreateDesc();
  float mass = 0.0f;
  stream->ReadValue(&mass);
  // Written as !(mass > 0) so that NaN is refused too; the division below needs a positive, finite
  // mass.
  if (!(mass > 0.0f) || !std::isfinite(mass)) {
    PC_LOG(Error, kBodyLog, "physics body: mass %g is not positive and finite", static_cast<double>(mass));
    return false;
  }
  m_fMass = mass;
  m_fInverseMass = 1.0f / mass;
  const CKSrvPhysics* service = CKSrvPhysics::Get();
  // Points at the service's own vector rather than a copy, so the pointer must not be used after
  // the service is gone; without a service it is null.
  m_pGravity = service ? &service->m_vGravity : nullptr;
  px_load::ReadVector(stream, &m_vPrincipalMoments);
  m_pInertia->Load(stream);
  m_pInverseInertia->Load(stream);
  stream->ReadValue(&m_fMaxLinearAcceleration);
  px_load::ReadVector(stream, &m_vLinearAcceleration);
  stream->ReadValue(&m_fMaxAngularAcceleration);
  px_load::ReadVector(stream, &m_vAngularAcceleration);
  stream->ReadValue(&m_fLinearDamping);
  px_load::ReadVector(stream, &m_vLinearVelocity);
  stream->ReadValue(&m_fMaxLinearVelocity);
  stream->ReadValue(&m_fAngularDamping);
  px_load::ReadVector(stream, &m_vAngularVelocity);
  stream->ReadValue(&m_fMaxAngularVelocity);
  px_load::ReadVector(stream, &m_vLateralDampingAxis);
  stream->ReadValue(&m_fLateralDamping);
  m_pWorldMatrix->Load(stream);
  stream->ReadObjectRef(&m_pNode);
  m_pNodeOffset->Load(stream);
  m_pInverseNodeOffset->Load(stream);
  stream->ReadObjectRef(&m_pShapes);
  std::uint16_t joints = 0;
  stream->ReadValue(&joints);
  // The 3 are the island and the two reports that follow the joints: 2 joints need 5 references,
  // 20 bytes.
  if (!px_load::CountFits(stream, joints + 3u, 4, "physics body joints")) return false;
  if (!m_Joints.Resize(joints)) return false;
  m_Joints.m_u32Count = 0;
  for (std::uint16_t i = 0; i < joints; ++i) {
    CKPxJoint* joint = nullptr;
    stream->ReadObjectRef(&joint);
    m_Joints.m_pData[m_Joints.m_u32Count++] = joint;
  }
  stream->ReadObjectRef(&m_pIsland);
  stream->ReadObjectRef(&m_pConstraintReport);
  stream->ReadObjectRef(&m_pParameterReport);
  // A report flag without its report would send the step to a null report.
  if ((m_u32Flags & kPxBodyConstraintReport) && !m_pConstraintReport) {
    PC_LOG(Warn, kBodyLog, "physics body: constraint report flag without a report, cleared");
    m_u32Flags &= ~kPxBodyConstraintReport;
  }
  if ((m_u32Flags & kPxBodyParameterReport) && !m_pParameterReport) {
    PC_LOG(Warn, kBodyLog, "physics body: parameter report flag without a report, cleared");
    m_u32Flags &= ~kPxBodyParameterReport;
  }
  // These accumulators are not in the record, so a load starts them from zero.
  m_vForce = m_vPreviousForce = m_vTorque = m_vPreviousTorque = CKVector3{0.0f, 0.0f, 0.0f};
  m_vLinearDisplacement = m_vAngularDisplacement = CKVector3{0.0f, 0.0f, 0.0f};
  UpdateWorldInertia();
  if (!m_Rows.Resize(1)) return false;
  m_Rows.m_u32Count = 0;
  m_u16RowsUsed = 0;
  return true;
}

std::int32_t CKPxBody::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadLinks(stream) || !LoadBody(stream)) return px_load::Fail(stream, "physics body record");
  return 1;
}

void CKPxBody::GetDesc(CKPxBodyDesc* out) const {
  out->m_u32Flags = m_u32Flags;
  out->m_u8Tag = m_u8Tag;
  out->m_fMass = m_fMass;
  out->m_vPrincipalMoments = m_vPrincipalMoments;
  out->m_fLinearDamping = m_fLinearDamping;
  out->m_vLinearVelocity = m_vLinearVelocity;
  out->m_fMaxLinearVelocity = m_fMaxLinearVelocity;
  out->m_fMaxLinearAcceleration = m_fMaxLinearAcceleration;
  out->m_fAngularDamping = m_fAngularDamping;
  out->m_vAngularVelocity = m_vAngularVelocity;
  out->m_fMaxAngularVelocity = m_fMaxAngularVelocity;
  out->m_fMaxAngularAcceleration = m_fMaxAngularAcceleration;
  out->m_vLateralDampingAxis = m_vLateralDampingAxis;
  if (m_pWorldMatrix) CopyMatrix(&out->m_WorldMatrix, m_pWorldMatrix);
  if (m_pNodeOffset) CopyMatrix(&out->m_NodeOffset, m_pNodeOffset);
}

void CKPxBody::SetDesc(const CKPxBodyDesc* in) {
  if (!in || !CreateMatrices()) return;
  m_u32Flags = in->m_u32Flags;
  m_u8Tag = in->m_u8Tag;
  m_fSleepTimer = 0.0f;
  // A mass that is not positive and finite keeps the body's own.
  if (in->m_fMass > 0.0f && std::isfinite(in->m_fMass)) {
    m_fMass = in->m_fMass;
    m_fInverseMass = 1.0f / in->m_fMass;
  }
  m_vPrincipalMoments = in->m_vPrincipalMoments;
  // Reads the flags, mass and moments, so it comes after all three are stored.
  ComputeInertia();
  m_fLinearDamping = in->m_fLinearDamping;
  m_vLinearVelocity = in->m_vLinearVelocity;
  m_fMaxLinearVelocity = in->m_fMaxLinearVelocity;
  m_fMaxLinearAcceleration = in->m_fMaxLinearAcceleration;
  m_fAngularDamping = in->m_fAngularDamping;
  m_vAngularVelocity = in->m_vAngularVelocity;
  m_fMaxAngularVelocity = in->m_fMaxAngularVelocity;
  m_fMaxAngularAcceleration = in->m_fMaxAngularAcceleration;
  m_vLateralDampingAxis = in->m_vLateralDampingAxis;
  CopyMatrix(m_pNodeOffset, &in->m_NodeOffset);
  m_pInverseNodeOffset->Invert(m_pNodeOffset);
  // Comes last because it moves the node through the inverse offset computed just above, and it
  // also renews the world inertia for the new rotation.
  SetWorldMatrix(&in->m_WorldMatrix);
}

namespace {

// velocity += delta; with limits on, a speed above the maximum is scaled to it,
// delta becomes the change applied and the status bit is set (a speed within
// it clears the bit).
void AddLimited(CKPxBody* body, CKVector3* velocity, CKVector3* delta, bool limits, float maximum,
                std::uint32_t statusBit) {
  // With velocity (8, 0, 0), delta (4, 0, 0) and a maximum of 10, the sum 12 is cut to 10 and
  // delta comes back as (2, 0, 0). Without limits the status bit keeps its old value.
  CKVector3 next = px::Add(*velocity, *delta);
  if (limits) {
    const bool clamped = px::ClampLength(&next, maximum);
    body->SetFlags(statusBit, clamped);
    if (clamped) *delta = px::Sub(next, *velocity);
  }
  *velocity = next;
}

}  // namespace

void CKPxBody::AddLinearVelocity(CKVector3* delta) {
  AddLimited(this, &m_vLinearVelocity, delta, (m_u32Flags & kPxBodyLinearLimits) != 0, m_fMaxLinearVelocity,
             kPxBodyLinearVelocityClamped);
}

void CKPxBody::AddAngularVelocity(CKVector3* delta) {
  AddLimited(this, &m_vAngularVelocity, delta, (m_u32Flags & kPxBodyAngularLimits) != 0, m_fMaxAngularVelocity,
             kPxBodyAngularVelocityClamped);
}

void CKPxBody::UpdateShapes() {
  if (m_pShapes)
    m_pShapes->ForEach([](CKPxBase* member) {
      if (member->IsKindOf(CKPxShape::kTypeId)) static_cast<CKPxShape*>(member)->UpdateWorldMatrix();
    });
}

void CKPxBody::SetWorldMatrix(const CKMatrix* matrix) {
  if (!matrix || !m_pWorldMatrix) return;
  CopyMatrix(m_pWorldMatrix, matrix);
  UpdateWorldInertia();
  UpdateShapes();
  if (m_pNode) SyncNode();
}

void CKPxBody::Translate(const CKVector3* v) {
  if (!v || !m_pWorldMatrix) return;
  m_pWorldMatrix->pos = px::Add(GetPosition(), *v);
  // The rotation is unchanged, so the orthonormal bit stays and the world inertia needs no update;
  // only the identity bit can have become false.
  m_pWorldMatrix->type &= ~kGfxMatrixIdentity;
  UpdateShapes();
  if (m_pNode) SyncNode();
}

void CKPxBody::SyncNode() {
  if (!m_pNode || !m_pWorldMatrix || !m_pInverseNodeOffset) return;
  CKMatrix matrix;
  // Undoes the node's offset before applying the body's matrix. With an offset of (0, 1, 0), no
  // rotation and the body at (5, 3, 0), the node lands at (5, 2, 0).
  matrix.Multiply(m_pInverseNodeOffset, m_pWorldMatrix);
  m_pNode->SetMatrix(&matrix);
}

void CKPxBody::SetAwake() {
  m_u32Flags = (m_u32Flags & ~static_cast<std::uint32_t>(kPxBodyAsleep | kPxBodyResting)) | kPxBodyAwake;
}

void CKPxBody::ClearReports() {
  if ((m_u32Flags & kPxBodyConstraintReport) && m_pConstraintReport) m_pConstraintReport->Clear();
  if ((m_u32Flags & kPxBodyParameterReport) && m_pParameterReport) m_pParameterReport->ClearSampling();
}

void CKPxBody::PutToSleep() {
  m_u32Flags = (m_u32Flags & ~static_cast<std::uint32_t>(kPxBodyAwake | kPxBodyResting)) | kPxBodyAsleep;
  // Dropping the rows only resets the used count; the buffer stays for TakeRow to reuse.
  m_u16RowsUsed = 0;
  ClearReports();
  m_fSleepTimer = 0.0f;
}

void CKPxBody::ComputeInertia() {
  if (!m_pInertia || !m_pInverseInertia) return;
  ClearRotation(m_pInertia);
  // Given moments are taken as they stand; the mass is not applied to them, unlike the shape sum
  // below.
  if (m_u32Flags & kPxBodyPrincipalInertia) {
    m_pInertia->right = CKVector3{m_vPrincipalMoments.x, 0.0f, 0.0f};
    m_pInertia->up = CKVector3{0.0f, m_vPrincipalMoments.y, 0.0f};
    m_pInertia->at = CKVector3{0.0f, 0.0f, m_vPrincipalMoments.z};
  } else {
    if (m_pShapes)
      m_pShapes->ForEach([&](CKPxBase* member) {
        if (!member->IsKindOf(CKPxShape::kTypeId)) return;
        CKPxShape* shape = static_cast<CKPxShape*>(member);
        if (!shape->m_pLocalMatrix) return;
        CKMatrix j;
        MatrixSetIdentity(&j);
        shape->GetInertia(&j);
        // transpose(R) x J x R, no parallel-axis term for the shape's offset.
        CKMatrix r = *shape->m_pLocalMatrix;
        r.pos = CKVector3{0.0f, 0.0f, 0.0f};
        CKMatrix rt, rtj, turned;
        TransposeRotation(&rt, r);
        rtj.Multiply(&rt, &j);
        turned.Multiply(&rtj, &r);
        m_pInertia->right = px::Add(*CKVector3::From(&m_pInertia->right), *CKVector3::From(&turned.right));
        m_pInertia->up = px::Add(*CKVector3::From(&m_pInertia->up), *CKVector3::From(&turned.up));
        m_pInertia->at = px::Add(*CKVector3::From(&m_pInertia->at), *CKVector3::From(&turned.at));
      });
    // The shapes' tensors count per unit of mass: two shapes giving 0.4 each about x and a mass of
    // 10 end at 0.8 x 10 = 8.
    ScaleRotation(m_pInertia, m_fMass);
  }
  m_pInertia->type &= ~(kGfxMatrixIdentity | kGfxMatrixOrthonormal);
  m_pInverseInertia->Invert(m_pInertia);
  UpdateWorldInertia();
}

// Turns the body-space inverse inertia into world axes as transpose(R) x inverse x R, so it has to
// be redone whenever the rotation changes. With an inverse of diag(1, 2, 3) and a quarter turn
// about z, the result is diag(2, 1, 3).
void CKPxBody::UpdateWorldInertia() {
  if (!m_pWorldMatrix || !m_pInverseInertia || !m_pWorldInverseInertia) return;
  CKMatrix t, tInverse, rotation = *m_pWorldMatrix;
  rotation.pos = CKVector3{0.0f, 0.0f, 0.0f};
  TransposeRotation(&t, *m_pWorldMatrix);
  tInverse.Multiply(&t, m_pInverseInertia);
  m_pWorldInverseInertia->Multiply(&tInverse, &rotation);
}

// Takes w into body axes as b, forms the dot product of b with the inertia applied to b, then
// divides by the squared length so that w need not be a unit vector. For inertia diag(2, 3, 4), no
// rotation and w = (0, 2, 0), 12 / 4 gives 3. A zero axis answers 0.
float CKPxBody::GetInertiaAboutAxis(const CKVector3& w) const {
  const float lengthSquared = px::Dot(w, w);
  if (!(lengthSquared > 0.0f) || !m_pWorldMatrix || !m_pInertia) return 0.0f;
  const CKVector3 b = px::InverseRotate(*m_pWorldMatrix, w);
  return px::Dot(b, px::Rotate(*m_pInertia, b)) / lengthSquared;
}

// r is the offset from the body's position. With r = (1, 0, 0), a force of (0, 2, 0) adds a torque
// of (0, 0, 2) to what has gathered so far.
void CKPxBody::AddForceAtPoint(const CKVector3& force, const CKVector3& r) {
  m_vForce = px::Add(m_vForce, force);
  m_vTorque = px::Add(m_vTorque, px::Cross(r, force));
}

// Hands out the row at the used count, cleared, without advancing that count, so a row the caller
// does not commit is handed out again. Growing may move the buffer: do not keep pointers to
// earlier rows across calls.
CKPxConstraintRow* CKPxBody::TakeRow() {
  if (m_u16RowsUsed < m_Rows.m_u32Count) {
    CKPxConstraintRow* row = &m_Rows.m_pData[m_u16RowsUsed];
    *row = CKPxConstraintRow{};
    return row;
  }
  // Stops here because committing one more row would wrap the 16-bit count to 0.
  if (m_u16RowsUsed == 0xFFFF) return nullptr;
  CKPxConstraintRow* row = m_Rows.Grow();
  if (row) *row = CKPxConstraintRow{};
  return row;
}

// A body with no owner, or whose container names no island root, is its own root, so the result is
// never null.
CKPxBody* CKPxBody::FindRoot() {
  CKPxContainer* owner = m_pOwner;
  return owner && owner->m_pIslandRoot ? owner->m_pIslandRoot : this;
}

std::int32_t CKPxKinematic::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The mode byte follows the whole body record; this read's own result tells whether it was
  // there.
  if (!LoadLinks(stream) || !LoadBody(stream) || !stream->ReadValue(&m_u8Mode))
    return px_load::Fail(stream, "kinematic body record");
  return 1;
}

void CKPxKinematic::CreateDesc() {
  delete m_pDesc;
  m_pDesc = new CKPxKinematicDesc();
}

void CKPxKinematic::GetDesc(CKPxBodyDesc* out) const {
  CKPxBody::GetDesc(out);
  // The cast is unchecked: out must point to a CKPxKinematicDesc, the type CreateDesc makes.
  static_cast<CKPxKinematicDesc*>(out)->m_u8Mode = m_u8Mode;
}

void CKPxKinematic::SetDesc(const CKPxBodyDesc* in) {
  if (!in) return;
  // The same unchecked cast applies here, so in must be a kinematic descriptor too.
  m_u8Mode = static_cast<const CKPxKinematicDesc*>(in)->m_u8Mode;
  CKPxBody::SetDesc(in);
}
