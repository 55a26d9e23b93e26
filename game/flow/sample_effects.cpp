// The material-effect cubes of the stand-in scene: textures built from the
// stream's images into a dictionary of their own, the clump read with that
// dictionary current (its bump material builds its combined texture there),
// and the texture transform this renderer owns and scrolls.
#include "game/flow/sample_effects.h"

#include <cstddef>

#include "core/file_manager.h"
#include "core/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/raster.h"
#include "gfx/core/d3d9/raster_extension.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/frame.h"
#include "gfx/core/image.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/geometry.h"
#include "gfx/world/mateffect.h"
#include "gfx/world/material.h"
#include "gfx/world/world.h"
#include "platform/os/log.h"
#include "render/texture_dictionary.h"
#include "render/texture_registry.h"

namespace {

constexpr const char* kEffectsFile = "LVL001/EFFECTS.GFX";
constexpr int kEffectsImages = 9;
// Indexed by the image's place in the stream: 0 to 5 are the cube's faces, which share the first
// name, and 6 to 8 become flat textures under their own names.
constexpr const char* kEffectsNames[kEffectsImages] = {"chrome", "", "", "", "", "", "stone", "stonebump", "glow"};
constexpr const char* kEffectsBaseTexture = "sample";
constexpr std::uint32_t kEffectsFogColour = 0x00607080u;
constexpr float kEffectsScrollPerFrame = 0.02f;

// The seen dictionary is only compared, to notice a level change, and is not owned. The textures,
// the clump and the scroll matrix are owned here; EffectsRelease frees the first two and
// SampleEffectsDestroy the matrix as well.
struct EffectsScene {
  const GfxTexDictionary* m_pDictionarySeen = nullptr;
  GfxTexDictionary* m_pTextures = nullptr;
  GfxClump* m_pClump = nullptr;
  GfxMatrix* m_pScroll = nullptr;
};
EffectsScene g_Effects;

// A texture made the way the level's dictionary makes its textures.
GfxTexture* EffectsTextureFromImage(GfxImage* image, const char* name) {
  GfxRaster* raster = CTextureRegistry::CreateRasterFromImage(image, false);
  if (raster == nullptr) return nullptr;
  GfxTexture* texture = GfxTextureCreate(raster);
  // Until a texture exists nothing else holds the raster, so a failed creation has to destroy it
  // here.
  if (texture == nullptr) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  GfxTextureSetName(texture, name);
  CTextureRegistry::ChooseTextureFilter(texture);
  return texture;
}

// The six face images as one cube texture.
GfxTexture* EffectsCubeFromImages(GfxImage* const (&faces)[6], const char* name) {
  const std::int32_t edge = faces[0]->m_i32Width;
  // The copy below assumes square faces of one size with four bytes a pixel, so any other image is
  // refused before a raster is made.
  for (GfxImage* face : faces)
    if (face->m_i32Width != edge || face->m_i32Height != edge || face->m_i32Depth != 32) return nullptr;
  GfxRaster* raster = GfxD3D9RasterCreateCube(edge, GfxRasterTypeTexture | GfxRasterFormat8888);
  GfxD3D9RasterExtension* extension = raster != nullptr ? GfxD3D9GetRasterExtension(raster) : nullptr;
  if (extension == nullptr) {
    if (raster != nullptr) GfxRasterDestroy(raster);
    return nullptr;
  }
  for (int f = 0; f < 6; ++f) {
    // The high four bits hold the face number and the low four are kept: face 3 puts 0x30 above
    // them. It is set before the lock so that each pass writes its own face.
    extension->m_u8Cube = static_cast<std::uint8_t>((extension->m_u8Cube & 0x0F) | (f << 4));
    std::uint8_t* pixels = GfxRasterLock(raster, 0, kGfxRasterLockWrite);
    if (pixels == nullptr) continue;
    for (std::int32_t y = 0; y < edge; ++y) {
      // Rows are stepped by each side's own stride, because a row in memory may be longer than
      // edge * 4 bytes.
      const std::uint8_t* in = faces[f]->m_pPixels + static_cast<std::size_t>(y) * faces[f]->m_i32Stride;
      std::uint8_t* out = pixels + static_cast<std::size_t>(y) * raster->m_i32Stride;
      for (std::int32_t x = 0; x < edge; ++x) {  // R, G, B, A into B, G, R, A
        out[4 * x + 0] = in[4 * x + 2];
        out[4 * x + 1] = in[4 * x + 1];
        out[4 * x + 2] = in[4 * x + 0];
        out[4 * x + 3] = in[4 * x + 3];
      }
    }
    GfxRasterUnlock(raster);
  }
  // Puts the face number back to 0 after the copying, with the low bits still untouched.
  extension->m_u8Cube &= 0x0F;
  GfxTexture* texture = GfxTextureCreate(raster);
  if (texture == nullptr) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  GfxTextureSetName(texture, name);
  CTextureRegistry::ChooseTextureFilter(texture);
  return texture;
}

// Reads the images in stream order and stops at the first one that fails. Textures already added
// to the dictionary stay there on failure; the caller's EffectsRelease frees them with it.
bool EffectsReadTextures(GfxStream* stream) {
  GfxImage* images[kEffectsImages] = {};
  bool ok = true;
  for (int i = 0; ok && i < kEffectsImages; ++i) {
    ok = GfxStreamFindChunk(stream, kGfxChunkImage, nullptr, nullptr) != 0 &&
         (images[i] = GfxImageStreamRead(stream)) != nullptr;
  }
  if (ok) {
    GfxImage* const faces[6] = {images[0], images[1], images[2], images[3], images[4], images[5]};
    GfxTexture* cube = EffectsCubeFromImages(faces, kEffectsNames[0]);
    ok = cube != nullptr;
    if (ok) GfxTexDictionaryAddTexture(g_Effects.m_pTextures, cube);
    for (int i = 6; ok && i < kEffectsImages; ++i) {
      GfxTexture* texture = EffectsTextureFromImage(images[i], kEffectsNames[i]);
      ok = texture != nullptr;
      if (ok) GfxTexDictionaryAddTexture(g_Effects.m_pTextures, texture);
    }
  }
  // Runs on success and failure alike. The array starts out null, so entries the reading never
  // reached are skipped.
  for (GfxImage* image : images)
    if (image != nullptr) GfxImageDestroy(image);
  return ok;
}

// Lives on SampleEffectsUpdate's stack for a single walk over the clump, and is handed down
// through the atomics to their materials.
struct EffectsBinding {
  GfxTexture* m_pBase;
  GfxFrame* m_pLightFrame;
};

// Materials whose texture is the level's picture find it here; the bump map
// follows the moving light and the transform material takes the scroll.
GfxMaterial* BindEffectsMaterial(GfxMaterial* material, void* data) {
  auto* binding = static_cast<EffectsBinding*>(data);
  const std::uint32_t type = GfxMaterialEffectsGetType(material);
  // An environment-map material without a texture is left that way. If the level has no such
  // picture the base is null and the other materials stay untextured too.
  if (material->m_pTexture == nullptr && type != kGfxMaterialEffectEnvMap && binding->m_pBase != nullptr)
    GfxMaterialSetTexture(material, binding->m_pBase);
  if (GfxMaterialEffectsMaterialHasBump(material)) GfxMaterialEffectsSetBumpFrame(material, binding->m_pLightFrame);
  // Bound once: SampleEffectsDraw rewrites this same matrix every frame, so the matrix must
  // outlive the clump's materials.
  if (type == kGfxMaterialEffectUvTransform) GfxMaterialEffectsSetTransforms(material, g_Effects.m_pScroll, nullptr);
  return material;
}

GfxAtomic* BindEffectsAtomic(GfxAtomic* atomic, void* data) {
  if (atomic->m_pGeometry != nullptr) GfxGeometryForAllMaterials(atomic->m_pGeometry, BindEffectsMaterial, data);
  return atomic;
}

GfxFrame* TurnEffectsCube(GfxFrame* frame, void*) {
  const GfxV3d xAxis = {1.0f, 0.0f, 0.0f}, yAxis = {0.0f, 1.0f, 0.0f};
  // The position is taken before the rotations and added after them, so the turns of 35 degrees
  // about y and 30 about x happen around the cube's own origin and do not swing it out of the row.
  const GfxV3d position = GfxFrameGetMatrix(frame)->pos;
  GfxFrameRotate(frame, &yAxis, 35.0f, 0);
  GfxFrameRotate(frame, &xAxis, 30.0f, 2);
  GfxFrameTranslate(frame, &position, 2);
  return frame;
}

GfxAtomic* RenderEffectsAtomic(GfxAtomic* atomic, void*) {
  atomic->m_pfnRender(atomic);
  return atomic;
}

// The clump goes before the dictionary because its materials use those textures. Both pointers are
// nulled, so a second call does nothing. The scroll matrix is left alone and serves the next
// level's cubes.
void EffectsRelease(GfxWorld* world) {
  (void)world;  // destroying the clump takes it out of its world
  if (g_Effects.m_pClump != nullptr) GfxClumpDestroy(g_Effects.m_pClump);
  g_Effects.m_pClump = nullptr;
  if (g_Effects.m_pTextures != nullptr) GfxTexDictionaryDestroy(g_Effects.m_pTextures);
  g_Effects.m_pTextures = nullptr;
}

}  // namespace

