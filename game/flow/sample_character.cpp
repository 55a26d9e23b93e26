// The skinned character: its clump (a chrome tube over a four-node hierarchy kept
// on the atomic's frame) and its looping compressed-key animation, read from
// the stream beside level 1.
#include "game/flow/sample_character.h"

#include "core/file_manager.h"
#include "core/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/frame.h"
#include "gfx/core/stream.h"
#include "gfx/world/anim.h"
#include "gfx/world/atomic.h"
#include "gfx/world/clump.h"
#include "gfx/world/hanim.h"
#include "gfx/world/skin.h"
#include "gfx/world/world.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "game/flow/sample_effects.h"

namespace {

constexpr const char* kCharacterFile = "LVL001/CHARACTER.GFX";
constexpr float kCharacterStep = 1.0f / 30.0f;

struct CharacterScene {
  const CTextureDictionary* m_pDictionarySeen = nullptr;
  GfxClump* m_pClump = nullptr;
  GfxAtomic* m_pAtomic = nullptr;
  GfxAnimHierarchy* m_pHierarchy = nullptr;
  GfxAnimation* m_pAnimation = nullptr;
};

CharacterScene g_Character;

GfxAtomic* FirstAtomic(GfxAtomic* atomic, void* data) {
  auto** first = static_cast<GfxAtomic**>(data);
  if (*first == nullptr) *first = atomic;
  return atomic;
}

void CharacterRelease() {
  // Destroying the clump takes it out of its world and frees the hierarchy
  // with the frame that holds it.
  if (g_Character.m_pAtomic != nullptr) GfxSkinAtomicSetHierarchy(g_Character.m_pAtomic, nullptr);
  if (g_Character.m_pClump != nullptr) GfxClumpDestroy(g_Character.m_pClump);
  if (g_Character.m_pAnimation != nullptr) GfxAnimDestroy(g_Character.m_pAnimation);
  g_Character.m_pClump = nullptr;
  g_Character.m_pAtomic = nullptr;
  g_Character.m_pHierarchy = nullptr;
  g_Character.m_pAnimation = nullptr;
}

}  // namespace

void SampleCharacterUpdate(const CTextureDictionary* dictionary, GfxWorld* world) {
  if (dictionary == g_Character.m_pDictionarySeen) return;
  CharacterRelease();
  g_Character.m_pDictionarySeen = dictionary;
  if (dictionary == nullptr || world == nullptr || g_pYellowPages == nullptr ||
      g_pYellowPages->m_pFileManager == nullptr)
    return;
  char path[CKFileManager::kMaxPath];
  if (!g_pYellowPages->m_pFileManager->ResolvePath(path, sizeof path, kCharacterFile, kRootData)) return;
  GfxStream* stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamRead, path);
  if (stream == nullptr) return;
  std::uint32_t size = 0;
  // The chrome material finds its cube texture among the effect cubes' own.
  GfxTexDictionary* previous = GfxTexDictionaryGetCurrent();
  if (SampleEffectsTextures() != nullptr) GfxTexDictionarySetCurrent(SampleEffectsTextures());
  if (GfxStreamFindChunk(stream, kGfxChunkClump, nullptr, nullptr) != 0) g_Character.m_pClump = GfxClumpStreamRead(stream);
  GfxTexDictionarySetCurrent(previous);
  if (g_Character.m_pClump != nullptr && GfxStreamFindChunk(stream, kGfxChunkAnimation, &size, nullptr) != 0)
    g_Character.m_pAnimation = GfxAnimStreamRead(stream, size);
  GfxStreamClose(stream, nullptr);
  if (g_Character.m_pClump != nullptr) GfxClumpForAllAtomics(g_Character.m_pClump, FirstAtomic, &g_Character.m_pAtomic);
  GfxFrame* frame = g_Character.m_pAtomic != nullptr ? GfxAtomicGetFrame(g_Character.m_pAtomic) : nullptr;
  g_Character.m_pHierarchy = frame != nullptr ? GfxFrameGetAnimHierarchy(frame) : nullptr;
  if (g_Character.m_pAnimation == nullptr || g_Character.m_pHierarchy == nullptr ||
      GfxAnimInterpolatorSetAnimation(g_Character.m_pHierarchy->m_pInterpolator, g_Character.m_pAnimation) == 0) {
    PC_LOG(Warn, "graphics", "the character in %s could not be read", path);
    CharacterRelease();
    return;
  }
  GfxSkinAtomicSetHierarchy(g_Character.m_pAtomic, g_Character.m_pHierarchy);
  // Standing at the left of the view (the view mirrors x), a little back.
  GfxFrame* root = GfxClumpGetFrame(g_Character.m_pClump);
  const GfxV3d at = {3.9f, -1.9f, 7.0f};
  GfxFrameTranslate(root, &at, 2);
  GfxWorldAddClump(world, g_Character.m_pClump);
  GfxFrameSyncDirtyList();
}

void SampleCharacterDraw() {
  if (g_Character.m_pAtomic == nullptr) return;
  GfxAnimInterpolatorAddTime(g_Character.m_pHierarchy->m_pInterpolator, kCharacterStep);
  GfxAnimHierarchyUpdateMatrices(g_Character.m_pHierarchy);
  g_Character.m_pAtomic->m_pfnRender(g_Character.m_pAtomic);
}

void SampleCharacterDestroy(GfxWorld* world) {
  (void)world;
  CharacterRelease();
  g_Character.m_pDictionarySeen = nullptr;
}
