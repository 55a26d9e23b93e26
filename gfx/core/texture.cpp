/*
 * Manages the life of textures and texture dictionaries and the lookup of textures by name. Module
 * state lives in the engine globals at a registered offset, and TextureModuleOpen must have run
 * before anything can be created, found or read. Records come from two free lists, and intrusive
 * links tie textures to their dictionary and dictionaries to the module. GfxTextureRead ties the
 * parts together: it asks the installed find function first, then the read function, and files a
 * newly read texture in the current dictionary. Reference counts decide when a texture and its
 * raster go away.
 */
#include "gfx/core/texture.h"

#include <cstddef>
#include <cstring>

#include "gfx/core/chunk_extension.h"
#include "gfx/core/detail/texture_internal.h"
#include "gfx/core/detail/texture_module.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/raster.h"
#include "platform/os/log.h"

namespace {

using gfx::detail::TextureModule;

constexpr std::uint32_t kTexModuleListHint = GfxMemoryHint(4, kGfxModuleTexture);
constexpr std::uint32_t kTexModuleHint = GfxMemoryHint(3, kGfxModuleTexture);
constexpr std::int32_t kTexModuleTexturesPerBlock = 64;
constexpr std::int32_t kTexModuleDictionariesPerBlock = 8;

// Both registries start at the bare struct size. Their m_i32SizeOfStruct sets the record size of
// the free lists at open, which is why plugins have to be registered earlier.
GfxPluginRegistry g_textureRegistry = GfxPluginRegistryMake(sizeof(GfxTexture));
GfxPluginRegistry g_texDictionaryRegistry = GfxPluginRegistryMake(sizeof(GfxTexDictionary));
std::int32_t g_i32TextureModuleOffset = -1;
std::int32_t g_i32TextureOpenCount = 0;

TextureModule* TextureModuleData() { return GfxEngineModuleData<TextureModule>(g_i32TextureModuleOffset); }

// Steps back from the embedded link to the texture that contains it. Valid only for a link inside
// a texture, so list walks must stop at the dictionary's head before calling it.
GfxTexture* TextureFromLink(GfxLink* link) {
  return reinterpret_cast<GfxTexture*>(reinterpret_cast<char*>(link) - offsetof(GfxTexture, m_InDictionary));
}

GfxTexDictionary* TexDictionaryFromLink(GfxLink* link) {
  return reinterpret_cast<GfxTexDictionary*>(reinterpret_cast<char*>(link) - offsetof(GfxTexDictionary, m_InModule));
}

char TextureFoldCase(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool TextureNameEqual(const char* a, const char* b) {
  for (;; ++a, ++b) {
    // A shorter name fails here too: for "wall" and "walls" the terminator is compared with 's'.
    // The terminator test below therefore needs to look at one side only.
    if (TextureFoldCase(*a) != TextureFoldCase(*b)) return false;
    if (*a == '\0') return true;
  }
}

// Copies at most 31 characters and the terminator.
void TextureCopyName(char (&out)[kGfxTextureNameSize], const char* name) {
  const char* text = name != nullptr ? name : "";
  const std::size_t length = std::strlen(text);
  // A name of 31 characters still fits with its terminator; 32 is the first length that is cut,
  // reported and recorded.
  if (length >= sizeof out) {
    PC_LOG(Warn, "gfx", "texture name '%.40s...' has %zu characters; cut to %d", text, length,
           kGfxTextureNameSize - 1);
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorNameTooLong);
  }
  const std::size_t keep = length < sizeof out ? length : sizeof out - 1;
  std::memcpy(out, text, keep);
  out[keep] = '\0';
}

}  // namespace

