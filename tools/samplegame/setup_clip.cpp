/*
 * Fills in the clip's options and hands them to the clip writer, with a callback that computes
 * each pixel from the frame number and position alone.
 */
#include "tools/samplegame/setup_clip.h"

#include "platform/video/writer/clip_writer.h"

namespace sample {

bool WriteSetupClip(const std::string& path, std::string* error) {
  constexpr std::uint32_t kWidth = 160;
  constexpr std::uint32_t kHeight = 120;
  bink::ClipOptions clip;
  clip.width = kWidth;
  clip.height = kHeight;
  clip.frames = 100;
  clip.rate = 25;
  clip.trackTones = {330.0};
  clip.paint = [](std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch) {
    // Moves 4 pixels a frame and wraps every 40 frames; at frame 39 it starts at 156, so only 4 of
    // its 12 columns show.
    const std::uint32_t bar = (frame * 4) % kWidth;
    for (std::uint32_t y = 0; y < kHeight; ++y)
      for (std::uint32_t x = 0; x < kWidth; ++x) {
        std::uint8_t* p = pixels + y * pitch + x * 4;
        const bool onBar = x >= bar && x < bar + 12;
        p[0] = onBar ? 0x40 : static_cast<std::uint8_t>(0x60 + y);
        p[1] = onBar ? 0xD0 : static_cast<std::uint8_t>(0x30 + x / 2);
        p[2] = onBar ? 0xF0 : 0x28;
        p[3] = 0xFF;
      }
  };
  return bink::WriteClip(path, clip, error);
}

}  // namespace sample
