#include "gfx/core/chunk.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "chunk_test_bytes.h"
#include "engine_fixture.h"
#include "gfx/core/error.h"
#include "gfx/core/memory.h"
#include "gfx/core/stream.h"

namespace {

using chunktest::Bytes;
using chunktest::kStamp;
using chunktest::PutChunk;
using chunktest::PutHeader;
using chunktest::PutU32;
using chunktest::Text;

struct ChunkTest : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    StartEngine();
    gfxtest::TakeError();
  }
  static std::int32_t ErrorCode() { return gfxtest::TakeError().m_i32Code; }
};

TEST(ChunkStamp, DecodesBothFormsAndEncodesTheWritersStamp) {
  struct Case {
    std::uint32_t m_u32Stamp, m_u32Version, m_u32Build;
  };
  const Case kCases[] = {
      {0x1C020065, 0x37002, 0x65},   // what every writer stamps
      {0x310, 0x31000, 0},           // older form: the version shifted right by 8
      {0x350, 0x35000, 0},
      {0xFFFF, 0xFFFF00, 0},         // the largest older-form stamp
      {0x10000, 0x30001, 0},         // the smallest newer-form stamp
      {0xFFFFFFFF, 0x6FF3F, 0xFFFF},  // the largest newer-form stamp
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(GfxChunkStampVersion(c.m_u32Stamp), c.m_u32Version) << std::hex << "stamp 0x" << c.m_u32Stamp;
    EXPECT_EQ(GfxChunkStampBuild(c.m_u32Stamp), c.m_u32Build) << std::hex << "stamp 0x" << c.m_u32Stamp;
  }
  // Versions whose bits 6..7 are clear survive the stamp (0x30000..0x300FF would
  // come out in the older form).
  for (const std::uint32_t version : {0x30100u, 0x35000u, 0x36F3Fu, 0x37002u, 0x37003u, 0x3FF3Fu}) {
    const std::uint32_t stamp = GfxChunkStampEncode(version, 0x1234);
    EXPECT_GT(stamp, 0xFFFFu);
    EXPECT_EQ(GfxChunkStampVersion(stamp), version) << std::hex << "version 0x" << version;
    EXPECT_EQ(GfxChunkStampBuild(stamp), 0x1234u);
  }
}

TEST_F(ChunkTest, HeaderRoundTripWithContainerFlags) {
  const std::uint32_t kContainers[] = {5, 6, 7, 8, 9, 10, 11, 14, 15, 16, 18, 20, 26};
  const std::uint32_t kPlain[] = {1, 2, 3, 4, 12, 13, 17, 19, 21, 22, 25, 27, 0x116, 0x809};
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_NE(writer, nullptr);
  std::vector<std::uint32_t> types;
  for (std::uint32_t type : kContainers) types.push_back(type);
  for (std::uint32_t type : kPlain) types.push_back(type);
  for (std::uint32_t type : types)
    ASSERT_EQ(GfxStreamWriteChunkHeader(writer, type, type * 3, kGfxChunkLibraryVersion, kGfxChunkLibraryBuild),
              writer);
  Bytes written = chunktest::CloseWritten(writer);
  ASSERT_EQ(written.size(), 12 * types.size());
  Bytes expected;
  PutHeader(expected, 5, 15, 0x1C020065);
  EXPECT_EQ(Bytes(written.begin(), written.begin() + 12), expected) << "little-endian words, stamp 0x1C020065";

  GfxStream* reader = chunktest::OpenRead(written);
  for (std::uint32_t type : types) {
    GfxChunkHeaderInfo info{};
    ASSERT_EQ(GfxStreamReadChunkHeaderInfo(reader, &info), reader);
    EXPECT_EQ(info.m_u32Type, type);
    EXPECT_EQ(info.m_u32Length, type * 3);
    EXPECT_EQ(info.m_u32Version, kGfxChunkLibraryVersion);
    EXPECT_EQ(info.m_u32Build, kGfxChunkLibraryBuild);
    const bool container = std::find(std::begin(kContainers), std::end(kContainers), type) != std::end(kContainers);
    EXPECT_EQ(info.m_i32IsContainer, container ? 1 : 0) << "type " << type;
  }
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(ErrorCode(), kGfxErrorNone);
}

