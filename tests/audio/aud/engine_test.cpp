/*
 * Checks starting and stopping the audio engine through a module table whose entries are swapped
 * for tracing wrappers, so that opens and closes can be compared as ordered lists of strings. The
 * fixture resets the shared allocation log and the trace before each test, and afterwards restores
 * the entries, stops the engine and expects no live block. The tests cover a refused module, a
 * failed allocation at each point of the start, a graphics engine run by the host, and classes
 * registered again after a restart. The last test works on plain functions and needs no engine.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "audio/aud/class_makers.h"
#include "audio/aud/detail/engine_state.h"
#include "audio/aud/engine.h"
#include "audio/aud/memory.h"
#include "audio/aud/object_model.h"
#include "engine_fixture.h"
#include "gfx/core/engine.h"

namespace {

using audtest::CountingFunctions;
using audtest::Memory;

// Wraps every module entry so that the test sees opens and closes in order and
// can make one open fail.
struct ModuleTrace {
  AudEngineModule m_aOriginal[kAudModuleCount];
  std::vector<std::string> m_Events;
  // Index of the module whose open reports failure; -1 matches no module.
  int m_iFailing = -1;
};
ModuleTrace g_Trace;

// An entry's open and close take no arguments, so the index has to be part of the function: each K
// gives a wrapper of its own.
template <int K>
std::int32_t TracedOpen() {
  g_Trace.m_Events.push_back("open " + std::to_string(K));
  // The event is already recorded, so a refusing module shows an open and no close. Its real open
  // never runs, and so there is nothing of it to undo.
  if (K == g_Trace.m_iFailing) return 0;
  return g_Trace.m_aOriginal[K].m_pfnOpen();
}
template <int K>
void TracedClose() {
  g_Trace.m_Events.push_back("close " + std::to_string(K));
  g_Trace.m_aOriginal[K].m_pfnClose();
}

template <int... K>
void Wrap(std::integer_sequence<int, K...>) {
  // The comma fold saves each entry before replacing it. Wrapping twice without restoring would
  // save the wrappers as originals, and TracedOpen<K> would then call itself without end.
  AudEngineModule* const modules = AudEngineModules();
  ((g_Trace.m_aOriginal[K] = modules[K], modules[K] = AudEngineModule{TracedOpen<K>, TracedClose<K>}), ...);
}

struct EngineStartTest : ::testing::Test {
  void SetUp() override {
    Memory() = audtest::MemoryLog{};
    g_Trace.m_Events.clear();
    g_Trace.m_iFailing = -1;
    Wrap(std::make_integer_sequence<int, kAudModuleCount>{});
  }
  void TearDown() override {
    // The originals go back before the stop, so later tests find an unwrapped table to save. For
    // tests that stopped the engine themselves, the stop below is a second one and has to do no
    // harm.
    for (std::uint32_t i = 0; i < kAudModuleCount; ++i) AudEngineModules()[i] = g_Trace.m_aOriginal[i];
    AudEngineStop();
    EXPECT_EQ(Memory().m_i32Live, 0);
  }
  GfxMemoryFunctions m_Functions = CountingFunctions();
};

// Both ends are included and their order gives the direction: from 2 to 0 yields 2, 1, 0. Equal
// ends yield one event, so an empty sequence cannot be asked for.
std::vector<std::string> Sequence(const char* verb, int from, int to) {
  std::vector<std::string> events;
  for (int k = from; from <= to ? k <= to : k >= to; k += from <= to ? 1 : -1) events.push_back(verb + std::to_string(k));
  return events;
}

TEST_F(EngineStartTest, ModulesOpenInOrderAndCloseInReverse) {
  ASSERT_EQ(AudEngineStart(&m_Functions, 0), 1);
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateStarted) << "no graphics engine ran: module 0 started one";
  EXPECT_TRUE(AudEngineIsStarted());
  EXPECT_FALSE(AudFrameIsOpen());
  EXPECT_EQ(g_Trace.m_Events, Sequence("open ", 0, 15));
  EXPECT_NE(AudRootType(), nullptr);
  EXPECT_NE(AudRootInstance(), nullptr);
  EXPECT_EQ(AudGetAlignment(), 16u);
  // Drops the opens, so the next comparison sees closes alone.
  g_Trace.m_Events.clear();
  AudEngineStop();
  EXPECT_EQ(g_Trace.m_Events, Sequence("close ", 15, 0));
  EXPECT_FALSE(AudEngineIsStarted());
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone) << "module 0 stops what it started";
}

TEST_F(EngineStartTest, AFailingModuleClosesTheOpenedOnesInReverse) {
  for (const int failing : {1, 7, 14, 15}) {
    g_Trace.m_Events.clear();
    g_Trace.m_iFailing = failing;
    EXPECT_EQ(AudEngineStart(&m_Functions, 0), 0) << "module " << failing;
    std::vector<std::string> expected = Sequence("open ", 0, failing);
    // For module 0 the range would run from -1 up to 0 and name closes that cannot happen. For 7
    // it gives closes 6 down to 0, after opens 0 to 7.
    if (failing > 0) {
      const std::vector<std::string> closes = Sequence("close ", failing - 1, 0);
      expected.insert(expected.end(), closes.begin(), closes.end());
    }
    EXPECT_EQ(g_Trace.m_Events, expected);
    EXPECT_FALSE(AudEngineIsStarted());
    EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateNone);
    EXPECT_EQ(Memory().m_i32Live, 0) << "nothing half-open after module " << failing;
  }
  g_Trace.m_iFailing = -1;
  EXPECT_EQ(AudEngineStart(&m_Functions, 0), 1) << "a later start works";
}

TEST_F(EngineStartTest, AllocationFailuresAtAnyPointLeaveNothingHalfOpen) {
  // The graphics engine runs as the host, so every allocation counted here is
  // the audio engine's. Fail the n-th for every n the start makes.
  ASSERT_EQ(GfxEngineInit(&m_Functions, 0, 1024), 1);
  std::int32_t window = 1;
  ASSERT_EQ(GfxEngineOpen(&window), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  // The host's graphics engine holds these blocks throughout, so a failed start must return to
  // this count, not to zero.
  const std::int32_t hostLive = Memory().m_i32Live;
  for (int n = 0;; ++n) {
    // Lets n allocations through and fails the next. It is disarmed right after the start, so that
    // the stop and the checks run with a working allocator.
    Memory().m_i32FailAfter = n;
    const std::int32_t started = AudEngineStart(&m_Functions, 1);
    Memory().m_i32FailAfter = -1;
    if (started == 1) {
      AudEngineStop();
      EXPECT_EQ(Memory().m_i32Live, hostLive);
      // The first n that succeeds is above 5, so the start was seen to fail at allocations 0 to 5
      // at least.
      EXPECT_GT(n, 5);
      break;
    }
    ASSERT_FALSE(AudEngineIsStarted());
    ASSERT_EQ(Memory().m_i32Live, hostLive) << "failure at allocation " << n;
    // Ends the loop if the start never succeeds, since the loop itself has no bound.
    ASSERT_LT(n, 1000);
  }
  GfxEngineStop();
  GfxEngineClose();
  GfxEngineTerm();
}

TEST_F(EngineStartTest, AHostEngineIsNeitherStartedNorStopped) {
  ASSERT_EQ(GfxEngineInit(&m_Functions, 0, 1024), 1);
  std::int32_t window = 1;
  ASSERT_EQ(GfxEngineOpen(&window), 1);
  ASSERT_EQ(GfxEngineStart(), 1);
  // No table from the caller: the engine takes the graphics engine's.
  ASSERT_EQ(AudEngineStart(nullptr, 1), 1);
  EXPECT_EQ(AudGetMemoryFunctions()->m_pfnAlloc, m_Functions.m_pfnAlloc);
  AudEngineStop();
  EXPECT_EQ(GfxEngineGetState(), kGfxEngineStateStarted);
  GfxEngineStop();
  GfxEngineClose();
  GfxEngineTerm();
}

TEST_F(EngineStartTest, CoreClassesAndBuiltinListsRegister) {
  ASSERT_EQ(AudEngineStart(&m_Functions, 0), 1);
  ASSERT_EQ(AudRegisterCoreClasses(), 1);
  ASSERT_EQ(AudRegisterBuiltinTypes(), 1);
  // The expected lengths of a class's set and get tables, looked up by its id.
  struct Case {
    AudGuid m_Id;
    std::uint16_t m_u16Set, m_u16Get;
  };
  const Case cases[] = {
      {{0x03C7994D, 0xF302, 0x414F, {0xB3, 0x6A, 0x74, 0xE3, 0x51, 0x43, 0x01, 0xEB}}, 6, 5},
      {{0xFFDF7A37, 0x5CD3, 0x4871, {0x91, 0xEF, 0xB4, 0x84, 0xEA, 0x00, 0x47, 0x23}}, 8, 9},
      {{0xE7EB1626, 0x52A1, 0x4A06, {0x98, 0xBB, 0xF1, 0x6E, 0x40, 0x76, 0x2C, 0xB4}}, 12, 13},
      {{0x8C852CAD, 0x64A1, 0x479A, {0xB4, 0x45, 0x5E, 0xBB, 0x6D, 0x57, 0xCB, 0x27}}, 6, 9},
  };
  for (const Case& c : cases) {
    AudInterfaceClass* const found = AudFindClass(&c.m_Id);
    ASSERT_NE(found, nullptr) << std::hex << c.m_Id.m_u32Data1;
    EXPECT_EQ(found->m_u16SetCount, c.m_u16Set);
    EXPECT_EQ(found->m_u16GetCount, c.m_u16Get);
    EXPECT_EQ(found->m_pSetTable[0].m_ValueType.m_u32Kind, 0u) << "value types resolved";
  }
  // The makers of other parts' classes work the same way, and releasing twice is harmless.
  AudInterfaceClass* const streamer = AudMakeStreamerClass();
  AudInterfaceClass* const voice = AudMakeSoftwareVoiceClass();
  ASSERT_TRUE(streamer && voice);
  EXPECT_EQ(voice->m_u16SetCount, 13u);
  EXPECT_EQ(voice->m_u16GetCount, 14u);
  EXPECT_EQ(AudReleaseStreamerClass(), 1);
  EXPECT_EQ(AudReleaseStreamerClass(), 1);
  AudUnregisterBuiltinTypes();
  EXPECT_EQ(AudFindClass(&cases[3].m_Id), nullptr);
  AudEngineStop();
  // Classes in static storage are made again by the next start.
  ASSERT_EQ(AudEngineStart(&m_Functions, 0), 1);
  EXPECT_EQ(AudRegisterCoreClasses(), 1);
  EXPECT_NE(AudFindClass(&cases[0].m_Id), nullptr);
}

TEST(AudRunAll, StopsAtTheFirstFailure) {
  // Static because a lambda that converts to a plain function pointer cannot capture. The reset
  // below matters when the test is repeated in one process.
  static int calls = 0;
  calls = 0;
  std::int32_t (*const functions[])() = {
      [] { return ++calls, 1; },
      [] { return ++calls, 0; },
      [] { return ++calls, 1; },
  };
  // The second function returns 0, so the third is not called and the count stays at 2.
  EXPECT_EQ(AudRunAll(functions, 3), 0);
  EXPECT_EQ(calls, 2);
  // A count of 1 ends the run before the failing function is reached.
  EXPECT_EQ(AudRunAll(functions, 1), 1);
}

}  // namespace
