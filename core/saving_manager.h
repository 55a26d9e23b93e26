#pragma once
// The saving manager: collects the objects that take part in a save and writes
// their save streams. Until the save streams are in, it keeps the registration
// list only (the object-reference writer of the streams comes with them).

#include <cstdint>

#include "core/object.h"

class CKSavingManager : public CKObject {
  K_CLASS(CKSavingManager, CKObject, kFamilyLogic, 6)
 public:
  bool IsTableOwned() const override { return false; }
  std::int32_t Init() { return 1; }
  void RegisterObject(CKObject* object);
  std::uint32_t GetRegisteredCount() const { return m_u32Registered; }

 private:
  std::uint32_t m_u32Registered = 0;
};

// Registers an object with the saving manager in the directory (nothing when absent).
void RegisterObjectForSave(CKObject* object);
