/*
 * Checks the system services of the platform layer: display modes, starting programs, and the
 * folder and path queries. The display tests rely on the fixed values of the headless backend,
 * while the others work on the real file system and environment. Overrides and environment
 * variables are shared by the whole process, so each test that changes one puts it back. Paths
 * handed to the engine are expected with backslashes, whatever the host uses.
 */
#include "platform/os/system.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "platform/os/detail/command_line.h"
#include "platform/os/thread.h"

namespace {

TEST(DisplayModes, HeadlessDesktopModeListAndTestOverride) {
  os::DisplayMode mode;
  ASSERT_TRUE(os::GetDesktopDisplayMode(&mode));
  EXPECT_EQ(mode.width, 800);
  EXPECT_EQ(mode.height, 600);
  EXPECT_EQ(mode.bitsPerPixel, 32);
  EXPECT_EQ(mode.refreshRate, 60);

  // The fields are width, height, bits per pixel and refresh rate.
  const os::DisplayMode wide{1920, 1080, 32, 75};
  os::SetDesktopDisplayModeForTest(&wide);
  ASSERT_TRUE(os::GetDesktopDisplayMode(&mode));
  EXPECT_EQ(mode.width, 1920);
  EXPECT_EQ(mode.refreshRate, 75);
  // Null removes the override, so the headless 800 by 600 must come back.
  os::SetDesktopDisplayModeForTest(nullptr);
  ASSERT_TRUE(os::GetDesktopDisplayMode(&mode));
  EXPECT_EQ(mode.width, 800);
  EXPECT_FALSE(os::GetDesktopDisplayMode(nullptr));

  const int count = os::EnumDisplayModes(nullptr, 0);
  ASSERT_EQ(count, 6);
  // The entries start out zeroed, so an entry that is still zero was not written. The call with
  // capacity 2 may fill only entries 0 and 1.
  std::vector<os::DisplayMode> modes(8);
  EXPECT_EQ(os::EnumDisplayModes(modes.data(), 2), 6) << "answers the total, writes at most capacity";
  EXPECT_EQ(modes[2].width, 0) << "nothing past capacity";
  EXPECT_EQ(os::EnumDisplayModes(modes.data(), 8), 6);
  const int expected[6][2] = {{640, 480}, {800, 600}, {1024, 768}, {1280, 720}, {1280, 1024}, {1920, 1080}};
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(modes[i].width, expected[i][0]);
    EXPECT_EQ(modes[i].height, expected[i][1]);
    EXPECT_EQ(modes[i].bitsPerPixel, 32);
    EXPECT_EQ(modes[i].refreshRate, 60);
  }
}

TEST(StartProcess, ArgumentsSplitOnBlanksWithQuotes) {
  // Quotes only switch blank splitting off and on and are dropped, so they may sit inside a word:
  // pre"fix post"end is one argument. An empty pair still makes an argument, a missing closing
  // quote runs to the end, backslashes are ordinary characters, and shell signs mean nothing.
  const struct {
    const char* text;
    std::vector<std::string> args;
  } cases[] = {
      {nullptr, {}},
      {"", {}},
      {"   ", {}},
      {"a b\tc", {"a", "b", "c"}},
      {"  -x   -y  ", {"-x", "-y"}},
      {"\"C:\\Program Files\\x.exe\" /s", {"C:\\Program Files\\x.exe", "/s"}},
      {"pre\"fix post\"end next", {"prefix postend", "next"}},
      {"\"\" a", {"", "a"}},
      {"\"unterminated quote", {"unterminated quote"}},
      {"a;rm -rf $HOME", {"a;rm", "-rf", "$HOME"}},
  };
  for (const auto& c : cases) EXPECT_EQ(os::detail::SplitCommandLine(c.text), c.args) << (c.text ? c.text : "(null)");
}

