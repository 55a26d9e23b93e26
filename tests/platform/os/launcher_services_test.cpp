// The services the launcher asks of the platform: process start with an argument vector
// and its capture, the diagnostic provider, text conversion, version blocks, string 132.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/os/dxdiag.h"
#include "platform/os/process.h"
#include "platform/os/system.h"
#include "platform/os/text.h"
#include "platform/os/version.h"
#include "tests/support/temp_folder.h"

namespace {

TEST(ProcessStart, TheRecorderAndTheCaptureFileTakeTheStartInsteadOfTheSystem) {
  std::vector<os::StartedProcess> started;
  // Starts are written into this local vector, so the recorder is taken away again before the
  // vector goes out of scope.
  os::SetProcessRecorderForTest(&started);
  EXPECT_TRUE(os::StartProcessWithArguments("dir\\game", {"game", "-a b"}));
  os::SetProcessRecorderForTest(nullptr);
  ASSERT_EQ(started.size(), 1u);
  // The backslash of the program path becomes a slash, while the arguments are kept as given: "-a
  // b" stays one argument despite its space.
  EXPECT_EQ(started[0].program, "dir/game");
  EXPECT_EQ(started[0].arguments, (std::vector<std::string>{"game", "-a b"}));
  EXPECT_EQ(started[0].directory, std::filesystem::current_path().string());

  const auto folder = playcore_test::UniqueTempFolder("capture");
  const std::string capture = (folder / "capture.txt").string();
  setenv("PLAYCORE_PROCESS_CAPTURE", capture.c_str(), 1);
  // The old command-line form goes the same way, its program as argv[0].
  EXPECT_TRUE(os::StartProcess("/no/such/program", "one \"two three\""));
  EXPECT_TRUE(os::StartProcessWithArguments("/no/such/other", {"other"}));
  unsetenv("PLAYCORE_PROCESS_CAPTURE");
  std::stringstream text;
  text << std::ifstream(capture).rdbuf();
  const std::string cwd = std::filesystem::current_path().string();
  // Each start is one block: a program line, one line per argument, the directory, then an empty
  // line. The second block follows the first, so the file is appended to. The quotes group "two
  // three" into one argument and are then dropped.
  EXPECT_EQ(text.str(), "program /no/such/program\nargument /no/such/program\nargument one\nargument two three\n"
                        "directory " + cwd + "\n\nprogram /no/such/other\nargument other\ndirectory " + cwd + "\n\n");
  // With the capture variable unset, the start is really attempted, and it fails because the
  // program does not exist.
  EXPECT_FALSE(os::StartProcessWithArguments("/no/such/program", {"x"})) << "without a hook it really starts";
  std::filesystem::remove_all(folder);
}

TEST(DxDiagProvider, NumbersAreUnsigned32BitDecimalsAndLettersText) {
  const auto folder = playcore_test::UniqueTempFolder("dxdiag");
  const std::string ini = (folder / "registry.ini").string();
  // 4294967295 is the largest value 32 unsigned bits can hold. The minus sign of -1 does not fit
  // an unsigned number, so that entry comes back as text. The letter is two bytes of UTF-8 and
  // must come back as one UTF-16 unit.
  std::ofstream(ini) << "[DxDiag_SystemInfo]\ndwDirectXVersionMajor=4294967295\ndwDirectXVersionMinor=-1\n"
                        "szDirectXVersionLetter=\xC3\xA9\n";
  setenv("PLAYCORE_REGISTRY_INI", ini.c_str(), 1);
  os::DxDiagValue value;
  ASSERT_TRUE(os::DxDiagGetProp("DxDiag_SystemInfo", "dwDirectXVersionMajor", &value));
  EXPECT_EQ(value.type, os::VT_UI4);
  EXPECT_EQ(value.ulVal, 4294967295u);
  ASSERT_TRUE(os::DxDiagGetProp("DxDiag_SystemInfo", "dwDirectXVersionMinor", &value));
  EXPECT_EQ(value.type, os::VT_BSTR) << "not a number";
  ASSERT_TRUE(os::DxDiagGetProp("DxDiag_SystemInfo", "szDirectXVersionLetter", &value));
  EXPECT_EQ(value.type, os::VT_BSTR);
  EXPECT_EQ(value.bstrVal, u"\u00e9");
  // The property exists in the file, but under another container, so the container name has to
  // match too.
  EXPECT_FALSE(os::DxDiagGetProp("DxDiag_Other", "dwDirectXVersionMajor", &value));

  // Without a file: 9, 0, "c".
  setenv("PLAYCORE_REGISTRY_INI", (folder / "none.ini").c_str(), 1);
  ASSERT_TRUE(os::DxDiagGetProp("DxDiag_SystemInfo", "dwDirectXVersionMajor", &value));
  EXPECT_EQ(value.ulVal, 9u);
  ASSERT_TRUE(os::DxDiagGetProp("DxDiag_SystemInfo", "dwDirectXVersionMinor", &value));
  EXPECT_EQ(value.ulVal, 0u);
  ASSERT_TRUE(os::DxDiagGetProp("DxDiag_SystemInfo", "szDirectXVersionLetter", &value));
  EXPECT_EQ(value.bstrVal, u"c");
  unsetenv("PLAYCORE_REGISTRY_INI");
  std::filesystem::remove_all(folder);
}

TEST(TextConversion, RoundTripsOrRefuses) {
  std::u16string wide;
  std::string narrow;
  // One character of each UTF-8 length, from one to four bytes. The ten bytes become five UTF-16
  // units, because the last character needs a surrogate pair.
  ASSERT_TRUE(os::Utf8ToUtf16("a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", &wide));
  EXPECT_EQ(wide, u"a\u00e9\u20ac\U0001F600");
  ASSERT_TRUE(os::Utf16ToUtf8(wide, &narrow));
  EXPECT_EQ(narrow, "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  // In order: a byte UTF-8 never uses, a lead byte with nothing after it, an overlong slash, an
  // encoded surrogate, U+110000 just past the last code point, and a continuation byte without a
  // lead.
  for (const char* bad : {"\xFF", "\xC3", "\xC0\xAF", "\xED\xA0\x80", "\xF4\x90\x80\x80", "a\x80"})
    EXPECT_FALSE(os::Utf8ToUtf16(bad, &wide)) << bad;
  // A high surrogate with nothing after it, then a low surrogate with no high one before it;
  // neither half has a UTF-8 form.
  EXPECT_FALSE(os::Utf16ToUtf8(std::u16string(1, char16_t(0xD800)), &narrow));
  EXPECT_FALSE(os::Utf16ToUtf8(std::u16string(1, char16_t(0xDC00)) + u"x", &narrow));
}

TEST(VersionResources, TheFixedPartGivesTheFileVersion) {
  // VS_VERSIONINFO: lengths and type, "VS_VERSION_INFO\0" in UTF-16, padding, the fixed part.
  std::vector<std::uint8_t> block = {0, 0, 52, 0, 0, 0};
  // Each letter is written low byte first with a zero high byte. Six header bytes and 15 letters
  // of two bytes reach offset 36, and the four zeros that follow reach 40, a multiple of four.
  for (char16_t c : std::u16string(u"VS_VERSION_INFO")) block.insert(block.end(), {std::uint8_t(c), 0});
  block.insert(block.end(), {0, 0, 0, 0});  // terminator and padding to 40
  // Thirteen 32-bit words make the 52 bytes announced in the header. First come the signature and
  // the structure version, then the high and low halves of the file version; the words not listed
  // are zero.
  const std::uint32_t fixed[13] = {0xFEEF04BDu, 0x10000, 0x00040009, 0x00000904};
  block.insert(block.end(), reinterpret_cast<const std::uint8_t*>(fixed),
               reinterpret_cast<const std::uint8_t*>(fixed) + sizeof fixed);
  std::uint32_t ms = 0, ls = 0;
  ASSERT_TRUE(os::VerQueryFileVersion(block.data(), static_cast<std::uint32_t>(block.size()), &ms, &ls));
  EXPECT_EQ(ms, 0x00040009u);
  EXPECT_EQ(ls, 0x00000904u);
  // The whole block is 92 bytes. With 91 the fixed part would run past the end, so the query must
  // refuse it.
  EXPECT_FALSE(os::VerQueryFileVersion(block.data(), static_cast<std::uint32_t>(block.size() - 1), &ms, &ls));
  // Offset 40 holds the first byte of the signature, so this one change makes the fixed part
  // unrecognisable while all lengths stay right.
  block[40] = 0;  // signature broken
  EXPECT_FALSE(os::VerQueryFileVersion(block.data(), static_cast<std::uint32_t>(block.size()), &ms, &ls));
  // This host has no system folder of modules and no version blocks.
  char16_t folder[8] = {u'x'};
  EXPECT_EQ(os::GetSystemDirectory(folder, 8), 0u);
  EXPECT_EQ(os::GetFileVersionInfoSize(u"/bin/sh"), 0u);
}

TEST(LauncherTitle, TheSameTextInEveryLanguageSlot) {
  const std::uint16_t saved = os::GetStringTableLanguage();
  for (std::uint16_t language : {os::LANG_NEUTRAL, os::LANG_GERMAN, os::LANG_ENGLISH, os::LANG_FRENCH,
                                 os::LANG_ITALIAN, os::LANG_DUTCH, os::LANG_SPANISH, std::uint16_t(0x11)}) {
    os::SetStringTableLanguage(language);
    char buffer[520];
    // The result is the number of characters without the terminator: 7 + 1 + 4 = 12.
    EXPECT_EQ(os::LoadString(132, buffer, sizeof buffer), 12);
    EXPECT_STREQ(buffer, "Velmora Demo");
  }
  os::SetStringTableLanguage(saved);
}

}  // namespace
