/*
 * Loads, keeps and frees the level's BSP and quadtree records, and keeps the boxes of the quadtree
 * agents. The Load methods read in level mode alone; in other modes they answer 1 without touching
 * the stream, and a short read is logged and answered with 0. Variable-length parts go through
 * CKSpatialArray, which owns its block until Free. Agent boxes work in two steps: MarkDirty climbs
 * the parent links and marks what is stale, and RecomputeBounds later descends through the
 * children to rebuild the boxes.
 */
#include "render/spatial_data.h"

#include <cstring>
#include <limits>

#include "core/runtime/memory.h"
#include "core/io/stream.h"
#include "platform/os/log.h"

namespace {

constexpr const char* kSpatialLog = "spatial";

// The engine's largest float; the empty agent box is its negative in both
// components, copied once at program start.
constexpr float kEngineMaxFloat = std::numeric_limits<float>::max();
const CKVector2 g_EmptyAgentBox{-kEngineMaxFloat, -kEngineMaxFloat};

// Reads n plain values in one block; false on a short read.
template <class T>
bool ReadBlock(CKStream* stream, T* values, std::int32_t n) {
  const std::int32_t bytes = static_cast<std::int32_t>(sizeof(T)) * n;
  return stream->Read(values, bytes) == bytes;
}

// Logs a record that ends early; answers the failed load.
std::int32_t Cut(CKStream* stream, const char* what) {
  // The 0 is the failure value of the Load methods, so they can log and leave in one return
  // statement.
  PC_LOG(Warn, kSpatialLog, "%s record cut off at offset %d", what, stream->Tell());
  return 0;
}

}  // namespace

const CKVector2& GetEmptyAgentBoxValue() { return g_EmptyAgentBox; }

// --- arrays ---

bool CKSpatialArray::Read(CKStream* stream, std::uint32_t elementSize, const char* what) {
  std::uint32_t count = 0;
  if (!stream->ReadCount(&count, elementSize)) {
    PC_LOG(Warn, kSpatialLog, "%s: item count does not fit the record", what);
    return false;
  }
  // Grown to count + 1 when the count exceeds the capacity; a block is made
  // for any items at all, whatever the capacity says.
  if (count > m_u32Capacity || (count > 0 && m_pData == nullptr)) {
    const std::uint32_t capacity = count > m_u32Capacity ? count + 1 : m_u32Capacity;
    auto* grown = static_cast<std::uint8_t*>(ReallocMemory(m_pData, static_cast<std::size_t>(capacity) * elementSize));
    if (grown == nullptr) {
      PC_LOG(Warn, kSpatialLog, "%s: no memory for %u items", what, count);
      return false;
    }
    // Block and capacity change together and only after the allocation succeeded, so the capacity
    // never promises more than the block holds.
    m_pData = grown;
    m_u32Capacity = capacity;
  }
  m_u32Count = count;
  if (count == 0) return true;
  const std::int32_t bytes = static_cast<std::int32_t>(count * elementSize);
  if (stream->Read(m_pData, bytes) != bytes) {
    // A partly filled block must not be read as items. With the count at zero Word answers 0,
    // while the block stays owned for a later Read or Free.
    m_u32Count = 0;
    return Cut(stream, what) != 0;
  }
  return true;
}

// Returns the array to its constructed state, so the destructor can run after ReleaseData without
// freeing the same block twice.
void CKSpatialArray::Free() {
  FreeMemory(m_pData);
  m_pData = nullptr;
  m_u32Count = 0;
  m_u32Capacity = 1;
}

std::uint32_t CKSpatialArray::Word(std::uint32_t index) const {
  std::uint32_t word = 0;
  // Copied bytewise because the block is a plain byte array; index 2 takes bytes 8 to 11. An index
  // at or past the count gives 0.
  if (index < m_u32Count) std::memcpy(&word, m_pData + static_cast<std::size_t>(index) * 4u, 4);
  return word;
}

// --- BSP tree ---

