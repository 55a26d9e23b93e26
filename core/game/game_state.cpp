/*
 * Keeps a snapshot of progress as a spawn point plus four pairs of parallel arrays, where an
 * object and its state byte share one index. Own block and level data loads append entries; a
 * profile save or load moves only the spawn point ref and the bytes, so the lists must already
 * hold the same objects in the same order when a profile is read. Capture copies live state into
 * the snapshot and Restore writes it back, neither touching a stream. The index loops rely on Add
 * and Remove keeping both arrays of a pair equal in length.
 */
#include "core/game/game_state.h"

#include <algorithm>

#include "core/game/detail/game_structure_read.h"
#include "core/game/game_level.h"
#include "core/game/game_structure.h"
#include "core/game/playcore.h"
#include "core/game/saving_manager.h"
#include "core/game/spawn_point.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint32_t kStateListCapacity = 8;
// Smallest stored entries: own block {ref, u8}; level data {ref, u32 end offset, u8}.
constexpr std::size_t kOwnEntrySize = 5;
// Both sizes imply a four-byte ref: 4 + 1 = 5 above, 4 + 4 + 1 = 9 here.
constexpr std::size_t kLevelEntrySize = 9;
// Lists in the order the restore, capture and profile walk them.
constexpr CKGameState::List kProfileOrder[] = {CKGameState::kListB, CKGameState::kListC, CKGameState::kListD,
                                               CKGameState::kListA};
// List A comes first here but last in the profile order. Stored entries and bytes carry no list
// tag, so writer and reader must walk the same order.
constexpr CKGameState::List kStreamOrder[] = {CKGameState::kListA, CKGameState::kListB, CKGameState::kListC,
                                              CKGameState::kListD};

// The object reference of one stored entry; list B's resolve as play cores.
CKIdentifiedObject* GsReadEntryObject(CKStream* stream, CKGameState::List list) {
  // Capture and CountActiveB cast list B's entries back to play cores without a check, so nothing
  // else may enter that list.
  if (list == CKGameState::kListB) {
    CKPlaycore* playcore = nullptr;
    stream->ReadObjectRef(&playcore);
    return playcore;
  }
  CKIdentifiedObject* object = nullptr;
  stream->ReadObjectRef(&object);
  return object;
}

}  // namespace

CKGameState::CKGameState() = default;

CKGameState::~CKGameState() = default;

std::int32_t CKGameState::Reset(std::uint32_t mode) {
  // The flag decides only whether the spawn point itself is registered; Save writes its ref either
  // way.
  if (mode == kModeSaveProfile && (m_u32Flags & kFlagSavesSpawnPoint) && m_pSpawnPoint && m_pSpawnPoint->IsLoaded()) {
    RegisterObjectForSave(m_pSpawnPoint);
  }
  return 1;
}

std::int32_t CKGameState::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeSaveProfile) return 1;
  // An unloaded spawn point becomes a null ref, so the layout keeps one ref ahead of the state
  // bytes.
  stream->WriteObjectRef(m_pSpawnPoint && m_pSpawnPoint->IsLoaded() ? m_pSpawnPoint : nullptr);
  for (const List list : kProfileOrder) {
    for (std::uint32_t i = 0; i < m_States[list].Count(); ++i) WriteState(list, stream, static_cast<std::int32_t>(i));
  }
  return 1;
}

std::int32_t CKGameState::Load(CKStream* stream, std::uint32_t mode) {
  // Save writes no base class part for a profile, so this path must branch off before the base
  // Load.
  if (mode == kModeSaveProfile) return LoadProfile(stream);
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  if (result != 1) return result;
  if (mode == kModeOwnBlock) return LoadOwnBlock(stream);
  if (mode == kModeLevel) return LoadLevelData(stream);
  return result;
}

