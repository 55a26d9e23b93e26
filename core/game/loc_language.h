#pragma once
// The built-in language table and the system language.
//
// Languages are named by Win32 primary-language ids (the low 10 bits of a
// language id: 0x07 German, 0x09 English, 0x0C French, ...). The built-in
// table turns a primary language into the code that the global localisation
// file's system-language table uses; CLocManager compares the two to choose
// the language at start.

#include <cstdint>

// Entries of the built-in table (primary languages 0 to 67).
constexpr std::uint32_t kLocLanguageTableSize = 68;
// The code of every language the table does not name, and of ids past its end.
constexpr std::uint32_t kLocOtherLanguageCode = 1;

// The code the built-in table gives for a primary language.
std::uint32_t LocLanguageCode(std::uint32_t primaryLanguage);

// The primary language of a POSIX locale name ("de_AT.UTF-8", "pt_BR", "fil",
// "sr@latin"): only the language part counts, case-insensitively. "C" and
// "POSIX" are English; null, empty and unknown languages give 0 (neutral).
std::uint16_t LocPrimaryLanguageFromLocale(const char* locale);

// The system's primary language: the locale of the first of LC_ALL,
// LC_MESSAGES and LANG that is set and not empty, as the C library chooses
// the message locale; neutral when none is. `getEnvironment` stands in for
// the process environment (tests); null reads the real one.
using LocEnvironmentFn = const char* (*)(const char* name);
std::uint16_t LocSystemPrimaryLanguage(LocEnvironmentFn getEnvironment = nullptr);
