/*
 * Holds an id as four 32-bit words that start at 0, so a default-made id equals the default start
 * game state; two ids match when all four words do.
 */
#pragma once
// 16-byte unique ids shared across files.

#include <cstdint>

class CKUniqueId {
 public:
  std::uint32_t m_u32Words[4] = {0, 0, 0, 0};

  bool operator==(const CKUniqueId& other) const {
    return m_u32Words[0] == other.m_u32Words[0] && m_u32Words[1] == other.m_u32Words[1] &&
           m_u32Words[2] == other.m_u32Words[2] && m_u32Words[3] == other.m_u32Words[3];
  }
  bool operator!=(const CKUniqueId& other) const { return !(*this == other); }
  bool Parse(const char* text);
  static CKUniqueId DefaultStartGameState() { return CKUniqueId{}; }
};
