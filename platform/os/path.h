#pragma once
// Data paths: turns the names the engine uses (backslashes, drive letters,
// any letter case) into host paths.
//
// Rules, applied once per name:
// - '\' becomes '/'; a leading drive ("C:") is dropped, so "C:\x" names "/x"
//   and "C:x" names "x". Any other ':' is refused (ERROR_INVALID_NAME): device
//   prefixes are routed by the engine's file-system toolkit and never reach the disk.
// - A trailing ";1" (the disc version suffix) is dropped.
// - Names of MAX_PATH characters or more are refused (ERROR_FILENAME_EXCED_RANGE).
// - Relative names are taken from the data folder. A name that starts inside the
//   data folder (relative, or absolute below it) may not leave it through "..";
//   such names are refused (ERROR_ACCESS_DENIED). Other absolute names are
//   normalised as given.
// - Each component matches the disk ignoring ASCII case. Below the data folder
//   the match comes from an index of the folder's tree, built once (logging
//   every pair of names that differ only in case) and refreshed for one folder
//   when a lookup misses there and that folder changed since it was indexed.
//   Outside the data folder the folder is scanned on a miss.
// - Components that do not exist yet (a file about to be created) keep the
//   case they were given.
// Bytes pass through unchanged (no transcoding); thread-safe.

#include <cstddef>

namespace os {

constexpr std::size_t MAX_PATH = 260;

// Folder that relative names are taken from and whose tree is indexed; host or
// engine form. Null or empty selects the current directory (taken at first use).
void SetDataFolder(const char* folder);
// Builds the index now instead of at the first lookup that needs it.
void IndexDataFolder();

// Host path for an engine name, written with a terminator. Answers its length,
// or 0 with the last error set (file.h GetLastError) when the name is refused
// or the path does not fit the buffer.
std::size_t ResolvePath(const char* name, char* buffer, std::size_t capacity);

}  // namespace os
