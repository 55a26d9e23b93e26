// Trigger conditions loaded through the real loader: the comparator table (the
// left operand's type decides; signed integers; NaN; bytes for booleans;
// pointers for references), value reads and conversions of bound getters, the
// combiner table (reverse record order, short circuits seen by a probe, empty
// lists), links that would share or loop, and the comparator's round trip.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <string>
#include <vector>

#include "core/io/stream_memory.h"
#include "tests/input_logic/logic_fixture.h"

namespace lgtest {
namespace {

// Comparing bit patterns makes the check exact and lets even NaN equal itself, which float
// comparison would not.
std::uint32_t Bits(float f) { return std::bit_cast<std::uint32_t>(f); }

using ConditionTest = LogicFixture;

// One table row: two operand records, an operator number and the byte Evaluate must return. In the
// table 0 is <=, 1 is <, 2 is >=, 3 is >, 4 is == and 5 is !=. The left record's kind selects the
// comparison, so swapping the operands can change the result.
struct ComparatorCase {
  const char* m_pName;
  kwn::Bytes m_Left, m_Right;
  std::uint32_t m_u32Op;
  std::uint8_t m_u8Expected;
  // The test marks the left operand as a fired event just before evaluating it.
  bool m_bFireLeft = false;
};

TEST_F(ConditionTest, ComparatorTable) {
  LogicLevel data;
  const KwnObjectRef p1 = data.Add(kProbe, kwn::KwnBytes().I32(1).Take());
  const KwnObjectRef p255 = data.Add(kProbe, kwn::KwnBytes().I32(255).Take());
  const KwnObjectRef p7 = data.Add(kProbe, kwn::KwnBytes().I32(7).Take());
  const KwnObjectRef p40 = data.Add(kProbe, kwn::KwnBytes().I32(40).Take());
  const float nan = std::nanf("");
  // These four lambdas build constants of kinds 0 to 3: boolean, signed integer, float and object
  // reference. Each packs its value into one 32-bit word, so b(2) can store a byte that is neither
  // 0 nor 1.
  const auto b = [](std::uint32_t v) { return ConstantRecord(0, 0, v); };
  const auto i = [](std::int32_t v) { return ConstantRecord(1, 1, static_cast<std::uint32_t>(v)); };
  const auto f = [](float v) { return ConstantRecord(2, 2, std::bit_cast<std::uint32_t>(v)); };
  const auto r = [](KwnObjectRef v) { return ConstantRecord(3, 3, v); };
  // The third argument 1 makes the event read as an integer, so that it can stand on the left of
  // an integer comparison.
  const kwn::Bytes event = EventRecord(kKwnNullRef, false), intEvent = EventRecord(kKwnNullRef, false, 1);

  // Booleans compare stored bytes, not truth: 1 == stored 2 is false. Conversions run through the
  // probe's getters. Sum on 255 with argument 1 gives 256, whose low byte is 0, so as a boolean it
  // equals b(0). Ratio on 7 with argument 2 gives 3.5, which truncates to 3 when the left operand
  // is an integer. A kind that does not support an operator gives 0 even for equal operands, as
  // with boolean <=.
  std::vector<ComparatorCase> cases = {
      {"bool 1 == 1", b(1), b(1), 4, 1},
      {"bool <= is false", b(1), b(1), 0, 0},
      {"bool > is false", b(1), b(0), 3, 0},
      {"bool 1 == stored 2", b(1), b(2), 4, 0},
      {"bool 1 != stored 2", b(1), b(2), 5, 1},
      {"fired event == 1", event, b(1), 4, 1, true},
      {"fired event == stored 2", event, b(2), 4, 0, true},
      {"quiet event == 0", event, b(0), 4, 1},
      {"bool operator 6", b(1), b(1), 6, 0},
      {"plain getter", BoundRecord(0, p1, 0, 10), b(1), 4, 1},
      {"getter with argument", BoundRecord(0, p7, 7, 11), b(1), 4, 1},
      {"unanswered id reads false", BoundRecord(0, p1, 0, 99), b(0), 4, 1},
      {"integer getter as bool keeps the low byte", BoundRecord(0, p255, 1, 12), b(0), 4, 1},
      {"signed -1 < 1", i(-1), i(1), 1, 1},
      {"signed -1 > 1", i(-1), i(1), 3, 0},
      {"5 <= 5", i(5), i(5), 0, 1},
      {"5 >= 5", i(5), i(5), 2, 1},
      {"integer operator 7", i(5), i(5), 7, 0},
      {"integer getter 40 + 2", BoundRecord(1, p40, 2, 12), i(42), 4, 1},
      {"event as integer", intEvent, i(1), 4, 1, true},
      {"float getter as integer", i(3), BoundRecord(0, p7, 2, 13), 4, 1},
      {"1.5 < 2.5", f(1.5f), f(2.5f), 1, 1},
      {"float getter 7 / 2", BoundRecord(2, p7, 2, 13), f(3.5f), 4, 1},
      {"NaN <=", f(nan), f(nan), 0, 0},
      {"NaN <", f(1.0f), f(nan), 1, 0},
      {"NaN >=", f(nan), f(1.0f), 2, 0},
      {"NaN >", f(nan), f(nan), 3, 0},
      {"NaN ==", f(nan), f(nan), 4, 0},
      {"NaN !=", f(nan), f(nan), 5, 1},
      {"same object", r(p1), r(p1), 4, 1},
      {"other object ==", r(p1), r(p7), 4, 0},
      {"other object !=", r(p1), r(p7), 5, 1},
      {"reference <", r(p1), r(p7), 1, 0},
      {"null == null", r(kKwnNullRef), r(kKwnNullRef), 4, 1},
  };
  std::vector<KwnObjectRef> comparators;
  // Each case adds its own two operands, so case n owns compared records 2n and 2n + 1. The firing
  // of one case's event therefore cannot reach another case.
  for (ComparatorCase& c : cases) {
    const KwnObjectRef left = data.Add(kCompared, c.m_Left);
    const KwnObjectRef right = data.Add(kCompared, c.m_Right);
    comparators.push_back(data.Add(kComparator, ComparatorRecord(c.m_u32Op, left, right)));
  }
  // Operator 5 is the telling choice: a null left operand taken as merely different would make !=
  // hold, but the expected answer is 0.
  const KwnObjectRef missing = data.Add(kComparator, ComparatorRecord(5, kKwnNullRef, Ref(kCompared, 0)));
  ASSERT_EQ(Load(data.Build()), 1);

  for (std::size_t n = 0; n < cases.size(); ++n) {
    auto* comparator = Get<CKComparator>(kComparator, KwnRefIndex(comparators[n]));
    ASSERT_NE(comparator->m_pLeft, nullptr) << cases[n].m_pName;
    // The fired state is a bit inside m_u32Argument, so it is added with OR to keep the other
    // bits.
    if (cases[n].m_bFireLeft) comparator->m_pLeft->m_u32Argument |= CKComparedData::kEventFired;
    EXPECT_EQ(comparator->Evaluate(), cases[n].m_u8Expected) << cases[n].m_pName;
  }
  EXPECT_EQ(Get<CKComparator>(kComparator, KwnRefIndex(missing))->Evaluate(), 0) << "a missing operand never holds";
  // Index 1 is the right operand of the first table row, b(1). Its byte 1 fills all four bytes,
  // giving 0x01010101. Putting another row first would break this check.
  EXPECT_EQ(Bits(Get<CKComparedData>(kCompared, 1)->GetFloat()), Bits(std::bit_cast<float>(0x01010101u)))
      << "a boolean constant is its byte repeated";
}

struct CombinerCase {
  std::uint32_t m_u32Mode;
  std::vector<std::uint8_t> m_Answers;  // in record order
  std::uint8_t m_u8Expected;
  // Position 0 is the first record, so {2, 1} means the last child was asked first and record 0
  // was never reached.
  std::vector<std::uint32_t> m_Order;  // record positions evaluated, in order
};

// The general bind form keeps the kind the answering object names, whatever
// the getter's own form, and reads through that getter.
TEST_F(ConditionTest, BindGetterKeepsTheNamedKind) {
  LgProbe probe;
  probe.m_i32Value = 6;
  CKBindRequest request;
  // The two forms are crossed on purpose: an integer getter is bound under the float kind, then a
  // float getter under the integer kind. Sum gives 6 + 4 = 10 and Ratio gives 6 / 3 = 2.0.
  request.BindGetter(&probe, static_cast<CKIntGetter>(&LgProbe::Sum), CKBindRequest::kValueFloat);
  EXPECT_EQ(request.m_u32ValueKind, CKBindRequest::kValueFloat);
  EXPECT_EQ(request.m_Getter.ReadInt(4), 10);
  request.BindGetter(&probe, static_cast<CKFloatGetter>(&LgProbe::Ratio), CKBindRequest::kValueInt);
  EXPECT_EQ(request.m_u32ValueKind, CKBindRequest::kValueInt);
  EXPECT_FLOAT_EQ(request.m_Getter.ReadFloat(3), 2.0f);
  // The request is still bound to Ratio here, so this also shows that a null getter clears an
  // earlier binding.
  request.BindGetter(&probe, static_cast<CKIntGetter>(nullptr), CKBindRequest::kValueInt);
  EXPECT_FALSE(request.m_Getter.IsBound()) << "a null getter leaves the request unbound";
}

TEST_F(ConditionTest, CombinerTableEvaluatesInReverseRecordOrderAndShortCircuits) {
  // By the expected answers, 0 is all, 1 is not all, 2 is any, 3 is none, 4 is exactly one and 5
  // is the opposite of 4. Modes 0 to 3 stop at the first child that settles the answer. Modes 4
  // and 5 can stop only at a second true child: {1, 1, 1} ends after records 2 and 1, while {0, 1,
  // 0} needs all three. The rows for 6 and 7 agree with mode 0.
  const std::vector<CombinerCase> cases = {
      {0, {1, 1, 1}, 1, {2, 1, 0}}, {0, {1, 0, 1}, 0, {2, 1}}, {0, {}, 1, {}},
      {1, {1, 1}, 0, {1, 0}},       {1, {1, 0, 1}, 1, {2, 1}}, {1, {}, 0, {}},
      {2, {0, 1, 0}, 1, {2, 1}},    {2, {0, 0}, 0, {1, 0}},    {2, {}, 0, {}},
      {3, {0, 1, 0}, 0, {2, 1}},    {3, {0, 0}, 1, {1, 0}},    {3, {}, 1, {}},
      {4, {1, 0, 1}, 0, {2, 1, 0}}, {4, {0, 1, 0}, 1, {2, 1, 0}}, {4, {1, 1, 1}, 0, {2, 1}}, {4, {}, 0, {}},
      {5, {1, 1, 1}, 1, {2, 1}},    {5, {0, 1, 0}, 0, {2, 1, 0}}, {5, {}, 1, {}},
      {6, {1, 0}, 0, {1}},          {7, {}, 1, {}},
  };
  LogicLevel data;
  for (std::uint32_t c = 0; c < cases.size(); ++c) {
    std::vector<KwnObjectRef> children;
    // The probe id is case * 100 + position, so record 2 of case 4 logs 402. Ids stay unique while
    // a case has at most 100 children.
    for (std::uint32_t p = 0; p < cases[c].m_Answers.size(); ++p)
      children.push_back(data.Add(kCond, kwn::KwnBytes().U32(c * 100 + p).U8(cases[c].m_Answers[p]).Take()));
    data.Add(kCombiner, CombinerRecord(cases[c].m_u32Mode, children));
  }
  ASSERT_EQ(Load(data.Build()), 1);
  for (std::uint32_t c = 0; c < cases.size(); ++c) {
    // The log is shared by all cases, so it must be emptied before each evaluation.
    Evaluated().clear();
    EXPECT_EQ(Get<CKCombiner>(kCombiner, c)->Evaluate(), cases[c].m_u8Expected) << "case " << c;
    std::vector<std::uint32_t> expected;
    for (const std::uint32_t p : cases[c].m_Order) expected.push_back(c * 100 + p);
    EXPECT_EQ(Evaluated(), expected) << "case " << c;
  }
}

// A child listed twice, shared with a second combiner, the combiner itself, an
// ancestor (a cycle) or an object that is no condition is linked at most once,
// so every walk ends.
TEST_F(ConditionTest, SharedRepeatedAndLoopingChildrenAreLinkedOnce) {
  LogicLevel data;
  const KwnObjectRef a = data.Add(kCond, kwn::KwnBytes().U32(1).U8(1).Take());
  const KwnObjectRef probe = data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  // The combiners name each other before they exist, so these indexes must match the order of the
  // three Add calls below.
  const KwnObjectRef first = Ref(kCombiner, 0), second = Ref(kCombiner, 1), third = Ref(kCombiner, 2);
  data.Add(kCombiner, CombinerRecord(0, {a, a, first, probe, kKwnNullRef, second}));  // second is linked here
  data.Add(kCombiner, CombinerRecord(0, {a, third}));                                 // a is taken; third links
  data.Add(kCombiner, CombinerRecord(0, {first}));  // first is an ancestor: left out
  ASSERT_EQ(Load(data.Build()), 1);

  auto* top = Get<CKCombiner>(kCombiner, 0);
  auto* mid = Get<CKCombiner>(kCombiner, 1);
  auto* low = Get<CKCombiner>(kCombiner, 2);
  // Siblings are chained from the last record to the first, so second heads the list and a follows
  // it, once.
  EXPECT_EQ(top->m_pFirstChild, mid);
  EXPECT_EQ(mid->m_pNextSibling, Get<CKCondition>(kCond, 0));
  EXPECT_EQ(mid->m_pNextSibling->m_pNextSibling, nullptr);
  // a already belongs to the top combiner, which leaves low as the only child here.
  EXPECT_EQ(mid->m_pFirstChild, low);
  EXPECT_EQ(low->m_pFirstChild, nullptr);
  EXPECT_EQ(top->Evaluate(), 1);
  // The empty low combiner answers 1 in mode 0, then so does mid, and evaluation goes on to a. A
  // second link to a would log its id twice.
  EXPECT_EQ(Evaluated(), std::vector<std::uint32_t>{1});
  top->OnActivate();  // the passes walk the same links and end
}

TEST_F(ConditionTest, ComparatorAndCombinerSaveWhatTheyLoad) {
  LogicLevel data;
  // Both operands name the same probe, whose record is added only afterwards, so operator 4 must
  // find them equal once references are resolved.
  const KwnObjectRef left = data.Add(kCompared, ConstantRecord(3, 3, Ref(kProbe, 0)));
  const KwnObjectRef right = data.Add(kCompared, ConstantRecord(3, 3, Ref(kProbe, 0)));
  data.Add(kProbe, kwn::KwnBytes().I32(0).Take());
  data.Add(kComparator, ComparatorRecord(4, left, right));
  data.Add(kCombiner, CombinerRecord(5, {Ref(kComparator, 0)}));
  ASSERT_EQ(Load(data.Build()), 1);
  auto* loaded = Get<CKComparator>(kComparator, 0);
  EXPECT_EQ(loaded->m_pLeft->m_pObject, At(kFamilyLogic, kProbe, 0)) << "an object constant is the object";
  EXPECT_EQ(loaded->Evaluate(), 1);

  ListRefs refs;
  // The hooks can translate only the objects listed here, so both operands must be present for
  // saving and for loading the copy.
  refs.m_Objects = {loaded->m_pLeft, loaded->m_pRight};
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(64, 64));
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  stream.SetReferenceHooks(&refs, &refs);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  ASSERT_EQ(loaded->Save(&stream, kModeLevel), 1);
  ASSERT_EQ(Get<CKCombiner>(kCombiner, 0)->Save(&stream, kModeLevel), 1);
  // The comparator writes its flags and two references, 12 bytes. The combiner writes one flags
  // word and no child list.
  EXPECT_EQ(stream.Tell(), 12 + 4);
  stream.Seek(0, kSeekStart);
  CKComparator copy;
  ASSERT_EQ(copy.Load(&stream, kModeLevel), 1);
  EXPECT_EQ(copy.m_u32Flags, loaded->m_u32Flags);
  EXPECT_EQ(copy.m_pLeft, loaded->m_pLeft);
  EXPECT_EQ(copy.m_pRight, loaded->m_pRight);
  // Loading the copy consumed the first 12 bytes, so the next word is the combiner's flags. The
  // mode sits above bit 0: mode 5 is stored as 10.
  std::uint32_t flags = 0;
  ASSERT_TRUE(stream.ReadValue(&flags));
  EXPECT_EQ(flags, 5u << 1);
  EXPECT_EQ(copy.Save(&stream, kModeGameFile), 1) << "other modes write nothing";
  stream.Close();
}

}  // namespace
}  // namespace lgtest
