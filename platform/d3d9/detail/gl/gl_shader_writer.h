#pragma once
// The GLSL back end of the vertex-shader decoder: a decoded program (the one
// the software device's interpreter runs) written as a GLSL 4.50 vertex
// shader with the interpreter's arithmetic. The program's registers become
// GLSL variables, its subroutines functions, its blocks GLSL blocks; the
// constant files are uniform arrays (with the program's own definitions
// merged in by the caller), and relative reads outside them give zeros as
// in the interpreter.
//
// Outputs feed the pixel stage of gl_program.h: colours and texture
// coordinates in its units, the fog factor in the specular alpha.

#include <cstdint>
#include <string>

#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

struct GlShaderOutputs {
  int stageCount = 0;
  std::uint8_t texSet[kMaxTextureStages] = {};  // the coordinate set each stage reads
  bool fog = false;                              // the fog factor replaces the specular alpha
  bool flatShade = false;
  std::uint16_t forceW = 0;  // inputs whose w reads as 1 (packed 10-bit types carry two bits there)
};

// Uniforms: uC[256] (vec4), uI[16] (ivec4), uB[16] (int), uClipScale and
// uClipOffset (vec4: clip space to the target's, viewport included).
// Empty when the program cannot be written (a subroutine calling itself, a
// break leaving a caller's loop, a label inside a block), with the reason in
// *why when given. Whether a program can be written does not depend on the
// outputs: the GL device refuses such a shader when it is created.
std::string GlslFromVertexShader(const ShaderProgram& program, const GlShaderOutputs& outputs,
                                 std::string* why = nullptr);

}  // namespace d3d9::detail
