/*
 * Creates, shares, clones and frees reference-counted materials, keeps growable lists of them, and
 * reads and writes both as chunks. One plugin registry fixes the size of a material block, and its
 * plugins are run on creation, copying, destruction and streaming. A list holds one reference for
 * each entry, so a material is freed when its last holder calls destroy. In a stream, a list's
 * struct tells which entries repeat an earlier one, and the material chunks that follow cover only
 * the first occurrences, in order. The pool pointer and the reference counts change under the
 * world-layer lock.
 */
#include "gfx/world/material.h"

#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "gfx/world/block_counts.h"
#include "gfx/world/rights.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

// Starts at the bare struct size; plugin data lives behind the struct in the same block, which is
// why allocations use the registry's size and not sizeof(GfxMaterial).
GfxPluginRegistry g_MaterialRegistry = GfxPluginRegistryMake(sizeof(GfxMaterial));
// Materials come from the material module's pool while it is open (taken
// straight from its blocks whatever the engine's pooling choice), else from
// the memory functions. Guarded by the world-layer lock.
GfxFreeList* g_pMaterialFreeList = nullptr;
constexpr std::uint32_t kMaterialFreeListHint = 0x40007;

// Read at every creation.
const GfxSurfaceProperties kMaterialDefaultSurface = {1.0f, 1.0f, 1.0f};

// Payload layout: bytes 4 to 7 colour, 12 texture flag, then ambient, specular and diffuse as
// float bits at 16, 20 and 24. Bytes 0 to 3 and 8 to 11 are written as 0 and ignored by the
// reader.
constexpr std::uint32_t kMaterialStructSize = 28;

// Shifting byte by byte makes the stream little-endian on any host: 28 becomes 1C 00 00 00.
void MaterialPut32(std::uint8_t* out, std::uint32_t value) {
  out[0] = static_cast<std::uint8_t>(value);
  out[1] = static_cast<std::uint8_t>(value >> 8);
  out[2] = static_cast<std::uint8_t>(value >> 16);
  out[3] = static_cast<std::uint8_t>(value >> 24);
}

std::uint32_t MaterialGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// Copies the bits through memcpy because reading a float through an integer pointer would break
// the aliasing rules; 1.0f gives 0x3F800000.
std::uint32_t MaterialFloatBits(float value) {
  std::uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  return bits;
}

float MaterialBitsFloat(std::uint32_t bits) {
  float value;
  std::memcpy(&value, &bits, sizeof(value));
  return value;
}

bool MaterialWriteHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size) {
  return GfxStreamWriteChunkHeader(stream, type, size, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) != nullptr;
}

// Payload of a material list chunk's struct entries: -1 for a first
// occurrence, else the nearest earlier index holding the same material.
std::int32_t MaterialListEntry(const GfxMaterialList* list, std::int32_t index) {
  // Searching backwards finds the nearest match: for the list A, B, A, A the entries are -1, -1,
  // 0, 2. The reader resolves such chains because entry 2 is already filled when entry 3 is read.
  for (std::int32_t earlier = index - 1; earlier >= 0; --earlier) {
    if (list->m_ppMaterials[earlier] == list->m_ppMaterials[index]) return earlier;
  }
  return -1;
}

}  // namespace

// Opening twice is harmless: an existing pool is kept. The block size is the registry's size at
// this moment, so plugins that enlarge a material have to be registered earlier.
bool GfxMaterialModuleOpen() {
  const GfxWorldLayerLock lock;
  if (g_pMaterialFreeList != nullptr) return true;
  g_pMaterialFreeList =
      GfxWorldPoolCreate(kGfxWorldPoolMaterials, g_MaterialRegistry.m_i32SizeOfStruct, kMaterialFreeListHint);
  return g_pMaterialFreeList != nullptr;
}

void GfxMaterialModuleClose() {
  const GfxWorldLayerLock lock;
  if (g_pMaterialFreeList == nullptr) return;
  GfxFreeListDestroy(g_pMaterialFreeList);
  g_pMaterialFreeList = nullptr;
}

