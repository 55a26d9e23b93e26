#pragma once
// Single-instance lock: one lock file per (window class, title, user). A window holds an
// exclusive flock on it while it exists; a lookup probes with a non-blocking shared lock.
// flock locks belong to open file descriptions, so a second window of the same process
// conflicts exactly as another process does.

#include <string>

namespace os::detail {

// $XDG_RUNTIME_DIR (when absolute) or /tmp, then "playcore-<readable>-<hash>-<uid>.lock":
// the readable part keeps only [A-Za-z0-9] of class and title (others become '_', at most
// 48 characters) and the 64-bit FNV-1a hash of the exact class and title keeps distinct
// names apart, so no name can leave the directory or collide by sanitising.
std::string InstanceLockPath(const char* className, const char* title);

enum class InstanceClaimResult { Claimed, Taken, Unavailable };
// Takes the lock in one step and holds it until the process exits (a second
// claim of the same name answers Claimed). Taken: another owner holds it;
// Unavailable (logged): the lock file cannot be opened or locked.
InstanceClaimResult ClaimInstanceLock(const char* className, const char* title);
void ReleaseInstanceClaim(const char* className, const char* title);

// Descriptor, -1 when not taken; a name this process claimed shares the claim's lock.
int AcquireInstanceLock(const char* className, const char* title);
void ReleaseInstanceLock(int fd);
bool InstanceLockHeld(const char* className, const char* title);

}  // namespace os::detail
