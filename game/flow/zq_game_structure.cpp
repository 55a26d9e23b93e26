/*
 * Holds the lists of bird clusters, pickups and spawn points kept for the whole game and the zones
 * and pickups kept per level, and loads, resets and releases them. Each Load lets the base read
 * its part first, then reads its own by mode and answers 0 at the first failed read. Notifications
 * run upwards: a level looks up the structure's cluster for each of its zones, and that cluster
 * checks its completion. A play core can take its completion from such a cluster too. Spawn points
 * load only beacon references and work out positions when asked, through the beacon service.
 */
#include "game/flow/zq_game_structure.h"

#include <cmath>
#include <cstring>

#include "core/game/game_state.h"
#include "core/io/stream.h"
#include "game/flow/zq_game_manager.h"
#include "game/flow/zq_player.h"
#include "game/mechanisms/bird_cage.h"
#include "game/mechanisms/srv_beacon.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kStructureLog = "gamestructure";
constexpr std::uint32_t kStructureStep = 8;

const char* const kPickupNames[3] = {"first pickup list", "second pickup list", "third pickup list"};

}  // namespace

// ---- structure ----

CKZqGameStructure::CKZqGameStructure() {
  bool ok = m_Clusters.Renew(kStructureStep) && m_SpawnPoints.Renew(kStructureStep);
  // Renew stands left of ok, so a list that failed earlier does not keep the later ones from
  // getting their storage.
  for (auto& list : m_Pickups) ok = list.Renew(kStructureStep) && ok;
  if (!ok) PC_LOG(Warn, kStructureLog, "game structure: no memory for its lists");
}

std::int32_t CKZqGameStructure::Reset(std::uint32_t mode) {
  CKGameStructure::Reset(mode);
  m_Clusters.ForEach([mode](CKZqGameBirdCluster* cluster) { cluster->Reset(mode); });
  for (const auto& list : m_Pickups) list.ForEach([mode](CKZqGamePickup* pickup) { pickup->Reset(mode); });
  return 1;
}

std::int32_t CKZqGameStructure::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKGameStructure::Load(stream, mode)) return 0;
  if (mode == kModeGameFile) {
    if (!m_Clusters.LoadGameFile(stream, "structure clusters")) return 0;
    for (std::uint32_t l = 0; l < kPickupLists; ++l)
      if (!m_Pickups[l].LoadGameFile(stream, kPickupNames[l])) return 0;
    std::uint32_t n = 0;
    if (!ReadGsRefCount(stream, &n, "structure spawn points")) return 0;
    // Emptied before the append, so that the list holds just the references of this load.
    // Checkpoint ordinals count along this list and must not see older entries.
    m_SpawnPoints.SetCount(0);
    return AppendGsRefs(stream, m_SpawnPoints, n, "structure spawn points") ? 1 : 0;
  }
  // The level file carries no spawn points; those of the game file stay as they are.
  if (mode == kModeLevel) {
    if (!m_Clusters.LoadLevelFile(stream, "structure clusters")) return 0;
    for (std::uint32_t l = 0; l < kPickupLists; ++l)
      if (!m_Pickups[l].LoadLevelFile(stream, kPickupNames[l])) return 0;
  }
  return 1;
}

// The purge comes before ResetClusters, so that only clusters still listed are told to drop their
// level members.
void CKZqGameStructure::ReleaseData() {
  CKGameStructure::ReleaseData();
  m_Clusters.Purge();
  for (auto& list : m_Pickups) list.Purge();
  ResetClusters();
}

void CKZqGameStructure::OnUnload() {
  CKGameStructure::OnUnload();
  m_Clusters.Free();
  for (auto& list : m_Pickups) list.Free();
  m_SpawnPoints.Free();
}

// A null player or one of another kind leaves the resume value as it was.
void CKZqGameStructure::RestorePlayerState(CKPlayer* player) {
  CKGameStructure::RestorePlayerState(player);
  if (player && player->IsKindOf(CKZqPlayer::kTypeId)) m_i32ResumeValue = static_cast<CKZqPlayer*>(player)->m_i32ResumeValue;
}

