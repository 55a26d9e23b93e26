/*
 * Builds, copies and destroys clumps and moves them to and from streams. Atomics, lights and
 * cameras hang on circular intrusive lists; an atomic carries its own link, while lights and
 * cameras carry theirs in plugin data, so GfxClumpLinkPluginAttach has to run before either can
 * join a clump. Cloning, writing and reading work through a flat frame list in which an object's
 * frame is found by index. The writer sends the size from GfxClumpStreamGetSize ahead of the data,
 * so the two must change together. The world-layer lock guards the pool, not the clumps.
 */
#include "gfx/world/clump.h"

#include <cstddef>

#include "gfx/core/camera.h"
#include "gfx/core/chunk.h"
#include "gfx/core/chunk_extension.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/atomic.h"
#include "gfx/world/block_counts.h"
#include "gfx/world/geometry.h"
#include "gfx/world/light.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

// Starts at the bare struct; the registry's m_i32SizeOfStruct, not sizeof(GfxClump), is what the
// pool and the allocator use as a clump's size.
GfxPluginRegistry g_ClumpRegistry = GfxPluginRegistryMake(sizeof(GfxClump));
// Clumps come from the atomic and clump module's second pool while it is
// open, else from the memory functions; guarded by the world-layer lock.
GfxFreeList* g_pClumpFreeList = nullptr;
constexpr std::uint32_t kClumpFreeListHint = 0x40014;

// Each call hands its entry back to the list being walked, so GfxFreeListForAllUsed has to cope
// with the current entry being freed.
void ClumpDestroyLeftOver(void* entry, void* /*data*/) { GfxClumpDestroy(static_cast<GfxClump*>(entry)); }

// The lock covers the read of the pool pointer as well as the allocation, so an open or close on
// another thread cannot change the pool in between. The record comes back without its fields set;
// GfxClumpCreate fills them.
GfxClump* ClumpAlloc() {
  const GfxWorldLayerLock lock;
  return static_cast<GfxClump*>(GfxFreeListAllocOrHeap(
      g_pClumpFreeList, static_cast<std::size_t>(g_ClumpRegistry.m_i32SizeOfStruct), kGfxClumpHint));
}

void ClumpRelease(GfxClump* clump) {
  const GfxWorldLayerLock lock;
  GfxFreeListFreeOrHeap(g_pClumpFreeList, clump);
}

// Three 32-bit counts: atomics at byte 0, lights at 4, cameras at 8.
constexpr std::uint32_t kClumpStructSize = 12;
// The least a geometry chunk takes: its header, struct header, struct header
// fields and one morph-target record.
constexpr std::uint64_t kClumpMinGeometryChunk = 12 + 12 + 16 + 24;

// The default for m_pfnCallback, so that a new clump's callback can be called without a null test.
GfxClump* ClumpIdentityCallback(GfxClump* clump, void*) { return clump; }

// The clump-link extension of lights and cameras.
struct ClumpLinkExt {
  // Null while the object is in no clump; set and cleared together with m_Link.
  GfxClump* m_pClump;
  GfxLink m_Link;  // in the clump's light or camera list; to itself while in none
};
// Byte offsets of ClumpLinkExt inside a light and a camera record. Negative means not registered,
// and the public functions test for that before they use an offset.
std::int32_t g_i32ClumpLightLinkOffset = -1;
std::int32_t g_i32ClumpCameraLinkOffset = -1;

// Does no check of its own: the caller must have seen that the offset is not negative.
ClumpLinkExt* ClumpLinkOf(void* object, std::int32_t offset) {
  return reinterpret_cast<ClumpLinkExt*>(static_cast<std::uint8_t*>(object) + offset);
}

// The inverse of ClumpLinkOf. With 8-byte pointers m_Link sits 8 bytes into the extension, so for
// an object at 1000 and an offset of 200 the link is at 1208, and 1208 - 8 - 200 gives 1000 again.
void* ClumpObjectFromLink(const GfxLink* link, std::int32_t offset) {
  return const_cast<std::uint8_t*>(reinterpret_cast<const std::uint8_t*>(link)) - offsetof(ClumpLinkExt, m_Link) -
         offset;
}

GfxLight* ClumpLightFromLink(const GfxLink* link) {
  return static_cast<GfxLight*>(ClumpObjectFromLink(link, g_i32ClumpLightLinkOffset));
}

GfxCamera* ClumpCameraFromLink(const GfxLink* link) {
  return static_cast<GfxCamera*>(ClumpObjectFromLink(link, g_i32ClumpCameraLinkOffset));
}

