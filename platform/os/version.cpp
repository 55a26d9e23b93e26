#include <mutex>

#include "platform/os/system.h"

namespace os {
namespace {

std::mutex g_versionLock;
bool g_hasTestVersion = false;
OsVersion g_testVersion;

}  // namespace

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
