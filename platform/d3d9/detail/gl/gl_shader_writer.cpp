/*
 * Translates a decoded vertex program into GLSL text by walking its instructions once and emitting
 * one string of source for each. Write cuts the instruction list at its labels, checks the call
 * graph, emits the declarations and helpers, then has Segment turn each piece into a function
 * body. Segment builds an expression from operands that Source spells out, assigns it to a GLSL
 * variable t, and lets Store copy t to the destination. A failure travels up as false or an empty
 * string, with the reason left in m_why.
 */
#include "platform/d3d9/detail/gl/gl_shader_writer.h"

#include <functional>
#include <map>
#include <set>

namespace d3d9::detail {

namespace {

std::string Int(std::int64_t value) { return std::to_string(value); }

// Indexed by component number, 0 to 3; swizzle and address selectors are masked with 3 before they
// index it.
const char* const kComponents = "xyzw";

// Helpers with the interpreter's results for the edge cases GLSL leaves open.
const char* const kPrelude = R"(
const float kNegativeInfinity = uintBitsToFloat(0xff800000u);
vec4 C(int i) { return i >= 0 && i < 256 ? uC[i] : vec4(0.0); }
vec4 V(int i) { return i >= 0 && i < 16 ? v[i] : vec4(0.0); }
float Rcp(float x) { return x == 1.0 ? 1.0 : 1.0 / x; }
float Rsq(float x) { float a = abs(x); return a == 1.0 ? 1.0 : 1.0 / sqrt(a); }
float Log2Abs(float x) { float a = abs(x); return a == 0.0 ? kNegativeInfinity : log2(a); }
float Pow(float x, float y) {
  if (x == 0.0) return y == 0.0 ? 1.0 : (y > 0.0 ? 0.0 : uintBitsToFloat(0x7f800000u));
  return exp2(y * log2(x));
}
int Address(float x, bool nearest) {
  float f = nearest ? roundEven(x) : floor(x);
  return (isnan(f) || isinf(f) || abs(f) >= 65536.0) ? 0 : int(f);
}
vec4 Lit(vec4 s) {
  vec4 v = vec4(1.0, 0.0, 0.0, 1.0);
  if (s.x > 0.0) {
    v.y = s.x;
    if (s.y > 0.0) v.z = Pow(s.y, clamp(s.w, -127.9961, 127.9961));
  }
  return v;
}
)";

// Holds references to the program and the outputs, so both must outlive it. Write does not reset
// m_loops or m_why, so each translation takes a new Writer.
class Writer {
 public:
  Writer(const ShaderProgram& program, const GlShaderOutputs& outputs) : m_program(program), m_outputs(outputs) {}

  // Why Write gave nothing.
  const char* Why() const { return m_why; }