namespace gfx::detail {

// The open count guards the offset: until a module has opened, callers get null instead of an
// address computed from an offset of -1.
TextureModule* TheTextureModule() { return g_i32TextureOpenCount > 0 ? TextureModuleData() : nullptr; }

std::int32_t TextureModuleDataSize() { return static_cast<std::int32_t>(sizeof(TextureModule)); }
void SetTextureModuleOffset(std::int32_t offset) { g_i32TextureModuleOffset = offset; }

// Builds both free lists, then the default dictionary, then installs the default functions. Any
// failure undoes the earlier steps, leaves both list pointers null and answers null.
void* TextureModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<TextureModule>(object, offset);
  std::memset(static_cast<void*>(module), 0, sizeof(TextureModule));
  module->m_pTextures =
      GfxFreeListCreate(g_textureRegistry.m_i32SizeOfStruct, kTexModuleTexturesPerBlock, 0, kTexModuleListHint);
  module->m_pDictionaries =
      GfxFreeListCreate(g_texDictionaryRegistry.m_i32SizeOfStruct, kTexModuleDictionariesPerBlock, 0, kTexModuleListHint);
  if (module->m_pTextures == nullptr || module->m_pDictionaries == nullptr) {
    GfxFreeListDestroy(module->m_pTextures);
    GfxFreeListDestroy(module->m_pDictionaries);
    module->m_pTextures = module->m_pDictionaries = nullptr;
    return nullptr;
  }
  GfxLinkInitHead(&module->m_Dictionaries);
  // Raised before the default dictionary is made, because GfxTexDictionaryCreate reaches the
  // module through TheTextureModule, which answers null while the count is 0. The failure path
  // below lowers it again.
  ++g_i32TextureOpenCount;
  module->m_pDefault = GfxTexDictionaryCreate();
  if (module->m_pDefault == nullptr) {
    --g_i32TextureOpenCount;
    GfxFreeListDestroy(module->m_pTextures);
    GfxFreeListDestroy(module->m_pDictionaries);
    module->m_pTextures = module->m_pDictionaries = nullptr;
    return nullptr;
  }
  module->m_pCurrent = module->m_pDefault;
  module->m_i32Mipmapping = 0;
  module->m_i32AutoMipmapping = 0;
  module->m_pfnRead = GfxTextureDefaultRead;
  module->m_pfnFind = GfxTextureDefaultFind;
  module->m_pfnGenerateMipmaps = GfxTextureGenerateMipmaps;
  module->m_pfnMipmapName = GfxTextureMipLevelName;
  return object;
}

void* TextureModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<TextureModule>(object, offset);
  // Both pointers are null after a failed open, when the dictionary list may never have been
  // initialised, so the list is not touched then.
  if (module->m_pTextures != nullptr && module->m_pDictionaries != nullptr) {
    // Has to come before the free lists are destroyed and the count drops: the destruction
    // releases textures and gives records back to those lists. m_pDefault is already null if the
    // default dictionary was destroyed earlier.
    if (module->m_pDefault != nullptr) GfxTexDictionaryDestroy(module->m_pDefault);
    if (!GfxLinkIsEmpty(&module->m_Dictionaries))
      PC_LOG(Warn, "gfx", "texture module closes with dictionaries the game did not destroy");
  }
  module->m_pDefault = nullptr;
  module->m_pCurrent = nullptr;
  GfxFreeListDestroy(module->m_pTextures);
  GfxFreeListDestroy(module->m_pDictionaries);
  module->m_pTextures = module->m_pDictionaries = nullptr;
  --g_i32TextureOpenCount;
  return object;
}

}  // namespace gfx::detail

// Answers 1 even while the module is closed, but the value is then dropped. Opening the module
// resets the flag to 0.
std::int32_t GfxTextureSetMipmapping(std::int32_t enable) {
  if (TextureModule* module = gfx::detail::TheTextureModule()) module->m_i32Mipmapping = enable;
  return 1;
}

std::int32_t GfxTextureGetMipmapping() {
  const TextureModule* module = gfx::detail::TheTextureModule();
  return module != nullptr ? module->m_i32Mipmapping : 0;
}

std::int32_t GfxTextureSetAutoMipmapping(std::int32_t enable) {
  if (TextureModule* module = gfx::detail::TheTextureModule()) module->m_i32AutoMipmapping = enable;
  return 1;
}

std::int32_t GfxTextureGetAutoMipmapping() {
  const TextureModule* module = gfx::detail::TheTextureModule();
  return module != nullptr ? module->m_i32AutoMipmapping : 0;
}

