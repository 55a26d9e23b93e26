/*
 * Bends chains of bones by rewriting rotation keyframes in the node's current pose. The IK chain
 * turns joints step by step until its end point meets a target, or turns its first link to look at
 * it; the animated chain blends bone rotations from a grid of poses picked by yaw and pitch. Both
 * are filled by Load, tied to a hierarchy by Bind and run by Update, which ends by rebuilding the
 * bone matrices. Bind keeps its verdict in m_i8Bound: 0 not tried yet, 1 ready, -1 idle until the
 * data is released or loaded again.
 */
#include "render/chain.h"

#include <cmath>
#include <cstring>
#include <new>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/math_quat.h"
#include "gfx/core/vector.h"
#include "gfx/world/anim.h"
#include "gfx/world/hanim.h"
#include "platform/os/log.h"
#include "render/anim_controller.h"
#include "render/anim_node.h"

namespace {

constexpr const char* kChainLog = "chains";
constexpr float kDegreesPerRadian = 57.29578f;
constexpr float kRadiansPerDegree = 0.01745329f;
constexpr float kSweepThreshold = 0.995f;
constexpr float kDistanceThreshold = 0.999f;
constexpr float kSweepEndTest = 0.98f;
constexpr std::uint32_t kSweepBudget = 50;
constexpr std::uint32_t kEarlySolveSteps = 5;
constexpr float kAlignedLimit = 0.9999f;
const CKVector3 kUp{0.0f, 1.0f, 0.0f};

// AllocMemory gives raw memory, so the constructor is run in place. Objects made here must go
// through DeletePlain, which runs the destructor and hands the block to FreeMemory; plain delete
// would not match.
template <class T>
T* NewPlain() {
  void* block = AllocMemory(sizeof(T));
  return block != nullptr ? new (block) T() : nullptr;
}

// Null is accepted, which lets ReleaseData walk arrays that a failed Load filled only in part.
template <class T>
void DeletePlain(T* object) {
  if (object == nullptr) return;
  object->~T();
  FreeMemory(object);
}

float Dot(const CKVector3& a, const CKVector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CKVector3 Cross(const CKVector3& a, const CKVector3& b) {
  CKVector3 out;
  CrossVector3(&out, &a, &b);
  return out;
}
CKVector3 Minus(const CKVector3& a, const CKVector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
float LengthSq(const CKVector3& v) { return Dot(v, v); }
// Normalised when not of length 0; a zero vector is used as it is.
CKVector3 Unit(CKVector3 v) {
  const float length = std::sqrt(LengthSq(v));
  if (length != 0.0f) v = {v.x / length, v.y / length, v.z / length};
  return v;
}
// Rounding can push the dot product of two unit vectors slightly past 1, where std::acos answers
// NaN; the clamp keeps the result between 0 and pi.
float Acos(float d) {
  if (d > 1.0f) d = 1.0f;
  if (d < -1.0f) d = -1.0f;
  return std::acos(d);
}
// The lower bound is applied last, so with lo above hi the answer is lo: v 5, lo 10, hi 0 goes to
// 0 and then to 10.
float ClampValue(float v, float lo, float hi) {
  if (v > hi) v = hi;
  if (v < lo) v = lo;
  return v;
}

CKVector3 TransformPoint(const CKMatrix& m, const CKVector3& p) {
  CKVector3 out;
  m.TransformPoints(&out, &p, 1);
  return out;
}
CKVector3 TransformVector(const CKMatrix& m, const CKVector3& v) {
  CKVector3 out;
  m.TransformVectors(&out, &v, 1);
  return out;
}

// The node's world matrix (identity without a node).
CKMatrix WorldOf(const CAnimatedNode* node) {
  CKMatrix world{};
  MatrixSetIdentity(&world);
  if (node != nullptr)
    if (const CKMatrix* matrix = node->GetWorldMatrix()) world = *matrix;
  return world;
}

// Whether the hierarchy has matrices and interpolated keyframes that hold
// a rotation and a translation for `nodes` nodes.
bool HierarchyFits(const GfxAnimHierarchy* hierarchy, std::uint32_t nodes) {
  if (hierarchy == nullptr || hierarchy->m_pMatrixArray == nullptr || hierarchy->m_pInterpolator == nullptr)
    return false;
  const GfxAnimInterpolator* interpolator = hierarchy->m_pInterpolator;
  // The argument is a count, so callers pass their highest bone index plus one. The stride test is
  // what allows a keyframe to be read as a GfxInterpKeyframe.
  return nodes <= static_cast<std::uint32_t>(hierarchy->m_i32NumNodes) &&
         nodes <= static_cast<std::uint32_t>(interpolator->m_i32NumNodes) &&
         interpolator->m_i32KeyframeStride >= static_cast<std::int32_t>(sizeof(GfxInterpKeyframe));
}

// The node's current pose: its controller's interpolator when that covers
// every node (the node's own update then builds the matrices from it),
// else the hierarchy's.
GfxAnimInterpolator* PoseOf(CAnimatedNode* node, GfxAnimHierarchy* hierarchy) {
  GfxAnimInterpolator* own = hierarchy->m_pInterpolator;
  CKAnmController* controller = node != nullptr ? node->GetController() : nullptr;
  GfxAnimInterpolator* pose = controller != nullptr ? controller->GetFramePose() : nullptr;
  // Bone indices are checked against the hierarchy, so another pose may replace its interpolator
  // only when it has at least as many nodes and keyframes just as wide.
  if (pose != nullptr && pose != own && pose->m_i32IsSubInterpolator == 0 &&
      pose->m_i32NumNodes >= hierarchy->m_i32NumNodes &&
      pose->m_i32KeyframeStride >= static_cast<std::int32_t>(sizeof(GfxInterpKeyframe)))
    return pose;
  return own;
}

// Looks the pose up again on each call, since the controller may offer another one later. Don't
// keep the pointer from one update to the next.
GfxInterpKeyframe* KeyframeOf(CAnimatedNode* node, GfxAnimHierarchy* hierarchy, std::uint32_t bone) {
  return static_cast<GfxInterpKeyframe*>(
      GfxAnimInterpolatorGetKeyframe(PoseOf(node, hierarchy), static_cast<std::int32_t>(bone)));
}

// Rebuilds the bone matrices from the current pose.
void UpdateHierarchy(CAnimatedNode* node, GfxAnimHierarchy* hierarchy) {
  // The matrix update is handed only the hierarchy, so the chosen pose is put in its interpolator
  // slot for the call and the hierarchy's own one is put back afterwards.
  GfxAnimInterpolator* own = hierarchy->m_pInterpolator;
  hierarchy->m_pInterpolator = PoseOf(node, hierarchy);
  GfxAnimHierarchyUpdateMatrices(hierarchy);
  hierarchy->m_pInterpolator = own;
}

// A view of the keyframe's own floats and not a copy: writing through it changes the pose. It
// relies on m_afQuat having the layout of CKQuaternion.
CKQuaternion* RotationOf(GfxInterpKeyframe* keyframe) {
  return reinterpret_cast<CKQuaternion*>(keyframe->m_afQuat);
}

}  // namespace

// --- joint limits ---

void CKIKJointLimit::ClampAngles(CKVector3* degrees) const {
  // An axis whose enable byte is 0 passes through unchanged. With limits -30 to 45, an enabled
  // angle of 60 becomes 45.
  if (m_u8EnableX != 0) degrees->x = ClampValue(degrees->x, m_fMinX, m_fMaxX);
  if (m_u8EnableY != 0) degrees->y = ClampValue(degrees->y, m_fMinY, m_fMaxY);
  if (m_u8EnableZ != 0) degrees->z = ClampValue(degrees->z, m_fMinZ, m_fMaxZ);
}

// Limits are kept per Euler axis in degrees, so the rotation makes a round trip through Euler
// angles, even when no axis is enabled.
void CKIKJointLimit::Clamp(CKQuaternion* rotation) const {
  CKVector3 degrees;
  rotation->ToEulerDegrees(&degrees);
  ClampAngles(&degrees);
  rotation->SetFromEulerDegrees(&degrees);
}

// --- IK chain: records ---

CKIKChain::~CKIKChain() { ReleaseData(); }

// Also cleans up after a Load that stopped halfway: slots not yet filled are null and are skipped.
// The link count sizes every set's limit array as well as the link array, so the counts may be
// zeroed only after all the loops. The owner, node and hierarchy pointers are left as they are.
void CKIKChain::ReleaseData() {
  if (m_ppLinks != nullptr) {
    for (std::uint32_t i = 0; i < m_u8LinkCount; ++i) DeletePlain(m_ppLinks[i]);
    FreeMemory(m_ppLinks);
  }
  if (m_ppLimitSets != nullptr) {
    for (std::uint32_t s = 0; s < m_u8LimitSetCount; ++s) {
      CKIKLimitSet* set = m_ppLimitSets[s];
      if (set == nullptr) continue;
      if (set->m_ppLimits != nullptr) {
        for (std::uint32_t i = 0; i < m_u8LinkCount; ++i) DeletePlain(set->m_ppLimits[i]);
        FreeMemory(set->m_ppLimits);
      }
      DeletePlain(set);
    }
    FreeMemory(m_ppLimitSets);
  }
  m_ppLinks = nullptr;
  m_ppLimitSets = nullptr;
  m_u8LinkCount = 0;
  m_u8LimitSetCount = 0;
  m_i8Bound = 0;
}

// Drops the array pointers without freeing them, so it suits a chain that holds no arrays;
// ReleaseData is the one that frees.
void CKIKChain::Clear() {
  m_u8LimitSetCount = 1;
  m_u8LinkCount = 0;
  m_u8CurrentLimitSet = 0;
  m_pNode = nullptr;
  m_ppLimitSets = nullptr;
  m_ppLinks = nullptr;
  m_i8Bound = 0;
}

std::int32_t CKIKChain::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // Freeing first lets a chain be loaded twice, and sets m_i8Bound back to 0 so that the new bones
  // are checked again.
  ReleaseData();
  // Logs the offset where reading stopped, then frees whatever was built, so a failed Load leaves
  // a chain with no links and no sets.
  auto fail = [&](const char* what) {
    PC_LOG(Warn, kChainLog, "IK chain: %s at offset %d", what, stream->Tell());
    ReleaseData();
    return 0;
  };
  stream->ReadObjectRef(&m_pOwner);
  stream->ReadObjectRef(&m_pNode);
  m_pHierarchy = m_pNode != nullptr ? m_pNode->GetAnimHierarchy() : nullptr;
  std::uint8_t links = 0, sets = 0;
  if (!stream->ReadValue(&links) || !stream->ReadValue(&m_u32BaseBone) || !stream->ReadValue(&sets))
    return fail("record cut off");
  // Each limit set is at least its limits and 18 bytes; each link a bone.
  constexpr std::uint32_t kLimitBytes = 3 + 6 * 4;
  // The 18 bytes are the two link indices, the length and the offset; the last 1 is the iteration
  // limit. With 2 sets and 3 links this is 2 * (3 * 27 + 18) + 12 + 1 = 211 bytes. Counts that the
  // record can't hold are refused before anything is allocated.
  const std::uint64_t least = static_cast<std::uint64_t>(sets) * (links * kLimitBytes + 18u) + links * 4u + 1u;
  if (least > static_cast<std::uint64_t>(stream->GetRemaining())) return fail("counts beyond the record");

  // At least one slot is requested, so a null result means that memory ran out and not that the
  // count was 0.
  m_ppLimitSets = static_cast<CKIKLimitSet**>(AllocMemory(sizeof(CKIKLimitSet*) * (sets > 0 ? sets : 1)));
  m_ppLinks = static_cast<CKIKChainLink**>(AllocMemory(sizeof(CKIKChainLink*) * (links > 0 ? links : 1)));
  if (m_ppLimitSets == nullptr || m_ppLinks == nullptr) return fail("no memory");
  // Both arrays are zeroed before the counts are stored, because ReleaseData walks them by those
  // counts when a later step fails.
  std::memset(m_ppLimitSets, 0, sizeof(CKIKLimitSet*) * (sets > 0 ? sets : 1));
  std::memset(m_ppLinks, 0, sizeof(CKIKChainLink*) * (links > 0 ? links : 1));
  m_u8LimitSetCount = sets;
  m_u8LinkCount = links;
  for (std::uint32_t s = 0; s < sets; ++s) {
    CKIKLimitSet* set = NewPlain<CKIKLimitSet>();
    if (set == nullptr) return fail("no memory");
    // Stored before its limits are allocated, so that a failure from here on still finds the set
    // and frees it. Limits and links are stored early for the same reason.
    m_ppLimitSets[s] = set;
    set->m_ppLimits = static_cast<CKIKJointLimit**>(AllocMemory(sizeof(CKIKJointLimit*) * (links > 0 ? links : 1)));
    if (set->m_ppLimits == nullptr) return fail("no memory");
    std::memset(set->m_ppLimits, 0, sizeof(CKIKJointLimit*) * (links > 0 ? links : 1));
    for (std::uint32_t i = 0; i < links; ++i) {
      CKIKJointLimit* limit = NewPlain<CKIKJointLimit>();
      if (limit == nullptr) return fail("no memory");
      set->m_ppLimits[i] = limit;
      float values[6];
      if (!stream->ReadValue(&limit->m_u8EnableX) || !stream->ReadValue(&limit->m_u8EnableY) ||
          !stream->ReadValue(&limit->m_u8EnableZ) || stream->Read(values, sizeof(values)) != sizeof(values))
        return fail("joint limit cut off");
      // The record holds a minimum and maximum pair per axis, in the order x, y, z. Save writes
      // the same order.
      limit->m_fMinX = values[0];
      limit->m_fMaxX = values[1];
      limit->m_fMinY = values[2];
      limit->m_fMaxY = values[3];
      limit->m_fMinZ = values[4];
      limit->m_fMaxZ = values[5];
    }
    float offset[3];
    if (!stream->ReadValue(&set->m_u8FirstLink) || !stream->ReadValue(&set->m_u8LastLink) ||
        !stream->ReadValue(&set->m_fLength) || stream->Read(offset, sizeof(offset)) != sizeof(offset))
      return fail("limit set cut off");
    set->m_vOffset = {offset[0], offset[1], offset[2]};
    // A set must name joints of the chain, last not before first.
    if (set->m_u8LastLink < set->m_u8FirstLink || set->m_u8LastLink >= links) return fail("limit set outside the links");
  }
  for (std::uint32_t i = 0; i < links; ++i) {
    CKIKChainLink* link = NewPlain<CKIKChainLink>();
    if (link == nullptr) return fail("no memory");
    m_ppLinks[i] = link;
    if (!stream->ReadValue(&link->m_u32Bone)) return fail("bones cut off");
  }
  if (!stream->ReadValue(&m_u8IterationLimit)) return fail("record cut off");
  // A loaded chain does nothing until m_u8Enabled is set, and starts on limit set 0.
  m_u8Enabled = 0;
  m_u8CurrentLimitSet = 0;
  m_i8Bound = 0;
  // The answer is ignored on purpose of the flow: a chain whose bones don't fit still counts as
  // loaded and stays idle. Without a hierarchy, Update tries to bind later.
  if (m_pHierarchy != nullptr) Bind();
  return 1;
}

// Mirrors Load field by field, so a change to one needs the same change in the other. The solver
// type, mode, speed and threshold are not part of the record.
std::int32_t CKIKChain::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pOwner);
  stream->WriteObjectRef(m_pNode);
  stream->WriteValue(m_u8LinkCount);
  stream->WriteValue(m_u32BaseBone);
  stream->WriteValue(m_u8LimitSetCount);
  for (std::uint32_t s = 0; s < m_u8LimitSetCount && m_ppLimitSets != nullptr; ++s) {
    const CKIKLimitSet* set = m_ppLimitSets[s];
    for (std::uint32_t i = 0; i < m_u8LinkCount; ++i) {
      const CKIKJointLimit* limit = set->m_ppLimits[i];
      stream->WriteValue(limit->m_u8EnableX);
      stream->WriteValue(limit->m_u8EnableY);
      stream->WriteValue(limit->m_u8EnableZ);
      for (float value : {limit->m_fMinX, limit->m_fMaxX, limit->m_fMinY, limit->m_fMaxY, limit->m_fMinZ,
                          limit->m_fMaxZ})
        stream->WriteValue(value);
    }
    stream->WriteValue(set->m_u8FirstLink);
    stream->WriteValue(set->m_u8LastLink);
    stream->WriteValue(set->m_fLength);
    for (float value : {set->m_vOffset.x, set->m_vOffset.y, set->m_vOffset.z}) stream->WriteValue(value);
  }
  for (std::uint32_t i = 0; i < m_u8LinkCount; ++i) stream->WriteValue(m_ppLinks[i]->m_u32Bone);
  stream->WriteValue(m_u8IterationLimit);
  return 1;
}

