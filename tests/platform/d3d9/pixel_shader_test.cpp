// Pixel shaders 1.1 on the software device: each instruction and modifier
// against its formula, refusal of malformed tokens, draws through a shader
// against the same picture from fixed-function stages, cube-map faces and
// ValidateDevice's answers.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/d3d9/detail/pixel_shader.h"
#include "tests/platform/d3d9/d3d9_fixture.h"

namespace d3d9::testing {
namespace {

using detail::AnalysePixelShader;
using detail::PixelShaderInputs;
using detail::RunPixelShader;
using detail::ShaderProgram;

// Inputs of every case: v0, v1, t0 and t1 as sampled, c0-c2.
PixelShaderInputs Inputs() {
  // Zeroed first, so texture coordinates stay 0 unless a test sets them. The texkill check below
  // relies on it: coordinates of 0 are not below 0, and the pixel is kept.
  PixelShaderInputs in{};
  const float v0[4] = {0.5f, 0.25f, 1.0f, 0.75f}, v1[4] = {0.1f, 0.2f, 0.3f, 0.4f};
  // The alphas 0.8 and 0.25 lie on either side of one half, so the two cnd cases take different
  // branches.
  const float t0[4] = {0.2f, 0.4f, 0.6f, 0.8f}, t1[4] = {1.0f, 0.5f, 0.0f, 0.25f};
  std::memcpy(in.colour[0], v0, sizeof(v0));
  std::memcpy(in.colour[1], v1, sizeof(v1));
  std::memcpy(in.texel[0], t0, sizeof(t0));
  std::memcpy(in.texel[1], t1, sizeof(t1));
  return in;
}

TEST(D3d9PixelShader, InstructionsAndModifiersFollowTheirFormulas) {
  // Rows c3 to c7 are zero. c2 holds 3 and -3, outside the range a constant may have, for the
  // clamping case.
  float c[8][4] = {{0.5f, 0.5f, 0.5f, 0.5f}, {-0.25f, 0.0f, 0.75f, 1.0f}, {3.0f, -3.0f, 0.0f, 0.0f}};
  struct Case {
    const char* body;  // after "ps_1_1\ntex t0\ntex t1\n"
    float r, g, b, a;
  };
  // Expected values come from the inputs by hand. For mad the red is 0.2 * 0.5 - 0.25 = -0.15; for
  // dp3 it is 0.2 * 1 + 0.4 * 0.5 + 0.6 * 0 = 0.4, copied to all four components. In the first
  // co-issued case alpha is 0.5, the old r0.r, and not the 0.2 written beside it.
  const Case cases[] = {
      {"mov r0, v0", 0.5f, 0.25f, 1.0f, 0.75f},
      {"add r0, t0, v1", 0.3f, 0.6f, 0.9f, 1.2f},
      {"sub r0, t0, v1", 0.1f, 0.2f, 0.3f, 0.4f},
      {"mul r0, t0, v0", 0.1f, 0.1f, 0.6f, 0.6f},
      {"mad r0, t0, v0, c1", -0.15f, 0.1f, 1.35f, 1.6f},
      {"dp3 r0, t0, t1", 0.4f, 0.4f, 0.4f, 0.4f},
      {"lrp r0, c0, t0, t1", 0.6f, 0.45f, 0.3f, 0.525f},
      {"mov r0, 1-t0", 0.8f, 0.6f, 0.4f, 0.2f},
      {"mov r0, -t0", -0.2f, -0.4f, -0.6f, -0.8f},
      {"mov r0, t0_bias", -0.3f, -0.1f, 0.1f, 0.3f},
      {"mov r0, t0_bx2", -0.6f, -0.2f, 0.2f, 0.6f},
      {"mov r0, -t0_bx2", 0.6f, 0.2f, -0.2f, -0.6f},
      {"mov r0, t1.a", 0.25f, 0.25f, 0.25f, 0.25f},
      {"mov_x2 r0, t0", 0.4f, 0.8f, 1.2f, 1.6f},
      {"mov_x4 r0, t0", 0.8f, 1.6f, 2.4f, 3.2f},
      {"mov_d2 r0, t0", 0.1f, 0.2f, 0.3f, 0.4f},
      {"mov_x2_sat r0, t0", 0.4f, 0.8f, 1.0f, 1.0f},
      // Constants are kept within -1..1, results within PixelShader1xMaxValue.
      {"mov r0, c2", 1.0f, -1.0f, 0.0f, 0.0f},
      {"mov_x4 r1, t1\nmov_x4 r0, r1", 8.0f, 8.0f, 0.0f, 4.0f},
      // cnd picks by r0.a above one half.
      {"mov r0, t0\ncnd r0, r0.a, v0, v1", 0.5f, 0.25f, 1.0f, 0.75f},
      {"mov r0, t1\ncnd r0, r0.a, v0, v1", 0.1f, 0.2f, 0.3f, 0.4f},
      // A co-issued pair reads what was there before either writes.
      {"mov r0, v0\nmov r0.rgb, t0\n+mov r0.a, r0.r", 0.2f, 0.4f, 0.6f, 0.5f},
      {"mul r0.rgb, t0, v0\n+add r0.a, t1, v1", 0.1f, 0.1f, 0.6f, 0.65f},
      // Texture registers may be written and read again.
      {"mul t0, t0, c0\nmov r0, t0", 0.1f, 0.2f, 0.3f, 0.4f},
  };
  const PixelShaderInputs in = Inputs();
  for (const Case& k : cases) {
    const std::string text = std::string("ps_1_1\ntex t0\ntex t1\n") + k.body;
    std::shared_ptr<const ShaderProgram> program = AnalysePixelShader(Assemble(text));
    ASSERT_NE(program, nullptr) << k.body;
    // Both tex instructions count, even where the body never reads t0 or t1.
    EXPECT_EQ(program->textureCount, 2u);
    float out[4] = {};
    // 8.0f is the limit on results: t1.r = 1 through two mov_x4 would be 16 and comes out as 8.
    // The return value tells whether the pixel is kept, so a false here would mean an unexpected
    // kill.
    ASSERT_TRUE(RunPixelShader(*program, c, 8.0f, in, out)) << k.body;
    const float want[4] = {k.r, k.g, k.b, k.a};
    for (int i = 0; i < 4; ++i) EXPECT_NEAR(out[i], want[i], 1e-5f) << k.body << " component " << i;
  }

  // texcoord hands over the coordinates clamped; texkill drops a pixel whose
  // coordinates go below 0.
  std::shared_ptr<const ShaderProgram> coords = AnalysePixelShader(Assemble("ps_1_1\ntexcoord t0\ntexkill t1\nmov r0, t0"));
  ASSERT_NE(coords, nullptr);
  PixelShaderInputs at = Inputs();
  // One component inside 0..1, two above it and one below: the shader must hand back 0.25, 1, 0,
  // 1.
  const float uv[4] = {0.25f, 1.5f, -1.0f, 7.0f};
  std::memcpy(at.texCoord[0], uv, sizeof(uv));
  float out[4];
  ASSERT_TRUE(RunPixelShader(*coords, c, 8.0f, at, out));
  EXPECT_FLOAT_EQ(out[0], 0.25f);
  EXPECT_FLOAT_EQ(out[1], 1.0f);
  EXPECT_FLOAT_EQ(out[2], 0.0f);
  EXPECT_FLOAT_EQ(out[3], 1.0f);
  // One negative component is enough to drop the pixel. The same program kept it in the run above,
  // when these coordinates were all 0.
  at.texCoord[1][1] = -0.01f;
  EXPECT_FALSE(RunPixelShader(*coords, c, 8.0f, at, out));
}

TEST(D3d9PixelShader, MalformedTokensAreRefused) {
  TestDevice device(DeviceBackend::Software, 4, 4);
  ASSERT_TRUE(device.Ok());
  // The unpatched tokens must be accepted first, or a refusal of the damaged copies below would
  // prove nothing about the damage.
  const std::vector<DWORD> good = Assemble("ps_1_1\ntex t0\nmul r0, t0, v0");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(good.data(), &shader), D3D_OK);
  shader->Release();

