#pragma once
// Input circuits: anchors (boolean pins) and the abstract block base.
//
// An output anchor's value reaches its linked input anchors inside SetValue;
// an input anchor holds the OR of its linked outputs and tells its block only
// when that OR changes. Evaluation is synchronous and depth first. Blocks that
// run sit in an active list: their parent sequential block's, or the
// input-block service's when they have no parent. Main thread only.

#include <cstdint>

#include "core/runtime/containers.h"
#include "core/objects/object.h"

class CKBlock;
class CKInputBlockSequential;

class CKAnchor : public CKObject {
  K_KIND(CKAnchor, CKObject, MakeTypeId(kFamilyLogic, 388))
 public:
  // Propagation nests at most this deep; deeper sets store the value and tell nobody (logged).
  static constexpr std::uint32_t kMaxDepth = 64;

  ~CKAnchor() override;
  // Record (mode 0): owner reference, value byte, u32 n, n link references.
  // Links of the wrong class or repeated are refused as Link refuses them.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  void ReleaseData() override;

  CKAnchor** GetLinks(std::uint32_t* count) {
    *count = m_u32Count;
    return m_ppLinks;
  }
  std::uint32_t GetLinkCount() const { return m_u32Count; }
  CKAnchor* GetLink(std::uint32_t i) const { return i < m_u32Count ? m_ppLinks[i] : nullptr; }
  void UnlinkAll();
  void SetValue(std::uint8_t value);
  virtual void Propagate() = 0;
  // Appends the other anchor; false when it is not of the opposite class or already linked.
  bool Link(CKAnchor* other);
  // The last link takes the removed one's place; false only for the wrong class.
  bool Unlink(CKAnchor* other);
  virtual bool IsInput() const = 0;

  CKBlock* m_pOwner = nullptr;
  std::uint8_t m_u8Value = 0;
  std::uint8_t m_u8Changed = 0;

 protected:
  bool IsOpposite(const CKAnchor* other) const;
  bool Reserve(std::uint32_t capacity);

  CKAnchor** m_ppLinks = nullptr;
  std::uint32_t m_u32Capacity = 1;
  std::uint32_t m_u32Count = 0;
};

class CKInputAnchor : public CKAnchor {
  K_CLASS(CKInputAnchor, CKAnchor, kFamilyLogic, 389)
 public:
  void Propagate() override;
  bool IsInput() const override { return true; }
  // The receiving step: the OR of the links, the sender's value taken from the call.
  void Receive(const CKAnchor* sender, std::uint8_t value);
};

class CKOutputAnchor : public CKAnchor {
  K_CLASS(CKOutputAnchor, CKAnchor, kFamilyLogic, 390)
 public:
  void Propagate() override;
  bool IsInput() const override { return false; }
};

class CKBlock : public CKObject {
  K_KIND(CKBlock, CKObject, MakeTypeId(kFamilyLogic, 387))
 public:
  virtual void Start() = 0;
  virtual void Stop() = 0;
  virtual void Update(float step) = 0;
  // Appends the block's anchors (missing ones as null) to `out`; answers its new count.
  virtual std::uint32_t CollectAnchors(CKPtrArray* out) = 0;
  virtual void UnlinkAnchors() = 0;
  virtual void OnInputChanged(std::uint8_t value) = 0;
  // Pushes the block at the head of its parent's active list, or the service's root list.
  virtual void Register();
  virtual void Unregister();

  // Block part (mode 0): u16 number, parent reference (a sequential block; anything else is dropped).
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  // Cuts the parent chain at a repeated block, so every ancestor walk ends.
  std::int32_t AfterLoad(std::uint32_t mode) override;

  bool IsRegistered() const { return m_u8Registered != 0; }

  // List walks (the service's and a sequential block's): each block is updated
  // at most once per walk, since a block stopped and restarted during a walk is
  // pushed at the head again. Updates `head`'s list in order, taking the next
  // block before each call.
  static void UpdateList(CKBlock* head, float step);

  CKBlock* m_pNext = nullptr;
  CKInputBlockSequential* m_pParent = nullptr;
  std::uint16_t m_u16Number = 0;
  std::uint8_t m_u8Registered = 0;
  std::uint32_t m_u32WalkStamp = 0;

 protected:
  // The head of the list the block registers in; null when there is none.
  CKBlock** ListHead();
};

// Sets an anchor that may be missing.
inline void SetAnchor(CKAnchor* anchor, std::uint8_t value) {
  if (anchor) anchor->SetValue(value);
}
inline std::uint8_t AnchorValue(const CKAnchor* anchor) { return anchor ? anchor->m_u8Value : 0; }
inline void UnlinkAnchor(CKAnchor* anchor) {
  if (anchor) anchor->UnlinkAll();
}

// Logical gates: the output from the stored values of A and B, computed only
// when an input changes. Never registered; Start, Stop and Update do nothing.
class CKLogicalBlock : public CKBlock {
  K_KIND(CKLogicalBlock, CKBlock, MakeTypeId(kFamilyLogic, 400))
 public:
  void Start() override {}
  void Stop() override {}
  void Update(float step) override { (void)step; }
  std::uint32_t CollectAnchors(CKPtrArray* out) override;
  void UnlinkAnchors() override;
  void OnInputChanged(std::uint8_t value) override;
  // After the block part: input A, input B, output references.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  virtual std::uint8_t Compute(std::uint8_t a, std::uint8_t b) const = 0;

  CKInputAnchor* m_pInputA = nullptr;
  CKInputAnchor* m_pInputB = nullptr;
  CKOutputAnchor* m_pOutput = nullptr;
};

class CKLogicalBlockAnd : public CKLogicalBlock {
  K_CLASS(CKLogicalBlockAnd, CKLogicalBlock, kFamilyLogic, 405)
 public:
  std::uint8_t Compute(std::uint8_t a, std::uint8_t b) const override { return a & b; }
};
class CKLogicalBlockNand : public CKLogicalBlock {
  K_CLASS(CKLogicalBlockNand, CKLogicalBlock, kFamilyLogic, 404)
 public:
  std::uint8_t Compute(std::uint8_t a, std::uint8_t b) const override { return (a & b) ? 0 : 1; }
};
class CKLogicalBlockNor : public CKLogicalBlock {
  K_CLASS(CKLogicalBlockNor, CKLogicalBlock, kFamilyLogic, 403)
 public:
  // As the level data's logic defines it: 1 when either input is 0.
  std::uint8_t Compute(std::uint8_t a, std::uint8_t b) const override { return (a == 0 || b == 0) ? 1 : 0; }
};
class CKLogicalBlockOr : public CKLogicalBlock {
  K_CLASS(CKLogicalBlockOr, CKLogicalBlock, kFamilyLogic, 402)
 public:
  std::uint8_t Compute(std::uint8_t a, std::uint8_t b) const override { return a | b; }
};
class CKLogicalBlockXor : public CKLogicalBlock {
  K_CLASS(CKLogicalBlockXor, CKLogicalBlock, kFamilyLogic, 401)
 public:
  std::uint8_t Compute(std::uint8_t a, std::uint8_t b) const override { return a ^ b; }
};
