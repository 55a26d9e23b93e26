#pragma once
// CKSampleMenuActivator: what runs the sample's screen clips, in the front end and in the play
// levels: on once loaded (a clip runs only while its screen has started it). Level record
// (mode 0): nothing.

#include <cstdint>

#include "core/io/stream.h"
#include "ui2d/flash_ui.h"

class CKSampleMenuActivator : public CKFlashActivator {
  K_CLASS(CKSampleMenuActivator, CKFlashActivator, kFamilyLogic, 2005)
 public:
  std::int32_t Load(CKStream* stream, std::uint32_t mode) override {
    (void)stream;
    if (mode == kModeLevel) SetActivatorOn(true);
    return 1;
  }
};
