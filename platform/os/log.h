#pragma once
// Engine log. Level from PLAYCORE_LOG (error, warn, info, debug; default warn).
// Formatting happens only when the level is enabled.

#include <cstdarg>

namespace os {

enum class LogLevel { Error = 0, Warn = 1, Info = 2, Debug = 3 };

bool LogEnabled(LogLevel level);
void LogWrite(LogLevel level, const char* category, const char* format, ...)
    __attribute__((format(printf, 3, 4)));
void LogWriteV(LogLevel level, const char* category, const char* format, std::va_list args);
void SetLogLevelForTest(LogLevel level);

}  // namespace os

#define PC_LOG(level, category, ...)                                        \
  do {                                                                      \
    if (::os::LogEnabled(::os::LogLevel::level))                            \
      ::os::LogWrite(::os::LogLevel::level, category, __VA_ARGS__);         \
  } while (0)
