/*
 * Tracks progress through one level with four arrays whose front comes from the game file and
 * whose tail comes from the level file. Load picks the reader by mode; the own block has to come
 * first, because the counts it records mark where the tail begins. ReleaseOwnData later drops
 * entries that are no longer loaded. The walks call entries without null checks, which holds
 * because both the readers and Append keep null out of the arrays.
 */
#include "core/game/game_level.h"

#include <algorithm>

#include "audio/sekens.h"
#include "camera/cinematic/cinematic_scene.h"
#include "camera/cinematic/cinematic_service.h"
#include "core/game/detail/game_structure_read.h"
#include "core/game/game_sequence.h"
#include "core/game/game_structure.h"
#include "core/game/game_video.h"
#include "core/world/level.h"
#include "core/game/playcore.h"
#include "core/game/spawn_point.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "platform/os/log.h"
#include "render/video.h"

namespace {

// Starting capacity of each array, and the floor that DropUnloaded shrinks to.
constexpr std::uint32_t kLevelArrayCapacity = 8;

template <class T>
void ResetFromLast(CKGsArray<T*>& array, std::uint32_t mode) {
  // Counting from Count() down to 1 and using i - 1 keeps the unsigned index from wrapping, so an
  // empty array does nothing.
  for (std::uint32_t i = array.Count(); i > 0; --i) array[i - 1]->Reset(mode);
}

template <class T>
void ApplyFromLast(CKGsArray<T*>& array) {
  for (std::uint32_t i = array.Count(); i > 0; --i) array[i - 1]->ApplyState();
}

template <class T>
void MarkDone(CKGsArray<T*>& array) {
  for (std::uint32_t i = 0; i < array.Count(); ++i) array[i]->SetFlagBits(kGsFlagDone, true);
}

// The last entry (searching from the end) whose object is `object`; null when none.
template <class T, class Getter>
T* FindLast(CKGsArray<T*>& array, const CKObject* object, Getter getter) {
  // Searching from the end means that when an object is listed twice, the later entry, such as one
  // added by the level file, is the one found.
  for (std::uint32_t i = array.Count(); i > 0; --i) {
    if (static_cast<const CKObject*>((array[i - 1]->*getter)()) == object) return array[i - 1];
  }
  return nullptr;
}

template <class T>
T* EntryAt(const CKGsArray<T*>& array, std::uint32_t index) {
  // At hands back a pointer to the slot, or null when there is none, which becomes a null entry
  // here.
  T* const* entry = array.At(index);
  return entry ? *entry : nullptr;
}

}  // namespace

CKGameLevel::CKGameLevel() = default;

CKGameLevel::~CKGameLevel() = default;

std::int32_t CKGameLevel::Reset(std::uint32_t mode) {
  ResetFromLast(m_Playcores, mode);
  ResetFromLast(m_SpawnPoints, mode);
  ResetFromLast(m_Sequences, mode);
  ResetFromLast(m_Videos, mode);
  return 1;
}

std::int32_t CKGameLevel::Load(CKStream* stream, std::uint32_t mode) {
  const std::int32_t result = CKIdentifiedObject::Load(stream, mode);
  // Only a base result of exactly 1 lets the level's own data be read; anything else goes back to
  // the caller unchanged.
  if (result != 1) return result;
  if (mode == kModeOwnBlock) return LoadOwnBlock(stream);
  if (mode == kModeLevel) return LoadLevelData(stream);
  return result;
}

std::int32_t CKGameLevel::LoadOwnBlock(CKStream* stream) {
  stream->ReadObjectRef(&m_pStructure);
  // The result of the structure reference is not looked at; a stream that ends there is caught by
  // these reads instead.
  if (!stream->ReadValue(&m_i32LevelNumber) || m_LevelId.Read(stream) != 16) {
    PC_LOG(Warn, kGsLog, "game level: own block cut off at offset %d", stream->Tell());
    return 0;
  }
  auto readList = [&](auto& array, List list, const char* what) {
    std::uint32_t k = 0;
    if (!ReadGsRefCount(stream, &k, what)) return false;
    if (k == 0) return true;  // the array is left as it is
    array.SetCount(0);
    if (!AppendGsRefs(stream, array, k, what)) return false;
    // Taken from the array and not from k, because unresolved references are left out: with k = 5
    // and two unresolved, the count is 3.
    m_i32GameFileCounts[list] = static_cast<std::int32_t>(array.Count());
    return true;
  };
  // The calls must stay in stream order, and the first failure stops the rest. Lists read before
  // it keep their new entries.
  if (!readList(m_Playcores, kPlaycores, "game level play cores") ||
      !readList(m_SpawnPoints, kSpawnPoints, "game level spawn points") ||
      !readList(m_Sequences, kSequences, "game level sequences") || !readList(m_Videos, kVideos, "game level videos")) {
    return 0;
  }
  stream->ReadObjectRef(&m_pExtra);
  return 1;
}

