/*
 * Gives the engine tests an allocator that counts live blocks and can be told to fail, and runs
 * the engine around each test. The allocation functions share one MemoryLog, guarded by one lock.
 * SetUp clears the log before the engine starts, so the engine's first blocks are counted;
 * TearDown stops the engine before it expects zero.
 */
#include "engine_fixture.h"

#include <cstdlib>
#include <cstring>
#include <mutex>

#include "audio/aud/engine.h"

namespace audtest {

namespace {

// The engine allocates on its stream update thread too.
std::mutex& LogLock() {
  static std::mutex lock;
  return lock;
}

// The caller must hold LogLock. A limit of 2 lets two allocations through and refuses those after;
// a negative one never refuses.
bool Allowed() {
  MemoryLog& log = Memory();
  if (log.m_i32FailAfter < 0) return true;
  if (log.m_i32FailAfter == 0) return false;
  --log.m_i32FailAfter;
  return true;
}

void* Alloc(std::size_t size, std::uint32_t hint) {
  const std::lock_guard<std::mutex> guard(LogLock());
  if (!Allowed()) return nullptr;
  void* const memory = std::malloc(size == 0 ? 1 : size);
  if (memory != nullptr) {
    ++Memory().m_i32Live;
    Memory().m_Hints.push_back(hint);
  }
  return memory;
}

void Free(void* memory) {
  const std::lock_guard<std::mutex> guard(LogLock());
  if (memory != nullptr) --Memory().m_i32Live;
  std::free(memory);
}

void* Realloc(void* memory, std::size_t size, std::uint32_t hint) {
  const std::lock_guard<std::mutex> guard(LogLock());
  if (!Allowed()) return nullptr;
  void* const grown = std::realloc(memory, size);
  if (grown != nullptr && memory == nullptr) ++Memory().m_i32Live;
  if (grown != nullptr) Memory().m_Hints.push_back(hint);
  return grown;
}

void* Calloc(std::size_t count, std::size_t size, std::uint32_t hint) {
  // Alloc takes the lock itself; taking it here as well would deadlock.
  void* const memory = Alloc(count * size, hint);
  if (memory != nullptr) std::memset(memory, 0, count * size);
  return memory;
}

}  // namespace

MemoryLog& Memory() {
  static MemoryLog log;
  return log;
}

GfxMemoryFunctions CountingFunctions() { return GfxMemoryFunctions{Alloc, Free, Realloc, Calloc}; }

void AudioEngineTest::SetUp() {
  Memory() = MemoryLog{};
  m_Functions = CountingFunctions();
  ASSERT_EQ(AudEngineStart(&m_Functions, 0), 1);
}

void AudioEngineTest::TearDown() {
  Memory().m_i32FailAfter = -1;
  AudEngineStop();
  EXPECT_FALSE(AudEngineIsStarted());
  EXPECT_EQ(Memory().m_i32Live, 0) << "every block the engines took was given back";
}

}  // namespace audtest
