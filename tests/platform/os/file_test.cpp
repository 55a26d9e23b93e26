/*
 * Exercises the Windows-style file calls against a real temporary folder on a POSIX system. The
 * fixture makes that folder the data folder, and names with backslashes and any letter case are
 * resolved inside it. The tests cover the file pointer and sizes, the error code set by each
 * refused open, sharing between handles, overlapped reads, folders and free space. Error checks
 * follow the failing call directly, because GetLastError reflects the latest call.
 */
#include "platform/os/file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/os/path.h"

namespace {

namespace fs = std::filesystem;

// Gives each test its own empty folder, so names and sharing rules from one test cannot affect
// another.
class FileTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this has to be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/playcore_file_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    os::SetDataFolder(m_root.c_str());
  }
  void TearDown() override {
    // The data folder is unset before the directory behind it is deleted.
    os::SetDataFolder(nullptr);
    fs::remove_all(m_root);
  }
  // Writes the bytes to a new file and closes it.
  void Make(const char* name, const std::string& bytes) {
    os::FileHandle file = os::CreateFile(name, os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
    std::uint32_t written = 0;
    ASSERT_TRUE(os::WriteFile(file, bytes.data(), static_cast<std::uint32_t>(bytes.size()), &written, nullptr));
    ASSERT_EQ(written, bytes.size());
    // The file was opened without sharing, so it has to be closed before a test opens it again.
    os::CloseHandle(file);
  }
  // Shares reading but not writing, so it fails while a writer has the file open. Extra flags such
  // as FILE_FLAG_OVERLAPPED are added to the attribute.
  os::FileHandle OpenRead(const char* name, std::uint32_t flags = 0) {
    return os::CreateFile(name, os::GENERIC_READ, os::FILE_SHARE_READ, os::OPEN_EXISTING,
                          flags | os::FILE_ATTRIBUTE_READONLY);
  }
  std::string m_root;
};

TEST_F(FileTest, WriteReadSeekAndSizeRoundTrip) {
  // The Saves folder does not exist at this point, so the ".." has to be resolved in the name
  // itself and not by the file system.
  Make("Saves\\..\\Game.DAT", "0123456789");  // ".." that stays inside the folder
  os::FileHandle file = os::CreateFile("game.dat", os::GENERIC_READ | os::GENERIC_WRITE,
                                       os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_ALWAYS, 0);
  ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS) << "OPEN_ALWAYS on an existing file";
  // Starts at 7 to show that the call really writes the high word.
  std::uint32_t high = 7;
  EXPECT_EQ(os::GetFileSize(file, &high), 10u);
  EXPECT_EQ(high, 0u);

  char buffer[16] = {};
  std::uint32_t got = 0;
  EXPECT_EQ(os::SetFilePointer(file, 4, nullptr, os::FILE_BEGIN), 4u);
  ASSERT_TRUE(os::ReadFile(file, buffer, 3, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "456");
  // Reading three bytes from 4 left the pointer at 7, and two back is 5. The next seek counts from
  // the size: 10 - 1 is 9.
  EXPECT_EQ(os::SetFilePointer(file, -2, nullptr, os::FILE_CURRENT), 5u);
  EXPECT_EQ(os::SetFilePointer(file, -1, nullptr, os::FILE_END), 9u);
  ASSERT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(std::string(buffer, got), "9");
  ASSERT_TRUE(os::ReadFile(file, buffer, sizeof buffer, &got, nullptr));
  EXPECT_EQ(got, 0u) << "reading at the end succeeds with 0 bytes";
  // 10 - 11 would be before the start of the file. The failed seek leaves the pointer at 10, so
  // the "AB" below is appended and the size becomes 12.
  EXPECT_EQ(os::SetFilePointer(file, -11, nullptr, os::FILE_END), os::INVALID_SET_FILE_POINTER);
  EXPECT_EQ(os::GetLastError(), os::ERROR_NEGATIVE_SEEK);
  ASSERT_TRUE(os::WriteFile(file, "AB", 2, &got, nullptr));
  EXPECT_EQ(os::GetFileSize(file, nullptr), 12u);

  // Past 4 GB: the high word carries the position and the size (a sparse file).
  std::int32_t seekHigh = 1;
  // The high word 1 and the low word 16 form the position 4294967312. One byte written there makes
  // the size 2^32 + 17, which reads as low 17 and high 1.
  EXPECT_EQ(os::SetFilePointer(file, 16, &seekHigh, os::FILE_BEGIN), 16u);
  EXPECT_EQ(seekHigh, 1);
  ASSERT_TRUE(os::WriteFile(file, "Z", 1, &got, nullptr));
  EXPECT_EQ(os::GetFileSize(file, &high), 17u);
  EXPECT_EQ(high, 1u);
  std::int64_t size = 0;
  ASSERT_TRUE(os::GetFileSizeEx(file, &size));
  EXPECT_EQ(size, (std::int64_t{1} << 32) + 17);
  os::CloseHandle(file);

  // CREATE_ALWAYS truncates; CREATE_NEW refuses an existing file.
  file = os::CreateFile("GAME.dat", os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, 0);
  ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetFileSize(file, nullptr), 0u);
  os::CloseHandle(file);
  EXPECT_EQ(os::CreateFile("game.DAT", os::GENERIC_WRITE, 0, os::CREATE_NEW, 0), os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_EXISTS);
  EXPECT_TRUE(fs::exists(fs::path(m_root) / "Game.DAT")) << "every open found the file created first";
}