std::int32_t CKGameLevel::LoadLevelData(CKStream* stream) {
  auto readList = [&](auto& array, List list, const char* what) {
    std::uint32_t k = 0;
    if (!ReadGsRefCount(stream, &k, what)) return false;
    // The level file's entries follow the game file's.
    const std::uint32_t base =
        std::min<std::uint32_t>(static_cast<std::uint32_t>(std::max(m_i32GameFileCounts[list], 0)), array.Count());
    // Cuts the array back to its game-file part, so loading level data again replaces the old
    // tail. With 3 game-file entries and 5 in the array, base is 3 and two go. Unlike in the own
    // block, k = 0 still clears the tail.
    array.SetCount(base);
    if (!AppendGsRefs(stream, array, k, what)) return false;
    // Only what was really appended counts, so skipped references do not inflate it.
    m_i32LevelDataCounts[list] = static_cast<std::int32_t>(array.Count() - base);
    return true;
  };
  if (!readList(m_Playcores, kPlaycores, "game level level-data play cores") ||
      !readList(m_SpawnPoints, kSpawnPoints, "game level level-data spawn points") ||
      !readList(m_Sequences, kSequences, "game level level-data sequences") ||
      !readList(m_Videos, kVideos, "game level level-data videos")) {
    return 0;
  }
  stream->ReadObjectRef(&m_pIntroScene);
  return 1;
}

bool CKGameLevel::IsReady() {
  // A null id is refused first, so a game level that has not been given an id is never ready.
  if (m_LevelId.IsNull() || !g_pYellowPages || !g_pYellowPages->m_pLevel) return false;
  const CKUniqueId* id = g_pYellowPages->m_pLevel->GetUniqueId();
  return id && id->Equals(m_LevelId);
}

bool CKGameLevel::RenewArrays() {
  // The single & is deliberate: && would stop at the first failure and leave the remaining arrays
  // without being renewed.
  const bool ok = m_Playcores.Renew(kLevelArrayCapacity) & m_SpawnPoints.Renew(kLevelArrayCapacity) &
                  m_Sequences.Renew(kLevelArrayCapacity) & m_Videos.Renew(kLevelArrayCapacity);
  if (!ok) PC_LOG(Warn, kGsLog, "game level: no memory for its arrays");
  return ok;
}

void CKGameLevel::FreeArrays() {
  m_Playcores.Free();
  m_SpawnPoints.Free();
  m_Sequences.Free();
  m_Videos.Free();
}

// Returns the own-block fields to their starting values and gives all four arrays fresh storage.
// The level-data counts and the intro scene are not touched here; OnLoaded resets those.
void CKGameLevel::ClearLoaded() {
  CKIdentifiedObject::ClearLoaded();
  m_pStructure = nullptr;
  m_i32LevelNumber = -1;
  m_LevelId.Clear();
  RenewArrays();
  // The arrays were just renewed, so a stale count here would put the base for level data in the
  // wrong place.
  for (std::int32_t& count : m_i32GameFileCounts) count = 0;
  m_pExtra = nullptr;
}

// Clears only the level file's half of the state; the arrays and the game-file counts stay.
void CKGameLevel::OnLoaded() {
  for (std::int32_t& count : m_i32LevelDataCounts) count = 0;
  m_pIntroScene = nullptr;
}

