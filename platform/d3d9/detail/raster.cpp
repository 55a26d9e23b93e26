// Hot code: compiled at -O2 in every build (see CMakeLists.txt).
#include "platform/d3d9/detail/raster.h"
#include "platform/d3d9/detail/pixel_shader.h"

#include "platform/d3d9/detail/render_pool.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "platform/d3d9/detail/vertex_fog.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace d3d9::detail {

namespace {

#define PC_HOT __attribute__((always_inline))

// Colours in this file are 0..255 per channel; Mul8 is the exact a*b/255 rounded.
PC_HOT inline int Mul8(int a, int b) {
  const int t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
PC_HOT inline int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Float to 0..255; NaN and out-of-range values clamp.
PC_HOT inline int ToByte(float v) {
  v = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
  return static_cast<int>(v + 0.5f);
}
// Float to a 16.16 colour or gradient; NaN gives 0 and the range is bounded
// so that the conversion and later steps stay defined.
inline std::int32_t ToFixed32(float v) {
  return v > -1.0e9f ? (v < 1.0e9f ? static_cast<std::int32_t>(v) : 1000000000) : (v <= -1.0e9f ? -1000000000 : 0);
}

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {  // b > 0
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

// Depth tests compare floats, alpha and stencil tests integers.
template <class T>
PC_HOT inline bool Compare(std::uint32_t func, T a, T b) {
  switch (func) {
    case D3DCMP_NEVER: return false;
    case D3DCMP_LESS: return a < b;
    case D3DCMP_EQUAL: return a == b;
    case D3DCMP_LESSEQUAL: return a <= b;
    case D3DCMP_GREATER: return a > b;
    case D3DCMP_NOTEQUAL: return a != b;
    case D3DCMP_GREATEREQUAL: return a >= b;
    default: return true;
  }
}

struct Rgba {
  int r, g, b, a;
};

PC_HOT inline Rgba Unpack(std::uint32_t c) {
  return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF),
          static_cast<int>(c >> 24)};
}
PC_HOT inline std::uint32_t Pack(const Rgba& c) {
  return (static_cast<std::uint32_t>(c.a) << 24) | (static_cast<std::uint32_t>(c.r) << 16) |
         (static_cast<std::uint32_t>(c.g) << 8) | static_cast<std::uint32_t>(c.b);
}

// ---------------------------------------------------------------------------
// Sampling

// The level and filter one stage samples for one triangle.
struct TriangleTexture {
  const std::uint32_t* texels = nullptr;
  int width = 1, height = 1;
  int maskU = -1, maskV = -1;  // width-1 / height-1 when a power of two and wrapping, else -1
  float scaleU = 1.0f, scaleV = 1.0f;
  bool linear = false;
  std::uint32_t addressU = D3DTADDRESS_WRAP, addressV = D3DTADDRESS_WRAP;
  std::uint32_t border = 0;
};

PC_HOT inline int Address(int i, int n, int mask, std::uint32_t mode, bool& outside) {
  if (mask >= 0) return i & mask;
  switch (mode) {
    case D3DTADDRESS_CLAMP: return i < 0 ? 0 : (i >= n ? n - 1 : i);
    case D3DTADDRESS_MIRROR: {
      const int period = 2 * n;
      int m = i % period;
      if (m < 0) m += period;
      return m < n ? m : period - 1 - m;
    }
    case D3DTADDRESS_MIRRORONCE:
      if (i < 0) i = -i - 1;
      return i >= n ? n - 1 : i;
    case D3DTADDRESS_BORDER:
      if (i < 0 || i >= n) {
        outside = true;
        return 0;
      }
      return i;
    default: {
      int m = i % n;
      return m < 0 ? m + n : m;
    }
  }
}

PC_HOT inline std::uint32_t Lerp2(std::uint32_t a, std::uint32_t b, std::uint32_t t) {
  const std::uint32_t rb = (((a & 0xFF00FFu) * (256 - t) + (b & 0xFF00FFu) * t) >> 8) & 0xFF00FFu;
  const std::uint32_t ag = (((a >> 8) & 0xFF00FFu) * (256 - t) + ((b >> 8) & 0xFF00FFu) * t) & 0xFF00FF00u;
  return rb | ag;
}

PC_HOT inline std::uint32_t Fetch(const TriangleTexture& t, int x, int y) {
  bool outside = false;
  const int ax = Address(x, t.width, t.maskU, t.addressU, outside);
  const int ay = Address(y, t.height, t.maskV, t.addressV, outside);
  return outside ? t.border : t.texels[static_cast<std::size_t>(ay) * t.width + ax];
}

// u, v in texels, 16.16 fixed point; for linear filtering already moved
// half a texel back so that the integer part is the first texel of the pair.
PC_HOT inline std::uint32_t Sample(const TriangleTexture& t, std::int64_t u, std::int64_t v) {
  if (!t.texels) return 0xFFFFFFFFu;
  const int x0 = static_cast<int>(u >> 16), y0 = static_cast<int>(v >> 16);
  if (!t.linear) return Fetch(t, x0, y0);
  const std::uint32_t wx = static_cast<std::uint32_t>(u >> 8) & 0xFF, wy = static_cast<std::uint32_t>(v >> 8) & 0xFF;
  const std::uint32_t top = Lerp2(Fetch(t, x0, y0), Fetch(t, x0 + 1, y0), wx);
  const std::uint32_t bottom = Lerp2(Fetch(t, x0, y0 + 1), Fetch(t, x0 + 1, y0 + 1), wx);
  return Lerp2(top, bottom, wy);
}

// ---------------------------------------------------------------------------
// Texture stages

inline Rgba StageArg(std::uint32_t arg, const Rgba& diffuse, const Rgba& specular, const Rgba& current,
                     const Rgba& texture, const Rgba& factor, const Rgba& temp, bool alpha) {
  Rgba v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = diffuse; break;
    case D3DTA_CURRENT: v = current; break;
    case D3DTA_TEXTURE: v = texture; break;
    case D3DTA_TFACTOR: v = factor; break;
    case D3DTA_SPECULAR: v = specular; break;
    case D3DTA_TEMP: v = temp; break;
    default: v = {255, 255, 255, 255}; break;
  }
  if (arg & D3DTA_COMPLEMENT) v = {255 - v.r, 255 - v.g, 255 - v.b, 255 - v.a};
  if ((arg & D3DTA_ALPHAREPLICATE) && !alpha) v.r = v.g = v.b = v.a;
  return v;
}

// One channel of a stage operation. a0..a2 are the three arguments;
// alphas are the alphas the blend operations read.
inline int StageOp(std::uint32_t op, int a1, int a2, int a0, int diffuseA, int textureA, int factorA, int currentA,
                   int arg1Alpha) {
  switch (op) {
    case D3DTOP_SELECTARG1: return a1;
    case D3DTOP_SELECTARG2: return a2;
    case D3DTOP_MODULATE: return Mul8(a1, a2);
    case D3DTOP_MODULATE2X: return Clamp8(Mul8(a1, a2) * 2);
    case D3DTOP_MODULATE4X: return Clamp8(Mul8(a1, a2) * 4);
    case D3DTOP_ADD: return Clamp8(a1 + a2);
    case D3DTOP_ADDSIGNED: return Clamp8(a1 + a2 - 128);
    case D3DTOP_ADDSIGNED2X: return Clamp8((a1 + a2 - 128) * 2);
    case D3DTOP_SUBTRACT: return Clamp8(a1 - a2);
    case D3DTOP_ADDSMOOTH: return Clamp8(a1 + a2 - Mul8(a1, a2));
    case D3DTOP_BLENDDIFFUSEALPHA: return Mul8(a1, diffuseA) + Mul8(a2, 255 - diffuseA);
    case D3DTOP_BLENDTEXTUREALPHA: return Mul8(a1, textureA) + Mul8(a2, 255 - textureA);
    case D3DTOP_BLENDFACTORALPHA: return Mul8(a1, factorA) + Mul8(a2, 255 - factorA);
    case D3DTOP_BLENDTEXTUREALPHAPM: return Clamp8(a1 + Mul8(a2, 255 - textureA));
    case D3DTOP_BLENDCURRENTALPHA: return Mul8(a1, currentA) + Mul8(a2, 255 - currentA);
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return Clamp8(a1 + Mul8(arg1Alpha, a2));
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return Clamp8(a1 + Mul8(255 - arg1Alpha, a2));
    case D3DTOP_MULTIPLYADD: return Clamp8(a0 + Mul8(a1, a2));
    case D3DTOP_LERP: return Mul8(a0, a1) + Mul8(255 - a0, a2);
    default: return a1;
  }
}

Rgba GeneralCombine(const PixelPipeline& p, const Rgba& diffuse, const Rgba& specular, const std::uint32_t* texels) {
  Rgba current = diffuse;
  Rgba temp{0, 0, 0, 0};
  const Rgba factor = Unpack(p.textureFactor);
  for (int s = 0; s < p.stageCount; ++s) {
    const StageSetup& st = p.stages[s];
    const Rgba texture = Unpack(texels[s]);
    Rgba result = current;
    // Colour.
    const Rgba c1 = StageArg(st.colorArg1, diffuse, specular, current, texture, factor, temp, false);
    const Rgba c2 = StageArg(st.colorArg2, diffuse, specular, current, texture, factor, temp, false);
    const Rgba c0 = StageArg(st.colorArg0, diffuse, specular, current, texture, factor, temp, false);
    if (st.colorOp == D3DTOP_DOTPRODUCT3) {
      // 4 x the sum of (a - 0.5)(b - 0.5) in 0..1 units: 4 x sum / 255 in bytes.
      const int sum = (c1.r - 128) * (c2.r - 128) + (c1.g - 128) * (c2.g - 128) + (c1.b - 128) * (c2.b - 128);
      const int v = sum > 0 ? Clamp8((4 * sum + 127) / 255) : 0;
      result = {v, v, v, v};
    } else if (st.colorOp == D3DTOP_MODULATECOLOR_ADDALPHA || st.colorOp == D3DTOP_MODULATEINVCOLOR_ADDALPHA) {
      const bool inverse = st.colorOp == D3DTOP_MODULATEINVCOLOR_ADDALPHA;
      result.r = Clamp8(c1.a + Mul8(inverse ? 255 - c1.r : c1.r, c2.r));
      result.g = Clamp8(c1.a + Mul8(inverse ? 255 - c1.g : c1.g, c2.g));
      result.b = Clamp8(c1.a + Mul8(inverse ? 255 - c1.b : c1.b, c2.b));
    } else {
      result.r = StageOp(st.colorOp, c1.r, c2.r, c0.r, diffuse.a, texture.a, factor.a, current.a, c1.a);
      result.g = StageOp(st.colorOp, c1.g, c2.g, c0.g, diffuse.a, texture.a, factor.a, current.a, c1.a);
      result.b = StageOp(st.colorOp, c1.b, c2.b, c0.b, diffuse.a, texture.a, factor.a, current.a, c1.a);
    }
    // Alpha (a disabled alpha operation keeps the current alpha).
    if (st.colorOp != D3DTOP_DOTPRODUCT3 && st.alphaOp != D3DTOP_DISABLE) {
      const Rgba a1 = StageArg(st.alphaArg1, diffuse, specular, current, texture, factor, temp, true);
      const Rgba a2 = StageArg(st.alphaArg2, diffuse, specular, current, texture, factor, temp, true);
      const Rgba a0 = StageArg(st.alphaArg0, diffuse, specular, current, texture, factor, temp, true);
      result.a = StageOp(st.alphaOp, a1.a, a2.a, a0.a, diffuse.a, texture.a, factor.a, current.a, a1.a);
    } else if (st.colorOp != D3DTOP_DOTPRODUCT3) {
      result.a = current.a;
    }
    if ((st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP) {
      temp = result;
    } else {
      current = result;
    }
  }
  return current;
}

#if defined(__SSE2__)
// Sampling and stage operations on four channels at once (16-bit lanes in a
// pixel's memory order b, g, r, a), with the reference path's arithmetic.
PC_HOT inline __m128i Lanes(std::uint32_t pixel) {
  return _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(pixel)), _mm_setzero_si128());
}
PC_HOT inline std::uint32_t Packed(__m128i lanes) {
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(lanes, _mm_setzero_si128())));
}
PC_HOT inline __m128i Mul8x4(__m128i a, __m128i b) {
  const __m128i t = _mm_add_epi16(_mm_mullo_epi16(a, b), _mm_set1_epi16(128));
  return _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
}
PC_HOT inline __m128i Lerp2x4(__m128i a, __m128i b, int t) {
  return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(a, _mm_set1_epi16(static_cast<short>(256 - t))),
                                      _mm_mullo_epi16(b, _mm_set1_epi16(static_cast<short>(t)))),
                        8);
}

// One stage of the Simple combiner on 16-bit lanes (one pixel, or two side
// by side): rgb marks the colour lanes, the others take the alpha result.
PC_HOT inline __m128i SimpleStage(const StageSetup& st, __m128i texture, __m128i diffuse, __m128i factor,
                                  __m128i current, __m128i rgb) {
  const __m128i top = _mm_set1_epi16(255);
  auto arg = [&](std::uint32_t a) {
    switch (a) {
      case D3DTA_TEXTURE: return texture;
      case D3DTA_DIFFUSE: return diffuse;
      case D3DTA_TFACTOR: return factor;
      default: return current;
    }
  };
  auto op = [&](std::uint32_t o, std::uint32_t a1, std::uint32_t a2) {
    switch (o) {
      case D3DTOP_SELECTARG1: return arg(a1);
      case D3DTOP_SELECTARG2: return arg(a2);
      case D3DTOP_MODULATE: return Mul8x4(arg(a1), arg(a2));
      case D3DTOP_MODULATE2X: return _mm_min_epi16(_mm_slli_epi16(Mul8x4(arg(a1), arg(a2)), 1), top);
      case D3DTOP_MODULATE4X: return _mm_min_epi16(_mm_slli_epi16(Mul8x4(arg(a1), arg(a2)), 2), top);
      case D3DTOP_ADD: return _mm_min_epi16(_mm_add_epi16(arg(a1), arg(a2)), top);
      default: return current;  // a disabled alpha operation keeps the current alpha
    }
  };
  const __m128i colour = op(st.colorOp, st.colorArg1, st.colorArg2);
  const __m128i alpha = op(st.alphaOp, st.alphaArg1, st.alphaArg2);
  return _mm_or_si128(_mm_and_si128(rgb, colour), _mm_andnot_si128(rgb, alpha));
}
#endif

// Sample for the specialised paths: wrapping power-of-two textures filter
// four channels at once; everything else goes through Sample.
PC_HOT inline std::uint32_t SampleFast(const TriangleTexture& t, std::int64_t u, std::int64_t v) {
#if defined(__SSE2__)
  if (t.texels && t.linear && t.maskU >= 0 && t.maskV >= 0) {
    const int x0 = static_cast<int>(u >> 16) & t.maskU, y0 = static_cast<int>(v >> 16) & t.maskV;
    const int x1 = (x0 + 1) & t.maskU, y1 = (y0 + 1) & t.maskV;
    const std::uint32_t* row0 = t.texels + static_cast<std::size_t>(y0) * t.width;
    const std::uint32_t* row1 = t.texels + static_cast<std::size_t>(y1) * t.width;
    const int wx = static_cast<int>(u >> 8) & 0xFF, wy = static_cast<int>(v >> 8) & 0xFF;
    return Packed(Lerp2x4(Lerp2x4(Lanes(row0[x0]), Lanes(row0[x1]), wx), Lerp2x4(Lanes(row1[x0]), Lanes(row1[x1]), wx), wy));
  }
#endif
  return Sample(t, u, v);
}

// The Simple combiner: as GeneralCombine for its operations and arguments.
Rgba SimpleCombine(const PixelPipeline& p, const Rgba& diffuseIn, const std::uint32_t* texels) {
#if defined(__SSE2__)
  const __m128i diffuse = _mm_set_epi16(0, 0, 0, 0, static_cast<short>(diffuseIn.a), static_cast<short>(diffuseIn.r),
                                        static_cast<short>(diffuseIn.g), static_cast<short>(diffuseIn.b));
  const __m128i factor = Lanes(p.textureFactor);
  const __m128i rgb = _mm_set_epi16(0, 0, 0, 0, 0, -1, -1, -1);
  __m128i current = diffuse;
  for (int s = 0; s < p.stageCount; ++s)
    current = SimpleStage(p.stages[s], Lanes(texels[s]), diffuse, factor, current, rgb);
  return Unpack(Packed(current));
#else
  return GeneralCombine(p, diffuseIn, diffuseIn, texels);
#endif
}

// ---------------------------------------------------------------------------
// Blending