bool CKGameState::AddFromStream(List list, CKIdentifiedObject* object, CKStream* stream) {
  // A null ref still has a state byte behind it. Reading it away keeps the stream aligned on the
  // next entry.
  if (!object) {
    std::uint8_t skipped = 0;
    return stream->ReadValue(&skipped);
  }
  const std::int32_t index = list == kListB ? AddB(static_cast<CKPlaycore*>(object)) : Add(list, object);
  if (index < 0) {
    PC_LOG(Warn, kGsLog, "game state: no memory for list %u", list);
    return false;
  }
  // The entry already exists with byte 0 at this point; if the stream ends here it stays listed
  // with 0 and the load fails.
  return ReadState(list, stream, index);
}

std::int32_t CKGameState::LoadOwnBlock(CKStream* stream) {
  stream->ReadObjectRef(&m_pStructure);
  stream->ReadObjectRef(&m_pSpawnPoint);
  for (const List list : kStreamOrder) {
    std::uint32_t k = 0;
    if (!stream->ReadCount(&k, kOwnEntrySize)) return 0;
    for (std::uint32_t i = 0; i < k; ++i) {
      CKIdentifiedObject* object = GsReadEntryObject(stream, list);
      if (!AddFromStream(list, object, stream)) {
        PC_LOG(Warn, kGsLog, "game state: list %u entry %u cut off at offset %d", list, i, stream->Tell());
        return 0;
      }
    }
  }
  stream->ReadObjectRef(&m_pExtra);
  return 1;
}

std::int32_t CKGameState::LoadLevelData(CKStream* stream) {
  const std::int32_t size = stream->GetSize();
  for (const List list : kStreamOrder) {
    std::uint32_t k = 0;
    if (!stream->ReadCount(&k, kLevelEntrySize)) return 0;
    for (std::uint32_t i = 0; i < k; ++i) {
      CKIdentifiedObject* object = GsReadEntryObject(stream, list);
      std::uint32_t endOffset = 0;
      if (!stream->ReadValue(&endOffset)) {
        PC_LOG(Warn, kGsLog, "game state: list %u entry %u cut off at offset %d", list, i, stream->Tell());
        return 0;
      }
      if (object && Find(list, object) >= 0) {
        // Already tracked: the stored state stays and the byte is skipped. The
        // offset must lie between here and the end of the stream.
        const std::int32_t here = stream->Tell();
        // Both bounds are inclusive. For an entry starting at offset 100, ref and end offset
        // finish at 108, and a stored 109 skips just the state byte; 109 is also accepted when the
        // stream is exactly that long.
        if (endOffset < static_cast<std::uint32_t>(here) || endOffset > static_cast<std::uint32_t>(size) ||
            stream->Seek(static_cast<std::int32_t>(endOffset), kSeekStart) != 0) {
          PC_LOG(Warn, kGsLog, "game state: end offset %u of list %u entry %u outside %d..%d", endOffset, list, i, here,
                 size);
          return 0;
        }
        continue;
      }
      // New and null entries come through here and ignore the end offset, as reading the byte
      // moves the stream on.
      if (!AddFromStream(list, object, stream)) {
        PC_LOG(Warn, kGsLog, "game state: list %u entry %u cut off at offset %d", list, i, stream->Tell());
        return 0;
      }
    }
  }
  return 1;
}

std::int32_t CKGameState::LoadProfile(CKStream* stream) {
  // Nothing is rolled back on failure: the new spawn point and the bytes read before the cut
  // remain.
  stream->ReadObjectRef(&m_pSpawnPoint);
  // The byte counts are not stored: the lists' current lengths decide.
  for (const List list : kProfileOrder) {
    for (std::uint32_t i = 0; i < m_States[list].Count(); ++i) {
      if (!ReadState(list, stream, static_cast<std::int32_t>(i))) {
        PC_LOG(Warn, kGsLog, "game state: profile bytes of list %u cut off at offset %d", list, stream->Tell());
        return 0;
      }
    }
  }
  return 1;
}

bool CKGameState::IsReady() {
  // Readiness is that of the spawn point's level, so a state without a spawn point is never ready.
  CKGameLevel* level = m_pSpawnPoint ? m_pSpawnPoint->GetLevel() : nullptr;
  return level && level->IsReady();
}

