/*
 * Joins loaded nodes into a tree, passes updates down it and derives world matrices from each
 * node's modelling matrix and its parent. Load only reads the references; AfterLoad then breaks
 * cycles and links the frames, so it has to run before the tree is walked. AddChild and
 * RemoveChild change child list, parent pointer and frame link together. Recursive walks over
 * nodes open a CSGWalk, which shares one visit budget per thread and direction, while several
 * plain loops count down their own copy of the live leaf count.
 */
#include "render/sg_hierarchy.h"

#include <atomic>
#include <vector>

#include "core/runtime/shared_vectors.h"
#include "core/io/stream.h"
#include "gfx/core/frame.h"
#include "gfx/core/math_matrix.h"
#include "platform/os/log.h"
#include "render/material.h"
#include "render/renderer.h"

namespace {

constexpr const char* kSceneLog = "scene";

// Raised in the leaf constructor and lowered in the destructor. Relaxed order is enough because
// the number only bounds walks and no other data is published through it.
std::atomic<std::int32_t> g_i32LiveLeaves{0};
// Nodes the current walk of this thread may still visit; -1: no walk.
thread_local std::int32_t t_ai32WalkLeft[2] = {-1, -1};
thread_local bool t_abWalkCutLogged[2] = {false, false};

constexpr std::uint8_t kRootAndOwnMatrixBits = kGfxFrameHierarchyMatricesDirty | kGfxFrameMatrixDirty;

// Returns true when fewer bytes arrived than wanted, and logs it. Callers that already know a read
// failed pass 0 of 1 to get the message.
bool StreamEnded(CKStream* stream, std::int32_t bytes, std::int32_t wanted, const char* what) {
  if (bytes >= wanted) return false;
  os::LogWrite(os::LogLevel::Error, kSceneLog, "scene node record: the stream ends in the %s (offset %d)", what,
               stream->Tell());
  return true;
}

void ClearFrameBits(GfxFrame* frame, std::uint8_t bits) {
  frame->m_Header.m_u8PrivateFlags = static_cast<std::uint8_t>(frame->m_Header.m_u8PrivateFlags & ~bits);
}

// Takes a frame out of its parent's child list (when it is there) and makes
// it a root of its own subtree.
void CutFrameFromParent(GfxFrame* frame) {
  GfxFrame* parent = GfxFrameGetParent(frame);
  if (!parent) return;
  for (GfxFrame** link = &parent->m_pChild; *link; link = &(*link)->m_pNext) {
    if (*link == frame) {
      *link = frame->m_pNext;
      break;
    }
  }
  frame->m_Header.m_pParent = nullptr;
  frame->m_pNext = nullptr;
  // The whole subtree needs the new root pointer, because the staleness tests read the dirty bits
  // through it.
  SGSetFrameRoot(frame, frame);
}

}  // namespace

void SGSetFrameRoot(GfxFrame* frame, GfxFrame* root) {
  frame->m_pRoot = root;
  for (GfxFrame* child = frame->m_pChild; child; child = child->m_pNext) SGSetFrameRoot(child, root);
}

std::int32_t SGLiveLeafCount() { return g_i32LiveLeaves.load(std::memory_order_relaxed); }

CSGWalk::CSGWalk(Direction direction) : m_Direction(direction) {
  // Zero still means a running walk whose budget is spent; only -1 means none. A nested walk
  // therefore cannot renew the budget, and only the outermost one resets it on leaving.
  if (t_ai32WalkLeft[m_Direction] >= 0) return;
  m_bOuter = true;
  t_ai32WalkLeft[m_Direction] = SGLiveLeafCount();
  t_abWalkCutLogged[m_Direction] = false;
}

CSGWalk::~CSGWalk() {
  if (m_bOuter) t_ai32WalkLeft[m_Direction] = -1;
}

// With 3 live leaves the first three calls return true and bring the budget to 0; the fourth
// returns false and logs once.
bool CSGWalk::Visit() {
  std::int32_t& left = t_ai32WalkLeft[m_Direction];
  if (left > 0) {
    --left;
    return true;
  }
  if (!t_abWalkCutLogged[m_Direction]) {
    t_abWalkCutLogged[m_Direction] = true;
    os::LogWrite(os::LogLevel::Error, kSceneLog, "scene walk cut: it met more nodes than exist (a cycle in the data)");
  }
  return false;
}