TEST_F(ChunkTest, ShortHeaderFails) {
  chunktest::Source source;
  PutU32(source.m_Data, 1);
  PutU32(source.m_Data, 0);
  source.m_Data.resize(11);
  GfxStream* stream = chunktest::OpenSource(&source);
  std::uint32_t type = 99;
  EXPECT_EQ(GfxStreamReadChunkHeader(stream, &type, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(type, 99u) << "outs untouched on failure";
  EXPECT_EQ(ErrorCode(), kGfxErrorShortRead);
  GfxStreamClose(stream, nullptr);
}

// Versions at and beyond the edges of the accepted window, in both stamp forms.
// 0x34F3F is the highest version below the window that the newer form holds.
TEST_F(ChunkTest, FindChunkVersionWindow) {
  struct Case {
    const char* m_pName;
    std::uint32_t m_u32Stamp;
    bool m_bAccepted;
  };
  const Case kCases[] = {
      {"just below", GfxChunkStampEncode(0x34F3F, 0x65), false},
      {"lowest", GfxChunkStampEncode(0x35000, 0x65), true},
      {"highest", GfxChunkStampEncode(0x37002, 0x65), true},
      {"just above", GfxChunkStampEncode(0x37003, 0x65), false},
      {"far above", GfxChunkStampEncode(0x3FF3F, 0x65), false},
      {"older form below", 0x34F, false},
      {"older form 0x310", 0x310, false},
      {"older form lowest", 0x350, true},
      {"older form 0x37000", 0x370, true},
      {"older form above", 0x371, false},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_pName);
    Bytes bytes;
    PutChunk(bytes, 0x2, Text("skip"), 0x10);  // skipped chunks are not version-checked
    PutChunk(bytes, 0x7, Text("payload!"), c.m_u32Stamp);
    GfxStream* stream = chunktest::OpenRead(bytes);
    std::uint32_t size = 0;
    std::uint32_t version = 0;
    EXPECT_EQ(GfxStreamFindChunk(stream, 0x7, &size, &version), c.m_bAccepted ? 1 : 0);
    if (c.m_bAccepted) {
      EXPECT_EQ(size, 8u);
      EXPECT_EQ(version, GfxChunkStampVersion(c.m_u32Stamp));
      EXPECT_EQ(chunktest::Position(stream), 28u) << "at the found chunk's payload";
      EXPECT_EQ(ErrorCode(), kGfxErrorNone);
    } else {
      EXPECT_EQ(ErrorCode(), kGfxErrorChunkVersion);
    }
    GfxStreamClose(stream, nullptr);
  }
}

TEST_F(ChunkTest, FindChunkFailsAtTheEndOfTheStream) {
  struct Case {
    const char* m_pName;
    Bytes m_Bytes;
  };
  Bytes missing;
  PutChunk(missing, 0x2, Text("abcd"));
  Bytes overlong;  // a skipped chunk that claims more than the stream holds
  PutHeader(overlong, 0x2, 0xFFFFFFF0);
  PutChunk(overlong, 0x7, Text("abcd"));
  Bytes partial;
  PutChunk(partial, 0x2, Text("abcd"));
  partial.resize(partial.size() + 6);
  const Case kCases[] = {{"empty", {}}, {"missing", missing}, {"overlong skip", overlong}, {"partial header", partial}};
  for (Case c : kCases) {
    SCOPED_TRACE(c.m_pName);
    for (const bool custom : {false, true}) {
      chunktest::Source source{c.m_Bytes};
      GfxStream* stream = custom ? chunktest::OpenSource(&source) : chunktest::OpenRead(c.m_Bytes);
      EXPECT_EQ(GfxStreamFindChunk(stream, 0x7, nullptr, nullptr), 0);
      EXPECT_NE(ErrorCode(), kGfxErrorNone) << "a cause is recorded";
      GfxStreamClose(stream, nullptr);
    }
  }
}

TEST_F(ChunkTest, ArraysRoundTripAndFailUnlessWhole) {
  std::vector<float> reals(300);  // more than one staging piece
  for (std::size_t i = 0; i < reals.size(); ++i) reals[i] = static_cast<float>(i) * 0.25f - 7.0f;
  const std::int32_t ints[] = {-1, 0, 0x7FFFFFFF, 42};
  GfxStream* writer = chunktest::OpenWrite();
  ASSERT_EQ(GfxStreamWriteRealArray(writer, reals.data(), 4 * 300), writer);
  ASSERT_EQ(GfxStreamWriteInt32Array(writer, ints, sizeof ints), writer);
  Bytes written = chunktest::CloseWritten(writer);
  ASSERT_EQ(written.size(), 4u * 300 + sizeof ints);

  GfxStream* reader = chunktest::OpenRead(written);
  std::vector<float> realsBack(300);
  std::int32_t intsBack[4] = {};
  ASSERT_EQ(GfxStreamReadArray(reader, realsBack.data(), 4 * 300), reader);
  ASSERT_EQ(GfxStreamReadArray(reader, intsBack, sizeof intsBack), reader);
  EXPECT_EQ(realsBack, reals);
  EXPECT_EQ(std::memcmp(intsBack, ints, sizeof ints), 0);
  EXPECT_EQ(GfxStreamReadArray(reader, intsBack, 0), reader) << "nothing asked, nothing missing";
  GfxStreamClose(reader, nullptr);
  EXPECT_EQ(ErrorCode(), kGfxErrorNone);

  // A truncated array: some bytes arrive, not all.
  chunktest::Source source{Bytes(written.begin(), written.begin() + 10)};
  reader = chunktest::OpenSource(&source);
  EXPECT_EQ(GfxStreamReadArray(reader, intsBack, 16), nullptr);
  EXPECT_EQ(ErrorCode(), kGfxErrorShortRead);
  GfxStreamClose(reader, nullptr);
}

// A record of 8 bytes read from struct chunks of other sizes; the chunk after
// the struct must be where the next read finds it.
TEST_F(ChunkTest, StructChunkFillsAtMostItsRecord) {
  struct Case {
    std::uint32_t m_u32Payload;
    std::uint32_t m_u32Expected[2];
  };
  const Case kCases[] = {
      {4, {0x11111111, 0}},           // shorter: the rest of the record stays zero
      {8, {0x11111111, 0x22222222}},  // exact
      {20, {0x11111111, 0x22222222}}, // longer: the rest is skipped
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_u32Payload);
    Bytes payload;
    for (std::uint32_t word = 1; word * 4 <= c.m_u32Payload; ++word) PutU32(payload, 0x11111111u * word);
    Bytes bytes;
    PutChunk(bytes, kGfxChunkStruct, payload);
    PutChunk(bytes, 0x9, Text("next"));
    GfxStream* stream = chunktest::OpenRead(bytes);
    std::uint32_t record[2] = {0xDEADBEEF, 0xDEADBEEF};
    std::uint32_t size = 0;
    ASSERT_EQ(GfxStreamReadStructChunk(stream, record, sizeof record, &size), stream);
    EXPECT_EQ(size, c.m_u32Payload);
    EXPECT_EQ(record[0], c.m_u32Expected[0]);
    EXPECT_EQ(record[1], c.m_u32Expected[1]);
    EXPECT_EQ(GfxStreamFindChunk(stream, 0x9, &size, nullptr), 1) << "the next chunk follows at once";
    GfxStreamClose(stream, nullptr);
    EXPECT_EQ(ErrorCode(), kGfxErrorNone);
  }

  // A struct chunk that claims more than the stream holds, inside and beyond the record.
  for (const std::uint32_t claimed : {8u, 64u}) {
    Bytes bytes;
    PutHeader(bytes, kGfxChunkStruct, claimed);
    PutU32(bytes, 1);
    chunktest::Source source{bytes};
    GfxStream* stream = chunktest::OpenSource(&source);
    std::uint32_t record[2] = {};
    EXPECT_EQ(GfxStreamReadStructChunk(stream, record, sizeof record, nullptr), nullptr) << claimed;
    EXPECT_EQ(ErrorCode(), kGfxErrorShortRead);
    GfxStreamClose(stream, nullptr);
  }
}

