/*
 * Runs a level's sectors: sector 0 comes with the level file, and at most one further sector is
 * streamed in beside it. SetTargetSector and StartAtSector lead to RequestSectorLoad, the loader
 * answers through OnSectorFileLoaded, and the next Update activates the new sector in
 * ActivateCompleted. Four sector numbers (current, loading, unloading, requested) carry the state
 * between these steps. "Async Flags" guards them against the finish of a streamed load, so code
 * that waits for that finish must not hold it. A target that cannot be loaded yet stays in
 * m_i32RequestedSector until UpdateTarget tries it again.
 */
#include "core/world/level.h"

#include "core/io/file_manager.h"
#include "core/objects/game_loop.h"
#include "core/game/game_level.h"
#include "core/game/game_manager.h"
#include "core/game/game_structure.h"
#include "core/io/loading_manager.h"
#include "core/math/math.h"
#include "core/runtime/memory.h"
#include "core/runtime/request_queue.h"
#include "core/world/sector.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/trigger_synchro.h"
#include "platform/os/log.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "render/graphic.h"
#include "render/renderer.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kLevelLog = "level";
constexpr std::uint32_t kLevelWaitPriority = 2;

CKLoadingManager* LevelLoader() { return g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr; }
CKRequestQueue* LevelRequestQueue() { return g_pYellowPages ? g_pYellowPages->m_pRequestQueue : nullptr; }

void LevelResyncRenderer() {
  if (CKGraphic* graphic = g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr) graphic->ResyncRenderer();
}

// Null when there is no scene root or it is not a branch; AttachRoot and DetachRoot then do
// nothing.
CSGBranch* LevelRendererRoot() {
  CKObject* root = g_pYellowPages ? g_pYellowPages->m_pSceneRoot : nullptr;
  return root && root->IsKindOf(CSGBranch::kTypeId) ? static_cast<CSGBranch*>(root) : nullptr;
}

// Takes the loader's completion: blocking while a streamed load is in flight
// (its finish releases it), otherwise only a count that is already there.
// Never called with "Async Flags" held when it may block.
void LevelTakeCompletion(bool mayBlock) {
  CKLoadingManager* loader = LevelLoader();
  if (!loader) return;
  if (mayBlock && loader->IsStreaming())
    loader->GetCompletionSemaphore().Wait();
  else
    (void)loader->GetCompletionSemaphore().WaitTimeout(0);
}

// Request 203 while a sector is wanted: done once it is current, or once it is
// no longer loading (a load that failed or was refused leaves the player where
// they are instead of holding the modal wait for ever).
std::int32_t LevelSectorCurrentDone(void* userData, std::int32_t id, std::int32_t sector) {
  (void)id;
  const auto* level = static_cast<const CKLevel*>(userData);
  return level->GetCurrentSector() == sector || level->GetLoadingSector() != sector ? 1 : 0;
}

// Request 203 while an aborted load winds down: done once its completion can be taken.
std::int32_t LevelAbortedLoadDone(void* userData, std::int32_t id, std::int32_t value) {
  (void)id;
  (void)value;
  auto* loader = static_cast<CKLoadingManager*>(userData);
  // The poll itself takes the completion when it is there, so no other wait can collect the same
  // count.
  return loader->GetCompletionSemaphore().WaitTimeout(0) ? 1 : 0;
}

}  // namespace

CKLevel::CKLevel() = default;

CKLevel::~CKLevel() {
  // A streamed load in flight calls back into this level when it finishes.
  if (CKLoadingManager* loader = LevelLoader()) loader->CancelStreaming();
  // The finish lets go of "Async Flags" last: taking it once orders its unlock before the mutex goes.
  m_asyncFlags.Lock();
  m_asyncFlags.Unlock();
  ClearSectors();
  // Only a level that is still the registered one clears the global pointer, so a successor's
  // registration survives.
  if (g_pYellowPages && g_pYellowPages->m_pLevel == this) g_pYellowPages->m_pLevel = nullptr;
}

// Frees the pointer array only; the sector objects themselves are not deleted here.
void CKLevel::ClearSectors() {
  FreeMemory(m_ppSectors);
  m_ppSectors = nullptr;
  m_i32SectorCount = 0;
}

void CKLevel::ReleaseData() {
  // The global root pointer refers to sector 0's scene, so it is dropped along with the sectors.
  if (g_pYellowPages) g_pYellowPages->m_pSector0Root = nullptr;
  ClearSectors();
  m_pSectorTrigger = nullptr;
}

