#pragma once
// Module version resources and the system folder of DirectX modules. This host has
// neither: GetSystemDirectory answers 0 (failure) and modules carry no version block
// (GetFileVersionInfoSize answers 0), as on a system without them.

#include <cstdint>

namespace os {

// Characters written without the terminator; 0 on failure.
std::uint32_t GetSystemDirectory(char16_t* buffer, std::uint32_t capacity);
// Bytes of the module's version block; 0 when it has none.
std::uint32_t GetFileVersionInfoSize(const char16_t* path);
bool GetFileVersionInfo(const char16_t* path, std::uint32_t size, void* block);
// The root ("\") value of a version block: the file version words of its fixed part
// (VS_FIXEDFILEINFO). False when the block is too short or the fixed part is missing.
bool VerQueryFileVersion(const void* block, std::uint32_t size, std::uint32_t* versionMS,
                         std::uint32_t* versionLS);

}  // namespace os
