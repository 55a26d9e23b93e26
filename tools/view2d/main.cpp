// view2d <2D chunk file> <output.png>: see view2d.h.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tools/view2d/view2d.h"

int main(int argc, char** argv) {
  if (argc != 3 && argc != 4) {
    std::fprintf(stderr, "usage: view2d <2D chunk file> <output.png> [seconds of clip time]\n");
    return 2;
  }
  std::string error;
  // Text that is not a number reads as 0, which plays no clip time. The exit code is 2 for a wrong
  // argument count, 1 for a failed render.
  const float seconds = argc == 4 ? std::strtof(argv[3], nullptr) : 0.0f;
  if (!view2d::RenderFile(argv[1], argv[2], &error, seconds)) {
    std::fprintf(stderr, "view2d: %s\n", error.c_str());
    return 1;
  }
  return 0;
}
