/*
 * Translates Direct3D 9 shader assembly text into the DWORD token stream of shader bytecode.
 * D3DXAssembleShader bounds the text and runs one ShaderAssembler over it; Run goes line by line,
 * substitutes defines, and passes each line to Version until a version is set and to Instruction
 * afterwards. The version line has to come first because it fixes m_where, m_pixel and m_major,
 * which decide the permitted instructions and registers and the token layout. Parsers record a
 * message through Fail and return false, and the first failure ends the run.
 */
#include <cctype>
#include <charconv>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "platform/d3dx9/d3dx9.h"

namespace d3d9 {
namespace {

// Longest accepted source line (after define substitution), in bytes.
constexpr std::size_t kAsmMaxLine = 1024;

// Register types of the parameter tokens.
enum AsmRegType : std::uint32_t {
  kAsmTemp = 0,
  kAsmInput = 1,
  kAsmConst = 2,
  kAsmAddr = 3,  // a0 in vertex shaders, t# in pixel shaders
  kAsmRastOut = 4,
  kAsmAttrOut = 5,
  kAsmTexCrdOut = 6,
  kAsmConstInt = 7,
  kAsmConstBool = 14,
  kAsmLoop = 15,
  kAsmLabel = 18,
};

// Source modifiers (token bits 24-27).
enum AsmSrcMod : std::uint32_t {
  kAsmModNone = 0,
  kAsmModNeg = 1,
  kAsmModBias = 2,
  kAsmModBiasNeg = 3,
  kAsmModSign = 4,
  kAsmModSignNeg = 5,
  kAsmModComp = 6,
  kAsmModX2 = 7,
  kAsmModX2Neg = 8,
  kAsmModAbs = 11,
  kAsmModAbsNeg = 12,
};

// These three are missing from kAsmOps because their operands do not follow the
// destination-then-sources pattern; Dcl and Def build their tokens instead.
constexpr std::uint32_t kAsmOpDcl = 31;
constexpr std::uint32_t kAsmOpDef = 81;
constexpr std::uint32_t kAsmOpDefI = 48;
constexpr std::uint32_t kAsmEndToken = 0x0000FFFFu;

// Where an instruction may appear.
constexpr unsigned kAsmVs1 = 1;  // vs_1_1
constexpr unsigned kAsmVs2 = 2;  // vs_2_0 and vs_2_x
constexpr unsigned kAsmPs1 = 4;  // ps_1_1
constexpr unsigned kAsmVs = kAsmVs1 | kAsmVs2;

struct AsmOpInfo {
  const char* name;
  std::uint32_t opcode;
  bool hasDst;
  // Counts operands as written, not DWORDs emitted: a relative source in shader model 2 adds one
  // more DWORD.
  int srcCount;
  // Mask of the kAsmVs1, kAsmVs2 and kAsmPs1 bits; Instruction refuses the mnemonic when it shares
  // no bit with m_where.
  unsigned where;
};

// Names are lower case and carry no result modifier, because Substitute lowers the line and
// Instruction cuts the word at its first underscore before the lookup. An entry containing an
// underscore could never match.
constexpr AsmOpInfo kAsmOps[] = {
    {"nop", 0, false, 0, kAsmVs | kAsmPs1},   {"mov", 1, true, 1, kAsmVs | kAsmPs1},
    {"add", 2, true, 2, kAsmVs | kAsmPs1},    {"sub", 3, true, 2, kAsmVs | kAsmPs1},
    {"mad", 4, true, 3, kAsmVs | kAsmPs1},    {"mul", 5, true, 2, kAsmVs | kAsmPs1},
    {"rcp", 6, true, 1, kAsmVs},              {"rsq", 7, true, 1, kAsmVs},
    {"dp3", 8, true, 2, kAsmVs | kAsmPs1},    {"dp4", 9, true, 2, kAsmVs},
    {"min", 10, true, 2, kAsmVs},             {"max", 11, true, 2, kAsmVs},
    {"slt", 12, true, 2, kAsmVs},             {"sge", 13, true, 2, kAsmVs},
    {"exp", 14, true, 1, kAsmVs},             {"log", 15, true, 1, kAsmVs},
    {"lit", 16, true, 1, kAsmVs},             {"dst", 17, true, 2, kAsmVs},
    {"lrp", 18, true, 3, kAsmVs2 | kAsmPs1},  {"frc", 19, true, 1, kAsmVs},
    {"m4x4", 20, true, 2, kAsmVs},            {"m4x3", 21, true, 2, kAsmVs},
    {"m3x4", 22, true, 2, kAsmVs},            {"m3x3", 23, true, 2, kAsmVs},
    {"m3x2", 24, true, 2, kAsmVs},            {"call", 25, false, 1, kAsmVs2},
    {"callnz", 26, false, 2, kAsmVs2},        {"loop", 27, false, 2, kAsmVs2},
    {"ret", 28, false, 0, kAsmVs2},           {"endloop", 29, false, 0, kAsmVs2},
    {"label", 30, false, 1, kAsmVs2},         {"pow", 32, true, 2, kAsmVs2},
    {"crs", 33, true, 2, kAsmVs2},            {"sgn", 34, true, 3, kAsmVs2},
    {"abs", 35, true, 1, kAsmVs2},            {"nrm", 36, true, 1, kAsmVs2},
    {"sincos", 37, true, 3, kAsmVs2},         {"rep", 38, false, 1, kAsmVs2},
    {"endrep", 39, false, 0, kAsmVs2},        {"if", 40, false, 1, kAsmVs2},
    {"else", 42, false, 0, kAsmVs2},          {"endif", 43, false, 0, kAsmVs2},
    {"mova", 46, true, 1, kAsmVs2},           {"texcoord", 64, true, 0, kAsmPs1},
    {"texkill", 65, true, 0, kAsmPs1},        {"tex", 66, true, 0, kAsmPs1},
    {"expp", 78, true, 1, kAsmVs},            {"logp", 79, true, 1, kAsmVs},
    {"cnd", 80, true, 3, kAsmPs1},
};

struct AsmUsage {
  const char* name;
  std::uint32_t usage;
};

// Names carry no digits, since Dcl splits a trailing number off as the usage index: texcoord3 is
// looked up as texcoord with index 3.
constexpr AsmUsage kAsmUsages[] = {
    {"position", 0}, {"blendweight", 1}, {"blendindices", 2}, {"normal", 3},   {"psize", 4},
    {"texcoord", 5}, {"tangent", 6},     {"binormal", 7},     {"tessfactor", 8}, {"positiont", 9},
    {"color", 10},   {"fog", 11},        {"depth", 12},       {"sample", 13},
};

// Result of ParseRegister. When relative is set, number is the constant offset added to the
// address register.
struct AsmRegister {
  std::uint32_t type = 0;
  std::uint32_t number = 0;
  bool relative = false;
  std::uint32_t relToken = 0;  // address-register token for shader model 2
};

// The register type is split: its low three bits go to bits 28-30 and its upper two to bits 11-12,
// while bit 31 marks a parameter token. For kAsmLabel, 18, the low part 2 gives 0x20000000 and the
// high part 16 shifted by 8 gives 0x1000, so label 0 becomes 0xA0001000. The number is cut to 11
// bits, so callers must keep it below 2048.
std::uint32_t AsmRegBits(std::uint32_t type, std::uint32_t number) {
  return 0x80000000u | ((type & 7u) << 28) | ((type & 0x18u) << 8) | (number & 0x7FFu);
}

// The underscore counts as part of a word, so a define named r0 does not touch r0_bx2. The cast is
// needed because isalnum is undefined for negative char values.
bool AsmIsIdent(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
}

std::string_view AsmTrim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front())) != 0) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back())) != 0) s.remove_suffix(1);
  return s;
}

