/*
 * Converts float or byte vertex data to and from the Direct3D 9 declaration types. Most writers
 * scale a value to the type's integer range, round it to even and store it at the given stride;
 * weights are treated separately so that normalised encodings keep their sum. Sizes come from one
 * table, where 0 marks an unknown type. Another group of functions measures texture coordinates
 * and picks a compact type that the device's capabilities allow.
 */
#include "gfx/world/d3d9/vertex_element.h"

#include <cmath>
#include <cstdint>
#include <cstring>

#include "gfx/core/d3d9/driver.h"
#include "gfx/core/float_convert.h"
#include "platform/d3d9/d3d9_types.h"

namespace {

// Bytes per element, indexed by the declaration type number, so the order must follow the
// D3DDECLTYPE values.
constexpr std::uint32_t kVertexElementSizes[kGfxD3D9DeclTypeLast + 1] = {4, 8, 12, 16, 4, 4, 4, 8,
                                                                          4, 4, 8, 4, 8, 4, 4};

// Nearest integer with ties to even, independent of the FPU rounding mode.
// NaN, infinities and values outside the int32 range take FloatToInt32's
// result for them (0x80000000, what the x86 conversion stores).
std::int32_t VertexRoundEven(float f) {
  // Written as a negated range test so that NaN, which fails both comparisons, takes this path
  // too.
  if (!(f >= -2147483648.0f && f < 2147483648.0f)) return FloatToInt32(f);
  float r = std::floor(f);
  const float frac = f - r;  // exact for floats
  if (frac > 0.5f || (frac == 0.5f && std::fmod(r, 2.0f) != 0.0f)) r += 1.0f;
  return FloatToInt32(r);
}

// Unsigned so that differences of out-of-range values wrap instead of overflowing.
std::uint32_t VertexRoundBits(float f) { return static_cast<std::uint32_t>(VertexRoundEven(f)); }

// Names the same types that VertexTypeScale gives a factor other than 1; the two switches must be
// kept in step.
bool VertexTypeNormalised(std::uint32_t type) {
  switch (type) {
    case d3d9::D3DDECLTYPE_D3DCOLOR:
    case d3d9::D3DDECLTYPE_UBYTE4N:
    case d3d9::D3DDECLTYPE_SHORT2N:
    case d3d9::D3DDECLTYPE_SHORT4N:
    case d3d9::D3DDECLTYPE_USHORT2N:
    case d3d9::D3DDECLTYPE_USHORT4N:
    case d3d9::D3DDECLTYPE_DEC3N:
      return true;
    default:
      return false;
  }
}

// The stored integer that stands for 1.0. Unnormalised and float types get 1, so their values pass
// through unscaled.
float VertexTypeScale(std::uint32_t type) {
  switch (type) {
    case d3d9::D3DDECLTYPE_D3DCOLOR:
    case d3d9::D3DDECLTYPE_UBYTE4N:
      return 255.0f;
    case d3d9::D3DDECLTYPE_SHORT2N:
    case d3d9::D3DDECLTYPE_SHORT4N:
      return 32767.0f;
    case d3d9::D3DDECLTYPE_USHORT2N:
    case d3d9::D3DDECLTYPE_USHORT4N:
      return 65535.0f;
    case d3d9::D3DDECLTYPE_DEC3N:
      return 511.0f;
    default:
      return 1.0f;
  }
}

// Copies bytes because an element may sit at an unaligned address. The low 16 bits are kept, so -1
// is stored as 0xFFFF.
void VertexPut16(std::uint8_t* dest, std::uint32_t index, std::uint32_t value) {
  const std::uint16_t v = static_cast<std::uint16_t>(value);
  std::memcpy(dest + index * 2, &v, 2);
}

void VertexPut32(std::uint8_t* dest, std::uint32_t value) { std::memcpy(dest, &value, 4); }

// x takes the lowest ten bits and the top two bits stay clear. Masking keeps a negative number's
// two's complement form: -511 becomes 0x201, which VertexSignExtend10 turns back into -511.
std::uint32_t VertexPack10(std::uint32_t x, std::uint32_t y, std::uint32_t z) {
  return (x & 0x3FF) | (y & 0x3FF) << 10 | (z & 0x3FF) << 20;
}

// Stores one element from values already multiplied by the type's scale.
void VertexStoreScaled(std::uint32_t type, std::uint8_t* dest, const float* s) {
  switch (type) {
    case d3d9::D3DDECLTYPE_FLOAT1:
    case d3d9::D3DDECLTYPE_FLOAT2:
    case d3d9::D3DDECLTYPE_FLOAT3:
      // Relies on FLOAT1 to FLOAT3 being numbered 0 to 2, so type + 1 is the component count.
      std::memcpy(dest, s, (type + 1) * sizeof(float));
      break;
    case d3d9::D3DDECLTYPE_FLOAT4: {
      const float v[4] = {s[0], s[1], s[2], 1.0f};
      std::memcpy(dest, v, sizeof(v));
      break;
    }
    case d3d9::D3DDECLTYPE_D3DCOLOR:
      // A D3DCOLOR lies in memory as blue, green, red, alpha, so x goes to byte 2 and z to byte 0.
      dest[0] = static_cast<std::uint8_t>(VertexRoundBits(s[2]));
      dest[1] = static_cast<std::uint8_t>(VertexRoundBits(s[1]));
      dest[2] = static_cast<std::uint8_t>(VertexRoundBits(s[0]));
      dest[3] = 255;
      break;
    case d3d9::D3DDECLTYPE_UBYTE4:
    case d3d9::D3DDECLTYPE_UBYTE4N:
      for (std::uint32_t i = 0; i < 3; ++i) dest[i] = static_cast<std::uint8_t>(VertexRoundBits(s[i]));
      // An unnormalised type stores 1 as the integer 1, a normalised one as its maximum.
      dest[3] = type == d3d9::D3DDECLTYPE_UBYTE4 ? 1 : 255;
      break;
    case d3d9::D3DDECLTYPE_SHORT2:
    case d3d9::D3DDECLTYPE_SHORT2N:
    case d3d9::D3DDECLTYPE_USHORT2N:
      VertexPut16(dest, 0, VertexRoundBits(s[0]));
      VertexPut16(dest, 1, VertexRoundBits(s[1]));
      break;
    case d3d9::D3DDECLTYPE_SHORT4:
    case d3d9::D3DDECLTYPE_SHORT4N:
    case d3d9::D3DDECLTYPE_USHORT4N:
      for (std::uint32_t i = 0; i < 3; ++i) VertexPut16(dest, i, VertexRoundBits(s[i]));
      VertexPut16(dest, 3, type == d3d9::D3DDECLTYPE_SHORT4 ? 1u : static_cast<std::uint32_t>(VertexTypeScale(type)));
      break;
    case d3d9::D3DDECLTYPE_UDEC3:
    case d3d9::D3DDECLTYPE_DEC3N:
      VertexPut32(dest, VertexPack10(VertexRoundBits(s[0]), VertexRoundBits(s[1]), VertexRoundBits(s[2])));
      break;
    default:
      break;
  }
}

// For SHORT2N, 0.5 becomes 16383.5 and is stored as 16384, the even neighbour.
void VertexStore(std::uint32_t type, std::uint8_t* dest, float x, float y, float z) {
  const float scale = VertexTypeScale(type);
  const float s[3] = {x * scale, y * scale, z * scale};
  VertexStoreScaled(type, dest, s);
}

std::uint16_t VertexGet16(const std::uint8_t* src, std::uint32_t index) {
  std::uint16_t v;
  std::memcpy(&v, src + index * 2, 2);
  return v;
}

// Bit 9 is the sign: 0x1FF stays 511, while 0x201 is 513 - 1024 = -511.
std::int32_t VertexSignExtend10(std::uint32_t bits) {
  bits &= 0x3FF;
  return bits & 0x200 ? static_cast<std::int32_t>(bits) - 0x400 : static_cast<std::int32_t>(bits);
}

// Decodes up to three components; out must be zeroed by the caller.
void VertexDecode(std::uint32_t type, float* out, std::uint32_t components, const void* element) {
  const auto* src = static_cast<const std::uint8_t*>(element);
  // Components the type does not hold, and all of them for an unknown type, read as 0.
  float v[4] = {0.0f, 0.0f, 0.0f, 0.0f};
  switch (type) {
    case d3d9::D3DDECLTYPE_FLOAT1:
    case d3d9::D3DDECLTYPE_FLOAT2:
    case d3d9::D3DDECLTYPE_FLOAT3:
    case d3d9::D3DDECLTYPE_FLOAT4:
      // A FLOAT4 element gives up its first three floats; the fourth is not read.
      std::memcpy(v, src, (type < 2 ? type + 1 : 3) * sizeof(float));
      break;
    case d3d9::D3DDECLTYPE_D3DCOLOR:
      v[0] = src[2] / 255.0f;
      v[1] = src[1] / 255.0f;
      v[2] = src[0] / 255.0f;
      break;
    case d3d9::D3DDECLTYPE_UBYTE4:
      for (std::uint32_t i = 0; i < 3; ++i) v[i] = src[i];
      break;
    case d3d9::D3DDECLTYPE_UBYTE4N:
      for (std::uint32_t i = 0; i < 3; ++i) v[i] = src[i] / 255.0f;
      break;
    case d3d9::D3DDECLTYPE_SHORT2:
    case d3d9::D3DDECLTYPE_SHORT4:
      for (std::uint32_t i = 0; i < (type == d3d9::D3DDECLTYPE_SHORT2 ? 2u : 3u); ++i)
        v[i] = static_cast<std::int16_t>(VertexGet16(src, i));
      break;
    case d3d9::D3DDECLTYPE_SHORT2N:
    case d3d9::D3DDECLTYPE_SHORT4N:
      // Division by 32767 mirrors the writer's scale, so 32767 returns exactly 1, while -32768
      // comes out slightly below -1.
      for (std::uint32_t i = 0; i < (type == d3d9::D3DDECLTYPE_SHORT2N ? 2u : 3u); ++i)
        v[i] = static_cast<std::int16_t>(VertexGet16(src, i)) / 32767.0f;
      break;
    case d3d9::D3DDECLTYPE_USHORT2N:
    case d3d9::D3DDECLTYPE_USHORT4N:
      for (std::uint32_t i = 0; i < (type == d3d9::D3DDECLTYPE_USHORT2N ? 2u : 3u); ++i)
        v[i] = VertexGet16(src, i) / 65535.0f;
      break;
    case d3d9::D3DDECLTYPE_UDEC3:
    case d3d9::D3DDECLTYPE_DEC3N: {
      std::uint32_t packed;
      std::memcpy(&packed, src, 4);
      for (std::uint32_t i = 0; i < 3; ++i) {
        const std::uint32_t bits = packed >> (10 * i);
        // UDEC3 yields plain integers from 0 to 1023, DEC3N signed fractions where 511 means 1.
        v[i] = type == d3d9::D3DDECLTYPE_UDEC3 ? static_cast<float>(bits & 0x3FF) : VertexSignExtend10(bits) / 511.0f;
      }
      break;
    }
    default:
      break;
  }
  for (std::uint32_t i = 0; i < components; ++i) out[i] = v[i];
}

}  // namespace

