// The file stream: 128 KB blocks, whole-block transfers, seeks and writes
// across block boundaries.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "core/io/detail/stream_file_device.h"
#include "core/io/stream_file.h"

namespace {

constexpr std::int32_t kBlock = CKFileStream::kBlockSize;

// A file name of this test's own, so tests running side by side never share one.
std::string TestFilePath() {
  const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string name = std::string("playcore_") + info->test_suite_name() + "_" + info->name() + ".bin";
  // Parameterized tests have slashes in their suite and test names, which would otherwise be taken
  // as directories in the path.
  for (char& c : name)
    if (c == '/') c = '_';
  return ::testing::TempDir() + name;
}

// Passes everything to a real file and records every read and write.
class RecordingDevice final : public CKFileDevice {
 public:
  // The offset is where the device stood before the transfer. Keeping asked and moved apart lets a
  // test tell a whole-block request from the bytes that came back, for example 131072 asked and 1
  // moved at the end of a file.
  struct Transfer {
    bool read;
    std::int64_t offset;
    std::int32_t asked;
    std::int32_t moved;
  };

  // The recorder owns the platform device it creates and deletes it in its destructor.
  RecordingDevice() : m_pFile(CreatePlatformFileDevice()) {}
  ~RecordingDevice() override { delete m_pFile; }

  bool Open(const char* name, std::uint32_t accessBits) override {
    lastAccessBits = accessBits;
    return m_pFile->Open(name, accessBits);
  }
  std::int32_t Close() override { return m_pFile->Close(); }
  bool Seek(std::int64_t offset) override { return m_pFile->Seek(offset); }
  std::int64_t Tell() override { return m_pFile->Tell(); }
  std::int64_t GetSize() override { return m_pFile->GetSize(); }
  std::int32_t Read(void* buffer, std::int32_t count) override {
    const std::int64_t at = m_pFile->Tell();
    // A simulated failure moves nothing and leaves the real file's position alone, but it is still
    // recorded as a transfer.
    const std::int32_t moved = failReads ? 0 : m_pFile->Read(buffer, count);
    transfers.push_back({true, at, count, moved});
    return moved;
  }
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    const std::int64_t at = m_pFile->Tell();
    const std::int32_t moved = m_pFile->Write(buffer, count);
    transfers.push_back({false, at, count, moved});
    return moved;
  }

  std::vector<Transfer> transfers;
  std::uint32_t lastAccessBits = 0;
  bool failReads = false;

 private:
  CKFileDevice* m_pFile;
};

// The first term alone repeats every 256 bytes, so all blocks would look alike. The i / 251 term
// shifts later ones: byte 0 is 0, while byte 131072, the first of the second block, is 10. A block
// read from the wrong place therefore shows up.
std::uint8_t PatternByte(std::size_t i) { return static_cast<std::uint8_t>((i * 7 + i / 251) & 0xFF); }

struct FileStreamFixture : ::testing::Test {
  void SetUp() override { path = TestFilePath(); }
  void TearDown() override { std::remove(path.c_str()); }

  void WritePattern(std::size_t size) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    for (std::size_t i = 0; i < size; ++i) std::fputc(PatternByte(i), file);
    std::fclose(file);
  }
  std::vector<std::uint8_t> FileBytes() {
    std::vector<std::uint8_t> bytes;
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (!file) return bytes;
    // The character is kept as an int so that a 0xFF byte in the file is not mistaken for EOF.
    for (int c; (c = std::fgetc(file)) != EOF;) bytes.push_back(static_cast<std::uint8_t>(c));
    std::fclose(file);
    return bytes;
  }
  bool Open(CKFileStream& stream, std::uint32_t openMode) {
    // The stream's Open takes a non-const pointer, hence the cast.
    return stream.Open(const_cast<char*>(path.c_str()), openMode, 0);
  }

  std::string path;
};

TEST_F(FileStreamFixture, FinalBlockIsReadAsAWholeBlock) {
  // One byte more than a block of 131072, so the second block holds a single real byte.
  const std::size_t size = 131073;
  WritePattern(size);
  for (const bool inPieces : {true, false}) {
    // Declared before the stream so that it is destroyed after it, since the stream works through
    // this pointer.
    RecordingDevice device;
    CKFileStream stream(&device);
    ASSERT_TRUE(Open(stream, 0));
    EXPECT_EQ(device.lastAccessBits, 1u);
    EXPECT_EQ(stream.GetSize(), 131073);
    // 16-aligned storage, so a whole-block read may go straight into it.
    std::vector<std::uint64_t> storage(size / 8 + 2);
    auto* bytes = reinterpret_cast<std::uint8_t*>(storage.data());
    if (inPieces) {
      std::int32_t total = 0;
      while (!stream.IsEOF()) total += stream.Read(bytes + total, 1000);
      EXPECT_EQ(total, 131073);
    } else {
      // The request is larger than the storage, which has 131088 bytes. Only the cut at the file
      // size keeps the read inside it.
      EXPECT_EQ(stream.Read(bytes, 200000), 131073) << "a read is cut at the size";
    }
    for (std::size_t i = 0; i < size; ++i) ASSERT_EQ(bytes[i], PatternByte(i)) << "byte " << i;
    // Both ways of reading must cost the same two transfers: the 1000-byte pieces are served from
    // a loaded block instead of going to the device one by one.
    ASSERT_EQ(device.transfers.size(), 2u);
    EXPECT_EQ(device.transfers[0].offset, 0);
    EXPECT_EQ(device.transfers[0].asked, kBlock);
    EXPECT_EQ(device.transfers[0].moved, kBlock);
    EXPECT_EQ(device.transfers[1].offset, kBlock);
    EXPECT_EQ(device.transfers[1].asked, kBlock) << "the last block is asked for whole";
    EXPECT_EQ(device.transfers[1].moved, 1);
    EXPECT_EQ(stream.Close(), 0);
  }
}

