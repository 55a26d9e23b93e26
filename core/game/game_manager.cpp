/*
 * Moves the game between levels, starts and stops play, and looks after the per-level save data
 * and the user settings. A level request is just a number in m_i32NumNextLevel. UpdateBase acts on
 * it in a later frame: SwitchLevel saves and leaves the old level and loads the new one, then
 * StartPlay restores saved data between the loop's OnPlayStart and OnStart. Level data passes
 * through m_pSaveStream into m_SaveArea, and the current player's m_u32SavedLevels tells which
 * blocks hold something. Settings are changed in m_EditedSettings, previewed through
 * ApplySettings, and copied to m_CommittedSettings on commit. Setup has to run before any of this.
 */
#include "core/game/game_manager.h"

#include <cstring>

#include "audio/sekens.h"
#include "audio/sound_manager.h"
#include "camera/camera_service.h"
#include "core/objects/app_shell.h"
#include "core/objects/class_registry.h"
#include "core/runtime/clock.h"
#include "core/objects/core_manager.h"
#include "core/game/display_modes.h"
#include "core/runtime/error.h"
#include "core/io/file_manager.h"
#include "core/game/game_level.h"
#include "core/objects/game_loop.h"
#include "core/game/game_structure.h"
#include "core/game/game_video.h"
#include "core/world/level.h"
#include "core/io/loading_manager.h"
#include "core/game/loc_manager.h"
#include "core/game/player.h"
#include "core/game/saving_manager.h"
#include "core/game/spawn_point.h"
#include "core/io/stream.h"
#include "core/math/math.h"
#include "core/runtime/utils.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/input.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/video.h"
#include "render/video_manager.h"
#include "render/viewport.h"

namespace {

constexpr const char* kGameManagerLog = "game";
constexpr std::uint32_t kGmMenuMapActionA = 14;
constexpr std::uint32_t kGmMenuMapActionB = 5;
// IsMenuBackPressed compares for equality with this value, so an action state of 254 does not
// count as pressed.
constexpr std::uint8_t kGmActionActive = 255;
constexpr std::uint32_t kGmMenuContext = 1;
constexpr float kGmTestVibrationSeconds = 0.25f;
constexpr std::uint8_t kGmTestVibrationStrength = 255;
constexpr std::int32_t kGmAdjustStep = 2;

CKGameLoop* GmLoop() { return g_App.pGameLoop; }

// Null until both the loop and its game clock exist. GmClockMode turns that null into
// kClockStopped, so code that checks the mode first sees play as stopped.
CKClock* GmClock() {
  CKGameLoop* loop = GmLoop();
  return loop && loop->m_pGameClock ? loop->m_pGameClock->GetClock() : nullptr;
}

// The clock mode, kClockStopped when there is no clock.
std::uint32_t GmClockMode() {
  const CKClock* clock = GmClock();
  return clock ? clock->GetMode() : kClockStopped;
}

// These accessors look the service up at every call and keep no pointer, so they follow changes in
// the directory. They answer null without a directory, and callers have to test for it.
CKLoadingManager* GmLoader() { return g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr; }
CLocManager* GmLoc() { return g_pYellowPages ? g_pYellowPages->m_pLocManager : nullptr; }
CKViewport* GmViewport() { return g_pYellowPages ? g_pYellowPages->m_pViewport : nullptr; }
CKInput* GmInput() { return g_pYellowPages ? g_pYellowPages->m_pInput : nullptr; }
CKSoundManager* GmSound() { return g_pYellowPages ? g_pYellowPages->m_pSoundManager : nullptr; }
CKGraphic* GmGraphic() { return g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr; }
CKCoreManager* GmCore() { return g_pYellowPages ? g_pYellowPages->m_pCoreManager : nullptr; }

// The kind is checked before the cast, so a service of another class gives null just as a missing
// one does.
template <class T>
T* GmService(CKService* service) {
  return service && service->IsKindOf(T::kTypeId) ? static_cast<T*>(service) : nullptr;
}

void GmStopLoadingScreen() {
  if (CKViewport* viewport = GmViewport()) viewport->StopLoadingScreen();
}

// Makes the video the video manager's current one and plays it from the start.
void GmShowLoadingVideo(CKVideo* video) {
  CVideoManager* videos = g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr;
  if (!video || !videos) return;
  // The video has to be made current first, because the restart acts on whichever video is
  // current.
  videos->SetLoadingVideo(video);
  videos->RestartCurrentVideo();
}

}  // namespace

CKGameManager::CKGameManager() = default;

CKGameManager::~CKGameManager() {
  Teardown();
  // The directory entry is cleared only while it still names this object, so a manager registered
  // since then keeps its place.
  if (g_pYellowPages && g_pYellowPages->m_pGameManager == this) g_pYellowPages->m_pGameManager = nullptr;
}

// ---- set-up --------------------------------------------------------------------------------------