// The writers take 0 as a sign to write nothing.
std::uint32_t GfxD3D9DeclTypeSize(std::uint32_t type) {
  return type <= kGfxD3D9DeclTypeLast ? kVertexElementSizes[type] : 0;
}

std::uint32_t GfxD3D9WriteVectors(std::uint32_t type, void* dest, const float* source, std::uint32_t count,
                                  std::uint32_t stride) {
  const std::uint32_t size = GfxD3D9DeclTypeSize(type);
  if (count == 0 || size == 0) return size;
  auto* out = static_cast<std::uint8_t*>(dest);
  // Tightly packed floats already have the target layout, so one copy replaces the loop. Any other
  // stride must go through it, to leave the bytes between elements alone.
  if (type == d3d9::D3DDECLTYPE_FLOAT3 && stride == 12) {
    std::memcpy(out, source, static_cast<std::size_t>(count) * 12);
    return size;
  }
  for (std::uint32_t i = 0; i < count; ++i, out += stride, source += 3)
    VertexStore(type, out, source[0], source[1], source[2]);
  return size;
}

// Blends two sets of vectors and encodes the result in one pass. t is used as given, without
// clamping.
std::uint32_t GfxD3D9WriteInterpolatedVectors(std::uint32_t type, void* dest, const float* start,
                                              const float* end, float t, std::uint32_t count,
                                              std::uint32_t stride) {
  const std::uint32_t size = GfxD3D9DeclTypeSize(type);
  if (count == 0 || size == 0) return size;
  auto* out = static_cast<std::uint8_t*>(dest);
  const bool normalised = VertexTypeNormalised(type);
  const float scale = VertexTypeScale(type);
  for (std::uint32_t i = 0; i < count; ++i, out += stride, start += 3, end += 3) {
    float s[3];
    // Normalised types blend the endpoints after scaling, so 0 to 1 at t = 0.25 in SHORT2N gives
    // 8191.75, stored as 8192. The others have a scale of 1 and need no multiplication before
    // VertexStoreScaled.
    for (std::uint32_t c = 0; c < 3; ++c)
      s[c] = normalised ? (1.0f - t) * (start[c] * scale) + t * (end[c] * scale)
                        : start[c] + t * (end[c] - start[c]);
    VertexStoreScaled(type, out, s);
  }
  return size;
}

