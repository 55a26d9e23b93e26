/*
 * Turns Stream descriptions into the bytes of a stream file, all in memory. For each stream,
 * WriteStreamFile measures the header block, works out where the data payload will land, builds
 * the header block again with that offset and appends the blocks made by DataPayload. Header and
 * payload take their sizes from the same helpers, BlockSize, SegmentBlocks and BytesPerBlock, so
 * the offsets in one match the layout of the other. The sub-stream makers at the end set the
 * cluster and block numbers those sizes come from.
 */
#include "rws_writer.h"

#include <algorithm>

#include "gfx/core/chunk.h"

namespace rws {

namespace {

constexpr std::uint32_t kAlignment = 16;
constexpr std::uint32_t kVersion = 0x37002;

// Low byte first, whatever the byte order of the host.
void Put32(Bytes& out, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(value >> (8 * i)));
}
void Put16(Bytes& out, std::uint16_t value) {
  out.push_back(static_cast<std::uint8_t>(value));
  out.push_back(static_cast<std::uint8_t>(value >> 8));
}
// Copies the id as it lies in memory. WriteStreamFile states its length as 16 in the sound chunk's
// prefix, so the two have to agree.
void PutGuid(Bytes& out, const AudGuid& id) {
  const auto* const bytes = reinterpret_cast<const std::uint8_t*>(&id);
  out.insert(out.end(), bytes, bytes + sizeof(AudGuid));
}
// (length + A) rounded down to A: at least one zero follows the characters.
void PutName(Bytes& out, const std::string& name) {
  // A 15-character name takes 16 bytes, a 16-character name 32, and an empty one still takes 16.
  const std::size_t padded = (name.size() + kAlignment) / kAlignment * kAlignment;
  out.insert(out.end(), name.begin(), name.end());
  out.resize(out.size() + padded - name.size(), 0);
}
// Pads by the length of the vector itself, so the result is aligned relative to its first byte,
// not to a place in the file.
void PadTo(Bytes& out, std::size_t alignment) { out.resize((out.size() + alignment - 1) / alignment * alignment, 0); }

// Writes 12 bytes; `size` counts the payload after them, not the header itself.
void ChunkHeader(Bytes& out, std::uint32_t type, std::uint32_t size) {
  Put32(out, type);
  Put32(out, size);
  Put32(out, GfxChunkStampEncode(kVersion, kGfxChunkLibraryBuild));
}

// A block size set by hand must be at least the sum of the sub-streams' shares, because
// DataPayload copies to offsets built from those shares.
std::uint32_t BlockSize(const Stream& stream) {
  if (stream.m_u32BlockSize != 0) return stream.m_u32BlockSize;
  std::uint32_t size = 0;
  for (const SubStream& sub : stream.m_SubStreams) size += sub.BytesPerBlock();
  return size;
}

// The sub-stream that needs the most blocks decides for the whole segment. 100 bytes at 64 per
// block need (100 + 63) / 64 = 2 blocks. Every sub-stream with a data entry needs a non-zero
// share, since it is the divisor.
std::uint32_t SegmentBlocks(const Stream& stream, const Segment& segment) {
  std::uint32_t blocks = 0;
  for (std::size_t s = 0; s < stream.m_SubStreams.size() && s < segment.m_Data.size(); ++s) {
    const std::uint32_t perBlock = stream.m_SubStreams[s].BytesPerBlock();
    blocks = std::max(blocks, static_cast<std::uint32_t>((segment.m_Data[s].size() + perBlock - 1) / perBlock));
  }
  return blocks;
}

Bytes DataPayload(const Stream& stream) {
  const std::uint32_t blockSize = BlockSize(stream);
  Bytes data;
  for (const Segment& segment : stream.m_Segments) {
    const std::uint32_t blocks = SegmentBlocks(stream, segment);
    const std::size_t base = data.size();
    // The segment's blocks are zeroed first, so a sub-stream that is short or has no data, and any
    // room left at the end of a block, reads as zeros.
    data.resize(base + std::size_t{blocks} * blockSize, 0);
    std::uint32_t offset = 0;
    for (std::size_t s = 0; s < stream.m_SubStreams.size(); ++s) {
      const std::uint32_t perBlock = stream.m_SubStreams[s].BytesPerBlock();
      const Bytes* const bytes = s < segment.m_Data.size() ? &segment.m_Data[s] : nullptr;
      for (std::uint32_t b = 0; bytes != nullptr && b < blocks; ++b) {
        // With shares of 32 and 16 bytes in 48-byte blocks, block 1 takes bytes 32 to 63 of the
        // first sub-stream to base + 48 and bytes 16 to 31 of the second to base + 48 + 32.
        const std::size_t from = std::size_t{b} * perBlock;
        if (from >= bytes->size()) break;
        const std::size_t count = std::min<std::size_t>(perBlock, bytes->size() - from);
        std::copy_n(bytes->begin() + static_cast<std::ptrdiff_t>(from), count,
                    data.begin() + static_cast<std::ptrdiff_t>(base + std::size_t{b} * blockSize + offset));
      }
      // Moves on even when this sub-stream has no data, so the later ones keep the block offsets
      // the header gives them.
      offset += perBlock;
    }
  }
  return data;
}

}  // namespace

