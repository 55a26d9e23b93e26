// Skin records, their stream forms in geometry and atomic extensions, and
// processor-side skinning.

#include "gfx/world/skin.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/math_types.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/world/atomic.h"
#include "gfx/world/geometry.h"
#include "gfx/world/hanim.h"
#include "gfx/world/mateffect.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSkinLogCategory = "gfx.skin";
constexpr std::int32_t kSkinRecordsPerBlock = 20;
// Must stay a power of two, because SkinAlign rounds with a mask.
constexpr std::uintptr_t kSkinMatrixAlign = 16;

// The plugin's only state. The engine open makes the list and the palette and the last close frees
// them; the driver and the two offsets are set by registration and outlast a close.
struct SkinGlobals {
  std::int32_t m_i32OpenCount = 0;
  GfxFreeList* m_pSkinList = nullptr;
  GfxMatrix* m_pPalette = nullptr;  // 16-byte aligned inside m_pPaletteBlock
  void* m_pPaletteBlock = nullptr;
  std::int32_t m_i32GeometryOffset = -1;
  std::int32_t m_i32AtomicOffset = -1;
  // Set through GfxSkinSetPipeline and nulled by SkinDestroyPipelines. An entry can be null, and
  // is then given to atomics as it is.
  GfxPipeline* m_pPipelines[4] = {};  // by pipeline id
  GfxSkinDriver m_Driver{};
};

SkinGlobals g_SkinGlobals;

// Answers a reference into the geometry's plugin data, so callers can read the skin and replace
// it. It needs the offset from registration, which is -1 before that.
GfxSkin*& SkinGeometrySlot(GfxGeometry* geometry) {
  return *GfxPluginData<GfxSkin*>(geometry, g_SkinGlobals.m_i32GeometryOffset);
}

GfxAnimHierarchy*& SkinAtomicSlot(GfxAtomic* atomic) {
  return *GfxPluginData<GfxAnimHierarchy*>(atomic, g_SkinGlobals.m_i32AtomicOffset);
}

// Rounds an address up to a multiple of 16: 0x1004 becomes 0x1010, and 0x1010 stays. Up to 15
// bytes are passed over, so blocks aligned this way are allocated with 16 bytes to spare.
void* SkinAlign(void* pointer) {
  const auto address = reinterpret_cast<std::uintptr_t>(pointer);
  return reinterpret_cast<void*>((address + kSkinMatrixAlign - 1) & ~(kSkinMatrixAlign - 1));
}

// The nullptr_t answer converts to any pointer type, so a reader can log, record the error and
// leave in one return statement.
std::nullptr_t SkinBadData(const char* what) {
  PC_LOG(Warn, kSkinLogCategory, "skin chunk rejected: %s", what);
  GfxErrorRecord(kGfxPluginSkin, kGfxErrorShortRead);
  return nullptr;
}

// ---- engine part -------------------------------------------------------------

bool SkinPluginRegistered(std::int32_t pluginId) { return GfxEngineGetPluginOffset(pluginId) >= 0; }

void SkinDestroyPipelines() {
  if (g_SkinGlobals.m_Driver.m_pfnDestroyPipelines != nullptr) g_SkinGlobals.m_Driver.m_pfnDestroyPipelines();
  for (GfxPipeline*& pipeline : g_SkinGlobals.m_pPipelines) pipeline = nullptr;
}

void* SkinEngineOpen(void* object, std::int32_t, std::int32_t) {
  // Only the first open builds anything; later ones just raise the count, which the close takes
  // down again.
  if (g_SkinGlobals.m_i32OpenCount++ > 0) return object;
  if (g_SkinGlobals.m_Driver.m_pfnCreatePipelines != nullptr) {
    // The generic pipeline is asked for every time, the other two only when their plugins are
    // registered. Those plugins therefore have to be registered before the engine opens.
    std::uint32_t mask = kGfxSkinPipelineBitGeneric;
    if (SkinPluginRegistered(kGfxPluginMaterialEffects)) mask |= kGfxSkinPipelineBitMatFx;
    if (SkinPluginRegistered(kGfxSkinExtraPluginId)) mask |= kGfxSkinPipelineBitExtra;
    // A pipeline that cannot be made stays null; its atomics draw nothing.
    if (g_SkinGlobals.m_Driver.m_pfnCreatePipelines(mask) == 0)
      PC_LOG(Warn, kSkinLogCategory, "skin pipelines (mask %u) not all created", mask);
  }
  g_SkinGlobals.m_pSkinList = GfxFreeListCreate(static_cast<std::int32_t>(sizeof(GfxSkin)), kSkinRecordsPerBlock,
                                                kGfxFreeListMinAlignment, kGfxSkinGlobalHint);
  // The extra 16 bytes leave room for SkinAlign to move the start of the palette up inside the
  // block.
  g_SkinGlobals.m_pPaletteBlock =
      GfxCalloc(1, sizeof(GfxMatrix) * kGfxSkinPaletteSize + kSkinMatrixAlign, kGfxSkinGlobalHint);
  // If either allocation fails, everything is undone, the pipelines and the open count included,
  // so the next open starts from nothing.
  if (g_SkinGlobals.m_pSkinList == nullptr || g_SkinGlobals.m_pPaletteBlock == nullptr) {
    if (g_SkinGlobals.m_pSkinList != nullptr) GfxFreeListDestroy(g_SkinGlobals.m_pSkinList);
    GfxFree(g_SkinGlobals.m_pPaletteBlock);
    g_SkinGlobals.m_pSkinList = nullptr;
    g_SkinGlobals.m_pPaletteBlock = nullptr;
    SkinDestroyPipelines();
    --g_SkinGlobals.m_i32OpenCount;
    return nullptr;
  }
  g_SkinGlobals.m_pPalette = static_cast<GfxMatrix*>(SkinAlign(g_SkinGlobals.m_pPaletteBlock));
  return object;
}