// Source vectors take four signed bytes each, and the fourth is ignored. The factor is 1/128: a
// byte of 64 means 0.5, which DEC3N stores as 256 after rounding 255.5 to even.
std::uint32_t GfxD3D9WriteCompressedVectors(std::uint32_t type, void* dest, const std::int8_t* source,
                                            std::uint32_t count, std::uint32_t stride) {
  const std::uint32_t size = GfxD3D9DeclTypeSize(type);
  if (count == 0 || size == 0) return size;
  auto* out = static_cast<std::uint8_t*>(dest);
  constexpr float kCompressedScale = 0.0078125f;
  for (std::uint32_t i = 0; i < count; ++i, out += stride, source += 4)
    VertexStore(type, out, source[0] * kCompressedScale, source[1] * kCompressedScale,
                source[2] * kCompressedScale);
  return size;
}

std::uint32_t GfxD3D9WriteTexCoords(std::uint32_t type, void* dest, const float* source, std::uint32_t count,
                                    std::uint32_t stride) {
  const std::uint32_t size = GfxD3D9DeclTypeSize(type);
  if (count == 0 || size == 0) return size;
  auto* out = static_cast<std::uint8_t*>(dest);
  if (type == d3d9::D3DDECLTYPE_FLOAT2 && stride == 8) {
    std::memcpy(out, source, static_cast<std::size_t>(count) * 8);
    return size;
  }
  // Types with more than two components get 0 as the third, and a fourth as VertexStoreScaled sets
  // it.
  for (std::uint32_t i = 0; i < count; ++i, out += stride, source += 2)
    VertexStore(type, out, source[0], source[1], 0.0f);
  return size;
}

