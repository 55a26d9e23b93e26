/*
 * Supplies the engine's text helpers and hands them out as a table of function pointers. Some are
 * thin wrappers over the C runtime, while the bounded copy and append, the character searches, the
 * case functions and the path test are written out here. GfxStringFunctionsFill has to run on the
 * table in the engine globals before callers go through GfxEngineGetStringFunctions.
 */
#include "gfx/core/string_functions.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "gfx/core/engine.h"

namespace {

// The answer is vsnprintf's: the length the full text needs, even when it was cut. With size 4 and
// the text "hello" the buffer holds "hel" and the answer is 5, so an answer of size or more means
// truncation.
int Format(char* buffer, std::size_t size, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int written = std::vsnprintf(buffer, size, format, args);
  va_end(args);
  return written;
}

int FormatV(char* buffer, std::size_t size, const char* format, std::va_list args) {
  return std::vsnprintf(buffer, size, format, args);
}

char* Copy(char* destination, std::size_t size, const char* source) {
  if (size == 0) return destination;
  // One byte is kept back for the terminator: size 4 and "hello" give min(5, 3) = 3. The early
  // return for size 0 keeps size - 1 from wrapping round.
  const std::size_t length = std::min(std::strlen(source), size - 1);
  // memmove rather than memcpy, so source and destination may overlap.
  std::memmove(destination, source, length);
  destination[length] = '\0';
  return destination;
}

char* Append(char* destination, std::size_t size, const char* source) {
  // The search for the end stops at size. With size 8 and "abcde" in place, 3 bytes remain, so
  // appending "xyz" stores "xy" and the terminator. A buffer without a terminator in range is left
  // unchanged.
  const std::size_t used = strnlen(destination, size);
  if (used < size) Copy(destination + used, size - used, source);
  return destination;
}

char* CopyN(char* destination, const char* source, std::size_t count) { return std::strncpy(destination, source, count); }
char* AppendN(char* destination, const char* source, std::size_t count) { return std::strncat(destination, source, count); }
char* FindString(const char* text, const char* pattern) { return const_cast<char*>(std::strstr(text, pattern)); }
int Compare(const char* a, const char* b) { return std::strcmp(a, b); }
int CompareN(const char* a, const char* b, std::size_t count) { return std::strncmp(a, b, count); }
std::size_t Length(const char* text) { return std::strlen(text); }
// strtok writes terminators into text and keeps its position between calls, so two texts cannot be
// split in alternation.
char* Tokenize(char* text, const char* delimiters) { return std::strtok(text, delimiters); }

int Scan(const char* text, const char* format, ...) {
  std::va_list args;
  va_start(args, format);
  const int fields = std::vsscanf(text, format, args);
  va_end(args);
  return fields;
}

char FoldLower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + ('a' - 'A')) : c; }

}  // namespace

char* GfxStringFindLastChar(const char* text, int character) {
  const char wanted = static_cast<char>(character);
  const char* found = nullptr;
  for (const char* p = text;; ++p) {
    // Tested before the terminator check, so searching for 0 finds the terminator itself.
    if (*p == wanted) found = p;
    if (*p == '\0') break;
  }
  return const_cast<char*>(found);
}

char* GfxStringFindChar(const char* text, int character) {
  const char wanted = static_cast<char>(character);
  for (const char* p = text;; ++p) {
    if (*p == wanted) return const_cast<char*>(p);
    if (*p == '\0') return nullptr;
  }
}

int GfxStringCompareNoCase(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return 0;
  for (;; ++a, ++b) {
    // Bytes from 0x80 up become negative and so order before ASCII: 0xE9 counts as -23.
    const auto ca = static_cast<signed char>(FoldLower(*a));
    const auto cb = static_cast<signed char>(FoldLower(*b));
    if (ca != cb) return ca - cb;
    if (ca == 0) return 0;
  }
}

char* GfxStringToUpper(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p)
    if (*p >= 'a' && *p <= 'z') *p = static_cast<char>(*p - ('a' - 'A'));
  return text;
}

char* GfxStringToLower(char* text) {
  if (text == nullptr) return nullptr;
  for (char* p = text; *p != '\0'; ++p) *p = FoldLower(*p);
  return text;
}

std::int32_t GfxPathIsAbsolute(const char* path) {
  if (path == nullptr) return 0;
  if (path[0] == '\\') return 1;
  const bool letter = (path[0] >= 'A' && path[0] <= 'Z') || (path[0] >= 'a' && path[0] <= 'z');
  // path[1] is read only after a letter, so an empty path is not read past its terminator.
  return (letter && path[1] == ':') ? 1 : 0;
}

void GfxStringFunctionsFill(GfxStringFunctions* table) {
  table->m_pfnFormat = Format;
  table->m_pfnFormatV = FormatV;
  table->m_pfnCopy = Copy;
  table->m_pfnCopyN = CopyN;
  table->m_pfnAppend = Append;
  table->m_pfnAppendN = AppendN;
  table->m_pfnFindLastChar = GfxStringFindLastChar;
  table->m_pfnFindChar = GfxStringFindChar;
  table->m_pfnFindString = FindString;
  table->m_pfnCompare = Compare;
  table->m_pfnCompareN = CompareN;
  table->m_pfnCompareNoCase = GfxStringCompareNoCase;
  table->m_pfnLength = Length;
  table->m_pfnToUpper = GfxStringToUpper;
  table->m_pfnToLower = GfxStringToLower;
  table->m_pfnTokenize = Tokenize;
  table->m_pfnScan = Scan;
}

const GfxStringFunctions* GfxEngineGetStringFunctions() { return &GfxEngineGetGlobals()->m_StringFunctions; }
