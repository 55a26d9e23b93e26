#pragma once
// Read-only registry backed by a small INI file. Sections are key paths and entries are
// value names ("[SOFTWARE\Microsoft\DirectX]" / "Version=4.09.00.0904"); both compare
// case-insensitively. The file is PLAYCORE_REGISTRY_INI when set, else registry.ini beside
// the program. When the file does not exist, built-in defaults answer (the DirectX version
// value). An existing file is the whole registry: it replaces the defaults.

#include <cstddef>

namespace os {

// Copies the string value with its terminator; false when the key or value is missing or
// the value does not fit (the buffer then holds an empty string).
bool RegQueryString(const char* keyPath, const char* valueName, char* buffer, std::size_t capacity);

}  // namespace os
