#pragma once
// Vertex shaders the world layer writes for itself. A 32-bit descriptor
// names the features an object needs (lights by kind and count, texture
// sets, prelit colours, normals, morphing, skinning, material colour, fog,
// texture-coordinate generation); the generator writes vertex-shader text
// for it, the D3DX9 assembler turns the text into tokens and a cache keeps
// the device shader by descriptor. Single static instances, rendering thread
// only.
//
// Descriptor bits (byte 0 lowest):
//   0-3 directional lights, 4-7 point lights, 8-11 spot lights (0-15 each),
//   12-15 texture sets (0-8), 16 morphing, 17-19 skin weights (0 = none),
//   20 prelit colours, 21 normals, 22 normalise normals, 23 material colour,
//   24-25 fog (0 none, 1 linear, 2 exp, 3 exp2), 26-31 texture-coordinate
//   generation kind (1-11 have code).

#include <cstdint>
#include <string>

namespace d3d9 {
class IDirect3DVertexShader9;
}

using GfxVertexShaderDescriptor = std::uint32_t;

inline constexpr std::uint32_t GfxVsDirectionalCount(GfxVertexShaderDescriptor d) { return d & 0xF; }
inline constexpr std::uint32_t GfxVsPointCount(GfxVertexShaderDescriptor d) { return (d >> 4) & 0xF; }
inline constexpr std::uint32_t GfxVsSpotCount(GfxVertexShaderDescriptor d) { return (d >> 8) & 0xF; }
inline constexpr std::uint32_t GfxVsTexCoordCount(GfxVertexShaderDescriptor d) { return (d >> 12) & 0xF; }
inline constexpr std::uint32_t GfxVsWeightCount(GfxVertexShaderDescriptor d) { return (d >> 17) & 0x7; }
inline constexpr std::uint32_t GfxVsFogMode(GfxVertexShaderDescriptor d) { return (d >> 24) & 0x3; }
inline constexpr std::uint32_t GfxVsTexGenKind(GfxVertexShaderDescriptor d) { return d >> 26; }
inline constexpr std::uint32_t kGfxVsMorph = 1u << 16;
inline constexpr std::uint32_t kGfxVsPrelit = 1u << 20;
inline constexpr std::uint32_t kGfxVsNormals = 1u << 21;
inline constexpr std::uint32_t kGfxVsNormalise = 1u << 22;
inline constexpr std::uint32_t kGfxVsMaterialColour = 1u << 23;
inline constexpr GfxVertexShaderDescriptor GfxVsMake(std::uint32_t directional, std::uint32_t point,
                                                     std::uint32_t spot, std::uint32_t texCoords) {
  return directional | point << 4 | spot << 8 | texCoords << 12;
}
inline constexpr GfxVertexShaderDescriptor GfxVsFog(std::uint32_t mode) { return mode << 24; }
inline constexpr GfxVertexShaderDescriptor GfxVsWeights(std::uint32_t count) { return count << 17; }
inline constexpr GfxVertexShaderDescriptor GfxVsTexGen(std::uint32_t kind) { return kind << 26; }

// Registers a generated shader reads beyond the fixed layout; 255 = unused.
struct GfxVertexShaderRegisters {
  std::uint8_t m_u8MaterialColour;
  std::uint8_t m_u8Fog;
  std::uint8_t m_u8TexGen;
  std::uint8_t m_u8Morph;
  std::uint8_t m_u8FirstBone;
};
inline constexpr std::uint8_t kGfxVsRegisterUnused = 255;

// Shader levels: 0 none, 10 "vs_1_1", 20 "vs_2_0", 25 "vs_2_x".
inline constexpr std::int32_t kGfxVsLevelNone = 0;
inline constexpr std::int32_t kGfxVsLevel11 = 10;
inline constexpr std::int32_t kGfxVsLevel20 = 20;
inline constexpr std::int32_t kGfxVsLevel2x = 25;

// What the text depends on beyond the descriptor.
struct GfxVertexShaderTarget {
  std::int32_t m_i32Level;
  bool m_bWFog;               // the device fogs by w: fog needs no register
  std::uint32_t m_u32Limit;   // usable constant registers (at most 256)
};

