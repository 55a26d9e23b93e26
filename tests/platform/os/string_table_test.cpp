/*
 * Checks the texts that LoadString copies for each language and how a locale name selects a
 * language. The tests set the language explicitly, load ids 201 to 204 through Load and compare
 * bytes, because the texts are Latin-1. The language is shared by the whole process, so the
 * fixture saves it before each test and puts it back afterwards. The locale mapping is a separate
 * function and is tested without touching that state.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "platform/os/detail/string_table.h"
#include "platform/os/system.h"

namespace {

// The buffer is filled with a non-zero byte, so a copy without a terminator would measure as the
// full capacity and disagree with the returned length. For capacity 5 and "Velmora Demo" both must
// be 4.
std::string Load(std::uint32_t id, int capacity = 1000) {
  std::string buffer(static_cast<std::size_t>(capacity), '\x7F');
  const int length = os::LoadString(id, buffer.data(), capacity);
  EXPECT_EQ(static_cast<std::size_t>(length), std::strlen(buffer.c_str())) << "the answer is the length copied";
  return buffer.c_str();
}

class StringTable : public ::testing::Test {
 protected:
  void SetUp() override { m_saved = os::GetStringTableLanguage(); }
  void TearDown() override { os::SetStringTableLanguage(m_saved); }
  std::uint16_t m_saved = 0;
};

TEST_F(StringTable, EveryLanguageHasItsTexts) {
  struct Case {
    std::uint16_t language;
    const char* caption;       // 202
    const char* running;       // 204, Latin-1
    const char* failureStart;  // start of 201
  };
  // Some literals are split after a hex escape because the escape takes in every hex digit that
  // follows: "\xC9" directly before "chec" would swallow the c.
  const Case cases[] = {
      {os::LANG_NEUTRAL, "Initialization failed", "Velmora Demo is already running.", "Direct 3D initialization failed.\n"},
      {os::LANG_ENGLISH, "Initialization failed", "Velmora Demo is already running.", "Direct 3D initialization failed.\n"},
      {os::LANG_GERMAN, "Initialisierung fehlgeschlagen", "Velmora Demo l\xE4uft bereits.", "Die Initialisierung von Direct 3D"},
      {os::LANG_FRENCH, "\xC9" "chec de l'initialisation", "Velmora Demo est d\xE9j\xE0 actif.", "L'initialisation de Direct 3D a \xE9" "chou\xE9.\n"},
      {os::LANG_ITALIAN, "Inizializzazione non riuscita", "Velmora Demo \xE8 gi\xE0 in funzione.", "Inizializzazione di Direct 3D"},
      {os::LANG_DUTCH, "Initialisatie mislukt", "Velmora Demo is al actief.", "Initialisatie van Direct 3D"},
      {os::LANG_SPANISH, "Error de inicializaci\xF3n", "Velmora Demo est\xE1 ya activo.", "Error al inicializar Direct 3D.\n"},
      {0x05, "Initialization failed", "Velmora Demo is already running.", "Direct 3D"},  // no own table: neutral
  };
  for (const Case& c : cases) {
    os::SetStringTableLanguage(c.language);
    EXPECT_EQ(Load(202), c.caption) << "language " << c.language;
    EXPECT_EQ(Load(203), "Velmora Demo") << "the title is the same in every language";
    EXPECT_EQ(Load(204), c.running) << "language " << c.language;
    const std::string failure = Load(201);
    EXPECT_EQ(failure.rfind(c.failureStart, 0), 0u) << "language " << c.language << ": " << failure;
    // The lines are separated and not ended by newlines, so five of them make six lines.
    EXPECT_EQ(std::count(failure.begin(), failure.end(), '\n'), 5) << "six lines, language " << c.language;
    // In UTF-8 the letters from U+00C0 to U+00FF start with the byte 0xC3, so an e with acute
    // accent would be C3 A9 instead of the single byte E9. Finding 0xC3 therefore means a text was
    // stored in the wrong encoding.
    for (std::uint32_t id = 201; id <= 204; ++id)
      EXPECT_EQ(Load(id).find('\xC3'), std::string::npos) << "Latin-1, not UTF-8: id " << id << " language " << c.language;
  }
}

TEST_F(StringTable, EnglishFailureTextIsExact) {
  // The test above compares only the start and the number of lines of this text; here every byte
  // counts, including the missing newline at the end.
  os::SetStringTableLanguage(os::LANG_ENGLISH);
  EXPECT_EQ(Load(201),
            "Direct 3D initialization failed.\nPossible causes:\nOld or corrupted graphics driver\nDirect3D improperly "
            "installed\nHardware acceleration disabled\nStarting the application with the workstation locked.");
}

TEST_F(StringTable, CopiesAreBoundedAndUnknownIdsAreEmpty) {
  os::SetStringTableLanguage(os::LANG_ENGLISH);
  EXPECT_EQ(Load(203, 5), "Velm") << "capacity-1 bytes and a terminator";
  EXPECT_EQ(Load(203, 1), "");
  // 12 characters and the terminator need 13 bytes.
  EXPECT_EQ(Load(203, 13), "Velmora Demo") << "exactly fits";
  // 200 and 205 lie directly beside the used range 201 to 204, which catches a bound that is off
  // by one.
  EXPECT_EQ(Load(200), "");
  EXPECT_EQ(Load(205), "");
  char byte = 'x';
  EXPECT_EQ(os::LoadString(203, &byte, 0), 0);
  EXPECT_EQ(byte, 'x') << "capacity 0 writes nothing";
  EXPECT_EQ(os::LoadString(203, nullptr, 10), 0);
}

// The language is the two letters before "_", ".", "@" or the end, and region and encoding play no
// part: "fr_CA.ISO-8859-1" gives French. The code must end after two letters, so "deu" is not
// German. Unknown, empty and null names fall back to neutral.
TEST(StringTableLanguage, FromLocaleNames) {
  const struct {
    const char* locale;
    std::uint16_t language;
  } cases[] = {
      {"de_DE.UTF-8", os::LANG_GERMAN}, {"de", os::LANG_GERMAN},       {"en_GB", os::LANG_ENGLISH},
      {"fr_CA.ISO-8859-1", os::LANG_FRENCH}, {"it_IT@euro", os::LANG_ITALIAN}, {"nl_BE", os::LANG_DUTCH},
      {"es_ES.UTF-8", os::LANG_SPANISH}, {"pt_BR", os::LANG_NEUTRAL},   {"C", os::LANG_NEUTRAL},
      {"POSIX", os::LANG_NEUTRAL},      {"", os::LANG_NEUTRAL},         {nullptr, os::LANG_NEUTRAL},
      {"deu", os::LANG_NEUTRAL},
  };
  for (const auto& c : cases)
    EXPECT_EQ(os::detail::LanguageFromLocale(c.locale), c.language) << (c.locale ? c.locale : "(null)");
}

}  // namespace
