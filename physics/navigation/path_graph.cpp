/*
 * Loads the nodes, transitions and quad tree of the walkability graph from level records and
 * answers lookups on them. A point lookup starts in LocatePoint, which turns world coordinates
 * into cells, then descends through the virtual Locate from branch to branch to a leaf, which
 * tests the boxes of the nodes it lists. Leaves hold node indices, not pointers, so the caller's
 * node table travels down with each call. Nodes and transitions own their arrays and lists but
 * only borrow the graph objects these refer to. Each Load acts in level mode alone and answers 0
 * after a logged failure.
 */
#include "physics/navigation/path_graph.h"

#include <cmath>
#include <cstring>

#include "core/io/stream.h"
#include "core/math/math_convert.h"
#include "core/objects/class_registry.h"
#include "core/runtime/memory.h"
#include "core/runtime/shared_vectors.h"
#include "physics/navigation/path_finding.h"
#include "physics/navigation/navigation_log.h"
#include "platform/os/log.h"

// Atomic because tree objects can be built on the streaming thread while a query reads the count.
// Relaxed order is enough: only the number matters, no other data is published through it.
std::atomic<std::uint32_t> CKQuadTreeNode::s_LiveCount{0};

namespace {


// Returns 0 so that a Load can log and fail in one return statement. The offset is where the
// stream stands after the failed read.
std::int32_t FailLoad(CKStream* stream, const char* record, const char* what) {
  PC_LOG(Error, kNavigationLog, "%s record: %s at offset %d", record, what, stream->Tell());
  return 0;
}

// Stops at the first value that cannot be read, so on failure the box may be partly overwritten.
bool ReadMinMaxBox(CKStream* stream, CKBox* box) {
  return stream->ReadValue(&box->min.x) && stream->ReadValue(&box->min.y) && stream->ReadValue(&box->min.z) &&
         stream->ReadValue(&box->max.x) && stream->ReadValue(&box->max.y) && stream->ReadValue(&box->max.z);
}

// The index itself is stored in the list cell's pointer field. Index 0 becomes a null pointer, so
// a null value in a leaf's list is a real entry, not an empty one.
void* AsListValue(std::uint16_t index) { return reinterpret_cast<void*>(static_cast<std::uintptr_t>(index)); }
std::uint16_t ListIndex(const void* value) {
  return static_cast<std::uint16_t>(reinterpret_cast<std::uintptr_t>(value));
}

}  // namespace

// ---- mover and position ---------------------------------------------------------------------

CKPFMover::CKPFMover() : m_fRadius(0.2f * g_fHalfCellSize) {}

void CKPFMover::Init(std::uint32_t word, float radius, float stepTolerance, float climbLimit) {
  m_u32Flags = word;
  m_fRadius = radius;
  m_fStepTolerance = stepTolerance;
  m_fClimbLimit = climbLimit;
}

// ---- graph node -----------------------------------------------------------------------------

CKPFGraphNode::~CKPFGraphNode() { ReleaseData(); }

// Frees the array, not the transitions it points to. Pointer and count are cleared together so
// that FindTransitionTo has nothing to walk afterwards.
void CKPFGraphNode::ReleaseData() {
  m_Stacked.Clear();
  FreeMemory(m_ppTransitions);
  m_ppTransitions = nullptr;
  m_u16TransitionCount = 0;
  m_Grid.ReleaseCells();
}

std::int32_t CKPFGraphNode::Reset(std::uint32_t mode) { return ResetRegisteringForSave(this, mode); }

std::int32_t CKPFGraphNode::Save(CKStream* stream, std::uint32_t mode) {
  (void)stream;
  (void)mode;
  return 1;
}

