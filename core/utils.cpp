/*
 * XORs each byte of a string into one of four rotating byte lanes.
 */
#include "core/utils.h"

std::uint32_t HashString(const char* text) {
  std::uint32_t hash = 0;
  if (!text) return 0;
  for (std::uint32_t i = 0; text[i]; ++i)
    hash ^= static_cast<std::uint32_t>(static_cast<unsigned char>(text[i])) << ((i & 3u) * 8u);
  return hash;
}
