/*
 * Sets up and clears away what the sound tests share: a headless environment, a device with a
 * 16-bit stereo primary format, and secondary buffers with a way to fill them. MakeDevice must
 * come before MakeBuffer, which uses the device it stores. TearDown releases that device and
 * resets the backend options.
 */
#include "sound_fixture.h"

#include <cstdlib>
#include <cstring>

namespace sound_test {
namespace {
// Sound tests run headless, without a capture file from the environment.
const bool kHeadless = [] {
  unsetenv("PLAYCORE_AUDIO_CAPTURE");
  return setenv("PLAYCORE_PLATFORM", "headless", 1) == 0;
}();
}  // namespace

dsound::WAVEFORMATEX Pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits) {
  // Bytes per frame: 2 channels of 16 bits give 4.
  const auto align = static_cast<std::uint16_t>(channels * bits / 8);
  return dsound::WAVEFORMATEX{dsound::WAVE_FORMAT_PCM, channels, rate, rate * align, align, bits, 0};
}

void SoundTest::SetUp() { (void)kHeadless; }

void SoundTest::TearDown() {
  // Null when the test made no device or has already released it.
  if (m_device) m_device->Release();
  m_device = nullptr;
  dsound::SetTestBackendOptions({});
}

void SoundTest::MakeDevice(const dsound::TestBackendOptions& options, std::uint32_t rate) {
  // Installed first, because the device created next is meant to use them.
  dsound::SetTestBackendOptions(options);
  ASSERT_EQ(dsound::DirectSoundCreate8(nullptr, &m_device, nullptr), dsound::DS_OK);
  ASSERT_EQ(m_device->SetCooperativeLevel(nullptr, dsound::DSSCL_PRIORITY), dsound::DS_OK);
  dsound::DSBUFFERDESC desc{sizeof(dsound::DSBUFFERDESC), dsound::DSBCAPS_PRIMARYBUFFER, 0, 0, nullptr, {}};
  dsound::IDirectSoundBuffer* primary = nullptr;
  ASSERT_EQ(m_device->CreateSoundBuffer(&desc, &primary, nullptr), dsound::DS_OK);
  const dsound::WAVEFORMATEX format = Pcm(2, rate, 16);
  ASSERT_EQ(primary->SetFormat(&format), dsound::DS_OK);
  primary->Release();
}

dsound::IDirectSoundBuffer* SoundTest::MakeBuffer(const dsound::WAVEFORMATEX& format, std::uint32_t bytes,
                                                  std::uint32_t flags) {
  dsound::WAVEFORMATEX copy = format;
  dsound::DSBUFFERDESC desc{sizeof(dsound::DSBUFFERDESC), flags, bytes, 0, &copy, {}};
  dsound::IDirectSoundBuffer* buffer = nullptr;
  // EXPECT, since ASSERT cannot be used in a function that returns a value; a failure is recorded
  // here.
  EXPECT_EQ(m_device->CreateSoundBuffer(&desc, &buffer, nullptr), dsound::DS_OK) << "buffer of " << bytes;
  return buffer;
}

void SoundTest::Write(dsound::IDirectSoundBuffer* buffer, std::uint32_t offset, const void* data,
                      std::uint32_t bytes) {
  void* p1 = nullptr;
  void* p2 = nullptr;
  dsound::DWORD b1 = 0, b2 = 0;
  ASSERT_EQ(buffer->Lock(offset, bytes, &p1, &b1, &p2, &b2, 0), dsound::DS_OK);
  std::memcpy(p1, data, b1);
  // A range past the buffer's end comes back in two parts: 8 bytes at 396 of 400 split into 4 and
  // 4.
  if (b2) std::memcpy(p2, static_cast<const std::uint8_t*>(data) + b1, b2);
  ASSERT_EQ(buffer->Unlock(p1, b1, p2, b2), dsound::DS_OK);
}

}  // namespace sound_test
