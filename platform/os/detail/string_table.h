#pragma once
// Locale name ("de_DE.UTF-8", "fr", "C") to the string table's primary-language id.

#include <cstdint>

namespace os::detail {

std::uint16_t LanguageFromLocale(const char* locale);  // LANG_NEUTRAL for unknown languages
// The first set of LC_ALL, LC_MESSAGES and LANG, as the C library picks message locales.
std::uint16_t LanguageFromEnvironment();

}  // namespace os::detail
