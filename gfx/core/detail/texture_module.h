#pragma once
// The texture module's block inside the engine globals; shared by the texture
// sources.

#include <cstdint>

#include "gfx/core/link.h"
#include "gfx/core/texture.h"

struct GfxFreeList;

namespace gfx::detail {

struct TextureModule {
  GfxLink m_Dictionaries;  // head; most recently created first
  GfxFreeList* m_pTextures;
  GfxFreeList* m_pDictionaries;
  GfxTexDictionary* m_pCurrent;  // may be null
  GfxTextureReadFunction m_pfnRead;
  GfxTextureFindFunction m_pfnFind;
  std::int32_t m_i32Mipmapping;
  std::int32_t m_i32AutoMipmapping;
  GfxTextureMipmapGenerationFunction m_pfnGenerateMipmaps;
  GfxTextureMipmapNameFunction m_pfnMipmapName;
  GfxTexDictionary* m_pDefault;  // made at open, destroyed at close unless the game did it first
};

// Null while the module is closed.
TextureModule* TheTextureModule();

}  // namespace gfx::detail