TEST_F(FileStreamFixture, SeeksStayInsideTheFile) {
  WritePattern(300000);
  CKFileStream stream;
  ASSERT_TRUE(Open(stream, 0));
  EXPECT_EQ(stream.Seek(0, kSeekEnd), 0);
  EXPECT_EQ(stream.Tell(), 300000);
  EXPECT_TRUE(stream.IsEOF());
  // A refused seek answers -1 and leaves the position where it was, here at the end from the seek
  // before.
  EXPECT_EQ(stream.Seek(300001, kSeekStart), -1);
  EXPECT_EQ(stream.Tell(), 300000);
  EXPECT_EQ(stream.Seek(-1, kSeekStart), -1);
  EXPECT_EQ(stream.Seek(1, kSeekCurrent), -1);
  EXPECT_EQ(stream.Tell(), 300000);
  // The probes sit on both sides of the first block boundary, inside the third block and on the
  // last byte. Their order makes the stream change blocks between reads.
  const std::int32_t probes[] = {0, 5, kBlock - 1, kBlock, kBlock + 1, 2 * kBlock + 17, 299999};
  for (const std::int32_t at : probes) {
    // Offsets from the end count backwards, so 300000 - at lands on at: for 5 the offset is
    // 299995.
    ASSERT_EQ(stream.Seek(300000 - at, kSeekEnd), 0) << at;
    std::uint8_t byte = 0;
    ASSERT_EQ(stream.Read(&byte, 1), 1) << at;
    EXPECT_EQ(byte, PatternByte(static_cast<std::size_t>(at))) << at;
    EXPECT_EQ(stream.Tell(), at + 1);
  }
  EXPECT_EQ(stream.Close(), 0);
}

TEST_F(FileStreamFixture, WritesAcrossBlocksReadBack) {
  // Two full blocks and a partial third, 267144 bytes, so Close has an incomplete block to write
  // out.
  std::vector<std::uint8_t> data(2 * kBlock + 5000);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i);
  {
    CKFileStream stream;
    ASSERT_TRUE(Open(stream, 1));
    EXPECT_EQ(stream.GetSize(), 0);
    // An odd first piece leaves the rest unaligned, then a large aligned-start piece.
    EXPECT_EQ(stream.Write(data.data(), 3), 3);
    EXPECT_EQ(stream.Write(data.data() + 3, static_cast<std::int32_t>(data.size() - 3)),
              static_cast<std::int32_t>(data.size() - 3));
    EXPECT_EQ(stream.GetSize(), static_cast<std::int32_t>(data.size()));
    EXPECT_EQ(stream.Close(), 0);
  }
  // The file is read back through stdio after Close, so this compares what reached the file and
  // not what the stream still buffers.
  EXPECT_EQ(FileBytes(), data);

  // Patch a span that straddles the first boundary, keeping the file.
  {
    CKFileStream stream;
    // Mode 2 keeps the contents, where mode 1 above started from size 0.
    ASSERT_TRUE(Open(stream, 2));
    EXPECT_EQ(stream.GetSize(), static_cast<std::int32_t>(data.size()));
    // W and X land on the last two bytes of the first block, Y and Z on the first two of the
    // second.
    ASSERT_EQ(stream.Seek(kBlock - 2, kSeekStart), 0);
    EXPECT_EQ(stream.Write("WXYZ", 4), 4);
    std::memcpy(data.data() + kBlock - 2, "WXYZ", 4);
    // Writing at the end grows the file by one byte; the expected data grows with it.
    ASSERT_EQ(stream.Seek(0, kSeekEnd), 0);
    EXPECT_EQ(stream.Write("!", 1), 1);
    data.push_back('!');
    // Reads the patch back before Close, with one untouched byte on either side, so pending writes
    // must be visible to reads on the same stream.
    ASSERT_EQ(stream.Seek(kBlock - 3, kSeekStart), 0);
    char around[7] = {};
    EXPECT_EQ(stream.Read(around, 6), 6);
    EXPECT_EQ(std::memcmp(around, data.data() + kBlock - 3, 6), 0);
    EXPECT_EQ(stream.Close(), 0);
  }
  EXPECT_EQ(FileBytes(), data);
}