// Calls back for every object of a clump's light or camera list, stopping at
// the first null answer; the callback may take its object out.
template <typename Object>
void ClumpForAllLinked(GfxLink* head, Object* (*from)(const GfxLink*), Object* (*callback)(Object*, void*),
                       void* data) {
  GfxLink* link = head->m_pNext;
  while (link != head) {
    // Read ahead because the callback may unlink or destroy its own object. It must leave the
    // following one in place: once that is out of the list, the walk would go on from a link that
    // no longer leads back to head.
    GfxLink* next = link->m_pNext;
    if (callback(from(link), data) == nullptr) break;
    link = next;
  }
}

// The link has to point to itself from the start, because ClumpLinkAdd and ClumpLinkDestruct both
// unlink it without asking whether it is in a list.
void* ClumpLinkConstruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  ClumpLinkExt* ext = ClumpLinkOf(object, offset);
  ext->m_pClump = nullptr;
  GfxLinkInitHead(&ext->m_Link);
  return object;
}

// A light or camera destroyed on its own (or by its module's close) leaves
// its clump's list, so the clump never walks a freed record.
void* ClumpLinkDestruct(void* object, std::int32_t offset, std::int32_t /*size*/) {
  ClumpLinkExt* ext = ClumpLinkOf(object, offset);
  GfxLinkRemove(&ext->m_Link);
  ext->m_pClump = nullptr;
  return object;
}

// Unlinking first is what moves an object from one clump to another; without it the old list's
// neighbours would still point at this link. Adding an object to the clump it is already in moves
// it to the front.
void ClumpLinkAdd(GfxClump* clump, GfxLink* head, void* object, std::int32_t offset) {
  ClumpLinkExt* ext = ClumpLinkOf(object, offset);
  GfxLinkRemove(&ext->m_Link);
  GfxLinkInsertFront(head, &ext->m_Link);
  ext->m_pClump = clump;
}

// Runs the destructor on a living object, which leaves the extension as ClumpLinkConstruct made
// it, ready to join a clump again.
void ClumpLinkRemove(void* object, std::int32_t offset) { ClumpLinkDestruct(object, offset, 0); }

// The head is not counted, so an empty list, whose head points to itself, gives 0.
std::int32_t ClumpCountLinks(const GfxLink* head) {
  std::int32_t count = 0;
  for (const GfxLink* link = head->m_pNext; link != head; link = link->m_pNext) ++count;
  return count;
}

// The link is a member of GfxAtomic itself, so a compile-time offset is enough here and no plugin
// has to be registered.
GfxAtomic* ClumpAtomicFromLink(GfxLink* link) {
  return reinterpret_cast<GfxAtomic*>(reinterpret_cast<std::uint8_t*>(link) - offsetof(GfxAtomic, m_InClump));
}

// Writes the lowest byte first whatever the host's byte order: 0x1A2B becomes 2B 1A 00 00.
void ClumpPut32(std::uint8_t* out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out[i] = static_cast<std::uint8_t>(value >> (8 * i));
}

// The inverse of ClumpPut32. Each byte is widened to unsigned before its shift, since a top byte
// of 0x80 or more shifted by 24 would not fit a signed int.
std::uint32_t ClumpGet32(const std::uint8_t* in) {
  return static_cast<std::uint32_t>(in[0]) | (static_cast<std::uint32_t>(in[1]) << 8) |
         (static_cast<std::uint32_t>(in[2]) << 16) | (static_cast<std::uint32_t>(in[3]) << 24);
}

// The size is that of the payload alone, without the 12 bytes of the header, and the caller must
// follow with exactly that many bytes.
bool ClumpWriteHeader(GfxStream* stream, std::uint32_t type, std::uint32_t size) {
  return GfxStreamWriteChunkHeader(stream, type, size, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild) != nullptr;
}

// Answers false in every case, so a caller can log, record the error and fail in one expression.
bool ClumpCorrupt(const char* what) {
  PC_LOG(Warn, "gfx", "clump chunk: %s", what);
  GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
  return false;
}

// The distinct geometries of the clump's atomics in atomic-list order; each
// gains a reference the caller drops with ClumpReleaseGeometries.
struct ClumpGeometries {
  GfxGeometry** m_ppGeometries = nullptr;
  std::int32_t m_i32Count = 0;
};

// Atomics that use geometries A, B, A give the array {A, B} and a count of 2. A clump without
// atomics succeeds with a null array; one whose atomics have no geometry gets an array with a
// count of 0. On failure nothing is left to release.
bool ClumpCollectGeometries(const GfxClump* clump, ClumpGeometries* out) {
  const std::int32_t atomics = GfxClumpCountAtomics(clump);
  if (atomics == 0) return true;
  // One slot for each atomic is the most that can be needed, so the loop below stores without a
  // bounds check.
  out->m_ppGeometries = static_cast<GfxGeometry**>(
      GfxMalloc(sizeof(GfxGeometry*) * static_cast<std::size_t>(atomics), kGfxClumpGeometryHint));
  if (out->m_ppGeometries == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return false;
  }
  for (const GfxLink* link = clump->m_Atomics.m_pNext; link != &clump->m_Atomics; link = link->m_pNext) {
    GfxGeometry* geometry = ClumpAtomicFromLink(const_cast<GfxLink*>(link))->m_pGeometry;
    if (geometry == nullptr) continue;
    bool known = false;
    // A linear search, so the cost grows with atomics times distinct geometries.
    for (std::int32_t index = 0; index < out->m_i32Count && !known; ++index) {
      known = out->m_ppGeometries[index] == geometry;
    }
    if (!known) out->m_ppGeometries[out->m_i32Count++] = GfxGeometryAddRef(geometry);
  }
  return true;
}

