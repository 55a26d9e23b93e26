// The vertex-shader interpreter: instruction results, relative addressing,
// flow control, refusal of malformed tokens, and a lit draw end to end.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <utility>
#include <string>
#include <vector>

#include "platform/d3d9/detail/shader_program.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

using detail::AnalyseVertexShader;
using detail::RunVertexShader;
using detail::ShaderConstants;
using detail::ShaderProgram;
using detail::ShaderVertexOut;

// Registers for a single interpreter run. The arrays start at zero, so a program that reads a
// register the test has not set sees zeros, and the cases below count on that.
struct ShaderRun {
  float c[256][4] = {};
  INT i[16][4] = {};
  BOOL b[16] = {};
  float v[16][4] = {};
  ShaderVertexOut out{};
  bool ok = false;
  // Assembles the text, has it analysed and runs it over the arrays above. If the analyser returns
  // null nothing is run and out keeps its zeros, so callers must check ok before they read a
  // result.
  void Go(const std::string& text) {
    const std::vector<DWORD> tokens = Assemble(text);
    std::shared_ptr<const ShaderProgram> program = AnalyseVertexShader(tokens);
    ok = program != nullptr;
    if (!ok) return;
    RunVertexShader(*program, ShaderConstants{c, i, b}, v, &out);
  }
};

