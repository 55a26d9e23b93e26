// The file manager: open modes and kinds, path resolution against the roots,
// zero filling, the "WYX:" device, the save path and the file-system prompts.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temp_folder.h"
#include "core/objects/app_shell.h"
#include "core/io/file_manager.h"
#include "core/runtime/memory.h"
#include "core/io/save_device.h"
#include "core/io/stream.h"
#include "core/io/stream_memory.h"
#include "gfx/core/engine.h"
#include "gfx/core/fs.h"
#include "gfx/core/stream.h"
#include "platform/os/file.h"
#include "tests/support/kwn_writer.h"

namespace {

namespace fs = std::filesystem;

// Fixture giving a test an empty temporary folder as its data root, so a name resolved against
// that root finds only what the test wrote. The manager belongs to g_App and is fetched again for
// every test, because TearDown shuts the engine core down.
struct FileManager : ::testing::Test {
  void SetUp() override {
    InitEngineOnce();
    m_pFiles = g_App.pFileManager;
    m_Data = playcore_test::UniqueTempFolder("playcore_files");
    // The "/" matters: SetDataRoot adds a backslash to a root that ends in no separator, and one
    // already there is kept.
    m_pFiles->SetDataRoot((m_Data.string() + "/").c_str());
  }
  void TearDown() override {
    // Runs whether or not the test opened the file systems, and a second time after
    // FileManagerDevice has closed them, so closing nothing has to stay harmless. The folder goes
    // last, when the manager and the core are done with its files.
    CloseFileSystems();
    ShutdownEngineCore();
    fs::remove_all(m_Data);
  }
  void Write(const std::string& relative, const kwn::Bytes& bytes) {
    // Missing parent folders are made first, so a name such as "lvl001/Lvl01.kwn" can be written
    // directly. A failed ASSERT in this helper leaves the helper, not the test that called it.
    fs::create_directories((m_Data / relative).parent_path());
    ASSERT_TRUE(kwn::WriteFile((m_Data / relative).string(), bytes));
  }
  CKStream* OpenData(const char* name, std::uint32_t mode, bool asCurrent = false) {
    char copy[CKFileManager::kMaxPath];
    // Open takes a writable char*, hence the copy. snprintf cuts a name of kMaxPath characters to
    // kMaxPath - 1, which is still too long once the data root stands in front of it, so the
    // length test below keeps its meaning.
    std::snprintf(copy, sizeof copy, "%s", name);
    return m_pFiles->Open(copy, mode, kFileKindData, kRootData, asCurrent);
  }

  CKFileManager* m_pFiles = nullptr;
  fs::path m_Data;
};

TEST_F(FileManager, RefusedModesKindsAndNamesOpenNothing) {
  Write("A.KWN", {1, 2, 3});
  // The file exists under this very name, so a null result can come only from the mode.
  for (const std::uint32_t mode : {3u, 7u, 9u}) EXPECT_EQ(OpenData("A.KWN", mode), nullptr) << "mode " << mode;
  char name[] = "A.KWN";
  EXPECT_EQ(m_pFiles->Open(name, 0, 4, kRootData, false), nullptr) << "kind 4";
  char empty[] = "";
  EXPECT_EQ(m_pFiles->Open(empty, 0, kFileKindData, kRootData, false), nullptr);
  EXPECT_EQ(OpenData("MISSING.KWN", 0), nullptr);
  // Read straight after the failed open, since a later platform call may replace the last error.
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILE_NOT_FOUND) << "the platform's error is left for the report";
  EXPECT_EQ(OpenData(std::string(CKFileManager::kMaxPath, 'n').c_str(), 0), nullptr);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILENAME_EXCED_RANGE);
  // The same name with an accepted mode opens, which shows that the refusals above were not caused
  // by the file and left nothing behind that blocks it.
  CKStream* stream = OpenData("A.KWN", 0);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetAccessMode(), kAccessRead);
  EXPECT_EQ(m_pFiles->Close(stream), 0);
}