// Callers must check for null even with a valid number, since Load leaves an entry empty when its
// object is missing or repeats an earlier one.
CKSector* CKLevel::GetSector(std::int32_t sector) const {
  return IsLevelSector(sector) && m_ppSectors ? m_ppSectors[sector] : nullptr;
}

// Maps a sector number to the loader's index; OnSectorFileLoaded holds the inverse, and the two
// must change together. With file base 5, sector 3 is loader index 5 + 3 - 1 = 7. Sector 0 with
// base 0 would give -1 and becomes kNoSector.
std::uint32_t CKLevel::LoaderIndexOf(std::int32_t sector) const {
  const std::int32_t index = static_cast<std::int32_t>(m_u8SectorFileBase) + sector - 1;
  return index < 0 ? CKLoadingManager::kNoSector : static_cast<std::uint32_t>(index);
}

// ---- file data ---------------------------------------------------------------------------------

std::int32_t CKLevel::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  ClearSectors();
  stream->ReadObjectRef(&m_pSectorTrigger);
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(KwnObjectRef))) return 0;
  // The count is kept as a signed 32-bit number, so larger values are refused before the
  // conversion.
  if (count > 0x7FFFFFFFu) return 0;
  if (count) {
    m_ppSectors = static_cast<CKSector**>(AllocZeroedMemory(count, sizeof(CKSector*)));
    if (!m_ppSectors) return 0;
  }
  m_i32SectorCount = static_cast<std::int32_t>(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    CKSector* sector = nullptr;
    stream->ReadObjectRef(&sector);
    // An object may stand in the table only once; otherwise the loops over the sectors would send
    // it each notification twice. The first entry keeps it.
    for (std::uint32_t k = 0; k < i && sector; ++k) {
      if (m_ppSectors[k] == sector) {
        PC_LOG(Warn, kLevelLog, "sector object %u repeats sector %u; sector %u is left without one", i, k, i);
        sector = nullptr;
      }
    }
    m_ppSectors[i] = sector;
  }
  std::uint32_t defaultSector = 0;
  CKUniqueId id;
  if (!stream->ReadValue(&defaultSector) || !stream->ReadValue(&m_u8SectorFileBase) ||
      !stream->ReadValue(&m_u32Stored) || id.Read(stream) != 16)
    return 0;
  // The default sector and the id are stored only after the whole tail has been read.
  m_i32DefaultSector = static_cast<std::int32_t>(defaultSector);
  m_UniqueId = id;
  // Loading sector 0 stands for the level file itself, which is why later tests for a streamed
  // load exclude 0 as well as kNoSector.
  m_i32CurrentSector = 0;
  m_i32LoadingSector = 0;
  m_i32UnloadingSector = kNoSector;
  m_i32RequestedSector = kNoSector;
  m_u8CompletionPending = 0;
  m_u8ReactivateSector0 = 0;
  return 1;
}

std::int32_t CKLevel::AfterLoad(std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  CKSector* zero = GetSector(0);
  // Sector 0 becomes active here without any broadcast; that follows in ActivateCompleted once
  // OnStart has asked for it.
  if (zero) zero->SetActive(true);
  // Every sector has read its scene root by now.
  if (g_pYellowPages) g_pYellowPages->m_pSector0Root = zero ? zero->GetSceneRoot() : nullptr;
  return 1;
}

// ---- requests ----------------------------------------------------------------------------------

void CKLevel::StartAtSector(std::int32_t sector) {
  // kNoSector selects the level's default. Sector 0 needs no request, as it is already there with
  // the level file.
  if (sector == kNoSector) sector = m_i32DefaultSector;
  if (sector != 0 && IsLevelSector(sector)) RequestSectorLoad(sector, true);
}

std::int32_t CKLevel::SetTargetSector(std::int32_t sector, std::uint8_t switchFlag) {
  if (!IsLevelSector(sector)) {
    PC_LOG(Warn, kLevelLog, "sector %d is not a sector of this level (%d sectors); not targeted", sector,
           m_i32SectorCount);
    return 1;
  }
  if (sector != m_i32CurrentSector && sector != m_i32LoadingSector) {
    // Remembered before anything is released: if the release has to abort a running load,
    // RequestSectorLoad turns the new request down while m_i32UnloadingSector is set, and
    // UpdateTarget picks the number up from here later.
    m_i32RequestedSector = sector;
    ReleaseStreamedSector();
    // Going to sector 0 only takes releasing the streamed sector.
    if (sector != 0) RequestSectorLoad(sector, false);
  } else if (sector == m_i32LoadingSector && switchFlag) {
    SwitchToSector(sector);
  }
  return 1;
}