inline void BlendFactor(std::uint32_t factor, const Rgba& src, const Rgba& dst, const Rgba& constant, Rgba& out) {
  switch (factor) {
    case D3DBLEND_ZERO: out = {0, 0, 0, 0}; break;
    case D3DBLEND_ONE: out = {255, 255, 255, 255}; break;
    case D3DBLEND_SRCCOLOR: out = src; break;
    case D3DBLEND_INVSRCCOLOR: out = {255 - src.r, 255 - src.g, 255 - src.b, 255 - src.a}; break;
    case D3DBLEND_SRCALPHA: out = {src.a, src.a, src.a, src.a}; break;
    case D3DBLEND_INVSRCALPHA: out = {255 - src.a, 255 - src.a, 255 - src.a, 255 - src.a}; break;
    case D3DBLEND_DESTALPHA: out = {dst.a, dst.a, dst.a, dst.a}; break;
    case D3DBLEND_INVDESTALPHA: out = {255 - dst.a, 255 - dst.a, 255 - dst.a, 255 - dst.a}; break;
    case D3DBLEND_DESTCOLOR: out = dst; break;
    case D3DBLEND_INVDESTCOLOR: out = {255 - dst.r, 255 - dst.g, 255 - dst.b, 255 - dst.a}; break;
    case D3DBLEND_SRCALPHASAT: {
      const int f = std::min(src.a, 255 - dst.a);
      out = {f, f, f, 255};
      break;
    }
    case D3DBLEND_BLENDFACTOR: out = constant; break;
    case D3DBLEND_INVBLENDFACTOR:
      out = {255 - constant.r, 255 - constant.g, 255 - constant.b, 255 - constant.a};
      break;
    default: out = {255, 255, 255, 255}; break;
  }
}

inline int BlendChannel(std::uint32_t op, int s, int d) {
  switch (op) {
    case D3DBLENDOP_SUBTRACT: return Clamp8(s - d);
    case D3DBLENDOP_REVSUBTRACT: return Clamp8(d - s);
    case D3DBLENDOP_MIN: return std::min(s, d);
    case D3DBLENDOP_MAX: return std::max(s, d);
    default: return Clamp8(s + d);
  }
}

inline std::uint32_t Blend(const PixelPipeline& p, const Rgba& src, std::uint32_t dstPixel) {
  const Rgba dst = Unpack(dstPixel);
  std::uint32_t srcFactor = p.srcBlend, dstFactor = p.destBlend;
  // The "both" factors set the destination factor from the source one.
  if (srcFactor == D3DBLEND_BOTHSRCALPHA) {
    srcFactor = D3DBLEND_SRCALPHA;
    dstFactor = D3DBLEND_INVSRCALPHA;
  } else if (srcFactor == D3DBLEND_BOTHINVSRCALPHA) {
    srcFactor = D3DBLEND_INVSRCALPHA;
    dstFactor = D3DBLEND_SRCALPHA;
  }
  const Rgba constant = Unpack(p.blendFactor);
  Rgba sf, df;
  BlendFactor(srcFactor, src, dst, constant, sf);
  BlendFactor(dstFactor, src, dst, constant, df);
  if (p.blendOp == D3DBLENDOP_MIN || p.blendOp == D3DBLENDOP_MAX) {
    sf = df = {255, 255, 255, 255};
  }
  Rgba out;
  out.r = BlendChannel(p.blendOp, Mul8(src.r, sf.r), Mul8(dst.r, df.r));
  out.g = BlendChannel(p.blendOp, Mul8(src.g, sf.g), Mul8(dst.g, df.g));
  out.b = BlendChannel(p.blendOp, Mul8(src.b, sf.b), Mul8(dst.b, df.b));
  out.a = BlendChannel(p.blendOp, Mul8(src.a, sf.a), Mul8(dst.a, df.a));
  return Pack(out);
}

#if defined(__SSE2__)
// The same blend on the four channels at once, with Mul8's exact rounding:
// equal to Blend.

PC_HOT inline __m128i FactorX4(std::uint32_t factor, __m128i src, __m128i dst, __m128i constant) {
  const __m128i ones = _mm_set1_epi16(255);
  switch (factor) {
    case D3DBLEND_ZERO: return _mm_setzero_si128();
    case D3DBLEND_SRCCOLOR: return src;
    case D3DBLEND_INVSRCCOLOR: return _mm_sub_epi16(ones, src);
    case D3DBLEND_SRCALPHA: return _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3));
    case D3DBLEND_INVSRCALPHA: return _mm_sub_epi16(ones, _mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3)));
    case D3DBLEND_DESTALPHA: return _mm_shufflelo_epi16(dst, _MM_SHUFFLE(3, 3, 3, 3));
    case D3DBLEND_INVDESTALPHA: return _mm_sub_epi16(ones, _mm_shufflelo_epi16(dst, _MM_SHUFFLE(3, 3, 3, 3)));
    case D3DBLEND_DESTCOLOR: return dst;
    case D3DBLEND_INVDESTCOLOR: return _mm_sub_epi16(ones, dst);
    case D3DBLEND_SRCALPHASAT: {
      const __m128i f = _mm_min_epi16(_mm_shufflelo_epi16(src, _MM_SHUFFLE(3, 3, 3, 3)),
                                      _mm_sub_epi16(ones, _mm_shufflelo_epi16(dst, _MM_SHUFFLE(3, 3, 3, 3))));
      return _mm_insert_epi16(f, 255, 3);
    }
    case D3DBLEND_BLENDFACTOR: return constant;
    case D3DBLEND_INVBLENDFACTOR: return _mm_sub_epi16(ones, constant);
    default: return ones;
  }
}

PC_HOT inline std::uint32_t BlendX4(const PixelPipeline& p, std::uint32_t srcPixel, std::uint32_t dstPixel) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i src = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(srcPixel)), zero);
  const __m128i dst = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(dstPixel)), zero);
  __m128i out;
  if (p.blendOp == D3DBLENDOP_MIN) {
    out = _mm_min_epi16(src, dst);
  } else if (p.blendOp == D3DBLENDOP_MAX) {
    out = _mm_max_epi16(src, dst);
  } else {
    std::uint32_t srcFactor = p.srcBlend, dstFactor = p.destBlend;
    if (srcFactor == D3DBLEND_BOTHSRCALPHA) {
      srcFactor = D3DBLEND_SRCALPHA;
      dstFactor = D3DBLEND_INVSRCALPHA;
    } else if (srcFactor == D3DBLEND_BOTHINVSRCALPHA) {
      srcFactor = D3DBLEND_INVSRCALPHA;
      dstFactor = D3DBLEND_SRCALPHA;
    }
    const __m128i constant = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(p.blendFactor)), zero);
    const __m128i s = Mul8x4(src, FactorX4(srcFactor, src, dst, constant));
    const __m128i d = Mul8x4(dst, FactorX4(dstFactor, src, dst, constant));
    switch (p.blendOp) {
      case D3DBLENDOP_SUBTRACT: out = _mm_subs_epu16(s, d); break;
      case D3DBLENDOP_REVSUBTRACT: out = _mm_subs_epu16(d, s); break;
      default: out = _mm_adds_epu16(s, d); break;
    }
  }
  return static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(out, zero)));
}
#endif

// The blend of the specialised paths (the reference path keeps Blend).
PC_HOT inline std::uint32_t BlendFast(const PixelPipeline& p, std::uint32_t src, std::uint32_t dst) {
#if defined(__SSE2__)
  return BlendX4(p, src, dst);
#else
  return Blend(p, Unpack(src), dst);
#endif
}

// ---------------------------------------------------------------------------
// Triangle set-up

// Interpolated quantities: slot 0 depth, 1 reciprocal w, then the attributes
// the pipeline reads (premultiplied by the reciprocal w when perspective).
constexpr int kSlotZ = 0;
constexpr int kSlotRhw = 1;
constexpr int kSlotDiffuse = 2;
constexpr int kSlotSpecular = 6;
constexpr int kSlotTex = 10;
constexpr int kSlotQ = kSlotTex + 2 * static_cast<int>(kMaxTextureStages);  // projecting stages
constexpr int kSlotCount = kSlotQ + static_cast<int>(kMaxTextureStages);

struct Planes {
  float value[kSlotCount];  // at the first pixel of the bounding box
  float dx[kSlotCount];
  float dy[kSlotCount];
};

// One level of a stage's texture, ready for Sample.
void LevelTexture(const SamplerSetup& sampler, int level, bool linear, TriangleTexture& out) {
  const TextureLevel& l = sampler.binding->levels[level];
  out.texels = l.texels;
  out.width = std::max(1, l.width);
  out.height = std::max(1, l.height);
  out.scaleU = static_cast<float>(out.width);
  out.scaleV = static_cast<float>(out.height);
  out.linear = linear;
  out.addressU = sampler.addressU;
  out.addressV = sampler.addressV;
  out.border = sampler.border;
  const bool pow2U = (out.width & (out.width - 1)) == 0, pow2V = (out.height & (out.height - 1)) == 0;
  out.maskU = sampler.addressU == D3DTADDRESS_WRAP && pow2U ? out.width - 1 : -1;
  out.maskV = sampler.addressV == D3DTADDRESS_WRAP && pow2V ? out.height - 1 : -1;
}

inline bool IsLinear(std::uint32_t filter) { return filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC; }

// Whether a stage's level or filter can change from pixel to pixel: it has
// levels to choose from, or minification and magnification filter differently.
bool NeedsLod(const SamplerSetup& sampler) {
  if (!sampler.binding || sampler.binding->levelCount == 0) return false;
  return (sampler.binding->levelCount > 1 && sampler.mipFilter != D3DTEXF_NONE) ||
         IsLinear(sampler.minFilter) != IsLinear(sampler.magFilter);
}

// The levels and filter of one 2x2 quad, from the coordinate differences
// across it (in texture units): level of detail log2 of the longer
// footprint in level-0 texels, plus the bias. Above 0 the texture is
// minified; the mip filter picks the nearest level or blends the two around it.
struct LodChoice {
  TriangleTexture level0, level1;
  std::uint32_t weight = 0;  // of level1, 0..255
  int first = 0, second = 0;  // the levels level0 and level1 took
};

void ChooseLod(const SamplerSetup& sampler, float dudx, float dvdx, float dudy, float dvdy, LodChoice& out) {
  const TextureBinding& binding = *sampler.binding;
  const float w = static_cast<float>(std::max(1, binding.levels[0].width));
  const float h = static_cast<float>(std::max(1, binding.levels[0].height));
  const float sx = dudx * dudx * w * w + dvdx * dvdx * h * h;
  const float sy = dudy * dudy * w * w + dvdy * dvdy * h * h;
  float lod = 0.5f * std::log2(std::max(sx, sy)) + sampler.lodBias;
  // A degenerate footprint (zero, infinite, NaN) still gives a level.
  lod = lod == lod ? std::clamp(lod, -32.0f, 32.0f) : 0.0f;
  const bool minify = lod > 0.0f;
  const bool linear = IsLinear(minify ? sampler.minFilter : sampler.magFilter);
  const int last = binding.levelCount - 1;
  int level0 = 0, level1 = 0;
  out.weight = 0;
  if (minify && last > 0 && sampler.mipFilter == D3DTEXF_POINT) {
    level0 = level1 = std::min(last, static_cast<int>(lod + 0.5f));
  } else if (minify && last > 0 && sampler.mipFilter != D3DTEXF_NONE) {
    const int whole = static_cast<int>(lod);
    level0 = std::min(last, whole);
    level1 = std::min(last, whole + 1);
    if (level1 != level0) out.weight = std::min(255u, static_cast<std::uint32_t>((lod - static_cast<float>(whole)) * 256.0f));
  }
  out.first = level0;
  out.second = level1;
  LevelTexture(sampler, level0, linear, out.level0);
  if (out.weight) LevelTexture(sampler, level1, linear, out.level1);
}

// Whether a stage chooses alike at both ends of bounds on the magnitudes of
// its differences (u along x, v along x, u along y, v along y), and that choice.
bool LodAlike(const SamplerSetup& sampler, const double* lo, const double* hi, LodChoice& out) {
  float low[4], high[4];
  for (int i = 0; i < 4; ++i) {
    float fl = static_cast<float>(lo[i]), fh = static_cast<float>(hi[i]);
    if (static_cast<double>(fl) > lo[i]) fl = std::nextafter(fl, 0.0f);
    if (static_cast<double>(fh) < hi[i]) fh = std::nextafter(fh, std::numeric_limits<float>::infinity());
    low[i] = fl;
    high[i] = fh;
  }
  LodChoice top;
  ChooseLod(sampler, low[0], low[1], low[2], low[3], out);
  ChooseLod(sampler, high[0], high[1], high[2], high[3], top);
  return out.first == top.first && out.weight == top.weight && (!out.weight || out.second == top.second) &&
         out.level0.linear == top.level0.linear;
}

// Whether a stage's choice holds for every quad of an affine triangle, and
// that choice. Each quad takes its differences from coordinates evaluated at
// its corners, which round apart from the planes' gradients by at most a
// few units in the last place of the largest value in the triangle's box
// (extended by a quad each way: fx, fy from -1 to the span plus 1). The
// choice only grows with each difference's magnitude (squares, sums, the
// logarithm and the level and weight cuts never step back), so when the
// smallest and the largest differences a quad can see choose alike, every
// quad chooses so.
bool SteadyLod(const SamplerSetup& sampler, const float* value, const float* dx, const float* dy, float spanX,
               float spanY, LodChoice& out) {
  double low[4], high[4];
  for (int k = 0; k < 2; ++k) {  // u, then v
    if (!std::isfinite(value[k]) || !std::isfinite(dx[k]) || !std::isfinite(dy[k])) return false;
    const double magnitude = std::fabs(static_cast<double>(value[k])) + std::fabs(static_cast<double>(dx[k])) * (spanX + 2.0) +
                             std::fabs(static_cast<double>(dy[k])) * (spanY + 2.0);
    // Three roundings an evaluation, and a margin for values near the subnormals.
    const double error = 4.0 * 0x1p-24 * magnitude + 0x1p-120;
    const float along[2] = {dx[k], dy[k]};
    for (int a = 0; a < 2; ++a) {
      const double d = std::fabs(static_cast<double>(along[a]));
      const double margin = 2.0 * error + 0x1p-22 * (d + 2.0 * error);
      low[2 * a + k] = std::max(0.0, d - margin);
      high[2 * a + k] = d + margin;
    }
  }
  return LodAlike(sampler, low, high, out);
}

// Whether a stage's choice holds for every quad whose top-left pixel lies in
// columns qx0..qx1 (relative to the planes' origin) of the quad row whose
// upper pixels are at row qy, on a perspective triangle, and that choice.
// A quad's coordinate u is a/q with a and q planes; its differences along x
// and y are, exactly,
//   (a_x q - a q_x) / (q(x, y) q(x + 1, y)),  (a_y q - a q_y) / (q(x, y) q(x, y + 1)),
// whose numerators are constant along x (the first) or affine in x (the
// second). Bounding numerators and denominators over the quads bounds the
// exact differences; the float evaluations stray from them by at most the
// error bound below (three roundings a plane, one each for the reciprocal,
// the product and the difference), so as in SteadyLod a quad differs from
// neither end's choice when both ends choose alike.
bool SegmentLod(const SamplerSetup& sampler, const Planes& planes, int slot, float qx0, float qx1, float qy,
                LodChoice& out) {
  constexpr double kUnit = 0x1p-24;
  const int slots[3] = {kSlotRhw, slot, slot + 1};
  for (int k : slots)
    if (!std::isfinite(planes.value[k]) || !std::isfinite(planes.dx[k]) || !std::isfinite(planes.dy[k])) return false;
  // The pixels the quads read: columns qx0..qx1 + 1, rows qy and qy + 1.
  const double xs[2] = {qx0, qx1 + 1.0}, ys[2] = {qy, qy + 1.0};
  auto value = [&](int k, double x, double y) {
    return static_cast<double>(planes.value[k]) + static_cast<double>(planes.dx[k]) * x +
           static_cast<double>(planes.dy[k]) * y;
  };
  auto magnitude = [&](int k, double x, double y) {  // what an evaluation's rounding scales with
    return std::fabs(static_cast<double>(planes.value[k])) + std::fabs(static_cast<double>(planes.dx[k]) * x) +
           std::fabs(static_cast<double>(planes.dy[k]) * y);
  };
  double qMin = std::numeric_limits<double>::infinity(), qMax = 0.0, qMag = 0.0;
  double aMax[2] = {0.0, 0.0}, aMag[2] = {0.0, 0.0};
  int sign = 0;
  for (double x : xs)
    for (double y : ys) {  // affine: the extremes lie at the corners
      const double q = value(kSlotRhw, x, y);
      const int s = q > 0.0 ? 1 : (q < 0.0 ? -1 : 0);
      if (s == 0 || (sign != 0 && s != sign)) return false;
      sign = s;
      qMin = std::min(qMin, std::fabs(q));
      qMax = std::max(qMax, std::fabs(q));
      qMag = std::max(qMag, magnitude(kSlotRhw, x, y));
      for (int c = 0; c < 2; ++c) {
        aMax[c] = std::max(aMax[c], std::fabs(value(slot + c, x, y)));
        aMag[c] = std::max(aMag[c], magnitude(slot + c, x, y));
      }
    }
  const double qError = 4.0 * kUnit * qMag;
  const double qLow = qMin - qError;
  if (!(qLow > 0.5 * qMin)) return false;
  double low[4], high[4];
  for (int c = 0; c < 2; ++c) {  // u, then v
    const int k = slot + c;
    const double aError = 4.0 * kUnit * aMag[c];
    // How far an evaluated coordinate can lie from a / q.
    const double error = 1.01 * ((aMax[c] + aError) / qLow * 2.01 * kUnit +
                                 (aError + aMax[c] / qMin * qError) / qLow) +
                         0x1p-120;
    for (int along = 0; along < 2; ++along) {  // x, then y
      const double ax = along == 0 ? planes.dx[k] : planes.dy[k];
      const double qx = along == 0 ? planes.dx[kSlotRhw] : planes.dy[kSlotRhw];
      const double n0 = ax * value(kSlotRhw, qx0, qy) - qx * value(k, qx0, qy);
      const double n1 = ax * value(kSlotRhw, qx1, qy) - qx * value(k, qx1, qy);
      const double nLow = (n0 > 0.0) != (n1 > 0.0) ? 0.0 : std::min(std::fabs(n0), std::fabs(n1));
      const double nHigh = std::max(std::fabs(n0), std::fabs(n1));
      // The double arithmetic's own rounding, generously.
      const double slack = 0x1p-40 * (std::fabs(ax) * qMag + std::fabs(qx) * aMag[c]);
      const double dLow = std::max(0.0, nLow - slack) / (qMax * qMax) * (1.0 - 0x1p-40);
      const double dHigh = (nHigh + slack) / (qMin * qMin) * (1.0 + 0x1p-40);
      low[2 * along + c] = std::max(0.0, dLow - (2.0 * error + kUnit * (dLow + 2.0 * error)));
      high[2 * along + c] = dHigh + 2.0 * error + kUnit * (dHigh + 2.0 * error);
    }
  }
  return LodAlike(sampler, low, high, out);
}

