/*
 * Drives the sector reader against files in a temporary folder and checks the bytes, the status
 * and the order of its completions. OpenFile pumps the file system until the open has completed; a
 * test then issues seeks, reads, cancels or chunk searches and pumps until Record has counted the
 * next completion. One Completion may serve several requests, so the awaited count goes up by one
 * with each request that shares it. Holding the toolkit lock keeps a request in service, which
 * lets the queue tests line others up behind it.
 */
#include "audio/aud/sector_reader.h"

#include <gtest/gtest.h>


#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "gfx/core/fs.h"
#include "stream_fixture.h"
#include "platform/os/file.h"

namespace {

struct Completion {
  std::uint32_t m_u32Bytes = 0;
  std::int32_t m_i32Status = -1;
  int m_iCount = 0;
};

// Null except while the ordering test records, so Record never touches a vector that has gone out
// of scope.
std::vector<char>* g_pOrder = nullptr;

// The tag given at open comes back as the file's m_u32Value, which tells whose request completed.
// Bytes and status are overwritten by each completion; only the count accumulates.
void Record(AudSectorFile* file, std::uint32_t bytes, std::int32_t status, std::int32_t, void* data) {
  auto* const completion = static_cast<Completion*>(data);
  completion->m_u32Bytes = bytes;
  completion->m_i32Status = status;
  ++completion->m_iCount;
  if (g_pOrder != nullptr) g_pOrder->push_back(static_cast<char>(file->m_u32Value));
}

// Byte i of a test file is (i * 7 + i / 256) mod 256: no two sectors look alike.
std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> bytes(size);
  // The i / 256 term is what tells sectors apart: i * 7 alone repeats every 256 bytes. Byte 0 is
  // 0, but byte 2048 is (14336 + 8) mod 256 = 8.
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
  return bytes;
}

// OpenFile hands out the addresses of all three members, so an Opened must stay in place while its
// requests are pending.
struct Opened {
  AudSectorFile m_File{};
  AudSectorRequest m_Request{};
  Completion m_Open;
};

class SectorReaderTest : public audtest::StreamFileTest {
 protected:
  void OpenFile(Opened* opened, const std::string& name, char tag) {
    ASSERT_NE(AudSectorOpen(&opened->m_File, &opened->m_Request, kAudSectorAsyncFile, static_cast<std::uint32_t>(tag),
                            name.c_str(), Record, &opened->m_Open),
              nullptr);
    // Waiting here keeps the open's completion apart from those of the requests that follow.
    ASSERT_TRUE(Pump([&] { return opened->m_Open.m_iCount == 1; }));
    ASSERT_EQ(opened->m_Open.m_i32Status, kAudSectorDone);
  }
  void Close(Opened* opened) { AudSectorClose(&opened->m_Request); }
};

TEST_F(SectorReaderTest, SmallReadsGoThroughTheCacheAndAlignedSectorsStraightIn) {
  // 6444 bytes: three whole sectors, then a short one of 300 bytes starting at 6144.
  const std::vector<std::uint8_t> bytes = Pattern(3 * 2048 + 300);
  WriteFile("a.bin", bytes);
  Opened a;
  OpenFile(&a, "a.bin", 'a');

  std::uint8_t small[200] = {};
  Completion first, second;
  // Offset 10 is off a sector boundary, so the following read cannot go straight into the caller's
  // buffer.
  AudSectorSeek(&a.m_Request, 10, Record, &first);
  ASSERT_TRUE(Pump([&] { return first.m_iCount == 1; }));
  AudSectorRead(&a.m_Request, small, 100, Record, &first);
  ASSERT_TRUE(Pump([&] { return first.m_iCount == 2; }));
  EXPECT_EQ(first.m_u32Bytes, 100u);
  // The file had to be read here too; the status says that bytes came by way of the cache, not
  // that no file operation took place.
  EXPECT_EQ(first.m_i32Status, kAudSectorDoneCached);
  EXPECT_EQ(std::memcmp(small, bytes.data() + 10, 100), 0);
  // The next 100 bytes come from the cache at once: no file operation, no sync.
  AudSectorRead(&a.m_Request, small + 100, 100, Record, &second);
  EXPECT_EQ(second.m_iCount, 1) << "served from the cache without the file";
  EXPECT_EQ(second.m_i32Status, kAudSectorDoneCached);
  EXPECT_EQ(std::memcmp(small + 100, bytes.data() + 110, 100), 0);
  // The seek to 10 plus two reads of 100 bytes.
  EXPECT_EQ(AudSectorPosition(&a.m_Request), 210u);

  // Two whole sectors at 2048 into an aligned buffer: read straight in.
  alignas(16) std::uint8_t big[4096] = {};
  Completion third;
  AudSectorSeek(&a.m_Request, 2048, Record, &third);
  ASSERT_TRUE(Pump([&] { return third.m_iCount == 1; }));
  AudSectorRead(&a.m_Request, big, 4096, Record, &third);
  ASSERT_TRUE(Pump([&] { return third.m_iCount == 2; }));
  EXPECT_EQ(third.m_i32Status, kAudSectorDone) << "nothing came from the cache";
  EXPECT_EQ(third.m_u32Bytes, 4096u);
  EXPECT_EQ(std::memcmp(big, bytes.data() + 2048, 4096), 0);
  // 2048 + 4096 = 6144; reading ahead into the next sector would have left the file position
  // further on.
  EXPECT_EQ(GfxFsTell(a.m_File.m_pFile), 6144) << "exactly two sectors were read";

  // The short last sector is read once and then served; past the end the read
  // ends with the bytes there were.
  std::uint8_t tail[400] = {};
  Completion fourth;
  // There is no seek before this read: it goes on from 6144, and 6444 - 6144 leaves 300 of the 400
  // bytes asked for.
  AudSectorRead(&a.m_Request, tail, 400, Record, &fourth);
  ASSERT_TRUE(Pump([&] { return fourth.m_iCount == 1; }));
  EXPECT_EQ(fourth.m_u32Bytes, 300u);
  EXPECT_EQ(std::memcmp(tail, bytes.data() + 6144, 300), 0);
  Close(&a);
}

