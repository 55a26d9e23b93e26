#include "platform/d3d9/detail/gl/gl_program.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "platform/d3d9/detail/pixel_shader.h"

namespace d3d9::detail {

bool GlProgramKey::operator==(const GlProgramKey& other) const {
  if (stageCount != other.stageCount || flatShade != other.flatShade || specularAdd != other.specularAdd ||
      fog != other.fog || alphaTest != other.alphaTest || alphaFunc != other.alphaFunc ||
      pixelShader != other.pixelShader || spans != other.spans || plain != other.plain ||
      wholeColours != other.wholeColours)
    return false;
  for (int s = 0; s < stageCount; ++s) {
    const Stage& a = stages[s];
    const Stage& b = other.stages[s];
    if (a.colorOp != b.colorOp || a.colorArg0 != b.colorArg0 || a.colorArg1 != b.colorArg1 ||
        a.colorArg2 != b.colorArg2 || a.alphaOp != b.alphaOp || a.alphaArg0 != b.alphaArg0 ||
        a.alphaArg1 != b.alphaArg1 || a.alphaArg2 != b.alphaArg2 || a.resultArg != b.resultArg ||
        a.sampled != b.sampled || a.projected != b.projected || a.cube != b.cube ||
        a.pointMinLinearMag != b.pointMinLinearMag)
      return false;
  }
  return true;
}

std::size_t GlProgramKeyHash::operator()(const GlProgramKey& key) const {
  std::size_t h = 1469598103934665603ull;
  auto mix = [&h](std::uint64_t v) { h = (h ^ v) * 1099511628211ull; };
  mix(key.stageCount);
  mix((key.flatShade ? 1u : 0u) | (key.specularAdd ? 2u : 0u) | (key.fog ? 4u : 0u) | (key.alphaTest ? 8u : 0u) |
      (static_cast<std::uint32_t>(key.alphaFunc) << 4) | (key.spans ? 1u << 12 : 0u) | (key.plain ? 1u << 13 : 0u) |
      (key.wholeColours ? 1u << 14 : 0u));
  mix(reinterpret_cast<std::uintptr_t>(key.pixelShader));
  for (int s = 0; s < key.stageCount; ++s) {
    const GlProgramKey::Stage& st = key.stages[s];
    mix(st.colorOp | (static_cast<std::uint64_t>(st.alphaOp) << 32));
    mix(st.colorArg0 | (static_cast<std::uint64_t>(st.colorArg1) << 16) | (static_cast<std::uint64_t>(st.colorArg2) << 32));
    mix(st.alphaArg0 | (static_cast<std::uint64_t>(st.alphaArg1) << 16) | (static_cast<std::uint64_t>(st.alphaArg2) << 32));
    mix(st.resultArg | (st.sampled ? 1ull << 32 : 0) | (st.projected ? 1ull << 33 : 0) | (st.cube ? 1ull << 34 : 0) |
        (st.pointMinLinearMag ? 1ull << 35 : 0));
  }
  return h;
}

GlProgramKey MakeProgramKey(const PixelPipeline& p) {
  GlProgramKey key;
  key.stageCount = static_cast<std::uint8_t>(p.stageCount);
  key.flatShade = p.flatShade;
  key.specularAdd = p.specularAdd;
  key.fog = p.fog;
  key.alphaTest = p.alphaTest && p.alphaFunc != D3DCMP_ALWAYS;
  key.alphaFunc = key.alphaTest ? static_cast<std::uint8_t>(p.alphaFunc) : 0;
  key.pixelShader = p.pixelShader ? p.pixelShader->program.get() : nullptr;
  for (int s = 0; s < p.stageCount; ++s) {
    const StageSetup& st = p.stages[s];
    key.stages[s] = {st.colorOp,  st.colorArg0, st.colorArg1, st.colorArg2, st.alphaOp,
                     st.alphaArg0, st.alphaArg1, st.alphaArg2, st.resultArg,
                     st.usesTexture && p.samplers[s].binding != nullptr, p.samplers[s].projected, false, false};
  }
  return key;
}

namespace {

std::string Stage(int s) { return std::to_string(s); }

// The inputs a program's pixel stage reads, so that every program declares
// and interpolates only those: the specular colour where a stage operation
// reads it, it is added or its alpha is the fog factor (and under a pixel
// shader, whose v1 it is); a stage's coordinates where it samples (all of
// them under a pixel shader, whose texture-coordinate instructions read them).
bool ReadsSpecular(const GlProgramKey& key) {
  if (key.pixelShader || key.specularAdd || key.fog) return true;
  for (int t = 0; t < key.stageCount; ++t)
    if (StageReads(key.stages[t], D3DTA_SPECULAR)) return true;
  return false;
}

bool ReadsCoordinates(const GlProgramKey& key, int t) { return key.pixelShader || key.stages[t].sampled; }

// The colours' interpolation qualifier: flat shading, or one colour a draw.
std::string Shade(const GlProgramKey& key) { return key.flatShade || key.wholeColours ? "flat " : ""; }

// A stage argument as an ivec4 expression (0..255 a channel).
std::string Argument(std::uint32_t arg, int s, bool alpha) {
  std::string v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "diffuse"; break;
    case D3DTA_CURRENT: v = "current"; break;
    case D3DTA_TEXTURE: v = "tex" + Stage(s); break;
    case D3DTA_TFACTOR: v = "factor"; break;
    case D3DTA_SPECULAR: v = "specular"; break;
    case D3DTA_TEMP: v = "temp"; break;
    default: v = "ivec4(255)"; break;
  }
  if (arg & D3DTA_COMPLEMENT) v = "(ivec4(255) - " + v + ")";
  if ((arg & D3DTA_ALPHAREPLICATE) && !alpha) v = "ivec4((" + v + ").a)";
  return v;
}

// One stage operation on whole ivec4s; a1..a0 name the arguments.
std::string Operation(std::uint32_t op, int s) {
  const std::string tex = "tex" + Stage(s);
  auto blend = [](const std::string& alpha) {
    return "mul8(a1, ivec4(" + alpha + ")) + mul8(a2, ivec4(255 - " + alpha + "))";
  };
  switch (op) {
    case D3DTOP_SELECTARG1: return "a1";
    case D3DTOP_SELECTARG2: return "a2";
    case D3DTOP_MODULATE: return "mul8(a1, a2)";
    case D3DTOP_MODULATE2X: return "clamp8(mul8(a1, a2) * 2)";
    case D3DTOP_MODULATE4X: return "clamp8(mul8(a1, a2) * 4)";
    case D3DTOP_ADD: return "clamp8(a1 + a2)";
    case D3DTOP_ADDSIGNED: return "clamp8(a1 + a2 - 128)";
    case D3DTOP_ADDSIGNED2X: return "clamp8((a1 + a2 - 128) * 2)";
    case D3DTOP_SUBTRACT: return "clamp8(a1 - a2)";
    case D3DTOP_ADDSMOOTH: return "clamp8(a1 + a2 - mul8(a1, a2))";
    case D3DTOP_BLENDDIFFUSEALPHA: return blend("diffuse.a");
    case D3DTOP_BLENDTEXTUREALPHA: return blend(tex + ".a");
    case D3DTOP_BLENDFACTORALPHA: return blend("factor.a");
    case D3DTOP_BLENDTEXTUREALPHAPM: return "clamp8(a1 + mul8(a2, ivec4(255 - " + tex + ".a)))";
    case D3DTOP_BLENDCURRENTALPHA: return blend("current.a");
    case D3DTOP_MODULATEALPHA_ADDCOLOR: return "clamp8(a1 + mul8(ivec4(a1.a), a2))";
    case D3DTOP_MODULATEINVALPHA_ADDCOLOR: return "clamp8(a1 + mul8(ivec4(255 - a1.a), a2))";
    case D3DTOP_MULTIPLYADD: return "clamp8(a0 + mul8(a1, a2))";
    case D3DTOP_LERP: return "mul8(a0, a1) + mul8(ivec4(255) - a0, a2)";
    default: return "a1";
  }
}

// Whether every stage only selects an argument for colour and alpha, and
// nothing after the stages changes the colour (no specular add, fog or
// alpha test): the pixel's colour is then one of its sources as they stand,
// which the program keeps as floats holding whole levels (0..255), exact
// without the integer arithmetic's conversions to integers and back.
bool SelectsOnly(const GlProgramKey& key) {
  if (key.pixelShader || key.specularAdd || key.fog || key.alphaTest) return false;
  auto selects = [](std::uint32_t op) { return op == D3DTOP_SELECTARG1 || op == D3DTOP_SELECTARG2; };
  for (int t = 0; t < key.stageCount; ++t) {
    const GlProgramKey::Stage& st = key.stages[t];
    if (!selects(st.colorOp) || !(selects(st.alphaOp) || st.alphaOp == D3DTOP_DISABLE)) return false;
  }
  return true;
}

// A stage argument as a vec4 of whole levels, for SelectsOnly's programs.
std::string LevelArgument(std::uint32_t arg, int s, bool alpha) {
  std::string v;
  switch (arg & D3DTA_SELECTMASK) {
    case D3DTA_DIFFUSE: v = "levelDiffuse"; break;
    case D3DTA_CURRENT: v = "current"; break;
    case D3DTA_TEXTURE: v = "vec4(tex" + Stage(s) + ")"; break;
    case D3DTA_TFACTOR: v = "vec4(factor)"; break;
    case D3DTA_SPECULAR: v = "levelSpecular"; break;
    case D3DTA_TEMP: v = "temp"; break;
    default: v = "vec4(255.0)"; break;
  }
  if (arg & D3DTA_COMPLEMENT) v = "(vec4(255.0) - " + v + ")";
  if ((arg & D3DTA_ALPHAREPLICATE) && !alpha) v = "vec4((" + v + ").a)";
  return v;
}

const char* Comparison(std::uint32_t func) {
  switch (func) {
    case D3DCMP_NEVER: return "false";
    case D3DCMP_LESS: return "a < uAlphaRef";
    case D3DCMP_EQUAL: return "a == uAlphaRef";
    case D3DCMP_LESSEQUAL: return "a <= uAlphaRef";
    case D3DCMP_GREATER: return "a > uAlphaRef";
    case D3DCMP_NOTEQUAL: return "a != uAlphaRef";
    case D3DCMP_GREATEREQUAL: return "a >= uAlphaRef";
    default: return "true";
  }
}


// ps_1_1 in GLSL with the interpreter's float arithmetic: registers are
// vec4 arrays (r, t), a co-issued instruction reads the copies taken before
// the instruction it pairs with, and every written value is kept within
// +-uPsMaxValue (a NaN becomes 0 as in the interpreter).
std::string PixelShaderRegister(const ShaderSource& s, bool before) {
  switch (s.type) {
    case kRegTemp: return std::string(before ? "br[" : "r[") + std::to_string(s.index) + "]";
    case kRegInput: return s.index == 0 ? "v0" : "v1";
    case kRegConst: return "c[" + std::to_string(s.index) + "]";
    default: return std::string(before ? "bt[" : "t[") + std::to_string(s.index) + "]";
  }
}

std::string PixelShaderRead(const ShaderSource& s) {
  static const char kNames[] = "xyzw";
  std::string v = PixelShaderRegister(s, true) + ".";
  for (int k = 0; k < 4; ++k) v += kNames[s.swizzle[k] & 3];
  switch (s.modifier) {
    case kModNegate: return "(-" + v + ")";
    case kModBias: return "(" + v + " - 0.5)";
    case kModBiasNegate: return "(0.5 - " + v + ")";
    case kModSign: return "(2.0 * " + v + " - 1.0)";
    case kModSignNegate: return "(1.0 - 2.0 * " + v + ")";
    case kModComplement: return "(1.0 - " + v + ")";
    case kModX2: return "(2.0 * " + v + ")";
    case kModX2Negate: return "(-2.0 * " + v + ")";
    default: return v;
  }
}

// A flat stage's coordinates: per pixel divided by q when it projects.
std::string StageCoords(const GlProgramKey::Stage& st, std::uint32_t n) {
  const std::string i = std::to_string(n);
  return st.projected ? "vTex" + i + ".xy / vTex" + i + ".w" : "vTex" + i + ".xy";
}

std::string PixelShaderBody(const GlProgramKey& key) {
  const ShaderProgram& program = *key.pixelShader;
  std::string s =
      "  vec4 v0 = vec4(diffuse) / 255.0;\n"
      "  vec4 v1 = vec4(specular) / 255.0;\n"
      "  vec4 c[8];\n"
      "  for (int i = 0; i < 8; ++i) c[i] = clamp(uPsConstants[i], -1.0, 1.0);\n"
      "  vec4 r[2] = vec4[2](vec4(0.0), vec4(0.0));\n"
      "  vec4 t[4] = vec4[4](vec4(0.0), vec4(0.0), vec4(0.0), vec4(0.0));\n"
      "  vec4 br[2] = r;\n"
      "  vec4 bt[4] = t;\n"
      "  vec4 sa, sb, sd, res;\n";
  for (const auto& def : program.floatDefs) {
    // The exact bits of each value.
    s += "  c[" + std::to_string(def.first) + "] = clamp(uintBitsToFloat(uvec4(";
    for (int k = 0; k < 4; ++k) {
      std::uint32_t bits;
      std::memcpy(&bits, &def.second[k], sizeof(bits));
      s += (k ? ", " : "") + std::to_string(bits) + "u";
    }
    s += ")), -1.0, 1.0);\n";
  }
  // Each stage's texel (sampled at the top of main) and its coordinates as
  // the rasteriser hands them over (u, v, the cube's r, 1).
  for (std::uint32_t n = 0; n < program.textureCount && n < key.stageCount; ++n) {
    const std::string i = std::to_string(n);
    const GlProgramKey::Stage& st = key.stages[n];
    s += "  vec4 texel" + i + " = " + (st.sampled ? "vec4(tex" + i + ") / 255.0" : std::string("vec4(0.0, 0.0, 0.0, 1.0)")) +
         ";\n";
    s += "  vec4 coord" + i + " = vec4(" + (st.cube ? "vTex" + i + ".xyz" : StageCoords(st, n) + ", 0.0") + ", 1.0);\n";
  }
  static const char kMask[] = "xyzw";
  for (const ShaderInstruction& op : program.code) {
    const std::string i = std::to_string(op.dst.index);
    switch (op.opcode) {
      case kOpTex: s += "  t[" + i + "] = texel" + i + ";\n"; continue;
      case kOpTexCoord: s += "  t[" + i + "] = vec4(clamp(coord" + i + ".xyz, 0.0, 1.0), 1.0);\n"; continue;
      case kOpTexKill: s += "  if (any(lessThan(coord" + i + ".xyz, vec3(0.0)))) discard;\n"; continue;
      case kOpNop: continue;
      default: break;
    }
    if (!op.coissue) s += "  br = r; bt = t;\n";
    s += "  sa = " + PixelShaderRead(op.src[0]) + ";\n";
    if (op.sourceCount > 1) s += "  sb = " + PixelShaderRead(op.src[1]) + ";\n";
    if (op.sourceCount > 2) s += "  sd = " + PixelShaderRead(op.src[2]) + ";\n";
    switch (op.opcode) {
      case kOpMov: s += "  res = sa;\n"; break;
      case kOpAdd: s += "  res = sa + sb;\n"; break;
      case kOpSub: s += "  res = sa - sb;\n"; break;
      case kOpMad: s += "  res = sa * sb + sd;\n"; break;
      case kOpMul: s += "  res = sa * sb;\n"; break;
      case kOpDp3: s += "  res = vec4(sa.x * sb.x + sa.y * sb.y + sa.z * sb.z);\n"; break;
      case kOpLrp: s += "  res = sa * sb + (1.0 - sa) * sd;\n"; break;
      default: s += "  res = mix(sd, sb, greaterThan(sa, vec4(0.5)));\n"; break;  // cnd
    }
    if (op.dst.shift == 1) s += "  res *= 2.0;\n";
    else if (op.dst.shift == 2) s += "  res *= 4.0;\n";
    else if (op.dst.shift == 15) s += "  res *= 0.5;\n";
    if (op.dst.saturate) s += "  res = mix(clamp(res, 0.0, 1.0), res, isnan(res));\n";
    s += "  res = mix(clamp(res, -uPsMaxValue, uPsMaxValue), vec4(0.0), isnan(res));\n";
    std::string mask;
    for (int k = 0; k < 4; ++k)
      if (op.dst.mask & (1u << k)) mask += kMask[k];
    s += std::string("  ") + (op.dst.type == kRegTemp ? "r[" : "t[") + i + "]." + mask + " = res." + mask + ";\n";
  }
  s += "  ivec4 current = ivec4(clamp(r[0], 0.0, 1.0) * 255.0 + 0.5);\n";
  return s;
}

// Texture sampling exactly as the rasteriser samples: its level of detail
// from the coordinate differences across each 2x2 quad, its 16.16 texel
// positions and 8-bit filter weights, its addressing, fetched texel by
// texel (no GL filtering, which differs from device to device).
//
// uSampler[s]: x, y the U and V address modes; z bit 0 magnification
// linear, bit 1 minification linear, bits 2-3 the mip filter (0 none,
// 1 nearest level, 2 blend of two), bits 8 and up the levels sampled;
// w the border colour (A8R8G8B8).
std::string SamplingFunctions(bool flat, bool cube, bool spans) {
  const std::string wrap = std::to_string(D3DTADDRESS_WRAP), mirror = std::to_string(D3DTADDRESS_MIRROR),
                    clampMode = std::to_string(D3DTADDRESS_CLAMP), border = std::to_string(D3DTADDRESS_BORDER),
                    mirrorOnce = std::to_string(D3DTADDRESS_MIRRORONCE);
  std::string s =
      "uniform uvec4 uSampler[8];\n"
      "uniform float uLodBias[8];\n"
      "ivec4 lerp8(ivec4 a, ivec4 b, int t) { return (a * (256 - t) + b * t) >> 8; }\n"
      "int positiveMod(int i, int n) { return i >= 0 ? i % n : n - 1 - ((-i - 1) % n); }\n"
      "int addressTexel(int i, int n, uint mode, inout bool outside) {\n"
      "  switch (mode) {\n"
      "    case " + clampMode + "u: return clamp(i, 0, n - 1);\n"
      "    case " + mirror + "u: { int m = positiveMod(i, 2 * n); return m < n ? m : 2 * n - 1 - m; }\n"
      "    case " + mirrorOnce + "u: return min(i < 0 ? -i - 1 : i, n - 1);\n"
      "    case " + border + "u: if (i < 0 || i >= n) outside = true; return clamp(i, 0, n - 1);\n"
      "    default: return positiveMod(i, n);\n"
      "  }\n"
      "}\n"
      "ivec4 borderColour(uint c) {\n"
      "  return ivec4(int((c >> 16) & 255u), int((c >> 8) & 255u), int(c & 255u), int(c >> 24));\n"
      "}\n"
      // Coordinates far outside any texture are pinned (not a number too).
      "vec2 fixedCoord(vec2 f) { return trunc(mix(clamp(f, -2.7e11, 2.7e11), vec2(-2.7e11), isnan(f))); }\n"
      // The 16.16 position of coordinates on a level of this size.
      "dvec2 texelPosition(vec2 uv, ivec2 size, bool linear) {\n"
      "  precise vec2 f = uv * vec2(size) * 65536.0 - (linear ? 32768.0 : 0.0);\n"
      "  return dvec2(fixedCoord(f));\n"
      "}\n";
  // One texel of a level, addressed as the sampler says, for each kind of
  // texture (`level` names the face's layer of a cube), and the bilinear
  // filter over four of them.
  auto levelFunctions = [&](const std::string& kind, const std::string& sampler, const std::string& where,
                            const std::string& lod) {
    return "ivec4 fetch" + kind + "(" + sampler + " t, int level, ivec2 size, ivec2 p, uvec4 setup) {\n"
           "  bool outside = false;\n"
           "  int x = addressTexel(p.x, size.x, setup.x, outside);\n"
           "  int y = addressTexel(p.y, size.y, setup.y, outside);\n"
           "  if (outside) return borderColour(setup.w);\n"
           "  return ivec4(round(texelFetch(t, " + where + ", " + lod + ") * 255.0));\n"
           "}\n";
  };
  auto bilinearFunction = [&](const std::string& kind, const std::string& sampler) {
    return
           // f: the texel position in 16.16 units, for linear filtering
           // half a texel back (whole numbers, exact in doubles).
           "ivec4 sampleLevel" + kind + "(" + sampler + " t, int level, ivec2 size, dvec2 f, bool linear, uvec4 setup) {\n"
           "  ivec2 p = ivec2(floor(f / 65536.0lf));\n"
           "  ivec4 c = fetch" + kind + "(t, level, size, p, setup);\n"
           "  if (!linear) return c;\n"
           "  ivec2 w = ivec2(mod(floor(f / 256.0lf), 256.0lf));\n"
           "  ivec4 top = lerp8(c, fetch" + kind + "(t, level, size, p + ivec2(1, 0), setup), w.x);\n"
           "  ivec4 bottom = lerp8(fetch" + kind + "(t, level, size, p + ivec2(0, 1), setup),\n"
           "                       fetch" + kind + "(t, level, size, p + ivec2(1, 1), setup), w.x);\n"
           "  return lerp8(top, bottom, w.y);\n"
           "}\n";
  };
  if (flat) {
    s += levelFunctions("Flat", "sampler2D", "ivec2(x, y)", "level");
    s +=
        // A level through the texture's own filters, set as the sampler's:
        // its magnification filter unless minified, its minification filter
        // at the chosen level otherwise. (Only a nearest minification of the
        // first level under a linear magnification filter, which GL would
        // filter linearly, is fetched; `pointMin` says whether the stage's
        // filters are those, and the fetch is left out of programs whose
        // stages cannot take it.)
        "ivec4 filterFlat(sampler2D t, int level, vec2 uv, bool linear, bool minify, uvec4 setup, bool pointMin) {\n"
        "  if (pointMin && minify && level == 0 && !linear && (setup.z & 1u) != 0u) {\n"
        "    ivec2 size = max(textureSize(t, 0), ivec2(1));\n"
        "    return fetchFlat(t, 0, size, ivec2(floor(uv * vec2(size))), setup);\n"
        "  }\n"
        "  float lod = minify ? (level == 0 ? 1.0 / 256.0 : float(level)) : -1.0;\n"
        "  return ivec4(round(textureLod(t, uv, lod) * 255.0));\n"
        "}\n";
    s +=
        // The differences across the pixel's quad: its top row's in x and
        // its left column's in y, whichever pixel of the quad this is.
        "void quadDifferences(vec2 v, out vec2 dx, out vec2 dy) {\n"
        "  vec2 fx = dFdxFine(v), fy = dFdyFine(v);\n"
        "  vec2 fxy = dFdyFine(fx), fyx = dFdxFine(fy);\n"
        "  dx = (int(gl_FragCoord.y) & 1) != 0 ? fx - fxy : fx;\n"
        "  dy = (int(gl_FragCoord.x) & 1) != 0 ? fy - fyx : fy;\n"
        "}\n"
        // Level of detail: log2 of the longer footprint in first-level
        // texels, plus the bias; above 0 the texture is minified.
        "ivec4 sampleFlat(sampler2D t, vec2 uv, vec2 dx, vec2 dy, uvec4 setup, float bias, bool pointMin) {\n"
        "  vec2 size = vec2(max(textureSize(t, 0), ivec2(1)));\n"
        "  precise float sx = dx.x * dx.x * size.x * size.x + dx.y * dx.y * size.y * size.y;\n"
        "  precise float sy = dy.x * dy.x * size.x * size.x + dy.y * dy.y * size.y * size.y;\n"
        "  float m = sx < sy ? sy : sx;\n"
        "  precise float lod = 0.5 * log2(m) + bias;\n"
        "  if (isnan(m) || isnan(bias)) lod = 0.0;\n"
        "  else if (m <= 0.0) lod = -32.0;\n"
        "  else if (isinf(m)) lod = 32.0;\n"
        "  else lod = clamp(lod, -32.0, 32.0);\n"
        "  bool minify = lod > 0.0;\n"
        "  bool linear = (setup.z & (minify ? 2u : 1u)) != 0u;\n"
        "  int last = int(setup.z >> 8) - 1;\n"
        "  uint mip = (setup.z >> 2) & 3u;\n"
        "  int level0 = 0, level1 = 0, weight = 0;\n"
        "  if (minify && last > 0 && mip == 1u) {\n"
        "    precise float nearest = lod + 0.5;\n"
        "    level0 = min(last, int(nearest));\n"
        "  } else if (minify && last > 0 && mip == 2u) {\n"
        "    int whole = int(lod);\n"
        "    level0 = min(last, whole);\n"
        "    level1 = min(last, whole + 1);\n"
        "    if (level1 != level0) weight = min(255, int((lod - float(whole)) * 256.0));\n"
        "  }\n"
        "  ivec4 c = filterFlat(t, level0, uv, linear, minify, setup, pointMin);\n"
        "  return weight == 0 ? c : lerp8(c, filterFlat(t, level1, uv, linear, minify, setup, pointMin), weight);\n"
        "}\n";
  }
  if (flat && spans) {
    s +=
        // Where the rasteriser draws a triangle a row at a time without
        // choosing levels per pixel, it steps texel positions along each
        // row's covered run: affine triangles by a whole step from the run's
        // first pixel, perspective ones in 16-pixel segments, exact at each
        // segment's ends and stepped evenly between. The fragment finds its
        // run from the triangle's edges as the rasteriser finds it (edge i
        // covers x on row y when gEdgeRow[i] * y + gEdgeColumn[i] * x +
        // gEdgeConstant[i] >= 0, in 1/256 pixels) and its coordinates
        // anywhere on the row from their differences to the next pixel.
        // gSpanMode: 0 exact, 1 affine, 2 perspective.
        "flat in dvec3 gEdgeRow, gEdgeColumn, gEdgeConstant;\n"
        "flat in int gSpanMode;\n"
        "uniform ivec2 uClipColumns;\n"  // first and last column drawn
        "bool coveredRun(out int first, out int last) {\n"
        "  first = 0; last = -1;\n"
        "  if (gSpanMode == 0) return false;\n"
        "  dvec3 c = gEdgeRow * (double(int(gl_FragCoord.y)) * 256.0lf) + gEdgeConstant;\n"
        "  double lo = double(uClipColumns.x), hi = double(uClipColumns.y);\n"
        "  for (int i = 0; i < 3; ++i) {\n"
        "    double s = gEdgeColumn[i];\n"
        "    if (s > 0.0lf) lo = max(lo, ceil(-c[i] / s));\n"
        "    else if (s < 0.0lf) hi = min(hi, floor(c[i] / -s));\n"
        "    else if (c[i] < 0.0lf) return false;\n"
        "  }\n"
        "  int x = int(gl_FragCoord.x);\n"
        "  if (lo > double(x) || hi < double(x)) return false;\n"
        "  first = int(lo);\n"
        "  last = int(hi);\n"
        "  return true;\n"
        "}\n"
        // The texel position this pixel gets on its run: numerator and
        // denominator of the perspective division (the coordinates by 1/w,
        // and 1/w) with their differences to the next pixel of the row;
        // the first level, the magnification filter.
        "ivec4 sampleRun(sampler2D t, vec2 num, vec2 dnum, float den, float dden, int first, int last, uvec4 setup) {\n"
        "  ivec2 size = max(textureSize(t, 0), ivec2(1));\n"
        "  bool linear = (setup.z & 1u) != 0u;\n"
        "  vec2 scale = vec2(size) * 65536.0;\n"
        "  float offset = linear ? 32768.0 : 0.0;\n"
        "  int x = int(gl_FragCoord.x);\n"
        "  bool affine = gSpanMode == 1;\n"
        "  int start = affine ? first : first + ((x - first) / 16) * 16;\n"
        "  int count = min(16, last - start + 1);\n"
        "  float at = float(start - x), end = float(start + count - x);\n"
        "  precise vec2 from = (num + dnum * at) * (1.0 / (den + dden * at)) * scale - offset;\n"
        "  precise vec2 to = (num + dnum * end) * (1.0 / (den + dden * end)) * scale - offset;\n"
        "  precise vec2 step = affine ? dnum * scale : (to - from) * (1.0 / float(count));\n"
        "  vec2 f = fixedCoord(from) + float(x - start) * fixedCoord(step);\n"
        // The middle of the position's 16.16 step, where GL's filter finds
        // the rasteriser's texels and weights.
        "  return filterFlat(t, 0, (f + (linear ? 32768.5 : 0.5)) / scale, linear, false, setup, false);\n"
        "}\n";
  }
  if (cube) {
    // Cube faces are the layers of an array texture: the face by the
    // direction's major axis, its first level, the magnification filter,
    // clamped at the face's edges.
    s += levelFunctions("Face", "sampler2DArray", "ivec3(x, y, level)", "0") + bilinearFunction("Face", "sampler2DArray");
    s +=
        "ivec4 sampleCube(sampler2DArray t, vec3 d, uvec4 setup) {\n"
        "  vec3 a = abs(d);\n"
        "  float major, s, r;\n"
        "  int face;\n"
        "  if (a.x >= a.y && a.x >= a.z) { face = d.x >= 0.0 ? 0 : 1; major = a.x; s = d.x >= 0.0 ? -d.z : d.z; r = -d.y; }\n"
        "  else if (a.y >= a.z) { face = d.y >= 0.0 ? 2 : 3; major = a.y; s = d.x; r = d.y >= 0.0 ? d.z : -d.z; }\n"
        "  else { face = d.z >= 0.0 ? 4 : 5; major = a.z; s = d.z >= 0.0 ? d.x : -d.x; r = -d.y; }\n"
        "  precise vec2 uv = 0.5 * (vec2(s, r) / major + 1.0);\n"
        // Zero length (or not a number): the centre of the first face.
        "  if (!(major > 0.0) || isinf(major)) { face = 0; uv = vec2(0.5); }\n"
        "  ivec2 size = max(textureSize(t, 0).xy, ivec2(1));\n"
        "  bool linear = (setup.z & 1u) != 0u;\n"
        "  return sampleLevelFace(t, face, size, texelPosition(uv, size, linear), linear,\n"
        "                         uvec4(" + clampMode + "u, " + clampMode + "u, setup.zw));\n"
        "}\n";
  }
  return s;
}

}  // namespace

