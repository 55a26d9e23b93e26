#pragma once
// Starts the audio engine (and with it a graphics engine of its own) on a
// counting memory table, and checks at the end that every block came back.

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "gfx/core/memory.h"

namespace audtest {

struct MemoryLog {
  std::int32_t m_i32Live = 0;
  std::int32_t m_i32FailAfter = -1;  // allocations left before failing; -1 never
  std::vector<std::uint32_t> m_Hints;
};
MemoryLog& Memory();
GfxMemoryFunctions CountingFunctions();

class AudioEngineTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  GfxMemoryFunctions m_Functions{};
};

}  // namespace audtest
