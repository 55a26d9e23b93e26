/*
 * Tests the error record, the string function table, the path check, growable arrays and the
 * bounding box. All but the box test run on a started engine, and their SetUp empties the error
 * record last, so a test sees only errors it caused. The array tests also use the fixture's memory
 * log, to make a growth fail and to see which hint reached the allocator.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "engine_fixture.h"
#include "gfx/core/array.h"
#include "gfx/core/bbox.h"
#include "gfx/core/error.h"
#include "gfx/core/string_functions.h"

namespace {

using gfxtest::Memory;
using gfxtest::TakeError;

struct GfxServicesTest : gfxtest::EngineFixture {
  void SetUp() override {
    gfxtest::EngineFixture::SetUp();
    StartEngine();
    TakeError();
  }
};

TEST_F(GfxServicesTest, ErrorRecordKeepsTheFirstErrorUntilRead) {
  GfxErrorRecord(0x405, kGfxErrorInvalidEnum);
  GfxErrorRecord(0x409, 30);
  GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0) << "a common code is stored with module 0";
  EXPECT_EQ(error.m_i32Code, kGfxErrorInvalidEnum) << "the second error was dropped";

  error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0);
  EXPECT_EQ(error.m_i32Code, kGfxErrorNone) << "reading empties the record";

  GfxErrorRecord(0x409, 30);
  error = TakeError();
  EXPECT_EQ(error.m_i32Module, 0x409) << "a module code keeps its module";
  EXPECT_EQ(error.m_i32Code, 30);
  EXPECT_EQ(GfxErrorCode(25, "message"), 25);
}

TEST_F(GfxServicesTest, ErrorsBeforeStartAreKeptToo) {
  // SetUp started the engine, so it is taken down first; the record has to work without one.
  ShutDownEngine();
  GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorRequestUnsupported);
  const GfxError error = TakeError();
  EXPECT_EQ(error.m_i32Module, kGfxErrorModuleCore);
  EXPECT_EQ(error.m_i32Code, kGfxErrorRequestUnsupported);
}

// Letters are compared as lower case: "[" (0x5B) sorts before "a" (0x61), though it would sort
// after "A" (0x41). Bytes count as signed, so 0xE9 is negative and comes before "a". A null on
// either side gives 0, the same answer as equal strings.
TEST_F(GfxServicesTest, CompareIgnoringCase) {
  const struct {
    const char* a;
    const char* b;
    int sign;
  } kCases[] = {
      {"ABC", "abd", -1}, {"abc", "ABC", 0}, {nullptr, "x", 0}, {"x", nullptr, 0}, {"a", "ab", -1},
      {"Z", "a", 1},      {"[", "a", -1},     {"\xE9", "a", -1}, {"", "", 0},
  };
  const GfxStringFunctions* strings = GfxEngineGetStringFunctions();
  for (const auto& c : kCases) {
    const int result = strings->m_pfnCompareNoCase(c.a, c.b);
    // Reduces the result to -1, 0 or 1, because only its sign is checked.
    EXPECT_EQ((result > 0) - (result < 0), c.sign) << (c.a ? c.a : "null") << " vs " << (c.b ? c.b : "null");
  }
}

TEST_F(GfxServicesTest, CharacterSearchAndCaseChange) {
  const GfxStringFunctions* strings = GfxEngineGetStringFunctions();
  const char* path = "a/b/c";
  EXPECT_EQ(strings->m_pfnFindLastChar(path, '/'), path + 3);
  EXPECT_EQ(strings->m_pfnFindChar(path, '/'), path + 1);
  EXPECT_EQ(strings->m_pfnFindLastChar(path, 0), path + 5) << "character 0 finds the terminator";
  EXPECT_EQ(strings->m_pfnFindChar(path, 0), path + 5);
  EXPECT_EQ(strings->m_pfnFindLastChar(path, 'x'), nullptr);
  EXPECT_EQ(strings->m_pfnFindChar(path, 'x'), nullptr);

  // A writable array, since both case functions change the text in place.
  char text[] = "aB\xE9z1";
  EXPECT_STREQ(strings->m_pfnToUpper(text), "AB\xE9Z1") << "only ASCII letters change";
  EXPECT_STREQ(strings->m_pfnToLower(text), "ab\xE9z1");
  EXPECT_EQ(strings->m_pfnToUpper(nullptr), nullptr);
  EXPECT_EQ(strings->m_pfnToLower(nullptr), nullptr);
}

TEST_F(GfxServicesTest, FormatCopyAndAppendStayInsideTheBuffer) {
  const GfxStringFunctions* strings = GfxEngineGetStringFunctions();
  char buffer[8];
  // The filler shows writes past the given size: a copy limited to 6 stores five characters and
  // the terminator, and index 6 keeps its mark.
  std::memset(buffer, '#', sizeof(buffer));
  strings->m_pfnCopy(buffer, 6, "longer text");
  EXPECT_STREQ(buffer, "longe");
  EXPECT_EQ(buffer[6], '#');
  strings->m_pfnCopy(buffer, sizeof(buffer), "ab");
  strings->m_pfnAppend(buffer, sizeof(buffer), "cdefghij");
  EXPECT_STREQ(buffer, "abcdefg");
  // The full text "42-xyz1234" has 10 characters, and that length is returned although only 7 fit
  // beside the terminator.
  EXPECT_EQ(strings->m_pfnFormat(buffer, sizeof(buffer), "%d-%s", 42, "xyz1234"), 10);
  EXPECT_STREQ(buffer, "42-xyz1");
  int a = 0, b = 0;
  EXPECT_EQ(strings->m_pfnScan("3 4", "%d %d", &a, &b), 2);
  EXPECT_EQ(a + b, 7);
}

// A letter with a colon or a leading backslash makes a path absolute. A digit before the colon or
// a leading forward slash does not.
TEST_F(GfxServicesTest, AbsolutePaths) {
  const struct {
    const char* path;
    std::int32_t absolute;
  } kCases[] = {{"C:\\game", 1}, {"z:", 1}, {"\\data\\x", 1}, {"data\\x", 0}, {"1:\\x", 0}, {"", 0}, {"/x", 0}};
  for (const auto& c : kCases) EXPECT_EQ(GfxPathIsAbsolute(c.path), c.absolute) << c.path;
}

TEST_F(GfxServicesTest, ArrayGrowsOneByOneThenByAQuarter) {
  GfxArray* array = GfxArrayCreate(8, 0, kGfxHintObject);
  ASSERT_NE(array, nullptr);
  EXPECT_EQ(GfxArrayGetData(array), nullptr);
  // Up to eight entries a quarter of the capacity is at most one, so growth is by single slots.
  // The ninth entry finds 8 full and gets 8 + 2 = 10.
  const std::int32_t kCapacities[] = {1, 2, 3, 4, 5, 6, 7, 8, 10};
  for (std::int32_t i = 0; i < 9; ++i) {
    auto* entry = static_cast<std::int64_t*>(GfxArrayAddEntry(array, kGfxHintObject));
    ASSERT_NE(entry, nullptr);
    *entry = i;
    EXPECT_EQ(array->m_i32Capacity, kCapacities[i]) << "after entry " << i;
  }
  EXPECT_EQ(GfxArrayGetCount(array), 9);
  EXPECT_EQ(*static_cast<std::int64_t*>(GfxArrayGetEntry(array, 5)), 5) << "entries survive reallocation";
  // The end lies behind the last used entry, 9 * 8 = 72 bytes in, and not behind the spare tenth
  // slot.
  EXPECT_EQ(static_cast<char*>(GfxArrayGetEnd(array)) - static_cast<char*>(GfxArrayGetData(array)), 9 * 8);
  EXPECT_EQ(Memory().m_Hints.back(), kGfxHintObject | kGfxHintResizable);
  EXPECT_EQ(GfxArrayDestroy(array), 1);
}

TEST_F(GfxServicesTest, ArrayAddsManyAtOnce) {
  GfxArray* array = GfxArrayCreate(4, 8, kGfxHintObject);
  ASSERT_NE(GfxArrayAddEntries(array, 8, kGfxHintObject), nullptr);
  EXPECT_EQ(array->m_i32Capacity, 8);
  // Eighteen entries are needed and capacity becomes 20. The two spare slots cannot hold the ten
  // requested below, so that call has to allocate.
  void* first = GfxArrayAddEntries(array, 10, kGfxHintObject);
  EXPECT_EQ(first, GfxArrayGetEntry(array, 8));
  EXPECT_EQ(array->m_i32Capacity, 20);
  EXPECT_EQ(GfxArrayGetCount(array), 18);

  Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxArrayAddEntries(array, 10, kGfxHintObject), nullptr);
  Memory().m_i32FailAfter = -1;
  EXPECT_EQ(TakeError().m_i32Code, kGfxErrorOutOfMemory);
  EXPECT_EQ(GfxArrayGetCount(array), 18) << "a failed growth leaves the array as it was";
  EXPECT_EQ(array->m_i32Capacity, 20);
  GfxArrayDestroy(array);
}

TEST_F(GfxServicesTest, DestroyKeepDataHandsTheDataOver) {
  GfxArray* full = GfxArrayCreateEmpty(4);
  *static_cast<std::int32_t*>(GfxArrayAddEntry(full, kGfxHintObject)) = 77;
  void* data = GfxArrayDestroyKeepData(full);
  ASSERT_NE(data, nullptr);
  EXPECT_EQ(*static_cast<std::int32_t*>(data), 77);
  // The array object is gone but its data now belongs to the caller, who must free it.
  GfxFree(data);

  // Room for five entries is reserved but none is used, and the count decides.
  GfxArray* empty = GfxArrayCreate(4, 5, kGfxHintObject);
  EXPECT_EQ(GfxArrayDestroyKeepData(empty), nullptr) << "the data of an empty array is freed";
}

TEST(GfxBBox, CoversEveryPoint) {
  const GfxBBoxPoint points[] = {{1, 2, 3}, {-1, 5, 0}, {4, -2, 3}, {0, 0, 9}};
  GfxBBox box{};
  EXPECT_EQ(GfxBBoxCalculate(&box, points, 4), &box);
  EXPECT_EQ(box.m_Sup.x, 4);
  EXPECT_EQ(box.m_Sup.y, 5);
  EXPECT_EQ(box.m_Sup.z, 9);
  EXPECT_EQ(box.m_Inf.x, -1);
  EXPECT_EQ(box.m_Inf.y, -2);
  EXPECT_EQ(box.m_Inf.z, 0);
  // The box still holds the earlier extents; Inf.y going from -2 to 5 shows they are replaced, not
  // merged.
  GfxBBoxCalculate(&box, points + 1, 1);
  EXPECT_EQ(box.m_Sup.y, 5);
  EXPECT_EQ(box.m_Inf.y, 5) << "one point gives a flat box";
}

}  // namespace
