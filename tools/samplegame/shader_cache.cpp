/*
 * Builds a shader cache image in memory from three vertex and three pixel shaders. The vertex
 * shaders are generated as text and assembled here, while the pixel shaders are copied from token
 * arrays defined elsewhere. Both go through the same entry writer, and one vertex shader that
 * fails discards the whole file, so a caller gets either every entry or an empty result.
 */
#include "tools/samplegame/shader_cache.h"

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "gfx/world/d3d9/vertex_shader.h"
#include "platform/d3dx9/d3dx9.h"

extern const std::uint32_t kGfxMatFxBumpShader[];
extern const std::uint32_t kGfxMatFxEnvMapShader[];
extern const std::uint32_t kGfxMatFxBumpEnvMapShader[];

namespace sample {

namespace {

constexpr std::uint32_t kEndToken = 0x0000FFFF;

void PutCacheWord(kwn::Bytes* out, std::uint32_t value) {
  // Lowest byte first whatever the host's order: 0x0000FFFF becomes FF FF 00 00.
  for (int i = 0; i < 4; ++i) out->push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}

// One entry: kind, key bytes (the first one set to `key`), token count, tokens.
void PutCacheEntry(kwn::Bytes* out, std::uint32_t kind, std::uint8_t key, const std::vector<std::uint32_t>& tokens) {
  PutCacheWord(out, kind);
  out->push_back(key);
  // Ten zeros after the key byte fill the 11-byte key, so an entry takes 19 + 4n bytes for n
  // tokens.
  out->insert(out->end(), 10, 0);
  PutCacheWord(out, static_cast<std::uint32_t>(tokens.size()));
  for (const std::uint32_t token : tokens) PutCacheWord(out, token);
}

// The generated vertex shader of a descriptor, assembled; empty when it did not.
std::vector<std::uint32_t> VertexTokens(GfxVertexShaderDescriptor descriptor) {
  const GfxVertexShaderTarget target{kGfxVsLevel20, false, 256};
  GfxVertexShaderRegisters registers{};
  std::string text;
  if (!GfxD3D9VertexShaderWriteText(descriptor, target, &registers, &text) || text.empty()) return {};
  d3d9::ID3DXBuffer* buffer = nullptr;
  if (d3d9::D3DXAssembleShader(text.c_str(), static_cast<d3d9::UINT>(text.size()), nullptr, nullptr, 0, &buffer,
                               nullptr) != d3d9::D3D_OK)
    return {};
  // The tokens belong to the buffer, so they are copied out before Release; its size is in bytes,
  // hence the division by 4.
  const auto* tokens = static_cast<const std::uint32_t*>(buffer->GetBufferPointer());
  std::vector<std::uint32_t> out(tokens, tokens + buffer->GetBufferSize() / 4);
  buffer->Release();
  return out;
}

// A token array up to and with its end token.
std::vector<std::uint32_t> PixelTokens(const std::uint32_t* tokens) {
  std::vector<std::uint32_t> out;
  // Copies before testing, so the end token is included; the array must contain one, as nothing
  // else stops the loop.
  do out.push_back(*tokens); while (*tokens++ != kEndToken);
  return out;
}

}  // namespace

SampleFile ShaderCacheFile() {
  const GfxVertexShaderDescriptor vertex[] = {GfxVsMake(1, 0, 0, 1), GfxVsMake(2, 1, 0, 2) | GfxVsFog(1),
                                              GfxVsMake(1, 0, 0, 1) | GfxVsWeights(2)};
  SampleFile file{kSampleShaderCacheFile, {}};
  PutCacheWord(&file.m_Bytes, static_cast<std::uint32_t>(std::size(vertex)));
  for (std::uint8_t i = 0; i < std::size(vertex); ++i) {
    const std::vector<std::uint32_t> tokens = VertexTokens(vertex[i]);
    if (tokens.empty()) {
      std::fprintf(stderr, "samplegame: vertex shader %u of the shader cache did not assemble\n", i);
      // The count and any earlier entries are already in file, so a fresh empty value is returned
      // instead.
      return {};
    }
    PutCacheEntry(&file.m_Bytes, 0, static_cast<std::uint8_t>(i + 1), tokens);
  }
  const std::uint32_t* pixel[] = {kGfxMatFxBumpShader, kGfxMatFxEnvMapShader, kGfxMatFxBumpEnvMapShader};
  PutCacheWord(&file.m_Bytes, static_cast<std::uint32_t>(std::size(pixel)));
  for (std::uint8_t i = 0; i < std::size(pixel); ++i)
    PutCacheEntry(&file.m_Bytes, 2, static_cast<std::uint8_t>(i + 1), PixelTokens(pixel[i]));
  return file;
}

}  // namespace sample
