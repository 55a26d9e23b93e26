/*
 * Exercises streams over memory, custom callbacks, files opened by name and a file the caller
 * already holds open. The cases open a stream, move data through it with read, write and skip, and
 * close it, checking both the return values and the recorded error. That error is state shared by
 * all stream kinds, so the tests take it between steps to tie each code to one call. The memory
 * and callback cases need a started engine, while the file cases add a temporary folder and a
 * registered file system on top. The last case runs without the fixture to see what a closed
 * module does.
 */
#include "gfx/core/stream.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "engine_fixture.h"
#include "gfx/core/fs.h"
#include "gfx/core/memory.h"
#include "platform/os/path.h"

namespace {

namespace fs = std::filesystem;

// Taking the error at the end of SetUp drops whatever starting the engine recorded, so a test's
// first check sees just its own calls.
struct StreamTest : gfxtest::EngineFixture {
  void SetUp() override {
    EngineFixture::SetUp();
    StartEngine();
    gfxtest::TakeError();
  }
  static GfxError Error() { return gfxtest::TakeError(); }
  // Compares the module as well as the code, so an equal number recorded by another module does
  // not pass.
  static bool IsCoreError(const GfxError& error, std::int32_t code) {
    return error.m_i32Module == kGfxErrorModuleCore && error.m_i32Code == code;
  }
};

TEST_F(StreamTest, MemoryReadsShortAtTheEndAndSkips) {
  const char data[] = "0123456789";
  // The length of 10 leaves out the string's terminating null. The const_cast is needed because
  // the descriptor holds a non-const pointer.
  GfxStreamMemoryDescriptor source{const_cast<char*>(data), 10};
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->m_i32FromFreeList, 1);
  char buffer[16] = {};
  EXPECT_EQ(GfxStreamSkip(stream, 0), stream);
  EXPECT_EQ(GfxStreamRead(stream, buffer, 4), 4u);
  EXPECT_EQ(GfxStreamSkip(stream, 2), stream);
  // Taken before the short read below, to show that skips and reads inside the data record
  // nothing.
  EXPECT_EQ(Error().m_i32Code, kGfxErrorNone);
  // The read of 4 and the skip of 2 put the position at 6, so 10 - 6 = 4 bytes are left of the 10
  // asked for. A short read still delivers its bytes and records the end of data as well.
  EXPECT_EQ(GfxStreamRead(stream, buffer, 10), 4u) << "only the bytes that remain";
  EXPECT_EQ(std::string(buffer, 4), "6789");
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorEndOfData));
  // The error of the short read was taken just above, so the one checked next comes from this
  // skip.
  EXPECT_EQ(GfxStreamSkip(stream, 1), nullptr);
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorEndOfData));
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));

  // Skipping past the end stops at the end.
  stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source);
  EXPECT_EQ(GfxStreamSkip(stream, 11), nullptr);
  // A failed skip is not undone: 0 + 11 exceeds 10, and the position is 10 afterwards rather than
  // 0.
  EXPECT_EQ(stream->m_Memory.m_u32Position, 10u);
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));
}

