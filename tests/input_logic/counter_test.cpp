// Counters loaded through the real loader: the integer and time counting rules
// as two tables of message sequences, the message answers of each class, the
// bound conditions, and the counter service's record, notifications and frames.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "core/io/stream_memory.h"
#include "core/objects/yellow_pages.h"
#include "input_logic/counter.h"
#include "input_logic/input_classes.h"
#include "input_logic/srv_counter.h"
#include "tests/input_logic/logic_fixture.h"
#include "tests/support/logic_kwn_writer.h"

namespace lgtest {
namespace {

constexpr std::uint32_t kInteger = 136, kTime = 135, kCounterService = 17;
constexpr std::int32_t kMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int32_t kMax = std::numeric_limits<std::int32_t>::max();

kwn::Bytes IntegerRecord(std::int32_t start, std::int32_t minimum, std::int32_t maximum, std::uint32_t limit) {
  return kwn::IntegerCounterRecord(start, minimum, maximum, limit);
}

kwn::Bytes TimeRecord(float target, std::uint32_t limit) { return kwn::TimeCounterRecord(target, limit); }


// Registration has to come before the base SetUp. Tests that use Load alone send no start
// notification and call ResetCount themselves; LoadWithService calls OnStart instead.
struct CounterTest : LogicFixture {
  void SetUp() override {
    // Before the service manager is made, so that it makes the counter service.
    RegisterCounterAndDetectClasses();
    LogicFixture::SetUp();
  }
  // Loads the level with the counter service's record; the service's start notification follows.
  void LoadWithService(LogicLevel& data, const kwn::Bytes& service) {
    kwn::LevelFile file = data.Build();
    // The service's record is put into the file after Build, because LogicLevel data holds only
    // the level's own objects.
    file.Class(kFamilyService, kCounterService) = kwn::Fetched(1, {service});
    ASSERT_EQ(Load(file), 1);
    m_pCounters = CKSrvCounter::Get();
    ASSERT_NE(m_pCounters, nullptr);
    m_pCounters->OnStart();
  }
  // Borrowed from CKSrvCounter::Get and null until LoadWithService has run.
  CKSrvCounter* m_pCounters = nullptr;
};

// A message with an optional amount (integer or float bits).
struct Step {
  // The integer table reads only m_i32Amount and the time table only m_fAmount, so a time step has
  // to fill the middle field with 0 to reach the third.
  std::uint16_t m_u16Id;
  std::int32_t m_i32Amount = 0;
  float m_fAmount = 0.0f;
};
constexpr std::uint16_t kAdd = CKCounter::kMsgAdd, kSub = CKCounter::kMsgSubtract;

// Value and loops are the state after the last step, while the other counts are event firings
// summed over the whole sequence. A message that clears the loops leaves those sums alone. A limit
// of 0 means no limit.
struct IntegerCase {
  const char* m_pName;
  std::int32_t m_i32Start, m_i32Min, m_i32Max;
  std::uint32_t m_u32Limit;
  std::vector<Step> m_Steps;
  std::int32_t m_i32Value;
  std::uint32_t m_u32Loops, m_u32Wraps, m_u32Underflows, m_u32Limits;
};

TEST_F(CounterTest, IntegerCountingTable) {
  // An add that reaches the maximum counts a loop and returns to the minimum, dropping the excess:
  // 4, 8, then 12 gives 0. The add that reaches the loop limit stays at the maximum instead. A
  // subtract below the minimum borrows if there is a loop: 10 wraps to 0, 2 is added, then 2 - 5 =
  // -3 becomes 10 - 3 = 7 and the loop is spent. Amounts of the opposite sign saturate without a
  // wrap or an underflow event.
  const std::vector<IntegerCase> cases = {
      {"three adds of 4 wrap once, the rest dropped", 0, 0, 10, 0, {{kAdd, 4}, {kAdd, 4}, {kAdd, 4}}, 0, 1, 1, 0, 0},
      {"second wrap reaches the limit at the maximum", 0, 0, 10, 2, {{kAdd, 10}, {kAdd, 10}}, 10, 2, 2, 0, 1},
      {"adds are ignored at the limit", 0, 0, 10, 2, {{kAdd, 10}, {kAdd, 10}, {kAdd, 3}}, 10, 2, 2, 0, 1},
      {"clearing the loops lets adds count again", 0, 0, 10, 2,
       {{kAdd, 10}, {kAdd, 10}, {0x2103}, {0x2101}, {kAdd, 3}}, 3, 0, 2, 0, 1},
      {"underflow with a loop borrows from the maximum", 0, 0, 10, 0, {{kAdd, 10}, {kAdd, 2}, {kSub, 5}}, 7, 0, 1, 1, 0},
      {"underflow without loops stops at the minimum", 2, 0, 10, 0, {{kSub, 5}}, 0, 0, 0, 1, 0},
      {"leaving the maximum lowers the loops", 0, 0, 10, 0, {{kAdd, 10}, {0x2102}, {kSub, 3}}, 7, 0, 1, 0, 0},
      {"leaving the maximum with no loops keeps 0", 10, 0, 10, 0, {{kSub, 3}}, 7, 0, 0, 0, 0},
      {"a negative add saturates at the i32 minimum", kMin + 1, kMin, kMax, 0, {{kAdd, -5}}, kMin, 0, 0, 0, 0},
      {"a negative subtract saturates at the i32 maximum", kMax - 2, kMin, kMax, 0, {{kSub, -1}, {kSub, kMin}}, kMax, 0,
       0, 0, 0},
      {"a subtract past the i32 minimum underflows", kMin + 1, kMin, kMax, 0, {{kSub, kMax}}, kMin, 0, 0, 1, 0},
      {"0x2104 restores the start and clears the loops", 3, 0, 10, 0, {{kAdd, 9}, {0x2104}}, 3, 0, 1, 0, 0},
      {"a null amount does nothing", 3, 0, 10, 0, {{kAdd, -1000}}, 3, 0, 0, 0, 0},
  };
  LogicLevel data;
  // One counter is added per row in table order, so the row index is also the object index used
  // below.
  for (const IntegerCase& c : cases) data.Add(kInteger, IntegerRecord(c.m_i32Start, c.m_i32Min, c.m_i32Max, c.m_u32Limit));
  ASSERT_EQ(Load(data.Build()), 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const IntegerCase& c = cases[i];
    auto* counter = Get<CKIntegerCounter>(kInteger, static_cast<std::uint32_t>(i));
    // No service start is sent in this test, so the reset is what puts the counter at its start
    // value before the first step.
    counter->ResetCount();
    for (const Step& step : c.m_Steps) {
      // HandleMessage takes a non-const pointer while the table is const, so it gets the address
      // of a copy.
      std::int32_t amount = step.m_i32Amount;
      // -1000 stands for a message without payload.
      void* payload = amount == -1000 ? nullptr : &amount;
      // An answer of 0 means the message was handled, even when it changed nothing, as at the loop
      // limit.
      EXPECT_EQ(counter->HandleMessage(step.m_u16Id, payload), 0) << c.m_pName;
    }
    EXPECT_EQ(counter->GetValue(), c.m_i32Value) << c.m_pName;
    EXPECT_EQ(counter->GetLoops(), c.m_u32Loops) << c.m_pName;
    EXPECT_EQ(counter->GetWrapEvents().GetFireCount(), c.m_u32Wraps) << c.m_pName;
    EXPECT_EQ(counter->GetUnderflowEvents().GetFireCount(), c.m_u32Underflows) << c.m_pName;
    EXPECT_EQ(counter->GetLimitEvents().GetFireCount(), c.m_u32Limits) << c.m_pName;
  }
}

// A negative m_fElapsed means that the elapsed time is not checked for that row. Target firings
// count adds that reached the target, not the loops gained.
struct TimeCase {
  const char* m_pName;
  float m_fTarget;
  std::uint32_t m_u32Limit;
  std::vector<Step> m_Steps;
  float m_fElapsed;
  std::uint32_t m_u32Loops, m_u32TargetFires, m_u32LimitFires;
  bool m_bRunning;
};

TEST_F(CounterTest, TimeCountingTable) {
  constexpr std::uint32_t kU32Max = std::numeric_limits<std::uint32_t>::max();
  // Each target's worth of time is a loop and the rest is kept: 2.5 over 1.0 gives two loops and
  // 0.5, with one firing. At the limit the elapsed time is the target itself and counting stops. A
  // subtract may borrow: 1.25 leaves 0.25 and one loop, and taking 0.5 gives -0.25 + 1.0 = 0.75
  // with no loops. Targets of 0 or below cannot be divided by, so each add counts one loop. 1.0e9
  // over 0.001 is about 1.0e12 loops, past u32, so the count saturates.
  const std::vector<TimeCase> cases = {
      {"2.5 over 1.0 counts two loops and fires once", 1.0f, 0, {{kAdd, 0, 2.5f}}, 0.5f, 2, 1, 0, false},
      {"below the target only accumulates", 1.0f, 0, {{kAdd, 0, 0.25f}, {kAdd, 0, 0.5f}}, 0.75f, 0, 0, 0, false},
      {"the limit sets elapsed to the target and stops", 2.0f, 1, {{0x2105}, {kAdd, 0, 2.5f}}, 2.0f, 1, 1, 1, false},
      {"adds are ignored at the limit", 2.0f, 1, {{kAdd, 0, 2.0f}, {kAdd, 0, 1.0f}}, 2.0f, 1, 1, 1, false},
      {"many loops in one add stop at the limit", 1.0f, 3, {{kAdd, 0, 10.0f}}, 1.0f, 3, 1, 1, false},
      {"a zero target counts one loop per add", 0.0f, 0, {{kAdd, 0, 1.0f}, {kAdd, 0, 1.0f}}, 0.0f, 2, 2, 0, false},
      {"a negative target counts one loop per add", -1.0f, 0, {{kAdd, 0, 0.5f}}, 0.0f, 1, 1, 0, false},
      {"a huge add is counted by division", 0.5f, 0, {{kAdd, 0, 1.0e6f}}, 0.0f, 2000000, 1, 0, false},
      {"loops past the u32 range saturate", 0.001f, 0, {{kAdd, 0, 1.0e9f}}, -1.0f, kU32Max, 1, 0, false},
      {"subtract with a loop borrows a target", 1.0f, 0, {{kAdd, 0, 1.25f}, {kSub, 0, 0.5f}}, 0.75f, 0, 1, 0, false},
      {"subtract without loops stops at 0", 1.0f, 0, {{kAdd, 0, 0.25f}, {kSub, 0, 0.5f}}, 0.0f, 0, 0, 0, false},
      {"0x2107 clears and runs", 1.0f, 0, {{kAdd, 0, 1.5f}, {0x2107}}, 0.0f, 0, 1, 0, true},
      {"0x2106 keeps the loops", 1.0f, 0, {{kAdd, 0, 1.5f}, {0x2106}}, 0.0f, 1, 1, 0, true},
      {"0x2108 stops and keeps the time", 1.0f, 0, {{0x2105}, {kAdd, 0, 0.5f}, {0x2108}}, 0.5f, 0, 0, 0, false},
      {"0x2109 stops and clears the time", 1.0f, 0, {{0x2105}, {kAdd, 0, 1.5f}, {0x2109}}, 0.0f, 1, 1, 0, false},
      {"0x210A stops and clears all", 1.0f, 0, {{0x2105}, {kAdd, 0, 1.5f}, {0x210A}}, 0.0f, 0, 1, 0, false},
      {"0x2100 and 0x2103 clear one each", 1.0f, 0, {{kAdd, 0, 1.5f}, {0x2100}}, 0.0f, 1, 1, 0, false},
  };
  LogicLevel data;
  for (const TimeCase& c : cases) data.Add(kTime, TimeRecord(c.m_fTarget, c.m_u32Limit));
  ASSERT_EQ(Load(data.Build()), 1);
  for (std::size_t i = 0; i < cases.size(); ++i) {
    const TimeCase& c = cases[i];
    auto* counter = Get<CKTimeCounter>(kTime, static_cast<std::uint32_t>(i));
    counter->ResetCount();
    for (const Step& step : c.m_Steps) {
      float amount = step.m_fAmount;
      EXPECT_EQ(counter->HandleMessage(step.m_u16Id, &amount), 0) << c.m_pName;
    }
    // The saturating row skips this check, since the remainder of so large a float division has no
    // useful exact value.
    if (c.m_fElapsed >= 0.0f) {
      EXPECT_NEAR(counter->GetElapsed(), c.m_fElapsed, 1e-5f) << c.m_pName;
    }
    EXPECT_EQ(counter->GetLoops(), c.m_u32Loops) << c.m_pName;
    EXPECT_EQ(counter->GetTargetEvents().GetFireCount(), c.m_u32TargetFires) << c.m_pName;
    EXPECT_EQ(counter->GetLimitEvents().GetFireCount(), c.m_u32LimitFires) << c.m_pName;
    EXPECT_EQ(counter->IsRunning(), c.m_bRunning) << c.m_pName;
  }
}

TEST_F(CounterTest, EachClassAnswersItsOwnMessagesAndNoOthers) {
  LogicLevel data;
  data.Add(kInteger, IntegerRecord(0, 0, 10, 0));
  data.Add(kTime, TimeRecord(1.0f, 0));
  ASSERT_EQ(Load(data.Build()), 1);
  auto* integer = Get<CKIntegerCounter>(kInteger);
  auto* time = Get<CKTimeCounter>(kTime);
  // The range starts one id below and ends one above the handled ids, so both edges are tested.
  // The time counter leaves out 0x2101 and 0x2102, which move an integer counter to its minimum
  // and maximum.
  for (std::uint16_t id = 0x20FF; id <= 0x210D; ++id) {
    // Null payloads: the amount messages do nothing and still answer as handled.
    const bool integerHandles = (id >= 0x2100 && id <= 0x2104) || id == kAdd || id == kSub;
    const bool timeHandles = id == 0x2100 || (id >= 0x2103 && id <= 0x210C);
    EXPECT_EQ(integer->HandleMessage(id, nullptr), integerHandles ? 0 : 1) << std::hex << id;
    EXPECT_EQ(time->HandleMessage(id, nullptr), timeHandles ? 0 : 1) << std::hex << id;
  }
}

TEST_F(CounterTest, ConditionsReadTheLiveCounts) {
  LogicLevel data;
  data.Add(kInteger, IntegerRecord(2, 0, 10, 3));
  data.Add(kTime, TimeRecord(1.0f, 2));
  ASSERT_EQ(Load(data.Build()), 1);
  auto* integer = Get<CKIntegerCounter>(kInteger);
  auto* time = Get<CKTimeCounter>(kTime);
  integer->ResetCount();
  time->ResetCount();
  // Binds one condition and returns the request, so a caller can read it at once or keep it.
  // BindCondition answers 0 when bound and 1 when not, and a non-zero flag must give 1 for an id
  // that is otherwise valid.
  const auto bind = [](CKObject* counter, std::uint32_t id, std::uint32_t flag = 0) {
    CKBindRequest request(id);
    EXPECT_EQ(counter->BindCondition(&request, flag), flag == 0 ? 0 : 1) << "id " << id;
    return request;
  };
  EXPECT_EQ(bind(integer, 1, 1).m_Getter.IsBound(), false) << "a non-zero flag binds nothing";
  // Ids 9 and 7 lie just past the last conditions bound below, 8 for the integer counter and 6 for
  // the time counter.
  CKBindRequest unknown(9);
  EXPECT_EQ(integer->BindCondition(&unknown, 0), 1);
  CKBindRequest unknownTime(7);
  EXPECT_EQ(time->BindCondition(&unknownTime, 0), 1);

  std::int32_t nine = 9;
  integer->HandleMessage(kAdd, &nine);  // 11: one loop, value 0
  integer->HandleMessage(kAdd, &nine);  // 9
  // The value is now 9 with one loop, so it is neither the minimum 0, the maximum 10 nor the start
  // 2, and the loops are below the limit of 3. Conditions 3 to 7 must all read 0 here.
  EXPECT_EQ(bind(integer, 1).m_Getter.ReadInt(0), 9);
  EXPECT_EQ(bind(integer, 2).m_Getter.ReadInt(0), 1);
  EXPECT_EQ(bind(integer, 3).m_Getter.ReadByte(0), 0);
  EXPECT_EQ(bind(integer, 4).m_Getter.ReadByte(0), 0);
  EXPECT_EQ(bind(integer, 5).m_Getter.ReadByte(0), 0);
  EXPECT_EQ(bind(integer, 6).m_Getter.ReadByte(0), 0);
  EXPECT_EQ(bind(integer, 7).m_Getter.ReadByte(0), 0);
  // This request is bound once and read again after more messages, which shows that the getter
  // reads the counter and not a stored result. The argument is the number of loops to reach.
  const CKBindRequest atLeast = bind(integer, 8);
  EXPECT_EQ(atLeast.m_Getter.ReadByte(1), 1);
  EXPECT_EQ(atLeast.m_Getter.ReadByte(3), 0);
  integer->HandleMessage(0x2101, nullptr);
  EXPECT_EQ(bind(integer, 3).m_Getter.ReadByte(0), 1) << "at the minimum";
  integer->HandleMessage(0x2102, nullptr);
  EXPECT_EQ(bind(integer, 4).m_Getter.ReadByte(0), 1) << "at the maximum";
  // Restoring the start also clears the loops, which is why the start condition and the no-loops
  // condition both hold afterwards.
  integer->HandleMessage(0x2104, nullptr);
  EXPECT_EQ(bind(integer, 5).m_Getter.ReadByte(0), 1) << "at the start value";
  EXPECT_EQ(bind(integer, 7).m_Getter.ReadByte(0), 1) << "no loops";
  std::int32_t ten = 10;
  // From the start value 2 each add of 10 reaches the maximum, so the loops go 1, 2, 3 and the
  // third one meets the limit.
  for (int i = 0; i < 3; ++i) integer->HandleMessage(kAdd, &ten);
  EXPECT_EQ(bind(integer, 6).m_Getter.ReadByte(0), 1) << "loops at the limit";
  EXPECT_EQ(atLeast.m_Getter.ReadByte(3), 1) << "3 and above";

  // Bound before any time is added, so the 0.25 read below has to come from the live counter.
  const CKBindRequest elapsed = bind(time, 1);
  EXPECT_EQ(elapsed.m_u32ValueKind, CKBindRequest::kValueFloat);
  float amount = 1.25f;
  time->HandleMessage(0x2105, nullptr);
  // 1.25 over the target 1.0 leaves 0.25 and one loop, still under the limit of 2.
  time->HandleMessage(kAdd, &amount);
  EXPECT_FLOAT_EQ(elapsed.m_Getter.ReadFloat(0), 0.25f);
  EXPECT_EQ(bind(time, 2).m_Getter.ReadInt(0), 1);
  EXPECT_EQ(bind(time, 3).m_Getter.ReadByte(0), 1) << "running";
  EXPECT_EQ(bind(time, 4).m_Getter.ReadByte(0), 0);
  EXPECT_EQ(bind(time, 5).m_Getter.ReadByte(0), 0);
  EXPECT_EQ(bind(time, 6).m_Getter.ReadByte(1), 1);
  EXPECT_EQ(bind(time, 6).m_Getter.ReadByte(2), 0);
  // 0.25 + 1.25 = 1.5 gives the second loop, which meets the limit and stops the counter.
  time->HandleMessage(kAdd, &amount);
  EXPECT_EQ(bind(time, 4).m_Getter.ReadByte(0), 1) << "loops at the limit";
  EXPECT_EQ(bind(time, 3).m_Getter.ReadByte(0), 0) << "the limit stops it";
}

TEST_F(CounterTest, ServiceStartsRestartsAndAdvancesRunningTimeCounters) {
  LogicLevel data;
  const KwnObjectRef integer = data.Add(kInteger, IntegerRecord(4, 0, 10, 0));
  const KwnObjectRef running = data.Add(kTime, TimeRecord(1.0f, 0));
  const KwnObjectRef stopped = data.Add(kTime, TimeRecord(1.0f, 0));
  // Null and wrong-kind references are left out.
  LoadWithService(data, kwn::CounterServiceRecord({integer, kKwnNullRef, running}, {stopped, integer, running}));
  // The integer list keeps one of its three entries: the null and the time counter are dropped.
  // The time list drops the integer counter and keeps the other two.
  ASSERT_EQ(m_pCounters->GetIntegerCount(), 1u);
  ASSERT_EQ(m_pCounters->GetTimeCount(), 2u);
  // The service keeps the order of its record, not the order of the level: the stopped counter is
  // listed first although it is time object 1.
  EXPECT_EQ(m_pCounters->GetTime(0), Get<CKTimeCounter>(kTime, 1));
  EXPECT_EQ(m_pCounters->GetTime(1), Get<CKTimeCounter>(kTime, 0));
  auto* count = Get<CKIntegerCounter>(kInteger);
  auto* run = Get<CKTimeCounter>(kTime, 0);
  auto* stop = Get<CKTimeCounter>(kTime, 1);
  EXPECT_EQ(count->GetValue(), 4) << "start gives the start value";

  // The start notification leaves time counters stopped, so this one must be told to run before
  // Update can advance it.
  run->HandleMessage(0x2105, nullptr);
  // The two steps differ widely so that the wrong one would show: two frames of step 0 give 0.5,
  // while step 1 would add 5.0 per frame.
  m_Clock.SetStep(0, 0.25f);
  m_Clock.SetStep(1, 5.0f);
  m_Clock.SetMode(0);
  m_pCounters->Update(&m_Clock);
  m_pCounters->Update(&m_Clock);
  // The third Update runs on a paused clock and must add nothing, or the total would be 0.75.
  m_Clock.SetMode(kClockPaused);
  m_pCounters->Update(&m_Clock);
  EXPECT_FLOAT_EQ(run->GetElapsed(), 0.5f) << "scaled game time of running frames only";
  EXPECT_FLOAT_EQ(stop->GetElapsed(), 0.0f) << "a stopped counter does not advance";
  float amount = 0.75f;
  // 0.75 stays below the target of 1.0, so no loop is counted and the elapsed time is the amount
  // itself.
  stop->HandleMessage(kAdd, &amount);
  EXPECT_FLOAT_EQ(stop->GetElapsed(), 0.75f) << "but takes 0x210B";

  std::int32_t three = 3;
  count->HandleMessage(kAdd, &three);
  // Restart stops and clears the time counters but keeps the integer count at 4 + 3 = 7. Only the
  // start notification below brings it back to 4.
  m_pCounters->OnRestart();
  EXPECT_EQ(count->GetValue(), 7) << "restart leaves integer counters";
  EXPECT_FALSE(run->IsRunning());
  EXPECT_FLOAT_EQ(run->GetElapsed(), 0.0f);
  EXPECT_FLOAT_EQ(stop->GetElapsed(), 0.0f);
  m_pCounters->OnStart();
  EXPECT_EQ(count->GetValue(), 4);

  // The record round trip names the kept counters.
  ListRefs refs;
  // The hooks need all three kept counters, because the service's record holds references to them.
  refs.m_Objects = {count, stop, run};
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(64, 64));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(&refs, &refs);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(m_pCounters->Save(&stream, kModeLevel), 1);
  // An integer count and one reference, then a time count and two references, at 4 bytes each: 20
  // bytes. Dropped entries are not written back.
  EXPECT_EQ(stream.Tell(), 4 + 4 + 4 + 8);
  stream.Seek(0, kSeekStart);
  CKSrvCounter copy;
  ASSERT_EQ(copy.Load(&stream, kModeLevel), 1);
  EXPECT_EQ(copy.GetInteger(0), count);
  // The second time entry is still the running counter, so the order survives saving and loading.
  EXPECT_EQ(copy.GetTime(1), run);
  // The copy took the directory's entry; the service keeps its own.
  g_pYellowPages->m_pSrvCounter = m_pCounters;
}

TEST_F(CounterTest, ServiceRecordsThatDoNotFitAreRefused) {
  LogicLevel data;
  data.Add(kInteger, IntegerRecord(0, 0, 10, 0));
  kwn::LevelFile file = data.Build();
  // 0x40000000 references of 4 bytes make 2^32 bytes, which is 0 in 32-bit arithmetic. A size
  // check that multiplies in 32 bits would accept this count.
  file.Class(kFamilyService, kCounterService) = kwn::Fetched(1, {kwn::KwnBytes().U32(0x40000000).Take()});
  EXPECT_EQ(Load(file), 0) << "a count past the record";
  // The refused level is unloaded before the next try, so the second load does not start on top of
  // the first.
  m_pLoader->UnloadLevel();
  // An integer count of 0 is valid by itself, but the record ends where the time count should be
  // read.
  file.Class(kFamilyService, kCounterService) = kwn::Fetched(1, {kwn::KwnBytes().U32(0).Take()});
  EXPECT_EQ(Load(file), 0) << "the second count is missing";
}

TEST_F(CounterTest, IntegerSaveWritesTheLevelDataOnly) {
  LogicLevel data;
  data.Add(kInteger, IntegerRecord(-3, -5, 9, 2));
  ASSERT_EQ(Load(data.Build()), 1);
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(64, 64));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(Get<CKIntegerCounter>(kInteger)->Save(&stream, kModeLevel), 1);
  // The second save also answers 1 but must not move the stream, so the position stays at the 16
  // bytes of the first.
  ASSERT_EQ(Get<CKIntegerCounter>(kInteger)->Save(&stream, kModeLevelSave), 1);
  ASSERT_EQ(stream.Tell(), 16) << "nothing in other modes";
  // The words are start, minimum, maximum and loop limit, in the order of the record they were
  // loaded from. Neither the current value nor the loops are among them.
  std::int32_t words[4];
  std::memcpy(words, block.GetData(), sizeof words);
  EXPECT_EQ(words[0], -3);
  EXPECT_EQ(words[1], -5);
  EXPECT_EQ(words[2], 9);
  EXPECT_EQ(words[3], 2);
}

}  // namespace
}  // namespace lgtest
