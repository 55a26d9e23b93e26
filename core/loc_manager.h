#pragma once
// CLocManager: the localisation manager (texts, speakers, variables). Until the
// localisation files are read it keeps the current language only.

#include <cstdint>

#include "core/object.h"

class CLocManager : public CKObject {
  K_CLASS(CLocManager, CKObject, kFamilyLogic, 59)
 public:
  CLocManager();
  ~CLocManager() override;
  bool IsTableOwned() const override { return false; }
  void OnTextsLoaded(void* argument, std::uint32_t flag) { (void)argument; (void)flag; }
  void OnTextsReleased() {}

  std::uint32_t m_u32CurrentLanguage = 0;
};
