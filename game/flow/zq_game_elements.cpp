/*
 * Loads, resets and tracks the birds and pickups of a level. A zone keeps an initial and a current
 * side: its own block fills the initial one, and a reset copies that to the current one. A cluster
 * stores no bird count of its own; it sums its zones whenever it is asked, and fires its
 * completion events on a sum of 0. A pickup keeps its taken state in a flag bit, which SyncBeacon
 * copies into a beacon. The loads read their base class's part first, since the stream is
 * sequential.
 */
#include "game/flow/zq_game_elements.h"

#include <algorithm>

#include "core/game/detail/game_structure_read.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "game/mechanisms/bird_cage.h"
#include "game/mechanisms/srv_beacon.h"
#include "input_logic/bind_request.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kElementsLog = "gamestructure";
constexpr std::uint32_t kElementsStep = 8;

// Reads a u32 count of elements of `size` bytes; false (logged) when the stream cannot hold them.
bool ReadElementCount(CKStream* stream, std::uint32_t* n, std::size_t size, const char* what) {
  // The count is checked before the callers size an array with it, so a damaged count ends the
  // load instead of asking for a huge block.
  if (stream->ReadCount(n, size)) return true;
  PC_LOG(Warn, kElementsLog, "%s: bad count at offset %d", what, stream->Tell());
  return false;
}

}  // namespace

CKSrvBeacon* ZqBeaconService() { return CKSrvBeacon::Get(); }

// The three classes are tested one by one because their shared base declares no class id of its
// own; the cast is valid since each derives from it.
CKZqGamePickup* AsZqPickup(CKBase* object) {
  const bool pickup = object && (object->IsKindOf(CKZqGameBirdlime::kTypeId) || object->IsKindOf(CKZqGameShield::kTypeId) ||
                                 object->IsKindOf(CKZqGameTalc::kTypeId));
  return pickup ? static_cast<CKZqGamePickup*>(object) : nullptr;
}

// ---- bird zone ----

CKZqGameBirdZone::CKZqGameBirdZone() {
  if (!m_Birds.Renew(kElementsStep) || !m_CurrentBytes.Renew(kElementsStep) || !m_InitialBytes.Renew(kElementsStep))
    PC_LOG(Warn, kElementsLog, "bird zone: no memory for its arrays");
}

void CKZqGameBirdZone::ResetToInitial() {
  m_u32Remaining = m_u32Initial;
  // The shorter length bounds the copy, so neither array is overrun if their counts differ.
  const std::uint32_t n = std::min(m_CurrentBytes.Count(), m_InitialBytes.Count());
  std::copy_n(m_InitialBytes.Data(), n, m_CurrentBytes.Data());
}

void CKZqGameBirdZone::SetCurrentBytes(const std::uint8_t* bytes, std::uint32_t n) {
  if (bytes) std::copy_n(bytes, std::min(n, m_CurrentBytes.Count()), m_CurrentBytes.Data());
}

std::int32_t CKZqGameBirdZone::Reset(std::uint32_t mode) {
  // A zone that is already loaded keeps its remaining count and current bytes through a level
  // reset: with 2 of 5 birds left it stays at 2, while a game file reset puts it back to 5.
  if (mode == kModeGameFile || (mode == kModeLevel && !IsLoaded())) ResetToInitial();
  return CKGameElement::Reset(mode);
}

std::int32_t CKZqGameBirdZone::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKGameElement::Load(stream, mode)) return 0;
  // Fills the initial side only. The remaining count and the values of the current bytes are taken
  // over later, by ResetToInitial.
  if (mode == kModeOwnBlock) {
    std::uint32_t initial = 0, m = 0;
    if (!stream->ReadValue(&initial) || !ReadElementCount(stream, &m, 1, "bird zone bytes")) return 0;
    // Both arrays are grown before either count changes, so they end up with the same length m.
    if (!m_InitialBytes.GrowToHold(m) || !m_CurrentBytes.GrowToHold(m)) {
      PC_LOG(Warn, kElementsLog, "bird zone: no memory for %u bytes", m);
      return 0;
    }
    m_InitialBytes.SetCount(m);
    m_CurrentBytes.SetCount(m);
    if (m && stream->Read(m_InitialBytes.Data(), static_cast<std::int32_t>(m)) != static_cast<std::int32_t>(m)) return 0;
    // Stored last, so a short read of the bytes leaves the earlier initial count in place.
    m_u32Initial = initial;
    return 1;
  }
  if (mode != kModeLevel) return 1;
  std::uint32_t n = 0;
  if (!ReadElementCount(stream, &n, sizeof(BirdRecord), "bird records")) return 0;
  if (!m_Birds.GrowToHold(n)) {
    PC_LOG(Warn, kElementsLog, "bird zone: no memory for %u birds", n);
    return 0;
  }
  // A new level's records replace the old ones. The count check above already made sure that the
  // stream holds 8 bytes per bird, 24 for three.
  m_Birds.SetCount(0);
  for (std::uint32_t i = 0; i < n; ++i) {
    BirdRecord bird;
    for (std::uint16_t& word : bird.m_au16Words) stream->ReadValue(&word);
    m_Birds.Append(bird);
  }
  return 1;
}

