#include "audio/aud/stream_voice.h"

#include <algorithm>

const AudGuid kAudStreamVoiceTypeId{0x97EF880B, 0xF418, 0x44F5, {0x8D, 0x75, 0x16, 0x22, 0x8B, 0x45, 0xD4, 0x81}};

bool AudStreamVoiceApplyGain(float* volume, float* pan, std::uint32_t channels, const AudStreamGain& entry) {
  if (entry.m_u32Channel > 1) return false;
  if (channels == 2 && entry.m_u32SubStream != entry.m_u32Channel) return false;
  const float v = *volume;
  const float p = *pan;
  float left = p >= 0.0f ? v * (1.0f - p) : v;
  float right = p >= 0.0f ? v : v * (1.0f + p);
  const bool isLeft = channels == 2 ? entry.m_u32SubStream == 0 : entry.m_u32Channel == 0;
  (isLeft ? left : right) = entry.m_fGain;
  const float larger = std::max(left, right);
  if (larger <= 0.00001f) {
    *volume = 0.0f;
    *pan = 0.0f;
  } else {
    *volume = larger;
    *pan = (right - left) / larger;
  }
  return true;
}
