/*
 * Binds a limited set of spawnable hooks to the beacons around the player or camera. On each
 * update the group walks the beacons of its type, filters them by distance and visibility, and
 * keeps the hooks whose beacon is still wanted. It then puts the other hooks to sleep and wakes
 * free ones for newly claimed beacons. One array holds all hooks: those below its top are free,
 * the rest are in use, so recycling and popping just move hooks across that border. Messages and
 * start or restart only set flags, which the next update acts on, though restart and stop also
 * recycle every hook at once.
 */
#include "game/mechanisms/spawner.h"

#include <algorithm>
#include <new>

#include "camera/camera_service.h"
#include "core/io/stream.h"
#include "core/objects/core_manager.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/memory.h"
#include "core/runtime/size_pool.h"
#include "core/world/level.h"
#include "game/flow/zq_game_manager.h"
#include "game/hero/grp_hero.h"
#include "game/hero/hk_hero.h"
#include "game/mechanisms/srv_beacon.h"
#include "platform/os/log.h"
#include "render/sg_hierarchy.h"

namespace {

constexpr const char* kSpawnerLog = "meca";

// The per-frame lists: nodes of the small-block pool of two words.
struct SpawnerHookNode {
  CKHkSpawnable* m_pHook;
  SpawnerHookNode* m_pNext;
};
struct SpawnerClaimNode {
  CKBeaconRef m_Ref;
  SpawnerClaimNode* m_pNext;
};
constexpr std::uint32_t kSpawnerNodePool = 1;

template <class Node>
Node* SpawnerTakeNode() {
  return TakeFromPool<Node, kSpawnerNodePool>();
}

// The link is read before the node goes back, because the pool may reuse its memory from then on.
template <class Node>
void SpawnerGiveList(Node* head) {
  while (head) {
    Node* next = head->m_pNext;
    GiveToPool<kSpawnerNodePool>(head);
    head = next;
  }
}

// The core manager is asked first and the flag then shows whether the hook changed. Asleep equal
// to awake means it did not: with awake true and the asleep flag still set, both are true. Only
// then, and only when no life service exists, is the hook switched here, flag included.
void SpawnerSetAwake(CKLifeObject* hook, bool awake, CKLifeObject* holder) {
  CKCoreManager* core = g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr;
  if (core) {
    core->SetAwakeWithBundleOf(hook, awake, holder);
  }
  // Without a life service the hook still wakes and sleeps, as a running service would do it.
  const bool asleep = (hook->m_u32Flags & kLifeAsleep) != 0;
  if (asleep == awake && !(g_pYellowPages && g_pYellowPages->m_pServiceLife)) {
    if (awake) {
      hook->Wake();
      hook->m_u32Flags &= ~kLifeAsleep;
    } else {
      hook->Sleep();
      hook->m_u32Flags |= kLifeAsleep;
    }
  }
}

// Gives null for a missing node or one that is not a leaf, so showing and hiding such a hook's
// node does nothing.
CSGLeaf* SpawnerLeaf(CKObject* node) {
  return node && node->IsKindOf(CSGLeaf::kTypeId) ? static_cast<CSGLeaf*>(node) : nullptr;
}

// Walks the beacons of an entry list, emptying it.
template <class Visit>
void SpawnerWalkList(CKBeaconEntryList* list, Visit&& visit) {
  while (CKBeaconEntry* entry = CKSrvBeacon::PopEntry(list)) {
    CKBeaconCursor cursor = CKBeaconKluster::GetBeaconCursor(entry);
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    while (entry->NextBeacon(&ref, &cursor, &data)) visit(ref, data);
  }
}

}  // namespace

// ---- the spawnable hook ----------------------------------------------------------------------

std::int32_t CKHkSpawnable::Load(CKStream* stream, std::uint32_t mode) {
  // Outside level mode only the base record is read and the two fields below keep their values.
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const bool ok = stream->ReadValue(&m_u32Spare) && stream->ReadObjectRef(&m_pSpawner) >= 4;
  if (ok) return 1;
  PC_LOG(Error, kSpawnerLog, "spawnable hook: record ends early at %d", stream->Tell());
  return 0;
}

void CKHkSpawnable::ShowNode() {
  if (CSGLeaf* leaf = SpawnerLeaf(m_pNode)) leaf->SetFrozen(false);
}