std::int32_t CKPFGraphNode::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  constexpr const char* kRecord = "graph node";
  ReleaseData();
  if (!m_Grid.Load(stream)) return FailLoad(stream, kRecord, "bad walkability grid");
  std::uint32_t transitions = 0;
  if (!stream->ReadCount(&transitions, 4)) return FailLoad(stream, kRecord, "transition count beyond the record");
  // The count is kept in 16 bits, where 65536 would wrap to 0. With at most 65535 entries the
  // highest index is 65534, so kNoTransition (0xFFFF) never names a real entry.
  if (transitions > 0xFFFF) return FailLoad(stream, kRecord, "more than 65535 transitions");
  if (transitions) {
    m_ppTransitions =
        static_cast<CKPFGraphTransition**>(AllocMemory(sizeof(CKPFGraphTransition*) * transitions));
    if (!m_ppTransitions) return FailLoad(stream, kRecord, "no memory for the transitions");
    stream->ReadObjectRefs(m_ppTransitions, static_cast<std::int32_t>(transitions));
  }
  m_u16TransitionCount = static_cast<std::uint16_t>(transitions);
  std::uint32_t stacked = 0;
  if (!stream->ReadCount(&stacked, 4)) return FailLoad(stream, kRecord, "stacked-node count beyond the record");
  for (std::uint32_t i = 0; i < stacked; ++i) {
    CKPFGraphNode* node = nullptr;
    // A reference takes 4 bytes in the record, so a smaller result means the stream ended. A
    // reference that resolves to null is skipped. PushFront reverses the order: A, B, C in the
    // record are walked as C, B, A.
    if (stream->ReadObjectRef(&node) < 4) return FailLoad(stream, kRecord, "stacked nodes cut off");
    if (node && !m_Stacked.PushFront(node)) return FailLoad(stream, kRecord, "no list cell for a stacked node");
  }
  return 1;
}

std::uint16_t CKPFGraphNode::FindTransitionTo(const CKPFGraphNode* node) const {
  for (std::uint16_t i = 0; i < m_u16TransitionCount; ++i)
    if (m_ppTransitions[i] && m_ppTransitions[i]->m_pTarget == node) return i;
  return kNoTransition;
}

// The walk stops at the first floor above the point, so it relies on floors rising along the list,
// which means falling in the record. With floors 0, 3 and 6 and a point at height 4, the third
// node ends the walk; if both earlier boxes hold the point, the second wins because later matches
// replace earlier ones.
std::uint16_t CKPFGraphNode::FindStackedNode(const CKVector3& point) const {
  std::uint16_t result = m_u16Index;
  for (const CKPtrListNode* cell = m_Stacked.m_pHead; cell; cell = cell->m_pNext) {
    const CKPFGraphNode* node = static_cast<const CKPFGraphNode*>(cell->m_pValue);
    if (node->GetBox().min.y > point.y) break;
    if (node->GetBox().Contains(&point)) result = node->m_u16Index;
  }
  return result;
}

// ---- transition -----------------------------------------------------------------------------

CKPFGraphTransition::~CKPFGraphTransition() { ReleaseData(); }

void CKPFGraphTransition::ReleaseData() {
  FreeMemory(m_pPassages);
  m_pPassages = nullptr;
  m_u32PassageCount = 0;
  m_pTarget = nullptr;
}

// Only kOpen changes. kInitiallyOpen keeps the level's setting, which ResetOpenState copies back.
std::int32_t CKPFGraphTransition::HandleMessage(std::uint16_t messageId, void* payload) {
  (void)payload;
  if (messageId == kMessageOpen) {
    m_u32Flags |= kOpen;
    return 0;
  }
  if (messageId == kMessageClose) {
    m_u32Flags &= ~kOpen;
    return 0;
  }
  return 1;
}

std::int32_t CKPFGraphTransition::Reset(std::uint32_t mode) { return ResetRegisteringForSave(this, mode); }

std::int32_t CKPFGraphTransition::ExecuteCommand(void* command) {
  if (!command) return 0;
  std::uint32_t value = 0;
  // Skips the command's first 4 bytes. memcpy reads the value without assuming the alignment or
  // type of the untyped pointer.
  std::memcpy(&value, static_cast<const unsigned char*>(command) + 4, sizeof(value));
  if (value == 0) {
    m_u32Flags |= kOpen;
    return 1;
  }
  if (value == 1) {
    m_u32Flags &= ~kOpen;
    return 1;
  }
  return 0;
}

