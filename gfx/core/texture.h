#pragma once
// Textures and texture dictionaries.
//
// A texture names a raster and says how it is sampled; it owns its raster
// (destroyed with the texture) and is shared through a reference count. A
// dictionary is a set of textures: a texture sits in at most one dictionary.
// Adding a texture to a dictionary adds no reference, yet destroying the
// dictionary releases one reference of every texture still in it: a texture
// read into a dictionary with count 1 is owned by whoever releases it first.
//
// The texture module keeps every dictionary, a current dictionary in which
// GfxTextureRead looks textures up and to which it adds the textures it reads,
// and the functions that read a texture from image files, find one by name,
// name mip-level files and generate a raster's mip levels from its level 0.
// The module opens with a default dictionary made current.
//
// Records come from the module's free lists and carry the data of the
// registered texture (or dictionary) plugins behind their own fields. Main
// thread only; no locks.

#include <cstdint>

#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/plugin_registry.h"

struct GfxImage;
struct GfxRaster;
struct GfxTexDictionary;

inline constexpr std::int32_t kGfxTextureNameSize = 32;  // characters with the terminator

// Filter and addressing word:
//   bits 0..7   filter mode (GfxTextureFilter)
//   bits 8..11  addressing in U (GfxTextureAddressing)
//   bits 12..15 addressing in V
// It is the low half of the texture chunk's struct word.
enum GfxTextureFilter : std::uint32_t {
  kGfxTextureFilterNone = 0,
  kGfxTextureFilterNearest = 1,           // point, no mip filter
  kGfxTextureFilterLinear = 2,            // linear, no mip filter
  kGfxTextureFilterMipNearest = 3,        // point, point mip filter
  kGfxTextureFilterMipLinear = 4,         // linear, point mip filter
  kGfxTextureFilterLinearMipNearest = 5,  // point, linear mip filter
  kGfxTextureFilterLinearMipLinear = 6,   // linear, linear mip filter
};

enum GfxTextureAddressing : std::uint32_t {
  kGfxTextureAddressNone = 0,
  kGfxTextureAddressWrap = 1,
  kGfxTextureAddressMirror = 2,
  kGfxTextureAddressClamp = 3,
  kGfxTextureAddressBorder = 4,
};

inline constexpr std::uint32_t kGfxTextureFilterModeMask = 0x00FF;
inline constexpr std::uint32_t kGfxTextureAddressingUMask = 0x0F00;
inline constexpr std::uint32_t kGfxTextureAddressingVMask = 0xF000;
inline constexpr std::uint32_t kGfxTextureDefaultSampling = 0x1101;  // nearest, wrap in U and V

// Module-specific code (recorded with the core's module id together with the
// names in the log): a texture neither found nor readable.
inline constexpr std::int32_t kGfxErrorTextureNotFound = 0x16;

struct GfxTexture {
  GfxRaster* m_pRaster;  // owned; null when none
  GfxTexDictionary* m_pDictionary;  // the dictionary holding the texture, or null
  GfxLink m_InDictionary;           // in the dictionary's texture list; linked to itself while in none
  char m_szName[kGfxTextureNameSize];
  char m_szMaskName[kGfxTextureNameSize];
  std::uint32_t m_u32Sampling;  // filter and addressing word
  std::int32_t m_i32RefCount;   // at least 1 while the texture exists
};

struct GfxTexDictionary {
  GfxObjectHeader m_Header;  // type 6; subtype, flags, private flags 0; parent null
  GfxLink m_Textures;        // head; most recently added first
  GfxLink m_InModule;        // in the module's list of dictionaries
};

// Buffers of GfxTextureDefaultRead and of the mip-level name function: names
// of at most kGfxTextureNameMaxLength characters on entry, with room for a
// name function to append a suffix of up to 8 characters.
inline constexpr std::int32_t kGfxTextureNameMaxLength = 255;
inline constexpr std::int32_t kGfxTextureNameBufferSize = kGfxTextureNameMaxLength + 1 + 8;

using GfxTextureReadFunction = GfxTexture* (*)(const char* name, const char* maskName);
using GfxTextureFindFunction = GfxTexture* (*)(const char* name);
// Answers the raster, or null when the levels could not be made.
using GfxTextureMipmapGenerationFunction = GfxRaster* (*)(GfxRaster* raster, GfxImage* image);
// Rewrites both names (buffers of kGfxTextureNameBufferSize bytes) into the
// file names of a mip level; answers 1, or 0 to fail the read.
using GfxTextureMipmapNameFunction = std::int32_t (*)(char* name, char* maskName, std::uint8_t level,
                                                       std::int32_t createWord);

