#pragma once
// CKSrvProjectiles: the level's projectile types, each active projectile of
// which it steps once a frame. The constructor makes it the directory's
// projectile service. Main thread only.

#include <cstdint>

#include "core/objects/manager.h"

class CKProjectileType;

class CKSrvProjectiles : public CKService {
  K_CLASS(CKSrvProjectiles, CKService, kFamilyService, 13)
 public:
  static constexpr std::uint32_t kUpdateKey = 200;

  CKSrvProjectiles();
  ~CKSrvProjectiles() override;
  CKSrvProjectiles(const CKSrvProjectiles&) = delete;
  CKSrvProjectiles& operator=(const CKSrvProjectiles&) = delete;
  // The directory's projectile service, or null.
  static CKSrvProjectiles* Get();

  // Mode 0: byte type count, then that many object references. A null
  // reference, one to an object that is not a projectile type, or a type
  // named twice is left out of the list (logged). Answers 1, or 0 (logged,
  // empty list) when the record is cut off. Other modes read nothing.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;
  // Every message is answered 0.
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;

  // Logs the type count.
  void OnStart() override;
  // Every projectile goes back to its pool without end effects.
  bool OnStop() override;
  // StepAll with the frame length while the frame runs (mode 0); nothing paused or stopped.
  void Update(CKClock* frame) override;

  // Steps, checks contacts of, collides, places and tests every active
  // projectile of every type, in list order.
  void StepAll(float dt);
  // The same five calls for the active projectiles of one type. After a
  // release the index steps back one, so the projectile the removal moved
  // into that place is handled in the same frame.
  static void StepType(CKProjectileType* type, float dt);

  std::uint8_t GetTypeCount() const { return m_u8TypeCount; }
  CKProjectileType* GetType(std::uint32_t index) const { return index < m_u8TypeCount ? m_ppTypes[index] : nullptr; }

 private:
  CKProjectileType** m_ppTypes = nullptr;  // owned array; the types belong to the level
  std::uint8_t m_u8TypeCount = 0;
};
