// launcherart resources <file.cpp>: writes the launcher's embedded resources (bitmaps 131,
//   133-135 and icon 128) as a C++ source file.
// launcherart lang <folder>: writes <folder>/Lang/<n>/ for the German (7), English (9) and
//   French (12) languages: Title.bmp, the play button's Btn_OUT/OVER/PRESSED.bmp and the
//   pages Commands.html and About.html.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tools/launcherart/art.h"

namespace {

using launcher_art::ButtonState;

bool WriteFile(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  return static_cast<bool>(out);
}

struct Resource {
  int id;
  const char* type;
  std::vector<std::uint8_t> bytes;
};

bool WriteResources(const std::filesystem::path& path) {
  const std::vector<Resource> resources = {
      {128, "gui::IMAGE_ICON", launcher_art::EncodeBmp8(launcher_art::Icon())},
      {131, "gui::IMAGE_BITMAP", launcher_art::EncodeBmp24(launcher_art::Background())},
      {133, "gui::IMAGE_BITMAP", launcher_art::EncodeBmp24(launcher_art::CloseButton(ButtonState::Out))},
      {134, "gui::IMAGE_BITMAP", launcher_art::EncodeBmp24(launcher_art::CloseButton(ButtonState::Over))},
      {135, "gui::IMAGE_BITMAP", launcher_art::EncodeBmp24(launcher_art::CloseButton(ButtonState::Pressed))},
  };
  std::string text = "// Written by tools/launcherart; do not edit.\n#include \"launcher/resources.h\"\n\nnamespace {\n";
  for (const Resource& resource : resources) {
    text += "const std::uint8_t kResource" + std::to_string(resource.id) + "[] = {";
    for (std::size_t i = 0; i < resource.bytes.size(); ++i) {
      if (i % 24 == 0) text += "\n   ";
      text += " " + std::to_string(resource.bytes[i]) + ",";
    }
    text += "\n};\n";
  }
  text += "const gui::ResourceEntry kEntries[] = {\n";
  for (const Resource& resource : resources) {
    const std::string name = "kResource" + std::to_string(resource.id);
    text += "    {" + std::to_string(resource.id) + ", " + resource.type + ", " + name + ", sizeof " + name + "},\n";
  }
  text += "};\n}  // namespace\n\nconst gui::ResourceModule kLauncherResources = {kEntries, sizeof kEntries / sizeof kEntries[0]};\n";
  std::ofstream out(path, std::ios::binary);
  out << text;
  return static_cast<bool>(out);
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

bool WriteLanguageFolders(const std::filesystem::path& root) {
  for (unsigned language : {7u, 9u, 12u}) {
    const std::filesystem::path folder = root / "Lang" / std::to_string(language);
    std::error_code error;
    std::filesystem::create_directories(folder, error);
    if (error) return false;
    if (!WriteFile(folder / "Title.bmp", launcher_art::EncodeBmp24(launcher_art::Title(language))) ||
        !WriteFile(folder / "Btn_OUT.bmp",
                   launcher_art::EncodeBmp24(launcher_art::PlayButton(ButtonState::Out, language))) ||
        !WriteFile(folder / "Btn_OVER.bmp",
                   launcher_art::EncodeBmp24(launcher_art::PlayButton(ButtonState::Over, language))) ||
        !WriteFile(folder / "Btn_PRESSED.bmp",
                   launcher_art::EncodeBmp24(launcher_art::PlayButton(ButtonState::Pressed, language))) ||
        !WriteFile(folder / "Commands.html", Bytes(launcher_art::CommandsPage(language))) ||
        !WriteFile(folder / "About.html", Bytes(launcher_art::AboutPage(language))))
      return false;
  }
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: launcherart resources <file.cpp> | launcherart lang <folder>\n");
    return 2;
  }
  const std::string mode = argv[1];
  bool ok = false;
  if (mode == "resources") ok = WriteResources(argv[2]);
  else if (mode == "lang") ok = WriteLanguageFolders(argv[2]);
  if (!ok) std::fprintf(stderr, "launcherart %s %s failed\n", argv[1], argv[2]);
  return ok ? 0 : 1;
}