TEST_F(FileTest, OpenFailures) {
  struct Case {
    const char* name;
    std::uint32_t access, creation, error;
  };
  // MAX_PATH counts the terminating null, so a name with this many characters is already too long.
  const std::string longName(os::MAX_PATH, 'n');
  // A missing file and a missing folder on the way to it give different errors. TRUNCATE_EXISTING
  // needs write access, so with GENERIC_READ it is refused as a bad parameter, although x.bin does
  // not exist either.
  const Case cases[] = {
      {"missing.bin", os::GENERIC_READ, os::OPEN_EXISTING, os::ERROR_FILE_NOT_FOUND},
      {"NoFolder\\missing.bin", os::GENERIC_READ, os::OPEN_EXISTING, os::ERROR_PATH_NOT_FOUND},
      {"NoFolder\\new.bin", os::GENERIC_WRITE, os::CREATE_ALWAYS, os::ERROR_PATH_NOT_FOUND},
      {longName.c_str(), os::GENERIC_WRITE, os::CREATE_ALWAYS, os::ERROR_FILENAME_EXCED_RANGE},
      {"..\\escape.bin", os::GENERIC_WRITE, os::CREATE_ALWAYS, os::ERROR_ACCESS_DENIED},
      {"WYX:", os::GENERIC_READ, os::OPEN_EXISTING, os::ERROR_INVALID_NAME},
      {".", os::GENERIC_READ, os::OPEN_EXISTING, os::ERROR_ACCESS_DENIED},  // a folder
      {"x.bin", os::GENERIC_READ, os::TRUNCATE_EXISTING, os::ERROR_INVALID_PARAMETER},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(os::CreateFile(c.name, c.access, 0, c.creation, 0), os::INVALID_HANDLE_VALUE) << c.name;
    EXPECT_EQ(os::GetLastError(), c.error) << c.name;
  }
  // The refused name must not have created anything next to the data folder.
  EXPECT_FALSE(fs::exists(fs::path(m_root).parent_path() / "escape.bin"));

  // A FIFO under a file's name is refused at once, for reading and for writing
  // (an open that waited for the other end would never come back).
  ASSERT_EQ(mkfifo((m_root + "/pipe.kwn").c_str(), 0600), 0);
  for (const std::uint32_t access : {os::GENERIC_READ, os::GENERIC_WRITE, os::GENERIC_READ | os::GENERIC_WRITE}) {
    EXPECT_EQ(os::CreateFile("pipe.kwn", access, 0, os::OPEN_EXISTING, 0), os::INVALID_HANDLE_VALUE) << access;
    EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED) << access;
  }
}

