/*
 * Builds, edits, orders and runs pipelines, which are graphs of nodes whose outputs name other
 * nodes by index. A locked pipeline lives in a block of fixed-size slots that can be edited.
 * GfxPipelineUnlock sorts the nodes, works out which clusters must reach them, and writes them
 * into one packed block, whose inits and configs then run. GfxPipelineExecute calls the first
 * node's body, and bodies pass control on through GfxPipelineNodeDispatch, with packets taken from
 * the module's heap. The state of the running execution sits in the module data, so the module
 * must be open first.
 */
#include "gfx/core/pipeline.h"

#include <cstdarg>
#include <cstddef>
#include <cstring>

#include "gfx/core/detail/pipeline_internal.h"
#include "gfx/core/engine.h"
#include "gfx/core/error.h"
#include "gfx/core/free_list.h"
#include "gfx/core/memory.h"
#include "gfx/core/pipeline_heap.h"
#include "gfx/core/string_functions.h"

namespace {

// Lives in the engine globals at g_i32PipelineModuleOffset. PipelineModuleOpen zeroes it before
// filling it, so the current and default pipelines start out null.
struct PipelineModuleData {
  GfxPipelineParameters m_Parameters;
  GfxFreeList* m_pPipelines;
  std::int32_t m_i32MaxNodes;
  GfxPipelineHeap* m_pHeap;
  std::int32_t m_i32Word;
  std::int32_t m_i32Opened;
  // The execution under way: its pipeline, what its nodes are given, and
  // whether it has failed so far.
  GfxPipeline* m_pCurrentPipeline;
  // The entry node's body gets a pointer to this member, not to a local copy, so a nested
  // execution overwrites it in place and has to put the outer values back before it returns.
  GfxPipelineNodeParam m_CurrentParams;
  std::int32_t m_i32ExecutionFailed;
  // Default pipelines of the world layer: the current ones and the
  // driver's own, which a null default brings back.
  GfxPipeline* m_pDefaultAtomic;
  GfxPipeline* m_pDefaultWorldSector;
  GfxPipeline* m_pDriverAtomic;
  GfxPipeline* m_pDriverWorldSector;
};

constexpr std::int32_t kPipelineModuleId = kGfxModulePipeline;
// Class 4 puts 0x40000 in the hint, the engine-lifetime class, because the free list and the heap
// stay until the module closes. Class 3 gives 0x30000 for pipeline blocks and initialisation data,
// and class 1 gives 0x10000 for the memory one unlock uses.
constexpr std::uint32_t kPipelineHintModule = GfxMemoryHint(4, kGfxModulePipeline);
constexpr std::uint32_t kPipelineHintRecord = GfxMemoryHint(3, kGfxModulePipeline);
constexpr std::uint32_t kPipelineHintBlock = GfxMemoryHint(3, kGfxModulePipeline) | kGfxHintResizable;
constexpr std::uint32_t kPipelineHintScratch = GfxMemoryHint(1, kGfxModulePipeline);

// Besides setting m_i32MaxNodes, this sizes the order and position arrays of GfxPipelineUnlock and
// the definition array of GfxPipelineAddNodes. Raising m_i32MaxNodes without it would let an
// unlock write past those arrays.
constexpr std::int32_t kPipelineNodeLimit = 64;
constexpr std::int32_t kPipelineRecordsPerBlock = 64;
constexpr std::int32_t kPipelinePacketHeapSize = 4096;
constexpr GfxPipelineParameters kPipelineOpenParameters = {{7, 2, 5, 6, 0, 1, 1, 2, -1, 0, -1}};

// One node slot of the editable layout: instance, 32 output words, ordering record.
constexpr std::size_t kPipelineSlotBytes = sizeof(GfxPipelineNode) + kGfxPipelineMaxOutputs * sizeof(std::int32_t) +
                                   sizeof(GfxPipelineNodeTopSortData);

std::int32_t g_i32PipelineModuleOffset = -1;
// ThePipelineModule answers null until this is set, which PipelineModuleOpen does near its end,
// once both the free list and the heap exist.
bool g_bPipelineModuleOpen = false;

PipelineModuleData* ThePipelineModule() {
  return g_bPipelineModuleOpen ? GfxEngineModuleData<PipelineModuleData>(g_i32PipelineModuleOffset) : nullptr;
}

void PipelineFail(std::int32_t code) { GfxErrorRecord(kPipelineModuleId, code); }

// The alignment must be a power of two, since the mask is built from it: 13 aligned to 8 is (13 +
// 7) with the low three bits cleared, which is 16.
std::size_t PipelineAlignUp(std::size_t value, std::size_t alignment) { return (value + alignment - 1) & ~(alignment - 1); }

// ---------------------------------------------------------------------------
// Editable layout

std::int32_t EditableSlots(const GfxPipeline* pipeline) {
  // The slot count is not stored but recovered from the block size: an editable block is allocated
  // as 64 slots' worth of bytes, and dividing by the bytes per slot gives 64 again. This holds for
  // an editable block only, as a packed block has no such slots.
  return static_cast<std::int32_t>(static_cast<std::size_t>(pipeline->m_i32BlockSize) / kPipelineSlotBytes);
}

// The block holds three arrays in a row, not one record per slot: the instances, the output words,
// then the ordering records. With 32 output words per node, the outputs of node 3 begin 96 words
// into the second array.
std::int32_t* EditableOutputs(GfxPipeline* pipeline, std::int32_t index) {
  const auto slots = static_cast<std::size_t>(EditableSlots(pipeline));
  auto* base = reinterpret_cast<std::int32_t*>(static_cast<char*>(pipeline->m_pBlock) +
                                                slots * sizeof(GfxPipelineNode));
  return base + static_cast<std::size_t>(index) * kGfxPipelineMaxOutputs;
}

// The records follow the instances and output words of all slots, used or not, so their start does
// not move as nodes are added or removed.
GfxPipelineNodeTopSortData* EditableRecords(GfxPipeline* pipeline) {
  const auto slots = static_cast<std::size_t>(EditableSlots(pipeline));
  return reinterpret_cast<GfxPipelineNodeTopSortData*>(
      static_cast<char*>(pipeline->m_pBlock) +
      slots * (sizeof(GfxPipelineNode) + kGfxPipelineMaxOutputs * sizeof(std::int32_t)));
}

// An empty editable instance in slot index.
void InitEditableNode(GfxPipeline* pipeline, std::int32_t index, GfxNodeDefinition* definition,
                      std::int32_t numOutputs) {
  // m_pBlock, m_i32BlockSize and m_pNodes must already describe the editable block, because the
  // addresses of the outputs and the record are worked out from them. An initialisation data
  // pointer still in the slot would be overwritten, not freed.
  GfxPipelineNode* node = &pipeline->m_pNodes[index];
  std::memset(static_cast<void*>(node), 0, sizeof(GfxPipelineNode));
  node->m_pNodeDef = definition;
  node->m_i32NumOutputs = numOutputs;
  node->m_pOutputs = EditableOutputs(pipeline, index);
  // The full width gets -1, the mark of an unconnected output, and not just the first numOutputs
  // words. GfxPipelineRemoveNode renumbers the full width too, and a word left at zero would name
  // node 0.
  for (std::int32_t o = 0; o < kGfxPipelineMaxOutputs; ++o) node->m_pOutputs[o] = -1;
  node->m_pTopSortData = &EditableRecords(pipeline)[index];
  *node->m_pTopSortData = GfxPipelineNodeTopSortData{0, 0, nullptr};
}

// An editable block for the module's node limit, or null (out of memory recorded).
void* AllocEditableBlock(std::int32_t* size) {
  const PipelineModuleData* module = ThePipelineModule();
  const std::int32_t slots = module != nullptr ? module->m_i32MaxNodes : kPipelineNodeLimit;
  const std::size_t bytes = static_cast<std::size_t>(slots) * kPipelineSlotBytes;
  void* block = GfxMalloc(bytes, kPipelineHintBlock);
  if (block == nullptr) {
    PipelineFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  std::memset(block, 0, bytes);
  *size = static_cast<std::int32_t>(bytes);
  return block;
}

// Index of node among the pipeline's instances, or -1 when it is not one of them.
std::int32_t NodeIndexIn(const GfxPipeline* pipeline, const GfxPipelineNode* node) {
  // Works on integer addresses, so a pointer from elsewhere can be tested without comparing
  // unrelated pointers. An address inside an instance is refused by the remainder test, and one
  // just past the last node by the final range test: with 2 nodes, an offset of two instances
  // gives index 2 and answers -1.
  const auto address = reinterpret_cast<std::uintptr_t>(node);
  const auto first = reinterpret_cast<std::uintptr_t>(pipeline->m_pNodes);
  if (pipeline->m_pNodes == nullptr || address < first) return -1;
  const std::uintptr_t offset = address - first;
  if (offset % sizeof(GfxPipelineNode) != 0) return -1;
  const std::uintptr_t index = offset / sizeof(GfxPipelineNode);
  return index < static_cast<std::uintptr_t>(pipeline->m_i32NumNodes) ? static_cast<std::int32_t>(index) : -1;
}

// ---------------------------------------------------------------------------
// Definition use counts

void ReleaseDefinitionUse(GfxNodeDefinition* definition) {
  // The count covers unlocked nodes across pipelines. Going from 2 to 1 does nothing; going from 1
  // to 0 runs the definition's term, which pairs with the init that InitNodes runs when the count
  // leaves 0.
  if (--definition->m_i32UseCount == 0 && definition->m_pfnNodeTerm != nullptr) definition->m_pfnNodeTerm(definition);
}

// Pipeline node term, then the definition's use.
void ReleaseUnlockedNode(GfxPipelineNode* node) {
  // The node's own term runs first, while its definition is still initialised. The order matters
  // because dropping the last use ends the definition.
  GfxNodeDefinition* definition = node->m_pNodeDef;
  if (definition == nullptr) return;
  if (definition->m_pfnPipelineNodeTerm != nullptr) definition->m_pfnPipelineNodeTerm(node);
  ReleaseDefinitionUse(definition);
}

// An editable definition goes when no unlocked pipeline uses it and no other
// node of this pipeline (from index `from` on) still names it.
void FreeEditableDefinitionIfUnused(GfxPipeline* pipeline, GfxNodeDefinition* definition, std::int32_t skip) {
  // The use count alone cannot decide this, since the nodes of a locked pipeline hold no uses. The
  // scan finds the other nodes that still name the definition, and skip leaves out the node that
  // is going away, so the last node to go frees it.
  if (definition == nullptr || !definition->m_i32Editable || definition->m_i32UseCount != 0) return;
  for (std::int32_t i = 0; i < pipeline->m_i32NumNodes; ++i)
    if (i != skip && pipeline->m_pNodes[i].m_pNodeDef == definition) return;
  GfxFree(definition);
}

// ---------------------------------------------------------------------------
// Unlock: ordering

// Places node `index` at the next position, then every successor whose
// predecessors have all been placed. Depth is bounded by the node count.
void PlaceNode(GfxPipeline* pipeline, std::int32_t index, std::int32_t* order, std::int32_t* position,
           std::int32_t* placed) {
  // A node's position is fixed before its outputs are followed, so it comes before its successors.
  // In a graph where 0 leads to 2 and then 1, and both lead to 3, the order becomes 0, 2, 1, 3:
  // node 3 is reached through 2 first but waits for 1.
  position[index] = *placed;
  order[(*placed)++] = index;
  const GfxPipelineNode& node = pipeline->m_pNodes[index];
  for (std::int32_t o = 0; o < node.m_i32NumOutputs; ++o) {
    const std::int32_t target = node.m_pOutputs[o];
    if (target < 0) continue;
    GfxPipelineNodeTopSortData* record = pipeline->m_pNodes[target].m_pTopSortData;
    // Both counters go by connection, not by predecessor, so two outputs of one node leading to
    // the same target count twice on both sides. The counters become equal just once, which keeps
    // a node from being placed twice.
    if (++record->m_i32NumInsVisited == record->m_i32NumIns) PlaceNode(pipeline, target, order, position, placed);
  }
}

// Error code, or 0 with order (position -> node) and position (node -> position) filled.
std::int32_t OrderNodes(GfxPipeline* pipeline, std::int32_t* order, std::int32_t* position) {
  // Works in three passes: clear the records, count the incoming connections, then place nodes
  // from the entry. The counts must be complete before PlaceNode starts, as it compares against
  // them.
  const std::int32_t count = pipeline->m_i32NumNodes;
  for (std::int32_t i = 0; i < count; ++i) {
    *pipeline->m_pNodes[i].m_pTopSortData = GfxPipelineNodeTopSortData{0, 0, nullptr};
    position[i] = -1;
  }
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxPipelineNode& node = pipeline->m_pNodes[i];
    for (std::int32_t o = 0; o < node.m_i32NumOutputs; ++o) {
      const std::int32_t target = node.m_pOutputs[o];
      if (target == -1) continue;
      // An output naming no node of this pipeline cannot be ordered.
      if (target < 0 || target >= count) return kGfxPipelineErrorNodeNotOrdered;
      ++pipeline->m_pNodes[target].m_pTopSortData->m_i32NumIns;
    }
  }
  const std::int32_t entry = pipeline->m_i32EntryPoint;
  // The range test comes first because the entry point is then used as an index. An entry with a
  // predecessor could not be placed first, and GfxPipelineExecute starts at position 0.
  if (entry < 0 || entry >= count || pipeline->m_pNodes[entry].m_pTopSortData->m_i32NumIns != 0)
    return kGfxPipelineErrorEntryHasPredecessor;
  // A second node without predecessors could not be reached from the entry, so it gets its own
  // error code before any node is placed.
  for (std::int32_t i = 0; i < count; ++i)
    if (i != entry && pipeline->m_pNodes[i].m_pTopSortData->m_i32NumIns == 0) return kGfxPipelineErrorSecondRoot;
  std::int32_t placed = 0;
  PlaceNode(pipeline, entry, order, position, &placed);
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxPipelineNodeTopSortData* record = pipeline->m_pNodes[i].m_pTopSortData;
    // Catches cycles. If 0 leads to 1, 1 to 2 and 2 back to 1, node 1 has two incoming connections
    // but is visited once, so neither 1 nor 2 is placed and both keep position -1.
    if (record->m_i32NumInsVisited != record->m_i32NumIns || position[i] < 0) return kGfxPipelineErrorNodeNotOrdered;
  }
  return 0;
}

