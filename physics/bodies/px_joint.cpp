/*
 * Turns joints between two bodies into constraint rows, or into forces and torques for springs and
 * the wheel's suspension. BuildRows first asks for the island, which wakes the bodies or lets them
 * sleep and, for joints that write rows, merges their islands and gives the root whose buffer
 * takes the rows. Anchors and axes stored in body space are then carried to world space as Side
 * values, and the row helpers measure the gap between the two sides. Slide motion that a joint
 * permits is passed along as a free offset and velocity, so later rows leave it out. Loading and
 * the description calls run the base joint's part before the derived one.
 */
#include "physics/bodies/px_joint.h"

#include <cmath>

#include "core/io/stream.h"
#include "physics/bodies/detail/px_joint_geometry.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/srv_physics.h"
#include "platform/os/log.h"

using px_joint::AtWorldPoint;
using px_joint::Side;
using px_joint::WorldAxis;

namespace {

// Flags 4, five references, axes byte, two floats, the plane count.
constexpr std::uint64_t kJointHeadBytes = 4 + 5 * 4 + 1 + 2 * 4 + 2;

}  // namespace

namespace px_joint {

// Takes an anchor in body axes. The velocity is that of the material point, spin cross arm plus
// the body's own: a spin of (0, 0, 2) and an arm of (3, 0, 0) add (0, 6, 0). Without a body the
// anchor is already a world point and serves as both p and r.
Side PointOf(CKPxBody* body, const CKVector3& anchor) {
  Side side;
  if (!body || !body->m_pWorldMatrix) {
    side.r = side.p = anchor;
    return side;
  }
  side.r = px::Rotate(*body->m_pWorldMatrix, anchor);
  side.p = px::Add(body->GetPosition(), side.r);
  side.v = px::Add(px::Cross(body->m_vAngularVelocity, side.r), body->m_vLinearVelocity);
  return side;
}

// Counterpart of PointOf for a point already in world space: the arm is found by subtraction, with
// no rotation. Use it when both sides must refer to the same place, as the plane limit does.
Side AtWorldPoint(CKPxBody* body, const CKVector3& point) {
  Side side;
  side.p = point;
  if (!body || !body->m_pWorldMatrix) {
    side.r = point;
    return side;
  }
  side.r = px::Sub(point, body->GetPosition());
  side.v = px::Add(px::Cross(body->m_vAngularVelocity, side.r), body->m_vLinearVelocity);
  return side;
}

// Rotates only, without the position, so the length of the axis is kept; with no body the axis is
// taken as a world direction.
CKVector3 WorldAxis(const CKPxBody* body, const CKVector3& axis) {
  return body && body->m_pWorldMatrix ? px::Rotate(*body->m_pWorldMatrix, axis) : axis;
}

// Fills the slot without counting it; the caller decides on CommitRow, and until then the next
// TakeRow gives the same slot. The row names the dynamic bodies, which can differ from the
// attached ones, while the arms come from the sides passed in. Returns null when no slot is
// available.
CKPxConstraintRow* WriteRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& a,
                            const Side& b, const CKVector3& direction, float velocity, float error) {
  CKPxConstraintRow* row = root->TakeRow();
  if (!row) return nullptr;
  row->m_u32Kind = kind;
  row->m_pBodyA = joint.m_pDynamicA;
  row->m_vRA = a.r;
  row->m_pBodyB = joint.m_pDynamicB;
  row->m_vRB = b.r;
  row->m_vDirection = direction;
  row->m_fVelocity = velocity;
  row->m_fError = error;
  return row;
}

// Pulls two points together in all directions. The gap runs from A to B, so a positive velocity
// means they are parting. When they practically coincide the gap has no usable direction and the
// row stays uncommitted.
void PointRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& a, const Side& b) {
  CKVector3 direction = px::Sub(b.p, a.p);
  const float error = px::Normalize(&direction);
  const float velocity = px::Dot(px::Sub(b.v, a.v), direction);
  if (WriteRow(root, joint, kind, a, b, direction, velocity, error) && error > px_joint::kTiny) root->CommitRow();
}

// Splits the gap into the part along the slide axis, handed back in free, and the part across it,
// which becomes the row. With a gap of (3, 4, 0) and s = (1, 0, 0), free is (3, 0, 0) and the
// error is 4 along Y. s must be a unit vector. The returned velocity is the relative one less what
// this row corrects.
CKVector3 SlideRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& a, const Side& b,
                   const CKVector3& s, CKVector3* free) {
  const CKVector3 d = px::Sub(b.p, a.p);
  *free = px::Mul(s, px::Dot(d, s));
  CKVector3 direction = px::Sub(d, *free);
  const float error = px::Normalize(&direction);
  const CKVector3 u = px::Sub(b.v, a.v);
  const float velocity = px::Dot(u, direction);
  if (WriteRow(root, joint, kind, a, b, direction, velocity, error) && error > px_joint::kTiny) root->CommitRow();
  return px::Sub(u, px::Mul(direction, velocity));
}