void* SkinEngineClose(void* object, std::int32_t, std::int32_t) {
  // A close without an open is ignored. Otherwise the count drops, and only the close that brings
  // it to zero goes on to free.
  if (g_SkinGlobals.m_i32OpenCount <= 0 || --g_SkinGlobals.m_i32OpenCount > 0) return object;
  SkinDestroyPipelines();
  // Skin records live in this list and are given back to it, so geometries holding skins must be
  // destroyed before the last close.
  GfxFreeListDestroy(g_SkinGlobals.m_pSkinList);
  GfxFree(g_SkinGlobals.m_pPaletteBlock);
  g_SkinGlobals.m_pSkinList = nullptr;
  g_SkinGlobals.m_pPaletteBlock = nullptr;
  g_SkinGlobals.m_pPalette = nullptr;
  return object;
}

// ---- records -----------------------------------------------------------------

GfxSkin* SkinRecordAlloc() {
  // The list exists only between the first open and the last close; outside that no skin can be
  // made.
  if (g_SkinGlobals.m_pSkinList == nullptr) return nullptr;
  auto* skin = static_cast<GfxSkin*>(GfxEngineFreeListAlloc(g_SkinGlobals.m_pSkinList, kGfxSkinDataHint));
  // A pool slot may still hold what an earlier skin left there, and SkinRecordFree acts on the
  // pointers it finds in the record.
  if (skin != nullptr) *skin = GfxSkin{};
  return skin;
}

// The used bones, matrices, indices and weights all point into m_pDataBlock, so freeing that block
// covers them; the split data has a block of its own.
void SkinRecordFree(GfxSkin* skin) {
  GfxFree(skin->m_pDataBlock);
  skin->m_pDataBlock = nullptr;
  GfxSkinSplitDataFree(skin);
  GfxEngineFreeListFree(g_SkinGlobals.m_pSkinList, skin);
}

// Maximum weights from the weights themselves: grows from 1 while a vertex
// has a non-zero weight at the current count.
std::uint32_t SkinDeriveMaxWeights(const float* weights, std::uint32_t numVertices) {
  // The maximum carries over from vertex to vertex and never falls. With weights {1, 0, 0, 0} and
  // then {0.5, 0.3, 0.2, 0} it stays 1 after the first vertex and reaches 3 after the second,
  // since the slot tested is the one just past the current maximum.
  std::uint32_t maxWeights = 1;
  for (std::uint32_t v = 0; v < numVertices; ++v) {
    while (maxWeights < kGfxSkinMaxWeights && weights[v * 4 + maxWeights] != 0.0f) ++maxWeights;
  }
  return maxWeights;
}

// Every bone byte whose weight is non-zero must name a bone of the skin.
bool SkinIndicesInRange(const float* weights, const std::uint32_t* boneIndices, std::uint32_t numVertices,
                        std::uint32_t numBones) {
  for (std::uint32_t v = 0; v < numVertices; ++v) {
    for (std::uint32_t k = 0; k < kGfxSkinMaxWeights; ++k) {
      // A slot without weight may hold any byte, as its bone is not used.
      if (weights[v * 4 + k] == 0.0f) continue;
      // Slot k lies in bits 8k to 8k + 7: in 0x00000201 slot 0 names bone 1 and slot 1 names bone
      // 2, so the skin needs at least 3 bones. GfxSkinTransformVertices relies on this check,
      // because it indexes the matrices without one.
      if (((boneIndices[v] >> (8 * k)) & 0xFFu) >= numBones) return false;
    }
  }
  return true;
}

// The geometry takes ownership of the skin. A different skin held before is freed, attaching the
// same one again frees nothing, and null leaves the geometry without a skin.
void SkinAttach(GfxGeometry* geometry, GfxSkin* skin) {
  GfxSkin*& slot = SkinGeometrySlot(geometry);
  if (slot != nullptr && slot != skin) SkinRecordFree(slot);
  slot = skin;
  if (skin == nullptr) return;
  // A native geometry's weights and used-bone list keep the order they came in.
  if ((geometry->m_u32Flags & kGfxGeometryNative) == 0) {
    GfxSkinSortWeights(skin);
  }
}

// ---- geometry part -----------------------------------------------------------

void* SkinGeometryConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxSkin*>(object, offset) = nullptr;
  return object;
}

void* SkinGeometryDestroy(void* object, std::int32_t offset, std::int32_t) {
  GfxSkin*& skin = *GfxPluginData<GfxSkin*>(object, offset);
  if (skin != nullptr) SkinRecordFree(skin);
  skin = nullptr;
  return object;
}

// The destination's slot is left alone. A geometry frees its skin when destroyed, so copying the
// pointer would have two geometries free the same record.
void* SkinGeometryCopy(void* destination, const void*, std::int32_t, std::int32_t) { return destination; }

// One byte per bone, two per mesh and two per run: 10 bones, 2 meshes and 5 runs take 10 + 4 + 10
// = 24 bytes. A skin that is not split takes none.
std::int64_t SkinSplitBytes(const GfxSkin* skin) {
  if (skin->m_SplitData.m_u32NumMeshes == 0) return 0;
  return static_cast<std::int64_t>(skin->m_u32NumBones) + 2 * static_cast<std::int64_t>(skin->m_SplitData.m_u32NumMeshes) +
         2 * static_cast<std::int64_t>(skin->m_SplitData.m_u32NumRuns);
}

// Header 4, one byte per used bone, 20 per vertex (4 of indices, 16 of weights), 64 per matrix and
// 12 for the split counts. 100 vertices and 10 bones, all used, give 4 + 10 + 2000 + 640 + 12 =
// 2666. This sum must stay in step with the writer and with fixedBytes in the reader.
std::int64_t SkinStreamBytes(const GfxSkin* skin, std::uint32_t numVertices) {
  return 4 + static_cast<std::int64_t>(skin->m_u32NumUsedBones) + 20 * static_cast<std::int64_t>(numVertices) +
         64 * static_cast<std::int64_t>(skin->m_u32NumBones) + 12 + SkinSplitBytes(skin);
}

