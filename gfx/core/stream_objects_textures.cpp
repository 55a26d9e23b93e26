// Texture and texture dictionary chunks.

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/detail/chunk_internal.h"
#include "gfx/core/device.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "platform/os/log.h"

namespace {

using gfx::detail::ChunkFail;

// Texture struct word: bits 0..15 the sampling word, bit 16 set when the
// texture's raster lacks automatic mip levels, bits 17..31 zero.
constexpr std::uint32_t kTexStreamNoAutoMipmap = 0x10000;
constexpr std::uint32_t kTexStreamSamplingMask = 0xFFFF;
constexpr std::uint32_t kTexStreamStructSize = 4;
// Names are read into buffers of this size; longer names are cut.
constexpr std::uint32_t kTexStreamNameBuffer = 128;
// Dictionary struct: u16 texture count, u16 device id (0: any device).
constexpr std::uint32_t kTexStreamDictionaryStructSize = 4;
// The least a texture of a dictionary takes: a native chunk header and an
// extension chunk header.
constexpr std::uint32_t kTexStreamMinTextureBytes = 24;

// Steps back from the link embedded in a texture to the texture itself. It must not be given the
// list's head, which lies in the dictionary and not in a texture; the loops below stop before
// reaching it.
GfxTexture* TexStreamTextureOfLink(const GfxLink* link) {
  return reinterpret_cast<GfxTexture*>(const_cast<char*>(reinterpret_cast<const char*>(link)) -
                                       offsetof(GfxTexture, m_InDictionary));
}

GfxStream* TexStreamWriteHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size) {
  return GfxStreamWriteChunkHeader(stream, type, size, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild);
}

// Answers 0 when the device does not give an id. The dictionary code treats 0 as any device, so a
// chunk is then written without a device tie, and the check when reading is passed over. Only the
// low 8 bits of the id are kept.
std::uint8_t TexStreamDeviceId() {
  std::uint16_t id = 0;
  if (!GfxEngineDeviceRequest(&GfxEngineGetGlobals()->m_Device, kGfxDeviceId, &id, nullptr, 0)) return 0;
  return static_cast<std::uint8_t>(id & 0xFF);
}

// Size of the texture's native struct chunk with its header, from the device.
std::int32_t TexStreamNativeSize(GfxTexture* texture) {
  std::int32_t size = 0;
  // A refused call and a negative size both become -1, so callers have one failure value to test.
  if (!GfxEngineStandardCall(kGfxStdNativeTextureGetSize, &size, texture, 0) || size < 0) return -1;
  return size;
}

// The texture module's two mipmap settings, which GfxTextureStreamRead changes for the length of
// one texture read. Each save needs a restore on every way out, or later texture reads would run
// with the settings of this one.
struct TexStreamMipmapFlags {
  std::int32_t m_i32Mipmapping;
  std::int32_t m_i32Auto;
};

TexStreamMipmapFlags TexStreamSaveMipmapFlags() { return {GfxTextureGetMipmapping(), GfxTextureGetAutoMipmapping()}; }

void TexStreamRestoreMipmapFlags(const TexStreamMipmapFlags& saved) {
  GfxTextureSetMipmapping(saved.m_i32Mipmapping);
  GfxTextureSetAutoMipmapping(saved.m_i32Auto);
}

// Lets the dictionary reader give up in one statement. The dictionary goes with the textures
// already added to it.
GfxTexDictionary* TexStreamFailDictionary(GfxTexDictionary* dictionary) {
  GfxTexDictionaryDestroy(dictionary);
  return nullptr;
}