bool CKIKChain::Bind() {
  if (m_i8Bound != 0) return m_i8Bound > 0;
  if (m_pHierarchy == nullptr && m_pNode != nullptr) m_pHierarchy = m_pNode->GetAnimHierarchy();
  if (m_pHierarchy == nullptr) return false;  // taken at a later update
  // Set before the checks, so each early return below leaves the chain idle and its warning isn't
  // logged again on every update.
  m_i8Bound = -1;
  if (m_u8LinkCount == 0 || m_u8LimitSetCount == 0) {
    PC_LOG(Warn, kChainLog, "IK chain without links or limit sets: idle");
    return false;
  }
  std::uint32_t highest = m_u32BaseBone;
  for (std::uint32_t i = 0; i < m_u8LinkCount; ++i)
    if (m_ppLinks[i]->m_u32Bone > highest) highest = m_ppLinks[i]->m_u32Bone;
  // Node counts are signed 32-bit values. Testing the index first also keeps highest + 1 from
  // wrapping to 0 for a bone of 0xFFFFFFFF, which would pass as a count of no nodes.
  if (highest >= 0x7FFFFFFFu || !HierarchyFits(m_pHierarchy, highest + 1)) {
    PC_LOG(Warn, kChainLog, "IK chain: bone %u or its keyframes beyond the hierarchy of %d nodes: idle", highest,
           m_pHierarchy->m_i32NumNodes);
    return false;
  }
  auto* matrices = static_cast<CKMatrix*>(m_pHierarchy->m_pMatrixArray);
  for (std::uint32_t i = 0; i < m_u8LinkCount; ++i) {
    CKIKChainLink* link = m_ppLinks[i];
    link->m_pBoneMatrix = &matrices[link->m_u32Bone];
    // Link 0 hangs on the base bone and each later link on the one before it. These pointers lead
    // into the hierarchy's matrix array, so they hold only while that array stays in place.
    link->m_pParentMatrix = i == 0 ? &matrices[m_u32BaseBone] : m_ppLinks[i - 1]->m_pBoneMatrix;
    // Until a first solve writes them, the saved rotations are the pose's.
    link->m_qSaved = *RotationOf(KeyframeOf(m_pNode, m_pHierarchy, link->m_u32Bone));
  }
  m_i8Bound = 1;
  return true;
}

