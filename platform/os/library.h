#pragma once
// Shared libraries, shaped like the Win32 module calls: load by path, look up
// an exported function, unload.

#include <cstdint>

namespace os {

struct LibraryTag;
using LibraryHandle = LibraryTag*;

// Null on failure (logged with the loader's reason). Symbols are resolved at
// load and kept local to the library.
LibraryHandle LoadLibrary(const char* path);
// Null when the library exports no such name.
void* GetProcAddress(LibraryHandle library, const char* name);
// Unloads when this was the last reference (the library's unload functions run then).
bool FreeLibrary(LibraryHandle library);
// Keeps the library holding `address` loaded until the process ends, whatever
// FreeLibrary calls follow (for code still running on a thread nobody can stop).
bool PinLibraryOf(const void* address);

}  // namespace os
