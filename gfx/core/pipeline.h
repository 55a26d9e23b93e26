#pragma once
// Pipelines: directed graphs of node instances through which rendering and
// immediate-mode transformation run.
//
// Life of a pipeline:
//
//   GfxPipeline* p = GfxPipelineCreate();           // unlocked, no nodes
//   GfxPipelineLock(p);                             // editable
//   GfxPipelineAddNodes(p, &first, &nodeA, &nodeB, nullptr);  // A -> B
//   GfxPipelineUnlock(p);                           // validated, ordered, packed
//   GfxPipelineExecute(p, &data, 1);                // body of the first node
//   GfxPipelineDestroy(p);
//
// While locked the pipeline's block holds the editable layout:
//
//   { node instances x max nodes } { 32 output slots x max nodes } { ordering records x max nodes }
//
// Unlock orders the nodes so that every node comes after all its
// predecessors (entry node first), works out which clusters each node needs
// and packs everything into one block:
//
//   { instances } { outputs, numOutputs per node } { pipeline clusters }
//   { per node: cluster references, continue masks } { private data } { ordering records }
//
// Pointers inside node instances point into the pipeline's block; they stay
// valid until the next lock, unlock or remove. Node definitions are static data
// of the module that owns the node (an editable definition is engine memory and
// is freed when its last user lets it go). Main thread only.

#include <cstdint>

struct GfxPipeline;
struct GfxPipelineNode;
struct GfxPipelineHeap;
struct GfxNodeDefinition;

// Limits of one node.
inline constexpr std::int32_t kGfxPipelineMaxClustersOfInterest = 32;
inline constexpr std::int32_t kGfxPipelineMaxOutputs = 32;
// Cluster slots of a pipeline are numbered with 32-bit masks.
inline constexpr std::int32_t kGfxPipelineMaxClusters = 32;

// Errors of the pipeline module (module id 0x409).
inline constexpr std::int32_t kGfxPipelineErrorNodeNotOrdered = 28;    // a node left out of the ordering
inline constexpr std::int32_t kGfxPipelineErrorClusterNotGuaranteed = 29;
inline constexpr std::int32_t kGfxPipelineErrorClusterTwice = 30;      // listed twice by one node
inline constexpr std::int32_t kGfxPipelineErrorNullCluster = 31;
inline constexpr std::int32_t kGfxPipelineErrorSecondRoot = 34;       // a second node without predecessors
inline constexpr std::int32_t kGfxPipelineErrorEntryHasPredecessor = 36;
inline constexpr std::int32_t kGfxPipelineErrorTooManyClusters = 40;  // of one node, or of the pipeline
inline constexpr std::int32_t kGfxPipelineErrorTooManyOutputs = 41;
inline constexpr std::int32_t kGfxPipelineErrorTooManyNodes = 42;
inline constexpr std::int32_t kGfxPipelineErrorNotLocked = 52;
// Common code: the pipeline module is not open (engine not started).
inline constexpr std::int32_t kGfxPipelineErrorNotStarted = static_cast<std::int32_t>(0x80000018u);

// Input requirement of a node for one of its clusters of interest.
enum GfxClusterRequirement : std::int32_t {
  kGfxClusterDontWant = 0,
  kGfxClusterRequired = 1,
  kGfxClusterOptional = 2,
};

// What a node does to one of its clusters on one output.
enum GfxClusterOutputMode : std::int32_t {
  kGfxClusterNoChange = 0,  // passes on what it was given
  kGfxClusterValid = 1,     // guarantees the cluster
  kGfxClusterInvalid = 2,   // drops the cluster
};

struct GfxClusterDefinition {
  const char* m_pName;
  std::int32_t m_i32DefaultStride;
  std::uint32_t m_u32DefaultAttributes;
  const char* m_pAttributeSet;
};

// One cluster of interest of a node definition.
struct GfxClusterRef {
  GfxClusterDefinition* m_pClusterDef;
  std::int32_t m_i32ForcePresent;
  std::int32_t m_i32Reserved;
};

// What a node body is given: the caller's data and the packet heap.
struct GfxPipelineNodeParam {
  void* m_pData;
  GfxPipelineHeap* m_pHeap;
};