bool CKGameState::RenewLists() {
  bool ok = true;
  for (std::uint32_t list = 0; list < kListCount; ++list) {
    // Renew stands left of the && so that every array is renewed even after an earlier one failed.
    ok = m_Objects[list].Renew(kStateListCapacity) && ok;
    ok = m_States[list].Renew(kStateListCapacity) && ok;
  }
  if (!ok) PC_LOG(Warn, kGsLog, "game state: no memory for its lists");
  return ok;
}

void CKGameState::FreeLists() {
  for (std::uint32_t list = 0; list < kListCount; ++list) {
    m_Objects[list].Free();
    m_States[list].Free();
  }
}

void CKGameState::ClearLoaded() {
  CKIdentifiedObject::ClearLoaded();
  // The spawn point is not reset here, unlike the structure and extra pointers; ClearStates nulls
  // it.
  m_pStructure = nullptr;
  RenewLists();
  m_u32Flags = (m_u32Flags | kGsFlagDone) & ~(kFlagSavesSpawnPoint | (1u << 3));
  m_pExtra = nullptr;
}

void CKGameState::ReleaseOwnData() {
  for (const List list : kStreamOrder) {
    // Walks backwards because a removal moves the last entry into the gap. With three entries,
    // removing index 1 brings in entry 2, which has already been checked; a forward walk would
    // pass over it.
    for (std::uint32_t i = m_Objects[list].Count(); i > 0; --i) {
      if (m_Objects[list][i - 1]->IsLoaded()) continue;
      // Goes through the virtual removers, so an override in a derived class takes part in each
      // removal.
      switch (list) {
        case kListA: RemoveA(static_cast<std::int32_t>(i - 1)); break;
        case kListB: RemoveB(static_cast<std::int32_t>(i - 1)); break;
        case kListC: RemoveC(static_cast<std::int32_t>(i - 1)); break;
        default: RemoveD(static_cast<std::int32_t>(i - 1)); break;
      }
    }
  }
}

void CKGameState::ResetLoaded() {
  FreeLists();
  CKIdentifiedObject::ResetLoaded();
}

void CKGameState::ClearStates() {
  m_pSpawnPoint = nullptr;
  for (const List list : kProfileOrder) {
    // Only the bytes are cleared. The objects stay listed, so a later profile load still finds the
    // lengths it depends on.
    for (std::uint32_t i = 0; i < m_States[list].Count(); ++i) m_States[list][i] = 0;
  }
}

void CKGameState::Restore() {
  if (m_pStructure) m_pStructure->SetCurrentSpawnPoint(m_pSpawnPoint);
  for (const List list : kProfileOrder) {
    for (std::uint32_t i = 0; i < m_Objects[list].Count(); ++i) {
      // Any nonzero byte sets the done bit, while CountActiveB wants exactly 1: a stored 2 is
      // restored as done but not counted.
      m_Objects[list][i]->SetFlagBits(kGsFlagDone, m_States[list][i] != 0);
    }
  }
}

void CKGameState::Capture() {
  // Without a structure the previous spawn point is kept, and the state bytes are still refreshed.
  if (m_pStructure) m_pSpawnPoint = m_pStructure->GetCurrentSpawnPoint();
  for (const List list : kProfileOrder) {
    for (std::uint32_t i = 0; i < m_Objects[list].Count(); ++i) {
      CKIdentifiedObject* object = m_Objects[list][i];
      const bool done = list == kListB ? static_cast<CKPlaycore*>(object)->IsActive()
                                       : (object->GetFlags() & kGsFlagDone) != 0;
      m_States[list][i] = done ? 1 : 0;
    }
  }
}

