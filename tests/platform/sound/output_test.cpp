/*
 * Plays looping buffers through the capture, SDL and null backends and checks what comes out. A
 * test builds a device on a chosen backend, starts a buffer, moves time on with Advance, an
 * injected counter or SDL's own output, then looks at the WAV, the captured samples or the play
 * cursor. Tests that read the WAV release the device first. They then null m_device, because
 * TearDown releases whatever is still there.
 */
#include <sys/resource.h>

#include <atomic>
#include <csignal>
#include <filesystem>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <vector>

#include "platform/os/detail/backend.h"
#include "platform/os/system.h"
#include "platform/os/thread.h"
#include "sound_fixture.h"
#include "tests/support/temp_folder.h"

namespace sound_test {
namespace {

using namespace dsound;

// Atomic because the test thread stores it while the streaming thread may be reading the position
// that depends on it.
std::atomic<std::int64_t> g_counter{0};
std::int64_t InjectedCounter() { return g_counter.load(); }

class OutputTest : public SoundTest {
 protected:
  void TearDown() override {
    // Detaches the injected counter so that the next test does not run on a g_counter left at this
    // test's last value.
    os::SetCounterForTest(nullptr, 0);
    SoundTest::TearDown();
  }
};

// Copies the bytes out because a header offset need not be aligned for a 32-bit read. There is no
// bounds check, so callers assert the file size first.
std::uint32_t U32(const std::vector<char>& bytes, std::size_t at) {
  std::uint32_t v = 0;
  std::memcpy(&v, bytes.data() + at, sizeof(v));
  return v;
}

TEST_F(OutputTest, CaptureWritesA16BitWavWhenTheDeviceGoes) {
  const std::string path = (playcore_test::UniqueTempFolder("sound") / "out.wav").string();
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.capturePath = path;
  MakeDevice(options, 44100);
  // 400 bytes are 100 stereo frames of 4 bytes, so advancing 300 frames plays the loop three
  // times.
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 44100, 16), 400);
  const std::int16_t frame[2] = {1234, -1234};
  for (std::uint32_t at = 0; at < 400; at += 4) Write(buffer, at, frame, 4);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(Advance(m_device, 300));
  buffer->Release();
  m_device->Release();
  m_device = nullptr;

  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  // The extra parentheses round the first iterator keep this from being parsed as a function
  // declaration.
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 300 * 4);
  EXPECT_EQ(std::string(bytes.data(), 4), "RIFF");
  // The RIFF size leaves out its own first 8 bytes: 1,244 bytes of file give 1,236.
  EXPECT_EQ(U32(bytes, 4), 36u + 300 * 4);
  EXPECT_EQ(std::string(bytes.data() + 8, 8), "WAVEfmt ");
  EXPECT_EQ(U32(bytes, 24), 44100u);
  EXPECT_EQ(U32(bytes, 28), 44100u * 4);
  EXPECT_EQ(std::string(bytes.data() + 36, 4), "data");
  EXPECT_EQ(U32(bytes, 40), 300u * 4);
  std::int16_t last[2] = {0, 0};
  std::memcpy(last, bytes.data() + bytes.size() - 4, 4);
  EXPECT_EQ(last[0], 1234);
  EXPECT_EQ(last[1], -1234);
}

// A capture that meets a full disk (here a file-size limit of 1,000 bytes)
// leaves no WAV whose header claims more than the file holds: the file goes,
// and the failure is logged.
TEST_F(OutputTest, ACaptureCutShortByAFullDiskLeavesNoLyingFile) {
  const std::string path = (playcore_test::UniqueTempFolder("sound") / "full.wav").string();
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.capturePath = path;
  MakeDevice(options, 44100);
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 44100, 16), 400);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  // 3,000 frames make 12,000 bytes of data, well past the limit set below.
  ASSERT_TRUE(Advance(m_device, 3000));
  buffer->Release();
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
  // By default SIGXFSZ ends the process. Ignored, it lets the write past the limit fail with an
  // error instead.
  const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
  rlimit small = before;
  // Only the soft limit drops. The hard limit stays, so the old value can be put back without
  // privileges.
  small.rlim_cur = 1000;
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
  testing::internal::CaptureStderr();
  m_device->Release();
  m_device = nullptr;
  const std::string log = testing::internal::GetCapturedStderr();
  // The limit and the handler belong to the whole process, so both are restored before the checks
  // and later tests run.
  setrlimit(RLIMIT_FSIZE, &before);
  std::signal(SIGXFSZ, oldHandler);
  EXPECT_FALSE(std::filesystem::exists(path)) << "a WAV whose header claims 12,000 bytes of data is left";
  EXPECT_NE(log.find(path), std::string::npos) << log;
}

