#include "audio/aud/stream_voice.h"

#include <gtest/gtest.h>

namespace {

TEST(StreamVoiceGains, EntriesBecomeVolumeAndPan) {
  struct Case {
    const char* m_pWhat;
    std::uint32_t m_u32Channels;
    float m_fVolume, m_fPan;
    AudStreamGain m_Entry;
    bool m_bApplies;
    float m_fNewVolume, m_fNewPan;
  };
  const Case cases[] = {
      {"mono left 0.5 beside right 1.0", 1, 1.0f, 0.0f, {0, 0, 0.5f}, true, 1.0f, 0.5f},
      {"mono right 0.5 beside left 1.0", 1, 1.0f, 0.0f, {0, 1, 0.5f}, true, 1.0f, -0.5f},
      {"both sides 0", 1, 1.0f, 1.0f, {0, 1, 0.0f}, true, 0.0f, 0.0f},  // left was already 0
      {"under the threshold", 1, 0.000005f, 0.0f, {0, 0, 0.000001f}, true, 0.0f, 0.0f},
      {"stereo left channel", 2, 1.0f, 0.0f, {0, 0, 0.5f}, true, 1.0f, 0.5f},
      {"stereo right channel", 2, 1.0f, 0.0f, {1, 1, 0.25f}, true, 1.0f, -0.75f},
      {"stereo cross entry ignored", 2, 1.0f, 0.0f, {0, 1, 0.5f}, false, 1.0f, 0.0f},
      {"rear speakers ignored", 1, 1.0f, 0.0f, {0, 2, 0.5f}, false, 1.0f, 0.0f},
  };
  for (const Case& c : cases) {
    float volume = c.m_fVolume, pan = c.m_fPan;
    EXPECT_EQ(AudStreamVoiceApplyGain(&volume, &pan, c.m_u32Channels, c.m_Entry), c.m_bApplies) << c.m_pWhat;
    EXPECT_FLOAT_EQ(volume, c.m_fNewVolume) << c.m_pWhat;
    EXPECT_FLOAT_EQ(pan, c.m_fNewPan) << c.m_pWhat;
  }
}

}  // namespace
