/*
 * Moves the sample player's profile between the game manager and one file on the save device,
 * through a memory block in both directions. OnStart and OnStop decide when; Load and Save do the
 * work and do not ask IsEnabled themselves. Saving lets the saving manager fill the block and then
 * writes the used bytes, while loading reads the whole file before the loading manager parses it.
 * Both directions select kSlot in the game manager and leave it selected, even when they fail
 * later.
 */
#include "game/flow/sample_profile.h"

#include <cstdlib>
#include <cstring>

#include "core/game/game_state.h"
#include "core/game/saving_manager.h"
#include "core/io/file_manager.h"
#include "core/io/loading_manager.h"
#include "core/io/save_device.h"
#include "core/io/stream_memory.h"
#include "core/objects/app_shell.h"
#include "core/objects/yellow_pages.h"
#include "game/flow/zq_game_manager.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kProfileLog = "sample";
constexpr std::uint32_t kOpenRead = 0;
constexpr std::uint32_t kOpenWrite = 1;  // truncates

// Null also when the device has an empty path, so callers need one test for "nowhere to save".
CKSaveDevice* SampleSaveDevice() {
  CKSaveDevice* device = g_App.pFileManager ? g_App.pFileManager->GetSaveDevice() : nullptr;
  return device && device->GetPath()[0] ? device : nullptr;
}

// A read-write stream over `block` whose references are the loader's tables.
bool OpenProfileStream(CKMemoryStream* stream, CKMemoryBlock* block) {
  stream->SetAccessMode(kAccessReadWrite);
  stream->SetReferenceHooks(g_pYellowPages->m_pLoadingManager, g_pYellowPages->m_pSavingManager);
  return stream->Open(block, 0, 0);
}

// After a damaged profile: the slot records and their game states as a new game has them.
void ClearSlots(CKZqGameManager* game) {
  // A failed read may stop part way through, so all slots are cleared, not just kSlot.
  for (std::uint32_t i = 0; i < CKGameManager::kPlayerSlotCount; ++i) {
    CKPlayer* slot = game->GetPlayer(CKGameManager::kPlayerFirstSlot + i);
    if (!slot) continue;
    slot->Clear();
    if (slot->m_pLevelObject && slot->m_pLevelObject->IsKindOf(CKGameState::kTypeId))
      static_cast<CKGameState*>(slot->m_pLevelObject)->ClearStates();
  }
}

}  // namespace

bool CKSampleProfile::IsEnabled() {
  // Unset, empty and exactly "0" mean off; other text, even "00" or "false", means on.
  const char* value = std::getenv("PLAYCORE_SAMPLE_PROFILE");
  return value && *value && std::strcmp(value, "0") != 0;
}

// The profile is built in memory first. The file is opened, and so truncated, only once the
// section is complete, so a failure before that leaves the earlier file as it was.
bool CKSampleProfile::Save(CKZqGameManager* game) {
  CKSaveDevice* device = SampleSaveDevice();
  CKSavingManager* saver = g_pYellowPages ? g_pYellowPages->m_pSavingManager : nullptr;
  // The loading manager is needed for saving too: OpenProfileStream hands both managers to the
  // stream.
  if (!game || !device || !saver || !g_pYellowPages->m_pLoadingManager) {
    PC_LOG(Warn, kProfileLog, "profile not saved: no save device (no documents folder?) or no saving manager");
    return false;
  }
  const std::int32_t section = SaveBlockSize(kModeSaveProfile);
  CKMemoryBlock block;
  CKMemoryStream stream;
  if (!block.Init(section, section) || !OpenProfileStream(&stream, &block)) {
    PC_LOG(Warn, kProfileLog, "profile not saved: no memory for its %d-byte section", section);
    return false;
  }
  game->m_i32SelectedSlot = kSlot;
  const bool saved = saver->SaveToBlock(&stream, kModeSaveProfile, 0, 0, section) == 1;
  // Taken before Close: the position is the number of bytes used, and the file gets these rather
  // than the whole section.
  const std::int32_t bytes = stream.Tell();
  stream.Close();
  if (!saved) {
    PC_LOG(Warn, kProfileLog, "profile not saved: it does not fit its %d-byte section", section);
    return false;
  }
  if (!device->FoldersExist() && !device->CreateFolders()) {
    PC_LOG(Warn, kProfileLog, "profile not saved: the folders of '%s' cannot be made", device->GetPath());
    return false;
  }
  CKStream* file = device->Open(kOpenWrite);
  // A short write counts as a failure.
  const bool written = file && file->Write(block.GetData(), bytes) == bytes;
  if (file) device->Close(file);
  if (!written) {
    PC_LOG(Warn, kProfileLog, "profile not saved: '%s' cannot be written", device->GetPath());
    return false;
  }
  PC_LOG(Info, kProfileLog, "profile saved to '%s' (%d bytes)", device->GetPath(), bytes);
  return true;
}

bool CKSampleProfile::Load(CKZqGameManager* game) {
  CKSaveDevice* device = SampleSaveDevice();
  CKLoadingManager* loader = g_pYellowPages ? g_pYellowPages->m_pLoadingManager : nullptr;
  if (!game || !device || !loader) return false;
  CKStream* file = device->Open(kOpenRead);
  if (!file) {
    PC_LOG(Info, kProfileLog, "no saved profile at '%s'", device->GetPath());
    return false;
  }
  const std::int32_t size = file->GetSize();
  const std::int32_t section = SaveBlockSize(kModeSaveProfile);
  CKMemoryBlock block;
  // The tests run in order, so an empty file or one above the section's size is refused before
  // memory is taken for it.
  bool read = size > 0 && size <= section && block.Init(size, size) && block.SetSize(size);
  read = read && file->Read(block.GetData(), size) == size;
  // Closed before the result is judged, so that the failure path leaves no open file.
  device->Close(file);
  if (!read) {
    PC_LOG(Warn, kProfileLog, "the saved profile '%s' (%d bytes) cannot be read whole within its %d-byte section; "
           "play goes on without it", device->GetPath(), size, section);
    return false;
  }
  CKMemoryStream stream;
  if (!OpenProfileStream(&stream, &block)) return false;
  game->m_i32SelectedSlot = kSlot;
  const bool loaded = loader->ReadSaveStream(&stream, kModeSaveProfile, size) == 1;
  stream.Close();
  if (!loaded) {
    ClearSlots(game);
    PC_LOG(Warn, kProfileLog, "the saved profile '%s' is damaged; play goes on without it", device->GetPath());
    return false;
  }
  PC_LOG(Info, kProfileLog, "profile read from '%s' (%d bytes)", device->GetPath(), size);
  return true;
}

void CKSampleProfile::OnStart(CKZqGameManager* game) {
  if (m_bRead || !IsEnabled()) return;
  // Set before the load and whatever its result: a missing or damaged file is not tried again
  // until Reset.
  m_bRead = true;
  Load(game);
}

void CKSampleProfile::OnStop(CKZqGameManager* game) {
  if (IsEnabled()) Save(game);
}
