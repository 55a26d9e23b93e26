// wyxhost [--ms <milliseconds>] [--size <width>x<height>] <library> [strings...]
// Plays through an installer video plug-in: the strings go on the installer's
// stack, the first on top (options such as /x=40 /y=60, then the file name).
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "tools/wyxhost/host.h"

int main(int argc, char** argv) {
  wyxhost::RunOptions options;
  int i = 1;
  for (; i + 1 < argc && argv[i][0] == '-' && argv[i][1] == '-'; i += 2) {
    if (std::strcmp(argv[i], "--ms") == 0)
      options.milliseconds = static_cast<std::uint32_t>(std::strtoul(argv[i + 1], nullptr, 10));
    else if (std::strcmp(argv[i], "--size") == 0)
      std::sscanf(argv[i + 1], "%dx%d", &options.width, &options.height);
  }
  if (i >= argc) {
    std::fprintf(stderr, "usage: wyxhost [--ms N] [--size WxH] <library> [strings...]\n");
    return 2;
  }
  options.library = argv[i++];
  for (; i < argc; ++i) options.arguments.push_back(argv[i]);
  return wyxhost::Run(options);
}