std::int32_t CKBsptree::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pRootNode);
  // The record runs straight from the second word to the third; m_au32RunTime lies between them in
  // the object but is not read.
  if (!stream->ReadValue(&m_u32Word1) || !stream->ReadValue(&m_u32Word2) || !stream->ReadValue(&m_u32Word3) ||
      !stream->ReadValue(&m_u32Word4))
    return Cut(stream, "BSP tree");
  PC_LOG(Info, kSpatialLog, "BSP tree loaded");
  return 1;
}

std::int32_t CKBsptreeNode::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The split is read field by field: the struct is padded after its last byte, so one block read
  // of its whole size would run into the links.
  if (!ReadBlock(stream, m_Split.m_afValues, 2) || !stream->ReadValue(&m_Split.m_u32Value) ||
      !stream->ReadValue(&m_Split.m_u8Byte))
    return Cut(stream, "BSP node");
  stream->ReadObjectRef(&m_pLink1);
  stream->ReadObjectRef(&m_pLink2);
  stream->ReadObjectRefs(m_apChildren, 2);
  return m_Items.Read(stream, 4, "BSP node") ? 1 : 0;
}

// --- quadtree ---

CKQuadtree::~CKQuadtree() {
  m_Entries12.Free();
  m_Entries6.Free();
}

void CKQuadtree::ReleaseData() {
  // Logged while a block is still held, so a repeated release stays silent.
  if (m_Entries12.m_pData != nullptr || m_Entries6.m_pData != nullptr) PC_LOG(Info, kSpatialLog, "quadtree released");
  m_Entries12.Free();
  m_Entries6.Free();
}

std::int32_t CKQuadtree::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_pRef1);
  stream->ReadObjectRef(&m_pRef2);
  if (!stream->ReadValue(&m_u32Word)) return Cut(stream, "quadtree");
  // The entry arrays sit in the middle of the record, so the second can be located only after the
  // first was read in full. Read has already logged its own failure.
  if (!m_Entries12.Read(stream, kQuadtreeEntry12Bytes, "quadtree") ||
      !m_Entries6.Read(stream, kQuadtreeEntry6Bytes, "quadtree"))
    return 0;
  if (!ReadBlock(stream, m_au32Words, 3) || !stream->ReadValue(&m_u8Flag1) || !stream->ReadValue(&m_u8Flag2))
    return Cut(stream, "quadtree");
  PC_LOG(Info, kSpatialLog, "quadtree loaded: %u 12-byte and %u 6-byte entries", m_Entries12.m_u32Count,
         m_Entries6.m_u32Count);
  return 1;
}

std::int32_t CKQuadtreeCell::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  stream->ReadObjectRef(&m_apLinks[0]);
  stream->ReadObjectRef(&m_apLinks[1]);
  // Read into a local first, so a short read leaves m_Box as it was.
  float box[4];
  if (!ReadBlock(stream, box, 4)) return Cut(stream, "quadtree cell");
  m_Box = {box[0], box[1], box[2], box[3]};
  stream->ReadObjectRef(&m_pTree);
  stream->ReadObjectRef(&m_pRef);
  stream->ReadObjectRefs(m_apChildren, 4);
  return m_Items.Read(stream, 4, "quadtree cell") ? 1 : 0;
}

// --- agents ---

std::int32_t CKQuadtreeAgentNode::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  float box[4];
  if (!ReadBlock(stream, box, 4) || !stream->ReadValue(&m_u8Byte)) return Cut(stream, "quadtree agent");
  m_vMin = {box[0], box[1]};
  m_vMax = {box[2], box[3]};
  stream->ReadObjectRef(&m_pParent);
  if (!stream->ReadValue(&m_u32Word)) return Cut(stream, "quadtree agent");
  stream->ReadObjectRef(&m_pCell);
  stream->ReadObjectRef(&m_pRef1);
  stream->ReadObjectRef(&m_pRef2);
  // The stale mark comes from the record too. An agent loaded with it set makes MarkDirty return
  // at once.
  if (!stream->ReadValue(&m_u8Dirty)) return Cut(stream, "quadtree agent");
  return 1;
}

