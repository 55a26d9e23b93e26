#pragma once
// The projectile accessor and its projectile type, as far as the hero team
// fires shots. Stand-in until the projectiles are built: the type keeps the
// launches it was asked for (the last kLaunchCapacity). Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "core/objects/object.h"

// What a launch hands the projectile: its target (null: none), three zero words and its kind.
struct CKLaunchRecord {
  CKObject* m_pTarget = nullptr;
  std::uint32_t m_au32Zero[3] = {};
  std::uint32_t m_u32Kind = 0;
};

class CKProjectileType : public CKObject {
  K_CLASS(CKProjectileType, CKObject, kFamilyLogic, 195)
 public:
  static constexpr std::uint32_t kLaunchCapacity = 16;
  struct Launch {
    CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
    CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
    std::uint32_t m_u32Value = 0;
    std::uint32_t m_u32Marker = 0;
    CKLaunchRecord m_Record;
  };

  virtual void LaunchProjectile(const CKVector3& point, const CKVector3& direction, std::uint32_t value,
                                std::uint32_t marker, const CKLaunchRecord& record) {
    m_aLaunches[m_u32Launched % kLaunchCapacity] = Launch{point, direction, value, marker, record};
    ++m_u32Launched;
  }
  const Launch* GetLaunch(std::uint32_t i) const {
    return i < m_u32Launched && m_u32Launched - i <= kLaunchCapacity ? &m_aLaunches[i % kLaunchCapacity] : nullptr;
  }
  std::uint32_t GetLaunchCount() const { return m_u32Launched; }

 private:
  Launch m_aLaunches[kLaunchCapacity];
  std::uint32_t m_u32Launched = 0;
};

class CKProjectileAccessor : public CKObject {
  K_CLASS(CKProjectileAccessor, CKObject, kFamilyLogic, 196)
 public:
  CKProjectileType* GetProjectileType() const { return m_pType; }
  CKProjectileType* m_pType = nullptr;
};