  auto refused = [&](std::vector<DWORD> tokens, const char* what) {
    // Starts as a non-null value that is never dereferenced, so the null check below shows that
    // the failing call itself cleared the pointer.
    IDirect3DPixelShader9* made = reinterpret_cast<IDirect3DPixelShader9*>(1);
    EXPECT_EQ(device->CreatePixelShader(tokens.data(), &made), D3DERR_INVALIDCALL) << what;
    EXPECT_EQ(made, nullptr) << what;
  };
  std::vector<DWORD> truncated = good;
  // The last token is the end marker and the one before it is the final source of mul. Removing
  // that source leaves the marker where an operand should be.
  truncated.erase(truncated.end() - 2);  // the last source token
  refused(truncated, "instruction cut short");
  std::vector<DWORD> unknown = good;
  // Token 0 is the version, so token 1 is the first instruction, here tex.
  unknown[1] = 0x00000063;  // no such opcode
  refused(unknown, "unknown opcode");
  std::vector<DWORD> version = good;
  version[0] = D3DPS_VERSION(2, 0);
  refused(version, "version above the device's");
  // Registers past the version's file (the assembler refuses them as text).
  const std::vector<DWORD> move = Assemble("ps_1_1\nmov r0, v0");
  // The five tokens are version, mov, destination, source and end. The patches below rely on this
  // layout: index 2 is r0 and index 3 is v0.
  ASSERT_EQ(move.size(), 5u);
  std::vector<DWORD> patched = move;
  // The register number sits in the low bits and is 0 here, so OR-ing 2 turns r0 into r2. ps_1_1
  // has only r0 and r1, and likewise only v0 and v1.
  patched[2] |= 2;  // r2
  refused(patched, "r2");
  patched = move;
  patched[3] |= 2;  // v2
  refused(patched, "v2");
  patched = move;
  patched[3] = (move[3] & ~0x700F07FFu) | 0x20000000u | 8;  // c8
  refused(patched, "c8");
  // Texts that break rules between instructions, where each token may be well formed on its own.
  // ps_1_1 allows eight arithmetic instructions, so the ninth mov goes over.
  const char* texts[] = {
      "ps_1_1\nmov r0, v0\ntex t0",                       // texture instructions come first
      "ps_1_1\ntex t0\ntex t0\nmov r0, t0",               // one per register
      "ps_1_1\nmov r0, v0\n+mov r1.a, v1",                // co-issue needs colour and alpha
      "ps_1_1\nmov r0.a, v0\n+mov r0.a, v1",              // ... apart
      "ps_1_1\nmov r0.rgb, v0\n+mov r0.a, v1\n+mov r1.a, v0",
      "ps_1_1\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\nmov r0, v0\n"
      "mov r0, v0",                                       // nine arithmetic instructions
      "ps_1_1\ncnd r0, r1.a, v0, v1",                     // cnd reads r0.a
      "vs_1_1\nmov oPos, v0",                             // not a pixel shader
  };
  for (const char* text : texts) {
    const std::vector<DWORD> tokens = Assemble(text);
    // An empty list means the assembler turned the text down itself, so the device is asked only
    // about texts that became tokens.
    if (!tokens.empty()) refused(tokens, text);
  }
}

// A screen quad over the whole target with two coordinate sets.
struct TwoSetVertex {
  // The field order must follow the vertex format below: position with rhw, diffuse colour, then
  // two sets of two floats, 36 bytes in all. sizeof this struct is the stride of the draws.
  float x, y, z, rhw;
  D3DCOLOR colour;
  float u0, v0, u1, v1;
};
constexpr DWORD kTwoSetFvf = D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX2;

// Clears to opaque black, draws with whatever textures, shader and render states the caller has
// set, and returns the pixels. The first coordinate set runs from 0 to 1 and the second from 0 to
// 2, so a texture on the second repeats twice each way.
std::vector<std::uint32_t> DrawTwoSetQuad(TestDevice& device, float size, D3DCOLOR top, D3DCOLOR bottom) {
  // The half-pixel shift puts the edges between pixel centres, so the quad covers pixels 0 to size
  // - 1 exactly.
  const TwoSetVertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, top, 0, 0, 0, 0},
                             {size - 0.5f, -0.5f, 0.5f, 1, top, 1, 0, 2, 0},
                             {-0.5f, size - 0.5f, 0.5f, 1, bottom, 0, 1, 0, 2},
                             {size - 0.5f, size - 0.5f, 0.5f, 1, bottom, 1, 1, 2, 2}};
  const TwoSetVertex list[6] = {v[0], v[1], v[2], v[1], v[3], v[2]};
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
  device->SetFVF(kTwoSetFvf);
  device->BeginScene();
  // EXPECT and not ASSERT, because ASSERT can only be used in functions that return void.
  EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(TwoSetVertex)), D3D_OK);
  device->EndScene();
  return device.ReadBackBuffer();
}

