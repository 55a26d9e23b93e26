/*
 * Shows a value between zero and a maximum as a radial gauge that faces the camera, fades in and
 * out and briefly swells when the value changes. The data object keeps the value, place and
 * settings and answers messages; the node, borrowed from the effects service, owns the pop keys
 * and drives the scene branch, textures and particles. A start message takes a node, and the
 * node's update then pulls place, fraction and colour from the data each frame. On release the
 * data drops its pointer at once, while the node keeps reading the data until its fade-out ends. A
 * node needs its data set before it is started, otherwise it stops straight away.
 */
#include "fx/counter_gauge.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <new>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "game/common/gauge_frame.h"
#include "gfx/core/float_convert.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/geometry.h"
#include "render/material.h"
#include "render/node_fx.h"
#include "render/sg_node.h"
#include "render/viewport.h"

namespace {

constexpr const char* kCounterGaugeLog = "fx";
constexpr float kCounterDegreesToRadians = 0.01745329f;
constexpr std::uint32_t kCounterMaxGeometries = 256;

// Null when there are no yellow pages, no root, or a root that is not a branch; CounterMoveUnder
// then only detaches the child.
CSGBranch* CounterSector0Root() {
  CKObject* root = g_pYellowPages != nullptr ? g_pYellowPages->m_pSector0Root : nullptr;
  return root != nullptr && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// A byte from a value already clamped to 0..255.
std::uint32_t CounterByte(float value) { return static_cast<std::uint8_t>(FloatToInt32(value)); }

// True for material kinds 1 to 6. Geometry with such a material is kept at alpha 255 by SetAlpha
// and Update, so it does not fade with the rest. No geometry or no material counts as kind 0,
// which is false.
bool CounterEffectMaterial(const CGeometry* geometry) {
  const CMaterial* material = geometry != nullptr ? geometry->GetMaterial() : nullptr;
  const std::uint32_t kind = material != nullptr ? material->GetKind() : 0;
  return kind >= 1 && kind <= 6;
}

// The child leaves its old parent before it joins the new one, so it never hangs under two
// branches. A null parent leaves it detached.
void CounterMoveUnder(CSGBranch* parent, CSGLeaf* child) {
  if (child == nullptr) return;
  if (CSGBranch* old = child->GetParent()) old->RemoveChild(child);
  if (parent != nullptr) parent->AddChild(child);
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKCounterFxData::GetNodeType() { return CKCounterNodeFx::kTypeId; }

// Only mode 0 reads this class's own fields; other modes end after the base part. The chained
// reads stop at the first failure, and their order is the record's layout, so it must not change.
std::int32_t CKCounterFxData::Load(CKStream* stream, std::uint32_t mode) {
  m_pNode = nullptr;
  if (!LoadBase(stream, mode)) return 0;
  if (mode != 0) return 1;
  const bool ok = stream->ReadObjectRef(&m_pAnchor) >= 4 && stream->ReadValue(&m_vPosition.x) &&
                  stream->ReadValue(&m_vPosition.y) && stream->ReadValue(&m_vPosition.z) &&
                  stream->ReadValue(&m_fMaximum) && stream->ReadValue(&m_fFadeInTime) &&
                  stream->ReadValue(&m_fFadeOutTime) && stream->ReadValue(&m_fHeightOffset) &&
                  m_ColourCurve.Load(stream) && stream->ReadValue(&m_fBaseScale) &&
                  stream->ReadValue(&m_fNearDistance) && stream->ReadValue(&m_fFarDistance) &&
                  stream->ReadValue(&m_u8Flags);
  if (!ok) {
    PC_LOG(Error, kCounterGaugeLog, "counter gauge data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // The value itself is not in the record: a loaded gauge starts full.
  m_fValue = m_fMaximum;
  return 1;
}

std::int32_t CKCounterFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}

void CKCounterFxData::ReleaseData() {
  m_pNode = nullptr;
  m_pAnchor = nullptr;
  CKFxData::ReleaseData();
}

// Works with or without a node and does not pop, unlike AddValue and SubtractValue. NaN becomes 0,
// and the upper limit is applied last.
void CKCounterFxData::SetValue(float value) {
  if (std::isnan(value)) value = 0.0f;
  m_fValue = value < 0.0f ? 0.0f : value;
  if (m_fValue > m_fMaximum) m_fValue = m_fMaximum;
}

// Ignored while no node is held, so changes sent before a start or after a release are lost. With
// a maximum of 100, adding 30 to 90 gives 100, and the gauge pops even if the value was already
// full.
void CKCounterFxData::AddValue(float amount) {
  if (m_pNode == nullptr) return;
  m_fValue = std::min(m_fValue + amount, m_fMaximum);
  m_pNode->Pop();
}

void CKCounterFxData::SubtractValue(float amount) {
  if (m_pNode == nullptr) return;
  m_fValue = std::max(m_fValue - amount, 0.0f);
  m_pNode->Pop();
}

void CKCounterFxData::Refresh() {
  if (m_pNode != nullptr) m_pNode->Pop();
}

// The follow flag is kept in step with the anchor: with a node GetPlace uses its matrix, with null
// it goes back to the stored position.
void CKCounterFxData::SetAnchor(CSGMovable* node) {
  m_pAnchor = node;
  m_u8Flags = node != nullptr ? static_cast<std::uint8_t>(m_u8Flags | kFlagFollow)
                              : static_cast<std::uint8_t>(m_u8Flags & ~kFlagFollow);
}

// The service may hand out a node of any effect class, so the class is checked before the cast.
// Returns 1 only when a counter node is now held.
std::int32_t CKCounterFxData::AcquireNode() {
  CKSrvFx* service = CKSrvFx::Get();
  CKNodeFx* node = service != nullptr ? service->TakeFree(this, this) : nullptr;
  m_pNode = node != nullptr && node->IsKindOf(CKCounterNodeFx::kTypeId) ? static_cast<CKCounterNodeFx*>(node) : nullptr;
  if (node != nullptr && m_pNode == nullptr) node->StopAndRelease(this);  // a table entry of another class
  return m_pNode != nullptr ? 1 : 0;
}

// The node is not stopped here: it fades out by itself and gives itself back with this object as
// holder. Clearing the pointer now means later value changes no longer reach it as pops.
void CKCounterFxData::ReleaseNode() {
  if (m_pNode == nullptr) return;
  m_pNode->FadeOut(this);
  m_pNode = nullptr;
}

// The fill in 0..1, for example 30 of 120 gives 0.25. A maximum that is zero, negative or NaN
// gives 0 and avoids the division.
float CKCounterFxData::GetFraction() const {
  if (!(m_fMaximum > 0.0f)) return 0.0f;
  const float fraction = m_fValue / m_fMaximum;
  if (!(fraction > 0.0f)) return 0.0f;  // NaN included
  return fraction > 1.0f ? 1.0f : fraction;
}

// Returns false and leaves the output untouched when following without an anchor or without its
// matrix. The height offset is added in both cases, followed or fixed.
bool CKCounterFxData::GetPlace(CKVector3* out) const {
  CKVector3 place = m_vPosition;
  if (m_u8Flags & kFlagFollow) {
    const CKMatrix* matrix = m_pAnchor != nullptr ? m_pAnchor->GetModellingMatrix() : nullptr;
    if (matrix == nullptr) return false;
    place = CKVector3(matrix->pos.x, matrix->pos.y, matrix->pos.z);
  }
  place.y += m_fHeightOffset;
  *out = place;
  return true;
}

// Returns 0 for a message it knows, even when the payload was unusable, and 1 for the others.
std::int32_t CKCounterFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgStartAt:
    case kMsgStartOn: {
      // A node still held is given back first: cleared without, it would stay taken for ever.
      ReleaseNode();
      // Happens before the payload is checked, so a start with a null or unsuitable payload still
      // releases the old node and refills the value, but takes no new node.
      m_fValue = m_fMaximum;
      if (payload == nullptr) return 0;
      if (messageId == kMsgStartAt) {
        CKMatrix placement;
        if (!FxPlacementFromPayload(payload, &placement)) return 0;
        m_vPosition = CKVector3(placement.pos.x, placement.pos.y, placement.pos.z);
      } else {
        CKBase* object = FxPayloadObject(payload);
        if (object == nullptr || !object->IsKindOf(CSGMovable::kTypeId)) return 0;
        m_pAnchor = static_cast<CSGMovable*>(object);
      }
      AcquireNode();
      return 0;
    }
    case kMsgSetValue:
      if (payload != nullptr) SetValue(*static_cast<const float*>(payload));
      return 0;
    case kMsgAdd:
      if (payload != nullptr) AddValue(*static_cast<const float*>(payload));
      return 0;
    case kMsgSubtract:
      if (payload != nullptr) SubtractValue(*static_cast<const float*>(payload));
      return 0;
    case kMsgRelease:
      ReleaseNode();
      return 0;
    case kMsgRefill:
      if (m_pNode != nullptr) m_fValue = m_fMaximum;
      return 0;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- node

CKCounterNodeFx::~CKCounterNodeFx() { FreeKeys(); }

void CKCounterNodeFx::FreeKeys() {
  std::free(m_pPopKeys);
  m_pPopKeys = nullptr;
  m_u32PopKeyCount = 0;
}

std::int32_t CKCounterNodeFx::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKNode3dFx::Load(stream, mode)) return 0;
  if (mode != 0) return 1;
  FreeKeys();
  // References from an earlier load are released before the reads below overwrite the pointers.
  for (GfxTexture** texture : {&m_pBackTexture, &m_pPieTexture}) {
    if (*texture != nullptr) GfxTextureRelease(*texture);
    *texture = nullptr;
  }
  std::uint32_t count = 0;
  bool ok = stream->ReadObjectRef(&m_pGaugeBranch) >= 4 && stream->ReadObjectRef(&m_pSteadyParticles) >= 4 &&
            stream->ReadObjectRef(&m_pBurstParticles) >= 4 && stream->ReadTextureRef(&m_pBackTexture, true) >= 2 &&
            stream->ReadTextureRef(&m_pPieTexture, true) >= 2 && stream->ReadValue(&count);
  if (ok && count > 0) {
    // The count comes from the file, so it is checked before the allocation: each key takes 8
    // bytes, so 10 keys need 80 left in the stream. The product is formed in 64 bits so that a
    // huge count cannot wrap past the test.
    if (count > kMaxPopKeys || static_cast<std::int64_t>(count) * 8 > stream->GetRemaining()) {
      PC_LOG(Error, kCounterGaugeLog, "counter gauge node: %u pop keys do not fit the record (offset %d)", count,
             stream->Tell());
      return 0;
    }
    m_pPopKeys = static_cast<PopKey*>(std::malloc(sizeof(PopKey) * count));
    if (m_pPopKeys == nullptr) return 0;
    m_u32PopKeyCount = count;
    for (std::uint32_t i = 0; ok && i < count; ++i)
      ok = stream->ReadValue(&m_pPopKeys[i].m_fTime) && stream->ReadValue(&m_pPopKeys[i].m_fOffset);
  }
  ok = ok && stream->ReadValue(&m_fPopDuration);
  if (!ok) {
    PC_LOG(Error, kCounterGaugeLog, "counter gauge node record cut off (offset %d)", stream->Tell());
    FreeKeys();
    return 0;
  }
  return 1;
}

void CKCounterNodeFx::ReleaseData() {
  // Nulled after release so that a second call, or a later Load, does not release them twice.
  for (GfxTexture** texture : {&m_pBackTexture, &m_pPieTexture}) {
    if (*texture != nullptr) GfxTextureRelease(*texture);
    *texture = nullptr;
  }
  FreeKeys();
  m_pData = nullptr;
  m_pGaugeBranch = nullptr;
  m_pSteadyParticles = nullptr;
  m_pBurstParticles = nullptr;
  m_pReleasingHolder = nullptr;
  CKNode3dFx::ReleaseData();
}

// Data of another class is stored as null, which makes Start stop the node and Update do nothing.
void CKCounterNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKCounterFxData::kTypeId) ? static_cast<CKCounterFxData*>(data)
                                                                       : nullptr;
}

