#pragma once
// The three steps with which the buffer streamer mixes its software voices
// once per output period: resampling a voice into the scratch, adding the
// scratch with the voice's gains into the 32-bit main and send mixes, and
// saturating a mix into 16-bit stereo. Integers only; nothing is allocated.
//
// The mix buffers hold values in which 256 stands for one 16-bit unit; sums
// wrap at 32 bits like the accumulation they model.

#include <cstdint>

struct AudBufferStreamer;
struct AudSoftwareVoice;

// One period of the voice's source at the output rate into its scratch (only
// in the playing state). A non-looping voice that reaches its end moves to
// the stopping state; the scratch past its last frame is silent.
void AudMixResample(AudSoftwareVoice* voice, std::uint32_t frames);

// Adds the scratch's `frames` frames into the mixes (stereo interleaved, 2 x
// frames values each). A voice in the stopping state is stopped afterwards,
// with its position at 0.
void AudMixAdd(AudSoftwareVoice* voice, std::uint32_t frames, std::int32_t* mainMix, std::int32_t* sendMix);

// `frames` stereo frames of a mix into 16-bit samples.
void AudMixSaturate(const std::int32_t* mix, std::int16_t* out, std::uint32_t frames);

// One sample as the saturation gives it.
inline std::int16_t AudMixSaturateOne(std::int32_t v) {
  if (v < -8388608) return -32768;
  if (v > 8388352) return 32767;
  return static_cast<std::int16_t>(v >> 8);
}

// The voice loop of one period: every voice of the streamer's list resampled
// and added into its mixes. The caller holds the streamer's semaphore.
void AudMixVoices(AudBufferStreamer* streamer);