CSGLeaf::CSGLeaf() { g_i32LiveLeaves.fetch_add(1, std::memory_order_relaxed); }

CSGLeaf::~CSGLeaf() {
  CMaterial::ForgetRefractionCompanion(this);
  g_i32LiveLeaves.fetch_sub(1, std::memory_order_relaxed);
}

void CSGLeaf::ReleaseData() {
  CMaterial::ForgetRefractionCompanion(this);
  m_u8BoneIndex = kSGNoBone;
  m_pParent = nullptr;
  CSGMovable::ReleaseData();
}

std::int32_t CSGLeaf::Save(CKStream* stream, std::uint32_t mode) { return CSGMovable::Save(stream, mode); }

std::int32_t CSGLeaf::Load(CKStream* stream, std::uint32_t mode) {
  if (!CSGMovable::Load(stream, mode)) return 0;
  if (StreamEnded(stream, stream->ReadObjectRef(&m_pParent), 4, "parent")) return 0;
  if (!stream->ReadValue(&m_u32Flags) || !stream->ReadValue(&m_u8BoneIndex)) {
    StreamEnded(stream, 0, 1, "flags");
    return 0;
  }
  if (StreamEnded(stream, stream->ReadObjectRef(&m_pNextSibling), 4, "next sibling")) return 0;
  // Until the first update gives this node another stamp, RefreshOwnWorldMatrix places its bone
  // children on the node itself and not on a bone.
  m_u16FrameStamp = 0;
  return 1;
}

std::int32_t CSGLeaf::AfterLoad(std::uint32_t mode) {
  (void)mode;
  if (m_pParent) {
    // A parent chain that comes back to this node would make every walk up
    // the tree endless: such a parent is refused.
    CSGWalk walk(CSGWalk::kUp);
    for (const CSGLeaf* node = m_pParent; node; node = node->m_pParent) {
      if (node == this || !walk.Visit()) {
        os::LogWrite(os::LogLevel::Error, kSceneLog, "scene node: parent refused, it would close a cycle");
        m_pParent = nullptr;
        break;
      }
    }
  }
  // Checked after the cycle test, which may just have cleared the parent.
  if (m_u8BoneIndex != kSGNoBone && (!m_pParent || !m_pParent->GetBoneMatrix(m_u8BoneIndex))) {
    os::LogWrite(os::LogLevel::Warn, kSceneLog, "scene node: bone %u of a parent without it, placed on the parent",
                 static_cast<unsigned>(m_u8BoneIndex));
    m_u8BoneIndex = kSGNoBone;
  }
  // Only a node placed directly on its parent gets its frame linked here. A bone child keeps its
  // frame apart, since its place also depends on the bone matrix.
  if (!m_pParent || m_u8BoneIndex != kSGNoBone || !m_pFrame || !m_pParent->m_pFrame) return 1;
  GfxFrame* const parentFrame = m_pParent->m_pFrame;
  CKUpdateAndExtractLock lock;
  if (GfxFrameGetParent(m_pFrame) == parentFrame) return 1;
  // The old frame link must go first: the next line overwrites m_pNext, which would otherwise lose
  // the siblings behind this frame in its former list.
  CutFrameFromParent(m_pFrame);
  m_pFrame->m_pNext = parentFrame->m_pChild;
  parentFrame->m_pChild = m_pFrame;
  m_pFrame->m_Header.m_pParent = parentFrame;
  SGSetFrameRoot(m_pFrame, parentFrame->m_pRoot);
  if (m_pFrame->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyDirty) ClearFrameBits(m_pFrame, kGfxFrameHierarchyDirty);
  return 1;
}

void CSGLeaf::UpdateWorldMatrix() {
  if (!m_pFrame) return;
  // A clean root lets a plain child stop here, but a bone child is recomputed on each call.
  if (m_u8BoneIndex == kSGNoBone &&
      !(GfxFrameGetRoot(m_pFrame)->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyMatricesDirty))
    return;
  if (m_pParent)
    m_pParent->ComputeChildWorldMatrix(this);
  else
    m_pFrame->m_LTM = m_pFrame->m_Modelling;
}