void CKGameManager::Setup() {
  // Tearing down first lets Setup run again without losing track of the array, stream and
  // structure made by an earlier run.
  Teardown();
  m_u32StateWord &= ~kStateNoModalDisplay;
  m_i32NumCurrentLevel = -1;
  m_i32NumNextLevel = -1;
  // -2 stands for no pending sector. GetLevelVideo tests the same value to decide where the
  // loading video comes from.
  m_i32PendingStartSector = -2;
  for (CKBase*& group : m_apGroups) group = nullptr;
  m_pLevel = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  m_i32SelectedSlot = -1;

  const TypeId playerType = GetPlayerRecordType();
  CKClassRegistry* registry = GetClassRegistry();
  // The base class answers type 0, which means no player records. Everything that uses them
  // therefore copes with null.
  if (playerType && registry) {
    // The registry reports the distance between records in m_u16PlayerStride. The game layer's
    // record class may be larger than CKPlayer, so Query needs this number to find a record.
    CKBase* first = registry->CreateArray(TypeIdFamily(playerType), TypeIdClass(playerType), kPlayerRecordCount,
                                          &m_u16PlayerStride);
    // Checking the first record is enough, as the whole array is made of one type.
    if (first && !first->IsKindOf(CKPlayer::kTypeId)) {
      PC_LOG(Error, kGameManagerLog, "player record type %u is not a player record", playerType);
      registry->DestroyArray(first);
      first = nullptr;
    }
    m_pPlayerArray = first;
  }
  // The records exist by now, but these pointers stay null until Load in kModeGameFile reads them
  // as object references.
  for (CKPlayer*& player : m_apPlayers) player = nullptr;

  const std::int32_t areaSize = LevelBlockCount() * SaveBlockSize(kModeLevelSave);
  // Growth step 0: the area never grows, so a save stays inside it.
  if (m_SaveArea.Init(areaSize, 0) && m_SaveArea.SetSize(areaSize)) {
    // The stream works on m_SaveArea itself, so the block must outlive it. Teardown keeps to that
    // order.
    if (g_App.pFileManager)
      m_pSaveStream = g_App.pFileManager->Open(&m_SaveArea, 2, kFileKindMemory, kRootNone, false);
  } else {
    PC_LOG(Error, kGameManagerLog, "no memory for the %d-byte save area", areaSize);
  }

  if (const TypeId structureType = GetGameStructureType()) {
    CKBase* structure = CreateObjectByType(structureType);
    if (structure && !structure->IsKindOf(CKGameStructure::kTypeId)) {
      PC_LOG(Error, kGameManagerLog, "game structure type %u is not a game structure", structureType);
      DestroyObject(structure);
      structure = nullptr;
    }
    m_pGameStructure = static_cast<CKGameStructure*>(structure);
    // The structure gets its way back to this manager here, before anything else uses it.
    if (m_pGameStructure) m_pGameStructure->SetGameManager(this);
  }

  m_pGameFileObject = nullptr;
  for (std::uint32_t i = 0; i < 2; ++i) {
    m_aIds[i].Clear();
    m_ai32IdWords[i] = -1;
  }
  m_u8ClearedAtSetup = 0;
}

void CKGameManager::DestroyPlayers() {
  // These pointers can refer to records inside the array, so they are dropped before the array
  // goes.
  for (CKPlayer*& player : m_apPlayers) player = nullptr;
  if (!m_pPlayerArray) return;
  if (CKClassRegistry* registry = GetClassRegistry()) registry->DestroyArray(m_pPlayerArray);
  m_pPlayerArray = nullptr;
  m_u16PlayerStride = 0;
}

void CKGameManager::Teardown() {
  // Each owned pointer is set to null once released, so a second call finds nothing to do. Both
  // Setup and the destructor rely on that. The stream is closed before m_SaveArea is released
  // because it works on that memory.
  DestroyPlayers();
  if (m_pSaveStream) {
    if (g_App.pFileManager) {
      g_App.pFileManager->Close(m_pSaveStream);
    } else {
      // Without a file manager to take the stream back, it is closed and deleted directly.
      m_pSaveStream->Close();
      delete m_pSaveStream;
    }
    m_pSaveStream = nullptr;
  }
  m_SaveArea.Release();
  if (m_pGameStructure) {
    DestroyObject(m_pGameStructure);
    m_pGameStructure = nullptr;
  }
}

// ---- object operations ----------------------------------------------------------------------------

bool CKGameManager::Query(std::uint32_t family, std::uint32_t classId, std::uint32_t index, CKBase** out) {
  // Finds an object this manager owns by family, class and index. Both types come from the game
  // layer, and a type of 0 matches nothing. The caller may pass a null `out` to ask only whether
  // the object exists.
  if (family != kFamilyLogic) return false;
  CKBase* found = nullptr;
  const TypeId playerType = GetPlayerRecordType();
  const TypeId structureType = GetGameStructureType();
  if (playerType && TypeIdFamily(playerType) == family && TypeIdClass(playerType) == classId) {
    // The step is counted in bytes, not in CKBase objects. With a stride of 200, index 3 lies 600
    // bytes after the first record, while index 7 is past the last one and finds nothing.
    if (m_pPlayerArray && index < kPlayerRecordCount)
      found = reinterpret_cast<CKBase*>(reinterpret_cast<unsigned char*>(m_pPlayerArray) +
                                        static_cast<std::size_t>(m_u16PlayerStride) * index);
  } else if (structureType && TypeIdFamily(structureType) == family && TypeIdClass(structureType) == classId) {
    // There is a single structure, so the index is not looked at.
    found = m_pGameStructure;
  }
  if (!found) return false;
  if (out) *out = found;
  return true;
}

