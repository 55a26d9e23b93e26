/*
 * Animates a scene leaf for a fixed duration: width, height and alpha follow key curves, the
 * texture scrolls, and an optional collision sphere grows with the wave. The data object loads the
 * curves and answers the place message by taking an idle node, starting it, setting direction and
 * position, and launching it. The node's setters act only for its current holder, so they belong
 * between taking and releasing it. Update does nothing before Launch; afterwards it drives the
 * wave and calls Stop when the time is up, which also gives the sphere back. A sphere is taken
 * only if a damage source was set between Start and Launch.
 */
#include "fx/shock_wave.h"

#include <cmath>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "physics/collision/srv_collision.h"
#include "platform/os/log.h"
#include "render/bounding_volume.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"

namespace {

constexpr const char* kShockWaveLog = "fx";
constexpr std::uint32_t kShockWaveClearBits = 0x10;
constexpr std::uint32_t kShockWaveSetBits = 0x0F | 0x20;
constexpr float kShockWaveStartRadius = 0.01f;
constexpr float kShockWaveLaunchRadius = 0.1f;

// A curve: its u32 key count (at least one, all in the stream), then the keys.
bool ShockWaveReadCurve(CKStream* stream, std::vector<ShockWaveKey>* keys, const char* which) {
  keys->clear();
  std::uint32_t count = 0;
  // A key takes 8 bytes in the stream. Passing that size lets a count the record cannot hold be
  // refused before the resize allocates for it.
  if (!stream->ReadCount(&count, 2 * sizeof(float))) {
    PC_LOG(Error, kShockWaveLog, "shock wave %s curve: key count beyond the record (offset %d)", which,
           stream->Tell());
    return false;
  }
  if (count == 0) {
    PC_LOG(Error, kShockWaveLog, "shock wave %s curve has no key (offset %d)", which, stream->Tell());
    return false;
  }
  keys->resize(count);
  for (ShockWaveKey& key : *keys) {
    if (!stream->ReadValue(&key.m_fTime) || !stream->ReadValue(&key.m_fValue)) {
      PC_LOG(Error, kShockWaveLog, "shock wave %s curve cut off (offset %d)", which, stream->Tell());
      // A partly read curve is emptied, so its caller does not see keys that were never filled.
      keys->clear();
      return false;
    }
  }
  return true;
}

void ShockWaveWriteCurve(CKStream* stream, const std::vector<ShockWaveKey>& keys) {
  stream->WriteValue(static_cast<std::uint32_t>(keys.size()));
  for (const ShockWaveKey& key : keys) {
    stream->WriteValue(key.m_fTime);
    stream->WriteValue(key.m_fValue);
  }
}

CSGLeaf* ShockWaveLeaf(CKObject* object) {
  return object != nullptr && object->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(object) : nullptr;
}

CGeometry* ShockWaveGeometry(CKObject* object) {
  return object != nullptr && object->IsKindOf(CNode::kTypeId) ? static_cast<CNode*>(object)->GetRenderables()
                                                                : nullptr;
}

// Null when any link is missing, be it node, geometry or material; callers then leave out the
// texture scroll.
GfxMatrix* ShockWaveUVTransform(CKObject* object) {
  CGeometry* geometry = ShockWaveGeometry(object);
  CMaterial* material = geometry != nullptr ? geometry->GetMaterial() : nullptr;
  return material != nullptr ? material->GetUVTransformMatrix() : nullptr;
}

CSGBranch* ShockWaveSector0Root() {
  CKObject* root = g_pYellowPages != nullptr ? g_pYellowPages->m_pSector0Root : nullptr;
  return root != nullptr && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// The geometry's alpha byte, and its translucent bit with its pass when that changes.
void ShockWaveSetAlpha(CGeometry* geometry, std::uint8_t alpha) {
  // With forced blending and a material kind from 1 to 6 the requested alpha is replaced by 255,
  // so the fade has no effect and the translucent bit ends up cleared.
  if ((geometry->m_u32RenderFlags & kGeometryForcedBlend) != 0) {
    const std::uint32_t kind = geometry->GetMaterial() != nullptr ? geometry->GetMaterial()->GetKind() : 0;
    if (kind >= 1 && kind <= 6) alpha = 255;
  }
  // Only the top byte changes: colour 0xFF336699 with alpha 128 becomes 0x80336699.
  geometry->SetColour((geometry->GetColour() & 0x00FFFFFFu) | (static_cast<std::uint32_t>(alpha) << 24));
  const bool translucent = alpha != 255;
  // The pass is chosen again only when the bit flips, not at each step of a fade.
  if (translucent == ((geometry->m_u32RenderFlags & kGeometryTranslucent) != 0)) return;
  geometry->m_u32RenderFlags =
      translucent ? (geometry->m_u32RenderFlags | kGeometryTranslucent) : (geometry->m_u32RenderFlags & ~kGeometryTranslucent);
  geometry->SelectPass();
}

}  // namespace

// Interpolates linearly between neighbouring keys, which must be in ascending time order. With
// keys (0, 1) and (0.5, 3), f = 0.25 gives 1 + 2 * 0.25 / 0.5 = 2. When no pair encloses f, before
// the first key as well as after the last, the last key's value is the answer.
float ShockWaveCurveValue(const std::vector<ShockWaveKey>& keys, float f) {
  if (keys.empty()) return 0.0f;
  if (keys.size() == 1) return keys[0].m_fValue;
  for (std::size_t i = 0; i + 1 < keys.size(); ++i) {
    const ShockWaveKey& a = keys[i];
    const ShockWaveKey& b = keys[i + 1];
    // The half-open test lets a pair match only if b is later than a, so the division cannot be by
    // zero, even for two keys at the same time.
    if (a.m_fTime <= f && f < b.m_fTime)
      return a.m_fValue + (b.m_fValue - a.m_fValue) * (f - a.m_fTime) / (b.m_fTime - a.m_fTime);
  }
  return keys.back().m_fValue;
}

// ---------------------------------------------------------------- data

std::uint32_t CKShockWaveFxData::GetNodeType() { return CKShockWaveNodeFx::kTypeId; }

std::int32_t CKShockWaveFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_fScrollSpeed)) {
    PC_LOG(Error, kShockWaveLog, "shock wave record cut off (offset %d)", stream->Tell());
    return 0;
  }
  if (!ShockWaveReadCurve(stream, &m_WidthCurve, "width") || !ShockWaveReadCurve(stream, &m_HeightCurve, "height") ||
      !ShockWaveReadCurve(stream, &m_AlphaCurve, "alpha")) {
    // One bad curve empties all three, so no mixed set of old and new curves remains. Duration and
    // scroll speed keep the values just read.
    ReleaseData();
    return 0;
  }
  if (!stream->ReadValue(&m_u8Flags) || !stream->ReadValue(&m_fHitRadius) || !stream->ReadValue(&m_fHitGrowthRate)) {
    PC_LOG(Error, kShockWaveLog, "shock wave record cut off after its curves (offset %d)", stream->Tell());
    ReleaseData();
    return 0;
  }
  return 1;
}

