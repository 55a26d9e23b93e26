// The configurable joint: translation and rotation locks chosen per axis.

#include "core/io/stream.h"
#include "physics/bodies/detail/px_joint_geometry.h"
#include "physics/bodies/px_body.h"
#include "physics/bodies/px_joint.h"

using px_joint::AtWorldPoint;
using px_joint::PointOf;
using px_joint::Side;
using px_joint::WorldAxis;

namespace {


// The lever axis of a single rotation lock (0 X, 1 Y, 2 Z).
int LeverAxis(std::uint32_t rotation, std::uint16_t motion) {
  // These three bits lock nothing themselves; they only choose between the two candidate axes. The
  // result is never the locked axis, since a lever along the axis of rotation would not move.
  // Motion 0x108 has rotation 8 with 0x100 set and 0x80 clear, so it picks Y; plain 0x08 picks Z.
  const bool b40 = motion & 0x40, b80 = motion & 0x80, b100 = motion & 0x100;
  switch (rotation) {
    case 8: return b100 && !b80 ? 1 : 2;
    case 16: return b100 && !b40 ? 0 : 2;
    case 32: return b40 && !b80 ? 1 : 0;
    // With two rotations locked the lever lies along the one axis that may still turn: holding its
    // direction blocks the other two.
    case 24: return 2;
    case 40: return 1;
    case 48: return 0;
    default: return 0;
  }
}

}  // namespace

// The joint owns both frames, whether Load read them or SetDesc created them.
CKPxD6Joint::~CKPxD6Joint() {
  px_load::DestroyMatrix(&m_pFrameA);
  px_load::DestroyMatrix(&m_pFrameB);
}

void CKPxD6Joint::ReleaseData() {
  CKPxJoint::ReleaseData();
  px_load::DestroyMatrix(&m_pFrameA);
  px_load::DestroyMatrix(&m_pFrameB);
}

std::int32_t CKPxD6Joint::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The order of the calls is the order of the record, and the chain stops at the first failed
  // read.
  if (!LoadLinks(stream) || !LoadJoint(stream) || !px_load::LoadMatrix(stream, &m_pFrameA) || !px_load::LoadMatrix(stream, &m_pFrameB) ||
      !stream->ReadValue(&m_u16Motion) || !stream->ReadValue(&m_fLever))
    return px_load::Fail(stream, "configurable joint record");
  return 1;
}

void CKPxD6Joint::GetDesc(CKPxJointDesc* out) const {
  CKPxJoint::GetDesc(out);
  // The cast is unchecked, so callers must pass this joint's own Desc. A frame that is absent
  // leaves the description's matrix as it was.
  Desc* desc = static_cast<Desc*>(out);
  if (m_pFrameA) CopyMatrix(&desc->m_FrameA, m_pFrameA);
  if (m_pFrameB) CopyMatrix(&desc->m_FrameB, m_pFrameB);
  desc->m_u16Motion = m_u16Motion;
  desc->m_fLever = m_fLever;
}

void CKPxD6Joint::SetDesc(const CKPxJointDesc* in) {
  CKPxJoint::SetDesc(in);
  const Desc* desc = static_cast<const Desc*>(in);
  // Frames are created on first use. If creation fails the pointer stays null, and BuildRows then
  // writes nothing.
  if (m_pFrameA || (m_pFrameA = CKMatrix::Create())) CopyMatrix(m_pFrameA, &desc->m_FrameA);
  if (m_pFrameB || (m_pFrameB = CKMatrix::Create())) CopyMatrix(m_pFrameB, &desc->m_FrameB);
  m_u16Motion = desc->m_u16Motion;
  m_fLever = desc->m_fLever;
}

void CKPxD6Joint::SetBroken(bool broken) {
  CKPxJoint::SetBroken(broken);
  // The base call has already updated the broken flag, so only a joint that is now whole goes on
  // to move a body.
  if ((m_u32Flags & kPxJointBroken) || !m_pFrameA || !m_pFrameB) return;
  // Snap the other body onto the joint frame.
  const bool fromA = m_u8AxesFromA == 1;
  CKPxBody* reference = fromA ? m_pBodyA : m_pBodyB;
  CKPxBody* other = fromA ? m_pBodyB : m_pBodyA;
  const CKMatrix* frame = fromA ? m_pFrameA : m_pFrameB;
  CKMatrix pose;
  // Without a reference body its frame is already in world space and serves as the pose unchanged.
  if (reference && reference->m_pWorldMatrix)
    pose.Multiply(frame, reference->m_pWorldMatrix);
  else
    CopyMatrix(&pose, frame);
  if (other) other->SetWorldMatrix(&pose);
}

