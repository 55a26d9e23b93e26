// The start-up's graphics-version check against the registry value.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "render/graphic.h"

namespace {

// Feeds the version check one registry file per case, named through an environment variable, and
// compares its verdict and the text it writes. Missing or unreadable versions count as accepted.
struct VersionCase {
  const char* iniValue;  // null: no registry file entry at all
  bool accepted;
  const char* text;      // expected "DirectX %d.%d %d", or null when not written
};

TEST(DirectXVersion, AcceptsNineCAndRefusesOlder) {
  const std::filesystem::path ini = std::filesystem::temp_directory_path() / "playcore_dx_version.ini";
  const VersionCase cases[] = {
      {"4.09.00.0904", true, "DirectX 9.0 4"},
      {"4.09.00.0903", false, "DirectX 9.0 3"},
      {"4.08.01.0881", false, "DirectX 8.8 1"},
      {"4.10.00.0000", true, "DirectX 10.0 0"},
      {"garbage", true, nullptr},
      {nullptr, true, nullptr},
  };
  for (const VersionCase& c : cases) {
    // Mode "w" empties the file, so no Version line survives from the previous case.
    std::FILE* file = std::fopen(ini.c_str(), "w");
    ASSERT_NE(file, nullptr);
    std::fputs("[SOFTWARE\\Microsoft\\DirectX]\n", file);
    if (c.iniValue) std::fprintf(file, "Version=%s\n", c.iniValue);
    // Closing flushes the text to disk before the check reads it.
    std::fclose(file);
    setenv("PLAYCORE_REGISTRY_INI", ini.c_str(), 1);
    // Emptied for each case, so text left by an earlier one cannot satisfy the comparison.
    char text[64] = "";
    EXPECT_EQ(CheckDirectXVersion(text, sizeof text), c.accepted) << (c.iniValue ? c.iniValue : "(none)");
    if (c.text) EXPECT_STREQ(text, c.text);
  }
  unsetenv("PLAYCORE_REGISTRY_INI");
  std::filesystem::remove(ini);
}

}  // namespace
