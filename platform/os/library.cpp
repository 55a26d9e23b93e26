/*
 * Maps Win32-style module calls onto the dl functions; the handle is dlopen's own pointer under
 * another type, so each successful load holds one reference for FreeLibrary to drop.
 */
#include "platform/os/library.h"

#include <dlfcn.h>

#include "platform/os/log.h"

namespace os {

LibraryHandle LoadLibrary(const char* path) {
  if (!path || !*path) return nullptr;
  void* handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* reason = dlerror();
    PC_LOG(Warn, "os", "cannot load %s: %s", path, reason ? reason : "unknown reason");
  }
  return static_cast<LibraryHandle>(handle);
}

void* GetProcAddress(LibraryHandle library, const char* name) {
  if (!library || !name) return nullptr;
  return dlsym(library, name);
}

bool FreeLibrary(LibraryHandle library) { return library && dlclose(library) == 0; }

// dladdr names the library that contains the address. RTLD_NOLOAD then makes dlopen find the copy
// already in memory and fail if there is none.
bool PinLibraryOf(const void* address) {
  Dl_info info{};
  if (!dladdr(address, &info) || !info.dli_fname) return false;
  // A second reference that is never dropped, marked never to be unmapped.
  void* handle = dlopen(info.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE);
  if (!handle) {
    PC_LOG(Warn, "os", "cannot pin %s", info.dli_fname);
    return false;
  }
  return true;
}

}  // namespace os
