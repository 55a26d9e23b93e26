/*
 * Answers string lookups from an INI file, or from a small built-in table when that file cannot be
 * opened. RegQueryString normalises the key, ReadIni loads the whole text, and its three-way
 * result decides which source is asked. Nothing is kept between calls, so an edited file or a
 * changed environment variable takes effect at the next lookup.
 */
#include "platform/os/registry.h"

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/os/log.h"

namespace os {
namespace {

struct DefaultValue {
  const char* key;
  const char* name;
  const char* value;
};
// DirectX 9.0c, as the registry and the diagnostic provider (dxdiag.h) report it.
const DefaultValue kDefaults[] = {{"SOFTWARE\\Microsoft\\DirectX", "Version", "4.09.00.0904"},
                                  {"DxDiag_SystemInfo", "dwDirectXVersionMajor", "9"},
                                  {"DxDiag_SystemInfo", "dwDirectXVersionMinor", "0"},
                                  {"DxDiag_SystemInfo", "szDirectXVersionLetter", "c"}};

// A registry file is a few lines; anything larger is not one.
constexpr long kMaxIniBytes = 1 << 20;

// Folds only A to Z, independent of the locale; bytes outside ASCII must match exactly.
bool SameText(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    const auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    if (lower(a[i]) != lower(b[i])) return false;
  }
  return true;
}

// Returns a view into the caller's text, which must outlive it. A carriage return is removed at
// the end only, which is what makes CRLF files work.
std::string_view Trim(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
  return text;
}

// Key paths compare without surrounding blanks and trailing backslashes.
std::string_view KeyOf(std::string_view key) {
  key = Trim(key);
  while (!key.empty() && key.back() == '\\') key.remove_suffix(1);
  return key;
}

std::string IniPath() {
  const char* configured = std::getenv("PLAYCORE_REGISTRY_INI");
  if (configured && *configured) return configured;
  char path[4096];
  // readlink writes no terminator, so the string is built from the returned length. On failure the
  // empty path makes ReadIni report Missing and the defaults answer.
  const ssize_t length = readlink("/proc/self/exe", path, sizeof path - 1);
  if (length <= 0) return {};
  std::string program(path, static_cast<std::size_t>(length));
  const std::size_t slash = program.rfind('/');
  // The slash is kept: "/opt/game/play" gives "/opt/game/registry.ini".
  return program.substr(0, slash == std::string::npos ? 0 : slash + 1) + "registry.ini";
}

// NotFound stands for a file that exists but is too large. It is kept apart from Missing so that
// the defaults do not answer in its place.
enum class ReadResult { Missing, Found, NotFound };

ReadResult ReadIni(const std::string& path, std::string& contents) {
  if (path.empty()) return ReadResult::Missing;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return ReadResult::Missing;
  char chunk[4096];
  std::size_t got;
  while ((got = std::fread(chunk, 1, sizeof chunk, file)) > 0) {
    contents.append(chunk, got);
    // Checked after each chunk, so memory use passes the limit by one chunk at most.
    if (contents.size() > static_cast<std::size_t>(kMaxIniBytes)) {
      PC_LOG(Error, "os", "registry file %s is larger than %ld bytes; not read", path.c_str(), kMaxIniBytes);
      std::fclose(file);
      return ReadResult::NotFound;
    }
  }
  std::fclose(file);
  return ReadResult::Found;
}

// Finds the value in INI text; lines are "[key path]", "name=value", or comments (; or #).
// A value may be wrapped in double quotes, which are dropped.
bool FindInIni(std::string_view text, std::string_view key, std::string_view name, std::string& value) {
  // Entries before the first header belong to no key and are skipped. A key may have several
  // sections; the first matching entry in the file wins.
  bool inSection = false;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view line = Trim(text.substr(0, end));
    // A last line without a newline leaves end at npos: the line takes the rest and the text
    // becomes empty, which ends the loop.
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    if (line.empty() || line.front() == ';' || line.front() == '#') continue;
    if (line.front() == '[') {
      const std::size_t close = line.rfind(']');
      // For "[AB]" close is 3, so two characters are taken. A header without a closing bracket
      // matches no key, and the entries below it are skipped.
      inSection = close != std::string_view::npos && SameText(KeyOf(line.substr(1, close - 1)), key);
      continue;
    }
    // The first '=' splits the line, so a value may itself contain '='.
    const std::size_t equals = line.find('=');
    if (!inSection || equals == std::string_view::npos || !SameText(Trim(line.substr(0, equals)), name)) continue;
    std::string_view found = Trim(line.substr(equals + 1));
    // The size check keeps a lone quote from counting as both ends. Trimming came before, so
    // blanks inside the quotes survive.
    if (found.size() >= 2 && found.front() == '"' && found.back() == '"') found = found.substr(1, found.size() - 2);
    value.assign(found);
    return true;
  }
  return false;
}

}  // namespace

bool RegQueryString(const char* keyPath, const char* valueName, char* buffer, std::size_t capacity) {
  // Emptied before the arguments are checked, so each false return below leaves an empty string in
  // a usable buffer.
  if (buffer && capacity > 0) buffer[0] = '\0';
  if (!keyPath || !valueName || !buffer || capacity == 0) return false;
  const std::string_view key = KeyOf(keyPath);
  std::string value;
  bool found = false;
  std::string contents;
  switch (ReadIni(IniPath(), contents)) {
    case ReadResult::Missing:
      for (const DefaultValue& entry : kDefaults) {
        if (SameText(entry.key, key) && SameText(entry.name, valueName)) {
          value = entry.value;
          found = true;
        }
      }
      break;
    case ReadResult::Found: found = FindInIni(contents, key, valueName, value); break;
    case ReadResult::NotFound: break;
  }
  // The terminator needs a byte too: "4.09.00.0904" has 12 characters and needs a capacity of 13.
  // A value that does not fit is refused, not cut.
  if (!found || value.size() >= capacity) return false;
  std::memcpy(buffer, value.c_str(), value.size() + 1);
  return true;
}

}  // namespace os