// The largest difference over the four 8-bit channels, alpha included: 0xFF102030 against
// 0xFF122F30 gives 15, from green. The casts to int come before the subtraction, so a smaller
// first value does not wrap round.
int ChannelDistance(std::uint32_t a, std::uint32_t b) {
  int most = 0;
  for (int shift = 0; shift < 32; shift += 8)
    most = std::max(most, std::abs(static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF)));
  return most;
}

TEST(D3d9PixelShader, DrawMatchesTheSameBlendFromFixedFunctionStages) {
  constexpr UINT kSize = 16;
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  std::vector<std::uint32_t> base(16), glow(16);
  for (int i = 0; i < 16; ++i) {
    base[i] = 0xFF000000u | static_cast<std::uint32_t>(i * 16) << 16 | static_cast<std::uint32_t>(255 - i * 16) << 8 | 0x40;
    // Alpha climbs from 0 to 15 * 17 = 255, so the blend by this texture's alpha runs from none of
    // it to all of it. The colours alternate between yellow and cyan.
    glow[i] = static_cast<std::uint32_t>(i * 17) << 24 | (i & 1 ? 0x00FFFF00u : 0x0000FFFFu);
  }
  IDirect3DTexture9* t0 = device.MakeTexture(4, 4, base);
  IDirect3DTexture9* t1 = device.MakeTexture(4, 4, glow);
  ASSERT_TRUE(t0 && t1);
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  device->SetTexture(0, t0);
  device->SetTexture(1, t1);
  device->SetTextureStageState(1, D3DTSS_TEXCOORDINDEX, 1);
  // Stage 0: texture x diffuse; stage 1: blend towards the second texture by its alpha.
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_MODULATE);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_COLORARG2, D3DTA_DIFFUSE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG2, D3DTA_DIFFUSE);
  // Result is texture * a + current * (1 - a), with a the alpha of stage 1's own texture. The
  // shader below writes the same as lrp with t1.a.
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_BLENDTEXTUREALPHA);
  device->SetTextureStageState(1, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(1, D3DTSS_COLORARG2, D3DTA_CURRENT);
  device->SetTextureStageState(1, D3DTSS_ALPHAOP, D3DTOP_SELECTARG2);
  device->SetTextureStageState(1, D3DTSS_ALPHAARG2, D3DTA_CURRENT);
  DWORD passes = 0;
  EXPECT_EQ(device->ValidateDevice(&passes), D3D_OK);
  EXPECT_EQ(passes, 1u);
  const std::vector<std::uint32_t> fixed = DrawTwoSetQuad(device, kSize, 0xFFFFFFFFu, 0x80808080u);

  // The co-issued pair stands for stage 0: texture times diffuse in colour, diffuse in alpha. The
  // lrp stands for stage 1 and writes only rgb, so alpha stays the diffuse one, as SELECTARG2 of
  // current does.
  const std::vector<DWORD> tokens = Assemble("ps_1_1\ntex t0\ntex t1\nmul r0.rgb, t0, v0\n+mov r0.a, v0\n"
                                             "lrp r0.rgb, t1.a, t1, r0");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(tokens.data(), &shader), D3D_OK);
  // The stage operations set above stay in place, but a bound pixel shader replaces them, so the
  // second picture comes from the tokens. Textures and coordinate sets are still the same.
  device->SetPixelShader(shader);
  const std::vector<std::uint32_t> shaded = DrawTwoSetQuad(device, kSize, 0xFFFFFFFFu, 0x80808080u);
  ASSERT_EQ(fixed.size(), shaded.size());
  int worst = 0;
  for (std::size_t i = 0; i < fixed.size(); ++i) worst = std::max(worst, ChannelDistance(fixed[i], shaded[i]));
  EXPECT_LE(worst, 2);
  EXPECT_NE(shaded[0], 0xFF000000u);  // drawn, not skipped

  // r0 goes on through the alpha test and blending; a stage without a
  // texture reads (0, 0, 0, 1).
  device->SetTexture(1, nullptr);
  const std::vector<DWORD> second = Assemble("ps_1_1\ntex t1\nadd r0, t1, c0");
  IDirect3DPixelShader9* unbound = nullptr;
  ASSERT_EQ(device->CreatePixelShader(second.data(), &unbound), D3D_OK);
  device->SetPixelShader(unbound);
  // Added to (0, 0, 0, 1) this gives (0.5, 0.25, 0, 0.5), which in ARGB bytes is 0x80, 0x80, 0x40,
  // 0x00. The vertex colours of 0 play no part, since the shader does not read v0.
  const float c0[4] = {0.5f, 0.25f, 0.0f, -0.5f};
  device->SetPixelShaderConstantF(0, c0, 1);
  EXPECT_EQ(DrawTwoSetQuad(device, kSize, 0, 0)[5], 0x80804000u);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 1);
  device->SetRenderState(D3DRS_SRCBLEND, D3DBLEND_ONE);
  device->SetRenderState(D3DRS_DESTBLEND, D3DBLEND_ONE);
  device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF102030u, 1.0f, 0);
  {
    // Drawn by hand because DrawTwoSetQuad would clear the target to black and lose the
    // background. One triangle reaching to 40 covers the whole 16-pixel target.
    const TwoSetVertex v[3] = {{-0.5f, -0.5f, 0.5f, 1, 0, 0, 0, 0, 0},
                               {40.0f, -0.5f, 0.5f, 1, 0, 0, 0, 0, 0},
                               {-0.5f, 40.0f, 0.5f, 1, 0, 0, 0, 0, 0}};
    device->BeginScene();
    device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, v, sizeof(TwoSetVertex));
    device->EndScene();
  }
  // With both factors ONE the channels add: 0x10 + 0x80 = 0x90, 0x20 + 0x40 = 0x60, 0x30 + 0 =
  // 0x30. Alpha is masked out of the comparison.
  EXPECT_EQ(device.ReadBackBuffer()[5] & 0x00FFFFFFu, 0x00906030u);
  device->SetRenderState(D3DRS_ALPHABLENDENABLE, 0);
  device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
  device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
  device->SetRenderState(D3DRS_ALPHAREF, 0x90);
  EXPECT_EQ(DrawTwoSetQuad(device, kSize, 0, 0)[5], 0xFF000000u);  // alpha 0x80 fails
  device->SetPixelShader(nullptr);
  shader->Release();
  unbound->Release();
  t0->Release();
  t1->Release();
}

