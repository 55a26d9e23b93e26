/*
 * Turns the token stream of a vertex shader into a ShaderProgram, or returns null at the first
 * thing it does not accept. Tokens are split into raw instructions, then decoded one at a time:
 * declarations and constant definitions go to their own lists, and the rest are checked for
 * version, operands and block nesting before joining the code list. Call targets are checked last,
 * once the label table is complete.
 */
#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

namespace {

// Register ranges depend on the major version: r12 is refused in version 1 and accepted in version
// 2, which has 32 temporaries. Relative addressing covers constants through the address register
// and, from version 2, inputs and the loop register too. Only the index written in the token is
// checked here, as the run-time offset is not known yet. Output registers fall to the default and
// cannot be read.
bool SourceValid(const ShaderSource& s, std::uint32_t major) {
  if (s.modifier != 0 && s.modifier != 1 && s.modifier != 11 && s.modifier != 12) return false;
  if (s.modifier >= 11 && major < 2) return false;
  if (s.relative) {
    if (s.type != kRegConst && !(major >= 2 && s.type == kRegInput)) return false;
    if (s.relativeType != kRegAddress && !(major >= 2 && s.relativeType == kRegLoop)) return false;
  }
  switch (s.type) {
    case kRegTemp:
      return s.index < (major >= 2 ? 32u : 12u);
    case kRegInput:
      return s.index < 16;
    case kRegConst:
      return s.index < kShaderConstants;
    case kRegAddress:
      return s.index == 0 && major >= 2;  // a0 as a source: flow control and mova only
    case kRegConstInt:
    case kRegConstBool:
      return major >= 2 && s.index < 16;
    case kRegLoop:
      return major >= 2 && s.index == 0;
    case kRegLabel:
      return major >= 2 && s.index < 2048;
    default:
      return false;
  }
}

// The address register is written by mova, or by plain mov in version 1. Constants and inputs fall
// to the default, so an instruction cannot write them.
bool DestinationValid(const ShaderDestination& d, std::uint32_t opcode, std::uint32_t major) {
  switch (d.type) {
    case kRegTemp:
      return d.index < (major >= 2 ? 32u : 12u);
    case kRegAddress:
      return d.index == 0 && (opcode == kOpMova || (major < 2 && opcode == kOpMov));
    case kRegRasterOut:
      return d.index <= 2;
    case kRegAttributeOut:
      return d.index <= 1;
    case kRegTexCoordOut:
      return d.index <= 7;
    default:
      return false;
  }
}

bool PixelOnly(std::uint32_t opcode) {
  return opcode == kOpTex || opcode == kOpTexCoord || opcode == kOpTexKill || opcode == kOpCnd;
}

// Instructions refused below version 2. Besides calls, loops and branches this takes in arithmetic
// such as pow, crs, nrm and lrp, so a true result does not mean that control moves.
bool FlowControl(std::uint32_t opcode) {
  switch (opcode) {
    case kOpCall:
    case kOpCallNz:
    case kOpLoop:
    case kOpRet:
    case kOpEndLoop:
    case kOpLabel:
    case kOpRep:
    case kOpEndRep:
    case kOpIf:
    case kOpIfc:
    case kOpElse:
    case kOpEndIf:
    case kOpBreak:
    case kOpBreakc:
    case kOpMova:
    case kOpPow:
    case kOpCrs:
    case kOpSgn:
    case kOpAbs:
    case kOpNrm:
    case kOpSinCos:
    case kOpLrp:
      return true;
    default:
      return false;
  }
}

}  // namespace

