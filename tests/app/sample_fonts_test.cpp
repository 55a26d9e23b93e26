// The sample's fonts: the sample writer makes them from DejaVu Sans, and
// tools/view2d renders the title font's sample through the software device.
// The golden depends on Debian's FreeType; it is renewed with
// PLAYCORE_UPDATE_GOLDEN=1 when that changes.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/d3d9/png_image.h"
#include "tests/support/gfx_engine_scope.h"
#include "tests/support/golden.h"
#include "tests/support/temp_folder.h"
#include "tests/support/ui2d_writer.h"
#include "ui2d/gfx2d_path.h"

namespace {

// Runs the sample writer and the 2D viewer as child processes and judges the PNG pictures the
// viewer leaves behind. Each test works in its own temporary folder: an input file is written
// first, by the sample writer or by the test itself, then the viewer turns it into a PNG, which is
// loaded back and compared with a golden or probed at single pixels. A nonzero exit status ends
// the test before its picture is read.
TEST(SampleFonts, View2dRendersTheTitleFont) {
  const std::filesystem::path data = playcore_test::UniqueTempFolder("playcore_sample_fonts");
  ASSERT_EQ(std::system((std::string(PLAYCORE_SAMPLEGAME) + " \"" + data.string() + "\" > /dev/null").c_str()), 0);
  // EXPECT lets the loop go on, so one run names each missing font.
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

TEST(SampleFonts, View2dFillsAndStrokesAPathWithTheBrushAfterIt) {
  const std::filesystem::path data = playcore_test::UniqueTempFolder("playcore_view2d_path");
  ui2dw::Bytes file;
  {
    playcore_test::GfxEngineScope engine;  // the path's lengths use the engine's square roots
    Gfx2dPath* path = Gfx2dPathCreate();
    ui2dw::RoundedRect(path, 156.0f, 30.0f, 200.0f, 100.0f, 20.0f);
    // The chunk is kept as bytes in file, which outlives both the path and the engine scope.
    file = ui2dw::PathChunk(path);
    Gfx2dPathDestroy(path);
  }
  ui2dw::Brush brush;
  // The pointers lead into brush itself, so the writes change it. Bytes 1 and 2 are cleared at all
  // four corners while bytes 0 and 3 keep their defaults, which leaves no gradient in those two
  // channels.
  for (std::uint8_t* corner : {brush.m_au8BottomLeft, brush.m_au8BottomRight, brush.m_au8TopRight, brush.m_au8TopLeft}) {
    corner[1] = corner[2] = 0;  // red
  }
  const ui2dw::Bytes brushChunk = ui2dw::BrushChunk(brush);
  // The brush has to follow the path in the file, since that order is what this test covers.
  file.insert(file.end(), brushChunk.begin(), brushChunk.end());
  const std::filesystem::path input = data / "shape.2d", png = data / "shape.png";
  {
    std::FILE* out = std::fopen(input.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    std::fwrite(file.data(), 1, file.size(), out);
    // Closing flushes the buffered bytes; the viewer is another process and would otherwise find
    // an incomplete file.
    std::fclose(out);
  }
  ASSERT_EQ(std::system((std::string(PLAYCORE_VIEW2D) + " \"" + input.string() + "\" \"" + png.string() + "\"").c_str()), 0);
  std::vector<std::uint32_t> pixels;
  int width = 0, height = 0;
  ASSERT_TRUE(d3d9::LoadPng(png.c_str(), &pixels, &width, &height));
  // Guards the direct indexing below against a size that doesn't match the pixel count.
  ASSERT_EQ(width * height, static_cast<int>(pixels.size()));
  // Row-major index of the centre: a 6 by 4 picture gives 2 * 6 + 3 = 15. The mask drops the top
  // byte, so only colour is compared.
  EXPECT_EQ(pixels[static_cast<std::size_t>(height / 2) * width + width / 2] & 0xFFFFFFu, 0xFF0000u) << "filled";
  EXPECT_NE(pixels[5] & 0xFFFFFFu, 0xFF0000u) << "the background stays";
  std::filesystem::remove_all(data);
}

}  // namespace

namespace {

// The title clip, written by the sample with the 2D builder, rendered by
// tools/view2d at 0.0 s and 1.0 s.
TEST(SampleClips, View2dRendersTheTitleClipAtTwoTimes) {
  const std::filesystem::path data = playcore_test::UniqueTempFolder("playcore_sample_clips");
  ASSERT_EQ(std::system((std::string(PLAYCORE_SAMPLEGAME) + " \"" + data.string() + "\" > /dev/null").c_str()), 0);
  const std::filesystem::path clip = data / "FLASH" / "TITLE.2D";
  ASSERT_TRUE(std::filesystem::exists(clip));
  // The time stays text because it goes straight into the command line. The golden's name also
  // names the PNG, so the second render doesn't overwrite the first.
  for (const auto& [seconds, golden] : {std::pair{"0.0", "sample_title_clip_0s"}, std::pair{"1.0", "sample_title_clip_1s"}}) {
    const std::filesystem::path png = data / (std::string(golden) + ".png");
    const std::string command = std::string(PLAYCORE_VIEW2D) + " \"" + clip.string() + "\" \"" + png.string() + "\" " + seconds;
    ASSERT_EQ(std::system(command.c_str()), 0) << seconds;
    std::vector<std::uint32_t> pixels;
    int width = 0, height = 0;
    ASSERT_TRUE(d3d9::LoadPng(png.c_str(), &pixels, &width, &height));
    EXPECT_TRUE(playcore_test::MatchesGolden(golden, pixels, width, height, 0, 0.0)) << seconds;
  }
  std::filesystem::remove_all(data);
}

}  // namespace