// The GL device runs each instruction and modifier as the software device
// does: the same quad (two textures, a colour gradient, a second coordinate
// set from -1 to 1) through each shader on both, within 4 levels a channel.
TEST(D3d9PixelShader, TheGlDeviceShadesAsTheSoftwareDevice) {
  PLAYCORE_REQUIRE_GL();
  constexpr UINT kSize = 16;
  const char* bodies[] = {
      "tex t0\ntex t1\nmov r0, v0",
      "tex t0\ntex t1\nadd r0, t0, v1",
      "tex t0\ntex t1\nsub r0, t0, v0",
      "tex t0\ntex t1\nmad r0, t0, v0, c1",
      "tex t0\ntex t1\ndp3 r0, t0_bx2, t1_bx2",
      "tex t0\ntex t1\nlrp r0, t1.a, t0, v0",
      "tex t0\ntex t1\nmov r0, 1-t0",
      "tex t0\ntex t1\nadd r0, -t0, c0",
      "tex t0\ntex t1\nadd r0, t0_bias, c0",
      "tex t0\ntex t1\nmov r0, -t0_bx2",
      "tex t0\ntex t1\nmov_x2 r0, t1.b",
      "tex t0\ntex t1\nmov_x4 r0, t0\nmul r0, r0, c0",
      "tex t0\ntex t1\nmov_d2 r0, t0",
      "tex t0\ntex t1\nmov_x4_sat r1, t0\nmul r0, r1, c0",
      "tex t0\ntex t1\nmov_x4 r1, t1\nmov_x4 r1, r1\nmul r0, r1, c2",  // within PixelShader1xMaxValue
      "tex t0\ntex t1\nmov r0, t0\ncnd r0, r0.a, v0, t1",
      "tex t0\ntex t1\nmov r0, v0\nmov r0.rgb, t0\n+mov r0.a, r0.r",
      "tex t0\ntex t1\nmul r0.rgb, t0, v0\n+add r0.a, t1, v1",
      "tex t0\ntex t1\nmul t0, t0, c0\nmov r0, t0",
      "def c3, 0.25, 0.5, 0.75, 1.0\ntex t0\nmul r0, t0, c3",
      "texcoord t0\ntexkill t1\nmov r0, t0",
      "tex t0\nadd r0, t3, c0",  // t3: no texture, (0, 0, 0, 1)
  };
  // Loaded into c0 to c2; c3 gets its value from the def in one body. The small values in c2 bring
  // large results back into view: a texel of 1 held at 8 gives 8 * 0.05 = 0.4 in red, where 16
  // would give 0.8.
  const float constants[3][4] = {{0.5f, 0.75f, 0.25f, 1.0f}, {-0.25f, 0.0f, 0.75f, 0.5f}, {0.05f, 0.1f, 0.2f, 0.5f}};
  struct Vertex {
    float x, y, z, rhw;
    D3DCOLOR diffuse, specular;
    float u0, v0, u1, v1;
  };
  // The specular colour feeds v1. The second set runs from -1 to 1, and at pixel i it is -1 + (i +
  // 0.5) / 8: -0.0625 at 7 and 0.0625 at 8. So texkill keeps the lower right quarter, and no pixel
  // sits exactly on 0.
  const Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, 0xFFFF8000u, 0x20406080u, 0, 0, -1, -1},
                       {kSize - 0.5f, -0.5f, 0.5f, 1, 0x8000FF40u, 0x80808080u, 1, 0, 1, -1},
                       {-0.5f, kSize - 0.5f, 0.5f, 1, 0x4020A0FFu, 0xFF000000u, 0, 1, -1, 1},
                       {kSize - 0.5f, kSize - 0.5f, 0.5f, 1, 0xFFFFFFFFu, 0x10F0F0F0u, 1, 1, 1, 1}};
  const Vertex list[6] = {v[0], v[1], v[2], v[1], v[3], v[2]};
  std::vector<std::uint32_t> base(16), glow(16);
  for (int i = 0; i < 16; ++i) {
    base[i] = static_cast<std::uint32_t>(255 - i * 16) << 24 | static_cast<std::uint32_t>(i * 16) << 16 |
              static_cast<std::uint32_t>(255 - i * 16) << 8 | 0x40;
    glow[i] = static_cast<std::uint32_t>(i * 17) << 24 | (i & 1 ? 0x00FFFF00u : 0x0000FFFFu);
  }
  // Makes a new device for each call, so no state passes from one shader or backend to the next.
  // As it returns pixels, its checks are EXPECTs and it runs on after a failure, which is why the
  // releases below test for null.
  auto draw = [&](DeviceBackend backend, const std::vector<DWORD>& tokens) {
    TestDevice device(backend, kSize, kSize);
    EXPECT_TRUE(device.Ok());
    EXPECT_EQ(DrawsWithGl(device.Get()), backend == DeviceBackend::Gl);
    IDirect3DTexture9* t0 = device.MakeTexture(4, 4, base);
    IDirect3DTexture9* t1 = device.MakeTexture(4, 4, glow);
    IDirect3DPixelShader9* shader = nullptr;
    EXPECT_EQ(device->CreatePixelShader(tokens.data(), &shader), D3D_OK);
    device->SetRenderState(D3DRS_ZENABLE, 0);
    device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
    device->SetTexture(0, t0);
    device->SetTexture(1, t1);
    device->SetPixelShader(shader);
    device->SetPixelShaderConstantF(0, &constants[0][0], 3);
    // r0 goes on through the alpha test.
    device->SetRenderState(D3DRS_ALPHATESTENABLE, 1);
    device->SetRenderState(D3DRS_ALPHAFUNC, D3DCMP_GREATER);
    // Pixels whose shader alpha is 0x20 or less keep the clear colour, so an error in alpha can
    // show as a whole missing pixel.
    device->SetRenderState(D3DRS_ALPHAREF, 0x20);
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF204080u, 1.0f, 0);
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_SPECULAR | D3DFVF_TEX2);
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(Vertex)), D3D_OK);
    device->EndScene();
    std::vector<std::uint32_t> pixels = device.ReadBackBuffer();
    device->SetPixelShader(nullptr);
    if (shader) shader->Release();
    if (t0) t0->Release();
    if (t1) t1->Release();
    return pixels;
  };
  for (const char* body : bodies) {
    const std::vector<DWORD> tokens = Assemble(std::string("ps_1_1\n") + body);
    ASSERT_FALSE(tokens.empty()) << body;
    const std::vector<std::uint32_t> software = draw(DeviceBackend::Software, tokens);
    const std::vector<std::uint32_t> gl = draw(DeviceBackend::Gl, tokens);
    ASSERT_EQ(software.size(), gl.size());
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < software.size(); ++i) {
      const int distance = ChannelDistance(software[i], gl[i]);
      // The strict comparison keeps the first pixel with the worst distance, for the message
      // below.
      if (distance > worst) worst = distance, at = i;
    }
    EXPECT_LE(worst, 4) << body << "\npixel " << at << std::hex << ": software " << software[at] << ", gl " << gl[at];
  }
}