// Goes by m_i32Count and not by the size of the array, so a partly filled array is released
// correctly. The reset to empty makes a second call do nothing.
void ClumpReleaseGeometries(ClumpGeometries* geometries) {
  for (std::int32_t index = 0; index < geometries->m_i32Count; ++index) {
    GfxGeometryDestroy(geometries->m_ppGeometries[index]);
  }
  if (geometries->m_ppGeometries != nullptr) GfxFree(geometries->m_ppGeometries);
  *geometries = ClumpGeometries{};
}

}  // namespace

bool GfxClumpModuleOpen() {
  const GfxWorldLayerLock lock;
  // Opens are not counted: a repeated open keeps the present pool, and a single close ends it.
  if (g_pClumpFreeList != nullptr) return true;
  g_pClumpFreeList = GfxWorldPoolCreate(kGfxWorldPoolClumps, g_ClumpRegistry.m_i32SizeOfStruct, kClumpFreeListHint);
  return g_pClumpFreeList != nullptr;
}

void GfxClumpModuleClose() {
  const GfxWorldLayerLock lock;
  if (g_pClumpFreeList == nullptr) return;
  // The pool pointer must stay set during this walk, since ClumpRelease reads it to give each
  // clump back. ClumpRelease also takes the lock that is already held here, so the lock must allow
  // the same thread to enter it again.
  GfxFreeListForAllUsed(g_pClumpFreeList, ClumpDestroyLeftOver, nullptr);
  GfxFreeListDestroy(g_pClumpFreeList);
  g_pClumpFreeList = nullptr;
}

GfxClump* GfxClumpCreate() {
  GfxClump* clump = ClumpAlloc();
  if (clump == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return nullptr;
  }
  clump->m_Header = GfxObjectHeader{kGfxObjectTypeClump, 0, 0, 0, nullptr};
  // All four links must be ready before the plugin constructors run, and GfxClumpDestroy relies on
  // them to see empty lists.
  GfxLinkInitHead(&clump->m_Atomics);
  GfxLinkInitHead(&clump->m_Lights);
  GfxLinkInitHead(&clump->m_Cameras);
  GfxLinkInitHead(&clump->m_InWorld);
  clump->m_pfnCallback = ClumpIdentityCallback;
  // A failed construction releases only the record, as the clump has neither objects nor a frame
  // yet.
  if (GfxRegistryInitObject(&g_ClumpRegistry, clump) == nullptr) {
    ClumpRelease(clump);
    return nullptr;
  }
  return clump;
}

std::int32_t GfxClumpDestroy(GfxClump* clump) {
  // Plugin destructors come first, while the atomics, lights, cameras and frames they may look at
  // still exist.
  GfxRegistryDeinitObject(&g_ClumpRegistry, clump);
  GfxLink* link = clump->m_Atomics.m_pNext;
  while (link != &clump->m_Atomics) {
    // Taken before the destruction, because the link lies inside the atomic that is about to go.
    GfxLink* next = link->m_pNext;
    GfxAtomicDestroy(ClumpAtomicFromLink(link));
    link = next;
  }
  // Each destruction takes the object out of the list (its link extension).
  while (!GfxLinkIsEmpty(&clump->m_Lights)) {
    GfxLightDestroy(ClumpLightFromLink(clump->m_Lights.m_pNext));
  }
  while (!GfxLinkIsEmpty(&clump->m_Cameras)) GfxCameraDestroy(ClumpCameraFromLink(clump->m_Cameras.m_pNext));
  // A clump may have no frame, as when a read fails before its frame list; then there is no
  // hierarchy to destroy.
  if (GfxClumpGetFrame(clump) != nullptr) GfxFrameDestroyHierarchy(GfxClumpGetFrame(clump));
  ClumpRelease(clump);
  return 1;
}

// Changes the pointer only. A former root is not destroyed and no longer belongs to the clump, so
// the caller has to deal with it.
GfxClump* GfxClumpSetFrame(GfxClump* clump, GfxFrame* frame) {
  clump->m_Header.m_pParent = frame;
  return clump;
}

// Unlike ClumpLinkAdd this does not unlink first, so the atomic must be in no clump's list when it
// is added.
GfxClump* GfxClumpAddAtomic(GfxClump* clump, GfxAtomic* atomic) {
  GfxLinkInsertFront(&clump->m_Atomics, &atomic->m_InClump);
  atomic->m_pClump = clump;
  return clump;
}

