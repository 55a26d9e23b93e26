// CKSurfaceParticlesRendable: surface particles faded with the camera's depth.
#include "render/surface_particles.h"

#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/d3d9/state_shadow.h"
#include "gfx/core/frame.h"
#include "gfx/world/atomic.h"
#include "gfx/world/particles/particle_tank.h"
#include "platform/os/log.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/render_pass.h"

namespace {

constexpr const char* kSurfaceLog = "effects";
// Used as the alpha-test function: a pixel passes when its alpha is greater than the reference, so
// a pixel equal to the reference is dropped.
constexpr std::uint32_t kSurfaceAlphaGreater = 5;

// Follows the record to its particle object and that object's tank. The particles pointer is
// already set when the atomic turns out to be missing, so callers have to test the returned tank,
// not the pointer.
GfxParticleTankInfo* SurfaceTank(const MaterialSurfaceParticles* record, CParticleGeometry** particles) {
  CKBase* object = record != nullptr ? record->m_pParticleObject : nullptr;
  if (object == nullptr || !object->IsKindOf(CParticleGeometry::kTypeId)) return nullptr;
  *particles = static_cast<CParticleGeometry*>(object);
  GfxAtomic* atomic = (*particles)->GetAtomic();
  return atomic != nullptr ? GfxParticleTankGetData(atomic) : nullptr;
}

}  // namespace

void SurfaceParticleColourWriter(const GfxParticleTankInfo* tank, const std::uint8_t* rgba, std::uint32_t out[4]) {
  // The four tint bytes are read by index from the red one, so the colour's fields must lie
  // together in the order red, green, blue, alpha, the same order as rgba.
  const std::uint8_t* tint = &tank->m_Colour.m_u8Red;
  std::uint32_t channel[4];
  // Widening to 32 bits keeps the product whole (at most 255 * 255 = 65025). A tint of 255 changes
  // nothing; 200 with a tint of 128 gives 25600 / 255 = 100.
  for (int c = 0; c < 4; ++c) channel[c] = static_cast<std::uint32_t>(rgba[c]) * tint[c] / 255u;
  const std::uint32_t argb = channel[3] << 24 | channel[0] << 16 | channel[1] << 8 | channel[2];
  out[0] = out[1] = out[2] = out[3] = argb;
}

// Mode 1 rises from 0 to 255 between near and far; any other mode falls from 255 to 0. With near
// 10, far 30 and depth 15, mode 1 gives 0.25 * 255 = 63 and mode 2 gives 0.75 * 255 = 191, both
// cut to whole numbers.
std::uint8_t SurfaceParticleAlpha(std::uint32_t mode, float depth, float nearDistance, float farDistance) {
  // Near equal to far: a step at the far distance.
  if (depth >= farDistance) return mode == 1 ? 255 : 0;
  if (depth <= nearDistance) return mode == 1 ? 0 : 255;
  // The two tests above leave only depths strictly between near and far, so the range is above
  // zero and the division cannot fail, even for records where near equals far.
  const float range = farDistance - nearDistance;
  const float f = mode == 1 ? (depth - nearDistance) / range : (farDistance - depth) / range;
  return static_cast<std::uint8_t>(f * 255.0f);
}

// Widens the texture window around its centre as depth grows, so the picture fills less of each
// particle. Here the near test comes first: when near, far and depth are all equal the window is
// the full 0 to 1.
void SurfaceParticleWindow(float depth, float nearDistance, float farDistance, float out[4]) {
  if (depth <= nearDistance) {
    out[0] = out[1] = 0.0f;
    out[2] = out[3] = 1.0f;
    return;
  }
  if (depth >= farDistance) {
    // All four coordinates meet at the centre of the texture, so the window has no extent left.
    out[0] = out[1] = out[2] = out[3] = 0.5f;
    return;
  }
  // The small addend bounds the divisor just short of far, holding f to about 5000. Halfway
  // between near and far, f is 0.5 / 0.5001, about 1, and the window runs from about -0.5 to 1.5.
  const float f = 0.5f / ((farDistance - depth) / (farDistance - nearDistance) + 0.0001f);
  out[0] = out[1] = 0.5f - f;
  out[2] = out[3] = 0.5f + f;
}