template <class T>
void CKGameLevel::DropUnloaded(CKGsArray<T*>& array, List list, bool shrink) {
  std::uint32_t i = 0;
  // The index moves on only past a loaded entry. After a removal another entry may sit at i, and
  // it has to be tested as well.
  while (i < array.Count()) {
    if (array[i]->IsLoaded()) {
      ++i;
      continue;
    }
    array.RemoveAt(i);
    // Every removal is taken off the level-data count, and the game-file count stays as it is. The
    // bookkeeping therefore relies on game-file entries still being loaded when this runs.
    --m_i32LevelDataCounts[list];
    // Give back a step of 8 while the rest still fits (never below 8).
    if (shrink && array.Capacity() >= 16 && array.Count() <= array.Capacity() - 8) {
      // With capacity 24 and 16 entries left, 16 <= 24 - 8 holds and the capacity drops to 16; the
      // next step, to 8, waits until 8 entries remain. The test runs after each removal, so one
      // pass can shrink several times.
      array.Reallocate(array.Capacity() - 8);
    }
  }
}

void CKGameLevel::ReleaseOwnData() {
  // The intro scene is the level's: a later level that names this game level without giving
  // it level data must find none, not the freed scene.
  m_pIntroScene = nullptr;
  // The play cores alone pass false and so keep their capacity.
  DropUnloaded(m_Playcores, kPlaycores, false);
  DropUnloaded(m_SpawnPoints, kSpawnPoints, true);
  DropUnloaded(m_Sequences, kSequences, true);
  DropUnloaded(m_Videos, kVideos, true);
}

// Frees the arrays outright, where ClearLoaded renews them for further use. The counts are left
// alone, so they no longer describe the arrays until they are reset.
void CKGameLevel::ResetLoaded() {
  FreeArrays();
  m_pExtra = nullptr;
  CKIdentifiedObject::ResetLoaded();
}

void CKGameLevel::ApplyState() {
  ApplyFromLast(m_Playcores);
  ApplyFromLast(m_Sequences);
  ApplyFromLast(m_Videos);
}

void CKGameLevel::MarkAllDone() {
  MarkDone(m_Playcores);
  MarkDone(m_Sequences);
  MarkDone(m_Videos);
}

std::int32_t CKGameLevel::CountPlayCores(const std::uint8_t* filter) {
  // Without a filter every entry counts. Otherwise the byte is compared with 0 for unloaded and 1
  // for loaded, so a filter of 2 matches nothing.
  if (!filter) return static_cast<std::int32_t>(m_Playcores.Count());
  std::int32_t count = 0;
  for (std::uint32_t i = 0; i < m_Playcores.Count(); ++i) {
    if (static_cast<std::uint8_t>(m_Playcores[i]->IsLoaded() ? 1 : 0) == *filter) ++count;
  }
  return count;
}

CKGameManager* CKGameLevel::GetGameManager() { return m_pStructure ? m_pStructure->GetGameManager() : nullptr; }

void CKGameLevel::PlayIntroScene() {
  // The done bit makes this a one-time action; calls without a scene leave the bit clear, so a
  // scene set later can still play.
  if (!m_pIntroScene || (m_u32Flags & kGsFlagDone)) return;
  CKService* service = g_pYellowPages ? g_pYellowPages->m_pSrvCinematic : nullptr;
  // The directory holds a plain CKService, so its kind is checked before the cast.
  if (service && service->IsKindOf(CKSrvCinematic::kTypeId)) static_cast<CKSrvCinematic*>(service)->StartScene(m_pIntroScene);
  // Set even when no cinematic service was there to take the scene, so it is not tried again.
  m_u32Flags |= kGsFlagDone;
}

bool CKGameLevel::MarkSequenceDone(CKObject* sequence) {
  CKGameSekens* entry = FindLast(m_Sequences, sequence, &CKGameSekens::GetSequence);
  if (!entry) return false;
  entry->SetDone(true);
  return true;
}

// False means either not listed or listed but not done; HasSequence tells the two apart.
bool CKGameLevel::IsSequenceDone(CKObject* sequence) {
  CKGameSekens* entry = FindLast(m_Sequences, sequence, &CKGameSekens::GetSequence);
  return entry && entry->IsDone();
}

bool CKGameLevel::HasSequence(CKObject* sequence) {
  return FindLast(m_Sequences, sequence, &CKGameSekens::GetSequence) != nullptr;
}