std::int32_t CKLevel::SwitchToSector(std::int32_t sector) {
  if (!IsLevelSector(sector) || sector == m_i32CurrentSector) return 1;
  // The flag is 0, so SetTargetSector cannot call back into this method and the two do not recurse
  // without end.
  if (sector != m_i32LoadingSector) SetTargetSector(sector, 0);
  CKRequestQueue* queue = LevelRequestQueue();
  if (!queue) return 1;
  if (!IsFileSystemUnavailable()) {
    // The request's done callback compares this number with the current and loading sectors, so
    // the wait also ends when the load fails or is refused.
    queue->Post(kRequestSectorWait, kLevelWaitPriority, this, &LevelSectorCurrentDone, sector);
  } else {
    // With the file system unavailable the load wait is replaced by the prompt for its status; -1
    // means there is none to show.
    const std::int32_t prompt = FileSystemRequestForStatus(GetFileSystemStatus());
    if (prompt != -1) queue->Post(prompt, 0, nullptr, &FileSystemMessageDone, 0);
  }
  return 1;
}

std::int32_t CKLevel::RequestSectorLoad(std::int32_t sector, bool synchronous) {
  // No load starts while another sector is on its way out. A target set through SetTargetSector is
  // not lost, as it stays in m_i32RequestedSector.
  if (m_i32UnloadingSector != kNoSector) return 1;
  if (sector <= 0 || !IsLevelSector(sector)) return 1;
  // For a streamed load the lock is held until the events have fired or the old loading sector is
  // back, so the finish cannot cut in between.
  if (!synchronous) m_asyncFlags.Lock();
  const std::int32_t previous = m_i32LoadingSector;
  // Set before the loader is called: OnSectorFileLoaded resets it to kNoSector, and storing it
  // after a load that finished inside the call would make the sector look as if it were still
  // loading.
  m_i32LoadingSector = sector;
  CKLoadingManager* loader = LevelLoader();
  if (loader && loader->RequestSector(LoaderIndexOf(sector), synchronous, this, &CKLevel::OnSectorFileLoaded)) {
    if (CKSector* object = GetSector(sector)) object->GetLoadRequestedEvents().Fire(this);
  } else {
    // Nothing will finish this request: the loading sector goes back, so that
    // the sector can be asked for again.
    m_i32LoadingSector = previous;
  }
  m_u8ChangeFlags |= kChangeFlags;
  // Must come before the wait below, because the finish needs this mutex and could not complete
  // while it is held here.
  if (!synchronous) m_asyncFlags.Unlock();
  // On the platform's frame clock a run must repeat whatever the machine's
  // load: the streamed read lands here, at the request, so that the sector
  // becomes current, activates (next update) and starts its objects at frames
  // that do not depend on how fast the streaming thread ran.
  if (!synchronous && loader && os::FrameClockMilliseconds() != 0) loader->WaitForStreamingThread(os::INFINITE_WAIT);
  return 1;
}

// Only records the result; the sector is activated later, by Update. After a failed load the
// current sector is unchanged and m_i32RequestedSector survives, so UpdateTarget can ask again.
void CKLevel::OnSectorFileLoaded(CKLevel* level, std::uint32_t loaderSector, bool loaded) {
  if (!level) return;
  if (loaded) {
    // Inverse of LoaderIndexOf: index 7 with file base 5 is sector 7 - 5 + 1 = 3.
    level->m_i32CurrentSector = static_cast<std::int32_t>(loaderSector) - level->m_u8SectorFileBase + 1;
    level->m_u8CompletionPending = 1;
    level->m_i32RequestedSector = kNoSector;
  }
  // Cleared on success and failure alike, which ends the sector wait and lets RequestSectorLoad
  // accept new work.
  level->m_i32LoadingSector = kNoSector;
  level->m_i32UnloadingSector = kNoSector;
}