void CKSurfaceParticlesRendable::ReleaseData() {
  // Both pointers are only dropped, not freed. With the record gone SurfaceTank returns null, so a
  // later Draw leaves early.
  m_pLightSet = nullptr;
  m_pSurface = nullptr;
}

std::int32_t CKSurfaceParticlesRendable::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

std::int32_t CKSurfaceParticlesRendable::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  CKBase* geometry = nullptr;
  // The reference comes before the colour, in the order Save writes them. The geometry member is
  // assigned only once both reads have succeeded.
  if (stream->ReadObjectRef(&geometry, CGeometry::kTypeId) < 4 || !stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Error, kSurfaceLog, "surface particles record cut off (offset %d)", stream->Tell());
    return 0;
  }
  m_pSurfaceGeometry = static_cast<CGeometry*>(geometry);
  return 1;
}

std::int32_t CKSurfaceParticlesRendable::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pSurfaceGeometry);
  stream->WriteValue(m_u32Colour);
  return 1;
}

// A missing record is logged but still counts as success; the rendable then stays in the level and
// draws nothing.
std::int32_t CKSurfaceParticlesRendable::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  const CMaterial* material = m_pSurfaceGeometry != nullptr ? m_pSurfaceGeometry->GetMaterial() : nullptr;
  m_pSurface = material != nullptr ? material->GetSurfaceParticles() : nullptr;
  if (m_pSurface == nullptr) {
    PC_LOG(Warn, kSurfaceLog, "surface particles: the surface's material has no surface-particle record");
    return 1;
  }
  CParticleGeometry* particles = nullptr;
  if (GfxParticleTankInfo* tank = SurfaceTank(m_pSurface, &particles)) tank->m_pfnVertexColour = SurfaceParticleColourWriter;
  return 1;
}

void CKSurfaceParticlesRendable::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera,
                                        std::uint32_t distanceCull, float distanceSq) {
  (void)clock; (void)camera; (void)distanceCull; (void)distanceSq;
  // The distance arguments go unused because Draw makes its own far test, on depth along the view
  // axis.
  if (passes != nullptr && passes[GetPassIndex()] != nullptr) passes[GetPassIndex()]->Add(this);
}