std::int32_t CKGameManager::Reset(std::uint32_t mode) {
  // Prepares a save: the manager registers itself for it and the player records are brought into
  // line. Modes other than these three do nothing, and the answer is 1 either way.
  if (mode != kModeLevelSave && mode != kModeSaveProfile && mode != kModeSaveRecords) return 1;
  RegisterObjectForSave(this);
  CKPlayer* current = m_apPlayers[kPlayerCurrent];
  CKPlayer* copy = m_apPlayers[kPlayerCopy];
  switch (mode) {
    case kModeSaveProfile:
      if (current) {
        current->Refresh();
        if (copy) copy->CopyFrom(current);
        // The selection counts from 0 while the slots start at m_apPlayers[1], so selection 2
        // writes to m_apPlayers[3]. With -1 no slot is written.
        if (m_i32SelectedSlot >= 0 && m_i32SelectedSlot < static_cast<std::int32_t>(kPlayerSlotCount)) {
          if (CKPlayer* slot = m_apPlayers[kPlayerFirstSlot + m_i32SelectedSlot]) {
            slot->CopyFrom(current);
            slot->m_bUsed = 1;
          }
        }
      }
      // Every slot is reset for the save, not just the selected one. This follows the copying
      // above, so the selected slot already holds the current state.
      for (std::uint32_t i = 0; i < kPlayerSlotCount; ++i)
        if (CKPlayer* slot = m_apPlayers[kPlayerFirstSlot + i]) slot->Reset(mode);
      break;
    case kModeLevelSave:
      if (current) {
        // The copy is taken before the reset, so it shows the player as it was when the save
        // began.
        if (copy) copy->CopyFrom(current);
        current->Reset(mode);
      }
      break;
    default:
      if (current) current->Reset(mode);
      break;
  }
  return 1;
}

std::int32_t CKGameManager::Save(CKStream* stream, std::uint32_t mode) {
  // Only the records save has data of this manager. The other modes answer 1, since having nothing
  // to write is no failure.
  if (mode != kModeSaveRecords || !stream) return 1;
  const CLocManager* loc = GmLoc();
  const std::uint32_t language = loc ? loc->GetCurrentLanguage() : 0;
  // Load reads the language first and the settings bytes second, so both methods must change
  // together.
  stream->WriteValue(language);
  std::uint8_t bytes[kUserSettingsSize];
  // The committed block is written, so edits that were not committed do not reach the save.
  WriteUserSettings(m_CommittedSettings, bytes);
  stream->Write(bytes, static_cast<std::int32_t>(sizeof bytes));
  return 1;
}

std::int32_t CKGameManager::Load(CKStream* stream, std::uint32_t mode) {
  // The answer is 1 for success and 0 for failure. A missing stream fails even in the modes that
  // read nothing.
  if (!stream) return 0;
  switch (mode) {
    case kModeLevel:
      stream->ReadObjectRefs(m_apGroups, static_cast<std::int32_t>(kGroupCount));
      // A failure in the first list ends the load before the second list and m_pLevelObject are
      // read. The groups read above are already in place then, and ReleaseData drops them.
      if (m_OnLevelStart.Load(stream, mode) != 1 || m_OnLevelRestart.Load(stream, mode) != 1) return 0;
      stream->ReadObjectRef(&m_pLevelObject);
      return 1;
    case kModeGameFile: {
      // The number is read into a local first, so a cut-off record leaves the requested level as
      // it was.
      std::int32_t level = -1;
      if (!stream->ReadValue(&level)) {
        PC_LOG(Warn, kGameManagerLog, "game manager record cut off at offset %d", stream->Tell());
        return 0;
      }
      // The game file's first level is stored as a request, which ChangeLevel then carries out.
      m_i32NumNextLevel = level;
      m_i32LanguageIndex = -1;
      stream->ReadObjectRef(&m_pGameFileObject);
      for (CKPlayer*& player : m_apPlayers) stream->ReadObjectRef(&player);
      return 1;
    }
    case kModeSaveRecords: {
      std::uint32_t language = 0;
      std::uint8_t bytes[kUserSettingsSize];
      // Both parts are read into locals before a member changes, so a short record leaves the
      // language index and the committed settings untouched.
      if (!stream->ReadValue(&language) ||
          stream->Read(bytes, static_cast<std::int32_t>(sizeof bytes)) != static_cast<std::int32_t>(sizeof bytes)) {
        PC_LOG(Warn, kGameManagerLog, "records save of the game manager cut off at offset %d", stream->Tell());
        return 0;
      }
      m_i32LanguageIndex = static_cast<std::int32_t>(language);
      // This only fills the committed block. The services see the values once
      // ApplyCommittedSettings runs.
      ReadUserSettings(&m_CommittedSettings, bytes);
      return 1;
    }
    default:
      return 1;
  }
}

void CKGameManager::ReleaseData() {
  // These are references to the level's objects, so they are forgotten here and not destroyed.
  for (CKBase*& group : m_apGroups) group = nullptr;
  m_pLevelObject = nullptr;
}

std::int32_t CKGameManager::AfterLoad(std::uint32_t mode) {
  // After any load the next engine reset counts as a first start, whatever was going on before.
  m_bRestart = 0;
  if (mode != kModeSaveProfile) return 1;
  // The reverse of Reset in kModeSaveProfile: there the current player goes into the selected
  // slot, here the slot goes back into the current player. Without a selected slot the current
  // player stays as it is.
  if (m_i32SelectedSlot < 0 || m_i32SelectedSlot >= static_cast<std::int32_t>(kPlayerSlotCount)) return 1;
  CKPlayer* current = m_apPlayers[kPlayerCurrent];
  CKPlayer* slot = m_apPlayers[kPlayerFirstSlot + m_i32SelectedSlot];
  if (!current || !slot) return 1;
  current->CopyFrom(slot);
  if (m_pGameStructure) m_pGameStructure->RestorePlayerState(current);
  // The copy comes last, so it matches the current player as RestorePlayerState leaves it.
  if (CKPlayer* copy = m_apPlayers[kPlayerCopy]) copy->CopyFrom(current);
  return 1;
}

void CKGameManager::OnStart() {
  // A first start: the next engine reset fires the on-level-start list.
  m_bRestart = 0;
  if (!m_pGameStructure) return;
  m_pGameStructure->ApplyCurrentLevelState();
  m_pGameStructure->UpdatePlayCoreTriggers();
}

