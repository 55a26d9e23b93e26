#pragma once
// CKGameElement: the abstract base of the game layer's game elements; an
// identified object bound to another identified object, read with its own block.

#include "core/objects/identified_object.h"

class CKGameElement : public CKIdentifiedObject {
  K_KIND(CKGameElement, CKIdentifiedObject, MakeTypeId(kFamilyLogic, 116))
 public:
  std::uint32_t GetClassId() const override { return 116; }
  std::int32_t HandleMessage(std::uint16_t messageId, void* payload) override;
  std::int32_t Reset(std::uint32_t mode) override;
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  // The identified object's Load; in mode 7 one object reference to the bound object follows.
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
  // Ready when the bound object is.
  bool IsReady() override;
  void ClearLoaded() override { m_u32Flags &= ~kFlagLoaded; }
  void OnLoaded() override {}
  void ReleaseOwnData() override {}
  void ResetLoaded() override { m_u32Flags &= ~kFlagLoaded; }
  virtual void Refresh() {}

  CKIdentifiedObject* GetBoundObject() const { return m_pBoundObject; }

 protected:
  CKIdentifiedObject* m_pBoundObject = nullptr;  // resolved from the own block; not owned
};