TEST_F(FileTest, SharingRulesBetweenHandles) {
  Make("shared.bin", "keep me");
  os::FileHandle reader = OpenRead("shared.bin");
  ASSERT_NE(reader, os::INVALID_HANDLE_VALUE);
  os::FileHandle second = OpenRead("SHARED.BIN");
  EXPECT_NE(second, os::INVALID_HANDLE_VALUE) << "readers that share reading";
  // A writer is refused while readers do not share writing, and must not truncate.
  EXPECT_EQ(os::CreateFile("shared.bin", os::GENERIC_WRITE, os::FILE_SHARE_READ, os::CREATE_ALWAYS, 0),
            os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(os::GetLastError(), os::ERROR_SHARING_VIOLATION);
  // The size is still 7, so sharing is checked before CREATE_ALWAYS may empty the file.
  EXPECT_EQ(os::GetFileSize(reader, nullptr), 7u);
  os::CloseHandle(second);
  os::CloseHandle(reader);
  // Succeeds now that both readers are closed. Sharing works in both directions: the writer allows
  // readers, but a reader must also allow the writer that is already there.
  os::FileHandle writer = os::CreateFile("shared.bin", os::GENERIC_WRITE, os::FILE_SHARE_READ, os::OPEN_EXISTING, 0);
  ASSERT_NE(writer, os::INVALID_HANDLE_VALUE);
  EXPECT_EQ(OpenRead("shared.bin"), os::INVALID_HANDLE_VALUE) << "a reader must share writing with the writer";
  os::FileHandle tolerant =
      os::CreateFile("shared.bin", os::GENERIC_READ, os::FILE_SHARE_READ | os::FILE_SHARE_WRITE, os::OPEN_EXISTING, 0);
  EXPECT_NE(tolerant, os::INVALID_HANDLE_VALUE);
  os::CloseHandle(tolerant);
  os::CloseHandle(writer);
}

TEST_F(FileTest, OverlappedReadsCompleteThroughEventsAndPolls) {
  std::string content(100000, '\0');
  // Fills the file with a changing pattern, so misplaced or missing bytes show up in the
  // comparisons.
  for (std::size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7);
  Make("stream.bin", content);
  os::FileHandle file = OpenRead("STREAM.bin", os::FILE_FLAG_OVERLAPPED | os::FILE_FLAG_NO_BUFFERING);
  ASSERT_NE(file, os::INVALID_HANDLE_VALUE);

  // Two reads in flight, each with its own event; the second ends short at the end.
  std::vector<char> first(65536), second(65536);
  os::Overlapped a, b;
  // Manual-reset and initially unset, so the event stays set after completion, however often it is
  // waited for.
  a.event = os::CreateEvent(true, false);
  b.event = os::CreateEvent(true, false);
  b.offset = 65536;
  // For an overlapped read, false together with ERROR_IO_PENDING means that it has started, not
  // that it has failed.
  EXPECT_FALSE(os::ReadFile(file, first.data(), 65536, nullptr, &a));
  EXPECT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);
  EXPECT_FALSE(os::ReadFile(file, second.data(), 65536, nullptr, &b));
  EXPECT_EQ(os::GetLastError(), os::ERROR_IO_PENDING);

  // Waits for the second read first; the test makes no assumption about which one finishes
  // earlier.
  EXPECT_EQ(os::WaitForSingleObject(b.event, 0xFFFFFFFFu), os::WAIT_OBJECT_0);
  std::uint32_t got = 0;
  ASSERT_TRUE(os::GetOverlappedResult(file, &b, &got, false));
  // The second read starts at 65536 of 100000 bytes, so 34464 remain and it ends short without an
  // error.
  EXPECT_EQ(got, content.size() - 65536);
  EXPECT_EQ(std::memcmp(second.data(), content.data() + 65536, got), 0);
  // Polling until done, as a per-frame sync does.
  while (!os::GetOverlappedResult(file, &a, &got, false)) ASSERT_EQ(os::GetLastError(), os::ERROR_IO_INCOMPLETE);
  EXPECT_EQ(got, 65536u);
  EXPECT_EQ(std::memcmp(first.data(), content.data(), got), 0);
  EXPECT_TRUE(os::GetOverlappedResult(file, &a, &got, false)) << "asking again answers the same result";
  EXPECT_EQ(got, 65536u);

  // The operations do not move the file pointer.
  EXPECT_EQ(os::SetFilePointer(file, 0, nullptr, os::FILE_CURRENT), 0u);
  os::CloseHandle(a.event);
  os::CloseHandle(b.event);
  os::CloseHandle(file);
}

