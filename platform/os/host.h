#pragma once
// Host paths as they stand, outside the engine's data-path rules (path.h): the running
// program's own path and a folder test, for the launcher.

#include <string>

namespace os {

// The program's path with '/' separators, bytes as the system gives them; false on failure.
bool GetProgramPath(std::string* path);
// True when the path names a folder (links followed).
bool IsDirectory(const std::string& path);

}  // namespace os
