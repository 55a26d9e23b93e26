// The program's built-in string table. Texts are Latin-1 bytes.
#include <atomic>
#include <cstdlib>
#include <cstring>

#include "platform/os/detail/string_table.h"
#include "platform/os/system.h"

namespace os {
namespace {

// One row per language; the text for an id sits at index id - 201, so the order of the four
// strings matters.
struct LanguageTable {
  std::uint16_t language;
  const char* text[4];  // ids 201..204
};

constexpr std::uint32_t kFirstId = 201;

#define PC_TITLE "Velmora Demo"
// English must stay first because TableFor falls back to row 0. Some literals are split after an
// escape, as in "besch\xE4" "digter": a hex escape takes every hex digit that follows, so without
// the split the d would be read as part of it.
const LanguageTable kTables[] = {
    {LANG_ENGLISH,
     {"Direct 3D initialization failed.\nPossible causes:\nOld or corrupted graphics driver\nDirect3D improperly "
      "installed\nHardware acceleration disabled\nStarting the application with the workstation locked.",
      "Initialization failed", PC_TITLE, PC_TITLE " is already running."}},
    {LANG_GERMAN,
     {"Die Initialisierung von Direct 3D ist fehlgeschlagen.\nM\xF6gliche Ursachen:\nVeralteter oder "
      "besch\xE4" "digter Grafiktreiber\nDirect3D nicht korrekt installiert\nHardwarebeschleunigung "
      "deaktiviert\nStart der Anwendung bei gesperrter Arbeitsstation.",
      "Initialisierung fehlgeschlagen", PC_TITLE, PC_TITLE " l\xE4uft bereits."}},
    {LANG_FRENCH,
     {"L'initialisation de Direct 3D a \xE9" "chou\xE9.\nCauses possibles :\nPilote graphique ancien ou "
      "endommag\xE9\nDirect3D mal install\xE9\nAcc\xE9l\xE9ration mat\xE9rielle d\xE9sactiv\xE9" "e\nD\xE9marrage "
      "de l'application alors que le poste de travail est verrouill\xE9.",
      "\xC9" "chec de l'initialisation", PC_TITLE, PC_TITLE " est d\xE9j\xE0 actif."}},
    {LANG_ITALIAN,
     {"Inizializzazione di Direct 3D non riuscita.\nPossibili cause:\nDriver grafico obsoleto o "
      "danneggiato\nDirect3D non installato correttamente\nAccelerazione hardware disattivata\nAvvio "
      "dell'applicazione con la workstation bloccata.",
      "Inizializzazione non riuscita", PC_TITLE, PC_TITLE " \xE8 gi\xE0 in funzione."}},
    {LANG_DUTCH,
     {"Initialisatie van Direct 3D is mislukt.\nMogelijke oorzaken:\nVerouderd of beschadigd grafisch "
      "stuurprogramma\nDirect3D niet correct ge\xEFnstalleerd\nHardwareversnelling uitgeschakeld\nDe toepassing "
      "starten terwijl het werkstation is vergrendeld.",
      "Initialisatie mislukt", PC_TITLE, PC_TITLE " is al actief."}},
    {LANG_SPANISH,
     {"Error al inicializar Direct 3D.\nPosibles causas:\nControlador gr\xE1" "fico antiguo o da\xF1" "ado\nDirect3D "
      "instalado incorrectamente\nAceleraci\xF3n por hardware desactivada\nInicio de la aplicaci\xF3n con la "
      "estaci\xF3n de trabajo bloqueada.",
      "Error de inicializaci\xF3n", PC_TITLE, PC_TITLE " est\xE1 ya activo."}},
};

// Id 132, the launcher's window title: the same text in the neutral, German, English,
// French, Italian, Dutch and Spanish slots.
constexpr std::uint32_t kLauncherTitleId = 132;
struct LauncherTitle {
  std::uint16_t language;
  const char* text;
};
// The neutral entry must stay first: LauncherTitleFor answers it for a language that is not
// listed.
const LauncherTitle kLauncherTitles[] = {{LANG_NEUTRAL, PC_TITLE}, {LANG_GERMAN, PC_TITLE},  {LANG_ENGLISH, PC_TITLE},
                                         {LANG_FRENCH, PC_TITLE},  {LANG_ITALIAN, PC_TITLE}, {LANG_DUTCH, PC_TITLE},
                                         {LANG_SPANISH, PC_TITLE}};
#undef PC_TITLE

const char* LauncherTitleFor(std::uint16_t language) {
  for (const LauncherTitle& title : kLauncherTitles)
    if (title.language == language) return title.text;
  return kLauncherTitles[0].text;
}

// The neutral table is the English one.
const LanguageTable& TableFor(std::uint16_t language) {
  for (const LanguageTable& table : kTables)
    if (table.language == language) return table;
  return kTables[0];
}

// The function-local static reads the environment once, at the first call, and its initialization
// is thread-safe. If the setter makes that first call, the environment value is read and then
// replaced.
std::atomic<std::uint16_t>& Language() {
  static std::atomic<std::uint16_t> language{detail::LanguageFromEnvironment()};
  return language;
}

}  // namespace

namespace detail {

// Maps a locale name to a primary language by its first two letters, lower case only. A name that
// matches no code gives LANG_NEUTRAL, for which the text lookups use their first row.
std::uint16_t LanguageFromLocale(const char* locale) {
  // At least two characters are required, so locale[2] below is at worst the terminator. The plain
  // "C" locale ends here as neutral.
  if (!locale || std::strlen(locale) < 2) return LANG_NEUTRAL;
  // Only the language part counts: "de", "de_AT.UTF-8", "de@euro".
  const char next = locale[2];
  // A third letter means another name: "deu" is neutral, not German.
  if (next != '\0' && next != '_' && next != '.' && next != '@' && next != '-') return LANG_NEUTRAL;
  struct Code {
    char name[3];
    std::uint16_t language;
  };
  static const Code kCodes[] = {{"de", LANG_GERMAN}, {"en", LANG_ENGLISH}, {"fr", LANG_FRENCH},
                                {"it", LANG_ITALIAN}, {"nl", LANG_DUTCH},  {"es", LANG_SPANISH}};
  for (const Code& code : kCodes)
    if (locale[0] == code.name[0] && locale[1] == code.name[1]) return code.language;
  return LANG_NEUTRAL;
}

std::uint16_t LanguageFromEnvironment() {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = std::getenv(name);
    // The first variable that is set and not empty decides, even when it maps to neutral: LC_ALL=C
    // with LANG=de_DE gives neutral, not German.
    if (value && *value) return LanguageFromLocale(value);
  }
  return LANG_NEUTRAL;
}

}  // namespace detail