// Mip-level flags used by GfxTextureDefaultRead: with the mip-mapping flag it
// asks for a raster with a mip chain, with the automatic flag too for one
// whose levels are generated from level 0. Both are off after open.
std::int32_t GfxTextureSetMipmapping(std::int32_t enable);  // 1
std::int32_t GfxTextureGetMipmapping();
std::int32_t GfxTextureSetAutoMipmapping(std::int32_t enable);  // 1
std::int32_t GfxTextureGetAutoMipmapping();

// Count 1, sampling 0x1101, no dictionary, empty names; the raster (may be
// null) is stored as it is. Null when the module is closed or out of records.
GfxTexture* GfxTextureCreate(GfxRaster* raster);
// Drops one reference; the last one destroys the texture: plugin destructors,
// out of its dictionary, raster destroyed. Answers 1.
std::int32_t GfxTextureRelease(GfxTexture* texture);
inline GfxTexture* GfxTextureAddRef(GfxTexture* texture) {
  ++texture->m_i32RefCount;
  return texture;
}
// A raster is stored through the device (standard function 8; null when it
// refuses); null clears the field. The raster held before is not destroyed.
GfxTexture* GfxTextureSetRaster(GfxTexture* texture, GfxRaster* raster);
inline GfxRaster* GfxTextureGetRaster(const GfxTexture* texture) { return texture->m_pRaster; }
// Names of 32 characters or more are cut to 31 and record 0x8000001E.
GfxTexture* GfxTextureSetName(GfxTexture* texture, const char* name);
GfxTexture* GfxTextureSetMaskName(GfxTexture* texture, const char* name);
inline const char* GfxTextureGetName(const GfxTexture* texture) { return texture->m_szName; }
inline const char* GfxTextureGetMaskName(const GfxTexture* texture) { return texture->m_szMaskName; }

inline GfxTexture* GfxTextureSetFilterMode(GfxTexture* texture, std::uint32_t filter) {
  texture->m_u32Sampling = (texture->m_u32Sampling & ~kGfxTextureFilterModeMask) | (filter & kGfxTextureFilterModeMask);
  return texture;
}
inline std::uint32_t GfxTextureGetFilterMode(const GfxTexture* texture) {
  return texture->m_u32Sampling & kGfxTextureFilterModeMask;
}
inline GfxTexture* GfxTextureSetAddressingU(GfxTexture* texture, std::uint32_t mode) {
  texture->m_u32Sampling = (texture->m_u32Sampling & ~kGfxTextureAddressingUMask) | ((mode << 8) & kGfxTextureAddressingUMask);
  return texture;
}
inline GfxTexture* GfxTextureSetAddressingV(GfxTexture* texture, std::uint32_t mode) {
  texture->m_u32Sampling =
      (texture->m_u32Sampling & ~kGfxTextureAddressingVMask) | ((mode << 12) & kGfxTextureAddressingVMask);
  return texture;
}
inline GfxTexture* GfxTextureSetAddressing(GfxTexture* texture, std::uint32_t mode) {
  return GfxTextureSetAddressingV(GfxTextureSetAddressingU(texture, mode), mode);
}
inline std::uint32_t GfxTextureGetAddressingU(const GfxTexture* texture) {
  return (texture->m_u32Sampling & kGfxTextureAddressingUMask) >> 8;
}
inline std::uint32_t GfxTextureGetAddressingV(const GfxTexture* texture) {
  return (texture->m_u32Sampling & kGfxTextureAddressingVMask) >> 12;
}

// Empty, at the head of the module's list; null when closed or out of records.
GfxTexDictionary* GfxTexDictionaryCreate();
// Stops being current, releases every texture it holds, answers 1.
std::int32_t GfxTexDictionaryDestroy(GfxTexDictionary* dictionary);
// The texture leaves its previous dictionary and joins this one at the head;
// no reference is added. Answers the texture.
GfxTexture* GfxTexDictionaryAddTexture(GfxTexDictionary* dictionary, GfxTexture* texture);
// No reference is dropped. Answers the texture.
GfxTexture* GfxTexDictionaryRemoveTexture(GfxTexture* texture);
// The first texture in list order whose name equals name ignoring the case of
// the letters a to z; null when none.
GfxTexture* GfxTexDictionaryFindTexture(const GfxTexDictionary* dictionary, const char* name);
// Calls function(texture, data) in list order until it answers null; the next
// texture is taken before each call, so the function may release its texture.
using GfxTextureCallback = GfxTexture* (*)(GfxTexture* texture, void* data);
const GfxTexDictionary* GfxTexDictionaryForAllTextures(const GfxTexDictionary* dictionary,
                                                       GfxTextureCallback function, void* data);
