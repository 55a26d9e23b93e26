// The scene-node effect base, the follow point and the glow node.
#include "render/node_fx.h"

#include <cmath>
#include <cstring>

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/runtime/random.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/material.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/renderer.h"
#include "render/viewport.h"

namespace {

// Implements the shared scene-node effect base, a point that chases its target at a bounded speed,
// and a node that draws halo sprites through a particle tank. Load reads the fog byte and the
// sprite record; AfterLoad then copies both into the node's geometries and tank, so it must follow
// Load. Each frame the glow's Update lets the ordinary node update run first, then rewrites tank
// data from the camera position. Sprites with normals are handled one by one in the tank's arrays,
// while a glow without them changes only the tank's constants. Flicker draws on the two random
// helpers.
constexpr const char* kGlowLog = "effects";
constexpr float kGlowPi = 3.14159265f;

}  // namespace

// A draw of 0 gives 1 and a draw of 32767 gives -1. The cast comes before the multiplication, so
// the arithmetic is in float throughout.
float FxRandomSigned() { return 1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f; }
float FxRandomFraction() { return static_cast<float>(RandomInt()) / 32767.0f; }

// The result points at the member itself, so it follows later updates and lasts only as long as
// this object.
const CKVector3* CKFollowPoint::Update(float dt) {
  // Leaving here when the point has arrived also keeps a zero length away from FastInvSqrt below.
  if (m_Current.x == m_Target.x && m_Current.y == m_Target.y && m_Current.z == m_Target.z) return &m_Current;
  CKVector3 d;
  GetVector3Difference(&d, &m_Target, &m_Current);
  const float step = dt * m_fSpeed;
  const float lengthSq = d.x * d.x + d.y * d.y + d.z * d.z;
  // Comparing squares avoids a root. With speed 2 and dt 0.5 the step is 1: a target 0.8 away is
  // reached exactly, while one 5 away has its difference scaled by 1/5, a move of 1 unit. Without
  // the snap the point would overshoot and swing around its target.
  if (lengthSq < step * step) {
    m_Current = m_Target;
  } else {
    AddScaledVector3(&m_Current, &d, step * FastInvSqrt(lengthSq));
  }
  return &m_Current;
}

// ---------------------------------------------------------------------------
// CKSceneNodeFx

std::int32_t CKSceneNodeFx::Save(CKStream* stream, std::uint32_t mode) {
  CNode::Save(stream, mode);
  // Only the level mode carries the fog byte; Load tests the same mode, and the two must stay in
  // step or everything read after it shifts.
  if (mode == kModeLevel) stream->WriteValue(m_u8Fog);
  return 1;
}

std::int32_t CKSceneNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CNode::Load(stream, mode)) return 0;
  if (mode == kModeLevel && !stream->ReadValue(&m_u8Fog)) {
    PC_LOG(Error, kGlowLog, "effect node record cut off before its fog byte (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKSceneNodeFx::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel) {
    // Level data hold 0 or 1: the byte goes into bit 21 as it stands.
    const std::uint32_t fog = static_cast<std::uint32_t>(m_u8Fog) << 21;
    // A fog byte of 1 becomes 0x200000. The old bit is cleared first, so a byte of 0 also switches
    // fog off on a geometry that had it set.
    for (CGeometry* geometry = m_pRenderables; geometry; geometry = geometry->GetNextInNode())
      geometry->m_u32RenderFlags = (geometry->m_u32RenderFlags & ~kGeometryFog) | (fog & kGeometryFog);
  }
  return CNode::AfterLoad(mode);
}

float CKSceneNodeFx::ScaledStep(const CKClock* clock) { return clock != nullptr ? clock->GetStep(0) : 0.0f; }

// A missing clock counts as suspended, so callers that test for kClockRunning stop without a null
// check of their own.
std::uint32_t CKSceneNodeFx::ClockMode(const CKClock* clock) {
  return clock != nullptr ? clock->GetMode() : kClockSuspended;
}