// Reads an unsigned decimal number of at most 5 digits; false when absent.
bool AsmReadUint(std::string_view& s, std::uint32_t& value) {
  std::size_t n = 0;
  value = 0;
  while (n < s.size() && std::isdigit(static_cast<unsigned char>(s[n])) != 0) {
    // Stopping at five digits caps the value at 99999, so the arithmetic cannot overflow. A sixth
    // digit fails, and s is advanced only on success.
    if (n == 5) return false;
    value = value * 10 + static_cast<std::uint32_t>(s[n] - '0');
    ++n;
  }
  if (n == 0) return false;
  s.remove_prefix(n);
  return true;
}

// Accepts both the xyzw and the rgba spelling. The -1 for other characters matters to ParseDst,
// whose ordering test rejects it without a separate check.
int AsmComponent(char c) {
  switch (c) {
    case 'x': case 'r': return 0;
    case 'y': case 'g': return 1;
    case 'z': case 'b': return 2;
    case 'w': case 'a': return 3;
    default: return -1;
  }
}

class ShaderAssembler {
 public:
  ShaderAssembler(const D3DXMACRO* defines) : m_defines(defines) {}

  // Meant for one call per object: tokens, line counter and version state are not reset at the
  // start.
  bool Run(std::string_view text);
  const std::vector<std::uint32_t>& Tokens() const { return m_tokens; }
  const std::string& Error() const { return m_error; }