void CSGLeaf::ComputeChildWorldMatrix(CSGMovable* child) {
  if (!m_pFrame || !child || !child->GetFrame()) return;
  // This object stays alive during the recursion below, so the whole chain up to the top node
  // draws on one budget. When that is spent, the matrices keep their old values.
  CSGWalk walk(CSGWalk::kUp);
  if (!walk.Visit()) return;
  // This node's own matrix has to be current before the child's is built on it. Without rotation
  // or scale, a child at x = 2 under a node at world x = 10 ends at x = 12.
  if (m_pParent)
    m_pParent->ComputeChildWorldMatrix(this);
  else
    m_pFrame->m_LTM = m_pFrame->m_Modelling;
  GfxFrame* childFrame = child->GetFrame();
  GfxMatrixMultiply(&childFrame->m_LTM, &childFrame->m_Modelling, &m_pFrame->m_LTM);
}

void CSGLeaf::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                     std::uint32_t reserved2) {
  (void)passes; (void)clock; (void)camera; (void)reserved1; (void)reserved2;
  if (!IsFrozen()) m_u16FrameStamp = GetRenderFrameStamp();
}

void CSGLeaf::SetFlagBit0(std::uint8_t value) { m_u32Flags = (m_u32Flags & ~kSGFlagBit0) | value; }

// Works from the parent's stored world matrix and does not refresh it, so callers go from the top
// down. Without force, it recomputes only if the root's hierarchy bit or the frame's own matrix
// bit is set.
bool CSGLeaf::RefreshOwnWorldMatrix(bool force) {
  if (!m_pFrame) return false;
  GfxFrame* const frame = m_pFrame;
  if (!force && !(GfxFrameGetRoot(frame)->m_Header.m_u8PrivateFlags & kGfxFrameHierarchyMatricesDirty) &&
      !(frame->m_Header.m_u8PrivateFlags & kGfxFrameMatrixDirty))
    return false;
  GfxFrame* const parentFrame = m_pParent ? m_pParent->m_pFrame : nullptr;
  const CKMatrix* bone = nullptr;
  if (parentFrame && m_u8BoneIndex != kSGNoBone && m_pParent->m_u16FrameStamp != 0)
    bone = m_pParent->GetBoneMatrix(m_u8BoneIndex);
  if (!parentFrame) {
    frame->m_LTM = frame->m_Modelling;
  } else if (!bone) {
    GfxMatrixMultiply(&frame->m_LTM, &frame->m_Modelling, &parentFrame->m_LTM);
  } else {
    // The bone is first brought into the world through the parent, then the node is placed
    // relative to that result.
    GfxMatrix boneWorld;
    GfxMatrixMultiply(&boneWorld, bone, &parentFrame->m_LTM);
    GfxMatrixMultiply(&frame->m_LTM, &frame->m_Modelling, &boneWorld);
  }
  ClearFrameBits(frame, kRootAndOwnMatrixBits);
  return true;
}

bool CSGLeaf::RefreshWorldMatrix(bool force) { return RefreshOwnWorldMatrix(force); }

std::int32_t CSGLeaf::GetSectorIndex() {
  // Each level asks its parent until an override such as CSGRootNode's answers. A missing parent
  // or a spent budget gives -2.
  CSGWalk walk(CSGWalk::kUp);
  if (!m_pParent || !walk.Visit()) return -2;
  return m_pParent->GetSectorIndex();
}

void CSGBranch::ReleaseData() {
  m_pFirstChild = nullptr;
  CSGLeaf::ReleaseData();
}

std::int32_t CSGBranch::Save(CKStream* stream, std::uint32_t mode) {
  if (!CSGMovable::Save(stream, mode)) return 0;
  // Without a reference writer no object has a 32-bit name: null is written.
  return stream->WriteObjectRef(m_pFirstChild) >= 4 ? 1 : 0;
}

