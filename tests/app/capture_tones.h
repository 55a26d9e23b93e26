#pragma once
// Reading a headless run's capture: the channels of its 16-bit stereo WAV and
// the level of one tone in a window of it.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace playcore_test {

// The left channel of a 16-bit stereo WAV, with its rate (and the right channel when asked).
inline bool ReadCaptureLeft(const std::string& path, std::vector<float>* left, std::uint32_t* rate, std::vector<float>* right = nullptr) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (bytes.size() < 44) return false;
  std::uint32_t data = 0;
  std::memcpy(rate, bytes.data() + 24, 4);
  std::memcpy(&data, bytes.data() + 40, 4);
  if (bytes.size() < 44u + data) return false;
  for (std::size_t at = 44; at + 4 <= 44u + data; at += 4) {
    std::int16_t sample = 0;
    std::memcpy(&sample, bytes.data() + at, 2);
    left->push_back(sample);
    if (right) {
      std::memcpy(&sample, bytes.data() + at + 2, 2);
      right->push_back(sample);
    }
  }
  return true;
}

// Amplitude of one frequency in a window (Goertzel).
inline double ToneLevel(const float* samples, std::size_t count, double frequency, std::uint32_t rate) {
  const double k = 2.0 * std::cos(2.0 * M_PI * frequency / rate);
  double s1 = 0.0, s2 = 0.0;
  for (std::size_t i = 0; i < count; ++i) {
    const double s = samples[i] + k * s1 - s2;
    s2 = s1;
    s1 = s;
  }
  return std::sqrt(std::max(s1 * s1 + s2 * s2 - k * s1 * s2, 0.0)) / static_cast<double>(count);
}

}  // namespace playcore_test