void SampleEffectsUpdate(const GfxTexDictionary* dictionary, GfxWorld* world, GfxFrame* lightFrame) {
  // Work is done only when the dictionary pointer changes. A change to null frees the old cubes
  // and stops at the test below.
  if (dictionary == g_Effects.m_pDictionarySeen) return;
  EffectsRelease(world);
  // Recorded before anything can fail, so a missing or unreadable file is tried once for each new
  // dictionary and not on every call.
  g_Effects.m_pDictionarySeen = dictionary;
  if (dictionary == nullptr || world == nullptr || g_pYellowPages == nullptr ||
      g_pYellowPages->m_pFileManager == nullptr)
    return;
  char path[CKFileManager::kMaxPath];
  if (!g_pYellowPages->m_pFileManager->ResolvePath(path, sizeof path, kEffectsFile, kRootData)) return;
  GfxStream* stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamRead, path);
  if (stream == nullptr) return;
  if (g_Effects.m_pScroll == nullptr) g_Effects.m_pScroll = GfxMatrixCreate();
  g_Effects.m_pTextures = GfxTexDictionaryCreate();
  GfxTexDictionary* previous = GfxTexDictionaryGetCurrent();
  // The textures have to be read before the clump: their chunks come first in the stream, and the
  // clump looks for its textures in the dictionary they fill.
  bool ok = g_Effects.m_pTextures != nullptr && g_Effects.m_pScroll != nullptr && EffectsReadTextures(stream);
  if (ok) {
    // The clump's textures are found in (and the combined bump texture is
    // added to) the effects' own dictionary.
    GfxTexDictionarySetCurrent(g_Effects.m_pTextures);
    if (GfxStreamFindChunk(stream, kGfxChunkClump, nullptr, nullptr) != 0) g_Effects.m_pClump = GfxClumpStreamRead(stream);
    // Restored whether or not a clump came out, so later texture lookups go to the dictionary that
    // was current before.
    GfxTexDictionarySetCurrent(previous);
    ok = g_Effects.m_pClump != nullptr;
  }
  GfxStreamClose(stream, nullptr);
  if (!ok) {
    PC_LOG(Warn, "graphics", "the material-effect cubes in %s could not be read", path);
    // Drops whatever was read so far, so the scene holds either the whole clump with its textures
    // or neither.
    EffectsRelease(world);
    return;
  }
  // The base picture comes from the level's dictionary, not from the effects' own.
  EffectsBinding binding{GfxTexDictionaryFindTexture(dictionary, kEffectsBaseTexture), lightFrame};
  GfxClumpForAllAtomics(g_Effects.m_pClump, BindEffectsAtomic, &binding);
  // A row at the bottom left (the view mirrors x), each cube turned to show
  // three faces.
  GfxFrame* root = GfxClumpGetFrame(g_Effects.m_pClump);
  const GfxV3d at = {1.2f, -2.1f, 5.0f};
  GfxFrameForAllChildren(root, TurnEffectsCube, nullptr);
  // The children were turned in place first; this moves the whole row by shifting its root.
  GfxFrameTranslate(root, &at, 2);
  GfxWorldAddClump(world, g_Effects.m_pClump);
  GfxFrameSyncDirtyList();
}