std::int32_t CKShockWaveFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != 0) return 1;
  stream->WriteValue(m_fDuration);
  stream->WriteValue(m_fScrollSpeed);
  ShockWaveWriteCurve(stream, m_WidthCurve);
  ShockWaveWriteCurve(stream, m_HeightCurve);
  ShockWaveWriteCurve(stream, m_AlphaCurve);
  stream->WriteValue(m_u8Flags);
  stream->WriteValue(m_fHitRadius);
  stream->WriteValue(m_fHitGrowthRate);
  return 1;
}

std::int32_t CKShockWaveFxData::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // Width scale and hit value are not part of the record, so they get their neutral values here
  // instead of from Load.
  m_fWidthScale = 1.0f;
  m_u32HitValue = 0;
  return 1;
}

void CKShockWaveFxData::ReleaseData() {
  m_WidthCurve.clear();
  m_WidthCurve.shrink_to_fit();
  m_HeightCurve.clear();
  m_HeightCurve.shrink_to_fit();
  m_AlphaCurve.clear();
  m_AlphaCurve.shrink_to_fit();
  CKFxData::ReleaseData();
}

// Curves run over progress, not seconds: with a duration of 2, an elapsed time of 0.5 reads the
// curve at 0.25. A zero duration reads it at 0 instead of dividing. The scale applies only if its
// flag is set.
float CKShockWaveFxData::WidthAt(float elapsed) const {
  const float f = m_fDuration != 0.0f ? elapsed / m_fDuration : 0.0f;
  const float value = ShockWaveCurveValue(m_WidthCurve, f);
  return (m_u8Flags & kShockWaveScaleWidth) != 0 ? value * m_fWidthScale : value;
}

