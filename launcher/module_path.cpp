/*
 * Answers where the launcher runs from, as UTF-16 text: the test path when one is set, otherwise
 * the program's own path read as bytes and converted from UTF-8.
 */
#include "launcher/module_path.h"

#include "platform/os/host.h"
#include "platform/os/log.h"
#include "platform/os/text.h"

namespace {
const std::u16string* g_testPath = nullptr;
}

void SetLauncherModulePathForTest(const std::u16string* path) { g_testPath = path; }

bool GetLauncherModulePath(std::u16string* path) {
  if (g_testPath) {
    *path = *g_testPath;
    return true;
  }
  std::string bytes;
  if (!os::GetProgramPath(&bytes)) {
    PC_LOG(Error, "launcher", "the launcher's own path cannot be read");
    return false;
  }
  if (!os::Utf8ToUtf16(bytes, path)) {
    PC_LOG(Error, "launcher", "the launcher's path is not valid UTF-8: %s", bytes.c_str());
    return false;
  }
  return true;
}

std::u16string LauncherFolderOf(const std::u16string& modulePath) {
  const std::size_t slash = modulePath.rfind(u'/');
  // Keeping the slash lets a name be appended directly: "/opt/game/run" gives "/opt/game/", while
  // "run" gives an empty folder.
  return slash == std::u16string::npos ? std::u16string() : modulePath.substr(0, slash + 1);
}
