#include "tools/samplegame/effects.h"

#include <cstdio>

#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/frame.h"
#include "gfx/core/image.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/d3d9/mateffect_d3d9.h"
#include "gfx/world/d3d9/world_plugin.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "tools/samplegame/clump.h"
#include "tools/samplegame/textures.h"
#include "tools/samplegame/writer_engine.h"

namespace sample {

namespace {

constexpr float kEffectsCubeHalf = 0.35f;
constexpr std::int32_t kEffectsCubeEdge = 8;
constexpr std::int32_t kEffectsImageSize = 16;

std::int32_t EffectsAppendBytes(void* userData, const void* buffer, std::uint32_t bytes) {
  auto* out = static_cast<kwn::Bytes*>(userData);
  const auto* from = static_cast<const std::uint8_t*>(buffer);
  out->insert(out->end(), from, from + bytes);
  return 1;
}

// Pixel (x, y) of image number index, R, G, B, A.
void EffectsPixel(int index, int x, int y, int size, std::uint8_t* p) {
  if (index < 6) {
    // Sky above, warm ground below, each side face its own tint: a
    // reflection shows which face it comes from.
    static const std::uint8_t kTints[6][3] = {{255, 190, 150}, {150, 190, 255}, {235, 245, 255},
                                              {120, 90, 60},   {190, 255, 190}, {255, 230, 140}};
    const int shade = 160 + (95 * (size - 1 - y)) / (size - 1);
    for (int c = 0; c < 3; ++c) p[c] = static_cast<std::uint8_t>(kTints[index][c] * shade / 255);
    p[3] = 255;
    return;
  }
  if (index == 6) {  // stone: grey-brown with a faint grain
    const int grain = ((x * 7 + y * 13) % 5) * 6;
    p[0] = static_cast<std::uint8_t>(150 + grain);
    p[1] = static_cast<std::uint8_t>(130 + grain);
    p[2] = static_cast<std::uint8_t>(110 + grain);
    p[3] = 255;
    return;
  }
  if (index == 7) {  // bricks: bright tops, dark mortar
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

bool EffectsWriteImages(GfxStream* stream) {
  for (int index = 0; index < kEffectsImageCount; ++index) {
    const int size = index < 6 ? kEffectsCubeEdge : kEffectsImageSize;
    GfxImage* image = GfxImageCreate(size, size, 32);
    if (image == nullptr) return false;
    bool ok = GfxImageAllocatePixels(image) != nullptr;
    for (int y = 0; ok && y < size; ++y)
      for (int x = 0; x < size; ++x)
        EffectsPixel(index, x, y, size,
                     image->m_pPixels + static_cast<std::size_t>(y) * image->m_i32Stride + static_cast<std::size_t>(x) * 4);
    ok = ok && GfxImageStreamWrite(image, stream) != nullptr;
    GfxImageDestroy(image);
    if (!ok) return false;
  }
  return true;
}

// A cube of 24 vertices, each face its own normal and whole texture.
GfxGeometry* EffectsCube(GfxMaterial* material) { return SampleCube(material, material, kEffectsCubeHalf); }

GfxTexture* EffectsNamedTexture(const char* name) {
  GfxTexture* texture = GfxTextureCreate(nullptr);
  if (texture != nullptr) GfxTextureSetName(texture, name);
  return texture;
}

bool EffectsWriteClump(GfxStream* stream) {
  constexpr int kCubes = 4;
  GfxTexture* chrome = EffectsNamedTexture("chrome");
  GfxTexture* stone = EffectsNamedTexture("stone");
  GfxTexture* stoneBump = EffectsNamedTexture("stonebump");
  GfxTexture* glow = EffectsNamedTexture("glow");
  GfxTexture* base = EffectsNamedTexture(kSampleTextureName);
  GfxMaterial* materials[kCubes] = {GfxMaterialCreate(), GfxMaterialCreate(), GfxMaterialCreate(), GfxMaterialCreate()};
  GfxClump* clump = GfxClumpCreate();
  GfxFrame* root = GfxFrameCreate();
  bool ok = chrome && stone && stoneBump && glow && base && clump && root;
  for (GfxMaterial* material : materials) ok = ok && material != nullptr;
  GfxGeometry* cubes[kCubes] = {};
  if (ok) {
    GfxClumpSetFrame(clump, root);
    // Chrome: a grey body reflecting the cube texture.
    materials[0]->m_Colour = GfxRGBA{90, 95, 105, 255};
    ok = GfxMaterialEffectsSetType(materials[0], kGfxMaterialEffectEnvMap) != nullptr;
    GfxMaterialEffectsSetEnvMapTexture(materials[0], chrome);
    GfxMaterialEffectsSetEnvMapCoefficient(materials[0], kEffectsChromeCoefficient);
    // Stone: only the bump map is written; the reader builds the combined texture.
    GfxMaterialSetTexture(materials[1], stone);
    ok = ok && GfxMaterialEffectsSetType(materials[1], kGfxMaterialEffectBumpMap) != nullptr;
    GfxMaterialEffectsSetBumpiness(materials[1], 1.5f);
    GfxMaterialEffectBump& bump = GfxMaterialEffectsGetData(materials[1])->m_Effects[0].m_Bump;
    bump.m_pBumpedTexture = GfxTextureAddRef(stoneBump);
    // Glow: the ring added over the level's picture.
    GfxMaterialSetTexture(materials[2], base);
    ok = ok && GfxMaterialEffectsSetType(materials[2], kGfxMaterialEffectDual) != nullptr;
    GfxMaterialEffectsSetDualTexture(materials[2], glow);
    GfxMaterialEffectsSetDualBlendModes(materials[2], 2, 2);  // ONE, ONE
    // Scrolling: the level's picture through a transform the renderer sets.
    GfxMaterialSetTexture(materials[3], base);
    ok = ok && GfxMaterialEffectsSetType(materials[3], kGfxMaterialEffectUvTransform) != nullptr;
  }
  for (int i = 0; ok && i < kCubes; ++i) {
    cubes[i] = EffectsCube(materials[i]);
    GfxFrame* frame = GfxFrameCreate();
    GfxAtomic* atomic = GfxAtomicCreate();
    ok = cubes[i] != nullptr && GfxGeometryUnlock(cubes[i]) != nullptr && frame != nullptr && atomic != nullptr;
    if (!ok) {
      if (frame != nullptr) GfxFrameDestroy(frame);
      if (atomic != nullptr) GfxAtomicDestroy(atomic);
      break;
    }
    const GfxV3d at = {1.1f * static_cast<float>(i), 0.0f, 0.0f};
    GfxFrameTranslate(frame, &at, 0);
    GfxFrameAddChild(root, frame);
    GfxAtomicSetGeometry(atomic, cubes[i], 0);
    GfxAtomicSetFrame(atomic, frame);
    GfxMaterialEffectsAtomicEnable(atomic, 1);
    GfxClumpAddAtomic(clump, atomic);
  }
  ok = ok && GfxClumpStreamWrite(clump, stream) != nullptr;
  const bool framesOwned = clump != nullptr && GfxClumpGetFrame(clump) == root;
  if (!framesOwned && root != nullptr) GfxFrameDestroyHierarchy(root);
  if (clump != nullptr) GfxClumpDestroy(clump);
  for (GfxGeometry* cube : cubes)
    if (cube != nullptr) GfxGeometryDestroy(cube);
  for (GfxMaterial* material : materials)
    if (material != nullptr) GfxMaterialDestroy(material);
  for (GfxTexture* texture : {chrome, stone, stoneBump, glow, base})
    if (texture != nullptr) GfxTextureRelease(texture);
  return ok;
}

kwn::Bytes EffectsWrite() {
  kwn::Bytes bytes;
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnWrite = &EffectsAppendBytes;
  callbacks.m_pUserData = &bytes;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamWrite, &callbacks);
  if (stream == nullptr) return {};
  const bool ok = EffectsWriteImages(stream) && EffectsWriteClump(stream);
  GfxStreamClose(stream, nullptr);
  return ok ? bytes : kwn::Bytes{};
}

}  // namespace

kwn::Bytes SampleEffectsStream() {
  return WriteWithGraphicsEngine("material-effects", [] { return GfxWorldPluginAttach() && GfxMaterialEffectsPluginAttach(); }, EffectsWrite);
}

}  // namespace sample
