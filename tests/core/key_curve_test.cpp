#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <limits>
#include <vector>

#include "core/app_shell.h"
#include "core/key_curve.h"
#include "core/math_io.h"

namespace {

struct CurveBytes {
  std::vector<unsigned char> data;
  std::size_t readPos = 0;

  CKByteWriter Writer() { return CKByteWriter{this, &Write}; }
  CKByteReader Reader() { return CKByteReader{this, &Read, &Remaining}; }
  void U32(std::uint32_t v) { Writer().WriteU32(v); }
  void F32(float v) { Writer().WriteF32(v); }

  static std::int32_t Write(void* ctx, const void* buffer, std::int32_t count) {
    auto* self = static_cast<CurveBytes*>(ctx);
    const auto* p = static_cast<const unsigned char*>(buffer);
    self->data.insert(self->data.end(), p, p + count);
    return count;
  }
  static std::int32_t Read(void* ctx, void* buffer, std::int32_t count) {
    auto* self = static_cast<CurveBytes*>(ctx);
    const std::size_t n = std::min<std::size_t>(count, self->data.size() - self->readPos);
    std::memcpy(buffer, self->data.data() + self->readPos, n);
    self->readPos += n;
    return static_cast<std::int32_t>(n);
  }
  static std::int32_t Remaining(void* ctx) {
    auto* self = static_cast<CurveBytes*>(ctx);
    return static_cast<std::int32_t>(self->data.size() - self->readPos);
  }
};

std::uint32_t Rgba(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a) {
  const CKColour c{r, g, b, a};
  std::uint32_t v;
  std::memcpy(&v, &c, 4);
  return v;
}

CurveBytes CurveStream(std::int32_t n) {
  CurveBytes bytes;
  bytes.U32(1);
  bytes.U32(static_cast<std::uint32_t>(n));
  for (std::int32_t i = 0; i < n; ++i) {
    bytes.F32(static_cast<float>(i));
    bytes.F32(static_cast<float>(i * 10));
  }
  return bytes;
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
  const Case cases[] = {{1, 15}, {-5, 10}, {7, -4}, {2, 20}, {0, 10}, {2.5f, 8}, {3, -4}};
  for (const Case& k : cases) EXPECT_EQ(c.Evaluate(k.x), k.y) << "x = " << k.x;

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
  const Case cases[] = {{19, 20}, {20, 40}, {1, 20}, {45, 60}};
  for (const Case& k : cases) {
    CurveBytes in = CurveStream(k.keys);
    CKKeyCurve c;
    const CKByteReader reader = in.Reader();
    ASSERT_TRUE(c.Load(&reader));
    EXPECT_EQ(c.GetCount(), k.keys);
    EXPECT_EQ(c.GetCapacity(), k.capacity) << k.keys << " keys";
    EXPECT_EQ(c.Evaluate(k.keys - 1.0f), (k.keys - 1) * 10.0f);
    CurveBytes out;
    const CKByteWriter writer = out.Writer();
    ASSERT_TRUE(c.Save(&writer));
    EXPECT_EQ(out.data, in.data) << "byte-exact";
  }
}

TEST(KeyCurve, LoadKeepsCapacityAndFlagZero) {
  CurveBytes first = CurveStream(3);
  CKKeyCurve c;
  const CKByteReader r1 = first.Reader();
  ASSERT_TRUE(c.Load(&r1));
  CurveBytes zero;
  zero.U32(0);
  zero.U32(99);  // must not be read
  const CKByteReader r2 = zero.Reader();
  ASSERT_TRUE(c.Load(&r2));
  EXPECT_EQ(zero.readPos, 4u) << "flag 0: 4 bytes";
  EXPECT_EQ(c.GetCount(), 3);
  CurveBytes smaller = CurveStream(2);
  const CKByteReader r3 = smaller.Reader();
  ASSERT_TRUE(c.Load(&r3));
  EXPECT_EQ(c.GetCount(), 2);
  EXPECT_EQ(c.GetCapacity(), 20);
}

TEST(KeyCurve, BadCountsFailTheLoad) {
  CurveBytes lying;
  lying.U32(1);
  lying.U32(0x10000000u);  // far more keys than the stream holds
  lying.F32(0.0f);
  lying.F32(1.0f);
  CKKeyCurve c;
  c.AddKey(1.0f, 2.0f);
  const CKByteReader r1 = lying.Reader();
  EXPECT_FALSE(c.Load(&r1));
  EXPECT_EQ(c.GetCount(), 1) << "curve unchanged";
  lying.readPos = 0;
  CKKeyCurve fresh;
  const CKByteReader r2 = lying.Reader();
  EXPECT_FALSE(fresh.LoadBlock(&r2));
  EXPECT_EQ(fresh.GetCount(), 0);
  CurveBytes truncated;
  truncated.U32(1);
  const CKByteReader r3 = truncated.Reader();
  EXPECT_FALSE(fresh.Load(&r3));
}

TEST(KeyCurve, LoadBlockExactCapacity) {
  CurveBytes in = CurveStream(7);
  CKKeyCurve c;
  const CKByteReader reader = in.Reader();
  ASSERT_TRUE(c.LoadBlock(&reader));
  EXPECT_EQ(c.GetCount(), 7);
  EXPECT_EQ(c.GetCapacity(), 7);
  EXPECT_EQ(c.Evaluate(2.5f), 25.0f);
  CurveBytes none;
  none.U32(5);  // the flag is ignored
  none.U32(0);
  const CKByteReader r2 = none.Reader();
  ASSERT_TRUE(c.LoadBlock(&r2));
  EXPECT_EQ(c.GetCount(), 7) << "n = 0 leaves the curve unchanged";
}

TEST(Colour, ScaleAndAddSaturate) {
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