// ---------------------------------------------------------------------------
// Unlock: clusters

// Requirement strength: required over optional over not wanted.
std::int32_t RequirementStrength(std::int32_t requirement) {
  // Ranks the requirements by name, so that comparing them does not depend on the numeric order of
  // the constants. A value that is neither required nor optional ranks lowest.
  return requirement == kGfxClusterRequired ? 2 : requirement == kGfxClusterOptional ? 1 : 0;
}

std::int32_t StrongerRequirement(std::int32_t a, std::int32_t b) { return RequirementStrength(a) >= RequirementStrength(b) ? a : b; }

// A definition without an input table requires every cluster it lists.
std::int32_t ClusterInputRequirementOf(const GfxNodeDefinition* definition, std::int32_t cluster) {
  return definition->m_pInputRequirements != nullptr ? definition->m_pInputRequirements[cluster]
                                                     : kGfxClusterRequired;
}

// The table is stored output by output: with 3 clusters of interest, the mode of cluster 1 at
// output 2 is entry 2 * 3 + 1 = 7. Without a table, the outputs count as leaving the clusters
// unchanged.
std::int32_t ClusterOutputModeOf(const GfxNodeDefinition* definition, std::int32_t output, std::int32_t cluster) {
  if (definition->m_pOutputClusterModes == nullptr) return kGfxClusterNoChange;
  return definition->m_pOutputClusterModes[output * definition->m_i32NumClustersOfInterest + cluster];
}

