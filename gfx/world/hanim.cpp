// Animated frame hierarchies: the frame extension, its stream, and the update
// of node and frame matrices from the interpolated keyframes.

#include "gfx/world/hanim.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "gfx/core/chunk.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/frame.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"
#include "gfx/core/stream_objects.h"
#include "gfx/world/world_lock.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kHAnimLogCategory = "gfx.hanim";
constexpr std::uint32_t kHAnimHint = GfxMemoryHint(3, 0x11E);
// Largest interpolated keyframe a data file may ask for (stored bytes).
constexpr std::int32_t kHAnimMaxStoredKeyframeSize = 0x10000;

// Frame extension data, reached through HAnimExt. A node id of -1 with a null hierarchy is the
// constructed state and takes no bytes in a stream. The pointer alone is not ownership: the
// hierarchy's m_pParentFrame must point back at the frame.
struct HAnimFrameExt {
  std::int32_t m_i32NodeId;
  GfxAnimHierarchy* m_pHierarchy;
};

// Stays -1 until GfxAnimHierarchyPluginAttach stores the real offset, so no extension may be
// touched before the attach.
std::int32_t g_i32HAnimFrameOffset = -1;

HAnimFrameExt* HAnimExt(const void* frame) {
  return GfxPluginData<HAnimFrameExt>(const_cast<void*>(frame), g_i32HAnimFrameOffset);
}

// Hierarchy records come from the plugin's pool while the engine is open,
// else from the memory functions. Frames with hierarchies are read on the
// streaming thread too: the pool is used under the world-layer lock.
constexpr std::int32_t kHAnimRecordsPerBlock = 128;
constexpr std::uint32_t kHAnimPoolHint = GfxMemoryHint(4, 0x11E);
GfxFreeList* g_pHAnimRecords = nullptr;

void HAnimCountUsed(void* /*entry*/, void* data) { ++*static_cast<std::int32_t*>(data); }

void* HAnimEngineOpen(void* object, std::int32_t, std::int32_t) {
  const GfxWorldLayerLock lock;
  if (g_pHAnimRecords == nullptr) {
    g_pHAnimRecords = GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxAnimHierarchy)),
                                                    kHAnimRecordsPerBlock, kGfxFreeListMinAlignment, 1, nullptr,
                                                    kHAnimPoolHint);
    if (g_pHAnimRecords == nullptr) return nullptr;
  }
  GfxKeyframeRegisterStandard();
  return object;
}

// Destroys the pool only when no record is in use. Count and destruction share one hold of the
// lock, so no thread that honours it can take a record in between.
void* HAnimEngineClose(void* object, std::int32_t, std::int32_t) {
  const GfxWorldLayerLock lock;
  if (g_pHAnimRecords == nullptr) return object;
  // A hierarchy still alive keeps its record: the pool stays for the next
  // open rather than leave the record in freed memory.
  std::int32_t used = 0;
  GfxFreeListForAllUsed(g_pHAnimRecords, HAnimCountUsed, &used);
  if (used > 0) {
    PC_LOG(Warn, kHAnimLogCategory, "%d hierarchies alive at close: their pool is kept", used);
    return object;
  }
  GfxFreeListDestroy(g_pHAnimRecords);
  g_pHAnimRecords = nullptr;
  return object;
}

// Releases what HAnimAllocate made. A sub-hierarchy uses its parent's matrices and node table, so
// only its interpolator and record go. The record is last because the other pointers are read from
// it.
void HAnimFreeData(GfxAnimHierarchy* hierarchy) {
  if ((hierarchy->m_i32Flags & kGfxAnimHierarchySub) == 0) {
    GfxFree(hierarchy->m_pMatrixBlock);
    GfxFree(hierarchy->m_pNodeInfo);
  }
  GfxFree(hierarchy->m_pInterpolator);
  const GfxWorldLayerLock lock;
  GfxFreeListFreeOrHeap(g_pHAnimRecords, hierarchy);
}