 private:
  // Returns false so that a parser can report and stop in one statement. m_line is the one-based
  // line that Run is working on.
  bool Fail(const std::string& message) {
    m_error = "(line " + std::to_string(m_line) + "): error: " + message;
    return false;
  }
  bool Substitute(std::string_view in, std::string& out);
  bool Line(std::string_view line);
  bool Version(std::string_view word);
  bool Instruction(std::string_view line);
  bool Dcl(std::string_view usageText, std::string_view operands);
  bool Def(std::uint32_t opcode, std::string_view operands);
  bool ParseRegister(std::string_view& s, AsmRegister& reg);
  bool ParseDst(std::string_view s, std::uint32_t modifiers, std::uint32_t& token);
  bool ParseSrc(std::string_view s, std::vector<std::uint32_t>& out);
  // Shader model 2 stores the number of DWORDs after the instruction token from bit 24 up, while
  // version 1 leaves those bits zero. A mad with three plain sources has four DWORDs following,
  // which gives 0x04000004.
  std::uint32_t InstrToken(std::uint32_t opcode, std::size_t following) const {
    return opcode | (m_major >= 2 ? static_cast<std::uint32_t>(following) << 24 : 0u);
  }

  // Borrowed, not copied: the array must stay valid during Run. It ends at an entry with a null
  // Name, and the pointer itself may be null.
  const D3DXMACRO* m_defines;
  std::vector<std::uint32_t> m_tokens;
  std::string m_error;
  int m_line = 0;
  bool m_pixel = false;
  std::uint32_t m_major = 0;
  unsigned m_where = 0;
};