// Texel coordinates far outside any texture are meaningless; the limit keeps conversions defined.
inline std::int64_t FixedCoord(float v) {
  return static_cast<std::int64_t>(v > -2.7e11f ? (v < 2.7e11f ? v : 2.7e11f) : -2.7e11f);
}

inline std::uint32_t SampleLevel(const TriangleTexture& t, float u, float v) {
  const float offset = t.linear ? 32768.0f : 0.0f;  // half a texel, 16.16
  return Sample(t, FixedCoord(u * t.scaleU * 65536.0f - offset), FixedCoord(v * t.scaleV * 65536.0f - offset));
}

inline std::uint32_t SampleLod(const LodChoice& c, float u, float v) {
  const std::uint32_t a = SampleLevel(c.level0, u, v);
  return c.weight ? Lerp2(a, SampleLevel(c.level1, u, v), c.weight) : a;
}

inline bool IsCube(const SamplerSetup& sampler) { return sampler.binding && sampler.binding->cube; }

// A cube texture at direction (x, y, z): the face by the major axis, its
// first level, the sampler's magnification filter, clamped at the edges.
std::uint32_t SampleCube(const SamplerSetup& sampler, float x, float y, float z) {
  int face = 0;
  float u = 0.5f, v = 0.5f;
  CubeFaceCoords(x, y, z, &face, &u, &v);
  const TextureLevel& level = sampler.binding->faces[face];
  if (!level.texels) return 0xFFFFFFFFu;
  SamplerSetup faceSampler = sampler;
  faceSampler.addressU = faceSampler.addressV = D3DTADDRESS_CLAMP;
  TextureBinding faceBinding;
  faceBinding.levels[0] = level;
  faceBinding.levelCount = 1;
  faceSampler.binding = &faceBinding;
  TriangleTexture t;
  LevelTexture(faceSampler, 0, IsLinear(sampler.magFilter), t);
  return SampleLevel(t, u, v);
}

// Shading inputs at one pixel: depth, colours in 16.16 (0..255), texel
// coordinates per stage in 16.16.
template <int kStages>
struct SpanPoint {
  float z;
  std::int32_t diffuse[4];
  std::int32_t specular[4];
  std::int64_t u[kStages > 0 ? kStages : 1];
  std::int64_t v[kStages > 0 ? kStages : 1];
};

struct SpanConstants {
  Rgba diffuse;  // when constant
  Rgba specular;  // when not interpolated
  bool constantDiffuse;
  bool interpolateSpecular;
  int alphaRef;
  bool maskWrites;
};

inline void ApplyStencil(const PixelPipeline& p, std::uint32_t op, std::uint8_t& value) {
  std::uint32_t next;
  switch (op) {
    case D3DSTENCILOP_ZERO: next = 0; break;
    case D3DSTENCILOP_REPLACE: next = p.stencilRef; break;
    case D3DSTENCILOP_INCRSAT: next = value < 255 ? value + 1u : 255u; break;
    case D3DSTENCILOP_DECRSAT: next = value > 0 ? value - 1u : 0u; break;
    case D3DSTENCILOP_INVERT: next = ~static_cast<std::uint32_t>(value); break;
    case D3DSTENCILOP_INCR: next = value + 1u; break;
    case D3DSTENCILOP_DECR: next = value - 1u; break;
    default: return;  // keep
  }
  value = static_cast<std::uint8_t>((value & ~p.stencilWriteMask) | (next & p.stencilWriteMask));
}

template <bool kDepth, int kStages, bool kBlend>
void ShadeSpan(const PixelPipeline& p, const SpanConstants& c, const TriangleTexture* textures, int texCount,
               const SpanPoint<kStages>& first, const SpanPoint<kStages>& step, std::uint32_t* colour, float* depth,
               std::uint8_t* stencil, bool backFacing, int count, std::uint64_t& drawn,
               const std::uint32_t* presampled = nullptr, const float (*texCoords)[4] = nullptr) {
  SpanPoint<kStages> s = first;
  constexpr bool kTex = kStages > 0;
  const Combiner combiner = p.reference ? Combiner::General : p.combiner;
  // Without stencil a failed depth test can end the pixel before shading;
  // with it the alpha test must come first (a rejected pixel changes no stencil).
  const bool stencilOn = kDepth && p.stencilTest && stencil;
  const PixelPipeline::StencilFace& face = backFacing ? p.stencilBack : p.stencilFront;
  for (int i = 0; i < count; ++i) {
    do {
      float z = 0.0f;
      if constexpr (kDepth) {
        z = s.z < 0.0f ? 0.0f : (s.z > 1.0f ? 1.0f : s.z);
        if (!stencilOn && p.depthTest && !Compare(p.depthFunc, z, depth[i])) break;
      }
      Rgba diffuse = c.diffuse;
      if (!c.constantDiffuse)
        diffuse = {Clamp8(s.diffuse[0] >> 16), Clamp8(s.diffuse[1] >> 16), Clamp8(s.diffuse[2] >> 16),
                   Clamp8(s.diffuse[3] >> 16)};
      Rgba out;
      if (combiner == Combiner::Diffuse) {
        out = diffuse;
      } else if (combiner == Combiner::TextureModulateDiffuse) {
        const Rgba t = Unpack(presampled ? presampled[0] : kTex ? Sample(textures[0], s.u[0], s.v[0]) : 0xFFFFFFFFu);
        out = {Mul8(t.r, diffuse.r), Mul8(t.g, diffuse.g), Mul8(t.b, diffuse.b), Mul8(t.a, diffuse.a)};
      } else if (combiner == Combiner::Texture) {
        out = Unpack(presampled ? presampled[0] : kTex ? Sample(textures[0], s.u[0], s.v[0]) : 0xFFFFFFFFu);
      } else if (combiner == Combiner::Simple) {
        std::uint32_t texels[kMaxTextureStages];
        for (int k = 0; k < p.stageCount; ++k)
          texels[k] = presampled                                   ? presampled[k]
                      : k < kStages && p.stages[k].usesTexture ? SampleFast(textures[k], s.u[k], s.v[k])
                                                               : 0xFFFFFFFFu;
        out = SimpleCombine(p, diffuse, texels);
      } else {
        Rgba specular = c.specular;
        if (c.interpolateSpecular)
          specular = {Clamp8(s.specular[0] >> 16), Clamp8(s.specular[1] >> 16), Clamp8(s.specular[2] >> 16),
                      Clamp8(s.specular[3] >> 16)};
        std::uint32_t texels[kMaxTextureStages];
        for (int k = 0; k < p.stageCount; ++k)
          texels[k] = presampled                                   ? presampled[k]
                      : k < kStages && p.stages[k].usesTexture ? Sample(textures[k], s.u[k], s.v[k])
                                                               : 0xFFFFFFFFu;
        if (p.pixelShader) {
          const int d[4] = {diffuse.r, diffuse.g, diffuse.b, diffuse.a};
          const int sp[4] = {specular.r, specular.g, specular.b, specular.a};
          int r0[4];
          if (!ShadePixel(*p.pixelShader, d, sp, texels, texCoords, r0)) break;
          out = {r0[0], r0[1], r0[2], r0[3]};
        } else {
          out = GeneralCombine(p, diffuse, specular, texels);
        }
      }
      if (p.specularAdd) {
        const Rgba specular =
            c.interpolateSpecular
                ? Rgba{Clamp8(s.specular[0] >> 16), Clamp8(s.specular[1] >> 16), Clamp8(s.specular[2] >> 16), 0}
                : c.specular;
        out.r = Clamp8(out.r + specular.r);
        out.g = Clamp8(out.g + specular.g);
        out.b = Clamp8(out.b + specular.b);
      }
      if (p.fog) {
        const int factor = c.interpolateSpecular ? Clamp8(s.specular[3] >> 16) : c.specular.a;
        out.r = FogChannel(out.r, static_cast<int>((p.fogColour >> 16) & 0xFF), factor);
        out.g = FogChannel(out.g, static_cast<int>((p.fogColour >> 8) & 0xFF), factor);
        out.b = FogChannel(out.b, static_cast<int>(p.fogColour & 0xFF), factor);
      }
      if (p.alphaTest && !Compare<int>(p.alphaFunc, out.a, c.alphaRef)) break;
      if constexpr (kDepth) {
        if (stencilOn) {
          std::uint8_t& value = stencil[i];
          const int masked = static_cast<int>(value & p.stencilMask);
          if (!Compare<int>(face.func, static_cast<int>(p.stencilRef & p.stencilMask), masked)) {
            ApplyStencil(p, face.fail, value);
            break;
          }
          if (p.depthTest && !Compare(p.depthFunc, z, depth[i])) {
            ApplyStencil(p, face.depthFail, value);
            break;
          }
          ApplyStencil(p, face.pass, value);
        }
      }
      std::uint32_t pixel = Pack(out);
      if constexpr (kBlend) pixel = p.reference ? Blend(p, out, colour[i]) : BlendFast(p, pixel, colour[i]);
      if (c.maskWrites) pixel = (pixel & p.colourWriteMask) | (colour[i] & ~p.colourWriteMask);
      colour[i] = pixel;
      if constexpr (kDepth) {
        if (p.depthWrite) depth[i] = z;
      }
      ++drawn;
    } while (false);
    if constexpr (kDepth) s.z += step.z;
    if (!c.constantDiffuse)
      for (int k = 0; k < 4; ++k) s.diffuse[k] += step.diffuse[k];
    if (c.interpolateSpecular)
      for (int k = 0; k < 4; ++k) s.specular[k] += step.specular[k];
    if constexpr (kStages == 1) {
      s.u[0] += step.u[0];
      s.v[0] += step.v[0];
    } else {
      for (int k = 0; k < texCount; ++k) {
        s.u[k] += step.u[k];
        s.v[k] += step.v[k];
      }
    }
  }
}

#if defined(__SSE2__)
// Two pixels a register: 16-bit lanes b, g, r, a of the first pixel, then
// of the second. The blend state is read once a span; the arithmetic is
// BlendX4's, lane for lane.
struct BlendState {
  std::uint32_t op = D3DBLENDOP_ADD, srcFactor = D3DBLEND_ONE, dstFactor = D3DBLEND_ZERO;
  __m128i constant = _mm_setzero_si128();
  bool alphaBlend = false;  // source alpha, its inverse, added: the common case
};

inline BlendState MakeBlendState(const PixelPipeline& p) {
  BlendState b;
  b.op = p.blendOp;
  b.srcFactor = p.srcBlend;
  b.dstFactor = p.destBlend;
  if (b.srcFactor == D3DBLEND_BOTHSRCALPHA) {
    b.srcFactor = D3DBLEND_SRCALPHA;
    b.dstFactor = D3DBLEND_INVSRCALPHA;
  } else if (b.srcFactor == D3DBLEND_BOTHINVSRCALPHA) {
    b.srcFactor = D3DBLEND_INVSRCALPHA;
    b.dstFactor = D3DBLEND_SRCALPHA;
  }
  b.constant = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p.blendFactor)), _mm_setzero_si128());
  b.alphaBlend = b.op == D3DBLENDOP_ADD && b.srcFactor == D3DBLEND_SRCALPHA && b.dstFactor == D3DBLEND_INVSRCALPHA;
  return b;
}

PC_HOT inline __m128i Alpha2(__m128i x) {
  return _mm_shufflehi_epi16(_mm_shufflelo_epi16(x, _MM_SHUFFLE(3, 3, 3, 3)), _MM_SHUFFLE(3, 3, 3, 3));
}

PC_HOT inline __m128i Factor2(std::uint32_t factor, __m128i src, __m128i dst, __m128i constant) {
  const __m128i ones = _mm_set1_epi16(255);
  switch (factor) {
    case D3DBLEND_ZERO: return _mm_setzero_si128();
    case D3DBLEND_SRCCOLOR: return src;
    case D3DBLEND_INVSRCCOLOR: return _mm_sub_epi16(ones, src);
    case D3DBLEND_SRCALPHA: return Alpha2(src);
    case D3DBLEND_INVSRCALPHA: return _mm_sub_epi16(ones, Alpha2(src));
    case D3DBLEND_DESTALPHA: return Alpha2(dst);
    case D3DBLEND_INVDESTALPHA: return _mm_sub_epi16(ones, Alpha2(dst));
    case D3DBLEND_DESTCOLOR: return dst;
    case D3DBLEND_INVDESTCOLOR: return _mm_sub_epi16(ones, dst);
    case D3DBLEND_SRCALPHASAT: {
      const __m128i f = _mm_min_epi16(Alpha2(src), _mm_sub_epi16(ones, Alpha2(dst)));
      return _mm_insert_epi16(_mm_insert_epi16(f, 255, 3), 255, 7);
    }
    case D3DBLEND_BLENDFACTOR: return constant;
    case D3DBLEND_INVBLENDFACTOR: return _mm_sub_epi16(ones, constant);
    default: return ones;
  }
}

PC_HOT inline __m128i Blend2(const BlendState& b, __m128i src, __m128i dst) {
  if (b.alphaBlend) {
    const __m128i alpha = Alpha2(src);
    return _mm_adds_epu16(Mul8x4(src, alpha), Mul8x4(dst, _mm_sub_epi16(_mm_set1_epi16(255), alpha)));
  }
  if (b.op == D3DBLENDOP_MIN) return _mm_min_epi16(src, dst);
  if (b.op == D3DBLENDOP_MAX) return _mm_max_epi16(src, dst);
  const __m128i s = Mul8x4(src, Factor2(b.srcFactor, src, dst, b.constant));
  const __m128i d = Mul8x4(dst, Factor2(b.dstFactor, src, dst, b.constant));
  switch (b.op) {
    case D3DBLENDOP_SUBTRACT: return _mm_subs_epu16(s, d);
    case D3DBLENDOP_REVSUBTRACT: return _mm_subs_epu16(d, s);
    default: return _mm_adds_epu16(s, d);
  }
}

// Which of four depths pass the test, as bits (Compare's results, NaN included).
PC_HOT inline int DepthPass4(std::uint32_t func, __m128 z, __m128 stored) {
  switch (func) {
    case D3DCMP_NEVER: return 0;
    case D3DCMP_LESS: return _mm_movemask_ps(_mm_cmplt_ps(z, stored));
    case D3DCMP_EQUAL: return _mm_movemask_ps(_mm_cmpeq_ps(z, stored));
    case D3DCMP_LESSEQUAL: return _mm_movemask_ps(_mm_cmple_ps(z, stored));
    case D3DCMP_GREATER: return _mm_movemask_ps(_mm_cmpgt_ps(z, stored));
    case D3DCMP_NOTEQUAL: return _mm_movemask_ps(_mm_cmpneq_ps(z, stored));
    case D3DCMP_GREATEREQUAL: return _mm_movemask_ps(_mm_cmpge_ps(z, stored));
    default: return 15;
  }
}

