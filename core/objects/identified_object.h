#pragma once
// CKIdentifiedObject: the abstract base of objects that own a unique id and a
// flags word, and whose data sits in an "own block" that is read once.
//
// Own block layout (mode 7): i16 skip count n, n bytes skipped, u32 flags,
// then the subclass's fields. Flags bit 0 set in the stored word marks the
// block as loaded, so a later level load (mode 0) does not read it again.

#include <cstdint>

#include "core/objects/object.h"
#include "core/runtime/unique_id.h"

class CKIdentifiedObject : public CKObject {
  K_KIND(CKIdentifiedObject, CKObject, MakeTypeId(kFamilyLogic, 204))
 public:
  static constexpr std::uint32_t kFlagLoaded = 1u << 0;

  CKIdentifiedObject() = default;

  void OnUnload() override { ResetLoaded(); }
  void ReleaseData() override;
  std::uint32_t GetFamily() const override { return kFamilyLogic; }
  std::uint32_t GetClassId() const override { return 204; }

  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // Mode 0: the own block unless already loaded, then OnLoaded; mode 1: the
  // own block; mode 7: the block itself. Answers 1, or 0 (logged) when the
  // stream ends inside the block.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  CKUniqueId* GetUniqueId() override { return &m_UniqueId; }
  std::int32_t SetUniqueId(const CKUniqueId* id) override;

  virtual bool IsLoaded() const { return (m_u32Flags & kFlagLoaded) != 0; }
  virtual bool IsReady() { return false; }
  virtual void ClearLoaded() { m_u32Flags &= ~kFlagLoaded; }
  virtual void OnLoaded() {}
  virtual void ReleaseOwnData() {}
  virtual void ResetLoaded() { m_u32Flags &= ~kFlagLoaded; }
  // Brings the level's live objects in line with the stored state; nothing here.
  virtual void ApplyState() {}
  // Given a meaning of its own by each game-structure class; nothing here.
  virtual void ClassOperation() {}

  std::uint32_t GetFlags() const { return m_u32Flags; }
  // Sets or clears the given flag bits (game states write the done bit of the objects they track).
  void SetFlagBits(std::uint32_t bits, bool on) { m_u32Flags = on ? (m_u32Flags | bits) : (m_u32Flags & ~bits); }

 protected:
  CKUniqueId m_UniqueId;
  std::uint32_t m_u32Flags = 0;
};