namespace {
// A screen-space vertex's clip position (aPosition: x, y, z, rhw), the lines
// every screen-space vertex program shares, so that each gives the later
// stages the same positions to the bit.
constexpr const char* kScreenPosition =
    "  float w = (aPosition.w > 0.0 && !isinf(aPosition.w)) ? 1.0 / aPosition.w : 1.0;\n"
    "  vec2 ndc = (aPosition.xy + 0.5) * uScale - 1.0;\n"
    "  gl_Position = vec4(ndc * w, aPosition.z * w, w);\n";
}  // namespace

std::string GlVertexSource(const GlProgramKey& key) {
  const std::string shade = Shade(key);
  const bool specular = ReadsSpecular(key);
  std::string s =
      "#version 450 core\n"
      "layout(location = 0) in vec4 aPosition;\n"
      "layout(location = 1) in vec4 aDiffuse;\n"
      "uniform vec2 uScale;\n" +
      shade + "out vec4 vDiffuse;\n";
  if (specular) s += "layout(location = 2) in vec4 aSpecular;\n" + shade + "out vec4 vSpecular;\n";
  for (int t = 0; t < key.stageCount; ++t)
    if (ReadsCoordinates(key, t))
      s += "layout(location = " + std::to_string(3 + t) + ") in vec4 aTex" + Stage(t) + ";\nout vec4 vTex" + Stage(t) +
           ";\n";
  // Screen positions have pixel centres on whole numbers (GL's sit on
  // halves) and row 0 at the top, which is row 0 of the target here too;
  // uScale is 2 over the viewport's edge. Clip w = 1 / rhw keeps the
  // interpolation perspective-correct. The per-vertex block as the geometry
  // stage reads it; with spans the screen position too.
  s += "out gl_PerVertex { vec4 gl_Position; };\n";
  if (key.spans) s += "out vec2 vScreen;\n";
  s += std::string("void main() {\n") + kScreenPosition +
       "  vDiffuse = aDiffuse;\n";
  if (specular) s += "  vSpecular = aSpecular;\n";
  for (int t = 0; t < key.stageCount; ++t)
    if (ReadsCoordinates(key, t)) s += "  vTex" + Stage(t) + " = aTex" + Stage(t) + ";\n";
  if (key.spans) s += "  vScreen = aPosition.xy;\n";
  s += "}\n";
  return s;
}

