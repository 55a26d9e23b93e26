#include "platform/os/detail/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

#include "platform/os/log.h"
#include "platform/os/thread.h"

namespace os::detail {
namespace {

std::uint64_t Fnv1a(std::uint64_t hash, const char* text) {
  for (const char* c = text; *c; ++c) {
    hash ^= static_cast<unsigned char>(*c);
    hash *= 0x100000001B3ull;
  }
  return hash;
}

// Opens the lock file without following links and only when it is ours: a file planted by
// another user in a shared directory must neither be written through nor hold us off.
int OpenLockFile(const std::string& path, bool create) {
  const int fd = open(path.c_str(), O_RDWR | O_CLOEXEC | O_NOFOLLOW | (create ? O_CREAT : 0), 0600);
  if (fd < 0) return -1;
  struct stat info;
  if (fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != getuid()) {
    PC_LOG(Warn, "os", "ignoring instance lock %s: not a regular file of this user", path.c_str());
    close(fd);
    return -1;
  }
  return fd;
}

}  // namespace

std::string InstanceLockPath(const char* className, const char* title) {
  className = className ? className : "";
  title = title ? title : "";
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  std::string path = runtime && runtime[0] == '/' ? runtime : "/tmp";
  if (path.size() > 1 && path.back() == '/') path.pop_back();
  path += "/playcore-";
  std::size_t readable = 0;
  for (const char* text : {className, title}) {
    for (const char* c = text; *c && readable < 48; ++c, ++readable) {
      const unsigned char ch = static_cast<unsigned char>(*c);
      const bool plain = (ch >= 'a' && ch <= 'z') || (ch >= 'A' && ch <= 'Z') || (ch >= '0' && ch <= '9');
      path += plain ? static_cast<char>(ch) : '_';
    }
  }
  std::uint64_t hash = Fnv1a(0xCBF29CE484222325ull, className);
  hash ^= 0xFF;  // separator, so ("ab", "c") and ("a", "bc") differ
  hash *= 0x100000001B3ull;
  hash = Fnv1a(hash, title);
  char tail[64];
  std::snprintf(tail, sizeof tail, "-%016llx-%u.lock", static_cast<unsigned long long>(hash),
                static_cast<unsigned>(getuid()));
  path += tail;
  return path;
}

int AcquireInstanceLock(const char* className, const char* title) {
  const std::string path = InstanceLockPath(className, title);
  const int fd = OpenLockFile(path, true);
  if (fd < 0) return -1;
  // A concurrent probe holds a shared lock for a moment; only a window that owns the lock
  // holds it longer, so a few retries tell the two apart.
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return fd;
    if (errno != EWOULDBLOCK && errno != EINTR) break;
    Sleep(1);
  }
  close(fd);
  return -1;
}

void ReleaseInstanceLock(int fd) {
  if (fd >= 0) close(fd);  // closing the last descriptor drops the flock
}

bool InstanceLockHeld(const char* className, const char* title) {
  const int fd = OpenLockFile(InstanceLockPath(className, title), false);
  if (fd < 0) return false;
  const bool held = flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  close(fd);
  return held;
}

}  // namespace os::detail