std::int32_t CKPFGraphTransition::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  constexpr const char* kRecord = "graph transition";
  ReleaseData();
  if (!stream->ReadValue(&m_u32Flags)) return FailLoad(stream, kRecord, "flags cut off");
  stream->ReadObjectRef(&m_pTarget);
  if (!stream->ReadValue(&m_Filter.m_u32Flags) || !stream->ReadValue(&m_Filter.m_fRadius) ||
      !stream->ReadValue(&m_Filter.m_fStepTolerance) || !stream->ReadValue(&m_Filter.m_fClimbLimit))
    return FailLoad(stream, kRecord, "filter cut off");
  std::uint32_t passages = 0;
  if (!stream->ReadCount(&passages, CKPFPassage::kRecordBytes))
    return FailLoad(stream, kRecord, "passage count beyond the record");
  if (passages) {
    m_pPassages = static_cast<CKPFPassage*>(AllocMemory(sizeof(CKPFPassage) * passages));
    if (!m_pPassages) return FailLoad(stream, kRecord, "no memory for the passages");
    // AllocMemory returns raw storage, so each passage is constructed in place. The count is set
    // before the boxes are read: if the record is cut off, the passages not yet reached hold their
    // defaults.
    for (std::uint32_t i = 0; i < passages; ++i) new (m_pPassages + i) CKPFPassage();
    m_u32PassageCount = passages;
  }
  for (std::uint32_t i = 0; i < passages; ++i) {
    CKPFPassage& passage = m_pPassages[i];
    if (!ReadMinMaxBox(stream, &passage.m_ExitBox) || !ReadMinMaxBox(stream, &passage.m_EntryBox) ||
        !stream->ReadValue(&passage.m_u32Word))
      return FailLoad(stream, kRecord, "passage cut off");
  }
  return 1;
}

// The any-class value works only on the filter's side. A default mover (word 0x407) has class mask
// 0x80, so a filter with mask 0x06 refuses it, while a mover with 0x02 shares a bit and goes on to
// the kind and radius tests. A radius equal to the filter's passes. Whether the transition is open
// is not checked here.
bool CKPFGraphTransition::AcceptsMover(const CKPFMover& mover) const {
  const std::uint32_t classes = m_Filter.GetClassMask();
  if (classes != CKPFMover::kAnyClass && (classes & mover.GetClassMask()) == 0) return false;
  if ((m_Filter.GetKinds() & mover.GetKinds()) == 0) return false;
  return !(mover.m_fRadius > m_Filter.m_fRadius);
}

void CKPFGraphTransition::ResetOpenState() {
  // Copies bit 1 into bit 2: flags 3 become 7, and flags 5 become 1.
  m_u32Flags = (m_u32Flags & ~kOpen) | ((m_u32Flags & kInitiallyOpen) ? kOpen : 0u);
}

// ---- quad tree ------------------------------------------------------------------------------

CKQuadTreeNode::CKQuadTreeNode() { s_LiveCount.fetch_add(1, std::memory_order_relaxed); }
CKQuadTreeNode::~CKQuadTreeNode() { s_LiveCount.fetch_sub(1, std::memory_order_relaxed); }

std::int32_t CKQuadTreeBranch::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  constexpr const char* kRecord = "quad-tree branch";
  // Four references of 4 bytes each make the 16 bytes expected.
  if (stream->ReadObjectRefs(m_apChildren, 4) < 16) return FailLoad(stream, kRecord, "children cut off");
  if (!stream->ReadValue(&m_i32SplitX) || !stream->ReadValue(&m_i32SplitZ))
    return FailLoad(stream, kRecord, "split cut off");
  return 1;
}

std::uint16_t CKQuadTreeBranch::Locate(std::int32_t cx, std::int32_t cz, float y, CKPFGraphNode* const* nodes,
                                       std::uint32_t nodeCount, std::uint32_t depth) const {
  // Each level uses up one unit of depth, so a child that leads back to an ancestor ends in "no
  // node" instead of endless recursion.
  if (depth == 0) return CKPFPosition::kNoNode;
  // A cell on the split line belongs to the upper side. With splits x 10 and z 20, cell (12, 5)
  // gives 2 + 0, child 2, and cell (10, 20) gives child 3.
  const int child = (cx < m_i32SplitX ? 0 : 2) + (cz < m_i32SplitZ ? 0 : 1);
  const CKQuadTreeNode* next = m_apChildren[child];
  return next ? next->Locate(cx, cz, y, nodes, nodeCount, depth - 1) : CKPFPosition::kNoNode;
}

CKQuadTreeLeaf::~CKQuadTreeLeaf() { ReleaseData(); }

