/*
 * Cuts a shader token stream into instructions without looking into their operands. After the
 * version token it walks from opcode to opcode, skipping comments; the step length comes from the
 * token itself from major version 2 on, and from a table below that. The results point into the
 * caller's vector, which must outlive them and stay unchanged.
 */
#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

namespace {

constexpr DWORD kEndToken = 0x0000FFFFu;
constexpr DWORD kCommentOpcode = 0xFFFE;

// Tokens after the opcode token of a shader model 1 instruction (which
// carries no length): destination plus sources.
std::int32_t Model1ParamCount(std::uint32_t opcode) {
  // Each count must equal what the decoder consumes for the opcode, or decoding fails: mad has one
  // destination and three sources, so 4.
  switch (opcode) {
    case kOpNop:
    case kOpRet:
    case kOpEndLoop:
    case kOpElse:
    case kOpEndIf:
    case kOpEndRep:
    case kOpBreak:
      return 0;
    case kOpCall:
    case kOpLabel:
    case kOpRep:
    case kOpIf:
    case kOpTex:
    case kOpTexCoord:
    case kOpTexKill:
      return 1;
    case kOpCallNz:
    case kOpLoop:
    case kOpIfc:
    case kOpBreakc:
    case kOpMov:
    case kOpRcp:
    case kOpRsq:
    case kOpExp:
    case kOpLog:
    case kOpLit:
    case kOpFrc:
    case kOpAbs:
    case kOpNrm:
    case kOpMova:
    case kOpExpp:
    case kOpLogp:
    case kOpDcl:
      return 2;
    case kOpAdd:
    case kOpSub:
    case kOpMul:
    case kOpDp3:
    case kOpDp4:
    case kOpMin:
    case kOpMax:
    case kOpSlt:
    case kOpSge:
    case kOpDst:
    case kOpM4x4:
    case kOpM4x3:
    case kOpM3x4:
    case kOpM3x3:
    case kOpM3x2:
    case kOpPow:
    case kOpCrs:
      return 3;
    case kOpMad:
    case kOpLrp:
    case kOpCnd:
    case kOpSgn:
    case kOpSinCos:
      return 4;
    case kOpDef:
    case kOpDefI:
      return 5;
    case kOpDefB:
      return 2;
    default:
      // Without a known length the next instruction can't be found, so the whole stream is
      // refused.
      return -1;
  }
}

}  // namespace

bool ReadShaderInstructions(const std::vector<DWORD>& tokens, std::vector<ShaderTokens>* out) {
  out->clear();
  if (tokens.size() < 2) return false;
  const DWORD kind = tokens[0] & 0xFFFF0000u;
  if (kind != 0xFFFE0000u && kind != 0xFFFF0000u) return false;
  const std::uint32_t major = (tokens[0] >> 8) & 0xFF;
  std::size_t at = 1;
  while (at < tokens.size()) {
    const DWORD instruction = tokens[at];
    // The end token must be the last one; tokens after it make the stream malformed.
    if (instruction == kEndToken) return at + 1 == tokens.size();
    const std::uint32_t opcode = instruction & 0xFFFF;
    std::size_t count = 0;
    if (opcode == kCommentOpcode) {
      // Comments carry their own 15-bit length in every version.
      count = (instruction >> 16) & 0x7FFF;
      if (at + 1 + count > tokens.size()) return false;
      at += 1 + count;
      continue;
    }
    if (major >= 2) {
      count = (instruction >> 24) & 0xF;
    } else {
      const std::int32_t known = Model1ParamCount(opcode);
      if (known < 0) return false;
      count = static_cast<std::size_t>(known);
    }
    if (at + 1 + count > tokens.size()) return false;
    out->push_back(ShaderTokens{instruction, tokens.data() + at + 1, static_cast<std::uint32_t>(count)});
    at += 1 + count;
  }
  return false;  // no end token
}

}  // namespace d3d9::detail