void CKGameManager::OnRestart() {
  // A restart begins: the next engine reset fires the on-level-restart list.
  m_bRestart = 1;
  if (m_pGameStructure) m_pGameStructure->ApplyCurrentLevelState();
}

void CKGameManager::OnEngineReset() {
  if (m_pGameStructure) {
    CKGameSpawnPoint* point = m_pGameStructure->GetCurrentSpawnPoint();
    // Nothing is spawned until the point's level exists and is ready.
    if (point && point->GetLevel() && point->GetLevel()->IsReady()) point->Spawn();
    if (CKGameLevel* level = m_pGameStructure->GetCurrentGameLevel()) level->PlayIntroScene();
  }
  // Spawning and the intro scene come before the events, so the lists fire with those already
  // begun. Clearing the flag after the restart list makes it count once: another reset without
  // OnRestart fires the start list.
  if (m_bRestart) {
    m_OnLevelRestart.Fire(this);
    m_bRestart = 0;
  } else {
    m_OnLevelStart.Fire(this);
  }
}

void CKGameManager::RequestQuit() {
  if (CKGameLoop* loop = GmLoop()) loop->RequestQuit();
}

std::int32_t CKGameManager::SetOptionGatedFlag(std::uint32_t ignored, std::uint32_t flag) {
  (void)ignored;
  m_u8GatedOption = (flag && m_CommittedSettings.m_u8GatingOption) ? 1 : 0;
  return m_u8GatedOption;
}

CKVideo* CKGameManager::GetLevelVideo(std::int32_t id) {
  if (m_i32PendingStartSector == -2)
    return m_pGameFileObject && m_pGameFileObject->IsKindOf(CKVideo::kTypeId) ? static_cast<CKVideo*>(m_pGameFileObject)
                                                                             : nullptr;
  // A start at a spawn point: the last game video of the structure with that id.
  CKVideo* found = nullptr;
  if (m_pGameStructure) {
    for (std::uint32_t i = 0; i < m_pGameStructure->GetLevelCount(); ++i) {
      const CKGameLevel* level = m_pGameStructure->GetLevel(i);
      if (!level) continue;
      // The search goes on after a match. If two entries have id 4, the later one wins, even when
      // its video is null.
      for (std::uint32_t v = 0; v < level->GetCount(CKGameLevel::kVideos); ++v)
        if (const CKGameVideo* entry = level->GetVideo(v); entry && entry->GetVideoIndex() == id) found = entry->GetVideo();
    }
  }
  return found;
}

// ---- levels and play ------------------------------------------------------------------------------------

void CKGameManager::RequestLevel(std::int32_t level) {
  // Nothing is loaded here, and a second request before the switch replaces the first. The pending
  // sector is cleared too, so a caller who wants a certain sector has to set it after this call.
  m_i32NumNextLevel = level;
  m_i32PendingStartSector = -2;
}

void CKGameManager::ChangeLevel() {
  // The video and the loading screen start before the text loading so that they cover it as well.
  // The level number must be read now, because SwitchLevel clears the request.
  GmShowLoadingVideo(GetLevelVideo(m_i32NumNextLevel));
  if (CKViewport* viewport = GmViewport()) viewport->StartLoadingScreen(0);

  // Language 0's global texts first, then the chosen language's over them.
  CKLoadingManager* loader = GmLoader();
  CLocManager* loc = GmLoc();
  if (loader) loader->LoadLocalisation(0, kModeGlobalLoc, 0);
  const std::uint16_t language = loc ? loc->ChooseLanguage() : 0;
  // Language 0 was loaded just above and needs no second pass.
  if (language != 0) {
    if (CKCoreManager* core = GmCore()) core->ReleaseTexts();
    if (loader) loader->LoadLocalisation(language, kModeGlobalLoc, 0);
    // `loc` cannot be null here, since the language would then be 0. The language must be set
    // before SwitchLevel, which asks for the current one when it loads the level's texts.
    loc->SetCurrentLanguage(language);
  }

  const bool switched = SwitchLevel();
  // The switch stops the loading screen itself; this covers a switch that had
  // no level to enter.
  GmStopLoadingScreen();
  // This runs even when no level was entered. It puts the defaults in the edited block, copies
  // them to the committed one and applies them before play starts.
  ResetSettings(true);
  if (switched) StartPlay();
}

