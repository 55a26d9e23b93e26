// A headless run with the capture setting writes what it played: the game's
// output streams silence, so the file is a silent 16-bit stereo WAV as long as
// the run's sound clock went.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/objects/app_shell.h"
#include "tests/app/scripted_sample.h"
#include "core/objects/class_registry.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "tests/support/kwn_writer.h"
#include "tests/support/temp_folder.h"
#include "tools/samplegame/structure.h"

namespace {

// Every reading of the counter moves it on by 100 ms (frequency 48000).
std::atomic<std::int64_t> g_Counter{0};
// fetch_add returns the value before the addition, so adding 4800 again yields the new one: after
// a store of 0 the first reading is 4800, the second 9600. The counter therefore equals the latest
// reading handed out.
std::int64_t SteppingCounter() { return g_Counter.fetch_add(4800) + 4800; }

// Copies the bytes because offsets such as 22 are not aligned for a 32-bit read. The caller must
// have checked that at + 4 lies within the buffer.
std::uint32_t U32(const std::vector<char>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof(v));
  return v;
}

struct AudioCapture : ::testing::Test {
  std::filesystem::path m_Data;

  void SetUp() override {
    g_AppParams = CKAppParams();
    g_App = CKAppGlobals();
    m_Data = playcore_test::UniqueTempFolder("playcore_audio_capture");
    setenv("XDG_RUNTIME_DIR", m_Data.c_str(), 1);
  }
  void TearDown() override {
    // A failed assertion can end the test before the classes are registered, in which case there
    // is no engine core to shut down.
    if (GetClassRegistry()) ShutdownEngineCore();
    os::SetExitAfterFramesForTest(0);
    os::SetCounterForTest(nullptr, 0);
    unsetenv("PLAYCORE_AUDIO_CAPTURE");
    unsetenv("PLAYCORE_EXIT_AFTER_FRAMES");
    std::filesystem::remove_all(m_Data);
  }
};

TEST_F(AudioCapture, AHeadlessRunWritesASilentWavOfItsLength) {
  kwn::GameFile game;
  game.m_u32GameManagerClass = sample::kGameManagerClass;
  sample::AddGameStructure(game);
  const std::filesystem::path gamePath = m_Data / "GAME.KWN";
  ASSERT_TRUE(kwn::WriteFile(gamePath.string(), game.Build()));
  for (const sample::SampleFile& file : sample::StructureFiles()) {
    const std::filesystem::path path = m_Data / file.m_Path;
    std::filesystem::create_directories(path.parent_path());
    ASSERT_TRUE(kwn::WriteFile(path.string(), file.m_Bytes));
  }
  kwn::LevelFile level = sample::PlainLevel();
  std::filesystem::create_directories(m_Data / "LVL001");
  ASSERT_TRUE(kwn::WriteFile((m_Data / "LVL001/LVL01.KWN").string(), level.Build()));

  const std::string wav = (m_Data / "out.wav").string();
  setenv("PLAYCORE_AUDIO_CAPTURE", wav.c_str(), 1);
  setenv("PLAYCORE_EXIT_AFTER_FRAMES", "3", 1);
  os::SetExitAfterFramesForTest(3);
  // Zeroed and installed before the engine starts, so the value read after WinMain is the sum of
  // all the steps taken during the run.
  g_Counter.store(0);
  os::SetCounterForTest(&SteppingCounter, 48000);
  RegisterAllClasses();
  const std::string line = playcore_test::SampleCommandLine(m_Data);
  ASSERT_EQ(WinMain(nullptr, nullptr, line.c_str(), 1), 0);
  const std::int64_t ticks = g_Counter.load();
  os::SetCounterForTest(nullptr, 0);

  std::ifstream in(wav, std::ios::binary);
  ASSERT_TRUE(in) << "no capture at " << wav;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_GE(bytes.size(), 44u);
  EXPECT_EQ(std::memcmp(bytes.data(), "RIFF", 4), 0);
  EXPECT_EQ(std::memcmp(bytes.data() + 8, "WAVE", 4), 0);
  EXPECT_EQ(U32(bytes, 24), 48000u) << "the output's rate";
  // The four bytes at 22 hold the channel count in their low half and the start of the rate in
  // their high half, hence the mask.
  EXPECT_EQ(U32(bytes, 22) & 0xFFFF, 2u) << "stereo";
  // The bit depth sits at offset 34, the high half of the word read at 32.
  EXPECT_EQ(U32(bytes, 32) >> 16, 16u) << "16 bits";
  const std::uint32_t data = U32(bytes, 40);
  // Exact equality means nothing follows the samples and the header's length matches what was
  // written.
  ASSERT_EQ(bytes.size(), 44u + data);
  // One frame is two channels of 2 bytes.
  const std::uint64_t frames = data / 4;
  EXPECT_GT(frames, 0u) << "the output ran while the game did";
  // The counter's frequency equals the sample rate, so one tick lasts one frame and the two
  // compare directly: ten readings make 48000 ticks, one second, and allow at most 48000 frames.
  EXPECT_LE(frames, static_cast<std::uint64_t>(ticks)) << "never longer than the run's clock";
  for (std::size_t i = 44; i < bytes.size(); ++i) ASSERT_EQ(bytes[i], 0) << "silence at byte " << i;
}

}  // namespace