// An index past the end answers 0, which is also a valid bone number, so callers must check the
// index themselves if they need to tell the two apart.
std::uint32_t CKIKChain::GetChainNode(std::uint32_t index) const {
  return index < m_u8LinkCount ? m_ppLinks[index]->m_u32Bone : 0;
}

GfxInterpKeyframe* CKIKChain::Keyframe(std::uint32_t link) const {
  return KeyframeOf(m_pNode, m_pHierarchy, m_ppLinks[link]->m_u32Bone);
}

CKQuaternion* CKIKChain::KeyframeRotation(std::uint32_t link) const {
  if (m_i8Bound <= 0 || link >= m_u8LinkCount) return nullptr;
  return RotationOf(Keyframe(link));
}

// Null when the chosen index is past the sets. The solvers test for it first, while JointStep
// relies on its callers having done so.
const CKIKLimitSet* CKIKChain::CurrentSet() const {
  return m_u8CurrentLimitSet < m_u8LimitSetCount ? m_ppLimitSets[m_u8CurrentLimitSet] : nullptr;
}

// Both ends are included, here and in RestoreRotations. Saved rotations carry a result from one
// update to the next, even if the animation has rewritten the keyframes in between.
void CKIKChain::SaveRotations(std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t i = first; i <= last; ++i) m_ppLinks[i]->m_qSaved = *RotationOf(Keyframe(i));
}

