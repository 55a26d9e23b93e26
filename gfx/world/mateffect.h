#pragma once
// Material effects: up to two effects per material (bump map, environment
// map, a second texture blended over the first, texture-coordinate
// transforms), kept in a record the material's plugin data points to, plus an
// "effects enabled" word on every atomic and world sector.
//
// Ownership: every texture a slot holds carries one reference, released when
// the slot is cleared, the type changes or the material is destroyed. Frames
// and transform matrices are borrowed: their owners create and destroy them.
// Not thread-safe, like the materials themselves.

#include <cstdint>

struct GfxAtomic;
struct GfxFrame;
struct GfxMaterial;
struct GfxMatrix;
struct GfxPipeline;
struct GfxStream;
struct GfxTexture;
struct GfxWorldSector;

inline constexpr std::int32_t kGfxPluginMaterialEffects = 0x120;
inline constexpr std::uint32_t kGfxMaterialEffectsGlobalHint = 0x40120;
inline constexpr std::uint32_t kGfxMaterialEffectsDataHint = 0x30120;

enum GfxMaterialEffectType : std::uint32_t {
  kGfxMaterialEffectNone = 0,
  kGfxMaterialEffectBumpMap = 1,
  kGfxMaterialEffectEnvMap = 2,
  kGfxMaterialEffectBumpEnvMap = 3,
  kGfxMaterialEffectDual = 4,
  kGfxMaterialEffectUvTransform = 5,
  kGfxMaterialEffectDualUvTransform = 6,
  kGfxMaterialEffectTypeCount = 7,
};

// Kinds of one slot; the numbers are the type numbers of the single effects.
enum GfxMaterialEffectKind : std::uint32_t {
  kGfxEffectKindNone = 0,
  kGfxEffectKindBumpMap = 1,
  kGfxEffectKindEnvMap = 2,
  kGfxEffectKindDual = 4,
  kGfxEffectKindUvTransform = 5,
};

// Blend ids; the values equal the device's blend enumeration.
inline constexpr std::uint32_t kGfxBlendSrcAlpha = 5;
inline constexpr std::uint32_t kGfxBlendInvSrcAlpha = 6;

struct GfxMaterialEffectBump {
  GfxFrame* m_pFrame;             // light frame, borrowed, may be null
  GfxTexture* m_pTexture;         // combined bump texture, one reference
  GfxTexture* m_pBumpedTexture;   // bump-map texture, one reference
  float m_fFactor;                // bumpiness
  float m_fInvBumpWidth;          // 1 / width of the combined texture's raster
};

struct GfxMaterialEffectEnv {
  GfxFrame* m_pFrame;  // borrowed, may be null
  GfxTexture* m_pTexture;  // one reference
  float m_fCoefficient;
  std::uint32_t m_u32FbAlpha;  // use the frame-buffer alpha
};

struct GfxMaterialEffectDual {
  GfxTexture* m_pTexture;  // one reference
  std::uint32_t m_u32SrcBlend;
  std::uint32_t m_u32DstBlend;
};

struct GfxMaterialEffectUvTransform {
  GfxMatrix* m_pBaseTransform;  // borrowed
  GfxMatrix* m_pDualTransform;  // borrowed
};

struct GfxMaterialEffect {
  union {
    GfxMaterialEffectBump m_Bump;
    GfxMaterialEffectEnv m_Env;
    GfxMaterialEffectDual m_Dual;
    GfxMaterialEffectUvTransform m_UvTransform;
  };
  std::uint32_t m_u32Kind;  // GfxMaterialEffectKind
};

struct GfxMaterialEffectsData {
  GfxMaterialEffect m_Effects[2];
  std::uint32_t m_u32Type;  // GfxMaterialEffectType
};

// What the device side installs (gfx/world/d3d9/mateffect_d3d9.h attaches
// the plugin with it): its work at the plugin's first open (after the record
// free list; false fails the open) and last close (before the free list
// goes), and the builder of combined bump textures.
struct GfxMaterialEffectsDriver {
  bool (*m_pfnOpen)();
  void (*m_pfnClose)();
  GfxTexture* (*m_pfnCreateBumpTexture)(GfxTexture* baseTexture, GfxTexture* bumpTexture);
};

// Registers the engine, material, atomic and world-sector parts and the
// atomic and world-sector streams; 1, or 0 at the first step that fails.
// Call between engine init and open (the attach does).
std::int32_t GfxMaterialEffectsRegisterParts(const GfxMaterialEffectsDriver& driver);

// The material's record, or null when it has none.
GfxMaterialEffectsData* GfxMaterialEffectsGetData(const GfxMaterial* material);