std::uint32_t CKZqGameStructure::CountCheckpoints() const {
  std::uint32_t n = 0;
  for (std::uint32_t i = 0; i < m_SpawnPoints.Count(); ++i) n += m_SpawnPoints[i]->IsCheckpoint() ? 1 : 0;
  return n;
}

// Plain spawn points are passed over without being counted. With the list plain, checkpoint,
// plain, checkpoint, the last entry has ordinal 1 although its list index is 3. A plain point
// answers -1 even when it is listed. SetCurrentSpawnPoint uses the ordinal as the index of the
// player's element byte, so a change to the list order or to a checkpoint byte moves later
// checkpoints to other bytes.
std::int32_t CKZqGameStructure::GetCheckpointIndex(const CKGameSpawnPoint* point) const {
  std::int32_t ordinal = 0;
  for (std::uint32_t i = 0; i < m_SpawnPoints.Count(); ++i) {
    const CKZqGameSpawnPoint* entry = m_SpawnPoints[i];
    if (!entry->IsCheckpoint()) continue;
    if (entry == point) return ordinal;
    ++ordinal;
  }
  return -1;
}

void CKZqGameStructure::SetCurrentSpawnPoint(CKGameSpawnPoint* point) {
  // The base stores the point before any test; the returns below skip only the player's element
  // byte.
  CKGameStructure::SetCurrentSpawnPoint(point);
  const CKZqGameManager* manager = ZqGameManager();
  if (!point || !manager || !(manager->m_u32GameFlags & CKZqGameManager::kGameUnderWay)) return;
  if (!point->IsKindOf(CKZqGameSpawnPoint::kTypeId) || !static_cast<CKZqGameSpawnPoint*>(point)->IsCheckpoint()) return;
  const std::int32_t ordinal = GetCheckpointIndex(point);
  CKPlayer* player = manager->GetPlayer(CKGameManager::kPlayerCurrent);
  // The ordinal is -1 for a checkpoint that is not in the list. It is tested before the cast,
  // which would turn -1 into 4294967295.
  if (ordinal >= 0 && player && player->IsKindOf(CKZqPlayer::kTypeId))
    static_cast<CKZqPlayer*>(player)->SetElementByte(static_cast<std::uint32_t>(ordinal), 1);
}

void CKZqGameStructure::ClearCurrentSpawn() {
  // The base setter is enough here: for a null point the override does nothing beyond it.
  CKGameStructure::SetCurrentSpawnPoint(nullptr);
  m_i32ResumeValue = -1;
}

// The index counts all spawn points, unlike the ordinal of GetCheckpointIndex. It is written only
// when the point is found, and may be null when the caller wants just the answer.
bool CKZqGameStructure::FindSpawnPoint(const CKGameSpawnPoint* point, std::uint32_t* index) const {
  for (std::uint32_t i = 0; i < m_SpawnPoints.Count(); ++i) {
    if (m_SpawnPoints[i] != point) continue;
    if (index) *index = i;
    return true;
  }
  return false;
}

std::int32_t CKZqGameStructure::CountClusters(const std::uint8_t* filter) const {
  if (!filter) return static_cast<std::int32_t>(m_Clusters.Count());
  std::int32_t n = 0;
  // The loaded state is brought to 0 or 1 before the comparison, so a filter byte above 1 matches
  // no cluster. With two of three clusters loaded, 1 counts 2 and 0 counts 1.
  m_Clusters.ForEach([&](CKZqGameBirdCluster* cluster) { n += (cluster->IsLoaded() ? 1 : 0) == *filter ? 1 : 0; });
  return n;
}

CKZqGameBirdCluster* CKZqGameStructure::FindClusterOfZone(const CKZqGameBirdZone* zone) const {
  return m_Clusters.FindLast([zone](const CKZqGameBirdCluster* cluster) { return cluster->HasMember(zone); });
}

void CKZqGameStructure::SyncBeacons() {
  for (const auto& list : m_Pickups) list.ForEach([](CKZqGamePickup* pickup) { pickup->SyncBeacon(); });
}

