#pragma once
// CKUniqueId: the 16-byte id that names an object across files. Four 32-bit
// words, stored in streams as 16 raw bytes in word order. All words 0 is the
// null id.

#include <cstdint>

class CKStream;

class CKUniqueId {
 public:
  std::uint32_t m_u32Words[4] = {0, 0, 0, 0};

  // Words 0 and 1: low and high halves of the game-clock time in whole
  // microseconds; words 2 and 3 stay 0. Ids made in the same microsecond are equal.
  void Generate(double gameClockSeconds);
  // Reads four hexadecimal words written "0x%x, 0x%x, 0x%x, 0x%x" (text after
  // the fourth word is ignored). A text that does not hold four words, or a
  // word above 32 bits, clears the id and answers false.
  bool Parse(const char* text);

  std::int32_t Read(CKStream* stream);         // answers the bytes read (16 when whole)
  std::int32_t Write(CKStream* stream) const;  // answers the bytes written

  bool Equals(const CKUniqueId& other) const {
    return m_u32Words[0] == other.m_u32Words[0] && m_u32Words[1] == other.m_u32Words[1] &&
           m_u32Words[2] == other.m_u32Words[2] && m_u32Words[3] == other.m_u32Words[3];
  }
  bool operator==(const CKUniqueId& other) const { return Equals(other); }
  bool operator!=(const CKUniqueId& other) const { return !Equals(other); }
  void Clear() { m_u32Words[0] = m_u32Words[1] = m_u32Words[2] = m_u32Words[3] = 0; }
  bool IsNull() const { return (m_u32Words[0] | m_u32Words[1] | m_u32Words[2] | m_u32Words[3]) == 0; }

  // The engine's shared null id, cleared when the program starts.
  static const CKUniqueId& Null();
  // The application record's start game state when "-GameState" is absent: the null id.
  static CKUniqueId DefaultStartGameState() { return CKUniqueId{}; }
};

static_assert(sizeof(CKUniqueId) == 16, "unique ids are 16 bytes on disk and in records");
