/*
 * Pins the exact bytes produced when floats, colours, blend weights and bone indices are packed
 * into Direct3D 9 vertex elements, and the values read back from them. Most tests write one
 * element into a zeroed or pre-filled 16-byte buffer and then inspect its bytes, so both the
 * encoding and any write beyond the element show up. Small helpers reinterpret those bytes as
 * 16-bit or 32-bit words, which makes the expected values little-endian. The last test covers
 * choosing a compact texture coordinate type from the data's range and the device capabilities.
 */
#include "gfx/world/d3d9/vertex_element.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "platform/d3d9/d3d9_types.h"

namespace {

using Bytes = std::array<std::uint8_t, 16>;

// Writes one vector with a stride equal to the whole buffer. Bytes the writer leaves alone stay
// zero, which the callers use to detect writes past the element's size.
Bytes ElementWriteVector(std::uint32_t type, float x, float y, float z) {
  Bytes out{};
  const float v[3] = {x, y, z};
  GfxD3D9WriteVectors(type, out.data(), v, 1, 16);
  return out;
}

// memcpy is used because a byte array carries no alignment guarantee for wider reads and a pointer
// cast would break the aliasing rules.
std::uint32_t ElementU32(const Bytes& b) {
  std::uint32_t v;
  std::memcpy(&v, b.data(), 4);
  return v;
}

// The index i counts 16-bit components, not bytes, so i = 3 reads bytes 6 and 7.
std::uint16_t ElementU16(const Bytes& b, int i) {
  std::uint16_t v;
  std::memcpy(&v, b.data() + 2 * i, 2);
  return v;
}

TEST(GfxVertexElement, DeclTypeSizes) {
  // The position in this table is the D3DDECLTYPE value itself, from FLOAT1 = 0 to DEC3N = 14, so
  // the order must follow the enumeration.
  const std::uint32_t expected[] = {4, 8, 12, 16, 4, 4, 4, 8, 4, 4, 8, 4, 8, 4, 4};
  for (std::uint32_t t = 0; t < 15; ++t) EXPECT_EQ(GfxD3D9DeclTypeSize(t), expected[t]) << "type " << t;
}

// Every integer type with the edge values 0, 1, -1, a tie, out of range and NaN.
struct ElementCase {
  std::uint32_t type;
  float x, y, z;
  Bytes bytes;  // expected first bytes of the element
  // Limits the comparison to the bytes the type occupies; the rest of the buffer must remain zero.
  std::uint32_t size;
};

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();

// Out-of-range values wrap to the low bits instead of clamping, and ties round to even. As
// D3DCOLOR, -1 gives -255, whose low byte is 1, and 2 gives 510, whose low byte is 254. As SHORT2,
// 70000 is 0x11170, which keeps 0x1170 and is stored as 0x70, 0x11. As UBYTE4, 2.5 becomes 2 and
// 3.5 becomes 4. NaN becomes 0. The fourth component is 1 in unscaled types and the type's maximum
// in normalised ones.
const ElementCase kElementCases[] = {
    // D3DCOLOR: B, G, R, A = 255.
    {d3d9::D3DDECLTYPE_D3DCOLOR, 1.0f, 0.0f, 0.5f, {128, 0, 255, 255}, 4},
    {d3d9::D3DDECLTYPE_D3DCOLOR, -1.0f, 2.0f, kNaN, {0, 254, 1, 255}, 4},
    {d3d9::D3DDECLTYPE_UBYTE4, 1.0f, 2.5f, 3.5f, {1, 2, 4, 1}, 4},
    {d3d9::D3DDECLTYPE_UBYTE4, -1.0f, 256.0f, kNaN, {255, 0, 0, 1}, 4},
    {d3d9::D3DDECLTYPE_UBYTE4N, 1.0f, 0.0f, 0.5f, {255, 0, 128, 255}, 4},
    {d3d9::D3DDECLTYPE_SHORT2, -1.0f, 70000.0f, 9.0f, {0xFF, 0xFF, 0x70, 0x11}, 4},
    {d3d9::D3DDECLTYPE_SHORT4, 1.0f, -2.0f, -0.5f, {1, 0, 0xFE, 0xFF, 0, 0, 1, 0}, 8},
    {d3d9::D3DDECLTYPE_SHORT2N, 1.0f, -1.0f, 0.0f, {0xFF, 0x7F, 0x01, 0x80}, 4},
    {d3d9::D3DDECLTYPE_SHORT4N, 0.0f, kNaN, 1.0f, {0, 0, 0, 0, 0xFF, 0x7F, 0xFF, 0x7F}, 8},
    {d3d9::D3DDECLTYPE_USHORT2N, 1.0f, 0.0f, 0.0f, {0xFF, 0xFF, 0, 0}, 4},
    {d3d9::D3DDECLTYPE_USHORT4N, 0.5f, -1.0f, 1.0f, {0x00, 0x80, 0x01, 0x00, 0xFF, 0xFF, 0xFF, 0xFF}, 8},
};

TEST(GfxVertexElement, WriteVectorsIntegerTypes) {
  for (const ElementCase& c : kElementCases) {
    const Bytes out = ElementWriteVector(c.type, c.x, c.y, c.z);
    for (std::uint32_t i = 0; i < c.size; ++i)
      EXPECT_EQ(out[i], c.bytes[i]) << "type " << c.type << " byte " << i << " of (" << c.x << ", " << c.y << ", "
                                    << c.z << ")";
    // The buffer started at zero, so a nonzero byte here means the writer went beyond its element.
    for (std::uint32_t i = c.size; i < 16; ++i) EXPECT_EQ(out[i], 0) << "type " << c.type << " wrote past its size";
  }
}

TEST(GfxVertexElement, PackedTenBitTypes) {
  // UDEC3 unscaled and masked: 1023 fits, 1024 wraps to 0, -1 keeps its low 10 bits.
  EXPECT_EQ(ElementU32(ElementWriteVector(d3d9::D3DDECLTYPE_UDEC3, 1023.0f, 1024.0f, -1.0f)),
            1023u | 0u << 10 | 1023u << 20);
  // DEC3N scaled by 511: 1 -> 511, -1 -> -511 (0x201), NaN -> 0.
  EXPECT_EQ(ElementU32(ElementWriteVector(d3d9::D3DDECLTYPE_DEC3N, 1.0f, -1.0f, kNaN)), 511u | 0x201u << 10);
  float v[3];
  // Reading has to sign-extend each ten-bit field: 0x201 is 513 unsigned, but 513 - 1024 = -511,
  // which gives -1. The value 0.25 is stored as 128 and returns as 128 / 511, about 0.2505, hence
  // the tolerance of one step.
  const Bytes dec = ElementWriteVector(d3d9::D3DDECLTYPE_DEC3N, 1.0f, -1.0f, 0.25f);
  GfxD3D9ReadVector(d3d9::D3DDECLTYPE_DEC3N, v, dec.data());
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  EXPECT_FLOAT_EQ(v[1], -1.0f);
  EXPECT_NEAR(v[2], 0.25f, 1.0f / 511);
}

TEST(GfxVertexElement, FloatTypesAndTexCoords) {
  const Bytes f4 = ElementWriteVector(d3d9::D3DDECLTYPE_FLOAT4, 1.0f, -2.0f, 3.0f);
  float f[4];
  std::memcpy(f, f4.data(), 16);
  EXPECT_EQ(f[3], 1.0f) << "FLOAT4 gets w = 1";

  // A 2-component coordinate as FLOAT4 is (u, v, 0, 1).
  const float uv[2] = {0.25f, -0.75f};
  Bytes out{};
  // The return value is the element size in bytes, here 16 for FLOAT4.
  EXPECT_EQ(GfxD3D9WriteTexCoords(d3d9::D3DDECLTYPE_FLOAT4, out.data(), uv, 1, 16), 16u);
  std::memcpy(f, out.data(), 16);
  EXPECT_EQ(f[0], 0.25f);
  EXPECT_EQ(f[1], -0.75f);
  EXPECT_EQ(f[2], 0.0f);
  EXPECT_EQ(f[3], 1.0f);

  // FLOAT1 writes x alone; NaN travels through the float types unchanged.
  const Bytes f1 = ElementWriteVector(d3d9::D3DDECLTYPE_FLOAT1, kNaN, 7.0f, 7.0f);
  std::memcpy(f, f1.data(), 4);
  // NaN compares unequal even to itself, so EXPECT_EQ could not confirm it.
  EXPECT_TRUE(std::isnan(f[0]));
  // The inputs for y and z were 7, so zeros in the next four bytes show that neither was stored.
  EXPECT_EQ(ElementU32(Bytes{f1[4], f1[5], f1[6], f1[7]}), 0u);
}

// Each type gets a source it can represent. Negative input would wrap in the unsigned normalised
// types, so they use usrc, and fractions would be rounded away in the unscaled integer types, so
// they use isrc. The tolerance is one quantisation step for normalised types and zero where the
// value must survive exactly.
TEST(GfxVertexElement, RoundTripEveryType) {
  const float src[3] = {0.5f, -0.25f, 1.0f};
  const float usrc[3] = {0.5f, 0.25f, 1.0f};
  const float isrc[3] = {3.0f, 2.0f, 1.0f};
  struct {
    std::uint32_t type;
    const float* in;
    int components;
    float tolerance;
  } const cases[] = {
      {d3d9::D3DDECLTYPE_FLOAT1, src, 1, 0},           {d3d9::D3DDECLTYPE_FLOAT2, src, 2, 0},
      {d3d9::D3DDECLTYPE_FLOAT3, src, 3, 0},           {d3d9::D3DDECLTYPE_FLOAT4, src, 3, 0},
      {d3d9::D3DDECLTYPE_D3DCOLOR, usrc, 3, 1.0f / 255}, {d3d9::D3DDECLTYPE_UBYTE4, isrc, 3, 0},
      {d3d9::D3DDECLTYPE_SHORT2, isrc, 2, 0},          {d3d9::D3DDECLTYPE_SHORT4, isrc, 3, 0},
      {d3d9::D3DDECLTYPE_UBYTE4N, usrc, 3, 1.0f / 255}, {d3d9::D3DDECLTYPE_SHORT2N, src, 2, 1.0f / 32767},
      {d3d9::D3DDECLTYPE_SHORT4N, src, 3, 1.0f / 32767}, {d3d9::D3DDECLTYPE_USHORT2N, usrc, 2, 1.0f / 65535},
      {d3d9::D3DDECLTYPE_USHORT4N, usrc, 3, 1.0f / 65535}, {d3d9::D3DDECLTYPE_UDEC3, isrc, 3, 0},
      {d3d9::D3DDECLTYPE_DEC3N, src, 3, 1.0f / 511},
  };
  for (const auto& c : cases) {
    Bytes out{};
    GfxD3D9WriteVectors(c.type, out.data(), c.in, 1, 16);
    // Seeding with 9 proves that the reader sets all three outputs, including a zero for each
    // component the type does not store.
    float v[3] = {9.0f, 9.0f, 9.0f};
    GfxD3D9ReadVector(c.type, v, out.data());
    for (int i = 0; i < 3; ++i) {
      const float expected = i < c.components ? c.in[i] : 0.0f;
      EXPECT_NEAR(v[i], expected, c.tolerance) << "type " << c.type << " component " << i;
    }
    // The texture coordinate reader must agree exactly with the first two components of the vector
    // reader, so no tolerance is allowed.
    float t[2] = {9.0f, 9.0f};
    GfxD3D9ReadTexCoord(c.type, t, out.data());
    EXPECT_EQ(t[0], v[0]) << "type " << c.type;
    EXPECT_EQ(t[1], v[1]) << "type " << c.type;
  }
  // Types above DEC3N are not handled: nothing written, zeros read.
  Bytes out{};
  // A nonzero fill makes an unwanted write visible and also gives the unsupported read below
  // something other than zeros to look at.
  out.fill(0xAB);
  const float one[3] = {1.0f, 1.0f, 1.0f};
  GfxD3D9WriteVectors(d3d9::D3DDECLTYPE_FLOAT16_2, out.data(), one, 1, 16);
  EXPECT_EQ(out[0], 0xAB);
  float v[3] = {9.0f, 9.0f, 9.0f};
  GfxD3D9ReadVector(d3d9::D3DDECLTYPE_FLOAT16_4, v, out.data());
  EXPECT_EQ(v[0] + v[1] + v[2], 0.0f);
}

// The same bits 0xFFFF mean 65535 / 65535 = 1 as USHORT2N but -1 as SHORT2, so the reader must
// widen with the signedness of the type.
TEST(GfxVertexElement, UnsignedShortsReadUnsigned) {
  Bytes b{};
  b[0] = 0xFF;
  b[1] = 0xFF;
  float v[3];
  GfxD3D9ReadVector(d3d9::D3DDECLTYPE_USHORT2N, v, b.data());
  EXPECT_FLOAT_EQ(v[0], 1.0f);
  GfxD3D9ReadVector(d3d9::D3DDECLTYPE_SHORT2, v, b.data());
  EXPECT_FLOAT_EQ(v[0], -1.0f);
}

TEST(GfxVertexElement, StridedWritesAndBlockCopies) {
  const float src[6] = {1, 2, 3, 4, 5, 6};
  std::array<float, 8> out{};
  out.fill(-9.0f);
  // The stride is in bytes: 16 bytes are four floats, so the second vector starts at out[4] and
  // out[3] is the gap. The result is the size of one element, 12, not the stride or the total
  // written.
  EXPECT_EQ(GfxD3D9WriteVectors(d3d9::D3DDECLTYPE_FLOAT3, out.data(), src, 2, 16), 12u);
  EXPECT_EQ(out[3], -9.0f) << "stride gap untouched";
  EXPECT_EQ(out[4], 4.0f);
  EXPECT_EQ(out[6], 6.0f);
  std::array<float, 6> packed{};
  GfxD3D9WriteVectors(d3d9::D3DDECLTYPE_FLOAT3, packed.data(), src, 2, 12);
  EXPECT_EQ(packed[5], 6.0f);
  GfxD3D9WriteTexCoords(d3d9::D3DDECLTYPE_FLOAT2, packed.data(), src, 3, 8);
  EXPECT_EQ(packed[5], 6.0f);
  packed.fill(-9.0f);
  // The element size is still returned when there is nothing to write, so a caller can use it to
  // advance its offset.
  EXPECT_EQ(GfxD3D9WriteVectors(d3d9::D3DDECLTYPE_FLOAT3, packed.data(), src, 0, 12), 12u);
  EXPECT_EQ(packed[0], -9.0f) << "count 0 writes nothing";
}

TEST(GfxVertexElement, InterpolatedAndCompressed) {
  const float start[3] = {0.0f, 1.0f, -1.0f};
  const float end[3] = {1.0f, 0.0f, 1.0f};
  Bytes out{};
  // Each component is start + (end - start) x fraction, so at 0.25 the second goes from 1 towards
  // 0 and gives 0.75, and the third goes from -1 towards 1 and gives -0.5.
  GfxD3D9WriteInterpolatedVectors(d3d9::D3DDECLTYPE_FLOAT3, out.data(), start, end, 0.25f, 1, 16);
  float f[3];
  std::memcpy(f, out.data(), 12);
  EXPECT_FLOAT_EQ(f[0], 0.25f);
  EXPECT_FLOAT_EQ(f[1], 0.75f);
  EXPECT_FLOAT_EQ(f[2], -0.5f);
  GfxD3D9WriteInterpolatedVectors(d3d9::D3DDECLTYPE_SHORT4N, out.data(), start, end, 0.5f, 1, 16);
  // 0.5 x 32767 = 16383.5 -> 16384 (even), 0 stays 0.
  EXPECT_EQ(ElementU16(out, 0), 16384);
  EXPECT_EQ(ElementU16(out, 1), 16384);
  EXPECT_EQ(ElementU16(out, 2), 0);
  EXPECT_EQ(ElementU16(out, 3), 32767);

  // Signed bytes are divided by 128, not 127, so -128 maps exactly to -1 while 127 falls just
  // short of 1.
  const std::int8_t compressed[8] = {-128, 64, 127, 0, 0, 0, 0, 0};
  out = {};
  GfxD3D9WriteCompressedVectors(d3d9::D3DDECLTYPE_FLOAT3, out.data(), compressed, 1, 16);
  std::memcpy(f, out.data(), 12);
  EXPECT_EQ(f[0], -1.0f);
  EXPECT_EQ(f[1], 0.5f);
  EXPECT_EQ(f[2], 127.0f / 128.0f);
}

// Source bytes are in R, G, B, A order and become a word with alpha in the top byte: 0x11, 0x22,
// 0x33, 0xFF gives 0xFF112233. The result is 0 when each alpha is 255 and 1 here, where one vertex
// has alpha 0xFE.
TEST(GfxVertexElement, Colours) {
  const std::uint8_t opaque[8] = {0x11, 0x22, 0x33, 0xFF, 0x44, 0x55, 0x66, 0xFF};
  std::uint32_t out[2];
  EXPECT_EQ(GfxD3D9WriteColours(out, opaque, 2, 4), 0u);
  EXPECT_EQ(out[0], 0xFF112233u);
  EXPECT_EQ(out[1], 0xFF445566u);
  const std::uint8_t translucent[8] = {0, 0, 0, 0xFF, 1, 2, 3, 0xFE};
  EXPECT_EQ(GfxD3D9WriteColours(out, translucent, 2, 4), 1u);
  EXPECT_EQ(out[1], 0xFE010203u);
}

// Undoes the storage layout so that slot i holds weight i for the types in the table below.
// D3DCOLOR keeps its first component in byte 2, so its first and third bytes are swapped back;
// two-component types report zero for the missing weights.
std::array<std::uint32_t, 4> ElementWeightSlots(std::uint32_t type, const Bytes& b) {
  switch (type) {
    case d3d9::D3DDECLTYPE_D3DCOLOR:
      return {b[2], b[1], b[0], b[3]};
    case d3d9::D3DDECLTYPE_UBYTE4N:
      return {b[0], b[1], b[2], b[3]};
    case d3d9::D3DDECLTYPE_SHORT2N:
    case d3d9::D3DDECLTYPE_USHORT2N:
      return {ElementU16(b, 0), ElementU16(b, 1), 0, 0};
    default:
      return {ElementU16(b, 0), ElementU16(b, 1), ElementU16(b, 2), ElementU16(b, 3)};
  }
}

// Rounding each weight by itself can miss the total: two weights of 0.5 as UBYTE4N would both
// become 128 and add up to 256. The writer lets the first weight absorb the difference, so the
// integer sum is exactly the type's maximum.
TEST(GfxVertexElement, WeightsSumToTheMaximum) {
  const float weightSets[][4] = {{0.5f, 0.5f, 0.0f, 0.0f}, {0.3f, 0.3f, 0.2f, 0.2f}, {1.0f, 0.0f, 0.0f, 0.0f},
                                 {0.1f, 0.1f, 0.1f, 0.7f}};
  const struct {
    std::uint32_t type;
    std::uint32_t maximum;
  } types[] = {{d3d9::D3DDECLTYPE_D3DCOLOR, 255},  {d3d9::D3DDECLTYPE_UBYTE4N, 255},
               {d3d9::D3DDECLTYPE_SHORT4N, 32767}, {d3d9::D3DDECLTYPE_USHORT4N, 65535},
               {d3d9::D3DDECLTYPE_SHORT2N, 32767}, {d3d9::D3DDECLTYPE_USHORT2N, 65535}};
  for (const auto& t : types) {
    for (const auto& w : weightSets) {
      const bool twoWeights = t.type == d3d9::D3DDECLTYPE_SHORT2N || t.type == d3d9::D3DDECLTYPE_USHORT2N;
      // A two-component type has no room for a third or fourth weight, so sets that use them could
      // not reach the full sum.
      if (twoWeights && w[2] + w[3] > 0.0f) continue;
      Bytes out{};
      EXPECT_EQ(GfxD3D9WriteWeights(t.type, out.data(), w, 1, 16), GfxD3D9DeclTypeSize(t.type));
      const auto slots = ElementWeightSlots(t.type, out);
      EXPECT_EQ(slots[0] + slots[1] + slots[2] + slots[3], t.maximum)
          << "type " << t.type << " weights " << w[0] << ", " << w[1] << ", " << w[2] << ", " << w[3];
    }
  }
  // (0.5, 0.5, 0, 0) as UBYTE4N: 127.5 rounds to the even 128, the first takes 127.
  const float half[4] = {0.5f, 0.5f, 0.0f, 0.0f};
  Bytes out{};
  GfxD3D9WriteWeights(d3d9::D3DDECLTYPE_UBYTE4N, out.data(), half, 1, 16);
  EXPECT_EQ(out[0], 127);
  EXPECT_EQ(out[1], 128);
  // Same weights as DEC3N: z = 0 and x + y = 511.
  GfxD3D9WriteWeights(d3d9::D3DDECLTYPE_DEC3N, out.data(), half, 1, 16);
  const std::uint32_t packed = ElementU32(out);
  // Bits 0 to 9 hold x, 10 to 19 hold y and 20 to 29 hold z.
  EXPECT_EQ(packed >> 20 & 0x3FF, 0u);
  EXPECT_EQ((packed & 0x3FF) + (packed >> 10 & 0x3FF), 511u);
  // With a third weight DEC3N's x takes up the difference.
  const float three[4] = {0.5f, 0.25f, 0.25f, 0.0f};
  GfxD3D9WriteWeights(d3d9::D3DDECLTYPE_DEC3N, out.data(), three, 1, 16);
  // Here y and z both round up to 128, which leaves 511 - 256 = 255 for x, although 0.5 x 511 =
  // 255.5 would round to 256 by itself.
  const std::uint32_t p3 = ElementU32(out);
  EXPECT_EQ((p3 & 0x3FF) + (p3 >> 10 & 0x3FF) + (p3 >> 20 & 0x3FF), 511u);
  EXPECT_EQ(p3 >> 20 & 0x3FF, 128u) << "0.25 x 511 = 127.75 -> 128";
}

TEST(GfxVertexElement, WeightsOutOfRangeAreDefined) {
  const float bad[4] = {kNaN, kNaN, 1e30f, -1e30f};
  // Runs through each supported type with NaN and values far beyond any integer range. The check
  // is on the returned element size; the stored bytes are not compared.
  for (std::uint32_t type = 0; type <= kGfxD3D9DeclTypeLast; ++type) {
    Bytes out{};
    EXPECT_EQ(GfxD3D9WriteWeights(type, out.data(), bad, 1, 16), GfxD3D9DeclTypeSize(type));
  }
  // UBYTE4 weights are plain integers, neither scaled nor balanced to a sum: 1.6 rounds to 2, the
  // tie 2.5 goes to the even 2, and 300 keeps its low byte, 44.
  const float plain[4] = {1.6f, 2.5f, 3.0f, 300.0f};
  Bytes out{};
  GfxD3D9WriteWeights(d3d9::D3DDECLTYPE_UBYTE4, out.data(), plain, 1, 16);
  EXPECT_EQ(out[0], 2);
  EXPECT_EQ(out[1], 2);
  EXPECT_EQ(out[2], 3);
  EXPECT_EQ(out[3], 300 & 0xFF);
}

TEST(GfxVertexElement, BoneIndicesThroughRemap) {
  std::uint8_t remap[256];
  // A reversed table makes each remapped index differ from its input, so skipping the lookup would
  // be noticed. It also yields 255, which must stay positive when widened to 16 bits.
  for (int i = 0; i < 256; ++i) remap[i] = static_cast<std::uint8_t>(255 - i);
  const std::uint8_t indices[4] = {0, 1, 2, 3};
  Bytes out{};
  GfxD3D9WriteBoneIndices(d3d9::D3DDECLTYPE_D3DCOLOR, out.data(), indices, remap, 1, 16);
  EXPECT_EQ(out[2], 255);  // R = index 0
  EXPECT_EQ(out[1], 254);
  EXPECT_EQ(out[0], 253);
  EXPECT_EQ(out[3], 252);
  GfxD3D9WriteBoneIndices(d3d9::D3DDECLTYPE_SHORT4, out.data(), indices, remap, 1, 16);
  EXPECT_EQ(ElementU16(out, 0), 255);
  EXPECT_EQ(ElementU16(out, 3), 252);
  // The marker bytes distinguish an untouched element from one written with zeros.
  out.fill(0xAB);
  GfxD3D9WriteBoneIndices(d3d9::D3DDECLTYPE_FLOAT4, out.data(), indices, remap, 1, 16);
  EXPECT_EQ(out[0], 0xAB) << "unsupported index type writes nothing";
}

// Data within 0 to 1 gets USHORT2N, then DEC3N, then D3DCOLOR as capabilities drop away. Data
// within -1 to 1 gets SHORT2N, then DEC3N, then FLOAT2, since D3DCOLOR cannot hold negatives.
// Anything outside -1 to 1 needs FLOAT2 even with all three capabilities present.
TEST(GfxVertexElement, BestTexCoordType) {
  const std::uint32_t all = d3d9::D3DDTCAPS_USHORT2N | d3d9::D3DDTCAPS_SHORT2N | d3d9::D3DDTCAPS_DEC3N;
  const float unit[6] = {0.0f, 1.0f, 0.5f, 0.25f, 1.0f, 0.0f};
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(unit, 3, all), d3d9::D3DDECLTYPE_USHORT2N);
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(unit, 3, d3d9::D3DDTCAPS_DEC3N), d3d9::D3DDECLTYPE_DEC3N);
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(unit, 3, 0), d3d9::D3DDECLTYPE_D3DCOLOR);
  const float signedUnit[4] = {-1.0f, 0.5f, 0.0f, 1.0f};
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(signedUnit, 2, all), d3d9::D3DDECLTYPE_SHORT2N);
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(signedUnit, 2, d3d9::D3DDTCAPS_DEC3N), d3d9::D3DDECLTYPE_DEC3N);
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(signedUnit, 2, 0), d3d9::D3DDECLTYPE_FLOAT2);
  // The one value out of range sits in the final slot, so a scan that stopped early or ignored v
  // would choose a normalised type.
  const float lastHigh[6] = {0.0f, 0.0f, 0.5f, 0.5f, 0.0f, 1.5f};
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(lastHigh, 3, all), d3d9::D3DDECLTYPE_FLOAT2) << "last v is 1.5";
  const float low[2] = {-1.5f, 0.0f};
  EXPECT_EQ(GfxD3D9BestTexCoordTypeForCaps(low, 1, all), d3d9::D3DDECLTYPE_FLOAT2);
  // Both start at 1, which is neither expected result, so each bound must really be written. One
  // pair of bounds covers u and v together.
  float lo = 1;
  float hi = 1;
  GfxTexCoordBounds(lastHigh, 3, &lo, &hi);
  EXPECT_EQ(lo, 0.0f);
  EXPECT_EQ(hi, 1.5f);
}

}  // namespace