// Constant registers a descriptor needs: c0-c4, the lights, material
// colour, fog whenever a fog mode is set, morph and texture generation (no
// bone matrices).
std::uint32_t GfxVertexShaderDescriptorRegisterCount(GfxVertexShaderDescriptor descriptor);
// Constant registers the texture-generation kind uses (0-63).
std::uint32_t GfxVertexShaderTexGenRegisterCount(std::uint32_t kind);

// Writes the shader text for the descriptor (empty at level 0) and fills the
// registers. Above 4 skin weights there is no text.
bool GfxD3D9VertexShaderWriteText(GfxVertexShaderDescriptor descriptor, const GfxVertexShaderTarget& target,
                                  GfxVertexShaderRegisters* registers, std::string* text);

// The cache reads the level, W fog and the constant limit from the device
// at init (level 10 also takes the DeclTypes 0x3E bits out of the driver's
// capability copy). Empty releases every shader.
void GfxD3D9VertexShaderCacheInit();
void GfxD3D9VertexShaderCacheEmpty();
const GfxVertexShaderTarget& GfxD3D9VertexShaderGetTarget();
// Generates, assembles (flags 2) and creates the shader; null when the level
// is 0, the descriptor has no text or assembly fails.
d3d9::IDirect3DVertexShader9* GfxD3D9VertexShaderGenerate(GfxVertexShaderDescriptor descriptor,
                                                          GfxVertexShaderRegisters* registers);
// The cached shader of the descriptor, generated on a miss (a failure is
// cached as null too). Up to 256 entries; a full cache evicts the least
// recently used.
d3d9::IDirect3DVertexShader9* GfxD3D9VertexShaderCacheGet(GfxVertexShaderDescriptor descriptor,
                                                          GfxVertexShaderRegisters* registers);
std::uint32_t GfxD3D9VertexShaderCacheCount();

// ---------------------------------------------------------------------------
// Drawing through generated shaders: the callbacks of the vertex-shader
// nodes and the constants they upload.

struct GfxMatrix;
struct GfxMaterial;
struct GfxPipelineNode;
struct GfxD3D9InstancedHeader;
struct GfxD3D9InstancedMesh;
struct GfxV3d;
struct GfxFrame;

// Private data of the vertex-shader nodes.
struct GfxD3D9ShaderCallbacks {
  std::int32_t (*m_pfnInstance)(void* object, GfxD3D9InstancedHeader* header, std::int32_t reinstance);
  void (*m_pfnBegin)(GfxPipelineNode* node, void* object, std::int32_t type, void* arguments);
  void (*m_pfnDescriptor)(void* object, std::int32_t type, GfxVertexShaderDescriptor* descriptor);
  float* (*m_pfnLighting)(void* object, std::int32_t type, float* constants, GfxVertexShaderDescriptor* descriptor);
  d3d9::IDirect3DVertexShader9* (*m_pfnGetShader)(const GfxMaterial* material, GfxVertexShaderDescriptor descriptor,
                                                  GfxVertexShaderRegisters* registers);
  void (*m_pfnMaterial)(GfxPipelineNode* node, GfxD3D9InstancedMesh* mesh, void* object,
                        GfxVertexShaderDescriptor descriptor, GfxVertexShaderRegisters* registers);
  void (*m_pfnMeshRender)(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                          const GfxVertexShaderRegisters* registers);
  void (*m_pfnEnd)(void* object, std::int32_t type, void* arguments);
};

void GfxD3D9VertexShaderBeginCallback(GfxPipelineNode* node, void* object, std::int32_t type, void* arguments);
void GfxD3D9VertexShaderDescriptorCallback(void* object, std::int32_t type, GfxVertexShaderDescriptor* descriptor);
float* GfxD3D9VertexShaderLightingCallback(void* object, std::int32_t type, float* constants,
                                           GfxVertexShaderDescriptor* descriptor);
d3d9::IDirect3DVertexShader9* GfxD3D9VertexShaderGetCallback(const GfxMaterial* material,
                                                             GfxVertexShaderDescriptor descriptor,
                                                             GfxVertexShaderRegisters* registers);