  // The order of the emitted text matters, since GLSL needs a name declared before its use:
  // uniforms and register arrays come first, then the helpers that read them, then the subroutine
  // prototypes, then the bodies.
  std::string Write() {
    const std::vector<ShaderInstruction>& code = m_program.code;
    // Segments: the main program, then one function a label.
    std::vector<std::pair<std::size_t, std::size_t>> segments;  // [begin, end) of each body
    // Sorted by instruction, so each walk over it meets the labels in program order, the order in
    // which segments are pushed. A negative entry in the label table has no body and is left out.
    std::map<std::size_t, std::uint32_t> labelAt;                 // instruction -> label number
    for (std::size_t l = 0; l < m_program.labels.size(); ++l)
      if (m_program.labels[l] >= 0) labelAt[static_cast<std::size_t>(m_program.labels[l])] = static_cast<std::uint32_t>(l);
    // Each body ends where the next label stands, and the label instruction itself belongs to
    // none. With 10 instructions and labels at 4 and 7 the segments are [0, 4), [5, 7) and [8,
    // 10).
    std::size_t begin = 0;
    for (const auto& [pc, label] : labelAt) {
      segments.push_back({begin, pc});
      begin = pc + 1;
    }
    segments.push_back({begin, code.size()});
    if (!CallsAreAcyclic(labelAt)) return Refuse("a subroutine calls itself");

    std::string s = "#version 450 core\n";
    // The attribute's location is the input register's number, so the vertex arrays must be bound
    // by register.
    for (const ShaderInput& input : m_program.inputs)
      s += "layout(location = " + Int(input.reg) + ") in vec4 aV" + Int(input.reg) + ";\n";
    s += "uniform vec4 uC[256];\nuniform ivec4 uI[16];\nuniform int uB[16];\n"
         "uniform vec4 uClipScale;\nuniform vec4 uClipOffset;\n";
    // Only the colours take the flat qualifier; texture coordinates are interpolated under flat
    // shading too.
    const std::string shade = m_outputs.flatShade ? "flat " : "";
    s += shade + "out vec4 vDiffuse;\n" + shade + "out vec4 vSpecular;\n";
    for (int t = 0; t < m_outputs.stageCount; ++t)
      s += "out vec4 vTex" + Int(t) + ";\n";
    // The redeclaration sizes gl_ClipDistance for the two planes written in main. Each plane clips
    // only while its GL_CLIP_DISTANCE is enabled in the context.
    s += "out gl_PerVertex { vec4 gl_Position; float gl_ClipDistance[2]; };\n";
    // GLSL array constructors need one argument for each element; filled(3, "a") gives "a, a, a".
    auto filled = [](int count, const char* value) {
      std::string list;
      for (int i = 0; i < count; ++i) list += std::string(i ? ", " : "") + value;
      return list;
    };
    // The interpreter's starting values: inputs (0, 0, 0, 1) until read from
    // their attributes, temporaries zero, coordinates (0, 0, 0, 1).
    s += "vec4 v[16] = vec4[16](" + filled(16, "vec4(0.0, 0.0, 0.0, 1.0)") + ");\n";
    s += "vec4 r[32] = vec4[32](" + filled(32, "vec4(0.0)") + ");\n";
    s += "vec4 oT[8] = vec4[8](" + filled(8, "vec4(0.0, 0.0, 0.0, 1.0)") + ");\n";
    // A program that writes no colour yields white diffuse and zero specular. fogWritten is a
    // run-time flag, because a fog write may sit in a branch that is not taken.
    s += "ivec4 a0 = ivec4(0);\nint aL = 0;\n"
         "vec4 oPos = vec4(0.0, 0.0, 0.0, 1.0);\nvec4 oD[2] = vec4[2](vec4(1.0), vec4(0.0));\n"
         "float oFog = 0.0;\nbool fogWritten = false;\n";
    s += kPrelude;
    // Prototypes let a body call a subroutine that is defined further down.
    for (const auto& [pc, label] : labelAt) s += "void L" + Int(label) + "();\n";
    std::string body;
    if (!Segment(segments[0].first, segments[0].second, &body)) return Refuse(m_why);
    s += "void Program() {\n" + body + "}\n";
    // Segment 0 is the main program, so the first label's body is segment 1; next keeps step with
    // the map's order.
    std::size_t next = 1;
    for (const auto& [pc, label] : labelAt) {
      body.clear();
      if (!Segment(segments[next].first, segments[next].second, &body)) return Refuse(m_why);
      s += "void L" + Int(label) + "() {\n" + body + "}\n";
      ++next;
    }
    s += "void main() {\n";
    for (const ShaderInput& input : m_program.inputs) {
      s += "  v[" + Int(input.reg) + "] = aV" + Int(input.reg) + ";\n";
      // Bit n stands for input register n: forceW 0x0004 sets v[2].w. It has to follow the copy
      // from the attribute, which would overwrite it.
      if (m_outputs.forceW & (1u << input.reg)) s += "  v[" + Int(input.reg) + "].w = 1.0;\n";
    }
    // The clip distances use oPos as the program left it, before the scale and offset. Colours
    // leave in units of 0 to 255 without rounding: 0.5 becomes 127.5 and 2.0 is clamped to 255.
    s += "  Program();\n"
         // Clip space to the target's: the viewport and the pixel-centre
         // shift are an affine map of x, y and z by w; D3D's near and far
         // planes (0 <= z <= w) clip through the clip distances.
         "  gl_Position = vec4(oPos.xyz * uClipScale.xyz + oPos.w * uClipOffset.xyz, oPos.w);\n"
         "  gl_ClipDistance[0] = oPos.z;\n"
         "  gl_ClipDistance[1] = oPos.w - oPos.z;\n"
         "  vDiffuse = clamp(oD[0], 0.0, 1.0) * 255.0;\n"
         "  vSpecular = clamp(oD[1], 0.0, 1.0) * 255.0;\n";
    // Comes after vSpecular is assigned, since it replaces the alpha. A factor of 0.25 gives
    // 63.75; an unwritten one counts as 1 and gives 255.
    if (m_outputs.fog) s += "  vSpecular.a = (fogWritten ? clamp(oFog, 0.0, 1.0) : 1.0) * 255.0;\n";
    // Several stages may read the same set: with texSet 0 for stages 0 and 1, both copy oT[0]. The
    // fourth component is replaced by 1.
    for (int t = 0; t < m_outputs.stageCount; ++t)
      s += "  vTex" + Int(t) + " = vec4(oT[" + Int(m_outputs.texSet[t] & 7) + "].xyz, 1.0);\n";
    s += "}\n";
    return s;
  }

