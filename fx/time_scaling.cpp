/*
 * Lets effect data bend the speed of the game clock for a while. A start message makes the data
 * object look up the shared node, bind itself to it and start it if it is idle and not taken. Each
 * Update then adds the frame's step to the elapsed time, reads a scale off the data's keys and
 * writes it to the clock. Stop drops the data and writes 1.0, so a later run needs Bind before it
 * has any effect.
 */
#include "fx/time_scaling.h"

#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/runtime/clock.h"
#include "fx/fx_service.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kTimeScalingLog = "fx";

CKTimeScalingNodeFx* TimeScalingNode() {
  CKSrvFx* service = CKSrvFx::Get();
  if (service == nullptr) return nullptr;
  std::uint8_t count = 0;
  CKNodeFx** nodes = service->GetNodes(&count);
  for (std::uint8_t i = 0; i < count; ++i)
    if (nodes[i] != nullptr && nodes[i]->GetTypeId() == CKTimeScalingNodeFx::kTypeId)
      return static_cast<CKTimeScalingNodeFx*>(nodes[i]);
  return nullptr;
}

// Compares with the clock's own value, so a flat stretch of curve writes and logs once, while a
// scale changed elsewhere is overwritten on the next call.
void TimeScalingSet(float scale) {
  CKGameClock* clock = GetGameClock();
  if (clock == nullptr || clock->GetTimeScale() == scale) return;
  clock->SetTimeScale(scale);
  PC_LOG(Debug, kTimeScalingLog, "fx: time scale %.3f", static_cast<double>(scale));
}

}  // namespace

// ---------------------------------------------------------------- data

std::uint32_t CKTimeScalingFxData::GetNodeType() { return CKTimeScalingNodeFx::kTypeId; }

std::int32_t CKTimeScalingFxData::Load(CKStream* stream, std::uint32_t mode) {
  if (!LoadBase(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  m_Keys.clear();
  std::uint8_t count = 0;
  if (!stream->ReadValue(&m_fDuration) || !stream->ReadValue(&m_u8Flags) || !stream->ReadValue(&count)) {
    PC_LOG(Error, kTimeScalingLog, "time scaling data record cut off (offset %d)", stream->Tell());
    return 0;
  }
  m_Keys.resize(count);
  for (Key& key : m_Keys) {
    if (!stream->ReadValue(&key.m_fTime) || !stream->ReadValue(&key.m_fScale)) {
      PC_LOG(Error, kTimeScalingLog, "time scaling data: %u keys, record cut off (offset %d)", count,
             stream->Tell());
      // The resize filled the unread keys with zeros; clearing them all makes the curve answer 1.0
      // instead of a partly read shape.
      m_Keys.clear();
      return 0;
    }
  }
  return 1;
}

std::int32_t CKTimeScalingFxData::Save(CKStream* stream, std::uint32_t mode) {
  SaveBase(stream, mode);
  return 1;
}

void CKTimeScalingFxData::ReleaseData() {
  m_Keys.clear();
  m_Keys.shrink_to_fit();
}

float CKTimeScalingFxData::EvaluateScale(float t) const {
  for (std::size_t i = 0; i + 1 < m_Keys.size(); ++i) {
    const Key& a = m_Keys[i];
    const Key& b = m_Keys[i + 1];
    // The end is exclusive, so two keys with equal times form an empty segment and never cause a
    // division by zero. With keys (0.5, 0.2) and (2.0, 1.0), t = 1.25 gives 0.2 + 0.8 * 0.75 / 1.5
    // = 0.6.
    if (a.m_fTime <= t && t < b.m_fTime)
      return a.m_fScale + (b.m_fScale - a.m_fScale) * (t - a.m_fTime) / (b.m_fTime - a.m_fTime);
  }
  return 1.0f;
}

std::int32_t CKTimeScalingFxData::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == kMsgStart) {
    CKTimeScalingNodeFx* node = TimeScalingNode();
    if (node != nullptr) {
      // The object is passed as both data and binder, the pair StopIfBound compares later.
      node->Bind(this, this);
      if (node->IsIdle() && !node->IsTaken()) node->Start();
    }
    return 0;
  }
  if (messageId == kMsgStop) {
    if (CKTimeScalingNodeFx* node = TimeScalingNode()) node->StopIfBound(this, this);
  }
  return 1;
}

// ---------------------------------------------------------------- node

std::int32_t CKTimeScalingNodeFx::Reset(std::uint32_t mode) {
  (void)mode;
  return AddToSaveList(this);
}

std::int32_t CKTimeScalingNodeFx::AfterLoad(std::uint32_t mode) {
  (void)mode;
  m_pData = nullptr;
  return 1;
}

void CKTimeScalingNodeFx::Bind(CKFxData* data, CKObject* binder) {
  m_pData = data != nullptr && data->IsKindOf(CKTimeScalingFxData::kTypeId) ? static_cast<CKTimeScalingFxData*>(data)
                                                                            : nullptr;
  m_pBinder = binder;
}

void CKTimeScalingNodeFx::Start() {
  CKNode3dFx::Start();
  m_fElapsed = 0.0f;
}

void CKTimeScalingNodeFx::Update(CKClock* frame) {
  if (m_pData == nullptr) return;
  // The curve runs in unscaled time, whatever scale it sets.
  m_fElapsed += frame != nullptr ? frame->GetStep(1) : 0.0f;
  // Past the duration without kStopAtEnd, the last evaluated scale stays in m_fScale and goes on
  // being written until something stops the node.
  if (m_fElapsed < m_pData->m_fDuration) {
    m_fScale = m_pData->EvaluateScale(m_fElapsed);
  } else if ((m_pData->m_u8Flags & CKTimeScalingFxData::kStopAtEnd) != 0) {
    Stop();
    // Falling through would write m_fScale over the 1.0 that Stop has just set.
    return;
  }
  TimeScalingSet(m_fScale);
}

void CKTimeScalingNodeFx::Stop() {
  CKNode3dFx::Stop();
  Hide();
  m_pData = nullptr;
  TimeScalingSet(1.0f);
}

void CKTimeScalingNodeFx::StopIfBound(const CKFxData* data, const CKObject* binder) {
  // The null test keeps a node that has already dropped its data from being stopped again by a
  // null argument.
  if (data == m_pData && binder == m_pBinder && m_pData != nullptr) Stop();
}