void CKIKChain::RestoreRotations(std::uint32_t first, std::uint32_t last) {
  for (std::uint32_t i = first; i <= last; ++i) *RotationOf(Keyframe(i)) = m_ppLinks[i]->m_qSaved;
}

// --- IK chain: solving ---

void CKIKChain::RebuildMatrices(std::uint32_t link) {
  const CKIKLimitSet* set = CurrentSet();
  if (set == nullptr) return;
  // Must run from the lower link to the higher, because each parent matrix is the bone matrix that
  // the round before has just written. Starting at the changed link is enough, as links before it
  // don't depend on it.
  for (std::uint32_t i = link; i <= set->m_u8LastLink; ++i) {
    CKIKChainLink* l = m_ppLinks[i];
    CKMatrix local{};
    GfxKeyframeToMatrix(&local, Keyframe(i));
    CKMatrix product{};
    product.Multiply(&local, l->m_pParentMatrix);
    *l->m_pBoneMatrix = product;
  }
}

// A joint's position is its keyframe translation carried through the parent matrix, so
// RebuildMatrices has to run first. It finishes with the effector, which reads the last link's
// bone matrix.
void CKIKChain::RebuildPositions(std::uint32_t link) {
  for (std::uint32_t i = link; i < m_u8LinkCount; ++i) {
    const GfxInterpKeyframe* keyframe = Keyframe(i);
    const CKVector3 translation{keyframe->m_afTranslation[0], keyframe->m_afTranslation[1],
                                keyframe->m_afTranslation[2]};
    m_ppLinks[i]->m_vPosition = TransformPoint(*m_ppLinks[i]->m_pParentMatrix, translation);
  }
  UpdateEffector();
}

void CKIKChain::UpdateEffector() {
  const CKIKLimitSet* set = CurrentSet();
  if (set == nullptr) return;
  const GfxInterpKeyframe* keyframe = Keyframe(set->m_u8LastLink);
  // The last bone's translation gives the direction and m_fLength the size: translation (0, 2, 0)
  // with length 5 makes s (0, 5, 0). A zero translation leaves s at zero.
  const CKVector3 u = Unit({keyframe->m_afTranslation[0], keyframe->m_afTranslation[1], keyframe->m_afTranslation[2]});
  const CKVector3 s{u.x * set->m_fLength, u.y * set->m_fLength, u.z * set->m_fLength};
  const CKVector3 end = TransformPoint(*m_ppLinks[set->m_u8LastLink]->m_pBoneMatrix, s);
  m_vEffector = {end.x + s.x, end.y + s.y, end.z + s.z};
}

// Gives the directions from the joint to the target and to the effector, both in the bone's own
// space and of length 1. Their dot product is then the cosine of the angle to turn, and their
// cross product an axis that fits the bone's rotation.
void CKIKChain::BoneSpaceDirections(std::uint32_t link, CKVector3* t, CKVector3* e) const {
  const CKVector3& p = m_ppLinks[link]->m_vPosition;
  CKMatrix inverse{};
  inverse.Invert(m_ppLinks[link]->m_pBoneMatrix);
  *t = Unit(TransformVector(inverse, Minus(m_vTarget, p)));
  *e = Unit(TransformVector(inverse, Minus(m_vEffector, p)));
}

// One step of cyclic coordinate descent: turns a single joint so that the effector swings towards
// the target. The answer is the cosine from before the turn, so a caller learns how well the joint
// was lined up when the step began.
float CKIKChain::JointStep(std::uint32_t link, float threshold) {
  ++m_u32JointSteps;
  CKVector3 t, e;
  BoneSpaceDirections(link, &t, &e);
  const float d = Dot(t, e);
  if (d > -threshold && d < threshold) {
    // The order e, t sets the direction of the turn. With e (0, 1, 0) and t (1, 0, 0) the cosine
    // is 0 and the axis (0, 0, -1), and 90 degrees around it carry e onto t.
    const CKVector3 axis = Cross(e, t);
    CKQuaternion* rotation = RotationOf(Keyframe(link));
    GfxQuatRotate(rotation, &axis, Acos(d) * kDegreesPerRadian, 1);
    // Limits are applied at each step, before the matrices are rebuilt, so the next joint works
    // from a pose this joint may really take.
    if (const CKIKJointLimit* limit = CurrentSet()->m_ppLimits[link]) limit->Clamp(rotation);
    RebuildMatrices(link);
    RebuildPositions(link);
  }
  return d;
}

std::int32_t CKIKChain::SolveSweeps() {
  m_u32JointSteps = 0;
  const CKIKLimitSet* set = CurrentSet();
  if (set == nullptr) return 0;
  const std::uint32_t first = set->m_u8FirstLink, last = set->m_u8LastLink;
  const std::uint32_t joints = last - first + 1;
  // Rounds the budget down to whole sweeps: 3 joints give 50 - 2 = 48 steps, or 16 sweeps. More
  // than 50 joints give 0 steps and go straight to the final test. Load refuses sets whose last
  // link comes before the first, so joints is at least 1.
  const std::uint32_t steps = kSweepBudget - kSweepBudget % joints;
  std::uint32_t link = last;
  bool solved = false;
  for (std::uint32_t step = 0; step < steps; ++step) {
    if (solved) return 1;
    const float d = JointStep(link, kSweepThreshold);
    // Only the last link decides, and only from step 6 on. With 3 joints it is visited at steps 0,
    // 3, 6 and so on, so step 6 is the first that can end the search. A cosine at the threshold
    // means that JointStep left the joint unturned.
    if (link == last && step > kEarlySolveSteps && (d <= -kSweepThreshold || d >= kSweepThreshold)) solved = true;
    link = link == first ? last : link - 1;
  }
  // Needed when the very last step solved it, since the loop then ends before its own test at the
  // top.
  if (solved) return 1;
  // With the budget used up, the last joint is measured once more against the looser limit of
  // 0.98.
  CKVector3 t, e;
  BoneSpaceDirections(last, &t, &e);
  const float d = Dot(t, e);
  return d >= kSweepEndTest || d <= -kSweepEndTest ? 1 : 0;
}

std::int32_t CKIKChain::SolveToDistance() {
  m_u32JointSteps = 0;
  const CKIKLimitSet* set = CurrentSet();
  if (set == nullptr) return 0;
  const std::uint32_t first = set->m_u8FirstLink, last = set->m_u8LastLink;
  std::uint32_t link = last;
  std::uint32_t taken = 0;
  // The threshold is compared with a squared distance: 0.01 stops the solver within 0.1 units. A
  // chain already that close takes no step.
  while (taken < m_u8IterationLimit && LengthSq(Minus(m_vEffector, m_vTarget)) > m_fThreshold) {
    JointStep(link, kDistanceThreshold);
    ++taken;
    link = link == first ? last : link - 1;
  }
  // Reaching the iteration limit answers 0, whatever distance the last step left.
  return taken < m_u8IterationLimit ? 1 : 0;
}

