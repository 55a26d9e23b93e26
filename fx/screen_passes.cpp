/*
 * Turns start and stop messages into the switching of three shared screen passes: blur, distortion
 * and lens flare. Each data object refers to a parameter object and, on a start message, asks the
 * effect service for a node, whose Start hands that parameter object to the pass. The pointer kept
 * in the pass is then the shared state: Update stops the node once it no longer matches the node's
 * data, and Stop switches the pass off only while it does. Blur and lens flare data remember their
 * node so that a new start can give back the earlier one; distortion data keeps none.
 */
#include "fx/screen_passes.h"

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/math/math.h"
#include "core/objects/core_manager.h"
#include "core/objects/yellow_pages.h"
#include "fx/fx_payload.h"
#include "fx/fx_service.h"
#include "platform/os/log.h"
#include "render/distortion_screen_fx.h"
#include "render/lens_flare_fx.h"
#include "render/node_fx.h"
#include "render/post_rendering_fx.h"

namespace {

constexpr const char* kPassesLog = "fx";

// The level's first object of the pass's type, or null.
template <class T>
T* PassesFind() {
  // A missing registry, manager or object each end in null, so callers check only the result. The
  // kind check guards the cast.
  CKCoreManager* core = g_pYellowPages != nullptr ? g_pYellowPages->m_pCoreManager : nullptr;
  CKObject* object = core != nullptr ? core->FindFirstObjectOfType(T::kTypeId) : nullptr;
  return object != nullptr && object->IsKindOf(T::kTypeId) ? static_cast<T*>(object) : nullptr;
}

// The data object is passed for both arguments; the same object later names itself in
// StopAndRelease. The result is null without a service, without a node, or when the node is of
// another kind, so the caller's held pointer may stay null after a start.
template <class Node>
Node* PassesTake(CKFxData* data) {
  CKSrvFx* service = CKSrvFx::Get();
  CKNodeFx* node = service != nullptr ? service->TakeFree(data, data) : nullptr;
  return node != nullptr && node->IsKindOf(Node::kTypeId) ? static_cast<Node*>(node) : nullptr;
}

}  // namespace

// ---------------------------------------------------------------- blur

std::uint32_t CKBlurFxData::GetNodeType() { return CKBlurNodeFx::kTypeId; }

std::int32_t CKBlurFxData::Load(CKStream* stream, std::uint32_t mode) {
  m_pNode = nullptr;
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  m_pParameters = nullptr;
  m_Keys.clear();
  std::uint8_t count = 0;
  if (stream->ReadObjectRef(&m_pParameters) < 4 || !stream->ReadValue(&m_u8Flags) || !stream->ReadValue(&count) ||
      !stream->ReadValue(&m_fDuration)) {
    PC_LOG(Error, kPassesLog, "blur data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // The count is a single byte, so even a damaged record makes this allocate no more than 255
  // keys.
  m_Keys.resize(count);
  for (CKFxCurveKey& key : m_Keys) {
    if (!stream->ReadValue(&key.t) || !stream->ReadValue(&key.value)) {
      PC_LOG(Error, kPassesLog, "blur data: %u keys, record cut off (offset %d)", count, stream->Tell());
      // Half-read keys are dropped, which also makes IsAnimated false, so the curve is not
      // evaluated on partial data.
      m_Keys.clear();
      return 0;
    }
  }
  // Only a warning, because IsAnimated also asks for a key: such a blur runs like a still one,
  // without a timer.
  if ((m_u8Flags & kAnimated) != 0 && m_Keys.empty())
    PC_LOG(Warn, kPassesLog, "blur data: animated without a key; the amount stays as it is");
  return 1;
}

std::int32_t CKBlurFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteObjectRef(m_pParameters);
  stream->WriteValue(m_u8Flags);
  // Load reads this count as one byte, so the list must not grow beyond 255 keys.
  stream->WriteValue(static_cast<std::uint8_t>(m_Keys.size()));
  stream->WriteValue(m_fDuration);
  for (const CKFxCurveKey& key : m_Keys) {
    stream->WriteValue(key.t);
    stream->WriteValue(key.value);
  }
  return 1;
}

std::int32_t CKBlurFxData::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && m_pParameters != nullptr) m_pParameters->Reset(kModeLevel);
  return 1;
}

// The parameter object is told to drop its data, but the reference to it stays. Clearing alone
// would keep the vector's memory, hence the shrink request.
void CKBlurFxData::ReleaseData() {
  if (m_pParameters != nullptr) m_pParameters->ReleaseData();
  m_Keys.clear();
  m_Keys.shrink_to_fit();
  m_pNode = nullptr;
}