int GlViewportEdge(int width, int height) {
  int edge = 1;
  while (edge < width || edge < height) edge *= 2;
  return edge;
}

std::uint64_t GlPretransformedLayout::Bits() const {
  std::uint64_t bits = static_cast<std::uint64_t>(diffuse) | static_cast<std::uint64_t>(specular) << 2;
  for (std::size_t t = 0; t < kMaxTextureStages; ++t) {
    const Stage& st = stages[t];
    bits |= static_cast<std::uint64_t>((st.size & 7u) | (st.count & 7u) << 3 | (st.projected ? 1u : 0u) << 6)
            << (4 + 7 * t);
  }
  return bits;
}

// The same outputs as GlVertexSource's from the vertices as the caller laid
// them out: colours in whole levels (bytes rounded back from GL's
// normalisation, which is exact), each stage's coordinates padded and cut
// as the software device's vertex fetch does for pre-transformed vertices
// (no matrix: a set of n floats continues with 1, then 0; a count keeps
// that many, the rest 0; q is the last kept when the stage projects, else
// 1). The position lines are GlVertexSource's own (kScreenPosition).
std::string GlPretransformedVertexSource(const GlProgramKey& key, const GlPretransformedLayout& layout) {
  const std::string shade = Shade(key);
  const bool specular = ReadsSpecular(key);
  std::string s =
      "#version 450 core\n"
      "layout(location = 0) in vec4 aPosition;\n"
      "uniform vec2 uScale;\n" +
      shade + "out vec4 vDiffuse;\n";
  if (specular) s += shade + "out vec4 vSpecular;\n";
  if (layout.diffuse != GlPretransformedLayout::kAbsent) s += "layout(location = 1) in vec4 aDiffuse;\n";
  if (specular && layout.specular != GlPretransformedLayout::kAbsent) s += "layout(location = 2) in vec4 aSpecular;\n";
  for (int t = 0; t < key.stageCount; ++t) {
    if (!ReadsCoordinates(key, t)) continue;
    if (layout.stages[t].size)
      s += "layout(location = " + std::to_string(3 + t) + ") in vec4 aTex" + Stage(t) + ";\n";
    s += "out vec4 vTex" + Stage(t) + ";\n";
  }
  s += "out gl_PerVertex { vec4 gl_Position; };\n";
  if (key.spans) s += "out vec2 vScreen;\n";
  s += std::string("void main() {\n") + kScreenPosition;
  auto colour = [&s](GlPretransformedLayout::Colour kind, const char* out, const char* in, const char* absent) {
    switch (kind) {
      case GlPretransformedLayout::kBytes: s += std::string("  ") + out + " = round(" + in + " * 255.0);\n"; break;
      case GlPretransformedLayout::kFloats: s += std::string("  ") + out + " = " + in + " * 255.0;\n"; break;
      default: s += std::string("  ") + out + " = " + absent + ";\n"; break;
    }
  };
  colour(layout.diffuse, "vDiffuse", "aDiffuse", "vec4(255.0)");
  if (specular) colour(layout.specular, "vSpecular", "aSpecular", "vec4(0.0)");
  static const char* const kPadded[] = {"vec4(0.0, 0.0, 1.0, 0.0)", "vec4(a.x, 1.0, 0.0, 0.0)",
                                        "vec4(a.xy, 1.0, 0.0)", "vec4(a.xyz, 1.0)", "a"};
  for (int t = 0; t < key.stageCount; ++t) {
    if (!ReadsCoordinates(key, t)) continue;
    const GlPretransformedLayout::Stage& st = layout.stages[t];
    const std::string i = Stage(t);
    s += "  {\n";
    if (st.size) s += "    vec4 a = aTex" + i + ";\n";
    s += std::string("    vec4 c = ") + kPadded[std::min<int>(st.size, 4)] + ";\n";
    if (st.count >= 1 && st.count <= 4) {
      static const char* const kKept[] = {"", "vec4(c.x, 0.0, 0.0, 0.0)", "vec4(c.xy, 0.0, 0.0)",
                                          "vec4(c.xyz, 0.0)", "c"};
      static const char kNames[] = "xyzw";
      s += std::string("    c = ") + kKept[st.count] + ";\n";
      s += "    vTex" + i + " = vec4(c.xyz, " +
           (st.projected ? std::string("c.") + kNames[st.count - 1] : std::string("1.0")) + ");\n";
    } else {
      s += "    vTex" + i + " = vec4(c.xyz, 1.0);\n";
    }
    s += "  }\n";
  }
  if (key.spans) s += "  vScreen = aPosition.xy;\n";
  s += "}\n";
  return s;
}

