#pragma once
// CKProjectileTypeScreenCoin: the money display's coins, a stand-in
// projectile type until the screen launches of the projectile types exist.
// Each pool entry is one 2D picture; a coin flies straight on the screen from
// its start's screen point to its target in kFlightTime and is hidden there.
// The panel that launches the coins steps them with its own frame
// (CKSrvProjectiles::StepType); the type is not listed in the projectile
// service. Its record: the projectile type head (byte pool size, u32 flags),
// then pool-size references to the pictures; a null or non-picture reference
// is left out of the pool (logged). Main thread only.

#include <cstdint>

#include "game/enemies/projectile.h"

class CBillboard2d;

class CKProjectileTypeScreenCoin : public CKProjectileType {
  K_CLASS(CKProjectileTypeScreenCoin, CKProjectileType, kFamilyLogic, 2012)
 public:
  static constexpr float kFlightTime = 0.5f;
  static constexpr std::uint32_t kKeptLaunches = 16;

  // One launch request as the panel made it, whether it flew or not.
  struct CoinLaunch {
    CKVector3 m_vStart{0.0f, 0.0f, 0.0f};
    CKVector3 m_vTarget{0.0f, 0.0f, 0.0f};  // world point (toward) or screen point in x, y (along)
    float m_afDirection[2] = {};            // along only
    bool m_bAlong = false;
    std::uint32_t m_u32Kind = 0;
  };
  // A pool entry: screen points from 0 to 1, y from the bottom.
  struct Flight {
    CBillboard2d* m_pPicture = nullptr;
    float m_afFrom[2] = {};
    float m_afTo[2] = {};
    float m_fAge = 0.0f;
  };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Every coin in flight is hidden and back in the pool.
  std::int32_t Reset(std::uint32_t mode) override;

  // A coin from a world point toward a world point / along a screen direction
  // toward a screen point. False when no picture is free or there is no camera.
  bool LaunchToward(const CKVector3& start, const CKVector3& target, std::uint32_t kind);
  bool LaunchAlong(const CKVector3& start, const float* direction, const float* screenTarget, std::uint32_t kind);
  // Moves the coins in flight on by `dt` seconds.
  void AdvanceCoins(float dt);
  // Gives the pool one more picture (tests; at most 255).
  void AddPicture(CBillboard2d* picture);

  void Step(std::uint8_t index, float dt) override;
  void Collide(std::uint8_t index, float dt) override { (void)index; (void)dt; }
  std::uint8_t IsFinished(std::uint8_t index) override;
  void Release(std::uint8_t index) override;
  void UpdateNode(std::uint8_t index, float dt) override;
  void ProcessContacts(std::uint8_t index) override { (void)index; }
  // A coin from the position a half-second's flight along the direction.
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  // LaunchToward with kind 0; the speed and last two arguments are not used.
  bool LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                void* fifth, void* sixth) override;

  const CoinLaunch* GetCoin(std::uint32_t i) const {
    return i < m_u32Coins && m_u32Coins - i <= kKeptLaunches ? &m_aCoins[i % kKeptLaunches] : nullptr;
  }
  std::uint32_t GetCoinCount() const { return m_u32Coins; }
  // The picture of active coin `index`, or null.
  const Flight* GetFlight(std::uint8_t index) const {
    return index < m_u8ActiveCount ? EntryAt<Flight>(index) : nullptr;
  }

 protected:
  // The screen point (0 to 1, y from the bottom) of a world point; false without a camera.
  virtual bool ToScreen(const CKVector3& point, float* out);

 private:
  void KeepCoin(const CoinLaunch& coin) { m_aCoins[m_u32Coins++ % kKeptLaunches] = coin; }
  bool Fly(const float* from, const float* to);
  static void Place(const Flight& flight);
  CoinLaunch m_aCoins[kKeptLaunches];
  std::uint32_t m_u32Coins = 0;
};
