#pragma once
// Backend choice of the compressed-audio decoders, for tests.
//
//   ffmpeg  the default: FFmpeg's decoder with its parser, resampled to the
//           output's rate and channels.
//   test    a trivial scheme, for the engine's node tests: the input is
//           frames of {0xA5, n, n sample bytes}; each sample byte b gives one
//           output frame whose every channel is (b - 128) * 256. A frame whose
//           first byte is not 0xA5 is corrupt: its bytes up to the next 0xA5
//           are dropped, an error counted and TestFrameSilence frames of
//           silence given in its place. Only the MPEG layer 3 tag opens, and
//           only for an output of the input's rate; mono input is copied to
//           every output channel.

#include <cstdint>

namespace sound {

enum class CompressedBackend { Ffmpeg, Test };

// Applies to decoders opened from now on.
void SetCompressedBackendForTest(CompressedBackend backend);

inline constexpr std::uint8_t kTestFrameMark = 0xA5;
inline constexpr std::uint32_t kTestFrameSilence = 4;

}  // namespace sound