GfxTexture* GfxTextureCreate(GfxRaster* raster) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  auto* texture = static_cast<GfxTexture*>(GfxEngineFreeListAlloc(module->m_pTextures, kTexModuleHint));
  if (texture == nullptr) return nullptr;
  // Clears only the texture's own fields; the plugin data behind them is left to the registry call
  // at the end.
  std::memset(static_cast<void*>(texture), 0, sizeof(GfxTexture));
  texture->m_pRaster = raster;
  GfxLinkInitHead(&texture->m_InDictionary);
  texture->m_u32Sampling = kGfxTextureDefaultSampling;
  texture->m_i32RefCount = 1;
  // Runs last so that plugin constructors see a texture whose own fields are already set.
  GfxRegistryInitObject(&g_textureRegistry, texture);
  return texture;
}

// While other references remain, only the count changes. The last release runs the destructors
// first, with dictionary and raster still attached, then unlinks the texture, destroys the raster
// and returns the record.
std::int32_t GfxTextureRelease(GfxTexture* texture) {
  if (--texture->m_i32RefCount > 0) return 1;
  // Plugin destructors see the texture as it was before the last release.
  ++texture->m_i32RefCount;
  GfxRegistryDeinitObject(&g_textureRegistry, texture);
  // The link lies inside the record, so it must leave the dictionary's list before the record is
  // given back.
  if (texture->m_pDictionary != nullptr) GfxTexDictionaryRemoveTexture(texture);
  if (texture->m_pRaster != nullptr) {
    GfxRasterDestroy(texture->m_pRaster);
    texture->m_pRaster = nullptr;
  }
  texture->m_i32RefCount = 0;
  // With the module closed its free lists are gone, so there is no list to return the record to.
  if (TextureModule* module = gfx::detail::TheTextureModule()) GfxEngineFreeListFree(module->m_pTextures, texture);
  return 1;
}

GfxTexture* GfxTextureSetRaster(GfxTexture* texture, GfxRaster* raster) {
  // Clearing bypasses the device. The previous raster is only detached here, so a caller that
  // still needs to destroy it must fetch the pointer first.
  if (raster == nullptr) {
    texture->m_pRaster = nullptr;
    return texture;
  }
  return GfxEngineStandardCall(kGfxStdTextureSetRaster, texture, raster, 0) ? texture : nullptr;
}

GfxTexture* GfxTextureSetName(GfxTexture* texture, const char* name) {
  TextureCopyName(texture->m_szName, name);
  return texture;
}

GfxTexture* GfxTextureSetMaskName(GfxTexture* texture, const char* name) {
  TextureCopyName(texture->m_szMaskName, name);
  return texture;
}

GfxTexDictionary* GfxTexDictionaryCreate() {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  auto* dictionary = static_cast<GfxTexDictionary*>(GfxEngineFreeListAlloc(module->m_pDictionaries, kTexModuleHint));
  if (dictionary == nullptr) return nullptr;
  std::memset(static_cast<void*>(dictionary), 0, sizeof(GfxTexDictionary));
  dictionary->m_Header.m_u8Type = kGfxObjectTypeTexDictionary;
  GfxLinkInitHead(&dictionary->m_Textures);
  GfxLinkInsertFront(&module->m_Dictionaries, &dictionary->m_InModule);
  GfxRegistryInitObject(&g_texDictionaryRegistry, dictionary);
  return dictionary;
}

// Releases one reference per texture, detaches the survivors, runs the plugin destructors, and
// only then unlinks the dictionary and returns its record.
std::int32_t GfxTexDictionaryDestroy(GfxTexDictionary* dictionary) {
  TextureModule* module = gfx::detail::TheTextureModule();
  // Current becomes null and does not fall back to the default dictionary. GfxTextureDefaultFind
  // then searches every dictionary, and GfxTextureRead files new textures in none until another is
  // set.
  if (module != nullptr && module->m_pCurrent == dictionary) module->m_pCurrent = nullptr;
  // Forgotten at once, so that a later dictionary in the same record is never
  // taken for the default one at close.
  if (module != nullptr && module->m_pDefault == dictionary) module->m_pDefault = nullptr;
  GfxLink* head = &dictionary->m_Textures;
  for (GfxLink* link = head->m_pNext; link != head;) {
    // Taken before the release, since a last release unlinks the texture and gives back the record
    // that holds the link.
    GfxLink* next = link->m_pNext;
    GfxTextureRelease(TextureFromLink(link));
    link = next;
  }
  // Textures still referenced elsewhere outlive the dictionary: they leave it.
  while (!GfxLinkIsEmpty(head)) GfxTexDictionaryRemoveTexture(TextureFromLink(head->m_pNext));
  GfxRegistryDeinitObject(&g_texDictionaryRegistry, dictionary);
  GfxLinkRemove(&dictionary->m_InModule);
  if (module != nullptr) GfxEngineFreeListFree(module->m_pDictionaries, dictionary);
  return 1;
}

