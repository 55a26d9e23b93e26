/*
 * Feeds a gauge from one counter, which is either a time counter or an integer counter. Load reads
 * an untyped reference and a kind, and AfterLoad turns them into at most one typed pointer, which
 * later methods test to pick their source. OnStart therefore needs AfterLoad to have run. Messages
 * go through Show, which takes or returns the gauge's node, while Update passes on the value.
 */
#include "game/mechanisms/counter_display.h"

#include "core/io/stream.h"
#include "fx/counter_gauge.h"
#include "input_logic/counter.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kCounterDisplayLog = "mechanisms";
}  // namespace

std::int32_t CKHkCounterWithDisplay::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  // In any other mode only the hook's part is read, and the fields below stay as they are.
  if (mode != kModeLevel) return 1;
  const bool ok = stream->ReadObjectRef(&m_pCounter) >= 4 && stream->ReadObjectRef(&m_pGauge) >= 4 &&
                  stream->ReadValue(&m_u32CounterKind) && stream->ReadValue(&m_u8Spare);
  if (ok) return 1;
  PC_LOG(Error, kCounterDisplayLog, "counter with display: record ends early at %d", stream->Tell());
  return 0;
}

std::int32_t CKHkCounterWithDisplay::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  // Both are cleared first so that a second call leaves no stale pointer. Kind and class must
  // agree, or both stay null.
  m_pTimeCounter = nullptr;
  m_pIntegerCounter = nullptr;
  if (m_u32CounterKind == kTimeCounter && m_pCounter && m_pCounter->IsKindOf(CKTimeCounter::kTypeId))
    m_pTimeCounter = static_cast<CKTimeCounter*>(m_pCounter);
  else if (m_u32CounterKind == kIntegerCounter && m_pCounter && m_pCounter->IsKindOf(CKIntegerCounter::kTypeId))
    m_pIntegerCounter = static_cast<CKIntegerCounter*>(m_pCounter);
  else
    PC_LOG(Warn, kCounterDisplayLog, "counter with display: counter kind %u without a counter of that class; shows nothing",
           m_u32CounterKind);
  return result;
}

void CKHkCounterWithDisplay::ReleaseData() {
  Clear();
  m_pCounter = nullptr;
  m_pGauge = nullptr;
  // These point at the same object as m_pCounter, so they must be dropped with it.
  m_pTimeCounter = nullptr;
  m_pIntegerCounter = nullptr;
}

float CKHkCounterWithDisplay::GetCounterValue() const {
  if (m_pTimeCounter) return m_pTimeCounter->GetElapsed();
  if (m_pIntegerCounter) return static_cast<float>(m_pIntegerCounter->GetValue());
  return 0.0f;
}

float CKHkCounterWithDisplay::GetCounterLimit() const {
  if (m_pTimeCounter) return m_pTimeCounter->GetTarget();
  if (m_pIntegerCounter) return static_cast<float>(m_pIntegerCounter->GetMaximum());
  return 0.0f;
}

void CKHkCounterWithDisplay::Show(bool on) {
  if (m_pTimeCounter == nullptr && m_pIntegerCounter == nullptr) return;  // nothing to show
  if (m_pGauge != nullptr) {
    // The node tests make a repeated show or hide harmless to the gauge: a node is acquired or
    // released once.
    if (on && m_pGauge->GetNode() == nullptr) m_pGauge->AcquireNode();
    if (!on && m_pGauge->GetNode() != nullptr) m_pGauge->ReleaseNode();
  }
  // Hiding also stops a time counter, even when there is no gauge.
  if (m_pTimeCounter) m_pTimeCounter->SetRunning(on);
}

std::int32_t CKHkCounterWithDisplay::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId != kMsgShow && messageId != kMsgHide) return 1;
  Show(messageId == kMsgShow);
  return 0;
}

void CKHkCounterWithDisplay::OnStart() {
  // Read before the reset, so if resetting changes an integer counter's value, the next Update
  // sees a difference and refreshes the gauge.
  m_fLastValue = GetCounterValue();
  if (m_pGauge) m_pGauge->m_fMaximum = GetCounterLimit();
  if (m_pTimeCounter) m_pTimeCounter->ResetCount();
  if (m_pIntegerCounter) m_pIntegerCounter->ResetCount();
}

void CKHkCounterWithDisplay::OnRestart() {
  m_fLastValue = GetCounterValue();
  Show(false);
}

bool CKHkCounterWithDisplay::OnStop() {
  // Releases the node without Show, so a time counter's running state is left alone.
  if (m_pGauge != nullptr && m_pGauge->GetNode() != nullptr) m_pGauge->ReleaseNode();
  return true;
}

void CKHkCounterWithDisplay::Update(CKClock* frame) {
  (void)frame;
  if (m_pTimeCounter == nullptr && m_pIntegerCounter == nullptr) return;
  const float value = GetCounterValue();
  if (m_pGauge) m_pGauge->SetValue(value);
  if (m_pIntegerCounter && value != m_fLastValue) {
    if (m_pGauge) m_pGauge->Refresh();
    m_fLastValue = value;
  }
}
