/*
 * Tracks the state of a level's bird zones and three lists of pickups: a count and a byte buffer
 * for each zone, a taken flag for each pickup, and one unlock record beside them. Load builds the
 * lists from a stream or fills existing entries from a profile; Capture copies the live objects
 * into the entries, and Restore writes them back. Entries point at their objects without null
 * checks, so those whose object is unloaded must be dropped first. The zone buffers belong to the
 * entries and are released before their entry goes.
 */
#include "game/flow/zq_game_state.h"

#include <algorithm>

#include "core/game/detail/game_structure_read.h"
#include "core/io/stream.h"
#include "core/runtime/memory.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kStateLog = "gamestate";
// Step for both the list growth and the rounding of the zone byte buffers.
constexpr std::uint32_t kStateStep = 8;
// The four groups in stream order: zones, then the three pickup lists.
constexpr std::uint32_t kGroups = 4;
// Group 0 is the zones, so group g from 1 to 3 maps to pickup list g - 1 throughout.
constexpr std::uint32_t kZoneGroup = 0;
constexpr std::uint32_t kThirdPickupGroup = 3;

// Makes room for n captured bytes (contents kept, the rest zeroed).
bool GrowBytes(CKZqGameState::ZoneEntry& entry, std::uint32_t n) {
  if (n <= entry.m_u32Capacity) return true;
  // Rounds up to a multiple of 8 strictly above n: 5 bytes give 8, and 8 bytes give 16.
  const std::uint32_t capacity = (n / kStateStep) * kStateStep + kStateStep;
  // The new buffer is obtained before the old one is touched, so a failed allocation leaves the
  // entry as it was.
  auto* bytes = static_cast<std::uint8_t*>(AllocZeroedMemory(capacity, 1));
  if (!bytes) {
    PC_LOG(Warn, kStateLog, "game state: no memory for %u zone bytes", n);
    return false;
  }
  if (entry.m_pBytes) {
    // Only m_u32Length bytes carry data. The length itself stays unchanged here; callers set it
    // once they have filled the buffer.
    std::copy_n(entry.m_pBytes, entry.m_u32Length, bytes);
    FreeMemory(entry.m_pBytes);
  }
  entry.m_pBytes = bytes;
  entry.m_u32Capacity = capacity;
  return true;
}

// Leaves the entry empty but usable: a second call does nothing, and GrowBytes can allocate again
// from capacity 0.
void FreeBytes(CKZqGameState::ZoneEntry& entry) {
  if (entry.m_pBytes) FreeMemory(entry.m_pBytes);
  entry.m_pBytes = nullptr;
  entry.m_u32Capacity = 0;
  entry.m_u32Length = 0;
}

// Captured bytes := `n` bytes from `from` (none when the buffer cannot grow).
void SetBytes(CKZqGameState::ZoneEntry& entry, const std::uint8_t* from, std::uint32_t n) {
  // On failure the entry keeps its former bytes and length.
  if (!GrowBytes(entry, n)) return;
  if (n && from) std::copy_n(from, n, entry.m_pBytes);
  // A null source sets the length to 0 but keeps the buffer for reuse. Length 0 is what
  // RestoreZones takes as nothing captured.
  entry.m_u32Length = from ? n : 0;
}


}  // namespace

CKZqGameState::~CKZqGameState() { FreeLists(); }

void CKZqGameState::RenewLists() {
  FreeLists();
  bool ok = m_Zones.Renew(kStateStep);
  // Renew stands left of the && so that every list is renewed even after an earlier one failed.
  for (auto& list : m_Pickups) ok = list.Renew(kStateStep) && ok;
  if (!ok) PC_LOG(Warn, kStateLog, "game state: no memory for its lists");
}

void CKZqGameState::FreeLists() {
  // The buffers are reachable only through the entries, so they are freed before the list is.
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) FreeBytes(m_Zones[i]);
  m_Zones.Free();
  for (auto& list : m_Pickups) list.Free();
}