TEST_F(ChunkTest, StringsRoundTrip) {
  struct Case {
    const char* m_pText;
    std::uint32_t m_u32Payload;
  };
  const Case kCases[] = {{nullptr, 4}, {"", 4}, {"abc", 4}, {"abcd", 8}, {"a longer name_01", 20}};
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_pText ? c.m_pText : "(null)");
    EXPECT_EQ(GfxStringStreamGetSize(c.m_pText), static_cast<std::int32_t>(c.m_u32Payload));
    GfxStream* writer = chunktest::OpenWrite();
    ASSERT_NE(GfxStringStreamWrite(c.m_pText, writer), nullptr);
    Bytes written = chunktest::CloseWritten(writer);
    const std::string text = c.m_pText ? c.m_pText : "";
    Bytes expected;
    Bytes payload = Text(text);
    payload.resize(c.m_u32Payload, 0);
    PutChunk(expected, kGfxChunkString, payload);
    EXPECT_EQ(written, expected) << "zero-padded to a multiple of 4";

    GfxStream* reader = chunktest::OpenRead(written);
    char* back = GfxStringStreamRead(nullptr, 0, reader);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(std::string(back), text);
    GfxFree(back);
    GfxStreamClose(reader, nullptr);
  }
  EXPECT_EQ(ErrorCode(), kGfxErrorNone);
}