namespace {

GfxMaterial* MaterialAlloc() {
  const GfxWorldLayerLock lock;
  return static_cast<GfxMaterial*>(GfxFreeListAllocOrHeap(
      g_pMaterialFreeList, static_cast<std::size_t>(g_MaterialRegistry.m_i32SizeOfStruct), kGfxMaterialHint));
}

// Must see the same pool state as the allocation did, since the pool pointer is what selects
// between pool and heap.
void MaterialRelease(GfxMaterial* material) {
  const GfxWorldLayerLock lock;
  GfxFreeListFreeOrHeap(g_pMaterialFreeList, material);
}

}  // namespace

GfxMaterial* GfxMaterialCreate() {
  GfxMaterial* material = MaterialAlloc();
  if (material == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  material->m_pTexture = nullptr;
  material->m_Colour = GfxRGBA{255, 255, 255, 255};
  material->m_pPipeline = nullptr;
  material->m_SurfaceProps = kMaterialDefaultSurface;
  // The creator owns this one reference and gives it up with GfxMaterialDestroy.
  material->m_i32RefCount = 1;
  // Runs after the base fields are set, so plugin constructors see a complete material. On failure
  // only the block has to go back, as no texture has been attached yet.
  if (GfxRegistryInitObject(&g_MaterialRegistry, material) == nullptr) {
    MaterialRelease(material);
    return nullptr;
  }
  return material;
}

// Drops one reference and frees the material when none is left. The result is 1 in both cases, so
// it doesn't tell whether the material still exists.
std::int32_t GfxMaterialDestroy(GfxMaterial* material) {
  {
    // Lists on both threads share materials: the count changes under the lock.
    const GfxWorldLayerLock lock;
    if (--material->m_i32RefCount > 0) return 1;
  }
  // Plugins are torn down first, while the texture and the block are still valid. This runs
  // outside the lock; MaterialRelease takes it again just for the block.
  GfxRegistryDeinitObject(&g_MaterialRegistry, material);
  if (material->m_pTexture != nullptr) GfxTextureRelease(material->m_pTexture);
  MaterialRelease(material);
  return 1;
}

GfxMaterial* GfxMaterialAddRef(GfxMaterial* material) {
  const GfxWorldLayerLock lock;
  ++material->m_i32RefCount;
  return material;
}

// The copy has its own count of 1 and shares the texture by taking another reference to it. Plugin
// data is copied last, onto a material whose base fields are already filled.
GfxMaterial* GfxMaterialClone(const GfxMaterial* material) {
  GfxMaterial* copy = GfxMaterialCreate();
  if (copy == nullptr) return nullptr;
  copy->m_Colour = material->m_Colour;
  copy->m_pPipeline = material->m_pPipeline;
  copy->m_SurfaceProps = material->m_SurfaceProps;
  GfxMaterialSetTexture(copy, material->m_pTexture);
  GfxRegistryCopyObject(&g_MaterialRegistry, copy, material);
  return copy;
}

GfxMaterial* GfxMaterialSetTexture(GfxMaterial* material, GfxTexture* texture) {
  // The new reference is taken before the old one is dropped; otherwise setting the texture the
  // material already has could free it when this was its last reference.
  if (texture != nullptr) GfxTextureAddRef(texture);
  if (material->m_pTexture != nullptr) GfxTextureRelease(material->m_pTexture);
  material->m_pTexture = texture;
  return material;
}

std::int32_t GfxMaterialRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                       GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_MaterialRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxMaterialRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read,
                                             GfxPluginStreamWrite write, GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_MaterialRegistry, pluginId, read, write, size);
}

std::int32_t GfxMaterialRegisterRightsCallback(std::int32_t pluginId, GfxPluginRights callback) {
  return GfxRegistrySetRightsCallback(&g_MaterialRegistry, pluginId, callback);
}

std::int32_t GfxMaterialGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_MaterialRegistry, pluginId);
}

const GfxPluginRegistry* GfxMaterialGetRegistry() { return &g_MaterialRegistry; }