// Null when the record cannot be allocated or the type is unknown.
GfxMaterial* GfxMaterialEffectsSetType(GfxMaterial* material, std::uint32_t type);
std::uint32_t GfxMaterialEffectsGetType(const GfxMaterial* material);  // 0 without record
// Releases the textures of both slots and zeroes the record (type included).
void GfxMaterialEffectsClear(GfxMaterial* material);
bool GfxMaterialEffectsMaterialHasBump(const GfxMaterial* material);

// The accessors of one kind act on the first slot of that kind; without one
// they do nothing (setters answer null, getters answer null or 0).
// Replaces the bump-map texture (null allowed) and finds the combined texture
// by its interleaved name in the current dictionary, or builds it with the
// driver's builder and adds it there. Null (logged, slot without combined
// texture) when a texture is given but the combined one cannot be had.
GfxMaterial* GfxMaterialEffectsSetBumpTexture(GfxMaterial* material, GfxTexture* texture);
GfxTexture* GfxMaterialEffectsGetBumpTexture(const GfxMaterial* material);
GfxTexture* GfxMaterialEffectsGetBumpCombinedTexture(const GfxMaterial* material);
GfxMaterial* GfxMaterialEffectsSetBumpiness(GfxMaterial* material, float bumpiness);
float GfxMaterialEffectsGetBumpiness(const GfxMaterial* material);
GfxMaterial* GfxMaterialEffectsSetBumpFrame(GfxMaterial* material, GfxFrame* frame);

GfxMaterial* GfxMaterialEffectsSetEnvMapTexture(GfxMaterial* material, GfxTexture* texture);
GfxTexture* GfxMaterialEffectsGetEnvMapTexture(const GfxMaterial* material);
GfxMaterial* GfxMaterialEffectsSetEnvMapCoefficient(GfxMaterial* material, float coefficient);
float GfxMaterialEffectsGetEnvMapCoefficient(const GfxMaterial* material);
GfxMaterial* GfxMaterialEffectsSetEnvMapFrameBufferAlpha(GfxMaterial* material, std::uint32_t use);
GfxMaterial* GfxMaterialEffectsSetEnvMapFrame(GfxMaterial* material, GfxFrame* frame);

GfxMaterial* GfxMaterialEffectsSetDualTexture(GfxMaterial* material, GfxTexture* texture);
GfxTexture* GfxMaterialEffectsGetDualTexture(const GfxMaterial* material);
GfxMaterial* GfxMaterialEffectsSetDualBlendModes(GfxMaterial* material, std::uint32_t source,
                                                 std::uint32_t destination);
GfxMaterial* GfxMaterialEffectsGetDualBlendModes(const GfxMaterial* material, std::uint32_t* source,
                                                 std::uint32_t* destination);

GfxMaterial* GfxMaterialEffectsSetTransforms(GfxMaterial* material, GfxMatrix* first, GfxMatrix* second);
GfxMaterial* GfxMaterialEffectsGetTransforms(const GfxMaterial* material, GfxMatrix** first, GfxMatrix** second);

// The interleaved name of a combined bump texture: one character of each name
// in turn while it lasts, until both end or 30 or more have been taken
// (tested after each pair; at most 31). out holds at least 32 bytes.
void GfxMaterialEffectsCombinedName(char* out, const char* baseName, const char* bumpName);

// 1 -> atomic pipeline, 2 -> world-sector pipeline, else null. Null until the
// render pipelines are installed with GfxMaterialEffectsSetPipelines.
GfxPipeline* GfxMaterialEffectsGetPipeline(std::int32_t which);
void GfxMaterialEffectsSetPipelines(GfxPipeline* atomic, GfxPipeline* sector);

// The "effects enabled" word of atomics and world sectors.
GfxAtomic* GfxMaterialEffectsAtomicEnable(GfxAtomic* atomic, std::uint32_t enable);
std::uint32_t GfxMaterialEffectsAtomicIsEnabled(const GfxAtomic* atomic);
GfxWorldSector* GfxMaterialEffectsSectorEnable(GfxWorldSector* sector, std::uint32_t enable);
std::uint32_t GfxMaterialEffectsSectorIsEnabled(const GfxWorldSector* sector);

// Extension-chunk callbacks (registered by the attach).
GfxStream* GfxMaterialEffectsMaterialStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                                std::int32_t offset, std::int32_t size);
GfxStream* GfxMaterialEffectsMaterialStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                                 std::int32_t offset, std::int32_t size);
std::int32_t GfxMaterialEffectsMaterialStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);
GfxStream* GfxMaterialEffectsAtomicStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                              std::int32_t offset, std::int32_t size);
GfxStream* GfxMaterialEffectsSectorStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                              std::int32_t offset, std::int32_t size);
GfxStream* GfxMaterialEffectsEnabledStreamWrite(GfxStream* stream, std::int32_t length, const void* object,
                                                std::int32_t offset, std::int32_t size);
std::int32_t GfxMaterialEffectsEnabledStreamGetSize(const void* object, std::int32_t offset, std::int32_t size);