// Works like WidthAt, but with a flag and a scale of its own, so either dimension can be scaled
// alone.
float CKShockWaveFxData::HeightAt(float elapsed) const {
  const float f = m_fDuration != 0.0f ? elapsed / m_fDuration : 0.0f;
  const float value = ShockWaveCurveValue(m_HeightCurve, f);
  return (m_u8Flags & kShockWaveScaleHeight) != 0 ? value * m_fHeightScale : value;
}

// The value is on a scale of 0 to 255 and is not clamped here; Update does that before narrowing
// it to a byte.
float CKShockWaveFxData::AlphaAt(float elapsed) const {
  const float f = m_fDuration != 0.0f ? elapsed / m_fDuration : 0.0f;
  return ShockWaveCurveValue(m_AlphaCurve, f);
}

CKShockWaveNodeFx* CKShockWaveFxData::Place(const CKMatrix& placement) {
  CKSrvFx* fx = CKSrvFx::Get();
  if (fx == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = fx->FindFx(CKShockWaveNodeFx::kTypeId, &count, GetEventKey());
  for (std::uint8_t i = 0; nodes != nullptr && i < count; ++i) {
    CKNodeFx* node = nodes[i];
    // Both tests are needed: a wave is released right after its launch, so an untaken node may
    // still be playing, and only the idle flag shows that it has finished.
    if (node == nullptr || !node->IsIdle() || node->IsTaken() || !node->IsKindOf(CKShockWaveNodeFx::kTypeId)) continue;
    auto* wave = static_cast<CKShockWaveNodeFx*>(node);
    wave->SetData(this);
    wave->SetTaken();
    wave->SetOwner(this);
    // Start must come before the setters because it clears the direction and the launched flag.
    // Taking and owning come earlier still, as the setters and Launch ignore a caller that is not
    // the holder.
    wave->Start();
    wave->SetDirection(*CKVector3::From(&placement.at), this);
    wave->SetPosition(*CKVector3::From(&placement.pos), this);
    // Start has cleared the damage source and none is set in between, so a wave placed this way
    // takes no hit sphere.
    wave->Launch(this);
    // The wave needs no holder from here on: Update plays it to its end and stops it. The returned
    // pointer is therefore to a node already given back.
    wave->Release(this);
    return wave;
  }
  return nullptr;
}

std::int32_t CKShockWaveFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  if (messageId != kMsgPlace) return 1;
  CKMatrix placement{};
  MatrixSetIdentity(&placement);
  // A payload without a placement is passed over, and the message still counts as handled, as it
  // does when no node is free.
  if (FxPlacementFromPayload(payload, &placement)) Place(placement);
  return 0;
}

// ---------------------------------------------------------------- node

CKShockWaveNodeFx::~CKShockWaveNodeFx() = default;

std::int32_t CKShockWaveNodeFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  return CKNode3dFx::Reset(mode);
}

std::int32_t CKShockWaveNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  if (CGeometry* geometry = ShockWaveGeometry(m_pSceneObject))
    geometry->m_u32RenderFlags = (geometry->m_u32RenderFlags & ~kShockWaveClearBits) | kShockWaveSetBits;
  return 1;
}

void CKShockWaveNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKShockWaveFxData::kTypeId) ? static_cast<CKShockWaveFxData*>(data)
                                                                          : nullptr;
}