TEST(D3d9VertexShader, InstructionsAddressingAndFlowControl) {
  struct Case {
    const char* body;  // after "vs_2_0\ndcl_position0 v0\n"; the result goes to oT0
    float x, y, z, w;
  };
  // v0 = (2, 3, 4, 1); c1 = (0.5, -1, 8, 0.25); c2 = (1, 2, 3, 4).
  const Case cases[] = {
      {"add oT0, v0, c2", 3, 5, 7, 5},
      {"sub oT0, v0, c2", 1, 1, 1, -3},
      {"mad oT0, v0, c1, c2", 2, -1, 35, 4.25f},
      {"mul oT0, -v0, c1.x", -1, -1.5f, -2, -0.5f},
      {"dp3 oT0, v0, c2", 20, 20, 20, 20},
      {"dp4 oT0, v0, c2", 24, 24, 24, 24},
      {"rcp oT0, c1.w", 4, 4, 4, 4},
      {"rsq oT0, c1.w", 2, 2, 2, 2},
      {"min oT0, v0, c2.zzzz", 2, 3, 3, 1},
      {"max oT0, v0, c2.yyyy", 2, 3, 4, 2},
      {"slt oT0, v0, c2.zzzz", 1, 0, 0, 1},
      {"sge oT0, v0, c2.zzzz", 0, 1, 1, 0},
      {"exp oT0, c1.z", 256, 256, 256, 256},
      {"expp oT0, c1.x", std::sqrt(2.0f), std::sqrt(2.0f), std::sqrt(2.0f), std::sqrt(2.0f)},
      {"log oT0, c1.z", 3, 3, 3, 3},
      {"frc oT0, c1", 0.5f, 0, 0, 0.25f},
      {"lit oT0, c2", 1, 1, 16, 1},
      {"dst oT0, v0, c2", 1, 6, 4, 4},
      {"lrp oT0, c1.x, v0, c2", 1.5f, 2.5f, 3.5f, 2.5f},
      {"m4x4 oT0, v0, c1", 30.25f, 24, 0, 0},
      {"m3x3 oT0.xyz, v0, c1\nmov oT0.w, c2.x", 30, 20, 0, 1},
      {"pow oT0, c1.z, c1.x", std::sqrt(8.0f), std::sqrt(8.0f), std::sqrt(8.0f), std::sqrt(8.0f)},
      {"crs r0.xyz, v0, c2\nmov r0.w, c2.x\nmov oT0, r0", 1, -2, 1, 1},
      {"abs oT0, c1", 0.5f, 1, 8, 0.25f},
      {"nrm r0, c2\nmov oT0, r0", 1 / std::sqrt(14.0f), 2 / std::sqrt(14.0f), 3 / std::sqrt(14.0f),
       4 / std::sqrt(14.0f)},
      {"mov_sat oT0, c1", 0.5f, 0, 1, 0.25f},
      // Relative addressing: a0.x = 2 - 1 -> c[1 + 1]; past the file -> zeros.
      {"mova a0.x, c1.y\nmov oT0, c[a0.x + 3]", 1, 2, 3, 4},
      {"mova a0.x, c1.z\nmov oT0, c[a0.x + 250]", 0, 0, 0, 0},
      // Static flow control: i0 = (3, 0, 1, 0) rep; b0 true.
      {"mov r0, c[0]\nrep i0\nadd r0, r0, c2\nendrep\nmov oT0, r0", 3, 6, 9, 12},
      {"mov r0, c[0]\nif b0\nmov r0, c2\nelse\nmov r0, c1\nendif\nmov oT0, r0", 1, 2, 3, 4},
      {"mov r0, c[0]\nif b1\nmov r0, c2\nelse\nmov r0, c1\nendif\nmov oT0, r0", 0.5f, -1, 8, 0.25f},
      {"mov r0, c[0]\ncall l0\nmov oT0, r0\nret\nlabel l0\nadd r0, r0, c2\nret", 1, 2, 3, 4},
  };
  for (const Case& c : cases) {
    // A fresh run for each case keeps registers and outputs of one program from reaching the next.
    ShaderRun run;
    // The matrix instructions read consecutive registers from the one they name. m4x4 with c1 uses
    // c1 to c4: x is 2 * 0.5 - 3 + 4 * 8 + 0.25 = 30.25, y is 2 + 6 + 12 + 4 = 24, and the unset
    // c3 and c4 give 0.
    const float v0[4] = {2, 3, 4, 1}, c1[4] = {0.5f, -1, 8, 0.25f}, c2[4] = {1, 2, 3, 4};
    std::copy(v0, v0 + 4, run.v[0]);
    std::copy(c1, c1 + 4, run.c[1]);
    // The relative cases reach c2 through c1.y: -1 + 3 = 2. Through c1.z the index is 8 + 250 =
    // 258, beyond the 256 registers, and the read must give zeros.
    std::copy(c2, c2 + 4, run.c[2]);
    // Three passes of rep add c2 to the zero taken from c[0], giving (3, 6, 9, 12). b1 is left at
    // zero, so the case that tests it takes the else branch and returns c1.
    run.i[0][0] = 3;
    run.i[0][2] = 1;
    run.b[0] = 1;
    run.Go(std::string("vs_2_0\ndcl_position0 v0\n") + c.body + "\n");
    ASSERT_TRUE(run.ok) << c.body;
    const float want[4] = {c.x, c.y, c.z, c.w};
    // oT0 arrives in texCoord[0]. The small tolerance leaves room for rounding in results such as
    // pow, rsq and nrm.
    for (int k = 0; k < 4; ++k) EXPECT_NEAR(run.out.texCoord[0][k], want[k], 1e-4f) << c.body << " component " << k;
  }

  // vs_1_1: the address register is written by mov (floor) and expp keeps its parts.
  ShaderRun old;
  // The floor of 1.75 is 1, so c[a0.x + 3] must read c4 and return 9. Rounding to the nearest
  // integer would give 2 and read c5, which is zero.
  old.c[1][0] = 1.75f;
  old.c[4][0] = 9.0f;
  old.Go("vs_1_1\ndcl_position0 v0\nmov a0.x, c1.x\nmov oT0, c[a0.x + 3]\nexpp oT1, c1.x\n");
  ASSERT_TRUE(old.ok);
  EXPECT_EQ(old.out.texCoord[0][0], 9.0f);
  // In vs_1_1 expp splits its input: x is 2 to the power of the floor, y the fraction and w is 1.
  // For 1.75 that makes 2, 0.75 and 1, whereas the vs_2_0 case above expects the full power in
  // each component.
  EXPECT_FLOAT_EQ(old.out.texCoord[1][0], 2.0f);
  EXPECT_FLOAT_EQ(old.out.texCoord[1][1], 0.75f);
  EXPECT_FLOAT_EQ(old.out.texCoord[1][3], 1.0f);

  // Outputs: position, both colours, fog.
  ShaderRun outputs;
  outputs.c[1][0] = 0.25f;
  outputs.Go("vs_2_0\ndcl_position0 v0\nmov oPos, c1\nmov oD0, c1.x\nmov oD1, c1.x\nmov oFog, c1.x\n");
  ASSERT_TRUE(outputs.ok);
  EXPECT_EQ(outputs.out.position[0], 0.25f);
  // The .x swizzle copies 0.25 to all four components, so the third one of oD1 holds it although
  // c1.z is zero.
  EXPECT_EQ(outputs.out.colour[1][2], 0.25f);
  EXPECT_TRUE(outputs.out.fogWritten);
  EXPECT_EQ(outputs.out.fog, 0.25f);

  // Malformed streams are refused when the shader is created.
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  std::vector<DWORD> good = Assemble("vs_2_0\ndcl_position0 v0\nm4x4 oPos, v0, c0\n");
  IDirect3DVertexShader9* shader = nullptr;
  // The undamaged stream must be accepted first. Otherwise the refusals below could come from the
  // base program and not from the damage done to it.
  ASSERT_EQ(device->CreateVertexShader(good.data(), &shader), D3D_OK);
  shader->Release();
  std::vector<DWORD> truncated = good;
  // This removes the c0 operand. The m4x4 token still announces three operands, so the end token
  // now stands where the third one should be.
  truncated.erase(truncated.end() - 2, truncated.end() - 1);  // an operand lost before the end token
  EXPECT_EQ(device->CreateVertexShader(truncated.data(), &shader), D3DERR_INVALIDCALL);
  std::vector<DWORD> badRegister = good;
  // The third token from the end is v0, the first source of m4x4. The replacement keeps the input
  // register type but asks for number 40, while there are 16 input registers.
  badRegister[badRegister.size() - 3] = 0x80000000u | 0x10000000u | 40;  // v40 as a source
  EXPECT_EQ(device->CreateVertexShader(badRegister.data(), &shader), D3DERR_INVALIDCALL);
  // The unknown opcode 0xFA carries a valid length of one operand, so a parser could step over it.
  // It has to be refused all the same.
  const DWORD unknownOpcode[] = {0xFFFE0200u, 0x010000FAu, 0x80000000u, 0x0000FFFFu};
  EXPECT_EQ(device->CreateVertexShader(unknownOpcode, &shader), D3DERR_INVALIDCALL);
  const DWORD openLoop[] = {0xFFFE0200u, 0x01000026u, 0xF0E40000u | 0, 0x0000FFFFu};  // rep i0 without endrep
  EXPECT_EQ(device->CreateVertexShader(openLoop, &shader), D3DERR_INVALIDCALL);
}