GfxClump* GfxClumpRemoveAtomic(GfxClump* clump, GfxAtomic* atomic) {
  GfxLinkRemove(&atomic->m_InClump);
  atomic->m_pClump = nullptr;
  return clump;
}

std::int32_t GfxClumpCountAtomics(const GfxClump* clump) {
  std::int32_t count = 0;
  for (const GfxLink* link = clump->m_Atomics.m_pNext; link != &clump->m_Atomics; link = link->m_pNext) ++count;
  return count;
}

// The callback may remove the atomic it is given but not the one after it, which the walk has
// already chosen as its next step. The clump is returned even when the walk stops early.
GfxClump* GfxClumpForAllAtomics(GfxClump* clump, GfxClumpAtomicCallback callback, void* data) {
  GfxLink* link = clump->m_Atomics.m_pNext;
  while (link != &clump->m_Atomics) {
    GfxLink* next = link->m_pNext;  // the callback may unlink the atomic
    if (callback(ClumpAtomicFromLink(link), data) == nullptr) break;
    link = next;
  }
  return clump;
}

// Null means that the extension is not registered and nothing has changed.
GfxClump* GfxClumpAddLight(GfxClump* clump, GfxLight* light) {
  if (g_i32ClumpLightLinkOffset < 0) return nullptr;
  ClumpLinkAdd(clump, &clump->m_Lights, light, g_i32ClumpLightLinkOffset);
  return clump;
}

// The clump argument is only handed back: the light leaves whichever clump it is in, without a
// comparison between the two.
GfxClump* GfxClumpRemoveLight(GfxClump* clump, GfxLight* light) {
  if (g_i32ClumpLightLinkOffset < 0) return nullptr;
  ClumpLinkRemove(light, g_i32ClumpLightLinkOffset);
  return clump;
}

GfxClump* GfxClumpAddCamera(GfxClump* clump, GfxCamera* camera) {
  if (g_i32ClumpCameraLinkOffset < 0) return nullptr;
  ClumpLinkAdd(clump, &clump->m_Cameras, camera, g_i32ClumpCameraLinkOffset);
  return clump;
}

GfxClump* GfxClumpRemoveCamera(GfxClump* clump, GfxCamera* camera) {
  if (g_i32ClumpCameraLinkOffset < 0) return nullptr;
  ClumpLinkRemove(camera, g_i32ClumpCameraLinkOffset);
  return clump;
}

// Null both for a light in no clump and when the extension is not registered.
GfxClump* GfxLightGetClump(const GfxLight* light) {
  if (g_i32ClumpLightLinkOffset < 0) return nullptr;
  return ClumpLinkOf(const_cast<GfxLight*>(light), g_i32ClumpLightLinkOffset)->m_pClump;
}

GfxClump* GfxCameraGetClump(const GfxCamera* camera) {
  if (g_i32ClumpCameraLinkOffset < 0) return nullptr;
  return ClumpLinkOf(const_cast<GfxCamera*>(camera), g_i32ClumpCameraLinkOffset)->m_pClump;
}

// Without the extension no light can have been added, so the list is empty and the offset of -1 is
// never applied.
GfxClump* GfxClumpForAllLights(GfxClump* clump, GfxClumpLightCallback callback, void* data) {
  ClumpForAllLinked(&clump->m_Lights, ClumpLightFromLink, callback, data);
  return clump;
}

GfxClump* GfxClumpForAllCameras(GfxClump* clump, GfxClumpCameraCallback callback, void* data) {
  ClumpForAllLinked(&clump->m_Cameras, ClumpCameraFromLink, callback, data);
  return clump;
}

// Belongs before the first light or camera is created, since nothing later checks that a record
// has room for the extension. If only one registration succeeds the answer is 0, yet that one's
// offset stays in use and its objects can still join clumps.
std::int32_t GfxClumpLinkPluginAttach() {
  constexpr auto kSize = static_cast<std::int32_t>(sizeof(ClumpLinkExt));
  g_i32ClumpLightLinkOffset =
      GfxLightRegisterPlugin(kSize, kGfxClumpLinkPluginId, ClumpLinkConstruct, ClumpLinkDestruct, nullptr);
  g_i32ClumpCameraLinkOffset =
      GfxCameraRegisterPlugin(kSize, kGfxClumpLinkPluginId, ClumpLinkConstruct, ClumpLinkDestruct, nullptr);
  return g_i32ClumpLightLinkOffset >= 0 && g_i32ClumpCameraLinkOffset >= 0 ? 1 : 0;
}

