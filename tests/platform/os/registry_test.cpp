/*
 * Checks RegQueryString against its built-in defaults and against an INI file named by an
 * environment variable. The fixture points that variable at a path unique to the process and makes
 * sure no file is there, so each test starts with the defaults. Write then creates the file, and
 * its mere existence switches the defaults off.
 */
#include "platform/os/registry.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    m_path = ::testing::TempDir() + "registry-" + std::to_string(getpid()) + ".ini";
    // A leftover file would hide the defaults, even if it were empty of matching keys.
    std::remove(m_path.c_str());
    setenv("PLAYCORE_REGISTRY_INI", m_path.c_str(), 1);
  }
  void TearDown() override {
    std::remove(m_path.c_str());
    unsetenv("PLAYCORE_REGISTRY_INI");
  }
  void Write(const char* text) {
    std::FILE* file = std::fopen(m_path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    std::fputs(text, file);
    std::fclose(file);
  }
  static std::string Query(const char* key, const char* name, std::size_t capacity = 64, bool* ok = nullptr) {
    // The '#' filling tells the two kinds of failure apart: a failed query must still empty the
    // buffer, and one that leaves it untouched shows up as "<dirty>".
    std::string buffer(capacity, '#');
    const bool found = os::RegQueryString(key, name, buffer.data(), capacity);
    if (ok) *ok = found;
    return found ? std::string(buffer.c_str()) : (buffer.c_str()[0] == '\0' ? "<none>" : "<dirty>");
  }
  std::string m_path;
};

TEST_F(Registry, DefaultsAnswerWithoutAFile) {
  EXPECT_EQ(Query("SOFTWARE\\Microsoft\\DirectX", "Version"), "4.09.00.0904");
  EXPECT_EQ(Query("software\\microsoft\\directx\\", "VERSION"), "4.09.00.0904") << "case-insensitive";
  EXPECT_EQ(Query("SOFTWARE\\Microsoft\\DirectX", "InstalledVersion"), "<none>");
  EXPECT_EQ(Query("SOFTWARE\\Other", "Version"), "<none>");
  EXPECT_EQ(Query("SOFTWARE\\Microsoft\\DirectX", "Version", 12), "<none>") << "12 bytes cannot hold 12 characters and a terminator";
  EXPECT_EQ(Query("SOFTWARE\\Microsoft\\DirectX", "Version", 13), "4.09.00.0904");
  EXPECT_FALSE(os::RegQueryString("SOFTWARE\\Microsoft\\DirectX", "Version", nullptr, 10));
}

TEST_F(Registry, AFileReplacesTheDefaults) {
  // Mixes line endings, comment signs, blanks and quotes around a value, and key case. The header
  // without a bracket must also end the section before it, or its Path line could replace the one
  // expected below.
  Write("; test registry\r\n"
        "[software\\MICROSOFT\\DirectX]\r\n"
        "  version = \"4.08.00.0400\"  \r\n"
        "# comment\n"
        "[SOFTWARE\\Vendor\\Game]\n"
        "Path=C:\\Games\\Velmora\n"
        "Empty=\n"
        "Broken line without equals\n"
        "[Unclosed\n"
        "Path=not this\n");
  EXPECT_EQ(Query("SOFTWARE\\Microsoft\\DirectX", "Version"), "4.08.00.0400");
  EXPECT_EQ(Query("SOFTWARE\\Vendor\\Game", "Path"), "C:\\Games\\Velmora");
  bool ok = false;
  EXPECT_EQ(Query("SOFTWARE\\Vendor\\Game", "Empty", 64, &ok), "");
  EXPECT_TRUE(ok) << "an empty value exists";
  EXPECT_EQ(Query("Unclosed", "Path"), "<none>");

  // The file is rewritten between two queries with no reload call, so the new content has to be
  // picked up by the next query.
  Write("[SOFTWARE\\Vendor\\Game]\nPath=x\n");
  EXPECT_EQ(Query("SOFTWARE\\Microsoft\\DirectX", "Version"), "<none>") << "no default once a file exists";
}

}  // namespace
