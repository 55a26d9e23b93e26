/*
 * Checks how the launcher works out the installed DirectX version. GetDirectXVersion first takes
 * the provider's answer, which the tests supply through a registry file, and falls back to a table
 * of module file versions when that answer is unusable. FakeModules takes the place of the system
 * folder, so the table can be driven with chosen versions. Both ways end in one packed word that
 * can be compared as a plain number.
 */
#include "launcher/dx_version.h"

#include <gtest/gtest.h>

#include <map>

#include "tests/launcher/launcher_fixture.h"

namespace {

using launcher_test::LauncherTest;

// Packs a four-part version at 16 bits per part, the first part highest: V(4, 2, 0, 95) is
// 0x000400020000005F, so integer order is version order. Each part must stay below 65536, or it
// runs into its neighbour.
constexpr std::uint64_t V(std::uint64_t a, std::uint64_t b, std::uint64_t c, std::uint64_t d) {
  return (a << 48) | (b << 32) | (c << 16) | d;
}

// A system folder "/sys32" whose modules carry the versions given.
struct FakeModules {
  std::map<std::u16string, std::uint64_t> versions;
  std::vector<std::u16string> asked;
  DirectXFileSystem system;
  // The hook gets the address of a member and the second lambda holds this, so the object must
  // neither move nor be copied while it is installed.
  FakeModules() {
    system.systemDirectory = [](std::u16string* folder) {
      *folder = u"/sys32";
      return true;
    };
    system.fileVersion = [this](const std::u16string& path, std::uint32_t* ms, std::uint32_t* ls) {
      // Recorded before the lookup, so modules that are not found are counted too.
      asked.push_back(path);
      const auto found = versions.find(path.substr(path.rfind(u'/') + 1));
      // A module missing from the map fails and leaves both halves untouched. For a found one,
      // V(5, 1, 2258, 400) splits into ms 0x00050001 and ls 0x08D20190.
      if (found == versions.end()) return E_FAIL;
      *ms = static_cast<std::uint32_t>(found->second >> 32);
      *ls = static_cast<std::uint32_t>(found->second);
      return S_OK;
    };
    SetDirectXFileSystemForTest(&system);
  }
  ~FakeModules() { SetDirectXFileSystemForTest(nullptr); }
};

TEST(DirectXVersionWord, LettersCountCaseInsensitively) {
  // The major number starts at bit 16, and a letter adds its place in the alphabet: c adds 3, z
  // adds 26 (0x1A). The blank, the digit and the accented letter add 0.
  EXPECT_EQ(DirectXVersionWord(9, 0, u'c'), 0x90003u);
  EXPECT_EQ(DirectXVersionWord(9, 0, u'C'), 0x90003u);
  EXPECT_EQ(DirectXVersionWord(9, 0, u'z'), 0x9001Au);
  EXPECT_EQ(DirectXVersionWord(9, 0, u' '), 0x90000u);
  EXPECT_EQ(DirectXVersionWord(9, 0, u'3'), 0x90000u);
  EXPECT_EQ(DirectXVersionWord(9, 0, u'\u00e9'), 0x90000u);
}

TEST_F(LauncherTest, TheDiagnosticProvidersVersionDecides) {
  struct Case {
    const char* registry;
    HRESULT result;
    std::uint32_t word;
  };
  const Case cases[] = {
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=c\n", S_OK, 0x90003},
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=C\n", S_OK, 0x90003},
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=b\n", S_OK, 0x90002},
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=\" \"\n", S_OK, 0x90000},
      {"dwDirectXVersionMajor=10\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=\" \"\n", S_OK, 0xA0000},
      // No letter, an empty one, or a major or minor that is no 32-bit number: the provider's
      // answer is dropped and the module table (here: no system folder) gives 0.0.
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\n", S_OK, 0},
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=\n", S_OK, 0},
      {"dwDirectXVersionMajor=9c\ndwDirectXVersionMinor=0\nszDirectXVersionLetter=c\n", S_OK, 0},
      {"dwDirectXVersionMajor=9\ndwDirectXVersionMinor=4294967296\nszDirectXVersionLetter=c\n", S_OK, 0},
  };
  for (const Case& c : cases) {
    SetRegistry(std::string("[DxDiag_SystemInfo]\n") + c.registry);
    // No case expects 1, so a word left unwritten fails the comparison.
    std::uint32_t word = 1;
    EXPECT_EQ(GetDirectXVersion(&word), c.result) << c.registry;
    EXPECT_EQ(word, c.word) << c.registry;
  }
  // Without a registry file the built-in values answer 9.0c.
  setenv("PLAYCORE_REGISTRY_INI", (m_folder / "none.ini").c_str(), 1);
  std::uint32_t word = 0;
  EXPECT_EQ(GetDirectXVersion(&word), S_OK);
  EXPECT_EQ(word, 0x90003u);
}

