/*
 * Runs a full-screen colour quad from messages. For a one-shot filter, a start message hands the
 * data to the fx service as a request and keeps no node. Otherwise it takes a node from the
 * service and stores it in m_pHeld, so that later stop and fade-out messages can reach it. The
 * node copies colours and speed from the data in Start, then moves the colour in Update, where a
 * running fade-out lowers the alpha as well. The data passes itself as the owner, and FadeOut
 * ignores a caller that does not own the node.
 */
#include "fx/filter.h"

#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/shared_operations.h"
#include "fx/fx_service.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "ui2d/object_2d.h"

namespace {

constexpr const char* kFilterLog = "fx";

}  // namespace

// ---------------------------------------------------------------- data

CKFilterFxData::~CKFilterFxData() { ReleaseData(); }

std::uint32_t CKFilterFxData::GetNodeType() { return CKFilterNode2dFx::kTypeId; }

std::int32_t CKFilterFxData::Load(CKStream* stream, std::uint32_t mode) {
  // Cleared before anything is read, so even a failed load leaves no held node behind.
  m_pHeld = nullptr;
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // The old reference is given back first, since ReadTextureRef writes to the pointer and a second
  // load would otherwise lose it.
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  std::uint8_t oneShot = 0;
  // The order must match Save. The chain ends at the first short read: fields before it keep their
  // new values, and m_u8Flags stays as it was.
  if (!stream->ReadValue(&m_fSpeed) || stream->Read(m_au8Target, 4) != 4 || stream->Read(m_au8Start, 4) != 4 ||
      stream->ReadTextureRef(&m_pTexture, true) < 2 || !stream->ReadValue(&oneShot) ||
      !stream->ReadValue(&m_u8QuadMode) || !stream->ReadValue(&m_fSpare)) {
    PC_LOG(Error, kFilterLog, "filter data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  // Bit 0 of the byte becomes bit 1 of m_u8Flags: a byte of 3 gives 2, a byte of 2 gives 0.
  m_u8Flags = (oneShot & 1u) != 0 ? kOneShot : 0;
  return 1;
}

std::int32_t CKFilterFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_fSpeed);
  stream->Write(m_au8Target, 4);
  stream->Write(m_au8Start, 4);
  stream->WriteTextureRef(m_pTexture);
  // Writes 0 or 1 instead of m_u8Flags itself, because Load looks at bit 0 while kOneShot is bit
  // 1.
  stream->WriteValue(static_cast<std::uint8_t>(IsOneShot() ? 1 : 0));
  stream->WriteValue(m_u8QuadMode);
  stream->WriteValue(m_fSpare);
  return 1;
}

// The destructor runs this too; with the pointers nulled, a second call releases nothing more. The
// held node is forgotten here, not stopped.
void CKFilterFxData::ReleaseData() {
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  m_pHeld = nullptr;
}

// Returns 0 for a message it handles and 1 for an id it does not know. Without a service no new
// filter appears, but the result of a start is still 0.
std::int32_t CKFilterFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  CKSrvFx* service = CKSrvFx::Get();
  switch (messageId) {
    case kMsgStart:
      if (IsOneShot()) {
        if (service != nullptr) service->RequestFx(this, this);
        PC_LOG(Debug, kFilterLog, "fx: filter start (one-shot)");
        return 0;
      }
      // A repeated start ends the earlier node first; overwriting m_pHeld alone would leave that
      // filter with nobody to stop it.
      if (m_pHeld != nullptr) m_pHeld->StopAndRelease(this);
      m_pHeld = nullptr;
      if (service != nullptr) {
        CKNodeFx* node = service->TakeFree(this, this);
        if (node != nullptr && node->IsKindOf(CKFilterNode2dFx::kTypeId)) m_pHeld = static_cast<CKFilterNode2dFx*>(node);
      }
      PC_LOG(Debug, kFilterLog, "fx: filter start (%s)", m_pHeld != nullptr ? "held" : "no free node");
      return 0;
    case kMsgStop:
      if (m_pHeld != nullptr) m_pHeld->StopAndRelease(this);
      m_pHeld = nullptr;
      return 0;
    case kMsgFadeOut:
      // The node is given back at once and fades out for itself; the data
      // keeps its pointer.
      if (m_pHeld != nullptr) {
        const float seconds = payload != nullptr ? *static_cast<const float*>(payload) : 0.0f;
        // FadeOut must come before Release, as it refuses a node that is no longer taken. A null
        // payload gives 0 seconds, which stops the filter at once.
        m_pHeld->FadeOut(seconds, this);
        m_pHeld->Release(this);
        PC_LOG(Debug, kFilterLog, "fx: filter fade out over %.2f s", static_cast<double>(seconds));
      }
      return 0;
    default:
      return 1;
  }
}