// Slows a solved pose down so that the effector moves no further than the speed allows in this
// frame. It changes only keyframes; the matrices follow when Update rebuilds the hierarchy.
void CKIKChain::LimitStep(const CKVector3& previousEffector, float step) {
  const float allowed = step * m_fSpeed;
  const float a = allowed * allowed;
  const float b = LengthSq(Minus(previousEffector, m_vEffector));
  // Squares are compared, which saves a root. Past this line b is above a and so above 0, which
  // makes the division below valid.
  if (a >= b) return;
  // The share of the end point's movement the allowed step permits.
  const float w = ClampValue(std::sqrt(a / b), 0.0f, 1.0f);
  for (std::uint32_t i = 0; i < m_u8LinkCount; ++i) {
    CKQuaternion* rotation = RotationOf(Keyframe(i));
    // Copied because the keyframe is both an input of the blend and the place its result goes.
    const CKQuaternion solved = *rotation;
    rotation->Slerp(&m_ppLinks[i]->m_qSaved, &solved, w);
  }
}

float CKIKChain::GetLookPitch() const {
  const CKMatrix& m = *m_ppLinks[0]->m_pBoneMatrix;
  const CKMatrix world = WorldOf(m_pNode);
  const CKVector3 p = TransformPoint(world, *CKVector3::From(&m.pos));
  CKVector3 v = Minus(m_vTarget, p);
  const CKVector3 r = TransformVector(world, *CKVector3::From(&m.right));
  const CKVector3 a = TransformVector(world, *CKVector3::From(&m.at));
  const CKVector3 u = TransformVector(world, *CKVector3::From(&m.up));
  // Removing the part along the right axis leaves the target direction in the plane of the at and
  // up axes, so the angle measures pitch alone.
  const float rv = Dot(r, v);
  v = Unit({v.x - rv * r.x, v.y - rv * r.y, v.z - rv * r.z});
  const float angle = Acos(Dot(a, v)) * kDegreesPerRadian;
  // Written as a negated test so that NaN also gives 0. A target on the up side then answers a
  // negative pitch.
  if (!(angle > 0.0f)) return 0.0f;
  return Dot(u, v) > 0.0f ? -angle : angle;
}

float CKIKChain::GetLookYaw() const {
  const CKMatrix& m = *m_ppLinks[0]->m_pBoneMatrix;
  const CKMatrix world = WorldOf(m_pNode);
  const CKVector3 p = TransformPoint(world, *CKVector3::From(&m.pos));
  // Heights are dropped on both directions, so only the heading counts.
  const CKVector3 v = Unit({m_vTarget.x - p.x, 0.0f, m_vTarget.z - p.z});
  CKVector3 a = TransformVector(world, *CKVector3::From(&m.at));
  a = Unit({a.x, 0.0f, a.z});
  // For a horizontal unit a, crossing with up twice gives a back, so k is the cosine between the
  // two headings and s the side that counts as positive. Facing +z makes s +x; a target straight
  // towards +x has k 0 and answers +90 degrees.
  const CKVector3 s = Cross(kUp, a);
  const float k = Dot(Cross(s, kUp), v);
  if (k >= 1.0f) return 0.0f;
  const float angle = Acos(k) * kDegreesPerRadian;
  return Dot(s, v) > 0.0f ? angle : -angle;
}

// Turns link 0 alone, with pitch as x, yaw as y and no roll. The turn starts from the saved
// rotation and not from the animated one, so it goes on smoothly over several updates.
void CKIKChain::LookAt(float step) {
  const CKIKLimitSet* set = CurrentSet();
  if (set == nullptr) return;
  CKVector3 angles{GetLookPitch(), GetLookYaw(), 0.0f};
  if (const CKIKJointLimit* limit = set->m_ppLimits[0]) limit->ClampAngles(&angles);
  CKIKChainLink* link = m_ppLinks[0];
  CKVector3 current;
  link->m_qSaved.ToEulerDegrees(&current);
  const CKVector3 delta = Minus(angles, current);
  const float r = std::sqrt(LengthSq(delta));
  // The largest turn this frame, in degrees. With step 0.02 and speed 1 it is 2: a wanted change
  // of (6, 8, 0) has length 10, so k is 0.2 and the link turns by (1.2, 1.6, 0).
  const float most = step * m_fSpeed * 100.0f;
  if (r > most) {
    const float k = most / r;
    angles = {current.x + delta.x * k, current.y + delta.y * k, current.z + delta.z * k};
  }
  CKQuaternion rotation;
  rotation.SetFromEulerDegrees(&angles);
  *RotationOf(Keyframe(0)) = rotation;
  // The next update measures its turn from this rotation.
  link->m_qSaved = rotation;
}

std::int32_t CKIKChain::Update(CKClock* clock) {
  // While the clock isn't running the pose stays untouched, and the clock's mode is passed back in
  // place of 1.
  if (clock != nullptr && clock->GetMode() != kClockRunning) return static_cast<std::int32_t>(clock->GetMode());
  if (m_u8Enabled == 0) return 1;
  if (!Bind()) return 1;
  const float step = clock != nullptr ? clock->GetFrameLength() : 0.0f;
  const CKIKLimitSet* set = CurrentSet();
  if (set != nullptr) {
    const std::uint32_t first = set->m_u8FirstLink, last = set->m_u8LastLink;
    const bool sweeps = m_u32Type <= 1, distance = m_u32Type == 2 || m_u32Type == 3;
    if (sweeps && m_u32Mode == 0) {
      // This mode goes on from its own last result. The rotations come back first, then matrices,
      // then positions, as each is built from the one before. Bind refuses a chain without links,
      // so the count minus one can't wrap.
      RestoreRotations(0, m_u8LinkCount - 1u);
      RebuildMatrices(0);
      RebuildPositions(0);
      // Taken after the rebuild, so it is the end point of the last saved pose; LimitStep measures
      // the movement from it.
      const CKVector3 previous = m_vEffector;
      SolveSweeps();
      LimitStep(previous, step);
      SaveRotations(0, m_u8LinkCount - 1u);
    } else if (sweeps && m_u32Mode == 1) {
      // Starts from the pose as it stands and takes the whole solution at once, with nothing saved
      // and no speed limit.
      RebuildMatrices(0);
      RebuildPositions(0);
      m_fResult = static_cast<float>(SolveSweeps());
    } else if (distance && m_u32Mode == 0) {
      RebuildMatrices(0);
      RebuildPositions(0);
      m_fResult = static_cast<float>(SolveToDistance());
    } else if (distance && m_u32Mode == 1) {
      // Only the links of the current set are restored and saved, unlike the speed-limited sweeps,
      // which cover the whole chain.
      RestoreRotations(first, last);
      RebuildMatrices(0);
      RebuildPositions(0);
      m_fResult = static_cast<float>(SolveToDistance());
      SaveRotations(first, last);
    } else if (m_u32Type == kIKTypeLookAt && m_u32Mode == 0) {
      LookAt(step);
    }
  }
  // The solvers rebuild only the chain's own matrices. This pass covers the whole hierarchy, so
  // bones that hang on the chain follow its new rotations.
  UpdateHierarchy(m_pNode, m_pHierarchy);
  return 1;
}

