#include "core/runtime/unique_id.h"

#include <cmath>

#include "core/io/stream.h"

namespace {

const CKUniqueId s_NullId;

// Truncation toward zero with the x86 answer for NaN and out-of-range values
// (the "integer indefinite" 0x8000000000000000).
std::int64_t TruncateToInt64(double value) {
  if (!(value >= -9223372036854775808.0 && value < 9223372036854775808.0)) return INT64_MIN;
  return static_cast<std::int64_t>(value);
}

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One "%x" conversion: optional white space, optional 0x prefix, then at least
// one hex digit. Leading zeros are free; more than 32 significant bits fail.
bool ScanHexWord(const char*& cursor, std::uint32_t* word) {
  const char* p = cursor;
  while (IsSpace(*p)) ++p;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X') && HexDigit(p[2]) >= 0) p += 2;
  if (HexDigit(*p) < 0) return false;
  std::uint64_t value = 0;
  for (int digit; (digit = HexDigit(*p)) >= 0; ++p) {
    value = (value << 4) | static_cast<std::uint64_t>(digit);
    if (value > 0xFFFFFFFFu) return false;
  }
  *word = static_cast<std::uint32_t>(value);
  cursor = p;
  return true;
}

}  // namespace

const CKUniqueId& CKUniqueId::Null() { return s_NullId; }

void CKUniqueId::Generate(double gameClockSeconds) {
  const std::uint64_t micros = static_cast<std::uint64_t>(TruncateToInt64(gameClockSeconds * 1000000.0));
  m_u32Words[0] = static_cast<std::uint32_t>(micros);
  m_u32Words[1] = static_cast<std::uint32_t>(micros >> 32);
  m_u32Words[2] = 0;
  m_u32Words[3] = 0;
}

bool CKUniqueId::Parse(const char* text) {
  std::uint32_t words[4] = {};
  const char* p = text;
  bool ok = p != nullptr;
  for (int i = 0; ok && i < 4; ++i) {
    if (i > 0) {
      // ", " in the pattern: a comma, then any white space.
      if (*p != ',') { ok = false; break; }
      ++p;
      while (IsSpace(*p)) ++p;
    }
    if (p[0] != '0' || p[1] != 'x') { ok = false; break; }
    p += 2;
    ok = ScanHexWord(p, &words[i]);
  }
  if (!ok) {
    Clear();
    return false;
  }
  for (int i = 0; i < 4; ++i) m_u32Words[i] = words[i];
  return true;
}

std::int32_t CKUniqueId::Read(CKStream* stream) { return stream->Read(m_u32Words, 16); }

std::int32_t CKUniqueId::Write(CKStream* stream) const { return stream->Write(m_u32Words, 16); }
