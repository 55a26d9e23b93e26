/*
 * Exercises the runtime's small helpers: the string hash, bounded narrow and wide text copies, the
 * program directory, Bezier sampling, random numbers and flag bits. The text tests use buffers
 * that are deliberately too short, because the cut, the terminator and the returned length are
 * what callers depend on. The random generator keeps its state between calls, so its test seeds it
 * before reading a sequence.
 */
#include "core/runtime/utils.h"

#include <gtest/gtest.h>

#include <string>

#include "core/objects/app_shell.h"

namespace {

// Character i goes into byte i mod 4, lowest byte first. In the last row the fifth 0xE9 cancels
// the first, leaving 0 in byte 0. Characters must be taken as unsigned, or sign extension would
// spoil the higher bytes.
TEST(HashString, XorsCharactersIntoTheFourBytes) {
  const struct {
    const char* text;
    std::uint32_t hash;
  } cases[] = {
      {"", 0},
      {"A", 0x41},
      {"ABCD", 0x44434241},
      {"ABCDE", 0x44434241u ^ 0x45u},  // the fifth character meets the first in byte 0
      {"\xE9\xE9\xE9\xE9\xE9", 0xE9E9E900u},
  };
  for (const auto& c : cases) EXPECT_EQ(HashString(c.text), c.hash) << c.text;
  EXPECT_EQ(HashString(nullptr), 0u);
}

TEST(NarrowText, FileNamePartAndBoundedCopies) {
  EXPECT_STREQ(GetFileNamePart("data/levels\\lvl01.kfl"), "lvl01.kfl");
  EXPECT_STREQ(GetFileNamePart("data/lvl01.kfl"), "lvl01.kfl");
  EXPECT_STREQ(GetFileNamePart("lvl01.kfl"), "lvl01.kfl");

  char small[5] = "xxxx";
  // The capacity counts the terminator, so 5 leaves room for four characters. The array starts
  // full of x, which would expose a missing terminator.
  CopyStringBounded(small, "abcdefgh", sizeof small);
  EXPECT_STREQ(small, "abcd");
  CopyStringBounded(small, "ab", sizeof small);
  EXPECT_STREQ(small, "ab");

  char buffer[8];
  // The result is the length of the whole text, 4 + 1 + 6 = 11, though only seven characters fit.
  // A result at or above the capacity therefore means the text was cut.
  EXPECT_EQ(FormatString(buffer, sizeof buffer, "%d-%s", 1234, "abcdef"), 11);
  EXPECT_STREQ(buffer, "1234-ab");
}

TEST(ProgramDirectory, EndsWithABackslash) {
  char directory[1024];
  ASSERT_TRUE(GetProgramDirectory(directory, sizeof directory));
  const std::string text = directory;
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\\');
  char tiny[2];
  // A buffer too small for the path makes the call fail.
  EXPECT_FALSE(GetProgramDirectory(tiny, sizeof tiny));
}

TEST(WideText, ComparisonAndBoundedCopies) {
  EXPECT_EQ(WideStrCompare(u"abc", u"ab"), 1) << "a text after its own prefix";
  EXPECT_EQ(WideStrCompare(u"ab", u"abc"), -1);
  EXPECT_EQ(WideStrCompare(u"abc", u"abc"), 0);
  EXPECT_EQ(WideStrCompare(u"\xE9", u"z"), 1) << "units compare unsigned";
  EXPECT_EQ(WideStrLen(u"h\xE9llo"), 5u);
  const char16_t* text = u"a,b";
  EXPECT_EQ(WideStrChr(text, u','), text + 1);
  EXPECT_EQ(WideStrChr(text, u'x'), nullptr);

  char16_t buffer[6];
  char16_t* end = WideStrCopy(buffer, 6, u"abc");
  EXPECT_EQ(end, buffer + 3);
  // Three units are already there and the capacity of 6 leaves two more before the terminator. The
  // returned pointer stands on that terminator, ready for another append.
  end = WideStrCat(buffer, 6, u"defgh");
  EXPECT_EQ(std::u16string(buffer), u"abcde") << "cut at the capacity";
  EXPECT_EQ(end, buffer + 5);

  char narrow[8];
  WideToNarrow(narrow, sizeof narrow, u"\x0141\xE9t\xE9");
  EXPECT_STREQ(narrow, "A\xE9t\xE9") << "the low byte of each unit";
  char16_t wide[4];
  // Each byte must widen to a unit of the same value: 0xE9 becomes 0x00E9, not 0xFFE9.
  NarrowToWide(wide, 4, "\xE9t\xE9s");
  EXPECT_EQ(std::u16string(wide), u"\xE9t\xE9");

  char16_t formatted[6];
  // Unlike FormatString, this returns the units stored: 5, not the 8 of "1500 pts".
  EXPECT_EQ(FormatWide(formatted, 6, "%d pts", 1500), 5);
  EXPECT_EQ(std::u16string(formatted), u"1500 ");
}

TEST(WideText, ReplaceLeftToRightWithinTheCapacity) {
  const struct {
    const char16_t* text;
    const char* pattern;
    const char* replacement;
    std::size_t capacity;
    const char16_t* expected;
    int replaced;
  } cases[] = {
      {u"Score: %POINTS%", "%POINTS%", "1200", 64, u"Score: 1200", 1},
      {u"no placeholder", "%POINTS%", "1", 64, u"no placeholder", 0},
      {u"%D% and %D%", "%D%", "%D%%D%", 64, u"%D%%D% and %D%%D%", 2},  // inserted text is not searched
      {u"aXa", "a", "bbb", 64, u"bbbXbbb", 2},
      {u"aaa", "a", "bb", 5, u"bbaa", 1},  // the later ones would overflow: kept
      {u"\x4E2D%N%", "%N%", "\xE9", 16, u"\x4E2D\xE9", 1},  // units above Latin-1 survive
  };
  for (const auto& c : cases) {
    char16_t buffer[64] = {};
    WideStrCopy(buffer, 64, c.text);
    // The capacity passed can be smaller than the real buffer. With "aaa" and capacity 5, the
    // first replacement gives four units plus the terminator; a second would need six.
    EXPECT_EQ(ReplaceInWideText(buffer, c.capacity, c.pattern, c.replacement), c.replaced);
    EXPECT_EQ(std::u16string(buffer), c.expected);
  }
}

// Samples are spread evenly with both ends included, so three of them fall at t = 0, 0.5 and 1.
// Each takes three floats.
TEST(Bezier, TwoPointsThreeSamplesGiveEndsAndMidpoint) {
  const float control[] = {0, 0, 0, 2, 4, -6};
  float out[9];
  ASSERT_TRUE(SampleBezierCurve(2, control, 3, out));
  const float expected[] = {0, 0, 0, 1, 2, -3, 2, 4, -6};
  for (int i = 0; i < 9; ++i) EXPECT_FLOAT_EQ(out[i], expected[i]) << i;

  const float p0[] = {0, 0, 0}, p1[] = {1, 2, 0}, p2[] = {3, 2, 0}, p3[] = {4, 0, 0};
  const float cubic[] = {0, 0, 0, 1, 2, 0, 3, 2, 0, 4, 0, 0};
  float sampled[15], direct[3];
  ASSERT_TRUE(SampleBezierCurve(4, cubic, 5, sampled));
  for (int s = 0; s < 5; ++s) {
    // Five samples have four gaps, hence the step of 0.25. At t = 0.5 both ways should give x = (0
    // + 3 + 9 + 4) / 8 = 2.
    EvalCubicBezier(direct, p0, p1, p2, p3, s * 0.25f);
    for (int axis = 0; axis < 3; ++axis) EXPECT_NEAR(sampled[s * 3 + axis], direct[axis], 1e-5f);
  }
  EXPECT_FALSE(SampleBezierCurve(0, cubic, 5, sampled));
  EXPECT_FALSE(SampleBezierCurve(kMaxBezierControlPoints + 1, cubic, 5, sampled));
}

TEST(Random, FifteenBitGeneratorFromSeedOne) {
  // Seeding with 1 gives the well-known sequence of the Microsoft C runtime's rand. Seeding again
  // must restart it from the first value.
  SeedRandom(1);
  EXPECT_EQ(RandomInt(), 41);
  EXPECT_EQ(RandomInt(), 18467);
  EXPECT_EQ(RandomInt(), 6334);
  SeedRandom(1);
  EXPECT_EQ(RandomInt(), 41);
}

TEST(Misc, FlagBitsAndColours) {
  std::uint32_t flags = 0xF0;
  // The arguments are the bit index and its new state: clearing bit 4 takes 0x10 from 0xF0.
  SetFlagBit(&flags, 4, 0);
  EXPECT_EQ(flags, 0xE0u);
  SetFlagBit(&flags, 31, 1);
  EXPECT_EQ(flags, 0x800000E0u);
  EXPECT_EQ(ColourRed.r, 255);
  EXPECT_EQ(ColourRed.a, 255);
  EXPECT_EQ(ColourWhiteHalf.a, 127);
  EXPECT_EQ(ColourBlack.g, 0);
}

}  // namespace