// Null when the yellow pages, the viewport or its camera node is absent, so callers must test the
// result.
CKMatrix* CKSceneNodeFx::CameraMatrix() {
  const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
  const CSGMovable* node = viewport != nullptr ? viewport->GetCameraNode() : nullptr;
  return node != nullptr ? const_cast<CKMatrix*>(node->GetWorldMatrix()) : nullptr;
}

CParticleGeometry* CKSceneNodeFx::FirstParticleGeometry() const {
  // The kind test has to come before the cast, since a node may hold ordinary geometries.
  return m_pRenderables != nullptr && m_pRenderables->IsKindOf(CParticleGeometry::kTypeId)
             ? static_cast<CParticleGeometry*>(m_pRenderables)
             : nullptr;
}

GfxAtomic* CKSceneNodeFx::FirstAtomic() const { return m_pRenderables != nullptr ? m_pRenderables->GetAtomic() : nullptr; }

// ---------------------------------------------------------------------------
// CGlowNodeFx

CGlowNodeFx::~CGlowNodeFx() { FreeMemory(m_pPoints); }

// The three pointers share one block, so only the first is freed. Clearing them keeps the
// destructor from freeing the block a second time.
void CGlowNodeFx::ReleaseData() {
  FreeMemory(m_pPoints);
  m_pPoints = m_pNormals = m_pWorldNormals = nullptr;
  m_u32Count = 0;
  CNode::ReleaseData();
}

std::int32_t CGlowNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKSceneNodeFx::Load(stream, mode)) return 0;
  const std::int32_t at = stream->Tell();
  std::uint32_t count = 0;
  if (!stream->ReadValue(&count) || !stream->ReadValue(&m_fBaseSize) || stream->Read(m_au8Colour, 4) != 4) {
    PC_LOG(Error, kGlowLog, "glow record at offset %d cut off", at);
    return 0;
  }
  const bool normals = (m_u32Flags & kGlowNormals) != 0;
  // The product is made in 64 bits: 357913942 points x 12 would wrap to 8 in 32 bits and pass the
  // size test. The factor is 2, not 3, with normals because the world copies are not in the
  // record.
  const std::uint64_t bytes = static_cast<std::uint64_t>(count) * 12u * (normals ? 2u : 1u);
  if (bytes > static_cast<std::uint64_t>(stream->GetRemaining())) {
    PC_LOG(Error, kGlowLog, "glow record at offset %d: %u points do not fit the record", at, count);
    return 0;
  }
  // A repeated load replaces the former block. The count goes to 0 first, so a failed allocation
  // leaves an empty glow rather than a count without points.
  FreeMemory(m_pPoints);
  m_pPoints = m_pNormals = m_pWorldNormals = nullptr;
  m_u32Count = 0;
  if (count > 0) {
    // Points, then the normals and their world copies with flag bit 10.
    const std::size_t blocks = normals ? 3 : 1;
    m_pPoints = static_cast<CKVector3*>(AllocMemory(sizeof(CKVector3) * count * blocks));
    if (m_pPoints == nullptr) {
      PC_LOG(Error, kGlowLog, "glow record at offset %d: no memory for %u points", at, count);
      return 0;
    }
    if (normals) {
      // With 10 points the normals start at element 10 and the world normals at element 20 of the
      // block.
      m_pNormals = m_pPoints + count;
      m_pWorldNormals = m_pNormals + count;
    }
    m_u32Count = count;
    bool complete = true;
    for (std::uint32_t i = 0; i < count && complete; ++i) complete = stream->Read(&m_pPoints[i], 12) == 12;
    for (std::uint32_t i = 0; normals && i < count && complete; ++i) {
      complete = stream->Read(&m_pNormals[i], 12) == 12;
      if (complete) m_pWorldNormals[i] = m_pNormals[i];
    }
    if (!complete) return 0;
  }
  stream->ReadTextureRef(&m_pTexture, false);
  if (!stream->ReadValue(&m_fSizeFlickerThreshold) || !stream->ReadValue(&m_fSizeFlickerAmount) ||
      !stream->ReadValue(&m_fAlphaFlickerThreshold) || !stream->ReadValue(&m_u8AlphaFlickerBase) ||
      !stream->ReadValue(&m_u8AlphaFlickerRange)) {
    PC_LOG(Error, kGlowLog, "glow record at offset %d: flicker values cut off", at);
    return 0;
  }
  return 1;
}