// --- animated chain ---

CKAnimatedChain::~CKAnimatedChain() { ReleaseData(); }

// Frees the two rotation arrays as well, though the owner builds them, so they must come from
// AllocMemory. The pose grids are not freed here. After a new Load, Update does nothing until the
// owner has built the rotation arrays again.
void CKAnimatedChain::ReleaseData() {
  FreeMemory(m_pBones);
  FreeMemory(m_pPrevious);
  FreeMemory(m_pBlended);
  FreeMemory(m_pYawBreakpoints);
  FreeMemory(m_pPitchBreakpoints);
  m_pBones = nullptr;
  m_pPrevious = m_pBlended = nullptr;
  m_pYawBreakpoints = m_pPitchBreakpoints = nullptr;
  m_u8BoneCount = 0;
  m_u8BreakpointCount = 0;
  m_i8Bound = 0;
}

std::int32_t CKAnimatedChain::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  ReleaseData();
  auto fail = [&](const char* what) {
    PC_LOG(Warn, kChainLog, "animated chain: %s at offset %d", what, stream->Tell());
    ReleaseData();
    return 0;
  };
  stream->ReadObjectRef(&m_pOwner);
  std::uint8_t bones = 0;
  if (!stream->ReadValue(&bones)) return fail("record cut off");
  stream->ReadObjectRef(&m_pNode);
  m_pHierarchy = m_pNode != nullptr ? m_pNode->GetAnimHierarchy() : nullptr;
  // Each bone takes 4 bytes and the breakpoint count 1 more: 5 bones need 21 bytes.
  if (static_cast<std::uint32_t>(bones) * 4u + 1u > static_cast<std::uint32_t>(stream->GetRemaining()))
    return fail("bones beyond the record");
  if (bones > 0) {
    m_pBones = static_cast<std::uint32_t*>(AllocMemory(sizeof(std::uint32_t) * bones));
    if (m_pBones == nullptr) return fail("no memory");
    m_u8BoneCount = bones;
    for (std::uint32_t k = 0; k < bones; ++k)
      if (!stream->ReadValue(&m_pBones[k])) return fail("bones cut off");
  }
  std::uint8_t breakpoints = 0;
  if (!stream->ReadValue(&breakpoints)) return fail("record cut off");
  if (breakpoints > 0) {
    const std::int32_t bytes = static_cast<std::int32_t>(sizeof(float) * breakpoints);
    // Yaw and pitch have the same number of breakpoints: 4 of them take 16 bytes per angle, 32
    // together.
    if (2 * bytes > stream->GetRemaining()) return fail("breakpoints beyond the record");
    m_pYawBreakpoints = static_cast<float*>(AllocMemory(static_cast<std::size_t>(bytes)));
    m_pPitchBreakpoints = static_cast<float*>(AllocMemory(static_cast<std::size_t>(bytes)));
    if (m_pYawBreakpoints == nullptr || m_pPitchBreakpoints == nullptr) return fail("no memory");
    // The count is stored only once both arrays exist, so it never promises entries that aren't
    // there.
    m_u8BreakpointCount = breakpoints;
    if (stream->Read(m_pYawBreakpoints, bytes) != bytes || stream->Read(m_pPitchBreakpoints, bytes) != bytes)
      return fail("breakpoints cut off");
  }
  // None of this is in the record. After a load the chain neither aims nor returns until its flags
  // are set, and the aim bone of -1 stands for the first bone of the chain.
  m_u8FlagsA = m_u8FlagsB = 0;
  m_fCurrentYaw = m_fCurrentPitch = 0.0f;
  m_fSecondWeight = m_fHoldFactor = m_fAcceleration = m_fMinSpeed = 0.0f;
  m_i8AimBone = -1;
  m_fInitialSpeed = m_fMaxSpeed = 2.0f;
  m_fSpeed = m_fInitialSpeed;
  return 1;
}

// The node reference sits between the bone count and the bones, and all yaw breakpoints come
// before the pitch ones; Load depends on both.
std::int32_t CKAnimatedChain::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  stream->WriteObjectRef(m_pOwner);
  stream->WriteValue(m_u8BoneCount);
  stream->WriteObjectRef(m_pNode);
  for (std::uint32_t k = 0; k < m_u8BoneCount; ++k) stream->WriteValue(m_pBones[k]);
  stream->WriteValue(m_u8BreakpointCount);
  for (std::uint32_t i = 0; i < m_u8BreakpointCount; ++i) stream->WriteValue(m_pYawBreakpoints[i]);
  for (std::uint32_t i = 0; i < m_u8BreakpointCount; ++i) stream->WriteValue(m_pPitchBreakpoints[i]);
  return 1;
}

bool CKAnimatedChain::Bind() {
  if (m_i8Bound != 0) return m_i8Bound > 0;
  if (m_pHierarchy == nullptr && m_pNode != nullptr) m_pHierarchy = m_pNode->GetAnimHierarchy();
  if (m_pHierarchy == nullptr) return false;
  m_i8Bound = -1;
  // The reference bone is checked along with the chain's bones. The aim bone isn't, as
  // ComputeAimAngles tests it on each use.
  std::uint32_t highest = m_u8ReferenceBone;
  for (std::uint32_t k = 0; k < m_u8BoneCount; ++k)
    if (m_pBones[k] > highest) highest = m_pBones[k];
  if (m_u8BoneCount == 0 || highest >= 0x7FFFFFFFu || !HierarchyFits(m_pHierarchy, highest + 1)) {
    PC_LOG(Warn, kChainLog, "animated chain: bones beyond the hierarchy: idle");
    return false;
  }
  m_i8Bound = 1;
  return true;
}

std::uint32_t CKAnimatedChain::GetChainNode(std::uint32_t index) const {
  return index < m_u8BoneCount ? m_pBones[index] : 0;
}

CKQuaternion* CKAnimatedChain::KeyframeRotation(std::uint32_t element) const {
  if (m_i8Bound <= 0 || element >= m_u8BoneCount) return nullptr;
  return RotationOf(KeyframeOf(m_pNode, m_pHierarchy, m_pBones[element]));
}

