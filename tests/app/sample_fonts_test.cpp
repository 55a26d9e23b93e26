// The sample's fonts: the sample writer makes them from DejaVu Sans, and
// tools/view2d renders the title font's sample through the software device.
// The golden depends on Debian's FreeType; it is renewed with
// PLAYCORE_UPDATE_GOLDEN=1 when that changes.

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d9/png_image.h"
#include "tests/support/golden.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(SampleFonts, View2dRendersTheTitleFont) {
  const std::filesystem::path data = playcore_test::UniqueTempFolder("playcore_sample_fonts");
  ASSERT_EQ(std::system((std::string(PLAYCORE_SAMPLEGAME) + " \"" + data.string() + "\" > /dev/null").c_str()), 0);
  for (const char* file : {"TITLE.2D", "BODY.2D", "OUTLINE.2D"})
    EXPECT_TRUE(std::filesystem::exists(data / "FONTS" / file)) << file;
  const std::filesystem::path png = data / "title.png";
  const std::string command = std::string(PLAYCORE_VIEW2D) + " \"" + (data / "FONTS" / "TITLE.2D").string() + "\" \"" +
                              png.string() + "\"";
  ASSERT_EQ(std::system(command.c_str()), 0);
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(png.c_str(), &pixels, &width, &height));
  EXPECT_TRUE(playcore_test::MatchesGolden("sample_title_font", pixels, width, height, 0, 0.0));
  std::filesystem::remove_all(data);
}

}  // namespace