std::int32_t SkinGeometryStreamGetSize(const void* object, std::int32_t offset, std::int32_t) {
  const GfxSkin* skin = *GfxPluginData<GfxSkin* const>(const_cast<void*>(object), offset);
  if (skin == nullptr) return 0;
  const auto* geometry = static_cast<const GfxGeometry*>(object);
  const std::int64_t size = SkinStreamBytes(skin, static_cast<std::uint32_t>(geometry->m_i32NumVertices));
  // The sum is made in 64 bits, so a size too large for the answer comes out as -1 and does not
  // wrap.
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

GfxStream* SkinGeometryStreamWrite(GfxStream* stream, std::int32_t, const void* object, std::int32_t offset,
                                   std::int32_t) {
  const GfxSkin* skin = *GfxPluginData<GfxSkin* const>(const_cast<void*>(object), offset);
  if (skin == nullptr) return stream;
  const auto* geometry = static_cast<const GfxGeometry*>(object);
  const auto numVertices = static_cast<std::uint32_t>(geometry->m_i32NumVertices);
  // The vertex count is not stored in the chunk; the reader takes it from the geometry, so the two
  // must agree. The checks come before the first byte is written.
  if (numVertices != skin->m_u32NumVertices || skin->m_u32NumBones > kGfxSkinMaxBones ||
      skin->m_u32NumUsedBones > kGfxSkinMaxBones) {
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorShortWrite);
    return nullptr;
  }
  // Bone count in the low byte, used bones from bit 8, maximum weights from bit 16: 10 bones, 8
  // used and 4 weights give 0x0004080A.
  const std::uint32_t header = skin->m_u32NumBones | skin->m_u32NumUsedBones << 8 | skin->m_u32MaxWeights << 16;
  if (GfxStreamWriteInt32Array(stream, &header, 4) == nullptr) return nullptr;
  if (skin->m_u32NumUsedBones > 0 && GfxStreamWrite(stream, skin->m_pUsedBones, skin->m_u32NumUsedBones) == nullptr) {
    return nullptr;
  }
  if (numVertices > 0) {
    if (GfxStreamWriteInt32Array(stream, skin->m_pBoneIndices, 4 * numVertices) == nullptr) return nullptr;
    if (GfxStreamWriteRealArray(stream, skin->m_pWeights, 16 * numVertices) == nullptr) return nullptr;
  }
  if (skin->m_u32NumBones > 0 &&
      GfxStreamWriteRealArray(stream, skin->m_pSkinToBoneMatrices, 64 * skin->m_u32NumBones) == nullptr) {
    return nullptr;
  }
  const GfxSkinSplitData& split = skin->m_SplitData;
  const std::uint32_t counts[3] = {split.m_u32BoneLimit, split.m_u32NumMeshes, split.m_u32NumRuns};
  // The three counts are written for a skin without split data too, because the reader expects
  // them either way.
  if (GfxStreamWriteInt32Array(stream, counts, sizeof(counts)) == nullptr) return nullptr;
  const auto splitBytes = static_cast<std::uint32_t>(SkinSplitBytes(skin));
  if (splitBytes > 0 && GfxStreamWrite(stream, split.m_pBlock, splitBytes) == nullptr) return nullptr;
  return stream;
}

// Reads the split counts and, for a split geometry, the split block; every
// run range is checked against the table it indexes. remaining: bytes of the
// chunk left for the block.
GfxStream* SkinSplitDataStreamRead(GfxStream* stream, GfxSkin* skin, std::int64_t remaining) {
  std::int32_t counts[3] = {};
  if (GfxStreamReadArray(stream, counts, sizeof(counts)) == nullptr) return nullptr;
  const std::int32_t numMeshes = counts[1];
  const std::int32_t numRuns = counts[2];
  // A mesh count of zero or less means no split data; the other two counts are then dropped and
  // the skin's split record stays as it was.
  if (numMeshes <= 0) return stream;
  if (numRuns < 0) return SkinBadData("negative run count");
  const std::int64_t bytes = static_cast<std::int64_t>(skin->m_u32NumBones) + 2 * static_cast<std::int64_t>(numMeshes) +
                             2 * static_cast<std::int64_t>(numRuns);
  // remaining still includes the 12 bytes of counts just read, so they come off first. Checking
  // before the allocation keeps the block no larger than the chunk, whatever the counts say.
  if (bytes > remaining - 12) return SkinBadData("split data beyond the chunk");
  GfxSkinSplitDataFree(skin);
  auto* block = static_cast<std::uint8_t*>(GfxCalloc(1, static_cast<std::size_t>(bytes), kGfxSkinDataHint));
  if (block == nullptr) {
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorOutOfMemory);
    return nullptr;
  }
  // The skin does not know the block until the assignments at the end, so each failing path from
  // here on frees it itself.
  if (GfxStreamRead(stream, block, static_cast<std::uint32_t>(bytes)) != static_cast<std::uint32_t>(bytes)) {
    GfxFree(block);
    return SkinBadData("split data cut short");
  }
  // Bone bytes come first, then the mesh pairs, then the run pairs: with 10 bones and 2 meshes,
  // meshRuns starts at byte 10 and runs at byte 14.
  std::uint8_t* meshRuns = block + skin->m_u32NumBones;
  std::uint8_t* runs = meshRuns + 2 * numMeshes;
  for (std::int32_t m = 0; m < numMeshes; ++m) {
    // The sum of a pair is where its range ends: with 5 runs, {3, 2} ends at 5 and passes, while
    // {4, 2} ends at 6 and is refused. The bytes are added as int, so the sum cannot wrap.
    if (meshRuns[2 * m] + meshRuns[2 * m + 1] > numRuns) {
      GfxFree(block);
      return SkinBadData("mesh run range beyond the runs");
    }
  }
  for (std::int32_t r = 0; r < numRuns; ++r) {
    if (static_cast<std::uint32_t>(runs[2 * r] + runs[2 * r + 1]) > skin->m_u32NumBones) {
      GfxFree(block);
      return SkinBadData("bone run beyond the bones");
    }
  }
  // Filled in only after every range has passed, so a failed read leaves no half-made split record
  // behind.
  GfxSkinSplitData& split = skin->m_SplitData;
  split.m_u32BoneLimit = static_cast<std::uint32_t>(counts[0]);
  split.m_u32NumMeshes = static_cast<std::uint32_t>(numMeshes);
  split.m_u32NumRuns = static_cast<std::uint32_t>(numRuns);
  split.m_pBlock = block;
  split.m_pMeshRuns = meshRuns;
  split.m_pRuns = runs;
  return stream;
}

// Skips what the chunk holds beyond what was read, so the next chunk starts
// where the extension table says.
GfxStream* SkinSkipRest(GfxStream* stream, std::int64_t rest) {
  // Answers the stream when there is nothing to skip, so that null means failure and nothing else.
  if (rest <= 0) return stream;
  return GfxStreamSkip(stream, static_cast<std::uint32_t>(rest));
}

