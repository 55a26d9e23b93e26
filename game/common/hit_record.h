#pragma once
// The record of a blow the hero deals (the answer to message 0x1304): the enemy
// that was hit reads it to know how hard and in which way it was struck. The
// enemy's hit report is this record followed by the enemy's own slide and quake
// values.

#include <cstdint>

class CKObject;

struct CKHitRecord {
  static constexpr std::uint16_t kMessage = 0x1304;

  CKObject* m_pTarget = nullptr;    // filled by the caller
  CKObject* m_pAttacker = nullptr;
  float m_fStun = 0.0f;             // added to the target's stun gauge
  float m_fKnockBackA = 0.0f;       // 0: no knock-back
  float m_fKnockBackB = 0.0f;
  std::uint32_t m_u32AttackType = 0;
  std::uint32_t m_u32SubKind = 0;
  std::uint16_t m_u16Damage = 0;    // subtracted from the target's health
  std::uint8_t m_u8Powered = 0;     // a power level was active
};