void CKZqGameStructure::ResetClusters() {
  m_Clusters.ForEach([](CKZqGameBirdCluster* cluster) { cluster->ClearLevelMembers(); });
}

// ---- level ----

std::int32_t CKZqGameLevel::Reset(std::uint32_t mode) {
  CKGameLevel::Reset(mode);
  m_Zones.ForEach([mode](CKZqGameBirdZone* zone) { zone->Reset(mode); });
  for (const auto& list : m_Pickups) list.ForEach([mode](CKZqGamePickup* pickup) { pickup->Reset(mode); });
  return 1;
}

// Both formats hold the groups in the same order, zones first; only the list reader differs. After
// a failure the groups already read stay in their lists.
bool CKZqGameLevel::LoadGroups(CKStream* stream, bool levelFile) {
  if (!(levelFile ? m_Zones.LoadLevelFile(stream, "level zones") : m_Zones.LoadGameFile(stream, "level zones")))
    return false;
  for (std::uint32_t l = 0; l < kPickupLists; ++l) {
    const bool ok = levelFile ? m_Pickups[l].LoadLevelFile(stream, kPickupNames[l])
                              : m_Pickups[l].LoadGameFile(stream, kPickupNames[l]);
    if (!ok) return false;
  }
  return true;
}

std::int32_t CKZqGameLevel::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKGameLevel::Load(stream, mode)) return 0;
  if (mode == kModeOwnBlock) return LoadGroups(stream, false) ? 1 : 0;
  if (mode == kModeLevel) return LoadGroups(stream, true) ? 1 : 0;
  return 1;
}

void CKZqGameLevel::ClearLoaded() {
  CKGameLevel::ClearLoaded();
  bool ok = m_Zones.Renew(kStructureStep);
  for (auto& list : m_Pickups) ok = list.Renew(kStructureStep) && ok;
  if (!ok) PC_LOG(Warn, kStructureLog, "game level: no memory for its element lists");
}

void CKZqGameLevel::ReleaseOwnData() {
  CKGameLevel::ReleaseOwnData();
  m_Zones.Purge();
  for (auto& list : m_Pickups) list.Purge();
}

// The own lists are freed before the base resets, the reverse of the order in ClearLoaded.
void CKZqGameLevel::ResetLoaded() {
  m_Zones.Free();
  for (auto& list : m_Pickups) list.Free();
  CKGameLevel::ResetLoaded();
}

CKZqGameBirdZone* CKZqGameLevel::FindElementById(const CKUniqueId& id) const {
  return m_Zones.FindLast([&id](CKZqGameBirdZone* zone) {
    const CKUniqueId* own = zone->GetUniqueId();
    // A zone without a unique id matches nothing.
    return own && own->Equals(id);
  });
}

CKZqGamePickup* CKZqGameLevel::FindPickup(std::uint32_t list, const CKBeaconRef& ref) const {
  if (list >= kPickupLists) return nullptr;
  return m_Pickups[list].FindLast([&ref](const CKZqGamePickup* pickup) { return pickup->GetBeaconRef() == ref; });
}

// The answer tells that the pickup exists in the list, not that it was still untaken.
bool CKZqGameLevel::TakePickup(std::uint32_t list, const CKBeaconRef& ref) {
  CKZqGamePickup* pickup = FindPickup(list, ref);
  if (pickup) pickup->Take();
  return pickup != nullptr;
}

void CKZqGameLevel::SyncBeacons() {
  for (const auto& list : m_Pickups) list.ForEach([](CKZqGamePickup* pickup) { pickup->SyncBeacon(); });
}