GfxStream* SkinGeometryStreamRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t,
                                  std::int32_t) {
  auto* geometry = static_cast<GfxGeometry*>(object);
  if (geometry->m_i32NumVertices < 0) return SkinBadData("geometry without vertex count");
  const auto numVertices = static_cast<std::uint32_t>(geometry->m_i32NumVertices);
  std::uint32_t header = 0;
  if (length < 4) return SkinBadData("chunk shorter than its header");
  if (GfxStreamReadArray(stream, &header, 4) == nullptr) return nullptr;
  const std::uint32_t numBones = header & 0xFFu;
  const std::uint32_t numUsedBones = (header >> 8) & 0xFFu;
  const std::uint32_t maxWeights = (header >> 16) & 0xFFu;
  if (maxWeights > kGfxSkinMaxWeights) return SkinBadData("more than four weights a vertex");
  // The least the chunk has to hold, summed in 64 bits before anything is allocated. Once it fits
  // the length, the array reads below stay inside the chunk.
  const std::int64_t fixedBytes = 4 + static_cast<std::int64_t>(numUsedBones) + 20 * static_cast<std::int64_t>(numVertices) +
                                  64 * static_cast<std::int64_t>(numBones) + 12;
  if (fixedBytes > length) return SkinBadData("arrays beyond the chunk");

  GfxSkin* skin = SkinRecordAlloc();
  if (skin == nullptr) {
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorOutOfMemory);
    return nullptr;
  }
  // A header without a used-bone list gets one rebuilt below, so the block
  // keeps room for every bone either way.
  if (GfxSkinAllocateData(skin, numBones, std::max(numUsedBones, numBones), numVertices, nullptr, nullptr, nullptr,
                          nullptr) == 0) {
    // Only the record goes back: when GfxSkinAllocateData fails, it has not given the skin a
    // block.
    GfxEngineFreeListFree(g_SkinGlobals.m_pSkinList, skin);
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorOutOfMemory);
    return nullptr;
  }
  // The allocation stored the larger of the two counts here, so the number from the header is put
  // back.
  skin->m_u32NumUsedBones = numUsedBones;
  // GfxSkinAllocateData does not set the vertex count, and without it GfxSkinSortWeights would
  // sort nothing.
  skin->m_u32NumVertices = numVertices;
  // Until SkinAttach takes the skin, this function owns it and must free it on failure. A null
  // text frees it without a further log line or error record.
  const auto fail = [skin](const char* what) {
    SkinRecordFree(skin);
    return what == nullptr ? nullptr : SkinBadData(what);
  };
  if (numUsedBones > 0 && GfxStreamRead(stream, skin->m_pUsedBones, numUsedBones) != numUsedBones) {
    return fail("used bones cut short");
  }
  if (GfxStreamReadArray(stream, skin->m_pBoneIndices, 4 * numVertices) == nullptr ||
      GfxStreamReadArray(stream, skin->m_pWeights, 16 * numVertices) == nullptr ||
      GfxStreamReadArray(stream, skin->m_pSkinToBoneMatrices, 64 * numBones) == nullptr) {
    return fail(nullptr);
  }
  for (std::uint32_t u = 0; u < numUsedBones; ++u) {
    if (skin->m_pUsedBones[u] >= numBones) return fail("used bone beyond the bone count");
  }
  if (!SkinIndicesInRange(skin->m_pWeights, skin->m_pBoneIndices, numVertices, numBones)) {
    return fail("vertex bone index beyond the bone count");
  }
  // A header value of 0 has the maximum worked out from the weights. This has to come before the
  // used-bone search, which looks at no more slots than the maximum.
  skin->m_u32MaxWeights = maxWeights != 0 ? maxWeights : SkinDeriveMaxWeights(skin->m_pWeights, numVertices);
  if (numUsedBones == 0) {
    GfxSkinFindUsedBones(skin, skin->m_pBoneIndices, skin->m_pWeights, skin->m_pUsedBones, &skin->m_u32NumUsedBones,
                         numVertices);
  }
  // The split reader is given the 12 bytes of counts along with the block. With fixedBytes 2666
  // and a length of 2690, it gets 2690 - 2654 = 36 bytes, of which 24 are left for the block.
  const std::int64_t beforeSplit = fixedBytes - 12;
  if (SkinSplitDataStreamRead(stream, skin, length - beforeSplit) == nullptr) return fail(nullptr);
  // Worked out after the split read, because SkinSplitBytes counts split data only once the skin
  // holds it.
  const std::int64_t consumed = fixedBytes + SkinSplitBytes(skin);
  if (SkinSkipRest(stream, length - consumed) == nullptr) return fail(nullptr);
  // The skin is handed over only when the chunk has been read to its end, so a failed read leaves
  // the geometry's earlier skin in place.
  SkinAttach(geometry, skin);
  if ((geometry->m_u32Flags & kGfxGeometryNative) != 0) skin->m_u32UseVertexShader = 1;
  return stream;
}

// ---- atomic part -------------------------------------------------------------

void* SkinAtomicConstruct(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxAnimHierarchy*>(object, offset) = nullptr;
  return object;
}

// The atomic only refers to its hierarchy and does not free it, so the hierarchy's owner must keep
// it alive while the atomic uses it.
void* SkinAtomicDestroy(void* object, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxAnimHierarchy*>(object, offset) = nullptr;
  return object;
}

// The copy refers to the same hierarchy as the source, which works because neither of them frees
// it.
void* SkinAtomicCopy(void* destination, const void* source, std::int32_t offset, std::int32_t) {
  *GfxPluginData<GfxAnimHierarchy*>(destination, offset) =
      *GfxPluginData<GfxAnimHierarchy* const>(const_cast<void*>(source), offset);
  return destination;
}