void CKHkSpawnable::HideNode() {
  if (CSGLeaf* leaf = SpawnerLeaf(m_pNode)) leaf->SetFrozen(true);
}

// ---- the spawner group: life -----------------------------------------------------------------

CKGrpSpawner::CKGrpSpawner() { m_u32UpdateKey = kUpdateKey; }

CKGrpSpawner::~CKGrpSpawner() { FreeMemory(m_pCandidates); }

// Pointer, capacity and count are reset together: GrowCandidates relies on the capacity to decide
// whether the array is big enough, and the destructor frees the pointer again.
void CKGrpSpawner::ReleaseData() {
  m_pFirstChild = nullptr;
  m_pMembers = nullptr;
  FreeMemory(m_pCandidates);
  m_pCandidates = nullptr;
  m_u32CandidateCapacity = 0;
  m_u32CandidateCount = 0;
}

// Compacts the array in place, keeping the order of the good hooks. Update casts popped items to
// CKHkSpawnable without testing them, so nothing else may stay in the list.
void CKGrpSpawner::DropBadHooks() {
  std::uint32_t kept = 0;
  for (std::uint32_t i = 0; i < m_Hooks.m_u32Count; ++i) {
    CKBase* item = m_Hooks.m_ppItems[i];
    if (item == nullptr || !item->IsKindOf(CKHkSpawnable::kTypeId)) {
      PC_LOG(Warn, kSpawnerLog, "spawner: hook %u of %u is %s; dropped", i, m_Hooks.m_u32Count,
             item ? "not a spawnable hook" : "null");
      continue;
    }
    m_Hooks.m_ppItems[kept++] = item;
  }
  // Count and top both get the kept number, which makes every hook free after loading. With 5
  // entries of which 1 is null, both become 4.
  m_Hooks.m_u32Count = kept;
  m_Hooks.m_u32Top = kept;
}