// A hierarchy record with its interpolator, matrix block and node info; the
// nodes are left for the caller to fill.
GfxAnimHierarchy* HAnimAllocate(std::int32_t numNodes, std::int32_t flags, std::int32_t maxKeyframeSize) {
  GfxAnimHierarchy* hierarchy = nullptr;
  {
    const GfxWorldLayerLock lock;
    hierarchy =
        static_cast<GfxAnimHierarchy*>(GfxFreeListAllocOrHeap(g_pHAnimRecords, sizeof(GfxAnimHierarchy), kHAnimHint));
  }
  if (hierarchy == nullptr) return nullptr;
  std::memset(hierarchy, 0, sizeof(*hierarchy));
  hierarchy->m_i32Flags = flags;
  hierarchy->m_i32NumNodes = numNodes;
  hierarchy->m_pParentHierarchy = hierarchy;
  hierarchy->m_i32RootParentOffset = -1;
  hierarchy->m_pInterpolator = GfxAnimInterpolatorCreate(numNodes, maxKeyframeSize);
  bool ok = hierarchy->m_pInterpolator != nullptr;
  if (ok && (flags & kGfxAnimHierarchyNoMatrices) == 0) {
    // The 15 spare bytes leave room to round up to a 16-byte boundary: a block at 0x1004 gives
    // (0x1004 + 15) & ~15 = 0x1010. A failed allocation rounds 0 to 0, so the array pointer is
    // null too. Only m_pMatrixBlock may be passed to GfxFree.
    hierarchy->m_pMatrixBlock = GfxMalloc(static_cast<std::size_t>(numNodes) * sizeof(GfxMatrix) + 15, kHAnimHint);
    const auto address = reinterpret_cast<std::uintptr_t>(hierarchy->m_pMatrixBlock);
    hierarchy->m_pMatrixArray = reinterpret_cast<GfxMatrix*>((address + 15) & ~static_cast<std::uintptr_t>(15));
    ok = hierarchy->m_pMatrixBlock != nullptr;
  }
  if (ok) {
    hierarchy->m_pNodeInfo = static_cast<GfxAnimNodeInfo*>(
        GfxCalloc(static_cast<std::size_t>(numNodes > 0 ? numNodes : 1), sizeof(GfxAnimNodeInfo), kHAnimHint));
    ok = hierarchy->m_pNodeInfo != nullptr;
  }
  if (!ok) {
    GfxErrorRecord(0, kGfxErrorOutOfMemory);
    // With the sub bit set, HAnimFreeData would skip the matrix block and node info, which here
    // belong to this record.
    hierarchy->m_i32Flags &= ~kGfxAnimHierarchySub;
    HAnimFreeData(hierarchy);
    return nullptr;
  }
  return hierarchy;
}

void* HAnimFrameConstruct(void* frame, std::int32_t, std::int32_t) {
  HAnimExt(frame)->m_i32NodeId = -1;
  HAnimExt(frame)->m_pHierarchy = nullptr;
  return frame;
}

// Clears the frame bindings in the node table before the table can be freed, then frees the
// hierarchy only if this frame is its owner.
void* HAnimFrameDestruct(void* frame, std::int32_t, std::int32_t) {
  HAnimFrameExt* ext = HAnimExt(frame);
  GfxAnimHierarchy* hierarchy = ext->m_pHierarchy;
  if (hierarchy != nullptr) {
    for (std::int32_t i = 0; i < hierarchy->m_i32NumNodes; ++i) hierarchy->m_pNodeInfo[i].m_pFrame = nullptr;
    if (hierarchy->m_pParentFrame == frame) HAnimFreeData(hierarchy);
  }
  ext->m_pHierarchy = nullptr;
  ext->m_i32NodeId = -1;
  return frame;
}

// The node id is always copied; the hierarchy is cloned only when the source owns it and it is not
// a sub-hierarchy. The clone's interpolator and matrices are new and do not take over the source's
// contents, so it needs keyframes and an update of its own. Null reports a failed allocation.
void* HAnimFrameCopy(void* destination, const void* source, std::int32_t, std::int32_t) {
  const HAnimFrameExt* from = HAnimExt(source);
  HAnimFrameExt* to = HAnimExt(destination);
  to->m_i32NodeId = from->m_i32NodeId;
  const GfxAnimHierarchy* hierarchy = from->m_pHierarchy;
  if (hierarchy != nullptr && hierarchy->m_pParentFrame == source &&
      (hierarchy->m_i32Flags & kGfxAnimHierarchySub) == 0) {
    GfxAnimHierarchy* copy = HAnimAllocate(hierarchy->m_i32NumNodes, hierarchy->m_i32Flags,
                                           hierarchy->m_pInterpolator->m_i32MaxInterpKeyframeSize);
    if (copy == nullptr) return nullptr;
    for (std::int32_t i = 0; i < hierarchy->m_i32NumNodes; ++i) {
      copy->m_pNodeInfo[i] = hierarchy->m_pNodeInfo[i];
      // The source's bindings point at its own skeleton; kept, they would make the clone's update
      // move the source's frames.
      copy->m_pNodeInfo[i].m_pFrame = nullptr;
    }
    copy->m_pParentFrame = static_cast<GfxFrame*>(destination);
    to->m_pHierarchy = copy;
  }
  return destination;
}