TEST_F(StreamTest, MemoryWritesGrowAndHandTheBufferBack) {
  GfxStream* stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  ASSERT_NE(stream, nullptr);
  std::string bytes(1000, 'x');
  // The values repeat every 256 bytes, so a block stored at a wrong offset would most likely show.
  // They include zero bytes, which is why the comparison goes by length.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i);
  const std::uint32_t writes[] = {500, 100, 1000};
  // The data totals 500, 600 and 1600 bytes. The sizes step by 512, 512 and 1000, which fits
  // growth by the larger of 512 and the size of the write.
  const std::uint32_t capacities[] = {512, 1024, 2024};
  std::string expected;
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(GfxStreamWrite(stream, bytes.data(), writes[i]), stream);
    expected.append(bytes, 0, writes[i]);
    EXPECT_EQ(stream->m_Memory.m_u32Size, capacities[i]) << "after write " << i;
  }
  // Closing with a descriptor passes the buffer to the caller, who frees it below with GfxFree.
  // The length is the 1600 bytes written, not the capacity of 2024.
  GfxStreamMemoryDescriptor out{};
  EXPECT_TRUE(GfxStreamClose(stream, &out));
  ASSERT_EQ(out.m_u32Length, 1600u);
  EXPECT_EQ(std::string(static_cast<char*>(out.m_pStart), out.m_u32Length), expected);

  // Appending continues after the data it was given.
  stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamAppend, &out);
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(GfxStreamWrite(stream, "tail", 4), stream);
  // The descriptor served as input to the open and is filled again here, so the start pointer is
  // read from it anew: the buffer may have moved.
  EXPECT_TRUE(GfxStreamClose(stream, &out));
  EXPECT_EQ(out.m_u32Length, 1604u);
  EXPECT_EQ(std::memcmp(static_cast<char*>(out.m_pStart) + 1600, "tail", 4), 0);
  GfxFree(out.m_pStart);

  // Without a descriptor the buffer of a write stream is released.
  stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  ASSERT_EQ(GfxStreamWrite(stream, "abc", 3), stream);
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));

  // Out of memory leaves the stream as it was.
  stream = GfxStreamOpen(kGfxStreamMemory, kGfxStreamWrite, nullptr);
  // Armed after the open, so that the write is the call that runs out of memory, and set back to
  // -1 before anything else can allocate.
  gfxtest::Memory().m_i32FailAfter = 0;
  EXPECT_EQ(GfxStreamWrite(stream, "abc", 3), nullptr);
  gfxtest::Memory().m_i32FailAfter = -1;
  EXPECT_EQ(Error().m_i32Code, kGfxErrorOutOfMemory);
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));
}

TEST_F(StreamTest, BadKindsAndAccess) {
  EXPECT_EQ(GfxStreamOpen(7, kGfxStreamRead, nullptr), nullptr);
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorBadStreamKind));
  GfxStreamMemoryDescriptor source{nullptr, 0};
  EXPECT_EQ(GfxStreamOpen(kGfxStreamMemory, 4, &source), nullptr);
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorBadAccess));
  // The recorded code is the bad access and not a failed open, although the test creates no x.bin.
  EXPECT_EQ(GfxStreamOpen(kGfxStreamFileName, 0, "x.bin"), nullptr);
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorBadAccess));
}

// State behind the callbacks, reached through m_pUserData. It has to outlive the stream, because
// the close callback still writes to it.
struct Source {
  std::string m_Data;
  std::size_t m_Position = 0;
  std::string m_Written;
  bool m_bClosed = false;
};

TEST_F(StreamTest, CustomCallbacks) {
  Source source;
  source.m_Data = "abcdef";
  GfxStreamCallbacks callbacks{};
  callbacks.m_pfnClose = [](void* data) { static_cast<Source*>(data)->m_bClosed = true; };
  callbacks.m_pfnRead = [](void* data, void* buffer, std::uint32_t bytes) -> std::uint32_t {
    Source& s = *static_cast<Source*>(data);
    // Clamps to what is left: after the skip of 1, a read of 8 gets min(8, 6 - 1) = 5 bytes.
    const std::size_t n = std::min<std::size_t>(bytes, s.m_Data.size() - s.m_Position);
    std::memcpy(buffer, s.m_Data.data() + s.m_Position, n);
    s.m_Position += n;
    return static_cast<std::uint32_t>(n);
  };
  callbacks.m_pfnWrite = [](void* data, const void* buffer, std::uint32_t bytes) -> std::int32_t {
    static_cast<Source*>(data)->m_Written.append(static_cast<const char*>(buffer), bytes);
    // Zero means failure, which GfxStreamWrite turns into null: 2 bytes pass and 3 do not.
    return bytes != 3;  // refuses writes of 3 bytes
  };
  callbacks.m_pfnSkip = [](void* data, std::uint32_t bytes) -> std::int32_t {
    Source& s = *static_cast<Source*>(data);
    // All or nothing: when too few bytes are left the position stays put, unlike in a memory
    // stream, which moves to its end.
    if (s.m_Position + bytes > s.m_Data.size()) return 0;
    s.m_Position += bytes;
    return 1;
  };
  callbacks.m_pUserData = &source;
  GfxStream* stream = GfxStreamOpen(kGfxStreamCustom, kGfxStreamRead, &callbacks);
  ASSERT_NE(stream, nullptr);
  char buffer[8] = {};
  EXPECT_EQ(GfxStreamSkip(stream, 1), stream);
  EXPECT_EQ(GfxStreamRead(stream, buffer, 8), 5u) << "the callback's short read";
  EXPECT_EQ(std::string(buffer, 5), "bcdef");
  EXPECT_EQ(GfxStreamSkip(stream, 1), nullptr);
  // The stream was opened for reading, yet the write goes through: for a custom stream the
  // callback decides.
  EXPECT_EQ(GfxStreamWrite(stream, "xy", 2), stream);
  EXPECT_EQ(GfxStreamWrite(stream, "xyz", 3), nullptr);
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));
  EXPECT_TRUE(source.m_bClosed);
}