std::int32_t CKGrpSpawner::Load(CKStream* stream, std::uint32_t mode) {
  if (CKGroup::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  bool ok = stream->ReadValue(&m_u32BeaconTypeIndex) && m_Hooks.Load(stream, mode) == 1;
  // Runs as soon as the list is read, so the list holds only spawnable hooks even if the rest of
  // the record is cut short.
  if (ok) DropBadHooks();
  ok = ok && stream->ReadValue(&m_u8DistanceMode) && stream->ReadValue(&m_fRadius) &&
       stream->ReadValue(&m_u8SortedMode) && stream->ReadValue(&m_u32MaxCandidates) && stream->ReadValue(&m_u8UseHero);
  if (!ok) {
    PC_LOG(Error, kSpawnerLog, "spawner: record ends early at %d", stream->Tell());
    return 0;
  }
  // The limit comes from level data and sizes the allocation in AfterLoad, hence the ceiling.
  if (m_u32MaxCandidates > kMaxCandidatesCeiling) {
    PC_LOG(Warn, kSpawnerLog, "spawner: %u candidates clamped to %u", m_u32MaxCandidates, kMaxCandidatesCeiling);
    m_u32MaxCandidates = kMaxCandidatesCeiling;
  }
  return 1;
}

// Never shrinks. When the allocation fails, the old array and its candidates stay valid and the
// caller gets false.
bool CKGrpSpawner::GrowCandidates(std::uint32_t capacity) {
  if (capacity <= m_u32CandidateCapacity) return true;
  auto* grown = static_cast<SpawnerCandidate*>(AllocMemory(static_cast<std::size_t>(capacity) * sizeof(SpawnerCandidate)));
  if (grown == nullptr) return false;
  for (std::uint32_t i = 0; i < m_u32CandidateCount; ++i) grown[i] = m_pCandidates[i];
  FreeMemory(m_pCandidates);
  m_pCandidates = grown;
  m_u32CandidateCapacity = capacity;
  return true;
}

std::int32_t CKGrpSpawner::AfterLoad(std::uint32_t mode) {
  CKLifeObject::AfterLoad(mode);
  // Reserves the whole array up front, at least one entry. The result can be ignored because
  // Update grows the array itself when it is full.
  if (mode == kModeLevel && IsSorted()) GrowCandidates(std::max<std::uint32_t>(m_u32MaxCandidates, 1));
  return 1;
}

void CKGrpSpawner::OnStart() {
  m_u8Enabled = 1;
  if (RescansOnStart()) m_u32Flags |= kFlagRescan;
}

void CKGrpSpawner::OnRestart() {
  m_u8Enabled = 1;
  RecycleAll();
  if (RescansOnStart() && RescansOnRestart()) m_u32Flags |= kFlagRescan;
}

bool CKGrpSpawner::OnStop() {
  RecycleAll();
  return true;
}

// Sleep comes before clearing the beacon, so the hook still has its beacon reference while it is
// put to sleep. The push makes it free for the next claim.
void CKGrpSpawner::Recycle(CKHkSpawnable* hook) {
  if (hook == nullptr) return;
  SpawnerSetAwake(hook, false, this);
  hook->ClearBeaconRef();
  m_Hooks.Push(hook);
}

// The guard starts at the number of hooks in use and bounds the loop, so it ends even if a push
// should fail to lower that number.
void CKGrpSpawner::RecycleAll() {
  // Recycle moves the hook below top, so the first hook in use is always the next one.
  for (std::uint32_t guard = GetInUseCount(); guard > 0 && GetInUseCount() > 0; --guard) Recycle(GetInUse(0));
}

// ---- messages ----------------------------------------------------------------------------------

std::int32_t CKGrpSpawner::HandleBeaconRecords(std::uint16_t messageId, void* payload) {
  // Returns 1 when the records are refused and 0 once they are handled.
  auto* record = static_cast<CKBeaconReadRecord*>(payload);
  if (record == nullptr || record->m_pStream == nullptr || record->m_pEntry == nullptr) return 1;
  const CKBeaconEntry* entry = record->m_pEntry;
  const CKBeaconCursor& cursor = record->m_Cursor;
  // Index of the first beacon to transfer, the one after the cursor. The 64-bit type keeps the sum
  // with the count below from wrapping.
  const std::uint64_t first = cursor.m_u16Index == CKBeaconCursor::kBeforeFirst ? 0u : cursor.m_u16Index + 1u;
  // The cursor must point exactly where its index says, and the run must end inside the entry.
  // With index 4 the first beacon is 5, so the data must lie 5 beacons in, and a count of 3 needs
  // an entry of at least 8.
  const bool fits = entry->m_u8BeaconSize == kBeaconBytes && entry->m_pData != nullptr && cursor.m_pData != nullptr &&
                    cursor.m_pData == entry->m_pData + first * kBeaconBytes &&
                    first + record->m_u32Count <= entry->m_u32Count;
  if (!fits) {
    PC_LOG(Warn, kSpawnerLog, "spawner: beacon records 0x%x refused (%u beacons of %u bytes, %u held)", messageId,
           record->m_u32Count, entry->m_u8BeaconSize, entry->m_u32Count);
    return 1;
  }
  CKStream* stream = record->m_pStream;
  while (record->m_u32Count != 0) {
    --record->m_u32Count;
    CKBeaconRef ref;
    std::uint8_t* data = nullptr;
    if (!entry->NextBeacon(&ref, &record->m_Cursor, &data)) break;
    // Writing and reading split a beacon the same way, 6 bytes and then 2, so the stream order
    // matches in both directions.
    if (messageId == CKBeaconReadRecord::kMessageWrite) {
      stream->Write(data, 6);
      stream->Write(data + 6, 2);
    } else {
      stream->Read(data, 6);
      stream->Read(data + 6, 2);
    }
  }
  // The count is unsigned: once the loop has brought it to 0, this wraps it to 0xFFFFFFFF.
  --record->m_u32Count;
  return 0;
}

std::int32_t CKGrpSpawner::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgEnable:
      m_u8Enabled = 1;
      return 0;
    case kMsgDisable:
      // Hooks in use are not recycled here. The next Update claims and keeps nothing while
      // disabled, so it recycles each one that allows it.
      m_u8Enabled = 0;
      return 0;
    case CKBeaconReadRecord::kMessageWrite:
    case CKBeaconReadRecord::kMessage:
      return HandleBeaconRecords(messageId, payload);
    case CKSrvBeacon::kMsgSectorRestored:
    case CKSrvBeacon::kMsgSectorFresh:
      // Only a request: the beacons are visited in the next Update.
      m_u32Flags |= kFlagRescan;
      return 0;
    default:
      return 1;
  }
}

