// Material-effect records: the plugin data of materials, atomics and world
// sectors, the slot accessors and the extension chunks.

#include "gfx/world/mateffect.h"

#include <cstddef>
#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/raster.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/core/texture.h"
#include "gfx/world/atomic.h"
#include "gfx/world/material.h"
#include "gfx/world/world.h"
#include "platform/os/log.h"

namespace {

// Keeps a heap record of up to two effect slots behind a pointer in each material, and an enabled
// word in atomics and world sectors. Registration stores the driver hooks and plugin offsets in
// one global; engine open then creates the free list the records come from. Choosing an effect
// type fixes the kinds of both slots, and the setters and getters find their slot by kind, so they
// fail until a fitting type is set. Enabling an object also points it at the pipeline stored for
// its class. The stream functions save and rebuild the same state, with texture references counted
// per slot.
constexpr const char* kMatFxLogCategory = "gfx.mateffects";
// Free-list shape; kept in initialised data so a game can tune it.
std::int32_t g_i32MatFxRecordsPerBlock = 128;
// Both tuning values are read when the first open creates the list, so a change made while the
// list exists has no effect until it is created again.
std::int32_t g_i32MatFxPreallocBlocks = 1;
// Longest combined name without its terminator; buffers that receive one hold 32 characters.
constexpr std::size_t kMatFxCombinedNameMax = 31;
// Row index is the effect type, columns are slots 0 and 1. Row 3, for instance, puts a bump map in
// slot 0 and an environment map in slot 1. Rows must stay in the order of the type values:
// GfxMaterialEffectsSetType copies slot kinds from here and the material reader rejects a chunk
// whose kinds differ from the row.
constexpr std::uint32_t kMatFxKinds[kGfxMaterialEffectTypeCount][2] = {
    {kGfxEffectKindNone, kGfxEffectKindNone},        {kGfxEffectKindBumpMap, kGfxEffectKindNone},
    {kGfxEffectKindEnvMap, kGfxEffectKindNone},      {kGfxEffectKindBumpMap, kGfxEffectKindEnvMap},
    {kGfxEffectKindDual, kGfxEffectKindNone},        {kGfxEffectKindUvTransform, kGfxEffectKindNone},
    {kGfxEffectKindUvTransform, kGfxEffectKindDual},
};

// State shared by the whole module. An offset of -1 means that part is not registered, which the
// public accessors test before touching plugin data.
struct MatFxGlobals {
  std::int32_t m_i32OpenCount = 0;
  // Null while the module is closed; MatFxAllocRecord relies on that to refuse allocations.
  GfxFreeList* m_pFreeList = nullptr;
  GfxFreeList m_FreeListRecord{};
  // Pipelines are plain pointers set by GfxMaterialEffectsSetPipelines and dropped at the last
  // close; nothing here creates or destroys them.
  GfxPipeline* m_pAtomicPipeline = nullptr;
  GfxPipeline* m_pSectorPipeline = nullptr;
  std::int32_t m_i32MaterialOffset = -1;
  std::int32_t m_i32AtomicOffset = -1;
  std::int32_t m_i32SectorOffset = -1;
  // Copied in at registration, so the caller's driver struct need not outlive that call. Null
  // hooks are allowed and skipped.
  GfxMaterialEffectsDriver m_Driver{};
};

MatFxGlobals g_MatFxGlobals;

// Answers a reference to the pointer inside the material, so assigning to it attaches or detaches
// a record. It does no checks: the material must be non-null and the material offset registered.
GfxMaterialEffectsData*& MatFxSlot(const GfxMaterial* material) {
  return *GfxPluginData<GfxMaterialEffectsData*>(const_cast<GfxMaterial*>(material),
                                                 g_MatFxGlobals.m_i32MaterialOffset);
}

// Gate for the per-effect setters and getters. Null covers an unregistered module, a null
// material, a material without a record and a type that lacks this kind, so callers need one test.
// Ask for a real effect kind; the "none" kind would match an unused slot.
GfxMaterialEffect* MatFxFindKind(const GfxMaterial* material, std::uint32_t kind) {
  if (g_MatFxGlobals.m_i32MaterialOffset < 0 || material == nullptr) return nullptr;
  GfxMaterialEffectsData* data = MatFxSlot(material);
  if (data == nullptr) return nullptr;
  for (GfxMaterialEffect& effect : data->m_Effects)
    if (effect.m_u32Kind == kind) return &effect;
  return nullptr;
}

void MatFxReplaceTexture(GfxTexture** slot, GfxTexture* texture) {
  // The new reference is taken before the old one is dropped. If the slot already holds this
  // texture with a count of 1, the count goes 1, 2, 1; the other order would reach 0 and could
  // free the texture about to be stored.
  if (texture != nullptr) GfxTextureAddRef(texture);
  if (*slot != nullptr) GfxTextureRelease(*slot);
  *slot = texture;
}

// Drops the texture references the slot's kind implies, then resets the slot, kind included.
// Frames and UV matrices are borrowed pointers, so they are forgotten without a release.
void MatFxReleaseSlot(GfxMaterialEffect* effect) {
  auto drop = [](GfxTexture*& texture) {
    if (texture != nullptr) GfxTextureRelease(texture);
    texture = nullptr;
  };
  switch (effect->m_u32Kind) {
    case kGfxEffectKindBumpMap:
      drop(effect->m_Bump.m_pTexture);
      drop(effect->m_Bump.m_pBumpedTexture);
      break;
    case kGfxEffectKindEnvMap:
      drop(effect->m_Env.m_pTexture);
      break;
    case kGfxEffectKindDual:
      drop(effect->m_Dual.m_pTexture);
      break;
    // UV-transform and empty slots hold no textures.
    default:
      break;
  }
  *effect = GfxMaterialEffect{};
}

// Counterpart of MatFxReleaseSlot for a slot that was copied bit by bit. Both switches must name
// the same textures for each kind, or a copied material would leak a reference or release one it
// does not own.
void MatFxAddSlotRefs(GfxMaterialEffect* effect) {
  auto add = [](GfxTexture* texture) {
    if (texture != nullptr) GfxTextureAddRef(texture);
  };
  switch (effect->m_u32Kind) {
    case kGfxEffectKindBumpMap:
      add(effect->m_Bump.m_pTexture);
      add(effect->m_Bump.m_pBumpedTexture);
      break;
    case kGfxEffectKindEnvMap:
      add(effect->m_Env.m_pTexture);
      break;
    case kGfxEffectKindDual:
      add(effect->m_Dual.m_pTexture);
      break;
    default:
      break;
  }
}

// Answers a record in its default state, or null with the error recorded: wrong state when the
// module is not open, out of memory when the list cannot supply one.
GfxMaterialEffectsData* MatFxAllocRecord() {
  if (g_MatFxGlobals.m_pFreeList == nullptr) {
    GfxErrorRecord(kGfxPluginMaterialEffects, kGfxErrorWrongState);
    return nullptr;
  }
  auto* data = static_cast<GfxMaterialEffectsData*>(
      GfxEngineFreeListAlloc(g_MatFxGlobals.m_pFreeList, kGfxMaterialEffectsDataHint));
  if (data == nullptr) {
    GfxErrorRecord(kGfxPluginMaterialEffects, kGfxErrorOutOfMemory);
    return nullptr;
  }
  *data = GfxMaterialEffectsData{};
  // Memory from the list is not assumed to be cleared, hence the assignment of a default record
  // before anyone reads the slots.
  return data;
}

// Width of one texel in texture coordinates: a 256-wide raster gives 1/256 = 0.00390625. A missing
// texture, missing raster or non-positive width gives 0, which also avoids the division by zero.
float MatFxInvWidth(const GfxTexture* texture) {
  if (texture == nullptr || texture->m_pRaster == nullptr || texture->m_pRaster->m_i32Width <= 0) return 0.0f;
  return 1.0f / static_cast<float>(texture->m_pRaster->m_i32Width);
}

// ---- engine part -------------------------------------------------------------

void* MatFxEngineOpen(void* object, std::int32_t, std::int32_t) {
  // Opens are counted: the first does the work, and later ones just raise the count and must be
  // matched by a close.
  if (g_MatFxGlobals.m_i32OpenCount++ > 0) return object;
  g_MatFxGlobals.m_pFreeList = GfxFreeListCreatePreallocated(
      static_cast<std::int32_t>(sizeof(GfxMaterialEffectsData)), g_i32MatFxRecordsPerBlock, kGfxFreeListMinAlignment,
      g_i32MatFxPreallocBlocks, &g_MatFxGlobals.m_FreeListRecord, kGfxMaterialEffectsGlobalHint);
  if (g_MatFxGlobals.m_pFreeList == nullptr) {
    // A failed open gives its count back, so a later attempt starts from 0 and does the full
    // set-up again.
    --g_MatFxGlobals.m_i32OpenCount;
    return nullptr;
  }
  // The driver hook runs once the free list exists. When it refuses, the list is torn down again
  // so that no half-open state remains.
  if (g_MatFxGlobals.m_Driver.m_pfnOpen != nullptr && !g_MatFxGlobals.m_Driver.m_pfnOpen()) {
    GfxFreeListDestroy(g_MatFxGlobals.m_pFreeList);
    g_MatFxGlobals.m_pFreeList = nullptr;
    --g_MatFxGlobals.m_i32OpenCount;
    return nullptr;
  }
  return object;
}

void* MatFxEngineClose(void* object, std::int32_t, std::int32_t) {
  // With a count of 2 this close leaves 1 and changes nothing; a close without an open is ignored
  // and the count does not go negative.
  if (g_MatFxGlobals.m_i32OpenCount <= 0 || --g_MatFxGlobals.m_i32OpenCount > 0) return object;
  // The driver closes first, while the pipeline pointers and the free list are still in place.
  if (g_MatFxGlobals.m_Driver.m_pfnClose != nullptr) g_MatFxGlobals.m_Driver.m_pfnClose();
  g_MatFxGlobals.m_pAtomicPipeline = nullptr;
  g_MatFxGlobals.m_pSectorPipeline = nullptr;
  // Materials that own a record must be gone by now, because MatFxMaterialDestroy hands its record
  // back to this list.
  GfxFreeListDestroy(g_MatFxGlobals.m_pFreeList);
  g_MatFxGlobals.m_pFreeList = nullptr;
  return object;
}

// ---- material part -----------------------------------------------------------

void* MatFxMaterialConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxMaterialEffectsData*>(object, offset) = nullptr;
  // A material starts without a record; one is allocated the first time a type is set or an effect
  // is copied in, so plain materials cost a single pointer.
  return object;
}