TEST_F(FileManager, PathsResolveAgainstTheirRootUnlessTheyCarryIt) {
  // This folder need not exist: ResolvePath is checked here on text alone. The root already ends
  // in a backslash and so is stored as it stands.
  m_pFiles->SetDataRoot("/data/game\\");
  char path[CKFileManager::kMaxPath];
  ASSERT_TRUE(m_pFiles->ResolvePath(path, sizeof path, "LVL001\\LVL01.KWN", kRootData));
  EXPECT_STREQ(path, "/data/game\\LVL001\\LVL01.KWN");
  ASSERT_TRUE(m_pFiles->ResolvePath(path, sizeof path, "/data/game\\GAME.KWN", kRootData));
  EXPECT_STREQ(path, "/data/game\\GAME.KWN") << "a name holding the root text is used unchanged";
  ASSERT_TRUE(m_pFiles->ResolvePath(path, sizeof path, "WYX:GAME.KWN", kRootData));
  EXPECT_STREQ(path, "WYX:GAME.KWN") << "a name with ':' is used unchanged";
  // kRootNone puts nothing in front, although a data root is set.
  ASSERT_TRUE(m_pFiles->ResolvePath(path, sizeof path, "GAME.KWN", kRootNone));
  EXPECT_STREQ(path, "GAME.KWN");
  // A path that does not fit its buffer fails instead of being cut.
  const std::string longName(300, 'x');
  // The root's 11 characters and the name's 300 exceed kMaxPath together. Open must refuse the
  // same name as ResolvePath does, instead of opening some shortened path.
  EXPECT_FALSE(m_pFiles->ResolvePath(path, sizeof path, longName.c_str(), kRootData));
  EXPECT_EQ(m_pFiles->Open(const_cast<char*>(longName.c_str()), 0, kFileKindData, kRootData, false), nullptr);
}

TEST_F(FileManager, RootsGainOneSeparator) {
  m_pFiles->SetDataRoot("/data/game");
  EXPECT_STREQ(m_pFiles->GetDataRoot(), "/data/game\\");
  // Either slash counts as the closing separator, so no backslash follows this one.
  m_pFiles->SetDataRoot("/data/game/");
  EXPECT_STREQ(m_pFiles->GetDataRoot(), "/data/game/");
  m_pFiles->SetSaveRoot("/home/p/Documents");
  EXPECT_STREQ(m_pFiles->GetSaveRoot(), "/home/p/Documents\\");
  // A relative root is joined to the current folder when it is set, so the stored text is absolute
  // and gains its closing backslash like the others.
  m_pFiles->SetDataRoot("relative/place");
  const std::string anchored = (fs::current_path() / "relative/place").string() + "\\";
  EXPECT_EQ(std::string(m_pFiles->GetDataRoot()), anchored) << "a relative root is anchored once";
  // One character more than kMaxPath even before a separator is added. The refusal must leave the
  // previous root in force, which is why the next check compares with the anchored path again.
  m_pFiles->SetDataRoot(("/" + std::string(CKFileManager::kMaxPath, 'r')).c_str());
  EXPECT_EQ(std::string(m_pFiles->GetDataRoot()), anchored) << "a root that does not fit is refused";
}

TEST_F(FileManager, NamesAreFoundWhateverTheirCaseOnDisk) {
  // Folder, name and extension all differ in case from the names asked for below, and those use a
  // backslash, so both the case and the separator have to be matched to the disk.
  Write("lvl001/Lvl01.kwn", {9, 8, 7, 6});
  EXPECT_TRUE(m_pFiles->FileExists("LVL001\\LVL01.KWN", kFileKindData, kRootData));
  EXPECT_FALSE(m_pFiles->FileExists("LVL001\\LVL02.KWN", kFileKindData, kRootData));
  CKStream* stream = OpenData("LVL001\\LVL01.KWN", 0);
  ASSERT_NE(stream, nullptr);
  std::uint32_t word = 0;
  EXPECT_TRUE(stream->ReadValue(&word));
  // The bytes 9, 8, 7, 6 are read as a little-endian word, the first byte lowest: 0x06070809.
  EXPECT_EQ(word, 0x06070809u);
  m_pFiles->Close(stream);
  // Through the toolkit once the file systems are open.
  ASSERT_TRUE(OpenFileSystems());
  EXPECT_TRUE(m_pFiles->FileExists("LVL001\\LVL01.KWN", kFileKindData, kRootData));
  EXPECT_TRUE(m_pFiles->FileExists("WYX:LVL001\\LVL01.KWN", kFileKindData, kRootData))
      << "the device asks the disk for the name behind its prefix";
}

// Records the size of every write.
class WriteRecorder : public CKMemoryStream {
 public:
  // The size is noted before the write is passed on, so the list holds what was asked for even
  // when the base class writes less.
  std::int32_t Write(const void* buffer, std::int32_t count) override {
    m_Sizes.push_back(count);
    return CKMemoryStream::Write(buffer, count);
  }
  std::vector<std::int32_t> m_Sizes;
};