// ---- the update --------------------------------------------------------------------------------

std::uint8_t* CKGrpSpawner::ResolveRecord(const CKBeaconRef& ref) {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  return service ? service->FindBeaconData(ref, kBeaconBytes) : nullptr;
}

// Falls back step by step: the first leading hero if heroes are wanted and one has a position,
// then the camera's eye, then the origin.
CKVector3 CKGrpSpawner::GetReferencePoint() const {
  if (m_u8UseHero) {
    CKObject* manager = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
    if (manager && manager->IsKindOf(CKZqGameManager::kTypeId)) {
      CKBase* team = static_cast<CKZqGameManager*>(manager)->m_apGroups[1];
      if (team && team->IsKindOf(CKGrpHero::kTypeId)) {
        auto* heroes = static_cast<CKGrpHero*>(team);
        CKHkHero* first = heroes->GetLeaderCount() > 0 && heroes->GetLeaders() ? heroes->GetLeaders()[0] : nullptr;
        if (first && first->GetPosition()) return *first->GetPosition();
      }
    }
  }
  CKSrvCamera* camera = CKSrvCamera::Get();
  return camera ? camera->m_vShownEye : CKVector3(0.0f, 0.0f, 0.0f);
}

void CKGrpSpawner::VisitSectorBeacons() {
  CKSrvBeacon* service = CKSrvBeacon::Get();
  CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  if (service == nullptr) return;
  // Without a level sector 0 is used; a sector outside the service's sets visits nothing.
  const std::int32_t sector = level ? level->GetCurrentSector() : 0;
  if (sector < 0 || static_cast<std::uint32_t>(sector) >= service->GetSetCount()) return;
  CKBeaconEntryList list = service->FindSectorBeaconEntries(GetBeaconType(m_u32BeaconTypeIndex), sector);
  SpawnerWalkList(&list, [this](const CKBeaconRef& ref, std::uint8_t* data) { OnBeaconVisited(ref, data); });
}