 private:
  // Depth-first search over the calls. Conditional calls count as well, because GLSL forbids
  // recursion in the call graph even where it would not run.
  bool CallsAreAcyclic(const std::map<std::size_t, std::uint32_t>& labelAt) const {
    // Callees of each label's body; a cycle would recurse, which GLSL has not.
    std::map<std::uint32_t, std::set<std::uint32_t>> callees;
    // Stands for the main program, whose instructions come before the first label.
    std::uint32_t current = 0xFFFFFFFFu;
    for (std::size_t pc = 0; pc < m_program.code.size(); ++pc) {
      auto found = labelAt.find(pc);
      if (found != labelAt.end()) current = found->second;
      const ShaderInstruction& in = m_program.code[pc];
      if (in.opcode == kOpCall || in.opcode == kOpCallNz) callees[current].insert(in.src[0].index);
    }
    // Meeting a label still being visited means the path has come back to it: if 0 calls 1 and 1
    // calls 0, visiting 0 reaches 0 again in state 1. A subroutine shared by two callers is met in
    // state 2, which is no cycle.
    std::map<std::uint32_t, int> state;  // 1 visiting, 2 done
    std::function<bool(std::uint32_t)> visit = [&](std::uint32_t label) {
      if (state[label] == 1) return false;
      if (state[label] == 2) return true;
      state[label] = 1;
      // Indexing adds an empty set for a label that calls nothing. Inserting into a std::map
      // leaves iterators and references valid, so the loops in progress are not disturbed.
      for (std::uint32_t callee : callees[label])
        if (!visit(callee)) return false;
      state[label] = 2;
      return true;
    };
    for (const auto& entry : callees)
      if (!visit(entry.first)) return false;
    return true;
  }

  // Gives an expression that is a full vec4, so callers may append .x or .xyz. The offset selects
  // a later register, for the rows of a matrix.
  std::string Source(const ShaderSource& s, int offset = 0) const {
    std::string index = Int(static_cast<std::int64_t>(s.index) + offset);
    // The register is added in the text, to be evaluated when the shader runs: index 5 relative to
    // a0.y becomes "5 + a0.y".
    if (s.relative)
      index += s.relativeType == kRegLoop ? " + aL" : std::string(" + a0.") + kComponents[s.relativeComponent & 3];
    // A fixed index past a file (a matrix's later rows) reads zeros, as in the interpreter.
    const std::int64_t fixed = static_cast<std::int64_t>(s.index) + offset;
    std::string raw;
    // Constants go through C() and relative inputs through V(), which check the index at run time;
    // fixed temporaries and inputs are checked here, while the text is written.
    switch (s.type) {
      case kRegTemp: raw = fixed >= 0 && fixed < 32 ? "r[" + index + "]" : "vec4(0.0)"; break;
      case kRegInput:
        raw = s.relative ? "V(" + index + ")" : fixed >= 0 && fixed < 16 ? "v[" + index + "]" : "vec4(0.0)";
        break;
      case kRegConst: raw = "C(" + index + ")"; break;
      case kRegAddress: raw = "vec4(a0)"; break;
      case kRegConstInt: raw = "vec4(uI[" + Int(s.index) + "])"; break;
      case kRegConstBool: raw = "vec4(uB[" + Int(s.index) + "] != 0 ? 1.0 : 0.0, 0.0, 0.0, 0.0)"; break;
      case kRegLoop: raw = "vec4(float(aL))"; break;
      default: raw = "vec4(0.0)"; break;
    }
    std::string swizzle = ".";
    for (int c = 0; c < 4; ++c) swizzle += kComponents[s.swizzle[c] & 3];
    std::string v = "(" + raw + ")" + swizzle;
    // The absolute value is taken before the negation, so modifier 12, which gets both, gives
    // -|x|.
    if (s.modifier == 11 || s.modifier == 12) v = "abs(" + v + ")";
    if (s.modifier == 1 || s.modifier == 12) v = "(-" + v + ")";
    return v;
  }

