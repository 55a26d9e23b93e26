#pragma once
// Small helpers the cinematic classes share: the game manager from the
// directory, reference lists of the level records, and the save-list join.

#include <cstdint>
#include <vector>

#include "core/game/game_manager.h"
#include "core/game/saving_manager.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"

namespace cinematic {

inline CKGameManager* GameManager() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  return object && object->IsKindOf(CKGameManager::kTypeId) ? static_cast<CKGameManager*>(object) : nullptr;
}

// u32 count (checked against the bytes left), then that many references.
template <class T>
bool ReadRefs(CKStream* stream, std::vector<T*>* out) {
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, sizeof(std::uint32_t))) return false;
  out->assign(count, nullptr);
  for (T*& ref : *out)
    if (stream->ReadObjectRef(&ref) < 4) return false;
  return true;
}

template <class T>
void WriteRefs(CKStream* stream, const std::vector<T*>& refs) {
  stream->WriteValue(static_cast<std::uint32_t>(refs.size()));
  for (const T* ref : refs) stream->WriteObjectRef(ref);
}

// Reset of the nodes and actors: every mode but the save modes 4, 5 and 6 joins the save list.
inline void JoinSaveList(CKObject* object, std::uint32_t mode) {
  if (mode == kModeLevelSave || mode == kModeSaveProfile || mode == kModeSaveRecords) return;
  if (g_pYellowPages && g_pYellowPages->m_pSavingManager) g_pYellowPages->m_pSavingManager->RegisterForSave(object, 0);
}

}  // namespace cinematic