// File a is in service while b, c and d queue in that order. With no cache owner among them the
// newest goes first, giving a, d, c, b. When b owns the cache it is served before the others,
// giving a, b, d, c.
TEST_F(SectorReaderTest, QueuedRequestsAreServedNewestFirstUnlessOneOwnsTheCache) {
  for (const bool ownerQueued : {false, true}) {
    SCOPED_TRACE(ownerQueued ? "b owns the cache" : "no cache owner queued");
    for (const char* name : {"a.bin", "b.bin", "c.bin", "d.bin"}) WriteFile(name, Pattern(4096));
    Opened files[4];
    const char tags[] = {'a', 'b', 'c', 'd'};
    for (int i = 0; i < 4; ++i) OpenFile(&files[i], std::string(1, tags[i]) + ".bin", tags[i]);
    std::uint8_t scratch[100];
    Completion warm;
    if (ownerQueued) {
      // A 10-byte read passes through the cache and leaves b as its owner.
      AudSectorRead(&files[1].m_Request, scratch, 10, Record, &warm);
      ASSERT_TRUE(Pump([&] { return warm.m_iCount == 1; }));
    }
    std::vector<char> order;
    // Set only after the opens and the warming read, so that the four reads below are the only
    // completions in the list.
    g_pOrder = &order;
    alignas(16) std::uint8_t sector[2048];
    std::uint8_t small[3][10];
    Completion done[4];
    // Completions run under the toolkit lock (on its completion thread): held,
    // the first read stays in service while the others queue.
    GfxFsLock();
    AudSectorRead(&files[0].m_Request, sector, 2048, Record, &done[0]);  // in service, straight in
    for (int i = 1; i < 4; ++i) AudSectorRead(&files[i].m_Request, small[i - 1], 10, Record, &done[i]);
    GfxFsUnlock();
    ASSERT_TRUE(Pump([&] { return order.size() == 4; }));
    // The vector ends with this round, so the pointer must not outlive it.
    g_pOrder = nullptr;
    EXPECT_EQ(std::string(order.begin(), order.end()), ownerQueued ? "abdc" : "adcb");
    for (Opened& opened : files) Close(&opened);
  }
}