// Handles three cases under the lock: a current streamed sector is unloaded at once, a load in
// progress is aborted, and otherwise nothing is released. Takes "Async Flags" itself.
void CKLevel::ReleaseStreamedSector() {
  CKLoadingManager* loader = LevelLoader();
  m_asyncFlags.Lock();
  const std::int32_t current = m_i32CurrentSector;
  const std::int32_t loading = m_i32LoadingSector;
  if (current != 0 && current != kNoSector) {
    CKSector* sector = GetSector(current);
    // A sector that was loaded but not yet activated has had no activation broadcast, so it gets
    // no deactivation either.
    if (sector && sector->IsActive()) {
      // Notifying and detaching come before the unload, while the sector's objects and scene root
      // still exist.
      BroadcastDeactivation(current);
      DetachRoot(sector);
    }
    // Marks the unload while it runs, so that a load requested from inside it is refused.
    m_i32UnloadingSector = current;
    if (sector) sector->SetActive(false);
    if (loader) loader->UnloadSector(LoaderIndexOf(current));
    m_i32CurrentSector = 0;
    m_i32UnloadingSector = kNoSector;
    m_asyncFlags.Unlock();
    PC_LOG(Info, kLevelLog, "sector %d released", current);
  } else if (loading != kNoSector && loader && loader->GetSectorState(LoaderIndexOf(loading)) == kSectorLoading) {
    // Unlike in the branch above, the mark is not taken back here: OnSectorFileLoaded clears it,
    // and until then UpdateTarget and RequestSectorLoad hold back.
    m_i32UnloadingSector = loading;
    loader->AbortStreaming();
    m_asyncFlags.Unlock();
    PC_LOG(Info, kLevelLog, "loading of sector %d aborted", loading);
    if (CKRequestQueue* queue = LevelRequestQueue())
      queue->Post(kRequestSectorWait, kLevelWaitPriority, loader, &LevelAbortedLoadDone, 0);
  } else {
    m_asyncFlags.Unlock();
  }
  m_u8ChangeFlags |= kChangeFlags;
}

// Steps through the sectors to update: null starts the walk and null ends it. With sector 3
// streamed and active the order is 3, 0, null; without one it is 0, null. Any sector other than 0
// leads to 0, so the walk still ends properly if the current sector changes during it.
CKSector* CKLevel::NextActiveSector(CKSector* sector) {
  CKSector* zero = GetSector(0);
  if (!sector) {
    const std::int32_t current = m_i32CurrentSector;
    CKSector* streamed = current != 0 ? GetSector(current) : nullptr;
    return streamed && streamed->IsActive() ? streamed : zero;
  }
  return sector == zero ? nullptr : zero;
}

// Picks the next target: the current sector's airlocks are asked first, then those of the loading
// sector, and last the request left over from earlier. A null position skips the airlocks.
void CKLevel::UpdateTarget(const float* position) {
  const std::int32_t current = m_i32CurrentSector;
  const std::int32_t loading = m_i32LoadingSector;
  std::int32_t answer = kNoSector;
  if (position) {
    if (CKSector* sector = GetSector(current)) answer = sector->TestAirlocks(position, m_i32SectorCount);
    if (answer == kNoSector)
      if (CKSector* sector = GetSector(loading)) answer = sector->TestAirlocks(position, m_i32SectorCount);
  }
  // An airlock that names the current sector asks for no change, so an older request may still go
  // ahead.
  if (answer == kNoSector || answer == current) answer = m_i32RequestedSector;
  // Loading sector 0 is the level file itself: only a streamed load is "loading".
  const bool loadInFlight = loading != kNoSector && loading != 0;
  // One change at a time: the target waits until no streamed load or unload is under way.
  if (answer == kNoSector || loadInFlight || m_i32UnloadingSector != kNoSector) return;
  SetTargetSector(answer, 0);
}

// ---- per frame -----------------------------------------------------------------------------------

void CKLevel::Update(CKClock* frame) {
  float position[3];
  bool tracked = false;
  m_asyncFlags.Lock();
  // Runs first, so a sector whose load has finished takes part in this frame's target choice and
  // object update.
  if (m_u8CompletionPending) ActivateCompleted();
  CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (manager && manager->IsKindOf(CKGameManager::kTypeId)) {
    if (const CKVector3* at = static_cast<CKGameManager*>(manager)->GetCurrentHeroNodePosition()) {
      position[0] = at->x;
      position[1] = at->y;
      position[2] = at->z;
      tracked = true;
    }
  }
  // Released before UpdateTarget, which can reach ReleaseStreamedSector and RequestSectorLoad, and
  // both lock this mutex themselves. The position was copied so that it can be used after this
  // point.
  m_asyncFlags.Unlock();

  UpdateTarget(tracked ? position : nullptr);
  for (CKSector* sector = NextActiveSector(nullptr); sector; sector = NextActiveSector(sector))
    sector->UpdateObjects(frame);
  // The collision refresh pass: dynamic meshes follow their nodes, and the
  // clusters rebuild their active-ground lists while the change flags are set.
  for (CKSector* sector = NextActiveSector(nullptr); sector; sector = NextActiveSector(sector))
    sector->ToggleClusters();
  // Cleared last, so that the cluster pass above still sees changes raised earlier in the frame.
  m_u8ChangeFlags = 0;
}