// Negative counts are read as zero here and in NumOutputsOf, so sums and loops over them cannot go
// below zero.
std::int32_t NumClustersOf(const GfxNodeDefinition* definition) {
  return definition->m_i32NumClustersOfInterest > 0 ? definition->m_i32NumClustersOfInterest : 0;
}

std::int32_t NumOutputsOf(const GfxPipelineNode& node) { return node.m_i32NumOutputs > 0 ? node.m_i32NumOutputs : 0; }

// What unlock learns about clusters, indexed by node position. Rows hold one
// requirement per distinct cluster; masks exist once slots are numbered.
struct ClusterAnalysis {
  std::int32_t m_i32Capacity;  // clusters of interest of all nodes: bounds the distinct count
  std::int32_t m_i32Distinct;
  GfxClusterDefinition** m_ppDistinct;
  std::int32_t* m_pRequirements;  // node count x capacity
  void* m_pScratch;
};

// The index found here becomes the cluster's slot number: its bit in the masks, its place in the
// packed cluster array and its entry in packets. WritePacked relies on getting the same numbers
// that the analysis used.
std::int32_t DistinctIndex(const ClusterAnalysis& analysis, const GfxClusterDefinition* cluster) {
  for (std::int32_t c = 0; c < analysis.m_i32Distinct; ++c)
    if (analysis.m_ppDistinct[c] == cluster) return c;
  return -1;
}

// The index is into the definition's own list, which is how its requirement and mode tables are
// addressed. It is not the pipeline-wide number that DistinctIndex gives.
std::int32_t OwnIndex(const GfxNodeDefinition* definition, const GfxClusterDefinition* cluster) {
  for (std::int32_t i = 0; i < NumClustersOf(definition); ++i)
    if (definition->m_pClustersOfInterest[i].m_pClusterDef == cluster) return i;
  return -1;
}

// Error code or 0. The analysis's scratch memory is the caller's to free.
std::int32_t AnalyseClusters(GfxPipeline* pipeline, const std::int32_t* order, const std::int32_t* position,
                             ClusterAnalysis* analysis) {
  const std::int32_t count = pipeline->m_i32NumNodes;
  *analysis = ClusterAnalysis{0, 0, nullptr, nullptr, nullptr};
  // A cluster named by several nodes is counted once for each, so this may exceed the distinct
  // count but is enough for it. Nodes of 2, 3 and 0 clusters give rows of 5 entries.
  for (std::int32_t i = 0; i < count; ++i) analysis->m_i32Capacity += NumClustersOf(pipeline->m_pNodes[i].m_pNodeDef);
  if (analysis->m_i32Capacity == 0) return 0;

  const auto capacity = static_cast<std::size_t>(analysis->m_i32Capacity);
  const std::size_t distinctBytes = PipelineAlignUp(capacity * sizeof(GfxClusterDefinition*), alignof(std::int32_t));
  const std::size_t rowBytes = static_cast<std::size_t>(count) * capacity * sizeof(std::int32_t);
  // One allocation holds the distinct list and the requirement rows. Its address is stored in the
  // analysis at once, so the caller can free it after an error return further down.
  analysis->m_pScratch = GfxMalloc(distinctBytes + rowBytes, kPipelineHintScratch);
  if (analysis->m_pScratch == nullptr) return kGfxErrorOutOfMemory;
  analysis->m_ppDistinct = static_cast<GfxClusterDefinition**>(analysis->m_pScratch);
  analysis->m_pRequirements =
      reinterpret_cast<std::int32_t*>(static_cast<char*>(analysis->m_pScratch) + distinctBytes);
  // Zeroed because the rows are built up by StrongerRequirement, which reads the old entry before
  // replacing it.
  std::memset(analysis->m_pRequirements, 0, rowBytes);

  // This pass checks and numbers the clusters of the whole pipeline before requirements are worked
  // out, so the next pass can look up any cluster. Numbering starts with the last node in the
  // order.
  for (std::int32_t p = count - 1; p >= 0; --p) {
    const GfxNodeDefinition* definition = pipeline->m_pNodes[order[p]].m_pNodeDef;
    if (NumClustersOf(definition) > 0 && definition->m_pClustersOfInterest == nullptr)
      return kGfxPipelineErrorNullCluster;
    for (std::int32_t i = 0; i < NumClustersOf(definition); ++i) {
      GfxClusterDefinition* cluster = definition->m_pClustersOfInterest[i].m_pClusterDef;
      if (cluster == nullptr) return kGfxPipelineErrorNullCluster;
      // A cluster listed twice by one definition would have two requirements and two output modes,
      // while OwnIndex would find only the first.
      for (std::int32_t j = 0; j < i; ++j)
        if (definition->m_pClustersOfInterest[j].m_pClusterDef == cluster) return kGfxPipelineErrorClusterTwice;
      if (DistinctIndex(*analysis, cluster) < 0) analysis->m_ppDistinct[analysis->m_i32Distinct++] = cluster;
    }
  }

  // Backwards over the order: successors' rows are complete before their
  // predecessors read them.
  for (std::int32_t p = count - 1; p >= 0; --p) {
    const GfxPipelineNode& node = pipeline->m_pNodes[order[p]];
    const GfxNodeDefinition* definition = node.m_pNodeDef;
    // Rows go by position, not by node index, so a successor's row is found through position[].
    // With a capacity of 5, the node at position 2 has entries 10 to 14.
    std::int32_t* row = analysis->m_pRequirements + static_cast<std::size_t>(p) * capacity;
    node.m_pTopSortData->m_pRequirements = row;
    for (std::int32_t i = 0; i < NumClustersOf(definition); ++i) {
      const std::int32_t c = DistinctIndex(*analysis, definition->m_pClustersOfInterest[i].m_pClusterDef);
      // The node's own input requirement goes in first; what its successors want is merged in
      // below.
      row[c] = StrongerRequirement(row[c], ClusterInputRequirementOf(definition, i));
    }
    for (std::int32_t o = 0; o < NumOutputsOf(node); ++o) {
      if (node.m_pOutputs[o] < 0) continue;
      const std::int32_t* next =
          analysis->m_pRequirements + static_cast<std::size_t>(position[node.m_pOutputs[o]]) * capacity;
      for (std::int32_t c = 0; c < analysis->m_i32Distinct; ++c) {
        if (next[c] == kGfxClusterDontWant) continue;
        // A cluster the node does not list is none of its business, so the successor's wish moves
        // up into this node's row and from there to its predecessors. For a cluster it does list,
        // its own input requirement stands and the output mode must satisfy the successor.
        const std::int32_t own = OwnIndex(definition, analysis->m_ppDistinct[c]);
        if (own < 0) {
          row[c] = StrongerRequirement(row[c], next[c]);  // passes through this node untouched
          continue;
        }
        const std::int32_t mode = ClusterOutputModeOf(definition, o, own);
        // An output guarantees a cluster when it marks it valid, or when it leaves unchanged a
        // cluster that the node itself requires at its input. An unchanged cluster that was merely
        // optional at the input may not be there, so a successor requiring it fails the unlock.
        const bool guaranteed = mode == kGfxClusterValid ||
                                (mode == kGfxClusterNoChange && ClusterInputRequirementOf(definition, own) == kGfxClusterRequired);
        if (next[c] == kGfxClusterRequired && !guaranteed) return kGfxPipelineErrorClusterNotGuaranteed;
      }
    }
  }
  // Has to come before WantedMask and WritePacked, which turn cluster numbers into bit positions
  // of a 32-bit word.
  if (analysis->m_i32Distinct > kGfxPipelineMaxClusters) return kGfxPipelineErrorTooManyClusters;
  return 0;
}