void CKZqGameState::ClearLoaded() {
  CKGameState::ClearLoaded();
  RenewLists();
  m_Unlocks = CKZqUnlockRecord{};
}

void CKZqGameState::ReleaseOwnData() {
  CKGameState::ReleaseOwnData();
  // Drops entries whose object is no longer loaded, since the other methods follow these pointers
  // unchecked. Walking from the end keeps a removal from making the loop skip an entry.
  for (std::uint32_t i = m_Zones.Count(); i-- > 0;)
    if (!m_Zones[i].m_pZone->IsLoaded()) RemoveZone(i);
  for (auto& list : m_Pickups)
    for (std::uint32_t i = list.Count(); i-- > 0;)
      if (!list[i].m_pElement->IsLoaded()) list.RemoveAt(i);
}

void CKZqGameState::ResetLoaded() {
  FreeLists();
  CKGameState::ResetLoaded();
}

void CKZqGameState::RemoveZone(std::uint32_t index) {
  if (index >= m_Zones.Count()) return;
  FreeBytes(m_Zones[index]);
  m_Zones.RemoveAt(index);
}

// Searches from the end, so with duplicates the last entry wins; -1 means not tracked.
std::int32_t CKZqGameState::FindZone(const CKZqGameBirdZone* zone) const {
  for (std::uint32_t i = m_Zones.Count(); i-- > 0;)
    if (m_Zones[i].m_pZone == zone) return static_cast<std::int32_t>(i);
  return -1;
}

std::int32_t CKZqGameState::FindPickup(std::uint32_t list, const CKZqGamePickup* element) const {
  if (list >= kPickupLists) return -1;
  for (std::uint32_t i = m_Pickups[list].Count(); i-- > 0;)
    if (m_Pickups[list][i].m_pElement == element) return static_cast<std::int32_t>(i);
  return -1;
}

// Does not look for an existing entry; LoadLevelGroups asks IsTracked beforehand. The entry starts
// at the zone's initial count, and its bytes are filled later by AfterLoad, Capture or a profile.
std::int32_t CKZqGameState::AddZone(CKZqGameBirdZone* zone) {
  if (!zone) return -1;
  ZoneEntry entry;
  entry.m_pZone = zone;
  entry.m_u32Count = zone->GetInitialCount();
  return m_Zones.Append(entry);
}

std::int32_t CKZqGameState::AddPickup(std::uint32_t list, CKZqGamePickup* element) {
  if (!element || list >= kPickupLists) return -1;
  PickupEntry entry;
  entry.m_pElement = element;
  return m_Pickups[list].Append(entry);
}

bool CKZqGameState::IsTracked(std::uint32_t group, const CKObject* object) const {
  if (group == kZoneGroup) return FindZone(static_cast<const CKZqGameBirdZone*>(object)) >= 0;
  return FindPickup(group - 1, static_cast<const CKZqGamePickup*>(object)) >= 0;
}

// A new entry for the object of a group; a third-list entry reads its captured byte.
bool CKZqGameState::AddFromStream(std::uint32_t group, CKObject* object, CKStream* stream) {
  if (group == kThirdPickupGroup) {
    std::uint8_t taken = 0;
    // The byte is read even when the object is null, because it is in the stream either way and
    // the next entry starts behind it.
    if (!stream->ReadValue(&taken)) return false;
    if (!object) return true;
    const std::int32_t index = AddPickup(group - 1, static_cast<CKZqGamePickup*>(object));
    if (index >= 0) m_Pickups[group - 1][static_cast<std::uint32_t>(index)].m_u8Taken = taken;
    return index >= 0;
  }
  // An entry without an object is left out and still counts as success, so one missing object does
  // not end the load.
  if (!object) return true;
  const std::int32_t index = group == kZoneGroup ? AddZone(static_cast<CKZqGameBirdZone*>(object))
                                                 : AddPickup(group - 1, static_cast<CKZqGamePickup*>(object));
  return index >= 0;
}