  // Writes t (a vec4) to the destination under its mask.
  std::string Store(const ShaderInstruction& in, bool nearestAddress) const {
    const ShaderDestination& d = in.dst;
    std::string value = d.saturate ? "clamp(t, 0.0, 1.0)" : "t";
    std::string mask;
    for (int c = 0; c < 4; ++c)
      if (d.mask & (1u << c)) mask += kComponents[c];
    // With no component to write, the assignment would have an empty swizzle, which is not valid
    // GLSL.
    if (mask.empty()) return {};
    std::string target;
    switch (d.type) {
      case kRegTemp: target = "r[" + Int(d.index) + "]"; break;
      // Address registers are integers, so each component is converted on its own. Address turns
      // 1.5 into 2 when rounding to nearest and into 1 when flooring, and gives 0 for NaN,
      // infinities and magnitudes from 65536 up.
      case kRegAddress: {
        std::string s;
        for (char c : mask)
          s += std::string("  a0.") + c + " = Address((" + value + ")." + c + ", " + (nearestAddress ? "true" : "false") +
               ");\n";
        return s;
      }
      case kRegRasterOut:
        if (d.index == 0) {
          target = "oPos";
        } else if (d.index == 1) {
          return "  oFog = (" + value + ").x;\n  fogWritten = true;\n";
        } else {
          return {};  // point size: points are not drawn through this path
        }
        break;
      case kRegAttributeOut: target = "oD[" + Int(d.index & 1) + "]"; break;
      case kRegTexCoordOut: target = "oT[" + Int(d.index & 7) + "]"; break;
      default: return {};
    }
    // The mask is applied to both sides: bits 0 and 2 on temporary 3 give "r[3].xz = (t).xz;".
    return "  " + target + "." + mask + " = (" + value + ")." + mask + ";\n";
  }

  // Null for a control outside 1 to 6; Condition then writes "false", so the guarded block or
  // break does not run.
  static const char* Comparison(std::uint32_t control) {
    switch (control) {
      case 1: return ">";
      case 2: return "==";
      case 3: return ">=";
      case 4: return "<";
      case 5: return "!=";
      case 6: return "<=";
      default: return nullptr;
    }
  }

  std::string Condition(const ShaderInstruction& in) const {
    const char* op = Comparison(in.control);
    if (!op) return "false";
    return "(" + Source(in.src[0]) + ".x " + op + " " + Source(in.src[1]) + ".x)";
  }