// Texels of two pixels a and b, point-sampled or bilinear (Lerp2's
// arithmetic), from their addressed texel columns x, x1 = the next column
// and rows y, y1 (x1 and y1 unused when point-sampled).
template <bool kLinear>
PC_HOT inline __m128i Gather2(const std::uint32_t* texels, int width, int xa, int xa1, int ya, int ya1, int xb, int xb1,
                              int yb, int yb1, std::int64_t ua, std::int64_t va, std::int64_t ub, std::int64_t vb) {
  const __m128i zero = _mm_setzero_si128();
  const std::uint32_t* rowA = texels + static_cast<std::size_t>(ya) * width;
  const std::uint32_t* rowB = texels + static_cast<std::size_t>(yb) * width;
  if constexpr (!kLinear) {
    (void)xa1, (void)ya1, (void)xb1, (void)yb1, (void)ua, (void)va, (void)ub, (void)vb;
    return _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(rowB[xb]), static_cast<int>(rowA[xa])), zero);
  } else {
    const std::uint32_t* rowA1 = texels + static_cast<std::size_t>(ya1) * width;
    const std::uint32_t* rowB1 = texels + static_cast<std::size_t>(yb1) * width;
    // Lanes hold (top-left, top-right) and (bottom-left, bottom-right) of both pixels.
    const __m128i topLeft = _mm_set_epi32(static_cast<int>(rowB1[xb]), static_cast<int>(rowA1[xa]),
                                          static_cast<int>(rowB[xb]), static_cast<int>(rowA[xa]));
    const __m128i topRight = _mm_set_epi32(static_cast<int>(rowB1[xb1]), static_cast<int>(rowA1[xa1]),
                                           static_cast<int>(rowB[xb1]), static_cast<int>(rowA[xa1]));
    const short wxa = static_cast<short>((ua >> 8) & 0xFF), wxb = static_cast<short>((ub >> 8) & 0xFF);
    const short wya = static_cast<short>((va >> 8) & 0xFF), wyb = static_cast<short>((vb >> 8) & 0xFF);
    const __m128i wx = _mm_set_epi16(wxb, wxb, wxb, wxb, wxa, wxa, wxa, wxa);
    const __m128i wy = _mm_set_epi16(wyb, wyb, wyb, wyb, wya, wya, wya, wya);
    const __m128i full = _mm_set1_epi16(256);
    const __m128i iwx = _mm_sub_epi16(full, wx), iwy = _mm_sub_epi16(full, wy);
    const __m128i top = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpacklo_epi8(topLeft, zero), iwx),
                                                     _mm_mullo_epi16(_mm_unpacklo_epi8(topRight, zero), wx)),
                                       8);
    const __m128i bottom = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(_mm_unpackhi_epi8(topLeft, zero), iwx),
                                                        _mm_mullo_epi16(_mm_unpackhi_epi8(topRight, zero), wx)),
                                          8);
    return _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(top, iwy), _mm_mullo_epi16(bottom, wy)), 8);
  }
}

// Texels of two pixels of a wrapping power-of-two level (16.16 coordinates).
template <bool kLinear>
PC_HOT inline __m128i Texels2(const std::uint32_t* texels, int width, int maskU, int maskV, std::int64_t ua,
                              std::int64_t va, std::int64_t ub, std::int64_t vb) {
  const int xa = static_cast<int>(ua >> 16) & maskU, ya = static_cast<int>(va >> 16) & maskV;
  const int xb = static_cast<int>(ub >> 16) & maskU, yb = static_cast<int>(vb >> 16) & maskV;
  return Gather2<kLinear>(texels, width, xa, (xa + 1) & maskU, ya, (ya + 1) & maskV, xb, (xb + 1) & maskU, yb,
                          (yb + 1) & maskV, ua, va, ub, vb);
}

// The same for a level clamped in both directions, of any size: each of a
// bilinear pair's texels is clamped on its own, as Fetch clamps it.
template <bool kLinear>
PC_HOT inline __m128i Texels2Clamped(const std::uint32_t* texels, int width, int height, std::int64_t ua,
                                     std::int64_t va, std::int64_t ub, std::int64_t vb) {
  const auto clampTo = [](int i, int n) { return i < 0 ? 0 : (i >= n ? n - 1 : i); };
  const int xa = static_cast<int>(ua >> 16), ya = static_cast<int>(va >> 16);
  const int xb = static_cast<int>(ub >> 16), yb = static_cast<int>(vb >> 16);
  return Gather2<kLinear>(texels, width, clampTo(xa, width), clampTo(xa + 1, width), clampTo(ya, height),
                          clampTo(ya + 1, height), clampTo(xb, width), clampTo(xb + 1, width), clampTo(yb, height),
                          clampTo(yb + 1, height), ua, va, ub, vb);
}

// The diffuse colours of two pixels from their 16.16 channels, clamped to 0..255.
PC_HOT inline __m128i Diffuse2(__m128i a, __m128i b) {
  const __m128i d = _mm_packs_epi32(_mm_srai_epi32(a, 16), _mm_srai_epi32(b, 16));
  return _mm_min_epi16(_mm_max_epi16(d, _mm_setzero_si128()), _mm_set1_epi16(255));
}

// Vertex fog on two pixels (FogChannel's arithmetic; the alphas stay): the
// division by 255 is exact for every sum up to 255 x 255 + 127.
PC_HOT inline __m128i Fog2(__m128i colour, __m128i fogColour, int factorA, int factorB) {
  const short a = static_cast<short>(factorA), b = static_cast<short>(factorB);
  const __m128i factor = _mm_set_epi16(b, b, b, b, a, a, a, a);
  const __m128i t = _mm_add_epi16(_mm_add_epi16(_mm_mullo_epi16(colour, factor),
                                                _mm_mullo_epi16(fogColour, _mm_sub_epi16(_mm_set1_epi16(255), factor))),
                                  _mm_set1_epi16(127));
  const __m128i q = _mm_srli_epi16(_mm_add_epi16(_mm_add_epi16(t, _mm_set1_epi16(1)), _mm_srli_epi16(t, 8)), 8);
  const __m128i rgb = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  return _mm_or_si128(_mm_and_si128(rgb, q), _mm_andnot_si128(rgb, colour));
}

// The four-pixel groups of the span routines below share these steps, which
// keep the single-pixel loop's values.

// Depths of four pixels from z, stepped by dz with the same float additions
// and clamped to 0..1 into zc; which of them pass the test, as bits.
PC_HOT inline int Depth4(bool test, std::uint32_t func, const float* stored, float& z, float dz, float* zc) {
  for (int k = 0; k < 4; ++k) {
    zc[k] = z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z);
    z += dz;
  }
  return test ? DepthPass4(func, _mm_load_ps(zc), _mm_loadu_ps(stored)) : 15;
}

// Diffuse colours of four pixels from their 16.16 channels, which step past them.
PC_HOT inline void Diffuse4(__m128i& fixed, __m128i step, __m128i& d01, __m128i& d23) {
  const __m128i f1 = _mm_add_epi32(fixed, step), f2 = _mm_add_epi32(f1, step);
  const __m128i f3 = _mm_add_epi32(f2, step);
  d01 = Diffuse2(fixed, f1);
  d23 = Diffuse2(f2, f3);
  fixed = _mm_add_epi32(f3, step);
}

// The 16.16 diffuse lanes (b, g, r, a) back in a span point's r, g, b, a order.
inline void SpanDiffuse(__m128i fixed, std::int32_t* diffuse) {
  alignas(16) std::int32_t lanes[4];
  _mm_store_si128(reinterpret_cast<__m128i*>(lanes), fixed);
  diffuse[0] = lanes[2];
  diffuse[1] = lanes[1];
  diffuse[2] = lanes[0];
  diffuse[3] = lanes[3];
}

// Four shaded pixels (two a register) blended over colour, written where
// pass has their bit, with their depths when depth writes are on.
template <bool kDepth, bool kBlend>
PC_HOT inline void Store4(const BlendState& blend, __m128i p01, __m128i p23, int pass, std::uint32_t* colour,
                          float* depth, const float* zc, bool depthWrite, std::uint64_t& drawn) {
  const __m128i old = _mm_loadu_si128(reinterpret_cast<const __m128i*>(colour));
  if constexpr (kBlend) {
    const __m128i zero = _mm_setzero_si128();
    p01 = Blend2(blend, p01, _mm_unpacklo_epi8(old, zero));
    p23 = Blend2(blend, p23, _mm_unpackhi_epi8(old, zero));
  }
  __m128i out = _mm_packus_epi16(p01, p23);
  if (pass != 15) {
    const __m128i keep = _mm_set_epi32(pass & 8 ? -1 : 0, pass & 4 ? -1 : 0, pass & 2 ? -1 : 0, pass & 1 ? -1 : 0);
    out = _mm_or_si128(_mm_and_si128(keep, out), _mm_andnot_si128(keep, old));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(colour), out);
  if constexpr (kDepth) {
    if (depthWrite)
      for (int k = 0; k < 4; ++k)
        if (pass & (1 << k)) depth[k] = zc[k];
  }
  drawn += static_cast<std::uint64_t>(__builtin_popcount(static_cast<unsigned>(pass)));
}
#endif

// The common case in a tight loop: one wrapping power-of-two texture,
// optionally modulated by the diffuse colour and fogged, no alpha test, no
// specular, no write mask.
template <bool kDepth, bool kBlend, bool kLinear, bool kModulate>
void ShadeSpanFast(const PixelPipeline& p, const SpanConstants& c, const TriangleTexture& t, const SpanPoint<1>& s,
                   const SpanPoint<1>& step, std::uint32_t* colour, float* depth, int count, std::uint64_t& drawn) {
  const std::uint32_t* texels = t.texels;
  const int width = t.width, maskU = t.maskU, maskV = t.maskV;
  const std::uint32_t depthFunc = p.depthFunc;
  const bool depthTest = p.depthTest, depthWrite = p.depthWrite;
  std::int64_t u = s.u[0], v = s.v[0];
  const std::int64_t du = step.u[0], dv = step.v[0];
  float z = s.z;
  const float dz = step.z;
  const bool constantDiffuse = c.constantDiffuse;
#if defined(__SSE2__)
  // Diffuse in 16.16 per channel, lanes in memory order of a pixel: b, g, r, a.
  __m128i diffuseFixed = _mm_set_epi32(s.diffuse[3], s.diffuse[0], s.diffuse[1], s.diffuse[2]);
  const __m128i diffuseStep = _mm_set_epi32(step.diffuse[3], step.diffuse[0], step.diffuse[1], step.diffuse[2]);
  const __m128i constantDiffuse16 = _mm_set_epi16(0, 0, 0, 0, static_cast<short>(c.diffuse.a), static_cast<short>(c.diffuse.r),
                                                  static_cast<short>(c.diffuse.g), static_cast<short>(c.diffuse.b));
#else
  std::int32_t dr = s.diffuse[0], dg = s.diffuse[1], db = s.diffuse[2], da = s.diffuse[3];
#endif
  int i = 0;
#if defined(__SSE2__)
  // Four pixels at a time, with the single-pixel loop's values: depth steps
  // by the same float additions, the rest by exact integer ones.
  BlendState blend;
  if constexpr (kBlend) blend = MakeBlendState(p);
  // Vertex fog: the factor steps in the specular alpha (16.16) unless flat.
  const bool fog = p.fog;
  const __m128i fogColour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p.fogColour)), _mm_setzero_si128());
  std::uint32_t fogFixed = static_cast<std::uint32_t>(s.specular[3]);
  const std::uint32_t fogStep = static_cast<std::uint32_t>(step.specular[3]);
  auto fogFactor = [&](int k) {
    return c.interpolateSpecular ? Clamp8(static_cast<std::int32_t>(fogFixed + static_cast<std::uint32_t>(k) * fogStep) >> 16)
                                 : c.specular.a;
  };
  for (; i + 4 <= count; i += 4) {
    int pass = 15;
    alignas(16) float zc[4];
    if constexpr (kDepth) pass = Depth4(depthTest, depthFunc, depth + i, z, dz, zc);
    int fog0 = 0, fog1 = 0, fog2 = 0, fog3 = 0;
    if (fog) {
      fog0 = fogFactor(0), fog1 = fogFactor(1), fog2 = fogFactor(2), fog3 = fogFactor(3);
      fogFixed += 4 * fogStep;
    }
    const std::int64_t u1 = u + du, u2 = u1 + du, u3 = u2 + du;
    const std::int64_t v1 = v + dv, v2 = v1 + dv, v3 = v2 + dv;
    __m128i d01 = constantDiffuse16, d23 = constantDiffuse16;
    if (kModulate && !constantDiffuse) {
      Diffuse4(diffuseFixed, diffuseStep, d01, d23);
    } else if (kModulate) {
      d01 = d23 = _mm_unpacklo_epi64(constantDiffuse16, constantDiffuse16);
    }
    if (pass != 0) {
      __m128i p01 = Texels2<kLinear>(texels, width, maskU, maskV, u, v, u1, v1);
      __m128i p23 = Texels2<kLinear>(texels, width, maskU, maskV, u2, v2, u3, v3);
      if constexpr (kModulate) {
        p01 = Mul8x4(p01, d01);
        p23 = Mul8x4(p23, d23);
      }
      if (fog) {
        p01 = Fog2(p01, fogColour, fog0, fog1);
        p23 = Fog2(p23, fogColour, fog2, fog3);
      }
      Store4<kDepth, kBlend>(blend, p01, p23, pass, colour + i, kDepth ? depth + i : nullptr, zc, depthWrite, drawn);
    }
    u = u3 + du;
    v = v3 + dv;
  }
  if (fog) {
    // The last pixels of a fogged span from where the groups stopped.
    if (i == count) return;
    SpanPoint<1> rest;
    rest.z = z;
    SpanDiffuse(diffuseFixed, rest.diffuse);
    for (int k = 0; k < 3; ++k)
      rest.specular[k] = static_cast<std::int32_t>(static_cast<std::uint32_t>(s.specular[k]) +
                                                   static_cast<std::uint32_t>(i) * static_cast<std::uint32_t>(step.specular[k]));
    rest.specular[3] = static_cast<std::int32_t>(fogFixed);
    rest.u[0] = u;
    rest.v[0] = v;
    ShadeSpan<kDepth, 1, kBlend>(p, c, &t, 1, rest, step, colour + i, kDepth ? depth + i : nullptr, nullptr, false,
                                 count - i, drawn);
    return;
  }
#endif
  for (; i < count; ++i, u += du, v += dv) {
    float zc = 0.0f;
    if constexpr (kDepth) {
      zc = z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z);
      z += dz;
      if (depthTest && !Compare(depthFunc, zc, depth[i])) {
        if (kModulate && !constantDiffuse) {
#if defined(__SSE2__)
          diffuseFixed = _mm_add_epi32(diffuseFixed, diffuseStep);
#else
          dr += step.diffuse[0], dg += step.diffuse[1], db += step.diffuse[2], da += step.diffuse[3];
#endif
        }
        continue;
      }
    }
    const int x0 = static_cast<int>(u >> 16) & maskU, y0 = static_cast<int>(v >> 16) & maskV;
#if defined(__SSE2__)
    // Four channels at once in 16-bit lanes; the same arithmetic as Lerp2 and Mul8.
    const __m128i zero = _mm_setzero_si128();
    __m128i texel16;
    if constexpr (kLinear) {
      const int x1 = (x0 + 1) & maskU, y1 = (y0 + 1) & maskV;
      const std::uint32_t* row0 = texels + static_cast<std::size_t>(y0) * width;
      const std::uint32_t* row1 = texels + static_cast<std::size_t>(y1) * width;
      const int wx = static_cast<int>(u >> 8) & 0xFF, wy = static_cast<int>(v >> 8) & 0xFF;
      const __m128i left = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(row1[x0]), static_cast<int>(row0[x0])), zero);
      const __m128i right = _mm_unpacklo_epi8(_mm_set_epi32(0, 0, static_cast<int>(row1[x1]), static_cast<int>(row0[x1])), zero);
      const __m128i across = _mm_srli_epi16(
          _mm_add_epi16(_mm_mullo_epi16(left, _mm_set1_epi16(static_cast<short>(256 - wx))),
                        _mm_mullo_epi16(right, _mm_set1_epi16(static_cast<short>(wx)))),
          8);
      const __m128i bottom = _mm_srli_si128(across, 8);
      texel16 = _mm_srli_epi16(_mm_add_epi16(_mm_mullo_epi16(across, _mm_set1_epi16(static_cast<short>(256 - wy))),
                                             _mm_mullo_epi16(bottom, _mm_set1_epi16(static_cast<short>(wy)))),
                               8);
    } else {
      texel16 = _mm_unpacklo_epi8(_mm_cvtsi32_si128(static_cast<int>(texels[static_cast<std::size_t>(y0) * width + x0])), zero);
    }
    if constexpr (kModulate) {
      __m128i diffuse16 = constantDiffuse16;
      if (!constantDiffuse) {
        diffuse16 = _mm_packs_epi32(_mm_srai_epi32(diffuseFixed, 16), zero);
        diffuse16 = _mm_min_epi16(_mm_max_epi16(diffuse16, zero), _mm_set1_epi16(255));
        diffuseFixed = _mm_add_epi32(diffuseFixed, diffuseStep);
      }
      __m128i t = _mm_add_epi16(_mm_mullo_epi16(texel16, diffuse16), _mm_set1_epi16(128));
      t = _mm_srli_epi16(_mm_add_epi16(t, _mm_srli_epi16(t, 8)), 8);
      const std::uint32_t packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(t, zero)));
      colour[i] = kBlend ? BlendX4(p, packed, colour[i]) : packed;
    } else {
      const std::uint32_t packed = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(texel16, zero)));
      colour[i] = kBlend ? BlendX4(p, packed, colour[i]) : packed;
    }