namespace {

// The object of a group's reference; null (logged) when it names no object of that group's kind.
CKObject* ReadGroupObject(CKStream* stream, std::uint32_t group) {
  KwnObjectRef raw = kKwnNullRef;
  CKBase* read = nullptr;
  stream->ReadObjectRef(&read, 0, &raw);
  CKObject* object = nullptr;
  if (group == 0 && read && read->IsKindOf(CKZqGameBirdZone::kTypeId)) object = static_cast<CKZqGameBirdZone*>(read);
  if (group != 0) object = AsZqPickup(read);
  // raw starts as the null reference, so a null reference passes silently; only one that names
  // something of the wrong kind, or nothing found, is logged.
  if (!object && raw != kKwnNullRef) PC_LOG(Debug, kStateLog, "game state: group %u entry names no element; left out", group);
  return object;
}

}  // namespace

// Reads a count and its entries for each group, then the unlock record. Entries added before a
// failure stay in the lists.
bool CKZqGameState::LoadOwnGroups(CKStream* stream) {
  for (std::uint32_t group = 0; group < kGroups; ++group) {
    std::uint32_t n = 0;
    if (!ReadGsRefCount(stream, &n, "game state group")) return false;
    for (std::uint32_t i = 0; i < n; ++i) {
      CKObject* object = ReadGroupObject(stream, group);
      if (!AddFromStream(group, object, stream)) {
        PC_LOG(Warn, kStateLog, "game state: group %u entry %u cut off at offset %d", group, i, stream->Tell());
        return false;
      }
    }
  }
  // Read into a local first, so a record that breaks off leaves m_Unlocks unchanged. The order of
  // the chain is the order in the stream.
  CKZqUnlockRecord u;
  const bool ok = stream->ReadValue(&u.m_u8Progress) && stream->ReadValue(&u.m_u8Progress2) &&
                  stream->ReadValue(&u.m_u8Value) && stream->ReadValue(&u.m_u16EventBits) &&
                  stream->ReadValue(&u.m_u16SeriesBits1) && stream->ReadValue(&u.m_u16SeriesBits2) &&
                  stream->ReadValue(&u.m_u16CharacterBits) && stream->ReadValue(&u.m_u16ArticleBits);
  if (!ok) {
    PC_LOG(Warn, kStateLog, "game state: unlock record cut off at offset %d", stream->Tell());
    return false;
  }
  m_Unlocks = u;
  return true;
}

// Unlike the own block, each entry here carries an end offset after its reference, measured from
// the stream start. It lets an object that is already tracked be passed over, keeping the state
// its entry holds.
bool CKZqGameState::LoadLevelGroups(CKStream* stream) {
  const std::int32_t size = stream->GetSize();
  for (std::uint32_t group = 0; group < kGroups; ++group) {
    std::uint32_t n = 0;
    if (!stream->ReadCount(&n, 8)) {
      PC_LOG(Warn, kStateLog, "game state: bad count of group %u at offset %d", group, stream->Tell());
      return false;
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      CKObject* object = ReadGroupObject(stream, group);
      std::uint32_t endOffset = 0;
      if (!stream->ReadValue(&endOffset)) {
        PC_LOG(Warn, kStateLog, "game state: group %u entry %u cut off at offset %d", group, i, stream->Tell());
        return false;
      }
      if (object && IsTracked(group, object)) {
        // The entry's data is skipped: the end offset must lie after here and inside the record.
        const std::int32_t here = stream->Tell();
        // Both bounds are inclusive: with here at 120 and size 400, offsets 120 and 400 pass while
        // 119 and 401 fail. The check comes before the cast to signed, so Seek cannot receive a
        // negative offset.
        if (endOffset < static_cast<std::uint32_t>(here) || endOffset > static_cast<std::uint32_t>(size) ||
            stream->Seek(static_cast<std::int32_t>(endOffset), kSeekStart) != 0) {
          PC_LOG(Warn, kStateLog, "game state: end offset %u of group %u entry %u outside %d..%d", endOffset, group, i, here,
                 size);
          return false;
        }
        continue;
      }
      // For a new entry the end offset is not used; AddFromStream reads just what the group
      // stores.
      if (!AddFromStream(group, object, stream)) {
        PC_LOG(Warn, kStateLog, "game state: group %u entry %u cut off at offset %d", group, i, stream->Tell());
        return false;
      }
    }
  }
  return true;
}