bool CKGameManager::SwitchLevel() {
  if (m_i32NumNextLevel == -1) return false;
  if (m_i32NumCurrentLevel != -1) {
    WaitForGameData(1);
    // A level left in play keeps its state in its block of the save area (read back when
    // play starts there again).
    if (GmClockMode() != kClockStopped) SaveLevelData();
    // Saving has to come before this call, which unloads the level and sets m_i32NumCurrentLevel
    // to -1, the number SaveLevelData needs to find its block.
    LeaveLevel();
  }

  // A loading video already set (its file still being tried by the loading
  // thread) is not started again from here.
  CKVideo* video = GetLevelVideo(m_i32NumNextLevel);
  CVideoManager* videos = g_pYellowPages ? g_pYellowPages->m_pVideoManager : nullptr;
  if (video && !(video->m_u32Flags & kVideoPlaying) && !(videos && videos->HasLoadingVideo())) {
    GmShowLoadingVideo(video);
    if (CKViewport* viewport = GmViewport()) viewport->StartLoadingScreen(0);
  }

  CKLoadingManager* loader = GmLoader();
  // A missing loader gives 0, which is handled below like any other answer than 1.
  std::int32_t result = loader ? loader->ImportKLevel(static_cast<std::uint32_t>(m_i32NumNextLevel)) : 0;
  if (result != 1) {
    ReportErrorCode(result, "K_Err: CKYellowPages::GetLoadingManager()->ImportKLevel(m_i32NumNextLevel)");
    GmStopLoadingScreen();
    // The request is dropped so that the failed load is not retried every
    // frame; the game layer hears of it and decides what follows.
    const std::int32_t failed = m_i32NumNextLevel;
    m_i32NumNextLevel = -1;
    m_i32PendingStartSector = -2;
    PC_LOG(Error, kGameManagerLog, "level %d could not be entered (0x%X); play does not start", failed,
           static_cast<unsigned>(result));
    // The handler is called after the request has been cleared, so a new RequestLevel made inside
    // it survives.
    OnLevelSwitchFailed(failed, result);
    return false;
  }

  // The request becomes the current level only after the import succeeded. The text loading below
  // already uses the new number.
  m_i32NumCurrentLevel = m_i32NumNextLevel;
  m_i32NumNextLevel = -1;
  // m_pLevel is null if the directory had no level at set-up, so the directory is asked again.
  CKLevel* level = m_pLevel ? m_pLevel : (g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr);
  if (level) level->StartAtSector(m_i32PendingStartSector);
  // The sector holds for one switch only. Left in place, it would also steer the next level's
  // start and its choice of video.
  m_i32PendingStartSector = -2;
  // A level without a ready game level is only logged; the switch still counts as successful.
  if (const std::int32_t ready = GetCurrentLevelNumber(); ready >= 0)
    PC_LOG(Info, kGameManagerLog, "game level %d is ready", ready);
  else
    PC_LOG(Warn, kGameManagerLog, "level %d has no ready game level (no level object of its id)", m_i32NumCurrentLevel);

  CLocManager* loc = GmLoc();
  // The loader is not null at this point, as its absence ended the switch above.
  loader->LoadLocalisation(loc ? loc->GetCurrentLanguage() : 0, kModeLevelLoc,
                           static_cast<std::uint32_t>(m_i32NumCurrentLevel));
  if (CKCoreManager* core = GmCore()) core->ReloadTexts(nullptr);

  GmStopLoadingScreen();
  return true;
}

void CKGameManager::LeaveLevel() {
  CKGameLoop* loop = GmLoop();
  // OnStop is called only on a running clock, so a paused one is resumed first. The next line
  // reads the mode again to see the effect.
  if (loop && GmClockMode() == kClockPaused) loop->Resume();
  if (loop && GmClockMode() == kClockRunning) loop->OnStop();
  if (CKLoadingManager* loader = GmLoader()) loader->UnloadSector(CKLoadingManager::kNoSector);
  // The level lists' entries went with the level's trigger pools: a next
  // level without a record of its own for this manager starts with none.
  m_OnLevelStart.Clear();
  m_OnLevelRestart.Clear();
  m_i32NumCurrentLevel = -1;
}

void CKGameManager::StartPlay() {
  CKGameLoop* loop = GmLoop();
  // Play starts only from a stopped clock, so calling this during play changes nothing.
  if (!loop || GmClockMode() != kClockStopped) return;
  loop->OnPlayStart(0);
  // Saved data is read after OnPlayStart and before OnStart, so OnStart already sees the restored
  // state. The answer is not used, because a level without saved data is an ordinary case.
  RestoreLevelData();
  loop->OnStart();
  // The busy bit is cleared along with the requests; while set, it would hold back the next level
  // change.
  m_u32StateWord &= ~kStateRequests;
}

void CKGameManager::RestartAtSector(std::int32_t sector) {
  CKLevel* level = m_pLevel ? m_pLevel : (g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr);
  // With -2 the level keeps the target sector it has.
  if (sector != -2 && level) level->SetTargetSector(sector, 1);
  if (CKGameLoop* loop = GmLoop()) {
    // Unlike StartPlay, a restart passes 1 here and reads nothing back from the save area.
    loop->OnPlayStart(1);
    loop->OnRestart();
  }
  m_u32StateWord &= ~kStateRequests;
}

void CKGameManager::PauseGame() {
  if (CKGameLoop* loop = GmLoop(); loop && GmClockMode() == kClockRunning) loop->Pause();
}

void CKGameManager::ResumeGame() {
  if (CKGameLoop* loop = GmLoop(); loop && GmClockMode() == kClockPaused) loop->Resume();
}

void CKGameManager::StopPlay() {
  // A paused game is not stopped here, whereas EndPlay resumes it and then stops it.
  if (CKGameLoop* loop = GmLoop(); loop && GmClockMode() == kClockRunning) loop->OnStop();
}

void CKGameManager::EndPlay() {
  // The screen turns black even when there is no loop or clock left to stop.
  if (CKViewport* viewport = GmViewport()) viewport->FlashErrorColour(ColourBlack, 0);
  CKGameLoop* loop = GmLoop();
  if (!loop || !GmClock()) return;
  if (GmClockMode() == kClockPaused) loop->Resume();
  // The mode is read again after the resume. Any mode other than stopped is ended here, including
  // kClockSuspended, which LeaveLevel leaves alone.
  if (GmClockMode() != kClockStopped) loop->OnStop();
}