// Reorders red, green, blue, alpha bytes into a 32-bit ARGB value: 10, 20, 30, 40 in hexadecimal
// becomes 0x40102030. Returns 1 if some alpha is below 255; the loop still runs to the end because
// all colours must be written.
std::uint32_t GfxD3D9WriteColours(void* dest, const std::uint8_t* source, std::uint32_t count,
                                  std::uint32_t stride) {
  auto* out = static_cast<std::uint8_t*>(dest);
  std::uint32_t translucent = 0;
  for (std::uint32_t i = 0; i < count; ++i, out += stride, source += 4) {
    const std::uint32_t colour = static_cast<std::uint32_t>(source[3]) << 24 |
                                 static_cast<std::uint32_t>(source[0]) << 16 |
                                 static_cast<std::uint32_t>(source[1]) << 8 | source[2];
    VertexPut32(out, colour);
    if (source[3] != 255) translucent = 1;
  }
  return translucent;
}

// Reads four weights per vertex, expected to add up to 1. Rounding each one separately could break
// that sum, so the normalised types compute one stored weight as the remainder of the maximum.
std::uint32_t GfxD3D9WriteWeights(std::uint32_t type, void* dest, const float* weights, std::uint32_t count,
                                  std::uint32_t stride) {
  const std::uint32_t size = GfxD3D9DeclTypeSize(type);
  if (count == 0 || size == 0) return size;
  auto* out = static_cast<std::uint8_t*>(dest);
  for (std::uint32_t i = 0; i < count; ++i, out += stride, weights += 4) {
    const float* w = weights;
    switch (type) {
      case d3d9::D3DDECLTYPE_FLOAT1:
      case d3d9::D3DDECLTYPE_FLOAT2:
      case d3d9::D3DDECLTYPE_FLOAT3:
      case d3d9::D3DDECLTYPE_FLOAT4:
        std::memcpy(out, w, size);
        break;
      case d3d9::D3DDECLTYPE_D3DCOLOR:
      case d3d9::D3DDECLTYPE_UBYTE4N: {
        // Byte order of the four weights: UBYTE4N 0, 1, 2, 3; D3DCOLOR puts
        // them in R (byte 2), G (byte 1), B (byte 0), A (byte 3).
        static constexpr std::uint32_t kColourSlot[4] = {2, 1, 0, 3};
        static constexpr std::uint32_t kByteSlot[4] = {0, 1, 2, 3};
        const std::uint32_t* slot = type == d3d9::D3DDECLTYPE_D3DCOLOR ? kColourSlot : kByteSlot;
        std::uint32_t b[4] = {255, 0, 0, 0};
        // A first weight of 1 or more keeps the preset 255, 0, 0, 0. Otherwise 0.5, 0.25, 0.25, 0
        // gives 64 and 64 for the middle weights and 127 for the first; rounding 127.5 by itself
        // would give 128 and a total of 256.
        if (!(w[0] >= 1.0f)) {
          for (std::uint32_t k = 1; k < 4; ++k) b[k] = VertexRoundBits(w[k] * 255.0f);
          b[0] = 255u - b[1] - b[2] - b[3];
        }
        for (std::uint32_t k = 0; k < 4; ++k) out[slot[k]] = static_cast<std::uint8_t>(b[k]);
        break;
      }
      case d3d9::D3DDECLTYPE_UBYTE4:
        for (std::uint32_t k = 0; k < 4; ++k) out[k] = static_cast<std::uint8_t>(VertexRoundBits(w[k]));
        break;
      case d3d9::D3DDECLTYPE_SHORT2:
      case d3d9::D3DDECLTYPE_SHORT4:
        for (std::uint32_t k = 0; k < (type == d3d9::D3DDECLTYPE_SHORT2 ? 2u : 4u); ++k)
          VertexPut16(out, k, VertexRoundBits(w[k]));
        break;
      case d3d9::D3DDECLTYPE_SHORT2N:
      case d3d9::D3DDECLTYPE_USHORT2N: {
        const std::uint32_t maximum = type == d3d9::D3DDECLTYPE_SHORT2N ? 32767u : 65535u;
        const std::uint32_t first = VertexRoundBits(w[0] * static_cast<float>(maximum));
        VertexPut16(out, 0, first);
        // Two weights share the maximum: for USHORT2N, 0.25 is stored as 16384 and its partner as
        // 49151. Weights three and four are ignored.
        VertexPut16(out, 1, maximum - first);
        break;
      }
      case d3d9::D3DDECLTYPE_SHORT4N:
      case d3d9::D3DDECLTYPE_USHORT4N: {
        const std::uint32_t maximum = type == d3d9::D3DDECLTYPE_SHORT4N ? 32767u : 65535u;
        std::uint32_t rest = 0;
        for (std::uint32_t k = 1; k < 4; ++k) {
          const std::uint32_t v = VertexRoundBits(w[k] * static_cast<float>(maximum));
          VertexPut16(out, k, v);
          rest += v;
        }
        // Written last, since the first weight is what the other three leave over.
        VertexPut16(out, 0, maximum - rest);
        break;
      }
      case d3d9::D3DDECLTYPE_UDEC3:
        VertexPut32(out, VertexPack10(VertexRoundBits(w[0]), VertexRoundBits(w[1]), VertexRoundBits(w[2])));
        break;
      case d3d9::D3DDECLTYPE_DEC3N: {
        std::uint32_t x, y, z;
        // The threshold is one step of 1/511. Below it the third weight is dropped and the second
        // takes the remainder: 0.5, 0.5, 0 becomes 256, 255, 0. Above it the first takes the
        // remainder: 0.5, 0.25, 0.25 becomes 255, 128, 128.
        if (w[2] < 0.0019569471f) {
          x = VertexRoundBits(w[0] * 511.0f);
          y = 511u - x;
          z = 0;
        } else {
          z = VertexRoundBits(w[2] * 511.0f);
          y = VertexRoundBits(w[1] * 511.0f);
          x = 511u - y - z;
        }
        VertexPut32(out, VertexPack10(x, y, z));
        break;
      }
      default:
        break;
    }
  }
  return size;
}