void CKQuadTreeLeaf::ReleaseData() { m_Indices.Clear(); }

std::int32_t CKQuadTreeLeaf::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  constexpr const char* kRecord = "quad-tree leaf";
  ReleaseData();
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, 2)) return FailLoad(stream, kRecord, "index count beyond the record");
  for (std::uint32_t i = 0; i < count; ++i) {
    std::uint16_t index = 0;
    if (!stream->ReadValue(&index)) return FailLoad(stream, kRecord, "indices cut off");
    if (!m_Indices.PushFront(AsListValue(index))) return FailLoad(stream, kRecord, "no list cell for an index");
  }
  return 1;
}

std::uint16_t CKQuadTreeLeaf::Locate(std::int32_t cx, std::int32_t cz, float y, CKPFGraphNode* const* nodes,
                                     std::uint32_t nodeCount, std::uint32_t depth) const {
  (void)depth;
  // Tests a point of the cell, not the caller's exact x and z, so all points of one cell at the
  // same height get the same answer. The 0.001 moves it off the edge shared with the neighbouring
  // cell: with a cell size of 0.5, cx 3 gives 1.501.
  const CKVector3 test{static_cast<float>(cx) * g_fCellSize + 0.001f, y, static_cast<float>(cz) * g_fCellSize + 0.001f};
  for (const CKPtrListNode* cell = m_Indices.m_pHead; cell; cell = cell->m_pNext) {
    const std::uint16_t index = ListIndex(cell->m_pValue);
    // An index past the table or an empty table slot is passed over, and the search goes on with
    // the next entry.
    if (index >= nodeCount || !nodes[index]) continue;
    if (nodes[index]->GetBox().Contains(&test)) return index;
  }
  return CKPFPosition::kNoNode;
}

// Only the borrowed child pointers are cleared; the split and half extents keep their values.
void CKQuadTreeRoot::ReleaseData() {
  for (CKQuadTreeNode*& child : m_apChildren) child = nullptr;
}

std::int32_t CKQuadTreeRoot::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The branch part has already logged its own failure, so 0 is passed on without a second
  // message.
  if (CKQuadTreeBranch::Load(stream, mode) != 1) return 0;
  if (!stream->ReadValue(&m_i32HalfX) || !stream->ReadValue(&m_i32HalfZ))
    return FailLoad(stream, "quad-tree root", "half extents cut off");
  return 1;
}

std::uint16_t CKQuadTreeRoot::LocatePoint(const CKVector3& point, CKPFGraphNode* const* nodes,
                                          std::uint32_t nodeCount) const {
  // floor keeps negative coordinates in their own cell: -0.2 becomes -1, where plain truncation
  // would give 0 and merge the cells on both sides of the origin.
  const std::int32_t cx = FloatToInt32(std::floor(point.x * g_fInverseCellSize));
  const std::int32_t cz = FloatToInt32(std::floor(point.z * g_fInverseCellSize));
  // Widened to 64 bits so that split plus or minus half cannot overflow with extreme values from
  // the record. The upper bound is excluded: split 0 and half 8 cover cells -8 to 7.
  const std::int64_t sx = m_i32SplitX, sz = m_i32SplitZ, hx = m_i32HalfX, hz = m_i32HalfZ;
  if (!(sx - hx <= cx && cx < sx + hx && sz - hz <= cz && cz < sz + hz)) return CKPFPosition::kNoNode;
  // Every level of a sound tree is a distinct object: deeper than the objects
  // alive means a child leads back to an ancestor.
  return Locate(cx, cz, point.y, nodes, nodeCount, LiveCount());
}

// CKQuadTreeNode is not registered: its Locate is pure virtual, so no object of that class itself
// can be created.
void RegisterNavigationClasses() {
  RegisterClass<CKPFGraphNode>(1, "CKPFGraphNode");
  RegisterClass<CKPFGraphTransition>(1, "CKPFGraphTransition");
  RegisterClass<CKQuadTreeBranch>(1, "CKQuadTreeBranch");
  RegisterClass<CKQuadTreeLeaf>(1, "CKQuadTreeLeaf");
  RegisterClass<CKQuadTreeRoot>(1, "CKQuadTreeRoot");
  RegisterClass<CKPathFindingCpnt>(1, "CKPathFindingCpnt");
}