// The profile holds no references, so values go to entries purely by position. The lists must have
// the same objects in the same order, with the same byte counts, as when Save wrote them.
bool CKZqGameState::LoadProfile(CKStream* stream) {
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) {
    ZoneEntry& entry = m_Zones[i];
    const std::uint32_t length = entry.m_pZone->GetByteCount();
    if (!stream->ReadValue(&entry.m_u32Count)) return false;
    if (!length) continue;
    // Checks the remaining data before growing, so a length the stream cannot supply causes no
    // allocation.
    if (stream->GetRemaining() < static_cast<std::int32_t>(length) || !GrowBytes(entry, length)) return false;
    if (stream->Read(entry.m_pBytes, static_cast<std::int32_t>(length)) != static_cast<std::int32_t>(length)) return false;
    entry.m_u32Length = length;
  }
  for (auto& list : m_Pickups)
    for (std::uint32_t i = 0; i < list.Count(); ++i)
      if (!stream->ReadValue(&list[i].m_u8Taken)) return false;
  return true;
}

std::int32_t CKZqGameState::Load(CKStream* stream, std::uint32_t mode) {
  // The base class reads its part first, and the groups follow from where it stops. Modes without
  // a case below succeed on the base result alone.
  if (!CKGameState::Load(stream, mode)) return 0;
  bool ok = true;
  switch (mode) {
    case kModeOwnBlock:
      ok = LoadOwnGroups(stream);
      break;
    case kModeLevel:
      ok = LoadLevelGroups(stream);
      break;
    case kModeSaveProfile:
      ok = LoadProfile(stream);
      if (!ok) PC_LOG(Warn, kStateLog, "game state: profile entries cut off at offset %d", stream->Tell());
      break;
    default:
      break;
  }
  return ok ? 1 : 0;
}

std::int32_t CKZqGameState::Save(CKStream* stream, std::uint32_t mode) {
  CKGameState::Save(stream, mode);
  // Only the profile mode writes entries. Their order, zones with count then bytes and afterwards
  // the taken flags, must match LoadProfile.
  if (mode != kModeSaveProfile) return 1;
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) {
    ZoneEntry& entry = m_Zones[i];
    stream->WriteValue(entry.m_u32Count);
    const std::uint32_t length = entry.m_pZone->GetByteCount();
    if (!length) continue;
    // The captured bytes at the zone's length (zeros where none were captured).
    if (GrowBytes(entry, length)) {
      // Clears what the buffer may still hold from earlier use. With length 10 and 4 captured
      // bytes, bytes 4 to 9 become zero; with 12 captured, nothing is filled and the first 10 are
      // written. m_u32Length stays as it was, so saving does not make an empty entry look
      // captured.
      std::fill(entry.m_pBytes + std::min(entry.m_u32Length, length), entry.m_pBytes + length, std::uint8_t{0});
      stream->Write(entry.m_pBytes, static_cast<std::int32_t>(length));
    }
  }
  for (auto& list : m_Pickups)
    for (std::uint32_t i = 0; i < list.Count(); ++i) stream->WriteValue(list[i].m_u8Taken);
  return 1;
}

std::int32_t CKZqGameState::AfterLoad(std::uint32_t mode) {
  // Fills entries with the zones' starting values only in these two modes; doing so after a
  // profile load would overwrite the values just read.
  if (mode == kModeGameFile || mode == kModeOwnBlock) {
    for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) {
      ZoneEntry& entry = m_Zones[i];
      entry.m_u32Count = entry.m_pZone->GetInitialCount();
      SetBytes(entry, entry.m_pZone->GetInitialBytes(), entry.m_pZone->GetByteCount());
    }
  }
  return CKGameState::AfterLoad(mode);
}