#else
    std::uint32_t texel;
    if constexpr (kLinear) {
      const int x1 = (x0 + 1) & maskU, y1 = (y0 + 1) & maskV;
      const std::uint32_t* row0 = texels + static_cast<std::size_t>(y0) * width;
      const std::uint32_t* row1 = texels + static_cast<std::size_t>(y1) * width;
      const std::uint32_t wx = static_cast<std::uint32_t>(u >> 8) & 0xFF, wy = static_cast<std::uint32_t>(v >> 8) & 0xFF;
      texel = Lerp2(Lerp2(row0[x0], row0[x1], wx), Lerp2(row1[x0], row1[x1], wx), wy);
    } else {
      texel = texels[static_cast<std::size_t>(y0) * width + x0];
    }
    Rgba out = Unpack(texel);
    if constexpr (kModulate) {
      Rgba d = c.diffuse;
      if (!constantDiffuse) {
        d = {Clamp8(dr >> 16), Clamp8(dg >> 16), Clamp8(db >> 16), Clamp8(da >> 16)};
        dr += step.diffuse[0];
        dg += step.diffuse[1];
        db += step.diffuse[2];
        da += step.diffuse[3];
      }
      out = {Mul8(out.r, d.r), Mul8(out.g, d.g), Mul8(out.b, d.b), Mul8(out.a, d.a)};
    }
    colour[i] = kBlend ? Blend(p, out, colour[i]) : Pack(out);
#endif
    if constexpr (kDepth) {
      if (depthWrite) depth[i] = zc;
    }
    ++drawn;
  }
}

#if defined(__SSE2__)
// The Simple combiner (lightmap-style stages), or the diffuse colour alone
// (no stages), four pixels at a time with SimpleCombine's arithmetic;
// textures wrap and are powers of two, and no alpha test, specular, fog,
// write mask or stencil is on. The last pixels of the span go to ShadeSpan
// from where the groups stopped.
template <bool kDepth, int kStages, bool kBlend>
void ShadeSpanSimple(const PixelPipeline& p, const SpanConstants& c, const TriangleTexture* textures,
                     const SpanPoint<kStages>& first, const SpanPoint<kStages>& step, std::uint32_t* colour,
                     float* depth, int count, std::uint64_t& drawn) {
  const int stages = kStages == 0 ? 0 : p.stageCount;
  SpanPoint<kStages> at;
  at.z = first.z;
  for (int k = 0; k < 4; ++k) {
    at.diffuse[k] = first.diffuse[k];
    at.specular[k] = first.specular[k];
  }
  for (int k = 0; k < stages; ++k) {
    at.u[k] = first.u[k];
    at.v[k] = first.v[k];
  }
  __m128i diffuseFixed = _mm_set_epi32(first.diffuse[3], first.diffuse[0], first.diffuse[1], first.diffuse[2]);
  const __m128i diffuseStep = _mm_set_epi32(step.diffuse[3], step.diffuse[0], step.diffuse[1], step.diffuse[2]);
  const __m128i constantDiffuse = _mm_set_epi16(
      static_cast<short>(c.diffuse.a), static_cast<short>(c.diffuse.r), static_cast<short>(c.diffuse.g),
      static_cast<short>(c.diffuse.b), static_cast<short>(c.diffuse.a), static_cast<short>(c.diffuse.r),
      static_cast<short>(c.diffuse.g), static_cast<short>(c.diffuse.b));
  const __m128i factor = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p.textureFactor)), _mm_setzero_si128());
  const __m128i rgb = _mm_set_epi16(0, -1, -1, -1, 0, -1, -1, -1);
  const __m128i top = _mm_set1_epi16(255);
  BlendState blend;
  if constexpr (kBlend) blend = MakeBlendState(p);
  int i = 0;
  for (; i + 4 <= count; i += 4) {
    int pass = 15;
    alignas(16) float zc[4];
    if constexpr (kDepth) pass = Depth4(p.depthTest, p.depthFunc, depth + i, at.z, step.z, zc);
    __m128i d01 = constantDiffuse, d23 = constantDiffuse;
    if (!c.constantDiffuse) Diffuse4(diffuseFixed, diffuseStep, d01, d23);
    __m128i current01 = d01, current23 = d23;
    for (int k = 0; k < stages; ++k) {
      const StageSetup& st = p.stages[k];
      const std::int64_t u0 = at.u[k], u1 = u0 + step.u[k], u2 = u1 + step.u[k], u3 = u2 + step.u[k];
      const std::int64_t v0 = at.v[k], v1 = v0 + step.v[k], v2 = v1 + step.v[k], v3 = v2 + step.v[k];
      at.u[k] = u3 + step.u[k];
      at.v[k] = v3 + step.v[k];
      if (pass == 0) continue;
      __m128i t01 = top, t23 = top;  // no texture: white
      const TriangleTexture& t = textures[k];
      if (st.usesTexture && t.texels) {
        if (t.linear) {
          t01 = Texels2<true>(t.texels, t.width, t.maskU, t.maskV, u0, v0, u1, v1);
          t23 = Texels2<true>(t.texels, t.width, t.maskU, t.maskV, u2, v2, u3, v3);
        } else {
          t01 = Texels2<false>(t.texels, t.width, t.maskU, t.maskV, u0, v0, u1, v1);
          t23 = Texels2<false>(t.texels, t.width, t.maskU, t.maskV, u2, v2, u3, v3);
        }
      }
      current01 = SimpleStage(st, t01, d01, factor, current01, rgb);
      current23 = SimpleStage(st, t23, d23, factor, current23, rgb);
    }
    if (pass == 0) continue;
    Store4<kDepth, kBlend>(blend, current01, current23, pass, colour + i, kDepth ? depth + i : nullptr, zc,
                           p.depthWrite, drawn);
  }
  if (i == count) return;
  SpanDiffuse(diffuseFixed, at.diffuse);
  ShadeSpan<kDepth, kStages, kBlend>(p, c, textures, stages, at, step, colour + i, kDepth ? depth + i : nullptr,
                                     nullptr, false, count - i, drawn);
}
#endif