GfxTexture* GfxTexDictionaryAddTexture(GfxTexDictionary* dictionary, GfxTexture* texture) {
  // A texture has a single link, so it must leave its old list before it joins another. Adding it
  // again to the same dictionary just moves it to the front.
  if (texture->m_pDictionary != nullptr) GfxLinkRemove(&texture->m_InDictionary);
  texture->m_pDictionary = dictionary;
  GfxLinkInsertFront(&dictionary->m_Textures, &texture->m_InDictionary);
  return texture;
}

GfxTexture* GfxTexDictionaryRemoveTexture(GfxTexture* texture) {
  // m_pDictionary tells whether the link is in a list, so removing a texture that is in no
  // dictionary changes nothing.
  if (texture->m_pDictionary != nullptr) GfxLinkRemove(&texture->m_InDictionary);
  texture->m_pDictionary = nullptr;
  return texture;
}

GfxTexture* GfxTexDictionaryFindTexture(const GfxTexDictionary* dictionary, const char* name) {
  if (dictionary == nullptr || name == nullptr) return nullptr;
  GfxLink* head = const_cast<GfxLink*>(&dictionary->m_Textures);
  for (GfxLink* link = head->m_pNext; link != head; link = link->m_pNext) {
    GfxTexture* texture = TextureFromLink(link);
    // Textures are inserted at the front, so among equal names the most recently added one wins.
    if (TextureNameEqual(texture->m_szName, name)) return texture;
  }
  return nullptr;
}

const GfxTexDictionary* GfxTexDictionaryForAllTextures(const GfxTexDictionary* dictionary,
                                                       GfxTextureCallback function, void* data) {
  GfxLink* head = const_cast<GfxLink*>(&dictionary->m_Textures);
  for (GfxLink* link = head->m_pNext; link != head;) {
    // Lets the function release or move the texture it is given. The following texture must stay
    // in the list, because its link is already held.
    GfxLink* next = link->m_pNext;
    if (function(TextureFromLink(link), data) == nullptr) break;
    link = next;
  }
  return dictionary;
}

void GfxTexDictionaryForAllDictionaries(GfxTexDictionaryCallback function, void* data) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return;
  GfxLink* head = &module->m_Dictionaries;
  for (GfxLink* link = head->m_pNext; link != head;) {
    // Taken ahead so that the function may destroy the dictionary it is given, but not the next
    // one.
    GfxLink* next = link->m_pNext;
    if (function(TexDictionaryFromLink(link), data) == nullptr) break;
    link = next;
  }
}

// Stores the pointer without taking ownership and answers the argument even when the module is
// closed.
GfxTexDictionary* GfxTexDictionarySetCurrent(GfxTexDictionary* dictionary) {
  if (TextureModule* module = gfx::detail::TheTextureModule()) module->m_pCurrent = dictionary;
  return dictionary;
}

GfxTexDictionary* GfxTexDictionaryGetCurrent() {
  const TextureModule* module = gfx::detail::TheTextureModule();
  return module != nullptr ? module->m_pCurrent : nullptr;
}

// Walks the whole list on each call, as no count is stored.
std::int32_t GfxTexDictionaryCountTextures(const GfxTexDictionary* dictionary) {
  std::int32_t count = 0;
  for (const GfxLink* link = dictionary->m_Textures.m_pNext; link != &dictionary->m_Textures; link = link->m_pNext)
    ++count;
  return count;
}

GfxTexture* GfxTextureDefaultFind(const char* name) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  // A current dictionary limits the search to itself: a miss answers null even if another
  // dictionary holds the name. The texture found gets no extra reference here.
  if (module->m_pCurrent != nullptr) return GfxTexDictionaryFindTexture(module->m_pCurrent, name);
  GfxLink* head = &module->m_Dictionaries;
  for (GfxLink* link = head->m_pNext; link != head; link = link->m_pNext) {
    if (GfxTexture* texture = GfxTexDictionaryFindTexture(TexDictionaryFromLink(link), name)) return texture;
  }
  return nullptr;
}