// The older layout: bone count word, a skipped word, indices, weights, then
// per bone 12 skipped bytes and the matrix. Never written.
GfxStream* SkinAtomicStreamRead(GfxStream* stream, std::int32_t length, void* object, std::int32_t, std::int32_t) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  GfxGeometry* geometry = atomic->m_pGeometry;
  // Without a geometry nothing can hold the skin, and a skin the geometry already has is kept. The
  // chunk is then skipped whole, so the stream stays in position.
  if (geometry == nullptr || SkinGeometrySlot(geometry) != nullptr) {
    return GfxStreamSkip(stream, static_cast<std::uint32_t>(length));
  }
  if (geometry->m_i32NumVertices < 0) return SkinBadData("geometry without vertex count");
  const auto numVertices = static_cast<std::uint32_t>(geometry->m_i32NumVertices);
  std::uint32_t words[2] = {};
  if (length < 8) return SkinBadData("atomic skin chunk shorter than its header");
  if (GfxStreamReadArray(stream, words, sizeof(words)) == nullptr) return nullptr;
  const std::uint32_t numBones = words[0];
  // The bone count fills a whole word in this layout, so it is bounded before any size is derived
  // from it.
  if (numBones > kGfxSkinPaletteSize) return SkinBadData("more bones than the palette holds");
  // A header of 8 bytes, 20 per vertex and 76 per bone (12 skipped and 64 of matrix): 100 vertices
  // and 10 bones take 8 + 2000 + 760 = 2768 bytes.
  const std::int64_t bytes = 8 + 20 * static_cast<std::int64_t>(numVertices) + 76 * static_cast<std::int64_t>(numBones);
  if (bytes > length) return SkinBadData("atomic skin arrays beyond the chunk");

  GfxSkin* skin = SkinRecordAlloc();
  if (skin == nullptr) {
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorOutOfMemory);
    return nullptr;
  }
  if (GfxSkinAllocateData(skin, numBones, numBones, numVertices, nullptr, nullptr, nullptr, nullptr) == 0) {
    GfxEngineFreeListFree(g_SkinGlobals.m_pSkinList, skin);
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorOutOfMemory);
    return nullptr;
  }
  skin->m_u32NumVertices = numVertices;
  const auto fail = [skin](const char* what) {
    SkinRecordFree(skin);
    return what == nullptr ? nullptr : SkinBadData(what);
  };
  if (GfxStreamReadArray(stream, skin->m_pBoneIndices, 4 * numVertices) == nullptr ||
      GfxStreamReadArray(stream, skin->m_pWeights, 16 * numVertices) == nullptr) {
    return fail(nullptr);
  }
  for (std::uint32_t b = 0; b < numBones; ++b) {
    if (GfxStreamSkip(stream, 12) == nullptr ||
        GfxStreamReadArray(stream, skin->m_pSkinToBoneMatrices + b, 64) == nullptr) {
      return fail(nullptr);
    }
  }
  if (!SkinIndicesInRange(skin->m_pWeights, skin->m_pBoneIndices, numVertices, numBones)) {
    return fail("vertex bone index beyond the bone count");
  }
  // This layout carries neither a weight maximum nor a used-bone list, so both are rebuilt, the
  // maximum first because it limits the search.
  skin->m_u32MaxWeights = SkinDeriveMaxWeights(skin->m_pWeights, numVertices);
  GfxSkinFindUsedBones(skin, skin->m_pBoneIndices, skin->m_pWeights, skin->m_pUsedBones, &skin->m_u32NumUsedBones,
                       numVertices);
  if (SkinSkipRest(stream, length - bytes) == nullptr) return fail(nullptr);
  // The skin goes to the geometry, not to the atomic. Other atomics sharing the geometry are
  // skinned by it as well, and their own chunks are then skipped.
  SkinAttach(geometry, skin);
  return stream;
}

// Writes nothing, in step with the size of 0 below; skins are saved with their geometry.
GfxStream* SkinAtomicStreamWrite(GfxStream* stream, std::int32_t, const void*, std::int32_t, std::int32_t) {
  return stream;
}

std::int32_t SkinAtomicStreamGetSize(const void*, std::int32_t, std::int32_t) { return 0; }

bool SkinAtomicIsSkinned(const GfxAtomic* atomic) {
  return atomic->m_pGeometry != nullptr && SkinGeometrySlot(atomic->m_pGeometry) != nullptr;
}

std::int32_t SkinAtomicAlwaysCallback(void* object, std::int32_t, std::int32_t) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  std::int32_t type = kGfxSkinPipelineGeneric;
  // The registration test comes first, so the atomic is asked about material effects only when
  // that plugin is there.
  if (SkinPluginRegistered(kGfxPluginMaterialEffects) && GfxMaterialEffectsAtomicIsEnabled(atomic) != 0)
    type = kGfxSkinPipelineMatFx;
  if (SkinAtomicIsSkinned(atomic)) GfxSkinAtomicSetType(atomic, type);
  return 1;
}

// Turns the extra value into a pipeline type. GfxSkinAtomicSetType accepts any number and ends at
// the generic pipeline for one it does not know; an atomic without a skin keeps the pipeline it
// has.
std::int32_t SkinAtomicRightsCallback(void* object, std::int32_t, std::int32_t, std::uint32_t extra) {
  auto* atomic = static_cast<GfxAtomic*>(object);
  if (SkinAtomicIsSkinned(atomic)) GfxSkinAtomicSetType(atomic, static_cast<std::int32_t>(extra));
  return 1;
}

// Treats the point as a row vector, so each input component scales one row of the matrix. Normals
// pass false for translate, because a direction must not move with the bone's position.
void SkinTransformPoint(GfxV3d* out, const GfxMatrix& m, const float* in, bool translate) {
  out->x = in[0] * m.right.x + in[1] * m.up.x + in[2] * m.at.x + (translate ? m.pos.x : 0.0f);
  out->y = in[0] * m.right.y + in[1] * m.up.y + in[2] * m.at.y + (translate ? m.pos.y : 0.0f);
  out->z = in[0] * m.right.z + in[1] * m.up.z + in[2] * m.at.z + (translate ? m.pos.z : 0.0f);
}

}  // namespace

