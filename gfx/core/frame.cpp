/*
 * Keeps trees of frames whose world matrices are derived lazily from their modelling matrices. A
 * change edits a modelling matrix and marks the frame, which sets bits on it and on its root and
 * queues the root in the engine's dirty list. World matrices are then refreshed on demand for one
 * hierarchy, or by the dirty-list pass, which also runs the sync callbacks of attached objects.
 * Frames come from a free list made when the module opens. Parent, child and sibling links are
 * changed without taking a lock.
 */
#include "gfx/core/frame.h"

#include <cstddef>
#include <mutex>

#include "gfx/core/detail/frame_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/free_list.h"
#include "gfx/core/math_matrix.h"
#include "gfx/core/object_lock.h"

// While this is zero no root is queued and GfxFrameSyncDirtyList returns at once; roots queued
// earlier stay linked.
std::int32_t GfxFrameDirtyListEnabled = 1;

namespace {
// A loading thread keeps its hierarchies out of the engine's dirty list until
// the main thread adopts them.
thread_local bool t_bFrameDirtyListDeferred = false;
}  // namespace

namespace {

struct FrameModule {
  GfxFreeList* m_pFrames;
};

constexpr std::uint32_t kHintFrameList = 0x4000E;
constexpr std::uint32_t kHintFrame = 0x3000E;
constexpr std::int32_t kFramesPerBlock = 50;
constexpr std::int32_t kFrameAlignment = 4;

GfxPluginRegistry g_frameRegistry = GfxPluginRegistryMake(sizeof(GfxFrame));
std::int32_t g_i32FrameModuleOffset = -1;
// GfxFrameCreate returns null while this is zero or less, before it touches the module data.
std::int32_t g_i32FrameOpenCount = 0;

FrameModule* TheFrameModule() { return GfxEngineModuleData<FrameModule>(g_i32FrameModuleOffset); }

GfxLink* DirtyFrames() { return &GfxEngineGetGlobals()->m_DirtyFrames; }

// The list links address the m_DirtyLink member, so stepping back by its offset gives the frame.
// The list head lies in no frame and must not be passed.
GfxFrame* FrameFromDirtyLink(GfxLink* link) {
  return reinterpret_cast<GfxFrame*>(reinterpret_cast<char*>(link) - offsetof(GfxFrame, m_DirtyLink));
}

// Membership follows the link itself rather than the hierarchy bits: a frame
// out of the list is linked to itself. The bits alone cannot tell (the switch
// may have changed since the root was inserted, and scene code clears bits
// directly), and unlinking on their word could leave a freed frame in the list
// or link a root twice.
bool InDirtyList(const GfxFrame* frame) { return frame->m_DirtyLink.m_pNext != &frame->m_DirtyLink; }

// InDirtyList stays right only if the removal leaves the link pointing at itself. Callers hold the
// object mutex.
void LeaveDirtyList(GfxFrame* frame) { GfxLinkRemove(&frame->m_DirtyLink); }

void InitIdentity(GfxMatrix* m) {
  GfxMatrixSetIdentityRows(m);
  m->type = kGfxMatrixIdentityType;
  m->pad1 = m->pad2 = m->pad3 = 0;
}

// A new frame is a hierarchy of one, its own root. It starts with no dirty bits because both
// matrices are identity and already agree.
GfxFrame* GfxFrameInit(GfxFrame* frame) {
  frame->m_Header = GfxObjectHeader{kGfxObjectTypeFrame, 0, 0, 0, nullptr};
  GfxLinkInitHead(&frame->m_DirtyLink);
  GfxLinkInitHead(&frame->m_Objects);
  InitIdentity(&frame->m_Modelling);
  InitIdentity(&frame->m_LTM);
  frame->m_pChild = nullptr;
  frame->m_pNext = nullptr;
  frame->m_pRoot = frame;
  return frame;
}

void GfxFrameSetRoot(GfxFrame* frame, GfxFrame* root) {
  frame->m_pRoot = root;
  for (GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext) GfxFrameSetRoot(child, root);
}

void SetRootOfChildren(GfxFrame* frame, GfxFrame* root) {
  for (GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext) GfxFrameSetRoot(child, root);
}

// The child list is singly linked, so a frame that is not first is found by walking until a
// sibling points to it. The parent must exist and hold the frame, or the walk would run off the
// end.
void UnlinkFromParent(GfxFrame* frame) {
  GfxFrame* parent = GfxFrameGetParent(frame);
  if (parent->m_pChild == frame) {
    parent->m_pChild = frame->m_pNext;
    return;
  }
  GfxFrame* previous = parent->m_pChild;
  while (previous->m_pNext != frame) previous = previous->m_pNext;
  previous->m_pNext = frame->m_pNext;
}

// Detaches a frame that has a parent and makes it the root of its subtree.
void MakeRoot(GfxFrame* frame) {
  // Unlinking reads both the parent and the sibling pointer, so they are cleared only afterwards.
  UnlinkFromParent(frame);
  frame->m_Header.m_pParent = nullptr;
  frame->m_pNext = nullptr;
  frame->m_pRoot = frame;
  SetRootOfChildren(frame, frame);
}

void ClearFlags(GfxFrame* frame, std::uint8_t bits) {
  frame->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(frame->m_Header.m_u8PrivateFlags & ~bits);
}

// The inherited bits gather those of the ancestors, so a dirty matrix forces a new product for
// everything below it. If the root is clean, child A is dirty and A's child B is not, then A and B
// are multiplied but a clean sibling of A is not. Parents come before children because each
// product reads the parent's finished world matrix.
void UpdateBelow(GfxFrame* frame, std::uint8_t inherited) {
  const std::uint8_t flags = static_cast<std::uint8_t>(inherited | frame->m_Header.m_u8PrivateFlags);
  if (flags & kGfxFrameMatrixDirty) {
    GfxMatrixMultiply(&frame->m_LTM, &frame->m_Modelling, &GfxFrameGetParent(frame)->m_LTM);
    ClearFlags(frame, kGfxFrameMatrixDirty);
  }
  for (GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext) UpdateBelow(child, flags);
}

// Brings the world matrices of a hierarchy up to date. No object callback
// runs here; bits 0x02 and 0x08 stay for the object synchronisation.
void GfxFrameUpdateWorldMatrices(GfxFrame* root) {
  const std::uint8_t flags = root->m_Header.m_u8PrivateFlags;
  if (flags & kGfxFrameMatrixDirty) root->m_LTM = root->m_Modelling;
  for (GfxFrame* child = root->m_pChild; child != nullptr; child = child->m_pNext) UpdateBelow(child, flags);
  // A hierarchy bit that stays set makes GfxFrameDirtyListInsert skip this root, so its objects
  // are synchronised only if it is already queued or is adopted later.
  root->m_Header.m_u8PrivateFlags =
      static_cast<std::uint8_t>(flags & ~(kGfxFrameHierarchyMatricesDirty | kGfxFrameMatrixDirty));
}

void SyncObjects(GfxFrame* frame) {
  GfxLink* const head = &frame->m_Objects;
  for (GfxLink* link = head->m_pNext; link != head;) {
    // Read before the callback, so a callback may detach its own object, but it must not detach
    // the one after it.
    GfxLink* const next = link->m_pNext;
    GfxFrameObject* object = GfxFrameObjectFromLink(link);
    if (object->m_pfnSync != nullptr) object->m_pfnSync(object);
    link = next;
  }
}

// The world matrix is written before the objects are synchronised, so their callbacks see the new
// value. Callbacks run on every frame of the subtree, whether or not its objects bit is set.
void SyncBelowWithMatrices(GfxFrame* frame, std::uint8_t inherited) {
  const std::uint8_t flags = static_cast<std::uint8_t>(inherited | frame->m_Header.m_u8PrivateFlags);
  if (flags & kGfxFrameMatrixDirty)
    GfxMatrixMultiply(&frame->m_LTM, &frame->m_Modelling, &GfxFrameGetParent(frame)->m_LTM);
  SyncObjects(frame);
  ClearFlags(frame, kGfxFrameMatrixDirty | kGfxFrameObjectsDirty);
  for (GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext)
    SyncBelowWithMatrices(child, flags);
}

// Serves a hierarchy whose matrices are already current, for example when GfxFrameGetWorldMatrix
// refreshed them while the root was still queued.
void SyncBelowObjectsOnly(GfxFrame* frame) {
  SyncObjects(frame);
  ClearFlags(frame, kGfxFrameObjectsDirty);
  for (GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext) SyncBelowObjectsOnly(child);
}

void GfxFrameSyncRoot(GfxFrame* root) {
  const std::uint8_t flags = root->m_Header.m_u8PrivateFlags;
  if (flags & kGfxFrameHierarchyMatricesDirty) {
    if (flags & kGfxFrameMatrixDirty) root->m_LTM = root->m_Modelling;
    SyncObjects(root);
    const auto inherited = static_cast<std::uint8_t>(flags & kGfxFrameMatrixDirty);
    for (GfxFrame* child = root->m_pChild; child != nullptr; child = child->m_pNext)
      SyncBelowWithMatrices(child, inherited);
  } else {
    SyncObjects(root);
    for (GfxFrame* child = root->m_pChild; child != nullptr; child = child->m_pNext) SyncBelowObjectsOnly(child);
  }
  root->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(flags & 0xF0);
}

void ReleaseFrame(GfxFrame* frame) {
  const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
  // The entry goes back to the free list, so a link left in the dirty list would point into memory
  // that may be reused.
  if (InDirtyList(frame)) LeaveDirtyList(frame);
  GfxEngineFreeListFree(TheFrameModule()->m_pFrames, frame);
}

void DestroyHierarchy(GfxFrame* frame) {
  for (GfxFrame* child = frame->m_pChild; child != nullptr;) {
    // Read first, because the child's memory is released by the call below.
    GfxFrame* const next = child->m_pNext;
    DestroyHierarchy(child);
    child = next;
  }
  // Plugin data is torn down while the frame's memory is still held.
  GfxRegistryDeinitObject(&g_frameRegistry, frame);
  ReleaseFrame(frame);
}

// The frame itself counts, so a childless frame gives 1 and a frame with two childless children
// gives 3.
std::int32_t CountFrames(const GfxFrame* frame) {
  std::int32_t count = 1;
  for (const GfxFrame* child = frame->m_pChild; child != nullptr; child = child->m_pNext) count += CountFrames(child);
  return count;
}

}  // namespace