// Writes one row for the locked translation and up to two for the locked rotations, after the
// plane limits. The island comes first because the rows go into the buffer of the root it returns.
// The axes are those of the reference body, chosen by m_u8AxesFromA.
void CKPxD6Joint::BuildRows() {
  CKPxBody* root = GetIsland();
  if (!root || !m_pFrameA || !m_pFrameB) return;
  AddPlaneRows(root);
  const bool fromA = m_u8AxesFromA == 1;
  CKPxBody* reference = fromA ? m_pBodyA : m_pBodyB;
  const CKMatrix& referenceFrame = fromA ? *m_pFrameA : *m_pFrameB;
  const CKVector3 axes[3] = {WorldAxis(reference, px::Axis(referenceFrame, 0)),
                             WorldAxis(reference, px::Axis(referenceFrame, 1)),
                             WorldAxis(reference, px::Axis(referenceFrame, 2))};
  const Side a = PointOf(m_pBodyA, px::Position(*m_pFrameA));
  const Side b = PointOf(m_pBodyB, px::Position(*m_pFrameB));

  // The translation row.
  const CKVector3 d = px::Sub(b.p, a.p);
  const CKVector3 u = px::Sub(b.v, a.v);
  // The low three bits lock X, Y and Z. With m = 3 and an offset of (1, 2, 5) along the axes, the
  // constrained part is (1, 2, 0), with an error of about 2.24, and the free part is (0, 0, 5).
  const std::uint32_t m = m_u16Motion & 7u;
  const auto along = [&](int axis) { return px::Mul(axes[axis], px::Dot(d, axes[axis])); };
  CKVector3 constrained{0.0f, 0.0f, 0.0f};
  switch (m) {
    case 1: constrained = along(0); break;
    case 2: constrained = along(1); break;
    case 4: constrained = along(2); break;
    case 3: constrained = px::Sub(d, along(2)); break;
    case 5: constrained = px::Sub(d, along(1)); break;
    case 6: constrained = px::Sub(d, along(0)); break;
    case 7: constrained = d; break;
    default: break;
  }
  const CKVector3 free = px::Sub(d, constrained);
  CKVector3 freeVelocity = u;
  if (m != 0) {
    CKVector3 direction = constrained;
    const float error = px::Normalize(&direction);
    const float velocity = px::Dot(u, direction);
    // What the translation row does not correct counts as permitted motion and is later taken out
    // of the tip velocities. With all three axes locked no motion is permitted, so it is zero.
    freeVelocity = m == 7 ? CKVector3{0.0f, 0.0f, 0.0f} : px::Sub(u, px::Mul(direction, velocity));
    // A row that is written but not committed does not count, so a negligible error leaves the
    // slot for the next row.
    if (px_joint::WriteRow(root, *this, 2, a, b, direction, velocity, error) && error > px_joint::kTiny) root->CommitRow();
  }
  if (m_u32Flags & kPxJointNoRotationRows) return;

  // The rotation rows, held by the separation of lever tips.
  const std::uint32_t rotation = m_u16Motion & 0x38u;
  if (rotation == 0) return;
  const float lever = m_fLever;
  if (rotation == 8 || rotation == 16 || rotation == 32) {
    const int locked = rotation == 8 ? 0 : rotation == 16 ? 1 : 2;
    const int leverAxis = LeverAxis(rotation, m_u16Motion);
    // The three indices add up to 3, so the remaining one follows: lock X (0) with lever Z (2)
    // leaves Y (1).
    const int third = 3 - locked - leverAxis;
    const CKVector3& w = axes[third];
    CKPxBody* other = fromA ? m_pBodyB : m_pBodyA;
    const CKMatrix& otherFrame = fromA ? *m_pFrameB : *m_pFrameA;
    const Side& referenceSide = fromA ? a : b;
    const Side& otherSide = fromA ? b : a;
    const CKVector3 arm = WorldAxis(other, px::Axis(otherFrame, leverAxis));
    // Turning about the locked axis moves the lever tip along w. Removing that part from the other
    // body's arm gives the reference tip, so the gap between the tips shows only the locked
    // rotation and the other two stay free.
    CKVector3 flat = px::Sub(arm, px::Mul(w, px::Dot(arm, w)));
    px::Normalize(&flat);
    const Side otherTip = AtWorldPoint(other, px::Add(otherSide.p, px::Mul(arm, lever)));
    const Side referenceTip = AtWorldPoint(reference, px::Add(referenceSide.p, px::Mul(flat, lever)));
    // Rows pair their first side with body A, so the tips go back into A and B order whichever
    // body supplied the axes.
    const Side& tipA = fromA ? referenceTip : otherTip;
    const Side& tipB = fromA ? otherTip : referenceTip;
    const CKVector3 relative = px::Sub(px::Sub(tipB.v, tipA.v), freeVelocity);
    px_joint::TipRow(root, *this, 2, tipA, tipB, free, px::Mul(w, px::Dot(relative, w)));
    return;
  }
  const auto twoTips = [&](int axis) {
    const Side tipA = AtWorldPoint(m_pBodyA, px::Add(a.p, px::Mul(WorldAxis(m_pBodyA, px::Axis(*m_pFrameA, axis)), lever)));
    const Side tipB = AtWorldPoint(m_pBodyB, px::Add(b.p, px::Mul(WorldAxis(m_pBodyB, px::Axis(*m_pFrameB, axis)), lever)));
    px_joint::TipRow(root, *this, 2, tipA, tipB, free, px::Sub(px::Sub(tipB.v, tipA.v), freeVelocity));
  };
  if (rotation == 56) {
    // Two held axes fix the whole orientation, because the third follows from them; a third tip
    // row would add nothing.
    twoTips(0);
    twoTips(1);
  } else {
    twoTips(LeverAxis(rotation, m_u16Motion));
  }
}
