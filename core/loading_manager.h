#pragma once
// CKLoadingManager: turns the game file, level, sector and localisation files into
// live objects. Until the file formats are read, LoadGame checks that the game file
// exists and creates the game layer's game manager, which the game file names first.

#include <cstdint>

#include "core/object.h"

class CKLoadingManager : public CKObject {
  K_CLASS(CKLoadingManager, CKObject, kFamilyLogic, 7)
 public:
  // The game manager class the sample game's game file names.
  static constexpr TypeId kGameManagerType = MakeTypeId(kFamilyLogic, 335);

  bool IsTableOwned() const override { return false; }
  std::int32_t Init() { return 1; }
  std::int32_t LoadGame();
  void UnloadLevel();
  void ReleaseGameTable();

 private:
  CKObject* m_pGameManager = nullptr;  // owned through the game file's table
};
