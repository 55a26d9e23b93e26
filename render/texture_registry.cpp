/*
 * Keeps a level's table of named textures and later swaps in localised pictures. A level load
 * first parses the complete entry list and the dictionary reference, and only then creates engine
 * textures, so a damaged record leaves none behind. Each texture made is held by its table entry
 * and, where a dictionary is named, also joins that one; Release undoes both. A localised load
 * leaves the table alone and finds its textures by name. The two static helpers, also used by
 * CTextureDictionary, turn images into rasters and choose filters by the player's graphic options.
 */
#include "render/texture_registry.h"

#include <cstring>

#include "core/io/stream.h"
#include "core/objects/yellow_pages.h"
#include "gfx/core/chunk.h"
#include "gfx/core/d3d9/render_state.h"
#include "gfx/core/image.h"
#include "gfx/core/raster.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"
#include "render/graphic.h"
#include "render/texture_dictionary.h"

namespace {

constexpr const char* kRegistryLog = "render";
// ReadEntry puts the closing zero at the index equal to the length, so the name buffer needs at
// least 260 bytes.
constexpr std::int16_t kRegistryMaxNameLength = 259;
// Fixed bytes of a level entry besides its name: length, create byte, six words.
constexpr std::size_t kRegistryEntryFixedBytes = 2 + 1 + 6 * 4;
// Raster request words: a texture, with or without mip levels.
constexpr std::int32_t kRequestTexture = GfxRasterTypeTexture;
constexpr std::int32_t kRequestMipmapped = GfxRasterTypeTexture | GfxRasterFormatMipmap;

// Filter modes.
constexpr std::uint32_t kFilterNearest = 1;
constexpr std::uint32_t kFilterLinear = 2;
constexpr std::uint32_t kFilterLinearMipNearest = 5;
constexpr std::uint32_t kFilterLinearMipLinear = 6;

// Without a graphic object the result is 0, which reads as every option off: no mip levels and
// nearest filtering.
std::uint32_t RegistryGraphicOptions() {
  const CKGraphic* graphic = g_pYellowPages ? g_pYellowPages->m_pGraphic : nullptr;
  return graphic != nullptr ? graphic->GetOptions() : 0;
}

// Fills one entry in file order: name length, name, create byte, six words. A false result leaves
// the entry partly filled, and LoadLevel then drops the whole table.
bool ReadEntry(CKStream* stream, std::uint32_t index, TextureRegistryEntry* entry) {
  const std::int32_t at = stream->Tell();
  if (!stream->ReadValue(&entry->m_i16NameLength)) {
    PC_LOG(Warn, kRegistryLog, "texture registry: entry %u cut off at offset %d", index, at);
    return false;
  }
  const std::int16_t length = entry->m_i16NameLength;
  // The length is signed, so the bytes FF FF arrive as -1; letting that through would put the
  // closing zero in front of the name.
  if (length < 0 || length > kRegistryMaxNameLength) {
    PC_LOG(Warn, kRegistryLog, "texture registry: entry %u at offset %d has a name length of %d", index, at, length);
    return false;
  }
  // A length of zero is allowed and gives an empty name.
  if (length > 0 && stream->Read(entry->m_szName, length) != length) {
    PC_LOG(Warn, kRegistryLog, "texture registry: name of entry %u cut off at offset %d", index, at);
    return false;
  }
  entry->m_szName[length] = '\0';
  std::uint32_t words[6] = {};
  if (!stream->ReadValue(&entry->m_u8CreateRaster) || stream->ReadWords(words, 6) != 24) {
    PC_LOG(Warn, kRegistryLog, "texture registry: entry %u ('%s') cut off at offset %d", index, entry->m_szName, at);
    return false;
  }
  entry->m_u32Width = words[0];
  entry->m_u32Height = words[1];
  entry->m_u32Depth = words[2];
  entry->m_u32RasterFlags = words[3];
  entry->m_u32Addressing = words[4];
  entry->m_u32Filter = words[5];
  return true;
}

}  // namespace

// Each filled entry holds one reference, given back here. The table pointer and count are cleared
// last, so a second call loops over nothing.
void CTextureRegistry::Release() {
  for (std::uint32_t i = 0; i < m_u32Count; ++i) {
    GfxTexture* texture = m_pEntries[i].m_pTexture;
    if (texture == nullptr) continue;
    // Taken out first, so that the dictionary does not go on listing a texture this table has let
    // go.
    if (texture->m_pDictionary != nullptr) GfxTexDictionaryRemoveTexture(texture);
    // Another holder keeps the texture, but not the level's raster.
    if (texture->m_i32RefCount > 1 && texture->m_pRaster != nullptr) {
      GfxRasterDestroy(texture->m_pRaster);
      // The other holder keeps a texture with no raster instead of a pointer to a destroyed one.
      // At a count of 1 the raster is left with the texture.
      GfxTextureSetRaster(texture, nullptr);
    }
    GfxTextureRelease(texture);
  }
  FreeMemory(m_pEntries);
  m_pEntries = nullptr;
  m_u32Count = 0;
}

