/*
 * Shows a short flash on a 2D billboard in up to three phases: 0 fades in, 1 holds, 2 fades out. A
 * start message passes the data to the fx service, and no pointer to the node is kept, so the
 * flash has to end by itself. Start sets size, position and rotation but no phase; the first
 * Update picks one through NextAfter and Enter. After that RunPhase advances colour and motion and
 * returns the phase to be in, and Enter runs whenever that differs from the current one. Entering
 * kNoPhase calls Stop.
 */
#include "fx/flash.h"

#include <cmath>
#include <cstring>

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/random.h"
#include "fx/fx_service.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/node_fx.h"
#include "ui2d/object_2d.h"

namespace {

constexpr const char* kFlashLog = "fx";
// Compared with a squared distance, so the size snaps once it is within about 0.003 of the target.
constexpr float kFlashSizeSnap = 0.00001f;

bool FlashReadPair(CKStream* stream, float* pair) { return stream->ReadValue(&pair[0]) && stream->ReadValue(&pair[1]); }
void FlashWritePair(CKStream* stream, const float* pair) {
  stream->WriteValue(pair[0]);
  stream->WriteValue(pair[1]);
}

}  // namespace

// ---------------------------------------------------------------- data

CKFlashFxData::~CKFlashFxData() { ReleaseData(); }

std::uint32_t CKFlashFxData::GetNodeType() { return CKFlashNode2dFx::kTypeId; }

std::int32_t CKFlashFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Released before reading, since ReadTextureRef writes to the pointer; a load that fails early
  // thus leaves no texture.
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
  if (!LoadBase(stream, mode)) return 0;
  // The order must match Save. The chain stops at the first short read, and the fields read until
  // then keep their new values.
  const bool ok = stream->ReadValue(&m_fFadeIn) && stream->ReadValue(&m_fFadeInSpeed) &&
                  stream->ReadValue(&m_fHoldTime) && stream->ReadValue(&m_fFadeOut) &&
                  stream->ReadValue(&m_fFadeOutSpeed) && FlashReadPair(stream, m_afStartSize) &&
                  FlashReadPair(stream, m_afTargetSize) && FlashReadPair(stream, m_afStartPosition) &&
                  FlashReadPair(stream, m_afTargetPosition) && FlashReadPair(stream, m_afSizeRates) &&
                  stream->ReadTextureRef(&m_pTexture, true) >= 2 && stream->Read(m_au8Colour, 4) == 4 &&
                  stream->ReadValue(&m_u8QuadMode) && stream->ReadValue(&m_fPositionSpeed) &&
                  stream->ReadValue(&m_fRotationSpeed) && stream->ReadValue(&m_fStartRotation) &&
                  stream->ReadValue(&m_fSpare) && stream->ReadValue(&m_u8RotationMask) &&
                  stream->ReadValue(&m_u8SizeMask) && stream->ReadValue(&m_u8PositionMask) &&
                  FlashReadPair(stream, m_afJitter);
  if (!ok) {
    PC_LOG(Error, kFlashLog, "flash data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKFlashFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  if (mode != kModeLevel) return 1;
  stream->WriteValue(m_fFadeIn);
  stream->WriteValue(m_fFadeInSpeed);
  stream->WriteValue(m_fHoldTime);
  stream->WriteValue(m_fFadeOut);
  stream->WriteValue(m_fFadeOutSpeed);
  FlashWritePair(stream, m_afStartSize);
  FlashWritePair(stream, m_afTargetSize);
  FlashWritePair(stream, m_afStartPosition);
  FlashWritePair(stream, m_afTargetPosition);
  FlashWritePair(stream, m_afSizeRates);
  stream->WriteTextureRef(m_pTexture);
  stream->Write(m_au8Colour, 4);
  stream->WriteValue(m_u8QuadMode);
  stream->WriteValue(m_fPositionSpeed);
  stream->WriteValue(m_fRotationSpeed);
  stream->WriteValue(m_fStartRotation);
  stream->WriteValue(m_fSpare);
  stream->WriteValue(m_u8RotationMask);
  stream->WriteValue(m_u8SizeMask);
  stream->WriteValue(m_u8PositionMask);
  FlashWritePair(stream, m_afJitter);
  return 1;
}

// Nulling the pointer lets the destructor run this again after an earlier call without a second
// release.
void CKFlashFxData::ReleaseData() {
  if (m_pTexture != nullptr) GfxTextureRelease(m_pTexture);
  m_pTexture = nullptr;
}

// Returns 1 for ids other than the start. Each start is a request of its own and does not touch a
// flash already running.
std::int32_t CKFlashFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId != kMsgStart) return 1;
  if (CKSrvFx* service = CKSrvFx::Get()) service->RequestFx(this, this);
  PC_LOG(Debug, kFlashLog, "fx: flash start");
  return 0;
}

// ---------------------------------------------------------------- node

std::int32_t CKFlashNode2dFx::Reset(std::uint32_t mode) {
  AddToSaveList(this);
  return m_pSceneObject != nullptr ? m_pSceneObject->Reset(mode) : 1;
}

