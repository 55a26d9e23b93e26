/*
 * Keeps a node's transform in its graphics frame: the operations rewrite the frame's modelling
 * matrix, while the world matrix is only read here, as the last refresh left it. The constructor
 * creates the frame, and a node without one skips the transforms. MarkDirty tells the scene
 * graph's refresh that a matrix was changed by hand. Matrices also carry a type word whose bits
 * let readers take shortcuts, so code that writes the rows itself must set the word to match.
 */
#include "render/sg_movable.h"

#include <algorithm>

#include "core/game/saving_manager.h"
#include "core/runtime/shared_vectors.h"
#include "core/io/stream.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "platform/os/log.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

// Degenerate-input thresholds of the orientation operations and LookAt.
constexpr float kMinCrossSq = 0.0175f;
constexpr float kMinLookDistanceSq = 1e-10f;

const CKMatrix kIdentityMatrix = [] {
  CKMatrix m{};
  MatrixSetIdentity(&m);
  return m;
}();

// CKMatrix derives from GfxMatrix, and the cast views the frame's own matrix in place, so writes
// through the result change the frame.
CKMatrix* AsMatrix(GfxMatrix* m) { return static_cast<CKMatrix*>(m); }

bool FrameModuleOpen() { return GfxEngineGetState() >= kGfxEngineStateOpened; }

}  // namespace

CSGMovable::CSGMovable() {
  m_pFrame = GfxFrameCreate();
  if (!m_pFrame) os::LogWrite(os::LogLevel::Warn, "scene", "scene node without a frame: the frame module is closed");
}

CSGMovable::~CSGMovable() {
  if (!m_pFrame) return;
  if (FrameModuleOpen()) {
    // Destroying cuts the frame from its parent and its children: the same
    // links the traversal reads.
    CKUpdateAndExtractLock lock;
    GfxFrameDestroy(m_pFrame);
  }
  m_pFrame = nullptr;
}

void CSGMovable::ReleaseData() {
  if (!m_pFrame) return;
  CKUpdateAndExtractLock lock;
  for (GfxFrame* child = m_pFrame->m_pChild; child;) {
    // Read before the link is cleared, or the walk would stop after the first child.
    GfxFrame* next = child->m_pNext;
    child->m_Header.m_pParent = nullptr;
    child->m_pNext = nullptr;
    SGSetFrameRoot(child, child);
    child = next;
  }
  m_pFrame->m_pChild = nullptr;
}

std::int32_t CSGMovable::Reset(std::uint32_t mode) {
  if (mode == kModeLevel) RegisterObjectForSave(this);
  return 1;
}

std::int32_t CSGMovable::Save(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // The type bits are measured again (default tolerances) before the 64 bytes go out.
  if (m_pFrame) GfxMatrixUpdateFlags(&m_pFrame->m_Modelling, nullptr);
  // Without a frame an identity is written, so the record is still complete.
  CKMatrix matrix = m_pFrame ? *AsMatrix(&m_pFrame->m_Modelling) : kIdentityMatrix;
  return matrix.Save(stream) ? 1 : 0;
}

std::int32_t CSGMovable::Load(CKStream* stream, std::uint32_t mode) {
  (void)mode;
  // The record's matrix is a raw GfxMatrix: four rows of three floats, each
  // followed by a 32-bit word (the type word after the first). No pointers.
  static_assert(sizeof(GfxMatrix) == 64);
  // Read into a local first: a short stream leaves the frame's matrix as it was, and a node
  // without a frame still consumes its record.
  CKMatrix matrix;
  if (!matrix.Load(stream)) return 0;
  if (m_pFrame) {
    m_pFrame->m_Modelling = matrix;
    m_pFrame->m_Header.m_u8PrivateFlags |= kGfxFrameMatrixDirty;
  }
  return 1;
}

CKMatrix* CSGMovable::GetModellingMatrix() const {
  // A node without a frame answers a scratch identity that nothing keeps.
  thread_local CKMatrix t_Scratch;
  if (!m_pFrame) {
    t_Scratch = kIdentityMatrix;
    return &t_Scratch;
  }
  return AsMatrix(&m_pFrame->m_Modelling);
}

const CKMatrix* CSGMovable::GetWorldMatrix() const {
  return m_pFrame ? AsMatrix(&m_pFrame->m_LTM) : &kIdentityMatrix;
}