void* MatFxMaterialDestroy(void* object, std::int32_t offset, std::int32_t) {
  GfxMaterialEffectsData*& data = *GfxPluginData<GfxMaterialEffectsData*>(object, offset);
  if (data != nullptr) {
    // Texture references have to go before the record does, since the record holds the last
    // pointers to them.
    GfxMaterialEffectsClear(static_cast<GfxMaterial*>(object));
    GfxEngineFreeListFree(g_MatFxGlobals.m_pFreeList, data);
    data = nullptr;
  }
  return object;
}

// Deep copy of the record with shared contents: the destination gets its own record, while
// textures gain a reference and frames and UV matrices are shared as bare pointers.
void* MatFxMaterialCopy(void* destination, const void* source, std::int32_t offset, std::int32_t) {
  const GfxMaterialEffectsData* from =
      *GfxPluginData<GfxMaterialEffectsData*>(const_cast<void*>(source), offset);
  GfxMaterialEffectsData*& to = *GfxPluginData<GfxMaterialEffectsData*>(destination, offset);
  // A source without a record leaves the destination's effects as they were instead of clearing
  // them.
  if (from == nullptr) return destination;
  if (to == nullptr) {
    to = MatFxAllocRecord();
    if (to == nullptr) return nullptr;
  } else {
    // The destination's old textures are released here, because the assignment below overwrites
    // the pointers to them.
    GfxMaterialEffectsClear(static_cast<GfxMaterial*>(destination));
  }
  *to = *from;
  // The assignment copied pointers without counting them; this makes the new record an owner in
  // its own right.
  for (GfxMaterialEffect& effect : to->m_Effects) MatFxAddSlotRefs(&effect);
  return destination;
}

