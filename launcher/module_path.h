#pragma once
// The launcher's own path as a wide string, '/' separating folders.

#include <string>

// False (logged) when the path cannot be read or its bytes are not valid UTF-8: a path
// that does not convert both ways would name another file.
bool GetLauncherModulePath(std::u16string* path);
// The folder part, up to and including the last '/'; empty when there is none.
std::u16string LauncherFolderOf(const std::u16string& modulePath);
// Tests: the path answered instead of the program's (null restores it).
void SetLauncherModulePathForTest(const std::u16string* path);