std::uint32_t GfxD3D9WriteBoneIndices(std::uint32_t type, void* dest, const std::uint8_t* indices,
                                      const std::uint8_t* remap, std::uint32_t count, std::uint32_t stride) {
  const std::uint32_t size = GfxD3D9DeclTypeSize(type);
  auto* out = static_cast<std::uint8_t*>(dest);
  for (std::uint32_t i = 0; i < count; ++i, out += stride, indices += 4) {
    // All four indices are looked up, whatever the vertex's weights are, so remap must cover each
    // index value that occurs.
    const std::uint8_t r[4] = {remap[indices[0]], remap[indices[1]], remap[indices[2]], remap[indices[3]]};
    switch (type) {
      case d3d9::D3DDECLTYPE_D3DCOLOR:
        // Same byte order as the D3DCOLOR weights, so index k and weight k reach the shader in the
        // same component.
        out[2] = r[0];
        out[1] = r[1];
        out[0] = r[2];
        out[3] = r[3];
        break;
      case d3d9::D3DDECLTYPE_UBYTE4:
        std::memcpy(out, r, 4);
        break;
      case d3d9::D3DDECLTYPE_SHORT2:
      case d3d9::D3DDECLTYPE_SHORT4:
        for (std::uint32_t k = 0; k < (type == d3d9::D3DDECLTYPE_SHORT2 ? 2u : 4u); ++k) VertexPut16(out, k, r[k]);
        break;
      default:
        // Types that cannot hold indices here write nothing, yet still report their size.
        return size;
    }
  }
  return size;
}

