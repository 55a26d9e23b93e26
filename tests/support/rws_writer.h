#pragma once
// Writer of ".rws" stream files: one or more containers (0x80D), each with its
// sound chunk (0x80E: the 20-byte prefix and the header block with presence
// words, padded to 16) and its data chunk (0x80F: fixed-size blocks holding
// every sub-stream at its block offset, channel by channel in clusters).
// Used by the tests (malformed files are patched from these) and the sample
// game. Sub-stream data is given as the sub-stream's own byte stream with the
// channels already in clusters (Interleave makes one from per-channel bytes);
// each block takes the next bytes-per-block bytes of it.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "audio/aud/format.h"

namespace rws {

using Bytes = std::vector<std::uint8_t>;

struct SubStream {
  AudFormat m_Format{};  // id, rate, bits, channels, flags; the size is not written
  Bytes m_FormatExtra;   // the DSP ADPCM header
  std::uint32_t m_u32SamplesPerFrame = 1;
  std::uint16_t m_u16FrameSize = 2;   // of one channel
  std::uint16_t m_u16ClusterSize = 2;  // of one channel
  std::uint16_t m_u16ClustersPerBlock = 1;
  std::optional<AudGuid> m_Id;
  std::optional<std::string> m_Name;
  std::uint32_t BytesPerBlock() const;
};

struct Marker {
  std::optional<AudGuid> m_Id;
  std::optional<std::string> m_Name;
  std::uint32_t m_au32Values[2] = {};
};

struct Segment {
  std::optional<AudGuid> m_Id;
  std::optional<std::string> m_Name;
  std::vector<Bytes> m_Data;  // per sub-stream, in clusters
  std::vector<Marker> m_Markers;
  bool m_bWriteSizes = true;
};

struct Stream {
  std::optional<AudGuid> m_Id;
  std::optional<std::string> m_Name;
  std::vector<SubStream> m_SubStreams;
  std::vector<Segment> m_Segments;
  std::uint32_t m_u32BlockSize = 0;      // 0: the sub-streams' bytes per block, added up
  std::uint32_t m_u32DataAlignment = 16;  // of the data chunk's payload in the file
  bool m_bOtherChildFirst = false;        // a chunk of another type before the sound chunk
};

// The whole file.
Bytes WriteStreamFile(const std::vector<Stream>& streams);
// One stream's header block, with `dataStart` as the data start.
Bytes HeaderBlock(const Stream& stream, std::uint32_t dataStart);
// Byte offset of the first container's header block in a file of streams
// without other children (0x80D header, 0x80E header, prefix).
inline constexpr std::uint32_t kFirstHeaderBlock = 12 + 12 + 20;

// Per-channel bytes into clusters of `clusterSize` (channel 0, 1, ..., then the
// next cluster of channel 0); short channels are padded with zeros.
Bytes Interleave(const std::vector<Bytes>& channels, std::uint32_t clusterSize);

// Sub-streams of the three kinds the engine reads. PCM: 16-bit signed, one
// sample per frame, `clusterFrames` frames per cluster.
SubStream PcmSubStream(std::uint32_t rate, std::uint32_t channels, std::uint16_t clusterFrames,
                       std::uint16_t clustersPerBlock);
// IMA ADPCM stereo: 36-byte frames of 64 samples per channel in 4-byte clusters.
SubStream ImaStereoSubStream(std::uint32_t rate, std::uint16_t framesPerBlock);
// DSP ADPCM mono: 8-byte frames of 14 samples; `extra` is the codec header.
SubStream DspMonoSubStream(std::uint32_t rate, const Bytes& extra, std::uint16_t framesPerBlock);

// MPEG layer 3: frames of 1152 samples of 144 x bit rate / rate bytes (whole
// for 32000 and 48000 Hz), one block covering every channel; the bit rate is
// the format's extra data (a little-endian u32). `framesPerBlock` frames to a
// block; the data is the bare frames one after the other.
SubStream Mp3SubStream(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitRate, std::uint16_t framesPerBlock);

}  // namespace rws