std::int32_t CGlowNodeFx::AfterLoad(std::uint32_t mode) {
  CKSceneNodeFx::AfterLoad(mode);
  GfxAtomic* tank = FirstAtomic();
  GfxParticleTankInfo* info = tank != nullptr ? GfxParticleTankGetData(tank) : nullptr;
  // A node without a particle tank has nothing to fill, which is not an error.
  if (info == nullptr) return 1;
  // This must precede the copy loops below, which write one element per point and do no range
  // check of their own.
  if (m_u32Count > static_cast<std::uint32_t>(info->m_i32MaxPCount)) {
    PC_LOG(Error, kGlowLog, "glow: %u points, its tank holds %d", m_u32Count, info->m_i32MaxPCount);
    return 0;
  }
  info->m_afSize[0] = info->m_afSize[1] = m_fBaseSize;
  std::memcpy(&info->m_Colour, m_au8Colour, 4);
  info->m_fRotate = 0.0f;
  FxTankMarkChanged(info, kFxTankConstSize | kFxTankConstColour | kFxTankConstRotate);
  FxTankSetMaterialColour(tank, info->m_Colour);
  if (m_pTexture != nullptr) {
    FxTankSetTextureWindow(info, 0.0f, 0.0f, 1.0f, 1.0f);
    FxTankSetTexture(tank, m_pTexture);
  }
  FxTankArray positions(tank, kGfxPTankPosition);
  for (std::uint32_t i = 0; i < m_u32Count; ++i) positions.Set(i, m_pPoints[i]);
  // Alpha by angle needs a colour for each sprite, so every element starts with the loaded colour
  // until UpdateSprites rewrites it.
  if ((m_u32Flags & (kGlowNormals | kGlowAlphaByAngle)) == (kGlowNormals | kGlowAlphaByAngle)) {
    FxTankArray colours(tank, kGfxPTankColour);
    for (std::uint32_t i = 0; i < m_u32Count; ++i) colours.SetBytes(i, m_au8Colour, 4);
  }
  GfxParticleTankSetCount(tank, static_cast<std::int32_t>(m_u32Count));
  GfxParticleTankUnlock(tank);
  return 1;
}

std::uint8_t CGlowNodeFx::FlickerAlpha() const {
  const std::int32_t range = m_u8AlphaFlickerRange;
  // A range of 10 gives RandomInt() % 21 - 10, so -10 to 10 with both ends included.
  const std::int32_t offset = range > 0 ? RandomInt() % (2 * range + 1) - range : 0;
  const std::int32_t alpha = m_u8AlphaFlickerBase + offset;
  // Limited before the narrowing cast: base 250 plus 10 is 260, which would wrap to 4 instead of
  // staying at 255.
  return static_cast<std::uint8_t>(alpha < 0 ? 0 : alpha > 255 ? 255 : alpha);
}