std::int32_t GfxSkinRegisterParts(const GfxSkinDriver& driver) {
  // Stored before the engine callbacks are registered, so SkinEngineOpen finds the driver in
  // place.
  g_SkinGlobals.m_Driver = driver;
  bool ok = GfxEngineRegisterPlugin(0, kGfxPluginSkin, SkinEngineOpen, SkinEngineClose) >= 0;
  // Offsets are kept only from registrations that took: a repeated attach
  // fails without unhooking the plugin that is registered.
  const std::int32_t atomicOffset =
      GfxAtomicRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxAnimHierarchy*)), kGfxPluginSkin,
                              SkinAtomicConstruct, SkinAtomicDestroy, SkinAtomicCopy);
  if (atomicOffset >= 0) g_SkinGlobals.m_i32AtomicOffset = atomicOffset;
  ok = ok && atomicOffset >= 0;
  // The call stands before "&& ok" so that it runs even after an earlier failure; with the
  // operands swapped it would be skipped.
  ok = GfxAtomicRegisterStream(kGfxPluginSkin, SkinAtomicStreamRead, SkinAtomicStreamWrite,
                               SkinAtomicStreamGetSize) >= 0 && ok;
  ok = GfxAtomicRegisterAlwaysCallback(kGfxPluginSkin, SkinAtomicAlwaysCallback) >= 0 && ok;
  ok = GfxAtomicRegisterRightsCallback(kGfxPluginSkin, SkinAtomicRightsCallback) >= 0 && ok;
  const std::int32_t geometryOffset =
      GfxGeometryRegisterPlugin(static_cast<std::int32_t>(sizeof(GfxSkin*)), kGfxPluginSkin, SkinGeometryConstruct,
                                SkinGeometryDestroy, SkinGeometryCopy);
  if (geometryOffset >= 0) g_SkinGlobals.m_i32GeometryOffset = geometryOffset;
  ok = ok && geometryOffset >= 0;
  ok = GfxGeometryRegisterStream(kGfxPluginSkin, SkinGeometryStreamRead, SkinGeometryStreamWrite,
                                 SkinGeometryStreamGetSize) >= 0 && ok;
  // A failed registration is reported so the engine's start names the plugin.
  if (!ok) PC_LOG(Error, kSkinLogCategory, "skin plugin registration failed");
  return ok ? 1 : 0;
}

// A type whose plugin is not registered falls back to the generic one, because the driver was not
// asked to make a pipeline for it.
GfxAtomic* GfxSkinAtomicSetType(GfxAtomic* atomic, std::int32_t type) {
  if ((type == kGfxSkinPipelineMatFx && !SkinPluginRegistered(kGfxPluginMaterialEffects)) ||
      (type == kGfxSkinPipelineTypeExtra && !SkinPluginRegistered(kGfxSkinExtraPluginId))) {
    type = kGfxSkinPipelineGeneric;
  }
  return GfxSkinAtomicSetPipeline(atomic, type);
}

// The table is indexed with one of two fixed ids, whatever the type, so no value can reach outside
// it.
GfxAtomic* GfxSkinAtomicSetPipeline(GfxAtomic* atomic, std::int32_t type) {
  atomic->m_pPipeline = g_SkinGlobals.m_pPipelines[type == kGfxSkinPipelineMatFx ? kGfxSkinPipelineMatFx
                                                                                   : kGfxSkinPipelineGeneric];
  return atomic;
}

// Answers null for any other id, including one whose slot was filled through GfxSkinSetPipeline.
GfxPipeline* GfxSkinGetPipeline(std::int32_t id) {
  return id == kGfxSkinPipelineGeneric || id == kGfxSkinPipelineMatFx ? g_SkinGlobals.m_pPipelines[id] : nullptr;
}

void GfxSkinSetPipeline(std::int32_t id, GfxPipeline* pipeline) {
  if (id >= 0 && id < 4) g_SkinGlobals.m_pPipelines[id] = pipeline;
}

GfxAtomic* GfxSkinAtomicSetHierarchy(GfxAtomic* atomic, GfxAnimHierarchy* hierarchy) {
  SkinAtomicSlot(atomic) = hierarchy;
  return atomic;
}

GfxAnimHierarchy* GfxSkinAtomicGetHierarchy(const GfxAtomic* atomic) {
  return SkinAtomicSlot(const_cast<GfxAtomic*>(atomic));
}

GfxSkin* GfxSkinGeometryGetSkin(const GfxGeometry* geometry) {
  return SkinGeometrySlot(const_cast<GfxGeometry*>(geometry));
}

// On success the geometry owns the skin and frees the one it had; null just drops the current
// skin. On refusal the old skin stays and the caller still owns the new one.
GfxGeometry* GfxSkinGeometrySetSkin(GfxGeometry* geometry, GfxSkin* skin) {
  if (skin != nullptr && skin->m_u32NumVertices != static_cast<std::uint32_t>(geometry->m_i32NumVertices)) {
    PC_LOG(Warn, kSkinLogCategory, "skin of %u vertices refused by a geometry of %d", skin->m_u32NumVertices,
           geometry->m_i32NumVertices);
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorInvalidEnum);
    return nullptr;
  }
  SkinAttach(geometry, skin);
  return geometry;
}

// Copies the caller's arrays into a new skin, which belongs to the caller until a geometry takes
// it or GfxSkinDestroy frees it.
GfxSkin* GfxSkinCreate(std::int32_t numVertices, std::int32_t numBones, const float* weights,
                       const std::uint32_t* boneIndices, const GfxMatrix* skinToBoneMatrices) {
  // An array may be null only when the count that goes with it is zero.
  if (numVertices < 0 || numVertices > kGfxGeometryMaxVertices || numBones < 0 || numBones > kGfxSkinMaxBones ||
      (numVertices > 0 && (weights == nullptr || boneIndices == nullptr)) ||
      (numBones > 0 && skinToBoneMatrices == nullptr)) {
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorNullArgument);
    return nullptr;
  }
  const auto vertices = static_cast<std::uint32_t>(numVertices);
  const auto bones = static_cast<std::uint32_t>(numBones);
  // Runs on the caller's arrays before anything is allocated, so a refusal has nothing to undo.
  if (!SkinIndicesInRange(weights, boneIndices, vertices, bones)) {
    PC_LOG(Warn, kSkinLogCategory, "skin refused: a vertex names a bone beyond %d", numBones);
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorInvalidEnum);
    return nullptr;
  }
  GfxSkin* skin = SkinRecordAlloc();
  if (skin == nullptr || GfxSkinAllocateData(skin, bones, bones, vertices, nullptr, weights, boneIndices,
                                             skinToBoneMatrices) == 0) {
    if (skin != nullptr) GfxEngineFreeListFree(g_SkinGlobals.m_pSkinList, skin);
    GfxErrorRecord(kGfxPluginSkin, kGfxErrorOutOfMemory);
    return nullptr;
  }
  skin->m_u32NumVertices = vertices;
  skin->m_u32MaxWeights = SkinDeriveMaxWeights(skin->m_pWeights, vertices);
  GfxSkinFindUsedBones(skin, skin->m_pBoneIndices, skin->m_pWeights, skin->m_pUsedBones, &skin->m_u32NumUsedBones,
                       vertices);
  return skin;
}