TEST_F(FileStreamFixture, AFullBufferIsWrittenOutBeforeItIsReloaded) {
  // The extra byte allows the source to start at data + 1, which makes it unaligned.
  std::vector<std::uint8_t> data(kBlock + 1);
  for (std::size_t i = 0; i < data.size(); ++i) data[i] = PatternByte(i + 3);
  CKFileStream stream;
  ASSERT_TRUE(Open(stream, 1));
  // From an unaligned source a whole block passes through the buffer and leaves it full.
  EXPECT_EQ(stream.Write(data.data() + 1, kBlock), kBlock);
  // The seek goes back into the block just written. If the buffer were reloaded from the file
  // before being written out, the data would be lost. File byte 10 is data[11] because the source
  // began one byte in.
  ASSERT_EQ(stream.Seek(10, kSeekStart), 0);
  std::uint8_t byte = 0;
  ASSERT_EQ(stream.Read(&byte, 1), 1);
  EXPECT_EQ(byte, data[11]);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(FileBytes(), std::vector<std::uint8_t>(data.begin() + 1, data.end()));
}

TEST_F(FileStreamFixture, WriteStringTurnsLineFeedsIntoCrLf) {
  CKFileStream stream;
  ASSERT_TRUE(Open(stream, 1));
  // The result counts bytes written, so three characters give 4 with the added CR.
  EXPECT_EQ(stream.WriteString("a\nb"), 4);
  EXPECT_EQ(stream.Printf("%d", 5), 0) << "the file stream has no formatted output";
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(FileBytes(), (std::vector<std::uint8_t>{'a', '\r', '\n', 'b'}));

  CKFileStream reader;
  ASSERT_TRUE(Open(reader, 0));
  // The zeroed array supplies the terminator that the string comparison needs.
  char line[8] = {};
  EXPECT_EQ(reader.ReadLine(line, 8), nullptr);
  EXPECT_STREQ(line, "a\r") << "the base line read stops after the CR and adds nothing";
  EXPECT_EQ(reader.Close(), 0);
}

TEST_F(FileStreamFixture, ShortTransfersEndTheReadAndLeaveTheStreamUsable) {
  WritePattern(1000);
  RecordingDevice device;
  CKFileStream stream(&device);
  ASSERT_TRUE(Open(stream, 0));
  // Switched on only after Open, so the failure hits the reads that follow.
  device.failReads = true;
  char bytes[16] = {};
  EXPECT_EQ(stream.Read(bytes, 16), 0);
  EXPECT_EQ(stream.Tell(), 0);
  // This seek fails along with the device reads and leaves the position at 0; the same seek
  // succeeds once reads work again.
  EXPECT_EQ(stream.Seek(500, kSeekStart), -1);
  EXPECT_EQ(stream.Tell(), 0);
  device.failReads = false;
  ASSERT_EQ(stream.Seek(500, kSeekStart), 0);
  EXPECT_EQ(stream.Read(bytes, 2), 2);
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[0]), PatternByte(500));
  EXPECT_EQ(static_cast<std::uint8_t>(bytes[1]), PatternByte(501));
  EXPECT_EQ(stream.Close(), 0);
}

TEST_F(FileStreamFixture, AnAlignedBlockWrittenThroughIsNotOverwrittenByAStaleBuffer) {
  std::vector<std::uint64_t> storage(kBlock / 8);  // 16-aligned, so the block goes straight through
  auto* block = reinterpret_cast<std::uint8_t*>(storage.data());
  for (std::int32_t i = 0; i < kBlock; ++i) block[i] = PatternByte(static_cast<std::size_t>(i));
  CKFileStream stream;
  ASSERT_TRUE(Open(stream, 1));
  // These ten bytes are still in the buffer when the aligned block goes past it to the file.
  // Writing that buffer out at Close would put the digits back over the start of the block.
  EXPECT_EQ(stream.Write("0123456789", 10), 10);
  ASSERT_EQ(stream.Seek(0, kSeekStart), 0);
  EXPECT_EQ(stream.Write(block, kBlock), kBlock);
  EXPECT_EQ(stream.Close(), 0);
  EXPECT_EQ(FileBytes(), std::vector<std::uint8_t>(block, block + kBlock)) << "the block as written, not the 10 bytes";
}

TEST(FileStreamOpen, ModesAndMissingFiles) {
  // Modes 4 to 7 give the same bits as 0 to 3, 8 gives the bits of 0, and 9 gives none.
  const struct {
    std::uint32_t mode, bits;
  } cases[] = {{0, 1}, {1, 7}, {2, 11}, {3, 8}, {4, 1}, {5, 7}, {6, 11}, {7, 8}, {8, 1}, {9, 0}};
  for (const auto& c : cases) EXPECT_EQ(CKFileStream::AccessBitsForOpenMode(c.mode), c.bits) << c.mode;

  CKFileStream stream;
  // Only the name is made here. No file is created under it, so opening it in mode 0 has to fail.
  const std::string missing = TestFilePath();
  EXPECT_FALSE(stream.Open(const_cast<char*>(missing.c_str()), 0, 0));
  EXPECT_FALSE(stream.Open(nullptr, 0, 0));
  char buffer[4];
  EXPECT_EQ(stream.Read(buffer, 4), 0) << "a stream that did not open moves nothing";
}

}  // namespace
