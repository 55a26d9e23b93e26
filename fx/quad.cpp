/*
 * Draws one textured square as the single particle of a particle tank and keeps it at a position
 * that belongs to someone else. The data object carries picture, size, spin and colour to and from
 * the level stream, and the node copies them into the tank. AfterLoad prepares the atomic's bounds
 * and blending, Start hands the texture to the material and resets the spin, and Update rewrites
 * the particle and marks the tank changed. The data's position pointer decides visibility: while
 * it is null, Start and Update hide the square.
 */
#include "fx/quad.h"

#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "platform/os/log.h"
#include "render/detail/node_fx_tank.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kQuadLog = "fx";
constexpr std::uint32_t kQuadBlendAdditive = 2;
// The largest finite float; used as a bounding-sphere radius it reaches past any view volume.
constexpr float kQuadNeverCulled = 3.4028235e38f;
constexpr std::uint32_t kQuadTankDataChanged = 0x800000;

// Null covers a missing geometry, a missing atomic and an atomic without a tank, so callers need
// only one test.
GfxAtomic* QuadTank(CGeometry* geometry) {
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  return atomic != nullptr && GfxParticleTankAtomicHasTank(atomic) ? atomic : nullptr;
}

// The tank's arrays written; its data marked changed with one particle.
void QuadTankDone(GfxAtomic* tank) {
  GfxParticleTankUnlock(tank);
  FxTankMarkChanged(GfxParticleTankGetData(tank), kQuadTankDataChanged);
  GfxParticleTankSetCount(tank, 1);
}

}  // namespace

// ---------------------------------------------------------------- data

CKQuadFxData::~CKQuadFxData() { ReleaseData(); }

std::uint32_t CKQuadFxData::GetNodeType() { return CKQuadNodeFx::kTypeId; }

std::int32_t CKQuadFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  m_pPosition = nullptr;
  // The old reference goes back before the pointer is overwritten, so a second load into the same
  // object leaks no texture. Nulling it at once leaves nothing stale for the destructor if a read
  // below fails.
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  if (!LoadBase(stream, mode)) return 0;
  // The chain stops at the first failed read: fields before it already hold new values, those
  // after it keep their old ones.
  if (stream->ReadTextureRef(&m_pTexture, true) < 2 || !stream->ReadValue(&m_fWidth) ||
      !stream->ReadValue(&m_fHeight) || !stream->ReadValue(&m_fSpinSpeed) || !stream->ReadValue(&m_i8SpinDirection) ||
      !stream->ReadValue(&m_u8Jitter) || !stream->ReadValue(&m_fSizeJitter) || !stream->ReadValue(&m_u32Colour)) {
    PC_LOG(Error, kQuadLog, "quad data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKQuadFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteTextureRef(m_pTexture);
  stream->WriteValue(m_fWidth);
  stream->WriteValue(m_fHeight);
  stream->WriteValue(m_fSpinSpeed);
  stream->WriteValue(m_i8SpinDirection);
  stream->WriteValue(m_u8Jitter);
  stream->WriteValue(m_fSizeJitter);
  stream->WriteValue(m_u32Colour);
  return 1;
}

// Can run more than once: the nulled pointer keeps the destructor, which calls this again, from
// giving the same reference back twice.
void CKQuadFxData::ReleaseData() {
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  m_pPosition = nullptr;
}

// ---------------------------------------------------------------- node

std::int32_t CKQuadNodeFx::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

CGeometry* CKQuadNodeFx::FirstGeometry() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CNode::kTypeId)
             ? static_cast<CNode*>(m_pSceneObject)->GetRenderables()
             : nullptr;
}

// Data of another kind counts as none; Start then hides the square and Update returns at once.
void CKQuadNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKQuadFxData::kTypeId) ? static_cast<CKQuadFxData*>(data) : nullptr;
}