// Update calls this with "Async Flags" held. It serves two cases that may coincide: a streamed
// sector has finished loading, or OnStart wants sector 0 activated again. With current sector 0
// only the second part does any work.
void CKLevel::ActivateCompleted() {
  m_u8CompletionPending = 0;
  const std::int32_t current = m_i32CurrentSector;
  const bool streamed = current != 0 && current != kNoSector;
  CKSector* sector = streamed ? GetSector(current) : nullptr;
  if (streamed) {
    // The finish released the completion before it let go of "Async Flags",
    // which is held here: a count is there to take, and blocking on it could
    // never be answered.
    LevelTakeCompletion(false);
    if (sector) {
      // Active and attached before the broadcast, so receivers already find the sector in place.
      sector->SetActive(true);
      AttachRoot(sector);
    }
    m_u8ChangeFlags |= kChangeFlags;
  }
  LevelResyncRenderer();
  // Sector 0 is announced before the streamed sector; OnStop goes through them in the opposite
  // order.
  if (m_u8ReactivateSector0) {
    CKSector* zero = GetSector(0);
    if (zero) zero->SetActive(true);
    BroadcastActivation(0);
    // The start flag is cleared only after the broadcast, so it remains in place while the sectors
    // handle the activation.
    if (zero) zero->ClearStartFlag();
    m_u8ReactivateSector0 = 0;
  }
  if (streamed) {
    BroadcastActivation(current);
    if (sector) sector->ClearStartFlag();
    PC_LOG(Info, kLevelLog, "sector %d active", current);
  }
  LevelResyncRenderer();
  // Fired last, after the activation broadcast and the second renderer resync.
  if (sector) sector->GetActivatedEvents().Fire(sector);
}

// ---- notifications ---------------------------------------------------------------------------------

void CKLevel::BroadcastActivation(std::int32_t sector) {
  const auto number = static_cast<std::uint32_t>(sector);
  if (CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr) {
    loop->OnSectorLoaded(number);
    loop->OnOwnerActivated(number);
  } else {
    OnSectorLoaded(number);
    OnOwnerActivated(number);
  }
}

// Mirrors BroadcastActivation: deactivated goes out first, then unloaded.
void CKLevel::BroadcastDeactivation(std::int32_t sector) {
  const auto number = static_cast<std::uint32_t>(sector);
  if (CKGameLoop* loop = g_pYellowPages ? g_pYellowPages->m_pGameLoop : nullptr) {
    loop->OnOwnerDeactivated(number);
    loop->OnSectorUnloaded(number);
  } else {
    OnOwnerDeactivated(number);
    OnSectorUnloaded(number);
  }
}

void CKLevel::AttachRoot(CKSector* sector) {
  CKObject* root = sector->GetSceneRoot();
  CSGBranch* parent = LevelRendererRoot();
  if (!parent || !root || !root->IsKindOf(CSGLeaf::kTypeId)) return;
  auto* node = static_cast<CSGLeaf*>(root);
  // Scene-graph links change under "Update And Extract".
  LockUpdateAndExtract();
  // A node that already has a parent is left where it is, so attaching twice does not link it
  // twice.
  if (!node->GetParent()) parent->AddChild(node);
  UnlockUpdateAndExtract();
}

void CKLevel::DetachRoot(CKSector* sector) {
  CKObject* root = sector->GetSceneRoot();
  CSGBranch* parent = LevelRendererRoot();
  if (!parent || !root || !root->IsKindOf(CSGLeaf::kTypeId)) return;
  LockUpdateAndExtract();
  parent->RemoveChild(static_cast<CSGLeaf*>(root));
  UnlockUpdateAndExtract();
}

void CKLevel::SetTriggerEntry(std::int32_t sector, std::uint8_t on) {
  if (m_pSectorTrigger)
    m_pSectorTrigger->SetItemActive(m_pSectorTrigger->FindItem(static_cast<std::uint32_t>(sector)), on);
}

