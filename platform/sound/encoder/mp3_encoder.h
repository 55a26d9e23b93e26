#pragma once
// Encodes PCM to MPEG layer 3 frames with FFmpeg's libmp3lame encoder, for
// tests and tools (never linked into the game). The result is the bare frames
// one after the other: no tag, no container.

#include <cstdint>
#include <string>
#include <vector>

namespace sound {

struct Mp3Options {
  std::uint32_t rate = 48000;
  std::uint32_t channels = 1;
  std::uint32_t bitRate = 128000;
};

// `samples` interleaved, `frames` per channel. False with the reason in
// `error`, among them a missing libmp3lame encoder.
bool EncodeMp3(const std::int16_t* samples, std::uint32_t frames, const Mp3Options& options,
               std::vector<std::uint8_t>* out, std::string* error);

// A sine tone of `frequency` Hz and peak `amplitude` (of 32767) on every channel.
bool EncodeMp3Tone(double frequency, double seconds, double amplitude, const Mp3Options& options,
                   std::vector<std::uint8_t>* out, std::string* error);

}  // namespace sound