// On each device, through the texture stages and through a pixel shader.
void DrawCubeFaces(DeviceBackend backend, bool pixelShader) {
  SCOPED_TRACE(std::string(backend == DeviceBackend::Gl ? "gl" : "software") + (pixelShader ? ", pixel shader" : ""));
  constexpr UINT kSize = 8;
  TestDevice device(backend, kSize, kSize);
  // A failed ASSERT ends only this call, so the caller's other combinations still run; the trace
  // above tells which one failed.
  ASSERT_TRUE(device.Ok());
  ASSERT_EQ(DrawsWithGl(device.Get()), backend == DeviceBackend::Gl);
  // Indexed in the order of D3DCUBEMAP_FACES: +X, -X, +Y, -Y, +Z, -Z. One plain colour a face
  // means a pixel's colour names the face it was read from.
  const std::uint32_t colours[6] = {0xFFFF0000u, 0xFF00FF00u, 0xFF0000FFu, 0xFFFFFF00u, 0xFF00FFFFu, 0xFFFF00FFu};
  IDirect3DCubeTexture9* cube = nullptr;
  ASSERT_EQ(device->CreateCubeTexture(2, 1, 0, D3DFMT_A8R8G8B8, D3DPOOL_MANAGED, &cube, nullptr), D3D_OK);
  for (int face = 0; face < 6; ++face) {
    D3DLOCKED_RECT locked;
    ASSERT_EQ(cube->LockRect(static_cast<D3DCUBEMAP_FACES>(face), 0, &locked, nullptr, 0), D3D_OK);
    for (int y = 0; y < 2; ++y)
      for (int x = 0; x < 2; ++x)
        reinterpret_cast<std::uint32_t*>(static_cast<std::uint8_t*>(locked.pBits) + y * locked.Pitch)[x] =
            colours[face];
    cube->UnlockRect(static_cast<D3DCUBEMAP_FACES>(face), 0);
  }
  device->SetRenderState(D3DRS_ZENABLE, 0);
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetTexture(0, cube);
  device->SetTextureStageState(0, D3DTSS_COLOROP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_COLORARG1, D3DTA_TEXTURE);
  device->SetTextureStageState(0, D3DTSS_ALPHAOP, D3DTOP_SELECTARG1);
  device->SetTextureStageState(0, D3DTSS_ALPHAARG1, D3DTA_TEXTURE);
  IDirect3DPixelShader9* shader = nullptr;
  if (pixelShader) {
    const std::vector<DWORD> tokens = Assemble("ps_1_1\ntex t0\nmov r0, t0");
    ASSERT_EQ(device->CreatePixelShader(tokens.data(), &shader), D3D_OK);
    device->SetPixelShader(shader);
  }
  struct Vertex {
    float x, y, z, rhw;
    float s, t, r;
  };
  // The two left corners share one direction and the two right corners the other, so the direction
  // changes only across the columns. Passing the same one twice keeps it constant over the quad.
  auto draw = [&](const float (&left)[3], const float (&right)[3]) {
    const Vertex v[4] = {{-0.5f, -0.5f, 0.5f, 1, left[0], left[1], left[2]},
                         {kSize - 0.5f, -0.5f, 0.5f, 1, right[0], right[1], right[2]},
                         {-0.5f, kSize - 0.5f, 0.5f, 1, left[0], left[1], left[2]},
                         {kSize - 0.5f, kSize - 0.5f, 0.5f, 1, right[0], right[1], right[2]}};
    const Vertex list[6] = {v[0], v[1], v[2], v[1], v[3], v[2]};
    device->Clear(0, nullptr, D3DCLEAR_TARGET, 0xFF000000u, 1.0f, 0);
    // Without the size flag a coordinate set is two floats; the third component is needed here for
    // the direction, and the stride is 28 bytes.
    device->SetFVF(D3DFVF_XYZRHW | D3DFVF_TEX1 | D3DFVF_TEXCOORDSIZE3(0));
    device->BeginScene();
    EXPECT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 2, list, sizeof(Vertex)), D3D_OK);
    device->EndScene();
    return device.ReadBackBuffer();
  };
  struct Case {
    float d[3];
    int face;
  };
  // The component of largest size picks the axis and its sign the face: (2, 0.5, -1) goes to +X,
  // and (0, 0.9, -1) still goes to -Z though 0.9 is close. A zero direction is expected to take
  // face 0.
  const Case cases[] = {{{2, 0.5f, -1}, 0}, {{-2, 1, 1}, 1}, {{0.5f, 3, 0}, 2}, {{0, -1, 0.2f}, 3},
                        {{0.1f, 0.1f, 1}, 4}, {{0, 0.9f, -1}, 5}, {{0, 0, 0}, 0}};
  for (const Case& k : cases) {
    const std::vector<std::uint32_t> pixels = draw(k.d, k.d);
    EXPECT_EQ(pixels[kSize * 4 + 4], colours[k.face]) << k.face;
  }
  // Directions across two faces: each pixel takes the face of its own direction.
  const std::vector<std::uint32_t> across = draw({1, 0, 0.2f}, {0.2f, 0, 1});
  // At the first column the direction is (0.95, 0, 0.25), so x leads and the face is +X. At the
  // last it is (0.25, 0, 0.95), which gives +Z.
  EXPECT_EQ(across[kSize * 4], colours[0]);
  EXPECT_EQ(across[kSize * 4 + kSize - 1], colours[4]);
  device->SetPixelShader(nullptr);
  if (shader) shader->Release();
  cube->Release();
}

