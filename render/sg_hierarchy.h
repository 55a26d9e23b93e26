#pragma once
// The scene graph's tree: CSGLeaf (a node with a parent, a sibling link, a
// flag word, a bone index and a frame stamp), CSGBranch (a leaf with
// children) and CSGRootNode (a plain root).
//
// Two parallel trees: the nodes' own (first child, next sibling; it decides
// the traversal order and what is drawn) and the graphics engine's frame tree
// (it carries the matrices). Attaching a node attaches its frame under the
// branch's frame.
//
// World matrices are kept by the scene graph, not by the engine's dirty list:
//  - GfxFrameGetWorldMatrix recomputes a stale hierarchy top-down and clears
//    the matrix bits;
//  - RefreshWorldMatrix recomputes a node and its subtree from the stored
//    parent matrices, forced or where the bits ask, and clears bits 0 and 2;
//  - UpdateWorldMatrix / ComputeChildWorldMatrix recompute the chain from a
//    node up to its top node and clear nothing.
// The traversal (CSGLeaf::Update) computes no matrices.
//
// Threads: sector files load on the streaming thread. The frame links that
// AfterLoad makes and the cuts of ReleaseData are made under "Update And
// Extract", the lock the renderer holds while it walks its roots. Everything
// else runs on the main thread.
//
// Level data is outside input: after-load linking refuses a parent that would
// close a cycle and cuts a child list at its first repeated node, and every
// walk over the tree visits at most as many nodes as exist.

#include <cstdint>

#include "render/sg_movable.h"

class CKClock;
class CRenderPass;
class CSGBranch;
struct GfxCamera;

// The scene-node flag word.
inline constexpr std::uint32_t kSGFlagBit0 = 0x1;         // animated nodes: advance with the clock
inline constexpr std::uint32_t kSGFlagFrozen = 0x4;       // not updated (nor drawn), subtree skipped
inline constexpr std::uint32_t kSGFlagListed = 0x8;       // returned by CollectChildren
inline constexpr std::uint32_t kSGFlagCullMask = 0x30;    // renderable nodes: culling mode (bits 4-5)
inline constexpr std::uint32_t kSGFlagCullDisabled = 0x20;
inline constexpr std::uint32_t kSGFlagDistanceConfigured = 0x80;
inline constexpr std::uint32_t kSGFlagDistanceEnabled = 0x100;
inline constexpr std::uint32_t kSGFlagZoneBackground = 0x1000;  // zone nodes: hide the sector background too

inline constexpr std::uint8_t kSGNoBone = 255;

// Sets the root pointer of a frame and of every frame below it.
void SGSetFrameRoot(GfxFrame* frame, GfxFrame* root);
// Live scene leaves: the bound of every walk over the node tree.
std::int32_t SGLiveLeafCount();

class CSGLeaf : public CSGMovable {
  K_CLASS(CSGLeaf, CSGMovable, kFamilySceneNode, 8)
 public:
  CSGLeaf();
  ~CSGLeaf() override;

  // Bone index 255 and no parent, then the movable part.
  void ReleaseData() override;
  std::int32_t Reset(std::uint32_t mode) override { (void)mode; return 1; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // After the matrix: parent (a branch), flags, bone index, next sibling (a
  // leaf); the stamp becomes 0.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Links the frame under the parent's frame (bone index 255 only).
  std::int32_t AfterLoad(std::uint32_t mode) override;
  bool IsTableOwned() const override { return true; }

  void UpdateWorldMatrix() override;
  void ComputeChildWorldMatrix(CSGMovable* child) override;
  // The per-frame traversal; the two trailing words are passed as 0 and not read here.
  virtual void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
                      std::uint32_t reserved2);
  virtual std::int32_t ReservedQuery() { return 0; }
  // Flag bit 0 cleared, then the byte or-ed into the flag word.
  virtual void SetFlagBit0(std::uint8_t value);
  // The direct children with flag bit 3, in list order, at most capacity of them.
  virtual std::int32_t CollectChildren(CSGLeaf** array, std::int32_t capacity) {
    (void)array; (void)capacity;
    return 0;
  }
  // Recomputes the world matrix where forced or stale; true when it did.
  virtual bool RefreshWorldMatrix(bool force);
  // The number of the sector whose root holds the node; -2 outside any root.
  virtual std::int32_t GetSectorIndex();

