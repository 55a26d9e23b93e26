#pragma once
// CKVideo: a video object that a game video names by reference; the game
// structure stores the reference only.
// Stand-in until video playback is built.

#include <cstdint>

#include "core/object.h"

class CKVideo : public CKObject {
  K_KIND(CKVideo, CKObject, MakeTypeId(kFamilyGraphics, 40))
 public:
  std::uint32_t GetFamily() const override { return kFamilyGraphics; }
  std::uint32_t GetClassId() const override { return 40; }
};