// ---- atomic and world-sector parts -------------------------------------------

void* MatFxWordClear(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<std::uint32_t>(object, offset) = 0;
  // Registered as both constructor and destructor for atomics and sectors: the word owns nothing,
  // so zeroing it serves both.
  return object;
}

void* MatFxWordCopy(void* destination, const void* source, std::int32_t offset, std::int32_t) {
  // The copy can switch the word on but does not switch it off, and it leaves the pipeline pointer
  // alone.
  if (*GfxPluginData<std::uint32_t>(const_cast<void*>(source), offset) != 0)
    *GfxPluginData<std::uint32_t>(destination, offset) = 1;
  return destination;
}

// The nullptr_t result lets stream readers return the call directly as their failure value; the
// bool readers use it with a comma and false.
std::nullptr_t MatFxBadData(const char* what, std::int32_t code = kGfxErrorShortRead) {
  PC_LOG(Warn, kMatFxLogCategory, "material effects chunk rejected: %s", what);
  GfxErrorRecord(kGfxPluginMaterialEffects, code);
  return nullptr;
}

// Reads bounded by the extension chunk's length.
struct MatFxReader {
  GfxStream* m_pStream;
  // Bytes of the extension not yet consumed. It is lowered after each successful read, and checks
  // against it come before the read they guard.
  std::uint32_t m_u32Remaining;

  bool Word(std::uint32_t* out, const char* what) {
    // Checking first means a short chunk fails here without eating into whatever follows it in the
    // stream.
    if (m_u32Remaining < 4) return MatFxBadData(what), false;
    if (GfxStreamReadArray(m_pStream, out, 4) == nullptr) return false;
    m_u32Remaining -= 4;
    return true;
  }
  bool Real(float* out, const char* what) {
    std::uint32_t bits = 0;
    if (!Word(&bits, what)) return false;
    // Moves the bit pattern unchanged into the float; a conversion would alter the value and a
    // pointer cast would break aliasing rules.
    std::memcpy(out, &bits, sizeof bits);
    return true;
  }
  // A flag word, then the texture chunk when it is 1. The chunk is copied out
  // whole and read from its own memory stream, so a corrupt texture chunk can
  // never read past the extension. A texture that cannot be obtained leaves
  // the slot empty when the pending error is none or "texture not read".
  bool Texture(GfxTexture** out, const char* what) {
    *out = nullptr;
    std::uint32_t present = 0;
    if (!Word(&present, what)) return false;
    // A cleared flag is a success with no texture; callers see true and a null result.
    if (present == 0) return true;
    if (present != 1) return MatFxBadData("texture flag is neither 0 nor 1"), false;
    if (m_u32Remaining < sizeof(GfxChunkHeader)) return MatFxBadData("texture chunk header cut short"), false;
    std::uint32_t type = 0;
    std::uint32_t size = 0;
    std::uint32_t version = 0;
    std::uint32_t build = 0;
    if (!GfxStreamReadChunkHeader(m_pStream, &type, &size, &version, &build)) return false;
    // The header has left the stream, so it counts against the extension even if the type check
    // below rejects it.
    m_u32Remaining -= sizeof(GfxChunkHeader);
    if (type != kGfxChunkTexture) return MatFxBadData("texture chunk expected"), false;
    // Tested before the buffer is sized, so a corrupt length cannot ask for more memory than the
    // extension itself claims to hold.
    if (size > m_u32Remaining) return MatFxBadData("texture chunk runs past the extension"), false;
    std::vector<std::uint8_t> bytes(sizeof(GfxChunkHeader) + size);
    // The header was split into version and build when read. It is packed again and rebuilt in
    // front of the payload as type, size and stamp, because GfxStreamFindChunk expects a complete
    // chunk.
    const std::uint32_t stamp = GfxChunkStampEncode(version, build);
    std::memcpy(bytes.data(), &type, 4);
    std::memcpy(bytes.data() + 4, &size, 4);
    std::memcpy(bytes.data() + 8, &stamp, 4);
    if (size > 0 && GfxStreamReadArray(m_pStream, bytes.data() + sizeof(GfxChunkHeader), size) == nullptr)
      return false;
    m_u32Remaining -= size;

    // The descriptor points into the vector, so the bytes have to stay alive until the inner
    // stream is closed.
    GfxStreamMemoryDescriptor source{bytes.data(), static_cast<std::uint32_t>(bytes.size())};
    GfxStream* inner = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
    if (inner == nullptr) return false;
    GfxError taken{};
    // Takes any older error out of the way, so the check after the read judges this texture alone.
    GfxErrorGet(&taken);
    GfxTexture* texture = nullptr;
    if (GfxStreamFindChunk(inner, kGfxChunkTexture, nullptr, nullptr)) texture = GfxTextureStreamRead(inner);
    GfxStreamClose(inner, nullptr);
    if (texture != nullptr) {
      *out = texture;
      return true;
    }
    GfxError pending{};
    GfxErrorGet(&pending);
    // A texture that is simply missing is not fatal: the caller gets true with a null texture and
    // the material loads without it.
    if (pending.m_i32Code == kGfxErrorNone || pending.m_i32Code == 0 || pending.m_i32Code == kGfxErrorTextureNotFound) {
      PC_LOG(Warn, kMatFxLogCategory, "%s not found; the effect goes without it", what);
      return true;
    }
    // Other errors are put back after being inspected, so the caller of the stream read can still
    // find the cause.
    GfxErrorSet(&pending);
    return false;
  }
};

bool MatFxWriteWord(GfxStream* stream, std::uint32_t value) {
  return GfxStreamWriteInt32Array(stream, &value, sizeof value) != nullptr;
}

bool MatFxWriteReal(GfxStream* stream, float value) {
  return GfxStreamWriteRealArray(stream, &value, sizeof value) != nullptr;
}

