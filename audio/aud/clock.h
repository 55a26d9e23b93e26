#pragma once
// The audio engine's clock (engine module 15), on the platform's monotonic
// high-resolution counter. Readings are the counter's low 32 bits; differences
// are taken modulo 2^32, so they stay right across a wrap of the low word as
// long as they are read more often than once per wrap.

#include <cstdint>

struct AudClock {
  std::uint32_t m_u32Start;
  std::uint32_t m_u32HighResolution;  // 1 when the counter is present
  std::uint32_t m_u32Frequency;       // low 32 bits of the counter's frequency
};

std::int32_t AudClockOpen();
std::uint32_t AudClockNow();
std::uint32_t AudClockFrequency();
std::uint32_t AudClockElapsed();  // now - start, modulo 2^32
void AudClockRestart();
const AudClock* AudGetClock();