struct StreamFileTest : StreamTest {
  void SetUp() override {
    StreamTest::SetUp();
    // A writable array, because mkdtemp replaces the X characters in place with the name it made.
    char pattern[] = "/tmp/playcore_stream_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Root = pattern;
    os::SetDataFolder(m_Root.c_str());
    GfxFsManagerInit(2, 0);
    GfxFileSystem* windows = GfxWindowsFileSystemCreate(4, "", "");
    ASSERT_TRUE(GfxFsRegister(windows));
    GfxFsSetDefault(windows);
  }
  // Undoes SetUp in reverse: the file systems close before their folder is deleted, and the engine
  // goes last.
  void TearDown() override {
    GfxFsManagerClose();
    os::SetDataFolder(nullptr);
    fs::remove_all(m_Root);
    StreamTest::TearDown();
  }
  std::string m_Root;
};

TEST_F(StreamFileTest, FileByNameAndGivenFile) {
  GfxStream* stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamWrite, "Chunk.bin");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(GfxStreamWrite(stream, "0123456789", 10), stream);
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));

  // The name differs in case from the one written and must still reach that file, even on a disk
  // with case-sensitive names.
  stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamRead, "CHUNK.BIN");
  ASSERT_NE(stream, nullptr);
  char buffer[16] = {};
  EXPECT_EQ(GfxStreamSkip(stream, 0), stream);
  EXPECT_EQ(GfxStreamSkip(stream, 2), stream);
  EXPECT_EQ(GfxStreamRead(stream, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "2345");
  EXPECT_EQ(Error().m_i32Code, kGfxErrorNone);
  EXPECT_EQ(GfxStreamRead(stream, buffer, 16), 4u);
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorEndOfData)) << "a short read at the end";
  // 0x80000000 is one more than the largest signed 32-bit value, 0x7fffffff.
  EXPECT_EQ(GfxStreamSkip(stream, 0x80000000u), nullptr) << "a skip the toolkit cannot express";
  EXPECT_TRUE(IsCoreError(Error(), kGfxErrorEndOfData));
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));

  EXPECT_EQ(GfxStreamOpen(kGfxStreamFileName, kGfxStreamRead, "missing.bin"), nullptr);
  EXPECT_EQ(Error().m_i32Code, kGfxErrorStreamOpen);

  // Appending by name, then a stream over a file the caller keeps open.
  stream = GfxStreamOpen(kGfxStreamFileName, kGfxStreamAppend, "chunk.bin");
  ASSERT_NE(stream, nullptr);
  ASSERT_EQ(GfxStreamWrite(stream, "AB", 2), stream);
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));
  GfxFsFile* file = GfxFsOpen("chunk.bin", "rb");
  ASSERT_NE(file, nullptr);
  // The file now has 10 + 2 = 12 bytes. Starting at 8 shows that the stream reads from the file's
  // current position, which gives "89AB", and not from its beginning.
  GfxFsSeek(file, 8, 0);
  stream = GfxStreamOpen(kGfxStreamFile, kGfxStreamRead, file);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(GfxStreamRead(stream, buffer, 4), 4u);
  EXPECT_EQ(std::string(buffer, 4), "89AB");
  EXPECT_TRUE(GfxStreamClose(stream, nullptr));
  EXPECT_EQ(GfxFsTell(file), 12) << "the file stays open with its position";
  // Closing the stream left the file to its owner, so it is closed here: 8 + 4 = 12 was still
  // readable from it.
  GfxFsClose(file);
}

// Uses TEST rather than TEST_F, so no fixture starts the engine. Kind and access are valid ones,
// which leaves the closed module as the reason for the null.
TEST(StreamModule, ClosedModuleGivesNoStreams) {
  GfxStreamMemoryDescriptor source{nullptr, 0};
  EXPECT_EQ(GfxStreamOpen(kGfxStreamMemory, kGfxStreamRead, &source), nullptr);
}

}  // namespace