std::int32_t CKFlashNode2dFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  // The phase state is set here, not read from a record; kNoPhase makes the next Update choose the
  // first phase.
  m_u8PhaseCount = kPhaseCount;
  m_u8Phase = kNoPhase;
  return 1;
}

void CKFlashNode2dFx::SetData(CKFxData* data) {
  m_pData = data != nullptr && data->IsKindOf(CKFlashFxData::kTypeId) ? static_cast<CKFlashFxData*>(data) : nullptr;
}

CBillboard2d* CKFlashNode2dFx::GetBillboard() const {
  return m_pSceneObject != nullptr && m_pSceneObject->IsKindOf(CBillboard2d::kTypeId)
             ? static_cast<CBillboard2d*>(m_pSceneObject)
             : nullptr;
}

void CKFlashNode2dFx::ShowColour(const std::uint8_t* colour) {
  if (CBillboard2d* billboard = GetBillboard()) billboard->m_Quad.SetColour(FxColourWord(colour));
}

void CKFlashNode2dFx::Start() {
  CKNode2dFx::Start();
  if (m_pData == nullptr) return;
  // One draw moves the start and the target by the same share of the jitter.
  const float r = 1.0f - static_cast<float>(RandomInt()) * 2.0f / 32767.0f;
  for (int i = 0; i < 2; ++i) {
    m_afSize[i] = m_pData->m_afStartSize[i];
    m_afPosition[i] = m_pData->m_afStartPosition[i] + r * m_pData->m_afJitter[i];
    m_afTargetPosition[i] = m_pData->m_afTargetPosition[i] + r * m_pData->m_afJitter[i];
  }
  m_fRotation = m_pData->m_fStartRotation;
  CBillboard2d* billboard = GetBillboard();
  if (billboard != nullptr) {
    if (m_pData->m_pTexture != nullptr) {
      billboard->m_Quad.SetTexture(m_pData->m_pTexture);
      billboard->m_Quad.SetColour(FxColourWord(m_pData->m_au8Colour));
      billboard->m_Quad.m_u8BlendMode = m_pData->m_u8QuadMode;
    }
    // Replaces the colour set with the texture; the phase colour follows when Update first calls
    // Enter.
    billboard->m_Quad.SetColour(m_Fade.CurrentWord());
    // A provisional place: Update moves the billboard to m_afPosition.
    billboard->SetPosition(0.5f, 0.5f);
    billboard->m_Quad.SetSize(m_afSize[0], m_afSize[1]);
    billboard->m_Quad.m_u8WidthFlag = 1;
    billboard->m_fRotation = m_fRotation;
  }
  m_u8Phase = kNoPhase;
  Show();
}

void CKFlashNode2dFx::Stop() {
  CKNode2dFx::Stop();
  PC_LOG(Debug, kFlashLog, "fx: flash stop");
  // A rebuilt brush has no texture, so the picture is not carried over into the node's next use.
  if (CBillboard2d* billboard = GetBillboard()) billboard->m_Quad.RebuildBrush();
  m_u8Phase = kNoPhase;
  Hide();
}

// Finds the next phase with a time above 0, skipping the others. With fade-in 0.2, hold 0 and
// fade-out 0.5 the run is 0, 2, kNoPhase. If all three are 0, the first Update gets kNoPhase and
// the flash stops at once. The fade times act just as switches here; how long a fade lasts follows
// from its speed.
std::uint8_t CKFlashNode2dFx::NextAfter(std::uint8_t phase) {
  if (phase == kNoPhase && m_pData->m_fFadeIn > 0.0f) return 0;
  if ((phase == kNoPhase || phase < 1) && m_pData->m_fHoldTime > 0.0f) return 1;
  if ((phase == kNoPhase || phase < 2) && m_pData->m_fFadeOut > 0.0f) return 2;
  return kNoPhase;
}

void CKFlashNode2dFx::Enter(std::uint8_t phase) {
  m_u8Phase = phase;
  switch (phase) {
    case 0: {
      std::uint8_t clear[4];
      std::memcpy(clear, m_pData->m_au8Colour, 4);
      // Start and target share red, green and blue, so the fade-in changes nothing but the alpha.
      clear[3] = 0;
      m_Fade.SetCurrent(clear);
      std::memcpy(m_Fade.m_au8Target, m_pData->m_au8Colour, 4);
      // RunPhase multiplies by 255 again, so the data's speed is in channel units per second: 510
      // with a dt of 0.02 gives a step of 10.2.
      m_fFadeSpeed = m_pData->m_fFadeInSpeed / 255.0f;
      ShowColour(m_Fade.m_au8Current);
      break;
    }
    case 1:
      // Set outright, because the hold may be the first phase, with no fade-in before it.
      ShowColour(m_pData->m_au8Colour);
      m_fHoldTimer = 0.0f;
      break;
    case 2:
      // Begins from the full data colour whatever ran before, which also covers a flash with
      // neither fade-in nor hold.
      m_Fade.SetCurrent(m_pData->m_au8Colour);
      std::memcpy(m_Fade.m_au8Target, m_pData->m_au8Colour, 4);
      m_Fade.m_au8Target[3] = 0;
      m_fFadeSpeed = m_pData->m_fFadeOutSpeed / 255.0f;
      ShowColour(m_Fade.m_au8Current);
      break;
    default:
      Stop();
      break;
  }
}