void CKZqGameBirdZone::ClearLoaded() {
  CKGameElement::ClearLoaded();
  // With one bird remaining, a cluster that holds this zone does not count as complete.
  m_u32Remaining = 1;
  m_u32Initial = 1;
}

void CKZqGameBirdZone::ResetLoaded() {
  CKGameElement::ResetLoaded();
  m_Birds.SetCount(0);
  m_CurrentBytes.SetCount(0);
  m_InitialBytes.SetCount(0);
}

// ---- bird cluster ----

CKZqGameBirdCluster::CKZqGameBirdCluster() {
  if (!m_Members.Renew(kElementsStep)) PC_LOG(Warn, kElementsLog, "bird cluster: no memory for its members");
}

bool CKZqGameBirdCluster::AddMember(CKZqGameBirdZone* zone, bool fromLevelData) {
  // A failed append leaves both member counters as they were.
  if (!zone || m_Members.Append(zone) < 0) return false;
  ++(fromLevelData ? m_u32LevelMembers : m_u32GameFileMembers);
  return true;
}

bool CKZqGameBirdCluster::ReadMembers(CKStream* stream, bool fromLevelData) {
  std::uint32_t n = 0;
  if (!ReadGsRefCount(stream, &n, "bird cluster members")) return false;
  // A level file's members follow the game file's; a new list of either kind replaces the old one.
  m_Members.SetCount(fromLevelData ? std::min(m_u32GameFileMembers, m_Members.Count()) : 0);
  if (fromLevelData) m_u32LevelMembers = 0;
  else m_u32GameFileMembers = 0;
  // The counter is taken from the array's growth. With 3 game file members and 2 level members, a
  // new level list of 4 first cuts the array to 3, then grows it to 7 and stores 7 - 3 = 4.
  const std::uint32_t before = m_Members.Count();
  if (!AppendGsRefs(stream, m_Members, n, "bird cluster members")) return false;
  (fromLevelData ? m_u32LevelMembers : m_u32GameFileMembers) = m_Members.Count() - before;
  return true;
}

std::int32_t CKZqGameBirdCluster::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKIdentifiedObject::Load(stream, mode)) return 0;
  if (mode == kModeOwnBlock) {
    if (!ReadMembers(stream, false)) return 0;
    stream->ReadObjectRef(&m_apObjects[0]);
    stream->ReadObjectRef(&m_apObjects[1]);
    // Only the last of the three references is tested: if the stream ends in an earlier one, this
    // read comes up short as well.
    if (stream->ReadObjectRef(&m_pGameFileRef) < 4) {
      PC_LOG(Warn, kElementsLog, "bird cluster: own block cut off at offset %d", stream->Tell());
      return 0;
    }
    return 1;
  }
  if (mode != kModeLevel) return 1;
  if (!m_CompletionEvents.Load(stream, mode) || !m_SecondEvents.Load(stream, mode)) return 0;
  if (!ReadMembers(stream, true)) return 0;
  if (stream->ReadObjectRef(&m_pBirdCageGroup) < 4) {
    PC_LOG(Warn, kElementsLog, "bird cluster: level data cut off at offset %d", stream->Tell());
    return 0;
  }
  return 1;
}

std::int32_t CKZqGameBirdCluster::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  (void)flag;
  if (!request) return 1;
  if (request->m_u32ConditionId == kConditionComplete) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKZqGameBirdCluster::IsComplete));
    return 0;
  }
  if (request->m_u32ConditionId == kConditionBirdsRemain) {
    request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKZqGameBirdCluster::HasBirdsLeft));
    return 0;
  }
  return 1;
}