// Writes the layout MatFxReader::Texture expects: 0 alone, or 1 followed by a complete texture
// chunk.
bool MatFxWriteTexture(GfxStream* stream, const GfxTexture* texture) {
  if (!MatFxWriteWord(stream, texture != nullptr ? 1 : 0)) return false;
  return texture == nullptr || GfxTextureStreamWrite(texture, stream) != nullptr;
}

// Flag word plus, with a texture, its chunk with header; -1 when unsizable.
std::int64_t MatFxTextureSize(const GfxTexture* texture) {
  if (texture == nullptr) return 4;
  const std::int32_t size = GfxTextureStreamGetSize(texture);
  // A payload of 100 bytes counts as 100 + 4 + the chunk header. The sum is 64-bit so a payload
  // near the int32 limit cannot overflow it.
  return size < 0 ? -1 : static_cast<std::int64_t>(size) + 4 + static_cast<std::int64_t>(sizeof(GfxChunkHeader));
}

// Shared by atomics and sectors. The pipeline is the one stored at the time of the read, so
// pipelines have to be set before such objects are loaded.
GfxStream* MatFxEnabledRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t offset,
                            GfxPipeline** pipeline, GfxPipeline* plugin) {
  if (length != 4) return MatFxBadData("enabled word of the wrong length");
  std::uint32_t value = 0;
  if (GfxStreamReadArray(stream, &value, 4) == nullptr) return nullptr;
  std::uint32_t& word = *GfxPluginData<std::uint32_t>(object, offset);
  // A nonzero value enables the object and is stored as 1; zero leaves it unchanged. An object
  // already enabled keeps the pipeline it has.
  if (value != 0 && word == 0) {
    *pipeline = plugin;
    word = 1;
  }
  return stream;
}

}  // namespace

// Answers 1 on success and 0 at the first registration that fails; registrations made before that
// point are not undone.
std::int32_t GfxMaterialEffectsRegisterParts(const GfxMaterialEffectsDriver& driver) {
  // Stored before the engine plugin is registered, since MatFxEngineOpen and MatFxEngineClose call
  // through it.
  g_MatFxGlobals.m_Driver = driver;
  if (GfxEngineRegisterPlugin(0, kGfxPluginMaterialEffects, MatFxEngineOpen, MatFxEngineClose) < 0) return 0;
  // The material part reserves one pointer per material rather than a whole record.
  g_MatFxGlobals.m_i32MaterialOffset =
      GfxMaterialRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxMaterialEffectsData*)), kGfxPluginMaterialEffects,
                                MatFxMaterialConstruct, MatFxMaterialDestroy, MatFxMaterialCopy);
  if (g_MatFxGlobals.m_i32MaterialOffset < 0) return 0;
  if (GfxMaterialRegisterStream(kGfxPluginMaterialEffects, GfxMaterialEffectsMaterialStreamRead,
                                GfxMaterialEffectsMaterialStreamWrite, GfxMaterialEffectsMaterialStreamGetSize) < 0)
    return 0;
  // Atomics and sectors need one 32-bit word each and share the clear and copy functions as well
  // as the stream writer and size function.
  g_MatFxGlobals.m_i32AtomicOffset =
      GfxAtomicRegisterPlugin(static_cast<std::int32_t>(sizeof(std::uint32_t)), kGfxPluginMaterialEffects,
                              MatFxWordClear, MatFxWordClear, MatFxWordCopy);
  if (g_MatFxGlobals.m_i32AtomicOffset < 0) return 0;
  if (GfxAtomicRegisterStream(kGfxPluginMaterialEffects, GfxMaterialEffectsAtomicStreamRead,
                              GfxMaterialEffectsEnabledStreamWrite, GfxMaterialEffectsEnabledStreamGetSize) < 0)
    return 0;
  g_MatFxGlobals.m_i32SectorOffset =
      GfxWorldSectorRegisterPlugin(static_cast<std::int32_t>(sizeof(std::uint32_t)), kGfxPluginMaterialEffects,
                                   MatFxWordClear, MatFxWordClear, MatFxWordCopy);
  if (g_MatFxGlobals.m_i32SectorOffset < 0) return 0;
  if (GfxWorldSectorRegisterStream(kGfxPluginMaterialEffects, GfxMaterialEffectsSectorStreamRead,
                                   GfxMaterialEffectsEnabledStreamWrite, GfxMaterialEffectsEnabledStreamGetSize) < 0)
    return 0;
  return 1;
}

// Checked form of MatFxSlot. The record stays owned by the material, and null also means that no
// type was ever set.
GfxMaterialEffectsData* GfxMaterialEffectsGetData(const GfxMaterial* material) {
  if (g_MatFxGlobals.m_i32MaterialOffset < 0 || material == nullptr) return nullptr;
  return MatFxSlot(material);
}

// Creates the record on first use and prepares the slots for the type. Setting it comes before the
// per-effect setters, which look for the slot kinds stored here.
GfxMaterial* GfxMaterialEffectsSetType(GfxMaterial* material, std::uint32_t type) {
  if (g_MatFxGlobals.m_i32MaterialOffset < 0 || material == nullptr) return nullptr;
  // The type indexes kMatFxKinds below, so the range check must come first.
  if (type >= kGfxMaterialEffectTypeCount) {
    GfxErrorRecord(kGfxPluginMaterialEffects, kGfxErrorInvalidEnum);
    return nullptr;
  }
  GfxMaterialEffectsData*& data = MatFxSlot(material);
  if (data == nullptr) {
    data = MatFxAllocRecord();
    if (data == nullptr) return nullptr;
  }
  // Going from bump map to environment map clears the slots, which drops the old textures. Setting
  // bump map again keeps the textures and factors already there. A record still at "none" holds
  // nothing to clear unless "none" is requested.
  if (type == kGfxMaterialEffectNone || (data->m_u32Type != kGfxMaterialEffectNone && data->m_u32Type != type))
    GfxMaterialEffectsClear(material);
  data->m_u32Type = type;
  // Clearing also wiped the kinds, so they are written after it; from here on MatFxFindKind can
  // find the slots.
  for (int i = 0; i < 2; ++i) data->m_Effects[i].m_u32Kind = kMatFxKinds[type][i];
  if (type == kGfxMaterialEffectDual || type == kGfxMaterialEffectDualUvTransform) {
    GfxMaterialEffect* dual = MatFxFindKind(material, kGfxEffectKindDual);
    // Default blend is source alpha over inverse source alpha. It is applied even when the type
    // was already dual, so custom modes must be set after the type.
    dual->m_Dual.m_u32SrcBlend = kGfxBlendSrcAlpha;
    dual->m_Dual.m_u32DstBlend = kGfxBlendInvSrcAlpha;
  }
  return material;
}