void CKGameManager::UpdateBase(CKClock* frame) {
  // Requests 1..3: their actions are empty in this program.
  m_u32StateWord &= ~(kStateRequest1 | kStateRequest2 | kStateRequest3);
  const std::uint32_t mode = frame ? frame->GetMode() : kClockStopped;
  // Requests 1 and 2 were cleared just above, so only kStateBusy can still make IsBusy true.
  // Without a frame clock the mode counts as stopped and a requested level is still entered.
  if (m_i32NumNextLevel != -1 && !IsBusy() && mode != kClockSuspended) {
    if (SwitchLevel()) StartPlay();
  }
  CKLevel* level = m_pLevel ? m_pLevel : (g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr);
  // The mode is read afresh because the switch and StartPlay may have changed it since the top of
  // the method.
  if (frame && frame->GetMode() == kClockRunning && level) level->Update(frame);
}

bool CKGameManager::EnsureCameraOnHero() {
  auto* camera = GmService<CKSrvCamera>(g_pYellowPages ? g_pYellowPages->m_pSrvCamera : nullptr);
  CKObject* node = GetCurrentHeroNode();
  // The answer is false in a call that moves the camera, and true once its target is the hero.
  // Without a camera service or a hero node it is also true, so a caller waiting for the camera is
  // not held up.
  if (camera && node && camera->m_pTargetNode != node) {
    camera->SetTarget(node, 1.0f, false);
    return false;
  }
  return true;
}

bool CKGameManager::IsMenuBackPressed() {
  CKInput* input = GmInput();
  // The menu context of the flash interface's maps.
  CKInputMap* map = input ? input->GetMap(input->FindMap("Flash Manager"), kGmMenuContext) : nullptr;
  if (!map) return false;
  return map->GetActionState(kGmMenuMapActionA) == kGmActionActive ||
         map->GetActionState(kGmMenuMapActionB) == kGmActionActive;
}

// ---- save data -------------------------------------------------------------------------------------------

std::int32_t CKGameManager::LevelBlockCount() { return static_cast<std::int32_t>(g_BuildInfo.levelBlocksPerSlot); }

std::int32_t CKGameManager::LevelBlockOffset(std::int32_t level) {
  // The area holds LevelBlockCount() blocks; the saved-levels mask has 32 bits.
  if (level < 0 || level >= LevelBlockCount() || level >= kSavedLevelMaskBits) return -1;
  // With 6,144-byte blocks, level 3 starts at 18,432. The check against the mask's 32 bits also
  // keeps the shift by the level number in SaveLevelData within range.
  return level * SaveBlockSize(kModeLevelSave);
}

void CKGameManager::ClearSaveData() {
  // Only the first id and its word are cleared; the second pair keeps its values.
  m_aIds[0].Clear();
  m_ai32IdWords[0] = -1;
  for (CKPlayer* player : m_apPlayers)
    if (player) player->Clear();
  // The memory is zeroed in place and not released, so m_pSaveStream stays usable.
  if (m_SaveArea.GetData()) std::memset(m_SaveArea.GetData(), 0, static_cast<std::size_t>(m_SaveArea.GetCapacity()));
}

bool CKGameManager::RestoreLevelData() {
  const std::int32_t level = m_i32NumCurrentLevel;
  const CKPlayer* player = m_apPlayers[kPlayerCurrent];
  // The range is checked before the shift below, since shifting a 32-bit value by a negative
  // number or by 32 and more is undefined.
  if (level < 0 || level >= kSavedLevelMaskBits || !player) return false;
  // One bit per level: a mask of 5 says that levels 0 and 2 have saved data.
  if (!(player->m_u32SavedLevels & (1u << level))) return false;
  const std::int32_t start = LevelBlockOffset(level);
  if (start < 0) {
    PC_LOG(Warn, kGameManagerLog, "level %d is marked saved but the save area has no block for it", level);
    return false;
  }
  CKLoadingManager* loader = GmLoader();
  if (!loader || !m_pSaveStream || m_pSaveStream->Seek(start, kSeekStart) != 0) return false;
  // The last argument is the end of the block within the area, not its length. For level 3 with
  // 6,144-byte blocks that is 18,432 + 6,144 = 24,576.
  return loader->ReadSaveStream(m_pSaveStream, kModeLevelSave, start + SaveBlockSize(kModeLevelSave)) == 1;
}

bool CKGameManager::SaveLevelData() {
  const std::int32_t level = m_i32NumCurrentLevel;
  // With no current level the number is -1, which has no block, so the save is refused here.
  const std::int32_t start = LevelBlockOffset(level);
  if (start < 0) {
    PC_LOG(Warn, kGameManagerLog, "level %d has no block in the save area; nothing saved", level);
    return false;
  }
  CKSavingManager* saver = g_pYellowPages ? g_pYellowPages->m_pSavingManager : nullptr;
  if (!saver || !m_pSaveStream) return false;
  if (saver->SaveToBlock(m_pSaveStream, kModeLevelSave, 0, start, SaveBlockSize(kModeLevelSave)) != 1) {
    PC_LOG(Error, kGameManagerLog, "the save of level %d does not fit its %d-byte block; nothing saved", level,
           SaveBlockSize(kModeLevelSave));
    return false;
  }
  // The bit is set only after the block was written, so RestoreLevelData is not sent to a block
  // whose save failed. Without a current player the data is written but stays unmarked.
  if (CKPlayer* player = m_apPlayers[kPlayerCurrent]) player->m_u32SavedLevels |= 1u << level;
  return true;
}

// ---- user settings ---------------------------------------------------------------------------------------

