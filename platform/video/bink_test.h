#pragma once
// Backends of the video layer and its test hooks.
//
// BinkOpen asks the backends of a table in order; the first that claims the
// name opens it:
//   synthetic  names registered with SetSyntheticClip: no file; each pixel
//              encodes the frame number (SyntheticPixel), each sound track is
//              a tone. For engine tests.
//   ffmpeg     everything else: the file through the platform file layer,
//              demuxer chosen by content.

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/video/bink.h"

namespace bink {

struct SyntheticClip {
  std::uint32_t width = 64;
  std::uint32_t height = 64;
  std::uint32_t frames = 10;
  std::uint32_t rate = 25;
  std::uint32_t rateDiv = 1;
  // One tone per audio track (Hz).
  std::vector<double> trackTones;
  // Every key frame; empty: every frame is one.
  std::vector<std::uint32_t> keyFrames;
  // The first this many opens fail (a file not readable yet).
  std::uint32_t failingOpens = 0;
  // Decoding this frame fails (a damaged packet); 0: none.
  std::uint32_t damagedFrame = 0;
  // Called at the start of every decode with the frame number, on the decoding thread.
  std::function<void(std::uint32_t frame)> onDecode;
  // Called at every open of the name, on the opening thread, before it succeeds or fails.
  std::function<void()> onOpen;
};

// Registers (or replaces) a synthetic clip under `name`; opens of that name
// use it from now on.
void SetSyntheticClip(const std::string& name, const SyntheticClip& clip);
void ClearSyntheticClips();
// Opens of a registered name so far (successful or not).
std::uint32_t SyntheticOpenCount(const std::string& name);

// Bytes the last open of a file (not a synthetic clip) read, on any thread,
// whether it opened or was refused.
std::uint64_t LastFileOpenBytesForTest();

// The 32-bit B, G, R, A pixel of the synthetic clips at (x, y) of `frame`:
// B = frame & 0xFF, G = frame >> 8, R = x ^ y, A = 0xFF.
std::uint32_t SyntheticPixel(std::uint32_t frame, std::uint32_t x, std::uint32_t y);

// Runs one refill of the handle's feeder on the calling thread (as the feeder
// thread does on its own), so a test fills the sound buffers before it
// advances a capture device. False without sound tracks.
bool FeedSoundNowForTest(HBINK bink);
// The device the handle's sound plays on (null without sound tracks).
dsound::IDirectSound8* GetSoundDeviceForTest(HBINK bink);
// The track numbers that play, in the order of the track choice.
std::vector<std::uint32_t> GetPlayingTracksForTest(HBINK bink);

}  // namespace bink
