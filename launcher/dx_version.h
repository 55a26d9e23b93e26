#pragma once
// The DirectX version check of the launcher: the version word, the two readers (the
// diagnostic provider, then the versions of the system's DirectX modules) and the
// module version reader. Results are Windows result codes.

#include <cstdint>
#include <functional>
#include <string>

using HRESULT = std::int32_t;
constexpr HRESULT S_OK = 0;
constexpr HRESULT E_FAIL = static_cast<HRESULT>(0x80004005u);
constexpr HRESULT E_INVALIDARG = static_cast<HRESULT>(0x80070057u);
constexpr HRESULT E_OUTOFMEMORY = static_cast<HRESULT>(0x8007000Eu);

// 9.0c: the oldest version the game runs on.
constexpr std::uint32_t kRequiredDirectXVersion = 0x90003;

// (major x 256 + minor) x 256 + letter index (a = 1 .. z = 26, either case; others 0).
std::uint32_t DirectXVersionWord(std::uint32_t major, std::uint32_t minor, char16_t letter);

// S_OK and the word, or E_FAIL with the word 0.
HRESULT GetDirectXVersion(std::uint32_t* version);
// S_OK only when major, minor and letter were all read.
HRESULT GetDirectXVersionFromDxDiag(std::uint32_t* major, std::uint32_t* minor, char16_t* letter);
// Always S_OK; 0, 0 and a blank when no module was recognised.
HRESULT GetDirectXVersionFromFiles(std::uint32_t* major, std::uint32_t* minor, char16_t* letter);
// The file version words of a module's version resource.
HRESULT GetFileVersion(const char16_t* path, std::uint32_t* versionMS, std::uint32_t* versionLS);

// What the file reader asks of the system; tests replace it (null restores the system).
struct DirectXFileSystem {
  std::function<bool(std::u16string* folder)> systemDirectory;
  std::function<HRESULT(const std::u16string& path, std::uint32_t* versionMS, std::uint32_t* versionLS)> fileVersion;
};
void SetDirectXFileSystemForTest(const DirectXFileSystem* system);
