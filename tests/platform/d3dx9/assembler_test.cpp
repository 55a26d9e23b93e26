/*
 * Feeds shader text to D3DXAssembleShader and checks the token stream or the error that comes
 * back. A helper copies the returned buffers into plain values and releases them, so most tests
 * here need not handle reference counts. Tables pair valid texts with their exact tokens, and
 * malformed ones with the line number and a fragment of the message. Other tests cover length and
 * NUL limits, macros, bad arguments and pseudo-random edits, and the last one exercises the buffer
 * object directly.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "platform/d3dx9/d3dx9.h"

namespace d3d9 {
namespace {

// Outcome of one call, copied out of the COM buffers. The defaults describe a failure. shaderNull
// is kept apart from tokens so that a missing buffer can be told from an empty one.
struct AssembleResult {
  HRESULT hr = E_FAIL;
  std::vector<std::uint32_t> tokens;
  std::string error;
  bool shaderNull = true;
};

// A length of ~0u stands for the whole text, embedded NULs included. Any other value goes to the
// assembler as it is and must not exceed the size of the text.
AssembleResult Assemble(const std::string& text, const D3DXMACRO* defines = nullptr,
                        UINT length = ~0u) {
  AssembleResult result;
  ID3DXBuffer* shader = nullptr;
  ID3DXBuffer* errors = nullptr;
  const UINT len = length == ~0u ? static_cast<UINT>(text.size()) : length;
  // Validation is skipped because many texts here are fragments, for instance programs that never
  // write oPos.
  result.hr = D3DXAssembleShader(text.data(), len, defines, nullptr, D3DXSHADER_SKIPVALIDATION,
                                 &shader, &errors);
  result.shaderNull = shader == nullptr;
  if (shader != nullptr) {
    EXPECT_EQ(shader->GetBufferSize() % 4u, 0u);
    result.tokens.resize(shader->GetBufferSize() / 4u);
    // An empty vector may return a null data pointer, which memcpy must not be given even for zero
    // bytes.
    if (!result.tokens.empty()) {
      std::memcpy(result.tokens.data(), shader->GetBufferPointer(), shader->GetBufferSize());
    }
    // A count of zero shows that the caller held the only reference. The tokens have been copied
    // by then, since the buffer is gone after this call.
    EXPECT_EQ(shader->Release(), 0u);
  }
  if (errors != nullptr) {
    const char* text8 = static_cast<const char*>(errors->GetBufferPointer());
    // The reported size includes the terminating NUL. The next line depends on it, as it reads the
    // buffer as a C string.
    EXPECT_EQ(text8[errors->GetBufferSize() - 1], '\0');
    result.error = text8;
    errors->Release();
  }
  return result;
}

struct TokenCase {
  const char* name;
  const char* text;
  // The complete stream, from the version token to the end token 0x0000FFFF. In vs_1_1 c[a0.x +
  // 10] is the single token 0xA0E4200A, where 0x2000 marks relative addressing. From vs_2_0 on a
  // second token names the address register, so c[a0.y + 20] becomes 0xA0E42014 and 0xB0550000.
  std::vector<std::uint32_t> tokens;
};

// In mov oD0, c[4] the opcode 1 is followed by 0xD00F0000, where F is the full write mask, and
// 0xA0E40004, where E4 is the .xyzw swizzle and 4 the register number. Shader model 2 also stores
// the number of operand tokens in bits 24 to 27, so dcl is 0x0200001F there and 0x0000001F in
// vs_1_1.
const TokenCase kTokenCases[] = {
    {"vs11_minimal",
     "vs_1_1\ndcl_position0 v0\nm4x4 oPos.xyzw, v0, c[0]\nmov oD0, c[4]\n",
     {0xFFFE0101, 0x0000001F, 0x80000000, 0x900F0000, 0x00000014, 0xC00F0000, 0x90E40000, 0xA0E40000,
      0x00000001, 0xD00F0000, 0xA0E40004, 0x0000FFFF}},
    {"vs11_skinning_and_swizzles",
     "vs.1.1\r\n"
     "dcl_texcoord1 v6\n"
     "mov a0.x, v2.x\n"
     "m4x3 r3.xyz, v0, c[a0.x + 10]\n"
     "mad r2, r4.yzxw, r3.zxyw, -r2\n"
     "max r6.xy, c[5].w, -r6.xy\n"
     "add r7.xyz, c[1 + 5].xyz, -v0.xyz\n",
     {0xFFFE0101, 0x0000001F, 0x80010005, 0x900F0006, 0x00000001, 0xB0010000, 0x90000002, 0x00000015,
      0x80070003, 0x90E40000, 0xA0E4200A, 0x00000004, 0x800F0002, 0x80C90004, 0x80D20003, 0x81E40002,
      0x0000000B, 0x80030006, 0xA0FF0005, 0x81540006, 0x00000002, 0x80070007, 0xA0A40006, 0x91A40000,
      0x0000FFFF}},
    {"vs11_fog_texcoords_def",
     "vs_1_1 ; comment\n"
     "  dp4 oFog, v0, c[3]   // trailing comment\n"
     "expp r0.w, r0.w\n"
     "rcp oFog, r0.w\n"
     "mov oT0.xy, v5\n"
     "def c10, 1.0, 0.5f, -2, 0\n",
     {0xFFFE0101, 0x00000009, 0xC00F0001, 0x90E40000, 0xA0E40003, 0x0000004E, 0x80080000, 0x80FF0000,
      0x00000006, 0xC00F0001, 0x80FF0000, 0x00000001, 0xE0030000, 0x90E40005, 0x00000051, 0xA00F000A,
      0x3F800000, 0x3F000000, 0xC0000000, 0x00000000, 0x0000FFFF}},
    {"vs20_lengths_and_relative_token",
     "vs_2_0\ndcl_blendindices0 v2\nmova a0.xy, v2\nmul r8, v1.y, c[a0.y + 20]\nm4x4 oPos, v0, c[0]\n"
     "def c1, 0, 0, 0, 1\n",
     {0xFFFE0200, 0x0200001F, 0x80000002, 0x900F0002, 0x0200002E, 0xB0030000, 0x90E40002, 0x04000005,
      0x800F0008, 0x90550001, 0xA0E42014, 0xB0550000, 0x03000014, 0xC00F0000, 0x90E40000, 0xA0E40000,
      0x05000051, 0xA00F0001, 0x00000000, 0x00000000, 0x00000000, 0x3F800000, 0x0000FFFF}},
    {"vs2x_flow_control",
     "vs_2_x\nrep i0\nendrep\nloop aL, i1\nendloop\nif b2\nelse\nendif\ncall l3\nret\nlabel l3\nret\n",
     {0xFFFE0201, 0x01000026, 0xF0E40000, 0x00000027, 0x0200001B, 0xF0E40800, 0xF0E40001, 0x0000001D,
      0x01000028, 0xE0E40802, 0x0000002A, 0x0000002B, 0x01000019, 0xA0E41003, 0x0000001C, 0x0100001E,
      0xA0E41003, 0x0000001C, 0x0000FFFF}},
    {"ps11_modifiers",
     "ps_1_1\ndef c0, 1, 0, 0, 1\ntex t0\nmul_x2 r0, t0, v0\nmad_sat r1.rgb, t0_bx2, -v1, 1-r0\n"
     "+lrp r0.a, c0, t0.a, r1\ncnd r0, r0.a, r1, -c1_bias\n",
     {0xFFFF0101, 0x00000051, 0xA00F0000, 0x3F800000, 0x00000000, 0x00000000, 0x3F800000, 0x00000042,
      0xB00F0000, 0x00000005, 0x810F0000, 0xB0E40000, 0x90E40000, 0x00000004, 0x80170001, 0xB4E40000,
      0x91E40001, 0x86E40000, 0x40000012, 0x80080000, 0xA0E40000, 0xB0FF0000, 0x80E40001, 0x00000050,
      0x800F0000, 0x80FF0000, 0x80E40001, 0xA3E40001, 0x0000FFFF}},
};

TEST(ShaderAssemblerTest, ProducesExactTokenStreams) {
  for (const TokenCase& c : kTokenCases) {
    SCOPED_TRACE(c.name);
    const AssembleResult r = Assemble(c.text);
    ASSERT_EQ(r.hr, D3D_OK) << r.error;
    EXPECT_TRUE(r.error.empty());
    // The streams also fix some details of the syntax. c[1 + 5] folds to register 6, a short
    // swizzle repeats its last letter, so .xyz is encoded as xyzz or 0xA4, and a leading + sets
    // 0x40000000 on the opcode of the co-issued instruction.
    EXPECT_EQ(r.tokens, c.tokens);
  }
}

// Line forms the vertex-shader generator emits, at each level it targets.
TEST(ShaderAssemblerTest, AcceptsGeneratedVertexShaderForms) {
  // Lines that each level must accept unchanged. Only the code that loads and uses the address
  // register differs, and the calls below append it per level.
  const char* const kBody =
      "dcl_position0 v0\ndcl_blendweight0 v1\ndcl_blendindices0 v2\ndcl_normal0 v3\ndcl_color0 v4\n"
      "dcl_tangent0 v13\ndcl_texcoord0 v5\ndcl_position1 v14\ndcl_normal1 v15\n"
      "mul r2, v0, c[20].x\nmad r2, v14, c[20].y, r2\nm4x3 r3.xyz, r2, r8\nm3x3 r5.xyz, r4, r8\n"
      "mov r3.w, v0.w\nm4x4 oPos.xyzw, r3, c[0]\ndp4 r0.w, r3, c[3]\nmad oFog, r0.w, c[5].x, c[5].y\n"
      "dp3 r5.w, r5, r5\nrsq r5.w, r5.w\nmul r5.xyz, r5, r5.w\nslt r4.w, v13.w, v13.w\n"
      "mul r2, r4.zxyw, r5.yzxw\nmad r2, r4.yzxw, r5.zxyw, -r2\nadd r11, v4, c[4]\n"
      "dp3 r6.y, c[7], r5\nmax r6.xy, c[5].w, -r6.xy\nmad r11.xyz, c[6].xyz, r6.xxx, r11.xyz\n"
      "add r7.xyz, -c[14].xyz, r3.xyz\ndp3 r1.z, r7, r7\nrsq r1.z, r1.z\n"
      "max r8.xyzw, c[13].xyzw, r1.xyzw\nmax r9.xy, c[14].wwww, r9.xy\nadd r8.xy, -c[13].xy, r8.xy\n"
      "mul r6.xy, r6.xy, r8.xy\nmad oD0, c[12], r6.y, r11\nmul oD0, r11, c[30]\n"
      "rcp r7.w, r7.w\nmul r1.xyz, r1, r1.w\nmad oT2.xyz, r1, c[5].w, c[5].w\n"
      "mad oD1.xyz, r1, c[5].z, c[5].z\nadd r7.w, r7.w, r7.w\nmad r7, r7.w, r5, -r7\n"
      "dp3 oT1.z, r7, c[33]\nadd oT1.xy, r9.xy, v5.xy\nmov oT0.xy, v5\nexpp r0.w, r0.w\nrcp oFog, r0.w\n";
  // vs_1_1 loads the address register with mov and can index only through a0.x, so it must be
  // reloaded for each different index.
  const AssembleResult vs11 = Assemble(std::string("vs_1_1\n") + kBody +
                                       "mov a0.x, v2.y\nmul r8, v1.y, c[a0.x + 40]\n"
                                       "m4x3 r5.xyz, v0, c[a0.x + 40]\nmad r3.xyz, v1.y, r5.xyz, r3.xyz\n");
  EXPECT_EQ(vs11.hr, D3D_OK) << vs11.error;
  // From vs_2_0 on mova replaces mov for this, and all four components of a0 can serve as an
  // index.
  for (const char* level : {"vs_2_0\n", "vs_2_x\n"}) {
    const AssembleResult vs2 = Assemble(std::string(level) + kBody +
                                        "mova a0.xyzw, v2\nmad r10, v1.w, c[a0.w + 42], r10\n"
                                        "m4x3 r5.xyz, v0, c[a0.z + 40]\nm3x3 r4.xyz, v13, c[a0.x + 40]\n");
    EXPECT_EQ(vs2.hr, D3D_OK) << vs2.error;
  }
}

struct ErrorCase {
  const char* text;
  int line;
  const char* fragment;
};

TEST(ShaderAssemblerTest, MalformedTextFailsWithLineNumber) {
  // The excess characters sit in a comment, yet the line must still be refused as too long. The
  // string has to outlive the table, which keeps only its c_str() pointer.
  const std::string longLine = "vs_1_1\nmov r0, v0 ; " + std::string(2000, 'x') + "\n";
  const ErrorCase cases[] = {
      {"", 1, "missing shader version"},
      {"\n\n", 3, "missing shader version"},
      {"mov r0, v0\n", 1, "shader version"},
      {"vs_3_0\n", 1, "shader version"},
      {"vs_1_1\nfoo r0, v0\n", 2, "unknown instruction"},
      {"vs_1_1\nmov r0, q0\n", 2, "bad register"},
      {"vs_1_1\nmov r12, v0\n", 2, "out of range"},
      {"vs_1_1\nmov r0, v16\n", 2, "out of range"},
      {"vs_1_1\nmov oT8, v0\n", 2, "out of range"},
      {"vs_1_1\nmov r0, v0, v1\n", 2, "operands"},
      {"vs_1_1\nmov r0, \n", 2, "operand"},
      {"vs_1_1\nmov r0.yx, v0\n", 2, "write mask"},
      {"vs_1_1\nmov r0, v0.xq\n", 2, "swizzle"},
      {"vs_1_1\nmov r0, v0.xyzwx\n", 2, "swizzle"},
      {"vs_1_1\nmov oPos, c[a0.y]\n", 2, "a0.x"},
      {"vs_1_1\nmov r0, c[3\n", 2, "]"},
      {"vs_1_1\nmov r0, c[a0.x + a0.x]\n", 2, "two address"},
      {"vs_2_0\nmov r0, c[a0.x + 2048]\n", 2, "out of range"},
      {"vs_1_1\nmova a0.x, v0\n", 2, "not allowed"},
      {"vs_1_1\nmov c0, v0\n", 2, "cannot be written"},
      {"vs_1_1\nmov r0, oPos\n", 2, "cannot be read"},
      {"vs_1_1\nmov r0, v0_bx2\n", 2, "modifier"},
      {"vs_1_1\nmov_x2 r0, v0\n", 2, "modifier"},
      {"vs_1_1\ndcl_foo0 v0\n", 2, "unknown usage"},
      {"vs_1_1\ndcl_texcoord16 v0\n", 2, "usage index"},
      {"vs_1_1\ndcl_position0 r0\n", 2, "input register"},
      {"vs_1_1\ndef c0, 1, 2, x, 4\n", 2, "bad number"},
      {"vs_1_1\ndef r0, 1, 2, 3, 4\n", 2, "def"},
      {"vs_1_1\n\n#include \"x.vsh\"\n", 3, "preprocessor"},
      {"vs_1_1\n+mov r0, v0\n", 2, "co-issue"},
      {"ps_1_1\ndcl_texcoord0 v0\n", 2, "dcl"},
      {"ps_1_1\ntex t4\n", 2, "out of range"},
      {"ps_1_1\nmov r0, c[a0.x]\n", 2, "relative"},
      {"ps_1_1\nm4x4 r0, v0, c0\n", 2, "not allowed"},
      {longLine.c_str(), 2, "too long"},
  };
  for (const ErrorCase& c : cases) {
    SCOPED_TRACE(c.text);
    const AssembleResult r = Assemble(c.text);
    EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);
    EXPECT_TRUE(r.shaderNull);
    EXPECT_NE(r.error.find("(line " + std::to_string(c.line) + "): error:"), std::string::npos) << r.error;
    EXPECT_NE(r.error.find(c.fragment), std::string::npos) << r.error;
  }
}

TEST(ShaderAssemblerTest, ReadsOnlyTheGivenLengthAndStopsAtNul) {
  const std::string text = "vs_1_1\nmov r0, v0\nbogus";
  // Dropping five characters removes "bogus", but the word still follows in memory. An assembler
  // that read past the given length would meet it and fail.
  const AssembleResult cut = Assemble(text, nullptr, static_cast<UINT>(text.size() - 5));
  ASSERT_EQ(cut.hr, D3D_OK) << cut.error;
  EXPECT_EQ(cut.tokens, (std::vector<std::uint32_t>{0xFFFE0101, 0x00000001, 0x800F0000, 0x90E40000, 0x0000FFFF}));

  std::string withNul = "vs_1_1\nmov r0, v0\n";
  // The NUL is added by itself because appending a C string literal would stop at it.
  withNul.push_back('\0');
  withNul += "bogus";
  // The length passed here covers the NUL and the word after it, so it must be the NUL that ends
  // the reading.
  const AssembleResult nul = Assemble(withNul);
  ASSERT_EQ(nul.hr, D3D_OK) << nul.error;
  EXPECT_EQ(nul.tokens, cut.tokens);
}

TEST(ShaderAssemblerTest, DefinesReplaceWholeWords) {
  // The pair of null pointers ends the list; no count is passed.
  const D3DXMACRO defines[] = {{"POS", "v0"}, {"BASE", "7"}, {nullptr, nullptr}};
  const AssembleResult r = Assemble("vs_1_1\nmov r0, POS\nmov r1, c[a0.x + BASE]\nmov r2, POSX\n", defines);
  EXPECT_EQ(r.hr, D3DXERR_INVALIDDATA);  // POSX is not a defined word
  EXPECT_NE(r.error.find("(line 4)"), std::string::npos) << r.error;

  const AssembleResult ok = Assemble("vs_1_1\nmov r0, POS\nmov r1, c[a0.x + BASE]\n", defines);
  ASSERT_EQ(ok.hr, D3D_OK) << ok.error;
  // POS has become v0, token 0x90E40000. BASE was replaced inside the brackets and became the
  // offset 7 in 0xA0E42007.
  EXPECT_EQ(ok.tokens, (std::vector<std::uint32_t>{0xFFFE0101, 0x00000001, 0x800F0000, 0x90E40000, 0x00000001,
                                                    0x800F0001, 0xA0E42007, 0x0000FFFF}));
}

TEST(ShaderAssemblerTest, BadArgumentsAreInvalidCalls) {
  ID3DXBuffer* shader = reinterpret_cast<ID3DXBuffer*>(&shader);  // must be cleared
  ID3DXBuffer* errors = nullptr;
  EXPECT_EQ(D3DXAssembleShader(nullptr, 0, nullptr, nullptr, 0, &shader, &errors), D3DERR_INVALIDCALL);
  // shader started as a non-null address, so this holds only if the failing call wrote to it.
  EXPECT_EQ(shader, nullptr);
  EXPECT_EQ(errors, nullptr);
  // The text names a known version, so the null output pointer is what must be refused.
  EXPECT_EQ(D3DXAssembleShader("vs_1_1", 6, nullptr, nullptr, 0, nullptr, &errors), D3DERR_INVALIDCALL);
  // Without an error buffer a failure still reports its code.
  EXPECT_EQ(D3DXAssembleShader("junk", 4, nullptr, nullptr, 0, &shader, nullptr), D3DXERR_INVALIDDATA);
  EXPECT_EQ(shader, nullptr);
}

// Every prefix and many byte-level mutations of a valid shader assemble or
// fail cleanly; the sanitizer build catches any out-of-bounds access.
TEST(ShaderAssemblerTest, TruncatedAndMutatedTextNeverMisbehaves) {
  const std::string base =
      "vs_2_0\ndcl_position0 v0\nmova a0.xy, v2\nmul r8, v1.y, c[a0.y + 20]\nm4x4 oPos.xyzw, r3, c[0]\n"
      "mad r2, r4.yzxw, -r3.zxyw, r2\nloop aL, i0\nendloop\ndef c9, 1.5, -2, 3e2, 0\n";
  // The bound includes base.size(), so the loop runs from the empty text to the complete one.
  for (std::size_t n = 0; n <= base.size(); ++n) {
    // Each prefix is a string of its own. A read beyond the cut then leaves that string instead of
    // quietly finding the rest of base.
    const std::string prefix = base.substr(0, n);
    const AssembleResult r = Assemble(prefix);
    EXPECT_TRUE(r.hr == D3D_OK || r.hr == D3DXERR_INVALIDDATA);
  }
  // The characters come from the assembler's own syntax, so many edits stay close to valid text
  // and get further than the first check.
  const char kAlphabet[] = "[]+-.,_;/ \n0123456789axyzwrcvbilo";
  // The fixed seed makes each run produce the same texts, so a failure can be repeated.
  std::uint32_t state = 12345;
  // A linear congruential generator. The unsigned arithmetic wraps modulo 2^32, and bits 16 to 30
  // are returned, giving 0 to 32767.
  auto next = [&state]() {
    state = state * 214013u + 2531011u;
    return (state >> 16) & 0x7FFFu;
  };
  for (int round = 0; round < 2000; ++round) {
    std::string text = base;
    const int edits = 1 + static_cast<int>(next() % 4u);
    for (int e = 0; e < edits; ++e) {
      // At most four characters are erased from a much longer text, so the size is never zero in
      // this modulo.
      const std::size_t at = next() % text.size();
      // The subtraction leaves out the terminating NUL of the array.
      const char c = kAlphabet[next() % (sizeof kAlphabet - 1)];
      if (next() % 2u == 0) {
        text[at] = c;
      } else {
        text.erase(at, 1);
      }
    }
    const AssembleResult r = Assemble(text);
    ASSERT_TRUE(r.hr == D3D_OK || r.hr == D3DXERR_INVALIDDATA) << text;
    if (r.hr == D3D_OK) {
      ASSERT_FALSE(r.tokens.empty());
      // Success has to mean a finished stream: even damaged text that still assembles must end
      // with the end token.
      EXPECT_EQ(r.tokens.back(), 0x0000FFFFu);
    } else {
      EXPECT_FALSE(r.error.empty());
    }
  }
}

TEST(ShaderAssemblerTest, CreateBufferIsZeroFilled) {
  ID3DXBuffer* buffer = nullptr;
  ASSERT_EQ(D3DXCreateBuffer(16, &buffer), D3D_OK);
  ASSERT_EQ(buffer->GetBufferSize(), 16u);
  // The pointer leads into the buffer itself and is valid only until the last Release.
  const auto* bytes = static_cast<const unsigned char*>(buffer->GetBufferPointer());
  for (int i = 0; i < 16; ++i) EXPECT_EQ(bytes[i], 0);
  // AddRef and Release return the new count. Creation leaves it at 1, so it goes to 2, back to 1
  // and then to 0.
  EXPECT_EQ(buffer->AddRef(), 2u);
  EXPECT_EQ(buffer->Release(), 1u);
  EXPECT_EQ(buffer->Release(), 0u);
  EXPECT_EQ(D3DXCreateBuffer(4, nullptr), D3DERR_INVALIDCALL);
}

}  // namespace
}  // namespace d3d9
