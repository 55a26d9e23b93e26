#include "platform/os/detail/instance_lock.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <vector>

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

namespace {

// Claims of this process, each held until the process exits.
struct Claim {
  std::string path;
  int fd;
};
std::mutex& ClaimsLock() {
  static std::mutex lock;
  return lock;
}
std::vector<Claim>& Claims() {
  static std::vector<Claim> claims;
  return claims;
}
int ClaimedDescriptor(const std::string& path) {
  for (const Claim& claim : Claims())
    if (claim.path == path) return claim.fd;
  return -1;
}

// An exclusive lock on an open lock file. A concurrent probe holds a shared
// lock for a moment; only an owner holds it longer, so a few retries tell the
// two apart. False when another owner holds it (or on another failure).
bool LockExclusive(int fd) {
  for (int attempt = 0; attempt < 20; ++attempt) {
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) return true;
    if (errno != EWOULDBLOCK && errno != EINTR) return false;
    Sleep(1);
  }
  return false;
}

}  // namespace

InstanceClaimResult ClaimInstanceLock(const char* className, const char* title) {
  const std::string path = InstanceLockPath(className, title);
  std::lock_guard<std::mutex> guard(ClaimsLock());
  if (ClaimedDescriptor(path) >= 0) return InstanceClaimResult::Claimed;
  const int fd = OpenLockFile(path, true);
  if (fd < 0) {
    PC_LOG(Warn, "os", "instance lock %s cannot be opened (errno %d); running without it", path.c_str(), errno);
    return InstanceClaimResult::Unavailable;
  }
  if (!LockExclusive(fd)) {
    const int error = errno;
    close(fd);
    if (error == EWOULDBLOCK || error == EINTR) return InstanceClaimResult::Taken;
    PC_LOG(Warn, "os", "instance lock %s cannot be taken (errno %d); running without it", path.c_str(), error);
    return InstanceClaimResult::Unavailable;
  }
  Claims().push_back({path, fd});
  return InstanceClaimResult::Claimed;
}

void ReleaseInstanceClaim(const char* className, const char* title) {
  const std::string path = InstanceLockPath(className, title);
  std::lock_guard<std::mutex> guard(ClaimsLock());
  std::erase_if(Claims(), [&path](const Claim& claim) {
    if (claim.path != path) return false;
    close(claim.fd);
    return true;
  });
}

int AcquireInstanceLock(const char* className, const char* title) {
  const std::string path = InstanceLockPath(className, title);
  {
    // A window of a claimed name shares the claim's lock.
    std::lock_guard<std::mutex> guard(ClaimsLock());
    if (const int claimed = ClaimedDescriptor(path); claimed >= 0) return fcntl(claimed, F_DUPFD_CLOEXEC, 0);
  }
  const int fd = OpenLockFile(path, true);
  if (fd < 0) return -1;
  if (LockExclusive(fd)) return fd;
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