void CKZqGameState::Capture() {
  CKGameState::Capture();
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) {
    ZoneEntry& entry = m_Zones[i];
    // Takes the live remaining count, where AddZone and AfterLoad take the initial one.
    entry.m_u32Count = entry.m_pZone->GetRemaining();
    SetBytes(entry, entry.m_pZone->GetCurrentBytes(), entry.m_pZone->GetByteCount());
  }
  for (auto& list : m_Pickups)
    for (std::uint32_t i = 0; i < list.Count(); ++i) list[i].m_u8Taken = list[i].m_pElement->IsTaken() ? 1 : 0;
}

namespace {

// The flag decides what a zone without captured bytes receives: its initial bytes when true, the
// empty entry as it stands when false. The count comes from the entry in both cases.
void RestoreZones(CKGsArray<CKZqGameState::ZoneEntry>& zones, bool initialWhenEmpty) {
  for (std::uint32_t i = 0; i < zones.Count(); ++i) {
    const CKZqGameState::ZoneEntry& entry = zones[i];
    CKZqGameBirdZone* zone = entry.m_pZone;
    zone->SetRemaining(entry.m_u32Count);
    if (entry.m_u32Length || !initialWhenEmpty) zone->SetCurrentBytes(entry.m_pBytes, entry.m_u32Length);
    else zone->SetCurrentBytes(zone->GetInitialBytes(), zone->GetByteCount());
  }
}

}  // namespace

void CKZqGameState::Restore() {
  CKGameState::Restore();
  RestoreZones(m_Zones, true);
  for (auto& list : m_Pickups)
    for (std::uint32_t i = 0; i < list.Count(); ++i) list[i].m_pElement->SetTaken(list[i].m_u8Taken != 0);
}

// Unlike Restore, this leaves the base class state alone and does not fall back to initial bytes.
void CKZqGameState::RestoreEntries() {
  RestoreZones(m_Zones, false);
  for (auto& list : m_Pickups)
    for (std::uint32_t i = 0; i < list.Count(); ++i) list[i].m_pElement->SetTaken(list[i].m_u8Taken != 0);
}

// Changes the live objects only. The entries keep their captured values, so a later Restore brings
// those back.
void CKZqGameState::ResetObjects() {
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) m_Zones[i].m_pZone->ResetToInitial();
  for (auto& list : m_Pickups)
    for (std::uint32_t i = 0; i < list.Count(); ++i) list[i].m_pElement->SetTaken(false);
}

void CKZqGameState::CopyFrom(const CKGameState* baseOther) {
  CKGameState::CopyFrom(baseOther);
  // The base part has been copied by now; a state of another kind has no zones, pickups or unlocks
  // to take.
  if (!baseOther || !baseOther->IsKindOf(kTypeId)) return;
  const auto* other = static_cast<const CKZqGameState*>(baseOther);
  if (other != this) {
    // Entries beyond the shorter list stay untouched: with 5 zones here and 3 in the other, only
    // the first 3 change.
    const std::uint32_t zones = std::min(m_Zones.Count(), other->m_Zones.Count());
    for (std::uint32_t i = 0; i < zones; ++i) {
      ZoneEntry& entry = m_Zones[i];
      entry.m_u32Count = other->m_Zones[i].m_u32Count;
      // Bytes are looked up by zone, so a zone the other state does not track keeps its own bytes.
      const std::int32_t same = other->FindZone(entry.m_pZone);
      if (same >= 0) {
        const ZoneEntry& from = other->m_Zones[static_cast<std::uint32_t>(same)];
        SetBytes(entry, from.m_pBytes, from.m_u32Length);
      }
    }
    for (std::uint32_t l = 0; l < kPickupLists; ++l) {
      const std::uint32_t n = std::min(m_Pickups[l].Count(), other->m_Pickups[l].Count());
      for (std::uint32_t i = 0; i < n; ++i) m_Pickups[l][i].m_u8Taken = other->m_Pickups[l][i].m_u8Taken;
    }
  }
  m_Unlocks.m_u8Progress = other->m_Unlocks.m_u8Progress;
  m_Unlocks.m_u8Progress2 = other->m_Unlocks.m_u8Progress2;
  m_Unlocks.m_u8Value = other->m_Unlocks.m_u8Value;
  if (other != this) {
    m_Unlocks.m_u16EventBits = other->m_Unlocks.m_u16EventBits;
    m_Unlocks.m_u16SeriesBits1 = other->m_Unlocks.m_u16SeriesBits1;
    m_Unlocks.m_u16SeriesBits2 = other->m_Unlocks.m_u16SeriesBits2;
    m_Unlocks.m_u16CharacterBits = other->m_Unlocks.m_u16CharacterBits;
    m_Unlocks.m_u16ArticleBits = other->m_Unlocks.m_u16ArticleBits;
  }
}

