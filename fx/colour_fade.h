#pragma once
// The colour fade the screen effects share: four bytes shown, the same four
// channels kept exactly as floats, moved together through RGBA space towards
// a target colour by a step a frame.

#include <cmath>
#include <cstdint>
#include <cstring>

#include "core/math/math_convert.h"

struct FxColourFade {
  std::uint8_t m_au8Target[4] = {255, 255, 255, 255};
  std::uint8_t m_au8Current[4] = {255, 255, 255, 255};
  float m_afExact[4] = {255.0f, 255.0f, 255.0f, 255.0f};

  // Current and exact channels := the colour.
  void SetCurrent(const std::uint8_t* colour) {
    std::memcpy(m_au8Current, colour, 4);
    for (int i = 0; i < 4; ++i) m_afExact[i] = colour[i];
  }
  bool AtTarget() const { return std::memcmp(m_au8Current, m_au8Target, 4) == 0; }
  // The colour as the quads take it: red in the low byte.
  std::uint32_t CurrentWord() const {
    std::uint32_t word = 0;
    std::memcpy(&word, m_au8Current, 4);
    return word;
  }

  // One step of `step` colour units towards the target. Closer than one step
  // (or on it exactly) the current colour becomes the target and the exact
  // channels stay; otherwise the exact channels move along the straight line
  // and the bytes are the exact channels truncated.
  void Step(float step) {
    if (AtTarget()) return;
    float d[4];
    float squared = 0.0f;
    for (int i = 0; i < 4; ++i) {
      d[i] = static_cast<float>(m_au8Target[i]) - m_afExact[i];
      squared += d[i] * d[i];
    }
    if (squared < step * step || squared == 0.0f || !std::isfinite(step)) {
      std::memcpy(m_au8Current, m_au8Target, 4);
      return;
    }
    const float length = std::sqrt(squared);
    for (int i = 0; i < 4; ++i) {
      m_afExact[i] += d[i] * step / length;
      m_au8Current[i] = ChannelByte(m_afExact[i]);
    }
  }

  // A channel's byte: clamped to 0..255, then truncated.
  static std::uint8_t ChannelByte(float value) {
    if (!(value > 0.0f)) value = 0.0f;
    if (value > 255.0f) value = 255.0f;
    return static_cast<std::uint8_t>(FloatToInt32(value));
  }
};

// The bytes of a quad colour word (red in the low byte).
inline void FxColourBytes(std::uint32_t word, std::uint8_t* out) { std::memcpy(out, &word, 4); }
inline std::uint32_t FxColourWord(const std::uint8_t* bytes) {
  std::uint32_t word = 0;
  std::memcpy(&word, bytes, 4);
  return word;
}
