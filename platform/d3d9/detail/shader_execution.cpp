/*
 * Interprets a decoded vertex shader for a single vertex. A loop fetches the instruction at pc,
 * reads its operands through Machine, computes a four-component result and writes it back through
 * the destination mask. Flow-control opcodes write no result and instead replace the next
 * position, using block searches, a loop stack and a call stack. Constants defined in the shader
 * take precedence over the caller's. The run ends past the last instruction, at a ret outside any
 * call, or at the step limit.
 */
#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>

#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

namespace {

using Vec4 = std::array<float, 4>;

constexpr std::uint32_t kMaxSteps = 1u << 16;  // bound on one vertex's run (loops included)
// Loops and calls have a stack of this depth each; when one is full, the loop body is skipped or
// the call passed over.
constexpr std::size_t kMaxDepth = 16;

// Register state of one run, all zero at the start. It is filled by position in RunVertexShader,
// so the order of the fields matters. The pointers and references are borrowed and must stay valid
// for the run.
struct Machine {
  const ShaderProgram& program;
  const ShaderConstants& constants;
  const float (*inputs)[4];
  float r[32][4] = {};
  std::int32_t a0[4] = {};
  std::int32_t aL = 0;
  ShaderVertexOut* out;

  // The index is signed because relative addressing can take it below zero. Indexes out of range
  // and unlisted types read as zeros.
  Vec4 Register(std::uint32_t type, std::int32_t index) const {
    Vec4 v{0.0f, 0.0f, 0.0f, 0.0f};
    switch (type) {
      case kRegTemp:
        if (index >= 0 && index < 32) std::memcpy(v.data(), r[index], sizeof(v));
        break;
      case kRegInput:
        if (index >= 0 && index < 16) std::memcpy(v.data(), inputs[index], sizeof(v));
        break;
      case kRegConst:
        // Reads outside the constant file give zeros.
        if (index >= 0 && index < static_cast<std::int32_t>(kShaderConstants)) {
          std::memcpy(v.data(), constants.f[index], sizeof(v));
          // The shader's own definitions replace the caller's value; the search goes on after a
          // match, so the last duplicate wins.
          for (const auto& def : program.floatDefs)
            if (static_cast<std::int32_t>(def.first) == index) std::copy(def.second.begin(), def.second.end(), v.begin());
        }
        break;
      case kRegAddress:
        for (int c = 0; c < 4; ++c) v[c] = static_cast<float>(a0[c]);
        break;
      case kRegConstInt:
        if (index >= 0 && index < 16) {
          for (int c = 0; c < 4; ++c) v[c] = static_cast<float>(IntConstant(index, c));
        }
        break;
      case kRegConstBool:
        if (index >= 0 && index < 16) v[0] = BoolConstant(index) ? 1.0f : 0.0f;
        break;
      case kRegLoop:
        v[0] = v[1] = v[2] = v[3] = static_cast<float>(aL);
        break;
      default:
        break;
    }
    return v;
  }

  // The index is not checked here and must be 0 to 15 unless the shader defines that register.
  std::int32_t IntConstant(std::int32_t index, int component) const {
    for (const auto& def : program.intDefs)
      if (static_cast<std::int32_t>(def.first) == index) return def.second[component];
    return constants.i[index][component];
  }
  bool BoolConstant(std::int32_t index) const {
    for (const auto& def : program.boolDefs)
      if (static_cast<std::int32_t>(def.first) == index) return def.second;
    return constants.b[index] != 0;
  }

