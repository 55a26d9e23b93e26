#pragma once
// The game benchmarks' frame clock: 60 frames a second, moved on by hand.

#include "core/runtime/clock.h"

class BenchFixedClock : public CKClock {
 public:
  BenchFixedClock() {
    for (std::uint32_t i = 0; i < kClockChannelCount; ++i) m_afTotal[i] = m_afPrevious[i] = m_afStep[i] = 0.0f;
    m_afStep[0] = 1.0f / 60.0f;
    m_fLastTime = -1.0f;
  }
  float GetTime() override { return 0.0f; }
  void Advance() { m_afTotal[0] += m_afStep[0]; }
};