void CKGameState::CopyFrom(const CKGameState* other) {
  if (!other || other == this) return;
  m_pSpawnPoint = other->m_pSpawnPoint;
  for (std::uint32_t list = 0; list < kListCount; ++list) {
    // Only indices that both states hold: past the other's count its arrays hold nothing.
    const std::uint32_t count = std::min(m_Objects[list].Count(), other->m_Objects[list].Count());
    // List lengths never change here. With five entries in this state and three in the other, 0 to
    // 2 are overwritten while 3 and 4 keep their own object and byte.
    for (std::uint32_t i = 0; i < count; ++i) {
      m_Objects[list][i] = other->m_Objects[list][i];
      m_States[list][i] = other->m_States[list][i];
    }
  }
}

std::int32_t CKGameState::AddB(CKPlaycore* object) { return Add(kListB, object); }

std::int32_t CKGameState::Add(List list, CKIdentifiedObject* object) {
  // Refusing null lets Restore and Capture use entries unchecked. Duplicates are accepted, which
  // is why LoadLevelData calls Find first.
  if (!object) return -1;
  const std::int32_t index = m_Objects[list].Append(object);
  if (index < 0) return -1;
  if (m_States[list].Append(0) < 0) {
    // Takes the object back out when its byte finds no room; otherwise the two arrays would differ
    // in length and later indices would no longer pair up.
    m_Objects[list].RemoveAt(static_cast<std::uint32_t>(index));
    return -1;
  }
  return index;
}

std::int32_t CKGameState::Remove(List list, std::int32_t index) {
  // The sign test must precede the cast, which would turn -1 into 4294967295. The same index is
  // then removed from both arrays, so the entry moved into the gap keeps its own byte.
  if (index < 0 || !m_Objects[list].RemoveAt(static_cast<std::uint32_t>(index))) return -1;
  m_States[list].RemoveAt(static_cast<std::uint32_t>(index));
  return index;
}

bool CKGameState::WriteState(List list, CKStream* stream, std::int32_t index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_States[list].Count()) return false;
  return stream->WriteValue(m_States[list][static_cast<std::uint32_t>(index)]);
}

bool CKGameState::ReadState(List list, CKStream* stream, std::int32_t index) {
  if (index < 0 || static_cast<std::uint32_t>(index) >= m_States[list].Count()) return false;
  // Reads into a local first, so a failed read leaves the stored byte as it was.
  std::uint8_t value = 0;
  if (!stream->ReadValue(&value)) return false;
  m_States[list][static_cast<std::uint32_t>(index)] = value;
  return true;
}

std::int32_t CKGameState::CountActiveB() {
  std::int32_t count = 0;
  for (std::uint32_t i = 0; i < m_Objects[kListB].Count(); ++i) {
    const CKPlaycore* playcore = static_cast<const CKPlaycore*>(m_Objects[kListB][i]);
    // Tests the stored byte rather than the play core's present activity, so the count is as old
    // as the last capture, load or SetStateByte.
    if (playcore->IsLoaded() && playcore->IsCounted() && m_States[kListB][i] == 1) ++count;
  }
  return count;
}

CKIdentifiedObject* CKGameState::GetObject(List list, std::uint32_t index) const {
  if (list >= kListCount) return nullptr;
  CKIdentifiedObject* const* entry = m_Objects[list].At(index);
  return entry ? *entry : nullptr;
}

std::uint8_t CKGameState::GetStateByte(List list, std::uint32_t index) const {
  if (list >= kListCount) return 0;
  const std::uint8_t* entry = m_States[list].At(index);
  return entry ? *entry : 0;
}

void CKGameState::SetStateByte(List list, std::uint32_t index, std::uint8_t value) {
  if (list >= kListCount) return;
  // The value is stored as given, not reduced to 0 or 1.
  if (std::uint8_t* entry = m_States[list].At(index)) *entry = value;
}

std::int32_t CKGameState::Find(List list, const CKIdentifiedObject* object) const {
  // Compares pointers and answers the first match. The list must be below kListCount, as it is
  // used as an index directly.
  for (std::uint32_t i = 0; i < m_Objects[list].Count(); ++i) {
    if (m_Objects[list][i] == object) return static_cast<std::int32_t>(i);
  }
  return -1;
}