TEST(D3d9Texturing, CubeFacesChosenByTheMajorAxis) {
  DrawCubeFaces(DeviceBackend::Software, false);
  DrawCubeFaces(DeviceBackend::Software, true);
  // Placed after the software runs, so those are done whatever this check decides.
  PLAYCORE_REQUIRE_GL();
  DrawCubeFaces(DeviceBackend::Gl, false);
  DrawCubeFaces(DeviceBackend::Gl, true);
}

TEST(D3d9Device, ValidateDeviceAnswersOnePassOrTheError) {
  struct Case {
    const char* what;
    DWORD stage, state, value;
    HRESULT want;
  };
  const Case cases[] = {
      {"default stages", 0, D3DTSS_COLOROP, D3DTOP_MODULATE, D3D_OK},
      {"multiply-add on stage 1", 1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD, D3D_OK},
      {"per-stage constant argument", 0, D3DTSS_COLORARG1, D3DTA_CONSTANT, D3DERR_UNSUPPORTEDCOLORARG},
      {"per-stage constant alpha argument", 0, D3DTSS_ALPHAARG2, D3DTA_CONSTANT, D3DERR_UNSUPPORTEDALPHAARG},
      {"unknown operation", 0, D3DTSS_COLOROP, 99, D3DERR_UNSUPPORTEDCOLOROPERATION},
      {"unknown alpha operation", 0, D3DTSS_ALPHAOP, 99, D3DERR_UNSUPPORTEDALPHAOPERATION},
  };
  for (const Case& k : cases) {
    // A new device for each case, so the bad state of one does not reach the next.
    TestDevice device(DeviceBackend::Recording, 4, 4);
    ASSERT_TRUE(device.Ok());
    device->SetTextureStageState(k.stage, static_cast<D3DTEXTURESTAGESTATETYPE>(k.state), k.value);
    // Neither 0 nor 1, so the check below shows that the call wrote the count, also when it
    // answers with an error.
    DWORD passes = 7;
    EXPECT_EQ(device->ValidateDevice(&passes), k.want) << k.what;
    EXPECT_EQ(passes, k.want == D3D_OK ? 1u : 0u) << k.what;
  }
  // Through the override: a device without MULTIPLYADD or with two stages.
  D3DCAPS9 caps = BuiltCapabilities();
  caps.TextureOpCaps &= ~D3DTEXOPCAPS_MULTIPLYADD;
  caps.MaxTextureBlendStages = 2;
  // Declared before the device, so the changed capabilities are there when it is made and, as
  // locals are destroyed in reverse order, outlive it.
  ScopedCapabilities scope(caps);
  TestDevice device(DeviceBackend::Recording, 4, 4);
  ASSERT_TRUE(device.Ok());
  DWORD passes = 0;
  // The same setting passed in the table above with the built capabilities, so the refusal comes
  // from the cleared bit.
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_MULTIPLYADD);
  EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_UNSUPPORTEDCOLOROPERATION);
  device->SetTextureStageState(1, D3DTSS_COLOROP, D3DTOP_ADD);
  // Stage 0 is active by default and stage 1 now holds a plain ADD, so this makes three active
  // stages against a limit of two.
  device->SetTextureStageState(2, D3DTSS_COLOROP, D3DTOP_ADD);
  EXPECT_EQ(device->ValidateDevice(&passes), D3DERR_TOOMANYOPERATIONS);
}

}  // namespace
}  // namespace d3d9::testing