// A material without a record and one whose type is "none" look the same to the caller.
std::uint32_t GfxMaterialEffectsGetType(const GfxMaterial* material) {
  const GfxMaterialEffectsData* data = GfxMaterialEffectsGetData(material);
  return data == nullptr ? kGfxMaterialEffectNone : data->m_u32Type;
}

void GfxMaterialEffectsClear(GfxMaterial* material) {
  GfxMaterialEffectsData* data = GfxMaterialEffectsGetData(material);
  if (data == nullptr) return;
  // The release needs each slot's kind, so it runs before the record is reset. The record itself
  // stays attached for reuse; MatFxMaterialDestroy is what frees it.
  for (GfxMaterialEffect& effect : data->m_Effects) MatFxReleaseSlot(&effect);
  *data = GfxMaterialEffectsData{};
}

bool GfxMaterialEffectsMaterialHasBump(const GfxMaterial* material) {
  const std::uint32_t type = GfxMaterialEffectsGetType(material);
  return type == kGfxMaterialEffectBumpMap || type == kGfxMaterialEffectBumpEnvMap;
}

// Interleaves the two names a character at a time and continues with the longer one when the other
// ends: "ab" and "xyz" give "axbyz". The result identifies a base and bump pair in the texture
// dictionary. The output needs room for 32 characters.
void GfxMaterialEffectsCombinedName(char* out, const char* baseName, const char* bumpName) {
  std::size_t taken = 0;
  const char* a = baseName;
  const char* b = bumpName;
  // One pass can add two characters. The last pass allowed starts at 29 and ends at 31, which
  // leaves index 31 for the terminator.
  while ((*a != '\0' || *b != '\0') && taken < kMatFxCombinedNameMax - 1) {
    if (*a != '\0') out[taken++] = *a++;
    if (*b != '\0') out[taken++] = *b++;
  }
  out[taken] = '\0';
}

// Stores the bump map, then finds or builds a texture that combines it with the material's base
// texture. Set the base texture first, since its name and raster are used here.
GfxMaterial* GfxMaterialEffectsSetBumpTexture(GfxMaterial* material, GfxTexture* texture) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindBumpMap);
  if (effect == nullptr) return nullptr;
  GfxMaterialEffectBump& bump = effect->m_Bump;
  MatFxReplaceTexture(&bump.m_pBumpedTexture, nullptr);
  MatFxReplaceTexture(&bump.m_pTexture, nullptr);
  // Stays 0 on the paths that leave without a combined texture, apart from the one below where the
  // bump map is removed.
  bump.m_fInvBumpWidth = 0.0f;
  if (texture == nullptr) {
    // With no bump map the inverse width follows the base texture instead.
    bump.m_fInvBumpWidth = MatFxInvWidth(material->m_pTexture);
    return material;
  }
  MatFxReplaceTexture(&bump.m_pBumpedTexture, texture);
  const GfxRaster* bumpRaster = texture->m_pRaster;
  const GfxRaster* baseRaster = material->m_pTexture != nullptr ? material->m_pTexture->m_pRaster : nullptr;
  // A raster of zero width has no pixels to combine. The bump map stays stored and the call
  // succeeds, without a combined texture.
  if ((bumpRaster != nullptr && bumpRaster->m_i32Width == 0) || (baseRaster != nullptr && baseRaster->m_i32Width == 0))
    return material;
  char name[kMatFxCombinedNameMax + 1];
  // Without a base texture the bump name is interleaved with itself, so "ab" gives "aabb".
  const GfxTexture* base = material->m_pTexture != nullptr ? material->m_pTexture : texture;
  GfxMaterialEffectsCombinedName(name, base->m_szName, texture->m_szName);
  GfxTexDictionary* dictionary = GfxTexDictionaryGetCurrent();
  // Materials with the same pair of names share one combined texture through the current
  // dictionary; without a dictionary, one is built for every call.
  GfxTexture* combined = dictionary != nullptr ? GfxTexDictionaryFindTexture(dictionary, name) : nullptr;
  if (combined != nullptr) {
    MatFxReplaceTexture(&bump.m_pTexture, combined);
  } else {
    // Built here; the slot takes the new texture's one reference.
    GfxTexture* (*create)(GfxTexture*, GfxTexture*) = g_MatFxGlobals.m_Driver.m_pfnCreateBumpTexture;
    // The driver receives a null base when the material has no texture.
    combined = create != nullptr ? create(material->m_pTexture, texture) : nullptr;
    // The bump map remains in its slot although the call answers null; the material reader depends
    // on this to keep loading.
    if (combined == nullptr) {
      PC_LOG(Warn, kMatFxLogCategory, "combined bump texture \"%s\" could not be built", name);
      GfxErrorRecord(kGfxPluginMaterialEffects, kGfxErrorNullArgument);
      return nullptr;
    }
    if (dictionary != nullptr) GfxTexDictionaryAddTexture(dictionary, combined);
    bump.m_pTexture = combined;
  }
  // Measured on the combined texture, not on the bump map that was passed in.
  bump.m_fInvBumpWidth = MatFxInvWidth(combined);
  return material;
}

// Answers the bump map given to the setter, which lives in m_pBumpedTexture. No reference is
// added, so a caller that keeps it must take its own.
GfxTexture* GfxMaterialEffectsGetBumpTexture(const GfxMaterial* material) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindBumpMap);
  return effect == nullptr ? nullptr : effect->m_Bump.m_pBumpedTexture;
}