// Reads of hand-made string chunks into a caller's buffer of 6 bytes and into
// an allocated one; what does not fit is skipped so the next chunk follows.
TEST_F(ChunkTest, StringReadsNeverOverrunTheirBuffer) {
  struct Case {
    const char* m_pName;
    std::uint32_t m_u32Type;
    Bytes m_Payload;
    std::string m_Allocated;
    std::string m_InSix;
  };
  const Case kCases[] = {
      {"fits", kGfxChunkString, Text(std::string("abc\0", 4)), "abc", "abc"},
      {"longer than the buffer", kGfxChunkString, Text(std::string("hello world\0", 12)), "hello world", "hello"},
      {"no terminating zero", kGfxChunkString, Text("abcdefgh"), "abcdefgh", "abcde"},
      {"empty payload", kGfxChunkString, {}, "", ""},
      {"16-bit, 10 bytes", kGfxChunkUnicodeString, Text(std::string("H\0e\0l\0l\0o\0", 10)), "Hello", "Hello"},
      {"16-bit, longer", kGfxChunkUnicodeString, Text(std::string("a\x01" "b\0c\0d\0e\0f\0g\0", 14)), "abcdefg",
       "abcde"},
      {"16-bit, odd length", kGfxChunkUnicodeString, Text(std::string("x\0y\0z", 5)), "xy", "xy"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_pName);
    Bytes bytes;
    PutChunk(bytes, 0x1, Text("other"));  // chunks of other types before it are skipped
    PutChunk(bytes, c.m_u32Type, c.m_Payload);
    PutChunk(bytes, 0x9, Text("next"));
    for (const bool allocate : {true, false}) {
      GfxStream* stream = chunktest::OpenRead(bytes);
      char buffer[8];
      std::memset(buffer, '#', sizeof buffer);
      char* read = allocate ? GfxStringStreamRead(nullptr, 0, stream) : GfxStringStreamRead(buffer, 6, stream);
      ASSERT_NE(read, nullptr);
      EXPECT_EQ(std::string(read), allocate ? c.m_Allocated : c.m_InSix);
      if (allocate) {
        GfxFree(read);
      } else {
        EXPECT_EQ(read, buffer);
        EXPECT_EQ(buffer[6], '#') << "nothing written past the capacity";
      }
      EXPECT_EQ(GfxStreamFindChunk(stream, 0x9, nullptr, nullptr), 1) << "the next chunk follows at once";
      GfxStreamClose(stream, nullptr);
      EXPECT_EQ(ErrorCode(), kGfxErrorNone);
    }
  }
}