TEST_F(FileManager, ZerosAreWrittenInDescendingChunks) {
  CKMemoryBlock block;
  // Neither number reaches 10000, so the block has to grow while the zeros are written.
  ASSERT_TRUE(block.Init(16, 4096));
  WriteRecorder stream;
  stream.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(stream.Open(&block, 1, 0));
  ASSERT_TRUE(CKFileManager::FillWithZeros(&stream, 10000));
  // The largest chunk that still fits is taken each time: 10000 - 8192 leaves 1808, less 1024
  // leaves 784, less 512 leaves 272, less 256 leaves 16. A chunk of 2048 never appears because
  // 1808 is already below it.
  EXPECT_EQ(stream.m_Sizes, (std::vector<std::int32_t>{8192, 1024, 512, 256, 16}));
  EXPECT_EQ(block.GetSize(), 10000);
  // The position is back at the start, so a caller can write its contents over the zeros without
  // seeking.
  EXPECT_EQ(stream.Tell(), 0);
  stream.Close();

  // A block that cannot grow gives a short write.
  std::uint8_t fixed[100];
  CKMemoryBlock borrowed;
  // The block works on the caller's 100 bytes, so 200 zeros cannot fit and FillWithZeros has to
  // return false. The array is declared before the block and outlives it.
  borrowed.Borrow(fixed, sizeof fixed);
  WriteRecorder small;
  small.SetAccessMode(kAccessWrite);
  ASSERT_TRUE(small.Open(&borrowed, 1, 0));
  EXPECT_FALSE(CKFileManager::FillWithZeros(&small, 200));
  small.Close();
}

TEST_F(FileManager, MemoryStreamsOpenOnABlock) {
  CKMemoryBlock block;
  ASSERT_TRUE(block.Init(64, 64));
  // For kFileKindMemory the first argument is the block itself and not a name, so no root applies.
  // Mode 2 gives a stream for both reading and writing.
  CKStream* stream = m_pFiles->Open(&block, 2, kFileKindMemory, kRootNone, false);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetAccessMode(), kAccessReadWrite);
  EXPECT_TRUE(stream->WriteValue(std::uint32_t{42}));
  EXPECT_EQ(m_pFiles->Close(stream), 0);
  // The size counts the four bytes written, not the 64 the block was set up with, and it is still
  // readable after the stream has closed.
  EXPECT_EQ(block.GetSize(), 4);
}

// Adds a running graphics engine to the base fixture, for tests that read through its device
// streams. The engine goes through init, open and start in that order, and the file systems are
// opened after it.
struct FileManagerDevice : FileManager {
  void SetUp() override {
    FileManager::SetUp();
    void* window = nullptr;
    ASSERT_EQ(GfxEngineInit(&Memory(), 0, 4096), 1);
    ASSERT_EQ(GfxEngineOpen(&window), 1);
    ASSERT_EQ(GfxEngineStart(), 1);
    ASSERT_TRUE(OpenFileSystems());
  }
  void TearDown() override {
    // The file systems close while the engine still runs; then stop, close and term undo the
    // start-up in reverse before the base fixture shuts the core down.
    CloseFileSystems();
    GfxEngineStop();
    GfxEngineClose();
    GfxEngineTerm();
    FileManager::TearDown();
  }
  static const GfxMemoryFunctions& Memory() {
    // Static, so the table stays valid however long the engine keeps its address. The entries send
    // allocation, release, resizing and zeroed allocation to the core's memory functions and drop
    // the engine's extra last argument, which those do not take.
    static const GfxMemoryFunctions functions = {
        [](std::size_t size, std::uint32_t) { return AllocMemory(size); }, [](void* block) { FreeMemory(block); },
        [](void* block, std::size_t size, std::uint32_t) { return ReallocMemory(block, size); },
        [](std::size_t count, std::size_t size, std::uint32_t) { return AllocZeroedMemory(count, size); }};
    return functions;
  }
};

TEST_F(FileManagerDevice, ACurrentStreamReadsTheSameBytesThroughTheDevice) {
  kwn::Bytes bytes;
  // The values run from 0 to 189 without wrapping, so no two bytes are equal and a read from a
  // wrong offset shows up.
  for (int i = 0; i < 64; ++i) bytes.push_back(static_cast<std::uint8_t>(i * 3));
  Write("DATA.KWN", bytes);
  CKStream* stream = OpenData("DATA.KWN", 0, true);
  ASSERT_NE(stream, nullptr);
  GfxStream* gfx = stream->GetGfxStream();
  ASSERT_NE(gfx, nullptr);
  std::uint8_t head[4] = {};
  ASSERT_EQ(stream->Read(head, 4), 4);
  std::uint8_t middle[8] = {};
  ASSERT_EQ(GfxStreamRead(gfx, middle, 8), 8u);
  EXPECT_EQ(std::memcmp(middle, bytes.data() + 4, 8), 0);
  EXPECT_EQ(stream->Tell(), 12) << "both positions move together";
  // The position is 12 after 4 bytes through the stream and 8 through the device. Skipping 4 on
  // the device side brings it to 16, so the stream's next byte must be bytes[16].
  ASSERT_NE(GfxStreamSkip(gfx, 4), nullptr);
  std::uint8_t next = 0;
  ASSERT_EQ(stream->Read(&next, 1), 1);
  EXPECT_EQ(next, bytes[16]);
  EXPECT_EQ(m_pFiles->Close(stream), 0);

  // Modes 4..7 lend nothing to the device.
  stream = OpenData("DATA.KWN", 4, true);
  ASSERT_NE(stream, nullptr);
  EXPECT_EQ(stream->GetGfxStream(), nullptr);
  m_pFiles->Close(stream);

  // Closing gives the device records back: more opens than records in turn.
  for (int i = 0; i < 10; ++i) {
    stream = OpenData("DATA.KWN", 0, true);
    ASSERT_NE(stream, nullptr);
    EXPECT_NE(stream->GetGfxStream(), nullptr) << "open " << i;
    m_pFiles->Close(stream);
  }
  // An open of the device by name, with nothing handed over, fails.
  EXPECT_EQ(GfxFsOpen("WYX:", "rb"), nullptr);
}

