/*
 * Stateless text and integer helpers that work on their arguments alone and fold only ASCII
 * letters, whatever the locale.
 */
#include "audio/aud/helpers.h"

#include <bit>

namespace {
char Upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
}  // namespace

std::int32_t AudCompareNoCase(const char* a, const char* b, std::uint32_t n) {
  for (std::uint32_t i = 0; i < n; ++i) {
    const char ca = Upper(a[i]);
    const char cb = Upper(b[i]);
    // Signed bytes sort characters from 0x80 up below the terminator: 0x80 against 'A' gives -128
    // - 65 = -193.
    if (ca != cb) return static_cast<std::int8_t>(ca) - static_cast<std::int8_t>(cb);
    if (ca == '\0') break;
  }
  return 0;
}

void AudMultiply64(std::uint32_t a, std::uint32_t b, std::uint32_t* high, std::uint32_t* low) {
  const std::uint64_t product = (static_cast<std::uint64_t>(a) * b) & 0x7FFFFFFFFFFFFFFFull;
  *high = static_cast<std::uint32_t>(product >> 32);
  *low = static_cast<std::uint32_t>(product);
}

std::uint32_t AudLowestSetBit(std::uint32_t value) {
  return value == 0 ? 32u : static_cast<std::uint32_t>(std::countr_zero(value));
}