// Example: zones 0 and 2 belong to cluster A, zone 1 to cluster B. Zone 2 tells A, zone 1 tells B,
// and zone 0 finds zone 2 in A and is skipped, so the answer is 2. Zones without a cluster are
// passed over, and without a structure of the game's own kind the answer is 0.
std::uint32_t CKZqGameLevel::NotifyZones() {
  CKGameStructure* base = GetStructure();
  if (!base || !base->IsKindOf(CKZqGameStructure::kTypeId)) return 0;
  const auto* structure = static_cast<const CKZqGameStructure*>(base);
  std::uint32_t told = 0;
  for (std::uint32_t i = m_Zones.Count(); i-- > 0;) {
    CKZqGameBirdCluster* cluster = structure->FindClusterOfZone(m_Zones[i]);
    if (!cluster) continue;
    // A zone after this one (already visited) in the same cluster told it already.
    bool seen = false;
    for (std::uint32_t j = i + 1; j < m_Zones.Count() && !seen; ++j) seen = cluster->HasMember(m_Zones[j]);
    if (seen) continue;
    cluster->CheckComplete();
    ++told;
  }
  return told;
}

// ---- play core ----

std::int32_t CKZqPlaycore::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKPlaycore::Load(stream, mode)) return 0;
  if (mode != kModeOwnBlock) return 1;
  CKBase* cluster = nullptr;
  if (stream->ReadObjectRef(&cluster) < 4) {
    PC_LOG(Warn, kStructureLog, "play core: cluster reference cut off at offset %d", stream->Tell());
    return 0;
  }
  // A reference to an object of another kind counts as no cluster and does not fail the load;
  // IsComplete then goes by the done bit.
  m_pCluster = cluster && cluster->IsKindOf(CKZqGameBirdCluster::kTypeId) ? static_cast<CKZqGameBirdCluster*>(cluster)
                                                                         : nullptr;
  return 1;
}

bool CKZqPlaycore::IsComplete() {
  // The cluster outranks the done bit, which is not looked at while a cluster is set.
  if (m_pCluster) return m_pCluster->GetRemaining() == 0;
  return (m_u32Flags & kGsFlagDone) != 0;
}

void CKZqPlaycore::SendActiveCommands() {
  CKPlaycore::SendActiveCommands();
  CKGameLevel* level = GetLevel();
  CKGameStructure* base = level ? level->GetStructure() : nullptr;
  if (!m_pCluster || !base || !base->IsKindOf(CKZqGameStructure::kTypeId)) return;
  const auto& clusters = static_cast<CKZqGameStructure*>(base)->GetClusters();
  // Only a cluster the structure still lists is reset; for one that is not listed, the base's
  // commands are all that happens.
  if (!clusters.FindLast([this](const CKZqGameBirdCluster* cluster) { return cluster == m_pCluster; })) return;
  m_pCluster->ResetMembers();
  // The cluster's cages are emptied too, so that they are not shown again.
  if (CKGrpZqBirdCage* cages = m_pCluster->GetBirdCageGroup())
    for (std::uint32_t j = clusters.Count(); j-- > 0;)
      if (clusters[j] == m_pCluster) {
        // The cage group is addressed by the cluster's position in the structure's list: for the
        // second of three clusters, j is 1. The order of that list therefore has to agree with the
        // group's numbering.
        cages->EmptyCluster(j);
        break;
      }
}

// ---- spawn point ----

std::int32_t CKZqGameSpawnPoint::HandleMessage(std::uint16_t messageId, void* payload) {
  const std::int32_t answer = CKGameSpawnPoint::HandleMessage(messageId, payload);
  // Answers outside 0 to 3 become 1: 2 stays 2, while 7 and -1 both turn into 1.
  return answer >= 0 && answer <= 3 ? answer : 1;
}

void CKZqGameSpawnPoint::OnLoaded() {
  CKGameSpawnPoint::OnLoaded();
  // Until level data brings a target again, GetTarget falls back to the current hero node.
  m_pTarget = nullptr;
}