// Grids are stored bone by bone, with a row per pitch breakpoint and a column per yaw breakpoint.
// With 3 breakpoints, bone 2, row 1, column 0 is entry (2 * 3 + 1) * 3 + 0 = 21.
const CKQuaternion& CKAnimatedChain::Pose(const CKQuaternion* grid, std::uint32_t bone, std::uint32_t row,
                                          std::uint32_t column) const {
  const std::uint32_t m = m_u8BreakpointCount;
  return grid[(bone * m + row) * m + column];
}

void CKAnimatedChain::ComputeAimAngles() {
  const auto* matrices = static_cast<const CKMatrix*>(m_pHierarchy->m_pMatrixArray);
  const CKMatrix world = WorldOf(m_pNode);
  std::uint32_t bone = m_i8AimBone < 0 ? m_pBones[0] : static_cast<std::uint32_t>(m_i8AimBone);
  // An aim bone outside the hierarchy falls back to the chain's first bone, which Bind has
  // checked.
  if (bone >= static_cast<std::uint32_t>(m_pHierarchy->m_i32NumNodes)) bone = m_pBones[0];
  const CKVector3 p = TransformPoint(world, *CKVector3::From(&matrices[bone].pos));
  // With the direction flag m_vAim is a direction and the bone's position plays no part; otherwise
  // it is a world point and the line runs from the bone to it.
  const CKVector3 d = (m_u8FlagsA & kAimFlagDirection) != 0 ? Unit(m_vAim) : Minus(m_vAim, p);
  CKMatrix frame{};
  // The reference bone's world frame is inverted to bring the direction into that bone's space, so
  // the angles are relative to it and not to the world.
  frame.Multiply(&matrices[m_u8ReferenceBone], &world);
  CKMatrix inverse{};
  inverse.Invert(&frame);
  const CKVector3 l = TransformVector(inverse, d);

  // Yaw is measured from +z in the horizontal plane, and +x is negative: h (0.5, 0, 0.866) gives
  // -30 degrees. Nearly aligned directions snap to 0.
  const CKVector3 h = Unit({l.x, 0.0f, l.z});
  if (h.z >= kAlignedLimit) {
    m_fTargetYaw = 0.0f;
  } else {
    m_fTargetYaw = Acos(h.z) * kDegreesPerRadian;
    if (h.x > 0.0f) m_fTargetYaw = -m_fTargetYaw;
  }
  // The cross products rebuild the aim direction in the upright plane through h, so e is the
  // cosine of its height angle. For l (0, 1, 1), h is (0, 0, 1) and e 0.707, a pitch of +45
  // degrees; a downward q makes it negative.
  const CKVector3 n = Cross(h, kUp);
  const CKVector3 k = Cross(l, n);
  const CKVector3 q = Unit(Cross(n, k));
  const float e = Dot(q, h);
  if (e >= kAlignedLimit) {
    m_fTargetPitch = 0.0f;
  } else {
    m_fTargetPitch = Acos(e) * kDegreesPerRadian;
    if (q.y < 0.0f) m_fTargetPitch = -m_fTargetPitch;
  }
}

// Finds the pair of breakpoints around an angle and how far the angle lies between them.
// Breakpoints must ascend and number at least two. An angle outside them is pulled back to the
// nearest end and raises the clamped flag.
void CKAnimatedChain::FindCell(float* angle, const float* breakpoints, std::uint32_t* cell, float* fraction) {
  const std::uint32_t m = m_u8BreakpointCount;
  if (*angle < breakpoints[0]) {
    m_u8FlagsB |= kAimFlagClamped;
    *angle = breakpoints[0];
    *cell = 0;
    *fraction = 0.0f;
    return;
  }
  // The blend reads entries cell and cell + 1, so the last valid cell is m - 2; a fraction of 1
  // then lands on the last breakpoint.
  if (*angle > breakpoints[m - 1]) {
    m_u8FlagsB |= kAimFlagClamped;
    *angle = breakpoints[m - 1];
    *cell = m - 2;
    *fraction = 1.0f;
    return;
  }
  // With breakpoints -60, 0, 60 and angle 30, j stops at 2, so the cell is 1 and the fraction (30
  // - 0) / 60 = 0.5.
  std::uint32_t j = 1;
  while (j < m - 1 && *angle > breakpoints[j]) ++j;
  const std::uint32_t i = j - 1;
  // Two equal breakpoints make the span 0, and the fraction is then set to 0 to avoid dividing by
  // it.
  const float span = breakpoints[i + 1] - breakpoints[i];
  *cell = i;
  *fraction = span > 0.0f ? ClampValue((*angle - breakpoints[i]) / span, 0.0f, 1.0f) : 0.0f;
}

void CKAnimatedChain::BlendBone(std::uint32_t bone) {
  const std::uint32_t i = m_u32YawCell, j = m_u32PitchCell;
  const float f = m_fYawFraction, g = m_fPitchFraction;
  CKQuaternion a, b;
  // Blends the four grid poses around the angles: first along pitch at the two neighbouring yaw
  // columns, then between those two along yaw.
  a.Slerp(&Pose(m_pPoseGrid, bone, j, i), &Pose(m_pPoseGrid, bone, j + 1, i), g);
  b.Slerp(&Pose(m_pPoseGrid, bone, j, i + 1), &Pose(m_pPoseGrid, bone, j + 1, i + 1), g);
  m_pBlended[bone].Slerp(&a, &b, f);
}

void CKAnimatedChain::BlendBoneLayered(std::uint32_t bone) {
  BlendBone(bone);
  const std::uint32_t i = m_u32YawCell, j = m_u32PitchCell;
  const float f = m_fYawFraction, g = m_fPitchFraction;
  CKQuaternion c, d, e;
  // The second grid shares the cell and fractions of the first, so it must have the same layout
  // and breakpoints. It is blended along yaw first, then pitch.
  c.Slerp(&Pose(m_pSecondPoseGrid, bone, j, i), &Pose(m_pSecondPoseGrid, bone, j, i + 1), f);
  d.Slerp(&Pose(m_pSecondPoseGrid, bone, j + 1, i), &Pose(m_pSecondPoseGrid, bone, j + 1, i + 1), f);
  e.Slerp(&c, &d, g);
  // m_pBlended[bone] is about to be overwritten, so its first-grid value is copied as the start of
  // the last blend.
  const CKQuaternion blended = m_pBlended[bone];
  m_pBlended[bone].Slerp(&blended, &e, m_fSecondWeight);
}

void CKAnimatedChain::EvaluateBlend() {
  // FindCell only ever raises this flag, so it has to be cleared before the two searches.
  m_u8FlagsB &= static_cast<std::uint8_t>(~kAimFlagClamped);
  // The targets are clamped in place, so StepAngles later heads for angles that the grid can show.
  FindCell(&m_fTargetYaw, m_pYawBreakpoints, &m_u32YawCell, &m_fYawFraction);
  FindCell(&m_fTargetPitch, m_pPitchBreakpoints, &m_u32PitchCell, &m_fPitchFraction);
  const bool layered = (m_u8FlagsA & kAimFlagSecondGrid) != 0 && m_fSecondWeight > 0.0f && m_pSecondPoseGrid != nullptr;
  for (std::uint32_t k = 0; k < m_u8BoneCount; ++k) {
    if (layered) BlendBoneLayered(k);
    else BlendBone(k);
  }
}