TEST_F(FileTest, OverlappedFailuresAreReported) {
  Make("small.bin", "abcdef");
  os::FileHandle file = OpenRead("small.bin", os::FILE_FLAG_OVERLAPPED);
  ASSERT_NE(file, os::INVALID_HANDLE_VALUE);
  char buffer[16];
  os::Overlapped request;
  // The file holds six bytes, so offset 6 is exactly its end. The error comes from ReadFile itself
  // and not later from the result.
  request.offset = 6;
  EXPECT_FALSE(os::ReadFile(file, buffer, 4, nullptr, &request));
  EXPECT_EQ(os::GetLastError(), os::ERROR_HANDLE_EOF) << "a read starting at the end";

  request.offset = 0;
  // Affects the next overlapped read only. The failure appears when the result is asked for, and
  // the repeated read below succeeds.
  os::FailNextOverlappedForTest(os::ERROR_GEN_FAILURE);
  EXPECT_FALSE(os::ReadFile(file, buffer, 4, nullptr, &request));
  std::uint32_t got = 99;
  // The last argument asks the call to wait for completion. The count starts at 99 to show that a
  // failure sets it to 0.
  EXPECT_FALSE(os::GetOverlappedResult(file, &request, &got, true));
  EXPECT_EQ(os::GetLastError(), os::ERROR_GEN_FAILURE);
  EXPECT_EQ(got, 0u);

  // The same record can be used again after a failure.
  EXPECT_FALSE(os::ReadFile(file, buffer, 4, nullptr, &request));
  EXPECT_TRUE(os::GetOverlappedResult(file, &request, &got, true));
  EXPECT_EQ(std::string(buffer, got), "abcd");

  // Not an overlapped handle, or no read access.
  os::FileHandle plain = OpenRead("small.bin");
  // A handle opened without FILE_FLAG_OVERLAPPED does not accept a request record.
  EXPECT_FALSE(os::ReadFile(plain, buffer, 4, nullptr, &request));
  EXPECT_EQ(os::GetLastError(), os::ERROR_INVALID_PARAMETER);
  os::CloseHandle(plain);
  os::FileHandle writeOnly =
      os::CreateFile("other.bin", os::GENERIC_WRITE, 0, os::CREATE_ALWAYS, os::FILE_FLAG_OVERLAPPED);
  ASSERT_NE(writeOnly, os::INVALID_HANDLE_VALUE);
  EXPECT_FALSE(os::ReadFile(writeOnly, buffer, 4, nullptr, &request));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ACCESS_DENIED);
  os::CloseHandle(writeOnly);

  // Closing the file and the event while a read is in flight is safe.
  os::Overlapped late;
  late.event = os::CreateEvent(false, false);
  // The handles are closed right after the start, without waiting, so the read may still be
  // running.
  EXPECT_FALSE(os::ReadFile(file, buffer, 6, nullptr, &late));
  os::CloseHandle(late.event);
  EXPECT_TRUE(os::CloseHandle(file));
}

TEST_F(FileTest, FoldersAttributesAndFreeSpace) {
  EXPECT_TRUE(os::CreateDirectory("Saves"));
  EXPECT_FALSE(os::CreateDirectory("SAVES"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(os::CreateDirectory("saves\\Slot1"));
  EXPECT_TRUE(fs::is_directory(fs::path(m_root) / "Saves" / "Slot1"));
  // CreateDirectory makes just the last folder of the path, so a missing parent is an error.
  EXPECT_FALSE(os::CreateDirectory("none\\deeper"));
  EXPECT_EQ(os::GetLastError(), os::ERROR_PATH_NOT_FOUND);

  // Attributes are found in any letter case, and a folder answers exactly the directory flag.
  EXPECT_EQ(os::GetFileAttributes("SAVES\\slot1"), os::FILE_ATTRIBUTE_DIRECTORY);
  Make("saves\\slot1\\a.sav", "1");
  EXPECT_EQ(os::GetFileAttributes("Saves\\Slot1\\A.SAV"), os::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(os::GetFileAttributes("Saves\\nothing"), os::INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND);
  EXPECT_TRUE(os::DeleteFile("SAVES\\SLOT1\\a.sav"));
  // The file was deleted under a different spelling, so asking again must fail.
  EXPECT_EQ(os::GetFileAttributes("Saves\\Slot1\\a.sav"), os::INVALID_FILE_ATTRIBUTES);

  std::uint64_t toCaller = 0, total = 0, free = 0;
  ASSERT_TRUE(os::GetDiskFreeSpaceEx("Saves\\", &toCaller, &total, &free));
  EXPECT_GT(total, 0u);
  // The space open to the caller can be smaller than the free space, because a file system may
  // reserve some of it.
  EXPECT_LE(toCaller, free);
  EXPECT_LE(free, total);
  std::uint32_t sectorsPerCluster = 0, bytesPerSector = 0, freeClusters = 0, clusters = 0;
  ASSERT_TRUE(os::GetDiskFreeSpace("\\", &sectorsPerCluster, &bytesPerSector, &freeClusters, &clusters));
  // Sectors are reported as 512 bytes, and a cluster is made of at least one of them.
  EXPECT_EQ(bytesPerSector, 512u);
  EXPECT_GE(sectorsPerCluster, 1u);
}

}  // namespace