// Optional clusters count as wanted along with required ones. If clusters 0 and 2 are wanted at
// this position, the mask is 1 + 4 = 5. With no distinct clusters there are no rows to read, hence
// the early return.
std::uint32_t WantedMask(const ClusterAnalysis& analysis, std::int32_t position) {
  if (analysis.m_i32Distinct == 0) return 0;
  const std::int32_t* row =
      analysis.m_pRequirements + static_cast<std::size_t>(position) * static_cast<std::size_t>(analysis.m_i32Capacity);
  std::uint32_t mask = 0;
  for (std::int32_t c = 0; c < analysis.m_i32Distinct; ++c)
    if (row[c] != kGfxClusterDontWant) mask |= 1u << c;
  return mask;
}

// ---------------------------------------------------------------------------
// Unlock: packing

struct PackedLayout {
  std::size_t m_Outputs;
  std::size_t m_Clusters;
  std::size_t m_Refs;
  std::size_t m_Masks;
  std::size_t m_Private;
  std::size_t m_Records;
  std::size_t m_Size;
};

// Works out where the parts of the packed block begin, as byte offsets from its start. WritePacked
// steps through the parts with the same counts and the same rounding, so a change to one must be
// made in the other.
PackedLayout MeasurePacked(const GfxPipeline* pipeline, std::int32_t distinct) {
  std::size_t outputs = 0;
  std::size_t refs = 0;
  std::size_t privateBytes = 0;
  for (std::int32_t i = 0; i < pipeline->m_i32NumNodes; ++i) {
    const GfxPipelineNode& node = pipeline->m_pNodes[i];
    outputs += static_cast<std::size_t>(NumOutputsOf(node));
    refs += static_cast<std::size_t>(NumClustersOf(node.m_pNodeDef));
    const std::int32_t size = node.m_pNodeDef->m_i32PrivateDataSize;
    // Sizes are rounded one by one, so that the private data of the following node is aligned as
    // well, whatever the size before it.
    if (size > 0) privateBytes += PipelineAlignUp(static_cast<std::size_t>(size), kGfxPluginDataAlignment);
  }
  PackedLayout layout{};
  std::size_t at = static_cast<std::size_t>(pipeline->m_i32NumNodes) * sizeof(GfxPipelineNode);
  layout.m_Outputs = at;
  // The output words are four bytes wide and may end between the boundaries that the clusters,
  // which hold pointers, need. The references that follow need no rounding, as a cluster's size
  // already keeps pointer alignment.
  at = PipelineAlignUp(at + outputs * sizeof(std::int32_t), alignof(GfxPipelineCluster));
  layout.m_Clusters = at;
  at += static_cast<std::size_t>(distinct) * sizeof(GfxPipelineCluster);
  layout.m_Refs = at;
  at += refs * sizeof(GfxPipelineCluster*);
  layout.m_Masks = at;
  at = PipelineAlignUp(at + outputs * sizeof(std::uint32_t), kGfxPluginDataAlignment);
  layout.m_Private = at;
  at = PipelineAlignUp(at + privateBytes, alignof(GfxPipelineNodeTopSortData));
  layout.m_Records = at;
  layout.m_Size = at + static_cast<std::size_t>(pipeline->m_i32NumNodes) * sizeof(GfxPipelineNodeTopSortData);
  return layout;
}

// Writes the nodes in their new order into block; initialisation data moves
// along with its node (the editable instances keep their copy of the pointer
// until the caller decides which block survives).
void WritePacked(GfxPipeline* pipeline, char* block, const PackedLayout& layout, const std::int32_t* order,
                 const std::int32_t* position, const ClusterAnalysis& analysis) {
  // The pointers outputs, refs, masks and privateData are cursors that move on by each node's
  // share, whereas nodes, clusters and records are indexed directly. The block must be zeroed
  // beforehand, since fields not assigned here keep what the block held.
  auto* nodes = reinterpret_cast<GfxPipelineNode*>(block);
  auto* outputs = reinterpret_cast<std::int32_t*>(block + layout.m_Outputs);
  auto* clusters = reinterpret_cast<GfxPipelineCluster*>(block + layout.m_Clusters);
  auto* refs = reinterpret_cast<GfxPipelineCluster**>(block + layout.m_Refs);
  auto* masks = reinterpret_cast<std::uint32_t*>(block + layout.m_Masks);
  char* privateData = block + layout.m_Private;
  auto* records = reinterpret_cast<GfxPipelineNodeTopSortData*>(block + layout.m_Records);

  for (std::int32_t c = 0; c < analysis.m_i32Distinct; ++c)
    clusters[c] = GfxPipelineCluster{analysis.m_ppDistinct[c], analysis.m_ppDistinct[c]->m_u32DefaultAttributes};

  for (std::int32_t p = 0; p < pipeline->m_i32NumNodes; ++p) {
    const GfxPipelineNode& source = pipeline->m_pNodes[order[p]];
    GfxNodeDefinition* definition = source.m_pNodeDef;
    GfxPipelineNode& node = nodes[p];
    node.m_pNodeDef = definition;
    node.m_i32NumOutputs = source.m_i32NumOutputs;
    node.m_pOutputs = outputs;
    node.m_pSlotsContinue = masks;
    for (std::int32_t o = 0; o < NumOutputsOf(source); ++o) {
      const std::int32_t target = source.m_pOutputs[o];
      // Editable outputs name old indexes and have to be translated to positions. With the order
      // 0, 2, 1, 3, outputs 2 and 1 of the first node become 1 and 2. The mask beside an output is
      // what its target wants; an unconnected output gets -1 and an empty mask.
      outputs[o] = target < 0 ? -1 : position[target];
      masks[o] = target < 0 ? 0 : WantedMask(analysis, position[target]);
    }
    outputs += NumOutputsOf(source);
    masks += NumOutputsOf(source);
    node.m_ppSlotClusterRefs = refs;
    node.m_u32OwnSlots = 0;
    for (std::int32_t i = 0; i < NumClustersOf(definition); ++i) {
      // The references keep the definition's own cluster order, so a node body can go from its
      // cluster i to the pipeline-wide entry without a search.
      const std::int32_t c = DistinctIndex(analysis, definition->m_pClustersOfInterest[i].m_pClusterDef);
      refs[i] = &clusters[c];
      node.m_u32OwnSlots |= 1u << c;
    }
    refs += NumClustersOf(definition);
    node.m_u32InputSlots = WantedMask(analysis, p);
    node.m_pPrivateData = nullptr;
    // A node without private data keeps a null pointer and takes no room, in step with the size
    // test in MeasurePacked.
    if (definition->m_i32PrivateDataSize > 0) {
      node.m_pPrivateData = privateData;
      privateData += PipelineAlignUp(static_cast<std::size_t>(definition->m_i32PrivateDataSize), kGfxPluginDataAlignment);
    }
    records[p] = GfxPipelineNodeTopSortData{source.m_pTopSortData->m_i32NumIns,
                                            source.m_pTopSortData->m_i32NumInsVisited, nullptr};
    node.m_pTopSortData = &records[p];
    // Both blocks now point to the same data. Whichever block is dropped must be freed without
    // freeing the data through it.
    node.m_pInitializationData = source.m_pInitializationData;
    node.m_i32InitializationDataSize = source.m_i32InitializationDataSize;
  }
}