// Prepares the node without showing it; Update stays inactive until Launch sets the launched flag.
// Damage source and direction have to be set after this call, since it clears both.
void CKShockWaveNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~(kFlagIdle | kFlagLaunched));
  m_pDamageSource = nullptr;
  m_pHitSphere = nullptr;
  m_fHitRadiusNow = kShockWaveStartRadius;
  m_vDirection = CKVector3(0.0f, 0.0f, 0.0f);
}

void CKShockWaveNodeFx::Stop() {
  // The launched flag stays set; it is the idle flag that keeps Update from running on.
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  ReleaseHitSphere();
  m_pDamageSource = nullptr;
  m_vDirection = CKVector3(0.0f, 0.0f, 0.0f);
  Hide();
}

// A draw of 0 gives 1 and a draw of 32767 gives -1, with the rest spread evenly between.
void CKShockWaveNodeFx::DrawRoll() { m_fRoll = 1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f; }

void CKShockWaveNodeFx::SetPosition(const CKVector3& position, const CKObject* owner) {
  if (!IsHeldBy(owner)) return;
  CSGLeaf* leaf = ShockWaveLeaf(m_pSceneObject);
  if (leaf == nullptr || leaf->GetModellingMatrix() == nullptr) return;
  CKMatrix* matrix = leaf->GetModellingMatrix();
  // Works on a copy and hands it back through SetMatrix; only the position is replaced, so
  // rotation and scale stay.
  CKMatrix moved = *matrix;
  SetMatrixPos(&moved, &position);
  leaf->SetMatrix(&moved);
}

void CKShockWaveNodeFx::SetDirection(const CKVector3& direction, const CKObject* owner) {
  if (!IsHeldBy(owner)) return;
  DrawRoll();
  // Straight up is stored as the zero vector, which Update reads as no turning. The cross product
  // below would also be zero for it and give no usable reference.
  if (direction.x == 0.0f && direction.y == 1.0f && direction.z == 0.0f) {
    m_vDirection = CKVector3(0.0f, 0.0f, 0.0f);
    return;
  }
  m_vDirection = direction;
  const CKVector3 c(-direction.z, 0.0f, direction.x);  // direction x (0, 1, 0)
  CKVector3 across{};
  // c is at right angles to the direction and across to both, so c plus roll times across stays in
  // the plane facing the direction, turned by a random amount. Direction (1, 0, 0) gives c = (0,
  // 0, 1) and across = (0, -1, 0); a roll of 1 then points the reference halfway between them.
  CrossVector3(&across, &direction, &c);
  CKVector3 reference{};
  MultiplyAddVector3(&reference, &c, m_fRoll, &across);
  NormalizeVector3(&reference);  // a zero vector stays as it is
  m_vReference = reference;
}

// Takes effect on collisions only if called between Start and Launch: Start clears the source, and
// Launch reads it to decide whether to take a sphere.
void CKShockWaveNodeFx::SetDamageSource(CKObject* source, const CKObject* owner) {
  if (IsHeldBy(owner)) m_pDamageSource = source;
}

void CKShockWaveNodeFx::SetDamageKind(std::uint8_t kind, const CKObject* owner) {
  if (IsHeldBy(owner)) m_u8DamageKind = kind;
}

void CKShockWaveNodeFx::SetDamageMask(std::uint16_t mask, const CKObject* owner) {
  if (IsHeldBy(owner)) m_u16DamageMask = mask;
}