template <bool kPersp, bool kDepth, int kStages, bool kBlend>
void FillTriangle(const PixelPipeline& p, const RasterVertex& a, const RasterVertex& b0, const RasterVertex& c0,
                  std::uint32_t cullMode, int bandTop, int bandBottom, std::uint64_t& drawn) {
  // Snap to 1/256 pixel; coordinates are clamped so the products fit.
  auto snap = [](float v) {
    v = v > -1048576.0f ? (v < 1048576.0f ? v : 1048576.0f) : -1048576.0f;
    v *= 256.0f;
    return static_cast<std::int64_t>(v >= 0.0f ? v + 0.5f : v - 0.5f);
  };
  const RasterVertex* v[3] = {&a, &b0, &c0};
  std::int64_t X[3], Y[3];
  for (int i = 0; i < 3; ++i) {
    X[i] = snap(v[i]->x);
    Y[i] = snap(v[i]->y);
  }
  std::int64_t area = (X[1] - X[0]) * (Y[2] - Y[0]) - (X[2] - X[0]) * (Y[1] - Y[0]);
  if (area == 0) return;
  // Positive area is clockwise on screen (y down).
  if ((area > 0 && cullMode == D3DCULL_CW) || (area < 0 && cullMode == D3DCULL_CCW)) return;
  const bool backFacing = area < 0;  // counter-clockwise on screen
  if (area < 0) {
    std::swap(v[1], v[2]);
    std::swap(X[1], X[2]);
    std::swap(Y[1], Y[2]);
    area = -area;
  }

  const std::int64_t minXf = std::min({X[0], X[1], X[2]}), maxXf = std::max({X[0], X[1], X[2]});
  const std::int64_t minYf = std::min({Y[0], Y[1], Y[2]}), maxYf = std::max({Y[0], Y[1], Y[2]});
  const int minX = static_cast<int>(std::max<std::int64_t>(p.clipLeft, (minXf + 255) >> 8));
  const int maxX = static_cast<int>(std::min<std::int64_t>(p.clipRight - 1, maxXf >> 8));
  const int minY = static_cast<int>(std::max<std::int64_t>(p.clipTop, (minYf + 255) >> 8));
  const int maxY = static_cast<int>(std::min<std::int64_t>(p.clipBottom - 1, maxYf >> 8));
  if (minX > maxX || minY > maxY) return;
  // The rows of this call: a band of the target when threads share the
  // triangle (planes keep their origin, so every band computes alike).
  const int firstRow = std::max(minY, bandTop), lastRow = std::min(maxY, bandBottom - 1);
  if (firstRow > lastRow) return;

  // Edge i runs from vertex i to vertex i+1; inside is E >= 0 after the
  // top-left bias (edges going up, or horizontal going right, are inclusive).
  std::int64_t rowE[3], stepX[3], stepY[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    const bool inclusive = dy < 0 || (dy == 0 && dx > 0);
    rowE[i] = dx * ((static_cast<std::int64_t>(firstRow) << 8) - Y[i]) - dy * ((static_cast<std::int64_t>(minX) << 8) - X[i]) +
              (inclusive ? 0 : -1);
    stepX[i] = -dy * 256;
    stepY[i] = dx * 256;
  }

  // Attribute planes from the snapped positions.
  const float x1 = static_cast<float>(X[1] - X[0]) / 256.0f, y1 = static_cast<float>(Y[1] - Y[0]) / 256.0f;
  const float x2 = static_cast<float>(X[2] - X[0]) / 256.0f, y2 = static_cast<float>(Y[2] - Y[0]) / 256.0f;
  const float inverseArea = 1.0f / (x1 * y2 - x2 * y1);
  const float ox = static_cast<float>(minX) - static_cast<float>(X[0]) / 256.0f;
  const float oy = static_cast<float>(minY) - static_cast<float>(Y[0]) / 256.0f;
  Planes planes;
  auto plane = [&](int slot, float s0, float s1, float s2) {
    const float d1 = s1 - s0, d2 = s2 - s0;
    const float dx = (d1 * y2 - d2 * y1) * inverseArea;
    const float dy = (d2 * x1 - d1 * x2) * inverseArea;
    planes.dx[slot] = dx;
    planes.dy[slot] = dy;
    planes.value[slot] = s0 + dx * ox + dy * oy;
  };
  const float w0 = kPersp ? v[0]->rhw : 1.0f, w1 = kPersp ? v[1]->rhw : 1.0f, w2 = kPersp ? v[2]->rhw : 1.0f;
  if (kDepth) plane(kSlotZ, v[0]->z, v[1]->z, v[2]->z);
  if (kPersp) plane(kSlotRhw, w0, w1, w2);

  // Flat shading and equal vertex colours skip colour interpolation.
  const RasterVertex& flat = a;  // the first vertex of the primitive as given
  bool constantDiffuse = p.flatShade;
  if (!constantDiffuse) {
    constantDiffuse = true;
    for (int k = 0; k < 4; ++k) {
      constantDiffuse &= v[0]->attr[kAttrDiffuse + k] == v[1]->attr[kAttrDiffuse + k] &&
                         v[0]->attr[kAttrDiffuse + k] == v[2]->attr[kAttrDiffuse + k];
    }
  }
  Rgba fixedDiffuse{ToByte(flat.attr[0]), ToByte(flat.attr[1]), ToByte(flat.attr[2]), ToByte(flat.attr[3])};
  if (!constantDiffuse) {
    for (int k = 0; k < 4; ++k)
      plane(kSlotDiffuse + k, v[0]->attr[kAttrDiffuse + k] * w0, v[1]->attr[kAttrDiffuse + k] * w1,
            v[2]->attr[kAttrDiffuse + k] * w2);
  }
  Rgba fixedSpecular{ToByte(flat.attr[4]), ToByte(flat.attr[5]), ToByte(flat.attr[6]), ToByte(flat.attr[7])};
  const bool interpolateSpecular =
      (p.specularAdd || p.fog || p.combiner == Combiner::General || p.reference) && !p.flatShade;
  if (interpolateSpecular) {
    for (int k = 0; k < 4; ++k)
      plane(kSlotSpecular + k, v[0]->attr[kAttrSpecular + k] * w0, v[1]->attr[kAttrSpecular + k] * w1,
            v[2]->attr[kAttrSpecular + k] * w2);
  }
  // Stages the routine samples: none, stage 0, or all.
  TriangleTexture textures[kStages > 1 ? kMaxTextureStages : 1];
  const int texStages = kStages == 0 ? 0 : (kStages == 1 ? 1 : p.stageCount);
  for (int s = 0; s < texStages; ++s) {
    const int at = kAttrTex + kAttrTexStride * s;
    plane(kSlotTex + 2 * s, v[0]->attr[at] * w0, v[1]->attr[at] * w1, v[2]->attr[at] * w2);
    plane(kSlotTex + 2 * s + 1, v[0]->attr[at + 1] * w0, v[1]->attr[at + 1] * w1, v[2]->attr[at + 1] * w2);
    const bool projected = p.samplers[s].projected;
    const float q0 = projected ? v[0]->attr[at + 3] * w0 : w0, q1 = projected ? v[1]->attr[at + 3] * w1 : w1;
    const float q2 = projected ? v[2]->attr[at + 3] * w2 : w2;
    if (IsCube(p.samplers[s])) plane(kSlotQ + s, v[0]->attr[at + 2] * w0, v[1]->attr[at + 2] * w1, v[2]->attr[at + 2] * w2);
    else if (projected) plane(kSlotQ + s, q0, q1, q2);
    // Without a per-pixel choice the first level and one filter serve every pixel.
    if (p.samplers[s].binding && p.samplers[s].binding->levelCount > 0)
      LevelTexture(p.samplers[s], 0, IsLinear(p.samplers[s].magFilter), textures[s]);
  }
  const bool perPixel = kStages == 8 && p.perPixelLod;

  // Spans are shaded in segments; a perspective-correct segment is exact at
  // its ends and linear between them (16 pixels keep the error invisible).
  // Affine triangles step every quantity by its constant x gradient.
  const int segmentLength = kPersp ? 16 : 1 << 30;
  const int texCount = texStages;
  std::uint32_t* colourRow = p.colour + static_cast<std::size_t>(firstRow) * p.targetWidth;
  float* depthRow = kDepth ? p.depth + static_cast<std::size_t>(firstRow) * p.depthPitch : nullptr;
  std::uint8_t* stencilRow =
      kDepth && p.stencil ? p.stencil + static_cast<std::size_t>(firstRow) * p.depthPitch : nullptr;
  SpanConstants constants{fixedDiffuse, fixedSpecular, constantDiffuse, interpolateSpecular,
                          static_cast<int>(p.alphaRef & 0xFF), p.colourWriteMask != 0xFFFFFFFFu};
  float texScaleU[kMaxTextureStages], texScaleV[kMaxTextureStages], texOffset[kMaxTextureStages];
  for (int s = 0; s < texCount; ++s) {
    // The per-pixel path works in texture units and scales for each level.
    texScaleU[s] = perPixel ? 1.0f : textures[s].scaleU * 65536.0f;
    texScaleV[s] = perPixel ? 1.0f : textures[s].scaleV * 65536.0f;
    texOffset[s] = !perPixel && textures[s].linear ? 32768.0f : 0.0f;  // half a texel, 16.16
  }
  auto at = [&](int slot, float x, float y) { return planes.value[slot] + planes.dx[slot] * x + planes.dy[slot] * y; };
  // Shading values at pixel (x, y) as floats in the span's fixed-point units.
  struct Point {
    float z;
    float diffuse[4], specular[4];
    float u[kStages > 0 ? kStages : 1], v[kStages > 0 ? kStages : 1];
    float r[kStages > 0 ? kStages : 1];  // cube stages
  };
  auto evaluate = [&](int x, int y, Point& out) {
    const float fx = static_cast<float>(x - minX), fy = static_cast<float>(y - minY);
    const float w = kPersp ? 1.0f / at(kSlotRhw, fx, fy) : 1.0f;
    if (kDepth) out.z = at(kSlotZ, fx, fy);
    auto colour = [&](int slot) {
      const float c = at(slot, fx, fy) * w;
      return (c > 0.0f ? (c < 255.0f ? c : 255.0f) : 0.0f) * 65536.0f;
    };
    if (!constantDiffuse)
      for (int k = 0; k < 4; ++k) out.diffuse[k] = colour(kSlotDiffuse + k);
    if (interpolateSpecular)
      for (int k = 0; k < 4; ++k) out.specular[k] = colour(kSlotSpecular + k);
    for (int s = 0; s < texCount; ++s) {
      if (IsCube(p.samplers[s])) {
        out.u[s] = at(kSlotTex + 2 * s, fx, fy) * w;
        out.v[s] = at(kSlotTex + 2 * s + 1, fx, fy) * w;
        out.r[s] = at(kSlotQ + s, fx, fy) * w;
        continue;
      }
      out.r[s] = 0.0f;
      const float ws = p.samplers[s].projected ? 1.0f / at(kSlotQ + s, fx, fy) : w;
      out.u[s] = at(kSlotTex + 2 * s, fx, fy) * ws * texScaleU[s] - texOffset[s];
      out.v[s] = at(kSlotTex + 2 * s + 1, fx, fy) * ws * texScaleV[s] - texOffset[s];
    }
  };
  auto toFixed = [&](const Point& in, SpanPoint<kStages>& out) {
    out.z = in.z;
    if (!constantDiffuse)
      for (int k = 0; k < 4; ++k) out.diffuse[k] = ToFixed32(in.diffuse[k]);
    if (interpolateSpecular)
      for (int k = 0; k < 4; ++k) out.specular[k] = ToFixed32(in.specular[k]);
    for (int s = 0; s < texCount; ++s) {
      out.u[s] = FixedCoord(in.u[s]);
      out.v[s] = FixedCoord(in.v[s]);
    }
  };
  auto stepOf = [&](const Point& from, const Point& to, float inverse, SpanPoint<kStages>& out) {
    out.z = (to.z - from.z) * inverse;
    if (!constantDiffuse)
      for (int k = 0; k < 4; ++k) out.diffuse[k] = ToFixed32((to.diffuse[k] - from.diffuse[k]) * inverse);
    if (interpolateSpecular)
      for (int k = 0; k < 4; ++k) out.specular[k] = ToFixed32((to.specular[k] - from.specular[k]) * inverse);
    for (int s = 0; s < texCount; ++s) {
      out.u[s] = FixedCoord((to.u[s] - from.u[s]) * inverse);
      out.v[s] = FixedCoord((to.v[s] - from.v[s]) * inverse);
    }
  };
  SpanPoint<kStages> affineStep{};
  // The tight loop serves one wrapping power-of-two texture without extras.
  const bool modulate = p.combiner == Combiner::TextureModulateDiffuse;
#if defined(__SSE2__)
  constexpr bool kFogFast = true;  // the four-pixel groups fog
#else
  constexpr bool kFogFast = false;
#endif
  const bool fast = kStages == 1 && !p.reference && textures[0].texels && textures[0].maskU >= 0 && textures[0].maskV >= 0 &&
                    !p.alphaTest && !p.specularAdd && (!p.fog || kFogFast) && !constants.maskWrites && !p.stencilTest;
  // Lightmap-style stages four pixels at a time: wrapping power-of-two textures.
  bool simpleFast = ((kStages == 8 && !perPixel && p.combiner == Combiner::Simple) ||
                     (kStages == 0 && p.combiner == Combiner::Diffuse)) &&
                    !p.reference && !p.alphaTest && !p.specularAdd && !p.fog && !constants.maskWrites && !p.stencilTest;
  for (int s = 0; s < texCount && simpleFast; ++s)
    simpleFast = !p.stages[s].usesTexture || !textures[s].texels || (textures[s].maskU >= 0 && textures[s].maskV >= 0);
  // A pixel of the per-pixel paths, at its evaluated point, with its stages'
  // levels chosen.
  const std::uint32_t unbound = p.pixelShader ? 0xFF000000u : 0xFFFFFFFFu;  // a pixel shader reads (0, 0, 0, 1)
  auto sampled = [&](int s) { return s < texCount && p.samplers[s].binding && p.samplers[s].binding->levelCount > 0; };
  auto shadePixel = [&](int x, const Point& here, const LodChoice* lod) {
    SpanPoint<kStages> point;
    toFixed(here, point);
    std::uint32_t texels[kMaxTextureStages];
    float coords[kMaxTextureStages][4];
    for (int s = 0; s < p.stageCount; ++s) {
      texels[s] = !sampled(s)                ? unbound
                  : IsCube(p.samplers[s]) ? SampleCube(p.samplers[s], here.u[s], here.v[s], here.r[s])
                                          : SampleLod(lod[s], here.u[s], here.v[s]);
      if (s < texCount) {
        coords[s][0] = here.u[s];
        coords[s][1] = here.v[s];
        coords[s][2] = here.r[s];
        coords[s][3] = 1.0f;
      }
    }
    const SpanPoint<kStages> noStep{};
    ShadeSpan<kDepth, kStages, kBlend>(p, constants, textures, texCount, point, noStep, colourRow + x,
                                       kDepth ? depthRow + x : nullptr, stencilRow ? stencilRow + x : nullptr,
                                       backFacing, 1, drawn, texels, coords);
  };
  // An affine triangle whose stages choose the same levels over every quad
  // (SteadyLod) takes them once and goes along each row without the quads:
  // each pixel is evaluated from the planes as the per-pixel path evaluates
  // it, so the pictures are the same.
  LodChoice steadyLod[kMaxTextureStages];
  bool lodSpans = false;
  if constexpr (!kPersp && kStages == 8) {
    lodSpans = perPixel && p.lodSpans && !p.reference && !p.pixelShader;
    for (int s = 0; s < texCount && lodSpans; ++s) {
      if (!sampled(s)) continue;
      const int slot = kSlotTex + 2 * s;
      lodSpans = !IsCube(p.samplers[s]) && !p.samplers[s].projected &&
                 SteadyLod(p.samplers[s], planes.value + slot, planes.dx + slot, planes.dy + slot,
                           static_cast<float>(maxX - minX), static_cast<float>(maxY - minY), steadyLod[s]);
    }
    if (lodSpans && g_countLevelSpans.load(std::memory_order_relaxed))
      g_levelSpanTriangles.fetch_add(1, std::memory_order_relaxed);
  }
  // A perspective triangle checks its levels for each 16-pixel segment of
  // each row instead (SegmentLod).
  bool segmentSpans = false;
  if constexpr (kPersp && kStages == 8) {
    segmentSpans = perPixel && p.lodSpans && !p.reference && !p.pixelShader;
    for (int s = 0; s < texCount && segmentSpans; ++s)
      segmentSpans = !sampled(s) || (!IsCube(p.samplers[s]) && !p.samplers[s].projected);
  }
  LodChoice segmentLod[kMaxTextureStages];
  bool segmentsSteady = false;
  // Stage 0 alone (or none), no specular add, write mask or stencil: four
  // pixels at a time through the span routines' steps.
  const bool lodGroups = (p.combiner == Combiner::Diffuse || p.combiner == Combiner::Texture || modulate) &&
                         !p.specularAdd && !constants.maskWrites && !p.stencilTest;
  // Four pixels at a time from x while a whole group fits before xLast, with
  // the stages' levels lod: each pixel evaluated as the per-pixel path
  // evaluates it, depths stepped from z by dz.
  auto shadeGroups = [&](int& x, int xLast, int y, float& z, float dz, const LodChoice* lod) {
#if defined(__SSE2__)
    if constexpr (kStages == 8) {
      BlendState blend;
      if constexpr (kBlend) blend = MakeBlendState(p);
      const __m128i zero = _mm_setzero_si128();
      const __m128i fogColour = _mm_unpacklo_epi8(_mm_set1_epi32(static_cast<int>(p.fogColour)), zero);
      const bool texture = p.combiner != Combiner::Diffuse, sampledFirst = sampled(0);
      // Wrapping power-of-two levels and levels clamped both ways sample two
      // pixels a register (Sample's and Lerp2's arithmetic, lane for lane).
      const LodChoice& firstLod = lod[0];
      auto inRegisters = [](const TriangleTexture& t) {
        return t.texels && ((t.maskU >= 0 && t.maskV >= 0) ||
                            (t.addressU == D3DTADDRESS_CLAMP && t.addressV == D3DTADDRESS_CLAMP));
      };
      const bool inLanes = texture && sampledFirst && inRegisters(firstLod.level0) &&
                           (!firstLod.weight || inRegisters(firstLod.level1));
      // The four pixels of a group are evaluated from the planes in the lanes
      // of one register: evaluate's float operations in its order, lane for
      // lane (products and sums rounded alike), so the values are its values.
      const float fy = static_cast<float>(y - minY);
      struct Lane {
        __m128 value, dx, dyFy;
      };
      auto lane = [&](int slot) {
        return Lane{_mm_set1_ps(planes.value[slot]), _mm_set1_ps(planes.dx[slot]), _mm_set1_ps(planes.dy[slot] * fy)};
      };
      auto at4 = [](const Lane& l, __m128 fx) { return _mm_add_ps(_mm_add_ps(l.value, _mm_mul_ps(l.dx, fx)), l.dyFy); };
      // A colour channel as evaluate and the per-pixel path take it: clamped
      // to 0..255 (NaN to 0), in 16.16, truncated, its integer part.
      auto channel4 = [&](const Lane& l, __m128 fx, __m128 w) {
        const __m128 c = _mm_mul_ps(at4(l, fx), w);
        const __m128 clamped = _mm_min_ps(_mm_max_ps(c, _mm_setzero_ps()), _mm_set1_ps(255.0f));
        return _mm_srai_epi32(_mm_cvttps_epi32(_mm_mul_ps(clamped, _mm_set1_ps(65536.0f))), 16);
      };
      const Lane rhwLane = kPersp ? lane(kSlotRhw) : Lane{};
      Lane diffuseLanes[4] = {};
      if (!constantDiffuse)
        for (int k = 0; k < 4; ++k) diffuseLanes[k] = lane(kSlotDiffuse + k);
      const bool fogLanes = p.fog && interpolateSpecular;
      const Lane fogLane = fogLanes ? lane(kSlotSpecular + 3) : Lane{};
      const bool coordinates = texture && sampledFirst;
      const Lane uLane = coordinates ? lane(kSlotTex) : Lane{}, vLane = coordinates ? lane(kSlotTex + 1) : Lane{};
      const __m128i constantPixel = _mm_set1_epi32(static_cast<int>(Pack(constants.diffuse)));
      // A level's 16.16 coordinates as SampleLevel takes them.
      auto fixed4 = [](const TriangleTexture& l, __m128 u, __m128 v, std::int64_t* fu, std::int64_t* fv) {
        const __m128 offset = _mm_set1_ps(l.linear ? 32768.0f : 0.0f), unit = _mm_set1_ps(65536.0f);
        alignas(16) float su[4], sv[4];
        _mm_store_ps(su, _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(u, _mm_set1_ps(l.scaleU)), unit), offset));
        _mm_store_ps(sv, _mm_sub_ps(_mm_mul_ps(_mm_mul_ps(v, _mm_set1_ps(l.scaleV)), unit), offset));
        for (int k = 0; k < 4; ++k) {
          fu[k] = FixedCoord(su[k]);
          fv[k] = FixedCoord(sv[k]);
        }
      };
      for (; x + 4 <= xLast + 1; x += 4) {
        int pass = 15;
        alignas(16) float zc[4];
        if constexpr (kDepth) pass = Depth4(p.depthTest, p.depthFunc, depthRow + x, z, dz, zc);
        if (pass == 0) continue;
        const __m128 fx = _mm_set_ps(static_cast<float>(x + 3 - minX), static_cast<float>(x + 2 - minX),
                                     static_cast<float>(x + 1 - minX), static_cast<float>(x - minX));
        const __m128 w = kPersp ? _mm_div_ps(_mm_set1_ps(1.0f), at4(rhwLane, fx)) : _mm_set1_ps(1.0f);
        __m128i diffusePixels = constantPixel;
        if (!constantDiffuse) {
          const __m128i r = channel4(diffuseLanes[0], fx, w), g = channel4(diffuseLanes[1], fx, w);
          const __m128i b = channel4(diffuseLanes[2], fx, w), a = channel4(diffuseLanes[3], fx, w);
          diffusePixels = _mm_or_si128(_mm_or_si128(_mm_slli_epi32(a, 24), _mm_slli_epi32(r, 16)),
                                       _mm_or_si128(_mm_slli_epi32(g, 8), b));
        }
        alignas(16) std::int32_t fog[4] = {};
        if (fogLanes) _mm_store_si128(reinterpret_cast<__m128i*>(fog), channel4(fogLane, fx, w));
        else if (p.fog) fog[0] = fog[1] = fog[2] = fog[3] = constants.specular.a;
        alignas(16) std::uint32_t texel[4] = {};
        std::int64_t u0[4], v0[4], u1[4], v1[4];  // 16.16 in the two levels (addressed in registers)
        if (coordinates) {
          const __m128 u = _mm_mul_ps(at4(uLane, fx), w), v = _mm_mul_ps(at4(vLane, fx), w);
          if (inLanes) {
            fixed4(firstLod.level0, u, v, u0, v0);
            if (firstLod.weight) fixed4(firstLod.level1, u, v, u1, v1);
          } else {
            alignas(16) float su[4], sv[4];
            _mm_store_ps(su, u);
            _mm_store_ps(sv, v);
            for (int k = 0; k < 4; ++k) texel[k] = SampleLod(firstLod, su[k], sv[k]);
          }
        } else if (texture) {
          texel[0] = texel[1] = texel[2] = texel[3] = unbound;
        }
        __m128i t01, t23;
        if (inLanes) {
          auto level = [&](const TriangleTexture& l, const std::int64_t* u, const std::int64_t* v, __m128i& a,
                           __m128i& b) {
            if (l.maskU < 0 || l.maskV < 0) {
              if (l.linear) {
                a = Texels2Clamped<true>(l.texels, l.width, l.height, u[0], v[0], u[1], v[1]);
                b = Texels2Clamped<true>(l.texels, l.width, l.height, u[2], v[2], u[3], v[3]);
              } else {
                a = Texels2Clamped<false>(l.texels, l.width, l.height, u[0], v[0], u[1], v[1]);
                b = Texels2Clamped<false>(l.texels, l.width, l.height, u[2], v[2], u[3], v[3]);
              }
            } else if (l.linear) {
              a = Texels2<true>(l.texels, l.width, l.maskU, l.maskV, u[0], v[0], u[1], v[1]);
              b = Texels2<true>(l.texels, l.width, l.maskU, l.maskV, u[2], v[2], u[3], v[3]);
            } else {
              a = Texels2<false>(l.texels, l.width, l.maskU, l.maskV, u[0], v[0], u[1], v[1]);
              b = Texels2<false>(l.texels, l.width, l.maskU, l.maskV, u[2], v[2], u[3], v[3]);
            }
          };
          level(firstLod.level0, u0, v0, t01, t23);
          if (firstLod.weight) {
            __m128i s01, s23;
            level(firstLod.level1, u1, v1, s01, s23);
            const int w = static_cast<int>(firstLod.weight);
            t01 = Lerp2x4(t01, s01, w);
            t23 = Lerp2x4(t23, s23, w);
          }
        } else {
          const __m128i t = _mm_load_si128(reinterpret_cast<const __m128i*>(texel));
          t01 = _mm_unpacklo_epi8(t, zero);
          t23 = _mm_unpackhi_epi8(t, zero);
        }
        const __m128i d = diffusePixels;
        __m128i p01, p23;
        if (p.combiner == Combiner::Diffuse) {
          p01 = _mm_unpacklo_epi8(d, zero);
          p23 = _mm_unpackhi_epi8(d, zero);
        } else if (modulate) {
          p01 = Mul8x4(t01, _mm_unpacklo_epi8(d, zero));
          p23 = Mul8x4(t23, _mm_unpackhi_epi8(d, zero));
        } else {
          p01 = t01;
          p23 = t23;
        }
        if (p.fog) {
          p01 = Fog2(p01, fogColour, fog[0], fog[1]);
          p23 = Fog2(p23, fogColour, fog[2], fog[3]);
        }
        if (p.alphaTest) {
          const int alpha[4] = {_mm_extract_epi16(p01, 3), _mm_extract_epi16(p01, 7), _mm_extract_epi16(p23, 3),
                                _mm_extract_epi16(p23, 7)};
          for (int k = 0; k < 4; ++k)
            if (!Compare<int>(p.alphaFunc, alpha[k], constants.alphaRef)) pass &= ~(1 << k);
          if (pass == 0) continue;
        }
        Store4<kDepth, kBlend>(blend, p01, p23, pass, colourRow + x, kDepth ? depthRow + x : nullptr, zc,
                               p.depthWrite, drawn);
      }
    }
