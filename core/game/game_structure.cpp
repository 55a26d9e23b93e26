/*
 * Holds the game's levels, states and trigger synchronisers across level changes and settles where
 * the game starts. Load with kModeGameFile rebuilds the level and state arrays and records their
 * lengths; Load with kModeLevel cuts them back to those lengths, appends the level file's entries
 * and replaces the synchronisers, so the game file has to come first. AfterLoad then links
 * synchronisers to play cores, or picks the start state and passes its spawn point on to the game
 * manager. Queries about sequences, videos and play cores walk the level array and combine the
 * levels' answers.
 */
#include "core/game/game_structure.h"

#include <algorithm>

#include "core/objects/app_shell.h"
#include "core/game/detail/game_structure_read.h"
#include "core/game/game_level.h"
#include "core/game/game_manager.h"
#include "core/game/game_state.h"
#include "core/game/player.h"
#include "core/game/playcore.h"
#include "core/game/saving_manager.h"
#include "core/game/spawn_point.h"
#include "core/io/stream.h"
#include "core/runtime/unique_id.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/trigger_synchro.h"
#include "platform/os/log.h"

namespace {


// Removes every entry whose loaded bit is clear (the last entry moves into its
// place) and counts each removal off the level-data count.
template <class T>
void DropUnloadedEntries(CKGsArray<T*>& array, std::int32_t* levelDataCount) {
  std::uint32_t i = 0;
  while (i < array.Count()) {
    // The index stays put after a removal because the former last entry now sits there and still
    // has to be tested. With A, B, C and B unloaded, C moves to slot 1 and is checked next.
    if (!array[i]->IsLoaded()) {
      array.RemoveAt(i);
      --*levelDataCount;
    } else {
      ++i;
    }
  }
}

template <class T>
std::int32_t CountByLoaded(const CKGsArray<T*>& array, const std::uint8_t* filter) {
  if (!filter) return static_cast<std::int32_t>(array.Count());
  std::int32_t count = 0;
  for (std::uint32_t i = 0; i < array.Count(); ++i) {
    // The loaded bit is normalised to 0 or 1 before the comparison, so a filter value of 2 or more
    // matches nothing.
    if (static_cast<std::uint8_t>(array[i]->IsLoaded() ? 1 : 0) == *filter) ++count;
  }
  return count;
}

}  // namespace

CKGameStructure::CKGameStructure() {
  // Reserves eight slots and leaves the count at 0. A failed allocation needs no handling here,
  // since Append grows an array of capacity 0 by itself.
  m_Levels.Renew(8);
  m_States.Renew(8);
  m_Synchros.Renew(8);
}

// The arrays free their own storage; the levels, states and synchronisers they point to are not
// destroyed with them.
CKGameStructure::~CKGameStructure() = default;

void CKGameStructure::OnUnload() {
  // The four entry counts keep their old values here, which is one reason LoadLevelData clamps
  // them to the real array length.
  m_Levels.Free();
  m_States.Free();
}

void CKGameStructure::ReleaseData() {
  DropUnloadedEntries(m_Levels, &m_i32LevelDataLevels);
  DropUnloadedEntries(m_States, &m_i32LevelDataStates);
  m_Synchros.Free();
  // Tests the bit saved by SetCurrentSpawnPoint instead of asking the spawn point, so the point
  // itself is not touched during the release.
  if (!m_bCurrentSpawnPointLoaded) m_pCurrentSpawnPoint = nullptr;
}

std::int32_t CKGameStructure::Reset(std::uint32_t mode) {
  // Registration comes before the loops, so this object is registered ahead of anything the levels
  // and states register in their own Reset.
  if (mode == kModeLevel || mode == kModeGameFile) RegisterObjectForSave(this);
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) m_Levels[i]->Reset(mode);
  for (std::uint32_t i = 0; i < m_States.Count(); ++i) m_States[i]->Reset(mode);
  if (mode == kModeLevel) {
    for (std::uint32_t i = 0; i < m_Synchros.Count(); ++i) m_Synchros[i]->Reset(kModeLevel);
  }
  return 1;
}

std::int32_t CKGameStructure::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  // Nothing is written in either mode, and 1 reports success.
  return 1;
}

std::int32_t CKGameStructure::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeGameFile) return LoadGameFile(stream);
  if (mode == kModeLevel) return LoadLevelData(stream);
  // Modes other than these two have no data here, so the stream is left where it is.
  return 1;
}

std::int32_t CKGameStructure::LoadGameFile(CKStream* stream) {
  stream->ReadObjectRef(&m_pGameManager);
  stream->ReadObjectRef(&m_pStartGameState);
  std::uint32_t n = 0;
  if (!ReadGsRefCount(stream, &n, "game structure levels")) return 0;
  // At least one slot is requested because Renew(0) succeeds without allocating any storage. A
  // failure past this point leaves the old levels already gone.
  if (!m_Levels.Renew(n ? n : 1) || !AppendGsRefs(stream, m_Levels, n, "game structure levels")) return 0;
  // Taken from the array rather than from n, so the recorded length matches what is really held.
  // LoadLevelData uses it as the cut-back point.
  m_i32GameFileLevels = static_cast<std::int32_t>(m_Levels.Count());
  m_i32LevelDataLevels = 0;
  std::uint32_t m = 0;
  if (!ReadGsRefCount(stream, &m, "game structure states")) return 0;
  if (!m_States.Renew(m ? m : 1) || !AppendGsRefs(stream, m_States, m, "game structure states")) return 0;
  m_i32GameFileStates = static_cast<std::int32_t>(m_States.Count());
  m_i32LevelDataStates = 0;
  return 1;
}

std::int32_t CKGameStructure::LoadLevelData(CKStream* stream) {
  // A level file's entries follow the game file's; what an earlier level
  // appended was dropped when it unloaded, so the array is cut back first.
  std::uint32_t a = 0;
  if (!ReadGsRefCount(stream, &a, "game structure level-data levels")) return 0;
  // A negative count is treated as 0 and one larger than the array is clamped, so SetCount below
  // can only shorten. With 5 game-file levels and 2 left from an earlier level file, the base is 5
  // and the array goes from 7 back to 5.
  const std::uint32_t levelBase = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(m_i32GameFileLevels, 0)),
                                                          m_Levels.Count());
  m_Levels.SetCount(levelBase);
  if (!AppendGsRefs(stream, m_Levels, a, "game structure level-data levels")) return 0;
  // With a base of 5 and 3 entries appended, the count is 8 and 3 is recorded.
  m_i32LevelDataLevels = static_cast<std::int32_t>(m_Levels.Count() - levelBase);

  std::uint32_t b = 0;
  if (!ReadGsRefCount(stream, &b, "game structure level-data states")) return 0;
  const std::uint32_t stateBase = std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(m_i32GameFileStates, 0)),
                                                          m_States.Count());
  m_States.SetCount(stateBase);
  if (!AppendGsRefs(stream, m_States, b, "game structure level-data states")) return 0;
  m_i32LevelDataStates = static_cast<std::int32_t>(m_States.Count() - stateBase);

  std::uint32_t c = 0;
  if (!ReadGsRefCount(stream, &c, "game structure synchronisers")) return 0;
  // Synchronisers have no game-file part, so the whole array is replaced instead of being cut back
  // to a base.
  if (!m_Synchros.Renew(c) || !AppendGsRefs(stream, m_Synchros, c, "game structure synchronisers")) return 0;
  return 1;
}

std::int32_t CKGameStructure::AfterLoad(std::uint32_t mode) {
  if (mode == kModeLevel) {
    for (std::uint32_t i = 0; i < m_Synchros.Count(); ++i) {
      CKTriggerSynchro* synchro = m_Synchros[i];
      if (CKPlaycore* playcore = synchro->GetPlaycore()) playcore->SetTriggerSynchro(synchro);
    }
  } else if (mode == kModeGameFile) {
    // Falls back to the global parameters when the yellow pages, or their parameter pointer, are
    // not set up.
    const CKAppParams* params = g_pYellowPages && g_pYellowPages->m_pAppParams ? g_pYellowPages->m_pAppParams
                                                                                : &g_AppParams;
    ChooseStartState(params->m_StartGameState, params->m_i32MinusOne);
    if (m_pStartGameState) {
      m_pStartGameState->Restore();
      // Read after Restore, so a spawn point that is set while the state is being restored is the
      // one used below.
      CKGameSpawnPoint* point = m_pCurrentSpawnPoint;
      if (m_pGameManager && point) {
        // A spawn point without a level leaves the next level number alone, but its sector is
        // still handed over.
        if (CKGameLevel* level = point->GetLevel()) m_pGameManager->m_i32NumNextLevel = level->GetLevelNumber();
        m_pGameManager->m_i32PendingStartSector = point->GetSectorIndex();
      }
    } else {
      // Without a start state an older spawn point must not linger as the current one.
      m_pCurrentSpawnPoint = nullptr;
    }
  }
  return 1;
}

void CKGameStructure::ChooseStartState(const CKUniqueId& startId, std::int32_t startIndex) {
  // A start id takes precedence: once it is not null the index is ignored, even if no state turns
  // out to have that id.
  if (startId.IsNull()) {
    // Only an index inside the array selects a state; -1 (the default) and any
    // other value outside it keep the game file's start state.
    if (startIndex >= 0 && static_cast<std::uint32_t>(startIndex) < m_States.Count()) {
      // With 3 states, index 2 picks the last one, 3 or -5 is logged and changes nothing, and -1
      // passes silently.
      m_pStartGameState = m_States[static_cast<std::uint32_t>(startIndex)];
    } else if (startIndex != -1) {
      PC_LOG(Warn, kGsLog, "start game-state index %d outside the %u states; the game file's start state is kept",
             startIndex, m_States.Count());
    }
    return;
  }
  for (std::uint32_t i = 0; i < m_States.Count(); ++i) {
    const CKUniqueId* id = m_States[i]->GetUniqueId();
    // States without an id are skipped, and the first match wins if two share one.
    if (id && id->Equals(startId)) {
      m_pStartGameState = m_States[i];
      return;
    }
  }
  PC_LOG(Warn, kGsLog, "no game state has the start id; the game file's start state is kept");
}

void CKGameStructure::MarkAllLevelsDone() {
  // Counts down from Count() and uses i - 1, so the unsigned index stops at 0 without wrapping.
  for (std::uint32_t i = m_Levels.Count(); i > 0; --i) m_Levels[i - 1]->MarkAllDone();
}

void CKGameStructure::ApplyCurrentLevelState() {
  // The level is reached through the spawn point, not through GetCurrentGameLevel, so the two may
  // name different levels.
  if (!m_pCurrentSpawnPoint) return;
  if (CKGameLevel* level = m_pCurrentSpawnPoint->GetLevel()) level->ApplyState();
}

void CKGameStructure::RestorePlayerState(CKPlayer* player) {
  if (!player || !player->m_pLevelObject) return;
  // The kind test is what makes the static_cast below valid; a level object of another kind is
  // left alone.
  if (!player->m_pLevelObject->IsKindOf(CKGameState::kTypeId)) return;
  static_cast<CKGameState*>(player->m_pLevelObject)->Restore();
}

std::int32_t CKGameStructure::CountStates(const std::uint8_t* filter) { return CountByLoaded(m_States, filter); }

void CKGameStructure::SetCurrentSpawnPoint(CKGameSpawnPoint* point) {
  m_pCurrentSpawnPoint = point;
  // A null point leaves the old bit in place, which does no harm: ReleaseData could then only
  // clear a pointer that is already null.
  if (point) m_bCurrentSpawnPointLoaded = point->IsLoaded() ? 1 : 0;
}

CKGameLevel* CKGameStructure::GetCurrentGameLevel() {
  // Level-file entries sit at the end of the array, so scanning backwards prefers them to
  // game-file entries when both are ready.
  for (std::uint32_t i = m_Levels.Count(); i > 0; --i) {
    if (m_Levels[i - 1]->IsReady()) return m_Levels[i - 1];
  }
  return nullptr;
}

std::int32_t CKGameStructure::CountLevels(const std::uint8_t* filter) { return CountByLoaded(m_Levels, filter); }

void CKGameStructure::MarkSequenceDone(CKObject* sequence) {
  // Goes to every level, unlike MarkVideoDone, which touches just the current one.
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) m_Levels[i]->MarkSequenceDone(sequence);
}

bool CKGameStructure::HasSequence(CKObject* sequence) {
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) {
    if (m_Levels[i]->HasSequence(sequence)) return true;
  }
  return false;
}

bool CKGameStructure::IsSequenceDone(CKObject* sequence) {
  bool listed = false;
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) {
    if (!m_Levels[i]->HasSequence(sequence)) continue;
    listed = true;
    if (m_Levels[i]->IsSequenceDone(sequence)) return true;
  }
  // Reached when no listing level reported it done. Listed in levels 0 and 2 but done in neither
  // gives false; listed nowhere gives true.
  return !listed;
}

bool CKGameStructure::IsVideoUnlocked(CKObject* video) {
  bool listed = false;
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) {
    // A level that does not list the video is passed over, so its IsVideoDone answer cannot decide
    // the result.
    if (!m_Levels[i]->HasVideo(video)) continue;
    listed = true;
    if (m_Levels[i]->IsVideoDone(video)) return true;
  }
  return !listed;
}

void CKGameStructure::MarkVideoDone(CKObject* video) {
  // When no level is ready the mark is dropped without a message.
  if (CKGameLevel* level = GetCurrentGameLevel()) level->MarkVideoDone(video);
}

void CKGameStructure::UpdatePlayCoreTriggers() {
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) {
    CKGameLevel* level = m_Levels[i];
    // The number of play cores is read once per level, before any trigger update runs, and empty
    // slots are skipped.
    const std::uint32_t count = level->GetCount(CKGameLevel::kPlaycores);
    for (std::uint32_t p = 0; p < count; ++p) {
      if (CKPlaycore* playcore = level->GetPlaycore(p)) playcore->UpdateTriggers();
    }
  }
}

std::int32_t CKGameStructure::CountLevelElements() {
  std::int32_t total = 0;
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) total += m_Levels[i]->CountCountedPlayCores();
  return total;
}

std::int32_t CKGameStructure::CountActivePlayCores() {
  std::int32_t total = 0;
  for (std::uint32_t i = 0; i < m_Levels.Count(); ++i) total += m_Levels[i]->CountActivePlayCores();
  return total;
}

bool CKGameStructure::AppendLevel(CKGameLevel* level, bool fromLevelData) {
  // Null is refused because the loops over the array dereference entries unchecked. Game-file
  // levels must be appended before level-data ones, since LoadLevelData takes the first
  // m_i32GameFileLevels entries to be the game file's.
  if (!level || m_Levels.Append(level) < 0) return false;
  // Reached after a successful append, so the two counts do not drift from the array on failure.
  ++(fromLevelData ? m_i32LevelDataLevels : m_i32GameFileLevels);
  return true;
}

bool CKGameStructure::AppendState(CKGameState* state, bool fromLevelData) {
  // The same null and ordering rules hold as in AppendLevel.
  if (!state || m_States.Append(state) < 0) return false;
  ++(fromLevelData ? m_i32LevelDataStates : m_i32GameFileStates);
  return true;
}

CKGameLevel* CKGameStructure::GetLevel(std::uint32_t index) const {
  // At() answers null for an index past the count, which becomes a null level here.
  CKGameLevel* const* entry = m_Levels.At(index);
  return entry ? *entry : nullptr;
}

CKGameState* CKGameStructure::GetState(std::uint32_t index) const {
  CKGameState* const* entry = m_States.At(index);
  return entry ? *entry : nullptr;
}
