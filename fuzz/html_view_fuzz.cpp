// libFuzzer target for the HTML view's page loader: the input is a page (its style
// sheets inline), parsed, styled, laid out and drawn through our document container
// into an offscreen surface. Input byte 0 picks the layout width. Built and run by
// scripts/fuzz.sh html_view_fuzz.

#include <cstddef>
#include <cstdint>

#include "platform/gui/html_view.h"
#include "platform/os/log.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > gui::kMaxPageBytes) return 0;
  const int width = 16 + data[0] * 4;
  gui::RenderHtmlOffscreen(reinterpret_cast<const char*>(data + 1), size - 1, width, 300);
  return 0;
}
