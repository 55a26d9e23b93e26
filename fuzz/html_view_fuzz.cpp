// libFuzzer target for the HTML view's page loader: the input is a page (its style
// sheets inline), parsed, styled, laid out and drawn through our document container
// into an offscreen surface. Input byte 0 picks the layout width. Built and run by
// scripts/fuzz.sh html_view_fuzz.

#include <cstddef>
#include <cstdint>

#include "platform/gui/html_view.h"

// Font and text libraries keep their per-process caches until exit; leaks are looked for
// everywhere else.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\nleak:libpango-1.0.so\nleak:libpangocairo-1.0.so\nleak:libpangoft2-1.0.so\n"
         "leak:libcairo.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libharfbuzz.so\n";
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 1 || size > gui::kMaxPageBytes) return 0;
  const int width = 16 + data[0] * 4;
  gui::RenderHtmlOffscreen(reinterpret_cast<const char*>(data + 1), size - 1, width, 300);
  return 0;
}