std::int32_t CKBlurFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgStart:
    case kMsgStop:
      // Both messages first give back the held node, so a restart does not hold two. The old node
      // goes before a new one is taken because stopping it clears the active flag while the pass
      // still shows these same parameters; done afterwards, that could switch off the new blur.
      if (m_pNode != nullptr) m_pNode->StopAndRelease(this);
      m_pNode = nullptr;
      if (messageId == kMsgStart) m_pNode = PassesTake<CKBlurNodeFx>(this);
      PC_LOG(Debug, kPassesLog, "fx: blur %s", messageId == kMsgStart ? "start" : "stop");
      return 0;
    // Accepted without effect: the result is 0 as for the handled messages, while unknown ones
    // give 1.
    case kMsgNothing:
      return 0;
    default:
      return 1;
  }
}

std::int32_t CKBlurNodeFx::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

// Data of another kind counts as none, and the next Update then stops the node.
void CKBlurNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKBlurFxData::kTypeId) ? static_cast<CKBlurFxData*>(data) : nullptr;
}

void CKBlurNodeFx::Start() {
  CKNode3dFx::Start();
  CPostRenderingFx* post = PassesFind<CPostRenderingFx>();
  if (post != nullptr && m_pData != nullptr) {
    // Flag and pointer belong together: the flag turns the pass on, the pointer records whose
    // parameters it shows. Overwriting the pointer takes the pass from an earlier blur, whose node
    // notices in its own Update.
    post->m_u32RenderFlags |= kScreenFxActive;
    post->m_pActiveBlur = m_pData->m_pParameters;
  }
  m_fTimer = 0.0f;
}

void CKBlurNodeFx::Update(CKClock* frame) {
  const CPostRenderingFx* post = PassesFind<CPostRenderingFx>();
  // The match is made on the parameter object and not on the node, so two data objects sharing one
  // parameter object both count as shown.
  if (m_pData == nullptr || post == nullptr || post->m_pActiveBlur != m_pData->m_pParameters) {
    Stop();
    return;
  }
  // A still blur leaves here before the timer moves, so its duration does not end it; a stop
  // message or a takeover does.
  if (!m_pData->IsAnimated()) return;
  m_fTimer += CKSceneNodeFx::ScaledStep(frame);
  // With a duration of 2 and the timer at 1.99, a step of 0.02 gives 2.01 and stops the blur
  // without another evaluation; the parameters keep the amount of the update before.
  if (m_fTimer < m_pData->m_fDuration) {
    if (m_pData->m_pParameters != nullptr) m_pData->m_pParameters->m_fAlpha = m_pData->EvaluateAmount(m_fTimer);
  } else {
    Stop();
  }
}

void CKBlurNodeFx::Stop() {
  CKNode3dFx::Stop();
  CPostRenderingFx* post = PassesFind<CPostRenderingFx>();
  // After a takeover the flag belongs to the newer blur, so a node that no longer matches must
  // leave it set. The pointer itself is not cleared.
  if (post != nullptr && m_pData != nullptr && post->m_pActiveBlur == m_pData->m_pParameters)
    post->m_u32RenderFlags &= ~kScreenFxActive;
  Hide();
}

// ---------------------------------------------------------------- distortion

std::uint32_t CKDistortionFxData::GetNodeType() { return CKDistortionNodeFx::kTypeId; }

std::int32_t CKDistortionFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // An earlier reference is cleared before the read, so a cut-off record does not leave it in
  // place.
  m_pScreenData = nullptr;
  if (stream->ReadObjectRef(&m_pScreenData) < 4) {
    PC_LOG(Error, kPassesLog, "distortion data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKDistortionFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode == kModeLevel) stream->WriteObjectRef(m_pScreenData);
  return 1;
}

std::int32_t CKDistortionFxData::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && m_pScreenData != nullptr) m_pScreenData->Reset(kModeLevel);
  return 1;
}

void CKDistortionFxData::ReleaseData() {
  if (m_pScreenData != nullptr) m_pScreenData->ReleaseData();
}

std::int32_t CKDistortionFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  switch (messageId) {
    case kMsgStart:
      // No node pointer is kept from this request, which is why the stop message below addresses
      // the pass itself.
      if (CKSrvFx* service = CKSrvFx::Get()) service->RequestFx(this, this);
      PC_LOG(Debug, kPassesLog, "fx: distortion start");
      return 0;
    case kMsgStopScreen:
      // Stops the pass without comparing its parameters with this data's, so it also ends a
      // distortion started by another data object.
      if (CDistortionScreenFx* screen = PassesFind<CDistortionScreenFx>()) screen->Stop();
      PC_LOG(Debug, kPassesLog, "fx: distortion stop");
      return 0;
    default:
      return 1;
  }
}

std::int32_t CKDistortionNodeFx::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

void CKDistortionNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKDistortionFxData::kTypeId) ? static_cast<CKDistortionFxData*>(data)
                                                                           : nullptr;
}

void CKDistortionNodeFx::Start() {
  CKNode3dFx::Start();
  CDistortionScreenFx* screen = PassesFind<CDistortionScreenFx>();
  if (screen != nullptr && m_pData != nullptr) screen->Start(m_pData->m_pScreenData);
}