void GfxD3D9VertexShaderMaterialCallback(GfxPipelineNode* node, GfxD3D9InstancedMesh* mesh, void* object,
                                         GfxVertexShaderDescriptor descriptor, GfxVertexShaderRegisters* registers);
void GfxD3D9VertexShaderMeshRenderCallback(GfxD3D9InstancedHeader* header, GfxD3D9InstancedMesh* mesh,
                                           const GfxVertexShaderRegisters* registers);
void GfxD3D9VertexShaderEndCallback(void* object, std::int32_t type, void* arguments);

// The descriptor and constants the last begin callback worked out.
GfxVertexShaderDescriptor GfxD3D9VertexShaderCurrentDescriptor();
const float* GfxD3D9VertexShaderConstants(std::uint32_t* registerCount);
// For a node that builds its own descriptor and constants (the skinned
// atomic): the store the constants are written into from c0, and, once they
// are uploaded, the descriptor and light-constant register count that
// become the current ones.
float* GfxD3D9VertexShaderConstantStore();
void GfxD3D9VertexShaderSetCurrent(GfxVertexShaderDescriptor descriptor, std::uint32_t registerCount);
// Drops lights (spots, then points, then directionals) and then fog while
// the descriptor needs more than limit - 10 registers.
GfxVertexShaderDescriptor GfxD3D9VertexShaderReduceDescriptor(GfxVertexShaderDescriptor descriptor,
                                                              std::uint32_t limit);

// Constants. A null world matrix stands for the identity (world space).
void GfxD3D9SetShaderWorldMatrix(const GfxMatrix* matrix);
void GfxD3D9GetTransformConstants(float out[16]);
void GfxD3D9GetInverseWorldMatrix(float out[16]);
void GfxD3D9PointToObjectSpace(const GfxV3d* point, GfxV3d* out);
void GfxD3D9DirectionToObjectSpace(const GfxV3d* direction, GfxV3d* out);
void GfxD3D9RadiusToObjectSpace(float radius, float* out);
void GfxD3D9VertexShaderScaleLightConstants(float* constants, GfxVertexShaderDescriptor descriptor, float ambient,
                                            float diffuse);
void GfxD3D9VertexShaderSetMaterialColour(const GfxMaterial* material, const GfxVertexShaderRegisters* registers);
void GfxD3D9VertexShaderSetFogConstants(GfxVertexShaderDescriptor descriptor,
                                        const GfxVertexShaderRegisters* registers);

// Matrices given and written here are 4x4 row-vector matrices in Direct3D's
// layout (sixteen floats, row by row). The writers give the product's
// transpose, ready to upload as four registers of dp4 rows.
// transpose(world x matrix)
void GfxD3D9WorldTimesMatrixConstants(float out[16], const float matrix[16]);
// transpose(orthonormalised world x matrix)
void GfxD3D9OrthoWorldTimesMatrixConstants(float out[16], const float matrix[16]);
// transpose(world x view x matrix), with the driver's view matrix
void GfxD3D9WorldViewTimesMatrixConstants(float out[16], const float matrix[16]);
// transpose(world)
void GfxD3D9WorldConstants(float out[16]);

// Texture-generation constants of the material effects, uploaded at the
// descriptor's texture-generation register (nothing when it has none).
// The x and y rows of a texture transform.
void GfxD3D9VertexShaderSetTextureMatrix(const GfxMatrix* matrix, const GfxVertexShaderRegisters* registers);
// Kinds 2 and 3: normals into the frame's space (the view without a frame),
// scaled and offset into texture space. Kinds 10 and 11: the camera position
// in object space and the world matrix for the reflection vector.
void GfxD3D9VertexShaderSetEnvMapConstants(const GfxFrame* frame, GfxVertexShaderDescriptor descriptor,
                                           const GfxVertexShaderRegisters* registers);
// Object space into the frame's space (the current camera's without a
// frame), x and y rows scaled.
void GfxD3D9VertexShaderSetScaledViewConstants(const GfxFrame* frame, float scale,
                                               const GfxVertexShaderRegisters* registers);
