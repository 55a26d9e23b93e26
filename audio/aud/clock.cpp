#include "audio/aud/clock.h"

#include "platform/os/thread.h"

namespace {
AudClock g_Clock{0, 0, 1000};
}  // namespace

// The platform counter is always present; the millisecond-timer fallback has
// nothing to serve here.
std::int32_t AudClockOpen() {
  g_Clock.m_u32HighResolution = 1;
  g_Clock.m_u64Frequency = static_cast<std::uint64_t>(os::QueryPerformanceFrequency());
  g_Clock.m_u64Start = AudClockNow();
  return 1;
}

std::uint64_t AudClockNow() { return static_cast<std::uint64_t>(os::QueryPerformanceCounter()); }

std::uint64_t AudClockFrequency() { return g_Clock.m_u32HighResolution != 0 ? g_Clock.m_u64Frequency : 1000; }

std::uint64_t AudClockElapsed() { return AudClockNow() - g_Clock.m_u64Start; }

void AudClockRestart() { g_Clock.m_u64Start = AudClockNow(); }

const AudClock* AudGetClock() { return &g_Clock; }
