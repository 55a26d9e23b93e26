#pragma once
// GLSL programs of the GL device's pixel stage, generated from the state
// that shapes them. The vertex records are the software device's
// screen-space RasterVertex; the fragment program carries out the texture
// stages, the specular add, vertex fog and the alpha test with the same
// 0..255 arithmetic as the rasteriser, so both devices agree.

#include <cstdint>
#include <string>

#include "platform/d3d9/detail/raster.h"
#include "platform/d3d9/detail/shader_program.h"

namespace d3d9::detail {

// Everything that changes the generated source; values that only feed
// uniforms (texture factor, fog colour, alpha reference) are left out.
struct GlProgramKey {
  std::uint8_t stageCount = 0;
  bool flatShade = false;
  bool specularAdd = false;
  bool fog = false;
  bool alphaTest = false;
  std::uint8_t alphaFunc = 0;
  // A ps_1_1 program replaces the stage operations (the stages then only
  // say which textures are bound); its address names it, so the caller
  // keeps it alive while programs made from this key live.
  const ShaderProgram* pixelShader = nullptr;
  // Texture coordinates step along rows as the rasteriser's spans step
  // them (it chooses no levels per pixel): a geometry stage hands each
  // fragment its triangle's corners.
  bool spans = false;
  // Every vertex of the draw has one w (pre-transformed with one rhw, or an
  // orthographic projection): the rasteriser's affine stepping and GL's
  // interpolation agree closely enough that GL samples and filters itself
  // (a sampler object set as the stage's sampler), the stages combined with
  // the rasteriser's 0..255 arithmetic as always.
  bool plain = false;
  // Each triangle's vertices share their diffuse and specular colours, in
  // whole levels (pre-transformed bytes): the colours pass unchanged to
  // every fragment (flat), already what the rasteriser's cut to whole levels
  // gives.
  bool wholeColours = false;
  struct Stage {
    std::uint32_t colorOp, colorArg0, colorArg1, colorArg2;
    std::uint32_t alphaOp, alphaArg0, alphaArg1, alphaArg2;
    std::uint32_t resultArg;
    bool sampled;    // a texture is bound and read
    bool projected;  // coordinates divided by q
    bool cube;       // a cube texture, sampled by direction
    // Minified by the nearest texel, magnified linearly: the only filters
    // under which the first level minified is fetched texel by texel.
    bool pointMinLinearMag;
  } stages[kMaxTextureStages] = {};

  bool operator==(const GlProgramKey& other) const;
};

struct GlProgramKeyHash {
  std::size_t operator()(const GlProgramKey& key) const;
};

GlProgramKey MakeProgramKey(const PixelPipeline& pipeline);

// A pixel shader's constants (uPsConstants, vec4[8]) and value limit
// (uPsMaxValue) are uniforms of the fragment program.
// Vertex attribute locations: 0 position (x, y, z, rhw), 1 diffuse,
// 2 specular, 3 + s the coordinates of stage s.
std::string GlVertexSource(const GlProgramKey& key);
std::string GlFragmentSource(const GlProgramKey& key);
// The GL viewport's edge for a target: the smallest power of two that holds
// both of its sides, the viewport square from the target's corner (the
// target's edges or the scissor keep draws inside it). Its half is the scale GL applies
// after the division by w, so that product is exact and a software renderer
// finishes every position alike on each of its paths (with or without a
// geometry stage, fused multiply-add or not): a second pass over the same
// triangles meets the first's depths exactly. Positions are mapped into it
// (uScale, a clip space's scale and offsets) with the half-pixel shift.
int GlViewportEdge(int width, int height);
// Only spans programs have a geometry stage (empty source otherwise): it
// passes the vertex stage's outputs on (the clip distances too when the
// vertex stage writes them) and adds the triangle's corners (without clip
// distances from the pre-transformed vertices' screen positions).
// Uniforms: uViewportEdge, uProjected.
std::string GlGeometrySource(const GlProgramKey& key, bool clipDistances);

// How a draw's pre-transformed vertices are laid out, for a vertex program
// that reads them from the caller's streams and hands on what
// GlVertexSource's does for the same draw's screen-space records.
// Attribute locations: 0 position (x, y, z, rhw; floats), 1 diffuse,
// 2 specular, 3 + s the coordinates of stage s.
struct GlPretransformedLayout {
  // A colour as bytes (D3DCOLOR as BGRA, UBYTE4N; normalised, 255 a whole
  // level) or as floats (1.0 a whole level); absent, diffuse is white and
  // specular black.
  enum Colour : std::uint8_t { kAbsent, kBytes, kFloats };
  Colour diffuse = kAbsent, specular = kAbsent;
  struct Stage {
    std::uint8_t size = 0;   // floats of the stage's coordinate set (0: absent)
    std::uint8_t count = 0;  // coordinates kept (1-4), 0 for all
    bool projected = false;  // q is the last coordinate kept
  } stages[kMaxTextureStages];
  // Everything above in one word, for caches.
  std::uint64_t Bits() const;
};
std::string GlPretransformedVertexSource(const GlProgramKey& key, const GlPretransformedLayout& layout);

}  // namespace d3d9::detail
