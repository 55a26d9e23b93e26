/*
 * Exercises key curves and the colour arithmetic beside them. Most stream tests build a small byte
 * image, load a curve from it, then check count, capacity and interpolated values; the round trip
 * also saves the curve and compares the bytes. Load and LoadBlock take the same layout but treat
 * the leading flag and the capacity differently, so each has its own tests.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/objects/app_shell.h"
#include "core/world/key_curve.h"
#include "core/io/stream_memory.h"

namespace {

// A memory block written through one stream and read back through another.
struct CurveBytes {
  // The block is declared before the streams opened on it, so it is destroyed after them.
  CKMemoryBlock block;
  CKMemoryStream writer;
  CKMemoryStream reader;

  CurveBytes() {
    block.Init(16, 16);
    writer.Open(&block, 0, 0);
  }
  void U32(std::uint32_t v) { writer.WriteValue(v); }
  void F32(float v) { writer.WriteValue(v); }
  CKStream* Reader() {
    reader.Open(&block, 0, 0);
    return &reader;
  }
  std::vector<std::uint8_t> Data() const { return {block.GetData(), block.GetData() + block.GetSize()}; }
};

// The bytes are copied in memory order, so this relies on CKColour being exactly four bytes.
std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const CKColour c{r, g, b, a};
  std::uint32_t v;
  std::memcpy(&v, &c, 4);
  return v;
}

// Key i is (i, 10 * i), so inside the key range the curve evaluates to ten times x. The image
// takes 8 + 8 * n bytes.
void CurveStream(CurveBytes& bytes, std::int32_t n) {
  bytes.U32(1);
  bytes.U32(static_cast<std::uint32_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    bytes.F32(static_cast<float>(i));
    bytes.F32(static_cast<float>(i * 10));
  }
}

TEST(KeyCurve, EvaluateWalk) {
  CKKeyCurve empty;
  EXPECT_EQ(empty.Evaluate(3.0f), 0.0f);
  CKKeyCurve single;
  single.AddKey(5.0f, 7.0f);
  EXPECT_EQ(single.Evaluate(-100.0f), 7.0f);

  CKKeyCurve c;
  c.AddKey(0.0f, 10.0f);
  c.AddKey(2.0f, 20.0f);
  c.AddKey(3.0f, -4.0f);
  struct Case {
    float x, y;
  };
  // Between keys the value is linear: x = 2.5 lies halfway from 20 to -4, giving 8. Outside the
  // keys the nearest end value holds.
  const Case cases[] = {{1, 15}, {-5, 10}, {7, -4}, {2, 20}, {0, 10}, {2.5f, 8}, {3, -4}};
  for (const Case& k : cases) EXPECT_EQ(c.Evaluate(k.x), k.y) << "x = " << k.x;

  // Every ordered comparison with NaN is false, so neither the end clamps nor an interval can
  // apply.
  EXPECT_EQ(c.Evaluate(std::numeric_limits<float>::quiet_NaN()), 0.0f) << "no interval matches";
  CKColour out{};
  c.EvaluateColor(&out, std::numeric_limits<float>::quiet_NaN());
  EXPECT_EQ(out.a, 255) << "default colour";
}

TEST(KeyCurve, EvaluateColorTruncates) {
  CKKeyCurve c;
  CKColour out{};
  c.EvaluateColor(&out, 0.5f);
  EXPECT_EQ(out.a, 255) << "default colour (0, 0, 0, 255)";
  EXPECT_EQ(out.r, 0);
  c.AddKey(0.0f, Rgba(0, 0, 0, 0));
  c.AddKey(1.0f, Rgba(255, 255, 255, 255));
  c.EvaluateColor(&out, 0.5f);
  // Halfway between 0 and 255 is 127.5, and the fraction is dropped.
  EXPECT_EQ(out.r, 127);
  EXPECT_EQ(out.g, 127);
  EXPECT_EQ(out.b, 127);
  EXPECT_EQ(out.a, 127);
  c.EvaluateColor(&out, 9.0f);
  EXPECT_EQ(out.r, 255);
}

TEST(KeyCurve, SaveLoadRoundTripAndCapacity) {
  struct Case {
    std::int32_t keys, capacity;
  };
  // Capacity comes in steps of 20 and always leaves a free slot: 19 keys fit in 20, while 20 keys
  // already take 40.
  const Case cases[] = {{19, 20}, {20, 40}, {1, 20}, {45, 60}};
  for (const Case& k : cases) {
    CurveBytes in;
    CurveStream(in, k.keys);
    CKKeyCurve c;
    ASSERT_TRUE(c.Load(in.Reader()));
    EXPECT_EQ(c.GetCount(), k.keys);
    EXPECT_EQ(c.GetCapacity(), k.capacity) << k.keys << " keys";
    EXPECT_EQ(c.Evaluate(k.keys - 1.0f), (k.keys - 1) * 10.0f);
    CurveBytes out;
    ASSERT_TRUE(c.Save(&out.writer));
    EXPECT_EQ(out.Data(), in.Data()) << "byte-exact";
  }
}

TEST(KeyCurve, LoadKeepsCapacityAndFlagZero) {
  CurveBytes first;
  CurveStream(first, 3);
  CKKeyCurve c;
  ASSERT_TRUE(c.Load(first.Reader()));
  CurveBytes zero;
  zero.U32(0);
  zero.U32(99);  // must not be read
  ASSERT_TRUE(c.Load(zero.Reader()));
  EXPECT_EQ(zero.reader.Tell(), 4) << "flag 0: 4 bytes";
  EXPECT_EQ(c.GetCount(), 3);
  CurveBytes smaller;
  CurveStream(smaller, 2);
  ASSERT_TRUE(c.Load(smaller.Reader()));
  EXPECT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetCapacity(), 20);
}

TEST(KeyCurve, BadCountsFailTheLoad) {
  CurveBytes lying;
  lying.U32(1);
  // At eight bytes a key this count needs 2^31 bytes, which no longer fits a signed 32-bit size,
  // while the stream holds a single key.
  lying.U32(0x10000000u);  // far more keys than the stream holds
  lying.F32(0.0f);
  lying.F32(1.0f);
  CKKeyCurve c;
  c.AddKey(1.0f, 2.0f);
  EXPECT_FALSE(c.Load(lying.Reader()));
  EXPECT_EQ(c.GetCount(), 1) << "curve unchanged";
  CKKeyCurve fresh;
  EXPECT_FALSE(fresh.LoadBlock(lying.Reader()));
  EXPECT_EQ(fresh.GetCount(), 0);
  CurveBytes truncated;
  truncated.U32(1);
  EXPECT_FALSE(fresh.Load(truncated.Reader()));
  CurveBytes empty;
  EXPECT_FALSE(fresh.Load(empty.Reader())) << "no flag at all";
}

TEST(KeyCurve, LoadBlockExactCapacity) {
  CurveBytes in;
  CurveStream(in, 7);
  CKKeyCurve c;
  ASSERT_TRUE(c.LoadBlock(in.Reader()));
  EXPECT_EQ(c.GetCount(), 7);
  // LoadBlock allocates exactly the stored count, where Load would round 7 keys up to 20.
  EXPECT_EQ(c.GetCapacity(), 7);
  EXPECT_EQ(c.Evaluate(2.5f), 25.0f);
  CurveBytes none;
  none.U32(5);  // the flag is ignored
  none.U32(0);
  ASSERT_TRUE(c.LoadBlock(none.Reader()));
  EXPECT_EQ(c.GetCount(), 7) << "n = 0 leaves the curve unchanged";
}

TEST(Colour, ScaleAndAddSaturate) {
  // Results are clamped, then truncated: 200 * 1.5 = 300 becomes 255, and 3 * 1.5 = 4.5 becomes 4.
  // Alpha is scaled like the other channels.
  CKColour c{100, 200, 3, 255};
  ScaleColor(&c, 1.5f);
  EXPECT_EQ(c.r, 150);
  EXPECT_EQ(c.g, 255);
  EXPECT_EQ(c.b, 4);
  EXPECT_EQ(c.a, 255);
  ScaleColor(&c, -0.5f);
  EXPECT_EQ(c.r, 0);
  EXPECT_EQ(c.a, 0);

  struct Case {
    std::uint8_t channel, other;
    float f;
    std::uint8_t expected;
  };
  // The sum is clamped at both ends: 10 - 25.5 gives 0, and 200 + 255 gives 255.
  const Case cases[] = {
      {10, 255, -0.1f, 0}, {200, 255, 1.0f, 255}, {100, 50, 1.0f, 150}, {100, 50, -1.0f, 50}, {0, 255, 1.0f, 255},
  };
  for (const Case& k : cases) {
    CKColour a{k.channel, 0, 0, 0};
    const CKColour o{k.other, 0, 0, 0};
    AddScaledColor(&a, &o, k.f);
    EXPECT_EQ(a.r, k.expected) << int(k.channel) << " + " << int(k.other) << " x " << k.f;
  }
}

}  // namespace