  // Translates instructions [begin, end) into one function body. A case that yields a value leaves
  // its expression in the C++ string t; one that emits its own statements into the GLSL t sets the
  // string to "t"; flow control leaves it empty, so nothing is stored.
  bool Segment(std::size_t begin, std::size_t end, std::string* out) {
    int depth = 0;
    std::string& s = *out;
    // Below major version 2, expp and logp give four different components; from 2 on they
    // replicate a single result.
    const bool model1 = m_program.major < 2;
    for (std::size_t pc = begin; pc < end; ++pc) {
      const ShaderInstruction& in = m_program.code[pc];
      auto src = [&](int i, int offset = 0) { return Source(in.src[i], offset); };
      std::string t;  // the value, when the instruction writes one
      bool nearest = false;
      switch (in.opcode) {
        case kOpNop: break;
        case kOpMov: t = src(0); break;
        case kOpMova:
          t = src(0);
          nearest = true;
          break;
        case kOpAdd: t = src(0) + " + " + src(1); break;
        case kOpSub: t = src(0) + " - " + src(1); break;
        case kOpMul: t = src(0) + " * " + src(1); break;
        case kOpMad: t = src(0) + " * " + src(1) + " + " + src(2); break;
        // Example: src0 0.25, src1 8 and src2 4 give 4 + 0.25 * (8 - 4) = 5.
        case kOpLrp: t = src(2) + " + " + src(0) + " * (" + src(1) + " - " + src(2) + ")"; break;
        case kOpRcp: t = "vec4(Rcp(" + src(0) + ".x))"; break;
        case kOpRsq: t = "vec4(Rsq(" + src(0) + ".x))"; break;
        case kOpDp3: t = "vec4(dot(" + src(0) + ".xyz, " + src(1) + ".xyz))"; break;
        case kOpDp4: t = "vec4(dot(" + src(0) + ", " + src(1) + "))"; break;
        // mix with a boolean vector picks its second argument where the test holds. Written as a
        // comparison, the NaN case is settled: the test fails and src1 is taken, in both min and
        // max, whereas GLSL's own min and max leave it open.
        case kOpMin: t = "mix(" + src(1) + ", " + src(0) + ", lessThan(" + src(0) + ", " + src(1) + "))"; break;
        case kOpMax:
          t = "mix(" + src(1) + ", " + src(0) + ", greaterThanEqual(" + src(0) + ", " + src(1) + "))";
          break;
        case kOpSlt: t = "vec4(lessThan(" + src(0) + ", " + src(1) + "))"; break;
        case kOpSge: t = "vec4(greaterThanEqual(" + src(0) + ", " + src(1) + "))"; break;
        case kOpExp: t = "vec4(exp2(" + src(0) + ".x))"; break;
        case kOpExpp:
          // For x = 2.5 the older form gives (4, 0.5, about 5.657, 1).
          t = model1 ? "vec4(exp2(floor(" + src(0) + ".x)), " + src(0) + ".x - floor(" + src(0) + ".x), exp2(" + src(0) +
                           ".x), 1.0)"
                     : "vec4(exp2(" + src(0) + ".x))";
          break;
        case kOpLog: t = "vec4(Log2Abs(" + src(0) + ".x))"; break;
        case kOpLogp:
          if (model1) {
            // frexp returns a mantissa in [0.5, 1), so it is doubled and the exponent lowered by
            // one: 10 = 0.625 * 2^4 gives (3, 1.25, about 3.32, 1). The braces keep a, e and m
            // local, so the instruction can occur twice in a body.
            s += "  { float a = abs(" + src(0) + ".x); int e; float m = frexp(a, e);\n"
                 "    t = a == 0.0 ? vec4(kNegativeInfinity, 1.0, kNegativeInfinity, 1.0)"
                 " : vec4(float(e - 1), m * 2.0, log2(a), 1.0); }\n";
            t = "t";
          } else {
            t = "vec4(Log2Abs(" + src(0) + ".x))";
          }
          break;
        case kOpLit: t = "Lit(" + src(0) + ")"; break;
        case kOpDst: t = "vec4(1.0, " + src(0) + ".y * " + src(1) + ".y, " + src(0) + ".z, " + src(1) + ".w)"; break;
        case kOpFrc: t = src(0) + " - floor(" + src(0) + ")"; break;
        case kOpM4x4:
        case kOpM4x3:
        case kOpM3x4:
        case kOpM3x3:
        case kOpM3x2: {
          const int rows = in.opcode == kOpM4x4 || in.opcode == kOpM3x4 ? 4 : in.opcode == kOpM3x2 ? 2 : 3;
          const bool four = in.opcode == kOpM4x4 || in.opcode == kOpM4x3;
          // Clears what the previous instruction left in t, as fewer than four rows set only some
          // components. Rows collect in t, not in the destination, so a matrix product whose
          // destination is also its source reads the old value in every row.
          s += "  t = vec4(0.0);\n";
          for (int row = 0; row < rows; ++row) {
            s += std::string("  t.") + kComponents[row] + " = dot(" + src(0) + (four ? "" : ".xyz") + ", " + src(1, row) +
                 (four ? "" : ".xyz") + ");\n";
          }
          t = "t";
          break;
        }
        // Pow relies on log2, which is undefined below zero, hence the absolute value of the base.
        case kOpPow: t = "vec4(Pow(abs(" + src(0) + ".x), " + src(1) + ".x))"; break;
        case kOpCrs: t = "vec4(cross(" + src(0) + ".xyz, " + src(1) + ".xyz), 0.0)"; break;
        case kOpSgn: t = "sign(" + src(0) + ")"; break;
        case kOpAbs: t = "abs(" + src(0) + ")"; break;
        case kOpNrm:
          // All four components are scaled by the length of xyz: (3, 0, 4, 5) has length 5 and
          // gives (0.6, 0, 0.8, 1). A zero length gives a factor of 0 instead of a division by
          // zero.
          s += "  { vec4 a = " + src(0) + "; float l = sqrt(dot(a.xyz, a.xyz)); t = a * (l > 0.0 ? 1.0 / l : 0.0); }\n";
          t = "t";
          break;
        case kOpSinCos: {
          // Only x and y are computed; a temporary's z and w are passed through, so a wider mask
          // leaves them as they were.
          const std::string keep = in.dst.type == kRegTemp ? "r[" + Int(in.dst.index) + "].zw" : "vec2(0.0)";
          t = "vec4(cos(" + src(0) + ".x), sin(" + src(0) + ".x), " + keep + ")";
          break;
        }
        case kOpIf:
          s += "  if (uB[" + Int(in.src[0].index) + "] != 0) {\n";
          ++depth;
          break;
        case kOpIfc:
          s += "  if (" + Condition(in) + ") {\n";
          ++depth;
          break;
        case kOpElse:
          // At depth 0 the brace would close the function itself.
          if (depth == 0) return Unbalanced();
          s += "  } else {\n";
          break;
        case kOpEndIf:
          if (--depth < 0) return Unbalanced();
          s += "  }\n";
          break;
        case kOpRep:
        case kOpLoop: {
          // The instruction's position makes the variable names unique, so nested loops do not
          // clash. Two braces are opened, a scope for the saved values and the for loop, and the
          // matching end closes both.
          const std::string n = Int(static_cast<std::int64_t>(pc));
          const std::string constant = "uI[" + Int(in.src[in.opcode == kOpLoop ? 1 : 0].index) + "]";
          s += "  { int count" + n + " = clamp(" + constant + ".x, 0, 255);\n";
          // For a constant of (3, 2, 4) the body runs three times with aL at 2, 6 and 10. The old
          // aL is saved because an enclosing loop may still be using it.
          if (in.opcode == kOpLoop)
            s += "  int saved" + n + " = aL; int step" + n + " = " + constant + ".z; aL = " + constant + ".y;\n";
          s += "  for (int k" + n + " = 0; k" + n + " < count" + n + "; ++k" + n + ") {\n";
          m_loops.push_back({in.opcode, n});
          ++depth;
          break;
        }
        case kOpEndRep:
        case kOpEndLoop: {
          if (--depth < 0 || m_loops.empty()) return Unbalanced();
          // The opener, not the closing opcode, decides the text, since only a loop that saved aL
          // can restore it. The restore stands after the for loop's brace, so it also runs after a
          // break.
          const auto [opener, n] = m_loops.back();
          m_loops.pop_back();
          if (opener == kOpLoop) s += "  aL += step" + n + ";\n  }\n  aL = saved" + n + "; }\n";
          else s += "  } }\n";
          break;
        }
        case kOpBreak:
        case kOpBreakc:
          // A break outside this body's loops leaves a caller's loop: the
          // interpreter runs such a program.
          if (m_loops.empty()) {
            m_why = "a break leaves a caller's loop";
            return false;
          }
          s += in.opcode == kOpBreak ? "  break;\n" : "  if (" + Condition(in) + ") break;\n";
          break;
        case kOpCall: s += "  L" + Int(in.src[0].index) + "();\n"; break;
        case kOpCallNz:
          // The condition is in the second source and the label in the first, where
          // CallsAreAcyclic also looks.
          s += "  if (uB[" + Int(in.src[1].index) + "] != 0) L" + Int(in.src[0].index) + "();\n";
          break;
        // Leaves only the current function. The main program is a function of its own, so main
        // still writes the outputs after an early return there.
        case kOpRet: s += "  return;\n"; break;
        case kOpLabel: break;
        default: break;
      }
      // The whole value goes to t before the store, so an instruction may read the register it
      // writes.
      if (!t.empty() && in.hasDestination) {
        if (t != "t") s += "  t = " + t + ";\n";
        s += Store(in, nearest);
      }
    }
    if (depth != 0 || !m_loops.empty()) return Unbalanced();
    // Declared at the head of each body, so a called subroutine has its own t and cannot disturb
    // its caller's.
    s = "  vec4 t;\n" + s;
    return true;
  }

  // A body whose blocks do not nest within it (a label inside a block).
  bool Unbalanced() {
    m_why = "a block is not closed in the subroutine that opens it";
    return false;
  }
  // The empty string marks failure; a finished shader is not empty, as it starts with its version
  // line.
  std::string Refuse(const char* why) {
    m_why = why;
    return {};
  }

  const ShaderProgram& m_program;
  const GlShaderOutputs& m_outputs;
  // Open loops of the current body, innermost last: the opcode that began each and the number in
  // its variable names. Empty again whenever Segment succeeds.
  std::vector<std::pair<std::uint32_t, std::string>> m_loops;
  // Points at string literals, so the text outlives the Writer.
  const char* m_why = "";
};

}  // namespace

// On success *why is set to an empty string, so a reason from an earlier call does not linger.
std::string GlslFromVertexShader(const ShaderProgram& program, const GlShaderOutputs& outputs, std::string* why) {
  Writer writer(program, outputs);
  std::string source = writer.Write();
  if (why != nullptr) *why = source.empty() ? writer.Why() : "";
  return source;
}

}  // namespace d3d9::detail
