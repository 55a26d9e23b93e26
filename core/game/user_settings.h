#pragma once
// UserSettings: the 96-byte block of user options. The game manager holds it
// twice: committed (in force, saved with the records) and edited (what the
// options screens change). Stored little-endian, byte for byte as laid out here.
//
//   0  u32  language index
//   4  u8   speech-sequence option
//   8  u32  sound output mode index 0..5 (see kSoundOutputModes)
//  12  u32  aspect index: 0 = 4:3, 1 = 16:9, 2 = 16:10, 3 = any other
//  16  f32  volume given last to the sound manager
//  20  f32  volume given second
//  24  f32  volume given first
//  28  u8   vibration allowed
//  29  u8   option flag of the options screens
//  30  u8   option flag of the options screens
//  32  s32  display adjustment, horizontal (steps of 2)
//  36  s32  display adjustment, vertical (steps of 2)
//  40  u8   option that gates the game manager's gated flag
//  44  f32  gamma (0..1; the viewport gets gamma + 0.5)
//  48  u32  display width  } the selected video mode (no mode index is stored)
//  52  u32  display height }
//  56  u32  display depth  }
//  60  u32  multisampling level
//  64  16 bytes  GUID of the pad of pad record 0
//  80  16 bytes  GUID of the pad of pad record 1

#include <cstddef>
#include <cstdint>

struct UserSettings {
  std::uint32_t m_u32Language = 0;
  std::uint8_t m_u8SpeechOption = 0;
  std::uint8_t m_au8Pad5[3] = {};
  std::uint32_t m_u32SoundOutput = 0;
  std::uint32_t m_u32Aspect = 0;
  float m_fVolumeLast = 0.0f;
  float m_fVolumeSecond = 0.0f;
  float m_fVolumeFirst = 0.0f;
  std::uint8_t m_u8Vibration = 0;
  std::uint8_t m_u8Option29 = 0;
  std::uint8_t m_u8Option30 = 0;
  std::uint8_t m_u8Pad31 = 0;
  std::int32_t m_i32AdjustHorizontal = 0;
  std::int32_t m_i32AdjustVertical = 0;
  std::uint8_t m_u8GatingOption = 0;
  std::uint8_t m_au8Pad41[3] = {};
  float m_fGamma = 0.0f;
  std::uint32_t m_u32Width = 0;
  std::uint32_t m_u32Height = 0;
  std::uint32_t m_u32Depth = 0;
  std::uint32_t m_u32Multisampling = 0;
  std::uint8_t m_aau8PadGuids[2][16] = {};
};

constexpr std::size_t kUserSettingsSize = 96;
static_assert(sizeof(UserSettings) == kUserSettingsSize);
static_assert(offsetof(UserSettings, m_u32SoundOutput) == 8 && offsetof(UserSettings, m_u32Aspect) == 12);
static_assert(offsetof(UserSettings, m_fVolumeLast) == 16 && offsetof(UserSettings, m_u8Vibration) == 28);
static_assert(offsetof(UserSettings, m_i32AdjustHorizontal) == 32 && offsetof(UserSettings, m_u8GatingOption) == 40);
static_assert(offsetof(UserSettings, m_fGamma) == 44 && offsetof(UserSettings, m_u32Width) == 48);
static_assert(offsetof(UserSettings, m_u32Depth) == 56 && offsetof(UserSettings, m_u32Multisampling) == 60);
static_assert(offsetof(UserSettings, m_aau8PadGuids) == 64);

// Value given to the sound manager for each output mode index.
inline constexpr std::uint32_t kSoundOutputModes[6] = {0, 1, 3, 2, 4, 5};
constexpr std::uint32_t kSoundOutputModeCount = 6;
// The index whose table value is `value`; 0 when none is.
std::uint32_t SoundOutputIndexOf(std::uint32_t value);

constexpr std::uint32_t kAspectCount = 4;
constexpr std::uint32_t kAspectOther = 3;
// Width / height of aspects 0..3 (the last, "any other", counts as 0).
float AspectRatioOf(std::uint32_t aspect);
// The aspect whose ratio equals width / height exactly (a height of 0 gives
// ratio 0); kAspectOther when none does.
std::uint32_t AspectIndexOf(std::uint32_t width, std::uint32_t height);

// Steps of the options screens on one block (the game manager applies it after).
// Down: 5 below 1 or above 6, else index - 1. Up: index + 1, 0 past 5.
std::uint32_t StepSoundOutputIndex(std::uint32_t index, bool down);
// Down: 3 below 1 or above 4, else index - 1. Up: index + 1, 0 past 3.
std::uint32_t StepAspectIndex(std::uint32_t index, bool down);
// Language index - 1 or + 1, wrapping within `count` languages (0 when there are none).
std::uint32_t StepLanguageIndex(std::uint32_t index, bool down, std::uint32_t count);

// The block as stored (little-endian, 96 bytes) and back.
void WriteUserSettings(const UserSettings& settings, std::uint8_t* out);
void ReadUserSettings(UserSettings* settings, const std::uint8_t* in);