// Decides whether a hierarchy goes into the stream. The size and write callbacks both ask here, so
// they follow the same choice.
bool HAnimOwnsWritable(const void* frame, const GfxAnimHierarchy* hierarchy) {
  return hierarchy != nullptr && hierarchy->m_pParentFrame == frame &&
         (hierarchy->m_i32Flags & kGfxAnimHierarchySub) == 0;
}

// Has to agree with HAnimStreamWrite: 12 bytes for version, node id and count, 8 for flags and
// keyframe size, 12 for each node. An owner of 3 nodes gives 20 + 36 = 56; a frame with just a
// node id gives 12.
std::int32_t HAnimStreamSize(const void* frame, std::int32_t, std::int32_t) {
  const HAnimFrameExt* ext = HAnimExt(frame);
  if (ext->m_i32NodeId == -1 && ext->m_pHierarchy == nullptr) return 0;
  if (!HAnimOwnsWritable(frame, ext->m_pHierarchy)) return 12;
  return 20 + 12 * ext->m_pHierarchy->m_i32NumNodes;
}

GfxStream* HAnimStreamWrite(GfxStream* stream, std::int32_t, const void* frame, std::int32_t, std::int32_t) {
  const HAnimFrameExt* ext = HAnimExt(frame);
  const GfxAnimHierarchy* hierarchy = ext->m_pHierarchy;
  const bool owns = HAnimOwnsWritable(frame, hierarchy);
  const std::int32_t head[3] = {kGfxAnimHierarchyChunkVersion, ext->m_i32NodeId, owns ? hierarchy->m_i32NumNodes : 0};
  if (GfxStreamWriteInt32Array(stream, head, sizeof(head)) == nullptr) return nullptr;
  if (!owns) return stream;
  // The file keeps the keyframe size of the 32-bit layout: two 4-byte pointers.
  const std::int32_t stored =
      hierarchy->m_pInterpolator->m_i32MaxInterpKeyframeSize - 2 * (static_cast<std::int32_t>(sizeof(void*)) - 4);
  // With 8-byte pointers the subtraction is 2 * (8 - 4) = 8, so 72 bytes in memory are stored as
  // 64; with 4-byte pointers it is 0. The stored size therefore does not depend on the build.
  const std::int32_t more[2] = {hierarchy->m_i32Flags, stored};
  if (GfxStreamWriteInt32Array(stream, more, sizeof(more)) == nullptr) return nullptr;
  for (std::int32_t i = 0; i < hierarchy->m_i32NumNodes; ++i) {
    const GfxAnimNodeInfo& node = hierarchy->m_pNodeInfo[i];
    const std::int32_t values[3] = {node.m_i32NodeId, node.m_i32NodeIndex, node.m_i32Flags};
    if (GfxStreamWriteInt32Array(stream, values, sizeof(values)) == nullptr) return nullptr;
  }
  return stream;
}

GfxStream* HAnimStreamFail(const char* what) {
  PC_LOG(Warn, kHAnimLogCategory, "frame animation extension rejected: %s", what);
  GfxErrorRecord(kGfxModuleAnimToolkit, kGfxErrorAnimBadData);
  return nullptr;
}