// The scene object must be a leaf, because its pointer is used unchecked below; Launch tests that
// before calling.
void CKShockWaveNodeFx::TakeHitSphere() {
  CSGLeaf* leaf = ShockWaveLeaf(m_pSceneObject);
  // A sphere still held is used again, so a second launch without a Stop does not take another.
  if (m_pHitSphere == nullptr) {
    CKSrvCollision* collision = CKSrvCollision::Get();
    m_pHitSphere = collision != nullptr ? collision->TakeProjectileSphere() : nullptr;
  }
  CKDynBSphereProjectile* sphere = m_pHitSphere;
  if (sphere == nullptr) return;
  const CKMatrix* matrix = leaf->GetModellingMatrix();
  const CKVector3 centre = matrix != nullptr ? *CKVector3::From(&matrix->pos) : CKVector3(0.0f, 0.0f, 0.0f);
  m_fHitRadiusNow = kShockWaveLaunchRadius;
  sphere->m_fRadius = kShockWaveLaunchRadius;
  sphere->m_u8VolumeFlags = static_cast<std::uint8_t>(sphere->m_u8VolumeFlags | kVolumeColliding | kVolumeTransient |
                                                      kVolumeMoving);
  sphere->m_pOwner = m_pDamageSource;
  // Equal centres and no displacement give the sphere a start at rest, with no motion left from
  // earlier use.
  sphere->m_vDisplacement = CKVector3(0.0f, 0.0f, 0.0f);
  sphere->m_vPreviousCentre = centre;
  sphere->m_vCurrentCentre = centre;
  sphere->m_u8VolumeByte = m_u8DamageKind;
  sphere->m_u16VolumeWord = m_u16DamageMask;
  if (CKMatrix* own = sphere->GetModellingMatrix()) {
    CKMatrix moved = *own;
    SetMatrixPos(&moved, &centre);
    sphere->SetMatrix(&moved);
  }
  sphere->m_u32VolumeRuntime = m_pData != nullptr ? m_pData->GetHitValue() : 0;
  CSGBranch* root = ShockWaveSector0Root();
  // The sphere leaves its old parent before joining the sector 0 root, and one already there is
  // not added a second time.
  if (root != nullptr && sphere->GetParent() != root) {
    if (CSGBranch* old = sphere->GetParent()) old->RemoveChild(sphere);
    root->AddChild(sphere);
  }
}

void CKShockWaveNodeFx::ReleaseHitSphere() {
  if (m_pHitSphere == nullptr) return;
  // Unlinked from the scene before it is given back, so the tree does not keep a sphere that is no
  // longer this wave's.
  if (CSGBranch* parent = m_pHitSphere->GetParent()) parent->RemoveChild(m_pHitSphere);
  m_pHitSphere->Release();
  m_pHitSphere = nullptr;
}

void CKShockWaveNodeFx::Launch(const CKObject* owner) {
  if (!IsHeldBy(owner)) return;
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagLaunched);
  if (ShockWaveLeaf(m_pSceneObject) == nullptr) return;
  m_fElapsed = 0.0f;
  Show();
  if (m_pDamageSource != nullptr) TakeHitSphere();
  // The scroll offset lives in the material and outlasts a wave; without this the next one would
  // begin where the last stopped.
  if (GfxMatrix* uv = ShockWaveUVTransform(m_pSceneObject)) uv->pos = GfxV3d{0.0f, 0.0f, 0.0f};
  // This roll serves the camera-facing case, which reads it at each update. The reference built by
  // SetDirection keeps the roll it was made with.
  DrawRoll();
}