std::string GlGeometrySource(const GlProgramKey& key, bool clipDistances) {
  if (!key.spans) return {};
  const std::string shade = Shade(key);
  // The per-vertex blocks as the vertex stage declares them.
  const std::string block =
      std::string("gl_PerVertex { vec4 gl_Position;") + (clipDistances ? " float gl_ClipDistance[2];" : "") + " }";
  std::string s = "#version 450 core\n"
                  "layout(triangles) in;\n"
                  "layout(triangle_strip, max_vertices = 3) out;\n"
                  "in " + block + " gl_in[];\nout " + block + ";\n" +
                  shade + "in vec4 vDiffuse[];\n" + shade + "out vec4 gDiffuse;\n";
  const bool specular = ReadsSpecular(key);
  if (specular) s += shade + "in vec4 vSpecular[];\n" + shade + "out vec4 gSpecular;\n";
  for (int t = 0; t < key.stageCount; ++t)
    if (ReadsCoordinates(key, t)) s += "in vec4 vTex" + Stage(t) + "[];\nout vec4 gTex" + Stage(t) + ";\n";
  if (key.spans) {
    s += "uniform float uViewportEdge;\n"
         "uniform bool uProjected;\n"
         "flat out dvec3 gEdgeRow, gEdgeColumn, gEdgeConstant;\n"
         "flat out int gSpanMode;\n";
    if (!clipDistances) s += "in vec2 vScreen[];\n";
    // Screen positions as the rasteriser has them: the pre-transformed
    // vertices' own, or clip space through the viewport. A triangle the
    // rasteriser would have clipped (near or far, far outside the target)
    // reaches it in other pieces: those are shaded exactly.
    s += "double snapCoord(float v) {\n"
         "  precise float t = clamp(v, -1048576.0, 1048576.0) * 256.0;\n"
         "  precise float r = t >= 0.0 ? t + 0.5 : t - 0.5;\n"
         "  return double(trunc(r));\n"
         "}\n";
  }
  s += "void main() {\n";
  if (key.spans) {
    s += "  dvec2 corner[3];\n"
         "  bool exact = false;\n"
         "  for (int i = 0; i < 3; ++i) {\n"
         "    vec4 p = gl_in[i].gl_Position;\n";
    if (clipDistances) {
      s += "    vec2 screen = (p.xy / p.w + 1.0) * 0.5 * uViewportEdge - 0.5;\n"
           "    exact = exact || !(p.w > 0.0) || gl_in[i].gl_ClipDistance[0] < 0.0 || gl_in[i].gl_ClipDistance[1] < 0.0;\n";
    } else {
      s += "    vec2 screen = vScreen[i];\n";
    }
    // Corners snapped to 1/256 pixel, turned clockwise; each edge's
    // function from the corners' exact whole numbers.
    s += "    exact = exact || any(greaterThan(abs(screen), vec2(16000.0))) || any(isnan(screen));\n"
         "    corner[i] = dvec2(snapCoord(screen.x), snapCoord(screen.y));\n"
         "  }\n"
         "  double area = (corner[1].x - corner[0].x) * (corner[2].y - corner[0].y) -\n"
         "                (corner[2].x - corner[0].x) * (corner[1].y - corner[0].y);\n"
         "  exact = exact || area == 0.0lf;\n"
         "  if (area < 0.0lf) { dvec2 swap = corner[1]; corner[1] = corner[2]; corner[2] = swap; }\n"
         "  dvec3 edgeRow, edgeColumn, edgeConstant;\n"
         "  for (int i = 0; i < 3; ++i) {\n"
         "    dvec2 a = corner[i], b = corner[(i + 1) % 3];\n"
         "    double dx = b.x - a.x, dy = b.y - a.y;\n"
         "    bool inclusive = dy < 0.0lf || (dy == 0.0lf && dx > 0.0lf);\n"
         "    edgeRow[i] = dx;\n"
         "    edgeColumn[i] = -dy * 256.0lf;\n"
         "    edgeConstant[i] = dy * a.x - dx * a.y + (inclusive ? 0.0lf : -1.0lf);\n"
         "  }\n"
         "  bool perspective = uProjected || gl_in[0].gl_Position.w != gl_in[1].gl_Position.w ||\n"
         "                     gl_in[0].gl_Position.w != gl_in[2].gl_Position.w;\n";
  }
  s += "  for (int i = 0; i < 3; ++i) {\n"
       "    gl_Position = gl_in[i].gl_Position;\n";
  if (clipDistances) s += "    gl_ClipDistance = gl_in[i].gl_ClipDistance;\n";
  s += "    gDiffuse = vDiffuse[i];\n";
  if (specular) s += "    gSpecular = vSpecular[i];\n";
  for (int t = 0; t < key.stageCount; ++t)
    if (ReadsCoordinates(key, t)) s += "    gTex" + Stage(t) + " = vTex" + Stage(t) + "[i];\n";
  if (key.spans) {
    s += "    gEdgeRow = edgeRow;\n"
         "    gEdgeColumn = edgeColumn;\n"
         "    gEdgeConstant = edgeConstant;\n"
         "    gSpanMode = exact ? 0 : perspective ? 2 : 1;\n";
  }
  s += "    EmitVertex();\n"
       "  }\n"
       "}\n";
  return s;
}