// A shader of the kind the world layer writes: one directional light plus
// ambient, drawn over the whole target; the pixel is the formula's colour.
TEST(D3d9VertexShader, GeneratedLightingShaderMatchesItsFormula) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  // For the normal used here dp3 with c5 gives -0.8. The max negates that and clamps it from below
  // at c5.w, which is 0, leaving 0.8; mad then forms c6 * 0.8 + c4.
  const std::vector<DWORD> tokens = Assemble(
      "vs_2_0\ndcl_position0 v0\ndcl_normal0 v3\nm4x4 oPos.xyzw, v0, c[0]\nmov r11, c[4]\n"
      "dp3 r6.x, c[5], v3\nmax r6.x, c[5].w, -r6.x\nmad oD0, c[6], r6.x, r11\n");
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK);
  // Each vertex is three position floats followed by three normal floats, so the normal starts at
  // byte 12. The shader finds its inputs by usage, which is why the second element can feed v3.
  // The entry with stream 0xFF ends the list.
  const D3DVERTEXELEMENT9 elements[] = {{0, 0, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_POSITION, 0},
                                        {0, 12, D3DDECLTYPE_FLOAT3, 0, D3DDECLUSAGE_NORMAL, 0},
                                        {0xFF, 0, D3DDECLTYPE_UNUSED, 0, 0, 0}};
  IDirect3DVertexDeclaration9* declaration = nullptr;
  ASSERT_EQ(device->CreateVertexDeclaration(elements, &declaration), D3D_OK);
  const float constants[7][4] = {{1, 0, 0, 0},        {0, 1, 0, 0},       {0, 0, 1, 0}, {0, 0, 0, 1},
                                 {0.2f, 0.1f, 0, 1},  {0, 0, 1, 0},       {0.5f, 0.8f, 0.4f, 0}};
  // One call fills c0 to c6. The first four rows are the identity matrix, so the vertex positions
  // are already clip coordinates.
  device->SetVertexShaderConstantF(0, &constants[0][0], 7);
  device->SetVertexShader(shader);
  device->SetVertexDeclaration(declaration);
  // With culling and depth testing off, neither the winding nor a depth buffer can drop the
  // triangle.
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  // Stage 0 passes the diffuse colour through unchanged, so the pixel shows what the shader wrote
  // to oD0 and no texture is needed.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  // Normal (0, 0.6, -0.8) against light direction (0, 0, 1): intensity 0.8.
  const float vertices[3][6] = {{-1, -1, 0.5f, 0, 0.6f, -0.8f}, {3, -1, 0.5f, 0, 0.6f, -0.8f},
                                {-1, 3, 0.5f, 0, 0.6f, -0.8f}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->BeginScene();
  // The corners at 3 lie outside the -1 to 1 square, which lets one triangle cover the target. All
  // three normals are equal, so interpolation cannot change the colour.
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, vertices, sizeof(vertices[0])), D3D_OK);
  device->EndScene();
  // Row 4, column 4 of the 8 by 8 target, well inside the triangle.
  const std::uint32_t pixel = device.ReadBackBuffer()[4 * 8 + 4];
  auto channel = [&](int shift) { return static_cast<int>((pixel >> shift) & 0xFF); };
  // The formula gives about 153 red, 188 green and 81 blue. A difference of 2 is allowed for
  // rounding on the way to 8 bits.
  EXPECT_NEAR(channel(16), static_cast<int>((0.2f + 0.5f * 0.8f) * 255), 2);
  EXPECT_NEAR(channel(8), static_cast<int>((0.1f + 0.8f * 0.8f) * 255), 2);
  EXPECT_NEAR(channel(0), static_cast<int>((0.4f * 0.8f) * 255), 2);
  // The shader is unbound before the test gives up its own reference.
  device->SetVertexShader(nullptr);
  shader->Release();
  declaration->Release();
}

}  // namespace
}  // namespace d3d9::testing