// Copies the frames first, then the atomics, then the plugin data; lights and cameras stay with
// the source alone. A source without a frame gives a copy without one.
GfxClump* GfxClumpClone(const GfxClump* clump) {
  GfxClump* copy = GfxClumpCreate();
  if (copy == nullptr) return nullptr;
  GfxFrameList frames{nullptr, 0};
  GfxFrame* root = GfxClumpGetFrame(clump);
  if (root != nullptr && GfxFrameListMake(&frames, root) == nullptr) {
    GfxClumpDestroy(copy);
    return nullptr;
  }
  // Runs parallel to the frame list: made[i] is the copy of frames.m_ppFrames[i], so an index
  // found for a source frame also finds its copy.
  GfxFrame** made = nullptr;
  bool ok = true;
  if (frames.m_i32NumFrames > 0) {
    made = static_cast<GfxFrame**>(
        GfxMalloc(sizeof(GfxFrame*) * static_cast<std::size_t>(frames.m_i32NumFrames), kGfxClumpGeometryHint));
    ok = made != nullptr;
  }
  // Frames in list order: every parent comes before its children.
  for (std::int32_t index = 0; ok && index < frames.m_i32NumFrames; ++index) {
    GfxFrame* frame = GfxFrameCreate();
    if (frame == nullptr) {
      ok = false;
      break;
    }
    made[index] = frame;
    frame->m_Modelling = frames.m_ppFrames[index]->m_Modelling;
    // The root's parent is not looked up, since it would lie outside the list. Making this frame
    // the copy's root at once lets the failure path free it.
    if (index == 0) {
      GfxClumpSetFrame(copy, frame);
      continue;
    }
    // For a list of root, arm, hand, the parent of hand is found at index 1, and its copy goes
    // under made[1], which an earlier pass has filled.
    std::int32_t parent = 0;
    GfxFrameListFindFrame(&frames, static_cast<GfxFrame*>(frames.m_ppFrames[index]->m_Header.m_pParent), &parent);
    GfxFrameAddChild(made[parent], frame);
  }
  // From the back of the list so that front insertion keeps the order.
  for (const GfxLink* link = clump->m_Atomics.m_pPrev; ok && link != &clump->m_Atomics; link = link->m_pPrev) {
    const GfxAtomic* source = ClumpAtomicFromLink(const_cast<GfxLink*>(link));
    GfxAtomic* atomic = GfxAtomicClone(source);
    if (atomic == nullptr) {
      ok = false;
      break;
    }
    std::int32_t frameIndex = 0;
    // An atomic without a frame, or on one outside this hierarchy, is left as GfxAtomicClone
    // returned it.
    if (GfxAtomicGetFrame(source) != nullptr && frames.m_i32NumFrames > 0 &&
        GfxFrameListFindFrame(&frames, GfxAtomicGetFrame(source), &frameIndex) != 0) {
      GfxAtomicSetFrame(atomic, made[frameIndex]);
    }
    GfxClumpAddAtomic(copy, atomic);
  }
  // Both arrays are only scratch and go on success and failure alike; the frames they point to
  // belong to the hierarchies.
  if (made != nullptr) GfxFree(made);
  if (frames.m_ppFrames != nullptr) GfxFrameListRelease(&frames);
  // Done last, so that a plugin's copy function sees the new clump with its frames and atomics in
  // place.
  if (ok) GfxRegistryCopyObject(&g_ClumpRegistry, copy, clump);
  if (!ok) {
    // A frame made after the root hangs in the copy's hierarchy; the root is
    // the copy's frame, so destroying the copy frees them all.
    GfxClumpDestroy(copy);
    return nullptr;
  }
  return copy;
}

// The pool takes its entry size from the registry when it opens, so plugins should be added before
// GfxClumpModuleOpen and before any clump exists.
std::int32_t GfxClumpRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_ClumpRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxClumpRegisterStream(std::int32_t pluginId, GfxPluginStreamRead read, GfxPluginStreamWrite write,
                                    GfxPluginStreamSize size) {
  return GfxRegistryAddStreamCallbacks(&g_ClumpRegistry, pluginId, read, write, size);
}

std::int32_t GfxClumpGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_ClumpRegistry, pluginId);
}

const GfxPluginRegistry* GfxClumpGetRegistry() { return &g_ClumpRegistry; }

