#pragma once
// CKHkPxObject (family 2, class 107, type 6850): ties a physics body of the
// level to particle effects. While the body moves (|vx| + |vy| + |vz| of its
// linear velocity at least 2.0) and reports contact data, it emits particles
// at its contact points along the contacts' relative velocity: with option
// bit 0 where it scrapes another body, with bit 1 where it touches the ground
// (the ring of contact groups, later groups emitting more). At most
// kParticlesMaxQueuedPoints points go to each particle node a frame.
//
// The hook only reads the body. Bodies are loaded data and nothing in the
// program moves them (docs/physics.md), so the hook emits only where code
// sets a body's velocity and contact data.
//
// Main thread only.

#include <cstdint>

#include "core/math/math.h"
#include "game/mechanisms/meca_hook.h"

class CKPxBody;
class CParticlesNodeFx;

class CKHkPxObject : public CKHkMeca {
  K_CLASS(CKHkPxObject, CKHkMeca, kFamilyHook, 107)
 public:
  static_assert(kTypeId == 6850);
  static constexpr std::uint8_t kEmitBodyContacts = 0x1;
  static constexpr std::uint8_t kEmitGroundContacts = 0x2;
  // The body's speed (sum of the absolute linear components) below which nothing emits.
  static constexpr float kMinSpeed = 2.0f;

  // After the hook's, mode 0: emit options (u8), body, body-contact particles,
  // threshold and speed factor (f32), ground-contact particles, threshold and
  // speed factor, a further reference and four 32-bit values (kept, unused).
  // 0 (logged) when cut short.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void Update(CKClock* frame) override;

  // The emission count of ground-contact group g (1 .. count) for the
  // emitter's count n: g x n / count, truncated; n for a count of 0.
  static std::int32_t GroupEmissionCount(std::uint32_t g, std::int32_t n, std::uint32_t count) {
    return count == 0 ? n : static_cast<std::int32_t>(static_cast<std::int64_t>(g) * n / count);
  }
  // The velocity of `body` at the point r relative to it: angular x r + linear.
  static CKVector3 PointVelocity(const CKPxBody* body, const CKVector3& r);

  std::uint8_t m_u8EmitOptions = 0;
  CKPxBody* m_pBody = nullptr;
  CParticlesNodeFx* m_pBodyParticles = nullptr;
  float m_fBodyThreshold = 0.0f;
  float m_fBodySpeedFactor = 0.0f;
  CParticlesNodeFx* m_pGroundParticles = nullptr;
  float m_fGroundThreshold = 0.0f;
  float m_fGroundSpeedFactor = 0.0f;
  CKObject* m_pFurther = nullptr;
  std::uint32_t m_au32Further[4] = {};

 private:
  void EmitBodyContacts();
  void EmitGroundContacts();
};