// When a block covers all channels together, the cluster size already counts them, so the channel
// factor is 1. Otherwise each channel has its own clusters: 16 clusters of 4 bytes in stereo make
// 128 bytes.
std::uint32_t SubStream::BytesPerBlock() const {
  const std::uint32_t channels = (m_Format.m_u8Flags & kAudFormatBlockAllChannels) != 0 ? 1 : m_Format.m_u8Channels;
  return std::uint32_t{m_u16ClustersPerBlock} * m_u16ClusterSize * channels;
}

// Fixed-size records come first and the ids, names and sizes they announce follow in separate
// passes, so the order of the loops is the format. `dataStart` fills one fixed-width word and does
// not change the length of the result, which lets WriteStreamFile call this twice.
Bytes HeaderBlock(const Stream& stream, std::uint32_t dataStart) {
  const std::uint32_t blockSize = BlockSize(stream);
  const auto segmentCount = static_cast<std::uint32_t>(stream.m_Segments.size());
  const auto subCount = static_cast<std::uint32_t>(stream.m_SubStreams.size());
  Bytes out;
  Put32(out, stream.m_Id ? 1 : 0);
  Put32(out, stream.m_Name ? 1 : 0);
  Put32(out, 0);
  Put32(out, segmentCount);
  Put32(out, segmentCount ? 1 : 0);
  Put32(out, subCount);
  Put32(out, subCount ? 1 : 0);
  Put32(out, 0);
  Put32(out, blockSize);
  Put32(out, dataStart);
  Put32(out, 0);
  if (stream.m_Id) PutGuid(out, *stream.m_Id);
  if (stream.m_Name) PutName(out, *stream.m_Name);
  // Segments lie back to back in the payload, in the same order as DataPayload writes them: with
  // 2048-byte blocks, a first segment of 2 blocks puts the second at 4096.
  std::uint32_t dataOffset = 0;
  for (const Segment& segment : stream.m_Segments) {
    const std::uint32_t blocks = SegmentBlocks(stream, segment);
    Put32(out, segment.m_Id ? 1 : 0);
    Put32(out, segment.m_Name ? 1 : 0);
    Put32(out, 0);
    Put32(out, segment.m_bWriteSizes ? 1 : 0);
    Put32(out, static_cast<std::uint32_t>(segment.m_Markers.size()));
    Put32(out, segment.m_Markers.empty() ? 0 : 1);
    Put32(out, blocks * blockSize);
    Put32(out, dataOffset);
    dataOffset += blocks * blockSize;
  }
  for (const Segment& segment : stream.m_Segments) {
    // These are the real byte counts before padding to whole blocks. A segment that opts out
    // writes no entries here and a 0 in its record above.
    if (!segment.m_bWriteSizes) continue;
    for (std::uint32_t s = 0; s < subCount; ++s)
      Put32(out, s < segment.m_Data.size() ? static_cast<std::uint32_t>(segment.m_Data[s].size()) : 0);
  }
  for (const Segment& segment : stream.m_Segments)
    if (segment.m_Id) PutGuid(out, *segment.m_Id);
  for (const Segment& segment : stream.m_Segments)
    if (segment.m_Name) PutName(out, *segment.m_Name);
  for (const Segment& segment : stream.m_Segments) {
    for (const Marker& marker : segment.m_Markers) {
      Put32(out, marker.m_Id ? 1 : 0);
      Put32(out, marker.m_Name ? 1 : 0);
      Put32(out, 0);
      Put32(out, marker.m_au32Values[0]);
      Put32(out, marker.m_au32Values[1]);
    }
  }
  for (const Segment& segment : stream.m_Segments)
    for (const Marker& marker : segment.m_Markers)
      if (marker.m_Id) PutGuid(out, *marker.m_Id);
  for (const Segment& segment : stream.m_Segments)
    for (const Marker& marker : segment.m_Markers)
      if (marker.m_Name) PutName(out, *marker.m_Name);
  // Adds up the shares in the same order as DataPayload does, so each sub-stream is found where
  // its bytes were put.
  std::uint32_t blockOffset = 0;
  for (const SubStream& sub : stream.m_SubStreams) {
    Put32(out, sub.m_Id ? 1 : 0);
    Put32(out, sub.m_Name ? 1 : 0);
    Put32(out, 0);
    Put32(out, sub.m_u32SamplesPerFrame);
    Put32(out, 0);
    Put32(out, 1);
    Put16(out, sub.m_u16ClusterSize);
    Put16(out, sub.m_u16FrameSize);
    Put16(out, sub.m_u16ClustersPerBlock);
    Put16(out, 0);
    Put32(out, sub.BytesPerBlock());
    Put32(out, blockOffset);
    blockOffset += sub.BytesPerBlock();
  }
  for (const SubStream& sub : stream.m_SubStreams) {
    // A copy, because the stream is const and the extra pointer and size have to be set from
    // m_FormatExtra before the format is measured and written.
    AudFormat format = sub.m_Format;
    format.m_pExtra = sub.m_FormatExtra.empty() ? nullptr : const_cast<std::uint8_t*>(sub.m_FormatExtra.data());
    format.m_u32ExtraSize = static_cast<std::uint32_t>(sub.m_FormatExtra.size());
    Bytes bytes(AudFormatSerialSize(&format));
    AudFormatWrite(&format, bytes.data(), false);
    PadTo(bytes, kAlignment);  // its own size rounded up, wherever it starts
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  for (const SubStream& sub : stream.m_SubStreams)
    if (sub.m_Id) PutGuid(out, *sub.m_Id);
  for (const SubStream& sub : stream.m_SubStreams)
    if (sub.m_Name) PutName(out, *sub.m_Name);
  PadTo(out, kAlignment);
  return out;
}

Bytes WriteStreamFile(const std::vector<Stream>& streams) {
  Bytes file;
  for (const Stream& stream : streams) {
    const std::size_t container = file.size();
    ChunkHeader(file, 0x80D, 0);  // size patched below
    if (stream.m_bOtherChildFirst) {
      // This chunk takes 20 bytes with its header and so moves the sound chunk, which is why the
      // position of the sound chunk is read only afterwards.
      ChunkHeader(file, 0x80B, 8);
      Put32(file, 0xAAAAAAAA);
      Put32(file, 0xBBBBBBBB);
    }
    // Where the data payload lands decides the sound chunk's padding.
    const std::size_t sound = file.size();
    // Only the length matters here, so 0 stands in for the data start that is not known yet.
    const std::size_t headerBytes = HeaderBlock(stream, 0).size();
    // Sound chunk header, prefix, header block and data chunk header all precede the payload. With
    // the sound chunk at 12 and a header block of 208 bytes this gives 264, which an alignment of
    // 2048 raises to 2048.
    std::size_t dataStart = sound + 12 + 20 + headerBytes + 12;
    // An alignment of 0 counts as 1, which keeps the division below valid.
    const std::size_t alignment = std::max<std::uint32_t>(stream.m_u32DataAlignment, 1);
    dataStart = (dataStart + alignment - 1) / alignment * alignment;
    const Bytes header = HeaderBlock(stream, static_cast<std::uint32_t>(dataStart));
    // The padding belongs to the sound chunk, so skipping by its size leads straight to the data
    // chunk's header. In the example above it is 2048 - 12 - 24 = 2012.
    const std::size_t soundSize = dataStart - 12 - (sound + 12);
    ChunkHeader(file, 0x80E, static_cast<std::uint32_t>(soundSize));
    Put32(file, static_cast<std::uint32_t>(header.size()));
    Put32(file, 0);
    Put32(file, stream.m_Id ? 16 : 0);
    Put32(file, 0);
    // The padded length, by the same formula as in PutName; change both together.
    Put32(file, stream.m_Name ? static_cast<std::uint32_t>((stream.m_Name->size() + kAlignment) / kAlignment * kAlignment)
                              : 0);
    file.insert(file.end(), header.begin(), header.end());
    // Stops 12 bytes short of the payload, leaving room for the data chunk's header.
    file.resize(dataStart - 12, 0);
    const Bytes data = DataPayload(stream);
    ChunkHeader(file, 0x80F, static_cast<std::uint32_t>(data.size()));
    file.insert(file.end(), data.begin(), data.end());
    const auto size = static_cast<std::uint32_t>(file.size() - container - 12);
    // The size word is the second of the container's header, hence + 4; it leaves out the header's
    // own 12 bytes.
    for (int i = 0; i < 4; ++i) file[container + 4 + i] = static_cast<std::uint8_t>(size >> (8 * i));
  }
  return file;
}

// Channels of 6 and 3 bytes with clusters of 4 give two rounds, 16 bytes: four bytes of the first,
// three of the second and a zero, the last two of the first and two zeros, then four zeros.
// `clusterSize` must not be 0.
Bytes Interleave(const std::vector<Bytes>& channels, std::uint32_t clusterSize) {
  std::size_t longest = 0;
  for (const Bytes& channel : channels) longest = std::max(longest, channel.size());
  const std::size_t clusters = (longest + clusterSize - 1) / clusterSize;
  Bytes out;
  out.reserve(clusters * clusterSize * channels.size());
  for (std::size_t k = 0; k < clusters; ++k) {
    for (const Bytes& channel : channels) {
      for (std::uint32_t i = 0; i < clusterSize; ++i) {
        const std::size_t at = k * clusterSize + i;
        out.push_back(at < channel.size() ? channel[at] : 0);
      }
    }
  }
  return out;
}

SubStream PcmSubStream(std::uint32_t rate, std::uint32_t channels, std::uint16_t clusterFrames,
                       std::uint16_t clustersPerBlock) {
  SubStream sub;
  sub.m_Format.m_u32Rate = rate;
  sub.m_Format.m_pId = &kAudFormatPcm;
  sub.m_Format.m_u8Bits = 16;
  sub.m_Format.m_u8Channels = static_cast<std::uint8_t>(channels);
  sub.m_u32SamplesPerFrame = 1;
  sub.m_u16FrameSize = 2;
  // Two bytes for each 16-bit sample; `clusterFrames` has to stay at or below 32767 for the
  // product to fit.
  sub.m_u16ClusterSize = static_cast<std::uint16_t>(2 * clusterFrames);
  sub.m_u16ClustersPerBlock = clustersPerBlock;
  return sub;
}

SubStream ImaStereoSubStream(std::uint32_t rate, std::uint16_t framesPerBlock) {
  SubStream sub;
  sub.m_Format.m_u32Rate = rate;
  sub.m_Format.m_pId = &kAudFormatImaAdpcm;
  sub.m_Format.m_u8Bits = 4;
  sub.m_Format.m_u8Channels = 2;
  sub.m_u32SamplesPerFrame = 64;
  sub.m_u16FrameSize = 36;
  sub.m_u16ClusterSize = 4;
  // A 36-byte frame is 9 clusters of 4 bytes for each channel, so 2 frames per block make 18
  // clusters a channel and 144 bytes in stereo.
  sub.m_u16ClustersPerBlock = static_cast<std::uint16_t>(framesPerBlock * 9);
  return sub;
}

SubStream DspMonoSubStream(std::uint32_t rate, const Bytes& extra, std::uint16_t framesPerBlock) {
  SubStream sub;
  sub.m_Format.m_u32Rate = rate;
  sub.m_Format.m_pId = &kAudFormatDspAdpcm;
  sub.m_Format.m_u8Bits = 4;
  sub.m_Format.m_u8Channels = 1;
  sub.m_FormatExtra = extra;
  sub.m_u32SamplesPerFrame = 14;
  sub.m_u16FrameSize = 8;
  // One cluster is one whole frame, so clusters per block and frames per block are the same
  // number.
  sub.m_u16ClusterSize = 8;
  sub.m_u16ClustersPerBlock = framesPerBlock;
  return sub;
}

SubStream Mp3SubStream(std::uint32_t rate, std::uint32_t channels, std::uint32_t bitRate, std::uint16_t framesPerBlock) {
  SubStream sub;
  sub.m_Format.m_u32Rate = rate;
  sub.m_Format.m_pId = &kAudFormatMp3;
  sub.m_Format.m_u8Bits = 16;
  sub.m_Format.m_u8Channels = static_cast<std::uint8_t>(channels);
  // A frame already holds all channels, so this flag keeps BytesPerBlock from multiplying by the
  // channel count.
  sub.m_Format.m_u8Flags = kAudFormatBlockAllChannels;
  for (int shift = 0; shift < 32; shift += 8) sub.m_FormatExtra.push_back(static_cast<std::uint8_t>(bitRate >> shift));
  // 128000 bits per second at 48000 Hz give 384 bytes; at 44100 Hz the 417.96 is cut to 417.
  // `rate` must not be 0.
  const auto frameBytes = static_cast<std::uint16_t>(144ull * bitRate / rate);
  sub.m_u32SamplesPerFrame = 1152;
  sub.m_u16FrameSize = frameBytes;
  sub.m_u16ClusterSize = frameBytes;
  sub.m_u16ClustersPerBlock = framesPerBlock;
  return sub;
}

}  // namespace rws