using GfxNodeBodyFunction = std::int32_t (*)(GfxPipelineNode* self, const GfxPipelineNodeParam* params);
using GfxNodeInitFunction = std::int32_t (*)(GfxNodeDefinition* definition);
using GfxNodeTermFunction = void (*)(GfxNodeDefinition* definition);
using GfxPipelineNodeInitFunction = std::int32_t (*)(GfxPipelineNode* node);
using GfxPipelineNodeTermFunction = void (*)(GfxPipelineNode* node);
using GfxPipelineNodeConfigFunction = std::int32_t (*)(GfxPipelineNode* node, GfxPipeline* pipeline);

// A named node with its body and life-cycle callbacks. Every callback but the
// body may be null. Init runs when the first unlocked pipeline starts using the
// definition, term after the last one stops.
struct GfxNodeDefinition {
  const char* m_pName;
  GfxNodeBodyFunction m_pfnBody;
  GfxNodeInitFunction m_pfnNodeInit;
  GfxNodeTermFunction m_pfnNodeTerm;
  GfxPipelineNodeInitFunction m_pfnPipelineNodeInit;  // private data allocated, zeroed
  GfxPipelineNodeTermFunction m_pfnPipelineNodeTerm;
  GfxPipelineNodeConfigFunction m_pfnPipelineNodeConfig;
  void* m_pReserved;
  std::int32_t m_i32NumClustersOfInterest;  // at most 32
  GfxClusterRef* m_pClustersOfInterest;
  // One per cluster of interest; null: every cluster is required.
  const GfxClusterRequirement* m_pInputRequirements;
  std::int32_t m_i32NumOutputs;  // at most 32
  // numOutputs rows of numClustersOfInterest modes; null: no change anywhere.
  const GfxClusterOutputMode* m_pOutputClusterModes;
  std::int32_t m_i32PrivateDataSize;
  std::int32_t m_i32Editable;  // made at run time (GfxMalloc); freed when its use count returns to 0
  std::int32_t m_i32UseCount;  // unlocked pipeline instances of it
};

// One distinct cluster of an unlocked pipeline; its index is the cluster slot.
struct GfxPipelineCluster {
  GfxClusterDefinition* m_pClusterDef;
  std::uint32_t m_u32CreationAttributes;
};

// Ordering record of a node: used by unlock.
struct GfxPipelineNodeTopSortData {
  std::int32_t m_i32NumIns;         // predecessors
  std::int32_t m_i32NumInsVisited;  // predecessors placed so far
  std::int32_t* m_pRequirements;    // the node's row of the cluster analysis, null outside it
};

struct GfxPipelineNode {
  GfxNodeDefinition* m_pNodeDef;
  std::int32_t m_i32NumOutputs;
  std::int32_t* m_pOutputs;  // node indices, -1 = not connected; 32 slots while locked
  void* m_pPrivateData;      // the definition's private data size; null while locked
  // Built at unlock: per cluster of interest, its pipeline cluster; per
  // output, bit s set when cluster slot s is still wanted past that output.
  GfxPipelineCluster** m_ppSlotClusterRefs;
  std::uint32_t* m_pSlotsContinue;
  std::uint32_t m_u32InputSlots;  // slots the node needs on entry
  std::uint32_t m_u32OwnSlots;    // slots of its clusters of interest
  GfxPipelineNodeTopSortData* m_pTopSortData;
  void* m_pInitializationData;  // owned (GfxMalloc); moves with the node
  std::int32_t m_i32InitializationDataSize;
};

struct GfxPipelinePacket;

struct GfxPipeline {
  std::int32_t m_i32Locked;  // 1 while editable
  std::int32_t m_i32NumNodes;
  GfxPipelineNode* m_pNodes;  // inside the block
  std::int32_t m_i32NumClustersInUse;
  std::int32_t m_i32PacketsMade;  // by the current or last execution
  GfxPipelinePacket* m_pCurrentPacket;
  std::int32_t m_i32PacketWord;
  GfxPipelineNodeTopSortData* m_pTopSortData;
  void* m_pBlock;
  std::int32_t m_i32BlockSize;
  std::int32_t m_i32EntryPoint;  // node index; 0 after an unlock
  std::int32_t m_i32PluginId;    // set by the owner
  std::int32_t m_i32PipelineId;  // set by the owner
  GfxPipelineCluster* m_pClusters;  // inside the packed block; null while locked
};

// Null and error 0x80000013 when no record is left (0x80000018 when the
// pipeline module is not open).
GfxPipeline* GfxPipelineCreate();
void GfxPipelineDestroy(GfxPipeline* pipeline);