std::int32_t CTextureRegistry::Load(CKStream* stream, std::uint32_t mode) {
  if (mode == kModeLevel) return LoadLevel(stream);
  if (mode == kModeLevelLoc) return LoadLocalised(stream);
  // Other modes have no data here and count as success without touching the stream.
  return 1;
}

std::int32_t CTextureRegistry::LoadLevel(CKStream* stream) {
  // A repeated load starts from an empty table; otherwise the old entries and their references
  // would be lost when the pointer is overwritten.
  Release();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, kRegistryEntryFixedBytes)) {
    PC_LOG(Warn, kRegistryLog, "texture registry: bad entry count at offset %d", stream->Tell());
    return 0;
  }
  if (count > 0) {
    m_pEntries = static_cast<TextureRegistryEntry*>(AllocMemory(sizeof(TextureRegistryEntry) * count));
    if (m_pEntries == nullptr) return 0;
    // Zeroing makes every texture pointer null, so Release can run after a half-read list and skip
    // the entries that never got a texture.
    std::memset(m_pEntries, 0, sizeof(TextureRegistryEntry) * count);
    m_u32Count = count;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    if (!ReadEntry(stream, i, &m_pEntries[i])) {
      Release();
      return 0;
    }
  }
  const std::int32_t refAt = stream->Tell();
  CKBase* object = nullptr;
  KwnObjectRef raw = kKwnNullRef;
  if (stream->ReadObjectRef(&object, CTextureDictionary::kTypeId, &raw) < 4) {
    PC_LOG(Warn, kRegistryLog, "texture registry: dictionary reference cut off at offset %d", refAt);
    Release();
    return 0;
  }
  // An error only if the file names an object, a reference reader is there to resolve it, and
  // still nothing of the right type came back. A plain null reference is accepted, and the
  // textures then join no dictionary.
  if (object == nullptr && raw != kKwnNullRef && stream->GetReferenceReader() != nullptr) {
    PC_LOG(Warn, kRegistryLog, "texture registry: the reference at offset %d is no texture dictionary", refAt);
    Release();
    return 0;
  }
  auto* dictionary = static_cast<CTextureDictionary*>(object);
  for (std::uint32_t i = 0; i < count; ++i) {
    TextureRegistryEntry& entry = m_pEntries[i];
    GfxRaster* raster = nullptr;
    // Any other value makes a texture without a raster. A failed raster ends the same way: it is
    // logged, and the named texture is still created.
    if (entry.m_u8CreateRaster == 1) {
      raster = GfxRasterCreate(static_cast<std::int32_t>(entry.m_u32Width), static_cast<std::int32_t>(entry.m_u32Height),
                               static_cast<std::int32_t>(entry.m_u32Depth),
                               static_cast<std::int32_t>(entry.m_u32RasterFlags | GfxRasterTypeTexture));
      if (raster == nullptr) PC_LOG(Warn, kRegistryLog, "texture registry: no raster for '%s'", entry.m_szName);
    }
    GfxTexture* texture = GfxTextureCreate(raster);
    if (texture == nullptr) {
      if (raster != nullptr) GfxRasterDestroy(raster);
      PC_LOG(Warn, kRegistryLog, "texture registry: no texture for '%s'", entry.m_szName);
      continue;
    }
    GfxTextureSetName(texture, entry.m_szName);
    // The dictionary object may not have read its own record yet; EnsureDictionary makes an empty
    // one now, and the object's later Load keeps what is added here.
    if (GfxTexDictionary* engineDictionary = dictionary != nullptr ? dictionary->EnsureDictionary() : nullptr)
      GfxTexDictionaryAddTexture(engineDictionary, texture);
    // Only the low four bits count, and they serve both axes: 0x21 gives 1 for U and for V.
    const std::uint32_t addressing = entry.m_u32Addressing & 0xF;
    // Replaces the low 16 bits, which hold the filter and both addressing modes, and keeps the
    // upper 16 as they were.
    texture->m_u32Sampling = (texture->m_u32Sampling & 0xFFFF0000u) | (addressing << kGfxTextureAddressVShift) |
                             (addressing << kGfxTextureAddressUShift) | (entry.m_u32Filter & 0xFF);
    // The entry keeps the reference from creation until Release. An entry whose texture could not
    // be made stays null.
    entry.m_pTexture = texture;
  }
  return 1;
}

