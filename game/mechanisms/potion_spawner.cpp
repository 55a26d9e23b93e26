/*
 * Keeps at most one potion from the level's bonus pools at a fixed spot. Spawn takes the potion
 * and remembers it in m_pPotion. Update watches that pointer and, once the potion is gone, counts
 * m_fRespawnTimer down and calls Spawn again. Stopping, restarting and deactivating all go through
 * Remove, which hides the potion and clears the pointer. Activation and messages reach Spawn
 * directly, so Spawn itself checks the level potion and the running flag.
 */
#include "game/mechanisms/potion_spawner.h"

#include "audio/sound.h"
#include "audio/sound_dictionary.h"
#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "core/runtime/clock.h"
#include "game/flow/zq_game_manager.h"
#include "game/mechanisms/bonus_hook.h"
#include "game/mechanisms/bonus_pool.h"
#include "game/mechanisms/level_potion.h"
#include "platform/os/log.h"

namespace {
constexpr const char* kSpawnerLog = "mechanisms";
meca::LogNumberCount g_SpawnerLogCount;

// Without a manager of the expected kind, or without a level potion, the answer is false and
// spawning is not held back.
bool SpawnerLevelPotionActive() {
  CKObject* object = g_pYellowPages ? g_pYellowPages->m_pGameManager : nullptr;
  if (object == nullptr || !object->IsKindOf(CKZqGameManager::kTypeId)) return false;
  const CKGrpZqLevelPotion* potion = KindAs<CKGrpZqLevelPotion>(static_cast<CKZqGameManager*>(object)->m_pLevelPotions);
  return potion != nullptr && potion->IsActive();
}
}  // namespace

std::int32_t CKHkZqPotionSpawner::Load(CKStream* stream, std::uint32_t mode) {
  if (CKHook::Load(stream, mode) != 1) return 0;
  if (mode != kModeLevel) return 1;
  const bool ok = stream->ReadObjectRef(&m_pSounds) >= 4 && stream->ReadValue(&m_vPosition.x) &&
                  stream->ReadValue(&m_vPosition.y) && stream->ReadValue(&m_vPosition.z) &&
                  stream->ReadValue(&m_fRespawnDelay) && m_SpawnedList.Load(stream, mode) == 1;
  m_LogNumber.Take(g_SpawnerLogCount);
  if (ok) return 1;
  PC_LOG(Error, kSpawnerLog, "potion spawner: record ends early at %d", stream->Tell());
  return 0;
}

std::int32_t CKHkZqPotionSpawner::AfterLoad(std::uint32_t mode) {
  const std::int32_t result = CKHkMeca::AfterLoad(mode);
  return m_SpawnedList.AfterLoad(mode) == 1 ? result : 0;
}

void CKHkZqPotionSpawner::ReleaseData() {
  Clear();
  m_pPotion = nullptr;
  m_SpawnedList.Clear();
}

void CKHkZqPotionSpawner::OnPlayStart(std::uint32_t flag) {
  (void)flag;
  SetRunning(true);
  m_u32Flags &= ~kCleared;
}

void CKHkZqPotionSpawner::OnRestart() {
  Remove();
  // A timer at or below zero means due: a running spawner with kRespawn set calls Spawn in its
  // next Update.
  m_fRespawnTimer = -1.0f;
}

void CKHkZqPotionSpawner::Activate() {
  CKHkMeca::Activate();
  if (m_u32Flags & kSpawnOnActivation) Spawn();
}

void CKHkZqPotionSpawner::Deactivate() {
  CKHkMeca::Deactivate();
  Remove();
}

void CKHkZqPotionSpawner::SetRunning(bool running) {
  m_u32Flags = running ? (m_u32Flags | kRunning) : (m_u32Flags & ~kRunning);
  if (!running) Remove();
}

void CKHkZqPotionSpawner::Remove() {
  if (m_pPotion != nullptr) {
    m_pPotion->Hide();
    m_pPotion = nullptr;
  }
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundAttempt) : nullptr) sound->Stop(false);
}

void CKHkZqPotionSpawner::Spawn() {
  if (SpawnerLevelPotionActive() || !IsRunning()) return;
  if (m_pPotion == nullptr) {
    CKGrpBonus* bonuses = CKGrpBonus::Get();
    m_pPotion = bonuses ? bonuses->FindPool(kPotionBonusKey, m_vPosition, 1) : nullptr;
    if (m_pPotion != nullptr) {
      PC_LOG(Debug, kSpawnerLog, "potion spawner %u: spawned", m_LogNumber.Get());
      m_SpawnedList.Fire(this);
      if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundPlaced) : nullptr) {
        sound->SetPosition(m_vPosition);
        sound->Play(0.0f);
      }
    }
  }
  // Reached also when a potion is already out or the pool gave none, so this sound marks the
  // attempt, not its success.
  if (CKSound* sound = m_pSounds ? m_pSounds->GetSound(kSoundAttempt) : nullptr) {
    sound->SetPosition(m_vPosition);
    sound->Play(0.0f);
  }
  // Zero leaves the timer due, so after a failed placement Update comes back here on the next
  // frame.
  m_fRespawnTimer = 0.0f;
}

std::int32_t CKHkZqPotionSpawner::HandleMessage(std::uint16_t messageId, void* payload) {
  switch (messageId) {
    case kMsgSetRunning:
      SetRunning(payload != nullptr && *static_cast<const std::uint8_t*>(payload) != 0);
      return 0;
    case kMsgSpawn:
      Spawn();
      return 0;
    default:
      return 1;
  }
}

void CKHkZqPotionSpawner::Update(CKClock* frame) {
  if (!IsRunning()) return;
  if (m_pPotion != nullptr) {
    if (!m_pPotion->IsGone()) return;
    // The countdown below already runs in this call: with a delay of 5 and frames of 0.5 the timer
    // is 4.5 on leaving, and Spawn follows nine updates later.
    if (m_u32Flags & kRespawn) m_fRespawnTimer = m_fRespawnDelay;
    m_pPotion = nullptr;
  }
  if (!(m_u32Flags & kRespawn)) return;
  if (m_fRespawnTimer > 0.0f) m_fRespawnTimer -= frame ? frame->GetFrameLength() : 0.0f;
  if (m_fRespawnTimer <= 0.0f) Spawn();
}
