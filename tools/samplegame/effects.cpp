#include "tools/samplegame/effects.h"

#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/textures.h"

namespace sample {

namespace {

constexpr float kEffectsCubeHalf = 0.35f;

// Pixel (x, y) of picture `index` (kEffectsPictureNames), R, G, B, A.
void PicturePixel(int index, int x, int y, int size, std::uint8_t* p) {
  if (index == 0) {
    // Chrome's surroundings: sky above, warm ground below, the left and
    // right halves tinted apart: a reflection shows where it comes from.
    static const std::uint8_t kTints[4][3] = {{150, 190, 255}, {235, 245, 255}, {255, 190, 150}, {120, 90, 60}};
    const int tint = (y < size / 2 ? 0 : 2) + (x < size / 2 ? 0 : 1);
    const int shade = 160 + (95 * (size - 1 - y)) / (size - 1);
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(kTints[tint][c] * shade / 255);
    p[3] = 255;
    return;
  }
  if (index == 1) {  // stone: grey-brown with a faint grain
    const int grain = ((x * 7 + y * 13) % 5) * 6;
    p[0] = static_cast<std::uint8_t>(150 + grain);
    p[1] = static_cast<std::uint8_t>(130 + grain);
    p[2] = static_cast<std::uint8_t>(110 + grain);
    p[3] = 255;
    return;
  }
  if (index == 2) {  // bricks: bright tops, dark mortar
    const bool mortar = (y % 8) == 0 || ((x + ((y / 8) % 2) * 4) % 8) == 0;
    const std::uint8_t height = mortar ? 30 : static_cast<std::uint8_t>(200 + (y % 8) * 6);
    p[0] = p[1] = p[2] = height;
    p[3] = 255;
    return;
  }
  // glow: a bright ring, transparent elsewhere
  const int dx = 2 * x - (size - 1), dy = 2 * y - (size - 1);
  const int r2 = dx * dx + dy * dy;
  const bool ring = r2 > (size - 8) * (size - 8) && r2 < (size + 2) * (size + 2);
  p[0] = 90;
  p[1] = ring ? 255 : 40;
  p[2] = ring ? 200 : 40;
  p[3] = ring ? 255 : 0;
}

// A cube of 24 vertices, each face its own normal and whole texture.
GfxGeometry* EffectsCube(GfxMaterial* material) { return SampleCube(material, material, kEffectsCubeHalf); }

GfxTexture* EffectsNamedTexture(const char* name) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  if (texture != nullptr) GfxTextureSetName(texture, name);
  return texture;
}

// The four cubes' materials: chrome reflecting its surroundings, stone
// bump-mapped (only the bump map is named; the reader builds the combined
// texture), the glow ring added over the level's picture (ONE, ONE) and the
// level's picture through the coordinate transform its CMaterial drives.
bool EffectsMaterials(GfxMaterial* const (&materials)[kEffectsCubeCount], GfxTexture* const (&pictures)[kEffectsPictureCount],
                      GfxTexture* base) {
  bool ok = GfxMaterialEffectsSetType(materials[0], kGfxMaterialEffectEnvMap) != nullptr;
  GfxMaterialEffectsSetEnvMapTexture(materials[0], pictures[0]);
  GfxMaterialEffectsSetEnvMapCoefficient(materials[0], kEffectsChromeCoefficient);
  GfxMaterialSetTexture(materials[1], pictures[1]);
  ok = ok && GfxMaterialEffectsSetType(materials[1], kGfxMaterialEffectBumpMap) != nullptr;
  if (ok) {
    GfxMaterialEffectsSetBumpiness(materials[1], 1.5f);
    GfxMaterialEffectBump& bump = GfxMaterialEffectsGetData(materials[1])->m_Effects[0].m_Bump;
    bump.m_pBumpedTexture = GfxTextureAddRef(pictures[2]);
  }
  GfxMaterialSetTexture(materials[2], base);
  ok = ok && GfxMaterialEffectsSetType(materials[2], kGfxMaterialEffectDual) != nullptr;
  if (ok) {
    GfxMaterialEffectsSetDualTexture(materials[2], pictures[3]);
    GfxMaterialEffectsSetDualBlendModes(materials[2], 2, 2);  // ONE, ONE
  }
  GfxMaterialSetTexture(materials[3], base);
  return ok && GfxMaterialEffectsSetType(materials[3], kGfxMaterialEffectUvTransform) != nullptr;
}

}  // namespace

void EffectsPicturePixel(int picture, int x, int y, std::uint8_t* rgba) {
  PicturePixel(picture, x, y, kEffectsPictureSize, rgba);
}

bool EffectsAtomicChunks(std::vector<kwn::Bytes>* chunks) {
  chunks->clear();
  GfxTexture* pictures[kEffectsPictureCount] = {};
  for (int i = 0; i < kEffectsPictureCount; ++i) pictures[i] = EffectsNamedTexture(kEffectsPictureNames[i]);
  GfxTexture* base = EffectsNamedTexture(kSampleTextureName);
  GfxMaterial* materials[kEffectsCubeCount] = {GfxMaterialCreate(), GfxMaterialCreate(), GfxMaterialCreate(),
                                               GfxMaterialCreate()};
  bool ok = base != nullptr;
  for (GfxTexture* picture : pictures) ok = ok && picture != nullptr;
  for (GfxMaterial* material : materials) ok = ok && material != nullptr;
  ok = ok && EffectsMaterials(materials, pictures, base);
  for (int i = 0; ok && i < kEffectsCubeCount; ++i) {
    GfxGeometry* cube = EffectsCube(materials[i]);
    chunks->push_back(EffectsAtomicChunkBytes(cube));
    ok = !chunks->back().empty();
    if (cube != nullptr) GfxGeometryDestroy(cube);
  }
  for (GfxMaterial* material : materials)
    if (material != nullptr) GfxMaterialDestroy(material);
  for (GfxTexture* picture : pictures)
    if (picture != nullptr) GfxTextureRelease(picture);
  if (base != nullptr) GfxTextureRelease(base);
  if (!ok) chunks->clear();
  return ok;
}

}  // namespace sample
