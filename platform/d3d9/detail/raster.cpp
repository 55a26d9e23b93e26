// Hot code: compiled at -O2 in every build (see CMakeLists.txt).
#include "platform/d3d9/detail/raster.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace d3d9::detail {

namespace {

// Colours in this file are 0..255 per channel; Mul8 is the exact a*b/255 rounded.
inline int Mul8(int a, int b) {
  const int t = a * b + 128;
  return (t + (t >> 8)) >> 8;
}
inline int Clamp8(int v) { return v < 0 ? 0 : (v > 255 ? 255 : v); }
// Float to 0..255; NaN and out-of-range values clamp.
inline int ToByte(float v) {
  v = v > 0.0f ? (v < 255.0f ? v : 255.0f) : 0.0f;
  return static_cast<int>(v + 0.5f);
}
inline int FastFloor(float v) {
  const int i = static_cast<int>(v);
  return i - (v < static_cast<float>(i) ? 1 : 0);
}
// Texture coordinates scaled to texels beyond this are meaningless; the
// limit keeps the float-to-int conversions defined.
inline float SafeCoord(float v) { return (v > -4194304.0f && v < 4194304.0f) ? v : 0.0f; }

inline std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {  // b > 0
  const std::int64_t q = a / b;
  return (a % b != 0 && a < 0) ? q - 1 : q;
}
inline std::int64_t CeilDiv(std::int64_t a, std::int64_t b) { return -FloorDiv(-a, b); }

inline bool Compare(std::uint32_t func, float a, float b) {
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

inline bool CompareInt(std::uint32_t func, int a, int b) {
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

inline Rgba Unpack(std::uint32_t c) {
  return {static_cast<int>((c >> 16) & 0xFF), static_cast<int>((c >> 8) & 0xFF), static_cast<int>(c & 0xFF),
          static_cast<int>(c >> 24)};
}
inline std::uint32_t Pack(const Rgba& c) {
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

inline int Address(int i, int n, int mask, std::uint32_t mode, bool& outside) {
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

inline std::uint32_t Lerp2(std::uint32_t a, std::uint32_t b, std::uint32_t t) {
  const std::uint32_t rb = (((a & 0xFF00FFu) * (256 - t) + (b & 0xFF00FFu) * t) >> 8) & 0xFF00FFu;
  const std::uint32_t ag = (((a >> 8) & 0xFF00FFu) * (256 - t) + ((b >> 8) & 0xFF00FFu) * t) & 0xFF00FF00u;
  return rb | ag;
}

inline std::uint32_t Fetch(const TriangleTexture& t, int x, int y) {
  bool outside = false;
  const int ax = Address(x, t.width, t.maskU, t.addressU, outside);
  const int ay = Address(y, t.height, t.maskV, t.addressV, outside);
  return outside ? t.border : t.texels[static_cast<std::size_t>(ay) * t.width + ax];
}

inline std::uint32_t Sample(const TriangleTexture& t, float u, float v) {
  if (!t.texels) return 0xFFFFFFFFu;
  if (!t.linear) {
    return Fetch(t, FastFloor(SafeCoord(u * t.scaleU)), FastFloor(SafeCoord(v * t.scaleV)));
  }
  const float fu = SafeCoord(u * t.scaleU - 0.5f), fv = SafeCoord(v * t.scaleV - 0.5f);
  const int x0 = FastFloor(fu), y0 = FastFloor(fv);
  const std::uint32_t wx = static_cast<std::uint32_t>((fu - static_cast<float>(x0)) * 256.0f);
  const std::uint32_t wy = static_cast<std::uint32_t>((fv - static_cast<float>(y0)) * 256.0f);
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
      const int dot = ((c1.r - 128) * (c2.r - 128) + (c1.g - 128) * (c2.g - 128) + (c1.b - 128) * (c2.b - 128)) / 32;
      const int v = Clamp8(dot);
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

// ---------------------------------------------------------------------------
// Triangle set-up

// Interpolated quantities: slot 0 depth, 1 reciprocal w, then the attributes
// the pipeline reads (premultiplied by the reciprocal w when perspective).
constexpr int kSlotZ = 0;
constexpr int kSlotRhw = 1;
constexpr int kSlotDiffuse = 2;
constexpr int kSlotSpecular = 6;
constexpr int kSlotTex = 10;
constexpr int kSlotCount = kSlotTex + 2 * static_cast<int>(kMaxTextureStages);

struct Planes {
  float value[kSlotCount];  // at the first pixel of the bounding box
  float dx[kSlotCount];
  float dy[kSlotCount];
};

void ChooseLevel(const SamplerSetup& sampler, float dudx, float dvdx, float dudy, float dvdy, TriangleTexture& out) {
  const TextureBinding& binding = *sampler.binding;
  // Level of detail from the texel footprint of one pixel (level 0 texels).
  const TextureLevel& base = binding.levels[0];
  const float sx = std::sqrt(dudx * dudx * base.width * base.width + dvdx * dvdx * base.height * base.height);
  const float sy = std::sqrt(dudy * dudy * base.width * base.width + dvdy * dvdy * base.height * base.height);
  const float rho = std::max(sx, sy);
  const bool minify = rho > 1.0f;
  int level = static_cast<int>(std::min(sampler.maxMipLevel, static_cast<std::uint32_t>(binding.levelCount - 1)));
  if (minify && sampler.mipFilter != D3DTEXF_NONE && binding.levelCount > 1) {
    const float lod = std::log2(rho);
    const int chosen = sampler.mipFilter == D3DTEXF_POINT ? static_cast<int>(lod + 0.5f) : static_cast<int>(lod);
    level = std::clamp(chosen, level, binding.levelCount - 1);
  }
  const TextureLevel& l = binding.levels[level];
  out.texels = l.texels;
  out.width = std::max(1, l.width);
  out.height = std::max(1, l.height);
  out.scaleU = static_cast<float>(out.width);
  out.scaleV = static_cast<float>(out.height);
  const std::uint32_t filter = minify ? sampler.minFilter : sampler.magFilter;
  out.linear = filter == D3DTEXF_LINEAR || filter == D3DTEXF_ANISOTROPIC;
  out.addressU = sampler.addressU;
  out.addressV = sampler.addressV;
  out.border = sampler.border;
  const bool pow2U = (out.width & (out.width - 1)) == 0, pow2V = (out.height & (out.height - 1)) == 0;
  out.maskU = sampler.addressU == D3DTADDRESS_WRAP && pow2U ? out.width - 1 : -1;
  out.maskV = sampler.addressV == D3DTADDRESS_WRAP && pow2V ? out.height - 1 : -1;
}

template <bool kPersp, bool kDepth, bool kTex, bool kBlend>
void FillTriangle(const PixelPipeline& p, const RasterVertex& a, const RasterVertex& b0, const RasterVertex& c0,
                  std::uint32_t cullMode, std::uint64_t& drawn) {
  // Snap to 1/256 pixel; coordinates are clamped so the products fit.
  auto snap = [](float v) {
    v = v > -1048576.0f ? (v < 1048576.0f ? v : 1048576.0f) : -1048576.0f;
    return static_cast<std::int64_t>(std::lrint(v * 256.0f));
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

  // Edge i runs from vertex i to vertex i+1; inside is E >= 0 after the
  // top-left bias (edges going up, or horizontal going right, are inclusive).
  std::int64_t rowE[3], stepX[3], stepY[3];
  for (int i = 0; i < 3; ++i) {
    const int j = (i + 1) % 3;
    const std::int64_t dx = X[j] - X[i], dy = Y[j] - Y[i];
    const bool inclusive = dy < 0 || (dy == 0 && dx > 0);
    rowE[i] = dx * ((static_cast<std::int64_t>(minY) << 8) - Y[i]) - dy * ((static_cast<std::int64_t>(minX) << 8) - X[i]) +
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
  int slots[kSlotCount];
  int slotCount = 0;
  auto plane = [&](int slot, float s0, float s1, float s2) {
    const float d1 = s1 - s0, d2 = s2 - s0;
    const float dx = (d1 * y2 - d2 * y1) * inverseArea;
    const float dy = (d2 * x1 - d1 * x2) * inverseArea;
    planes.dx[slot] = dx;
    planes.dy[slot] = dy;
    planes.value[slot] = s0 + dx * ox + dy * oy;
    slots[slotCount++] = slot;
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
  const bool interpolateSpecular = (p.specularAdd || p.combiner == Combiner::General) && !p.flatShade;
  if (interpolateSpecular) {
    for (int k = 0; k < 4; ++k)
      plane(kSlotSpecular + k, v[0]->attr[kAttrSpecular + k] * w0, v[1]->attr[kAttrSpecular + k] * w1,
            v[2]->attr[kAttrSpecular + k] * w2);
  }
  TriangleTexture textures[kMaxTextureStages];
  const int texStages = kTex ? (p.combiner == Combiner::General ? p.stageCount : 1) : 0;
  for (int s = 0; s < texStages; ++s) {
    const int at = kAttrTex + 2 * s;
    plane(kSlotTex + 2 * s, v[0]->attr[at] * w0, v[1]->attr[at] * w1, v[2]->attr[at] * w2);
    plane(kSlotTex + 2 * s + 1, v[0]->attr[at + 1] * w0, v[1]->attr[at + 1] * w1, v[2]->attr[at + 1] * w2);
    if (p.samplers[s].binding && p.samplers[s].binding->levelCount > 0) {
      // Screen derivatives of u, v at the centroid (exact for affine mapping).
      float dudx = planes.dx[kSlotTex + 2 * s], dvdx = planes.dx[kSlotTex + 2 * s + 1];
      float dudy = planes.dy[kSlotTex + 2 * s], dvdy = planes.dy[kSlotTex + 2 * s + 1];
      if (kPersp) {
        const float cw = (w0 + w1 + w2) / 3.0f;
        const float cu = (v[0]->attr[at] * w0 + v[1]->attr[at] * w1 + v[2]->attr[at] * w2) / 3.0f / cw;
        const float cv = (v[0]->attr[at + 1] * w0 + v[1]->attr[at + 1] * w1 + v[2]->attr[at + 1] * w2) / 3.0f / cw;
        const float dwdx = planes.dx[kSlotRhw], dwdy = planes.dy[kSlotRhw];
        dudx = (dudx - cu * dwdx) / cw;
        dvdx = (dvdx - cv * dwdx) / cw;
        dudy = (dudy - cu * dwdy) / cw;
        dvdy = (dvdy - cv * dwdy) / cw;
      }
      ChooseLevel(p.samplers[s], dudx, dvdx, dudy, dvdy, textures[s]);
    }
  }

  std::uint32_t* colourRow = p.colour + static_cast<std::size_t>(minY) * p.targetWidth;
  float* depthRow = kDepth ? p.depth + static_cast<std::size_t>(minY) * p.depthPitch : nullptr;
  float rowValue[kSlotCount];
  for (int k = 0; k < slotCount; ++k) rowValue[slots[k]] = planes.value[slots[k]];
  const bool maskWrites = p.colourWriteMask != 0xFFFFFFFFu;
  const std::uint32_t alphaRef = p.alphaRef & 0xFF;

  for (int y = minY; y <= maxY; ++y) {
    // Covered span of this row from the three edge functions.
    std::int64_t left = 0, right = maxX - minX;
    for (int i = 0; i < 3 && left <= right; ++i) {
      const std::int64_t e = rowE[i], s = stepX[i];
      if (s > 0) {
        if (e < 0) left = std::max(left, CeilDiv(-e, s));
      } else if (s < 0) {
        right = std::min(right, FloorDiv(e, -s));
      } else if (e < 0) {
        right = -1;
      }
    }
    if (left <= right) {
      float value[kSlotCount];
      for (int k = 0; k < slotCount; ++k) {
        const int slot = slots[k];
        value[slot] = rowValue[slot] + planes.dx[slot] * static_cast<float>(left);
      }
      for (int x = minX + static_cast<int>(left); x <= minX + static_cast<int>(right); ++x) {
        do {
          float z = 0.0f;
          if constexpr (kDepth) {
            z = value[kSlotZ];
            z = z < 0.0f ? 0.0f : (z > 1.0f ? 1.0f : z);
            if (p.depthTest && !Compare(p.depthFunc, z, depthRow[x])) break;
          }
          const float w = kPersp ? 1.0f / value[kSlotRhw] : 1.0f;
          Rgba diffuse = fixedDiffuse;
          if (!constantDiffuse) {
            diffuse = {ToByte(value[kSlotDiffuse] * w), ToByte(value[kSlotDiffuse + 1] * w),
                       ToByte(value[kSlotDiffuse + 2] * w), ToByte(value[kSlotDiffuse + 3] * w)};
          }
          Rgba specular = fixedSpecular;
          if (interpolateSpecular) {
            specular = {ToByte(value[kSlotSpecular] * w), ToByte(value[kSlotSpecular + 1] * w),
                        ToByte(value[kSlotSpecular + 2] * w), ToByte(value[kSlotSpecular + 3] * w)};
          }
          Rgba colour;
          switch (p.combiner) {
            case Combiner::Diffuse: colour = diffuse; break;
            case Combiner::Texture:
              colour = Unpack(kTex ? Sample(textures[0], value[kSlotTex] * w, value[kSlotTex + 1] * w) : 0xFFFFFFFFu);
              break;
            case Combiner::TextureModulateDiffuse: {
              const Rgba t =
                  Unpack(kTex ? Sample(textures[0], value[kSlotTex] * w, value[kSlotTex + 1] * w) : 0xFFFFFFFFu);
              colour = {Mul8(t.r, diffuse.r), Mul8(t.g, diffuse.g), Mul8(t.b, diffuse.b), Mul8(t.a, diffuse.a)};
              break;
            }
            default: {
              std::uint32_t texels[kMaxTextureStages];
              for (int s = 0; s < p.stageCount; ++s) {
                texels[s] = kTex && p.stages[s].usesTexture
                                ? Sample(textures[s], value[kSlotTex + 2 * s] * w, value[kSlotTex + 2 * s + 1] * w)
                                : 0xFFFFFFFFu;
              }
              colour = GeneralCombine(p, diffuse, specular, texels);
              break;
            }
          }
          if (p.specularAdd) {
            colour.r = Clamp8(colour.r + specular.r);
            colour.g = Clamp8(colour.g + specular.g);
            colour.b = Clamp8(colour.b + specular.b);
          }
          if (p.alphaTest && !CompareInt(p.alphaFunc, colour.a, static_cast<int>(alphaRef))) break;
          std::uint32_t pixel = kBlend ? Blend(p, colour, colourRow[x]) : Pack(colour);
          if (maskWrites) pixel = (pixel & p.colourWriteMask) | (colourRow[x] & ~p.colourWriteMask);
          colourRow[x] = pixel;
          if constexpr (kDepth) {
            if (p.depthWrite) depthRow[x] = z;
          }
          ++drawn;
        } while (false);
        for (int k = 0; k < slotCount; ++k) value[slots[k]] += planes.dx[slots[k]];
      }
    }
    for (int i = 0; i < 3; ++i) rowE[i] += stepY[i];
    for (int k = 0; k < slotCount; ++k) rowValue[slots[k]] += planes.dy[slots[k]];
    colourRow += p.targetWidth;
    if (kDepth) depthRow += p.depthPitch;
  }
}

using Routine = void (*)(const PixelPipeline&, const RasterVertex&, const RasterVertex&, const RasterVertex&,
                         std::uint32_t, std::uint64_t&);

template <bool P, bool D, bool T>
constexpr Routine Pick(bool blend) {
  return blend ? &FillTriangle<P, D, T, true> : &FillTriangle<P, D, T, false>;
}

template <bool P, bool D>
constexpr Routine Pick(bool texture, bool blend) {
  return texture ? Pick<P, D, true>(blend) : Pick<P, D, false>(blend);
}

template <bool P>
constexpr Routine Pick(bool depth, bool texture, bool blend) {
  return depth ? Pick<P, true>(texture, blend) : Pick<P, false>(texture, blend);
}

}  // namespace

void Rasteriser::Begin(const PixelPipeline& pipeline) {
  m_pipeline = &pipeline;
  const bool depth = pipeline.depth && (pipeline.depthTest || pipeline.depthWrite);
  bool texture = false;
  for (int s = 0; s < pipeline.stageCount; ++s) texture |= pipeline.stages[s].usesTexture;
  if (pipeline.combiner == Combiner::Texture || pipeline.combiner == Combiner::TextureModulateDiffuse)
    texture = true;
  m_routines[0] = Pick<false>(depth, texture, pipeline.blend);
  m_routines[1] = Pick<true>(depth, texture, pipeline.blend);
}

void Rasteriser::Triangle(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
  if (m_pipeline) Draw(a, b, c, m_pipeline->cullMode);
}

void Rasteriser::TriangleNoCull(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c) {
  Draw(a, b, c, D3DCULL_NONE);
}

void Rasteriser::Draw(const RasterVertex& a, const RasterVertex& b, const RasterVertex& c, std::uint32_t cullMode) {
  if (!m_pipeline || !m_pipeline->colour) return;
  // Affine interpolation is exact when the three reciprocal w agree.
  const bool perspective = !(a.rhw == b.rhw && a.rhw == c.rhw);
  m_routines[perspective ? 1 : 0](*m_pipeline, a, b, c, cullMode, m_pixels);
}

}  // namespace d3d9::detail