std::int32_t CKQuadNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  CGeometry* geometry = FirstGeometry();
  GfxAtomic* atomic = geometry != nullptr ? geometry->GetAtomic() : nullptr;
  if (atomic == nullptr) return 1;
  // A pending resync is settled first, then the huge sphere is stored and the dirty flag cleared;
  // with the flag left set, a later resync could replace that sphere.
  if ((atomic->m_Interpolator.m_i32Flags & kGfxInterpolatorDirtySphere) != 0) GfxAtomicResyncMorphSphere(atomic);
  atomic->m_BoundingSphere = GfxSphere{{0.0f, 0.0f, 0.0f}, kQuadNeverCulled};
  atomic->m_Interpolator.m_i32Flags &= ~kGfxInterpolatorDirtySphere;
  // The world-space bound is derived from the local sphere, so it must be marked out of date after
  // the change.
  atomic->m_Object.m_Header.m_u8PrivateFlags =
      static_cast<std::uint8_t>(atomic->m_Object.m_Header.m_u8PrivateFlags | kGfxAtomicPrivateWorldBoundDirty);
  if (GfxParticleTankInfo* tank = QuadTank(geometry) != nullptr ? GfxParticleTankGetData(atomic) : nullptr) {
    const GfxRGBA white{255, 255, 255, 255};
    tank->m_Colour = white;
    FxTankSetMaterialColour(atomic, white);
    FxTankMarkChanged(tank, kFxTankConstColour);
  }
  geometry->SetBlendMode(kQuadBlendAdditive);
  return 1;
}

void CKQuadNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  CGeometry* geometry = FirstGeometry();
  GfxAtomic* tank = QuadTank(geometry);
  if (m_pData != nullptr && geometry != nullptr) {
    // Nodes are pooled, so the material may still carry the picture of an earlier request.
    if (CMaterial* material = geometry->GetMaterial()) material->SetTexture(m_pData->m_pTexture);
  }
  if (tank != nullptr) {
    FxTankSetTextureWindow(GfxParticleTankGetData(tank), 0.0f, 0.0f, 1.0f, 1.0f);
    QuadTankDone(tank);
  }
  m_fSpin = 0.0f;
  // Without a position to follow the square stays hidden.
  if (m_pData != nullptr && m_pData->GetPositionSource() != nullptr)
    Show();
  else
    Hide();
}

void CKQuadNodeFx::Update(CKClock* frame) {
  if (m_pData == nullptr) return;
  const CKVector3* source = m_pData->GetPositionSource();
  if (source == nullptr) {
    Hide();
    return;
  }
  // The source may be set after Start or return after being null, so the square is shown again
  // here and not only in Start.
  Show();
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  GfxAtomic* tank = QuadTank(FirstGeometry());
  // The direction gives the sign, and 0 holds the angle still. With direction -1, speed 3 and a
  // step of 0.02 the angle falls by 0.06. It advances even when there is no tank to draw.
  m_fSpin += static_cast<float>(m_pData->m_i8SpinDirection) * dt * m_pData->m_fSpinSpeed;
  if (tank == nullptr) return;
  {
    // The block ends the life of these four accessors before QuadTankDone unlocks the tank.
    FxTankArray positions(tank, kGfxPTankPosition);
    FxTankArray sizes(tank, kGfxPTankSize);
    FxTankArray rotations(tank, kGfxPTank2DRotate);
    FxTankArray colours(tank, kGfxPTankColour);
    positions.Set(0, *source);
    float size[2] = {m_pData->m_fWidth, m_pData->m_fHeight};
    if (m_pData->m_u8Jitter != 0) {
      const float r = static_cast<float>(RandomInt());
      // Maps a draw of 0 to 1 - jitter and 32767 to 1 + jitter: with jitter 0.2 the factor runs
      // from 0.8 to 1.2. Both sides share the factor, so the proportions hold.
      const float f = 1.0f + m_pData->m_fSizeJitter * (2.0f * r / 32767.0f - 1.0f);
      size[0] *= f;
      size[1] *= f;
    }
    sizes.SetBytes(0, size, sizeof(size));
    rotations.SetFloat(0, m_fSpin);
    colours.SetBytes(0, &m_pData->m_u32Colour, 4);
  }
  QuadTankDone(tank);
}

void CKQuadNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  Hide();
}