void CKGameManager::ApplySettings(UserSettings* block, bool committed) {
  // Hands the block to the services and reads some values back from them, so the block itself can
  // change. Vibration, sound output and display adjustment end up holding what the service
  // reports.
  if (!block) return;
  if (CKCoreManager* core = GmCore()) core->ChangeLanguage(nullptr, block->m_u32Language, nullptr);
  if (auto* speech = GmService<CKSrvSekensor>(g_pYellowPages ? g_pYellowPages->m_pSrvSekensor : nullptr))
    speech->SetSubtitles(block->m_u8SpeechOption);
  CKSoundManager* sound = GmSound();
  if (sound) sound->SetVolumes(1.0f, block->m_fVolumeFirst, block->m_fVolumeSecond, block->m_fVolumeLast);
  CKInput* input = GmInput();
  // Previews of the edited block leave the vibration switch alone. BeginSettingsEdit turned it on,
  // and the test rumble in ToggleVibration depends on that.
  if (committed && input) {
    input->SetVibrationEnabled(block->m_u8Vibration);
    block->m_u8Vibration = input->GetVibrationEnabled();
  }
  if (sound) {
    // An index from a records save outside the table takes the first entry.
    const std::uint32_t index = block->m_u32SoundOutput < kSoundOutputModeCount ? block->m_u32SoundOutput : 0;
    sound->GetOutput()->SetSpeakerMode(kSoundOutputModes[index]);
    // The speaker mode is turned back into an index, so the block shows the mode the output
    // reports and not merely the one asked for.
    block->m_u32SoundOutput = SoundOutputIndexOf(sound->GetOutput()->GetSpeakerMode());
  }
  if (CKGraphic* graphic = GmGraphic()) {
    graphic->SetDisplayAdjustment(block->m_i32AdjustHorizontal, block->m_i32AdjustVertical);
    graphic->GetDisplayAdjustment(&block->m_i32AdjustHorizontal, &block->m_i32AdjustVertical);
  }
  ApplyGameLayerSettings(block, committed);
  if (CKViewport* viewport = GmViewport()) viewport->SetDisplayAspect(AspectRatioOf(block->m_u32Aspect));
}

void CKGameManager::BeginSettingsEdit() {
  // The snapshot below needs the committed values in the edited block first. It then keeps seven
  // of them while the previews change that block.
  CopyCommittedToEdited();
  m_Snapshot.m_u32SoundOutput = m_EditedSettings.m_u32SoundOutput;
  m_Snapshot.m_u32Aspect = m_EditedSettings.m_u32Aspect;
  m_Snapshot.m_fVolumeLast = m_EditedSettings.m_fVolumeLast;
  m_Snapshot.m_fVolumeSecond = m_EditedSettings.m_fVolumeSecond;
  m_Snapshot.m_fVolumeFirst = m_EditedSettings.m_fVolumeFirst;
  m_Snapshot.m_i32AdjustHorizontal = m_EditedSettings.m_i32AdjustHorizontal;
  m_Snapshot.m_i32AdjustVertical = m_EditedSettings.m_i32AdjustVertical;
  // Vibration is on for the whole edit, whatever the setting says. Applying the committed block
  // brings the chosen value back.
  if (CKInput* input = GmInput()) input->SetVibrationEnabled(1);
}

void CKGameManager::CommitAndApplySettings() {
  // Copying first means that values read back by ApplySettings land in the committed block, not in
  // the edited one.
  CopyEditedToCommitted();
  ApplyCommittedSettings();
}

void CKGameManager::ResetSettings(bool askLanguage) {
  SetDefaultSettings(askLanguage);
  CopyEditedToCommitted();
  ApplyCommittedSettings();
}

void CKGameManager::SetDefaultSettings(bool askLanguage) {
  // The game layer goes first, so the assignments below win if both set the same field.
  ResetGameLayerSettings();
  UserSettings& s = m_EditedSettings;
  // Without this flag the edited language stays, so previewing the defaults does not change the
  // language.
  if (askLanguage) {
    const CLocManager* loc = GmLoc();
    s.m_u32Language = loc ? loc->ChooseLanguage() : 0;
  }
  s.m_u8SpeechOption = 1;
  CKSoundManager* sound = GmSound();
  // The default is the speaker mode in use now, not a fixed entry.
  s.m_u32SoundOutput = SoundOutputIndexOf(sound ? sound->GetOutput()->GetSpeakerMode() : 0);
  // The aspect follows from the width and height already in the block, which are not set in this
  // method.
  s.m_u32Aspect = AspectIndexOf(s.m_u32Width, s.m_u32Height);
  s.m_fVolumeLast = 0.5f;
  s.m_fVolumeSecond = 0.8f;
  s.m_fVolumeFirst = 0.5f;
  s.m_u8Vibration = 0;
  s.m_u8Option29 = 0;
  s.m_u8Option30 = 0;
  s.m_i32AdjustHorizontal = 0;
  s.m_i32AdjustVertical = 0;
  s.m_u8GatingOption = 1;
}

void CKGameManager::PreviewDefaultSettings() {
  // Only the edited block changes, so the defaults are not committed until CommitAndApplySettings
  // runs.
  SetDefaultSettings(false);
  ApplyEditedSettings();
}

void CKGameManager::StepLanguage(bool down) {
  const CLocManager* loc = GmLoc();
  m_EditedSettings.m_u32Language =
      StepLanguageIndex(m_EditedSettings.m_u32Language, down, loc ? loc->GetLanguageCount() : 0);
  ApplyEditedSettings();
}

void CKGameManager::ToggleSpeechOption() {
  m_EditedSettings.m_u8SpeechOption = m_EditedSettings.m_u8SpeechOption ? 0 : 1;
  ApplyEditedSettings();
}

void CKGameManager::StepSoundOutput(bool down) {
  m_EditedSettings.m_u32SoundOutput = StepSoundOutputIndex(m_EditedSettings.m_u32SoundOutput, down);
  ApplyEditedSettings();
}

