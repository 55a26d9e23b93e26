/*
 * Decides which messages are printed and writes them to stderr, one line each. The first use of
 * Config() parses the environment variable into a default level and a small table of category
 * levels. LogEnabled reads these without a lock, through atomics, while a mutex keeps lines from
 * several threads apart. Configure must not log through this layer, since it runs while Config()
 * is still being set up.
 */
#include "platform/os/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <type_traits>

namespace os {
namespace {

constexpr int kMaxCategories = 16;
constexpr int kMaxCategoryName = 32;

struct CategoryLevel {
  char name[kMaxCategoryName];
  int level;
};

struct LogConfig {
  std::atomic<int> level{static_cast<int>(LogLevel::Warn)};
  // Written only while the configuration is read (start, tests); the count is published last.
  std::atomic<int> categoryCount{0};
  CategoryLevel categories[kMaxCategories] = {};
};

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
}

// The index in the table is the LogLevel value, so both must keep the same order. The length is
// passed because the word may end at a comma instead of a terminator.
bool ParseLevel(const char* text, std::size_t length, int* level) {
  static const char* const kNames[] = {"error", "warn", "info", "debug"};
  for (int i = 0; i < 4; ++i)
    if (std::strlen(kNames[i]) == length && std::strncmp(text, kNames[i], length) == 0) {
      *level = i;
      return true;
    }
  return false;
}

// Warnings found while parsing are printed after the configuration is in place (printing
// through the log here would read the half-built configuration).
void Configure(LogConfig& config, const char* value) {
  // Readers loop up to this count, so zero hides the old entries from new readers while the table
  // is refilled.
  config.categoryCount.store(0);
  config.level.store(static_cast<int>(LogLevel::Warn));
  if (!value) return;
  const char* cursor = value;
  bool first = true;
  int count = 0;
  while (true) {
    const char* end = std::strchr(cursor, ',');
    const std::size_t length = end ? static_cast<std::size_t>(end - cursor) : std::strlen(cursor);
    // Limited to this item, so the '=' of a later pair is not taken for its own.
    const char* equals = static_cast<const char*>(std::memchr(cursor, '=', length));
    int level = 0;
    // Only a first item without '=' is the default level. A value of "input=debug" is therefore
    // read as a pair and leaves the default at warn.
    if (first && !equals) {
      // The default level; an unknown word keeps warn, as plain values always did.
      if (ParseLevel(cursor, length, &level)) config.level.store(level);
    } else if (length > 0) {
      // For "input=debug" the name has 5 characters and the level 11 - 5 - 1 = 5. The name must
      // stay below 32 to leave room for the terminator. Empty items are passed over silently.
      const std::size_t nameLength = equals ? static_cast<std::size_t>(equals - cursor) : 0;
      const bool valid = equals && nameLength > 0 && nameLength < kMaxCategoryName && count < kMaxCategories &&
                         ParseLevel(equals + 1, length - nameLength - 1, &level);
      if (valid) {
        CategoryLevel& entry = config.categories[count++];
        std::memcpy(entry.name, cursor, nameLength);
        entry.name[nameLength] = '\0';
        entry.level = level;
      } else {
        std::fprintf(stderr, "[warn] os: PLAYCORE_LOG: skipped \"%.*s\" (expected category=level)\n",
                     static_cast<int>(length), cursor);
      }
    }
    first = false;
    if (!end) break;
    cursor = end + 1;
  }
  // Stored after the entries are filled in; the acquire load in LogEnabled then sees complete
  // names and levels.
  config.categoryCount.store(count);
}

// Plain data with nothing to destroy: usable after the static destructors ran,
// and nothing left behind when a plug-in that links this layer is unloaded.
static_assert(std::is_trivially_destructible_v<LogConfig>);
LogConfig& Config() {
  static LogConfig config;
  // A static initialiser runs once even if several threads log first at the same moment; the
  // others wait until the configuration is in place.
  static const bool configured = (Configure(config, std::getenv("PLAYCORE_LOG")), true);
  (void)configured;
  return config;
}

const char* LevelName(LogLevel level) {
  switch (level) {
    case LogLevel::Error: return "error";
    case LogLevel::Warn: return "warn";
    case LogLevel::Info: return "info";
    case LogLevel::Debug: return "debug";
  }
  return "?";
}

}  // namespace

bool LogEnabled(LogLevel level) {
  return static_cast<int>(level) <= Config().level.load(std::memory_order_relaxed);
}

// A category's own level replaces the default in both directions. With "info,input=error" an input
// warning is dropped although the default would print it. If a category is given twice, the first
// entry counts.
bool LogEnabled(LogLevel level, const char* category) {
  LogConfig& config = Config();
  const int count = config.categoryCount.load(std::memory_order_acquire);
  if (category)
    for (int i = 0; i < count; ++i)
      if (std::strcmp(config.categories[i].name, category) == 0) return static_cast<int>(level) <= config.categories[i].level;
  return static_cast<int>(level) <= config.level.load(std::memory_order_relaxed);
}

void LogWriteV(LogLevel level, const char* category, const char* format, std::va_list args) {
  char line[1024];
  // Text beyond 1023 characters is cut. Formatting is done before the lock, so other threads wait
  // only for the print.
  std::vsnprintf(line, sizeof line, format, args);
  std::lock_guard<std::mutex> guard(Lock());
  std::fprintf(stderr, "[%s] %s: %s\n", LevelName(level), category ? category : "", line);
}

void LogWrite(LogLevel level, const char* category, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  LogWriteV(level, category, format, args);
  va_end(args);
}

void SetLogLevelForTest(LogLevel level) { Config().level.store(static_cast<int>(level)); }

void SetLogConfigForTest(const char* value) { Configure(Config(), value); }

}  // namespace os
