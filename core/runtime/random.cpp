/*
 * Steps one shared 32-bit state per call; from seed 1 the first result is 41.
 */
#include "core/runtime/random.h"

namespace {
std::uint32_t g_u32RandomState = 1;
}

int RandomInt() {
  g_u32RandomState = g_u32RandomState * 214013u + 2531011u;
  return static_cast<int>((g_u32RandomState >> 16) & 0x7FFFu);
}

void SeedRandom(std::uint32_t seed) { g_u32RandomState = seed; }