// ---------------------------------------------------------------- node

std::int32_t CKFilterNode2dFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  return m_pSceneObject != nullptr ? m_pSceneObject->Reset(mode) : 1;
}

// Data of another kind is stored as null, and Update then returns without doing anything.
void CKFilterNode2dFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKFilterFxData::kTypeId) ? static_cast<CKFilterFxData*>(data) : nullptr;
}

CBillboard2d* CKFilterNode2dFx::GetBillboard() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CBillboard2d::kTypeId)
             ? static_cast<CBillboard2d*>(m_pSceneObject)
             : nullptr;
}

void CKFilterNode2dFx::Start() {
  CKNode2dFx::Start();
  CBillboard2d* billboard = GetBillboard();
  if (m_pData == nullptr) return;
  if (billboard != nullptr && m_pData->m_pTexture != nullptr) {
    // A rebuilt brush starts without a texture: the picture goes on the fresh brush.
    billboard->m_Quad.RebuildBrush();
    billboard->m_Quad.SetTexture(m_pData->m_pTexture);
    billboard->m_Quad.SetColour(FxColourWord(m_pData->m_au8Start));
  }
  std::memcpy(m_Fade.m_au8Target, m_pData->m_au8Target, 4);
  m_Fade.SetCurrent(m_pData->m_au8Start);
  m_fSpeed = m_pData->m_fSpeed;
  if (billboard != nullptr) {
    billboard->SetPosition(0.5f, 0.5f);
    billboard->m_Quad.SetSize(1.0f, 1.0f);
    billboard->m_Quad.SetColour(FxColourWord(m_pData->m_au8Start));
    billboard->m_Quad.m_u8WidthFlag = 1;
    billboard->m_Quad.m_u8BlendMode = m_pData->m_u8QuadMode;
  }
  // A node can be released while its fade-out is still running. Without this reset, that fade
  // would carry on into the next filter it shows.
  m_fFadeTime = 0.0f;
  m_fFadeRate = 0.0f;
  Show();
}

void CKFilterNode2dFx::Stop() {
  CKNode2dFx::Stop();
  PC_LOG(Debug, kFilterLog, "fx: filter stop");
  CBillboard2d* billboard = GetBillboard();
  if (billboard != nullptr && billboard->m_Quad.GetTexture() != nullptr) billboard->m_Quad.SetTexture(nullptr);
  Hide();
}

void CKFilterNode2dFx::FadeOut(float seconds, const CKObject* owner) {
  if (!IsTaken() || owner != m_pOwner) return;
  if (seconds > 0.0f) {
    const CBillboard2d* billboard = GetBillboard();
    const float alpha = billboard != nullptr ? static_cast<float>(billboard->m_Quad.GetColour() >> 24)
                                             : static_cast<float>(m_Fade.m_au8Current[3]);
    m_fFadeTime = seconds;
    // Alpha units per second, counted from the alpha shown now: 200 over 2 s gives 100.
    m_fFadeRate = alpha / seconds;
  } else {
    Stop();
  }
}

void CKFilterNode2dFx::Update(CKClock* frame) {
  if (m_pData == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // A speed of 0.5 with a dt of 0.02 gives a step of 2.55, so m_fSpeed counts full 0 to 255 ranges
  // per second.
  m_Fade.Step(dt * m_fSpeed * 255.0f);
  CBillboard2d* billboard = GetBillboard();
  std::uint8_t alpha = m_Fade.m_au8Current[3];
  if (billboard != nullptr) {
    billboard->m_Quad.SetColour(m_Fade.CurrentWord());
    alpha = static_cast<std::uint8_t>(billboard->m_Quad.GetColour() >> 24);
  }
  // A one-shot filter ends on its target; a fade-out under way still runs this frame.
  if (m_pData->IsOneShot() && m_Fade.AtTarget()) Stop();
  if (m_fFadeTime > 0.0f) {
    m_fFadeTime -= dt;
    // At 100 units per second and a dt of 0.5, an alpha of 200 becomes 150. The remaining time,
    // not the alpha, decides when the fade ends.
    float faded = static_cast<float>(alpha) - dt * m_fFadeRate;
    // The negated test also turns NaN into 0.
    if (!(faded > 0.0f)) faded = 0.0f;
    // The byte and the exact value are set together so that the two agree when Step runs next.
    m_Fade.m_au8Current[3] = FxColourFade::ChannelByte(faded);
    m_Fade.m_afExact[3] = faded;
    if (billboard != nullptr) billboard->m_Quad.SetColour(m_Fade.CurrentWord());
    if (m_fFadeTime <= 0.0f) Stop();
  }
}