TEST_F(LauncherTest, TheModuleTableGivesTheLastRowThatHolds) {
  struct Case {
    std::map<std::u16string, std::uint64_t> versions;
    std::uint32_t major, minor;
    char16_t letter;
  };
  const Case cases[] = {
      {{}, 0, 0, u' '},
      {{{u"ddraw.dll", V(4, 2, 0, 94)}}, 0, 0, u' '},
      {{{u"ddraw.dll", V(4, 2, 0, 95)}}, 1, 0, u' '},
      {{{u"ddraw.dll", V(4, 4, 0, 68)}, {u"d3drg8x.dll", V(4, 4, 0, 70)}}, 3, 0, u'a'},
      {{{u"ddraw.dll", V(4, 6, 0, 436)}, {u"dplayx.dll", V(4, 6, 3, 518)}}, 6, 1, u'a'},
      // Rows with a major number: 5.1.2258.400 holds, a newer 6.x only satisfies the plain rows.
      {{{u"ddraw.dll", V(5, 1, 2258, 400)}}, 8, 0, u' '},
      {{{u"ddraw.dll", V(5, 1, 2258, 399)}}, 7, 0, u' '},
      {{{u"ddraw.dll", V(6, 0, 0, 0)}}, 7, 0, u' '},
      {{{u"d3d8.dll", V(4, 8, 1, 901)}}, 8, 1, u'a'},
      {{{u"d3d8.dll", V(5, 1, 2600, 900)}}, 8, 1, u' '},
      {{{u"mpg2splt.ax", V(6, 3, 1, 885)}}, 8, 1, u'b'},
      {{{u"dpnet.dll", V(5, 2, 3677, 134)}}, 8, 2, u' '},
      {{{u"ddraw.dll", V(5, 3, 0, 0)}, {u"d3d9.dll", 0}}, 9, 0, u' '},
  };
  for (const Case& c : cases) {
    // Made anew for each case; its destructor takes the hook away before the next one installs its
    // own.
    FakeModules modules;
    modules.versions = c.versions;
    std::uint32_t major = 1, minor = 1;
    char16_t letter = u'x';
    EXPECT_EQ(GetDirectXVersionFromFiles(&major, &minor, &letter), S_OK);
    EXPECT_EQ(major, c.major);
    EXPECT_EQ(minor, c.minor);
    EXPECT_EQ(letter, c.letter);
  }
  // With an empty map every lookup fails, yet all 16 modules are asked for, from ddraw.dll to
  // d3d9.dll: a failure does not stop the walk through the table.
  FakeModules modules;
  std::uint32_t major = 0, minor = 0;
  char16_t letter = 0;
  GetDirectXVersionFromFiles(&major, &minor, &letter);
  ASSERT_EQ(modules.asked.size(), 16u);
  EXPECT_EQ(modules.asked[0], u"/sys32/ddraw.dll");
  EXPECT_EQ(modules.asked[15], u"/sys32/d3d9.dll");
}

TEST_F(LauncherTest, WithoutTheProviderEvenDirect3D9IsRefused) {
  FakeModules modules;
  modules.versions = {{u"d3d9.dll", V(5, 3, 2600, 0)}};
  // The letter is left out, so the provider's answer is dropped and d3d9.dll decides. The table
  // gives 9.0 with a blank letter, hence 0x90000, which is below the required word.
  SetRegistry("[DxDiag_SystemInfo]\ndwDirectXVersionMajor=9\ndwDirectXVersionMinor=0\n");
  std::uint32_t word = 0;
  EXPECT_EQ(GetDirectXVersion(&word), S_OK);
  EXPECT_EQ(word, 0x90000u);
  EXPECT_LT(word, kRequiredDirectXVersion);
}

TEST(GetFileVersion, ResultCodes) {
  std::uint32_t ms = 0, ls = 0;
  // A null path or output is reported before the file matters: the second call names the same file
  // that gives E_FAIL below.
  EXPECT_EQ(GetFileVersion(nullptr, &ms, &ls), E_INVALIDARG);
  EXPECT_EQ(GetFileVersion(u"/bin/sh", nullptr, &ls), E_INVALIDARG);
  // Programs here carry no version resource.
  EXPECT_EQ(GetFileVersion(u"/bin/sh", &ms, &ls), E_FAIL);
  // And there is no system folder of DirectX modules: 0, 0, blank.
  std::uint32_t major = 5, minor = 5;
  char16_t letter = u'q';
  EXPECT_EQ(GetDirectXVersionFromFiles(&major, &minor, &letter), S_OK);
  EXPECT_EQ(major, 0u);
  EXPECT_EQ(minor, 0u);
  EXPECT_EQ(letter, u' ');
}

}  // namespace