std::int32_t CKQuadtreeAgentBranch::Load(CKStream* stream, std::uint32_t mode) {
  if (mode != kModeLevel) return 1;
  // The common agent part comes first in the record; the branch adds its first child, and the
  // siblings are chained later.
  if (CKQuadtreeAgentNode::Load(stream, mode) == 0) return 0;
  stream->ReadObjectRef(&m_pFirstChild);
  return 1;
}

// Writes the box alone. The ancestors learn of the change through MarkDirty.
void CKQuadtreeAgentNode::SetRect(float minX, float minZ, float maxX, float maxZ) {
  m_vMin = {minX, minZ};
  m_vMax = {maxX, maxZ};
}

bool CKQuadtreeAgentNode::IsEmpty() const {
  // An exact comparison works because the empty value is copied, never computed. The minimum alone
  // decides, and y holds the z coordinate.
  return m_vMin.x == g_EmptyAgentBox.x && m_vMin.y == g_EmptyAgentBox.y;
}

CKObject* CKQuadtreeAgentNode::MarkDirty() {
  if (m_u8Dirty != 0) return this;
  // Every node on the way is marked as it is passed, so a walk that comes
  // round to a node it marked stops there.
  CKQuadtreeAgentNode* node = this;
  while (true) {
    node->m_u8Dirty = 1;
    node->m_pRef1 = nullptr;
    CKQuadtreeAgentNode* parent = node->m_pParent;
    if (parent == nullptr) break;
    // A marked parent is taken to have marked ancestors, so the climb can end here. With a leaf
    // under B under A, and A already marked, the leaf and B are marked and A is returned.
    if (parent->m_u8Dirty != 0) return parent;
    node = parent;
  }
  // The tree is found through the cell of the agent the walk began at, not that of the topmost
  // ancestor.
  CKQuadtree* tree = GetTree();
  if (tree == nullptr) return nullptr;
  tree->m_u8Flag1 = 1;
  tree->m_u8Flag2 = 1;
  return tree;
}

void CKQuadtreeAgentBranch::RecomputeBounds() {
  if (m_pFirstChild == nullptr) {
    m_vMin = m_vMax = g_EmptyAgentBox;
    return;
  }
  m_bRecomputing = true;
  // Reversed extremes, so the first non-empty child replaces both corners. Boxes (0,0)-(2,3) and
  // (-1,1)-(1,5) give (-1,0)-(2,5).
  CKVector2 lo{kEngineMaxFloat, kEngineMaxFloat};
  CKVector2 hi{-kEngineMaxFloat, -kEngineMaxFloat};
  bool nothingSeen = true;
  // The sibling chain is walked with a second pointer at half speed: a chain
  // that loops is left when the two meet.
  CKQuadtreeAgentNode* slow = m_pFirstChild;
  std::uint32_t steps = 0;
  for (CKQuadtreeAgentNode* child = m_pFirstChild; child != nullptr; child = child->m_pNextSibling) {
    // On a straight chain the child is ahead of the slow pointer from the second step on, so they
    // meet only in a loop. Children visited twice on the way do not change a minimum or maximum.
    if (steps > 0 && child == slow) break;
    if (++steps % 2 == 0) slow = slow->m_pNextSibling;
    auto* branch = child->IsKindOf(CKQuadtreeAgentBranch::kTypeId) ? static_cast<CKQuadtreeAgentBranch*>(child)
                                                                    : nullptr;
    // A branch that is already being recomputed further up is not entered again, which ends the
    // recursion; its present box is still merged below.
    if (child->m_u8Dirty != 0 && (branch == nullptr || !branch->m_bRecomputing)) child->RecomputeBounds();
    // Merging the empty box would drag the minimum down to the negative extreme.
    if (child->IsEmpty()) continue;
    if (child->m_vMin.x < lo.x) lo.x = child->m_vMin.x;
    if (child->m_vMin.y < lo.y) lo.y = child->m_vMin.y;
    if (child->m_vMax.x > hi.x) hi.x = child->m_vMax.x;
    if (child->m_vMax.y > hi.y) hi.y = child->m_vMax.y;
    nothingSeen = false;
  }
  m_bRecomputing = false;
  if (nothingSeen) {
    m_vMin = m_vMax = g_EmptyAgentBox;
  } else {
    m_vMin = lo;
    m_vMax = hi;
  }
}