namespace d3d9::testing {
namespace {

// Vertex fog: the factor from the vertex's camera depth (fixed function, by
// FOGVERTEXMODE) or from oFog (vertex shader), blended to FOGCOLOR.
TEST(D3d9VertexFog, FactorsBlendTowardsTheFogColour) {
  TestDevice device(DeviceBackend::Software, 8, 8);
  ASSERT_TRUE(device.Ok());
  // With identity for world, view and projection, a vertex z of 0.5 is also its camera depth, the
  // value the fog formulas take.
  D3DMATRIX identity{};
  for (int i = 0; i < 4; ++i) identity.m[i][i] = 1.0f;
  device->SetTransform(D3DTS_WORLD, &identity);
  device->SetTransform(D3DTS_VIEW, &identity);
  device->SetTransform(D3DTS_PROJECTION, &identity);
  // With lighting off, the vertex colour itself becomes the diffuse colour.
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_DIFFUSE);
  device->SetRenderState(D3DRS_FOGENABLE, 1);
  device->SetRenderState(D3DRS_FOGCOLOR, 0xFF0000FFu);
  // Render states are DWORDs, so a float is handed over as its bit pattern. A plain conversion
  // would turn 0.5 into 0.
  auto setFloat = [&](D3DRENDERSTATETYPE state, float value) {
    DWORD bits = 0;
    std::memcpy(&bits, &value, 4);
    device->SetRenderState(state, bits);
  };
  setFloat(D3DRS_FOGSTART, 0.0f);
  // Linear fog is (end - depth) / (end - start), here (1 - 0.5) / 1 = 0.5.
  setFloat(D3DRS_FOGEND, 1.0f);
  // Density times depth is 2 * 0.5 = 1. Squaring 1 changes nothing, so both exponential modes give
  // exp(-1), about 0.368.
  setFloat(D3DRS_FOGDENSITY, 2.0f);
  device->SetFVF(kWorldFvf);
  // Pure red vertices under pure blue fog: the red channel shows the factor and the blue channel
  // one minus the factor.
  const WorldVertex triangle[] = {{-1, -1, 0.5f, 0xFFFF0000u}, {3, -1, 0.5f, 0xFFFF0000u}, {-1, 3, 0.5f, 0xFFFF0000u}};
  // Clears, draws and returns the red and blue of a middle pixel. The clear makes each result
  // independent of the draw before it.
  auto draw = [&]() {
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(WorldVertex)), D3D_OK);
    device->EndScene();
    const std::uint32_t pixel = device.ReadBackBuffer()[4 * 8 + 4];
    return std::pair<int, int>{static_cast<int>((pixel >> 16) & 0xFF), static_cast<int>(pixel & 0xFF)};
  };
  const struct {
    DWORD mode;
    float factor;  // at depth 0.5
  } modes[] = {{D3DFOG_LINEAR, 0.5f}, {D3DFOG_EXP, std::exp(-1.0f)}, {D3DFOG_EXP2, std::exp(-1.0f)}};
  for (const auto& m : modes) {
    device->SetRenderState(D3DRS_FOGVERTEXMODE, m.mode);
    const auto [red, blue] = draw();
    EXPECT_NEAR(red, 255 * m.factor, 2) << "mode " << m.mode;
    EXPECT_NEAR(blue, 255 * (1 - m.factor), 2) << "mode " << m.mode;
  }

  // A vertex shader's oFog decides, whatever the vertex mode.
  device->SetRenderState(D3DRS_FOGVERTEXMODE, D3DFOG_LINEAR);
  // The FVF set earlier still describes the vertices, so their position and colour reach v0 and v4
  // by usage.
  const std::vector<DWORD> tokens =
      Assemble("vs_2_0\ndcl_position0 v0\ndcl_color0 v4\nmov oPos, v0\nmov oD0, v4\nmov oFog, c0.x\n");
  IDirect3DVertexShader9* shader = nullptr;
  ASSERT_EQ(device->CreateVertexShader(tokens.data(), &shader), D3D_OK);
  // A factor of 0.25 differs from the 0.5 that linear mode would give. Red near 64 and blue near
  // 191 therefore show that oFog was used.
  const float fog[4] = {0.25f, 0, 0, 0};
  device->SetVertexShaderConstantF(0, fog, 1);
  device->SetVertexShader(shader);
  const auto [red, blue] = draw();
  EXPECT_NEAR(red, 64, 2);
  EXPECT_NEAR(blue, 191, 2);
  device->SetVertexShader(nullptr);
  shader->Release();
}

}  // namespace
}  // namespace d3d9::testing
