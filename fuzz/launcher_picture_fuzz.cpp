// libFuzzer target for the launcher's picture decoder (the dialog's bitmaps and the
// pictures its pages name): the input is the picture file. Built and run by
// scripts/fuzz.sh launcher_picture_fuzz.

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/gui/bmp.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  gui::DecodedBmp picture;
  std::string reason;
  if (gui::DecodeBmp(data, size, &picture, &reason) &&
      picture.pixels.size() != static_cast<std::size_t>(picture.width) * static_cast<std::size_t>(picture.height))
    __builtin_trap();  // a decoded picture holds exactly its pixels
  return 0;
}