void CGlowNodeFx::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                         std::uint32_t reserved2) {
  if (IsFrozen()) return;
  CNode::Update(passes, clock, camera, reserved1, reserved2);
  // The glow is drawn as it stands while the clock does not run.
  if (m_u16FrameStamp != GetRenderFrameStamp() || ClockMode(clock) != kClockRunning) return;
  const CKMatrix* eyeMatrix = CameraMatrix();
  GfxAtomic* tank = FirstAtomic();
  if (eyeMatrix == nullptr || tank == nullptr || GfxParticleTankGetData(tank) == nullptr) return;
  const CKVector3 eye(eyeMatrix->pos.x, eyeMatrix->pos.y, eyeMatrix->pos.z);
  // Records that tank arrays were taken, so that one unlock at the end serves both the position
  // loop and UpdateSprites. UpdateWhole and ConstantFlicker touch only the tank's constants and
  // leave it false.
  bool locked = false;
  // The loaded points stay untouched and are transformed afresh each time. This has to run before
  // UpdateSprites, which reads the positions back from the tank.
  if ((m_u32Flags & kGlowWorldPoints) != 0) {
    FxTankArray positions(tank, kGfxPTankPosition);
    const CKMatrix* world = GetWorldMatrix();
    for (std::uint32_t i = 0; i < m_u32Count && positions; ++i) {
      CKVector3 p;
      world->TransformPoints(&p, &m_pPoints[i], 1);
      positions.Set(i, p);
    }
    locked = true;
  }
  if ((m_u32Flags & kGlowViewDependent) != 0) {
    if ((m_u32Flags & kGlowNormals) != 0) {
      UpdateSprites(eye);
      locked = true;
    } else {
      UpdateWhole(eye);
    }
  } else if ((m_u32Flags & kGlowFlicker) != 0) {
    ConstantFlicker();
  }
  if (locked) GfxParticleTankUnlock(tank);
}

void CGlowNodeFx::UpdateSprites(const CKVector3& eye) {
  GfxAtomic* tank = FirstAtomic();
  const std::uint32_t flags = m_u32Flags;
  FxTankArray positions(tank, kGfxPTankPosition);
  // Each optional array is requested only when a flag needs it, otherwise 0 is passed; the tests
  // at the end of the loop skip an array that was not obtained.
  FxTankArray rotations(tank, (flags & kGlowRotationByAngle) != 0 ? kGfxPTank2DRotate : 0);
  FxTankArray sizes(tank, (flags & (kGlowSizeByAngle | kGlowFlicker)) != 0 ? kGfxPTankSize : 0);
  FxTankArray colours(tank, (flags & (kGlowAlphaByAngle | kGlowFlicker)) != 0 ? kGfxPTankColour : 0);
  const CKVector3* normals = m_pNormals;
  if ((flags & kGlowWorldPoints) != 0) {
    // The result goes to the third part of the block, because transforming the loaded normals in
    // place would add up the rotation frame after frame.
    GetWorldMatrix()->TransformVectors(m_pWorldNormals, m_pNormals, static_cast<std::int32_t>(m_u32Count));
    normals = m_pWorldNormals;
  }
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    CKVector3 p = positions ? positions.Get(i) : m_pPoints[i];
    CKVector3 d;
    GetVector3Difference(&d, &p, &eye);
    NormalizeVector3(&d);
    // The direction runs from the eye to the sprite, so a normal pointing towards the camera gives
    // a negative value.
    const float t = d.x * normals[i].x + d.y * normals[i].y + d.z * normals[i].z;
    // These defaults stand for a sprite seen from behind or side-on: size 0 and alpha 0 hide it in
    // whichever of the two arrays is in use.
    float size[2] = {0.0f, 0.0f};
    std::uint8_t colour[4] = {m_au8Colour[0], m_au8Colour[1], m_au8Colour[2], 0};
    float rotation = 0.0f;
    if (t < 0.0f) {
      // Facing the camera: t^2 grows from side-on (0) to head-on (1).
      const float t2 = t * t;
      // With t = -0.5, t2 is 0.25: a base size of 2 becomes 0.5, an alpha of 200 becomes 50 and
      // the rotation is a quarter of pi.
      size[0] = size[1] = (flags & kGlowSizeByAngle) != 0 ? t2 * m_fBaseSize : m_fBaseSize;
      colour[3] = (flags & kGlowAlphaByAngle) != 0 ? static_cast<std::uint8_t>(t2 * m_au8Colour[3]) : m_au8Colour[3];
      if ((flags & kGlowRotationByAngle) != 0) rotation = t2 * kGlowPi;
      if ((flags & kGlowFlicker) != 0) {
        if (FxRandomFraction() >= m_fAlphaFlickerThreshold && FlickerAlpha() < colour[3]) colour[3] = FlickerAlpha();
        // Flicker happens when the draw reaches the threshold, so a higher threshold makes it
        // rarer: 0.75 lets through about a quarter of evenly spread draws. The factor multiplies
        // the size already scaled by angle.
        if (FxRandomFraction() >= m_fSizeFlickerThreshold) {
          const float first = SizeFlickerFactor();
          size[0] *= first;
          // Reusing the first factor keeps the sprite's proportions; otherwise the second axis
          // gets a draw of its own.
          size[1] *= (flags & kGlowUniformFlicker) != 0 ? first : SizeFlickerFactor();
        }
      }
    }
    if (rotations) rotations.SetFloat(i, rotation);
    if (sizes) sizes.SetBytes(i, size, 8);
    if (colours) colours.SetBytes(i, colour, 4);
  }
}

