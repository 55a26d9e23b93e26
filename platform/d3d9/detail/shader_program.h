#pragma once
// Shaders of the software device, in four stages, each in its own file: the
// token reader splits the stream into instructions, the decoder turns each
// into operands, the analysis checks the program against its version and
// works out its inputs, and the execution runs it per vertex (vertex
// shaders) or per pixel (ps_1_1, pixel_shader.cpp). The decoded form is
// shared with any other back end that translates shaders.
// A shader is read, decoded and analysed once, when it is created; a
// malformed one is refused there.

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9::detail {

// Register types of the token format.
enum ShaderRegisterType : std::uint32_t {
  kRegTemp = 0,
  kRegInput = 1,
  kRegConst = 2,
  kRegAddress = 3,
  kRegRasterOut = 4,
  kRegAttributeOut = 5,
  kRegTexCoordOut = 6,
  kRegConstInt = 7,
  kRegConstBool = 14,
  kRegLoop = 15,
  kRegLabel = 18,
};

// Opcodes the vertex stages know.
enum ShaderOpcode : std::uint32_t {
  kOpNop = 0, kOpMov = 1, kOpAdd = 2, kOpSub = 3, kOpMad = 4, kOpMul = 5, kOpRcp = 6, kOpRsq = 7, kOpDp3 = 8,
  kOpDp4 = 9, kOpMin = 10, kOpMax = 11, kOpSlt = 12, kOpSge = 13, kOpExp = 14, kOpLog = 15, kOpLit = 16,
  kOpDst = 17, kOpLrp = 18, kOpFrc = 19, kOpM4x4 = 20, kOpM4x3 = 21, kOpM3x4 = 22, kOpM3x3 = 23, kOpM3x2 = 24,
  kOpCall = 25, kOpCallNz = 26, kOpLoop = 27, kOpRet = 28, kOpEndLoop = 29, kOpLabel = 30, kOpDcl = 31,
  kOpPow = 32, kOpCrs = 33, kOpSgn = 34, kOpAbs = 35, kOpNrm = 36, kOpSinCos = 37, kOpRep = 38, kOpEndRep = 39,
  kOpIf = 40, kOpIfc = 41, kOpElse = 42, kOpEndIf = 43, kOpBreak = 44, kOpBreakc = 45, kOpMova = 46,
  kOpDefB = 47, kOpDefI = 48, kOpTexCoord = 64, kOpTexKill = 65, kOpTex = 66, kOpExpp = 78, kOpLogp = 79,
  kOpCnd = 80, kOpDef = 81,
};

// Pixel shader 1.x register file: t registers share the address type.
constexpr std::uint32_t kRegTexture = kRegAddress;

// Source modifiers of the token format (bits 24-27).
enum ShaderSourceModifier : std::uint32_t {
  kModNone = 0, kModNegate = 1, kModBias = 2, kModBiasNegate = 3, kModSign = 4, kModSignNegate = 5,
  kModComplement = 6, kModX2 = 7, kModX2Negate = 8, kModAbs = 11, kModAbsNegate = 12,
};

// One instruction as the reader finds it: its opcode token and the tokens
// that follow it.
struct ShaderTokens {
  DWORD instruction;
  const DWORD* params;
  std::uint32_t paramCount;
};

struct ShaderSource {
  std::uint32_t type = 0;
  std::uint32_t index = 0;
  std::uint8_t swizzle[4] = {0, 1, 2, 3};
  std::uint32_t modifier = 0;  // ShaderSourceModifier
  bool relative = false;
  std::uint32_t relativeType = kRegAddress;  // a0 or aL
  std::uint32_t relativeComponent = 0;
};

struct ShaderDestination {
  std::uint32_t type = 0;
  std::uint32_t index = 0;
  std::uint32_t mask = 0xF;
  bool saturate = false;
  std::uint32_t shift = 0;  // pixel shaders: 0 none, 1 x2, 2 x4, 15 d2
};

struct ShaderInstruction {
  std::uint32_t opcode = 0;
  std::uint32_t control = 0;
  bool coissue = false;  // pixel shaders: runs alongside the instruction before
  bool hasDestination = false;
  ShaderDestination dst;
  std::uint32_t sourceCount = 0;
  ShaderSource src[4];
  // dcl: usage, usage index; def/defi/defb: the four values.
  std::uint32_t usage = 0;
  std::uint32_t usageIndex = 0;
  float values[4] = {};
  std::int32_t intValues[4] = {};
};

// Where an input register's data comes from.
struct ShaderInput {
  std::uint32_t reg;
  std::uint32_t usage;
  std::uint32_t usageIndex;
};

struct ShaderProgram {
  std::uint32_t major = 0;
  std::uint32_t minor = 0;
  std::vector<ShaderInstruction> code;  // without dcl and def
  std::vector<ShaderInput> inputs;
  std::vector<std::pair<std::uint32_t, std::vector<float>>> floatDefs;  // register, 4 values
  std::vector<std::pair<std::uint32_t, std::vector<std::int32_t>>> intDefs;
  std::vector<std::pair<std::uint32_t, bool>> boolDefs;
  std::vector<std::int32_t> labels;  // label number -> instruction index, -1 when absent
  bool pixel = false;
  std::uint32_t textureCount = 0;  // pixel shaders: t registers read, t0 up to the highest one
};

// Reader: splits the stream (version token to end token) into
// instructions; false for a stream that ends early or has a bad length.
bool ReadShaderInstructions(const std::vector<DWORD>& tokens, std::vector<ShaderTokens>* out);
// Decoder: false for an unknown opcode or a wrong operand count.
bool DecodeShaderInstruction(const ShaderTokens& tokens, std::uint32_t major, ShaderInstruction* out);
// Analysis: checks registers, opcodes and flow control against the version;
// collects declarations and definitions. Null for anything malformed.
std::shared_ptr<const ShaderProgram> AnalyseVertexShader(const std::vector<DWORD>& tokens);
// ps_1_1: texture instructions first, then at most eight arithmetic ones
// (a co-issued pair counts once); r0-r1, v0-v1, c0-c7, t0-t3.
std::shared_ptr<const ShaderProgram> AnalysePixelShader(const std::vector<DWORD>& tokens);

// What one run reads and writes.
constexpr std::uint32_t kShaderConstants = 256;
struct ShaderConstants {
  const float (*f)[4];  // kShaderConstants registers
  const INT (*i)[4];    // 16
  const BOOL* b;        // 16
};
struct ShaderVertexOut {
  float position[4];
  float colour[2][4];
  float texCoord[8][4];
  float fog;
  float pointSize;
  bool fogWritten;
};
// Runs the program for one vertex; inputs holds v0-v15.
void RunVertexShader(const ShaderProgram& program, const ShaderConstants& constants, const float inputs[16][4],
                     ShaderVertexOut* out);

// What one pixel of a pixel shader reads: the interpolated colours (v0, v1)
// and, per texture stage, the sampled texel and the interpolated
// coordinates, all as floats (colours and texels 0..1).
constexpr std::uint32_t kPixelShaderConstants = 8;
constexpr std::uint32_t kPixelShaderTextures = 4;
struct PixelShaderInputs {
  float colour[2][4];
  float texel[kPixelShaderTextures][4];
  float texCoord[kPixelShaderTextures][4];
};
// Runs the program for one pixel: r0 into out, every value kept within
// +-maxValue (constants within +-1). False when texkill drops the pixel.
bool RunPixelShader(const ShaderProgram& program, const float (*constants)[4], float maxValue,
                    const PixelShaderInputs& in, float out[4]);

}  // namespace d3d9::detail