void CKDistortionNodeFx::Update(CKClock* frame) {
  (void)frame;
  const CDistortionScreenFx* screen = PassesFind<CDistortionScreenFx>();
  // The null test on the pass matters when this data has no screen parameters either: without it
  // null would equal null and the node would go on running.
  if (m_pData == nullptr || screen == nullptr || screen->m_pData == nullptr ||
      screen->m_pData != m_pData->m_pScreenData)
    Stop();
}

void CKDistortionNodeFx::Stop() {
  CKNode3dFx::Stop();
  CDistortionScreenFx* screen = PassesFind<CDistortionScreenFx>();
  // The same match as in Update. A pass already showing a newer distortion is left running, and
  // only this node is stopped and hidden.
  if (screen != nullptr && m_pData != nullptr && screen->m_pData != nullptr &&
      screen->m_pData == m_pData->m_pScreenData)
    screen->Stop();
  Hide();
}

void CKDistortionNodeFx::SetFocus(CSGMovable* node, const CKObject* owner) {
  // Nodes are shared through a pool, so a caller that kept a pointer after giving the node back
  // must not move the focus of its next holder.
  if (!IsTaken() || owner != m_pOwner) return;
  m_pFocus = node;
  if (CDistortionScreenFx* screen = PassesFind<CDistortionScreenFx>()) screen->Attach(node);
}

// ---------------------------------------------------------------- lens flare

std::uint32_t CKLensFlareFxData::GetNodeType() { return CKLensFlareNodeFx::kTypeId; }

std::int32_t CKLensFlareFxData::Load(CKStream* stream, std::uint32_t mode) {
  m_pNode = nullptr;
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  m_pDescription = nullptr;
  if (stream->ReadObjectRef(&m_pDescription) < 4) {
    PC_LOG(Error, kPassesLog, "lens flare data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKLensFlareFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode == kModeLevel) stream->WriteObjectRef(m_pDescription);
  return 1;
}

std::int32_t CKLensFlareFxData::Reset(std::uint32_t mode) {
  if (mode == kModeLevel && m_pDescription != nullptr) m_pDescription->Reset(mode);
  return 1;
}

void CKLensFlareFxData::ReleaseData() {
  if (m_pDescription != nullptr) m_pDescription->ReleaseData();
  m_pNode = nullptr;
}

// Does nothing when no node is held; nulling the pointer makes a repeated call harmless.
void CKLensFlareFxData::ReleaseNode() {
  if (m_pNode != nullptr) m_pNode->StopAndRelease(this);
  m_pNode = nullptr;
}

// Overwrites the held pointer without giving anything back, so ReleaseNode has to run first, as
// each case in HandleMessage does.
void CKLensFlareFxData::TakeNode() { m_pNode = PassesTake<CKLensFlareNodeFx>(this); }

std::int32_t CKLensFlareFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgStart:
      ReleaseNode();
      TakeNode();
      return 0;
    case kMsgStop:
      ReleaseNode();
      return 0;
    case kMsgStartAt: {
      ReleaseNode();
      CKMatrix placement;
      // The source is written into the description before TakeNode, so the flare starts from the
      // new place. Without an object or a placement in the payload the previous source stays, and
      // a node is still requested.
      if (m_pDescription != nullptr && FxPayloadObject(payload) != nullptr &&
          FxPlacementFromPayload(payload, &placement)) {
        m_pDescription->m_afSource[0] = placement.pos.x;
        m_pDescription->m_afSource[1] = placement.pos.y;
        m_pDescription->m_afSource[2] = placement.pos.z;
      }
      TakeNode();
      return 0;
    }
    default:
      return 1;
  }
}

std::int32_t CKLensFlareNodeFx::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

void CKLensFlareNodeFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKLensFlareFxData::kTypeId) ? static_cast<CKLensFlareFxData*>(data)
                                                                          : nullptr;
}

void CKLensFlareNodeFx::Start() {
  CKNode3dFx::Start();
  CLensFlareFx* flare = PassesFind<CLensFlareFx>();
  if (flare == nullptr || m_pData == nullptr) return;
  flare->SetActive(true);
  // This pointer is what Update and Stop compare to learn whether the flare still shows this
  // node's description.
  flare->m_pData = m_pData->m_pDescription;
}

void CKLensFlareNodeFx::Update(CKClock* frame) {
  (void)frame;
  const CLensFlareFx* flare = PassesFind<CLensFlareFx>();
  if (m_pData == nullptr || flare == nullptr || flare->m_pData != m_pData->m_pDescription) Stop();
}

void CKLensFlareNodeFx::Stop() {
  CKNode3dFx::Stop();
  CLensFlareFx* flare = PassesFind<CLensFlareFx>();
  // Only the node whose description is still shown may turn the flare off; otherwise stopping an
  // old node would darken a newer one.
  if (flare != nullptr && m_pData != nullptr && flare->m_pData == m_pData->m_pDescription) flare->SetActive(false);
  Hide();
}
