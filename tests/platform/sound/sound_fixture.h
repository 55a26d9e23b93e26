#pragma once
// Shared set-up of the sound device tests: a device on a chosen backend and
// small helpers for buffers and formats.

#include <gtest/gtest.h>

#include <cstdint>

#include "platform/sound/dsound.h"
#include "platform/sound/dsound_test.h"

namespace sound_test {

dsound::WAVEFORMATEX Pcm(std::uint16_t channels, std::uint32_t rate, std::uint16_t bits);

class SoundTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
  // A device on the capture backend (advanced only by Advance), priority level,
  // primary format 16-bit stereo at `rate`.
  void MakeDevice(const dsound::TestBackendOptions& options, std::uint32_t rate = 48000);
  // A secondary buffer; fails the test when it cannot be made.
  dsound::IDirectSoundBuffer* MakeBuffer(const dsound::WAVEFORMATEX& format, std::uint32_t bytes,
                                         std::uint32_t flags = dsound::DSBCAPS_CTRLVOLUME | dsound::DSBCAPS_CTRLPAN |
                                                               dsound::DSBCAPS_CTRLFREQUENCY);
  // Writes through Lock/Unlock at offset.
  void Write(dsound::IDirectSoundBuffer* buffer, std::uint32_t offset, const void* data, std::uint32_t bytes);

  dsound::IDirectSound8* m_device = nullptr;
};

}  // namespace sound_test