std::shared_ptr<const ShaderProgram> AnalyseVertexShader(const std::vector<DWORD>& tokens) {
  // The high half marks a vertex shader and the low bytes hold the version: 0xFFFE0101 is 1.1.
  // Versions 1.0, 1.1, 2.0 and 2.1 pass.
  if (tokens.empty() || (tokens[0] & 0xFFFF0000u) != 0xFFFE0000u) return nullptr;
  auto program = std::make_shared<ShaderProgram>();
  program->major = (tokens[0] >> 8) & 0xFF;
  program->minor = tokens[0] & 0xFF;
  const bool known = (program->major == 1 && program->minor <= 1) || (program->major == 2 && program->minor <= 1);
  if (!known) return nullptr;
  std::vector<ShaderTokens> raw;
  if (!ReadShaderInstructions(tokens, &raw)) return nullptr;
  std::vector<std::uint32_t> nesting;  // open loop, rep and if blocks
  for (const ShaderTokens& t : raw) {
    ShaderInstruction in;
    if (!DecodeShaderInstruction(t, program->major, &in)) return nullptr;
    if (in.opcode == kOpDcl) {
      if (in.dst.type != kRegInput || in.dst.index >= 16) return nullptr;
      program->inputs.push_back(ShaderInput{in.dst.index, in.usage, in.usageIndex});
      // Declarations and definitions skip the push at the end of the loop, so positions in code
      // count only the remaining instructions.
      continue;
    }
    if (in.opcode == kOpDef) {
      if (in.dst.type != kRegConst || in.dst.index >= kShaderConstants) return nullptr;
      program->floatDefs.push_back({in.dst.index, {in.values[0], in.values[1], in.values[2], in.values[3]}});
      continue;
    }
    if (in.opcode == kOpDefI || in.opcode == kOpDefB) {
      if (program->major < 2) return nullptr;
      const std::uint32_t want = in.opcode == kOpDefI ? kRegConstInt : kRegConstBool;
      if (in.dst.type != want || in.dst.index >= 16) return nullptr;
      if (in.opcode == kOpDefI) {
        program->intDefs.push_back(
            {in.dst.index, {in.intValues[0], in.intValues[1], in.intValues[2], in.intValues[3]}});
      } else {
        program->boolDefs.push_back({in.dst.index, in.intValues[0] != 0});
      }
      continue;
    }
    if (FlowControl(in.opcode) && program->major < 2) return nullptr;
    if (PixelOnly(in.opcode) || in.coissue || in.dst.shift != 0) return nullptr;
    if (in.hasDestination && !DestinationValid(in.dst, in.opcode, program->major)) return nullptr;
    for (std::uint32_t s = 0; s < in.sourceCount; ++s)
      if (!SourceValid(in.src[s], program->major)) return nullptr;
    switch (in.opcode) {
      case kOpLoop:
      case kOpRep:
      case kOpIf:
      case kOpIfc:
        nesting.push_back(in.opcode);
        break;
      case kOpEndLoop:
        if (nesting.empty() || nesting.back() != kOpLoop) return nullptr;
        nesting.pop_back();
        break;
      case kOpEndRep:
        if (nesting.empty() || nesting.back() != kOpRep) return nullptr;
        nesting.pop_back();
        break;
      // Else leaves the block on the stack, because the endif that follows still has to find its
      // if or ifc there.
      case kOpElse:
        if (nesting.empty() || (nesting.back() != kOpIf && nesting.back() != kOpIfc)) return nullptr;
        break;
      case kOpEndIf:
        if (nesting.empty() || (nesting.back() != kOpIf && nesting.back() != kOpIfc)) return nullptr;
        nesting.pop_back();
        break;
      case kOpLabel: {
        const std::uint32_t label = in.src[0].index;
        // Indexed by label number, with -1 for numbers not defined. If label 3 comes first, the
        // table grows to 4 entries and entry 3 gets the position the label instruction itself is
        // about to take in code. A repeated label overwrites the earlier position.
        if (program->labels.size() <= label) program->labels.resize(label + 1, -1);
        program->labels[label] = static_cast<std::int32_t>(program->code.size());
        break;
      }
      default:
        break;
    }
    program->code.push_back(in);
  }
  if (!nesting.empty()) {
    // Blocks left open belong to subroutines only when labels follow; a
    // main program with an open block is malformed.
    if (program->labels.empty()) return nullptr;
  }
  // A call may come before its label in the stream, so targets can only be checked after the whole
  // program has been read.
  for (const ShaderInstruction& in : program->code) {
    if (in.opcode == kOpCall || in.opcode == kOpCallNz) {
      const std::uint32_t label = in.src[0].index;
      if (label >= program->labels.size() || program->labels[label] < 0) return nullptr;
    }
  }
  return program;
}

}  // namespace d3d9::detail
