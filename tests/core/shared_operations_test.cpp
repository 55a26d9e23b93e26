/*
 * Checks two operations the object classes share: folding two message results into one, and
 * loading a single object reference. The reference test feeds a named reference to a stream and
 * reads it under two modes.
 */
#include <gtest/gtest.h>

#include "core/objects/object.h"
#include "core/objects/shared_operations.h"
#include "tests/support/byte_stream.h"
#include "tests/support/list_refs.h"

namespace {

class Target : public CKObject {
  K_CLASS(Target, CKObject, kFamilyLogic, 998)
};

// A 1 survives only when both sides are 1, so 0 with 1 gives 0.
TEST(SharedOperations, MessageResultsCombineWithThreeOverTwoOverNotHandled) {
  struct Case {
    std::int32_t a, b, combined;
  } cases[] = {{0, 0, 0}, {0, 1, 0}, {1, 0, 0}, {1, 1, 1}, {2, 0, 2}, {1, 2, 2},
               {3, 0, 3}, {2, 3, 3}, {3, 1, 3}, {0, 2, 2}};
  for (const Case& c : cases) EXPECT_EQ(CombineMessageResults(c.a, c.b), c.combined) << c.a << " " << c.b;
}

TEST(SharedOperations, OneReferenceInModeZeroOnly) {
  Target target;
  playcore_test::ListRefs refs;
  const KwnObjectRef ref = refs.Name(&target);
  playcore_test::ByteStream stream;
  ASSERT_TRUE(stream.Open(kwn::KwnBytes().Ref(ref).Take(), &refs));
  CKObject* field = nullptr;
  EXPECT_EQ(LoadOneReference(&stream.m_Stream, kModeGameFile, &field), 1);
  EXPECT_EQ(field, nullptr) << "other modes read nothing";
  EXPECT_EQ(LoadOneReference(&stream.m_Stream, kModeLevel, &field), 1);
  EXPECT_EQ(field, &target);
  // The stream held one reference, already consumed, so this read clears the field set just
  // before.
  EXPECT_EQ(LoadOneReference(&stream.m_Stream, kModeLevel, &field), 0) << "cut";
  EXPECT_EQ(field, nullptr);
  IgnoreTwoArgs(1, &target);
  IgnoreThreeArgs(1, 2.0f, &target);
}

}  // namespace