// The handlers are filled in first because the leave event is sent through that table. Both
// particle nodes are put back under the gauge branch so that they move with it.
void CKCounterNodeFx::ResetStates() {
  m_aStates[kFadeIn] = &CKCounterNodeFx::OnFadeIn;
  m_aStates[kSteady] = &CKCounterNodeFx::OnSteady;
  m_aStates[kFadeOut] = &CKCounterNodeFx::OnFadeOut;
  m_u8StateCount = 3;
  if (m_u8State < m_u8StateCount) (this->*m_aStates[m_u8State])(kEventLeave, 0.0f);
  m_u8State = kNoState;
  m_u8PopFlag = 0;
  m_pReleasingHolder = nullptr;
  CounterMoveUnder(m_pGaugeBranch, m_pSteadyParticles);
  CounterMoveUnder(m_pGaugeBranch, m_pBurstParticles);
}

// The old state gets its leave event and the new one its enter event; their return values are
// ignored, so only an update can cause a transition. A state outside the table, such as kNoState,
// runs no handler.
void CKCounterNodeFx::EnterState(std::uint8_t state) {
  if (m_u8State < m_u8StateCount) (this->*m_aStates[m_u8State])(kEventLeave, 0.0f);
  m_u8State = state;
  if (m_u8State < m_u8StateCount) (this->*m_aStates[m_u8State])(kEventEnter, 0.0f);
}