// Calls function(dictionary, data) for every dictionary of the module until
// it answers null.
using GfxTexDictionaryCallback = GfxTexDictionary* (*)(GfxTexDictionary* dictionary, void* data);
void GfxTexDictionaryForAllDictionaries(GfxTexDictionaryCallback function, void* data);
GfxTexDictionary* GfxTexDictionarySetCurrent(GfxTexDictionary* dictionary);  // null allowed
GfxTexDictionary* GfxTexDictionaryGetCurrent();
std::int32_t GfxTexDictionaryCountTextures(const GfxTexDictionary* dictionary);

// Finds the texture by name (one more reference) or reads it with the read
// function and adds it to the current dictionary, if any. A texture neither
// found nor read records kGfxErrorTextureNotFound and answers null.
GfxTexture* GfxTextureRead(const char* name, const char* maskName);

// The module's functions, and the defaults installed at open. A null
// argument installs the default again.
GfxTextureReadFunction GfxTextureSetReadFunction(GfxTextureReadFunction function);
GfxTextureFindFunction GfxTextureSetFindFunction(GfxTextureFindFunction function);
GfxTextureMipmapGenerationFunction GfxTextureSetMipmapGenerationFunction(GfxTextureMipmapGenerationFunction function);
GfxTextureMipmapNameFunction GfxTextureSetMipmapNameFunction(GfxTextureMipmapNameFunction function);

// In the current dictionary, or in every dictionary when there is none.
GfxTexture* GfxTextureDefaultFind(const char* name);
// Reads the image files name[.ext] (and the mask) through the image module,
// the levels of a mip chain from their own files when the raster is
// mip-mapped without automatic levels.
GfxTexture* GfxTextureDefaultRead(const char* name, const char* maskName);
// Level 1..15 appends "m" and the level's lower-case hexadecimal digit to the
// name, and to the mask name when it is not empty; other levels change
// nothing. Answers 1.
std::int32_t GfxTextureMipLevelName(char* name, char* maskName, std::uint8_t level, std::int32_t createWord);

// Reads the image (masked) for a raster. With *width and *height 0 on entry,
// the raster size, depth and create word (*createWord holds the request on
// entry) are found for the image through the device; otherwise the image is
// brought to that size. Answers a new image or null.
GfxImage* GfxTextureReadRasterImage(const char* name, const char* maskName, std::int32_t* width,
                                    std::int32_t* height, std::int32_t* depth, std::int32_t* createWord);

// Gives count images one palette of 2^depth entries (depth 4 or 8); palette
// holds 256 entries. Images that already share a palette are left as they
// are and the palette copied out; otherwise each image is replaced in the
// array by an index image whose palette pointer is palette (palette must
// outlive those images), and the old image destroyed unless it is keep.
// False on failure, with the array as it was.
bool GfxTexturePalettiseImages(std::uint8_t* palette, const GfxImage* keep, GfxImage** images, std::int32_t count,
                               std::int32_t depth);
// Fills levels 1.. of a mip-mapped raster from level 0 (image: level 0 as an
// image, or null to read it from the raster). Answers the raster or null.
GfxRaster* GfxTextureGenerateMipmaps(GfxRaster* raster, GfxImage* image);
// Runs the module's generation function; the raster unlock of a level-0 write
// with automatic levels calls it.
bool GfxTextureRasterGenerateMipmaps(GfxRaster* raster, GfxImage* image);

// Registries. Plugins register before the engine opens.
std::int32_t GfxTextureRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                      GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxTextureRegisterPluginStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                            GfxPluginStreamWrite write, GfxPluginStreamSize size);
std::int32_t GfxTextureGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxTextureGetRegistry();
std::int32_t GfxTexDictionaryRegisterPlugin(std::int32_t size, std::int32_t pluginId,
                                            GfxPluginConstructor constructor, GfxPluginDestructor destructor,
                                            GfxPluginCopy copy);
std::int32_t GfxTexDictionaryRegisterPluginStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                                  GfxPluginStreamWrite write, GfxPluginStreamSize size);
std::int32_t GfxTexDictionaryGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxTexDictionaryGetRegistry();
