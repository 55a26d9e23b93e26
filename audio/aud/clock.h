#pragma once
// The audio engine's clock (engine module 15), on the platform's monotonic
// high-resolution counter. Readings keep all 64 bits of the counter: at the
// host's 1 GHz counter the low word alone wraps every 4.29 s, and an interval
// longer than that would be lost.

#include <cstdint>

struct AudClock {
  std::uint64_t m_u64Start;
  std::uint32_t m_u32HighResolution;  // 1 when the counter is present
  std::uint64_t m_u64Frequency;
};

std::int32_t AudClockOpen();
std::uint64_t AudClockNow();
std::uint64_t AudClockFrequency();
std::uint64_t AudClockElapsed();  // now - start
void AudClockRestart();
const AudClock* AudGetClock();