std::int32_t GfxClumpStreamGetSize(const GfxClump* clump) {
  if (GfxClumpGetFrame(clump) == nullptr) return -1;
  GfxFrameList frames{nullptr, 0};
  if (GfxFrameListMake(&frames, GfxClumpGetFrame(clump)) == nullptr) return -1;
  const std::int32_t frameBytes = GfxFrameListStreamGetSize(&frames);
  GfxFrameListRelease(&frames);
  ClumpGeometries geometries;
  if (frameBytes < 0 || !ClumpCollectGeometries(clump, &geometries)) return -1;
  // 24 is the header and the three counts of the struct; each 12 is a chunk header, and 16 is a
  // struct header with the 4-byte geometry count. A frame list of 100 bytes gives 24 + 112 + 28 =
  // 164, and a final empty extension brings a clump without objects to 176.
  std::int64_t size = 24 + (static_cast<std::int64_t>(frameBytes) + 12) + 16 + 12;
  for (std::int32_t index = 0; index < geometries.m_i32Count; ++index) {
    const std::int32_t geometry = GfxGeometryStreamGetSize(geometries.m_ppGeometries[index]);
    // From here on -1 marks a failure and the later loops stop on it. The sum is kept in 64 bits
    // so that it can pass the 32-bit limit and be refused at the end.
    size = geometry < 0 ? -1 : size + geometry + 12;
    if (size < 0) break;
  }
  ClumpReleaseGeometries(&geometries);
  for (const GfxLink* link = clump->m_Atomics.m_pNext; size >= 0 && link != &clump->m_Atomics;
       link = link->m_pNext) {
    const std::int32_t extensions =
        GfxRegistryExtensionsSize(GfxAtomicGetRegistry(), ClumpAtomicFromLink(const_cast<GfxLink*>(link)));
    size = extensions < 0 ? -1 : size + 40 + extensions + 12;
  }
  for (const GfxLink* link = clump->m_Lights.m_pNext; size >= 0 && link != &clump->m_Lights; link = link->m_pNext) {
    const std::int32_t light = GfxLightStreamGetSize(ClumpLightFromLink(link));
    // 16 is the struct with the frame index, header included, and 12 is the header of the light's
    // own chunk; cameras count the same way.
    size = light < 0 ? -1 : size + 16 + light + 12;
  }
  for (const GfxLink* link = clump->m_Cameras.m_pNext; size >= 0 && link != &clump->m_Cameras;
       link = link->m_pNext) {
    const std::int32_t camera = GfxCameraStreamGetSize(ClumpCameraFromLink(link));
    size = camera < 0 ? -1 : size + 16 + camera + 12;
  }
  const std::int32_t extensions = GfxRegistryExtensionsSize(&g_ClumpRegistry, clump);
  if (size < 0 || extensions < 0) return -1;
  size += extensions + 12;
  return size > INT32_MAX ? -1 : static_cast<std::int32_t>(size);
}

const GfxClump* GfxClumpStreamWrite(const GfxClump* clump, GfxStream* stream) {
  // Measured before anything is written, so a clump that cannot be sized leaves the stream
  // untouched. A failure further on leaves a partial chunk behind.
  const std::int32_t size = GfxClumpStreamGetSize(clump);
  if (size < 0) return nullptr;
  GfxFrameList frames{nullptr, 0};
  if (GfxFrameListMake(&frames, GfxClumpGetFrame(clump)) == nullptr) return nullptr;
  ClumpGeometries geometries;
  bool ok = ClumpCollectGeometries(clump, &geometries);
  std::uint8_t record[kClumpStructSize] = {};
  ClumpPut32(record, static_cast<std::uint32_t>(GfxClumpCountAtomics(clump)));
  ClumpPut32(record + 4, static_cast<std::uint32_t>(ClumpCountLinks(&clump->m_Lights)));
  ClumpPut32(record + 8, static_cast<std::uint32_t>(ClumpCountLinks(&clump->m_Cameras)));
  ok = ok && ClumpWriteHeader(stream, kGfxChunkClump, static_cast<std::uint32_t>(size)) &&
       ClumpWriteHeader(stream, kGfxChunkStruct, kClumpStructSize) &&
       GfxStreamWrite(stream, record, kClumpStructSize) != nullptr &&
       GfxFrameListStreamWrite(&frames, stream) != nullptr;
  if (ok) {
    // Starts with the count's struct, 12 + 4 bytes. Geometries of 200 and 300 bytes make it 16 +
    // 212 + 312 = 540. No size here can be negative, as GfxClumpStreamGetSize has already refused
    // that.
    std::int64_t listSize = 12 + 4;
    for (std::int32_t index = 0; index < geometries.m_i32Count; ++index) {
      listSize += GfxGeometryStreamGetSize(geometries.m_ppGeometries[index]) + 12;
    }
    std::uint8_t count[4];
    ClumpPut32(count, static_cast<std::uint32_t>(geometries.m_i32Count));
    ok = ClumpWriteHeader(stream, kGfxChunkGeometryList, static_cast<std::uint32_t>(listSize)) &&
         ClumpWriteHeader(stream, kGfxChunkStruct, 4) && GfxStreamWrite(stream, count, 4) != nullptr;
    for (std::int32_t index = 0; ok && index < geometries.m_i32Count; ++index) {
      ok = GfxGeometryStreamWrite(geometries.m_ppGeometries[index], stream) != nullptr;
    }
  }
  // An empty geometry array still marks the atomics as written in a clump:
  // a clump whose atomics have no geometry cannot be written.
  GfxAtomicWriteContext context{stream, &frames, geometries.m_ppGeometries, geometries.m_i32Count, ok ? 1 : 0};
  // Failure comes back through m_i32Success and not through the return value. It starts at 0 when
  // an earlier step failed, and then no atomic is written.
  for (const GfxLink* link = clump->m_Atomics.m_pNext; context.m_i32Success != 0 && link != &clump->m_Atomics;
       link = link->m_pNext) {
    GfxAtomicStreamWrite(ClumpAtomicFromLink(const_cast<GfxLink*>(link)), &context);
  }
  ok = context.m_i32Success != 0;
  // Each light and camera: a struct with its frame's index, then its chunk.
  auto writeFrameIndex = [&](GfxFrame* frame) {
    std::int32_t index = 0;
    // The index has meaning only within this clump's frame list, so an object on a frame outside
    // it makes the whole write fail.
    if (frame == nullptr || GfxFrameListFindFrame(&frames, frame, &index) == 0) {
      PC_LOG(Warn, "gfx", "clump write: a light or camera hangs on no frame of the clump");
      return false;
    }
    std::uint8_t word[4];
    ClumpPut32(word, static_cast<std::uint32_t>(index));
    return ClumpWriteHeader(stream, kGfxChunkStruct, 4) && GfxStreamWrite(stream, word, 4) != nullptr;
  };
  for (const GfxLink* link = clump->m_Lights.m_pNext; ok && link != &clump->m_Lights; link = link->m_pNext) {
    GfxLight* light = ClumpLightFromLink(link);
    ok = writeFrameIndex(GfxLightGetFrame(light)) && GfxLightStreamWrite(light, stream) != nullptr;
  }
  for (const GfxLink* link = clump->m_Cameras.m_pNext; ok && link != &clump->m_Cameras; link = link->m_pNext) {
    GfxCamera* camera = ClumpCameraFromLink(link);
    ok = writeFrameIndex(GfxCameraGetFrame(camera)) && GfxCameraStreamWrite(camera, stream) != nullptr;
  }
  // The references and the frame list have to last until here, since the atomics, lights and
  // cameras are written as indices into them.
  ClumpReleaseGeometries(&geometries);
  GfxFrameListRelease(&frames);
  ok = ok && GfxRegistryWriteExtensions(&g_ClumpRegistry, stream, clump) != nullptr;
  return ok ? clump : nullptr;
}

