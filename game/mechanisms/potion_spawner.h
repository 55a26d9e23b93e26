#pragma once
// CKHkZqPotionSpawner (family 2, class 127): places a potion bonus (bonus key 6) of the
// level's bonus pools at a fixed position, on activation (option bit 4), on message 0x997,
// or again after its delay once the potion out has been taken (option bit 6). At most one
// potion is out at a time, and none is placed while the level potion is active. A failed
// placement is tried again every frame while the timer has run out. Sound 0 of its sound
// list plays when a potion is placed, sound 1 at every attempt until the potion is removed.
// Main thread only.

#include <cstdint>

#include "game/mechanisms/log_number.h"
#include "game/mechanisms/meca_hook.h"
#include "game/mechanisms/zone_managers.h"
#include "input_logic/event_list.h"

class CKHkBonus;
class CKSoundDictionaryID;

class CKHkZqPotionSpawner : public CKHkMeca {
  K_CLASS(CKHkZqPotionSpawner, CKHkMeca, kFamilyHook, 127)
 public:
  static_assert(kTypeId == 8130);
  static constexpr std::uint32_t kPotionBonusKey = 6;
  static constexpr std::uint32_t kCleared = 1u << 3, kSpawnOnActivation = 1u << 4, kRunning = 1u << 5;
  static constexpr std::uint32_t kRespawn = 1u << 6;
  static constexpr std::uint16_t kMsgSetRunning = 0x996, kMsgSpawn = 0x997;
  static constexpr std::uint32_t kSoundPlaced = 0, kSoundAttempt = 1;

  // After the hook's: sound list, position (3 x f32), respawn delay (f32), spawned list.
  // 0, logged, when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  void ReleaseData() override;
  // 0x996: running := the payload's first byte (no payload: 0); 0x997: spawn now.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t BindCondition(CKBindRequest* request, std::uint32_t flag) override {
    return AnswerNoCondition(request, flag);
  }
  void OnPlayStart(std::uint32_t flag) override;
  void OnStart() override { m_pPotion = nullptr; }
  void OnRestart() override;
  void Update(CKClock* frame) override;
  void Activate() override;
  void Deactivate() override;
  // The mechanism command, whose toggle this class ignores.
  void Toggle(bool on) override { (void)on; }

  void SetRunning(bool running);
  // Places a potion unless the level potion is active or the spawner stands still.
  void Spawn();
  // The potion out vanishes; the attempt sound stops.
  void Remove();
  bool IsRunning() const { return (m_u32Flags & kRunning) != 0; }

  CKHkBonus* m_pPotion = nullptr;
  CKVector3 m_vPosition{0.0f, 0.0f, 0.0f};
  CKSoundDictionaryID* m_pSounds = nullptr;
  float m_fRespawnDelay = 0.0f;
  float m_fRespawnTimer = -1.0f;
  CKEventList m_SpawnedList;
  // Its number in the logs: how many of its kind were loaded and still live before it (a
  // level that goes gives its numbers back, so the next level counts from 0 again).
  meca::LogNumber m_LogNumber;
};