namespace gfx::detail {

std::int32_t FrameModuleDataSize() { return static_cast<std::int32_t>(sizeof(FrameModule)); }
void SetFrameModuleOffset(std::int32_t offset) { g_i32FrameModuleOffset = offset; }

void* FrameModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<FrameModule>(object, offset);
  // The entry size is read from the registry once, here, so frame plugins must be registered
  // before the module opens for their data to fit.
  module->m_pFrames = GfxFreeListCreatePreallocated(g_frameRegistry.m_i32SizeOfStruct, kFramesPerBlock,
                                                    kFrameAlignment, 1, nullptr, kHintFrameList);
  // Leaving before the open count is raised keeps GfxFrameCreate refusing.
  if (module->m_pFrames == nullptr) return nullptr;
  GfxLinkInitHead(&static_cast<GfxEngineGlobals*>(object)->m_DirtyFrames);
  ++g_i32FrameOpenCount;
  return object;
}

void* FrameModuleClose(void* object, std::int32_t offset, std::int32_t) {
  auto* module = GfxPluginData<FrameModule>(object, offset);
  // Frames still alive go with their blocks.
  GfxFreeListDestroy(module->m_pFrames);
  module->m_pFrames = nullptr;
  // The frames' blocks are gone, so any root still queued would leave the head pointing into freed
  // memory.
  GfxLinkInitHead(&static_cast<GfxEngineGlobals*>(object)->m_DirtyFrames);
  --g_i32FrameOpenCount;
  return object;
}

}  // namespace gfx::detail