// Answers the built or looked-up combination from m_pTexture; null when there is none.
GfxTexture* GfxMaterialEffectsGetBumpCombinedTexture(const GfxMaterial* material) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindBumpMap);
  return effect == nullptr ? nullptr : effect->m_Bump.m_pTexture;
}

GfxMaterial* GfxMaterialEffectsSetBumpiness(GfxMaterial* material, float bumpiness) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindBumpMap);
  if (effect == nullptr) return nullptr;
  effect->m_Bump.m_fFactor = bumpiness;
  return material;
}

// 0 stands for a missing bump slot as well as for a stored factor of 0.
float GfxMaterialEffectsGetBumpiness(const GfxMaterial* material) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindBumpMap);
  return effect == nullptr ? 0.0f : effect->m_Bump.m_fFactor;
}

GfxMaterial* GfxMaterialEffectsSetBumpFrame(GfxMaterial* material, GfxFrame* frame) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindBumpMap);
  if (effect == nullptr) return nullptr;
  // The frame is borrowed: it must outlive its use by the material, or be replaced with null
  // first.
  effect->m_Bump.m_pFrame = frame;
  return material;
}

GfxMaterial* GfxMaterialEffectsSetEnvMapTexture(GfxMaterial* material, GfxTexture* texture) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindEnvMap);
  if (effect == nullptr) return nullptr;
  // The slot takes its own reference, so the caller keeps and later releases the one it holds.
  // Null empties the slot.
  MatFxReplaceTexture(&effect->m_Env.m_pTexture, texture);
  return material;
}

GfxTexture* GfxMaterialEffectsGetEnvMapTexture(const GfxMaterial* material) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindEnvMap);
  return effect == nullptr ? nullptr : effect->m_Env.m_pTexture;
}

GfxMaterial* GfxMaterialEffectsSetEnvMapCoefficient(GfxMaterial* material, float coefficient) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindEnvMap);
  if (effect == nullptr) return nullptr;
  effect->m_Env.m_fCoefficient = coefficient;
  return material;
}

// As with bumpiness, 0 may mean that there is no environment-map slot.
float GfxMaterialEffectsGetEnvMapCoefficient(const GfxMaterial* material) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindEnvMap);
  return effect == nullptr ? 0.0f : effect->m_Env.m_fCoefficient;
}

GfxMaterial* GfxMaterialEffectsSetEnvMapFrameBufferAlpha(GfxMaterial* material, std::uint32_t use) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindEnvMap);
  if (effect == nullptr) return nullptr;
  // Kept exactly as given, not reduced to 0 or 1, and written to the stream in that form.
  effect->m_Env.m_u32FbAlpha = use;
  return material;
}

GfxMaterial* GfxMaterialEffectsSetEnvMapFrame(GfxMaterial* material, GfxFrame* frame) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindEnvMap);
  if (effect == nullptr) return nullptr;
  effect->m_Env.m_pFrame = frame;
  return material;
}

GfxMaterial* GfxMaterialEffectsSetDualTexture(GfxMaterial* material, GfxTexture* texture) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindDual);
  if (effect == nullptr) return nullptr;
  MatFxReplaceTexture(&effect->m_Dual.m_pTexture, texture);
  return material;
}

GfxTexture* GfxMaterialEffectsGetDualTexture(const GfxMaterial* material) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindDual);
  return effect == nullptr ? nullptr : effect->m_Dual.m_pTexture;
}

GfxMaterial* GfxMaterialEffectsSetDualBlendModes(GfxMaterial* material, std::uint32_t source,
                                                 std::uint32_t destination) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindDual);
  if (effect == nullptr) return nullptr;
  // The factors are stored unchecked.
  effect->m_Dual.m_u32SrcBlend = source;
  effect->m_Dual.m_u32DstBlend = destination;
  return material;
}

// Either output may be null when the caller wants one value. Without a dual slot, null is answered
// and both outputs stay untouched.
GfxMaterial* GfxMaterialEffectsGetDualBlendModes(const GfxMaterial* material, std::uint32_t* source,
                                                 std::uint32_t* destination) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindDual);
  if (effect == nullptr) return nullptr;
  if (source != nullptr) *source = effect->m_Dual.m_u32SrcBlend;
  if (destination != nullptr) *destination = effect->m_Dual.m_u32DstBlend;
  return const_cast<GfxMaterial*>(material);
}

GfxMaterial* GfxMaterialEffectsSetTransforms(GfxMaterial* material, GfxMatrix* first, GfxMatrix* second) {
  GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindUvTransform);
  if (effect == nullptr) return nullptr;
  // Both matrices are borrowed and read through these pointers later, so they must stay alive
  // while the material refers to them. The stream functions do not save them.
  effect->m_UvTransform.m_pBaseTransform = first;
  effect->m_UvTransform.m_pDualTransform = second;
  return material;
}

GfxMaterial* GfxMaterialEffectsGetTransforms(const GfxMaterial* material, GfxMatrix** first, GfxMatrix** second) {
  const GfxMaterialEffect* effect = MatFxFindKind(material, kGfxEffectKindUvTransform);
  if (effect == nullptr) return nullptr;
  if (first != nullptr) *first = effect->m_UvTransform.m_pBaseTransform;
  if (second != nullptr) *second = effect->m_UvTransform.m_pDualTransform;
  return const_cast<GfxMaterial*>(material);
}

// 1 selects the atomic pipeline and 2 the sector pipeline; other values give null.
GfxPipeline* GfxMaterialEffectsGetPipeline(std::int32_t which) {
  if (which == 1) return g_MatFxGlobals.m_pAtomicPipeline;
  if (which == 2) return g_MatFxGlobals.m_pSectorPipeline;
  return nullptr;
}

// Affects later enables and loads. Objects enabled earlier keep the pipeline pointer they were
// given.
void GfxMaterialEffectsSetPipelines(GfxPipeline* atomic, GfxPipeline* sector) {
  g_MatFxGlobals.m_pAtomicPipeline = atomic;
  g_MatFxGlobals.m_pSectorPipeline = sector;
}