bool ShaderAssembler::Run(std::string_view text) {
  std::string line;
  while (true) {
    ++m_line;
    // On the last line find returns npos and substr then takes the whole rest, so text without a
    // final newline still has its last line assembled. A carriage return before the newline is
    // removed by the trim in Line.
    const std::size_t end = text.find('\n');
    std::string_view raw = text.substr(0, end);
    if (raw.size() > kAsmMaxLine) return Fail("line too long");
    if (!Substitute(raw, line)) return false;
    // The views passed down from here point into line and die with the next Substitute, so
    // whatever outlives the line has to be copied, as the tokens and m_error are.
    if (!Line(line)) return false;
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
  // Reached without a version when the text holds nothing but blanks and comments.
  if (m_where == 0) return Fail("missing shader version");
  m_tokens.push_back(kAsmEndToken);
  return true;
}

// Replaces defined names (whole words) and drops comments.
bool ShaderAssembler::Substitute(std::string_view in, std::string& out) {
  out.clear();
  std::size_t i = 0;
  while (i < in.size()) {
    const char c = in[i];
    // Both comment styles run to the end of the line. Stopping here means that words inside a
    // comment are neither replaced nor counted against the expanded length.
    if (c == ';' || (c == '/' && i + 1 < in.size() && in[i + 1] == '/')) break;
    if (!AsmIsIdent(c)) {
      out.push_back(c);
      ++i;
      continue;
    }
    std::size_t j = i;
    while (j < in.size() && AsmIsIdent(in[j])) ++j;
    std::string_view word = in.substr(i, j - i);
    for (const D3DXMACRO* d = m_defines; d != nullptr && d->Name != nullptr; ++d) {
      if (word == d->Name) {
        // The first define with a matching name wins, and a null Definition removes the word from
        // the line.
        word = d->Definition != nullptr ? std::string_view(d->Definition) : std::string_view();
        break;
      }
    }
    // The inserted text is not scanned again, because i moves past the original word. A define
    // that mentions itself therefore cannot loop, and one that mentions another define leaves that
    // name as it is.
    out.append(word);
    // Run has bounded only the raw line; a long definition can still make the result grow, so the
    // length is tested after each word.
    if (out.size() > kAsmMaxLine) return Fail("line too long");
    i = j;
  }
  // Lowering comes last so that define names are matched case-sensitively, while the tables and
  // parsers that follow can compare against lower case alone.
  for (char& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return true;
}

bool ShaderAssembler::Line(std::string_view line) {
  line = AsmTrim(line);
  if (line.empty()) return true;
  if (line.front() == '#') return Fail("preprocessor directives are not supported");
  if (m_where == 0) return Version(line);
  return Instruction(line);
}

bool ShaderAssembler::Version(std::string_view word) {
  struct AsmVersion {
    const char* name;
    std::uint32_t token;
    unsigned where;
  };
  static constexpr AsmVersion kVersions[] = {
      {"vs_1_1", 0xFFFE0101u, kAsmVs1}, {"vs.1.1", 0xFFFE0101u, kAsmVs1},
      {"vs_2_0", 0xFFFE0200u, kAsmVs2}, {"vs.2.0", 0xFFFE0200u, kAsmVs2},
      {"vs_2_x", 0xFFFE0201u, kAsmVs2}, {"vs.2.x", 0xFFFE0201u, kAsmVs2},
      {"ps_1_1", 0xFFFF0101u, kAsmPs1}, {"ps.1.1", 0xFFFF0101u, kAsmPs1},
  };
  for (const AsmVersion& v : kVersions) {
    // The whole trimmed line is compared, so a version followed by anything other than a comment
    // is refused.
    if (word == v.name) {
      m_tokens.push_back(v.token);
      m_where = v.where;
      m_pixel = v.where == kAsmPs1;
      // The major version is the second-lowest byte of the token: 0xFFFE0200 gives 2 and
      // 0xFFFE0101 gives 1.
      m_major = (v.token >> 8) & 0xFFu;
      return true;
    }
  }
  return Fail("missing or unsupported shader version '" + std::string(word) + "'");
}

// Splits "a, b, c" into trimmed pieces; false on an empty piece.
bool AsmSplit(std::string_view s, std::vector<std::string_view>& parts) {
  parts.clear();
  s = AsmTrim(s);
  // Blank text is an empty list and not an error, which lets instructions without operands such as
  // nop and ret through.
  if (s.empty()) return true;
  while (true) {
    const std::size_t comma = s.find(',');
    std::string_view piece = AsmTrim(s.substr(0, comma));
    // Catches a doubled comma and also a trailing one, since the text after the last comma then
    // forms an empty piece.
    if (piece.empty()) return false;
    parts.push_back(piece);
    if (comma == std::string_view::npos) return true;
    s.remove_prefix(comma + 1);
  }
}

bool ShaderAssembler::Instruction(std::string_view line) {
  bool coissue = false;
  if (line.front() == '+') {
    if (!m_pixel) return Fail("co-issue is only allowed in pixel shaders");
    coissue = true;
    // A line holding just the plus sign becomes empty here and fails the mnemonic check below as a
    // syntax error.
    line = AsmTrim(line.substr(1));
  }
  std::size_t n = 0;
  while (n < line.size() && AsmIsIdent(line[n])) ++n;
  if (n == 0) return Fail("syntax error");
  const std::string_view word = line.substr(0, n);
  const std::string_view operands = line.substr(n);
  // The mnemonic must be followed by white space or the end of the line, so mov.r0 is refused here
  // instead of having .r0 taken as an operand.
  if (!operands.empty() && std::isspace(static_cast<unsigned char>(operands.front())) == 0) {
    return Fail("syntax error after '" + std::string(word) + "'");
  }
  // Handled before the underscore split below, which would read the usage name as a result
  // modifier. With a co-issue sign these words fall through and fail as unknown instructions.
  if (word.substr(0, 4) == "dcl_" && !coissue) return Dcl(word.substr(4), operands);
  if (word == "def" && !coissue) return Def(kAsmOpDef, operands);
  if (word == "defi" && !coissue && !m_pixel) return Def(kAsmOpDefI, operands);

  // Mnemonic with optional "_sat", "_x2", ... result modifiers.
  const std::size_t underscore = word.find('_');
  const std::string_view base = word.substr(0, underscore);
  const AsmOpInfo* op = nullptr;
  for (const AsmOpInfo& info : kAsmOps) {
    if (base == info.name) op = &info;
  }
  if (op == nullptr) return Fail("unknown instruction '" + std::string(word) + "'");
  if ((op->where & m_where) == 0) return Fail("instruction '" + std::string(base) + "' not allowed here");
  std::uint32_t modifiers = 0;  // bits 20-27 of the destination token
  // For mul_x2_sat this starts as _x2_sat; each pass drops the underscore and then one modifier,
  // so the loop sees x2 and then sat. A bare trailing underscore yields an empty modifier and
  // fails.
  std::string_view rest = underscore == std::string_view::npos ? std::string_view() : word.substr(underscore);
  while (!rest.empty()) {
    rest.remove_prefix(1);
    const std::string_view mod = rest.substr(0, rest.find('_'));
    rest.remove_prefix(mod.size());
    std::uint32_t shift = 0;
    if (mod == "sat") {
      modifiers |= 1u << 20;
    } else if (mod == "x2" && m_pixel) {
      shift = 1;
    } else if (mod == "x4" && m_pixel) {
      shift = 2;
    } else if (mod == "d2" && m_pixel) {
      // The shift is a signed four-bit power of two, so 0xF means -1, a division by two.
      shift = 0xF;
    } else {
      return Fail("unknown instruction modifier '_" + std::string(mod) + "'");
    }
    // _sat leaves shift at zero and may accompany a shift. Two shifts are refused because their
    // codes would merge: x2 and x4 together would give 1 | 2 = 3.
    if (shift != 0) {
      if ((modifiers & 0x0F000000u) != 0) return Fail("more than one shift modifier");
      modifiers |= shift << 24;
    }
  }
  if (modifiers != 0 && !op->hasDst) return Fail("modifier on an instruction without destination");

  std::vector<std::string_view> parts;
  if (!AsmSplit(operands, parts)) return Fail("empty operand");
  const std::size_t expected = (op->hasDst ? 1u : 0u) + static_cast<std::size_t>(op->srcCount);
  if (parts.size() != expected) {
    return Fail("'" + std::string(base) + "' takes " + std::to_string(expected) + " operands, got " +
                std::to_string(parts.size()));
  }
  // Parameters are collected apart because the instruction token precedes them in the stream yet
  // needs their count. In vs_2_0, mov r0, c[a0.x + 5] produces a destination, a source and an
  // address token, so the count is 3 and the instruction token is 0x03000001.
  std::vector<std::uint32_t> params;
  std::size_t index = 0;
  if (op->hasDst) {
    std::uint32_t dst = 0;
    if (!ParseDst(parts[index++], modifiers, dst)) return false;
    params.push_back(dst);
  }
  for (; index < parts.size(); ++index) {
    if (!ParseSrc(parts[index], params)) return false;
  }
  // Bit 30 is the co-issue flag, which ties this instruction to the one before it.
  m_tokens.push_back(InstrToken(op->opcode, params.size()) | (coissue ? 1u << 30 : 0u));
  m_tokens.insert(m_tokens.end(), params.begin(), params.end());
  return true;
}

bool ShaderAssembler::Dcl(std::string_view usageText, std::string_view operands) {
  if (m_pixel) return Fail("dcl is not allowed in ps_1_1");
  std::size_t letters = 0;
  while (letters < usageText.size() && std::isalpha(static_cast<unsigned char>(usageText[letters])) != 0) {
    ++letters;
  }
  const std::string_view name = usageText.substr(0, letters);
  std::string_view digits = usageText.substr(letters);
  std::uint32_t usageIndex = 0;
  // A missing number means index 0, but digits that are present must use up the rest of the word,
  // so position1x fails. The limit of 15 keeps the index within the four bits 16-19.
  if (!digits.empty() && (!AsmReadUint(digits, usageIndex) || !digits.empty() || usageIndex > 15)) {
    return Fail("bad usage index in 'dcl_" + std::string(usageText) + "'");
  }
  const AsmUsage* usage = nullptr;
  for (const AsmUsage& u : kAsmUsages) {
    if (name == u.name) usage = &u;
  }
  if (usage == nullptr) return Fail("unknown usage 'dcl_" + std::string(usageText) + "'");
  std::vector<std::string_view> parts;
  if (!AsmSplit(operands, parts) || parts.size() != 1) return Fail("dcl takes one register");
  std::uint32_t dst = 0;
  if (!ParseDst(parts[0], 0, dst)) return false;
  // The type has to be read back from both places where AsmRegBits puts it: the low bits must
  // equal 1 and the upper two must be zero.
  if (((dst >> 28) & 7u) != kAsmInput || (dst & 0x1800u) != 0) return Fail("dcl needs an input register");
  m_tokens.push_back(InstrToken(kAsmOpDcl, 2));
  // The usage sits in the low bits and its index from bit 16, so dcl_texcoord2 gives 0x80020005.
  m_tokens.push_back(0x80000000u | usage->usage | (usageIndex << 16));
  m_tokens.push_back(dst);
  return true;
}

bool ShaderAssembler::Def(std::uint32_t opcode, std::string_view operands) {
  std::vector<std::string_view> parts;
  if (!AsmSplit(operands, parts) || parts.size() != 5) return Fail("def takes a register and four values");
  std::string_view regText = parts[0];
  AsmRegister reg;
  if (!ParseRegister(regText, reg)) return false;
  const std::uint32_t wanted = opcode == kAsmOpDef ? kAsmConst : kAsmConstInt;
  // Nothing may follow the register, so c5.x is refused for its leftover mask. c[5] is accepted as
  // c5, since a bracket without an address register is not relative.
  if (reg.type != wanted || reg.relative || !regText.empty()) return Fail("bad register for def");
  // These tokens go out before the values are checked. A bad number leaves an incomplete entry in
  // m_tokens, which does no harm because D3DXAssembleShader does not read Tokens after a failed
  // Run.
  m_tokens.push_back(InstrToken(opcode, 5));
  // The destination carries a full write mask: for def c5 this is 0xA00F0005.
  m_tokens.push_back(AsmRegBits(reg.type, reg.number) | (0xFu << 16));
  for (std::size_t i = 1; i < 5; ++i) {
    std::string_view v = parts[i];
    // from_chars takes neither an f suffix nor a leading plus, so both are stripped first and
    // +1.5f is parsed as 1.5. The size test keeps a lone f from becoming an empty string.
    if (opcode == kAsmOpDef && v.size() > 1 && v.back() == 'f') v.remove_suffix(1);
    if (!v.empty() && v.front() == '+') v.remove_prefix(1);
    const char* first = v.data();
    const char* last = v.data() + v.size();
    std::uint32_t bits = 0;
    if (opcode == kAsmOpDef) {
      float f = 0.0f;
      const auto r = std::from_chars(first, last, f, std::chars_format::general);
      // The end pointer is compared as well because from_chars stops quietly at the first
      // character it cannot use, as in 1.0abc.
      if (r.ec != std::errc() || r.ptr != last) return Fail("bad number '" + std::string(parts[i]) + "'");
      // The stream holds the bit pattern of the float, not a converted integer: 1.0 becomes
      // 0x3F800000.
      std::memcpy(&bits, &f, sizeof bits);
    } else {
      std::int32_t value = 0;
      const auto r = std::from_chars(first, last, value);
      if (r.ec != std::errc() || r.ptr != last) return Fail("bad number '" + std::string(parts[i]) + "'");
      bits = static_cast<std::uint32_t>(value);
    }
    m_tokens.push_back(bits);
  }
  return true;
}

// Parses a register name with its number or bracketed index; leaves `s` at
// whatever follows (mask, swizzle or modifier suffix).
bool ShaderAssembler::ParseRegister(std::string_view& s, AsmRegister& reg) {
  struct AsmRegName {
    const char* prefix;
    std::uint32_t type;
    std::uint32_t fixedNumber;  // for names without a number; ~0u when numbered
    // Exclusive upper bounds on the register number per shader version: 12 for r in vs_1_1 allows
    // r0 to r11. Zero means the register does not exist in that version, and for fixed names the 1
    // just marks it as present.
    std::uint32_t limitVs1, limitVs2, limitPs1;
  };
  static constexpr std::uint32_t kNumbered = ~0u;
  // Longer prefixes first so "opos" is not read as "o" + ...
  static constexpr AsmRegName kNames[] = {
      {"opos", kAsmRastOut, 0, 1, 1, 0},   {"ofog", kAsmRastOut, 1, 1, 1, 0},
      {"opts", kAsmRastOut, 2, 1, 1, 0},   {"od", kAsmAttrOut, kNumbered, 2, 2, 0},
      {"ot", kAsmTexCrdOut, kNumbered, 8, 8, 0}, {"al", kAsmLoop, 0, 0, 1, 0},
      {"a", kAsmAddr, kNumbered, 1, 1, 0}, {"r", kAsmTemp, kNumbered, 12, 32, 2},
      {"v", kAsmInput, kNumbered, 16, 16, 2}, {"c", kAsmConst, kNumbered, 2048, 2048, 8},
      {"t", kAsmAddr, kNumbered, 0, 0, 4}, {"i", kAsmConstInt, kNumbered, 0, 16, 0},
      {"b", kAsmConstBool, kNumbered, 0, 16, 0}, {"l", kAsmLabel, kNumbered, 0, 2048, 0},
  };
  const std::string_view original = s;
  for (const AsmRegName& name : kNames) {
    const std::size_t len = std::strlen(name.prefix);
    if (s.substr(0, len) != name.prefix) continue;
    const std::uint32_t limit = m_where == kAsmVs1 ? name.limitVs1 : m_where == kAsmVs2 ? name.limitVs2 : name.limitPs1;
    // The first prefix that fits settles the matter. Each break leads to the general message at
    // the end, so al in vs_1_1 is not tried again as a.
    if (limit == 0) break;
    std::string_view rest = s.substr(len);
    reg = AsmRegister{};
    reg.type = name.type;
    if (name.fixedNumber != kNumbered) {
      // A fixed name has to end here: opos.x goes on with its mask, while opos1 is refused.
      if (!rest.empty() && AsmIsIdent(rest.front())) break;
      reg.number = name.fixedNumber;
      s = rest;
      return true;
    }
    if (!rest.empty() && rest.front() == '[') {
      if (name.type != kAsmConst) break;
      if (m_pixel) return Fail("relative addressing in a pixel shader '" + std::string(original) + "'");
      const std::size_t close = rest.find(']');
      if (close == std::string_view::npos) return Fail("missing ']' in '" + std::string(original) + "'");
      std::string_view inside = rest.substr(1, close - 1);
      rest.remove_prefix(close + 1);
      // Terms joined by plus signs may come in any order; numbers are added up and at most one
      // address register is taken. c[a0.x + 2 + 3] gives a relative register with number 5, and
      // c[7] is the same as c7.
      std::uint32_t sum = 0;
      while (true) {
        inside = AsmTrim(inside);
        std::uint32_t value = 0;
        if (inside.substr(0, 2) == "a0") {
          if (reg.relative) return Fail("two address registers in '" + std::string(original) + "'");
          inside.remove_prefix(2);
          // A bare a0 means a0.x.
          int component = 0;
          if (!inside.empty() && inside.front() == '.') {
            component = inside.size() > 1 ? AsmComponent(inside[1]) : -1;
            if (component < 0) return Fail("bad address component in '" + std::string(original) + "'");
            // Removes the dot and one letter, so the second letter of a0.xy is left over and fails
            // the plus test below.
            inside.remove_prefix(2);
          }
          // In version 1 ParseSrc emits no address token, so there would be nowhere to record
          // another component.
          if (m_major < 2 && component != 0) return Fail("vs_1_1 addresses through a0.x only");
          reg.relative = true;
          // Multiplying by 0x55 copies the two-bit component into all four swizzle fields: z is 2
          // and becomes 0xAA, so a0.z gives 0xB0AA0000.
          reg.relToken = AsmRegBits(kAsmAddr, 0) | (static_cast<std::uint32_t>(component) * 0x55u << 16);
        } else if (inside.substr(0, 2) == "al" && m_major >= 2) {
          if (reg.relative) return Fail("two address registers in '" + std::string(original) + "'");
          inside.remove_prefix(2);
          reg.relative = true;
          reg.relToken = AsmRegBits(kAsmLoop, 0);
        } else if (AsmReadUint(inside, value)) {
          sum += value;
          // Testing after each term keeps the sum from wrapping, as each number is at most 99999.
          // With an address register, this bounds just the constant offset and not the final
          // index.
          if (sum >= limit) return Fail("register index out of range in '" + std::string(original) + "'");
        } else {
          return Fail("bad register index in '" + std::string(original) + "'");
        }
        inside = AsmTrim(inside);
        if (inside.empty()) break;
        if (inside.front() != '+') return Fail("bad register index in '" + std::string(original) + "'");
        inside.remove_prefix(1);
      }
      reg.number = sum;
      s = rest;
      return true;
    }
    if (!AsmReadUint(rest, reg.number)) break;
    // An underscore may follow the number because it opens a source modifier, as in r0_bx2; a
    // letter, as in r0x, makes the name invalid.
    if (!rest.empty() && AsmIsIdent(rest.front()) && rest.front() != '_') break;
    if (reg.number >= limit) return Fail("register index out of range in '" + std::string(original) + "'");
    s = rest;
    return true;
  }
  return Fail("bad register '" + std::string(original) + "'");
}

bool ShaderAssembler::ParseDst(std::string_view s, std::uint32_t modifiers, std::uint32_t& token) {
  const std::string_view original = s;
  AsmRegister reg;
  if (!ParseRegister(s, reg)) return false;
  if (reg.relative) return Fail("relative destination '" + std::string(original) + "'");
  // Input registers are not refused here, because Dcl parses its operand through this method and
  // would otherwise reject each declaration.
  if (reg.type == kAsmConst || reg.type == kAsmConstInt || reg.type == kAsmConstBool ||
      reg.type == kAsmLabel || reg.type == kAsmLoop) {
    return Fail("register '" + std::string(original) + "' cannot be written");
  }
  std::uint32_t mask = 0xF;
  if (!s.empty() && s.front() == '.') {
    s.remove_prefix(1);
    mask = 0;
    int last = -1;
    while (!s.empty() && std::isalpha(static_cast<unsigned char>(s.front())) != 0) {
      const int c = AsmComponent(s.front());
      // Components must rise in xyzw order without repeats: .xz gives 1 | 4 = 5, while .zx and .xx
      // fail. An unknown letter is -1, which is never above last, so it cannot reach the shift
      // below.
      if (c <= last) return Fail("bad write mask in '" + std::string(original) + "'");
      mask |= 1u << c;
      last = c;
      s.remove_prefix(1);
    }
    if (mask == 0) return Fail("bad write mask in '" + std::string(original) + "'");
  }
  if (!AsmTrim(s).empty()) return Fail("bad destination '" + std::string(original) + "'");
  // The modifiers already sit at bits 20-27, above the mask in bits 16-19. For r1.xy with _sat the
  // token is 0x80130001.
  token = AsmRegBits(reg.type, reg.number) | (mask << 16) | modifiers;
  return true;
}

bool ShaderAssembler::ParseSrc(std::string_view s, std::vector<std::uint32_t>& out) {
  const std::string_view original = s;
  bool negate = false;
  bool complement = false;
  if (!s.empty() && s.front() == '-') {
    negate = true;
    s = AsmTrim(s.substr(1));
  } else if (s.substr(0, 2) == "1-" && m_pixel) {
    complement = true;
    s = AsmTrim(s.substr(2));
  }
  AsmRegister reg;
  if (!ParseRegister(s, reg)) return false;
  if (reg.type == kAsmRastOut || reg.type == kAsmAttrOut || (reg.type == kAsmTexCrdOut && !m_pixel)) {
    return Fail("output register '" + std::string(original) + "' cannot be read");
  }
  // Two bits per component from the lowest up, so 0xE4 is 0, 1, 2, 3: the unchanged order xyzw,
  // used when no swizzle is written.
  std::uint32_t swizzle = 0xE4;
  std::string_view suffix;
  bool haveSwizzle = false;
  // The modifier suffix may stand before or after the swizzle.
  for (int round = 0; round < 2 && !s.empty(); ++round) {
    if (s.front() == '.' && !haveSwizzle) {
      s.remove_prefix(1);
      int comps[4];
      int count = 0;
      while (!s.empty() && count < 4 && AsmComponent(s.front()) >= 0) {
        comps[count++] = AsmComponent(s.front());
        s.remove_prefix(1);
      }
      // A letter left over here is either a fifth component or not a component at all. An
      // underscore is no letter, so a modifier may follow directly.
      if (count == 0 || (!s.empty() && std::isalpha(static_cast<unsigned char>(s.front())) != 0)) {
        return Fail("bad swizzle in '" + std::string(original) + "'");
      }
      swizzle = 0;
      // A short swizzle repeats its last component: .xy is read as 0, 1, 1, 1 and gives 0x54.
      for (int i = 0; i < 4; ++i) swizzle |= static_cast<std::uint32_t>(comps[i < count ? i : count - 1]) << (2 * i);
      haveSwizzle = true;
    } else if (s.front() == '_' && suffix.empty()) {
      std::size_t n = 1;
      while (n < s.size() && AsmIsIdent(s[n])) ++n;
      suffix = s.substr(0, n);
      s.remove_prefix(n);
    } else {
      // A second swizzle or unexpected text ends the loop, and the remainder is then refused by
      // the check below.
      break;
    }
  }
  if (!AsmTrim(s).empty()) return Fail("bad source '" + std::string(original) + "'");
  std::uint32_t mod = negate ? kAsmModNeg : kAsmModNone;
  if (complement) mod = kAsmModComp;
  if (!suffix.empty()) {
    // The token has room for one modifier code. Negation has combined codes for the suffixes, but
    // complement has none, so it must stand alone.
    if (complement) return Fail("bad source modifier in '" + std::string(original) + "'");
    if (suffix == "_bias" && m_pixel) {
      mod = negate ? kAsmModBiasNeg : kAsmModBias;
    } else if (suffix == "_bx2" && m_pixel) {
      mod = negate ? kAsmModSignNeg : kAsmModSign;
    } else if (suffix == "_x2" && m_pixel) {
      mod = negate ? kAsmModX2Neg : kAsmModX2;
    } else if (suffix == "_abs" && m_major >= 2) {
      mod = negate ? kAsmModAbsNeg : kAsmModAbs;
    } else {
      return Fail("bad source modifier in '" + std::string(original) + "'");
    }
  }
  // Bit 13 marks relative addressing. In vs_2_0, -c[a0.x + 5] gives 0xA1E42005, followed by the
  // address token 0xB0000000.
  out.push_back(AsmRegBits(reg.type, reg.number) | (reg.relative ? 1u << 13 : 0u) | (swizzle << 16) | (mod << 24));
  if (reg.relative && m_major >= 2) out.push_back(reg.relToken);
  return true;
}

HRESULT AsmMakeBuffer(const void* data, std::size_t size, ID3DXBuffer** buffer) {
  const HRESULT hr = D3DXCreateBuffer(static_cast<DWORD>(size), buffer);
  if (FAILED(hr)) return hr;
  // The size test avoids copying to a null pointer, which is what GetBufferPointer returns for an
  // empty buffer.
  if (size != 0) std::memcpy((*buffer)->GetBufferPointer(), data, size);
  return D3D_OK;
}

}  // namespace

HRESULT D3DXAssembleShader(const char* srcData, UINT srcDataLen, const D3DXMACRO* defines,
                           ID3DXInclude* include, DWORD flags, ID3DXBuffer** shader,
                           ID3DXBuffer** errorMsgs) {
  (void)include;
  (void)flags;
  // Both outputs are cleared before the arguments are checked, so the caller finds null in them
  // even after D3DERR_INVALIDCALL.
  if (errorMsgs != nullptr) *errorMsgs = nullptr;
  if (shader != nullptr) *shader = nullptr;
  if (srcData == nullptr || shader == nullptr) return D3DERR_INVALIDCALL;
  // The text ends at the first zero byte or at srcDataLen, whichever comes first, so a length that
  // includes the terminator works too.
  const void* nul = std::memchr(srcData, '\0', srcDataLen);
  const std::size_t length = nul != nullptr ? static_cast<std::size_t>(static_cast<const char*>(nul) - srcData)
                                            : static_cast<std::size_t>(srcDataLen);
  ShaderAssembler assembler(defines);
  if (!assembler.Run(std::string_view(srcData, length))) {
    if (errorMsgs != nullptr) {
      const std::string& text = assembler.Error();
      // The extra byte copies the terminating zero, so the message can be read as a C string.
      // Failing to allocate it leaves errorMsgs null and does not change the returned code.
      if (FAILED(AsmMakeBuffer(text.c_str(), text.size() + 1, errorMsgs))) *errorMsgs = nullptr;
    }
    return D3DXERR_INVALIDDATA;
  }
  const std::vector<std::uint32_t>& tokens = assembler.Tokens();
  // The size is in bytes. A successful run holds at least the version and end tokens, 8 bytes.
  return AsmMakeBuffer(tokens.data(), tokens.size() * sizeof(std::uint32_t), shader);
}

}  // namespace d3d9