void CKGameManager::ToggleVibration() {
  m_EditedSettings.m_u8Vibration = m_EditedSettings.m_u8Vibration ? 0 : 1;
  // Switching on gives a short rumble as a sign. Switching off passes the same owner and the same
  // 0 the rumble was started with, so one still running ends.
  if (m_EditedSettings.m_u8Vibration)
    RumblePlayersPads(0, kGmTestVibrationSeconds, kGmTestVibrationStrength);
  else if (CKInput* input = GmInput())
    input->StopVibration(this, 0);
  ApplyEditedSettings();
}

void CKGameManager::RumblePlayersPads(std::uint8_t key, float seconds, std::uint8_t strength) {
  CKInput* input = GmInput();
  if (!input) return;
  CKVibrationData rumble;
  rumble.m_pOwner = this;
  rumble.m_u8Key = key;
  rumble.m_u8Pad = CKVibrationData::kPlayersPads;
  rumble.m_u8Mode = CKVibrationData::kTimed;
  rumble.m_fDuration = seconds;
  rumble.m_u8Strength = strength;
  input->StartVibration(&rumble);
}

void CKGameManager::ToggleOption29() {
  m_EditedSettings.m_u8Option29 = m_EditedSettings.m_u8Option29 ? 0 : 1;
  ApplyEditedSettings();
}

void CKGameManager::ToggleOption30() {
  m_EditedSettings.m_u8Option30 = m_EditedSettings.m_u8Option30 ? 0 : 1;
  ApplyEditedSettings();
}

void CKGameManager::StepAspect(bool down) {
  // The search tries each aspect in turn and ends at the first with a display mode. With three
  // aspects, a start at 0 and steps going up, it tries 1, 2 and then 0 again; if only 2 fits, it
  // stops at the second try.
  const std::uint32_t start = m_EditedSettings.m_u32Aspect;
  std::uint32_t aspect = start;
  bool found = false;
  // One full cycle at most: without any fitting mode the index stays.
  for (std::uint32_t step = 0; step < kAspectCount && !found; ++step) {
    aspect = StepAspectIndex(aspect, down);
    // Only the existence of a mode matters here, so the mode number found is not used.
    std::int32_t mode = 0;
    found = FindDisplayModeWithAspect(false, 0, aspect, &mode);
  }
  m_EditedSettings.m_u32Aspect = found ? aspect : start;
  ApplyEditedSettings();
}

void CKGameManager::StepAdjustHorizontal(bool down) {
  // No limit is applied here: one step down from 0 gives -2. ApplySettings then replaces the value
  // with the one the graphics manager reports.
  m_EditedSettings.m_i32AdjustHorizontal += down ? -kGmAdjustStep : kGmAdjustStep;
  ApplyEditedSettings();
}

void CKGameManager::StepAdjustVertical(bool down) {
  m_EditedSettings.m_i32AdjustVertical += down ? -kGmAdjustStep : kGmAdjustStep;
  ApplyEditedSettings();
}

void CKGameManager::CyclePlayerPad(CKPadGuid* player1, CKPadGuid* player2, bool down) {
  CKInput* input = GmInput();
  if (!input || !player1 || !player2) return;
  // The list is refreshed first, so the count and the entry numbers below describe the pads
  // present now.
  input->EnumeratePads();
  const std::int32_t count = static_cast<std::int32_t>(input->GetPadCount());
  const std::int32_t none = count - 1;  // the "_none" entry ends the list
  std::int32_t first = input->FindPadEntry(*player1);
  std::int32_t second = input->FindPadEntry(*player2);
  // A pad that is no longer in the list is treated as the "_none" entry.
  if (first < 0) first = none;
  if (second < 0) second = none;
  std::int32_t next = first;
  for (std::int32_t tries = 0; tries < count; ++tries) {
    next = down ? (next == 0 ? count - 1 : next - 1) : (next + 1 >= count ? 0 : next + 1);
    // A pad held by the second player is skipped, but both players may have none. With pads 0 to
    // 2, "_none" at 3, the first player on 0 and the second on 1, a step up passes 1 and stops at
    // 2.
    if (next != second || next == none) break;
  }
  const CKPadGuid firstGuid = input->GetPadEntryGuid(next);
  const CKPadGuid secondGuid = input->GetPadEntryGuid(second);
  CopyGuid(player1, &firstGuid);
  // The second player's id is written back too, so a pad that has disappeared becomes the "_none"
  // entry there.
  CopyGuid(player2, &secondGuid);
}

// ---- queries -----------------------------------------------------------------------------------------------

std::int32_t CKGameManager::GetCurrentLevelNumber() {
  // This is the number the loaded level reports for itself. It can be -1 while
  // m_i32NumCurrentLevel is valid, when the level has no ready game level.
  const CKLevel* level = g_pYellowPages ? g_pYellowPages->m_pLevel : nullptr;
  return level ? level->GetGameLevelNumber() : -1;
}

CKGameSpawnPoint* CKGameManager::GetGameStructureState() const {
  return m_pGameStructure ? m_pGameStructure->GetCurrentSpawnPoint() : nullptr;
}

namespace {
// The base class knows no hero, so the three getters below share this vector and callers always
// get a valid pointer. As a direction it has length zero, so it cannot be normalised.
const CKVector3 kGmZeroVector{0.0f, 0.0f, 0.0f};
}  // namespace

const CKVector3* CKGameManager::GetCurrentHeroPosition() { return &kGmZeroVector; }
const CKVector3* CKGameManager::GetCurrentHeroForward() { return &kGmZeroVector; }
const CKVector3* CKGameManager::GetCurrentHeroWantedDirection() { return &kGmZeroVector; }
