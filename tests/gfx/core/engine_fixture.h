#pragma once
// Engine set-up shared by the graphics-engine core tests: counting memory
// functions and the stand-in device, reset around every test.

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/standin_device.h"

namespace gfxtest {

struct MemoryLog {
  std::int32_t m_i32Live = 0;
  std::int32_t m_i32FailAfter = -1;  // allocations left before they start failing; -1: never
  std::vector<std::uint32_t> m_Hints;
  std::vector<std::size_t> m_Sizes;
};

MemoryLog& Memory();
GfxMemoryFunctions CountingFunctions();

// The engine's error record, read (and emptied).
GfxError TakeError();

struct EngineFixture : ::testing::Test {
  void SetUp() override;
  void TearDown() override;
  // Init, open and start on the stand-in device.
  void StartEngine(std::uint32_t flags = 0, std::int32_t arenaSize = 4096);
  static void ShutDownEngine();
  int m_iWindow = 1;
};

}  // namespace gfxtest