// Moves the current yaw and pitch towards their targets and answers the share of the way covered,
// which the callers also use as the blend weight for the bones. Yaw and pitch are scaled together,
// so the path stays straight.
float CKAnimatedChain::StepAngles(float step, bool* reached) {
  const float dy = (m_fTargetYaw - m_fCurrentYaw) * kRadiansPerDegree;
  const float dp = (m_fTargetPitch - m_fCurrentPitch) * kRadiansPerDegree;
  const float r = std::sqrt(dy * dy + dp * dp);
  // The growth depends on the speed itself, within the minimum and maximum; an acceleration of 0
  // keeps the speed constant.
  m_fSpeed = ClampValue(m_fSpeed * (1.0f + step * m_fAcceleration * m_fSpeed), m_fMinSpeed, m_fMaxSpeed);
  // Distance and speed are in radians. At speed 2 and step 0.02 the allowance is 0.04, so a target
  // 0.1 away gives t = 0.4. A distance of 0 takes the other branch, which avoids dividing by it.
  if (r > step * m_fSpeed) {
    const float t = step * m_fSpeed / r;
    m_fCurrentYaw += t * (m_fTargetYaw - m_fCurrentYaw);
    m_fCurrentPitch += t * (m_fTargetPitch - m_fCurrentPitch);
    *reached = false;
    return t;
  }
  m_fCurrentYaw = m_fTargetYaw;
  m_fCurrentPitch = m_fTargetPitch;
  *reached = true;
  return 1.0f;
}

void CKAnimatedChain::Aim(float step) {
  // With this flag the owner supplies the target angles itself, and they are used as they stand.
  if ((m_u8FlagsA & kAimFlagOwnerAngles) == 0) ComputeAimAngles();
  // Has to come before the step, because it clamps the target angles and sets the flag read next.
  EvaluateBlend();
  const bool clamped = (m_u8FlagsB & kAimFlagClamped) != 0;
  float t = 1.0f;
  if ((m_u8FlagsA & kAimFlagSmooth) != 0) {
    bool reached = false;
    t = StepAngles(step, &reached);
    if (!reached) {
      m_u8FlagsA &= static_cast<std::uint8_t>(~kAimFlagReached);
    } else {
      m_fSpeed = m_fInitialSpeed;
      // A clamped target means that the chain stands at the edge of its grid and not on the aim
      // itself, so the reached flag is left as it was.
      if (!clamped) m_u8FlagsA |= kAimFlagReached;
    }
  } else {
    if (!clamped) m_u8FlagsA |= kAimFlagReached;
    m_fCurrentYaw = m_fTargetYaw;
    m_fCurrentPitch = m_fTargetPitch;
    m_fSpeed = m_fInitialSpeed;
  }
  for (std::uint32_t k = 0; k < m_u8BoneCount; ++k) {
    CKQuaternion* rotation = KeyframeRotation(k);
    // Starts from the rotation shown last and not from this frame's animation, which the aim
    // replaces. Without smoothing t is 1 and the blended pose is taken at once.
    rotation->Slerp(&m_pPrevious[k], &m_pBlended[k], t);
    m_pPrevious[k] = *rotation;
  }
}

// Fades from the last shown rotations back to the animation. The target angles aren't computed
// here, so they must already hold the angles to return to, as the distance to them sets the pace.
void CKAnimatedChain::ReturnToAnimation(float step) {
  m_u8FlagsA &= static_cast<std::uint8_t>(~kAimFlagReached);
  bool reached = false;
  const float t = StepAngles(step, &reached);
  // On this frame t is 1, so the bones match the animation exactly and the next update can leave
  // them alone without a jump.
  if (reached) m_u8FlagsA &= static_cast<std::uint8_t>(~kAimFlagReturning);
  for (std::uint32_t k = 0; k < m_u8BoneCount; ++k) {
    CKQuaternion* rotation = KeyframeRotation(k);
    // The keyframe still holds the animated rotation here and is overwritten by the blend, so it
    // is copied first.
    const CKQuaternion animated = *rotation;
    rotation->Slerp(&m_pPrevious[k], &animated, t);
    m_pPrevious[k] = *rotation;
  }
}

void CKAnimatedChain::Hold() {
  for (std::uint32_t k = 0; k < m_u8BoneCount; ++k) {
    CKQuaternion* rotation = KeyframeRotation(k);
    const CKQuaternion previous = m_pPrevious[k];
    // A factor of 0 freezes the last shown rotation and 1 follows the keyframe fully; values
    // between trail behind it.
    m_pPrevious[k].Slerp(&previous, rotation, m_fHoldFactor);
    *rotation = m_pPrevious[k];
  }
}

std::int32_t CKAnimatedChain::Update(CKClock* clock) {
  if (clock != nullptr && clock->GetMode() != kClockRunning) return static_cast<std::int32_t>(clock->GetMode());
  const float step = clock != nullptr ? clock->GetFrameLength() : 0.0f;
  const bool aiming = (m_u8FlagsA & kAimFlagAiming) != 0;
  if (!aiming && (m_u8FlagsA & kAimFlagReturning) == 0) return 1;
  // The owner builds the grids and rotation arrays; a grid needs two
  // breakpoints per angle.
  if (!Bind() || m_pPoseGrid == nullptr || m_pBlended == nullptr || m_pPrevious == nullptr) return 1;
  if (aiming) {
    if ((m_u8FlagsA & kAimFlagHold) != 0) {
      Hold();
    } else {
      // FindCell reads the first and last breakpoints and uses m - 2 as a cell, which would wrap
      // for a single one.
      if (m_u8BreakpointCount < 2) return 1;
      // A one-time request: the pose of this moment becomes the start of the blend, so aiming
      // begins from what the animation shows and at the initial speed. It must happen before Aim
      // reads m_pPrevious.
      if ((m_u8FlagsB & kAimFlagCapturePose) != 0) {
        for (std::uint32_t k = 0; k < m_u8BoneCount; ++k) m_pPrevious[k] = *KeyframeRotation(k);
        m_u8FlagsB &= static_cast<std::uint8_t>(~kAimFlagCapturePose);
        m_fSpeed = m_fInitialSpeed;
      }
      Aim(step);
    }
  } else {
    ReturnToAnimation(step);
  }
  // Only the keyframes have changed so far; this brings the bone matrices, those below the chain
  // included, in line with them.
  UpdateHierarchy(m_pNode, m_pHierarchy);
  return 1;
}