// Meant for skins no geometry holds: destroying an attached one would leave the geometry's slot
// pointing at a freed record.
void GfxSkinDestroy(GfxSkin* skin) {
  if (skin != nullptr) SkinRecordFree(skin);
}

// Puts the four arrays in one block and copies in the sources given. A null source leaves its part
// for the stream readers to fill. When the allocation fails, the answer is 0 and the skin is
// unchanged.
std::int32_t GfxSkinAllocateData(GfxSkin* skin, std::uint32_t numBones, std::uint32_t numUsedBones,
                                 std::uint32_t numVertices, const std::uint8_t* usedBones, const float* weights,
                                 const std::uint32_t* boneIndices, const GfxMatrix* matrices) {
  // Rounds the used-bone bytes up to 16: 10 become 16, and 17 become 32. The separate 16 in the
  // sum below covers the shift of matrixBase when the block itself does not start on a 16-byte
  // boundary.
  const std::size_t matrixOffset = (numUsedBones + kSkinMatrixAlign - 1) & ~(kSkinMatrixAlign - 1);
  const std::size_t bytes = kSkinMatrixAlign + matrixOffset + sizeof(GfxMatrix) * numBones +
                            sizeof(std::uint32_t) * numVertices + 4 * sizeof(float) * numVertices;
  void* block = GfxCalloc(1, bytes, kGfxSkinDataHint);
  if (block == nullptr) return 0;
  // The used bones sit at the start; the matrices follow on a 16-byte
  // boundary of the address, then indices and weights.
  auto* base = static_cast<std::uint8_t*>(block);
  auto* matrixBase = static_cast<std::uint8_t*>(SkinAlign(base + matrixOffset));
  skin->m_pDataBlock = block;
  skin->m_u32NumBones = numBones;
  skin->m_u32NumUsedBones = numUsedBones;
  skin->m_pUsedBones = base;
  skin->m_pSkinToBoneMatrices = reinterpret_cast<GfxMatrix*>(matrixBase);
  skin->m_pBoneIndices = reinterpret_cast<std::uint32_t*>(matrixBase + sizeof(GfxMatrix) * numBones);
  skin->m_pWeights = reinterpret_cast<float*>(skin->m_pBoneIndices + numVertices);
  if (usedBones != nullptr && numUsedBones > 0) std::memcpy(skin->m_pUsedBones, usedBones, numUsedBones);
  if (matrices != nullptr && numBones > 0) {
    std::memcpy(skin->m_pSkinToBoneMatrices, matrices, sizeof(GfxMatrix) * numBones);
  }
  if (boneIndices != nullptr && numVertices > 0) {
    std::memcpy(skin->m_pBoneIndices, boneIndices, sizeof(std::uint32_t) * numVertices);
  }
  if (weights != nullptr && numVertices > 0) std::memcpy(skin->m_pWeights, weights, 4 * sizeof(float) * numVertices);
  return 1;
}

void GfxSkinFindUsedBones(const GfxSkin* skin, const std::uint32_t* boneIndices, const float* weights,
                          std::uint8_t* usedBones, std::uint32_t* numUsedBones, std::uint32_t numVertices) {
  // One flag for each value a byte can take, so any index fits.
  bool listed[256] = {};
  std::uint32_t count = 0;
  // A maximum of 0 would give an empty list, which is why callers set m_u32MaxWeights before
  // coming here.
  const std::uint32_t maxWeights = std::min<std::uint32_t>(skin->m_u32MaxWeights, kGfxSkinMaxWeights);
  for (std::uint32_t v = 0; v < numVertices; ++v) {
    for (std::uint32_t k = 0; k < maxWeights; ++k) {
      if (weights[v * 4 + k] == 0.0f) continue;
      const auto bone = static_cast<std::uint8_t>(boneIndices[v] >> (8 * k));
      if (listed[bone]) continue;
      listed[bone] = true;
      // Bones are listed once, in order of first use. The callers here have checked the indices
      // against the bone count, so the list fits an array of that many bytes.
      usedBones[count++] = bone;
    }
  }
  *numUsedBones = count;
}

// Puts each vertex's weights in falling order, with the bone bytes moving along, and the used
// bones in rising order. GfxSkinTransformVertices stops at the first weight that is not positive,
// so zero weights have to come last.
void GfxSkinSortWeights(GfxSkin* skin) {
  for (std::uint32_t v = 0; v < skin->m_u32NumVertices; ++v) {
    float* w = skin->m_pWeights + 4 * v;
    if (w[0] >= 1.0f) continue;
    // For weights of zero or more, IEEE 754 bit patterns compare in the same order as the values,
    // so the sort can work on integers.
    std::uint32_t bits[4];
    std::memcpy(bits, w, sizeof(bits));
    std::uint32_t index = skin->m_pBoneIndices[v];
    bool swapped = true;
    while (swapped) {
      swapped = false;
      for (std::uint32_t k = 0; k + 1 < 4; ++k) {
        // Equal neighbours must not be swapped, or the outer loop would never end. Weights {0.2,
        // 0.5, 0.3, 0} with indices 0x00030201 end as {0.5, 0.3, 0.2, 0} with 0x00010302.
        if (bits[k] >= bits[k + 1]) continue;
        std::swap(bits[k], bits[k + 1]);
        const std::uint32_t lo = (index >> (8 * k)) & 0xFFu;
        const std::uint32_t hi = (index >> (8 * (k + 1))) & 0xFFu;
        index &= ~((0xFFu << (8 * k)) | (0xFFu << (8 * (k + 1))));
        index |= hi << (8 * k) | lo << (8 * (k + 1));
        swapped = true;
      }
    }
    std::memcpy(w, bits, sizeof(bits));
    skin->m_pBoneIndices[v] = index;
  }
  std::sort(skin->m_pUsedBones, skin->m_pUsedBones + skin->m_u32NumUsedBones);
}

