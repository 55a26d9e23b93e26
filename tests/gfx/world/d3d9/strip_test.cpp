/*
 * Checks how triangle strips are unrolled into lists, how an index span is measured, and how
 * triangles are compared and sorted. The conversion cases pass through one helper that guards the
 * end of its buffer with a marker value. The sort test also switches a process-wide setting, so it
 * has to put the default back before it ends.
 */
#include "gfx/world/d3d9/strip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

// The capacity passed is one less than the buffer size, so out[written] is a valid marker slot
// even when the conversion fills all the room it was given.
std::vector<std::uint16_t> StripConvert(const std::vector<std::uint16_t>& strip, std::uint32_t base) {
  std::vector<std::uint16_t> out(strip.size() * 3 + 3, 0xEEEE);
  const std::uint32_t written = GfxStripToTriangleList(out.data(), static_cast<std::uint32_t>(out.size()) - 1,
                                                       strip.data(), static_cast<std::uint32_t>(strip.size()), base);
  EXPECT_EQ(out[written], 0xEEEE) << "nothing written past the returned count";
  out.resize(written);
  return out;
}

// Five strip indices make three windows, or nine list indices. Six slots hold two whole triangles,
// and two slots hold none, so no partial triangle is written.
TEST(GfxStripIndices, ConversionStopsAtTheDestinationCapacity) {
  const std::uint16_t strip[] = {0, 1, 2, 3, 4};
  std::uint16_t out[7] = {0, 0, 0, 0, 0, 0, 0xEEEE};
  EXPECT_EQ(GfxStripToTriangleList(out, 6, strip, 5, 0), 6u) << "the third triangle has no room";
  EXPECT_EQ(out[6], 0xEEEE);
  EXPECT_EQ(GfxStripToTriangleList(out, 2, strip, 5, 0), 0u);
}

// Odd windows come out reversed to keep the facing, and parity follows the window's position in
// the strip, not the number of triangles emitted. With base 10, window 3 is (12, 13, 14), which
// becomes (2, 3, 4) and is written as 4, 3, 2.
TEST(GfxStripIndices, ToTriangleList) {
  const struct {
    std::vector<std::uint16_t> strip;
    std::uint32_t base;
    std::vector<std::uint16_t> list;
  } cases[] = {
      {{0, 1, 2, 3}, 0, {0, 1, 2, 3, 2, 1}},
      {{0, 0, 1, 2}, 0, {2, 1, 0}},  // window 0 degenerate, window 1 odd
      {{10, 11, 12, 12, 13, 14}, 10, {0, 1, 2, 4, 3, 2}},  // windows 1 and 2 degenerate, 3 odd
      {{5, 6}, 0, {}},
      {{}, 0, {}},
      {{1, 2, 1}, 0, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(StripConvert(c.strip, c.base), c.list);
}

TEST(GfxStripIndices, IndexRange) {
  const std::uint16_t indices[] = {7, 3, 9, 5};
  std::uint32_t range = 99;
  std::uint32_t lowest = 99;
  // The range counts both ends: 9 - 3 + 1 = 7.
  GfxIndexRange(indices, 4, &range, &lowest);
  EXPECT_EQ(lowest, 3u);
  EXPECT_EQ(range, 7u);
  GfxIndexRange(indices, 0, &range, &lowest);
  EXPECT_EQ(lowest, 0u);
  EXPECT_EQ(range, 0u);
}

TEST(GfxStripIndices, TriangleCompareIgnoresWinding) {
  const std::uint16_t a[] = {3, 1, 2};
  const std::uint16_t b[] = {2, 3, 1};
  const std::uint16_t c[] = {1, 2, 4};
  const std::uint16_t d[] = {0, 9, 9};
  EXPECT_EQ(GfxTriangleCompare(a, b), 0);
  EXPECT_LT(GfxTriangleCompare(a, c), 0);
  EXPECT_GT(GfxTriangleCompare(c, a), 0);
  EXPECT_LT(GfxTriangleCompare(d, a), 0) << "smallest index decides first";
}

// The trailing 9 does not complete a triangle, so it stays last and is left out of the sort.
TEST(GfxStripIndices, SortTriangleListFollowsSetting) {
  const std::vector<std::uint16_t> input = {5, 6, 7, 2, 1, 0, 4, 3, 2, 9};
  std::vector<std::uint16_t> list = input;
  ASSERT_EQ(GfxGetListSortSetting(), 1) << "sorting is on by default";
  GfxSortTriangleList(list.data(), static_cast<std::uint32_t>(list.size()));
  EXPECT_EQ(list, (std::vector<std::uint16_t>{2, 1, 0, 4, 3, 2, 5, 6, 7, 9})) << "triangles keep their winding";

  list = input;
  GfxSetListSortSetting(0);
  GfxSortTriangleList(list.data(), static_cast<std::uint32_t>(list.size()));
  // The setting outlives the test, and the assertion above relies on the default of 1, so it is
  // restored before the result is checked.
  GfxSetListSortSetting(1);
  EXPECT_EQ(list, input);
}

}  // namespace
