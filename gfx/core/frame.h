#pragma once
// Frames: the graphics engine's transform nodes.
//
// A frame holds a modelling matrix relative to its parent and a world matrix
// (modelling x parent's world; a root's world is its modelling matrix). A
// hierarchy is linked through parent, first-child, next-sibling and root
// pointers; siblings run newest first. Changing a modelling matrix only sets
// flags: the world matrices follow lazily at the next GfxFrameGetWorldMatrix
// of any frame of the hierarchy, or, while GfxFrameDirtyListEnabled is on,
// for every changed hierarchy at once when a camera begins its update
// (GfxFrameSyncDirtyList), which also runs the sync callbacks of the objects
// attached to the frames.
//
// Private flag bits (m_Header.m_u8PrivateFlags):
//   0x01 on a root: the hierarchy's world matrices need recomputing
//   0x02 on a root: the hierarchy's attached objects need their sync callbacks
//   0x04 this frame's modelling matrix changed: its world matrix and all
//        below it must be recomputed
//   0x08 the objects attached to this frame and below need their callbacks
//   0x10..0x80 not used by the frame module; synchronisation keeps them
//
// Frames come from the frame module's free list and carry the data of every
// frame plugin behind their own fields. Operations check little:
// GfxFrameDestroyHierarchy needs a root or a frame detached first, and a frame
// must never become its own ancestor. GfxFrameRemoveChild leaves a root as it
// is; the children of a frame destroyed with GfxFrameDestroy become roots.
//
// Main thread only: the free list, the dirty list and the switch are shared
// module state without a lock.

#include <cstdint>

#include "gfx/core/frame_object.h"
#include "gfx/core/link.h"
#include "gfx/core/math_types.h"
#include "gfx/core/plugin_registry.h"

struct GfxFrame {
  GfxObjectHeader m_Header;  // type 0; m_pParent: the parent frame, null for a root
  GfxLink m_DirtyLink;       // in the engine's dirty-frame list (roots only); linked to itself while in none
  GfxMatrix m_Modelling;     // relative to the parent
  GfxMatrix m_LTM;           // local to world
  GfxLink m_Objects;         // head of the attached objects (GfxFrameObject::m_InFrame)
  GfxFrame* m_pChild;        // first child
  GfxFrame* m_pNext;         // next sibling
  GfxFrame* m_pRoot;         // top of the hierarchy; a root names itself
};

inline constexpr std::uint8_t kGfxFrameHierarchyMatricesDirty = 0x01;
inline constexpr std::uint8_t kGfxFrameHierarchyObjectsDirty = 0x02;
inline constexpr std::uint8_t kGfxFrameMatrixDirty = 0x04;
inline constexpr std::uint8_t kGfxFrameObjectsDirty = 0x08;
inline constexpr std::uint8_t kGfxFrameHierarchyDirty = kGfxFrameHierarchyMatricesDirty | kGfxFrameHierarchyObjectsDirty;

// Module-wide switch, on (1) at program start. While it is 0 no root enters
// the dirty-frame list and GfxFrameSyncDirtyList does nothing; world matrices
// then follow only lazily. It may be changed at any time.
extern std::int32_t GfxFrameDirtyListEnabled;
// A loading thread sets this for itself: the hierarchies it builds are marked
// dirty but stay out of the engine's dirty list (which the main thread's
// synchronisation walks) until the main thread adopts them.
void GfxFrameSetThreadDeferDirtyList(bool defer);
// Puts a dirty hierarchy built by a loading thread into the dirty list.
GfxFrame* GfxFrameAdoptHierarchy(GfxFrame* root);

inline GfxFrame* GfxFrameGetParent(const GfxFrame* frame) { return static_cast<GfxFrame*>(frame->m_Header.m_pParent); }
inline GfxFrame* GfxFrameGetRoot(const GfxFrame* frame) { return frame->m_pRoot; }
inline GfxMatrix* GfxFrameGetMatrix(GfxFrame* frame) { return &frame->m_Modelling; }

// Null when the module is closed or the free list has no frame; the frame is
// answered even when a plugin constructor fails.
GfxFrame* GfxFrameCreate();
std::int32_t GfxFrameDestroy(GfxFrame* frame);           // 1
std::int32_t GfxFrameDestroyHierarchy(GfxFrame* frame);  // 1; null answers 1 at once

// Detaches child from its old parent, makes it parent's first child and marks
// it dirty. Answers parent.
GfxFrame* GfxFrameAddChild(GfxFrame* parent, GfxFrame* child);
// The same without any dirty-state work: for freshly created, parentless
// frames that are in no dirty list (the frame-list reader).
GfxFrame* GfxFrameAddChildNoSync(GfxFrame* parent, GfxFrame* child);
// frame must have a parent; it becomes a root and is marked dirty.
GfxFrame* GfxFrameRemoveChild(GfxFrame* frame);

// The frame's world matrix, brought up to date first.
GfxMatrix* GfxFrameGetWorldMatrix(GfxFrame* frame);
// The root's private flags & 3.
std::uint8_t GfxFrameGetDirtyFlags(const GfxFrame* frame);
GfxFrame* GfxFrameMarkDirty(GfxFrame* frame);
// Puts a root at the head of the dirty-frame list when the switch is on and
// the root carries neither hierarchy bit; sets no bit itself.
GfxFrame* GfxFrameDirtyListInsert(GfxFrame* root);

// Apply the matrix operation of the same name to the modelling matrix with
// the combine mode (0 replace, 1 pre, 2 post), then mark the frame dirty;
// the frame is marked (and answered) also when the mode is invalid.
GfxFrame* GfxFrameTranslate(GfxFrame* frame, const GfxV3d* translation, std::int32_t combine);
GfxFrame* GfxFrameRotate(GfxFrame* frame, const GfxV3d* axis, float degrees, std::int32_t combine);
GfxFrame* GfxFrameTransform(GfxFrame* frame, const GfxMatrix* matrix, std::int32_t combine);
GfxFrame* GfxFrameSetIdentity(GfxFrame* frame);

// Calls callback for each direct child in sibling order, reading the next
// sibling before each call (the callback may detach or destroy the child it
// gets); a null answer stops the walk. Answers frame.
using GfxFrameCallback = GfxFrame* (*)(GfxFrame* child, void* data);
GfxFrame* GfxFrameForAllChildren(GfxFrame* frame, GfxFrameCallback callback, void* data);
// Frames in frame's subtree, frame included.
std::int32_t GfxFrameCount(const GfxFrame* frame);

// Synchronises every root in the dirty-frame list (most recently inserted
// first): world matrices and object sync callbacks. Answers 1.
std::int32_t GfxFrameSyncDirtyList();

// Frame registry. Plugins register before the engine opens: the free list's
// entry size is fixed when the module opens.
std::int32_t GfxFrameRegisterPlugin(std::int32_t size, std::int32_t pluginId, GfxPluginConstructor constructor,
                                    GfxPluginDestructor destructor, GfxPluginCopy copy);
std::int32_t GfxFrameGetPluginOffset(std::int32_t pluginId);
const GfxPluginRegistry* GfxFrameGetRegistry();
