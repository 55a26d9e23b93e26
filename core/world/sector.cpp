/*
 * Loads a sector of the level and passes events on to its airlocks, its list of update objects and
 * its chain of mesh clusters. Requests also go the other way: a message to the sector becomes a
 * target or switch request to the level, with the sector's own number. The walks over linked
 * objects are bounded by object counts, so a looping chain ends with a warning instead of hanging.
 */
#include "core/world/sector.h"

#include "core/world/mesh_kluster.h"

#include "core/world/level.h"
#include "core/io/loading_manager.h"
#include "core/runtime/memory.h"
#include "core/world/sas.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/bind_request.h"
#include "input_logic/detected_movable.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSectorLog = "sector";

CKLevel* SectorLevel() { return g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr; }

// Every object of an update list is an object of the loader's tables, so a
// chain longer than the tables hold objects runs in a loop.
std::uint32_t SectorWalkBound() {
  const CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  // Without a loading manager the bound is 0, and no update object is visited.
  return loader ? loader->GetTableObjectCount() : 0;
}

}  // namespace

CKSector::~CKSector() { ReleaseData(); }

void CKSector::ReleaseData() {
  // Frees the array, not the airlocks in it.
  FreeMemory(m_ppAirlocks);
  m_ppAirlocks = nullptr;
  m_u32AirlockCount = 0;
  m_pUpdateList = nullptr;
}

std::int32_t CKSector::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  // Answers 1 for a message the sector does not handle and 0 for the two it does, even when there
  // is no level to ask.
  if (messageId != kMsgSetTarget && messageId != kMsgSwitchTo) return 1;
  if (CKLevel* level = SectorLevel()) {
    if (messageId == kMsgSetTarget)
      level->SetTargetSector(m_i16Number, 0);
    else
      level->SwitchToSector(m_i16Number);
  }
  return 0;
}

std::int32_t CKSector::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  (void)flag;
  if (!request || request->m_u32ConditionId != kConditionActive) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKSector::ActiveGetter));
  return 0;
}

std::int32_t CKSector::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ReleaseData();
  if (!m_OnLoadRequested.Load(stream, mode) || !m_OnActivated.Load(stream, mode)) return 0;
  stream->ReadObjectRef(&m_pSceneRoot);
  std::uint16_t number = 0, flags = 0;
  if (!stream->ReadValue(&number) || !stream->ReadValue(&flags)) return 0;
  m_i16Number = static_cast<std::int16_t>(number);
  // The active bit is dropped from the stored flags, so a freshly loaded sector is inactive until
  // SetActive sets it.
  m_u16Flags = static_cast<std::uint16_t>(flags & ~kSectorActive);

  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) return 0;
  if (count) {
    // Room for the full stored count, though fewer entries may be kept. References X, null, X, Y
    // leave X, Y and a count of 2. Entries below m_u32AirlockCount are therefore distinct and not
    // null, which TestAirlocks relies on.
    m_ppAirlocks = static_cast<CKSas**>(AllocZeroedMemory(count, sizeof(CKSas*)));
    if (!m_ppAirlocks) return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    CKSas* airlock = nullptr;
    stream->ReadObjectRef(&airlock);
    if (!airlock) continue;
    bool repeated = false;
    for (std::uint32_t k = 0; k < m_u32AirlockCount && !repeated; ++k) repeated = m_ppAirlocks[k] == airlock;
    if (repeated) {
      PC_LOG(Warn, kSectorLog, "sector %d lists an airlock twice; the repeat is left out", m_i16Number);
      continue;
    }
    m_ppAirlocks[m_u32AirlockCount++] = airlock;
  }

  stream->ReadObjectRef(&m_pSectorDetector);
  stream->ReadObjectRef(&m_pStoredRefA);
  stream->ReadObjectRef(&m_pUpdateList);
  float box[6];
  for (float& value : box)
    if (!stream->ReadValue(&value)) return 0;
  m_Box.max = CKVector3(box[0], box[1], box[2]);
  m_Box.min = CKVector3(box[3], box[4], box[5]);
  stream->ReadObjectRef(&m_pFirstCluster);
  return 1;
}

void CKSector::SetActive(bool active) {
  m_u16Flags = static_cast<std::uint16_t>(active ? (m_u16Flags | kSectorActive) : (m_u16Flags & ~kSectorActive));
}

void CKSector::ClearStartFlag() {
  // Clears one flag per call, the start flag first. With both set, the restart flag survives until
  // the second call.
  if (m_u16Flags & kSectorStartPending)
    m_u16Flags = static_cast<std::uint16_t>(m_u16Flags & ~kSectorStartPending);
  else
    m_u16Flags = static_cast<std::uint16_t>(m_u16Flags & ~kSectorRestartPending);
}

std::int32_t CKSector::TestAirlocks(const float* xyz, std::int32_t sectorCount) const {
  if (!xyz) return -2;
  // Walks from the last airlock to the first, so the later one in the file wins where several
  // contain the position.
  for (std::uint32_t i = m_u32AirlockCount; i > 0; --i) {
    const std::int32_t answer = m_ppAirlocks[i - 1]->Test(xyz);
    if (answer == -2) continue;
    // With 4 sectors, answers 0 to 3 pass. A refused answer does not end the search; an earlier
    // airlock may still give a valid one.
    if (answer < 0 || answer >= sectorCount) {
      PC_LOG(Warn, kSectorLog, "sector %d: an airlock names sector %d of a level of %d sectors; ignored", m_i16Number,
             answer, sectorCount);
      continue;
    }
    return answer;
  }
  return -2;
}

template <class Fn>
void CKSector::ForEachUpdateObject(Fn fn) {
  const std::uint32_t bound = SectorWalkBound();
  std::uint32_t visited = 0;
  // The next pointer is read after fn has run, so an object must still exist when its own call
  // returns.
  for (CKSectorObject* object = m_pUpdateList; object; object = object->m_pNextSectorObject) {
    // A bound of 3 lets three calls through and cuts at the fourth. In a loop shorter than the
    // bound, objects are called repeatedly before the cut.
    if (visited++ >= bound) {
      PC_LOG(Warn, kSectorLog, "sector %d: the update list runs past the %u objects of the level; it is cut there",
             m_i16Number, bound);
      return;
    }
    fn(object);
  }
}

void CKSector::OnSectorLoaded(std::uint32_t sector) {
  if (static_cast<std::int32_t>(sector) != m_i16Number) return;
  ForEachUpdateObject([sector](CKSectorObject* object) { object->OnSectorLoaded(sector); });
}

void CKSector::OnSectorUnloaded(std::uint32_t sector) {
  if (static_cast<std::int32_t>(sector) != m_i16Number) return;
  ForEachUpdateObject([sector](CKSectorObject* object) { object->OnSectorUnloaded(sector); });
}

// Does not test the active bit; the caller decides whether the sector is to be updated.
void CKSector::UpdateObjects(CKClock* frame) {
  ForEachUpdateObject([frame](CKSectorObject* object) { object->Update(frame); });
}

void CKSector::ToggleClusters() {
  std::uint32_t left = CKMeshKluster::GetLiveCount();
  for (CKMeshKluster* cluster = m_pFirstCluster; cluster; cluster = cluster->m_pNext) {
    if (left-- == 0) {
      PC_LOG(Warn, kSectorLog, "sector %d: the mesh cluster chain loops; it is cut after %u clusters", m_i16Number,
             CKMeshKluster::GetLiveCount());
      return;
    }
    // Toggle does not set the level's change bit itself, so the visible lists are rebuilt here
    // just when that bit is already set.
    cluster->Toggle(nullptr);
  }
}
