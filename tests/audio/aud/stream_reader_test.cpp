/*
 * Tests for the stream reader, from file names and header blocks to the ring of blocks that
 * delivers samples. Most cases build a file with the writer from a ramp, where each sample holds
 * its own index, so a lost, repeated or shifted sample shows as a wrong number. The reader fixture
 * opens such a file, waits for the status callback, then asks for blocks, pumps, takes them and
 * gives them back until enough samples have come out. Because reads complete on another thread,
 * states and flags that may be changing are read under the reader's lock. The header tests skip
 * the file and hand the writer's bytes to the parser, with an allocator that records the largest
 * request.
 */
#include "audio/aud/stream_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "../../support/rws_writer.h"
#include "gfx/core/fs.h"
#include "stream_fixture.h"

namespace {

using rws::Bytes;

constexpr std::uint32_t kRate = 22050;

// Mono 16-bit PCM whose sample k is k: continuity shows in the samples.
Bytes Ramp(std::uint32_t samples, std::int16_t first = 0) {
  // The low byte goes first, as 16-bit PCM is stored here. `first` shifts the ramp, so a second
  // segment can hold values that don't occur in the first one: Ramp(192, 1000) runs from 1000 to
  // 1191.
  Bytes bytes;
  for (std::uint32_t k = 0; k < samples; ++k) {
    const auto value = static_cast<std::uint16_t>(first + static_cast<std::int16_t>(k));
    bytes.push_back(static_cast<std::uint8_t>(value));
    bytes.push_back(static_cast<std::uint8_t>(value >> 8));
  }
  return bytes;
}

// 64 samples (128 bytes) per block, in clusters of 4 frames.
rws::Stream RampStream(std::uint32_t samples, const char* name = nullptr) {
  rws::Stream stream;
  // A null name leaves the stream without one, so a test can have a stream that is found by its id
  // alone.
  if (name) stream.m_Name = name;
  stream.m_SubStreams.push_back(rws::PcmSubStream(kRate, 1, 4, 16));
  rws::Segment segment;
  segment.m_Name = "Ramp";
  segment.m_Data.push_back(Ramp(samples));
  stream.m_Segments.push_back(segment);
  return stream;
}

// The seed goes into the first word and the last byte and the rest stays zero, so ids of different
// seeds differ at both ends. Seed 9 gives 0x1009 in front and 9 in the last byte.
AudGuid Guid(std::uint8_t seed) {
  AudGuid id{};
  id.m_u32Data1 = 0x1000u + seed;
  id.m_au8Data4[7] = seed;
  return id;
}
const AudGuid kGuid1 = Guid(1), kGuid3 = Guid(3), kGuid5 = Guid(5);

// What a callback reported. A count of 0 with status -1 means that no callback has run yet;
// OnDirect uses the count for bytes instead of calls.
struct Status {
  std::int32_t m_i32Status = -1;
  int m_iCount = 0;
};

// `data` is the pointer that Params stored in m_pStatusData. Counting the calls lets Open notice a
// status that is reported twice.
void OnStatus(AudStreamReader*, std::int32_t status, void* data) {
  auto* const record = static_cast<Status*>(data);
  record->m_i32Status = status;
  ++record->m_iCount;
}

class StreamReaderTest : public audtest::StreamFileTest {
 protected:
  // Fields not set here stay zero, which is how the tests get the reader's defaults for the ring.
  // The status goes to the fixture's m_Status, so one record serves each open in a test.
  AudStreamOpenParams Params(const char* name) {
    AudStreamOpenParams params{};
    params.m_pFileName = name;
    params.m_u32OpenKind = 1;
    params.m_pfnStatus = OnStatus;
    params.m_pStatusData = &m_Status;
    return params;
  }
  // Opens and waits for the status; answers it.
  std::int32_t Open(const AudStreamOpenParams& params) {
    // The record is cleared before the open, since a status left from an earlier open would end
    // the wait below at once.
    m_Status = Status{};
    // A refused open gets no callback, so waiting for one would be in vain. -2 keeps this apart
    // from the -1 that a record holds before its first status.
    if (!AudStreamReaderOpen(&m_Reader, &params)) return -2;
    EXPECT_TRUE(Pump([&] { return m_Status.m_iCount > 0; }));
    EXPECT_EQ(m_Status.m_iCount, 1);
    return m_Status.m_i32Status;
  }
  // Reads ahead and delivers until `samples` samples of sub-stream 0 (mono
  // PCM at block offset 0) arrived; every block is given back at once.
  std::vector<std::int16_t> Collect(std::size_t samples) {
    std::vector<std::int16_t> out;
    const AudSubStream* const sub = &m_Reader.m_pHeader->m_pSubStreams[0];
    const std::uint32_t perBlock = sub->m_u32BytesPerBlock / 2;
    // Each round asks for more data first, as blocks given back in the round before have made room
    // in the ring. A full ring or a finished segment just makes the read-ahead answer another
    // code, which is ignored here.
    Pump([&] {
      AudStreamReaderReadAhead(&m_Reader);
      AudStreamReaderPump(&m_Reader);
      AudBlockDescriptor* descriptor = nullptr;
      while (std::uint8_t* const block = AudStreamReaderTakeBlock(&m_Reader, &descriptor)) {
        for (std::uint32_t i = 0; i < perBlock; ++i) {
          std::int16_t value;
          // Copied with memcpy because the block is a byte pointer, which promises no alignment
          // for 16-bit values.
          std::memcpy(&value, block + sub->m_u32BlockOffset + 2 * i, 2);
          out.push_back(value);
        }
        // The samples are copied out before this call; after it the slot may be filled again, so
        // `block` must not be read any more.
        AudStreamReaderReleaseBlock(&m_Reader, block);
      }
      return out.size() >= samples;
    });
    return out;
  }
  // A block's state as the reader's lock shows it: the completion thread
  // writes states while the test reads them.
  std::uint32_t BlockState(std::uint32_t i) {
    AudSemaphoreTake(&m_Reader.m_Lock);
    const std::uint32_t state = m_Reader.m_pDescriptors[i].m_u32State;
    AudSemaphoreGive(&m_Reader.m_Lock);
    return state;
  }
  std::uint32_t Flags() {
    AudSemaphoreTake(&m_Reader.m_Lock);
    const std::uint32_t flags = m_Reader.m_u32Flags;
    AudSemaphoreGive(&m_Reader.m_Lock);
    return flags;
  }
  // The reader is closed before the base fixture takes down what it runs on. Several tests have
  // closed it by then, or ended with a failed open, so closing must also work on a reader that is
  // closed already.
  void TearDown() override {
    AudStreamReaderClose(&m_Reader);
    audtest::StreamFileTest::TearDown();
  }
  AudStreamReader m_Reader{};
  Status m_Status;
};

TEST(StreamFileName, ExtensionsAreRwsOrTheDiscForm) {
  // Case doesn't matter, and ";1" is the one version suffix taken. ".rws" fails by the same rule
  // that lets "rws" pass: its dot is the first character, so the whole of ".rws" counts as the
  // extension.
  const struct {
    const char* m_pName;
    bool m_bAccepted;
  } cases[] = {
      {"MUSIC\\THEME.RWS", true}, {"a/b/speech.Rws;1", true}, {"x.rws;2", false}, {"x.wav", false},
      {"rws", true},  // a name without '.' after its first character is its own extension
      {".rws", false}, {"noextension", false}, {"x.rwsx", false},
  };
  for (const auto& c : cases) EXPECT_EQ(AudIsStreamFileName(c.m_pName), c.m_bAccepted) << c.m_pName;
}

TEST_F(StreamReaderTest, RefusedNamesGetNoStatusAndTheCallersNameIsLeftAlone) {
  AudStreamOpenParams params = Params("speech.wav");
  EXPECT_EQ(AudStreamReaderOpen(&m_Reader, &params), 0);
  params = Params("a.rws");
  params.m_u32OpenKind = 2;
  EXPECT_EQ(AudStreamReaderOpen(&m_Reader, &params), 0);
  // Both refusals came from the return value alone; no status followed them.
  EXPECT_EQ(m_Status.m_iCount, 0);

  std::filesystem::create_directories(m_Root / "LVL001" / "SPEECH");
  // The file on disk has a lower-case extension and no ";1", while the name asked for below has
  // both, so the open also has to map one to the other.
  WriteFile("LVL001/SPEECH/0_WIN0.rws", rws::WriteStreamFile({RampStream(64)}));
  // A writable array rather than a literal: if the reader changed the caller's name in place while
  // turning slashes round, the comparison below would show it.
  char name[] = "LVL001/SPEECH/0_WIN0.RWS;1";
  EXPECT_EQ(Open(Params(name)), kAudStreamReady);
  EXPECT_STREQ(name, "LVL001/SPEECH/0_WIN0.RWS;1");
  EXPECT_STREQ(m_Reader.m_szFileName, "LVL001\\SPEECH\\0_WIN0.RWS;1");
}

TEST_F(StreamReaderTest, TheWantedStreamIsFoundByNameOrId) {
  // The lengths tell the streams apart: 64, 128 and 192 samples are 128, 256 and 384 bytes, so the
  // data size of the first segment reveals which stream was picked.
  std::vector<rws::Stream> streams = {RampStream(64, "First"), RampStream(128), RampStream(192, "Third")};
  streams[1].m_Id = Guid(2);
  streams[2].m_bOtherChildFirst = true;
  WriteFile("many.rws", rws::WriteStreamFile(streams));

  AudStreamOpenParams params = Params("many.rws");
  params.m_pWantedName = "Third";
  ASSERT_EQ(Open(params), kAudStreamReady);
  EXPECT_STREQ(m_Reader.m_pHeader->m_Identity.m_pName, "Third");
  EXPECT_EQ(m_Reader.m_pHeader->m_pSegments[0].m_u32DataSize, 3u * 128);
  AudStreamReaderClose(&m_Reader);

  // Either the id or the name selects.
  const AudGuid id = Guid(2);
  params.m_pWantedId = &id;
  params.m_pWantedName = "Nobody";
  ASSERT_EQ(Open(params), kAudStreamReady);
  EXPECT_EQ(m_Reader.m_pHeader->m_pSegments[0].m_u32DataSize, 2u * 128);
  AudStreamReaderClose(&m_Reader);

  // Now neither criterion matches a stream, so the search goes on until the file has no more to
  // read, and that is reported as a failed read.
  params.m_pWantedId = nullptr;
  EXPECT_EQ(Open(params), kAudStreamReadFailed) << "the search ran off the end";
  EXPECT_NE(m_Reader.m_u32Flags & kAudReaderClosed, 0u) << "the reader closed itself";
}

TEST_F(StreamReaderTest, FilesThatCannotBeReadEndWithTheirStatus) {
  EXPECT_EQ(Open(Params("missing.rws")), kAudStreamOpenFailed);
  AudStreamReaderClose(&m_Reader);

  Bytes file = rws::WriteStreamFile({RampStream(64)});
  Bytes noData = file;
  // The file ends with 64 samples (128 bytes) behind a 12-byte chunk header, so this is the first
  // byte of that header, the low byte of its type.
  const std::size_t data = file.size() - 128 - 12;  // the 0x80F header
  ASSERT_EQ(noData[data], 0x0F);
  // Turns type 0x80F into 0x80B. The bytes are all there and can be read, but the chunk after the
  // header is no longer the data chunk, hence rejected rather than read failed.
  noData[data] = 0x0B;
  WriteFile("nodata.rws", noData);
  EXPECT_EQ(Open(Params("nodata.rws")), kAudStreamRejected);
  AudStreamReaderClose(&m_Reader);

  WriteFile("ok.rws", file);
  AudStreamOpenParams params = Params("ok.rws");
  params.m_u32BlocksPerRead = 300;  // a ring beyond the source's 8-bit counts
  EXPECT_EQ(Open(params), kAudStreamRejected);
  AudStreamReaderClose(&m_Reader);

  // The file stops 20 bytes into the header block, so the read comes up short before there is
  // anything to parse.
  Bytes truncated(file.begin(), file.begin() + rws::kFirstHeaderBlock + 20);
  WriteFile("short.rws", truncated);
  EXPECT_EQ(Open(Params("short.rws")), kAudStreamReadFailed);
  AudStreamReaderClose(&m_Reader);

  // A header block the file cannot hold is refused before memory is taken for it.
  Bytes huge = file;
  // The header size is 0xF0 below the size of the chunk around it, so the two claims agree with
  // each other. Just the real length of the file shows that they can't be true.
  const std::uint32_t soundSize = 0x7FFFFFF0u, headerSize = 0x7FFFFF00u;
  std::memcpy(huge.data() + 12 + 4, &soundSize, 4);  // the 0x80E chunk's size
  std::memcpy(huge.data() + 24, &headerSize, 4);     // the prefix's header size
  WriteFile("huge.rws", huge);
  std::size_t largest = 0;
  params = Params("huge.rws");
  params.m_pUserData = &largest;
  // A lambda without captures, since the field is a plain function pointer; the record comes in
  // through m_pUserData. Requests above 16 MiB get null, so a wrong size of about 2 GB is noted
  // without being allocated.
  params.m_pfnAllocate = [](std::size_t size, void* data) -> void* {
    auto* const record = static_cast<std::size_t*>(data);
    *record = std::max(*record, size);
    return size > (std::size_t{1} << 24) ? nullptr : std::malloc(size);
  };
  params.m_pfnFree = [](void* memory, void*) { std::free(memory); };
  EXPECT_EQ(Open(params), kAudStreamReadFailed);
  // The status alone would not prove the order of checks, as a refused allocation could also end
  // the open. The bound shows that the false size never reached the allocator.
  EXPECT_LE(largest, huge.size());
}

// Header blocks parsed straight from the writer's bytes.
class StreamHeaderTest : public audtest::AudioEngineTest {
 protected:
  // Records the largest request; refuses what no header block of a test needs.
  static void* Allocate(std::size_t size, void*) {
    s_Largest = std::max(s_Largest, size);
    return size > (std::size_t{1} << 24) ? nullptr : std::malloc(size);
  }
  // Static because Allocate is passed as a plain function and has no object. The value outlives a
  // test, so whoever checks it must reset it first.
  static inline std::size_t s_Largest = 0;
  static void Release(void* memory, void*) { std::free(memory); }
  // Answers null for a refused block. Otherwise the caller owns the header and frees it with a
  // single Release.
  AudStreamHeader* Parse(const Bytes& block) {
    return AudStreamHeaderFixup(block.data(), static_cast<std::uint32_t>(block.size()), Allocate, Release, nullptr);
  }
};

TEST_F(StreamHeaderTest, EveryPartIsFoundAndTheBlockStaysAsRead) {
  rws::Stream stream = RampStream(100, "Theme");
  stream.m_Id = Guid(9);
  stream.m_SubStreams.push_back(rws::PcmSubStream(kRate, 2, 1, 32));
  stream.m_SubStreams[1].m_Name = "Voices";
  stream.m_Segments[0].m_Id = Guid(1);
  stream.m_Segments[0].m_Data.push_back(Ramp(300));
  // One marker has both id and name, the other has neither, to cover records whose identity is
  // absent. A missing name must come back as null, not as an empty string.
  stream.m_Segments[0].m_Markers = {{Guid(3), std::string("Cue"), {7, 8}}, {std::nullopt, std::nullopt, {9, 10}}};
  rws::Segment second;
  second.m_Name = "Chorus";
  second.m_Data = {Ramp(64), Ramp(128)};
  stream.m_Segments.push_back(second);
  const Bytes block = rws::HeaderBlock(stream, 4096);
  ASSERT_EQ(block.size() % 16, 0u);
  // Kept to show that the parser leaves its input alone; it has to put whatever it resolves into
  // memory of its own.
  const Bytes copy = block;
  AudStreamHeader* const header = Parse(block);
  ASSERT_NE(header, nullptr);
  EXPECT_EQ(block, copy);
  EXPECT_STREQ(header->m_Identity.m_pName, "Theme");
  EXPECT_EQ(AudCompareGuid(header->m_Identity.m_pId, &stream.m_Id.value()), 0);
  EXPECT_EQ(header->m_u32DataStart, 4096u);
  // Each sub-stream takes 128 bytes of a block, one behind the other, so the second begins at
  // offset 128 and a block is 256 bytes long.
  EXPECT_EQ(header->m_u32BlockSize, 128u + 128u);
  ASSERT_EQ(header->m_u32SegmentCount, 2u);
  const AudStreamSegment& first = header->m_pSegments[0];
  EXPECT_STREQ(first.m_Identity.m_pName, "Ramp");
  // Sizes are counted per sub-stream and without padding: 100 samples of 2 bytes are 200, 300
  // samples are 600, though neither fills its last block.
  EXPECT_EQ(first.m_pSubStreamSizes[0], 200u);
  EXPECT_EQ(first.m_pSubStreamSizes[1], 600u);
  ASSERT_EQ(first.m_u32MarkerCount, 2u);
  EXPECT_STREQ(first.m_pMarkers[0].m_Identity.m_pName, "Cue");
  EXPECT_EQ(AudCompareGuid(first.m_pMarkers[0].m_Identity.m_pId, &kGuid3), 0);
  EXPECT_EQ(first.m_pMarkers[1].m_Identity.m_pName, nullptr);
  EXPECT_EQ(first.m_pMarkers[1].m_au32Values[1], 10u);
  // Segments lie back to back, so the second one begins where the first one's data ends.
  EXPECT_EQ(header->m_pSegments[1].m_u32DataOffset, first.m_u32DataSize);
  EXPECT_EQ(AudStreamFindSegmentByName(header, "Chorus"), 1);
  EXPECT_EQ(AudStreamFindSegmentByName(header, "chorus"), -1) << "names compare with case";
  EXPECT_EQ(AudStreamFindSegmentById(header, &kGuid1), 0);
  ASSERT_EQ(header->m_u32SubStreamCount, 2u);
  const AudSubStream& voices = header->m_pSubStreams[1];
  EXPECT_STREQ(voices.m_Identity.m_pName, "Voices");
  EXPECT_EQ(voices.m_pFormat->m_u8Channels, 2);
  EXPECT_EQ(voices.m_u32BlockOffset, 128u);
  EXPECT_EQ(AudSubStreamChannels(&voices), 2u);
  Release(header, nullptr);
}

// Both rounds store 8 samples and 4 bytes per frame. Stereo must come out as 64 and 36 whatever is
// stored, while mono keeps the stored numbers; the cluster size is kept for both.
TEST_F(StreamHeaderTest, StereoImaTakesItsOwnGeometryMonoIsReadAsStored) {
  for (const std::uint8_t channels : {2, 1}) {
    rws::Stream stream;
    rws::SubStream sub = rws::ImaStereoSubStream(kRate, 1);
    sub.m_Format.m_u8Channels = channels;
    sub.m_Format.m_pId = channels == 2 ? &kAudFormatImaAdpcm2 : &kAudFormatImaAdpcm;
    sub.m_u32SamplesPerFrame = 8;
    sub.m_u16FrameSize = 4;
    sub.m_u16ClusterSize = 4;
    stream.m_SubStreams.push_back(sub);
    // An empty segment, without name, id or data, must parse as well.
    stream.m_Segments.emplace_back();
    AudStreamHeader* const header = Parse(rws::HeaderBlock(stream, 0));
    ASSERT_NE(header, nullptr);
    const AudSubStream& read = header->m_pSubStreams[0];
    EXPECT_EQ(read.m_u32SamplesPerFrame, channels == 2 ? 64u : 8u);
    EXPECT_EQ(read.m_u16FrameSize, channels == 2 ? 36 : 4);
    EXPECT_EQ(read.m_u16ClusterSize, 4);
    Release(header, nullptr);
  }
}

TEST_F(StreamHeaderTest, MalformedBlocksAreRefused) {
  const rws::Stream good = RampStream(64, "Named");
  const Bytes block = rws::HeaderBlock(good, 0);
  // The unchanged block has to parse first; otherwise the refusals below could have a cause other
  // than the change each case makes.
  AudStreamHeader* const parsed = Parse(block);
  ASSERT_NE(parsed, nullptr);
  Release(parsed, nullptr);
  // Each call patches a fresh copy, so the changes of different cases don't add up.
  auto patch32 = [&](std::size_t at, std::uint32_t value) {
    Bytes bad = block;
    std::memcpy(bad.data() + at, &value, 4);
    return bad;
  };
  // Offsets: fixed part 44, name 16, segment table 32, sizes 4, segment name 16, sub-stream table 40.
  const std::size_t sub = 44 + 16 + 32 + 4 + 16;
  Bytes unterminated = block;
  // Fills the name's 16 bytes completely, so no terminator is left inside its field.
  std::memset(unterminated.data() + 44, 'x', 16);
  Bytes unknownFormat = block;
  unknownFormat[sub + 40 + 28] ^= 0xFF;  // the format's GUID
  // 2000 segment records without size tables and 1600 sub-streams whose records are missing.
  Bytes manyCounts(44 + 2000 * 32, 0);
  // Eleven words make the 44-byte fixed part: 2000 segments at offset 12 and 1600 sub-streams at
  // offset 20. Their size tables would need 3,200,000 entries, 12.8 MB at 4 bytes each, from a
  // block of 64,044 bytes. That is below the allocator's 16 MiB limit, so the check on s_Largest
  // has to catch it.
  const std::uint32_t fixed[] = {0, 0, 0, 2000, 1, 1600, 1, 0, 128, 0, 0};
  std::memcpy(manyCounts.data(), fixed, sizeof fixed);
  // Patches relative to `sub` hit the sub-stream record: cluster size at 24, frame size at 26,
  // bytes per block at 32, block offset at 36. An offset of 64 is refused because 64 + 128 bytes
  // reach past the block size of 128.
  const struct {
    const char* m_pWhat;
    Bytes m_Block;
  } cases[] = {
      {"truncated", Bytes(block.begin(), block.begin() + 100)},
      {"fixed part only", Bytes(block.begin(), block.begin() + 44)},
      {"name without its terminator", unterminated},
      {"segments beyond the block", patch32(12, 1000)},
      {"a count without its table", patch32(16, 0)},
      {"block size 0", patch32(32, 0)},
      {"frame size 0", [&] { Bytes b = block; b[sub + 26] = 0; b[sub + 27] = 0; return b; }()},
      {"cluster size 0", [&] { Bytes b = block; b[sub + 24] = 0; b[sub + 25] = 0; return b; }()},
      {"bytes per block 0", patch32(sub + 32, 0)},
      {"sub-stream past the block", patch32(sub + 36, 64)},
      {"no format", patch32(sub + 20, 0)},
      {"unknown format id", unknownFormat},
      {"segments times sub-streams beyond the block", manyCounts},
  };
  for (const auto& c : cases) {
    s_Largest = 0;
    AudStreamHeader* const header = Parse(c.m_Block);
    EXPECT_EQ(header, nullptr) << c.m_pWhat;
    // Parsed records may be larger than stored ones, so the limit is a multiple of the block plus
    // a fixed part. For the case with many counts it is 16 * 64,044 + 4096 = 1,028,800 bytes, far
    // below the 12.8 MB its tables would take.
    EXPECT_LE(s_Largest, 16 * c.m_Block.size() + 4096) << c.m_pWhat << ": memory beyond what the block holds";
    if (header) Release(header, nullptr);
  }
}

TEST_F(StreamReaderTest, WithoutAReadAreaTheRingHasTwoBlocksReadOneAtATime) {
  WriteFile("ramp.rws", rws::WriteStreamFile({RampStream(64 * 5)}));
  ASSERT_EQ(Open(Params("ramp.rws")), kAudStreamReady);
  EXPECT_EQ(m_Reader.m_u32BlockCount, 2u);
  EXPECT_EQ(m_Reader.m_u32BlocksPerRead, 1u);
  EXPECT_EQ(m_Reader.m_u32FillThreshold, 1u);
  // The answers of the read-ahead are checked one after the other: 1 when a read was asked for, 3
  // when no slot is free, 4 at the end of the segment. No pumping happens in between, so no block
  // is taken out of the ring.
  EXPECT_EQ(AudStreamReaderReadAhead(&m_Reader), 1);
  EXPECT_EQ(BlockState(0), kAudBlockReading);
  EXPECT_EQ(BlockState(1), kAudBlockFree) << "one block per read";
  EXPECT_EQ(AudStreamReaderReadAhead(&m_Reader), 1) << "one block free is enough";
  EXPECT_EQ(AudStreamReaderReadAhead(&m_Reader), 3) << "the ring is full";

  const std::vector<std::int16_t> samples = Collect(64 * 5);
  // Exactly 320, not at least: the segment ends on a block boundary and doesn't loop, so nothing
  // can follow the fifth block.
  ASSERT_EQ(samples.size(), 64u * 5);
  for (std::size_t k = 0; k < samples.size(); ++k) ASSERT_EQ(samples[k], static_cast<std::int16_t>(k)) << k;
  EXPECT_EQ(AudStreamReaderReadAhead(&m_Reader), 4) << "the end of a segment that does not loop";
  EXPECT_EQ(AudStreamReaderTakeBlock(&m_Reader, nullptr), nullptr);
}

TEST_F(StreamReaderTest, ALoopEndingInsideItsLastBlockIsRealigned) {
  // 212 samples: three full blocks and 20 samples, or 40 bytes, in the fourth. The other 44
  // samples of that block are padding which must not be heard at the loop.
  constexpr std::uint32_t kSamples = 64 * 3 + 20;
  WriteFile("loop.rws", rws::WriteStreamFile({RampStream(kSamples)}));
  AudStreamOpenParams params = Params("loop.rws");
  params.m_u32BlocksPerRead = 4;
  params.m_u32RealignBlocks = 4;
  ASSERT_EQ(Open(params), kAudStreamReady);
  ASSERT_EQ(m_Reader.m_u32RealignCount, 4u);
  // The end inside the last block as a 32-bit fraction of its 128 bytes. Dividing before
  // multiplying keeps it within 32 bits: 40 * 33,554,431 + 1 = 1,342,177,241, just under 40/128 of
  // the full range.
  EXPECT_EQ(m_Reader.m_u32EndFraction, 40u * (0xFFFFFFFFu / 128) + 1);
  // Set before the first read-ahead, since the mark on the last block is looked for right after
  // it.
  AudStreamReaderSetLooping(&m_Reader, true);
  EXPECT_EQ(AudStreamReaderReadAhead(&m_Reader), 1);
  EXPECT_NE(BlockState(3) & kAudBlockLoopEnd, 0u) << "the segment's last block is marked";

  // Three passes, so two loop points are crossed. Sample 212 has to be 0 again directly after 211,
  // which means that the following blocks are shifted to close the gap.
  const std::vector<std::int16_t> samples = Collect(kSamples * 3);
  for (std::size_t k = 0; k < kSamples * 3; ++k)
    ASSERT_EQ(samples[k], static_cast<std::int16_t>(k % kSamples)) << "sample " << k;
  EXPECT_NE(Flags() & kAudReaderRealigned, 0u);
}

TEST_F(StreamReaderTest, PositioningInsideABlockStartsAtThatFrame) {
  WriteFile("ramp.rws", rws::WriteStreamFile({RampStream(64 * 4)}));
  AudStreamOpenParams params = Params("ramp.rws");
  params.m_u32BlocksPerRead = 4;
  params.m_u32RealignBlocks = 2;
  ASSERT_EQ(Open(params), kAudStreamReady);
  ASSERT_EQ(AudStreamReaderSeek(&m_Reader, 0, 2 * 64 + 2 * 10), 1);  // sample 74: block 1, frame 10
  // Blocks 1 to 3 of the four are left to read; the block that is entered in its middle counts as
  // a whole one.
  EXPECT_EQ(m_Reader.m_u32BlocksToRead, 3u);
  const std::vector<std::int16_t> samples = Collect(64 * 2);
  ASSERT_GE(samples.size(), 128u);
  for (std::size_t k = 0; k < 128; ++k) ASSERT_EQ(samples[k], static_cast<std::int16_t>(74 + k)) << k;
}

TEST_F(StreamReaderTest, AFlushMidReadFreesEveryBlockAndStartsOverAtIndexZero) {
  WriteFile("ramp.rws", rws::WriteStreamFile({RampStream(64 * 8)}));
  AudStreamOpenParams params = Params("ramp.rws");
  params.m_u32BlocksPerRead = 4;
  ASSERT_EQ(Open(params), kAudStreamReady);
  EXPECT_EQ(AudStreamReaderReadAhead(&m_Reader), 1);
  AudStreamReaderPump(&m_Reader);  // a positioning or a read in flight
  AudStreamReaderFlush(&m_Reader);
  // Checked right after the flush without pumping, so the flush itself must have dealt with the
  // read in flight before it returned.
  for (std::uint32_t i = 0; i < m_Reader.m_u32BlockCount; ++i)
    EXPECT_EQ(BlockState(i), kAudBlockFree) << i;
  EXPECT_EQ(m_Reader.m_u32Fill, 0u);
  EXPECT_EQ(m_Reader.m_u32Delivery, 0u);
  EXPECT_EQ(Flags() & (kAudReaderReading | kAudReaderPositioning | kAudReaderFlushing), 0u);

  // The position is in bytes: 640 is the start of block 5, sample 320. Three blocks remain, just
  // what is collected, and data left from before the flush would show as samples counting from 0.
  ASSERT_EQ(AudStreamReaderSeek(&m_Reader, 0, 2 * 64 * 5), 1);
  const std::vector<std::int16_t> samples = Collect(64 * 3);
  ASSERT_GE(samples.size(), 64u * 3);
  for (std::size_t k = 0; k < 64 * 3; ++k) ASSERT_EQ(samples[k], static_cast<std::int16_t>(64 * 5 + k)) << k;
}

TEST_F(StreamReaderTest, SegmentsAreSelectedByNameOrIdAndBlockPositionsFollow) {
  rws::Stream stream = RampStream(64 * 2);
  rws::Segment second;
  second.m_Name = "Second";
  second.m_Id = Guid(5);
  second.m_Data.push_back(Ramp(64 * 3, 1000));
  stream.m_Segments.push_back(second);
  WriteFile("two.rws", rws::WriteStreamFile({stream}));
  ASSERT_EQ(Open(Params("two.rws")), kAudStreamReady);
  AudStreamReaderSelectSegmentByName(&m_Reader, "Nobody");
  EXPECT_EQ(m_Reader.m_pNextSegment, &m_Reader.m_pHeader->m_pSegments[0]) << "an unknown name changes nothing";
  // Selecting sets just the next segment. The seek below makes it the current one, and its
  // position then counts from that segment's start: byte 128 is sample 64, with value 1064.
  AudStreamReaderSelectSegmentById(&m_Reader, &kGuid5);
  ASSERT_EQ(AudStreamReaderSeek(&m_Reader, 0, 2 * 64), 1);
  EXPECT_EQ(m_Reader.m_pCurrentSegment, &m_Reader.m_pHeader->m_pSegments[1]);
  std::vector<std::int16_t> samples = Collect(64);
  ASSERT_GE(samples.size(), 64u);
  EXPECT_EQ(samples[0], 1064);
  // The descriptor of a block knows its sample position.
  AudBlockDescriptor descriptor{&m_Reader.m_pHeader->m_pSegments[1], 2, 0x80000000u, 0, kAudBlockFilled};
  // Block 2 begins at sample 128, and the fraction 0x80000000 is half of a 64-sample block, which
  // gives 128 + 32 = 160.
  EXPECT_EQ(AudStreamBlockPosition(&m_Reader, &descriptor, 0), 2u * 64 + 32);
}

TEST_F(StreamReaderTest, BytesMissingAfterTheStreamIsReadyPlayAsSilence) {
  Bytes file = rws::WriteStreamFile({RampStream(64 * 4)});
  // Takes away 192 bytes, or 96 samples, and leaves 160. The header is intact and still promises
  // four blocks, so the open succeeds and the gap first appears while reading.
  file.erase(file.end() - (128 + 64), file.end());  // the last block and a half are gone
  WriteFile("cut.rws", file);
  AudStreamOpenParams params = Params("cut.rws");
  params.m_u32BlocksPerRead = 4;
  ASSERT_EQ(Open(params), kAudStreamReady);
  const std::vector<std::int16_t> samples = Collect(64 * 4);
  // The full length must arrive; the reader fills what is missing with zeros rather than ending
  // early.
  ASSERT_EQ(samples.size(), 64u * 4);
  for (std::size_t k = 0; k < 64 * 4; ++k)
    ASSERT_EQ(samples[k], k < 64 * 2 + 32 ? static_cast<std::int16_t>(k) : 0) << k;
}

// Adds up the bytes reported, so the count shows whether the whole length was transferred.
void OnDirect(AudSectorFile*, std::uint32_t bytes, std::int32_t status, std::int32_t, void* data) {
  auto* const record = static_cast<Status*>(data);
  record->m_i32Status = status;
  record->m_iCount += static_cast<int>(bytes);
}

TEST_F(StreamReaderTest, ADirectReadCopiesFromTheFileAndGivesTheRingItsPositionBack) {
  const Bytes file = rws::WriteStreamFile({RampStream(64 * 4)});
  WriteFile("ramp.rws", file);
  ASSERT_EQ(Open(Params("ramp.rws")), kAudStreamReady);
  // The direct read's offsets are the segment's own, without the data start.
  std::uint8_t bytes[300] = {};
  Status done;
  AudStreamDirectRead read{&m_Reader, bytes, 10, 300, 0, 0, OnDirect, &done, 0, 0};
  // Lets a read or positioning begun by the open finish first, so the direct read starts from an
  // idle reader.
  ASSERT_TRUE(Pump([&] { return (Flags() & (kAudReaderReading | kAudReaderPositioning)) == 0; }));
  // Completions wait for the file toolkit's lock: while it is held the first
  // read is surely still in flight when the second asks.
  std::uint8_t otherBytes[16] = {};
  Status otherDone;
  AudStreamDirectRead other{&m_Reader, otherBytes, 0, 16, 0, 0, OnDirect, &otherDone, 0, 0};
  GfxFsLock();
  // Both answers are stored and checked after the unlock. An ASSERT that failed here would return
  // from the test with the lock still held.
  const std::int32_t first = AudStreamReaderDirectRead(&read);
  const std::int32_t second = AudStreamReaderDirectRead(&other);
  GfxFsUnlock();
  ASSERT_EQ(first, 1);
  EXPECT_EQ(second, 0) << "one direct read at a time";
  // The request, its buffer and its record are locals of this test, so the read has to be over
  // before they go out of scope.
  ASSERT_TRUE(Pump([&] { return (Flags() & kAudReaderDirectRead) == 0; }));
  EXPECT_EQ(done.m_iCount, 300);
  // The ten bytes are counted from the start of the file, which matches the request's offset with
  // no data start added.
  EXPECT_EQ(std::memcmp(bytes, file.data() + 10, 300), 0);
  // The direct read moved the file position; the first ring block must still begin with sample 0.
  const std::vector<std::int16_t> samples = Collect(64);
  ASSERT_GE(samples.size(), 64u);
  EXPECT_EQ(samples[0], 0) << "the ring reads on from where it was";
}

}  // namespace
