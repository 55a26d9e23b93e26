#pragma once
// CKProjectileTypeScrap: debris. Pieces fly for a random lifetime under
// gravity and air drag, may spin, shrink and fade out, bounce off the ground
// or stop on it, and leave particles. They touch no volume, deal no damage
// and report to no one. The pool contract is CKProjectileType's. Main thread
// only.
//
// Level record (mode 0): the type head (byte pool size, u32 flags), ten f32
// (gravity, bounce, lifetime, spin rate, radius, lifetime spread, fade time,
// drag in percent a second, minimum scale, maximum scale), pool-size scene
// nodes, the release particle node and the flight particle node.

#include <cstdint>

#include "game/enemies/projectile.h"
#include "physics/collision/collision_object.h"

class CParticlesNodeFx;
class CSGLeaf;

class CKProjectileTypeScrap : public CKProjectileType {
  K_CLASS(CKProjectileTypeScrap, CKProjectileType, kFamilyLogic, 77)
 public:
  static constexpr std::uint32_t kFlagBounce = 0x1;
  static constexpr std::uint32_t kFlagSpin = 0x2;
  static constexpr std::uint32_t kFlagReleaseParticles = 0x4;
  static constexpr std::uint32_t kFlagFlightParticles = 0x8;
  static constexpr std::uint32_t kFlagShrink = 0x10;
  static constexpr std::uint32_t kFlagRandomTurn = 0x20;
  static constexpr std::uint32_t kFlagFade = 0x40;
  static constexpr std::uint32_t kFlagGroundTest = 0x80;
  static constexpr std::uint8_t kEntryActive = 0x1;
  // Set by the bouncing ground test once a lookup found ground below the piece (0 or 1).
  static constexpr std::uint8_t kEntryOverGround = 0x2;

  struct Entry {
    CSGLeaf* m_pNode;
    CKVector3 m_vPosition;
    CKVector3 m_vVelocity;  // units a second
    float m_fSpinStep;      // radians this frame
    float m_fScale;
    float m_fAge;
    float m_fLifetime;
    std::uint8_t m_u8Flags;
    CKGroundContact m_Contact;
  };

  CKProjectileTypeScrap();

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;

  void Step(std::uint8_t index, float dt) override;
  // With the ground test (0x80): CollideBounce with 0x1, else CollideStop.
  void Collide(std::uint8_t index, float dt) override;
  // 1 when the piece stopped, or has outlived its lifetime (at once for a
  // lifetime that is not positive).
  std::uint8_t IsFinished(std::uint8_t index) override;
  // Release particles with 0x4, then Remove.
  void Release(std::uint8_t index) override;
  void Remove(std::uint8_t index) override;
  // Shrinks (0x10), places, spins (0x2) and fades (0x40) the node; `dt` is the frame length.
  void UpdateNode(std::uint8_t index, float dt) override;
  // The shooter is not kept.
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  // Scraps cannot be aimed: always false.
  bool LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                void* fifth, void* sixth) override;
  void ProcessContacts(std::uint8_t index) override { (void)index; }

  // Ground contact 1: pushed out and reflected; 2 or 3: the horizontal speed
  // turns back, and the piece goes back to its node's place, or ends when it
  // was already off the ground the step before. A piece that has not been over
  // ground since its launch (contact 0 or 1) flies on whatever the lookup says.
  virtual void CollideBounce(std::uint8_t index);
  // Any ground found below ends the piece.
  virtual void CollideStop(std::uint8_t index);
  // Sets up entry `index` (a pool-table slot) for a launch.
  virtual void SetUpEntry(std::uint8_t index, const CKVector3& position, const CKVector3& direction, float speed,
                          const CKMatrix* orientation);

  const Entry* GetEntry(std::uint8_t index) const { return index < m_u8ActiveCount ? EntryAt<Entry>(index) : nullptr; }
  const Entry* GetPoolEntry(std::uint8_t slot) const { return EntryAt<Entry>(slot); }
  float GetGravity() const { return m_fGravity; }
  float GetBounce() const { return m_fBounce; }
  float GetLifetime() const { return m_fLifetime; }
  float GetSpinRate() const { return m_fSpinRate; }
  float GetRadius() const { return m_fRadius; }
  float GetLifetimeSpread() const { return m_fLifetimeSpread; }
  float GetFadeTime() const { return m_fFadeTime; }
  float GetDrag() const { return m_fDrag; }
  float GetMinimumScale() const { return m_fMinScale; }
  float GetMaximumScale() const { return m_fMaxScale; }
  CParticlesNodeFx* GetReleaseNode() const { return m_pReleaseParticles; }
  CParticlesNodeFx* GetFlightNode() const { return m_pFlightParticles; }
  // The fade's alpha byte at `age` of a piece living `lifetime` seconds (255 before the fade).
  std::uint8_t FadeAlpha(float age, float lifetime) const;

 private:
  void FindGroundBelow(Entry& entry);
  void End(Entry& entry) { entry.m_u8Flags = static_cast<std::uint8_t>(entry.m_u8Flags & ~kEntryActive); }

  float m_fGravity = 0.0f;
  float m_fBounce = 0.0f;
  float m_fLifetime = 0.0f;
  float m_fSpinRate = 0.0f;
  float m_fRadius = 0.0f;
  float m_fLifetimeSpread = 0.0f;
  float m_fFadeTime = 0.0f;
  float m_fDrag = 0.0f;
  float m_fMinScale = 1.0f;
  float m_fMaxScale = 1.0f;
  CParticlesNodeFx* m_pReleaseParticles = nullptr;
  CParticlesNodeFx* m_pFlightParticles = nullptr;
};