// Each successful call leaves the caller with a reference. If the read function answers a texture
// with count 1, a second call that finds it raises the count to 2.
GfxTexture* GfxTextureRead(const char* name, const char* maskName) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr || name == nullptr) return nullptr;
  // The find function adds no reference of its own, so it is added here. A found texture stays in
  // the dictionary it is in.
  if (GfxTexture* found = module->m_pfnFind(name)) return GfxTextureAddRef(found);
  GfxTexture* texture = module->m_pfnRead(name, maskName);
  if (texture == nullptr) {
    PC_LOG(Warn, "gfx", "texture '%s' (mask '%s') neither found nor readable", name,
           maskName != nullptr ? maskName : "");
    GfxErrorRecord(kGfxErrorModuleCore, kGfxErrorTextureNotFound);
    return nullptr;
  }
  // Adding takes no reference, so the caller and the dictionary share the one from the read
  // function. If the caller releases it, the texture also leaves the dictionary.
  if (module->m_pCurrent != nullptr) GfxTexDictionaryAddTexture(module->m_pCurrent, texture);
  return texture;
}

GfxTextureReadFunction GfxTextureSetReadFunction(GfxTextureReadFunction function) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  module->m_pfnRead = function != nullptr ? function : GfxTextureDefaultRead;
  // Answers the function now installed, not the one it replaced; a caller that wants to restore
  // the old one must keep it itself. Null means the module is closed. The three setters below work
  // the same way.
  return module->m_pfnRead;
}

GfxTextureFindFunction GfxTextureSetFindFunction(GfxTextureFindFunction function) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  module->m_pfnFind = function != nullptr ? function : GfxTextureDefaultFind;
  return module->m_pfnFind;
}

GfxTextureMipmapGenerationFunction GfxTextureSetMipmapGenerationFunction(
    GfxTextureMipmapGenerationFunction function) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  module->m_pfnGenerateMipmaps = function != nullptr ? function : GfxTextureGenerateMipmaps;
  return module->m_pfnGenerateMipmaps;
}

GfxTextureMipmapNameFunction GfxTextureSetMipmapNameFunction(GfxTextureMipmapNameFunction function) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return nullptr;
  module->m_pfnMipmapName = function != nullptr ? function : GfxTextureMipLevelName;
  return module->m_pfnMipmapName;
}

bool GfxTextureRasterGenerateMipmaps(GfxRaster* raster, GfxImage* image) {
  TextureModule* module = gfx::detail::TheTextureModule();
  if (module == nullptr) return false;
  // Goes through the installed pointer, so a replacement generator is used here as well. Its null
  // answer becomes false, the same result as a closed module.
  return module->m_pfnGenerateMipmaps(raster, image) != nullptr;
}

std::int32_t GfxTextureRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                      GfxPluginDestructor destructor, GfxPluginCopy copy) {
  // The free list takes its record size from this registry once, at open. Plugin data registered
  // afterwards would have no room in the texture records.
  return GfxRegistryAddPlugin(&g_textureRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxTextureRegisterPluginStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                            GfxPluginStreamWrite write, GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_textureRegistry, pluginId, read, write, size);
}

std::int32_t GfxTextureGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_textureRegistry, pluginId);
}

const GfxPluginRegistry* GfxTextureGetRegistry() { return &g_textureRegistry; }

std::int32_t GfxTexDictionaryRegisterPlugin(std::int32_t size, std::int32_t pluginId,
                                            GfxPluginConstructor constructor, GfxPluginDestructor destructor,
                                            GfxPluginCopy copy) {
  // The same rule holds for dictionaries, and sooner: the default dictionary is created during
  // open and already runs the constructors of this registry.
  return GfxRegistryAddPlugin(&g_texDictionaryRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxTexDictionaryRegisterPluginStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                                  GfxPluginStreamWrite write, GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_texDictionaryRegistry, pluginId, read, write, size);
}

std::int32_t GfxTexDictionaryGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_texDictionaryRegistry, pluginId);
}

const GfxPluginRegistry* GfxTexDictionaryGetRegistry() { return &g_texDictionaryRegistry; }
