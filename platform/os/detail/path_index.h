#pragma once
// Shared between the path and file parts of the platform.

#include <cstdint>
#include <string>

namespace os::detail {

// Host path for an engine name (rules in platform/os/path.h). False with a
// Win32 error code when the name is refused.
bool ResolveHostPath(const char* name, std::string* hostPath, std::uint32_t* error);

// This process created a file or folder at hostPath: keeps the index current
// without a rescan.
void NotePathCreated(const std::string& hostPath);

}  // namespace os::detail