  // Address first, then swizzle, then modifier. With a0.x at 3, source c[a0.x + 4] and offset 1
  // read c8.
  Vec4 Read(const ShaderSource& s, std::int32_t offset = 0) const {
    std::int32_t index = static_cast<std::int32_t>(s.index) + offset;
    if (s.relative) index += s.relativeType == kRegLoop ? aL : a0[s.relativeComponent];
    const Vec4 raw = Register(s.type, index);
    Vec4 v{raw[s.swizzle[0]], raw[s.swizzle[1]], raw[s.swizzle[2]], raw[s.swizzle[3]]};
    for (float& f : v) {
      // Absolute value comes before negation, so modifier 12 turns both 3 and -3 into -3.
      if (s.modifier == 11 || s.modifier == 12) f = std::fabs(f);
      if (s.modifier == 1 || s.modifier == 12) f = -f;
    }
    return v;
  }

  // Saturation is applied before the mask picks the components to store. Indexes are used as they
  // come, so the program must name only registers that exist: temps below 32, colours below 2,
  // texture coordinates below 8.
  void Write(const ShaderDestination& d, const Vec4& value, bool roundAddress) {
    Vec4 v = value;
    if (d.saturate)
      for (float& f : v) f = std::clamp(f, 0.0f, 1.0f);
    float* target = nullptr;
    switch (d.type) {
      case kRegTemp:
        target = r[d.index];
        break;
      case kRegAddress:
        for (int c = 0; c < 4; ++c) {
          if ((d.mask & (1u << c)) == 0) continue;
          // mova rounds and every other write takes the floor: 2.7 becomes 3 or 2.
          const float f = roundAddress ? std::nearbyint(v[c]) : std::floor(v[c]);
          // The bound keeps the conversion to integer defined and later index sums small; anything
          // outside it, or not finite, becomes 0.
          a0[c] = std::isfinite(f) && std::fabs(f) < 65536.0f ? static_cast<std::int32_t>(f) : 0;
        }
        return;
      case kRegRasterOut:
        if (d.index == 0) {
          target = out->position;
        } else {
          // Fog and point size are single values taken from x, whatever the mask.
          const float f = v[0];
          if (d.index == 1) {
            out->fog = f;
            out->fogWritten = true;
          } else {
            out->pointSize = f;
          }
          return;
        }
        break;
      case kRegAttributeOut:
        target = out->colour[d.index];
        break;
      case kRegTexCoordOut:
        target = out->texCoord[d.index];
        break;
      default:
        return;
    }
    for (int c = 0; c < 4; ++c)
      if ((d.mask & (1u << c)) != 0) target[c] = v[c];
  }

  // Index of the instruction that closes the block opened at `from`
  // (matching `close`), or of an else at the same depth when asked.
  std::size_t FindEnd(std::size_t from, std::uint32_t open, std::uint32_t close, bool stopAtElse) const {
    // Counts nested blocks of the same kind, so an inner close is not taken for the outer one. For
    // if 10, if 11, endif 12, else 13 with stopAtElse, the result from 10 is 13.
    std::int32_t depth = 0;
    for (std::size_t pc = from + 1; pc < program.code.size(); ++pc) {
      const std::uint32_t op = program.code[pc].opcode;
      // if and ifc share endif, so either one opens a level.
      const bool opens = op == open || (open == kOpIf && op == kOpIfc);
      if (opens) {
        ++depth;
      } else if (op == close) {
        if (depth == 0) return pc;
        --depth;
      } else if (stopAtElse && op == kOpElse && depth == 0) {
        return pc;
      }
    }
    // An unclosed block gives the size; callers step past the result, which ends the run.
    return program.code.size();
  }
};

float Dot3(const Vec4& a, const Vec4& b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }
float Dot4(const Vec4& a, const Vec4& b) { return Dot3(a, b) + a[3] * b[3]; }
Vec4 Splat(float f) { return {f, f, f, f}; }

float Reciprocal(float x) { return x == 1.0f ? 1.0f : 1.0f / x; }
float ReciprocalSqrt(float x) {
  const float a = std::fabs(x);
  return a == 1.0f ? 1.0f : 1.0f / std::sqrt(a);
}
float Log2Abs(float x) {
  const float a = std::fabs(x);
  return a == 0.0f ? -INFINITY : std::log2(a);
}

// With a NaN operand only code 5 holds; an unknown code is false.
bool Compare(std::uint32_t control, float a, float b) {
  switch (control) {
    case 1: return a > b;
    case 2: return a == b;
    case 3: return a >= b;
    case 4: return a < b;
    case 5: return a != b;
    case 6: return a <= b;
    default: return false;
  }
}

}  // namespace

