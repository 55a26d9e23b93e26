#pragma once
// Fixed-function transform and lighting as a generated GLSL vertex shader,
// with the software device's vertex arithmetic: world, view and projection
// transforms, up to eight lights (material colour sources, specular, local
// viewer, normalisation), texture-coordinate generation and texture
// transforms, vertex fog. What shapes the program is in GlFixedShape; the
// values are uniforms (GlFixedValues).

#include <cstdint>
#include <string>

#include "platform/d3d9/d3d9_types.h"

namespace d3d9::detail {

// Attribute locations of the fixed-function inputs.
constexpr std::uint32_t kFixedPosition = 0, kFixedNormal = 1, kFixedDiffuse = 2, kFixedSpecular = 3,
                        kFixedTexCoord = 4;  // + the set

struct GlFixedShape {
  bool lighting = false;
  bool normalise = false;     // D3DRS_NORMALIZENORMALS
  bool specular = false;      // D3DRS_SPECULARENABLE
  bool localViewer = false;
  bool colourVertex = false;
  bool hasNormal = false, hasDiffuse = false, hasSpecular = false;
  std::uint8_t diffuseSource = 0, ambientSource = 0, specularSource = 0, emissiveSource = 0;
  std::uint8_t fogMode = 0;  // D3DFOG_*, 0 when the factor does not replace the specular alpha
  bool flatShade = false;
  int stageCount = 0;
  struct Stage {
    std::uint32_t texGen = 0;  // D3DTSS_TCI_* (high word of the coordinate index)
    std::uint8_t set = 0;
    std::uint8_t inputSize = 0;  // components of the set's element (0: absent)
    std::uint8_t count = 0;      // D3DTTFF_COUNTn, 0 for none
    bool projected = false;
  } stages[kMaxTextureStages];
};

std::string GlslFixedFunction(const GlFixedShape& shape);

// Uniform values, matrices in the device's row-vector layout.
struct GlFixedValues {
  D3DMATRIX worldViewProjection, world, worldView;
  float normalMatrix[3][3], viewNormalMatrix[3][3];
  D3DMATERIAL9 material;
  float globalAmbient[4];
  float eye[3];
  int lightCount = 0;
  struct Light {
    int type;
    float position[3], direction[3];  // direction towards the light for directional lights
    float diffuse[4], specular[4], ambient[4];
    float range, falloff, a0, a1, a2, cosHalfTheta, cosHalfPhi;
  } lights[8];
  float fogStart = 0, fogEnd = 1, fogDensity = 1;
  D3DMATRIX textureMatrices[kMaxTextureStages];
};

}  // namespace d3d9::detail
