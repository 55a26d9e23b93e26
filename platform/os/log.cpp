#include "platform/os/log.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

namespace os {
namespace {

LogLevel ReadLevel() {
  const char* value = std::getenv("PLAYCORE_LOG");
  if (!value) return LogLevel::Warn;
  if (!std::strcmp(value, "error")) return LogLevel::Error;
  if (!std::strcmp(value, "info")) return LogLevel::Info;
  if (!std::strcmp(value, "debug")) return LogLevel::Debug;
  return LogLevel::Warn;
}

std::atomic<int>& Level() {
  static std::atomic<int> level{static_cast<int>(ReadLevel())};
  return level;
}

std::mutex& Lock() {
  static std::mutex lock;
  return lock;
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

bool LogEnabled(LogLevel level) { return static_cast<int>(level) <= Level().load(std::memory_order_relaxed); }

void LogWriteV(LogLevel level, const char* category, const char* format, std::va_list args) {
  char line[1024];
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

void SetLogLevelForTest(LogLevel level) { Level().store(static_cast<int>(level)); }

}  // namespace os