std::int32_t CKZqGameSpawnPoint::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKGameSpawnPoint::Load(stream, mode)) return 0;
  if (mode == kModeOwnBlock) {
    if (!stream->ReadValue(&m_u8Checkpoint)) {
      PC_LOG(Warn, kStructureLog, "spawn point: checkpoint byte cut off at offset %d", stream->Tell());
      return 0;
    }
    return 1;
  }
  if (mode != kModeLevel) return 1;
  // Read into locals first, so that a cut stream leaves the members' references as they were. The
  // placement records further down are written in place.
  CKBeaconRef refs[kPlacements];
  bool ok = true;
  for (CKBeaconRef& ref : refs) ok = ok && ReadBeaconRef(stream, &ref);
  std::uint8_t n = 0;
  ok = ok && stream->ReadValue(&n);
  // Must come before the record loop, where n - 1 - k would index past the three placements.
  if (ok && n > kPlacements) {
    PC_LOG(Warn, kStructureLog, "spawn point: %u placements at offset %d; at most %u", n, stream->Tell(), kPlacements);
    return 0;
  }
  // The records come last placement first.
  for (std::uint32_t k = 0; ok && k < n; ++k) {
    // With n = 3 the records fill slots 2, 1, 0; with n = 2 they fill 1 and 0, and slot 2 is left
    // alone. Position and direction are not in the stream; GetPlacement fills them.
    Placement& p = m_aPlacements[n - 1 - k];
    ok = stream->ReadValue(&p.m_u8A) && stream->ReadValue(&p.m_u8B) && stream->ReadValue(&p.m_u32Value) &&
         stream->ReadValue(&p.m_u8C);
  }
  KwnObjectRef raw = kKwnNullRef;
  CKBase* target = nullptr;
  const std::int32_t targetBytes = ok ? stream->ReadObjectRef(&target, 0, &raw) : 0;
  // An external reference takes 20 bytes in the stream, any other 4; a different number read is
  // treated as a cut.
  ok = ok && targetBytes == (raw == kKwnExternalRef ? 20 : 4) && stream->ReadValue(&m_u8Byte);
  if (!ok) {
    PC_LOG(Warn, kStructureLog, "spawn point: placements cut off at offset %d", stream->Tell());
    return 0;
  }
  for (std::uint32_t i = 0; i < kPlacements; ++i) m_aPlacementRefs[i] = refs[i];
  m_u8PlacementCount = n;
  m_pTarget = static_cast<CKObject*>(target);
  // The new references get a warning of their own if one does not resolve.
  m_bReportedBadPlacement = false;
  return 1;
}

// The beacon is looked up on each call and the result written into the hero's own record, so the
// pointer returned shows new values after a later call for the same hero. The beacon reference
// decides whether a placement exists; the loaded placement count is not consulted.
const CKZqGameSpawnPoint::Placement* CKZqGameSpawnPoint::GetPlacement(std::uint32_t hero) {
  if (hero >= kPlacements || m_aPlacementRefs[hero].IsNone()) return nullptr;
  const CKSrvBeacon* service = ZqBeaconService();
  Placement& p = m_aPlacements[hero];
  float facing = 0.0f;
  if (!service || !service->GetBeaconPoint(m_aPlacementRefs[hero], &p.m_Position, &facing)) {
    // One flag serves all three placements: after the first warning the others stay silent until
    // level data is loaded again.
    if (!m_bReportedBadPlacement) {
      const CKBeaconRef& ref = m_aPlacementRefs[hero];
      PC_LOG(Warn, kStructureLog, "spawn point: placement %u beacon (%u, %u, %u, %u) names no beacon", hero, ref.m_u16Set,
             ref.m_u16Cluster, ref.m_u16Slot, ref.m_u16Index);
      m_bReportedBadPlacement = true;
    }
    return nullptr;
  }
  // The angle is in radians and gives a unit vector with y = 0. Facing 0 looks along +z, (0, 0,
  // 1); a facing byte of 64 is a quarter turn and gives (1, 0, 0).
  p.m_Direction.x = std::sin(facing);
  p.m_Direction.y = 0.0f;
  p.m_Direction.z = std::cos(facing);
  return &p;
}

// Can answer null, when there is neither a target nor a game manager.
CKObject* CKZqGameSpawnPoint::GetTarget() {
  if (m_pTarget) return m_pTarget;
  CKZqGameManager* manager = ZqGameManager();
  return manager ? manager->GetCurrentHeroNode() : nullptr;
}