int LoadString(std::uint32_t id, char* buffer, int capacity) {
  if (!buffer || capacity <= 0) return 0;
  // Emptied before the lookup, so an unknown id leaves a valid empty string.
  buffer[0] = '\0';
  const char* text = nullptr;
  if (id == kLauncherTitleId)
    text = LauncherTitleFor(GetStringTableLanguage());
  else if (id >= kFirstId && id < kFirstId + 4)
    text = TableFor(GetStringTableLanguage()).text[id - kFirstId];
  else
    return 0;
  std::size_t length = std::strlen(text);
  // One byte is kept for the terminator. With capacity 8, "Velmora Demo" (12 bytes) is cut to
  // "Velmora" and 7 is returned. Latin-1 uses one byte per character, so a cut never splits one.
  if (length > static_cast<std::size_t>(capacity - 1)) length = static_cast<std::size_t>(capacity - 1);
  std::memcpy(buffer, text, length);
  buffer[length] = '\0';
  return static_cast<int>(length);
}

std::uint16_t GetStringTableLanguage() { return Language().load(); }
// The number is stored as given and read back unchanged; the fallback to the first row happens
// only at lookup.
void SetStringTableLanguage(std::uint16_t primaryLanguage) { Language().store(primaryLanguage); }

}  // namespace os