// Borrows two shared things for the length of the particle draw: the camera matrix, whose right
// and up axes are replaced, and the material's tank. The early returns all come before the first
// change to the camera, and a new one must too, or the axes would stay turned.
void CKSurfaceParticlesRendable::Draw(CKClock* clock) {
  CKMatrix* eye = CKSceneNodeFx::CameraMatrix();
  GfxAtomic* surface = m_pSurfaceGeometry != nullptr ? m_pSurfaceGeometry->GetAtomic() : nullptr;
  CParticleGeometry* particles = nullptr;
  GfxParticleTankInfo* tank = SurfaceTank(m_pSurface, &particles);
  if (eye == nullptr || surface == nullptr || tank == nullptr) return;
  const GfxSphere* sphere = GfxAtomicGetWorldBoundingSphere(surface);
  CKVector3 toSurface;
  GetVector3Difference(&toSurface, CKVector3::From(&sphere->m_Center), CKVector3::From(&eye->pos));
  // Depth is the sphere centre's offset projected on the camera's forward axis, not the straight
  // distance. It is negative for a centre behind the camera.
  const float depth = toSurface.x * eye->at.x + toSurface.y * eye->at.y + toSurface.z * eye->at.z;
  if (depth > m_pSurface->m_fFar) return;
  GfxAtomic* atomic = particles->GetAtomic();
  // A pending sphere update is settled before the surface's sphere is copied in, and the flag is
  // cleared afterwards so that a later resync does not replace the copy.
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) GfxAtomicResyncMorphSphere(atomic);
  atomic->m_BoundingSphere = *sphere;
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  atomic->m_Object.m_Header.m_u8PrivateFlags =
      static_cast<std::uint8_t>(atomic->m_Object.m_Header.m_u8PrivateFlags | kGfxAtomicPrivateWorldBoundDirty);
  // The particles are drawn in the surface's space.
  GfxFrame* frame = GfxAtomicGetFrame(surface);
  const CKMatrix* surfaceWorld = frame != nullptr ? static_cast<const CKMatrix*>(GfxFrameGetWorldMatrix(frame)) : nullptr;
  CKMatrix identity;
  MatrixSetIdentity(&identity);
  if (surfaceWorld == nullptr) surfaceWorld = &identity;
  GfxD3D9SetWorldMatrix(nullptr);
  GfxD3D9SetTransform(d3d9::D3DTS_WORLD, reinterpret_cast<const d3d9::D3DMATRIX*>(surfaceWorld));
  // Facing: the camera's right and up brought into the surface's space.
  const CKVector3 savedRight(eye->right.x, eye->right.y, eye->right.z);
  const CKVector3 savedUp(eye->up.x, eye->up.y, eye->up.z);
  // The result is written over the camera's own axis, which is why the saved copy serves as input.
  // Particle code that reads the camera matrix then gets axes in the surface's space.
  surfaceWorld->InverseRotateVectors(CKVector3::From(&eye->right), &savedRight, 1);
  surfaceWorld->InverseRotateVectors(CKVector3::From(&eye->up), &savedUp, 1);
  // The colour is loaded afresh on each draw: mode 2 scales the alpha inside the tank, so without
  // this the fade would build up from frame to frame. Rendables whose surfaces use the same record
  // also share its tank.
  std::memcpy(&tank->m_Colour, &m_u32Colour, 4);
  FxTankMarkChanged(tank, kFxTankConstColour);
  const float nearDistance = m_pSurface->m_fNear, farDistance = m_pSurface->m_fFar;
  switch (m_pSurface->m_u32Mode) {
    case 1: {
      // Render states outlast this draw, so both alpha-test values are kept and put back for
      // whatever is drawn next.
      const std::uint32_t savedFunction = RenderPassGetState(kGfxRenderStateAlphaTestFunction);
      const std::uint32_t savedRef = RenderPassGetState(kGfxRenderStateAlphaTestFunctionRef);
      RenderPassSetState(kGfxRenderStateAlphaTestFunction, kSurfaceAlphaGreater);
      // The ramp serves as the test's reference, not as a blend: a reference of 63 lets alphas of
      // 64 and up through, and 255 at the far distance lets none through.
      RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, SurfaceParticleAlpha(1, depth, nearDistance, farDistance));
      particles->Draw(clock);
      RenderPassSetState(kGfxRenderStateAlphaTestFunction, savedFunction);
      RenderPassSetState(kGfxRenderStateAlphaTestFunctionRef, savedRef);
      break;
    }
    case 2:
      // The fade multiplies the rendable's own alpha: 200 at a fade of 191 becomes 38200 / 255 =
      // 149.
      tank->m_Colour.m_u8Alpha = static_cast<std::uint8_t>(
          static_cast<std::uint32_t>(tank->m_Colour.m_u8Alpha) * SurfaceParticleAlpha(2, depth, nearDistance, farDistance) /
          255u);
      particles->Draw(clock);
      break;
    case 3: {
      float window[4];
      SurfaceParticleWindow(depth, nearDistance, farDistance, window);
      FxTankSetTextureWindow(tank, window[0], window[1], window[2], window[3]);
      particles->Draw(clock);
      break;
    }
    default:
      particles->Draw(clock);
      break;
  }
  // The camera matrix is shared, so its axes go back before anything else can read it.
  eye->right = savedRight;
  eye->up = savedUp;
  GfxD3D9SetWorldMatrix(surfaceWorld);
}