  CSGBranch* GetParent() const { return m_pParent; }
  CSGLeaf* GetNextSibling() const { return m_pNextSibling; }
  std::uint32_t GetFlags() const { return m_u32Flags; }
  void SetFlags(std::uint32_t flags) { m_u32Flags = flags; }
  bool IsFrozen() const { return (m_u32Flags & kSGFlagFrozen) != 0; }
  void SetFrozen(bool frozen) { m_u32Flags = frozen ? (m_u32Flags | kSGFlagFrozen) : (m_u32Flags & ~kSGFlagFrozen); }
  std::uint8_t GetBoneIndex() const { return m_u8BoneIndex; }
  std::uint16_t GetFrameStamp() const { return m_u16FrameStamp; }

 protected:
  // The leaf part of RefreshWorldMatrix.
  bool RefreshOwnWorldMatrix(bool force);

  CSGLeaf* m_pNextSibling = nullptr;
  CSGBranch* m_pParent = nullptr;
  std::uint32_t m_u32Flags = 0;
  std::uint8_t m_u8BoneIndex = kSGNoBone;
  std::uint16_t m_u16FrameStamp = 0;  // the frame stamp when last updated; 0: never since loaded

  friend class CSGBranch;
  friend class CAnimatedNode;  // links and unlinks its bone children
};

class CSGBranch : public CSGLeaf {
  K_CLASS(CSGBranch, CSGLeaf, kFamilySceneNode, 9)
 public:
  // No children, then the leaf part.
  void ReleaseData() override;
  // The matrix, then the first child.
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The leaf record, then the first child (a leaf).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // The leaf part, then the child list is cut at its first repeated node,
  // and a child whose subtree comes back down to this branch leaves it
  // (both logged).
  std::int32_t AfterLoad(std::uint32_t mode) override;

  void Update(CRenderPass** passes, CKClock* clock, GfxCamera* camera, std::uint32_t reserved1,
              std::uint32_t reserved2) override;
  std::int32_t CollectChildren(CSGLeaf** array, std::int32_t capacity) override;
  bool RefreshWorldMatrix(bool force) override;

  // Pushes the node at the front of the child list (bone index 255), its
  // frame first among this frame's children; a node under another branch is
  // removed there first; this node or one of its ancestors is refused (logged).
  virtual void AddChild(CSGLeaf* node);
  // AddChild, then the node's modelling matrix is set so that it keeps its
  // place in the world.
  virtual void AddChildKeepWorld(CSGLeaf* node);
  // Detaches the node's frame, unlinks it when it is a child, and clears its
  // parent and bone index in every case.
  virtual void RemoveChild(CSGLeaf* node);

  // The bone matrices of an animated branch; null for every other branch.
  virtual const CKMatrix* GetBoneMatrix(std::uint8_t index) const { (void)index; return nullptr; }

  CSGLeaf* GetFirstChild() const { return m_pFirstChild; }

 protected:
  void CutSiblingCycle();
  void CutChildrenLeadingBack();
  // Whether `target` lies below `from` (a bounded walk).
  static bool LeadsDownTo(const CSGLeaf* from, const CSGLeaf* target);
  // CSGLeaf::Update on every child in list order (bounded walk).
  void UpdateChildren(CRenderPass** passes, CKClock* clock, GfxCamera* camera);

  CSGLeaf* m_pFirstChild = nullptr;
};

class CSGRootNode : public CSGBranch {
  K_CLASS(CSGRootNode, CSGBranch, kFamilySceneNode, 1)
 public:
  // Reset (mode) on every direct child.
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t GetSectorIndex() override { return 0; }
};

// Counts node visits of one recursive walk on this thread: the outermost walk
// of a direction sets the bound, nested ones of that direction share it.
// Visit() answers false (logged once) once the walk has visited as many nodes
// as exist. Walks down the child lists and up the parent chains count apart,
// so a walk up from inside a traversal does not eat the traversal's bound.
class CSGWalk {
 public:
  enum Direction : std::uint8_t { kDown = 0, kUp = 1 };
  explicit CSGWalk(Direction direction);
  ~CSGWalk();
  CSGWalk(const CSGWalk&) = delete;
  CSGWalk& operator=(const CSGWalk&) = delete;
  bool Visit();

 private:
  Direction m_Direction;
  bool m_bOuter = false;
};