void CKGrpSpawner::Update(CKClock* frame) {
  (void)frame;
  if (m_Hooks.m_pOwner == nullptr) return;
  CKSrvBeacon* service = CKSrvBeacon::Get();
  const bool sorted = IsSorted();
  const float radiusSq = m_fRadius * m_fRadius;
  // U: the hooks in use; C: the beacons claimed, in claim order.
  SpawnerHookNode* inUse = nullptr;
  // Links the hooks from last to first, so the list runs in array order. It is a copy because
  // Recycle reorders the array while the list is being walked.
  for (std::uint32_t i = GetInUseCount(); i > 0; --i) {
    SpawnerHookNode* node = SpawnerTakeNode<SpawnerHookNode>();
    if (node == nullptr) break;
    *node = SpawnerHookNode{GetInUse(i - 1), inUse};
    inUse = node;
  }
  // Together u and f bound the claims: free hooks plus those in use that no beacon has kept yet.
  // With 3 free and 2 in use, up to 5 beacons can be claimed; once one hook is kept, the bound is
  // 4.
  std::uint32_t u = GetInUseCount();
  const std::uint32_t f = m_Hooks.m_u32Top;
  std::uint32_t claimed = 0;
  SpawnerClaimNode* claims = nullptr;
  SpawnerClaimNode** claimTail = &claims;
  if (sorted) m_u32CandidateCount = 0;
  const bool rescan = (m_u32Flags & kFlagRescan) != 0;
  const CKVector3 reference = m_u8DistanceMode == 1 ? GetReferencePoint() : CKVector3(0.0f, 0.0f, 0.0f);
  CKSrvCamera* camera = CKSrvCamera::Get();

  // A beacon that already has a hook keeps it: the hook leaves the list, so it is not recycled
  // below, and CanSpawnAt is not asked again. Other beacons are queued at the tail, preserving
  // claim order.
  auto claim = [&](const CKBeaconRef& ref) {
    for (SpawnerHookNode** at = &inUse; *at; at = &(*at)->m_pNext) {
      if ((*at)->m_pHook->GetBeaconRef() == ref) {
        SpawnerHookNode* kept = *at;
        *at = kept->m_pNext;
        GiveToPool<kSpawnerNodePool>(kept);
        --u;
        return;
      }
    }
    if (!CanSpawnAt(ref)) return;
    SpawnerClaimNode* node = SpawnerTakeNode<SpawnerClaimNode>();
    if (node == nullptr) return;
    *node = SpawnerClaimNode{ref, nullptr};
    *claimTail = node;
    claimTail = &node->m_pNext;
    ++claimed;
  };

  CKBeaconEntryList others;
  if (service) {
    const std::uint8_t typeKey = GetBeaconType(m_u32BeaconTypeIndex);
    CKBeaconEntryList list = service->FindBeaconEntries(typeKey, kFindFlags, &others, nullptr);
    SpawnerWalkList(&list, [&](const CKBeaconRef& ref, std::uint8_t* data) {
      // Comes before the enabled and budget tests, so a rescan reaches beacons that will get no
      // hook.
      if (rescan) OnBeaconVisited(ref, data);
      if (!m_u8Enabled || claimed >= f + u) return;
      float distanceSq = 0.0f;
      CKVector3 point(0.0f, 0.0f, 0.0f);
      const std::uint8_t* record = nullptr;
      if (m_u8DistanceMode == 1) {
        record = ResolveRecord(ref);
        if (record == nullptr) return;
        point = BeaconDataPoint(record);
        const float dx = reference.x - point.x, dy = reference.y - point.y, dz = reference.z - point.z;
        distanceSq = dx * dx + dy * dy + dz * dz;
        if (distanceSq > radiusSq) return;
      }
      if (TestsVisibility(m_u32BeaconTypeIndex)) {
        record = ResolveRecord(ref);
        if (record == nullptr) return;
        point = BeaconDataPoint(record);
        point.y += GetVisibilityHeight(m_u32BeaconTypeIndex);
        // Tests a sphere raised above the beacon point. Without a camera every beacon passes.
        if (camera && camera->IsSphereVisible(point, GetVisibilityRadius(m_u32BeaconTypeIndex)) == 0) return;
      }
      if (sorted) {
        // The limit applies in visiting order, before sorting, so beacons met after the array is
        // full are not considered even if nearer.
        if (m_u32CandidateCount < m_u32MaxCandidates) {
          if (m_u32CandidateCount == m_u32CandidateCapacity && !GrowCandidates(m_u32CandidateCount + 1)) return;
          m_pCandidates[m_u32CandidateCount++] = SpawnerCandidate{ref, distanceSq};
        }
        return;
      }
      claim(ref);
    });
  }
  if (sorted) {
    // Outside distance mode 1 every distance is 0, and the stable sort then leaves the visiting
    // order unchanged.
    std::stable_sort(m_pCandidates, m_pCandidates + m_u32CandidateCount,
                     [](const SpawnerCandidate& a, const SpawnerCandidate& b) { return a.m_fDistanceSq < b.m_fDistanceSq; });
    for (std::uint32_t i = 0; i < m_u32CandidateCount && claimed < f + u; ++i) claim(m_pCandidates[i].m_Ref);
  }
  if (rescan) SpawnerWalkList(&others, [this](const CKBeaconRef& ref, std::uint8_t* data) { OnBeaconVisited(ref, data); });
  else
    while (CKSrvBeacon::PopEntry(&others)) {
    }
  // Hooks still listed lost their beacon. Recycling them before the claims are served lets them be
  // reused in the same frame.
  for (SpawnerHookNode* node = inUse; node; node = node->m_pNext)
    if (node->m_pHook->CanBeRecycled()) Recycle(node->m_pHook);
  for (SpawnerClaimNode* node = claims; node; node = node->m_pNext) {
    CKBase* item = m_Hooks.Pop();
    // Hooks that refused recycling were counted in the bound, so claims can outnumber free hooks.
    // The surplus is dropped, and a later Update can claim those beacons again.
    if (item == nullptr) break;
    auto* hook = static_cast<CKHkSpawnable*>(item);
    // The beacon is set before waking, so the hook already has it when its wake code runs.
    hook->SetBeaconRef(node->m_Ref);
    SpawnerSetAwake(hook, true, this);
  }
  m_u32Flags &= ~kFlagRescan;
  SpawnerGiveList(inUse);
  SpawnerGiveList(claims);
}