// Definition inits and pipeline node inits from the last node to the first,
// then the configs; on failure everything already initialised is undone.
bool InitNodes(GfxPipeline* pipeline) {
  // Expects the packed block to be installed in the pipeline. Going from last to first means a
  // node's successors are initialised before it, and no config runs until all inits have
  // succeeded.
  const std::int32_t count = pipeline->m_i32NumNodes;
  std::int32_t initialised = count;  // nodes [initialised, count) are initialised
  bool ok = true;
  for (std::int32_t p = count - 1; p >= 0 && ok; --p) {
    GfxPipelineNode* node = &pipeline->m_pNodes[p];
    GfxNodeDefinition* definition = node->m_pNodeDef;
    // The definition's init runs just for the first use, so two nodes sharing a definition
    // initialise it once. The count is raised before the init is called and stays raised when it
    // succeeds.
    if (definition->m_i32UseCount++ == 0 && definition->m_pfnNodeInit != nullptr &&
        !definition->m_pfnNodeInit(definition)) {
      // The definition's init did not succeed, so the count is taken back directly and the
      // definition's term is not called.
      --definition->m_i32UseCount;
      ok = false;
      break;
    }
    if (definition->m_pfnPipelineNodeInit != nullptr && !definition->m_pfnPipelineNodeInit(node)) {
      // Here the definition holds a counted use, so it goes back through ReleaseDefinitionUse,
      // which ends the definition if that was its last use. The node's own term is skipped because
      // its init failed.
      ReleaseDefinitionUse(definition);
      ok = false;
      break;
    }
    // Moved only after both inits have succeeded, so the failing node is left out of the undo
    // below. If node 1 of 4 fails, this is still 2, and nodes 3 and 2 are released.
    initialised = p;
  }
  for (std::int32_t p = count - 1; p >= 0 && ok; --p) {
    GfxPipelineNode* node = &pipeline->m_pNodes[p];
    GfxPipelineNodeConfigFunction config = node->m_pNodeDef->m_pfnPipelineNodeConfig;
    if (config != nullptr && !config(node, pipeline)) ok = false;
  }
  // After a failed config, initialised is 0 and all nodes are released, including those whose
  // config did not run.
  if (!ok)
    for (std::int32_t p = count - 1; p >= initialised; --p) ReleaseUnlockedNode(&pipeline->m_pNodes[p]);
  return ok;
}

void DestroyPacketData(GfxPipelinePacket* packet, GfxPipelineHeap* heap) {
  // The cluster entries lie in the packet's own allocation, so their data is freed before the
  // packet. Data flagged external belongs to someone else and stays.
  GfxPacketCluster* clusters = GfxPipelinePacketClusters(packet);
  for (std::int32_t c = 0; c < packet->m_u16NumClusters; ++c)
    if (clusters[c].m_pData != nullptr && (clusters[c].m_u16Flags & kGfxPacketClusterExternal) == 0)
      GfxPipelineHeapFree(heap, clusters[c].m_pData);
  GfxPipelineHeapFree(heap, packet);
}

}  // namespace

// ---------------------------------------------------------------------------
// Module

namespace gfx::detail {

std::int32_t PipelineModuleDataSize() { return static_cast<std::int32_t>(sizeof(PipelineModuleData)); }
void SetPipelineModuleOffset(std::int32_t offset) { g_i32PipelineModuleOffset = offset; }

void* PipelineModuleOpen(void* object, std::int32_t offset, std::int32_t) {
  // A second open is refused, as it would zero the data and lose the free list and the heap
  // already there.
  if (g_bPipelineModuleOpen) return nullptr;
  // Open and close reach the data through object and offset, the other functions through
  // g_i32PipelineModuleOffset, so both must lead to the same memory.
  auto* module = GfxPluginData<PipelineModuleData>(object, offset);
  std::memset(static_cast<void*>(module), 0, sizeof(PipelineModuleData));
  module->m_Parameters = kPipelineOpenParameters;
  module->m_pPipelines =
      GfxFreeListCreatePreallocated(static_cast<std::int32_t>(sizeof(GfxPipeline)), kPipelineRecordsPerBlock, 0, 1,
                                    nullptr, kPipelineHintModule);
  if (module->m_pPipelines == nullptr) {
    GfxErrorRecord(kPipelineModuleId, kGfxErrorOutOfMemory);
    return nullptr;
  }
  module->m_i32MaxNodes = kPipelineNodeLimit;
  module->m_pHeap = GfxPipelineHeapCreate(kPipelinePacketHeapSize, kPipelineHintModule);
  // The free list is given back here because PipelineModuleClose does nothing while the open flag
  // is unset.
  if (module->m_pHeap == nullptr) {
    GfxFreeListDestroy(module->m_pPipelines);
    module->m_pPipelines = nullptr;
    GfxErrorRecord(kPipelineModuleId, kGfxErrorOutOfMemory);
    return nullptr;
  }
  module->m_i32Word = 0;
  module->m_i32Opened = 1;
  g_bPipelineModuleOpen = true;
  return object;
}

void* PipelineModuleClose(void* object, std::int32_t offset, std::int32_t) {
  // Closing a module that did not open counts as success, so a shutdown after a failed start can
  // call this.
  if (!g_bPipelineModuleOpen) return object;
  auto* module = GfxPluginData<PipelineModuleData>(object, offset);
  GfxPipelineHeapDestroy(module->m_pHeap);
  module->m_pHeap = nullptr;
  GfxFreeListDestroy(module->m_pPipelines);
  module->m_pPipelines = nullptr;
  module->m_i32Opened = 0;
  g_bPipelineModuleOpen = false;
  return object;
}

}  // namespace gfx::detail

GfxPipelineParameters* GfxPipelineGetParameters(GfxPipelineParameters* out) {
  const PipelineModuleData* module = ThePipelineModule();
  if (module == nullptr) {
    PipelineFail(kGfxPipelineErrorNotStarted);
    return nullptr;
  }
  if (out == nullptr) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  *out = module->m_Parameters;
  return out;
}

// Answers 0 while the module is closed, without recording an error.
std::int32_t GfxPipelineGetMaxNodes() {
  const PipelineModuleData* module = ThePipelineModule();
  return module != nullptr ? module->m_i32MaxNodes : 0;
}

GfxPipelineHeap* GfxPipelineGetHeap() {
  const PipelineModuleData* module = ThePipelineModule();
  return module != nullptr ? module->m_pHeap : nullptr;
}

// ---------------------------------------------------------------------------
// Create, destroy, lock

GfxPipeline* GfxPipelineCreate() {
  PipelineModuleData* module = ThePipelineModule();
  if (module == nullptr) {
    PipelineFail(kGfxPipelineErrorNotStarted);
    return nullptr;
  }
  auto* pipeline = static_cast<GfxPipeline*>(GfxEngineFreeListAlloc(module->m_pPipelines, kPipelineHintRecord));
  if (pipeline == nullptr) {
    PipelineFail(kGfxErrorOutOfMemory);
    return nullptr;
  }
  // The zeroed record is an unlocked pipeline with no nodes and no block. It must be locked before
  // nodes can be added, and GfxPipelineExecute refuses it while it is empty.
  std::memset(static_cast<void*>(pipeline), 0, sizeof(GfxPipeline));
  return pipeline;
}

void GfxPipelineDestroy(GfxPipeline* pipeline) {
  if (pipeline == nullptr) return;
  // The pipeline may be locked or not. The nodes are taken apart one by one before the block goes,
  // because their instances lie inside it.
  for (std::int32_t i = 0; i < pipeline->m_i32NumNodes; ++i) {
    GfxPipelineNode* node = &pipeline->m_pNodes[i];
    GfxNodeDefinition* definition = node->m_pNodeDef;
    // A locked pipeline's nodes gave up their inits and uses when it was locked.
    if (!pipeline->m_i32Locked) ReleaseUnlockedNode(node);
    GfxFree(node->m_pInitializationData);
    std::memset(static_cast<void*>(node), 0, sizeof(GfxPipelineNode));
    // Cleared first, so that only a later node naming the definition keeps it.
    FreeEditableDefinitionIfUnused(pipeline, definition, i);
  }
  GfxFree(pipeline->m_pBlock);
  // The record can go back only while the module is open, as the free list it came from belongs to
  // the module. It is returned last, after its last field has been read.
  if (PipelineModuleData* module = ThePipelineModule()) GfxEngineFreeListFree(module->m_pPipelines, pipeline);
}

