// Hot code: compiled at -O2 in every build (see CMakeLists.txt).
// Pixel shaders 1.1: analysis of the decoded program and its execution for
// one pixel, in floats, with the register file of the version.
#include <algorithm>
#include <cmath>

#include "platform/d3d9/detail/pixel_shader.h"

namespace d3d9::detail {

namespace {

// These sizes bound both the validation below and the register arrays of RunPixelShader, which
// indexes without checks, so the two must change together.
constexpr std::uint32_t kPixelTemps = 2;
constexpr std::uint32_t kPixelColours = 2;
constexpr std::uint32_t kPixelMaxArithmetic = 8;

// RunPixelShader needs a case for each opcode accepted here: its arithmetic switch handles
// whatever it does not name as cnd.
bool PixelArithmetic(std::uint32_t opcode) {
  switch (opcode) {
    case kOpNop:
    case kOpMov:
    case kOpAdd:
    case kOpSub:
    case kOpMad:
    case kOpMul:
    case kOpDp3:
    case kOpLrp:
    case kOpCnd:
      return true;
    default:
      return false;
  }
}

bool PixelTextureOp(std::uint32_t opcode) { return opcode == kOpTex || opcode == kOpTexCoord || opcode == kOpTexKill; }

bool PixelSourceValid(const ShaderSource& s) {
  // The range test relies on kModX2Negate being the highest modifier value that RunPixelShader's
  // read knows.
  if (s.relative || s.modifier > kModX2Negate) return false;
  // Identity or one component replicated.
  const bool identity = s.swizzle[0] == 0 && s.swizzle[1] == 1 && s.swizzle[2] == 2 && s.swizzle[3] == 3;
  const bool replicate = s.swizzle[0] == s.swizzle[1] && s.swizzle[1] == s.swizzle[2] && s.swizzle[2] == s.swizzle[3];
  if (!identity && !replicate) return false;
  switch (s.type) {
    // A replicated swizzle such as {3, 3, 3, 3} reads alpha into all four lanes; the index limits
    // that follow keep read inside its arrays.
    case kRegTemp: return s.index < kPixelTemps;
    case kRegInput: return s.index < kPixelColours;
    case kRegConst: return s.index < kPixelShaderConstants;
    case kRegTexture: return s.index < kPixelShaderTextures;
    default: return false;
  }
}

bool PixelDestinationValid(const ShaderDestination& d) {
  // Shifts scale the result: 1 doubles, 2 quadruples, and 15, which is -1 in four bits, halves.
  if (d.shift != 0 && d.shift != 1 && d.shift != 2 && d.shift != 15) return false;
  // Whole register, colour only, or alpha only; the co-issue check builds on these three.
  if (d.mask != 0xF && d.mask != 0x7 && d.mask != 0x8) return false;
  if (d.type == kRegTemp) return d.index < kPixelTemps;
  if (d.type == kRegTexture) return d.index < kPixelShaderTextures;
  return false;
}

// A NaN fails both comparisons and comes back unchanged, so callers that need a number must test
// for it themselves.
inline float PixelClamp(float v, float low, float high) { return v < low ? low : (v > high ? high : v); }

}  // namespace

// Returns null at the first rule broken, so a program that comes back can be run without further
// checks. Definitions move into floatDefs, and code keeps the other instructions in their order.
std::shared_ptr<const ShaderProgram> AnalysePixelShader(const std::vector<DWORD>& tokens) {
  // The first token carries 0xFFFF in its high half and the version below it: 0xFFFF0101 is 1.1.
  // Version 1.0 passes as well.
  if (tokens.empty() || (tokens[0] & 0xFFFF0000u) != 0xFFFF0000u) return nullptr;
  auto program = std::make_shared<ShaderProgram>();
  program->pixel = true;
  program->major = (tokens[0] >> 8) & 0xFF;
  program->minor = tokens[0] & 0xFF;
  if (program->major != 1 || program->minor > 1) return nullptr;
  std::vector<ShaderTokens> raw;
  if (!ReadShaderInstructions(tokens, &raw)) return nullptr;
  bool arithmeticSeen = false;
  std::uint32_t arithmetic = 0;
  std::uint32_t sampled = 0;  // t registers a texture instruction wrote
  std::uint32_t highestTexture = 0;
  // The arithmetic instruction before, which a co-issued one pairs with.
  bool paired = false;
  ShaderInstruction previous;
  for (const ShaderTokens& t : raw) {
    ShaderInstruction in;
    if (!DecodeShaderInstruction(t, program->major, &in)) return nullptr;
    if (in.opcode == kOpDef) {
      if (in.coissue || in.dst.type != kRegConst || in.dst.index >= kPixelShaderConstants) return nullptr;
      // Kept in program order, so when a register is defined twice the later definition wins in
      // RunPixelShader.
      program->floatDefs.push_back({in.dst.index, {in.values[0], in.values[1], in.values[2], in.values[3]}});
      continue;
    }
    if (PixelTextureOp(in.opcode)) {
      // Texture instructions come first, once per t register, whole.
      if (arithmeticSeen || in.coissue || in.dst.type != kRegTexture || in.dst.index >= kPixelShaderTextures ||
          in.dst.mask != 0xF || in.dst.shift != 0 || in.dst.saturate || (sampled & (1u << in.dst.index)))
        return nullptr;
      // One bit per t register: after tex t0 and tex t2 the set is 0b101, and another texture
      // instruction on t2 is refused.
      sampled |= 1u << in.dst.index;
      highestTexture = std::max(highestTexture, in.dst.index + 1);
      program->code.push_back(in);
      continue;
    }
    if (!PixelArithmetic(in.opcode)) return nullptr;
    // A nop counts here too, so no texture instruction may follow one.
    arithmeticSeen = true;
    if (in.coissue) {
      // The pair writes colour in one and alpha in the other.
      if (!paired || previous.coissue || previous.opcode == kOpNop || in.opcode == kOpNop ||
          (previous.dst.mask & in.dst.mask) != 0 || (previous.dst.mask | in.dst.mask) != 0xF)
        return nullptr;
    } else if (in.opcode != kOpNop) {
      // A co-issued instruction shares its partner's slot and is not counted: eight pairs, sixteen
      // instructions, still fit the limit.
      ++arithmetic;
    }
    if (arithmetic > kPixelMaxArithmetic) return nullptr;
    if (in.opcode != kOpNop && !PixelDestinationValid(in.dst)) return nullptr;
    for (std::uint32_t s = 0; s < in.sourceCount; ++s) {
      const ShaderSource& src = in.src[s];
      if (!PixelSourceValid(src)) return nullptr;
      // Reading a t register raises the count even when no texture instruction wrote it.
      if (src.type == kRegTexture) highestTexture = std::max(highestTexture, src.index + 1);
    }
    // cnd compares r0.a.
    if (in.opcode == kOpCnd &&
        (in.src[0].type != kRegTemp || in.src[0].index != 0 || in.src[0].swizzle[0] != 3 || in.src[0].modifier != 0))
      return nullptr;
    program->code.push_back(in);
    // A def between two instructions leaves this alone, so it does not split a pair.
    previous = in;
    paired = true;
  }
  // One past the highest register used, not how many are used: a program that only samples t2
  // gives 3, and ShadePixel then fills inputs 0 to 2.
  program->textureCount = highestTexture;
  return program;
}

// Expects a program accepted by AnalysePixelShader and kPixelShaderConstants rows of constants.
// Texture instructions fill the t registers first; then each arithmetic instruction reads its
// sources, computes four lanes, scales, clamps and writes the masked ones. On false, out is left
// untouched.
bool RunPixelShader(const ShaderProgram& program, const float (*constants)[4], float maxValue,
                    const PixelShaderInputs& in, float out[4]) {
  struct Registers {
    float r[kPixelTemps][4];
    float t[kPixelShaderTextures][4];
  };
  // Zeroed, so a register read before it is written gives 0, and a program that never writes r0
  // gives transparent black.
  Registers now{};
  Registers before{};  // the state a co-issued instruction reads
  float c[kPixelShaderConstants][4];
  for (std::uint32_t i = 0; i < kPixelShaderConstants; ++i)
    for (int k = 0; k < 4; ++k) c[i][k] = PixelClamp(constants[i][k], -1.0f, 1.0f);
  // Definitions in the program override the constants the caller set, so they are laid over them
  // afterwards.
  for (const auto& def : program.floatDefs)
    for (int k = 0; k < 4; ++k) c[def.first][k] = PixelClamp(def.second[k], -1.0f, 1.0f);

  auto read = [&](const Registers& regs, const ShaderSource& s, float v[4]) {
    const float* base;
    switch (s.type) {
      case kRegTemp: base = regs.r[s.index]; break;
      case kRegInput: base = in.colour[s.index]; break;
      case kRegConst: base = c[s.index]; break;
      default: base = regs.t[s.index]; break;
    }
    for (int k = 0; k < 4; ++k) {
      // The swizzle picks the component first and the modifier then changes it: kModSign turns
      // 0.75 into 0.5 and 0.25 into -0.5.
      float x = base[s.swizzle[k]];
      switch (s.modifier) {
        case kModNegate: x = -x; break;
        case kModBias: x = x - 0.5f; break;
        case kModBiasNegate: x = 0.5f - x; break;
        case kModSign: x = 2.0f * x - 1.0f; break;
        case kModSignNegate: x = 1.0f - 2.0f * x; break;
        case kModComplement: x = 1.0f - x; break;
        case kModX2: x = 2.0f * x; break;
        case kModX2Negate: x = -2.0f * x; break;
        default: break;
      }
      v[k] = x;
    }
  };

  for (const ShaderInstruction& op : program.code) {
    const std::uint32_t index = op.dst.index;
    switch (op.opcode) {
      case kOpTex:
        for (int k = 0; k < 4; ++k) now.t[index][k] = in.texel[index][k];
        continue;
      case kOpTexCoord:
        for (int k = 0; k < 3; ++k) now.t[index][k] = PixelClamp(in.texCoord[index][k], 0.0f, 1.0f);
        now.t[index][3] = 1.0f;
        continue;
      // One negative coordinate among the first three drops the pixel at once; zero keeps it.
      case kOpTexKill:
        for (int k = 0; k < 3; ++k)
          if (in.texCoord[index][k] < 0.0f) return false;
        continue;
      case kOpNop:
        continue;
      default:
        break;
    }
    // The second of a pair must not see what the first wrote, so the snapshot is taken only at the
    // first. In a colour write to r0 paired with mov r0.a, r0.b, the alpha gets the blue from
    // before the pair.
    if (!op.coissue) before = now;
    const Registers& regs = before;
    float a[4], b[4] = {}, d[4] = {}, result[4];
    read(regs, op.src[0], a);
    if (op.sourceCount > 1) read(regs, op.src[1], b);
    if (op.sourceCount > 2) read(regs, op.src[2], d);
    for (int k = 0; k < 4; ++k) {
      switch (op.opcode) {
        case kOpMov: result[k] = a[k]; break;
        case kOpAdd: result[k] = a[k] + b[k]; break;
        case kOpSub: result[k] = a[k] - b[k]; break;
        case kOpMad: result[k] = a[k] * b[k] + d[k]; break;
        case kOpMul: result[k] = a[k] * b[k]; break;
        // The same sum goes to all four lanes, and the write mask decides which are kept.
        case kOpDp3: result[k] = a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; break;
        // With a = 0.25, b = 1 and d = 0 this gives 0.25: a is the weight of the second source.
        case kOpLrp: result[k] = a[k] * b[k] + (1.0f - a[k]) * d[k]; break;
        default: result[k] = a[k] > 0.5f ? b[k] : d[k]; break;  // cnd
      }
    }
    // The order matters: scale, saturate, then the register limit. A result of 0.4 with shift 2
    // becomes 1.6, which saturates to 1.
    float scale = 1.0f;
    if (op.dst.shift == 1) scale = 2.0f;
    else if (op.dst.shift == 2) scale = 4.0f;
    else if (op.dst.shift == 15) scale = 0.5f;
    // Writes go to now while sources come from before, so an instruction may overwrite its own
    // source.
    float* target = op.dst.type == kRegTemp ? now.r[index] : now.t[index];
    for (int k = 0; k < 4; ++k) {
      if (!(op.dst.mask & (1u << k))) continue;
      float x = result[k] * scale;
      if (op.dst.saturate) x = PixelClamp(x, 0.0f, 1.0f);
      // NaN from inf * 0 becomes 0 through the clamp's comparisons.
      target[k] = x == x ? PixelClamp(x, -maxValue, maxValue) : 0.0f;
    }
  }
  // The loop above is the only writer of r registers and turns NaN into 0, so the caller can
  // convert these to integers.
  for (int k = 0; k < 4; ++k) out[k] = now.r[0][k];
  return true;
}

// Converts the rasteriser's bytes to 0..1 floats, runs the program and converts r0 back. On false,
// out keeps what it held.
bool ShadePixel(const PixelShaderSetup& setup, const int diffuse[4], const int specular[4],
                const std::uint32_t* texels, const float (*texCoords)[4], int out[4]) {
  PixelShaderInputs in;
  constexpr float kByte = 1.0f / 255.0f;
  for (int k = 0; k < 4; ++k) {
    in.colour[0][k] = static_cast<float>(diffuse[k]) * kByte;
    in.colour[1][k] = static_cast<float>(specular[k]) * kByte;
  }
  const std::uint32_t count = setup.program->textureCount;
  for (std::uint32_t s = 0; s < count; ++s) {
    // The caller must supply textureCount texels, including those for registers the program skips.
    // 0x80FF4000 becomes red 1, green 64/255, blue 0 and alpha 128/255.
    const std::uint32_t t = texels[s];
    in.texel[s][0] = static_cast<float>((t >> 16) & 0xFF) * kByte;
    in.texel[s][1] = static_cast<float>((t >> 8) & 0xFF) * kByte;
    in.texel[s][2] = static_cast<float>(t & 0xFF) * kByte;
    in.texel[s][3] = static_cast<float>(t >> 24) * kByte;
    // Without coordinates zeros stand in, which texkill lets through.
    for (int k = 0; k < 4; ++k) in.texCoord[s][k] = texCoords ? texCoords[s][k] : 0.0f;
  }
  float r0[4];
  if (!RunPixelShader(*setup.program, setup.constants, setup.maxValue, in, r0)) return false;
  // The clamp keeps the result a byte even when maxValue exceeds 1; adding 0.5 rounds to nearest,
  // so 0.5 gives 127.5 + 0.5 = 128.
  for (int k = 0; k < 4; ++k) out[k] = static_cast<int>(PixelClamp(r0[k], 0.0f, 1.0f) * 255.0f + 0.5f);
  return true;
}

void CubeFaceCoords(float x, float y, float z, int* face, float* u, float* v) {
  // Ties go to x before y and y before z. The other two components are no longer than the major
  // one, so dividing by it gives -1..1, which is then mapped to 0..1. Direction (2, 1, 0) takes
  // face 0 with s = 0 and t = -1, hence u = 0.5 and v = 0.25.
  const float ax = std::fabs(x), ay = std::fabs(y), az = std::fabs(z);
  float major, s, t;
  if (ax >= ay && ax >= az) {
    *face = x >= 0.0f ? 0 : 1;
    major = ax;
    s = x >= 0.0f ? -z : z;
    t = -y;
  } else if (ay >= az) {
    *face = y >= 0.0f ? 2 : 3;
    major = ay;
    s = x;
    t = y >= 0.0f ? z : -z;
  } else {
    *face = z >= 0.0f ? 4 : 5;
    major = az;
    s = z >= 0.0f ? x : -x;
    t = -y;
  }
  // Zero length (or not a number): the centre of face 0.
  if (!(major > 0.0f) || !std::isfinite(major)) {
    *face = 0;
    *u = *v = 0.5f;
    return;
  }
  *u = 0.5f * (s / major + 1.0f);
  *v = 0.5f * (t / major + 1.0f);
}

}  // namespace d3d9::detail