TEST_F(FileManager, TheSavePathLiesUnderTheDocumentsFolderAndIsNeverOpened) {
  const char* oldDocuments = std::getenv("XDG_DOCUMENTS_DIR");
  // Copied, because the pointer from getenv need not survive the setenv and unsetenv calls below.
  const std::string saved = oldDocuments ? oldDocuments : "";
  const fs::path documents = m_Data / "docs";
  fs::create_directories(documents);
  setenv("XDG_DOCUMENTS_DIR", documents.c_str(), 1);
  m_pFiles->InitSaveDevice();
  CKSaveDevice* device = m_pFiles->GetSaveDevice();
  EXPECT_EQ(std::string(m_pFiles->GetSaveRoot()), documents.string() + "/");
  EXPECT_EQ(std::string(device->GetPath()), documents.string() + "/" + g_BuildInfo.publisher + "\\" +
                                                g_BuildInfo.title + "\\" + g_BuildInfo.projectName + ".sav");
  EXPECT_FALSE(fs::exists(documents / g_BuildInfo.publisher)) << "preparing the path creates nothing";
  EXPECT_FALSE(device->FoldersExist());
  EXPECT_TRUE(device->CreateFolders());
  EXPECT_TRUE(device->CreateFolders()) << "existing folders count as made";
  EXPECT_TRUE(device->FoldersExist());
  EXPECT_NE(device->GetFreeSpace(), 0u);
  // For the save kind the name is not used; the device's own path is what gets checked.
  EXPECT_FALSE(m_pFiles->FileExists("ignored", kFileKindSave, kRootNone)) << "the save file is not there";

  // Without a documents folder the path stays empty.
  const char* home = std::getenv("HOME");
  const std::string savedHome = home ? home : "";
  unsetenv("XDG_DOCUMENTS_DIR");
  // HOME has to go as well, since the folder could otherwise be derived from it.
  unsetenv("HOME");
  char folder[64];
  EXPECT_FALSE(GetDocumentsFolder(folder, sizeof folder));
  // The environment is shared by the whole process, so it is put back for later tests. The checks
  // since the first setenv are EXPECTs, which do not return early and skip this.
  if (home) setenv("HOME", savedHome.c_str(), 1);
  if (oldDocuments) setenv("XDG_DOCUMENTS_DIR", saved.c_str(), 1);
}

TEST_F(FileManager, FileSystemPromptsFollowTheStatus) {
  // Pairs of status and prompt number. -1 means no prompt, and statuses 6 and 7 share prompt 202.
  const std::int32_t expected[][2] = {{2, -1}, {3, 204}, {4, 200}, {5, 201}, {6, 202}, {7, 202}};
  for (const auto& pair : expected) EXPECT_EQ(FileSystemRequestForStatus(pair[0]), pair[1]) << pair[0];
  EXPECT_EQ(GetFileSystemStatus(), 2) << "no file system open";
  EXPECT_FALSE(IsFileSystemUnavailable());
  ASSERT_TRUE(OpenFileSystems());
  // The status is set by hand to imitate a fault, which needs OpenFileSystems first so that a
  // default file system exists. Status 4 belongs to prompt 200, so that prompt is not done while
  // 201, which belongs to status 5, is.
  GfxFsGetManager()->m_pDefault->m_i32Status = 4;
  EXPECT_TRUE(IsFileSystemFaulted());
  EXPECT_TRUE(IsFileSystemUnavailable());
  EXPECT_EQ(FileSystemMessageDone(nullptr, 200, 0), 0) << "still in the state the prompt is about";
  EXPECT_NE(FileSystemMessageDone(nullptr, 201, 0), 0);
  GfxFsGetManager()->m_pDefault->m_i32Status = 2;
  EXPECT_NE(FileSystemMessageDone(nullptr, 200, 0), 0);
  EXPECT_TRUE(FindGameData());
}

}  // namespace