void GfxD3D9ReadVector(std::uint32_t type, float* out3, const void* element) {
  VertexDecode(type, out3, 3, element);
}

// Writes two floats; a third component in the element is ignored.
void GfxD3D9ReadTexCoord(std::uint32_t type, float* out2, const void* element) {
  VertexDecode(type, out2, 2, element);
}

// u and v share one range, since the type chosen from it applies to both. No coordinates give 0
// and 0.
void GfxTexCoordBounds(const float* coords, std::uint32_t count, float* lowest, float* highest) {
  float low = 0.0f;
  float high = 0.0f;
  if (count > 0) {
    low = high = coords[0];
    for (std::uint32_t i = 0; i < count * 2; ++i) {
      if (coords[i] < low) low = coords[i];
      if (coords[i] > high) high = coords[i];
    }
  }
  *lowest = low;
  *highest = high;
}

// Prefers a four-byte type over the eight bytes of FLOAT2 when the range allows it. Coordinates
// from 0 to 1 take USHORT2N, then DEC3N, then D3DCOLOR. With a lowest value of -0.5 the choice is
// SHORT2N, then DEC3N, and otherwise FLOAT2, as D3DCOLOR holds no negative values.
std::uint32_t GfxD3D9BestTexCoordTypeForCaps(const float* coords, std::uint32_t count, std::uint32_t declCaps) {
  float low;
  float high;
  GfxTexCoordBounds(coords, count, &low, &high);
  if (high > 1.0f) return d3d9::D3DDECLTYPE_FLOAT2;
  if (low >= 0.0f) {
    if (declCaps & d3d9::D3DDTCAPS_USHORT2N) return d3d9::D3DDECLTYPE_USHORT2N;
    if (declCaps & d3d9::D3DDTCAPS_DEC3N) return d3d9::D3DDECLTYPE_DEC3N;
    return d3d9::D3DDECLTYPE_D3DCOLOR;
  }
  if (low >= -1.0f) {
    if (declCaps & d3d9::D3DDTCAPS_SHORT2N) return d3d9::D3DDECLTYPE_SHORT2N;
    if (declCaps & d3d9::D3DDTCAPS_DEC3N) return d3d9::D3DDECLTYPE_DEC3N;
  }
  return d3d9::D3DDECLTYPE_FLOAT2;
}

// Reads the capabilities through the driver, so they must be available before this is called.
std::uint32_t GfxD3D9BestTexCoordType(const float* coords, std::uint32_t count) {
  return GfxD3D9BestTexCoordTypeForCaps(coords, count, GfxD3D9GetCaps()->DeclTypes);
}
