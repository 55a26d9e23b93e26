#pragma once
// Shared set-up of the video layer tests: an injected counter, written clips
// in a temporary folder, and small helpers over the copy call.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/video/bink.h"
#include "platform/video/bink_test.h"
#include "platform/video/writer/clip_writer.h"

namespace video_test {

// One tick per microsecond.
constexpr std::int64_t kTicksPerSecond = 1000000;
extern std::atomic<std::int64_t> g_ticks;
std::int64_t InjectedCounter();

class VideoTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Writes a clip into this test's folder and answers its path.
  std::string Write(const std::string& name, const bink::ClipOptions& clip);
  // The decoded frame as 32-bit pixels (width x height).
  static std::vector<std::uint32_t> Copy32(bink::HBINK bink);

  std::filesystem::path m_folder;
};

}  // namespace video_test