GfxStream* HAnimStreamRead(GfxStream* stream, std::int32_t length, void* frame, std::int32_t, std::int32_t) {
  std::int32_t head[3] = {};
  if (length < 12) return HAnimStreamFail("shorter than its header");
  if (GfxStreamReadArray(stream, head, sizeof(head)) == nullptr) return nullptr;
  if (head[0] != kGfxAnimHierarchyChunkVersion) {
    PC_LOG(Warn, kHAnimLogCategory, "frame animation extension of version 0x%x", static_cast<unsigned>(head[0]));
    return nullptr;
  }
  HAnimFrameExt* ext = HAnimExt(frame);
  ext->m_i32NodeId = head[1];
  const std::int32_t count = head[2];
  if (count <= 0) return stream;
  // Dividing avoids the overflow that 12 * count could have. With length 56, (56 - 20) / 12 = 3,
  // so a count of 3 passes and 4 is rejected.
  if ((length - 20) / 12 < count || length < 20) return HAnimStreamFail("node count past the chunk");
  std::int32_t more[2] = {};
  if (GfxStreamReadArray(stream, more, sizeof(more)) == nullptr) return nullptr;
  // The lower bound is the two 4-byte pointers of the stored layout; the upper one limits the
  // keyframe size a file can request from the interpolator.
  if (more[1] < 8 || more[1] > kHAnimMaxStoredKeyframeSize) return HAnimStreamFail("keyframe size");
  // A sub-hierarchy needs a live parent, and the stream carries no reference to one.
  if ((more[0] & kGfxAnimHierarchySub) != 0) return HAnimStreamFail("sub-hierarchy streamed");
  GfxAnimHierarchy* hierarchy = HAnimAllocate(count, more[0], GfxAnimKeyframeBytesFromStored(more[1]));
  if (hierarchy == nullptr) return nullptr;
  for (std::int32_t i = 0; i < count; ++i) {
    std::int32_t values[3] = {};
    if (GfxStreamReadArray(stream, values, sizeof(values)) == nullptr) {
      HAnimFreeData(hierarchy);
      return nullptr;
    }
    hierarchy->m_pNodeInfo[i] = GfxAnimNodeInfo{values[0], values[1], values[2], nullptr};
  }
  // Owner and extension are linked only after every node has been read, so a failed read leaves no
  // half-filled hierarchy on the frame.
  hierarchy->m_pParentFrame = static_cast<GfxFrame*>(frame);
  ext->m_pHierarchy = hierarchy;
  return stream;
}

// World matrix of the frame's parent; identity without one. A dirty
// hierarchy is composed from the modelling matrices without synchronising.
GfxMatrix HAnimFrameSpace(GfxFrame* frame) {
  GfxMatrix out{};
  GfxFrame* parent = frame != nullptr ? GfxFrameGetParent(frame) : nullptr;
  if (parent == nullptr) {
    GfxMatrixSetIdentityRows(&out);
    out.type = kGfxMatrixIdentityType;
    return out;
  }
  if ((GfxFrameGetDirtyFlags(parent) & kGfxFrameHierarchyMatricesDirty) == 0) return parent->m_LTM;
  out = parent->m_Modelling;
  // Each ancestor multiplies on the right: for a parent P under G under R the result is P * G * R,
  // the same order as local * parent in the update.
  for (GfxFrame* up = GfxFrameGetParent(parent); up != nullptr; up = GfxFrameGetParent(up)) {
    GfxMatrix product{};
    GfxMatrixMultiply(&product, &out, &up->m_Modelling);
    out = product;
  }
  return out;
}

}  // namespace

// Registers the engine callbacks, the frame extension and the stream callbacks in turn, and
// returns 1 only if all three succeed. A failure leaves the earlier registrations in place.
std::int32_t GfxAnimHierarchyPluginAttach() {
  if (GfxEngineRegisterPlugin(0, kGfxModuleAnimHierarchy, HAnimEngineOpen, HAnimEngineClose) < 0) return 0;
  // The frame registry outlives engine sessions: a second attach gets the
  // offset of the first.
  const std::int32_t offset = GfxFrameRegisterPlugin(static_cast<std::int32_t>(sizeof(HAnimFrameExt)),
                                                     kGfxModuleAnimHierarchy, HAnimFrameConstruct,
                                                     HAnimFrameDestruct, HAnimFrameCopy);
  if (offset < 0) return 0;
  g_i32HAnimFrameOffset = offset;
  return GfxFrameRegisterStream(kGfxModuleAnimHierarchy, HAnimStreamRead, HAnimStreamWrite, HAnimStreamSize) >= 0
             ? 1
             : 0;
}

// Builds a hierarchy that no frame owns yet. Node i gets index i, and a null flags or ids array
// gives 0 for each node. Zero nodes are accepted; a negative count is refused with an error.
GfxAnimHierarchy* GfxAnimHierarchyCreate(std::int32_t numNodes, const std::int32_t* nodeFlags,
                                         const std::int32_t* nodeIds, std::int32_t flags,
                                         std::int32_t maxKeyframeSize) {
  if (numNodes < 0) {
    GfxErrorRecord(0, kGfxErrorInvalidEnum);
    return nullptr;
  }
  GfxAnimHierarchy* hierarchy = HAnimAllocate(numNodes, flags & ~kGfxAnimHierarchySub, maxKeyframeSize);
  if (hierarchy == nullptr) return nullptr;
  hierarchy->m_i32Flags = flags;
  for (std::int32_t i = 0; i < numNodes; ++i) {
    hierarchy->m_pNodeInfo[i] = GfxAnimNodeInfo{nodeIds != nullptr ? nodeIds[i] : 0, i,
                                                nodeFlags != nullptr ? nodeFlags[i] : 0, nullptr};
  }
  return hierarchy;
}