#endif
    (void)x, (void)xLast, (void)y, (void)z, (void)dz, (void)lod;
  };
  if (!kPersp) {
    // Straight from the planes: values at the bounding box corner may lie
    // outside the triangle and must not be clamped into the gradients.
    affineStep.z = kDepth ? planes.dx[kSlotZ] : 0.0f;
    for (int k = 0; k < 4; ++k) {
      affineStep.diffuse[k] = constantDiffuse ? 0 : ToFixed32(planes.dx[kSlotDiffuse + k] * 65536.0f);
      affineStep.specular[k] = interpolateSpecular ? ToFixed32(planes.dx[kSlotSpecular + k] * 65536.0f) : 0;
    }
    for (int s = 0; s < texCount; ++s) {
      affineStep.u[s] = FixedCoord(planes.dx[kSlotTex + 2 * s] * texScaleU[s]);
      affineStep.v[s] = FixedCoord(planes.dx[kSlotTex + 2 * s + 1] * texScaleV[s]);
    }
  }
  // Reciprocals of the edges' x steps give each row's span without integer division.
  double inverseStep[3];
  for (int i = 0; i < 3; ++i) inverseStep[i] = stepX[i] ? 1.0 / static_cast<double>(stepX[i]) : 0.0;

  for (int y = firstRow; y <= lastRow; ++y) {
    // Covered span of this row: E(k) = e + s * k >= 0 for every edge.
    std::int64_t left = 0, right = maxX - minX;
    for (int i = 0; i < 3 && left <= right; ++i) {
      const std::int64_t e = rowE[i], s = stepX[i];
      if (s > 0) {
        if (e < 0) {
          std::int64_t k = static_cast<std::int64_t>(static_cast<double>(-e) * inverseStep[i]);
          while (e + s * k < 0) ++k;
          while (k > 0 && e + s * (k - 1) >= 0) --k;
          left = std::max(left, k);
        }
      } else if (s < 0) {
        if (e < 0) {
          right = -1;
        } else {
          std::int64_t k = static_cast<std::int64_t>(static_cast<double>(e) * -inverseStep[i]);
          while (k >= 0 && e + s * k < 0) --k;
          while (e + s * (k + 1) >= 0 && k < right) ++k;
          right = std::min(right, k);
        }
      } else if (e < 0) {
        right = -1;
      }
    }
    if (lodSpans && left <= right) {
      if constexpr (!kPersp && kStages == 8) {
        const int xFirst = minX + static_cast<int>(left), xLast = minX + static_cast<int>(right);
        Point here;
        // Depth steps from the row's first pixel, as in the per-pixel path.
        float z = 0.0f;
        const float dz = kDepth ? planes.dx[kSlotZ] : 0.0f;
        if (kDepth) {
          evaluate(xFirst, y, here);
          z = here.z;
        }
        int x = xFirst;
        if (lodGroups) shadeGroups(x, xLast, y, z, dz, steadyLod);
        for (; x <= xLast; ++x) {
          evaluate(x, y, here);
          if (kDepth) {
            here.z = z;
            z += dz;
          }
          shadePixel(x, here, steadyLod);
        }
      }
    } else if (perPixel && left <= right) {
      // Each pixel exactly; levels and filters per 2x2 quad from the
      // coordinate differences across it, as hardware takes them, except
      // along perspective segments whose quads provably all choose alike.
      if constexpr (kStages == 8) {
        int quadX = 0x7FFFFFFF;
        LodChoice lod[kMaxTextureStages];
        // The differences each stage's choice was made from: a quad with the
        // same differences (every quad of most affine triangles) keeps it.
        float lodFrom[kMaxTextureStages][4];
        bool lodMade[kMaxTextureStages] = {};
        // The quad's corners on this row are pixels of the row: row y & ~1
        // holds p00 and p10, the row below p01.
        const bool upperRow = (y & 1) == 0;
        Point p00, p10, p01;
        // Depth steps along the row exactly as the span routine steps it, so
        // another pass over the same triangle through either path finds the
        // same depths (equal-depth passes must not fight).
        const int xFirst = minX + static_cast<int>(left), xLast = minX + static_cast<int>(right);
        int segmentEnd = xFirst;
        float zRun = 0.0f, zStep = 0.0f;
        for (int x = xFirst; x <= xLast; ++x) {
          if ((kDepth || segmentSpans) && x == segmentEnd) {
            const int count = std::min(segmentLength, xLast - x + 1);
            if (kDepth) {
              Point from;
              evaluate(x, y, from);
              zRun = from.z;
              if (kPersp) {
                Point to;
                evaluate(x + count, y, to);
                zStep = (to.z - from.z) * (1.0f / static_cast<float>(count));
              } else {
                zStep = planes.dx[kSlotZ];
              }
            }
            segmentEnd = x + count;
            // A segment whose quads all choose alike takes that choice once.
            bool steady = segmentSpans;
            for (int s = 0; s < texCount && steady; ++s)
              steady = !sampled(s) || SegmentLod(p.samplers[s], planes, kSlotTex + 2 * s,
                                                 static_cast<float>((x & ~1) - minX),
                                                 static_cast<float>(((segmentEnd - 1) & ~1) - minX),
                                                 static_cast<float>((y & ~1) - minY), segmentLod[s]);
            if (steady) {
              segmentsSteady = true;
              int at = x;
              if (lodGroups) shadeGroups(at, segmentEnd - 1, y, zRun, zStep, segmentLod);
              for (; at < segmentEnd; ++at) {
                Point here;
                evaluate(at, y, here);
                if (kDepth) {
                  here.z = zRun;
                  zRun += zStep;
                }
                shadePixel(at, here, segmentLod);
              }
              x = segmentEnd - 1;
              continue;
            }
          }
          if ((x & ~1) != quadX) {
            quadX = x & ~1;
            evaluate(quadX, y & ~1, p00);
            evaluate(quadX + 1, y & ~1, p10);
            evaluate(quadX, (y & ~1) + 1, p01);
            for (int s = 0; s < texCount; ++s) {
              if (!p.samplers[s].binding || p.samplers[s].binding->levelCount == 0 || IsCube(p.samplers[s])) continue;
              const float d[4] = {p10.u[s] - p00.u[s], p10.v[s] - p00.v[s], p01.u[s] - p00.u[s], p01.v[s] - p00.v[s]};
              if (lodMade[s] && d[0] == lodFrom[s][0] && d[1] == lodFrom[s][1] && d[2] == lodFrom[s][2] &&
                  d[3] == lodFrom[s][3])
                continue;
              ChooseLod(p.samplers[s], d[0], d[1], d[2], d[3], lod[s]);
              std::copy(d, d + 4, lodFrom[s]);
              lodMade[s] = true;
            }
          }
          Point here;
          if (upperRow)
            here = x == quadX ? p00 : p10;
          else if (x == quadX)
            here = p01;
          else
            evaluate(x, y, here);
          if (kDepth) {
            here.z = zRun;
            zRun += zStep;
          }
          shadePixel(x, here, lod);
        }
      }
    } else if (left <= right) {
      int x = minX + static_cast<int>(left);
      const int xEnd = minX + static_cast<int>(right);
      Point start{}, end{};
      SpanPoint<kStages> first, perspectiveStep;
      evaluate(x, y, start);
      while (x <= xEnd) {
        const int count = std::min(segmentLength, xEnd - x + 1);
        // Fields are written and read one by one: whole-struct copies of
        // freshly stored fields stall on store forwarding.
        toFixed(start, first);
        const SpanPoint<kStages>* step = &affineStep;
        if (kPersp) {
          evaluate(x + count, y, end);
          stepOf(start, end, 1.0f / static_cast<float>(count), perspectiveStep);
          step = &perspectiveStep;
        }
        if constexpr (kStages == 1) {
          if (fast) {
            float* depthSpan = kDepth ? depthRow + x : nullptr;
            if (textures[0].linear) {
              if (modulate)
                ShadeSpanFast<kDepth, kBlend, true, true>(p, constants, textures[0], first, *step, colourRow + x,
                                                          depthSpan, count, drawn);
              else
                ShadeSpanFast<kDepth, kBlend, true, false>(p, constants, textures[0], first, *step, colourRow + x,
                                                           depthSpan, count, drawn);
            } else {
              if (modulate)
                ShadeSpanFast<kDepth, kBlend, false, true>(p, constants, textures[0], first, *step, colourRow + x,
                                                           depthSpan, count, drawn);
              else
                ShadeSpanFast<kDepth, kBlend, false, false>(p, constants, textures[0], first, *step, colourRow + x,
                                                            depthSpan, count, drawn);
            }
            x += count;
            start = end;
            continue;
          }
        }
#if defined(__SSE2__)
        if constexpr (kStages != 1) {
          if (simpleFast) {
            ShadeSpanSimple<kDepth, kStages, kBlend>(p, constants, textures, first, *step, colourRow + x,
                                                     kDepth ? depthRow + x : nullptr, count, drawn);
            x += count;
            start = end;
            continue;
          }
        }
#endif
        ShadeSpan<kDepth, kStages, kBlend>(p, constants, textures, texCount, first, *step, colourRow + x,
                                           kDepth ? depthRow + x : nullptr, stencilRow ? stencilRow + x : nullptr,
                                           backFacing, count, drawn);
        x += count;
        start = end;
      }
    }
    for (int i = 0; i < 3; ++i) rowE[i] += stepY[i];
    colourRow += p.targetWidth;
    if (kDepth) depthRow += p.depthPitch;
    if (stencilRow) stencilRow += p.depthPitch;
  }
  if (segmentsSteady && g_countLevelSpans.load(std::memory_order_relaxed))
    g_levelSpanTriangles.fetch_add(1, std::memory_order_relaxed);
}

using Routine = Rasteriser::Routine;

template <bool P, bool D, int S>
constexpr Routine Pick(bool blend) {
  return blend ? &FillTriangle<P, D, S, true> : &FillTriangle<P, D, S, false>;
}

template <bool P, bool D>
constexpr Routine Pick(int stages, bool blend) {
  return stages == 0 ? Pick<P, D, 0>(blend) : (stages == 1 ? Pick<P, D, 1>(blend) : Pick<P, D, 8>(blend));
}

template <bool P>
constexpr Routine Pick(bool depth, int stages, bool blend) {
  return depth ? Pick<P, true>(stages, blend) : Pick<P, false>(stages, blend);
}

}  // namespace

bool SamplerNeedsLod(const SamplerSetup& sampler) { return NeedsLod(sampler); }

namespace {
// Rows [from, to) of a rectangle of a plane.
template <class T>
void FillRows(T* plane, UINT pitch, const RECT& rect, LONG from, LONG to, T value) {
  from = std::max(from, rect.top);
  to = std::min(to, rect.bottom);
  if (!plane || from >= to || rect.left >= rect.right) return;
  const std::size_t width = static_cast<std::size_t>(rect.right - rect.left);
  T* at = plane + static_cast<std::size_t>(from) * pitch + rect.left;
  if (width == pitch) {
    std::fill_n(at, width * static_cast<std::size_t>(to - from), value);
    return;
  }
  for (LONG y = from; y < to; ++y, at += pitch) std::fill_n(at, width, value);
}

std::size_t RectArea(const RECT& r) {
  return r.left < r.right && r.top < r.bottom
             ? static_cast<std::size_t>(r.right - r.left) * static_cast<std::size_t>(r.bottom - r.top)
             : 0;
}
}  // namespace

namespace {
// Rows [from, to) of a clear's planes.
void FillClear(const PlaneClear& c, LONG from, LONG to) {
  FillRows(c.colour, c.colourPitch, c.colourRect, from, to, c.colourValue);
  FillRows(c.depth, c.depthPitch, c.depthRect, from, to, c.depthValue);
  FillRows(c.stencil, c.depthPitch, c.depthRect, from, to, c.stencilValue);
}

std::size_t ClearBytes(const PlaneClear& c) {
  return (c.colour ? RectArea(c.colourRect) * 4 : 0) +
         RectArea(c.depthRect) * ((c.depth ? 4 : 0) + (c.stencil ? 1 : 0));
}

// Rows [top, bottom) the clear touches; empty when it fills nothing.
void ClearRows(const PlaneClear& c, LONG& top, LONG& bottom) {
  top = INT_MAX;
  bottom = INT_MIN;
  if (c.colour && RectArea(c.colourRect) > 0) {
    top = c.colourRect.top;
    bottom = c.colourRect.bottom;
  }
  if ((c.depth || c.stencil) && RectArea(c.depthRect) > 0) {
    top = std::min(top, c.depthRect.top);
    bottom = std::max(bottom, c.depthRect.bottom);
  }
}

constexpr int kStripRows = 16;
// Work worth waking threads for: about 32k pixels (half the triangles'
// bounding boxes, within the clip) or 256 KiB of clears.
constexpr double kSharedPixels = 32768.0;
constexpr std::size_t kSharedBytes = 256 * 1024;
}  // namespace

void ClearPlanes(const PlaneClear& c) {
  LONG top, bottom;
  ClearRows(c, top, bottom);
  if (top >= bottom) return;
  const int bands = static_cast<int>((bottom - top + kStripRows - 1) / kStripRows);
  if (ClearBytes(c) < kSharedBytes || bands < 2 || RenderThreadCount() < 2) {
    FillClear(c, top, bottom);
    return;
  }
  RunParts(bands, [&](int band) {
    const LONG from = top + band * kStripRows;
    FillClear(c, from, std::min(bottom, from + kStripRows));
  });
}

void CopyPlaneRows(const PlaneCopy& c, int first, int last) {
  const RECT& s = c.from;
  const RECT& d = c.to;
  const int sw = s.right - s.left, sh = s.bottom - s.top, dw = d.right - d.left, dh = d.bottom - d.top;
  if (first >= last || dw <= 0) return;
  // Every row reads the same columns: they are found once for the call.
  const std::size_t width = static_cast<std::size_t>(dw);
  if (!c.linear) {
    std::vector<int> columns(width);
    for (int x = 0; x < dw; ++x)
      columns[static_cast<std::size_t>(x)] = s.left + static_cast<int>((static_cast<std::int64_t>(x) * 2 + 1) * sw / (2 * dw));
    for (int y = first; y < last; ++y) {
      std::uint32_t* row = c.out + static_cast<std::size_t>(d.top + y) * c.outPitch + d.left;
      const int sy = s.top + static_cast<int>((static_cast<std::int64_t>(y) * 2 + 1) * sh / (2 * dh));
      const std::uint32_t* in = c.in + static_cast<std::size_t>(sy) * c.inPitch;
      for (std::size_t x = 0; x < width; ++x) row[x] = in[columns[x]];
    }
    return;
  }
  // Bilinear: the two columns and the weight of each destination column.
  // A blend's weights as 16-bit lanes: 256 - w for the first texel's four
  // channels, w for the second's.
  const auto blendWeights = [](int w) {
    const short first = static_cast<short>(256 - w), second = static_cast<short>(w);
    return _mm_setr_epi16(first, first, first, first, second, second, second, second);
  };
  struct Column {
    int x0, x1;
    __m128i weights;  // 256 - wx for the first column's channels, wx for the second's
  };
  std::vector<Column> columns(width);
  for (int x = 0; x < dw; ++x) {
    const float fx = std::clamp((x + 0.5f) * sw / dw - 0.5f, 0.0f, static_cast<float>(sw - 1));
    const int x0 = static_cast<int>(fx), x1 = std::min(x0 + 1, sw - 1);
    const int wx = static_cast<int>((fx - x0) * 256.0f);
    columns[static_cast<std::size_t>(x)] = {x0, x1, blendWeights(wx)};
  }
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(32768);
  for (int y = first; y < last; ++y) {
    std::uint32_t* row = c.out + static_cast<std::size_t>(d.top + y) * c.outPitch + d.left;
    const float fy = std::clamp((y + 0.5f) * sh / dh - 0.5f, 0.0f, static_cast<float>(sh - 1));
    const int y0 = static_cast<int>(fy), y1 = std::min(y0 + 1, sh - 1);
    const int wy = static_cast<int>((fy - y0) * 256.0f);
    const __m128i rowWeights = blendWeights(wy);
    const std::uint32_t* r0 = c.in + static_cast<std::size_t>(s.top + y0) * c.inPitch + s.left;
    const std::uint32_t* r1 = c.in + static_cast<std::size_t>(s.top + y1) * c.inPitch + s.left;
    for (std::size_t x = 0; x < width; ++x) {
      const Column& col = columns[x];
      // Channels as 16-bit lanes: [first column, second column] of each row;
      // a row's blend of its two texels stays within 16 bits (255 * 256).
      const __m128i top = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(r0[col.x0])),
                                                               _mm_cvtsi32_si128(static_cast<int>(r0[col.x1]))),
                                            zero);
      const __m128i bottom = _mm_unpacklo_epi8(_mm_unpacklo_epi32(_mm_cvtsi32_si128(static_cast<int>(r1[col.x0])),
                                                                  _mm_cvtsi32_si128(static_cast<int>(r1[col.x1]))),
                                               zero);
      const __m128i t = _mm_mullo_epi16(top, col.weights), b = _mm_mullo_epi16(bottom, col.weights);
      // [top row, bottom row] blended across: lanes 0-3 the top's channels, 4-7 the bottom's.
      const __m128i across = _mm_add_epi16(_mm_unpacklo_epi64(t, b), _mm_unpackhi_epi64(t, b));
      const __m128i low = _mm_mullo_epi16(across, rowWeights), high = _mm_mulhi_epu16(across, rowWeights);
      const __m128i sum = _mm_add_epi32(_mm_add_epi32(_mm_unpacklo_epi16(low, high), _mm_unpackhi_epi16(low, high)), half);
      const __m128i channels = _mm_srli_epi32(sum, 16);
      row[x] = static_cast<std::uint32_t>(_mm_cvtsi128_si32(_mm_packus_epi16(_mm_packs_epi32(channels, zero), zero)));
    }
  }
}

