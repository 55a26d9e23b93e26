#pragma once
// Standard keyframes (type 1) of animated hierarchies: full-precision
// rotation quaternions and translations. The scheme is registered with the
// animation toolkit (anim.h) by GfxKeyframeRegisterStandard.

#include <cstdint>

#include "gfx/world/anim.h"

struct GfxStandardKeyframe {
  GfxKeyframeHeader m_Header;
  float m_afQuat[4];  // x, y, z, w
  float m_afTranslation[3];
};

// The interpolate makes b's stored quaternion lie on a's side (negating it in
// place when their dot is negative): the same rotation, so later passes skip
// the flip.
void GfxKeyframeInterpolate(void* out, void* a, void* b, float time, void* customData);
void GfxKeyframeMulRecip(void* keyframe, void* other);
GfxAnimation* GfxKeyframeStreamRead(GfxStream* stream, GfxAnimation* animation);
GfxAnimation* GfxKeyframeStreamWrite(GfxStream* stream, GfxAnimation* animation);
std::int32_t GfxKeyframeStreamGetSize(GfxAnimation* animation);
std::int32_t GfxKeyframeRegisterStandard();

// Hierarchical animation (frame plugin and engine plugin 0x11E): a
// GfxAnimHierarchy lists a skeleton's nodes depth first, with push and pop
// node flags encoding the tree, owns an interpolator with one interpolated
// keyframe per node, and turns the keyframes into node matrices and, on
// request, into the modelling and world matrices of the frames bound to the
// nodes. Every frame carries an extension {node id, hierarchy}; the
// hierarchy is set on the frame that owns it and destroyed with it.

struct GfxFrame;
struct GfxMatrix;

inline constexpr std::int32_t kGfxModuleAnimHierarchy = 0x11E;
inline constexpr std::int32_t kGfxAnimHierarchyChunkVersion = 0x100;

enum GfxAnimHierarchyFlag : std::int32_t {
  kGfxAnimHierarchySub = 0x1,              // shares a parent's data; never freed, copied or streamed itself
  kGfxAnimHierarchyNoMatrices = 0x2,       // the update writes straight into the frames
  kGfxAnimHierarchyUpdateModelling = 0x1000,
  kGfxAnimHierarchyUpdateWorld = 0x2000,
  kGfxAnimHierarchyLocalSpace = 0x4000,    // node matrices relative to the owner
};

// Node flags: how the parent for the next node is found.
inline constexpr std::int32_t kGfxAnimNodePop = 0x1;
inline constexpr std::int32_t kGfxAnimNodePush = 0x2;

struct GfxAnimNodeInfo {
  std::int32_t m_i32NodeId;
  std::int32_t m_i32NodeIndex;
  std::int32_t m_i32Flags;
  GfxFrame* m_pFrame;  // bound by the owner; null until then
};

struct GfxAnimHierarchy {
  std::int32_t m_i32Flags;
  std::int32_t m_i32NumNodes;
  GfxMatrix* m_pMatrixArray;  // 16-byte aligned inside m_pMatrixBlock; null with kGfxAnimHierarchyNoMatrices
  void* m_pMatrixBlock;
  GfxAnimNodeInfo* m_pNodeInfo;
  GfxFrame* m_pParentFrame;  // owner
  GfxAnimHierarchy* m_pParentHierarchy;  // itself unless a sub-hierarchy
  std::int32_t m_i32RootParentOffset;    // sub-hierarchies: root node's index in the parent; -1 none
  GfxAnimInterpolator* m_pInterpolator;
};

std::int32_t GfxAnimHierarchyPluginAttach();
// maxKeyframeSize: in-memory bytes of an interpolated keyframe (see anim.h).
GfxAnimHierarchy* GfxAnimHierarchyCreate(std::int32_t numNodes, const std::int32_t* nodeFlags,
                                         const std::int32_t* nodeIds, std::int32_t flags,
                                         std::int32_t maxKeyframeSize);
// Frees a hierarchy that no frame holds (one held by a frame goes with it).
void GfxAnimHierarchyDestroy(GfxAnimHierarchy* hierarchy);
std::int32_t GfxFrameSetAnimHierarchy(GfxFrame* frame, GfxAnimHierarchy* hierarchy);
GfxAnimHierarchy* GfxFrameGetAnimHierarchy(GfxFrame* frame);
std::int32_t GfxFrameSetAnimNodeId(GfxFrame* frame, std::int32_t id);
std::int32_t GfxFrameGetAnimNodeId(GfxFrame* frame);
std::int32_t GfxAnimHierarchyGetNodeIndex(GfxAnimHierarchy* hierarchy, std::int32_t id);
GfxMatrix* GfxAnimHierarchyGetMatrices(GfxAnimHierarchy* hierarchy);
std::int32_t GfxAnimHierarchyUpdateMatrices(GfxAnimHierarchy* hierarchy);