void CKZqGameBirdCluster::ReleaseOwnData() {
  // Walked from the end, so a removal cannot make the loop skip a member it has yet to visit.
  for (std::uint32_t i = m_Members.Count(); i-- > 0;) {
    if (m_Members[i]->IsLoaded()) continue;
    m_Members.RemoveAt(i);
    // The test keeps the unsigned counter from wrapping below 0.
    if (m_u32LevelMembers) --m_u32LevelMembers;
  }
}

std::uint32_t CKZqGameBirdCluster::GetRemaining() const {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < m_Members.Count(); ++i) sum += m_Members[i]->GetRemaining();
  return sum;
}

std::uint32_t CKZqGameBirdCluster::GetTotal() const {
  std::uint32_t sum = 0;
  for (std::uint32_t i = 0; i < m_Members.Count(); ++i) sum += m_Members[i]->GetInitialCount();
  return sum;
}

void CKZqGameBirdCluster::CheckComplete() {
  // Nothing remembers an earlier firing: each call made while the sum is 0 fires the events again.
  // A cluster without members also sums to 0.
  if (GetRemaining() == 0) m_CompletionEvents.Fire(this);
}

void CKZqGameBirdCluster::ResetMembers() {
  for (std::uint32_t i = 0; i < m_Members.Count(); ++i) {
    CKZqGameBirdZone* zone = m_Members[i];
    // Zero, not the initial value: the cluster counts as complete afterwards, while GetTotal is
    // unchanged.
    zone->SetRemaining(0);
    std::fill_n(zone->GetCurrentBytes(), zone->GetByteCount(), std::uint8_t{0});
  }
}

bool CKZqGameBirdCluster::HasMember(const CKZqGameBirdZone* zone) const {
  for (std::uint32_t i = 0; i < m_Members.Count(); ++i)
    if (m_Members[i] == zone) return true;
  return false;
}

// ---- pickups ----

std::int32_t CKZqGamePickup::Load(CKStream* stream, std::uint32_t mode) {
  if (!CKGameElement::Load(stream, mode)) return 0;
  if (mode != kModeLevel) return 1;
  // Read into a local first, so a cut stream leaves the current reference untouched.
  CKBeaconRef ref;
  if (!ReadBeaconRef(stream, &ref)) {
    PC_LOG(Warn, kElementsLog, "pickup: beacon reference cut off at offset %d", stream->Tell());
    return 0;
  }
  m_BeaconRef = ref;
  // A newly loaded reference may be reported once again by SyncBeacon.
  m_bReportedBadBeacon = false;
  return m_TakenEvents.Load(stream, mode);
}

std::int32_t CKZqGamePickup::BindCondition(CKBindRequest* request, std::uint32_t flag) {
  (void)flag;
  if (!request || request->m_u32ConditionId != kConditionTaken) return 1;
  request->BindBoolGetter(this, static_cast<CKBoolGetter>(&CKZqGamePickup::IsTaken));
  return 0;
}

void CKZqGamePickup::ClearLoaded() {
  CKGameElement::ClearLoaded();
  SetTaken(false);
}

void CKZqGamePickup::ResetLoaded() {
  CKGameElement::ResetLoaded();
  m_BeaconRef = CKBeaconRef{};
}

void CKZqGamePickup::Take() {
  // The bit is set before the events fire, so a condition bound to IsTaken is already true for
  // whatever they start.
  SetTaken(true);
  m_TakenEvents.Fire(this);
}

void CKZqGamePickup::SyncBeacon() {
  if (m_BeaconRef.IsNone()) return;
  CKSrvBeacon* service = ZqBeaconService();
  // The taken bit is the beacon's first state bit.
  std::uint32_t state = 0;
  // The state is read first so that its other bits survive the write: 6 becomes 7 for a taken
  // pickup, and 7 becomes 6 for one not taken. A missing service or a failed read or write falls
  // through to the warning.
  if (service && service->ReadBeaconState(m_BeaconRef, &state) &&
      service->WriteBeaconState(m_BeaconRef, IsTaken() ? (state | 1u) : (state & ~1u)))
    return;
  if (!m_bReportedBadBeacon) {
    PC_LOG(Warn, kElementsLog, "pickup: beacon (%u, %u, %u, %u) names no bit; skipped", m_BeaconRef.m_u16Set,
           m_BeaconRef.m_u16Cluster, m_BeaconRef.m_u16Slot, m_BeaconRef.m_u16Index);
    m_bReportedBadBeacon = true;
  }
}
