// Flagged paths: which flags a walk fires, the rolled up vector, the roll keys.

#include <gtest/gtest.h>

#include <vector>

#include "camera/curve.h"
#include "camera/flagged_path.h"
#include "input_logic/event_list.h"
#include "tests/camera/camera_fixture.h"

namespace {

using camera_test::LoadRecord;
using camera_test::Near;

// Builds flagged path records in memory, loads them onto a straight line of length 10 and checks
// what moving along it does. PathRecord writes the bytes and LoadRecord reads them into a path
// whose curve is the fixture's line. The tests then move the path with AdvanceTo, which fires
// flags, or SetParameter, which does not. Roll keys name a flag by index, so a key lies at the
// position of its flag.
struct Key {
  std::uint32_t flag;
  float roll;
};

// Reference word 0 is the curve; every flag's event list is empty.
kwn::Bytes PathRecord(const std::vector<float>& flags, const std::vector<Key>& keys, float parameter = 0.0f) {
  kwn::KwnBytes out;
  out.Ref(0).U32(static_cast<std::uint32_t>(flags.size())).F32(parameter);
  for (const float f : flags) out.F32(f);
  // The list words come after all the positions, so the two loops cannot be merged.
  for (std::size_t i = 0; i < flags.size(); ++i) out.U32(0);
  out.U32(static_cast<std::uint32_t>(keys.size()));
  for (const Key& k : keys) out.U32(k.flag).F32(k.roll);
  return out.Take();
}

class FlaggedPathTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A straight line of length 10 along +x.
    kwn::KwnBytes line;
    // The middle six floats run the line from the origin to (10, 0, 0), so parameter q is the
    // point (q, 0, 0).
    line.U8(1).F32(10.0f).F32(0).F32(0).F32(0).F32(10).F32(0).F32(0).F32(10.0f);
    ASSERT_EQ(LoadRecord(&m_Line, line.Take()), 1);
  }
  std::vector<std::uint32_t> FireCounts(CKFlaggedPath& path) {
    std::vector<std::uint32_t> counts;
    for (std::uint32_t i = 0; i < path.GetFlagCount(); ++i) counts.push_back(path.GetFlagEvents(i).GetFireCount());
    return counts;
  }
  CKLine m_Line;
};

TEST_F(FlaggedPathTest, FlagsFireWhenTheWalkPassesThem) {
  struct Case {
    float from, to;
    std::vector<std::uint32_t> fired;  // per flag, flags at 2 and 5
  };
  // In both directions a walk fires the flags from its lower end up to, but not including, its
  // upper end: 2 to 3 fires the flag at 2 and 1 to 2 does not; 5 to 2 fires the one at 2 but not
  // the one at 5.
  const Case cases[] = {
      {0.0f, 6.0f, {1, 1}}, {6.0f, 1.0f, {1, 1}}, {2.0f, 3.0f, {1, 0}}, {1.0f, 2.0f, {0, 0}},
      {2.0f, 2.1f, {1, 0}}, {3.0f, 3.0f, {0, 0}}, {5.0f, 2.0f, {1, 0}}, {5.5f, 5.0f, {0, 1}},
  };
  for (const Case& c : cases) {
    // Fire counts add up over a path's life, so each case needs a new path.
    CKFlaggedPath path;
    ASSERT_EQ(LoadRecord(&path, PathRecord({2.0f, 5.0f}, {}, c.from), {&m_Line}), 1);
    CKVector3 p;
    path.AdvanceTo(&p, c.to);
    EXPECT_EQ(FireCounts(path), c.fired) << c.from << " -> " << c.to;
    EXPECT_TRUE(Near(p, {c.to, 0, 0}));
    EXPECT_EQ(path.GetParameter(), c.to);
  }
  CKFlaggedPath path;
  ASSERT_EQ(LoadRecord(&path, PathRecord({2.0f, 5.0f}, {}), {&m_Line}), 1);
  path.AdvanceTo(1.0f);
  path.AdvanceTo(2.0f);
  path.AdvanceTo(2.1f);
  EXPECT_EQ(FireCounts(path), (std::vector<std::uint32_t>{1, 0})) << "1 -> 2 -> 2.1 fires the flag at 2 once";
  path.SetParameter(9.0f);
  path.SetParameter(0.0f);
  EXPECT_EQ(FireCounts(path), (std::vector<std::uint32_t>{1, 0})) << "SetParameter fires nothing";
}

