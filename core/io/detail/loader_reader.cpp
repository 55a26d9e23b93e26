/*
 * Formats and logs the loader's first read failure with its file, offset and current object, and
 * returns false so that a caller can return the result directly.
 */
#include "core/io/detail/loader_reader.h"

#include <cstdio>

#include "platform/os/log.h"

bool KwnReader::Fail(const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(Tell(), format, args);
  va_end(args);
  return false;
}

bool KwnReader::FailAt(std::int32_t offset, const char* format, ...) {
  va_list args;
  va_start(args, format);
  Report(offset, format, args);
  va_end(args);
  return false;
}

bool KwnReader::Report(std::int32_t offset, const char* format, va_list args) {
  // Only the first reason is worth reading: later ones follow from it.
  if (m_bFailed) return false;
  m_bFailed = true;
  char reason[256];
  // A reason longer than 255 characters is cut, and still ends in a terminator.
  std::vsnprintf(reason, sizeof reason, format, args);
  if (m_u32Family == 0xFF) {
    PC_LOG(Error, "loader", "'%s' at offset %d: %s", m_pszFile, offset, reason);
  } else {
    PC_LOG(Error, "loader", "'%s' at offset %d, object %u of class %u in family %u: %s", m_pszFile, offset,
           m_u32Index, m_u32ClassId, m_u32Family, reason);
  }
  return false;
}