// Compares the tips after taking out the free offset, so sliding alone makes no rotation error.
// The caller supplies the velocity vector because it has to remove the permitted motion first.
void TipRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const Side& tipA, const Side& tipB,
            const CKVector3& free, const CKVector3& velocityVector) {
  CKVector3 direction = px::Sub(px::Sub(tipB.p, tipA.p), free);
  const float error = px::Normalize(&direction);
  CKPxConstraintRow* row = WriteRow(root, joint, kind, tipA, tipB, direction, 0.0f, error);
  // The negated test also rejects a NaN error, and the velocity is filled in only for a row that
  // will count.
  if (!row || !(error > px_joint::kTiny)) return;
  row->m_fVelocity = px::Dot(velocityVector, direction);
  root->CommitRow();
}

// The axes must be in each body's own space: the tip is formed there and PointOf then carries it
// to the world with the body. Anchor (1, 0, 0), axis (0, 1, 0) and lever 2 give the tip (1, 2, 0).
void SlideTipRow(CKPxBody* root, const CKPxJoint& joint, std::uint32_t kind, const CKVector3& anchorA,
                 const CKVector3& anchorB, const CKVector3& axisA, const CKVector3& axisB, float lever,
                 const CKVector3& free, const CKVector3& freeVelocity) {
  const Side tipA = PointOf(joint.m_pBodyA, px::Add(anchorA, px::Mul(axisA, lever)));
  const Side tipB = PointOf(joint.m_pBodyB, px::Add(anchorB, px::Mul(axisB, lever)));
  TipRow(root, joint, kind, tipA, tipB, free, px::Sub(px::Sub(tipB.v, tipA.v), freeVelocity));
}

}  // namespace px_joint

// ---- CKPxJoint --------------------------------------------------------------------------------

CKPxJoint::CKPxJoint() { m_Planes.Resize(1); }

CKPxJoint::~CKPxJoint() { m_Planes.Release(); }

void CKPxJoint::ReleaseData() {
  m_Planes.Release();
}

bool CKPxJoint::LoadJoint(CKStream* stream) {
  // The fixed part is 35 bytes (4 + 20 + 1 + 8 + 2) and is checked once, which is why the reads
  // after it are not tested one by one.
  if (!px_load::CountFits(stream, 1, kJointHeadBytes, "physics joint")) return false;
  stream->ReadValue(&m_u32Flags);
  stream->ReadObjectRef(&m_pBodyA);
  stream->ReadObjectRef(&m_pDynamicA);
  stream->ReadObjectRef(&m_pBodyB);
  stream->ReadObjectRef(&m_pDynamicB);
  stream->ReadObjectRef(&m_pFilter);
  stream->ReadValue(&m_u8AxesFromA);
  stream->ReadValue(&m_afUnread[1]);
  stream->ReadValue(&m_afUnread[0]);
  std::uint16_t planes = 0;
  stream->ReadValue(&planes);
  // A plane takes 16 bytes, and one more unit is asked for the anchor that follows; three planes
  // need 64 bytes. The closing reads are tested on their own in the return.
  if (!px_load::CountFits(stream, planes + 1u, 16, "physics joint planes")) return false;
  // ResizeArray16 works on an untyped pointer, so the block goes through a local and is stored
  // back because it may have moved.
  void* data = m_Planes.m_pData;
  if (!ResizeArray16(&data, &m_Planes.m_u32Capacity, planes)) return false;
  m_Planes.m_pData = static_cast<CKPxPlane*>(data);
  // The count restarts at zero and grows with the planes read, so a repeated load replaces the
  // planes instead of adding to them.
  m_Planes.m_u32Count = 0;
  for (std::uint16_t i = 0; i < planes; ++i) {
    CKPxPlane& plane = m_Planes.m_pData[m_Planes.m_u32Count++];
    px_load::ReadVector(stream, &plane.m_vNormal);
    stream->ReadValue(&plane.m_fOffset);
  }
  return px_load::ReadVector(stream, &m_vPlaneAnchor) && stream->ReadValue(&m_afDescribed[0]) &&
         stream->ReadValue(&m_afDescribed[1]);
}

