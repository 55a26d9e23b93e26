/*
 * Runs the engine on malloc-backed memory functions that share one log of live blocks, hints and
 * sizes, so a test can make allocations fail and check that nothing leaks. The log is cleared
 * before the engine first allocates, and tear-down takes the engine back to no state before it
 * reads the live count.
 */
#include "engine_fixture.h"

namespace gfxtest {

namespace {

// Spends one unit of the allowance: with m_i32FailAfter at 2, two calls pass and the third and
// later ones fail.
bool Allowed() {
  MemoryLog& log = Memory();
  if (log.m_i32FailAfter < 0) return true;
  if (log.m_i32FailAfter == 0) return false;
  --log.m_i32FailAfter;
  return true;
}

void* Alloc(std::size_t size, std::uint32_t hint) {
  if (!Allowed()) return nullptr;
  void* memory = std::malloc(size);
  if (memory != nullptr) {
    ++Memory().m_i32Live;
    Memory().m_Hints.push_back(hint);
    Memory().m_Sizes.push_back(size);
  }
  return memory;
}

void Free(void* memory) {
  if (memory != nullptr) --Memory().m_i32Live;
  std::free(memory);
}

void* Realloc(void* memory, std::size_t size, std::uint32_t hint) {
  if (!Allowed()) return nullptr;
  void* grown = std::realloc(memory, size);
  // Only a null input makes a new block; resizing one leaves the live count alone.
  if (grown != nullptr && memory == nullptr) ++Memory().m_i32Live;
  if (grown != nullptr) Memory().m_Hints.push_back(hint);
  return grown;
}

void* Calloc(std::size_t count, std::size_t size, std::uint32_t hint) {
  void* memory = Alloc(count * size, hint);
  if (memory != nullptr) std::memset(memory, 0, count * size);
  return memory;
}

}  // namespace

MemoryLog& Memory() {
  static MemoryLog log;
  return log;
}

GfxMemoryFunctions CountingFunctions() { return GfxMemoryFunctions{Alloc, Free, Realloc, Calloc}; }

GfxError TakeError() {
  GfxError error{};
  GfxErrorGet(&error);
  return error;
}

void EngineFixture::SetUp() {
  Memory() = MemoryLog{};
  GfxStandInDeviceReset();
  GfxEngineSetDeviceDriver(nullptr);
}

void EngineFixture::ShutDownEngine() {
  // Each step leaves the state the next one tests for, so shutdown can begin at any stage.
  if (GfxEngineGetState() == kGfxEngineStateStarted) GfxEngineStop();
  if (GfxEngineGetState() == kGfxEngineStateOpened) GfxEngineClose();
  if (GfxEngineGetState() == kGfxEngineStateInitialised) GfxEngineTerm();
}

void EngineFixture::TearDown() {
  Memory().m_i32FailAfter = -1;
  // Lifts refusals a test left on; a refused close would keep the engine open.
  GfxStandInDeviceReset();
  ShutDownEngine();
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone);
  EXPECT_EQ(Memory().m_i32Live, 0) << "every block the engine took was given back";
  TakeError();
}

void EngineFixture::StartEngine(std::uint32_t flags, std::int32_t arenaSize) {
  const GfxMemoryFunctions functions = CountingFunctions();
  ASSERT_EQ(GfxEngineInit(&functions, flags, arenaSize), 1);
  ASSERT_EQ(GfxEngineOpen(&m_iWindow), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
}

}  // namespace gfxtest