GfxAtomic* GfxMaterialEffectsAtomicEnable(GfxAtomic* atomic, std::uint32_t enable) {
  if (atomic == nullptr || g_MatFxGlobals.m_i32AtomicOffset < 0) return nullptr;
  *GfxPluginData<std::uint32_t>(atomic, g_MatFxGlobals.m_i32AtomicOffset) = enable != 0 ? 1 : 0;
  // Disabling sets the pipeline to null rather than restoring whatever was there before the effect
  // was enabled.
  atomic->m_pPipeline = enable != 0 ? g_MatFxGlobals.m_pAtomicPipeline : nullptr;
  return atomic;
}

// An unregistered part or a null atomic reads as disabled.
std::uint32_t GfxMaterialEffectsAtomicIsEnabled(const GfxAtomic* atomic) {
  if (atomic == nullptr || g_MatFxGlobals.m_i32AtomicOffset < 0) return 0;
  return *GfxPluginData<std::uint32_t>(const_cast<GfxAtomic*>(atomic), g_MatFxGlobals.m_i32AtomicOffset);
}

GfxWorldSector* GfxMaterialEffectsSectorEnable(GfxWorldSector* sector, std::uint32_t enable) {
  if (sector == nullptr || g_MatFxGlobals.m_i32SectorOffset < 0) return nullptr;
  *GfxPluginData<std::uint32_t>(sector, g_MatFxGlobals.m_i32SectorOffset) = enable != 0 ? 1 : 0;
  // Same rule as for atomics: the pointer current at this moment is stored, and null on disabling.
  sector->m_pPipeline = enable != 0 ? g_MatFxGlobals.m_pSectorPipeline : nullptr;
  return sector;
}

std::uint32_t GfxMaterialEffectsSectorIsEnabled(const GfxWorldSector* sector) {
  if (sector == nullptr || g_MatFxGlobals.m_i32SectorOffset < 0) return 0;
  return *GfxPluginData<std::uint32_t>(const_cast<GfxWorldSector*>(sector), g_MatFxGlobals.m_i32SectorOffset);
}

// ---- streams -----------------------------------------------------------------

std::int32_t GfxMaterialEffectsMaterialStreamGetSize(const void* object, std::int32_t offset, std::int32_t) {
  const GfxMaterialEffectsData* data = *GfxPluginData<GfxMaterialEffectsData*>(const_cast<void*>(object), offset);
  // 0 means there is nothing to save, and the writer likewise emits nothing in this case.
  if (data == nullptr || data->m_u32Type == kGfxMaterialEffectNone) return 0;
  // Starts with the type word; the loop adds a kind word for both slots, used or not. A dual
  // effect without a texture comes to 4 + (4 + 8 + 4) + 4 = 24 bytes. The sum is 64-bit because
  // several texture sizes are added.
  std::int64_t total = 4;
  for (const GfxMaterialEffect& effect : data->m_Effects) {
    total += 4;
    std::int64_t a = 0;
    std::int64_t b = 0;
    switch (effect.m_u32Kind) {
      case kGfxEffectKindBumpMap:
        a = MatFxTextureSize(effect.m_Bump.m_pTexture);
        b = MatFxTextureSize(effect.m_Bump.m_pBumpedTexture);
        if (a < 0 || b < 0) return -1;
        // One real for the bumpiness plus two texture entries; these amounts must match what the
        // writer emits for the kind.
        total += 4 + a + b;
        break;
      case kGfxEffectKindEnvMap:
        a = MatFxTextureSize(effect.m_Env.m_pTexture);
        if (a < 0) return -1;
        total += 8 + a;
        break;
      case kGfxEffectKindDual:
        a = MatFxTextureSize(effect.m_Dual.m_pTexture);
        if (a < 0) return -1;
        total += 8 + a;
        break;
      // UV-transform and empty slots consist of their kind word alone.
      default:
        break;
    }
  }
  // A total beyond the int32 range is reported as unsizable instead of wrapping.
  return total <= INT32_MAX ? static_cast<std::int32_t>(total) : -1;
}

// Field order here is the file format: it must agree with the material reader and with the byte
// counts of the size function.
GfxStream* GfxMaterialEffectsMaterialStreamWrite(GfxStream* stream, std::int32_t, const void* object,
                                                 std::int32_t offset, std::int32_t) {
  const GfxMaterialEffectsData* data = *GfxPluginData<GfxMaterialEffectsData*>(const_cast<void*>(object), offset);
  if (data == nullptr || data->m_u32Type == kGfxMaterialEffectNone) return stream;
  if (!MatFxWriteWord(stream, data->m_u32Type)) return nullptr;
  for (const GfxMaterialEffect& effect : data->m_Effects) {
    if (!MatFxWriteWord(stream, effect.m_u32Kind)) return nullptr;
    bool ok = true;
    switch (effect.m_u32Kind) {
      case kGfxEffectKindBumpMap:
        // Bumpiness is stored negated, so a factor of 0.5 is written as -0.5 and the reader flips
        // it back. The combined texture precedes the bump map.
        ok = MatFxWriteReal(stream, -effect.m_Bump.m_fFactor) && MatFxWriteTexture(stream, effect.m_Bump.m_pTexture) &&
             MatFxWriteTexture(stream, effect.m_Bump.m_pBumpedTexture);
        break;
      case kGfxEffectKindEnvMap:
        ok = MatFxWriteReal(stream, effect.m_Env.m_fCoefficient) && MatFxWriteWord(stream, effect.m_Env.m_u32FbAlpha) &&
             MatFxWriteTexture(stream, effect.m_Env.m_pTexture);
        break;
      case kGfxEffectKindDual:
        ok = MatFxWriteWord(stream, effect.m_Dual.m_u32SrcBlend) && MatFxWriteWord(stream, effect.m_Dual.m_u32DstBlend) &&
             MatFxWriteTexture(stream, effect.m_Dual.m_pTexture);
        break;
      default:
        break;
    }
    if (!ok) return nullptr;
  }
  return stream;
}