GfxPipeline* GfxPipelineLock(GfxPipeline* pipeline) {
  if (pipeline == nullptr) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  // Locking is not counted: a second lock changes nothing, and one unlock ends it.
  if (pipeline->m_i32Locked) return pipeline;
  std::int32_t size = 0;
  // The new block is obtained and checked before the nodes give anything up, so a failed lock
  // leaves the pipeline unlocked and able to run.
  void* block = AllocEditableBlock(&size);
  if (block == nullptr) return nullptr;
  const std::int32_t count = pipeline->m_i32NumNodes;
  if (size < static_cast<std::int32_t>(static_cast<std::size_t>(count) * kPipelineSlotBytes)) {
    GfxFree(block);
    PipelineFail(kGfxPipelineErrorTooManyNodes);
    return nullptr;
  }
  // The nodes give up their inits while their private data still exists.
  for (std::int32_t i = 0; i < count; ++i) ReleaseUnlockedNode(&pipeline->m_pNodes[i]);

  GfxPipelineNode* packed = pipeline->m_pNodes;
  void* oldBlock = pipeline->m_pBlock;
  // Block, size and nodes are set before InitEditableNode is called, since EditableOutputs and
  // EditableRecords work out their addresses from these fields. The old instances stay readable
  // through packed.
  pipeline->m_pBlock = block;
  pipeline->m_i32BlockSize = size;
  pipeline->m_pNodes = static_cast<GfxPipelineNode*>(block);
  pipeline->m_pTopSortData = EditableRecords(pipeline);
  for (std::int32_t i = 0; i < count; ++i) {
    const GfxPipelineNode& source = packed[i];
    // Nodes keep the order the last unlock gave them, so the output indexes can be copied as they
    // are.
    InitEditableNode(pipeline, i, source.m_pNodeDef, source.m_i32NumOutputs);
    GfxPipelineNode& node = pipeline->m_pNodes[i];
    for (std::int32_t o = 0; o < NumOutputsOf(source); ++o) node.m_pOutputs[o] = source.m_pOutputs[o];
    // The data itself changes hands without a copy; the packed instance that also points to it
    // disappears with the old block.
    node.m_pInitializationData = source.m_pInitializationData;
    node.m_i32InitializationDataSize = source.m_i32InitializationDataSize;
  }
  // Pointers to nodes taken before the lock end here, as those instances were in this block.
  GfxFree(oldBlock);
  pipeline->m_pClusters = nullptr;
  pipeline->m_i32NumClustersInUse = 0;
  pipeline->m_i32Locked = 1;
  return pipeline;
}

// ---------------------------------------------------------------------------
// Editing

GfxPipeline* GfxPipelineAddNodeArray(GfxPipeline* pipeline, std::int32_t* firstIndex,
                                     GfxNodeDefinition* const* definitions, std::int32_t count) {
  if (pipeline == nullptr) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  if (!pipeline->m_i32Locked) {
    PipelineFail(kGfxPipelineErrorNotLocked);
    return nullptr;
  }
  const std::int32_t slots = EditableSlots(pipeline);
  const std::int32_t start = pipeline->m_i32NumNodes;
  // Compares with the room left, so the sum of start and count is not formed: with 64 slots and 60
  // nodes, a count of 5 exceeds 4 and is refused. A count of 0 passes and adds nothing.
  if (count < 0 || count > slots - start) {
    PipelineFail(kGfxPipelineErrorTooManyNodes);
    return nullptr;
  }
  std::int32_t error = 0;
  bool ok = true;
  // Nodes are added one at a time and chained through output 0. Three definitions added at index 4
  // give 4 leading to 5 and 5 leading to 6, while the last one's outputs stay free. Existing nodes
  // are not connected to the new ones.
  for (std::int32_t k = 0; k < count && ok; ++k) {
    GfxNodeDefinition* definition = definitions[k];
    if (definition == nullptr) {
      error = kGfxErrorNullArgument;
    } else if (definition->m_i32NumClustersOfInterest > kGfxPipelineMaxClustersOfInterest) {
      error = kGfxPipelineErrorTooManyClusters;
    } else if (definition->m_i32NumOutputs > kGfxPipelineMaxOutputs) {
      error = kGfxPipelineErrorTooManyOutputs;
    } else if (definition->m_i32NumOutputs >= slots) {
      error = kGfxPipelineErrorTooManyNodes;
    }
    if (error != 0) {
      ok = false;
      break;
    }
    const std::int32_t index = pipeline->m_i32NumNodes;
    InitEditableNode(pipeline, index, definition, definition->m_i32NumOutputs);
    ++pipeline->m_i32NumNodes;
    if (k > 0) {
      // The previous new node's output 0 leads to this one; it must exist and be free.
      GfxPipelineNode& previous = pipeline->m_pNodes[index - 1];
      if (previous.m_i32NumOutputs < 1 || previous.m_pOutputs[0] != -1) {
        ok = false;
        break;
      }
      previous.m_pOutputs[0] = index;
    }
  }
  if (!ok) {
    // Nothing added by this call stays; no node before start leads to them.
    while (pipeline->m_i32NumNodes > start) {
      --pipeline->m_i32NumNodes;
      std::memset(static_cast<void*>(&pipeline->m_pNodes[pipeline->m_i32NumNodes]), 0, sizeof(GfxPipelineNode));
    }
    // A chain that breaks because the previous node has no output to use leaves error at 0, so
    // that failure answers null and records nothing here.
    if (error != 0) PipelineFail(error);
    return nullptr;
  }
  // Written on success only; after a failure the caller's value is unchanged.
  if (firstIndex != nullptr) *firstIndex = start;
  return pipeline;
}

// The definitions must end with a null pointer, which is what stops the reading.
GfxPipeline* GfxPipelineAddNodes(GfxPipeline* pipeline, std::int32_t* firstIndex, ...) {
  std::va_list args;
  va_start(args, firstIndex);
  std::int32_t count = 0;
  GfxNodeDefinition* definitions[kPipelineNodeLimit];
  bool tooMany = false;
  while (GfxNodeDefinition* definition = va_arg(args, GfxNodeDefinition*)) {
    if (count == kPipelineNodeLimit) {
      // Reading goes on to the terminating null, but nothing more is stored, since the array is
      // full.
      tooMany = true;
      continue;
    }
    definitions[count++] = definition;
  }
  va_end(args);
  // More than any pipeline holds: the array call reports it (after its own checks).
  if (tooMany) return GfxPipelineAddNodeArray(pipeline, firstIndex, definitions, kPipelineNodeLimit + 1);
  return GfxPipelineAddNodeArray(pipeline, firstIndex, definitions, count);
}

GfxPipeline* GfxPipelineRemoveNode(GfxPipelineNode* node, GfxPipeline* pipeline) {
  if (pipeline == nullptr || node == nullptr) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  if (!pipeline->m_i32Locked) {
    PipelineFail(kGfxPipelineErrorNotLocked);
    return nullptr;
  }
  // Callers may pass a pointer into another pipeline or to a node that is no longer in use; both
  // give -1 here and are refused.
  const std::int32_t removed = NodeIndexIn(pipeline, node);
  if (removed < 0) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  GfxFree(node->m_pInitializationData);
  node->m_pInitializationData = nullptr;
  // Must run before the nodes are moved down, because removed still has to name this node for the
  // scan to skip it.
  FreeEditableDefinitionIfUnused(pipeline, node->m_pNodeDef, removed);

  const std::int32_t count = pipeline->m_i32NumNodes;
  for (std::int32_t j = removed + 1; j < count; ++j) {
    GfxPipelineNode& target = pipeline->m_pNodes[j - 1];
    const GfxPipelineNode& source = pipeline->m_pNodes[j];
    // Output words and ordering records belong to slots, not to nodes. Their contents are copied
    // down, and after the instance is copied the two pointers are set back to the slot's own
    // arrays; otherwise two nodes would share one array.
    std::int32_t* outputs = EditableOutputs(pipeline, j - 1);
    GfxPipelineNodeTopSortData* record = &EditableRecords(pipeline)[j - 1];
    std::memcpy(outputs, source.m_pOutputs, kGfxPipelineMaxOutputs * sizeof(std::int32_t));
    *record = *source.m_pTopSortData;
    target = source;
    target.m_pOutputs = outputs;
    target.m_pTopSortData = record;
  }
  pipeline->m_i32NumNodes = count - 1;
  // The last node has been copied one slot down, initialisation data pointer included, so the old
  // instance is wiped to leave a single owner.
  std::memset(static_cast<void*>(&pipeline->m_pNodes[count - 1]), 0, sizeof(GfxPipelineNode));
  for (std::int32_t i = 0; i < count - 1; ++i) {
    GfxPipelineNode& remaining = pipeline->m_pNodes[i];
    for (std::int32_t o = 0; o < kGfxPipelineMaxOutputs; ++o) {
      std::int32_t& output = remaining.m_pOutputs[o];
      // With node 1 removed from 0 to 3, outputs naming 1 become -1, those naming 2 or 3 become 1
      // or 2, and 0 and -1 stay. Pointers callers hold to later nodes now show the node that
      // followed, so they have to be looked up again.
      if (output == removed) output = -1;
      else if (output > removed) --output;
    }
  }
  // An entry at 3 becomes 2 when node 1 goes. When the entry itself is removed, node 0 takes its
  // place, and the next unlock checks whether that is a proper root.
  if (pipeline->m_i32EntryPoint > removed) --pipeline->m_i32EntryPoint;
  else if (pipeline->m_i32EntryPoint == removed) pipeline->m_i32EntryPoint = 0;
  return pipeline;
}