TEST_F(OutputTest, ALaterDeviceThatNeverPlayedLeavesTheCaptureBe) {
  const std::string path = (playcore_test::UniqueTempFolder("sound") / "once.wav").string();
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.capturePath = path;
  MakeDevice(options, 22050);
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 22050, 16), 400);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  ASSERT_TRUE(Advance(m_device, 100));
  buffer->Release();
  m_device->Release();
  m_device = nullptr;
  // A second device on the same setting (a sound-card check, a video's device) that goes unplayed.
  MakeDevice(options, 22050);
  m_device->Release();
  m_device = nullptr;

  std::ifstream file(path, std::ios::binary);
  ASSERT_TRUE(file) << path;
  const std::vector<char> bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bytes.size(), 44u + 100 * 4) << "the first device's 100 frames stay";
}

TEST_F(OutputTest, TheCaptureSettingChoosesTheCaptureBackend) {
  const std::string path = (playcore_test::UniqueTempFolder("sound") / "setting.wav").string();
  ASSERT_EQ(setenv("PLAYCORE_AUDIO_CAPTURE", path.c_str(), 1), 0);
  // A local device, made without MakeDevice, so no test options are set and the environment alone
  // picks the backend.
  IDirectSound8* device = nullptr;
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
  EXPECT_EQ(GetDeviceBackend(device), SoundBackend::Capture);
  device->Release();
  unsetenv("PLAYCORE_AUDIO_CAPTURE");
  EXPECT_FALSE(std::ifstream(path).good()) << "a device that never played writes no file";
  // The same process now gets another backend, so the setting has to be read at each creation and
  // not kept from the first.
  ASSERT_EQ(DirectSoundCreate8(nullptr, &device, nullptr), DS_OK);
  EXPECT_EQ(GetDeviceBackend(device), SoundBackend::Null) << "headless without the setting";
  device->Release();
}

// A streaming writer like the engine's output thread: it keeps the half of a
// two-block looping buffer that is not playing filled with its block number.
struct Streamer {
  // The test fills these first two members by position: the buffer, then the size of one block in
  // bytes.
  IDirectSoundBuffer* buffer;
  DWORD block;
  std::atomic<bool> stop{false};
  // Serves both as the count the test waits on and as the source of each block's sample value,
  // 1000 plus the count.
  std::atomic<int> blocksWritten{0};
  // Byte offset of the next block to fill, either 0 or block. Only the writer thread uses it once
  // started.
  DWORD writeCursor = 0;

  // Thread entry point: returns 1 if a buffer call fails and 0 after stop is set.
  static std::uint32_t Run(void* arg) {
    auto* self = static_cast<Streamer*>(arg);
    std::vector<std::int16_t> data(self->block / 2);
    while (!self->stop.load()) {
      DWORD play = 0;
      if (FAILED(self->buffer->GetCurrentPosition(&play, nullptr))) return 1;
      // Rounds down to the start of the block being played: with 2,048-byte blocks, a cursor at
      // 3,000 gives 2,048.
      const DWORD playing = play / self->block * self->block;
      // At the start both offsets are 0, so nothing is written until play has left block 0.
      while (self->writeCursor != playing) {
        std::fill(data.begin(), data.end(), static_cast<std::int16_t>(1000 + self->blocksWritten.load()));
        void* p1 = nullptr;
        DWORD b1 = 0;
        // The second region can be null because a whole block locked at a block boundary never
        // wraps.
        if (FAILED(self->buffer->Lock(self->writeCursor, self->block, &p1, &b1, nullptr, nullptr, 0))) return 1;
        std::memcpy(p1, data.data(), b1);
        self->buffer->Unlock(p1, b1, nullptr, 0);
        self->writeCursor = (self->writeCursor + self->block) % (2 * self->block);
        // Counted after Unlock, so when the test sees the new count the block is already in the
        // buffer.
        self->blocksWritten.fetch_add(1);
      }
      os::Sleep(1);
    }
    return 0;
  }
};

