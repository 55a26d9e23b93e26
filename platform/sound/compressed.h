#pragma once
// Decoders of compressed audio for the stream chains (MPEG layer 3 today):
// encoded bytes go in as they come off the disc, 16-bit signed interleaved
// PCM in the caller's rate and channel count comes out. No codec library
// type appears here; the FFmpeg backend lives in detail/.
//
// Backends (compressed_test.h): the FFmpeg one, and a test backend that
// "decodes" a trivial scheme so the engine's node logic runs without FFmpeg.
//
// Threads: a decoder is used by one thread at a time (the caller serialises).

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace sound {

// Format tags as a media-type record carries them.
inline constexpr std::uint16_t kFormatTagMpegLayer3 = 0x55;

struct CompressedInput {
  std::uint16_t formatTag = 0;
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
  std::uint32_t bitRate = 0;       // bits per second; 0 unknown
  std::vector<std::uint8_t> extra;  // the codec's extra data, as the format record holds it
};

// Always 16-bit signed, channels interleaved.
struct PcmOutput {
  std::uint32_t rate = 0;
  std::uint32_t channels = 0;
};

class CompressedDecoder {
 public:
  virtual ~CompressedDecoder() = default;
  // Encoded bytes, in stream order, in pieces of any size.
  virtual void Feed(const std::uint8_t* data, std::size_t bytes) = 0;
  // The end of the input: what the decoder still holds is decoded.
  virtual void Drain() = 0;
  // Up to `frames` decoded sample frames; what does not fit stays pending for
  // the next call.
  virtual std::uint32_t Pull(std::int16_t* out, std::uint32_t frames) = 0;
  // Drops every byte and frame held, for a new position; decoding starts over.
  virtual void Flush() = 0;
  // Frames that could not be decoded since creation; each came out as the
  // silence of one frame.
  virtual std::uint32_t Errors() const = 0;
  // Decoded frames waiting for Pull.
  virtual std::uint32_t Pending() const = 0;
  // Bytes allocated for the frames waiting; the largest it has been.
  virtual std::size_t PendingAllocatedBytes() const = 0;
};

// A decoder for (input -> output), or null with the reason in `error`: a rate
// or channel count of 0, a format tag no backend decodes, or a codec that
// does not open.
std::unique_ptr<CompressedDecoder> OpenCompressedDecoder(const CompressedInput& input, const PcmOutput& output,
                                                         std::string* error);

}  // namespace sound
