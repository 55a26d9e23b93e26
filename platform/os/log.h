#pragma once
// Engine log. PLAYCORE_LOG=<level>[,<category>=<level>...] (levels error, warn, info, debug):
// the first level is the default, each pair sets the level of one category, for example
// PLAYCORE_LOG=info,input=debug. Without the variable the level is warn. A malformed pair is
// skipped with a warning. Formatting happens only when the level is enabled.

#include <cstdarg>

namespace os {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

// The default level; a category of its own may allow more or less.
bool LogEnabled(LogLevel level);
bool LogEnabled(LogLevel level, const char* category);
void LogWrite(LogLevel level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogWriteV(LogLevel level, const char* category, const char* format, std::va_list args);
// Tests: the default level (category levels stay), or a whole PLAYCORE_LOG value (null: warn).
void SetLogLevelForTest(LogLevel level);
void SetLogConfigForTest(const char* value);

}  // namespace os

#define PC_LOG(level, category, ...)                                        \
  do {                                                                      \
    if (::os::LogEnabled(::os::LogLevel::level, category))                  \
      ::os::LogWrite(::os::LogLevel::level, category, __VA_ARGS__);         \
  } while (0)
