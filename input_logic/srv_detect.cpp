/*
 * Connects two sets of objects to the service callbacks: the sector detectors, looked up through
 * the level's sectors on each call, and the detected-movable lists, whose array Load fills. Update
 * runs the detectors first and stores positions afterwards; with the order swapped, a gate test
 * would compare a position with itself. Sector load and unload callbacks are passed on to the
 * lists, which do their own switching.
 */
#include "input_logic/srv_detect.h"

#include "core/runtime/clock.h"
#include "core/world/level.h"
#include "core/runtime/memory.h"
#include "core/world/sector.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/detail/ref_array.h"
#include "input_logic/detected_movable.h"

namespace {

CKLevel* DetectLevel() { return g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr; }

}  // namespace

CKSectorDetector* SectorDetectorOf(const CKSector* sector) { return sector ? sector->GetSectorDetector() : nullptr; }

CKSrvDetect::CKSrvDetect() {
  m_u32UpdateKey = kUpdateKey;
  if (g_pYellowPages) g_pYellowPages->m_pSrvDetect = this;
}

CKSrvDetect::~CKSrvDetect() {
  // The entry is cleared only while it still names this object, so a service that registered later
  // keeps its place.
  if (g_pYellowPages && g_pYellowPages->m_pSrvDetect == this) g_pYellowPages->m_pSrvDetect = nullptr;
  ReleaseData();
}

CKSrvDetect* CKSrvDetect::Get() {
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvDetect : nullptr;
  return service && service->IsKindOf(kTypeId) ? static_cast<CKSrvDetect*>(service) : nullptr;
}

std::int32_t CKSrvDetect::Init() {
  ReleaseData();
  return 1;
}

std::int32_t CKSrvDetect::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  return ReadReferenceArray(stream, &m_ppLists, &m_u32Count, "detect service") ? 1 : 0;
}

void CKSrvDetect::ReleaseData() {
  // Frees the array of pointers alone; the lists it names are not deleted here.
  FreeMemory(m_ppLists);
  m_ppLists = nullptr;
  m_u32Count = 0;
}

// Every sector of the level that is present: sector 0 and an active streamed
// sector. A streamed sector that is not active yet may still be loading on the
// streaming thread; its detectors start from their loaded state anyway.
template <class Fn>
void CKSrvDetect::ForEachSectorDetector(Fn fn) {
  CKLevel* level = DetectLevel();
  if (!level) return;
  for (std::int32_t s = 0; s < level->GetSectorCount(); ++s) {
    const CKSector* sector = level->GetSector(s);
    // Sector 0 passes without the active test. With sectors 0 to 2 and just sector 2 active, fn
    // gets the detectors of 0 and 2.
    if (!sector || (s != 0 && !sector->IsActive())) continue;
    if (CKSectorDetector* detectors = SectorDetectorOf(sector)) fn(detectors);
  }
}

void CKSrvDetect::StorePositions() {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) m_ppLists[i]->StorePositions();
}

std::int32_t CKSrvDetect::Reset(std::uint32_t mode) {
  if (mode == kModeLevelSave) ForEachSectorDetector([](CKSectorDetector* d) { d->Reset(kModeLevelSave); });
  return 1;
}

void CKSrvDetect::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  ForEachSectorDetector([](CKSectorDetector* d) { d->RestoreEnabled(); });
}

void CKSrvDetect::Update(CKClock* frame) {
  // In other clock modes the stored positions stay as they are, so the next running frame compares
  // against the last running one.
  if (!frame || frame->GetMode() != kClockRunning) return;
  if (CKLevel* level = DetectLevel()) {
    for (CKSector* sector = level->NextActiveSector(nullptr); sector; sector = level->NextActiveSector(sector))
      if (CKSectorDetector* detectors = SectorDetectorOf(sector)) detectors->RunDetectors();
  }
  StorePositions();
}

void CKSrvDetect::OnSectorLoaded(std::uint32_t sector) {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) m_ppLists[i]->ActivateSector(sector);
}

void CKSrvDetect::OnOwnerDeactivated(std::uint32_t sector) {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) m_ppLists[i]->DeactivateSector(sector);
}

void CKSrvDetect::OnReset() {
  ForEachSectorDetector([](CKSectorDetector* d) { d->ClearStates(); });
  // Stored again at once, so the next gate test starts from the positions at the reset and not
  // from those before it.
  StorePositions();
}