std::int32_t CKPxJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The links precede the joint part in the record, and && binds tighter than the conditional, so
  // a failure in either one reports the error.
  return LoadLinks(stream) && LoadJoint(stream) ? 1 : px_load::Fail(stream, "physics joint record");
}

// Bodies and planes are not part of the description. Without a filter the description's filter
// section is left as the caller had it.
void CKPxJoint::GetDesc(CKPxJointDesc* out) const {
  out->m_u32Flags = m_u32Flags;
  if (m_pFilter) m_pFilter->GetDesc(&out->m_Filter);
  out->m_u8AxesFromA = m_u8AxesFromA;
  out->m_afDescribed[0] = m_afDescribed[0];
  out->m_afDescribed[1] = m_afDescribed[1];
}

// Overwrites the whole flag word, including the active and broken bits, but does not touch the
// active list or wake a body; SetBroken is the call that does that.
void CKPxJoint::SetDesc(const CKPxJointDesc* in) {
  m_u32Flags = in->m_u32Flags;
  if (m_pFilter) m_pFilter->SetDesc(&in->m_Filter);
  m_u8AxesFromA = in->m_u8AxesFromA;
  m_afDescribed[0] = in->m_afDescribed[0];
  m_afDescribed[1] = in->m_afDescribed[1];
}

// Breaking takes the joint off the service's active list; repairing puts it back and wakes both
// bodies so that they respond to it again.
void CKPxJoint::SetBroken(bool broken) {
  CKSrvPhysics* service = CKSrvPhysics::Get();
  CKPxContainer* active = service ? service->m_pActiveJoints : nullptr;
  if (broken) {
    m_u32Flags |= kPxJointBroken;
    // A joint that keeps its bodies awake stays active even when broken.
    if ((m_u32Flags & kPxJointActive) && !(m_u32Flags & kPxJointKeepsAwake)) {
      m_u32Flags &= ~kPxJointActive;
      // The owner is compared first because the joint may sit in some other container, which must
      // not lose it.
      if (active && m_pOwner == active) active->Remove(this);
    }
    return;
  }
  m_u32Flags &= ~kPxJointBroken;
  // A joint that was still active needs neither listing nor waking, so repair ends here.
  if (m_u32Flags & kPxJointActive) return;
  m_u32Flags |= kPxJointActive;
  // Only a joint without an owner is listed; one that another container holds stays there.
  if (active && !m_pOwner) active->PushFront(this);
  if (m_pBodyA && !(m_pBodyA->m_u32Flags & kPxBodyKeptAwake)) WakeBodyIn(service, m_pBodyA);
  WakeBodyIn(service, m_pBodyB);
}

// Decides whether the joint has work in this step and, if so, returns the body that stands for the
// island. Null means no rows and no forces: the joint is broken, has no bodies, or its bodies are
// not awake. With merge off the islands stay separate and the result only says that the joint is
// live.
CKPxBody* CKPxJoint::RequestIsland(bool merge) {
  if (m_u32Flags & kPxJointBroken) return nullptr;
  CKSrvPhysics* service = CKSrvPhysics::Get();
  CKPxBody* a = m_pBodyA;
  CKPxBody* b = m_pBodyB;
  // A joint to the world has one body and nothing to merge. A sleeping body is woken only when the
  // joint is flagged to keep it awake.
  if (!a || !b) {
    CKPxBody* only = a ? a : b;
    if (!only) return nullptr;
    if (only->m_u32Flags & kPxBodyAwakeOrResting) return only;
    if (!(m_u32Flags & kPxJointKeepsAwake)) return nullptr;
    WakeBodyIn(service, only);
    return only;
  }
  // One awake body is enough to wake its partner, so motion spreads through the joint. Resting
  // does not count as awake here.
  if (a->m_u32Flags & kPxBodyAwake) {
    WakeBodyIn(service, b);
  } else if (b->m_u32Flags & kPxBodyAwake) {
    WakeBodyIn(service, a);
    if (!merge) return a;
  } else {
    // With neither body awake, a resting one is put to sleep and taken out of its container. The
    // mask 0x14 skips bodies that already sleep and those that never do.
    for (CKPxBody* body : {a, b}) {
      if (body->m_u32Flags & kPxBodyAsleepOrNeverSleeps) continue;
      body->PutToSleep();
      if (body->m_pOwner) body->m_pOwner->Remove(body);
    }
    // With its bodies at rest the joint leaves the active list too, unless it is one that keeps
    // them awake.
    if ((m_u32Flags & kPxJointActive) && !(m_u32Flags & kPxJointKeepsAwake)) {
      m_u32Flags &= ~kPxJointActive;
      CKPxContainer* active = service ? service->m_pActiveJoints : nullptr;
      if (active && m_pOwner == active) active->Remove(this);
    }
    return nullptr;
  }
  if (!merge) return a;
  CKPxBody* rootA = a->FindRoot();
  CKPxBody* rootB = b->FindRoot();
  // Bodies already in one island must not be merged again, or the island would be appended to
  // itself.
  if (rootA == rootB) return rootA;
  const std::uint32_t countA = rootA->m_pIsland ? rootA->m_pIsland->m_u16Count : 0;
  const std::uint32_t countB = rootB->m_pIsland ? rootB->m_pIsland->m_u16Count : 0;
  // The smaller island moves into the larger: counts of 2 and 5 let B survive, while 3 and 3 keep
  // A. A first root of kind 1 is not absorbed whatever the counts are.
  const bool absorbA = countA < countB && rootA->m_u8Kind != 1;
  CKPxBody* survivor = absorbA ? rootB : rootA;
  CKPxBody* absorbed = absorbA ? rootA : rootB;
  if (CKPxContainer* island = survivor->m_pIsland) {
    // The members move first, then the absorbed root itself, which is not in its own list. It must
    // leave its present container before it is pushed into the new one.
    island->AppendAll(absorbed->m_pIsland);
    if (absorbed->m_pOwner) absorbed->m_pOwner->Remove(absorbed);
    island->PushFront(absorbed);
  }
  return survivor;
}