std::int32_t CSGBranch::Load(CKStream* stream, std::uint32_t mode) {
  if (!CSGLeaf::Load(stream, mode)) return 0;
  if (StreamEnded(stream, stream->ReadObjectRef(&m_pFirstChild), 4, "first child")) return 0;
  return 1;
}

std::int32_t CSGBranch::AfterLoad(std::uint32_t mode) {
  CSGLeaf::AfterLoad(mode);
  // The sibling loop is cut first, so that the next pass runs over a list that ends.
  CutSiblingCycle();
  CutChildrenLeadingBack();
  return 1;
}

void CSGBranch::CutSiblingCycle() {
  // A sibling link back into the list would make it endless: find where the
  // list first repeats a node (Floyd) and end it before that node's return.
  CSGLeaf* slow = m_pFirstChild;
  CSGLeaf* fast = m_pFirstChild;
  // For A, B, C, D with D leading back to B, the two pointers meet at D. Restarting one at A and
  // stepping both singly brings them together at B, the first repeated node; D is then the last
  // node before the return and gets a null link.
  while (fast && fast->m_pNextSibling) {
    slow = slow->m_pNextSibling;
    fast = fast->m_pNextSibling->m_pNextSibling;
    if (slow == fast) break;
  }
  if (!fast || !fast->m_pNextSibling) return;
  slow = m_pFirstChild;
  while (slow != fast) {
    slow = slow->m_pNextSibling;
    fast = fast->m_pNextSibling;
  }
  CSGLeaf* last = slow;
  while (last->m_pNextSibling != slow) last = last->m_pNextSibling;
  last->m_pNextSibling = nullptr;
  os::LogWrite(os::LogLevel::Error, kSceneLog, "scene branch: child list cut at its first repeated node");
}

void CSGBranch::CutChildrenLeadingBack() {
  std::int32_t left = SGLiveLeafCount();
  for (CSGLeaf** link = &m_pFirstChild; *link && --left >= 0;) {
    CSGLeaf* const child = *link;
    // The branch itself is tested separately because LeadsDownTo looks only below its starting
    // node, not at that node.
    if (child != this && !LeadsDownTo(child, this)) {
      link = &child->m_pNextSibling;
      continue;
    }
    // The child keeps its own sibling link: it may stand in another list.
    *link = child->m_pNextSibling;
    os::LogWrite(os::LogLevel::Error, kSceneLog,
                 "scene branch: a child whose subtree comes back to the branch left its list (a cycle in the data)");
  }
}

bool CSGBranch::LeadsDownTo(const CSGLeaf* from, const CSGLeaf* target) {
  // Depth first over the subtree of `from` (its first child and that child's
  // siblings, and so on down), visiting no more nodes than exist.
  std::vector<const CSGLeaf*> pending;
  if (from->IsKindOf(CSGBranch::kTypeId)) pending.push_back(static_cast<const CSGBranch*>(from)->m_pFirstChild);
  // No visited set is kept, so a node reached twice counts twice. Running out of budget answers
  // false, the same as not finding the target.
  std::int32_t left = SGLiveLeafCount();
  while (!pending.empty()) {
    const CSGLeaf* node = pending.back();
    pending.pop_back();
    if (!node) continue;
    if (node == target) return true;
    if (--left < 0) return false;
    // The sibling goes on the stack before the child, so the child is taken off first and the walk
    // goes down before it goes sideways.
    pending.push_back(node->m_pNextSibling);
    if (node->IsKindOf(CSGBranch::kTypeId)) pending.push_back(static_cast<const CSGBranch*>(node)->m_pFirstChild);
  }
  return false;
}

void CSGBranch::UpdateChildren(CRenderPass** passes, CKClock* clock, GfxCamera* camera) {
  CSGWalk walk(CSGWalk::kDown);
  for (CSGLeaf* child = m_pFirstChild; child; child = child->m_pNextSibling) {
    if (!walk.Visit()) return;
    child->Update(passes, clock, camera, 0, 0);
  }
}

void CSGBranch::Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                       std::uint32_t reserved2) {
  (void)reserved1; (void)reserved2;
  // Leaving before the stamp is written keeps the old stamp on a frozen branch, and its children
  // are not updated either.
  if (IsFrozen()) return;
  m_u16FrameStamp = GetRenderFrameStamp();
  UpdateChildren(passes, clock, camera);
}

