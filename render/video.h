#pragma once
// CKVideo: a video object that a game video names by reference and that the
// level switch shows as a loading video.
// Stand-in until video playback is built: the flags word (bit 0 set: the video
// may not be shown as a loading video).

#include <cstdint>

#include "core/object.h"

class CKVideo : public CKObject {
  K_KIND(CKVideo, CKObject, MakeTypeId(kFamilyGraphics, 40))
 public:
  static constexpr std::uint32_t kFlagNotShown = 1u << 0;

  std::uint32_t GetFamily() const override { return kFamilyGraphics; }
  std::uint32_t GetClassId() const override { return 40; }

  std::uint32_t m_u32Flags = 0;
};