// Treats the glow as one sprite: the node's position stands for all points and the right axis of
// its world matrix takes the place of the normal.
void CGlowNodeFx::UpdateWhole(const CKVector3& eye) {
  GfxAtomic* tank = FirstAtomic();
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  const CKMatrix* world = GetWorldMatrix();
  CKVector3 d;
  GetVector3Difference(&d, CKVector3::From(&world->pos), &eye);
  NormalizeVector3(&d);
  const float t = d.x * world->right.x + d.y * world->right.y + d.z * world->right.z;
  // Seen from behind the constants keep their last values.
  if (t >= 0.0f) return;
  const float t2 = t * t;
  if ((m_u32Flags & kGlowRotationByAngle) != 0) {
    info->m_fRotate = t2 * kGlowPi;
    FxTankMarkChanged(info, kFxTankConstRotate);
  }
  if ((m_u32Flags & kGlowSizeByAngle) != 0) {
    info->m_afSize[0] = info->m_afSize[1] = t2 * m_fBaseSize;
    FxTankMarkChanged(info, kFxTankConstSize);
  }
  if ((m_u32Flags & kGlowAlphaByAngle) != 0) {
    // Alpha is scaled from the loaded colour, not from the tank's last one, which would fade
    // further with every frame.
    std::memcpy(&info->m_Colour, m_au8Colour, 4);
    info->m_Colour.m_u8Alpha = static_cast<std::uint8_t>(t2 * m_au8Colour[3]);
    FxTankMarkChanged(info, kFxTankConstColour);
    FxTankSetMaterialColour(tank, info->m_Colour);
  }
  if ((m_u32Flags & kGlowFlicker) != 0) ConstantFlicker();
}

// Starts from the loaded colour and base size on each call, so flicker never builds up between
// frames, and a draw below its threshold restores the plain value. The rotation is not touched.
void CGlowNodeFx::ConstantFlicker() {
  GfxAtomic* tank = FirstAtomic();
  GfxParticleTankInfo* info = GfxParticleTankGetData(tank);
  std::memcpy(&info->m_Colour, m_au8Colour, 4);
  if (FxRandomFraction() >= m_fAlphaFlickerThreshold) info->m_Colour.m_u8Alpha = FlickerAlpha();
  FxTankSetMaterialColour(tank, info->m_Colour);
  info->m_afSize[0] = info->m_afSize[1] = m_fBaseSize;
  if (FxRandomFraction() >= m_fSizeFlickerThreshold) {
    const float first = SizeFlickerFactor();
    info->m_afSize[0] *= first;
    info->m_afSize[1] *= (m_u32Flags & kGlowUniformFlicker) != 0 ? first : SizeFlickerFactor();
  }
  // Marked even when neither value flickered, since both constants were rewritten above.
  FxTankMarkChanged(info, kFxTankConstSize | kFxTankConstColour);
}
