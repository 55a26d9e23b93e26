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
  K_CLASS(CKProjectileType, CKObject, kFamilyLogic, 76)
 public:
  static constexpr std::uint32_t kLaunchCapacity = 16;
  struct Shot {
    CKVector3 m_vPoint{0.0f, 0.0f, 0.0f};
    CKVector3 m_vDirection{0.0f, 0.0f, 0.0f};
    std::uint32_t m_u32Value = 0;
    std::uint32_t m_u32Marker = 0;
    CKLaunchRecord m_Record;
    // Launch and LaunchEx: the speed, the shooter and whether an orientation was given.
    float m_fSpeed = 0.0f;
    CKObject* m_pShooter = nullptr;
    bool m_bOriented = false;
  };

  virtual void LaunchProjectile(const CKVector3& point, const CKVector3& direction, std::uint32_t value,
                                std::uint32_t marker, const CKLaunchRecord& record) {
    m_aLaunches[m_u32Launched % kLaunchCapacity] = Shot{point, direction, value, marker, record};
    ++m_u32Launched;
  }
  // A projectile from the position along the unit direction at the speed, reporting to the shooter
  // (may be null), starting with the orientation's matrix when one is given. Recorded like the
  // others; always answers true.
  virtual bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                      const CKMatrix* orientation) {
    Shot shot;
    shot.m_vPoint = position;
    shot.m_vDirection = direction;
    shot.m_fSpeed = speed;
    shot.m_pShooter = shooter;
    shot.m_bOriented = orientation != nullptr;
    m_aLaunches[m_u32Launched % kLaunchCapacity] = shot;
    ++m_u32Launched;
    return true;
  }
  // Launch with a fifth argument that is not used.
  virtual bool LaunchEx(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
                        CKObject* unused, const CKMatrix* orientation) {
    (void)unused;
    return Launch(position, direction, speed, shooter, orientation);
  }
  const Shot* GetLaunch(std::uint32_t i) const {
    return i < m_u32Launched && m_u32Launched - i <= kLaunchCapacity ? &m_aLaunches[i % kLaunchCapacity] : nullptr;
  }
  std::uint32_t GetLaunchCount() const { return m_u32Launched; }

 private:
  Shot m_aLaunches[kLaunchCapacity];
  std::uint32_t m_u32Launched = 0;
};

// The money display's coins go through the accessor too: one toward a world point, or one along a
// screen direction toward a screen point. Stand-in until the projectiles are built: the accessor
// keeps the last kCoinCapacity launches, and each coin flies straight from its start to its
// target on the screen in kCoinFlightTime as one of the accessor's 2D pictures (a launch with no
// free picture, or without a camera to place it, flies unseen). Its record: a count and the
// pictures. Main thread only.
class CBillboard2d;

class CKProjectileAccessor : public CKObject {
  K_CLASS(CKProjectileAccessor, CKObject, kFamilyLogic, 120)
 public:
  static constexpr std::uint32_t kCoinCapacity = 16, kMostPictures = 16;
  static constexpr float kCoinFlightTime = 0.5f;
  struct CoinLaunch {
    CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
    CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};  // world point (toward) or screen point in x, y (along)
    float m_afDirection[2] = {};            // along only
    bool m_bAlong = false;
    std::uint32_t m_u32Kind = 0;
  };
  // A picture in flight: screen points from 0 to 1, y from the bottom; age < 0: idle.
  struct Flight {
    CBillboard2d* m_pPicture = nullptr;
    float m_afFrom[2] = {};
    float m_afTo[2] = {};
    float m_fAge = -1.0f;
  };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Reset(std::uint32_t mode) override;
  void ReleaseData() override;

  CKProjectileType* GetProjectileType() const { return m_pType; }
  virtual void LaunchToward(const CKVector3& start, const CKVector3& target, std::uint32_t kind);
  virtual void LaunchAlong(const CKVector3& start, const float* direction, const float* screenTarget,
                           std::uint32_t kind);
  // Moves the coins in flight on by `dt` seconds; a coin at its target is hidden.
  void AdvanceCoins(float dt);
  const CoinLaunch* GetCoin(std::uint32_t i) const {
    return i < m_u32Coins && m_u32Coins - i <= kCoinCapacity ? &m_aCoins[i % kCoinCapacity] : nullptr;
  }
  std::uint32_t GetCoinCount() const { return m_u32Coins; }
  std::uint32_t GetPictureCount() const { return m_u32Pictures; }
  const Flight& GetFlight(std::uint32_t picture) const { return m_aFlights[picture]; }
  // Gives the accessor a picture (up to kMostPictures).
  void AddPicture(CBillboard2d* picture);
  CKProjectileType* m_pType = nullptr;

 protected:
  // The screen point (0 to 1, y from the bottom) of a world point; false without a camera.
  virtual bool ToScreen(const CKVector3& point, float* out);

 private:
  void KeepCoin(const CoinLaunch& coin) { m_aCoins[m_u32Coins++ % kCoinCapacity] = coin; }
  void Fly(const float* from, const float* to);
  void Place(Flight& flight);
  CoinLaunch m_aCoins[kCoinCapacity];
  std::uint32_t m_u32Coins = 0;
  Flight m_aFlights[kMostPictures];
  std::uint32_t m_u32Pictures = 0;
};
