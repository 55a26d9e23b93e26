// The user-settings block: its stored layout and the option steps.
#include <gtest/gtest.h>

#include <cstring>

#include "core/game/user_settings.h"

namespace {

// The two pad GUID rows sit 16 bytes apart from offset 64, so row 1 starts at 80 and its last
// byte, index 15, lands at 95.
TEST(UserSettingsBlock, StoresEveryFieldAtItsOffset) {
  UserSettings s;
  // Four different bytes, so a value written in another byte order than the host's would show when
  // u32At copies it back.
  s.m_u32Language = 0x01020304;
  s.m_u8SpeechOption = 1;
  s.m_u32SoundOutput = 5;
  s.m_u32Aspect = 2;
  s.m_fVolumeLast = 0.25f;
  s.m_u8Vibration = 1;
  s.m_u8Option30 = 1;
  s.m_i32AdjustVertical = -4;
  s.m_u8GatingOption = 1;
  s.m_u32Width = 1680;
  s.m_u32Height = 1050;
  s.m_fGamma = 0.75f;
  s.m_u32Depth = 32;
  s.m_u32Multisampling = 2;
  s.m_aau8PadGuids[0][0] = 0xA1;
  s.m_aau8PadGuids[1][0] = 0xB1;
  s.m_aau8PadGuids[1][15] = 0x5A;
  std::uint8_t bytes[kUserSettingsSize];
  WriteUserSettings(s, bytes);
  auto u32At = [&](std::size_t offset) {
    std::uint32_t v;
    std::memcpy(&v, bytes + offset, 4);
    return v;
  };
  EXPECT_EQ(u32At(0), 0x01020304u);
  EXPECT_EQ(bytes[4], 1);
  EXPECT_EQ(u32At(8), 5u);
  EXPECT_EQ(u32At(12), 2u);
  EXPECT_EQ(u32At(16), 0x3E800000u) << "0.25f";
  EXPECT_EQ(bytes[28], 1);
  EXPECT_EQ(bytes[30], 1);
  EXPECT_EQ(static_cast<std::int32_t>(u32At(36)), -4);
  EXPECT_EQ(bytes[40], 1);
  EXPECT_EQ(u32At(48), 1680u);
  EXPECT_EQ(u32At(52), 1050u);
  // Gamma lies at 44, before the width at 48, although it is set after the height above.
  EXPECT_EQ(u32At(44), 0x3F400000u) << "0.75f";
  EXPECT_EQ(u32At(56), 32u);
  EXPECT_EQ(u32At(60), 2u);
  EXPECT_EQ(bytes[64], 0xA1);
  EXPECT_EQ(bytes[80], 0xB1);
  EXPECT_EQ(bytes[95], 0x5A);

  UserSettings back;
  ReadUserSettings(&back, bytes);
  // This compares raw memory, so bytes that no check above covers, such as 5 to 7, must also
  // survive the round trip.
  EXPECT_EQ(std::memcmp(&back, &s, kUserSettingsSize), 0);
}

TEST(UserSettingsBlock, AspectIndexFromTheDisplaySize) {
  struct Case {
    std::uint32_t width, height, aspect;
  };
  // The ratios are 1.33, 1.78, 1.6 and 1.25. A height of 0 has no ratio and must still give index
  // 3.
  const Case cases[] = {{1024, 768, 0}, {1280, 720, 1}, {1680, 1050, 2}, {1280, 1024, 3}, {800, 0, 3}};
  for (const Case& c : cases)
    EXPECT_EQ(AspectIndexOf(c.width, c.height), c.aspect) << c.width << "x" << c.height;
}

// The flag true steps back, false steps forward. An index past the end steps back to the last
// valid one, so 7 gives aspect 3, not 6.
TEST(UserSettingsBlock, StepsWrapAtTheirEnds) {
  EXPECT_EQ(StepSoundOutputIndex(5, false), 0u);
  EXPECT_EQ(StepSoundOutputIndex(0, true), 5u);
  EXPECT_EQ(StepSoundOutputIndex(3, true), 2u);
  EXPECT_EQ(StepSoundOutputIndex(9, true), 5u) << "an index above 6 steps down to 5";
  EXPECT_EQ(StepAspectIndex(3, false), 0u);
  EXPECT_EQ(StepAspectIndex(0, true), 3u);
  EXPECT_EQ(StepAspectIndex(7, true), 3u);
  EXPECT_EQ(StepLanguageIndex(0, true, 2), 1u);
  EXPECT_EQ(StepLanguageIndex(1, false, 2), 0u);
  EXPECT_EQ(StepLanguageIndex(4, false, 0), 0u) << "no languages";
  // Index and stored value are not the same number here: 3 maps to 2 and 2 to 3.
  EXPECT_EQ(SoundOutputIndexOf(3), 2u);
  EXPECT_EQ(SoundOutputIndexOf(2), 3u);
}

}  // namespace