TEST_F(SectorReaderTest, CancelCompletesWithStatusTwoAndStartsTheNext) {
  WriteFile("a.bin", Pattern(8192));
  WriteFile("b.bin", Pattern(100));
  Opened a, b;
  OpenFile(&a, "a.bin", 'a');
  OpenFile(&b, "b.bin", 'b');
  alignas(16) std::uint8_t big[8192];
  std::uint8_t small[100];
  Completion done[2];
  GfxFsLock();  // no completion runs meanwhile: a stays in service
  AudSectorRead(&a.m_Request, big, 8192, Record, &done[0]);
  AudSectorRead(&b.m_Request, small, 100, Record, &done[1]);
  EXPECT_EQ(b.m_Request.m_u32State, kAudSectorQueued);
  // The cancel completes a within the call: the count is already 1 with no pump and the lock still
  // held.
  AudSectorCancel(&a.m_Request);
  EXPECT_EQ(done[0].m_iCount, 1);
  EXPECT_EQ(done[0].m_i32Status, kAudSectorDoneCached);
  EXPECT_EQ(a.m_Request.m_u32State, kAudSectorIdle);
  GfxFsUnlock();
  // Nothing asks for b again, so its completion shows that the queue moved on after the cancel.
  ASSERT_TRUE(Pump([&] { return done[1].m_iCount == 1; }));
  EXPECT_EQ(done[1].m_u32Bytes, 100u);
  Close(&a);
  Close(&b);
}

// Builds a chunk file from type and size pairs: a 12-byte header of three 32-bit words in the
// machine's byte order, then the payload.
std::vector<std::uint8_t> Chunks(const std::vector<std::pair<std::uint32_t, std::uint32_t>>& chunks) {
  std::vector<std::uint8_t> bytes;
  for (const auto& [type, size] : chunks) {
    const std::uint32_t header[3] = {type, size, 0x1803FFFF};
    const auto* raw = reinterpret_cast<const std::uint8_t*>(header);
    bytes.insert(bytes.end(), raw, raw + 12);
    // With this filler, a search that took payload for a header would see the type 0xEEEEEEEE,
    // which no test asks for.
    bytes.resize(bytes.size() + size, 0xEE);
  }
  return bytes;
}

TEST_F(SectorReaderTest, ChunkSearchSkipsPayloadsBySeeking) {
  // The headers lie at 0, 3012 and 3064, as each chunk takes 12 bytes plus its payload.
  WriteFile("c.rws", Chunks({{0x80D, 3000}, {0x80E, 40}, {0x80F, 8}}));
  Opened c;
  OpenFile(&c, "c.rws", 'c');
  AudSectorChunkHeader header{};
  Completion found;
  AudSectorFindChunk(&c.m_File, &c.m_Request, 0x80F, &header, Record, &found);
  ASSERT_TRUE(Pump([&] { return found.m_iCount == 1; }));
  EXPECT_EQ(found.m_u32Bytes, 12u);
  EXPECT_EQ(header.m_u32Type, 0x80Fu);
  EXPECT_EQ(header.m_u32Size, 8u);
  // 3076, just past the found header: the next read would start with the chunk's payload.
  EXPECT_EQ(AudSectorPosition(&c.m_Request), 12u + 3000 + 12 + 40 + 12);

  // A type nobody has: the search runs off the end, the header is cleared.
  Completion missing;
  // The search starts from the current position, so the request goes back to the first header.
  AudSectorSeek(&c.m_Request, 0, Record, &missing);
  ASSERT_TRUE(Pump([&] { return missing.m_iCount == 1; }));
  AudSectorFindChunk(&c.m_File, &c.m_Request, 0x123, &header, Record, &missing);
  ASSERT_TRUE(Pump([&] { return missing.m_iCount == 2; }));
  EXPECT_EQ(missing.m_i32Status, kAudSectorError);
  EXPECT_EQ(missing.m_u32Bytes, 0u);
  // The header still held 0x80F from the first search, so zero shows that the failed search
  // cleared it.
  EXPECT_EQ(header.m_u32Type, 0u);
  Close(&c);
}

// A missing name, a folder or a FIFO under a stream's name is refused at
// once with its reason logged: none is left to the asynchronous open's
// retries, which would wait for it for ever.
TEST_F(SectorReaderTest, OnlyARegularFileIsOpened) {
  std::filesystem::create_directory(m_Root / "folder.rws");
  ASSERT_TRUE(os::MakeFifoForTest((m_Root / "fifo.rws").c_str()));
  for (const char* name : {"none.rws", "folder.rws", "fifo.rws"}) {
    AudSectorFile file{};
    AudSectorRequest request{};
    Completion open;
    // Capturing ends before the checks, so that only what the open wrote is searched for the name.
    testing::internal::CaptureStderr();
    EXPECT_EQ(AudSectorOpen(&file, &request, kAudSectorAsyncFile, 0, name, Record, &open), nullptr) << name;
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(name), std::string::npos) << log;
    // The refusal is told by the null return alone; the callback is not run.
    EXPECT_EQ(open.m_iCount, 0) << name;
  }
}

}  // namespace
