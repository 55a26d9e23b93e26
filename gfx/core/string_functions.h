#pragma once
// The engine's string function table, held in the engine globals so that every
// module formats, copies and compares text through one place. Texts are narrow
// Latin-1 bytes.
//
// The format, copy and append entries take the size of the destination buffer
// and never write past it (the result is truncated and always terminated);
// the "at most n" entries keep the C runtime's behaviour.

#include <cstdarg>
#include <cstddef>
#include <cstdint>

struct GfxStringFunctions {
  int (*m_pfnFormat)(char* buffer, std::size_t size, const char* format, ...);
  int (*m_pfnFormatV)(char* buffer, std::size_t size, const char* format, std::va_list args);
  char* (*m_pfnCopy)(char* destination, std::size_t size, const char* source);
  char* (*m_pfnCopyN)(char* destination, const char* source, std::size_t count);
  char* (*m_pfnAppend)(char* destination, std::size_t size, const char* source);
  char* (*m_pfnAppendN)(char* destination, const char* source, std::size_t count);
  char* (*m_pfnFindLastChar)(const char* text, int character);
  char* (*m_pfnFindChar)(const char* text, int character);
  char* (*m_pfnFindString)(const char* text, const char* pattern);
  int (*m_pfnCompare)(const char* a, const char* b);
  int (*m_pfnCompareN)(const char* a, const char* b, std::size_t count);
  int (*m_pfnCompareNoCase)(const char* a, const char* b);
  std::size_t (*m_pfnLength)(const char* text);
  char* (*m_pfnToUpper)(char* text);
  char* (*m_pfnToLower)(char* text);
  char* (*m_pfnTokenize)(char* text, const char* delimiters);
  int (*m_pfnScan)(const char* text, const char* format, ...);
};

// Fills the table with the engine's functions (done by GfxEngineInit).
void GfxStringFunctionsFill(GfxStringFunctions* table);
// The table of the engine globals.
const GfxStringFunctions* GfxEngineGetStringFunctions();

// The engine's own entries.
char* GfxStringFindLastChar(const char* text, int character);
char* GfxStringFindChar(const char* text, int character);
// 0 when either argument is null; folds only 'A'-'Z'; answers the difference
// of the first differing pair as signed characters.
int GfxStringCompareNoCase(const char* a, const char* b);
char* GfxStringToUpper(char* text);
char* GfxStringToLower(char* text);

// 1 when the path begins with '\' or with an ASCII letter followed by ':'.
std::int32_t GfxPathIsAbsolute(const char* path);
