#pragma once
// Writes video clips for tests and tools (never linked into the game):
// Matroska with FFV1 (lossless, optional alpha) or MPEG-4 visual (lossy, key
// frames only every `keyInterval` frames), and 16-bit PCM sound tracks, each a
// tone of its own.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace bink {

enum class ClipCodec { Ffv1, Mpeg4 };

struct ClipOptions {
  ClipCodec codec = ClipCodec::Ffv1;
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  std::uint32_t frames = 10;
  std::uint32_t rate = 25;
  std::uint32_t rateDiv = 1;
  bool alpha = false;              // FFV1 only: the alpha bytes are kept
  std::uint32_t keyInterval = 12;  // MPEG-4 only
  std::vector<double> trackTones;  // one mono 16-bit track per tone (Hz)
  std::uint32_t sampleRate = 44100;
  // Paints frame `frame` (1-based) as 32-bit B, G, R, A rows; null paints SolidPattern.
  std::function<void(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch)> paint;
};

// The default picture: every pixel {B = frame * 7, G = x, R = y, A = 0xFF}
// (each modulo 256).
void SolidPattern(std::uint32_t frame, std::uint8_t* pixels, std::uint32_t pitch, std::uint32_t width,
                  std::uint32_t height);

// Writes the clip to a plain file path. False with the reason in `error`.
bool WriteClip(const std::string& path, const ClipOptions& clip, std::string* error);

}  // namespace bink
