// samplegame <folder>: writes the sample game into the folder.
//
// Today the game file is only present (the engine checks that it exists and
// starts its game manager); its object tables and the levels are written here as
// the loader learns to read them.
#include <cstdio>
#include <filesystem>
#include <string>

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: samplegame <output folder>\n");
    return 2;
  }
  const std::filesystem::path folder = argv[1];
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) {
    std::fprintf(stderr, "samplegame: cannot create %s: %s\n", folder.c_str(), error.message().c_str());
    return 1;
  }
  const std::filesystem::path game = folder / "GAME.KWN";
  std::FILE* file = std::fopen(game.c_str(), "wb");
  if (!file) {
    std::fprintf(stderr, "samplegame: cannot write %s\n", game.c_str());
    return 1;
  }
  std::fclose(file);
  std::printf("samplegame: wrote %s\n", folder.c_str());
  return 0;
}