const CKVector3* CSGMovable::GetWorldPosition() const { return CKVector3::From(&GetWorldMatrix()->pos); }

void CSGMovable::MarkDirty() { MarkFrameDirty(m_pFrame); }

bool CSGMovable::LookAt(const CKVector3* target, const CKVector3* upReference) {
  if (!m_pFrame) return false;
  CKMatrix* modelling = GetModellingMatrix();
  CKVector3 at;
  GetVector3Difference(&at, target, CKVector3::From(&modelling->pos));
  const float distanceSq = LengthSquaredVector3(&at);
  if (distanceSq < kMinLookDistanceSq) return false;
  at.DivideBy(FastSqrt(distanceSq));
  CKVector3 right;
  // Up (0,1,0) and at (0,0,1) give right (1,0,0), and at x right below gives up (0,1,0) back. With
  // a unit upReference the length of right is the sine of the angle between the two, so the test
  // refuses a view within about 7.6 degrees of the up line, where right would be poorly defined.
  CrossVector3(&right, upReference, &at);
  if (LengthSquaredVector3(&right) < kMinCrossSq) return false;
  NormalizeVector3(&right);
  CKVector3 up;
  CrossVector3(&up, &at, &right);
  GfxFrame* parent = GfxFrameGetParent(m_pFrame);
  if (parent && parent != GfxFrameGetRoot(m_pFrame)) {
    // Into the parent's space: the transpose of its rotation part.
    CKMatrix rotation = *AsMatrix(&parent->m_Modelling);
    rotation.pos = {0.0f, 0.0f, 0.0f};
    rotation.type = 0;
    const CKVector3 axes[3] = {right, up, at};
    CKVector3 local[3];
    rotation.InverseRotateVectors(local, axes, 3);
    right = local[0];
    up = local[1];
    at = local[2];
  }
  SetMatrixRight(modelling, &right);
  SetMatrixUp(modelling, &up);
  MatrixSetAt(modelling, &at);
  // Assigned rather than or-ed, so an identity bit from the old matrix cannot survive. Both bits
  // hold because the three rows are unit length and perpendicular; any earlier scale is gone.
  modelling->type = kGfxMatrixNormal | kGfxMatrixOrthogonal;
  MarkDirty();
  return true;
}

void CSGMovable::RotateAround(const CKVector3* pivot, const CKVector3* axis, float degrees) {
  if (!m_pFrame) return;
  CKMatrix inverse;
  // Taken before the rotation, because it must map the pivot into the node's old local space. The
  // position is then set to the pivot and moved back by that local offset through the turned rows,
  // which leaves the pivot fixed. An unrotated node at x 2 with its pivot at x 5 has local offset
  // 3; after 180 degrees about y it stands at x 8.
  GfxMatrixInvert(&inverse, &m_pFrame->m_Modelling);
  GfxFrameRotate(m_pFrame, axis, degrees, kGfxCombinePostConcat);
  SetMatrixPos(GetModellingMatrix(), pivot);
  CKVector3 local;
  inverse.TransformPoints(&local, pivot, 1);
  CKVector3 back;
  NegateVector3(&back, &local);
  GfxFrameTranslate(m_pFrame, &back, kGfxCombinePreConcat);
  MarkDirty();
}

void CSGMovable::SetScale(float x, float y, float z) {
  if (!m_pFrame) return;
  // The replacing scale overwrites the whole matrix, position included, so the position is kept
  // aside. The old rotation is lost.
  const GfxV3d position = m_pFrame->m_Modelling.pos;
  const GfxV3d scale = {x, y, z};
  GfxMatrixScale(&m_pFrame->m_Modelling, &scale, kGfxCombineReplace);
  m_pFrame->m_Modelling.pos = position;
  MarkDirty();
}

void CSGMovable::SetUniformScale(float s) {
  if (!m_pFrame) return;
  GfxMatrix& m = m_pFrame->m_Modelling;
  m.right = {s, 0.0f, 0.0f};
  m.up = {0.0f, s, 0.0f};
  m.at = {0.0f, 0.0f, s};
  // The rows are perpendicular but have length s, so the normal bit is left out. With it,
  // TransformSphereToWorld would keep a radius of 1 for a node scaled by 2.
  m.type = kGfxMatrixOrthogonal;
  MarkDirty();
}