// Takes over the zone pointers too, whereas CopyFrom keeps them. Bytes are copied into this
// entry's own buffer, so the two states never share one. Pickups and unlocks are not touched.
void CKZqGameState::CopyEntriesFrom(const CKZqGameState* other) {
  if (!other || other == this) return;
  const std::uint32_t n = std::min(m_Zones.Count(), other->m_Zones.Count());
  for (std::uint32_t i = 0; i < n; ++i) {
    const ZoneEntry& from = other->m_Zones[i];
    ZoneEntry& entry = m_Zones[i];
    entry.m_pZone = from.m_pZone;
    entry.m_u32Count = from.m_u32Count;
    SetBytes(entry, from.m_pBytes, from.m_u32Length);
  }
}

// Does nothing without a manager, without a current player or when the player is of another kind.
// The record itself stays in this state.
void CKZqGameState::GrantUnlocks() {
  const CKZqGameManager* manager = ZqGameManager();
  CKPlayer* player = manager ? manager->GetPlayer(CKGameManager::kPlayerCurrent) : nullptr;
  if (player && player->IsKindOf(CKZqPlayer::kTypeId)) static_cast<CKZqPlayer*>(player)->MergeUnlocks(m_Unlocks);
}

void CKZqGameState::ForgetBound(std::int32_t index) {
  if (index < 0) return;
  const CKIdentifiedObject* bound = GetObject(kListA, static_cast<std::uint32_t>(index));
  // Without this return, a null would match each entry whose object is bound to nothing and remove
  // them all.
  if (!bound) return;
  for (std::uint32_t i = m_Zones.Count(); i-- > 0;)
    if (m_Zones[i].m_pZone->GetBoundObject() == bound) RemoveZone(i);
  for (auto& list : m_Pickups)
    for (std::uint32_t i = list.Count(); i-- > 0;)
      if (list[i].m_pElement->GetBoundObject() == bound) list.RemoveAt(i);
}

std::uint32_t CKZqGameState::GetTotalBirds() const {
  std::uint32_t total = 0;
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) total += m_Zones[i].m_pZone->GetInitialCount();
  return total;
}

void CKZqGameState::GetCompletionCounts(std::uint32_t* freed, std::uint32_t* total) const {
  const std::uint32_t all = GetTotalBirds();
  std::uint32_t remaining = 0;
  // Sums the captured counts, not the live ones, so the result is as recent as the last Capture,
  // load or SetCapturedCount.
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i) remaining += m_Zones[i].m_u32Count;
  if (total) *total = all;
  // Guards the unsigned subtraction: 20 in total with 7 remaining gives 13 freed, while 22
  // remaining gives 0 instead of wrapping around.
  if (freed) *freed = all > remaining ? all - remaining : 0;
}

// Updates every entry of the zone, and only the entry: the live zone sees the count at the next
// Restore or RestoreEntries. An untracked zone is ignored.
void CKZqGameState::SetCapturedCount(const CKZqGameBirdZone* zone, std::uint32_t count) {
  for (std::uint32_t i = 0; i < m_Zones.Count(); ++i)
    if (m_Zones[i].m_pZone == zone) m_Zones[i].m_u32Count = count;
}