// Rebuilds the effect straight into the material. A failure part-way answers null but leaves the
// type and any slots already read in place.
GfxStream* GfxMaterialEffectsMaterialStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                                std::int32_t, std::int32_t) {
  auto* material = static_cast<GfxMaterial*>(object);
  if (length < 0) return MatFxBadData("negative length");
  MatFxReader reader{stream, static_cast<std::uint32_t>(length)};
  std::uint32_t type = 0;
  if (!reader.Word(&type, "effect type cut short")) return nullptr;
  if (type >= kGfxMaterialEffectTypeCount) return MatFxBadData("unknown effect type", kGfxErrorInvalidEnum);
  // Allocates the record if needed and sets the slot kinds, so the record fetched next is non-null
  // and its slots are ready to fill.
  if (GfxMaterialEffectsSetType(material, type) == nullptr) return nullptr;
  GfxMaterialEffectsData* data = MatFxSlot(material);
  for (int i = 0; i < 2; ++i) {
    std::uint32_t kind = 0;
    if (!reader.Word(&kind, "effect kind cut short")) return nullptr;
    // The type already determines both kinds; the stored word acts as a consistency check against
    // a damaged chunk.
    if (kind != kMatFxKinds[type][i]) return MatFxBadData("slot kind does not match the effect type");
    GfxMaterialEffect& effect = data->m_Effects[i];
    switch (kind) {
      case kGfxEffectKindBumpMap: {
        float negated = 0.0f;
        GfxTexture* combined = nullptr;
        GfxTexture* bumped = nullptr;
        if (!reader.Real(&negated, "bumpiness cut short")) return nullptr;
        if (!reader.Texture(&combined, "combined bump texture")) return nullptr;
        if (!reader.Texture(&bumped, "bump-map texture")) {
          // Until it is placed in the slot, the first texture belongs to this function and has to
          // be released on the way out.
          if (combined != nullptr) GfxTextureRelease(combined);
          return nullptr;
        }
        // With the combined texture at hand nothing needs building: both read references move into
        // the slot without an extra count. The bump map may be null here.
        if (combined != nullptr) {
          MatFxReplaceTexture(&effect.m_Bump.m_pTexture, nullptr);
          MatFxReplaceTexture(&effect.m_Bump.m_pBumpedTexture, nullptr);
          effect.m_Bump.m_pTexture = combined;  // the read's reference moves in
          effect.m_Bump.m_pBumpedTexture = bumped;
          effect.m_Bump.m_fInvBumpWidth = MatFxInvWidth(combined);
        } else if (bumped != nullptr) {
          // Without the combined texture the bump map is still kept; the
          // combined one is looked up by name and is absent when not found.
          if (GfxMaterialEffectsSetBumpTexture(material, bumped) == nullptr) {
            PC_LOG(Warn, kMatFxLogCategory, "bump material loads without its combined texture");
            GfxError cleared{};
            // The failure was accepted, so its error is taken away and does not surface in a later
            // check.
            GfxErrorGet(&cleared);
          }
          // The setter took a reference of its own, so the one from the read is given back.
          GfxTextureRelease(bumped);
        }
        // Undoes the sign used in the file: -0.5 becomes 0.5.
        effect.m_Bump.m_fFactor = -negated;
        break;
      }
      case kGfxEffectKindEnvMap: {
        float coefficient = 0.0f;
        std::uint32_t fbAlpha = 0;
        GfxTexture* texture = nullptr;
        if (!reader.Real(&coefficient, "coefficient cut short") || !reader.Word(&fbAlpha, "alpha word cut short") ||
            !reader.Texture(&texture, "environment texture"))
          return nullptr;
        if (texture != nullptr) {
          MatFxReplaceTexture(&effect.m_Env.m_pTexture, texture);
          // The replace added a reference for the slot; releasing the read's own leaves exactly
          // one.
          GfxTextureRelease(texture);
        }
        effect.m_Env.m_fCoefficient = coefficient;
        effect.m_Env.m_u32FbAlpha = fbAlpha;
        break;
      }
      case kGfxEffectKindDual: {
        std::uint32_t source = 0;
        std::uint32_t destination = 0;
        GfxTexture* texture = nullptr;
        if (!reader.Word(&source, "blend factor cut short") || !reader.Word(&destination, "blend factor cut short") ||
            !reader.Texture(&texture, "dual texture"))
          return nullptr;
        if (texture != nullptr) {
          MatFxReplaceTexture(&effect.m_Dual.m_pTexture, texture);
          GfxTextureRelease(texture);
        }
        // Replaces the default blend modes that setting the type put in.
        GfxMaterialEffectsSetDualBlendModes(material, source, destination);
        break;
      }
      default:
        break;
    }
  }
  // The chunk must be used up exactly; spare bytes mean that its length and its contents disagree.
  if (reader.m_u32Remaining != 0) return MatFxBadData("bytes left over after both slots");
  return stream;
}

GfxStream* GfxMaterialEffectsAtomicStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                              std::int32_t offset, std::int32_t) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  // Passes the address of the pipeline field so the shared reader can install the atomic pipeline.
  return MatFxEnabledRead(stream, length, object, offset, &atomic->m_pPipeline, g_MatFxGlobals.m_pAtomicPipeline);
}

GfxStream* GfxMaterialEffectsSectorStreamRead(GfxStream* stream, std::int32_t length, void* object,
                                              std::int32_t offset, std::int32_t) {
  auto* sector = static_cast<GfxWorldSector*>(object);
  return MatFxEnabledRead(stream, length, object, offset, &sector->m_pPipeline, g_MatFxGlobals.m_pSectorPipeline);
}

GfxStream* GfxMaterialEffectsEnabledStreamWrite(GfxStream* stream, std::int32_t, const void* object,
                                                std::int32_t offset, std::int32_t) {
  const std::uint32_t word = *GfxPluginData<std::uint32_t>(const_cast<void*>(object), offset);
  // A disabled object writes no payload, matching the size of 0 reported below; enabled ones write
  // one word.
  if (word == 0) return stream;
  return MatFxWriteWord(stream, word) ? stream : nullptr;
}

std::int32_t GfxMaterialEffectsEnabledStreamGetSize(const void* object, std::int32_t offset, std::int32_t) {
  return *GfxPluginData<std::uint32_t>(const_cast<void*>(object), offset) != 0 ? 4 : 0;
}