TEST_F(ChunkTest, BadStringChunksFailWithoutLeaks) {
  struct Case {
    const char* m_pName;
    Bytes m_Bytes;
    std::int32_t m_i32Error;
  };
  Bytes overlong;
  PutHeader(overlong, kGfxChunkString, 0x7FFFFFF0);
  PutU32(overlong, 0x41414141);
  Bytes huge;
  PutHeader(huge, kGfxChunkUnicodeString, 0xFFFFFFFF);
  Bytes gigabytes;  // under the 2 GiB bound; a stream of unknown length cannot disprove it
  PutHeader(gigabytes, kGfxChunkString, 0x70000000);
  gigabytes.resize(12 + 16, 'x');
  Bytes truncated;
  PutHeader(truncated, kGfxChunkUnicodeString, 300);
  truncated.resize(12 + 200, 'x');
  Bytes oldVersion;
  PutChunk(oldVersion, kGfxChunkString, Text("abc"), 0x310);
  Bytes skippedOldVersion;  // every header the string search reads is checked
  PutChunk(skippedOldVersion, 0x1, Text("abc"), 0x371);
  PutChunk(skippedOldVersion, kGfxChunkString, Text("abc"));
  const Case kCases[] = {
      {"claims more than the stream", overlong, kGfxErrorShortRead},
      {"claims 4 GiB", huge, kGfxErrorShortRead},
      {"claims 1.75 GiB", gigabytes, kGfxErrorShortRead},
      {"truncated 16-bit", truncated, kGfxErrorShortRead},
      {"version", oldVersion, kGfxErrorChunkVersion},
      {"version of a skipped chunk", skippedOldVersion, kGfxErrorChunkVersion},
      {"no string chunk", {}, kGfxErrorShortRead},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.m_pName);
    for (const bool custom : {false, true}) {
      chunktest::Source source{c.m_Bytes};
      Bytes copy = c.m_Bytes;
      GfxStream* stream = custom ? chunktest::OpenSource(&source) : chunktest::OpenRead(copy);
      const std::int32_t live = gfxtest::Memory().m_i32Live;
      const std::size_t allocations = gfxtest::Memory().m_Sizes.size();
      char buffer[16];
      EXPECT_EQ(GfxStringStreamRead(nullptr, 0, stream), nullptr);
      EXPECT_EQ(gfxtest::Memory().m_i32Live, live) << "an allocated buffer is freed";
      for (std::size_t i = allocations; i < gfxtest::Memory().m_Sizes.size(); ++i)
        EXPECT_LE(gfxtest::Memory().m_Sizes[i], 0x100001u) << "no buffer for what the stream may not hold";
      const std::int32_t error = ErrorCode();
      if (custom) {
        EXPECT_EQ(error, c.m_i32Error);
      } else {
        EXPECT_NE(error, kGfxErrorNone);
      }
      GfxStreamClose(stream, nullptr);
      // The caller's buffer must have room for the zero at least.
      stream = chunktest::OpenRead(copy);
      EXPECT_EQ(GfxStringStreamRead(buffer, 0, stream), nullptr);
      GfxStreamClose(stream, nullptr);
      gfxtest::TakeError();
    }
  }

  // No memory for the string.
  Bytes bytes;
  PutChunk(bytes, kGfxChunkString, Text("abc"));
  GfxStream* stream = chunktest::OpenRead(bytes);
  gfxtest::Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxStringStreamRead(nullptr, 0, stream), nullptr);
  gfxtest::Memory().m_i32FailAfter = -1;
  EXPECT_EQ(ErrorCode(), kGfxErrorOutOfMemory);
  GfxStreamClose(stream, nullptr);
}

}  // namespace