void SampleEffectsDraw(std::uint32_t frame) {
  if (g_Effects.m_pClump == nullptr) return;
  if (g_Effects.m_pScroll != nullptr) {
    // Coordinates scroll along u, one turn every 50 frames.
    const float offset = kEffectsScrollPerFrame * static_cast<float>(frame % 50u);
    GfxMatrix& m = *g_Effects.m_pScroll;
    m.right = {1.0f, 0.0f, 0.0f};
    m.up = {0.0f, 1.0f, 0.0f};
    m.at = {0.0f, 0.0f, 1.0f};
    // Frame 10 gives an offset of 0.2 and frame 49 gives 0.98; frame 50 starts again at 0, which
    // on a repeating texture looks the same as a full turn of 1.
    m.pos = {offset, 0.0f, 0.0f};
    m.type = 0;  // not the identity: the transform is sent
  }
  GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 1);
  GfxD3D9SetRenderState(kGfxRenderStateFogType, 1);
  GfxD3D9SetRenderState(kGfxRenderStateFogColor, kEffectsFogColour);
  // Each atomic is drawn through its own render callback between the fog states, and fog is
  // switched off afterwards so that it does not reach what is drawn next.
  GfxClumpForAllAtomics(g_Effects.m_pClump, RenderEffectsAtomic, nullptr);
  GfxD3D9SetRenderState(kGfxRenderStateFogEnable, 0);
}

void SampleEffectsDestroy(GfxWorld* world) {
  // The clump has to go before the scroll matrix its materials were given.
  EffectsRelease(world);
  // Forgetting the dictionary lets a later one made at the same address be read as new.
  g_Effects.m_pDictionarySeen = nullptr;
  if (g_Effects.m_pScroll != nullptr) GfxMatrixDestroy(g_Effects.m_pScroll);
  g_Effects.m_pScroll = nullptr;
}

// The caller only borrows this: the next dictionary change or SampleEffectsDestroy frees it.
GfxTexDictionary* SampleEffectsTextures() { return g_Effects.m_pTextures; }