void CSGMovable::Scale(const CKVector3* scale) {
  if (!m_pFrame) return;
  GfxMatrixScale(&m_pFrame->m_Modelling, scale, kGfxCombinePreConcat);
  MarkDirty();
}

void CSGMovable::ScaleXYZ(float x, float y, float z) {
  const CKVector3 scale(x, y, z);
  Scale(&scale);
}

void CSGMovable::SetRotation(const CKVector3* axis, float degrees) {
  if (!m_pFrame) return;
  const GfxV3d position = m_pFrame->m_Modelling.pos;
  GfxFrameRotate(m_pFrame, axis, degrees, kGfxCombineReplace);
  m_pFrame->m_Modelling.pos = position;
}

void CSGMovable::Rotate(const CKVector3* axis, float degrees) {
  if (!m_pFrame) return;
  // The rotation is applied after the existing matrix and would swing the position about the
  // parent's origin: 180 degrees about y takes x 2 to -2. Putting the position back makes the node
  // turn in place.
  const GfxV3d position = m_pFrame->m_Modelling.pos;
  GfxFrameRotate(m_pFrame, axis, degrees, kGfxCombinePostConcat);
  m_pFrame->m_Modelling.pos = position;
}

void CSGMovable::SetMatrix(const CKMatrix* matrix) {
  if (m_pFrame) GfxFrameTransform(m_pFrame, matrix, kGfxCombineReplace);
}

void CSGMovable::SetIdentity() {
  if (m_pFrame) GfxFrameSetIdentity(m_pFrame);
}

void CSGMovable::SetModellingFromWorld(const CKMatrix* matrix) {
  if (!m_pFrame) return;
  // Starts from the stored world matrix, not the modelling matrix, so two calls before a refresh
  // do not add up.
  const CKMatrix world = *AsMatrix(&m_pFrame->m_LTM);
  GfxMatrixMultiply(&m_pFrame->m_Modelling, &world, matrix);
  MarkDirty();
}

bool CSGMovable::OrientRightUp(const CKVector3* a, const CKVector3* b) {
  // Needed here and in the other orientation methods: without a frame GetModellingMatrix answers
  // its scratch matrix, and the call could report success for a change nothing keeps.
  if (!m_pFrame) return false;
  const bool done = GetModellingMatrix()->SetOrientationRight(a, b);
  MarkDirty();
  return done;
}

bool CSGMovable::OrientUpRight(const CKVector3* a, const CKVector3* b) {
  if (!m_pFrame) return false;
  const bool done = GetModellingMatrix()->SetOrientationUpAt(a, b);
  MarkDirty();
  return done;
}

bool CSGMovable::OrientUpAt(const CKVector3* a, const CKVector3* b) {
  if (!m_pFrame) return false;
  const bool done = GetModellingMatrix()->SetOrientationUpRight(a, b);
  MarkDirty();
  return done;
}

bool CSGMovable::OrientAtRight(const CKVector3* a, const CKVector3* b) {
  if (!m_pFrame) return false;
  const bool done = GetModellingMatrix()->SetOrientationAtUp(a, b);
  MarkDirty();
  return done;
}

bool CSGMovable::OrientAtUp(const CKVector3* a, const CKVector3* b) {
  if (!m_pFrame) return false;
  const bool done = GetModellingMatrix()->SetOrientationAtRight(a, b);
  MarkDirty();
  return done;
}

void CSGMovable::TransformSphereToWorld(const CSGMovable* node, CKVector3* outCentre, float* outRadius,
                                        const CKVector3* centre, float radius) {
  const CKMatrix* world = node->GetWorldMatrix();
  if (world->type & kGfxMatrixIdentity) {
    *outCentre = *centre;
    *outRadius = radius;
    return;
  }
  world->TransformPoints(outCentre, centre, 1);
  if (world->type & kGfxMatrixNormal) {
    *outRadius = radius;
    return;
  }
  // The longest row decides, so the sphere still covers its contents under uneven scale. Row
  // lengths 1, 3 and 2 give squares 1, 9 and 4; the root of 9 turns radius 2 into 6. Comparing
  // squares needs one root only.
  const float largest = std::max({LengthSquaredVector3(CKVector3::From(&world->right)),
                                  LengthSquaredVector3(CKVector3::From(&world->up)),
                                  LengthSquaredVector3(CKVector3::From(&world->at))});
  *outRadius = radius * FastSqrt(largest);
}
