// The event sequence's competitor draws and its target text.
#include <gtest/gtest.h>

#include <string>

#include "core/runtime/random.h"
#include "game/flow/event_sequence.h"

namespace {

using namespace event_sequence;

TEST(EventSequence, TheCompetitorTableAndItsInverse) {
  for (std::uint8_t pick = 0; pick < kCompetitorCount; ++pick) EXPECT_EQ(PickOfCompetitor(kCompetitors[pick]), pick);
  for (const std::uint8_t other : {0, 1, 3, 4, 8, 10, 255}) EXPECT_EQ(PickOfCompetitor(other), 4) << int(other);
}

TEST(EventSequence, TheDrawsAvoidThePicksAlreadyUsed) {
  // Over a table of seeds and every pair of picks: the second differs from the first
  // (one step past it), the third from both.
  for (const std::uint32_t seed : {1u, 2u, 7u, 42u, 1000u, 65535u, 123456789u}) {
    SeedRandom(seed);
    for (std::uint8_t first = 0; first < kCompetitorCount; ++first) {
      const std::uint8_t second = DrawSecondPick(first);
      EXPECT_LT(second, kCompetitorCount);
      EXPECT_NE(second, first) << "seed " << seed;
      for (std::uint8_t other = 0; other < kCompetitorCount; ++other) {
        if (other == first) continue;
        const std::uint8_t third = DrawThirdPick(first, other);
        EXPECT_LT(third, kCompetitorCount);
        EXPECT_NE(third, first) << "seed " << seed;
        EXPECT_NE(third, other) << "seed " << seed;
      }
    }
  }
}

TEST(EventSequence, TheDrawStepsOncePastTheFirstPickAndWrapsAfterFour) {
  // The generator's first value from seed 1 is 41: (41 x 5) >> 15 = 0.
  SeedRandom(1);
  EXPECT_EQ(DrawSecondPick(0), 1) << "one step past pick 0";
  // From the same draw, with picks 0 and 1 taken: two steps.
  SeedRandom(1);
  EXPECT_EQ(DrawThirdPick(0, 1), 2);
  // A draw of 4 meeting pick 4 wraps to 0: find a seed whose first draw is 4.
  std::uint32_t seed = 1;
  for (;; ++seed) {
    SeedRandom(seed);
    if (DrawPick() == 4) break;
  }
  SeedRandom(seed);
  EXPECT_EQ(DrawSecondPick(4), 0);
}

TEST(EventSequence, TheTargetTextReplacesItsKeysInUtf16) {
  struct Case {
    std::u16string target;
    std::u16string expected;  // after the lead and its separator
  };
  const Case cases[] = {
      {u"Score %POINTS% points over %DISTANCE% m", u"Score 12 points over 30 m \\n\\n"},
      {u"%POINTS%/%POINTS%", u"12/12 \\n\\n"},
      {u"No key here", u"No key here \\n\\n"},
      {u"\u00c9preuve %DISTANCE%\u2009m", u"\u00c9preuve 30\u2009m \\n\\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(BuildTargetText(u"Lead", c.target, 12.0f, 30.0f), u"Lead \\n\\n\\n" + c.expected);
  }
  EXPECT_EQ(TargetNumber(12.4f), u"12");
  EXPECT_EQ(TargetNumber(1234567.0f), u"1234567") << "no grouping";
  std::u16string long_text(600, u'x');
  long_text += u"%POINTS%";
  ReplaceKey(&long_text, u"%POINTS%", 7.0f);
  EXPECT_EQ(long_text.size(), 601u) << "no buffer bound on the text";
}

}  // namespace
