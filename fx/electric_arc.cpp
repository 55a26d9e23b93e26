/*
 * Draws a jagged ribbon mesh between two points and runs its short life. The data object supplies
 * widths, jitter, times and fade speeds, while the node owns the run. AfterLoad tests once whether
 * the mesh can hold the ribbon and records it in m_bDrawable, which the mesh-writing methods check
 * before they touch a vertex. A run needs SetData before Start; Update then advances the clock,
 * reshapes the mesh at intervals, turns it to the camera, fades it and finally calls Stop itself.
 * The ribbon is built one unit long, so moving an end point needs just a new matrix and scale.
 */
#include "fx/electric_arc.h"

#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kArcLog = "fx";

// 1 - 2r / 32767: a signed draw in [-1, 1].
float ArcSigned() { return 1.0f - 2.0f * static_cast<float>(RandomInt()) / 32767.0f; }
// r / 32767: a draw in [0, 1].
float ArcUnit() { return static_cast<float>(RandomInt()) / 32767.0f; }

// The alpha step of one frame, truncated; huge or not-a-number steps count
// as a full range or nothing.
std::int32_t ArcAlphaStep(float amount) {
  // The negated test also catches a NaN, for which every comparison is false; converting one to an
  // integer would be undefined.
  if (!(amount > 0.0f)) return 0;
  // 256 exceeds the whole alpha range, so the caller's clamp lands on 0 or 255 in one step.
  // Smaller amounts are truncated: a speed of 320 over 0.02 s is 6.4 and gives 6.
  if (amount >= 256.0f) return 256;
  return static_cast<std::int32_t>(amount);
}

CKVector3 ArcSum(const CKVector3& a, const CKVector3& b, float s) {
  return CKVector3(a.x + s * b.x, a.y + s * b.y, a.z + s * b.z);
}

// Accepts null, so callers can pass FirstGeometry() or a missing second geometry straight in and
// test just the result.
GfxGeometry* ArcMesh(CGeometry* geometry) {
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  return atomic != nullptr ? atomic->m_pGeometry : nullptr;
}