void CKCounterNodeFx::PlaceBranch() {
  if (m_pGaugeBranch == nullptr || m_pData == nullptr) return;
  CKVector3 place;
  if (!m_pData->GetPlace(&place)) return;  // following without an anchor: the branch stays
  const CKMatrix* modelling = m_pGaugeBranch->GetModellingMatrix();
  if (modelling == nullptr) return;
  CKMatrix matrix = *modelling;
  SetMatrixPos(&matrix, &place);
  // The copied matrix may be flagged as identity, which no longer holds once it has a position.
  matrix.type &= ~kGfxMatrixIdentity;
  m_pGaugeBranch->SetMatrix(&matrix);
}

void CKCounterNodeFx::Start() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags & ~kFlagIdle);
  ResetStates();
  if (m_pData == nullptr) {
    Stop();
    return;
  }
  CounterMoveUnder(CounterSector0Root(), m_pGaugeBranch);
  PlaceBranch();
  SetParticlesOn(m_pSteadyParticles, true, false);
  if (m_pGaugeBranch != nullptr) game::SetGaugeTextures(m_pGaugeBranch, m_pPieTexture, m_pBackTexture);
  m_fScale = m_pData->m_fBaseScale;
  EnterState(kFadeIn);
}

void CKCounterNodeFx::Stop() {
  m_u8Flags = static_cast<std::uint8_t>(m_u8Flags | kFlagIdle);
  SetParticlesOn(m_pSteadyParticles, false, false);
  SetParticlesOn(m_pBurstParticles, false, false);
  if (m_pGaugeBranch != nullptr) {
    m_pGaugeBranch->SetFlags(m_pGaugeBranch->GetFlags() | kSGFlagFrozen);
    if (CSGBranch* parent = m_pGaugeBranch->GetParent()) parent->RemoveChild(m_pGaugeBranch);
  }
}