// A locked pipeline is answered unchanged. Null when the editable block
// cannot be had (0x80000013); the pipeline then stays unlocked and usable.
GfxPipeline* GfxPipelineLock(GfxPipeline* pipeline);
// Null on failure with the pipeline left locked and editable as it was.
GfxPipeline* GfxPipelineUnlock(GfxPipeline* pipeline);

// Appends the definitions (list ended by null) chained in the order given:
// each new node's output 0 leads to the next one. The index of the first
// added node goes to firstIndex (may be null). On failure nothing is added.
GfxPipeline* GfxPipelineAddNodes(GfxPipeline* pipeline, std::int32_t* firstIndex, ...);
// Same with an array of count definitions.
GfxPipeline* GfxPipelineAddNodeArray(GfxPipeline* pipeline, std::int32_t* firstIndex,
                                     GfxNodeDefinition* const* definitions, std::int32_t count);
// Locked pipelines only (else error 52). Later nodes move down by one and
// outputs are renumbered; outputs that named the node are disconnected.
GfxPipeline* GfxPipelineRemoveNode(GfxPipelineNode* node, GfxPipeline* pipeline);
// Searches from the node after startAfter (or the first); index out gets the
// found index or -1.
GfxPipelineNode* GfxPipelineFindNode(GfxPipeline* pipeline, const char* name, GfxPipelineNode* startAfter,
                                     std::int32_t* index);
// Copies size bytes into memory the node owns (replacing what it held). Null
// on failure (0x80000013).
GfxPipelineNode* GfxPipelineNodeSetInitializationData(GfxPipelineNode* node, const void* data, std::int32_t size);

// Calls the first node's body with data; answers the pipeline, or null when
// the body failed or the pipeline cannot run (locked, empty, null).
GfxPipeline* GfxPipelineExecute(GfxPipeline* pipeline, void* data, std::int32_t resetHeap);
// The pipeline being executed, or null.
GfxPipeline* GfxPipelineGetCurrent();
// From inside a body: calls the body of the node that self's output leads to
// with params. A disconnected output answers 1 (nothing to pass on); a failed
// body answers 0 and marks the execution failed.
std::int32_t GfxPipelineNodeDispatch(GfxPipelineNode* self, std::int32_t output, const GfxPipelineNodeParam* params);

inline constexpr std::int32_t kGfxPipelineParameterCount = 11;
struct GfxPipelineParameters {
  std::int32_t m_ai32Values[kGfxPipelineParameterCount];
};
GfxPipelineParameters* GfxPipelineGetParameters(GfxPipelineParameters* out);
std::int32_t GfxPipelineGetMaxNodes();

// Packets: what a multi-node pipeline hands from node to node, one cluster
// per pipeline cluster slot, all taken from the packet heap.
inline constexpr std::uint16_t kGfxPacketClusterValid = 0x1;
inline constexpr std::uint16_t kGfxPacketClusterExternal = 0x2;  // data not from the packet heap

struct GfxPacketCluster {
  std::uint16_t m_u16Flags;
  std::uint16_t m_u16Stride;
  void* m_pData;
  std::int32_t m_i32NumAlloced;
  std::int32_t m_i32NumUsed;
  GfxPipelineCluster* m_pClusterRef;
};

struct GfxPipelinePacket {
  std::uint16_t m_u16Flags;
  std::uint16_t m_u16NumClusters;
  GfxPipeline* m_pPipeline;
};

inline GfxPacketCluster* GfxPipelinePacketClusters(GfxPipelinePacket* packet) {
  return reinterpret_cast<GfxPacketCluster*>(packet + 1);
}

// A packet of the current execution's pipeline (which becomes its current
// packet); null outside an execution or when the heap is full.
GfxPipelinePacket* GfxPipelinePacketCreate();
// Gives the packet's heap data back, then the packet.
void GfxPipelinePacketDestroy(GfxPipelinePacket* packet);

// Default pipelines of atomics and world sectors, held by the pipeline
// module (null while it is closed or before the world layer's driver side
// installs its own). Setting a null default brings back the driver's.
GfxPipeline* GfxAtomicGetDefaultPipeline();
GfxPipeline* GfxWorldSectorGetDefaultPipeline();
void GfxAtomicSetDefaultPipeline(GfxPipeline* pipeline);
void GfxWorldSectorSetDefaultPipeline(GfxPipeline* pipeline);
// The driver's own pipelines (either may be null), and clearing all four.
void GfxPipelineSetDriverDefaults(GfxPipeline* atomic, GfxPipeline* worldSector);
void GfxPipelineClearDefaults();