void GfxAnimHierarchyDestroy(GfxAnimHierarchy* hierarchy) {
  if (hierarchy != nullptr) HAnimFreeData(hierarchy);
}

// The previous hierarchy is detached, not freed: the caller has to destroy it or give it to a
// frame. Null only detaches. Setting the current hierarchy again works because its owner is
// cleared first and set afterwards.
std::int32_t GfxFrameSetAnimHierarchy(GfxFrame* frame, GfxAnimHierarchy* hierarchy) {
  HAnimFrameExt* ext = HAnimExt(frame);
  if (ext->m_pHierarchy != nullptr) ext->m_pHierarchy->m_pParentFrame = nullptr;
  ext->m_pHierarchy = hierarchy;
  if (hierarchy != nullptr) hierarchy->m_pParentFrame = frame;
  return 1;
}

GfxAnimHierarchy* GfxFrameGetAnimHierarchy(GfxFrame* frame) { return HAnimExt(frame)->m_pHierarchy; }

std::int32_t GfxFrameSetAnimNodeId(GfxFrame* frame, std::int32_t id) {
  HAnimExt(frame)->m_i32NodeId = id;
  return 1;
}

std::int32_t GfxFrameGetAnimNodeId(GfxFrame* frame) { return HAnimExt(frame)->m_i32NodeId; }

// Linear search returning the position in the node table, which also indexes the matrices and
// keyframes. The first of duplicate ids wins; -1 means not found.
std::int32_t GfxAnimHierarchyGetNodeIndex(GfxAnimHierarchy* hierarchy, std::int32_t id) {
  for (std::int32_t i = 0; i < hierarchy->m_i32NumNodes; ++i) {
    if (hierarchy->m_pNodeInfo[i].m_i32NodeId == id) return i;
  }
  return -1;
}

GfxMatrix* GfxAnimHierarchyGetMatrices(GfxAnimHierarchy* hierarchy) { return hierarchy->m_pMatrixArray; }