TEST_F(FlaggedPathTest, APathWithoutFlagsOnlyEvaluates) {
  CKFlaggedPath path;
  ASSERT_EQ(LoadRecord(&path, PathRecord({}, {}), {&m_Line}), 1);
  CKVector3 p, t;
  path.AdvanceTo(&p, 4.0f, &t);
  EXPECT_TRUE(Near(p, {4, 0, 0}));
  EXPECT_TRUE(Near(t, {1, 0, 0}, 1e-3f));
}

TEST_F(FlaggedPathTest, RollKeysAndTheUpVector) {
  CKFlaggedPath path;
  // Flag 2 lies at 9; a key naming flag 3 does not exist and is dropped.
  ASSERT_EQ(LoadRecord(&path, PathRecord({4.0f, 8.0f, 9.0f}, {{0, 90.0f}, {1, 0.0f}, {3, 30.0f}}), {&m_Line}), 1);
  ASSERT_EQ(path.GetRollKeys().size(), 2u);
  struct Case {
    float q, roll, step;
  };
  // Roll runs linearly between keys, from 0 at the start: at 2 it is 90 x 2/4 = 45. Step roll is
  // the value of the last key strictly before the position, hence 0 at 4 but 90 at 6.
  const Case cases[] = {{2.0f, 45.0f, 0.0f}, {6.0f, 45.0f, 90.0f}, {10.0f, 0.0f, 0.0f}, {4.0f, 90.0f, 0.0f},
                        {0.0f, 0.0f, 0.0f}};
  for (const Case& c : cases) {
    EXPECT_FLOAT_EQ(path.GetRollAt(c.q), c.roll) << "roll at " << c.q;
    EXPECT_FLOAT_EQ(path.GetStepRollAt(c.q), c.step) << "step roll at " << c.q;
  }
  CKVector3 p, up;
  path.SetParameter(&p, 4.0f, nullptr, &up);
  EXPECT_TRUE(Near(up, {0, 0, 1}, 1e-3f)) << "rolled 90 degrees about +x";
  path.SetParameter(&p, 8.0f, nullptr, &up);
  EXPECT_TRUE(Near(up, {0, 1, 0}, 1e-3f)) << "no roll";

  // A vertical path: up is +z whatever the roll.
  kwn::KwnBytes vertical;
  vertical.U8(1).F32(10.0f).F32(0).F32(0).F32(0).F32(0).F32(10).F32(0).F32(10.0f);
  CKLine rising;
  ASSERT_EQ(LoadRecord(&rising, vertical.Take()), 1);
  CKFlaggedPath up1;
  ASSERT_EQ(LoadRecord(&up1, PathRecord({4.0f}, {{0, 30.0f}}), {&rising}), 1);
  up1.SetParameter(&p, 4.0f, nullptr, &up);
  EXPECT_TRUE(Near(up, {0, 0, 1}));
}

TEST_F(FlaggedPathTest, KeysAtPositionZeroAndOnePlace) {
  CKFlaggedPath path;
  ASSERT_EQ(LoadRecord(&path, PathRecord({0.0f, 0.0f, 6.0f}, {{0, 10.0f}, {1, 20.0f}, {2, 50.0f}}), {&m_Line}), 1);
  EXPECT_FLOAT_EQ(path.GetRollAt(0.0f), 10.0f) << "the first key at 0";
  EXPECT_FLOAT_EQ(path.GetRollAt(-1.0f), 10.0f) << "before the start: the key at the previous point, no division by 0";
  // 20 + (50 - 20) x 3/6 = 35.
  EXPECT_FLOAT_EQ(path.GetRollAt(3.0f), 35.0f) << "from the later key at 0 towards the key at 6";
}

TEST_F(FlaggedPathTest, ACutRecordFails) {
  kwn::Bytes bytes = PathRecord({2.0f, 5.0f}, {{0, 1.0f}});
  // The cut falls inside the last key's roll, after both flags, yet the failed load must leave no
  // flags behind.
  bytes.resize(bytes.size() - 2);
  CKFlaggedPath path;
  EXPECT_EQ(LoadRecord(&path, bytes, {&m_Line}), 0);
  EXPECT_EQ(path.GetFlagCount(), 0u);
  path.AdvanceTo(9.0f);  // no flags left to fire
}

}  // namespace