GfxFrame* GfxFrameCreate() {
  if (g_i32FrameOpenCount <= 0) return nullptr;
  GfxFrame* frame = nullptr;
  {
    // Only the allocation needs the lock; no other thread knows the new frame until it is
    // returned.
    const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
    frame = static_cast<GfxFrame*>(GfxEngineFreeListAlloc(TheFrameModule()->m_pFrames, kHintFrame));
  }
  if (frame == nullptr) return nullptr;
  GfxFrameInit(frame);
  // Plugin constructors run last, over a frame whose links and matrices are already valid.
  GfxRegistryInitObject(&g_frameRegistry, frame);
  return frame;
}

// Destroys this one frame; its children survive as separate roots. Marking the detached frame may
// queue it, and ReleaseFrame then takes it out again.
std::int32_t GfxFrameDestroy(GfxFrame* frame) {
  GfxRegistryDeinitObject(&g_frameRegistry, frame);
  if (GfxFrameGetParent(frame) != nullptr) {
    MakeRoot(frame);
    GfxFrameMarkDirty(frame);
  }
  // Each orphan becomes a root of its own: nothing may still name the freed frame.
  for (GfxFrame* child = frame->m_pChild; child != nullptr;) {
    GfxFrame* next = child->m_pNext;
    child->m_Header.m_pParent = nullptr;
    child->m_pNext = nullptr;
    child->m_pRoot = child;
    SetRootOfChildren(child, child);
    // The old parent no longer contributes to this child, so its world matrix must be rebuilt from
    // its modelling matrix alone.
    GfxFrameMarkDirty(child);
    child = next;
  }
  frame->m_pChild = nullptr;
  ReleaseFrame(frame);
  return 1;
}

