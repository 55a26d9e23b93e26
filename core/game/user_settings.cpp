#include "core/game/user_settings.h"

#include <bit>
#include <cstring>

namespace {

// The four aspect ratios in index order; "any other" is 0.
constexpr float kSettingsAspectRatios[kAspectCount] = {4.0f / 3.0f, 16.0f / 9.0f, 1.6f, 0.0f};

}  // namespace

std::uint32_t SoundOutputIndexOf(std::uint32_t value) {
  for (std::uint32_t i = 0; i < kSoundOutputModeCount; ++i)
    if (kSoundOutputModes[i] == value) return i;
  return 0;
}

float AspectRatioOf(std::uint32_t aspect) { return aspect < kAspectCount ? kSettingsAspectRatios[aspect] : 0.0f; }

std::uint32_t AspectIndexOf(std::uint32_t width, std::uint32_t height) {
  const float ratio = height != 0 ? static_cast<float>(width) / static_cast<float>(height) : 0.0f;
  for (std::uint32_t i = 0; i < kAspectCount; ++i)
    if (ratio == kSettingsAspectRatios[i]) return i;
  return kAspectOther;
}

std::uint32_t StepSoundOutputIndex(std::uint32_t index, bool down) {
  if (down) return (index < 1 || index > 6) ? kSoundOutputModeCount - 1 : index - 1;
  return index + 1 > kSoundOutputModeCount - 1 ? 0 : index + 1;
}

std::uint32_t StepAspectIndex(std::uint32_t index, bool down) {
  if (down) return (index < 1 || index > 4) ? kAspectCount - 1 : index - 1;
  return index + 1 > kAspectCount - 1 ? 0 : index + 1;
}

std::uint32_t StepLanguageIndex(std::uint32_t index, bool down, std::uint32_t count) {
  if (count == 0) return 0;
  if (down) return (index == 0 || index > count) ? count - 1 : index - 1;
  return index + 1 >= count ? 0 : index + 1;
}

// The block holds no pointers and its layout is fixed by the static asserts of
// the header; the stored form is the little-endian image of it.
static_assert(std::endian::native == std::endian::little);

void WriteUserSettings(const UserSettings& settings, std::uint8_t* out) {
  std::memcpy(out, &settings, kUserSettingsSize);
}

void ReadUserSettings(UserSettings* settings, const std::uint8_t* in) {
  std::memcpy(settings, in, kUserSettingsSize);
}