GfxV3d* ArcVertices(GfxGeometry* mesh) {
  if (mesh == nullptr || mesh->m_i32NumMorphTargets < 1) return nullptr;
  return GfxGeometryGetMorphTarget(mesh, 0)->m_pVerts;
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKElectricArcFxData::GetNodeType() { return CKElectricArcNodeFx::kTypeId; }

std::int32_t CKElectricArcFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // Emptied first, so that a reload without the curve flag does not keep the keys of the previous
  // record.
  m_Curve.clear();
  // The chain stops at the first failed read, and its order is the record's layout. The flags come
  // last because one of their bits decides whether a curve follows.
  bool ok = stream->ReadValue(&m_fLife) && stream->ReadValue(&m_fHalfWidth) && stream->ReadValue(&m_fJitter) &&
            stream->ReadValue(&m_fRebuildInterval) && stream->ReadValue(&m_fBranchLength) &&
            stream->ReadValue(&m_fBranchWidth) && stream->ReadValue(&m_fBranchJitter) &&
            stream->ReadValue(&m_fLifeBias) && stream->ReadValue(&m_u8TextureFrame) && stream->ReadValue(&m_fFadeIn) &&
            stream->ReadValue(&m_fFadeOut) && stream->ReadValue(&m_u8Flags);
  if (ok && (m_u8Flags & kFlagCurve) != 0) {
    ok = ReadFxCurve(stream, &m_Curve);
  }
  if (!ok) {
    m_Curve.clear();
    PC_LOG(Error, kArcLog, "electric arc data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKElectricArcFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}

float CKElectricArcFxData::CurveValue(float t) const { return FxCurveValue(m_Curve, t); }

float CKElectricArcFxData::GetOffset(float t) const {
  // Draws a new random number on each call, so the same t gives a different offset at every
  // rebuild. With a curve value of 0.2 and a jitter of 0.1 the result lies between 0.1 and 0.3.
  const float base = (m_u8Flags & kFlagCurve) != 0 ? CurveValue(t) : 0.0f;
  return base + m_fJitter * ArcSigned();
}

// ---------------------------------------------------------------- node

std::int32_t CKElectricArcNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  if (!stream->ReadValue(&m_u8Segments) || !stream->ReadValue(&m_u8BranchSegments) ||
      !stream->ReadValue(&m_u8TextureFrames)) {
    PC_LOG(Error, kArcLog, "electric arc node record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKElectricArcNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CKNode3dFx::Save(stream, mode);
  if (mode == kModeLevel) {
    stream->WriteValue(m_u8Segments);
    stream->WriteValue(m_u8BranchSegments);
    stream->WriteValue(m_u8TextureFrames);
  }
  return 1;
}

std::int32_t CKElectricArcNodeFx::Reset(std::uint32_t mode) {
  CKNode3dFx::Reset(mode);
  AddToSaveList(this);
  return 1;
}

CNode* CKElectricArcNodeFx::SceneNode() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(m_pSceneObject)
                                                                              : nullptr;
}

CGeometry* CKElectricArcNodeFx::FirstGeometry() const {
  CNode* node = SceneNode();
  return node != nullptr ? node->GetRenderables() : nullptr;
}

std::int32_t CKElectricArcNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_pData = nullptr;
  m_vStart = CKVector3(0.0f, 0.0f, 0.0f);
  m_vEnd = CKVector3(0.0f, 0.0f, 1.0f);
  m_fElapsed = 0.0f;
  m_fRebuildTimer = 0.0f;
  Hide();
  // The ribbon needs a pair of vertices per point of the ribbon and of the branch.
  GfxGeometry* mesh = ArcMesh(FirstGeometry());
  // With 8 segments and 3 branch segments this is 2 * 9 + 2 * 4 = 26. A node without a branch
  // still needs one spare pair, because SetTextureFrame writes coordinates for that pair too.
  const std::int32_t needed = 2 * (m_u8Segments + 1) + 2 * (m_u8BranchSegments + 1);
  m_bDrawable = false;
  if (SceneNode() == nullptr) {
    PC_LOG(Warn, kArcLog, "electric arc node without a scene node; it never draws");
  } else if (m_u8Segments == 0 || m_u8TextureFrames == 0) {
    PC_LOG(Warn, kArcLog, "electric arc node with %u segments and %u texture frames; it never draws",
           static_cast<unsigned>(m_u8Segments), static_cast<unsigned>(m_u8TextureFrames));
  } else if (mesh == nullptr || ArcVertices(mesh) == nullptr || mesh->m_i32NumVertices < needed) {
    PC_LOG(Warn, kArcLog, "electric arc geometry holds %d vertices, %d needed; it never draws",
           mesh != nullptr ? mesh->m_i32NumVertices : 0, needed);
  } else {
    m_bDrawable = true;
  }
  return 1;
}

void CKElectricArcNodeFx::ReleaseData() {
  m_pData = nullptr;
  m_bDrawable = false;
  CKNode3dFx::ReleaseData();
}

void CKElectricArcNodeFx::SetData(CKFxData* data) {
  // Data of another kind counts as none: Start then sets a life of 0 and the next Update stops the
  // node.
  m_pData = data != nullptr && data->IsKindOf(CKElectricArcFxData::kTypeId) ? static_cast<CKElectricArcFxData*>(data)
                                                                           : nullptr;
}

void CKElectricArcNodeFx::SetEndPoints(const CKVector3& start, const CKVector3& end, const CKObject* owner) {
  if (!IsTaken() || owner != m_pOwner) return;
  m_vStart = start;
  m_vEnd = end;
  PC_LOG(Debug, kArcLog, "arc (%.2f, %.2f, %.2f) to (%.2f, %.2f, %.2f)", start.x, start.y, start.z, end.x, end.y,
         end.z);
}

void CKElectricArcNodeFx::SetStartPoint(const CKVector3& start, const CKObject* owner) {
  if (IsTaken() && owner == m_pOwner) m_vStart = start;
}

// Writes one vertex pair per point, at x plus and minus the half width, with y left at 0, so the
// ribbon is flat in the xz plane. For 4 segments the points lie at z = -0.5, -0.25, 0, 0.25 and
// 0.5.
void CKElectricArcNodeFx::Rebuild() {
  if (!m_bDrawable || m_pData == nullptr) return;
  GfxGeometry* mesh = ArcMesh(FirstGeometry());
  GfxV3d* out = ArcVertices(mesh);
  if (out == nullptr) return;
  GfxGeometryLock(mesh, kGfxGeometryLockVertices);
  const std::uint32_t n = m_u8Segments;
  const float w = m_pData->m_fHalfWidth;
  CKVector3 p(0.0f, 0.0f, -0.5f);
  CKVector3 previous = p;
  float t = 0.0f;
  float z = -0.5f;
  const float step = 1.0f / static_cast<float>(n);
  for (std::uint32_t i = 1; i <= n; ++i) {
    // This pair belongs to the point found in the previous pass. The offset drawn in the last pass
    // therefore never reaches the ribbon, whose final pair is written after the loop.
    out[2 * (i - 1)] = GfxV3d{p.x + w, p.y, p.z};
    out[2 * (i - 1) + 1] = GfxV3d{p.x - w, p.y, p.z};
    z += step;
    t += step;
    p = CKVector3(m_pData->GetOffset(t), 0.0f, z);
    // A branch point of -1 matches no i, so the branch start and direction of an earlier rebuild
    // stay in use. Otherwise the branch leaves along the segment that leads into this point.
    if (static_cast<std::int32_t>(i) == m_i16BranchPoint) {
      m_vBranchStart = p;
      CKVector3 d(p.x - previous.x, p.y - previous.y, p.z - previous.z);
      NormalizeVector3(&d);
      m_vBranchDirection = d;
    }
    previous = p;
  }
  // Both ends stay on the axis.
  out[2 * n] = GfxV3d{w, 0.0f, 0.5f};
  out[2 * n + 1] = GfxV3d{-w, 0.0f, 0.5f};
  // BuildBranch does not lock the mesh itself; it writes under the lock taken above, so it must
  // run before the unlock.
  if (m_u8BranchSegments > 0) BuildBranch(m_vBranchStart, m_vBranchDirection);
  GfxGeometryUnlock(mesh);
  // Not tested for null, because AfterLoad sets m_bDrawable only when there is a scene node.
  CNode* node = SceneNode();
  if (const CKMatrix* modelling = node->GetModellingMatrix()) {
    CKMatrix matrix = *modelling;
    const CKVector3 mid((m_vStart.x + m_vEnd.x) * 0.5f, (m_vStart.y + m_vEnd.y) * 0.5f, (m_vStart.z + m_vEnd.z) * 0.5f);
    SetMatrixPos(&matrix, &mid);
    matrix.type &= ~kGfxMatrixIdentity;
    node->SetMatrix(&matrix);
  }
  // The mesh spans one unit along z, so the distance serves directly as the z scale: for ends 3
  // apart, z = -0.5 lands 1.5 from the middle.
  node->SetScale(1.0f, 1.0f, Vec3Distance(&m_vStart, &m_vEnd));
}

void CKElectricArcNodeFx::BuildBranch(const CKVector3& start, const CKVector3& direction) {
  if (!m_bDrawable || m_pData == nullptr || m_u8BranchSegments == 0) return;
  GfxV3d* out = ArcVertices(ArcMesh(FirstGeometry()));
  if (out == nullptr) return;
  const std::uint32_t m = m_u8BranchSegments;
  // The length is drawn anew at each rebuild, and both the step and the sideways reach follow from
  // it. A length of 2 with 4 segments and a branch jitter of 0.1 gives steps of 0.5 and a reach of
  // 0.2.
  const float length = ArcUnit() * m_pData->m_fBranchLength;
  const float f = length * m_pData->m_fBranchJitter;
  const float step = length / static_cast<float>(m);
  const CKVector3 side(-direction.z, direction.y, -direction.x);
  const float e = m_pData->m_fHalfWidth * m_pData->m_fBranchWidth;
  CKVector3 base = start;
  CKVector3 p = start;
  // The branch shares the ribbon's vertex array and starts right after its last pair: at vertex 18
  // for 8 segments.
  GfxV3d* pairs = out + 2 * (m_u8Segments + 1);
  for (std::uint32_t k = 0; k <= m; ++k) {
    const CKVector3 a = ArcSum(p, side, e);
    const CKVector3 b = ArcSum(p, side, -e);
    pairs[2 * k] = a;
    pairs[2 * k + 1] = b;
    // base walks straight on while p strays from it, so sideways offsets do not add up along the
    // branch. The first pair sits exactly on the start.
    base = ArcSum(base, direction, step);
    const float j = (m_pData->m_u8Flags & CKElectricArcFxData::kFlagBothSides) != 0 ? ArcSigned() : ArcUnit();
    p = ArcSum(base, side, j * f);
  }
}

void CKElectricArcNodeFx::SetTextureFrame() {
  if (!m_bDrawable || m_u8TextureFrame == 0) return;
  const float frames = static_cast<float>(m_u8TextureFrames);
  // Frames are stacked along v and counted from 1: frame 2 of 4 covers v from 0.25 to 0.5. Frame 0
  // means none and has returned above.
  const float v0 = static_cast<float>(m_u8TextureFrame - 1) / frames;
  const float v1 = static_cast<float>(m_u8TextureFrame) / frames;
  CGeometry* first = FirstGeometry();
  GfxGeometry* mesh = ArcMesh(first);
  if (mesh != nullptr && mesh->m_i32NumTexCoordSets > 0 && mesh->m_pTexCoords[0] != nullptr) {
    GfxGeometryLock(mesh, kGfxGeometryLockTexCoords1);
    GfxTexCoords* uv = mesh->m_pTexCoords[0];
    const std::uint32_t pairs = (m_u8Segments + 1u) + (m_u8BranchSegments + 1u);
    for (std::uint32_t p = 0; p < pairs; ++p) {
      // Neighbouring segments share a pair, so v alternates between the frame's two edges and the
      // picture is mirrored from one segment to the next.
      const float v = (p % 2) == 0 ? v0 : v1;
      uv[2 * p] = GfxTexCoords{0.0f, v};
      uv[2 * p + 1] = GfxTexCoords{1.0f, v};
    }
    GfxGeometryUnlock(mesh);
  }
  // The node's second geometry is optional. When present with at least 8 vertices, it is treated
  // as two quads of four and shows the same frame.
  GfxGeometry* strip = ArcMesh(first != nullptr ? first->GetNextInNode() : nullptr);
  if (strip != nullptr && strip->m_i32NumVertices >= 8 && strip->m_i32NumTexCoordSets > 0 &&
      strip->m_pTexCoords[0] != nullptr) {
    GfxGeometryLock(strip, kGfxGeometryLockTexCoords1);
    GfxTexCoords* uv = strip->m_pTexCoords[0];
    for (std::uint32_t quad = 0; quad < 2; ++quad) {
      uv[4 * quad] = GfxTexCoords{0.0f, v0};
      uv[4 * quad + 1] = GfxTexCoords{0.0f, v1};
      uv[4 * quad + 2] = GfxTexCoords{1.0f, v0};
      uv[4 * quad + 3] = GfxTexCoords{1.0f, v1};
    }
    GfxGeometryUnlock(strip);
  }
}

void CKElectricArcNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  // A node that cannot draw, or a frame outside the strip, runs its time hidden.
  const bool drawn = m_bDrawable && m_pData != nullptr && m_pData->m_u8TextureFrame != 0;
  if (drawn) Show();
  // This mesh still uses the previous run's branch point.
  Rebuild();
  m_fElapsed = 0.0f;
  m_fRebuildTimer = 0.0f;
  // Asks Update to draw a new branch point, which then holds for the rest of this run.
  m_i16BranchPoint = -1;
  if (m_pData == nullptr) {
    m_fLife = 0.0f;
    m_fFadeOutTime = 0.0f;
    m_u8Alpha = 0;
    return;
  }
  if (m_u8TextureFrames >= m_pData->m_u8TextureFrame) {
    m_u8TextureFrame = m_pData->m_u8TextureFrame;
    SetTextureFrame();
  }
  m_fLife = m_pData->m_fLife;
  if ((m_pData->m_u8Flags & CKElectricArcFxData::kFlagRandomLife) != 0)
    m_fLife = m_pData->m_fLife + m_pData->m_fLifeBias * ArcSigned();
  m_u8Alpha = 0;
  // Places the start of the fade so that 255 alpha units at the fade-out speed end together with
  // the life: a life of 2 s and a speed of 510 give 1.5 s.
  m_fFadeOutTime = m_fLife - 255.0f / m_pData->m_fFadeOut;
}

void CKElectricArcNodeFx::ApplyAlpha() {
  SetFxNodeAlpha(SceneNode(), m_u8Alpha);
}

void CKElectricArcNodeFx::Update(CKClock* frame) {
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  m_fElapsed += dt;
  if (m_pData == nullptr || m_fElapsed >= m_fLife) {
    Stop();
    return;
  }
  m_fRebuildTimer += dt;
  // Picks an inner point, so the branch does not leave from an end: with 8 segments the result is
  // 1 to 7, and a draw of 0.5 gives 4.
  if (m_i16BranchPoint == -1)
    m_i16BranchPoint = static_cast<std::int16_t>(1.0f + ArcUnit() * static_cast<float>(m_u8Segments - 2));
  if (m_fRebuildTimer > m_pData->m_fRebuildInterval) {
    Rebuild();
    m_fRebuildTimer = 0.0f;
  }
  // Facing: the ribbon's flat side to the camera.
  if (CNode* node = SceneNode()) {
    CKVector3 d(m_vEnd.x - m_vStart.x, m_vEnd.y - m_vStart.y, m_vEnd.z - m_vStart.z);
    const float length = GetVector3Length(&d);
    if (length != 0.0f) NormalizeVector3(&d);
    CKVector3 cameraAt(0.0f, 0.0f, 1.0f);
    CKVector3 cameraRight(1.0f, 0.0f, 0.0f);
    if (const CKMatrix* camera = CKSceneNodeFx::CameraMatrix()) {
      cameraAt = *CKVector3::From(&camera->at);
      cameraRight = *CKVector3::From(&camera->right);
    }
    CKVector3 right{};
    CrossVector3(&right, &d, &cameraAt);
    CKVector3 up{};
    CrossVector3(&up, &right, &d);
    // Negating both right and at turns the ribbon half round about up. The up vector needs no
    // change, since it is the product of the two and their signs cancel.
    if (d.x * cameraRight.x + d.y * cameraRight.y + d.z * cameraRight.z > 0.0f) {
      NegateVector3(&right, &right);
      NegateVector3(&d, &d);
    }
    CKMatrix matrix{};
    MatrixSetIdentity(&matrix);
    SetMatrixRight(&matrix, &right);
    SetMatrixUp(&matrix, &up);
    MatrixSetAt(&matrix, &d);
    const CKVector3 mid((m_vStart.x + m_vEnd.x) * 0.5f, (m_vStart.y + m_vEnd.y) * 0.5f, (m_vStart.z + m_vEnd.z) * 0.5f);
    SetMatrixPos(&matrix, &mid);
    matrix.type = 0;
    node->SetMatrix(&matrix);
    if ((m_pData->m_u8Flags & CKElectricArcFxData::kFlagWidthGrows) != 0)
      node->ScaleXYZ(length, 1.0f, length);
    else
      node->ScaleXYZ(1.0f, 1.0f, length);
  }
  // The fades, in whole alpha steps.
  if (m_u8Alpha < 255 && m_fElapsed < m_fFadeOutTime) {
    // Added as a wide integer and clamped before narrowing: 250 + 20 becomes 255 instead of
    // wrapping to 14.
    const std::int32_t a = m_u8Alpha + ArcAlphaStep(dt * m_pData->m_fFadeIn);
    m_u8Alpha = static_cast<std::uint8_t>(a > 255 ? 255 : a);
    ApplyAlpha();
  }
  if (m_u8Alpha > 0 && m_fElapsed > m_fFadeOutTime) {
    const std::int32_t a = m_u8Alpha - ArcAlphaStep(dt * m_pData->m_fFadeOut);
    m_u8Alpha = static_cast<std::uint8_t>(a < 1 ? 0 : a);
    ApplyAlpha();
  }
}

void CKElectricArcNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  Hide();
}
