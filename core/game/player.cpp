/*
 * Keeps one player's progress record and decides which of its parts travel in which stream. In a
 * profile save, Reset puts the record and then its level object on the save list, and the list's
 * writer later calls Save on them. Load takes the fields back in the order Save wrote them. The
 * level object pointer comes from the game file load, and its class is checked again wherever its
 * game state is used.
 */
#include "core/game/player.h"

#include "core/game/game_state.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {

constexpr std::uint8_t kSharedRecord[16] = {};

// The game state a player record names (the game file checks its class).
CKGameState* LevelState(CKObject* object) {
  return object && object->IsKindOf(CKGameState::kTypeId) ? static_cast<CKGameState*>(object) : nullptr;
}

}  // namespace

std::int32_t CKPlayer::Reset(std::uint32_t mode) {
  switch (mode) {
    case kModeLevel:
    case kModeGameFile:
    case kModeLevelSave:
      RegisterObjectForSave(this);
      break;
    case kModeSaveProfile:
      RegisterObjectForSave(this);
      // List order is record order, so the record's fields are read back before the level object's
      // Load runs.
      if (m_pLevelObject) RegisterObjectForSave(m_pLevelObject);
      break;
    default:
      break;
  }
  return 1;
}

std::int32_t CKPlayer::Save(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeSaveProfile) return 1;
  stream->WriteValue(m_u32SavedLevels);
  stream->WriteValue(m_bUsed);
  stream->WriteValue(m_fPlayTime);
  return 1;
}

std::int32_t CKPlayer::Load(CKStream* stream, std::uint32_t mode) {
  switch (mode) {
    case kModeGameFile: {
      CKBase* object = nullptr;
      // A plain reference takes 4 bytes and one with a unique id 20, so less than 4 means the
      // reference word itself was cut.
      if (stream->ReadObjectRef(&object, kLevelObjectType) < 4) {
        PC_LOG(Warn, "load", "%s: level object reference cut off at offset %d", GetDebugName(), stream->Tell());
        return 0;
      }
      m_pLevelObject = static_cast<CKObject*>(object);
      return 1;
    }
    case kModeSaveProfile: {
      // The values go to locals first: a record cut after 5 of its 9 bytes yields a mask and a
      // used byte, yet no member changes.
      std::uint32_t savedLevels = 0;
      std::uint8_t used = 0;
      float playTime = 0.0f;
      if (!stream->ReadValue(&savedLevels) || !stream->ReadValue(&used) || !stream->ReadValue(&playTime)) {
        PC_LOG(Warn, "load", "%s: profile record cut off at offset %d", GetDebugName(), stream->Tell());
        return 0;
      }
      m_u32SavedLevels = savedLevels;
      m_bUsed = used;
      m_fPlayTime = playTime;
      return 1;
    }
    default:
      return 1;
  }
}

void CKPlayer::CopyFrom(const CKPlayer* other) {
  if (!other || other == this) return;
  m_u32SavedLevels = other->m_u32SavedLevels;
  m_fPlayTime = other->m_fPlayTime;
  CKGameState* state = LevelState(m_pLevelObject);
  // With a game state on one side only, the mask and play time are still copied and the states
  // stay apart.
  if (const CKGameState* from = LevelState(other->m_pLevelObject); state && from) state->CopyFrom(from);
}

std::int32_t CKPlayer::Clear() {
  m_u32SavedLevels = 0;
  m_bUsed = 0;
  m_fPlayTime = 0.0f;
  return 0;
}

void CKPlayer::Refresh() {
  if (CKGameState* state = LevelState(m_pLevelObject)) state->Capture();
}

const void* CKPlayer::GetSharedRecord() const { return kSharedRecord; }