// Null is accepted. The top frame is not unlinked from a parent, so one that has a parent must
// first go through GfxFrameRemoveChild.
std::int32_t GfxFrameDestroyHierarchy(GfxFrame* frame) {
  if (frame != nullptr) DestroyHierarchy(frame);
  return 1;
}

// The child goes in front: adding A and then B gives the order B, A. The child must not be an
// ancestor of the parent, since the root update would then recurse round a cycle. Nothing is
// marked under the new root; GfxFrameAddChild does that.
GfxFrame* GfxFrameAddChildNoSync(GfxFrame* parent, GfxFrame* child) {
  if (GfxFrameGetParent(child) != nullptr) {
    MakeRoot(child);
    GfxFrameMarkDirty(child);
  }
  child->m_pNext = parent->m_pChild;
  parent->m_pChild = child;
  child->m_Header.m_pParent = parent;
  child->m_pRoot = parent->m_pRoot;
  SetRootOfChildren(child, parent->m_pRoot);
  // Only roots may sit in the dirty list: a root synchronised there gets its
  // world matrix from its modelling matrix alone.
  if (InDirtyList(child)) {
    const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
    LeaveDirtyList(child);
  }
  return parent;
}

GfxFrame* GfxFrameAddChild(GfxFrame* parent, GfxFrame* child) {
  GfxFrameAddChildNoSync(parent, child);
  // Hierarchy bits count only on a root. Left on a child that is out of the list, they would make
  // GfxFrameDirtyListInsert skip it once it became a root again.
  if (GfxFrameDirtyListEnabled && (child->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyDirty))
    ClearFlags(child, kGfxFrameHierarchyDirty);
  // Marking follows linking so that the hierarchy bits land on the new root.
  GfxFrameMarkDirty(child);
  return parent;
}

GfxFrame* GfxFrameRemoveChild(GfxFrame* frame) {
  if (GfxFrameGetParent(frame) == nullptr) return frame;  // a root has no parent to leave
  MakeRoot(frame);
  GfxFrameMarkDirty(frame);
  return frame;
}

// One call refreshes the whole hierarchy, so further calls cost nothing until a frame in it is
// marked again. The pointer leads into the frame itself and lasts no longer than the frame.
GfxMatrix* GfxFrameGetWorldMatrix(GfxFrame* frame) {
  GfxFrame* root = frame->m_pRoot;
  if (root->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyMatricesDirty) GfxFrameUpdateWorldMatrices(root);
  return &frame->m_LTM;
}

std::uint8_t GfxFrameGetDirtyFlags(const GfxFrame* frame) {
  return static_cast<std::uint8_t>(frame->m_pRoot->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyDirty);
}

// Clear hierarchy bits mean that the root is not yet waiting, so this must be called before they
// are set.
GfxFrame* GfxFrameDirtyListInsert(GfxFrame* root) {
  if (GfxFrameDirtyListEnabled && !t_bFrameDirtyListDeferred &&
      (root->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyDirty) == 0 && !InDirtyList(root)) {
    const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
    GfxLinkInsertFront(DirtyFrames(), &root->m_DirtyLink);
  }
  return root;
}

// While this is set, roots marked on this thread collect their bits but stay unqueued. Later marks
// skip them even after it is cleared, so each needs GfxFrameAdoptHierarchy.
void GfxFrameSetThreadDeferDirtyList(bool defer) { t_bFrameDirtyListDeferred = defer; }