// Each sector object hears about each sector number, not just its own, and has to compare the
// number itself.
void CKLevel::OnSectorLoaded(std::uint32_t sector) {
  for (std::int32_t i = 0; i < m_i32SectorCount; ++i)
    if (CKSector* object = m_ppSectors[i]) object->OnSectorLoaded(sector);
}

void CKLevel::OnOwnerActivated(std::uint32_t sector) {
  for (std::int32_t i = 0; i < m_i32SectorCount; ++i)
    if (CKSector* object = m_ppSectors[i]) object->OnActivated(sector);
  // The trigger entry goes on after the sectors have been told, and in OnOwnerDeactivated it goes
  // off before they are.
  SetTriggerEntry(static_cast<std::int32_t>(sector), 1);
}

void CKLevel::OnOwnerDeactivated(std::uint32_t sector) {
  SetTriggerEntry(static_cast<std::int32_t>(sector), 0);
  for (std::int32_t i = 0; i < m_i32SectorCount; ++i)
    if (CKSector* object = m_ppSectors[i]) object->OnDeactivated(sector);
}

void CKLevel::OnSectorUnloaded(std::uint32_t sector) {
  for (std::int32_t i = 0; i < m_i32SectorCount; ++i)
    if (CKSector* object = m_ppSectors[i]) object->OnSectorUnloaded(sector);
}

// ---- play states ---------------------------------------------------------------------------------

void CKLevel::OnStart() {
  for (std::int32_t i = m_i32SectorCount; i > 0; --i) {
    if (CKSector* sector = m_ppSectors[i - 1])
      sector->m_u16Flags = static_cast<std::uint16_t>((sector->m_u16Flags | kSectorStartPending) & ~kSectorRestartPending);
  }
  m_u8ChangeFlags = 0;
  m_u8ReactivateSector0 = 1;
  // With the reactivation flag above, this makes the next Update run ActivateCompleted, which
  // announces sector 0 and also the streamed sector when one is current.
  m_u8CompletionPending = 1;
  m_u8ChangeFlags |= kChangeFlags;
}

void CKLevel::OnRestart() {
  for (std::int32_t i = 0; i < m_i32SectorCount; ++i) {
    CKSector* sector = m_ppSectors[i];
    // A sector still waiting for its start is not marked for a restart as well, so the two flags
    // do not end up set together.
    if (sector && !(sector->m_u16Flags & kSectorStartPending))
      sector->m_u16Flags = static_cast<std::uint16_t>(sector->m_u16Flags | kSectorRestartPending);
  }
  const std::int32_t current = m_i32CurrentSector;
  for (std::int32_t i = 0; i < m_i32SectorCount; ++i) {
    // Brings the trigger entries in line with the loaded sectors: with five sectors and sector 3
    // current, entries 0 and 3 are on and 1, 2 and 4 are off. Entries already in the right state
    // are not touched.
    const std::uint8_t on = (i == 0 || i == current) ? 1 : 0;
    CKTriggerSynchroItem* item = m_pSectorTrigger ? m_pSectorTrigger->FindItem(static_cast<std::uint32_t>(i)) : nullptr;
    if (item && item->m_u8Active != on) m_pSectorTrigger->SetItemActive(item, on);
  }
}

bool CKLevel::OnStop() {
  const std::int32_t current = m_i32CurrentSector;
  if (current != 0 && current != kNoSector) {
    CKSector* sector = GetSector(current);
    if (sector && sector->IsActive()) {
      BroadcastDeactivation(current);
      DetachRoot(sector);
    } else {
      // The sector is current but was never activated, so ActivateCompleted has not taken its
      // completion; it is taken here instead.
      LevelTakeCompletion(true);
    }
  }
  // Sector 0 goes last, after the streamed sector that was activated on top of it.
  BroadcastDeactivation(0);
  const std::int32_t loading = m_i32LoadingSector;
  // Waits for a streamed load still in flight; this may block, and "Async Flags" is not held here.
  if (loading != 0 && loading != kNoSector) LevelTakeCompletion(true);
  return true;
}

// Returns 0 without a game manager, but -1 when there is a manager and no current game level.
std::int32_t CKLevel::GetGameLevelNumber() const {
  auto* game = g_pYellowPages ? static_cast<CKGameManager*>(g_pYellowPages->m_pGameManager) : nullptr;
  if (!game) return 0;
  CKGameStructure* structure = game->GetGameStructure();
  CKGameLevel* level = structure ? structure->GetCurrentGameLevel() : nullptr;
  return level ? level->GetLevelNumber() : -1;
}