TEST(StartProcess, RunsWithoutAShell) {
  // The blank in the folder name is deliberate: unquoted, it would split the path into two
  // arguments.
  const std::string dir = ::testing::TempDir() + "start process " + std::to_string(getpid());
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  const std::string file = dir + "/made;by touch";
  // The quoted argument keeps its blanks and the semicolon reaches touch unchanged.
  ASSERT_TRUE(os::StartProcess("touch", ("\"" + file + "\"").c_str()));
  struct stat info;
  bool exists = false;
  // StartProcess does not wait for the program, so the file is polled for up to 500 times 10 ms,
  // or 5 seconds. The assignment inside the condition ends the loop as soon as stat succeeds.
  for (int i = 0; i < 500 && !(exists = stat(file.c_str(), &info) == 0); ++i) os::Sleep(10);
  EXPECT_TRUE(exists) << file;
  EXPECT_FALSE(os::StartProcess("/nonexistent/program", "")) << "a program that cannot start fails";
  EXPECT_FALSE(os::StartProcess(nullptr, ""));
  std::remove(file.c_str());
  rmdir(dir.c_str());
}

// Restores an environment variable at the end of the scope, and removes it if it was not set
// before. Only the pointer to the name is kept, so the name must outlive the guard; string
// literals do.
class EnvGuard {
 public:
  explicit EnvGuard(const char* name) : m_name(name) {
    const char* value = std::getenv(name);
    m_had = value != nullptr;
    // The value is copied because a later setenv may invalidate the pointer from getenv.
    if (value) m_value = value;
  }
  ~EnvGuard() {
    if (m_had) {
      setenv(m_name, m_value.c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }

 private:
  const char* m_name;
  bool m_had = false;
  std::string m_value;
};

TEST(Folders, DocumentsFolderInBackslashForm) {
  // The guards must exist before the first setenv, or they would save the test's own values.
  EnvGuard documents("XDG_DOCUMENTS_DIR"), home("HOME");
  char buffer[256];
  setenv("XDG_DOCUMENTS_DIR", "/data/docs/", 1);
  ASSERT_TRUE(os::GetDocumentsFolder(buffer, sizeof buffer));
  // The slash at the end is dropped as well as turned round.
  EXPECT_STREQ(buffer, "\\data\\docs");
  setenv("XDG_DOCUMENTS_DIR", "relative", 1);
  setenv("HOME", "/home/player", 1);
  ASSERT_TRUE(os::GetDocumentsFolder(buffer, sizeof buffer));
  EXPECT_STREQ(buffer, "\\home\\player\\Documents") << "a relative setting is not used";
  unsetenv("XDG_DOCUMENTS_DIR");
  EXPECT_FALSE(os::GetDocumentsFolder(buffer, 10)) << "too small";
  EXPECT_STREQ(buffer, "");
  // "\home\player\Documents" has 22 characters, so 23 bytes are the smallest buffer that works.
  EXPECT_TRUE(os::GetDocumentsFolder(buffer, 23));
}

TEST(Folders, FreeSpaceMediaCenterAndProgramPath) {
  // 0 stands for failure, so a missing folder cannot be told from a full disk.
  EXPECT_GT(os::GetFreeDiskSpace(::testing::TempDir().c_str()), 0u);
  EXPECT_EQ(os::GetFreeDiskSpace("/nonexistent/folder"), 0u);
  EXPECT_EQ(os::GetFreeDiskSpace(nullptr), 0u);
  EXPECT_FALSE(os::IsMediaCenterAvailable());

  char path[4096];
  const std::size_t length = os::GetModuleFileName(path, sizeof path);
  ASSERT_GT(length, 0u);
  EXPECT_EQ(path[0], '\\');
  EXPECT_EQ(std::strchr(path, '/'), nullptr);
  // Ties the test to the name of its own program; renaming the test binary breaks it.
  EXPECT_NE(std::strstr(path, "test_platform_os"), nullptr) << path;
  // The returned length leaves out the terminator, so a buffer of exactly that size is one byte
  // short.
  EXPECT_EQ(os::GetModuleFileName(path, length), 0u) << "a buffer without room for the terminator";
}

}  // namespace