// Each entry is a name followed by an image chunk. A failure returns 0 at once, but pictures
// already replaced stay replaced.
std::int32_t CTextureRegistry::LoadLocalised(CKStream* stream) {
  std::uint32_t count = 0;
  // 14 bytes is the least an entry takes: a 2-byte name length and a 12-byte chunk header.
  if (!stream->ReadCount(&count, 2 + 12)) {
    PC_LOG(Warn, kRegistryLog, "localised textures: bad count at offset %d", stream->Tell());
    return 0;
  }
  GfxStream* gfx = stream->GetGfxStream();
  // An empty list needs no graphics stream, so it passes without one.
  if (count > 0 && gfx == nullptr) {
    PC_LOG(Warn, kRegistryLog, "localised textures at offset %d: the stream has no graphics stream", stream->Tell());
    return 0;
  }
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::int32_t at = stream->Tell();
    char name[260];
    if (stream->ReadShortString(name) < 2) {
      PC_LOG(Warn, kRegistryLog, "localised textures: name %u cut off at offset %d", i, at);
      return 0;
    }
    std::uint32_t size = 0;
    GfxImage* image = nullptr;
    // The size is set only when a chunk is found, hence the order of the two tests. A missing
    // chunk and one too long for the stream both leave the image null, and the load ends below.
    if (GfxStreamFindChunk(gfx, kGfxChunkImage, &size, nullptr) != 0 &&
        size <= static_cast<std::uint32_t>(stream->GetRemaining())) {
      const std::int32_t end = stream->Tell() + static_cast<std::int32_t>(size);
      image = GfxImageStreamRead(gfx);
      // The reader may stop short inside the chunk; the next name begins at its end all the same.
      if (stream->Tell() != end) stream->Seek(end, kSeekStart);
    }
    if (image == nullptr) {
      PC_LOG(Warn, kRegistryLog, "localised textures: unreadable image for '%s' at offset %d", name, at);
      return 0;
    }
    GfxTexture* texture = GfxTextureRead(name, nullptr);
    if (texture == nullptr) {
      PC_LOG(Info, kRegistryLog, "localised textures: no texture '%s'", name);
    } else {
      if (!CTextureDictionary::ReplaceTextureImage(texture, image))
        PC_LOG(Warn, kRegistryLog, "localised textures: no raster for '%s'", name);
      // Gives back the reference GfxTextureRead returned. The new picture remains, because it was
      // put into the texture object other holders share.
      GfxTextureRelease(texture);
    }
    GfxImageDestroy(image);
  }
  return 1;
}

GfxRaster* CTextureRegistry::CreateRasterFromImage(GfxImage* image, bool wantsMipmaps) {
  if (image == nullptr) return nullptr;
  // Mip levels need both the caller's wish and the player's option.
  const bool mipmaps = wantsMipmaps && (RegistryGraphicOptions() & kGraphicOptionMipmaps) != 0;
  const std::int32_t request = mipmaps ? kRequestMipmapped : kRequestTexture;
  std::int32_t width = 0, height = 0, depth = 0, createWord = request;
  // The device may answer with another size than the image's, for example 128 by 64 for a picture
  // of 100 by 60, and the raster is created with that answer.
  if (GfxImageFindRasterFormat(image, request, &width, &height, &depth, &createWord) == nullptr) return nullptr;
  GfxRaster* raster = GfxRasterCreate(width, height, depth, createWord);
  if (raster == nullptr) return nullptr;
  // A device that wants another size (power-of-two rules) gets the image
  // resampled to it.
  GfxImage* sized = image;
  if (width != image->m_i32Width || height != image->m_i32Height) {
    sized = GfxImageResampleNew(image, width, height);
    if (sized == nullptr) {
      GfxRasterDestroy(raster);
      return nullptr;
    }
  }
  bool filled = GfxRasterSetFromImage(raster, sized) != nullptr;
  // The levels are built from the resampled image, since that one matches the raster's size.
  if (filled && mipmaps) filled = GfxTextureRasterGenerateMipmaps(raster, sized);
  // Only the resampled copy is destroyed here; the image passed in stays the caller's.
  if (sized != image) GfxImageDestroy(sized);
  // A raster that is only partly filled is not handed out; callers get a complete one or null.
  if (!filled) {
    GfxRasterDestroy(raster);
    return nullptr;
  }
  return raster;
}

void CTextureRegistry::ChooseTextureFilter(GfxTexture* texture) {
  if (texture == nullptr) return;
  const std::uint32_t options = RegistryGraphicOptions();
  const GfxRaster* raster = GfxTextureGetRaster(texture);
  // The raster keeps only bits 8 to 15 of its format word, so the byte is shifted back before the
  // mask is applied: a stored 0x80 stands for 0x8000.
  const bool mipmapped = raster != nullptr && ((raster->m_u8Format << 8) & GfxRasterFormatMipmap) != 0;
  std::uint32_t filter;
  // The trilinear option counts only for a raster with mip levels while the mip-map option is on.
  // Otherwise the bilinear option alone decides between linear and nearest.
  if (mipmapped && (options & kGraphicOptionMipmaps) != 0)
    filter = (options & kGraphicOptionTrilinear) != 0 ? kFilterLinearMipLinear : kFilterLinearMipNearest;
  else
    filter = (options & kGraphicOptionBilinear) != 0 ? kFilterLinear : kFilterNearest;
  GfxTextureSetFilterMode(texture, filter);
}