// Works as MarkSequenceDone does: only the last matching entry is marked, and that is the same
// entry IsVideoDone consults.
bool CKGameLevel::MarkVideoDone(CKObject* video) {
  CKGameVideo* entry = FindLast(m_Videos, video, &CKGameVideo::GetVideo);
  if (!entry) return false;
  entry->SetDone(true);
  return true;
}

bool CKGameLevel::HasVideo(CKObject* video) {
  return FindLast(m_Videos, video, &CKGameVideo::GetVideo) != nullptr;
}

bool CKGameLevel::IsVideoDone(CKObject* video) {
  CKGameVideo* entry = FindLast(m_Videos, video, &CKGameVideo::GetVideo);
  return entry && entry->IsDone();
}

std::int32_t CKGameLevel::CountCountedPlayCores() {
  std::int32_t count = 0;
  for (std::uint32_t i = 0; i < m_Playcores.Count(); ++i) {
    // Unloaded entries are passed over before their counted flag is asked for.
    if (m_Playcores[i]->IsLoaded() && m_Playcores[i]->IsCounted()) ++count;
  }
  return count;
}

std::int32_t CKGameLevel::CountActivePlayCores() {
  std::int32_t count = 0;
  for (std::uint32_t i = 0; i < m_Playcores.Count(); ++i) {
    CKPlaycore* playcore = m_Playcores[i];
    // Uses the same two tests as CountCountedPlayCores plus the active one, so this number cannot
    // exceed that one at the same moment.
    if (playcore->IsLoaded() && playcore->IsCounted() && playcore->IsActive()) ++count;
  }
  return count;
}

template <class T>
bool CKGameLevel::Append(CKGsArray<T*>& array, List list, T* object, bool fromLevelData) {
  // A negative answer from the array means the object was not stored, and then neither count may
  // change.
  if (!object || array.Append(object) < 0) return false;
  // The object always lands at the end, whichever count is raised. Game-file entries must
  // therefore be appended before level-data ones: with 3 and 2 present, a late game-file entry
  // sits sixth while the count of 4 covers only the first four.
  ++(fromLevelData ? m_i32LevelDataCounts[list] : m_i32GameFileCounts[list]);
  return true;
}

bool CKGameLevel::AppendPlaycore(CKPlaycore* playcore, bool fromLevelData) {
  return Append(m_Playcores, kPlaycores, playcore, fromLevelData);
}
bool CKGameLevel::AppendSpawnPoint(CKGameSpawnPoint* point, bool fromLevelData) {
  return Append(m_SpawnPoints, kSpawnPoints, point, fromLevelData);
}
bool CKGameLevel::AppendSequence(CKGameSekens* sequence, bool fromLevelData) {
  return Append(m_Sequences, kSequences, sequence, fromLevelData);
}
bool CKGameLevel::AppendVideo(CKGameVideo* video, bool fromLevelData) {
  return Append(m_Videos, kVideos, video, fromLevelData);
}

std::uint32_t CKGameLevel::GetCount(List list) const {
  switch (list) {
    case kPlaycores: return m_Playcores.Count();
    case kSpawnPoints: return m_SpawnPoints.Count();
    case kSequences: return m_Sequences.Count();
    case kVideos: return m_Videos.Count();
    // Covers kListCount and other values that name no array.
    default: return 0;
  }
}

std::uint32_t CKGameLevel::GetCapacity(List list) const {
  switch (list) {
    case kPlaycores: return m_Playcores.Capacity();
    case kSpawnPoints: return m_SpawnPoints.Capacity();
    case kSequences: return m_Sequences.Capacity();
    case kVideos: return m_Videos.Capacity();
    default: return 0;
  }
}

// This and the three getters below go through EntryAt, so a caller can probe an index and test for
// null.
CKPlaycore* CKGameLevel::GetPlaycore(std::uint32_t index) const { return EntryAt(m_Playcores, index); }
CKGameSpawnPoint* CKGameLevel::GetSpawnPoint(std::uint32_t index) const { return EntryAt(m_SpawnPoints, index); }
CKGameSekens* CKGameLevel::GetSequence(std::uint32_t index) const { return EntryAt(m_Sequences, index); }
CKGameVideo* CKGameLevel::GetVideo(std::uint32_t index) const { return EntryAt(m_Videos, index); }