namespace d3d9::testing {
namespace {

// A second pass over the same perspective triangle with depth test EQUAL
// covers every pixel of the first, whichever pixel routine each pass takes
// (here a plain colour, then a pixel shader).
TEST(D3d9Raster, SecondPassAtEqualDepthCoversTheFirst) {
  constexpr UINT kSize = 32;
  TestDevice device(DeviceBackend::Software, kSize, kSize);
  ASSERT_TRUE(device.Ok());
  device->SetRenderState(D3DRS_CULLMODE, D3DCULL_NONE);
  device->SetRenderState(D3DRS_LIGHTING, 0);
  struct Vertex2 {
    float x, y, z, rhw;
    D3DCOLOR colour;
    float u, v;
  };
  // Each corner has its own z and rhw, so the depth written is uneven across the triangle and the
  // texture coordinates need perspective division.
  const Vertex2 triangle[3] = {{1.0f, 1.0f, 0.2f, 1.0f, 0xFF0000FFu, 0, 0},
                               {31.0f, 4.0f, 0.9f, 0.1f, 0xFF0000FFu, 1, 0},
                               {3.0f, 30.0f, 0.6f, 0.4f, 0xFF0000FFu, 0, 1}};
  device->Clear(0, nullptr, D3DCLEAR_TARGET | D3DCLEAR_ZBUFFER, 0xFF000000u, 1.0f, 0);
  device->SetFVF(D3DFVF_XYZRHW | D3DFVF_DIFFUSE | D3DFVF_TEX1);
  device->BeginScene();
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex2)), D3D_OK);
  IDirect3DTexture9* green = device.MakeTexture(1, 1, {0xFF00FF00u});
  ASSERT_NE(green, nullptr);
  device->SetTexture(0, green);
  const std::vector<DWORD> tokens = Assemble("ps_1_1\ntex t0\nmov r0, t0");
  IDirect3DPixelShader9* shader = nullptr;
  ASSERT_EQ(device->CreatePixelShader(tokens.data(), &shader), D3D_OK);
  device->SetPixelShader(shader);
  // EQUAL passes only where the second pass computes exactly the depth the first one stored. A
  // difference in the last bit would leave that pixel blue.
  device->SetRenderState(D3DRS_ZFUNC, D3DCMP_EQUAL);
  ASSERT_EQ(device->DrawPrimitiveUP(D3DPT_TRIANGLELIST, 1, triangle, sizeof(Vertex2)), D3D_OK);
  device->EndScene();
  int blue = 0, greens = 0;
  for (std::uint32_t pixel : device.ReadBackBuffer()) {
    blue += pixel == 0xFF0000FFu;
    greens += pixel == 0xFF00FF00u;
  }
  // The triangle covers about 432 pixels, so this guards against a pass for a picture where
  // nothing was drawn. The black background counts as neither colour.
  EXPECT_GT(greens, 200);
  EXPECT_EQ(blue, 0) << "pixels of the first pass the second did not reach";
  device->SetPixelShader(nullptr);
  device->SetTexture(0, nullptr);
  shader->Release();
  green->Release();
}

}  // namespace
}  // namespace d3d9::testing