// The holder is remembered because StopAndRelease needs it only when the fade ends, in a later
// Update.
void CKCounterNodeFx::FadeOut(CKObject* holder) {
  m_pReleasingHolder = holder;
  EnterState(kFadeOut);
}

// Restarts the timer, so a pop during a pop begins again from the first key.
void CKCounterNodeFx::Pop() {
  m_fPopTimer = 0.0f;
  m_u8PopFlag = 1;
  SetParticlesOn(m_pBurstParticles, true, true);
}

// With burst set, the on argument is ignored and a one-shot emission is started; otherwise on both
// unfreezes and emits, and off does the reverse.
void CKCounterNodeFx::SetParticlesOn(CParticlesNodeFx* particles, bool on, bool burst) {
  if (particles == nullptr) return;
  if (burst) {
    particles->SetFlags(particles->GetFlags() | kParticlesOneShot | kParticlesEmitting);
    particles->SetEmitting(true);
    return;
  }
  particles->SetFlags(on ? (particles->GetFlags() & ~kSGFlagFrozen) : (particles->GetFlags() | kSGFlagFrozen));
  particles->SetEmitting(on);
}

void CKCounterNodeFx::SetAlpha(float alpha) {
  alpha = std::clamp(alpha, 0.0f, 255.0f);
  m_u8Alpha = static_cast<std::uint8_t>(CounterByte(alpha));
  if (m_pGaugeBranch == nullptr) return;
  // The chain comes from the level data: a bounded walk, so that a loop in it ends.
  std::uint32_t walked = 0;
  for (CGeometry* geometry = m_pGaugeBranch->GetRenderables(); geometry != nullptr && walked++ < kCounterMaxGeometries;
       geometry = geometry->GetNextInNode()) {
    const std::uint32_t a = CounterEffectMaterial(geometry) ? 255u : m_u8Alpha;
    // Replaces only the top byte, the alpha, and keeps the three colour channels.
    geometry->SetColour((geometry->GetColour() & 0x00FFFFFFu) | (a << 24));
    CGeometry::SetTranslucent(geometry, a < 255);
  }
}