// Moves size, rotation and position for one frame, each only if its mask has the bit of the
// running phase: 1 for fade-in, 2 for hold, 4 for fade-out. A size mask of 5 changes the size in
// both fades and pauses it during the hold.
void CKFlashNode2dFx::Motion(std::uint8_t phaseBit, float dt) {
  if ((m_pData->m_u8SizeMask & phaseBit) != 0 &&
      (m_afSize[0] != m_pData->m_afTargetSize[0] || m_afSize[1] != m_pData->m_afTargetSize[1])) {
    // The rates are signed and applied as they are, not worked out from the target: shrinking
    // takes a negative rate.
    m_afSize[0] += dt * m_pData->m_afSizeRates[0];
    m_afSize[1] += dt * m_pData->m_afSizeRates[1];
    const float dx = m_afSize[0] - m_pData->m_afTargetSize[0];
    const float dy = m_afSize[1] - m_pData->m_afTargetSize[1];
    if (dx * dx + dy * dy < kFlashSizeSnap) {
      m_afSize[0] = m_pData->m_afTargetSize[0];
      m_afSize[1] = m_pData->m_afTargetSize[1];
    }
  }
  if ((m_pData->m_u8RotationMask & phaseBit) != 0 && m_pData->m_fRotationSpeed != 0.0f)
    m_fRotation += m_pData->m_fRotationSpeed * dt;
  if ((m_pData->m_u8PositionMask & phaseBit) != 0 &&
      (m_afPosition[0] != m_afTargetPosition[0] || m_afPosition[1] != m_afTargetPosition[1])) {
    const float dx = m_afTargetPosition[0] - m_afPosition[0];
    const float dy = m_afTargetPosition[1] - m_afPosition[1];
    const float distance = std::sqrt(dx * dx + dy * dy);
    const float step = dt * m_pData->m_fPositionSpeed;
    // Landing exactly on the target avoids stepping past it and makes the test above skip the
    // later frames.
    if (step >= distance) {
      m_afPosition[0] = m_afTargetPosition[0];
      m_afPosition[1] = m_afTargetPosition[1];
    } else {
      // Splits the step along the direction: for dx 0.3, dy 0.4 the distance is 0.5, and a step of
      // 0.1 adds 0.06 and 0.08.
      m_afPosition[0] += dx * step / distance;
      m_afPosition[1] += dy * step / distance;
    }
  }
}

std::uint8_t CKFlashNode2dFx::RunPhase(float dt) {
  switch (m_u8Phase) {
    case 0:
      m_Fade.Step(dt * m_fFadeSpeed * 255.0f);
      ShowColour(m_Fade.m_au8Current);
      Motion(0x1, dt);
      // The alpha alone decides the end. A colour whose own alpha is 0 is at its target at once
      // and leaves after one frame.
      return m_Fade.m_au8Current[3] >= m_Fade.m_au8Target[3] ? NextAfter(0) : 0;
    case 1:
      m_fHoldTimer += dt;
      Motion(0x2, dt);
      // The hold must be exceeded: 0.1 s at a dt of 0.04 ends on the third frame, at 0.12. The
      // surplus is not passed on to the next phase.
      return m_fHoldTimer > m_pData->m_fHoldTime ? NextAfter(1) : 1;
    case 2:
      m_Fade.Step(dt * m_fFadeSpeed * 255.0f);
      ShowColour(m_Fade.m_au8Current);
      Motion(0x4, dt);
      return m_Fade.m_au8Current[3] == m_Fade.m_au8Target[3] ? kNoPhase : 2;
    default:
      return kNoPhase;
  }
}

void CKFlashNode2dFx::Update(CKClock* frame) {
  if (m_pData == nullptr) return;
  const float dt = CKSceneNodeFx::ScaledStep(frame);
  // Entering and running share one call, so the first frame already advances the flash. If Enter
  // stops it instead, the phase is still kNoPhase and RunPhase is skipped.
  if (m_u8Phase == kNoPhase) Enter(NextAfter(kNoPhase));
  if (m_u8Phase != kNoPhase) {
    const std::uint8_t next = RunPhase(dt);
    if (next != m_u8Phase) Enter(next);
  }
  if (CBillboard2d* billboard = GetBillboard()) {
    // Motion changes just the node's own values; this is where they reach the billboard.
    billboard->m_Quad.SetSize(m_afSize[0], m_afSize[1]);
    billboard->SetPosition(m_afPosition[0], m_afPosition[1]);
    billboard->m_fRotation = m_fRotation;
  }
}