// Reads one native texture chunk and the texture's extensions.
GfxTexture* TexStreamReadDictionaryTexture(GfxStream* stream, std::int32_t index) {
  std::uint32_t size = 0;
  if (!GfxStreamFindChunk(stream, kGfxChunkNativeTexture, &size, nullptr)) return nullptr;
  GfxTexture* texture = nullptr;
  // The device reads the chunk's contents itself and is told their size. Both its answer and the
  // pointer are checked, since success without a texture is of no use to the caller.
  if (!GfxEngineStandardCall(kGfxStdNativeTextureRead, stream, &texture, static_cast<std::int32_t>(size)) ||
      texture == nullptr) {
    PC_LOG(Warn, "gfx", "texture dictionary: the device read no native texture %d (%u bytes)", index, size);
    return nullptr;
  }
  if (GfxRegistryReadExtensions(GfxTextureGetRegistry(), stream, texture) == nullptr) {
    // The texture is not in the dictionary yet, so destroying the dictionary would not reach it;
    // it has to be released here.
    GfxTextureRelease(texture);
    return nullptr;
  }
  return texture;
}

}  // namespace

std::int32_t GfxTextureStreamGetSize(const GfxTexture* texture) {
  const std::int32_t extensions = GfxRegistryExtensionsSize(GfxTextureGetRegistry(), texture);
  if (extensions < 0) return -1;
  // 52 is the struct chunk (12 + 4) plus three 12-byte headers: name, mask name and extensions.
  // The string and extension sizes added here are payloads only.
  const std::int64_t size = 52 + static_cast<std::int64_t>(GfxStringStreamGetSize(texture->m_szName)) +
                            GfxStringStreamGetSize(texture->m_szMaskName) + extensions;
  return size <= INT32_MAX ? static_cast<std::int32_t>(size) : -1;
}

const GfxTexture* GfxTextureStreamWrite(const GfxTexture* texture, GfxStream* stream) {
  const std::int32_t size = GfxTextureStreamGetSize(texture);
  if (size < 0) return nullptr;
  std::uint32_t word = texture->m_u32Sampling & kTexStreamSamplingMask;
  const GfxRaster* raster = texture->m_pRaster;
  // The raster keeps its format flags in one byte, which is shifted up by 8 to line up with the
  // raster format constants. A texture without a raster leaves the bit clear, which the reader
  // takes as automatic mip levels. A sampling word of 0x1106 with a raster lacking them is written
  // as 0x11106.
  if (raster != nullptr && ((static_cast<std::int32_t>(raster->m_u8Format) << 8) & GfxRasterFormatAutoMipmap) == 0)
    word |= kTexStreamNoAutoMipmap;
  std::uint8_t bytes[kTexStreamStructSize];
  std::memcpy(bytes, &word, sizeof bytes);
  if (TexStreamWriteHeader(stream, kGfxChunkTexture, static_cast<std::uint32_t>(size)) == nullptr ||
      TexStreamWriteHeader(stream, kGfxChunkStruct, kTexStreamStructSize) == nullptr ||
      GfxStreamWrite(stream, bytes, sizeof bytes) == nullptr ||
      GfxStringStreamWrite(texture->m_szName, stream) == nullptr ||
      GfxStringStreamWrite(texture->m_szMaskName, stream) == nullptr ||
      GfxRegistryWriteExtensions(GfxTextureGetRegistry(), stream, texture) == nullptr)
    return nullptr;
  return texture;
}