// Walks the nodes in table order, computing each as local * parent, with the parent taken from the
// previous node or a stack. Before that it picks root, the parent of the first node, and space,
// which takes owner-relative matrices to the world. The keyframes must be interpolated beforehand,
// and a parent hierarchy updated before its sub-hierarchies.
std::int32_t GfxAnimHierarchyUpdateMatrices(GfxAnimHierarchy* hierarchy) {
  const std::int32_t flags = hierarchy->m_i32Flags;
  const bool matrices = (flags & kGfxAnimHierarchyNoMatrices) == 0 && hierarchy->m_pMatrixArray != nullptr;
  GfxMatrix identity{};
  GfxMatrixSetIdentityRows(&identity);
  identity.type = kGfxMatrixIdentityType;

  GfxMatrix root{};  // P of the root node
  GfxMatrix space = identity;  // E
  const GfxAnimHierarchy* parentHierarchy = hierarchy->m_pParentHierarchy;
  if (!matrices) {
    // Without a matrix array the walk runs directly in world space, so results go to m_LTM as they
    // are, even with the local-space flag set.
    root = HAnimFrameSpace(hierarchy->m_pParentFrame);
  } else if ((flags & kGfxAnimHierarchySub) != 0 && hierarchy->m_i32RootParentOffset >= 0 &&
             parentHierarchy != nullptr && parentHierarchy->m_pMatrixArray != nullptr &&
             hierarchy->m_i32RootParentOffset < parentHierarchy->m_i32NumNodes) {
    // Continues from the parent's node that the sub-hierarchy hangs on. If node matrices are
    // relative to the owner, the frames also need the transform above the parent hierarchy's
    // owner.
    root = parentHierarchy->m_pMatrixArray[hierarchy->m_i32RootParentOffset];
    if ((flags & kGfxAnimHierarchyUpdateWorld) != 0 && (flags & kGfxAnimHierarchyLocalSpace) != 0) {
      space = HAnimFrameSpace(parentHierarchy->m_pParentFrame);
    }
  } else if ((flags & kGfxAnimHierarchyLocalSpace) != 0) {
    // Owner-relative nodes start from identity; the transform above the owner is fetched only if
    // frames will receive world matrices.
    root = identity;
    if ((flags & kGfxAnimHierarchyUpdateWorld) != 0) space = HAnimFrameSpace(hierarchy->m_pParentFrame);
  } else {
    space = HAnimFrameSpace(hierarchy->m_pParentFrame);
    root = space;
  }

  // The loop writes world matrices itself, so the root is queued with just the objects-dirty bit
  // instead of marking each frame through GfxFrameMarkDirty.
  if ((flags & kGfxAnimHierarchyUpdateWorld) != 0 && GfxFrameDirtyListEnabled != 0 &&
      hierarchy->m_pParentFrame != nullptr) {
    GfxFrame* top = GfxFrameGetRoot(hierarchy->m_pParentFrame);
    GfxFrameDirtyListInsert(top);
    top->m_Header.m_u8PrivateFlags |= kGfxFrameHierarchyObjectsDirty;
  }

  // The stack holds copies; a pop with nothing pushed (a bad node table)
  // falls back to the root's parent. Pushes never outnumber the nodes, so
  // room for the node count is reserved once and kept: updating every frame
  // allocates nothing after the largest hierarchy's first update.
  thread_local std::vector<GfxMatrix> t_Stack;
  std::vector<GfxMatrix>& stack = t_Stack;
  stack.clear();
  if (stack.capacity() < static_cast<std::size_t>(std::max(hierarchy->m_i32NumNodes, 0)))
    stack.reserve(static_cast<std::size_t>(hierarchy->m_i32NumNodes));
  GfxMatrix parent = root;
  GfxAnimInterpolator* interpolator = hierarchy->m_pInterpolator;
  for (std::int32_t i = 0; i < hierarchy->m_i32NumNodes; ++i) {
    GfxMatrix local{};
    void* keyframe = GfxAnimInterpolatorGetKeyframe(interpolator, i);
    if (interpolator->m_pfnApply != nullptr) {
      interpolator->m_pfnApply(&local, keyframe);
    } else {
      GfxKeyframeToMatrix(&local, keyframe);
    }
    GfxMatrix temporary{};
    GfxMatrix* node = matrices ? &hierarchy->m_pMatrixArray[i] : &temporary;
    GfxMatrixMultiply(node, &local, &parent);

    const GfxAnimNodeInfo& info = hierarchy->m_pNodeInfo[i];
    GfxFrame* frame = info.m_pFrame;
    if (frame != nullptr) {
      if ((flags & kGfxAnimHierarchyUpdateModelling) != 0) frame->m_Modelling = local;
      if ((flags & kGfxAnimHierarchyUpdateWorld) != 0) {
        if (matrices && (flags & kGfxAnimHierarchyLocalSpace) != 0) {
          GfxMatrixMultiply(&frame->m_LTM, node, &space);
        } else {
          frame->m_LTM = *node;
        }
        // The world matrix has just been written, so its dirty bit is dropped, while the frame's
        // objects are flagged because their transform changed.
        frame->m_Header.m_u8PrivateFlags =
            static_cast<std::uint8_t>((frame->m_Header.m_u8PrivateFlags & ~kGfxFrameMatrixDirty) | kGfxFrameObjectsDirty);
      } else if ((flags & kGfxAnimHierarchyUpdateModelling) != 0) {
        // Only the modelling matrix changed, so m_LTM is out of date and the frame goes through
        // the normal dirty marking.
        GfxFrameMarkDirty(frame);
      }
    }

    // The flags describe the step to the next node. For a root R with children X and Y, where X
    // has a child Z, the table is R 0, X push, Z pop, Y pop: X saves R and becomes the parent of
    // Z, Z's pop brings R back for Y, and Y's pop ends the walk.
    switch (info.m_i32Flags & (kGfxAnimNodePop | kGfxAnimNodePush)) {
      case 0:
        parent = *node;
        break;
      case kGfxAnimNodePop:
        if (stack.empty()) {
          parent = root;
        } else {
          parent = stack.back();
          stack.pop_back();
        }
        break;
      case kGfxAnimNodePush:
        stack.push_back(parent);
        parent = *node;
        break;
      // Both flags mark a leaf whose sibling comes next: a push and a pop would cancel out, so
      // parent stays as it is.
      default:
        break;
    }
  }
  return 1;
}
