#pragma once
// The record a hit's source fills in when the hero asks it how it hits
// (message 0xC32). Enemies, projectiles and mechanisms include this header
// alone: the hero and the source agree on it without knowing each other.

#include <cstdint>

#include "core/math/math.h"

class CKObject;

struct CKHitRequest {
  static constexpr std::uint16_t kMessage = 0xC32;

  // The point the hero is thrown away from (the source's position); zero until the source writes it.
  CKVector3 m_vSourcePosition{0.0f, 0.0f, 0.0f};
  CKObject* m_pHero = nullptr;
  // The value passed to the hit: the touching object (a damaging volume), or null.
  CKObject* m_pTouchingObject = nullptr;
  // The knock-back: {speed, vertical speed, deceleration factor}.
  CKVector3 m_vImpulse{0.0f, 0.0f, 0.0f};
  // The knock-back's facing mode (0, 1 or 2); every source writes 0 today.
  std::uint32_t m_u32Kind = 0;
  std::uint8_t m_u8Damage = 0;
  // Set to hit even a protected or invulnerable hero.
  std::uint8_t m_u8HitThroughProtection = 0;
};