GfxPipelineNode* GfxPipelineFindNode(GfxPipeline* pipeline, const char* name, GfxPipelineNode* startAfter,
                                     std::int32_t* index) {
  // Set first, so that each failing return leaves -1 behind.
  if (index != nullptr) *index = -1;
  if (pipeline == nullptr || name == nullptr) return nullptr;
  std::int32_t first = 0;
  // Passing the node found last continues behind it, which lets a caller walk through the nodes
  // sharing a name. A startAfter from another pipeline finds nothing.
  if (startAfter != nullptr) {
    const std::int32_t after = NodeIndexIn(pipeline, startAfter);
    if (after < 0) return nullptr;
    first = after + 1;
  }
  const GfxStringFunctions* strings = GfxEngineGetStringFunctions();
  for (std::int32_t i = first; i < pipeline->m_i32NumNodes; ++i) {
    const GfxNodeDefinition* definition = pipeline->m_pNodes[i].m_pNodeDef;
    if (definition != nullptr && definition->m_pName != nullptr && strings->m_pfnCompare(definition->m_pName, name) == 0) {
      if (index != nullptr) *index = i;
      return &pipeline->m_pNodes[i];
    }
  }
  return nullptr;
}

GfxPipelineNode* GfxPipelineNodeSetInitializationData(GfxPipelineNode* node, const void* data, std::int32_t size) {
  // A size of 0 is allowed and removes the data, whether or not data is null.
  if (node == nullptr || (size > 0 && data == nullptr) || size < 0) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  void* copy = nullptr;
  if (size > 0) {
    copy = GfxMalloc(static_cast<std::size_t>(size), kPipelineHintRecord);
    if (copy == nullptr) {
      PipelineFail(kGfxErrorOutOfMemory);
      return nullptr;
    }
    std::memcpy(copy, data, static_cast<std::size_t>(size));
  }
  // The old data goes only after the copy is made. An allocation failure therefore leaves the node
  // as it was, and data may point into the node's present data.
  GfxFree(node->m_pInitializationData);
  node->m_pInitializationData = copy;
  node->m_i32InitializationDataSize = size;
  return node;
}

// ---------------------------------------------------------------------------
// Unlock

GfxPipeline* GfxPipelineUnlock(GfxPipeline* pipeline) {
  if (pipeline == nullptr) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  if (!pipeline->m_i32Locked) {
    PipelineFail(kGfxPipelineErrorNotLocked);
    return nullptr;
  }
  const std::int32_t count = pipeline->m_i32NumNodes;
  // An empty pipeline has no entry to order, so it just drops its block and becomes unlocked.
  // GfxPipelineExecute then refuses it because it has no nodes.
  if (count == 0) {
    GfxFree(pipeline->m_pBlock);
    pipeline->m_pBlock = nullptr;
    pipeline->m_i32BlockSize = 0;
    pipeline->m_pNodes = nullptr;
    pipeline->m_pTopSortData = nullptr;
    pipeline->m_i32Locked = 0;
    return pipeline;
  }

  // Large enough because an editable block has at most kPipelineNodeLimit slots, and
  // GfxPipelineAddNodeArray does not go beyond them.
  std::int32_t order[kPipelineNodeLimit];
  std::int32_t position[kPipelineNodeLimit];
  std::int32_t error = OrderNodes(pipeline, order, position);
  ClusterAnalysis analysis{0, 0, nullptr, nullptr, nullptr};
  if (error == 0) error = AnalyseClusters(pipeline, order, position, &analysis);
  // The rows lie in the analysis's scratch memory, which is freed on both paths below, so the
  // pointers to them are cleared first.
  for (std::int32_t i = 0; i < count; ++i) pipeline->m_pNodes[i].m_pTopSortData->m_pRequirements = nullptr;

  char* block = nullptr;
  PackedLayout layout{};
  if (error == 0) {
    layout = MeasurePacked(pipeline, analysis.m_i32Distinct);
    block = static_cast<char*>(GfxMalloc(layout.m_Size, kPipelineHintBlock));
    if (block == nullptr) error = kGfxErrorOutOfMemory;
  }
  // Up to here just the ordering records have changed, and the next unlock fills them anew, so the
  // pipeline stays locked and can be corrected and unlocked again.
  if (error != 0) {
    GfxFree(analysis.m_pScratch);
    PipelineFail(error);
    return nullptr;
  }
  std::memset(block, 0, layout.m_Size);
  WritePacked(pipeline, block, layout, order, position, analysis);
  GfxFree(analysis.m_pScratch);

  // The packed block is installed for the inits and configs; the editable
  // one stays aside until they all succeed, so that a failure leaves the
  // pipeline locked and editable exactly as it was.
  const GfxPipeline editable = *pipeline;
  pipeline->m_pBlock = block;
  pipeline->m_i32BlockSize = static_cast<std::int32_t>(layout.m_Size);
  pipeline->m_pNodes = reinterpret_cast<GfxPipelineNode*>(block);
  pipeline->m_pTopSortData = reinterpret_cast<GfxPipelineNodeTopSortData*>(block + layout.m_Records);
  pipeline->m_pClusters = reinterpret_cast<GfxPipelineCluster*>(block + layout.m_Clusters);
  pipeline->m_i32NumClustersInUse = analysis.m_i32Distinct;
  // OrderNodes places the entry first, so its position is 0 whatever its index was. Other indexes
  // may have changed as well, and a caller has to find its nodes again after an unlock.
  pipeline->m_i32EntryPoint = 0;
  if (!InitNodes(pipeline)) {
    // Frees the packed block but not the initialisation data, which the editable instances still
    // point to. InitNodes has already undone its inits, and nothing is recorded here about the
    // failure.
    GfxFree(block);
    pipeline->m_pBlock = editable.m_pBlock;
    pipeline->m_i32BlockSize = editable.m_i32BlockSize;
    pipeline->m_pNodes = editable.m_pNodes;
    pipeline->m_pTopSortData = editable.m_pTopSortData;
    pipeline->m_pClusters = nullptr;
    pipeline->m_i32NumClustersInUse = 0;
    pipeline->m_i32EntryPoint = editable.m_i32EntryPoint;
    return nullptr;
  }
  // From here the packed instances are the sole owners of the initialisation data, and node
  // pointers into the editable block are no longer valid.
  GfxFree(editable.m_pBlock);
  pipeline->m_i32Locked = 0;
  return pipeline;
}

// ---------------------------------------------------------------------------
// Execution

