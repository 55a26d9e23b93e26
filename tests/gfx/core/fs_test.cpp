/*
 * Runs the file layer against real files in a temporary folder and against a small fake device
 * reached by a name prefix. The fixture registers a Windows file system as the default, and each
 * test opens, reads, writes or seeks through the public calls. Errors and asynchronous completions
 * arrive through callbacks that append to global vectors, which the tests then inspect.
 * Asynchronous work normally advances only when a test syncs; the last test hands its file to a
 * completion thread and must take the lock around shared state.
 */
#include "gfx/core/fs.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/file.h"
#include "platform/os/path.h"

namespace {

namespace fs = std::filesystem;

// Filled by the manager's error callback. Tests clear it just before the call they examine, so
// that earlier expected failures do not mix in.
std::vector<std::int32_t> g_ErrorCodes;
void RecordFsError(std::int32_t code) { g_ErrorCodes.push_back(code); }

// A device that answers every open and fills reads with 'W', standing in for
// the engine stream device.
struct DeviceRecord {
  GfxFsFile m_Head;
  std::string* m_pOpened;
};
struct Device {
  // Must stay the first member: the methods receive a GfxFileSystem pointer and cast it back to
  // Device.
  GfxFileSystem m_Head;
  DeviceRecord m_aRecords[2];
  std::string m_Opened;
};

// With two records, indexes 0 and 1 give a record, while -1 or 2 gives null.
GfxFsFile* DeviceRecordAt(GfxFileSystem* fs, std::int32_t index) {
  return index >= 0 && index < fs->m_i32RecordCount ? &reinterpret_cast<Device*>(fs)->m_aRecords[index].m_Head
                                                    : nullptr;
}
// Keeps the name as it arrives, prefix included, so a test can see what the routing passed on. The
// device is found through the record's back pointer, which CreateDevice sets.
std::int32_t DeviceOpen(GfxFsFile* file, const char* name, std::uint32_t) {
  reinterpret_cast<Device*>(file->m_pFileSystem)->m_Opened = name;
  file->m_i32State = kGfxFsFileIdle;
  return kGfxFsOpenDone;
}
std::int32_t DeviceClose(GfxFsFile*) { return 0; }
// Serves every request in full, so this device has no short reads and no end of file.
std::uint32_t DeviceRead(GfxFsFile*, void* buffer, std::uint32_t bytes) {
  std::memset(buffer, 'W', bytes);
  return bytes;
}
std::int32_t DeviceExists(GfxFileSystem*, const char* name) { return !std::strncmp(name, "WYX:", 4); }

// Builds the device in raw memory from GfxFsAllocate, so the string member needs placement new
// before use. The prefix is a separate allocation and has to be released separately from the
// device.
GfxFileSystem* CreateDevice(const char* name, const char* prefix) {
  auto* device = static_cast<Device*>(GfxFsAllocate(sizeof(Device)));
  new (&device->m_Opened) std::string();
  GfxFileSystem& head = device->m_Head;
  std::strcpy(head.m_szName, name);
  head.m_pszPrefix = static_cast<char*>(GfxFsAllocate(std::strlen(prefix) + 1));
  std::strcpy(head.m_pszPrefix, prefix);
  head.m_i32RecordCount = 2;
  head.m_i32Status = kGfxFsStatusNormal;
  head.m_Methods.m_pfnRecord = DeviceRecordAt;
  head.m_Methods.m_pfnOpen = DeviceOpen;
  head.m_Methods.m_pfnClose = DeviceClose;
  head.m_Methods.m_pfnRead = DeviceRead;
  head.m_Methods.m_pfnExists = DeviceExists;
  // Only ends the string's lifetime. The prefix and the device block are released afterwards, as
  // RegistrationLimits does by hand.
  head.m_Methods.m_pfnShutDown = [](GfxFileSystem* fs) { reinterpret_cast<Device*>(fs)->m_Opened.~basic_string(); };
  for (DeviceRecord& record : device->m_aRecords) {
    record.m_Head.m_i32State = kGfxFsFileFree;
    record.m_Head.m_pFileSystem = &head;
  }
  return &head;
}

// The meaning of the value depends on the operation: file size for an open, bytes transferred for
// a read, new position for a seek.
struct Completion {
  std::uint32_t m_u32Value;
  std::int32_t m_i32State, m_i32Operation;
};
std::vector<Completion> g_Completions;
void RecordCompletion(GfxFsFile*, std::uint32_t value, std::int32_t state, std::int32_t operation, void* data) {
  // Checks that the user pointer given at open comes back unchanged with every completion.
  EXPECT_EQ(data, &g_Completions);
  g_Completions.push_back({value, state, operation});
}

class FsTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the generated name over the X characters, so this has to be a writable array
    // and not a pointer to a literal.
    char pattern[] = "/tmp/playcore_fs_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_Root = pattern;
    os::SetDataFolder(m_Root.c_str());
    g_ErrorCodes.clear();
    g_Completions.clear();
    // Room for two file systems. The Windows one below takes the first place, and
    // RegistrationLimits relies on just one being left.
    GfxFsManagerInit(2, 0);
    GfxFsGetManager()->m_pfnErrorCallback = RecordFsError;
    // Four file records, an empty name and an empty prefix. The record count is what
    // ModesRoundTripAndRecordLimit and LongNamesAreRefused run up against.
    m_pWindows = GfxWindowsFileSystemCreate(4, "", "");
    ASSERT_NE(m_pWindows, nullptr);
    ASSERT_TRUE(GfxFsRegister(m_pWindows));
    // Names that match no registered prefix go to the default, so plain names such as "save.dat"
    // depend on this call.
    GfxFsSetDefault(m_pWindows);
  }
  void TearDown() override {
    // The manager closes before the folder is deleted, since some tests leave files open. The
    // callback and data folder are global and are reset so they do not carry over into the next
    // test.
    GfxFsManagerClose();
    GfxFsGetManager()->m_pfnErrorCallback = nullptr;
    os::SetDataFolder(nullptr);
    fs::remove_all(m_Root);
  }
  // Goes through the standard library rather than the layer under test, in binary mode so that
  // line ends reach the disk unchanged.
  void Write(const std::string& relative, const std::string& bytes) {
    std::ofstream(fs::path(m_Root) / relative, std::ios::binary) << bytes;
  }
  std::string Contents(const std::string& relative) {
    std::ifstream in(fs::path(m_Root) / relative, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  // Syncs until the number of completions reaches count.
  void SyncUntil(std::size_t count) {
    // The loop is bounded, so a completion that never comes fails the test instead of hanging it.
    // The equality check afterwards also catches surplus completions.
    for (int i = 0; i < 100000 && g_Completions.size() < count; ++i) {
      GfxFsSyncAll(m_pWindows);
      std::this_thread::yield();
    }
    ASSERT_EQ(g_Completions.size(), count);
  }
  std::string m_Root;
  GfxFileSystem* m_pWindows = nullptr;
};

TEST_F(FsTest, DevicePrefixRouting) {
  ASSERT_TRUE(GfxFsRegister(CreateDevice("WYX", "WYX:")));
  Device* device = reinterpret_cast<Device*>(GfxFsFind("WYX"));
  ASSERT_NE(device, nullptr);
  Write("Level.kwn", "K");

  GfxFsFile* onDevice = GfxFsOpen("WYX:", "rb");
  ASSERT_NE(onDevice, nullptr);
  EXPECT_EQ(onDevice->m_pFileSystem, &device->m_Head);
  EXPECT_EQ(device->m_Opened, "WYX:");
  char buffer[4] = {};
  // The result counts items, not bytes: two items of two bytes fill four characters and return 2.
  EXPECT_EQ(GfxFsRead(buffer, 2, 2, onDevice), 2u);
  EXPECT_EQ(std::string(buffer, 4), "WWWW");
  GfxFsClose(onDevice);

  // A drive letter is no registered prefix: the default (Windows) file system takes it.
  GfxFsFile* onDisk = GfxFsOpen("c:LEVEL.KWN", "rb");
  ASSERT_NE(onDisk, nullptr);
  EXPECT_EQ(onDisk->m_pFileSystem, m_pWindows);
  // Four bytes are requested from a one-byte file, so the short count 1 comes back.
  EXPECT_EQ(GfxFsRead(buffer, 1, 4, onDisk), 1u);
  EXPECT_EQ(buffer[0], 'K');
  GfxFsClose(onDisk);

  EXPECT_TRUE(GfxFsFileExists("WYX:anything"));
  EXPECT_TRUE(GfxFsFileExists("level.KWN"));
  EXPECT_FALSE(GfxFsFileExists("missing.kwn"));
  // A name of exactly the capacity leaves no room for the terminator and counts as missing.
  EXPECT_FALSE(GfxFsFileExists(std::string(kGfxFsNameCapacity, 'x').c_str()));

  // Without a default, an unknown prefix finds no file system.
  GfxFsSetDefault(nullptr);
  g_ErrorCodes.clear();
  // The file does exist on disk; the open fails only because no file system claims the name.
  EXPECT_EQ(GfxFsOpen("level.kwn", "rb"), nullptr);
  EXPECT_EQ(g_ErrorCodes, std::vector<std::int32_t>{kGfxFsErrorNotFound});
}

TEST_F(FsTest, RegistrationLimits) {
  // SetUp already registered a file system with the empty name, so this fails although one place
  // is still free.
  EXPECT_EQ(GfxWindowsFileSystemCreate(4, "D:", ""), nullptr) << "the name is taken";
  GfxFileSystem* second = GfxWindowsFileSystemCreate(1, "D:", "second");
  ASSERT_NE(second, nullptr);
  ASSERT_TRUE(GfxFsRegister(second));
  EXPECT_EQ(GfxFsGetManager()->m_i32Count, 2);
  g_ErrorCodes.clear();
  // Name and prefix are both new here, so the full manager is the only reason for the refusal.
  EXPECT_EQ(GfxWindowsFileSystemCreate(1, "E:", "third"), nullptr);
  EXPECT_EQ(g_ErrorCodes.back(), kGfxFsErrorManagerFull);
  // A file system of an existing name is refused even with room.
  GfxFsGetManager()->m_i32Maximum = 0;
  // Only the name clashes; the prefix "F:" is not in use.
  GfxFileSystem* twin = CreateDevice("second", "F:");
  EXPECT_FALSE(GfxFsRegister(twin));
  // A refused file system still belongs to the caller. The order matters: shut down first, then
  // release the prefix, and the block last, because it holds both the string and the prefix
  // pointer.
  twin->m_Methods.m_pfnShutDown(twin);
  GfxFsRelease(twin->m_pszPrefix);
  GfxFsRelease(twin);
  EXPECT_EQ(GfxFsFindByPrefix("D:"), second);
}

TEST_F(FsTest, ModesRoundTripAndRecordLimit) {
  EXPECT_EQ(GfxFsOpen("save.dat", "rb"), nullptr) << "read opens existing files only";
  GfxFsFile* file = GfxFsOpen("Save.dat", "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GfxFsWrite("abc", 1, 3, file), 3u);
  GfxFsClose(file);

  file = GfxFsOpen("SAVE.DAT", "ab");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GfxFsTell(file), 3) << "append starts at the end";
  // One item of two bytes, so the result is 1 although two bytes are written.
  EXPECT_EQ(GfxFsWrite("de", 2, 1, file), 1u);
  GfxFsClose(file);
  EXPECT_EQ(Contents("Save.dat"), "abcde");

  file = GfxFsOpen("save.dat", "rb");
  ASSERT_NE(file, nullptr);
  char buffer[8] = {};
  // Origin 2 counts from the end: 5 - 2 = 3, which leaves "de" to read. Asking for eight bytes
  // then reaches the end of the file.
  EXPECT_EQ(GfxFsSeek(file, -2, 2), 0);
  EXPECT_EQ(GfxFsRead(buffer, 1, 8, file), 2u);
  EXPECT_EQ(std::string(buffer, 2), "de");
  EXPECT_TRUE(GfxFsEof(file));
  EXPECT_EQ(GfxFsSeek(file, 1, 0), 0);
  EXPECT_FALSE(GfxFsEof(file));
  EXPECT_EQ(GfxFsSeek(file, 0, 3), -1) << "unknown origin";
  EXPECT_EQ(GfxFsRead(buffer, 0, 8, file), 0u) << "item size 0";

  // Four records: a fifth simultaneous open fails with error 8.
  GfxFsFile* more[3];
  // Together with the reader already open, these three use up all four records.
  for (GfxFsFile*& other : more) {
    other = GfxFsOpen("save.dat", "rb");
    ASSERT_NE(other, nullptr);
  }
  g_ErrorCodes.clear();
  EXPECT_EQ(GfxFsOpen("save.dat", "rb"), nullptr);
  EXPECT_EQ(g_ErrorCodes, std::vector<std::int32_t>{kGfxFsErrorNoFreeRecord});
  EXPECT_EQ(GfxFsGetManager()->m_u32LastSystemError, 8u);
  EXPECT_EQ(GfxFsOpen("save.dat", "wb"), nullptr) << "readers do not share writing";
  for (GfxFsFile* other : more) GfxFsClose(other);
  GfxFsClose(file);
  // Every reader is closed by now, so the same open for writing succeeds and empties the file.
  file = GfxFsOpen("save.dat", "wb");
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(GfxFsTell(file), 0);
  GfxFsClose(file);
  EXPECT_EQ(Contents("Save.dat"), "") << "write truncates";
}

TEST_F(FsTest, LongNamesAreRefused) {
  // One character less than the capacity leaves just enough room for the terminator.
  std::string name = std::string(kGfxFsNameCapacity - 1, 'n');
  GfxFsFile* fits = GfxFsOpen(name.c_str(), "wb");
  EXPECT_NE(fits, nullptr) << "255 characters fit the record";
  GfxFsClose(fits);
  name += 'n';
  EXPECT_EQ(GfxFsOpen(name.c_str(), "wb"), nullptr);
  // The record went back: all four are still free.
  GfxFsFile* files[4];
  Write("a.txt", "a");
  // If the refused open had kept its record, the fourth of these opens would fail.
  for (GfxFsFile*& file : files) EXPECT_NE(file = GfxFsOpen("a.txt", "rb"), nullptr);
}

TEST_F(FsTest, GetsFoldsLineEndsAndLeavesTheNextLine) {
  // The length is 4 + 3 + 4 = 11 bytes: "ab" with CR LF, "cd" with LF, and "last" with no line
  // end.
  Write("lines.txt", std::string("ab\r\ncd\nlast", 11));
  GfxFsFile* file = GfxFsOpen("lines.txt", "rb");
  ASSERT_NE(file, nullptr);
  char line[16];
  ASSERT_NE(GfxFsGets(line, 16, file), nullptr);
  EXPECT_STREQ(line, "ab\n");
  // The carriage return is left out of the returned text but still counts in the position: two
  // letters plus two line-end bytes make 4.
  EXPECT_EQ(GfxFsTell(file), 4) << "the position is on the 'c'";
  ASSERT_NE(GfxFsGets(line, 16, file), nullptr);
  EXPECT_STREQ(line, "cd\n");
  // A size of 3 leaves two characters and the terminator, so "last" is split and the next call
  // continues with "st".
  ASSERT_NE(GfxFsGets(line, 3, file), nullptr);
  EXPECT_STREQ(line, "la") << "no line feed within size - 1 bytes";
  ASSERT_NE(GfxFsGets(line, 16, file), nullptr);
  EXPECT_STREQ(line, "st");
  EXPECT_TRUE(GfxFsEof(file));
  // Null appears only once nothing is left; the unterminated last piece was still returned as a
  // line.
  EXPECT_EQ(GfxFsGets(line, 16, file), nullptr);
  GfxFsClose(file);
}

TEST_F(FsTest, OverlappedReadsCompleteThroughSync) {
  std::string content(5000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 13);
  Write("Music.rws", content);
  // The open returns a record straight away, but the file is ready only after its completion has
  // been delivered by a sync.
  GfxFsFile* file = GfxFsOpenWithFlags("MUSIC.RWS", kGfxFsRead | kGfxFsAsync, RecordCompletion, &g_Completions);
  ASSERT_NE(file, nullptr);
  SyncUntil(1);
  EXPECT_EQ(g_Completions[0].m_i32Operation, kGfxFsOpOpen);
  EXPECT_EQ(g_Completions[0].m_u32Value, 5000u) << "an open reports the file size";
  EXPECT_EQ(g_Completions[0].m_i32State, kGfxFsFileIdle);

  std::vector<char> block(4096);
  EXPECT_EQ(GfxFsRead(block.data(), 1, 4096, file), 0u) << "asynchronous reads report through the completion";
  // Had this read been queued, a third completion could follow and the position would move beyond
  // 4096.
  EXPECT_EQ(GfxFsRead(block.data(), 1, 4096, file), 0u) << "a second read while one is pending is ignored";
  SyncUntil(2);
  EXPECT_EQ(g_Completions[1].m_i32Operation, kGfxFsOpRead);
  EXPECT_EQ(g_Completions[1].m_u32Value, 4096u);
  EXPECT_EQ(std::memcmp(block.data(), content.data(), 4096), 0);
  EXPECT_EQ(GfxFsTell(file), 4096);

  // The short read at the end.
  GfxFsRead(block.data(), 1, 4096, file);
  SyncUntil(3);
  EXPECT_EQ(g_Completions[2].m_u32Value, 904u);
  EXPECT_EQ(std::memcmp(block.data(), content.data() + 4096, 904), 0);
  EXPECT_TRUE(GfxFsEof(file));

  // A seek completes with the new position.
  EXPECT_EQ(GfxFsSeek(file, 2048, 0), 0);
  SyncUntil(4);
  EXPECT_EQ(g_Completions[3].m_i32Operation, kGfxFsOpSeek);
  EXPECT_EQ(g_Completions[3].m_u32Value, 2048u);
  GfxFsClose(file);
}

TEST_F(FsTest, OverlappedFailuresShowInTheStatusWordAndAreRetried) {
  // An open that fails is retried by each sync until the file appears.
  GfxFsFile* file = GfxFsOpenWithFlags("late.bin", kGfxFsRead | kGfxFsAsync, RecordCompletion, &g_Completions);
  ASSERT_NE(file, nullptr);
  EXPECT_EQ(file->m_i32State, kGfxFsFileOpening);
  GfxFsSyncAll(m_pWindows);
  EXPECT_EQ(m_pWindows->m_i32Status, kGfxFsStatusAsyncFailure);
  EXPECT_TRUE(g_Completions.empty());
  Write("late.bin", "0123456789");
  SyncUntil(1);
  EXPECT_EQ(m_pWindows->m_i32Status, kGfxFsStatusNormal);
  EXPECT_EQ(g_Completions[0].m_i32Operation, kGfxFsOpOpen);

  // A failed read sets status 4 and is issued again; its retry completes.
  char buffer[8] = {};
  // Has to be set before the read is issued, since it makes the next overlapped operation fail.
  os::FailNextOverlappedForTest(os::ERROR_GEN_FAILURE);
  GfxFsRead(buffer, 1, 8, file);
  // Stops at the first sync that shows the failure, before a later one retries the read and
  // restores the normal status. The bound keeps a missing failure from hanging the test.
  for (int i = 0; i < 100000 && m_pWindows->m_i32Status != kGfxFsStatusAsyncFailure; ++i) {
    GfxFsSyncAll(m_pWindows);
    std::this_thread::yield();
  }
  EXPECT_EQ(m_pWindows->m_i32Status, kGfxFsStatusAsyncFailure);
  SyncUntil(2);
  EXPECT_EQ(m_pWindows->m_i32Status, kGfxFsStatusNormal);
  EXPECT_EQ(g_Completions[1].m_u32Value, 8u);
  EXPECT_EQ(std::string(buffer, 8), "01234567");

  // A read that starts at the end fails at once: the record shows it.
  GfxFsRead(buffer, 1, 8, file);
  SyncUntil(3);
  GfxFsRead(buffer, 1, 8, file);
  EXPECT_EQ(file->m_i32State, kGfxFsFileFailed);

  // Abort drops a pending read without its completion; the file stays usable.
  GfxFsSeek(file, 0, 0);
  SyncUntil(4);
  GfxFsRead(buffer, 1, 4, file);
  EXPECT_EQ(GfxFsAbort(file), 1);
  EXPECT_EQ(file->m_i32State, kGfxFsFileIdle);
  // A sync after the abort gives a leftover completion the chance to show up; the count must stay
  // at four.
  GfxFsSyncAll(m_pWindows);
  EXPECT_EQ(g_Completions.size(), 4u);
  GfxFsRead(buffer, 1, 4, file);
  SyncUntil(5);
  GfxFsClose(file);
}

TEST_F(FsTest, AFileHandedToTheCompletionThreadCompletesWithoutASync) {
  std::string content(5000, '\0');
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  Write("stream.bin", content);
  // Completions arrive on another thread, under the toolkit lock: read them under it.
  const auto completions = [] {
    GfxFsLock();
    const std::size_t count = g_Completions.size();
    GfxFsUnlock();
    return count;
  };
  // Polls without syncing, so only the completion thread can raise the count. It returns a bool so
  // that the test can assert at the call and stop there.
  const auto waitFor = [&](std::size_t count) {
    for (int i = 0; i < 2000000 && completions() < count; ++i) std::this_thread::yield();
    return completions() == count;
  };
  GfxFsFile* plain = GfxFsOpen("stream.bin", "r");
  ASSERT_NE(plain, nullptr);
  EXPECT_FALSE(GfxFsCompleteOffFrame(plain)) << "only asynchronous files";
  GfxFsClose(plain);

  GfxFsFile* file = GfxFsOpenWithFlags("stream.bin", kGfxFsRead | kGfxFsAsync, RecordCompletion, &g_Completions);
  ASSERT_NE(file, nullptr);
  // From here on the test never calls a sync, so each completion must come from the other thread.
  ASSERT_TRUE(GfxFsCompleteOffFrame(file));
  ASSERT_TRUE(waitFor(1)) << "the open completes with no sync";
  std::vector<char> block(4096);
  // Calls on a handed-over file are made under the lock because the completion thread may be
  // working on the same record.
  GfxFsLock();
  GfxFsRead(block.data(), 1, 4096, file);
  GfxFsUnlock();
  ASSERT_TRUE(waitFor(2)) << "the read completes with no sync";
  GfxFsLock();
  GfxFsSeek(file, 2048, 0);
  GfxFsUnlock();
  ASSERT_TRUE(waitFor(3)) << "the seek completes with no sync";
  // The vector is written by the other thread, so the lock is held over the whole group of checks.
  GfxFsLock();
  EXPECT_EQ(g_Completions[0].m_i32Operation, kGfxFsOpOpen);
  EXPECT_EQ(g_Completions[1].m_i32Operation, kGfxFsOpRead);
  EXPECT_EQ(g_Completions[1].m_u32Value, 4096u);
  EXPECT_EQ(g_Completions[2].m_i32Operation, kGfxFsOpSeek);
  EXPECT_EQ(g_Completions[2].m_u32Value, 2048u);
  GfxFsUnlock();
  // Needs no lock: waitFor(2) has already seen the read complete, and the seek does not write to
  // the buffer.
  EXPECT_EQ(std::memcmp(block.data(), content.data(), 4096), 0);
  GfxFsClose(file);
}

}  // namespace