std::string GlFragmentSource(const GlProgramKey& key) {
  const std::string shade = Shade(key);
  std::string s = "#version 450 core\n";
  // Behind the geometry stage the inputs arrive under its names.
  if (key.spans) {
    s += "#define vDiffuse gDiffuse\n#define vSpecular gSpecular\n";
    for (int t = 0; t < key.stageCount; ++t) s += "#define vTex" + Stage(t) + " gTex" + Stage(t) + "\n";
  }
  const bool specularIn = ReadsSpecular(key);
  s += shade + "in vec4 vDiffuse;\n";
  if (specularIn) s += shade + "in vec4 vSpecular;\n";
  s += "uniform ivec4 uFactor;\n"
      "uniform ivec4 uFogColour;\n"
      "uniform int uAlphaRef;\n"
      "out vec4 fragColour;\n"
      // The rasteriser's exact a * b / 255, rounded.
      "ivec4 mul8(ivec4 a, ivec4 b) { ivec4 t = a * b + 128; return (t + (t >> 8)) >> 8; }\n"
      "ivec4 clamp8(ivec4 v) { return clamp(v, 0, 255); }\n"
      // Interpolated colours are cut to whole levels as the rasteriser's
      // fixed point does; the nudge keeps a constant 255 at 255.
      "ivec4 level(vec4 v) { return clamp8(ivec4(floor(v + 1.0 / 512.0))); }\n";
  if (key.pixelShader) s += "uniform vec4 uPsConstants[8];\nuniform float uPsMaxValue;\n";
  bool flat = false, cube = false;
  for (int t = 0; t < key.stageCount; ++t) {
    if (ReadsCoordinates(key, t)) s += "in vec4 vTex" + Stage(t) + ";\n";
    if (key.stages[t].sampled)
      s += "layout(binding = " + Stage(t) + ") uniform " + (key.stages[t].cube ? "sampler2DArray" : "sampler2D") +
           " uTexture" + Stage(t) + ";\n";
    flat |= key.stages[t].sampled && !key.stages[t].cube;
    cube |= key.stages[t].sampled && key.stages[t].cube;
  }
  if (key.plain) s += "uniform float uLodBias[8];\n";
  else if (flat || cube) s += SamplingFunctions(flat, cube, key.spans);
  // Whole colours are levels already: only their type changes.
  const std::string toLevels = key.wholeColours ? "ivec4(" : "level(";
  s += "void main() {\n"
       "  ivec4 diffuse = " + toLevels + "vDiffuse);\n";
  s += specularIn ? "  ivec4 specular = " + toLevels + "vSpecular);\n" : "  ivec4 specular = ivec4(0);\n";
  s += "  ivec4 factor = uFactor;\n";
  // Every texel first, while the whole quad runs (the differences need
  // its neighbours; a later discard would lose them).
  if (key.spans) s += "  int runFirst, runLast;\n  bool run = coveredRun(runFirst, runLast);\n";
  for (int t = 0; t < key.stageCount; ++t) {
    const GlProgramKey::Stage& st = key.stages[t];
    if (!st.sampled) continue;
    const std::string n = Stage(t);
    if (st.cube) {
      s += "  ivec4 tex" + n + " = sampleCube(uTexture" + n + ", vTex" + n + ".xyz, uSampler[" + n + "]);\n";
      continue;
    }
    s += "  vec2 uv" + n + " = " + StageCoords(st, static_cast<std::uint32_t>(t)) + ";\n";
    if (key.plain) {
      s += "  ivec4 tex" + n + " = ivec4(round(texture(uTexture" + n + ", uv" + n + ", uLodBias[" + n + "]) * 255.0));\n";
      continue;
    }
    if (!key.spans) {
      s += "  vec2 dx" + n + ", dy" + n + ";\n";
      s += "  quadDifferences(uv" + n + ", dx" + n + ", dy" + n + ");\n";
      s += "  ivec4 tex" + n + " = sampleFlat(uTexture" + n + ", uv" + n + ", dx" + n + ", dy" + n + ", uSampler[" + n +
           "], uLodBias[" + n + "], " + (st.pointMinLinearMag ? "true" : "false") + ");\n";
      continue;
    }
    // Off the rasteriser's runs: the first level as it samples without
    // choosing levels.
    const std::string exact =
        "filterFlat(uTexture" + n + ", 0, uv" + n + ", (uSampler[" + n + "].z & 1u) != 0u, false, uSampler[" + n + "], false)";
    // Perspective: the coordinates (or, projected, with q) times 1/w;
    // affine: the coordinates themselves.
    const std::string v = "vTex" + n;
    s += "  vec2 num" + n + " = " + v + ".xy * gl_FragCoord.w;\n";
    s += "  float den" + n + " = " + (st.projected ? v + ".w * " : std::string()) + "gl_FragCoord.w;\n";
    s += "  vec2 dnum" + n + " = dFdxFine(num" + n + "), duv" + n + " = dFdxFine(" + v + ".xy);\n";
    s += "  float dden" + n + " = dFdxFine(den" + n + ");\n";
    s += "  ivec4 tex" + n + " = !run ? " + exact + "\n";
    s += "      : gSpanMode == 1 ? sampleRun(uTexture" + n + ", " + v + ".xy, duv" + n + ", 1.0, 0.0, runFirst, runLast, uSampler[" +
         n + "])\n";
    s += "      : sampleRun(uTexture" + n + ", num" + n + ", dnum" + n + ", den" + n + ", dden" + n +
         ", runFirst, runLast, uSampler[" + n + "]);\n";
  }
  if (SelectsOnly(key)) {
    // level() in floats: the same whole levels for the colours the vertex
    // stages hand over (0..255, at most a rounding outside).
    // Whole colours arrive as they are.
    const std::string cut = key.wholeColours ? "" : "clamp(floor(";
    const std::string cutEnd = key.wholeColours ? "" : " + 1.0 / 512.0), 0.0, 255.0)";
    s += "  vec4 levelDiffuse = " + cut + "vDiffuse" + cutEnd + ";\n";
    s += specularIn ? "  vec4 levelSpecular = " + cut + "vSpecular" + cutEnd + ";\n" : "  vec4 levelSpecular = vec4(0.0);\n";
    s += "  vec4 current = levelDiffuse;\n"
         "  vec4 temp = vec4(0.0);\n"
         "  vec4 result;\n";
    for (int t = 0; t < key.stageCount; ++t) {
      const GlProgramKey::Stage& st = key.stages[t];
      if (!st.sampled) s += "  ivec4 tex" + Stage(t) + " = ivec4(255);\n";
      s += "  result = current;\n";
      s += "  result.rgb = (" + LevelArgument(st.colorOp == D3DTOP_SELECTARG1 ? st.colorArg1 : st.colorArg2, t, false) +
           ").rgb;\n";
      if (st.alphaOp != D3DTOP_DISABLE)
        s += "  result.a = (" + LevelArgument(st.alphaOp == D3DTOP_SELECTARG1 ? st.alphaArg1 : st.alphaArg2, t, true) +
             ").a;\n";
      s += (st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP ? "  temp = result;\n" : "  current = result;\n";
    }
    s += "  fragColour = current * (1.0 / 255.0);\n}\n";
    return s;
  }
  if (key.pixelShader) {
    s += PixelShaderBody(key);
  } else {
    s += "  ivec4 current = diffuse;\n"
         "  ivec4 temp = ivec4(0);\n"
         "  ivec4 a0, a1, a2, result;\n";
    for (int t = 0; t < key.stageCount; ++t) {
      const GlProgramKey::Stage& st = key.stages[t];
      const std::string n = Stage(t);
      if (!st.sampled) s += "  ivec4 tex" + n + " = ivec4(255);\n";
      s += "  result = current;\n";
      s += "  a1 = " + Argument(st.colorArg1, t, false) + ";\n";
      s += "  a2 = " + Argument(st.colorArg2, t, false) + ";\n";
      s += "  a0 = " + Argument(st.colorArg0, t, false) + ";\n";
      const bool dot3 = st.colorOp == D3DTOP_DOTPRODUCT3;
      if (dot3) {
        // 4 x the sum of (a - 0.5)(b - 0.5) in 0..1 units.
        s += "  { ivec3 d = (a1.rgb - 128) * (a2.rgb - 128); int sum = d.r + d.g + d.b;\n"
             "    int v = sum > 0 ? clamp((4 * sum + 127) / 255, 0, 255) : 0; result = ivec4(v); }\n";
      } else if (st.colorOp == D3DTOP_MODULATECOLOR_ADDALPHA) {
        s += "  result.rgb = clamp8(ivec4(a1.a) + mul8(a1, a2)).rgb;\n";
      } else if (st.colorOp == D3DTOP_MODULATEINVCOLOR_ADDALPHA) {
        s += "  result.rgb = clamp8(ivec4(a1.a) + mul8(ivec4(255) - a1, a2)).rgb;\n";
      } else {
        s += "  result.rgb = (" + Operation(st.colorOp, t) + ").rgb;\n";
      }
      if (!dot3 && st.alphaOp != D3DTOP_DISABLE) {
        s += "  a1 = " + Argument(st.alphaArg1, t, true) + ";\n";
        s += "  a2 = " + Argument(st.alphaArg2, t, true) + ";\n";
        s += "  a0 = " + Argument(st.alphaArg0, t, true) + ";\n";
        s += "  result.a = (" + Operation(st.alphaOp, t) + ").a;\n";
      }
      s += (st.resultArg & D3DTA_SELECTMASK) == D3DTA_TEMP ? "  temp = result;\n" : "  current = result;\n";
    }
  }
  s += "  ivec4 colour = current;\n";
  if (key.specularAdd) s += "  colour.rgb = clamp(colour.rgb + specular.rgb, 0, 255);\n";
  if (key.fog)
    s += "  colour.rgb = (colour.rgb * specular.a + uFogColour.rgb * (255 - specular.a) + 127) / 255;\n";
  if (key.alphaTest) {
    s += "  int a = colour.a;\n";
    s += std::string("  if (!(") + Comparison(key.alphaFunc) + ")) discard;\n";
  }
  s += "  fragColour = vec4(colour) / 255.0;\n}\n";
  return s;
}

}  // namespace d3d9::detail
