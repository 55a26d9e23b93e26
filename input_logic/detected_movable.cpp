/*
 * Keeps the list of watched scene nodes with their remembered positions, and the array of
 * detectors that one sector runs. An entry counts only while it has a node, its sector is active
 * and it is tracked, and both ActivateSector and CapturePosition store a fresh position on the way
 * there. Gate tests compare that position with the current one, so StorePositions has to run after
 * a detection pass; run before it, the move would vanish and no gate would see a crossing. Loading
 * replaces what was there before and keeps nothing on failure.
 */
#include "input_logic/detected_movable.h"

#include "core/runtime/size_pool.h"
#include "core/io/stream.h"
#include "input_logic/detail/logic_log.h"
#include "input_logic/detail/ref_array.h"
#include "input_logic/detector.h"
#include "platform/os/log.h"
#include "render/sg_movable.h"

namespace {

// The pool whose elements hold exactly one entry (five pointer-sized words).
constexpr std::uint32_t kEntryPool = 4;
// A field added to Entry that changes its size needs another pool number here, for taking and
// giving back alike.
static_assert(sizeof(CKDetectedMovable::Entry) == SizePoolElementSize(kEntryPool), "an entry fills a pool element");
// Bytes of one entry in the record: node reference, sector, tracked byte.
constexpr std::size_t kEntryRecordSize = 4 + 4 + 1;

}  // namespace

// ---- detected movables --------------------------------------------------------------------------------------------

CKDetectedMovable::~CKDetectedMovable() { FreeEntries(); }

void CKDetectedMovable::FreeEntries() {
  while (Entry* entry = m_pFirst) {
    // The link is read before the entry goes back to the pool. The list ends empty, so a second
    // call does nothing.
    m_pFirst = entry->m_pNext;
    GiveToPool<kEntryPool>(entry);
  }
}

std::int32_t CKDetectedMovable::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  FreeEntries();
  std::uint32_t n = 0;
  if (!stream->ReadCount(&n, kEntryRecordSize)) {
    PC_LOG(Warn, kLogicLog, "detected movables: entry count cut off or past the record");
    return 0;
  }
  // Points at the link to fill next, first the list head and then the last entry's m_pNext, which
  // keeps record order without walking the list.
  Entry** tail = &m_pFirst;
  for (std::uint32_t i = 0; i < n; ++i) {
    CSGMovable* node = nullptr;
    std::uint32_t sector = 0;
    std::uint8_t tracked = 0;
    if (stream->ReadObjectRef(&node) < 4 || !stream->ReadValue(&sector) || !stream->ReadValue(&tracked)) {
      PC_LOG(Warn, kLogicLog, "detected movables: entry %u of %u cut off", i, n);
      FreeEntries();
      return 0;
    }
    auto* entry = TakeFromPool<Entry, kEntryPool>();
    if (!entry) {
      PC_LOG(Warn, kLogicLog, "detected movables: no pool element for entry %u of %u", i, n);
      FreeEntries();
      return 0;
    }
    if (!node) PC_LOG(Debug, kLogicLog, "detected movables: entry %u has no node; it takes no part", i);
    *entry = Entry{node, CKVector3(0.0f, 0.0f, 0.0f), sector, 0, tracked, nullptr};
    *tail = entry;
    tail = &entry->m_pNext;
  }
  return 1;
}

void CKDetectedMovable::ReleaseData() { FreeEntries(); }

void CKDetectedMovable::ActivateSector(std::uint32_t sector) {
  for (Entry* entry = m_pFirst; entry; entry = entry->m_pNext) {
    if (entry->m_u32Sector != sector) continue;
    entry->m_u8Active = 1;
    // Without this the first gate test would compare with a position from before the sector was
    // active and could report a crossing.
    if (entry->m_pNode) entry->m_StoredPosition = *entry->m_pNode->GetWorldPosition();
  }
}

void CKDetectedMovable::DeactivateSector(std::uint32_t sector) {
  for (Entry* entry = m_pFirst; entry; entry = entry->m_pNext)
    if (entry->m_u32Sector == sector) entry->m_u8Active = 0;
}

void CKDetectedMovable::StorePositions() {
  for (Entry* entry = m_pFirst; entry; entry = entry->m_pNext)
    if (entry->TakesPart()) entry->m_StoredPosition = *entry->m_pNode->GetWorldPosition();
}

void CKDetectedMovable::SetPosition(const CSGMovable* node, const CKVector3& position) {
  for (Entry* entry = m_pFirst; entry; entry = entry->m_pNext)
    if (entry->m_u8Active && entry->m_pNode == node) entry->m_StoredPosition = position;
}

void CKDetectedMovable::CapturePosition(const CSGMovable* node) {
  if (!node) return;
  for (Entry* entry = m_pFirst; entry; entry = entry->m_pNext) {
    // An entry already tracked is skipped, as overwriting its position would hide the move it has
    // made since the last pass.
    if (!entry->m_u8Active || entry->m_u8Tracked || entry->m_pNode != node) continue;
    entry->m_u8Tracked = 1;
    entry->m_StoredPosition = *node->GetWorldPosition();
  }
}

void CKDetectedMovable::ReleasePosition(const CSGMovable* node) {
  if (!node) return;
  for (Entry* entry = m_pFirst; entry; entry = entry->m_pNext)
    if (entry->m_u8Active && entry->m_pNode == node) entry->m_u8Tracked = 0;
}

// ---- sector detector ----------------------------------------------------------------------------------------------

CKSectorDetector::~CKSectorDetector() { ReleaseData(); }

std::int32_t CKSectorDetector::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // ReadReferenceArray sets the pointer to null at once, so an old array must be freed first or it
  // would leak.
  ReleaseData();
  return ReadReferenceArray(stream, &m_ppDetectors, &m_u32Count, "sector detector") ? 1 : 0;
}

void CKSectorDetector::ReleaseData() {
  // Only the array is freed, not the detectors it points to.
  FreeMemory(m_ppDetectors);
  m_ppDetectors = nullptr;
  m_u32Count = 0;
}

std::int32_t CKSectorDetector::Reset(std::uint32_t mode) {
  if (mode == kModeLevelSave)
    for (std::uint32_t i = 0; i < m_u32Count; ++i) m_ppDetectors[i]->Reset(kModeLevelSave);
  return 1;
}

void CKSectorDetector::RunDetectors() {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    CKDetectorBase* detector = m_ppDetectors[i];
    // Flags are read at each detector's turn, so one switched off by an earlier Detect is skipped
    // in the same pass.
    if (!(detector->GetFlags() & CKDetectorBase::kNotRunByService) && detector->IsEnabled()) detector->Detect();
  }
}

void CKSectorDetector::RestoreEnabled() {
  for (std::uint32_t i = 0; i < m_u32Count; ++i)
    m_ppDetectors[i]->Enable((m_ppDetectors[i]->GetFlags() & CKDetectorBase::kEnabledAtStart) ? 1 : 0);
}

void CKSectorDetector::ClearStates() {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) m_ppDetectors[i]->ClearDetectionState();
}