GfxTexture* GfxTextureStreamRead(GfxStream* stream) {
  std::uint8_t bytes[kTexStreamStructSize];
  if (GfxStreamReadStructChunk(stream, bytes, sizeof bytes, nullptr) == nullptr) return nullptr;
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, sizeof word);
  // A word without a V addressing mode takes its U mode for both directions: the V field sits 4
  // bits above the U field, so a U mode of 1 gives a V mode of 1.
  if ((word & kGfxTextureAddressingVMask) == 0) word |= (word & kGfxTextureAddressingUMask) << 4;

  // GfxTextureRead takes no mipmap arguments, so what the chunk asks for is put into the module's
  // settings while it runs.
  const TexStreamMipmapFlags saved = TexStreamSaveMipmapFlags();
  const std::uint32_t filter = word & kGfxTextureFilterModeMask;
  // Relies on the mip filter values being consecutive in their enum. Any other filter turns both
  // settings off, whatever the automatic mipmap bit says.
  if (filter >= kGfxTextureFilterMipNearest && filter <= kGfxTextureFilterLinearMipLinear) {
    GfxTextureSetMipmapping(1);
    GfxTextureSetAutoMipmapping((word & kTexStreamNoAutoMipmap) == 0 ? 1 : 0);
  } else {
    GfxTextureSetMipmapping(0);
    GfxTextureSetAutoMipmapping(0);
  }
  char name[kTexStreamNameBuffer];
  char maskName[kTexStreamNameBuffer];
  if (GfxStringStreamRead(name, sizeof name, stream) == nullptr ||
      GfxStringStreamRead(maskName, sizeof maskName, stream) == nullptr) {
    TexStreamRestoreMipmapFlags(saved);
    return nullptr;
  }
  GfxTexture* texture = GfxTextureRead(name, maskName);
  // Restored before the result is looked at, so all the exits below, and the plugins' read
  // callbacks, run with the caller's settings.
  TexStreamRestoreMipmapFlags(saved);
  if (texture == nullptr) {
    // The extensions are still passed over, so the stream ends up past this texture's chunk and
    // the caller can go on to the next one. The answer does not matter, as the read fails either
    // way.
    GfxRegistrySkipExtensions(nullptr, stream);
    return nullptr;
  }
  // A count of 1 means that this read holds the only reference, so the chunk's sampling word and
  // extensions may be applied without changing a texture someone else is using.
  if (texture->m_i32RefCount == 1) {
    texture->m_u32Sampling = word & kTexStreamSamplingMask;
    if (GfxRegistryReadExtensions(GfxTextureGetRegistry(), stream, texture) == nullptr) {
      GfxTextureRelease(texture);
      return nullptr;
    }
    return texture;
  }
  // A texture already in use keeps its settings; the reference added stays.
  if (GfxRegistrySkipExtensions(texture, stream) == nullptr) {
    // Gives back the reference GfxTextureRead added; other holders keep theirs.
    GfxTextureRelease(texture);
    return nullptr;
  }
  return texture;
}

std::int32_t GfxTexDictionaryStreamGetSize(const GfxTexDictionary* dictionary) {
  // Starts with the struct chunk, 12 + 4. One texture of native size 1000 without extension data
  // adds 12 + 1000 + 12, and the dictionary's own extension header adds 12, giving 1052. An empty
  // dictionary takes 28.
  std::int64_t size = 12 + kTexStreamDictionaryStructSize;
  const GfxLink* head = &dictionary->m_Textures;
  // The list is circular and ends at the head link inside the dictionary, so an empty list never
  // enters the loop.
  for (const GfxLink* link = head->m_pNext; link != head; link = link->m_pNext) {
    GfxTexture* texture = TexStreamTextureOfLink(link);
    const std::int32_t native = TexStreamNativeSize(texture);
    const std::int32_t extensions = GfxRegistryExtensionsSize(GfxTextureGetRegistry(), texture);
    if (native < 0 || extensions < 0) return -1;
    size += 12 + static_cast<std::int64_t>(native) + 12 + extensions;
  }
  const std::int32_t extensions = GfxRegistryExtensionsSize(GfxTexDictionaryGetRegistry(), dictionary);
  if (extensions < 0) return -1;
  size += 12 + extensions;
  return size <= INT32_MAX ? static_cast<std::int32_t>(size) : -1;
}

