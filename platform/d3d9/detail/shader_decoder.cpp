/*
 * Unpacks one instruction's raw tokens into a ShaderInstruction. The dcl and def family have
 * layouts of their own and are handled first; other opcodes go through a table that tells whether
 * a destination comes first and how many sources follow. Success needs the operands to use up
 * exactly the tokens given. After a failure the output may be partly filled and must not be used.
 */
#include <cstring>

#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

namespace {

// The type is split in the token: bits 28-30 hold its low three bits and bits 11-12 the upper two.
// Type 18 is stored as 2 in the first field and 2 in the second, giving 2 | 16.
std::uint32_t RegisterType(DWORD token) { return ((token >> 28) & 0x7) | ((token >> 8) & 0x18); }

struct OpShape {
  std::uint32_t opcode;
  bool destination;
  // Counts operands, not tokens: a relative source takes two tokens from major version 2 on.
  std::uint32_t sources;
};

constexpr OpShape kShapes[] = {
    {kOpNop, false, 0},   {kOpMov, true, 1},     {kOpAdd, true, 2},     {kOpSub, true, 2},    {kOpMad, true, 3},
    {kOpMul, true, 2},    {kOpRcp, true, 1},     {kOpRsq, true, 1},     {kOpDp3, true, 2},    {kOpDp4, true, 2},
    {kOpMin, true, 2},    {kOpMax, true, 2},     {kOpSlt, true, 2},     {kOpSge, true, 2},    {kOpExp, true, 1},
    {kOpLog, true, 1},    {kOpLit, true, 1},     {kOpDst, true, 2},     {kOpLrp, true, 3},    {kOpFrc, true, 1},
    {kOpM4x4, true, 2},   {kOpM4x3, true, 2},    {kOpM3x4, true, 2},    {kOpM3x3, true, 2},   {kOpM3x2, true, 2},
    {kOpCall, false, 1},  {kOpCallNz, false, 2}, {kOpLoop, false, 2},   {kOpRet, false, 0},   {kOpEndLoop, false, 0},
    {kOpLabel, false, 1}, {kOpPow, true, 2},     {kOpCrs, true, 2},     {kOpSgn, true, 3},    {kOpAbs, true, 1},
    {kOpNrm, true, 1},    {kOpSinCos, true, 3},  {kOpRep, false, 1},    {kOpEndRep, false, 0}, {kOpIf, false, 1},
    {kOpIfc, false, 2},   {kOpElse, false, 0},   {kOpEndIf, false, 0},  {kOpBreak, false, 0}, {kOpBreakc, false, 2},
    {kOpMova, true, 1},   {kOpExpp, true, 1},    {kOpLogp, true, 1},    {kOpTex, true, 0},    {kOpTexCoord, true, 0},
    {kOpTexKill, true, 0}, {kOpCnd, true, 3},
};

const OpShape* Shape(std::uint32_t opcode) {
  for (const OpShape& s : kShapes)
    if (s.opcode == opcode) return &s;
  return nullptr;
}

}  // namespace

bool DecodeShaderInstruction(const ShaderTokens& t, std::uint32_t major, ShaderInstruction* out) {
  *out = ShaderInstruction{};
  out->opcode = t.instruction & 0xFFFF;
  out->control = (t.instruction >> 16) & 0xFF;
  out->coissue = (t.instruction & 0x40000000u) != 0;
  const DWORD* p = t.params;
  const std::uint32_t n = t.paramCount;
  auto destination = [&](DWORD token) {
    out->hasDestination = true;
    out->dst.type = RegisterType(token);
    out->dst.index = token & 0x7FF;
    out->dst.mask = (token >> 16) & 0xF;
    out->dst.saturate = ((token >> 20) & 0x1) != 0;
    out->dst.shift = (token >> 24) & 0xF;
    // A destination must have bit 31 set and bit 13, relative addressing, clear.
    return (token & 0x80000000u) != 0 && (token & 0x2000u) == 0;
  };
  switch (out->opcode) {
    case kOpDcl:
      if (n != 2) return false;
      out->usage = p[0] & 0x1F;
      out->usageIndex = (p[0] >> 16) & 0xF;
      return destination(p[1]);
    case kOpDef:
    case kOpDefI:
      if (n != 5 || !destination(p[0])) return false;
      for (int i = 0; i < 4; ++i) {
        // The same bits are kept both as float and as integer: 0x3F800000 gives 1.0 and
        // 1065353216.
        std::memcpy(&out->values[i], &p[1 + i], sizeof(float));
        out->intValues[i] = static_cast<std::int32_t>(p[1 + i]);
      }
      return true;
    case kOpDefB:
      if (n != 2 || !destination(p[0])) return false;
      out->intValues[0] = p[1] != 0 ? 1 : 0;
      return true;
    default:
      break;
  }
  const OpShape* shape = Shape(out->opcode);
  if (shape == nullptr) return false;
  std::uint32_t at = 0;
  if (shape->destination) {
    if (at >= n || !destination(p[at++])) return false;
  }
  for (std::uint32_t s = 0; s < shape->sources; ++s) {
    if (at >= n) return false;
    const DWORD token = p[at++];
    if ((token & 0x80000000u) == 0) return false;
    ShaderSource& src = out->src[s];
    src.type = RegisterType(token);
    src.index = token & 0x7FF;
    // Two bits per component, x lowest, so 0xE4 in bits 16-23 unpacks to 0, 1, 2, 3.
    for (int c = 0; c < 4; ++c) src.swizzle[c] = static_cast<std::uint8_t>((token >> (16 + 2 * c)) & 3);
    src.modifier = (token >> 24) & 0xF;
    src.relative = (token & 0x2000u) != 0;
    if (src.relative) {
      if (major >= 2) {
        // The address token follows its source at once, so it must be consumed before the next
        // source is read.
        if (at >= n) return false;
        const DWORD address = p[at++];
        src.relativeType = RegisterType(address);
        src.relativeComponent = (address >> 16) & 3;
      } else {
        src.relativeType = kRegAddress;
        src.relativeComponent = 0;
      }
    }
  }
  out->sourceCount = shape->sources;
  return at == n;
}

}  // namespace d3d9::detail
