/*
 * Turns a POSIX locale name into a Win32 primary-language id, and such an id into the game's own
 * language code. LocSystemPrimaryLanguage picks the environment variable that counts and passes
 * its value to LocPrimaryLanguageFromLocale; LocLanguageCode is the separate last step, left to
 * the caller. The functions share nothing but constant tables.
 */
#include "core/game/loc_language.h"

#include <cstdlib>
#include <initializer_list>

namespace {

// ISO 639 language codes and the Win32 primary-language ids they stand for.
// Several codes share an id where Win32 groups the languages (Serbian,
// Croatian and Bosnian; the Norwegian written forms; the two Sorbians).
struct LocaleLanguage {
  // Room for three letters and the terminating zero that IsLanguagePart stops at.
  char code[4];
  std::uint16_t primaryLanguage;
};
// Codes must be lower case, since just the locale side is lowered before comparing. Order is free
// because a whole language part has to match.
constexpr LocaleLanguage kLocaleLanguages[] = {
    {"ar", 0x01},  {"bg", 0x02},  {"ca", 0x03},  {"zh", 0x04},  {"cs", 0x05},  {"da", 0x06},  {"de", 0x07},
    {"el", 0x08},  {"en", 0x09},  {"es", 0x0A},  {"fi", 0x0B},  {"fr", 0x0C},  {"he", 0x0D},  {"iw", 0x0D},
    {"hu", 0x0E},  {"is", 0x0F},  {"it", 0x10},  {"ja", 0x11},  {"ko", 0x12},  {"nl", 0x13},  {"nb", 0x14},
    {"nn", 0x14},  {"no", 0x14},  {"pl", 0x15},  {"pt", 0x16},  {"rm", 0x17},  {"ro", 0x18},  {"ru", 0x19},
    {"hr", 0x1A},  {"sr", 0x1A},  {"bs", 0x1A},  {"sk", 0x1B},  {"sq", 0x1C},  {"sv", 0x1D},  {"th", 0x1E},
    {"tr", 0x1F},  {"ur", 0x20},  {"id", 0x21},  {"in", 0x21},  {"uk", 0x22},  {"be", 0x23},  {"sl", 0x24},
    {"et", 0x25},  {"lv", 0x26},  {"lt", 0x27},  {"tg", 0x28},  {"fa", 0x29},  {"vi", 0x2A},  {"hy", 0x2B},
    {"az", 0x2C},  {"eu", 0x2D},  {"hsb", 0x2E}, {"dsb", 0x2E}, {"mk", 0x2F},  {"st", 0x30},  {"ts", 0x31},
    {"tn", 0x32},  {"ve", 0x33},  {"xh", 0x34},  {"zu", 0x35},  {"af", 0x36},  {"ka", 0x37},  {"fo", 0x38},
    {"hi", 0x39},  {"mt", 0x3A},  {"se", 0x3B},  {"ga", 0x3C},  {"yi", 0x3D},  {"ms", 0x3E},  {"kk", 0x3F},
    {"ky", 0x40},  {"sw", 0x41},  {"tk", 0x42},  {"uz", 0x43},  {"tt", 0x44},  {"bn", 0x45},  {"pa", 0x46},
    {"gu", 0x47},  {"or", 0x48},  {"ta", 0x49},  {"te", 0x4A},  {"kn", 0x4B},  {"ml", 0x4C},  {"as", 0x4D},
    {"mr", 0x4E},  {"sa", 0x4F},  {"mn", 0x50},  {"bo", 0x51},  {"cy", 0x52},  {"km", 0x53},  {"lo", 0x54},
    {"gl", 0x56},  {"kok", 0x57}, {"sd", 0x59},  {"syr", 0x5A}, {"si", 0x5B},  {"iu", 0x5D},  {"am", 0x5E},
    {"ne", 0x61},  {"fy", 0x62},  {"ps", 0x63},  {"fil", 0x64}, {"tl", 0x64},  {"dv", 0x65},  {"ha", 0x68},
    {"yo", 0x6A},  {"qu", 0x6B},  {"nso", 0x6C}, {"ba", 0x6D},  {"lb", 0x6E},  {"kl", 0x6F},  {"ig", 0x70},
    {"ii", 0x78},  {"arn", 0x7A}, {"moh", 0x7C}, {"br", 0x7E},  {"ug", 0x80},  {"mi", 0x81},  {"oc", 0x82},
    {"co", 0x83},  {"gsw", 0x84}, {"sah", 0x85}, {"rw", 0x87},  {"wo", 0x88},  {"prs", 0x8C}, {"gd", 0x91},
};

constexpr std::uint16_t kLangNeutral = 0x00;
constexpr std::uint16_t kLangEnglish = 0x09;

// Handles ASCII letters alone, so the result does not depend on the C library's current locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

bool EndsLanguagePart(char c) { return c == '\0' || c == '_' || c == '.' || c == '@' || c == '-'; }

// True when `locale` starts with `word` followed by the end of its language part.
bool IsLanguagePart(const char* locale, const char* word, bool ignoreCase) {
  std::size_t i = 0;
  for (; word[i] != '\0'; ++i) {
    // A locale shorter than the word fails here at its terminating zero, so nothing past its end
    // is read.
    const char c = ignoreCase ? LowerAscii(locale[i]) : locale[i];
    if (c != word[i]) return false;
  }
  // For "de_AT" and "de" the loop stops at '_' and matches; for "fil" and "fi" it stops at 'l' and
  // does not.
  return EndsLanguagePart(locale[i]);
}

}  // namespace

std::uint32_t LocLanguageCode(std::uint32_t primaryLanguage) {
  // German (7) gives 2, while 12 and 67 both give 0. English (9) has no case and gets
  // kLocOtherLanguageCode.
  switch (primaryLanguage) {
    case 7: return 2;
    case 10: return 3;
    case 12: return 0;
    case 16: return 5;
    case 17: return 4;
    case 19: return 7;
    case 22: return 6;
    case 30: return 8;
    case 67: return 0;
    default: return kLocOtherLanguageCode;  // the rest of the table, and every id past it
  }
}

std::uint16_t LocPrimaryLanguageFromLocale(const char* locale) {
  if (!locale || locale[0] == '\0') return kLangNeutral;
  // These two names are matched with exact case, so "c" goes on to the table and ends up neutral.
  if (IsLanguagePart(locale, "C", false) || IsLanguagePart(locale, "POSIX", false)) return kLangEnglish;
  for (const LocaleLanguage& entry : kLocaleLanguages)
    if (IsLanguagePart(locale, entry.code, true)) return entry.primaryLanguage;
  return kLangNeutral;
}

std::uint16_t LocSystemPrimaryLanguage(LocEnvironmentFn getEnvironment) {
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    const char* value = getEnvironment ? getEnvironment(name) : std::getenv(name);
    // The first non-empty variable settles the answer even if its language is unknown: LC_ALL set
    // to "xx" gives neutral without looking at LANG.
    if (value && value[0] != '\0') return LocPrimaryLanguageFromLocale(value);
  }
  return kLangNeutral;
}