void GfxSkinSplitDataFree(GfxSkin* skin) {
  // The split record's other pointers lie inside this block, so all of them are reset together
  // with it.
  GfxFree(skin->m_SplitData.m_pBlock);
  skin->m_SplitData = GfxSkinSplitData{};
}

// Blends each vertex from its bones on the processor. Inputs are packed triples of floats, while
// outputs lie stride bytes apart. Normals are optional, but outNormals needs inNormals beside it.
void GfxSkinTransformVertices(std::int32_t numVertices, const float* weights, const std::uint32_t* boneIndices,
                              const GfxMatrix* matrices, void* outPositions, const float* inPositions,
                              void* outNormals, const float* inNormals, std::int32_t stride) {
  // Going from last to first lets positions be written over their own input when the stride is at
  // least 12: the write for a vertex lies past the input of those still to come.
  for (std::int32_t v = numVertices - 1; v >= 0; --v) {
    const float* w = weights + 4 * v;
    // A vertex whose first weight is not positive is skipped, and its output bytes stay as they
    // were.
    if (!(w[0] > 0.0f)) continue;
    GfxV3d position{0.0f, 0.0f, 0.0f};
    GfxV3d normal{0.0f, 0.0f, 0.0f};
    // Sums the point as each bone moves it, scaled by the weight: weights 0.75 and 0.25 with bones
    // that put x at 4 and 8 give 3 + 2 = 5. The sum is not divided by the total weight.
    for (std::int32_t k = 0; k < kGfxSkinMaxWeights && w[k] > 0.0f; ++k) {
      const GfxMatrix& m = matrices[(boneIndices[v] >> (8 * k)) & 0xFFu];
      GfxV3d p{};
      SkinTransformPoint(&p, m, inPositions + 3 * v, true);
      position.x += w[k] * p.x;
      position.y += w[k] * p.y;
      position.z += w[k] * p.z;
      if (outNormals != nullptr) {
        SkinTransformPoint(&p, m, inNormals + 3 * v, false);
        normal.x += w[k] * p.x;
        normal.y += w[k] * p.y;
        normal.z += w[k] * p.z;
      }
    }
    std::memcpy(static_cast<char*>(outPositions) + static_cast<std::ptrdiff_t>(v) * stride, &position, sizeof(GfxV3d));
    if (outNormals != nullptr) {
      std::memcpy(static_cast<char*>(outNormals) + static_cast<std::ptrdiff_t>(v) * stride, &normal, sizeof(GfxV3d));
    }
  }
}

// Each result takes a vertex from the skin's space through the bone and back into the atomic's own
// space. The answer is the number of matrices written, or -1 when the hierarchy, the skin or the
// output is missing.
std::int32_t GfxSkinBuildMatrices(GfxAtomic* atomic, GfxMatrix* out, std::int32_t capacity) {
  GfxAnimHierarchy* hierarchy = GfxSkinAtomicGetHierarchy(atomic);
  const GfxSkin* skin = atomic->m_pGeometry != nullptr ? GfxSkinGeometryGetSkin(atomic->m_pGeometry) : nullptr;
  if (hierarchy == nullptr || skin == nullptr || out == nullptr) return -1;
  // The smallest of the three counts bounds the loop, so neither the hierarchy, the skin nor the
  // output is overrun: 40 nodes, 30 bones and room for 64 give 30.
  const std::int32_t count =
      std::min({hierarchy->m_i32NumNodes, static_cast<std::int32_t>(skin->m_u32NumBones), capacity});
  GfxMatrix inverseWorld{};
  GfxMatrixSetIdentityRows(&inverseWorld);
  GfxFrame* frame = GfxAtomicGetFrame(atomic);
  // Local-space matrices are used without the atomic's inverse world matrix. The flag counts only
  // when the hierarchy has its own matrices; otherwise nodes come from frame world matrices, which
  // do need the inverse.
  const bool local = (hierarchy->m_i32Flags & kGfxAnimHierarchyLocalSpace) != 0 &&
                     (hierarchy->m_i32Flags & kGfxAnimHierarchyNoMatrices) == 0;
  // An atomic without a frame keeps the identity set above, so its results stay in world space.
  if (!local && frame != nullptr) GfxMatrixInvert(&inverseWorld, GfxFrameGetWorldMatrix(frame));
  for (std::int32_t i = 0; i < count; ++i) {
    GfxMatrix node{};
    GfxMatrixSetIdentityRows(&node);
    if ((hierarchy->m_i32Flags & kGfxAnimHierarchyNoMatrices) != 0) {
      GfxFrame* nodeFrame = hierarchy->m_pNodeInfo[i].m_pFrame;
      // A node without a frame keeps the identity matrix.
      if (nodeFrame != nullptr) node = *GfxFrameGetWorldMatrix(nodeFrame);
    } else {
      node = hierarchy->m_pMatrixArray[i];
    }
    GfxMatrix skinned{};
    GfxMatrixMultiplyGeneric(&skinned, &skin->m_pSkinToBoneMatrices[i], &node);
    if (local) {
      out[i] = skinned;
    } else {
      GfxMatrixMultiplyGeneric(&out[i], &skinned, &inverseWorld);
    }
  }
  return count;
}

// The palette is a single shared buffer that the next call overwrites, so the result has to be
// used before another atomic is updated. A failed build puts -1 in count and answers null; without
// a palette, count is not written.
GfxMatrix* GfxSkinUpdatePalette(GfxAtomic* atomic, std::int32_t* count) {
  if (g_SkinGlobals.m_pPalette == nullptr) return nullptr;
  const std::int32_t written = GfxSkinBuildMatrices(atomic, g_SkinGlobals.m_pPalette, kGfxSkinPaletteSize);
  if (count != nullptr) *count = written;
  return written < 0 ? nullptr : g_SkinGlobals.m_pPalette;
}

// Gives the same buffer without building anything; null while the plugin is not open.
GfxMatrix* GfxSkinUpdatePaletteStorage() { return g_SkinGlobals.m_pPalette; }