// Takes time as a share of the pop's duration and interpolates linearly: between keys (0, 0) and
// (0.5, 0.4), t = 0.25 gives 0.2. Past 1, or without keys, the offset is 0.
float CKCounterNodeFx::EvaluatePop(float t) const {
  if (m_pPopKeys == nullptr || m_u32PopKeyCount == 0 || t > 1.0f) return 0.0f;
  if (m_u32PopKeyCount == 1) return m_pPopKeys[0].m_fOffset;
  for (std::uint32_t i = 0; i + 1 < m_u32PopKeyCount; ++i) {
    const PopKey& a = m_pPopKeys[i];
    const PopKey& b = m_pPopKeys[i + 1];
    // The half-open test also rules out two keys with the same time, so the span divided by is
    // never zero.
    if (a.m_fTime <= t && t < b.m_fTime) {
      const float span = b.m_fTime - a.m_fTime;
      return a.m_fOffset + (b.m_fOffset - a.m_fOffset) * (t - a.m_fTime) / span;
    }
  }
  return m_pPopKeys[m_u32PopKeyCount - 1].m_fOffset;
}

void CKCounterNodeFx::Update(CKClock* frame) {
  if (m_pData == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  float scale = m_pData->m_fBaseScale;
  if (m_u8PopFlag & 1) {
    if (m_fPopTimer < m_fPopDuration) {
      // The key offset is added to the base scale, not multiplied: base 1.0 and offset 0.2 give
      // 1.2. A zero duration never gets here, so it is not divided by; the flag is simply cleared
      // below.
      scale = std::clamp(EvaluatePop(m_fPopTimer / m_fPopDuration) + m_pData->m_fBaseScale, 0.0f, kMaxPopScale);
      m_fPopTimer += dt;
    }
    if (!(m_fPopTimer < m_fPopDuration)) m_u8PopFlag = 0;
  }
  if (CNode* branch = m_pGaugeBranch) {
    branch->SetFlags(branch->GetFlags() & ~kSGFlagFrozen);
    const CKSrvCamera* camera = CKSrvCamera::Get();
    const CKVector3 forward = camera != nullptr ? camera->m_vShownAt : CKVector3(0.0f, 0.0f, 1.0f);
    const CKVector3 at(-forward.x, -forward.y, -forward.z);
    const CKVector3 up(0.0f, 1.0f, 0.0f);
    // The gauge faces against the camera's forward direction. PlaceBranch must follow, as it
    // copies the resulting matrix and changes only the position.
    branch->OrientAtUp(&at, &up);
    PlaceBranch();
    const float fraction = m_pData->GetFraction();
    game::SetRadialGaugeFill(branch, fraction, 1, 1, 0);
    game::SetQuadAtlasFrame(branch, 1, 1, 0);
    if (CGeometry* pie = branch->GetRenderables()) {
      CKColour colour{0, 0, 0, 255};
      m_pData->m_ColourCurve.EvaluateColor(&colour, fraction);
      if (colour.a < 255 && CounterEffectMaterial(pie)) colour.a = 255;
      // The geometry's colour holds its channels in byte order: red first, alpha last.
      pie->SetColour((static_cast<std::uint32_t>(colour.a) << 24) | (static_cast<std::uint32_t>(colour.b) << 16) |
                     (static_cast<std::uint32_t>(colour.g) << 8) | colour.r);
      CGeometry::SetTranslucent(pie, colour.a < 255);
    }
    // Scales with depth so that the size on screen stays the same between the near and far
    // distances. At a 90 degree field of view, ratio 0.75 and scale 1, depth 10 gives 1 * 1 * 10 *
    // 0.75 * 0.5 = 3.75, and depth 20 gives 7.5.
    if ((m_pData->m_u8Flags & CKCounterFxData::kFlagConstantSize) && camera != nullptr) {
      // The branch was just moved, so its world position must be brought up to date before the
      // depth is measured.
      branch->UpdateWorldMatrix();
      const CKVector3* p = branch->GetWorldPosition();
      const CKVector3& eye = camera->m_vShownEye;
      float depth = p != nullptr ? (p->x - eye.x) * forward.x + (p->y - eye.y) * forward.y + (p->z - eye.z) * forward.z
                                 : 0.0f;
      depth = std::min(std::max(depth, m_pData->m_fNearDistance), m_pData->m_fFarDistance);
      const CKViewport* viewport = g_pYellowPages != nullptr ? g_pYellowPages->m_pViewport : nullptr;
      const float ratio = viewport != nullptr ? viewport->GetRasterAspect() : 0.75f;
      scale = std::tan(camera->m_fShownFieldOfView * kCounterDegreesToRadians * 0.5f) * scale * depth * ratio * 0.5f;
    }
    if (const CKMatrix* modelling = branch->GetModellingMatrix()) {
      CKMatrix matrix = *modelling;
      matrix.right = {matrix.right.x * scale, matrix.right.y * scale, matrix.right.z * scale};
      matrix.up = {matrix.up.x * scale, matrix.up.y * scale, matrix.up.z * scale};
      matrix.at = {matrix.at.x * scale, matrix.at.y * scale, matrix.at.z * scale};
      // The axes are multiplied in place, so they rely on the orientation having been rebuilt this
      // frame, or the scale would compound. Scaled axes are no longer unit length, so the normal
      // flag goes as well as the identity flag.
      matrix.type &= ~(kGfxMatrixIdentity | kGfxMatrixNormal);
      branch->SetMatrix(&matrix);
    }
  }
  m_fScale = scale;
  // Runs after the colour is set, so that during a fade SetAlpha overrides the alpha from the
  // colour curve; in the steady state the curve's alpha stands.
  if (m_u8State < m_u8StateCount) {
    const std::uint8_t next = (this->*m_aStates[m_u8State])(kEventUpdate, dt);
    if (next != m_u8State) EnterState(next);
  }
}

std::uint8_t CKCounterNodeFx::OnFadeIn(std::uint32_t event, float dt) {
  if (event == kEventEnter) m_fStateTimer = 0.0f;
  if (event != kEventUpdate) return kFadeIn;
  const float time = m_pData != nullptr ? m_pData->m_fFadeInTime : 0.0f;
  // Written negated so that a zero or NaN time goes straight to full alpha without a division.
  // Otherwise, with a time of 0.5 and the timer at 0.25, alpha is 127.5, stored as 127.
  if (!(time > m_fStateTimer)) {
    SetAlpha(255.0f);
    return kSteady;
  }
  SetAlpha(m_fStateTimer / time * 255.0f);
  m_fStateTimer += dt;
  return kFadeIn;
}

std::uint8_t CKCounterNodeFx::OnSteady(std::uint32_t event, float dt) {
  (void)event;
  (void)dt;
  return kSteady;
}

std::uint8_t CKCounterNodeFx::OnFadeOut(std::uint32_t event, float dt) {
  if (event == kEventEnter) {
    m_fStateTimer = 0.0f;
    SetParticlesOn(m_pSteadyParticles, false, false);
  }
  if (event != kEventUpdate) return kFadeOut;
  const float time = m_pData != nullptr ? m_pData->m_fFadeOutTime : 0.0f;
  if (!(time > m_fStateTimer)) {
    SetAlpha(0.0f);
    // The fade is over, so the node goes back through the holder saved by FadeOut; kNoState then
    // keeps any handler from running until the next Start.
    StopAndRelease(m_pReleasingHolder);
    return kNoState;
  }
  SetAlpha(255.0f - m_fStateTimer / time * 255.0f);
  m_fStateTimer += dt;
  return kFadeOut;
}