void RunVertexShader(const ShaderProgram& program, const ShaderConstants& constants, const float inputs[16][4],
                     ShaderVertexOut* out) {
  *out = ShaderVertexOut{};
  // Defaults for outputs the shader never writes: position and texture coordinates (0, 0, 0, 1),
  // first colour white, point size 1; the second colour and fog stay 0.
  out->position[3] = 1.0f;
  for (int c = 0; c < 4; ++c) out->colour[0][c] = 1.0f;
  for (auto& t : out->texCoord) t[3] = 1.0f;
  out->pointSize = 1.0f;
  Machine m{program, constants, inputs, {}, {}, 0, out};
  const bool model1 = program.major < 2;

  // start - 1 is the opener, which break relies on. remaining includes the pass under way, and
  // savedAL brings back the outer loop's counter.
  struct LoopFrame {
    std::size_t start;
    std::int32_t remaining;
    std::int32_t step;
    std::int32_t savedAL;
    bool isLoop;
  };
  LoopFrame loops[kMaxDepth];
  std::size_t loopDepth = 0;
  std::size_t calls[kMaxDepth];
  std::size_t callDepth = 0;

  std::size_t pc = 0;
  for (std::uint32_t steps = 0; pc < program.code.size() && steps < kMaxSteps; ++steps) {
    const ShaderInstruction& in = program.code[pc];
    std::size_t next = pc + 1;
    auto src = [&](std::uint32_t i, std::int32_t offset = 0) { return m.Read(in.src[i], offset); };
    Vec4 v{};
    bool write = in.hasDestination;
    switch (in.opcode) {
      case kOpNop:
      case kOpLabel:
        write = false;
        break;
      case kOpMov:
        v = src(0);
        break;
      case kOpMova:
        v = src(0);
        // Written here to get rounding; write is then cleared so the common write at the end
        // doesn't store the floored value over it.
        m.Write(in.dst, v, true);
        write = false;
        break;
      case kOpAdd: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] + b[c];
        break;
      }
      case kOpSub: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] - b[c];
        break;
      }
      case kOpMul: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] * b[c];
        break;
      }
      case kOpMad: {
        const Vec4 a = src(0), b = src(1), d = src(2);
        for (int c = 0; c < 4; ++c) v[c] = a[c] * b[c] + d[c];
        break;
      }
      case kOpLrp: {
        const Vec4 t = src(0), a = src(1), b = src(2);
        for (int c = 0; c < 4; ++c) v[c] = b[c] + t[c] * (a[c] - b[c]);
        break;
      }
      case kOpRcp:
        v = Splat(Reciprocal(src(0)[0]));
        break;
      case kOpRsq:
        v = Splat(ReciprocalSqrt(src(0)[0]));
        break;
      case kOpDp3:
        v = Splat(Dot3(src(0), src(1)));
        break;
      case kOpDp4:
        v = Splat(Dot4(src(0), src(1)));
        break;
      case kOpMin: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] < b[c] ? a[c] : b[c];
        break;
      }
      case kOpMax: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] >= b[c] ? a[c] : b[c];
        break;
      }
      case kOpSlt: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] < b[c] ? 1.0f : 0.0f;
        break;
      }
      case kOpSge: {
        const Vec4 a = src(0), b = src(1);
        for (int c = 0; c < 4; ++c) v[c] = a[c] >= b[c] ? 1.0f : 0.0f;
        break;
      }
      case kOpExp:
        v = Splat(std::exp2(src(0)[0]));
        break;
      case kOpExpp: {
        const float x = src(0)[0];
        if (model1) {
          const float whole = std::floor(x);
          v = {std::exp2(whole), x - whole, std::exp2(x), 1.0f};
        } else {
          v = Splat(std::exp2(x));
        }
        break;
      }
      case kOpLog:
        v = Splat(Log2Abs(src(0)[0]));
        break;
      case kOpLogp: {
        const float x = src(0)[0];
        if (model1) {
          const float a = std::fabs(x);
          if (a == 0.0f) {
            v = {-INFINITY, 1.0f, -INFINITY, 1.0f};
          } else {
            int exponent = 0;
            const float mantissa = std::frexp(a, &exponent);  // 0.5..1
            // frexp's mantissa is below 1, so it is doubled and the exponent lowered to get 1..2:
            // 10 splits into 0.625 and 4, giving 3, 1.25, about 3.32 and 1.
            v = {static_cast<float>(exponent - 1), mantissa * 2.0f, std::log2(a), 1.0f};
          }
        } else {
          v = Splat(Log2Abs(x));
        }
        break;
      }
      case kOpLit: {
        const Vec4 s = src(0);
        v = {1.0f, 0.0f, 0.0f, 1.0f};
        // z needs both x and y positive. (0.5, 0.5, 0, 2) gives (1, 0.5, 0.25, 1).
        if (s[0] > 0.0f) {
          v[1] = s[0];
          if (s[1] > 0.0f) {
            const float power = std::clamp(s[3], -127.9961f, 127.9961f);
            v[2] = std::pow(s[1], power);
          }
        }
        break;
      }
      case kOpDst: {
        const Vec4 a = src(0), b = src(1);
        // For a distance of 2, with its square 4 in a and its reciprocal 0.5 in b, this gives 1,
        // 2, 4, 0.5.
        v = {1.0f, a[1] * b[1], a[2], b[3]};
        break;
      }
      case kOpFrc: {
        const Vec4 a = src(0);
        for (int c = 0; c < 4; ++c) v[c] = a[c] - std::floor(a[c]);
        break;
      }
      case kOpM4x4:
      case kOpM4x3:
      case kOpM3x4:
      case kOpM3x3:
      case kOpM3x2: {
        const int rows = in.opcode == kOpM4x4 || in.opcode == kOpM3x4 ? 4 : in.opcode == kOpM3x2 ? 2 : 3;
        const bool four = in.opcode == kOpM4x4 || in.opcode == kOpM4x3;
        const Vec4 a = src(0);
        for (int row = 0; row < rows; ++row) {
          // Matrix rows lie in consecutive registers: c4 as the second source makes m4x4 read c4
          // to c7.
          const Vec4 b = src(1, row);
          v[row] = four ? Dot4(a, b) : Dot3(a, b);
        }
        break;
      }
      case kOpPow:
        v = Splat(std::pow(std::fabs(src(0)[0]), src(1)[0]));
        break;
      case kOpCrs: {
        const Vec4 a = src(0), b = src(1);
        v = {a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0], 0.0f};
        break;
      }
      case kOpSgn: {
        const Vec4 a = src(0);
        for (int c = 0; c < 4; ++c) v[c] = a[c] > 0.0f ? 1.0f : a[c] < 0.0f ? -1.0f : 0.0f;
        break;
      }
      case kOpAbs: {
        const Vec4 a = src(0);
        for (int c = 0; c < 4; ++c) v[c] = std::fabs(a[c]);
        break;
      }
      case kOpNrm: {
        const Vec4 a = src(0);
        const float length = std::sqrt(Dot3(a, a));
        // A zero vector stays zero instead of dividing by zero. The length covers x, y and z, but
        // w is scaled too.
        const float k = length > 0.0f ? 1.0f / length : 0.0f;
        for (int c = 0; c < 4; ++c) v[c] = a[c] * k;
        break;
      }
      case kOpSinCos: {
        const float x = src(0)[0];
        v = {std::cos(x), std::sin(x), 0.0f, 0.0f};
        // Only x and y are written; z and w keep their values.
        for (int c = 2; c < 4; ++c) v[c] = in.dst.type == kRegTemp ? m.r[in.dst.index][c] : 0.0f;
        break;
      }
      case kOpIf:
        write = false;
        if (!m.BoolConstant(static_cast<std::int32_t>(in.src[0].index))) {
          const std::size_t end = m.FindEnd(pc, kOpIf, kOpEndIf, true);
          // One past the else enters the else branch; landing on the else itself would skip it.
          next = end + 1;
        }
        break;
      case kOpIfc:
        write = false;
        if (!Compare(in.control, src(0)[0], src(1)[0])) next = m.FindEnd(pc, kOpIf, kOpEndIf, true) + 1;
        break;
      case kOpElse:
        write = false;
        // Reached by running off the end of the taken branch, so the other one is skipped.
        next = m.FindEnd(pc, kOpIf, kOpEndIf, false) + 1;
        break;
      case kOpEndIf:
        write = false;
        break;
      case kOpRep:
      case kOpLoop: {
        write = false;
        const std::int32_t index = static_cast<std::int32_t>(in.src[in.opcode == kOpLoop ? 1 : 0].index);
        // The constant holds count, start and step: (3, 5, 2) on a loop runs the body three times
        // with aL 5, 7 and 9.
        const std::int32_t count = std::clamp(m.IntConstant(index, 0), 0, 255);
        const std::uint32_t close = in.opcode == kOpLoop ? kOpEndLoop : kOpEndRep;
        if (count == 0 || loopDepth == kMaxDepth) {
          next = m.FindEnd(pc, in.opcode, close, false) + 1;
          break;
        }
        // The frame must save aL before the next line overwrites it.
        loops[loopDepth++] = LoopFrame{pc + 1, count, m.IntConstant(index, 2), m.aL, in.opcode == kOpLoop};
        if (in.opcode == kOpLoop) m.aL = m.IntConstant(index, 1);
        break;
      }
      case kOpEndLoop:
      case kOpEndRep:
        write = false;
        if (loopDepth > 0) {
          LoopFrame& frame = loops[loopDepth - 1];
          if (--frame.remaining > 0) {
            if (frame.isLoop) m.aL += frame.step;
            next = frame.start;
          } else {
            if (frame.isLoop) m.aL = frame.savedAL;
            --loopDepth;
          }
        }
        break;
      case kOpBreak:
      case kOpBreakc:
        write = false;
        if (loopDepth > 0 && (in.opcode == kOpBreak || Compare(in.control, src(0)[0], src(1)[0]))) {
          LoopFrame& frame = loops[--loopDepth];
          if (frame.isLoop) m.aL = frame.savedAL;
          // The opener tells whether to look for endloop or endrep, and searching from it finds
          // the close of this very loop.
          const ShaderInstruction& opener = program.code[frame.start - 1];
          next = m.FindEnd(frame.start - 1, opener.opcode, opener.opcode == kOpLoop ? kOpEndLoop : kOpEndRep, false) + 1;
        }
        break;
      case kOpCall:
      case kOpCallNz: {
        write = false;
        bool take = true;
        if (in.opcode == kOpCallNz) take = m.BoolConstant(static_cast<std::int32_t>(in.src[1].index));
        if (take && callDepth < kMaxDepth) {
          calls[callDepth++] = pc + 1;
          // Labels map to the label instruction, so the body starts one after it. The called label
          // must exist.
          next = static_cast<std::size_t>(program.labels[in.src[0].index]) + 1;
        }
        break;
      }
      case kOpRet:
        write = false;
        if (callDepth == 0) {
          next = program.code.size();  // the main program's end
        } else {
          next = calls[--callDepth];
        }
        break;
      default:
        write = false;
        break;
    }
    if (write) m.Write(in.dst, v, false);
    pc = next;
  }
}

}  // namespace d3d9::detail
