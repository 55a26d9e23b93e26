/*
 * Asks Linux for the running program's own path through /proc/self/exe and tests paths for being
 * folders, keeping no state between calls.
 */
#include "platform/os/host.h"

#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace os {

bool GetProgramPath(std::string* path) {
  std::vector<char> buffer(4096);
  for (;;) {
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), buffer.size());
    if (length <= 0) return false;
    // readlink cuts a long path without an error, so a completely filled buffer counts as cut and
    // is doubled, up to 1 MiB.
    if (static_cast<std::size_t>(length) < buffer.size()) {
      path->assign(buffer.data(), static_cast<std::size_t>(length));
      return true;
    }
    if (buffer.size() >= (1u << 20)) return false;
    buffer.resize(buffer.size() * 2);
  }
}

bool IsDirectory(const std::string& path) {
  struct stat info;
  return !path.empty() && stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

}  // namespace os
