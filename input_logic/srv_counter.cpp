/*
 * Keeps two lists of counters, integer and time, read from the level data, and drives them through
 * the game's life. A start resets both lists, a restart only the time counters, and each running
 * frame advances the time counters that are switched on. The service publishes itself in the
 * global registry, where Get finds it.
 */
#include "input_logic/srv_counter.h"

#include "core/runtime/clock.h"
#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/counter.h"
#include "input_logic/detail/ref_array.h"

CKSrvCounter::CKSrvCounter() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvCounter = this;
}

CKSrvCounter::~CKSrvCounter() {
  // Clears the registry entry only if it is still this object, so a service created later keeps
  // its place.
  if (g_pYellowPages && g_pYellowPages->m_pSrvCounter == this) g_pYellowPages->m_pSrvCounter = nullptr;
  FreeArrays();
}

CKSrvCounter* CKSrvCounter::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCounter : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvCounter*>(service) : nullptr;
}

// Releases the arrays of pointers, not the counters they point to. Clearing the counts as well
// keeps the loops in OnStart and Update from touching freed arrays.
void CKSrvCounter::FreeArrays() {
  FreeMemory(m_ppIntegers);
  FreeMemory(m_ppTimes);
  m_ppIntegers = nullptr;
  m_ppTimes = nullptr;
  m_u32IntegerCount = m_u32TimeCount = 0;
}

std::int32_t CKSrvCounter::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  FreeArrays();
  if (!ReadReferenceArray(stream, &m_ppIntegers, &m_u32IntegerCount, "counter service, integer counters") ||
      !ReadReferenceArray(stream, &m_ppTimes, &m_u32TimeCount, "counter service, time counters")) {
    // If the second list fails, the first is dropped too, so the service never keeps half a load.
    FreeArrays();
    return 0;
  }
  return 1;
}

std::int32_t CKSrvCounter::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // Count before references, integers before times: the same order of lists in which Load reads
  // them.
  stream->WriteValue(m_u32IntegerCount);
  stream->WriteObjectRefs(m_ppIntegers, static_cast<std::int32_t>(m_u32IntegerCount));
  stream->WriteValue(m_u32TimeCount);
  stream->WriteObjectRefs(m_ppTimes, static_cast<std::int32_t>(m_u32TimeCount));
  return 1;
}

void CKSrvCounter::ReleaseData() { FreeArrays(); }

void CKSrvCounter::OnStart() {
  for (std::uint32_t i = 0; i < m_u32IntegerCount; ++i) m_ppIntegers[i]->ResetCount();
  for (std::uint32_t i = 0; i < m_u32TimeCount; ++i) m_ppTimes[i]->ResetCount();
}

// Integer counters are left alone here, so their counts survive a restart.
void CKSrvCounter::OnRestart() {
  for (std::uint32_t i = 0; i < m_u32TimeCount; ++i) m_ppTimes[i]->ResetCount();
}

void CKSrvCounter::Update(CKClock* frame) {
  // Time stands still without a clock or while the clock is in any mode other than running.
  if (!frame || frame->GetMode() != kClockRunning) return;
  const float step = frame->GetStep(kStepChannel);
  for (std::uint32_t i = 0; i < m_u32TimeCount; ++i)
    if (m_ppTimes[i]->IsRunning()) m_ppTimes[i]->Add(step);
}
