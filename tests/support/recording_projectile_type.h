/*
 * Each of the three launch overrides appends one Shot and reports success, so the calling code
 * goes on as it would after a real launch. The test then reads the shots back by index, in the
 * order they were launched. The per-projectile steps do nothing, except that Release hands its
 * index on to Remove.
 */
#pragma once
// A projectile type for tests of launching code: every launch is kept and
// answers true; nothing flies.

#include <cstdint>
#include <vector>

#include "game/enemies/projectile.h"

namespace playcore_test {

class RecordingProjectileType : public CKProjectileType {
 public:
  struct Shot {
    CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
    // For a shot made through LaunchAt this holds the target point as passed, not a direction.
    CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
    float m_fSpeed = 0.0f;
    CKObject* m_pShooter = nullptr;
    bool m_bOriented = false;
    bool m_bLocked = false;  // through LaunchLocked, with m_Lock
    // A copy, so the caller's record may go away after the launch. It stays at its defaults when
    // LaunchLocked was given a null lock, though m_bLocked is still true then.
    CKLockRecord m_Lock;
  };

  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 76; }
  void DeletingDestructor(std::uint32_t) override {}

  void Step(std::uint8_t, float) override {}
  void Collide(std::uint8_t, float) override {}
  std::uint8_t IsFinished(std::uint8_t) override { return 0; }
  void Release(std::uint8_t index) override { Remove(index); }
  void UpdateNode(std::uint8_t, float) override {}
  void ProcessContacts(std::uint8_t) override {}
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override {
    m_Shots.push_back(Shot{position, direction, speed, shooter, orientation != nullptr, false, {}});
    return true;
  }
  bool LaunchLocked(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                    const CKLockRecord* lock, const CKMatrix* orientation) override {
    m_Shots.push_back(Shot{position, direction, speed, shooter, orientation != nullptr, true,
                           lock != nullptr ? *lock : CKLockRecord{}});
    return true;
  }
  bool LaunchAt(const CKVector3& position, const CKVector3& target, float speed, CKObject* shooter, void*,
                void*) override {
    m_Shots.push_back(Shot{position, target, speed, shooter, false, false, {}});
    return true;
  }

  // The pointer goes into m_Shots, so a further launch may leave it dangling; fetch it again after
  // launching.
  const Shot* GetLaunch(std::uint32_t i) const { return i < m_Shots.size() ? &m_Shots[i] : nullptr; }
  std::uint32_t GetLaunchCount() const { return static_cast<std::uint32_t>(m_Shots.size()); }

  std::vector<Shot> m_Shots;
};

}  // namespace playcore_test