const GfxTexDictionary* GfxTexDictionaryStreamWrite(const GfxTexDictionary* dictionary, GfxStream* stream) {
  const std::int32_t count = GfxTexDictionaryCountTextures(dictionary);
  // The count is stored in 16 bits: 65536 textures would be written as 0.
  if (count > 0xFFFF) {
    PC_LOG(Warn, "gfx", "texture dictionary of %d textures: a chunk holds at most 65535", count);
    return nullptr;
  }
  const std::int32_t size = GfxTexDictionaryStreamGetSize(dictionary);
  if (size < 0) {
    PC_LOG(Warn, "gfx", "texture dictionary: the device gives no native texture size");
    return nullptr;
  }
  const std::uint16_t fields[2] = {static_cast<std::uint16_t>(count), TexStreamDeviceId()};
  std::uint8_t bytes[kTexStreamDictionaryStructSize];
  std::memcpy(bytes, fields, sizeof bytes);
  if (TexStreamWriteHeader(stream, kGfxChunkTexDictionary, static_cast<std::uint32_t>(size)) == nullptr ||
      TexStreamWriteHeader(stream, kGfxChunkStruct, kTexStreamDictionaryStructSize) == nullptr ||
      GfxStreamWrite(stream, bytes, sizeof bytes) == nullptr)
    return nullptr;
  // Oldest first: a reader adds each texture at the head, which restores
  // this list order.
  const GfxLink* head = &dictionary->m_Textures;
  for (const GfxLink* link = head->m_pPrev; link != head; link = link->m_pPrev) {
    GfxTexture* texture = TexStreamTextureOfLink(link);
    // Asked again for this texture's own header. The dictionary's size is already in the stream,
    // so the device has to give the same size as before and write exactly that many bytes, or a
    // reader would lose its place.
    const std::int32_t native = TexStreamNativeSize(texture);
    if (native < 0 || TexStreamWriteHeader(stream, kGfxChunkNativeTexture, static_cast<std::uint32_t>(native)) == nullptr ||
        !GfxEngineStandardCall(kGfxStdNativeTextureWrite, stream, texture, 0) ||
        GfxRegistryWriteExtensions(GfxTextureGetRegistry(), stream, texture) == nullptr)
      return nullptr;
  }
  if (GfxRegistryWriteExtensions(GfxTexDictionaryGetRegistry(), stream, dictionary) == nullptr) return nullptr;
  return dictionary;
}

GfxTexDictionary* GfxTexDictionaryStreamRead(GfxStream* stream) {
  std::uint8_t bytes[kTexStreamDictionaryStructSize];
  if (GfxStreamReadStructChunk(stream, bytes, sizeof bytes, nullptr) == nullptr) return nullptr;
  std::uint16_t fields[2];
  std::memcpy(fields, bytes, sizeof fields);
  const std::uint32_t count = fields[0];
  const std::uint32_t storedId = fields[1];
  const std::uint32_t deviceId = TexStreamDeviceId();
  // Refused only when both ids are known and differ: device 2 accepts a stored 0 or 2 but not 8.
  if (deviceId != 0 && storedId != 0 && deviceId != storedId) {
    PC_LOG(Warn, "gfx", "texture dictionary made for device %u; this device is %u", storedId, deviceId);
    return nullptr;
  }
  // A lower bound only, tested before anything is created; data that ends early is still caught
  // while reading the textures. The product cannot overflow, since 65535 * 24 is 1,572,840.
  if (!gfx::detail::ChunkStreamHolds(stream, count * kTexStreamMinTextureBytes)) {
    ChunkFail(kGfxErrorShortRead, "texture dictionary: %u textures do not fit what the stream holds", count);
    return nullptr;
  }
  GfxTexDictionary* dictionary = GfxTexDictionaryCreate();
  if (dictionary == nullptr) return nullptr;
  for (std::uint32_t i = 0; i < count; ++i) {
    GfxTexture* texture = TexStreamReadDictionaryTexture(stream, static_cast<std::int32_t>(i));
    // The textures read so far already belong to the dictionary, so no separate clean-up is needed
    // for them.
    if (texture == nullptr) return TexStreamFailDictionary(dictionary);
    GfxTexDictionaryAddTexture(dictionary, texture);
  }
  // Read last, as written, so the dictionary's plugins find all its textures in place.
  if (GfxRegistryReadExtensions(GfxTexDictionaryGetRegistry(), stream, dictionary) == nullptr)
    return TexStreamFailDictionary(dictionary);
  return dictionary;
}
