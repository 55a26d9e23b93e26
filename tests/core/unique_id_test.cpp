/*
 * Pins down how an id of four 32-bit words is parsed from text, compared, generated from a time in
 * seconds and streamed as bytes. Expected values are built word by word with the Id helper and
 * compared as whole ids, so a stray change in any word shows up. Several tests start from non-zero
 * words to prove that the call under test overwrites all of them.
 */
#include "core/runtime/unique_id.h"

#include <gtest/gtest.h>

#include <cmath>

#include "core/io/stream_memory.h"

namespace {

CKUniqueId Id(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  CKUniqueId id;
  id.m_u32Words[0] = a;
  id.m_u32Words[1] = b;
  id.m_u32Words[2] = c;
  id.m_u32Words[3] = d;
  return id;
}

// Spacing after a comma may vary, and a space or a second 0x after the prefix, leading zeros and
// text after the fourth number are all accepted. A space before the first number or before a
// comma, a capital X, a missing prefix, a missing number and a value past 32 bits are refused.
TEST(UniqueId, ParseTable) {
  const struct {
    const char* text;
    bool ok;
    CKUniqueId expected;
  } cases[] = {
      {"0x1, 0x2, 0x3, 0x4", true, Id(1, 2, 3, 4)},
      {"0x1,0x2,0x3,0x4", true, Id(1, 2, 3, 4)},
      {"0xDEADBEEF,   0x0, 0xffffffff, 0x10", true, Id(0xDEADBEEF, 0, 0xFFFFFFFF, 0x10)},
      {"0x 1a, 0x0x2, 0x0000000000003, 0x4\" -Windowed", true, Id(0x1A, 2, 3, 4)},
      {"0x1, 0x2, 0x3", false, Id(0, 0, 0, 0)},
      {"0x1, 0x2, 0x3, 0xZ", false, Id(0, 0, 0, 0)},
      {"0x100000000, 0x2, 0x3, 0x4", false, Id(0, 0, 0, 0)},
      {"0x1, 0x2, 0x3, 0xFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFFF1", false, Id(0, 0, 0, 0)},
      {"1, 2, 3, 4", false, Id(0, 0, 0, 0)},
      {" 0x1, 0x2, 0x3, 0x4", false, Id(0, 0, 0, 0)},
      {"0x1 , 0x2, 0x3, 0x4", false, Id(0, 0, 0, 0)},
      {"0X1, 0x2, 0x3, 0x4", false, Id(0, 0, 0, 0)},
      {"", false, Id(0, 0, 0, 0)},
      {nullptr, false, Id(0, 0, 0, 0)},
  };
  for (const auto& c : cases) {
    // The nines show that a failed parse clears the id to zero instead of leaving the old words or
    // a half-read result.
    CKUniqueId id = Id(9, 9, 9, 9);
    EXPECT_EQ(id.Parse(c.text), c.ok) << (c.text ? c.text : "(null)");
    EXPECT_TRUE(id.Equals(c.expected)) << (c.text ? c.text : "(null)");
  }
}

TEST(UniqueId, ComparisonNeedsAllFourWords) {
  const CKUniqueId base = Id(1, 2, 3, 4);
  EXPECT_TRUE(base.Equals(Id(1, 2, 3, 4)));
  EXPECT_TRUE(base == Id(1, 2, 3, 4));
  // Each id differs from base in one word, so a comparison that skipped a word would fail on one
  // of them.
  const CKUniqueId others[] = {Id(0, 2, 3, 4), Id(1, 0, 3, 4), Id(1, 2, 0, 4), Id(1, 2, 3, 0)};
  for (const CKUniqueId& other : others) {
    EXPECT_FALSE(base.Equals(other));
    EXPECT_TRUE(base != other);
  }
  CKUniqueId id = base;
  EXPECT_FALSE(id.IsNull());
  id.Clear();
  EXPECT_TRUE(id.IsNull());
  EXPECT_TRUE(id.Equals(CKUniqueId::Null()));
  EXPECT_TRUE(CKUniqueId::Null().IsNull());
  EXPECT_EQ(sizeof(CKUniqueId), 16u);
}

TEST(UniqueId, GenerateUsesMicrosecondsInTheFirstTwoWords) {
  CKUniqueId a = Id(5, 5, 5, 5);
  CKUniqueId b;
  a.Generate(1.5);
  // 1.5000004 seconds is 1500000.4 microseconds, and the fraction is dropped, giving the same
  // 1500000 as above.
  b.Generate(1.5000004);
  EXPECT_TRUE(a.Equals(Id(1500000, 0, 0, 0)));
  EXPECT_TRUE(a.Equals(b)) << "ids made in the same microsecond are equal";
  a.Generate(5000000.25);  // 5e12 microseconds: past 32 bits
  // 5000000250000 is 1164 times 2^32 plus 658317456, so the low word is 658317456 and the second
  // word is 1164.
  EXPECT_TRUE(a.Equals(Id(static_cast<std::uint32_t>(5000000250000ull), 5000000250000ull >> 32, 0, 0)));
  // The indefinite value is 0x8000000000000000, so the low word is 0 and the second holds the top
  // bit.
  a.Generate(std::nan(""));
  EXPECT_TRUE(a.Equals(Id(0, 0x80000000u, 0, 0))) << "NaN gives the x86 integer indefinite";
}

TEST(UniqueId, StreamsAsSixteenBytesInWordOrder) {
  CKMemoryBlock block;
  block.Init(16, 16);
  CKMemoryStream stream;
  stream.SetAccessMode(kAccessReadWrite);
  ASSERT_TRUE(stream.Open(&block, 0, 0));
  // Words go out low byte first: 0x04030201 becomes 1, 2, 3, 4, and the whole id becomes the bytes
  // 1 to 16.
  EXPECT_EQ(Id(0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D).Write(&stream), 16);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(block.GetData()[i], i + 1);
  ASSERT_EQ(stream.Seek(0, kSeekStart), 0);
  CKUniqueId back;
  EXPECT_EQ(back.Read(&stream), 16);
  EXPECT_TRUE(back.Equals(Id(0x04030201, 0x08070605, 0x0C0B0A09, 0x100F0E0D)));
  // Six bytes before the end leaves one whole word and half of the next.
  ASSERT_EQ(stream.Seek(6, kSeekEnd), 0);
  EXPECT_EQ(back.Read(&stream), 6) << "a short stream answers the bytes it had";
  stream.Close();
}

}  // namespace
