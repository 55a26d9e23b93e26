#pragma once
// Small helpers the cinematic classes share: the game manager from the
// directory, reference lists of the level records, and the save-list join.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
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

// RGBA bytes as the quads' packed colour.
inline std::uint32_t PackColour(const std::uint8_t* colour) {
  std::uint32_t packed = 0;
  std::memcpy(&packed, colour, sizeof(packed));
  return packed;
}

// The colour's RGB with the alpha, as bytes and floats.
inline void SetColour(const std::uint8_t* rgb, std::uint8_t alpha, std::uint8_t* bytes, float* floats) {
  std::memcpy(bytes, rgb, 3);
  bytes[3] = alpha;
  for (int i = 0; i < 4; ++i) floats[i] = bytes[i];
}

// Moves the colour toward the target by at most `allowed` (Euclidean over
// the four components); it lands on the target when closer than that.
inline void StepColourToward(float* current, std::uint8_t* bytes, const std::uint8_t* target, float allowed) {
  if (std::memcmp(bytes, target, 4) == 0) return;
  float sum = 0.0f;
  for (int i = 0; i < 4; ++i) {
    const float d = static_cast<float>(target[i]) - current[i];
    sum += d * d;
  }
  const float distance = std::sqrt(sum);
  if (distance < allowed) {
    std::memcpy(bytes, target, 4);
    for (int i = 0; i < 4; ++i) current[i] = target[i];
    return;
  }
  for (int i = 0; i < 4; ++i) {
    current[i] += (static_cast<float>(target[i]) - current[i]) * (allowed / distance);
    bytes[i] = static_cast<std::uint8_t>(std::clamp(current[i], 0.0f, 255.0f));
  }
}

}  // namespace cinematic
