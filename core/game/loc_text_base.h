#pragma once
// CKLocTextBase: the abstract base of the localised texts; an identified
// object with no fields of its own.

#include "core/objects/identified_object.h"

class CKLocTextBase : public CKIdentifiedObject {
  K_KIND(CKLocTextBase, CKIdentifiedObject, MakeTypeId(kFamilyLogic, 448))
 public:
  std::uint32_t GetClassId() const override { return 448; }
  std::int32_t Save(CKStream* stream, std::uint32_t mode) override;
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override;
  std::int32_t AfterLoad(std::uint32_t mode) override;
};