std::int32_t CSGBranch::CollectChildren(CSGLeaf** array, std::int32_t capacity) {
  std::int32_t count = 0;
  std::int32_t left = SGLiveLeafCount();
  for (CSGLeaf* child = m_pFirstChild; child && count < capacity; child = child->m_pNextSibling) {
    if (--left < 0) break;
    if (child->m_u32Flags & kSGFlagListed) array[count++] = child;
  }
  return count;
}

bool CSGBranch::RefreshWorldMatrix(bool force) {
  const bool refreshed = RefreshOwnWorldMatrix(force);
  CSGWalk walk(CSGWalk::kDown);
  for (CSGLeaf* child = m_pFirstChild; child; child = child->m_pNextSibling) {
    if (!walk.Visit()) break;
    // Refreshing the top node clears the root's bit, so the children could no longer see it.
    // Passing the result on as force makes them follow a parent that moved.
    child->RefreshWorldMatrix(refreshed);
  }
  return refreshed;
}

void CSGBranch::AddChild(CSGLeaf* node) {
  if (!node) return;
  std::int32_t left = SGLiveLeafCount();
  for (const CSGLeaf* ancestor = this; ancestor; ancestor = ancestor->m_pParent) {
    if (ancestor == node) {
      os::LogWrite(os::LogLevel::Error, kSceneLog, "AddChild refused: the node is this branch or an ancestor of it");
      return;
    }
    if (--left < 0) return;
  }
  CKUpdateAndExtractLock lock;
  // Must come before the new links are set, since RemoveChild clears the sibling and parent
  // pointers. It takes the same lock again while this one is held, so the lock has to allow
  // nesting. A node already under this branch simply moves to the front.
  if (node->m_pParent) node->m_pParent->RemoveChild(node);
  node->m_pNextSibling = m_pFirstChild;
  m_pFirstChild = node;
  if (m_pFrame && node->m_pFrame) GfxFrameAddChild(m_pFrame, node->m_pFrame);
  node->m_pParent = this;
  node->m_u8BoneIndex = kSGNoBone;
}

void CSGBranch::AddChildKeepWorld(CSGLeaf* node) {
  if (!node) return;
  AddChild(node);
  // AddChild may have refused the node, in which case its modelling matrix must stay as it was.
  if (node->m_pParent != this || !m_pFrame || !node->m_pFrame) return;
  CKMatrix inverse;
  inverse.Invert(GetWorldMatrix());
  // The modelling matrix becomes world times inverse parent: a node at world x = 12 under a branch
  // at x = 10 gets x = 2, which gives 12 again when recomputed. The node's stored world matrix is
  // used as it stands, so it has to be current.
  const GfxMatrix world = node->m_pFrame->m_LTM;
  GfxMatrixMultiply(&node->m_pFrame->m_Modelling, &world, &inverse);
  MarkFrameDirty(node->m_pFrame);
}

void CSGBranch::RemoveChild(CSGLeaf* node) {
  if (!node) return;
  CKUpdateAndExtractLock lock;
  if (node->m_pFrame && GfxFrameGetParent(node->m_pFrame)) GfxFrameRemoveChild(node->m_pFrame);
  std::int32_t left = SGLiveLeafCount();
  for (CSGLeaf** link = &m_pFirstChild; *link; link = &(*link)->m_pNextSibling) {
    if (--left < 0) break;
    if (*link == node) {
      *link = node->m_pNextSibling;
      node->m_pNextSibling = nullptr;
      break;
    }
  }
  node->m_pParent = nullptr;
  node->m_u8BoneIndex = kSGNoBone;
}

std::int32_t CSGRootNode::Reset(std::uint32_t mode) {
  // The walk covers direct children only, and a child that walks downwards in its own Reset shares
  // this budget. The children's results are ignored.
  CSGWalk walk(CSGWalk::kDown);
  for (CSGLeaf* child = m_pFirstChild; child; child = child->GetNextSibling()) {
    if (!walk.Visit()) break;
    child->Reset(mode);
  }
  return 1;
}