// Joints that write rows need both bodies under one root, because the rows go into that root's
// buffer.
CKPxBody* CKPxJoint::GetIsland() { return RequestIsland(true); }

// Keeps a point fixed to one body on the inner side of planes fixed to the other. Only the most
// violated plane gives a row, so a joint adds at most one per call.
void CKPxJoint::AddPlaneRows(CKPxBody* root) {
  if (!root || m_Planes.m_u32Count == 0 || !(m_u32Flags & kPxJointPlaneLimits)) return;
  const bool fromA = m_u8AxesFromA == 1;
  CKPxBody* axesBody = fromA ? m_pBodyA : m_pBodyB;
  CKPxBody* other = fromA ? m_pBodyB : m_pBodyA;
  CKVector3 point = m_vPlaneAnchor;
  // The anchor goes from the other body's space to the world and then into the space that holds
  // the planes. A missing body skips its transform, as its space is then the world.
  if (other && other->m_pWorldMatrix) other->m_pWorldMatrix->TransformPoints(&point, &m_vPlaneAnchor, 1);
  CKVector3 local = point;
  if (axesBody && axesBody->m_pWorldMatrix) axesBody->m_pWorldMatrix->InverseTransformPoints(&local, &point, 1);
  const CKPxPlane* deepest = nullptr;
  float depth = 0.0f;
  for (const CKPxPlane& plane : m_Planes) {
    // Negative means beyond the plane. Normal (0, 1, 0) with offset 2 and a local point at y = -3
    // gives h = -1, so a depth of 1 once the sign is turned.
    const float h = px::Dot(local, plane.m_vNormal) + plane.m_fOffset;
    if (h < 0.0f && (!deepest || h < depth)) {
      deepest = &plane;
      depth = h;
    }
  }
  if (!deepest) return;
  CKVector3 normal = deepest->m_vNormal;
  if (axesBody && axesBody->m_pWorldMatrix) {
    // Row velocity is B minus A. Planes on A need the flipped normal so that a positive value
    // means moving further out, as it already does for planes on B.
    if (fromA) normal = px::Mul(normal, -1.0f);
    normal = px::Rotate(*axesBody->m_pWorldMatrix, normal);
  }
  const Side a = AtWorldPoint(m_pBodyA, point);
  const Side b = AtWorldPoint(m_pBodyB, point);
  const float velocity = px::Dot(normal, px::Sub(b.v, a.v));
  // A point already on its way back has a negative velocity; its row stays uncommitted, so the
  // limit does not hold it.
  if (px_joint::WriteRow(root, *this, 0x400, a, b, normal, velocity, -depth) && velocity >= 0.0f) root->CommitRow();
}

// ---- fixed joint ------------------------------------------------------------------------------

CKPxFixedJoint::~CKPxFixedJoint() {
  px_load::DestroyMatrix(&m_pFrameA);
  px_load::DestroyMatrix(&m_pFrameB);
}