namespace {

// Reads the geometry list chunk into an array of new geometries.
bool ClumpReadGeometries(GfxStream* stream, ClumpGeometries* out) {
  std::uint32_t listSize = 0;
  if (GfxStreamFindChunk(stream, kGfxChunkGeometryList, &listSize, nullptr) == 0) return false;
  std::uint8_t record[4];
  std::uint32_t structSize = 0;
  if (GfxStreamReadStructChunk(stream, record, sizeof(record), &structSize) == nullptr) return false;
  if (structSize < 4) return ClumpCorrupt("short geometry list struct");
  const auto count = static_cast<std::int32_t>(ClumpGet32(record));
  // Every geometry chunk takes a minimum of bytes of the list chunk, and those
  // bytes must be in the stream.
  if (count < 0 || static_cast<std::uint64_t>(count) * kClumpMinGeometryChunk > listSize ||
      !GfxStreamHolds(stream, static_cast<std::uint32_t>(count * kClumpMinGeometryChunk))) {
    return ClumpCorrupt("geometry count beyond the geometry list");
  }
  if (count == 0) return true;
  out->m_ppGeometries = static_cast<GfxGeometry**>(
      GfxMalloc(sizeof(GfxGeometry*) * static_cast<std::size_t>(count), kGfxClumpGeometryHint));
  if (out->m_ppGeometries == nullptr) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorOutOfMemory);
    return false;
  }
  for (std::int32_t index = 0; index < count; ++index) {
    if (GfxStreamFindChunk(stream, kGfxChunkGeometry, nullptr, nullptr) == 0) return false;
    GfxGeometry* geometry = GfxGeometryStreamRead(stream);
    if (geometry == nullptr) return false;
    // Counted only once it is read, so after a failure the caller's ClumpReleaseGeometries frees
    // just those that exist. The array keeps the reference that comes with the read.
    out->m_ppGeometries[out->m_i32Count++] = geometry;
  }
  return true;
}

}  // namespace

