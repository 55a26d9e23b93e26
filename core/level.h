#pragma once
// CKLevel: the current level with its sectors. Until sector streaming is in, it
// receives the play-state notifications and answers the directory's questions.

#include <cstdint>

#include "core/updatable.h"

class CKLevel : public CKUpdatable {
  K_CLASS(CKLevel, CKUpdatable, kFamilyLogic, 5)
 public:
  CKLevel();
  ~CKLevel() override;
  bool IsTableOwned() const override { return false; }
  void OnStart() override {}
  bool OnStop() override { return true; }
  void Pause() override {}
  void Resume() override {}
  void Update(CKClock* frame) override { (void)frame; }
};