// The base part goes first, then the two frames this joint owns.
void CKPxFixedJoint::ReleaseData() {
  CKPxJoint::ReleaseData();
  px_load::DestroyMatrix(&m_pFrameA);
  px_load::DestroyMatrix(&m_pFrameB);
}

std::int32_t CKPxFixedJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadLinks(stream) || !LoadJoint(stream) || !px_load::LoadMatrix(stream, &m_pFrameA) || !px_load::LoadMatrix(stream, &m_pFrameB) ||
      !stream->ReadValue(&m_fLever))
    return px_load::Fail(stream, "fixed joint record");
  return 1;
}

void CKPxFixedJoint::GetDesc(CKPxJointDesc* out) const {
  CKPxJoint::GetDesc(out);
  // Unchecked cast: out has to be a fixed joint's Desc.
  Desc* desc = static_cast<Desc*>(out);
  if (m_pFrameA) CopyMatrix(&desc->m_FrameA, m_pFrameA);
  if (m_pFrameB) CopyMatrix(&desc->m_FrameB, m_pFrameB);
  desc->m_fLever = m_fLever;
}

void CKPxFixedJoint::SetDesc(const CKPxJointDesc* in) {
  CKPxJoint::SetDesc(in);
  const Desc* desc = static_cast<const Desc*>(in);
  if (m_pFrameA || (m_pFrameA = CKMatrix::Create())) CopyMatrix(m_pFrameA, &desc->m_FrameA);
  if (m_pFrameB || (m_pFrameB = CKMatrix::Create())) CopyMatrix(m_pFrameB, &desc->m_FrameB);
  m_fLever = desc->m_fLever;
}

// Three point rows make the bodies rigid to each other: one joins the anchors, and two join lever
// tips along the first two frame axes. Nothing may slide, so the tips are compared directly with
// no free offset. The plane limits are not used here.
void CKPxFixedJoint::BuildRows() {
  CKPxBody* root = GetIsland();
  if (!root || !m_pFrameA || !m_pFrameB) return;
  const CKVector3& anchorA = px::Position(*m_pFrameA);
  const CKVector3& anchorB = px::Position(*m_pFrameB);
  px_joint::PointRow(root, *this, 4, px_joint::PointOf(m_pBodyA, anchorA), px_joint::PointOf(m_pBodyB, anchorB));
  if (m_u32Flags & kPxJointNoRotationRows) return;
  for (int axis = 0; axis < 2; ++axis) {
    // The tip is built in body space and turned by PointOf. A longer lever makes the same angular
    // error show up as a larger gap.
    const CKVector3 tipA = px::Add(anchorA, px::Mul(px::Axis(*m_pFrameA, axis), m_fLever));
    const CKVector3 tipB = px::Add(anchorB, px::Mul(px::Axis(*m_pFrameB, axis), m_fLever));
    px_joint::PointRow(root, *this, 4, px_joint::PointOf(m_pBodyA, tipA), px_joint::PointOf(m_pBodyB, tipB));
  }
}

// ---- spherical joint --------------------------------------------------------------------------

std::int32_t CKPxSphericalJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadLinks(stream) || !LoadJoint(stream) || !px_load::ReadVector(stream, &m_vAnchorA) ||
      !px_load::ReadVector(stream, &m_vAnchorB) || !stream->ReadValue(&m_fRestLength) || !stream->ReadValue(&m_fSlack))
    return px_load::Fail(stream, "spherical joint record");
  return 1;
}

void CKPxSphericalJoint::GetDesc(CKPxJointDesc* out) const {
  CKPxJoint::GetDesc(out);
  Desc* desc = static_cast<Desc*>(out);
  desc->m_vAnchorA = m_vAnchorA;
  desc->m_vAnchorB = m_vAnchorB;
  desc->m_fRestLength = m_fRestLength;
  desc->m_fSlack = m_fSlack;
}

void CKPxSphericalJoint::SetDesc(const CKPxJointDesc* in) {
  CKPxJoint::SetDesc(in);
  const Desc* desc = static_cast<const Desc*>(in);
  m_vAnchorA = desc->m_vAnchorA;
  m_vAnchorB = desc->m_vAnchorB;
  m_fRestLength = desc->m_fRestLength;
  m_fSlack = desc->m_fSlack;
}