GfxClump* GfxClumpStreamRead(GfxStream* stream) {
  std::uint8_t record[kClumpStructSize];
  std::uint32_t structSize = 0;
  if (GfxStreamReadStructChunk(stream, record, kClumpStructSize, &structSize) == nullptr) return nullptr;
  if (structSize < kClumpStructSize) {
    ClumpCorrupt("short struct");
    return nullptr;
  }
  const auto atomics = static_cast<std::int32_t>(ClumpGet32(record));
  const auto lights = static_cast<std::int32_t>(ClumpGet32(record + 4));
  const auto cameras = static_cast<std::int32_t>(ClumpGet32(record + 8));
  // No upper limit is needed here: nothing is allocated from these counts, and each loop ends at
  // the first object it cannot read.
  if (atomics < 0 || lights < 0 || cameras < 0) {
    ClumpCorrupt("negative count");
    return nullptr;
  }
  GfxClump* clump = GfxClumpCreate();
  if (clump == nullptr) return nullptr;
  GfxFrameList frames{nullptr, 0};
  ClumpGeometries geometries;
  // Frames and geometries must come before the atomics, which refer to both by index.
  bool ok = GfxStreamFindChunk(stream, kGfxChunkFrameList, nullptr, nullptr) != 0 &&
            GfxFrameListStreamRead(stream, &frames) != nullptr;
  if (ok && frames.m_i32NumFrames < 1) ok = ClumpCorrupt("empty frame list");
  // From here the clump owns the hierarchy, so destroying it frees the frames.
  if (ok) GfxClumpSetFrame(clump, frames.m_ppFrames[0]);
  ok = ok && ClumpReadGeometries(stream, &geometries);
  for (std::int32_t index = 0; ok && index < atomics; ++index) {
    GfxAtomic* atomic = nullptr;
    if (GfxStreamFindChunk(stream, kGfxChunkAtomic, nullptr, nullptr) != 0) {
      atomic = GfxAtomicStreamReadIndexed(stream, &frames, geometries.m_ppGeometries, geometries.m_i32Count);
    }
    // A missing chunk and a failed read end the same way; the atomics already added go with the
    // clump.
    if (atomic == nullptr) {
      ok = false;
      break;
    }
    GfxClumpAddAtomic(clump, atomic);
  }
  // Lights and cameras: a struct naming the frame, then the object's chunk.
  auto readFrame = [&](GfxFrame** frame) {
    std::uint8_t word[4];
    std::uint32_t size = 0;
    if (GfxStreamReadStructChunk(stream, word, 4, &size) == nullptr) return false;
    const auto index = static_cast<std::int32_t>(ClumpGet32(word));
    // With 3 frames the valid indices are 0 to 2. A struct of fewer than 4 bytes is refused too,
    // as it cannot hold a whole index.
    if (size < 4 || index < 0 || index >= frames.m_i32NumFrames) {
      PC_LOG(Warn, "gfx", "clump chunk: light or camera frame %d outside the %d frames (struct of %u bytes)", index,
             frames.m_i32NumFrames, size);
      return false;
    }
    *frame = frames.m_ppFrames[index];
    return true;
  };
  // GfxClumpAddLight and GfxClumpAddCamera would refuse the objects, and the loops below ignore
  // their answers, so the objects would end up with no owner. Either missing offset is enough to
  // refuse, even if only the other kind is present.
  if (ok && (lights > 0 || cameras > 0) && (g_i32ClumpLightLinkOffset < 0 || g_i32ClumpCameraLinkOffset < 0)) {
    ok = ClumpCorrupt("lights or cameras without the clump-link extension");
  }
  for (std::int32_t index = 0; ok && index < lights; ++index) {
    GfxFrame* frame = nullptr;
    GfxLight* light = nullptr;
    ok = readFrame(&frame) && GfxStreamFindChunk(stream, kGfxChunkLight, nullptr, nullptr) != 0 &&
         (light = GfxLightStreamRead(stream)) != nullptr;
    // On failure no light is left outside the clump: the read is the last step that can fail, and
    // a light that was read is linked straight after it.
    if (!ok) break;
    GfxLightSetFrame(light, frame);
    GfxClumpAddLight(clump, light);
  }
  for (std::int32_t index = 0; ok && index < cameras; ++index) {
    GfxFrame* frame = nullptr;
    GfxCamera* camera = nullptr;
    ok = readFrame(&frame) && GfxStreamFindChunk(stream, kGfxChunkCamera, nullptr, nullptr) != 0 &&
         (camera = GfxCameraStreamRead(stream)) != nullptr;
    if (!ok) break;
    GfxCameraSetFrame(camera, frame);
    GfxClumpAddCamera(clump, camera);
  }
  // Drops the references the array held; only the frame array goes with the list, as the clump
  // still uses the frames.
  ClumpReleaseGeometries(&geometries);
  if (frames.m_ppFrames != nullptr) GfxFrameListRelease(&frames);
  if (!ok) {
    GfxErrorRecord(kGfxWorldErrorModule, kGfxErrorShortRead);
    GfxClumpDestroy(clump);
    return nullptr;
  }
  // Extensions come last in the chunk, so a plugin reads its data into a clump that already has
  // all its objects.
  if (GfxRegistryReadExtensions(&g_ClumpRegistry, stream, clump) == nullptr) {
    GfxClumpDestroy(clump);
    return nullptr;
  }
  return clump;
}