GfxPipeline* GfxPipelineExecute(GfxPipeline* pipeline, void* data, std::int32_t resetHeap) {
  PipelineModuleData* module = ThePipelineModule();
  if (pipeline == nullptr) {
    PipelineFail(kGfxErrorNullArgument);
    return nullptr;
  }
  // Only an unlocked pipeline with nodes is ordered and initialised.
  if (module == nullptr || pipeline->m_i32Locked || pipeline->m_i32NumNodes == 0) return nullptr;
  // After an unlock node 0 is the entry. Its body is the only one called from here; the others are
  // reached when a body dispatches to them.
  GfxNodeBodyFunction body = pipeline->m_pNodes[0].m_pNodeDef->m_pfnBody;
  if (body == nullptr) return nullptr;
  // Outer and nested executions share one heap, so a nested call that asks for a reset resets the
  // heap the outer one is using.
  if (resetHeap && GfxPipelineHeapIsDirty(module->m_pHeap)) GfxPipelineHeapReset(module->m_pHeap);

  // A node may execute another pipeline; the outer execution is restored after it.
  GfxPipeline* const outerPipeline = module->m_pCurrentPipeline;
  const GfxPipelineNodeParam outerParams = module->m_CurrentParams;
  const std::int32_t outerFailed = module->m_i32ExecutionFailed;

  // Cleared for this execution alone; a failure in a nested pipeline reaches the outer one only if
  // the calling body reports it.
  module->m_i32ExecutionFailed = 0;
  module->m_pCurrentPipeline = pipeline;
  module->m_CurrentParams = GfxPipelineNodeParam{data, module->m_pHeap};
  pipeline->m_i32PacketsMade = 0;
  pipeline->m_pCurrentPacket = nullptr;
  if (!body(&pipeline->m_pNodes[0], &module->m_CurrentParams)) module->m_i32ExecutionFailed = 1;
  if (pipeline->m_i32PacketsMade > 1 && pipeline->m_pCurrentPacket != nullptr) {
    DestroyPacketData(pipeline->m_pCurrentPacket, module->m_pHeap);
    pipeline->m_pCurrentPacket = nullptr;
  }
  // Read before the outer state is put back, since that restores the outer execution's flag to the
  // same member.
  const bool failed = module->m_i32ExecutionFailed != 0;
  module->m_pCurrentPipeline = outerPipeline;
  module->m_CurrentParams = outerParams;
  module->m_i32ExecutionFailed = outerFailed;
  return failed ? nullptr : pipeline;
}

GfxPipeline* GfxPipelineGetCurrent() {
  const PipelineModuleData* module = ThePipelineModule();
  return module != nullptr ? module->m_pCurrentPipeline : nullptr;
}

// Runs the successor's body inside this call, so control comes back to the dispatching body once
// everything behind that output has finished. A node with two predecessors runs once for each
// dispatch that reaches it.
std::int32_t GfxPipelineNodeDispatch(GfxPipelineNode* self, std::int32_t output, const GfxPipelineNodeParam* params) {
  PipelineModuleData* module = ThePipelineModule();
  if (module == nullptr || module->m_pCurrentPipeline == nullptr || self == nullptr) return 0;
  if (output < 0 || output >= self->m_i32NumOutputs) return 0;
  const std::int32_t target = self->m_pOutputs[output];
  // An unconnected output counts as delivered, so a body need not check whether anything follows.
  if (target < 0) return 1;
  GfxPipelineNode* next = &module->m_pCurrentPipeline->m_pNodes[target];
  GfxNodeBodyFunction body = next->m_pNodeDef->m_pfnBody;
  if (body == nullptr || !body(next, params)) {
    // The flag stays set until the execution ends, so GfxPipelineExecute answers null even if the
    // dispatching body ignores the 0 and reports success.
    module->m_i32ExecutionFailed = 1;
    return 0;
  }
  return 1;
}

GfxPipelinePacket* GfxPipelinePacketCreate() {
  PipelineModuleData* module = ThePipelineModule();
  if (module == nullptr || module->m_pCurrentPipeline == nullptr) return nullptr;
  GfxPipeline* pipeline = module->m_pCurrentPipeline;
  const auto clusters = static_cast<std::size_t>(pipeline->m_i32NumClustersInUse);
  // Header and cluster entries share one heap block, with one entry for each cluster in use by the
  // pipeline. A packet can therefore be made only during an execution, when the current pipeline
  // is known.
  auto* packet = static_cast<GfxPipelinePacket*>(
      GfxPipelineHeapAlloc(module->m_pHeap, sizeof(GfxPipelinePacket) + clusters * sizeof(GfxPacketCluster)));
  if (packet == nullptr) return nullptr;
  packet->m_u16Flags = 0;
  packet->m_u16NumClusters = static_cast<std::uint16_t>(clusters);
  packet->m_pPipeline = pipeline;
  GfxPacketCluster* entries = GfxPipelinePacketClusters(packet);
  for (std::size_t c = 0; c < clusters; ++c) {
    GfxPipelineCluster* cluster = &pipeline->m_pClusters[c];
    // Entry c belongs to cluster slot c, the same number as bit c in the node masks. It starts
    // with the definition's default stride and no data.
    entries[c] = GfxPacketCluster{0, static_cast<std::uint16_t>(cluster->m_pClusterDef->m_i32DefaultStride), nullptr,
                                  0, 0, cluster};
  }
  ++pipeline->m_i32PacketsMade;
  pipeline->m_pCurrentPacket = packet;
  return packet;
}

void GfxPipelinePacketDestroy(GfxPipelinePacket* packet) {
  PipelineModuleData* module = ThePipelineModule();
  if (packet == nullptr || module == nullptr) return;
  GfxPipeline* pipeline = packet->m_pPipeline;
  // Forgets the packet before freeing it, so that GfxPipelineExecute does not destroy it a second
  // time at its end.
  if (pipeline != nullptr && pipeline->m_pCurrentPacket == packet) pipeline->m_pCurrentPacket = nullptr;
  DestroyPacketData(packet, module->m_pHeap);
}

GfxPipeline* GfxAtomicGetDefaultPipeline() {
  PipelineModuleData* module = ThePipelineModule();
  return module != nullptr ? module->m_pDefaultAtomic : nullptr;
}

GfxPipeline* GfxWorldSectorGetDefaultPipeline() {
  PipelineModuleData* module = ThePipelineModule();
  return module != nullptr ? module->m_pDefaultWorldSector : nullptr;
}

// Has no effect while the module is closed. A null argument selects the driver's pipeline, which
// is itself null until GfxPipelineSetDriverDefaults has run.
void GfxAtomicSetDefaultPipeline(GfxPipeline* pipeline) {
  if (PipelineModuleData* module = ThePipelineModule())
    module->m_pDefaultAtomic = pipeline != nullptr ? pipeline : module->m_pDriverAtomic;
}

void GfxWorldSectorSetDefaultPipeline(GfxPipeline* pipeline) {
  if (PipelineModuleData* module = ThePipelineModule())
    module->m_pDefaultWorldSector = pipeline != nullptr ? pipeline : module->m_pDriverWorldSector;
}

// Changes what a null default will bring back, not the defaults in force; the two setters have to
// be called with null afterwards for the driver's pipelines to become current.
void GfxPipelineSetDriverDefaults(GfxPipeline* atomic, GfxPipeline* worldSector) {
  if (PipelineModuleData* module = ThePipelineModule()) {
    module->m_pDriverAtomic = atomic;
    module->m_pDriverWorldSector = worldSector;
  }
}

// Forgets the four pointers without destroying the pipelines, which remain their owners' to
// destroy.
void GfxPipelineClearDefaults() {
  if (PipelineModuleData* module = ThePipelineModule()) {
    module->m_pDefaultAtomic = nullptr;
    module->m_pDefaultWorldSector = nullptr;
    module->m_pDriverAtomic = nullptr;
    module->m_pDriverWorldSector = nullptr;
  }
}