// Holds the two anchors at m_fRestLength from each other along the line between them, which leaves
// both bodies free to rotate.
void CKPxSphericalJoint::BuildRows() {
  CKPxBody* root = GetIsland();
  if (!root) return;
  AddPlaneRows(root);
  const Side a = px_joint::PointOf(m_pBodyA, m_vAnchorA);
  const Side b = px_joint::PointOf(m_pBodyB, m_vAnchorB);
  CKVector3 direction = px::Sub(b.p, a.p);
  const float d = px::Normalize(&direction);
  // Coinciding anchors give no direction to push along, so no row is written; the negated form
  // drops NaN as well.
  if (!(d >= px_joint::kTiny)) return;
  // The error is signed: a distance of 5 with a rest length of 3 gives 2 before the slack, and a
  // distance below the rest length gives a negative value. The row is committed even when the
  // error is small, unlike in PointRow.
  const float error = px::ReduceBySlack(d - m_fRestLength, m_fSlack);
  const float velocity = px::Dot(px::Sub(b.v, a.v), direction);
  if (px_joint::WriteRow(root, *this, 0x80, a, b, direction, velocity, error)) root->CommitRow();
}

// ---- spring joint -----------------------------------------------------------------------------

std::int32_t CKPxSpringJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Kind is read first because it decides how BuildRows uses the two vectors: as anchor points for
  // 0, as axes for other values.
  if (!LoadLinks(stream) || !LoadJoint(stream) || !stream->ReadValue(&m_u32Kind) || !px_load::ReadVector(stream, &m_vA) ||
      !px_load::ReadVector(stream, &m_vB) || !stream->ReadValue(&m_fRest) || !stream->ReadValue(&m_fSlack) ||
      !stream->ReadValue(&m_fStiffness) || !stream->ReadValue(&m_fDampingClosing) ||
      !stream->ReadValue(&m_fDampingOpening))
    return px_load::Fail(stream, "spring joint record");
  return 1;
}

void CKPxSpringJoint::GetDesc(CKPxJointDesc* out) const {
  CKPxJoint::GetDesc(out);
  Desc* desc = static_cast<Desc*>(out);
  desc->m_u32Kind = m_u32Kind;
  desc->m_vA = m_vA;
  desc->m_vB = m_vB;
  desc->m_fRest = m_fRest;
  desc->m_fSlack = m_fSlack;
  desc->m_fStiffness = m_fStiffness;
  desc->m_fDampingClosing = m_fDampingClosing;
  desc->m_fDampingOpening = m_fDampingOpening;
}

void CKPxSpringJoint::SetDesc(const CKPxJointDesc* in) {
  CKPxJoint::SetDesc(in);
  const Desc* desc = static_cast<const Desc*>(in);
  m_u32Kind = desc->m_u32Kind;
  m_vA = desc->m_vA;
  m_vB = desc->m_vB;
  m_fRest = desc->m_fRest;
  m_fSlack = desc->m_fSlack;
  m_fStiffness = desc->m_fStiffness;
  m_fDampingClosing = desc->m_fDampingClosing;
  m_fDampingOpening = desc->m_fDampingOpening;
}

// A spring writes no rows, only forces, so its bodies need not share a root and the islands are
// left unmerged.
CKPxBody* CKPxSpringJoint::GetIsland() { return RequestIsland(false); }

