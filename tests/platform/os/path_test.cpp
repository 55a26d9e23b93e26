/*
 * Checks how engine-style names, with backslashes, drive letters and any case, turn into host
 * paths, using real files in a temporary directory. Each test gets a fresh tree that SetUp
 * registers as the data folder. Resolve then reduces every answer to a path relative to that tree,
 * or to "!" and the error number, so that tests compare plain strings. The data folder is shared
 * by the whole process, so it has to be set before a test resolves anything and unset before the
 * tree is deleted.
 */
#include "platform/os/path.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/file.h"
#include "platform/os/log.h"

namespace {

namespace fs = std::filesystem;

class DataFolderTest : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the X characters in place, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/playcore_path_XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    m_root = pattern;
    Touch("Data/Levels/Level01.KWN");
    Touch("Shader/Win32/shfct.bin");
    Touch("readme.txt");
    os::SetDataFolder(m_root.c_str());
  }
  void TearDown() override {
    // Unset before the tree is removed, so that the process is not left with a data folder that no
    // longer exists.
    os::SetDataFolder(nullptr);
    fs::remove_all(m_root);
  }
  void Touch(const std::string& relative) {
    const fs::path path = fs::path(m_root) / relative;
    fs::create_directories(path.parent_path());
    // The temporary stream is closed at the end of this statement, so the file is on disk before
    // the next lookup.
    std::ofstream(path) << "x";
  }
  // Resolved host path relative to the data folder, or "!<error>" when refused.
  std::string Resolve(const std::string& name) {
    char buffer[1024];
    const std::size_t length = os::ResolvePath(name.c_str(), buffer, sizeof buffer);
    if (!length) return "!" + std::to_string(os::GetLastError());
    const std::string host(buffer, length);
    // The slash is part of the compared prefix, so a sibling folder whose name merely starts with
    // the root's name is not mistaken for its content. A path outside the root comes back whole.
    if (host.rfind(m_root + "/", 0) == 0) return host.substr(m_root.size() + 1);
    return host == m_root ? std::string(".") : host;
  }
  std::string m_root;
};

TEST_F(DataFolderTest, NamesResolveIgnoringCaseAndStayInsideTheFolder) {
  const std::string refused = "!" + std::to_string(os::ERROR_ACCESS_DENIED);
  struct Case {
    std::string name, expected;
  };
  const Case cases[] = {
      {"Data\\Levels\\Level01.KWN", "Data/Levels/Level01.KWN"},
      {"data\\levels\\LEVEL01.kwn", "Data/Levels/Level01.KWN"},
      {"DATA/Levels/level01.Kwn", "Data/Levels/Level01.KWN"},
      {".\\Shader\\WIN32\\\\SHFCT.BIN", "Shader/Win32/shfct.bin"},
      {"Data\\..\\README.TXT", "readme.txt"},
      {"c:Data\\levels\\level01.kwn", "Data/Levels/Level01.KWN"},
      {"Data\\Levels\\Level01.KWN;1", "Data/Levels/Level01.KWN"},
      // Missing leaves keep their case under the folders found ignoring case.
      {"data\\levels\\New.kwn", "Data/Levels/New.kwn"},
      {"data\\NewDir\\X.bin", "Data/NewDir/X.bin"},
      {"", "!" + std::to_string(os::ERROR_PATH_NOT_FOUND)},
      {"..\\outside.txt", refused},
      {"Data\\..\\..\\outside.txt", refused},
      {"WYX:GAME.KWN", "!" + std::to_string(os::ERROR_INVALID_NAME)},
      {std::string(os::MAX_PATH, 'a'), "!" + std::to_string(os::ERROR_FILENAME_EXCED_RANGE)},
  };
  for (const Case& c : cases) EXPECT_EQ(Resolve(c.name), c.expected) << "name: " << c.name;
}

TEST_F(DataFolderTest, AbsoluteNamesInEngineForm) {
  std::string engineRoot = m_root;
  for (char& c : engineRoot)
    if (c == '/') c = '\\';
  EXPECT_EQ(Resolve("C:" + engineRoot + "\\DATA\\levels\\level01.kwn"), "Data/Levels/Level01.KWN");
  // Entering the data folder and climbing out of it again is refused.
  EXPECT_EQ(Resolve(engineRoot + "\\Data\\..\\..\\x"), "!" + std::to_string(os::ERROR_ACCESS_DENIED));

  // Outside the data folder the disk is scanned on a miss.
  os::SetDataFolder((m_root + "/Data").c_str());
  // Shader is now a sibling of the data folder, and Resolve still strips m_root, which lies one
  // level above it.
  std::string upper = m_root + "/SHADER/win32/SHFCT.BIN";
  EXPECT_EQ(Resolve(upper), "Shader/Win32/shfct.bin");
  // The file exists one level up, so the refusal is about leaving the folder and not about a
  // missing file.
  EXPECT_EQ(Resolve("..\\readme.txt"), "!" + std::to_string(os::ERROR_ACCESS_DENIED));
  EXPECT_EQ(Resolve("LEVELS\\LEVEL01.KWN"), "Data/Levels/Level01.KWN");
}

TEST_F(DataFolderTest, FilesAddedAfterIndexingAreFound) {
  // The index is taken before the files below exist, so they can only be found by looking at the
  // disk again.
  os::IndexDataFolder();
  Touch("Data/Levels/Later.KWN");
  Touch("Data/Fresh/Deep/Inner.bin");
  EXPECT_EQ(Resolve("data/levels/later.kwn"), "Data/Levels/Later.KWN");
  EXPECT_EQ(Resolve("DATA/FRESH/DEEP/INNER.BIN"), "Data/Fresh/Deep/Inner.bin");

  // A file replaced by one spelled differently is found under its new name.
  fs::remove(fs::path(m_root) / "readme.txt");
  Touch("README.TXT");
  EXPECT_EQ(Resolve("ReadMe.txt"), "README.TXT");
}

TEST_F(DataFolderTest, NamesDifferingOnlyInCaseAreReported) {
  // Needs a case-sensitive file system, or both calls would touch one file. 'W' (0x57) sorts
  // before 'w' (0x77), so TWIN.txt is the name that wins.
  Touch("Data/Twin.txt");
  Touch("Data/TWIN.txt");
  os::SetLogLevelForTest(os::LogLevel::Warn);
  testing::internal::CaptureStderr();
  os::IndexDataFolder();
  const std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("differ only in case"), std::string::npos) << log;
  // The first name in byte order is the one used.
  EXPECT_EQ(Resolve("data/twin.TXT"), "Data/TWIN.txt");
}

TEST_F(DataFolderTest, BufferTooSmallFails) {
  // The name alone has 10 characters, so 8 bytes cannot hold even the part below the root.
  char small[8];
  EXPECT_EQ(os::ResolvePath("readme.txt", small, sizeof small), 0u);
  EXPECT_EQ(os::GetLastError(), os::ERROR_FILENAME_EXCED_RANGE);
}

}  // namespace