// Queues a root only if its bits are already set, the opposite of GfxFrameDirtyListInsert. A clean
// or already queued root is left alone, so repeating the call is harmless.
GfxFrame* GfxFrameAdoptHierarchy(GfxFrame* root) {
  if (GfxFrameDirtyListEnabled && (root->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyDirty) != 0 &&
      !InDirtyList(root)) {
    const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
    GfxLinkInsertFront(DirtyFrames(), &root->m_DirtyLink);
  }
  return root;
}

GfxFrame* GfxFrameMarkDirty(GfxFrame* frame) {
  GfxFrame* root = frame->m_pRoot;
  // Comes before the bits are set, because the insertion takes a set hierarchy bit as a sign that
  // the root is already waiting.
  GfxFrameDirtyListInsert(root);
  root->m_Header.m_u8PrivateFlags |= kGfxFrameHierarchyDirty;
  frame->m_Header.m_u8PrivateFlags |= kGfxFrameMatrixDirty | kGfxFrameObjectsDirty;
  return frame;
}

GfxFrame* GfxFrameTranslate(GfxFrame* frame, const GfxV3d* translation, std::int32_t combine) {
  GfxMatrixTranslate(&frame->m_Modelling, translation, combine);
  return GfxFrameMarkDirty(frame);
}

GfxFrame* GfxFrameRotate(GfxFrame* frame, const GfxV3d* axis, float degrees, std::int32_t combine) {
  GfxMatrixRotate(&frame->m_Modelling, axis, degrees, combine);
  return GfxFrameMarkDirty(frame);
}

GfxFrame* GfxFrameTransform(GfxFrame* frame, const GfxMatrix* matrix, std::int32_t combine) {
  GfxMatrixTransform(&frame->m_Modelling, matrix, combine);
  return GfxFrameMarkDirty(frame);
}

GfxFrame* GfxFrameSetIdentity(GfxFrame* frame) {
  GfxMatrixSetIdentityRows(&frame->m_Modelling);
  frame->m_Modelling.type |= kGfxMatrixIdentityType;
  return GfxFrameMarkDirty(frame);
}

// Visits direct children only and stops when the callback returns null. The next sibling is read
// beforehand, so the callback may remove or destroy the child it receives, but not that sibling.
GfxFrame* GfxFrameForAllChildren(GfxFrame* frame, GfxFrameCallback callback, void* data) {
  for (GfxFrame* child = frame->m_pChild; child != nullptr;) {
    GfxFrame* const next = child->m_pNext;
    if (callback(child, data) == nullptr) break;
    child = next;
  }
  return frame;
}

std::int32_t GfxFrameCount(const GfxFrame* frame) { return CountFrames(frame); }

std::int32_t GfxFrameSyncDirtyList() {
  if (!GfxFrameDirtyListEnabled) return 1;
  // Held while the callbacks run. The mutex is recursive, so a callback may mark, create or
  // destroy frames on this thread.
  const std::lock_guard<std::recursive_mutex> lock(GfxEngineObjectMutex());
  GfxLink* const head = DirtyFrames();
  // The splice below needs at least one entry; with none, the local head would link to the
  // engine's head, which would then be taken for a frame.
  if (GfxLinkIsEmpty(head)) return 1;
  // Take the whole list first: a root that a sync callback marks afterwards
  // waits in the emptied engine list for the next synchronisation instead of
  // being dropped with it.
  GfxLink pending;
  pending.m_pNext = head->m_pNext;
  pending.m_pPrev = head->m_pPrev;
  pending.m_pNext->m_pPrev = &pending;
  pending.m_pPrev->m_pNext = &pending;
  // Reset only after the first and last entries point to the local head, or the way to them would
  // be lost.
  GfxLinkInitHead(head);
  while (!GfxLinkIsEmpty(&pending)) {
    GfxFrame* root = FrameFromDirtyLink(pending.m_pNext);
    LeaveDirtyList(root);
    GfxFrameSyncRoot(root);
  }
  return 1;
}

std::int32_t GfxFrameRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy) {
  return GfxRegistryAddPlugin(&g_frameRegistry, size, pluginId, constructor, destructor, copy);
}

std::int32_t GfxFrameGetPluginOffset(std::int32_t pluginId) {
  return GfxRegistryGetPluginOffset(&g_frameRegistry, pluginId);
}

const GfxPluginRegistry* GfxFrameGetRegistry() { return &g_frameRegistry; }