// Adds to the bodies' force and torque sums, which the next integration consumes, so it has to run
// before that step.
void CKPxSpringJoint::BuildRows() {
  if (!GetIsland()) return;
  if (m_u32Kind == 0) {
    const Side a = px_joint::PointOf(m_pBodyA, m_vA);
    const Side b = px_joint::PointOf(m_pBodyB, m_vB);
    CKVector3 direction = px::Sub(b.p, a.p);
    const float d = px::Normalize(&direction);
    if (!(d >= px_joint::kTiny)) return;
    // Positive when stretched beyond the rest length, negative when pressed below it.
    const float e = px::ReduceBySlack(d - m_fRest, m_fSlack);
    const float u = px::Dot(px::Sub(b.v, a.v), direction);
    // A falling distance (u not above 0) picks the closing damping and a growing one the opening
    // damping. With e = 0.5, stiffness 100, u = -1 and closing damping 4 the force is 50 - 4 = 46.
    const float c = u <= 0.0f ? m_fDampingClosing : m_fDampingOpening;
    const CKVector3 force = px::Mul(direction, e * m_fStiffness + u * c);
    // Along the direction from A to B, so a positive force draws A towards B, and B gets the
    // opposite. Only dynamic bodies receive it, though the motion was measured on the attached
    // ones.
    if (m_pDynamicA) m_pDynamicA->AddForceAtPoint(force, a.r);
    if (m_pDynamicB) m_pDynamicB->AddForceAtPoint(px::Mul(force, -1.0f), b.r);
    return;
  }
  const CKVector3 axisA = WorldAxis(m_pBodyA, m_vA);
  const CKVector3 axisB = WorldAxis(m_pBodyB, m_vB);
  // Rounding can put the dot product of two unit axes just outside -1 to 1, where acos returns
  // NaN.
  const float cosine = std::fmax(-1.0f, std::fmin(1.0f, px::Dot(axisA, axisB)));
  // The angle is in radians, so perpendicular axes with a rest of 0 give about 1.571 before the
  // slack. Inside the tolerance the joint applies no torque, not even damping.
  const float e = px::ReduceBySlack(std::acos(cosine) - m_fRest, m_fSlack);
  if (std::fabs(e) < px_joint::kTiny) return;
  // The axis about which the angle from A to B opens, so the relative spin along it has the same
  // sign as the change in the angle.
  CKVector3 n = px::Cross(axisA, axisB);
  px::Normalize(&n);
  const CKVector3 wA = m_pBodyA ? m_pBodyA->m_vAngularVelocity : CKVector3{0.0f, 0.0f, 0.0f};
  const CKVector3 wB = m_pBodyB ? m_pBodyB->m_vAngularVelocity : CKVector3{0.0f, 0.0f, 0.0f};
  const float u = px::Dot(px::Sub(wB, wA), n);
  const float c = u <= 0.0f ? m_fDampingClosing : m_fDampingOpening;
  const CKVector3 torque = px::Mul(n, e * m_fStiffness + u * c);
  // A positive torque turns A towards B's axis and B back towards A's, which closes the angle.
  if (m_pDynamicA) m_pDynamicA->m_vTorque = px::Add(m_pDynamicA->m_vTorque, torque);
  if (m_pDynamicB) m_pDynamicB->m_vTorque = px::Sub(m_pDynamicB->m_vTorque, torque);
}

// ---- prismatic and wheel joints ---------------------------------------------------------------

namespace {

// The prismatic and wheel joints' descriptions: six vectors and the lever length.
void SixVectorsOut(const CKVector3 (&vectors)[6], float lever, CKPxJointDesc* out) {
  // Both joint types go through this cast, so a wheel's description must share the prismatic
  // layout as well.
  CKPxPrismaticJoint::Desc* desc = static_cast<CKPxPrismaticJoint::Desc*>(out);
  for (int i = 0; i < 6; ++i) desc->m_av[i] = vectors[i];
  desc->m_fLever = lever;
}

void SixVectorsIn(const CKPxJointDesc* in, CKVector3 (&vectors)[6], float* lever) {
  const CKPxPrismaticJoint::Desc* desc = static_cast<const CKPxPrismaticJoint::Desc*>(in);
  for (int i = 0; i < 6; ++i) vectors[i] = desc->m_av[i];
  *lever = desc->m_fLever;
}

bool LoadSixVectors(CKStream* stream, CKVector3 (&vectors)[6], float* lever) {
  // The six vectors are stored in index order with the lever after them, and reading stops at the
  // first failure.
  for (CKVector3& v : vectors)
    if (!px_load::ReadVector(stream, &v)) return false;
  return stream->ReadValue(lever);
}

}  // namespace

std::int32_t CKPxPrismaticJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadLinks(stream) || !LoadJoint(stream) || !LoadSixVectors(stream, m_av, &m_fLever))
    return px_load::Fail(stream, "prismatic joint record");
  return 1;
}

void CKPxPrismaticJoint::GetDesc(CKPxJointDesc* out) const {
  CKPxJoint::GetDesc(out);
  SixVectorsOut(m_av, m_fLever, out);
}

void CKPxPrismaticJoint::SetDesc(const CKPxJointDesc* in) {
  CKPxJoint::SetDesc(in);
  SixVectorsIn(in, m_av, &m_fLever);
}

// Leaves one motion, the slide along s. The first row holds the anchors against sideways offset;
// the two tip rows hold two axis pairs in line and thereby the whole orientation.
void CKPxPrismaticJoint::BuildRows() {
  CKPxBody* root = GetIsland();
  if (!root) return;
  const bool fromA = m_u8AxesFromA == 1;
  // The slide axis exists once per body, in entry 2 for A and entry 3 for B; m_u8AxesFromA chooses
  // which one defines the direction.
  const CKVector3 s = WorldAxis(fromA ? m_pBodyA : m_pBodyB, fromA ? m_av[2] : m_av[3]);
  const Side a = px_joint::PointOf(m_pBodyA, m_av[0]);
  const Side b = px_joint::PointOf(m_pBodyB, m_av[1]);
  CKVector3 free;
  const CKVector3 freeVelocity = px_joint::SlideRow(root, *this, 0x20, a, b, s, &free);
  // Entries 4 and 5 are the second axis pair. Both tip calls reuse the free offset and velocity
  // from SlideRow, without which an extended slide would look like a tilt.
  px_joint::SlideTipRow(root, *this, 0x20, m_av[0], m_av[1], m_av[4], m_av[5], m_fLever, free, freeVelocity);
  px_joint::SlideTipRow(root, *this, 0x20, m_av[0], m_av[1], m_av[2], m_av[3], m_fLever, free, freeVelocity);
}