void CKShockWaveNodeFx::Update(CKClock* frame) {
  if (!IsLaunched() || IsIdle()) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  m_fElapsed += dt;
  const CKShockWaveFxData* data = m_pData;
  // The negated comparison also ends the wave when a time is NaN. Reaching the duration exactly
  // already stops it, so the curves are read at a progress below 1.
  if (data == nullptr || !(m_fElapsed < data->m_fDuration)) {
    Stop();
    return;
  }
  // A wave without scene node runs its time unseen.
  CSGLeaf* leaf = ShockWaveLeaf(m_pSceneObject);
  if (leaf == nullptr) return;
  if (data->m_fScrollSpeed > 0.0f) {
    if (GfxMatrix* uv = ShockWaveUVTransform(m_pSceneObject)) {
      float u = uv->pos.x + dt * data->m_fScrollSpeed;
      // A bounded fold: at most a few steps for any finite value.
      if (!std::isfinite(u)) u = 0.0f;
      // The remainder lies strictly between -2 and 2, so one step of the loops is enough: 3.5
      // becomes 1.5 and then 0.5. Shifts by whole numbers cause no visible jump in a repeating
      // texture.
      u = std::fmod(u, 2.0f);
      while (u < -1.0f) u += 1.0f;
      while (u > 1.0f) u -= 1.0f;
      uv->pos.x = u;
      // A matrix with an offset is no longer the identity; with the mark left on, the offset could
      // be skipped as having no effect.
      uv->type &= ~kGfxMatrixIdentity;
    }
  }
  if ((data->m_u8Flags & kShockWaveFaceCamera) != 0) {
    if (const CKMatrix* camera = CKSceneNodeFx::CameraMatrix()) {
      CKVector3 axis{};
      // The axis points against the camera's view direction, and the reference blends its right
      // and up vectors: roll 1 gives right, 0 gives up, and -1 gives twice up minus right,
      // normalised. Without a camera the orientation is left alone.
      NegateVector3(&axis, CKVector3::From(&camera->at));
      CKVector3 reference{};
      ScaleVector3(&reference, CKVector3::From(&camera->right), m_fRoll);
      AddScaledVector3(&reference, CKVector3::From(&camera->up), 1.0f - m_fRoll);
      NormalizeVector3(&reference);
      leaf->OrientUpRight(&axis, &reference);
    }
  } else if (m_vDirection.x != 0.0f || m_vDirection.y != 0.0f || m_vDirection.z != 0.0f) {
    leaf->OrientUpRight(&m_vDirection, &m_vReference);
  } else {
    // Only the position is carried into a fresh identity matrix, so the scale of the previous
    // update does not build up under the scaling below.
    const CKMatrix* matrix = leaf->GetModellingMatrix();
    const CKVector3 position = matrix != nullptr ? *CKVector3::From(&matrix->pos) : CKVector3(0.0f, 0.0f, 0.0f);
    CKMatrix identity{};
    MatrixSetIdentity(&identity);
    identity.type = kGfxMatrixIdentityType;
    SetMatrixPos(&identity, &position);
    leaf->SetMatrix(&identity);
  }
  const float width = data->WidthAt(m_fElapsed);
  // Width serves both x and z, so the wave keeps equal extent across its base while height changes
  // separately.
  leaf->ScaleXYZ(width, data->HeightAt(m_fElapsed), width);
  if (m_pDamageSource != nullptr && m_pHitSphere != nullptr) {
    if (m_fHitRadiusNow < data->m_fHitRadius) {
      // Closes a share of the remaining gap, so growth slows near the target: from 0.1 towards 2.1
      // at rate 3 and a step of 0.05 the radius becomes 0.1 + 2 * 3 * 0.05 = 0.4. A long step can
      // overshoot, hence the limit that follows.
      m_fHitRadiusNow += (data->m_fHitRadius - m_fHitRadiusNow) * data->m_fHitGrowthRate * dt;
      if (m_fHitRadiusNow > data->m_fHitRadius) m_fHitRadiusNow = data->m_fHitRadius;
    }
    const CKMatrix* matrix = leaf->GetModellingMatrix();
    if (CKMatrix* own = m_pHitSphere->GetModellingMatrix(); own != nullptr && matrix != nullptr) {
      CKMatrix moved = *own;
      SetMatrixPos(&moved, CKVector3::From(&matrix->pos));
      m_pHitSphere->SetMatrix(&moved);
    }
    // A radius that is zero or negative is replaced by the smallest allowed one.
    m_pHitSphere->m_fRadius = m_fHitRadiusNow > 0.0f ? m_fHitRadiusNow : kMinSphereRadius;
  }
  if (CGeometry* geometry = ShockWaveGeometry(m_pSceneObject)) {
    const float alpha = data->AlphaAt(m_fElapsed);
    // Limited before the cast, because converting a float outside the byte's range is undefined in
    // C++.
    const float clamped = alpha < 0.0f ? 0.0f : (alpha > 255.0f ? 255.0f : alpha);
    ShockWaveSetAlpha(geometry, static_cast<std::uint8_t>(clamped));
  }
}
