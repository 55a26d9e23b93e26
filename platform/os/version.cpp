#include "platform/os/version.h"

#include <cstring>
#include <mutex>

#include "platform/os/system.h"

namespace os {
namespace {

std::uint32_t Word16(const unsigned char* p) { return p[0] | (p[1] << 8); }
std::uint32_t Word32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}


std::mutex g_versionLock;
bool g_hasTestVersion = false;
OsVersion g_testVersion;

}  // namespace

std::uint32_t GetSystemDirectory(char16_t* buffer, std::uint32_t capacity) {
  if (buffer && capacity > 0) buffer[0] = u'\0';
  return 0;
}

std::uint32_t GetFileVersionInfoSize(const char16_t*) { return 0; }

bool GetFileVersionInfo(const char16_t*, std::uint32_t, void*) { return false; }

bool VerQueryFileVersion(const void* block, std::uint32_t size, std::uint32_t* versionMS,
                         std::uint32_t* versionLS) {
  // VS_VERSIONINFO: length, value length, type (16 bits each), the key "VS_VERSION_INFO"
  // in UTF-16 with its terminator, padding to 32 bits, then the 52-byte fixed part
  // starting with the signature 0xFEEF04BD; the file version follows struct version.
  if (!block || !versionMS || !versionLS || size < 6) return false;
  const auto* bytes = static_cast<const unsigned char*>(block);
  const std::uint32_t valueLength = Word16(bytes + 2);
  std::uint32_t at = 6;
  while (at + 1 < size && Word16(bytes + at) != 0) at += 2;
  at += 2;
  at = (at + 3) & ~3u;
  constexpr std::uint32_t kFixedSize = 52;
  if (valueLength < kFixedSize || at > size || size - at < kFixedSize) return false;
  if (Word32(bytes + at) != 0xFEEF04BDu) return false;
  *versionMS = Word32(bytes + at + 8);
  *versionLS = Word32(bytes + at + 12);
  return true;
}

OsVersion GetOsVersion() {
  std::lock_guard<std::mutex> guard(g_versionLock);
  // The engine only tells Windows 98 from the NT line; this system answers as an NT one.
  return g_hasTestVersion ? g_testVersion : OsVersion{};
}

void SetOsVersionForTest(const OsVersion* version) {
  std::lock_guard<std::mutex> guard(g_versionLock);
  g_hasTestVersion = version != nullptr;
  if (version) g_testVersion = *version;
}

}  // namespace os