TEST_F(OutputTest, AStreamingThreadFeedsTheCaptureAsTheCounterAdvances) {
  os::SetCounterForTest(&InjectedCounter, 48000);  // one tick per output frame
  g_counter.store(0);
  TestBackendOptions options;
  options.backend = SoundBackend::Capture;
  options.followCounter = true;
  MakeDevice(options, 48000);
  const DWORD period = GetDevicePeriodFrames(m_device);
  // One block is one device period of 4-byte frames, and the buffer holds two blocks.
  Streamer streamer{MakeBuffer(Pcm(2, 48000, 16), period * 4 * 2), period * 4};
  ASSERT_EQ(streamer.buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  os::ThreadHandle thread = os::StartThread(&Streamer::Run, &streamer, os::THREAD_PRIORITY_TIME_CRITICAL);
  ASSERT_NE(thread, nullptr);
  // Each step plays one block; the next step waits until the writer has refilled it.
  for (int step = 1; step <= 8; ++step) {
    g_counter.store(std::int64_t{step} * period);
    while (streamer.blocksWritten.load() < step) os::Sleep(1);
  }
  // The thread works on the stack-allocated streamer, so it must be joined before the test reads
  // on or returns.
  streamer.stop.store(true);
  ASSERT_TRUE(os::WaitThread(thread, os::INFINITE_WAIT));
  os::CloseThread(thread);
  // Read the cursor before releasing so the capture catches up with the counter.
  DWORD play = 0;
  ASSERT_EQ(streamer.buffer->GetCurrentPosition(&play, nullptr), DS_OK);
  // Eight periods through a two-period buffer are four whole loops, which brings the cursor back
  // to 0.
  EXPECT_EQ(play, 0u);
  const std::vector<std::int16_t> out = GetCapturedSamples(m_device);
  ASSERT_EQ(out.size(), std::size_t{8} * period * 2);
  // The writer fills a block once play has left it; it is heard when play comes back:
  // blocks 0 and 1 play the silence written at start, block n the writer's (n-2)th fill.
  EXPECT_EQ(out[period * 2], 0);
  // Index 7 is the right sample of the block's fourth frame. Block 2 expects 1000 and block 7
  // expects 1005; the last two fills are never heard.
  for (std::size_t n = 2; n < 8; ++n)
    EXPECT_EQ(out[n * period * 2 + 7], static_cast<std::int16_t>(1000 + n - 2)) << "block " << n;
  streamer.buffer->Release();
}

TEST_F(OutputTest, SdlOutputMovesTheCursor) {
  // Set before the platform starts, so that SDL picks its dummy driver and needs no sound card.
  setenv("SDL_AUDIODRIVER", "dummy", 1);
  ASSERT_TRUE(os::InitPlatform());
  TestBackendOptions options;
  options.backend = SoundBackend::Sdl;
  MakeDevice(options, 48000);
  if (GetDeviceBackend(m_device) != SoundBackend::Sdl) GTEST_SKIP() << "SDL audio did not open here";
  const DWORD period = GetDevicePeriodFrames(m_device);
  EXPECT_GE(period, 256u);
  EXPECT_LE(period, 512u);
  IDirectSoundBuffer* buffer = MakeBuffer(Pcm(2, 48000, 16), 48000 * 4);
  ASSERT_EQ(buffer->Play(0, 0, DSBPLAY_LOOPING), DS_OK);
  DWORD play = 0;
  // SDL consumes the buffer in real time, so the test polls, giving up after 5,000 sleeps of 1 ms.
  for (int tries = 0; tries < 5000 && play == 0; ++tries) {
    os::Sleep(1);
    ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
  }
  EXPECT_GT(play, 0u) << "the SDL output consumes the buffer";
  // The card goes away (SDL's removal event reaches the platform thread's pump):
  // the device carries on without sound.
  for (std::uint32_t id = 1; id <= 64 && GetDeviceBackend(m_device) == SoundBackend::Sdl; ++id)
    os::detail::NotifyAudioRemoved(id);
  // The test does not know the open device's id, so the loop above tries 1 to 64 until the backend
  // changes.
  EXPECT_EQ(GetDeviceBackend(m_device), SoundBackend::Null);
  EXPECT_TRUE(Advance(m_device, 10));
  ASSERT_EQ(buffer->GetCurrentPosition(&play, nullptr), DS_OK);
  buffer->Release();
  m_device->Release();
  m_device = nullptr;
}

}  // namespace
}  // namespace sound_test