// Size of the payload without the material's own 12-byte header, or -1 when a part fails or the
// sum exceeds INT32_MAX. The fixed part is struct header, struct and extension header, 12 + 28 +
// 12 = 52; a texture adds its size plus 12. The sum is 64-bit so that it can't wrap before the
// check.
std::int32_t GfxMaterialStreamGetSize(const GfxMaterial* material) {
  std::int64_t size = 12 + kMaterialStructSize + 12;
  if (material->m_pTexture != nullptr) {
    const std::int32_t texture = GfxTextureStreamGetSize(material->m_pTexture);
    if (texture < 0) return -1;
    size += static_cast<std::int64_t>(texture) + 12;
  }
  const std::int32_t extensions = GfxRegistryExtensionsSize(&g_MaterialRegistry, material);
  if (extensions < 0) return -1;
  size += extensions;
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

const GfxMaterial* GfxMaterialStreamWrite(const GfxMaterial* material, GfxStream* stream) {
  // The size goes into the header ahead of the payload, so it is computed first; a material that
  // can't be sized writes nothing. A failure further on leaves a partly written chunk in the
  // stream.
  const std::int32_t size = GfxMaterialStreamGetSize(material);
  if (size < 0) return nullptr;
  if (!MaterialWriteHeader(stream, kGfxChunkMaterial, static_cast<std::uint32_t>(size))) return nullptr;
  if (!MaterialWriteHeader(stream, kGfxChunkStruct, kMaterialStructSize)) return nullptr;
  std::uint8_t record[kMaterialStructSize] = {};
  record[4] = material->m_Colour.m_u8Red;
  record[5] = material->m_Colour.m_u8Green;
  record[6] = material->m_Colour.m_u8Blue;
  record[7] = material->m_Colour.m_u8Alpha;
  MaterialPut32(record + 12, material->m_pTexture != nullptr ? 1u : 0u);
  MaterialPut32(record + 16, MaterialFloatBits(material->m_SurfaceProps.m_fAmbient));
  MaterialPut32(record + 20, MaterialFloatBits(material->m_SurfaceProps.m_fSpecular));
  MaterialPut32(record + 24, MaterialFloatBits(material->m_SurfaceProps.m_fDiffuse));
  if (GfxStreamWrite(stream, record, kMaterialStructSize) == nullptr) return nullptr;
  if (material->m_pTexture != nullptr && GfxTextureStreamWrite(material->m_pTexture, stream) == nullptr) {
    return nullptr;
  }
  if (GfxRegistryWriteExtensions(&g_MaterialRegistry, stream, material) == nullptr) return nullptr;
  return material;
}

// Expects the stream just behind the material chunk's header. The caller gets the material with
// one reference, or null after everything built so far has been released.
GfxMaterial* GfxMaterialStreamRead(GfxStream* stream) {
  // A struct shorter than the record leaves the missing fields 0; a longer
  // one has its extra bytes skipped.
  std::uint8_t record[kMaterialStructSize];
  if (GfxStreamReadStructChunk(stream, record, kMaterialStructSize, nullptr) == nullptr) return nullptr;
  GfxMaterial* material = GfxMaterialCreate();
  if (material == nullptr) return nullptr;
  material->m_Colour = GfxRGBA{record[4], record[5], record[6], record[7]};
  material->m_SurfaceProps.m_fAmbient = MaterialBitsFloat(MaterialGet32(record + 16));
  material->m_SurfaceProps.m_fSpecular = MaterialBitsFloat(MaterialGet32(record + 20));
  material->m_SurfaceProps.m_fDiffuse = MaterialBitsFloat(MaterialGet32(record + 24));
  if (MaterialGet32(record + 12) != 0) {
    if (GfxStreamFindChunk(stream, kGfxChunkTexture, nullptr, nullptr) == 0) {
      PC_LOG(Warn, "gfx", "material: texture chunk missing");
      GfxMaterialDestroy(material);
      return nullptr;
    }
    // A texture that cannot be found leaves the material untextured; the
    // reader's reference becomes the material's.
    material->m_pTexture = GfxTextureStreamRead(stream);
  }
  // The extension readers may fill this record, so it is emptied first to keep an earlier
  // material's entry from being applied to this one, and emptied again on failure.
  GfxRightsRecordClear();
  if (GfxRegistryReadExtensions(&g_MaterialRegistry, stream, material) == nullptr) {
    GfxRightsRecordClear();
    GfxMaterialDestroy(material);
    return nullptr;
  }
  // The owning plugin gives the material its pipeline back; a plugin that is
  // not there leaves the default.
  GfxRightsRecordApply(&g_MaterialRegistry, material);
  return material;
}

void GfxMaterialListInit(GfxMaterialList* list) {
  list->m_ppMaterials = nullptr;
  list->m_i32NumMaterials = 0;
  list->m_i32Space = 0;
}

// Returns the new entry's index, or -1 when growing fails, with the list and the material's count
// unchanged. The list takes its own reference; the caller keeps its own.
std::int32_t GfxMaterialListAppend(GfxMaterialList* list, GfxMaterial* material) {
  if (list->m_i32NumMaterials >= list->m_i32Space) {
    const std::int32_t space = list->m_i32Space + kGfxMaterialListGrowth;
    auto* grown = static_cast<GfxMaterial**>(
        GfxRealloc(list->m_ppMaterials, sizeof(GfxMaterial*) * static_cast<std::size_t>(space), kGfxMaterialListHint));
    if (grown == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      return -1;
    }
    list->m_ppMaterials = grown;
    list->m_i32Space = space;
  }
  list->m_ppMaterials[list->m_i32NumMaterials] = GfxMaterialAddRef(material);
  return list->m_i32NumMaterials++;
}

// Searches from the end, so a material that occurs several times yields its highest index; -1 when
// absent.
std::int32_t GfxMaterialListFind(const GfxMaterialList* list, const GfxMaterial* material) {
  for (std::int32_t index = list->m_i32NumMaterials - 1; index >= 0; --index) {
    if (list->m_ppMaterials[index] == material) return index;
  }
  return -1;
}

void GfxMaterialListDestroy(GfxMaterialList* list) {
  for (std::int32_t index = 0; index < list->m_i32NumMaterials; ++index) {
    // A material listed twice holds two references, so dropping one for each entry balances the
    // appends.
    GfxMaterialDestroy(list->m_ppMaterials[index]);
  }
  if (list->m_ppMaterials != nullptr) GfxFree(list->m_ppMaterials);
  // Leaves a valid empty list that can be appended to again; the list struct itself stays the
  // caller's.
  GfxMaterialListInit(list);
}

// Shares the materials instead of cloning them. The destination is overwritten without being
// released, so it must not hold entries; on failure it is left empty.
GfxMaterialList* GfxMaterialListCopy(GfxMaterialList* destination, const GfxMaterialList* source) {
  GfxMaterialListInit(destination);
  for (std::int32_t index = 0; index < source->m_i32NumMaterials; ++index) {
    if (GfxMaterialListAppend(destination, source->m_ppMaterials[index]) < 0) {
      GfxMaterialListDestroy(destination);
      return nullptr;
    }
  }
  return destination;
}

std::int32_t GfxMaterialListStreamGetSize(const GfxMaterialList* list) {
  // Struct header, count word and one word for each entry; first occurrences then add their
  // chunks. For A, B, A with 52-byte materials: 12 + 4 + 12 + 2 * (52 + 12) = 156.
  std::int64_t size = 12 + 4 + 4 * static_cast<std::int64_t>(list->m_i32NumMaterials);
  for (std::int32_t index = 0; index < list->m_i32NumMaterials; ++index) {
    if (MaterialListEntry(list, index) >= 0) continue;
    const std::int32_t material = GfxMaterialStreamGetSize(list->m_ppMaterials[index]);
    if (material < 0) return -1;
    size += static_cast<std::int64_t>(material) + 12;
  }
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

const GfxMaterialList* GfxMaterialListStreamWrite(const GfxMaterialList* list, GfxStream* stream) {
  const std::int32_t size = GfxMaterialListStreamGetSize(list);
  if (size < 0) return nullptr;
  const std::uint32_t count = static_cast<std::uint32_t>(list->m_i32NumMaterials);
  if (!MaterialWriteHeader(stream, kGfxChunkMaterialList, static_cast<std::uint32_t>(size))) return nullptr;
  if (!MaterialWriteHeader(stream, kGfxChunkStruct, 4 + 4 * count)) return nullptr;
  std::uint8_t word[4];
  MaterialPut32(word, count);
  if (GfxStreamWrite(stream, word, 4) == nullptr) return nullptr;
  for (std::int32_t index = 0; index < list->m_i32NumMaterials; ++index) {
    // The cast turns -1 into 0xFFFFFFFF, which the reader gets back as -1.
    MaterialPut32(word, static_cast<std::uint32_t>(MaterialListEntry(list, index)));
    if (GfxStreamWrite(stream, word, 4) == nullptr) return nullptr;
  }
  for (std::int32_t index = 0; index < list->m_i32NumMaterials; ++index) {
    // Must skip exactly the entries written as shared above, or the reader would pair chunks with
    // the wrong indices.
    if (MaterialListEntry(list, index) >= 0) continue;
    if (GfxMaterialStreamWrite(list->m_ppMaterials[index], stream) == nullptr) return nullptr;
  }
  return list;
}

GfxMaterialList* GfxMaterialListStreamRead(GfxStream* stream, GfxMaterialList* list) {
  std::uint32_t structSize = 0;
  if (GfxStreamFindChunk(stream, kGfxChunkStruct, &structSize, nullptr) == 0) return nullptr;
  std::uint8_t word[4];
  if (structSize < 4 || GfxStreamRead(stream, word, 4) != 4) {
    PC_LOG(Warn, "gfx", "material list: short struct");
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    return nullptr;
  }
  // A count above INT32_MAX turns negative here and is refused below. A struct of 16 bytes allows
  // at most (16 - 4) / 4 = 3 entries.
  const auto count = static_cast<std::int32_t>(MaterialGet32(word));
  // Every entry needs 4 bytes of the struct, and the struct must be in the
  // stream: this bounds the count before anything is allocated.
  if (count < 0 || static_cast<std::uint64_t>(count) * 4 > structSize - 4 || !GfxStreamHolds(stream, structSize - 4)) {
    PC_LOG(Warn, "gfx", "material list: %d entries in a struct of %u bytes", count, structSize);
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    return nullptr;
  }
  // Until here the caller's list is untouched; failures from now on leave it empty.
  GfxMaterialListInit(list);
  if (count > 0) {
    list->m_ppMaterials = static_cast<GfxMaterial**>(
        GfxMalloc(sizeof(GfxMaterial*) * static_cast<std::size_t>(count), kGfxMaterialListHint));
    if (list->m_ppMaterials == nullptr) {
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
      return nullptr;
    }
    // With the full capacity recorded, the appends below never have to grow the array.
    list->m_i32Space = count;
  }
  // Asks for at least one element, so that a null result means lack of memory even for an empty
  // list.
  auto* entries = static_cast<std::int32_t*>(
      GfxMalloc(sizeof(std::int32_t) * static_cast<std::size_t>(count > 0 ? count : 1), kGfxHintScratch));
  if (entries == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    GfxMaterialListDestroy(list);
    return nullptr;
  }
  bool ok = GfxStreamReadArray(stream, entries, static_cast<std::uint32_t>(count) * 4) != nullptr;
  // Bytes behind the entries are skipped to reach the first material chunk: a 20-byte struct with
  // 3 entries leaves 20 - 4 - 12 = 4. The count check above keeps this from wrapping.
  const std::uint32_t rest = structSize - 4 - static_cast<std::uint32_t>(count) * 4;
  if (ok && rest > 0) ok = GfxStreamSkip(stream, rest) != nullptr;
  for (std::int32_t index = 0; ok && index < count; ++index) {
    const std::int32_t entry = entries[index];
    if (entry < -1) {
      PC_LOG(Warn, "gfx", "material list: entry %d is %d", index, entry);
      GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
      ok = false;
      break;
    }
    if (entry >= 0) {
      // Only an entry already read can be shared.
      if (entry >= index) {
        PC_LOG(Warn, "gfx", "material list: entry %d names entry %d", index, entry);
        GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
        ok = false;
        break;
      }
      // A shared entry consumes no chunk; the append gives the repeated material one more
      // reference.
      ok = GfxMaterialListAppend(list, list->m_ppMaterials[entry]) >= 0;
      continue;
    }
    if (GfxStreamFindChunk(stream, kGfxChunkMaterial, nullptr, nullptr) == 0) {
      ok = false;
      break;
    }
    GfxMaterial* material = GfxMaterialStreamRead(stream);
    if (material == nullptr) {
      ok = false;
      break;
    }
    ok = GfxMaterialListAppend(list, material) >= 0;
    // Drops the reader's reference, leaving the list as the holder; if the append failed, this
    // frees the material.
    GfxMaterialDestroy(material);
  }
  GfxFree(entries);
  if (!ok) {
    // Only appended entries are counted, so this releases just those and never touches unfilled
    // slots.
    GfxMaterialListDestroy(list);
    return nullptr;
  }
  return list;
}
