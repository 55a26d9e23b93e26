#pragma once
// CKSandal (family 12, class 188, type 12044): a projectile type whose
// projectiles are animated scene nodes without collision. A thrown sandal
// plays a blend of the two flight animations of its animation pair (0
// forwards, 1 backwards), weighted by the throw direction against the
// shooter's facing, fades out before its lifetime ends (option bit 1) and may
// leave a puff of particles when released (option bit 0). The pool contract
// is CKProjectileType's.
//
// Level record (mode 0): the type head (byte pool size, u32 options), f32
// lifetime, f32 fade time, the release particle node, pool-size animated
// nodes and the animation pair. A record shorter than that fails (logged).
// Main thread only.

#include <cstdint>

#include "game/enemies/projectile.h"

class CAnimatedNode;
class CAnimationDictionary;
class CParticlesNodeFx;

class CKSandal : public CKProjectileType {
  K_CLASS(CKSandal, CKProjectileType, kFamilyLogic, 188)
 public:
  static_assert(kTypeId == 12044);
  static constexpr std::uint32_t kOptionReleaseParticles = 0x1;
  static constexpr std::uint32_t kOptionFade = 0x2;
  static constexpr float kFacingLimit = 0.7f;
  static constexpr float kBlendScale = 0.71428573f;

  struct Record {
    CAnimatedNode* m_pNode;
    CKVector3 m_vPosition;
    float m_fWeight;   // 0 backwards .. 1 forwards
    float m_fElapsed;  // seconds since the launch
  };

  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The base's, then the animation pair's.
  std::int32_t Reset(std::uint32_t mode) override;

  void Step(std::uint8_t index, float dt) override;
  void Collide(std::uint8_t index, float dt) override {
    (void)index;
    (void)dt;
  }
  std::uint8_t IsFinished(std::uint8_t index) override;
  // Hides the node, puffs the release particles (option bit 0), then Remove.
  void Release(std::uint8_t index) override;
  // Hides the node; the last active record takes its place.
  void Remove(std::uint8_t index) override;
  // The fade (option bit 1).
  void UpdateNode(std::uint8_t index, float dt) override;
  // False with a full pool, without a shooter or with a shooter that is not a hook.
  bool Launch(const CKVector3& position, const CKVector3& direction, float speed, CKObject* shooter,
              const CKMatrix* orientation) override;
  bool LaunchAt(const CKVector3& position, const CKVector3& target, float horizontalSpeed, CKObject* shooter,
                void* fifth, void* sixth) override;
  void ProcessContacts(std::uint8_t index) override { (void)index; }

  // The fade's alpha at `elapsed`: 255 before lifetime - fade time, then down to 0 at the lifetime.
  std::uint8_t FadeAlpha(float elapsed) const;
  const Record* GetRecord(std::uint8_t index) const { return index < m_u8ActiveCount ? EntryAt<Record>(index) : nullptr; }
  const Record* GetPoolRecord(std::uint8_t slot) const { return EntryAt<Record>(slot); }

  float m_fLifetime = 0.0f;
  float m_fFadeTime = 0.0f;
  CParticlesNodeFx* m_pReleaseParticles = nullptr;
  CAnimationDictionary* m_pAnimations = nullptr;
};
