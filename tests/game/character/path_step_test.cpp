// Path steps: which values a range counts, and what a load keeps.

#include <gtest/gtest.h>

#include <vector>

#include "game/character/path_step.h"
#include "tests/game/character/character_fixture.h"

namespace {

kwn::Bytes StepRecord(const std::vector<float>& values) {
  kwn::KwnBytes out;
  out.U32(static_cast<std::uint32_t>(values.size()));
  for (float v : values) out.F32(v);
  return out.Take();
}

std::int32_t LoadSteps(CKPathStepCpnt& steps, const kwn::Bytes& bytes, std::uint32_t mode = kModeLevel) {
  chartest::Refs refs;
  playcore_test::ByteStream in;
  EXPECT_TRUE(in.Open(bytes, &refs));
  return steps.Load(&in.m_Stream, mode);
}

TEST(PathStepTest, CountsHalfOpenRanges) {
  struct Case {
    std::vector<float> values;
    float from, to;
    std::uint32_t count;
  };
  const Case cases[] = {
      {{1.0f, 2.0f, 3.0f}, 1.0f, 2.0f, 1},        // from counts, to does not
      {{1.0f, 2.0f, 3.0f}, 2.0f, 3.0f, 1},        // the meeting range counts 2 once
      {{1.0f, 2.0f, 3.0f}, 0.0f, 10.0f, 3},
      {{1.0f, 2.0f, 3.0f}, 2.0f, 2.0f, 0},        // from = to
      {{1.0f, 2.0f, 3.0f}, 3.0f, 1.0f, 0},        // from > to
      {{}, -100.0f, 100.0f, 0},                   // no values
      {{2.0f, 2.0f, 5.0f, 2.0f}, 2.0f, 2.5f, 3},  // each copy counts
      {{5.0f, 1.0f}, 0.5f, 1.5f, 1},              // no order required
  };
  for (const Case& c : cases) {
    CKPathStepCpnt steps;
    ASSERT_EQ(LoadSteps(steps, StepRecord(c.values)), 1);
    EXPECT_EQ(steps.CountValuesInRange(c.from, c.to), c.count) << c.from << " to " << c.to;
  }
}

TEST(PathStepTest, LoadReplacesInModeZeroOnlyAndRefusesShortRecords) {
  CKPathStepCpnt steps;
  ASSERT_EQ(LoadSteps(steps, StepRecord({1.0f, 2.0f})), 1);
  ASSERT_EQ(LoadSteps(steps, StepRecord({4.0f})), 1);
  EXPECT_EQ(steps.GetCount(), 1u);
  EXPECT_EQ(steps.CountValuesInRange(0.0f, 3.0f), 0u);
  // Another mode reads nothing and keeps the values.
  EXPECT_EQ(LoadSteps(steps, StepRecord({7.0f, 8.0f}), kModeLevelSave), 1);
  EXPECT_EQ(steps.CountValuesInRange(4.0f, 4.5f), 1u);
  // A count the record cannot hold fails the load and leaves no values.
  kwn::KwnBytes cut;
  cut.U32(1000).F32(1.0f);
  EXPECT_EQ(LoadSteps(steps, cut.Take()), 0);
  EXPECT_EQ(steps.GetCount(), 0u);
}

}  // namespace