namespace {
// A whole copy, in bands of strip rows over the render threads when large.
void RunPlaneCopy(const PlaneCopy& c) {
  const int rows = c.to.bottom - c.to.top;
  const double pixels = static_cast<double>(rows) * static_cast<double>(c.to.right - c.to.left);
  const int bands = (rows + kStripRows - 1) / kStripRows;
  if (pixels < kSharedPixels || bands < 2 || RenderThreadCount() < 2) {
    CopyPlaneRows(c, 0, rows);
    return;
  }
  RunParts(bands, [&](int band) { CopyPlaneRows(c, band * kStripRows, std::min(rows, (band + 1) * kStripRows)); });
}
}  // namespace

// A queued clear, copy or draw. A draw keeps what its triangles read: the
// pipeline, the stages' texture bindings and the pixel shader (the
// pipeline's pointers lead to these copies), and its routines.
struct QueuedCommand {
  bool isClear = false;
  bool isCopy = false;
  PlaneClear clear;
  PlaneCopy copy;
  PixelPipeline pipeline;
  TextureBinding bindings[kMaxTextureStages];
  PixelShaderSetup shader;
  Rasteriser::Routine routines[2] = {};
  bool project = false;
  std::vector<RasterVertex> vertices;
  std::vector<RasterTriangle> triangles;
  // Rows [top, bottom) the command may touch, and how much work it is.
  int top = 0, bottom = 0;
  double pixels = 0.0;
  // Strip bins over the strips the triangles meet, [binFirst, binLast]
  // (within [firstStrip, lastStrip]): strip k's triangles are
  // binItems[binStart[k - binFirst] .. binStart[k - binFirst + 1]).
  int firstStrip = 0, lastStrip = -1;
  int binFirst = 0, binLast = -1;
  std::vector<std::uint32_t> binStart, binFill, binItems;
  std::vector<std::pair<int, int>> binSpans;  // each triangle's first and last strip

  void Draw(const RasterTriangle& t, int bandTop, int bandBottom, std::uint64_t& drawn) const {
    const RasterVertex &a = vertices[t.a], &b = vertices[t.b], &c = vertices[t.c];
    // Affine interpolation is exact when the three reciprocal w agree.
    const bool perspective = project || !(a.rhw == b.rhw && a.rhw == c.rhw);
    routines[perspective ? 1 : 0](pipeline, a, b, c, t.cullMode, bandTop, bandBottom, drawn);
  }

  // The strips each triangle's bounding box meets (a counting sort keeps
  // each strip's triangles in draw order).
  void Bin() {
    const PixelPipeline& p = pipeline;
    const int strips = lastStrip - firstStrip + 1;
    auto span = [&](const RasterTriangle& t, int& first, int& last) {
      const RasterVertex &a = vertices[t.a], &b = vertices[t.b], &c = vertices[t.c];
      const float top = std::min({a.y, b.y, c.y}), bottom = std::max({a.y, b.y, c.y});
      // Snapping moves a vertex by at most 1/512 pixel. A NaN position covers
      // every strip (the rasteriser clamps it as it does on one thread); the
      // clamps keep the conversions defined.
      const float clipTop = static_cast<float>(p.clipTop), clipBottom = static_cast<float>(p.clipBottom);
      first = 0;
      last = strips - 1;
      if (a.y != a.y || b.y != b.y || c.y != c.y) return;
      if (top > clipTop) first = static_cast<int>(std::min(top - 0.01f, clipBottom)) / kStripRows - firstStrip;
      if (bottom < clipBottom) last = static_cast<int>(std::max(bottom + 0.01f, clipTop)) / kStripRows - firstStrip;
      first = std::clamp(first, 0, strips - 1);
      last = std::clamp(last, 0, strips - 1);
    };
    // Each triangle's strips are found once (its vertices read once) and
    // kept for the second pass; the bins cover only the strips some
    // triangle meets (a small draw meets one or two of the target's).
    binSpans.resize(triangles.size());
    int used0 = strips, used1 = -1;
    for (std::size_t i = 0; i < triangles.size(); ++i) {
      int first, last;
      span(triangles[i], first, last);
      binSpans[i] = {first, last};
      used0 = std::min(used0, first);
      used1 = std::max(used1, last);
    }
    binFirst = firstStrip + used0;
    binLast = firstStrip + used1;
    const int used = used1 - used0 + 1;
    binStart.assign(static_cast<std::size_t>(std::max(used, 0)) + 1, 0);
    for (auto& [first, last] : binSpans) {
      first -= used0;
      last -= used0;
      for (int k = first; k <= last; ++k) ++binStart[static_cast<std::size_t>(k) + 1];
    }
    for (int k = 0; k < used; ++k) binStart[static_cast<std::size_t>(k) + 1] += binStart[static_cast<std::size_t>(k)];
    binItems.resize(binStart.back());
    binFill.assign(binStart.begin(), binStart.end() - 1);
    for (std::uint32_t i = 0; i < triangles.size(); ++i) {
      const auto [first, last] = binSpans[i];
      for (int k = first; k <= last; ++k) binItems[binFill[static_cast<std::size_t>(k)]++] = i;
    }
  }

  // The strips the command touches: after Bin for a draw.
  int FirstUsedStrip() const { return isClear ? firstStrip : binFirst; }
  int LastUsedStrip() const { return isClear ? lastStrip : binLast; }

  void TrimStorage() {
    constexpr std::size_t kKeptBytes = 64 * 1024;
    const auto trim = [](auto& storage) {
      using Item = typename std::decay_t<decltype(storage)>::value_type;
      if (storage.capacity() * sizeof(Item) > kKeptBytes && storage.capacity() > 4 * storage.size())
        std::decay_t<decltype(storage)>().swap(storage);
    };
    trim(vertices);
    trim(triangles);
    trim(binItems);
    trim(binSpans);
  }

  // Strip k's rows of the command.
  void RunStrip(int strip, std::uint64_t& drawn) const {
    const int from = strip * kStripRows, to = from + kStripRows;
    if (to <= top || from >= bottom) return;
    if (isClear) {
      FillClear(clear, from, to);
      return;
    }
    if (strip < binFirst || strip > binLast) return;
    const std::size_t k = static_cast<std::size_t>(strip - binFirst);
    for (std::uint32_t i = binStart[k]; i < binStart[k + 1]; ++i) Draw(triangles[binItems[i]], from, to, drawn);
  }
};

Rasteriser::Rasteriser() = default;
Rasteriser::~Rasteriser() = default;

void Rasteriser::Begin(const PixelPipeline& pipeline) {
  m_pipeline = &pipeline;
  const bool depth = pipeline.depth && (pipeline.depthTest || pipeline.depthWrite || pipeline.stencilTest);
  // Texture stages the routine interpolates: none, stage 0 alone, or all.
  int stages = 0;
  if (pipeline.combiner == Combiner::Texture || pipeline.combiner == Combiner::TextureModulateDiffuse) {
    stages = 1;
  } else if (pipeline.combiner == Combiner::General || pipeline.combiner == Combiner::Simple) {
    for (int s = 0; s < pipeline.stageCount; ++s) stages = pipeline.stages[s].usesTexture ? 8 : stages;
  }
  if (pipeline.pixelShader && pipeline.stageCount > 0) stages = 8;
  if (pipeline.perPixelLod || (pipeline.reference && stages > 0)) stages = 8;
  // A projecting stage divides per pixel: the perspective routine does.
  m_project = false;
  for (int s = 0; s < pipeline.stageCount; ++s) m_project |= pipeline.samplers[s].projected;
  m_routines[0] = Pick<false>(depth, stages, pipeline.blend);
  m_routines[1] = Pick<true>(depth, stages, pipeline.blend);
}

QueuedCommand& Rasteriser::Next() {
  // A program that draws without ever reading its pixels still gets them
  // drawn. The bound sits above a frame over a grass field (about 1,500
  // draws), so such a frame shares one pass over the threads, not two.
  constexpr std::size_t kMostQueued = 2048;
  if (m_queued >= kMostQueued) Resolve();
  if (m_queued == m_queue.size()) m_queue.push_back(std::make_unique<QueuedCommand>());
  return *m_queue[m_queued++];
}

QueuedCommand& Rasteriser::Staged() {
  if (m_queued == m_queue.size()) m_queue.push_back(std::make_unique<QueuedCommand>());
  return *m_queue[m_queued];
}

std::vector<RasterVertex>& Rasteriser::StagedVertices() { return Staged().vertices; }
std::vector<RasterTriangle>& Rasteriser::StagedTriangles() { return Staged().triangles; }

void Rasteriser::Run(std::vector<RasterVertex>& vertices, std::vector<RasterTriangle>& triangles) {
  if (!m_pipeline || !m_pipeline->colour || triangles.empty()) return;
  QueuedCommand& command = Next();
  command.isClear = false;
  command.isCopy = false;
  PixelPipeline& p = command.pipeline;
  p = *m_pipeline;
  for (int s = 0; s < static_cast<int>(kMaxTextureStages); ++s) {
    if (!p.samplers[s].binding) continue;
    command.bindings[s] = *p.samplers[s].binding;
    p.samplers[s].binding = &command.bindings[s];
  }
  if (p.pixelShader) {
    command.shader = *p.pixelShader;
    p.pixelShader = &command.shader;
  }
  command.routines[0] = m_routines[0];
  command.routines[1] = m_routines[1];
  command.project = m_project;
  if (&command.vertices != &vertices) {
    // Built elsewhere, or in a place a resolve since moved the queue past:
    // the storages trade places, and the caller's comes back empty.
    command.vertices.swap(vertices);
    command.triangles.swap(triangles);
    vertices.clear();
    triangles.clear();
  }
  command.top = p.clipTop;
  command.bottom = p.clipBottom;
  command.firstStrip = p.clipTop / kStripRows;
  command.lastStrip = (p.clipBottom - 1) / kStripRows;
  const double clipWidth = p.clipRight - p.clipLeft, clipHeight = p.clipBottom - p.clipTop;
  double area = 0.0;
  for (std::size_t i = 0; i < command.triangles.size() && area < kSharedPixels; ++i) {
    const RasterTriangle& t = command.triangles[i];
    const RasterVertex &a = command.vertices[t.a], &b = command.vertices[t.b], &c = command.vertices[t.c];
    const double w = std::max({a.x, b.x, c.x}) - std::min({a.x, b.x, c.x});
    const double h = std::max({a.y, b.y, c.y}) - std::min({a.y, b.y, c.y});
    area += w == w && h == h ? 0.5 * std::min(w + 1.0, clipWidth) * std::min(h + 1.0, clipHeight) : kSharedPixels;  // NaN: large
  }
  command.pixels = area;
  // Queued vertices are bounded: past about 100 MB what waits is drawn.
  m_queuedVertices += command.vertices.size();
  if (m_queuedVertices > (std::size_t{1} << 19)) Resolve();
}

void Rasteriser::Clear(const PlaneClear& clear) {
  LONG top, bottom;
  ClearRows(clear, top, bottom);
  if (top >= bottom) return;
  QueuedCommand& command = Next();
  command.isClear = true;
  command.isCopy = false;
  command.clear = clear;
  command.top = static_cast<int>(top);
  command.bottom = static_cast<int>(bottom);
  command.firstStrip = command.top / kStripRows;
  command.lastStrip = (command.bottom - 1) / kStripRows;
  // A byte of clear costs about a tenth of a shaded pixel.
  command.pixels = static_cast<double>(ClearBytes(clear)) * (kSharedPixels / static_cast<double>(kSharedBytes));
}

void Rasteriser::Copy(const PlaneCopy& copy) {
  if (copy.to.bottom <= copy.to.top || copy.to.right <= copy.to.left) return;
  QueuedCommand& command = Next();
  command.isClear = false;
  command.isCopy = true;
  command.copy = copy;
  command.top = command.bottom = 0;
  command.firstStrip = 0;
  command.lastStrip = -1;
  command.pixels = 0.0;
}

void Rasteriser::Resolve() {
  if (m_queued == 0) return;
  const std::size_t count = m_queued;
  // Copies divide the queue: the commands between two of them share the
  // strips over the threads, a copy runs once all before it are drawn.
  for (std::size_t from = 0; from < count;) {
    std::size_t to = from;
    while (to < count && !m_queue[to]->isCopy) ++to;
    DrawCommands(from, to);
    if (to < count) RunPlaneCopy(m_queue[to]->copy);
    from = to + 1;
  }
  // A place whose storage far outgrew its draw this time lets it go: what
  // the queue holds stays near what a frame needs.
  for (std::size_t i = 0; i < count; ++i) m_queue[i]->TrimStorage();
  m_queued = 0;
  m_queuedVertices = 0;
}

void Rasteriser::DrawCommands(std::size_t first, std::size_t count) {
  if (first >= count) return;
  double work = 0.0;
  int strips = 0;
  for (std::size_t i = first; i < count; ++i) {
    work += m_queue[i]->pixels;
    strips = std::max(strips, m_queue[i]->lastStrip + 1);
  }
  if (work < kSharedPixels || strips < 2 || RenderThreadCount() < 2) {
    for (std::size_t i = first; i < count; ++i) {
      const QueuedCommand& command = *m_queue[i];
      if (command.isClear) {
        FillClear(command.clear, command.top, command.bottom);
        continue;
      }
      for (const RasterTriangle& t : command.triangles) command.Draw(t, INT_MIN, INT_MAX, m_pixels);
    }
  } else {
    for (std::size_t i = first; i < count; ++i)
      if (!m_queue[i]->isClear) m_queue[i]->Bin();
    // Each strip's commands, in queue order: the commands that touch it
    // (a strip need not look at the many small draws elsewhere).
    m_stripStart.assign(static_cast<std::size_t>(strips) + 1, 0);
    auto usedStrips = [&](const QueuedCommand& command, int& from, int& to) {
      from = std::max(command.FirstUsedStrip(), 0);
      to = std::min(command.LastUsedStrip(), strips - 1);
    };
    for (std::size_t i = first; i < count; ++i) {
      int from, to;
      usedStrips(*m_queue[i], from, to);
      for (int k = from; k <= to; ++k) ++m_stripStart[static_cast<std::size_t>(k) + 1];
    }
    for (int k = 0; k < strips; ++k)
      m_stripStart[static_cast<std::size_t>(k) + 1] += m_stripStart[static_cast<std::size_t>(k)];
    m_stripCommands.resize(m_stripStart.back());
    m_stripFill.assign(m_stripStart.begin(), m_stripStart.end() - 1);
    for (std::size_t i = first; i < count; ++i) {
      int from, to;
      usedStrips(*m_queue[i], from, to);
      for (int k = from; k <= to; ++k) m_stripCommands[m_stripFill[static_cast<std::size_t>(k)]++] = m_queue[i].get();
    }
    m_stripPixels.assign(static_cast<std::size_t>(strips), 0);
    RunParts(strips, [&](int strip) {
      std::uint64_t drawn = 0;
      const std::size_t k = static_cast<std::size_t>(strip);
      for (std::size_t i = m_stripStart[k]; i < m_stripStart[k + 1]; ++i) m_stripCommands[i]->RunStrip(strip, drawn);
      m_stripPixels[k] = drawn;
    });
    for (std::uint64_t drawn : m_stripPixels) m_pixels += drawn;
  }
}

}  // namespace d3d9::detail