std::int32_t CKPxWheelJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadLinks(stream) || !LoadJoint(stream) || !LoadSixVectors(stream, m_av, &m_fLever))
    return px_load::Fail(stream, "wheel joint record");
  return 1;
}

void CKPxWheelJoint::GetDesc(CKPxJointDesc* out) const {
  CKPxJoint::GetDesc(out);
  SixVectorsOut(m_av, m_fLever, out);
}

void CKPxWheelJoint::SetDesc(const CKPxJointDesc* in) {
  // The suspension's rest length, slack, stiffness and damping are not among the values copied
  // here and keep what they had.
  CKPxJoint::SetDesc(in);
  SixVectorsIn(in, m_av, &m_fLever);
}

// Works like the prismatic joint, but a spring and damper act along s, and a single tip row holds
// only the pair in entries 4 and 5, so the wheel can still turn about that axis.
void CKPxWheelJoint::BuildRows() {
  CKPxBody* root = GetIsland();
  if (!root) return;
  const bool fromA = m_u8AxesFromA == 1;
  const CKVector3 s = WorldAxis(fromA ? m_pBodyA : m_pBodyB, fromA ? m_av[2] : m_av[3]);
  const Side a = px_joint::PointOf(m_pBodyA, m_av[0]);
  const Side b = px_joint::PointOf(m_pBodyB, m_av[1]);
  CKVector3 free;
  const CKVector3 freeVelocity = px_joint::SlideRow(root, *this, 0x200, a, b, s, &free);
  // The suspension force along s.
  const float x = px::Dot(px::Sub(b.p, a.p), s);
  const float u = px::Dot(px::Sub(b.v, a.v), s);
  const float e = px::ReduceBySlack(x - m_fSuspensionRest, m_fSuspensionSlack);
  // The distance along s is shrinking when u is not above 0, which selects the compressing value.
  const float c = u <= 0.0f ? m_fDampingCompressing : m_fDampingExtending;
  const CKVector3 force = px::Mul(s, e * m_fSuspensionStiffness + u * c);
  if (m_pDynamicA) m_pDynamicA->AddForceAtPoint(force, a.r);
  if (m_pDynamicB) m_pDynamicB->AddForceAtPoint(px::Mul(force, -1.0f), b.r);
  px_joint::SlideTipRow(root, *this, 0x200, m_av[0], m_av[1], m_av[4], m_av[5], m_fLever, free, freeVelocity);
}

// ---- contact joint ----------------------------------------------------------------------------

std::int32_t CKPxContactJoint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  if (!LoadLinks(stream)) return px_load::Fail(stream, "contact joint record");
  // The record holds only the links. The contact values are reset, so a loaded joint starts
  // without bodies and with a unit direction along Y.
  m_u32Flags = 0;
  m_pBodyA = m_pBodyB = nullptr;
  m_fDepth = m_fValue = 0.0f;
  m_vPoint = CKVector3{0.0f, 0.0f, 0.0f};
  m_vDirection = CKVector3{0.0f, 1.0f, 0.0f};
  return 1;
}

// Decides which bodies the contact may move. A body of kind 3 is left out when it meets one of
// another kind, but two of kind 3 both count as dynamic, and so does one that has no partner.
void CKPxContactJoint::SetBodies(CKPxBody* a, CKPxBody* b) {
  m_pBodyA = a;
  m_pBodyB = b;
  // Cleared first because the branches below set only the sides that apply; a body from an earlier
  // contact would otherwise remain.
  m_pDynamicA = m_pDynamicB = nullptr;
  if (a && a->m_u8Kind == 3) {
    if (b) {
      m_pDynamicB = b;
      if (b->m_u8Kind == 3) m_pDynamicA = a;
    } else {
      m_pDynamicA = a;
    }
  } else if (a) {
    m_pDynamicA = a;
    if (b && b->m_u8Kind != 3) m_pDynamicB = b;
  } else {
    m_pDynamicB = b;
  }
}
